/*
 * Keeps a tagged value in two places: numbers and pointers live in the slot, strings live in the
 * text, and for the other kinds the text is a cache. Non-const readers bring that cache up to date
 * before handing it out, while const readers format into a temporary. Editing operations first
 * turn the value into a string, then work on the text in place. Arithmetic goes the other way,
 * reading both operands as numbers and storing a numeric result. The free functions handle clock
 * shifts between UTC and local time, splitting a line into tokens, and random numbers.
 */
#include "foundation/vxval.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// The integer slot is 32 bits wide, so a 64-bit number is kept as its digits. 5000000000 still
// reads back through as_real as 5e9.
vxval::vxval(int64_t i) {
    slot_.raw = 0;
    type_ = VX_STRING;
    text_.format_int64(i);
}

// The text has to be formatted before the tag changes: once tagged as a string, refresh_text
// returns at once and the number in the slot would be lost.
void vxval::make_string() {
    if (type_ == VX_STRING) return;
    refresh_text();
    type_ = VX_STRING;
    slot_.raw = 0;
}

void vxval::assign(const char* s) {
    type_ = VX_STRING;
    slot_.raw = 0;
    text_.assign(s);
}

void vxval::assign_char(char c) {
    type_ = VX_STRING;
    slot_.raw = 0;
    text_.assign_bytes(&c, 1);
}

void vxval::assign_bytes(const void* p, int count) {
    type_ = VX_STRING;
    slot_.raw = 0;
    text_.assign_bytes(p, count);
}

// Unlike copy_from, the result is a string whatever the source was. A non-string source is
// formatted straight into this text, so its own cache stays as it was.
void vxval::assign_text_of(const vxval& other) {
    if (this == &other) {
        make_string();
        return;
    }
    if (other.type_ == VX_STRING) text_.assign(other.text_);
    else other.text_of(text_);
    type_ = VX_STRING;
    slot_.raw = 0;
}

// Works on a separate copy, so other may be this same value. A negative n gives an empty string
// and an n beyond the length keeps the whole text; the integer 12345 with n = 2 gives "12".
void vxval::assign_prefix(const vxval& other, int n) {
    vxval copy;
    copy.assign_text_of(other);
    if (n < 0) n = 0;
    if (n < copy.text_.length()) copy.text_.set_length(n);
    move_from(copy);
}

// Copies tag, slot and text as they stand, so a number's outdated text cache is copied along with
// it.
void vxval::copy_from(const vxval& other) {
    if (this == &other) return;
    type_ = other.type_;
    slot_ = other.slot_;
    text_.assign(other.text_);
}

void vxval::move_from(vxval& other) noexcept {
    if (this == &other) return;
    type_ = other.type_;
    slot_ = other.slot_;
    text_.move_from(other.text_);
    other.type_ = VX_STRING;  // the other is left an empty string
    other.slot_.raw = 0;
}

void vxval::take_text(vxchar& bytes) noexcept {
    type_ = VX_STRING;
    slot_.raw = 0;
    text_.move_from(bytes);
}

void vxval::text_of(vxchar& out) const {
    switch (type_) {
        case VX_STRING: out.assign(text_); break;
        case VX_BOOL: out.format_int(slot_.b); break;
        case VX_INT: out.format_int(slot_.i); break;
        case VX_REAL: out.format_real(slot_.d); break;
        default: out.format_pointer(slot_.p); break;
    }
}

// The early return also keeps text_of from assigning text_ to itself; for the remaining kinds it
// reads the slot alone.
void vxval::refresh_text() {
    if (type_ == VX_STRING) return;
    text_of(text_);
}

