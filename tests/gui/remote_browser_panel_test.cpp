// The remote browser panel on the offscreen platform against the real and the scripted
// servers: connecting and opening folders with the models under QAbstractItemModelTester,
// rename in place, a failing delete, a stalled server, the permissions dialog and its
// refusal, and a remote file dragged onto the local browser arriving through the queue.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <sys/stat.h>

#include "browsers/local_file_lister.h"
#include "browsers/remote_file_lister.h"
#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/file_permissions_dialog.h"
#include "gui/local_browser_panel.h"
#include "gui/progress_window.h"
#include "gui/remote_browser_panel.h"
#include "gui/window_queue_host.h"
#include "queue/ftp_queue_process_manager.h"
#include "queue/headless_queue_host.h"
#include "tests/ftp/ftp_support.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/server_site.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace ftp_test;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

struct status_log : remote_status {
    std::atomic<int> connect_sounds{0}, operation_sounds{0}, disconnect_sounds{0};
    void title_text(const std::string&) override {}
    void play_sound(int bit) override {
        if (bit == 1) ++connect_sounds;
        if (bit == 2) ++disconnect_sounds;
        if (bit == 8) ++operation_sounds;
    }
};

// A panel over a browser for one server.
struct remote_fixture {
    global_ftp_settings settings;
    fake_ui_services ui;
    status_log status;
    ftp_profile_tree profiles;
    ftp_profile* site = nullptr;
    std::unique_ptr<vx_ftp_file_lister> core;
    std::unique_ptr<remote_browser_panel> panel;
    std::unique_ptr<QAbstractItemModelTester> list_tester, tree_tester;

    explicit remote_fixture(const server_login& s) {
        settings.delete_confirm_prompt = false;
        core = std::make_unique<vx_ftp_file_lister>(settings, english());
        core->load_settings();
        core->set_status(&status);
        panel = std::make_unique<remote_browser_panel>(*core, ui, english());
        list_tester = std::make_unique<QAbstractItemModelTester>(panel->list_model(),
                                                                 QAbstractItemModelTester::FailureReportingMode::Fatal);
        tree_tester = std::make_unique<QAbstractItemModelTester>(panel->tree_model(),
                                                                 QAbstractItemModelTester::FailureReportingMode::Fatal);
        panel->resize(900, 500);
        panel->show();
        site = add_server_site(profiles, s, reset_profiles(profiles, nullptr));
    }
    ~remote_fixture() {
        list_tester.reset();
        tree_tester.reset();
        panel.reset();
        core->connection().break_connection();  // a stalled server does not hold the worker
        core.reset();
    }
    // Waits (running the event loop) until every job posted so far ran and its calls to the
    // display arrived.
    bool settle() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        core->post([done] { *done = true; });
        const bool ok = wait_until([&] { return done->load(); });
        QCoreApplication::processEvents();
        return ok;
    }
    bool connect() {
        panel->connect_to(*site);
        return settle() && core->is_connected();
    }
    QStringList names() {
        QStringList out;
        auto* m = panel->list_model();
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, 0).data().toString();
        return out;
    }
    int row_of(const QString& name) { return static_cast<int>(names().indexOf(name)); }
    void select_row(int row) {
        panel->list_view()->setCurrentIndex(panel->list_model()->index(row, 0));
        panel->list_view()->selectionModel()->select(panel->list_model()->index(row, 0),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QString path_shown() const { return panel->path_line()->text(); }
};

// A folder of a real server's home for one test, removed afterwards.
struct server_folder {
    std::string name, local;
    server_folder(const server_login& s, const std::string& test) {
        name = "kqv-rpanel-" + test + "-" + std::to_string(getpid());
        local = s.home + "/" + name;
        fs::remove_all(local);
        fs::create_directories(local + "/folder/inner");
        std::ofstream(local + "/notes.txt") << "notes";
        std::ofstream(local + "/.profile") << "dot";
        std::ofstream(local + "/run.sh") << "#!/bin/sh\n";
        fs::permissions(local + "/run.sh", fs::perms(0755));
        fs::create_directory_symlink("folder", local + "/link-to-folder");
    }
    ~server_folder() { fs::remove_all(local); }
    std::string remote() const { return "/" + name; }
};

}  // namespace

