/*
 * Maps that look up, store and walk entries by text key on top of an inherited binary tree. A key
 * passed as a value is first reduced to a byte view, so a number and its text form reach the same
 * entry. Iteration follows a snapshot of entry pointers taken by begin(), so adding a new key
 * drops that snapshot, while changing what an existing key holds leaves it usable.
 */
#include "foundation/vxhash.h"

vxchar key_text(const vxval& key) {
    if (key.type() == VX_STRING) return key.text();
    vxval copy(key);
    copy.refresh_text();
    return copy.text();
}

namespace {

// Views the key's text without copying when it is a string already.
struct key_view {
    // The view borrows the key's own bytes or those of owned, so the key must outlive this object,
    // and this object must outlive each use of the view.
    explicit key_view(const vxval& key) {
        if (key.type() == VX_STRING) {
            view = key.text().view();
        } else {
            // The text is kept in owned first, because a view into the temporary returned by
            // key_text would dangle after the statement.
            owned = key_text(key);
            view = owned.view();
        }
    }
    vxchar owned;
    std::string_view view;
};

}  // namespace

vxhash::vxhash(const vxhash& other) : vxhash_tree<vxhash_entry>() {
    other.in_order([this](vxhash_entry* e) { set(e->key, e->value); });
}

vxhash& vxhash::operator=(const vxhash& other) {
    // Without this test clear() would empty the source before its entries are copied.
    if (this == &other) return *this;
    clear();
    other.in_order([this](vxhash_entry* e) { set(e->key, e->value); });
    return *this;
}

void vxhash::set(const vxval& key, const vxval& value) {
    key_view k(key);
    bool inserted = false;
    vxhash_entry* e = insert(k.view, inserted);
    e->value.copy_from(value);
    // A new entry is not in the snapshot, so next() returns false until begin() runs again.
    if (inserted) discard_iteration();
}

int vxhash::get(const vxval& key, vxval& out) const {
    key_view k(key);
    vxhash_entry* e = find_entry(k.view);
    if (!e) {
        out.set_int(0);
        return 0;
    }
    out.copy_from(e->value);
    return 1;
}

vxval* vxhash::find(const vxval& key) const {
    key_view k(key);
    return find(k.view);
}

// The pointer leads into the live entry and stays valid until that key is removed or the map is
// cleared, since other insertions and removals relink entries without moving them.
vxval* vxhash::find(std::string_view key) const {
    vxhash_entry* e = find_entry(key);
    return e ? &e->value : nullptr;
}

bool vxhash::remove(const vxval& key) {
    key_view k(key);
    return remove(k.view);
}

bool vxhash::next(vxval& key, vxval& value) {
    vxhash_entry* e = next_entry();
    if (!e) {
        key.set_int(0);
        value.set_int(0);
        return false;
    }
    key.copy_from(e->key);
    value.copy_from(e->value);
    return true;
}

void vxhash_array::add(const vxval& key, const vxval& value) {
    key_view k(key);
    bool inserted = false;
    vxhash_arrays_entry* e = insert(k.view, inserted);
    e->values->push_copy(value);
    if (inserted) discard_iteration();
}

void vxhash_array::set(const vxval& key, const vxval& value) {
    key_view k(key);
    bool inserted = false;
    vxhash_arrays_entry* e = insert(k.view, inserted);
    e->values->clear();
    e->values->push_copy(value);
    if (inserted) discard_iteration();
}

void vxhash_array::set_array(const vxval& key, vxarr& values) {
    key_view k(key);
    bool inserted = false;
    vxhash_arrays_entry* e = insert(k.view, inserted);
    e->values->take_over(values);
    if (inserted) discard_iteration();
}

vxarr* vxhash_array::get_array(const vxval& key) const {
    key_view k(key);
    return get_array(k.view);
}

vxarr* vxhash_array::get_array(std::string_view key) const {
    vxhash_arrays_entry* e = find_entry(key);
    return e ? e->values.get() : nullptr;
}

bool vxhash_array::remove(const vxval& key) {
    key_view k(key);
    return remove(k.view);
}

bool vxhash_array::next(vxval& key, vxarr*& values) {
    vxhash_arrays_entry* e = next_entry();
    if (!e) {
        key.set_int(0);
        values = nullptr;
        return false;
    }
    key.copy_from(e->key);
    // The array still belongs to the entry; the caller only borrows it.
    values = e->values.get();
    return true;
}
