// Execute user commands: the memo prompt for raw FTP command lines, then the lines sent on the
// remote browser's worker; each command and reply appear in the log.
#pragma once

class QString;
class QWidget;
class ui_services;
class vx_ftp_file_lister;
class vx_memo_prompt;
class vxlang;

// The prompt with its title (phrase 438), label (phrase 437) and captions, empty.
vx_memo_prompt* make_user_command_prompt(QWidget* parent, const vxlang* language);

// Checks the typed text and hands it to the browser's worker; returns at once. A text with a
// control character is refused with an error box and nothing is sent; without a connection a
// warning says so. False when nothing was posted.
bool submit_user_commands(QWidget* parent, vx_ftp_file_lister& browser, ui_services& ui, const vxlang* language,
                          const QString& text);

// The command of the Tools menu: warns when not connected, else asks for the commands and
// submits them.
void run_user_commands(QWidget* parent, vx_ftp_file_lister& browser, ui_services& ui, const vxlang* language);
