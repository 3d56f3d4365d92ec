#include "queue/ftp_queue_process_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ctime>
#include <map>
#include <optional>
#include <type_traits>
#include <unordered_set>

#include "browsers/file_tree.h"
#include "browsers/path_guard.h"
#include "config/auto_transfer_resolver.h"
#include "config/global_ftp_settings.h"
#include "config/vxlang.h"
#include "ftp/ftp_reply.h"
#include "ftp/partial_download.h"
#include "ftp/rate_limiter.h"
#include "text/vxpipe.h"

// One own connection and the thread that serves it.
struct ftp_queue_process_manager::worker {
    ftp_site_ptr site;                // the only site this connection serves
    std::unique_ptr<ftp_control> connection;
    std::thread thread;
    ftp_queue_item* item = nullptr;   // assigned item, under lock_
    bool quit = false;                // kill_all asks it to end, under lock_
    bool broken = false;              // stop_items broke its control connection, under lock_
    bool warming = false;             // logging in before it has an item, under lock_
    std::condition_variable wake;
};

// The transfer type and permissions the rules give a file name (binary without rules).
void queue_resolve_type(const auto_transfer_resolver* resolver, std::string_view name, uint32_t& type,
                        uint32_t& chmod) {
    transfer_rule rule;
    if (resolver) rule = resolver->resolve_transfer(name);
    type = rule.transfer;
    chmod = rule.chmod;
}

namespace {

void append_part(std::string& out, std::string_view s) { out.append(s); }
void append_part(std::string& out, const char* s) { out.append(s ? s : ""); }
void append_part(std::string& out, const std::string& s) { out.append(s); }
template <typename T>
    requires std::is_integral_v<T>
void append_part(std::string& out, T v) {
    out.append(std::to_string(v));
}

template <typename... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    (append_part(out, parts), ...);
    return out;
}

void put(vxval& v, std::string_view s) { v.assign_bytes(s.data(), static_cast<int>(s.size())); }

// English texts for when no phrase table is loaded.
const char* fallback_phrase(int n) {
    switch (n) {
    case 25: return "Can't read folder ";
    case 38: return ":\n";
    case 99: return "Can't create folder ";
    case 107: return " exists and is not a folder";
    case 116: return "Transfer failed: ";
    case 117: return "Can't receive data from the server.";
    case 118: return "Can't write the local file.";
    case 119: return "Can't read the local file.";
    case 120: return "Can't send data to the server.";
    case 121: return "Downloaded ";
    case 122: return "Uploaded ";
    case 123: return "Download failed: ";
    case 124: return "Upload failed: ";
    case 125: return " - ";
    case 286: return "OK";
    case 288: return "Can't create remote folder ";
    case 900: return "Skipped (the target exists): ";
    case 901: return "No free name for ";
    default: return "";
    }
}

std::string with_slash(std::string_view folder) {
    std::string s(folder);
    while (!s.empty() && s.back() == '/') s.pop_back();
    s.push_back('/');
    return s;
}

bool name_is_plain(std::string_view name) {
    std::string ignored;
    return local_child_path("", name, ignored);
}

