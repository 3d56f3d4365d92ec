// The main of an interface benchmark: an offscreen application unless a platform is asked
// for, the desktop's icon theme, then the registered benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

#include "gui/gui_support.h"

inline int run_gui_benchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ensure_icon_theme();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
