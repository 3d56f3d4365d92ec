// Where vkqv-cli finds a password that is not on its command line: standard input
// (--password-stdin), the user's ~/.netrc, or a prompt without echo on the terminal.
#pragma once

#include <string>
#include <string_view>

// What a netrc file gives for one host.
struct netrc_match {
    bool found = false;
    std::string login;
    std::string password;
    bool has_password = false;
};

// Looks host up in netrc text (tokens "machine NAME", "default", "login", "password",
// "account", "macdef NAME" whose body runs to the next empty line; quoted tokens may hold
// spaces). A machine entry (its name compared without regard to case) wins over "default". With login non-empty only an entry for that
// login counts. Never fails: text it cannot read gives no match.
netrc_match netrc_lookup(std::string_view text, std::string_view host, std::string_view login);

// Reads $HOME/.netrc. False with warning empty when there is none; false with a warning when it
// cannot be used (readable or writable by others: it holds passwords, so it is ignored).
bool read_netrc_file(std::string& text, std::string& warning);

// One line from standard input (without its line end): false with problem set when there is none,
// or when the line is longer than a password may be.
bool read_password_from_stdin(std::string& out, std::string& problem);

// Writes prompt to the controlling terminal and reads a line without echo. False when there is no
// terminal or the user cancelled (Ctrl-C, Ctrl-D); cancelled (when given) tells which.
bool read_secret_on_tty(const std::string& prompt, std::string& out, bool* cancelled = nullptr);

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret);

// Turns core dumps (and ptrace by other users) off: the process holds passwords.
void protect_secrets_in_memory();
