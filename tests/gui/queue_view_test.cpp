// The queue view: its model under QAbstractItemModelTester with items from engine-like
// threads, coalesced progress, widths, drops, and flows with the real engine against a real
// server (many downloads come and go) and the scripted server (progress shows, Delete removes
// running items without a stale row).
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDataStream>
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <memory>
#include <thread>

#include "config/global_ftp_settings.h"
#include "gui/browser_panel.h"
#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/queue_view.h"
#include "queue/ftp_queue_process_manager.h"
#include "queue/headless_queue_host.h"
#include "tests/ftp/ftp_support.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace ftp_test;

namespace {

QString cell(const ui_queue_manager& view, int row, int column, int role = Qt::DisplayRole) {
    return view.model()->data(view.model()->index(row, column), role).toString();
}

std::unique_ptr<ftp_queue_item> make_item(int n, int direction, int folder, int64_t size, uint32_t type) {
    auto item = std::make_unique<ftp_queue_item>();
    item->id = static_cast<queue_item_id>(n) + 1;  // as the engine gives them: never 0, never twice
    item->direction = direction;
    item->is_folder = folder;
    item->name.assign(("file-" + std::to_string(n)).c_str());
    item->local_path.assign(("/home/u/file-" + std::to_string(n)).c_str());
    item->remote_path.assign(("/pub/file-" + std::to_string(n)).c_str());
    item->size = size;
    item->transfer_type = type;
    return item;
}

// The engine side of the view: calls made from another thread, as the engine's threads do.
void on_thread(const std::function<void()>& f) {
    std::thread t(f);
    t.join();
}

// A view over a real engine whose browsers are the headless host's.
struct view_rig {
    fake_ui_services ui;
    global_ftp_settings settings;
    headless_queue_host host;
    ftp_queue_process_manager engine;
    std::unique_ptr<ui_queue_manager> view;
    std::unique_ptr<QAbstractItemModelTester> tester;

    view_rig() {
        view = std::make_unique<ui_queue_manager>(engine, settings, ui, english());
        tester = std::make_unique<QAbstractItemModelTester>(view->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    bool connect(const server_login& s, int threads) {
        configure(host.connection(), s);
        if (host.connection().log_in() != 0) return false;
        engine.browser = &host;
        engine.local_browser = &host;
        engine.view = view.get();
        engine.phrases = english();
        engine.max_threads = threads;
        engine.retry_count = 1;
        engine.transfer_type = 0;
        engine.init();
        engine.start();
        return true;
    }
    int add_download(const std::string& name, const std::string& local, const std::string& remote, int64_t size) {
        queue_transfer_request r;
        r.direction = 1;
        r.name = name;
        r.local_folder = local;
        r.remote_folder = remote;
        r.size = size;
        return engine.enqueue_transfer(r);
    }
    ~view_rig() {
        // The engine stops calling the view before the view goes.
        engine.shutdown();
        tester.reset();
        view.reset();
    }
};

}  // namespace

TEST(QueueView, RowsFromEngineThreadsFillEveryColumn) {
    view_rig rig;
    ui_queue_manager& view = *rig.view;
    EXPECT_EQ(view.list()->objectName(), QStringLiteral("QueueList"));
    EXPECT_FALSE(view.list()->accessibleName().isEmpty());
    EXPECT_EQ(view.status_label()->text(), QStringLiteral("Items in queue: 0"));
    EXPECT_EQ(accessible_name(view.status_label()), QStringLiteral("Items in queue: 0"));  // with its number

    std::vector<std::unique_ptr<ftp_queue_item>> items;
    items.push_back(make_item(0, 1, 0, 1234567, 0));       // file download, binary
    items.push_back(make_item(1, 0, 0, -1, 1));            // file upload, ASCII, size unknown
    items.push_back(make_item(2, 1, 1, 0, 2));             // folder download, automatic
    items[1]->overwrite_mode = 2;
    items[2]->attempt = 3;
    on_thread([&] {
        for (auto& i : items) view.item_added(*i);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.row_count() == 3; }, 5000));
    EXPECT_EQ(view.status_label()->text(), QStringLiteral("Items in queue: 3"));

