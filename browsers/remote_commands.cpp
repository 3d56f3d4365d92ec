/*
 * Cuts typed text into command lines, checks it for control characters and hands it to the
 * connection as one string. Both splitting loops cut at the same characters, so the check sees
 * each line that would be sent.
 */
#include "browsers/remote_commands.h"

#include "browsers/remote_file_lister.h"
#include "ftp/ftp_reply.h"

namespace {

// The unsigned parameter keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative
// and being refused.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\r' && c != '\n') || c == 0x7F; }

bool is_blank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

std::vector<std::string> user_command_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        if (!is_blank(line)) lines.emplace_back(line);
        // "A\r\nB" yields "A", "" and "B"; the empty piece between CR and LF is dropped as blank.
        at = end + 1;
    }
    return lines;
}

size_t refused_command_line(std::string_view text, std::string* line_out) {
    size_t number = 0;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        for (unsigned char c : line) {
            if (!is_control(c)) continue;
            if (line_out) line_out->assign(line);
            return number;
        }
        // Blank pieces count too, so "A\r\nB\t" gives 2, which is no index into
        // user_command_lines.
        ++number;
        at = end + 1;
    }
    return std::string_view::npos;
}

int send_user_commands(vx_ftp_file_lister& browser, std::string_view text) {
    const int began = browser.begin_operation();
    if (began != 0) {
        // For BROWSER_BUSY this releases nothing, as the connection was not taken.
        browser.end_operation(began);
        return began;
    }
    int result = 0;
    std::string bad_line;
    ftp_control& connection = browser.connection();
    if (refused_command_line(text, &bad_line) != std::string_view::npos) {
        // Set before end_operation, because error_text returns last_message for BROWSER_MESSAGE.
        browser.last_message = browser.phrase(630) + vx_file_lister::display_name(bad_line);
        result = BROWSER_MESSAGE;
    } else if (!connection.connected || !connection.logged_in) {
        result = FTP_NOT_CONNECTED;
    } else {
        std::string joined;
        for (const std::string& line : user_command_lines(text)) joined += line + "\r\n";
        result = connection.send_command_lines(joined);
    }
    browser.end_operation(result);
    return result;
}
