// vxval: the small variant value (string, boolean, integer, real, pointer) with a text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/vxchar.h"

// The kind tags. Their numbers decide conversions and arithmetic, and the registry writer
// maps them to value types, so they are fixed.
enum vxtype : uint16_t {
    VX_STRING = 2,
    VX_BOOL = 5,
    VX_INT = 11,
    VX_REAL = 23,
    VX_POINTER = 101,
};

// Digit grouping and decimal marks used to print sizes (filled from the user's locale).
struct number_format {
    int decimals = 0;
    int grouping = 3;  // digits per group; 0 = no grouping
    char decimal_sep[4] = ".";
    char thousand_sep[4] = ",";
};

class vxval {
public:
    vxval() noexcept { slot_.raw = 0; }
    vxval(const vxval& other) { copy_from(other); }
    vxval(vxval&& other) noexcept { move_from(other); }
    vxval(int i) noexcept { set_int(i); }                           // NOLINT
    vxval(char c) { assign_char(c); }                               // NOLINT
    vxval(const char* s) {                                          // NOLINT
        // "" is what most members start as: no call, no strlen.
        if (s && !*s) {
            type_ = VX_STRING;
            slot_.raw = 0;
        } else {
            assign(s);
        }
    }
    vxval(std::string_view s) { assign_bytes(s.data(), static_cast<int>(s.size())); }  // NOLINT
    vxval(void* p) noexcept { set_pointer(p); }                     // NOLINT
    vxval(std::nullptr_t) noexcept { set_pointer(nullptr); }        // NOLINT
    vxval(int64_t i);                                               // NOLINT: a string of its digits
    explicit vxval(double d) noexcept { set_real(d); }
    vxval& operator=(const vxval& other) {
        if (this != &other) copy_from(other);
        return *this;
    }
    vxval& operator=(vxval&& other) noexcept {
        if (this != &other) move_from(other);
        return *this;
    }
    ~vxval() = default;

    static vxval boolean(bool b) { vxval v; v.set_bool(b); return v; }
    static vxval real(double d) { return vxval(d); }

    uint16_t type() const noexcept { return type_; }
    bool is_string() const noexcept { return type_ == VX_STRING; }
    // The text form as stored: the value for strings, the cache for other kinds.
    vxchar& text() noexcept { return text_; }
    const vxchar& text() const noexcept { return text_; }

    // Set tag and slot; the text cache is not touched.
    void set_int(int i) noexcept { type_ = VX_INT; slot_.raw = 0; slot_.i = i; }
    void set_bool(bool b) noexcept { type_ = VX_BOOL; slot_.raw = 0; slot_.b = b ? 1 : 0; }
    void set_pointer(void* p) noexcept { type_ = VX_POINTER; slot_.raw = 0; slot_.p = p; }
    void set_real(double d) noexcept { type_ = VX_REAL; slot_.d = d; }

    void assign(const char* s);
    void assign_char(char c);
    void assign_bytes(const void* p, int count);
    void assign_text_of(const vxval& other);
    void assign_prefix(const vxval& other, int n);
    void copy_from(const vxval& other);
    void move_from(vxval& other) noexcept;
    // Takes a byte string over without copying.
    void take_text(vxchar& bytes) noexcept;

    void refresh_text();
    void convert(uint16_t t);

    bool as_bool() const;
    int as_int() const;
    double as_real() const;
    void* as_pointer() const noexcept;
    char first_char() const;
    // Refreshes the text form and returns it NUL-terminated.
    const char* c_str();
    // The text form (refreshed) as a view; valid until the value changes.
    std::string_view view();
    std::string str() { return std::string(view()); }
    int length();

    // String operations: the value becomes a string first.
    void append(const vxval& other);
    void append(const char* s);
    void append(std::string_view s);
    void append_bytes(const void* p, int count);
    void append_byte(unsigned char b);
    void drop_prefix(int n);
    void set_length(int n);
    void to_upper();
    void to_lower();

    int find(const char* needle, int from);
    int find(const vxval& needle, int from);
    int find_last(const char* needle);
    int compare(const vxval& other) const;
    int compare_nocase(const vxval& other) const;

    void add(const vxval& other);
    void replace(const vxval& what, const vxval& with);

    void format_number(const vxval& value, const number_format& format);
    void format_date(int32_t unix_seconds);
    void format_time(int32_t unix_seconds, unsigned flags);
    void format_duration(int seconds);
    void format_octal_mode(unsigned mode, bool with_special_bits, bool leading_zero);
    void current_directory();
    void program_path();

    // Equality of the text forms, byte-wise.
    bool equals(std::string_view s) const;

private:
    void make_string();
    // Text of a non-string value into out, without touching this value.
    void text_of(vxchar& out) const;

    uint16_t type_ = VX_INT;
    union {
        uint8_t b;
        int32_t i;
        double d;
        void* p;
        uint64_t raw;
    } slot_;
    vxchar text_;
};

// Flags of format_time.
constexpr unsigned VX_TIME_NO_SECONDS = 0x2;

// Current system time in Unix seconds (UTC).
int32_t unix_now();
int32_t utc_to_local_seconds(int32_t utc_seconds);
int32_t local_to_utc_seconds(int32_t local_seconds);

// Reads one token (quoted or up to white space) at cursor and advances it.
bool read_token(const char*& cursor, vxval& out);

// The process-wide C run-time random generator, seeded once at start-up. Values 0..32767.
int vx_rand();
void vx_srand(unsigned seed);