    struct expected_row {
        const char* name;
        const char* progress;
        QString size;
        const char* done;
        const char* elapsed;
        const char* type;
        const char* attempt;
    } rows[] = {
        {"file-0 [O]", "0%", QLocale().toString(1234567), "0", "00:00:00", "Binary", "1"},
        {"file-1 [A]", "0%", QString(), "0", "00:00:00", "ASCII", "1"},
        {"file-2 [O]", "", QString(), "", "", "Automatic", "3"},
    };
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(cell(view, r, QCOL_NAME), QString::fromLatin1(rows[r].name));
        EXPECT_EQ(cell(view, r, QCOL_PROGRESS), QString::fromLatin1(rows[r].progress));
        EXPECT_EQ(cell(view, r, QCOL_SIZE), rows[r].size);
        EXPECT_EQ(cell(view, r, QCOL_DONE), QString::fromLatin1(rows[r].done));
        EXPECT_EQ(cell(view, r, QCOL_ELAPSED), QString::fromLatin1(rows[r].elapsed));
        EXPECT_EQ(cell(view, r, QCOL_LEFT), QString::fromLatin1(rows[r].elapsed));
        EXPECT_EQ(cell(view, r, QCOL_TYPE), QString::fromLatin1(rows[r].type));
        EXPECT_EQ(cell(view, r, QCOL_ATTEMPT), QString::fromLatin1(rows[r].attempt));
        EXPECT_EQ(cell(view, r, QCOL_LOCAL), QString::fromStdString(items[r]->local_path.str()));
        EXPECT_EQ(cell(view, r, QCOL_REMOTE), QString::fromStdString(items[r]->remote_path.str()));
        EXPECT_FALSE(view.model()->data(view.model()->index(r, QCOL_ICONS), Qt::DecorationRole).value<QIcon>().isNull());
    }
    EXPECT_EQ(cell(view, 2, QCOL_ICONS, Qt::ToolTipRole), QStringLiteral("Folder download, Waiting"));
    EXPECT_EQ(view.model()->data(view.model()->index(0, QCOL_SIZE), Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
              Qt::AlignRight);

    // Running with half the bytes: 50%, step 7, the times.
    items[0]->set_state(QUEUE_RUNNING);
    on_thread([&] {
        view.item_changed(*items[0]);
        view.item_progress(*items[0], 1234567 / 2 + 1, 10);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(view, 0, QCOL_PROGRESS) == QStringLiteral("50%"); }, 5000));
    EXPECT_EQ(view.row(0).progress.step, 7);
    EXPECT_EQ(cell(view, 0, QCOL_ELAPSED), QStringLiteral("00:00:10"));
    EXPECT_EQ(cell(view, 0, QCOL_LEFT), QStringLiteral("00:00:09"));
    EXPECT_EQ(cell(view, 0, QCOL_ICONS, Qt::ToolTipRole), QStringLiteral("File download, Running"));

    // A retry starts the row afresh.
    items[0]->set_state(QUEUE_WAITING);
    items[0]->attempt = 2;
    on_thread([&] { view.item_changed(*items[0]); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(view, 0, QCOL_ATTEMPT) == QStringLiteral("2"); }, 5000));
    EXPECT_EQ(cell(view, 0, QCOL_PROGRESS), QStringLiteral("0%"));

    // A name from a hostile listing stays one line without escapes.
    auto hostile = make_item(7, 1, 0, 10, 0);
    hostile->name.assign("evil\r\nname\x1b[31m\x7f\u202Etxt.exe");
    hostile->remote_path.assign("/pub/evil\r\nname");
    on_thread([&] { view.item_added(*hostile); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.row_count() == 4; }, 5000));
    for (int column : {QCOL_NAME, QCOL_REMOTE}) {
        const QString text = cell(view, 3, column);
        EXPECT_TRUE(text.startsWith(column == QCOL_NAME ? QStringLiteral("evil") : QStringLiteral("/pub/evil")));
        for (QChar c : text)
            EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() != 0x7f && c.unicode() != 0x202E) << text.toStdString();
    }
    on_thread([&] { view.item_removed(*hostile); });

    // Removing every row; the last one leaves the count at 0.
    on_thread([&] {
        for (auto& i : items) view.item_removed(*i);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.row_count() == 0; }, 5000));
    EXPECT_EQ(view.status_label()->text(), QStringLiteral("Items in queue: 0"));
}