int64_t local_file_size(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// Listings give the minute at best: a target this much older still counts as up to date.
constexpr int32_t unchanged_slack = 60;

// The target already holds the source: same size, and not older than the source.
bool looks_unchanged(int64_t source_size, int32_t source_time, int64_t target_size, int32_t target_time) {
    return source_size >= 0 && source_size == target_size &&
           static_cast<int64_t>(target_time) >= static_cast<int64_t>(source_time) - unchanged_slack;
}

// "name (n).ext" (the extension kept; a leading dot is no extension).
std::string numbered_name(std::string_view name, int n) {
    const size_t dot = name.rfind('.');
    const bool has_ext = dot != std::string_view::npos && dot > 0;
    std::string out(has_ext ? name.substr(0, dot) : name);
    out += " (" + std::to_string(n) + ")";
    if (has_ext) out += name.substr(dot);
    return out;
}

bool local_name_free(const std::string& folder, const std::string& name) {
    struct stat st {};
    const std::string path = folder + name;
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The first "name (n).ext" free in the local folder; empty when none is.
std::string free_local_name(const std::string& folder, std::string_view name) {
    for (int n = 1; n < 1000; ++n) {
        std::string candidate = numbered_name(name, n);
        if (local_name_free(folder, candidate)) return candidate;
    }
    return {};
}

std::string printable(std::string_view name) {
    std::string out;
    for (char ch : name) out.push_back(ch == '\0' ? '?' : ch);
    return out;
}

}  // namespace

ftp_queue_process_manager::ftp_queue_process_manager()
    : download_limiter_(std::make_shared<rate_limiter>()), upload_limiter_(std::make_shared<rate_limiter>()) {}

void ftp_queue_process_manager::sync_rate_limits() {
    download_limiter_->set_rate(download_limit.load());
    upload_limiter_->set_rate(upload_limit.load());
}

ftp_queue_process_manager::~ftp_queue_process_manager() {
    shutdown();
}

const char* ftp_queue_process_manager::phrase(int n) const {
    const char* p = phrases ? phrases->phrase(n) : nullptr;
    return p && *p ? p : fallback_phrase(n);
}

int ftp_queue_process_manager::init() {
    running = 1;
    return 0;
}

void ftp_queue_process_manager::apply_settings(const global_ftp_settings& s) {
    transfer_type = s.transfer_type;
    retry_count = s.retry_count < 1 ? 1 : s.retry_count;
    max_threads = s.max_download_threads < 0 ? 0 : s.max_download_threads;
    set_file_time = s.set_remote_time_on_download ? 1 : 0;
    idle_timeout = s.idle_timeout;
    download_failures_popups = s.download_failures_popups ? 1 : 0;
    existing_target_default = s.existing_target_action >= 0 && s.existing_target_action <= 5 ? s.existing_target_action : 0;
    // KiB per second in the settings; the window's quick switch turns both off.
    download_limit = s.speed_limits_on && s.download_limit_kib > 0 ? int64_t{s.download_limit_kib} * 1024 : 0;
    upload_limit = s.speed_limits_on && s.upload_limit_kib > 0 ? int64_t{s.upload_limit_kib} * 1024 : 0;
    sync_rate_limits();
}

void ftp_queue_process_manager::store_settings(global_ftp_settings& s) const {
    s.transfer_type = transfer_type;
}

void ftp_queue_process_manager::start() {
    std::lock_guard<std::mutex> guard(lock_);
    if (scheduler_running || !running) return;
    scheduler_running = 1;
    scheduler_ = std::thread([this] { scheduler_main(); });
}

void ftp_queue_process_manager::kick_locked() {
    kick_ = true;
    wake_.notify_one();
}

void ftp_queue_process_manager::log_error(std::string_view text) {
    log_line(QUEUE_LOG_FAILED, text);
}

void ftp_queue_process_manager::log_line(int kind, std::string_view text) {
    if (!log_hook) return;
    vxarr lines;
    lines.push(vxval(std::string(text) + "\r\n"));
    log_hook(log_context, lines, kind);
}

// ---- enqueueing

int ftp_queue_process_manager::enqueue_selection(int direction, const std::vector<vxfile_node*>& nodes,
                                                 std::string_view local_folder, std::string_view remote_folder,
                                                 int32_t mode) {
    if (!running) return 1;
    if (local_browser && !local_browser->begin_operation()) return FTP_BUSY;
    // The remote tree holds still while the browser's connection is held (a caller that holds
    // it already keeps it: holds nest).
    std::optional<ftp_lease> lease;
    if (browser) {
        lease.emplace(browser->connection());
        if (!lease->held()) {
            if (local_browser) local_browser->end_operation();
            return FTP_BUSY;
        }
    }
    const std::string local = with_slash(local_folder);
    const std::string remote = with_slash(remote_folder);
    for (vxfile_node* node : nodes)
        if (node) enqueue_node(*node, local, remote, direction, transfer_type, mode);
    lease.reset();
    if (local_browser) local_browser->end_operation();
    return 0;
}

int ftp_queue_process_manager::enqueue_node(vxfile_node& node, std::string_view local_folder,
                                            std::string_view remote_folder, int32_t direction, int32_t type,
                                            int32_t mode) {
    queue_transfer_request r;
    r.direction = direction;
    r.name = node.name.text().view();
    r.local_folder = local_folder;
    r.remote_folder = remote_folder;
    r.is_folder = node.is_dir ? 1 : 0;
    r.modified = node.modified;
    r.transfer_type = type;
    r.overwrite_mode = mode;
    r.existing_target = -1;  // the user's own choice of files: the queue's rule, maybe a question
    r.size = static_cast<int64_t>(node.size);
    if (direction == 1 && node.is_link()) {
        r.is_link = 1;
        // The link's own size says nothing: the target's, when it is known.
        const vxfile_node* target = vxfile_tree::link_target_of(&node);
        r.size = target ? static_cast<int64_t>(target->size) : -1;
        if (target) r.is_folder = target->is_dir ? 1 : 0;
    }
    return make_item(r, &node);
}

int ftp_queue_process_manager::enqueue_transfer(const queue_transfer_request& request, queue_item_id* id) {
    if (id) *id = 0;
    return make_item(request, nullptr, nullptr, nullptr, id);
}

int ftp_queue_process_manager::enqueue_child(vxfile_node& node, const std::string& local_folder,
                                             const std::string& remote_folder, const ftp_queue_item& parent,
                                             const std::string& entered_here) {
    queue_transfer_request r;
    r.direction = parent.direction;
    r.name = node.name.text().view();
    r.local_folder = local_folder;
    r.remote_folder = remote_folder;
    r.is_folder = node.is_dir ? 1 : 0;
    r.modified = node.modified;
    r.transfer_type = static_cast<int32_t>(parent.transfer_type);
    r.overwrite_mode = parent.overwrite_mode;
    r.existing_target = parent.existing_target;
    r.size = static_cast<int64_t>(node.size);
    if (r.direction == 1 && node.is_link()) {
        r.is_link = 1;
        const vxfile_node* target = vxfile_tree::link_target_of(&node);
        r.size = target ? static_cast<int64_t>(target->size) : -1;
        if (target) r.is_folder = target->is_dir ? 1 : 0;
    }
    return make_item(r, &node, &parent, &entered_here);
}

int ftp_queue_process_manager::make_item(const queue_transfer_request& r, const vxfile_node*,
                                         const ftp_queue_item* parent, const std::string* entered_here,
                                         queue_item_id* id) {
    if (!running) return 1;
    const bool root = r.is_folder && !r.root_local.empty() && !r.root_remote.empty();
    // A name from a server must not lead the download out of its folder; an upload's name
    // becomes a remote path, and the same rule keeps it a plain name.
    if (!root && !name_is_plain(r.name)) {
        std::string shown;
        for (char ch : r.name) shown.push_back(ch == '\0' ? '?' : ch);
        log_error(cat(phrase(r.direction == 1 ? 123 : 124), r.remote_folder, shown, phrase(125),
                      "refused: the name would leave the destination folder"));
        std::lock_guard<std::mutex> guard(lock_);
        ++totals_.files_refused;
        return 1;
    }
    const std::string local = with_slash(r.local_folder);
    const std::string remote = with_slash(r.remote_folder);
    if (dry_run && !r.is_folder) {
        const std::string local_path = local + r.name;
        const std::string remote_path = remote + printable(r.name);
        const std::string refusal = r.direction == 1 ? local_write_refusal(local_path) : std::string();
        if (!refusal.empty())
            log_line(QUEUE_LOG_PLAN, cat("skip ", local_path, " (", refusal, ")"));
        else
            log_line(QUEUE_LOG_PLAN, r.direction == 1 ? cat("download ", remote_path, " -> ", local_path)
                                                      : cat("upload ", local_path, " -> ", remote_path));
        std::lock_guard<std::mutex> guard(lock_);
        if (refusal.empty()) {
            ++totals_.files_planned;
            if (r.size > 0) totals_.bytes_planned += r.size;
        }
        return 0;
    }
    auto item = std::make_unique<ftp_queue_item>();
    item->direction = r.direction;
    item->flags = r.start_stopped ? QUEUE_STOPPED : QUEUE_WAITING;
    item->existing_target = r.existing_target;
    put(item->name, r.name);
    put(item->local_folder, local);
    put(item->remote_folder, remote);
    put(item->local_path, root ? r.root_local : local + r.name);
    put(item->remote_path, root ? r.root_remote : remote + r.name);
    item->user_named = root ? 1 : 0;
    item->is_folder = r.is_folder;
    item->is_link = r.direction == 1 ? r.is_link : 0;
    item->size = r.size;
    item->modified = r.modified;
    item->remote_time = r.modified;
    item->overwrite_mode = r.overwrite_mode;
    const int32_t type = r.transfer_type < 0 ? transfer_type.load() : r.transfer_type;
    item->transfer_type = static_cast<uint32_t>(type);
    if (!r.is_folder && type == 2) {
        queue_resolve_type(resolver, r.name, item->transfer_type, item->chmod);
    }
    if (r.direction == 1 && resume_partial) item->resume = item->keep_partial = true;
    if (parent) {
        item->depth = parent->depth + 1;
        if (r.is_folder) {
            item->entered = parent->entered;
            if (entered_here && !entered_here->empty()) item->entered.push_back(*entered_here);
        }
    }
    // A child goes where its folder went; otherwise the site asked for, or the one the browser
    // is logged into now.
    item->site = parent ? parent->site : r.site;
    if (!item->site && browser) item->site = browser->connection().site_snapshot();
    item->group = parent ? parent->group : r.group;
    item->manager = this;
    item->context = this;
    item->progress = &progress_entry;
    std::lock_guard<std::mutex> guard(lock_);
    const int added = add_item_locked(std::move(item));
    if (added == 0 && id) *id = next_id_;
    return added;
}

int ftp_queue_process_manager::add_item_locked(std::unique_ptr<ftp_queue_item> item) {
    if (!running) return 1;
    if (!item->is_folder) {
        ++totals_.files_added;
        if (item->size > 0) totals_.bytes_expected += item->size;
    }
    item->id = ++next_id_;
    ftp_queue_item& ref = *item;
    items.push_back(std::move(item));
    by_id_[ref.id] = std::prev(items.end());
    if (view) view->item_added(ref);
    kick_locked();
    return 0;
}

int ftp_queue_process_manager::count() {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(items.size());
}

ftp_queue_process_manager::item_list::iterator ftp_queue_process_manager::find_locked(const ftp_queue_item* item) {
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it->get() == item) return it;
    return items.end();
}

ftp_queue_process_manager::item_list::iterator ftp_queue_process_manager::find_locked(queue_item_id id) {
    auto found = by_id_.find(id);
    return found == by_id_.end() ? items.end() : found->second;
}

std::unique_ptr<ftp_queue_item> ftp_queue_process_manager::erase_locked(item_list::iterator it) {
    std::unique_ptr<ftp_queue_item> out = std::move(*it);
    by_id_.erase(out->id);
    items.erase(it);
    return out;
}

std::vector<queue_item_id> ftp_queue_process_manager::snapshot() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<queue_item_id> out;
    out.reserve(items.size());
    for (auto& i : items) out.push_back(i->id);
    return out;
}

bool ftp_queue_process_manager::item_state(queue_item_id id, uint32_t& state, int32_t& attempt) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = find_locked(id);
    if (it == items.end()) return false;
    state = (*it)->state();
    attempt = (*it)->attempt;
    return true;
}

// ---- the scheduler

void ftp_queue_process_manager::scheduler_main() {
    std::unique_lock<std::mutex> lk(lock_);
    while (running) {
        if (!retired_.empty()) {
            auto ended = std::move(retired_);
            retired_.clear();
            lk.unlock();
            for (auto& w : ended)
                if (w->thread.joinable()) w->thread.join();
            ended.clear();
            lk.lock();
            continue;
        }
        if (round_locked()) continue;  // the next round at once: more may be startable
        lk.unlock();
        sync_rate_limits();  // a changed limit reaches running transfers within a round
        lk.lock();
        wake_.wait_for(lk, std::chrono::milliseconds(poll_interval), [this] { return kick_ || !running; });
        kick_ = false;
    }
    scheduler_running = 0;
    changed_.notify_all();
}

