// The directory listing parser: turns the text of a LIST reply (Unix long form or DOS form)
// into vxfile_node children of the listed folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "browsers/file_tree.h"
#include "foundation/vxval.h"
#include "ftp/listing_modes.h"
#include "ftp/listing_time.h"
#include "text/linearizer.h"
#include "text/vxpipe.h"

// Result bits of parse_listing and the results of parse_listing_line.
constexpr int LISTING_UNIX = 1;
constexpr int LISTING_DOS = 2;

// The date of one listing line under construction. Listings never fill second and the zone
// fields, but date_to_unix honours them.
struct listing_date {
    vxval day{0};
    vxval month{""};  // month name
    vxval year{0};
    vxval hour{0};
    vxval minute{0};
    vxval second{0};
    vxval zone_name{""};    // "GMT", "EST", ...
    vxval zone_offset{""};  // "+hh" or "+hhmm"

    void clear();
};

// Month 0..11 by first letter, told apart by the second or third letter (compared in lower
// case), so any three letters give a month; an empty name gives January.
int month_index(const vxval& name);

// Unix seconds of the date taken as UTC, corrected by its zone. Two-digit years below 70 are
// 20xx, 70..169 are 19xx/20xx; 0 for a year up to 1968 or after 2038, for fields outside the
// calendar, and for a time past the 32-bit range.
int32_t date_to_unix(const listing_date& date);

// A server-sent name that must not become a node: empty, "." or "..", or holding "/" or a NUL
// byte (so that no listed name can name another path).
bool listing_name_dropped(std::string_view name);

// Where one listing puts its nodes and what it knows while parsing.
struct listing_state {
    vxfile_tree* tree = nullptr;
    vxfile_node* folder = nullptr;       // the listed folder
    vxfile_node* holder = nullptr;       // collects the files until the listing ends
    vxfile_node* last_folder = nullptr;  // the last folder taken from this listing
    vxfile_node* last_file = nullptr;    // the last file taken from this listing
    listing_date date;
    int current_year = 1970;  // UTC year of now
    int32_t now = 0;          // Unix seconds, UTC: the reference of the year rule
    int32_t time_difference = 0;
    // Names refused because they could name another path ("." and ".." are ordinary listing
    // entries and are not kept); at most refused_kept of them, all of them counted.
    std::vector<std::string> refused_names;
    int refused_count = 0;
    static constexpr size_t refused_kept = 100;
};

// Parses one line (with or without its line end) into a node placed under state.folder.
// 0: not an entry; LISTING_UNIX: a Unix entry (or a dropped name); LISTING_DOS: a DOS entry.
int parse_listing_line(std::string_view line, listing_state& state);

// Returns true when the listing is to stop (checked between lines).
using listing_stop_check = bool (*)(void* context);

// One listing fed in chunks of any size. Construction empties the folder; finish (or the
// destructor) leaves its children as: its folders in listing order, then its files.
class listing_reader {
public:
    listing_reader(vxfile_tree& tree, vxfile_node* folder, int32_t time_difference, int32_t now = 0);
    ~listing_reader() { finish(false); }
    listing_reader(const listing_reader&) = delete;
    listing_reader& operator=(const listing_reader&) = delete;

    // Takes the chunk over and parses every line it completes. False (and nothing more is
    // parsed) once stop says so.
    bool feed(vxval& chunk, listing_stop_check stop = nullptr, void* stop_context = nullptr);
    // Parses the last line when parse_rest is set, puts the files behind the folders, clears
    // the folder's needs_listing and gives the OR of the line results. Later calls only give it.
    int finish(bool parse_rest = true);

    int flags() const noexcept { return flags_; }
    const std::vector<std::string>& refused_names() const noexcept { return state_.refused_names; }
    int refused_count() const noexcept { return state_.refused_count; }

private:
    bool drain(listing_stop_check stop, void* stop_context);

    listing_state state_;
    linearizer lines_;
    int flags_ = 0;
    bool finished_ = false;
};

// Runs on the listing thread: reads the pipe until the producer has finished (or a stop,
// consumer-done or consumer-failed bit is set), copies the raw bytes to the debug file when
// one is given (it then holds exactly this listing), fills folder's children and sets the
// consumer-done bit. Gives LISTING_UNIX / LISTING_DOS bits.
// When refused is given, it receives the names refused as unsafe (see listing_state).
int parse_listing(vxpipe& pipe, vxfile_tree& tree, vxfile_node* folder, int32_t time_difference,
                  FILE* debug_file, std::vector<std::string>* refused = nullptr);

// The file that keeps the raw bytes of the latest listing, for diagnosing servers.
class listing_debug_file {
public:
    static constexpr const char* default_name = "vx_listing_debug.txt";

    listing_debug_file() = default;
    ~listing_debug_file() { close(); }
    listing_debug_file(const listing_debug_file&) = delete;
    listing_debug_file& operator=(const listing_debug_file&) = delete;

    // Creates or truncates the file for reading and writing; false when it cannot.
    bool open(const char* path = default_name);
    void close();
    FILE* get() const noexcept { return file_; }

private:
    FILE* file_ = nullptr;
};
