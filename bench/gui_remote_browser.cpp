// The remote browser panel on the offscreen platform against the test harness's vsftpd:
//   - opening a folder of 20000 entries (CWD, LIST, parse, tree, model reset, first paint),
//     against `vkqv-cli ls` of the same folder run as a process;
//   - re-entering that folder from another one once it is cached (no listing);
//   - deleting a tree of 2000 files in 20 folders with the browser's Delete command, against
//     `lftp -e 'rm -r ...'` on the same server and tree.
// Every figure is the wall time seen by the UI thread (manual time), and the summary at the end
// gives each case's median with the ratios the interface is held to.
//
// The servers must run (tests/servers/start-all.sh); KQV_TEST_SERVERS_ENV names their settings
// file (default: ../test-servers/env beside this program's folder). KQV_CLI names vkqv-cli
// (default: ../program/vkqv-cli). The folders made on the server's home carry the process id
// and are removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browsers/remote_file_lister.h"
#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "config/language_keys.h"
#include "config/vxlang.h"
#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/progress_window.h"
#include "gui/remote_browser_panel.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int wide_count = 20000;
constexpr int tree_folders = 20;
constexpr int tree_files_per_folder = 100;

std::string program_folder() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

struct server_settings {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string user, password, home;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The vsftpd of the harness's settings file; port 0 when it cannot be read.
server_settings read_server() {
    server_settings s;
    const std::string path = env_or("KQV_TEST_SERVERS_ENV", program_folder() + "/../test-servers/env");
    std::ifstream in(path);
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && line[0] != '#') values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Only the loopback address: the benchmark never reaches another machine.
    if (values["HOST"] != "127.0.0.1") return s;
    s.port = std::atoi(values["VSFTPD_PORT"].c_str());
    s.user = values["VSFTPD_USER"];
    s.password = values["VSFTPD_PASSWORD"];
    s.home = values["VSFTPD_HOME"];
    struct stat st {};
    if (s.home.empty() || ::stat(s.home.c_str(), &st) != 0) s.port = 0;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    return s;
}

const server_settings& server() {
    static const server_settings s = read_server();
    return s;
}

// The server's account must own what is put into its home behind its back.
void give_to_server(const std::string& path) {
    for (auto it = fs::recursive_directory_iterator(path); it != fs::recursive_directory_iterator(); ++it)
        (void)!lchown(it->path().c_str(), server().uid, server().gid);
    (void)!lchown(path.c_str(), server().uid, server().gid);
}

// The benchmark's folder on the server's home: wide/ (the big folder), other/ (somewhere else
// to stand) and del/ (where the trees to delete are made). Removed when the program ends.
struct bench_area {
    std::string name = "kqv-rbench-" + std::to_string(getpid());
    std::string local = server().home + "/" + name;
    std::string remote = "/" + name;

    bench_area() {
        fs::remove_all(local);
        fs::create_directories(local + "/wide");
        fs::create_directories(local + "/other");
        fs::create_directories(local + "/del");
        std::ofstream(local + "/other/readme.txt") << "other";
        // Empty files with names of varied length, in no order the listing would keep.
        for (int i = 0; i < wide_count; ++i) {
            const int n = i * 7919 % wide_count;
            std::ofstream(local + "/wide/rb-entry-" + std::to_string(n) + std::string(static_cast<size_t>(n % 23), 'k') +
                          (n % 3 ? ".dat" : ".txt"));
        }
        give_to_server(local);
    }
    ~bench_area() {
        std::error_code ec;
        fs::remove_all(local, ec);
    }
    std::string tree_local() const { return local + "/del/tree"; }
    std::string tree_remote() const { return remote + "/del/tree"; }

    // 2000 files of 1 KiB in 20 folders.
    void make_tree() const {
        const std::string root = tree_local();
        fs::remove_all(root);
        const std::string content(1024, 'd');
        for (int d = 1; d <= tree_folders; ++d) {
            const std::string folder = root + "/d" + std::to_string(d);
            fs::create_directories(folder);
            for (int f = 1; f <= tree_files_per_folder; ++f) std::ofstream(folder + "/f" + std::to_string(f) + ".bin") << content;
        }
        give_to_server(root);
    }
};

bench_area* area = nullptr;

// Every iteration's time per case, for the medians of the summary.
std::map<std::string, std::vector<double>>& timings() {
    static std::map<std::string, std::vector<double>> t;
    return t;
}

