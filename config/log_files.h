// The two log files the settings switch on: the transfer log (one line per finished or given-up
// transfer, in the settings' download_log_format) and the command log (the FTP dialogue, one
// line per log line, with the log view's marks).
//
// A relative file name lies in the program folder; an absolute one stands as it is. The files
// are only ever appended to (O_APPEND, created owner-readable when missing), and every line goes
// out in one write call, so lines of several connections or processes never interleave within a
// line. A failed write is reported once per file through the error hook as an error line (kind
// 3); later failures of the same file are not repeated until the file is configured anew.
//
// Tokens of the transfer log format:
//   %t  local time the transfer ended, "YYYY-MM-DD HH:MM:SS"
//   %x  direction: "download" or "upload"
//   %c  result: "ok" (finished) or "failed" (given up)
//   %r  the result text (the reason of a failure, or what the queue reported)
//   %f  local path          %F  remote path
//   %h  server host         %u  user name
//   %B  bytes moved         %S  listed size in bytes ("-1" when unknown)
//   %T  seconds the transfer took
//   %%  a literal "%"
// Any other "%" sequence, and a "%" at the end, stays as written. Control characters in the
// substituted texts (a CR or LF in a server's file name) become "?", so a record stays one line.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/vxarr.h"
#include "foundation/vxval.h"

class vxlang;
struct stored_ftp_settings;

// The log hook shape of ftp/ftp_control.h: receives lines (each ending in CR LF) of a kind.
using log_error_hook = void (*)(void* context, vxarr& lines, int kind);

// Where a log file named name lies: name itself when absolute, else program_folder + name
// (a "/" is put between when the folder lacks it). Empty for an empty name.
std::string log_file_path(std::string_view program_folder, std::string_view name);

// One finished or given-up transfer, for the transfer log.
struct transfer_record {
    int32_t ended = 0;          // Unix seconds
    bool download = true;
    bool finished = true;       // false: given up
    std::string_view result;    // result text
    std::string_view local_path;
    std::string_view remote_path;
    std::string_view host;
    std::string_view user;
    int64_t bytes = 0;          // bytes moved
    int64_t size = -1;          // listed size; -1 unknown
    int32_t seconds = 0;
};

// The transfer log line of a record (without line end) by the tokens above.
std::string format_transfer_line(std::string_view format, const transfer_record& record);
// The command log line of one log line (without line end): "[time] " + mark + text; a PASS
// command has its argument masked, control characters become "?".
std::string format_command_line(int32_t when, int kind, std::string_view text);

// One file opened for appending. Thread-safe.
class append_only_file {
public:
    append_only_file() = default;
    ~append_only_file();
    append_only_file(const append_only_file&) = delete;
    append_only_file& operator=(const append_only_file&) = delete;

    // Closes the current file when the path changes and forgets an earlier failure report.
    void set_path(const std::string& path);
    std::string path() const;
    // Appends text + LF with one write (opening the file first when needed). 0, or the errno of
    // the failure. report_due is set when this is the first failure since set_path.
    int append_line(std::string_view text, bool& report_due);
    void close();

private:
    mutable std::mutex lock_;
    std::string path_;
    int fd_ = -1;
    bool failure_reported_ = false;
};

class log_files {
public:
    // The five log keys of the settings; program_folder places relative names.
    void configure(const stored_ftp_settings& settings, std::string_view program_folder);
    void configure(bool transfer_log, std::string_view transfer_name, std::string_view format, bool command_log,
                   std::string_view command_name, std::string_view program_folder);
    // Where a write failure is reported (as one kind 3 line); phrases words it when given.
    void set_error_hook(log_error_hook hook, void* context, const vxlang* phrases = nullptr);

    bool transfer_log_on() const;
    bool command_log_on() const;
    std::string transfer_log_path() const;
    std::string command_log_path() const;

    // Writes the record's line while the transfer log is on; false when it is on and the write
    // failed.
    bool write_transfer(const transfer_record& record);
    // Writes every line of a log portion while the command log is on (the lines stay with the
    // caller); false when it is on and a write failed.
    bool write_command_lines(const vxarr& lines, int kind);

private:
    bool write(append_only_file& file, std::string_view line);

    mutable std::mutex lock_;  // guards the switches, the format and the hook
    bool transfer_on_ = false;
    bool command_on_ = false;
    std::string format_;
    log_error_hook error_hook_ = nullptr;
    void* error_context_ = nullptr;
    const vxlang* phrases_ = nullptr;
    append_only_file transfer_file_;
    append_only_file command_file_;
};

// A log hook that writes the command log and passes the lines on: give log_to_files as the
// connection's log_hook with a log_tee as its context.
struct log_tee {
    log_files* files = nullptr;
    log_error_hook next = nullptr;  // null: the lines are let go
    void* next_context = nullptr;
};
void log_to_files(void* context, vxarr& lines, int kind);
