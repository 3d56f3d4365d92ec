// The machine listing parser: MLSD lines and MLST facts ("fact=value;... name") into the same
// nodes the LIST parser makes, with exact UTC times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ftp/listing_parser.h"

// The facts of one entry as this client uses them.
struct mlsd_facts {
    bool has_type = false;
    bool is_dir = false;
    bool is_link = false;
    bool is_listing_self = false;  // cdir or pdir: the listed folder or its parent
    std::string link_target;       // "OS.unix=slink:target"
    bool has_size = false;
    uint64_t size = 0;
    bool has_modify = false;
    int32_t modify = 0;            // UTC seconds
    bool has_mode = false;
    uint32_t mode = 0;             // UNIX.mode, the low twelve bits
    std::string unique;
    std::string perm;
};

// Reads "fact=value;fact=value;" (case-insensitive names). Facts that cannot be read are
// passed over; false when no type could be read.
bool parse_mlsd_facts(std::string_view text, mlsd_facts& out);

// Splits an entry line into its facts and its name: the facts end at the first space, and the
// name is everything behind it (spaces included). False when there is no space.
bool split_mlsd_entry(std::string_view line, std::string_view& facts, std::string_view& name);

// "YYYYMMDDHHMMSS" with an optional fraction, UTC; false for anything else.
bool parse_mlsd_time(std::string_view text, int32_t& out);

// Parses one MLSD line into a node under state.folder. 0: not an entry (no type, no name, a
// type this client does not list); LISTING_MLSD (with LISTING_UNIX when the entry carried a
// Unix mode): an entry, or a refused name, or the folder's own cdir/pdir line.
int parse_mlsd_line(std::string_view line, listing_state& state) noexcept;