bool ftp_queue_process_manager::round_locked() {
    ftp_queue_item* item = nullptr;
    std::optional<std::chrono::steady_clock::time_point> now;
    for (auto& i : items)
        if (i->state() == QUEUE_WAITING) {
            // A retry pauses first; the items behind it may go meanwhile.
            if (i->not_before != std::chrono::steady_clock::time_point{}) {
                if (!now) now = std::chrono::steady_clock::now();
                if (i->not_before > *now) continue;
            }
            item = i.get();
            break;
        }
    if (!item || paused_ || !browser) return false;
    ftp_control& shared = browser->connection();
    if (item->is_folder) {
        if (expanding || shared.busy) return false;
        if (expander_.joinable()) expander_.join();  // it cleared expanding as its last step
        item->set_state(QUEUE_RUNNING);
        item->stop_request = 0;
        expanding = 1;
        if (view) view->item_changed(*item);
        expander_ = std::thread([this, item] { expand_main(item); });
        // A folder will most likely give files: the own connections log in meanwhile, all at
        // once, so that its files do not wait for logins one after another (each some round
        // trips long). A server's connection limit still holds them back (cap_locked).
        const int cap = item->site ? cap_locked(item->site) : 0;
        while (max_threads > 0 && static_cast<int>(workers.size()) < max_threads && item->site &&
               (cap <= 0 || site_workers_locked(item->site, false) < cap)) {
            worker* w = create_worker_locked(item->site);
            w->warming = true;
            w->thread = std::thread([this, w] { worker_main(w); });
        }
        return true;
    }
    if (max_threads > 0) {
        worker* w = nullptr;
        worker* other_site = nullptr;
        // A connection still logging in ahead takes its first item itself once it is in.
        for (auto& candidate : workers) {
            if (candidate->item || candidate->quit || candidate->warming) continue;
            if (same_site(candidate->site, item->site)) {
                w = candidate.get();
                break;
            }
            if (!other_site) other_site = candidate.get();
        }
        bool fresh = false;
        if (!w) {
            // The server allows no more connections of this site: wait for one to come free.
            const int cap = cap_locked(item->site);
            if (cap > 0 && site_workers_locked(item->site, false) >= cap) return false;
            if (static_cast<int>(workers.size()) >= max_threads) {
                // Every connection is taken; an idle one logged into another site makes room:
                // it logs out, and the next round opens one for this item's site.
                if (other_site) {
                    other_site->quit = true;
                    other_site->wake.notify_one();
                }
                return false;
            }
            w = create_worker_locked(item->site);
            fresh = true;
        }
        ftp_control& c = *w->connection;
        c.bind_queue_item(item);
        c.done_context = this;
        c.set_file_time = set_file_time ? 1 : 0;
        item->connection = &c;
        item->set_state(QUEUE_RUNNING);
        item->progress_bytes = 0;
        item->cancel = 0;
        item->started = static_cast<int32_t>(std::time(nullptr));
        w->item = item;
        if (view) view->item_changed(*item);
        if (fresh)
            w->thread = std::thread([this, w] { worker_main(w); });
        else
            w->wake.notify_one();
        return true;
    }
    // No own connections: the browser's, one item at a time, not while the browser works.
    if (borrowed_active_ || shared.busy) return false;
    if (borrowed_.joinable()) borrowed_.join();  // it cleared borrowed_active_ as its last step
    borrowed_active_ = true;
    item->set_state(QUEUE_RUNNING);
    item->connection = nullptr;  // set by borrowed_main once it knows which connection serves it
    item->progress_bytes = 0;
    item->cancel = 0;
    item->started = static_cast<int32_t>(std::time(nullptr));
    if (view) view->item_changed(*item);
    borrowed_ = std::thread([this, item] { borrowed_main(item); });
    return true;
}

// ---- own connections

std::unique_ptr<ftp_control> ftp_queue_process_manager::make_connection(const ftp_site_ptr& site) {
    ftp_control& shared = browser->connection();
    auto created = std::make_unique<ftp_control>();
    ftp_control& c = *created;
    c.phrases = phrases;
    // Set once by the wiring before the queue starts; the site itself comes from the snapshot.
    c.log_hook = shared.log_hook;
    c.log_context = shared.log_context;
    c.log_kinds = shared.log_kinds;
    c.keep_alive_interval = idle_timeout;
    c.download_limiter = download_limiter_;
    c.upload_limiter = upload_limiter_;
    c.create_lock();
    c.use_site(site);
    return created;
}

ftp_queue_process_manager::worker* ftp_queue_process_manager::create_worker_locked(ftp_site_ptr site) {
    auto created = std::make_unique<worker>();
    created->site = site;
    created->connection = make_connection(site);
    created->connection->done_hook = &done_hook_entry;
    created->connection->done_context = this;
    worker* w = created.get();
    workers.push_back(std::move(created));
    ++live_workers_;
    return w;
}

ftp_control* ftp_queue_process_manager::browser_connection_for(const ftp_site_ptr& site) {
    ftp_control& shared = browser->connection();
    if (!site || !shared.logged_in || !shared.connected) return nullptr;
    return same_site(shared.site_snapshot(), site) ? &shared : nullptr;
}

int ftp_queue_process_manager::site_workers_locked(const ftp_site_ptr& site, bool in_only) const {
    int n = 0;
    for (const auto& w : workers) {
        if (w->quit || !same_site(w->site, site)) continue;
        // In: logged in, or logging in for an item (or ahead of one).
        if (!in_only || w->connection->logged_in || w->item || w->warming) ++n;
    }
    return n;
}

int ftp_queue_process_manager::cap_locked(const ftp_site_ptr& site) const {
    for (const auto& [s, cap] : caps_)
        if (same_site(s, site)) return cap;
    return 0;
}

int ftp_queue_process_manager::connection_cap(const ftp_site_ptr& site) {
    std::lock_guard<std::mutex> guard(lock_);
    return cap_locked(site);
}

bool ftp_queue_process_manager::lower_cap_locked(const worker* w, std::string& note) {
    const ftp_control& c = *w->connection;
    std::string text;
    if (!c.reply_lines.empty()) text = c.reply_lines.first_node()->value.str();
    if (!is_connection_limit_reply(c.reply_code, text)) return false;
    // With none of ours in, no connection can come free: an ordinary failure then (the
    // item's retries bound the attempts).
    const int in = site_workers_locked(w->site, true);
    if (in == 0) return false;
    const int old_cap = cap_locked(w->site);
    if (old_cap > 0 && old_cap <= in) return true;
    bool found = false;
    for (auto& [s, cap] : caps_)
        if (same_site(s, w->site)) {
            cap = in;
            found = true;
        }
    if (!found) caps_.emplace_back(w->site, in);
    const char* p = phrase(1051);
    note = std::string(p ? p : "") + std::to_string(in) + " (" + escape_control_characters(text) + ")";
    return true;
}

int ftp_queue_process_manager::connection_count(const ftp_site_ptr& site) {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (auto& w : workers)
        if (!w->quit && same_site(w->site, site)) ++n;
    return n;
}

