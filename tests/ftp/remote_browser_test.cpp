// The remote browser against the real servers and the scripted server: connecting, the
// listing cache, links, multi-item changes, Stop, keep-alive and a dropped connection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "browsers/remote_file_lister.h"
#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "config/language_keys.h"
#include "config/vxlang.h"
#include "tests/ftp/ftp_support.h"
#include "tests/support/remote_browser_fixture.h"

namespace {

using namespace ftp_test;
namespace fs = std::filesystem;

// Records what the browser reports to its window. The title is written under the lock because
// reports can come from the browser's threads. Tests that read title directly do so once the job
// has ended, and current() is for reading it earlier.
struct title_log : remote_status {
    std::mutex lock;
    std::string title;
    int sounds = 0;
    void title_text(const std::string& t) override {
        std::lock_guard<std::mutex> g(lock);
        title = t;
    }
    // Counts bit 1 alone, so other sounds leave the counter as it is. It takes no lock, so read it
    // when no job is running.
    void play_sound(int bit) override { if (bit == 1) ++sounds; }
    // While the browser's threads may still report.
    std::string current() {
        std::lock_guard<std::mutex> g(lock);
        return title;
    }
};

// Expected texts are built from the numbered phrases the browser itself uses, so rewording a
// phrase does not break these tests.
const vxlang* english() { return remote_fixture::phrases(); }

// The shared browser fixture, with the window's title and connect sound recorded.
struct browser_fixture : remote_fixture::connected_browser {
    title_log status;
    // The base class has already made the browser when this body runs, so the status can be
    // attached before the first connect. A test that wants an early keep-alive passes a small
    // idle_timeout, as KeepAliveAfterIdleTimeout does with 1.
    explicit browser_fixture(const server_login& s, int idle_timeout = 60) : connected_browser(s, idle_timeout) {
        browser->set_status(&status);
    }
    int count_log(const std::string& needle) { return count(needle); }
};

// Compares whole names: "one.txt" is not found in a list that holds only "one.txt.bak".
bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// A folder of the pyftpdlib home for one test, removed afterwards.
struct remote_folder {
    // The same folder seen from two sides: local is its path on this machine's disk, for checking
    // what really happened, and remote() is the path the server knows it by.
    std::string name, local;
    remote_folder(const server_login& s, const std::string& test) {
        // The test's name keeps folders of one program apart, and the process id those of programs
        // running at the same time.
        name = "kqv-remote-" + test + "-" + std::to_string(getpid());
        local = s.home + "/" + name;
        // Process ids come round again, so a folder left by a run that crashed is cleared first.
        fs::remove_all(local);
        fs::create_directories(local + "/sub");
        // Each file holds its own name as its content, so none is empty.
        for (const char* f : {"one.txt", "two.txt", "three.txt"}) std::ofstream(local + "/" + f) << f;
        std::ofstream(local + "/sub/inner.txt") << "inner";
        // Both link targets are relative and resolve beside the link itself, so they hold whatever
        // path the server shows for its home.
        fs::create_directory_symlink("sub", local + "/link-to-sub");
        fs::create_symlink("three.txt", local + "/link-to-file");
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the two links need no
    // special care.
    ~remote_folder() { fs::remove_all(local); }
    std::string remote() const { return "/" + name; }
};

// Connects to a site and then to a bookmark below it. The second connect must reuse the session,
// which the unchanged number of USER commands in the log proves.
TEST(RemoteBrowser, ConnectShowsTheStartFolderAndABookmarkOnlyChangesFolder) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    remote_folder folder(s, "connect");
    browser_fixture f(s);
    ASSERT_EQ(f.connect(f.site), 0) << f.log.all();
    EXPECT_TRUE(f.browser->is_connected());
    EXPECT_EQ(f.browser->shown_path(), "/");
    EXPECT_TRUE(has(f.row_names(), folder.name));
    EXPECT_EQ(f.status.title, std::string(english()->phrase(7)) + s.host);
    EXPECT_EQ(f.status.sounds, 1);
    {
        // display is filled from the browser's threads too, so its lists are read under its lock.
        // The extra block frees the lock before the next connect, which has to report to display
        // again.
        std::lock_guard<std::mutex> g(f.display.lock);
        EXPECT_TRUE(has(f.display.statuses, std::string(english()->phrase(249)) + s.host));
    }

