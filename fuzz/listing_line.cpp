// The listing parser on hostile bytes: each line on its own, then the whole input as one
// listing cut into chunks chosen by the input. A listing must parse the same however it is
// cut, and no node may carry a name that could name a path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/listing_parser.h"

namespace {

constexpr int32_t fixed_now = 1797334860;  // 2026-12-15 11:41 UTC

struct listed {
    vxfile_tree tree;
    vxfile_node* folder;
    listed() : folder(new vxfile_node) { tree.append_top(folder); }
};

std::string describe(const vxfile_node* folder) {
    std::string out;
    bool file_seen = false;
    for (const vxfile_node* n = folder->first_child_node(); n; n = n->next_node()) {
        const std::string_view name = n->name.text().view();
        if (listing_name_dropped(name)) std::abort();
        if (n->parent != folder || (n->next && n->next->prev != n) || n->first_child) std::abort();
        if (n->is_dir && file_seen) std::abort();  // folders first
        if (!n->is_dir) file_seen = true;
        out.append(name);
        out += '|';
        out += std::to_string(n->size) + '|' + std::to_string(n->modified) + '|' + std::to_string(n->attributes) +
               '|' + std::string(n->link_target.text().view()) + '\n';
    }
    return out;
}

std::string parse_in_chunks(std::string_view text, const std::vector<size_t>& cuts, int& flags) {
    listed l;
    listing_reader reader(l.tree, l.folder, 0, fixed_now);
    size_t at = 0;
    for (size_t i = 0; at < text.size(); ++i) {
        const size_t step = cuts.empty() ? text.size() : cuts[i % cuts.size()];
        vxval chunk(text.substr(at, step));
        reader.feed(chunk);
        at += step;
    }
    flags = reader.finish();
    return describe(l.folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the chunk sizes, the rest is the listing.
    const unsigned seed = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Every line on its own, straight into parse_listing_line.
    {
        listed l;
        listing_state state;
        state.tree = &l.tree;
        state.folder = l.folder;
        state.holder = new vxfile_node;
        l.tree.append_child(state.holder, l.folder);
        state.now = fixed_now;
        state.current_year = utc_year_of(fixed_now);
        state.time_difference = static_cast<int32_t>(seed) * 3600 - 128 * 3600;
        size_t at = 0;
        while (at <= text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            const int r = parse_listing_line(text.substr(at, end - at), state);
            if (r < 0 || r > LISTING_DOS) std::abort();
            at = end + 1;
        }
    }

    // The whole listing, at once and in chunks of 1 to 16 bytes.
    int whole_flags = 0;
    int chunked_flags = 0;
    const std::string whole = parse_in_chunks(text, {}, whole_flags);
    std::vector<size_t> cuts;
    for (unsigned s = seed | 1u, i = 0; i < 7; ++i, s = s * 1103515245u + 12345u) cuts.push_back(1 + (s >> 16) % 16);
    const std::string chunked = parse_in_chunks(text, cuts, chunked_flags);
    if (whole != chunked || whole_flags != chunked_flags) std::abort();
    return 0;
}