void ftp_queue_process_manager::worker_main(worker* w) {
    ftp_control& c = *w->connection;
    std::string cap_note;  // a connection limit learnt by this connection's login
    std::unique_lock<std::mutex> lk(lock_);
    if (w->warming) {
        // Logging in ahead of the first item. A failure ends this connection quietly: the
        // item that next needs a connection gets a fresh one, and its failure is reported.
        lk.unlock();
        const int r = c.log_in();
        if (r == 0) ++logins_;
        lk.lock();
        w->warming = false;
        if (r) {
            w->quit = true;
            lower_cap_locked(w, cap_note);
        }
    }
    for (;;) {
        // Rounds here rather than on the scheduler's thread: this connection, now free, may
        // take the next item at once. They go on until it has one or nothing more can start.
        while (!w->item && !w->quit && running && round_locked()) {
        }
        // Idle: wait for an item; 5 ticks of 200 ms per second of idle_timeout.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(idle_timeout.load());
        while (!w->item) {
            if (!running || w->quit || !c.connected || !c.logged_in) break;
            if (w->wake.wait_until(lk, deadline) == std::cv_status::timeout && !w->item) break;
        }
        if (!w->item) break;
        ftp_queue_item* item = w->item;
        const bool broken = w->broken;
        w->broken = false;
        lk.unlock();
        // A connection broken by a stop may still think it is logged in.
        if (broken) c.close_connection();
        int r = 0;
        const bool reused = c.logged_in != 0;
        if (!c.logged_in) {
            r = c.log_in();
            if (r == 0) ++logins_;
        }
        if (r) {
            lk.lock();
            w->quit = true;  // this connection takes nothing more
            if (lower_cap_locked(w, cap_note)) {
                // Not the item's fault: it waits for one of the site's connections instead.
                item->set_state(QUEUE_WAITING);
                item->connection = nullptr;
                c.queue_item = nullptr;
                w->item = nullptr;
                if (view) view->item_changed(*item);
                break;
            }
            lk.unlock();
            c.result = r;
            c.transfer_status = 0;
            c.data_status = 0;
            transfer_finished(c);
            lk.lock();
            break;
        }
        run_bound_item(c, *item, reused);
        lk.lock();
    }
    // Leaving: no more assignments to this connection.
    std::unique_ptr<worker> self;
    for (auto it = workers.begin(); it != workers.end(); ++it)
        if (it->get() == w) {
            self = std::move(*it);
            workers.erase(it);
            break;
        }
    if (w->item) {
        // Assigned while it was leaving: the item waits for another connection.
        w->item->set_state(QUEUE_WAITING);
        w->item->connection = nullptr;
        c.queue_item = nullptr;
        w->item = nullptr;
    }
    lk.unlock();
    if (!cap_note.empty()) log_line(LOG_STATUS, cap_note);
    if (c.connected) c.log_out();
    c.close_connection();
    lk.lock();
    if (self) retired_.push_back(std::move(self));
    --live_workers_;
    kick_locked();
    changed_.notify_all();
}

// ---- the browser's connection

void ftp_queue_process_manager::borrowed_main(ftp_queue_item* item) {
    ftp_control& shared = browser->connection();
    std::optional<ftp_lease> lease;
    lease.emplace(shared);
    const bool got = lease->held();
    // The browser's connection serves the item only while it is logged into the item's site;
    // otherwise a connection of this transfer's own does.
    std::unique_ptr<ftp_control> own;
    ftp_control* c = got ? browser_connection_for(item->site) : nullptr;
    if (got && !c) {
        lease.reset();
        own = make_connection(item->site);
        c = own.get();
        const int r = c->log_in();
        if (r == 0) ++logins_;
        {
            std::lock_guard<std::mutex> guard(lock_);
            c->bind_queue_item(item);
            item->connection = c;
        }
        if (r) {
            c->result = r;
            c->transfer_status = 0;
            c->data_status = 0;
            transfer_finished(*c);
        } else if (!refuse_local_target(*item, *c)) {
            c->done_hook = nullptr;
            prepare_and_transfer(*c, *item);
            transfer_finished(*c);
        }
        if (c->connected) c->log_out();
        c->close_connection();
    } else if (got) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            c->bind_queue_item(item);
            c->set_file_time = set_file_time ? 1 : 0;
            item->connection = c;
        }
        if (!refuse_local_target(*item, *c)) {
            // The browser's connection keeps to the queue's limits only while it serves it.
            c->done_hook = nullptr;
            c->download_limiter = download_limiter_;
            c->upload_limiter = upload_limiter_;
            prepare_and_transfer(*c, *item);
            c->download_limiter.reset();
            c->upload_limiter.reset();
            transfer_finished(*c);
        }
    }
    lease.reset();
    std::lock_guard<std::mutex> guard(lock_);
    if (!got && find_locked(item) != items.end() && item->state() == QUEUE_RUNNING) {
        // The browser took its connection meanwhile: wait for the next round.
        item->set_state(QUEUE_WAITING);
        item->connection = nullptr;
        if (view) view->item_changed(*item);
    }
    borrowed_active_ = false;
    changed_.notify_all();
}

bool ftp_queue_process_manager::refuse_local_target(ftp_queue_item& item, ftp_control& c) {
    if (item.direction != 1) return false;
    const std::string why = local_write_refusal(item.local_path.str());
    if (why.empty()) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        item.local_problem = why;
    }
    c.result = FTP_REFUSED;
    c.transfer_status = 0;
    c.data_status = 0;
    transfer_finished(c);
    return true;
}

// Own connections: the transfer, and the report of its end.
void ftp_queue_process_manager::run_bound_item(ftp_control& c, ftp_queue_item& item, bool reused) {
    if (refuse_local_target(item, c)) return;
    c.done_hook = nullptr;
    prepare_and_transfer(c, item);
    if (reused && c.result && c.data_status == 0 && !item.cancel && (!c.connected || !c.logged_in)) {
        // The server closed the connection while it stood idle (its idle time-out): once more
        // on a fresh login, which costs the item no attempt.
        c.close_connection();
        if (c.log_in() == 0) {
            ++logins_;
            prepare_and_transfer(c, item);
        }
    }
    c.done_hook = &done_hook_entry;
    transfer_finished(c);
}

void ftp_queue_process_manager::prepare_and_transfer(ftp_control& c, ftp_queue_item& item) {
    const int prepared = prepare_transfer(c, item);
    if (prepared == 0) {
        c.transfer_bound_item(item.transfer_type);
        if (item.ask_size && item.announced_size >= 0) {
            // The size the server gave with the transfer replaces the listed one in the totals.
            std::lock_guard<std::mutex> guard(lock_);
            if (item.announced_size != item.size) {
                if (item.size > 0) totals_.bytes_expected -= item.size;
                if (item.announced_size > 0) totals_.bytes_expected += item.announced_size;
                item.size = item.announced_size;
            }
        }
        return;
    }
    c.result = prepared == PREPARED_SKIP ? 0 : prepared;
    c.transfer_status = 0;
    c.data_status = 0;
}

existing_target_answer ftp_queue_process_manager::decide_existing(const existing_target_question& question,
                                                                  int32_t rule) {
    existing_target_answer answer;
    if (rule != static_cast<int32_t>(existing_target_action::ask)) {
        answer.action = static_cast<existing_target_action>(rule);
        return answer;
    }
    if (!target_asker) {
        // Nobody to ask: the target is replaced, as every transfer did before it was asked.
        answer.action = existing_target_action::overwrite;
        return answer;
    }
    std::lock_guard<std::mutex> asking(ask_lock_);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (same_for_rest_) {
            answer = *same_for_rest_;
            answer.new_name.clear();  // a name was for its own file: the others get free ones
            return answer;
        }
    }
    answer = target_asker->ask_existing_target(question);
    if (answer.same_for_rest) {
        std::lock_guard<std::mutex> guard(lock_);
        same_for_rest_ = answer;
    }
    return answer;
}

