// Edit on a remote file, on the offscreen platform against pyftpdlib: the copy comes through
// the queue into a private folder and is opened with the desktop; a change (also one saved by
// renaming a new file over the copy) is offered back and uploaded only after Yes, refused once
// the connection is to another site, and a hostile name never becomes a local path.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <sys/stat.h>

#include "browsers/local_file_lister.h"
#include "browsers/remote_file_lister.h"
#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "gui/fake_ui_services.h"
#include "gui/local_browser_panel.h"
#include "gui/remote_browser_panel.h"
#include "gui/remote_edit_session.h"
#include "gui/window_queue_host.h"
#include "queue/ftp_queue_process_manager.h"
#include "queue/headless_queue_host.h"
#include "tests/ftp/ftp_support.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/server_site.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace ftp_test;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A panel over a browser with the queue "Edit" goes through; sites for pyftpdlib and another.
struct edit_fixture {
    global_ftp_settings settings;
    fake_ui_services ui;
    ftp_profile_tree profiles;
    std::unique_ptr<vx_ftp_file_lister> core;
    std::unique_ptr<remote_browser_panel> panel;
    std::unique_ptr<vx_local_file_lister> local;
    std::unique_ptr<window_queue_host> host;
    headless_queue_host view;
    ftp_queue_process_manager queue;

    edit_fixture() {
        core = std::make_unique<vx_ftp_file_lister>(settings, english());
        core->load_settings();
        panel = std::make_unique<remote_browser_panel>(*core, ui, english());
        panel->resize(900, 500);
        panel->show();
        local = std::make_unique<vx_local_file_lister>(settings, english());
        host = std::make_unique<window_queue_host>(queue, *core, *local, ui, nullptr);
        queue.browser = &host->remote_side();
        queue.local_browser = &host->local_side();
        queue.view = &view;
        queue.phrases = english();
        queue.settings = &settings;
        queue.init();
        queue.start();
        panel->set_edit_queue(&queue);
        reset_profiles(profiles, nullptr);
    }
    ~edit_fixture() {
        panel->set_edit_queue(nullptr);
        queue.shutdown();
        panel.reset();
        core->connection().break_connection();
        core.reset();
    }
    ftp_profile* add_site(const server_login& s) { return add_server_site(profiles, s, nullptr); }
    bool settle() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        core->post([done] { *done = true; });
        const bool ok = wait_until([&] { return done->load(); });
        QCoreApplication::processEvents();
        return ok;
    }
    bool open(ftp_profile* site, const std::string& folder) {
        panel->connect_to(*site);
        if (!settle() || !core->is_connected()) return false;
        core->post([c = core.get(), folder] { c->go_to_path(folder, true); });
        return settle();
    }
    int row_of(const QString& name) {
        auto* m = panel->list_model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data().toString() == name) return r;
        return -1;
    }
    void edit_rows(const std::vector<int>& rows) {
        auto* selection = panel->list_view()->selectionModel();
        selection->clear();
        for (int row : rows)
            selection->select(panel->list_model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        panel->action("miEdit")->trigger();
    }
    void edit_row(int row) { edit_rows({row}); }
    int count(fake_ui_services::kind k) const { return ui.count(k); }
};

struct server_folder {
    std::string name, local;
    server_folder(const server_login& s, const std::string& test) {
        name = "kqv-redit-" + test + "-" + std::to_string(getpid());
        local = s.home + "/" + name;
        fs::remove_all(local);
        fs::create_directories(local + "/folder");
        std::ofstream(local + "/edit-me.txt", std::ios::binary) << "original text\n";
    }
    ~server_folder() { fs::remove_all(local); }
    std::string remote() const { return "/" + name; }
};

// Saves the way many editors do: a new file beside the copy, renamed over it.
void save_by_rename(const std::string& path, const std::string& bytes) {
    { std::ofstream(path + ".swp", std::ios::binary) << bytes; }
    fs::rename(path + ".swp", path);
}

using kind = fake_ui_services::kind;

}  // namespace

