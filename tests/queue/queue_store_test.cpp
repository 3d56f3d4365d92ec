// The queue file: items survive a write and a read with awkward names, a damaged file is set
// aside whole and never read in part, and items name their site by the site manager's path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/ftp_profile.h"
#include "queue/queue_store.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Builds a valid download record that each test then alters in the one or two fields it is about.
// The folder, failed, reason and root fields keep their defaults, so a test that needs them sets
// them itself.
queue_store_item item(const std::string& name, int direction = 1) {
    queue_store_item i;
    i.direction = direction;
    i.name = name;
    i.local_folder = "/home/u/in/";
    i.remote_folder = "/pub/";
    i.size = 5000000000LL;  // above 4 GiB
    i.modified = 1700000000;
    i.transfer_type = 1;
    i.overwrite_mode = 2;
    i.site_key = "Work/Mirror";
    return i;
}

// Hands ownership of the new profile to the tree through the unique_ptr. The raw pointer that
// comes back is only borrowed: the tests pass it as the parent of later entries or compare it with
// a lookup result.
ftp_profile* add(ftp_profile_tree& tree, ftp_profile* parent, ftp_profile_kind kind, const char* label,
                 const char* host = "", int port = 21, const char* user = "") {
    auto p = std::make_unique<ftp_profile>();
    p->kind = kind;
    p->label.assign(label);
    p->host.assign(host);
    p->host_port = port;
    p->user_name.assign(user);
    return add_profile(tree, std::move(p), parent);
}

}  // namespace

TEST(QueueStore, ItemsComeBackAsWrittenWithAwkwardNamesAndOwnerOnly) {
    temp_dir dir;
    const std::string path = dir.file("queue.txt");
    // Tab separates the fields, a line break ends an item and backslash starts an escape, so these
    // names would split or shift a record if they were written raw. The last one also carries a
    // two-byte UTF-8 letter.
    std::vector<queue_store_item> items = {item("plain.bin"), item("tab\there back\\slash", 0),
                                           item("line\nbreak\rand \xc3\xa9")};
    items[1].failed = 1;
    items[1].reason = "550 No such file\r\nsecond line";
    items[2].site_key = "";  // a quick connection: no site manager entry
    queue_store_item mirror = item("shown name");
    mirror.is_folder = 1;
    mirror.root_local = "/home/u/mirror";
    mirror.root_remote = "/srv/www";
    items.push_back(mirror);
    ASSERT_TRUE(save_queue_store(path, items));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<queue_store_item> back;
    std::string reason, aside;
    ASSERT_EQ(load_queue_store(path, back, reason, aside), QUEUE_STORE_LOADED) << reason;
    // Has to stop the test on a mismatch, because the loop below indexes both vectors by the same
    // k.
    ASSERT_EQ(back.size(), items.size());
    for (size_t k = 0; k < items.size(); ++k) {
        const queue_store_item &a = items[k], &b = back[k];
        EXPECT_EQ(b.name, a.name) << k;
        EXPECT_EQ(b.direction, a.direction) << k;
        EXPECT_EQ(b.size, a.size) << k;
        EXPECT_EQ(b.modified, a.modified) << k;
        EXPECT_EQ(b.transfer_type, a.transfer_type) << k;
        EXPECT_EQ(b.overwrite_mode, a.overwrite_mode) << k;
        EXPECT_EQ(b.is_folder, a.is_folder) << k;
        EXPECT_EQ(b.failed, a.failed) << k;
        EXPECT_EQ(b.reason, a.reason) << k;
        EXPECT_EQ(b.site_key, a.site_key) << k;
        EXPECT_EQ(b.local_folder, a.local_folder) << k;
        EXPECT_EQ(b.root_local, a.root_local) << k;
        EXPECT_EQ(b.root_remote, a.root_remote) << k;
    }
    // One line per item: a name's line break never starts a line of its own.
    const std::string text = read_bytes(path);
    // The extra line is the header, so four items give five line breaks, although one name and one
    // reason contain breaks of their own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(items.size() + 1));

    // No items: no file, so the next start restores nothing.
    ASSERT_TRUE(save_queue_store(path, {}));
    EXPECT_FALSE(fs::exists(path));
    // The vector still holds the four items of the earlier load, so finding it empty afterwards
    // shows that a load clears its output even when there is no file.
    EXPECT_EQ(load_queue_store(path, back, reason, aside), QUEUE_STORE_NONE);
    EXPECT_TRUE(back.empty());
}

