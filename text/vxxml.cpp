/*
 * Builds a tree from XML text, searches it, exports it and writes it back. The tokenizer calls
 * on_tag and on_text for finished tokens; these make a node, and place hangs it by looking at the
 * node placed before, so tokens have to arrive in document order. End tags are nodes too, inside
 * the element they close, but an element without content is folded into an empty tag. Nodes keep
 * the characters as read beside the decoded value, and the writer uses the former for text. An
 * error stops the parse but leaves the nodes built so far.
 */
#include "text/vxxml.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/files.h"

namespace {

struct tag_attribute {
    vxchar name;
    vxchar value;
};

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_start(unsigned char c) { return is_letter(c) || c == ':' || c == '_'; }
bool is_name_char(unsigned char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Only A to Z change, so the bytes of multi-byte UTF-8 characters, which are 128 and above, stay
// as they are.
void lower_ascii(vxchar& text) {
    char* p = text.data();
    for (int i = 0; i < text.length(); ++i)
        if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] + 32);
}

// When no name starts at i, out becomes empty and i comes back unchanged. The attribute loop tests
// the first character before it calls this, or it would not advance.
size_t read_name(std::string_view tag, size_t i, vxchar& out) {
    const size_t start = i;
    if (i < tag.size() && is_name_start(static_cast<unsigned char>(tag[i]))) {
        ++i;
        while (i < tag.size() && is_name_char(static_cast<unsigned char>(tag[i]))) ++i;
    }
    out.assign_bytes(tag.data() + start, static_cast<int>(i - start));
    return i;
}

// The quoted text starting at i (the quote); returns the position after the closing quote
// (or the end of the tag when it is missing).
size_t read_quoted(std::string_view tag, size_t i, bool backslash_escapes, vxchar& out) {
    const char quote = tag[i++];
    while (i < tag.size() && tag[i] != quote) {
        // The byte after the backslash is appended without being compared to the quote, and the
        // backslash is dropped. A backslash that is the last byte of the tag counts as ordinary,
        // which keeps the index inside the tag.
        if (backslash_escapes && tag[i] == '\\' && i + 1 < tag.size()) ++i;
        out.append_byte(static_cast<unsigned char>(tag[i]));
        ++i;
    }
    return i < tag.size() ? i + 1 : i;
}

// Expects the text between the angle brackets. From a x = "1" y the element name is a, x gets the
// value 1, and y, having no equals sign, gets an empty value. Repeated names are all stored; the
// two fill functions decide what becomes of them. Every turn of the loop moves i on by at least
// one byte, which is what ends it.
void split_tag(std::string_view tag, vxchar& name, std::vector<tag_attribute>* attributes, bool lower_case,
               bool backslash_escapes, bool name_only) {
    size_t i = 0;
    while (i < tag.size() && is_space(static_cast<unsigned char>(tag[i]))) ++i;
    i = read_name(tag, i, name);
    if (lower_case) lower_ascii(name);
    if (name_only || !attributes) return;
    while (i < tag.size()) {
        const unsigned char c = static_cast<unsigned char>(tag[i]);
        if (is_space(c) || c == '/') {
            ++i;
            continue;
        }
        if (!is_name_start(c)) {
            // Not an attribute: a stray quoted text is passed over whole, anything else by the byte.
            if (c == '"' || c == '\'') {
                // Words inside the quotes must not be taken for attribute names: a "b=c" d yields
                // the attribute d alone.
                vxchar ignored;
                i = read_quoted(tag, i, backslash_escapes, ignored);
            } else {
                ++i;
            }
            continue;
        }
        tag_attribute attribute;
        i = read_name(tag, i, attribute.name);
        if (lower_case) lower_ascii(attribute.name);
        size_t j = i;
        while (j < tag.size() && is_space(static_cast<unsigned char>(tag[j]))) ++j;
        if (j < tag.size() && tag[j] == '=') {
            ++j;
            while (j < tag.size() && is_space(static_cast<unsigned char>(tag[j]))) ++j;
            if (j < tag.size() && (tag[j] == '"' || tag[j] == '\'')) {
                j = read_quoted(tag, j, backslash_escapes, attribute.value);
            } else {
                const size_t start = j;
                while (j < tag.size() && !is_space(static_cast<unsigned char>(tag[j]))) ++j;
                attribute.value.assign_bytes(tag.data() + start, static_cast<int>(j - start));
            }
            // Reached only after an equals sign; otherwise i stays right behind the name and the
            // loop itself passes the white space.
            i = j;
        }
        attributes->push_back(std::move(attribute));
    }
}

