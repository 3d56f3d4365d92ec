// ftp_control against the scripted server: what no real server does on request - DOS listings,
// odd multi-line and malformed replies, 421 mid-session, PASV refused or pointing elsewhere,
// stalls, dropped data connections, a foreign active-mode peer, hostile PWD answers.
#include <new>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "ftp/ftp_control.h"
#include "foundation/files.h"
#include "ftp/listing_parser.h"
#include "ftp/partial_download.h"
#include "tests/ftp/ftp_support.h"
#include "tests/support/temp_dir.h"

using namespace ftp_test;

namespace {

class Scripted : public ::testing::Test {
protected:
    // Starts the scenario and logs in.
    void start(const std::string& scenario, bool log_in = true) {
        server_ = std::make_unique<scripted_server>(scenario);
        ASSERT_GT(server_->port(), 0) << "the scripted server did not start";
        configure(ftp_, server_->login());
        ftp_.timeout = 5;
        ftp_.accept_wait = 3;
        log_.attach(ftp_);
        if (log_in) {
            ASSERT_EQ(ftp_.log_in(), 0) << log_.all();
        }
    }
    void TearDown() override { ftp_.log_out(); }

    int download(const std::string& remote, const std::string& local) {
        ftp_.local_path.assign(local.c_str());
        return ftp_.transfer(true, remote, TRANSFER_BINARY, &ftp_control::retrieve);
    }
    int upload(const std::string& local, const std::string& remote, uint32_t type = TRANSFER_BINARY) {
        ftp_.local_path.assign(local.c_str());
        return ftp_.transfer(false, remote, type, &ftp_control::store);
    }

