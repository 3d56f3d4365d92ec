// Listing-parser throughput: 20000 Unix lines made from the captured server listings, fed
// through the line splitter and the parser in 64 KiB chunks, as a LIST reply arrives.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "ftp/listing_parser.h"

namespace {

// The captured lines are repeated modulo their count until this many exist, so the amount of work
// does not depend on how many lines were captured.
constexpr int line_count = 20000;

// The listings are looked up relative to the directory part of __FILE__. A file that does not open
// yields no lines and the loop goes on to the next server. getline drops the '\n', which is put
// back; a '\r' in the capture stays in place before it.
std::vector<std::string> captured_lines() {
    std::vector<std::string> lines;
    for (const char* server : {"vsftpd", "proftpd", "pure-ftpd", "pyftpdlib"}) {
        std::ifstream in(std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) +
                         "/../tests/data/listings/" + server + ".txt");
        std::string line;
        while (std::getline(in, line)) lines.push_back(line + "\n");
    }
    return lines;
}

// The captured lines again and again, each name made unique and the sizes varied.
std::string build_listing(size_t& lines_out) {
    std::vector<std::string> base = captured_lines();
    if (base.empty()) {
        // Run outside the source tree: lines of the same shape.
        base.push_back("-rw-r--r--    1 1001     1001            6 Dec 15 10:50 file.txt\r\n");
        base.push_back("drwxr-xr-x    2 1001     1001         4096 Jan 15  2020 folder\r\n");
        base.push_back("lrwxrwxrwx    1 1001     1001            8 Dec 15 10:50 link -> file.txt\r\n");
    }
    std::string text;
    for (int i = 0; i < line_count; ++i) {
        std::string line = base[static_cast<size_t>(i) % base.size()];
        // Vary the size column and the name so that no two lines are alike.
        const size_t month = line.find_first_of("JFMASOND", 10);
        // Despite its name this is where the size column begins. In "6 Dec", month - 1 is the
        // space and month - 2 the last digit, so the backward search stops at the blank before the
        // number, and month - 1 - size_end is the number's length.
        const size_t size_end = line.rfind(' ', month - 2) + 1;
        std::string size = std::to_string(static_cast<uint64_t>(i) * 7919u % 6000000000ULL);
        line.replace(size_end, month - 1 - size_end, size);
        const size_t arrow = line.find(" -> ");
        const size_t name_end = arrow != std::string::npos ? arrow : line.find_last_not_of("\r\n") + 1;
        std::string suffix(1, '_');
        suffix += std::to_string(i);
        line.insert(name_end, suffix);
        text += line;
    }
    lines_out = line_count;
    return text;
}

void listing_parser_unix_lines(benchmark::State& state) {
    size_t lines = 0;
    const std::string text = build_listing(lines);
    constexpr size_t chunk_size = 65536;
    int32_t now = now_unix();
    for (auto _ : state) {
        // Tree, folder and reader are new in each pass, so nodes do not pile up from one pass to
        // the next; their setup is part of the measured time.
        vxfile_tree tree;
        auto* folder = new vxfile_node;
        folder->is_dir = 1;
        tree.append_top(folder);
        listing_reader reader(tree, folder, 0, now);
        for (size_t at = 0; at < text.size(); at += chunk_size) {
            // A chunk ends at a byte count, not at a line end, so one line can be spread over two
            // feed calls. substr shortens the last chunk to what is left.
            vxval chunk(std::string_view(text).substr(at, chunk_size));
            reader.feed(chunk);
        }
        benchmark::DoNotOptimize(reader.finish());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(listing_parser_unix_lines)->Unit(benchmark::kMillisecond);

// The line parser alone, without the line splitter.
void listing_parser_line_only(benchmark::State& state) {
    size_t lines = 0;
    const std::string text = build_listing(lines);
    std::vector<std::string_view> views;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        // The view keeps its '\n' and points into text, which must therefore outlive views. The
        // built text ends in '\n', so the search finds one for the last line too.
        views.push_back(std::string_view(text).substr(at, end - at + 1));
        at = end + 1;
    }
    for (auto _ : state) {
        vxfile_tree tree;
        auto* folder = new vxfile_node;
        tree.append_top(folder);
        listing_state s;
        s.tree = &tree;
        s.folder = folder;
        s.holder = new vxfile_node;
        tree.append_child(s.holder, folder);
        s.now = now_unix();
        // Derived from the same now as the state's clock, so the two cannot disagree around a new
        // year.
        s.current_year = utc_year_of(s.now);
        int flags = 0;
        // Combining the flags uses the result of each call, so the compiler cannot drop the
        // parsing as unused.
        for (std::string_view v : views) flags |= parse_listing_line(v, s);
        benchmark::DoNotOptimize(flags);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(views.size()));
}
BENCHMARK(listing_parser_line_only)->Unit(benchmark::kMillisecond);

}  // namespace
