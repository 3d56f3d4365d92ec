#include "browsers/path_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ftp/partial_download.h"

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
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

std::string local_write_refusal(const std::string& path) {
    if (local_target(path) == LOCAL_TARGET_LINK) return "is a symbolic link; not written through";
    if (local_target(partial_download_path(path)) == LOCAL_TARGET_LINK)
        return "its partial file is a symbolic link; not written through";
    return {};
}

std::string normalized_remote_path(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const size_t cut = std::min(path.find('/'), path.size());
        const std::string_view part = path.substr(0, cut);
        path.remove_prefix(cut < path.size() ? cut + 1 : cut);
        if (part.empty() || part == ".") continue;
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
    const std::string there = normalized_remote_path(target.front() == '/' ? target : folder + "/" + target);
    return there == "/" || here == there ||
           (here.size() > there.size() && here.compare(0, there.size(), there) == 0 && here[there.size()] == '/');
}

bool remote_folder_entered(const std::vector<std::string>& entered, const std::string& folder) {
    const std::string f = normalized_remote_path(folder);
    for (const std::string& e : entered)
        if (normalized_remote_path(e) == f) return true;
    return false;
}
