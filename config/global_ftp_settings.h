// global_ftp_settings: every program-wide setting, kept in "vexo_gfs.txt" in the program folder.
//
// The file holds one line per setting, "<key>value</key>" and CR LF, the value XML-escaped, in the
// order of the fields below, with the "proxies" block between sounds and idle_timeout. Reading
// takes every key that is present and keeps the current value of every other one.
#pragma once

#include <cstdint>

#include "foundation/master_key.h"
#include "foundation/vxarr.h"
#include "foundation/vxval.h"
#include "ftp/ftp_proxy_collection.h"
#include "ftp/listing_parser.h"

class vxlang;

inline constexpr const char* SETTINGS_FILE_NAME = "vexo_gfs.txt";
constexpr int SETTINGS_COLUMN_PARTS = 15;  // name, visible flag, width for each of five columns
constexpr int SETTINGS_QUEUE_COLUMNS = 11;

// Results of load and save besides 0.
constexpr int SETTINGS_CANT_OPEN = 1;  // no file, or it cannot be read or written
constexpr int SETTINGS_BAD_FILE = 2;   // not well-formed, or a list with the wrong number of parts

// The stored settings, in file order. Lists are arrays of values; texts are strings.
struct stored_ftp_settings {
    stored_ftp_settings();

    vxarr local_columns;   // "Name",1,150,"Size",1,80,"Type",1,100,"Modified",1,100,"Attributes",1,100
    vxarr remote_columns;
    int32_t local_sort = 4;
    int32_t remote_sort = 4;
    bool local_invert = false;
    bool remote_invert = false;
    bool owner_exe_bit_enabled = false;
    int32_t transfer_type = 2;
    int32_t max_download_threads = 5;
    int32_t retry_count = 3;
    bool is_passive = true;
    bool allow_passive_drop_to_port = true;
    bool do_download_log = false;
    vxval download_file_name{"file_transfer_log.txt"};
    vxval download_log_format{"[%t] %x %c [%f] [%F] %B %T"};
    vxarr q_cw;            // widths of the queue view's eleven columns
    int32_t program_left = 0;
    int32_t program_top = 0;
    int32_t program_width = 800;
    int32_t program_height = 560;
    vxarr top_zone_controls;     // panel names, ";" in the file
    vxarr bottom_zone_controls;
    int32_t top_zone_height = 80;
    int32_t bottom_zone_height = 100;
    vxval top_zone_stream{""};
    vxval middle_zone_stream{""};
    vxval bottom_zone_stream{""};
    bool top_zone_stream_set = false;
    bool middle_zone_stream_set = false;
    bool bottom_zone_stream_set = false;
    int32_t local_browser_folder_pane_width = 150;
    int32_t remote_browser_folder_pane_width = 150;
    bool local_browser_folder_pane_visible = true;
    bool remote_browser_folder_pane_visible = true;
    vxval last_used_local_folder{""};  // local paths use "/" here; empty: the home folder
    vxval lf_files_include{"*"};
    vxval lf_files_skip{""};
    bool lf_time_filter = false;
    int32_t lf_time_start = 0;
    int32_t lf_time_end = 0;
    bool lf_size_filter = false;
    int32_t lf_size_start = 0;
    int32_t lf_size_end = 1048576;
    vxval rf_files_include{"*"};
    vxval rf_files_skip{""};
    bool rf_time_filter = false;
    int32_t rf_time_start = 0;
    int32_t rf_time_end = 0;
    bool rf_size_filter = false;
    int32_t rf_size_start = 0;
    int32_t rf_size_end = 1048576;
    bool set_remote_time_on_download = true;
    vxval coolband_config{""};
    bool coolband_config_set = false;
    bool password_stored_value = true;  // see global_ftp_settings::password_stored
    vxval user_data_value{""};          // decoded; Base64 in the file
    int32_t sync_time_equal_interval = 600;
    bool download_failures_popups = true;
    bool do_command_log = false;
    vxval command_log_file_name{"command_log.txt"};
    bool delete_confirm_prompt = true;
    bool local_delete_to_recycler = true;
    bool case_insensitive_sort = true;
    int32_t sounds = 15;
    ftp_proxy_collection proxies;
    int32_t idle_timeout = 60;
    // Bounds of one folder listing: a server that lists without end is stopped there.
    int32_t max_listing_entries = 10000000;
    int32_t max_listing_megabytes = 2048;  // bytes of listing text
    int32_t max_listing_memory_megabytes = 512;  // memory the listed entries hold
    vxval dialog_geometry{""};  // "name=x,y,w,h" per dialog, ";" between them
    // The site manager's entry last connected: its place in the site tree in pre-order,
    // counted from 1 below the top group; 0 for none.
    int32_t last_used_site = 0;
    // What the transfer queue does with a file that exists at the target: 0 ask, 1 overwrite,
    // 2 overwrite when the source is newer, 3 resume, 4 rename, 5 skip (existing_target_action).
    int32_t existing_target_action = 0;
    // The queue's rate limits in bytes per second over all its connections; 0 for none.
    int32_t download_rate_limit = 0;
    int32_t upload_rate_limit = 0;
};

class global_ftp_settings : public stored_ftp_settings, public master_key_settings {
public:
    global_ftp_settings();
    ~global_ftp_settings() override;  // wipes the master key
    global_ftp_settings(const global_ftp_settings&) = delete;
    global_ftp_settings& operator=(const global_ftp_settings&) = delete;

    // Reads file_path. 0 on success; otherwise SETTINGS_CANT_OPEN or SETTINGS_BAD_FILE with the
    // reason in load_error, and every setting stays as it was before the call. After a successful
    // load the collection holds at least one proxy and the first is the default; proxy passwords
    // are still in their stored form (proxies.decipher_passwords once the master key is known).
    int load();
    // Writes file_path atomically (a temporary file beside it, flushed, renamed over it), readable
    // by its owner only. 0, or a non-zero code; on failure the previous file is left whole.
    int save_file();
    // Phrase 28 and, on the next line, what load_error says.
    void load_failure_message(const vxlang* phrases, vxval& out) const;
    // The whole file as save_file writes it; 0, or the proxy block's code.
    int serialize(vxval& out) const;

    vxval file_path{""};       // program folder followed by "vexo_gfs.txt"
    vxval program_folder{""};  // ends in "/"
    vxval load_error{""};      // why the last load failed

    // master_key_settings
    vxval& master_key() override { return master_key_; }
    bool password_stored() const override { return password_stored_value; }
    void set_password_stored(bool on) noexcept { password_stored_value = on; }
    vxval& user_data() override { return user_data_value; }
    bool save() override { return save_file() == 0; }

private:
    vxval master_key_{""};
};

// The settings object of the process: registered by start-up, cleared before it is destroyed.
global_ftp_settings* global_settings() noexcept;
void set_global_settings(global_ftp_settings* settings) noexcept;

// The bounds of one listing the settings give (max_listing_entries, max_listing_megabytes,
// max_listing_memory_megabytes; a value of 0 or less means no bound), for
// ftp_control::listing_bounds.
listing_limits listing_limits_of(const stored_ftp_settings& s) noexcept;
