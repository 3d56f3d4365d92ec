// Start-up of the whole window in one process: the wiring's start (settings, master key, site
// tree, queue engine, the window and its layout) up to the first paint of the main window, on
// the offscreen platform (Qt itself is already up). Peak resident memory as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <filesystem>

#include "app/program_wiring.h"
#include "foundation/master_key.h"
#include "gui/fake_ui_services.h"
#include "bench/gui_bench_main.h"
#include "gui/gui_support.h"
#include "gui/main_window.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

struct paint_watch : QObject {
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_start_to_first_paint(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / "kqv-bench-start";
    fs::remove_all(folder);
    fs::create_directories(folder);
    set_registry_folder((folder / "registry").string());
    create_registry_key(HKEY_LOCAL_MACHINE_NAME, MASTER_KEY_REGISTRY_SUBKEY);
    fake_ui_services ui;
    for (auto _ : state) {
        program_wiring wiring(nullptr, ui, folder.string() + "/");
        if (!wiring.start()) {
            state.SkipWithError("start-up failed");
            break;
        }
        paint_watch watch;
        wiring.window()->installEventFilter(&watch);
        wiring.window()->show();
        wiring.window()->start();
        while (!watch.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
        state.PauseTiming();
        wiring.window()->removeEventFilter(&watch);
        wiring.window()->request_close(false);
        while (!wiring.window()->close_prepared()) QApplication::processEvents(QEventLoop::AllEvents, 5);
        wiring.shut_down();
        state.ResumeTiming();
    }
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    fs::remove_all(folder);
}
BENCHMARK(BM_start_to_first_paint)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