    auto mark = std::make_unique<ftp_profile>();
    mark->kind = PROFILE_BOOKMARK;
    mark->directory.assign(folder.remote().c_str());
    // The profile list takes over the bookmark here; the plain pointer is only for naming it in
    // connect(). Placing it under f.site is what ties it to the session already open.
    ftp_profile* bookmark = add_profile(f.profiles, std::move(mark), f.site);
    ASSERT_NE(bookmark, nullptr);
    // Taken after the first login, so the comparison below measures the second connect alone.
    const int logins = f.count_log("USER ");
    ASSERT_EQ(f.connect(bookmark), 0) << f.log.all();
    EXPECT_EQ(f.count_log("USER "), logins);  // no new login
    EXPECT_EQ(f.browser->shown_path(), folder.remote());
    EXPECT_TRUE(has(f.row_names(), "one.txt"));
    EXPECT_TRUE(f.display.errors.empty());
}

TEST(RemoteBrowser, AFolderIsListedOnceUntilRefresh) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    remote_folder folder(s, "cache");
    browser_fixture f(s);
    ASSERT_EQ(f.connect(f.site), 0);
    ASSERT_EQ(f.run([&](vx_ftp_file_lister& b) { return b.go_to_path(folder.remote(), true); }), 0);
    // By now the connect has read "/" and the jump has read the folder, so going back and forth
    // between them must leave this number as it is.
    const int listed = f.browser->listings();
    ASSERT_EQ(f.run([](vx_ftp_file_lister& b) { return b.go_to_path("/", true); }), 0);
    ASSERT_EQ(f.run([&](vx_ftp_file_lister& b) { return b.go_to_path(folder.remote(), true); }), 0);
    EXPECT_EQ(f.browser->listings(), listed);  // both folders came from the cache
    // Written straight to the disk, behind the browser's back. The rows must still lack the file,
    // and only reload_all, at the cost of exactly one more listing, brings it in.
    std::ofstream(folder.local + "/added.txt") << "x";
    EXPECT_FALSE(has(f.row_names(), "added.txt"));
    ASSERT_EQ(f.run([](vx_ftp_file_lister& b) { return b.reload_all(); }), 0);
    EXPECT_EQ(f.browser->listings(), listed + 1);
    EXPECT_TRUE(has(f.row_names(), "added.txt"));
}

TEST(RemoteBrowser, ALinkToAFolderIsEnteredAsAFolder) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    remote_folder folder(s, "link");
    browser_fixture f(s);
    // Links as LIST shows them: this server's machine listing shows what they lead to instead.
    f.site->list_mode = LIST_MODE_LIST;
    ASSERT_EQ(f.connect(f.site), 0);
    ASSERT_EQ(f.run([&](vx_ftp_file_lister& b) { return b.go_to_path(folder.remote(), true); }), 0);
    // This node is kept across open_folder on purpose: following the link must change the node in
    // the tree itself, which is_dir and link_followed show afterwards.
    vxfile_node* link = f.row("link-to-sub");
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(f.run([&](vx_ftp_file_lister& b) { return b.open_folder(link, true); }), 0) << f.log.all();
    EXPECT_EQ(f.browser->shown_path(), folder.remote() + "/link-to-sub");
    EXPECT_TRUE(has(f.row_names(), "inner.txt"));
    EXPECT_TRUE(link->is_dir);
    EXPECT_TRUE(link->link_followed);

    // A link to a file cannot be entered: the error is shown and it stays a file.
    ASSERT_EQ(f.run([&](vx_ftp_file_lister& b) { return b.go_to_path(folder.remote(), true); }), 0);
    vxfile_node* to_file = f.row("link-to-file");
    ASSERT_NE(to_file, nullptr);
    // Whether a link leads to a folder is learnt by trying to enter it. A refusal still sets
    // link_followed, but is_dir stays false and the shown folder does not change.
    EXPECT_NE(f.run([&](vx_ftp_file_lister& b) { return b.open_folder(to_file, true); }), 0);
    EXPECT_FALSE(to_file->is_dir);
    EXPECT_TRUE(to_file->link_followed);
    EXPECT_TRUE(f.browser->is_connected());
    EXPECT_EQ(f.browser->shown_path(), folder.remote());
    std::lock_guard<std::mutex> g(f.display.lock);
    EXPECT_EQ(f.display.errors.size(), 1u);
}

