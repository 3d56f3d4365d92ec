// A synchronization from the window against the real pyftpdlib server: the wizard loads a
// job, the run plans on its own connection, the transfers go through the queue engine, and
// both trees are compared byte for byte. Deletions are shown first and only done on Yes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/sync_deletion_preview.h"
#include "gui/sync_run.h"
#include "gui/sync_wizard.h"
#include "queue/ftp_queue_process_manager.h"
#include "queue/headless_queue_host.h"
#include "tests/ftp/ftp_support.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/file_trees.h"
#include "tests/support/temp_dir.h"

namespace {

// The i / 7 term shifts the pattern so that it does not repeat every 256 bytes: i = 7 gives 917 +
// 1 = 918, stored as 150. The first byte is zero, so code that handled the content as a C string
// would lose all of it.
std::string binary_content() {
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 131 + i / 7) & 0xFF));
    return bytes + "\r\n\n\r\0end";
}

// Taken once at program start, so the file times in all tests are offsets from the same moment,
// such as now - 86400 for a file that is one day old.
const int32_t now = static_cast<int32_t>(::time(nullptr));

// The window's side of a run: a queue engine over the pyftpdlib site, the fake desktop and a
// local and a remote folder of the test's own.
struct window_rig {
    ftp_test::server_login server;
    headless_queue_host host;
    ftp_queue_process_manager queue;
    temp_dir local_parent;
    std::string local;
    std::string remote;     // as the login sees it
    std::string remote_fs;  // the same on the disk
    fake_ui_services ui;
    QWidget window;
    std::mutex log_lock;
    std::vector<std::string> log_lines;

