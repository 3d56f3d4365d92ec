// The object wiring with a temporary program folder: failures at start and what they leave
// alone, the master key, the site tree, and the save on close and on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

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
#include "gui/main_window.h"
#include "gui/site_manager_dialog.h"
#include "platform/registry.h"
#include "queue/ftp_queue_process_manager.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_servers.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int count_records(ftp_profile_tree& tree) {
    int n = 0;
    for (ftp_profile* p = ftp_profile_tree::next_preorder(tree.root); p; p = ftp_profile_tree::next_preorder(p)) ++n;
    return n;
}

struct wiring_fixture : ::testing::Test {
    temp_dir dir;
    fake_ui_services ui;
    std::string folder;
    std::string saved_registry;

    void SetUp() override {
        folder = dir.path() + "/";
        saved_registry = registry_folder();
        // The installer's registry key, which the stored master key needs.
        set_registry_folder(folder + "registry");
        ASSERT_TRUE(create_registry_key(HKEY_LOCAL_MACHINE_NAME, MASTER_KEY_REGISTRY_SUBKEY));
    }
    void TearDown() override { set_registry_folder(saved_registry); }

    std::unique_ptr<program_wiring> make() {
        auto w = std::make_unique<program_wiring>(english(), ui, folder);
        w->show_splash = false;
        return w;
    }
    // Closes the window the way the user's Exit does, and waits for the close to go through.
    static void close_window(program_wiring& w, bool ask = true) {
        QSignalSpy done(w.window(), &kqv_main_window::closing_done);
        w.window()->request_close(ask);
        QTRY_COMPARE(done.count(), 1);
    }
    std::string file(const char* name) const { return folder + name; }
};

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
        w->window()->dock_panel(window_panel::queue, window_zone::top);
        w->window()->set_transfer_type(1);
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
    EXPECT_EQ(w->queue()->transfer_type.load(), 1);
    w->shut_down();
}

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
        s.set_password_stored(false);
        s.file_path.assign(file("vexo_gfs.txt").c_str());
        ASSERT_EQ(s.save_file(), 0);
    }
    const struct { const char* typed; bool starts; } cases[] = {{"typed secret", true}, {"", false}};
    for (const auto& c : cases) {
        ui.requests.clear();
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
        w->shut_down();
    }
}

TEST_F(wiring_fixture, sigterm_closes_the_window_without_a_question_and_saves) {
    auto w = make();
    ASSERT_TRUE(w->start());
    w->window()->show();
    w->window()->set_transfer_type(0);
    kqv_main_window* window = w->window();
    QSignalSpy done(window, &kqv_main_window::closing_done);
    {
        close_signal_watch watch([window] { window->request_close(false); });
        ASSERT_TRUE(watch.active());
        ::raise(SIGTERM);
        QTRY_COMPARE(done.count(), 1);
    }
    EXPECT_FALSE(window->isVisible());
    w->shut_down();
    EXPECT_EQ(ui.count(fake_ui_services::kind::question), 0);
    EXPECT_NE(read_all(file("vexo_gfs.txt")).find("<top_zone_stream_set>1"), std::string::npos);
}

TEST_F(wiring_fixture, edits_not_saved_before_connecting_stay_out_of_the_file_and_the_last_site_is_offered_first) {
    const test_server_env* env = test_servers();
    ASSERT_NE(env, nullptr);
    const QString host = QString::fromStdString(env->value("HOST"));
    const QString port = QString::fromStdString(env->value("PY_PORT"));
    const QString user = QString::fromStdString(env->value("PY_USER"));
    const QString password = QString::fromStdString(env->value("PY_PASSWORD"));
    auto type = [](site_manager_dialog* d, const char* name, const QString& text) {
        auto* e = d->findChild<QLineEdit*>(QString::fromLatin1(name));
        ASSERT_NE(e, nullptr) << name;
        e->selectAll();
        e->del();
        QTest::keyClicks(e, text);
    };
    // Every job posted to the remote browser so far (the connect) has run.
    auto wait_idle = [](program_wiring& w) {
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
        d->action("miSave")->trigger();
        ASSERT_TRUE(d->new_entry(PROFILE_SITE));
        type(d, "eHost", host);
        type(d, "ePort", port);
        type(d, "eUser", user);
        type(d, "ePassword", password);
        type(d, "eLabel", "second");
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
    const std::string sites = read_all(file("site_profiles.xml"));
    EXPECT_NE(sites.find("\"second\""), std::string::npos) << sites;
    EXPECT_EQ(sites.find("not saved"), std::string::npos) << sites;
    EXPECT_EQ(ui.count(fake_ui_services::kind::question), 2);  // one save question per connect

    auto w = make();
    ASSERT_TRUE(w->start());
    ASSERT_NE(w->site_manager()->current_entry(), nullptr);
    EXPECT_EQ(w->site_manager()->current_entry()->label.str(), "second");
    w->shut_down();
}

}  // namespace
