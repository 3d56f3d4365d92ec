/*
 * Browses this computer's files as a tree that is filled in on demand. A path is walked component
 * by component from the root node, folders flagged needs_listing are read from disk on the way,
 * and the folder reached is read afresh before its rows are shown. Pastes, deletes and new folders
 * work on path strings and then walk to the shown path again, while moves just mark the folder
 * changed. Child nodes are freed by a re-read, so paths are kept as text across it. A counted
 * lock, owned by one thread at a time, separates the operations.
 */
#include "browsers/local_file_lister.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/global_ftp_settings.h"
#include "browsers/local_entry.h"
#include "browsers/path_guard.h"
#include "foundation/files.h"

namespace {

std::string_view text_view(const vxval& v) { return v.text().view(); }

// Mount points keep spaces and the like as octal escapes ("\040").
std::string unescape_mount_path(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The bound asks for three characters after the backslash, so a shortened escape at the
        // end is copied as it stands. For "\040" the digits read in base 8 give 32, a space; i
        // moves on by 3 and the loop adds the last step.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string digits = s.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

std::vector<local_place> local_places(const std::string& home, const std::string& mount_table) {
    std::vector<local_place> out;
    if (!home.empty()) out.push_back({home, home});
    std::ifstream in(mount_table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, point, type;
        // The fields are split before unescaping, because an unescaped space in the mount point
        // would cut it in two. The type is read just to require a third field.
        if (!(fields >> device >> point >> type)) continue;
        point = unescape_mount_path(point);
        // Volumes a user mounted or plugged in; the system's own mounts are reached from "/".
        const bool user_volume = point.rfind("/media/", 0) == 0 || point.rfind("/mnt/", 0) == 0 ||
                                 point.rfind("/run/media/", 0) == 0 || point == "/mnt" || point == "/media";
        if (!user_volume || device.rfind("/dev/", 0) != 0) continue;
        bool seen = false;
        for (const local_place& p : out) seen = seen || p.path == point;
        if (!seen) out.push_back({point.substr(point.find_last_of('/') + 1), point});
    }
    return out;
}

vx_local_file_lister::vx_local_file_lister(global_ftp_settings& settings, const vxlang* language)
    : vx_file_lister(false, settings, language) {
    auto* root = new vxfile_node;
    root->name.assign("/");
    root->is_dir = 1;
    root->attributes = FILE_ATTR_DIRECTORY;
    root->needs_listing = 1;
    tree_.append_top(root);
}

vx_local_file_lister::~vx_local_file_lister() { join_transfers(); }

std::string vx_local_file_lister::error_text(int code) {
    switch (code) {
        case BROWSER_BUSY: return phrase(159);
        case LOCAL_PATH_UNPARSABLE: case LOCAL_PATH_MISSING: case LOCAL_PATH_NOT_FOLDER:
        case LOCAL_FOLDER_UNOPENABLE: case 6300: case 6301: return phrase(136);
        case LOCAL_NO_CONTEXT_MENU: case LOCAL_ITEMS_FOLDER: return phrase(190);
        case LOCAL_COMMAND_FAILED: return phrase(191);
        case BROWSER_MESSAGE: return last_message;
        default: return {};
    }
}

bool vx_local_file_lister::is_actionable(const vxfile_node* node) {
    // Every entry of the file system may be acted on; the top "/" may not be moved or deleted.
    return node != nullptr && node != tree_.root;
}

// Collects the nodes from the given one up to, but not including, the root and writes them in
// reverse: node b inside a gives "/a/b". A null node returns false with out emptied.
bool vx_local_file_lister::path_of(const vxfile_node* node, std::string& out) {
    out.clear();
    if (!node) return false;
    std::vector<const vxfile_node*> chain;
    for (const vxfile_node* n = node; n && n != tree_.root; n = n->parent_node()) chain.push_back(n);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        out += '/';
        out += text_view((*it)->name);
    }
    if (out.empty()) out = "/";
    return true;
}

// ---------------------------------------------------------------- the operation lock

int vx_local_file_lister::take_lock(int wait_ms, bool reentrant) {
    // The steady clock keeps the wait unaffected by changes to the system time. The deadline is
    // tested after the attempt, so a wait of 0 still tries once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // A thread that already holds the lock gets in again and raises depth_, which lets one
            // operation call another. With reentrant false the same thread is turned away like a
            // stranger.
            if (!busy_ || (reentrant && owner_ == std::this_thread::get_id())) {
                busy_ = true;
                owner_ = std::this_thread::get_id();
                ++depth_;
                return 0;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return BROWSER_BUSY;
        // Sleeps outside the guarded block; with mutex_ held here the owner could not get through
        // release_lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void vx_local_file_lister::release_lock() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only the holder releases.
    if (!busy_ || owner_ != std::this_thread::get_id()) return;
    // Each successful take needs its own release: after two nested takes the first release leaves
    // depth_ at 1 and the lock held, and the second frees it.
    if (--depth_ == 0) {
        busy_ = false;
        owner_ = std::thread::id();
    }
}

int vx_local_file_lister::begin_operation() {
    const int code = take_lock(0);
    if (code == 0 && display_) display_->set_busy(true);
    return code;
}

void vx_local_file_lister::end_operation(int code) {
    bool idle = false;
    // BROWSER_BUSY means that begin_operation never got the lock, so there is nothing to give
    // back. An operation must therefore not end with this code after a successful begin, or the
    // lock would stay taken.
    if (code != BROWSER_BUSY) {
        release_lock();
        // release_lock locks mutex_ itself, so the guard comes after it. Its scope ends before the
        // display is called, and busy_ is still true here when an outer operation of this thread
        // goes on.
        std::lock_guard<std::mutex> guard(mutex_);
        idle = !busy_;
    }
    if (idle && display_) display_->set_busy(false);
    vx_file_lister::end_operation(code);
}

bool vx_local_file_lister::is_busy() {
    std::lock_guard<std::mutex> guard(mutex_);
    return busy_ && owner_ != std::this_thread::get_id();
}

// ---------------------------------------------------------------- reading and navigating

bool vx_local_file_lister::read_folder(vxfile_node* folder) {
    // Replaces the children of folder by what is on disk now. The node itself survives, but
    // pointers to nodes below it are invalid afterwards, even when the reading fails. Callers take
    // the reason for a false result from errno.
    std::string path;
    path_of(folder, path);
    // The rows and the folder shown may be among the nodes freed here.
    bool shown_inside = false;
    for (const vxfile_node* n = current_folder_; n; n = n->parent_node()) shown_inside = shown_inside || n == folder;
    if (shown_inside) {
        clear_rows();
        // The shown folder lies below the one being read and its node is about to be freed.
        // do_go_to_path recognises this null and returns to the earlier path.
        if (current_folder_ != folder) current_folder_ = nullptr;
    }
    if (display_) display_->folder_tree_about_to_change();
    tree_.remove_children(folder);
    ++reads_;
    if (!tree_.list_local_directory(path, folder)) return false;
    folder->needs_listing = 0;
    // The file manager's order for the tree: folders first, names without regard to case.
    const int32_t key = tree_.sort_key;
    // sort_key belongs to the whole tree, so it is borrowed for this one sort and put back
    // afterwards.
    tree_.sort_key = SORT_NAME_NOCASE;
    tree_.sort_children(folder->first_child_node());
    tree_.sort_key = key;
    return true;
}

int vx_local_file_lister::do_go_to_path(const std::string& path_in, bool select_first) {
    const std::string previous = shown_path_;
    const int code = go_to_path_once(path_in, select_first);
    // A failed walk may have re-read a folder above the one shown: show that one again.
    if (code != 0 && !current_folder_ && !previous.empty() && previous != path_in && !returning_) {
        // Set during the way back so that a call arriving meanwhile does not start a further one.
        // The caller still gets the code of the first walk, even when the return succeeds.
        returning_ = true;
        if (go_to_path_once(previous, false) != 0 && display_) display_->folder_tree_changed(nullptr);
        returning_ = false;
    } else if (code != 0 && display_) {
        display_->folder_tree_changed(nullptr);
    }
    return code;
}

int vx_local_file_lister::go_to_path_once(const std::string& path_in, bool select_first) {
    std::string path = path_in;
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return LOCAL_PATH_UNPARSABLE;
    vxfile_node* node = tree_.root;
    vxfile_node* first_read = nullptr;
    std::string_view rest(path);
    // Runs of slashes and a trailing one are skipped, so "/a//b/" yields the components "a" and
    // "b". An error inside this loop returns before set_current is reached.
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of('/');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const size_t end = rest.find('/');
        const std::string_view component = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        if (component == ".") continue;
        if (component == "..") {
            // ".." is resolved in the tree, and at the root it stays there. The component before
            // it must still exist: "/a/../b" fails if there is no "a".
            if (node->parent_node()) node = node->parent_node();
            continue;
        }
        bool read_here = false;
        // Runs at most twice per component. If a listing from an earlier visit lacks the name, the
        // folder is flagged and read again; a name still absent from a listing read in this step
        // is reported as missing.
        for (;;) {
            if (node->needs_listing) {
                if (!read_folder(node)) return LOCAL_FOLDER_UNOPENABLE;
                read_here = true;
                if (!first_read) first_read = node;
            }
            vxfile_node* child = nullptr;
            for (vxfile_node* c = node->first_child_node(); c; c = c->next_node())
                if (text_view(c->name) == component) {
                    child = c;
                    break;
                }
            if (child) {
                if (!child->is_dir) return LOCAL_PATH_NOT_FOLDER;
                node = child;
                break;
            }
            // Read long ago: the folder may have gained the entry since.
            if (read_here) return LOCAL_PATH_MISSING;
            node->needs_listing = 1;
        }
    }
    // Every visit reads the folder afresh.
    std::string shown;
    // Built from the nodes, so the path shown has no dots, doubled or trailing slashes: "/a/./b//"
    // becomes "/a/b".
    path_of(node, shown);
    if (!read_folder(node)) {
        last_message = phrase(25) + display_name(shown) + ": " + errno_text(errno);
        // Stay where we were: the folder shown is still valid.
        if (!first_read && current_folder_) return BROWSER_MESSAGE;
        // Something on the way was re-read or no folder is shown any more, so there is no view to
        // keep; the unreadable folder becomes the current one.
        set_current(node, shown);
        redisplay(select_first);
        if (display_) display_->folder_tree_changed(nullptr);
        return BROWSER_MESSAGE;
    }
    // The display is told the first folder read on this walk, since the nodes below it were
    // replaced; if none was read on the way, that is the target.
    if (!first_read) first_read = node;
    set_current(node, shown);
    changed_ = false;
    redisplay(select_first);
    if (display_) display_->folder_tree_changed(first_read);
    return 0;
}

int vx_local_file_lister::do_open_folder(vxfile_node* node, bool select_first) {
    if (!node) {
        if (!current_folder_ || !current_folder_->parent_node()) return BROWSER_FAILED;
        node = current_folder_->parent_node();
    }
    // The node is turned into text first, because the walk may re-read a folder above it and free
    // it.
    std::string path;
    if (!path_of(node, path)) {
        last_message = phrase(369);
        return BROWSER_MESSAGE;
    }
    node->needs_listing = 1;
    return do_go_to_path(path, select_first);
}

int vx_local_file_lister::do_reload_all() {
    // The path is saved, and the current node and rows are let go, before the nodes are freed. The
    // walk then starts from an unread root and finds the old folder again through fresh listings.
    const std::string back = shown_path_.empty() ? std::string("/") : shown_path_;
    current_folder_ = nullptr;
    clear_rows();
    if (display_) display_->folder_tree_about_to_change();
    tree_.remove_children(tree_.root);
    tree_.root->needs_listing = 1;
    if (display_) display_->folder_tree_changed(nullptr);
    return do_go_to_path(back, false);
}

int vx_local_file_lister::open_item(vxfile_node* node) {
    if (!node || node->is_dir) return open_folder(node, true);
    std::string path;
    if (!path_of(node, path)) return 0;
    if (!desktop_ || !desktop_->open(path)) {
        last_message = phrase(191) + " " + display_name(path);
        if (display_) display_->show_error(last_message);
        return BROWSER_MESSAGE;
    }
    return 0;
}

int vx_local_file_lister::expand_folder(vxfile_node* folder) {
    if (!folder || !folder->needs_listing) return 0;
    const int began = begin_operation();
    if (began != 0) {
        end_operation(began);
        return began;
    }
    int result = 0;
    if (folder == current_folder_) clear_rows();
    if (!read_folder(folder)) {
        std::string path;
        path_of(folder, path);
        last_message = phrase(25) + display_name(path) + ": " + errno_text(errno);
        result = BROWSER_MESSAGE;
    }
    if (folder == current_folder_) redisplay(false);
    if (display_) display_->folder_tree_changed(folder);
    end_operation(result);
    return result;
}

bool vx_local_file_lister::refresh_if_changed(int wait_ms) {
    if (!changed_ || !current_folder_) return false;
    // Never inside an operation, not even one of this thread (a question's event loop).
    if (take_lock(wait_ms, false) != 0) return false;
    changed_ = false;
    // The lock was taken directly and not through begin_operation, so the busy display is switched
    // on and off by hand here.
    if (display_) display_->set_busy(true);
    const std::string back = shown_path_;
    const int code = do_go_to_path(back, false);
    if (code != 0) {
        // The folder went away: show the nearest folder above it that still exists.
        std::string up = back;
        // From "/a/b/c" this tries "/a/b", then "/a", then "/". code keeps the first failure, so
        // the loop ends by a successful walk or when up is down to "/".
        while (code != 0 && up.size() > 1) {
            up.erase(up.find_last_of('/'));
            if (up.empty()) up = "/";
            if (do_go_to_path(up, true) == 0) break;
        }
    }
    release_lock();
    if (display_) display_->set_busy(false);
    return true;
}

bool vx_local_file_lister::check_entries(size_t budget) {
    if (changed_) return false;
    if (!current_folder_ || take_lock(0, false) != 0) return false;
    bool differs = false;
    vxfile_node* folder = current_folder_;
    const int fd = folder ? ::open(shown_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0) {
        differs = folder != nullptr;  // the folder itself went: the refresh finds the nearest one
    } else {
        size_t index = 0, checked = 0;
        vxfile_node* c = folder->first_child_node();
        for (; c && !differs; c = c->next_node(), ++index) {
            // With 500 entries and a budget of 200, successive calls look at entries 0 to 199, 200
            // to 399 and 400 to 499. The last one reaches the end of the list, so check_from_
            // returns to 0.
            if (index < check_from_) continue;
            if (checked++ == budget) break;
            const std::string name(c->name.text().view());
            local_entry info;
            differs = !read_local_entry(fd, name.c_str(), name, info) || info.size != c->size ||
                      info.modified != c->modified || info.attributes != c->attributes ||
                      (info.is_dir ? 1 : 0) != c->is_dir;
        }
        // Round and round: a large folder is looked at in portions.
        check_from_ = c && !differs ? index : 0;
        ::close(fd);
    }
    release_lock();
    if (differs) changed_ = true;
    return differs;
}

// ---------------------------------------------------------------- changes

int vx_local_file_lister::do_move(const move_list& moves) {
    // Moves are carried out in order and stop at the first failure; the pairs before it stay
    // moved, which is why changed_ is set even then.
    int result = 0;
    for (const move_pair& m : moves) {
        vxval from(std::string_view(m.old_path));
        vxval to(std::string_view(m.new_path));
        const size_t cut = m.new_path.find_last_of('/');
        const std::string into = cut == 0 || cut == std::string::npos ? std::string("/") : m.new_path.substr(0, cut);
        // Never into itself, also not through a link that leads back inside.
        if (local_folder_within(into, m.old_path)) {
            last_message = phrase(32) + display_name(m.old_path) + phrase(33) + display_name(m.new_path) + ": " + phrase(602);
            result = BROWSER_MESSAGE;
            break;
        }
        if (!move_file(from, to)) {
            const int e = errno;
            // move_file never replaces: an existing target is refused, never overwritten.
            last_message = phrase(32) + display_name(m.old_path) + phrase(33) + display_name(m.new_path) + ": " +
                           errno_text(e);
            result = BROWSER_MESSAGE;
            break;
        }
    }
    changed_ = true;
    return result;
}

int vx_local_file_lister::paste_into(const std::vector<std::string>& sources, const std::string& folder, bool move) {
    const int began = begin_operation();
    if (began != 0) {
        end_operation(began);
        return began;
    }
    int result = 0;
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    for (const std::string& source : sources) {
        std::string from = source;
        while (from.size() > 1 && from.back() == '/') from.pop_back();
        const size_t slash = from.rfind('/');
        const std::string name = slash == std::string::npos ? from : from.substr(slash + 1);
        // For "/x/f" the target is "/y/f" in "/y" and "/f" in "/"; leaving out the base "/" avoids
        // "//f".
        const std::string to = (base == "/" ? "" : base) + "/" + name;
        auto refuse = [&](const std::string& reason) {
            last_message = phrase(move ? 32 : 600) + display_name(from) + phrase(move ? 33 : 601) +
                           display_name(move ? to : base) + ": " + reason;
            result = BROWSER_MESSAGE;
        };
        struct stat st {};
        // lstat looks at the source itself, so a link whose target is gone can still be pasted. A
        // source of "/" has no name and is refused with EINVAL.
        if (name.empty() || ::lstat(from.c_str(), &st) != 0) {
            refuse(errno_text(name.empty() ? EINVAL : errno));
            break;
        }
        if (from == to) continue;  // pasted where it already is: nothing to do
        // A folder pasted into itself or below itself would copy without end: judged by the
        // folders themselves, so a link that leads back inside counts as inside.
        if (local_folder_within(base, from)) {
            refuse(phrase(602));
            break;
        }
        struct stat there {};
        if (::lstat(to.c_str(), &there) == 0) {
            refuse(errno_text(EEXIST));
            break;
        }
        if (move) {
            vxval a{std::string_view(from)}, b{std::string_view(to)};
            if (!move_file(a, b)) {
                refuse(errno_text(errno));
                break;
            }
            continue;
        }
        std::string failed;
        if (const int e = copy_local_tree(from, to, failed)) {
            refuse(errno_text(e) + (failed.empty() || failed == from ? "" : " (" + display_name(failed) + ")"));
            break;
        }
    }
    changed_ = true;
    const std::string back = shown_path_;
    // Runs after a failure too, because sources before it may already be in the folder. The
    // outcome of this walk does not alter the result returned.
    do_go_to_path(back, false);
    end_operation(result);
    return result;
}

bool vx_local_file_lister::remove_path(const std::string& path, std::string& reason) {
    std::error_code ec;
    // remove_all does not follow links: a link is removed, never what it points at.
    std::filesystem::remove_all(path, ec);
    if (ec) {
        reason = ec.message();
        return false;
    }
    return true;
}

int vx_local_file_lister::do_delete(const std::vector<vxfile_node*>& nodes) {
    int result = 0;
    for (const vxfile_node* n : nodes) {
        std::string path;
        if (!is_actionable(n) || !path_of(n, path)) continue;
        std::string reason;
        bool ok;
        if (settings_.local_delete_to_recycler) {
            // No trash at hand: refuse rather than destroy what the user expects to get back.
            ok = desktop_ && desktop_->move_to_trash(path, reason);
            if (!desktop_) reason = "no trash";
        } else {
            ok = remove_path(path, reason);
        }
        if (!ok) {
            last_message = phrase(30) + display_name(path) + (reason.empty() ? "" : ": " + reason);
            result = BROWSER_MESSAGE;
            break;
        }
    }
    changed_ = true;
    // Show what is left at once.
    if (current_folder_) {
        // This walk frees the nodes handed in when they lie in the shown folder, so a caller must
        // not use them afterwards.
        const std::string back = shown_path_;
        do_go_to_path(back, false);
    }
    return result;
}

int vx_local_file_lister::do_make_folder(const std::string& name) {
    std::string path = name;
    // A name without a leading slash is created in the shown folder. With "/" shown, base shrinks
    // to nothing and "new" becomes "/new".
    if (path.empty() || path.front() != '/') {
        std::string base = shown_path_;
        while (!base.empty() && base.back() == '/') base.pop_back();
        path = base + "/" + name;
    }
    // mkdir reads up to the first null character, so a name holding one is turned down beforehand.
    // It makes one level, fails if the name is taken, and 0777 is narrowed by the process umask.
    if (name.empty() || name.find('\0') != std::string::npos || ::mkdir(path.c_str(), 0777) != 0) {
        const int e = name.empty() ? EINVAL : errno;
        last_message = phrase(99) + display_name(name) + ": " + errno_text(e);
        return BROWSER_MESSAGE;
    }
    changed_ = true;
    if (current_folder_) {
        const std::string back = shown_path_;
        do_go_to_path(back, false);
    }
    return 0;
}

// ---------------------------------------------------------------- settings

void vx_local_file_lister::load_settings() {
    load_columns();
    load_filter_keys(filter, filter_keys());
}

filter_setting_keys vx_local_file_lister::filter_keys() {
    global_ftp_settings& k = settings_;
    // The keys are given by position, so their order matters to both loading and saving, which
    // share this list.
    return {k.lf_files_include, k.lf_files_skip, k.lf_time_filter, k.lf_time_start,
            k.lf_time_end,      k.lf_size_filter, k.lf_size_start, k.lf_size_end};
}

void vx_local_file_lister::save_settings(const int current_widths[column_kinds]) {
    save_columns(current_widths);
    // With no folder shown, the folder remembered from before is kept.
    if (!shown_path_.empty()) settings_.last_used_local_folder = vxval(std::string_view(shown_path_));
    save_filter_keys(filter, filter_keys());
}
