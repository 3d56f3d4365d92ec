#include "browsers/remote_file_lister.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "browsers/permission_rules.h"
#include "ftp/listing_parser.h"
#include "ftp/ftp_reply.h"

vx_ftp_file_lister::vx_ftp_file_lister(global_ftp_settings& settings, const vxlang* language)
    : vx_file_lister(true, settings, language) {
    connection_.phrases = language;
    worker_ = std::thread([this] { worker_loop(); });
}

vx_ftp_file_lister::~vx_ftp_file_lister() {
    stop_keep_alive();
    {
        std::lock_guard<std::mutex> guard(jobs_mutex_);
        stopping_ = true;
    }
    jobs_changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    stop_keep_alive();  // a job run just now may have started it again
    join_transfers();
    if (connection_.connected) connection_.log_out();
}

// ---------------------------------------------------------------- the worker

void vx_ftp_file_lister::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> guard(jobs_mutex_);
        jobs_.push_back(std::move(job));
    }
    jobs_changed_.notify_all();
}

void vx_ftp_file_lister::wait_idle() {
    std::unique_lock<std::mutex> guard(jobs_mutex_);
    jobs_changed_.wait(guard, [&] { return jobs_.empty() && !running_job_; });
}

void vx_ftp_file_lister::worker_loop() {
    std::unique_lock<std::mutex> guard(jobs_mutex_);
    for (;;) {
        jobs_changed_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping with nothing left
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        running_job_ = true;
        guard.unlock();
        job();
        guard.lock();
        running_job_ = false;
        jobs_changed_.notify_all();
    }
}

// ---------------------------------------------------------------- the keep-alive

void vx_ftp_file_lister::start_keep_alive(uint64_t session) {
    stop_keep_alive();
    std::lock_guard<std::mutex> thread_guard(alive_thread_mutex_);
    {
        std::lock_guard<std::mutex> guard(alive_mutex_);
        alive_stop_ = false;
    }
    last_use_ = std::chrono::steady_clock::now().time_since_epoch().count();
    // Read here, on the operation's thread: the settings are not the keep-alive thread's.
    idle_seconds_ = settings_.idle_timeout > 0 ? settings_.idle_timeout : 60;
    alive_ = std::thread([this, session] { keep_alive_loop(session); });
}

void vx_ftp_file_lister::stop_keep_alive() {
    {
        std::lock_guard<std::mutex> guard(alive_mutex_);
        alive_stop_ = true;
    }
    alive_wake_.notify_all();
    // The window's thread (closing) and the worker (a lost connection) may both stop it.
    std::lock_guard<std::mutex> thread_guard(alive_thread_mutex_);
    if (alive_.joinable() && alive_.get_id() != std::this_thread::get_id()) alive_.join();
}

void vx_ftp_file_lister::keep_alive_loop(uint64_t session) {
    using clock = std::chrono::steady_clock;
    int step = 0;
    bool loss_posted = false;
    std::unique_lock<std::mutex> guard(alive_mutex_);
    for (;;) {
        const auto due = clock::time_point(clock::duration(last_use_.load())) + std::chrono::seconds(idle_seconds_.load());
        // A tick at least every 200 ms: a server that ends the session while nobody uses the
        // connection is shown then, not when the next command fails.
        const auto wake = std::min(due, clock::now() + std::chrono::milliseconds(200));
        if (alive_wake_.wait_until(guard, wake, [&] { return alive_stop_; })) return;
        guard.unlock();
        keep_alive_tick(session, step, loss_posted);
        guard.lock();
    }
}