    std::unique_ptr<scripted_server> server_;
    ftp_control ftp_;
    log_collector log_;
    temp_dir local_;
};

// The bytes the scripted server sends for "size-N".
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

// The listing reaches the parser and the debug file as the server sent it, CR LF line ends
// and all; the names come out without them.
TEST_F(Scripted, ListingDebugFileHoldsTheServersBytes) {
    start("plain");
    ASSERT_EQ(ftp_.go_to_start_directory(), 0);
    const std::string path = local_.file("debug");
    FILE* debug = std::fopen(path.c_str(), "w+");
    ASSERT_NE(debug, nullptr);
    ftp_.listing_debug_file = debug;
    ASSERT_EQ(ftp_.list_directory(""), 0) << log_.all();
    ftp_.listing_debug_file = nullptr;
    std::fclose(debug);
    EXPECT_EQ(read_bytes(path),
              "drwxr-xr-x   2 user     group        4096 Jan 15  2020 folder\r\n"
              "-rw-r--r--   1 user     group           6 Dec 15 10:50 file.txt\r\n"
              "lrwxrwxrwx   1 user     group           8 Dec 15 10:50 link -> file.txt\r\n");
    std::vector<std::string> names;
    for (vxfile_node* n = ftp_.current_node->first_child_node(); n; n = n->next_node()) {
        names.push_back(n->name.str());
        if (n->is_link()) {
            EXPECT_EQ(n->link_target.str(), "file.txt");
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file.txt", "folder", "link"}));
}

TEST_F(Scripted, DosListing) {
    start("dos");
    ASSERT_EQ(ftp_.go_to_start_directory(), 0);
    ASSERT_EQ(ftp_.list_directory(""), 0) << log_.all();
    EXPECT_TRUE(ftp_.listing_flags & LISTING_DOS);
    vxfile_node* folder = ftp_.current_node->first_child_node();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->name.str(), "folder");
    EXPECT_TRUE(folder->is_dir);
    vxfile_node* file = folder->next_node();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->name.str(), "file.txt");
    EXPECT_EQ(file->size, 6u);
    EXPECT_EQ(file->attributes, 0777u);
}

TEST_F(Scripted, MultiLineRepliesEndOnlyAtTheirOwnCodeAndASpace) {
    start("multiline-ok", false);
    ASSERT_EQ(ftp_.open_connection(), 0) << log_.all();
    EXPECT_EQ(ftp_.reply_code, 220);
    EXPECT_EQ(ftp_.reply_lines.count(), 6);
    ASSERT_EQ(ftp_.login_user(), 0);
    ASSERT_EQ(ftp_.send_command("SYST"), 0);
    EXPECT_EQ(ftp_.reply_code, 215);
    EXPECT_EQ(ftp_.reply_lines.count(), 3);
    // An empty line inside a multi-line reply is part of it.
    ASSERT_EQ(ftp_.send_command("PWD"), 0);
    EXPECT_EQ(ftp_.reply_code, 257);
    EXPECT_EQ(ftp_.reply_lines.count(), 3);
    ASSERT_EQ(ftp_.send_command("NOOP"), 0);
    EXPECT_EQ(ftp_.reply_code, 200);
}

TEST_F(Scripted, RepliesEndingInLineFeedOnly) {
    start("bare-lf");
    ASSERT_EQ(ftp_.go_to_start_directory(), 0);
    ASSERT_EQ(download("size-1000", local_.file("x")), 0) << log_.all();
    EXPECT_TRUE(read_bytes(local_.file("x")) == pattern(1000));
}

TEST_F(Scripted, MalformedReplyDropsTheConnection) {
    start("malformed");
    EXPECT_EQ(ftp_.print_directory(), FTP_MALFORMED_REPLY);
    EXPECT_FALSE(ftp_.connected);
    EXPECT_FALSE(ftp_.logged_in);
    EXPECT_EQ(ftp_.print_directory(), FTP_NOT_CONNECTED);
    EXPECT_TRUE(log_.contains("< ok, whatever you say"));
}

TEST_F(Scripted, OverlongReplyLine) {
    start("long-line", false);
    EXPECT_EQ(ftp_.open_connection(), LINE_TOO_LONG);
    EXPECT_FALSE(ftp_.connected);
}

TEST_F(Scripted, Reply421InTheMiddleEndsTheLogin) {
    start("421-mid");
    EXPECT_EQ(ftp_.print_directory(), 0);
    EXPECT_EQ(ftp_.change_directory("x"), FTP_NOT_CONNECTED);
    EXPECT_FALSE(ftp_.logged_in);
    EXPECT_EQ(ftp_.reply_code, 421);
    // The message carries the server's words.
    vxval message;
    ftp_.error_text(FTP_NOT_CONNECTED, message);
    EXPECT_NE(message.str().find("421 Service not available"), std::string::npos);
}

TEST_F(Scripted, PasvRefusedFallsBackToPortForGood) {
    start("pasv-502");
    ftp_.allow_passive_drop_to_port = 1;
    ASSERT_EQ(download("size-70000", local_.file("a")), 0) << log_.all();
    EXPECT_TRUE(read_bytes(local_.file("a")) == pattern(70000));
    EXPECT_EQ(ftp_.passive, 0);
    EXPECT_TRUE(log_.contains("> PORT 127,0,0,1,"));
    // Later transfers go straight to PORT.
    log_.lines.clear();
    ASSERT_EQ(download("size-10", local_.file("b")), 0);
    EXPECT_FALSE(log_.contains("> PASV"));
}

TEST_F(Scripted, PasvRefusedWithoutFallback) {
    start("pasv-502");
    ftp_.allow_passive_drop_to_port = 0;
    EXPECT_EQ(download("size-10", local_.file("a")), FTP_PASV_REFUSED);
    EXPECT_EQ(ftp_.passive, 1);
    EXPECT_EQ(ftp_.pipe, nullptr);
    EXPECT_EQ(ftp_.print_directory(), 0);
}

// Once a transfer went through, PASV and the transfer command leave together. A PASV refused
// then still has the command's own reply to read: the session stays in step and the PORT
// fall-back (or the refusal) follows as without pipelining.
class PipelinedPasv : public Scripted, public ::testing::WithParamInterface<int> {};

TEST_P(PipelinedPasv, RefusedLaterStaysInStep) {
    const int fallback = GetParam();
    start("pasv-once");
    ftp_.allow_passive_drop_to_port = fallback;
    ASSERT_EQ(download("size-3000", local_.file("a")), 0) << log_.all();
    log_.lines.clear();
    const int r = download("size-70000", local_.file("b"));
    const std::string dialogue = log_.all();
    // Both commands went out before the first reply came back.
    ASSERT_NE(dialogue.find("> PASV"), std::string::npos) << dialogue;
    EXPECT_LT(dialogue.find("> RETR size-70000"), dialogue.find("< 502")) << dialogue;
    EXPECT_NE(dialogue.find("< 425 Use PORT or PASV first."), std::string::npos) << dialogue;
    if (fallback) {
        ASSERT_EQ(r, 0) << dialogue;
        EXPECT_TRUE(read_bytes(local_.file("b")) == pattern(70000));
        EXPECT_TRUE(log_.contains("> PORT 127,0,0,1,"));
    } else {
        EXPECT_EQ(r, FTP_PASV_REFUSED);
    }
    // In step: the next command gets its own reply.
    EXPECT_EQ(ftp_.print_directory(), 0) << log_.all();
    EXPECT_EQ(ftp_.current_path.str(), "/");
}

INSTANTIATE_TEST_SUITE_P(Fallback, PipelinedPasv, ::testing::Values(1, 0));

// A PASV refused (its ports busy) while the transfer command already left, and a server that
// never answers that command: the session is out of step and ends after a short wait, not the
// whole time-out; a new login then moves the file.
TEST_F(Scripted, PipelinedPasvRefusedWithTheCommandUnansweredEndsTheSession) {
    start("pasv-busy-silent");
    ftp_.timeout = 60;
    ftp_.allow_passive_drop_to_port = 0;
    ASSERT_EQ(download("size-3000", local_.file("a")), 0) << log_.all();
    log_.lines.clear();
    EXPECT_NE(download("size-70000", local_.file("b")), 0) << log_.all();
    EXPECT_TRUE(log_.contains("< 425 PASV: Address already in use")) << log_.all();
    EXPECT_FALSE(ftp_.connected) << log_.all();
    EXPECT_FALSE(std::ifstream(local_.file("b")).good()) << "a file was left behind";
    ASSERT_EQ(ftp_.log_in(), 0) << log_.all();
    ASSERT_EQ(download("size-70000", local_.file("b")), 0) << log_.all();
    EXPECT_TRUE(read_bytes(local_.file("b")) == pattern(70000));
}

// Once PASV and the transfer command go out together, a name with a line break still never
// reaches the server as a second command, and the session stays in step.
TEST_F(Scripted, NameWithALineBreakOnAPipeliningSessionIsRefused) {
    start("plain");
    ASSERT_EQ(download("size-3000", local_.file("a")), 0) << log_.all();
    log_.lines.clear();
    EXPECT_EQ(download("size-10\r\nDELE x", local_.file("b")), FTP_BAD_COMMAND_TEXT);
    EXPECT_FALSE(log_.contains("> DELE")) << log_.all();
    // In step: the next transfer and command get their own replies.
    ASSERT_EQ(download("size-4000", local_.file("c")), 0) << log_.all();
    EXPECT_TRUE(read_bytes(local_.file("c")) == pattern(4000));
    EXPECT_EQ(ftp_.print_directory(), 0) << log_.all();
}

// A log narrowed to failures gets no command, reply or status line, and still every failure.
TEST_F(Scripted, ANarrowedLogGetsOnlyTheKindsItAskedFor) {
    start("plain", false);
    ftp_.log_kinds = 1u << LOG_ERROR;
    ASSERT_EQ(ftp_.log_in(), 0) << log_.all();
    ASSERT_EQ(download("size-3000", local_.file("a")), 0) << log_.all();
    EXPECT_TRUE(log_.lines.empty()) << log_.all();
    EXPECT_EQ(download("size-10\r\nDELE x", local_.file("b")), FTP_BAD_COMMAND_TEXT);
    ASSERT_EQ(log_.lines.size(), 1u) << log_.all();
    EXPECT_EQ(log_.lines[0].rfind(log_mark(LOG_ERROR), 0), 0u) << log_.all();
    EXPECT_NE(log_.lines[0].find("size-10"), std::string::npos) << log_.all();
}

TEST_F(Scripted, PasvNamingAnotherAddressIsNotFollowed) {
    start("pasv-elsewhere");
    ASSERT_EQ(download("size-5000", local_.file("a")), 0) << log_.all();
    EXPECT_TRUE(read_bytes(local_.file("a")) == pattern(5000));
    EXPECT_EQ(ftp_.data_host.str(), "127.0.0.1");
    EXPECT_TRUE(log_.contains("~ PASV address 10.255.255.1 is not the server's; connecting to 127.0.0.1"))
        << log_.all();
}

TEST_F(Scripted, StalledControlConnectionTimesOut) {
    start("stall-control");
    ftp_.control_socket.set_timeout(1, 0);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(ftp_.print_directory(), NET_TIMED_OUT);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4));
    EXPECT_FALSE(ftp_.connected);
    vxval message;
    ftp_.error_text(NET_TIMED_OUT, message);
    EXPECT_EQ(message.str(), "Error 1000");  // no phrase table here: the code stands in
}