TEST(RemoteBrowser, DisconnectAndConnectingAgainStartAfresh) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    browser_fixture f(s);
    ASSERT_EQ(f.connect(f.site), 0);
    ASSERT_TRUE(f.browser->disconnect());
    // The end of the session is handled by the browser's own thread, so the rows and the title are
    // read only after its work is done.
    f.browser->wait_idle();
    EXPECT_FALSE(f.browser->is_connected());
    EXPECT_EQ(f.browser->row_count(), 0);
    EXPECT_EQ(f.status.title, std::string(english()->phrase(196)));
    // A job that needs the server gives its own code after a disconnect, so callers can tell this
    // from a failed command.
    EXPECT_EQ(f.run([](vx_ftp_file_lister& b) { return b.reload_all(); }), FTP_NOT_CONNECTED);
    // Connecting to a connected site logs in once more (the old session ends first).
    ASSERT_EQ(f.connect(f.site), 0);
    ASSERT_EQ(f.connect(f.site), 0);
    // One USER for the first connect, one after the disconnect and one for connecting while
    // connected make 3. QUIT is sent by the disconnect and by the replaced session, which makes 2;
    // the third session is still open.
    EXPECT_EQ(f.count_log("USER "), 3);
    EXPECT_EQ(f.count_log("QUIT"), 2);
    EXPECT_TRUE(f.browser->is_connected());
}

TEST(RemoteBrowser, RenameMoveIntoAndMakeFolder) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    remote_folder folder(s, "change");
    browser_fixture f(s);
    ASSERT_EQ(f.connect(f.site), 0);
    ASSERT_EQ(f.run([&](vx_ftp_file_lister& b) { return b.go_to_path(folder.remote(), true); }), 0);

    // rename_row wants a row number rather than a node, so the row is searched by name. A row may
    // have no node, hence the null check, and -1 for "not found" is caught by the assertion that
    // follows.
    const int renamed_row = [&] {
        for (int i = 0; i < f.browser->row_count(); ++i)
            if (f.browser->row_node(i) && f.browser->row_node(i)->name.str() == "one.txt") return i;
        return -1;
    }();
    ASSERT_GE(renamed_row, 0);
    ASSERT_EQ(f.run([&](vx_ftp_file_lister& b) { return b.rename_row(renamed_row, "uno.txt"); }), 0) << f.log.all();
    EXPECT_TRUE(fs::exists(folder.local + "/uno.txt"));
    EXPECT_TRUE(has(f.row_names(), "uno.txt"));
    EXPECT_FALSE(has(f.row_names(), "one.txt"));

    // Both rows are looked up inside the job, after the rename has finished, so no node from an
    // earlier listing is used.
    ASSERT_EQ(f.run([&](vx_ftp_file_lister& b) { return b.move_into({f.row("two.txt")}, f.row("sub")); }), 0)
        << f.log.all();
    EXPECT_TRUE(fs::exists(folder.local + "/sub/two.txt"));
    EXPECT_FALSE(has(f.row_names(), "two.txt"));

    ASSERT_EQ(f.run([](vx_ftp_file_lister& b) { return b.make_folder("made"); }), 0) << f.log.all();
    EXPECT_TRUE(fs::is_directory(folder.local + "/made"));
    EXPECT_TRUE(has(f.row_names(), "made"));
}

