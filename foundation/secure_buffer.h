// Scratch memory for keys and plain texts, wiped before it is freed.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include <openssl/crypto.h>

#include "foundation/vxval.h"

class secure_buffer {
public:
    explicit secure_buffer(size_t size) : data_(size ? new (std::nothrow) unsigned char[size]() : nullptr), size_(data_ ? size : 0) {}
    ~secure_buffer() {
        if (data_) OPENSSL_cleanse(data_.get(), size_);
    }
    secure_buffer(const secure_buffer&) = delete;
    secure_buffer& operator=(const secure_buffer&) = delete;

    // False when the allocation failed (a zero size always succeeds).
    bool ok(size_t wanted) const noexcept { return size_ == wanted; }
    unsigned char* data() noexcept { return data_.get(); }
    size_t size() const noexcept { return size_; }

private:
    std::unique_ptr<unsigned char[]> data_;
    size_t size_;
};

// Wipes a value's whole buffer and frees it.
inline void wipe_value(vxval& value) noexcept {
    vxchar& text = value.text();
    if (text.data() && text.capacity() > 0) OPENSSL_cleanse(text.data(), static_cast<size_t>(text.capacity()));
    text.release();
}