TEST(RemotePanel, ConnectsOpensFoldersShowsKindsAndRenamesInPlace) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    server_folder folder(s, "open");
    remote_fixture f(s);
    ASSERT_TRUE(f.connect());
    EXPECT_EQ(f.status.connect_sounds, 1);
    EXPECT_EQ(f.path_shown(), "/");
    ASSERT_GE(f.row_of(QString::fromStdString(folder.name)), 0) << f.names().join(",").toStdString();
    // The server's root has no name of its own: the tree captions it.
    auto* tree = f.panel->tree_model();
    const QModelIndex root = tree->index(tree->rowCount() - 1, 0);
    EXPECT_EQ(root.data().toString(), QString::fromUtf8(english()->phrase(135)));

    // Into the test's folder by its row, as a double click does.
    f.panel->open_row(f.row_of(QString::fromStdString(folder.name)));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.path_shown(), QString::fromStdString(folder.remote()));
    const QStringList names = f.names();
    for (const char* n : {"..", "folder", "notes.txt", ".profile", "run.sh", "link-to-folder"})
        EXPECT_TRUE(names.contains(n)) << n << " in " << names.join(",").toStdString();

    // Each kind has a picture, and folders and dot-files their type text.
    auto* m = f.panel->list_model();
    const int type_column = m->section_of(COLUMN_TYPE);
    ASSERT_GE(type_column, 0);
    for (const char* n : {"folder", "notes.txt", ".profile", "run.sh", "link-to-folder"}) {
        const QModelIndex i = m->index(f.row_of(n), 0);
        EXPECT_FALSE(i.data(Qt::DecorationRole).value<QIcon>().isNull()) << n;
    }
    EXPECT_EQ(m->index(f.row_of("folder"), type_column).data().toString(), QString::fromUtf8(english()->phrase(22)));
    EXPECT_EQ(m->index(f.row_of(".profile"), type_column).data().toString(), QString::fromUtf8(english()->phrase(71)));
    EXPECT_FALSE(m->index(f.row_of("notes.txt"), type_column).data().toString().isEmpty());
    // The executable and the plain file do not share a picture (the executable mark).
    EXPECT_NE(m->index(f.row_of("run.sh"), 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
              m->index(f.row_of("notes.txt"), 0).data(Qt::DecorationRole).value<QIcon>().cacheKey());

    // The bookmark command: a bookmark of the folder shown under the site, and the list saved.
    int saves = 0;
    f.panel->set_site_tree(&f.profiles, [&](std::string&) { return ++saves > 0; });
    ASSERT_TRUE(f.panel->action("miBookmark")->isEnabled());
    f.panel->action("miBookmark")->trigger();
    ftp_profile* bookmark = ftp_profile_tree::first_child_of(f.site);
    ASSERT_NE(bookmark, nullptr);
    EXPECT_EQ(bookmark->kind, PROFILE_BOOKMARK);
    EXPECT_EQ(bookmark->directory.str(), folder.remote());
    EXPECT_EQ(saves, 1);

    // A link to a folder is entered and becomes a folder.
    f.panel->open_row(f.row_of("link-to-folder"));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.path_shown(), QString::fromStdString(folder.remote() + "/link-to-folder"));
    EXPECT_TRUE(f.names().contains("inner"));
    f.panel->go_up();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.path_shown(), QString::fromStdString(folder.remote()));

    // Rename in place: the editor's text goes to the server, the folder is read again.
    const int notes = f.row_of("notes.txt");
    ASSERT_GE(notes, 0);
    ASSERT_TRUE(m->setData(m->index(notes, 0), QStringLiteral("renamed notes.txt"), Qt::EditRole));
    ASSERT_TRUE(wait_until([&] { return f.panel->operations_done() == 1; }));
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(fs::exists(folder.local + "/renamed notes.txt"));
    EXPECT_FALSE(fs::exists(folder.local + "/notes.txt"));
    EXPECT_TRUE(f.names().contains("renamed notes.txt"));
    QTRY_COMPARE(f.panel->progress()->detail_text(),
                 QString::fromUtf8(english()->phrase(63)) + QString::fromStdString(folder.remote() + "/notes.txt"));
    EXPECT_EQ(f.status.operation_sounds, 1);
    EXPECT_EQ(f.ui.count(fake_ui_services::kind::error), 0) << f.ui.last(fake_ui_services::kind::error).text.toStdString();

    // The folder tree shows the chain to the folder, and the folder shown is current there.
    const QModelIndex current = f.panel->tree_view()->currentIndex();
    EXPECT_EQ(current.data().toString(), QString::fromStdString(folder.name));

    // A name with a line break never reaches the server: a clear message, nothing renamed.
    const int run = f.row_of("run.sh");
    ASSERT_TRUE(m->setData(m->index(run, 0), QStringLiteral("x\r\nDELE notes"), Qt::EditRole));
    ASSERT_TRUE(wait_until([&] { return f.panel->operations_done() == 2; }));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.ui.count(fake_ui_services::kind::error), 1);
    EXPECT_TRUE(fs::exists(folder.local + "/run.sh"));
}

