// ftp_queue_process_manager: the transfer queue engine. It keeps the queue's items in order,
// runs a scheduler thread that starts waiting items on FTP connections (its own, at most
// max_threads, each with a worker thread, or the remote browser's borrowed connection when
// max_threads is 0), expands folders on the browser's connection, checks sizes, retries, and
// reports every outcome to the log hook, the view and the pop-up hook.
//
// Threads: the scheduler; one worker per own connection (it stays with its connection, runs
// the rounds itself when it is free and so takes the next item at once); a transfer thread
// while the browser's connection is borrowed; one folder-expansion thread at a time; any
// caller's thread for enqueue, stop and the queries. Starting a folder's expansion also opens
// one more own connection (up to max_threads), which logs in while the folder is listed.
//
// Lock order: the engine's lock_, then the view's lock (the view's calls are made under
// lock_). Under lock_ the engine takes no connection lock itself, with one exception: stop
// and remove break off a running transfer (ftp_control::stop_data_transfer takes the
// connection's lock, briefly, and calls nothing back). Connections never call into the
// engine while holding their own lock (the done hook runs after the transfer's commands), so
// the order engine -> connection holds everywhere. The browser's connection is taken with
// try_acquire on the thread that uses it, never while holding lock_. Log, pop-up and browser
// notifications are made outside lock_. ask_lock_ (one existing-target question at a time) is
// taken with no other lock held, before lock_; the asker runs under ask_lock_ alone. The rate
// limiters' locks are leaves (taken by the data side with nothing else held).
//
// Before each file transfer the engine asks SIZE (the expected size; the listing's only where
// the server has no SIZE) and applies the existing-target rule, on the transfer's thread. A
// retry waits retry_delays_ms first; a finally failed file item stays as QUEUE_FAILED.
//
// Scheduling: a round starts at most one item, the first waiting one in queue order. A round
// runs at once when an item is added, an item finishes or a connection becomes free, and
// otherwise at the latest every poll_interval ms.
//
// Safety: a download whose name could leave its local folder (empty, ".", "..", a "/" or a
// NUL byte) is refused with an error line in the log and never enqueued. A download whose local
// target is a symbolic link is refused (browsers/path_guard.h); folder expansion never follows a
// remote link back into a folder it entered on the way down, nor deeper than max_walk_depth, and
// an upload expansion leaves out our own partial downloads.
//
// Connection limits: a server that answers a login of an own connection with 421 (too many
// connections) or with a 530 naming a limit, while other own connections of that site are
// logged in, caps the site's own connections at that number for the rest of the run; the item
// goes back to waiting for one of them to come free instead of failing.
//
// Folder expansion hands a link that turned out to be a file back to the scheduler in the same
// hold of lock_ that ends the expansion, so no round can start it while the expansion still
// holds it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/vxarr.h"
#include "foundation/vxval.h"
#include "ftp/ftp_control.h"
#include "queue/existing_target.h"
#include "queue/ftp_queue_item.h"
#include "queue/queue_host.h"

class vxlang;
class global_ftp_settings;
class auto_transfer_resolver;
class rate_limiter;

// Kinds of the outcome lines given to log_hook.
constexpr int QUEUE_LOG_DOWNLOAD = 5;
constexpr int QUEUE_LOG_UPLOAD = 4;
constexpr int QUEUE_LOG_FAILED = 3;
// Plan lines of a dry run and files left out as unchanged (LOG_STATUS of ftp_control.h).
constexpr int QUEUE_LOG_PLAN = 2;

// Shows a failure to the user (phrase 116, the path, phrase 38, the message): title, text.
using queue_popup_hook = void (*)(void* context, std::string_view title, std::string_view text);
// Gets every finished file item (good or failed) for the transfer log; called outside the lock.
using queue_record_hook = void (*)(void* context, const ftp_queue_item& item, bool failed);

