// The data side of a file transfer on one thread, as ftp_control::transfer runs it, between a
// loopback peer and a local file: the bytes move either through the pipe or straight between
// socket and file in the kernel, and whichever way they take, every byte arrives once and in
// order, the byte count and progress tell what reached the file, and a stop, a time-out or a
// file the kernel will not splice ends the transfer the same way.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include "foundation/files.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_reply.h"
#include "tests/net/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

using net_test::pattern;

// Progress as the hook saw it; the transfer runs on the test's thread.
struct progress_seen {
    int64_t last = -1;
    int calls = 0;
    int64_t stop_after = -1;  // sets the stop bit once this many bytes are reported
    vxpipe* pipe = nullptr;
} seen;

void on_progress(ftp_transfer_item*, int64_t bytes, int32_t) {
    seen.last = bytes;
    ++seen.calls;
    if (seen.stop_after >= 0 && bytes >= seen.stop_after && seen.pipe) seen.pipe->set_state(PIPE_STOP);
}

// A plain listening socket on 127.0.0.1; the peer's side of the data connection.
struct peer_listener {
    int fd = -1;
    int port = 0;
    peer_listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~peer_listener() { ::close(fd); }
};

// Sends bytes, then holds the connection open for hold_ms before closing (a stall when > 0).
void serve_bytes(int listener, const std::string& bytes, int hold_ms) {
    const int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(c, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;  // the client stopped reading and closed
        done += static_cast<size_t>(n);
    }
    if (hold_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    ::close(c);
}

std::string receive_all(int listener) {
    const int c = ::accept(listener, nullptr, nullptr);
    std::string all;
    if (c < 0) return all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        all.append(buffer, static_cast<size_t>(n));
    }
    ::close(c);
    return all;
}

std::string file_bytes(int fd) {
    std::string all;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        all.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return all;
}

// Runs one transfer's data side on this thread against the listener, with the file side on
// the same handle (as transfer() does).
void run_side(ftp_data_passive& d, vxpipe& pipe, file_reader_writer& file, int port, bool receiving,
              int timeout_seconds) {
    d.pipe = &pipe;
    d.receiving = receiving ? 1 : 0;
    d.run_later = true;
    d.timeout = timeout_seconds;
    d.remote_host.assign("127.0.0.1");
    d.remote_port = port;
    d.progress = on_progress;
    file.pipe = &pipe;
    file.reading = receiving ? 0 : 1;
    ASSERT_EQ(d.start(), 0);
    d.run_here([&file] { return file.step(); });
    if (receiving) file.run();
}

struct down_case {
    const char* name;
    int extra_flags;  // O_APPEND: a file the kernel will not splice into
    bool direct;
    int64_t stop_after;  // -1: no stop
    int hold_ms;         // the peer stalls this long after its bytes (time-out of 1 s)
    int64_t size = (3 << 20) + 17;  // the direct way starts with plain receives, then splices
};

class DataPathDown : public ::testing::TestWithParam<down_case> {};

