// What ftp_control does without a server: session ownership across threads, the remote tree
// built from reported paths, local names from server names, and messages from the phrase table.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "config/language_keys.h"
#include "config/vxlang.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_control.h"
#include "net/vx_inet_server.h"

namespace {

using clock_type = std::chrono::steady_clock;

// busy is a flag, not a depth: it reads 1 after two acquires, still 1 after one release, and 0
// after the second.
TEST(FtpSession, OwnershipBelongsToOneThreadAtATime) {
    ftp_control c;
    ASSERT_EQ(c.try_acquire(), 0);
    EXPECT_EQ(c.try_acquire(), 0);  // the owner may take it again
    int other = -1;
    // The thread is joined before anything is checked, so other needs no atomic: the join makes
    // its write visible here.
    std::thread([&] {
        other = c.try_acquire();
        c.release();  // not the owner: no effect
    }).join();
    EXPECT_EQ(other, FTP_BUSY);
    EXPECT_EQ(c.busy.load(), 1);
    // Holds nest: the inner release leaves the outer hold in place.
    c.release();
    EXPECT_EQ(c.busy.load(), 1);
    std::thread([&] { other = c.try_acquire(); }).join();
    EXPECT_EQ(other, FTP_BUSY);
    c.release();
    EXPECT_EQ(c.busy.load(), 0);
    // The session is free now, so this thread becomes its owner and must release it itself; a
    // release from the main thread would have no effect.
    std::thread([&] {
        other = c.try_acquire();
        c.release();
    }).join();
    EXPECT_EQ(other, 0);
}

// The first half shows that a release ends the wait early, the second that a wait nobody ends
// gives up after its own time-out.
TEST(FtpSession, WaitingAcquireWakesOnRelease) {
    ftp_control c;
    ASSERT_EQ(c.try_acquire(), 0);
    std::atomic<int> result{-1};
    std::atomic<bool> started{false};
    clock_type::time_point got;
    std::thread waiter([&] {
        started = true;
        result = c.acquire_waiting(5000);
        got = clock_type::now();
        c.release();
    });
    while (!started) std::this_thread::yield();
    // started only tells that the thread runs. The pause gives it time to enter acquire_waiting,
    // so that the release below meets a real waiter.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Read before the release, so the measured span covers the release itself as well as the
    // wake-up.
    const auto released = clock_type::now();
    c.release();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    // Woken by the release itself, not by a polling round.
    EXPECT_LT(got - released, std::chrono::milliseconds(50));

    ASSERT_EQ(c.try_acquire(), 0);
    std::thread([&] {
        const auto begun = clock_type::now();
        result = c.acquire_waiting(150);
        // 10 ms less than the 150 asked for, as leeway for timer rounding.
        EXPECT_GE(clock_type::now() - begun, std::chrono::milliseconds(140));
    }).join();
    EXPECT_EQ(result.load(), FTP_BUSY);
    c.release();
}

TEST(FtpSession, CommandsNeedAConnection) {
    ftp_control c;
    EXPECT_EQ(c.send_command("NOOP"), FTP_NOT_CONNECTED);
    EXPECT_EQ(c.read_reply(), FTP_NOT_CONNECTED);
    EXPECT_EQ(c.change_directory("x"), FTP_NOT_CONNECTED);
    EXPECT_EQ(c.list_directory(""), FTP_NOT_CONNECTED);
    EXPECT_EQ(c.transfer(true, "x", 0, &ftp_control::retrieve), FTP_NOT_CONNECTED);
    EXPECT_EQ(c.send_command_lines("NOOP"), FTP_NOT_CONNECTED);
    // The same call gave FTP_NOT_CONNECTED just before, so the cancel flag is looked at before the
    // connection.
    c.cancel = 1;
    EXPECT_EQ(c.transfer(true, "x", 0, &ftp_control::retrieve), FTP_CANCELLED);
    // None of the failed calls may leave the session held.
    EXPECT_EQ(c.busy.load(), 0);
}

TEST(FtpSession, RefusedConnectIsReportedAtOnce) {
    // A port where nothing listens: bind one, note it, close it.
    vx_inet_server probe;
    // Port 0 lets the system choose a free port, and local_port tells which one it was.
    ASSERT_TRUE(probe.listen_on(0));
    const int free_port = probe.local_port();
    probe.close();
    ftp_control c;
    c.host.assign("127.0.0.1");
    c.port = static_cast<uint16_t>(free_port);
    const auto begun = clock_type::now();
    const int r = c.open_connection();
    // Loopback answers a closed port with a refusal at once, so a longer wait would mean the
    // refusal was missed and a time-out ran instead.
    EXPECT_LT(clock_type::now() - begun, std::chrono::seconds(1));
    // System errors travel as a base plus errno, which keeps them apart from the FTP codes.
    EXPECT_EQ(r, FTP_SYSTEM_ERROR_BASE + ECONNREFUSED);
    vxval message;
    c.error_text(r, message);
    EXPECT_NE(message.str().find("127.0.0.1"), std::string::npos);
}

TEST(FtpSession, SetCurrentPathBuildsTheFolderChain) {
    ftp_control c;
    c.set_current_path("/pub/a/b", true);
    ASSERT_NE(c.current_node, nullptr);
    EXPECT_EQ(c.current_node->name.str(), "b");
    EXPECT_EQ(c.current_path.str(), "/pub/a/b");
    EXPECT_EQ(vxfile_tree::node_path(c.current_node).str(), "/pub/a/b");
    // Kept to compare node identity below; an equal name alone would not show that the folder was
    // reused.
    vxfile_node* b = c.current_node;
    // Existing folders are walked, not made again; empty, "." and ".." parts are skipped, so
    // no node is ever named "..".
    c.set_current_path("/pub//./a/../b/", true);
    // Skipping ".." is not resolving it: "/pub//./a/../b/" leads to /pub/a/b, not to /pub/b.
    EXPECT_EQ(c.current_node, b);
    // Without a leading slash the path starts at the current node, so c is made under b.
    c.set_current_path("c/d", false);
    EXPECT_EQ(c.current_node, b);  // not made current
    ASSERT_NE(b->first_child_node(), nullptr);
    EXPECT_EQ(b->first_child_node()->name.str(), "c");
    EXPECT_TRUE(b->first_child_node()->is_dir);
    // A file of the same name is not taken for the folder.
    auto file = std::make_unique<vxfile_node>();
    file->name.assign("e");
    // The unique_ptr gives the node up to the tree. As the first child it is met before any folder
    // in a search by name alone.
    c.tree.insert_first_child(file.release(), b);
    c.set_current_path("e", true);
    EXPECT_TRUE(c.current_node->is_dir);
    EXPECT_EQ(c.tree.root->name.str(), "");
}

TEST(FtpSession, LocalNamesNeverLeaveTheFolder) {
    // Only the exact names "." and ".." are refused, not leading dots, so "..hidden" passes. A
    // slash anywhere refuses the name.
    const std::pair<const char*, bool> cases[] = {
        {"file.txt", true}, {"name with spaces", true}, {"..", false}, {".", false}, {"", false},
        {"../etc/passwd", false}, {"a/b", false}, {"/abs", false}, {"..hidden", true},
    };
    for (const auto& [name, ok] : cases) {
        std::string out;
        EXPECT_EQ(local_child_path("/tmp/target", name, out), ok) << name;
        if (ok) {
            EXPECT_EQ(out, std::string("/tmp/target/") + name);
        }
    }
    std::string out;
    // The explicit length keeps the NUL inside the name; a plain literal would end after "a" and
    // be accepted.
    EXPECT_FALSE(local_child_path("/tmp/target", std::string("a\0b", 3), out));
    EXPECT_TRUE(local_child_path("/tmp/target/", "x", out));
    EXPECT_EQ(out, "/tmp/target/x");
}

TEST(FtpSession, PortSearchWrapsAndGivesUp) {
    // Holds a block of ports, then asks for the first of them.
    std::vector<std::unique_ptr<vx_inet_server>> held;
    int first = 0;
    // Looks for five neighbouring ports that are all free. One taken port ends the inner loop and
    // the search moves on by 97.
    for (int base = 40100; base < 60000 && held.size() < 5; base += 97) {
        // Destroys the listeners of an incomplete block before the next one is tried.
        held.clear();
        for (int p = base; p < base + 5; ++p) {
            auto s = std::make_unique<vx_inet_server>();
            if (!s->listen_on(p)) break;
            held.push_back(std::move(s));
        }
        first = base;
    }
    ASSERT_EQ(held.size(), 5u);
    vx_inet_server server;
    int used = 0;
    // The third argument is the number of ports to try. With first = 40100, five tries end at
    // 40104, all held; the sixth reaches 40105.
    EXPECT_FALSE(listen_from(server, first, 5, used));
    ASSERT_TRUE(listen_from(server, first, 6, used));
    EXPECT_EQ(used, first + 5);
    server.close();

    // 65535 is followed by 1025.
    vx_inet_server top;
    // Skipped where something else already holds the top port.
    if (top.listen_on(65535)) {
        vx_inet_server wrapped;
        ASSERT_TRUE(listen_from(wrapped, 65535, 2, used));
        EXPECT_EQ(used, 1025);
    }
}

TEST(FtpSession, MessagesComeFromThePhraseTable) {
    vxlang language;
    set_language_keys(language);
    ASSERT_EQ(language.load(vxval(KQV_PROGRAM_DIR "/vexo.bin")), 0);
    ftp_control c;
    c.phrases = &language;
    vxarr& lines = c.reply_lines;
    lines.push(vxval("550 No such file"));
    // The reply was pushed without a line end, so the "\r\n" in the expected texts is added by
    // error_text.
    const std::pair<int, const char*> cases[] = {
        {FTP_LOGIN_INCORRECT, "Login incorrect: wrong user name or password."},
        {FTP_REFUSED, "550 No such file\r\n"},
        {FTP_UNEXPECTED_REPLY, "Unexpected reply from the server:\n550 No such file\r\n"},
        {NET_TIMED_OUT, "TCP/IP error: Connection is timed out"},
        {1610, "SOCKS error: Connection refused"},
        {FTP_BUSY, "The connection is busy with another operation. Please try again later."},
        {0, "OK"},
    };
    for (const auto& [code, text] : cases) {
        vxval out;
        c.error_text(code, out);
        EXPECT_EQ(out.str(), text) << code;
    }
    // This code takes its text from failure_text; the 550 line still in reply_lines must not show
    // up.
    c.failure_text.assign("553 Can't delete x\r\n");
    vxval out;
    c.error_text(FTP_RECURSIVE_FAILED, out);
    EXPECT_EQ(out.str(), "553 Can't delete x\r\n");
}

}  // namespace