// Changes the kind in place. Going to a boolean, integer or real leaves the old text behind:
// "12abc" becomes the integer 12, and its text stays "12abc" until the next refresh.
void vxval::convert(uint16_t t) {
    // Tags outside 2 to 46 are ignored, so a request for VX_POINTER leaves the value as it is.
    if (t == type_ || t <= 1 || t >= 47) return;
    switch (t) {
        case VX_STRING:
            refresh_text();
            type_ = VX_STRING;
            slot_.raw = 0;
            return;
        case VX_BOOL: {
            const bool b = as_bool();
            set_bool(b);
            return;
        }
        case VX_INT: {
            const int i = as_int();
            set_int(i);
            return;
        }
        case VX_REAL: {
            const double d = as_real();
            set_real(d);
            return;
        }
        default:
            return;  // other tags are never requested
    }
}

namespace {

// Parses leading digits and stops at the first other character; text without a number gives 0.
// c_str is called on a copy because the argument is const.
long text_to_long(const vxchar& text) {
    vxchar copy(text);
    return std::atol(copy.c_str());
}

double text_to_double(const vxchar& text) {
    vxchar copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

}  // namespace

// Strings are judged by their integer part: "0.5" and "yes" are false, although the real 0.5 is
// true.
bool vxval::as_bool() const {
    switch (type_) {
        case VX_STRING: return text_to_long(text_) != 0;
        case VX_BOOL: return slot_.b != 0;
        case VX_INT: return slot_.i != 0;
        case VX_REAL: return slot_.d != 0.0;
        case VX_POINTER: return slot_.p != nullptr;
        default: return false;
    }
}

int vxval::as_int() const {
    switch (type_) {
        case VX_STRING: return static_cast<int>(text_to_long(text_));
        case VX_BOOL: return slot_.b;
        case VX_INT: return slot_.i;
        case VX_REAL: {
            const double d = slot_.d;
            // Converting an out-of-range double to int is undefined in C++, so such values give 0.
            // The bounds are one wider than int because the fraction is cut off: 2147483647.9
            // gives 2147483647, but 2147483648.0 gives 0. NaN fails both comparisons and gives 0
            // too.
            if (!(d > static_cast<double>(INT_MIN) - 1.0 && d < static_cast<double>(INT_MAX) + 1.0)) return 0;
            return static_cast<int>(d);
        }
        case VX_POINTER: return static_cast<int>(reinterpret_cast<intptr_t>(slot_.p));
        default: return 0;
    }
}

double vxval::as_real() const {
    switch (type_) {
        case VX_STRING: return text_to_double(text_);
        case VX_BOOL: return slot_.b ? 1.0 : 0.0;
        case VX_INT: return slot_.i;
        case VX_REAL: return slot_.d;
        case VX_POINTER: return static_cast<double>(reinterpret_cast<uintptr_t>(slot_.p));
        default: return 0.0;
    }
}

// No conversion takes place: a number or a string gives null, even if its text looks like an
// address.
void* vxval::as_pointer() const noexcept { return type_ == VX_POINTER ? slot_.p : nullptr; }

// Other kinds are formatted first, so the integer -5 gives '-'. An empty text gives a NUL, the
// same as a text that starts with one.
char vxval::first_char() const {
    if (type_ == VX_BOOL) return slot_.b ? '1' : '0';
    if (type_ == VX_STRING) return text_.length() ? static_cast<char>(text_.at(0)) : '\0';
    vxchar t;
    text_of(t);
    return t.length() ? static_cast<char>(t.at(0)) : '\0';
}

const char* vxval::c_str() {
    refresh_text();
    return text_.c_str();
}

std::string_view vxval::view() {
    refresh_text();
    return text_.view();
}

int vxval::length() {
    refresh_text();
    return text_.length();
}

// Appending a value to itself goes through a copy, so that the text being read is not the one
// being extended.
void vxval::append(const vxval& other) {
    if (this == &other) {
        vxval copy(other);
        append(copy);
        return;
    }
    make_string();
    if (other.type_ == VX_STRING) {
        text_.append(other.text_);
    } else {
        vxchar t;
        other.text_of(t);
        text_.append(t);
    }
}

void vxval::append(const char* s) {
    make_string();
    text_.append(s);
}

void vxval::append(std::string_view s) {
    make_string();
    text_.append(s);
}

void vxval::append_bytes(const void* p, int count) {
    make_string();
    text_.append_bytes(p, count);
}

void vxval::append_byte(unsigned char b) {
    make_string();
    text_.append_byte(b);
}

// A count equal to the length empties the text; one that is zero, negative or larger than the
// length removes nothing.
void vxval::drop_prefix(int n) {
    make_string();
    const int len = text_.length();
    if (n <= 0 || n > len) return;
    // Source and target overlap, hence memmove. With "abcdef" and n = 2, four bytes move down and
    // the length becomes 4, leaving "cdef".
    std::memmove(text_.data(), text_.data() + n, static_cast<size_t>(len - n));
    text_.set_length(len - n);
}

void vxval::set_length(int n) {
    make_string();
    text_.set_length(n);
}

// Maps ASCII letters alone, independent of the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
void vxval::to_upper() {
    make_string();
    char* p = text_.data();
    for (int i = 0; i < text_.length(); ++i) {
        if (p[i] >= 'a' && p[i] <= 'z') p[i] = static_cast<char>(p[i] - 'a' + 'A');
    }
}

void vxval::to_lower() {
    make_string();
    char* p = text_.data();
    for (int i = 0; i < text_.length(); ++i) {
        if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
    }
}

int vxval::find(const char* needle, int from) {
    refresh_text();
    return text_.find(needle, from);
}

int vxval::find(const vxval& needle, int from) {
    refresh_text();
    if (needle.type_ == VX_STRING) return text_.find(needle.text_, from);
    vxchar t;
    needle.text_of(t);
    return text_.find(t, from);
}

int vxval::find_last(const char* needle) {
    refresh_text();
    return needle ? text_.find_last(needle, static_cast<int>(std::strlen(needle))) : -1;
}

// Numbers are compared by their text, not by size: the integers 10 and 9 are compared as "10" and
// "9".
int vxval::compare(const vxval& other) const {
    if (type_ == VX_STRING && other.type_ == VX_STRING) return text_.compare(other.text_);
    vxchar a, b;
    text_of(a);
    other.text_of(b);
    return a.compare(b);
}

// strcasecmp stops at the first NUL, so bytes after an embedded one do not count here, whereas
// equals compares the full length.
int vxval::compare_nocase(const vxval& other) const {
    vxchar a, b;
    text_of(a);
    other.text_of(b);
    return strcasecmp(a.c_str(), b.c_str());
}

bool vxval::equals(std::string_view s) const {
    if (type_ == VX_STRING) return text_.view() == s;
    vxchar t;
    text_of(t);
    return t.view() == s;
}

// The sum of the two tags picks the arithmetic. Strings, booleans and integers add up to at most
// 22 and use integers; a real with any of these or another real gives 25 to 46 and uses doubles. A
// pointer pushes the sum past 46 and leaves this value unchanged. Thus "12" plus "3" becomes the
// integer 15.
void vxval::add(const vxval& other) {
    const int sum = type_ + other.type_;
    if (sum < VX_REAL) {
        const int a = as_int();
        const int b = other.as_int();
        // Adding as unsigned makes overflow wrap around instead of being undefined, as signed
        // overflow is.
        set_int(static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)));
    } else if (sum < 47) {
        const double a = as_real();
        const double b = other.as_real();
        set_real(a + b);
    }
}