TEST(RemotePanel, ADeleteThatFailsNamesTheEntryAndThePanelStaysUsable) {
    scripted_server server("browser");
    ASSERT_GT(server.port(), 0);
    remote_fixture f(server.login());
    ASSERT_TRUE(f.connect());
    ASSERT_TRUE(f.names().contains("b-refused")) << f.names().join(",").toStdString();
    auto* sel = f.panel->list_view()->selectionModel();
    sel->clear();
    for (const char* n : {"a-file", "b-refused", "c-file"})
        sel->select(f.panel->list_model()->index(f.row_of(n), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    f.panel->action("miDelete")->trigger();  // returns when the progress window closed
    ASSERT_TRUE(wait_until([&] { return f.panel->operations_done() == 1; }));
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(f.ui.count(fake_ui_services::kind::error), 1);
    EXPECT_NE(f.ui.last(fake_ui_services::kind::error).text.indexOf("b-refused"), -1)
        << f.ui.last(fake_ui_services::kind::error).text.toStdString();
    EXPECT_FALSE(f.panel->progress()->isVisible());
    // The progress window named each entry as it went, up to the one refused.
    QTRY_COMPARE(f.panel->progress()->detail_text(), QString::fromUtf8(english()->phrase(75)) + "b-refused");
    // Still connected and usable: Refresh lists the folder again.
    f.panel->action("miRefresh")->trigger();
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.core->is_connected());
    EXPECT_TRUE(f.names().contains("a-file"));
    EXPECT_TRUE(f.panel->list_view()->isEnabled());

    // A folder whose visit drops the connection: the disconnected state and the error shown.
    f.panel->open_row(f.row_of("gone"));
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(f.core->is_connected());
    EXPECT_EQ(f.ui.count(fake_ui_services::kind::error), 2);
    EXPECT_EQ(f.panel->status_label()->text(), QString::fromUtf8(english()->phrase(196)));
    EXPECT_EQ(f.panel->list_model()->rowCount(), 0);
}

TEST(RemotePanel, AStalledServerLeavesTheWindowResponsiveAndClosable) {
    scripted_server server("stall-control");
    ASSERT_GT(server.port(), 0);
    auto f = std::make_unique<remote_fixture>(server.login());
    // Short time-outs: the stalled commands fail soon after the test so that the worker ends.
    f->core->connection().timeout = 3;
    f->panel->connect_to(*f->site);
    // The worker now waits for a reply that never comes; the UI keeps running its events,
    // and commands are taken (queued behind the stalled one) without blocking.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    ASSERT_TRUE(wait_until([&] { return ticks >= 20; }, 20000));
    f->panel->action("miRefresh")->trigger();
    f->panel->action("miSelectAll")->trigger();
    EXPECT_EQ(f->panel->list_model()->rowCount(), 0);
    // Closing the panel while the worker is stuck does not wait for it.
    QElapsedTimer clock;
    clock.start();
    f->panel.reset();
    EXPECT_LT(clock.elapsed(), 5000);
    f.reset();
}

TEST(RemotePanel, ClosingThePanelWhileTheWorkerWaitsForItReleasesTheWorker) {
    // A redisplay makes the worker wait until the UI thread took the rows. The UI thread runs
    // no events here, so the panel closes with the worker's call still queued: the call must
    // be dropped with its answer, or the worker (and whoever joins it) waits for ever.
    global_ftp_settings settings;
    fake_ui_services ui;
    auto core = std::make_unique<vx_ftp_file_lister>(settings, english());
    auto panel = std::make_unique<remote_browser_panel>(*core, ui, english());
    std::atomic<bool> started{false}, finished{false};
    core->post([&, c = core.get()] {
        started = true;
        c->request_redisplay(false);
        finished = true;
    });
    while (!started) std::this_thread::yield();
    // Gives the worker the moment it needs to queue its call (the outcome must be the same
    // either way; only the order that used to hang needs the pause).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    panel.reset();
    for (int i = 0; i < 1000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!finished) {
        (void)core.release();  // joining its worker would hang the test run
        FAIL() << "the worker still waits for the closed panel";
    }
    core.reset();
}

TEST(RemotePanel, PermissionsDialogAppliesTheModeAndIsRefusedWhereTheServerCannot) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    server_folder folder(s, "perms");
    remote_fixture f(s);
    ASSERT_TRUE(f.connect());
    f.core->post([c = f.core.get(), p = folder.remote()] { c->go_to_path(p, true); });
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(f.path_shown(), QString::fromStdString(folder.remote()));
    f.select_row(f.row_of("notes.txt"));
    when_shown([&] { return static_cast<QWidget*>(f.panel->permissions_dialog()); }, [](QWidget* w) {
        auto* d = static_cast<file_permissions_dialog*>(w);
        d->octal_edit()->selectAll();
        QTest::keyClicks(d->octal_edit(), "640");
        d->ok_button()->click();
    });
    f.panel->action("miProperties")->trigger();
    ASSERT_TRUE(wait_until([&] { return f.panel->operations_done() == 1; }, 5000))
        << "dialog " << (f.panel->permissions_dialog() != nullptr) << " errors " << f.ui.count(fake_ui_services::kind::error)
        << " warnings " << f.ui.count(fake_ui_services::kind::warning) << " row " << f.row_of("notes.txt") << " enabled " << f.panel->action("miProperties")->isEnabled();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.ui.count(fake_ui_services::kind::error), 0) << f.ui.last(fake_ui_services::kind::error).text.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat((folder.local + "/notes.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A DOS server: refused with phrase 73, no dialog.
    scripted_server dos("dos");
    remote_fixture g(dos.login());
    ASSERT_TRUE(g.connect());
    g.select_row(g.row_of("file.txt"));
    g.panel->action("miProperties")->trigger();
    ASSERT_TRUE(g.settle());
    ASSERT_TRUE(wait_until([&] { return g.ui.count(fake_ui_services::kind::error) == 1; }));
    EXPECT_EQ(g.ui.last(fake_ui_services::kind::error).text, QString::fromUtf8(english()->phrase(73)));
    EXPECT_EQ(g.panel->permissions_dialog(), nullptr);
}

TEST(RemotePanel, AServerThatRefusesSiteChmodIsRefusedOnTheNextTry) {
    scripted_server server("chmod-refused");
    remote_fixture f(server.login());
    ASSERT_TRUE(f.connect());
    f.select_row(f.row_of("file.txt"));
    when_shown([&] { return static_cast<QWidget*>(f.panel->permissions_dialog()); }, [](QWidget* w) {
        auto* d = static_cast<file_permissions_dialog*>(w);
        d->octal_edit()->selectAll();
        QTest::keyClicks(d->octal_edit(), "600");
        d->ok_button()->click();
    });
    f.panel->action("miProperties")->trigger();
    ASSERT_TRUE(wait_until([&] { return f.panel->operations_done() == 1; }));
    ASSERT_TRUE(f.settle());
    // The failure names the entry (phrase 74); the second try is refused before the dialog.
    ASSERT_EQ(f.ui.count(fake_ui_services::kind::error), 1);
    EXPECT_NE(f.ui.last(fake_ui_services::kind::error).text.indexOf("file.txt"), -1);
    f.select_row(f.row_of("file.txt"));
    f.panel->action("miProperties")->trigger();
    ASSERT_TRUE(wait_until([&] { return f.ui.count(fake_ui_services::kind::error) == 2; }));
    EXPECT_EQ(f.ui.last(fake_ui_services::kind::error).text, QString::fromUtf8(english()->phrase(73)));
    EXPECT_FALSE(f.panel->permissions_dialog()->isVisible());
}

TEST(RemotePanel, ARemoteFileDraggedOntoTheLocalBrowserArrivesThroughTheQueue) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    server_folder folder(s, "drag");
    const std::string payload = random_bytes(300000, 11);
    { std::ofstream(folder.local + "/payload.bin", std::ios::binary) << payload; }
    temp_dir target;

    remote_fixture f(s);
    vx_local_file_lister local(f.settings, english());
    local.load_settings();
    local_browser_panel local_panel(local, f.ui, english());
    local_panel.start(target.path());
    headless_queue_host view;
    ftp_queue_process_manager queue;
    window_queue_host host(queue, *f.core, local, f.ui, nullptr);
    std::atomic<int> emptied{0};
    host.on_queue_emptied = [&] { ++emptied; };
    // The queue stops before the host it calls goes, whatever way the test ends.
    struct stop_queue {
        ftp_queue_process_manager& q;
        ~stop_queue() { q.shutdown(); }
    } stop{queue};
    queue.browser = &host.remote_side();
    queue.local_browser = &host.local_side();
    queue.view = &view;
    queue.phrases = english();
    queue.settings = &f.settings;
    queue.init();
    queue.start();
    f.core->set_peer(&local);
    local.set_peer(f.core.get());
    f.core->set_transfer_sink(&host.download_sink());
    local.set_transfer_sink(&host.upload_sink());
    f.panel->set_peer_panel(&local_panel);
    local_panel.set_peer_panel(f.panel.get());

    ASSERT_TRUE(f.connect());
    f.core->post([c = f.core.get(), p = folder.remote()] { c->go_to_path(p, true); });
    ASSERT_TRUE(f.settle());
    std::unique_ptr<QMimeData> data(f.panel->drag_data({f.row_of("payload.bin")}));
    ASSERT_TRUE(local_panel.can_drop(data.get(), -1));
    ASSERT_TRUE(local_panel.drop_on_row(data.get(), -1));
    const std::string arrived = target.path() + "/payload.bin";
    ASSERT_TRUE(wait_until([&] { return emptied.load() > 0 && fs::exists(arrived); }, 60000))
        << "errors: " << f.ui.count(fake_ui_services::kind::error);
    EXPECT_EQ(read_bytes(arrived), payload);
    EXPECT_EQ(f.ui.count(fake_ui_services::kind::error), 0) << f.ui.last(fake_ui_services::kind::error).text.toStdString();
    f.core->join_transfers();
    f.core->set_transfer_sink(nullptr);
    local.set_transfer_sink(nullptr);
    f.panel->set_peer_panel(nullptr);
    f.core->set_peer(nullptr);
}

