// vkqv-cli mirror: a whole folder tree through the transfer queue, down (mirror URL LOCALDIR)
// or up (mirror -R LOCALDIR URL), with a progress line on a terminal and a summary at the end.
//
// By default a file whose target already has the same size and a time not older than the
// source's is left out (listed with --log); --overwrite transfers every file. --dry-run lists
// on standard output what would be created and transferred and changes nothing on either side.
// --continue continues partial downloads (REST) and keeps the partial file of a failed one.
// Every transfer goes to the transfer log when the settings switch it on. Nothing is written
// through a local symbolic link below LOCALDIR (LOCALDIR itself may be one), and remote links
// back into the tree are not followed.
#pragma once

#include <string>

#include "config/log_files.h"
#include "queue/queue_transfer_log.h"
#include "ftp/ftp_control.h"

class vxlang;
class global_ftp_settings;
class ftp_queue_process_manager;

// Writes every transfer a queue finishes to the settings' transfer log (when it is on), as the
// single-file commands do; a failed write is reported once on standard error.
struct queue_transfer_log {
    log_files files;
    queue_transfer_records records;
    void attach(ftp_queue_process_manager& queue, const global_ftp_settings& settings,
                const std::string& program_folder, const ftp_control& connection);
};

struct mirror_options {
    bool upload = false;
    std::string remote;        // the remote folder (absolute, or relative to the current folder)
    std::string local;         // the local folder
    int threads = -1;          // -j; -1: the setting max_download_threads
    int retries = -1;          // --retries; -1: the setting retry_count
    int type = 0;              // 0 binary, 1 ASCII, 2 by the rules of rules_file
    std::string rules_file;    // "ext.txt" of the program folder, for type 2
    bool verbose = false;      // every outcome line, not only failures
    bool overwrite = false;    // --overwrite: also files whose size and time already match
    bool dry_run = false;      // --dry-run: print the plan, change nothing
    bool resume = false;       // --continue: continue partial downloads
    int64_t limit_rate = 0;    // --limit-rate: bytes per second over all connections; 0 none
    std::string program_folder;  // ends in "/": where the transfer log's relative name lies
};

// Runs the mirror on the logged-in connection (it becomes the queue's browser connection).
// The exit status: 0 when every file arrived, 1 when anything failed.
int run_mirror(ftp_control& connection, const global_ftp_settings& settings, const vxlang* phrases,
               const mirror_options& options);
