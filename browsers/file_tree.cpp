/*
 * Orders, searches and fills trees of file nodes by following their parent, sibling and child
 * links in loops. Path look-up and link look-up share one component splitter, and a link is always
 * looked up afresh from the text it carries. Sorting relinks nodes in place through compare, then
 * repairs the back links and the pointer to the chain's head. Reading a local folder gathers its
 * entries first and links them into the tree only once the folder has been read and closed.
 */
#include "browsers/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "browsers/local_entry.h"

namespace {

int sign_of(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Byte-wise with ASCII letters folded; equal prefixes are ordered by length.
int compare_nocase(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const int ca = ascii_lower(static_cast<unsigned char>(a[i]));
        const int cb = ascii_lower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca - cb;
    }
    // With equal prefixes the shorter text comes first: "ab" against "abc" gives -1.
    return sign_of(static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size()));
}

std::string_view text_of(const vxval& v) { return v.text().view(); }

// Cuts the next component off path; false when none is left.
bool next_component(std::string_view& path, std::string_view& component) {
    // Loops past empty components, so "a//b/" yields "a", then "b", then false. Both views point
    // into the caller's text and live no longer than it does.
    while (!path.empty()) {
        const size_t slash = path.find('/');
        component = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (!component.empty()) return true;
    }
    return false;
}

// A linear scan with exact bytes; if two siblings share a name, the earlier one is found.
vxfile_node* child_named(vxfile_node* first, std::string_view name) {
    for (vxfile_node* c = first; c; c = c->next_node())
        if (text_of(c->name) == name) return c;
    return nullptr;
}

}  // namespace

int vxfile_tree::compare(const vxfile_node* a, const vxfile_node* b) {
    const int a_dir = a->is_dir ? 1 : 0;
    const int b_dir = b->is_dir ? 1 : 0;
    // A folder against a file gives 0 - 1 = -1, so the folder comes first whatever the key or the
    // shell order says.
    if (a_dir != b_dir) return b_dir - a_dir;
    // Takes precedence over sort_key. Only the low 16 bits of the answer count, read as signed:
    // 0xFFFF becomes -1.
    if (shell_order) return static_cast<int16_t>(shell_order->compare_ids(a->shell_id, b->shell_id));
    switch (sort_key) {
        case SORT_NAME: return a->name.text().compare(b->name.text());
        case SORT_EXTENSION: return a->extension.text().compare(b->extension.text());
        // Compared rather than subtracted, because a difference of unsigned sizes would wrap
        // instead of going negative.
        case SORT_SIZE: return a->size < b->size ? -1 : (a->size > b->size ? 1 : 0);
        // A plain difference of two times can overflow 32 bits.
        case SORT_MODIFIED: return sign_of(static_cast<int64_t>(a->modified) - b->modified);
        case SORT_NAME_NOCASE: return compare_nocase(text_of(a->name), text_of(b->name));
        case SORT_EXTENSION_NOCASE: return compare_nocase(text_of(a->extension), text_of(b->extension));
        default: return compare_other(a, b);
    }
}

int vxfile_tree::compare_other(const vxfile_node* a, const vxfile_node* b) {
    (void)a;
    (void)b;
    // A tie for every pair: the stable sort then leaves files in their given order, and likewise
    // folders, after compare has put folders first.
    return 0;
}

vxfile_node* vxfile_tree::find_path(std::string_view path, vxfile_node* start) {
    vxfile_node* current = start;
    if (!path.empty() && path.front() == '/') {
        // With the slash gone, "/" alone has no components left and gives the root node itself.
        path.remove_prefix(1);
        current = root;
        if (!current) return nullptr;
    }
    std::string_view component;
    while (next_component(path, component)) {
        // A null current stands for the level above the top nodes, so the search starts in the
        // chain headed by root. After the first match current is never null again.
        vxfile_node* child = child_named(current ? current->first_child_node() : root, component);
        if (!child) return nullptr;
        current = child;
    }
    // A relative path without components gives start back, which may be null.
    return current;
}

