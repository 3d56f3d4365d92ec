/*
 * Checks the settings record of a folder sync: its defaults, the splitting of mask strings into
 * lists, and the trip through a tagged text file. Loading looks the keys up in an order of its own
 * and stops at the first one absent, so several tests pin down how much of the record has changed
 * by then. The files lie in a temporary folder and come either from the record itself or from two
 * helpers that can leave out one key.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "sync/dir_sync_settings.h"

namespace {

// Must stay in alphabetical order, because the save test looks for each key from the place where
// the previous one was found.
const char* const all_keys[] = {"delete_missing", "local_dir",   "recursively",      "remote_dir",
                                "rule",           "size_end",    "size_filter",      "size_start",
                                "time_end",       "time_filter", "time_start",       "ui_files_include",
                                "ui_files_skip",  "ui_folder_include", "ui_folder_skip"};

// The value goes in unescaped, so one with an angle bracket or ampersand would make the file
// malformed.
std::string element(const std::string& key, const std::string& value) {
    return "<" + key + ">" + value + "</" + key + ">\r\n";
}

// A complete file with distinct values, leaving out one key (or none).
std::string file_without(const std::string& missing) {
    const std::pair<const char*, const char*> values[] = {
        {"delete_missing", "1"},        {"local_dir", "/home/u/site"}, {"recursively", "1"},
        {"remote_dir", "/pub/site"},    {"rule", "12345"},             {"size_end", "2048"},
        {"size_filter", "1"},           {"size_start", "1024"},        {"time_end", "2000000000"},
        {"time_filter", "1"},           {"time_start", "1000000000"},  {"ui_files_include", "*.txt; *.c"},
        {"ui_files_skip", "a*"},        {"ui_folder_include", "src"},  {"ui_folder_skip", ".git"}};
    std::string text;
    for (auto& [k, v] : values)
        if (missing != k) text += element(k, v);
    return text;
}

TEST(SyncSettings, DefaultsAndMasks) {
    dir_sync_settings_ex s;
    EXPECT_EQ(s.rule(), 59325u);
    EXPECT_EQ(s.rule_list.count(), 1);
    EXPECT_EQ(s.recursively, 0);
    EXPECT_FALSE(s.delete_missing);
    EXPECT_EQ(s.filter.size_end, 1048576u);
    EXPECT_EQ(s.filter.time_start, s.filter.time_end);
    EXPECT_EQ(s.files_include_list.count(), 1);
    EXPECT_EQ(s.files_skip_list.count(), 0);
    // The filter judges with this record's lists.
    EXPECT_EQ(s.filter.files_include_list, &s.files_include_list);

    // Blank parts yield no mask, so this string leaves an empty list in place of the default one,
    // while the three named parts below give three.
    s.files_include.assign(" ; ;  ");
    s.folders_skip.assign("a; b ;c");
    s.split_masks();
    EXPECT_EQ(s.files_include_list.count(), 0);
    EXPECT_EQ(s.folders_skip_list.count(), 3);

    // A copy's filter sees the copy's lists, not the original's.
    dir_sync_settings_ex copy(s);
    EXPECT_EQ(copy.filter.folders_skip_list, &copy.folders_skip_list);
    EXPECT_EQ(copy.folders_skip_list.count(), 3);

    // The remote folder is not among the things a reset restores, whereas the mask list goes from
    // none back to its single default.
    s.remote_dir.assign("/kept");
    s.reset_to_defaults();
    EXPECT_EQ(s.remote_dir.str(), "/kept");
    EXPECT_EQ(s.files_include_list.count(), 1);
}

TEST(SyncSettings, SaveWritesFifteenSortedKeysAndRoundTrips) {
    temp_dir dir;
    dir_sync_settings_ex s;
    // -1 and not 1, to show that the number travels as given and is not reduced to on or off.
    s.recursively = -1;
    s.set_rule((0xE7BDu & ~0x3u) | 2);
    s.delete_missing = 1;
    // Holds characters that need escaping in the file, and a semicolon, so after loading it must
    // split into two masks.
    s.files_include.assign("*.txt;<b>&");
    s.files_skip.assign("x*");
    s.folders_include.assign("*");
    s.folders_skip.assign("tmp");
    s.filter.time_filter = 1;
    s.filter.time_start = 100;
    s.filter.time_end = 200;
    s.filter.size_filter = 1;
    s.filter.size_start = 10;
    s.filter.size_end = 3221225472u;  // above 2^31: travels as a signed 32-bit count
    s.remote_dir.assign("/r & d");
    s.local_dir.assign(dir.path().c_str());
    vxval path(dir.file("job.txt"));
    ASSERT_EQ(s.save_to_file(path), 0);

    const std::string text = read_bytes(dir.file("job.txt"));
    size_t at = 0;
    // Each search starts at the previous hit, so a key written too early is not found again and
    // ends the test.
    for (const char* key : all_keys) {
        const size_t found = text.find(std::string("<") + key + ">", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_NE(text.find("<recursively>-1</recursively>\r\n"), std::string::npos);
    // 3221225472 - 4294967296 = -1073741824: the same 32 bits read as signed. Loading has to turn
    // this back into the unsigned size.
    EXPECT_NE(text.find("<size_end>-1073741824</size_end>"), std::string::npos);
    EXPECT_NE(text.find("&lt;b&gt;&amp;"), std::string::npos);

    dir_sync_settings_ex back;
    ASSERT_EQ(back.load_from_file(path), SYNC_LOAD_OK);
    EXPECT_EQ(back.recursively, -1);
    EXPECT_EQ(back.rule(), s.rule());
    EXPECT_TRUE(back.delete_missing);
    EXPECT_EQ(back.files_include.str(), "*.txt;<b>&");
    EXPECT_EQ(back.files_include_list.count(), 2);
    EXPECT_EQ(back.folders_skip_list.count(), 1);
    EXPECT_EQ(back.filter.time_start, 100);
    EXPECT_EQ(back.filter.time_end, 200);
    EXPECT_EQ(back.filter.size_start, 10u);
    EXPECT_EQ(back.filter.size_end, 3221225472u);
    EXPECT_EQ(back.remote_dir.str(), "/r & d");
    EXPECT_EQ(back.local_dir.str(), dir.path());

    // Saving over an unwritable place fails without crashing.
    vxval bad(dir.file("no/such/folder/job.txt"));
    EXPECT_NE(s.save_to_file(bad), 0);
}

TEST(SyncSettings, LoadStopsAtTheFirstMissingKey) {
    temp_dir dir;
    vxval path(dir.file("job.txt"));

    // Only local_dir missing: everything else, remote_dir included, is taken.
    ASSERT_TRUE(write_bytes(path.str(), file_without("local_dir")));
    dir_sync_settings_ex s;
    s.local_dir.assign("/old");
    // local_dir is looked up last. The result reports a missing key, yet the other values are
    // already in place and the masks have been split.
    EXPECT_EQ(s.load_from_file(path), SYNC_LOAD_KEY_MISSING);
    EXPECT_EQ(s.remote_dir.str(), "/pub/site");
    EXPECT_EQ(s.local_dir.str(), "/old");
    EXPECT_EQ(s.recursively, 1);  // "1" counts as on
    EXPECT_EQ(s.rule(), 12345u);  // bits 8 and 9 clear: kept as it is
    EXPECT_EQ(s.files_include_list.count(), 2);

    // "time_end" missing: the keys before it are read, masks are not re-split.
    ASSERT_TRUE(write_bytes(path.str(), file_without("time_end")));
    dir_sync_settings_ex t;
    const int32_t old_end = t.filter.time_end;
    EXPECT_EQ(t.load_from_file(path), SYNC_LOAD_KEY_MISSING);
    EXPECT_EQ(t.files_include.str(), "*.txt; *.c");
    EXPECT_EQ(t.files_include_list.count(), 1);  // still the default list
    EXPECT_EQ(t.filter.time_start, 1000000000);
    EXPECT_EQ(t.filter.time_end, old_end);
    // The file does hold size_filter 1, even ahead of the gap, but the lookup order puts time_end
    // before it, so the value is not reached.
    EXPECT_FALSE(t.filter.size_filter);

    // The first occurrence of a repeated key counts.
    ASSERT_TRUE(write_bytes(path.str(), element("rule", "7") + file_without("")));
    // The empty name leaves out nothing, so the file has rule 7 first and rule 12345 further on.
    dir_sync_settings_ex u;
    EXPECT_EQ(u.load_from_file(path), SYNC_LOAD_OK);
    EXPECT_EQ(u.rule(), 7u);
}

TEST(SyncSettings, UnreadableFileLeavesTheRecordUnchanged) {
    temp_dir dir;
    // One text breaks off inside its closing tag, the other closes under a different name. Both
    // begin with rule 1, so a loader that stored values while still parsing would fail the rule
    // check below.
    for (const std::string& content : {std::string("<rule>1</rul"), std::string("<rule>1</other>")}) {
        vxval path(dir.file("bad.txt"));
        ASSERT_TRUE(write_bytes(path.str(), content));
        dir_sync_settings_ex s;
        s.remote_dir.assign("/r");
        EXPECT_EQ(s.load_from_file(path), SYNC_LOAD_CANT_READ) << content;
        EXPECT_EQ(s.rule(), SYNC_DEFAULT_RULE);
        EXPECT_EQ(s.remote_dir.str(), "/r");
    }
    vxval missing(dir.file("absent.txt"));
    dir_sync_settings_ex s;
    EXPECT_EQ(s.load_from_file(missing), SYNC_LOAD_CANT_READ);
}

TEST(SyncSettings, DirectionThreeNeverDeletes) {
    dir_sync_settings_ex s;
    // The flag stays set through both halves of the test; only the direction changes the answer.
    s.delete_missing = 1;
    s.set_rule((SYNC_DEFAULT_RULE & ~SYNC_DIRECTION_MASK) | SYNC_BOTH);
    EXPECT_FALSE(s.deletes_extras());
    s.set_rule((SYNC_DEFAULT_RULE & ~SYNC_DIRECTION_MASK) | SYNC_DOWNLOAD);
    EXPECT_TRUE(s.deletes_extras());
}

}  // namespace
