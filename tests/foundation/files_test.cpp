/*
 * Tests the file layer against real files, mostly inside a temp_dir. The first tests cover handles
 * and the way they lock each other out, then helpers that work on whole files, on folders and on
 * names. The rest drive file_reader_writer, where a reading side fills a vxpipe from a file and a
 * writing side empties it into another. The two sides share the pipe: data passes through its
 * buffer, while end, failure and stop travel as state bits. A side is aimed and opened before it
 * runs or steps.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "foundation/files.h"
#include "tests/support/temp_dir.h"
#include "text/vxpipe.h"

namespace {

// Makes writes beyond a size fail (EFBIG) for as long as it lives: a full disk stand-in that
// works for every user, root included.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // The signal is ignored before the limit drops: by default SIGXFSZ ends the process, while
        // ignored it lets the write fail with EFBIG instead.
        previous_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered; the hard limit stays, so an ordinary user can raise it
        // again in the destructor. It holds for the whole process, so these objects belong in
        // short inner scopes.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit() {
        // The limit goes first, so no write can meet it once the old signal handler is back.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_handler_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit saved_{};
    sighandler_t previous_handler_{};
};

int entries_in(const std::string& folder) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
}

std::string random_bytes(size_t n, unsigned seed) {
    // A fixed seed yields the same bytes on every run, so a failure can be repeated; the cast
    // keeps the low 8 bits of each number, zero bytes included.
    std::mt19937 generator(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

}  // namespace

TEST(files, open_modes) {
    temp_dir dir;
    vxval path(dir.file("f.txt"));
    EXPECT_EQ(open_file(path, "r"), VX_INVALID_FILE);  // missing

    vx_file h = open_file(path, "a");  // creates
    ASSERT_NE(h, VX_INVALID_FILE);
    vxval text("hello");
    EXPECT_EQ(write_file(text, 5, h), 5);
    close_file(h);

    h = open_file(path, "A");  // modes are lower-cased; positioned at the end
    ASSERT_NE(h, VX_INVALID_FILE);
    EXPECT_EQ(seek_file(h, 0, VX_SEEK_CURRENT), 5);
    vxval more(" world");
    EXPECT_EQ(write_file(more, 6, h), 6);
    close_file(h);
    EXPECT_EQ(read_bytes(dir.file("f.txt")), "hello world");

    h = open_file(path, "r");
    ASSERT_NE(h, VX_INVALID_FILE);
    EXPECT_EQ(write_file(more, 6, h), 0);  // read-only
    vxval out;
    EXPECT_EQ(read_file(out, 5, h), 5);
    EXPECT_EQ(out.str(), "hello");
    close_file(h);

    h = open_file(path, "w");  // truncates
    ASSERT_NE(h, VX_INVALID_FILE);
    EXPECT_EQ(file_size(h), 0);
    close_file(h);

    // The invalid handle is accepted everywhere.
    out.assign("x");
    // The output is filled beforehand to show that a read which gives nothing also clears it.
    EXPECT_EQ(read_file(out, 10, VX_INVALID_FILE), 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(write_file(text, 5, VX_INVALID_FILE), 0);
    EXPECT_EQ(file_size(VX_INVALID_FILE), -1);
    EXPECT_EQ(seek_file(VX_INVALID_FILE, 0, VX_SEEK_END), -1);
    close_file(VX_INVALID_FILE);

    // A path holding a NUL byte would name another file: refused.
    vxval with_nul(std::string_view("f.txt\0x", 7));
    EXPECT_EQ(open_file(with_nul, "a"), VX_INVALID_FILE);
}

TEST(files, sharing_between_handles) {
    struct sharing_case {
        const char* first;
        const char* second;
        bool second_opens;
    };
    // A second handle gets in only when both modes have a +; without it a handle wants the file to
    // itself, even for reading. The two handles are in one process, so the rule must hold between
    // handles and not just between processes.
    const sharing_case cases[] = {
        {"r", "r", false},   {"r", "r+", false}, {"r+", "r+", true}, {"r+", "a+", true},
        {"r+", "w", false},  {"w+", "r+", true}, {"a", "r+", false}, {"w", "w", false},
    };
    temp_dir dir;
    ASSERT_TRUE(write_bytes(dir.file("s"), "content"));
    vxval path(dir.file("s"));
    for (const sharing_case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        ASSERT_TRUE(write_bytes(dir.file("s"), "content"));
        const vx_file first = open_file(path, c.first);
        ASSERT_NE(first, VX_INVALID_FILE);
        const vx_file second = open_file(path, c.second);
        EXPECT_EQ(second != VX_INVALID_FILE, c.second_opens);
        close_file(second);
        close_file(first);
        // A refused "w" must not have truncated the file.
        if (c.first[0] != 'w') {
            EXPECT_EQ(read_bytes(dir.file("s")), "content");
        }
        // Closing releases the file.
        const vx_file again = open_file(path, "r");
        // Mode r asks for the file alone, so it would fail if either of the two handles above were
        // still held.
        EXPECT_NE(again, VX_INVALID_FILE);
        close_file(again);
    }
}

TEST(files, read_codes_sizes_and_seeking) {
    temp_dir dir;
    vxval path(dir.file("big"));
    vx_file h = open_file(path, "w");
    ASSERT_NE(h, VX_INVALID_FILE);
    // Sizes and positions beyond 32 bits (a sparse file).
    const int64_t far = 5'000'000'000LL;
    // 5,000,000,000 does not fit in 32 bits: cut to that width it would come back as 705,032,704.
    EXPECT_EQ(seek_file(h, far, VX_SEEK_BEGIN), far);
    vxval byte("z");
    EXPECT_EQ(write_file(byte, 1, h), 1);
    EXPECT_EQ(file_size(h), far + 1);
    EXPECT_EQ(seek_file(h, -1, VX_SEEK_END), far);
    vxval out;
    // The handle from mode w can be read as well. It stands on the last byte, so 1 of the 100
    // bytes asked for arrives.
    EXPECT_EQ(read_file(out, 100, h), 1);
    EXPECT_EQ(out.str(), "z");
    EXPECT_EQ(read_file(out, 100, h), 0);  // end of file
    EXPECT_EQ(out.str(), "");
    close_file(h);
    EXPECT_EQ(file_size_of(path), far + 1);
    vxval missing(dir.file("none"));
    EXPECT_EQ(file_size_of(missing), -1);

    // Writing never reads past the value.
    vxval shorter("abc");
    h = open_file(path, "w");
    EXPECT_EQ(write_file(shorter, 100, h), 3);
    close_file(h);
    EXPECT_EQ(read_bytes(dir.file("big")), "abc");

    // A read that would block reports "I/O pending"; a folder handle gives the plain failure.
    int fds[2];
    // The write end stays open during the read; with it closed, an empty pipe would report end of
    // file instead of pending.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    out.assign("x");
    EXPECT_EQ(read_file(out, 10, fds[0]), -2);
    EXPECT_EQ(out.str(), "");
    close(fds[0]);
    close(fds[1]);
    vxval folder(dir.path());
    h = open_file(folder, "r+");
    ASSERT_NE(h, VX_INVALID_FILE);
    EXPECT_EQ(read_file(out, 10, h), 0);
    close_file(h);
}

TEST(files, whole_file_helpers) {
    temp_dir dir;
    vxval path(dir.file("w"));
    vxval out("unchanged");
    EXPECT_FALSE(read_whole_file(path, out));

    vxarr chunks;
    chunks.push(vxval("one "));
    chunks.push(vxval(""));
    chunks.push(vxval(42));
    // Chunks go out in order as their text: the empty one adds nothing and the number becomes 42.
    // The array is emptied by the call, so a caller who wants to retry has to fill it again.
    EXPECT_TRUE(write_chunks(path, "w", chunks));
    EXPECT_TRUE(chunks.empty());
    EXPECT_TRUE(read_whole_file(path, out));
    EXPECT_EQ(out.str(), "one 42");

    chunks.push(vxval("x"));
    vxval bad(dir.file("no/such/folder/f"));
    EXPECT_FALSE(write_chunks(bad, "w", chunks));
    EXPECT_TRUE(chunks.empty());  // consumed all the same

    ASSERT_TRUE(write_bytes(dir.file("empty"), ""));
    vxval empty(dir.file("empty"));
    out.assign("unchanged");
    // An empty file counts as success but leaves the output as it was, so a caller that reuses a
    // value must clear it first to tell this from real content.
    EXPECT_TRUE(read_whole_file(empty, out));
    EXPECT_EQ(out.str(), "unchanged");

    // A short write (the disk is full) is reported.
    chunks.push(vxval(std::string(4096, 'a')));
    chunks.push(vxval(std::string(4096, 'b')));
    {
        // The first 4096 bytes fit below 5000 and the second chunk has room for 904, so the
        // failure comes in the middle of the data.
        file_size_limit limit(5000);
        EXPECT_FALSE(write_chunks(path, "w", chunks));
    }
}

TEST(files, replace_atomically) {
    temp_dir dir;
    const std::string target = dir.file("settings.txt");
    ASSERT_TRUE(write_bytes(target, "old content"));
    vxval path(target);
    EXPECT_TRUE(replace_file_atomically(path, vxval("new <content>\r\n"), 0600));
    EXPECT_EQ(read_bytes(target), "new <content>\r\n");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(entries_in(dir.path()), 1);  // no temporary left behind

    // The disk fills up during the write: the old file survives whole, the temporary is gone.
    {
        file_size_limit limit(1000);
        // 5000 bytes against a limit of 1000: had the write gone straight to the target, its old
        // text would be lost.
        EXPECT_FALSE(replace_file_atomically(path, vxval(std::string(5000, 'x')), 0644));
    }
    EXPECT_EQ(read_bytes(target), "new <content>\r\n");
    EXPECT_EQ(entries_in(dir.path()), 1);

    // A link is replaced at its destination and stays a link.
    const std::string link = dir.file("link.txt");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    vxval link_path(link);
    EXPECT_TRUE(replace_file_atomically(link_path, vxval("through the link"), 0644));
    EXPECT_EQ(read_bytes(target), "through the link");
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A folder that cannot be written to: nothing changes. (Root may write anywhere.)
    if (geteuid() != 0) {
        const std::string locked = dir.file("locked");
        ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
        ASSERT_TRUE(write_bytes(locked + "/f", "kept"));
        // Without write permission on the folder no new file can be put into it, whatever the mode
        // of f itself.
        ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
        vxval locked_file(locked + "/f");
        EXPECT_FALSE(replace_file_atomically(locked_file, vxval("lost"), 0644));
        EXPECT_EQ(read_bytes(locked + "/f"), "kept");
        chmod(locked.c_str(), 0755);
    }
    vxval in_missing_folder(dir.file("none/f"));
    EXPECT_FALSE(replace_file_atomically(in_missing_folder, vxval("x"), 0644));
}

TEST(files, folders_copy_move_delete_and_times) {
    temp_dir dir;
    vxval folder(dir.file("sub"));
    EXPECT_TRUE(create_folder(folder));
    EXPECT_FALSE(create_folder(folder));

    ASSERT_TRUE(write_bytes(dir.file("a"), "AAA"));
    ASSERT_TRUE(write_bytes(dir.file("b"), "BBB"));
    vxval a(dir.file("a"));
    vxval b(dir.file("b"));
    vxval c(dir.file("sub/c"));
    EXPECT_FALSE(copy_file(a, b, false));
    EXPECT_EQ(read_bytes(dir.file("b")), "BBB");
    EXPECT_TRUE(copy_file(a, b, true));
    EXPECT_EQ(read_bytes(dir.file("b")), "AAA");
    EXPECT_FALSE(copy_file(a, a, true));  // onto itself: refused, not truncated
    EXPECT_EQ(read_bytes(dir.file("a")), "AAA");

    // A file held exclusively cannot be copied over.
    vx_file held = open_file(b, "r");
    EXPECT_FALSE(copy_file(a, b, true));
    close_file(held);
    EXPECT_EQ(read_bytes(dir.file("b")), "AAA");  // and is left as it was

    EXPECT_FALSE(move_file(a, b));  // never replaces
    EXPECT_TRUE(move_file(a, c));
    EXPECT_EQ(read_bytes(dir.file("sub/c")), "AAA");
    EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
    EXPECT_TRUE(delete_file(c));
    EXPECT_FALSE(delete_file(c));
    EXPECT_FALSE(delete_file(folder));  // folders are not files

    vx_file h = open_file(b, "r+");
    EXPECT_TRUE(set_file_times(h, 1000000000));
    close_file(h);
    struct stat st;
    ASSERT_EQ(stat(dir.file("b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_FALSE(set_file_times(VX_INVALID_FILE, 0));

    // The current folder belongs to the whole process, so it is put back for later tests. The
    // check in between is an EXPECT, since a failing ASSERT would return before that.
    const std::filesystem::path before = std::filesystem::current_path();
    EXPECT_TRUE(set_current_folder(folder));
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir.file("sub")));
    std::filesystem::current_path(before);
    vxval nowhere(dir.file("nowhere"));
    EXPECT_FALSE(set_current_folder(nowhere));
}

TEST(files, temp_folder_and_unique_names) {
    vxval folder;
    const int length = temp_folder(folder);
    EXPECT_GT(length, 0);
    EXPECT_EQ(folder.length(), length);
    EXPECT_EQ(folder.view().back(), '/');

    vxval temporary;
    ASSERT_TRUE(unique_file_name(temporary, true));
    EXPECT_EQ(temporary.view().substr(0, folder.view().size()), folder.view());
    EXPECT_TRUE(std::filesystem::exists(temporary.str()));  // created, so that it stays unique
    std::filesystem::remove(temporary.str());

    temp_dir dir;
    vxval free_name(dir.file("report.txt"));
    EXPECT_TRUE(unique_file_name(free_name, false));
    EXPECT_EQ(free_name.str(), dir.file("report.txt"));

    ASSERT_TRUE(write_bytes(dir.file("report.txt"), "taken"));
    vxval taken(dir.file("report.txt"));
    EXPECT_TRUE(unique_file_name(taken, false));
    const std::string name = taken.str();
    // A taken name is swapped for another in the same folder: a slash, 8 digits and .txt. The word
    // report is not kept.
    ASSERT_EQ(name.size(), dir.path().size() + 1 + 8 + 4);
    EXPECT_EQ(name.substr(0, dir.path().size() + 1), dir.path() + "/");
    EXPECT_EQ(name.find_first_not_of("0123456789", dir.path().size() + 1), dir.path().size() + 9);
    EXPECT_EQ(name.substr(name.size() - 4), ".txt");
    EXPECT_FALSE(std::filesystem::exists(name));

    // Capitals, a hyphen in the extension, no folder, a second dot, no extension: each is refused.
    // A refusal also empties the value, so a caller that wants to report the name must keep a
    // copy.
    for (const char* bad : {"/tmp/Report.TXT", "/tmp/a.tar-gz", "report.txt", "/tmp/a.b.txt", "/tmp/noext"}) {
        SCOPED_TRACE(bad);
        vxval path(bad);
        EXPECT_FALSE(unique_file_name(path, false));
        EXPECT_EQ(path.str(), "");
    }
}

// Points one side of a file pump at a pipe and a file.
void aim(file_reader_writer& side, vxpipe& pipe, bool reading, const std::string& path) {
    // Only the address is stored, so the pipe has to outlive the side; the tests declare it first,
    // and locals are destroyed in reverse order.
    side.pipe = &pipe;
    side.reading = reading ? 1 : 0;
    side.path.assign(path.c_str());
}

TEST(file_reader_writer, moves_a_file_through_a_pipe_byte_exactly) {
    temp_dir dir;
    const std::string content = random_bytes(5 * 1024 * 1024 + 123, 7);
    ASSERT_TRUE(write_bytes(dir.file("source"), content));

    vxpipe pipe;
    file_reader_writer reader;
    aim(reader, pipe, true, dir.file("source"));
    file_reader_writer writer;
    aim(writer, pipe, false, dir.file("copy"));
    writer.set_time = true;
    writer.time = 1234567890;
    ASSERT_EQ(reader.open(), 0);
    ASSERT_EQ(writer.open(), 0);

    // Each run() may wait for the other side, the reader for room and the writer for data, so they
    // need two threads.
    std::thread read_side([&reader] { reader.run(); });
    std::thread write_side([&writer] { writer.run(); });
    read_side.join();
    write_side.join();
    EXPECT_EQ(pipe.state(), uint32_t(PIPE_READ_DONE | PIPE_WRITE_DONE));
    // After run() the test closes the writer's handle itself and marks it invalid; the number
    // could soon belong to another file, and closing it twice would hit that one.
    close_file(writer.handle);
    writer.handle = VX_INVALID_FILE;
    EXPECT_TRUE(read_bytes(dir.file("copy")) == content);
    struct stat st;
    ASSERT_EQ(stat(dir.file("copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1234567890);  // stamped after the data went in
}

// Both sides on one thread, step by step, as a transfer runs them: bytes exact, the end and
// the failures reach the pipe's flags, and a step never waits.
TEST(file_reader_writer, steps_on_one_thread) {
    temp_dir dir;
    const std::string content = random_bytes(3 * file_pump_chunk + 17, 9);
    ASSERT_TRUE(write_bytes(dir.file("source"), content));
    {
        vxpipe pipe;
        file_reader_writer reader;
        aim(reader, pipe, true, dir.file("source"));
        file_reader_writer writer;
        aim(writer, pipe, false, dir.file("copy"));
        ASSERT_EQ(reader.open(), 0);
        ASSERT_EQ(writer.open(), 0);
        int reads = 0;
        // Each reader step pushes one chunk and the writer step takes it out at once, so the pipe
        // is empty after each pair. Three full chunks and the 17-byte rest make 4 true results;
        // the fifth step meets the end, sets the done bit and returns false.
        while (reader.step()) {
            ++reads;
            EXPECT_TRUE(writer.step());
            EXPECT_EQ(pipe.buffered_bytes(), 0);
        }
        EXPECT_EQ(reads, 4);
        EXPECT_EQ(pipe.state(), uint32_t(PIPE_READ_DONE));
        writer.run();  // nothing left: it finishes at once
        EXPECT_EQ(pipe.state(), uint32_t(PIPE_READ_DONE | PIPE_WRITE_DONE));
        close_file(writer.handle);
        writer.handle = VX_INVALID_FILE;
        EXPECT_TRUE(read_bytes(dir.file("copy")) == content);
    }
    struct step_case {
        const char* what;
        bool reading;
        std::string path;
        uint32_t expected;
    };
    const step_case cases[] = {
        {"read error (a folder)", true, dir.path(), PIPE_READ_DONE | PIPE_READ_FAILED},
        {"full disk", false, dir.file("full"), PIPE_WRITE_DONE | PIPE_WRITE_FAILED},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.what);
        vxpipe pipe;
        file_reader_writer side;
        aim(side, pipe, c.reading, c.path);
        ASSERT_EQ(side.open(), 0);
        if (!c.reading) pipe.push(vxval(std::string(8192, 'q')));
        // Declared outside the inner scope so that the result is checked after the limit is
        // lifted; a log file written by the test would fall under it too.
        bool more = false;
        {
            file_size_limit limit(4096);
            more = side.step();
        }
        EXPECT_FALSE(more);
        EXPECT_EQ(pipe.state() & c.expected, c.expected);
        EXPECT_FALSE(side.step());  // and stays done
    }
}

TEST(file_reader_writer, resume_from_an_offset) {
    temp_dir dir;
    const std::string content = random_bytes(300000, 3);
    ASSERT_TRUE(write_bytes(dir.file("source"), content));
    ASSERT_TRUE(write_bytes(dir.file("part"), content.substr(0, 100000)));

    vxpipe pipe;
    file_reader_writer reader;
    aim(reader, pipe, true, dir.file("source"));
    // The reader skips the 100000 bytes the part already has and sends the other 200000; the
    // writer, with resume set, keeps what is there and goes on at its end. Both settings must
    // agree, or bytes would be doubled or missing.
    reader.seek_first = true;
    reader.offset = 100000;
    file_reader_writer writer;
    aim(writer, pipe, false, dir.file("part"));
    writer.resume = true;
    ASSERT_EQ(reader.open(), 0);
    ASSERT_EQ(writer.open(), 0);
    std::thread read_side([&reader] { reader.run(); });
    writer.run();
    read_side.join();
    close_file(writer.handle);
    writer.handle = VX_INVALID_FILE;
    EXPECT_TRUE(read_bytes(dir.file("part")) == content);
}

TEST(file_reader_writer, failures_and_stopping) {
    temp_dir dir;
    // Opening failures tell the other side through the pipe.
    {
        vxpipe pipe;
        file_reader_writer reader;
        aim(reader, pipe, true, dir.file("missing"));
        EXPECT_EQ(reader.open(), 1);
        // A failed open sets the same 0x03 that a read error gives below; 0x30 is the writing
        // side's counterpart. The other side can thus learn of the failure though no run() ever
        // started.
        EXPECT_EQ(pipe.state(), 0x03u);
    }
    {
        vxpipe pipe;
        file_reader_writer writer;
        aim(writer, pipe, false, dir.file("no/folder/f"));
        EXPECT_EQ(writer.open(), 1);
        EXPECT_EQ(pipe.state(), 0x30u);
    }
    // A read error is not an end of file: the sending side must see a failure.
    {
        vxpipe pipe;
        file_reader_writer reader;
        aim(reader, pipe, true, dir.path());
        ASSERT_EQ(reader.open(), 0);
        reader.run();
        EXPECT_EQ(pipe.state(), 0x03u);
    }
    // A full disk: the writer reports a failed write and stops.
    {
        vxpipe pipe;
        file_reader_writer writer;
        aim(writer, pipe, false, dir.file("full"));
        ASSERT_EQ(writer.open(), 0);
        pipe.push(vxval(std::string(8192, 'q')));
        // Data and end mark are both in place before run(), which works on this thread and would
        // otherwise wait for a reader that does not exist.
        pipe.set_state(PIPE_READ_DONE);
        {
            file_size_limit limit(4096);
            writer.run();
        }
        EXPECT_EQ(pipe.state() & 0x30u, 0x30u);
    }
    // The stop bit ends a waiting writer at once, and a waiting reader gives up.
    {
        vxpipe pipe;
        file_reader_writer writer;
        aim(writer, pipe, false, dir.file("stopped"));
        ASSERT_EQ(writer.open(), 0);
        std::thread write_side([&writer] { writer.run(); });
        // Gives the writer time to reach its wait on the empty pipe. If it is slower, it finds the
        // stop bit already set and the test passes all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto stopped_at = std::chrono::steady_clock::now();
        pipe.set_state(PIPE_STOP);
        write_side.join();
        EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::milliseconds(500));
        EXPECT_TRUE(pipe.state() & PIPE_WRITE_DONE);
    }
    {
        ASSERT_TRUE(write_bytes(dir.file("large"), std::string(4 * 1024 * 1024, 'L')));
        vxpipe pipe;
        file_reader_writer reader;
        aim(reader, pipe, true, dir.file("large"));
        ASSERT_EQ(reader.open(), 0);
        std::thread read_side([&reader] { reader.run(); });
        // Nobody drains the pipe; it fills up and the reader waits for room until told to stop.
        while (pipe.buffered_bytes() < 2000000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // At this point at least 2,000,000 of the file's 4,194,304 bytes are queued. The loop
        // above relies on the pipe's limit being no lower than that; with a smaller one it would
        // not end.
        pipe.set_state(PIPE_STOP);
        read_side.join();
        EXPECT_LE(pipe.buffered_bytes(), vxpipe::default_limit);
        EXPECT_TRUE(pipe.state() & PIPE_READ_DONE);
    }
}