// Progress of an item removed before the drain, and of an item the view never saw, is
// dropped; a burst of reports costs one redraw of the row.
TEST(QueueView, ProgressIsCoalescedAndNeverOutlivesItsRow) {
    view_rig rig;
    ui_queue_manager& view = *rig.view;
    std::vector<std::unique_ptr<ftp_queue_item>> items;
    for (int i = 0; i < 300; ++i) items.push_back(make_item(i, 1, 0, 1000000, 0));
    on_thread([&] {
        for (auto& i : items) view.item_added(*i);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.row_count() == 300; }, 5000));

    QSignalSpy changed(view.model(), &QAbstractItemModel::dataChanged);
    auto stranger = make_item(999, 1, 0, 100, 0);
    on_thread([&] {
        for (int b = 1; b <= 1000; ++b) view.item_progress(*items[5], b * 1000, b);
        view.item_progress(*items[6], 500000, 1);
        view.item_removed(*items[6]);  // gone before the drain: its report is dropped
        view.item_progress(*stranger, 50, 1);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(view, 5, QCOL_PROGRESS) == QStringLiteral("100%"); }, 5000));
    QTest::qWait(400);
    int redraws_of_5 = 0;
    for (const QList<QVariant>& args : changed) {
        const QModelIndex from = args[0].value<QModelIndex>();
        if (from.row() == 5) ++redraws_of_5;
    }
    EXPECT_EQ(redraws_of_5, 1);
    EXPECT_EQ(view.row_count(), 299);
    for (int r = 0; r < view.row_count(); ++r) EXPECT_NE(view.row(r).name, "file-6");

    // Many rows at once (one reset) keep the selection of the rows that stay.
    view.list()->selectionModel()->select(view.model()->index(250, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const uint64_t kept = view.row(250).id;
    on_thread([&] {
        for (int i = 0; i < 200; ++i)
            if (i != 6) view.item_removed(*items[i]);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.row_count() == 100; }, 5000));
    const QModelIndexList selected = view.list()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(view.row(selected[0].row()).id, kept);
    EXPECT_EQ(view.status_label()->text(), QStringLiteral("Items in queue: 100"));
}

