// The base of every filter-chain stage: a queue of input chunks with a byte cursor.
// A producer pushes chunks, calls run, collects output and pops consumed input.
#pragma once

#include <cstdint>

#include "foundation/vxarr.h"

// Results of run.
constexpr int VX_NEED_INPUT = 0;
constexpr int VX_FINISHED = 2;

class vxparser : public vxarr {
public:
    vxparser() = default;
    vxparser(const vxparser&) = delete;
    vxparser& operator=(const vxparser&) = delete;
    ~vxparser() override = default;

    // Appends an input chunk, taking its buffer over.
    void push(vxval& chunk) override;
    using vxarr::push;
    // Takes out the first input chunk, but only one that has been read completely.
    bool pop(vxval& out) override;
    // The next input byte 0..255; -1 when exhausted and at_end is set; -2 when more may come.
    virtual int next_byte();
    // Forgets the read position (the chunks stay).
    virtual void reset();
    // Processes what is available: 0 needs more input, 2 finished, another value is a failure.
    virtual int run();

    // True while the buffered input does not exceed max_input.
    bool has_room() const noexcept { return buffered_ <= max_input; }
    // Marks everything up to the cursor as consumed.
    void release_read();
    // release_read, then drops every consumed chunk.
    void discard_read();

    int64_t buffered_bytes() const noexcept { return buffered_; }

    int64_t max_input = 65536;
    int at_end = 0;
    int consumed = 0;
    int64_t bytes_read = -1;

protected:
    vxarrnode* cursor_node_ = nullptr;  // the chunk being read, or none
    int cursor_pos_ = -1;               // index of the byte last delivered in it

private:
    vxarrnode* first_unconsumed() const noexcept;
    int64_t buffered_ = 0;
};

// A stage with one string for derived stages and a large input limit.
class vxstream : public vxparser {
public:
    vxstream() { max_input = 16777216; }
    virtual void finish() { at_end = 1; }

    vxval text;
};

// Counts lines (from 1) and columns (from 0) of the bytes it delivers.
class vxlexer : public vxparser {
public:
    int next_byte() override;
    void reset() override;

    int line = 1;
    int column = 0;
};