    // Returns false, with remote_fs still empty, when the environment describes no PY server.
    // Callers assert on it because the paths and the queue are only ready afterwards. The process
    // id and the case name keep the remote folders apart, as in /syncwiz-4711-up, so test
    // processes sharing a server do not mix their trees.
    bool set_up(const char* name) {
        if (!ftp_test::server_from_env("PY", server)) return false;
        remote = "/syncwiz-" + std::to_string(::getpid()) + "-" + name;
        remote_fs = server.home + remote;
        // A folder left behind by an earlier process with the same id would add entries to the
        // trees compared later.
        remove_tree(remote_fs);
        local = local_parent.file("local");
        ::mkdir(local.c_str(), 0777);
        ::mkdir(remote_fs.c_str(), 0777);
        // The browser's site (as a log-in would make it, without one): the run and the queue
        // log in on their own.
        ftp_test::configure(host.connection(), server);
        // Follows configure(), as the published site has to carry the new login. A test that
        // changes the connection later must publish again in the same way.
        host.connection().republish_site();
        queue.browser = &host;
        queue.view = &host;
        queue.local_browser = &host;
        queue.max_threads = 2;
        queue.retry_count = 1;
        queue.transfer_type = 0;  // binary: the bytes must match
        // The lambda captures nothing and gets the rig through log_context, so the rig has to stay
        // at one address while the queue runs. Lines may arrive while the test is reading the log,
        // hence the lock, which logged() takes as well.
        queue.log_hook = [](void* context, vxarr& lines, int) {
            auto* rig = static_cast<window_rig*>(context);
            std::lock_guard<std::mutex> guard(rig->log_lock);
            for (const vxarrnode* n = lines.first_node(); n; n = n->next) {
                vxval copy(n->value);
                rig->log_lines.push_back(copy.str());
            }
        };
        queue.log_context = this;
        // The views, limits and log hook are all set before init() and start(), so the queue does
        // not begin work with half of its settings.
        queue.init();
        queue.start();
        return true;
    }
    ~window_rig() {
        // Must come first. log_lock and log_lines are declared after the queue and are therefore
        // destroyed before it, yet the log hook uses both. Shutting down here ends the queue's
        // work while all members still exist.
        queue.shutdown();
        // Empty if set_up() gave up early; then there is no remote folder to remove.
        if (!remote_fs.empty()) remove_tree(remote_fs);
    }
    bool logged(const std::string& part) {
        std::lock_guard<std::mutex> guard(log_lock);
        for (const std::string& l : log_lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // The job names the remote folder as the login sees it. remote_fs is the same folder on the
    // server's disk and serves only the test's own set-up and checks; in a job it would point to
    // the wrong place.
    dir_sync_settings_ex job(uint32_t rule, bool delete_missing) {
        dir_sync_settings_ex s;
        s.set_rule(rule);
        s.recursively = -1;
        s.delete_missing = delete_missing;
        s.local_dir.assign(local.c_str());
        s.remote_dir.assign(remote.c_str());
        return s;
    }
};

// Runs one source tree in both directions. Direction 1 lays it out locally, direction 2 in the
// server's folder, and the other side starts empty. At the end both sides must equal the snapshot
// taken before the run, which also shows that the source itself was left unchanged.
TEST(SyncRun, TheWizardsJobRunsThroughTheQueueAndTheTreesMatch) {
    struct run_case {
        const char* name;
        uint32_t direction;
    } cases[] = {{"up", 1}, {"down", 2}};
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.name);
        window_rig rig;
        ASSERT_TRUE(rig.set_up(c.name));
        const tree_map source = {{"a.txt", "alpha\r\nline two\n"},
                                 {"sub/b.bin", binary_content()},
                                 {"sub/deeper/c.txt", "c"},
                                 {"empty", "<dir>"},
                                 {"zero.dat", ""}};
        lay_out(c.direction == 1 ? rig.local : rig.remote_fs, source, now - 7200);
        const tree_map source_tree = read_tree(c.direction == 1 ? rig.local : rig.remote_fs);
        // Five entries were laid out, but sub and sub/deeper are read back as folders of their
        // own, which makes seven.
        ASSERT_EQ(source_tree.size(), 7u);

        // The job file, loaded by the wizard as a user would.
        const dir_sync_settings_ex saved = rig.job(c.direction | SYNC_COPY_MISSING | SYNC_COPY_OVERWRITE | 0x300 |
                                                       SYNC_TIME_NEWER | SYNC_SIZE_LARGER | SYNC_SIZE_SMALLER,
                                                   false);
        const std::string job_path = rig.local_parent.file("job.txt");
        vxval p(job_path.c_str());
        ASSERT_EQ(saved.save_to_file(p), 0);
        sync_wizard wizard(rig.ui, english(), &rig.window);
        wizard.queue_transfer_type = [] { return 0; };
        // Neither folder belongs to the job, so the later check of local_dir can only pass if
        // loading the file replaced these values.
        wizard.reset(QStringLiteral("/elsewhere"), QStringLiteral("/nowhere"));
        // The fake file dialog takes its answer from this list, so the path has to be queued
        // before the click that asks for it.
        rig.ui.chosen_files.push_back({QString::fromStdString(job_path)});
        wizard.findChild<QPushButton*>("bLoadFile")->click();
        ASSERT_EQ(wizard.page(), 1);
        // Loading the job has already led to page 1; three more steps reach the end and accept the
        // wizard.
        for (int i = 0; i < 3; ++i) wizard.findChild<QPushButton*>("bNext")->click();
        ASSERT_EQ(wizard.result(), QDialog::Accepted);
        ASSERT_EQ(vxval(wizard.job().local_dir).str(), rig.local);

        sync_run run(rig.queue, rig.ui, english(), &rig.window);
        // The spies are attached before start() so that no signal is missed. wait() then runs the
        // event loop for at most two minutes, given in milliseconds.
        QSignalSpy planned(&run, &sync_run::planned);
        QSignalSpy finished(&run, &sync_run::finished);
        ASSERT_TRUE(run.start(wizard.job(), 600));
        ASSERT_TRUE(finished.wait(120000));
        EXPECT_TRUE(finished.first().at(0).toBool());
        ASSERT_EQ(planned.size(), 1);
        EXPECT_EQ(planned.first().at(1).toInt(), 0);  // no deletions: no preview
        EXPECT_FALSE(run.preview()->isVisible());

        EXPECT_EQ(differences(read_tree(rig.local), source_tree), "");
        EXPECT_EQ(differences(read_tree(rig.remote_fs), source_tree), "");
        // The four files are a.txt, sub/b.bin, sub/deeper/c.txt and zero.dat. An empty file counts
        // as a transfer; folders, including the empty one, are created without being counted.
        EXPECT_EQ(run.last_report().transferred, 4);
        EXPECT_EQ(run.last_report().failures, 0);
        EXPECT_EQ(rig.ui.count(fake_ui_services::kind::error), 0);
        EXPECT_EQ(rig.ui.count(fake_ui_services::kind::warning), 0);
        const QString summary = rig.ui.last(fake_ui_services::kind::information).text;
        EXPECT_TRUE(summary.contains("Copied: 4")) << summary.toStdString();
        EXPECT_TRUE(summary.contains("Failed: 0")) << summary.toStdString();
        EXPECT_EQ(rig.ui.last(fake_ui_services::kind::information).caption, QStringLiteral("Synchronization finished"));
        EXPECT_TRUE(rig.logged("Synchronization finished: Copied: 4"));
        EXPECT_GE(rig.host.added.load(), 4);  // the transfers passed through the queue view
    }
}