int ftp_queue_process_manager::prepare_transfer(ftp_control& c, ftp_queue_item& item) {
    if (item.is_folder) return 0;
    // What the item says now; the view reads the same fields under lock_.
    std::string local, remote, local_folder, remote_folder, name;
    int64_t listed = -1;
    int32_t modified = 0, rule = -1, overwrite = 0;
    uint32_t type = 0;
    bool settled = false, resume = false, wrote_before = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        local = item.local_path.str();
        remote = item.remote_path.str();
        local_folder = item.local_folder.str();
        remote_folder = item.remote_folder.str();
        name = item.name.str();
        listed = item.size;
        modified = item.modified;
        rule = item.existing_target < 0 ? existing_target_default.load() : item.existing_target;
        settled = item.target_settled;
        resume = item.resume;
        overwrite = item.overwrite_mode;
        type = item.transfer_type;
        wrote_before = item.wrote_target;
    }
    const bool down = item.direction == 1;
    const bool binary = (type & 0xffff) == TRANSFER_BINARY && conversion_stage(type, down) == -1;
    // The size of the file as it is now, in the transfer's own type (TYPE first: servers refuse
    // SIZE in ASCII mode or give the size of the type in effect). An upload asks only where the
    // answer matters: a rule other than overwrite, or a retry that may continue its own bytes.
    const bool replace_anyway = rule == static_cast<int32_t>(existing_target_action::overwrite);
    // A download to a free name with nothing of ours to continue needs the size only to judge
    // the bytes that come: SIZE then goes out together with PASV and RETR, not a round trip
    // ahead of them. Otherwise its answer decides what happens first.
    struct stat before {};
    const bool target_free = down && overwrite == 0 && ::lstat(local.c_str(), &before) != 0 && errno == ENOENT &&
                             !(resume && ::lstat(partial_download_path(local).c_str(), &before) == 0);
    const bool ask_size = !target_free && (down || (settled ? wrote_before : !replace_anyway));
    int64_t remote_size = -1;
    if (ask_size) {
        int r = c.set_type(type);
        if (r) return r;
        r = c.size_of(remote, remote_size);
        if (r && r != FTP_REFUSED) return r;
        if (r) remote_size = -1;
    }
    int64_t source_size = listed;
    int32_t source_time = modified;
    int64_t target_size = -1;
    int32_t target_time = 0;
    bool exists = false;
    struct stat st {};
    if (down) {
        if (remote_size >= 0) source_size = remote_size;  // the listing only where SIZE said nothing
        if (overwrite == 0 && ::lstat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            exists = true;
            target_size = st.st_size;
            target_time = static_cast<int32_t>(st.st_mtime);
        }
    } else {
        if (::stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            source_size = st.st_size;
            source_time = static_cast<int32_t>(st.st_mtime);
        }
        exists = remote_size >= 0;
        target_size = remote_size;
    }
    if (source_size != listed) {
        std::lock_guard<std::mutex> guard(lock_);
        if (listed > 0) totals_.bytes_expected -= listed;
        if (source_size > 0) totals_.bytes_expected += source_size;
        item.size = source_size;
    }

    existing_target_action action = existing_target_action::overwrite;
    std::string new_name;
    if (exists && !settled) {
        existing_target_question q;
        q.direction = item.direction;
        q.source_path = down ? remote : local;
        q.target_path = down ? local : remote;
        q.source_size = source_size;
        q.target_size = target_size;
        q.can_resume = binary && source_size > 0 && target_size > 0 && target_size < source_size;
        const bool wants_times = rule == static_cast<int32_t>(existing_target_action::ask) ||
                                 rule == static_cast<int32_t>(existing_target_action::overwrite_if_newer);
        if (wants_times) {
            // Exact times where the server gives them; the listing's minute otherwise.
            int32_t when = 0;
            const int t = c.modification_time(remote, when);
            if (t && t != FTP_REFUSED) return t;
            if (t == 0) (down ? source_time : target_time) = when;
        }
        q.source_time = source_time;
        q.target_time = target_time;
        const bool wants_name = rule == static_cast<int32_t>(existing_target_action::ask) ||
                                rule == static_cast<int32_t>(existing_target_action::rename);
        if (wants_name) {
            if (down) {
                q.free_name = free_local_name(local_folder, name);
            } else {
                for (int n = 1; n < 100 && q.free_name.empty(); ++n) {
                    const std::string candidate = numbered_name(name, n);
                    int64_t ignored = 0;
                    const int t = c.size_of(remote_folder + candidate, ignored);
                    if (t == FTP_REFUSED) q.free_name = candidate;
                    else if (t) return t;
                }
            }
        }
        const existing_target_answer answer = decide_existing(q, rule);
        if (item.cancel) return FTP_CANCELLED;  // stopped or removed while the user thought
        action = answer.action;
        switch (action) {
        case existing_target_action::overwrite_if_newer:
            // Unknown times prove nothing: the target stays.
            action = source_time > 0 && target_time > 0 && source_time > target_time ? existing_target_action::overwrite
                                                                                     : existing_target_action::skip;
            break;
        case existing_target_action::resume:
            // Nothing to continue (the target is as long or longer, or the bytes would not be
            // the file's): the target stays as it is.
            if (!q.can_resume) action = existing_target_action::skip;
            break;
        case existing_target_action::rename: {
            std::string chosen = answer.new_name;
            if (chosen.empty() || chosen == name || !name_is_plain(chosen)) chosen = q.free_name;
            if (!chosen.empty() && down && !local_name_free(local_folder, chosen)) chosen = free_local_name(local_folder, chosen);
            if (chosen.empty()) {
                put(c.failure_text, cat(phrase(901), q.target_path));
                return FTP_LOCAL_FILE;
            }
            new_name = chosen;
            break;
        }
        default: break;
        }
    }
    const bool skip = action == existing_target_action::skip;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (exists && !settled) {
            item.target_settled = true;
            if (skip) {
                item.skipped = true;
            } else if (action == existing_target_action::resume) {
                item.overwrite_mode = 1;
                item.wrote_target = true;  // the target is the beginning of this source
                if (down) item.continue_target = true;
                else item.continue_from = target_size;
            } else if (action == existing_target_action::rename) {
                if (down) {
                    put(item.local_path, local_folder + new_name);
                    item.no_replace = true;
                } else {
                    put(item.remote_path, remote_folder + new_name);
                }
            }
        } else if (!exists) {
            item.target_settled = true;  // nothing to ask about: what comes there is ours
        }
        if (!skip && !down) {
            // A later attempt continues what an earlier one of ours sent, where the server
            // has a part of it; otherwise the whole file goes again.
            if (settled && wrote_before && binary && remote_size > 0 && source_size > remote_size)
                item.continue_from = remote_size;
            else if (settled)
                item.continue_from = -1;
        }
        item.ask_size = target_free;
        item.ask_time = false;
        if (!skip) c.bind_queue_item(&item);
        local = item.local_path.str();
    }
    if (skip) return PREPARED_SKIP;
    if (down && resume && !item.continue_target) {
        // Our partial file of this target is continued only when it can be the beginning of
        // this source: not longer than the file, and never when the size is unknown.
        const std::string partial = partial_download_path(local);
        struct stat ps {};
        if (::lstat(partial.c_str(), &ps) == 0 && S_ISREG(ps.st_mode) &&
            (source_size < 0 || ps.st_size > source_size || !binary))
            ::unlink(partial.c_str());
    }
    return 0;
}

void ftp_queue_process_manager::done_hook_entry(void* context, ftp_control& connection) {
    static_cast<ftp_queue_process_manager*>(context)->transfer_finished(connection);
}

void ftp_queue_process_manager::progress_entry(ftp_transfer_item* base, int64_t bytes, int32_t seconds) {
    auto* item = static_cast<ftp_queue_item*>(base);
    item->progress_bytes = bytes;
    if (item->manager && item->manager->view) item->manager->view->item_progress(*item, bytes, seconds);
}

// ---- the end of a transfer

namespace {
// A copy of what the reports read, for an item that stays in the queue while it is reported.
std::unique_ptr<ftp_queue_item> report_copy(const ftp_queue_item& from_in) {
    auto& from = const_cast<ftp_queue_item&>(from_in);  // vxval reads refresh their text cache
    auto out = std::make_unique<ftp_queue_item>();
    out->direction = from.direction;
    put(out->local_path, from.local_path.text().view());
    put(out->remote_path, from.remote_path.text().view());
    put(out->name, from.name.text().view());
    put(out->local_folder, from.local_folder.text().view());
    put(out->remote_folder, from.remote_folder.text().view());
    put(out->message, from.message.text().view());
    out->transfer_type = from.transfer_type;
    out->overwrite_mode = from.overwrite_mode;
    out->ascii = from.ascii;
    out->remote_time = from.remote_time;
    out->size = from.size;
    out->id = from.id;
    out->site = from.site;
    out->group = from.group;
    out->modified = from.modified;
    out->flags = from.flags;
    out->attempt = from.attempt;
    out->result = from.result;
    out->moved = from.moved;
    out->started = from.started;
    return out;
}
}  // namespace