TEST(RemoteBrowser, ChangePermissions) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    remote_folder folder(s, "chmod");
    browser_fixture f(s);
    ASSERT_EQ(f.connect(f.site), 0);
    ASSERT_EQ(f.run([&](vx_ftp_file_lister& b) { return b.go_to_path(folder.remote(), true); }), 0);
    vxfile_node* file = f.row("three.txt");
    ASSERT_NE(file, nullptr);
    // "9z" is not an octal mode. It must be refused before any command is sent, so the log holds
    // no CHMOD at all.
    EXPECT_EQ(f.run([&](vx_ftp_file_lister& b) { return b.change_permissions({file}, "9z"); }), BROWSER_MESSAGE);
    EXPECT_EQ(f.count_log("CHMOD"), 0);
    // The row is looked up again after each job, because a job may read the folder anew and
    // replace its nodes.
    file = f.row("three.txt");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(f.run([&](vx_ftp_file_lister& b) { return b.change_permissions({file}, "600"); }), 0) << f.log.all();
    struct stat st {};
    ASSERT_EQ(::stat((folder.local + "/three.txt").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the nine permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    file = f.row("three.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->attributes & 0777, 0600u);  // the folder was read again
    // The column shows the listing's form of the mode, not a number.
    EXPECT_EQ(f.cell("three.txt", COLUMN_ATTRIBUTES), "-rw-------");
}

TEST(RemoteBrowser, LineBreaksInTypedNamesAreRefusedAndNothingIsSent) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    remote_folder folder(s, "crlf");
    browser_fixture f(s);
    ASSERT_EQ(f.connect(f.site), 0);
    ASSERT_EQ(f.run([&](vx_ftp_file_lister& b) { return b.go_to_path(folder.remote(), true); }), 0);
    // Sent as it stands, the first name would put two commands on the wire: "MKD x" and then "DELE
    // three.txt". The second case tries the same with a lone line feed and reaches the rename
    // through move().
    const std::pair<const char*, std::function<int(vx_ftp_file_lister&)>> cases[] = {
        {"make folder", [](vx_ftp_file_lister& b) { return b.make_folder("x\r\nDELE three.txt"); }},
        {"rename", [&](vx_ftp_file_lister& b) {
             return b.move({{folder.remote() + "/three.txt", folder.remote() + "/y\nDELE three.txt"}});
         }},
    };
    for (const auto& [what, job] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(f.run(job), BROWSER_MESSAGE);
        // The counts cover the whole log since the connect, so zero after the second case also
        // vouches for the first.
        EXPECT_EQ(f.count_log("MKD"), 0);
        EXPECT_EQ(f.count_log("RNFR"), 0);
        EXPECT_EQ(f.count_log("DELE"), 0);
        EXPECT_TRUE(fs::exists(folder.local + "/three.txt"));
    }
    std::lock_guard<std::mutex> g(f.display.lock);
    // Errors pile up over the loop: one message for each of the two refused names.
    EXPECT_EQ(f.display.errors.size(), 2u);
}

TEST(RemoteBrowser, DeleteStopsAtTheFirstFailureNamingIt) {
    scripted_server server("browser");
    ASSERT_GT(server.port(), 0);
    browser_fixture f(server.login());
    ASSERT_EQ(f.connect(f.site), 0) << f.log.all();
    std::vector<vxfile_node*> items = {f.row("a-file"), f.row("b-refused"), f.row("c-file")};
    // Without all three rows in the listing, a missing DELE further down would prove nothing.
    for (vxfile_node* n : items) ASSERT_NE(n, nullptr);
    EXPECT_EQ(f.run([&](vx_ftp_file_lister& b) { return b.remove({b.shown_path(), {"a-file", "b-refused", "c-file"}}); }),
              BROWSER_MESSAGE);
    // Items go out in the order given: the first is deleted, the second is tried and refused, and
    // the third must never reach the server.
    EXPECT_EQ(f.count_log("DELE a-file"), 1);
    EXPECT_EQ(f.count_log("DELE b-refused"), 1);
    EXPECT_EQ(f.count_log("DELE c-file"), 0);  // untouched
    std::lock_guard<std::mutex> g(f.display.lock);
    ASSERT_EQ(f.display.errors.size(), 1u);
    // The message names the item by its full remote path, not just by its file name.
    EXPECT_NE(f.display.errors[0].find(std::string(english()->phrase(30)) + "/b-refused"), std::string::npos)
        << f.display.errors[0];
}

// Stop pressed while the first item is deleted: the rest stay.
struct stop_on_dele {
    log_collector* inner;
    vx_ftp_file_lister* browser;
    // The connection takes a plain function and a context pointer, so this is static and gets its
    // object back from the context.
    static void hook(void* context, vxarr& lines, int kind) {
        auto* self = static_cast<stop_on_dele*>(context);
        // The log line of the DELE command serves as the moment Stop is pressed: the flag goes up
        // while the first deletion is under way, without any timing in the test.
        for (vxarrnode* n = lines.first_node(); n; n = n->next)
            if (n->value.text().view().find("DELE") != std::string_view::npos) self->browser->cancel_flag = true;
        // Lines are still passed on to the collector, as count_log would otherwise see no DELE.
        log_collector::hook(self->inner, lines, kind);
    }
};

TEST(RemoteBrowser, StopEndsBetweenItems) {
    scripted_server server("browser");
    ASSERT_GT(server.port(), 0);
    browser_fixture f(server.login());
    ASSERT_EQ(f.connect(f.site), 0);
    stop_on_dele stopper{&f.log, f.browser.get()};
    // Swapped in after the connect, so the login is not affected. Function and context belong
    // together: the hook casts the context to stop_on_dele.
    f.browser->connection().log_hook = stop_on_dele::hook;
    f.browser->connection().log_context = &stopper;
    std::vector<vxfile_node*> items = {f.row("a-file"), f.row("c-file")};
    for (vxfile_node* n : items) ASSERT_NE(n, nullptr);
    // FTP_CANCELLED sets a stop by the user apart from a refused item, which gives BROWSER_MESSAGE
    // in the test above.
    EXPECT_EQ(f.run([&](vx_ftp_file_lister& b) { return b.remove({b.shown_path(), {"a-file", "c-file"}}); }), FTP_CANCELLED);
    EXPECT_EQ(f.count_log("DELE a-file"), 1);
    EXPECT_EQ(f.count_log("DELE c-file"), 0);
    std::lock_guard<std::mutex> g(f.display.lock);
    ASSERT_EQ(f.display.errors.size(), 1u);
    EXPECT_EQ(f.display.errors[0], std::string(english()->phrase(50)));
}

TEST(RemoteBrowser, ADroppedConnectionLeavesTheBrowserDisconnectedWithTheError) {
    scripted_server server("browser");
    ASSERT_GT(server.port(), 0);
    browser_fixture f(server.login());
    ASSERT_EQ(f.connect(f.site), 0);
    // Entering this folder costs the connection. The browser must then clean up by itself: rows
    // gone, title back to the text for "not connected", and one error shown.
    EXPECT_NE(f.run([&](vx_ftp_file_lister& b) { return b.open_folder(f.row("gone"), true); }), 0);
    EXPECT_FALSE(f.browser->is_connected());
    EXPECT_EQ(f.browser->row_count(), 0);
    EXPECT_EQ(f.status.title, std::string(english()->phrase(196)));
    std::lock_guard<std::mutex> g(f.display.lock);
    EXPECT_EQ(f.display.errors.size(), 1u);
    EXPECT_EQ(f.display.statuses.back(), std::string(english()->phrase(196)));
}

// Waits for a condition of the browser's threads; the bound only ends a broken run.
template <class F>
bool eventually(F done) {
    // 400 rounds of 25 ms bound the wait to about 10 s.
    for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // Asked once more, so a condition that came true during the last sleep still counts. done()
    // must therefore bear being called repeatedly.
    return done();
}

// The server ends the session while the browser is idle, with "421" or without a word.
const char* const dropping_servers[] = {"drop-after-list", "close-after-list"};

TEST(RemoteBrowser, ALostConnectionIsShownAtOnceAndConnectingAgainStays) {
    for (const char* scenario : dropping_servers) {
        SCOPED_TRACE(scenario);
        scripted_server server(scenario);
        ASSERT_GT(server.port(), 0);
        browser_fixture f(server.login());
        ASSERT_EQ(f.connect(f.site), 0) << f.log.all();
        // Nobody sends a command: the browser notices by itself.
        ASSERT_TRUE(eventually([&] { return f.status.current() == english()->phrase(196); })) << f.log.all();
        // The title may change before the rest of the loss is dealt with, so the checks below wait
        // until the browser has nothing left to do.
        f.browser->wait_idle();
        // lost, unlike disconnected, says that the user did not ask for this end.
        EXPECT_EQ(f.browser->connection_state(), remote_state::lost);
        EXPECT_FALSE(f.browser->is_connected());
        EXPECT_EQ(f.browser->row_count(), 0);
        EXPECT_EQ(f.browser->remote_tree().root, nullptr);
        EXPECT_EQ(f.display.error_count(), 1u);
        {
            std::lock_guard<std::mutex> g(f.display.lock);
            // The exact sequence matters: a loss must not pass through disconnected on the way,
            // nor be reported twice.
            const std::vector<remote_state> seen = {remote_state::connecting, remote_state::connected, remote_state::lost};
            EXPECT_EQ(f.display.states, seen);
        }

        ASSERT_EQ(f.connect(f.site), 0) << f.log.all();
        EXPECT_EQ(f.browser->connection_state(), remote_state::connected);
        EXPECT_TRUE(f.browser->is_connected());
        EXPECT_TRUE(has(f.row_names(), "file.txt"));
        EXPECT_EQ(f.status.title, std::string(english()->phrase(7)) + "127.0.0.1");
        // Still the one error of the loss: errors are not cleared in between, so a new one from
        // connecting again would make 2.
        EXPECT_EQ(f.display.error_count(), 1u);
    }
}

TEST(RemoteBrowser, ConnectingAgainBeforeTheLossWasNoticedStaysConnected) {
    for (const char* scenario : dropping_servers) {
        SCOPED_TRACE(scenario);
        scripted_server server(scenario);
        ASSERT_GT(server.port(), 0);
        browser_fixture f(server.login());
        // The new connection is asked for in the same job as the first: whatever the old
        // session says while it ends belongs to it, not to the new one.
        EXPECT_EQ(f.run([&](vx_ftp_file_lister& b) {
            // A failure of the first connect is returned at once, so a second one that works
            // cannot hide it.
            const int first = b.connect_profile(*f.site);
            return first ? first : b.connect_profile(*f.site);
        }), 0) << f.log.all();
        EXPECT_EQ(f.browser->connection_state(), remote_state::connected);
        EXPECT_TRUE(f.browser->is_connected());
        EXPECT_TRUE(has(f.row_names(), "file.txt"));
        EXPECT_EQ(f.status.title, std::string(english()->phrase(7)) + "127.0.0.1");
        std::lock_guard<std::mutex> g(f.display.lock);
        // The message after the check is built only when the check fails, and then errors is not
        // empty, so front() is valid.
        EXPECT_TRUE(f.display.errors.empty()) << f.display.errors.front();
        EXPECT_NE(f.display.statuses.back(), std::string(english()->phrase(196)));
    }
}

TEST(RemoteBrowser, DisconnectEndsAConnectAttemptAtOnce) {
    scripted_server server("trickle-greet");
    ASSERT_GT(server.port(), 0);
    browser_fixture f(server.login());
    f.browser->connection().timeout = 20;
    std::atomic<bool> ended{false};
    // Written by the job and read here, hence atomic. result is stored before ended, so once ended
    // is seen as true, result is final.
    std::atomic<int> result{-1};
    // post() does not wait for the job as run() does, which lets the test call disconnect() while
    // the attempt is going on.
    f.browser->post([&] {
        result = f.browser->connect_profile(*f.site);
        ended = true;
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(f.display.lock);
        // rfind with position 0 tests for a prefix: the host follows the phrase in this status, so
        // the whole text is not compared.
        return !f.display.statuses.empty() && f.display.statuses.back().rfind(english()->phrase(249), 0) == 0;
    }));
    EXPECT_EQ(f.browser->connection_state(), remote_state::connecting);
    EXPECT_TRUE(f.browser->disconnect());
    EXPECT_EQ(f.browser->connection_state(), remote_state::disconnected);  // at once, before the job ends
    ASSERT_TRUE(eventually([&] { return ended.load(); }));
    EXPECT_EQ(result, FTP_CANCELLED);
    f.browser->wait_idle();
    EXPECT_FALSE(f.browser->is_connected());
    EXPECT_EQ(f.status.title, std::string(english()->phrase(196)));
    EXPECT_EQ(f.display.error_count(), 0u);  // the user asked for it
}

