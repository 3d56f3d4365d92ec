// Where a transfer may write, and which folders a walk may enter: one rule for the queue's folder
// expansion, the synchronization run and the mirror.
//
// Local side: nothing is ever written through a symbolic link that the user did not name as the
// target. Entries are judged with lstat, folders are created without following a link, files are
// opened with O_NOFOLLOW; an entry that is a link is reported and left alone.
//
// Remote side: a link is not followed into a folder already entered on the way down (as PWD
// names it) nor into the folder it lies in or one above it, and no walk goes deeper than
// max_walk_depth.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// Deeper than any real tree; a server that nests folders without end stops here.
inline constexpr int max_walk_depth = 128;

enum local_target_kind : int {
    LOCAL_TARGET_ABSENT,
    LOCAL_TARGET_FILE,
    LOCAL_TARGET_FOLDER,
    LOCAL_TARGET_LINK,    // a symbolic link, dangling or not
    LOCAL_TARGET_OTHER,   // a device, a pipe, a socket
    LOCAL_TARGET_UNKNOWN, // lstat failed for another reason than absence
};

// What path is, without following a link at its last component.
local_target_kind local_target(const std::string& path);

// Creates the folder path, or accepts it when it already is a real folder. 0, or an errno:
// ELOOP when path is a symbolic link, ENOTDIR when it is another kind of entry.
int make_local_folder_nofollow(const std::string& path, mode_t mode = 0777);

// open(2) that never follows a link at the last component; -1 with errno ELOOP for a link.
int open_local_nofollow(const std::string& path, int flags, mode_t mode = 0666);

// Why a local path may not be written: empty when it may. A download target (and its partial
// file) that is a link is refused.
std::string local_write_refusal(const std::string& path);

// True when folder, or a folder above it, is the folder source or lies inside it, judged by
// device and inode with every link resolved: copying or moving source into folder would write
// into itself. A source that is no real folder (a file, a link) holds nothing and gives false;
// so does a folder that cannot be resolved.
bool local_folder_within(const std::string& folder, const std::string& source);

// Copies source (a file, a link as a link, or a folder with everything in it) to target, which
// must not exist yet. Links are never followed, and no folder the copy has written is ever
// entered again (by device and inode), so a copy never reaches into its own output. What
// fails half-way (a file, a folder the copy made) is removed again. 0, or an errno with failed
// naming the entry concerned.
int copy_local_tree(const std::string& source, const std::string& target, std::string& failed);

// "/a/./b/../c" -> "/a/c" (an absolute remote path; "/" for the root).
std::string normalized_remote_path(std::string_view path);

// True when a link found in folder whose listed target is target leads back into folder or to
// one of its ancestors (a relative target is taken from folder).
bool remote_link_leads_upwards(const std::string& folder, const std::string& target);

// True when folder (as PWD gave it) is one of the folders entered on the way down.
bool remote_folder_entered(const std::vector<std::string>& entered, const std::string& folder);