// Both arguments are copied to local texts before the edit, so either may be this value. Their
// lengths then choose between the single-byte and byte-string forms of the replacement.
void vxval::replace(const vxval& what, const vxval& with) {
    make_string();
    vxchar w, r;
    what.text_of(w);
    with.text_of(r);
    if (w.length() == 1 && r.length() == 1) text_.replace(w.data()[0], r.data()[0]);
    else if (w.length() == 1) text_.replace(w.data()[0], r.data(), r.length());
    else if (r.length() == 1) text_.replace(w.data(), w.length(), r.data()[0]);
    else text_.replace(w.data(), w.length(), r.data(), r.length());
}

// Works on decimal digits as text, so no binary rounding creeps in and long numbers keep their
// digits. Leading blanks and a sign are accepted, and reading stops at the first character that
// does not fit. Text without digits is printed as zero.
void vxval::format_number(const vxval& value, const number_format& format) {
    vxchar source;
    value.text_of(source);
    std::string_view s = source.view();
    std::string out;
    size_t i = 0;
    bool negative = false;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    std::string whole, fraction;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') whole += s[i++];
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') fraction += s[i++];
    }
    // Round half away from zero at the wanted number of decimals, as the system formatter does.
    const size_t decimals = static_cast<size_t>(format.decimals > 0 ? format.decimals : 0);
    if (fraction.size() > decimals) {
        const bool round_up = fraction[decimals] >= '5';
        fraction.resize(decimals);
        if (round_up) {
            // Whole and fraction are joined so that a carry can cross the decimal point. 9.99 at
            // one decimal gives "99", which rolls over to "00" and gains a leading 1; "100" is
            // then split into 10 and 0.
            std::string digits = whole + fraction;
            int k = static_cast<int>(digits.size()) - 1;
            while (k >= 0 && digits[static_cast<size_t>(k)] == '9') digits[static_cast<size_t>(k--)] = '0';
            if (k >= 0) ++digits[static_cast<size_t>(k)];
            else digits.insert(digits.begin(), '1');
            whole = digits.substr(0, digits.size() - decimals);
            fraction = digits.substr(digits.size() - decimals);
        }
    }
    size_t first = whole.find_first_not_of('0');
    whole = first == std::string::npos ? "0" : whole.substr(first);
    if (format.grouping > 0) {
        std::string grouped;
        const size_t g = static_cast<size_t>(format.grouping);
        for (size_t k = 0; k < whole.size(); ++k) {
            // Counts the digits still to come, so groups line up from the right: 1234567 in threes
            // gets separators before the 2 and the 5.
            if (k > 0 && (whole.size() - k) % g == 0) grouped += format.thousand_sep;
            grouped += whole[k];
        }
        whole = grouped;
    }
    // Tested after rounding, so -0.004 at two decimals prints as 0.00 without a sign.
    if (negative && (whole != "0" || fraction.find_first_not_of('0') != std::string::npos)) out += '-';
    out += whole;
    if (format.decimals > 0) {
        fraction.resize(static_cast<size_t>(format.decimals), '0');
        out += format.decimal_sep;
        out += fraction;
    }
    assign_bytes(out.data(), static_cast<int>(out.size()));
}

