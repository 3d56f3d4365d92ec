// The log: line kinds with marks and colours, the hand-over of portions between threads, the
// transfer outcome line, and the two log files (format tokens, appending, concurrent writers,
// write failures).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/global_ftp_settings.h"
#include "config/language_keys.h"
#include "config/log_files.h"
#include "config/log_portion.h"
#include "config/vxlang.h"
#include "ftp/ftp_reply.h"
#include "tests/support/english_phrases.h"
#include "tests/support/temp_dir.h"

namespace {

// Keeps every text as typed, line end included, because later checks compare the lines byte for
// byte.
vxarr lines_of(std::initializer_list<const char*> texts) {
    vxarr out;
    for (const char* t : texts) out.push(vxval(t));
    return out;
}

// Walks the nodes instead of popping them, so the list still holds its lines after a check.
std::vector<std::string> texts(const vxarr& list) {
    std::vector<std::string> out;
    for (const vxarrnode* n = list.first_node(); n; n = n->next) out.push_back(n->value.text().str());
    return out;
}

// Splits at LF only and leaves a CR in place. A final LF adds no empty entry, and a last line
// without one still counts: "a\nb\n" and "a\nb" both give {"a", "b"}.
std::vector<std::string> file_lines(const std::string& path) {
    std::vector<std::string> out;
    const std::string bytes = read_bytes(path);
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        out.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// ---- kinds, marks, colours

TEST(LogStyle, MarksAndColoursOfEveryKind) {
    // Kinds 0 to 5 have marks of their own. 6 and -1 lie just outside that range and must fall
    // back to an empty mark and black.
    const struct {
        int kind;
        const char* mark;
        log_colour colour;
    } table[] = {
        {0, "< ", {0, 128, 0}}, {1, "> ", {0, 0, 255}}, {2, "~ ", {0, 0, 0}},
        {3, "! ", {255, 0, 0}}, {4, "-> ", {0, 0, 0}}, {5, "<- ", {0, 0, 0}},
        {6, "", {0, 0, 0}},     {-1, "", {0, 0, 0}},
    };
    for (const auto& row : table) {
        EXPECT_STREQ(log_style(row.kind).mark, row.mark) << row.kind;
        EXPECT_EQ(log_style(row.kind).colour, row.colour) << row.kind;
        // The connection's own console marks must agree with the view's.
        EXPECT_STREQ(log_mark(row.kind), row.mark) << row.kind;
    }
}

TEST(LogStyle, MarkedLineCutsTheLineEnd) {
    // One value serves all three calls, so marked_line has to replace what it holds. If it
    // appended, the second result would start with "< 220 ready".
    vxval out;
    marked_line(0, vxval("220 ready\r\n"), out);
    EXPECT_EQ(out.str(), "< 220 ready");
    marked_line(5, vxval("Downloaded /a - ok\r\n"), out);
    EXPECT_EQ(out.str(), "<- Downloaded /a - ok");
    marked_line(2, vxval(""), out);
    EXPECT_EQ(out.str(), "~ ");
}

// ---- transfer outcome lines

TEST(TransferOutcome, LineForEachOutcome) {
    const vxlang* lang = english();
    // The expected lines are English phrases; without the table the rows would fail for an
    // unrelated reason, so the test stops here.
    ASSERT_NE(lang, nullptr);
    // The third result already ends in CR LF while its line has just one, so the reply's own line
    // end must go before the new one is added. A failure has kind 3 in both directions; a finished
    // download has 5 and a finished upload 4.
    const struct {
        bool download, finished;
        const char* path;
        const char* result;
        int kind;
        const char* line;
    } table[] = {
        {true, true, "/pub/a.txt", "226 Transfer complete.", 5, "Downloaded /pub/a.txt - 226 Transfer complete.\r\n"},
        {false, true, "/home/u/b.bin", "ok", 4, "Uploaded /home/u/b.bin - ok\r\n"},
        {true, false, "/pub/c", "550 No such file.\r\n", 3, "Download failed: /pub/c - 550 No such file.\r\n"},
        {false, false, "/tmp/d", "Can't read the local file.", 3, "Upload failed: /tmp/d - Can't read the local file.\r\n"},
    };
    for (const auto& row : table) {
        vxval out;
        transfer_outcome_line(lang, row.download, row.finished, row.path, row.result, out);
        EXPECT_EQ(out.str(), row.line);
        EXPECT_EQ(transfer_outcome_kind(row.download, row.finished), row.kind);
    }
    // Without a phrase table the path and result still make a line.
    vxval out;
    transfer_outcome_line(nullptr, true, true, "/x", "ok", out);
    EXPECT_EQ(out.str(), "/xok\r\n");
}

// ---- hand-over

TEST(LogHandOver, PortionKeepsKindAndLinesAndTakesThemOver) {
    log_hand_over hand_over;
    vxarr lines = lines_of({"220-Welcome\r\n", "220-to here\r\n", "220 ready\r\n"});
    log_lines(&hand_over, lines, 0);
    // The lines move out of the caller's list, which is left empty and can be used again at once.
    EXPECT_TRUE(lines.empty());
    std::unique_ptr<kqvLogPortion> p = hand_over.take();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->line_kind, 0);
    // One call makes one portion: the three lines of the reply stay together and in order, with
    // their line ends.
    EXPECT_EQ(texts(p->lines), (std::vector<std::string>{"220-Welcome\r\n", "220-to here\r\n", "220 ready\r\n"}));
    EXPECT_EQ(hand_over.take(), nullptr);  // a drain with nothing pending does nothing
}

// Six threads put 400 portions each while this thread drains, 2400 in all. Portions of different
// producers may mix freely; the order is checked only within each producer.
TEST(LogHandOver, EveryLineFromSeveralThreadsArrivesOnceInProducerOrder) {
    constexpr int producers = 6;
    constexpr int portions_each = 400;
    log_hand_over hand_over;
    std::atomic<int> notified{0};
    // The hook is a plain function with a context pointer, so the lambda captures nothing and
    // finds its counter through that pointer. The counter is atomic because several producers put
    // at the same time. It is set before the threads start, so that no portion goes uncounted.
    hand_over.set_notify([](void* c) { ++*static_cast<std::atomic<int>*>(c); }, &notified);

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        // p is captured by value, since the loop changes it while the thread runs. hand_over is
        // captured by reference and has to outlive the threads, which the joins below ensure.
        threads.emplace_back([&hand_over, p] {
            for (int i = 0; i < portions_each; ++i) {
                // Two lines per portion, so that a portion split or merged would show.
                vxarr lines;
                // Each line names its producer and its number, so the receiver can check it
                // without shared state: portion 17 of producer 2 is "2 17 a\r\n" and "2 17 b\r\n".
                lines.push(vxval((std::to_string(p) + " " + std::to_string(i) + " a\r\n").c_str()));
                lines.push(vxval((std::to_string(p) + " " + std::to_string(i) + " b\r\n").c_str()));
                // The kind follows from the producer number, which lets the receiver work it out
                // again and see that it travelled with the right lines. The remainder keeps it
                // below LOG_LINE_KINDS.
                log_lines(&hand_over, lines, p % LOG_LINE_KINDS);
            }
        });
    }
    // An entry not yet present reads as 0, so the first portion seen from each producer has to be
    // its number 0.
    std::map<int, int> next;  // producer -> next expected portion
    int received = 0;
    while (received < producers * portions_each) {
        // The time limit turns a lost portion into a failure that tells how many had arrived,
        // where an endless wait would hang the test.
        std::unique_ptr<kqvLogPortion> portion = hand_over.take_waiting(std::chrono::milliseconds(2000));
        ASSERT_NE(portion, nullptr) << "after " << received;
        const std::vector<std::string> got = texts(portion->lines);
        ASSERT_EQ(got.size(), 2u);
        int p = 0, i = 0;
        ASSERT_EQ(std::sscanf(got[0].c_str(), "%d %d", &p, &i), 2);
        EXPECT_EQ(portion->line_kind, p % LOG_LINE_KINDS);
        // This catches loss as well as repetition: if 5 is expected, a lost portion shows as 6,
        // and a portion 4 delivered twice shows as 4.
        EXPECT_EQ(i, next[p]) << "producer " << p;
        EXPECT_EQ(got[1], std::to_string(p) + " " + std::to_string(i) + " b\r\n");
        next[p] = i + 1;
        ++received;
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(hand_over.take(), nullptr);
    // There is one notify per portion, even when several are pending at once. The count is read
    // after the joins, when no producer can still raise it.
    EXPECT_EQ(notified.load(), producers * portions_each);
}

TEST(LogHandOver, AfterCloseEveryPortionIsDroppedAndNoNotifyComes) {
    log_hand_over hand_over;
    int notified = 0;
    hand_over.set_notify([](void* c) { ++*static_cast<int*>(c); }, &notified);
    vxarr early = lines_of({"pending\r\n"});
    // put tells through its result whether the portion was accepted; this one comes before close
    // and is.
    EXPECT_TRUE(hand_over.put(early, 2));
    hand_over.close();
    EXPECT_EQ(hand_over.pending(), 0u);  // the pending portion was freed
    vxarr late = lines_of({"late 1\r\n", "late 2\r\n"});
    EXPECT_FALSE(hand_over.put(late, 3));
    EXPECT_TRUE(late.empty());  // taken and freed (AddressSanitizer reports a leak otherwise)
    vxarr via_hook = lines_of({"late 3\r\n"});
    log_lines(&hand_over, via_hook, 3);
    EXPECT_EQ(hand_over.take(), nullptr);
    EXPECT_EQ(hand_over.take_waiting(std::chrono::milliseconds(5000)), nullptr);  // returns at once
    // Only the accepted portion raised a notify. Neither close itself nor the two refused portions
    // added to the count.
    EXPECT_EQ(notified, 1);
}

// Four producers put without pause while this thread takes portions and then closes the hand-over
// under them. Two flags, read and set in a fixed order, tell a put that merely overlapped close
// from one that began after it.
TEST(LogHandOver, CloseWhileProducersRunLosesNothingButWhatCameLate) {
    log_hand_over hand_over;
    std::atomic<bool> stop{false};
    std::atomic<bool> closed{false};
    std::atomic<int> accepted_after_close{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < 4; ++p) {
        threads.emplace_back([&] {
            while (!stop) {
                // A put that begins once close() has returned must be refused.
                const bool began_after_close = closed.load();
                vxarr lines = lines_of({"x\r\n"});
                // A put that overlaps close may go either way and is not counted. Only the flag
                // value read before the put is used; read afterwards, it could blame a put that
                // was accepted just before the close.
                if (hand_over.put(lines, 1) && began_after_close) ++accepted_after_close;
                // The caller's list ends up empty whether the portion was accepted or refused.
                EXPECT_TRUE(lines.empty());
            }
        });
    }
    int taken = 0;
    // Two hundred received portions show that the producers are running before close is called. A
    // wait that ends without a portion is not counted and simply tried again.
    while (taken < 200) {
        if (hand_over.take_waiting(std::chrono::milliseconds(1000))) ++taken;
    }
    hand_over.close();
    // Set only once close() has returned. Set earlier, it would count puts that were still rightly
    // accepted.
    closed = true;
    // Leaves the producers time to try puts on the closed hand-over; with stop set at once, there
    // might be none to check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(accepted_after_close.load(), 0);
    // Nothing is left pending, neither from before the close nor from the tries after it.
    EXPECT_EQ(hand_over.take(), nullptr);
}

TEST(LogHandOver, HookWithoutContextFreesTheLines) {
    vxarr lines = lines_of({"a\r\n"});
    log_lines(nullptr, lines, 0);
    EXPECT_TRUE(lines.empty());
}

// ---- log files

TEST(LogFiles, PathsLieInTheProgramFolderUnlessAbsolute) {
    // The folder may come with or without its final slash, and the result has exactly one. An
    // absolute name ignores the folder, and an empty name stays empty instead of turning into the
    // path of the folder.
    EXPECT_EQ(log_file_path("/opt/kqv/", "command_log.txt"), "/opt/kqv/command_log.txt");
    EXPECT_EQ(log_file_path("/opt/kqv", "logs/x.txt"), "/opt/kqv/logs/x.txt");
    EXPECT_EQ(log_file_path("/opt/kqv/", "/var/tmp/x.txt"), "/var/tmp/x.txt");
    EXPECT_EQ(log_file_path("/opt/kqv/", ""), "");
}

TEST(LogFiles, FormatTokens) {
    transfer_record r;
    r.ended = 1600000000;
    r.download = true;
    r.finished = true;
    r.result = "226 Transfer complete.\r\n";
    r.local_path = "/home/u/a b.txt";
    r.remote_path = "/pub/a b.txt";
    r.host = "ftp.example";
    r.user = "anna";
    // Larger than 32 bits can hold: an unsigned 32-bit counter would show 3197704724 here.
    r.bytes = 123456789012;
    r.size = 123456789012;
    r.seconds = 42;
    char when[32];
    const time_t t = r.ended;
    // The expected time is computed in the local zone, as fixed text would be right in one time
    // zone only.
    struct tm local {};
    localtime_r(&t, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);

    // The format is read once from left to right, and a "%" that comes out of "%%" does not start
    // a token. So "%%t" gives "%t", while "%%%x" is a "%" followed by the token %x and gives
    // "%download".
    const struct {
        const char* format;
        std::string line;
    } table[] = {
        {"%t", when},
        {"%x", "download"},
        {"%c", "ok"},
        {"%r", "226 Transfer complete."},
        {"%f|%F", "/home/u/a b.txt|/pub/a b.txt"},
        {"%h %u", "ftp.example anna"},
        {"%B %S %T", "123456789012 123456789012 42"},
        {"100%% %%t", "100% %t"},
        {"%q %1 %", "%q %1 %"},  // unknown tokens and a final "%" stay
        {"%%%x", "%download"},
        {"", ""},
        {"[%t] %x %c [%f] [%F] %B %T",
         std::string("[") + when + "] download ok [/home/u/a b.txt] [/pub/a b.txt] 123456789012 42"},
    };
    for (const auto& row : table) EXPECT_EQ(format_transfer_line(row.format, r), row.line) << row.format;

    transfer_record failed = r;
    failed.download = false;
    failed.finished = false;
    // A negative size is written as it stands, so %S gives "-1".
    failed.size = -1;
    failed.remote_path = "/evil\r\nname\x7f";  // a server's name must not start a new record
    // CR, LF and the byte 0x7F are each replaced by one "?", which keeps the record on a single
    // line.
    EXPECT_EQ(format_transfer_line("%x %c %S [%F]", failed), "upload failed -1 [/evil??name?]");
}

TEST(LogFiles, CommandLineHasTimeMarkAndMaskedPassword) {
    const std::string line = format_command_line(0, 1, "PASS secret\r\n");
    // substr(20) throws on a line shorter than 20 characters, so the length is settled first.
    ASSERT_GT(line.size(), 22u);
    EXPECT_EQ(line[0], '[');
    // The time depends on the zone, so only its place is checked: "[" and 19 characters of time
    // fill positions 0 to 19, and the text from 20 on is fixed.
    EXPECT_EQ(line.substr(20), "] > PASS ******");
    EXPECT_EQ(format_command_line(0, 0, "230 in\r\n").substr(20), "] < 230 in");
    // The CR within the text becomes "?", but the CR LF at the end is cut and leaves no marks
    // behind.
    EXPECT_EQ(format_command_line(0, 3, "bad\rline\r\n").substr(20), "] ! bad?line");
    EXPECT_EQ(format_command_line(0, 1, "USER anna\r\n").substr(20), "] > USER anna");
}

// Gives each test a folder of its own and a hook that gathers whatever lines the log hands on.
class LogFileTest : public ::testing::Test {
protected:
    // Has the form of a log hook, so it is static and gets the fixture through context. Popping
    // leaves the list empty, as callers of a hook expect. An entry is the kind, a colon and the
    // text: kind 0 with "220 hi\r\n" becomes "0:220 hi\r\n".
    static void collect(void* context, vxarr& lines, int kind) {
        auto* self = static_cast<LogFileTest*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        vxval line;
        while (lines.pop(line)) self->errors.push_back(std::to_string(kind) + ":" + line.str());
    }

