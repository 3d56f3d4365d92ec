// The user's own FTP commands, typed one per line and sent through the remote browser's
// connection. A line can never carry a second command: the text is split at every CR and LF,
// and a text holding any other control character is refused whole, before anything is sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class vx_ftp_file_lister;

// The lines to send: split at CR and LF, blank lines left out.
std::vector<std::string> user_command_lines(std::string_view text);

// The first line that holds a control character other than the line breaks (NUL, tab, ESC,
// DEL...), or npos when the text is clean.
size_t refused_command_line(std::string_view text, std::string* line_out = nullptr);

// Sends the lines one by one as one bracketed operation of the browser; call it on the
// browser's worker (post). Each command and its reply reach the connection's log; a command
// that needs a data connection is refused in the log and the next follows; a failure or a
// lost connection stops the run, and the browser shows it. Gives 0 or the failure code.
int send_user_commands(vx_ftp_file_lister& browser, std::string_view text);