namespace {

// Formats the seconds as UTC; for local time the caller shifts them with utc_to_local_seconds
// first. If the result does not fit the buffer, strftime returns 0 and the target becomes empty.
void format_utc(vxval& target, int32_t unix_seconds, const char* pattern) {
    const time_t t = unix_seconds;
    struct tm fields {};
    gmtime_r(&t, &fields);
    char buffer[128];
    const size_t n = std::strftime(buffer, sizeof buffer, pattern, &fields);
    target.assign_bytes(buffer, static_cast<int>(n));
}

}  // namespace

void vxval::format_date(int32_t unix_seconds) { format_utc(*this, unix_seconds, "%x"); }

void vxval::format_time(int32_t unix_seconds, unsigned flags) {
    format_utc(*this, unix_seconds, (flags & VX_TIME_NO_SECONDS) ? "%H:%M" : "%H:%M:%S");
}

// Hours wrap after a day, so 90061 seconds gives 01:01:01. Negative input counts as 0. Each field
// stays at two digits, which makes the fixed length of 8 exact.
void vxval::format_duration(int seconds) {
    const unsigned s = static_cast<unsigned>(seconds < 0 ? 0 : seconds);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", (s / 3600) % 24, (s / 60) % 60, s % 60);
    assign_bytes(buffer, 8);
}

