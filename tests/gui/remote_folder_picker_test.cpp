// The remote folder picker against a real server: the known folders on opening, a folder
// listed when chosen, a folder that is gone, OK without a choice, a busy connection, and the
// browser back in its folder after the picker closed. Also the user-command prompt's checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <thread>

#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/prompts.h"
#include "gui/remote_folder_picker.h"
#include "gui/user_commands.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/remote_browser_fixture.h"

namespace {

namespace fs = std::filesystem;
using remote_fixture::connected_browser;

// A small tree in the pyftpdlib home: top/{alpha/inner, beta, gone}.
struct picker_tree {
    std::string name, local;
    explicit picker_tree(const ftp_test::server_login& s) {
        name = "kqv-picker-" + std::to_string(getpid());
        local = s.home + "/" + name;
        fs::remove_all(local);
        fs::create_directories(local + "/alpha/inner");
        fs::create_directories(local + "/beta");
        fs::create_directories(local + "/gone");
    }
    ~picker_tree() { fs::remove_all(local); }
    QString remote(const std::string& below = {}) const {
        return QString::fromStdString("/" + name + (below.empty() ? "" : "/" + below));
    }
};

struct picker_fixture {
    ftp_test::server_login server;
    std::unique_ptr<picker_tree> tree;
    std::unique_ptr<connected_browser> remote;
    fake_ui_services ui;

    bool start() {
        if (!ftp_test::server_from_env("PY", server)) return false;
        tree = std::make_unique<picker_tree>(server);
        remote = std::make_unique<connected_browser>(server);
        if (remote->connect() != 0) return false;
        const std::string folder = tree->remote().toStdString();
        return remote->run([folder](vx_ftp_file_lister& b) { return b.go_to_path(folder, true); }) == 0;
    }
    vx_ftp_file_lister& browser() { return *remote->browser; }
};

QStringList child_texts(QTreeWidgetItem* item) {
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i) out << item->child(i)->text(0);
    return out;
}

TEST(RemoteFolderPicker, ShowsTheKnownFoldersListsAChosenOneAndTheBrowserGoesBackAfterwards) {
    picker_fixture f;
    ASSERT_TRUE(f.start()) << f.remote->log.all();
    remote_folder_picker picker(f.browser(), f.ui, english());
    QSignalSpy answered(&picker, &remote_folder_picker::answered);
    picker.pick(false);
    ASSERT_TRUE(answered.wait(20000));

    // It opens on the browser's folder, whose subfolders are known already.
    EXPECT_EQ(picker.selected_path(), f.tree->remote());
    EXPECT_EQ(picker.path_line()->text(), f.tree->remote());
    QTreeWidgetItem* top = picker.folder_tree()->currentItem();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(child_texts(top), (QStringList{"alpha", "beta", "gone"}));
    EXPECT_EQ(top->child(0)->childCount(), 0);  // alpha is not listed yet

    // Choosing alpha lists it on the worker: its subfolder appears.
    const int listings = f.browser().listings();
    ASSERT_TRUE(picker.select_path(f.tree->remote("alpha")));
    ASSERT_TRUE(answered.wait(20000));
    EXPECT_EQ(f.browser().listings(), listings + 1);
    QTreeWidgetItem* alpha = picker.folder_tree()->currentItem();
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(child_texts(alpha), QStringList{"inner"});
    EXPECT_TRUE(alpha->isExpanded());
    EXPECT_EQ(picker.path_line()->text(), f.tree->remote("alpha"));

    // Going back to a listed folder sends nothing.
    ASSERT_TRUE(picker.select_path(f.tree->remote()));
    EXPECT_EQ(picker.pending(), 0);
    ASSERT_TRUE(picker.select_path(f.tree->remote("alpha")));
    EXPECT_EQ(picker.pending(), 0);

    QString chosen;
    picker.pick(false, [&](const QString& path) {
        chosen = path;
        return true;
    });
    ASSERT_TRUE(answered.wait(20000));
    // The browser showed alpha while the picker listed it; the new pick starts there.
    EXPECT_EQ(picker.selected_path(), f.tree->remote("alpha"));
    ASSERT_TRUE(picker.select_path(f.tree->remote("beta")));
    ASSERT_TRUE(answered.wait(20000));
    picker.ok_button()->click();
    EXPECT_EQ(chosen, f.tree->remote("beta"));
    EXPECT_EQ(picker.chosen_path(), f.tree->remote("beta"));
    EXPECT_FALSE(picker.isVisible());
    // Closed: the browser went back to the folder it showed when this pick began.
    f.browser().wait_idle();
    EXPECT_EQ(f.browser().shown_path(), f.tree->remote("alpha").toStdString());
    EXPECT_EQ(f.remote->display.error_count(), 0u);
}

