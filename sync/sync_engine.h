// The synchronization run: brings a local folder and a remote folder into line as a
// dir_sync_settings_ex says.
//
// A run has two steps. plan() walks both trees (the remote one over the given, logged-in
// connection; recursively when the settings ask) and produces a list of actions without changing
// anything: that list is the dry run. execute() carries a plan out: it creates the missing
// folders (parents first), hands every upload and download to the transfer queue engine and
// waits for it, and then deletes the extras.
//
// What the rule word means in a run (see dir_sync_settings.h for the bits):
//   - Only entries that pass the masks and the time and size filters take part on either side:
//     an entry left out is neither copied nor deleted (the masks protect it).
//   - A file the target lacks is copied when copy bit 4 is set. A folder the target lacks is
//     created and filled when bit 4 is set and the run is recursive; without recursion
//     subfolders take no part at all.
//   - A file both sides have is copied over the target's when bit 5 is set and both the time
//     rule and the size rule hold the flag of the outcome found (time: bit 10 source newer,
//     bit 11 equal within the tolerance, bit 12 source older; size: bit 13 source larger,
//     bit 14 equal, bit 15 source smaller). Remote times are taken from MDTM where the server
//     has it (exact seconds, UTC), else from the listing; a file downloaded as missing gets
//     its time the same way, so the time it is stamped with is the one the next run compares.
//   - The remote folder counts as missing only when CWD is answered 550; any other failure ends
//     the run before anything is planned.
//   - Our own partial downloads (ftp/partial_download.h) take no part on the local side.
//   - Direction 3: the upload is judged first (the local file as the source); when the rules
//     refuse it, the download is judged. So with the default rule the newer copy wins. Nothing
//     is ever deleted with direction 3.
//   - delete_missing: target entries that the source lacks are deleted. Inside an extra folder
//     only what passes the masks and filters is deleted, and the folder itself only when that is
//     all it holds (each deletion is its own plan line, contents first). Deletions never follow
//     symbolic links (a local link is removed as itself, a remote one is kept), and they are left
//     out altogether when any listing failed, since a folder that could not be read would look
//     empty.
//   - Transfer type: 4 binary, 8 ASCII, 12 by file name (the rule file), 0 the queue's type.
//   - Remote links while downloading: 64 skips them; 128 follows links to files (a link that
//     turns out to be a folder is skipped); 192 follows links to folders too, never entering a
//     folder twice.
//   - A file on one side with a folder of the same name on the other is skipped and reported.
//   - Local symbolic links are read through when uploading; a download never writes through
//     one (the entry is skipped and reported), and never outside local_dir: a remote name that
//     could leave the folder (empty, ".", "..", a "/" or a NUL byte) is refused with an error
//     line and the rest goes on.
//
// Failures: every failure (a listing, a folder that cannot be created, a refused name, a
// transfer the queue gave up on, a deletion) writes one line to the log function and counts in
// sync_report::failures; the run goes on with everything else.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sync/dir_sync_settings.h"

class ftp_control;
class ftp_queue_process_manager;

enum sync_action_kind : int {
    SYNC_ACTION_MKDIR_LOCAL,
    SYNC_ACTION_MKDIR_REMOTE,
    SYNC_ACTION_UPLOAD,
    SYNC_ACTION_DOWNLOAD,
    SYNC_ACTION_DELETE_LOCAL,
    SYNC_ACTION_DELETE_REMOTE,
    SYNC_ACTION_SKIP,
};

struct sync_action {
    sync_action_kind kind = SYNC_ACTION_SKIP;
    std::string path;    // relative to both roots, "/"-separated ("sub/a.txt")
    bool is_dir = false;
    int64_t size = -1;   // the source's size for transfers; -1 unknown
    int32_t modified = 0;
    std::string reason;  // why: "missing", "newer", "extra", or why it is skipped
};

