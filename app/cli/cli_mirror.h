// vkqv-cli mirror: a whole folder tree through the transfer queue, down (mirror URL LOCALDIR)
// or up (mirror -R LOCALDIR URL), with a progress line on a terminal and a summary at the end.
#pragma once

#include <string>

#include "ftp/ftp_control.h"

class vxlang;
class global_ftp_settings;

struct mirror_options {
    bool upload = false;
    std::string remote;        // the remote folder (absolute, or relative to the current folder)
    std::string local;         // the local folder
    int threads = -1;          // -j; -1: the setting max_download_threads
    int retries = -1;          // --retries; -1: the setting retry_count
    int type = 0;              // 0 binary, 1 ASCII, 2 by the rules of rules_file
    std::string rules_file;    // "ext.txt" of the program folder, for type 2
    bool verbose = false;      // every outcome line, not only failures
};

// Runs the mirror on the logged-in connection (it becomes the queue's browser connection).
// The exit status: 0 when every file arrived, 1 when anything failed.
int run_mirror(ftp_control& connection, const global_ftp_settings& settings, const vxlang* phrases,
               const mirror_options& options);