// One transfer to add without a browser node (the synchronization engine's entry).
struct queue_transfer_request {
    int32_t direction = 1;          // 1 download, 0 upload
    std::string name;               // entry name, no "/"
    std::string local_folder;       // "/"-terminated or not
    std::string remote_folder;      // "/"-terminated or not
    int64_t size = -1;              // -1 unknown
    int32_t modified = 0;
    int32_t is_folder = 0;
    int32_t is_link = 0;
    int32_t transfer_type = -1;     // -1: the queue's transfer_type
    int32_t overwrite_mode = 0;
    // A folder whose two paths are not folder + name: a mirror's roots, as the user named them
    // (a local link there is followed, being the user's own choice); name is then only shown.
    std::string root_local;
    std::string root_remote;
    // The site to transfer with; null: the remote browser's site at the time of queueing.
    ftp_site_ptr site;
    // Tags the item for its owner (item_listener sees it); 0 for none.
    int64_t group = 0;
    // Added stopped: it waits for resume_items (a queue restored at start).
    bool start_stopped = false;
    // What an existing target gets: an existing_target_action, or -1 for the queue's setting
    // (existing_target_default, which may ask). Programs that queue transfers they decided on
    // themselves (synchronization, editing, mirror) keep the default; the browsers' nodes
    // (enqueue_node) take the queue's setting.
    int32_t existing_target = static_cast<int32_t>(existing_target_action::overwrite);
};

// Counters for progress displays; bytes are those of good attempts plus the running ones.
struct queue_totals {
    int64_t files_added = 0;        // file items ever added
    int64_t files_done = 0;         // finished good
    int64_t files_failed = 0;       // finished failed (refused, retries used up, killed)
    int64_t files_refused = 0;      // names refused before enqueueing
    int64_t bytes_done = 0;
    int64_t bytes_expected = 0;     // sum of known sizes of added file items
    int64_t folders_failed = 0;     // folder expansions that failed
    int64_t files_skipped = 0;      // left out by skip_unchanged or by the existing-target rule
    int64_t files_planned = 0;      // dry run: files that would be transferred
    int64_t bytes_planned = 0;
    int64_t waiting = 0, running = 0, stopped = 0;
    int64_t failed = 0;             // failed items in the queue now (kept for a retry)
};

class ftp_queue_process_manager {
public:
    ftp_queue_process_manager();
    ~ftp_queue_process_manager();  // shutdown when still running
    ftp_queue_process_manager(const ftp_queue_process_manager&) = delete;
    ftp_queue_process_manager& operator=(const ftp_queue_process_manager&) = delete;

    // running = 1. Always 0.
    int init();
    void apply_settings(const global_ftp_settings& s);
    void store_settings(global_ftp_settings& s) const;
    // Starts the scheduler thread unless it runs.
    void start();

    // Takes the local browser's operation and the browser connection (try_acquire; FTP_BUSY
    // when either is busy, 1 when the queue is not running), then enqueues each node (remote
    // nodes for direction 1, local nodes for 0) with transfer_type. 0 on success.
    int enqueue_selection(int direction, const std::vector<vxfile_node*>& nodes, std::string_view local_folder,
                          std::string_view remote_folder, int32_t mode);
    // One node: 0 when added, 1 when not (queue not running, or a refused name).
    int enqueue_node(vxfile_node& node, std::string_view local_folder, std::string_view remote_folder,
                     int32_t direction, int32_t type, int32_t mode);
    // One transfer without a node (same results as enqueue_node); id gets the item's id.
    int enqueue_transfer(const queue_transfer_request& request, queue_item_id* id = nullptr);
    // A fresh tag for queue_transfer_request::group.
    int64_t new_group() noexcept { return ++groups_; }

    int count();
    // action QUEUE_STOPPED (4) stops, QUEUE_REMOVE (8) removes. Ids no longer in the queue
    // are skipped.
    void stop_items(const std::vector<queue_item_id>& items, uint32_t action);
    void stop_all(uint32_t action);
    // Sets stopped and failed items waiting again (a failed one from its first attempt, at once).
    void resume_items(const std::vector<queue_item_id>& items);
    // Moves the items, in their queue order, to the front (to_top) or the end of the queue;
    // the view hears item_moved for each. Ids no longer in the queue are skipped.
    void move_items(const std::vector<queue_item_id>& items, bool to_top);
    // Calls f for every item in queue order, under the engine's lock: f only copies values.
    void visit_items(const std::function<void(const ftp_queue_item& item)>& f);
    // The ids of the items in queue order.
    std::vector<queue_item_id> snapshot();
    // The item's state and attempt number, or false when the queue no longer holds it.
    bool item_state(queue_item_id item, uint32_t& state, int32_t& attempt);
    // Removes every item, closes every own connection and waits until they are gone.
    void kill_all();
    // running = 0, kill_all, waits for the expansion and the scheduler, destroys the items.
    void shutdown();
    // The done hook of every connection the queue uses.
    void transfer_finished(ftp_control& connection);