// The browser moves to another site while the run plans and transfers: the run's files still
// go to the site it started with.
TEST(SyncRun, TheRunKeepsTheSiteItStartedWith) {
    window_rig rig;
    ASSERT_TRUE(rig.set_up("ownsite"));
    ftp_test::server_login elsewhere;
    ASSERT_TRUE(ftp_test::server_from_env("VSFTPD", elsewhere));
    lay_out(rig.local, {{"a.txt", "for the first site"}}, now - 7200);
    sync_run run(rig.queue, rig.ui, english(), &rig.window);
    QSignalSpy finished(&run, &sync_run::finished);
    // The job holds folder paths but no site. If the run looked at the browser's connection again
    // after start(), the switch below would send a.txt to the second server.
    ASSERT_TRUE(run.start(rig.job(SYNC_UPLOAD | SYNC_COPY_MISSING | 0x300, false), 600));
    // Connected elsewhere at once (the same folder name may exist there).
    ftp_test::configure(rig.host.connection(), elsewhere);
    rig.host.connection().republish_site();
    ASSERT_TRUE(finished.wait(120000));
    EXPECT_TRUE(finished.first().at(0).toBool());
    EXPECT_EQ(run.last_report().transferred, 1);
    EXPECT_EQ(read_tree(rig.remote_fs), (tree_map{{"a.txt", "for the first site"}}));
    // access() has to fail here: the file would be at this path if the transfer had followed the
    // browser to the other site.
    EXPECT_NE(::access((elsewhere.home + rig.remote + "/a.txt").c_str(), F_OK), 0);
}

