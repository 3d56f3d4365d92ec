/*
 * Drives the streaming stages chunk by chunk: line and block cutting, line end conversion for
 * ASCII transfers, and raw deflate in both directions. A stage takes a chunk, is run, and asks for
 * more input until at_end is set; the run after that hands out what was held back and reports the
 * end. Small helpers feed chunks and collect output, either piece by piece or joined. The inputs
 * are cut at awkward places on purpose, since state kept between two runs is where such code tends
 * to break. The compressor also needs start() before its first run, and zlib itself serves as an
 * independent check of its format.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "text/linearizer.h"
#include "text/splitter.h"
#include "text/transformation.h"
#include "text/vxcompressor.h"

namespace {

using strings = std::vector<std::string>;

// Keeps the borders between pieces, and empties the array, so that the next call shows only output
// produced since.
strings drain(vxarr& a) {
    strings result;
    vxval v;
    while (a.pop(v)) result.push_back(v.str());
    return result;
}

// For results where it does not matter how the output was cut into pieces. Empties the array as
// well.
std::string concat(vxarr& a) {
    std::string result;
    vxval v;
    while (a.pop(v)) result += v.str();
    return result;
}

// The view carries its length, so chunks with NUL bytes arrive whole.
void feed(vxparser& stage, std::string_view bytes) {
    vxval chunk(bytes);
    stage.push(chunk);
}

std::string random_bytes(size_t n, unsigned seed, bool compressible) {
    // The sequence of mt19937 is fixed by the standard, so a seed gives the same data in every run
    // and a failure can be repeated.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    // The literal below has eight characters before its terminating NUL, so % 8 picks from exactly
    // these. Small sets of letters repeat often enough for deflate to shrink the data.
    for (size_t i = 0; i < n; ++i) {
        // Compressible data draws from a small alphabet with runs, so that deflate finds matches.
        s[i] = compressible ? static_cast<char>("abcab\n  "[gen() % 8]) : static_cast<char>(gen() & 0xff);
    }
    return s;
}

// Runs a compressor over data cut into chunks of the given sizes (cycled), collecting output as
// it goes; the final run has at_end set. Returns the last run result.
int pump(vxcompressor& z, const std::string& data, const std::vector<size_t>& sizes, std::string& out) {
    size_t pos = 0;
    size_t k = 0;
    while (pos < data.size()) {
        // The sizes are used in turn, and the last chunk is cut to what is left. The list must not
        // be empty, and a list of zeros would never get to the end of the data.
        const size_t n = std::min(sizes[k++ % sizes.size()], data.size() - pos);
        feed(z, std::string_view(data).substr(pos, n));
        pos += n;
        const int r = z.run();
        // An error or an early end leaves at once, before the output of this run is collected; out
        // then holds only the earlier runs.
        if (r != VX_NEED_INPUT) return r;
        out += concat(z.output);
        // Drops input that was already read, so the buffer does not grow with the length of the
        // data.
        z.discard_read();
    }
    // For empty data the loop is skipped and this is the only run, which still has to produce or
    // read a complete stream.
    z.at_end = 1;
    const int r = z.run();
    out += concat(z.output);
    return r;
}

std::string raw_deflate(const std::string& data) {
    vxcompressor z(true);
    // The EXPECT form is needed here: ASSERT macros return without a value, which a function
    // returning a string cannot do.
    EXPECT_EQ(z.start(), Z_OK);
    std::string out;
    EXPECT_EQ(pump(z, data, {65536}, out), VX_FINISHED);
    return out;
}

}  // namespace

TEST(linearizer, lines_span_chunks_and_keep_their_line_feed) {
    linearizer lines;
    feed(lines, "ab");
    EXPECT_EQ(lines.run(), VX_NEED_INPUT);
    // Without a line feed "ab" is no line yet; it waits for the "c" of the next chunk.
    EXPECT_EQ(lines.output.count(), 0);
    feed(lines, "c\nd");
    EXPECT_EQ(lines.run(), VX_NEED_INPUT);
    EXPECT_EQ(drain(lines.output), (strings{"abc\n"}));
    lines.at_end = 1;
    EXPECT_EQ(lines.run(), VX_FINISHED);
    // The end of input releases the unfinished line, and no line feed is added to it.
    EXPECT_EQ(drain(lines.output), (strings{"d"}));
    // Running again after the end is allowed and must not repeat the last line.
    EXPECT_EQ(lines.run(), VX_FINISHED);
    EXPECT_EQ(lines.output.count(), 0);
}

TEST(linearizer, cases) {
    struct row {
        std::vector<std::string> chunks;
        strings lines;
    };
    // An empty chunk makes no line, a CR is kept as an ordinary byte, and input that ends in a
    // line feed is not followed by an extra empty line.
    const row rows[] = {
        {{"a\n\nb\n"}, {"a\n", "\n", "b\n"}},
        {{"", "x", "", "\n"}, {"x\n"}},
        {{"\r\n"}, {"\r\n"}},
        {{}, {}},
        {{"no end"}, {"no end"}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        linearizer lines;
        for (const auto& c : rows[i].chunks) feed(lines, c);
        lines.at_end = 1;
        EXPECT_EQ(lines.run(), VX_FINISHED);
        EXPECT_EQ(drain(lines.output), rows[i].lines) << i;
    }
    // Lines may hold any byte.
    linearizer lines;
    // The explicit length keeps the NUL and the bytes behind it in the chunk.
    feed(lines, std::string_view("a\0\xff\n", 4));
    lines.at_end = 1;
    lines.run();
    EXPECT_EQ(drain(lines.output), (strings{std::string("a\0\xff\n", 4)}));
}

TEST(linearizer, auto_release_keeps_buffered_input_small) {
    linearizer lines;
    lines.max_input = 100;
    for (int i = 0; i < 1000; ++i) {
        // The chunk ends inside the second line, so part of it is still unread when the next one
        // arrives. That is the hard case for releasing input.
        feed(lines, "line one\nline t");
        ASSERT_EQ(lines.run(), VX_NEED_INPUT);
        feed(lines, "wo\n");
        ASSERT_EQ(lines.run(), VX_NEED_INPUT);
        // A round feeds 15 + 3 = 18 bytes, 18000 over the whole loop. With a limit of 100 there is
        // room only if input that was read gets released.
        EXPECT_TRUE(lines.has_room());
        ASSERT_EQ(drain(lines.output), (strings{"line one\n", "line two\n"}));
    }
    EXPECT_LT(lines.count(), 3);

    // Without auto_release the input stays until the caller drops it.
    linearizer kept;
    kept.auto_release = false;
    feed(kept, "a\nb\n");
    kept.run();
    // All four bytes have been read, yet they still count as buffered until discard_read().
    EXPECT_EQ(kept.buffered_bytes(), 4);
    kept.discard_read();
    EXPECT_EQ(kept.buffered_bytes(), 0);
}

TEST(splitter, cuts_fixed_blocks) {
    splitter blocks;
    blocks.block_size = 3;
    feed(blocks, "abcd");
    EXPECT_EQ(blocks.run(), VX_NEED_INPUT);
    feed(blocks, "efg");
    EXPECT_EQ(blocks.run(), VX_NEED_INPUT);
    // "abcd" gives "abc" and leaves "d", which joins "efg": "def" comes out and "g" waits for the
    // end, where a short block is allowed.
    EXPECT_EQ(drain(blocks.output), (strings{"abc", "def"}));
    blocks.at_end = 1;
    EXPECT_EQ(blocks.run(), VX_FINISHED);
    EXPECT_EQ(drain(blocks.output), (strings{"g"}));

    splitter exact;
    EXPECT_EQ(exact.block_size, 57);
    // 114 is exactly twice the default of 57, so the end of input must not add an empty third
    // block.
    feed(exact, std::string(114, 'x'));
    exact.at_end = 1;
    EXPECT_EQ(exact.run(), VX_FINISHED);
    EXPECT_EQ(drain(exact.output), (strings{std::string(57, 'x'), std::string(57, 'x')}));
}

TEST(ascii_forth, turns_lone_line_feeds_into_crlf) {
    vxarr sent;
    array_writer writer(sent);
    ascii_forth conv(&writer);
    // The first chunk ends in CR and the second starts with LF. The stage has to remember that CR,
    // or it would put a second one in front of the LF.
    const char* chunks[] = {"one\ntwo\r", "\nthree\n\n", "four\r\nfive"};
    for (const char* c : chunks) {
        vxval v(c);
        conv.feed(v);
        EXPECT_EQ(conv.process(), VX_NEED_INPUT);
    }
    conv.at_end = 1;
    EXPECT_EQ(conv.process(), VX_FINISHED);
    EXPECT_EQ(concat(sent), "one\r\ntwo\r\nthree\r\n\r\nfour\r\nfive");
}

// Downloads in ASCII mode: CR LF pairs become LF even when a chunk ends between the two; a CR
// that ends no line stays, also at the very end.
TEST(ascii_back, turns_crlf_into_lf_across_chunks) {
    // In {"\r", "\r", "\n", "x"} the first CR is followed by another CR and stays; the second
    // pairs with the LF and goes, leaving "\r\nx". A CR at the end of a chunk therefore has to
    // wait for the next byte, and the end of input has to write it out, as in "c\r".
    struct {
        std::vector<std::string> chunks;
        std::string stored;
    } cases[] = {
        {{"one\r\ntwo\r", "\nthree\r\n\r\n"}, "one\ntwo\nthree\n\n"},
        {{"a\rb\n", "c\r"}, "a\rb\nc\r"},
        {{"\r", "\r", "\n", "x"}, "\r\nx"},
        {{"no line end"}, "no line end"},
        {{"", "\r\n"}, "\n"},
    };
    for (const auto& c : cases) {
        vxarr stored;
        array_writer writer(stored);
        ascii_back conv(&writer);
        for (const std::string& chunk : c.chunks) {
            // The braces matter: with parentheses this line would declare a function named v
            // instead of a value.
            vxval v{std::string_view(chunk)};
            conv.feed(v);
            EXPECT_EQ(conv.process(), VX_NEED_INPUT);
        }
        conv.at_end = 1;
        EXPECT_EQ(conv.process(), VX_FINISHED);
        EXPECT_EQ(concat(stored), c.stored) << c.chunks.front();
    }
}

TEST(ascii_forth, large_input_in_odd_chunks) {
    // Built from the same lines: every LF gains a CR, and CR LF stays as it is.
    std::string in, expected;
    std::mt19937 gen(7);
    for (int i = 0; i < 20000; ++i) {
        // Bodies are 0 to 89 letters long, so empty lines occur too, and the letter changes from
        // line to line.
        const std::string body(gen() % 90, static_cast<char>('a' + i % 26));
        const bool crlf = gen() % 3 == 0;
        in += body + (crlf ? "\r\n" : "\n");
        expected += body + "\r\n";
    }
    vxarr sent;
    array_writer writer(sent);
    ascii_forth conv(&writer);
    size_t pos = 0;
    // Used in turn, these sizes move the cuts around, so that some can fall between a CR and its
    // LF.
    const size_t sizes[] = {1, 4093, 65536, 7};
    for (size_t k = 0; pos < in.size(); ++k) {
        const size_t n = std::min(sizes[k % 4], in.size() - pos);
        vxval v(std::string_view(in).substr(pos, n));
        conv.feed(v);
        ASSERT_EQ(conv.process(), VX_NEED_INPUT);
        pos += n;
    }
    conv.at_end = 1;
    ASSERT_EQ(conv.process(), VX_FINISHED);
    EXPECT_EQ(concat(sent), expected);
}

TEST(transformation, table_by_stage) {
    vxarr sent;
    array_writer writer(sent);
    auto ascii = make_transformation(TRANSFORM_ASCII, &writer);
    ASSERT_NE(ascii, nullptr);
    // The cast checks the concrete type, since the factory returns a pointer that would also fit
    // another conversion.
    EXPECT_NE(dynamic_cast<ascii_forth*>(ascii.get()), nullptr);
    EXPECT_EQ(transformation_ascii_flag(TRANSFORM_ASCII), 1);
    auto back = make_transformation(TRANSFORM_ASCII_BACK, &writer);
    EXPECT_NE(dynamic_cast<ascii_back*>(back.get()), nullptr);
    EXPECT_EQ(transformation_ascii_flag(TRANSFORM_ASCII_BACK), 1);
    // Binary mode and unknown numbers mean no conversion: a null pointer and a flag of 0. The
    // enumerator is cast because a braced list in a range loop needs a single type.
    for (int stage : {static_cast<int>(TRANSFORM_BINARY), -1, 3, 1000}) {
        EXPECT_EQ(make_transformation(stage, &writer), nullptr) << stage;
        EXPECT_EQ(transformation_ascii_flag(stage), 0) << stage;
    }
    // The base class on its own accepts input and reports 0.
    transformation base;
    vxval v("x");
    base.feed(v);
    EXPECT_EQ(base.process(), 0);
}

TEST(vxcompressor, round_trips_random_data_in_odd_chunks) {
    ASSERT_TRUE(load_zlib_library());
    // Covers the empty stream, a single byte, and 262147, three bytes more than 256 KiB.
    const size_t sizes[] = {0, 1, 57, 1024, 65536, 262147};
    const std::vector<size_t> chunkings[] = {{1}, {7, 4099, 13}, {65536}, {128}};
    unsigned seed = 1;
    for (size_t size : sizes) {
        for (bool compressible : {false, true}) {
            // Every data set gets its own seed, and the same data then goes through all chunkings.
            const std::string data = random_bytes(size, seed++, compressible);
            for (const auto& chunking : chunkings) {
                if (size > 100000 && chunking.size() == 1 && chunking[0] == 1) continue;  // too slow, no new path
                vxcompressor deflater(true);
                ASSERT_EQ(deflater.start(), Z_OK);
                std::string packed;
                ASSERT_EQ(pump(deflater, data, chunking, packed), VX_FINISHED) << size;
                // The running counter must agree with the bytes that were actually handed out.
                EXPECT_EQ(deflater.output_bytes, static_cast<int64_t>(packed.size()));
                if (compressible && size > 1000) {
                    EXPECT_LT(packed.size(), size / 2);
                }

                vxcompressor inflater(false);
                ASSERT_EQ(inflater.start(), Z_OK);
                std::string unpacked;
                ASSERT_EQ(pump(inflater, packed, chunking, unpacked), VX_FINISHED) << size;
                ASSERT_EQ(unpacked.size(), data.size());
                // Compared inside EXPECT_TRUE so that a mismatch prints the size and kind, not
                // hundreds of kilobytes of random bytes.
                EXPECT_TRUE(unpacked == data) << size << " compressible " << compressible;
            }
        }
    }
}

TEST(vxcompressor, output_is_raw_deflate) {
    const std::string data = random_bytes(5000, 3, true);
    const std::string packed = raw_deflate(data);
    // zlib's own one-shot raw inflate reads it.
    z_stream s{};
    // Negative window bits tell zlib to expect bare deflate data without header or checksum; 15 is
    // the largest window, 32 KiB.
    ASSERT_EQ(inflateInit2(&s, -15), Z_OK);
    std::string out(data.size() + 16, '\0');
    // next_in may be declared without const, depending on how zlib is configured; inflate only
    // reads from it.
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    s.avail_in = static_cast<uInt>(packed.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH in a single call works only if the whole result fits, which is why the buffer was
    // sized from the original data with 16 bytes to spare.
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    inflateEnd(&s);
    EXPECT_EQ(out, data);
}

TEST(vxcompressor, truncated_and_corrupt_input_fail_without_hanging) {
    // Random bytes hardly compress, so the stream stays long and cutting it in half ends it in the
    // middle of the data.
    const std::string data = random_bytes(200000, 5, false);
    const std::string packed = raw_deflate(data);
    ASSERT_GT(packed.size(), 1000u);

    struct row {
        std::string input;
        int result;
    };
    std::string flipped = packed;
    flipped[0] = static_cast<char>(0xff);  // block type 3 does not exist
    // Input that ends too early is Z_BUF_ERROR, however little arrived, even none. Only bytes that
    // break the format give Z_DATA_ERROR.
    const row rows[] = {
        {packed.substr(0, packed.size() / 2), Z_BUF_ERROR},
        {packed.substr(0, packed.size() - 1), Z_BUF_ERROR},
        {packed.substr(0, 1), Z_BUF_ERROR},
        {"", Z_BUF_ERROR},
        {flipped, Z_DATA_ERROR},
    };
    for (const row& r : rows) {
        for (size_t chunk : {size_t{1}, size_t{4096}}) {
            // Feeding long inputs byte by byte would take too long, so the one-byte chunks serve
            // the very short rows.
            if (chunk == 1 && r.input.size() > 20000) continue;
            vxcompressor inflater(false);
            ASSERT_EQ(inflater.start(), Z_OK);
            std::string out;
            EXPECT_EQ(pump(inflater, r.input, {chunk}, out), r.result) << r.input.size() << " / " << chunk;
            // Asking again gives a failure again, never a finished stream.
            EXPECT_NE(inflater.run(), VX_FINISHED);
        }
    }
}

TEST(vxcompressor, bytes_after_the_stream_end_are_ignored) {
    const std::string data = "hello hello hello";
    vxcompressor inflater(false);
    ASSERT_EQ(inflater.start(), Z_OK);
    std::string out;
    // Chunks of five bytes let the end of the stream and the start of the junk share a chunk.
    EXPECT_EQ(pump(inflater, raw_deflate(data) + "trailing junk", {5}, out), VX_FINISHED);
    EXPECT_EQ(out, data);
}

TEST(vxcompressor, lifecycle_is_leak_free_and_safe) {
    // Never started: a failure, not a crash.
    vxcompressor idle(true);
    feed(idle, "x");
    EXPECT_EQ(idle.run(), Z_STREAM_ERROR);

    // Destroyed mid-stream in both directions (the sanitizer build checks for leaks).
    {
        vxcompressor deflater(true);
        ASSERT_EQ(deflater.start(), Z_OK);
        feed(deflater, random_bytes(100000, 9, false));
        // at_end is not set, so the stream is still open when the object goes out of scope here.
        EXPECT_EQ(deflater.run(), VX_NEED_INPUT);
    }
    {
        vxcompressor inflater(false);
        ASSERT_EQ(inflater.start(), Z_OK);
        feed(inflater, raw_deflate(random_bytes(100000, 9, false)).substr(0, 5000));
        EXPECT_EQ(inflater.run(), VX_NEED_INPUT);
    }
    // Started twice: the first stream is released.
    vxcompressor twice(true);
    ASSERT_EQ(twice.start(), Z_OK);
    ASSERT_EQ(twice.start(), Z_OK);
    std::string out;
    EXPECT_EQ(pump(twice, "abc", {3}, out), VX_FINISHED);
    // A finished stream stays finished.
    EXPECT_EQ(twice.run(), VX_FINISHED);
    // And can be started again for a new stream once the old input is dropped.
    twice.discard_read();
    EXPECT_EQ(twice.count(), 0);
    // Still set from the first stream; it has to be cleared so that run() can ask for more input
    // again.
    twice.at_end = 0;
    ASSERT_EQ(twice.start(), Z_OK);
    std::string again;
    EXPECT_EQ(pump(twice, "abc", {3}, again), VX_FINISHED);
    // Equal input has to give equal bytes, which shows that nothing of the first stream is left in
    // the second.
    EXPECT_EQ(again, out);
}
