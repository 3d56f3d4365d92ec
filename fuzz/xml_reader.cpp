// Feeds arbitrary bytes to vxxml in arbitrary chunk splits, then writes the tree. The first two
// bytes choose the parser options and the chunk sizes. A document that parsed and holds no
// comments (which the writer leaves out) must read back to the same written form. The parser's
// entity decoding must agree with the pattern-based decoders it stands in for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/regex.h"
#include "text/vxxml.h"

namespace {

struct options {
    bool lower_case;
    bool normalize;
    bool hashed;
};

int parse(vxxml& parser, std::string_view input, uint32_t seed) {
    size_t at = 0;
    while (at < input.size()) {
        seed = seed * 1103515245u + 12345u;
        // Mostly small chunks, sometimes large ones.
        const size_t size = (seed >> 16) % 8 == 0 ? 1 + (seed >> 8) % 4096 : 1 + (seed >> 16) % 17;
        vxval chunk(input.substr(at, size));
        at += size;
        parser.push(chunk);
        const int r = parser.run();
        if (r != VX_NEED_INPUT) return r;
    }
    parser.at_end = 1;
    return parser.run();
}

std::string written(xml_tree& tree) {
    vxarr chunks;
    write_xml(tree, chunks);
    std::string out;
    vxval chunk;
    while (chunks.pop(chunk)) out += chunk.view();
    return out;
}

void configure(vxxml& parser, const options& o) {
    parser.lower_case_names = o.lower_case;
    parser.normalize_line_ends = o.normalize;
    parser.hashed_attributes = o.hashed;
}

const vxhash& entity_table() {
    static const vxhash table = [] {
        vxhash t;
        const char* entries[][2] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"},
                                    {"a\\b", "[backslash]"}, {"x.y-z", "[dots]"}, {"n:1", ""}};
        for (auto& e : entries) t.set(vxval(e[0]), vxval(e[1]));
        return t;
    }();
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const options o{(data[0] & 1) != 0, (data[0] & 2) != 0, (data[0] & 4) == 0};
    const uint32_t seed = data[1];
    const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);

    vxval by_patterns(input);
    decode_character_references(by_patterns);
    decode_named_entities(by_patterns, &entity_table(), false);
    vxval direct(input);
    decode_xml_entities(direct, &entity_table());
    if (by_patterns.view() != direct.view()) std::abort();

    vxxml parser;
    configure(parser, o);
    const int result = parse(parser, input, seed);
    vxval error;
    parser.error_text(result, error);

    const std::string first = written(parser.tree);
    vxhash_array keys;
    to_key_values(parser.tree, keys);
    vxval text;
    get_path_text(parser.tree, "a/b", nullptr, text);

    if (result != VX_FINISHED) return 0;
    for (xml_node* n = parser.tree.root; n; n = xml_tree::next_preorder(n))
        if (n->kind == SGML_COMMENT) return 0;
    vxxml again;
    configure(again, o);
    if (parse(again, first, seed + 1) != VX_FINISHED) std::abort();
    if (written(again.tree) != first) std::abort();
    return 0;
}
