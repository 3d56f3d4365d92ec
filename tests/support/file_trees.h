// Real file trees for the tests: read whole, laid out from a map, compared, removed.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

// Relative path -> the file's content, "<dir>" for a folder or "-> target" for a link.
using tree_map = std::map<std::string, std::string>;

// Everything below root, links not followed.
inline tree_map read_tree(const std::string& root) {
    tree_map out;
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        const std::string rel = pending.back();
        pending.pop_back();
        const std::string dir = rel.empty() ? root : root + "/" + rel;
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = rel.empty() ? name : rel + "/" + name;
            const std::string path = root + "/" + child;
            struct stat st {};
            ::lstat(path.c_str(), &st);
            if (S_ISLNK(st.st_mode)) {
                char target[512] = {};
                const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
                out[child] = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
            } else if (S_ISDIR(st.st_mode)) {
                out[child] = "<dir>";
                pending.push_back(child);
            } else {
                out[child] = read_bytes(path);
            }
        }
        ::closedir(d);
    }
    return out;
}

// Lays out files ("path" -> content, "<dir>" for a folder) with a modification time.
inline void lay_out(const std::string& root, const tree_map& files, int32_t modified) {
    for (const auto& [rel, content] : files) {
        const std::string path = root + "/" + rel;
        // parents
        for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
            ::mkdir((root + "/" + rel.substr(0, at)).c_str(), 0777);
        if (content == "<dir>") {
            ::mkdir(path.c_str(), 0777);
            continue;
        }
        ASSERT_TRUE(write_bytes(path, content)) << path;
        struct utimbuf times {modified, modified};
        ::utime(path.c_str(), &times);
    }
}

// The paths whose entries differ ("" when the trees are equal), so a failure stays readable.
inline std::string differences(const tree_map& a, const tree_map& b) {
    std::string out;
    for (const auto& [path, content] : a) {
        const auto other = b.find(path);
        if (other == b.end()) out += "only first: " + path + "\n";
        else if (other->second != content) out += "differs: " + path + "\n";
    }
    for (const auto& [path, content] : b)
        if (!a.count(path)) out += "only second: " + path + "\n";
    return out;
}

// Removes root and everything below it, links not followed.
inline void remove_tree(const std::string& root) {
    ::nftw(
        root.c_str(),
        [](const char* p, const struct stat*, int type, struct FTW*) { return type == FTW_DP ? ::rmdir(p) : ::unlink(p); },
        16, FTW_DEPTH | FTW_PHYS);
}
