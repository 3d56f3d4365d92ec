/*
 * Interprets FTP text without touching a connection: reply lines, the addresses, paths, sizes and
 * times inside them, and the text of commands. ftp_reply_reader is the part that keeps state
 * between calls: start() resets it, then feed() takes one line at a time until it returns COMPLETE
 * or an error. The parsers after it each work on a single line and report failure by an FTP_ code,
 * -1 or false. command_kind sorts commands by name, and mask_for_log relies on it to find the ones
 * that carry a password.
 */
#include "ftp/ftp_reply.h"

#include <cstring>
#include <ctime>

#include "text/regex.h"

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

char upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

struct command_entry {
    const char* name;
    int kind;
};

// Names must be in upper case, because command_kind raises only the text it is given. No name here
// is the beginning of another, so the order is free; a longer name that starts with an existing
// one would have to stand before it.
constexpr command_entry command_table[] = {
    {"USER", CMD_USER}, {"PASS", CMD_PASS}, {"ACCT", CMD_ACCT}, {"CWD", CMD_CWD},
    {"CDUP", CMD_CDUP}, {"SMNT", CMD_SMNT}, {"QUIT", CMD_QUIT}, {"REIN", CMD_REIN},
    {"PORT", CMD_PORT}, {"PASV", CMD_PASV}, {"TYPE", CMD_TYPE}, {"STRU", CMD_STRU},
    {"MODE", CMD_MODE}, {"RETR", CMD_RETR}, {"STOR", CMD_STOR}, {"STOU", CMD_STOU},
    {"APPE", CMD_APPE}, {"ALLO", CMD_ALLO}, {"REST", CMD_REST}, {"RNFR", CMD_RNFR},
    {"RNTO", CMD_RNTO}, {"ABOR", CMD_ABOR}, {"DELE", CMD_DELE}, {"RMD", CMD_RMD},
    {"MKD", CMD_MKD}, {"PWD", CMD_PWD}, {"LIST", CMD_LIST}, {"NLST", CMD_NLST},
    {"SITE", CMD_SITE}, {"SYST", CMD_SYST}, {"STAT", CMD_STAT}, {"HELP", CMD_HELP},
    {"NOOP", CMD_NOOP},
};

// Digits of a reply code as stored: out-of-range first and second digits become 9.
void split_code(int code, unsigned char& c1, unsigned char& c2, unsigned char& c3) noexcept {
    // 227 gives 2, 2, 7. 680 gives 9, 9, 0, as 6 and 8 are both out of range; the third digit is
    // kept as it is.
    c1 = static_cast<unsigned char>(code / 100);
    c2 = static_cast<unsigned char>(code / 10 % 10);
    c3 = static_cast<unsigned char>(code % 10);
    if (c1 < 1 || c1 > 5) c1 = 9;
    if (c2 > 5) c2 = 9;
}

bool begins_with_code(std::string_view line) noexcept {
    return line.size() >= 3 && is_digit(line[0]) && is_digit(line[1]) && is_digit(line[2]);
}

// Reads three characters unchecked, so begins_with_code must have passed first.
int code_of(std::string_view line) noexcept {
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

bool blank(char c) noexcept { return c == ' ' || c == '\t'; }

}  // namespace

// Compares only the beginning, in either case: "retr a.txt" gives CMD_RETR. A leading blank or an
// empty text gives CMD_UNKNOWN.
int command_kind(std::string_view text) noexcept {
    for (const command_entry& e : command_table) {
        const size_t n = std::strlen(e.name);
        if (text.size() < n) continue;
        bool same = true;
        for (size_t i = 0; i < n && same; ++i) same = upper(text[i]) == e.name[i];
        if (same) return e.kind;
    }
    return CMD_UNKNOWN;
}

bool needs_data_connection(int kind) noexcept {
    return kind == CMD_RETR || kind == CMD_STOR || kind == CMD_STOU || kind == CMD_APPE ||
           kind == CMD_LIST || kind == CMD_NLST;
}

// Needed before each new reply: have_first_ stays set after a multi-line one, and the next reply's
// first line would be taken for more of the old text.
void ftp_reply_reader::start() noexcept {
    code = 0;
    reply_class = category = detail = 0;
    have_first_ = false;
    multi_line_ = false;
}

