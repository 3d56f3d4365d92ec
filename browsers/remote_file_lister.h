// vx_ftp_file_lister: the browser of the connected server's files. It owns the user's
// connection and shows the connection's own tree; a folder is listed once and then shown from
// that tree until Refresh. Operations run on the browser's worker thread (post), never on the
// caller's; the display hears of results through browser_display.
//
// Lock order: the connection's session lock (try_acquire, taken by begin_operation) comes
// before state_mutex_, which comes before the connection's internal mutex; alive_thread_mutex_
// before alive_mutex_; jobs_mutex_ and alive_mutex_ are held only briefly and nothing else is
// taken under them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browsers/file_lister.h"
#include "ftp/ftp_control.h"

struct ftp_profile;

// The user's connection as the window shows it. An attempt is connecting until it is connected
// or, failed or stopped, disconnected; a connected session the server ends is lost (shown at
// once, everything of it cleared) until the user connects again.
enum class remote_state : int { disconnected, connecting, connected, lost };

// The log line when a server's time difference cannot be detected.
constexpr int PHRASE_TIME_DIFFERENCE_UNKNOWN = 770;

// What the window does for the remote browser beyond the display: its title, the sounds and
// whether the transfer queue still holds items. Called on the browser's worker thread.
class remote_status {
public:
    virtual ~remote_status() = default;
    virtual void title_text(const std::string& text) = 0;
    // A sound event by its bit of the sounds setting: 1 connect, 2 disconnect, 8 operation
    // complete; the window plays it when the setting has the bit.
    virtual void play_sound(int event_bit) { (void)event_bit; }
    virtual bool queue_has_items() { return false; }
    // Removes every queued transfer and closes the queue's own connections (the user said Yes
    // to leaving the site). Called on the browser's worker, never under its connection.
    virtual void empty_queue() {}
    // The connection's state changed (any of the browser's threads, the UI thread too; must not
    // block nor call back into the browser).
    virtual void connection_state(remote_state state) { (void)state; }
};

class vx_ftp_file_lister : public vx_file_lister {
public:
    vx_ftp_file_lister(global_ftp_settings& settings, const vxlang* language);
    ~vx_ftp_file_lister() override;

    void set_status(remote_status* status) { status_ = status; }
    remote_status* status() const { return status_; }
    vxfile_tree& tree() override { return connection_.tree; }
    ftp_control& connection() { return connection_; }
    vxfile_tree& remote_tree() { return connection_.tree; }

    // Runs job on the worker thread after the jobs posted before it.
    void post(std::function<void()> job);
    // Waits until every posted job has run.
    void wait_idle();

    // Connects to a site or bookmark (bracketed; call it from the worker through post). A
    // bookmark of the site already connected only changes folder.
    int connect_profile(ftp_profile& profile);
    // Disconnects; asks first when the queue holds items (Yes empties the queue). A connect
    // attempt is ended at once instead, without a question. False when the user said No. Call
    // it from the UI thread (or any thread but the worker).
    bool disconnect();
    // From any thread: ends a connect attempt at once (its blocked socket is broken, its job
    // cleans up when it gets there); false when no attempt runs.
    bool stop_connecting();
    bool is_connected() { return connection_.logged_in != 0; }
    // Any thread.
    remote_state connection_state() const;
    // "host:port:user" of the site connected to, empty when none; the worker's (read it in a
    // posted job).
    const std::string& site_key() const { return site_key_; }
    // How many folder listings were asked of the server.
    int listings() const { return listings_; }
    // How many keep-alive commands were sent.
    int keep_alives() const { return keep_alives_; }

    std::string error_text(int code) override;
    bool path_of(const vxfile_node* node, std::string& out) override;
    int begin_operation() override;
    void end_operation(int code) override;
    bool is_busy() override;
    int do_open_folder(vxfile_node* node, bool select_first) override;
    int do_go_to_path(const std::string& path, bool select_first) override;
    int do_reload_all() override;
    int do_move(const move_list& moves) override;
    int do_delete(const std::vector<vxfile_node*>& nodes) override;
    int do_make_folder(const std::string& name) override;

