// vx_local_file_lister: the browser of this computer's files. "/" is the top of its tree; home
// and mounted volumes are offered as places; every visit reads the folder afresh.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browsers/file_lister.h"
#include "queue/queue_host.h"

// Local browser results beyond the shared ones.
enum local_browser_result : int {
    LOCAL_PATH_UNPARSABLE = 6201,
    LOCAL_PATH_MISSING = 6202,
    LOCAL_PATH_NOT_FOLDER = 6203,
    LOCAL_FOLDER_UNOPENABLE = 6204,
    LOCAL_NO_CONTEXT_MENU = 6206,
    LOCAL_ITEMS_FOLDER = 6207,
    LOCAL_COMMAND_FAILED = 6208,
};

// What the desktop does for the local browser: the trash and the "open" verb.
class local_desktop {
public:
    virtual ~local_desktop() = default;
    // Moves path to the trash; false with a reason when it cannot.
    virtual bool move_to_trash(const std::string& path, std::string& reason) = 0;
    // Opens path with the desktop's default application.
    virtual bool open(const std::string& path) = 0;
};

// A place a user reaches quickly: the home folder and mounted volumes.
struct local_place {
    std::string title;
    std::string path;
};

// Home first, then the mounted volumes a user would look for (removable media and extra
// disks), read from the given mount table; pseudo file systems are left out.
std::vector<local_place> local_places(const std::string& home, const std::string& mount_table = "/proc/self/mounts");

// Lock order: the browser's operation lock (busy flag, taken by begin_operation and the
// refresher) comes before the queue engine's lock; mutex_ itself is held only briefly and
// nothing else is taken under it.
class vx_local_file_lister : public vx_file_lister {
public:
    vx_local_file_lister(global_ftp_settings& settings, const vxlang* language);
    ~vx_local_file_lister() override;

    void set_desktop(local_desktop* desktop) { desktop_ = desktop; }

    std::string error_text(int code) override;
    bool is_actionable(const vxfile_node* node) override;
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
    int open_item(vxfile_node* node) override;

    // Reads the children of a folder for the folder tree when it needs it (bracketed).
    int expand_folder(vxfile_node* folder);

    // Paste: copies (or, with move set, moves) each source into folder under its own name,
    // then shows the folder afresh (bracketed). An entry of that name already in the folder
    // is refused, never replaced; links are copied as links; a folder is never copied into
    // itself. Stops at the first failure with the message in last_message.
    int paste_into(const std::vector<std::string>& sources, const std::string& folder, bool move);

    // The folder shown changed on disk (the watcher) or through a local operation.
    void mark_changed() { changed_ = true; }
    bool changed() const { return changed_; }
    // The refresher's step: when the folder changed and the lock is free within wait_ms,
    // reads it again and redisplays it (keeping the selection). True when it re-read.
    bool refresh_if_changed(int wait_ms = 2000);
    // The watcher hears of names coming and going, not of a file whose size or time changed:
    // compares up to budget entries of the folder shown with the disk (taking up where the
    // last call stopped) and marks the folder changed when one differs. Never waits for the
    // operation lock. True when a difference was found.
    bool check_entries(size_t budget);
    // How many times a folder was read from disk (each visit and refresh reads once).
    int reads() const { return reads_; }

    // What the transfer queue sees of this browser: its filter and its operation lock.
    queue_local_browser& queue_side() { return queue_side_; }

    void load_settings();
    void save_settings(const int current_widths[column_kinds]);
    // This browser's filter keys in the settings.
    filter_setting_keys filter_keys();

private:
    class queue_adapter : public queue_local_browser {
    public:
        explicit queue_adapter(vx_local_file_lister& owner) : owner_(owner) {}
        bool passes_local_filter(vxfile_node& node) override { return owner_.filter.passes(node); }
        bool begin_operation() override { return owner_.take_lock(0) == 0; }
        void end_operation() override { owner_.release_lock(); }

    private:
        vx_local_file_lister& owner_;
    };

    // The operation lock: 0, or BROWSER_BUSY when another thread holds it after wait_ms (or,
    // not reentrant, when this thread holds it already).
    int take_lock(int wait_ms, bool reentrant = true);
    void release_lock();
    int go_to_path_once(const std::string& path, bool select_first);
    // Reads folder's entries from disk into the tree (folders, then files, by name).
    bool read_folder(vxfile_node* folder);
    bool remove_path(const std::string& path, std::string& reason);

    local_desktop* desktop_ = nullptr;
    std::mutex mutex_;  // guards busy_, owner_, depth_
    bool busy_ = false;
    std::thread::id owner_;
    int depth_ = 0;
    std::atomic<bool> changed_{false};
    std::atomic<int> reads_{0};
    bool returning_ = false;
    size_t check_from_ = 0;  // where check_entries goes on; under the operation lock
    queue_adapter queue_side_{*this};
};
