/*
 * Keeps values in a doubly linked list that owns its nodes, with one built-in cursor for walking
 * it. link_last, link_first, insert_before and unlink keep first_, last_ and count_ in step, and
 * pushing, popping and removing are built on them. A walk starts with reset and goes on with next
 * or next_ref in the direction of forward_; pushing or popping ends it, while unlink lets it
 * continue.
 */
#include "foundation/vxarr.h"

vxarr::vxarr(const vxarr& other) : forward_(other.forward_) {
    for (vxarrnode* n = other.first_; n; n = n->next) push_copy(n->value);
}

vxarr& vxarr::operator=(const vxarr& other) {
    if (this == &other) return *this;
    // The copy is complete before this list is touched, so an allocation that throws leaves the
    // old elements in place. This list keeps its own forward_.
    vxarr copy(other);
    take_over(copy);
    return *this;
}

void vxarr::link_last(vxarrnode* node) noexcept {
    node->next = nullptr;
    node->prev = last_;
    if (last_) last_->next = node;
    else first_ = node;
    last_ = node;
    ++count_;
}

void vxarr::link_first(vxarrnode* node) noexcept {
    node->prev = nullptr;
    node->next = first_;
    if (first_) first_->prev = node;
    else last_ = node;
    first_ = node;
    ++count_;
}

void vxarr::unlink(vxarrnode* node) {
    // A cursor on the leaving node steps on in the walking direction, so a walk survives remove_at
    // without reaching freed memory.
    if (cursor_ == node) cursor_ = forward_ ? node->next : node->prev;
    if (node->prev) node->prev->next = node->next;
    else first_ = node->next;
    if (node->next) node->next->prev = node->prev;
    else last_ = node->prev;
    node->next = node->prev = nullptr;
    --count_;
}

void vxarr::push(vxval& value) {
    reset_cursor();
    auto* node = new vxarrnode;
    node->value.move_from(value);
    link_last(node);
}

bool vxarr::pop(vxval& out) {
    reset_cursor();
    vxarrnode* node = first_;
    if (!node) return false;
    unlink(node);
    out.move_from(node->value);
    delete node;
    return true;
}

void vxarr::push_front(vxval& value) {
    reset_cursor();
    auto* node = new vxarrnode;
    node->value.move_from(value);
    link_first(node);
}

bool vxarr::pop_back(vxval& out) {
    reset_cursor();
    vxarrnode* node = last_;
    if (!node) return false;
    unlink(node);
    out.move_from(node->value);
    delete node;
    return true;
}

vxval& vxarr::at(int index) {
    // at(7) on a list of 3 returns the new element at index 3; as it goes through push, it also
    // ends a walk.
    if (index < 0 || index >= count_) {
        vxval zero(0);
        push(zero);
        return last_->value;
    }
    vxarrnode* node;
    // Starts from the nearer end: of 10 elements, index 7 is reached in 2 steps back from the
    // last.
    if (index < count_ / 2) {
        node = first_;
        for (int i = 0; i < index; ++i) node = node->next;
    } else {
        node = last_;
        for (int i = count_ - 1; i > index; --i) node = node->prev;
    }
    return node->value;
}

bool vxarr::remove_at(int index) {
    if (index < 0 || index >= count_) return false;
    vxarrnode* node = first_;
    for (int i = 0; i < index; ++i) node = node->next;
    unlink(node);
    delete node;
    return true;
}

void vxarr::insert_before(vxarrnode* node, vxarrnode* before) {
    // node must be in no list and come from new, because clear later deletes it.
    if (!before) {
        link_last(node);
        return;
    }
    node->next = before;
    node->prev = before->prev;
    if (before->prev) before->prev->next = node;
    else first_ = node;
    before->prev = node;
    ++count_;
}

void vxarr::clear() {
    vxarrnode* node = first_;
    while (node) {
        vxarrnode* next = node->next;
        delete node;
        node = next;
    }
    first_ = last_ = nullptr;
    count_ = 0;
    cursor_ = nullptr;
    index_ = 0;
}

void vxarr::take_over(vxarr& other) noexcept {
    if (this == &other) return;
    clear();
    first_ = other.first_;
    last_ = other.last_;
    count_ = other.count_;
    other.first_ = other.last_ = nullptr;
    other.count_ = 0;
    other.cursor_ = nullptr;
    other.index_ = 0;
}

void vxarr::reset() noexcept {
    cursor_ = forward_ ? first_ : last_;
    index_ = 0;
}

vxval* vxarr::next_ref() {
    if (!cursor_) return nullptr;
    vxval* v = &cursor_->value;
    // The cursor moves on before the element is handed out, so the caller may remove that element
    // and continue.
    cursor_ = forward_ ? cursor_->next : cursor_->prev;
    ++index_;
    return v;
}

bool vxarr::next(vxval& out) {
    vxval* v = next_ref();
    if (!v) return false;
    out.copy_from(*v);
    return true;
}

void vxarr::shuffle() {
    reset_cursor();
    vxarrnode* result_first = nullptr;
    vxarrnode* result_last = nullptr;
    int n = 0;
    while (first_) {
        vxarrnode* node = vx_rand() < 16383 ? last_ : first_;
        // unlink brings count_ down to 0 over the loop, hence the separate n. Nodes are relinked,
        // not reallocated, so pointers to elements stay valid.
        unlink(node);
        ++n;
        if (vx_rand() < 16383) {  // to the end of the result
            node->prev = result_last;
            node->next = nullptr;
            if (result_last) result_last->next = node;
            else result_first = node;
            result_last = node;
        } else {  // to its front
            node->next = result_first;
            node->prev = nullptr;
            if (result_first) result_first->prev = node;
            else result_last = node;
            result_first = node;
        }
    }
    first_ = result_first;
    last_ = result_last;
    count_ = n;
}
