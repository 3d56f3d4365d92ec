// Conversions applied to a byte stream on its way to the network (the ASCII-mode line ends of
// uploads), chosen by a small table indexed by the conversion stage number.
#pragma once

#include <memory>

#include "foundation/vxarr.h"
#include "foundation/vxval.h"
#include "text/linearizer.h"

// Where a transformation delivers its output.
class chunk_writer {
public:
    virtual ~chunk_writer() = default;
    // Takes the chunk over.
    virtual void write(vxval& chunk) = 0;
};

// A writer that appends every chunk to an array.
class array_writer : public chunk_writer {
public:
    explicit array_writer(vxarr& target) : target_(target) {}
    void write(vxval& chunk) override { target_.push(chunk); }

private:
    vxarr& target_;
};

class transformation {
public:
    explicit transformation(chunk_writer* out = nullptr) : writer(out) {}
    virtual ~transformation() = default;
    transformation(const transformation&) = delete;
    transformation& operator=(const transformation&) = delete;

    // Takes a chunk of input over.
    virtual void feed(vxval&) {}
    // Converts what it can and writes it: 0 needs more input, 2 finished, else a failure.
    virtual int process() { return 0; }

    chunk_writer* writer;
    int at_end = 0;
};

// Turns every line end that is a lone line feed into carriage return and line feed. Works
// byte by byte across chunks, so a file without line ends is never gathered in memory.
class ascii_forth : public transformation {
public:
    explicit ascii_forth(chunk_writer* out = nullptr) : transformation(out) {}

    void feed(vxval& chunk) override;
    int process() override;

private:
    vxarr input_;
    bool after_cr_ = false;  // the last byte handed on was a carriage return
};

// The way back for downloads: every carriage return and line feed pair becomes a line feed;
// any other carriage return stays. A pair split between two chunks is still found.
class ascii_back : public transformation {
public:
    explicit ascii_back(chunk_writer* out = nullptr) : transformation(out) {}

    void feed(vxval& chunk) override;
    int process() override;

private:
    vxarr input_;
    bool held_cr_ = false;  // a carriage return at a chunk's end waits for the next byte
};

// Rows of the conversion table.
enum transformation_stage : int {
    TRANSFORM_ASCII = 0,   // creates an ascii_forth
    TRANSFORM_BINARY = 1,  // no conversion
    TRANSFORM_ASCII_BACK = 2,  // creates an ascii_back (ASCII downloads)
};

// The conversion for a stage number, or none (binary, -1 or an unknown number).
std::unique_ptr<transformation> make_transformation(int stage, chunk_writer* writer);
// The ASCII flag that the stage's row gives the queue item: 1 for a row with a conversion, else 0.
int transformation_ascii_flag(int stage);