void vx_ftp_file_lister::keep_alive_tick(uint64_t session, int& step, bool& loss_posted) {
    using clock = std::chrono::steady_clock;
    static const char* const cycle[] = {"TYPE I", "HELP", "SYST", "PWD", "TYPE A", "REST 0"};
    if (connection_.logged_in && connection_.try_acquire() == 0) {
        const bool idle = clock::now() >= clock::time_point(clock::duration(last_use_.load())) +
                                               std::chrono::seconds(idle_seconds_.load());
        // Holding the connection, this thread alone reads its socket.
        pollfd ready{connection_.control_socket.handle(), POLLIN, 0};
        if (ready.fd >= 0 && ::poll(&ready, 1, 0) > 0) {
            // The server spoke unasked: a closing "421", or the end of the connection. Either
            // ends the session through on_error.
            connection_.read_reply();
        } else if (idle) {
            // One harmless command when nobody uses the connection; a busy one needs none.
            const int r = connection_.send_command(cycle[step]);
            step = (step + 1) % 6;
            ++keep_alives_;
            if (r) {
                vxval text;
                connection_.error_text(r, text);
                connection_.log(LOG_ERROR, text.view());
            }
            last_use_ = clock::now().time_since_epoch().count();
        }
        connection_.release();
    } else if (connection_.busy) {
        last_use_ = clock::now().time_since_epoch().count();
    }
    // The server went away: the worker shows it (once), unless the session ended meanwhile.
    if (!loss_posted && loss_pending() && live_session_ == session) {
        loss_posted = true;
        post([this, session] {
            if (live_session_ != session || !loss_pending()) return;
            if (begin_operation() != 0) return;
            end_operation(0);
        });
    }
}

// ---------------------------------------------------------------- errors and the lock

void vx_ftp_file_lister::browser_connection::on_error(int code) {
    // An error of a session that already ended (its QUIT, a stopped attempt) is nobody's loss.
    owner_.lost_code_ = code;
    owner_.lost_session_ = owner_.live_session_.load();
}

// ---------------------------------------------------------------- the session's state

remote_state vx_ftp_file_lister::connection_state() const {
    std::lock_guard<std::mutex> guard(state_mutex_);
    return state_;
}

void vx_ftp_file_lister::report_state_locked() {
    if (display_) display_->connection_state_changed(state_);
    if (status_) status_->connection_state(state_);
}

uint64_t vx_ftp_file_lister::begin_session() {
    std::lock_guard<std::mutex> guard(state_mutex_);
    const uint64_t session = ++session_;
    connection_.cancel = 0;
    lost_session_ = 0;
    live_session_ = session;
    state_ = remote_state::connecting;
    report_state_locked();
    return session;
}

bool vx_ftp_file_lister::settle_session(uint64_t session, remote_state next) {
    std::lock_guard<std::mutex> guard(state_mutex_);
    if (session != session_) return false;
    state_ = next;
    live_session_ = next == remote_state::connected ? session : 0;
    report_state_locked();
    return true;
}

void vx_ftp_file_lister::end_session(remote_state next) {
    std::lock_guard<std::mutex> guard(state_mutex_);
    ++session_;
    live_session_ = 0;
    if (state_ == next) return;
    state_ = next;
    report_state_locked();
}

bool vx_ftp_file_lister::is_current(uint64_t session) const {
    std::lock_guard<std::mutex> guard(state_mutex_);
    return session == session_;
}

bool vx_ftp_file_lister::loss_pending() const {
    const uint64_t lost = lost_session_;
    return lost != 0 && lost == live_session_;
}

bool vx_ftp_file_lister::stop_connecting() {
    std::lock_guard<std::mutex> guard(state_mutex_);
    if (state_ != remote_state::connecting) return false;
    ++session_;
    live_session_ = 0;
    state_ = remote_state::disconnected;
    // The attempt's blocked connect or read ends now; its job finds its session gone and
    // cleans up when it gets there.
    connection_.cancel = 1;
    connection_.stop_data_transfer();
    connection_.break_connection();
    report_state_locked();
    if (display_) display_->status_text(phrase(196));
    if (status_) status_->title_text(phrase(196));
    return true;
}