TEST_F(Scripted, StalledDataConnectionTimesOut) {
    start("stall-data");
    ftp_.timeout = 1;
    ftp_.control_socket.set_timeout(1, 0);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(download("size-100", local_.file("a")), NET_TIMED_OUT);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    EXPECT_EQ(ftp_.pipe, nullptr);
}

TEST_F(Scripted, DroppedDataConnectionFails) {
    start("drop-data");
    EXPECT_EQ(download("size-3000000", local_.file("a")), FTP_UNEXPECTED_REPLY);
    EXPECT_EQ(ftp_.reply_code, 426);
    EXPECT_LT(read_bytes(local_.file("a")).size(), 3000000u);
}

TEST_F(Scripted, DroppedDataConnectionFailsEvenWhenTheServerClaimsSuccess) {
    start("drop-data-226");
    const int r = download("size-3000000", local_.file("a"));
    EXPECT_EQ(ftp_.reply_code, 226);
    // A reset data connection means missing bytes whatever the server says afterwards.
    EXPECT_EQ(r, NET_CANT_READ);
}

TEST_F(Scripted, ActiveModeAdmitsOnlyTheServersAddress) {
    start("port-foreign");
    ftp_.passive = 0;
    ftp_.accept_wait = 2;
    // Nobody else may connect: the foreign connection is closed, and the wait for the
    // server's own runs out (or the server gives up first).
    const int r = download("size-1000", local_.file("a"));
    EXPECT_TRUE(r == NET_TIMED_OUT || r == FTP_UNEXPECTED_REPLY) << r << log_.all();
    EXPECT_EQ(read_bytes(local_.file("a")), "");
    // The same server's own address is admitted.
    ASSERT_EQ(ftp_.send_command("NOOP"), 0);
}

TEST_F(Scripted, UploadReachesTheServerByteForByte) {
    start("plain");
    const std::string bytes = random_bytes(300001, 11);
    ASSERT_TRUE(write_bytes(local_.file("up"), bytes));
    for (const bool passive : {true, false}) {
        ftp_.passive = passive;
        ASSERT_EQ(upload(local_.file("up"), "x"), 0) << log_.all();
        EXPECT_NE(ftp_.reply_lines.first_node()->value.str().find("Received 300001 bytes"), std::string::npos);
    }
    // ASCII mode turns lone line feeds into CR LF on the wire, exactly.
    ASSERT_TRUE(write_bytes(local_.file("text"), "one\ntwo\r\n\nthree"));
    ASSERT_EQ(upload(local_.file("text"), "t", TRANSFER_ASCII), 0);
    EXPECT_NE(ftp_.reply_lines.first_node()->value.str().find("Received 17 bytes, md5 "
                                                               "a510fd69264ce6ba375f9ec3c1c724ed"),
              std::string::npos)
        << ftp_.reply_lines.first_node()->value.str();
}

