// The local file layer over POSIX: open modes and sharing, reads with their codes,
// whole-file helpers, folder calls, file times, unique names and the file-to-pipe pump.
#pragma once

#include <cstdint>

#include "foundation/vxarr.h"
#include "foundation/vxval.h"

class vxpipe;

using vx_file = int;
constexpr vx_file VX_INVALID_FILE = -1;

enum seek_origin { VX_SEEK_BEGIN = 0, VX_SEEK_CURRENT = 1, VX_SEEK_END = 2 };

// Mode: 'a' open or create, read/write, at the end; 'w' create or truncate, read/write;
// anything else opens an existing file read-only. '+' as second character lets other handles
// share the file; without it the file is opened exclusively.
vx_file open_file(vxval& path, const char* mode);
// The same; without follow_link a symbolic link as the last part of the path is refused (ELOOP)
// instead of being written through.
vx_file open_file(vxval& path, const char* mode, bool follow_link);
// Up to count bytes into out; the count read, 0 at end of file, or a negative code.
int read_file(vxval& out, int count, vx_file handle);
// The first count bytes of the value's text; the number written, 0 on failure.
int write_file(vxval& value, int count, vx_file handle);
int64_t seek_file(vx_file handle, int64_t distance, seek_origin origin);
int64_t file_size(vx_file handle);     // -1 for the invalid handle
int64_t file_size_of(vxval& path);     // -1 when it cannot be opened
void close_file(vx_file handle);

bool read_whole_file(vxval& path, vxval& out);
bool write_chunks(vxval& path, const char* mode, vxarr& chunks);
// Replaces the file with the bytes atomically: a temporary file beside it, flushed, renamed over it.
// On any failure the old file is untouched and the temporary file is gone. A link is replaced
// at its destination.
bool replace_file_atomically(vxval& path, const vxval& bytes, unsigned permissions = 0644);
// The permission bits a newly created file gets here (0666 less the umask).
unsigned default_file_permissions();

bool set_current_folder(vxval& path);
bool create_folder(vxval& path);
bool delete_file(vxval& path);
bool copy_file(vxval& from, vxval& to, bool overwrite);
bool move_file(vxval& from, vxval& to);
bool set_file_times(vx_file handle, int32_t unix_seconds);
// The temporary folder, ending in "/"; 0 when there is none.
int temp_folder(vxval& out);
bool unique_file_name(vxval& path, bool in_temp_folder);

// Bytes a file_reader_writer reads at a time (uploads): a quarter of a megabyte measured a
// quarter faster than 64 KiB to a server on the same machine (fewer calls, fuller sends), and
// larger gained nothing more.
inline constexpr int file_pump_chunk = 262144;

// Pumps a local file into a pipe (upload) or a pipe into a local file (download).
class file_reader_writer {
public:
    file_reader_writer() = default;
    file_reader_writer(const file_reader_writer&) = delete;
    file_reader_writer& operator=(const file_reader_writer&) = delete;
    ~file_reader_writer();

    // 0, or 1 when the file cannot be opened (the pipe state then tells why).
    int open();
    // Runs on the transfer's worker thread until the file side is done.
    void run();
    // One step of the file side for a transfer that runs both sides on one thread, never
    // waiting: reading, one chunk into the pipe (done bits at the end of the file); writing,
    // every chunk the pipe holds onto the disk. False once the file side has nothing more to do.
    bool step();

    vxpipe* pipe = nullptr;
    int reading = 0;
    vxval path;
    bool resume = false;
    int64_t offset = 0;
    bool seek_first = false;
    bool set_time = false;
    int32_t time = 0;
    vx_file handle = VX_INVALID_FILE;
    int error = 0;  // the system's error number of a failed read or write, 0 when none
};
