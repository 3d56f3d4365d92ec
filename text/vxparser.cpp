/*
 * Lets a stage read a queue of separate chunks as one run of bytes, while chunks already read can
 * be taken off the front. consumed counts the chunks before the one under the cursor: moving on to
 * the next chunk raises it, pop lowers it. A stage therefore reads with next_byte, marks a partly
 * read chunk with release_read and then pops. The byte total behind has_room falls only in pop, so
 * chunks that are read but not popped still count.
 */
#include "text/vxparser.h"

void vxparser::push(vxval& chunk) {
    chunk.convert(VX_STRING);
    buffered_ += chunk.text().length();
    vxarr::push(chunk);
}

bool vxparser::pop(vxval& out) {
    if (consumed <= 0) return false;
    vxarrnode* first = first_node();
    if (!first) return false;
    if (first == cursor_node_) return false;  // never hand out the chunk being read
    buffered_ -= first->value.text().length();
    --consumed;
    return vxarr::pop(out);
}

vxarrnode* vxparser::first_unconsumed() const noexcept {
    vxarrnode* node = first_node();
    for (int i = 0; node && i < consumed; ++i) node = node->next;
    return node;
}

int vxparser::next_byte() {
    const int exhausted = at_end ? -1 : -2;
    if (!cursor_node_) {
        vxarrnode* node = first_unconsumed();
        if (!node) return exhausted;
        node->value.convert(VX_STRING);
        cursor_node_ = node;
        cursor_pos_ = -1;
    }
    int pos = cursor_pos_ + 1;
    vxarrnode* node = cursor_node_;
    // A loop rather than a single step, because empty chunks have to be passed over too. The chunk
    // left behind counts as consumed from then on.
    while (pos >= node->value.text().length()) {
        vxarrnode* next = node->next;
        // The position stays on the last byte delivered, so that a later chunk resumes here.
        if (!next) return exhausted;
        node = next;
        node->value.convert(VX_STRING);
        pos = 0;
        ++consumed;
        cursor_node_ = node;
        cursor_pos_ = -1;
    }
    cursor_node_ = node;
    cursor_pos_ = pos;
    ++bytes_read;
    return node->value.text().at(pos);
}

void vxparser::reset() {
    at_end = 0;
    consumed = 0;
    cursor_node_ = nullptr;
    cursor_pos_ = -1;
    bytes_read = -1;
}

int vxparser::run() {
    consumed = count();
    cursor_node_ = nullptr;
    cursor_pos_ = -1;
    return at_end ? VX_FINISHED : VX_NEED_INPUT;
}

void vxparser::release_read() {
    if (!cursor_node_) return;
    vxchar& bytes = cursor_node_->value.text();
    const int used = cursor_pos_ + 1;
    if (used == 0) return;  // nothing of this chunk has been read yet
    // With 4 of 10 bytes read, the chunk becomes one of 4 and one of 6, and the cursor stays on
    // the second. The byte total does not change, so pop can later subtract each part by its own
    // length.
    if (used < bytes.length()) {
        // Cut the bytes read so far into a chunk of their own in front of the cursor chunk.
        auto* head = new vxarrnode;
        head->value.assign_bytes(bytes.data(), used);
        std::string_view rest = bytes.view().substr(static_cast<size_t>(used));
        vxchar remaining(rest);
        bytes.move_from(remaining);
        insert_before(head, cursor_node_);
        cursor_pos_ = -1;
    } else {
        cursor_node_ = cursor_node_->next;
        cursor_pos_ = -1;
        if (cursor_node_) cursor_node_->value.convert(VX_STRING);
    }
    ++consumed;
}

void vxparser::discard_read() {
    release_read();
    vxval dropped;
    while (pop(dropped)) {
    }
}

int vxlexer::next_byte() {
    const int b = vxparser::next_byte();
    if (b == '\n') {
        ++line;
        column = 0;
    } else if (b >= 0) {
        ++column;
    }
    return b;
}

void vxlexer::reset() {
    vxparser::reset();
    line = 1;
    column = 0;
}