    // Waits until the queue is empty (failed items kept for a retry aside), nothing expands,
    // the browser's connection is given back and every outcome is reported: true, or false
    // after timeout_ms.
    bool wait_until_empty(int timeout_ms);
    queue_totals totals();
    // Hears of every file item that leaves the queue: finished good or failed (after the record
    // hook), or removed by stop_items before it ran (failed, result FTP_CANCELLED). Called on
    // the queue's threads outside lock_; a listener must not add or remove listeners.
    using item_listener = std::function<void(const ftp_queue_item& item, bool failed)>;
    int add_item_listener(item_listener listener);
    // Once it returns the listener is not running and is never called again.
    void remove_item_listener(int id);

    // Own connections open now, and logins they made since the start (for tests and stats).
    int connection_count();
    // Own connections open now for site (logged in or logging in).
    int connection_count(const ftp_site_ptr& site);
    int64_t login_count() const noexcept { return logins_.load(); }
    // The most own connections site may have (a limit the server showed); 0 = no cap.
    int connection_cap(const ftp_site_ptr& site);

    // ---- members (set before init/start)
    queue_remote_browser* browser = nullptr;
    queue_view* view = nullptr;
    queue_local_browser* local_browser = nullptr;
    const vxlang* phrases = nullptr;
    const global_ftp_settings* settings = nullptr;
    const auto_transfer_resolver* resolver = nullptr;
    std::atomic<int32_t> retry_count{3};
    std::atomic<int32_t> max_threads{2};
    std::atomic<int32_t> transfer_type{2};
    std::atomic<int32_t> set_file_time{1};
    std::atomic<int32_t> idle_timeout{60};      // seconds an own connection may stay idle
    std::atomic<int32_t> download_failures_popups{1};
    int32_t poll_interval = 200;
    std::atomic<int> running{0};
    std::atomic<int> scheduler_running{0};
    std::atomic<int> expanding{0};
    ftp_log_hook log_hook = nullptr;
    void* log_context = nullptr;
    queue_popup_hook popup_hook = nullptr;
    void* popup_context = nullptr;
    queue_record_hook record_hook = nullptr;
    void* record_context = nullptr;
    // Folder expansion leaves out a file whose target has the same size and a time not older
    // than the source's (less a minute: listings give minutes at best).
    std::atomic<int32_t> skip_unchanged{0};
    // File items are not transferred but reported as plan lines (QUEUE_LOG_PLAN); folders are
    // listed but nothing is created on either side.
    std::atomic<int32_t> dry_run{0};
    // Downloads continue a partial file (REST) and keep it when an attempt fails or is stopped.
    std::atomic<int32_t> resume_partial{1};
    // Who answers the existing-target question (null: existing_target_default applies, and
    // where that says ask, the target is overwritten as before the question existed).
    existing_target_asker* target_asker = nullptr;
    // The action for an existing target of items that take the queue's setting (an
    // existing_target_action value; ask by default).
    std::atomic<int32_t> existing_target_default{static_cast<int32_t>(existing_target_action::ask)};
    // Pauses before the second, third, ... attempt of an item, in ms; the last one repeats.
    // Set before start.
    std::vector<int32_t> retry_delays_ms{2000, 5000, 15000};
    // Rate limits in bytes per second over all the queue's transfers of that direction
    // together (0: none). May change at any time; running transfers follow within a round.
    std::atomic<int64_t> download_limit{0};
    std::atomic<int64_t> upload_limit{0};
    // Makes changed limits count at once, rather than at the next round (any thread).
    void sync_rate_limits();

private:
    struct worker;
    using item_list = std::list<std::unique_ptr<ftp_queue_item>>;