TEST(RemoteEdit, AChangedCopyGoesBackOnlyAfterYesAndNeverToAnotherSite) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    server_folder folder(s, "flow");
    const std::string on_server = folder.local + "/edit-me.txt";
    edit_fixture f;
    ftp_profile* site = f.add_site(s);
    ASSERT_TRUE(f.open(site, folder.remote()));
    const int row = f.row_of("edit-me.txt");
    ASSERT_GE(row, 0);

    // Downloaded through the queue into the private folder, then opened with the desktop.
    f.edit_row(row);
    ASSERT_TRUE(wait_until([&] { return f.count(kind::open) == 1; })) << f.ui.last(kind::error).text.toStdString();
    const std::string copy = f.ui.last(kind::open).text.toStdString();
    remote_edit_session* session = f.panel->edit_session();
    ASSERT_NE(session, nullptr);
    const std::string root = session->folder().toStdString();
    EXPECT_EQ(copy.rfind(root + "/", 0), 0u) << copy;
    EXPECT_EQ(slurp(copy), "original text\n");
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Saved by renaming a new file over the copy: still seen, asked, Yes uploads it.
    f.ui.answers.push_back(ui_answer::yes);
    save_by_rename(copy, "changed by the editor\n");
    ASSERT_TRUE(wait_until([&] { return slurp(on_server) == "changed by the editor\n"; }))
        << "questions " << f.count(kind::question) << " errors " << f.ui.last(kind::error).text.toStdString();
    EXPECT_EQ(f.count(kind::question), 1);
    const QString question = f.ui.last(kind::question).text;
    EXPECT_TRUE(question.contains("edit-me.txt")) << question.toStdString();
    EXPECT_TRUE(question.contains(QString::fromStdString(folder.remote()))) << question.toStdString();
    ASSERT_TRUE(wait_until([&] { return session->transfers_pending() == 0; }));

    // No: nothing goes, and the same version is not asked about again.
    { std::ofstream(copy, std::ios::binary) << "second change\n"; }
    ASSERT_TRUE(wait_until([&] { return f.count(kind::question) == 2; }));
    session->check_all();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.count(kind::question), 2);
    EXPECT_EQ(session->transfers_pending(), 0);
    EXPECT_EQ(f.queue.count(), 0);
    EXPECT_EQ(slurp(on_server), "changed by the editor\n");

    // Edit again: the same copy with the user's edits, not a new download.
    f.edit_row(f.row_of("edit-me.txt"));
    ASSERT_TRUE(wait_until([&] { return f.count(kind::open) == 2; }));
    EXPECT_EQ(f.ui.last(kind::open).text.toStdString(), copy);
    EXPECT_EQ(slurp(copy), "second change\n");

    // A folder is no file to edit.
    f.edit_row(f.row_of("folder"));
    ASSERT_TRUE(wait_until([&] { return f.count(kind::error) == 1; }));
    EXPECT_TRUE(f.ui.last(kind::error).text.startsWith(QString::fromUtf8(english()->phrase(628))));

    // Connected to another site meanwhile: Yes is refused with the reason and the copy's place.
    scripted_server other_server("plain");
    ASSERT_GT(other_server.port(), 0);
    ftp_profile* other = f.add_site(other_server.login());
    ASSERT_TRUE(f.open(other, "/"));
    f.ui.answers.push_back(ui_answer::yes);
    { std::ofstream(copy, std::ios::binary) << "third change\n"; }
    ASSERT_TRUE(wait_until([&] { return f.count(kind::error) == 2; }));
    const QString refusal = f.ui.last(kind::error).text;
    EXPECT_TRUE(refusal.startsWith(QString::fromUtf8(english()->phrase(622)))) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QString::fromStdString(copy))) << refusal.toStdString();
    EXPECT_EQ(f.count(kind::question), 3);
    EXPECT_EQ(f.queue.count(), 0);
    EXPECT_EQ(slurp(on_server), "changed by the editor\n");

    // The session ends: a copy with changes the server never got stays where the user was told.
    f.panel->set_edit_queue(nullptr);
    EXPECT_EQ(slurp(copy), "third change\n");
    fs::remove_all(root);
}