// Mode 04755 gives "755" without the special bits and "4755" with them; leading_zero puts one more
// 0 in front.
void vxval::format_octal_mode(unsigned mode, bool with_special_bits, bool leading_zero) {
    char buffer[16];
    const int n = with_special_bits
                      ? std::snprintf(buffer, sizeof buffer, "%s%04o", leading_zero ? "0" : "", mode & 07777u)
                      : std::snprintf(buffer, sizeof buffer, "%s%03o", leading_zero ? "0" : "", mode & 0777u);
    assign_bytes(buffer, n);
}

// A failure, including a path too long for the buffer, gives an empty string.
void vxval::current_directory() {
    std::string buffer(4096, '\0');
    if (!getcwd(buffer.data(), buffer.size())) {
        assign("");
        return;
    }
    assign(buffer.c_str());
}

void vxval::program_path() {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        assign("");
        return;
    }
    // readlink writes no terminating NUL, so the returned count sets the length. Cutting after the
    // last slash turns /opt/app/tool into /opt/app/.
    buffer.resize(static_cast<size_t>(n));
    const size_t slash = buffer.rfind('/');
    buffer.resize(slash == std::string::npos ? 0 : slash + 1);
    assign_bytes(buffer.data(), static_cast<int>(buffer.size()));
}

int32_t unix_now() { return static_cast<int32_t>(std::time(nullptr)); }

// The offset is the one in force at that moment, daylight saving included: at two hours ahead of
// UTC, 1000 becomes 8200.
int32_t utc_to_local_seconds(int32_t utc_seconds) {
    const time_t t = utc_seconds;
    struct tm local {};
    localtime_r(&t, &local);
    return static_cast<int32_t>(utc_seconds + local.tm_gmtoff);
}

int32_t local_to_utc_seconds(int32_t local_seconds) {
    // Read the local wall-clock fields as if they were UTC, then let mktime apply the zone.
    const time_t t = local_seconds;
    struct tm fields {};
    gmtime_r(&t, &fields);
    // gmtime_r leaves this at 0, which would declare standard time and put summer times off by an
    // hour. A negative value lets mktime work out whether daylight saving applies.
    fields.tm_isdst = -1;
    return static_cast<int32_t>(mktime(&fields));
}

// Repeated calls walk through a line: leading blanks are skipped, and the cursor stops right after
// the token or its closing quote. A null cursor returns false with an empty token.
bool read_token(const char*& cursor, vxval& out) {
    out.assign("");
    if (!cursor) return false;
    const char* p = cursor;
    while (*p == ' ' || *p == '\t') ++p;
    bool quoted = false;
    if (*p == '"' || *p == '\'') {
        quoted = true;
        const char quote = *p++;
        while (*p) {
            if (*p == '\\') {
                if (!p[1]) {  // a backslash at the end stops the token
                    ++p;
                    break;
                }
                // A backslash escapes just the quote that opened the token; before another
                // character both bytes are kept, so Windows-style paths survive. Taking the pair
                // together means that a doubled backslash does not escape a quote after it.
                if (p[1] == quote) {
                    out.append_byte(static_cast<unsigned char>(quote));
                } else {
                    out.append_byte('\\');
                    out.append_byte(static_cast<unsigned char>(p[1]));
                }
                p += 2;
                continue;
            }
            if (*p == quote) {
                ++p;
                break;
            }
            out.append_byte(static_cast<unsigned char>(*p++));
        }
    } else {
        // Without an opening quote, quotes and backslashes are ordinary characters and a blank
        // ends the token.
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
        out.assign_bytes(start, static_cast<int>(p - start));
    }
    cursor = p;
    // An empty pair of quotes counts as a token, which sets it apart from the end of the line.
    return quoted || out.text().length() > 0;
}

// The mask keeps the range the same whatever RAND_MAX the C library has.
int vx_rand() { return std::rand() & 0x7fff; }

void vx_srand(unsigned seed) { std::srand(seed); }