void ftp_queue_process_manager::transfer_finished(ftp_control& c) {
    std::unique_ptr<ftp_queue_item> finished;
    bool failed = false;
    bool succeeded = false;
    bool emptied = false;
    vxval upload_folder{""};
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto* item = static_cast<ftp_queue_item*>(c.queue_item);
        auto it = item ? find_locked(item) : items.end();
        c.queue_item = nullptr;
        bool own = false;
        for (auto& w : workers)
            if (w->connection.get() == &c) {
                w->item = nullptr;
                own = !w->quit;
            }
        // An own connection runs the next round itself on its way back (see worker_main);
        // waking the scheduler too would only make the two contend for the lock.
        if (!own) kick_locked();
        if (it == items.end()) return;
        item->set_state(0);
        item->connection = nullptr;
        const int cancel = item->cancel;
        const int result = c.result;
        const uint32_t status = c.transfer_status;
        const int64_t moved = c.data_status;
        item->result = result;
        item->moved = moved;
        put(item->message, "");
        if (!item->local_problem.empty()) put(item->message, cat(item->local_path.str(), " ", item->local_problem));
        // Bytes went out: the remote file is now ours to continue.
        if (item->direction == 0 && moved > 0) item->wrote_target = true;
        if (cancel == QUEUE_STOPPED) {
            item->set_state(QUEUE_STOPPED);
            if (view) view->item_changed(*item);
            return;
        }
        bool good = false, refused = false, finish = false;
        const bool skipped = item->skipped && cancel != QUEUE_REMOVE;
        if (cancel == QUEUE_REMOVE) {
            item->result = FTP_CANCELLED;
            finish = failed = true;
        } else if (skipped) {
            finish = true;
        } else if (result == FTP_REFUSED || result == FTP_LOCAL_FILE) {
            refused = true;
        } else if (result == 0 && !(status & (PIPE_READ_FAILED | PIPE_WRITE_FAILED))) {
            good = true;
        }
        if (good && item->size >= 0) {
            // The rule every transfer path shares; a download that failed it has already been
            // refused by the connection (result FTP_SIZE_MISMATCH) and is retried below.
            auto mismatch = [&] { return !transfer_size_matches(item->size, moved, item->ascii); };
            if (mismatch() && item->direction == 0) {
                // The file may have changed since it was listed.
                item->size = local_file_size(item->local_path.str());
            }
            if (item->size >= 0 && mismatch()) {
                good = false;
                put(item->message, cat(phrase(540), "expected ", item->size, " bytes, received ", moved));
            }
        }
        if (!finish) {
            if (good) {
                finish = true;
            } else if (refused || item->attempt >= retry_count) {
                finish = failed = true;
            } else {
                ++item->attempt;
                item->flags |= QUEUE_WAITING | QUEUE_HAS_FAILED;
                item->shown_fraction = 0;
                item->progress_bytes = 0;
                // A pause before the next attempt: a server that just fell over gets time to
                // come back, rather than every attempt failing within a second.
                if (!retry_delays_ms.empty()) {
                    const size_t step = std::min<size_t>(static_cast<size_t>(item->attempt - 2), retry_delays_ms.size() - 1);
                    item->not_before = std::chrono::steady_clock::now() + std::chrono::milliseconds(retry_delays_ms[step]);
                }
                if (view) view->item_changed(*item);
            }
        }
        if (item->direction == 0 && browser) upload_folder = item->remote_folder;
        succeeded = finish && good;
        if (finish) {
            if (succeeded) {
                put(item->message, phrase(286));
            } else if (skipped) {
                put(item->message, phrase(900));
            } else if (item->message.text().empty()) {
                if (item->result) {
                    c.error_text(item->result, item->message);
                } else {
                    const bool consumer = status & PIPE_WRITE_FAILED;  // the side that takes the bytes
                    if (item->direction == 1)
                        item->message.assign(phrase(consumer ? 118 : 117));
                    else
                        item->message.assign(phrase(consumer ? 120 : 119));
                }
            }
            if (good) {
                ++totals_.files_done;
                totals_.bytes_done += moved;
            } else if (skipped) {
                ++totals_.files_skipped;
            } else {
                ++totals_.files_failed;
            }
            if (failed && cancel != QUEUE_REMOVE && !item->is_folder) {
                // Kept with its reason until the user starts it again or removes it.
                item->set_state(QUEUE_FAILED);
                item->not_before = {};
                ++failed_kept_;
                if (view) view->item_changed(*item);
                finished = report_copy(*item);
            } else {
                if (view) view->item_removed(*item);
                finished = erase_locked(it);
            }
            if (idle_locked() && running) {
                emptied = true;
                same_for_rest_.reset();  // the next queue asks afresh
            }
            ++reporting_;
        }
    }
    if (!upload_folder.text().empty()) browser->mark_for_relisting(upload_folder.text().view());
    if (!finished) return;
    finish_item(std::move(finished), failed, 0);
    if (emptied && browser) browser->queue_emptied();
    std::lock_guard<std::mutex> guard(lock_);
    // Only wait_until_empty waits for reports; waking it for every file costs a switch each.
    if (--reporting_ == 0 && idle_locked()) changed_.notify_all();
}

void ftp_queue_process_manager::finish_item(std::unique_ptr<ftp_queue_item> item, bool failed, int) {
    const bool down = item->direction == 1;
    const std::string path = down ? item->remote_path.str() : item->local_path.str();
    if (item->skipped && !failed) {
        // Left as it was: a plan line (no transfer, so no transfer-log record); whoever waits
        // for the item hears that it ended, not failed.
        log_line(QUEUE_LOG_PLAN, cat(item->message.text().view(), down ? item->local_path.str() : item->remote_path.str()));
        tell_listeners(*item, false);
        return;
    }
    if (log_hook) {
        const int head = failed ? (down ? 123 : 124) : (down ? 121 : 122);
        vxarr lines;
        lines.push(vxval(cat(phrase(head), path, phrase(125), item->message.text().view(), "\r\n")));
        log_hook(log_context, lines, failed ? QUEUE_LOG_FAILED : (down ? QUEUE_LOG_DOWNLOAD : QUEUE_LOG_UPLOAD));
    }
    if (record_hook) record_hook(record_context, *item, failed);
    tell_listeners(*item, failed);
    if (failed && download_failures_popups && popup_hook)
        popup_hook(popup_context, phrase(116), cat(phrase(116), path, phrase(38), item->message.text().view()));
}

// ---- folders

namespace {
// A path that every server takes as it stands in LIST or MLSD: absolute, without blanks,
// wildcards, quotes or control characters.
bool lists_by_path(const std::string& path) {
    if (path.size() < 2 || path.front() != '/') return false;
    for (unsigned char ch : path)
        if (ch <= 0x20 || ch == 0x7f || std::strchr("*?[]{}~\\\"'", ch)) return false;
    return true;
}
}  // namespace

void ftp_queue_process_manager::expand_main(ftp_queue_item* item) {
    ftp_control& shared = browser->connection();
    bool keep = false;
    expand_result outcome = EXPAND_FAILED;
    bool acquired = false;
    {
        // The folder is listed on the browser's connection while it is logged into the item's
        // site; after the browser moved elsewhere, on a connection of its own.
        std::optional<ftp_lease> lease;
        lease.emplace(shared);
        acquired = lease->held();
        ftp_control* c = acquired ? browser_connection_for(item->site) : nullptr;
        std::unique_ptr<ftp_control> own;
        int r = 0;
        if (acquired && !c) {
            lease.reset();
            own = make_connection(item->site);
            c = own.get();
            r = c->log_in();
            if (r == 0) {
                ++logins_;
                r = c->print_directory();
            }
            if (r) {
                vxval text;
                c->error_text(r, text);
                log_error(cat(phrase(item->direction == 1 ? 123 : 124),
                              item->direction == 1 ? item->remote_path.str() : item->local_path.str(), phrase(125),
                              text.text().view()));
            }
        }
        if (acquired && r == 0) outcome = item->direction == 1 ? expand_download(*item, *c) : expand_upload(*item, *c);
        if (own) {
            if (own->connected) own->log_out();
            own->close_connection();
        }
    }
    std::unique_ptr<ftp_queue_item> gone;
    bool emptied = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (acquired && outcome == EXPAND_FAILED) ++totals_.folders_failed;
        auto it = find_locked(item);
        if (it != items.end()) {
            const uint32_t request = item->stop_request;
            if (!acquired) {
                item->set_state(QUEUE_WAITING);
                keep = true;
            } else if (outcome == EXPAND_BECAME_FILE && request != QUEUE_REMOVE) {
                // A link to a file: handed back as a file item here, in the same hold of the
                // lock that ends the expansion, so no round can start it any earlier.
                item->is_folder = 0;
                item->set_state(request == QUEUE_STOPPED ? QUEUE_STOPPED : QUEUE_WAITING);
                ++totals_.files_added;
                if (item->size > 0) totals_.bytes_expected += item->size;
                keep = true;
            } else if (request == QUEUE_STOPPED || item->state() == QUEUE_STOPPED) {
                item->set_state(QUEUE_STOPPED);
                keep = true;
            }
            if (keep) {
                if (view) view->item_changed(*item);
            } else {
                if (view) view->item_removed(*item);
                gone = erase_locked(it);
                emptied = idle_locked() && running;
            }
        }
        expanding = 0;
        kick_locked();
        changed_.notify_all();
    }
    gone.reset();
    if (emptied && browser) browser->queue_emptied();
}