TEST(RemotePanel, UrlsCarryUserHostPortAndAnEncodedPathButNeverThePassword) {
    struct url_case {
        const char* user;
        const char* host;
        int port;
        const char* path;
        const char* url;
    };
    const url_case cases[] = {
        {"anna", "ftp.example.org", 21, "/pub/file.txt", "ftp://anna@ftp.example.org:21/pub/file.txt"},
        {"", "127.0.0.1", 2121, "/", "ftp://127.0.0.1:2121/"},
        {"anna", "h", 21, "/a b/#1?.txt", "ftp://anna@h:21/a%20b/%231%3F.txt"},
        {"me@home", "h", 21, "/x", "ftp://me%40home@h:21/x"},
        {"u", "h", 21, "/caf\xc3\xa9/%41", "ftp://u@h:21/caf%C3%A9/%2541"},
    };
    for (const url_case& c : cases)
        EXPECT_EQ(remote_browser_panel::url_of(c.user, c.host, c.port, c.path).toStdString(), c.url) << c.path;
}

// The Filter command works on the remote rows too: the browser takes the new filter on its
// worker and shows the folder through it; clearing it shows everything again.
TEST(RemotePanel, TheFilterHidesRemoteFilesByMaskAndComesOffAgain) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    server_folder folder(s, "filter");
    remote_fixture f(s);
    ASSERT_TRUE(f.connect());
    f.panel->open_row(f.row_of(QString::fromStdString(folder.name)));
    ASSERT_TRUE(f.settle());
    ASSERT_TRUE(f.names().contains("notes.txt"));
    ASSERT_TRUE(f.names().contains("run.sh"));
    QAction* filter = f.panel->action("miFilter");
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter->isEnabled());
    EXPECT_FALSE(f.panel->action("miPaste")->isEnabled());

    file_filter_data only_text = f.core->filter;
    only_text.files_include.assign("*.txt");
    only_text.compile_all();
    f.panel->apply_filter(only_text);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.names().contains("notes.txt"));
    EXPECT_FALSE(f.names().contains("run.sh")) << f.names().join(",").toStdString();
    EXPECT_TRUE(f.names().contains("folder"));  // folders have masks of their own

    file_filter_data all;
    all.compile_all();
    f.panel->apply_filter(all);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.names().contains("run.sh"));
}

