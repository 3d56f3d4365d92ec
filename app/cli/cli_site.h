// What vkqv-cli takes from its program folder: the settings "vexo_gfs.txt" (passive, fall-back,
// time-out and transfer-type defaults, the log files, the proxies), the site file
// "site_profiles.xml" for --site LABEL with the master key established as the program does it,
// and the transfer-type rules "ext.txt" for --auto.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/cli/cli_rules.h"
#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "config/log_files.h"
#include "ftp/ftp_control.h"

class vxlang;

// Transfer-type choices of the command line.
constexpr int CLI_TYPE_UNSET = -1;  // none given: the settings decide (binary for a URL run)
constexpr int CLI_TYPE_BINARY = 0;
constexpr int CLI_TYPE_ASCII = 1;
constexpr int CLI_TYPE_AUTO = 2;

// Reads the master password from the controlling terminal (/dev/tty) without echo; Ctrl-C or
// no terminal gives an empty text. The prompt hook of establish_master_key.
void ask_master_password_on_tty(void* context, vxval& text);

class cli_site {
public:
    cli_site();
    ~cli_site();
    cli_site(const cli_site&) = delete;
    cli_site& operator=(const cli_site&) = delete;

    // Loads "vexo_gfs.txt" of the program folder (ends in "/"); a missing file leaves the
    // built-in defaults. False with problem set when the file cannot be read or is corrupt.
    bool load_settings(const std::string& program_folder, const vxlang* phrases, std::string& problem);
    const global_ftp_settings& settings() const { return *settings_; }

    // Connects the connection's fields to the site labelled label: a bare label that names one
    // site, or the labels from below the top group joined with "/" (a bookmark's path gives its
    // site with the bookmark's folder). The master key is established first (typed on the
    // terminal when password_stored is off), and the proxy is the one the settings choose.
    // False with problem set when the key, the file or the site fails. password_missing (when
    // given) tells whether the site keeps no password, so that it must be asked for.
    bool use_site(const std::string& label, ftp_control& connection, std::string& problem,
                  bool* password_missing = nullptr);

    // Passive, fall-back to active, time-out and keep-alive from the settings; force_active and a
    // time-out given on the command line (>= 0) win.
    void apply_defaults(ftp_control& connection, bool force_active, int timeout_seconds) const;

    // The type word for a file: the command line's choice, else (site runs) the settings'
    // transfer_type, else binary; automatic resolves the name by the rules of "ext.txt".
    uint32_t transfer_type(int choice, bool site_run, std::string_view remote_path);

    // Puts the command log (when the settings switch it on) in front of the connection's log hook,
    // which then gets every kind of line; write failures of either log file go to console.
    void attach_logs(ftp_control& connection, ftp_log_hook console, void* console_context);
    // After a transfer: the outcome line to the connection's log hook and the transfer log line.
    void log_transfer(ftp_control& connection, bool download, std::string_view remote, std::string_view local,
                      int result, int32_t started);

private:
    std::unique_ptr<global_ftp_settings> settings_;
    const vxlang* phrases_ = nullptr;
    std::string program_folder_;
    bool settings_loaded_ = false;
    ftp_profile_tree sites_;
    cli_rules rules_;
    bool rules_loaded_ = false;
    log_files files_;
    log_tee tee_;
};
