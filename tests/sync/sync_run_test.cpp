// Synchronization runs over real trees against vsftpd and pure-ftpd: the remote tree is laid
// out directly in the server's home folder (times set with utime there), the run goes over
// FTP and the queue engine, and both trees are compared byte for byte afterwards.
#include <gtest/gtest.h>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "queue/ftp_queue_process_manager.h"
#include "queue/headless_queue_host.h"
#include "sync/sync_engine.h"
#include "tests/ftp/ftp_support.h"
#include "tests/support/file_trees.h"
#include "tests/support/temp_dir.h"

namespace {

using ftp_test::server_login;

const int32_t now = static_cast<int32_t>(::time(nullptr));
const int32_t hour = 3600;

void set_time(const std::string& path, int32_t modified) {
    struct utimbuf times {modified, modified};
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

uid_t owner_uid;
gid_t owner_gid;
int chown_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::lchown(path, owner_uid, owner_gid);
    return 0;
}

struct sync_rig {
    headless_queue_host host;
    ftp_queue_process_manager queue;
    temp_dir local_parent;
    std::string local;   // the local folder of the job
    std::string remote;  // the job's remote folder as the login sees it
    std::string remote_fs;  // the same on the file system
    std::string home;
    std::vector<std::string> errors;

    bool connect(const server_login& s, const std::string& folder) {
        home = s.home;
        remote = "/" + folder;
        remote_fs = home + remote;
        local = local_parent.file("local");
        ::mkdir(local.c_str(), 0777);
        ::mkdir(remote_fs.c_str(), 0777);
        ftp_test::configure(host.connection(), s);
        if (host.connection().log_in() != 0) return false;
        queue.browser = &host;
        queue.view = &host;
        queue.local_browser = &host;
        queue.max_threads = 3;
        queue.retry_count = 1;
        queue.transfer_type = 0;
        queue.init();
        queue.start();
        return true;
    }
    // The server must be able to write what the test laid out.
    void hand_over_remote() {
        struct stat st {};
        ::stat(home.c_str(), &st);
        owner_uid = st.st_uid;
        owner_gid = st.st_gid;
        ::nftw(remote_fs.c_str(), chown_entry, 16, FTW_PHYS);
    }
    dir_sync_settings_ex job(uint32_t rule, bool recursive = true) {
        dir_sync_settings_ex s;
        s.set_rule(rule);
        s.recursively = recursive ? -1 : 0;
        s.local_dir.assign(local.c_str());
        s.remote_dir.assign(remote.c_str());
        return s;
    }
    std::vector<std::string> plan(const dir_sync_settings_ex& s, int32_t tolerance = 600) {
        hand_over_remote();
        sync_engine engine(s, host.connection(), tolerance);
        engine.log = [this](std::string_view line) { errors.emplace_back(line); };
        std::vector<sync_action> actions;
        engine.plan(actions);
        std::vector<std::string> lines;
        for (const sync_action& a : actions) lines.push_back(format_action(a));
        return lines;
    }
    // The deleter the window would give (the trash); unset: local entries are removed.
    std::function<bool(const std::string&, bool, std::string&)> local_deleter;
    sync_report run(const dir_sync_settings_ex& s, int32_t tolerance = 600) {
        hand_over_remote();
        sync_engine engine(s, host.connection(), tolerance);
        engine.local_deleter = local_deleter;
        engine.queue = &queue;
        engine.queue_timeout_ms = 60000;
        engine.log = [this](std::string_view line) { errors.emplace_back(line); };
        std::vector<sync_action> actions;
        engine.plan(actions);
        return engine.execute(actions);
    }
    ~sync_rig() {
        queue.shutdown();
        if (!remote_fs.empty()) {
            ::nftw(
                remote_fs.c_str(),
                [](const char* p, const struct stat*, int type, struct FTW*) {
                    return type == FTW_DP ? ::rmdir(p) : ::unlink(p);
                },
                16, FTW_DEPTH | FTW_PHYS);
        }
    }
};

uint32_t rule_of(uint32_t direction, uint32_t copy = SYNC_COPY_MISSING | SYNC_COPY_OVERWRITE,
                 uint32_t time = SYNC_TIME_NEWER, uint32_t size = SYNC_SIZE_MASK) {
    return direction | SYNC_TYPE_BINARY | copy | SYNC_RESERVED | (direction & SYNC_DOWNLOAD ? uint32_t{SYNC_LINK_FILES} : 0u) |
           ((copy & SYNC_COPY_OVERWRITE) ? time | size : 0);
}

class SyncRun : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(ftp_test::server_from_env(GetParam(), server));
        folder = std::string("sync-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : folder)
            if (c == '/') c = '-';
    }
    server_login server;
    std::string folder;
};

