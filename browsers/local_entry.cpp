/*
 * Reads one file system entry and translates it into the size, times and attribute bits a node
 * stores. The entry itself is examined first without following links; a link is then read again
 * through to its target, whose data is used if it can be reached. Results are collected in a
 * local_entry, which is copied to a node as a separate step.
 */
#include "browsers/local_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace {

// Times outside 32 bits stick to the nearest limit instead of wrapping: 4294967296 becomes
// 2147483647, not 0.
int32_t clamp_seconds(int64_t s) {
    if (s < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (s > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(s);
}

}  // namespace

void local_entry::apply_to(vxfile_node& node) const {
    node.is_dir = is_dir ? 1 : 0;
    node.size = size;
    node.modified = modified;
    node.created = created;
    node.accessed = accessed;
    node.attributes = attributes;
}

namespace {

// The fields this module needs, from statx where the system has it (it knows birth times),
// else from fstatat.
struct entry_stat {
    mode_t mode = 0;
    uint64_t size = 0;
    int64_t modified = 0;
    int64_t accessed = 0;
    int64_t created = 0;
};

bool stat_entry(int dirfd, const char* path, bool follow, entry_stat& out) {
    constexpr unsigned wanted = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_ATIME | STATX_BTIME;
    // AT_NO_AUTOMOUNT keeps a mere look at an entry from mounting something on it.
    const int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    struct statx sx {};
    if (statx(dirfd, path, flags, wanted, &sx) == 0) {
        out.mode = sx.stx_mode;
        out.size = sx.stx_size;
        out.modified = sx.stx_mtime.tv_sec;
        out.accessed = sx.stx_atime.tv_sec;
        // Not every file system keeps a birth time; the last write is the closest stand-in.
        out.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : out.modified;
        return true;
    }
    // Only a system without statx goes on to fstatat; any other error concerns the entry and would
    // be met again.
    if (errno != ENOSYS) return false;
    struct stat st {};
    if (fstatat(dirfd, path, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
    out.mode = st.st_mode;
    out.size = static_cast<uint64_t>(st.st_size);
    out.modified = st.st_mtime;
    out.accessed = st.st_atime;
    out.created = st.st_mtime;
    return true;
}

}  // namespace

bool read_local_entry(int dirfd, const char* path, std::string_view base, local_entry& out) {
    entry_stat own;
    if (!stat_entry(dirfd, path, false, own)) return false;
    const bool is_link = S_ISLNK(own.mode);
    entry_stat target;
    // Stays on the link's own data when the target cannot be read, so a dangling link is still
    // listed.
    const entry_stat* s = &own;
    if (is_link && stat_entry(dirfd, path, true, target)) s = &target;

    out = local_entry{};
    out.is_dir = S_ISDIR(s->mode);
    out.size = out.is_dir ? 0 : s->size;
    out.modified = clamp_seconds(s->modified);
    out.accessed = clamp_seconds(s->accessed);
    out.created = clamp_seconds(s->created);
    if (out.is_dir) out.attributes |= FILE_ATTR_DIRECTORY;
    // Looks at the owner's write bit alone: mode 0444 is marked read-only, 0644 is not, whoever
    // runs the program.
    if (!(s->mode & S_IWUSR)) out.attributes |= FILE_ATTR_READONLY;
    if (!base.empty() && base.front() == '.') out.attributes |= FILE_ATTR_HIDDEN;
    // Taken from the first read, since the target's mode no longer shows that a link was followed.
    if (is_link) out.attributes |= FILE_ATTR_REPARSE_POINT;
    return true;
}
