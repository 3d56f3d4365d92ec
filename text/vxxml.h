// vxxml: builds a tree of xml_node from the SGML tokenizer; the XML file reader and writer,
// path lookup and the key/value export.
#pragma once

#include <string_view>

#include "foundation/vxarr.h"
#include "foundation/vxe_tree.h"
#include "foundation/vxhash.h"
#include "foundation/vxval.h"
#include "text/vxsgml.h"

struct xml_node : vxnode {
    int kind = SGML_TEXT;  // sgml_kind; start tags closed without content become SGML_EMPTY_TAG
    vxval name;            // element name of start, end and empty-element tags
    vxval raw;             // the token as read; for text the undecoded text; for CDATA the content
    vxval value;           // decoded text of a text node
    bool closed = true;    // false only for a start tag whose end tag has not been seen
    bool cdata = false;    // text that came from a character data section
    vxhash attributes;     // name -> decoded value (hashed attributes)
    vxarr attribute_list;  // name, value, name, value ... in document order (ordered attributes)
};

using xml_tree = vxe_tree<xml_node>;

class vxxml : public vxsgml {
public:
    vxxml();

    int next_byte() override;
    // Forgets the tokenizer and tree-building state; the nodes built so far stay in the tree.
    void reset() override;
    // The error text of a result of run, at the place the lexer has reached.
    void error_text(int code, vxval& out) const;

    xml_tree tree;                    // the nodes built so far
    bool lower_case_names = false;    // element and attribute names are lower-cased
    bool normalize_line_ends = true;  // CR LF and lone CR become LF before tokenizing
    bool hashed_attributes = true;    // attributes go to xml_node::attributes, else attribute_list

protected:
    int on_tag(int kind, vxchar& token) override;
    int on_text(vxchar& text) override;
    int on_end() override;

private:
    void place(xml_node* node);
    void decode(vxval& text) const;

    xml_node* last_ = nullptr;          // the node added last
    xml_node* closed_by_end_ = nullptr; // the element that the last end tag closed
    int64_t open_tags_ = 0;
    bool skip_line_feed_ = false;
};

// Parses the inside of a tag (without "<" and ">"): the name, then attributes into hashed when
// given (name order, a repeated name keeps its last value), else into ordered as name and value
// pairs in document order. Values are not decoded.
void parse_tag(std::string_view tag, vxval& name, vxhash* hashed, vxarr* ordered, bool lower_case,
               bool backslash_escapes, bool name_only);

// Numeric character references, then named entities from the table (unknown names and
// references out of range become "!"). The same result as decode_character_references followed
// by decode_named_entities without ignoring case, without compiling a pattern per text.
void decode_xml_entities(vxval& text, const vxhash* table);

using xml_progress = void (*)(void* context, int percent);

// 0 on success; 1 when the file cannot be opened; 2 on a parse error. The error text tells why.
int read_xml_file(vxval& path, xml_tree& tree, xml_progress progress, void* progress_context, vxval& error);
// "Line: l, column: c\r\nError: ..." for a parser result.
void xml_error_text(int code, int line, int column, vxval& out);

// The element reached by a "/"-separated path of names; null when there is none.
xml_node* find_path(const xml_tree& tree, std::string_view path, xml_node* start = nullptr);
// 1 when the path leads nowhere; else 0, with out the element's text (empty without one).
int get_path_text(const xml_tree& tree, std::string_view path, xml_node* start, vxval& out);
// Top-level elements to keys: an element with text adds (name, text), <name/> adds (name, "").
void to_key_values(const xml_tree& tree, vxhash_array& out);

// One chunk per node in document order. Comments are left out.
void write_xml(xml_tree& tree, vxarr& out);
// Pushes "<name>value</name>\r\n" with the value escaped.
void write_element_line(const vxval& name, const vxval& value, vxarr& out);
