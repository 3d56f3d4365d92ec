/*
 * Judges local paths, copies local trees without following the links inside them, and compares
 * remote paths as plain text. Local folders are recognised by device and inode, since two paths
 * may name the same folder. copy_local_tree sets up the record of written folders, copy_entry
 * recurses with it and copy_file_contents handles regular files; all three report 0 or an errno
 * value.
 */
#include "browsers/path_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

#include "ftp/partial_download.h"

// The last component is judged itself and a link there is not followed. An error other than
// ENOENT, such as a parent folder that may not be searched, gives UNKNOWN, so it is not mistaken
// for a free name.
local_target_kind local_target(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? LOCAL_TARGET_ABSENT : LOCAL_TARGET_UNKNOWN;
    if (S_ISLNK(st.st_mode)) return LOCAL_TARGET_LINK;
    if (S_ISDIR(st.st_mode)) return LOCAL_TARGET_FOLDER;
    if (S_ISREG(st.st_mode)) return LOCAL_TARGET_FILE;
    return LOCAL_TARGET_OTHER;
}

int make_local_folder_nofollow(const std::string& path, mode_t mode) {
    // mkdir never follows a link at the last component: an existing link gives EEXIST.
    if (::mkdir(path.c_str(), mode) == 0) return 0;
    // Saved because the lstat in local_target may change errno. A folder already there counts as
    // success, while a link gives ELOOP even if it leads to a folder.
    const int made = errno;
    switch (local_target(path)) {
    case LOCAL_TARGET_FOLDER: return 0;
    case LOCAL_TARGET_LINK: return ELOOP;
    case LOCAL_TARGET_ABSENT: return made;
    case LOCAL_TARGET_UNKNOWN: return made;
    default: return ENOTDIR;
    }
}

int open_local_nofollow(const std::string& path, int flags, mode_t mode) {
    // O_NOFOLLOW concerns the last component alone; links in the folders above it are still
    // followed.
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

std::string local_write_refusal(const std::string& path) {
    if (local_target(path) == LOCAL_TARGET_LINK) return "is a symbolic link; not written through";
    if (local_target(partial_download_path(path)) == LOCAL_TARGET_LINK)
        return "its partial file is a symbolic link; not written through";
    return {};
}

bool local_folder_within(const std::string& folder, const std::string& source) {
    struct stat src {};
    if (::lstat(source.c_str(), &src) != 0 || !S_ISDIR(src.st_mode)) return false;
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved) return false;
    std::string p = resolved;
    std::free(resolved);
    // The resolved path has no links left: its prefixes are the folders above it.
    for (;;) {
        // With source "/a" and a folder "/l" that links to "/a/b", the walk tests "/a/b" and then
        // "/a", which matches. The folder itself is tested first, so a folder counts as within
        // itself.
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && st.st_dev == src.st_dev && st.st_ino == src.st_ino) return true;
        if (p == "/" || p.empty()) return false;
        const size_t cut = p.find_last_of('/');
        p = cut == 0 || cut == std::string::npos ? std::string("/") : p.substr(0, cut);
    }
}

namespace {

using folder_ids = std::set<std::pair<dev_t, ino_t>>;

int copy_file_contents(const std::string& source, const std::string& target, mode_t mode) {
    const int in = open_local_nofollow(source, O_RDONLY);
    if (in < 0) return errno;
    // O_EXCL: never onto an entry that appeared meanwhile.
    const int out = open_local_nofollow(target, O_WRONLY | O_CREAT | O_EXCL, mode & 07777);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    int result = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            result = errno;
            break;
        }
        // write may take less than asked: if 40000 of 65536 bytes go out, done becomes 40000 and
        // the next call offers the other 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                result = errno;
                break;
            }
            done += w;
        }
        if (result) break;
    }
    // Some write errors show up as late as close, so its result counts too, without replacing an
    // earlier one.
    if (::close(out) != 0 && result == 0) result = errno;
    ::close(in);
    // No half-written copy stays behind.
    if (result) ::unlink(target.c_str());
    return result;
}

