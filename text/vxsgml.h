// vxsgml: the incremental SGML tokenizer. It is fed chunks like every stage, recognises markup
// by its opening characters and hands complete tokens and the text between them to handlers.
#pragma once

#include <vector>

#include "foundation/vxhash.h"
#include "text/vxparser.h"

// Markup kinds, by their opening characters.
enum sgml_kind : int {
    SGML_UNDECIDED = 0,
    SGML_START_TAG = 1,        // "<" and a letter, ":" or "_"
    SGML_END_TAG = 2,          // "</"
    SGML_EMPTY_TAG = 3,        // a start tag ending in "/>"
    SGML_DECLARATION = 4,      // "<!"
    SGML_COMMENT = 5,          // "<!--"
    SGML_CDATA = 6,            // "<![CDATA["
    SGML_DOCTYPE = 7,          // "<!DOCTYPE"
    SGML_ELEMENT_DECL = 8,     // "<!ELEMENT"
    SGML_ATTLIST = 9,          // "<!ATTLIST"
    SGML_ENTITY_DECL = 10,     // "<!ENTITY"
    SGML_PROCESSING = 11,      // "<?"
    SGML_SERVER_SCRIPT = 12,   // "<%"
    SGML_HASH_TAG = 13,        // "<#"
    SGML_SERVER_INCLUDE = 14,  // "<!--#"
    SGML_TEXT = 18,            // text between markup
};
constexpr int sgml_kind_count = 19;

// Results besides 0 (needs input) and 2 (finished).
constexpr int SGML_SIZE_EXCEEDED = 1;
constexpr int SGML_UNKNOWN_ERROR = 3;
constexpr int XML_MISPLACED_END_TAG = 10000;
constexpr int XML_UNCLOSED_TAG = 10001;

struct tag_description {
    const char* closing = ">";
    bool end_in_quotes = false;  // the closing text ends the token even inside quotes
    bool nested_tags = false;    // "<" inside the token opens a nested token
    bool escapes = false;        // a backslash inside quotes takes the next byte literally
};

// A token in progress; saved on the stack while a nested token is read.
struct parser_state {
    vxchar token;
    int kind = SGML_UNDECIDED;
    bool in_single = false;
    bool in_double = false;
    bool escaped = false;
    unsigned keyword_mask = 0;  // "<!" keywords still possible
    int keyword_match = 0;      // kind of the longest keyword matched so far
};

// Texts are UTF-8 bytes here and are tokenized byte by byte; the class keeps the place of the
// character-set aware lexer in the chain.
class vx_unicode_lexer : public vxlexer {};

class vxsgml : public vx_unicode_lexer {
public:
    vxsgml();

    // 0 needs input, 2 finished, anything else is an error (sticky until reset).
    int run() override;
    void reset() override;

    struct kind_entry {
        tag_description description;
        bool enabled = true;
    };
    kind_entry kinds[sgml_kind_count];
    // Named entities used to decode texts and attribute values.
    vxhash entities;
    // Nested tokens deeper than this are not opened; "<" is then an ordinary byte.
    int max_nesting = 64;

protected:
    // A complete token of an enabled kind. 0 goes on; anything else stops the run with that code.
    virtual int on_tag(int kind, vxchar& token);
    // Non-empty text between markup.
    virtual int on_text(vxchar& text);
    // The input has ended (pending text already handed over). 2, or an error code.
    virtual int on_end();

private:
    int take_byte(int b);
    int take_in_token(int b);
    int track(int b);
    int classify(int b);
    int drop_back();
    int complete();
    int end_of_input();
    int flush_text();
    void open_token();
    bool closes() const;

    bool in_token_ = false;
    parser_state current_;
    std::vector<parser_state> stack_;
    vxchar pending_;
    int result_ = 0;
};
