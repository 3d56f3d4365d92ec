/*
 * Runs POSIX regular expressions over byte strings and builds splitting, trimming, joining, file
 * masks and name substitution around them. Both match overloads go through match_bytes, which uses
 * a cached pattern when the caller wants no groups and compiles a fresh one when it does. Pattern
 * splitting and substitution walk the text with next_match, cutting off what was consumed after
 * each hit. The decode and expand functions hand substitute a pattern, a lookup function and the
 * number of bytes to strip around the name.
 */
#include "text/regex.h"

#include <locale.h>
#include <regex.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace {

// Texts are byte strings: patterns are compiled and run in the "C" locale, so that every byte
// is one character whatever locale the process runs in (a UTF-8 locale would otherwise reject
// or misread names holding bytes above 127).
locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Switches the calling thread to the "C" locale for its lifetime.
class c_locale_scope {
public:
    c_locale_scope() {
        const locale_t loc = c_locale();
        // uselocale returns the locale in force before, which the destructor puts back; if the "C"
        // locale could not be created, previous_ stays null and nothing is switched.
        if (loc) previous_ = uselocale(loc);
    }
    ~c_locale_scope() {
        if (previous_) uselocale(previous_);
    }
    c_locale_scope(const c_locale_scope&) = delete;
    c_locale_scope& operator=(const c_locale_scope&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

int library_flags(int flags) {
    int result = REG_EXTENDED;
    if (flags & VX_RE_ICASE) result |= REG_ICASE;
    if (flags & VX_RE_NOSUB) result |= REG_NOSUB;
    return result;
}

// One compiled pattern, freed in every case.
class compiled_pattern {
public:
    compiled_pattern(const char* pattern, int cflags) {
        c_locale_scope scope;
        code_ = regcomp(&re_, pattern ? pattern : "", cflags);
    }
    ~compiled_pattern() {
        // After a failed regcomp the contents of re_ are undefined, so only a successful compile
        // is freed.
        if (code_ == 0) regfree(&re_);
    }
    compiled_pattern(const compiled_pattern&) = delete;
    compiled_pattern& operator=(const compiled_pattern&) = delete;

    int code() const noexcept { return code_; }
    size_t groups() const noexcept { return re_.re_nsub; }

    // Runs the pattern over exactly these bytes (NUL bytes included); a NUL must follow them
    // all the same, since memory checkers scan to it. slots may be empty.
    int exec(std::string_view text, std::vector<regmatch_t>& slots) {
        regmatch_t single;
        // REG_STARTEND reads the text's bounds from the first slot even when no slots are asked
        // for, so a local one stands in for an empty vector.
        regmatch_t* m = slots.empty() ? &single : slots.data();
        m[0].rm_so = 0;
        m[0].rm_eo = static_cast<regoff_t>(text.size());
        c_locale_scope scope;
        return regexec(&re_, text.data() ? text.data() : "", slots.empty() ? 0 : slots.size(), m, REG_STARTEND);
    }

private:
    regex_t re_{};
    int code_ = -1;
};

// A text form of any value, without changing the value.
vxchar text_form(const vxval& value) {
    if (value.is_string()) return value.text();
    vxval copy(value);
    copy.refresh_text();
    return copy.text();
}

// The patterns a thread matched last, compiled: file masks are matched name after name, and
// compiling costs far more than matching. Bounded, and per thread, so nothing is shared.
compiled_pattern& cached_pattern(const char* pattern, int cflags) {
    constexpr size_t most = 64;
    thread_local std::unordered_map<std::string, std::unique_ptr<compiled_pattern>> cache;
    // The flags are part of the key, so the same pattern with other flags gets its own entry.
    // Patterns that failed to compile are kept too, with their error code.
    std::string key(1, static_cast<char>('0' + cflags));
    key += pattern ? pattern : "";
    auto it = cache.find(key);
    if (it != cache.end()) return *it->second;
    // Clearing destroys the cached patterns, so a returned reference holds only until the thread's
    // next call here.
    if (cache.size() >= most) cache.clear();
    return *cache.emplace(std::move(key), std::make_unique<compiled_pattern>(pattern, cflags)).first->second;
}

int match_bytes(const char* pattern, int flags, std::string_view text, vxarr* out) {
    if (out) out->clear();
    int cflags = library_flags(flags);
    if (!out) {
        compiled_pattern& re = cached_pattern(pattern, cflags | REG_NOSUB);
        if (re.code() != 0) return re.code();
        std::vector<regmatch_t> none;
        return re.exec(text, none);
    }
    // Filling out needs the match offsets, so a caller's VX_RE_NOSUB is overridden here.
    cflags &= ~REG_NOSUB;
    compiled_pattern re(pattern, cflags);
    if (re.code() != 0) return re.code();
    std::vector<regmatch_t> slots;
    if (out) slots.resize(re.groups() + 1);
    const int code = re.exec(text, slots);
    if (code != 0 || !out) return code;
    const auto length = static_cast<regoff_t>(text.size());
    for (const regmatch_t& m : slots) {
        vxval part("");
        // A group that took no part has offsets of -1; its entry is still pushed, so later groups
        // keep their places in out.
        if (m.rm_so >= 0 && m.rm_eo >= m.rm_so && m.rm_eo <= length)
            part.assign_bytes(text.data() + m.rm_so, static_cast<int>(m.rm_eo - m.rm_so));
        out->push(part);
    }
    return 0;
}

// Finds the next match of a compiled pattern in text; false when none or when it is empty.
bool next_match(compiled_pattern& re, std::string_view text, int& start, int& end) {
    std::vector<regmatch_t> slot(1);
    if (re.exec(text, slot) != 0) return false;
    const regmatch_t& m = slot[0];
    // Callers advance by end, so an empty match, as "x*" gives on "abc", would never move them on;
    // it ends the search instead.
    if (m.rm_so < 0 || m.rm_eo <= m.rm_so || m.rm_eo > static_cast<regoff_t>(text.size())) return false;
    start = static_cast<int>(m.rm_so);
    end = static_cast<int>(m.rm_eo);
    return true;
}

bool is_blank(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Returns -1 without a table or an entry, which makes substitute use its default; an entry with
// empty text returns 0 and counts as found. With ignore_case only the name is lowered here, not
// the table's keys.
int table_lookup(const char* name, int length, bool ignore_case, const vxhash* table, vxchar& replacement) {
    if (!table) return -1;
    vxval key;
    key.assign_bytes(name, length);
    if (ignore_case) key.to_lower();
    const vxval* found = table->find(key.text().view());
    if (!found) return -1;
    replacement = text_form(*found);
    return replacement.length();
}

// Takes what stands between "&#" and ";": "65" and "x41" both give the single byte 65. Three
// characters are enough for values up to 255, as in "255" or "xff"; longer names give -1, even
// with leading zeros.
int numeric_lookup(const char* name, int length, bool, const vxhash*, vxchar& replacement) {
    if (length <= 0 || length > 3) return -1;
    const std::string digits(name, static_cast<size_t>(length));
    long value;
    if (digits[0] == 'x') {
        value = std::strtol(digits.c_str() + 1, nullptr, 16);
    } else {
        value = std::strtol(digits.c_str(), nullptr, 10);
        if (value > 255) return -1;
    }
    if (value < 0 || value > 255) return -1;
    replacement.truncate();
    replacement.append_byte(static_cast<unsigned char>(value));
    return 1;
}

}  // namespace

bool load_regex_library() {
    // The C library's regular expressions are linked in; only the locale they run in is needed.
    return c_locale() != static_cast<locale_t>(nullptr);
}

void release_regex_library() {
    // Nothing to unload; the "C" locale object lives as long as the process, since other
    // threads may still be matching.
}

int match(const char* pattern, int flags, const char* text, vxarr* out) {
    return match_bytes(pattern, flags, text ? std::string_view(text) : std::string_view(), out);
}

int match(const vxval& pattern, int flags, vxval& text, vxarr* out) {
    vxchar p = text_form(pattern);
    text.c_str();  // keeps the buffer NUL-terminated for checkers that scan it
    return match_bytes(p.c_str(), flags, text.view(), out);
}

// With "[0-9]+" the text "a1b22c" gives a, b and c; a text with no match gives itself as the one
// piece. An empty text or a pattern that does not compile leaves out empty.
void split_at_pattern(const char* pattern, int flags, const vxval& text, int limit, vxarr& out) {
    out.clear();
    if (limit == 1 || !pattern || !*pattern) return;
    vxchar bytes = text_form(text);
    if (bytes.empty()) return;
    bytes.c_str();
    compiled_pattern re(pattern, library_flags(flags) & ~REG_NOSUB);
    if (re.code() != 0) return;
    std::string_view rest = bytes.view();
    int start = 0, end = 0;
    while (next_match(re, rest, start, end)) {
        out.push(vxval(rest.substr(0, static_cast<size_t>(start))));
        rest.remove_prefix(static_cast<size_t>(end));
    }
    out.push(vxval(rest));
}

// A limit above 1 caps the pieces, and the last keeps the remaining separators: "a,b,c,d" with
// limit 3 gives a, b and "c,d". Zero or less means no cap, and 1 yields nothing.
void split(const char* separator, const vxval& text, vxarr& out, int limit) {
    out.clear();
    if (limit == 1 || !separator || !*separator) return;
    const vxchar bytes = text_form(text);
    const int sep_length = static_cast<int>(std::strlen(separator));
    if (bytes.length() < sep_length || bytes.empty()) return;
    int pieces = 0;
    int from = 0;
    while (limit <= 1 || pieces + 1 < limit) {
        const int at = bytes.find(separator, sep_length, from);
        if (at < 0) break;
        vxval piece;
        piece.assign_bytes(bytes.data() + from, at - from);
        out.push(piece);
        ++pieces;
        from = at + sep_length;
    }
    // The tail is pushed even when empty, so "a,b," gives three pieces.
    vxval last;
    last.assign_bytes(bytes.data() + from, bytes.length() - from);
    out.push(last);
}

void join(const vxarr& array, const char* separator, vxval& out) {
    vxchar result;
    const int sep_length = separator ? static_cast<int>(std::strlen(separator)) : 0;
    for (const vxarrnode* node = array.first_node(); node; node = node->next) {
        // Comparing nodes, rather than testing whether result is empty, keeps the separator after
        // an empty first element.
        if (node != array.first_node()) result.append_bytes(separator, sep_length);
        result.append(text_form(node->value));
    }
    out.take_text(result);
}

void trim(vxval& value) {
    value.convert(VX_STRING);
    const vxchar& bytes = value.text();
    int begin = 0;
    int end = bytes.length();
    while (begin < end && is_blank(bytes.at(begin))) ++begin;
    while (end > begin && is_blank(bytes.at(end - 1))) --end;
    if (begin == 0 && end == bytes.length()) return;
    // Both offsets count from the old start, so the tail is cut first: for "  ab " they are 2 and
    // 4, and once the prefix was dropped 4 would lie past the end.
    value.set_length(end);
    value.drop_prefix(begin);
}

// The lookup sees each match less its stripped ends. The text stays untouched when nothing
// matches, the pattern does not compile or lookup is null.
void substitute(vxval& text, bool ignore_case, substitute_lookup lookup, const vxhash* table,
                const char* pattern, int strip_front, int strip_back, const char* default_text) {
    if (!lookup) return;
    compiled_pattern re(pattern, REG_EXTENDED | (ignore_case ? REG_ICASE : 0));
    if (re.code() != 0) return;
    vxchar bytes = text_form(text);
    bytes.c_str();
    std::string_view rest = bytes.view();
    vxchar result;
    vxchar replacement;
    bool replaced = false;
    int start = 0, end = 0;
    while (next_match(re, rest, start, end)) {
        const int length = end - start;
        // Front is limited to the match and back to what is left of it, so the name's length
        // cannot be negative; for "&#65;" with 2 and 1 it is 5 - 2 - 1 = 2.
        const int front = strip_front < 0 ? 0 : strip_front < length ? strip_front : length;
        const int back = strip_back < 0 ? 0 : strip_back < length - front ? strip_back : length - front;
        result.append(rest.substr(0, static_cast<size_t>(start)));
        replacement.truncate();
        const int found = lookup(rest.data() + start + front, length - front - back, ignore_case, table, replacement);
        // Zero still counts as found; a negative result inserts default_text, or drops the match
        // when that is null.
        if (found >= 0) {
            result.append_bytes(replacement.data(), found < replacement.length() ? found : replacement.length());
        } else if (default_text) {
            result.append(default_text);
        }
        replaced = true;
        // The search goes on in the original text, so a replacement is not itself scanned for
        // names.
        rest.remove_prefix(static_cast<size_t>(end));
    }
    if (!replaced) return;
    result.append(rest);
    text.take_text(result);
}

namespace {

// The fixed uses skip compiling their pattern when the text cannot match it.
bool holds_byte(const vxval& text, char b) {
    const auto byte = static_cast<unsigned char>(b);
    if (text.is_string()) return text.text().find_byte(byte, 0) >= 0;
    return text_form(text).find_byte(byte, 0) >= 0;
}

}  // namespace

void decode_named_entities(vxval& text, const vxhash* table, bool ignore_case) {
    if (!holds_byte(text, '&')) return;
    // A name must start with a letter, underscore or colon, so "&#65;" is left for
    // decode_character_references; names missing from the table become "!".
    substitute(text, ignore_case, table_lookup, table, "&[a-zA-Z_:][a-zA-Z_:0-9\\.\\-]*;", 1, 1, "!");
}

void decode_character_references(vxval& text) {
    if (!holds_byte(text, '&')) return;
    substitute(text, false, numeric_lookup, nullptr, "&#x?[0-9a-fA-F]+;", 2, 1, "!");
}

void expand_variables(vxval& text, const vxhash* table, bool ignore_case) {
    if (!holds_byte(text, '%')) return;
    substitute(text, ignore_case, table_lookup, table, "\\%[a-zA-Z_\\.]+\\%", 1, 1, "");
}

void mask_to_pattern(vxval& value) {
    value.convert(VX_STRING);
    vxchar& bytes = value.text();
    if (bytes.empty()) return;
    // Backslashes go first, since the escapes added below bring in new ones that would otherwise
    // be doubled.
    bytes.replace("\\", 1, "\\\\", 2);
    // The wildcards * and ? are not in this list; they are translated after the loop, because the
    // dots they turn into must not be escaped.
    for (const char c : std::string_view("|+{}().^$[]")) {
        const char with[2] = {'\\', c};
        bytes.replace(&c, 1, with, 2);
    }
    bytes.replace("*", 1, ".*", 2);
    // A ? stands for one character or none, so "a?" accepts "a" as well. The mask "*.t?t" ends up
    // as ^.*\.t.?t$ once anchored.
    bytes.replace("?", 1, ".?", 2);
    vxchar anchored("^");
    anchored.append(bytes);
    anchored.append_byte('$');
    bytes.move_from(anchored);
}
