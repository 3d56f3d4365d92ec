// vxnode and vxe_tree: the generic tree of first-child / next-sibling links under every node
// tree of the system (XML nodes, file nodes, site profiles).
#pragma once

// The links of a tree node. A node type derives from it and is owned by the tree it hangs in.
struct vxnode {
    vxnode* parent = nullptr;       // null for a top-level node
    vxnode* next = nullptr;         // next sibling
    vxnode* first_child = nullptr;
    vxnode* prev = nullptr;         // previous sibling
};

// Holds the top-level chain (root and its next siblings) and owns every node in it. T derives
// from vxnode and is deleted as T. No operation recurses, so trees of any depth are safe.
template <class T>
class vxe_tree {
public:
    vxe_tree() = default;
    vxe_tree(const vxe_tree&) = delete;
    vxe_tree& operator=(const vxe_tree&) = delete;
    vxe_tree(vxe_tree&& other) noexcept : root(other.root) { other.root = nullptr; }
    vxe_tree& operator=(vxe_tree&& other) noexcept {
        if (this != &other) {
            clear();
            root = other.root;
            other.root = nullptr;
        }
        return *this;
    }
    virtual ~vxe_tree() { clear(); }

    // The sort order of derived trees; the generic tree keeps the order it was given.
    virtual int compare(const T* a, const T* b) {
        (void)a;
        (void)b;
        return 0;
    }

    T* root = nullptr;

    bool empty() const noexcept { return root == nullptr; }

    static T* node(vxnode* n) noexcept { return static_cast<T*>(n); }
    static T* parent_of(const T* n) noexcept { return n ? node(n->parent) : nullptr; }
    static T* next_of(const T* n) noexcept { return n ? node(n->next) : nullptr; }
    static T* prev_of(const T* n) noexcept { return n ? node(n->prev) : nullptr; }
    static T* first_child_of(const T* n) noexcept { return n ? node(n->first_child) : nullptr; }
    static T* last_sibling(T* n) noexcept {
        if (!n) return nullptr;
        while (n->next) n = node(n->next);
        return n;
    }
    static T* last_child_of(const T* n) noexcept { return last_sibling(first_child_of(n)); }

    // The node after n in a depth-first walk: its first child, else its next sibling, else the
    // next sibling of the nearest ancestor that has one; null at the end.
    static T* next_preorder(const T* n) noexcept {
        if (!n) return nullptr;
        if (n->first_child) return node(n->first_child);
        const vxnode* up = n;
        while (up) {
            if (up->next) return node(up->next);
            up = up->parent;
        }
        return nullptr;
    }
    // Like next_preorder, but does not descend into n's children.
    static T* next_skipping_children(const T* n) noexcept {
        const vxnode* up = n;
        while (up) {
            if (up->next) return node(up->next);
            up = up->parent;
        }
        return nullptr;
    }

    // Links n after the last top-level node (or makes it the root of an empty tree).
    void append_top(T* n) noexcept {
        if (!n) return;
        if (!root) {
            n->parent = nullptr;
            n->next = n->prev = nullptr;
            root = n;
            return;
        }
        T* last = last_sibling(root);
        n->parent = root->parent;
        n->prev = last;
        n->next = nullptr;
        last->next = n;
    }

    void insert_first_child(T* n, T* parent) noexcept {
        if (!n) return;
        if (!parent) {
            n->parent = nullptr;
            n->prev = nullptr;
            n->next = root;
            if (root) root->prev = n;
            root = n;
            return;
        }
        n->parent = parent;
        n->prev = nullptr;
        n->next = parent->first_child;
        if (parent->first_child) parent->first_child->prev = n;
        parent->first_child = n;
    }

    void append_child(T* n, T* parent) noexcept {
        if (!n) return;
        if (!parent) {
            append_top(n);
            return;
        }
        T* last = last_child_of(parent);
        n->parent = parent;
        n->next = nullptr;
        n->prev = last;
        if (last) last->next = n;
        else parent->first_child = n;
    }

    // Links n right after sibling, under the same parent.
    void insert_after(T* n, T* sibling) noexcept {
        if (!n) return;
        if (!sibling) {
            append_top(n);
            return;
        }
        n->parent = sibling->parent;
        n->prev = sibling;
        n->next = sibling->next;
        if (sibling->next) sibling->next->prev = n;
        sibling->next = n;
    }

    // Takes n out of its sibling chain (its subtree stays with it). Gives back the former parent
    // and next sibling when asked.
    void unlink(T* n, T** former_parent = nullptr, T** former_next = nullptr) noexcept {
        if (former_parent) *former_parent = nullptr;
        if (former_next) *former_next = nullptr;
        if (!n) return;
        if (former_parent) *former_parent = node(n->parent);
        if (former_next) *former_next = node(n->next);
        if (n->prev) n->prev->next = n->next;
        else if (n->parent) n->parent->first_child = n->next;
        else if (root == n) root = node(n->next);
        if (n->next) n->next->prev = n->prev;
        n->parent = n->next = n->prev = nullptr;
    }

    // Unlinks n and destroys it with its whole subtree.
    void remove(T* n) noexcept {
        if (!n) return;
        unlink(n);
        destroy_chain(n);
    }

    void remove_children(T* n) noexcept {
        if (!n || !n->first_child) return;
        vxnode* first = n->first_child;
        n->first_child = nullptr;
        destroy_chain(node(first));
    }

    // Destroys every node; root becomes null.
    void clear() noexcept {
        T* first = root;
        root = nullptr;
        destroy_chain(first);
    }

protected:
    // Destroys n, its following siblings and all their descendants. Each node's children are
    // spliced in front of its following siblings before it is freed, so the walk needs neither
    // recursion nor extra memory.
    static void destroy_chain(T* n) noexcept {
        vxnode* current = n;
        while (current) {
            vxnode* following = current->next;
            if (current->first_child) {
                vxnode* last = current->first_child;
                while (last->next) last = last->next;
                last->next = following;
                following = current->first_child;
            }
            delete node(current);
            current = following;
        }
    }
};