// Attempts stopped over and over, each at another point of its login (the UI thread's stop
// against the worker's attempt), leave nothing behind: the next connection is made and kept.
TEST(RemoteBrowser, StoppingAttemptsOverAndOverLeavesTheBrowserUsable) {
    scripted_server slow("trickle-greet");
    scripted_server plain("plain");
    ASSERT_GT(slow.port(), 0);
    ASSERT_GT(plain.port(), 0);
    browser_fixture f(slow.login());
    f.browser->connection().timeout = 20;
    // A second site in the same browser: the slow one is only ever stopped, and this one shows at
    // the end that connecting still works.
    ftp_profile* good = add_server_site(f.profiles, plain.login(), nullptr);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // The job holds a reference to this flag, so each round waits for it to be set before the
        // next begins.
        std::atomic<bool> ended{false};
        f.browser->post([&] {
            // The result is left out because an attempt may be stopped at any point; what counts
            // is the state afterwards.
            f.browser->connect_profile(*f.site);
            ended = true;
        });
        ASSERT_TRUE(eventually([&] { return f.browser->connection_state() == remote_state::connecting; }));
        // Later and later into the attempt: before the greeting, then within it.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 20));
        // Round 0 stops with no pause and round 9 after 180 ms. Each time there must be an attempt
        // to stop, so the answer is true.
        EXPECT_TRUE(f.browser->stop_connecting());
        ASSERT_TRUE(eventually([&] { return ended.load(); }));
        EXPECT_EQ(f.browser->connection_state(), remote_state::disconnected);
    }
    ASSERT_EQ(f.connect(good), 0) << f.log.all();
    EXPECT_EQ(f.browser->connection_state(), remote_state::connected);
    EXPECT_TRUE(has(f.row_names(), "file.txt"));
    // None of the ten stops may have left an error behind, as they were all asked for.
    EXPECT_EQ(f.display.error_count(), 0u);
}