vxval vxfile_tree::node_path(const vxfile_node* node) {
    std::vector<const vxfile_node*> chain;
    // Collected from the node upwards, then read backwards to build the path from the top down.
    for (const vxfile_node* n = node; n; n = n->parent_node()) chain.push_back(n);
    vxval out("");
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::string_view name = text_of((*it)->name);
        out.append(name);
        // A local top node named with a full path may already end in "/" (the file system root).
        if ((*it)->is_dir && (name.empty() || name.back() != '/')) out.append_byte('/');
    }
    // A folder's own trailing slash is dropped: "", "pub" and "a.txt" give "/pub/a.txt", while the
    // folder "pub" is first built as "/pub/" and cut to "/pub". A result of one character is left
    // alone, so the root stays "/".
    int length = out.text().length();
    if (length > 1) {
        while (length > 0 && out.text().at(length - 1) == '/') --length;
        out.set_length(length);
    }
    return out;
}

vxfile_node* vxfile_tree::walk_link_target(const vxfile_node* link) {
    std::string_view target = text_of(link->link_target);
    if (target.empty()) return nullptr;
    // A relative target starts in the folder holding the link. A top-level link has no such
    // folder, so its relative target leads nowhere.
    vxfile_node* current = link->parent_node();
    if (target.front() == '/') {
        // The root heads the top-level chain: found from the link itself, so that a look-up
        // needs no tree.
        const vxnode* top = link;
        while (top->parent) top = top->parent;
        while (top->prev) top = top->prev;
        current = node(const_cast<vxnode*>(top));
    }
    if (!current) return nullptr;
    std::string_view component;
    while (next_component(target, component)) {
        if (component == ".") continue;
        if (component == "..") {
            // Climbing above a top-level node fails the look-up instead of staying at the top.
            current = current->parent_node();
            if (!current) return nullptr;
            continue;
        }
        current = child_named(current->first_child_node(), component);
        if (!current) return nullptr;
        if (!current->is_dir) break;  // a path through a file ends at that file
    }
    return current;
}

vxfile_node* vxfile_tree::link_target_of(const vxfile_node* link) {
    if (!link) return nullptr;
    vxfile_node* target = nullptr;
    const vxfile_node* current = link;
    // The bound is what ends a loop: with a leading to b and b back to a, ten steps are taken and
    // the last link reached is returned. A later link that leads nowhere makes the whole result
    // null.
    for (int step = 0; step < link_resolve_depth; ++step) {
        target = walk_link_target(current);
        if (!target || !target->is_link()) break;
        current = target;
    }
    return target;
}

vxfile_node* vxfile_tree::resolve_link(vxfile_node* node) {
    if (!node) return nullptr;
    // The links on the way, outermost first, with what each one leads to; a loop shows up as
    // repeated entries and ends at the depth bound.
    vxfile_node* chain[link_resolve_depth];
    vxfile_node* targets[link_resolve_depth];
    // node is not null, so the loop below runs at least once and count ends at 1 or more, which
    // makes targets[count - 1] valid. For a leading to b and b to folder d, chain is a, b and
    // targets is b, d; b must become a folder before a copies its kind.
    int count = 0;
    vxfile_node* current = node;
    while (current && count < link_resolve_depth) {
        vxfile_node* target = walk_link_target(current);
        chain[count] = current;
        targets[count++] = target;
        if (!target || !target->is_link()) break;
        current = target;
    }
    // Innermost first, so each link sees its target's final kind.
    for (int i = count - 1; i >= 0; --i)
        if (targets[i]) chain[i]->is_dir = targets[i]->is_dir;
    // The same walk as link_target_of: where the last step led.
    return targets[count - 1];
}

bool vxfile_tree::is_link_loop(const vxfile_node* node) {
    const vxfile_node* target = link_target_of(node);
    if (!target) return false;
    // Starts at the node itself, so a link that comes back to itself counts too. For /a/b/up with
    // target "/a", the walk up meets a and gives true.
    for (const vxfile_node* up = node; up; up = up->parent_node())
        if (up == target) return true;
    return false;
}

// Without a parent, root moves only if it was the old head; a chain that root does not head leaves
// it untouched.
void vxfile_tree::set_chain_head(vxfile_node* parent, vxfile_node* old_head, vxfile_node* new_head) {
    if (parent) parent->first_child = new_head;
    else if (root == old_head) root = new_head;
}