TEST_F(Scripted, SiteChmodRefusedIsNotAskedAgain) {
    start("chmod-refused");
    EXPECT_EQ(ftp_.chmod("file.txt", "644"), FTP_REFUSED);
    EXPECT_EQ(ftp_.chmod_supported, 0);
    log_.lines.clear();
    EXPECT_EQ(ftp_.chmod("file.txt", "644"), FTP_CHMOD_UNSUPPORTED);
    EXPECT_FALSE(log_.contains("SITE"));
    // A new login asks again.
    ASSERT_EQ(ftp_.log_in(), 0);
    EXPECT_EQ(ftp_.chmod_supported, 1);
}

TEST_F(Scripted, RecursionStopsWhenTheServerAnswersWithAnotherFolder) {
    start("pwd-root");
    ASSERT_EQ(ftp_.go_to_start_directory(), 0);
    ASSERT_EQ(ftp_.list_directory(""), 0);
    vxfile_node* folder = ftp_.current_node->first_child_node();
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(folder->name.str(), "folder");
    ftp_.child_action = &ftp_control::delete_node;
    ftp_.dir_action = &ftp_control::remove_directory;
    // CWD folder "succeeds" but PWD says "/": walking on would list the root again and free the
    // very nodes being walked.
    EXPECT_EQ(ftp_.delete_node(folder), FTP_RECURSIVE_FAILED);
    EXPECT_NE(ftp_.failure_text.str().find("257"), std::string::npos);
    EXPECT_EQ(ftp_.current_node->first_child_node(), folder);
}

TEST_F(Scripted, TimeDifferenceOfAServerTwoHoursAhead) {
    start("clock-ahead");
    ASSERT_EQ(ftp_.go_to_start_directory(), 0);
    ASSERT_EQ(ftp_.detect_time_difference(), 0) << log_.all();
    EXPECT_GE(ftp_.time_difference, 7200 - 61);
    EXPECT_LE(ftp_.time_difference, 7200 + 1);
    EXPECT_TRUE(log_.contains("> DELE "));
}

TEST_F(Scripted, RawCommandLinesRefuseDataCommands) {
    start("plain");
    uint32_t kinds = 0;
    EXPECT_EQ(ftp_.send_command_lines("NOOP\r\nLIST -la\r\n\r\nsyst\nRETR x", &kinds), 0);
    EXPECT_EQ(kinds, 1u << CMD_SYST);  // NOOP's kind, 33, has no bit
    EXPECT_TRUE(log_.contains("! LIST -la"));
    EXPECT_TRUE(log_.contains("! RETR x"));
    EXPECT_TRUE(log_.contains("> syst"));
    EXPECT_FALSE(log_.contains("> LIST"));
    // A command text holding a line break is never sent.
    EXPECT_EQ(ftp_.delete_file("a\r\nRMD b"), FTP_BAD_COMMAND_TEXT);
    EXPECT_FALSE(log_.contains("> RMD"));
    EXPECT_TRUE(ftp_.connected);
}

TEST_F(Scripted, KeepAliveCyclesThroughHarmlessCommands) {
    start("plain");
    ftp_.keep_alive_interval = 1;
    for (int i = 0; i < 5; ++i) ftp_.keep_alive_tick();
    EXPECT_FALSE(log_.contains("> TYPE I"));
    ftp_.keep_alive_tick();  // the sixth tick passes five times the interval
    EXPECT_TRUE(log_.contains("> TYPE I"));
    for (int i = 0; i < 6; ++i) ftp_.keep_alive_tick();
    EXPECT_TRUE(log_.contains("> HELP"));
    EXPECT_EQ(ftp_.busy.load(), 0);
    // A held connection is left alone.
    ASSERT_EQ(ftp_.try_acquire(), 0);
    log_.lines.clear();
    for (int i = 0; i < 20; ++i) ftp_.keep_alive_tick();
    EXPECT_TRUE(log_.lines.empty());
    ftp_.release();
}

TEST_F(Scripted, StopFromAnotherThreadEndsATransferAtOnce) {
    start("stall-data");
    std::thread stopper([this] {
        // Waits until the data connection exists, then stops it.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> guard(ftp_.lock);
                if (ftp_.passive_data) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ftp_.stop_data_transfer();
        ftp_.break_connection();  // the stalled server never sends its final reply
    });
    const auto begun = std::chrono::steady_clock::now();
    const int r = download("size-100", local_.file("a"));
    stopper.join();
    EXPECT_NE(r, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
    EXPECT_EQ(ftp_.pipe, nullptr);
}

}  // namespace

TEST_F(Scripted, ListedNamesThatCouldNameAnotherPathAreDroppedAndLogged) {
    start("queue-faults");
    ASSERT_EQ(ftp_.change_directory("/evil"), 0) << log_.all();
    ASSERT_EQ(ftp_.set_current_path("/evil", true), 0);
    ASSERT_EQ(ftp_.list_directory(""), 0) << log_.all();
    std::vector<std::string> names;
    for (vxfile_node* n = ftp_.current_node->first_child_node(); n; n = n->next_node()) names.push_back(n->name.str());
    for (const std::string& name : names) {
        EXPECT_TRUE(name.find('/') == std::string::npos && name != "." && name != "..") << name;
    }
    const std::string log = log_.all();
    EXPECT_NE(log.find("Refused a listed name that could name another path: \"../escape-size-10\""), std::string::npos)
        << log;
    EXPECT_NE(log.find("\"a/b-size-10\""), std::string::npos) << log;
    // "." and ".." are ordinary entries of a listing, not worth an error line.
    EXPECT_EQ(log.find("path: \"..\"\r\n"), std::string::npos) << log;
}