void record(benchmark::State& state, const std::string& name, double seconds) {
    state.SetIterationTime(seconds);
    timings()[name].push_back(seconds);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Runs a program with its output thrown away; its exit status (-1 when it could not start).
int run_quietly(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program's standard output (for the untimed check that it showed the whole folder).
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[65536];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

const vxlang* english() {
    static vxlang lang;
    static const bool loaded = [] {
        set_language_keys(lang);
        return lang.load(vxval((program_folder() + "/../program/vexo.bin").c_str())) == 0;
    }();
    return loaded ? &lang : nullptr;
}

// A connected panel, shown at a window's size.
struct remote_session {
    global_ftp_settings settings;
    fake_ui_services ui;
    ftp_profile_tree profiles;
    ftp_profile* site = nullptr;
    std::unique_ptr<vx_ftp_file_lister> core;
    std::unique_ptr<remote_browser_panel> panel;
    bool ok = false;

    remote_session() {
        settings.delete_confirm_prompt = false;
        core = std::make_unique<vx_ftp_file_lister>(settings, english());
        core->load_settings();
        panel = std::make_unique<remote_browser_panel>(*core, ui, english());
        panel->resize(1000, 700);
        panel->show();
        ftp_profile* top = reset_profiles(profiles, nullptr);
        auto record = std::make_unique<ftp_profile>();
        record->host.assign(server().host.c_str());
        record->host_port = server().port;
        record->user_name.assign(server().user.c_str());
        record->password.assign(server().password.c_str());
        record->time_difference_set = TIME_DIFFERENCE_NEVER;
        site = add_profile(profiles, std::move(record), top);
        panel->connect_to(*site);
        ok = settle() && core->is_connected();
    }
    ~remote_session() {
        panel.reset();
        core->connection().break_connection();
        core.reset();
    }

    // Runs the event loop until done holds, waking as soon as an event arrives; false after
    // a minute (a failure, not a measurement).
    static bool wait_until(const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        QTimer wake;  // checks the deadline when nothing else arrives
        wake.start(100);
        while (!done()) {
            if (clock.elapsed() > 60000) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
    // Until every job posted so far ran and its calls to the display arrived.
    bool settle() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        core->post([done] { *done = true; });
        const bool finished = wait_until([&] { return done->load(); });
        QCoreApplication::processEvents();
        return finished;
    }
    int rows() const { return panel->list_model()->rowCount(); }
    QString shown() const { return panel->path_line()->text(); }
    int row_of(const QString& name) const {
        auto* m = panel->list_model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data().toString() == name) return r;
        return -1;
    }
    // "Go to folder" with a path: returns once the folder's rows show (first paint included).
    bool go_to(const std::string& path, int at_least_rows) {
        const QString want = QString::fromStdString(path);
        core->post([c = core.get(), path] { c->go_to_path(path, true); });
        const bool shown_now = wait_until([&] { return shown() == want && rows() >= at_least_rows; });
        panel->repaint();
        return shown_now;
    }
    // Refresh: every cached listing is forgotten.
    bool forget_listings() {
        core->post([c = core.get()] { c->reload_all(); });
        return settle();
    }
    int errors() const {
        return ui.count(fake_ui_services::kind::error) + ui.count(fake_ui_services::kind::warning);
    }
};

using clock_type = std::chrono::steady_clock;
double since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Opening the folder from its parent by a double click on its row, the folder not listed yet.
void BM_open_remote_folder_20000(benchmark::State& state) {
    remote_session s;
    if (!s.ok || !s.go_to(area->remote, 3)) return state.SkipWithError("no connection to vsftpd");
    const QString wide_path = QString::fromStdString(area->remote + "/wide");
    for (auto _ : state) {
        if (!s.go_to(area->remote, 3) || !s.forget_listings()) return state.SkipWithError("the parent folder did not show");
        const int row = s.row_of(QStringLiteral("wide"));
        if (row < 0) return state.SkipWithError("no row of the big folder");
        const auto start = clock_type::now();
        s.panel->open_row(row);
        const bool shown = remote_session::wait_until([&] { return s.shown() == wide_path && s.rows() >= wide_count; });
        s.panel->repaint();
        record(state, "open", since(start));
        if (!shown) return state.SkipWithError("the big folder did not show");
    }
    state.counters["rows"] = s.rows();
    if (s.errors()) state.SkipWithError("the panel reported an error");
}
BENCHMARK(BM_open_remote_folder_20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// The same folder by `vkqv-cli ls`: start, connect, log in, list, print.
void BM_cli_ls_same_folder(benchmark::State& state) {
    const std::string cli = env_or("KQV_CLI", program_folder() + "/../program/vkqv-cli");
    const std::string url = "ftp://" + server().user + ":" + server().password + "@127.0.0.1:" +
                            std::to_string(server().port) + area->remote + "/wide/";
    // Once, untimed: it must show the whole folder.
    const std::string listing = output_of("'" + cli + "' ls '" + url + "' 2>/dev/null");
    int lines = 0;
    for (size_t at = 0; (at = listing.find("rb-entry-", at)) != std::string::npos; ++at) ++lines;
    if (lines != wide_count) return state.SkipWithError(("vkqv-cli ls showed " + std::to_string(lines) + " entries").c_str());
    for (auto _ : state) {
        const auto start = clock_type::now();
        const int status = run_quietly({cli, "ls", url});
        record(state, "cli ls", since(start));
        if (status != 0) return state.SkipWithError("vkqv-cli ls failed");
    }
}
BENCHMARK(BM_cli_ls_same_folder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// Back into the cached folder from a sibling: a CWD, no listing.
void BM_reenter_cached_folder_20000(benchmark::State& state) {
    remote_session s;
    const std::string wide = area->remote + "/wide", other = area->remote + "/other";
    if (!s.ok) return state.SkipWithError("no connection to vsftpd");
    // Twice there and back first: the folder tree lists the folders above on its own, once.
    for (int i = 0; i < 2; ++i)
        if (!s.go_to(wide, wide_count) || !s.go_to(other, 1) || !s.settle())
            return state.SkipWithError("the folders did not show");
    const int listed = s.core->listings();
    for (auto _ : state) {
        if (!s.go_to(other, 1)) return state.SkipWithError("the other folder did not show");
        const auto start = clock_type::now();
        const bool shown = s.go_to(wide, wide_count);
        record(state, "re-enter", since(start));
        if (!shown) return state.SkipWithError("the big folder did not show");
    }
    if (!s.settle()) return state.SkipWithError("the worker did not settle");
    if (s.core->listings() != listed) state.SkipWithError("a cached folder was listed again");
    if (s.errors()) state.SkipWithError("the panel reported an error");
}
BENCHMARK(BM_reenter_cached_folder_20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// Delete with the tree's row selected, until the progress window closed and the folder shows
// again.
void BM_delete_tree_2000_browser(benchmark::State& state) {
    remote_session s;
    const std::string del = area->remote + "/del";
    if (!s.ok || !s.go_to(del, 0)) return state.SkipWithError("no connection to vsftpd");
    for (auto _ : state) {
        area->make_tree();
        if (!s.forget_listings()) return state.SkipWithError("the folder was not read again");
        const int row = s.row_of(QStringLiteral("tree"));
        if (row < 0) return state.SkipWithError("no row of the tree");
        auto* view = s.panel->list_view();
        view->setCurrentIndex(s.panel->list_model()->index(row, 0));
        view->selectionModel()->select(s.panel->list_model()->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const int done_before = s.panel->operations_done();
        const auto start = clock_type::now();
        s.panel->action("miDelete")->trigger();  // returns when the progress window closed
        const bool ended = remote_session::wait_until([&] { return s.panel->operations_done() > done_before; });
        record(state, "delete browser", since(start));
        if (!ended || fs::exists(area->tree_local())) return state.SkipWithError("the tree was not deleted");
    }
    if (s.errors()) state.SkipWithError("the panel reported an error");
}
BENCHMARK(BM_delete_tree_2000_browser)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// lftp's rm -r of the same tree, its start, connection and log-in included.
void BM_delete_tree_2000_lftp(benchmark::State& state) {
    const std::string script = "set cmd:fail-exit yes; rm -r " + area->tree_remote() + "; quit";
    const std::string login = server().user + "," + server().password;
    const std::string site = "ftp://127.0.0.1:" + std::to_string(server().port);
    for (auto _ : state) {
        area->make_tree();
        const auto start = clock_type::now();
        const int status = run_quietly({"/usr/bin/lftp", "-e", script, "-u", login, site});
        record(state, "delete lftp", since(start));
        if (status != 0 || fs::exists(area->tree_local())) return state.SkipWithError("lftp did not delete the tree");
    }
}
BENCHMARK(BM_delete_tree_2000_lftp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void print_summary() {
    const auto& t = timings();
    auto med = [&](const char* name) {
        auto it = t.find(name);
        return it == t.end() ? 0.0 : median(it->second);
    };
    std::printf("\nMedians of the iterations (wall time, seconds):\n");
    for (const auto& [name, values] : t)
        std::printf("  %-16s %.4f  (min %.4f, max %.4f, runs %zu)\n", name.c_str(), median(values),
                    *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                    values.size());
    if (med("open") > 0 && med("cli ls") > 0)
        std::printf("  open / cli ls     %.2fx  (target: at most 1.5x, and open under 0.5 s)\n", med("open") / med("cli ls"));
    if (med("re-enter") > 0) std::printf("  re-enter          target: under 0.1 s\n");
    if (med("delete browser") > 0 && med("delete lftp") > 0)
        std::printf("  delete browser / lftp %.2fx\n", med("delete browser") / med("delete lftp"));
}

// The offscreen platform's note on every progress window says nothing about the figures.
QtMessageHandler standard_handler = nullptr;
void quiet_platform_notes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("propagateSizeHints"))) return;
    if (standard_handler) standard_handler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    standard_handler = qInstallMessageHandler(quiet_platform_notes);
    QApplication app(argc, argv);
    ensure_icon_theme();
    benchmark::Initialize(&argc, argv);
    if (server().port == 0) {
        std::fprintf(stderr, "No vsftpd in the test servers' settings file: start tests/servers/start-all.sh "
                             "or set KQV_TEST_SERVERS_ENV.\n");
        return 1;
    }
    bench_area made;
    area = &made;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    area = nullptr;
    return 0;
}