TEST_P(SyncRun, DownloadMissingTreeThenNothingLeft) {
    sync_rig rig;
    ASSERT_TRUE(rig.connect(server, folder));
    const tree_map remote = {{"a.txt", "alpha\n"},
                             {"sub/b.bin", ftp_test::random_bytes(70000, 1)},
                             {"sub/deep/c", "c"},
                             {"empty", "<dir>"}};
    lay_out(rig.remote_fs, remote, now - 2 * hour);
    const sync_report r = rig.run(rig.job(rule_of(SYNC_DOWNLOAD)));
    EXPECT_EQ(r.failures, 0) << ::testing::PrintToString(rig.errors);
    EXPECT_EQ(r.transferred, 3);
    EXPECT_EQ(r.folders_made, 3);
    EXPECT_EQ(read_tree(rig.local), read_tree(rig.remote_fs));
    EXPECT_EQ(read_tree(rig.local), (tree_map{{"a.txt", "alpha\n"},
                                              {"sub", "<dir>"},
                                              {"sub/b.bin", remote.at("sub/b.bin")},
                                              {"sub/deep", "<dir>"},
                                              {"sub/deep/c", "c"},
                                              {"empty", "<dir>"}}));
    // The downloads took the remote times, so a second run finds nothing to do.
    for (const std::string& line : rig.plan(rig.job(rule_of(SYNC_DOWNLOAD))))
        EXPECT_EQ(line.rfind("skip ", 0), 0u) << line;
}

TEST_P(SyncRun, UploadNewerOverwritesOlderIsKept) {
    sync_rig rig;
    ASSERT_TRUE(rig.connect(server, folder));
    lay_out(rig.local, {{"new.txt", "local new"}, {"old.txt", "local old"}, {"only-local/x", "x"}}, now - 3 * hour);
    lay_out(rig.remote_fs, {{"new.txt", "remote"}, {"old.txt", "remote"}}, now - 3 * hour);
    set_time(rig.local + "/new.txt", now - hour);            // local newer
    set_time(rig.remote_fs + "/old.txt", now - hour);        // remote newer
    // Local links are read through; one leading back up is not followed.
    ASSERT_EQ(::symlink("new.txt", (rig.local + "/lf").c_str()), 0);
    ASSERT_EQ(::symlink("..", (rig.local + "/only-local/up").c_str()), 0);
    const sync_report r = rig.run(rig.job(rule_of(SYNC_UPLOAD)));
    EXPECT_EQ(r.failures, 0) << ::testing::PrintToString(rig.errors);
    EXPECT_EQ(read_tree(rig.remote_fs), (tree_map{{"new.txt", "local new"},
                                                  {"old.txt", "remote"},
                                                  {"lf", "local new"},
                                                  {"only-local", "<dir>"},
                                                  {"only-local/x", "x"}}));
    EXPECT_EQ(read_bytes(rig.local + "/old.txt"), "local old");  // the source is never written
}

TEST_P(SyncRun, EqualTimesWithinTheTolerance) {
    // Same size, other content, times 300 s apart: equal under 600 s, newer under 30 s.
    for (const int32_t tolerance : {600, 30}) {
        sync_rig rig;
        ASSERT_TRUE(rig.connect(server, folder));
        lay_out(rig.local, {{"f.txt", "LOCAL"}}, now - hour);
        lay_out(rig.remote_fs, {{"f.txt", "rmote"}}, now - hour - 300);
        const sync_report r = rig.run(rig.job(rule_of(SYNC_UPLOAD)), tolerance);
        EXPECT_EQ(r.failures, 0);
        EXPECT_EQ(read_bytes(rig.remote_fs + "/f.txt"), tolerance == 600 ? "rmote" : "LOCAL") << tolerance;
    }
}

TEST_P(SyncRun, BothDirectionsNewestWinsAndNothingIsDeleted) {
    sync_rig rig;
    ASSERT_TRUE(rig.connect(server, folder));
    lay_out(rig.local, {{"l.txt", "from local"}, {"both.txt", "local newer"}, {"d/l2", "l2"}}, now - hour);
    lay_out(rig.remote_fs, {{"r.txt", "from remote"}, {"both.txt", "remote older"}, {"d/r2", "r2"}}, now - 5 * hour);
    dir_sync_settings_ex s = rig.job(rule_of(SYNC_BOTH));
    s.delete_missing = 1;  // a loaded file may say so: direction 3 ignores it
    const sync_report r = rig.run(s);
    EXPECT_EQ(r.failures, 0) << ::testing::PrintToString(rig.errors);
    EXPECT_EQ(r.deleted, 0);
    const tree_map expected = {{"l.txt", "from local"}, {"r.txt", "from remote"}, {"both.txt", "local newer"},
                               {"d", "<dir>"},         {"d/l2", "l2"},           {"d/r2", "r2"}};
    EXPECT_EQ(read_tree(rig.local), expected);
    EXPECT_EQ(read_tree(rig.remote_fs), expected);
}

