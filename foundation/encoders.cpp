/*
 * Converts byte strings to and from hexadecimal and Base64, pads blocks in place and computes MD5
 * digests. The converters and the digest come in pairs: the vxval overload gets a view of the
 * input's bytes and passes it to the pointer overload, which does the work. Results are built in a
 * local buffer and handed to the output as the last step, which is why the output may be the input
 * itself. The only shared data are constant tables, so calls need no particular order.
 */
#include "foundation/encoders.h"

#include <climits>
#include <cstdint>
#include <string_view>

#include "foundation/vxmd5.h"

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";
constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The bytes of a value: a string's own bytes, or the text form of another kind (in scratch).
std::string_view bytes_of(const vxval& value, vxval& scratch) {
    // The view points into value or scratch, so both must outlive it and stay unchanged while it
    // is read.
    if (value.is_string()) return value.text().view();
    scratch = value;
    return scratch.view();
}

int hex_value(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverse lookup from character to sextet, with -1 for characters outside the alphabet. The index
// is an unsigned char, so bytes above 127 stay inside the 256 entries.
struct base64_table {
    signed char value[256];
    constexpr base64_table() : value() {
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(base64_alphabet[i])] = static_cast<signed char>(i);
    }
};
constexpr base64_table base64_values;

}  // namespace

void hex_encode(const void* bytes, int length, vxval& out) {
    vxchar text;
    // The bound on length keeps 2 * length within int. When a condition fails, text stays empty
    // and out receives an empty string.
    if (bytes && length > 0 && length <= INT_MAX / 2 && text.resize(2 * length)) {
        const auto* in = static_cast<const unsigned char*>(bytes);
        char* o = text.data();
        for (int i = 0; i < length; ++i) {
            o[2 * i] = hex_digits[in[i] >> 4];
            o[2 * i + 1] = hex_digits[in[i] & 15];
        }
    }
    out.take_text(text);
}

void hex_encode(const vxval& value, vxval& out) {
    vxval scratch;
    const std::string_view in = bytes_of(value, scratch);
    hex_encode(in.data(), static_cast<int>(in.size()), out);
}

bool hex_decode(const char* text, int length, vxval& out) {
    vxchar bytes;
    bool last_valid = true;
    const int n = text && length > 0 ? length / 2 : 0;
    if (n > 0 && bytes.resize(n)) {
        const auto* in = reinterpret_cast<const unsigned char*>(text);
        for (int i = 0; i < n; ++i) {
            const int high = hex_value(in[2 * i]);
            // A bad first digit makes the second one irrelevant, so it isn't looked up. For
            // example, "4G" gives the byte 4 and "G4" gives 0.
            const int low = high < 0 ? -1 : hex_value(in[2 * i + 1]);
            if (high < 0) bytes.data()[i] = 0;
            else if (low < 0) bytes.data()[i] = static_cast<char>(high);
            else bytes.data()[i] = static_cast<char>(high << 4 | low);
            // Overwritten for each pair, so an earlier bad pair is forgotten once a later one is
            // valid.
            last_valid = high >= 0 && low >= 0;
        }
    }
    out.take_text(bytes);
    return last_valid;
}

bool hex_decode(const vxval& text, vxval& out) {
    vxval scratch;
    const std::string_view in = bytes_of(text, scratch);
    return hex_decode(in.data(), static_cast<int>(in.size()), out);
}

void base64_encode(const void* bytes, int length, vxval& out, bool line_breaks) {
    vxchar text;
    if (!bytes || length <= 0) {
        out.take_text(text);
        return;
    }
    const int64_t groups = (static_cast<int64_t>(length) + 2) / 3;
    // Upper bound computed in 64 bits, so a large length can't overflow before the INT_MAX test.
    // One CR LF pair is allowed per 19 groups plus one spare; set_length later trims to what was
    // written.
    const int64_t size = groups * 4 + (line_breaks ? (groups / 19 + 1) * 2 : 0) + 1;
    if (size > INT_MAX || !text.reserve(static_cast<int>(size))) {
        out.take_text(text);
        return;
    }
    const auto* in = static_cast<const unsigned char*>(bytes);
    char* o = text.data();
    int n = 0;
    int on_line = 0;
    int i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = static_cast<uint32_t>(in[i]) << 16 | static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
        o[n++] = base64_alphabet[v >> 18];
        o[n++] = base64_alphabet[(v >> 12) & 63];
        o[n++] = base64_alphabet[(v >> 6) & 63];
        o[n++] = base64_alphabet[v & 63];
        if (line_breaks) {
            // on_line counts the characters before the current group, so 72 means this group
            // completes 76. With 57 input bytes, the 19th group triggers the break.
            if (on_line == 72) {
                o[n++] = '\r';
                o[n++] = '\n';
                on_line = 0;
            } else {
                on_line += 4;
            }
        }
    }
    if (i < length) {
        // The final padded group never ends its line.
        const bool two = i + 1 < length;
        // Missing bytes count as zero bits. The single byte 0x4D becomes 0x4D0000, giving "TQ==".
        const uint32_t v = static_cast<uint32_t>(in[i]) << 16 | (two ? static_cast<uint32_t>(in[i + 1]) << 8 : 0);
        o[n++] = base64_alphabet[v >> 18];
        o[n++] = base64_alphabet[(v >> 12) & 63];
        o[n++] = two ? base64_alphabet[(v >> 6) & 63] : '=';
        o[n++] = '=';
    }
    text.set_length(n);
    out.take_text(text);
}