// ---- the local side of transfers: nothing sent for an unreadable file, downloads that fail
// leave the target as it was

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

int64_t modified_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

class ScriptedTransfer : public Scripted {
protected:
    // A download as the queue and the command-line client run it: through a bound item.
    int fetch(const std::string& remote, const std::string& local, uint32_t type = TRANSFER_BINARY) {
        item_.direction = 1;
        item_.local_path.assign(local.c_str());
        item_.remote_path.assign(remote.c_str());
        item_.transfer_type = type;
        ftp_.bind_queue_item(&item_);
        const int r = ftp_.transfer_bound_item(type);
        ftp_.bind_queue_item(nullptr);
        return r;
    }
    // A fresh item for the next case (the item holds an atomic and cannot be assigned).
    void reset_item() {
        item_.~ftp_transfer_item();
        new (&item_) ftp_transfer_item();
    }
    ftp_transfer_item item_;
};

}  // namespace

TEST_F(ScriptedTransfer, UploadOfAFileThatCannotBeReadSendsNothing) {
    start("plain");
    ASSERT_TRUE(write_bytes(local_.file("locked"), "data"));
    vxval locked_path(local_.file("locked").c_str());
    // Another handle holds the file exclusively (as a writer that is not done with it would).
    const vx_file holder = open_file(locked_path, "w");
    ASSERT_NE(holder, VX_INVALID_FILE);
    ASSERT_EQ(::mkdir(local_.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(local_.file("pipe").c_str(), 0644), 0);  // opening it would wait for a writer
    for (const std::string& path :
         {local_.file("missing"), local_.file("folder"), local_.file("locked"), local_.file("pipe")}) {
        log_.lines.clear();
        EXPECT_EQ(upload(path, "remote-file"), FTP_LOCAL_FILE) << path;
        // Not even PASV: a STOR that went out would empty the remote file.
        EXPECT_FALSE(log_.contains("STOR")) << log_.all();
        EXPECT_FALSE(log_.contains("PASV")) << log_.all();
        // The message names the file and the system's reason.
        vxval message;
        ftp_.error_text(FTP_LOCAL_FILE, message);
        EXPECT_NE(message.str().find(path + ": "), std::string::npos) << message.str();
    }
    close_file(holder);
    ASSERT_EQ(ftp_.send_command("NOOP"), 0);
    EXPECT_EQ(ftp_.reply_code, 200);
}

TEST_F(ScriptedTransfer, FailedDownloadsLeaveTheTargetAsItWas) {
    const struct {
        const char* scenario;
        const char* remote;
        int64_t listed_size;  // what the caller knows; -1 unknown
        int result;
        bool some_bytes;      // whether any bytes arrived
    } cases[] = {
        {"drop-data", "size-3000000", -1, FTP_UNEXPECTED_REPLY, true},
        {"drop-data-226", "size-3000000", -1, NET_CANT_READ, true},
        // The opening reply announces the size: half of it with "226" is not a download.
        {"short-announced", "size-100000", -1, FTP_SIZE_MISMATCH, true},
        // The listing gave the size; the server sends half and claims success.
        {"queue-faults", "short-size-100000", 100000, FTP_SIZE_MISMATCH, true},
        {"queue-faults", "refused-file", -1, FTP_REFUSED, false},
        {"stall-data", "size-100", -1, NET_TIMED_OUT, false},
    };
    for (const auto& c : cases) {
        for (const bool keep_partial : {false, true}) {
            SCOPED_TRACE(std::string(c.scenario) + (keep_partial ? " keeping the partial file" : ""));
            start(c.scenario);
            ftp_.timeout = 1;
            ftp_.control_socket.set_timeout(1, 0);
            ftp_.set_file_time = 1;
            const std::string target = local_.file("target");
            ASSERT_TRUE(write_bytes(target, "the good old copy"));
            struct timespec old_time[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), old_time, 0), 0);
            reset_item();
            item_.size = c.listed_size;
            item_.remote_time = 1500000000;
            item_.keep_partial = keep_partial;
            EXPECT_EQ(fetch(c.remote, target), c.result) << log_.all();
            EXPECT_EQ(read_bytes(target), "the good old copy");
            EXPECT_EQ(modified_of(target), 1000000000);
            // A kept partial file is worth keeping only with bytes in it.
            EXPECT_EQ(exists(partial_download_path(target)), keep_partial && c.some_bytes);
            if (c.result == FTP_SIZE_MISMATCH) {
                vxval message;
                ftp_.error_text(c.result, message);
                EXPECT_NE(message.str().find("expected 100000 bytes, received 50000"), std::string::npos)
                    << message.str();
            }
            ::unlink(partial_download_path(target).c_str());
            ftp_.log_out();
        }
    }
}

TEST_F(ScriptedTransfer, CompleteDownloadReplacesTheTargetThenTakesTheRemoteTime) {
    start("plain");
    ftp_.set_file_time = 1;
    const std::string target = local_.file("target");
    ASSERT_TRUE(write_bytes(target, std::string(200000, 'o')));  // longer than the new copy
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    item_.size = 70000;
    item_.remote_time = 1500000000;
    ASSERT_EQ(fetch("size-70000", target), 0) << log_.all();
    EXPECT_TRUE(read_bytes(target) == pattern(70000));
    EXPECT_EQ(modified_of(target), 1500000000);
    EXPECT_FALSE(exists(partial_download_path(target)));
    // A private file stays private when a new copy replaces it.
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The size from the opening reply alone passes too; so does an unknown size.
    reset_item();
    ASSERT_EQ(fetch("size-1000", target), 0);
    EXPECT_TRUE(read_bytes(target) == pattern(1000));
}

