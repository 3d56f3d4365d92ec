// The pure pieces of the FTP dialogue: reply assembly, command kinds, PASV/PWD parsing,
// the PASS mask and the transfer-type word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/ftp_reply.h"
#include "text/transformation.h"

namespace {

// Checks the text rules of the FTP dialogue on literal strings, with no connection. Reply lines go
// through feed_all, which drives an ftp_reply_reader the way a session has to: start, then feed
// until the status is no longer MORE. The remaining tests call free functions, mostly over tables
// of input and expected result, with the row's text attached to a failure so that it can be found.
// Parsers that fill output parameters report success separately, and the tables compare the output
// mainly where the call succeeds.
struct reply_case {
    const char* name;
    std::vector<std::string> lines;
    int final_status;       // after the last line
    size_t complete_after;  // number of lines that make the reply (0 = never complete)
    // Checked for failed and unfinished replies too: "211-a" without an end leaves 211, while "2a0
    // x" leaves 0.
    int code;
};

// Feeds lines until the reply completes or fails; returns the status and how many were used.
std::pair<int, size_t> feed_all(ftp_reply_reader& r, const std::vector<std::string>& lines) {
    // Resets the reader, which lets one object serve several replies in turn.
    r.start();
    int status = ftp_reply_reader::MORE;
    size_t used = 0;
    for (const std::string& line : lines) {
        status = r.feed(line);
        // Counted before the break, so the total includes the line that completed or broke the
        // reply.
        ++used;
        if (status != ftp_reply_reader::MORE) break;
    }
    return {status, used};
}

// After a line such as "230-", the reply ends at a line with the same code followed by a space or
// by nothing. "230x", "212 x" and "211-b" therefore count as inner text.
TEST(FtpReplyReader, AssemblesSingleAndMultiLineReplies) {
    const reply_case cases[] = {
        {"single", {"220 ready"}, ftp_reply_reader::COMPLETE, 1, 220},
        {"bare digits", {"200"}, ftp_reply_reader::COMPLETE, 1, 200},
        {"multi three lines", {"230-Welcome", "text", "230 done"}, ftp_reply_reader::COMPLETE, 3, 230},
        {"digits plus letter does not end", {"230-a", "230x", "230 end"}, ftp_reply_reader::COMPLETE, 3, 230},
        {"bare digits end", {"230-a", "b", "230"}, ftp_reply_reader::COMPLETE, 3, 230},
        {"other code does not end", {"211-a", "212 x", "211 end"}, ftp_reply_reader::COMPLETE, 3, 211},
        {"inner line with hyphen", {"211-a", "211-b", "211 end"}, ftp_reply_reader::COMPLETE, 3, 211},
        {"empty inner line", {"211-a", "", "211 end"}, ftp_reply_reader::COMPLETE, 3, 211},
        {"unterminated", {"211-a", "b"}, ftp_reply_reader::MORE, 0, 211},
        // Three digits and an unexpected character: the next line opens the reply anew.
        {"odd separator", {"220x", "331 next"}, ftp_reply_reader::COMPLETE, 2, 331},
        {"odd separator then garbage", {"220x", "hello"}, FTP_MALFORMED_REPLY, 2, 220},
        {"letter second", {"2a0 x"}, FTP_MALFORMED_REPLY, 1, 0},
        {"empty first", {""}, FTP_MALFORMED_REPLY, 1, 0},
        {"two digits", {"22"}, FTP_MALFORMED_REPLY, 1, 0},
    };
    for (const reply_case& c : cases) {
        SCOPED_TRACE(c.name);
        ftp_reply_reader r;
        const auto [status, used] = feed_all(r, c.lines);
        EXPECT_EQ(status, c.final_status);
        // Zero marks the unterminated row, where no line ends the reply. For malformed rows the
        // number is the line at which reading stopped.
        if (c.complete_after) {
            EXPECT_EQ(used, c.complete_after);
        }
        EXPECT_EQ(r.code, c.code);
    }
}

TEST(FtpReplyReader, SplitsDigitsAndMarksOutOfRangeAsNine) {
    ftp_reply_reader r;
    r.start();
    ASSERT_EQ(r.feed("257 x"), ftp_reply_reader::COMPLETE);
    EXPECT_EQ(r.reply_class, 2);
    EXPECT_EQ(r.category, 5);
    EXPECT_EQ(r.detail, 7);
    r.start();
    // 6 as first digit and 8 as second are out of range and read as 9, while the last digit stays
    // 1. The code itself keeps 681, so code and digits may disagree.
    ASSERT_EQ(r.feed("681 x"), ftp_reply_reader::COMPLETE);
    EXPECT_EQ(r.code, 681);
    EXPECT_EQ(r.reply_class, 9);
    EXPECT_EQ(r.category, 9);
    EXPECT_EQ(r.detail, 1);
    r.start();
    // A leading 0 is out of range as well, though three bare digits still make a complete reply.
    ASSERT_EQ(r.feed("099"), ftp_reply_reader::COMPLETE);
    EXPECT_EQ(r.reply_class, 9);
}

// The first letters decide and the rest is not looked at, so "RETRX" is still RETR. Leading spaces
// are not skipped: " LIST" is unknown.
TEST(FtpCommandKind, ComparesFourOrThreeLettersWithoutCase) {
    const std::pair<const char*, int> cases[] = {
        {"USER anonymous", CMD_USER}, {"pass x", CMD_PASS}, {"cwd /x", CMD_CWD}, {"CWD", CMD_CWD},
        {"Mkd a", CMD_MKD},           {"RMD a", CMD_RMD},   {"pwd", CMD_PWD},    {"LIST -la", CMD_LIST},
        {"nlst", CMD_NLST},           {"STOU", CMD_STOU},   {"appe x", CMD_APPE}, {"RETRX", CMD_RETR},
        {"NOOP", CMD_NOOP},           {"LIS", CMD_UNKNOWN}, {" LIST", CMD_UNKNOWN}, {"XMKD a", CMD_UNKNOWN},
        {"", CMD_UNKNOWN},            {"MLSD", CMD_UNKNOWN}, {"SITE CHMOD 644 a", CMD_SITE},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(command_kind(text), kind) << text;
    for (int k : {CMD_RETR, CMD_STOR, CMD_STOU, CMD_APPE, CMD_LIST, CMD_NLST})
        EXPECT_TRUE(needs_data_connection(k));
    for (int k : {CMD_USER, CMD_CWD, CMD_SITE, CMD_UNKNOWN}) EXPECT_FALSE(needs_data_connection(k));
}

// The port is the fifth number times 256 plus the sixth: 4,1 gives 4 * 256 + 1 = 1025, and 125,101
// gives 32101. A number above 255, such as 300 or 256, spoils the match.
TEST(FtpPasvReply, ParsesAddressAndPort) {
    struct pasv_case {
        const char* line;
        int result;
        const char* host;
        int port;
    };
    const pasv_case cases[] = {
        {"227 Entering Passive Mode (10,0,0,1,4,1)", 0, "10.0.0.1", 1025},
        {"227 Entering Passive Mode (127,0,0,1,125,101).", 0, "127.0.0.1", 32101},
        {"227 =127,0,0,1,0,0", 0, "127.0.0.1", 0},
        {"227 ok 127,0,0,1,255,255", 0, "127.0.0.1", 65535},
        {"227 Entering Passive Mode (10,0,0,1,300,1)", FTP_PASV_NO_ADDRESS, "", -1},
        {"227 Entering Passive Mode (10,0,0,1,1,256)", FTP_PASV_NO_ADDRESS, "", -1},
        {"227 Entering Passive Mode", FTP_PASV_NO_ADDRESS, "", -1},
        {"227 (1,2,3,4,5)", FTP_PASV_NO_ADDRESS, "", -1},
        // Leftmost match: a four-digit first number is skipped to its last three digits.
        {"227 (1234,5,6,7,8,9)", 0, "234.5.6.7", 2057},
        {"", FTP_PASV_NO_ADDRESS, "", -1},
    };
    for (const pasv_case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string host;
        int port = -1;
        EXPECT_EQ(parse_pasv_reply(c.line, host, port), c.result);
        // Host and port are compared just for successful rows; the values in the failing rows are
        // fillers.
        if (c.result == 0) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
    // A NUL byte ends the text that is searched.
    std::string host;
    // The explicit length 18 is 4 characters, the NUL and 13 more. Without it std::string would
    // stop at the NUL, and the address that must be ignored would not reach the parser.
    int port = 0;
    EXPECT_EQ(parse_pasv_reply(std::string("227 \0(1,2,3,4,5,6)", 18), host, port), FTP_PASV_NO_ADDRESS);
}

// A quoted path runs to its closing quote, or to the end of the line if there is none; a plain one
// ends at the first space. A backslash before a quote or another backslash is dropped.
TEST(FtpPwdReply, TakesQuotedOrPlainPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"257 \"/\" is the current directory", "/"},
        {"257 \"/home/user\"", "/home/user"},
        {"257 \"/a \\\"b\\\" c\" created", "/a \"b\" c"},  // backslash before an inner quote
        {"257 \"/with space/x\" is current", "/with space/x"},
        {"257 '/single quoted'", "/single quoted"},
        {"257 /plain/path is current", "/plain/path"},
        {"  257 \t \"/tabs\"", "/tabs"},
        {"257 \"C:\\\\dir\"", "C:\\dir"},
        {"257 \"unterminated", "unterminated"},
    };
    for (const auto& [line, path] : cases) {
        SCOPED_TRACE(line);
        std::string out;
        const int r = parse_pwd_reply(line, out);
        EXPECT_EQ(out, path);
        EXPECT_EQ(r, *path ? 0 : FTP_UNEXPECTED_REPLY);
    }
    std::string out;
    // No path and an empty quoted path are both errors, so success implies a path that is not
    // empty.
    EXPECT_EQ(parse_pwd_reply("257", out), FTP_UNEXPECTED_REPLY);
    EXPECT_EQ(parse_pwd_reply("257 \"\"", out), FTP_UNEXPECTED_REPLY);
}

// The command word, its case and the line end are kept. The argument "a b" gives three stars
// because the space inside it counts too.
TEST(FtpLogMask, MasksPassArgumentOnePerCharacter) {
    EXPECT_EQ(mask_for_log("PASS secret\r\n"), "PASS ******\r\n");
    EXPECT_EQ(mask_for_log("pass a b\r\n"), "pass ***\r\n");
    EXPECT_EQ(mask_for_log("PASS\r\n"), "PASS\r\n");
    EXPECT_EQ(mask_for_log("USER secret\r\n"), "USER secret\r\n");
    EXPECT_EQ(mask_for_log("PASS x"), "PASS *");
    EXPECT_STREQ(log_mark(0), "< ");
    EXPECT_STREQ(log_mark(1), "> ");
    EXPECT_STREQ(log_mark(3), "! ");
}

TEST(FtpTransferType, TypeCommandAndConversionStage) {
    EXPECT_STREQ(type_command(0), "TYPE I");
    EXPECT_STREQ(type_command(1), "TYPE A");
    EXPECT_STREQ(type_command(2), "TYPE I");
    EXPECT_STREQ(type_command(3), "TYPE I");
    EXPECT_STREQ(type_command(0x10001), "TYPE I");  // only the whole word 1 is ASCII
    // -1 is distinct from stage 0, which is a valid result, so the value cannot be tested as true
    // or false.
    EXPECT_EQ(conversion_stage(0, false), -1);
    EXPECT_EQ(conversion_stage(1, false), 0);
    EXPECT_EQ(conversion_stage(1, true), TRANSFORM_ASCII_BACK);
    EXPECT_EQ(conversion_stage(2, false), -1);
    EXPECT_EQ(conversion_stage(3, true), 0);
    // 0x20003 holds 2 in its upper 16 bits and 3 in the lower; the stage is the upper half, 2. For
    // plain 3 that half is 0, and so is the stage.
    EXPECT_EQ(conversion_stage(0x20003, false), 2);
}

TEST(FtpMessages, CodesMapToPhrases) {
    EXPECT_EQ(message_form(0).phrase, 286);
    EXPECT_EQ(message_form(1000).phrase, 166);
    EXPECT_EQ(message_form(1100).phrase, 172);
    EXPECT_EQ(message_form(2005).phrase, 182);
    EXPECT_EQ(message_form(1601).phrase, 480);
    EXPECT_EQ(message_form(1614).phrase, 493);
    EXPECT_EQ(message_form(6003).extra, ftp_message_form::REPLY);
    EXPECT_EQ(message_form(6011).extra, ftp_message_form::REPLY_ONLY);
    EXPECT_EQ(message_form(6013).extra, ftp_message_form::FAILURE_TEXT);
    EXPECT_EQ(message_form(100111).phrase, 10);
    EXPECT_EQ(message_form(100111).extra, ftp_message_form::SYSTEM_ERROR);
    EXPECT_FALSE(is_single_line("USER a\r\nDELE x"));
    // The length 3 keeps the NUL and the "b" in the string; a NUL disqualifies a command just as a
    // line break does.
    EXPECT_FALSE(is_single_line(std::string("a\0b", 3)));
    EXPECT_TRUE(is_single_line("CWD /a b"));
}

}  // namespace