TEST(RemoteFolderPicker, AFolderThatIsGoneIsReportedAndTheSelectionGoesBack) {
    picker_fixture f;
    ASSERT_TRUE(f.start()) << f.remote->log.all();
    remote_folder_picker picker(f.browser(), f.ui, english());
    QSignalSpy answered(&picker, &remote_folder_picker::answered);
    picker.pick(false);
    ASSERT_TRUE(answered.wait(20000));
    fs::remove_all(f.tree->local + "/gone");

    ASSERT_TRUE(picker.select_path(f.tree->remote("gone")));
    ASSERT_TRUE(answered.wait(20000));
    ASSERT_EQ(f.ui.count(fake_ui_services::kind::error), 1);
    EXPECT_TRUE(f.ui.last(fake_ui_services::kind::error).text.startsWith(phrase_text(english(), 25) + f.tree->remote("gone")))
        << f.ui.last(fake_ui_services::kind::error).text.toStdString();
    EXPECT_EQ(picker.selected_path(), f.tree->remote());
    EXPECT_EQ(picker.path_line()->text(), f.tree->remote());
    // Reported once, by the picker, not again by the browser.
    EXPECT_EQ(f.remote->display.error_count(), 0u);
    EXPECT_TRUE(f.browser().is_connected());

    // OK with nothing selected asks for a folder and stays open.
    picker.folder_tree()->setCurrentItem(nullptr);
    picker.ok_button()->click();
    EXPECT_EQ(f.ui.count(fake_ui_services::kind::question), 1);
    EXPECT_EQ(f.ui.last(fake_ui_services::kind::question).text, phrase_text(english(), 280));
    EXPECT_TRUE(picker.isVisible());
    // A caller that refuses the choice keeps it open too.
    picker.pick(false, [](const QString&) { return false; });
    ASSERT_TRUE(answered.wait(20000));
    picker.ok_button()->click();
    EXPECT_TRUE(picker.isVisible());
    picker.reject();
    EXPECT_TRUE(picker.chosen_path().isEmpty());
}

