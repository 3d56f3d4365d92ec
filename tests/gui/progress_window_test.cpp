/*
 * Takes a vx_notification_pop_up through its life: texts are set, prepare picks the kind,
 * show_window opens it, and hide_window or the stop button ends it. While the window is modal,
 * show_window blocks, so the tests act on it through run_modal, a timer or a worker thread. Two
 * tests turn the modal flag off and can then check the open window from the same function. on_stop
 * records in owner_state what the stop callback delivered, and the tests compare it once the
 * window is gone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gui/progress_window.h"
#include "tests/gui/gui_test_support.h"

namespace {

// Reached through the untyped pointer given to set_callback, so it has to outlive the window; the
// tests declare it first and it is therefore destroyed last.
struct owner_state {
    std::atomic<bool> cancel_flag{false};
    // A count instead of a flag, so that a stop reported twice fails the comparison with 1.
    int stops = 0;
    vx_notification_pop_up* window = nullptr;
};

// The cast holds because each set_callback here passes an owner_state. It does not hide the
// window, so the closing that the tests expect after a stop has to come from the window itself.
void on_stop(vx_notification_pop_up& window, void* user) {
    auto* owner = static_cast<owner_state*>(user);
    ++owner->stops;
    owner->window = &window;
    owner->cancel_flag = true;
}

TEST(ProgressWindow, PrepareTakesTheTextsAndTheKind) {
    struct kind_case {
        int kind;
        int expected;
        bool animated;
    };
    // Kinds 1 and 2 keep their number and are animated, 3 is still. Unknown numbers fall back to
    // 3: prepare(99) must give kind() 3 with the animation neither running nor visible.
    for (const kind_case& c : {kind_case{1, 1, true}, kind_case{2, 2, true}, kind_case{3, 3, false},
                               kind_case{0, 3, false}, kind_case{99, 3, false}}) {
        SCOPED_TRACE(c.kind);
        vx_notification_pop_up window;
        window.set_message(QStringLiteral("Deleting files"));
        window.set_button_caption(QStringLiteral("Stop"));
        // Without the modal flag show_window returns at once, which lets the checks between
        // showing and hiding run here.
        window.set_modal_flag(false);
        window.prepare(c.kind);
        EXPECT_EQ(window.kind(), c.expected);
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Deleting files"));
        EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("lMessage"))->text(), QStringLiteral("Deleting files"));
        EXPECT_EQ(window.button()->text(), QStringLiteral("Stop"));
        window.show_window();
        EXPECT_TRUE(window.is_running());
        EXPECT_EQ(window.animation()->running(), c.animated);
        EXPECT_EQ(window.animation()->isVisible(), c.animated);
        window.hide_window();
        EXPECT_FALSE(window.is_running());
        EXPECT_FALSE(window.animation()->running());
        EXPECT_FALSE(window.isVisible());
    }
}

TEST(ProgressWindow, StopCallsBackThenHides) {
    owner_state owner;
    vx_notification_pop_up window;
    window.set_callback(on_stop, &owner);
    window.set_message(QStringLiteral("Copying"));
    window.prepare(vx_notification_pop_up::copying);
    run_modal(window,
              [&] {
                  window.show_window();
                  return 0;
              },
              [&] { QTest::mouseClick(window.button(), Qt::LeftButton); });
    EXPECT_EQ(owner.stops, 1);
    EXPECT_EQ(owner.window, &window);
    EXPECT_TRUE(owner.cancel_flag);
    EXPECT_FALSE(window.is_running());
}

TEST(ProgressWindow, EscapeMeansStop) {
    owner_state owner;
    vx_notification_pop_up window;
    window.set_callback(on_stop, &owner);
    window.prepare(vx_notification_pop_up::deleting);
    // Must stay false: Escape has to close the window without further help.
    bool left_open = false;
    run_modal(window,
              [&] {
                  window.show_window();
                  return 0;
              },
              [&] { QTest::keyClick(window.button(), Qt::Key_Escape); }, &left_open);
    EXPECT_FALSE(left_open);
    EXPECT_EQ(owner.stops, 1);
    EXPECT_TRUE(owner.cancel_flag);
}

// A worker sets the detail text and hides the window at the end, as a browser operation does;
// the modal window returns once the hiding arrives on the UI thread.
TEST(ProgressWindow, DetailAndHideFromAWorkerThreadArriveOnTheUiThread) {
    owner_state owner;
    vx_notification_pop_up window;
    window.set_callback(on_stop, &owner);
    window.set_message(QStringLiteral("Deleting"));
    window.prepare(vx_notification_pop_up::deleting);

    std::mutex lock;  // guards seen and the hand-shake with the worker
    std::condition_variable changed;
    QStringList seen;
    bool shown = false;
    const QThread* label_thread = nullptr;

    // The worker holds back until shown is set, so its calls fall into the time when the window's
    // event loop is running.
    std::thread worker([&] {
        {
            std::unique_lock<std::mutex> hold(lock);
            // The predicate covers both a spurious wake-up and a notification sent before the
            // worker began to wait.
            changed.wait(hold, [&] { return shown; });
        }
        for (int i = 0; i < 50; ++i) window.set_detail(QStringLiteral("/home/user/file %1.txt").arg(i));
        window.hide_window();
    });

    // A zero timer fires only from an event loop, and the next one on this thread is the one
    // inside show_window. The worker is thus released only after the window is up.
    QTimer::singleShot(0, &window, [&] {
        std::lock_guard<std::mutex> hold(lock);
        shown = true;
        changed.notify_all();
    });
    // Every change of the label is observed where it happens.
    auto* detail = window.findChild<QLabel*>(QStringLiteral("lDetail"));
    ASSERT_NE(detail, nullptr);
    class watcher : public QObject {
    public:
        QStringList* texts;
        const QThread** thread;
        vx_notification_pop_up* w;
        bool eventFilter(QObject*, QEvent* e) override {
            // QLabel has no signal for a changed text, but a new tool tip sends an event that a
            // filter can catch. The test relies on the window changing the tool tip along with the
            // detail.
            if (e->type() == QEvent::ToolTipChange) {
                texts->append(w->detail_text());
                *thread = QThread::currentThread();
            }
            // False lets the event continue to the label.
            return false;
        }
    } watch;
    watch.texts = &seen;
    watch.thread = &label_thread;
    watch.w = &window;
    detail->installEventFilter(&watch);

    window.show_window();  // returns when the worker's hide arrives
    worker.join();
    EXPECT_FALSE(window.is_running());
    EXPECT_EQ(owner.stops, 0);
    EXPECT_EQ(window.detail_text(), QStringLiteral("/home/user/file 49.txt"));
    ASSERT_FALSE(seen.isEmpty());
    // Only the last of the 50 texts is compared, so updates merged on the way would still pass.
    EXPECT_EQ(seen.back(), QStringLiteral("/home/user/file 49.txt"));
    EXPECT_EQ(label_thread, QApplication::instance()->thread());
}

TEST(ProgressWindow, LongDetailIsElidedNotWidened) {
    vx_notification_pop_up window;
    window.set_modal_flag(false);
    window.prepare(vx_notification_pop_up::copying);
    window.show_window();
    const int width = window.width();
    const QString long_path = QStringLiteral("/very/long/path/") + QString(400, QLatin1Char('x')) + QStringLiteral("/end.bin");
    window.set_detail(long_path);
    auto* detail = window.findChild<QLabel*>(QStringLiteral("lDetail"));
    EXPECT_EQ(window.width(), width);
    EXPECT_EQ(window.detail_text(), long_path);
    // The label shows a shortened text while detail_text keeps the whole path. The cut must not be
    // at the end, since the file name has to stay readable.
    EXPECT_NE(detail->text(), long_path);
    EXPECT_TRUE(detail->text().endsWith(QStringLiteral("end.bin")));
    window.hide_window();
}

}  // namespace

namespace {

// The worker may end before the UI thread gets to show the window: the modal window must not
// come up and wait for a hide that already happened.
TEST(ProgressWindow, OperationEndingBeforeTheWindowShowsDoesNotLeaveItOpen) {
    vx_notification_pop_up window;
    window.prepare(vx_notification_pop_up::copying);
    std::thread worker([&] { window.hide_window(); });
    worker.join();
    QCoreApplication::processEvents();  // the queued hide arrives before the show

    bool guard_needed = false;
    // If the window did open, this timer would fire in its event loop, note the fact and close it,
    // so the test fails instead of hanging. If show_window returns at once, no loop runs and the
    // timer is stopped unfired.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &window, [&] {
        guard_needed = true;
        window.hide_window();
    });
    guard.start(0);
    window.show_window();
    guard.stop();
    EXPECT_FALSE(guard_needed);
    EXPECT_FALSE(window.is_running());
    EXPECT_FALSE(window.isVisible());

    // The next operation shows normally.
    window.prepare(vx_notification_pop_up::copying);
    // The early hide must not outlast the second prepare, or this show would return at once too.
    bool left_open = false;
    run_modal(window,
              [&] {
                  window.show_window();
                  return 0;
              },
              [&] {
                  EXPECT_TRUE(window.isVisible());
                  window.hide_window();
              },
              &left_open);
    EXPECT_FALSE(left_open);
}

}  // namespace