TEST(QueueView, WidthsComeFromTheSettingsAndGoBack) {
    view_rig rig;
    ui_queue_manager& view = *rig.view;
    rig.settings.q_cw.clear();
    for (const char* w : {"2", "200", "70", "90", "90", "80", "80", "150", "150", "45", "70"})
        rig.settings.q_cw.push(vxval(w));
    view.load_settings();
    QHeaderView* header = view.list()->header();
    EXPECT_EQ(header->sectionSize(0), view.shown_width(5));
    EXPECT_EQ(header->sectionSize(1), view.shown_width(200));
    EXPECT_GE(view.shown_width(200), 200);  // never narrower than the stored pixels
    header->resizeSection(2, view.shown_width(123));
    view.store_settings();
    int widths[QUEUE_COLUMNS];
    load_queue_widths(rig.settings, widths);
    EXPECT_EQ(widths[0], 5);
    EXPECT_EQ(widths[1], 200);
    EXPECT_EQ(widths[2], 123);
    // In a wide window the last column (the speed) reaches the right edge; in a narrow one it
    // keeps its width. What the stored columns are stored as does not follow the window.
    view.resize(3000, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const int last = QUEUE_VIEW_COLUMNS - 1, type = QUEUE_COLUMNS - 1;
    EXPECT_EQ(header->sectionViewportPosition(last) + header->sectionSize(last), view.list()->viewport()->width());
    view.store_settings();
    load_queue_widths(rig.settings, widths);
    EXPECT_EQ(widths[type], 70);
    view.resize(300, 300);
    QTRY_VERIFY(view.list()->viewport()->width() < 300);
    EXPECT_EQ(header->sectionSize(last), view.shown_width(queue_speed_width));
    // A width the user gives the last stored column is kept.
    header->resizeSection(type, view.shown_width(90));
    view.store_settings();
    load_queue_widths(rig.settings, widths);
    EXPECT_EQ(widths[type], 90);
}

TEST(QueueView, DropsOfBrowserRowsGoToTheWindowsSink) {
    view_rig rig;
    ui_queue_manager& view = *rig.view;
    auto drag = [](quint64 panel, qint64 pid, std::initializer_list<qint32> rows) {
        QByteArray encoded;
        QDataStream out(&encoded, QIODevice::WriteOnly);
        out << panel << pid;
        for (qint32 r : rows) out << r;
        return encoded;
    };
    QMimeData rows;
    rows.setData(QString::fromLatin1(browser_rows_mime), drag(0x1234, QCoreApplication::applicationPid(), {1, 2}));
    QMimeData other;
    other.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x"))});
    // Another process's rows, no rows at all, and bytes that are not a drag at all.
    QMimeData foreign, empty, garbage;
    foreign.setData(QString::fromLatin1(browser_rows_mime), drag(0x1234, QCoreApplication::applicationPid() + 1, {1}));
    empty.setData(QString::fromLatin1(browser_rows_mime), drag(0x1234, QCoreApplication::applicationPid(), {}));
    garbage.setData(QString::fromLatin1(browser_rows_mime), QByteArray("x"));
    EXPECT_FALSE(view.accepts_drop(&rows));  // no sink yet
    int taken = 0;
    view.on_drop = [&](const QMimeData* d) {
        ++taken;
        return d->hasFormat(QString::fromLatin1(browser_rows_mime));
    };
    EXPECT_TRUE(view.accepts_drop(&rows));
    EXPECT_FALSE(view.accepts_drop(&other));
    EXPECT_FALSE(view.accepts_drop(nullptr));
    for (const QMimeData* refused : {&foreign, &empty, &garbage}) EXPECT_FALSE(view.accepts_drop(refused));
    EXPECT_TRUE(view.drop(&rows));
    EXPECT_FALSE(view.drop(&other));
    EXPECT_EQ(taken, 1);
    // The buttons and the Delete key are one action each, named and with hints.
    EXPECT_EQ(view.remove_selected_action()->shortcut(), QKeySequence(QKeySequence::Delete));
    EXPECT_EQ(view.remove_all_action()->objectName(), QStringLiteral("tbQueueRemoveAll"));
    EXPECT_FALSE(view.remove_all_action()->toolTip().isEmpty());
}

// Many downloads from a real server: every item gets a row, the rows go when the files are
// done, and the files are whole.
TEST(QueueViewReal, ManyDownloadsComeAndGo) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    const std::string area = "qv-" + std::to_string(getpid());
    const std::string remote_root = s.home + "/" + area;
    fs::create_directories(remote_root);
    constexpr int files = 40;
    for (int i = 0; i < files; ++i)
        write_bytes(remote_root + "/f" + std::to_string(i), random_bytes(20000 + i * 1000, i));
    temp_dir tmp;
    view_rig rig;
    ASSERT_TRUE(rig.connect(s, 3));
    QSignalSpy inserted(rig.view->model(), &QAbstractItemModel::rowsInserted);
    int rows_inserted = 0, most = 0;
    QObject::connect(rig.view->model(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { rows_inserted += last - first + 1; });
    QObject::connect(rig.view->model(), &QAbstractItemModel::rowsInserted,
                     [&] { most = std::max(most, rig.view->row_count()); });
    std::thread producer([&] {
        for (int i = 0; i < files; ++i) rig.add_download("f" + std::to_string(i), tmp.path(), "/" + area, 20000 + i * 1000);
    });
    producer.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.engine.count() == 0 && rig.view->row_count() == 0; }, 60000))
        << rig.view->row_count() << " rows left";
    // An item that is added and finished before the UI thread drains never gets a row, so on a
    // fast run fewer rows than files may appear; never more, and never a row left behind.
    EXPECT_LE(rows_inserted, files);
    EXPECT_GE(rows_inserted, 1);
    EXPECT_GE(most, 1);
    EXPECT_EQ(rig.view->status_label()->text(), QStringLiteral("Items in queue: 0"));
    for (int i = 0; i < files; ++i)
        EXPECT_EQ(read_bytes(tmp.path() + "/f" + std::to_string(i)), random_bytes(20000 + i * 1000, i)) << i;
    fs::remove_all(remote_root);
}

