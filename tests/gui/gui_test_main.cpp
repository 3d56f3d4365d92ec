// One QApplication on the offscreen platform for every interface test.
#include <gtest/gtest.h>

#include <QApplication>

#include "gui/gui_support.h"

// Qt, fontconfig and GLib keep process-wide caches until exit, and Qt's own locks are futexes the
// thread sanitizer cannot see. Their frames are left out of the sanitizers' reports; an object
// this project allocates and leaks, or a race in its own code, still shows.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libQt6Core.so\n"
           "leak:libQt6Gui.so\n"
           "leak:libQt6Widgets.so\n"
           "leak:libQt6Multimedia.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n";
}

extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6Gui.so\n"
           "called_from_lib:libQt6Widgets.so\n"
           "called_from_lib:libfontconfig.so\n"
           "called_from_lib:libglib-2.0.so\n"
           "race:libQt6Core.so\n";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ensure_icon_theme();
    return RUN_ALL_TESTS();
}
