// name_charset: file names between a server's character set and ours (UTF-8), through iconv.
// A name that does not convert is never turned into another name: the bytes that fail are
// shown as U+FFFD followed by their two hex digits ("caf\xE9" becomes "caf<U+FFFD>E9"), and a
// text holding U+FFFD is refused on the way back, so an escaped name can be looked at but
// never written or asked for under a name the server does not have.
//
// One object per thread: iconv keeps state in its descriptors. Copying makes new ones.
#pragma once

#include <string>
#include <string_view>

#include <iconv.h>

// What the site asks for: the server's names are taken as they come (automatic, unless the
// server announces UTF8), checked as UTF-8, or converted from a legacy set.
class name_charset {
public:
    enum class kind { pass_through, utf8, legacy };

    name_charset() = default;
    ~name_charset();
    name_charset(const name_charset& other) : name_charset() { *this = other; }
    name_charset& operator=(const name_charset& other);

    // "" or "auto": pass-through; "UTF-8" (any spelling): utf8; else an iconv name. False
    // (and pass-through) when iconv knows no such set.
    bool select(std::string_view name);
    kind mode() const noexcept { return kind_; }
    const std::string& name() const noexcept { return name_; }
    bool converts() const noexcept { return kind_ != kind::pass_through; }

    // Server bytes to UTF-8; false when something had to be escaped (out is still filled).
    bool to_local(std::string_view in, std::string& out);
    // UTF-8 to server bytes; false (out undefined) when the text holds an escape, is not
    // UTF-8, or has a character the server's set lacks.
    bool to_server(std::string_view in, std::string& out);

    // The charset names a site may choose besides automatic, for the interface.
    static const char* const* known_names();

private:
    void close() noexcept;
    bool open() noexcept;
    kind kind_ = kind::pass_through;
    std::string name_;
    iconv_t in_ = reinterpret_cast<iconv_t>(-1);   // server -> UTF-8
    iconv_t out_ = reinterpret_cast<iconv_t>(-1);  // UTF-8 -> server
};

// Valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;
// The text holds U+FFFD, the mark of an escaped byte.
bool holds_escape_mark(std::string_view text) noexcept;
