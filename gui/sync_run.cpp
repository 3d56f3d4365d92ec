/*
 * Runs one folder synchronization at a time on a worker thread with its own connection, while the
 * object's own thread asks the questions and shows the results. start() launches worker_main,
 * which logs in, plans, posts plan_ready and then sleeps until decide() stores an answer; it
 * executes or gives up and posts run_ended. lock_ guards decision_ alone. plan_ and report_ are
 * handed over by order instead: the worker writes them before it posts the call that reads them.
 */
#include "gui/sync_run.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <algorithm>

#include "ftp/ftp_control.h"
#include "gui/gui_support.h"
#include "gui/local_trash.h"
#include "gui/sync_deletion_preview.h"
#include "gui/ui_services.h"
#include "queue/ftp_queue_process_manager.h"
#include "queue/queue_host.h"

namespace {

bool is_deletion(const sync_action& a) {
    return a.kind == SYNC_ACTION_DELETE_LOCAL || a.kind == SYNC_ACTION_DELETE_REMOTE;
}

// Joins with exactly one added slash where needed: "/srv" and "a/b" give "/srv/a/b", "/" and "a"
// give "/a". An empty relative path means the root itself.
std::string joined(const std::string& root, const std::string& relative) {
    if (relative.empty()) return root;
    if (!root.empty() && root.back() == '/') return root + relative;
    return root + "/" + relative;
}

}  // namespace

sync_run::sync_run(ftp_queue_process_manager& queue, ui_services& ui, const vxlang* language, QWidget* window)
    : QObject(window),
      queue_(queue),
      ui_(ui),
      language_(language),
      window_(window),
      preview_(new sync_deletion_preview(language, window)) {
    // Whatever way the preview closes, its result code arrives in decide().
    connect(preview_, &QDialog::finished, this, [this](int result) { decide(result); });
}

// A worker waiting for an answer would never end, so an open question is answered with cancel
// before joining. A decision already made stands, and the join then waits until that run is over.
sync_run::~sync_run() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (decision_ == undecided) decision_ = cancel;
    }
    decided_.notify_all();
    if (worker_.joinable()) worker_.join();
    // The window owns the preview as its Qt child; with window_ null it is freed here.
    if (!window_) delete preview_;
}

// True means only that the worker has started; later failures are reported through
// finished(false). A false return has already shown its message and emits no signal.
bool sync_run::start(const dir_sync_settings_ex& job, int32_t time_equal_interval) {
    if (running_) {
        show_warning_box(ui_, language_, window_, phrase_or(language_, 747, QStringLiteral("A synchronization is already running.")));
        return false;
    }
    if (!queue_.browser) {
        show_error_box(ui_, language_, window_, phrase_or(language_, 746, QStringLiteral("Can't start the synchronization: ")));
        return false;
    }
    // The site of the run: the one the browser is logged into now, whatever it does meanwhile.
    ftp_site_ptr site = queue_.browser->connection().site_snapshot();
    if (!site) {
        show_error_box(ui_, language_, window_,
                       phrase_or(language_, 746, QStringLiteral("Can't start the synchronization: ")) +
                           phrase_or(language_, 196, QStringLiteral("Not connected")));
        return false;
    }
    // The previous worker posted its end as its last step: joining it does not wait.
    if (worker_.joinable()) worker_.join();
    running_ = true;
    {
        // Reset before the thread starts; the last run's answer would otherwise end the new wait
        // at once.
        std::lock_guard<std::mutex> guard(lock_);
        decision_ = undecided;
    }
    plan_.clear();
    report_ = sync_report{};
    // Drops trailing slashes but keeps a lone one: "/srv/www//" becomes "/srv/www" and "/" stays.
    // An empty remote folder becomes "/", an empty local one stays empty. plan_ready puts these
    // roots before the relative paths it shows.
    auto root = [](const vxval& value, const char* empty) {
        vxval copy(value);
        std::string s = copy.str();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s.empty() ? std::string(empty) : s;
    };
    local_root_ = root(job.local_dir, "");
    remote_root_ = root(job.remote_dir, "/");
    // Asked once, on the calling thread, so the answer holds for the whole run; with no hook set
    // it is false.
    const bool to_trash = delete_to_trash && delete_to_trash();
    // The job and the site are captured by value, so the worker doesn't depend on the caller's
    // objects.
    worker_ = std::thread([this, job, time_equal_interval, site = std::move(site), to_trash] {
        worker_main(job, time_equal_interval, site, to_trash);
    });
    return true;
}