TEST_P(SyncRun, DeletionsOnTheTargetRespectMasksAndLinks) {
    // Upload with deletion: remote extras go (a folder with its contents too), masked ones stay.
    {
        sync_rig rig;
        ASSERT_TRUE(rig.connect(server, folder));
        lay_out(rig.local, {{"keep.txt", "k"}}, now - hour);
        lay_out(rig.remote_fs, {{"keep.txt", "k"}, {"extra.txt", "e"}, {"gone/deep/x", "x"}, {"skip.log", "s"}},
                now - hour);
        dir_sync_settings_ex s = rig.job(rule_of(SYNC_UPLOAD));
        s.delete_missing = 1;
        s.files_skip.assign("*.log");
        s.split_masks();
        const sync_report r = rig.run(s);
        EXPECT_EQ(r.failures, 0) << ::testing::PrintToString(rig.errors);
        EXPECT_EQ(r.deleted, 4);  // extra.txt, gone/deep/x, gone/deep, gone: one deletion each
        EXPECT_EQ(read_tree(rig.remote_fs), (tree_map{{"keep.txt", "k"}, {"skip.log", "s"}}));
    }
    // Download with deletion: a local link to a folder outside is removed as a link only.
    {
        sync_rig rig;
        ASSERT_TRUE(rig.connect(server, folder));
        temp_dir outside;
        lay_out(outside.path(), {{"precious", "p"}}, now);
        lay_out(rig.local, {{"keep.txt", "k"}, {"extra/y", "y"}}, now - hour);
        ASSERT_EQ(::symlink(outside.path().c_str(), (rig.local + "/link").c_str()), 0);
        lay_out(rig.remote_fs, {{"keep.txt", "k"}}, now - hour);
        dir_sync_settings_ex s = rig.job(rule_of(SYNC_DOWNLOAD));
        s.delete_missing = 1;
        const sync_report r = rig.run(s);
        EXPECT_EQ(r.failures, 0) << ::testing::PrintToString(rig.errors);
        EXPECT_EQ(read_tree(rig.local), (tree_map{{"keep.txt", "k"}}));
        EXPECT_EQ(read_bytes(outside.file("precious")), "p");
    }
}

// Local deletions go through the deleter when one is given (the window's trash): each entry once,
// contents before their folder, and a refusal is a failure with its reason.
TEST_P(SyncRun, LocalDeletionsGoThroughTheDeleterHook) {
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        sync_rig rig;
        ASSERT_TRUE(rig.connect(server, folder + (refuse ? "-refused" : "-hook")));
        temp_dir bin;
        lay_out(rig.local, {{"keep.txt", "k"}, {"extra.txt", "e"}, {"old/inner.txt", "i"}}, now - hour);
        lay_out(rig.remote_fs, {{"keep.txt", "k"}}, now - hour);
        std::vector<std::string> asked;
        rig.local_deleter = [&](const std::string& path, bool is_dir, std::string& reason) {
            asked.push_back(path.substr(rig.local.size() + 1) + (is_dir ? "/" : ""));
            if (refuse) {
                reason = "no trash here";
                return false;
            }
            // A stand-in for the trash: moved aside, never removed.
            return ::rename(path.c_str(), (bin.path() + "/" + std::to_string(asked.size())).c_str()) == 0;
        };
        dir_sync_settings_ex s = rig.job(rule_of(SYNC_DOWNLOAD));
        s.delete_missing = 1;
        const sync_report r = rig.run(s);
        EXPECT_EQ(asked, (std::vector<std::string>{"extra.txt", "old/inner.txt", "old/"}));
        if (refuse) {
            EXPECT_EQ(r.failures, 3);
            EXPECT_EQ(r.deleted, 0);
            ASSERT_FALSE(rig.errors.empty());
            EXPECT_NE(rig.errors.front().find("no trash here"), std::string::npos) << rig.errors.front();
            EXPECT_EQ(read_bytes(rig.local + "/extra.txt"), "e");
        } else {
            EXPECT_EQ(r.failures, 0) << ::testing::PrintToString(rig.errors);
            EXPECT_EQ(r.deleted, 3);
            EXPECT_EQ(read_tree(rig.local), (tree_map{{"keep.txt", "k"}}));
            EXPECT_EQ(read_bytes(bin.path() + "/1"), "e");  // kept, where the deleter put it
        }
    }
}

