/*
 * Mirrors a folder tree by setting up a transfer queue, handing it one folder item and waiting
 * until it is empty. run_mirror applies the settings, then the command's options, then the hooks,
 * and only after that starts the queue. While it waits it redraws a progress line, and
 * print_outcome and print_log_failure write their lines between the redraws. These writers share
 * standard error, so each takes print_lock and uses line_shown to know whether a progress line
 * must be erased first. The queue's totals at the end give the summary and the exit status.
 */
#include "app/cli/cli_mirror.h"
#include "app/cli/cli_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "browsers/file_tree.h"
#include "config/auto_transfer_resolver.h"
#include "config/global_ftp_settings.h"
#include "config/log_files.h"
#include "queue/queue_transfer_log.h"
#include "queue/ftp_queue_process_manager.h"
#include "queue/headless_queue_host.h"

namespace {

std::mutex print_lock;
bool line_shown = false;  // a progress line stands on the terminal, under print_lock

// What print_outcome needs to know of the options; run_mirror fills it before the queue starts and
// does not change it afterwards.
struct outcome_printer {
    bool verbose = false;
    bool terminal = false;
    bool dry_run = false;
};

// Failures always, other outcomes with --log; the plan of a dry run on standard output.
void print_outcome(void* context, vxarr& lines, int kind) {
    const auto* p = static_cast<const outcome_printer*>(context);
    std::lock_guard<std::mutex> guard(print_lock);
    vxval line;
    // Popping empties the caller's array, and lines that are not to be shown are taken out as
    // well.
    while (lines.pop(line)) {
        const bool plan = kind == QUEUE_LOG_PLAN && p->dry_run;
        if (kind != QUEUE_LOG_FAILED && !p->verbose && !plan) continue;
        std::string_view text = line.view();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        // Back to the first column and erase to the line's end; otherwise the tail of a longer
        // progress line would stay behind the message. The next wait that times out draws the
        // progress again.
        if (line_shown) std::fputs("\r\x1b[K", stderr);
        // The plan goes to standard output alone, so it can be piped without failures mixed in.
        // The length is given since the trimmed view does not end in a null byte.
        std::fprintf(plan ? stdout : stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        line_shown = false;
    }
}

// The same for errors of the log files themselves, which are shown whatever the options say.
void print_log_failure(void*, vxarr& lines, int) {
    std::lock_guard<std::mutex> guard(print_lock);
    vxval line;
    while (lines.pop(line)) {
        std::string_view text = line.view();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        if (line_shown) std::fputs("\r\x1b[K", stderr);
        std::fprintf(stderr, "vkqv-cli: %.*s\n", static_cast<int>(text.size()), text.data());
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

}  // namespace

// The queue keeps a pointer to records, and records one to files, so this object must stay in
// place for as long as the queue can call the hook. With the transfer log off no hook is set.
void queue_transfer_log::attach(ftp_queue_process_manager& queue, const global_ftp_settings& settings,
                                const std::string& program_folder, const ftp_control& connection) {
    files.configure(settings, program_folder);
    files.set_error_hook(&print_log_failure, nullptr, connection.phrases);
    records.files = &files;
    records.host.assign(connection.host.text().view());
    records.user.assign(connection.user_name.text().view());
    if (!files.transfer_log_on()) return;
    queue.record_hook = &write_queue_record;
    queue.record_context = &records;
}

int run_mirror(ftp_control& c, const global_ftp_settings& settings, const vxlang* phrases, const mirror_options& o) {
    headless_queue_host host(c);
    ftp_queue_process_manager queue;
    outcome_printer printer;
    printer.verbose = o.verbose;
    // A dry run shows no progress line even on a terminal.
    printer.terminal = isatty(STDERR_FILENO) == 1 && !o.dry_run;
    printer.dry_run = o.dry_run;
    queue.browser = &host;
    queue.view = &host;
    queue.local_browser = &host;
    queue.phrases = phrases;
    // Comes before the options below, so that an option given on the command line has the last
    // word over the settings.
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
    // Negative values mean "not given" and leave the settings' numbers alone. Retries have a floor
    // of 1: 0 becomes 1, 5 stays 5.
    if (o.threads >= 0) queue.max_threads = o.threads;
    if (o.retries >= 0) queue.retry_count = o.retries < 1 ? 1 : o.retries;
    queue.log_hook = &print_outcome;
    queue.log_context = &printer;
    queue.skip_unchanged = o.overwrite ? 0 : 1;
    queue.dry_run = o.dry_run ? 1 : 0;
    queue.resume_partial = o.resume ? 1 : 0;
    // An existing file is replaced (mirror's way; unchanged ones were left out above), never asked.
    queue.existing_target_default = static_cast<int32_t>(existing_target_action::overwrite);
    // A mirror runs in one direction, so the same limit can be set for both. sync_rate_limits has
    // to follow the two assignments to pass them on.
    queue.download_limit = o.limit_rate;
    queue.upload_limit = o.limit_rate;
    queue.sync_rate_limits();
    queue_transfer_log transfer_log;
    transfer_log.attach(queue, settings, o.program_folder, c);
    queue.init();

    // The remote folder as an absolute path.
    std::string remote = o.remote;
    // With "/pub" as current folder, "a/b/" becomes "/pub/a/b", and an empty name becomes "/pub".
    // The trimming stops at one character so that "/" itself survives.
    if (remote.empty() || remote.front() != '/') {
        std::string here = c.current_path.str();
        if (here.empty() || here.back() != '/') here.push_back('/');
        remote = here + remote;
    }
    while (remote.size() > 1 && remote.back() == '/') remote.pop_back();
    std::string local = o.local;
    while (local.size() > 1 && local.back() == '/') local.pop_back();

    // The two roots as one folder item: the queue's expansion walks the whole tree with its
    // rules (links, loops, unchanged files, the dry run), the roots included.
    queue_transfer_request root;
    root.direction = o.upload ? 0 : 1;
    root.is_folder = 1;
    // The item is named by its source side: the local folder for an upload, the remote one for a
    // download.
    root.name = o.upload ? local : remote;
    root.local_folder = local;
    root.remote_folder = remote;
    root.root_local = local;
    root.root_remote = remote;
    root.transfer_type = o.type;

    // The steady clock does not jump when the system time is set, so the rate stays meaningful.
    const auto begun = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count(); };
    queue.start();
    if (const int r = queue.enqueue_transfer(root)) {
        std::fprintf(stderr, "vkqv-cli: the queue could not take the folder (%d)\n", r);
        return 1;
    }
    // The wait is shorter on a terminal because every time-out there redraws the line; elsewhere
    // the loop just waits again.
    while (!queue.wait_until_empty(printer.terminal ? 200 : 1000)) {
        if (!printer.terminal) continue;
        // Built before print_lock is taken, so the queue is not asked for its totals while a hook
        // may be waiting for that lock.
        const std::string line = status_line(queue.totals(), seconds());
        std::lock_guard<std::mutex> guard(print_lock);
        std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
        std::fflush(stderr);
        line_shown = true;
    }
    // Time and totals are taken before shutdown, so that closing down does not lower the reported
    // rate.
    const double took = seconds();
    const queue_totals t = queue.totals();
    queue.shutdown();
    if (o.dry_run) {
        std::lock_guard<std::mutex> guard(print_lock);
        // Brings the buffered plan lines out ahead of the summary when both streams end up in the
        // same place.
        std::fflush(stdout);
        std::fprintf(stderr, "dry run: %lld files (%s) would be %s, %lld unchanged", static_cast<long long>(t.files_planned),
                     human_size(static_cast<double>(t.bytes_planned)).c_str(), o.upload ? "uploaded" : "downloaded",
                     static_cast<long long>(t.files_skipped));
        if (t.files_refused) std::fprintf(stderr, ", %lld names refused", static_cast<long long>(t.files_refused));
        if (t.folders_failed) std::fprintf(stderr, ", %lld folders failed", static_cast<long long>(t.folders_failed));
        std::fputc('\n', stderr);
        return (t.files_refused || t.folders_failed) ? 1 : 0;
    }
    {
        std::lock_guard<std::mutex> guard(print_lock);
        if (line_shown) std::fputs("\r\x1b[K", stderr);
        line_shown = false;
        std::fprintf(stderr, "%s %s in %.2f s: %lld files, %s (%s/s)", o.upload ? "uploaded" : "downloaded",
                     remote.c_str(), took, static_cast<long long>(t.files_done),
                     human_size(static_cast<double>(t.bytes_done)).c_str(),
                     human_size(took > 0 ? static_cast<double>(t.bytes_done) / took : 0).c_str());
        if (t.files_skipped) std::fprintf(stderr, ", %lld unchanged", static_cast<long long>(t.files_skipped));
        if (t.files_failed) std::fprintf(stderr, ", %lld failed", static_cast<long long>(t.files_failed));
        if (t.files_refused) std::fprintf(stderr, ", %lld names refused", static_cast<long long>(t.files_refused));
        if (t.folders_failed) std::fprintf(stderr, ", %lld folders failed", static_cast<long long>(t.folders_failed));
        std::fputc('\n', stderr);
    }
    // Unchanged files do not count against the result; a refused name does, because that file did
    // not arrive.
    return (t.files_failed || t.files_refused || t.folders_failed) ? 1 : 0;
}