// Called from the worker and from run_ended, so the hook gets lines from both threads. Without a
// hook the line is dropped.
void sync_run::log(int kind, const std::string& line) {
    if (!queue_.log_hook) return;
    vxarr lines;
    lines.push(vxval(line + "\r\n"));
    queue_.log_hook(queue_.log_context, lines, kind);
}

// Each way out posts one closing call: login_failed, run_ended(false) or run_ended(true). Dialogs
// are left to those queued calls, which run on this object's thread.
void sync_run::worker_main(dir_sync_settings_ex job, int32_t tolerance, ftp_site_ptr site, bool to_trash) {
    // A connection of the run's own, set up as the queue sets up its own: the site the browser
    // was logged into when the run began (its transfers go there too), and the browser's log.
    ftp_control connection;
    {
        ftp_control& shared = queue_.browser->connection();
        connection.phrases = queue_.phrases;
        connection.log_hook = shared.log_hook;
        connection.log_context = shared.log_context;
        connection.create_lock();
        connection.use_site(site);
    }
    log(LOG_STATUS, phrase_or(language_, 736, QStringLiteral("Planning the synchronization...")).toStdString());
    const int r = connection.log_in();
    if (r) {
        vxval text;
        connection.error_text(r, text);
        const QString reason = QString::fromUtf8(text.str().c_str());
        QMetaObject::invokeMethod(this, [this, reason] { login_failed(reason); }, Qt::QueuedConnection);
        return;
    }

    sync_engine engine(job, connection, tolerance);
    engine.queue = &queue_;
    engine.log = [this](std::string_view line) { log(LOG_ERROR, std::string(line)); };
    if (to_trash) {
        // As the local browser's Delete does: what the run deletes can be taken back.
        engine.local_deleter = [](const std::string& path, bool, std::string& reason) {
            QString message;
            // The engine's path is raw bytes; decodeName turns them into a QString by the file
            // system's encoding.
            if (move_to_trash(QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size()))), nullptr,
                              &message))
                return true;
            // Keeps only the last line of the message: "Can't move", line break, "Disk full" gives
            // "Disk full". A one-line message is kept whole.
            reason = message.section(QLatin1Char('\n'), -1).toStdString();
            return false;
        };
    }
    std::vector<sync_action> actions;
    const int plan_failures = engine.plan(actions);
    // plan_ready reads this copy while the worker goes on with its own actions, which it may
    // shorten later.
    plan_ = actions;
    QMetaObject::invokeMethod(this, [this, plan_failures] { plan_ready(plan_failures); }, Qt::QueuedConnection);

    decision chosen;
    {
        std::unique_lock<std::mutex> guard(lock_);
        // The condition is tested before sleeping, so an answer given before the worker gets here
        // isn't missed, and a spurious wake-up goes back to waiting.
        decided_.wait(guard, [this] { return decision_ != undecided; });
        chosen = decision_;
    }
    // Leaves before execute, so a cancelled run carries out none of the planned actions.
    if (chosen == cancel) {
        connection.quit();
        QMetaObject::invokeMethod(this, [this] { run_ended(false); }, Qt::QueuedConnection);
        return;
    }
    int left_out = 0;
    if (chosen == run_all) {
        // What the user agreed to delete, for the record (after a failed listing the engine
        // deletes nothing and says so itself).
        if (!plan_failures)
            for (const sync_action& a : actions)
                if (is_deletion(a)) log(LOG_STATUS, format_action(a));
    } else {
        // remove_if keeps the other actions in their order. Of 10 actions with 3 deletions, 7 are
        // executed and 3 are added to the report as skipped.
        const auto first = std::remove_if(actions.begin(), actions.end(), is_deletion);
        left_out = static_cast<int>(actions.end() - first);
        actions.erase(first, actions.end());
    }
    sync_report report = engine.execute(actions);
    report.skipped += left_out;
    report_ = report;
    connection.quit();
    QMetaObject::invokeMethod(this, [this] { run_ended(true); }, Qt::QueuedConnection);
}

