/*
 * Carries out one saved synchronization job: loads it, lets the engine compare both sides over the
 * given connection, then prints the plan or executes it. A dry run returns before any queue
 * exists. A real run sets up a headless host carrying the caller's login, configures the queue
 * from options and settings, starts it and hands it to the engine. While the engine executes, a
 * progress thread polls the queue's totals; that thread, the queue's log hook and the final
 * summary share standard error under one lock.
 */
#include "app/cli/cli_sync.h"
#include "app/cli/cli_format.h"
#include "app/cli/cli_mirror.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config/global_ftp_settings.h"
#include "ftp/ftp_control.h"
#include "queue/ftp_queue_process_manager.h"
#include "queue/headless_queue_host.h"
#include "sync/sync_engine.h"

// The rule file lives in its own unit (its header and the FTP headers both name the types).
std::shared_ptr<const auto_transfer_resolver> cli_sync_load_rules(const std::string& path);

namespace {

// Held for one complete write to standard error, so an error cannot land inside a progress line.
// It is not recursive: code holding it must not call print_error or show().
std::mutex print_lock;

void print_error(std::string_view line) {
    std::lock_guard<std::mutex> guard(print_lock);
    std::fprintf(stderr, "vkqv-cli: %.*s\n", static_cast<int>(line.size()), line.data());
}

// The queue's outcome lines: failures only (the summary counts the rest).
void queue_log(void*, vxarr& lines, int kind) {
    if (kind != QUEUE_LOG_FAILED && kind != LOG_ERROR) return;
    vxval line;
    while (lines.pop(line)) {
        std::string_view text = line.view();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        print_error(text);
    }
}

// Files done / total, bytes and rate on one terminal line, five times a second.
class progress_line {
public:
    explicit progress_line(ftp_queue_process_manager& queue) : queue_(queue) {
        if (::isatty(STDERR_FILENO) != 1) return;
        // Started in the body rather than the initializer list because begun_ is declared after
        // thread_ and must be set before run() reads it. When standard error is no terminal there
        // is no thread, and stop() then prints nothing.
        thread_ = std::thread([this] { run(); });
    }
    // Covers an exception from execute(); after an explicit stop() the thread is no longer
    // joinable, so no second final line appears.
    ~progress_line() { stop(); }
    void stop() {
        {
            // Setting the flag under lock_ keeps the wake-up from falling between run()'s test of
            // done_ and its sleep. The lock is released before the join, since run() needs it to
            // finish.
            std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
            // Drawn after the join, so no periodic line can follow the final one.
            show(true);
        }
    }

private:
    void run() {
        std::unique_lock<std::mutex> lk(lock_);
        while (!wake_.wait_for(lk, std::chrono::milliseconds(200), [this] { return done_; })) show(false);
    }
    void show(bool final) {
        const queue_totals t = queue_.totals();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
        // The average since the start, not the current speed: 10 MB after 4 s shows 2.5 MB/s even
        // if nothing moved lately.
        const double rate = seconds > 0 ? static_cast<double>(t.bytes_done) / seconds : 0;
        std::lock_guard<std::mutex> guard(print_lock);
        // Failed files count as finished, so 7 done and 1 failed of 10 shows 8/10. The trailing
        // blanks cover remains of a longer previous line.
        std::fprintf(stderr, "\r%" PRId64 "/%" PRId64 " files  %s  %s/s   ", t.files_done + t.files_failed,
                     t.files_added, human_size(static_cast<double>(t.bytes_done)).c_str(), human_size(rate).c_str());
        if (final) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

    ftp_queue_process_manager& queue_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
    std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
};

// The queue's own connections log in as the command line's connection did.
void copy_site(const ftp_control& from, ftp_control& to) {
    // A connection setting missing from this list does not reach the queue's transfers. The proxy
    // is copied as a pointer, so the caller's object must outlive the queue.
    to.host = from.host;
    to.port = from.port;
    to.user_name = from.user_name;
    to.password = from.password;
    to.proxy = from.proxy;
    to.passive = from.passive;
    to.allow_passive_drop_to_port = from.allow_passive_drop_to_port;
    to.timeout = from.timeout;
    to.accept_wait = from.accept_wait;
    to.list_params = from.list_params;
    to.time_difference = from.time_difference;
    to.post_login_commands = from.post_login_commands;
    to.socks.remote_resolve = from.socks.remote_resolve;
    to.encryption = from.encryption;
    to.tls_ca_file = from.tls_ca_file;
    to.tls_insecure = from.tls_insecure;
    to.trust_store = from.trust_store;
    to.tls_sessions = from.tls_sessions;
    to.list_mode = from.list_mode;
    to.charset_name = from.charset_name;
    to.set_upload_time = from.set_upload_time;
    to.phrases = from.phrases;
}

}  // namespace

int run_sync_command(ftp_control& connection, const global_ftp_settings& settings, const cli_sync_options& o) {
    dir_sync_settings_ex job;
    vxval path(o.job_path.c_str());
    const int loaded = job.load_from_file(path);
    if (loaded != SYNC_LOAD_OK) {
        print_error(o.job_path + (loaded == SYNC_LOAD_CANT_READ ? ": can't read the synchronization file"
                                                                : ": a key of the synchronization file is missing"));
        return 1;
    }
    // Replaced before the check below, so a job without a remote folder is still usable when the
    // URL names one.
    if (!o.remote_dir.empty()) job.remote_dir.assign(o.remote_dir.c_str());
    if (job.local_dir.length() == 0 || job.remote_dir.length() == 0) {
        print_error(o.job_path + ": the file names no local or no remote folder");
        return 1;
    }

    sync_engine engine(job, connection, settings.sync_time_equal_interval);
    engine.log = print_error;
    std::vector<sync_action> actions;
    engine.plan(actions);
    if (o.dry_run) {
        for (const sync_action& a : actions) std::printf("%s\n", format_action(a).c_str());
        std::fflush(stdout);
        // Listing failures give status 1 even though the actions that could be planned were
        // printed.
        return engine.plan_failures() ? 1 : 0;
    }

    headless_queue_host host;
    copy_site(connection, host.connection());
    ftp_queue_process_manager queue;
    queue.browser = &host;
    queue.view = &host;
    queue.local_browser = &host;
    queue.phrases = o.phrases;
    queue.log_hook = queue_log;
    // Zero threads means unset: -j 0 with 4 in the settings gives 4, and with 0 there too gives 1.
    // Zero retries is a real choice, hence the different test below.
    queue.max_threads = o.threads > 0 ? o.threads : (settings.max_download_threads > 0 ? settings.max_download_threads : 1);
    queue.retry_count = o.retries >= 0 ? o.retries : settings.retry_count;
    // The run decided what to replace; a partial download of an earlier run starts over.
    queue.existing_target_default = static_cast<int32_t>(existing_target_action::overwrite);
    queue.resume_partial = 0;
    queue.download_limit = o.limit_rate;
    queue.upload_limit = o.limit_rate;
    queue.sync_rate_limits();
    queue.transfer_type = settings.transfer_type;
    // Always stamped: the next run compares these times, and the current time would make a
    // downloaded file look newer than its source.
    queue.set_file_time = 1;
    std::shared_ptr<const auto_transfer_resolver> rules;
    // The job's own type rule comes first; the settings' automatic type (2) counts only when the
    // job has no type bits set.
    if ((job.rule() & SYNC_TYPE_MASK) == SYNC_TYPE_BY_NAME || ((job.rule() & SYNC_TYPE_MASK) == 0 && settings.transfer_type == 2)) {
        rules = cli_sync_load_rules(o.program_folder + "ext.txt");
        // The queue gets a bare pointer; rules must keep the object alive while transfers run.
        queue.resolver = rules.get();
    }
    queue_transfer_log transfer_log;
    transfer_log.attach(queue, settings, o.program_folder, connection);
    queue.init();
    queue.start();
    engine.queue = &queue;

    sync_report report;
    {
        progress_line progress(queue);
        report = engine.execute(actions);
        // Ends the progress line before the summary takes print_lock, which the final draw needs
        // as well.
        progress.stop();
    }
    queue.shutdown();
    std::lock_guard<std::mutex> guard(print_lock);
    std::fprintf(stderr,
                 "sync: %d transferred, %d folder(s) made, %d deleted, %d skipped, %d failed\n",
                 report.transferred, report.folders_made, report.deleted, report.skipped, report.failures);
    return report.failures ? 1 : 0;
}