// The last "(n bytes)" wins, because a file name earlier in the line may contain the same pattern:
// "(5 bytes) name (7 bytes)" gives 7. Unknown is -1 and not 0, since an empty file really has size
// 0.
TEST(transfer_size, opening_reply_and_the_shared_rule) {
    const struct {
        const char* line;
        int64_t size;
    } replies[] = {
        {"150 Opening BINARY mode data connection for f (100000 bytes).", 100000},
        {"150 Opening BINARY mode data connection for a (5 bytes) name (7 bytes)", 7},
        {"150 Opening data connection.", -1},
        {"150 (bytes)", -1},
        {"150 x( 12 bytes)", -1},
        {"150 (99999999999999999999 bytes)", -1},  // too long to be a size
        {"150 (0 bytes)", 0},
    };
    for (const auto& r : replies) EXPECT_EQ(size_in_opening_reply(r.line), r.size) << r.line;

    // ascii sets the direction in which the count may differ: 0 demands equality, 1 accepts more
    // bytes than expected, -1 accepts fewer. An expected size of -1, the value
    // size_in_opening_reply gives for unknown, passes.
    const struct {
        int64_t expected, moved;
        int ascii;
        bool ok;
    } checks[] = {
        {-1, 5, 0, true},        // unknown size: nothing to check
        {100, 100, 0, true},
        {100, 50, 0, false},     // short
        {100, 101, 0, false},    // binary never grows
        {100, 104, 1, true},     // ASCII may grow on the wire (line ends)
        {100, 99, 1, false},     // but never shrink
        {100, 99, -1, true},
        {100, 101, -1, false},
    };
    for (const auto& c : checks)
        EXPECT_EQ(transfer_size_matches(c.expected, c.moved, c.ascii), c.ok) << c.expected << " " << c.moved << " " << c.ascii;
}

