// queue_store: the transfer queue's items kept across a restart ("queue.txt" in the program
// folder). Waiting, stopped and failed items are written when the program closes and read at
// the next start; the window queues them stopped, so nothing runs until the user says so.
//
// An item names its site by the site manager's path (labels below the top group joined with
// "/"), never by address and login, and never holds a password. The file is written with the
// same temporary-file-and-rename writer as the site file; one that does not read is renamed
// aside whole, so a later save never writes over what the user might still recover.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/ftp_profile.h"
#include "ftp/ftp_site.h"

// One saved item.
struct queue_store_item {
    int32_t direction = 1;        // 1 download, 0 upload
    int32_t is_folder = 0;
    int32_t is_link = 0;
    int64_t size = -1;
    int32_t modified = 0;
    int32_t transfer_type = 0;
    int32_t overwrite_mode = 0;
    int32_t failed = 0;           // the item had finally failed
    std::string name;
    std::string local_folder;     // "/"-terminated
    std::string remote_folder;    // "/"-terminated
    std::string root_local;       // a mirror's roots (both or none)
    std::string root_remote;
    std::string site_key;         // the site manager's path of the site; empty: none known
    std::string reason;           // why it failed, as shown
};

enum queue_store_result {
    QUEUE_STORE_NONE = 0,     // no file: nothing to restore
    QUEUE_STORE_LOADED = 1,
    QUEUE_STORE_DAMAGED = 2,  // set aside under aside_path (or left in place when that failed)
};

constexpr const char* queue_store_file_name = "queue.txt";

// The file's text, and back. parse gives false with the reason for anything it does not
// understand; the items are then left as they were.
std::string queue_store_text(const std::vector<queue_store_item>& items);
bool parse_queue_store(std::string_view text, std::vector<queue_store_item>& items, std::string& reason);

// Writes the items (owner-only, atomically); no items removes the file. False when the file
// could not be written; the old one is then whole.
bool save_queue_store(const std::string& path, const std::vector<queue_store_item>& items);
// Reads the file. A damaged file is renamed to path + ".damaged" (or ".damaged-2", ...);
// aside_path names where it went (empty when it could not be moved) and reason says why it did
// not read.
queue_store_result load_queue_store(const std::string& path, std::vector<queue_store_item>& items,
                                    std::string& reason, std::string& aside_path);

// The site manager's path of a site entry: its labels from below the top group joined by "/".
std::string queue_site_key(const ftp_profile_tree& tree, const ftp_profile* entry);
// The site entry with that path, or null when the tree has none (deleted or renamed since).
ftp_profile* queue_site_for_key(ftp_profile_tree& tree, std::string_view key);
// The first site entry logged into as site is (host, port, user name): the key an item of that
// site is saved under; empty when the site manager has no such entry (a quick connection).
std::string queue_site_key_for(ftp_profile_tree& tree, const ftp_site& site);