namespace {

QString phrase_of(int n) { return phrase_text(english(), n); }

}  // namespace

TEST(RemotePanel, EscapeOrStopEndsAConnectAttemptAtOnce) {
    // A server that trickles its greeting would hold the attempt for the whole time-out.
    const char* const ways[] = {"Escape", "Stop"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        scripted_server server("trickle-greet");
        ASSERT_GT(server.port(), 0);
        remote_fixture f(server.login());
        f.core->connection().timeout = 20;
        f.panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.panel.get()));
        f.panel->connect_to(*f.site);
        ASSERT_TRUE(wait_until([&] { return f.panel->status_label()->text().startsWith(phrase_of(249)); }, 10000));
        auto* stop = f.panel->findChild<QAbstractButton*>("bStopConnect");
        ASSERT_NE(stop, nullptr);
        ASSERT_TRUE(wait_until([&] { return stop->isVisible() && stop->isEnabled(); }, 10000));
        if (std::string(way) == "Escape") QTest::keyClick(f.panel.get(), Qt::Key_Escape);
        else stop->click();
        // Bounded only so that a broken run ends; the attempt ends as soon as it is asked to.
        ASSERT_TRUE(wait_until([&] { return f.core->connection_state() == remote_state::disconnected; }, 10000));
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(f.panel->status_label()->text(), phrase_of(196));
        EXPECT_FALSE(f.core->is_connected());
        EXPECT_FALSE(stop->isVisible());
        EXPECT_EQ(f.ui.count(fake_ui_services::kind::error), 0);  // the user asked for it
    }
}

