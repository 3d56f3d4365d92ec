/*
 * Pins down the byte-exact behaviour of the hex and Base64 coders, of block padding and of the MD5
 * helper. Small wrappers turn the calls that take a pointer, a length and an output value into
 * functions from string to string, so many checks compare plain strings. Tests that look at return
 * values, at reused outputs or at one value serving as both input and output call the library
 * directly.
 */
#include "foundation/encoders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string bytes(const vxval& v) { return v.text().str(); }

std::string hex(const std::string& in) {
    vxval out;
    hex_encode(in.data(), static_cast<int>(in.size()), out);
    return bytes(out);
}

std::string b64(const std::string& in, bool line_breaks = false) {
    vxval out;
    base64_encode(in.data(), static_cast<int>(in.size()), out, line_breaks);
    return bytes(out);
}

std::string unb64(const std::string& in) {
    vxval out;
    base64_decode(in.data(), static_cast<int>(in.size()), out);
    return bytes(out);
}

std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

TEST(Hex, EncodesUpperCaseHighNibbleFirst) {
    // The length is passed because the literal begins with a NUL, at which the one-argument
    // constructor would stop and give an empty string.
    EXPECT_EQ(hex(std::string("\x00\xab", 2)), "00AB");
    EXPECT_EQ(hex(""), "");
    const std::string encoded = hex(all_bytes());
    ASSERT_EQ(encoded.size(), 512u);
    EXPECT_EQ(encoded.substr(0, 6), "000102");
    EXPECT_EQ(encoded.substr(506), "FDFEFF");
}

TEST(Hex, DecodesBothCasesAndRoundTrips) {
    vxval out;
    EXPECT_TRUE(hex_decode("00abFF7f", 8, out));
    EXPECT_EQ(bytes(out), std::string("\x00\xab\xff\x7f", 4));
    vxval encoded;
    hex_encode(all_bytes().data(), 256, encoded);
    EXPECT_TRUE(hex_decode(encoded, out));
    EXPECT_EQ(bytes(out), all_bytes());
}

TEST(Hex, InvalidDigitsEndTheirPairAndOnlyTheLastPairDecides) {
    struct Case {
        const char* text;
        std::string expected;
        bool last_valid;
    };
    const Case cases[] = {
        {"G1", std::string(1, '\0'), false},     // bad first digit: byte 0
        {"Ax", std::string(1, '\x0a'), false},   // bad second digit: the first digit's value
        {"zz41", std::string("\0A", 2), true},   // an earlier bad pair does not decide
        {"41zz", std::string("A\0", 2), false},
        {"414", "A", true},                      // an odd last digit is ignored
        {"", "", true},
    };
    for (const Case& c : cases) {
        vxval out;
        // Old contents make the empty case meaningful: decoding no digits has to clear the output
        // and still report success.
        out.assign("previous");
        EXPECT_EQ(hex_decode(c.text, static_cast<int>(std::string(c.text).size()), out), c.last_valid) << c.text;
        EXPECT_EQ(bytes(out), c.expected) << c.text;
    }
}

TEST(Base64, Rfc4648TestVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(b64(plain), encoded) << plain;
        EXPECT_EQ(b64(plain, true), encoded) << plain;
        EXPECT_EQ(unb64(encoded), plain) << encoded;
    }
    EXPECT_EQ(b64("abc"), "YWJj");
    EXPECT_EQ(b64("a"), "YQ==");
    EXPECT_EQ(b64("ab"), "YWI=");
    // 0xFB 0xFF splits into the six-bit values 62, 63 and 60, which reaches the last two letters
    // of the alphabet, + and /.
    EXPECT_EQ(b64("\xfb\xff"), "+/8=");
}

TEST(Base64, DecodeSkipsForeignCharactersAndStopsAtPadding) {
    EXPECT_EQ(unb64("YW\r\nJj"), "abc");
    EXPECT_EQ(unb64(" Y W J j "), "abc");
    EXPECT_EQ(unb64("YQ==garbage"), "a");
    EXPECT_EQ(unb64("YWI=YWJj"), "ab");
    EXPECT_EQ(unb64("Y"), "");  // one character carries no whole byte
    EXPECT_EQ(unb64("YWJjZ"), "abc");
    EXPECT_EQ(unb64("-_*!"), "");
    EXPECT_EQ(unb64("+/8="), "\xfb\xff");
}

TEST(Base64, LineBreaksAfterEvery76thCharacter) {
    // 57 bytes are 19 groups of 3, hence 76 characters; the line break follows a full line even
    // when no data comes after it, giving 78.
    const std::string one_line = b64(std::string(57, 'x'), true);
    ASSERT_EQ(one_line.size(), 78u);
    EXPECT_EQ(one_line.substr(76), "\r\n");

    const std::string two_lines = b64(std::string(58, 'x'), true);
    // 78 characters for the first 57 bytes, then one group for the last: 'x' is 0x78, which
    // encodes as eA==.
    ASSERT_EQ(two_lines.size(), 82u);
    EXPECT_EQ(two_lines.substr(76, 2), "\r\n");
    EXPECT_EQ(two_lines.substr(78), "eA==");

    // 56 bytes fill the line with a padded group, which never gets a line break.
    const std::string padded = b64(std::string(56, 'x'), true);
    EXPECT_EQ(padded.size(), 76u);
    EXPECT_EQ(padded.find('\r'), std::string::npos);

    const std::string two_full = b64(std::string(114, 'x'), true);
    EXPECT_EQ(two_full.size(), 156u);
    EXPECT_EQ(two_full.substr(76, 2), "\r\n");
    EXPECT_EQ(two_full.substr(154), "\r\n");

    EXPECT_EQ(b64(std::string(58, 'x'), false).find('\r'), std::string::npos);
}

