/*
 * Checks write_key_value_file and read_key_value_file against real files in a temporary folder. A
 * table goes out as one escaped element per value, sorted by name, and comes back through the
 * reader with the same bytes. Prepared files fix the parsing rules and error texts, and a write
 * that fails halfway must leave the earlier file intact.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/keyvalue_file.h"
#include "tests/support/temp_dir.h"

namespace {

// Lists the values stored under a key in list order. An absent key gives an empty vector, so a
// test fails on the comparison instead of following a null pointer.
std::vector<std::string> values_of(vxhash_array& table, const char* key) {
    std::vector<std::string> out;
    vxarr* values = table.get_array(std::string_view(key));
    for (vxarrnode* n = values ? values->first_node() : nullptr; n; n = n->next) out.push_back(n->value.str());
    return out;
}

}  // namespace

TEST(keyvalue_file, writes_sorted_escaped_lines) {
    temp_dir dir;
    vxhash_array table;
    // The name b goes in before a but must come out after it, while the two values of a keep the
    // order in which they were added.
    table.add(vxval("b"), vxval("x"));
    table.add(vxval("a"), vxval(1));
    table.add(vxval("a"), vxval(2));
    table.add(vxval("c"), vxval("<&>\"\xe9"));
    vxval path(dir.file("sync.txt"));
    ASSERT_EQ(write_key_value_file(path, table), 1);
    EXPECT_EQ(read_bytes(dir.file("sync.txt")),
              "<a>1</a>\r\n<a>2</a>\r\n<b>x</b>\r\n<c>&lt;&amp;&gt;&quot;&#233;</c>\r\n");

    vxhash_array empty;
    ASSERT_EQ(write_key_value_file(path, empty), 1);
    EXPECT_EQ(read_bytes(dir.file("sync.txt")), "");
}

TEST(keyvalue_file, values_read_back_unchanged) {
    temp_dir dir;
    // The text &amp; must have its own ampersand escaped in the file, or the reader would turn it
    // into a bare &.
    const std::vector<std::string> samples = {
        "plain", "a<b", "&amp; stays literal", "&#65; too", "\x80\xc3\xa9\xff", "quote \" and ' apostrophe",
        "two\r\nlines", "", "  spaced  ", "]]> <!-- x -->",
    };
    vxhash_array table;
    for (const std::string& s : samples) table.add(vxval("mask"), vxval(s));
    table.add(vxval("other_key"), vxval(""));
    vxval path(dir.file("rules.txt"));
    ASSERT_EQ(write_key_value_file(path, table), 1);

    vxcgi read;
    ASSERT_EQ(read_key_value_file(path, &read), 1);
    EXPECT_EQ(values_of(read, "mask"), samples);
    EXPECT_EQ(values_of(read, "other_key"), std::vector<std::string>{""});
    // Eleven values were added under two names, so count() counts names and not values.
    EXPECT_EQ(read.count(), 2);
}

TEST(keyvalue_file, reader_rules_and_failures) {
    temp_dir dir;
    // Upper-case names are lower-cased; nested elements and stray text are passed over.
    ASSERT_TRUE(write_bytes(dir.file("k.txt"), "<Key>1</Key>\r\nnoise<k2/><n><x>1</x></n><key>2</key>"));
    vxval path(dir.file("k.txt"));
    vxcgi table;
    ASSERT_EQ(read_key_value_file(path, &table), 1);
    EXPECT_EQ(values_of(table, "key"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(values_of(table, "k2"), std::vector<std::string>{""});
    EXPECT_EQ(table.count(), 2);

    EXPECT_EQ(read_key_value_file(path, nullptr), 0);

    vxval missing(dir.file("missing.txt"));
    vxcgi none;
    EXPECT_EQ(read_key_value_file(missing, &none), 0);
    EXPECT_EQ(none.error_text.str(), "Can't open file " + dir.file("missing.txt"));

    ASSERT_TRUE(write_bytes(dir.file("bad.txt"), "<a>1</a>\r\n<b>2</c>\r\n"));
    vxval bad(dir.file("bad.txt"));
    vxcgi broken;
    EXPECT_EQ(read_key_value_file(bad, &broken), 0);
    // Counted from 1, column 8 of the second line is the > that closes the end tag c, where the
    // mismatch with b is reported.
    EXPECT_EQ(broken.error_text.str(), "Line: 2, column: 8\r\nError: misplaced end tag.\r\n");
}

TEST(keyvalue_file, a_failed_rewrite_keeps_the_old_file) {
    temp_dir dir;
    const std::string file = dir.file("job.txt");
    ASSERT_TRUE(write_bytes(file, "<old>1</old>\r\n"));
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    vxval path(file);

    vxhash_array table;
    table.add(vxval("big"), vxval(std::string(100000, 'v')));
    {
        // The disk fills up during the write.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // Going over the file size limit raises SIGXFSZ, which ends the process by default; with
        // the signal ignored, the write call returns an error instead.
        const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit drops, since an unprivileged process could not raise a lowered hard
        // limit again. The value of 100000 bytes cannot fit in 4096.
        limit.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        EXPECT_EQ(write_key_value_file(path, table), 0);
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(read_bytes(file), "<old>1</old>\r\n");

    // A successful rewrite keeps the file's permissions.
    vxhash_array small;
    small.add(vxval("new"), vxval("2"));
    ASSERT_EQ(write_key_value_file(path, small), 1);
    EXPECT_EQ(read_bytes(file), "<new>2</new>\r\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    vxval in_missing_folder(dir.file("none/job.txt"));
    EXPECT_EQ(write_key_value_file(in_missing_folder, small), 0);
}
