// dir_sync_settings: one folder synchronization job (direction, copy and overwrite rules,
// transfer type, links, recursion, deletion of extras, masks, time and size filters);
// dir_sync_settings_ex adds the two folders and is what a settings file holds.
//
// The rule word (bits 16-31 always 0):
//   bits 0-1   direction: 1 upload (local to remote), 2 download (remote to local), 3 both
//   bits 2-3   transfer type: 4 binary, 8 ASCII, 12 by file name (the rule file), 0 = the
//              queue engine's own transfer type
//   bits 4-5   copy: bit 4 copies files the target lacks, bit 5 overwrites files it has
//   bits 6-7   remote links when the remote side is the source: 128 follow links to files only,
//              192 follow all links (folders too), 64 skip links; 0 without download direction
//   bits 8-9   reserved, both set
//   bits 10-12 time rule, one flag per outcome of source time against target time:
//              bit 10 source newer, bit 11 equal within sync_time_equal_interval, bit 12 source older
//   bits 13-15 size rule: bit 13 source larger, bit 14 equal, bit 15 source smaller
// An existing target file is overwritten only when bit 5 is set and both rules have the flag of
// the outcome found.
#pragma once

#include <cstdint>

#include "browsers/file_filter.h"
#include "foundation/vxarr.h"
#include "foundation/vxval.h"

enum sync_rule_bits : uint32_t {
    SYNC_DIRECTION_MASK = 0x3,
    SYNC_UPLOAD = 0x1,
    SYNC_DOWNLOAD = 0x2,
    SYNC_BOTH = 0x3,

    SYNC_TYPE_MASK = 0xC,
    SYNC_TYPE_BINARY = 0x4,
    SYNC_TYPE_ASCII = 0x8,
    SYNC_TYPE_BY_NAME = 0xC,

    SYNC_COPY_MASK = 0x30,
    SYNC_COPY_MISSING = 0x10,
    SYNC_COPY_OVERWRITE = 0x20,

    SYNC_LINK_MASK = 0xC0,
    SYNC_LINK_SKIP = 0x40,
    SYNC_LINK_FILES = 0x80,
    SYNC_LINK_ALL = 0xC0,

    SYNC_RESERVED = 0x300,

    SYNC_TIME_MASK = 0x1C00,
    SYNC_TIME_NEWER = 0x400,
    SYNC_TIME_EQUAL = 0x800,
    SYNC_TIME_OLDER = 0x1000,

    SYNC_SIZE_MASK = 0xE000,
    SYNC_SIZE_LARGER = 0x2000,
    SYNC_SIZE_EQUAL = 0x4000,
    SYNC_SIZE_SMALLER = 0x8000,
};

constexpr uint32_t SYNC_DEFAULT_RULE = 59325;  // 0xE7BD

// Results of load_from_file.
constexpr int SYNC_LOAD_OK = 0;
constexpr int SYNC_LOAD_CANT_READ = 1;
constexpr int SYNC_LOAD_KEY_MISSING = 2;

class dir_sync_settings {
public:
    dir_sync_settings();
    virtual ~dir_sync_settings() = default;
    // Copies point their filter at their own lists.
    dir_sync_settings(const dir_sync_settings& other);
    dir_sync_settings& operator=(const dir_sync_settings& other);

    int32_t recursively = 0;  // 0 top folder only; anything else descends (the wizard stores -1)
    // Always exactly one word; use rule() and set_rule().
    vxarr rule_list;
    uint8_t delete_missing = 0;
    // Time and size filters; its four list pointers aim at the lists below.
    file_filter_data filter;
    vxarr files_include_list;
    vxarr files_skip_list;
    vxarr folders_include_list;
    vxarr folders_skip_list;
    vxval files_include{"*"};
    vxval files_skip{""};
    vxval folders_include{"*"};
    vxval folders_skip{""};

    uint32_t rule() const;
    // Replaces the list by a new one-word list.
    void set_rule(uint32_t word);

    uint32_t direction() const { return rule() & SYNC_DIRECTION_MASK; }
    // delete_missing as a run obeys it: never with both directions.
    bool deletes_extras() const { return delete_missing && direction() != SYNC_BOTH; }

    void reset_to_defaults();
    // Rebuilds the four lists from the four texts.
    void split_masks();

private:
    void point_filter();
};

class dir_sync_settings_ex : public dir_sync_settings {
public:
    dir_sync_settings_ex() = default;

    vxval remote_dir{""};
    vxval local_dir{""};

    // SYNC_LOAD_OK; SYNC_LOAD_CANT_READ (record unchanged); SYNC_LOAD_KEY_MISSING at the first
    // absent key (the keys read before it keep their new values).
    int load_from_file(vxval& path);
    // 0 written; non-zero when the file cannot be created. The file is replaced atomically.
    int save_to_file(vxval& path) const;
};