// Plays the same situation through three answers. Cancel leaves the remote tree as it was and
// finishes with false. Running without deleting uploads a.txt but keeps the extras, and deleting
// removes them as well. The local tree must come out the same in all three cases.
TEST(SyncRun, PlannedDeletionsAreShownAndOnlyDoneOnYes) {
    const tree_map remote_tree = {{"a.txt", "old"},
                                  {"keep/b.txt", "bee"},
                                  {"extra.txt", "extra"},
                                  {"old/inner.txt", "inner"},
                                  {"old/deep/x.txt", "x"}};
    struct answer_case {
        const char* name;
        const char* button;  // the preview's button
        bool ran;
        tree_map remote_after;
    } cases[] = {
        {"cancel", "bCancel", false,
         {{"a.txt", "old"}, {"keep", "<dir>"}, {"keep/b.txt", "bee"}, {"extra.txt", "extra"}, {"old", "<dir>"},
          {"old/inner.txt", "inner"}, {"old/deep", "<dir>"}, {"old/deep/x.txt", "x"}}},
        {"keep", "bRunWithoutDeleting", true,
         {{"a.txt", "new a"}, {"keep", "<dir>"}, {"keep/b.txt", "bee"}, {"extra.txt", "extra"}, {"old", "<dir>"},
          {"old/inner.txt", "inner"}, {"old/deep", "<dir>"}, {"old/deep/x.txt", "x"}}},
        {"delete", "bDeleteAndRun", true, {{"a.txt", "new a"}, {"keep", "<dir>"}, {"keep/b.txt", "bee"}}},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.name);
        window_rig rig;
        ASSERT_TRUE(rig.set_up(c.name));
        // keep/b.txt is the same on both sides; a.txt is newer here.
        lay_out(rig.local, {{"a.txt", "new a"}}, now);
        // lay_out() takes one time for the whole call, so the unchanged file needs a call of its
        // own. Its content and time match the remote copy, which keeps it out of the transfers,
        // while a.txt is a day newer than its counterpart.
        lay_out(rig.local, {{"keep/b.txt", "bee"}}, now - 86400);
        lay_out(rig.remote_fs, remote_tree, now - 86400);
        const tree_map remote_before = read_tree(rig.remote_fs);

        sync_run run(rig.queue, rig.ui, english(), &rig.window);
        QSignalSpy finished(&run, &sync_run::finished);
        ASSERT_TRUE(run.start(rig.job(SYNC_DEFAULT_RULE, true), 600));
        // Waits for either outcome. A run that finishes without asking ends the wait at once, and
        // the next assertion reports it instead of sitting out the two minutes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return run.preview()->isVisible() || !finished.isEmpty(); }, 120000));
        ASSERT_TRUE(run.preview()->isVisible()) << "the deletions were not shown";

        // While the question is open nothing has changed, and a second run is refused.
        EXPECT_EQ(read_tree(rig.remote_fs), remote_before);
        // The refusal must not disturb the waiting run: its preview is answered further down and
        // it still has to finish normally.
        EXPECT_FALSE(run.start(rig.job(SYNC_DEFAULT_RULE, true), 600));
        EXPECT_EQ(rig.ui.last(fake_ui_services::kind::warning).text, QStringLiteral("A synchronization is already running."));

        // Exactly the extras, with their full remote paths.
        std::set<std::string> shown;
        QTreeWidget* list = run.preview()->list();
        // Every item below a deleted folder gets a row of its own, and folders end in a slash. The
        // old tree gives four rows and extra.txt the fifth.
        for (int i = 0; i < list->topLevelItemCount(); ++i) shown.insert(list->topLevelItem(i)->text(0).toStdString());
        const std::set<std::string> expected = {rig.remote + "/extra.txt", rig.remote + "/old/", rig.remote + "/old/inner.txt",
                                                rig.remote + "/old/deep/", rig.remote + "/old/deep/x.txt"};
        EXPECT_EQ(shown, expected);
        EXPECT_TRUE(list->headerItem()->text(0).startsWith("Remote path"));
        // Besides the deletions: one upload (a.txt), no download.
        EXPECT_EQ(run.preview()->copies_label()->text(),
                  phrase_text(english(), 779) + "1" + phrase_text(english(), 780) + "0");

        run.preview()->findChild<QPushButton*>(c.button)->click();
        // The run may already have finished during the click. wait() only notices signals emitted
        // after it is called, so the count is checked first; otherwise the test could wait for a
        // signal that has already come.
        ASSERT_TRUE(finished.size() == 1 || finished.wait(120000));
        EXPECT_EQ(finished.first().at(0).toBool(), c.ran);
        EXPECT_EQ(differences(read_tree(rig.remote_fs), c.remote_after), "");
        EXPECT_EQ(read_tree(rig.local), (tree_map{{"a.txt", "new a"}, {"keep", "<dir>"}, {"keep/b.txt", "bee"}}));
        if (c.ran) {
            const sync_report& r = run.last_report();
            EXPECT_EQ(r.transferred, 1);
            EXPECT_EQ(r.failures, 0);
            // The count includes folders: extra.txt, old, old/inner.txt, old/deep and
            // old/deep/x.txt make five.
            EXPECT_EQ(r.deleted, std::string(c.name) == "delete" ? 5 : 0);
            const QString summary = rig.ui.last(fake_ui_services::kind::information).text;
            EXPECT_TRUE(summary.contains(std::string(c.name) == "delete" ? "Deleted: 5" : "Deleted: 0")) << summary.toStdString();
            // Agreed deletions are on record in the log; refused ones are not.
            EXPECT_EQ(rig.logged("delete-remote extra.txt"), std::string(c.name) == "delete");
        } else {
            EXPECT_EQ(rig.ui.count(fake_ui_services::kind::information), 0);  // cancelled: no summary
        }
    }
}

