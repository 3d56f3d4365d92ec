#include "text/vxpipe.h"

namespace {

int64_t chunk_size(vxval& chunk) {
    return chunk.length();
}

}  // namespace

// A chunk is accepted while it fits within the limit; an empty pipe takes any chunk, so that
// one larger than the limit cannot hold both sides waiting for ever.
bool vxpipe::offer(vxval& chunk) {
    const int64_t size = chunk_size(chunk);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (buffered_ > 0 && buffered_ + size > limit) return false;
        buffered_ += size;
        vxarr::push(chunk);
    }
    changed_.notify_all();
    return true;
}

void vxpipe::push(vxval& chunk) {
    const int64_t size = chunk_size(chunk);
    {
        std::lock_guard<std::mutex> guard(lock_);
        buffered_ += size;
        vxarr::push(chunk);
    }
    changed_.notify_all();
}

bool vxpipe::pop(vxval& out) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!vxarr::pop(out)) return false;
        buffered_ -= out.text().length();
    }
    changed_.notify_all();
    return true;
}

void vxpipe::set_state(uint32_t bits) {
    state_.fetch_or(bits, std::memory_order_acq_rel);
    // Taking the lock orders this with a waiter that has just tested the state and is about
    // to sleep, so the wake-up cannot be lost.
    { std::lock_guard<std::mutex> guard(lock_); }
    changed_.notify_all();
}

void vxpipe::clear_state() {
    state_.store(0, std::memory_order_release);
    { std::lock_guard<std::mutex> guard(lock_); }
    changed_.notify_all();
}

bool vxpipe::wait_for_data(uint32_t stop_bits, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, timeout, [&] { return count() > 0 || (state() & stop_bits) != 0; });
    return count() > 0;
}

bool vxpipe::wait_for_room(int64_t size, uint32_t stop_bits, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    auto room = [&] { return buffered_ == 0 || buffered_ + size <= limit; };
    changed_.wait_for(guard, timeout, [&] { return room() || (state() & stop_bits) != 0; });
    return room();
}

int64_t vxpipe::buffered_bytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return buffered_;
}