// The worker isn't joined here; the next start or the destructor does it.
void sync_run::login_failed(const QString& reason) {
    running_ = false;
    show_error_box(ui_, language_, window_,
                   phrase_or(language_, 746, QStringLiteral("Can't start the synchronization: ")) + reason);
    emit finished(false);
}

void sync_run::plan_ready(int plan_failures) {
    std::vector<sync_deletion_preview::entry> deletions;
    bool remote = false;
    // Every deletion of one run is on the same side: the target's.
    for (const sync_action& a : plan_) {
        if (!is_deletion(a)) continue;
        remote = a.kind == SYNC_ACTION_DELETE_REMOTE;
        deletions.push_back({QString::fromStdString(a.path), a.is_dir});
    }
    int actions = 0;
    // Adds 1 for each action that isn't a skip: 5 planned with 2 skips count as 3.
    for (const sync_action& a : plan_) actions += a.kind != SYNC_ACTION_SKIP;
    emit planned(actions, static_cast<int>(deletions.size()));
    // With a listing failed the engine leaves every deletion out by itself (and says so).
    if (deletions.empty() || plan_failures) {
        // Wakes the worker without showing the preview, as there is no deletion to confirm.
        decide(sync_deletion_preview::run_all);
        return;
    }
    // Plan paths are relative to the root, so "old/a.txt" under "/srv" is shown as
    // "/srv/old/a.txt". Only the preview's copies change, not the plan.
    for (auto& d : deletions) d.path = QString::fromStdString(joined(remote ? remote_root_ : local_root_, d.path.toStdString()));
    preview_->set_entries(deletions, remote);
    int uploads = 0, downloads = 0;
    for (const sync_action& a : plan_) {
        uploads += a.kind == SYNC_ACTION_UPLOAD;
        downloads += a.kind == SYNC_ACTION_DOWNLOAD;
    }
    preview_->set_copies(uploads, downloads);
    centre_over_window(preview_, window_);
    // open() returns at once; the answer comes later through the finished signal.
    preview_->open();
}

// The first answer counts and later ones are ignored. Codes are matched by name, so the two enums
// need not share values, and an unknown code means cancel.
void sync_run::decide(int choice) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (decision_ != undecided) return;
        decision_ = choice == sync_deletion_preview::run_all              ? run_all
                    : choice == sync_deletion_preview::run_without_deleting ? run_without_deleting
                                                                            : cancel;
    }
    decided_.notify_all();
}

void sync_run::run_ended(bool ran) {
    // Posting this call was the worker's last step, so the join is short; after it report_ can be
    // read without a lock.
    if (worker_.joinable()) worker_.join();
    running_ = false;
    if (ran) {
        const sync_report& r = report_;
        auto line = [this](int phrase, const char* fallback, int value) {
            return phrase_or(language_, phrase, QString::fromLatin1(fallback)) + QString::number(value);
        };
        const QStringList parts{line(742, "Copied: ", r.transferred), line(748, "Folders created: ", r.folders_made),
                                line(743, "Deleted: ", r.deleted), line(744, "Skipped: ", r.skipped),
                                line(745, "Failed: ", r.failures)};
        const QString caption = phrase_or(language_, 741, QStringLiteral("Synchronization finished"));
        // The log gets the counts on one line, the message box one per line. A single failure
        // turns the entry into an error and the box into a warning.
        log(r.failures ? LOG_ERROR : LOG_STATUS, (caption + QStringLiteral(": ") + parts.join(QStringLiteral(", "))).toStdString());
        QString text = parts.join(QLatin1Char('\n'));
        // The user removed the run's transfers: it ended there, and deleted nothing.
        if (r.stopped) {
            const QString stopped = phrase_or(language_, 50, QStringLiteral("The operation was cancelled."));
            log(LOG_STATUS, stopped.toStdString());
            text += QStringLiteral("\n\n") + stopped;
        }
        if (r.failures) {
            text += QStringLiteral("\n\n") + phrase_or(language_, 749, QStringLiteral("Details are in the log."));
            ui_.show_warning(window_, caption, text);
        } else {
            ui_.show_information(window_, caption, text);
        }
    }
    // running_ is already false here, so a receiver may start the next run. A cancelled run comes
    // straight to this signal without a summary.
    emit finished(ran);
}
