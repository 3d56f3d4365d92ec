/*
 * Computes MD5 digests incrementally, over raw bytes or over a list of values. A context must pass
 * through md5_init, then any number of md5_update calls, then md5_final, which pads the message
 * and wipes the context. Full 64-byte blocks go through transform, and a shorter tail waits in the
 * context's buffer for the next call. The vxmd5 class drives this sequence from its node list,
 * remembering how many nodes it has hashed so that input can arrive in portions.
 */
#include "foundation/vxmd5.h"

#include <cstring>

#include <openssl/crypto.h>

namespace {

// Builds the word byte by byte, so neither the alignment of p nor the byte order of the machine
// matters: 01 02 03 04 gives 0x04030201. The casts come before the shifts because a promoted int
// could overflow at << 24.
inline uint32_t load_le32(const unsigned char* p) noexcept {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void store_le32(unsigned char* p, uint32_t v) noexcept {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// n must be 1 to 31, since a shift by 32 is undefined. For example, rotl(0x80000001, 4) is 0x10 |
// 0x8 = 0x18.
inline uint32_t rotl(uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }

// The four auxiliary functions; F and G in the forms that need one operation less.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Selects bit by bit: where z is 1 the result is x, where z is 0 it is y, because y ^ (x ^ y) is
// x.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements, so it cannot serve as the body of an if or a loop without braces.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    (a) += f((b), (c), (d)) + (x) + (t); \
    (a) = rotl((a), (s)) + (b)

// Mixes one 64-byte block into the state. The variables swap roles from step to step instead of
// being moved, which brings a, b, c and d back to their own places after every four steps.
void transform(uint32_t state[4], const unsigned char* block) noexcept {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070dbu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62au, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501u, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438eu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821u, 22);

    // Each round reads all 16 words once in its own order. Here the index advances by 5 modulo 16
    // (1, 6, 11, 0), in the third round by 3 from 5, and in the fourth by 7 from 0.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aau, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105du, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8u, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14edu, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8au, 20);

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23);

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47du, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21);

    // Adding to the old state, not replacing it, chains this block to all earlier ones.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

}  // namespace

void md5_init(md5_context& ctx) noexcept {
    ctx.state[0] = 0x67452301u;
    ctx.state[1] = 0xefcdab89u;
    ctx.state[2] = 0x98badcfeu;
    ctx.state[3] = 0x10325476u;
    ctx.bit_count = 0;
    std::memset(ctx.buffer, 0, sizeof ctx.buffer);
}

void md5_update(md5_context& ctx, const void* data, size_t length) noexcept {
    if (!data || length == 0) return;
    const auto* p = static_cast<const unsigned char*>(data);
    // The fill level of the buffer is derived from the bit count and not stored: after 70 bytes
    // the count is 560, and 70 & 63 gives 6. It must be read before the count is advanced.
    size_t used = static_cast<size_t>((ctx.bit_count >> 3) & 63);
    ctx.bit_count += static_cast<uint64_t>(length) << 3;
    if (used) {
        const size_t room = 64 - used;
        if (length < room) {
            std::memcpy(ctx.buffer + used, p, length);
            return;
        }
        // Tops up the waiting block first to keep the bytes in order. With 6 bytes waiting and 100
        // arriving, 58 complete the block and 42 remain for the code below.
        std::memcpy(ctx.buffer + used, p, room);
        transform(ctx.state, ctx.buffer);
        p += room;
        length -= room;
    }
    for (; length >= 64; p += 64, length -= 64) transform(ctx.state, p);
    if (length) std::memcpy(ctx.buffer, p, length);
}

void md5_final(md5_context& ctx, unsigned char digest[MD5_DIGEST_BYTES]) noexcept {
    unsigned char length_bytes[8];
    // The length is saved before padding, because md5_update counts the padding bytes too.
    const uint64_t bits = ctx.bit_count;
    for (int i = 0; i < 8; ++i) length_bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    static const unsigned char padding[64] = {0x80};
    const size_t used = static_cast<size_t>((bits >> 3) & 63);
    // Pads to 56 modulo 64, leaving 8 bytes for the length. At least one byte is always added: 3
    // used bytes need 53, while 56 used bytes need 64 and so spill into another block. The result
    // never exceeds the 64 bytes of padding.
    const size_t pad = used < 56 ? 56 - used : 120 - used;
    md5_update(ctx, padding, pad);
    md5_update(ctx, length_bytes, 8);
    for (int i = 0; i < 4; ++i) store_le32(digest + 4 * i, ctx.state[i]);
    OPENSSL_cleanse(&ctx, sizeof ctx);
}

// Gives digest its full length from the start, before any message has been completed.
vxmd5::vxmd5() {
    unsigned char zeros[MD5_DIGEST_BYTES] = {};
    digest.assign_bytes(zeros, MD5_DIGEST_BYTES);
    md5_init(state_);
}

vxmd5::~vxmd5() { OPENSSL_cleanse(&state_, sizeof state_); }

int vxmd5::update_digest() {
    // Once finished, repeated calls leave the digest alone while at_end stays set. The context was
    // wiped by md5_final, so a new message needs md5_init first.
    if (finished_) {
        if (at_end) return VX_FINISHED;
        finished_ = false;  // reset was called: a new message begins
        md5_init(state_);
    }
    vxarrnode* node = first_node();
    // Hashed nodes may still be in the list, so those already counted are skipped to avoid hashing
    // them twice.
    for (int i = 0; node && i < consumed; ++i) node = node->next;
    for (; node; node = node->next) {
        // Converts the node itself, so a value of another type stays a string in the list
        // afterwards. The texts are hashed back to back, and where one node ends has no effect on
        // the digest.
        node->value.convert(VX_STRING);
        const vxchar& bytes = node->value.text();
        md5_update(state_, bytes.data(), static_cast<size_t>(bytes.length()));
        ++consumed;
    }
    // Until at_end is set the padding must wait, as more nodes may follow; the digest keeps its
    // previous bytes meanwhile.
    if (!at_end) return VX_NEED_INPUT;
    unsigned char out[MD5_DIGEST_BYTES];
    md5_final(state_, out);
    digest.assign_bytes(out, MD5_DIGEST_BYTES);
    finished_ = true;
    return VX_FINISHED;
}
