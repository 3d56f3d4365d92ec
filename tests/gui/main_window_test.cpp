// The main window: its layout rules, the zones, the saved layout, the commands' enabling and
// check marks, the close question, and quick compare against a real server.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QDockWidget>
#include <QMenu>
#include <QTest>
#include <QSignalSpy>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QMenuBar>
#include <set>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "browsers/local_file_lister.h"
#include "browsers/remote_file_lister.h"
#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "gui/browser_panel.h"
#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/local_browser_panel.h"
#include "gui/main_window.h"
#include "gui/remote_browser_panel.h"
#include "queue/ftp_queue_process_manager.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_servers.h"
#include "tests/support/remote_browser_fixture.h"
#include "tests/support/server_site.h"

// Exercises a main window in three steps: the plain functions behind its layout, a window built on
// fake UI services, and a window joined to a remote browser that talks to a server. The settings
// object is what passes from one window to the next, so a layout saved by one is what the next
// restores. The fake services hand out prepared answers and record each question, warning or
// opened page, which the tests then count and read. Remote jobs run on the browser's own worker,
// so the tests wait for that worker and let the event loop run before they look at the window.
// Teardown follows the same dependencies: the worker falls quiet first, then the window goes, then
// the browser.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must be in the
// namespace of the Qt types, which is what the macros around them provide when Qt is built inside
// one. A failed comparison then shows readable text, with list items joined by a comma and a
// space.
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << l.join(", ").toStdString(); }
QT_END_NAMESPACE

