/*
 * Tests the MD5 functions and the vxmd5 stage, with the RFC 1321 digests and OpenSSL as
 * references. The plain functions run as init, update and final over inputs cut in different ways.
 * The stage takes pushed chunks, hashes them on update_digest() and finishes once at_end is set;
 * after that, reset() has to come before another message.
 */
#include "foundation/vxmd5.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "foundation/encoders.h"

namespace {

std::string hex_of(const unsigned char* d) {
    vxval out;
    hex_encode(d, MD5_DIGEST_BYTES, out);
    return out.text().str();
}

std::string md5_hex(const std::string& data) {
    md5_context ctx;
    md5_init(ctx);
    md5_update(ctx, data.data(), data.size());
    unsigned char d[MD5_DIGEST_BYTES];
    md5_final(ctx, d);
    return hex_of(d);
}

std::string reference_md5_hex(const std::string& data) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr), 1);
    return hex_of(d);
}

// Gives repeatable test bytes. The i >> 3 term changes every eight bytes and so breaks the
// 256-byte cycle that i * 131 + 7 alone would have; at i = 8 the byte is 31 ^ 1 = 30.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) ^ (i >> 3));
    return s;
}

TEST(Md5, Rfc1321TestSuite) {
    const std::pair<const char*, const char*> suite[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& [text, digest] : suite) EXPECT_EQ(md5_hex(text), digest) << text;
}

// Lengths around the padding boundaries (55, 56, 63, 64) and chunkings that split blocks.
TEST(Md5, MatchesReferenceForEveryLengthAndChunking) {
    // MD5 padding adds at least one byte plus an eight-byte length: 55 bytes still fit one 64-byte
    // block (55 + 1 + 8), while 56 need a second.
    for (size_t length = 0; length <= 300; ++length) {
        const std::string data = pattern(length);
        const std::string expected = reference_md5_hex(data);
        ASSERT_EQ(md5_hex(data), expected) << length;
        for (size_t chunk : {1u, 7u, 63u, 65u}) {
            md5_context ctx;
            md5_init(ctx);
            // The last piece is cut to what is left. At length 0 the loop makes no call, so init
            // and final alone must give the digest of the empty message.
            for (size_t at = 0; at < length; at += chunk) md5_update(ctx, data.data() + at, std::min(chunk, length - at));
            unsigned char d[MD5_DIGEST_BYTES];
            md5_final(ctx, d);
            ASSERT_EQ(hex_of(d), expected) << length << " in chunks of " << chunk;
        }
    }
    const std::string large = pattern(1 << 20);
    EXPECT_EQ(md5_hex(large), reference_md5_hex(large));
}

TEST(Md5, FinalWipesTheContext) {
    md5_context ctx;
    md5_init(ctx);
    md5_update(ctx, "secret", 6);
    unsigned char d[MD5_DIGEST_BYTES];
    md5_final(ctx, d);
    // Reads the object as raw bytes, so anything left in the context, the buffered input included,
    // fails the check.
    const auto* raw = reinterpret_cast<const unsigned char*>(&ctx);
    for (size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(raw[i], 0) << i;
}

// The stage keeps its digest as 16 raw bytes, not as hex text.
std::string digest_hex(const vxmd5& stage) { return hex_of(reinterpret_cast<const unsigned char*>(stage.digest.text().data())); }

TEST(Vxmd5Stage, HashesChunksAsTheyArriveAndFinishesAtEnd) {
    vxmd5 stage;
    ASSERT_EQ(stage.digest.text().length(), MD5_DIGEST_BYTES);
    const std::string data = pattern(1000);
    vxval chunk;
    chunk.assign_bytes(data.data(), 300);
    stage.push(chunk);
    EXPECT_EQ(stage.update_digest(), VX_NEED_INPUT);
    EXPECT_EQ(stage.update_digest(), VX_NEED_INPUT);  // nothing new: nothing hashed twice

    vxval popped;
    ASSERT_TRUE(stage.pop(popped));  // hashed chunks can be taken out
    EXPECT_EQ(popped.text().length(), 300);

    // An empty chunk in the middle must neither end the message nor alter the digest.
    chunk.assign_bytes(data.data() + 300, 0);
    stage.push(chunk);
    chunk.assign_bytes(data.data() + 300, 700);
    stage.push(chunk);
    stage.at_end = 1;
    EXPECT_EQ(stage.update_digest(), VX_FINISHED);
    EXPECT_EQ(digest_hex(stage), reference_md5_hex(data));

    // Finished: further calls leave the digest alone.
    chunk.assign("more");
    stage.push(chunk);
    EXPECT_EQ(stage.update_digest(), VX_FINISHED);
    EXPECT_EQ(digest_hex(stage), reference_md5_hex(data));
}

TEST(Vxmd5Stage, ResetStartsANewMessage) {
    vxmd5 stage;
    vxval chunk;
    chunk.assign("first message");
    stage.push(chunk);
    stage.at_end = 1;
    ASSERT_EQ(stage.update_digest(), VX_FINISHED);
    vxval dropped;
    // Hashed chunks stay in the queue until they are popped; draining it here leaves abc as the
    // only input for the next message.
    while (stage.pop(dropped)) {
    }
    stage.reset();
    chunk.assign("abc");
    stage.push(chunk);
    // This result shows that reset() also cleared at_end, which was still 1.
    EXPECT_EQ(stage.update_digest(), VX_NEED_INPUT);
    stage.at_end = 1;
    EXPECT_EQ(stage.update_digest(), VX_FINISHED);
    EXPECT_EQ(digest_hex(stage), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Vxmd5Stage, EmptyMessage) {
    vxmd5 stage;
    stage.at_end = 1;
    EXPECT_EQ(stage.update_digest(), VX_FINISHED);
    EXPECT_EQ(digest_hex(stage), "D41D8CD98F00B204E9800998ECF8427E");
}

}  // namespace
