// The window by keyboard alone, on the offscreen platform with both browsers and a running
// queue against a real server: menus and context menus by keys, F5 and Enter transfers
// compared byte for byte, Tab between the two lists, and the cursor staying on its entry
// after rename, new folder, refresh and going up.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "browsers/local_file_lister.h"
#include "browsers/remote_file_lister.h"
#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "gui/fake_ui_services.h"
#include "gui/local_browser_panel.h"
#include "gui/main_window.h"
#include "gui/menu_copies.h"
#include "gui/prompts.h"
#include "gui/queue_view.h"
#include "gui/remote_browser_panel.h"
#include "gui/window_queue_host.h"
#include "queue/ftp_queue_process_manager.h"
#include "queue/headless_queue_host.h"
#include "tests/ftp/ftp_support.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/server_site.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string, which is why callers that wait for a file test for its existence as well.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The window with both browsers, wired to a running queue as the program does it.
struct two_panes : ::testing::Test {
    // The window, the lister and the queue are all given these settings. Members are destroyed in
    // reverse order, so being declared first makes them outlive everything that uses them.
    global_ftp_settings settings;
    fake_ui_services ui;
    temp_dir local_dir;
    std::unique_ptr<kqv_main_window> window;
    std::unique_ptr<vx_ftp_file_lister> remote;
    ftp_queue_process_manager queue;
    headless_queue_host queue_view;
    std::unique_ptr<window_queue_host> host;
    std::atomic<int> emptied{0};  // the queue ran empty (after re-listing the remote folder)
    ftp_profile_tree profiles;
    // Handed to the window in SetUp and never deleted by the fixture; not to be used after the
    // window is reset.
    remote_browser_panel* rpanel = nullptr;