void vx_ftp_file_lister::say(uint64_t session, const std::string& text) {
    std::lock_guard<std::mutex> guard(state_mutex_);
    if (session != 0 && session != session_) return;
    if (display_) display_->status_text(text);
    if (status_) status_->title_text(text);
}

std::string vx_ftp_file_lister::error_text(int code) {
    switch (code) {
        case BROWSER_BUSY: return phrase(68);
        case FTP_CANCELLED: return phrase(50);
        case BROWSER_MESSAGE: return last_message;
        default: {
            vxval text;
            connection_.error_text(code, text);
            return text.str();
        }
    }
}

bool vx_ftp_file_lister::path_of(const vxfile_node* node, std::string& out) {
    out.clear();
    if (!node) return false;
    out = vxfile_tree::node_path(node).str();
    return !out.empty();
}

int vx_ftp_file_lister::begin_operation() {
    // A keep-alive command holds the connection for a moment only; a queue transfer holds it
    // for long, and then the user hears that the connection is busy.
    if (connection_.try_acquire() != 0 && connection_.acquire_waiting(2000) != 0) return BROWSER_BUSY;
    connection_.cancel = 0;
    cancel_flag = false;
    if (display_) display_->set_busy(true);
    return 0;
}

void vx_ftp_file_lister::end_operation(int code) {
    if (code != BROWSER_BUSY) {
        if (loss_pending()) {
            // Shown with the reason, also when the operation itself got through.
            if (code == 0) code = lost_code_ ? lost_code_.load() : static_cast<int>(FTP_NOT_CONNECTED);
            after_lost_connection();
        }
        last_use_ = std::chrono::steady_clock::now().time_since_epoch().count();
        connection_.release();
        if (display_) display_->set_busy(false);
    }
    vx_file_lister::end_operation(code);
}

bool vx_ftp_file_lister::is_busy() { return connection_.busy != 0; }

void vx_ftp_file_lister::after_lost_connection() {
    end_session(remote_state::lost);
    stop_keep_alive();
    if (connection_.connected) connection_.close_connection();
    clear_view();
}

void vx_ftp_file_lister::clear_view() {
    site_key_.clear();
    // Rows first: they point into the tree.
    clear_rows();
    set_current(nullptr, "");
    if (display_) display_->folder_tree_about_to_change();
    connection_.tree.clear();
    connection_.current_node = nullptr;
    if (display_) display_->folder_tree_changed(nullptr);
    redisplay(false);  // no rows, every folder and entry command off, the path line empty
    say(0, phrase(196));
}

bool vx_ftp_file_lister::name_refused(const std::string& name, int phrase_number) {
    if (name.find_first_of("\r\n") == std::string::npos && name.find('\0') == std::string::npos) return false;
    last_message = phrase(phrase_number) + display_name(name) + ": " + phrase(12);
    return true;
}

// ---------------------------------------------------------------- connecting

std::string vx_ftp_file_lister::site_key_of(ftp_profile& profile) {
    ftp_profile& source = *connection_source(&profile);
    return source.host.str() + ":" + std::to_string(source.host_port) + ":" + source.user_name.str();
}

bool vx_ftp_file_lister::connect_leaves_session(ftp_profile& profile) {
    if (!connection_.connected && live_session_ == 0) return false;
    return !(connection_.logged_in && profile.kind == PROFILE_BOOKMARK && site_key_of(profile) == site_key_);
}

int vx_ftp_file_lister::connect_profile(ftp_profile& profile) {
    // Leaving a session while transfers wait: asked before the connection is taken. No changes
    // nothing and reports nothing; Yes empties the queue (and its connections to the old site).
    if (connect_leaves_session(profile) && status_ && status_->queue_has_items()) {
        if (display_ && !display_->ask_yes_no(phrase(194), phrase(195))) return FTP_CANCELLED;
        status_->empty_queue();
    }
    const int began = begin_operation();
    if (began != 0) {
        end_operation(began);
        return began;
    }
    bool stopped = false;
    const int result = connect_unbracketed(profile, stopped);
    // A certificate the user can judge goes to the window's question instead of an error box.
    const bool asked = !stopped &&
                       (result == FTP_TLS_CERTIFICATE_UNTRUSTED || result == FTP_TLS_CERTIFICATE_CHANGED) &&
                       display_ && display_->certificate_refused(connection_.tls_info().certificate);
    end_operation(stopped || asked ? 0 : result);
    return result;
}

