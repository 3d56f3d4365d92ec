// A synchronization run started from the window. It plans on a worker thread over a
// connection of its own (the remote browser's site, so the browser stays free), shows the
// planned deletions and asks before any is done, hands the transfers to the window's queue
// engine (they show in the queue view and the log like any other) and ends with a summary.
// The UI thread never waits on the network: the worker reaches it by queued calls carrying
// values.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ftp/ftp_site.h"
#include "sync/sync_engine.h"

class QWidget;
class ftp_queue_process_manager;
class sync_deletion_preview;
class ui_services;
class vxlang;

class sync_run : public QObject {
    Q_OBJECT
public:
    // queue: running, with its remote browser set (the run copies that browser's site).
    // window: the parent of the messages and the deletion preview.
    sync_run(ftp_queue_process_manager& queue, ui_services& ui, const vxlang* language, QWidget* window);
    // A run waiting for the deletion answer is cancelled; one still planning or transferring is
    // waited for (the queue engine must still exist; shutting it down first ends its transfers).
    ~sync_run() override;

    // Starts a run of job; time_equal_interval is the global sync_time_equal_interval. False
    // (and a message) while another run is going.
    bool start(const dir_sync_settings_ex& job, int32_t time_equal_interval);
    bool running() const { return running_; }
    // Asked when a run starts: whether local deletions go to the desktop's trash (the
    // local browser's Delete setting). Unset: they are removed for good.
    std::function<bool()> delete_to_trash;

    // The dialog that lists the planned deletions (created once).
    sync_deletion_preview* preview() const { return preview_; }

    // What the last run did (valid after finished).
    const sync_report& last_report() const { return report_; }
    // The planned actions of the last run (valid after planned).
    const std::vector<sync_action>& last_plan() const { return plan_; }

signals:
    // The plan is made (on the UI thread, before any question).
    void planned(int actions, int deletions);
    // The run ended: done, cancelled by the user or failed before it began; the summary box
    // (or the error) has been shown.
    void finished(bool ran);

private:
    enum decision { undecided, run_all, run_without_deleting, cancel };
    void worker_main(dir_sync_settings_ex job, int32_t tolerance, ftp_site_ptr site, bool to_trash);
    void log(int kind, const std::string& line);
    // UI thread.
    void plan_ready(int plan_failures);
    void login_failed(const QString& reason);
    void decide(int choice);
    void run_ended(bool ran);

    ftp_queue_process_manager& queue_;
    ui_services& ui_;
    const vxlang* language_;
    QWidget* window_;
    sync_deletion_preview* preview_;

    std::atomic<bool> running_{false};
    std::thread worker_;
    std::mutex lock_;  // guards decision_ (alone; nothing is taken under it)
    std::condition_variable decided_;
    decision decision_ = undecided;

    // Written by the worker before its queued call, read on the UI thread after it.
    std::vector<sync_action> plan_;
    sync_report report_;
    // The job's roots, for showing full paths (UI thread only).
    std::string local_root_;
    std::string remote_root_;
};