    void SetUp() override {
        settings.delete_confirm_prompt = false;
        fs::create_directories(local_dir.file("sub/deeper"));
        // Each temporary stream is closed at the end of its statement, so both files are complete
        // on disk before the window lists the folder.
        std::ofstream(local_dir.file("a.txt")) << "a";
        std::ofstream(local_dir.file("b.bin")) << "bb";
        // Has to be set before the window is built and started, so that the local pane opens on
        // the temporary folder.
        settings.last_used_local_folder.assign(local_dir.path().c_str());
        window = std::make_unique<kqv_main_window>(settings, ui, english());
        remote = std::make_unique<vx_ftp_file_lister>(settings, english());
        remote->load_settings();
        remote->set_status(window.get());
        window->set_remote_browser(remote.get());
        rpanel = new remote_browser_panel(*remote, ui, english());
        window->set_remote_panel(rpanel);
        // Built once the queue, the remote lister and the window exist, since it connects all
        // three. It also supplies the two sides and the two sinks used below.
        host = std::make_unique<window_queue_host>(queue, *remote, window->local_browser(), ui, window.get());
        host->on_queue_emptied = [this] { ++emptied; };
        // All of the queue's pointers are filled in before init() and start(), because a running
        // queue may use them at once.
        queue.browser = &host->remote_side();
        queue.local_browser = &host->local_side();
        queue.view = &queue_view;
        queue.phrases = english();
        queue.settings = &settings;
        queue.init();
        queue.start();
        window->set_queue(&queue);
        window->set_queue_panel(new ui_queue_manager(queue, settings, ui, english()));
        // The two listers are introduced to each other as peers, and each gets the sink for its
        // direction: what leaves the remote pane is a download, what leaves the local pane an
        // upload.
        remote->set_peer(&window->local_browser());
        window->local_browser().set_peer(remote.get());
        remote->set_transfer_sink(&host->download_sink());
        window->local_browser().set_transfer_sink(&host->upload_sink());
        window->restore_layout();
        window->resize(1200, 800);
        window->show();
        // A failed ASSERT in SetUp makes gtest skip the test body but still run TearDown. Key
        // presses need an active window, so a test without one could only give misleading
        // failures.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        window->start();
    }
    // Takes the wiring apart in stages: stop what is running, detach the pointers between the
    // parts, let the remaining jobs finish, and only then destroy the objects. The window goes
    // before the host and the lister, and the host before the lister it was built with.
    void TearDown() override {
        close_popups();
        remote->connection().break_connection();
        remote->join_transfers();
        window->local_browser().join_transfers();
        queue.shutdown();
        // The sinks come from the host, so both listers have to let go of them before the host is
        // destroyed.
        remote->set_transfer_sink(nullptr);
        window->local_browser().set_transfer_sink(nullptr);
        remote->set_peer(nullptr);
        window->local_browser().set_peer(nullptr);
        // Posted instead of called directly, so that the change takes its turn behind the lister's
        // earlier jobs. Those may still report to the window, which must exist until this job has
        // run; settle() below waits for it.
        remote->post([r = remote.get()] { r->set_status(nullptr); });
        // Waiting with the event loop running: the worker may be waiting for the window.
        settle();
        window.reset();
        // Closing the window may have left jobs behind, and they have to end before the host and
        // the lister go.
        remote->wait_idle();
        host.reset();
        remote.reset();
    }
    static void close_popups() {
        // Closes nested menus one at a time, starting with the active one. The limit of 8 keeps a
        // popup that refuses to close from looping forever.
        for (int guard = 0; guard < 8 && QApplication::activePopupWidget(); ++guard) QApplication::activePopupWidget()->close();
    }
    local_browser_panel* lpanel() { return window->local_panel(); }
    // Every job posted so far ran and what it showed arrived; twice, for the jobs the display
    // posts in turn (a folder of the tree expanded again after a re-read lists it anew).
    bool settle() {
        for (int round = 0; round < 2; ++round) {
            // The flag is shared with the job because settle() can give up first: a job that runs
            // after the time-out then still writes to live memory. Since jobs run in the order
            // posted, a set flag means that those before it are done.
            auto done = std::make_shared<std::atomic<bool>>(false);
            remote->post([done] { *done = true; });
            // wait_until keeps the event loop running, so a worker that needs an answer from the
            // window can go on. A plain blocking wait could hang both threads.
            if (!wait_until([&] { return done->load(); })) return false;
            QCoreApplication::processEvents();
        }
        return true;
    }
    bool connect_to(const ftp_test::server_login& s) {
        // The profile tree is created on the first connection and reused by later ones.
        if (!profiles.root) reset_profiles(profiles, nullptr);
        rpanel->connect_to(*add_server_site(profiles, s, nullptr));
        return settle() && remote->is_connected();
    }
    bool go_remote(const std::string& path) {
        // The path is captured by value because the job may run after the caller's string is gone.
        // The result says that the jobs finished, not that the folder could be opened.
        remote->post([r = remote.get(), path] { r->go_to_path(path, true); });
        return settle();
    }
    // Takes the text of column 0 as the entry's name and returns the first match, or -1. An index
    // built from -1 is invalid, so callers check the result or let the following step fail.
    static int row_of(browser_panel* p, const QString& name) {
        auto* m = p->list_model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data().toString() == name) return r;
        return -1;
    }
    // The name under the list's cursor.
    static QString cursor_name(browser_panel* p) {
        // The current index may be in any column, so the name is read from column 0 of its row.
        // Without a cursor the result is an empty string, which matches no entry.
        const QModelIndex i = p->list_view()->currentIndex();
        return i.isValid() ? p->list_model()->index(i.row(), 0).data().toString() : QString();
    }
    void activate() {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    static QStringList names(browser_panel* p) {
        QStringList out;
        for (int r = 0; r < p->list_model()->rowCount(); ++r) out << p->list_model()->index(r, 0).data().toString();
        return out;
    }
    static QStringList selected_names(browser_panel* p) {
        QStringList out;
        // selectedRows() reports only rows selected across all columns, which is why put_cursor
        // selects with the Rows flag.
        for (const QModelIndex& i : p->list_view()->selectionModel()->selectedRows())
            out << p->list_model()->index(i.row(), 0).data().toString();
        return out;
    }
    static void put_cursor(browser_panel* p, const QString& name) {
        const int row = row_of(p, name);
        // An ASSERT leaves only this helper; the test that called it goes on with the failure
        // recorded.
        ASSERT_GE(row, 0) << name.toStdString();
        // Shortcuts go to the active window: back from a closed prompt first (the offscreen
        // platform has no window manager to do it).
        QApplication::setActiveWindow(p->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(p->window()));
        p->list_view()->setFocus();
        // The cursor and the selection are separate in Qt's views. The explicit ClearAndSelect
        // drops whatever was selected before, so that a transfer or rename acts on this one entry.
        p->list_view()->setCurrentIndex(p->list_model()->index(row, 0));
        p->list_view()->selectionModel()->select(p->list_model()->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
};

// A folder in the server's home for one test, removed afterwards.
struct server_folder {
    // The same folder seen from two sides: local is its path on this machine, used to plant files
    // and compare bytes, while remote() is its path over FTP. This works only if the server shows
    // its home as the root and runs on the same machine.
    std::string name, local;
    server_folder(const ftp_test::server_login& s, const std::string& test) {
        // The process id keeps test runs going on at the same time out of each other's folders.
        name = "kqv-keys-" + test + "-" + std::to_string(getpid());
        local = s.home + "/" + name;
        // Clears leftovers of an earlier run with the same name before creating the folder and its
        // subfolder, which the test of going up needs.
        fs::remove_all(local);
        fs::create_directories(local + "/inner");
    }
    // Runs on early returns too, so a failed ASSERT leaves nothing behind in the server's home.
    ~server_folder() { fs::remove_all(local); }
    std::string remote() const { return "/" + name; }
};

// Every item of the menu has a mnemonic and no two share one; submenus alike.
void expect_mnemonics(const QMenu* menu, const std::string& where) {
    // The set is local to one call, so a submenu starts with an empty one: a letter may appear
    // again at another level, but not twice in one menu.
    std::set<QChar> seen;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator() || !a->isVisible()) continue;
        const QChar c = mnemonic_of(a->text());
        EXPECT_FALSE(c.isNull()) << where << ": " << a->text().toStdString();
        // insert() reports false for a letter that is already in the set.
        EXPECT_TRUE(seen.insert(c).second) << where << ": '" << QString(c).toStdString() << "' twice, at "
                                           << a->text().toStdString();
        if (a->menu()) expect_mnemonics(a->menu(), where + " > " + a->text().toStdString());
    }
}

}  // namespace