ftp_queue_process_manager::expand_result ftp_queue_process_manager::expand_download(ftp_queue_item& item,
                                                                                    ftp_control& c) {
    const std::string back = c.current_path.str();
    const std::string remote = item.remote_path.str();
    const std::string local = item.local_path.str();
    std::function<void()> go_back = [&] {
        if (!back.empty()) c.change_directory(back);
    };
    if (item.depth >= max_walk_depth) {
        log_error(cat(phrase(123), remote, phrase(125), "folders nested too deeply; not entered"));
        return EXPAND_FAILED;
    }
    // A folder the listing showed as a real folder (not a link) is listed by its path: four
    // round trips fewer than entering it and coming back. The path must reach the server as
    // it is: no blanks or wildcards, which some servers take apart or expand in a LIST. The
    // folder the user named goes by path only with MLSD, which refuses a missing folder
    // where a LIST of it may just come back empty. The session must know where it stands, to
    // stand there again afterwards.
    const bool by_path =
        !item.is_link && (item.depth > 0 || c.uses_mlsd()) && lists_by_path(remote) && !back.empty() && back.front() == '/';
    int r = 0;
    std::string here;
    if (by_path) {
        go_back = [&] {
            if (!back.empty()) c.set_current_path(back, true);
        };
        c.set_current_path(remote, true);
        here = remote;
        r = c.list_directory(remote);
    } else {
        r = c.change_directory(remote);
        if (r && item.is_link) return EXPAND_BECAME_FILE;  // not a folder after all: a file to download
        // Where the server says we are: a link back into a folder entered on the way down is a loop.
        here = r ? std::string() : c.current_path.str();
        if (!r && remote_folder_entered(item.entered, here)) {
            log_error(cat("skipped ", remote, ": a link back into ", here, ", which is being copied already"));
            go_back();
            return EXPAND_DONE;
        }
        if (!r) r = c.list_directory("");
    }
    if (r) {
        vxval text;
        c.error_text(r, text);
        browser->show_error(cat(remote, phrase(38), text.text().view()));
        log_error(cat(phrase(123), remote, phrase(125), text.text().view()));
        go_back();
        return EXPAND_FAILED;
    }
    // The local folder: created, or an existing real one; never a symbolic link.
    std::string problem;
    local_target_kind kind = local_target(local);
    struct stat seen {};
    if (kind == LOCAL_TARGET_LINK && item.user_named && ::stat(local.c_str(), &seen) == 0)
        kind = S_ISDIR(seen.st_mode) ? LOCAL_TARGET_FOLDER : LOCAL_TARGET_FILE;  // the user's own link
    if (kind == LOCAL_TARGET_FOLDER) {
        // there already
    } else if (kind == LOCAL_TARGET_LINK) {
        problem = cat(local, " is a symbolic link; not written through");
    } else if (kind == LOCAL_TARGET_FILE || kind == LOCAL_TARGET_OTHER) {
        problem = cat(local, phrase(107));
    } else if (dry_run) {
        if (kind == LOCAL_TARGET_ABSENT) log_line(QUEUE_LOG_PLAN, cat("mkdir ", local));
    } else if (const int e = make_local_folder_nofollow(local)) {
        problem = e == ELOOP ? cat(local, " is a symbolic link; not written through")
                  : e == ENOTDIR ? cat(local, phrase(107))
                                 : cat(phrase(99), local, ": ", std::strerror(e));
    }
    if (!problem.empty()) {
        browser->show_error(problem);
        log_error(problem);
        go_back();
        return EXPAND_FAILED;
    }
    const std::string child_local = with_slash(local);
    const std::string child_remote = with_slash(remote);
    vxfile_node* folder = c.current_node;
    for (vxfile_node* child = folder ? folder->first_child_node() : nullptr; child; child = child->next_node()) {
        if (item.stop_request) break;
        if (child->is_link()) c.tree.resolve_link(child);
        if (!browser->passes_remote_filter(*child)) continue;
        const std::string name = child->name.str();
        if (child->is_link() && child->is_dir &&
            remote_link_leads_upwards(remote, child->link_target.str())) {
            log_error(cat("skipped ", child_remote, printable(name), " -> ", child->link_target.str(),
                          ": it leads back into a folder being copied"));
            continue;
        }
        if (skip_unchanged && !child->is_dir) {
            const vxfile_node* source = child->is_link() && vxfile_tree::link_target_of(child) ? vxfile_tree::link_target_of(child) : child;
            struct stat st {};
            std::string path;
            if (local_child_path(local, name, path) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                looks_unchanged(static_cast<int64_t>(source->size), source->modified, st.st_size,
                                static_cast<int32_t>(st.st_mtime))) {
                log_line(QUEUE_LOG_PLAN, cat("skip ", child_remote, printable(name), " (unchanged)"));
                std::lock_guard<std::mutex> guard(lock_);
                ++totals_.files_skipped;
                continue;
            }
        }
        enqueue_child(*child, child_local, child_remote, item, here);
    }
    go_back();
    return EXPAND_DONE;
}

ftp_queue_process_manager::expand_result ftp_queue_process_manager::expand_upload(ftp_queue_item& item,
                                                                                  ftp_control& c) {
    const std::string back = c.current_path.str();
    const std::string remote = item.remote_path.str();
    const std::string local = item.local_path.str();
    if (item.depth >= max_walk_depth) {
        log_error(cat(phrase(124), local, phrase(125), "folders nested too deeply; not entered"));
        return EXPAND_FAILED;
    }
    // Links are read through on uploads; one back into a folder entered on the way down is a loop.
    struct stat st {};
    std::string here;
    if (::stat(local.c_str(), &st) == 0) {
        here = cat(static_cast<unsigned long long>(st.st_dev), ":", static_cast<unsigned long long>(st.st_ino));
        for (const std::string& e : item.entered)
            if (e == here) {
                log_error(cat("skipped ", local, ": a link back into a folder being copied"));
                return EXPAND_DONE;
            }
    }
    // The remote folder's files, when unchanged ones are to be left out.
    std::map<std::string, std::pair<int64_t, int32_t>> there;
    bool exists = c.change_directory(remote) == 0;
    if (exists && skip_unchanged && c.list_directory("") == 0 && c.current_node)
        for (const vxfile_node* n = c.current_node->first_child_node(); n; n = n->next_node())
            if (!n->is_dir && !n->is_link()) there[std::string(n->name.text().view())] = {static_cast<int64_t>(n->size), n->modified};
    if (exists) {
        if (!back.empty()) c.change_directory(back);
    } else if (dry_run) {
        log_line(QUEUE_LOG_PLAN, cat("mkdir ", remote));
    } else {
        const int r = c.make_directory(remote);
        if (r) {
            vxval text;
            c.error_text(r, text);
            const std::string shown = cat(phrase(288), remote, phrase(38), text.text().view());
            browser->show_error(shown);
            log_error(shown);
            return EXPAND_FAILED;
        }
        browser->mark_for_relisting(item.remote_folder.text().view());
    }
    vxfile_tree listing;
    if (!listing.list_local_directory(local, nullptr)) {
        const std::string text = cat(phrase(25), local);
        browser->show_error(text);
        log_error(text);
        return EXPAND_FAILED;
    }
    const std::string child_local = with_slash(local);
    const std::string child_remote = with_slash(remote);
    for (vxfile_node* child = static_cast<vxfile_node*>(listing.root); child; child = child->next_node()) {
        if (item.stop_request) break;
        const std::string name = child->name.str();
        // Our own half-done downloads are never sent anywhere.
        if (!child->is_dir && is_partial_download_name(name)) continue;
        if (local_browser && !local_browser->passes_local_filter(*child)) continue;
        if (skip_unchanged && !child->is_dir) {
            auto found = there.find(name);
            if (found != there.end() && looks_unchanged(static_cast<int64_t>(child->size), child->modified,
                                                        found->second.first, found->second.second)) {
                log_line(QUEUE_LOG_PLAN, cat("skip ", child_local, name, " (unchanged)"));
                std::lock_guard<std::mutex> guard(lock_);
                ++totals_.files_skipped;
                continue;
            }
        }
        enqueue_child(*child, child_local, child_remote, item, here);
    }
    return EXPAND_DONE;
}

