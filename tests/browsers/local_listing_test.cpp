/*
 * Builds a small folder on disk and checks what a local listing, and a node filled straight from a
 * path, report about it. Each test starts from a fresh folder with two fixed modification times,
 * so exact values can be compared. The tests list under an existing parent node, then at the top
 * level of a tree, and last fill single nodes without a tree. Symbolic links run through all
 * three, because a link is described by its target when that can be reached and still has to end a
 * loop.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "browsers/file_tree.h"
#include "tests/support/temp_dir.h"

namespace {

// AT_SYMLINK_NOFOLLOW would put the time on a link itself rather than on its target. The ASSERT
// leaves this helper alone, so the caller carries on after a failure.
void set_mtime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string current_directory() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// A folder with subfolders, files, a hidden and a read-only file, and symbolic links: to a
// folder, to the folder above (a loop for anyone descending), to itself, and to nothing.
class local_folder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("sub2").c_str(), 0755), 0);
        ASSERT_TRUE(write_bytes(dir.file("a.TXT"), "12345"));
        ASSERT_TRUE(write_bytes(dir.file(".hidden"), ""));
        ASSERT_TRUE(write_bytes(dir.file("ro"), "x"));
        // The mode is changed after the write, since 0444 would already refuse an ordinary user
        // opening the file for writing.
        ASSERT_EQ(chmod(dir.file("ro").c_str(), 0444), 0);
        // The link texts are relative and are resolved from the folder that holds the link, so
        // "sub" reaches the folder made above whatever the working directory is.
        ASSERT_EQ(symlink("sub", dir.file("link_dir").c_str()), 0);
        ASSERT_EQ(symlink("..", dir.file("up").c_str()), 0);
        ASSERT_EQ(symlink("self", dir.file("self").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
        // Times are set last, because writing a file or adding an entry to a folder moves its
        // modification time to now.
        set_mtime(dir.file("a.TXT"), 1100000000);
        set_mtime(dir.file("sub"), 1200000000);
    }

    temp_dir dir;
};

}  // namespace

TEST_F(local_folder, lists_folders_then_files_with_their_details) {
    vxfile_tree tree;
    vxfile_node* parent = new vxfile_node;
    parent->name.assign(dir.path().c_str());
    parent->is_dir = 1;
    tree.append_top(parent);
    // A child that is there beforehand shows whether a listing appends to the parent or replaces
    // what it holds.
    vxfile_node* old = new vxfile_node;
    old->name.assign("kept");
    tree.append_child(old, parent);

    // The working directory belongs to the whole process, so a listing must leave it as it found
    // it.
    const std::string cwd = current_directory();
    ASSERT_TRUE(tree.list_local_directory(dir.path(), parent));
    EXPECT_EQ(current_directory(), cwd);

    std::vector<const vxfile_node*> nodes;
    for (const vxfile_node* n = parent->first_child_node(); n; n = n->next_node()) {
        EXPECT_EQ(n->parent, parent);
        if (n->next) {
            EXPECT_EQ(n->next->prev, n);
        }
        nodes.push_back(n);
    }
    // One kept node, four folders and five files make 10; the entries "." and ".." are not listed.
    ASSERT_EQ(nodes.size(), 10u);
    EXPECT_EQ(nodes[0], old);  // what was there stays in front

    // The new entries: every folder before every file.
    std::set<std::string> folders, files;
    std::map<std::string, const vxfile_node*> by_name;
    bool file_seen = false;
    // Starts at 1 to leave out the kept node, which is not bound by the folders-first order.
    for (size_t i = 1; i < nodes.size(); ++i) {
        const std::string name = nodes[i]->name.text().str();
        by_name[name] = nodes[i];
        if (nodes[i]->is_dir) {
            EXPECT_FALSE(file_seen) << name << " comes after a file";
            folders.insert(name);
        } else {
            file_seen = true;
            files.insert(name);
        }
    }
    // Sets leave the order within each group open. Links to a folder count as folders, while
    // "self" and "dangling", which lead to nothing that can be opened, count as files.
    EXPECT_EQ(folders, (std::set<std::string>{"sub", "sub2", "link_dir", "up"}));
    EXPECT_EQ(files, (std::set<std::string>{"a.TXT", ".hidden", "ro", "self", "dangling"}));

    const vxfile_node* a = by_name["a.TXT"];
    EXPECT_EQ(a->size, 5u);
    EXPECT_EQ(a->extension.text().str(), ".txt");
    EXPECT_EQ(a->modified, 1100000000);
    EXPECT_EQ(a->attributes, 0u);
    EXPECT_EQ(by_name["sub"]->size, 0u);
    EXPECT_EQ(by_name["sub"]->modified, 1200000000);
    EXPECT_EQ(by_name["sub"]->attributes, FILE_ATTR_DIRECTORY);
    EXPECT_EQ(by_name["link_dir"]->attributes, FILE_ATTR_DIRECTORY | FILE_ATTR_REPARSE_POINT);
    EXPECT_EQ(by_name["link_dir"]->modified, 1200000000);  // described by its target
    EXPECT_EQ(by_name[".hidden"]->attributes, FILE_ATTR_HIDDEN);
    EXPECT_EQ(by_name["ro"]->attributes, FILE_ATTR_READONLY);
    // Masked, so that further attributes on a link that loops are neither demanded nor refused.
    EXPECT_EQ(by_name["self"]->attributes & FILE_ATTR_REPARSE_POINT, FILE_ATTR_REPARSE_POINT);
    EXPECT_EQ(attribute_letters(by_name["sub"]->attributes).str(), "D");
}

TEST_F(local_folder, lists_at_the_top_level_and_fails_on_what_is_no_folder) {
    vxfile_tree tree;
    ASSERT_TRUE(tree.list_local_directory(dir.path() + "/sub2", nullptr));  // empty folder
    EXPECT_EQ(tree.root, nullptr);
    ASSERT_TRUE(tree.list_local_directory(dir.path() + "/link_dir/", nullptr));
    EXPECT_EQ(tree.root, nullptr);
    // The same tree can be used again because the two listings before added nothing. The file goes
    // into "sub" and is then listed through the link to it.
    ASSERT_TRUE(write_bytes(dir.file("sub/inner"), "abc"));
    ASSERT_TRUE(tree.list_local_directory(dir.path() + "/link_dir", nullptr));
    ASSERT_NE(tree.root, nullptr);
    EXPECT_EQ(tree.root->name.text().str(), "inner");
    EXPECT_EQ(tree.root->parent, nullptr);

    // A fresh tree for each path, so an empty root shows that this very call added nothing.
    for (const std::string& bad : {dir.file("missing"), dir.file("a.TXT"), dir.file("self"), std::string()}) {
        vxfile_tree empty;
        EXPECT_FALSE(empty.list_local_directory(bad, nullptr)) << bad;
        EXPECT_EQ(empty.root, nullptr);
    }
}

TEST_F(local_folder, fill_from_local_path) {
    // The name keeps the whole path without its closing slash, except that "/" stays as it is.
    // Folders report size 0. The last path is built with its length, 3, because the text would
    // otherwise end at the zero byte.
    const struct {
        std::string path;
        bool ok;
        std::string name;
        bool dir;
        uint64_t size;
    } cases[] = {
        {dir.file("a.TXT"), true, dir.file("a.TXT"), false, 5},
        {dir.file("sub/"), true, dir.file("sub"), true, 0},
        {dir.file("link_dir"), true, dir.file("link_dir"), true, 0},
        {"/", true, "/", true, 0},
        {dir.file("missing"), false, "", false, 0},
        {"", false, "", false, 0},
        {std::string("a\0b", 3), false, "", false, 0},
    };
    for (const auto& c : cases) {
        vxfile_node node;
        ASSERT_EQ(node.fill_from_local_path(c.path), c.ok) << c.path;
        if (!c.ok) continue;
        EXPECT_EQ(node.name.text().str(), c.name);
        EXPECT_EQ(node.is_dir != 0, c.dir) << c.path;
        EXPECT_EQ(node.size, c.size) << c.path;
    }
    vxfile_node a;
    ASSERT_TRUE(a.fill_from_local_path(dir.file("a.TXT")));
    EXPECT_EQ(a.modified, 1100000000);
}
