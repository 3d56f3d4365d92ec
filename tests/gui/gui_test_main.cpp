// One QApplication on the offscreen platform for every interface test.
#include <gtest/gtest.h>

#include <QApplication>

#include "gui/gui_support.h"

// Qt, fontconfig and GLib keep process-wide caches until exit: their frames are left out of
// the leak reports (an object this project allocates and leaks still shows).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libQt6Core.so\n"
           "leak:libQt6Gui.so\n"
           "leak:libQt6Widgets.so\n"
           "leak:libQt6Multimedia.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n";
}

// Qt is not instrumented and its locks are futexes the thread sanitizer cannot see. Left out:
// what Qt's libraries call, and reports whose stack holds a queued call (the invokeMethod
// template, or the functor slot object it allocates, which the UI thread calls and deletes:
// both handed to the UI thread under such a lock), and reads of an event's fields (an event
// posted by a worker reaches application-wide event filters after the same hand-over). Races
// in the project's own data still
// show; a widget touched off the UI thread is caught by the tests' own thread checks.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6Gui.so\n"
           "called_from_lib:libQt6Widgets.so\n"
           "called_from_lib:libfontconfig.so\n"
           "called_from_lib:libglib-2.0.so\n"
           "race:QtCore/qobjectdefs.h\n"
           "race:QtCore/qobjectdefs_impl.h\n"
           "race:QtCore/qcoreevent.h\n"
           "race:QtPrivate::QFunctorSlotObject\n";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ensure_icon_theme();
    return RUN_ALL_TESTS();
}