TEST(QueueStore, ADamagedFileIsSetAsideWholeAndNothingOfItIsRead) {
    const std::string good_line = queue_store_text({item("a.bin")});
    // Cuts off the header and keeps the item line with its line break. The line starts with "item"
    // and a tab, five characters, so the case that replaces position 5 changes the direction digit
    // and nothing else.
    const std::string good_item = good_line.substr(good_line.find('\n') + 1);
    struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"another program's file", "<sites>\n"},
        {"empty", ""},
        {"cut in the middle of a line", good_line + "item\t1\t0"},
        {"a field missing", "kqv-queue 1\nitem\t1\t0\t0\t5\t0\t0\t0\t0\ta\t/l/\t/r/\t\t\t\n"},
        {"a direction that is neither", "kqv-queue 1\n" + std::string(good_item).replace(5, 1, "7")},
        {"a name that leaves its folder", queue_store_text({item("..")})},
        {"a name with a slash", queue_store_text({item("x/../../etc")})},
        {"a relative local folder", [] {
             queue_store_item i = item("a");
             i.local_folder = "rel/";
             return queue_store_text({i});
         }()},
        {"a broken escape", "kqv-queue 1\n" + std::string(good_item).replace(good_item.find("a.bin"), 5, "a\\q")},
        {"good items, then garbage", good_line + good_item + "garbage\n"},
    };
    // Each case gets its own folder. In a shared one the second case would find ".damaged" taken
    // and the expected name below would no longer hold.
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string path = dir.file("queue.txt");
        ASSERT_TRUE(write_bytes(path, c.text));
        // Starts with an item in the vector, so the empty check below proves that a damaged file
        // clears the caller's list.
        std::vector<queue_store_item> items = {item("left alone")};
        std::string reason, aside;
        EXPECT_EQ(load_queue_store(path, items, reason, aside), QUEUE_STORE_DAMAGED) << c.what;
        EXPECT_TRUE(items.empty()) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
        EXPECT_EQ(aside, path + ".damaged") << c.what;
        EXPECT_FALSE(fs::exists(path)) << c.what;
        // Equal bytes under the new name show that the content was kept as it was, including the
        // cut and empty cases.
        EXPECT_EQ(read_bytes(aside), c.text) << c.what;
    }

    // A second damaged file does not replace the first one set aside.
    temp_dir dir;
    const std::string path = dir.file("queue.txt");
    ASSERT_TRUE(write_bytes(path + ".damaged", "first"));
    ASSERT_TRUE(write_bytes(path, "second"));
    std::vector<queue_store_item> items;
    std::string reason, aside;
    EXPECT_EQ(load_queue_store(path, items, reason, aside), QUEUE_STORE_DAMAGED);
    // With ".damaged" taken, the number is added after the suffix and counting starts at 2.
    EXPECT_EQ(aside, path + ".damaged-2");
    EXPECT_EQ(read_bytes(path + ".damaged"), "first");
    EXPECT_EQ(read_bytes(aside), "second");
}

// Looks sites up in both directions: from a connection's host, port and user to a path of labels
// joined by slashes, and from such a path back to the profile.
TEST(QueueStore, ASiteIsNamedByItsPathInTheSiteManagerNeverByItsLogin) {
    ftp_profile_tree tree;
    reset_profiles(tree, nullptr);
    ftp_profile* work = add(tree, tree.root, PROFILE_GROUP, "Work");
    add(tree, work, PROFILE_SITE, "Mirror", "ftp.example.org", 21, "alice");
    // Differs from the first entry in port and in the case of the host, so only the port can tell
    // the two apart for the same user.
    ftp_profile* other = add(tree, work, PROFILE_SITE, "Mirror 2121", "FTP.Example.org", 2121, "alice");
    ftp_profile* anon = add(tree, tree.root, PROFILE_SITE, "Public", "pub.example.org", 21, "");
    // The entry's user name is empty, so this flag is what lets a connection logged in as
    // "anonymous" match it.
    anon->anonymous_login = 1;

    struct {
        const char* host;
        uint16_t port;
        const char* user;
        const char* key;
    } cases[] = {
        {"ftp.example.org", 21, "alice", "Work/Mirror"},
        {"ftp.example.org", 2121, "alice", "Work/Mirror 2121"},  // host names in any case
        {"ftp.example.org", 21, "bob", ""},                     // another login: no entry
        {"pub.example.org", 21, "anonymous", "Public"},
        {"elsewhere.example.org", 21, "alice", ""},
    };
    for (const auto& c : cases) {
        ftp_site site;
        site.host = c.host;
        site.port = c.port;
        site.user_name = c.user;
        // No profile here has a password set, yet matches are expected, so the password plays no
        // part in finding the entry.
        site.password = "secret";
        EXPECT_EQ(queue_site_key_for(tree, site), c.key) << c.host << ":" << c.port << " " << c.user;
    }
    EXPECT_EQ(queue_site_for_key(tree, "Work/Mirror 2121"), other);
    EXPECT_EQ(queue_site_for_key(tree, "Work"), nullptr);  // a group is not a site
    EXPECT_EQ(queue_site_for_key(tree, "Work/Gone"), nullptr);
    // An empty key is what a connection without an entry gets, so it must lead to no profile
    // rather than to the root.
    EXPECT_EQ(queue_site_for_key(tree, ""), nullptr);
}
