/*
 * Implements a byte string with an explicit length in a malloc buffer, so zero bytes are ordinary
 * content and a terminator is added only when c_str asks for one. Most growth goes through
 * grow_for, which takes its slack from capacity_for. Allocation failures do not throw: they leave
 * the string empty, so callers that care must check the result or the length. Replacing and XML
 * escaping first measure the result, build it in a second string and then take that over with
 * move_from. The free functions at the end parse hex digits and month names.
 */
#include "foundation/vxchar.h"

#include <climits>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Capacity for n bytes, or -1 when it would not fit the 32-bit length fields.
int capacity_for(int n) noexcept {
    // Computed in 64 bits because the slack can pass INT_MAX. For n = 100 this gives 100 + 6 + 4 =
    // 110, so a run of small appends does not reallocate each time.
    const int64_t want = static_cast<int64_t>(n) + n / 16 + 4;
    return want > INT_MAX ? -1 : static_cast<int>(want);
}

}  // namespace

void vxchar::release() noexcept {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    length_ = 0;
}

bool vxchar::resize(int n) {
    // The old content is dropped, unlike in set_length, and the n new bytes are uninitialised: the
    // caller has to fill all of them.
    release();
    if (n <= 0) return true;
    const int cap = capacity_for(n);
    if (cap < 0) return false;
    data_ = static_cast<char*>(std::malloc(static_cast<size_t>(cap)));
    if (!data_) return false;
    capacity_ = cap;
    length_ = n;
    return true;
}

bool vxchar::grow_for(int n) {
    if (n <= capacity_) return true;
    const int cap = capacity_for(n);
    char* p = cap < 0 ? nullptr : static_cast<char*>(std::realloc(data_, static_cast<size_t>(cap)));
    // When realloc fails the old block is still allocated, so release has to free it. It also sets
    // the length to 0, which is why callers just return.
    if (!p) {
        release();  // a failed allocation leaves the string empty
        return false;
    }
    data_ = p;
    capacity_ = cap;
    return true;
}

bool vxchar::reserve(int n) { return grow_for(n); }

void vxchar::set_length(int n) {
    if (n < 0 || n == length_) return;
    // Shrinking only moves the length and keeps the buffer; growing exposes uninitialised bytes
    // for the caller to write.
    if (!grow_for(n)) return;
    length_ = n;
}

void vxchar::append_byte(unsigned char b) {
    if (length_ == INT_MAX) return;
    // A single byte grows the buffer from the current length, so the first byte allocates 4.
    if (length_ >= capacity_) {
        // The result exceeds length_ by at least 4, so the new byte fits: capacity goes from 0 to
        // 4, then 8, and at length 16 to 21.
        const int cap = capacity_for(length_);
        char* p = cap < 0 ? nullptr : static_cast<char*>(std::realloc(data_, static_cast<size_t>(cap)));
        if (!p) {
            release();
            return;
        }
        data_ = p;
        capacity_ = cap;
    }
    data_[length_++] = static_cast<char>(b);
}

void vxchar::append(const char* s) {
    if (!s || !*s) return;
    append_bytes(s, static_cast<int>(std::strlen(s)));
}

void vxchar::append_bytes(const void* p, int count) {
    if (!p || count <= 0) return;
    // Written as a subtraction because length_ + count could overflow. A string that would become
    // too long is emptied, not cut.
    if (count > INT_MAX - length_) {
        release();
        return;
    }
    // The source may lie inside our own buffer; keep it valid across a reallocation.
    const char* src = static_cast<const char*>(p);
    // Compared as integers because ordering pointers into unrelated blocks is not defined.
    // Appending 3 bytes from offset 2 of "abcdef" remembers the 2, lets the buffer move, and reads
    // from the new data_ + 2, giving "abcdefcde".
    const uintptr_t source = reinterpret_cast<uintptr_t>(p);
    const uintptr_t base = reinterpret_cast<uintptr_t>(data_);
    if (data_ && source >= base && source < base + static_cast<uintptr_t>(capacity_)) {
        const size_t offset = static_cast<size_t>(source - base);
        if (!grow_for(length_ + count)) return;
        src = data_ + offset;
    } else if (!grow_for(length_ + count)) {
        return;
    }
    std::memmove(data_ + length_, src, static_cast<size_t>(count));
    length_ += count;
}

