// vxfile_node: one file or folder of a listed, shown, filtered or transferred tree.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/vxe_tree.h"
#include "foundation/vxval.h"

// Local attribute bits (the Windows file-attribute word that the local columns show).
enum file_attribute_bits : uint32_t {
    FILE_ATTR_READONLY = 0x1,
    FILE_ATTR_HIDDEN = 0x2,
    FILE_ATTR_SYSTEM = 0x4,
    FILE_ATTR_DIRECTORY = 0x10,
    FILE_ATTR_ARCHIVE = 0x20,
    FILE_ATTR_TEMPORARY = 0x100,
    FILE_ATTR_REPARSE_POINT = 0x400,  // local symbolic link
    FILE_ATTR_COMPRESSED = 0x800,
    FILE_ATTR_OFFLINE = 0x1000,
};

// Remote attribute bits beyond the nine permission bits.
enum remote_attribute_bits : uint32_t {
    REMOTE_ATTR_STICKY = 0x200,
    REMOTE_ATTR_SETGID = 0x400,
    REMOTE_ATTR_SETUID = 0x800,
    REMOTE_ATTR_LINK = 0x1000,  // our own flag: the entry is a symbolic link
};

// The 64-bit fields are plain 64-bit integers; the listing parser fills them whole, so files
// above 4 GiB keep their size.
struct vxfile_node : vxnode {
    vxfile_node() = default;
    vxfile_node(const vxfile_node&) = delete;
    vxfile_node& operator=(const vxfile_node&) = delete;

    // Texts first, then the numbers and flags packed by size: a big listing holds tens of
    // thousands of these.
    vxval name{""};
    vxval extension{""};
    vxval type_text;
    vxval link_target{""};
    uint64_t size = 0;
    // tree_item, shell_id, shell_full_id, shell_attributes and icon_ready belong to the
    // interface layer; the core never dereferences these.
    void* tree_item = nullptr;
    void* shell_id = nullptr;
    void* shell_full_id = nullptr;
    int32_t modified = 0;
    uint32_t attributes = 0;
    int32_t needs_listing = 1;
    int32_t created = 0;
    int32_t accessed = 0;
    int32_t icon_index = 0;
    uint32_t shell_attributes = 0;
    uint8_t is_dir = 0;
    uint8_t link_followed = 0;
    uint8_t passes_filter = 1;
    uint8_t icon_ready = 0;
    // modified came from the server exactly, to the second, in UTC (a machine listing); a
    // time read from a LIST line is the server's local time at minutes at best.
    uint8_t time_exact = 0;

    uint32_t size_low() const noexcept { return static_cast<uint32_t>(size); }
    uint32_t size_high() const noexcept { return static_cast<uint32_t>(size >> 32); }

    vxfile_node* parent_node() const noexcept { return static_cast<vxfile_node*>(parent); }
    vxfile_node* next_node() const noexcept { return static_cast<vxfile_node*>(next); }
    vxfile_node* prev_node() const noexcept { return static_cast<vxfile_node*>(prev); }
    vxfile_node* first_child_node() const noexcept { return static_cast<vxfile_node*>(first_child); }

    // Remote nodes: the entry was listed as a symbolic link.
    bool is_link() const noexcept { return (attributes & REMOTE_ATTR_LINK) != 0; }

    // Sets extension from name: from the last "." to the end, lower-cased; empty without a dot.
    void set_extension_from_name();

    // Fills the node from a local path ("/" separated). The node's name becomes the path (less
    // one trailing "/"); a symbolic link is described by what it points at. False when the path
    // is empty or names nothing.
    bool fill_from_local_path(std::string_view path);
};

// The extension rule on its own: the text from the last "." on, ASCII lower-cased.
void extension_of(std::string_view name, vxval& out);

// The local "Attributes" column: A C D H O R S T for the set bits, in that order.
vxval attribute_letters(uint32_t attributes);
