#include "browsers/remote_file_lister.h"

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

void vx_ftp_file_lister::start_keep_alive() {
    stop_keep_alive();
    std::lock_guard<std::mutex> thread_guard(alive_thread_mutex_);
    {
        std::lock_guard<std::mutex> guard(alive_mutex_);
        alive_stop_ = false;
    }
    last_use_ = std::chrono::steady_clock::now().time_since_epoch().count();
    // Read here, on the operation's thread: the settings are not the keep-alive thread's.
    idle_seconds_ = settings_.idle_timeout > 0 ? settings_.idle_timeout : 60;
    alive_ = std::thread([this] { keep_alive_loop(); });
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

void vx_ftp_file_lister::keep_alive_loop() {
    using clock = std::chrono::steady_clock;
    static const char* const cycle[] = {"TYPE I", "HELP", "SYST", "PWD", "TYPE A", "REST 0"};
    int step = 0;
    std::unique_lock<std::mutex> guard(alive_mutex_);
    for (;;) {
        const auto idle = std::chrono::seconds(idle_seconds_.load());
        const auto due = clock::time_point(clock::duration(last_use_.load())) + idle;
        if (alive_wake_.wait_until(guard, due, [&] { return alive_stop_; })) return;
        if (clock::now() < clock::time_point(clock::duration(last_use_.load())) + idle) continue;
        guard.unlock();
        // One harmless command when nobody uses the connection; a busy one needs none.
        if (connection_.logged_in && connection_.try_acquire() == 0) {
            const int r = connection_.send_command(cycle[step]);
            step = (step + 1) % 6;
            ++keep_alives_;
            if (r) {
                vxval text;
                connection_.error_text(r, text);
                connection_.log(LOG_ERROR, text.view());
            }
            last_use_ = clock::now().time_since_epoch().count();
            connection_.release();
            // The server went away while idle: the browser shows it as disconnected.
            if (lost_) post([this] {
                if (begin_operation() != 0) return;
                lost_ = true;
                end_operation(lost_code_ ? lost_code_.load() : FTP_NOT_CONNECTED);
            });
        } else {
            last_use_ = clock::now().time_since_epoch().count();
        }
        guard.lock();
    }
}

// ---------------------------------------------------------------- errors and the lock

void vx_ftp_file_lister::browser_connection::on_error(int code) {
    owner_.lost_ = true;
    owner_.lost_code_ = code;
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
    lost_ = false;
    connection_.cancel = 0;
    cancel_flag = false;
    if (display_) display_->set_busy(true);
    return 0;
}

void vx_ftp_file_lister::end_operation(int code) {
    if (code != BROWSER_BUSY) {
        if (lost_) after_lost_connection();
        last_use_ = std::chrono::steady_clock::now().time_since_epoch().count();
        connection_.release();
        if (display_) display_->set_busy(false);
    }
    vx_file_lister::end_operation(code);
}

bool vx_ftp_file_lister::is_busy() { return connection_.busy != 0; }

void vx_ftp_file_lister::after_lost_connection() {
    lost_ = false;
    stop_keep_alive();
    if (connection_.connected) connection_.close_connection();
    site_key_.clear();
    clear_rows();
    set_current(nullptr, "");
    if (display_) display_->status_text(phrase(196));
    if (status_) status_->title_text(phrase(196));
}

bool vx_ftp_file_lister::name_refused(const std::string& name, int phrase_number) {
    if (name.find_first_of("\r\n") == std::string::npos && name.find('\0') == std::string::npos) return false;
    last_message = phrase(phrase_number) + display_name(name) + ": " + phrase(12);
    return true;
}

// ---------------------------------------------------------------- connecting

int vx_ftp_file_lister::connect_profile(ftp_profile& profile) {
    const int began = begin_operation();
    if (began != 0) {
        end_operation(began);
        return began;
    }
    const int result = connect_unbracketed(profile);
    end_operation(result);
    return result;
}

int vx_ftp_file_lister::connect_unbracketed(ftp_profile& profile) {
    // A bookmark takes its site's connection fields; the site keeps what this run detects.
    ftp_profile& source = *connection_source(&profile);
    ftp_profile* site = profile.kind == PROFILE_BOOKMARK ? ftp_profile_tree::parent_of(&profile) : &profile;
    if (!site || site->kind != PROFILE_SITE) site = &profile;
    const std::string key = source.host.str() + ":" + std::to_string(source.host_port) + ":" + source.user_name.str();
    // A bookmark of the site already connected: only its folder changes.
    if (connection_.logged_in && key == site_key_ && profile.kind == PROFILE_BOOKMARK) {
        const std::string folder = profile.directory.str();
        return do_go_to_path(folder.empty() ? std::string("/") : folder, true);
    }
    if (connection_.connected) {
        if (status_ && status_->queue_has_items() && display_ &&
            !display_->ask_yes_no(phrase(194), phrase(195)))
            return FTP_CANCELLED;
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
    if (display_) display_->status_text(phrase(249) + host);
    if (status_) status_->title_text(phrase(249) + host);
    int r = connection_.log_in();
    const std::string reached = phrase(connection_.connected ? 7 : 196) + (connection_.connected ? host : std::string());
    if (display_) display_->status_text(reached);
    if (status_) status_->title_text(reached);
    if (r == 0) {
        start_keep_alive();
        r = connection_.go_to_start_directory();
    }
    if (r == 0) {
        const std::string start = connection_.current_path.str();
        r = do_go_to_path(start.empty() ? std::string("/") : start, true);
    }
    // Whatever failed, the tree is let go (a second release after the folder's own is harmless).
    if (r && display_) display_->folder_tree_changed(nullptr);
    if (r) {
        // No half-connected state: the user sees the site as not connected.
        stop_keep_alive();
        lost_ = false;
        connection_.close_connection();
        if (display_) display_->status_text(phrase(196));
        if (status_) status_->title_text(phrase(196));
        return r;
    }
    site_key_ = key;
    if (status_) status_->play_sound(1);
    if (source.time_difference_set == TIME_DIFFERENCE_DETECT && !source.anonymous_login) {
        if (display_) display_->status_text(phrase(262));
        // A failed detection leaves times as listed; the browser stays usable.
        if (connection_.detect_time_difference() == 0) {
            site->time_difference = connection_.time_difference;
            site->time_difference_set = TIME_DIFFERENCE_DETECTED;
        } else {
            connection_.log(LOG_ERROR, "The server's time difference could not be detected");
        }
        if (!connection_.logged_in) return lost_code_ ? lost_code_.load() : static_cast<int>(FTP_NOT_CONNECTED);
        return do_reload_all();
    }
    return 0;
}

bool vx_ftp_file_lister::disconnect() {
    if (status_ && status_->queue_has_items() && display_ && !display_->ask_yes_no(phrase(194), phrase(195)))
        return false;
    stop_keep_alive();
    post([this] {
        // A transfer on the connection is broken off first; it gives the connection back.
        if (connection_.acquire_waiting(2000) != 0) {
            connection_.break_connection();
            if (connection_.acquire_waiting(10000) != 0) {
                if (display_) display_->show_error(phrase(68));
                return;
            }
        }
        connection_.log_out();
        connection_.release();
        site_key_.clear();
        clear_rows();
        set_current(nullptr, "");
        if (display_) display_->status_text(phrase(196));
        if (status_) {
            status_->title_text(phrase(196));
            status_->play_sound(2);
        }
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
    if (display_) display_->status_text(path.empty() ? phrase(34) : phrase(39) + display_name(path));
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