// With "Move deleted local files to the trash" on, what a run deletes locally goes to the
// trash as the local browser's Delete does, not away for good.
TEST(SyncRun, LocalDeletionsGoToTheTrashWhenTheSettingSaysSo) {
    // The run is the same with the setting on and off. Both times the files must vanish from the
    // local folder; only the content of the trash tells the two apart.
    for (const bool to_trash : {true, false}) {
        SCOPED_TRACE(to_trash);
        window_rig rig;
        ASSERT_TRUE(rig.set_up(to_trash ? "trash" : "gone"));
        // The trash of a home inside the test's folder.
        const QByteArray old_home = qgetenv("HOME"), old_data = qgetenv("XDG_DATA_HOME");
        // qgetenv() gives an empty result both for an unset variable and for an empty one. This
        // flag keeps the difference, so that a variable that was unset is unset again at the end.
        const bool had_data = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        const std::string home = rig.local_parent.file("home");
        ::mkdir(home.c_str(), 0777);
        // The environment belongs to the whole process, so the change has to be in place before
        // the run starts and is undone after the checks. With these values the trash is looked up
        // below the test's own folder, not in the user's real home.
        qputenv("HOME", QByteArray::fromStdString(home));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home + "/.local/share"));
        lay_out(rig.remote_fs, {{"a.txt", "from the server"}}, now - 86400);
        lay_out(rig.local, {{"extra.txt", "mine"}, {"old/inner.txt", "inner"}}, now - 86400);

        sync_run run(rig.queue, rig.ui, english(), &rig.window);
        run.delete_to_trash = [to_trash] { return to_trash; };
        QSignalSpy finished(&run, &sync_run::finished);
        ASSERT_TRUE(run.start(rig.job(SYNC_DOWNLOAD | SYNC_COPY_MISSING | 0x300, true), 600));
        ASSERT_TRUE(QTest::qWaitFor([&] { return run.preview()->isVisible() || !finished.isEmpty(); }, 120000));
        ASSERT_TRUE(run.preview()->isVisible());
        EXPECT_EQ(run.preview()->copies_label()->text(),
                  phrase_text(english(), 779) + "0" + phrase_text(english(), 780) + "1");
        run.preview()->delete_button()->click();
        ASSERT_TRUE(finished.size() == 1 || finished.wait(120000));
        // Three deletions: extra.txt, old/inner.txt and the folder old.
        EXPECT_EQ(run.last_report().deleted, 3);
        EXPECT_EQ(run.last_report().failures, 0);
        EXPECT_EQ(read_tree(rig.local), (tree_map{{"a.txt", "from the server"}}));
        const tree_map trashed = read_tree(home + "/.local/share/Trash/files");
        EXPECT_EQ(trashed.count("extra.txt") == 1, to_trash);
        // The file is looked up as inner.txt and not old/inner.txt, because the run trashes it as
        // an entry of its own before its folder goes.
        EXPECT_EQ(trashed.count("inner.txt") == 1, to_trash);
        if (to_trash) {
            EXPECT_EQ(trashed.at("extra.txt"), "mine");
        }
        qputenv("HOME", old_home);
        if (had_data) qputenv("XDG_DATA_HOME", old_data);
        else qunsetenv("XDG_DATA_HOME");
    }
}

