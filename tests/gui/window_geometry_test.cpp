// What the window keeps of its shape: column widths exactly as left (across rebuilds of the
// window and reconnects), columns wide enough for their contents at the first start, the log
// band's share when the window shrinks, dialogs where they were left, and message boxes wide
// enough for their caption.
#include <gtest/gtest.h>

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QStyleOptionViewItem>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "browsers/local_file_lister.h"
#include "browsers/remote_file_lister.h"
#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "gui/dialog_geometry.h"
#include "gui/fake_ui_services.h"
#include "gui/local_browser_panel.h"
#include "gui/main_window.h"
#include "gui/remote_browser_panel.h"
#include "gui/ui_services.h"
#include "tests/ftp/ftp_support.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/server_site.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Joins names and numbers alike as text, with a comma before each entry except the first, so a
// column list can be compared with a literal in one step.
std::string columns_text(vxarr& columns) {
    std::string out;
    for (int i = 0; i < columns.count(); ++i) out += (i ? "," : "") + std::string(columns.at(i).view());
    return out;
}

// The reverse of columns_text: "Name,1,172" becomes the string "Name" and the numbers 1 and 172.
// Old entries are cleared first. An empty text still pushes one empty string, because the loop
// condition includes the end of the text.
void set_columns(vxarr& columns, const std::string& text) {
    columns.clear();
    size_t at = 0;
    while (at <= text.size()) {
        // For the last part find returns npos; min turns that into the text's length, so at ends
        // up one past it and the loop stops.
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        // The first character alone decides the type, so a part with a leading minus stays a
        // string. The cast is needed because isdigit is undefined for negative char values.
        if (!part.empty() && std::isdigit(static_cast<unsigned char>(part[0]))) columns.push(vxval(std::stoi(part)));
        else columns.push(vxval(part.c_str()));
        at = comma + 1;
    }
}

// One run of the program's window over a folder, as far as the shape goes.
struct window_run {
    // A test may reset this early to control the teardown; the destructor then stores nothing.
    std::unique_ptr<kqv_main_window> window;
    // The saved layout goes in before the window is shown, and start waits until the window is
    // exposed. The settings are used again in the destructor, so they must be declared before the
    // run and outlive it.
    window_run(global_ftp_settings& settings, ui_services& ui) {
        window = std::make_unique<kqv_main_window>(settings, ui, english());
        window->restore_layout();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->start();
        QCoreApplication::processEvents();
    }
    // Writes the shape back into the settings while the window still exists, which is how one run
    // hands its widths and dialog places to the next.
    ~window_run() {
        if (window) {
            window->store_settings();
            window->save_layout();
        }
    }
};

// Five columns with three entries each, the last of the three being the width. The tests compare
// the whole text, so a single pixel of drift fails.
const char* const stored_widths = "Name,1,172,Size,1,62,Type,1,136,Modified,1,152,Attributes,1,100";

}  // namespace

// The long file name and the large file tempt the view to fit its columns to the contents; stored
// widths must win over that.
TEST(ColumnWidths, StoredLocalWidthsComeBackExactlyRunAfterRun) {
    temp_dir dir;
    std::ofstream(dir.file("a file with a rather long name of its own.txt")) << std::string(123456, 'x');
    fs::create_directory(dir.file("folder"));
    global_ftp_settings settings;
    fake_ui_services ui;
    settings.last_used_local_folder.assign(dir.path().c_str());
    set_columns(settings.local_columns, stored_widths);
    // Each run starts from what the previous one wrote, so a small error in saving or restoring
    // would show and add up.
    for (int run = 0; run < 3; ++run) {
        { window_run w(settings, ui); }
        EXPECT_EQ(columns_text(settings.local_columns), stored_widths) << "run " << run;
    }
    // A width the user changes is what comes back, and then stays.
    std::string after_drag;
    {
        window_run w(settings, ui);
        QHeaderView* header = w.window->local_panel()->list_view()->header();
        // If the section stands at 172, it goes to 219, a width that no default or stored value
        // supplies.
        header->resizeSection(0, header->sectionSize(0) + 47);
        // Stored here so that the text can be read while the window is open; the destructor stores
        // again on leaving the block.
        w.window->store_settings();
        after_drag = columns_text(settings.local_columns);
        EXPECT_NE(after_drag, stored_widths);
    }
    for (int run = 0; run < 2; ++run) {
        { window_run w(settings, ui); }
        EXPECT_EQ(columns_text(settings.local_columns), after_drag) << "run " << run;
    }
}