TEST(RemoteEdit, SeveralFilesAtOnceAndCopiesTheServerHasGoWhenTheSessionEnds) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    server_folder folder(s, "several");
    { std::ofstream(folder.local + "/second.txt", std::ios::binary) << "second file\n"; }
    edit_fixture f;
    ASSERT_TRUE(f.open(f.add_site(s), folder.remote()));
    // The folder among the selection is left out; each file gets a copy of its own.
    f.edit_rows({f.row_of("edit-me.txt"), f.row_of("second.txt"), f.row_of("folder")});
    ASSERT_TRUE(wait_until([&] { return f.count(kind::open) == 2; })) << f.ui.last(kind::error).text.toStdString();
    EXPECT_EQ(f.count(kind::error), 0);
    std::map<std::string, std::string> copies;
    for (const auto& r : f.ui.requests)
        if (r.what == kind::open) copies[fs::path(r.text.toStdString()).filename()] = r.text.toStdString();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(slurp(copies["edit-me.txt"]), "original text\n");
    EXPECT_EQ(slurp(copies["second.txt"]), "second file\n");
    EXPECT_NE(fs::path(copies["edit-me.txt"]).parent_path(), fs::path(copies["second.txt"]).parent_path());

    // Both change; the first goes back, the second is declined.
    f.ui.answers = {ui_answer::yes, ui_answer::no};
    { std::ofstream(copies["edit-me.txt"], std::ios::binary) << "first edited\n"; }
    ASSERT_TRUE(wait_until([&] { return slurp(folder.local + "/edit-me.txt") == "first edited\n"; }));
    { std::ofstream(copies["second.txt"], std::ios::binary) << "second edited\n"; }
    ASSERT_TRUE(wait_until([&] { return f.count(kind::question) == 2; }));
    ASSERT_TRUE(wait_until([&] { return f.panel->edit_session()->transfers_pending() == 0; }));
    EXPECT_EQ(slurp(folder.local + "/second.txt"), "second file\n");

    // The session ends: the copy the server has goes, the declined edits stay.
    const std::string root = f.panel->edit_session()->folder().toStdString();
    f.panel->set_edit_queue(nullptr);
    EXPECT_FALSE(fs::exists(copies["edit-me.txt"]));
    EXPECT_EQ(slurp(copies["second.txt"]), "second edited\n");
    fs::remove_all(root);

    // A fresh session whose copies all reached the server leaves no folder behind.
    f.panel->set_edit_queue(&f.queue);
    f.edit_row(f.row_of("edit-me.txt"));
    ASSERT_TRUE(wait_until([&] { return f.count(kind::open) == 3; }));
    const std::string fresh = f.panel->edit_session()->folder().toStdString();
    ASSERT_TRUE(fs::exists(fresh));
    f.panel->set_edit_queue(nullptr);
    EXPECT_FALSE(fs::exists(fresh));
}

TEST(RemoteEdit, NamesThatCouldLeaveTheFolderOrChangeOnTheWayAreRefused) {
    struct name_case {
        std::string name;
        bool allowed;
    };
    const name_case cases[] = {
        {"notes.txt", true},
        {"..size-20", true},
        {"caf\xc3\xa9 menu.txt", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../escape.txt", false},
        {"a/b", false},
        {"report\rrm", false},
        {"\x1b]0;title\x07name", false},
        {std::string("nul\0byte", 8), false},
        {"bad\xff" "byte", false},
        {std::string(300, 'x'), false},
    };
    for (const name_case& c : cases) EXPECT_EQ(remote_edit_session::local_name_allowed(c.name), c.allowed) << c.name;

    // A name in the tree that climbs out: refused before anything is fetched or written.
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    server_folder folder(s, "hostile");
    edit_fixture f;
    ASSERT_TRUE(f.open(f.add_site(s), folder.remote()));
    const int row = f.row_of("edit-me.txt");
    ASSERT_GE(row, 0);
    // Renamed on the worker while this thread draws nothing (it waits without taking events),
    // as a listing would rename it behind the display's back.
    auto renamed = std::make_shared<std::atomic<bool>>(false);
    f.core->post([c = f.core.get(), p = folder.remote() + "/edit-me.txt", renamed] {
        if (vxfile_node* n = c->tree().find_path(p, nullptr)) n->name.assign("../escape.txt");
        renamed->store(true);
    });
    while (!renamed->load()) std::this_thread::yield();
    ASSERT_TRUE(f.settle());
    f.edit_row(row);
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(f.count(kind::error), 1);
    EXPECT_TRUE(f.ui.last(kind::error).text.startsWith(QString::fromUtf8(english()->phrase(626))))
        << f.ui.last(kind::error).text.toStdString();
    EXPECT_EQ(f.count(kind::open), 0);
    EXPECT_EQ(f.queue.count(), 0);
    EXPECT_TRUE(f.panel->edit_session()->folder().isEmpty());
}

TEST(RemoteEdit, AFailedDownloadOrUploadIsReportedAndTheEditsStay) {
    scripted_server server("edit-faults");
    ASSERT_GT(server.port(), 0);
    edit_fixture f;
    f.queue.retry_count = 1;
    ASSERT_TRUE(f.open(f.add_site(server.login()), "/"));

    // The server will not send the file: the message names it and nothing is opened.
    f.edit_row(f.row_of("refused-file"));
    ASSERT_TRUE(wait_until([&] { return f.count(kind::error) == 1; }));
    const QString refused = f.ui.last(kind::error).text;
    EXPECT_TRUE(refused.startsWith(QString::fromUtf8(english()->phrase(617)))) << refused.toStdString();
    EXPECT_TRUE(refused.contains("refused-file")) << refused.toStdString();
    EXPECT_EQ(f.count(kind::open), 0);
    const QString root = f.panel->edit_session()->folder();
    EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // It will not take the changed file back: the user hears where the edits are.
    f.edit_row(f.row_of("file.txt"));
    ASSERT_TRUE(wait_until([&] { return f.count(kind::open) == 1; }));
    const std::string copy = f.ui.last(kind::open).text.toStdString();
    f.ui.answers.push_back(ui_answer::yes);
    { std::ofstream(copy, std::ios::binary) << "precious edits\n"; }
    ASSERT_TRUE(wait_until([&] { return f.count(kind::error) == 2; }));
    const QString failed = f.ui.last(kind::error).text;
    EXPECT_TRUE(failed.startsWith(QString::fromUtf8(english()->phrase(624)))) << failed.toStdString();
    EXPECT_TRUE(failed.contains(QString::fromStdString(copy))) << failed.toStdString();
    EXPECT_EQ(f.panel->edit_session()->transfers_pending(), 0);
    // Not asked again for the same version; the copy outlives the session.
    f.panel->edit_session()->check_all();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.count(kind::question), 1);
    f.panel->set_edit_queue(nullptr);
    EXPECT_EQ(slurp(copy), "precious edits\n");
    fs::remove_all(root.toStdString());
}

