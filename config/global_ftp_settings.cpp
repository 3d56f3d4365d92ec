/*
 * Loads and saves the program-wide settings as one XML element per line, both driven by the single
 * table that fields_of builds over a settings object. Loading parses the file, fills a staged copy
 * entry by entry, then its proxy block, and moves the copy over the live settings only when
 * nothing failed. Saving walks the same table in order, gathers the lines in memory and then
 * replaces the file. The proxies entry in the table only marks where that block stands, as the
 * proxy collection reads and writes it itself. A process-wide pointer leads to the registered
 * settings object.
 */
#include "config/global_ftp_settings.h"

#include <atomic>
#include <string_view>
#include <utility>
#include <vector>

#include "config/vxlang.h"
#include "foundation/encoders.h"
#include "foundation/files.h"
#include "foundation/secure_buffer.h"
#include "text/regex.h"
#include "text/vxxml.h"

namespace {

// The file holds enciphered passwords and the enciphered master key.
constexpr unsigned settings_file_permissions = 0600;

// Does not own the object; null until set_global_settings is called. The atomic covers the pointer
// alone, not later changes to the settings behind it.
std::atomic<global_ftp_settings*> process_settings{nullptr};

enum class field_kind { integer, boolean, text, list, user_data, proxies };

// One line of the file: its key, how it is written, and the field it stands for.
struct field {
    const char* key;
    field_kind kind;
    // Of these pointers only the one that matches kind is set: user_data uses text, and proxies
    // sets none. The helpers below fill the members by position, so their order matters.
    int32_t* integer = nullptr;
    bool* boolean = nullptr;
    vxval* text = nullptr;
    vxarr* list = nullptr;
    const char* separator = nullptr;
    int parts = 0;  // a list must split into exactly this many parts; 0: any number
    bool emptied = false;  // an absent key leaves the list empty rather than unchanged
};

field number(const char* key, int32_t& value) { return {key, field_kind::integer, &value}; }
field flag(const char* key, bool& value) { return {key, field_kind::boolean, nullptr, &value}; }
field text(const char* key, vxval& value) { return {key, field_kind::text, nullptr, nullptr, &value}; }
field list(const char* key, vxarr& value, const char* separator, int parts, bool emptied) {
    return {key, field_kind::list, nullptr, nullptr, nullptr, &value, separator, parts, emptied};
}

// Every stored setting in file order.
std::vector<field> fields_of(stored_ftp_settings& s) {
    // The entries point into s, so the table must not outlive it. The order here is the order of
    // the saved file; loading looks keys up by name and does not depend on it. A setting missing
    // from this table is neither saved nor loaded.
    return {
        list("local_columns", s.local_columns, ",", SETTINGS_COLUMN_PARTS, false),
        list("remote_columns", s.remote_columns, ",", SETTINGS_COLUMN_PARTS, false),
        number("local_sort", s.local_sort),
        number("remote_sort", s.remote_sort),
        flag("local_invert", s.local_invert),
        flag("remote_invert", s.remote_invert),
        flag("owner_exe_bit_enabled", s.owner_exe_bit_enabled),
        number("transfer_type", s.transfer_type),
        number("max_download_threads", s.max_download_threads),
        number("retry_count", s.retry_count),
        flag("is_passive", s.is_passive),
        flag("allow_passive_drop_to_port", s.allow_passive_drop_to_port),
        flag("do_download_log", s.do_download_log),
        text("download_file_name", s.download_file_name),
        text("download_log_format", s.download_log_format),
        list("q_cw", s.q_cw, ",", SETTINGS_QUEUE_COLUMNS, false),
        number("program_left", s.program_left),
        number("program_top", s.program_top),
        number("program_width", s.program_width),
        number("program_height", s.program_height),
        list("top_zone_controls", s.top_zone_controls, ";", 0, true),
        list("bottom_zone_controls", s.bottom_zone_controls, ";", 0, true),
        number("top_zone_height", s.top_zone_height),
        number("bottom_zone_height", s.bottom_zone_height),
        text("top_zone_stream", s.top_zone_stream),
        text("middle_zone_stream", s.middle_zone_stream),
        text("bottom_zone_stream", s.bottom_zone_stream),
        flag("top_zone_stream_set", s.top_zone_stream_set),
        flag("middle_zone_stream_set", s.middle_zone_stream_set),
        flag("bottom_zone_stream_set", s.bottom_zone_stream_set),
        number("local_browser_folder_pane_width", s.local_browser_folder_pane_width),
        number("remote_browser_folder_pane_width", s.remote_browser_folder_pane_width),
        flag("local_browser_folder_pane_visible", s.local_browser_folder_pane_visible),
        flag("remote_browser_folder_pane_visible", s.remote_browser_folder_pane_visible),
        text("last_used_local_folder", s.last_used_local_folder),
        text("lf_files_include", s.lf_files_include),
        text("lf_files_skip", s.lf_files_skip),
        flag("lf_time_filter", s.lf_time_filter),
        number("lf_time_start", s.lf_time_start),
        number("lf_time_end", s.lf_time_end),
        flag("lf_size_filter", s.lf_size_filter),
        number("lf_size_start", s.lf_size_start),
        number("lf_size_end", s.lf_size_end),
        text("rf_files_include", s.rf_files_include),
        text("rf_files_skip", s.rf_files_skip),
        flag("rf_time_filter", s.rf_time_filter),
        number("rf_time_start", s.rf_time_start),
        number("rf_time_end", s.rf_time_end),
        flag("rf_size_filter", s.rf_size_filter),
        number("rf_size_start", s.rf_size_start),
        number("rf_size_end", s.rf_size_end),
        flag("set_remote_time_on_download", s.set_remote_time_on_download),
        text("coolband_config", s.coolband_config),
        flag("coolband_config_set", s.coolband_config_set),
        flag("password_stored", s.password_stored_value),
        {"user_data", field_kind::user_data, nullptr, nullptr, &s.user_data_value},
        number("sync_time_equal_interval", s.sync_time_equal_interval),
        flag("download_failures_popups", s.download_failures_popups),
        flag("do_command_log", s.do_command_log),
        text("command_log_file_name", s.command_log_file_name),
        flag("delete_confirm_prompt", s.delete_confirm_prompt),
        flag("local_delete_to_recycler", s.local_delete_to_recycler),
        flag("case_insensitive_sort", s.case_insensitive_sort),
        number("sounds", s.sounds),
        {"proxies", field_kind::proxies},
        number("idle_timeout", s.idle_timeout),
        number("max_listing_entries", s.max_listing_entries),
        number("max_listing_megabytes", s.max_listing_megabytes),
        number("max_listing_memory_megabytes", s.max_listing_memory_megabytes),
        text("dialog_geometry", s.dialog_geometry),
        number("last_used_site", s.last_used_site),
        number("existing_target_action", s.existing_target_action),
        number("download_rate_limit", s.download_rate_limit),
        number("upload_rate_limit", s.upload_rate_limit),
    };
}

// Gives five columns of three values each, the 15 that SETTINGS_COLUMN_PARTS demands. A sixth name
// here without a change there would make a file saved with the defaults fail to load.
void fill_columns(vxarr& columns) {
    columns.clear();
    for (const char* name : {"Name", "Size", "Type", "Modified", "Attributes"}) {
        const int width = std::string_view(name) == "Size" ? 80 : std::string_view(name) == "Name" ? 150 : 100;
        columns.push(vxval(name));
        columns.push(vxval(1));
        columns.push(vxval(width));
    }
}

// Takes one key from the parsed file into its field. 0, or SETTINGS_BAD_FILE for a list with the
// wrong number of parts.
int read_field(const xml_tree& tree, const field& f, vxval& error) {
    if (f.kind == field_kind::proxies) return 0;  // a block of its own, read separately
    // Cleared before the lookup, so a file without the key yields an empty zone instead of keeping
    // the panels set before.
    if (f.kind == field_kind::list && f.emptied) f.list->clear();
    vxval value;
    if (get_path_text(tree, f.key, nullptr, value) != 0) return 0;  // absent: keep the value
    switch (f.kind) {
        case field_kind::integer: *f.integer = value.as_int(); break;
        case field_kind::boolean: *f.boolean = value.as_int() != 0; break;
        case field_kind::text:
            value.convert(VX_STRING);
            *f.text = std::move(value);
            break;
        case field_kind::user_data: base64_decode(value, *f.text); break;
        case field_kind::list:
            split(f.separator, value, *f.list);
            // By now the list already holds the wrong parts, which load can afford only because it
            // passes a staged copy. A q_cw line with ten widths gives the error "q_cw: 10 parts
            // instead of 11".
            if (f.parts > 0 && f.list->count() != f.parts) {
                error.assign(f.key);
                error.append(": ");
                error.append(vxval(f.list->count()));
                error.append(" parts instead of ");
                error.append(vxval(f.parts));
                return SETTINGS_BAD_FILE;
            }
            break;
        case field_kind::proxies: break;
    }
    return 0;
}

// The value of one field as it is written, unescaped.
void field_value(const field& f, vxval& out) {
    // Mirrors the switch in read_field: flags become 1 or 0, lists are joined with the separator
    // they are split by, and user_data goes back to Base64. serialize handles the proxies kind
    // before calling this, so its empty text is never written.
    switch (f.kind) {
        case field_kind::integer: out = vxval(static_cast<int>(*f.integer)); break;
        case field_kind::boolean: out = vxval(*f.boolean ? 1 : 0); break;
        case field_kind::text: out = *f.text; break;
        case field_kind::user_data: base64_encode(*f.text, out, false); break;
        case field_kind::list: join(*f.list, f.separator, out); break;
        case field_kind::proxies: out.assign(""); break;
    }
}

bool has_element(const xml_tree& tree) {
    for (const xml_node* node = tree.root; node; node = xml_tree::next_of(node))
        if (node->kind == SGML_START_TAG || node->kind == SGML_EMPTY_TAG) return true;
    return false;
}

}  // namespace