int vx_ftp_file_lister::connect_unbracketed(ftp_profile& profile, bool& stopped) {
    // A bookmark takes its site's connection fields; the site keeps what this run detects.
    ftp_profile& source = *connection_source(&profile);
    ftp_profile* site = profile.kind == PROFILE_BOOKMARK ? ftp_profile_tree::parent_of(&profile) : &profile;
    if (!site || site->kind != PROFILE_SITE) site = &profile;
    const std::string key = site_key_of(profile);
    // A bookmark of the site already connected: only its folder changes.
    if (!connect_leaves_session(profile)) {
        if (profile.kind == PROFILE_BOOKMARK && connection_.logged_in) {
            const std::string folder = profile.directory.str();
            return do_go_to_path(folder.empty() ? std::string("/") : folder, true);
        }
    } else {
        // The old session ends first: what it says while it goes (its QUIT meeting a closed
        // connection) is not a loss of the new one.
        end_session(remote_state::disconnected);
        stop_keep_alive();
        connection_.log_out();
    }
    site_key_.clear();
    clear_rows();
    set_current(nullptr, "");
    if (display_) display_->folder_tree_about_to_change();
    connection_.tree.clear();
    connection_.current_node = nullptr;
    // The tree stays held still while logging in makes its first nodes: the start folder's
    // showing (or the failure) lets it go.
    apply_with_proxy(source, connection_, settings_.proxies);
    const std::string host = source.host.str();
    const uint64_t session = begin_session();
    say(session, phrase(249) + host);
    int r = connection_.log_in();
    say(session, phrase(connection_.connected ? 7 : 196) + (connection_.connected ? host : std::string()));
    if (r == 0 && is_current(session)) {
        start_keep_alive(session);
        r = connection_.go_to_start_directory();
    }
    if (r == 0 && is_current(session)) {
        const std::string start = connection_.current_path.str();
        r = do_go_to_path(start.empty() ? std::string("/") : start, true);
    }
    if (r != 0 || !settle_session(session, remote_state::connected)) {
        // Failed or stopped: no half-connected state, the user sees the site as not connected.
        stopped = !is_current(session);
        stop_keep_alive();
        connection_.close_connection();
        if (stopped) {
            connection_.log(LOG_ERROR, phrase(50));
            r = FTP_CANCELLED;
        } else {
            settle_session(session, remote_state::disconnected);
        }
        clear_view();
        return r;
    }
    site_key_ = key;
    if (status_) status_->play_sound(1);
    if (source.time_difference_set == TIME_DIFFERENCE_DETECT && !source.anonymous_login) {
        if (display_) display_->status_text(phrase(262));
        // A failed detection leaves times as listed; the browser stays usable. A server that
        // cannot give it once (no write permission, say) is not asked again in this run until
        // the user ticks the site's detection box again.
        if (connection_.detect_time_difference() == 0) {
            site->time_difference = connection_.time_difference;
            site->time_difference_set = TIME_DIFFERENCE_DETECTED;
        } else {
            site->time_difference_set = TIME_DIFFERENCE_FAILED;
            connection_.log(LOG_STATUS, phrase(PHRASE_TIME_DIFFERENCE_UNKNOWN));
        }
        if (!connection_.logged_in) return lost_code_ ? lost_code_.load() : static_cast<int>(FTP_NOT_CONNECTED);
        return do_reload_all();
    }
    return 0;
}