void base64_encode(const vxval& value, vxval& out, bool line_breaks) {
    vxval scratch;
    const std::string_view in = bytes_of(value, scratch);
    base64_encode(in.data(), static_cast<int>(in.size()), out, line_breaks);
}

void base64_decode(const char* text, int length, vxval& out) {
    vxchar bytes;
    // Rounding length down to whole groups and adding 3 leaves room for a partial group: 7
    // characters reserve 6 bytes and yield at most 5.
    if (!text || length <= 0 || !bytes.reserve(length / 4 * 3 + 3)) {
        out.take_text(bytes);
        return;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    char* o = bytes.data();
    int n = 0;
    uint32_t acc = 0;
    int have = 0;  // sextets in acc
    for (int i = 0; i < length; ++i) {
        const unsigned char c = in[i];
        if (c == '=') break;
        const int v = base64_values.value[c];
        // Skipped characters don't count towards a group, so line breaks may fall even in the
        // middle of one.
        if (v < 0) continue;
        acc = acc << 6 | static_cast<uint32_t>(v);
        if (++have == 4) {
            o[n++] = static_cast<char>(acc >> 16);
            o[n++] = static_cast<char>(acc >> 8);
            o[n++] = static_cast<char>(acc);
            acc = 0;
            have = 0;
        }
    }
    // A partial group: two sextets carry one byte, three carry two; a lone sextet carries none.
    if (have == 2) {
        // Two sextets hold 12 bits, of which the low 4 are filler. "TQ" gives 19 << 6 | 16 = 1232,
        // and 1232 >> 4 is 77, the letter M.
        o[n++] = static_cast<char>(acc >> 4);
    } else if (have == 3) {
        // Three sextets hold 18 bits: two bytes followed by 2 filler bits.
        o[n++] = static_cast<char>(acc >> 10);
        o[n++] = static_cast<char>(acc >> 2);
    }
    bytes.set_length(n);
    out.take_text(bytes);
}

void base64_decode(const vxval& text, vxval& out) {
    vxval scratch;
    const std::string_view in = bytes_of(text, scratch);
    base64_decode(in.data(), static_cast<int>(in.size()), out);
}

bool pad_block(vxval& value, int block_size, bool add) {
    if (block_size < 1 || block_size > 255) return false;
    value.convert(VX_STRING);
    const int length = value.text().length();
    if (add) {
        // Never zero: with block size 8, length 13 gets 3 bytes and length 16 gets a full 8.
        // Removal can therefore rely on a count byte being present.
        const int n = block_size - length % block_size;
        if (length > INT_MAX - n) return false;
        vxchar& text = value.text();
        // Reserving before the length changes means a failed allocation leaves the text at its old
        // length.
        if (!text.reserve(length + n)) return false;
        text.set_length(length + n);
        for (int i = length; i < length + n; ++i) text.data()[i] = static_cast<char>(n);
        return true;
    }
    if (length == 0) return true;
    const int b = value.text().at(length - 1);
    // A last byte of 0 cuts nothing, and one above the length leaves the value whole; the result
    // is true in both cases.
    if (b <= length) value.text().set_length(length - b);
    return true;
}

void md5_of(const void* bytes, int length, vxval& out) {
    md5_context ctx;
    md5_init(ctx);
    // Null or empty input skips the update, which yields the digest of the empty message.
    if (bytes && length > 0) md5_update(ctx, bytes, static_cast<size_t>(length));
    unsigned char digest[MD5_DIGEST_BYTES];
    md5_final(ctx, digest);
    out.assign_bytes(digest, MD5_DIGEST_BYTES);
}

void md5_of(const vxval& value, vxval& out) {
    vxval scratch;
    const std::string_view in = bytes_of(value, scratch);
    md5_of(in.data(), static_cast<int>(in.size()), out);
}