TEST(RemotePanel, ALostConnectionEmptiesThePanelAndTurnsItsCommandsOff) {
    scripted_server server("drop-after-list");
    ASSERT_GT(server.port(), 0);
    remote_fixture f(server.login());
    ASSERT_TRUE(f.connect());
    EXPECT_TRUE(f.names().contains("file.txt"));
    EXPECT_EQ(f.panel->busy_picture()->toolTip(), phrase_of(251));
    // Nobody sends a command: the panel shows the loss by itself.
    ASSERT_TRUE(wait_until([&] { return f.panel->status_label()->text() == phrase_of(196); }, 10000));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.panel->list_model()->rowCount(), 0);
    EXPECT_EQ(f.panel->tree_model()->rowCount(), 0);
    EXPECT_EQ(f.path_shown(), "");
    for (const char* name : {"miRefresh", "miUp", "miNewFolder", "miGoTo", "miDelete", "miRename", "miTransfer"})
        EXPECT_FALSE(f.panel->action(name)->isEnabled()) << name;
    EXPECT_EQ(f.panel->busy_picture()->toolTip(), phrase_of(196));  // not the green "ready" dot
    EXPECT_EQ(f.ui.count(fake_ui_services::kind::error), 1);        // with the reason

    ASSERT_TRUE(f.connect());
    EXPECT_TRUE(f.names().contains("file.txt"));
    EXPECT_EQ(f.panel->busy_picture()->toolTip(), phrase_of(251));
    EXPECT_TRUE(f.panel->action("miRefresh")->isEnabled());
}

