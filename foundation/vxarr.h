// vxarr: the doubly linked list of values used as array, queue and stack.
#pragma once

#include "foundation/vxval.h"

struct vxarrnode {
    vxarrnode* next = nullptr;
    vxarrnode* prev = nullptr;
    vxval value;
};

class vxarr {
public:
    explicit vxarr(bool forward = true) noexcept : forward_(forward) {}
    vxarr(const vxarr& other);
    vxarr& operator=(const vxarr& other);
    vxarr(vxarr&& other) noexcept : forward_(other.forward_) { take_over(other); }
    vxarr& operator=(vxarr&& other) noexcept {
        if (this != &other) take_over(other);
        return *this;
    }
    virtual ~vxarr() { clear(); }

    // Appends at the end, taking the value over (a string's buffer moves; the caller's value is left empty).
    virtual void push(vxval& value);
    // Removes the first element into out; false (out untouched) when empty.
    virtual bool pop(vxval& out);

    void push(vxval&& value) { push(value); }
    void push_copy(const vxval& value) {
        vxval copy(value);
        push(copy);
    }
    void push_front(vxval& value);
    bool pop_back(vxval& out);

    // Element at a zero-based index; an index outside the array appends the integer 0 and returns it.
    vxval& at(int index);
    bool remove_at(int index);
    // Links node in front of before (before == nullptr appends).
    void insert_before(vxarrnode* node, vxarrnode* before);
    // Unlinks a node without freeing it.
    void unlink(vxarrnode* node);

    int count() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    void clear();
    void take_over(vxarr& other) noexcept;

    void reset() noexcept;
    bool next(vxval& out);
    // Like next, but gives the element itself.
    vxval* next_ref();

    void shuffle();

    vxarrnode* first_node() const noexcept { return first_; }
    vxarrnode* last_node() const noexcept { return last_; }
    bool forward() const noexcept { return forward_; }

protected:
    void reset_cursor() noexcept { cursor_ = nullptr; }
    // Appends a node at the end / front without touching the cursor.
    void link_last(vxarrnode* node) noexcept;
    void link_first(vxarrnode* node) noexcept;

private:
    bool forward_ = true;
    int count_ = 0;
    vxarrnode* cursor_ = nullptr;
    int index_ = -1;
    vxarrnode* first_ = nullptr;
    vxarrnode* last_ = nullptr;
};
