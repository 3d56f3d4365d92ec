// vxpipe: the locked hand-over queue of byte chunks between a file side and a network side
// running on two threads. Its state word is shared by both ends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "foundation/vxarr.h"

// State word bits.
enum pipe_state : uint32_t {
    PIPE_READ_DONE = 0x01,      // the reading side has delivered all data
    PIPE_READ_FAILED = 0x02,    // the file could not be opened for reading
    PIPE_STOP = 0x04,           // the transfer is to stop (cancel or failure on the network side)
    PIPE_WRITE_DONE = 0x10,     // the writing side has finished
    PIPE_WRITE_FAILED = 0x20,   // the file could not be written
};

class vxpipe : public vxarr {
public:
    static constexpr int64_t default_limit = 2097152;

    // Pushes the chunk (taking it over) unless the buffered bytes would exceed the limit.
    bool offer(vxval& chunk);
    // Takes the first chunk under the lock.
    bool pop(vxval& out) override;
    // Unconditional push under the lock (used where the limit does not apply).
    void push(vxval& chunk) override;
    using vxarr::push;

    uint32_t state() const noexcept { return state_.load(std::memory_order_acquire); }
    // ORs bits into the state word and wakes every waiter.
    void set_state(uint32_t bits);
    void clear_state();

    // Waits until a chunk is buffered, the state has any of stop_bits, or the time-out passes.
    // True when a chunk is there.
    bool wait_for_data(uint32_t stop_bits, std::chrono::milliseconds timeout);
    // Waits until a chunk of this size would be accepted, the state has any of stop_bits,
    // or the time-out passes. True when there is room.
    bool wait_for_room(int64_t size, uint32_t stop_bits, std::chrono::milliseconds timeout);

    int64_t buffered_bytes() const;
    int64_t limit = default_limit;

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    int64_t buffered_ = 0;
    std::atomic<uint32_t> state_{0};
};
