// Helpers of the interface tests: the English phrase table, running a modal dialog while a
// step acts on it, and waiting on the event loop.
#pragma once

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <functional>

#include "tests/support/english_phrases.h"


// Runs start (which opens the dialog modally, e.g. prompt.run()) and performs step once the
// dialog's own event loop runs. A dialog the step leaves open is closed with result -1 and
// reported through left_open, so a broken key path fails the test instead of hanging it.
inline int run_modal(QDialog& dialog, const std::function<int()>& start, const std::function<void()>& step,
                     bool* left_open = nullptr) {
    bool open_after = false;
    QTimer::singleShot(0, &dialog, [&] {
        // Keys go where a user's would: wait until the window manager made the dialog active.
        if (!QTest::qWaitForWindowActive(&dialog)) open_after = true;
        step();
        if (dialog.isVisible()) {
            open_after = true;
            dialog.done(-1);
        }
    });
    const int result = start();
    if (left_open) *left_open = open_after;
    return result;
}

// The next widget Tab moves to from w.
// What assistive technology reads as the widget's name.
inline QString accessible_name(QWidget* w) {
    QAccessibleInterface* a = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    return a ? a->text(QAccessible::Name) : QString();
}

inline QWidget* next_tab_stop(QWidget* w) {
    for (QWidget* next = w->nextInFocusChain(); next && next != w; next = next->nextInFocusChain())
        if (next->focusPolicy() & Qt::TabFocus) return next;
    return nullptr;
}

// Runs the event loop until done holds; false after ms (a failure, never a measurement).
inline bool wait_until(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

// Qt Test's waiting checks only report inside a Qt Test run: under gtest a failed one returns
// quietly and the test passes. These make them gtest failures (same names, same time-outs).
#undef QTRY_VERIFY_WITH_TIMEOUT
#undef QTRY_VERIFY
#undef QTRY_COMPARE_WITH_TIMEOUT
#undef QTRY_COMPARE
#define QTRY_VERIFY_WITH_TIMEOUT(expr, timeout) \
    ASSERT_TRUE(wait_until([&] { return static_cast<bool>(expr); }, (timeout))) << #expr
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 5000)
#define QTRY_COMPARE_WITH_TIMEOUT(actual, expected, timeout)                                      \
    ASSERT_TRUE(wait_until([&] { return (actual) == (expected); }, (timeout))) << #actual " == " #expected
#define QTRY_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, 5000)

// Acts on a widget once it shows (a modal dialog opened by the code under test).
inline void when_shown(const std::function<QWidget*()>& find, const std::function<void(QWidget*)>& act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, find, act] {
        QWidget* w = find();
        if (!w || !w->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start();
}
