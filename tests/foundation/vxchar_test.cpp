/*
 * Exercises a growable byte string: how it grows, changes length, appends, searches, compares,
 * replaces and escapes, followed by number formatting and a few free hex and month helpers. Each
 * test builds its own strings and shares nothing with the others. Contents are read through
 * view(), while data() and capacity() reveal whether a buffer was kept, replaced, handed over or
 * released.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/vxchar.h"

TEST(vxchar, grows_by_a_sixteenth_plus_four) {
    vxchar s;
    s.append_byte('x');
    // This is the growth rule applied to the old length 0 (0 + 0/16 + 4); applied to the new
    // length 1 it would give 5.
    EXPECT_EQ(s.capacity(), 4);
    EXPECT_EQ(s.length(), 1);

    vxchar t;
    t.set_length(100);
    // The division is an integer one: 100 + 6 + 4.
    EXPECT_EQ(t.capacity(), 110);

    // Appending byte by byte reallocates only logarithmically often.
    vxchar u;
    int reallocations = 0;
    int last_capacity = 0;
    for (int i = 0; i < 100000; ++i) {
        u.append_byte(static_cast<unsigned char>(i));
        if (u.capacity() != last_capacity) {
            ++reallocations;
            last_capacity = u.capacity();
        }
    }
    EXPECT_EQ(u.length(), 100000);
    // Growing by c/16 + 4 reaches 100000 in somewhat over 120 steps, so 200 leaves room; a fixed
    // step of 4 would need 25000.
    EXPECT_LT(reallocations, 200);
}

TEST(vxchar, resize_and_set_length) {
    vxchar s("hello");
    // A negative length is ignored, not taken as 0.
    s.set_length(-1);
    EXPECT_EQ(s.view(), "hello");
    s.set_length(5);
    EXPECT_EQ(s.view(), "hello");
    s.set_length(3);
    EXPECT_EQ(s.view(), "hel");
    s.set_length(200);  // content kept when the buffer is reallocated
    EXPECT_EQ(std::memcmp(s.data(), "hel", 3), 0);
    EXPECT_EQ(s.capacity(), 200 + 200 / 16 + 4);

    // resize gives memory back: the capacity drops from 216 to 10 + 0 + 4, and a size of 0
    // releases the buffer altogether.
    s.resize(10);
    EXPECT_EQ(s.length(), 10);
    EXPECT_EQ(s.capacity(), 14);
    s.resize(0);
    EXPECT_EQ(s.capacity(), 0);
    EXPECT_EQ(s.data(), nullptr);
}

TEST(vxchar, c_str_terminates_without_changing_length) {
    vxchar s;
    s.append_bytes("a\0b", 3);
    const char* p = s.c_str();
    EXPECT_EQ(s.length(), 3);
    // The terminator lies one past the counted bytes, so c_str() needs room for it without adding
    // it to the length.
    EXPECT_EQ(p[3], '\0');
    EXPECT_EQ(p[1], '\0');  // embedded NUL bytes are kept
    vxchar empty;
    EXPECT_STREQ(empty.c_str(), "");
}

TEST(vxchar, append_and_assign_forms) {
    vxchar s;
    s.append(static_cast<const char*>(nullptr));
    s.append("");
    EXPECT_TRUE(s.empty());
    s.append("ab");
    s.append(vxchar("cd"));
    s.append_bytes("ef", 2);
    EXPECT_EQ(s.view(), "abcdef");
    // Appending a piece of itself must survive the reallocation.
    s.append_bytes(s.data() + 1, 4);
    EXPECT_EQ(s.view(), "abcdefbcde");
    s.assign(static_cast<const char*>(nullptr));
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data(), nullptr);
}

TEST(vxchar, move_from_takes_the_buffer) {
    vxchar a("payload");
    const char* buffer = a.data();
    vxchar b;
    b.move_from(a);
    // Equal pointers show that the bytes were not copied.
    EXPECT_EQ(b.data(), buffer);
    EXPECT_EQ(b.view(), "payload");
    EXPECT_EQ(a.length(), 0);
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(a.data(), nullptr);
}

TEST(vxchar, find_rules) {
    const vxchar s("abcabc");
    struct row {
        const char* needle;
        int from;
        int expected;
    } rows[] = {
        {"bc", 0, 1}, {"bc", 2, 4}, {"bc", 5, -1}, {"c", 3, 5}, {"x", 0, -1},
        {"", 0, -1},  {"abc", -1, -1}, {"abc", 6, -1}, {"abcabcd", 0, -1}, {"cab", 0, 2},
    };
    // The search starts at `from`: "bc" from 2 passes over the match at 1 and finds 4, and from 5
    // just "c" is left. An empty needle, a negative start and a start at the length all give -1.
    for (const row& r : rows) EXPECT_EQ(s.find(r.needle, r.from), r.expected) << r.needle << " from " << r.from;
    EXPECT_EQ(s.find_byte('a', 1), 3);
    EXPECT_EQ(s.find_byte('a', 6), -1);
    EXPECT_EQ(s.find_byte('a', -3), -1);
    // "abc" stands at 0 and 3, and the later one is returned.
    EXPECT_EQ(s.find_last("abc", 3), 3);
    EXPECT_EQ(s.find_last("ca", 2), 2);
    EXPECT_EQ(s.find_last("zz", 2), -1);
}

TEST(vxchar, compare_is_bytewise_and_unsigned) {
    struct row {
        const char* a;
        const char* b;
        int sign;
    } rows[] = {
        {"", "a", -1}, {"ab", "abc", -1}, {"b", "abc", 1}, {"abc", "abc", 0},
        {"A", "a", -1}, {"\xe9", "z", 1},  // bytes above 127 sort after ASCII
    };
    for (const row& r : rows) {
        const int c = vxchar(r.a).compare(vxchar(r.b));
        // The rows fix the sign alone; the expression folds any magnitude to -1, 0 or 1.
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << r.a << " vs " << r.b;
    }
    EXPECT_EQ(vxchar("").compare(vxchar("a")), -1);
}

TEST(vxchar, replace_forms) {
    vxchar s("a.b.c");
    s.replace('.', '/');
    EXPECT_EQ(s.view(), "a/b/c");
    s.replace('/', "::", 2);
    EXPECT_EQ(s.view(), "a::b::c");
    s.replace("::", 2, '-');
    EXPECT_EQ(s.view(), "a-b-c");
    s.replace("-b-", 3, "[B]", 3);
    EXPECT_EQ(s.view(), "a[B]c");
    s.replace("", 0, "x", 1);  // an empty pattern replaces nothing
    EXPECT_EQ(s.view(), "a[B]c");
    vxchar t("aaaa");
    t.replace("aa", 2, "b", 1);  // non-overlapping, left to right
    EXPECT_EQ(t.view(), "bb");
    vxchar u("xyz");
    u.replace("y", 1, "", 0);
    EXPECT_EQ(u.view(), "xz");
}

TEST(vxchar, xml_escape) {
    vxchar plain("plain 'text'");
    const char* before = plain.data();
    // Apostrophes are not escaped, so this text needs no change and the result is false.
    EXPECT_FALSE(plain.xml_escape());
    EXPECT_EQ(plain.data(), before);  // not rewritten

    vxchar s("<a href=\"x\">&\xe9\x80</a>");
    EXPECT_TRUE(s.xml_escape());
    // Bytes above 127 turn into decimal references one at a time, without decoding a multi-byte
    // character: 0xe9 is 233 and 0x80 is 128.
    EXPECT_EQ(s.view(), "&lt;a href=&quot;x&quot;&gt;&amp;&#233;&#128;&lt;/a&gt;");
}

TEST(vxchar, unescape_backslashes) {
    struct row {
        const char* in;
        const char* out;
    } rows[] = {{"a\\\\b", "a\\b"}, {"\\n", "n"}, {"end\\", "end"}, {"\\\"q\\\"", "\"q\""}, {"", ""}};
    for (const row& r : rows) {
        vxchar s(r.in);
        // The backslash goes and the byte after it stays as it is, so backslash-n becomes the
        // letter n, not a newline. A lone backslash at the end vanishes.
        s.unescape_backslashes();
        EXPECT_EQ(s.view(), r.out) << r.in;
    }
}

TEST(vxchar, real_format) {
    struct row {
        double value;
        const char* text;
    } rows[] = {
        {2.5, "2.5"},        {3.0, "3"},     {123456.75, "123456.75"}, {5e-11, "0"},
        {0.1, "0.1"},        {1e19, "0"},    {1e-11, "0"},             {-250000.125, "-250000.125"},
        {100000.5, "100000.5"}, {0.0, "0"}, {-2.0, "-2"},
    };
    for (const row& r : rows) {
        vxchar s;
        // Very small values print as "0", and so does 1e19, which exceeds the signed 64-bit
        // maximum of about 9.22e18. The text alone does not tell these from a true zero.
        s.format_real(r.value);
        EXPECT_EQ(s.view(), r.text) << r.value;
    }
}

TEST(vxchar, integer_formats) {
    vxchar s;
    // The smallest int has no positive counterpart, so a formatter that negates it as an int first
    // would overflow.
    s.format_int(-2147483647 - 1);
    EXPECT_EQ(s.view(), "-2147483648");
    s.format_int64(-5000000000LL);
    EXPECT_EQ(s.view(), "-5000000000");
    s.format_pointer(reinterpret_cast<void*>(0xbeef));
    EXPECT_EQ(s.view(), "0xbeef");
}

TEST(vxchar, hex_helpers) {
    unsigned char b = 7;
    EXPECT_TRUE(hex_pair_to_byte("aF", b));
    // The high digit comes first and either case is accepted: 10 * 16 + 15 = 175.
    EXPECT_EQ(b, 0xAF);
    EXPECT_FALSE(hex_pair_to_byte("g0", b));
    EXPECT_FALSE(hex_pair_to_byte("0g", b));
    EXPECT_EQ(hex_to_int(vxchar("1f")), 31);
    // One bad digit makes the whole result 0, not the 1 read before it.
    EXPECT_EQ(hex_to_int(vxchar("1x")), 0);
}

TEST(vxchar, month_index) {
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(month_index(months[i]), i) << months[i];
    // Matching is case-sensitive and covers all three letters: "Jux" fails only at the last one.
    for (const char* bad : {"JAN", "jan", "Ja", "", "Xyz", "Jux"}) EXPECT_EQ(month_index(bad), -1) << bad;
}