    void scheduler_main();
    bool round_locked();                      // true when an item started
    worker* create_worker_locked(ftp_site_ptr site);
    // A connection of the engine's own for site, not yet logged in.
    std::unique_ptr<ftp_control> make_connection(const ftp_site_ptr& site);
    // The browser's connection when it is logged into site (held by the caller), else null.
    ftp_control* browser_connection_for(const ftp_site_ptr& site);
    void worker_main(worker* w);
    void borrowed_main(ftp_queue_item* item);
    void expand_main(ftp_queue_item* item);
    enum expand_result { EXPAND_FAILED, EXPAND_DONE, EXPAND_BECAME_FILE };
    expand_result expand_download(ftp_queue_item& item, ftp_control& c);
    expand_result expand_upload(ftp_queue_item& item, ftp_control& c);
    int enqueue_child(vxfile_node& node, const std::string& local_folder, const std::string& remote_folder,
                      const ftp_queue_item& parent, const std::string& entered_here);
    void log_line(int kind, std::string_view text);
    // Downloads whose local target may not be written: finishes the bound item refused; true
    // when it did.
    bool refuse_local_target(ftp_queue_item& item, ftp_control& c);
    void run_bound_item(ftp_control& c, ftp_queue_item& item, bool reused);
    int add_item_locked(std::unique_ptr<ftp_queue_item> item);
    int make_item(const queue_transfer_request& r, const vxfile_node* node, const ftp_queue_item* parent = nullptr,
                  const std::string* entered_here = nullptr, queue_item_id* id = nullptr);
    item_list::iterator find_locked(const ftp_queue_item* item);
    item_list::iterator find_locked(queue_item_id id);
    void finish_item(std::unique_ptr<ftp_queue_item> item, bool failed, int kind);
    void report_locked_removal(ftp_queue_item& item);
    void retire_joined();
    void kick_locked();
    void log_error(std::string_view text);
    const char* phrase(int n) const;
    static void done_hook_entry(void* context, ftp_control& connection);
    static void progress_entry(ftp_transfer_item* item, int64_t bytes, int32_t seconds);

    void tell_listeners(const ftp_queue_item& item, bool failed);
    // Own connections of site that are not leaving; with in_only, only those logged in or
    // logging in (under lock_).
    int site_workers_locked(const ftp_site_ptr& site, bool in_only) const;
    int cap_locked(const ftp_site_ptr& site) const;
    // After a login of w's connection failed: true when its reply is a connection limit and
    // other connections of the site are in, so the cap is lowered (under lock_); note gets the
    // line to log once lock_ is released.
    bool lower_cap_locked(const worker* w, std::string& note);
    // Before a file transfer, on the thread that runs it, no engine lock held: the size by
    // SIZE, the existing-target rule (asking where it says so), the continuation of a partial
    // file. 0 to transfer, PREPARED_SKIP when the item is left out, or a failure code (the
    // connection's result).
    static constexpr int PREPARED_SKIP = -1;
    int prepare_transfer(ftp_control& c, ftp_queue_item& item);
    // prepare_transfer, then the transfer; the connection's result holds the outcome.
    void prepare_and_transfer(ftp_control& c, ftp_queue_item& item);
    existing_target_answer decide_existing(const existing_target_question& question, int32_t rule);
    // Nothing waits, runs or is stopped: only failed items are left (under lock_).
    bool idle_locked() const { return items.size() == failed_kept_; }

    std::mutex lock_;
    // Taken after lock_ is released, never together with it; held while listeners run.
    std::mutex listeners_lock_;
    std::vector<std::pair<int, item_listener>> listeners_;
    int next_listener_ = 0;
    std::condition_variable wake_;        // the scheduler's
    std::condition_variable changed_;     // an item ended, a worker went
    bool kick_ = false;
    item_list items;
    std::list<std::unique_ptr<worker>> workers;
    std::list<std::unique_ptr<worker>> retired_;   // ended threads to join
    std::thread scheduler_;
    std::thread borrowed_;
    bool borrowed_active_ = false;
    std::thread expander_;
    int reporting_ = 0;                   // finished items whose outcome is being reported
    bool paused_ = false;                 // kill_all: start nothing meanwhile
    int live_workers_ = 0;                // worker threads not yet at their last step
    bool shut_down_ = false;
    queue_totals totals_;
    std::atomic<int64_t> logins_{0};
    queue_item_id next_id_ = 0;           // under lock_
    std::unordered_map<queue_item_id, item_list::iterator> by_id_;  // under lock_
    // Takes the item out of items and by_id_ (under lock_).
    std::unique_ptr<ftp_queue_item> erase_locked(item_list::iterator it);
    std::atomic<int64_t> groups_{0};
    // Per-site caps on own connections learnt from the servers' limits (under lock_).
    std::vector<std::pair<ftp_site_ptr, int>> caps_;
    size_t failed_kept_ = 0;              // items in state QUEUE_FAILED, under lock_
    // One existing-target question at a time, so that "the same for the rest" given to one
    // answers the next. Taken with no other lock held; lock_ may be taken under it briefly.
    std::mutex ask_lock_;
    std::optional<existing_target_answer> same_for_rest_;  // under lock_; cleared when idle
    std::shared_ptr<rate_limiter> download_limiter_;
    std::shared_ptr<rate_limiter> upload_limiter_;
};
