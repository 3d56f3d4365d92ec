// Showing a local folder of 20000 entries in the local browser panel (read, filter, sort, model
// reset, first paint on the offscreen platform), re-sorting it, and `ls -l` of the same folder
// for comparison. The peak resident memory of the process is reported as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QHeaderView>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "browsers/local_file_lister.h"
#include "config/global_ftp_settings.h"
#include "gui/fake_ui_services.h"
#include "bench/gui_bench_main.h"
#include "gui/gui_support.h"
#include "gui/local_browser_panel.h"

namespace fs = std::filesystem;

namespace {

constexpr int entry_count = 20000;

// The folder, made once: mostly files of several types, some folders.
const std::string& big_folder() {
    static const std::string path = [] {
        const std::string p = (fs::temp_directory_path() / "kqv-bench-20000").string();
        if (fs::exists(p) && std::distance(fs::directory_iterator(p), fs::directory_iterator()) == entry_count) return p;
        fs::remove_all(p);
        fs::create_directories(p);
        const char* ext[] = {".txt", ".png", ".tar.gz", ".cpp", ".html", ""};
        for (int i = 0; i < entry_count; ++i) {
            const std::string name = p + "/entry " + std::to_string(i * 7919 % entry_count) + ext[i % 6];
            if (i % 50 == 0) fs::create_directory(name + " folder");
            else std::ofstream(name) << std::string(static_cast<size_t>(i % 300), 'x');
        }
        return p;
    }();
    return path;
}

struct shown_browser {
    global_ftp_settings settings;
    fake_ui_services ui;
    vx_local_file_lister core{settings, nullptr};
    local_browser_panel panel{core, ui, nullptr};
    shown_browser() {
        core.load_settings();
        panel.resize(1000, 700);
        panel.show();
        QApplication::processEvents();
    }
    void paint() { panel.list_view()->viewport()->repaint(); }
};

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_show_local_folder_20000(benchmark::State& state) {
    const std::string& folder = big_folder();
    shown_browser b;
    for (auto _ : state) {
        b.core.go_to_path(folder, true);
        b.paint();
    }
    state.counters["rows"] = b.core.row_count();
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_show_local_folder_20000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same with a filter of two masks on: every name is matched against them.
void BM_show_local_folder_20000_filtered(benchmark::State& state) {
    const std::string& folder = big_folder();
    shown_browser b;
    b.core.filter.files_include.assign("*.txt;*.dat");
    b.core.filter.compile_all();
    for (auto _ : state) {
        b.core.go_to_path(folder, true);
        b.paint();
    }
    state.counters["rows"] = b.core.row_count();
}
BENCHMARK(BM_show_local_folder_20000_filtered)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_resort_shown_folder_20000(benchmark::State& state) {
    const std::string& folder = big_folder();
    shown_browser b;
    b.core.go_to_path(folder, true);
    b.paint();
    int kinds[] = {COLUMN_SIZE, COLUMN_MODIFIED, COLUMN_TYPE, COLUMN_NAME};
    int i = 0;
    for (auto _ : state) {
        b.core.header_clicked(kinds[i++ % 4]);
        b.paint();
    }
}
BENCHMARK(BM_resort_shown_folder_20000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ls_l_same_folder(benchmark::State& state) {
    const std::string command = "ls -l '" + big_folder() + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("ls failed");
}
BENCHMARK(BM_ls_l_same_folder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