namespace {

namespace fs = std::filesystem;

// Expected texts are looked up by number in the same English table that the window is given. A
// reworded phrase therefore leaves the tests passing, while a window that uses the wrong number
// fails them.
QString phrase(int n) { return phrase_text(english(), n); }

// ---------------------------------------------------------------- rules

TEST(main_window_rules, docking_rule_per_zone_and_panel) {
    // Ten of the twelve zone and panel pairs. The remote browser at the top and the local browser
    // at the bottom are left to the fixture test that tries dock_panel with both browsers in both
    // zones.
    const struct { window_zone zone; window_panel panel; bool accepted; } cases[] = {
        {window_zone::middle, window_panel::local_browser, true},
        {window_zone::middle, window_panel::remote_browser, true},
        {window_zone::top, window_panel::local_browser, false},
        {window_zone::bottom, window_panel::remote_browser, false},
        {window_zone::top, window_panel::queue, true},
        {window_zone::bottom, window_panel::queue, true},
        {window_zone::top, window_panel::log, true},
        {window_zone::bottom, window_panel::log, true},
        {window_zone::middle, window_panel::queue, false},
        {window_zone::middle, window_panel::log, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zone_accepts(c.zone, c.panel), c.accepted)
            << static_cast<int>(c.zone) << " " << static_cast<int>(c.panel);
}

// The sources are tried from left to right: current, panel, remembered, stored. The first rows
// zero one more source each time, so the expected height moves along from 120 to 90, 80 and 70,
// and with nothing left the result is 0. The row with -5 shows that a source must be above zero to
// count: the panel's -5 and the remembered 0 are both passed over and 70 is taken.
TEST(main_window_rules, zone_height_back_takes_the_first_height_that_is_not_zero) {
    const struct { int current, panel, remembered, stored, expected; } cases[] = {
        {120, 90, 80, 70, 120},
        {0, 90, 80, 70, 90},
        {0, 0, 80, 70, 80},
        {0, 0, 0, 70, 70},
        {0, 0, 0, 0, 0},
        {0, -5, 0, 70, 70},  // a negative height is no height
    };
    for (const auto& c : cases)
        EXPECT_EQ(zone_height_back(c.current, c.panel, c.remembered, c.stored), c.expected)
            << c.current << "," << c.panel << "," << c.remembered << "," << c.stored;
}

// The text holds four numbers per band, separated by commas, with a semicolon between bands. The
// id comes first and the line break last, written as 0 or 1.
TEST(main_window_rules, cool_band_text_round_trip_and_damaged_texts) {
    const std::vector<cool_band> bands = {{2, 0, 640, false}, {1, 1, 300, true}};
    EXPECT_EQ(format_cool_bands(bands), "2,0,640,0;1,1,300,1");
    // Whole vectors are compared, so the order of the bands must survive as well as their fields.
    EXPECT_EQ(parse_cool_bands(format_cool_bands(bands)), bands);
    // A band needs four readable numbers, and a bad one is dropped alone without taking its
    // neighbours along. An empty place between commas is unreadable rather than zero, so
    // "1,,300,0" gives no band. The twenty-digit id does not fit even a 64-bit integer, and its
    // band is dropped instead of being kept with a clamped value.
    const struct { const char* text; size_t bands; } damaged[] = {
        {"", 0},
        {"1,0,300", 0},                 // a number short
        {"1,0,x,0;2,1,640,1", 1},       // one band unreadable, the other kept
        {"1,0,300,0,9;2,1,640,1", 2},   // extra numbers are ignored
        {";;;", 0},
        {"99999999999999999999,0,1,0", 0},
        {"1,,300,0", 0},
    };
    for (const auto& d : damaged) EXPECT_EQ(parse_cool_bands(d.text).size(), d.bands) << d.text;
}

// ---------------------------------------------------------------- the window

struct window_fixture : ::testing::Test {
    // Members are destroyed in reverse order, so the window, declared last, goes before the
    // settings, the fake services and the folder it works with. Keep it last.
    global_ftp_settings settings;
    fake_ui_services ui;
    temp_dir dir;
    std::unique_ptr<kqv_main_window> window;

    void SetUp() override {
        // Points the local browser at the test's own temporary folder, so that what it lists does
        // not depend on the machine.
        settings.last_used_local_folder.assign(dir.path().c_str());
        window = make_window();
    }
    // Also called by tests that want a second window from the same settings. The layout is
    // restored before show(), so the first exposure already has the stored sizes and zones, and
    // the wait is there because heights and positions mean little before the window is on screen.
    // The check is an EXPECT because GoogleTest's ASSERT macros only work in functions that return
    // void.
    std::unique_ptr<kqv_main_window> make_window() {
        auto w = std::make_unique<kqv_main_window>(settings, ui, english());
        w->restore_layout();
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    QAction* action(const char* name) { return window->action(name); }
};

TEST_F(window_fixture, checkable_menu_items_show_their_mark_not_an_icon) {
    // Where a menu item has both, the styles draw the icon in place of the check mark.
    int checkable = 0;
    // findChildren searches recursively, so the items of submenus are checked too.
    for (QMenu* menu : window->menu_bar()->findChildren<QMenu*>())
        for (QAction* a : menu->actions()) {
            if (!a->isCheckable()) continue;
            ++checkable;
            EXPECT_TRUE(a->icon().isNull() || !a->isIconVisibleInMenu()) << a->objectName().toStdString();
        }
    // Without this floor the loop would also pass if it had found no checkable item at all.
    EXPECT_GE(checkable, 3);
    // The exclusive group is what unchecks the other transfer types when one is chosen.
    EXPECT_TRUE(action("miBinary")->actionGroup()->isExclusive());
}

// SetUp changes nothing in the settings but the local folder, so this is the arrangement
// restore_layout gives when no layout was saved.
TEST_F(window_fixture, default_layout_puts_log_top_queue_bottom_local_left_remote_right) {
    EXPECT_EQ(window->zone_of(window_panel::log), window_zone::top);
    EXPECT_EQ(window->zone_of(window_panel::queue), window_zone::bottom);
    // The browsers are docked in a main window nested inside the outer one. Left and right are
    // areas of that inner window, so it has to be the one asked.
    QMainWindow* middle = window->middle_zone();
    EXPECT_EQ(middle->objectName(), "MiddleZone");
    EXPECT_EQ(middle->dockWidgetArea(window->dock(window_panel::local_browser)), Qt::LeftDockWidgetArea);
    EXPECT_EQ(middle->dockWidgetArea(window->dock(window_panel::remote_browser)), Qt::RightDockWidgetArea);
    for (window_panel p : {window_panel::local_browser, window_panel::remote_browser, window_panel::queue,
                           window_panel::log}) {
        QDockWidget* d = window->dock(p);
        EXPECT_TRUE(d->isVisible()) << d->objectName().toStdString();
        // Never floating: no panel can be left on its own.
        EXPECT_FALSE(d->features() & QDockWidget::DockWidgetFloatable) << d->objectName().toStdString();
    }
    EXPECT_EQ(window->dock(window_panel::log)->objectName(), "pRichEdit");
    EXPECT_EQ(window->dock(window_panel::queue)->objectName(), "QueuePanel");
    EXPECT_EQ(window->dock(window_panel::remote_browser)->objectName(), "RemoteBrowserPanel");
    // The View items are checked for the shown panels, and the title says "not connected".
    for (const char* n : {"miLocalBrowserView", "miRemoteBrowserView", "miQueueView", "miLogView"})
        EXPECT_TRUE(action(n)->isChecked()) << n;
    // The title is the program name with phrase 500, then the connection state in square brackets.
    // Phrase 196 is the state shown without a connection, and the tests with a server look for it
    // again after a disconnect.
    EXPECT_EQ(window->windowTitle(), "KQV" + phrase(500) + " [" + phrase(196) + "]");
}

TEST_F(window_fixture, hiding_the_log_collapses_the_top_zone_and_showing_it_gives_the_height_back) {
    // The zone has no dependable height until Qt has laid the window out, so the value to compare
    // with is only read once it is above zero.
    QTRY_VERIFY(window->zone_height(window_zone::top) > 0);
    const int before = window->zone_height(window_zone::top);
    action("miLogView")->trigger();
    EXPECT_FALSE(window->panel_shown(window_panel::log));
    EXPECT_FALSE(action("miLogView")->isChecked());
    EXPECT_EQ(window->zone_height(window_zone::top), 0);
    // The height is noted when the zone collapses. Were it read afterwards, it would be 0 and
    // nothing could be given back.
    EXPECT_EQ(window->remembered_height(window_zone::top), before);
    action("miLogView")->trigger();
    EXPECT_TRUE(action("miLogView")->isChecked());
    // Collapsing is checked at once, but growing back may need another layout pass, so this
    // comparison retries while events run.
    QTRY_COMPARE(window->zone_height(window_zone::top), before);
    // The bottom zone was never touched.
    EXPECT_TRUE(window->panel_shown(window_panel::queue));
}

TEST_F(window_fixture, queue_may_go_to_the_top_zone_and_browsers_may_not) {
    // dock_panel returns whether the move was accepted. The refused moves further down must also
    // leave the panel where it was.
    EXPECT_TRUE(window->dock_panel(window_panel::queue, window_zone::top));
    EXPECT_EQ(window->zone_of(window_panel::queue), window_zone::top);
    // The bottom zone had only the queue: it collapsed, keeping its height.
    EXPECT_EQ(window->zone_height(window_zone::bottom), 0);
    // The zone's own height is 0 by now, so this remembered value is what is left of its former
    // size for the queue's return.
    EXPECT_GT(window->remembered_height(window_zone::bottom), 0);
    for (window_panel browser : {window_panel::local_browser, window_panel::remote_browser}) {
        EXPECT_FALSE(window->dock_panel(browser, window_zone::top));
        EXPECT_FALSE(window->dock_panel(browser, window_zone::bottom));
        // Dragging cannot take a browser out of the middle zone: it belongs to the nested window.
        EXPECT_EQ(window->dock(browser)->parentWidget(), window->middle_zone());
    }
    for (window_panel p : {window_panel::queue, window_panel::log}) {
        EXPECT_FALSE(window->dock_panel(p, window_zone::middle));
        // Two guards work together here: allowedAreas limits where Qt lets the user drag the
        // panel, while the refusal by dock_panel covers moves made from code.
        EXPECT_EQ(window->dock(p)->allowedAreas(), Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    }
    // Back into the empty bottom zone: it gets a height again.
    EXPECT_TRUE(window->dock_panel(window_panel::queue, window_zone::bottom));
    QTRY_VERIFY(window->zone_height(window_zone::bottom) > 0);
}

TEST_F(window_fixture, layout_survives_a_second_window_and_a_damaged_stream_is_ignored) {
    window->resize(760, 520);
    window->dock_panel(window_panel::queue, window_zone::top);
    window->set_transfer_type(1);
    // The window system may apply a resize late. Saving before it has arrived would store the old
    // size and fail the checks on 760 and 520.
    QTRY_COMPARE(window->size(), QSize(760, 520));
    window->save_layout();
    EXPECT_TRUE(settings.top_zone_stream_set && settings.middle_zone_stream_set && settings.bottom_zone_stream_set);
    EXPECT_EQ(settings.program_width, 760);
    EXPECT_EQ(settings.program_height, 520);
    // Queue and log now share the top zone, which makes two controls there and none at the bottom.
    EXPECT_EQ(settings.top_zone_controls.count(), 2);
    EXPECT_EQ(settings.bottom_zone_controls.count(), 0);
    const std::string bands = settings.coolband_config.str();
    EXPECT_EQ(parse_cool_bands(bands).size(), 2u) << bands;
    // The first window is gone before the second is built, so only the settings can carry the
    // layout across.
    window.reset();

    window = make_window();
    EXPECT_EQ(window->size(), QSize(760, 520));
    EXPECT_EQ(window->zone_of(window_panel::queue), window_zone::top);
    EXPECT_EQ(window->zone_of(window_panel::log), window_zone::top);
    // Saving a layout that was just restored must give the same band text again. A difference
    // would mean that the bands drift a little with each restart.
    window->save_layout();
    EXPECT_EQ(settings.coolband_config.str(), bands);
    window.reset();

    // Damaged streams and band texts: the default layout, no crash.
    for (vxval* v : {&settings.top_zone_stream, &settings.bottom_zone_stream, &settings.middle_zone_stream})
        v->assign("%%% not a layout %%%");
    settings.coolband_config.assign("1,0;zz");
    // Neither part of "1,0;zz" has four readable numbers, so parsing yields no band. The menu band
    // and the command bar must be shown all the same, or the user would be left without commands.
    window = make_window();
    EXPECT_EQ(window->zone_of(window_panel::log), window_zone::top);
    EXPECT_EQ(window->zone_of(window_panel::queue), window_zone::bottom);
    EXPECT_TRUE(window->panel_shown(window_panel::remote_browser));
    EXPECT_TRUE(window->command_bar()->isVisible());
    EXPECT_TRUE(window->menu_band()->isVisible());
}

TEST_F(window_fixture, cool_bands_come_back_in_their_stored_order) {
    // Id 2 comes first, and id 1 follows with its line break set, so it starts a new row. The menu
    // band is then expected below the command bar, which makes 1 the id of the menu band and 2
    // that of the command bar.
    settings.coolband_config.assign("2,0,500,0;1,1,300,1");
    // No save_layout has run in this test, so the flag that goes with the text is set by hand.
    settings.coolband_config_set = true;
    // The new window is built and shown before the assignment destroys the one from SetUp, so for
    // a moment two windows use the same settings. Tests that call window.reset() first have no
    // such overlap.
    window = make_window();
    QTRY_VERIFY(window->menu_band()->pos().y() > window->command_bar()->pos().y());
    window->save_layout();
    const auto bands = parse_cool_bands(settings.coolband_config.str());
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0].id, 2);
    EXPECT_EQ(bands[1].id, 1);
    EXPECT_TRUE(bands[1].line_break);
}

TEST_F(window_fixture, maximized_window_keeps_the_stored_size) {
    // Written after the window was restored, so these numbers match neither its present size nor
    // its maximized one. If save_layout stored either of those, the checks at the end would
    // notice.
    settings.program_width = 777;
    settings.program_height = 555;
    window->showMaximized();
    QTRY_VERIFY(window->isMaximized());
    window->save_layout();
    EXPECT_EQ(settings.program_width, 777);
    EXPECT_EQ(settings.program_height, 555);
}

TEST_F(window_fixture, transfer_type_check_marks_follow_in_both_menus_and_reach_the_queue) {
    ftp_queue_process_manager queue;
    queue.transfer_type = 0;
    window->set_queue(&queue);
    // The transfer types appear in two separate menus, the menu bar's submenu and the button's
    // drop-down, and a choice in one has to show in both.
    QMenu* menu_bar_copy = window->menu_bar()->findChild<QMenu*>("miTransferType");
    ASSERT_NE(menu_bar_copy, nullptr);
    QMenu* drop_down = window->transfer_type_button()->menu();
    ASSERT_EQ(drop_down, window->transfer_type_menu());
    // Returns the names of all marked items instead of a yes or no. Comparing with a list of one
    // then proves both that the expected item is marked and that no other one is.
    auto checked_in = [](QMenu* m) {
        QStringList names;
        for (QAction* a : m->actions())
            if (a->isChecked()) names << a->objectName();
        return names;
    };
    EXPECT_EQ(checked_in(menu_bar_copy), QStringList{"miBinary"});
    // Each row holds the item, the type the queue must receive and the phrase for the button's
    // tooltip. The queue starts at 0, so this order makes each step a real change: 0 to 1, 1 to 2,
    // and 2 back to 0.
    const struct { const char* item; int type; int hint; } cases[] = {
        {"miAscii", 1, 109}, {"miAutomatic", 2, 258}, {"miBinary", 0, 108}};
    for (const auto& c : cases) {
        // Chosen from the button's drop-down: the menu bar's copy carries the mark too.
        for (QAction* a : drop_down->actions())
            if (a->objectName() == c.item) a->trigger();
        EXPECT_EQ(checked_in(menu_bar_copy), QStringList{c.item});
        EXPECT_EQ(checked_in(drop_down), QStringList{c.item});
        EXPECT_EQ(queue.transfer_type.load(), c.type);
        EXPECT_EQ(window->transfer_type_button()->toolTip(), phrase(c.hint));
    }
}

TEST_F(window_fixture, commands_needing_a_connection_warn_and_open_nothing) {
    global_ftp_settings remote_settings;
    // This browser is constructed but never connected, which is different from a window that has
    // no remote browser at all.
    vx_ftp_file_lister remote(remote_settings, english());
    window->set_remote_browser(&remote);
    int synchronized = 0;
    main_window_hooks hooks;
    hooks.synchronize = [&](const std::string&, const std::string&) { ++synchronized; };
    window->set_hooks(hooks);
    // Only these two are disabled without a connection. The synchronize and compare items must
    // stay enabled, because Qt ignores a trigger on a disabled action and the user would then get
    // no warning.
    EXPECT_FALSE(action("miSiteDisconnect")->isEnabled());
    EXPECT_FALSE(action("miBookmark")->isEnabled());
    const struct { const char* item; int phrase; } cases[] = {
        {"miSync", 284}, {"miQCAll", 436}, {"miQCFiles", 436}, {"miQCFolders", 436}, {"tbQCAction", 436}};
    for (const auto& c : cases) {
        // Cleared for each item, so that the count of one below belongs to this command alone.
        ui.requests.clear();
        action(c.item)->trigger();
        ASSERT_EQ(ui.count(fake_ui_services::kind::warning), 1) << c.item;
        EXPECT_EQ(ui.last(fake_ui_services::kind::warning).text, phrase(c.phrase)) << c.item;
        EXPECT_EQ(ui.last(fake_ui_services::kind::warning).caption, phrase(196)) << c.item;
        EXPECT_FALSE(window->quick_compare_running()) << c.item;
    }
    // The warning has to replace the command, not just come before it: the synchronize hook was
    // never called.
    EXPECT_EQ(synchronized, 0);
}

TEST_F(window_fixture, help_pages_open_from_the_program_folder_or_say_which_is_missing) {
    window->set_program_folder(QString::fromStdString(dir.path() + "/"));
    // Only the help page is created, so the support page further down takes the path for a missing
    // file, whose message is phrase 64 followed by the full path.
    std::ofstream(dir.file("help.html")) << "<html></html>";
    action("miContents")->trigger();
    EXPECT_EQ(ui.last(fake_ui_services::kind::open).text, QString::fromStdString(dir.file("help.html")));
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
    action("miSupport")->trigger();  // not there
    ASSERT_EQ(ui.count(fake_ui_services::kind::error), 1);
    EXPECT_EQ(ui.last(fake_ui_services::kind::error).text, phrase(64) + QString::fromStdString(dir.file("support.html")));
    EXPECT_EQ(ui.last(fake_ui_services::kind::error).caption, phrase(12));
    // From here the fake reports that opening failed. That is a third outcome beside opened and
    // missing, and it has its own text, phrase 375.
    ui.opens_succeed = false;
    action("miWebPage")->trigger();
    EXPECT_EQ(ui.last(fake_ui_services::kind::error).text, phrase(375));
}

TEST_F(window_fixture, every_command_has_a_name_a_text_and_sits_where_the_user_finds_it) {
    for (const char* n : {"miSiteManager", "miSiteConnect", "miSiteDisconnect", "miNewSite", "miBookmark", "miExit",
                          "miQKillAll", "miQKillSelected", "miSync", "miQCAll", "miQCFiles", "miQCFolders",
                          "miExecuteUserCommands", "miSettings", "miLocalBrowserFoldersView",
                          "miRemoteBrowserFoldersView", "miContents", "miSupport", "miAbout", "miWebPage"}) {
        QAction* a = action(n);
        ASSERT_NE(a, nullptr) << n;
        EXPECT_FALSE(a->text().isEmpty()) << n;
        EXPECT_FALSE(a->associatedObjects().isEmpty()) << n << " is in no menu";
    }
    for (const char* n : {"tbSiteManager", "tbConnect", "tbDisconnect", "tbBookmark", "tbNewSite", "TransferTypeButton",
                          "tbQueueKill", "tbSync", "tbQC", "tbSettings"}) {
        QWidget* b = window->command_bar()->findChild<QWidget*>(n);
        ASSERT_NE(b, nullptr) << n;
        EXPECT_FALSE(b->accessibleName().isEmpty()) << n;
        EXPECT_FALSE(b->toolTip().isEmpty()) << n;
    }
    // The local browser's commands are copied into the menu bar.
    QMenu* local = window->menu_bar()->findChild<QMenu*>("miLocalBrowser");
    ASSERT_NE(local, nullptr);
    // The lists hold pointers, so equality means the very same QAction objects in the same order.
    // Enabling or checking a command in the panel therefore shows in the menu bar with no copying
    // of state.
    EXPECT_EQ(local->actions(), window->local_panel()->menu_actions());
}

TEST_F(window_fixture, closing_with_queued_transfers_asks_and_no_keeps_the_window) {
    ftp_queue_process_manager queue;
    ASSERT_EQ(queue.init(), 0);  // running, but no scheduler: the item stays waiting
    queue_transfer_request r;
    r.name = "waiting.bin";
    r.local_folder = dir.path();
    r.remote_folder = "/";
    ASSERT_EQ(queue.enqueue_transfer(r), 0);
    window->set_queue(&queue);
    QSignalSpy done(window.get(), &kqv_main_window::closing_done);

    // The answer the fake will give to the next question. It has to be in place before the close
    // that asks.
    ui.answers = {ui_answer::no};
    window->close();
    // Gives a close that wrongly went ahead the time to show itself. Checking at once could pass
    // just because the closing had not got that far.
    QTest::qWait(50);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(ui.count(fake_ui_services::kind::question), 1);
    // It says how many are waiting, and Enter keeps the window.
    EXPECT_EQ(ui.last(fake_ui_services::kind::question).text, phrase(195) + "\n\n" + phrase(130) + "1");
    EXPECT_EQ(ui.last(fake_ui_services::kind::question).caption, phrase(197));
    EXPECT_EQ(ui.last(fake_ui_services::kind::question).buttons, ui_question_buttons::yes_no_default_no);
    EXPECT_EQ(queue.count(), 1);

    ui.answers = {ui_answer::yes};
    // Leaving through the menu item must meet the same question as closing the window, which is
    // why the count of questions ends at 2.
    action("miExit")->trigger();
    // Closing finishes after the trigger has returned, so the state is checked only once
    // closing_done has arrived.
    QTRY_COMPARE(done.count(), 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->close_prepared());
    EXPECT_EQ(queue.count(), 0);  // the queue was shut down on the way out
    EXPECT_EQ(ui.count(fake_ui_services::kind::question), 2);
}

TEST_F(window_fixture, stop_all_removes_every_item_and_folder_panes_follow_their_items) {
    ftp_queue_process_manager queue;
    ASSERT_EQ(queue.init(), 0);
    for (const char* name : {"a.bin", "b.bin"}) {
        queue_transfer_request r;
        r.name = name;
        r.local_folder = dir.path();
        r.remote_folder = "/";
        ASSERT_EQ(queue.enqueue_transfer(r), 0);
    }
    window->set_queue(&queue);
    ASSERT_EQ(queue.count(), 2);
    // Clicks the real toolbar button, so its link to the command is covered too. The count must be
    // 0 as soon as the click returns.
    window->command_bar()->findChild<QToolButton*>("tbQueueKill")->click();
    EXPECT_EQ(queue.count(), 0);

    QAction* pane = action("miLocalBrowserFoldersView");
    // The starting state is read, not assumed, and the later checks are relative to it. If the
    // pane starts shown, the trigger must hide it, so isHidden() then equals shown; if it starts
    // hidden, both are false.
    const bool shown = pane->isChecked();
    EXPECT_EQ(shown, !window->local_panel()->folder_pane()->isHidden());
    pane->trigger();
    EXPECT_EQ(window->local_panel()->folder_pane()->isHidden(), shown);
    // Closed from the pane's own button: the item's mark follows.
    window->local_panel()->set_folder_pane_visible(shown);
    EXPECT_EQ(pane->isChecked(), shown);
    // Copies the pane's state into the settings. The pane is back in its starting state by now, so
    // that is the value expected.
    window->store_settings();
    EXPECT_EQ(settings.local_browser_folder_pane_visible, shown);
    // No remote panel yet: its pane item cannot be used.
    EXPECT_FALSE(action("miRemoteBrowserFoldersView")->isEnabled());
}

TEST_F(window_fixture, site_manager_opens_once_on_the_first_paint) {
    window.reset();
    // Built by hand because make_window shows the window before a test can set its hooks, and the
    // first paint would then pass without being counted.
    kqv_main_window w(settings, ui, english());
    int opened = 0;
    main_window_hooks hooks;
    hooks.site_manager = [&] { ++opened; };
    w.set_hooks(hooks);
    w.restore_layout();
    w.show();
    // The call comes from painting, which happens in the event loop and not inside show(), hence
    // the wait.
    QTRY_COMPARE(opened, 1);
    w.hide();
    w.show();
    // Lets the paint after the second show happen, so that a repeated opening would be counted.
    QTest::qWait(20);
    EXPECT_EQ(opened, 1);
    // The command opens it again, from the menu and from the toolbar.
    w.action("miSiteConnect")->trigger();
    w.command_bar()->findChild<QToolButton*>("tbSiteManager")->click();
    w.command_bar()->findChild<QToolButton*>("tbConnect")->click();
    // One opening from the first paint and three from the commands: the menu item and the two
    // toolbar buttons.
    EXPECT_EQ(opened, 4);
}

TEST_F(window_fixture, the_folder_panes_keep_their_width_across_hiding_and_restarts) {
    settings.local_browser_folder_pane_width = 111;
    window = make_window();
    auto* splitter = window->local_panel()->findChild<QSplitter*>("browser_splitter");
    ASSERT_NE(splitter, nullptr);
    QTRY_COMPARE(splitter->sizes().value(0), 111);

    // The user drags the pane wider, hides it, and the program ends: the width shown last stays.
    splitter->setSizes({173, splitter->width() - 173 - splitter->handleWidth()});
    // A QSplitter reports 0 for a hidden child. The width has to be taken before the pane
    // disappears, or store_settings would write 0 in place of 173.
    window->local_panel()->set_folder_pane_visible(false);
    window->store_settings();
    EXPECT_EQ(settings.local_browser_folder_pane_width, 173);
    EXPECT_FALSE(settings.local_browser_folder_pane_visible);

    // The pane was stored as hidden. It is switched on here so that the next window shows it and
    // its width can be measured.
    settings.local_browser_folder_pane_visible = true;
    window = make_window();
    // The earlier pointer belonged to the window that was just replaced, so the splitter must be
    // looked up again.
    splitter = window->local_panel()->findChild<QSplitter*>("browser_splitter");
    QTRY_COMPARE(splitter->sizes().value(0), 173);
    // Storing a width that was just restored must not change it, or the pane would creep with each
    // start.
    window->store_settings();
    EXPECT_EQ(settings.local_browser_folder_pane_width, 173);
}

TEST_F(window_fixture, an_empty_queue_closes_without_a_question) {
    // Nothing is enqueued, so there is nothing to ask about. The next test closes without a
    // question for another reason: its queue has an item, but request_close is told not to ask.
    ftp_queue_process_manager queue;
    window->set_queue(&queue);
    QSignalSpy done(window.get(), &kqv_main_window::closing_done);
    window->close();
    QTRY_COMPARE(done.count(), 1);
    EXPECT_EQ(ui.count(fake_ui_services::kind::question), 0);
}

TEST_F(window_fixture, a_close_without_the_question_also_ends_an_open_dialog) {
    ftp_queue_process_manager queue;
    ASSERT_EQ(queue.init(), 0);
    queue_transfer_request r;
    r.name = "waiting.bin";
    r.local_folder = dir.path();
    r.remote_folder = "/";
    ASSERT_EQ(queue.enqueue_transfer(r), 0);
    window->set_queue(&queue);
    QSignalSpy done(window.get(), &kqv_main_window::closing_done);
    QDialog dialog(window.get());
    // Tells the two ways out of exec() apart: still false means that the window's close ended the
    // dialog, not the guard.
    bool guard_fired = false;
    // Only a guard against hanging: the close normally ends the dialog long before.
    QTimer::singleShot(60000, &dialog, [&] { guard_fired = true; dialog.reject(); });
    // A zero timer fires once an event loop runs, and that is the one inside dialog.exec(). The
    // close request therefore arrives while the dialog is open; called directly, it would come
    // before the dialog was.
    QTimer::singleShot(0, window.get(), [&] { window->request_close(false); });
    dialog.exec();
    EXPECT_FALSE(guard_fired);
    // Checked without a wait: when exec() returns, the closing must already be complete.
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(ui.count(fake_ui_services::kind::question), 0);  // a queue with items, and still no question
}

// ---------------------------------------------------------------- the connection, real servers

// The window with the remote browser, its panel and a queue without a scheduler (what is
// enqueued stays waiting).
struct remote_window : window_fixture {
    global_ftp_settings remote_settings;
    std::unique_ptr<vx_ftp_file_lister> remote;
    ftp_queue_process_manager queue;
    ftp_profile_tree profiles;

    // The browser exists before the panel that refers to it, and the window hears of the
    // connection's state through set_status before a test connects. TearDown undoes these links in
    // the opposite direction.
    void SetUp() override {
        window_fixture::SetUp();
        ASSERT_EQ(queue.init(), 0);
        remote = std::make_unique<vx_ftp_file_lister>(remote_settings, english());
        remote->load_settings();
        remote->set_status(window.get());
        window->set_remote_browser(remote.get());
        // Handed over as a raw pointer and never deleted here; the panel goes away with the window
        // in TearDown.
        window->set_remote_panel(new remote_browser_panel(*remote, ui, english()));
        window->set_queue(&queue);
    }
    // Breaking the connection first ends a job that may be waiting on the server, so the worker
    // can move on. The status link is then cut by a job of its own, which runs after those already
    // posted, and wait_idle holds until it is done. Only then may the window go, since no worker
    // job can report to it any more.
    void TearDown() override {
        remote->connection().break_connection();
        remote->post([r = remote.get()] { r->set_status(nullptr); });
        remote->wait_idle();
        window.reset();  // the panel goes before its browser
        remote.reset();
        queue.shutdown();
    }
    // The cast is unchecked and holds because SetUp placed a panel of this type in the dock.
    remote_browser_panel* panel() { return static_cast<remote_browser_panel*>(window->dock(window_panel::remote_browser)->widget()); }
    // The profile tree is set up on the first call and later calls add to it. Two calls with the
    // same login give two separate profiles, so a test can move to another site with just one
    // server.
    ftp_profile* site(const ftp_test::server_login& s) {
        if (!profiles.root) reset_profiles(profiles, nullptr);
        return add_server_site(profiles, s, nullptr);
    }
    // Every job posted so far ran, and what it reported reached the window.
    bool settle() {
        // The marker job is posted last, so once it has run the jobs before it have run as well,
        // and processEvents then delivers what they sent to the window. The flag is shared with
        // the job because a wait that gives up returns while the job may still be pending, and a
        // plain local would be gone by the time it is written.
        auto done = std::make_shared<std::atomic<bool>>(false);
        remote->post([done] { *done = true; });
        const bool ok = wait_until([&] { return done->load(); });
        QCoreApplication::processEvents();
        return ok;
    }
    bool title_says(int phrase_number) { return window->window_title_text().contains(phrase(phrase_number)); }
    // A failed ASSERT leaves only this helper. The calling test carries on and would fail at its
    // next check of the queue's count.
    void enqueue_one() {
        queue_transfer_request r;
        r.name = "waiting.bin";
        r.local_folder = dir.path();
        r.remote_folder = "/";
        ASSERT_EQ(queue.enqueue_transfer(r), 0);
    }
};

TEST_F(remote_window, leaving_a_site_with_queued_transfers_asks_first_and_no_keeps_the_connection) {
    ftp_test::server_login s;
    ASSERT_TRUE(ftp_test::server_from_env("PY", s));
    ftp_profile* first = site(s);
    ftp_profile* other = site(s);
    panel()->connect_to(*first);
    ASSERT_TRUE(wait_until([&] { return window->connection_state_shown() == remote_state::connected; }))
        << window->window_title_text().toStdString();
    EXPECT_TRUE(title_says(7));
    EXPECT_TRUE(action("miSiteDisconnect")->isEnabled());
    enqueue_one();

    // No: neither the disconnect nor the connect elsewhere happens, and nothing is reported.
    const std::function<void()> leaving[] = {[&] { action("miSiteDisconnect")->trigger(); },
                                             [&] { panel()->connect_to(*other); }};
    // The recorded requests are not cleared in this test, so this is the running total of
    // questions: two answered with no, then one yes for the connect and one for the disconnect, 4
    // in all.
    int asked = 0;
    for (const auto& leave : leaving) {
        ui.answers = {ui_answer::no};
        leave();
        // Waits for the worker before looking. A disconnect that had been posted despite the no
        // would otherwise still be on its way while the checks pass.
        ASSERT_TRUE(settle());
        ++asked;
        ASSERT_EQ(ui.count(fake_ui_services::kind::question), asked);
        EXPECT_EQ(ui.last(fake_ui_services::kind::question).text, phrase(195));
        EXPECT_EQ(ui.last(fake_ui_services::kind::question).caption, phrase(194));
        EXPECT_EQ(ui.last(fake_ui_services::kind::question).buttons, ui_question_buttons::yes_no_default_no);
        EXPECT_TRUE(remote->is_connected());
        EXPECT_EQ(remote->connection_state(), remote_state::connected);
        EXPECT_TRUE(title_says(7));
        EXPECT_EQ(queue.count(), 1);
        EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
    }

    // Yes to connecting elsewhere: the queue is emptied, the new site connected.
    ui.answers = {ui_answer::yes};
    panel()->connect_to(*other);
    ASSERT_TRUE(settle());
    EXPECT_EQ(ui.count(fake_ui_services::kind::question), ++asked);
    EXPECT_EQ(queue.count(), 0);
    EXPECT_TRUE(remote->is_connected());
    EXPECT_TRUE(title_says(7));

    // Yes to disconnecting: the queue is emptied, the connection ends.
    enqueue_one();
    ui.answers = {ui_answer::yes};
    action("miSiteDisconnect")->trigger();
    // The title is waited for first because the disconnect runs on the worker; settle() then lets
    // the remaining reports arrive before the buttons and counts are checked.
    ASSERT_TRUE(wait_until([&] { return title_says(196); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(ui.count(fake_ui_services::kind::question), ++asked);
    EXPECT_EQ(queue.count(), 0);
    EXPECT_FALSE(remote->is_connected());
    EXPECT_FALSE(action("miSiteDisconnect")->isEnabled());
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
}

TEST_F(remote_window, disconnect_ends_a_connect_attempt_and_a_lost_connection_shows_at_once) {
    {
        ftp_test::scripted_server slow("trickle-greet");
        ASSERT_GT(slow.port(), 0);
        // If this ran out first, the attempt would end by itself and the test would say nothing
        // about Disconnect.
        remote->connection().timeout = 20;
        panel()->connect_to(*site(slow.login()));
        ASSERT_TRUE(wait_until([&] { return title_says(249); }, 10000));
        // While connecting, Disconnect is what ends the attempt.
        ASSERT_TRUE(wait_until([&] { return action("miSiteDisconnect")->isEnabled(); }, 10000));
        action("miSiteDisconnect")->trigger();
        ASSERT_TRUE(wait_until([&] { return remote->connection_state() == remote_state::disconnected; }, 10000));
        ASSERT_TRUE(settle());
        EXPECT_TRUE(title_says(196));
        EXPECT_FALSE(action("miSiteDisconnect")->isEnabled());
        // An attempt that the user ends is not an error. The lost connection in the second half,
        // which nobody asked for, is reported once.
        EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
    }
    ftp_test::scripted_server dropping("drop-after-list");
    ASSERT_GT(dropping.port(), 0);
    remote->connection().timeout = 60;
    panel()->connect_to(*site(dropping.login()));
    ASSERT_TRUE(wait_until([&] { return window->connection_state_shown() == remote_state::connected; }, 10000));
    EXPECT_TRUE(title_says(7));
    EXPECT_TRUE(action("miSiteDisconnect")->isEnabled());
    EXPECT_TRUE(panel()->action("miRefresh")->isEnabled());
    // The server leaves while nobody uses the connection: title, Disconnect and the remote
    // commands follow without a command failing first.
    ASSERT_TRUE(wait_until([&] { return title_says(196); }, 10000));
    ASSERT_TRUE(settle());
    // The title uses the same phrase as after a disconnect, but the state differs: lost when the
    // server left, disconnected when the user did.
    EXPECT_EQ(remote->connection_state(), remote_state::lost);
    EXPECT_FALSE(action("miSiteDisconnect")->isEnabled());
    EXPECT_FALSE(panel()->action("miRefresh")->isEnabled());
    // The rows of the lost site are removed too, so no command can be aimed at files that are out
    // of reach.
    EXPECT_EQ(panel()->list_model()->rowCount(), 0);
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 1);
}

// ---------------------------------------------------------------- quick compare, real server

// A display for the remote browser that its worker may call (the panel's is for the UI thread).
using quiet_display = remote_fixture::error_display;

// Collects names into a set, so the order of the rows does not matter in the comparisons. Rows
// without a node are skipped, since they have no name to give.
std::set<std::string> selected_names(vx_file_lister& b) {
    std::set<std::string> out;
    for (int r = 0; r < b.row_count(); ++r)
        if (b.is_selected(r) && b.row_node(r)) out.insert(b.row_node(r)->name.str());
    return out;
}

TEST(main_window_quick_compare, selects_what_the_other_side_lacks_by_choice) {
    const test_server_env* env = test_servers();
    ASSERT_NE(env, nullptr);
    global_ftp_settings settings;
    fake_ui_services ui;
    temp_dir local_dir;
    // Local: one name the server has as a file, one it has as a folder, and two of its own.
    std::ofstream(local_dir.file("file.txt")) << "x";
    fs::create_directory(local_dir.file("folder"));
    std::ofstream(local_dir.file("mine.txt")) << "x";
    fs::create_directory(local_dir.file("mine_dir"));
    // Needs a file system that tells upper from lower case. The server has file.txt, so this name
    // must still count as missing there, which shows that names are matched exactly.
    std::ofstream(local_dir.file("FILE.TXT")) << "case matters";
    settings.last_used_local_folder.assign(local_dir.path().c_str());

    vx_ftp_file_lister remote(settings, english());
    quiet_display display;
    ftp_profile_tree profiles;
    ftp_profile* top = reset_profiles(profiles, nullptr);
    auto record = std::make_unique<ftp_profile>();
    record->kind = PROFILE_SITE;
    record->host.assign(env->value("HOST").c_str());
    record->host_port = env->port("PY_PORT");
    record->user_name.assign(env->value("PY_USER").c_str());
    record->password.assign(env->value("PY_PASSWORD").c_str());
    record->time_difference_set = TIME_DIFFERENCE_NEVER;
    ftp_profile* site = add_profile(profiles, std::move(record), top);

    auto window = std::make_unique<kqv_main_window>(settings, ui, english());
    auto* remote_panel = new browser_panel(remote, ui, english());
    remote.set_display(&display);  // the worker reports here; the panel still shows the rows
    window->set_remote_browser(&remote);
    remote.set_status(window.get());  // the window hears of the connection's state
    window->set_remote_panel(remote_panel);
    window->restore_layout();
    window->show();
    // The local browser lists its folder only after this, so the next line waits until the path is
    // shown before anything is compared.
    window->start();
    QTRY_COMPARE(window->local_browser().shown_path(), local_dir.path());

    // Starts at a value that is not success, so a job that never ran cannot pass the check below.
    int result = -1;
    // The job refers to locals of this test, which is sound because wait_idle() holds the test
    // until the job has finished. The folder is opened only when connecting worked, so result
    // keeps the first failure.
    remote.post([&] {
        result = remote.connect_profile(*site);
        if (result == 0) result = remote.go_to_path("/dir", false);
    });
    remote.wait_idle();
    ASSERT_EQ(result, 0) << (display.errors.empty() ? "" : display.errors.back());
    window->title_text("connected");
    QTRY_VERIFY(window->action("miSiteDisconnect")->isEnabled());
    EXPECT_TRUE(window->action("miBookmark")->isEnabled());
    // The remote menu copy arrived with the panel.
    EXPECT_EQ(window->menu_bar()->findChild<QMenu*>("miRemoteBrowser")->actions(), remote_panel->menu_actions());

    // The local set must match exactly, while the remote side is checked by samples, so the server
    // may hold further files. With miQCFiles the local file.txt has a partner and stays
    // unselected, mine.txt and FILE.TXT have none and are selected, and both folders are left
    // alone. The miQCAll row is the union of the two local sets.
    const struct { const char* item; std::set<std::string> local; std::set<std::string> remote_has; std::set<std::string> remote_not; } cases[] = {
        {"miQCFiles", {"mine.txt", "FILE.TXT"}, {"café.txt", "old.txt", "name with spaces.txt"}, {"file.txt", "folder"}},
        {"miQCFolders", {"mine_dir"}, {}, {"file.txt", "folder", "old.txt"}},
        {"miQCAll", {"mine.txt", "FILE.TXT", "mine_dir"}, {"café.txt", "old.txt"}, {"file.txt", "folder"}},
    };
    for (const auto& c : cases) {
        // A selection from before is cleared even where nothing new is selected.
        window->local_browser().select_all();
        window->action(c.item)->trigger();
        // The comparison goes on after trigger() has returned, and this wait keeps the event loop
        // turning until it is over.
        QTRY_VERIFY(!window->quick_compare_running());
        // Makes sure that the comparison has fully ended before the selections are read here.
        window->join_quick_compare();
        EXPECT_EQ(selected_names(window->local_browser()), c.local) << c.item;
        const std::set<std::string> remote_selected = selected_names(remote);
        for (const std::string& n : c.remote_has) EXPECT_TRUE(remote_selected.count(n)) << c.item << " " << n;
        for (const std::string& n : c.remote_not) EXPECT_FALSE(remote_selected.count(n)) << c.item << " " << n;
        EXPECT_EQ(ui.count(fake_ui_services::kind::warning), 0) << c.item;
        // Both status lines say how many were selected on each side.
        const QString said = phrase(776) + QString::number(c.local.size()) + phrase(777) +
                             QString::number(remote_selected.size()) + phrase(778);
        // Both casts go to QWidget because the braces need a single element type. After miQCFiles
        // the text reads phrase 776, then 2, phrase 777, the remote count and phrase 778, and it
        // must be the same in both panels.
        for (QWidget* panel : {static_cast<QWidget*>(window->local_panel()), static_cast<QWidget*>(remote_panel)})
            EXPECT_EQ(panel->findChild<QLabel*>("status_text")->text(), said) << c.item;
    }
    // The local browser is free again after each comparison.
    EXPECT_FALSE(window->local_browser().is_busy());

    // Disconnect runs on the browser's worker; the title it sets comes back to the UI thread.
    window->action("miSiteDisconnect")->trigger();
    remote.wait_idle();
    EXPECT_FALSE(remote.is_connected());
    // Calls title_text from a thread that has already ended when the title is checked. Widgets may
    // only be touched on the UI thread, so the change has to travel there as an event, and the
    // next line waits for it.
    std::thread([&] { window->title_text("gone"); }).join();
    QTRY_VERIFY(window->windowTitle().endsWith("[gone]"));
    EXPECT_FALSE(window->action("miSiteDisconnect")->isEnabled());
    EXPECT_FALSE(window->action("miBookmark")->isEnabled());
    // The remote browser was declared before the window and outlives it, so it must forget the
    // window before the window is destroyed.
    remote.set_status(nullptr);
    window.reset();
}

}  // namespace
