// Ordered maps from text keys to values (vxhash) or to arrays of values (vxhash_array),
// kept in an unbalanced binary search tree with byte-wise key order.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/vxarr.h"
#include "foundation/vxval.h"

struct vxhash_entry {
    vxval key;  // always a string
    vxval value;
    vxhash_entry* left = nullptr;
    vxhash_entry* right = nullptr;
};

struct vxhash_arrays_entry {
    vxval key;  // always a string
    std::unique_ptr<vxarr> values = std::make_unique<vxarr>();
    vxhash_arrays_entry* left = nullptr;
    vxhash_arrays_entry* right = nullptr;
};

// The tree and its removal rules; shared by both maps.
template <class Entry>
class vxbintree {
public:
    vxbintree() = default;
    vxbintree(const vxbintree&) = delete;
    vxbintree& operator=(const vxbintree&) = delete;
    virtual ~vxbintree() { destroy_all(); }

    int count() const noexcept { return count_; }
    Entry* root() const noexcept { return root_; }

    // Deletes the entry with this key when present; true when one was removed.
    virtual bool remove(std::string_view key);

    Entry* find_entry(std::string_view key) const noexcept {
        Entry* e = root_;
        while (e) {
            const int c = -e->key.text().compare(key);
            if (c == 0) return e;
            e = c < 0 ? e->left : e->right;
        }
        return nullptr;
    }

    // Counts the entries by a full traversal and stores the count.
    int recount() noexcept;

protected:
    // Inserts a new leaf, or returns the existing entry with the same key (inserted == false).
    Entry* insert(std::string_view key, bool& inserted);
    void destroy_all() noexcept;
    // Calls f on every entry in ascending key order, without recursion (trees may be deep).
    template <class F>
    void in_order(F&& f) const;

    Entry* root_ = nullptr;
    int count_ = 0;
};

template <class Entry>
class vxhash_tree : public vxbintree<Entry> {
public:
    bool remove(std::string_view key) override {
        discard_iteration();
        return vxbintree<Entry>::remove(key);
    }
    void clear() noexcept {
        discard_iteration();
        this->destroy_all();
    }
    // Builds the iteration snapshot: the entries in ascending key order as of now.
    void begin() {
        iteration_.clear();
        iteration_.reserve(static_cast<size_t>(this->count_));
        this->in_order([this](Entry* e) { iteration_.push_back(e); });
        position_ = 0;
    }

protected:
    void discard_iteration() noexcept {
        iteration_.clear();
        position_ = 0;
    }
    Entry* next_entry() noexcept { return position_ < iteration_.size() ? iteration_[position_++] : nullptr; }

private:
    std::vector<Entry*> iteration_;
    size_t position_ = 0;
};

class vxhash : public vxhash_tree<vxhash_entry> {
public:
    vxhash() = default;
    vxhash(const vxhash& other);
    vxhash& operator=(const vxhash& other);

    // Replaces the value of an existing key (iteration goes on) or inserts a new one (iteration ends).
    void set(const vxval& key, const vxval& value);
    // Copies the value into out and returns 1; a missing key gives the integer 0 and result 0.
    int get(const vxval& key, vxval& out) const;
    vxval* find(const vxval& key) const;
    vxval* find(std::string_view key) const;
    bool remove(const vxval& key);
    using vxhash_tree<vxhash_entry>::remove;
    bool next(vxval& key, vxval& value);
};

class vxhash_array : public vxhash_tree<vxhash_arrays_entry> {
public:
    // Appends a copy of the value to the key's array (created when missing).
    void add(const vxval& key, const vxval& value);
    // The key's array then holds the value alone.
    void set(const vxval& key, const vxval& value);
    vxarr* get_array(const vxval& key) const;
    vxarr* get_array(std::string_view key) const;
    // The key takes over the array; an existing key's old array is freed.
    void set_array(const vxval& key, vxarr& values);
    bool remove(const vxval& key);
    using vxhash_tree<vxhash_arrays_entry>::remove;
    bool next(vxval& key, vxarr*& values);
};

// What the key/value file reader fills: the keys and values, and the reason of the last failure.
class vxcgi : public vxhash_array {
public:
    vxval error_text;
};

// Text of a key value (a non-string key is read as its text form).
vxchar key_text(const vxval& key);

// ---- template definitions ----

template <class Entry>
Entry* vxbintree<Entry>::insert(std::string_view key, bool& inserted) {
    Entry** link = &root_;
    while (*link) {
        const int c = -(*link)->key.text().compare(key);
        if (c == 0) {
            inserted = false;
            return *link;
        }
        link = c < 0 ? &(*link)->left : &(*link)->right;
    }
    auto* e = new Entry;
    e->key.assign_bytes(key.data(), static_cast<int>(key.size()));
    *link = e;
    ++count_;
    inserted = true;
    return e;
}

template <class Entry>
bool vxbintree<Entry>::remove(std::string_view key) {
    Entry** link = &root_;
    while (*link) {
        const int c = -(*link)->key.text().compare(key);
        if (c == 0) break;
        link = c < 0 ? &(*link)->left : &(*link)->right;
    }
    Entry* e = *link;
    if (!e) return false;
    Entry* replacement;
    if (!e->right) {
        replacement = e->left;
    } else if (!e->left) {
        replacement = e->right;
    } else if (!e->right->left) {
        replacement = e->right;
        replacement->left = e->left;
    } else {
        Entry* parent = e->right;
        Entry* successor = parent->left;
        while (successor->left) {
            parent = successor;
            successor = successor->left;
        }
        parent->left = successor->right;
        successor->left = e->left;
        successor->right = e->right;
        replacement = successor;
    }
    *link = replacement;
    delete e;
    --count_;
    return true;
}

template <class Entry>
template <class F>
void vxbintree<Entry>::in_order(F&& f) const {
    std::vector<Entry*> stack;
    Entry* e = root_;
    while (e || !stack.empty()) {
        while (e) {
            stack.push_back(e);
            e = e->left;
        }
        e = stack.back();
        stack.pop_back();
        f(e);
        e = e->right;
    }
}

template <class Entry>
void vxbintree<Entry>::destroy_all() noexcept {
    // Rotate left children away so that the tree is freed without recursion.
    Entry* e = root_;
    while (e) {
        if (e->left) {
            Entry* l = e->left;
            e->left = l->right;
            l->right = e;
            e = l;
        } else {
            Entry* r = e->right;
            delete e;
            e = r;
        }
    }
    root_ = nullptr;
    count_ = 0;
}

template <class Entry>
int vxbintree<Entry>::recount() noexcept {
    int n = 0;
    in_order([&n](Entry*) { ++n; });
    count_ = n;
    return n;
}