TEST(ColumnWidths, AtTheFirstStartEveryColumnFitsItsContents) {
    temp_dir dir;
    std::ofstream(dir.file("report for the last quarter of the year.pdf")) << std::string(987654, 'x');
    std::ofstream(dir.file("b")) << "b";
    global_ftp_settings settings;  // no widths stored: the defaults
    fake_ui_services ui;
    settings.last_used_local_folder.assign(dir.path().c_str());
    window_run w(settings, ui);
    auto* view = w.window->local_panel()->list_view();
    auto* model = view->model();
    QHeaderView* header = view->header();
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
    option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    for (int c = 0; c < model->columnCount(); ++c) {
        // The size hint is what the header needs for its own label, which can be wider than the
        // cells below it.
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << "header of column " << c << " is cut";
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex i = model->index(r, c);
            const QString text = i.data().toString();
            // The 8 pixels are room around the text: one that measures 200 needs a column of at
            // least 208.
            EXPECT_GE(header->sectionSize(c), view->fontMetrics().horizontalAdvance(text) + 8)
                << "\"" << text.toStdString() << "\" is cut in column " << c;
        }
    }
}

// The first run changes a width and the second must start with it. Each run connects twice, since
// filling the list again is when the widths could be reset.
TEST(ColumnWidths, RemoteWidthsSurviveReconnectsAndANewWindow) {
    ftp_test::server_login s;
    ASSERT_TRUE(ftp_test::server_from_env("PY", s));
    temp_dir dir;
    global_ftp_settings settings;
    fake_ui_services ui;
    settings.last_used_local_folder.assign(dir.path().c_str());
    set_columns(settings.remote_columns, stored_widths);
    ftp_profile_tree profiles;
    ftp_profile* site = add_server_site(profiles, s, reset_profiles(profiles, nullptr));
    std::string after_drag;
    for (int run = 0; run < 2; ++run) {
        // Declared before the window so that it is destroyed after it; the window is given a plain
        // pointer to it.
        auto remote = std::make_unique<vx_ftp_file_lister>(settings, english());
        remote->load_settings();
        window_run w(settings, ui);
        w.window->set_remote_browser(remote.get());
        auto* panel = new remote_browser_panel(*remote, ui, english());
        w.window->set_remote_panel(panel);
        // Waits until the lister has worked off a marker job, then lets the window handle the
        // events that are pending. The flag is shared with the job, so one that runs after a
        // timed-out wait still writes to live memory.
        auto settle = [&] {
            auto done = std::make_shared<std::atomic<bool>>(false);
            remote->post([done] { *done = true; });
            EXPECT_TRUE(wait_until([&] { return done->load(); }));
            QCoreApplication::processEvents();
        };
        QHeaderView* header = panel->list_view()->header();
        std::vector<int> before;
        // This first pass gives the vector its size; the values are taken again after the resize
        // below, so the expected widths include the 31 added pixels.
        for (int c = 0; c < header->count(); ++c) before.push_back(header->sectionSize(c));
        // Only in the first run: the second must get this width from the settings alone.
        if (run == 0) header->resizeSection(1, header->sectionSize(1) + 31);  // the user's own width
        for (int c = 0; c < header->count(); ++c) before[c] = header->sectionSize(c);
        for (int connection = 0; connection < 2; ++connection) {
            panel->connect_to(*site);
            settle();
            ASSERT_TRUE(remote->is_connected());
            std::vector<int> now;
            for (int c = 0; c < header->count(); ++c) now.push_back(header->sectionSize(c));
            EXPECT_EQ(now, before) << "run " << run << ", connection " << connection;
            panel->disconnect_from_server();
            settle();
            ASSERT_TRUE(wait_until([&] { return !remote->is_connected(); }));
            settle();
        }
        w.window->store_settings();
        // The first run's text becomes the reference for the second.
        if (run == 0) after_drag = columns_text(settings.remote_columns);
        else EXPECT_EQ(columns_text(settings.remote_columns), after_drag);
        w.window->store_settings();
        // The teardown order matters: cut the connection, let the worker finish with the window,
        // destroy the window, then wait for the lister to be idle before it goes out of scope
        // itself.
        remote->connection().break_connection();
        settle();  // with the event loop running: the worker may be waiting for the window
        // With the window gone, the destructor of window_run skips its saving, so the widths reach
        // the next run through store_settings above.
        w.window.reset();
        remote->wait_idle();
    }
    // Without this the test could pass although the changed width never reached the settings.
    EXPECT_NE(after_drag, stored_widths);
}

