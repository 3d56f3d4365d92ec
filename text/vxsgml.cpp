#include "text/vxsgml.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

struct keyword {
    int kind;
    const char* text;  // what follows "<!"
};

// Recognised letter by letter as a "<!" token grows; upper case only.
constexpr keyword keywords[] = {
    {SGML_COMMENT, "--"},      {SGML_SERVER_INCLUDE, "--#"}, {SGML_CDATA, "[CDATA["},
    {SGML_DOCTYPE, "DOCTYPE"}, {SGML_ELEMENT_DECL, "ELEMENT"}, {SGML_ATTLIST, "ATTLIST"},
    {SGML_ENTITY_DECL, "ENTITY"},
};
constexpr int keyword_count = static_cast<int>(sizeof keywords / sizeof keywords[0]);

// Length of the opening characters of each kind; the closing text must follow them.
int opening_length(int kind) {
    switch (kind) {
        case SGML_COMMENT: return 4;
        case SGML_CDATA: return 9;
        case SGML_DOCTYPE: case SGML_ELEMENT_DECL: case SGML_ATTLIST: return 9;
        case SGML_ENTITY_DECL: return 8;
        case SGML_SERVER_INCLUDE: return 5;
        default: return 2;
    }
}

bool is_name_start(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '_';
}

}  // namespace

vxsgml::vxsgml() {
    max_input = 16777216;
    kinds[SGML_COMMENT].description.closing = "-->";
    kinds[SGML_SERVER_INCLUDE].description.closing = "-->";
    kinds[SGML_CDATA].description.closing = "]]>";
    kinds[SGML_PROCESSING].description.closing = "?>";
    kinds[SGML_SERVER_SCRIPT].description.closing = "%>";
    kinds[SGML_HASH_TAG].description.closing = "#>";
}

int vxsgml::on_tag(int, vxchar&) { return 0; }
int vxsgml::on_text(vxchar&) { return 0; }
int vxsgml::on_end() { return VX_FINISHED; }

void vxsgml::reset() {
    vx_unicode_lexer::reset();
    in_token_ = false;
    current_ = parser_state();
    stack_.clear();
    pending_.release();
    result_ = 0;
}

int vxsgml::run() {
    if (result_ != 0) return result_;
    if (buffered_bytes() > max_input) return result_ = SGML_SIZE_EXCEEDED;
    try {
        for (;;) {
            const int b = next_byte();
            if (b == -2) {
                // Tokens and text are copied out as they grow, so read input can go.
                discard_read();
                return VX_NEED_INPUT;
            }
            if (b == -1) {
                result_ = end_of_input();
                discard_read();
                return result_;
            }
            const int r = take_byte(b);
            if (r != 0) return result_ = r;
        }
    } catch (const std::bad_alloc&) {
        return result_ = SGML_UNKNOWN_ERROR;
    }
}

int vxsgml::take_byte(int b) {
    if (in_token_) return take_in_token(b);
    if (b == '<') {
        const int r = flush_text();
        if (r != 0) return r;
        open_token();
        return 0;
    }
    pending_.append_byte(static_cast<unsigned char>(b));
    return pending_.length() > max_input ? SGML_SIZE_EXCEEDED : 0;
}

void vxsgml::open_token() {
    vxchar buffer(std::move(current_.token));
    buffer.truncate();
    current_ = parser_state();
    current_.token = std::move(buffer);
    current_.token.append_byte('<');
    in_token_ = true;
}

int vxsgml::take_in_token(int b) {
    parser_state& t = current_;
    if (t.kind == SGML_UNDECIDED) {
        t.token.append_byte(static_cast<unsigned char>(b));
        const int kind = classify(b);
        if (kind == SGML_UNDECIDED) return 0;
        if (kind < 0 || !kinds[kind].enabled) return drop_back();
        t.kind = kind;
        return track(b);
    }
    const tag_description& d = kinds[t.kind].description;
    if (b == '<' && d.nested_tags && !t.in_single && !t.in_double &&
        static_cast<int>(stack_.size()) < max_nesting) {
        stack_.push_back(std::move(current_));
        open_token();
        return 0;
    }
    t.token.append_byte(static_cast<unsigned char>(b));
    if (t.token.length() > max_input) return SGML_SIZE_EXCEEDED;
    return track(b);
}