// Drags from the remote panel dropped on the local one while the worker lists the folder again
// (new entries shift the rows each time): every drop sends the name that was dragged. Bounded;
// meant for ThreadSanitizer as much as for the names.
TEST(RemotePanel, DragsDroppedWhileTheFolderIsListedAgainSendWhatWasDragged) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    server_folder folder(s, "dragstress");
    for (int i = 0; i < 10; ++i) std::ofstream(folder.local + "/m" + std::to_string(i) + ".txt") << i;
    remote_fixture f(s);
    temp_dir target;
    vx_local_file_lister local(f.settings, english());
    local.load_settings();
    local_browser_panel local_panel(local, f.ui, english());
    local_panel.start(target.path());
    // Records what reaches the queue, on the browser's transfer thread.
    struct recording_sink : browser_transfer_sink {
        std::mutex lock;
        std::vector<std::string> paths;
        bool connected() override { return true; }
        int enqueue_selection(vx_file_lister&, const std::vector<std::string>& p, const std::string&) override {
            std::lock_guard<std::mutex> guard(lock);
            paths.insert(paths.end(), p.begin(), p.end());
            return 0;
        }
    } sink;
    f.core->set_peer(&local);
    local.set_peer(f.core.get());
    f.core->set_transfer_sink(&sink);
    f.panel->set_peer_panel(&local_panel);
    local_panel.set_peer_panel(f.panel.get());
    ASSERT_TRUE(f.connect());
    f.core->post([c = f.core.get(), p = folder.remote()] { c->go_to_path(p, true); });
    ASSERT_TRUE(f.settle());
    ASSERT_TRUE(wait_until([&] {
        QCoreApplication::processEvents();
        return f.row_of(QStringLiteral("m9.txt")) >= 0;
    })) << f.names().join(' ').toStdString();

    std::vector<std::string> dragged;
    for (int i = 0; i < 60; ++i) {
        const QString name = QStringLiteral("m%1.txt").arg(i % 10);
        // A row the user sees (a re-listing may be on its way to the view).
        int row = -1;
        ASSERT_TRUE(wait_until([&] {
            QCoreApplication::processEvents();
            return (row = f.row_of(name)) >= 0;
        })) << name.toStdString() << " in " << f.names().join(' ').toStdString();
        std::unique_ptr<QMimeData> data(f.panel->drag_data({row}));
        dragged.push_back(folder.remote() + "/" + name.toStdString());
        // A new entry that sorts before the dragged one, listed while the drop happens.
        std::ofstream(folder.local + "/a" + std::to_string(1000 + i) + ".txt") << i;
        f.core->post([c = f.core.get()] { c->reload_all(); });
        ASSERT_TRUE(local_panel.drop_on_row(data.get(), -1));
        if (i % 10 == 9) {
            ASSERT_TRUE(f.settle());
        }
    }
    ASSERT_TRUE(f.settle());
    f.core->join_transfers();
    {
        std::lock_guard<std::mutex> guard(sink.lock);
        EXPECT_EQ(sink.paths, dragged);
    }
    f.core->set_transfer_sink(nullptr);
    f.panel->set_peer_panel(nullptr);
    local_panel.set_peer_panel(nullptr);
    f.core->set_peer(nullptr);
    local.set_peer(nullptr);
}

// Before any connection the status line says so, and a redisplay of the empty browser (a
// filter or settings change at start) keeps it saying so.
TEST(RemotePanel, TheStatusLineSaysNotConnectedUntilAConnectionIsMade) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    remote_fixture f(s);
    const QString not_connected = QString::fromUtf8(english()->phrase(196));
    EXPECT_EQ(f.panel->status_label()->text(), not_connected);
    f.core->post([c = f.core.get()] { c->request_redisplay(false); });
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.panel->status_label()->text(), not_connected);
}

namespace {

// The green of the "ready" dot: a picture whose middle is mostly green.
bool shows_green(const QLabel* picture) {
    const QImage image = picture->pixmap().toImage();
    const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
    return middle.alpha() > 0 && middle.green() > middle.red() + 40 && middle.green() > middle.blue() + 40;
}

}  // namespace

TEST(RemotePanel, TheStatusPictureIsNeverTheReadyDotWhileNotConnected) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    s.password = "not the password";
    remote_fixture f(s);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.panel.get()));
    EXPECT_EQ(f.panel->status_label()->text(), phrase_of(196));
    EXPECT_EQ(f.panel->busy_picture()->toolTip(), phrase_of(196));
    EXPECT_FALSE(shows_green(f.panel->busy_picture()));
    // A refused login ends where it began.
    EXPECT_FALSE(f.connect());
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.panel->busy_picture()->toolTip(), phrase_of(196));
    EXPECT_FALSE(shows_green(f.panel->busy_picture()));
}
