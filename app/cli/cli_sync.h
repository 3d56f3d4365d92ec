// vkqv-cli sync JOBFILE: runs a saved synchronization settings file over a logged-in
// connection, every transfer through the queue engine; --dry-run prints the plan instead.
#pragma once

#include <string>

class ftp_control;
class global_ftp_settings;
class vxlang;

struct cli_sync_options {
    std::string job_path;
    std::string remote_dir;      // non-empty: replaces the job's remote folder (a URL's path)
    bool dry_run = false;
    int threads = -1;            // -1: the settings' max_download_threads
    int retries = -1;            // -1: the settings' retry_count
    long long limit_rate = 0;    // --limit-rate: bytes per second over all connections; 0 none
    std::string program_folder;  // ends in "/": "ext.txt" for types by file name
    const vxlang* phrases = nullptr;
};

// The exit status: 0 when everything went well, 1 when anything failed (the job file could not
// be read, a listing, a transfer, a deletion), each failure on standard error. The plan of a dry
// run goes to standard output, one action a line; a real run shows its progress on a terminal
// and ends with a summary line on standard error.
int run_sync_command(ftp_control& connection, const global_ftp_settings& settings, const cli_sync_options& options);
