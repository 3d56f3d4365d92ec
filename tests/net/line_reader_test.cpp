// read_line of net_stream: over scripted chunks, and over a real socket.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/net_stream.h"
#include "tests/net/loopback.h"

using namespace net_test;

namespace {

// Hands out its chunks one refill at a time, then ends the input.
class scripted_stream : public net_stream {
public:
    explicit scripted_stream(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
    void refill() override {
        ++refills;
        // Once the chunks are used up, every further refill calls finish again, so reading past
        // the end is harmless.
        if (next_ == chunks_.size()) {
            finish();
            return;
        }
        // One chunk for each call lets a row place a refill boundary wherever it likes, even
        // between CR and LF.
        vxval chunk(std::string_view(chunks_[next_++]));
        push(chunk);
    }
    int refills = 0;

private:
    std::vector<std::string> chunks_;
    size_t next_ = 0;
};

// A refill that neither brings bytes nor ends the input.
class idle_stream : public net_stream {
public:
    void refill() override { ++refills; }
    int refills = 0;
};

// Code and text are kept together because a non-zero code can still come with bytes, as in the
// "421 bye" row.
struct line_result {
    int code;
    std::string text;
};

// Collects lines up to and including the first non-zero code, so the last entry normally tells how
// the input ended. The limit stops a stream that would never end.
std::vector<line_result> read_all(net_stream& s, int limit = 10) {
    std::vector<line_result> out;
    for (int i = 0; i < limit; ++i) {
        vxval line;
        const int code = s.read_line(line);
        out.push_back({code, line.str()});
        // Drops the bytes already consumed, so that they do not go on counting towards max_input
        // over many lines.
        s.discard_read();
        if (code != 0) break;
    }
    return out;
}

}  // namespace

TEST(net_stream, read_line_rules) {
    struct row {
        const char* what;
        std::vector<std::string> chunks;
        int max_line;
        std::vector<line_result> expected;
    } rows[] = {
        {"CR LF ends a line; neither is kept", {"220 ready\r\n"}, 998, {{0, "220 ready"}, {LINE_END_OF_INPUT, ""}}},
        {"a lone LF ends a line too", {"a\nb\n"}, 998, {{0, "a"}, {0, "b"}, {LINE_END_OF_INPUT, ""}}},
        {"a CR anywhere disappears", {"2\r2\r0 x\r\r\n"}, 998, {{0, "220 x"}, {LINE_END_OF_INPUT, ""}}},
        {"lines span chunks", {"22", "0 multi", "\r", "\n230 next\r\n"}, 998,
         {{0, "220 multi"}, {0, "230 next"}, {LINE_END_OF_INPUT, ""}}},
        {"an empty line is a line", {"\r\n\r\nx\n"}, 998, {{0, ""}, {0, ""}, {0, "x"}, {LINE_END_OF_INPUT, ""}}},
        {"the end before a line feed keeps what came", {"421 bye"}, 998, {{LINE_END_OF_INPUT, "421 bye"}}},
        {"max_line bytes without an end is too long", {"abcdefgh\n"}, 5, {{LINE_TOO_LONG, "abcde"}}},
        {"a line one byte under max_line is fine", {"abcd\n"}, 5, {{0, "abcd"}, {LINE_END_OF_INPUT, ""}}},
        {"bytes of every value pass", {std::string("\x00\xff\x7f", 3) + "\n"}, 998,
         {{0, std::string("\x00\xff\x7f", 3)}, {LINE_END_OF_INPUT, ""}}},
    };
    for (const row& r : rows) {
        scripted_stream s(r.chunks);
        s.max_line = r.max_line;
        const auto got = read_all(s);
        // ASSERT, because the loop below indexes expected by the size of got.
        ASSERT_EQ(got.size(), r.expected.size()) << r.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, r.expected[i].code) << r.what << ", line " << i;
            EXPECT_EQ(got[i].text, r.expected[i].text) << r.what << ", line " << i;
        }
    }
}

TEST(net_stream, control_connection_limit_of_65536) {
    // The limit falls inside the second chunk: 40000 bytes of the first and 25536 of the second
    // make 65536.
    scripted_stream s({std::string(40000, 'a'), std::string(30000, 'b')});
    s.max_line = 65536;
    vxval line;
    EXPECT_EQ(s.read_line(line), LINE_TOO_LONG);
    EXPECT_EQ(line.text().length(), 65536);
}

TEST(net_stream, buffered_chunks_past_the_limit_give_2003) {
    // The caller never drops consumed bytes here, so the buffer only grows.
    scripted_stream s({"0123456789", "0123456789", "0123456789"});
    // Two chunks make 20 bytes and fit; the third would bring the buffer to 30, past 25. max_line
    // is set far higher so that it cannot be the limit that is hit.
    s.max_input = 25;
    s.max_line = 1000;
    vxval line;
    EXPECT_EQ(s.read_line(line), LINE_BUFFER_FULL);
}

TEST(net_stream, a_refill_that_brings_nothing_ends_the_input) {
    idle_stream s;
    vxval line;
    EXPECT_EQ(s.read_line(line), LINE_END_OF_INPUT);
    // Exactly one refill: read_line must not keep asking a source that brings nothing, or it would
    // spin.
    EXPECT_EQ(s.refills, 1);
    net_stream bare;  // no source at all
    EXPECT_EQ(bare.read_line(line), LINE_END_OF_INPUT);
}

TEST(socket_stream, reads_lines_a_peer_sends_in_pieces) {
    auto server = listening();
    ASSERT_NE(server, nullptr);
    auto client = dial(server->local_port());
    ASSERT_NE(client, nullptr);
    auto peer = server->accept();
    ASSERT_NE(peer, nullptr);

    std::thread writer([&] {
        // The cuts fall between CR and LF, inside a word and before a line that never gets its
        // line feed. The pauses make separate arrivals likely, but the expected lines are the same
        // if pieces arrive together.
        const char* pieces[] = {"220-first\r", "\n220 sec", "ond\r\n", "421 cut"};
        for (const char* piece : pieces) {
            peer->send_all(piece, static_cast<int64_t>(std::strlen(piece)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Without this close the reader would wait for the rest of "421 cut" instead of seeing the
        // end of input.
        peer->close(false);
    });
    socket_stream s(client.get());
    const auto got = read_all(s);
    // Joined before any ASSERT: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable terminates the program.
    writer.join();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "220-first");
    EXPECT_EQ(got[1].text, "220 second");
    EXPECT_EQ(got[2].code, LINE_END_OF_INPUT);
    EXPECT_EQ(got[2].text, "421 cut");
}
