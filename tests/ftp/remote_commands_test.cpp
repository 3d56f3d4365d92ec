// The user's own command lines through the remote browser: splitting, refusing control
// characters before anything goes out, replies in the log, and a server that goes away.
#include <gtest/gtest.h>

#include "browsers/remote_commands.h"
#include "tests/support/remote_browser_fixture.h"

namespace {

using namespace ftp_test;

using remote_fixture::connected_browser;

struct command_browser : connected_browser {
    using connected_browser::connected_browser;
    int send(const std::string& text) {
        return run([&text](vx_ftp_file_lister& b) { return send_user_commands(b, text); });
    }
};

TEST(UserCommands, LinesAreSplitAtEveryBreakAndBlankLinesLeftOut) {
    struct row {
        std::string text;
        std::vector<std::string> lines;
    };
    const row rows[] = {
        {"", {}},
        {"\r\n\n  \r", {}},
        {"NOOP", {"NOOP"}},
        {"SYST\r\nHELP\n\nNOOP\r", {"SYST", "HELP", "NOOP"}},
        // A lone CR ends a line too: it can never smuggle a second command into one line.
        {"SITE CHMOD 644 a\rDELE b", {"SITE CHMOD 644 a", "DELE b"}},
    };
    for (const row& r : rows) EXPECT_EQ(user_command_lines(r.text), r.lines) << testing::PrintToString(r.text);
}

TEST(UserCommands, ControlCharactersOtherThanLineBreaksAreFound) {
    struct row {
        std::string text;
        size_t line;
    };
    const row rows[] = {
        {"NOOP\r\nSYST", std::string::npos},
        {"NOOP\nSY\x1bST", 1},
        {std::string("NOOP\0DELE x", 11), 0},
        {"\n\nHELP\tx", 2},
        {"NOOP\x7f", 0},
        {"CWD caf\xc3\xa9", std::string::npos},  // UTF-8 names go through
    };
    for (const row& r : rows) EXPECT_EQ(refused_command_line(r.text), r.line) << testing::PrintToString(r.text);
}

TEST(UserCommands, RepliesReachTheLogAndDataCommandsAreRefused) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    command_browser f(s);
    ASSERT_EQ(f.connect(), 0) << f.log.all();
    const int syst_before = f.count("SYST\r\n");
    EXPECT_EQ(f.send("SYST\r\n\r\nHELP\nLIST /\nNOOP\n"), 0) << f.log.all();
    EXPECT_EQ(f.count("SYST\r\n"), syst_before + 1) << f.log.all();
    EXPECT_TRUE(f.log.contains("215 ")) << f.log.all();
    EXPECT_TRUE(f.log.contains("214")) << f.log.all();
    EXPECT_TRUE(f.log.contains("200 ")) << f.log.all();
    // LIST was not sent but named in the log with the refusal.
    EXPECT_TRUE(f.log.contains("LIST /" + f.browser->phrase(439))) << f.log.all();
    EXPECT_TRUE(f.display.errors.empty());
    EXPECT_TRUE(f.browser->is_connected());
}

TEST(UserCommands, AControlCharacterRefusesTheWholeTextBeforeAnythingIsSent) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    command_browser f(s);
    ASSERT_EQ(f.connect(), 0) << f.log.all();
    EXPECT_EQ(f.send(std::string("NOOP\nDELE a\0RMD b\n", 18)), BROWSER_MESSAGE);
    EXPECT_EQ(f.count("NOOP"), 0) << f.log.all();
    EXPECT_EQ(f.count("DELE"), 0) << f.log.all();
    ASSERT_EQ(f.display.errors.size(), 1u);
    EXPECT_EQ(f.display.errors[0], f.browser->phrase(630) + "DELE a\\x00RMD b");
    EXPECT_TRUE(f.browser->is_connected());
}

TEST(UserCommands, NotConnectedIsReportedAndNothingSent) {
    command_browser f(server_login{"NONE", "127.0.0.1", 1, "u", "p", ""});
    EXPECT_EQ(f.send("NOOP"), FTP_NOT_CONNECTED);
    EXPECT_EQ(f.display.errors.size(), 1u);
    EXPECT_TRUE(f.log.lines.empty());
}

TEST(UserCommands, AServerThatGoesAwayStopsTheRunAndDisconnects) {
    scripted_server server("commands-drop");
    ASSERT_GT(server.port(), 0);
    command_browser f(server.login());
    ASSERT_EQ(f.connect(), 0) << f.log.all();
    const int noop_before = f.count("NOOP\r\n");
    EXPECT_NE(f.send("NOOP\nSTAT\nNOOP\nHELP"), 0);
    // The first NOOP went through; nothing after the lost STAT was sent.
    EXPECT_EQ(f.count("NOOP\r\n"), noop_before + 1) << f.log.all();
    EXPECT_EQ(f.count("HELP"), 0) << f.log.all();
    EXPECT_FALSE(f.browser->is_connected());
    EXPECT_EQ(f.display.errors.size(), 1u);
    // The browser is usable again: a new connect works.
    EXPECT_EQ(f.connect(), 0) << f.log.all();
}

}  // namespace
