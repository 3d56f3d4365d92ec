// The shared rules of where a walk may write and which links it may follow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "browsers/path_guard.h"
#include "tests/support/temp_dir.h"

TEST(PathGuard, RemoteLinksThatLeadBackUp) {
    struct link_case {
        const char* folder;
        const char* target;
        bool upwards;
    };
    const link_case cases[] = {
        {"/a/b", ".", true},
        {"/a/b", "./", true},
        {"/a/b", "..", true},
        {"/a/b", "../..", true},
        {"/a/b", "../../..", true},  // above the root is the root
        {"/a/b", "/", true},
        {"/a/b", "/a", true},
        {"/a/b", "/a/b/", true},
        {"/a/b", "c/../..", true},
        {"/a/b", "c", false},
        {"/a/b", "../c", false},
        {"/a/b", "/a/bc", false},  // a name that only starts the same
        {"/a/bc", "/a/b", false},
        {"/a/b", "", false},
        {"/", "x", false},
        {"/", ".", true},
    };
    for (const link_case& c : cases)
        EXPECT_EQ(remote_link_leads_upwards(c.folder, c.target), c.upwards) << c.folder << " -> " << c.target;
    EXPECT_EQ(normalized_remote_path("//a/./b//../c/"), "/a/c");
    EXPECT_EQ(normalized_remote_path(""), "/");
    EXPECT_TRUE(remote_folder_entered({"/x", "/a/c/"}, "/a/b/../c"));
    EXPECT_FALSE(remote_folder_entered({"/x", "/a/c"}, "/a/cd"));
}

TEST(PathGuard, LocalTargetsAreJudgedWithoutFollowingLinks) {
    temp_dir tmp;
    const std::string file = tmp.file("file");
    std::ofstream(file) << "x";
    ASSERT_EQ(::mkdir(tmp.file("dir").c_str(), 0777), 0);
    ASSERT_EQ(::symlink(tmp.file("dir").c_str(), tmp.file("to-dir").c_str()), 0);
    ASSERT_EQ(::symlink(tmp.file("nowhere").c_str(), tmp.file("dangling").c_str()), 0);
    ASSERT_EQ(::symlink(file.c_str(), tmp.file("to-file").c_str()), 0);
    ASSERT_EQ(::mkfifo(tmp.file("fifo").c_str(), 0600), 0);

    EXPECT_EQ(local_target(file), LOCAL_TARGET_FILE);
    EXPECT_EQ(local_target(tmp.file("dir")), LOCAL_TARGET_FOLDER);
    EXPECT_EQ(local_target(tmp.file("to-dir")), LOCAL_TARGET_LINK);
    EXPECT_EQ(local_target(tmp.file("dangling")), LOCAL_TARGET_LINK);
    EXPECT_EQ(local_target(tmp.file("fifo")), LOCAL_TARGET_OTHER);
    EXPECT_EQ(local_target(tmp.file("absent")), LOCAL_TARGET_ABSENT);

    EXPECT_EQ(make_local_folder_nofollow(tmp.file("new")), 0);
    EXPECT_EQ(make_local_folder_nofollow(tmp.file("new")), 0);  // an existing real folder is fine
    EXPECT_EQ(make_local_folder_nofollow(tmp.file("to-dir")), ELOOP);
    EXPECT_EQ(make_local_folder_nofollow(tmp.file("dangling")), ELOOP);
    EXPECT_EQ(local_target(tmp.file("nowhere")), LOCAL_TARGET_ABSENT);  // nothing made through it
    EXPECT_EQ(make_local_folder_nofollow(file), ENOTDIR);
    EXPECT_EQ(make_local_folder_nofollow(tmp.file("absent/inner")), ENOENT);

    EXPECT_EQ(open_local_nofollow(tmp.file("dangling"), O_WRONLY | O_CREAT), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(local_target(tmp.file("nowhere")), LOCAL_TARGET_ABSENT);
    const int fd = open_local_nofollow(tmp.file("plain"), O_WRONLY | O_CREAT);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);

    EXPECT_NE(local_write_refusal(tmp.file("to-file")), "");
    EXPECT_NE(local_write_refusal(tmp.file("dangling")), "");
    EXPECT_EQ(local_write_refusal(file), "");
    EXPECT_EQ(local_write_refusal(tmp.file("absent")), "");
    // The partial file beside a target is judged too.
    ASSERT_EQ(::symlink(tmp.file("elsewhere").c_str(), (tmp.file("target") + ".kqv-part").c_str()), 0);
    EXPECT_NE(local_write_refusal(tmp.file("target")), "");
}

// A copy takes links as links, never writes onto an entry that is there, and what it cannot
// finish leaves nothing of itself behind.
TEST(PathGuard, LocalCopyTakesLinksAsLinksAndLeavesNothingHalfDone) {
    temp_dir tmp;
    ASSERT_EQ(::mkdir(tmp.file("src").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(tmp.file("src/d").c_str(), 0700), 0);
    std::ofstream(tmp.file("src/a.txt")) << "abc";
    std::ofstream(tmp.file("src/d/b.txt")) << "b";
    ASSERT_EQ(::symlink(tmp.file("src").c_str(), tmp.file("src/d/up").c_str()), 0);  // back to the top
    std::string failed;
    ASSERT_EQ(copy_local_tree(tmp.file("src"), tmp.file("dst"), failed), 0) << failed;
    std::ifstream a(tmp.file("dst/a.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), "abc");
    EXPECT_EQ(local_target(tmp.file("dst/d/b.txt")), LOCAL_TARGET_FILE);
    EXPECT_EQ(local_target(tmp.file("dst/d/up")), LOCAL_TARGET_LINK);
    char target[512] = {};
    ASSERT_GT(::readlink(tmp.file("dst/d/up").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), tmp.file("src"));
    struct stat st {};
    ASSERT_EQ(::stat(tmp.file("dst/d").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Onto an entry that is there: refused, the entry untouched.
    std::ofstream(tmp.file("taken")) << "mine";
    EXPECT_EQ(copy_local_tree(tmp.file("src/a.txt"), tmp.file("taken"), failed), EEXIST);
    std::ifstream taken(tmp.file("taken"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "mine");

    // An entry no copy can take (a pipe) ends the copy; the half-made folder goes again.
    ASSERT_EQ(::mkfifo(tmp.file("src/d/pipe").c_str(), 0600), 0);
    EXPECT_EQ(copy_local_tree(tmp.file("src"), tmp.file("half"), failed), ENOTSUP);
    EXPECT_EQ(failed, tmp.file("src/d/pipe"));
    EXPECT_EQ(local_target(tmp.file("half")), LOCAL_TARGET_ABSENT);
}
