// The object wiring with a temporary program folder: failures at start and what they leave
// alone, the master key, the site tree, and the save on close and on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QTimer>
#include <QGuiApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QAction>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/program_wiring.h"
#include "browsers/remote_file_lister.h"
#include "config/ftp_profile_store.h"
#include "config/global_ftp_settings.h"
#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/certificate_dialog.h"
#include "gui/desktop_notifier.h"
#include "gui/log_view.h"
#include "gui/main_window.h"
#include "gui/remote_browser_panel.h"
#include "gui/settings_dialog.h"
#include "gui/site_manager_dialog.h"
#include "browsers/remote_file_lister.h"
#include "net/tls_trust_store.h"
#include "net/tls_types.h"
#include "platform/registry.h"
#include "queue/ftp_queue_process_manager.h"
#include "tests/ftp/ftp_support.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/server_site.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_servers.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error. A check that some text is
// absent would then pass, so it needs a second check that the file is there or has content.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts at the record after the root, so the root itself is not counted and an empty tree gives
// 0.
int count_records(ftp_profile_tree& tree) {
    int n = 0;
    for (ftp_profile* p = ftp_profile_tree::next_preorder(tree.root); p; p = ftp_profile_tree::next_preorder(p)) ++n;
    return n;
}

// Gives each test its own program folder and registry folder. A test may start several programs
// one after the other on the same folder; ui outlives them all, so its requests add up over the
// runs unless the test clears them.
struct wiring_fixture : ::testing::Test {
    temp_dir dir;
    fake_ui_services ui;
    std::string folder;
    std::string saved_registry;

    void SetUp() override {
        // The slash matters: file names are appended to this text directly.
        folder = dir.path() + "/";
        // The registry folder is global to the process, so the old one is kept here and put back
        // in TearDown for the tests that follow.
        saved_registry = registry_folder();
        // The installer's registry key, which the stored master key needs.
        set_registry_folder(folder + "registry");
        ASSERT_TRUE(create_registry_key(HKEY_LOCAL_MACHINE_NAME, MASTER_KEY_REGISTRY_SUBKEY));
    }
    void TearDown() override { set_registry_folder(saved_registry); }

    // Returns the program before its start, so that a test can still set hooks such as
    // password_prompt, which start() uses.
    std::unique_ptr<program_wiring> make() {
        auto w = std::make_unique<program_wiring>(english(), ui, folder);
        w->show_splash = false;
        return w;
    }
    // Closes the window the way the user's Exit does, and waits for the close to go through.
    static void close_window(program_wiring& w, bool ask = true) {
        // The spy has to exist before the request; a signal sent during request_close would
        // otherwise be missed and the wait would run out.
        QSignalSpy done(w.window(), &kqv_main_window::closing_done);
        w.window()->request_close(ask);
        QTRY_COMPARE(done.count(), 1);
    }
    std::string file(const char* name) const { return folder + name; }
};

// The file breaks off inside max_download_threads. The start must fail with one error and no
// window, and shut_down after the failed start must write neither settings nor sites, so the user
// can still repair the damaged text.
TEST_F(wiring_fixture, settings_that_do_not_load_are_reported_and_never_written_over) {
    const std::string damaged = "<is_passive>1</is_passive>\r\n<max_download_threads>oops";
    std::ofstream(file("vexo_gfs.txt"), std::ios::binary) << damaged;
    auto w = make();
    EXPECT_FALSE(w->start());
    ASSERT_EQ(ui.count(fake_ui_services::kind::error), 1);
    EXPECT_TRUE(ui.last(fake_ui_services::kind::error).text.startsWith(phrase_text(english(), 28)))
        << ui.last(fake_ui_services::kind::error).text.toStdString();
    EXPECT_EQ(ui.last(fake_ui_services::kind::error).caption, "KQV");
    EXPECT_EQ(w->window(), nullptr);
    w->shut_down();
    EXPECT_EQ(read_all(file("vexo_gfs.txt")), damaged);
    EXPECT_FALSE(fs::exists(file("site_profiles.xml")));
}