bool vx_ftp_file_lister::disconnect() {
    // An attempt ends at once, whatever holds it; nothing was transferred through it yet.
    if (stop_connecting()) return true;
    // Lost or never connected: nothing to leave, nothing to ask.
    if (connection_state() != remote_state::connected) return true;
    const bool asked = status_ && status_->queue_has_items();
    if (asked && display_ && !display_->ask_yes_no(phrase(194), phrase(195))) return false;
    post([this, asked] {
        // The queue first: its transfers give the browser's connection back as they end.
        if (asked && status_) status_->empty_queue();
        const bool was_connected = connection_.connected != 0;
        // From here on what the session says while it ends (a broken read, its QUIT) is no loss.
        end_session(remote_state::disconnected);
        // A transfer or keep-alive command on the connection is broken off first; it gives the
        // connection back.
        if (connection_.acquire_waiting(2000) != 0) {
            connection_.break_connection();
            if (connection_.acquire_waiting(10000) != 0) {
                if (display_) display_->show_error(phrase(68));
                return;
            }
        }
        stop_keep_alive();
        connection_.log_out();
        clear_view();
        connection_.release();
        if (status_ && was_connected) status_->play_sound(2);
    });
    return true;
}

// ---------------------------------------------------------------- navigating

int vx_ftp_file_lister::list_current(bool force) {
    vxfile_node* folder = connection_.current_node;
    if (!folder) return FTP_NOT_CONNECTED;
    if (!force && !folder->needs_listing) return 0;
    // A listing replaces the folder's whole subtree: rows within it go first.
    if (current_folder_ && vxfile_tree::is_within(current_folder_, folder)) clear_rows();
    if (display_) {
        display_->status_text(phrase(40) + display_name(folder->name.str()));
        // The folder itself may be a row of the list shown: both views hold still until the
        // folder is shown (show_folder) or the failure is reported.
        display_->rows_about_to_change();
        display_->folder_tree_about_to_change();
    }
    ++listings_;
    const int r = connection_.list_directory("");
    if (r == 0) folder->needs_listing = 0;
    return r;
}

void vx_ftp_file_lister::show_folder(vxfile_node* folder, const std::string& path, bool select_first) {
    set_current(folder, path);
    redisplay(select_first);
    if (display_) {
        display_->folder_tree_changed(folder);
        display_->path_text(path);
    }
}

int vx_ftp_file_lister::do_go_to_path(const std::string& path, bool select_first) {
    if (!connection_.logged_in) return FTP_NOT_CONNECTED;
    if (name_refused(path, 25)) return BROWSER_MESSAGE;
    if (display_) {
        display_->status_text(path.empty() ? phrase(34) : phrase(39) + display_name(path));
        // Changing folder adds the path's nodes to the tree (the root too, after a Refresh):
        // the folder tree holds still until the folder is shown or the failure reported.
        display_->folder_tree_about_to_change();
    }
    int r = connection_.change_directory(path);
    if (r == 0) r = list_current(false);
    if (r) {
        if (display_) {
            display_->folder_tree_changed(nullptr);
            display_->rows_changed();
        }
        return r;
    }
    show_folder(connection_.current_node, connection_.current_path.str(), select_first);
    return 0;
}

int vx_ftp_file_lister::do_open_folder(vxfile_node* node, bool select_first) {
    if (!node) {
        if (!current_folder_ || !current_folder_->parent_node()) return BROWSER_FAILED;
        node = current_folder_->parent_node();
    }
    std::string path;
    // A link is entered through its target's path as the server sees it: it becomes a folder.
    if (node->is_link()) {
        std::string parent;
        path_of(node->parent_node(), parent);
        path = (parent == "/" ? "" : parent) + "/" + node->name.str();
    } else if (!path_of(node, path)) {
        return BROWSER_FAILED;
    }
    const bool link = node->is_link();
    const int r = do_go_to_path(path, select_first);
    if (link && connection_.logged_in) {
        // Entered, or pointing at a folder we know: a folder from now on; its icon is redone.
        // The node may be shown in the tree or the list: they hold still meanwhile.
        if (display_) {
            display_->rows_about_to_change();
            display_->folder_tree_about_to_change();
        }
        const vxfile_node* target = connection_.tree.resolve_link(node);
        node->is_dir = (r == 0 || (target && target->is_dir)) ? 1 : 0;
        node->link_followed = 1;
        node->icon_ready = 0;
        if (display_) {
            display_->folder_tree_changed(current_folder_);
            display_->rows_changed();
        }
    }
    return r;
}