void vxchar::assign(const char* s) {
    // Null frees the buffer, while an empty text only sets the length to 0 and keeps the buffer
    // for reuse.
    if (!s) {
        release();
        return;
    }
    assign_bytes(s, *s ? static_cast<int>(std::strlen(s)) : 0);
}

void vxchar::assign(const vxchar& other) {
    if (this == &other) return;
    assign_bytes(other.data_, other.length_);
}

void vxchar::assign_bytes(const void* p, int count) {
    if (!p || count <= 0) {
        length_ = 0;
        return;
    }
    if (data_ && static_cast<const char*>(p) >= data_ && static_cast<const char*>(p) < data_ + capacity_) {
        // Growing could move the source away, and memcpy must not overlap, so the part is copied
        // out first. The inner call cannot come back here because copy has no buffer yet.
        vxchar copy;
        copy.assign_bytes(p, count);
        move_from(copy);
        return;
    }
    length_ = 0;
    if (!grow_for(count)) return;
    std::memcpy(data_, p, static_cast<size_t>(count));
    length_ = count;
}

void vxchar::move_from(vxchar& other) noexcept {
    if (this == &other) return;
    release();
    data_ = other.data_;
    capacity_ = other.capacity_;
    length_ = other.length_;
    other.data_ = nullptr;
    other.capacity_ = 0;
    other.length_ = 0;
}

void vxchar::swap(vxchar& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(length_, other.length_);
}

const char* vxchar::c_str() {
    if (length_ == INT_MAX) return data_;
    // The terminator lies behind the content and is not counted in length_, so the next append
    // overwrites it. The call may reallocate, which invalidates pointers taken from the buffer
    // earlier.
    if (!grow_for(length_ + 1)) {
        static const char empty[1] = {0};
        return empty;
    }
    data_[length_] = '\0';
    return data_;
}

int vxchar::find(const char* needle, int needle_length, int from) const noexcept {
    if (from < 0 || from >= length_ || needle_length <= 0 || !needle) return -1;
    // Subtracting keeps the test free of overflow. Results count from the start of the string, not
    // from from: "c" in "abcabc" from 3 is found at 5.
    if (needle_length > length_ - from) return -1;
    if (needle_length == 1) return find_byte(static_cast<unsigned char>(needle[0]), from);
    const char* hit = static_cast<const char*>(
        memmem(data_ + from, static_cast<size_t>(length_ - from), needle, static_cast<size_t>(needle_length)));
    return hit ? static_cast<int>(hit - data_) : -1;
}

int vxchar::find(const char* needle, int from) const noexcept {
    return needle ? find(needle, static_cast<int>(std::strlen(needle)), from) : -1;
}

int vxchar::find_byte(unsigned char b, int from) const noexcept {
    if (from < 0 || from >= length_) return -1;
    const void* hit = std::memchr(data_ + from, b, static_cast<size_t>(length_ - from));
    return hit ? static_cast<int>(static_cast<const char*>(hit) - data_) : -1;
}

int vxchar::find_last(const char* needle, int needle_length) const noexcept {
    if (!needle || needle_length <= 0 || needle_length > length_) return -1;
    for (int i = length_ - needle_length; i >= 0; --i) {
        if (std::memcmp(data_ + i, needle, static_cast<size_t>(needle_length)) == 0) return i;
    }
    return -1;
}

int vxchar::compare(const vxchar& other) const noexcept { return compare(other.view()); }

int vxchar::compare(std::string_view other) const noexcept {
    const int other_length = static_cast<int>(other.size());
    if (length_ == 0 || other_length == 0) return length_ - other_length;
    const int n = length_ < other_length ? length_ : other_length;
    for (int i = 0; i < n; ++i) {
        // Bytes are compared unsigned; with a signed char, 0xE9 would sort before 'a' instead of
        // after 'z'.
        const int a = static_cast<unsigned char>(data_[i]);
        const int b = static_cast<unsigned char>(other[static_cast<size_t>(i)]);
        if (a != b) return a - b;
    }
    // With equal beginnings the shorter string sorts first: "ab" against "abc" gives -1.
    return length_ - other_length;
}