stored_ftp_settings::stored_ftp_settings() {
    fill_columns(local_columns);
    fill_columns(remote_columns);
    // Eleven widths, as SETTINGS_QUEUE_COLUMNS requires when the file is read back.
    for (int width : {40, 150, 70, 90, 90, 80, 80, 150, 150, 45, 70}) q_cw.push(vxval(width));
    top_zone_controls.push(vxval("LogRichEdit"));
    bottom_zone_controls.push(vxval("QueuePanel"));
}

global_ftp_settings::global_ftp_settings() = default;

global_ftp_settings::~global_ftp_settings() {
    // Unregisters only itself: if another object has been registered since, that one stays.
    if (process_settings.load() == this) process_settings.store(nullptr);
    wipe_value(master_key_);
}

int global_ftp_settings::load() {
    load_error.assign("");
    xml_tree tree;
    vxval path(file_path);
    const int read = read_xml_file(path, tree, nullptr, nullptr, load_error);
    // Code 1 from the reader is reported as SETTINGS_CANT_OPEN, every other non-zero code as
    // SETTINGS_BAD_FILE.
    if (read != 0) return read == 1 ? SETTINGS_CANT_OPEN : SETTINGS_BAD_FILE;
    // A file cut off before its first element (an empty file) holds no settings at all; loading
    // it would quietly reset the panel layout.
    if (!has_element(tree)) {
        load_error.assign("no settings in the file");
        return SETTINGS_BAD_FILE;
    }

    // Everything is read into a copy, so that a fault leaves the settings as they were.
    stored_ftp_settings staged(static_cast<const stored_ftp_settings&>(*this));
    for (const field& f : fields_of(staged)) {
        const int r = read_field(tree, f, load_error);
        if (r != 0) return r;
    }
    // A file without the block keeps the proxies already in the staged copy.
    if (xml_node* block = find_path(tree, "/proxies")) {
        const int r = staged.proxies.read_block(tree, block);
        if (r != 0) {
            load_error.assign("proxies: unreadable");
            return r;
        }
    }
    // An empty collection gets a new proxy, and the first one becomes the default after every
    // successful load, whatever was the default before.
    if (staged.proxies.empty()) staged.proxies.add_new();
    ftp_proxy* current = staged.proxies.first();
    if (!current) {
        load_error.assign("proxies: no proxy");
        return SETTINGS_CANT_OPEN;
    }
    staged.proxies.set_default(current);
    // Assigns only the stored_ftp_settings part. file_path, program_folder, load_error and the
    // master key lie outside it and keep their values.
    static_cast<stored_ftp_settings&>(*this) = std::move(staged);
    return 0;
}