TEST_P(DataPathDown, FileHoldsExactlyWhatWasCounted) {
    const down_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("down");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | c.extra_flags, 0600);
    ASSERT_GE(fd, 0);
    const std::string sent = pattern(static_cast<size_t>(c.size), 5);
    peer_listener listener;
    ASSERT_GT(listener.port, 0);
    std::thread peer(serve_bytes, listener.fd, sent, c.hold_ms);

    vxpipe pipe;
    seen = progress_seen{};
    seen.stop_after = c.stop_after;
    seen.pipe = &pipe;
    file_reader_writer file;
    file.handle = fd;  // the reader-writer closes it
    ftp_data_passive d;
    if (c.direct) d.direct_file = fd;
    run_side(d, pipe, file, listener.port, true, 1);
    const std::string got = file_bytes(fd);
    d.close_socket();  // a stopped peer sees the end and finishes
    peer.join();

    EXPECT_EQ(static_cast<int64_t>(got.size()), d.bytes.load());
    EXPECT_EQ(got, sent.substr(0, got.size()));
    EXPECT_EQ(d.direct_error, 0);
    EXPECT_FALSE(pipe.state() & PIPE_WRITE_FAILED);
    if (c.stop_after >= 0) {
        EXPECT_TRUE(pipe.state() & PIPE_STOP);
        EXPECT_LT(d.bytes.load(), static_cast<int64_t>(sent.size()));
        EXPECT_GE(d.bytes.load(), c.stop_after);
    } else if (c.hold_ms > 0) {
        // The whole file came, then nothing for longer than the time-out: a failure, not an end.
        EXPECT_EQ(got, sent);
        EXPECT_EQ(d.failure.load(), NET_TIMED_OUT);
        EXPECT_TRUE(pipe.state() & PIPE_READ_FAILED);
    } else {
        EXPECT_EQ(got, sent);
        EXPECT_EQ(d.failure.load(), 0);
        EXPECT_EQ(pipe.state() & (PIPE_READ_DONE | PIPE_READ_FAILED), PIPE_READ_DONE);
        EXPECT_EQ(seen.last, sent.empty() ? -1 : static_cast<int64_t>(sent.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DataPathDown,
                         ::testing::Values(down_case{"ThroughPipe", 0, false, -1, 0},
                                           down_case{"Spliced", 0, true, -1, 0},
                                           down_case{"SpliceRefusedByTheFile", O_APPEND, true, -1, 0},
                                           down_case{"StoppedThroughPipe", 0, false, 1 << 20, 0},
                                           down_case{"StoppedSpliced", 0, true, 1 << 20, 0},
                                           down_case{"StallThroughPipe", 0, false, -1, 2500},
                                           down_case{"StallSpliced", 0, true, -1, 2500},
                                           // Around the point where plain receives hand over to splice.
                                           down_case{"DirectEmpty", 0, true, -1, 0, 0},
                                           down_case{"DirectJustBeforeSplice", 0, true, -1, 0, plain_start_size - 1},
                                           down_case{"DirectUpToSplice", 0, true, -1, 0, plain_start_size},
                                           down_case{"DirectOneByteSpliced", 0, true, -1, 0, plain_start_size + 1},
                                           down_case{"DirectStoppedBeforeSplice", 0, true, 16384, 0, plain_start_size * 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A local write failure on the direct way, in its plain start or once spliced: the system's
// reason reaches the caller, the data side stops, and the file holds only whole, counted bytes.
class DataPathDownFailure : public ::testing::TestWithParam<rlim_t> {};

TEST_P(DataPathDownFailure, WriteFailureOfTheDirectFileIsTheFilesFailure) {
    const rlim_t file_limit = GetParam();
    temp_dir dir;
    const std::string path = dir.file("full");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string sent = pattern(3 << 20, 6);
    peer_listener listener;
    std::thread peer(serve_bytes, listener.fd, sent, 0);
    vxpipe pipe;
    seen = progress_seen{};
    file_reader_writer file;
    file.handle = fd;
    ftp_data_passive d;
    d.direct_file = fd;
    {
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        auto* previous = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = file_limit;
        setrlimit(RLIMIT_FSIZE, &limit);
        run_side(d, pipe, file, listener.port, true, 30);
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
    }
    d.close_socket();
    peer.join();
    EXPECT_EQ(d.direct_error, EFBIG);
    EXPECT_TRUE(pipe.state() & PIPE_WRITE_FAILED);
    EXPECT_LE(static_cast<int64_t>(file_bytes(fd).size()), static_cast<int64_t>(file_limit));
}

INSTANTIATE_TEST_SUITE_P(Limits, DataPathDownFailure, ::testing::Values(rlim_t{20000}, rlim_t{1 << 20}));

struct up_case {
    const char* name;
    bool direct;
    bool from_pipe;  // a source sendfile refuses
};

class DataPathUp : public ::testing::TestWithParam<up_case> {};

TEST_P(DataPathUp, PeerGetsEveryByteOnce) {
    const up_case& c = GetParam();
    temp_dir dir;
    const std::string sent = pattern((3 << 20) + 5, 7);
    int fd = -1;
    std::thread writer;
    if (c.from_pipe) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        fd = ends[0];
        writer = std::thread([w = ends[1], &sent] {
            for (size_t done = 0; done < sent.size();) {
                const ssize_t n = ::write(w, sent.data() + done, sent.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(w);
        });
    } else {
        const std::string path = dir.file("up");
        vxval p(path.c_str());
        const vxval bytes{std::string_view(sent)};
        ASSERT_TRUE(replace_file_atomically(p, bytes, 0600));
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ASSERT_GE(fd, 0);
    peer_listener listener;
    std::string got;
    std::thread peer([&] { got = receive_all(listener.fd); });

    vxpipe pipe;
    seen = progress_seen{};
    file_reader_writer file;
    file.handle = fd;
    ftp_data_passive d;
    if (c.direct) d.direct_file = fd;
    run_side(d, pipe, file, listener.port, false, 30);
    peer.join();
    if (writer.joinable()) writer.join();

    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(d.bytes.load(), static_cast<int64_t>(sent.size()));
    EXPECT_EQ(seen.last, static_cast<int64_t>(sent.size()));
    EXPECT_EQ(d.failure.load(), 0);
    EXPECT_EQ(pipe.state() & (PIPE_READ_DONE | PIPE_READ_FAILED | PIPE_WRITE_FAILED), PIPE_READ_DONE);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataPathUp,
                         ::testing::Values(up_case{"ThroughPipe", false, false}, up_case{"SentFromTheFile", true, false},
                                           up_case{"SendfileRefusedBySource", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