vxfile_node* vxfile_tree::sort_children(vxfile_node* first) {
    if (!first || !first->next) return first;
    vxfile_node* parent = first->parent_node();
    // first may stand in the middle of a chain: the nodes before it keep their places, and the
    // sorted part is joined on behind them.
    vxfile_node* before = first->prev_node();
    if (before) before->next = nullptr;

    // Bottom-up merge sort over the next links: stable (ties keep the earlier node first),
    // O(n log n) for folders of any size, and no extra storage.
    vxnode* list = first;
    // Each pass merges neighbouring runs of length run, then doubles it. Five nodes take three
    // passes: run 1 makes 3 merges, run 2 makes 2, run 4 makes 1 and ends the sort.
    for (size_t run = 1;; run *= 2) {
        vxnode* p = list;
        vxnode* tail = nullptr;
        list = nullptr;
        int merges = 0;
        while (p) {
            ++merges;
            vxnode* q = p;
            size_t p_size = 0;
            // Moves q past the left run, which may be shorter than run at the end of the list. The
            // right run is not measured: q_size is only its upper limit, and a null q ends it
            // early.
            for (size_t i = 0; i < run && q; ++i) {
                ++p_size;
                q = q->next;
            }
            size_t q_size = run;
            while (p_size > 0 || (q_size > 0 && q)) {
                vxnode* e;
                if (p_size == 0) {
                    e = q;
                    q = q->next;
                    --q_size;
                } else if (q_size == 0 || !q || compare(node(p), node(q)) <= 0) {
                    // A tie also lands here and takes the left node, which is what keeps the sort
                    // stable.
                    e = p;
                    p = p->next;
                    --p_size;
                } else {
                    e = q;
                    q = q->next;
                    --q_size;
                }
                if (tail) tail->next = e;
                else list = e;
                tail = e;
            }
            // Both runs are used up, so q stands at the first node of the next pair.
            p = q;
        }
        // The last node taken may still point at one already merged; without this the list could
        // become a cycle.
        tail->next = nullptr;
        if (merges <= 1) break;
    }

    // Merging maintained only the next links, so the prev links are rebuilt here in one pass.
    vxnode* prev = before;
    for (vxnode* n = list; n; n = n->next) {
        n->prev = prev;
        prev = n;
    }
    vxfile_node* head = node(list);
    if (before) before->next = head;
    else set_chain_head(parent, first, head);
    return head;
}

vxfile_node* vxfile_tree::reverse_children(vxfile_node* first) {
    if (!first || !first->next) return first;
    vxfile_node* parent = first->parent_node();
    vxfile_node* before = first->prev_node();
    vxnode* reversed = nullptr;
    vxnode* n = first;
    while (n) {
        // Saved before next is overwritten, or the rest of the chain would be lost.
        vxnode* following = n->next;
        n->next = reversed;
        if (reversed) reversed->prev = n;
        reversed = n;
        n = following;
    }
    // The new head takes over the link to the node before the chain; first is now the tail, with a
    // null next.
    reversed->prev = before;
    vxfile_node* head = node(reversed);
    if (before) before->next = head;
    else set_chain_head(parent, first, head);
    return head;
}

bool vxfile_tree::list_local_directory(std::string_view directory, vxfile_node* parent) {
    if (directory.empty()) return false;
    const std::string path(directory);
    if (path.find('\0') != std::string::npos) return false;
    // The descriptor also serves as the base for reading each entry, so names resolve in this
    // folder wherever the process's current folder is.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        // fdopendir takes over the descriptor only on success, after which closedir closes it; on
        // failure it must be closed here.
        close(fd);
        return false;
    }
    // Two lists put folders ahead of files, each in the order read. The pointers own the nodes
    // until they are linked into the tree.
    std::vector<std::unique_ptr<vxfile_node>> folders, files;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        local_entry info;
        // An entry removed since the folder was read is simply left out.
        if (!read_local_entry(fd, entry->d_name, name, info)) continue;
        auto node = std::make_unique<vxfile_node>();
        node->name.assign_bytes(name.data(), static_cast<int>(name.size()));
        // Needs the name, so it comes after the assignment above.
        node->set_extension_from_name();
        info.apply_to(*node);
        (info.is_dir ? folders : files).push_back(std::move(node));
    }
    closedir(dir);

    // The end of the existing children, or null if there are none. Then the first node goes in
    // through append_child and each later one follows the node placed before it.
    vxfile_node* last = parent ? last_child_of(parent) : last_sibling(root);
    auto place = [&](std::unique_ptr<vxfile_node>& n) {
        vxfile_node* raw = n.release();
        if (last) insert_after(raw, last);
        else append_child(raw, parent);
        last = raw;
    };
    for (auto& n : folders) place(n);
    for (auto& n : files) place(n);
    return true;
}
