// What the local file system tells about one entry, in the node's terms.
#pragma once

#include <cstdint>
#include <string_view>

#include "browsers/file_node.h"

struct local_entry {
    bool is_dir = false;
    uint64_t size = 0;  // 0 for folders
    int32_t modified = 0;
    int32_t created = 0;
    int32_t accessed = 0;
    uint32_t attributes = 0;

    // Copies everything but the name (and the extension) into the node.
    void apply_to(vxfile_node& node) const;
};

// Reads the entry `path` relative to the folder dirfd (AT_FDCWD for the current one). A symbolic
// link is described by its target, so a link to a folder is a folder; a dangling or looping link
// is described by the link itself. base is the last path component (a leading "." hides it).
bool read_local_entry(int dirfd, const char* path, std::string_view base, local_entry& out);
