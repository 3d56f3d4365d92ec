// One QApplication on the offscreen platform for every interface test.
#include <gtest/gtest.h>

#include <QApplication>

#include "gui/gui_support.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ensure_icon_theme();
    return RUN_ALL_TESTS();
}