// The hash is an unbalanced search tree: names are inserted medians first, so that a tag with
// very many attributes in sorted order still builds a balanced tree.
void fill_hash(vxhash& hash, std::vector<tag_attribute>& attributes) {
    if (attributes.empty()) return;
    // The sort has to be stable: equal names then keep their order in the tag, and the selection
    // below relies on the last one written being the last of its group.
    std::stable_sort(attributes.begin(), attributes.end(),
                     [](const tag_attribute& a, const tag_attribute& b) { return a.name.view() < b.name.view(); });
    std::vector<tag_attribute*> unique;
    unique.reserve(attributes.size());
    for (size_t i = 0; i < attributes.size(); ++i)
        if (i + 1 == attributes.size() || attributes[i].name.view() != attributes[i + 1].name.view())
            unique.push_back(&attributes[i]);  // the last of equal names wins
    // A work list in place of recursion. Seven names are inserted by index as 3, 1, 5, 0, 2, 4, 6,
    // so parents go in before their children on both sides.
    std::vector<std::pair<size_t, size_t>> ranges;  // half-open
    ranges.emplace_back(0, unique.size());
    for (size_t r = 0; r < ranges.size(); ++r) {
        // Copied out, not referenced, since the emplace_back calls below may move the vector's
        // storage.
        const auto [low, high] = ranges[r];
        if (low >= high) continue;
        const size_t middle = low + (high - low) / 2;
        vxval key;
        vxval value;
        key.take_text(unique[middle]->name);
        value.take_text(unique[middle]->value);
        hash.set(key, value);
        ranges.emplace_back(low, middle);
        ranges.emplace_back(middle + 1, high);
    }
}

// Names and values alternate in the list, in the order of the tag and with repeated names kept.
// write_xml walks it two entries at a time.
void fill_list(vxarr& list, std::vector<tag_attribute>& attributes) {
    for (tag_attribute& a : attributes) {
        vxval key;
        vxval value;
        key.take_text(a.name);
        value.take_text(a.value);
        list.push(key);
        list.push(value);
    }
}

bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Valid for hexadecimal digits only, which the matcher has checked before. Setting bit 0x20 folds
// upper case to lower, so A and a both give 10.
int hex_value(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
// The characters of "&[a-zA-Z_:][a-zA-Z_:0-9\.\-]*;": inside a POSIX bracket expression the
// backslash is an ordinary character, so it belongs to the class.
bool is_entity_start(unsigned char c) { return is_letter(c) || c == '_' || c == ':'; }
bool is_entity_char(unsigned char c) {
    return is_entity_start(c) || (c >= '0' && c <= '9') || c == '\\' || c == '.' || c == '-';
}

// "&#x?[0-9a-fA-F]+;" at i: the end of the match, or -1. name covers what follows "&#".
int numeric_reference_at(const vxchar& text, int i, int& name_start) {
    const int n = text.length();
    int j = i + 1;
    if (j >= n || text.at(j) != '#') return -1;
    ++j;
    // For "&#x41;" at 0 this is 2 and the function returns 6, so the caller passes on the three
    // characters "x41".
    name_start = j;
    if (j < n && text.at(j) == 'x') ++j;
    const int digits = j;
    while (j < n && is_hex_digit(text.at(j))) ++j;
    if (j == digits || j >= n || text.at(j) != ';') return -1;
    return j + 1;
}

// The byte a numeric reference stands for, or -1 (then it becomes "!"): at most three
// characters; "x" and hexadecimal digits, or a decimal number up to 255 read from the leading
// decimal digits.
int numeric_reference_value(const char* name, int length) {
    // Three characters hold at most "xFF", so the hexadecimal branch cannot exceed 255 and needs
    // no check; "x41" gives 4 * 16 + 1 = 65. A decimal "300" passes the length test and is refused
    // at the end.
    if (length <= 0 || length > 3) return -1;
    int value = 0;
    if (name[0] == 'x') {
        for (int k = 1; k < length; ++k) value = value * 16 + hex_value(static_cast<unsigned char>(name[k]));
        return value;
    }
    for (int k = 0; k < length && name[k] >= '0' && name[k] <= '9'; ++k) value = value * 10 + (name[k] - '0');
    return value > 255 ? -1 : value;
}

// "&[a-zA-Z_:][a-zA-Z_:0-9\.\-]*;" at i: the end of the match, or -1.
int named_entity_at(const vxchar& text, int i) {
    const int n = text.length();
    int j = i + 1;
    if (j >= n || !is_entity_start(text.at(j))) return -1;
    ++j;
    while (j < n && is_entity_char(text.at(j))) ++j;
    return j < n && text.at(j) == ';' ? j + 1 : -1;
}

// One substitution pass; the text is rebuilt only when something was replaced.
template <class Matcher, class Replace>
void substitute_pass(vxchar& text, Matcher matcher, Replace replace) {
    vxchar result;
    bool replaced = false;
    // Everything before this index has been transferred to result. In "a&lt;b" the match runs from
    // 1 to 5: "a" is copied, the replacement for "lt" follows, and the "b" from index 5 is added
    // after the loop. Replacements are not searched again within the pass.
    int copied = 0;
    int i = text.find_byte('&', 0);
    while (i >= 0) {
        int name_start = 0;
        const int end = matcher(text, i, name_start);
        if (end < 0) {
            // An ampersand that opens no reference stays in the text. Only that one byte is
            // passed, because a reference may start right behind it, as in "&&lt;".
            i = text.find_byte('&', i + 1);
            continue;
        }
        result.append_bytes(text.data() + copied, i - copied);
        replace(result, text.data() + name_start, end - 1 - name_start);
        replaced = true;
        copied = end;
        i = text.find_byte('&', end);
    }
    if (!replaced) return;
    result.append_bytes(text.data() + copied, text.length() - copied);
    text = std::move(result);
}

void append_escaped(vxval& out, const vxval& value) {
    // Conversion and escaping work in place, so they are done on a local value and the caller's
    // stays as it is.
    vxval text(value);
    text.convert(VX_STRING);
    text.text().xml_escape();
    out.append(text);
}

}  // namespace

void parse_tag(std::string_view tag, vxval& name, vxhash* hashed, vxarr* ordered, bool lower_case,
               bool backslash_escapes, bool name_only) {
    std::vector<tag_attribute> attributes;
    vxchar name_text;
    // Attributes are collected only if somebody takes them. Otherwise the vector stays empty and
    // the fill calls below add nothing.
    const bool want = !name_only && (hashed || ordered);
    split_tag(tag, name_text, want ? &attributes : nullptr, lower_case, backslash_escapes, name_only);
    name.take_text(name_text);
    // When both containers are given, the hash is filled and the list is left alone.
    if (hashed) fill_hash(*hashed, attributes);
    else if (ordered) fill_list(*ordered, attributes);
}

// ---- vxxml ----