int global_ftp_settings::serialize(vxval& out) const {
    // fields_of wants a mutable reference to hand out field pointers; nothing is changed.
    auto& self = const_cast<global_ftp_settings&>(*this);
    vxarr chunks;
    for (const field& f : fields_of(self)) {
        if (f.kind == field_kind::proxies) {
            // The block goes to its place among the other lines and is given the current master
            // key. If it fails, out is still untouched, since it is only filled at the end.
            const int r = proxies.write_block(chunks, master_key_);
            if (r != 0) return r;
            continue;
        }
        vxval value;
        field_value(f, value);
        write_element_line(vxval(f.key), value, chunks);
    }
    vxchar bytes;
    vxval chunk;
    while (chunks.pop(chunk)) bytes.append(chunk.view());
    out.take_text(bytes);
    return 0;
}

int global_ftp_settings::save_file() {
    vxval bytes;
    // The whole text is built before the disk is touched, so a failure in the proxy block leaves
    // the existing file alone, and its code is returned as it came.
    const int r = serialize(bytes);
    if (r != 0) return r;
    vxval path(file_path);
    return replace_file_atomically(path, bytes, settings_file_permissions) ? 0 : SETTINGS_CANT_OPEN;
}

void global_ftp_settings::load_failure_message(const vxlang* phrases, vxval& out) const {
    // The English text is used both when there is no phrase table and when the lookup of phrase 28
    // gives null.
    const char* text = phrases ? phrases->phrase(28) : nullptr;
    out.assign(text ? text : "Can't load the settings file vexo_gfs.txt.");
    // A copy, because convert changes the value in place and this method is const. With an empty
    // reason the message ends without a line break.
    vxval detail(load_error);
    detail.convert(VX_STRING);
    if (!detail.text().empty()) {
        out.append("\r\n");
        out.append(detail);
    }
}

global_ftp_settings* global_settings() noexcept {
    // Null before registration and after the registered object is destroyed, so callers have to
    // check.
    return process_settings.load();
}

void set_global_settings(global_ftp_settings* settings) noexcept {
    process_settings.store(settings);
}

listing_limits listing_limits_of(const stored_ftp_settings& s) noexcept {
    listing_limits limits;
    limits.max_entries = s.max_listing_entries > 0 ? s.max_listing_entries : -1;
    // Widened to 64 bits before multiplying: the default of 2048 megabytes is 2048 * 1048576 =
    // 2147483648 bytes, one more than a signed 32-bit integer holds. Zero and negative settings
    // become -1, as for the other two limits.
    limits.max_bytes = s.max_listing_megabytes > 0 ? static_cast<int64_t>(s.max_listing_megabytes) * 1048576 : -1;
    limits.max_memory =
        s.max_listing_memory_megabytes > 0 ? static_cast<int64_t>(s.max_listing_memory_megabytes) * 1048576 : -1;
    return limits;
}