int ftp_reply_reader::feed(std::string_view line) noexcept {
    if (!have_first_) {
        if (!begins_with_code(line)) return FTP_MALFORMED_REPLY;
        code = code_of(line);
        split_code(code, reply_class, category, detail);
        if (line.size() == 3 || line[3] == ' ') return COMPLETE;
        if (line[3] == '-') {
            have_first_ = true;
            multi_line_ = true;
            return MORE;
        }
        // Anything else after the digits: the next line opens the reply anew.
        return MORE;
    }
    // Only the opening code followed by a space or by nothing ends the reply. After
    // "211-Features", the lines "211-more" and "500 x" are still text, and "211 End" completes it.
    if (multi_line_ && begins_with_code(line) && code_of(line) == code &&
        (line.size() == 3 || line[3] == ' '))
        return COMPLETE;
    return MORE;
}

int parse_pasv_reply(std::string_view first_line, std::string& host, int& port) {
    // The C regex library stops at a NUL byte; so does the search here.
    const size_t nul = first_line.find('\0');
    const std::string text(first_line.substr(0, nul));
    vxarr groups;
    if (match("([0-9]{1,3},[0-9]{1,3},[0-9]{1,3},[0-9]{1,3}),([0-9]{1,3}),([0-9]{1,3})", 0,
              text.c_str(), &groups) != 0 ||
        groups.count() < 4)
        return FTP_PASV_NO_ADDRESS;
    // Group 0 is the whole match, group 1 the four host numbers, groups 2 and 3 the port's two
    // bytes. The pattern lets numbers up to 999 through, hence the check against 255. host and
    // port are written after it, so a failure leaves the caller's values alone.
    const int high = groups.at(2).as_int();
    const int low = groups.at(3).as_int();
    if (high > 255 || low > 255) return FTP_PASV_NO_ADDRESS;
    host = groups.at(1).str();
    for (char& c : host)
        if (c == ',') c = '.';
    port = high * 256 + low;
    return FTP_OK;
}