// Two programs run one after the other on the same folder. What the second one knows can only have
// come from the files and the registry key that the first one left, because the first is destroyed
// at the end of the inner block.
TEST_F(wiring_fixture, first_start_saves_everything_on_close_and_the_next_start_restores_it) {
    {
        auto w = make();
        ASSERT_TRUE(w->start());
        // No site file: just the top group.
        EXPECT_EQ(w->sites_loaded(), PROFILES_CANT_OPEN);
        EXPECT_EQ(count_records(w->sites()), 0);
        EXPECT_TRUE(fs::exists(file("vx_listing_debug.txt")));
        auto record = std::make_unique<ftp_profile>();
        record->kind = PROFILE_SITE;
        record->label.assign("kept site");
        record->host.assign("127.0.0.1");
        record->password.assign("pass word");
        record->save_password = true;
        add_profile(w->sites(), std::move(record), w->sites().root);
        w->window()->show();
        // The dock position and the transfer type are the window state that the second start is
        // checked for below.
        w->window()->dock_panel(window_panel::queue, window_zone::top);
        w->window()->set_transfer_type(1);
        // Closing comes before shut_down, and waits until the window reports that it is done.
        close_window(*w);
        w->shut_down();
        EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
        EXPECT_EQ(ui.count(fake_ui_services::kind::question), 0);  // the queue was empty
    }
    ASSERT_TRUE(fs::exists(file("vexo_gfs.txt")));
    ASSERT_TRUE(fs::exists(file("site_profiles.xml")));
    const std::string saved = read_all(file("vexo_gfs.txt"));
    EXPECT_NE(saved.find("<top_zone_controls>"), std::string::npos);
    EXPECT_NE(saved.find("<top_zone_stream_set>1"), std::string::npos);
    // The site's password is stored enciphered, never as typed.
    EXPECT_EQ(read_all(file("site_profiles.xml")).find("pass word"), std::string::npos);

    auto w = make();
    ASSERT_TRUE(w->start());
    EXPECT_EQ(w->sites_loaded(), PROFILES_LOADED);
    ASSERT_EQ(count_records(w->sites()), 1);
    ftp_profile* site = ftp_profile_tree::next_preorder(w->sites().root);
    EXPECT_EQ(site->label.str(), "kept site");
    // The master key came back from its stored form, so the password deciphers.
    EXPECT_EQ(site->password.str(), "pass word");
    EXPECT_EQ(w->window()->zone_of(window_panel::queue), window_zone::top);
    EXPECT_EQ(w->window()->transfer_type(), 1);
    // The restored type must reach the queue as well as the window, since the two hold it
    // separately.
    EXPECT_EQ(w->queue()->transfer_type.load(), 1);
    w->shut_down();
}

// Unlike damaged settings, a damaged site file does not stop the start: one warning, then an empty
// tree. The danger is the close, where saving that empty tree would wipe out the user's file, so
// its bytes are compared afterwards.
TEST_F(wiring_fixture, damaged_site_file_is_reported_and_kept) {
    const std::string damaged = "<sites>\n\t<site label=\"cut short";
    std::ofstream(file("site_profiles.xml"), std::ios::binary) << damaged;
    auto w = make();
    ASSERT_TRUE(w->start());
    EXPECT_EQ(w->sites_loaded(), PROFILES_NOT_WELL_FORMED);
    EXPECT_EQ(ui.count(fake_ui_services::kind::warning), 1);
    EXPECT_EQ(count_records(w->sites()), 0);
    close_window(*w);
    w->shut_down();
    EXPECT_EQ(read_all(file("site_profiles.xml")), damaged);
    EXPECT_TRUE(fs::exists(file("vexo_gfs.txt")));  // the settings are still saved
}

TEST_F(wiring_fixture, password_prompt_gives_the_key_when_it_is_not_stored_and_a_cancel_ends_the_start) {
    {
        global_ftp_settings s;
        // Saved with the password marked as not stored, so that the next start has to ask for it.
        s.set_password_stored(false);
        // The path must be set first, as save_file takes no path of its own.
        s.file_path.assign(file("vexo_gfs.txt").c_str());
        ASSERT_EQ(s.save_file(), 0);
    }
    // An empty answer stands for a cancelled prompt: start() fails with an error and no second
    // question.
    const struct { const char* typed; bool starts; } cases[] = {{"typed secret", true}, {"", false}};
    for (const auto& c : cases) {
        // Both rounds share ui, so it is emptied to make the error count belong to this round
        // alone.
        ui.requests.clear();
        // The prompt is a plain function with a context pointer, so its lambda captures nothing
        // and gets this object through the pointer. The object must therefore outlive start().
        struct answer { const char* text; int asked = 0; } a{c.typed};
        auto w = make();
        w->password_prompt = {[](void* context, vxval& text) {
                                  auto* a = static_cast<answer*>(context);
                                  ++a->asked;
                                  text.assign(a->text);
                              },
                              &a};
        EXPECT_EQ(w->start(), c.starts) << c.typed;
        EXPECT_EQ(a.asked, 1) << c.typed;
        if (c.starts) {
            EXPECT_EQ(w->settings()->master_key().str(), c.typed);
        } else {
            ASSERT_EQ(ui.count(fake_ui_services::kind::error), 1);
            EXPECT_EQ(ui.last(fake_ui_services::kind::error).text, phrase_text(english(), 243));
        }
        // Called after a failed start too, so shut_down has to cope with a program that is only
        // partly built.
        w->shut_down();
    }
}