TEST(SyncRun, ALoginThatFailsIsReportedAndNothingRuns) {
    window_rig rig;
    ASSERT_TRUE(rig.set_up("badlogin"));
    // set_up() has already published the working login, so the wrong password only takes effect
    // once the site is published again.
    rig.host.connection().password.assign("wrong-password");
    rig.host.connection().republish_site();
    lay_out(rig.local, {{"a.txt", "a"}}, now);
    sync_run run(rig.queue, rig.ui, english(), &rig.window);
    QSignalSpy finished(&run, &sync_run::finished);
    // start() still returns true: the login is tried later, and its failure arrives as
    // finished(false) together with one error box.
    ASSERT_TRUE(run.start(rig.job(SYNC_DEFAULT_RULE, false), 600));
    ASSERT_TRUE(finished.wait(120000));
    EXPECT_FALSE(finished.first().at(0).toBool());
    ASSERT_EQ(rig.ui.count(fake_ui_services::kind::error), 1);
    EXPECT_TRUE(rig.ui.last(fake_ui_services::kind::error).text.startsWith("Can't start the synchronization: "));
    // The fixed beginning is 33 characters long, so a size above 35 means that at least three
    // characters of explanation follow it.
    EXPECT_GT(rig.ui.last(fake_ui_services::kind::error).text.size(), 35);  // with the reason
    EXPECT_EQ(rig.ui.count(fake_ui_services::kind::information), 0);
    EXPECT_EQ(read_tree(rig.remote_fs), tree_map{});
    EXPECT_FALSE(run.running());
}

}  // namespace

namespace {

// The rig over a scripted server instead of the harness's pyftpdlib.
struct scripted_rig {
    // Declared first and therefore destroyed last, so the server outlives the host and the queue
    // that connect to it.
    ftp_test::scripted_server server;
    headless_queue_host host;
    ftp_queue_process_manager queue;
    temp_dir local;
    fake_ui_services ui;
    QWidget window;
    std::mutex log_lock;
    std::vector<std::string> log_lines;

