/*
 * Pins down the contract of the pattern and string helpers: matching, splitting, joining,
 * trimming, entity decoding, template filling and mask conversion. Much of it is table driven: a
 * row pairs an input with its expected result, and the loop prints the input so that a failure
 * names its row. Arrays are often loaded with a stale item beforehand, so that an expected empty
 * result also proves the callee cleared them. One helper reads arrays without changing them, and
 * another switches the process locale for as long as it is in scope.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "text/regex.h"

namespace {

// Walks the nodes instead of popping, so the array keeps its contents and can be checked again. An
// empty array gives an empty vector.
std::vector<std::string> items(const vxarr& a) {
    std::vector<std::string> result;
    for (const vxarrnode* n = a.first_node(); n; n = n->next) {
        vxval v(n->value);
        result.push_back(v.str());
    }
    return result;
}

using strings = std::vector<std::string>;

// Runs a test body under a UTF-8 process locale, as the GUI program has one.
class utf8_locale {
public:
    utf8_locale() {
        // A null locale argument only queries. The returned string may be overwritten by the next
        // setlocale call, which is why the name is copied into saved_ before the switch below.
        const char* old = std::setlocale(LC_ALL, nullptr);
        saved_ = old ? old : "C";
        // When the system has no such locale, setlocale returns null and changes nothing; active_
        // then stays false and a test can skip itself.
        active_ = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    }
    // The locale belongs to the whole process, so the old one has to come back or later tests
    // would run under UTF-8.
    ~utf8_locale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

}  // namespace

TEST(regex, library_loads) {
    EXPECT_TRUE(load_regex_library());
    release_regex_library();
    // A match right after the release must still work, so releasing the library is not the end of
    // its use.
    EXPECT_EQ(match("a", 0, "a"), 0);
}

TEST(regex, match_fills_whole_match_and_groups) {
    vxarr out;
    ASSERT_EQ(match("([0-9]+)-([0-9]+)", 0, "10-20", &out), 0);
    // Item 0 is the whole match; the groups follow in the order of their opening parentheses.
    EXPECT_EQ(items(out), (strings{"10-20", "10", "20"}));

    // A group that took no part is an empty string, and the array is emptied first.
    ASSERT_EQ(match("(a)|(b)", 0, "xb", &out), 0);
    // The search finds "b" at offset 1: the whole match is "b", group 1 is empty and group 2 is
    // "b". Three items instead of six show that the first result was dropped.
    EXPECT_EQ(items(out), (strings{"b", "", "b"}));
}

TEST(regex, match_failures_report_the_library_code) {
    vxarr out;
    // Without this item the count of 0 below would also pass if match() left the array alone on
    // failure.
    out.push(vxval("stale"));
    EXPECT_NE(match("^abc$", 0, "abd", &out), 0);
    EXPECT_EQ(out.count(), 0);

    out.push(vxval("stale"));
    const int bad = match("(unclosed", 0, "unclosed", &out);
    EXPECT_NE(bad, 0);
    EXPECT_NE(bad, match("^abc$", 0, "abd"));  // a compile error is not "no match"
    EXPECT_EQ(out.count(), 0);
    EXPECT_NE(match("[", 0, "["), 0);
}

TEST(regex, flags_map_by_name) {
    EXPECT_NE(match("^readme$", 0, "README"), 0);
    EXPECT_EQ(match("^readme$", VX_RE_ICASE, "README"), 0);
    EXPECT_EQ(match("^(a+)$", VX_RE_NOSUB, "aaa"), 0);
    // Extended syntax is always on: + and | and () need no backslash.
    EXPECT_EQ(match("^(ab)+|z$", 0, "abab"), 0);
    // An explicit NOSUB with an out array still reports the groups.
    vxarr out;
    EXPECT_EQ(match("(b)", VX_RE_NOSUB, "abc", &out), 0);
    EXPECT_EQ(items(out), (strings{"b", "b"}));
}

TEST(regex, value_overload_matches_every_byte) {
    // The bytes after a NUL are part of the text.
    vxval pattern("^a[^x]b$");
    // The length is given explicitly; a view built from the bare literal would end at the NUL and
    // hold one byte.
    vxval text(std::string_view("a\0b", 3));
    vxarr out;
    EXPECT_EQ(match(pattern, 0, text, &out), 0);
    // Asserted, not expected, because the next line dereferences the first node.
    ASSERT_EQ(out.count(), 1);
    EXPECT_EQ(out.first_node()->value.text().length(), 3);
    // The only "b" stands behind the NUL, so a search that stopped there would report no match.
    EXPECT_EQ(match(vxval("b$"), 0, text), 0);

    vxval number(1234);
    // A numeric value is matched through its decimal text, here "1234".
    EXPECT_EQ(match(vxval("^[0-9]{4}$"), 0, number), 0);
}

// Names are bytes in any code page: a byte sequence that is not UTF-8 must match byte-wise
// even when the process runs in a UTF-8 locale.
TEST(regex, high_bytes_match_bytewise_in_a_utf8_locale) {
    utf8_locale loc;
    if (!loc.active()) GTEST_SKIP() << "no C.UTF-8 locale";
    vxarr out;
    // On its own, 0xE9 is an incomplete UTF-8 sequence, so a matcher that followed the locale
    // would find no character for "." to take.
    EXPECT_EQ(match("^caf.$", 0, "caf\xe9", &out), 0);
    EXPECT_EQ(items(out), (strings{"caf\xe9"}));
    EXPECT_EQ(match("^(.*)/([^/]+)$", 0, "dir\xff/\xfe\x80name", &out), 0);
    EXPECT_EQ(items(out), (strings{"dir\xff/\xfe\x80name", "dir\xff", "\xfe\x80name"}));
    // Valid UTF-8 is two bytes for one letter here: "." is one byte.
    EXPECT_NE(match("^caf.$", 0, "caf\xc3\xa9"), 0);
    EXPECT_EQ(match("^caf..$", 0, "caf\xc3\xa9"), 0);
    // Only ASCII letters fold case.
    EXPECT_EQ(match("^\xe9T\xe9$", VX_RE_ICASE, "\xe9t\xe9"), 0);
    // In Latin-1 these two bytes are the small and capital form of one letter, yet they must stay
    // different.
    EXPECT_NE(match("^\xe9$", VX_RE_ICASE, "\xc9"), 0);
    // The process locale is left as it was.
    EXPECT_NE(std::string(std::setlocale(LC_CTYPE, nullptr)).find("UTF-8"), std::string::npos);
}

TEST(regex, matching_is_safe_on_many_threads) {
    utf8_locale loc;
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is not resized while they run, so the
    // counters need no lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it; failures may be captured by
        // reference because the threads are joined before it goes away.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 500; ++i) {
                vxarr out;
                // Three items are due: the whole name, the part before the dot and the extension.
                // "TXT" fits [a-z]+ only through VX_RE_ICASE, so a lost flag would count as a
                // failure too.
                if (match("^(.+)\\.([a-z]+)$", VX_RE_ICASE, "\xe9\xff\x81.TXT", &out) != 0 || out.count() != 3)
                    ++failures[t];
                if (match("^x$", 0, "\xe9") == 0) ++failures[t];
            }
        });
    }
    // Joining first makes the counters final before they are compared, and keeps the locale from
    // being restored while a thread still matches.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(regex, split_at_pattern_cases) {
    struct row {
        const char* pattern;
        const char* text;
        int limit;
        strings expected;
    };
    // "a1b22c" is cut at "1" and at "22", giving a, b and c. A separator at either end gives an
    // empty piece there. Limit 1, an empty pattern, an empty text and a pattern that does not
    // compile all leave the array empty, while a text without a match comes back whole.
    const row rows[] = {
        {"[0-9]+", "a1b22c", 0, {"a", "b", "c"}},
        {",", "a,", 0, {"a", ""}},
        {",", ",a", 0, {"", "a"}},
        {"[0-9]+", "abc", 0, {"abc"}},
        {"[0-9]+", "a1b", 7, {"a", "b"}},   // limits other than 1 have no effect
        {"[0-9]+", "a1b", 1, {}},
        {"", "a1b", 0, {}},
        {"[0-9]+", "", 0, {}},
        {"x*", "abc", 0, {"abc"}},           // an empty match ends the splitting
        {"(", "a(b", 0, {}},                 // does not compile
        {" *; *", "a ; b;c", 0, {"a", "b", "c"}},
    };
    for (const row& r : rows) {
        vxarr out;
        out.push(vxval("stale"));
        split_at_pattern(r.pattern, 0, vxval(r.text), r.limit, out);
        EXPECT_EQ(items(out), r.expected) << r.pattern << " / " << r.text;
    }
    vxarr out;
    split_at_pattern("X", VX_RE_ICASE, vxval("axbXc"), 0, out);
    EXPECT_EQ(items(out), (strings{"a", "b", "c"}));
}

TEST(regex, split_literal_cases) {
    struct row {
        const char* separator;
        const char* text;
        int limit;
        strings expected;
    };
    // Unlike in the pattern version, the limit here caps the number of pieces: "a,b,c,d" with
    // limit 2 gives "a" and the uncut rest "b,c,d". A text shorter than the separator gives
    // nothing ("a" with "::"), but one of equal length that does not match is returned whole
    // ("ab").
    const row rows[] = {
        {";", "a;b", 0, {"a", "b"}},
        {";", ";", 0, {"", ""}},
        {";", "", 0, {}},
        {",", "a,,b", 0, {"a", "", "b"}},
        {",", "a,", 0, {"a", ""}},
        {",", "abc", 0, {"abc"}},
        {"::", "a", 0, {}},
        {"::", "ab", 0, {"ab"}},
        {"::", "a::b::c", 0, {"a", "b", "c"}},
        {",", "a,b,c,d", 2, {"a", "b,c,d"}},
        {",", "a,b,c,d", 3, {"a", "b", "c,d"}},
        {",", "a,b", 1, {}},
        {"", "a,b", 0, {}},
        {"aa", "aaa", 0, {"", "a"}},  // continues after each occurrence
    };
    for (const row& r : rows) {
        vxarr out;
        out.push(vxval("stale"));
        split(r.separator, vxval(r.text), out, r.limit);
        EXPECT_EQ(items(out), r.expected) << "'" << r.separator << "' / '" << r.text << "' / " << r.limit;
    }
}

TEST(regex, join_and_trim) {
    vxarr a;
    // Starts as a number, so joining an empty array has to turn it into an empty string and not
    // just leave it untouched.
    vxval out(5);
    join(a, ",", out);
    EXPECT_TRUE(out.is_string());
    EXPECT_EQ(out.str(), "");

    a.push(vxval("x"));
    a.push(vxval(42));
    a.push(vxval(""));
    join(a, ", ", out);
    // The empty last item still gets its separator, hence the trailing ", ".
    EXPECT_EQ(out.str(), "x, 42, ");

    struct row {
        const char* in;
        const char* out;
    };
    // Space, tab, CR and LF are stripped at both ends. Inner spaces stay, and a vertical tab does
    // not count as blank.
    const row rows[] = {
        {" \t\r\n a b \n", "a b"}, {"ab", "ab"}, {" \t ", ""}, {"", ""}, {"\va\v", "\va\v"},
    };
    for (const row& r : rows) {
        vxval v(r.in);
        trim(v);
        EXPECT_EQ(v.str(), r.out) << "'" << r.in << "'";
    }
    vxval n(7);
    trim(n);
    // Trimming converts the value to a string even when there is nothing to strip.
    EXPECT_TRUE(n.is_string());
    EXPECT_EQ(n.str(), "7");
}

TEST(regex, named_entities) {
    vxhash table;
    table.set(vxval("amp"), vxval("&"));
    table.set(vxval("lt"), vxval("<"));
    struct row {
        const char* in;
        bool ignore_case;
        const char* out;
    };
    // A well-formed name missing from the table becomes "!", as &gt; does in the first row. Text
    // that forms no name, such as "&1bad;", is left as it is.
    const row rows[] = {
        {"a &amp; b &lt;&gt;", false, "a & b <!"},
        {"&amp;lt;", false, "&lt;"},  // replacements are not scanned again
        {"&AMP;", false, "!"},
        {"&AMP;", true, "&"},
        {"no entities & here;", false, "no entities & here;"},
        {"&x.y-z:1;", false, "!"},
        {"&1bad;", false, "&1bad;"},
    };
    for (const row& r : rows) {
        vxval v(r.in);
        decode_named_entities(v, &table, r.ignore_case);
        EXPECT_EQ(v.str(), r.out) << r.in;
    }
    vxhash empty;
    vxval v("&amp;&lt;&quot;");
    // An empty table and a null one behave alike: no name is known, so every reference becomes
    // "!".
    decode_named_entities(v, &empty, false);
    EXPECT_EQ(v.str(), "!!!");
    vxval w("&amp;");
    decode_named_entities(w, nullptr, false);
    EXPECT_EQ(w.str(), "!");
}

TEST(regex, character_references) {
    struct row {
        const char* in;
        std::string out;
    };
    // Up to three characters between "&#" and ";" with a value up to 255 give one byte: "xe9" is
    // 233. "256" is short enough but too large, and "0065" is small enough but too long, so both
    // become "!". Without digits, "&#;" is not a reference.
    const row rows[] = {
        {"&#65;", "A"},
        {"&#xe9;", "\xe9"},
        {"&#x41;&#66;", "AB"},
        {"&#255;", "\xff"},
        {"&#256;", "!"},
        {"&#1234;", "!"},
        {"&#xfff;", "!"},
        {"&#0065;", "!"},  // more than three characters
        {"a&#;b", "a&#;b"},
        {"x &#32; y", "x   y"},
    };
    for (const row& r : rows) {
        vxval v(r.in);
        decode_character_references(v);
        EXPECT_EQ(v.str(), r.out) << r.in;
    }
}

TEST(regex, expand_variables_fills_templates) {
    vxhash table;
    table.set(vxval("user"), vxval("anna"));
    table.set(vxval("host"), vxval("ftp.example.org"));
    table.set(vxval("port"), vxval(21));
    // The value looks like a variable itself, which lets a row check that inserted text is not
    // scanned again.
    table.set(vxval("pct"), vxval("%host%"));

    struct row {
        const char* in;
        bool ignore_case;
        const char* out;
    };
    // Unknown names vanish here, whereas the entity decoders put "!" in their place. A percent
    // sign that encloses no name is ordinary text.
    const row rows[] = {
        {"%USER%", true, "anna"},
        {"%USER%", false, ""},
        {"USER %user%@%host%:%port%", false, "USER anna@ftp.example.org:21"},
        {"%pct%", false, "%host%"},  // not expanded twice
        {"%unknown%x", false, "x"},
        {"100% sure", false, "100% sure"},
        {"%%", false, "%%"},
    };
    for (const row& r : rows) {
        vxval v(r.in);
        expand_variables(v, &table, r.ignore_case);
        EXPECT_EQ(v.str(), r.out) << r.in;
    }
}

TEST(regex, substitute_engine_edges) {
    // A custom lookup sees the name without the stripped bytes; strips longer than the
    // match are clamped instead of reading outside it.
    static std::vector<std::string> seen;
    seen.clear();
    // The lambda needs no capture because seen is static. It records each name by its given
    // length, without relying on a terminating NUL.
    auto lookup = [](const char* name, int length, bool, const vxhash*, vxchar& replacement) {
        seen.emplace_back(name, static_cast<size_t>(length));
        replacement.assign("<>");
        return 1;  // only the first byte counts
    };
    vxval v("a[xy]b[z]");
    // The pattern matches "[xy]"; stripping one byte at either end leaves "xy" for the lookup. One
    // byte of "<>" is inserted, so the text becomes "a<b<".
    substitute(v, false, lookup, nullptr, "\\[[a-z]+\\]", 1, 1, "?");
    EXPECT_EQ(v.str(), "a<b<");
    EXPECT_EQ(seen, (strings{"xy", "z"}));

    seen.clear();
    vxval w("[q]");
    // Ten bytes are to be stripped from a match of three. The lookup still runs, once, with an
    // empty name.
    substitute(w, false, lookup, nullptr, "\\[[a-z]+\\]", 5, 5, "?");
    EXPECT_EQ(seen, (strings{""}));

    vxval unchanged("abc");
    // A pattern that does not compile leaves the value as it was.
    substitute(unchanged, false, lookup, nullptr, "(", 0, 0, "?");
    EXPECT_EQ(unchanged.str(), "abc");
    substitute(unchanged, false, lookup, nullptr, "x*", 0, 0, "?");  // empty match stops
    EXPECT_EQ(unchanged.str(), "abc");
}

TEST(regex, mask_to_pattern_cases) {
    struct row {
        const char* mask;
        const char* pattern;
    };
    // "*" becomes ".*", "?" becomes ".?", pattern characters get a backslash, and the result is
    // anchored at both ends. An empty mask stays empty and gets no anchors.
    const row rows[] = {
        {"*.txt", "^.*\\.txt$"},
        {"file(1).txt", "^file\\(1\\)\\.txt$"},
        {"a?c", "^a.?c$"},
        {"a\\b", "^a\\\\b$"},
        {"[x]{2}|^$+", "^\\[x\\]\\{2\\}\\|\\^\\$\\+$"},
        {"", ""},
    };
    for (const row& r : rows) {
        vxval v(r.mask);
        mask_to_pattern(v);
        EXPECT_EQ(v.str(), r.pattern) << r.mask;
    }
}

TEST(regex, converted_masks_match_names) {
    struct row {
        const char* mask;
        const char* name;
        bool matches;
    };
    // "?" stands for at most one byte, so "a?c" accepts "ac" and "abc" but not "abbc". The bracket
    // and parenthesis rows show the effect of escaping: unescaped, "file(1).txt" would be a group
    // and match "file1.txt".
    const row rows[] = {
        {"*.txt", "readme.TXT", true},
        {"*.txt", "readme.txt.bak", false},
        {"*.txt", "readmetxt", false},
        {"file(1).txt", "file(1).txt", true},
        {"file(1).txt", "file1.txt", false},
        {"a?c", "ac", true},
        {"a?c", "abc", true},
        {"a?c", "abbc", false},
        {"[ab].*", "[ab].x", true},
        {"[ab].*", "a.x", false},
        {"x\\y", "x\\y", true},
        {"*", "\xe9\xff", true},
    };
    for (const row& r : rows) {
        vxval pattern(r.mask);
        mask_to_pattern(pattern);
        EXPECT_EQ(match(pattern.c_str(), VX_RE_ICASE, r.name) == 0, r.matches) << r.mask << " / " << r.name;
    }
}
