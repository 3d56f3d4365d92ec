// XML parsing throughput on a generated site-profile file of about 10 MB: through the file
// reader (16384-byte reads from a temporary file) and through vxxml fed from memory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/files.h"
#include "text/vxxml.h"

namespace {

// The output depends on target_bytes alone, because the seed is fixed. Size is checked between
// groups, so the text ends on a whole group and runs somewhat past the target.
std::string site_profiles(size_t target_bytes) {
    static const char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<site_profiles version=\"2\">\r\n";
    unsigned seed = 12345;
    // A linear congruential generator that relies on unsigned wrap-around. The upper 16 bits are
    // returned, 0 to 65535, because the low bits of such a generator repeat after short periods.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int group = 0; out.size() < target_bytes; ++group) {
        out += "  <group name=\"Group " + std::to_string(group) + "\" expanded=\"" + std::to_string(group % 2) + "\">\r\n";
        for (int site = 0; site < 20; ++site) {
            // Twenty sites to a group, so group 2, site 5 is number 45 and numbers do not repeat.
            const std::string id = std::to_string(group * 20 + site);
            std::string password;
            for (int i = 0; i < 44; ++i) password += base64[next() % 64];
            out += "    <site name=\"Site " + id + " &amp; mirror\" type=\"" + std::to_string(next() % 3) +
                   "\" last_modified=\"" + std::to_string(1600000000 + next()) + "\">\r\n";
            out += "      <host>ftp" + id + ".example.org</host>\r\n";
            // Gives ports from 21 to 2020.
            out += "      <port>" + std::to_string(21 + next() % 2000) + "</port>\r\n";
            out += "      <user>user_" + id + "</user>\r\n";
            out += "      <password>" + password + "</password>\r\n";
            out += "      <remote_dir>/pub/releases/" + id + "</remote_dir>\r\n";
            out += "      <local_dir>/home/user/Downloads/" + id + "</local_dir>\r\n";
            out += "      <passive>1</passive>\r\n";
            // A two-byte UTF-8 character and two entities, so the parser meets both non-ASCII text
            // and references in character data.
            out += "      <comment>Caf\xc3\xa9 &lt;mirror&gt;</comment>\r\n";
            out += "    </site>\r\n";
        }
        out += "  </group>\r\n";
    }
    out += "</site_profiles>\r\n";
    return out;
}

// Built on the first call and shared by both benchmarks, so they parse identical bytes.
const std::string& document() {
    static const std::string text = site_profiles(10 * 1024 * 1024);
    return text;
}

// The document in a temporary file, removed at exit.
struct temporary_document {
    // Aborts when the file cannot be named, opened or fully written, since there would be nothing
    // valid to measure.
    temporary_document() {
        vxval name;
        if (!unique_file_name(name, true)) std::abort();
        path = name.str();
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(document().data(), 1, document().size(), f) != document().size()) std::abort();
        // Closing flushes what stdio still buffers, so it must happen before the first read.
        std::fclose(f);
    }
    ~temporary_document() { unlink(path.c_str()); }
    std::string path;
};

void read_xml_file_throughput(benchmark::State& state) {
    // Static, because the benchmark library may call this function several times while it settles
    // on an iteration count; the file is written once for all of them.
    static const temporary_document file;
    for (auto _ : state) {
        vxval path(file.path.c_str());
        xml_tree tree;
        vxval error;
        // Zero means the whole file was read; otherwise error holds the text that is passed on.
        if (read_xml_file(path, tree, nullptr, nullptr, error) != 0) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(tree.root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(document().size()));
}
BENCHMARK(read_xml_file_throughput)->Unit(benchmark::kMillisecond);

void vxxml_from_memory(benchmark::State& state) {
    const std::string& text = document();
    const size_t chunk = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        vxxml parser;
        parser.lower_case_names = true;
        parser.normalize_line_ends = false;
        int result = VX_NEED_INPUT;
        // The loop stops at the first result other than VX_NEED_INPUT, so a parser that has failed
        // or finished gets no further pieces.
        for (size_t at = 0; at < text.size() && result == VX_NEED_INPUT; at += chunk) {
            vxval piece(std::string_view(text).substr(at, chunk));
            parser.push(piece);
            result = parser.run();
        }
        // Set only after the last piece has been pushed. A parser still asking for input then gets
        // one more run, in which it can conclude that nothing follows; without that run the result
        // would stay VX_NEED_INPUT and count as a failure.
        parser.at_end = 1;
        if (result == VX_NEED_INPUT) result = parser.run();
        if (result != VX_FINISHED) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(parser.tree.root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// The document is slightly over 10 MiB, so it arrives in about 640 pieces or in 11, which shows
// what the piece size costs.
BENCHMARK(vxxml_from_memory)->Arg(16384)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