TEST(RemoteBrowser, TheTimeDifferenceIsDetectedWhenTheSiteAsks) {
    const std::pair<uint8_t, bool> cases[] = {{0, true}, {1, false}};  // anonymous login: never
    for (const auto& [anonymous, detected] : cases) {
        SCOPED_TRACE(anonymous);
        scripted_server server("clock-ahead");
        ASSERT_GT(server.port(), 0);
        browser_fixture f(server.login());
        f.site->time_difference_set = TIME_DIFFERENCE_DETECT;
        f.site->anonymous_login = anonymous;
        ASSERT_EQ(f.connect(f.site), 0) << f.log.all();
        // With an anonymous login the setting stays as it was, so the site goes on asking for the
        // detection.
        EXPECT_EQ(f.site->time_difference_set, detected ? TIME_DIFFERENCE_DETECTED : TIME_DIFFERENCE_DETECT);
        if (detected) {
            // The server's clock is expected 7200 s, or two hours, ahead. The range is uneven
            // because a listing that gives whole minutes can fall almost 60 s short, while above
            // only one second is allowed.
            EXPECT_GE(f.site->time_difference, 7200 - 61);
            EXPECT_LE(f.site->time_difference, 7200 + 1);
        }
        // The detection uploads a file and compares its listed time, so a single STOR shows that
        // it ran and none that it was skipped.
        EXPECT_EQ(f.count_log("STOR"), detected ? 1 : 0);
        EXPECT_TRUE(f.browser->is_connected());
    }
}