// An edit on site A leaves the queue's connection to A idle; the same path edited on site B
// goes back to B only, never through that connection to A.
TEST(RemoteEdit, AnEditOnTheSecondSiteGoesBackToThatSiteOnly) {
    server_login a, b;
    ASSERT_TRUE(server_from_env("PY", a));
    ASSERT_TRUE(server_from_env("VSFTPD", b));
    server_folder on_a(a, "sites");
    server_folder on_b(b, "sites");
    chown_to_ftp_user(on_b.local);
    chown_to_ftp_user(on_b.local + "/edit-me.txt");
    { std::ofstream(on_b.local + "/edit-me.txt", std::ios::binary) << "text of B\n"; }
    edit_fixture f;
    f.queue.max_threads = 2;
    f.queue.idle_timeout = 60;
    ASSERT_TRUE(f.open(f.add_site(a), on_a.remote()));
    f.edit_row(f.row_of("edit-me.txt"));
    ASSERT_TRUE(wait_until([&] { return f.count(kind::open) == 1; })) << f.ui.last(kind::error).text.toStdString();
    ASSERT_TRUE(wait_until([&] { return f.queue.count() == 0; }));
    ASSERT_EQ(f.queue.connection_count(), 1);  // still logged into A

    ASSERT_TRUE(f.open(f.add_site(b), on_b.remote()));
    f.edit_row(f.row_of("edit-me.txt"));
    ASSERT_TRUE(wait_until([&] { return f.count(kind::open) == 2; })) << f.ui.last(kind::error).text.toStdString();
    const std::string copy = f.ui.last(kind::open).text.toStdString();
    EXPECT_EQ(slurp(copy), "text of B\n") << "the download came from A";
    f.ui.answers.push_back(ui_answer::yes);
    { std::ofstream(copy, std::ios::binary) << "edited on B\n"; }
    ASSERT_TRUE(wait_until([&] { return slurp(on_b.local + "/edit-me.txt") == "edited on B\n"; }))
        << "errors " << f.ui.last(kind::error).text.toStdString();
    EXPECT_EQ(slurp(on_a.local + "/edit-me.txt"), "original text\n") << "the upload reached A";
    const std::string root = f.panel->edit_session()->folder().toStdString();
    f.panel->set_edit_queue(nullptr);
    fs::remove_all(root);
}