int vx_ftp_file_lister::do_reload_all() {
    if (!connection_.logged_in) return FTP_NOT_CONNECTED;
    // Refresh forgets every cached listing; the folder shown is listed again.
    const std::string back = shown_path_.empty() ? std::string("/") : shown_path_;
    clear_rows();
    set_current(nullptr, "");
    if (display_) display_->folder_tree_about_to_change();
    connection_.tree.clear();
    connection_.current_node = nullptr;
    if (display_) display_->folder_tree_changed(nullptr);
    return do_go_to_path(back, false);
}

// ---------------------------------------------------------------- changes

namespace {

// Re-reads the shown folder after a change, keeping the first failure.
int keep_first(int first, int later) { return first ? first : later; }

}  // namespace

int vx_ftp_file_lister::report_failure(const std::string& what, int code) {
    vxval reason;
    connection_.error_text(code, reason);
    last_message = what + ": " + reason.str();
    return BROWSER_MESSAGE;
}

int vx_ftp_file_lister::do_move(const move_list& moves) {
    int result = 0;
    for (const move_pair& m : moves) {
        if (cancel_flag) {
            result = FTP_CANCELLED;
            break;
        }
        if (name_refused(m.new_path, 32)) {
            result = BROWSER_MESSAGE;
            break;
        }
        if (display_) display_->progress_detail(phrase(63) + display_name(m.old_path));
        const int r = connection_.rename(m.old_path, m.new_path);
        if (r) {
            result = report_failure(phrase(32) + display_name(m.old_path) + phrase(33) + display_name(m.new_path), r);
            break;
        }
    }
    if (current_folder_ && connection_.logged_in) result = keep_first(result, do_reload_all());
    return result;
}

int vx_ftp_file_lister::do_delete(const std::vector<vxfile_node*>& nodes) {
    int result = 0;
    // Paths first, each with its node: deleting an entry may change the tree under the rest.
    std::vector<std::pair<vxfile_node*, std::string>> targets;
    for (vxfile_node* n : nodes) {
        std::string p;
        if (path_of(n, p)) targets.emplace_back(n, std::move(p));
    }
    for (const auto& [node, p] : targets) {
        if (cancel_flag) {
            result = FTP_CANCELLED;
            break;
        }
        if (display_) display_->progress_detail(phrase(75) + display_name(std::string(node->name.text().view())));
        // The connection deletes by name in the folder it stands in.
        const std::string parent = p.substr(0, p.find_last_of('/'));
        int r = connection_.change_directory(parent.empty() ? std::string("/") : parent);
        if (r == 0) r = connection_.delete_node(node);
        if (r) {
            result = report_failure(phrase(30) + display_name(p), r);
            break;
        }
    }
    if (current_folder_ && connection_.logged_in) result = keep_first(result, do_reload_all());
    return result;
}

int vx_ftp_file_lister::do_make_folder(const std::string& name) {
    if (name.empty() || name_refused(name, 99)) {
        if (name.empty()) last_message = phrase(99);
        return BROWSER_MESSAGE;
    }
    std::string path = name;
    if (path.front() != '/') path = (shown_path_ == "/" ? std::string() : shown_path_) + "/" + name;
    int result = connection_.make_directory(path);
    if (result) result = report_failure(phrase(99) + display_name(name), result);
    if (current_folder_ && connection_.logged_in) result = keep_first(result, do_reload_all());
    return result;
}