// An extra folder goes only when everything in it would go under the same masks; otherwise what
// qualifies inside it is deleted and the folder stays with the protected entries.
TEST_P(SyncRun, ExtraFoldersKeepWhatTheMasksProtect) {
    for (const uint32_t direction : {uint32_t{SYNC_DOWNLOAD}, uint32_t{SYNC_UPLOAD}}) {
        SCOPED_TRACE(direction == SYNC_DOWNLOAD ? "download" : "upload");
        sync_rig rig;
        ASSERT_TRUE(rig.connect(server, folder + (direction == SYNC_DOWNLOAD ? "-down" : "-up")));
        const std::string& target = direction == SYNC_DOWNLOAD ? rig.local : rig.remote_fs;
        lay_out(target,
                {{"photos/keep.jpg", "jpg"},
                 {"photos/a.txt", "a"},
                 {"photos/inner/b.txt", "b"},
                 {"old/c.txt", "c"},
                 {"old/deeper/d.txt", "d"}},
                now - hour);
        dir_sync_settings_ex s = rig.job(rule_of(direction));
        s.delete_missing = 1;
        s.files_include.assign("*.txt");
        s.split_masks();
        const std::vector<std::string> plan = rig.plan(s);
        EXPECT_EQ(std::count(plan.begin(), plan.end(), std::string(direction == SYNC_DOWNLOAD ? "delete-local photos/"
                                                                                             : "delete-remote photos/")),
                  0)
            << ::testing::PrintToString(plan);
        const sync_report r = rig.run(s);
        EXPECT_EQ(r.failures, 0) << ::testing::PrintToString(rig.errors);
        EXPECT_EQ(read_tree(target), (tree_map{{"photos", "<dir>"}, {"photos/keep.jpg", "jpg"}}));
    }
}

