/*
 * Pins down a value that is an integer, boolean, real, pointer or string and also keeps a cached
 * text. Constructors and setters choose the kind, convert() changes it in place, and the string
 * operations turn the value into text first. Most tests look at type() and view() afterwards,
 * while text() shows the cache as it stands. The later tests cover formatting, time conversion and
 * a tokenizer that moves its caller's cursor.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/vxval.h"

TEST(vxval, constructors_choose_the_kind) {
    EXPECT_EQ(vxval().type(), VX_INT);
    EXPECT_EQ(vxval().as_int(), 0);
    EXPECT_EQ(vxval(42).type(), VX_INT);
    // A character becomes a one-character string, not its numeric code.
    EXPECT_EQ(vxval('x').type(), VX_STRING);
    EXPECT_EQ(vxval('x').view(), "x");
    EXPECT_EQ(vxval("abc").type(), VX_STRING);
    // "" is a string (empty, not the number 0) and reads as one; a null text is an empty string too.
    vxval empty("");
    EXPECT_EQ(empty.type(), VX_STRING);
    EXPECT_EQ(empty.view(), "");
    EXPECT_EQ(empty.length(), 0);
    EXPECT_STREQ(empty.c_str(), "");
    empty.append("x");
    EXPECT_EQ(empty.view(), "x");
    vxval null_text(static_cast<const char*>(nullptr));
    EXPECT_EQ(null_text.type(), VX_STRING);
    EXPECT_EQ(null_text.view(), "");
    int target = 0;
    EXPECT_EQ(vxval(static_cast<void*>(&target)).type(), VX_POINTER);
    // A 64-bit integer is held as decimal text; -6000000000 lies below the 32-bit minimum of
    // -2147483648.
    vxval big(static_cast<int64_t>(-6000000000LL));
    EXPECT_EQ(big.type(), VX_STRING);
    EXPECT_EQ(big.view(), "-6000000000");
    EXPECT_EQ(vxval(2.5).type(), VX_REAL);
}

TEST(vxval, setters_leave_the_text_cache_alone) {
    vxval v("old");
    v.set_int(7);
    // text() returns the cache without rebuilding it, so after a setter it is stale until
    // refresh_text() runs.
    EXPECT_EQ(v.text().view(), "old");
    v.refresh_text();
    EXPECT_EQ(v.text().view(), "7");
    EXPECT_EQ(v.type(), VX_INT);
}

struct conversion_row {
    const char* name;
    vxval from;
    uint16_t to;
    // Kept apart from `to` because an ignored tag leaves the kind alone: 5 converted to tag 47
    // stays VX_INT.
    uint16_t type_after;
    const char* text_after;
};

TEST(vxval, conversion_table) {
    int target = 0;
    // Parsing takes the leading number and drops the rest, and a text without one counts as 0, so
    // even "true" becomes a false boolean. Reals are cut toward zero: -7.9 gives -7, where
    // rounding down would give -8.
    const conversion_row rows[] = {
        {"string to int", vxval("12abc"), VX_INT, VX_INT, "12"},
        {"non-number to int", vxval("abc"), VX_INT, VX_INT, "0"},
        {"string true to bool", vxval("true"), VX_BOOL, VX_BOOL, "0"},
        {"string 5 to bool", vxval("5"), VX_BOOL, VX_BOOL, "1"},
        {"string to real", vxval("2.25x"), VX_REAL, VX_REAL, "2.25"},
        {"bool to string", vxval::boolean(true), VX_STRING, VX_STRING, "1"},
        {"bool to real", vxval::boolean(true), VX_REAL, VX_REAL, "1"},
        {"int to string", vxval(-17), VX_STRING, VX_STRING, "-17"},
        {"int to bool", vxval(-17), VX_BOOL, VX_BOOL, "1"},
        {"int to real", vxval(3), VX_REAL, VX_REAL, "3"},
        {"real to int truncates", vxval(-7.9), VX_INT, VX_INT, "-7"},
        {"real to bool", vxval(0.0), VX_BOOL, VX_BOOL, "0"},
        {"real to string", vxval(123456.75), VX_STRING, VX_STRING, "123456.75"},
        {"pointer to bool", vxval(static_cast<void*>(&target)), VX_BOOL, VX_BOOL, "1"},
        {"null pointer to bool", vxval(nullptr), VX_BOOL, VX_BOOL, "0"},
        {"to tag 0 does nothing", vxval(5), 0, VX_INT, "5"},
        {"to tag 47 does nothing", vxval(5), 47, VX_INT, "5"},
        {"to pointer does nothing", vxval(5), VX_POINTER, VX_INT, "5"},
    };
    for (const conversion_row& r : rows) {
        // convert() works in place and the table is const, so a copy takes the change.
        vxval v(r.from);
        v.convert(r.to);
        EXPECT_EQ(v.type(), r.type_after) << r.name;
        EXPECT_EQ(v.view(), r.text_after) << r.name;
    }
}

TEST(vxval, pointer_text_is_hex) {
    vxval p(reinterpret_cast<void*>(0x1234));
    p.convert(VX_STRING);
    EXPECT_EQ(p.view(), "0x1234");
}

TEST(vxval, readers_do_not_change_the_value) {
    vxval s("42");
    EXPECT_EQ(s.as_int(), 42);
    EXPECT_TRUE(s.as_bool());
    EXPECT_EQ(s.type(), VX_STRING);
    // Asking a value of another kind for a pointer gives null, not its number as an address.
    EXPECT_EQ(vxval::boolean(true).as_pointer(), nullptr);
    EXPECT_EQ(vxval::boolean(true).first_char(), '1');
    EXPECT_EQ(vxval("").first_char(), '\0');
    EXPECT_EQ(vxval("zed").first_char(), 'z');
    // The first character comes from the decimal text "951"; the number is not used as a character
    // code.
    EXPECT_EQ(vxval(951).first_char(), '9');
    EXPECT_EQ(vxval(12).length(), 2);
}

TEST(vxval, add_by_kind_sum) {
    vxval a(7);
    a.add(vxval(0.5));
    EXPECT_EQ(a.type(), VX_REAL);
    EXPECT_EQ(a.view(), "7.5");

    vxval two("2");
    two.add(vxval("3"));  // two strings add as numbers
    EXPECT_EQ(two.type(), VX_INT);
    EXPECT_EQ(two.as_int(), 5);

    // A pointer takes no part in sums: on either side of add() it leaves the left operand's kind
    // and value unchanged.
    int target = 0;
    vxval p(static_cast<void*>(&target));
    p.add(vxval(1));
    EXPECT_EQ(p.type(), VX_POINTER);
    EXPECT_EQ(p.as_pointer(), &target);

    vxval i(1);
    i.add(p);
    EXPECT_EQ(i.type(), VX_INT);
    EXPECT_EQ(i.as_int(), 1);
}

TEST(vxval, string_operations_convert_first) {
    vxval v(12);
    v.append("ab");
    EXPECT_EQ(v.type(), VX_STRING);
    EXPECT_EQ(v.view(), "12ab");
    // Source and target are the same buffer here, so the four bytes to add must stay readable
    // while the text grows.
    v.append(v);  // appending itself
    EXPECT_EQ(v.view(), "12ab12ab");
    v.drop_prefix(2);
    EXPECT_EQ(v.view(), "ab12ab");
    // A count of 0 or one beyond the length changes nothing, whereas exactly the length, 6 below,
    // empties the text.
    v.drop_prefix(0);
    v.drop_prefix(100);
    EXPECT_EQ(v.view(), "ab12ab");
    v.drop_prefix(6);
    EXPECT_EQ(v.view(), "");

    vxval c("MiXeD \xc9");
    c.to_upper();
    // Case changes touch ASCII letters alone; the byte 0xc9 stays the same both ways.
    EXPECT_EQ(c.view(), "MIXED \xc9");
    c.to_lower();
    EXPECT_EQ(c.view(), "mixed \xc9");
}

TEST(vxval, prefix_and_text_of) {
    vxval a;
    a.assign_prefix(vxval("abcdef"), 3);
    EXPECT_EQ(a.view(), "abc");
    // A count beyond the source's length is cut to that length.
    a.assign_prefix(vxval("ab"), 10);
    EXPECT_EQ(a.view(), "ab");
    a.assign_text_of(vxval(2.5));
    EXPECT_EQ(a.type(), VX_STRING);
    EXPECT_EQ(a.view(), "2.5");
}

TEST(vxval, move_takes_the_buffer_over) {
    vxval a("a long enough string");
    const char* buffer = a.text().data();
    vxval b;
    b.move_from(a);
    EXPECT_EQ(b.text().data(), buffer);
    EXPECT_EQ(a.length(), 0);
}

TEST(vxval, compare_forms) {
    // Operands of different kinds can be equal.
    EXPECT_EQ(vxval(10).compare(vxval("10")), 0);
    EXPECT_LT(vxval("a").compare(vxval("b")), 0);
    EXPECT_NE(vxval("a").compare(vxval("A")), 0);
    EXPECT_EQ(vxval("abc").compare_nocase(vxval("ABC")), 0);
}

TEST(vxval, replace_single_and_multi_byte) {
    struct row {
        const char* text;
        const char* what;
        const char* with;
        const char* result;
    } rows[] = {
        {"a/b/c", "/", "\\", "a\\b\\c"},
        {"a/b", "/", "::", "a::b"},
        {"a::b", "::", "/", "a/b"},
        {"one two one", "one", "1", "1 two 1"},
        {"x", "", "y", "x"},
    };
    for (const row& r : rows) {
        vxval v(r.text);
        v.replace(vxval(r.what), vxval(r.with));
        EXPECT_EQ(v.view(), r.result) << r.text;
    }
}

TEST(vxval, duration_and_octal_formats) {
    vxval v;
    v.format_duration(90061);
    // 90061 s is 86400 + 3600 + 60 + 1. The whole day is dropped, so the hours show 01 and not 25.
    EXPECT_EQ(v.view(), "01:01:01");
    v.format_duration(59);
    EXPECT_EQ(v.view(), "00:00:59");
    struct row {
        unsigned mode;
        bool special;
        bool zero;
        const char* text;
    } rows[] = {{0755, false, false, "755"}, {0755, true, false, "0755"}, {0755, true, true, "00755"},
                {04755, false, false, "755"}, {04755, true, false, "4755"}, {0644, false, true, "0644"}};
    for (const row& r : rows) {
        // `special` adds the digit above the lowest three, 0 for 0755 and 4 for 04755, and `zero`
        // puts one more 0 in front. Without `special` that digit is lost, so 04755 prints as 755.
        v.format_octal_mode(r.mode, r.special, r.zero);
        EXPECT_EQ(v.view(), r.text);
    }
}

TEST(vxval, number_format_groups_digits) {
    number_format nf;
    vxval v;
    v.format_number(vxval(1234567), nf);
    EXPECT_EQ(v.view(), "1,234,567");
    // The tie moves away from zero; rounding half to even would give -1,234.
    v.format_number(vxval("-1234.5"), nf);
    EXPECT_EQ(v.view(), "-1,235");  // rounded like the system formatter
    // Rounding has to come before grouping, because the carry from 999.5 to 1000 adds the digit
    // that calls for a separator.
    v.format_number(vxval("999.5"), nf);
    EXPECT_EQ(v.view(), "1,000");
    nf.decimals = 2;
    std::snprintf(nf.thousand_sep, sizeof nf.thousand_sep, ".");
    std::snprintf(nf.decimal_sep, sizeof nf.decimal_sep, ",");
    v.format_number(vxval("1234.5"), nf);
    EXPECT_EQ(v.view(), "1.234,50");
    v.format_number(vxval(12), nf);
    EXPECT_EQ(v.view(), "12,00");
}

TEST(vxval, local_time_round_trip) {
    const int32_t t = 1700000000;
    // The local value depends on the machine's time zone, so the round trip is checked instead of
    // the value itself.
    EXPECT_EQ(local_to_utc_seconds(utc_to_local_seconds(t)), t);
    EXPECT_GT(unix_now(), 1700000000);
}

TEST(read_token, quoting_rules) {
    struct row {
        const char* input;
        bool result;
        const char* token;
        const char* rest;
    } rows[] = {
        {"  plain rest", true, "plain", " rest"},
        {"\t\"quoted text\" after", true, "quoted text", " after"},
        {"'single'x", true, "single", "x"},
        {"\"a\\\"b\"", true, "a\"b", ""},
        {"\"a\\nb\"", true, "a\\nb", ""},
        {"\"open to end", true, "open to end", ""},
        {"\"ends in backslash\\", true, "ends in backslash", ""},
        {"\"\"", true, "", ""},
        {"   ", false, "", ""},
        {"", false, "", ""},
    };
    for (const row& r : rows) {
        const char* cursor = r.input;
        vxval out;
        // The cursor is passed by reference and stops before the blank that ends a bare token, or
        // just after a closing quote. A backslash is removed before a quote but kept before n. The
        // result is what tells an empty quoted token (true) from exhausted input (false), since
        // the token is "" in both cases.
        EXPECT_EQ(read_token(cursor, out), r.result) << r.input;
        EXPECT_EQ(out.view(), r.token) << r.input;
        EXPECT_STREQ(cursor, r.rest) << r.input;
    }
}