TEST_F(ScriptedTransfer, ResumeContinuesThePartialFileWhereTheServerCan) {
    const struct {
        const char* scenario;
        uint32_t type;
        const char* partial;  // what an earlier attempt left
        bool rest_sent;
    } cases[] = {
        {"plain", TRANSFER_BINARY, "prefix", true},
        // REST refused: the download starts over and the stale bytes go.
        {"rest-refused", TRANSFER_BINARY, "garbage", true},
        // In ASCII mode the bytes on disk are not those on the wire: no REST.
        {"plain", TRANSFER_ASCII, "garbage", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + c.partial);
        start(c.scenario);
        const std::string target = local_.file("resumed");
        const std::string full = c.type == TRANSFER_ASCII ? std::string("hello\n") : pattern(70000);
        const std::string earlier = std::string(c.partial) == "prefix" ? full.substr(0, 30000) : std::string(30000, 'g');
        ASSERT_TRUE(write_bytes(partial_download_path(target), earlier));
        reset_item();
        item_.resume = true;
        item_.size = c.type == TRANSFER_ASCII ? -1 : 70000;
        log_.lines.clear();
        ASSERT_EQ(fetch(c.type == TRANSFER_ASCII ? "text.txt" : "size-70000", target, c.type), 0) << log_.all();
        EXPECT_EQ(log_.contains("> REST 30000"), c.rest_sent) << log_.all();
        EXPECT_TRUE(read_bytes(target) == full);
        EXPECT_FALSE(exists(partial_download_path(target)));
        ftp_.log_out();
    }
}

TEST_F(ScriptedTransfer, DownloadNeverWritesThroughALinkInPlaceOfThePartialFile) {
    start("plain");
    const std::string outside = local_.file("outside");
    ASSERT_TRUE(write_bytes(outside, "not to be touched"));
    ASSERT_EQ(::mkdir(local_.file("in").c_str(), 0755), 0);
    const std::string target = local_.file("in/target");
    for (const bool resume : {false, true}) {
        ASSERT_EQ(::symlink(outside.c_str(), partial_download_path(target).c_str()), 0);
        reset_item();
        item_.resume = resume;
        EXPECT_EQ(fetch("size-1000", target), FTP_LOCAL_FILE) << log_.all();
        EXPECT_EQ(read_bytes(outside), "not to be touched");
        EXPECT_FALSE(exists(target));
        ::unlink(partial_download_path(target).c_str());
    }
}

TEST_F(ScriptedTransfer, FailedAppendingDownloadCutsTheTargetBack) {
    start("drop-data");
    const std::string target = local_.file("appended");
    ASSERT_TRUE(write_bytes(target, "kept"));
    ftp_.overwrite_mode = 2;
    item_.overwrite_mode = 2;
    EXPECT_EQ(fetch("size-3000000", target), FTP_UNEXPECTED_REPLY);
    EXPECT_EQ(read_bytes(target), "kept");
    EXPECT_FALSE(exists(partial_download_path(target)));
}

TEST_F(ScriptedTransfer, AsciiDownloadStoresLfLines) {
    start("plain");
    const std::string target = local_.file("text");
    ASSERT_EQ(fetch("any.txt", target, TRANSFER_ASCII), 0) << log_.all();
    EXPECT_EQ(read_bytes(target), "hello\n");
    ASSERT_EQ(fetch("any.txt", target, TRANSFER_BINARY), 0);
    EXPECT_EQ(read_bytes(target), "hello\r\n");
}

// ---- slow and stalled servers: the time-out is the time without progress, and a reply must
// come whole within it

TEST_F(Scripted, TrickledGreetingTimesOut) {
    start("trickle-greet", false);
    ftp_.timeout = 1;
    EXPECT_EQ(ftp_.open_connection(), NET_TIMED_OUT);
    EXPECT_FALSE(ftp_.connected);
}

TEST_F(Scripted, TrickledReplyTimesOut) {
    start("trickle-reply");
    ftp_.control_socket.set_timeout(1, 0);
    EXPECT_EQ(ftp_.print_directory(), NET_TIMED_OUT);
    EXPECT_FALSE(ftp_.connected);
}

TEST_F(Scripted, StalledUploadTimesOut) {
    start("stall-store");
    ftp_.timeout = 1;
    ftp_.control_socket.set_timeout(1, 0);
    // More than the socket buffers of both ends hold.
    ASSERT_TRUE(write_bytes(local_.file("big"), std::string(48 << 20, 'u')));
    EXPECT_EQ(upload(local_.file("big"), "big"), NET_TIMED_OUT);
    EXPECT_EQ(ftp_.pipe, nullptr);
}

TEST_F(Scripted, ConnectTimeOutNamesHostAndPort) {
    // A listener whose queue is full: the next connect is never answered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ftp_.host.assign("127.0.0.1");
    ftp_.port = static_cast<uint16_t>(port);
    ftp_.timeout = 1;
    const int r = ftp_.open_connection();
    EXPECT_EQ(r, FTP_CONNECT_TIMED_OUT);
    vxval message;
    ftp_.error_text(r, message);
    EXPECT_NE(message.str().find("127.0.0.1:" + std::to_string(port)), std::string::npos) << message.str();
    ::close(filler);
    ::close(listener);
}