// A file downloaded as missing is stamped with the server's exact time (MDTM), not the
// listing's minute or day, so the next run finds both sides equal and plans nothing.
TEST_P(SyncRun, MissingDownloadsGetTheExactTime) {
    sync_rig rig;
    ASSERT_TRUE(rig.connect(server, folder));
    const int32_t recent = now - 2 * hour + 17;      // listed to the minute
    const int32_t old = now - 400 * 24 * hour + 41;  // listed to the day
    lay_out(rig.remote_fs, {{"recent.txt", "r"}}, recent);
    lay_out(rig.remote_fs, {{"old.txt", "o"}}, old);
    const sync_report r = rig.run(rig.job(rule_of(SYNC_DOWNLOAD)));
    EXPECT_EQ(r.failures, 0) << ::testing::PrintToString(rig.errors);
    ASSERT_EQ(r.transferred, 2);
    struct stat st {};
    ASSERT_EQ(::stat((rig.local + "/recent.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, recent);
    ASSERT_EQ(::stat((rig.local + "/old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, old);
    // Within one second even with a tolerance of none: nothing left to do.
    EXPECT_EQ(rig.plan(rig.job(rule_of(SYNC_DOWNLOAD, SYNC_COPY_MISSING | SYNC_COPY_OVERWRITE,
                                       SYNC_TIME_NEWER | SYNC_TIME_OLDER)),
                       0),
              (std::vector<std::string>{"skip old.txt (kept by the rules)", "skip recent.txt (kept by the rules)"}));
}

TEST_P(SyncRun, MasksAndFiltersChooseWhatTakesPart) {
    sync_rig rig;
    ASSERT_TRUE(rig.connect(server, folder));
    lay_out(rig.remote_fs,
            {{"a.txt", "a"},
             {"secret.txt", "s"},
             {"b.bin", "b"},
             {"tmp/t.txt", "t"},
             {"src/c.txt", "c"},
             {"big.txt", std::string(5000, 'x')}},
            now - hour);
    dir_sync_settings_ex s = rig.job(rule_of(SYNC_DOWNLOAD));
    s.files_include.assign("*.TXT");  // masks ignore case
    s.files_skip.assign("secret*");
    s.folders_skip.assign("tmp");
    s.filter.size_filter = 1;
    s.filter.size_start = 0;
    s.filter.size_end = 1000;
    s.split_masks();
    const sync_report r = rig.run(s);
    EXPECT_EQ(r.failures, 0) << ::testing::PrintToString(rig.errors);
    EXPECT_EQ(read_tree(rig.local), (tree_map{{"a.txt", "a"}, {"src", "<dir>"}, {"src/c.txt", "c"}}));

    // Not recursive: subfolders take no part; the time filter leaves out old files.
    sync_rig flat;
    ASSERT_TRUE(flat.connect(server, folder + "-flat"));
    lay_out(flat.remote_fs, {{"new.txt", "n"}, {"old.txt", "o"}, {"sub/x.txt", "x"}}, now - hour);
    set_time(flat.remote_fs + "/old.txt", now - 48 * hour);
    dir_sync_settings_ex f = flat.job(rule_of(SYNC_DOWNLOAD), false);
    f.filter.time_filter = 1;
    f.filter.time_start = now - 24 * hour;
    f.filter.time_end = now;
    EXPECT_EQ(flat.run(f).failures, 0);
    EXPECT_EQ(read_tree(flat.local), (tree_map{{"new.txt", "n"}}));
}

TEST_P(SyncRun, DryRunPrintsThePlanAndChangesNothing) {
    sync_rig rig;
    ASSERT_TRUE(rig.connect(server, folder));
    lay_out(rig.local, {{"up.txt", "u"}, {"same.txt", "s"}, {"clash", "file"}}, now - hour);
    lay_out(rig.remote_fs, {{"down/d.txt", "d"}, {"same.txt", "s"}, {"clash/x", "x"}}, now - hour);
    const tree_map local_before = read_tree(rig.local);
    const tree_map remote_before = read_tree(rig.remote_fs);
    EXPECT_EQ(rig.plan(rig.job(rule_of(SYNC_BOTH))),
              (std::vector<std::string>{"skip clash (a file on one side, a folder on the other)",
                                        "mkdir-local down (missing)", "download down/d.txt (missing)",
                                        "skip same.txt (kept by the rules)", "upload up.txt (missing)"}));
    EXPECT_TRUE(rig.errors.empty());
    EXPECT_EQ(read_tree(rig.local), local_before);
    EXPECT_EQ(read_tree(rig.remote_fs), remote_before);
}

TEST_P(SyncRun, RemoteLinksAsTheLinkValuesSay) {
    struct link_case {
        uint32_t links;
        tree_map expected;
    };
    const tree_map base = {{"real.txt", "real"}, {"dir", "<dir>"}, {"dir/x", "x"}};
    tree_map files_too = base;
    files_too["tofile"] = "real";
    tree_map all_links = files_too;
    all_links["todir"] = "<dir>";
    all_links["todir/x"] = "x";
    const link_case cases[] = {{SYNC_LINK_SKIP, base}, {SYNC_LINK_FILES, files_too}, {SYNC_LINK_ALL, all_links}};
    for (const link_case& c : cases) {
        sync_rig rig;
        ASSERT_TRUE(rig.connect(server, folder));
        lay_out(rig.remote_fs, base, now - hour);
        ASSERT_EQ(::symlink("real.txt", (rig.remote_fs + "/tofile").c_str()), 0);
        ASSERT_EQ(::symlink("dir", (rig.remote_fs + "/todir").c_str()), 0);
        ASSERT_EQ(::symlink(".", (rig.remote_fs + "/loop").c_str()), 0);
        const sync_report r = rig.run(rig.job((rule_of(SYNC_DOWNLOAD) & ~SYNC_LINK_MASK) | c.links));
        EXPECT_EQ(r.failures, 0) << c.links << ::testing::PrintToString(rig.errors);
        EXPECT_EQ(read_tree(rig.local), c.expected) << c.links;
    }
}

// Where the listing carries exact times (MLSD) the plan asks no MDTM per file, and where the
// server takes MFMT an upload keeps the local time: a second both-ways run then finds every
// file equal instead of fetching back what it uploaded.
class SyncExactTimes : public SyncRun {};

TEST_P(SyncExactTimes, ExactListingsAndUploadTimesMakeTheSecondRunIdle) {
    // The log outlives the rig: the queue's connections log until the rig is gone.
    ftp_test::log_collector log;
    sync_rig rig;
    ASSERT_TRUE(rig.connect(server, folder));
    log.attach(rig.host.connection());
    ftp_control& c = rig.host.connection();
    lay_out(rig.local, {{"up.txt", "local newer"}, {"local-only.txt", "l"}, {"d/deep.txt", "deep"}}, now - 5 * hour);
    lay_out(rig.remote_fs, {{"up.txt", "remote older"}, {"remote-only.txt", "r"}}, now - 5 * hour);
    set_time(rig.local + "/up.txt", now - 2 * hour);
    auto mdtm_count = [&log] {
        std::lock_guard<std::mutex> guard(log.lock);
        int n = 0;
        for (const std::string& l : log.lines) n += l.rfind("> MDTM ", 0) == 0;
        return n;
    };
    const sync_report r = rig.run(rig.job(rule_of(SYNC_BOTH)), 30);
    EXPECT_EQ(r.failures, 0) << ::testing::PrintToString(rig.errors);
    EXPECT_EQ(r.transferred, 4) << ::testing::PrintToString(rig.errors) << log.all();
    if (c.uses_mlsd()) {
        EXPECT_EQ(mdtm_count(), 0) << log.all();
    } else {
        EXPECT_GT(mdtm_count(), 0);  // LIST: the compared and copied files ask MDTM
    }
    if (!c.features().mfmt) return;
    // The uploaded files carry the local times on the server.
    struct stat st {};
    ASSERT_EQ(::stat((rig.remote_fs + "/up.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, now - 2 * hour);
    for (const std::string& line : rig.plan(rig.job(rule_of(SYNC_BOTH)), 30))
        EXPECT_EQ(line.rfind("skip ", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncRun, ::testing::Values("VSFTPD", "PUREFTPD"));
INSTANTIATE_TEST_SUITE_P(Servers, SyncExactTimes, ::testing::Values("VSFTPD", "PUREFTPD", "PROFTPD"));

// Only "550" to the CWD of the remote folder means it is missing (and may be created); any other
// failure ends the run before anything is planned.
TEST(SyncSafety, OnlyA550MakesTheRemoteFolderMissing) {
    struct cwd_case {
        const char* scenario;
        int failures;
        std::vector<std::string> plan;
    };
    const cwd_case cases[] = {
        {"cwd-550", 0, {"mkdir-remote . (missing)", "upload a.txt (missing)"}},
        {"cwd-450", 1, {}},
        {"cwd-421", 1, {}},
    };
    for (const cwd_case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ftp_test::scripted_server server(c.scenario);
        ASSERT_GT(server.port(), 0);
        ftp_control connection;
        ftp_test::configure(connection, server.login());
        ASSERT_EQ(connection.log_in(), 0);
        temp_dir local;
        ASSERT_TRUE(write_bytes(local.file("a.txt"), "a"));
        dir_sync_settings_ex s;
        s.set_rule(rule_of(SYNC_UPLOAD));
        s.local_dir.assign(local.path().c_str());
        s.remote_dir.assign("/target");
        sync_engine engine(s, connection, 600);
        std::vector<std::string> errors;
        engine.log = [&](std::string_view line) { errors.emplace_back(line); };
        std::vector<sync_action> actions;
        EXPECT_EQ(engine.plan(actions), c.failures) << ::testing::PrintToString(errors);
        std::vector<std::string> lines;
        for (const sync_action& a : actions) lines.push_back(format_action(a));
        EXPECT_EQ(lines, c.plan);
    }
}

// A connection whose listings also carry names that would lead a download out of its folder
// (the listing parser drops such names already; the run must not rely on that).
class hostile_listing : public ftp_control {
public:
    int list_directory(std::string_view path) override {
        const int r = ftp_control::list_directory(path);
        if (r || !current_node) return r;
        const std::string names[] = {"..", ".", "", "../escape", "a/b", std::string("nul\0x", 5)};
        for (const std::string& name : names) {
            auto* n = new vxfile_node;
            n->name.assign_bytes(name.data(), static_cast<int>(name.size()));
            n->size = 10;
            n->modified = now - hour;
            tree.insert_first_child(n, current_node);
        }
        return 0;
    }
};

// Hostile names are refused, logged and counted; the rest of the folder is still synchronized
// and nothing is written outside the local folder.
TEST(SyncSafety, HostileRemoteNamesAreRefused) {
    ftp_test::scripted_server server("queue-faults");
    ASSERT_GT(server.port(), 0);
    headless_queue_host host;
    ftp_test::configure(host.connection(), server.login());
    ASSERT_EQ(host.connection().log_in(), 0);
    hostile_listing lister;
    ftp_test::configure(lister, server.login());
    ASSERT_EQ(lister.log_in(), 0);
    ftp_queue_process_manager queue;
    queue.browser = &host;
    queue.view = &host;
    queue.local_browser = &host;
    queue.max_threads = 2;
    queue.retry_count = 1;
    queue.transfer_type = 0;
    queue.init();
    queue.start();

    temp_dir parent;
    const std::string local = parent.file("inside");
    ASSERT_EQ(::mkdir(local.c_str(), 0777), 0);
    dir_sync_settings_ex s;
    s.set_rule(rule_of(SYNC_DOWNLOAD));
    s.delete_missing = 1;
    s.local_dir.assign(local.c_str());
    s.remote_dir.assign("/evil");
    sync_engine engine(s, lister, 600);
    engine.queue = &queue;
    engine.queue_timeout_ms = 60000;
    std::vector<std::string> errors;
    engine.log = [&](std::string_view line) { errors.emplace_back(line); };
    std::vector<sync_action> actions;
    EXPECT_EQ(engine.plan(actions), 6);
    std::vector<std::string> lines;
    for (const sync_action& a : actions) lines.push_back(format_action(a));
    EXPECT_EQ(lines, (std::vector<std::string>{"download ..size-20 (missing)", "download size-100 (missing)"}));
    const sync_report r = engine.execute(actions);
    queue.shutdown();
    EXPECT_EQ(r.failures, 6);
    EXPECT_EQ(r.transferred, 2);
    int refused = 0;
    for (const std::string& e : errors) refused += e.find("refused remote name") != std::string::npos;
    EXPECT_EQ(refused, 6) << ::testing::PrintToString(errors);
    EXPECT_EQ(read_tree(parent.path()),
              (tree_map{{"inside", "<dir>"},
                        {"inside/size-100", read_bytes(local + "/size-100")},
                        {"inside/..size-20", read_bytes(local + "/..size-20")}}));
    EXPECT_EQ(read_bytes(local + "/size-100").size(), 100u);
    EXPECT_EQ(read_bytes(local + "/..size-20").size(), 20u);
}

TEST(SyncRules, OutcomeFlagsTable) {
    struct row {
        sync_file_facts source, target;
        uint32_t outcome;
    };
    const row rows[] = {
        {{10, 2000}, {10, 1000}, SYNC_TIME_NEWER | SYNC_SIZE_EQUAL},
        {{10, 1000}, {10, 2000}, SYNC_TIME_OLDER | SYNC_SIZE_EQUAL},
        {{11, 1600}, {10, 1000}, SYNC_TIME_EQUAL | SYNC_SIZE_LARGER},  // 600 s apart: equal
        {{9, 1000}, {10, 1601}, SYNC_TIME_OLDER | SYNC_SIZE_SMALLER},
        {{-1, 1000}, {10, 1000}, SYNC_TIME_EQUAL | SYNC_SIZE_LARGER},  // unknown size: differ
    };
    for (const row& r : rows) EXPECT_EQ(compare_outcome(r.source, r.target, 600), r.outcome);

    // Every combo entry of the wizard against every outcome: the flag of the outcome decides.
    const uint32_t time_entries[] = {1024, 2048, 3072, 4096, 5120, 6144, 7168};
    const uint32_t size_entries[] = {57344, 40960, 32768, 8192, 16384, 49152, 24576};
    for (uint32_t t : time_entries)
        for (uint32_t z : size_entries)
            for (const row& r : rows) {
                const uint32_t rule = SYNC_UPLOAD | SYNC_COPY_MISSING | SYNC_COPY_OVERWRITE | t | z;
                const uint32_t o = r.outcome;
                EXPECT_EQ(overwrite_allowed(rule, r.source, r.target, 600), (t & o) != 0 && (z & o) != 0);
                EXPECT_FALSE(overwrite_allowed(rule & ~SYNC_COPY_OVERWRITE, r.source, r.target, 600));
            }
    // The phrases' meanings: 1024 "Source is newer", 3072 "Source is not older", 49152 "Source is
    // not larger".
    EXPECT_EQ(1024u, static_cast<uint32_t>(SYNC_TIME_NEWER));
    EXPECT_EQ(3072u, SYNC_TIME_NEWER | SYNC_TIME_EQUAL);
    EXPECT_EQ(49152u, SYNC_SIZE_EQUAL | SYNC_SIZE_SMALLER);
}

}  // namespace

// ---- a run and the queue it shares

namespace {

struct shared_queue {
    headless_queue_host host;
    ftp_queue_process_manager queue;
    bool start(const server_login& s, int threads) {
        ftp_test::configure(host.connection(), s);
        if (host.connection().log_in() != 0) return false;
        queue.browser = &host;
        queue.view = &host;
        queue.local_browser = &host;
        queue.max_threads = threads;
        queue.retry_count = 1;
        queue.transfer_type = 0;
        queue.init();
        queue.start();
        return true;
    }
    ~shared_queue() { queue.shutdown(); }
};

}  // namespace

// The user removes every transfer while the run's transfers run (another transfer of the queue
// among them): the run ends as stopped, deletes nothing it planned to delete, and counts only
// its own items.
TEST(SyncQueue, RemovingTheTransfersStopsTheRunBeforeAnyDeletion) {
    ftp_test::scripted_server server("stall-retr");
    ASSERT_GT(server.port(), 0);
    shared_queue q;
    ASSERT_TRUE(q.start(server.login(), 3));
    temp_dir local;
    ASSERT_TRUE(write_bytes(local.file("extra.txt"), "kept"));
    // Another transfer of the queue, not of the run.
    temp_dir elsewhere;
    queue_transfer_request other;
    other.name = "file.txt";
    other.local_folder = elsewhere.path();
    other.remote_folder = "/";
    ASSERT_EQ(q.queue.enqueue_transfer(other), 0);

    ftp_control connection;
    ftp_test::configure(connection, server.login());
    ASSERT_EQ(connection.log_in(), 0);
    dir_sync_settings_ex s;
    s.set_rule(rule_of(SYNC_DOWNLOAD));
    s.recursively = 0;
    s.delete_missing = 1;
    s.local_dir.assign(local.path().c_str());
    s.remote_dir.assign("/");
    sync_engine engine(s, connection, 600);
    engine.queue = &q.queue;
    std::vector<std::string> errors;
    engine.log = [&](std::string_view line) { errors.emplace_back(line); };
    std::vector<sync_action> actions;
    ASSERT_EQ(engine.plan(actions), 0) << ::testing::PrintToString(errors);
    bool deletes = false;
    for (const sync_action& a : actions) deletes |= a.kind == SYNC_ACTION_DELETE_LOCAL;
    ASSERT_TRUE(deletes);

    // Stop and remove all once the run's transfers are stalled on the server.
    std::atomic<bool> done{false};
    std::thread user([&] {
        for (int i = 0; i < 400 && !done; ++i) {
            const queue_totals t = q.queue.totals();
            if (t.running >= 2) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        q.queue.stop_all(QUEUE_REMOVE);
    });
    const sync_report r = engine.execute(actions);
    done = true;
    user.join();
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.deleted, 0);
    EXPECT_EQ(r.transferred, 0);
    EXPECT_EQ(read_bytes(local.file("extra.txt")), "kept");
}

// A run's transfers go to the run's site, though the queue's browser is logged in elsewhere
// and has an idle connection there.
TEST(SyncQueue, TransfersGoToTheRunsSite) {
    server_login a, b;
    ASSERT_TRUE(ftp_test::server_from_env("PY", a));
    ASSERT_TRUE(ftp_test::server_from_env("VSFTPD", b));
    sync_rig rig;  // its browser and queue: site B
    const std::string folder = "sync-runs-site";
    ASSERT_TRUE(rig.connect(b, folder));
    shared_queue q;  // a queue whose browser is on A, with an own connection to A left idle
    ASSERT_TRUE(q.start(a, 2));
    ::mkdir((a.home + "/" + folder).c_str(), 0777);
    temp_dir warm;
    queue_transfer_request r0;
    r0.direction = 0;
    r0.name = "warm";
    ASSERT_TRUE(write_bytes(warm.file("warm"), "w"));
    r0.local_folder = warm.path();
    r0.remote_folder = "/" + folder;
    ASSERT_EQ(q.queue.enqueue_transfer(r0), 0);
    ASSERT_TRUE(q.queue.wait_until_empty(30000));
    ASSERT_EQ(q.queue.connection_count(), 1);

    lay_out(rig.local, {{"up.txt", "for B"}}, now - hour);
    rig.hand_over_remote();
    sync_engine engine(rig.job(rule_of(SYNC_UPLOAD)), rig.host.connection(), 600);
    engine.queue = &q.queue;  // the queue of A
    engine.queue_timeout_ms = 60000;
    engine.log = [&](std::string_view line) { rig.errors.emplace_back(line); };
    std::vector<sync_action> actions;
    engine.plan(actions);
    const sync_report r = engine.execute(actions);
    EXPECT_EQ(r.failures, 0) << ::testing::PrintToString(rig.errors);
    EXPECT_EQ(r.transferred, 1);
    EXPECT_EQ(read_bytes(rig.remote_fs + "/up.txt"), "for B");
    EXPECT_FALSE(::access((a.home + "/" + folder + "/up.txt").c_str(), F_OK) == 0) << "reached the queue's browser site";
    ::unlink((a.home + "/" + folder + "/warm").c_str());
    ::rmdir((a.home + "/" + folder).c_str());
}