vxxml::vxxml() {
    // A token of a disabled kind is handed back by the tokenizer as text, so "<!DOCTYPE" ends up
    // in a text node.
    for (int kind = 0; kind < sgml_kind_count; ++kind) kinds[kind].enabled = false;
    for (int kind : {SGML_START_TAG, SGML_END_TAG, SGML_EMPTY_TAG, SGML_COMMENT, SGML_CDATA, SGML_PROCESSING})
        kinds[kind].enabled = true;
    // An apostrophe in a processing instruction opens a quote that may never close; the closing
    // "?>" must still end the token.
    kinds[SGML_PROCESSING].description.end_in_quotes = true;
    kinds[SGML_PROCESSING].description.escapes = true;
    const char* names[][2] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
    for (auto& entity : names) entities.set(vxval(entity[0]), vxval(entity[1]));
}

// Turns "a\r\nb\rc" into "a\nb\nc": a carriage return is delivered at once as a line feed, and a
// line feed right after it is swallowed. The flag is a member, so a pair split between two chunks
// or two runs still gives one line end. Lines are counted below this level, on the bytes as they
// came in.
int vxxml::next_byte() {
    for (;;) {
        const int b = vxsgml::next_byte();
        if (!normalize_line_ends || b < 0) return b;
        if (b == '\r') {
            skip_line_feed_ = true;
            return '\n';
        }
        const bool skip = b == '\n' && skip_line_feed_;
        skip_line_feed_ = false;
        if (!skip) return b;
    }
}

// The tree is kept. With last_ cleared, the next node goes to the top level of the tree, behind no
// earlier element.
void vxxml::reset() {
    vxsgml::reset();
    last_ = nullptr;
    closed_by_end_ = nullptr;
    open_tags_ = 0;
    skip_line_feed_ = false;
}

// An entity that the table lacks, or any named one when table is null, becomes "!": "a&foo;b"
// turns into "a!b". Text without an ampersand is only converted to a string.
void decode_xml_entities(vxval& text, const vxhash* table) {
    text.convert(VX_STRING);
    vxchar& bytes = text.text();
    if (bytes.find_byte('&', 0) < 0) return;
    substitute_pass(
        bytes, [](const vxchar& t, int i, int& name) { return numeric_reference_at(t, i, name); },
        [](vxchar& out, const char* name, int length) {
            const int value = numeric_reference_value(name, length);
            if (value < 0) out.append_byte('!');
            else out.append_byte(static_cast<unsigned char>(value));
        });
    substitute_pass(
        bytes,
        [](const vxchar& t, int i, int& name) {
            name = i + 1;
            return named_entity_at(t, i);
        },
        [table](vxchar& out, const char* name, int length) {
            const vxval* found = table ? table->find(std::string_view(name, static_cast<size_t>(length))) : nullptr;
            if (!found) {
                out.append_byte('!');
            } else if (found->is_string()) {
                out.append(found->text());
            } else {
                vxval copy(*found);
                out.append(copy.view());
            }
        });
}

void vxxml::decode(vxval& text) const {
    decode_xml_entities(text, &entities);
}

// Takes the node over and hangs it relative to last_: inside an element that is still open, behind
// the whole element when last_ is its end tag, else behind last_ itself. For "<a><b>x</b></a>", b
// goes into a, x into b, "</b>" behind x, and "</a>" behind b and so into a.
void vxxml::place(xml_node* node) {
    if (!last_) tree.append_top(node);
    else if (last_->kind == SGML_START_TAG && !last_->closed) tree.append_child(node, last_);
    else if (last_->kind == SGML_END_TAG && closed_by_end_) tree.insert_after(node, closed_by_end_);
    else tree.insert_after(node, last_);
    last_ = node;
}

