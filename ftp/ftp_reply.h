// The pure pieces of the FTP dialogue: reply assembly, command kinds, PASV and PWD parsing,
// the PASS mask of the command log, the transfer-type word and the result codes.
// Nothing here touches a socket, so all of it can be fed arbitrary bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include "ftp/transfer_type.h"

// Result codes of the FTP layer (socket, line and SOCKS codes come from the network layer).
enum ftp_result : int {
    FTP_OK = 0,
    FTP_NO_MEMORY = 1,
    FTP_LOGIN_SYNTAX = 6000,
    FTP_CANCELLED = 6001,
    FTP_BAD_COMMAND_TEXT = 6002,  // a command text with a line break or NUL byte is never sent
    FTP_NOT_CONNECTED = 6003,
    FTP_LOGIN_INCORRECT = 6004,
    FTP_UNEXPECTED_REPLY = 6005,
    FTP_NO_LOCAL_PORT = 6006,
    FTP_PASV_REFUSED = 6008,
    FTP_PASV_NO_ADDRESS = 6009,
    FTP_LOCAL_FILE = 6010,
    FTP_REFUSED = 6011,
    FTP_CHMOD_UNSUPPORTED = 6012,
    FTP_RECURSIVE_FAILED = 6013,
    FTP_BUSY = 6014,
    FTP_LISTING_TOO_LARGE = 6020,     // a listing passed its entry or byte limit
    FTP_LISTING_LINE_TOO_LONG = 6021, // one listing line passed the line limit
    FTP_SIZE_MISMATCH = 6022,         // a transfer moved fewer (or more) bytes than the file has
    FTP_CONNECT_TIMED_OUT = 6023,     // nobody answered the connect within the time-out
    FTP_NAME_NOT_CONVERTIBLE = 6024,  // a name the server's character set cannot hold (or an escaped one)
    FTP_CHARSET_UNKNOWN = 6025,       // the site's character set is unknown to this system
    FTP_PIPELINING_LOST = 6026,       // commands sent together were lost or answered out of turn
    FTP_MALFORMED_REPLY = 6100,
    // Encryption. Each stops the login before USER and PASS unless said otherwise.
    FTP_TLS_CERTIFICATE_UNTRUSTED = 6200,  // did not verify and is not trusted (failure_text: why)
    FTP_TLS_CERTIFICATE_CHANGED = 6201,    // differs from the one trusted for that host and port
    FTP_TLS_REQUIRED_REFUSED = 6202,       // AUTH TLS refused where TLS is required or was seen before
    FTP_TLS_HANDSHAKE_FAILED = 6203,       // the control connection's TLS failed (failure_text: why)
    FTP_TLS_PROTECTION_REFUSED = 6204,     // PBSZ or PROT P refused after login where TLS is required
    FTP_TLS_DATA_FAILED = 6205,            // a data connection's TLS failed (plain data, another certificate)
    FTP_TLS_DATA_TRUNCATED = 6206,         // data ended without the TLS close and nothing proves it whole
    FTP_TLS_SETUP_FAILED = 6207,           // TLS could not be prepared (the CA file; failure_text: why)
};

// A connect whose wait failed reports 100000 plus the system's error number.
constexpr int FTP_SYSTEM_ERROR_BASE = 100000;

// Command kinds; 0 is an unknown command.
enum ftp_command : int {
    CMD_UNKNOWN = 0,
    CMD_USER = 1, CMD_PASS, CMD_ACCT, CMD_CWD, CMD_CDUP, CMD_SMNT, CMD_QUIT, CMD_REIN, CMD_PORT,
    CMD_PASV, CMD_TYPE, CMD_STRU, CMD_MODE, CMD_RETR, CMD_STOR, CMD_STOU, CMD_APPE, CMD_ALLO,
    CMD_REST, CMD_RNFR, CMD_RNTO, CMD_ABOR, CMD_DELE, CMD_RMD, CMD_MKD, CMD_PWD, CMD_LIST,
    CMD_NLST, CMD_SITE, CMD_SYST, CMD_STAT, CMD_HELP, CMD_NOOP,
};

