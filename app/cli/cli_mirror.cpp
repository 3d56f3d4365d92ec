#include "app/cli/cli_mirror.h"
#include "app/cli/cli_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "browsers/file_tree.h"
#include "config/auto_transfer_resolver.h"
#include "config/global_ftp_settings.h"
#include "queue/ftp_queue_process_manager.h"
#include "queue/headless_queue_host.h"

namespace {

std::mutex print_lock;
bool line_shown = false;  // a progress line stands on the terminal, under print_lock

struct outcome_printer {
    bool verbose = false;
    bool terminal = false;
};

void print_outcome(void* context, vxarr& lines, int kind) {
    const auto* p = static_cast<const outcome_printer*>(context);
    std::lock_guard<std::mutex> guard(print_lock);
    vxval line;
    while (lines.pop(line)) {
        if (kind != QUEUE_LOG_FAILED && !p->verbose) continue;
        std::string_view text = line.view();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        if (line_shown) std::fputs("\r\x1b[K", stderr);
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        line_shown = false;
    }
}

std::string status_line(const queue_totals& t, double seconds) {
    const double rate = seconds > 0 ? static_cast<double>(t.bytes_done) / seconds : 0;
    char text[256];
    std::snprintf(text, sizeof text, "%lld/%lld files, %s of %s, %s/s", static_cast<long long>(t.files_done),
                  static_cast<long long>(t.files_added), human_size(static_cast<double>(t.bytes_done)).c_str(),
                  human_size(static_cast<double>(t.bytes_expected)).c_str(), human_size(rate).c_str());
    std::string s = text;
    if (t.files_failed) s += ", " + std::to_string(t.files_failed) + " failed";
    return s;
}

bool make_local_folder(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

}  // namespace

int run_mirror(ftp_control& c, const global_ftp_settings& settings, const vxlang* phrases, const mirror_options& o) {
    headless_queue_host host(c);
    ftp_queue_process_manager queue;
    outcome_printer printer;
    printer.verbose = o.verbose;
    printer.terminal = isatty(STDERR_FILENO) == 1;
    queue.browser = &host;
    queue.view = &host;
    queue.local_browser = &host;
    queue.phrases = phrases;
    queue.apply_settings(settings);
    queue.download_failures_popups = 0;
    queue.transfer_type = o.type;
    auto_transfer_resolver rules;
    if (o.type == 2) {
        // Without readable rules every file goes in binary, which never alters a byte.
        vxval path(o.rules_file.c_str());
        vxval error;
        if (rules.load_rules(path, &error) != RULES_LOADED)
            std::fprintf(stderr, "vkqv-cli: %s: %s\n", o.rules_file.c_str(), error.c_str());
        queue.resolver = &rules;
    }
    if (o.threads >= 0) queue.max_threads = o.threads;
    if (o.retries >= 0) queue.retry_count = o.retries < 1 ? 1 : o.retries;
    queue.log_hook = &print_outcome;
    queue.log_context = &printer;
    queue.init();

    // The remote folder as an absolute path.
    std::string remote = o.remote;
    if (remote.empty() || remote.front() != '/') {
        std::string here = c.current_path.str();
        if (here.empty() || here.back() != '/') here.push_back('/');
        remote = here + remote;
    }
    while (remote.size() > 1 && remote.back() == '/') remote.pop_back();
    std::string local = o.local;
    while (local.size() > 1 && local.back() == '/') local.pop_back();

    // What the "selection" is: every entry of the folder, as a browser would hand it over.
    std::vector<vxfile_node*> nodes;
    vxfile_tree local_listing;
    int r = 0;
    if (o.upload) {
        if (!local_listing.list_local_directory(local, nullptr)) {
            std::fprintf(stderr, "vkqv-cli: cannot read the folder %s\n", local.c_str());
            return 1;
        }
        for (auto* n = static_cast<vxfile_node*>(local_listing.root); n; n = n->next_node()) nodes.push_back(n);
        if (c.change_directory(remote) != 0) r = c.make_directory(remote);
    } else {
        if (!make_local_folder(local)) {
            std::fprintf(stderr, "vkqv-cli: cannot create the folder %s\n", local.c_str());
            return 1;
        }
        r = c.change_directory(remote);
        if (r == 0) r = c.list_directory("");
        if (r == 0 && c.current_node)
            for (vxfile_node* n = c.current_node->first_child_node(); n; n = n->next_node()) {
                if (n->is_link()) c.tree.resolve_link(n);
                nodes.push_back(n);
            }
    }
    if (r) {
        vxval text;
        c.error_text(r, text);
        std::fprintf(stderr, "%s: %s", remote.c_str(), text.c_str());
        return 1;
    }

    const auto begun = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count(); };
    queue.start();
    r = queue.enqueue_selection(o.upload ? 0 : 1, nodes, local, remote, 0);
    if (r) {
        std::fprintf(stderr, "vkqv-cli: the queue could not take the folder (%d)\n", r);
        return 1;
    }
    while (!queue.wait_until_empty(printer.terminal ? 200 : 1000)) {
        if (!printer.terminal) continue;
        const std::string line = status_line(queue.totals(), seconds());
        std::lock_guard<std::mutex> guard(print_lock);
        std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
        std::fflush(stderr);
        line_shown = true;
    }
    const double took = seconds();
    const queue_totals t = queue.totals();
    queue.shutdown();
    {
        std::lock_guard<std::mutex> guard(print_lock);
        if (line_shown) std::fputs("\r\x1b[K", stderr);
        line_shown = false;
        std::fprintf(stderr, "%s %s in %.2f s: %lld files, %s (%s/s)", o.upload ? "uploaded" : "downloaded",
                     remote.c_str(), took, static_cast<long long>(t.files_done),
                     human_size(static_cast<double>(t.bytes_done)).c_str(),
                     human_size(took > 0 ? static_cast<double>(t.bytes_done) / took : 0).c_str());
        if (t.files_failed) std::fprintf(stderr, ", %lld failed", static_cast<long long>(t.files_failed));
        if (t.files_refused) std::fprintf(stderr, ", %lld names refused", static_cast<long long>(t.files_refused));
        if (t.folders_failed) std::fprintf(stderr, ", %lld folders failed", static_cast<long long>(t.folders_failed));
        std::fputc('\n', stderr);
    }
    return (t.files_failed || t.files_refused || t.folders_failed) ? 1 : 0;
}