TEST(Base64, RoundTripsEveryLengthWithAndWithoutBreaks) {
    std::string data;
    for (int length = 0; length < 300; ++length) {
        for (bool breaks : {false, true}) {
            const std::string encoded = b64(data, breaks);
            EXPECT_EQ(unb64(encoded), data) << length;
            if (breaks) {
                for (size_t at = 0; at < encoded.size();) {
                    const size_t end = encoded.find("\r\n", at);
                    const size_t line = (end == std::string::npos ? encoded.size() : end) - at;
                    EXPECT_LE(line, 76u);
                    at = end == std::string::npos ? encoded.size() : end + 2;
                }
            }
        }
        // 37 is odd, so 256 steps in a row give 256 different low bytes, and the longer inputs
        // hold every byte value.
        data.push_back(static_cast<char>(length * 37 + 11));
    }
}

TEST(Encoders, OutputMayBeTheInputAndNonStringsUseTheirText) {
    vxval v;
    v.assign("foobar");
    // Input and output are the same object, so the coder must not clear or overwrite the output
    // while it still needs the input.
    base64_encode(v, v, false);
    EXPECT_EQ(bytes(v), "Zm9vYmFy");
    base64_decode(v, v);
    EXPECT_EQ(bytes(v), "foobar");
    hex_encode(v, v);
    EXPECT_EQ(bytes(v), "666F6F626172");
    hex_decode(v, v);
    EXPECT_EQ(bytes(v), "foobar");
    EXPECT_TRUE(v.is_string());

    vxval number(255);
    vxval out;
    // The number is encoded as its decimal text 255, whose digits are the bytes 32 35 35, not as
    // the single byte FF.
    hex_encode(number, out);
    EXPECT_EQ(bytes(out), "323535");
    EXPECT_TRUE(out.is_string());
}

TEST(PadBlock, AddsOneToBlockSizeBytesAndRemovesThem) {
    for (int length = 0; length <= 17; ++length) {
        vxval v;
        v.assign(std::string(static_cast<size_t>(length), 'p').c_str());
        ASSERT_TRUE(pad_block(v, 8, true));
        // The count runs from 1 to 8: length 5 gets 3 bytes, length 8 a whole block of 8. Since
        // something is added at every length, removal can take its count from the last byte.
        const int n = 8 - length % 8;
        ASSERT_EQ(v.text().length(), length + n) << length;
        for (int i = length; i < length + n; ++i) EXPECT_EQ(v.text().at(i), n);
        ASSERT_TRUE(pad_block(v, 8, false));
        EXPECT_EQ(bytes(v), std::string(static_cast<size_t>(length), 'p'));
    }
}

TEST(PadBlock, RemoveLeavesAValueWhoseLastByteExceedsItsLength) {
    vxval v;
    v.assign("ab\x09");
    // Byte 9 is more than the 3 bytes present, so nothing is removed, yet the call succeeds. With
    // 3 below, the count equals the length and the whole value goes; only the last byte is
    // consulted, as a and b differ from it.
    ASSERT_TRUE(pad_block(v, 8, false));
    EXPECT_EQ(bytes(v), "ab\x09");
    v.assign("ab\x03");
    ASSERT_TRUE(pad_block(v, 8, false));
    EXPECT_EQ(bytes(v), "");
    vxval empty;
    empty.assign("");
    EXPECT_TRUE(pad_block(empty, 8, false));
    EXPECT_EQ(bytes(empty), "");
}

TEST(PadBlock, RefusesBlockSizesThatCannotBeWrittenInOneByte) {
    vxval v;
    v.assign("abc");
    // A full block of padding has to store the block size itself in a byte, so 255 is the largest
    // that fits; a refused call leaves the value alone.
    EXPECT_FALSE(pad_block(v, 0, true));
    EXPECT_FALSE(pad_block(v, 256, true));
    EXPECT_FALSE(pad_block(v, -8, false));
    EXPECT_EQ(bytes(v), "abc");
}

TEST(Md5Of, EmptyInputAndValueForm) {
    vxval digest;
    md5_of("", 0, digest);
    vxval text;
    hex_encode(digest, text);
    EXPECT_EQ(bytes(text), "D41D8CD98F00B204E9800998ECF8427E");
    vxval abc;
    abc.assign("abc");
    md5_of(abc, digest);
    hex_encode(digest, text);
    EXPECT_EQ(bytes(text), "900150983CD24FB0D6963F7D28E17F72");
}

}  // namespace
