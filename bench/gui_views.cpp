// The log view draining 100000 lines from four threads, and the queue view with 10000 items,
// progress for five running transfers and their removal, on the offscreen platform. Each
// reports the UI thread's longest stall (the longest single turn of its event loop) and the
// peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/global_ftp_settings.h"
#include "gui/fake_ui_services.h"
#include "bench/gui_bench_main.h"
#include "gui/gui_support.h"
#include "gui/log_view.h"
#include "gui/queue_view.h"
#include "queue/ftp_queue_process_manager.h"

namespace {

using clock_type = std::chrono::steady_clock;

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// The longest turn of the UI thread's event loop while it waits: wall time, and the UI thread's
// own processor time in that turn (the wall time includes waiting for a processor on a busy
// machine; the processor time is the work the UI thread did).
double longest_cpu_turn_ms = 0;

template <class Done>
double spin_until(Done done) {
    double longest = 0;
    while (!done()) {
        const auto t0 = clock_type::now();
        const double c0 = thread_cpu_ms();
        QApplication::processEvents(QEventLoop::AllEvents);
        const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
        if (ms > longest) longest = ms;
        longest_cpu_turn_ms = std::max(longest_cpu_turn_ms, thread_cpu_ms() - c0);
    }
    return longest;
}

void BM_log_100000_lines_from_4_threads(benchmark::State& state) {
    double longest = 0;
    for (auto _ : state) {
        kqv_log_view view(nullptr);
        view.resize(800, 300);
        view.show();
        std::vector<std::thread> producers;
        for (int p = 0; p < 4; ++p)
            producers.emplace_back([&view, p] {
                for (int n = 0; n < 25000; ++n) {
                    vxarr lines;
                    const std::string text = "226 Transfer complete, producer " + std::to_string(p) + " line " +
                                             std::to_string(n) + "\r\n";
                    lines.push(vxval(text.c_str()));
                    view.log_lines(lines, n % LOG_LINE_KINDS);
                }
            });
        const double stall = spin_until([&] { return view.lines_taken() >= 100000; });
        for (auto& t : producers) t.join();
        if (stall > longest) longest = stall;
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["longest_cpu_turn_ms"] = longest_cpu_turn_ms;
    longest_cpu_turn_ms = 0;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_log_100000_lines_from_4_threads)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// All 100000 pending before the drain: one batch, of which 50 lines are drawn.
void BM_log_drain_100000_pending(benchmark::State& state) {
    kqv_log_view view(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        for (int n = 0; n < 10000; ++n) {
            vxarr lines;
            for (int i = 0; i < 10; ++i) lines.push(vxval("< 150 Opening BINARY mode data connection.\r\n"));
            view.log_lines(lines, LOG_LINE_REPLY);
        }
        state.ResumeTiming();
        view.drain_log();
    }
}
BENCHMARK(BM_log_drain_100000_pending)->Unit(benchmark::kMillisecond);

struct queue_bench {
    global_ftp_settings settings;
    fake_ui_services ui;
    ftp_queue_process_manager engine;
    std::unique_ptr<ui_queue_manager> view;
    std::vector<std::unique_ptr<ftp_queue_item>> items;
    queue_bench() {
        view = std::make_unique<ui_queue_manager>(engine, settings, ui, nullptr);
        view->resize(1100, 300);
        view->show();
        for (int i = 0; i < 10000; ++i) {
            auto item = std::make_unique<ftp_queue_item>();
            const std::string name = "file-" + std::to_string(i) + ".bin";
            item->name.assign(name.c_str());
            item->local_path.assign(("/home/user/Downloads/" + name).c_str());
            item->remote_path.assign(("/pub/data/" + name).c_str());
            item->size = 10000000;
            item->id = static_cast<queue_item_id>(i + 1);  // the engine numbers its items; the view keys rows by it
            items.push_back(std::move(item));
        }
    }
};

void BM_queue_10000_items_5_running(benchmark::State& state) {
    double add_stall = 0, progress_stall = 0, remove_stall = 0;
    for (auto _ : state) {
        queue_bench b;
        std::thread adder([&] {
            for (auto& i : b.items) b.view->item_added(*i);
        });
        add_stall = std::max(add_stall, spin_until([&] { return b.view->row_count() == 10000; }));
        adder.join();
        // Five running transfers report progress as fast as their data threads go.
        std::atomic<int> finished{0};
        std::vector<std::thread> data;
        for (int t = 0; t < 5; ++t) {
            b.items[t]->set_state(QUEUE_RUNNING);
            b.view->item_changed(*b.items[t]);
            data.emplace_back([&, t] {
                for (int64_t n = 1; n <= 20000; ++n) b.view->item_progress(*b.items[t], n * 500, static_cast<int32_t>(n / 1000));
                ++finished;
            });
        }
        progress_stall = std::max(progress_stall, spin_until([&] {
                                      return finished == 5 && b.view->row(0).progress.done == 10000000;
                                  }));
        for (auto& t : data) t.join();
        std::thread remover([&] {
            for (auto& i : b.items) b.view->item_removed(*i);
        });
        remove_stall = std::max(remove_stall, spin_until([&] { return b.view->row_count() == 0; }));
        remover.join();
    }
    state.counters["add_stall_ms"] = add_stall;
    state.counters["progress_stall_ms"] = progress_stall;
    state.counters["remove_stall_ms"] = remove_stall;
    state.counters["longest_cpu_turn_ms"] = longest_cpu_turn_ms;
    longest_cpu_turn_ms = 0;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_queue_10000_items_5_running)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