TEST(Mnemonics, LettersAreUniqueWithinAMenuAndKeepWhatIsMarked) {
    struct row {
        QStringList texts;
        QStringList expected;
    };
    // In the first row Refresh takes R, Rename falls back to its e, and Remove finds R and e taken
    // and gets m. In the second, Filter cannot have F because New &folder has reserved it, so it
    // gets i. In the last, the doubled ampersand is a literal one, so the first item still marks
    // its T and the second moves on to o.
    const row rows[] = {
        {{"Refresh", "Rename", "Remove"}, {"&Refresh", "R&ename", "Re&move"}},
        // Word starts come before inner letters; a marked letter is reserved for its item.
        {{"Go to folder", "New &folder", "Filter"}, {"&Go to folder", "New &folder", "F&ilter"}},
        {{"Copy URL", "Copy path"}, {"&Copy URL", "Copy &path"}},
        // Out of letters: the item stays without one rather than sharing.
        {{"ab", "ba", "a"}, {"&ab", "&ba", "a"}},
        {{"&&Tools", "Tools"}, {"&&&Tools", "T&ools"}},
    };
    for (const row& r : rows) {
        QMenu menu;
        for (const QString& t : r.texts) menu.addAction(t);
        menu.addSeparator();
        give_mnemonics(&menu);
        QStringList got;
        for (QAction* a : menu.actions())
            if (!a->isSeparator()) got << a->text();
        EXPECT_EQ(got, r.expected) << r.texts.join('|').toStdString();
    }
    // A doubled ampersand stands for the character itself and marks nothing. In the next check the
    // third one marks the b.
    EXPECT_EQ(mnemonic_of("a&&b"), QChar());
    EXPECT_EQ(mnemonic_of("a&&&b"), QChar('b'));
}