    temp_dir dir;
    std::mutex lock;
    std::vector<std::string> errors;
};

TEST_F(LogFileTest, FilesAreAppendedNeverTruncated) {
    ASSERT_TRUE(write_bytes(dir.file("file_transfer_log.txt"), "old line\n"));
    ASSERT_TRUE(write_bytes(dir.file("command_log.txt"), "old command\n"));
    // No file names are set here, so the test also fixes the default ones, file_transfer_log.txt
    // and command_log.txt.
    global_ftp_settings settings;
    settings.do_download_log = true;
    settings.do_command_log = true;
    settings.download_log_format.assign("%x %F %B");
    for (int round = 0; round < 2; ++round) {  // a new object (a new run) appends as well
        log_files files;
        files.configure(settings, dir.path() + "/");
        // The direction is left unset. A fresh record counts as a download, hence "download" in
        // the expected lines.
        transfer_record r;
        r.remote_path = "/r";
        r.bytes = round;
        EXPECT_TRUE(files.write_transfer(r));
        vxarr lines = lines_of({"USER u\r\n"});
        EXPECT_TRUE(files.write_command_lines(lines, 1));
        EXPECT_EQ(lines.count(), 1);  // the lines stay with the caller
    }
    EXPECT_EQ(file_lines(dir.file("file_transfer_log.txt")),
              (std::vector<std::string>{"old line", "download /r 0", "download /r 1"}));
    const std::vector<std::string> commands = file_lines(dir.file("command_log.txt"));
    // The count is asserted because commands[2] is read below.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0], "old command");
    EXPECT_EQ(commands[2].substr(20), "] > USER u");
}

TEST_F(LogFileTest, SwitchedOffWritesNothing) {
    log_files files;
    files.configure(false, "t.txt", "%x", false, "c.txt", dir.path());
    transfer_record r;
    // True means that nothing failed, not that something was written: a log that is switched off
    // succeeds without creating its file.
    EXPECT_TRUE(files.write_transfer(r));
    vxarr lines = lines_of({"x\r\n"});
    EXPECT_TRUE(files.write_command_lines(lines, 0));
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.txt")));
}

TEST_F(LogFileTest, ConcurrentWritersNeverInterleaveWithinALine) {
    // Several objects (own descriptors, as several processes would have) and several threads
    // on each, with lines long enough that a split write would show.
    constexpr int objects = 3;
    constexpr int threads_each = 3;
    constexpr int lines_each = 300;
    std::vector<std::unique_ptr<log_files>> files;
    for (int o = 0; o < objects; ++o) {
        files.push_back(std::make_unique<log_files>());
        // All three objects append to the same file. A record reads like "1.2#57 fff...": object
        // 1, thread 2, record 57, then the body.
        files.back()->configure(true, "shared.txt", "%u %f", false, "", dir.path());
    }
    std::vector<std::thread> threads;
    for (int o = 0; o < objects; ++o) {
        for (int t = 0; t < threads_each; ++t) {
            threads.emplace_back([&, o, t] {
                const std::string id = std::to_string(o) + "." + std::to_string(t);
                // Each writer fills its lines with its own letter, so bytes of another writer
                // would show. Object 1, thread 2 has 1 * 3 + 2 = 5, which is 'f'.
                const std::string body(3000, static_cast<char>('a' + (o * threads_each + t) % 26));
                for (int i = 0; i < lines_each; ++i) {
                    transfer_record r;
                    const std::string user = id + "#" + std::to_string(i);
                    r.user = user;
                    r.local_path = body;
                    EXPECT_TRUE(files[o]->write_transfer(r));
                }
            });
        }
    }
    for (std::thread& t : threads) t.join();
    const std::vector<std::string> lines = file_lines(dir.file("shared.txt"));
    // 3 * 3 * 300 = 2700 lines; a torn or joined line would already change the count.
    ASSERT_EQ(lines.size(), static_cast<size_t>(objects * threads_each * lines_each));
    std::map<std::string, int> next;
    for (const std::string& line : lines) {
        const size_t hash = line.find('#');
        const size_t space = line.find(' ');
        ASSERT_NE(hash, std::string::npos);
        ASSERT_NE(space, std::string::npos);
        const std::string id = line.substr(0, hash);
        // The numbers are taken by position from "o.t", which works only while both have one
        // digit, so neither objects nor threads_each may exceed 10.
        const int o = id[0] - '0', t = id[2] - '0';
        EXPECT_EQ(line.substr(space + 1), std::string(3000, static_cast<char>('a' + (o * threads_each + t) % 26)));
        // The records of one writer must stand in the order it wrote them, counted from 0, with
        // none lost or repeated.
        EXPECT_EQ(std::stoi(line.substr(hash + 1, space - hash - 1)), next[id]++);
    }
}

TEST_F(LogFileTest, AWriteFailureIsReportedOnceAsAnErrorLine) {
    log_files files;
    files.set_error_hook(collect, this, english());
    const std::string missing = dir.file("no/such/folder/log.txt");
    // The name is an absolute path, so it is used without the folder argument. The folders on the
    // way do not exist, and the log does not create them.
    files.configure(true, missing, "%x", false, "", dir.path());
    transfer_record r;
    EXPECT_FALSE(files.write_transfer(r));
    EXPECT_FALSE(files.write_transfer(r));
    // Both writes returned false, yet only the first one reported. A log that cannot be written
    // thus gives one line, not one for each transfer.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].substr(0, 2), "3:");
    EXPECT_NE(errors[0].find(missing), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("No such file or directory"), std::string::npos) << errors[0];
    // Once the folder exists, the same file works again without a new report.
    std::filesystem::create_directories(dir.file("no/such/folder"));
    EXPECT_TRUE(files.write_transfer(r));
    // Only the last record is there: the two that failed are not kept and written later.
    EXPECT_EQ(file_lines(missing), std::vector<std::string>{"download"});
    // A new name is a new file: its failure is reported again.
    files.configure(true, dir.file("gone/x.txt"), "%x", false, "", dir.path());
    EXPECT_FALSE(files.write_transfer(r));
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(LogFileTest, FailureReportedThroughTheCommandLogItselfDoesNotLoop) {
    // The error line goes to the same hook that writes the command log: the failing file must
    // not report again, and nothing may deadlock.
    log_files files;
    files.configure(false, "", "", true, dir.file("none/c.txt"), dir.path());
    // The tee writes the lines to files and then hands them to collect, with the fixture as
    // context.
    log_tee tee{&files, collect, this};
    // The tee is also the error hook, so the report of a failed write comes back into the same
    // log_files object, whose file fails again.
    files.set_error_hook(log_to_files, &tee);
    vxarr lines = lines_of({"220 hi\r\n"});
    log_to_files(&tee, lines, 0);
    EXPECT_TRUE(lines.empty());
    std::lock_guard<std::mutex> guard(lock);
    // The report is raised while the line is being written, so it reaches collect before the line
    // itself is passed on.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].substr(0, 2), "3:");  // the report, passed on by the tee
    EXPECT_EQ(errors[1], "0:220 hi\r\n");
}

TEST_F(LogFileTest, TeeWritesTheDialogueAndPassesItOn) {
    log_files files;
    files.configure(false, "", "", true, "cmd.txt", dir.path());
    log_tee tee{&files, collect, this};
    vxarr reply = lines_of({"230-Hello\r\n", "230 in\r\n"});
    log_to_files(&tee, reply, 0);
    // This line comes in already masked, and its four stars have to reach both the file and the
    // next hook unchanged.
    vxarr pass = lines_of({"PASS ****\r\n"});
    log_to_files(&tee, pass, 1);
    const std::vector<std::string> lines = file_lines(dir.file("cmd.txt"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(20), "] < 230-Hello");
    EXPECT_EQ(lines[1].substr(20), "] < 230 in");
    EXPECT_EQ(lines[2].substr(20), "] > PASS ****");
    // The next hook gets the original text with its line end; time and mark appear only in the
    // file.
    EXPECT_EQ(errors, (std::vector<std::string>{"0:230-Hello\r\n", "0:230 in\r\n", "1:PASS ****\r\n"}));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("cmd.txt").c_str(), &st), 0);
    // The new file is open to its owner only. The mask 0777 drops the file type bits that st_mode
    // also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
