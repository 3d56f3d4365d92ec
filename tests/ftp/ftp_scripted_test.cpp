// ftp_control against the scripted server: what no real server does on request - DOS listings,
// odd multi-line and malformed replies, 421 mid-session, PASV refused or pointing elsewhere,
// stalls, dropped data connections, a foreign active-mode peer, hostile PWD answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "ftp/ftp_control.h"
#include "ftp/listing_parser.h"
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
