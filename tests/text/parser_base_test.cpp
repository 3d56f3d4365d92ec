/*
 * Exercises the chunk queue that a parser reads byte by byte, and the line counter built on it.
 * Chunks are pushed in, a cursor walks through them, and those behind it count as consumed and can
 * be popped or discarded. Running out of bytes gives -2 while more input may follow and -1 once
 * at_end is set, a difference that run reports as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/vxparser.h"

namespace {

void feed(vxparser& p, const char* bytes) {
    vxval chunk(bytes);
    p.push(chunk);
}

// Stops at either end marker, so a test can feed more and drain again.
std::string drain(vxparser& p) {
    std::string out;
    for (int b = p.next_byte(); b >= 0; b = p.next_byte()) out += static_cast<char>(b);
    return out;
}

}  // namespace

TEST(vxparser, next_byte_end_markers) {
    vxparser p;
    EXPECT_EQ(p.next_byte(), -2);
    p.at_end = 1;
    EXPECT_EQ(p.next_byte(), -1);
}

TEST(vxparser, reads_across_chunks_and_resumes_after_more_input) {
    vxparser p;
    feed(p, "ab");
    vxval empty("");
    p.push(empty);  // empty chunks are passed over
    feed(p, "c");
    EXPECT_EQ(drain(p), "abc");
    EXPECT_EQ(p.next_byte(), -2);
    EXPECT_EQ(p.bytes_read, 2);  // counts from -1
    feed(p, "de");
    EXPECT_EQ(drain(p), "de");
    p.at_end = 1;
    EXPECT_EQ(p.next_byte(), -1);
    EXPECT_EQ(p.consumed, 3);  // every chunk but the one under the cursor
}

TEST(vxparser, pop_hands_out_only_consumed_chunks) {
    vxparser p;
    feed(p, "one");
    feed(p, "two");
    vxval out;
    EXPECT_FALSE(p.pop(out));
    p.next_byte();
    EXPECT_FALSE(p.pop(out));  // the cursor chunk is still being read
    for (int i = 0; i < 3; ++i) p.next_byte();  // 'n', 'e', then 't' moves to the second chunk
    ASSERT_TRUE(p.pop(out));
    EXPECT_EQ(out.view(), "one");
    EXPECT_FALSE(p.pop(out));
}

TEST(vxparser, release_read_cuts_the_cursor_chunk) {
    vxparser p;
    feed(p, "hello world");
    for (int i = 0; i < 5; ++i) p.next_byte();
    // The chunk is split after the five bytes read: they become a consumed chunk of their own, and
    // the cursor goes on with the rest.
    p.release_read();
    EXPECT_EQ(p.consumed, 1);
    vxval out;
    ASSERT_TRUE(p.pop(out));
    EXPECT_EQ(out.view(), "hello");
    EXPECT_EQ(drain(p), " world");

    // Releasing twice without reading in between consumes nothing more.
    vxparser q;
    feed(q, "abcd");
    q.next_byte();
    q.release_read();
    q.release_read();
    EXPECT_EQ(drain(q), "bcd");
}

TEST(vxparser, discard_read_keeps_memory_bounded) {
    vxparser p;
    std::string seen;
    for (int i = 0; i < 1000; ++i) {
        feed(p, "0123456789");
        seen += drain(p);
        p.discard_read();
        // Chunks already read must go in each round, otherwise the count would climb to 1000.
        EXPECT_LE(p.count(), 2);
    }
    EXPECT_EQ(seen.size(), 10000u);
    EXPECT_TRUE(p.has_room());
}

TEST(vxparser, has_room_follows_max_input) {
    vxparser p;
    p.max_input = 4;
    feed(p, "abcd");
    // Exactly max_input bytes still count as room; the fifth byte goes over.
    EXPECT_TRUE(p.has_room());
    feed(p, "e");
    EXPECT_FALSE(p.has_room());
}

TEST(vxparser, base_run_consumes_everything) {
    vxparser p;
    feed(p, "x");
    EXPECT_EQ(p.run(), VX_NEED_INPUT);
    p.at_end = 1;
    EXPECT_EQ(p.run(), VX_FINISHED);
    vxval out;
    // Finishing through run releases the last chunk too, which reading to the end with next_byte
    // does not.
    EXPECT_TRUE(p.pop(out));
}

TEST(vxparser, reset_rereads_the_chunks) {
    vxparser p;
    feed(p, "ab");
    drain(p);
    p.at_end = 1;
    p.reset();
    EXPECT_EQ(p.at_end, 0);
    EXPECT_EQ(drain(p), "ab");
}

TEST(vxlexer, counts_lines_and_columns) {
    vxlexer l;
    feed(l, "ab\ncd");
    l.next_byte();
    l.next_byte();
    EXPECT_EQ(l.line, 1);
    EXPECT_EQ(l.column, 2);
    l.next_byte();
    EXPECT_EQ(l.line, 2);
    // The newline itself moves to the new line at column 0, so the c after it makes the column 1.
    EXPECT_EQ(l.column, 0);
    l.next_byte();
    l.next_byte();
    EXPECT_EQ(l.next_byte(), -2);
    EXPECT_EQ(l.column, 2);  // end markers change nothing
}
