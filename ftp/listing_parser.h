// The directory listing parser: turns the text of a LIST reply (Unix long form or DOS form)
// into vxfile_node children of the listed folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "browsers/file_tree.h"
#include "foundation/vxval.h"
#include "ftp/listing_modes.h"
#include "ftp/listing_time.h"
#include "ftp/name_charset.h"
#include "text/vxpipe.h"

// Result bits of parse_listing and the results of parse_listing_line.
constexpr int LISTING_UNIX = 1;
constexpr int LISTING_DOS = 2;
// The entries came from a machine listing (MLSD): exact UTC times, typed entries.
constexpr int LISTING_MLSD = 4;

// Which parser a listing's lines go through.
enum class listing_format { list, mlsd };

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

// The longest name a local file may have (bytes): a longer listed name could never be
// downloaded under its own name.
constexpr size_t local_name_max = 255;

// A listed name longer than local_name_max.
inline bool listing_name_too_long(std::string_view name) noexcept { return name.size() > local_name_max; }

// A server-sent name that must not become a node: empty, "." or "..", holding "/" or a
// control character (NUL, CR, LF, escape ...), or too long for a local file: no listed name
// may name another path or another file than the one listed, reach a terminal as a control
// sequence, or promise a download that cannot be made.
bool listing_name_dropped(std::string_view name);

// The log line for a refused listed name: why it was refused, and the name with its control
// characters escaped (a long one cut short).
std::string refused_name_log_line(std::string_view name);

// Bounds of one listing; a negative value means no bound.
struct listing_limits {
    int64_t max_line = 65536;          // bytes of one line, as for replies
    int64_t max_entries = 10000000;    // entries taken
    int64_t max_bytes = 2147483648LL;  // bytes of the whole listing
    // Bytes of memory the taken entries hold: each node's record and its texts, with the
    // allocator's bookkeeping. The process must outlive any listing a server sends.
    int64_t max_memory = 512LL << 20;
};

// The memory one listed node holds, as max_memory counts it.
int64_t listed_node_bytes(const vxfile_node& node) noexcept;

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
    int64_t entries = 0;  // nodes taken so far
    int64_t memory = 0;   // listed_node_bytes of those nodes
    // An allocation failed: the line was dropped and the listing must fail.
    bool out_of_memory = false;
    // The date text of the last Unix line and the time it gave: most lines of a folder share
    // their date, and the time depends on nothing else during one listing.
    std::string last_date_text;
    int32_t last_date_time = 0;
    int32_t last_date_inputs[3] = {};  // now, current_year and time_difference it was made with
};

// For the parsers: keeps a refused name for the log (gives result); links a taken node under
// the listed folder (folders after the last folder, files after the last file); checks that a
// text was stored whole (throws std::bad_alloc when the allocator could not hold it: such a
// node would list a file under another name).
int refuse_listed_name(listing_state& state, std::string_view name, int result);
void place_listed_node(listing_state& state, std::unique_ptr<vxfile_node> owned);
void check_text(const vxval& text, size_t length);

// Parses one line (with or without its line end) into a node placed under state.folder.
// 0: not an entry; LISTING_UNIX: a Unix entry (or a dropped name); LISTING_DOS: a DOS entry.
// A failed allocation gives 0 and sets state.out_of_memory; nothing is thrown.
int parse_listing_line(std::string_view line, listing_state& state) noexcept;

// Returns true when the listing is to stop (checked between lines).
using listing_stop_check = bool (*)(void* context);

// One listing fed in chunks of any size. The folder's old children stay aside until finish
// replaces them with the listed ones; abandon (or destruction before finish) gives them back
// untouched, so a listing that failed never looks like a folder that lost entries.
// finish leaves the children as: the folders in listing order, then the files.
class listing_reader {
public:
    listing_reader(vxfile_tree& tree, vxfile_node* folder, int32_t time_difference, int32_t now = 0,
                   const listing_limits& limits = listing_limits());
    ~listing_reader();
    listing_reader(const listing_reader&) = delete;
    listing_reader& operator=(const listing_reader&) = delete;

    // Takes the chunk over and parses every line it completes. False (and nothing more is
    // parsed) once stop says so or a limit was passed (failure() then tells which).
    bool feed(vxval& chunk, listing_stop_check stop = nullptr, void* stop_context = nullptr);
    // The input has ended: parses the last line (one without a line end).
    int end_input();
    // Parses the last line when parse_rest is set, puts the files behind the folders in place
    // of the old children, clears the folder's needs_listing and gives the OR of the line
    // results. Later calls only give it. A failed listing is abandoned instead (0).
    int finish(bool parse_rest = true);
    // Drops what was parsed and gives the folder its old children back.
    void abandon();

    // The lines are MLSD entries rather than LIST lines.
    void set_format(listing_format format) noexcept { format_ = format; }
    // Names come in the server's character set: each line is converted to UTF-8 first (a
    // copy of the converter: the listing runs on a thread of its own).
    void set_charset(const name_charset& charset) { charset_ = charset; }

    int flags() const noexcept { return flags_; }
    // 0, FTP_LISTING_TOO_LARGE (a bound passed or the memory ran out) or
    // FTP_LISTING_LINE_TOO_LONG; failure_text says which.
    int failure() const noexcept { return failure_; }
    const std::string& failure_text() const noexcept { return failure_text_; }
    const std::vector<std::string>& refused_names() const noexcept { return state_.refused_names; }
    int refused_count() const noexcept { return state_.refused_count; }
    int64_t entries() const noexcept { return state_.entries; }
    // The memory the entries taken so far hold (see listing_limits::max_memory).
    int64_t memory() const noexcept { return state_.memory; }

private:
    // Parses one line: false (nothing more is to be parsed) on a stop or a passed limit.
    bool take_line(std::string_view line, listing_stop_check stop, void* stop_context);
    bool feed_chunk(vxval& chunk, listing_stop_check stop, void* stop_context);
    void fail(int code, std::string text) noexcept;
    void fail_out_of_memory() noexcept;

    listing_state state_;
    listing_limits limits_;
    listing_format format_ = listing_format::list;
    name_charset charset_;
    std::string converted_;
    std::string partial_;  // the line cut off by the end of the last chunk
    vxfile_node* old_children_ = nullptr;  // holds the folder's children until finish
    int64_t bytes_ = 0;
    int flags_ = 0;
    int failure_ = 0;
    std::string failure_text_;
    bool input_ended_ = false;
    bool finished_ = false;
};

// Runs on the listing thread: feeds the reader from the pipe until the producer has finished
// (or a stop, consumer-done or consumer-failed bit is set, or a limit is passed), copies the
// raw bytes to the debug file when one is given (it then holds exactly this listing), parses
// the last line when the input ended cleanly, and sets the consumer-done bit (with the
// consumer-failed bit on a passed limit). Leaves finish or abandon to the caller, who knows
// the server's final word. Gives the reader's failure code.
int read_listing(vxpipe& pipe, listing_reader& reader, FILE* debug_file);

// read_listing, then finish when the listing came whole, else abandon (the folder keeps its
// old children). Gives LISTING_UNIX / LISTING_DOS bits (0 when abandoned).
// When refused is given, it receives the names refused as unsafe (see listing_state).
int parse_listing(vxpipe& pipe, vxfile_tree& tree, vxfile_node* folder, int32_t time_difference,
                  FILE* debug_file, std::vector<std::string>* refused = nullptr,
                  const listing_limits& limits = listing_limits());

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