TEST(escape_control_characters, shows_control_bytes_as_escapes) {
    EXPECT_EQ(escape_control_characters("plain name.txt"), "plain name.txt");
    // ESC, CR and DEL become \x and two hex digits. The backslash is doubled, so a name that
    // really contains the text \x1b cannot be mistaken for an escaped byte.
    EXPECT_EQ(escape_control_characters("a\x1b[2Jb\r\\\x7f"), "a\\x1b[2Jb\\x0d\\\\\\x7f");
    EXPECT_EQ(escape_control_characters(std::string_view("n\0l", 3)), "n\\x00l");
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable.
    EXPECT_EQ(escape_control_characters("caf\xc3\xa9"), "caf\xc3\xa9");
}

// MDTM answers as MLSD's times: only real dates; a fraction of a second is left aside.
TEST(MdtmTime, OnlyRealDatesAndTimes) {
    struct case_ {
        const char* text;
        bool ok;
        // Seconds since 1970 in UTC: 2020-12-15 begins at 1607990400, and 10:50:00 adds 39000,
        // giving 1608029400.
        int32_t seconds;
    };
    const case_ cases[] = {
        {"20201215105000", true, 1608029400},
        {"20201215105000.123", true, 1608029400},
        {"19700101000000", true, 0},
        {"20200229120000", true, 1582977600},  // a leap day
        {"20210229120000", false, 0},          // not one
        {"20200231000000", false, 0},
        {"20200015105000", false, 0},          // month 00
        {"20201315105000", false, 0},
        {"20201200105000", false, 0},
        {"20201215245000", false, 0},
        {"2020121510500", false, 0},
        {"2020121510500x", false, 0},
        {"", false, 0},
    };
    for (const case_& c : cases) {
        // -7 is no row's expected value, so a parser that reports success without writing the
        // result is caught, even in the 1970 row that expects 0.
        int32_t out = -7;
        EXPECT_EQ(parse_mdtm_time(c.text, out), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(out, c.seconds) << c.text;
    }
}