// ---- listings without end

TEST_F(Scripted, EndlessListingFailsAndKeepsTheFolder) {
    const struct {
        const char* path;
        listing_limits limits;
        int result;
        const char* message;
    } cases[] = {
        {"/many", {65536, 100000, 64 << 20, -1}, FTP_LISTING_TOO_LARGE, "more than 100000 entries"},
        {"/one-line", {65536, 100000, 64 << 20, -1}, FTP_LISTING_LINE_TOO_LONG, "more than 65536 bytes"},
        // The other bounds as they are by default: the memory the entries hold stops it first.
        {"/many", {65536, 10000000, 2147483648LL, 32 << 20}, FTP_LISTING_TOO_LARGE, "more than 32 MiB of memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        start("endless-list");
        ftp_.listing_bounds = c.limits;
        ASSERT_EQ(ftp_.set_current_path("/", true), 0);
        // What the folder held before this listing.
        ftp_.tree.remove_children(ftp_.current_node);
        auto known = std::make_unique<vxfile_node>();
        known->name.assign("known-file");
        ftp_.tree.append_child(known.release(), ftp_.current_node);
        const size_t in_use = mallinfo2().uordblks;
        EXPECT_EQ(ftp_.list_directory(c.path), c.result) << log_.all();
        // The entries taken before the bound are freed with the failed listing.
        EXPECT_LT(mallinfo2().uordblks, in_use + (4u << 20));
        vxfile_node* child = ftp_.current_node->first_child_node();
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->name.str(), "known-file");
        EXPECT_EQ(child->next_node(), nullptr);
        vxval message;
        ftp_.error_text(c.result, message);
        EXPECT_NE(message.str().find(c.message), std::string::npos) << message.str();
        ftp_.log_out();
    }
}