    // Changes the permissions of nodes to mode (octal digits), with recursive into folders
    // and their contents, else of the entries themselves only.
    int change_permissions(const std::vector<vxfile_node*>& nodes, const std::string& mode, bool recursive = true);
    // Lists a folder for the folder tree without showing it (bracketed); nothing when it is
    // listed already.
    int expand_folder(const std::string& path);
    // Permissions may be changed: the server lists the Unix way and has not refused SITE CHMOD.
    bool permissions_supported();

    // The settings of the remote side: connection mode, columns, the rf_ filter keys and the
    // keep-alive interval; save puts back the columns and filter (the window stores the
    // folder pane's width and visibility, which it alone knows).
    void load_settings();
    void save_settings(const int current_widths[column_kinds]);
    // This browser's filter keys in the settings.
    filter_setting_keys filter_keys();

private:
    class browser_connection : public ftp_control {
    public:
        explicit browser_connection(vx_ftp_file_lister& owner) : owner_(owner) {}
        void on_error(int code) override;

    private:
        vx_ftp_file_lister& owner_;
    };

    // stopped: the attempt was ended by the user (nothing to report).
    int connect_unbracketed(ftp_profile& profile, bool& stopped);
    // "host:port:user" of the site a profile connects to.
    std::string site_key_of(ftp_profile& profile);
    // Whether connecting to profile ends the session there is (a bookmark of the site connected
    // only changes folder).
    bool connect_leaves_session(ftp_profile& profile);
    // Session changes (worker, but stop_connecting). begin: a new attempt, connecting; settle: the
    // attempt s became connected or disconnected, false when it is no longer the current one;
    // end: the current session ends (disconnected or lost), whatever it still reports is old.
    uint64_t begin_session();
    bool settle_session(uint64_t session, remote_state next);
    void end_session(remote_state next);
    bool is_current(uint64_t session) const;
    // The live session's connection failed (on_error) and nobody has shown it yet.
    bool loss_pending() const;
    void report_state_locked();
    // The status line and the window title, unless the session has ended meanwhile (0: always).
    void say(uint64_t session, const std::string& text);
    // The disconnected step's display: no rows, no folder tree, every command off, phrase 196.
    void clear_view();
    // Lists folder (the server's current folder) unless it is cached or forced.
    int list_current(bool force);
    void show_folder(vxfile_node* folder, const std::string& path, bool select_first);
    void after_lost_connection();
    void start_keep_alive(uint64_t session);
    void stop_keep_alive();
    void keep_alive_loop(uint64_t session);
    // One tick with the connection free: a closing word of the server is read at once, an idle
    // connection gets its keep-alive command.
    void keep_alive_tick(uint64_t session, int& step, bool& loss_posted);
    void worker_loop();
    // Refuses a user-typed name that holds a line break (it would add commands of its own).
    bool name_refused(const std::string& name, int phrase_number);
    // Sets last_message to the failure's text (the message's start, then the connection's
    // reason for code) and returns BROWSER_MESSAGE.
    int report_failure(const std::string& what, int code);

    browser_connection connection_{*this};
    remote_status* status_ = nullptr;
    std::string site_key_;  // host, port and user of the connected site
    int listings_ = 0;
    // The session's generation: every attempt and every end of a session takes a new one, so
    // that what an old session still reports (a late error, the keep-alive's finding, a stopped
    // attempt running out) is told apart from the current one.
    mutable std::mutex state_mutex_;  // held briefly; only non-blocking display calls under it
    remote_state state_ = remote_state::disconnected;  // under state_mutex_
    uint64_t session_ = 0;                              // under state_mutex_
    std::atomic<uint64_t> live_session_{0};  // session_ while connecting or connected, else 0
    // Set by on_error (worker, keep-alive or a queue thread): the live session it hit.
    std::atomic<uint64_t> lost_session_{0};
    std::atomic<int> lost_code_{0};
    std::atomic<int64_t> last_use_{0};  // steady clock ticks of the last operation's end
    std::atomic<int> keep_alives_{0};
    std::atomic<int> idle_seconds_{60};

    std::mutex jobs_mutex_;
    std::condition_variable jobs_changed_;
    std::deque<std::function<void()>> jobs_;
    bool running_job_ = false;
    bool stopping_ = false;
    std::thread worker_;

    std::mutex alive_thread_mutex_;  // guards alive_ itself (start, join); taken before alive_mutex_
    std::mutex alive_mutex_;
    std::condition_variable alive_wake_;
    bool alive_stop_ = true;
    std::thread alive_;
};