int parse_epsv_reply(std::string_view first_line, int& port) {
    const size_t open = first_line.find('(');
    // This length guarantees that body[0] to body[2] exist; the end of the body is checked again
    // after the digits.
    if (open == std::string_view::npos || first_line.size() < open + 6) return FTP_PASV_NO_ADDRESS;
    const std::string_view body = first_line.substr(open + 1);
    const char d = body[0];
    // The delimiter may be any printable character but a digit, which could not be told from the
    // port. The two empty fields make it appear three times in a row.
    if (d < 33 || d > 126 || (d >= '0' && d <= '9') || body[1] != d || body[2] != d) return FTP_PASV_NO_ADDRESS;
    size_t i = 3;
    int value = 0;
    size_t digits = 0;
    // At most six digits are read, so value cannot overflow. 65536 then fails the range check, and
    // a seventh digit fails the delimiter check. "(|||6446|)" gives 6446.
    while (i < body.size() && body[i] >= '0' && body[i] <= '9' && digits < 6) {
        value = value * 10 + (body[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || i + 1 >= body.size() || body[i] != d || body[i + 1] != ')') return FTP_PASV_NO_ADDRESS;
    if (value < 1 || value > 65535) return FTP_PASV_NO_ADDRESS;
    port = value;
    return FTP_OK;
}

bool is_connection_limit_reply(int code, std::string_view first_line) {
    if (code == 421) return true;
    // 530 also answers a wrong password, so its text has to decide: "530 Too many users" counts as
    // a limit, "530 Login incorrect" does not.
    if (code != 530) return false;
    std::string lower(first_line);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* word : {"too many", "maximum", "limit", "max "})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// Skips the code, then takes the path up to the matching quote or, without quotes, up to the next
// blank. A quote that is never closed takes the rest of the line.
int parse_pwd_reply(std::string_view line, std::string& path) {
    path.clear();
    size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    while (i < line.size() && !blank(line[i])) ++i;  // the code
    while (i < line.size() && blank(line[i])) ++i;
    if (i < line.size() && (line[i] == '"' || line[i] == '\'')) {
        const char quote = line[i++];
        // A backslash keeps the next character; the unescaping below removes it.
        while (i < line.size() && line[i] != quote) {
            // The length test keeps a backslash at the very end of the line from pulling in a
            // character past it.
            if (line[i] == '\\' && i + 1 < line.size()) path.push_back(line[i++]);
            path.push_back(line[i++]);
        }
    } else {
        while (i < line.size() && !blank(line[i])) path.push_back(line[i++]);
    }
    std::string plain;
    plain.reserve(path.size());
    // For 257 "/a\"b" the loop above keeps /a\"b and this one makes it /a"b. A single backslash at
    // the end is dropped.
    for (size_t k = 0; k < path.size(); ++k) {
        if (path[k] == '\\' && k + 1 < path.size()) ++k;
        else if (path[k] == '\\') continue;
        plain.push_back(path[k]);
    }
    path.swap(plain);
    // An empty path counts as a failure, even when the server sent a pair of quotes with nothing
    // between.
    return path.empty() ? FTP_UNEXPECTED_REPLY : FTP_OK;
}

std::string mask_for_log(std::string_view command) {
    std::string out(command);
    if (command_kind(command) != CMD_PASS) return out;
    const size_t space = out.find(' ');
    if (space == std::string::npos) return out;
    // "PASS abc" becomes "PASS ***". Blanks inside the password are masked too, and a closing CR
    // LF stays.
    for (size_t i = space + 1; i < out.size() && out[i] != '\r'; ++i) out[i] = '*';
    return out;
}

const char* log_mark(int kind) noexcept {
    switch (kind) {
        case 0: return "< ";
        case 1: return "> ";
        case 2: return "~ ";
        case 3: return "! ";
        case 4: return "-> ";
        case 5: return "<- ";
        default: return "";
    }
}

// Compares the whole word, while conversion_stage goes by its low half.
const char* type_command(uint32_t type_word) noexcept {
    return type_word == TRANSFER_ASCII ? "TYPE A" : "TYPE I";
}

int conversion_stage(uint32_t type_word, bool receiving) noexcept {
    // The low 16 bits choose the case. For 3 the upper 16 bits are the stage itself, so 0x00020003
    // gives 2; -1 answers for words of neither kind.
    switch (type_word & 0xffff) {
        case 1: return receiving ? 2 : 0;  // LF lines here, CR LF on the wire
        case 3: return static_cast<int>(type_word >> 16);
        default: return -1;
    }
}

ftp_message_form message_form(int code) noexcept {
    using form = ftp_message_form;
    if (code >= FTP_SYSTEM_ERROR_BASE) return {10, form::SYSTEM_ERROR};
    // A run of codes with a fixed distance: 1601 gives 480 and 1614 gives 493. 1615 does not
    // continue it and has its own line.
    if (code >= 1601 && code <= 1614) return {code - 1121, form::NONE};
    if (code == 1615) return {1050, form::NONE};
    switch (code) {
        case 0: return {286, form::NONE};
        case 1: return {0, form::NONE};
        case 1000: return {166, form::NONE};
        case 1001: return {167, form::NONE};
        case 1002: return {168, form::NONE};
        case 1003: return {169, form::NONE};
        case 1004: return {170, form::NONE};
        case 1099: return {171, form::NONE};
        case 1100: return {172, form::NONE};
        case 2003: return {180, form::NONE};
        case 2004: return {181, form::NONE};
        case 2005: return {182, form::NONE};
        case FTP_LOGIN_SYNTAX: return {49, form::NONE};
        case FTP_CANCELLED: return {50, form::NONE};
        case FTP_BAD_COMMAND_TEXT: return {12, form::NONE};
        case FTP_NOT_CONNECTED: return {52, form::REPLY};
        case FTP_LOGIN_INCORRECT: return {53, form::NONE};
        case FTP_UNEXPECTED_REPLY: return {54, form::REPLY};
        case FTP_NO_LOCAL_PORT: return {55, form::NONE};
        case FTP_PASV_REFUSED: return {57, form::NONE};
        case FTP_PASV_NO_ADDRESS: return {58, form::NONE};
        case FTP_LOCAL_FILE: return {59, form::FAILURE_TEXT};
        case FTP_REFUSED: return {0, form::REPLY_ONLY};
        case FTP_CHMOD_UNSUPPORTED: return {60, form::NONE};
        case FTP_RECURSIVE_FAILED: return {0, form::FAILURE_TEXT};
        case FTP_BUSY: return {68, form::NONE};
        case FTP_MALFORMED_REPLY: return {61, form::NONE};
        case FTP_LISTING_TOO_LARGE: return {543, form::FAILURE_TEXT};
        case FTP_LISTING_LINE_TOO_LONG: return {542, form::FAILURE_TEXT};
        case FTP_SIZE_MISMATCH: return {540, form::FAILURE_TEXT};
        case FTP_CONNECT_TIMED_OUT: return {541, form::HOST_PORT};
        case FTP_NAME_NOT_CONVERTIBLE: return {1003, form::FAILURE_TEXT};
        case FTP_CHARSET_UNKNOWN: return {1004, form::FAILURE_TEXT};
        case FTP_PIPELINING_LOST: return {1060, form::NONE};
        case 1200: return {808, form::NONE};
        case 1201: return {809, form::NONE};
        case FTP_TLS_CERTIFICATE_UNTRUSTED: return {800, form::FAILURE_TEXT};
        case FTP_TLS_CERTIFICATE_CHANGED: return {801, form::FAILURE_TEXT};
        case FTP_TLS_REQUIRED_REFUSED: return {802, form::REPLY};
        case FTP_TLS_HANDSHAKE_FAILED: return {803, form::FAILURE_TEXT};
        case FTP_TLS_PROTECTION_REFUSED: return {804, form::REPLY};
        case FTP_TLS_DATA_FAILED: return {805, form::FAILURE_TEXT};
        case FTP_TLS_DATA_TRUNCATED: return {806, form::FAILURE_TEXT};
        case FTP_TLS_SETUP_FAILED: return {807, form::FAILURE_TEXT};
        // A code without a case gets the same number as FTP_BAD_COMMAND_TEXT, so a new code needs
        // its own entry to be told apart.
        default: return {12, form::NONE};
    }
}

int64_t size_in_opening_reply(std::string_view line) noexcept {
    constexpr std::string_view tail = " bytes)";
    // Searched from the end, because a file name earlier in the line may hold the same words. "150
    // Opening a.bin (1234 bytes)" gives 1234.
    const size_t end = line.rfind(tail);
    if (end == std::string_view::npos) return -1;
    size_t start = end;
    while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') --start;
    // start == 0 is tested before line[start - 1] is read. Up to 18 digits fit an int64_t, so the
    // sum below cannot overflow; a longer number gives -1.
    if (start == end || start == 0 || line[start - 1] != '(' || end - start > 18) return -1;
    int64_t n = 0;
    for (size_t i = start; i < end; ++i) n = n * 10 + (line[i] - '0');
    return n;
}

bool transfer_size_matches(int64_t expected, int64_t moved, int ascii) noexcept {
    // A negative size means unknown, like the -1 of size_in_opening_reply, and agrees with every
    // count.
    if (expected < 0) return true;
    // ascii 0 asks for equality, a positive value lets moved be larger and a negative one lets it
    // be smaller. With 100 expected, 104 passes only for a positive ascii and 96 only for a
    // negative one.
    if (ascii >= 0 && moved < expected) return false;
    if (ascii <= 0 && moved > expected) return false;
    return true;
}

std::string escape_control_characters(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // Doubling the backslash keeps a real one apart from the escapes made below: a line feed
        // becomes \x0a, while those four characters in the text become \\x0a. Bytes from 128 up
        // pass unchanged, so UTF-8 stays readable.
        if (b == '\\') {
            out += "\\\\";
        } else if (b < 32 || b == 127) {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

bool is_single_line(std::string_view text) noexcept {
    // The length 3 is given because the NUL would otherwise end the literal and drop out of the
    // set. A CR LF inside a command would end it and begin another on the control connection.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Reads the first 14 characters as YYYYMMDDhhmmss and ignores what follows, such as a fraction
// ".123". out is written only on success.
bool parse_utc_stamp(std::string_view text, int32_t& out) {
    if (text.size() < 14) return false;
    for (size_t i = 0; i < 14; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    struct tm t {};
    t.tm_year = num(0, 4) - 1900;
    t.tm_mon = num(4, 2) - 1;
    t.tm_mday = num(6, 2);
    t.tm_hour = num(8, 2);
    t.tm_min = num(10, 2);
    t.tm_sec = num(12, 2);
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 ||
        t.tm_sec > 60)
        return false;
    // Kept before the call because timegm rewrites t: 20230231000000 comes back with day 3, which
    // differs from 31. timegm also reads the fields as UTC, so the local time zone plays no part.
    const int wanted_day = t.tm_mday;
    const time_t seconds = timegm(&t);
    // timegm moves 31 February into March: such a day is not a date.
    if (seconds == static_cast<time_t>(-1) || t.tm_mday != wanted_day) return false;
    // The result has 32 bits: 20380119031407 is the last stamp that fits, and one second later is
    // refused.
    if (seconds < INT32_MIN || seconds > INT32_MAX) return false;
    out = static_cast<int32_t>(seconds);
    return true;
}

// The reply code must already be cut off: with "213 " in front, the digit test fails at the blank.
bool parse_mdtm_time(std::string_view text, int32_t& out) { return parse_utc_stamp(text, out); }