// "upload sub/a.txt (missing)": one line of a printed plan.
std::string format_action(const sync_action& action);
const char* action_word(sync_action_kind kind);

// One side's view of an entry, for the comparison.
struct sync_file_facts {
    int64_t size = -1;  // -1 unknown
    int32_t modified = 0;
};

// The outcome flags of comparing a source with a target: one time flag (SYNC_TIME_NEWER,
// _EQUAL, _OLDER) and one size flag (SYNC_SIZE_LARGER, _EQUAL, _SMALLER). Unknown sizes count
// as different (source larger).
uint32_t compare_outcome(const sync_file_facts& source, const sync_file_facts& target, int32_t tolerance);
// True when copy bit 5 is set and both rules hold the outcome's flags.
bool overwrite_allowed(uint32_t rule, const sync_file_facts& source, const sync_file_facts& target,
                       int32_t tolerance);

struct sync_report {
    int planned = 0;      // actions other than skips
    int folders_made = 0;
    int transfers = 0;    // handed to the queue
    int transferred = 0;  // finished good
    int deleted = 0;
    int skipped = 0;
    int failures = 0;
    // The user removed transfers of this run from the queue: it ended there, deleting nothing.
    bool stopped = false;
};

using sync_log_function = std::function<void(std::string_view line)>;

class sync_engine {
public:
    // time_equal_interval: the global sync_time_equal_interval (seconds).
    sync_engine(const dir_sync_settings_ex& settings, ftp_control& connection, int32_t time_equal_interval);

    // Where the transfers go; execute needs it when the plan has any.
    ftp_queue_process_manager* queue = nullptr;
    // Gets every error line (and nothing else).
    sync_log_function log;
    // Uploads get the local file's time on the server (MFMT, where the server has it).
    bool stamp_upload_times = true;
    // How long execute waits for the queue, in ms (0: without end).
    int queue_timeout_ms = 0;
    // Deletes one local entry (a folder only once its contents went) in the user's way, such
    // as to the desktop's trash; false with a reason when it cannot. Unset: removed for good.
    // Called on the thread that runs execute.
    std::function<bool(const std::string& path, bool is_dir, std::string& reason)> local_deleter;

    // Walks both trees and fills actions. Returns the number of failures met (listings that
    // failed, refused names); they are counted again in execute's report.
    int plan(std::vector<sync_action>& actions);
    // Carries out a plan made by plan() with these settings.
    sync_report execute(const std::vector<sync_action>& actions);

    // Listing failures of the last plan (deletions are left out when there were any).
    int plan_failures() const { return plan_failures_; }

private:
    struct entry;
    void walk(const std::string& relative, bool local_exists, bool remote_exists, int depth,
              std::vector<sync_action>& actions);
    bool list_local(const std::string& relative, std::vector<entry>& out);
    bool list_remote(const std::string& relative, std::vector<entry>& out);
    bool remote_file_facts(const std::string& path, sync_file_facts& facts);
    bool remote_file_time(const std::string& path, sync_file_facts& facts);
    bool takes_part(const entry& e, bool as_dir) const;
    bool plan_extra_folder(const std::string& relative, bool local_side, int depth, std::vector<sync_action>& actions);
    void fail(std::string_view line);
    std::string local_path(const std::string& relative) const;
    std::string remote_path(const std::string& relative) const;
    bool delete_local_tree(const std::string& path);
    bool delete_remote_entry(const std::string& relative, bool is_dir);

    dir_sync_settings_ex settings_;
    ftp_control& connection_;
    int32_t tolerance_;
    std::string local_root_;
    std::string remote_root_;
    int plan_failures_ = 0;
    int failures_ = 0;
    bool no_mdtm_ = false;  // the server has no MDTM: listing times only
    // The folders of the walk's current branch (a link back into one of them is a loop).
    std::set<std::string> visited_remote_;                             // paths as PWD gives them
    std::set<std::pair<unsigned long, unsigned long>> visited_local_;  // device, inode
};