// ---- stopping

void ftp_queue_process_manager::stop_items(const std::vector<queue_item_id>& list, uint32_t action) {
    if (action != QUEUE_STOPPED && action != QUEUE_REMOVE) return;
    std::vector<std::unique_ptr<ftp_queue_item>> removed, dropped;
    bool emptied = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ftp_control* shared = browser ? &browser->connection() : nullptr;
        for (queue_item_id id : list) {
            auto it = find_locked(id);
            if (it == items.end()) continue;
            ftp_queue_item* item = it->get();
            const uint32_t state = item->state();
            if (state == QUEUE_RUNNING) {
                if (item->is_folder) {
                    item->stop_request = action;
                } else if (item->connection) {
                    ftp_control& c = *item->connection;
                    item->cancel = static_cast<int>(action);
                    c.stop_data_transfer();
                    // Our own connection: break its control connection so that the transfer
                    // ends now. Only the owning thread closes the descriptor.
                    if (&c != shared) {
                        c.break_connection();
                        for (auto& w : workers)
                            if (w->connection.get() == &c) w->broken = true;
                    }
                }
            } else if (action == QUEUE_REMOVE) {
                if (view) view->item_removed(*item);
                auto gone = erase_locked(it);
                if (state == QUEUE_FAILED) {
                    --failed_kept_;  // its end was reported when it failed
                    dropped.push_back(std::move(gone));
                } else {
                    removed.push_back(std::move(gone));
                }
            } else if (state == QUEUE_WAITING) {
                item->set_state(QUEUE_STOPPED);
                if (view) view->item_changed(*item);
            }
        }
        if (!removed.empty() || !dropped.empty()) {
            emptied = !removed.empty() && idle_locked() && running;
            if (idle_locked()) same_for_rest_.reset();
            changed_.notify_all();
        }
    }
    dropped.clear();
    for (auto& item : removed)
        if (!item->is_folder) {
            item->result = FTP_CANCELLED;
            tell_listeners(*item, true);
        }
    removed.clear();
    if (emptied && browser) browser->queue_emptied();
}

int ftp_queue_process_manager::add_item_listener(item_listener listener) {
    std::lock_guard<std::mutex> guard(listeners_lock_);
    listeners_.emplace_back(++next_listener_, std::move(listener));
    return next_listener_;
}

void ftp_queue_process_manager::remove_item_listener(int id) {
    std::lock_guard<std::mutex> guard(listeners_lock_);
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void ftp_queue_process_manager::tell_listeners(const ftp_queue_item& item, bool failed) {
    std::lock_guard<std::mutex> guard(listeners_lock_);
    for (const auto& l : listeners_) l.second(item, failed);
}

void ftp_queue_process_manager::stop_all(uint32_t action) {
    stop_items(snapshot(), action);
}

void ftp_queue_process_manager::resume_items(const std::vector<queue_item_id>& list) {
    std::lock_guard<std::mutex> guard(lock_);
    for (queue_item_id id : list) {
        auto it = find_locked(id);
        if (it == items.end()) continue;
        ftp_queue_item* item = it->get();
        const uint32_t state = item->state();
        if (state == QUEUE_FAILED) {
            // A new start: every attempt again, from the first.
            --failed_kept_;
            item->attempt = 1;
            put(item->message, "");
        } else if (state != QUEUE_STOPPED) {
            continue;
        }
        item->set_state(QUEUE_WAITING);
        item->not_before = {};
        if (view) view->item_changed(*item);
    }
    kick_locked();
}

void ftp_queue_process_manager::move_items(const std::vector<queue_item_id>& list, bool to_top) {
    std::lock_guard<std::mutex> guard(lock_);
    // In queue order, so that the moved items keep their order among themselves.
    const std::unordered_set<queue_item_id> wanted(list.begin(), list.end());
    std::vector<item_list::iterator> moving;
    for (auto it = items.begin(); it != items.end(); ++it)
        if (wanted.count((*it)->id)) moving.push_back(it);
    if (to_top) {
        auto at = items.begin();
        for (auto it : moving) {
            if (it == at) {
                ++at;
                continue;
            }
            items.splice(at, items, it);
        }
    } else {
        for (auto it : moving) items.splice(items.end(), items, it);
    }
    // splice keeps every iterator valid: by_id_ needs no change.
    // Each call moves one row to the front or the end: the front ones come last first.
    if (view) {
        if (to_top)
            for (auto m = moving.rbegin(); m != moving.rend(); ++m) view->item_moved(***m, true);
        else
            for (auto it : moving) view->item_moved(**it, false);
    }
    kick_locked();
}

void ftp_queue_process_manager::visit_items(const std::function<void(const ftp_queue_item& item)>& f) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& i : items) f(*i);
}

void ftp_queue_process_manager::kill_all() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        paused_ = true;
    }
    stop_all(QUEUE_REMOVE);
    std::unique_lock<std::mutex> lk(lock_);
    for (auto& w : workers) {
        w->quit = true;
        w->wake.notify_one();
        if ((w->item || w->warming) && w->connection) {
            w->broken = true;
            w->connection->cancel = QUEUE_REMOVE;
            w->connection->stop_data_transfer();
            w->connection->break_connection();
        }
    }
    // Running items end through transfer_finished; a folder at its next entry.
    changed_.wait(lk, [this] { return live_workers_ == 0 && !borrowed_active_ && !expanding; });
    // What an expansion added before it saw the request, and stopped items, go too.
    for (auto& i : items)
        if (view) view->item_removed(*i);
    item_list left = std::move(items);
    items.clear();
    by_id_.clear();
    failed_kept_ = 0;
    same_for_rest_.reset();
    auto ended = std::move(retired_);
    retired_.clear();
    paused_ = false;
    lk.unlock();
    // Whoever waits for one of these files hears that it was removed.
    for (auto& i : left)
        if (!i->is_folder && i->state() != QUEUE_FAILED) {  // a failed one was reported already
            i->result = FTP_CANCELLED;
            tell_listeners(*i, true);
        }
    left.clear();
    for (auto& w : ended)
        if (w->thread.joinable()) w->thread.join();
}

void ftp_queue_process_manager::shutdown() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (shut_down_) return;
        shut_down_ = true;
        running = 0;
        kick_locked();
    }
    kill_all();
    if (scheduler_.joinable()) scheduler_.join();
    if (borrowed_.joinable()) borrowed_.join();
    if (expander_.joinable()) expander_.join();
    scheduler_running = 0;
}

// ---- queries

bool ftp_queue_process_manager::wait_until_empty(int timeout_ms) {
    std::unique_lock<std::mutex> lk(lock_);
    return changed_.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                             [this] { return idle_locked() && !expanding && !borrowed_active_ && reporting_ == 0; });
}

queue_totals ftp_queue_process_manager::totals() {
    std::lock_guard<std::mutex> guard(lock_);
    queue_totals t = totals_;
    for (auto& i : items) {
        switch (i->state()) {
        case QUEUE_WAITING: ++t.waiting; break;
        case QUEUE_RUNNING:
            ++t.running;
            if (!i->is_folder) t.bytes_done += i->progress_bytes.load();
            break;
        case QUEUE_STOPPED: ++t.stopped; break;
        case QUEUE_FAILED: ++t.failed; break;
        default: break;
        }
    }
    return t;
}

int ftp_queue_process_manager::connection_count() {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(workers.size());
}
