// vxchar: the growable byte string carried by every value of the system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class vxchar {
public:
    vxchar() noexcept = default;
    vxchar(const char* s) { assign(s); }                       // NOLINT: implicit on purpose
    vxchar(std::string_view s) { assign_bytes(s.data(), static_cast<int>(s.size())); }
    vxchar(const vxchar& other) { assign(other); }
    vxchar(vxchar&& other) noexcept { move_from(other); }
    vxchar& operator=(const vxchar& other) {
        if (this != &other) assign(other);
        return *this;
    }
    vxchar& operator=(vxchar&& other) noexcept {
        if (this != &other) move_from(other);
        return *this;
    }
    ~vxchar() { release(); }

    int capacity() const noexcept { return capacity_; }
    int length() const noexcept { return length_; }
    bool empty() const noexcept { return length_ == 0; }
    char* data() noexcept { return data_; }
    const char* data() const noexcept { return data_; }
    unsigned char at(int i) const noexcept { return static_cast<unsigned char>(data_[i]); }
    std::string_view view() const noexcept { return data_ ? std::string_view(data_, length_) : std::string_view(); }
    std::string str() const { return std::string(view()); }

    // The capacity chosen whenever the buffer must grow to hold n bytes.
    static int grown_capacity(int n) noexcept { return n + n / 16 + 4; }

    // Discards the content and allocates for exactly n bytes (length n, content undefined);
    // n = 0 frees the buffer. False when the allocation failed (the string is then empty).
    bool resize(int n);
    // Keeps the content; grows the buffer when needed. Negative or unchanged n does nothing.
    void set_length(int n);
    // Makes the length 0 and keeps the buffer.
    void truncate() noexcept { length_ = 0; }
    // Frees the buffer.
    void release() noexcept;
    // Makes room for n bytes without changing the length.
    bool reserve(int n);

    void append_byte(unsigned char b);
    void append(const char* s);
    void append_bytes(const void* p, int count);
    void append(const vxchar& other) { append_bytes(other.data_, other.length_); }
    void append(std::string_view s) { append_bytes(s.data(), static_cast<int>(s.size())); }

    void assign(const char* s);
    void assign(const vxchar& other);
    void assign_bytes(const void* p, int count);
    void move_from(vxchar& other) noexcept;
    void swap(vxchar& other) noexcept;

    // NUL-terminates the buffer (growing when needed) without changing the length.
    const char* c_str();

    int find(const char* needle, int needle_length, int from) const noexcept;
    int find(const vxchar& needle, int from) const noexcept { return find(needle.data_, needle.length_, from); }
    int find(const char* needle, int from) const noexcept;
    int find_byte(unsigned char b, int from) const noexcept;
    int find_last(const char* needle, int needle_length) const noexcept;
    int find_last(const vxchar& needle) const noexcept { return find_last(needle.data_, needle.length_); }
    // Byte-wise comparison (unsigned bytes); the difference of the lengths decides equal prefixes.
    int compare(const vxchar& other) const noexcept;
    int compare(std::string_view other) const noexcept;

    // Non-overlapping, left to right.
    void replace(char what, char with);
    void replace(char what, const char* with, int with_length);
    void replace(const char* what, int what_length, char with);
    void replace(const char* what, int what_length, const char* with, int with_length);

    // Escapes ", &, <, > and every byte of 128 and above; true when something changed.
    bool xml_escape();
    // Removes each backslash and takes the byte after it literally.
    void unescape_backslashes();

    void format_int(int value);
    void format_int64(int64_t value);
    void format_pointer(const void* p);
    void format_real(double value);

    friend bool operator==(const vxchar& a, const vxchar& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const vxchar& a, std::string_view b) noexcept { return a.view() == b; }
    // Without it a comparison with a string literal is ambiguous between the two above.
    friend bool operator==(const vxchar& a, const char* b) noexcept { return a.view() == std::string_view(b ? b : ""); }

private:
    bool grow_for(int n);  // ensures capacity >= n, keeping content
    void replace_general(const char* what, int what_length, const char* with, int with_length);

    int capacity_ = 0;
    int length_ = 0;
    char* data_ = nullptr;
};

// Two hexadecimal digits (either case) to a byte; false when either is not a hex digit.
bool hex_pair_to_byte(const char* two, unsigned char& out) noexcept;
// A hexadecimal text to an integer; 0 when any character is not a hex digit.
int hex_to_int(const vxchar& text) noexcept;
// Month number 0..11 of an English three-letter abbreviation ("Jan" .. "Dec"); -1 otherwise.
int month_index(const char* text) noexcept;