// Kind of a command line: the first four letters compared without regard to case
// (three for CWD, RMD, MKD and PWD).
int command_kind(std::string_view text) noexcept;
// True for the commands that need a data connection (refused as raw command lines).
bool needs_data_connection(int kind) noexcept;

// Assembles one reply from its lines.
class ftp_reply_reader {
public:
    enum status : int { MORE = 0, COMPLETE = 1 };

    // Forgets the reply under way.
    void start() noexcept;
    // One line without its line end: MORE, COMPLETE, or FTP_MALFORMED_REPLY when a line that
    // must open a reply does not begin with three digits.
    int feed(std::string_view line) noexcept;

    int code = 0;
    // The three digits; a first digit outside 1..5 and a second digit above 5 are kept as 9.
    unsigned char reply_class = 0;
    unsigned char category = 0;
    unsigned char detail = 0;

private:
    bool have_first_ = false;
    bool multi_line_ = false;
};

// Host and port of a PASV reply line: 0, or FTP_PASV_NO_ADDRESS when there is no address or a
// port byte is 256 or more.
int parse_pasv_reply(std::string_view first_line, std::string& host, int& port);
// The port of an EPSV reply ("229 ... (|||port|)", any delimiter from 33 to 126); the address
// is always the control connection's. FTP_PASV_NO_ADDRESS when there is none.
int parse_epsv_reply(std::string_view first_line, int& port);
// Whether a refused connect or login says the server allows no more connections: 421 at any
// point of the login, or 530 whose text names a limit ("too many", "maximum", "limit").
bool is_connection_limit_reply(int code, std::string_view first_line);
// The path of a 257 reply line: 0, or FTP_UNEXPECTED_REPLY when it is empty.
int parse_pwd_reply(std::string_view first_line, std::string& path);

// The text of a command as the log shows it: the argument of PASS masked, one "*" per byte.
std::string mask_for_log(std::string_view command);
// Mark put in front of every log line of a kind (0 reply, 1 command, 2 status, 3 error,
// 4 upload finished, 5 download finished).
const char* log_mark(int kind) noexcept;

// The transfer-type word: low 16 bits 0 binary, 1 ASCII, 2 binary, 3 binary with a
// conversion stage whose index is the high 16 bits.
// "TYPE A" when the whole word is 1, else "TYPE I".
const char* type_command(uint32_t type_word) noexcept;
// Index of the conversion stage for a transfer direction; -1 for none.
int conversion_stage(uint32_t type_word, bool receiving) noexcept;

// How a result code is shown: the phrase number (0 for none) and what follows it.
struct ftp_message_form {
    enum extra_kind { NONE, REPLY, REPLY_ONLY, FAILURE_TEXT, HOST, SYSTEM_ERROR, HOST_PORT };
    int phrase = 0;
    extra_kind extra = NONE;
};
ftp_message_form message_form(int code) noexcept;

// The size a preliminary reply announces as "(N bytes)" (as in "150 Opening BINARY mode data
// connection for f (1234 bytes)."); -1 when it names none.
int64_t size_in_opening_reply(std::string_view line) noexcept;

// The one rule of every transfer path for a byte count against the size the file was known to
// have (from the listing, SIZE or the opening reply; -1 unknown, which always passes). ascii is
// the transfer's ASCII flag: an ASCII transfer (1) may grow on the wire (line ends) but never
// shrink; a binary one (0) must match exactly; -1 may shrink but not grow.
bool transfer_size_matches(int64_t expected, int64_t moved, int ascii) noexcept;

// A server-sent text made safe to show in a log or on a terminal: every control character
// (below 32, and 127) is written as \xNN, a backslash as \\.
std::string escape_control_characters(std::string_view text);

// True when a text may go out as one command line (no CR, LF or NUL byte).
bool is_single_line(std::string_view text) noexcept;

// The first 14 characters of text as a UTC time stamp YYYYMMDDHHMMSS (what MDTM answers and
// MLSD's modify fact holds) in Unix seconds; false for anything that is not a real date and
// time (month 00, 31 February, ...).
bool parse_utc_stamp(std::string_view text, int32_t& out);
// An MDTM time "YYYYMMDDhhmmss[.fff]" (UTC) as Unix seconds; false when it is not one.
bool parse_mdtm_time(std::string_view text, int32_t& out);
