// The remote folder tree as plain values, for windows that show folders of the connection
// without reading the browser's tree on their own thread (the folder picker): snapshots and
// listings run on the browser's worker under its operation lock and hand back copies.
#pragma once

#include <string>
#include <vector>

class vx_ftp_file_lister;
struct vxfile_node;

struct remote_folder_entry {
    std::string path;         // "/" for the root, "/pub/incoming" below it
    std::string parent_path;  // empty for the root
    std::string name;         // raw bytes as listed; empty for the root
    bool listed = false;      // its subfolders are known
    bool link = false;        // a symbolic link taken for a folder
};

// Every folder of the browser's tree, each parent before its children. Call on the browser's
// worker (post) while it holds the operation lock, or when nothing else runs.
std::vector<remote_folder_entry> remote_folder_snapshot(vx_ftp_file_lister& browser);

// The subfolders of folder (links that lead to folders, or not yet tried, included).
std::vector<remote_folder_entry> remote_subfolders(const vxfile_node* folder);

// One bracketed visit on the worker: waits at most two seconds for the connection (6014 when
// it stays busy), changes to path and lists it unless it is cached. On success subfolders
// holds its subfolders and the browser shows the folder; on failure error holds the reason.
// No error box is shown for a failure: the caller reports it.
int visit_remote_folder(vx_ftp_file_lister& browser, const std::string& path,
                        std::vector<remote_folder_entry>& subfolders, std::string& error);

// Takes the connection (waiting at most wait_ms) and goes back to path, bracketed; a failure
// is shown by the browser. 6014 when the connection stayed busy.
int return_to_remote_folder(vx_ftp_file_lister& browser, const std::string& path, int wait_ms);
