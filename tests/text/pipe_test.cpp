/*
 * Tests a byte-limited queue of chunks between a producer and a consumer thread. The producer
 * offers a chunk and waits for room when it is refused; the consumer pops and waits for data when
 * there is none. Flags in a shared state word end those waits early, and a time-out bounds them.
 * The single-threaded tests check the limit, the others that a change on one side wakes the other.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "text/vxpipe.h"

using namespace std::chrono_literals;

namespace {

vxval bytes(size_t n, char c = 'x') {
    return vxval(std::string(n, c));
}

using clock_type = std::chrono::steady_clock;

}  // namespace

TEST(vxpipe, offer_respects_the_limit) {
    vxpipe pipe;
    EXPECT_EQ(pipe.limit, 2097152);
    vxval big = bytes(2000000);
    ASSERT_TRUE(pipe.offer(big));
    EXPECT_EQ(big.length(), 0);  // taken over

    vxval more = bytes(100000);
    EXPECT_FALSE(pipe.offer(more));
    EXPECT_EQ(more.length(), 100000);  // a refused chunk stays with the caller
    EXPECT_EQ(pipe.buffered_bytes(), 2000000);

    // 2000000 + 97152 = 2097152, the limit itself, after which even one byte is refused.
    vxval fits = bytes(97152);
    EXPECT_TRUE(pipe.offer(fits));  // exactly up to the limit
    vxval one = bytes(1);
    EXPECT_FALSE(pipe.offer(one));

    vxval out;
    ASSERT_TRUE(pipe.pop(out));
    EXPECT_EQ(out.length(), 2000000);
    EXPECT_TRUE(pipe.offer(more));
    EXPECT_EQ(pipe.buffered_bytes(), 197152);

    ASSERT_TRUE(pipe.pop(out));
    ASSERT_TRUE(pipe.pop(out));
    EXPECT_EQ(out.length(), 100000);
    EXPECT_FALSE(pipe.pop(out));
    EXPECT_EQ(pipe.buffered_bytes(), 0);
}

TEST(vxpipe, an_empty_pipe_takes_a_chunk_above_the_limit) {
    vxpipe pipe;
    pipe.limit = 10;
    // A zero time-out asks only about the present state. If an empty pipe had no room for 50 bytes
    // under a limit of 10, that chunk could never get through.
    EXPECT_TRUE(pipe.wait_for_room(50, PIPE_STOP, 0ms));
    vxval big = bytes(50);
    EXPECT_TRUE(pipe.offer(big));
    vxval small = bytes(1);
    EXPECT_FALSE(pipe.offer(small));
    EXPECT_FALSE(pipe.wait_for_room(1, PIPE_STOP, 0ms));
}

TEST(vxpipe, state_word_and_unconditional_push) {
    vxpipe pipe;
    pipe.set_state(PIPE_READ_DONE);
    pipe.set_state(PIPE_WRITE_FAILED);
    // set_state adds to the flags already there and does not replace them.
    EXPECT_EQ(pipe.state(), PIPE_READ_DONE | PIPE_WRITE_FAILED);
    pipe.clear_state();
    EXPECT_EQ(pipe.state(), 0u);

    pipe.limit = 4;
    vxval a = bytes(10);
    pipe.push(a);
    EXPECT_EQ(pipe.buffered_bytes(), 10);
    EXPECT_TRUE(pipe.wait_for_data(PIPE_STOP, 0ms));
}

// A producer and a consumer move 50 MB through the pipe in chunks of varying size; every byte
// must arrive in order, and no wait may end by its time-out (each change wakes the other side).
TEST(vxpipe, moves_50_mb_between_threads_exactly) {
    constexpr size_t total = 50u * 1024 * 1024;
    std::string data(total, '\0');
    std::mt19937 gen(42);
    for (auto& c : data) c = static_cast<char>(gen() & 0xff);

    vxpipe pipe;
    std::atomic<int> timeouts{0};
    std::string received;
    received.reserve(total);

    const auto started = clock_type::now();
    std::thread consumer([&] {
        vxval chunk;
        for (;;) {
            // Popping comes before the look at the flags, so chunks still queued when the producer
            // finishes are not lost.
            if (pipe.pop(chunk)) {
                received.append(chunk.text().view());
                continue;
            }
            if (pipe.state() & PIPE_READ_DONE) {
                // The producer may offer its last chunk and set the flag between the failed pop
                // and the state check. Only an empty pop made after seeing the flag proves that
                // nothing is left.
                if (!pipe.pop(chunk)) break;  // the last chunk may have come with the flag
                received.append(chunk.text().view());
                continue;
            }
            // The wait also returns false when the flag ends it, so the flag is read again to
            // count real time-outs only.
            if (!pipe.wait_for_data(PIPE_READ_DONE | PIPE_STOP, 5s) && !(pipe.state() & PIPE_READ_DONE)) ++timeouts;
        }
    });
    std::thread producer([&] {
        std::mt19937 sizes(7);
        size_t pos = 0;
        while (pos < total) {
            // Gives 1 to 300000 bytes, cut to what is left at the end. That is far below the
            // limit, so the exception for oversized chunks cannot upset the check on
            // buffered_bytes.
            const size_t n = std::min<size_t>(1 + sizes() % 300000, total - pos);
            vxval chunk(std::string_view(data).substr(pos, n));
            // A refused chunk is left intact, so the same one can be offered again after the wait.
            while (!pipe.offer(chunk)) {
                if (!pipe.wait_for_room(static_cast<int64_t>(n), PIPE_STOP, 5s)) ++timeouts;
            }
            pos += n;
            EXPECT_LE(pipe.buffered_bytes(), pipe.limit);
        }
        // Must follow the last offer; set earlier, it could make the consumer quit on an empty
        // pipe with bytes still to come.
        pipe.set_state(PIPE_READ_DONE);
    });
    producer.join();
    consumer.join();
    const auto elapsed = clock_type::now() - started;

    EXPECT_EQ(timeouts.load(), 0);
    ASSERT_EQ(received.size(), total);
    EXPECT_TRUE(received == data);
    EXPECT_EQ(pipe.buffered_bytes(), 0);
    EXPECT_LT(elapsed, 60s);
}

// The consumer cancels while the producer waits for room: the producer stops waiting at once.
TEST(vxpipe, stop_wakes_a_waiting_producer_at_once) {
    vxpipe pipe;
    // Filled to the limit, so the 65536 bytes offered below have to wait.
    vxval fill = bytes(static_cast<size_t>(pipe.limit));
    ASSERT_TRUE(pipe.offer(fill));

    std::atomic<bool> waiting{false};
    // had_room and waited can be plain variables because they are read only after join; waiting is
    // read while the thread runs and so is atomic.
    bool had_room = true;
    clock_type::duration waited{};
    std::thread producer([&] {
        vxval chunk = bytes(65536);
        const auto t0 = clock_type::now();
        waiting = true;
        had_room = pipe.wait_for_room(chunk.length(), PIPE_STOP, 30s);
        waited = clock_type::now() - t0;
        if (!had_room) return;
        pipe.offer(chunk);
    });
    while (!waiting) std::this_thread::yield();
    // The flag goes up just before the wait begins, so this pause gives the producer time to get
    // into it.
    std::this_thread::sleep_for(50ms);
    const auto stop_at = clock_type::now();
    pipe.set_state(PIPE_STOP);
    producer.join();
    const auto reaction = clock_type::now() - stop_at;

    EXPECT_FALSE(had_room);
    EXPECT_GE(waited, 40ms);  // it really was waiting
    EXPECT_LT(reaction, 2s);  // far below its 30 s time-out
    EXPECT_EQ(pipe.buffered_bytes(), pipe.limit);
}

TEST(vxpipe, waiting_consumer_wakes_on_a_chunk_or_a_stop) {
    vxpipe pipe;
    // A chunk arrives.
    {
        bool got = false;
        clock_type::duration waited{};
        std::thread consumer([&] {
            const auto t0 = clock_type::now();
            got = pipe.wait_for_data(PIPE_STOP, 30s);
            waited = clock_type::now() - t0;
        });
        std::this_thread::sleep_for(30ms);
        vxval chunk("data");
        ASSERT_TRUE(pipe.offer(chunk));
        consumer.join();
        EXPECT_TRUE(got);
        EXPECT_LT(waited, 5s);
    }
    vxval out;
    // Empties the pipe; with data left in it the next wait would return true at once and the
    // failure flag would go untested.
    ASSERT_TRUE(pipe.pop(out));
    // The producer fails instead.
    {
        // Starts as true, so the false expected below can only come from the wait.
        bool got = true;
        std::thread consumer([&] { got = pipe.wait_for_data(PIPE_READ_DONE | PIPE_READ_FAILED | PIPE_STOP, 30s); });
        std::this_thread::sleep_for(30ms);
        const auto t0 = clock_type::now();
        pipe.set_state(PIPE_READ_FAILED);
        consumer.join();
        EXPECT_FALSE(got);
        EXPECT_LT(clock_type::now() - t0, 5s);
    }
    // A short time-out is an upper bound, not a hang.
    pipe.clear_state();
    const auto t0 = clock_type::now();
    EXPECT_FALSE(pipe.wait_for_data(PIPE_STOP, 20ms));
    EXPECT_LT(clock_type::now() - t0, 5s);
}