// Sites list with "-al"; pyftpdlib takes "LIST -al name" for one path and refuses it. The
// detection still finds its file there.
TEST(RemoteBrowser, TheTimeDifferenceIsDetectedOnPyftpdlibWithTheDefaultListParameters) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    browser_fixture f(s);
    f.site->time_difference_set = TIME_DIFFERENCE_DETECT;
    // Guards the premise of the test: with other list parameters the refused "LIST -al name" would
    // not be met.
    ASSERT_EQ(vxval(f.site->list_params).str(), "-al");
    ASSERT_EQ(f.connect(f.site), 0) << f.log.all();
    EXPECT_EQ(f.site->time_difference_set, TIME_DIFFERENCE_DETECTED) << f.log.all();
    // Server and test share one clock, so the true difference is 0; the margins are those of the
    // test above without its 7200.
    EXPECT_LE(f.site->time_difference, 1);
    EXPECT_GE(f.site->time_difference, -61);
}

// A server that cannot give it (here: it refuses every upload) is asked once in a run; the log
// says so in one plain line.
TEST(RemoteBrowser, ATimeDifferenceThatCannotBeDetectedIsNotAskedForAgainInTheRun) {
    scripted_server server("edit-faults");
    ASSERT_GT(server.port(), 0);
    browser_fixture f(server.login());
    f.site->time_difference_set = TIME_DIFFERENCE_DETECT;
    // A detection that fails must not fail the connect itself.
    ASSERT_EQ(f.connect(f.site), 0) << f.log.all();
    EXPECT_EQ(f.site->time_difference_set, TIME_DIFFERENCE_FAILED);
    EXPECT_EQ(f.count_log("STOR"), 1);
    const char* phrase = english()->phrase(PHRASE_TIME_DIFFERENCE_UNKNOWN);
    // Checked first, because building a std::string from a null pointer is undefined.
    ASSERT_NE(phrase, nullptr);
    const std::string said = phrase;
    EXPECT_EQ(f.count_log(said), 1) << f.log.all();
    // The log runs on over both connects, so a second attempt would bring the counts below to 2.
    ASSERT_EQ(f.connect(f.site), 0) << f.log.all();
    EXPECT_TRUE(f.browser->is_connected());
    EXPECT_EQ(f.count_log("STOR"), 1);  // not tried again
    EXPECT_EQ(f.count_log(said), 1);
}

TEST(RemoteBrowser, KeepAliveAfterIdleTimeout) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    browser_fixture f(s, 1);
    ASSERT_EQ(f.connect(f.site), 0);
    // Waits for the event, not for a time: the bound only ends a broken run.
    for (int i = 0; i < 200 && f.browser->keep_alives() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(f.browser->keep_alives(), 0);
    EXPECT_TRUE(f.browser->is_connected());
    // Being marked as connected is not enough: a listing after the keep-alive shows that the
    // session still answers.
    EXPECT_EQ(f.run([](vx_ftp_file_lister& b) { return b.reload_all(); }), 0);
}

}  // namespace