int copy_entry(const std::string& source, const std::string& target, folder_ids& written, std::string& failed) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) {
        failed = source;
        return errno;
    }
    if (S_ISLNK(st.st_mode)) {
        // Some file systems report a link size of 0, so 255 is assumed then. readlink adds no
        // terminating null, hence the string is built with the length n.
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(source.c_str(), link.data(), link.size());
        if (n < 0 || ::symlink(std::string(link.data(), static_cast<size_t>(n)).c_str(), target.c_str()) != 0) {
            failed = n < 0 ? source : target;
            return errno;
        }
        return 0;
    }
    if (S_ISREG(st.st_mode)) {
        const int e = copy_file_contents(source, target, st.st_mode);
        if (e) failed = source;
        return e;
    }
    if (!S_ISDIR(st.st_mode)) {
        failed = source;
        return ENOTSUP;
    }
    // A folder this copy wrote itself: entering it would copy the copy.
    if (written.count({st.st_dev, st.st_ino})) {
        failed = source;
        return ELOOP;
    }
    // The owner bits are added so that entries can be created inside: a source mode of 0555 is
    // made as 0755, and the chmod after the loop sets 0555 once the contents are there.
    if (::mkdir(target.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) {
        failed = target;
        return errno;
    }
    struct stat made {};
    if (::lstat(target.c_str(), &made) != 0) {
        failed = target;
        return errno;
    }
    written.insert({made.st_dev, made.st_ino});
    DIR* d = ::opendir(source.c_str());
    if (!d) {
        failed = source;
        return errno;
    }
    // The names are gathered and the handle closed before descending, so deep trees do not pile up
    // open folders.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
        const int r = copy_entry(source + "/" + name, target + "/" + name, written, failed);
        if (r) return r;
    }
    ::chmod(target.c_str(), st.st_mode & 07777);
    return 0;
}

}  // namespace

int copy_local_tree(const std::string& source, const std::string& target, std::string& failed) {
    folder_ids written;
    // The folder the copy goes into counts as written: the source never reaches it either.
    const size_t cut = target.find_last_of('/');
    const std::string parent = cut == 0 || cut == std::string::npos ? std::string("/") : target.substr(0, cut);
    struct stat st {};
    if (::stat(parent.c_str(), &st) == 0) written.insert({st.st_dev, st.st_ino});
    const int result = copy_entry(source, target, written, failed);
    // A folder copied half-way goes again; only one this copy made itself (by device and inode).
    struct stat made {};
    // If mkdir failed because target already existed, its identity is not in written and it is
    // left alone.
    if (result && ::lstat(target.c_str(), &made) == 0 && S_ISDIR(made.st_mode) && written.count({made.st_dev, made.st_ino})) {
        std::error_code ec;
        std::filesystem::remove_all(target, ec);
    }
    return result;
}

std::string normalized_remote_path(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const size_t cut = std::min(path.find('/'), path.size());
        const std::string_view part = path.substr(0, cut);
        path.remove_prefix(cut < path.size() ? cut + 1 : cut);
        if (part.empty() || part == ".") continue;
        // A ".." at the top is dropped: "a/./b//../c" gives "/a/c" and "/../x" gives "/x".
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::string_view p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

bool remote_link_leads_upwards(const std::string& folder, const std::string& target) {
    if (target.empty()) return false;
    const std::string here = normalized_remote_path(folder);
    // The prefix must end at a whole component. From "/a/b" the target ".." becomes "/a" and
    // matches, as '/' follows it in "/a/b"; with "/ab" and "/a" the next character is 'b', so it
    // does not.
    const std::string there = normalized_remote_path(target.front() == '/' ? target : folder + "/" + target);
    return there == "/" || here == there ||
           (here.size() > there.size() && here.compare(0, there.size(), there) == 0 && here[there.size()] == '/');
}

bool remote_folder_entered(const std::vector<std::string>& entered, const std::string& folder) {
    // Both sides are normalised, so "/a/b/" and "/a//b" count as the same folder.
    const std::string f = normalized_remote_path(folder);
    for (const std::string& e : entered)
        if (normalized_remote_path(e) == f) return true;
    return false;
}