TEST(RemoteFolderPicker, ABusyConnectionIsReportedWithinTheBoundedWait) {
    picker_fixture f;
    ASSERT_TRUE(f.start()) << f.remote->log.all();
    // Another thread (a queue transfer, say) holds the connection.
    std::atomic<bool> held{false}, let_go{false};
    std::thread holder([&] {
        if (f.browser().connection().acquire_waiting(10000) != 0) return;
        held = true;
        while (!let_go) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        f.browser().connection().release();
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    remote_folder_picker picker(f.browser(), f.ui, english());
    QSignalSpy answered(&picker, &remote_folder_picker::answered);
    QSignalSpy finished(&picker, &QDialog::finished);
    picker.pick(false);
    // The UI thread is free meanwhile: the dialog is up and answers events.
    EXPECT_TRUE(picker.isVisible());
    EXPECT_EQ(picker.pending(), 1);
    ASSERT_TRUE(finished.wait(20000));
    let_go = true;
    holder.join();
    ASSERT_EQ(f.ui.count(fake_ui_services::kind::error), 1);
    EXPECT_EQ(f.ui.last(fake_ui_services::kind::error).text, phrase_text(english(), 68));
    EXPECT_FALSE(picker.isVisible());
}

TEST(RemoteFolderPicker, HostileFolderNamesAreShownEscapedAndNeverLeadElsewhere) {
    ftp_test::scripted_server server("picker-hostile");
    ASSERT_GT(server.port(), 0);
    connected_browser remote(server.login());
    ASSERT_EQ(remote.connect(), 0) << remote.log.all();
    fake_ui_services ui;
    remote_folder_picker picker(*remote.browser, ui, english());
    QSignalSpy answered(&picker, &remote_folder_picker::answered);
    picker.pick(false);
    ASSERT_TRUE(answered.wait(20000));
    QTreeWidgetItem* root = picker.folder_tree()->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    const QStringList names = child_texts(root);
    EXPECT_TRUE(names.contains(QStringLiteral("ok"))) << names.join(' ').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("bad\\xFFbyte"))) << names.join(' ').toStdString();
    // Nothing that names the folder itself, its parent or a deeper path becomes a folder item,
    // and no terminal escape reaches the screen.
    for (const QString& n : names) {
        EXPECT_FALSE(n.contains(QChar(0x1b))) << n.toStdString();
        EXPECT_NE(n, QStringLiteral("."));
        EXPECT_NE(n, QStringLiteral(".."));
        EXPECT_FALSE(n.contains(QLatin1Char('/'))) << n.toStdString();
    }
    // A name that is not UTF-8 goes to the server as its own bytes; the refusal shows it escaped.
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->text(0).startsWith(QStringLiteral("bad"))) picker.folder_tree()->setCurrentItem(root->child(i));
    ASSERT_TRUE(answered.wait(20000));
    ASSERT_EQ(ui.count(fake_ui_services::kind::error), 1);
    const QString error = ui.last(fake_ui_services::kind::error).text;
    EXPECT_TRUE(error.startsWith(phrase_text(english(), 25) + QStringLiteral("/bad\\xFFbyte"))) << error.toStdString();
    EXPECT_TRUE(remote.log.contains("CWD /bad\xff" "byte")) << remote.log.all();
    EXPECT_EQ(picker.selected_path(), QStringLiteral("/"));
    EXPECT_TRUE(remote.browser->is_connected());
    ASSERT_TRUE(picker.select_path(QStringLiteral("/ok")));
    ASSERT_TRUE(answered.wait(20000));
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 1);
    EXPECT_EQ(picker.path_line()->text(), QStringLiteral("/ok"));
    picker.reject();
    remote.browser->wait_idle();
    EXPECT_EQ(remote.browser->shown_path(), "/");
}

TEST(UserCommandPrompt, RefusesControlCharactersAndNeedsAConnection) {
    picker_fixture f;
    ASSERT_TRUE(f.start()) << f.remote->log.all();
    const int noops = f.remote->count("NOOP");
    EXPECT_FALSE(submit_user_commands(nullptr, f.browser(), f.ui, english(), QStringLiteral("NOOP\nDELE x\x1b[2J")));
    ASSERT_EQ(f.ui.count(fake_ui_services::kind::error), 1);
    EXPECT_EQ(f.ui.last(fake_ui_services::kind::error).text, phrase_text(english(), 630) + "DELE x\\x1B[2J");
    f.browser().wait_idle();
    EXPECT_EQ(f.remote->count("NOOP"), noops);

    // Typed into the prompt and confirmed: sent on the worker, the reply in the log.
    std::unique_ptr<vx_memo_prompt> prompt(make_user_command_prompt(nullptr, english()));
    EXPECT_EQ(prompt->windowTitle(), phrase_text(english(), 438));
    EXPECT_EQ(prompt->prompt_label()->text(), phrase_text(english(), 437));
    run_modal(*prompt, [&] { return prompt->run(); }, [&] {
        QTest::keyClicks(prompt->memo(), "NOOP");
        QTest::keyClick(prompt->memo(), Qt::Key_Return);
        QTest::keyClicks(prompt->memo(), "SYST");
        prompt->ok_button()->click();
    });
    ASSERT_TRUE(submit_user_commands(nullptr, f.browser(), f.ui, english(), prompt->result_text()));
    f.browser().wait_idle();
    EXPECT_EQ(f.remote->count("NOOP\r\n"), noops + 1) << f.remote->log.all();
    EXPECT_TRUE(f.remote->log.contains("215 ")) << f.remote->log.all();

    // Without a connection the command only warns.
    ASSERT_TRUE(f.browser().disconnect());
    f.browser().wait_idle();
    run_user_commands(nullptr, f.browser(), f.ui, english());
    EXPECT_EQ(f.ui.count(fake_ui_services::kind::warning), 1);
    EXPECT_EQ(f.ui.last(fake_ui_services::kind::warning).text, phrase_text(english(), 196));
}

}  // namespace
