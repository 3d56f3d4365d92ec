/*
 * Tests a registry kept on disk, with one folder per key part and the values of a key in a .values
 * file of tagged text. A key must be created before values can be written to it, and a read fills
 * a table whose entries name the wanted values. The tests cover file modes, the conversion of
 * value types, merging of writes, refused names and unreadable files. After a refusal they also
 * look at the disk to see that nothing was changed.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

constexpr std::string_view subkey = "Software\\VEXO\\KQV";

// Returns 0xffff when stat fails; the mask leaves at most 07777, so the failure value can never
// equal a real mode.
unsigned mode_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0xffff;
    return st.st_mode & 07777;
}

vxval* at(vxhash& h, std::string_view name) { return h.find(name); }

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The registry folder is a process-wide setting, so it is saved and put back. root_ is not created
// here, which lets a test tell from its absence that a call wrote nothing.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = registry_folder();
        root_ = dir_.file("registry");
        set_registry_folder(root_);
    }
    void TearDown() override { set_registry_folder(saved_); }

    // Each backslash of subkey becomes a folder level below the root key's name. The values sit in
    // the key's own folder, in a file whose name is refused as a key part.
    std::string key_folder() const { return root_ + "/HKEY_LOCAL_MACHINE/Software/VEXO/KQV"; }
    std::string values_file() const { return key_folder() + "/.values"; }

    temp_dir dir_;
    std::string root_;
    std::string saved_;
};

TEST_F(Registry, InstallCreatesOwnerOnlyFoldersAndValuesFile) {
    const mode_t old_mask = ::umask(0);  // the modes must not depend on a permissive umask
    const bool created = create_registry_key(HKEY_LOCAL_MACHINE_NAME, subkey);
    ::umask(old_mask);
    ASSERT_TRUE(created);
    for (const std::string& folder : {root_, root_ + "/HKEY_LOCAL_MACHINE", root_ + "/HKEY_LOCAL_MACHINE/Software",
                                      root_ + "/HKEY_LOCAL_MACHINE/Software/VEXO", key_folder()}) {
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
    EXPECT_EQ(mode_of(values_file()), 0600u);
    EXPECT_EQ(read_bytes(values_file()), "");
    // Installing again keeps what is there.
    vxhash values;
    values.set(vxval("install_string"), vxval("abc"));
    ASSERT_TRUE(write_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, values));
    ASSERT_TRUE(create_registry_key(HKEY_LOCAL_MACHINE_NAME, subkey));
    vxhash read;
    read.set(vxval("install_string"), vxval(""));
    ASSERT_TRUE(read_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, read));
    EXPECT_EQ(at(read, "install_string")->text().str(), "abc");
}

TEST_F(Registry, ValuesKeepTheirTypes) {
    ASSERT_TRUE(create_registry_key(HKEY_LOCAL_MACHINE_NAME, subkey));
    vxhash values;
    values.set(vxval("plain"), vxval("QUJD+/== text"));
    // The explicit 14 keeps the zero byte: 4 + 2 + 4 + 1 + 3 characters. Without it the text would
    // end after next.
    values.set(vxval("controls"), vxval(std::string_view("line\r\nnext\0nul", 14)));
    values.set(vxval("high"), vxval("caf\xc3\xa9 <&>"));
    values.set(vxval("trailing"), vxval("space "));
    values.set(vxval("empty"), vxval(""));
    values.set(vxval("number"), vxval(-5));
    values.set(vxval("flag"), vxval::boolean(true));
    values.set(vxval("real"), vxval::real(1.5));
    values.set(vxval("pointer"), vxval(static_cast<void*>(&values)));
    ASSERT_TRUE(write_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, values));
    EXPECT_EQ(mode_of(values_file()), 0600u);

    vxhash read;
    // The sentinel text tells a value that was really read, even an empty one, from an entry left
    // alone. Of the ten names, missing is dropped, so nine remain.
    for (const char* name : {"plain", "controls", "high", "trailing", "empty", "number", "flag", "real", "pointer", "missing"})
        read.set(vxval(name), vxval("sentinel"));
    ASSERT_TRUE(read_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, read));

    EXPECT_EQ(at(read, "plain")->text().str(), "QUJD+/== text");
    EXPECT_EQ(at(read, "controls")->text().str(), std::string("line\r\nnext\0nul", 14));
    EXPECT_EQ(at(read, "high")->text().str(), "caf\xc3\xa9 <&>");
    EXPECT_EQ(at(read, "trailing")->text().str(), "space ");
    EXPECT_TRUE(at(read, "empty")->is_string());
    EXPECT_EQ(at(read, "empty")->text().str(), "");
    EXPECT_EQ(at(read, "number")->type(), VX_INT);
    EXPECT_EQ(at(read, "number")->as_int(), -5);
    EXPECT_EQ(at(read, "flag")->type(), VX_INT);
    EXPECT_EQ(at(read, "flag")->as_int(), 1);
    // A real comes back as a string of its eight raw bytes, not as a number, so a caller has to
    // convert it. A pointer loses its value and comes back as an empty string.
    double d = 1.5;
    EXPECT_EQ(at(read, "real")->text().str(), std::string(reinterpret_cast<const char*>(&d), 8));
    EXPECT_TRUE(at(read, "pointer")->is_string());
    EXPECT_EQ(at(read, "pointer")->text().str(), "");
    EXPECT_EQ(at(read, "missing"), nullptr);
    EXPECT_EQ(read.count(), 9);
}

TEST_F(Registry, WritingKeepsOtherValuesAndReplacesOne) {
    ASSERT_TRUE(create_registry_key(HKEY_LOCAL_MACHINE_NAME, subkey));
    vxhash first;
    first.set(vxval("a"), vxval("1"));
    first.set(vxval("b"), vxval("2"));
    ASSERT_TRUE(write_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, first));
    vxhash second;
    second.set(vxval("b"), vxval("two"));
    // Only b is in the second table, so a must survive: a write merges into the stored values
    // instead of replacing them all.
    ASSERT_TRUE(write_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, second));
    vxhash read;
    read.set(vxval("a"), vxval(""));
    read.set(vxval("b"), vxval(""));
    ASSERT_TRUE(read_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, read));
    EXPECT_EQ(at(read, "a")->text().str(), "1");
    EXPECT_EQ(at(read, "b")->text().str(), "two");

    ASSERT_TRUE(delete_registry_value(HKEY_LOCAL_MACHINE_NAME, subkey, "a"));
    ASSERT_TRUE(read_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, read));
    EXPECT_EQ(at(read, "a"), nullptr);
    EXPECT_NE(at(read, "b"), nullptr);
}

TEST_F(Registry, AMissingKeyIsNeverCreatedByWriting) {
    vxhash values;
    values.set(vxval("install_string"), vxval("abc"));
    EXPECT_FALSE(write_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, values));
    EXPECT_FALSE(exists(root_));
    EXPECT_FALSE(read_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, values));
    // When the key itself is missing, the read fails and leaves the table as it was, unlike a
    // missing value under an existing key, which loses its entry.
    EXPECT_EQ(values.count(), 1);  // untouched

    // A parent key alone is not the key.
    ASSERT_TRUE(create_registry_key(HKEY_LOCAL_MACHINE_NAME, "Software\\VEXO"));
    EXPECT_FALSE(write_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, values));
    EXPECT_FALSE(exists(key_folder()));
}

TEST_F(Registry, BadNamesAreRefusedAndWriteNothing) {
    ASSERT_TRUE(create_registry_key(HKEY_LOCAL_MACHINE_NAME, subkey));
    // These names try to climb out of the root with .., leave empty parts through a leading or
    // doubled backslash, contain a slash, or use .values, which would collide with the file of
    // that name.
    for (std::string_view bad : {"..", "Software\\..\\..", "Software\\\\KQV", "Software\\.values", "a/b", "", "\\Software"}) {
        EXPECT_FALSE(create_registry_key(HKEY_LOCAL_MACHINE_NAME, bad)) << bad;
        vxhash values;
        values.set(vxval("x"), vxval("y"));
        EXPECT_FALSE(write_registry_values(HKEY_LOCAL_MACHINE_NAME, bad, values)) << bad;
        EXPECT_FALSE(read_registry_values(HKEY_LOCAL_MACHINE_NAME, bad, values)) << bad;
    }
    EXPECT_FALSE(create_registry_key("..", "x"));
    EXPECT_FALSE(create_registry_key("a/b", "x"));

    // A value name becomes an element name in the file, which rules out spaces, markup, a leading
    // digit and the empty name.
    for (const char* bad : {"two words", "<tag>", "1st", "", "a/b"}) {
        vxhash values;
        // The good value shares the table with the bad name: one refused name must stop the whole
        // write, as the empty file checked at the end confirms.
        values.set(vxval("good"), vxval("value"));
        values.set(vxval(bad), vxval("value"));
        EXPECT_FALSE(write_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, values)) << bad;
    }
    EXPECT_EQ(read_bytes(values_file()), "");
}

TEST_F(Registry, StoredTextsThatCannotBeReadAreDropped) {
    ASSERT_TRUE(create_registry_key(HKEY_LOCAL_MACHINE_NAME, subkey));
    ASSERT_TRUE(write_bytes(values_file(),
                            "<bad_dword>dword:12</bad_dword>\r\n"
                            "<bad_hex>hex:ABC</bad_hex>\r\n"
                            "<expand>expand_sz:whatever</expand>\r\n"
                            "<good>sz:ok</good>\r\n"
                            "<untagged>just text</untagged>\r\n"));
    vxhash read;
    for (const char* name : {"bad_dword", "bad_hex", "expand", "good", "untagged"}) read.set(vxval(name), vxval(""));
    ASSERT_TRUE(read_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, read));
    EXPECT_EQ(at(read, "bad_dword"), nullptr);
    EXPECT_EQ(at(read, "bad_hex"), nullptr);
    EXPECT_EQ(at(read, "untagged"), nullptr);
    ASSERT_NE(at(read, "expand"), nullptr);  // another type reads as the empty string
    EXPECT_EQ(at(read, "expand")->text().str(), "");
    EXPECT_EQ(at(read, "good")->text().str(), "ok");
}

TEST_F(Registry, AValuesFileThatCannotBeReadIsNotReplaced) {
    ASSERT_TRUE(create_registry_key(HKEY_LOCAL_MACHINE_NAME, "Software"));
    // Cutting the last four characters leaves the parent folder. These levels are made by hand
    // because create_registry_key would put a regular values file into the last one.
    ASSERT_EQ(::mkdir(key_folder().substr(0, key_folder().size() - 4).c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(key_folder().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(values_file().c_str(), 0700), 0);  // a folder where the file belongs
    vxhash values;
    values.set(vxval("c"), vxval("3"));
    // A write keeps the other stored values, so it must fail when it cannot read them; taking the
    // file as empty would lose them.
    EXPECT_FALSE(write_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, values));
    EXPECT_FALSE(read_registry_values(HKEY_LOCAL_MACHINE_NAME, subkey, values));
    struct stat st;
    ASSERT_EQ(::stat(values_file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