TEST_F(Scripted, ListedNamesWithControlCharactersAreDroppedAndLoggedEscaped) {
    start("control-names");
    ASSERT_EQ(ftp_.set_current_path("/", true), 0);
    ASSERT_EQ(ftp_.list_directory(""), 0) << log_.all();
    std::vector<std::string> names;
    for (vxfile_node* n = ftp_.current_node->first_child_node(); n; n = n->next_node()) names.push_back(n->name.str());
    // "report" must not be asked for in place of "report\rrm": the whole name is refused.
    EXPECT_EQ(names, std::vector<std::string>{"fine.txt"});
    const std::string log = log_.all();
    EXPECT_NE(log.find("\"report\\x0drm\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"\\x1b]0;title\\x07name\""), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

// Commands sent together: a server that loses what came behind the first line of a read, one
// that answers late (in order) and a well-behaved one. Every file arrives whole, SIZE's answer
// is the one the bytes are judged against, and only the losing server makes the connection
// fall back to one command at a time (with a log line) - after a fresh log-in.
struct pipelining_case {
    const char* scenario;
    bool falls_back;
};

class CommandsSentTogether : public Scripted, public ::testing::WithParamInterface<pipelining_case> {
protected:
    int download_asking(const std::string& remote, const std::string& local, ftp_transfer_item& item) {
        item.direction = 1;
        item.remote_path.assign(remote.c_str());
        item.local_path.assign(local.c_str());
        item.ask_size = true;
        item.ask_time = true;
        ftp_.bind_queue_item(&item);
        ftp_.local_path.assign(local.c_str());
        const int r = ftp_.transfer(true, remote, TRANSFER_BINARY, &ftp_control::retrieve);
        ftp_.bind_queue_item(nullptr);
        return r;
    }
};

TEST_P(CommandsSentTogether, FilesArriveWholeAndRepliesStayMatched) {
    const pipelining_case& c = GetParam();
    start(c.scenario);
    EXPECT_EQ(log_.contains("one command at a time"), c.falls_back) << log_.all();
    EXPECT_EQ(ftp_.may_pipeline(), !c.falls_back);
    // The start folder came with the log-in (no PWD of its own) unless the server lost it.
    log_.lines.clear();
    ASSERT_EQ(ftp_.go_to_start_directory(), 0) << log_.all();
    EXPECT_EQ(log_.contains("> PWD"), c.falls_back) << log_.all();
    EXPECT_EQ(ftp_.current_path.str(), "/");
    for (const size_t n : {size_t{3000}, size_t{70000}, size_t{5}}) {
        ftp_transfer_item item;
        const std::string local = local_.file("f" + std::to_string(n));
        ASSERT_EQ(download_asking("size-" + std::to_string(n), local, item), 0) << log_.all();
        EXPECT_TRUE(read_bytes(local) == pattern(n)) << n;
        EXPECT_EQ(item.announced_size, static_cast<int64_t>(n));
    }
    ASSERT_EQ(ftp_.list_directory(""), 0) << log_.all();
    ASSERT_NE(ftp_.current_node, nullptr);
    EXPECT_NE(ftp_.current_node->first_child_node(), nullptr);
    // Still in step: a plain command gets its own answer.
    EXPECT_EQ(ftp_.print_directory(), 0) << log_.all();
    EXPECT_EQ(ftp_.reply_code, 257);
}

INSTANTIATE_TEST_SUITE_P(Servers, CommandsSentTogether,
                         ::testing::Values(pipelining_case{"plain", false}, pipelining_case{"drop-pipelined", true},
                                           pipelining_case{"late-pipelined", false}),
                         [](const auto& info) {
                             std::string name = info.param.scenario;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The server goes away in the middle of SIZE, PASV and RETR sent together: the transfer fails
// as a lost connection, leaves no file, and the next log-in moves the file whole.
TEST_F(Scripted, GoneInTheMiddleOfCommandsSentTogether) {
    start("421-pipelined");
    ftp_transfer_item item;
    item.direction = 1;
    item.ask_size = true;
    const std::string local = local_.file("a");
    item.local_path.assign(local.c_str());
    item.remote_path.assign("size-70000");
    ftp_.bind_queue_item(&item);
    ftp_.local_path.assign(local.c_str());
    EXPECT_EQ(ftp_.transfer(true, "size-70000", TRANSFER_BINARY, &ftp_control::retrieve), FTP_NOT_CONNECTED)
        << log_.all();
    EXPECT_FALSE(ftp_.logged_in);
    EXPECT_FALSE(std::ifstream(local).good()) << "a file was left behind";
    EXPECT_FALSE(std::ifstream(partial_download_path(local)).good()) << "a partial file was left behind";
    ASSERT_EQ(ftp_.log_in(), 0) << log_.all();
    ftp_.local_path.assign(local.c_str());
    ASSERT_EQ(ftp_.transfer(true, "size-70000", TRANSFER_BINARY, &ftp_control::retrieve), 0) << log_.all();
    ftp_.bind_queue_item(nullptr);
    EXPECT_TRUE(read_bytes(local) == pattern(70000));
    EXPECT_EQ(item.announced_size, 70000);
}

// The next PASV behind the current transfer's command: on a server that reads commands only
// between transfers its answer comes after the transfer's end and opens the next data
// connection without a round trip of its own. Downloads, a listing and an upload in a row stay
// byte-exact and matched; a server that answers it during the transfer is caught, and the
// connection goes on one command at a time after a fresh log-in.
class PassiveAhead : public CommandsSentTogether {
protected:
    // A PASV sent right behind a transfer or listing command.
    int ahead_count() {
        std::lock_guard<std::mutex> guard(log_.lock);
        int n = 0;
        for (size_t i = 1; i < log_.lines.size(); ++i)
            if (log_.lines[i].rfind("> PASV", 0) == 0 &&
                (log_.lines[i - 1].rfind("> RETR", 0) == 0 || log_.lines[i - 1].rfind("> STOR", 0) == 0 ||
                 log_.lines[i - 1].rfind("> LIST", 0) == 0))
                ++n;
        return n;
    }
};

TEST_F(PassiveAhead, InOrderServerGetsTheNextPasvEarly) {
    start("in-order");
    for (const size_t n : {size_t{3000}, size_t{70000}, size_t{1}, size_t{200000}}) {
        ftp_transfer_item item;
        const std::string local = local_.file("f" + std::to_string(n));
        ASSERT_EQ(download_asking("size-" + std::to_string(n), local, item), 0) << log_.all();
        EXPECT_TRUE(read_bytes(local) == pattern(n)) << n;
    }
    ASSERT_EQ(ftp_.list_directory(""), 0) << log_.all();
    ASSERT_TRUE(write_bytes(local_.file("up"), pattern(50000)));
    ASSERT_EQ(upload(local_.file("up"), "up"), 0) << log_.all();
    EXPECT_TRUE(log_.contains("Received 50000 bytes")) << log_.all();
    ftp_transfer_item last;
    ASSERT_EQ(download_asking("size-4096", local_.file("last"), last), 0) << log_.all();
    EXPECT_TRUE(read_bytes(local_.file("last")) == pattern(4096));
    EXPECT_GE(ahead_count(), 4) << log_.all();
    EXPECT_FALSE(log_.contains("one command at a time")) << log_.all();
    // Still in step after all of it.
    EXPECT_EQ(ftp_.print_directory(), 0) << log_.all();
    EXPECT_EQ(ftp_.reply_code, 257);
}

TEST_F(PassiveAhead, ServerThatAnswersItDuringTheTransferIsCaught) {
    start("in-order-eager");
    ftp_transfer_item first;
    ASSERT_EQ(download_asking("size-3000", local_.file("a"), first), 0) << log_.all();
    ftp_transfer_item second;
    EXPECT_EQ(download_asking("size-70000", local_.file("b"), second), FTP_PIPELINING_LOST) << log_.all();
    EXPECT_TRUE(log_.contains("out of turn")) << log_.all();
    EXPECT_FALSE(ftp_.connected);
    EXPECT_FALSE(std::ifstream(local_.file("b")).good()) << "a file was left behind";
    EXPECT_FALSE(std::ifstream(partial_download_path(local_.file("b"))).good());
    ASSERT_EQ(ftp_.log_in(), 0) << log_.all();
    EXPECT_FALSE(ftp_.may_pipeline());
    log_.lines.clear();
    for (const char* name : {"b", "c"}) {
        ftp_transfer_item again;
        ASSERT_EQ(download_asking("size-70000", local_.file(name), again), 0) << log_.all();
        EXPECT_TRUE(read_bytes(local_.file(name)) == pattern(70000));
    }
    EXPECT_EQ(ahead_count(), 0) << log_.all();
}