TEST_F(two_panes, every_menu_has_its_letters_and_f10_and_alt_letters_open_the_menus) {
    for (QAction* top : window->menu_bar()->actions()) {
        ASSERT_NE(top->menu(), nullptr);
        expect_mnemonics(top->menu(), top->text().toStdString());
    }
    expect_mnemonics(lpanel()->context_menu(), "local context menu");
    expect_mnemonics(rpanel->context_menu(), "remote context menu");
    expect_mnemonics(lpanel()->tree_menu(), "local tree menu");
    std::set<QChar> bar;
    // The bar's own letters must differ as well, since Alt and a letter chooses among these menus.
    for (QAction* top : window->menu_bar()->actions()) EXPECT_TRUE(bar.insert(mnemonic_of(top->text())).second);

    // F10: the first menu opens; Escape leaves it.
    lpanel()->list_view()->setFocus();
    // The key goes to the list and not to the menu bar, which proves that the shortcut works from
    // where the user is.
    QTest::keyClick(lpanel()->list_view(), Qt::Key_F10);
    QMenu* site = window->menu_bar()->actions().first()->menu();
    // The menu opens through the event loop, so its visibility is polled, not read straight after
    // the key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return site->isVisible(); }, 5000)) << "F10 opened no menu";
    close_popups();

    // Alt and each menu's letter open that menu.
    for (QAction* top : window->menu_bar()->actions()) {
        // A disabled menu does not answer to its letter.
        if (!top->isEnabled()) continue;
        lpanel()->list_view()->setFocus();
        const QChar letter = mnemonic_of(top->text());
        QTest::keyClick(lpanel()->list_view(), letter.toLatin1(), Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return top->menu()->isVisible(); }, 5000)) << top->text().toStdString();
        // An open popup would take the next key press, so it is closed before the next letter is
        // tried.
        close_popups();
    }
}

