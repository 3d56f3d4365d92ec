#include "foundation/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "text/regex.h"
#include "text/vxpipe.h"

// Sharing: Windows share modes are emulated with advisory flock locks taken when a file is
// opened. A handle opened without '+' holds LOCK_EX, one opened with '+' holds LOCK_SH, both
// non-blocking, so an exclusive handle refuses every other handle of this program and a shared
// handle refuses only exclusive ones. Other programs are not bound by the locks.

namespace {

// The path as a NUL-terminated local file name. A path with an embedded NUL byte would name a
// different file than the value holds, so it is refused.
bool local_path(vxval& path, const char*& out) {
    path.convert(VX_STRING);
    const vxchar& text = path.text();
    if (text.empty()) return false;
    if (std::memchr(text.data(), 0, static_cast<size_t>(text.length())) != nullptr) return false;
    out = path.c_str();
    return true;
}

int open_retry(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool take_lock(int fd, bool shared) {
    int rc;
    do {
        rc = ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Writes everything; the count written (short on failure).
int64_t write_all(int fd, const char* data, int64_t count) {
    int64_t total = 0;
    while (total < count) {
        const ssize_t n = ::write(fd, data + total, static_cast<size_t>(count - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        total += n;
    }
    return total;
}

// One read with EINTR retried: bytes read, 0 at the end, -errno on failure.
ssize_t read_some(int fd, char* buffer, size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, count);
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

int read_error_code(int error) {
    switch (error) {
        case ENOMEM: return -7;
        case EPIPE: return -5;
        case EOVERFLOW: return -4;
        case EMSGSIZE: return -3;
        case ECANCELED: return -8;
        case EAGAIN: return -2;
        case EFAULT: return -6;
        default: return 0;
    }
}

void fsync_folder(const std::string& folder) {
    const int fd = open_retry(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

vx_file open_file(vxval& path, const char* mode) { return open_file(path, mode, true); }

vx_file open_file(vxval& path, const char* mode, bool follow_link) {
    const char* name;
    if (!local_path(path, name)) return VX_INVALID_FILE;
    char first = 0;
    char second = 0;
    if (mode && mode[0]) {
        first = static_cast<char>(mode[0] >= 'A' && mode[0] <= 'Z' ? mode[0] + 32 : mode[0]);
        second = mode[1];
    }
    int flags = O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    if (first == 'a' || first == 'w') flags |= O_RDWR | O_CREAT;
    else flags |= O_RDONLY;
    // Truncation waits until the lock is held, so a refused open leaves the file alone.
    const int fd = open_retry(name, flags, 0666);
    if (fd < 0) return VX_INVALID_FILE;
    if (!take_lock(fd, second == '+')) {
        ::close(fd);
        return VX_INVALID_FILE;
    }
    // An empty file is left untouched: ext4 takes a truncation to zero as a file being
    // replaced and writes all its data out when it is closed, which costs a large download
    // a second at its end.
    struct stat before {};
    if (first == 'w' && (::fstat(fd, &before) != 0 || before.st_size != 0) && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return VX_INVALID_FILE;
    }
    if (first == 'a' && ::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return VX_INVALID_FILE;
    }
    return fd;
}

int read_file(vxval& out, int count, vx_file handle) {
    out.assign_bytes("", 0);
    if (handle == VX_INVALID_FILE || count <= 0) return 0;
    vxchar buffer;
    if (!buffer.resize(count)) return -7;
    int total = 0;
    while (total < count) {
        const ssize_t n = read_some(handle, buffer.data() + total, static_cast<size_t>(count - total));
        if (n < 0) {
            if (total > 0) break;
            return read_error_code(static_cast<int>(-n));
        }
        if (n == 0) break;
        total += static_cast<int>(n);
    }
    buffer.set_length(total);
    out.take_text(buffer);
    return total;
}

int write_file(vxval& value, int count, vx_file handle) {
    if (handle == VX_INVALID_FILE || count <= 0) return 0;
    const std::string_view bytes = value.view();
    // Never past the value's own bytes.
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes.size()));
    return static_cast<int>(write_all(handle, bytes.data(), n));
}

int64_t seek_file(vx_file handle, int64_t distance, seek_origin origin) {
    if (handle == VX_INVALID_FILE) return -1;
    int whence = SEEK_SET;
    if (origin == VX_SEEK_CURRENT) whence = SEEK_CUR;
    else if (origin == VX_SEEK_END) whence = SEEK_END;
    return ::lseek(handle, static_cast<off_t>(distance), whence);
}

int64_t file_size(vx_file handle) {
    if (handle == VX_INVALID_FILE) return -1;
    struct stat st;
    if (::fstat(handle, &st) != 0) return -1;
    return st.st_size;
}

int64_t file_size_of(vxval& path) {
    // Shared, so that a file being written by a shared handle can still be sized.
    const vx_file h = open_file(path, "r+");
    if (h == VX_INVALID_FILE) return -1;
    const int64_t size = file_size(h);
    close_file(h);
    return size;
}

void close_file(vx_file handle) {
    if (handle != VX_INVALID_FILE) ::close(handle);
}

bool read_whole_file(vxval& path, vxval& out) {
    const vx_file h = open_file(path, "r");
    if (h == VX_INVALID_FILE) return false;
    const int64_t size = file_size(h);
    bool ok = false;
    if (size == 0) {
        ok = true;
    } else if (size > 0 && size <= INT_MAX) {
        ok = read_file(out, static_cast<int>(size), h) == size;
    }
    close_file(h);
    return ok;
}

bool write_chunks(vxval& path, const char* mode, vxarr& chunks) {
    const vx_file h = open_file(path, mode);
    bool ok = h != VX_INVALID_FILE;
    vxval chunk;
    while (chunks.pop(chunk)) {
        if (!ok) continue;
        const int n = chunk.length();
        if (n > 0 && write_file(chunk, n, h) != n) ok = false;
    }
    close_file(h);
    return ok;
}

bool replace_file_atomically(vxval& path, const vxval& bytes, unsigned permissions) {
    const char* name;
    if (!local_path(path, name)) return false;
    std::string target = name;
    // A link is replaced at its destination, as a plain rewrite through it would do.
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.size() > 200) base.resize(200);  // room for the dot and the random suffix
    std::string temporary = prefix + "." + base + ".XXXXXX";

    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    vxval converted;
    std::string_view data;
    if (bytes.is_string()) {
        data = bytes.text().view();
    } else {
        converted = bytes;
        data = converted.view();
    }
    bool ok = write_all(fd, data.data(), static_cast<int64_t>(data.size())) == static_cast<int64_t>(data.size());
    ok = ok && ::fchmod(fd, static_cast<mode_t>(permissions & 07777)) == 0;
    ok = ok && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    fsync_folder(folder);
    return true;
}

unsigned default_file_permissions() {
    // The umask cannot be read without changing it (which would race with other threads),
    // so it is taken from the process status.
    unsigned mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = static_cast<unsigned>(std::strtoul(line + 6, nullptr, 8));
                break;
            }
        }
        std::fclose(status);
    }
    return 0666u & ~mask;
}

bool set_current_folder(vxval& path) {
    const char* name;
    return local_path(path, name) && ::chdir(name) == 0;
}

bool create_folder(vxval& path) {
    const char* name;
    return local_path(path, name) && ::mkdir(name, 0777) == 0;
}

bool delete_file(vxval& path) {
    const char* name;
    return local_path(path, name) && ::unlink(name) == 0;
}

bool copy_file(vxval& from, vxval& to, bool overwrite) {
    const char* source_name;
    const char* target_name;
    if (!local_path(from, source_name) || !local_path(to, target_name)) return false;
    const int in = open_retry(source_name, O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) return false;
    struct stat source;
    if (::fstat(in, &source) != 0 || !S_ISREG(source.st_mode) || !take_lock(in, true)) {
        ::close(in);
        return false;
    }
    struct stat existing;
    const bool exists = ::stat(target_name, &existing) == 0;
    // Copying a file onto itself would truncate it before reading it.
    if (exists && (!overwrite || (existing.st_dev == source.st_dev && existing.st_ino == source.st_ino))) {
        ::close(in);
        return false;
    }
    const int out = open_retry(target_name, O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? 0 : O_EXCL),
                               source.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // Only a target this call created or truncated is removed again on failure.
    bool touched = !overwrite;
    bool ok = take_lock(out, false);
    if (ok) {
        touched = true;
        ok = ::ftruncate(out, 0) == 0;
    }
    char buffer[65536];
    while (ok) {
        const ssize_t n = read_some(in, buffer, sizeof buffer);
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = write_all(out, buffer, n) == n;
    }
    if (ok) {
        ::fchmod(out, source.st_mode & 0777);
        const struct timespec times[2] = {source.st_atim, source.st_mtim};
        ::futimens(out, times);
    }
    if (::close(out) != 0) ok = false;
    ::close(in);
    if (!ok && touched) ::unlink(target_name);
    return ok;
}

bool move_file(vxval& from, vxval& to) {
    const char* source_name;
    const char* target_name;
    if (!local_path(from, source_name) || !local_path(to, target_name)) return false;
    // Never replaces an existing target.
    if (::renameat2(AT_FDCWD, source_name, AT_FDCWD, target_name, RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
        struct stat st;
        if (::lstat(target_name, &st) == 0) return false;
        if (::rename(source_name, target_name) == 0) return true;
    }
    if (errno != EXDEV) return false;
    // Another file system: files are copied and the source deleted.
    if (!copy_file(from, to, false)) return false;
    if (::unlink(source_name) != 0) {
        ::unlink(target_name);
        return false;
    }
    return true;
}

bool set_file_times(vx_file handle, int32_t unix_seconds) {
    if (handle == VX_INVALID_FILE) return false;
    // The creation time cannot be set here; access and modification times can.
    const struct timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
    return ::futimens(handle, times) == 0;
}

int temp_folder(vxval& out) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    std::string text = error ? std::string() : folder.string();
    if (text.empty()) {
        out.assign("");
        return 0;
    }
    if (text.back() != '/') text.push_back('/');
    out.assign_bytes(text.data(), static_cast<int>(text.size()));
    return static_cast<int>(text.size());
}

bool unique_file_name(vxval& path, bool in_temp_folder) {
    if (in_temp_folder) {
        vxval folder;
        if (temp_folder(folder) == 0) {
            path.assign("");
            return false;
        }
        std::string name = folder.str() + "XXXXXX.tmp";
        const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
        if (fd < 0) {
            path.assign("");
            return false;
        }
        ::close(fd);
        path.assign_bytes(name.data(), static_cast<int>(name.size()));
        return true;
    }
    const char* name;
    vxarr groups;
    if (!local_path(path, name) ||
        match("(.*)/[^/.]+\\.([a-z0-9_]+)$", VX_RE_EXTENDED, name, &groups) != 0 || groups.count() < 3) {
        path.assign("");
        return false;
    }
    const vxval folder = groups.first_node()->next->value;
    const vxval extension = groups.first_node()->next->next->value;
    // Bounded, so that a folder where every name seems taken cannot keep this spinning.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return true;
        vxval candidate(folder);
        candidate.append("/");
        for (int i = 0; i < 8; ++i) candidate.append_byte(static_cast<unsigned char>('0' + vx_rand() % 10));
        candidate.append(".");
        candidate.append(extension);
        path = candidate;
    }
    path.assign("");
    return false;
}

// ---- file_reader_writer ----

namespace {
constexpr int pump_chunk = file_pump_chunk;
constexpr auto pump_wait = std::chrono::milliseconds(50);
}  // namespace

file_reader_writer::~file_reader_writer() {
    close_file(handle);
}

int file_reader_writer::open() {
    if (!pipe) return 1;
    close_file(handle);
    handle = open_file(path, reading ? "r+" : (resume ? "a" : "w"));
    const uint32_t failure = reading ? (PIPE_READ_DONE | PIPE_READ_FAILED) : (PIPE_WRITE_DONE | PIPE_WRITE_FAILED);
    if (handle == VX_INVALID_FILE) {
        pipe->set_state(failure);
        return 1;
    }
    // A resume position that cannot be taken would send or extend the wrong bytes.
    if (seek_first && (reading || resume) && seek_file(handle, offset, VX_SEEK_BEGIN) != offset) {
        close_file(handle);
        handle = VX_INVALID_FILE;
        pipe->set_state(failure);
        return 1;
    }
    // The time stamp goes on once the data is in (run): writing would move it on again.
    return 0;
}

bool file_reader_writer::step() {
    if (!pipe) return false;
    if (handle == VX_INVALID_FILE) {
        pipe->set_state(reading ? (PIPE_READ_DONE | PIPE_READ_FAILED) : (PIPE_WRITE_DONE | PIPE_WRITE_FAILED));
        return false;
    }
    if (reading) {
        if (pipe->state() != 0) return false;
        vxchar bytes;
        if (!bytes.resize(pump_chunk)) {
            pipe->set_state(PIPE_READ_DONE | PIPE_READ_FAILED);
            return false;
        }
        const ssize_t n = read_some(handle, bytes.data(), static_cast<size_t>(pump_chunk));
        if (n <= 0) {
            if (n < 0) error = static_cast<int>(-n);
            pipe->set_state(n < 0 ? (PIPE_READ_DONE | PIPE_READ_FAILED) : PIPE_READ_DONE);
            return false;
        }
        bytes.set_length(static_cast<int>(n));
        vxval chunk;
        chunk.take_text(bytes);
        pipe->push(chunk);  // the caller steps only when the pipe is empty
        return true;
    }
    if (pipe->state() & (PIPE_STOP | PIPE_WRITE_DONE | PIPE_WRITE_FAILED)) return false;
    vxval chunk;
    while (pipe->pop(chunk)) {
        const int n = chunk.length();
        errno = 0;
        if (n > 0 && write_file(chunk, n, handle) != n) {
            error = errno ? errno : EIO;
            pipe->set_state(PIPE_WRITE_DONE | PIPE_WRITE_FAILED);
            return false;
        }
    }
    return true;
}

void file_reader_writer::run() {
    if (!pipe) return;
    if (handle == VX_INVALID_FILE) {
        pipe->set_state(reading ? (PIPE_READ_DONE | PIPE_READ_FAILED) : (PIPE_WRITE_DONE | PIPE_WRITE_FAILED));
        return;
    }
    if (reading) {
        bool failed = false;
        while (pipe->state() == 0) {
            vxchar bytes;
            if (!bytes.resize(pump_chunk)) {
                failed = true;
                break;
            }
            const ssize_t n = read_some(handle, bytes.data(), static_cast<size_t>(pump_chunk));
            if (n < 0) {
                failed = true;
                error = static_cast<int>(-n);
            }
            if (n <= 0) break;
            bytes.set_length(static_cast<int>(n));
            vxval chunk;
            chunk.take_text(bytes);
            while (!pipe->offer(chunk)) {
                if (pipe->state() != 0) break;
                pipe->wait_for_room(n, 0xFFFFFFFFu, pump_wait);
            }
        }
        // A read error must not look like a complete file to the sending side.
        pipe->set_state(failed ? (PIPE_READ_DONE | PIPE_READ_FAILED) : PIPE_READ_DONE);
        return;
    }

    const uint32_t stop = PIPE_STOP | PIPE_WRITE_DONE | PIPE_WRITE_FAILED;
    for (;;) {
        // The state is read before the pop: once the producer's done bit is seen, every chunk
        // it pushed is visible, so an empty pop then really is the end.
        const uint32_t state = pipe->state();
        if (state & stop) break;
        vxval chunk;
        if (pipe->pop(chunk)) {
            const int n = chunk.length();
            errno = 0;
            if (n > 0 && write_file(chunk, n, handle) != n) {
                error = errno ? errno : EIO;
                pipe->set_state(PIPE_WRITE_DONE | PIPE_WRITE_FAILED);
                break;
            }
            continue;
        }
        if (state & PIPE_READ_DONE) break;
        pipe->wait_for_data(stop | PIPE_READ_DONE, pump_wait);
    }
    // Writing moved the modification time on; the stamp is put back once the data is in.
    if (set_time) set_file_times(handle, time);
    pipe->set_state(PIPE_WRITE_DONE);
}