// Transfers that stop halfway (the server holds the data connection open): the rows show their
// progress; Delete removes them while they run, without a stale row, and the UI stays free.
TEST(QueueViewReal, ProgressShowsAndDeleteRemovesRunningItems) {
    scripted_server server("abortable-data");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    view_rig rig;
    ASSERT_TRUE(rig.connect(server.login(), 2));
    for (int i = 0; i < 4; ++i) {
        fs::create_directories(tmp.path() + "/" + std::to_string(i));
        ASSERT_EQ(rig.add_download("size-400000", tmp.path() + "/" + std::to_string(i), "/", 400000), 0);
    }
    ui_queue_manager& view = *rig.view;
    view.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int halfway = 0;
            for (int r = 0; r < view.row_count(); ++r)
                if (cell(view, r, QCOL_PROGRESS) == QStringLiteral("50%")) ++halfway;
            return halfway == 2;
        },
        20000));
    for (int r = 0; r < view.row_count(); ++r)
        if (cell(view, r, QCOL_PROGRESS) == QStringLiteral("50%")) {
            EXPECT_EQ(view.row(r).progress.step, 7);
            EXPECT_EQ(cell(view, r, QCOL_DONE), QLocale().toString(200000));
        }

    // Nothing selected: Delete does nothing.
    view.list()->setFocus();
    QTest::keyClick(view.list(), Qt::Key_Delete);
    QTest::qWait(200);
    EXPECT_EQ(view.row_count(), 4);
    EXPECT_EQ(view.removals_done(), 0);

    view.list()->selectAll();
    QTest::keyClick(view.list(), Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.row_count() == 0 && rig.engine.count() == 0; }, 20000))
        << view.row_count() << " rows, " << rig.engine.count() << " items";
    EXPECT_EQ(view.removals_done(), 1);
    QTest::qWait(300);  // late progress of the removed items must not bring a row back
    EXPECT_EQ(view.row_count(), 0);
    EXPECT_EQ(view.status_label()->text(), QStringLiteral("Items in queue: 0"));
}

// A stopped item is set waiting again with Enter; the first toolbar button removes everything,
// also items still waiting.
TEST(QueueViewReal, EnterResumesAStoppedItemAndRemoveAllEmptiesTheQueue) {
    scripted_server server("abortable-data");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    view_rig rig;
    ASSERT_TRUE(rig.connect(server.login(), 1));
    for (int i = 0; i < 5; ++i) {
        fs::create_directories(tmp.path() + "/" + std::to_string(i));
        ASSERT_EQ(rig.add_download("size-100000", tmp.path() + "/" + std::to_string(i), "/", 100000), 0);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view->row_count() == 5; }, 10000));
    ui_queue_manager& view = *rig.view;
    std::vector<queue_item_id> items = rig.engine.snapshot();
    ASSERT_EQ(items.size(), 5u);
    rig.engine.stop_items({items.back()}, QUEUE_STOPPED);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(view, 4, QCOL_ICONS, Qt::ToolTipRole).endsWith(QStringLiteral("Stopped")); }, 5000));
    view.show();
    view.list()->setFocus();
    view.list()->setCurrentIndex(view.model()->index(4, 0));
    QTest::keyClick(view.list(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(view, 4, QCOL_ICONS, Qt::ToolTipRole).endsWith(QStringLiteral("Waiting")); }, 5000));
    rig.view->remove_all_action()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view->row_count() == 0 && rig.engine.count() == 0; }, 20000));
}