// Decides the kind from the opening characters: a kind, 0 while undecided, -1 for no markup.
int vxsgml::classify(int b) {
    parser_state& t = current_;
    const int length = t.token.length();
    if (length == 2) {
        if (is_name_start(b)) return SGML_START_TAG;
        switch (b) {
            case '/': return SGML_END_TAG;
            case '?': return SGML_PROCESSING;
            case '%': return SGML_SERVER_SCRIPT;
            case '#': return SGML_HASH_TAG;
            case '!':
                t.keyword_mask = (1u << keyword_count) - 1;
                return SGML_UNDECIDED;
            default: return -1;
        }
    }
    // A "<!" token: keep the keywords that still match at this position.
    const int position = length - 3;
    unsigned mask = 0;
    bool longer_possible = false;
    for (int k = 0; k < keyword_count; ++k) {
        if (!(t.keyword_mask & (1u << k))) continue;
        const int kw_length = static_cast<int>(std::strlen(keywords[k].text));
        if (position >= kw_length || keywords[k].text[position] != b) continue;
        mask |= 1u << k;
        if (position + 1 == kw_length) t.keyword_match = keywords[k].kind;
        else longer_possible = true;
    }
    t.keyword_mask = mask;
    if (longer_possible) return SGML_UNDECIDED;
    return t.keyword_match ? t.keyword_match : SGML_DECLARATION;
}

// Quotes, escapes and the end of the token, for the byte just appended.
int vxsgml::track(int b) {
    parser_state& t = current_;
    const tag_description& d = kinds[t.kind].description;
    if (t.escaped) {
        t.escaped = false;
        return 0;
    }
    const bool quoted = t.in_single || t.in_double;
    if (b == '\\' && d.escapes && quoted) {
        t.escaped = true;
        return 0;
    }
    if (b == '"' && !t.in_single) {
        t.in_double = !t.in_double;
        return 0;
    }
    if (b == '\'' && !t.in_double) {
        t.in_single = !t.in_single;
        return 0;
    }
    if (b == '>' && (!quoted || d.end_in_quotes) && closes()) return complete();
    return 0;
}

bool vxsgml::closes() const {
    const parser_state& t = current_;
    const char* closing = kinds[t.kind].description.closing;
    const int closing_length = closing ? static_cast<int>(std::strlen(closing)) : 0;
    const int length = t.token.length();
    if (closing_length == 0 || length < opening_length(t.kind) + closing_length) return false;
    return std::memcmp(t.token.data() + length - closing_length, closing, static_cast<size_t>(closing_length)) == 0;
}

int vxsgml::complete() {
    const int kind = current_.kind;
    if (stack_.empty()) {
        // The token's buffer is kept for the next token.
        in_token_ = false;
        const int r = on_tag(kind, current_.token);
        current_.token.truncate();
        return r;
    }
    vxchar token(std::move(current_.token));
    current_ = std::move(stack_.back());
    stack_.pop_back();
    return on_tag(kind, token);
}

// Not markup of an enabled kind: the characters go back to the enclosing state (text at top
// level) and the last byte is taken again there, so that a "<" can open the next token.
int vxsgml::drop_back() {
    vxchar chars(std::move(current_.token));
    const int last = chars.at(chars.length() - 1);
    chars.set_length(chars.length() - 1);
    if (stack_.empty()) {
        in_token_ = false;
        current_ = parser_state();
        pending_.append(chars);
    } else {
        current_ = std::move(stack_.back());
        stack_.pop_back();
        current_.token.append(chars);
    }
    return take_byte(last);
}

int vxsgml::flush_text() {
    if (pending_.empty()) return 0;
    const int r = on_text(pending_);
    pending_.truncate();  // the buffer stays for the next text
    return r;
}

int vxsgml::end_of_input() {
    if (in_token_) {
        // A token whose kind is known but which never ended is an unclosed tag; a lone "<"
        // or an undecided "<!" is text.
        if (!stack_.empty() || current_.kind != SGML_UNDECIDED) return XML_UNCLOSED_TAG;
        pending_.append(current_.token);
        current_ = parser_state();
        in_token_ = false;
    }
    const int r = flush_text();
    if (r != 0) return r;
    return on_end();
}