void vxchar::replace(char what, char with) {
    for (int i = 0; i < length_; ++i) {
        if (data_[i] == what) data_[i] = with;
    }
}

void vxchar::replace(char what, const char* with, int with_length) {
    replace_general(&what, 1, with, with_length);
}

void vxchar::replace(const char* what, int what_length, char with) {
    replace_general(what, what_length, &with, 1);
}

void vxchar::replace(const char* what, int what_length, const char* with, int with_length) {
    if (what_length == 1 && with_length == 1) {
        replace(what[0], with[0]);
        return;
    }
    replace_general(what, what_length, with, with_length);
}

void vxchar::replace_general(const char* what, int what_length, const char* with, int with_length) {
    if (!what || what_length <= 0 || length_ == 0) return;
    if (with_length < 0 || (!with && with_length > 0)) return;
    // First pass: count, so the result is built in a buffer of the exact final length.
    int64_t hits = 0;
    // The search resumes behind each whole match, so matches do not overlap: "aa" occurs once in
    // "aaa".
    for (int at = find(what, what_length, 0); at >= 0; at = find(what, what_length, at + what_length)) ++hits;
    if (hits == 0) return;
    // Replacing "," by ", " in "a,b,c" gives 5 + 2 * (2 - 1) = 7. The sum is 64-bit because many
    // hits with a long replacement can pass INT_MAX.
    const int64_t final_length = length_ + hits * (with_length - what_length);
    if (final_length > INT_MAX - 32) {
        release();
        return;
    }
    vxchar result;
    if (!result.resize(static_cast<int>(final_length))) {
        release();
        return;
    }
    int out = 0;
    int from = 0;
    // This pass must find the same matches as the counting one, since result has no room for more.
    // data_ stays unchanged until move_from, so with may point into this string.
    for (int at = find(what, what_length, 0); at >= 0; at = find(what, what_length, from)) {
        std::memcpy(result.data_ + out, data_ + from, static_cast<size_t>(at - from));
        out += at - from;
        if (with_length > 0) std::memcpy(result.data_ + out, with, static_cast<size_t>(with_length));
        out += with_length;
        from = at + what_length;
    }
    std::memcpy(result.data_ + out, data_ + from, static_cast<size_t>(length_ - from));
    move_from(result);
}

bool vxchar::xml_escape() {
    // Counts what each entity adds beyond the byte it replaces: "a<b" needs 3 + 3 = 6 bytes for
    // "a&lt;b". An existing "&amp;" is escaped again, so call this once per text.
    int64_t extra = 0;
    for (int i = 0; i < length_; ++i) {
        const unsigned char c = static_cast<unsigned char>(data_[i]);
        switch (c) {
            case '"': extra += 5; break;   // &quot;
            case '&': extra += 4; break;   // &amp;
            case '<': case '>': extra += 3; break;
            default: if (c >= 128) extra += 5;  // &#233;
        }
    }
    // False means the string was left as it was; true means it changed, which includes being
    // emptied on failure.
    if (extra == 0) return false;
    if (length_ + extra > INT_MAX - 32) {
        release();
        return true;
    }
    vxchar result;
    if (!result.reserve(static_cast<int>(length_ + extra))) {
        release();
        return true;
    }
    for (int i = 0; i < length_; ++i) {
        const unsigned char c = static_cast<unsigned char>(data_[i]);
        switch (c) {
            case '"': result.append_bytes("&quot;", 6); break;
            case '&': result.append_bytes("&amp;", 5); break;
            case '<': result.append_bytes("&lt;", 4); break;
            case '>': result.append_bytes("&gt;", 4); break;
            default:
                if (c >= 128) {
                    char entity[8];
                    // Bytes 128 to 255 have three digits, so the entity is 6 characters long,
                    // matching the 5 extra counted above.
                    std::snprintf(entity, sizeof entity, "&#%03u;", c);
                    result.append_bytes(entity, 6);
                } else {
                    result.append_byte(c);
                }
        }
    }
    move_from(result);
    return true;
}