int vxxml::on_tag(int kind, vxchar& token) {
    // Held by the unique_ptr until place receives it, so the node is freed on the error returns
    // and when an end tag is folded away.
    auto node = std::make_unique<xml_node>();
    node->kind = kind;
    const std::string_view text = token.view();
    switch (kind) {
        case SGML_START_TAG: {
            if (text.size() >= 2 && text.substr(text.size() - 2) == "/>") node->kind = SGML_EMPTY_TAG;
            std::vector<tag_attribute> attributes;
            vxchar name;
            // Cuts off the two angle brackets. Of "<br/>" this leaves "br/", whose slash the
            // attribute loop skips.
            split_tag(text.substr(1, text.size() - 2), name, &attributes, lower_case_names, false, false);
            node->name.take_text(name);
            // Decoding has to come before the fill functions, which take the attribute texts over.
            for (tag_attribute& a : attributes) {
                if (a.value.find_byte('&', 0) < 0) continue;
                vxval value;
                value.take_text(a.value);
                decode(value);
                a.value = std::move(value.text());
            }
            if (hashed_attributes) fill_hash(node->attributes, attributes);
            else fill_list(node->attribute_list, attributes);
            break;
        }
        case SGML_END_TAG: {
            vxchar name;
            split_tag(text.substr(2, text.size() - 3), name, nullptr, lower_case_names, false, true);
            node->name.take_text(name);
            break;
        }
        case SGML_CDATA: {
            // The content as it stands, not decoded.
            node->kind = SGML_TEXT;
            node->cdata = true;
            // The opening has 9 bytes and the closing 3. The tokenizer does not end such a token
            // before it has 12, so the length cannot be negative; "<![CDATA[ab]]>" has 14 bytes
            // and gives 2.
            node->value.assign_bytes(text.data() + 9, static_cast<int>(text.size() - 12));
            node->raw = node->value;
            break;
        }
        default: break;
    }
    if (!node->cdata) node->raw.assign_bytes(token.data(), token.length());
    node->closed = node->kind != SGML_START_TAG;

    if (node->kind == SGML_END_TAG) {
        if (!last_) return XML_MISPLACED_END_TAG;
        const vxchar& name = node->name.text();
        // Here last_ is the start tag itself, with nothing placed since. It stays last_, and being
        // closed now, it gets the next node as a sibling rather than a child.
        if (last_->kind == SGML_START_TAG && !last_->closed && last_->name.text() == name) {
            // An element without content reads like an empty-element tag.
            last_->kind = SGML_EMPTY_TAG;
            last_->closed = true;
            --open_tags_;
            return 0;
        }
        // last_ may sit inside elements that are closed already, for instance as their end tag, so
        // closed ancestors are passed by. The nearest open one must bear the same name.
        xml_node* open = xml_tree::parent_of(last_);
        while (open && open->closed) open = xml_tree::parent_of(open);
        if (!open || !(open->name.text() == name)) return XML_MISPLACED_END_TAG;
        open->closed = true;
        --open_tags_;
        // place still needs the old closed_by_end_ when the previous node was an end tag too, as
        // in "</b></a>". Setting the new one first would put this node behind its own element.
        place(node.release());
        closed_by_end_ = open;
        return 0;
    }
    if (node->kind == SGML_START_TAG) ++open_tags_;
    place(node.release());
    return 0;
}

int vxxml::on_text(vxchar& text) {
    auto node = std::make_unique<xml_node>();
    node->kind = SGML_TEXT;
    // The bytes are copied because the tokenizer keeps the buffer of text and fills it again.
    node->raw.assign_bytes(text.data(), text.length());
    node->value.assign_bytes(text.data(), text.length());
    // Has to stand before decode, which may change the length of value.
    if (node->raw.text().length() != text.length() || node->value.text().length() != text.length())
        return SGML_UNKNOWN_ERROR;
    decode(node->value);
    place(node.release());
    return 0;
}

int vxxml::on_end() {
    // The tokenizer reports a token that was cut off; this catches elements whose end tag never
    // came.
    return open_tags_ > 0 ? XML_UNCLOSED_TAG : VX_FINISHED;
}