TEST(WindowShape, TheLogBandKeepsItsShareWhenTheWindowShrinks) {
    temp_dir dir;
    global_ftp_settings settings;
    fake_ui_services ui;
    settings.last_used_local_folder.assign(dir.path().c_str());
    settings.top_zone_height = 240;
    window_run w(settings, ui);
    w.window->resize(1000, 1200);
    // A resize may take effect later, so the height is awaited before anything is measured. The
    // short wait after it gives the layout time to follow.
    ASSERT_TRUE(wait_until([&] { return w.window->height() == 1200; }, 5000)) << "w.window->height()";
    QTest::qWait(20);
    // The height the three zones share, measured afresh at each call. It is a double so that the
    // shares are not cut to zero by integer division.
    auto room = [&] {
        return double(w.window->zone_height(window_zone::top) + w.window->middle_zone()->height() +
                      w.window->zone_height(window_zone::bottom));
    };
    // For example, 240 of a room of 1100 is 0.218. With 200 pixels less, the band should be about
    // 196; if it stayed at 240 its share would be 0.267, well outside the tolerance of 0.02.
    const double share = w.window->zone_height(window_zone::top) / room();
    const double middle_share = w.window->middle_zone()->height() / room();
    w.window->resize(1000, 1000);
    ASSERT_TRUE(wait_until([&] { return w.window->height() == 1000; }, 5000)) << "w.window->height()";
    QTest::qWait(20);
    // The bands keep their shares of the room: the browsers lose only theirs.
    EXPECT_NEAR(w.window->zone_height(window_zone::top) / room(), share, 0.02);
    EXPECT_NEAR(w.window->middle_zone()->height() / room(), middle_share, 0.02);
    // And growing back gives the same picture as before.
    w.window->resize(1000, 1200);
    ASSERT_TRUE(wait_until([&] { return w.window->height() == 1200; }, 5000)) << "w.window->height()";
    QTest::qWait(20);
    // Guards against a share that is lost on shrinking and not regained on growing.
    EXPECT_NEAR(w.window->zone_height(window_zone::top) / room(), share, 0.02);
}

TEST(WindowShape, DialogsOpenWhereTheyWereLeftAlsoInTheNextRun) {
    temp_dir dir;
    global_ftp_settings settings;
    fake_ui_services ui;
    settings.last_used_local_folder.assign(dir.path().c_str());
    const QRect left_at(150, 120, 420, 310);
    {
        window_run w(settings, ui);
        QDialog dialog(w.window.get());
        // The object name is the key under which the place is stored, so a dialog built later with
        // the same name finds it again.
        dialog.setObjectName("test_dialog");
        dialog.show();
        dialog.setGeometry(left_at);
        dialog.hide();
        // Moves and resizes while hidden must not count: showing the dialog has to bring back the
        // place it had when it was last hidden.
        dialog.move(10, 10);
        dialog.resize(200, 100);
        dialog.show();
        EXPECT_EQ(dialog.geometry(), left_at) << "the dialog jumped between openings";
        dialog.hide();
        // A fixed-size dialog keeps its size and takes its place.
        QDialog fixed(w.window.get());
        fixed.setObjectName("fixed_dialog");
        fixed.setFixedSize(300, 200);
        fixed.show();
        fixed.move(160, 140);
        // Read back after the move, because move places the window frame while geometry leaves the
        // frame out.
        const QRect fixed_at = fixed.geometry();
        fixed.hide();
        fixed.move(0, 0);
        fixed.show();
        EXPECT_EQ(fixed.geometry(), fixed_at);
        fixed.hide();
    }
    // Checked after the block has closed, when the destructor of window_run has saved the layout.
    EXPECT_EQ(stored_geometry(QString::fromUtf8(settings.dialog_geometry.c_str()), "test_dialog"), left_at);
    window_run next(settings, ui);
    QDialog again(next.window.get());
    again.setObjectName("test_dialog");
    again.show();
    EXPECT_EQ(again.geometry(), left_at);
    again.hide();
    // Damaged entries are dropped, not read.
    EXPECT_FALSE(stored_geometry("a=1,2,x,4;b=1,2,3", "a").isValid());
    // A name without an entry gives an invalid rectangle, which callers can tell from a stored
    // one.
    EXPECT_FALSE(stored_geometry("a=1,2,3,4", "b").isValid());
    // Entries are name=x,y,width,height, separated by semicolons. Writing "c" drops the damaged
    // "a" and leaves "b" readable.
    EXPECT_EQ(stored_geometry(set_stored_geometry("a=1,2,x,4;b=5,6,7,8", "c", QRect(1, 2, 3, 4)), "b"), QRect(5, 6, 7, 8));
    EXPECT_EQ(set_stored_geometry("a=1,2,x,4", "c", QRect(1, 2, 3, 4)), "c=1,2,3,4");
}

TEST(WindowShape, AMessageBoxIsAsWideAsItsCaption) {
    qt_ui_services ui;
    const QString caption = QString::fromUtf8(english()->phrase(741));  // the summary box
    int width = 0, needed = 0;
    // Set up before the box is opened, because show_information returns only once the box is
    // closed. The handler measures it and then accepts it.
    when_shown([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
               [&](QWidget* box) {
                   // The caption is measured in bold, the wider case, as a title bar may draw it
                   // that way.
                   QFont bold = box->font();
                   bold.setBold(true);
                   needed = QFontMetrics(bold).horizontalAdvance(caption);
                   width = box->width();
                   static_cast<QMessageBox*>(box)->accept();
               });
    ui.show_information(nullptr, caption, "Copied: 1\nDeleted: 0");
    // Stays 0 if the handler never ran or the caption is empty, so the width check cannot pass for
    // lack of a measurement.
    EXPECT_GT(needed, 0);
    // The caption and a title bar's icon and buttons (window managers take about 100 pixels).
    EXPECT_GE(width, needed + 100) << "the caption would be cut";
}
