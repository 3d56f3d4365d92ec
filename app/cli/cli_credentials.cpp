/*
 * Gets a password from one of three sources: netrc text, standard input or a line typed on the
 * terminal. For netrc, read_netrc_file checks and loads the file, then netrc_lookup splits it into
 * tokens and searches them entry by entry; the two meet only through the text the caller passes
 * on. The readers clear their output first and wipe what they had gathered when a read fails or
 * the user cancels. The functions share no state, so each can be called by itself.
 */
#include "app/cli/cli_credentials.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t max_secret_bytes = 4096;
// A netrc larger than this is not a netrc.
constexpr off_t max_netrc_bytes = 1 << 20;

// Goes on after a short write or an interrupted call; on any other error the rest of the text is
// dropped without notice, as there is nowhere left to report it.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// Splits netrc text into tokens; a macdef body (to the next empty line) is skipped.
std::vector<std::string> netrc_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    size_t i = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (i < text.size()) {
        while (i < text.size() && space(text[i])) ++i;
        if (i >= text.size()) break;
        std::string token;
        if (text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                // A backslash makes the next character literal, so "a\"b" gives the token a"b and
                // the inner quote does not end it.
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                token.push_back(text[i++]);
            }
            // With an unclosed quote this steps one past the end of the text; the loop tests use <
            // and find() accepts such a position, so the scan simply ends.
            ++i;  // the closing quote
        } else {
            while (i < text.size() && !space(text[i])) token.push_back(text[i++]);
        }
        // True when the token just read is the macro's name: in "macdef init" the word macdef is
        // taken back out, init is not stored, and the scan goes on after the empty line. The body
        // must not reach the list, where its words could pass for keys.
        if (!tokens.empty() && tokens.back() == "macdef") {
            // The macro's name, then its body up to an empty line.
            tokens.pop_back();
            const size_t end = text.find("\n\n", i);
            i = end == std::string_view::npos ? text.size() : end + 2;
            continue;
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Host names compare without regard to case.
bool same_host(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // tolower is only defined for unsigned char values and EOF, hence the casts for bytes above
    // 127.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

// Walks the tokens one entry at a time. The first machine entry that fits host and login is
// returned at once, while a default entry is only remembered, so a machine entry later in the text
// still wins over it.
netrc_match netrc_lookup(std::string_view text, std::string_view host, std::string_view login) {
    const std::vector<std::string> tokens = netrc_tokens(text);
    netrc_match fallback;
    size_t i = 0;
    while (i < tokens.size()) {
        bool is_default = false;
        std::string machine;
        // A "machine" at the very end has no name and falls through to the stray tokens.
        if (tokens[i] == "machine" && i + 1 < tokens.size()) {
            machine = tokens[i + 1];
            i += 2;
        } else if (tokens[i] == "default") {
            is_default = true;
            ++i;
        } else {
            ++i;  // a stray token: skip it
            continue;
        }
        netrc_match entry;
        // Keys are consumed together with their values, so a password that happens to be "machine"
        // or "default" does not end the entry.
        while (i < tokens.size() && tokens[i] != "machine" && tokens[i] != "default") {
            const std::string& key = tokens[i];
            const bool has_value = i + 1 < tokens.size();
            if (key == "login" && has_value) {
                entry.login = tokens[i + 1];
                i += 2;
            } else if (key == "password" && has_value) {
                entry.password = tokens[i + 1];
                entry.has_password = true;
                i += 2;
            } else if (key == "account" && has_value) {
                // The account is not kept, but its value has to be stepped over or it could be
                // taken for a key.
                i += 2;
            } else {
                ++i;
            }
        }
        // An entry without a login has an empty one here, so it is passed over when the caller
        // asks for a certain login.
        if (!login.empty() && entry.login != login) continue;
        entry.found = true;
        if (is_default) {
            if (!fallback.found) fallback = entry;
        } else if (same_host(machine, host)) {
            return entry;
        }
    }
    return fallback;
}

bool read_netrc_file(std::string& text, std::string& warning) {
    text.clear();
    warning.clear();
    const char* home = std::getenv("HOME");
    if (!home || !*home) return false;
    const std::string path = std::string(home) + "/.netrc";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT) warning = path + ": " + std::strerror(errno);
        return false;
    }
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read below.
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) {
        warning = path + ": not a regular file; ignored";
    } else if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        warning = path + ": other users can read or change it; ignored (chmod 600 " + path + ")";
        ok = false;
    } else if (st.st_size > max_netrc_bytes) {
        warning = path + ": too large; ignored";
        ok = false;
    }
    if (ok) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                warning = path + ": " + std::strerror(errno);
                ok = false;
                break;
            }
            if (n == 0) break;
            text.append(buffer, static_cast<size_t>(n));
            // The size is checked again while reading, because the file can grow after fstat.
            if (text.size() > static_cast<size_t>(max_netrc_bytes)) {
                warning = path + ": too large; ignored";
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    if (!ok) wipe(text);
    return ok;
}

bool read_password_from_stdin(std::string& out, std::string& problem) {
    out.clear();
    char c = 0;
    bool any = false;
    for (;;) {
        // One byte at a time, so that nothing after the line end is taken from standard input.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            problem = std::string("can't read the password from standard input: ") + std::strerror(errno);
            wipe(out);
            return false;
        }
        if (n == 0 || c == '\n') break;
        any = true;
        // A password of exactly 4096 bytes still passes; one byte more fails instead of being cut.
        if (out.size() >= max_secret_bytes) {
            problem = "the password on standard input is too long";
            wipe(out);
            return false;
        }
        out.push_back(c);
    }
    if (!out.empty() && out.back() == '\r') out.pop_back();
    if (!any) {
        problem = "no password on standard input";
        return false;
    }
    return true;
}

bool read_secret_on_tty(const std::string& prompt, std::string& out, bool* cancelled_out) {
    out.clear();
    if (cancelled_out) *cancelled_out = false;
    // The terminal is opened by itself, so the prompt works while standard input and output are
    // redirected.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    termios old_mode {};
    const bool is_tty = ::tcgetattr(fd, &old_mode) == 0;
    if (is_tty) {
        termios quiet = old_mode;
        // No echo; no signals either, so that Ctrl-C cannot leave the terminal silent: it
        // arrives as a byte and cancels.
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ISIG));
        // Enter still moves the cursor to the next line although the typed text stays hidden.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    // The prompt comes once echo is off, so nothing typed after it can be shown.
    write_all(fd, prompt);
    bool cancelled = false;
    bool ended = false;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        if (c == 3 || c == 4) {  // Ctrl-C, Ctrl-D
            cancelled = true;
            break;
        }
        if (out.size() < max_secret_bytes) out.push_back(c);
    }
    // TCSADRAIN keeps input typed ahead for whoever reads the terminal next; TCSAFLUSH would throw
    // it away.
    if (is_tty) ::tcsetattr(fd, TCSADRAIN, &old_mode);
    if (!is_tty || cancelled) write_all(fd, "\n");
    ::close(fd);
    if (cancelled_out) *cancelled_out = cancelled;
    // Enter alone is a valid, empty answer; an end of input before any byte is not.
    if (cancelled || (!ended && out.empty())) {
        wipe(out);
        return false;
    }
    return true;
}

void wipe(std::string& secret) {
    // Through volatile the writes must be carried out; plain ones could be optimized away, since
    // the bytes are not read again.
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

void protect_secrets_in_memory() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }
