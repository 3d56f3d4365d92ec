// vxcompressor: a stage that deflates or inflates its input as a raw deflate stream
// (no zlib or gzip header).
#pragma once

#include <zlib.h>

#include <cstdint>

#include "foundation/vxarr.h"
#include "text/vxparser.h"

// zlib is linked in; start-up checks this.
bool load_zlib_library();
void release_zlib_library();

class vxcompressor : public vxparser {
public:
    explicit vxcompressor(bool compress_input = true) : compress(compress_input) {}
    ~vxcompressor() override;

    // Initialises the zlib stream for compress (deflate) or not (inflate); zlib's result, 0 on
    // success. A stream already under way is released first.
    int start();
    // Feeds the unread chunks to zlib and appends what it produces to output.
    // 0 needs more input; 2 when at_end was set and the stream is complete; otherwise zlib's
    // failure code (-5 for a compressed stream that ends too early, -3 for corrupt data,
    // -2 when start was not called or failed).
    int run() override;

    vxarr output;                 // produced chunks
    int64_t output_bytes = 0;     // bytes appended to output so far
    int level = 9;
    int window_bits = -15;
    bool compress = true;

private:
    int step(int flush, unsigned char* buffer, unsigned size);
    void end_stream();

    z_stream stream_{};
    bool started_ = false;  // zlib holds state for stream_
    bool finished_ = false; // the stream was completed and released
};