void vxchar::unescape_backslashes() {
    int out = 0;
    for (int i = 0; i < length_; ++i) {
        if (data_[i] == '\\') {
            // Stepping over the backslash copies the next byte literally: an escaped n becomes the
            // letter n, and two backslashes become one. out never passes i, so this works in
            // place.
            if (++i >= length_) break;  // a backslash at the very end is dropped
        }
        data_[out++] = data_[i];
    }
    length_ = out;
}

void vxchar::format_int(int value) {
    // The longest int, -2147483648, takes 11 characters and a terminator.
    if (!grow_for(13)) return;
    length_ = std::snprintf(data_, static_cast<size_t>(capacity_), "%d", value);
}

void vxchar::format_int64(int64_t value) {
    char buffer[24];
    const int n = std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    assign_bytes(buffer, n);
}

void vxchar::format_pointer(const void* p) {
    char buffer[24];
    const int n = std::snprintf(buffer, sizeof buffer, "0x%llx",
                                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    assign_bytes(buffer, n);
}

void vxchar::format_real(double value) {
    const double magnitude = std::fabs(value);
    // The negated form also catches NaN, for which both comparisons are false. Zero, infinities
    // and magnitudes outside the range become "0".
    if (!(magnitude >= 1e-10 && magnitude <= 1e18)) {
        assign_bytes("0", 1);
        return;
    }
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, magnitude > 100000 ? "%.3f" : "%.8f", value);
    // Zeros are trimmed only behind a point; without one they could belong to the whole number.
    // 2.5 prints as 2.50000000 and ends as 2.5, and 3.00000000 loses its point too.
    if (std::memchr(buffer, '.', static_cast<size_t>(n))) {
        while (n > 0 && buffer[n - 1] == '0') --n;
        if (n > 0 && buffer[n - 1] == '.') --n;
    }
    assign_bytes(buffer, n);
}

bool hex_pair_to_byte(const char* two, unsigned char& out) noexcept {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int high = digit(two[0]);
    if (high < 0) return false;
    // Read only after the first digit proved valid, so a terminated empty text is not read past
    // its end.
    const int low = digit(two[1]);
    if (low < 0) return false;
    out = static_cast<unsigned char>(high * 16 + low);
    return true;
}

int hex_to_int(const vxchar& text) noexcept {
    // Unsigned, so more than 8 digits wrap and keep the low 32 bits; "FFFFFFFF" comes back as -1.
    // A bad character gives 0, which callers cannot tell from a real zero.
    unsigned value = 0;
    for (int i = 0; i < text.length(); ++i) {
        const char c = static_cast<char>(text.at(i));
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return 0;
        value = value * 16 + d;
    }
    return static_cast<int>(value);
}

int month_index(const char* text) noexcept {
    // The tests run left to right and stop at a terminator, so short texts are not overrun.
    // Matching is case-sensitive and ignores what follows the third letter: "June" gives 5, "jun"
    // gives -1.
    if (!text || !text[0] || !text[1] || !text[2]) return -1;
    const char a = text[0], b = text[1], c = text[2];
    switch (a) {
        case 'J':
            if (b == 'a' && c == 'n') return 0;
            if (b == 'u' && c == 'n') return 5;
            if (b == 'u' && c == 'l') return 6;
            return -1;
        case 'F': return (b == 'e' && c == 'b') ? 1 : -1;
        case 'M':
            if (b == 'a' && c == 'r') return 2;
            if (b == 'a' && c == 'y') return 4;
            return -1;
        case 'A':
            if (b == 'p' && c == 'r') return 3;
            if (b == 'u' && c == 'g') return 7;
            return -1;
        case 'S': return (b == 'e' && c == 'p') ? 8 : -1;
        case 'O': return (b == 'c' && c == 't') ? 9 : -1;
        case 'N': return (b == 'o' && c == 'v') ? 10 : -1;
        case 'D': return (b == 'e' && c == 'c') ? 11 : -1;
        default: return -1;
    }
}
