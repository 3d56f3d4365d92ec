// The rules of the settings dialog without the widgets: the numeric clamps, the firewall page
// over the first proxy, the sound bits, and storing the dialog's values into the settings
// (with an exact undo for a save that fails).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ftp/ftp_proxy.h"

class global_ftp_settings;

struct int_range {
    int32_t low;
    int32_t high;
};
inline constexpr int_range threads_range{0, 30};
inline constexpr int_range tries_range{1, 5};
inline constexpr int_range idle_range{10, 1800};
inline constexpr int_range sync_interval_range{30, 86400};
// KiB per second; 0 is no limit (about 2 GiB/s at most).
inline constexpr int_range speed_limit_range{0, 2097151};
// The existing-target choices of the settings: ask (0) to skip (5).
inline constexpr int_range existing_target_range{0, 5};
inline constexpr int32_t max_port = 65535;

// The integer the text starts with (leading blanks and one sign allowed); 0 when it does not
// start with a number. Saturates at the 32-bit range, so "99999999999" is not a small number.
int32_t leading_integer(std::string_view text);
int32_t clamp_to(int32_t value, int_range range);

// What a clamped field holds: the value, and the text it must show (the decimal form of the
// value); rewrite is set when that differs from what it shows now.
struct clamped_field {
    int32_t value = 0;
    std::string text;
    bool rewrite = false;
};
clamped_field clamp_field(std::string_view text, int_range range);
// The firewall port as typed: the decimal form of the integer the text starts with, kept within
// 0 to 65535.
clamped_field normalise_port(std::string_view text);

// The firewall page.
inline constexpr int firewall_type_count = 6;
inline constexpr int firewall_type_first_phrase = 459;     // names of types 0 to 5
inline constexpr int firewall_commands_first_phrase = 447;  // default login commands of type t
// 21 for the firewall types 0 to 3, 1080 for the SOCKS types 4 and 5; 0 for any other type
// (the port is then left as it is).
int32_t default_port_for_type(int32_t type);
// Login commands apply to the firewall types 0 to 3 only.
bool commands_apply_to_type(int32_t type);
// The box is checked exactly when sites use the default proxy; storing gives 1 or 0, so a
// per-site choice (2) read from the file becomes 0.
bool firewall_box_checked(int32_t default_proxy_type);
int32_t proxy_use_from_box(bool checked);

// The login template is stored with CR LF between its lines; the edit shows LF.
std::string commands_for_storage(std::string_view shown);
std::string commands_for_display(std::string_view stored);

// Sound events, one bit each of the "sounds" setting.
inline constexpr int32_t sound_connect = 1;
inline constexpr int32_t sound_disconnect = 2;
inline constexpr int32_t sound_transfer = 4;
inline constexpr int32_t sound_complete = 8;
inline constexpr int32_t sound_bits[4] = {sound_connect, sound_disconnect, sound_transfer, sound_complete};
// The four boxes into the setting; bits the dialog does not show keep their value.
int32_t sounds_from_boxes(int32_t previous, const bool boxes[4]);

// Everything the dialog shows, as it shows it.
struct settings_dialog_values {
    // Connection
    bool passive = true;
    bool passive_to_port = true;
    int32_t threads = 5;
    int32_t tries = 3;
    std::string idle;  // clamped on OK only
    // Files
    bool delete_confirmation = true;
    bool delete_to_trash = true;
    bool insensitive_sort = true;
    bool set_file_time = true;
    std::string sync_interval;
    // Logs
    bool download_log = false;
    std::string download_log_file;
    std::string log_format;
    bool command_log = false;
    std::string command_log_file;
    bool failure_popups = true;
    // Transfers
    int32_t existing_action = 0;   // 0 asks
    std::string download_limit;    // KiB/s, clamped as typed
    std::string upload_limit;
    // Sounds
    bool sounds[4] = {true, true, true, true};
    // Firewall, over the first proxy
    bool have_proxy = false;  // false: the collection is empty and the page keeps what it showed
    bool firewall_enabled = false;
    int32_t firewall_type = -1;
    std::string host;
    std::string port;
    std::string user;
    std::string password;           // shown masked; empty while the stored form is not deciphered
    bool password_edited = false;   // only an edited password replaces the stored one
    std::string commands;           // LF line ends
};

// False when the firewall is switched on without a host or a port from 1 to 65535: every
// connection would then fail, so OK asks for them first.
bool firewall_page_complete(const settings_dialog_values& values);

// The values of the settings. When the collection is empty the firewall fields of into are left
// as they are (the page keeps what it showed).
void read_dialog_values(const global_ftp_settings& settings, settings_dialog_values& into);

// A browser sort key after the name order setting changed: a sort by name follows the setting
// (case-insensitive or not); a sort by any other column stays as it is.
int32_t name_sort_after_settings(int32_t sort_key, bool case_insensitive);

// Stores the values into the settings with the clamps: threads 0 to 30, tries 1 to 5, idle 10
// to 1800, sync interval 30 to 86400; the firewall fields go into the first proxy, created (and
// made the default when there is none) when the collection is empty. A proxy field is assigned
// only when it differs, so running connections that read an unchanged proxy are not disturbed.
// The browsers' sort keys (local_sort, remote_sort) follow the name order by
// name_sort_after_settings; the browsers show it at their next redisplay.
// Gives the idle time stored, for the field to show.
int32_t store_dialog_values(const settings_dialog_values& values, global_ftp_settings& settings);

// An exact copy of what store_dialog_values may change, to put back when the file cannot be
// written. Restoring keeps the first proxy's record in place (connections point at it).
class settings_dialog_undo {
public:
    explicit settings_dialog_undo(const global_ftp_settings& settings);
    void restore(global_ftp_settings& settings) const;

private:
    bool passive_, passive_to_port_;
    int32_t threads_, tries_, idle_;
    bool delete_confirmation_, delete_to_trash_, insensitive_sort_, set_file_time_;
    int32_t sync_interval_;
    bool download_log_, command_log_, failure_popups_;
    std::string download_log_file_, log_format_, command_log_file_;
    int32_t sounds_;
    int32_t existing_action_, download_limit_, upload_limit_;
    int32_t local_sort_, remote_sort_;
    int32_t proxy_use_;
    std::string default_key_;
    bool had_proxy_;
    ftp_proxy first_;
};