int vx_ftp_file_lister::change_permissions(const std::vector<vxfile_node*>& nodes, const std::string& mode,
                                           bool recursive) {
    const int began = begin_operation();
    if (began != 0) {
        end_operation(began);
        return began;
    }
    int result = 0;
    if (mode.empty() || mode.size() > 4 || mode.find_first_not_of("01234567") != std::string::npos) {
        last_message = phrase(74) + display_name(mode);
        result = BROWSER_MESSAGE;
    }
    connection_.chmod_mode.assign(mode.c_str());
    for (size_t i = 0; result == 0 && i < nodes.size(); ++i) {
        if (cancel_flag) {
            result = FTP_CANCELLED;
            break;
        }
        std::string p;
        if (!path_of(nodes[i], p)) continue;
        if (display_) display_->progress_detail(phrase(41) + display_name(std::string(nodes[i]->name.text().view())));
        const std::string parent = p.substr(0, p.find_last_of('/'));
        int r = connection_.change_directory(parent.empty() ? std::string("/") : parent);
        if (r == 0) r = recursive ? connection_.chmod_node(nodes[i]) : connection_.chmod_path(p);
        if (r) result = report_failure(phrase(74) + display_name(p), r);
    }
    if (current_folder_ && connection_.logged_in) result = keep_first(result, do_reload_all());
    end_operation(result);
    return result;
}

bool vx_ftp_file_lister::permissions_supported() {
    return perm_refusal_phrase((connection_.listing_flags & LISTING_UNIX) != 0, connection_.chmod_supported != 0) == 0;
}

int vx_ftp_file_lister::expand_folder(const std::string& path) {
    const int began = begin_operation();
    if (began != 0) {
        end_operation(began);
        return began;
    }
    int r = connection_.logged_in ? 0 : static_cast<int>(FTP_NOT_CONNECTED);
    if (r == 0 && name_refused(path, 25)) r = BROWSER_MESSAGE;
    vxfile_node* folder = r == 0 ? connection_.tree.find_path(path, nullptr) : nullptr;
    if (r == 0 && folder && folder->needs_listing) {
        // The connection stands in the listed folder afterwards; the browser goes back so that
        // relative commands keep meaning the folder shown.
        const std::string back = shown_path_;
        // Listing a folder above the one shown replaces the nodes shown: it is shown afresh.
        const bool shown_within = current_folder_ && vxfile_tree::is_within(current_folder_, folder);
        if (display_) display_->folder_tree_about_to_change();
        r = connection_.change_directory(path);
        if (r == 0) r = list_current(false);
        if (shown_within) {
            set_current(nullptr, "");
            if (r == 0) r = do_go_to_path(back, false);
        } else if (r == 0 && !back.empty()) {
            r = connection_.change_directory(back);
        }
        if (display_) display_->folder_tree_changed(nullptr);
    }
    end_operation(r);
    return r;
}

void vx_ftp_file_lister::load_settings() {
    connection_.passive = settings_.is_passive ? 1 : 0;
    connection_.allow_passive_drop_to_port = settings_.allow_passive_drop_to_port;
    load_columns();
    load_filter_keys(filter, filter_keys());
    connection_.keep_alive_interval = settings_.idle_timeout;
    idle_seconds_ = settings_.idle_timeout > 0 ? settings_.idle_timeout : 60;
}

void vx_ftp_file_lister::save_settings(const int current_widths[column_kinds]) {
    save_columns(current_widths);
    save_filter_keys(filter, filter_keys());
}

filter_setting_keys vx_ftp_file_lister::filter_keys() {
    global_ftp_settings& k = settings_;
    return {k.rf_files_include, k.rf_files_skip, k.rf_time_filter, k.rf_time_start,
            k.rf_time_end,      k.rf_size_filter, k.rf_size_start, k.rf_size_end};
}