    explicit scripted_rig(const char* scenario) : server(scenario) {
        ftp_test::configure(host.connection(), server.login());
        host.connection().republish_site();
        queue.browser = &host;
        queue.view = &host;
        queue.local_browser = &host;
        queue.max_threads = 1;
        queue.retry_count = 1;
        queue.transfer_type = 0;
        queue.log_hook = [](void* context, vxarr& lines, int) {
            auto* rig = static_cast<scripted_rig*>(context);
            std::lock_guard<std::mutex> guard(rig->log_lock);
            for (const vxarrnode* n = lines.first_node(); n; n = n->next) rig->log_lines.push_back(vxval(n->value).str());
        };
        queue.log_context = this;
        queue.init();
        queue.start();
    }
    // Needed for the same reason as in window_rig: the log hook uses members that are destroyed
    // before the queue.
    ~scripted_rig() { queue.shutdown(); }
    bool logged(const std::string& part) {
        std::lock_guard<std::mutex> guard(log_lock);
        for (const std::string& l : log_lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    dir_sync_settings_ex job(uint32_t direction) {
        dir_sync_settings_ex s;
        // The direction bits of the default rule are cleared before the wanted ones are set. A
        // plain OR would keep the default direction next to the new one.
        s.set_rule((SYNC_DEFAULT_RULE & ~SYNC_DIRECTION_MASK) | direction);
        s.recursively = -1;
        s.delete_missing = 1;
        s.local_dir.assign(local.path().c_str());
        s.remote_dir.assign("/");
        return s;
    }
};

// The job asks for deletions and extra.txt exists locally. A listing that broke off cannot prove
// that something is absent on the server, so the run must not treat the gap as a reason to delete.
TEST(SyncRun, AListingThatFailsDeletesNothingAndIsNotReportedAsSuccess) {
    // The server drops the connection when the run enters the folder "gone".
    scripted_rig rig("browser");
    // A constructor cannot report failure through an assertion, so the port shows whether the
    // scripted server came up.
    ASSERT_GT(rig.server.port(), 0);
    ASSERT_TRUE(write_bytes(rig.local.file("extra.txt"), "mine"));
    sync_run run(rig.queue, rig.ui, english(), &rig.window);
    QSignalSpy finished(&run, &sync_run::finished);
    ASSERT_TRUE(run.start(rig.job(SYNC_DOWNLOAD), 600));
    ASSERT_TRUE(finished.wait(120000));
    // True only says that the run was carried out, not that all went well. Problems show in the
    // failure count and in the kind of box: a warning takes the place of the usual information
    // summary.
    EXPECT_TRUE(finished.first().at(0).toBool());
    EXPECT_FALSE(run.preview()->isVisible());  // nothing will be deleted: nothing to ask
    EXPECT_EQ(read_bytes(rig.local.file("extra.txt")), "mine");
    EXPECT_GT(run.last_report().failures, 0);
    EXPECT_EQ(run.last_report().deleted, 0);
    EXPECT_EQ(rig.ui.count(fake_ui_services::kind::information), 0);
    ASSERT_EQ(rig.ui.count(fake_ui_services::kind::warning), 1);
    const QString summary = rig.ui.last(fake_ui_services::kind::warning).text;
    EXPECT_FALSE(summary.contains("Failed: 0")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Details are in the log.")) << summary.toStdString();
    EXPECT_TRUE(rig.logged("gone")) << "the failed folder is named in the log";
}

TEST(SyncDeletionPreview, EveryEntryIsOneVisibleLineAndEnterOrEscapeCancels) {
    sync_deletion_preview preview(english());
    // Control characters and the direction override U+202E each become a question mark, because
    // they could break a row or make a path look like another one. An invalid byte has already
    // become U+FFFD in fromUtf8() and stays visible as that. Some literals are split because a \x
    // escape would otherwise swallow following letters that are hex digits, like the b of byte.
    struct row {
        QString given;
        QString shown;
    } rows[] = {
        {QStringLiteral("/pub/plain.txt"), QStringLiteral("/pub/plain.txt")},
        {QStringLiteral("/pub/report\rrm"), QStringLiteral("/pub/report?rm")},
        {QStringLiteral("/pub/two\nlines"), QStringLiteral("/pub/two?lines")},
        {QStringLiteral("/pub/\x1b]0;title\x07name"), QStringLiteral("/pub/?]0;title?name")},
        {QString::fromUtf8("/pub/bad\xff" "byte"), QString::fromUtf8("/pub/bad\xef\xbf\xbd" "byte")},
        {QString::fromUtf8("/pub/ok\xe2\x80\xae" "exe.txt"), QStringLiteral("/pub/ok?exe.txt")},  // U+202E
    };
    std::vector<sync_deletion_preview::entry> entries;
    for (const row& r : rows) entries.push_back({r.given, false});
    entries.push_back({QStringLiteral("/pub/folder"), true});
    preview.set_entries(entries, false);
    ASSERT_EQ(preview.entry_count(), 7);
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(preview.list()->topLevelItem(static_cast<int>(i))->text(0), rows[i].shown) << i;
    // The folder was given without a slash; the preview adds it from the entry's flag. Index 6
    // follows the six rows above.
    EXPECT_EQ(preview.list()->topLevelItem(6)->text(0), QStringLiteral("/pub/folder/"));
    EXPECT_EQ(preview.list()->headerItem()->text(0), QStringLiteral("Local path (7)"));

    // The safe answer is the default one.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        bool left_open = false;
        // The same dialog is opened once for each key, so it must also work a second time.
        // left_open tells a dialog that the key really closed from one that was still open
        // afterwards.
        const int result = run_modal(preview, [&] { return preview.exec(); },
                                     [&] { QTest::keyClick(&preview, static_cast<Qt::Key>(key)); }, &left_open);
        EXPECT_FALSE(left_open) << key;
        EXPECT_EQ(result, sync_deletion_preview::cancel) << key;
    }
}

}  // namespace