// The context menu's commands and their keys act on the selected items through the engine:
// move to the top and the bottom (the engine's order and the rows agree, the selection stays
// with its items), stop and start again, open the local folder; commands that do not apply to
// the selection are off. The totals count what is left of the files.
TEST(QueueViewReal, ContextMenuCommandsActOnTheSelectedItems) {
    scripted_server server("abortable-data");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    view_rig rig;
    ASSERT_TRUE(rig.connect(server.login(), 1));
    for (int i = 0; i < 4; ++i) {
        fs::create_directories(tmp.path() + "/" + std::to_string(i));
        ASSERT_EQ(rig.add_download("size-400000", tmp.path() + "/" + std::to_string(i), "/", 400000), 0);
    }
    ui_queue_manager& view = *rig.view;
    view.resize(900, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The first item runs and stalls at half; the other three wait.
    QTRY_VERIFY_WITH_TIMEOUT(view.row_count() == 4 && cell(view, 0, QCOL_PROGRESS) == QStringLiteral("50%"), 20000);
    const std::vector<queue_item_id> ids = rig.engine.snapshot();
    ASSERT_EQ(ids.size(), 4u);
    const queue_view_totals totals = view.totals();
    EXPECT_EQ(totals.items, 4);
    EXPECT_EQ(totals.bytes_left, 4 * 400000 - 200000);
    EXPECT_EQ(totals.failed, 0);
    EXPECT_FALSE(view.totals_label()->text().isEmpty());

    QMenu* menu = view.context_menu();
    ASSERT_NE(menu, nullptr);
    for (QAction* a : {view.start_action(), view.stop_action(), view.remove_selected_action(), view.move_top_action(),
                       view.move_bottom_action(), view.open_folder_action()}) {
        EXPECT_TRUE(menu->actions().contains(a)) << a->objectName().toStdString();
        EXPECT_FALSE(a->shortcut().isEmpty()) << a->objectName().toStdString();
    }
    // Nothing selected: nothing to start, stop or move.
    view.list()->clearSelection();
    view.update_actions();
    EXPECT_FALSE(view.start_action()->isEnabled());
    EXPECT_FALSE(view.stop_action()->isEnabled());
    EXPECT_FALSE(view.move_top_action()->isEnabled());

    auto select_rows = [&](std::initializer_list<int> rows) {
        view.list()->clearSelection();
        view.list()->selectionModel()->setCurrentIndex(view.model()->index(*rows.begin(), 0),
                                                       QItemSelectionModel::NoUpdate);
        for (int r : rows)
            view.list()->selectionModel()->select(view.model()->index(r, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    auto row_ids = [&] {
        std::vector<queue_item_id> out;
        for (int r = 0; r < view.row_count(); ++r) out.push_back(view.row(r).id);
        return out;
    };
    view.list()->setFocus();

    // The last two to the top, by key, keeping their order.
    select_rows({2, 3});
    QTest::keyClick(view.list(), Qt::Key_Home, Qt::ControlModifier);
    const std::vector<queue_item_id> top = {ids[2], ids[3], ids[0], ids[1]};
    QTRY_VERIFY(rig.engine.snapshot() == top);
    QTRY_VERIFY(row_ids() == top);
    EXPECT_EQ(view.list()->selectionModel()->selectedRows().size(), 2);
    EXPECT_EQ(view.row(view.list()->currentIndex().row()).id, ids[2]);

    // The running one to the bottom, from the menu.
    select_rows({2});
    view.move_bottom_action()->trigger();
    const std::vector<queue_item_id> bottom = {ids[2], ids[3], ids[1], ids[0]};
    QTRY_VERIFY(rig.engine.snapshot() == bottom);
    QTRY_VERIFY(row_ids() == bottom);

    // Stop a waiting item by key; Start takes it up again.
    select_rows({0});
    view.update_actions();
    EXPECT_TRUE(view.stop_action()->isEnabled());
    EXPECT_FALSE(view.start_action()->isEnabled());
    QTest::keyClick(view.list(), Qt::Key_Period, Qt::ControlModifier);
    uint32_t state = 0;
    int32_t attempt = 0;
    QTRY_VERIFY(rig.engine.item_state(ids[2], state, attempt) && state == QUEUE_STOPPED);
    QTRY_VERIFY(view.row(0).state == QUEUE_STOPPED);
    EXPECT_TRUE(view.start_action()->isEnabled());
    QTest::keyClick(view.list(), Qt::Key_Return, Qt::ControlModifier);
    QTRY_VERIFY(rig.engine.item_state(ids[2], state, attempt) && state != QUEUE_STOPPED);

    // The local folder of the current item opens with the desktop.
    select_rows({1});
    const int opened = rig.ui.count(fake_ui_services::kind::open);
    QTest::keyClick(view.list(), Qt::Key_L, Qt::ControlModifier);
    ASSERT_EQ(rig.ui.count(fake_ui_services::kind::open), opened + 1);
    EXPECT_EQ(rig.ui.last(fake_ui_services::kind::open).text, QString::fromStdString(tmp.path() + "/3"));

    rig.view->remove_all_action()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(rig.view->row_count() == 0 && rig.engine.count() == 0, 20000);
}

// The quick switch gives the engine the limits of the settings (KiB/s into bytes/s), or none
// while it is off, and keeps its place in the settings.
TEST(QueueView, TheSpeedLimitSwitchGivesTheEngineTheLimitsOrNone) {
    view_rig rig;
    ui_queue_manager& view = *rig.view;
    rig.settings.download_limit_kib = 100;
    rig.settings.upload_limit_kib = 0;
    rig.settings.speed_limits_on = true;
    view.apply_speed_limits();
    EXPECT_TRUE(view.speed_limits_action()->isChecked());
    EXPECT_EQ(rig.engine.download_limit.load(), 100 * 1024);
    EXPECT_EQ(rig.engine.upload_limit.load(), 0);
    view.speed_limits_action()->trigger();
    EXPECT_FALSE(rig.settings.speed_limits_on);
    EXPECT_EQ(rig.engine.download_limit.load(), 0);
    view.speed_limits_action()->trigger();
    EXPECT_TRUE(rig.settings.speed_limits_on);
    EXPECT_EQ(rig.engine.download_limit.load(), 100 * 1024);
    EXPECT_FALSE(view.speed_limits_action()->objectName().isEmpty());
    EXPECT_FALSE(view.speed_limits_action()->toolTip().isEmpty());
}

// The speed of a running row comes from its progress reports and reaches the totals; a row
// that reports nothing more (a stalled server) falls to no speed instead of keeping its last.
TEST(QueueView, ASpeedShowsWhileBytesMoveAndFallsToNothingWhenTheyStop) {
    view_rig rig;
    ui_queue_manager& view = *rig.view;
    auto item = make_item(0, 1, 0, 10000000, 0);
    item->set_state(QUEUE_RUNNING);
    on_thread([&] { view.item_added(*item); });
    view.apply_pending();
    on_thread([&] { view.item_progress(*item, 1000, 1); });
    view.apply_pending();
    EXPECT_TRUE(cell(view, 0, QCOL_SPEED).isEmpty());  // one report: nothing to measure yet
    QTest::qWait(600);
    on_thread([&] { view.item_progress(*item, 501000, 2); });
    view.apply_pending();
    EXPECT_GT(view.row(0).speed, 0);
    EXPECT_TRUE(cell(view, 0, QCOL_SPEED).endsWith(QStringLiteral("/s"))) << cell(view, 0, QCOL_SPEED).toStdString();
    EXPECT_GT(view.totals().rate, 0);
    EXPECT_GE(view.totals().seconds_left, 0);
    EXPECT_EQ(view.totals().bytes_left, 10000000 - 501000);

    const int64_t later = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch()).count() + 2500;
    view.age_speeds(later);
    EXPECT_EQ(view.row(0).speed, 0);
    EXPECT_TRUE(cell(view, 0, QCOL_SPEED).isEmpty());
    EXPECT_EQ(view.totals().rate, 0);
    EXPECT_EQ(view.totals().seconds_left, -1);
    on_thread([&] { view.item_removed(*item); });
    view.apply_pending();
}
