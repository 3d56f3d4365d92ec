/*
 * Carries file names between server bytes and UTF-8 in the mode that select sets. Pass-through
 * copies the bytes unchecked, utf8 checks them, and legacy runs them through two iconv
 * descriptors, one for each direction. to_local escapes what does not convert and still delivers a
 * text; to_server refuses a text with such an escape in the two checking modes. The descriptors
 * keep shift state between calls, so a legacy conversion resets its descriptor first.
 */
#include "ftp/name_charset.h"

#include <cerrno>

namespace {

constexpr std::string_view escape_mark = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
const iconv_t no_iconv = reinterpret_cast<iconv_t>(-1);

// Drops "-" and "_" and folds to upper case, so "utf8", "Utf-8" and "UTF_8" all match.
bool is_utf8_name(std::string_view name) {
    std::string n;
    for (char c : name)
        if (c != '-' && c != '_') n += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return n == "UTF8";
}

void escape_byte(unsigned char b, std::string& out) {
    static const char hex[] = "0123456789ABCDEF";
    out += escape_mark;
    out += hex[b >> 4];
    out += hex[b & 15];
}

// Length of the valid UTF-8 sequence at text[at], or 0.
size_t utf8_sequence(std::string_view text, size_t at) noexcept {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) return 1;
    size_t n;
    uint32_t cp;
    // C0, C1 and F5 upward start no valid sequence: the first two could only spell ASCII in two
    // bytes, the others lie above U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) n = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, cp = b & 0x07;
    else return 0;
    if (text.size() - at < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[at + i]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses what the lead byte let through: E0 9F BF decodes to 0x7FF, which fits in two bytes,
    // and ED A0 80 to the surrogate 0xD800.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    for (size_t at = 0; at < text.size();) {
        const size_t n = utf8_sequence(text, at);
        if (!n) return false;
        at += n;
    }
    return true;
}

bool holds_escape_mark(std::string_view text) noexcept { return text.find(escape_mark) != std::string_view::npos; }

name_charset::~name_charset() { close(); }

// A copy opens its own descriptors, since a shared pair would mix the shift states and be closed
// twice. When that fails the mode falls back to pass_through, because legacy cannot convert
// without them.
name_charset& name_charset::operator=(const name_charset& other) {
    if (this != &other) {
        close();
        kind_ = other.kind_;
        name_ = other.name_;
        if (kind_ == kind::legacy && !open()) kind_ = kind::pass_through;
    }
    return *this;
}

void name_charset::close() noexcept {
    if (in_ != no_iconv) iconv_close(in_);
    if (out_ != no_iconv) iconv_close(out_);
    // The reset lets close run again, as the destructor does after a failed open, without closing
    // a descriptor twice.
    in_ = out_ = no_iconv;
}

bool name_charset::open() noexcept {
    in_ = iconv_open("UTF-8", name_.c_str());
    out_ = iconv_open(name_.c_str(), "UTF-8");
    if (in_ != no_iconv && out_ != no_iconv) return true;
    close();
    return false;
}

bool name_charset::select(std::string_view name) {
    close();
    // open() reads name_, so the name is stored before it is known to work; the failing path
    // clears it again.
    name_.assign(name);
    if (name.empty() || name == "auto") {
        kind_ = kind::pass_through;
        name_.clear();
        return true;
    }
    if (is_utf8_name(name)) {
        kind_ = kind::utf8;
        name_ = "UTF-8";
        return true;
    }
    kind_ = kind::legacy;
    if (open()) return true;
    kind_ = kind::pass_through;
    name_.clear();
    return false;
}

namespace {
// C1 control characters (U+0080-U+009F) reach a terminal as controls (U+009B starts a control
// sequence): they are escaped like a byte that does not convert.
bool escape_c1_controls(std::string& text) {
    // In UTF-8 these controls are C2 followed by 80 to 9F, so a text without a C2 byte needs no
    // copy. The text must already be valid UTF-8, where C2 can only be a lead byte.
    if (text.find('\xC2') == std::string::npos) return true;
    std::string out;
    out.reserve(text.size());
    bool clean = true;
    for (size_t at = 0; at < text.size(); ++at) {
        const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
        if (static_cast<unsigned char>(text[at]) == 0xC2 && next >= 0x80 && next <= 0x9F) {
            escape_byte(next, out);
            clean = false;
            ++at;
            continue;
        }
        out += text[at];
    }
    text.swap(out);
    return clean;
}
}  // namespace

bool name_charset::to_local(std::string_view in, std::string& out) {
    out.clear();
    if (kind_ == kind::pass_through) {
        out.assign(in);
        return true;
    }
    bool clean = true;
    if (kind_ == kind::utf8) {
        out.reserve(in.size());
        for (size_t at = 0; at < in.size();) {
            const size_t n = utf8_sequence(in, at);
            if (!n) {
                escape_byte(static_cast<unsigned char>(in[at]), out);
                clean = false;
                // Moves on by a single byte, so a good character behind a broken one is kept: C3
                // 41 gives the escape for C3 and then "A".
                ++at;
                continue;
            }
            out.append(in.substr(at, n));
            at += n;
        }
        // The call has to stand left of &&: behind clean it would be skipped once a byte had been
        // escaped, and the controls would stay in the text.
        return escape_c1_controls(out) && clean;
    }
    iconv(in_, nullptr, nullptr, nullptr, nullptr);
    char buffer[256];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof buffer;
        const size_t r = iconv(in_, &src, &left, &dst, &room);
        // Stored before the error is looked at, since iconv may convert a part of the input before
        // it stops.
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (r != static_cast<size_t>(-1)) continue;
        // The buffer was full; src and left have moved on, so the next round continues from there.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut off at the end): this byte is shown, not guessed.
        escape_byte(static_cast<unsigned char>(*src), out);
        clean = false;
        ++src;
        --left;
        iconv(in_, nullptr, nullptr, nullptr, nullptr);
    }
    return escape_c1_controls(out) && clean;
}

bool name_charset::to_server(std::string_view in, std::string& out) {
    out.clear();
    if (kind_ == kind::pass_through) {
        out.assign(in);
        return true;
    }
    // Checked for utf8 and legacy alike, before anything is converted; pass-through has already
    // returned.
    if (holds_escape_mark(in) || !is_valid_utf8(in)) return false;
    if (kind_ == kind::utf8) {
        out.assign(in);
        return true;
    }
    iconv(out_, nullptr, nullptr, nullptr, nullptr);
    char buffer[256];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof buffer;
        const size_t r = iconv(out_, &src, &left, &dst, &room);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        // A full buffer just means another round. After another error, out may hold the start of
        // the name, so the caller must not use it.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    // The shift state back to the initial one (stateful sets end their text this way).
    char* dst = buffer;
    size_t room = sizeof buffer;
    if (iconv(out_, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) return false;
    out.append(buffer, static_cast<size_t>(dst - buffer));
    return true;
}

// The list ends with a null pointer and has static storage, so the caller walks it to that end and
// frees nothing.
const char* const* name_charset::known_names() {
    static const char* const names[] = {"UTF-8",       "ISO-8859-1", "ISO-8859-2", "ISO-8859-15", "WINDOWS-1250",
                                        "WINDOWS-1251", "WINDOWS-1252", "KOI8-R",   "SHIFT_JIS",   "EUC-JP",
                                        "GB18030",     "BIG5",       "EUC-KR",     nullptr};
    return names;
}
