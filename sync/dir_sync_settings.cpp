/*
 * Keeps the settings of a directory synchronisation and moves them to and from a key-value file.
 * The four mask texts are the source; split_masks compiles them into lists, and the filter reaches
 * those lists through pointers into the same object. So copying must aim the pointers anew, and a
 * changed mask text has no effect on the lists until split_masks runs. Loading takes the keys one
 * by one into the fields, and saving writes the same keys back.
 */
#include "sync/dir_sync_settings.h"

#include <cstdlib>
#include <string>

#include "foundation/keyvalue_file.h"
#include "foundation/vxhash.h"

dir_sync_settings::dir_sync_settings() {
    point_filter();
    reset_to_defaults();
}

// Built on the assignment so the fields are listed once; a field added to the class must be added
// there too.
dir_sync_settings::dir_sync_settings(const dir_sync_settings& other) {
    point_filter();
    *this = other;
}

dir_sync_settings& dir_sync_settings::operator=(const dir_sync_settings& other) {
    if (this == &other) return *this;
    recursively = other.recursively;
    rule_list = other.rule_list;
    delete_missing = other.delete_missing;
    filter = other.filter;
    files_include_list = other.files_include_list;
    files_skip_list = other.files_skip_list;
    folders_include_list = other.folders_include_list;
    folders_skip_list = other.folders_skip_list;
    files_include = other.files_include;
    files_skip = other.files_skip;
    folders_include = other.folders_include;
    folders_skip = other.folders_skip;
    point_filter();  // the filter copy still aims at the other record's lists
    return *this;
}

// The pointers lead into this very object; a copy that kept the source's pointers would be left
// with dangling ones once the source is destroyed.
void dir_sync_settings::point_filter() {
    filter.files_include_list = &files_include_list;
    filter.files_skip_list = &files_skip_list;
    filter.folders_include_list = &folders_include_list;
    filter.folders_skip_list = &folders_skip_list;
}

// An empty list gives 0, not SYNC_DEFAULT_RULE.
uint32_t dir_sync_settings::rule() const {
    const vxarrnode* first = rule_list.first_node();
    return first ? static_cast<uint32_t>(first->value.as_int()) : 0;
}

// The list is cleared first so it holds exactly one word. Casting to int here and back in rule()
// keeps the bits: 0x80000000 is stored as -2147483648.
void dir_sync_settings::set_rule(uint32_t word) {
    rule_list.clear();
    vxval value(static_cast<int>(word));
    rule_list.push(value);
}

void dir_sync_settings::reset_to_defaults() {
    recursively = 0;
    set_rule(SYNC_DEFAULT_RULE);
    delete_missing = 0;
    files_include.assign("*");
    files_skip.assign("");
    folders_include.assign("*");
    folders_skip.assign("");
    const int32_t now = unix_now();
    filter.time_filter = 0;
    filter.time_start = now;
    filter.time_end = now;
    filter.size_filter = 0;
    filter.size_start = 0;
    filter.size_end = 1048576;
    // The texts were just replaced; without this the filter would go on using the lists of the old
    // masks.
    split_masks();
}

void dir_sync_settings::split_masks() {
    file_filter_data::compile_mask_list(files_include, files_include_list);
    file_filter_data::compile_mask_list(files_skip, files_skip_list);
    file_filter_data::compile_mask_list(folders_include, folders_include_list);
    file_filter_data::compile_mask_list(folders_skip, folders_skip_list);
}

namespace {

// The decimal text as a 64-bit number (leading spaces and a sign allowed, like atol).
int64_t decimal_of(vxval& value) {
    // Converts the caller's value in place; text that is no number gives 0.
    value.convert(VX_STRING);
    return std::strtoll(value.c_str(), nullptr, 10);
}

// Sizes travel as 32-bit counts: the low 32 bits are kept, the high half is 0.
uint64_t low_32_bits(int64_t value) { return static_cast<uint32_t>(static_cast<uint64_t>(value)); }

void put(vxhash_array& table, const char* key, const vxval& value) { table.set(vxval(key), value); }
void put_int(vxhash_array& table, const char* key, int64_t number) {
    put(table, key, vxval(static_cast<int64_t>(number)));
}

}  // namespace