void vxxml::error_text(int code, vxval& out) const {
    // Line and column are those of the last byte read, so for a misplaced end tag they point to
    // its end, not its start.
    xml_error_text(code, line, column, out);
}

// ---- files, paths, export ----

void xml_error_text(int code, int line, int column, vxval& out) {
    // Gives, for example, "Line: 3, column: 7", then on the next line "Error: unclosed tag." For a
    // code not listed the text stops after "Error: ".
    out.assign("Line: ");
    out.append(vxval(line));
    out.append(", column: ");
    out.append(vxval(column));
    out.append("\r\nError: ");
    switch (code) {
        case SGML_SIZE_EXCEEDED: out.append("size exceeded.\r\n"); break;
        case SGML_UNKNOWN_ERROR: out.append("unknown error.\r\n"); break;
        case XML_MISPLACED_END_TAG: out.append("misplaced end tag.\r\n"); break;
        case XML_UNCLOSED_TAG: out.append("unclosed tag.\r\n"); break;
        default: break;
    }
}

// Returns 0 on success, 1 when the file cannot be opened and 2 when reading or parsing fails;
// error is written only in the last two cases. Element and attribute names are stored in lower
// case, so paths for find_path must be given that way. An empty file succeeds and adds no nodes.
int read_xml_file(vxval& path, xml_tree& tree, xml_progress progress, void* progress_context, vxval& error) {
    const vx_file file = open_file(path, "r+");
    if (file == VX_INVALID_FILE) {
        error.assign("Can't open source file: ");
        error.append(path);
        return 1;
    }
    const int64_t size = file_size(file);
    vxxml parser;
    parser.tree = std::move(tree);  // new nodes follow any the tree holds already
    parser.lower_case_names = true;
    parser.normalize_line_ends = false;
    int64_t done = 0;
    int result = VX_NEED_INPUT;
    for (;;) {
        vxval chunk;
        const int n = read_file(chunk, 16384, file);
        if (n < 0) {
            result = SGML_UNKNOWN_ERROR;
            break;
        }
        if (n == 0) break;
        done += n;
        parser.push(chunk);
        result = parser.run();
        // While at_end is not set the parser cannot finish, so any other result here is an error.
        if (result != VX_NEED_INPUT) break;
        // The cap at 100 covers a file that grows while it is read. With 16384 of 65536 bytes
        // done, 25 is reported.
        if (progress) progress(progress_context, static_cast<int>(size > 0 ? std::min<int64_t>(done * 100 / size, 100) : 100));
    }
    if (result == VX_NEED_INPUT) {
        // Only this second run makes the parser hand over the last text and check for open
        // elements. It is left out after an error.
        parser.at_end = 1;
        result = parser.run();
    }
    close_file(file);
    // Done on failure as well, so the caller gets back its own nodes and those parsed before the
    // error.
    tree = std::move(parser.tree);
    if (result == VX_FINISHED) {
        if (progress) progress(progress_context, 100);
        return 0;
    }
    parser.error_text(result, error);
    return 2;
}

// A leading slash starts at the top level and ignores start. Empty steps are skipped, so "a//b/"
// means the same as "a/b"; an empty path returns start, and "/" alone returns null.
xml_node* find_path(const xml_tree& tree, std::string_view path, xml_node* start) {
    xml_node* level = start ? xml_tree::first_child_of(start) : tree.root;
    xml_node* found = start;
    if (!path.empty() && path.front() == '/') {
        level = tree.root;
        found = nullptr;
    }
    size_t position = 0;
    while (position <= path.size()) {
        size_t end = path.find('/', position);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view step = path.substr(position, end - position);
        position = end + 1;
        if (step.empty()) continue;
        // The first sibling of that name is taken for good. If it lacks the next step the search
        // fails, even when a later sibling of the same name has it.
        xml_node* match = level;
        while (match && !((match->kind == SGML_START_TAG || match->kind == SGML_EMPTY_TAG) &&
                          match->name.text() == step))
            match = xml_tree::next_of(match);
        if (!match) return nullptr;
        found = match;
        level = xml_tree::first_child_of(match);
    }
    return found;
}

