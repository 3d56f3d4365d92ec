#include "text/vxcompressor.h"

#include <vector>

bool load_zlib_library() {
    return zlibVersion() != nullptr;
}

void release_zlib_library() {}

vxcompressor::~vxcompressor() {
    end_stream();
}

void vxcompressor::end_stream() {
    if (!started_) return;
    if (compress) deflateEnd(&stream_);
    else inflateEnd(&stream_);
    started_ = false;
}

int vxcompressor::start() {
    end_stream();
    finished_ = false;
    stream_ = z_stream{};
    const int result = compress ? deflateInit2(&stream_, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY)
                                : inflateInit2(&stream_, window_bits);
    started_ = result == Z_OK;
    return result;
}

// One call of deflate or inflate into buffer; what was produced goes to output.
int vxcompressor::step(int flush, unsigned char* buffer, unsigned size) {
    stream_.next_out = buffer;
    stream_.avail_out = size;
    const int result = compress ? deflate(&stream_, flush) : inflate(&stream_, flush);
    const unsigned produced = size - stream_.avail_out;
    if (produced > 0) {
        vxval chunk;
        chunk.assign_bytes(buffer, static_cast<int>(produced));
        output.push(chunk);
        output_bytes += produced;
    }
    return result;
}

int vxcompressor::run() {
    if (finished_) return VX_FINISHED;
    if (!started_) return Z_STREAM_ERROR;

    std::vector<unsigned char> buffer;
    vxarrnode* node = first_node();
    for (int i = 0; node && i < consumed; ++i) node = node->next;
    for (; node; node = node->next) {
        ++consumed;
        node->value.convert(VX_STRING);
        vxchar& bytes = node->value.text();
        if (bytes.empty()) continue;
        const auto size = static_cast<unsigned>(bytes.length());
        buffer.resize(size);
        stream_.next_in = reinterpret_cast<Bytef*>(bytes.data());
        stream_.avail_in = size;
        int result;
        do {
            result = step(Z_NO_FLUSH, buffer.data(), size);
        } while (result == Z_OK && stream_.avail_out == 0);
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        if (result == Z_STREAM_END) {
            // The compressed stream is complete: bytes after it are ignored, and the end is
            // reported once the producer marks its input finished.
            consumed = count();
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) return result;
    }
    if (!at_end) return VX_NEED_INPUT;

    buffer.resize(1024);
    for (;;) {
        const int result = step(Z_FINISH, buffer.data(), 1024);
        if (result == Z_STREAM_END) break;
        // Z_OK means progress was made; zlib reports Z_BUF_ERROR once nothing more can happen,
        // which for inflate is a stream cut short.
        if (result != Z_OK) return result;
    }
    end_stream();
    finished_ = true;
    return VX_FINISHED;
}