// The signal must lead to an ordinary close, only without the question. The result is seen in the
// saved settings file.
TEST_F(wiring_fixture, sigterm_closes_the_window_without_a_question_and_saves) {
    auto w = make();
    ASSERT_TRUE(w->start());
    w->window()->show();
    w->window()->set_transfer_type(0);
    kqv_main_window* window = w->window();
    QSignalSpy done(window, &kqv_main_window::closing_done);
    {
        // The watch has to be in place before the signal is raised, since SIGTERM by default ends
        // the process. Asserting that it is active protects the whole test run from that.
        close_signal_watch watch([window] { window->request_close(false); });
        ASSERT_TRUE(watch.active());
        ::raise(SIGTERM);
        // The wait runs the event loop, in which the close can finish. The watch ends with this
        // block, while the window its callback points to still exists.
        QTRY_COMPARE(done.count(), 1);
    }
    // Read before shut_down, after which the pointer may no longer be used.
    EXPECT_FALSE(window->isVisible());
    w->shut_down();
    EXPECT_EQ(ui.count(fake_ui_services::kind::question), 0);
    EXPECT_NE(read_all(file("vexo_gfs.txt")).find("<top_zone_stream_set>1"), std::string::npos);
}

// A program connected from the site manager to a folder of the pyftpdlib server holding one
// file, "a b.txt".
struct connected_program {
    wiring_fixture& f;
    ftp_test::server_login s;
    // The process id keeps test processes running side by side out of each other's folder on the
    // shared server.
    std::string name = "kqv-wiring-" + std::to_string(getpid());
    std::unique_ptr<program_wiring> w;
    // Points to the record inside the program's site tree, which owns it. It is valid only while
    // the record is in the tree.
    ftp_profile* site = nullptr;
    QTimer closer;

    explicit connected_program(wiring_fixture& fixture) : f(fixture) {}
    // The program is shut down first, so that nothing uses the server folder when it is deleted.
    // If the server could not be found, home is empty and there is nothing to remove; without the
    // check the path would start at the file system's root.
    ~connected_program() {
        if (w) w->shut_down();
        if (!s.home.empty()) fs::remove_all(s.home + "/" + name);
    }
    // Not part of the constructor, because the ASSERT macros return from the function and cannot
    // be used in one. They leave only this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void start(const std::function<void(global_ftp_settings&)>& settings = {}) {
        ASSERT_TRUE(ftp_test::server_from_env("PY", s));
        fs::create_directories(s.home + "/" + name);
        std::ofstream(s.home + "/" + name + "/a b.txt") << "x";
        w = f.make();
        ASSERT_TRUE(w->start());
        // The settings are changed after the start, so the form's signal is sent by hand to let
        // its listeners take the new values. This comes before connecting, so the login already
        // runs under them.
        if (settings) {
            settings(*w->settings());
            emit w->settings_form()->settings_applied();
        }
        w->window()->show();
        site = add_server_site(w->sites(), s, w->sites().root);
        site->label.assign("the server");
        site->directory.assign(("/" + name).c_str());
        // The site manager shows at start; it is closed as a user would.
        QObject::connect(&closer, &QTimer::timeout, [] {
            // Rejects each visible modal dialog at every tick. The timer goes on for the life of
            // this object, so a dialog that a test opens later while events run is closed as well.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible() && d->isModal()) d->reject();
        });
        closer.start(50);
        w->site_manager()->on_connect(*site);
        remote_browser_panel* panel = w->remote_panel();
        // Connecting goes on in the background, so events are processed between checks. Two rows
        // mean the listing has arrived; the file is the second, which is why it is selected as row
        // 1. The bookmark action must be enabled too, because a test triggers it right away.
        ASSERT_TRUE(wait_until([&] {
            QCoreApplication::processEvents();
            return panel->remote().is_connected() && panel->list_model()->rowCount() == 2 &&
                   w->window()->action("miBookmark")->isEnabled();
        }));
    }
};