// Returns 1 when the path leads nowhere, with out empty. An element whose first child is not text
// counts as found and also leaves out empty.
int get_path_text(const xml_tree& tree, std::string_view path, xml_node* start, vxval& out) {
    out.assign("");
    const xml_node* node = find_path(tree, path, start);
    if (!node) return 1;
    const xml_node* child = xml_tree::first_child_of(node);
    if (child && child->kind == SGML_TEXT) out.assign_text_of(child->value);
    return 0;
}

// Looks at the top level only and does not descend. An element that begins with anything but text
// is left out, while an empty one is added with an empty value.
void to_key_values(const xml_tree& tree, vxhash_array& out) {
    const vxval empty("");
    for (const xml_node* node = tree.root; node; node = xml_tree::next_of(node)) {
        if (node->kind == SGML_START_TAG) {
            const xml_node* child = xml_tree::first_child_of(node);
            if (child && child->kind == SGML_TEXT) out.add(node->name, child->value);
        } else if (node->kind == SGML_EMPTY_TAG) {
            out.add(node->name, empty);
        }
    }
}

// Pushes one chunk per node. Since end tags are nodes inside their elements, a walk with parents
// before children puts them in the right place without any stack. An element that was folded on
// reading comes out as an empty tag.
void write_xml(xml_tree& tree, vxarr& out) {
    for (xml_node* node = tree.root; node; node = xml_tree::next_preorder(node)) {
        vxval chunk("");
        switch (node->kind) {
            case SGML_START_TAG:
            case SGML_EMPTY_TAG: {
                chunk.append("<");
                chunk.append(node->name);
                if (node->attributes.count() > 0) {
                    node->attributes.begin();
                    vxval key;
                    vxval value;
                    while (node->attributes.next(key, value)) {
                        chunk.append(" ");
                        chunk.append(key);
                        chunk.append("=\"");
                        // Attribute values were decoded on reading, so they have to be escaped
                        // again here.
                        append_escaped(chunk, value);
                        chunk.append("\"");
                    }
                }
                // A node filled by the parser has its attributes in the hash or in this list, not
                // both, so none is written twice. A name without a value entry at the end is
                // ignored.
                for (vxarrnode* a = node->attribute_list.first_node(); a && a->next; a = a->next->next) {
                    chunk.append(" ");
                    chunk.append(a->value);
                    chunk.append("=\"");
                    append_escaped(chunk, a->next->value);
                    chunk.append("\"");
                }
                if (node->kind == SGML_EMPTY_TAG) chunk.append(" /");
                chunk.append(">");
                break;
            }
            case SGML_END_TAG:
                chunk.append("</");
                chunk.append(node->name);
                chunk.append(">");
                break;
            case SGML_COMMENT:
                // Continues the outer loop, so a comment leaves no chunk, not even an empty one.
                continue;
            case SGML_TEXT:
                // Character data goes back as such: its content is not escaped.
                if (node->cdata) {
                    chunk.append("<![CDATA[");
                    chunk.append(node->raw);
                    chunk.append("]]>");
                } else {
                    // Text goes out as it was read, with its references intact; a change made to
                    // value alone would not show in the output.
                    chunk.append(node->raw);
                }
                break;
            default:
                chunk.append(node->raw);
                break;
        }
        out.push(chunk);
    }
}

// For the name size and the value 5 the chunk is "<size>5</size>" and a line end. Only the value
// is escaped, so name must already be a valid element name.
void write_element_line(const vxval& name, const vxval& value, vxarr& out) {
    vxval chunk("<");
    chunk.append(name);
    chunk.append(">");
    append_escaped(chunk, value);
    chunk.append("</");
    chunk.append(name);
    chunk.append(">\r\n");
    out.push(chunk);
}
