/*
 * Checks XML handling from parsing to writing: documents are pushed into a parser in chunks, which
 * builds a tree that the tests inspect node by node or write back and compare as text. The nodes
 * belong to the tree inside the parser, so the parser has to stay alive while they are used.
 * Running one document with several chunk sizes shows that results and error positions do not
 * depend on where the input was cut. Path lookup, key and value extraction and the file reader
 * build on the same tree. The last tests go for size limits, extreme shapes and the tree's own
 * link operations.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxe_tree.h"
#include "tests/support/temp_dir.h"
#include "text/regex.h"
#include "text/vxxml.h"

namespace {

// Feeds the document in chunks of the given size (0: one chunk), then ends the input.
int parse(vxxml& parser, const std::string& document, size_t chunk = 0) {
    // The step must not be 0, so an empty document gets 1; the loop is then skipped and just the
    // final run takes place.
    if (chunk == 0) chunk = document.size() ? document.size() : 1;
    for (size_t at = 0; at < document.size(); at += chunk) {
        vxval piece(std::string_view(document).substr(at, chunk));
        parser.push(piece);
        const int r = parser.run();
        // An error ends the feeding at once: the rest of the document is not pushed and at_end
        // stays unset.
        if (r != VX_NEED_INPUT) return r;
    }
    parser.at_end = 1;
    return parser.run();
}

// The writer delivers its text in chunks; they are joined here because their borders carry no
// meaning.
std::string written(xml_tree& tree) {
    vxarr chunks;
    write_xml(tree, chunks);
    std::string out;
    vxval chunk;
    while (chunks.pop(chunk)) out += chunk.str();
    return out;
}

// Counts the given node and those after it, so the total is right only when it starts from the
// first sibling. Null gives 0.
int count_siblings(const xml_node* n) {
    int count = 0;
    for (; n; n = xml_tree::next_of(n)) ++count;
    return count;
}

std::string attribute(xml_node* node, const char* name) {
    vxval* value = node->attributes.find(std::string_view(name));
    // The marker tells a missing attribute from one whose value is empty.
    return value ? value->str() : std::string("<missing>");
}

}  // namespace

TEST(xml_parser, two_top_level_elements_and_empty_elements) {
    vxxml parser;
    ASSERT_EQ(parse(parser, "<a>1</a><b></b>"), VX_FINISHED);
    xml_node* a = parser.tree.root;
    ASSERT_NE(a, nullptr);
    // Top-level nodes are siblings of the root, so the root is the first of a list and not the one
    // parent of everything.
    EXPECT_EQ(count_siblings(a), 2);
    EXPECT_EQ(a->kind, SGML_START_TAG);
    EXPECT_TRUE(a->closed);
    // The end tag stays as the element's last child.
    xml_node* text = xml_tree::first_child_of(a);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->kind, SGML_TEXT);
    EXPECT_EQ(text->value.str(), "1");
    // Makes sure there is a next sibling before its kind is read.
    ASSERT_NE(text->next, nullptr);
    EXPECT_EQ(xml_tree::next_of(text)->kind, SGML_END_TAG);

    // A start tag directly followed by its end tag reads like <b/>.
    xml_node* b = xml_tree::next_of(a);
    EXPECT_EQ(b->kind, SGML_EMPTY_TAG);
    EXPECT_EQ(b->name.str(), "b");
    EXPECT_EQ(b->first_child, nullptr);
    // Both spellings of an empty element are written as "<b />", so "<b></b>" does not come back
    // as it was read.
    EXPECT_EQ(written(parser.tree), "<a>1</a><b />");
}

TEST(xml_parser, nodes_follow_the_element_an_end_tag_closed) {
    vxxml parser;
    ASSERT_EQ(parse(parser, "<r><a><b>x</b>y</a><c/></r>"), VX_FINISHED);
    xml_node* r = parser.tree.root;
    xml_node* a = xml_tree::first_child_of(r);
    ASSERT_EQ(a->name.str(), "a");
    // After </a> the open element is r again, so c has to become a sibling of a and not its child.
    xml_node* c = xml_tree::next_of(a);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name.str(), "c");
    EXPECT_EQ(c->kind, SGML_EMPTY_TAG);
    EXPECT_EQ(xml_tree::next_of(c)->kind, SGML_END_TAG);  // </r>
    xml_node* b = xml_tree::first_child_of(a);
    EXPECT_EQ(b->name.str(), "b");
    // The same rule one level deeper: "y" comes after </b> and therefore stands beside b, inside
    // a.
    EXPECT_EQ(xml_tree::next_of(b)->value.str(), "y");
    EXPECT_EQ(written(parser.tree), "<r><a><b>x</b>y</a><c /></r>");
}

TEST(xml_parser, structure_errors_and_their_texts) {
    struct error_case {
        const char* document;
        int code;
        const char* text;
    };
    const error_case cases[] = {
        // The end tag closes a while b stays open.
        {"<a><b></a>", XML_UNCLOSED_TAG, "Line: 1, column: 10\r\nError: unclosed tag.\r\n"},
        {"<a></b>", XML_MISPLACED_END_TAG, "Line: 1, column: 7\r\nError: misplaced end tag.\r\n"},
        {"\n</a>", XML_MISPLACED_END_TAG, "Line: 2, column: 4\r\nError: misplaced end tag.\r\n"},
        {"<a>\n  <b>\n</b>\n</c>", XML_MISPLACED_END_TAG, "Line: 4, column: 4\r\nError: misplaced end tag.\r\n"},
        {"<a>", XML_UNCLOSED_TAG, "Line: 1, column: 3\r\nError: unclosed tag.\r\n"},
        // A token that never ends is an unclosed tag, also when a quote swallowed its end.
        {"<a>x</a><b c=\"1>", XML_UNCLOSED_TAG, "Line: 1, column: 16\r\nError: unclosed tag.\r\n"},
        {"<!-- never closed", XML_UNCLOSED_TAG, "Line: 1, column: 17\r\nError: unclosed tag.\r\n"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.document);
        // 0 feeds the document whole. Code and position must be the same when it arrives in pieces
        // of 1 or 3 bytes.
        for (size_t chunk : {size_t(0), size_t(1), size_t(3)}) {
            vxxml parser;
            const int code = parse(parser, c.document, chunk);
            EXPECT_EQ(code, c.code);
            vxval text;
            parser.error_text(code, text);
            EXPECT_EQ(text.str(), c.text);
            // The error is final.
            vxval more("<x/>");
            parser.push(more);
            // Even well-formed input pushed afterwards does not revive the parser; it reports the
            // same code again.
            EXPECT_EQ(parser.run(), c.code);
        }
    }
    vxval text;
    xml_error_text(SGML_SIZE_EXCEEDED, 3, 9, text);
    EXPECT_EQ(text.str(), "Line: 3, column: 9\r\nError: size exceeded.\r\n");
    xml_error_text(SGML_UNKNOWN_ERROR, 1, 0, text);
    EXPECT_EQ(text.str(), "Line: 1, column: 0\r\nError: unknown error.\r\n");
    // A code without a known message still gets its position, followed by an empty message with no
    // line end.
    xml_error_text(77, 1, 0, text);
    EXPECT_EQ(text.str(), "Line: 1, column: 0\r\nError: ");
}

TEST(xml_parser, entities_in_text_and_attributes) {
    vxxml parser;
    ASSERT_EQ(parse(parser, "<a v=\"&lt;&amp;&quot;&apos;&gt;&#65;&#xe9;&nbsp;\">x&amp;y&bogus;&#1234;&#x41;</a>"),
              VX_FINISHED);
    xml_node* a = parser.tree.root;
    // The five predefined entities are decoded, 65 gives "A" and xe9 a single byte. nbsp is not
    // among the known names and becomes "!".
    EXPECT_EQ(attribute(a, "v"), "<&\"'>A\xe9!");
    xml_node* text = xml_tree::first_child_of(a);
    // The name bogus is unknown and 1234 does not fit a byte, so they leave one "!" each.
    EXPECT_EQ(text->value.str(), "x&y!!A");
    EXPECT_EQ(text->raw.str(), "x&amp;y&bogus;&#1234;&#x41;");  // raw stays undecoded
    // Attribute values are escaped again when written; texts are written as read.
    EXPECT_EQ(written(parser.tree), "<a v=\"&lt;&amp;&quot;'&gt;A&#233;!\">x&amp;y&bogus;&#1234;&#x41;</a>");
}

// The parser decodes without compiling patterns; it must agree with the pattern-based decoders.
TEST(xml_parser, entity_decoding_matches_the_pattern_decoders) {
    vxhash table;
    table.set(vxval("amp"), vxval("&"));
    table.set(vxval("lt"), vxval("<"));
    // Backslash, dot and hyphen are legal in these names, and the value 5 further down is a
    // number; the one-pass decoder has to treat them all as the patterns do.
    table.set(vxval("a\\b"), vxval("[bs]"));
    table.set(vxval("x.y-z"), vxval("[d]"));
    table.set(vxval("e"), vxval(5));
    // Chosen for the borders of the grammar: values around 255, too many digits, missing digits,
    // missing semicolons, and ampersands that run into each other.
    const char* samples[] = {
        "plain", "&amp;", "&amp;lt;", "&#38;lt;", "&#65;&#x41;&#xe9;&#xff;&#x100;&#256;&#255;&#0065;",
        "&#1a;&#a1;&#ff;&#x;&#;&#x1;", "&a\\b;&x.y-z;&e;&1a;&_:;&-a;&a", "&&amp;&#&#38;&", "&#38;#65;",
        "&amp", "x&#65", "&lt&lt;",
    };
    for (const char* sample : samples) {
        SCOPED_TRACE(sample);
        vxval expected(sample);
        // The order counts. In "&#38;lt;" the character reference gives "&" first, and the named
        // pass then reads the new "&lt;" as "<". The one-pass decoder has to arrive at the same
        // result.
        decode_character_references(expected);
        decode_named_entities(expected, &table, false);
        vxval got(sample);
        decode_xml_entities(got, &table);
        EXPECT_EQ(got.str(), expected.str());
    }
    vxval nul_inside(std::string_view("a\0&amp;\0&#66;", 13));
    // The 13 bytes hold two NULs; decoding has to go on past both, which leaves the five bytes a,
    // NUL, &, NUL and B.
    decode_xml_entities(nul_inside, &table);
    EXPECT_EQ(nul_inside.str(), std::string("a\0&\0B", 5));
}

TEST(xml_parser, markup_kinds) {
    struct kind_case {
        const char* document;
        std::vector<int> top_kinds;  // kinds of the top-level nodes
        const char* rewritten;
    };
    // A "<" that opens no markup splits the text: "x<" gives two text nodes. Neighbouring text
    // nodes are written back to back, so the output still equals the input.
    const kind_case cases[] = {
        {"<?xml version=\"1.0\"?><a/>", {SGML_PROCESSING, SGML_EMPTY_TAG}, "<?xml version=\"1.0\"?><a />"},
        // In a processing instruction the closing text counts even inside quotes.
        {"<?p \"?><a/>", {SGML_PROCESSING, SGML_EMPTY_TAG}, "<?p \"?><a />"},
        // Comments are nodes but are not written.
        {"<!-- c --><a/>", {SGML_COMMENT, SGML_EMPTY_TAG}, "<a />"},
        // Disabled kinds are text.
        {"<!DOCTYPE a><a/>", {SGML_TEXT, SGML_EMPTY_TAG}, "<!DOCTYPE a><a />"},
        {"<%x%><a/>", {SGML_TEXT, SGML_EMPTY_TAG}, "<%x%><a />"},
        {"a < b", {SGML_TEXT, SGML_TEXT}, "a < b"},
        {"x<<a/>", {SGML_TEXT, SGML_TEXT, SGML_EMPTY_TAG}, "x<<a />"},
        {"x<", {SGML_TEXT, SGML_TEXT}, "x<"},
        // Quotes protect ">" inside a tag.
        {"<a b=\"x>y\" c='\"'/>", {SGML_EMPTY_TAG}, "<a b=\"x&gt;y\" c=\"&quot;\" />"},
        // Character data is text that is not decoded, and is written back as character data.
        {"<a><![CDATA[1 < 2 &amp;]]></a>", {SGML_START_TAG}, "<a><![CDATA[1 < 2 &amp;]]></a>"},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.document);
        vxxml parser;
        ASSERT_EQ(parse(parser, c.document), VX_FINISHED);
        std::vector<int> kinds;
        // Follows siblings only, so an element counts once whatever it contains.
        for (xml_node* n = parser.tree.root; n; n = xml_tree::next_of(n)) kinds.push_back(n->kind);
        EXPECT_EQ(kinds, c.top_kinds);
        EXPECT_EQ(written(parser.tree), c.rewritten);
    }
    vxxml parser;
    ASSERT_EQ(parse(parser, "<a><![CDATA[1 < 2 &amp;]]></a>"), VX_FINISHED);
    xml_node* data = xml_tree::first_child_of(parser.tree.root);
    EXPECT_EQ(data->kind, SGML_TEXT);
    EXPECT_EQ(data->value.str(), "1 < 2 &amp;");
    // The markers around character data are in neither field, so the writer has to put them back
    // itself.
    EXPECT_EQ(data->raw.str(), "1 < 2 &amp;");
}

// The tokenizer keeps its state between runs: every split of the input gives the same tree.
TEST(xml_parser, any_chunk_split_gives_the_same_tree) {
    // One document with most constructs at once: both kinds of quotes, an entity, a two-byte
    // letter, a comment, character data, a disabled declaration and the sequence CR CR LF.
    const std::string document =
        "<?xml version=\"1.0\"?>\r\n<root kind='x'>\r\n  <site name=\"a&amp;b\" port=\"21\">"
        "<host>h\xc3\xa9</host><!-- note --><pass><![CDATA[p>w]]></pass><e/></site>\r\r\n"
        "<!DOCTYPE t>text &lt; more</root>\r\n";
    vxxml whole;
    ASSERT_EQ(parse(whole, document), VX_FINISHED);
    const std::string expected = written(whole.tree);
    EXPECT_NE(expected.find("<host>h\xc3\xa9</host>"), std::string::npos);
    EXPECT_EQ(expected.find('\r'), std::string::npos);  // line ends normalised by default
    // Sizes 1 to 24 move the cuts through the tokens, so that tags, entities, markers and CR LF
    // pairs all get split somewhere.
    for (size_t chunk = 1; chunk <= 24; ++chunk) {
        SCOPED_TRACE(chunk);
        vxxml parser;
        ASSERT_EQ(parse(parser, document, chunk), VX_FINISHED);
        EXPECT_EQ(written(parser.tree), expected);
        // The document has four line feeds, so the count goes from 1 to 5. After normalising, CR
        // CR LF would be two line ends and the result 6.
        EXPECT_EQ(parser.line, 5);  // the lexer counts the raw line feeds
    }
}

TEST(xml_parser, line_end_normalisation) {
    vxxml normalising;
    // Five bytes per chunk put the cut exactly between the CR and the LF after the "1". The pair
    // must still become one line feed; a lone CR becomes one as well.
    ASSERT_EQ(parse(normalising, "<a>1\r\n2\r3\n4</a>", 5), VX_FINISHED);
    EXPECT_EQ(xml_tree::first_child_of(normalising.tree.root)->value.str(), "1\n2\n3\n4");
    vxxml keeping;
    keeping.normalize_line_ends = false;
    ASSERT_EQ(parse(keeping, "<a>1\r\n2\r3</a>", 5), VX_FINISHED);
    EXPECT_EQ(xml_tree::first_child_of(keeping.tree.root)->value.str(), "1\r\n2\r3");
}

TEST(xml_parser, names_and_attribute_options) {
    vxxml lower;
    lower.lower_case_names = true;
    // The end tag is folded as well, or </SITE> would not close the element now called "site".
    ASSERT_EQ(parse(lower, "<Site Name='x' NAME='y'></SITE>"), VX_FINISHED);
    EXPECT_EQ(lower.tree.root->name.str(), "site");
    EXPECT_EQ(lower.tree.root->attributes.count(), 1);
    EXPECT_EQ(attribute(lower.tree.root, "name"), "y");  // a repeated name keeps its last value

    vxxml ordered;
    // In this mode attributes go into a plain list instead of the hash: names and values alternate
    // in document order, and a repeated name is kept.
    ordered.hashed_attributes = false;
    ASSERT_EQ(parse(ordered, "<a z=\"1\" b=\"&amp;\" z=\"2\"/>"), VX_FINISHED);
    std::vector<std::string> list;
    for (vxarrnode* n = ordered.tree.root->attribute_list.first_node(); n; n = n->next) list.push_back(n->value.str());
    // Three attributes make six items, with the values already decoded.
    EXPECT_EQ(list, (std::vector<std::string>{"z", "1", "b", "&", "z", "2"}));
    EXPECT_EQ(written(ordered.tree), "<a z=\"1\" b=\"&amp;\" z=\"2\" />");
}

TEST(parse_tag, names_attributes_and_options) {
    struct tag_case {
        const char* tag;
        bool lower_case;
        bool escapes;
        const char* name;
        std::vector<std::string> attributes;  // name, value, ... in name order
    };
    // The input is the inside of a tag without its angle brackets. An attribute without a value
    // gets an empty one, and an open quote takes the rest. With escapes off, the quote after the
    // backslash ends the value, so t is "x\" and a further attribute y appears. A name cannot
    // start with a digit: "1a b" has no tag name, and a and b become attributes.
    const tag_case cases[] = {
        {"a b=\"1\" c='2' d=3 e", false, false, "a", {"b", "1", "c", "2", "d", "3", "e", ""}},
        {"x:y-z.1 q = \"v w\"/", false, false, "x:y-z.1", {"q", "v w"}},
        {"A B='1' b='2'", true, false, "a", {"b", "2"}},
        {"A B='1' b='2'", false, false, "A", {"B", "1", "b", "2"}},
        {"a t=\"x\\\"y\"", true, true, "a", {"t", "x\"y"}},
        {"a t=\"x\\\"y\"", true, false, "a", {"t", "x\\", "y", ""}},
        {"a u=\"open", false, false, "a", {"u", "open"}},
        {"1a b", false, false, "", {"a", "", "b", ""}},
        {"", false, false, "", {}},
    };
    for (const tag_case& c : cases) {
        SCOPED_TRACE(c.tag);
        vxval name;
        vxhash attributes;
        parse_tag(c.tag, name, &attributes, nullptr, c.lower_case, c.escapes, false);
        EXPECT_EQ(name.str(), c.name);
        std::vector<std::string> got;
        // Puts the walk at the start; next() then returns the pairs sorted by name, the order the
        // rows are written in.
        attributes.begin();
        vxval key, value;
        while (attributes.next(key, value)) {
            got.push_back(key.str());
            got.push_back(value.str());
        }
        EXPECT_EQ(got, c.attributes);
    }
    vxval name;
    vxhash attributes;
    // With the last argument true only the tag name is read, and the attributes are not collected.
    parse_tag("item b=1", name, &attributes, nullptr, false, false, true);
    EXPECT_EQ(name.str(), "item");
    EXPECT_EQ(attributes.count(), 0);
}

TEST(xml_paths, find_path_and_get_path_text) {
    vxxml parser;
    ASSERT_EQ(parse(parser, "<cfg><a>1</a><b><c>2</c><c>3</c><d/></b></cfg><other>4</other>"), VX_FINISHED);
    const xml_tree& tree = parser.tree;
    vxval out("stale");
    EXPECT_EQ(get_path_text(tree, "cfg/b/c", nullptr, out), 0);
    EXPECT_EQ(out.str(), "2");  // the first match
    // Leading, doubled and trailing slashes make empty steps, which are skipped.
    EXPECT_EQ(get_path_text(tree, "/cfg//a/", nullptr, out), 0);
    EXPECT_EQ(out.str(), "1");
    // An element without text counts as found: 0 with an empty string. A missing one, tried below,
    // also empties the output but returns 1.
    EXPECT_EQ(get_path_text(tree, "cfg/b/d", nullptr, out), 0);
    EXPECT_EQ(out.str(), "");
    out.assign("stale");
    EXPECT_EQ(get_path_text(tree, "cfg/x", nullptr, out), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(get_path_text(tree, "CFG/a", nullptr, out), 1);  // names are compared exactly

    xml_node* b = find_path(tree, "cfg/b");
    ASSERT_NE(b, nullptr);
    // With a start node the path is relative and begins among that node's children.
    EXPECT_EQ(find_path(tree, "c", b)->kind, SGML_START_TAG);
    EXPECT_EQ(get_path_text(tree, "/other", b, out), 0);  // a leading "/" starts at the top
    EXPECT_EQ(out.str(), "4");
    // A relative search does not fall back to the top level, although an element of that name
    // exists there.
    EXPECT_EQ(find_path(tree, "other", b), nullptr);
    // A path without steps leads nowhere else, so the result is the start node itself.
    EXPECT_EQ(find_path(tree, "", b), b);
}

TEST(xml_paths, key_values_and_element_lines) {
    vxxml parser;
    ASSERT_EQ(parse(parser, "<k>1</k>\r\n<e/>\r\n<k>2</k><?p?><n><x>y</x></n><f></f>"), VX_FINISHED);
    vxhash_array values;
    to_key_values(parser.tree, values);
    // Counts names, not elements: k, e and f. Both k elements share one array, and the line ends
    // and the processing instruction between the elements add no entry.
    EXPECT_EQ(values.count(), 3);  // n has no text of its own
    vxarr* k = values.get_array(std::string_view("k"));
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->count(), 2);
    EXPECT_EQ(k->first_node()->value.str(), "1");
    EXPECT_EQ(k->last_node()->value.str(), "2");
    EXPECT_EQ(values.get_array(std::string_view("e"))->first_node()->value.str(), "");
    EXPECT_EQ(values.get_array(std::string_view("f"))->first_node()->value.str(), "");

    vxarr lines;
    write_element_line("port", vxval(21), lines);
    // Markup characters are escaped, and the byte 0xFF is written as the decimal reference &#255;.
    // Every line ends in CR LF.
    write_element_line("pass", vxval("a<b&\"c\"\xff"), lines);
    vxval line;
    ASSERT_TRUE(lines.pop(line));
    EXPECT_EQ(line.str(), "<port>21</port>\r\n");
    ASSERT_TRUE(lines.pop(line));
    EXPECT_EQ(line.str(), "<pass>a&lt;b&amp;&quot;c&quot;&#255;</pass>\r\n");
}

TEST(xml_file, read_lower_cases_names_and_reports_progress) {
    temp_dir dir;
    std::string document = "<Settings>\r\n";
    // An item takes at least 23 bytes, so 3000 of them exceed 69000 bytes, more than four chunks
    // of 16384. That guarantees enough progress calls for the check below.
    for (int i = 0; i < 3000; ++i) document += "<Item N='" + std::to_string(i) + "'>v" + std::to_string(i) + "</Item>\r\n";
    document += "</Settings>\r\n";
    ASSERT_TRUE(write_bytes(dir.file("s.xml"), document));

    vxval path(dir.file("s.xml"));
    xml_tree tree;
    vxval error;
    std::vector<int> progress;
    // The hook captures nothing; the vector reaches it through the context pointer that the reader
    // passes on.
    auto hook = [](void* context, int percent) { static_cast<std::vector<int>*>(context)->push_back(percent); };
    ASSERT_EQ(read_xml_file(path, tree, hook, &progress, error), 0);
    ASSERT_GE(progress.size(), 3u);  // one per 16384-byte chunk, then 100
    EXPECT_EQ(progress.back(), 100);
    // Progress may repeat a value but must not go backwards.
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);

    EXPECT_NE(find_path(tree, "settings/item"), nullptr);
    // The file says "Settings"; after folding, just the lower case spelling is found.
    EXPECT_EQ(find_path(tree, "Settings"), nullptr);
    EXPECT_EQ(attribute(find_path(tree, "settings/item"), "n"), "0");
    vxval text;
    ASSERT_EQ(get_path_text(tree, "settings/item", nullptr, text), 0);
    EXPECT_EQ(text.str(), "v0");
    // Line ends are kept by the file reader.
    EXPECT_EQ(xml_tree::first_child_of(tree.root)->raw.str(), "\r\n");
}

TEST(xml_file, missing_file_and_parse_error) {
    temp_dir dir;
    vxval missing(dir.file("none.xml"));
    xml_tree tree;
    vxval error;
    // 1 means the file could not be opened and 2, further down, that it could not be parsed; the
    // text in error explains which file or which place.
    EXPECT_EQ(read_xml_file(missing, tree, nullptr, nullptr, error), 1);
    EXPECT_EQ(error.str(), "Can't open source file: " + dir.file("none.xml"));

    ASSERT_TRUE(write_bytes(dir.file("bad.xml"), "<a>\n<b>\n"));
    vxval bad(dir.file("bad.xml"));
    EXPECT_EQ(read_xml_file(bad, tree, nullptr, nullptr, error), 2);
    EXPECT_EQ(error.str(), "Line: 3, column: 0\r\nError: unclosed tag.\r\n");
    EXPECT_NE(tree.root, nullptr);  // the nodes built so far stay
}

TEST(xml_hostile, limits_and_pathological_shapes) {
    // More buffered input than the limit.
    {
        vxxml parser;
        // One byte more than the default limit of 16777216.
        std::string big(16777217, 'x');
        vxval chunk(big);
        parser.push(chunk);
        EXPECT_EQ(parser.run(), SGML_SIZE_EXCEEDED);
    }
    // One text or token growing past the limit over many small chunks (a smaller limit keeps
    // the test quick).
    for (const char* start : {"", "<a b=\"", "<!--"}) {
        SCOPED_TRACE(start);
        vxxml parser;
        EXPECT_EQ(parser.max_input, 16777216);
        // The limit is a member and can be lowered before the first input; 1 << 20 is 1048576
        // bytes.
        parser.max_input = 1 << 20;
        vxval first(start);
        parser.push(first);
        int r = parser.run();
        const std::string piece(1 << 16, 'y');
        // Seventeen pieces of 65536 bytes make 1114112, just over the limit, so the error must
        // have come by the last one. The loop stops as soon as it does.
        for (int i = 0; i < 17 && r == VX_NEED_INPUT; ++i) {
            vxval chunk(piece);
            parser.push(chunk);
            r = parser.run();
        }
        EXPECT_EQ(r, SGML_SIZE_EXCEEDED);
    }
    // Very many attributes in sorted order must not degrade into a list.
    {
        std::string tag = "<a";
        for (int i = 0; i < 200000; ++i) {
            char name[16];
            // The zero padding makes the order of creation the sorted order, the worst case for a
            // search tree that does not rebalance.
            std::snprintf(name, sizeof name, " n%07d", i);
            tag += name;
        }
        tag += "/>";
        const auto begun = std::chrono::steady_clock::now();
        vxxml parser;
        ASSERT_EQ(parse(parser, tag, 65536), VX_FINISHED);
        EXPECT_EQ(parser.tree.root->attributes.count(), 200000);
        // A very generous bound: it is meant to catch time growing with the square of the count,
        // not to measure speed.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
        // Each attribute is written with an added ="", three bytes, and the writer puts one space
        // in front of "/>".
        EXPECT_EQ(written(parser.tree).size(), tag.size() + 200000 * 3 + 1);
    }
    // Deep nesting: building, walking, writing and destroying use no recursion.
    {
        const int depth = 300000;
        std::string document;
        for (int i = 0; i < depth; ++i) document += "<d>";
        for (int i = 0; i < depth; ++i) document += "</d>";
        // On the heap, so that the tree can be destroyed explicitly below, within the test.
        auto parser = std::make_unique<vxxml>();
        ASSERT_EQ(parse(*parser, document, 16384), VX_FINISHED);
        // The innermost "<d></d>" has 7 bytes and "<d />" has 5, hence two bytes less.
        EXPECT_EQ(written(parser->tree).size(), document.size() - 2);  // the innermost becomes <d />
        int seen = 0;
        for (xml_node* n = parser->tree.root; n; n = xml_tree::next_preorder(n)) ++seen;
        // 300000 elements and 300000 end tags would be 600000 nodes; the innermost element
        // swallows its end tag, which leaves 599999.
        EXPECT_EQ(seen, 2 * depth - 1);
        parser.reset();
    }
}

TEST(vxe_tree, links_unlink_remove_and_clear) {
    xml_tree tree;
    // The nodes are created with new and handed over to the tree; the test itself does not delete
    // them.
    auto make = [](const char* name) {
        auto* n = new xml_node;
        n->name.assign(name);
        return n;
    };
    xml_node* a = make("a");
    xml_node* c = make("c");
    tree.append_top(a);
    tree.append_top(c);
    xml_node* b = make("b");
    tree.insert_after(b, a);
    xml_node* a2 = make("a2");
    xml_node* a1 = make("a1");
    tree.append_child(a2, a);
    tree.insert_first_child(a1, a);
    // Lists the names in preorder, a parent before its children, so one string shows order and
    // nesting well enough to compare.
    auto order = [&tree] {
        std::string s;
        for (xml_node* n = tree.root; n; n = xml_tree::next_preorder(n)) s += n->name.str() + " ";
        return s;
    };
    EXPECT_EQ(order(), "a a1 a2 b c ");
    EXPECT_EQ(a1->parent, a);
    EXPECT_EQ(xml_tree::last_child_of(a), a2);

    xml_node* former_parent = nullptr;
    xml_node* former_next = nullptr;
    // Unlinking clears the node's own links and reports where it was, so a caller can go on from
    // the former neighbour.
    tree.unlink(a1, &former_parent, &former_next);
    EXPECT_EQ(former_parent, a);
    EXPECT_EQ(former_next, a2);
    EXPECT_EQ(a->first_child, a2);
    EXPECT_EQ(a2->prev, nullptr);
    EXPECT_EQ(a1->parent, nullptr);
    // The node stays usable after being unlinked and may go under another parent.
    tree.append_child(a1, c);
    EXPECT_EQ(order(), "a a2 b c a1 ");

    // Children move with their parent: a takes a2 along, and the root passes to the next sibling,
    // b.
    tree.unlink(a, &former_parent, &former_next);  // the root moves on
    EXPECT_EQ(tree.root, b);
    EXPECT_EQ(former_next, b);
    // A null parent means the top level, so a becomes the first node and the root again.
    tree.insert_first_child(a, nullptr);
    EXPECT_EQ(order(), "a a2 b c a1 ");
    // Removing a node takes its whole subtree with it, so a1 disappears together with c.
    tree.remove(c);
    EXPECT_EQ(order(), "a a2 b ");
    tree.remove_children(a);
    EXPECT_EQ(order(), "a b ");
    tree.clear();
    EXPECT_EQ(tree.root, nullptr);
}