TEST_F(wiring_fixture, a_site_connected_from_the_site_manager_takes_bookmarks_and_gives_urls_without_the_password) {
    connected_program p(*this);
    ASSERT_NO_FATAL_FAILURE(p.start());
    auto& w = p.w;
    remote_browser_panel* panel = w->remote_panel();
    EXPECT_EQ(panel->connected_site(), p.site);

    // Copy URL of the file: the login's name, never its password.
    panel->list_view()->setCurrentIndex(panel->list_model()->index(1, 0));
    // The row is made both current and selected, replacing any earlier selection, so the copy
    // covers just this file.
    panel->list_view()->selectionModel()->select(panel->list_model()->index(1, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Emptied first, so that the text read below can only come from this copy.
    QGuiApplication::clipboard()->clear();
    panel->action("miCopyPath")->trigger();
    const QString url = QGuiApplication::clipboard()->text();
    // The space in "a b.txt" is written as %20, and the user name and port are part of the
    // address.
    EXPECT_EQ(url, QString::fromStdString("ftp://" + p.s.user + "@127.0.0.1:" + std::to_string(p.s.port) + "/" + p.name +
                                          "/a%20b.txt"));
    EXPECT_FALSE(url.contains(QString::fromStdString(p.s.password)));

    // Bookmark: under the connected site, labelled with the folder, and saved.
    w->window()->action("miBookmark")->trigger();
    ftp_profile* bookmark = ftp_profile_tree::first_child_of(p.site);
    ASSERT_NE(bookmark, nullptr) << ui.count(fake_ui_services::kind::warning) << " warnings";
    EXPECT_EQ(bookmark->kind, PROFILE_BOOKMARK);
    EXPECT_EQ(bookmark->directory.str(), "/" + p.name);
    // The program is still running here, so the bookmark was written when it was made and not at
    // the close.
    EXPECT_NE(read_all(file("site_profiles.xml")).find(p.name), std::string::npos);

    // A site deleted in the site manager since is no longer spoken of.
    w->sites().remove(p.site);
    // The panel must not go on handing out a record that the tree has dropped. For the same reason
    // p.site is not used after the removal.
    EXPECT_EQ(panel->connected_site(), nullptr);
}

// What the server said it can do reaches the window's log, as it reaches vkqv-cli --log.
TEST_F(wiring_fixture, the_window_log_shows_the_server_features) {
    connected_program p(*this);
    ASSERT_NO_FATAL_FAILURE(p.start());
    const QString features = phrase_text(english(), 1000);
    // With an empty phrase the search below would be for "MLSD" alone and could match some other
    // log line.
    ASSERT_FALSE(features.isEmpty());
    EXPECT_TRUE(wait_until([&] {
        QCoreApplication::processEvents();
        return p.w->log_view()->toPlainText().contains(features + QStringLiteral("MLSD"));
    })) << p.w->log_view()->toPlainText().toStdString();
}

TEST_F(wiring_fixture, the_log_files_of_the_settings_are_written_and_a_failed_download_pops_up) {
    connected_program p(*this);
    // Switched on before the connection is made, which is why the login commands can be looked for
    // in the command log.
    ASSERT_NO_FATAL_FAILURE(p.start([](global_ftp_settings& s) {
        s.do_download_log = true;
        s.do_command_log = true;
    }));
    ftp_queue_process_manager* queue = p.w->queue();
    // The first file exists on the server and the second does not, so one run gives one success
    // and one failure for the logs.
    for (const char* name : {"a b.txt", "missing.txt"}) {
        queue_transfer_request r;
        r.name = name;
        r.local_folder = dir.path();
        r.remote_folder = "/" + p.name;
        ASSERT_EQ(queue->enqueue_transfer(r), 0);
    }
    // Waits for both the pop-up and the empty queue, as either may come first.
    ASSERT_TRUE(wait_until([&] {
        QCoreApplication::processEvents();
        return ui.count(fake_ui_services::kind::notification) == 1 && queue->wait_until_empty(0);
    }));
    // Leaves time for a second, unwanted pop-up to arrive before they are counted.
    QTest::qWait(100);
    EXPECT_EQ(read_all(dir.path() + "/a b.txt"), "x");
    // One pop-up, for the file that failed: its path and the server's reason.
    ASSERT_EQ(ui.count(fake_ui_services::kind::notification), 1);
    const auto popup = ui.last(fake_ui_services::kind::notification);
    EXPECT_TRUE(popup.text.startsWith(phrase_text(english(), 116) + QString::fromStdString("/" + p.name + "/missing.txt")))
        << popup.text.toStdString();

    const std::string transfers = read_all(file("file_transfer_log.txt"));
    EXPECT_NE(transfers.find("download ok [" + dir.path() + "/a b.txt]"), std::string::npos) << transfers;
    EXPECT_NE(transfers.find("download failed [" + dir.path() + "/missing.txt]"), std::string::npos) << transfers;
    const std::string commands = read_all(file("command_log.txt"));
    EXPECT_NE(commands.find("RETR /" + p.name + "/a b.txt"), std::string::npos) << commands;
    // Shows that the login was logged at all; only then does the missing password in the next
    // check mean anything.
    EXPECT_NE(commands.find("USER " + p.s.user), std::string::npos);
    EXPECT_EQ(commands.find(p.s.password), std::string::npos) << "the password is never logged";
}

// A certificate the user trusts in the program: asked once, kept in the program folder's file,
// and the site connects again through the window's own connect (the site manager's).
TEST_F(wiring_fixture, a_trusted_certificate_is_kept_in_the_program_folder_and_the_site_connects_again) {
    const test_server_env* env = test_servers();
    ASSERT_NE(env, nullptr);
    // Skips the test when the environment offers no server with a self-signed certificate.
    if (!env->has("PYTLS_SELF_PORT")) GTEST_SKIP() << env->path << " has no PYTLS_SELF server";
    auto w = make();
    ASSERT_TRUE(w->start());
    ASSERT_NE(w->trust_store(), nullptr);
    EXPECT_EQ(w->trust_store()->path(), file(tls_trust_store::file_name));
    // The connection and the program share one store object, so a certificate accepted in the
    // dialog is known when the site connects again.
    EXPECT_EQ(w->remote()->connection().trust_store, w->trust_store());
    auto record = std::make_unique<ftp_profile>();
    record->kind = PROFILE_SITE;
    record->label.assign("self-signed");
    record->host.assign(env->value("HOST").c_str());
    record->host_port = env->port("PYTLS_SELF_PORT");
    record->user_name.assign(env->value("PYTLS_SELF_USER").c_str());
    record->password.assign(env->value("PYTLS_SELF_PASSWORD").c_str());
    record->time_difference_set = TIME_DIFFERENCE_NEVER;
    // Encryption is required, so the connection cannot avoid the certificate by going on in plain
    // text.
    record->encryption = static_cast<int>(tls_mode::explicit_required);
    // The tree takes over the record; after this line only the returned pointer may be used.
    ftp_profile* site = add_profile(w->sites(), std::move(record), w->sites().root);
    remote_browser_panel* panel = w->remote_panel();
    ASSERT_NE(panel, nullptr);
    // Set up before connecting, because the dialog appears in the course of it. The box is ticked
    // before the button is pressed, so that the answer includes the trust.
    when_shown([panel] { return static_cast<QWidget*>(panel->findChild<certificate_dialog*>()); },
               [](QWidget* shown) {
                   auto* d = static_cast<certificate_dialog*>(shown);
                   d->trust_box()->click();
                   d->connect_button()->click();
               });
    ASSERT_TRUE(w->site_manager() && w->site_manager()->on_connect);
    w->site_manager()->on_connect(*site);
    ASSERT_TRUE(wait_until([&] { return w->remote()->is_connected(); }))
        << panel->status_label()->text().toStdString() << " answers " << panel->certificate_answers() << " errors "
        << ui.count(fake_ui_services::kind::error) << " " << ui.last(fake_ui_services::kind::error).text.toStdString();
    // The site connected a second time after the answer, but the user was asked only once.
    EXPECT_EQ(panel->certificate_answers(), 1);
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
    const std::string kept = read_all(file(tls_trust_store::file_name));
    // The port is looked for with a tab on each side, so that 21 would not be found inside 2121.
    EXPECT_NE(kept.find("\t" + std::to_string(site->host_port) + "\t"), std::string::npos) << kept;
    // The mask picks out the group's bits, all of which must be off.
    EXPECT_EQ(fs::status(file(tls_trust_store::file_name)).permissions() & fs::perms::group_all, fs::perms::none);
    w->remote()->disconnect();
    EXPECT_TRUE(wait_until([&] { return !w->remote()->is_connected(); }));
    w->shut_down();
}

TEST_F(wiring_fixture, edits_not_saved_before_connecting_stay_out_of_the_file_and_the_last_site_is_offered_first) {
    const test_server_env* env = test_servers();
    ASSERT_NE(env, nullptr);
    const QString host = QString::fromStdString(env->value("HOST"));
    const QString port = QString::fromStdString(env->value("PY_PORT"));
    const QString user = QString::fromStdString(env->value("PY_USER"));
    const QString password = QString::fromStdString(env->value("PY_PASSWORD"));
    // Clears the field and then types key by key. Setting the text directly would not send the
    // field's textEdited signal, which only user input causes.
    auto type = [](site_manager_dialog* d, const char* name, const QString& text) {
        auto* e = d->findChild<QLineEdit*>(QString::fromLatin1(name));
        ASSERT_NE(e, nullptr) << name;
        e->selectAll();
        e->del();
        QTest::keyClicks(e, text);
    };
    // Every job posted to the remote browser so far (the connect) has run.
    auto wait_idle = [](program_wiring& w) {
        // Shared with the posted job, so that the flag still exists if the wait times out and the
        // job runs later.
        auto done = std::make_shared<std::atomic<bool>>(false);
        w.remote()->post([done] { *done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done->load(), 60000);
    };
    {
        auto w = make();
        ASSERT_TRUE(w->start());
        // The window is not shown: shown, it opens the site manager modally by itself.
        site_manager_dialog* d = w->site_manager();
        ASSERT_TRUE(d->new_entry(PROFILE_SITE));
        type(d, "eHost", host);
        type(d, "ePort", port);
        type(d, "eUser", user);
        type(d, "ePassword", password);
        type(d, "eLabel", "first");
        // Saved explicitly, so connecting is not what puts this entry in the file. It gives the
        // next start a choice between two sites.
        d->action("miSave")->trigger();
        ASSERT_TRUE(d->new_entry(PROFILE_SITE));
        type(d, "eHost", host);
        type(d, "ePort", port);
        type(d, "eUser", user);
        type(d, "ePassword", password);
        type(d, "eLabel", "second");
        // Queues the answer to the save question that connecting with unsaved edits brings up.
        // Here the edits are saved, in the next round they are not.
        ui.answers = {ui_answer::yes};
        d->action("miConnect")->trigger();  // saved: the site used last
        wait_idle(*w);
        // A new site, connected without saving.
        ASSERT_TRUE(d->new_entry(PROFILE_SITE));
        type(d, "eHost", host);
        type(d, "ePort", port);
        type(d, "eUser", user);
        type(d, "ePassword", password);
        type(d, "eLabel", "not saved");
        ui.answers = {ui_answer::no};
        d->action("miConnect")->trigger();
        wait_idle(*w);
        close_window(*w);
        w->shut_down();
    }
    // Read after the close, so this also shows that closing does not save the edits the user
    // declined to save.
    const std::string sites = read_all(file("site_profiles.xml"));
    EXPECT_NE(sites.find("\"second\""), std::string::npos) << sites;
    EXPECT_EQ(sites.find("not saved"), std::string::npos) << sites;
    EXPECT_EQ(ui.count(fake_ui_services::kind::question), 2);  // one save question per connect

    auto w = make();
    ASSERT_TRUE(w->start());
    // The unsaved site was connected last but is not in the file, so the last used site that can
    // be offered is "second".
    ASSERT_NE(w->site_manager()->current_entry(), nullptr);
    EXPECT_EQ(w->site_manager()->current_entry()->label.str(), "second");
    w->shut_down();
}

}  // namespace


namespace {

// Builds a download that is queued as stopped. The remote folder ends in a slash, so "quick.bin"
// is later reported as "/pub/quick.bin".
queue_transfer_request download_request(const std::string& name, const std::string& local, ftp_site_ptr site) {
    queue_transfer_request r;
    r.direction = 1;
    r.name = name;
    r.local_folder = local;
    r.remote_folder = "/pub/";
    r.size = 1234;
    r.transfer_type = 0;
    r.site = std::move(site);
    r.start_stopped = true;  // nothing runs: there is no server behind these sites
    return r;
}

// Plain copies of an item's values, to be compared after the visit is over.
struct kept_item {
    std::string name;
    uint32_t state;
    std::string host, password;
};

std::vector<kept_item> queue_items(program_wiring& w) {
    std::vector<kept_item> out;
    w.queue()->visit_items([&](const ftp_queue_item& in) {
        // The visitor gets a const item, but the calls below need one that is not const. They are
        // used only for reading.
        auto& i = const_cast<ftp_queue_item&>(in);
        // An item without a site of its own gives an empty host and password.
        out.push_back({i.name.str(), i.state(), i.site ? i.site->host : "", i.site ? i.site->password : ""});
    });
    return out;
}

}  // namespace

// The queue's items are kept when the program closes and come back stopped at the next start,
// with the site's login from the site manager; the file names the site, never its password. An
// item whose site is gone is reported and left out.
TEST_F(wiring_fixture, the_queue_is_kept_across_a_restart_stopped_and_without_passwords) {
    {
        auto w = make();
        ASSERT_TRUE(w->start());
        auto record = std::make_unique<ftp_profile>();
        record->kind = PROFILE_SITE;
        record->label.assign("kept site");
        record->host.assign("127.0.0.1");
        // Host, port and user are the same as in the queue item's login below. That lets the saved
        // item be tied to this record by its label and get its password back from it.
        record->host_port = 2121;
        record->user_name.assign("alice");
        record->password.assign("pass word");
        add_profile(w->sites(), std::move(record), w->sites().root);
        auto kept = std::make_shared<ftp_site>();
        kept->host = "127.0.0.1";
        kept->port = 2121;
        kept->user_name = "alice";
        kept->password = "pass word";
        auto quick = std::make_shared<ftp_site>();  // a quick connection: not in the site manager
        quick->host = "127.0.0.2";
        quick->user_name = "bob";
        quick->password = "other secret";
        ASSERT_EQ(w->queue()->enqueue_transfer(download_request("first.bin", folder, kept)), 0);
        ASSERT_EQ(w->queue()->enqueue_transfer(download_request("quick.bin", folder, quick)), 0);
        // Not marked as stopped, so this item waits in the queue. It shows that a restart stops
        // waiting items too.
        queue_transfer_request waiting = download_request("second.bin", folder, kept);
        waiting.start_stopped = false;
        w->queue()->max_threads = 0;  // waits for the browser's connection, which is not logged in
        ASSERT_EQ(w->queue()->enqueue_transfer(waiting), 0);
        w->window()->show();
        // Closes without asking, because the queue still holds items.
        close_window(*w, false);
        w->shut_down();
        EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
    }
    const std::string saved = read_all(file("queue.txt"));
    // A missing file would read as empty and pass all the searches for secrets below.
    ASSERT_FALSE(saved.empty());
    EXPECT_NE(saved.find("kept site"), std::string::npos);
    // The user name and the address of the quick connection must stay out of the file as well, not
    // only the passwords.
    for (const char* secret : {"pass word", "other secret", "alice", "127.0.0.2"})
        EXPECT_EQ(saved.find(secret), std::string::npos) << secret;
    // Compared exactly: the owner may read and write, and no other permission bit may be set.
    EXPECT_EQ(fs::status(file("queue.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // ui still holds the requests of the first run, so only the increase is compared.
    const int warnings = ui.count(fake_ui_services::kind::warning);
    auto w = make();
    ASSERT_TRUE(w->start());
    // The item of the quick connection is reported by its path.
    ASSERT_EQ(ui.count(fake_ui_services::kind::warning), warnings + 1);
    EXPECT_TRUE(ui.last(fake_ui_services::kind::warning).text.contains(QStringLiteral("/pub/quick.bin")));
    const std::vector<kept_item> items = queue_items(*w);
    // Three were queued; the quick connection has no record to take a login from, which leaves
    // two, in their old order.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "first.bin");
    EXPECT_EQ(items[1].name, "second.bin");  // waiting before the close: stopped now too
    for (const kept_item& i : items) {
        EXPECT_EQ(i.state, QUEUE_STOPPED) << i.name;
        EXPECT_EQ(i.host, "127.0.0.1") << i.name;
        EXPECT_EQ(i.password, "pass word") << i.name;  // from the site manager
    }
    // Removed by the user: the next start has nothing to restore.
    w->queue()->stop_all(QUEUE_REMOVE);
    // Removal takes effect while events run. Closing before the count is 0 could save the items
    // again.
    QTRY_COMPARE(w->queue()->count(), 0);
    close_window(*w, false);
    w->shut_down();
    // An empty queue leaves no file behind, not even the one from the run before.
    EXPECT_FALSE(fs::exists(file("queue.txt")));
}

// A damaged queue file is set aside with a message; the settings and the sites load as ever,
// and the next close writes a fresh queue file without touching the damaged one.
TEST_F(wiring_fixture, a_damaged_queue_file_is_set_aside_and_the_rest_loads) {
    {
        // A first, healthy run leaves a settings file with transfer type 1, which the second run
        // must load in spite of the damaged queue.
        auto w = make();
        ASSERT_TRUE(w->start());
        w->window()->set_transfer_type(1);
        close_window(*w, false);
        w->shut_down();
    }
    // The header line is whole but the item line breaks off after its first fields, so the damage
    // shows only once the items are read.
    const std::string damaged = "kqv-queue 1\nitem\t1\tcut";
    std::ofstream(file("queue.txt"), std::ios::binary) << damaged;
    auto w = make();
    ASSERT_TRUE(w->start());
    ASSERT_EQ(ui.count(fake_ui_services::kind::warning), 1);
    EXPECT_TRUE(ui.last(fake_ui_services::kind::warning).text.startsWith(phrase_text(english(), 978)))
        << ui.last(fake_ui_services::kind::warning).text.toStdString();
    // The message must name the new path, so that the user can find the file that was set aside.
    EXPECT_TRUE(ui.last(fake_ui_services::kind::warning).text.contains(QString::fromStdString(file("queue.txt.damaged"))));
    EXPECT_EQ(read_all(file("queue.txt.damaged")), damaged);
    // The old name is free again, so the next save cannot overwrite the damaged text.
    EXPECT_FALSE(fs::exists(file("queue.txt")));
    EXPECT_EQ(w->queue()->count(), 0);
    EXPECT_EQ(w->window()->transfer_type(), 1);  // the settings loaded
    auto site = std::make_shared<ftp_site>();
    site->host = "127.0.0.9";
    // The close needs something to save, because an empty queue writes no file.
    ASSERT_EQ(w->queue()->enqueue_transfer(download_request("later.bin", folder, site)), 0);
    close_window(*w, false);
    w->shut_down();
    EXPECT_TRUE(fs::exists(file("queue.txt")));
    EXPECT_EQ(read_all(file("queue.txt.damaged")), damaged);
}

// While another window is the active one, the desktop hears of a transfer given up and of the
// queue's end; while the program's window is active it does not.
TEST_F(wiring_fixture, the_desktop_is_told_of_a_failure_and_the_end_while_the_window_is_in_the_background) {
    connected_program p(*this);
    // The program's own failure pop-ups are turned off, which leaves the desktop notifier as the
    // only channel looked at here.
    ASSERT_NO_FATAL_FAILURE(p.start([](global_ftp_settings& s) { s.download_failures_popups = false; }));
    QStringList told;
    // Takes the place of the desktop. Summary and body are joined with a bar, so that one
    // comparison of the start covers both.
    p.w->notifier()->sink = [&](const QString& summary, const QString& body) { told << summary + "|" + body; };
    ftp_queue_process_manager* queue = p.w->queue();
    // Queues one download and waits for the queue to empty. A failed assertion leaves only this
    // lambda, and the test goes on.
    auto run = [&](const char* name) {
        queue_transfer_request r;
        r.name = name;
        r.local_folder = dir.path();
        r.remote_folder = "/" + p.name;
        ASSERT_EQ(queue->enqueue_transfer(r), 0);
        ASSERT_TRUE(wait_until([&] {
            QCoreApplication::processEvents();
            return queue->wait_until_empty(0);
        }));
    };

    p.w->window()->activateWindow();
    // The notifier's choice depends on which window is active, and activation takes effect with a
    // delay, so the test waits for it before the transfer.
    ASSERT_TRUE(QTest::qWaitForWindowActive(p.w->window()));
    run("missing.txt");
    QTest::qWait(200);  // the queued calls to the window (none of them may tell the desktop)
    EXPECT_TRUE(told.isEmpty()) << told.join(";").toStdString();

    // A second window of the same process is enough to put the program's window in the background.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    run("missing.txt");
    // The queued calls reach the window in their own time on a loaded machine.
    wait_until([&] {
        QCoreApplication::processEvents();
        return told.size() >= 2;
    });
    // The wait above may simply run out; this is the check that fails then, and it prints what did
    // arrive.
    ASSERT_EQ(told.size(), 2) << told.join(";").toStdString();
    // The failure comes first, with the remote path in its body, and the end of the queue second.
    EXPECT_TRUE(told[0].startsWith(phrase_text(english(), 977) + "|/" + QString::fromStdString(p.name) + "/missing.txt"))
        << told[0].toStdString();
    EXPECT_TRUE(told[1].startsWith(phrase_text(english(), 976) + "|")) << told[1].toStdString();
}