TEST_F(two_panes, shift_f10_and_the_menu_key_open_each_context_menu_at_its_item) {
    // The local list: at the row of the cursor, and its letters reach the items.
    QTest::qWait(0);
    put_cursor(lpanel(), "b.bin");
    QTest::keyClick(lpanel()->list_view(), Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = lpanel()->context_menu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    const QRect row = lpanel()->list_view()->visualRect(lpanel()->list_view()->currentIndex());
    // visualRect() is in viewport coordinates. Mapping from the view itself would be off by the
    // header and the frame.
    const QPoint row_bottom = lpanel()->list_view()->viewport()->mapToGlobal(row.bottomLeft());
    // Beside the row (a menu taller than the room below is moved up, so only across).
    EXPECT_LE(std::abs(menu->pos().x() - row_bottom.x()), row.height() + 2) << "the menu opened away from its row";
    // Taking the letter from the action keeps the test valid if the mnemonics are handed out
    // differently.
    const QChar rename = mnemonic_of(lpanel()->action("miRename")->text());
    QTest::keyClick(menu, rename.toLatin1());
    ASSERT_TRUE(wait_until([&] { return lpanel()->list_view()->editing(); }, 5000)) << "lpanel()->list_view()->editing()";
    // While editing, the focus is on the line edit inside the list, so Escape goes there and
    // leaves the name unchanged.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(wait_until([&] { return !lpanel()->list_view()->editing(); }, 5000)) << "!lpanel()->list_view()->editing()";

    // The others: by the Menu key and by Shift+F10.
    auto* queue_list = window->dock(window_panel::queue)->widget()->findChild<QAbstractItemView*>();
    ASSERT_NE(queue_list, nullptr);
    // The menu is a function because it is looked up again at every poll: the queue's menu is
    // found by name and the log's only as the active popup, so either may not exist before the key
    // is pressed.
    struct target {
        QWidget* widget;
        std::function<QMenu*()> menu;
    };
    const target targets[] = {
        {rpanel->list_view(), [this] { return rpanel->context_menu(); }},
        {lpanel()->tree_view(), [this] { return lpanel()->tree_menu(); }},
        {rpanel->tree_view(), [this] { return rpanel->tree_menu(); }},
        {queue_list, [this] { return window->findChild<QMenu*>("queue_context_menu"); }},
        {window->dock(window_panel::log)->widget(),
         [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }},
    };
    for (const target& t : targets) {
        for (bool menu_key : {true, false}) {
            t.widget->setFocus();
            if (menu_key) QTest::keyClick(t.widget, Qt::Key_Menu);
            else QTest::keyClick(t.widget, Qt::Key_F10, Qt::ShiftModifier);
            // The null check covers the time before the menu exists; the wait then simply goes on.
            EXPECT_TRUE(QTest::qWaitFor([&] { return t.menu() && t.menu()->isVisible(); }, 5000))
                << t.widget->objectName().toStdString() << (menu_key ? " Menu key" : " Shift+F10");
            close_popups();
        }
    }
}

TEST_F(two_panes, tab_goes_from_one_list_to_the_other_and_ctrl_tab_keeps_the_usual_order) {
    QTest::qWait(0);
    QWidget* local_list = lpanel()->list_view();
    QWidget* remote_list = rpanel->list_view();
    local_list->setFocus();
    ASSERT_TRUE(local_list->hasFocus());
    struct step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QWidget* expected;
    };
    // The steps form a chain, each starting where the last one ended: local, remote, local,
    // remote, local. Shift+Tab reaches Qt as Key_Backtab. The last step puts the focus back on the
    // local list, where the Ctrl+Tab check below begins.
    const step steps[] = {
        {Qt::Key_Tab, Qt::NoModifier, remote_list},
        {Qt::Key_Tab, Qt::NoModifier, local_list},
        {Qt::Key_Backtab, Qt::ShiftModifier, remote_list},
        {Qt::Key_Backtab, Qt::ShiftModifier, local_list},
    };
    for (const step& s : steps) {
        QTest::keyClick(QApplication::focusWidget(), s.key, s.mods);
        EXPECT_EQ(QApplication::focusWidget(), s.expected) << (s.expected == remote_list ? "to remote" : "to local");
    }
    // Ctrl+Tab: on through the window's other controls, not to the other list.
    QTest::keyClick(local_list, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_NE(QApplication::focusWidget(), local_list);
    EXPECT_NE(QApplication::focusWidget(), remote_list);
}

TEST_F(two_panes, the_local_cursor_stays_on_its_entry_after_rename_new_folder_refresh_and_up) {
    QTest::qWait(0);
    local_browser_panel* p = lpanel();
    // Rename in place: on the new name, which sorts elsewhere.
    put_cursor(p, "a.txt");
    QTest::keyClick(p->list_view(), Qt::Key_F2);
    auto* editor = p->list_view()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    // a.txt stood before b.bin, and the new name sorts after it. A cursor kept by row number would
    // end up on another entry.
    QTest::keyClicks(editor, "zz last.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    // The rename on disk is awaited first and the cursor second, so a failure shows which of the
    // two did not happen.
    ASSERT_TRUE(wait_until([&] { return fs::exists(local_dir.file("zz last.txt")); }, 5000)) << "fs::exists(local_dir.file('zz last.txt'))";
    EXPECT_TRUE(wait_until([&] { return cursor_name(p) == QString("zz last.txt"); }, 5000)) << cursor_name(p).toStdString();

    EXPECT_EQ(selected_names(p), QStringList{"zz last.txt"});

    // New folder: on the folder made.
    QTimer::singleShot(0, p->folder_name_prompt(), [p] {
        p->folder_name_prompt()->findChild<QLineEdit*>()->setText("made");
        p->folder_name_prompt()->ok_button()->click();
    });
    p->action("miNewFolder")->trigger();
    // No wait is needed here: for the local pane the folder exists and is listed by the time
    // trigger() returns.
    ASSERT_TRUE(fs::is_directory(local_dir.file("made")));
    EXPECT_EQ(cursor_name(p), QString("made"));

    // Refresh (Ctrl+R) with new entries sorting in front: still on b.bin.
    put_cursor(p, "b.bin");
    // Two names that sort before b.bin push it down two rows, so only a cursor that follows the
    // name passes.
    std::ofstream(local_dir.file("0 first.txt")) << "x";
    std::ofstream(local_dir.file("1 second.txt")) << "x";
    QTest::keyClick(p->list_view(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_GE(row_of(p, "0 first.txt"), 0);
    EXPECT_EQ(cursor_name(p), QString("b.bin"));
    EXPECT_EQ(selected_names(p), QStringList{"b.bin"});

    // Up: on the folder we came from, by Backspace and by the ".." row.
    put_cursor(p, "sub");
    QTest::keyClick(p->list_view(), Qt::Key_Return);
    ASSERT_EQ(p->core().shown_path(), local_dir.file("sub"));
    QTest::keyClick(p->list_view(), Qt::Key_Backspace);
    ASSERT_EQ(p->core().shown_path(), local_dir.path());
    EXPECT_EQ(cursor_name(p), QString("sub"));
    // Goes into the folder again, because leaving through the ".." row has to restore the cursor
    // just as Backspace did.
    put_cursor(p, "sub");
    QTest::keyClick(p->list_view(), Qt::Key_Return);
    put_cursor(p, "..");
    QTest::keyClick(p->list_view(), Qt::Key_Return);
    EXPECT_EQ(cursor_name(p), QString("sub"));
}

TEST_F(two_panes, f5_enter_and_double_click_transfer_and_the_remote_cursor_stays_put) {
    ftp_test::server_login s;
    ASSERT_TRUE(ftp_test::server_from_env("PY", s));
    server_folder folder(s, "f5");
    // The four sizes differ, so a file that arrives under the wrong name cannot compare equal.
    const std::string down = ftp_test::random_bytes(200000, 3), enter = ftp_test::random_bytes(70000, 4),
                      click = ftp_test::random_bytes(90000, 5), up = ftp_test::random_bytes(150000, 6);
    { std::ofstream(folder.local + "/down.bin", std::ios::binary) << down; }
    { std::ofstream(folder.local + "/enter.bin", std::ios::binary) << enter; }
    { std::ofstream(folder.local + "/click.bin", std::ios::binary) << click; }
    { std::ofstream(local_dir.file("up.bin"), std::ios::binary) << up; }
    // up.bin was written after the window had listed the folder, so the local pane has to read it
    // again.
    lpanel()->core().reload_all();
    ASSERT_TRUE(connect_to(s));
    ASSERT_TRUE(go_remote(folder.remote()));
    // Existence is not enough, as a file appears before its last byte is written; the whole
    // content is compared at each poll. The event loop runs between polls, so the queue can hand
    // its work to the window.
    auto arrives = [](const std::string& path, const std::string& bytes) {
        return wait_until([&] { return fs::exists(path) && file_bytes(path) == bytes; }, 60000);
    };

    // F5 in the remote list downloads its selection into the local folder.
    put_cursor(rpanel, "down.bin");
    QTest::keyClick(rpanel->list_view(), Qt::Key_F5);
    EXPECT_TRUE(arrives(local_dir.file("down.bin"), down));
    // Enter and a double click on a remote file download it too.
    ASSERT_TRUE(settle());
    put_cursor(rpanel, "enter.bin");
    QTest::keyClick(rpanel->list_view(), Qt::Key_Return);
    EXPECT_TRUE(arrives(local_dir.file("enter.bin"), enter));
    ASSERT_TRUE(settle());
    // Taken after settle(), because a list read again after the previous transfer could have moved
    // the row.
    const QRect r = rpanel->list_view()->visualRect(rpanel->list_model()->index(row_of(rpanel, "click.bin"), 0));
    // Mouse events go to the viewport, the widget that holds the rows. A plain click comes first,
    // as with a real user, and must not start anything by itself.
    QTest::mouseClick(rpanel->list_view()->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(rpanel->list_view()->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_TRUE(arrives(local_dir.file("click.bin"), click));
    // F5 in the local list uploads into the remote folder.
    lpanel()->core().reload_all();
    put_cursor(lpanel(), "up.bin");
    // Read before the key press. Taken later, the count could already include this upload, and the
    // wait below would never see it grow.
    const int emptied_before = emptied;
    QTest::keyClick(lpanel()->list_view(), Qt::Key_F5);
    EXPECT_TRUE(arrives(folder.local + "/up.bin", up));
    // The queue lists the remote folder again after an upload: that is over before going on.
    ASSERT_TRUE(wait_until([&] { return emptied > emptied_before; }, 60000));
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0) << ui.last(fake_ui_services::kind::error).text.toStdString();
    EXPECT_EQ(ui.count(fake_ui_services::kind::warning), 0) << ui.last(fake_ui_services::kind::warning).text.toStdString();

    // The remote cursor: after rename, new folder, refresh and up.
    ASSERT_TRUE(wait_until([&] { return queue.count() == 0; }));
    ASSERT_TRUE(settle());
    // The view can reorder its columns, so the editable name column is looked up by its
    // identifier.
    const int name_column = rpanel->list_model()->section_of(COLUMN_NAME);
    // The rename is carried out by the worker, so setData() returning true only means it was
    // accepted. The counter noted here tells when an operation has finished, and settle() then
    // waits for the listing that follows.
    const int done = rpanel->operations_done();
    ASSERT_TRUE(rpanel->list_model()->setData(rpanel->list_model()->index(row_of(rpanel, "click.bin"), name_column),
                                              QString("zz renamed.bin"), Qt::EditRole));
    ASSERT_TRUE(wait_until([&] { return rpanel->operations_done() > done; }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(cursor_name(rpanel), QString("zz renamed.bin")) << names(rpanel).join(",").toStdString();

    QTimer::singleShot(0, rpanel->folder_name_prompt(), [this] {
        rpanel->folder_name_prompt()->findChild<QLineEdit*>()->setText("0 made");
        rpanel->folder_name_prompt()->ok_button()->click();
    });
    rpanel->action("miNewFolder")->trigger();
    // Waits for both ends: the folder on the server's disk and its row in the list. Either can
    // come first from the test's point of view.
    ASSERT_TRUE(wait_until([&] { return fs::is_directory(folder.local + "/0 made") && row_of(rpanel, "0 made") >= 0; }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(cursor_name(rpanel), QString("0 made"));

    put_cursor(rpanel, "enter.bin");
    // Written directly to the server's disk, behind the program's back, so the row can appear only
    // if Ctrl+R really lists the folder again.
    std::ofstream(folder.local + "/0 new.txt") << "x";
    rpanel->list_view()->setFocus();
    QTest::keyClick(rpanel->list_view(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(wait_until([&] { return row_of(rpanel, "0 new.txt") >= 0; }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(cursor_name(rpanel), QString("enter.bin"));

    put_cursor(rpanel, "inner");
    QTest::keyClick(rpanel->list_view(), Qt::Key_Return);
    ASSERT_TRUE(settle());
    // Checks that Enter opened the folder before going up; otherwise Backspace would leave the
    // test folder and the last check would fail for the wrong reason.
    ASSERT_EQ(rpanel->path_line()->text(), QString::fromStdString(folder.remote() + "/inner"))
        << names(rpanel).join(",").toStdString() << " cursor " << cursor_name(rpanel).toStdString() << " errors "
        << ui.count(fake_ui_services::kind::error) << " " << ui.last(fake_ui_services::kind::error).text.toStdString()
        << " warnings " << ui.count(fake_ui_services::kind::warning);
    QTest::keyClick(rpanel->list_view(), Qt::Key_Backspace);
    ASSERT_TRUE(settle());
    ASSERT_EQ(rpanel->path_line()->text(), QString::fromStdString(folder.remote()));
    EXPECT_EQ(cursor_name(rpanel), QString("inner"));
}
