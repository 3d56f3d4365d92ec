/*
 * Tests the password cipher from whole records down to single DES blocks. A record is an
 * eight-byte header, whose first four bytes give the plain length and which also serves as the
 * starting vector, followed by padded triple-DES cipher text in CBC mode. encipher and decipher
 * are checked by round trips, wrong phrases and malformed records. The key derivation is
 * recomputed here from MD5, des_cbc is compared with OpenSSL, and the key tests cover parity and
 * the weak keys of DES.
 */
#include "foundation/password_cipher.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/encoders.h"

namespace {

vxval str(const std::string& s) { return vxval(std::string_view(s)); }
std::string bytes(const vxval& v) { return v.text().str(); }

std::string enciphered(const std::string& plain, const std::string& phrase) {
    vxval out;
    EXPECT_TRUE(encipher(str(plain), out, str(phrase)));
    return bytes(out);
}

// The length is stored low byte first, so the loop runs from byte 3 down to byte 0: header bytes
// 0x12, 0, 0, 0 give 18.
uint32_t stated_length(const std::string& record) {
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(record[static_cast<size_t>(i)]);
    return n;
}

TEST(PasswordCipher, RoundTripsEveryLengthAndPadsToWholeBlocks) {
    std::string plain;
    for (int length = 1; length <= 40; ++length) {
        plain.push_back(static_cast<char>(length * 29));
        const std::string record = enciphered(plain, "master key");
        // Padding is one to eight bytes, so a length that is already a multiple of 8 gains a whole
        // block: length 7 gives 8 + 8 = 16 bytes, length 8 gives 8 + 16 = 24.
        EXPECT_EQ(record.size(), 8u + (static_cast<size_t>(length) / 8 + 1) * 8) << length;
        EXPECT_EQ(stated_length(record), static_cast<uint32_t>(length));
        vxval out;
        ASSERT_TRUE(decipher(str(record), out, str("master key")));
        EXPECT_EQ(bytes(out), plain) << length;
    }
    EXPECT_EQ(enciphered("0123456789abcdef", "k").size(), 32u);
}

TEST(PasswordCipher, WrongPassPhraseGivesTheStatedLengthButOtherBytes) {
    const std::string record = enciphered("my secret password", "right");
    vxval out;
    ASSERT_TRUE(decipher(str(record), out, str("wrong")));
    // The length comes from the unencrypted header, so it is 18 under either phrase. A true result
    // from decipher therefore does not mean that the phrase was right.
    EXPECT_EQ(out.text().length(), 18);
    EXPECT_NE(bytes(out), "my secret password");
}

TEST(PasswordCipher, EmptyInputOrPassPhraseDoesNothing) {
    const std::string record = enciphered("pw", "key");
    struct Case {
        bool encrypt;
        std::string input;
        std::string phrase;
    };
    const Case cases[] = {{true, "", "key"}, {true, "pw", ""}, {false, "", "key"}, {false, record, ""}};
    for (const Case& c : cases) {
        vxval out;
        out.assign("untouched");
        const bool ok = c.encrypt ? encipher(str(c.input), out, str(c.phrase)) : decipher(str(c.input), out, str(c.phrase));
        EXPECT_FALSE(ok);
        EXPECT_EQ(bytes(out), "untouched");
    }
}

// Builds a record whose stated length and filler body are chosen independently, so that claims
// which encipher would not make can be tried.
std::string record_of(uint32_t stated, size_t body) {
    std::string r(8 + body, '\x5a');
    for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<char>(stated >> (8 * i));
    return r;
}

TEST(PasswordCipher, HostileRecordsAreRefused) {
    struct Case {
        const char* what;
        std::string record;
    };
    // The body must be one or more whole blocks, and the stated length may not exceed it: 9 with a
    // body of 8 is refused. 0x80000000 would turn negative as a 32-bit signed int and could then
    // pass a signed comparison.
    const Case cases[] = {
        {"one byte", std::string(1, '\x01')},
        {"seven bytes", std::string(7, '\x01')},
        {"header without cipher text", record_of(0, 0)},
        {"partial block", record_of(1, 7)},
        {"block and a half", record_of(4, 12)},
        {"one block too few", record_of(9, 8)},
        {"length far too large", record_of(0xffffffffu, 16)},
        {"length with the sign bit", record_of(0x80000000u, 8)},
    };
    for (const Case& c : cases) {
        vxval out;
        out.assign("untouched");
        EXPECT_FALSE(decipher(str(c.record), out, str("key"))) << c.what;
        EXPECT_EQ(bytes(out), "untouched") << c.what;
    }
    // The largest claim that fits is accepted.
    vxval out;
    // decipher requires only that the stated length fits the body; encipher itself would produce
    // 24 body bytes for 16 plain ones.
    EXPECT_TRUE(decipher(str(record_of(16, 16)), out, str("key")));
    EXPECT_EQ(out.text().length(), 16);
    EXPECT_TRUE(decipher(str(record_of(0, 8)), out, str("key")));
    EXPECT_EQ(out.text().length(), 0);
}

// One value as both input and output must work in each direction although its size changes, from 8
// to 24 bytes and back.
TEST(PasswordCipher, OutputMayBeTheInput) {
    vxval v = str("password");
    ASSERT_TRUE(encipher(v, v, str("key")));
    EXPECT_EQ(v.text().length(), 24);
    ASSERT_TRUE(decipher(v, v, str("key")));
    EXPECT_EQ(bytes(v), "password");
}

// Keys as the derivation defines them: MD5 of the first 14 bytes for the first two, and the
// first key again or the MD5 of the rest for the third.
void expected_keys(const std::string& phrase, unsigned char k[3][8]) {
    vxval d1;
    md5_of(phrase.data(), static_cast<int>(std::min<size_t>(phrase.size(), 14)), d1);
    std::memcpy(k[0], d1.text().data(), 8);
    std::memcpy(k[1], d1.text().data() + 8, 8);
    // Up to 14 bytes the third key repeats the first, which leaves two distinct keys; from 15
    // bytes on it depends on the remaining bytes alone.
    if (phrase.size() <= 14) {
        std::memcpy(k[2], k[0], 8);
    } else {
        vxval d2;
        md5_of(phrase.data() + 14, static_cast<int>(phrase.size() - 14), d2);
        std::memcpy(k[2], d2.text().data(), 8);
    }
}

TEST(PasswordCipher, DerivationSplitsThePassPhraseAfter14Bytes) {
    // Lengths 14 and 15 sit on both sides of the split. The empty phrase is tried too, since
    // derive_keys accepts it although encipher does not.
    for (const std::string& phrase : std::vector<std::string>{"", "short", "exactly14bytes", "fifteen bytes!!", std::string(32, '\x91')}) {
        unsigned char k[3][8];
        expected_keys(phrase, k);
        des_key_schedules keys;
        ASSERT_EQ(set_des_keys(k[0], k[1], k[2], keys), 0);
        des_key_schedules derived;
        ASSERT_EQ(derive_keys(str(phrase), derived), 0);

        // des_cbc moves the vector on as it works, so each run needs its own copy.
        unsigned char iv1[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        unsigned char iv2[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        unsigned char a[16], b[16];
        const unsigned char plain[16] = "block one two!!";
        ASSERT_TRUE(des_cbc(plain, a, 16, keys, iv1, true));
        ASSERT_TRUE(des_cbc(plain, b, 16, derived, iv2, true));
        EXPECT_EQ(std::memcmp(a, b, 16), 0) << phrase;

        if (!phrase.empty()) {
            // A record made by encipher deciphers with the expected keys and the header as vector.
            const std::string record = enciphered("pw", phrase);
            unsigned char iv[8];
            std::memcpy(iv, record.data(), 8);
            unsigned char out[8];
            ASSERT_TRUE(des_cbc(record.data() + 8, out, 8, keys, iv, false));
            // Two plain bytes leave six to fill in the block, and each padding byte holds that
            // count, 6.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), std::string("pw\x06\x06\x06\x06\x06\x06")) << phrase;
        }
    }
}

TEST(PasswordCipher, FifteenthByteChangesOnlyTheThirdKey) {
    // With the same header, records under "exactly14bytesA" and "exactly14bytesB" differ.
    unsigned char ka[3][8], kb[3][8], k14[3][8];
    expected_keys("exactly14bytesA", ka);
    expected_keys("exactly14bytesB", kb);
    expected_keys("exactly14bytes", k14);
    // Sixteen bytes from ka[0] run on into ka[1], so this compares the first two keys in one go.
    EXPECT_EQ(std::memcmp(ka[0], k14[0], 16), 0);
    EXPECT_EQ(std::memcmp(ka[0], kb[0], 16), 0);
    EXPECT_NE(std::memcmp(ka[2], kb[2], 8), 0);
    EXPECT_NE(std::memcmp(ka[2], k14[2], 8), 0);
    vxval out;
    const std::string record = enciphered("password", "exactly14bytesA");
    ASSERT_TRUE(decipher(str(record), out, str("exactly14bytesB")));
    EXPECT_NE(bytes(out), "password");
}

TEST(DesCbc, IsTripleDesEdeCbcAndChainsAcrossCalls) {
    const unsigned char k1[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const unsigned char k2[8] = {0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01};
    const unsigned char k3[8] = {0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};
    des_key_schedules keys;
    ASSERT_EQ(set_des_keys(k1, k2, k3, keys), 0);
    unsigned char plain[48];
    for (int i = 0; i < 48; ++i) plain[i] = static_cast<unsigned char>(i * 7);
    const unsigned char start[8] = {9, 8, 7, 6, 5, 4, 3, 2};

    unsigned char reference[48 + 8];
    int n1 = 0, n2 = 0;
    unsigned char key24[24];
    std::memcpy(key24, k1, 8);
    std::memcpy(key24 + 8, k2, 8);
    std::memcpy(key24 + 16, k3, 8);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key24, start), 1);
    // With padding left on, OpenSSL would append a block and give 56 bytes instead of 48.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, reference, &n1, plain, 48), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx, reference + n1, &n2), 1);
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(n1 + n2, 48);

    // In two calls the vector carries the chain on.
    unsigned char iv[8];
    std::memcpy(iv, start, 8);
    unsigned char out[48];
    ASSERT_TRUE(des_cbc(plain, out, 16, keys, iv, true));
    ASSERT_TRUE(des_cbc(plain + 16, out + 16, 32, keys, iv, true));
    EXPECT_EQ(std::memcmp(out, reference, 48), 0);
    // After enciphering, the vector holds the last cipher block, bytes 40 to 47, ready for a
    // further call.
    EXPECT_EQ(std::memcmp(iv, reference + 40, 8), 0);

    // Deciphering in place, again in two calls.
    std::memcpy(iv, start, 8);
    // In place, each cipher block is overwritten by its plain text yet is still needed to decipher
    // the next one, so des_cbc has to keep it aside.
    ASSERT_TRUE(des_cbc(out, out, 24, keys, iv, false));
    ASSERT_TRUE(des_cbc(out + 24, out + 24, 24, keys, iv, false));
    EXPECT_EQ(std::memcmp(out, plain, 48), 0);

    EXPECT_FALSE(des_cbc(plain, out, 12, keys, iv, true));
    vxval odd;
    odd.assign("12345");
    vxval result;
    result.assign("untouched");
    EXPECT_FALSE(des_cbc(odd, result, keys, iv, true));
    EXPECT_EQ(bytes(result), "untouched");
}

TEST(SetDesKeys, SetsParityAndRejectsWeakAndSemiWeakKeys) {
    const unsigned char good[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const unsigned char weak[8] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
    const unsigned char weak_before_parity[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const unsigned char semi_weak[8] = {0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe};
    // Each byte is given odd parity before the check: 0xe0 has three bits set and stays, 0x00
    // becomes 0x01 and 0xf0 becomes 0xf1, which makes a semi-weak key.
    const unsigned char semi_weak_before_parity[8] = {0xe0, 0x00, 0xe0, 0x00, 0xf0, 0x00, 0xf0, 0x00};
    for (const unsigned char* bad : {weak, weak_before_parity, semi_weak, semi_weak_before_parity}) {
        des_key_schedules keys;
        EXPECT_EQ(set_des_keys(bad, good, good, keys), 1);
        EXPECT_EQ(set_des_keys(good, bad, good, keys), 1);
        EXPECT_EQ(set_des_keys(good, good, bad, keys), 1);
    }
    // Keys that differ only in their parity bits give the same cipher.
    unsigned char flipped[8];
    // Bit 0 of each byte is the parity bit, which DES does not use as key material. The bytes of
    // good already have odd parity, so each flipped byte has to be corrected back.
    for (int i = 0; i < 8; ++i) flipped[i] = good[i] ^ 1;
    des_key_schedules a, b;
    ASSERT_EQ(set_des_keys(good, good, good, a), 0);
    ASSERT_EQ(set_des_keys(flipped, flipped, flipped, b), 0);
    unsigned char iv1[8] = {}, iv2[8] = {};
    unsigned char x[8] = "1234567", y[8] = "1234567";
    des_cbc(x, x, 8, a, iv1, true);
    des_cbc(y, y, 8, b, iv2, true);
    EXPECT_EQ(std::memcmp(x, y, 8), 0);
}

}  // namespace
