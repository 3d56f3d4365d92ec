// vxfile_tree: a folder hierarchy of vxfile_node records (the remote tree, the local browser's
// tree, the short-lived trees of folder transfers), with path look-up, link resolution and
// sorting. No operation recurses, so trees of any depth from any server are safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "browsers/file_node.h"
#include "foundation/vxe_tree.h"
#include "foundation/vxval.h"

// Sort keys, shared with the browsers' sort settings.
enum file_sort_key : int32_t {
    SORT_NONE = -1,
    SORT_NAME = 0,
    SORT_EXTENSION = 1,
    SORT_SIZE = 2,
    SORT_MODIFIED = 3,
    SORT_NAME_NOCASE = 4,
    SORT_EXTENSION_NOCASE = 5,
};

// The local browser's own name order (the file manager's collation), used around a name sort.
class shell_folder_order {
public:
    virtual ~shell_folder_order() = default;
    // <0, 0, >0 like a comparison of the two nodes' shell ids.
    virtual int compare_ids(const void* a, const void* b) = 0;
};

// How many links one look-up of a link's target follows.
constexpr int link_resolve_depth = 10;

class vxfile_tree : public vxe_tree<vxfile_node> {
public:
    vxfile_tree() = default;

    // Folders before files, then by sort_key (or the shell's order when shell_order is set).
    int compare(const vxfile_node* a, const vxfile_node* b) override;
    // The order for a sort_key outside 0..5: keeps the given order.
    virtual int compare_other(const vxfile_node* a, const vxfile_node* b);

    int32_t sort_key = SORT_NONE;
    shell_folder_order* shell_order = nullptr;

    // A "/"-separated path: with a leading "/" from the root node (its children hold the first
    // component), else from start's children (the top level when start is null). Components
    // compare exactly; empty ones are skipped. Null when a component is missing.
    vxfile_node* find_path(std::string_view path, vxfile_node* start);
    // The full "/" path of a node: "/" for the remote root (named ""), "/pub/a.txt" below it.
    static vxval node_path(const vxfile_node* node);
    // True when node is ancestor itself or lies below it.
    static bool is_within(const vxfile_node* node, const vxfile_node* ancestor) {
        for (const vxfile_node* n = node; n; n = n->parent_node())
            if (n == ancestor) return true;
        return false;
    }

    // What a link leads to in the tree as it is now: its link_target is looked up by path
    // (from the root, or from the link's folder), and a link found there is followed in turn,
    // at most link_resolve_depth links in all. The first node that is not a link; the last
    // link reached when the chain goes on longer (a loop); null for a path that leads nowhere
    // or an empty target. Nothing is kept: a folder listed again frees its nodes, and the next
    // look-up finds the new ones.
    static vxfile_node* link_target_of(const vxfile_node* link);
    // link_target_of, and each link on the way takes the kind (is_dir) of what it leads to;
    // an unresolvable link keeps its own.
    vxfile_node* resolve_link(vxfile_node* node);
    // True when the link leads to the node itself or one of its ancestors, so descending into
    // it would never end.
    static bool is_link_loop(const vxfile_node* node);

    // Sorts the sibling chain that starts at first by compare (stable), in place; the new head
    // is written back to root or to the parent's first_child. Gives the new head.
    vxfile_node* sort_children(vxfile_node* first);
    // Reverses the sibling chain that starts at first in place; gives the new head.
    vxfile_node* reverse_children(vxfile_node* first);

    // Reads a local folder: its subfolders are appended under parent (the top level when parent
    // is null) in the order met, then its files. "." and ".." are left out; a symbolic link to a
    // folder is a folder. False (and nothing added) when the folder cannot be read. The
    // process's current folder is not touched.
    bool list_local_directory(std::string_view directory, vxfile_node* parent);

private:
    // The chain's head moved: tell root or the parent.
    void set_chain_head(vxfile_node* parent, vxfile_node* old_head, vxfile_node* new_head);
    // Walks link_target once (no further links); null when it does not lead anywhere.
    static vxfile_node* walk_link_target(const vxfile_node* link);
};