// Fields are overwritten as their keys are read, so after SYNC_LOAD_KEY_MISSING the keys before
// the missing one have already taken effect; only SYNC_LOAD_OK means a complete record. An
// unreadable file changes nothing.
int dir_sync_settings_ex::load_from_file(vxval& path) {
    vxcgi table;
    if (!read_key_value_file(path, &table)) return SYNC_LOAD_CANT_READ;

    // The first occurrence of a key counts; false when the key is absent.
    auto first = [&table](const char* key, vxval& out) {
        const vxarr* values = table.get_array(std::string_view(key));
        if (!values || !values->first_node()) return false;
        out = values->first_node()->value;
        out.convert(VX_STRING);
        return true;
    };
    vxval v;
    if (!first("recursively", v)) return SYNC_LOAD_KEY_MISSING;
    recursively = static_cast<int32_t>(decimal_of(v));
    if (!first("rule", v)) return SYNC_LOAD_KEY_MISSING;
    set_rule(static_cast<uint32_t>(decimal_of(v)));
    if (!first("delete_missing", v)) return SYNC_LOAD_KEY_MISSING;
    delete_missing = decimal_of(v) != 0;
    if (!first("ui_files_include", v)) return SYNC_LOAD_KEY_MISSING;
    files_include = v;
    if (!first("ui_files_skip", v)) return SYNC_LOAD_KEY_MISSING;
    files_skip = v;
    if (!first("ui_folder_include", v)) return SYNC_LOAD_KEY_MISSING;
    folders_include = v;
    if (!first("ui_folder_skip", v)) return SYNC_LOAD_KEY_MISSING;
    folders_skip = v;
    if (!first("time_filter", v)) return SYNC_LOAD_KEY_MISSING;
    filter.time_filter = decimal_of(v) != 0;
    if (!first("time_start", v)) return SYNC_LOAD_KEY_MISSING;
    filter.time_start = static_cast<int32_t>(decimal_of(v));
    if (!first("time_end", v)) return SYNC_LOAD_KEY_MISSING;
    filter.time_end = static_cast<int32_t>(decimal_of(v));
    if (!first("size_filter", v)) return SYNC_LOAD_KEY_MISSING;
    filter.size_filter = decimal_of(v) != 0;
    if (!first("size_start", v)) return SYNC_LOAD_KEY_MISSING;
    // Undoes the signed form save_to_file writes: 3000000000 is stored as -1294967296, and its low
    // 32 bits give 3000000000 again.
    filter.size_start = low_32_bits(decimal_of(v));
    if (!first("size_end", v)) return SYNC_LOAD_KEY_MISSING;
    filter.size_end = low_32_bits(decimal_of(v));
    // Run before the two folders are read, so the lists match the new masks even when a folder key
    // is missing.
    split_masks();
    if (!first("remote_dir", v)) return SYNC_LOAD_KEY_MISSING;
    remote_dir = v;
    if (!first("local_dir", v)) return SYNC_LOAD_KEY_MISSING;
    local_dir = v;
    return SYNC_LOAD_OK;
}

// Writes each key that load_from_file demands; a key dropped or renamed here makes the saved file
// fail to load with SYNC_LOAD_KEY_MISSING.
int dir_sync_settings_ex::save_to_file(vxval& path) const {
    vxhash_array table;
    put_int(table, "delete_missing", delete_missing ? 1 : 0);
    put(table, "local_dir", local_dir);
    put_int(table, "recursively", recursively);
    put(table, "remote_dir", remote_dir);
    put_int(table, "rule", rule());
    // Signed 32-bit byte counts, as the file has always held them.
    put_int(table, "size_end", static_cast<int32_t>(static_cast<uint32_t>(filter.size_end)));
    put_int(table, "size_filter", filter.size_filter ? 1 : 0);
    put_int(table, "size_start", static_cast<int32_t>(static_cast<uint32_t>(filter.size_start)));
    put_int(table, "time_end", filter.time_end);
    put_int(table, "time_filter", filter.time_filter ? 1 : 0);
    put_int(table, "time_start", filter.time_start);
    put(table, "ui_files_include", files_include);
    put(table, "ui_files_skip", files_skip);
    put(table, "ui_folder_include", folders_include);
    put(table, "ui_folder_skip", folders_skip);
    // The writer's true becomes 0 and its false 1, so here 0 means success.
    return write_key_value_file(path, table) ? 0 : 1;
}
