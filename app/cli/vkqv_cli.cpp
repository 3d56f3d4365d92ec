// vkqv-cli: the FTP core on the command line, for scripting and for measuring.
//
//   vkqv-cli [options] ls URL
//   vkqv-cli [options] get URL [LOCAL]
//   vkqv-cli [options] put LOCAL URL
//   vkqv-cli [options] quote URL 'RAW COMMAND'
//   vkqv-cli [options] mirror URL LOCALDIR | mirror -R LOCALDIR URL
//   vkqv-cli [options] sync JOBFILE URL
//
// URL = ftp://[user[:password]@]host[:port]/path, percent-decoded (ftps:// for implicit TLS, port
// 990 by default; ftpes:// for explicit TLS, required); without a user the login is
// the one ~/.netrc gives for the host, else anonymous. The path is taken relative to the login
// folder (write %2F for an absolute one). With --site LABEL (app/cli/cli_site.h) a plain remote
// path stands where the URL would.
// Exit status 0 on success, 1 when the FTP operation failed (one line on standard error:
// "vkqv-cli: COMMAND WHAT: REASON"), 2 for a usage error, 128 + the signal when SIGINT or
// SIGTERM stopped it.
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/cli/cli_credentials.h"
#include "app/cli/cli_format.h"
#include "app/cli/cli_mirror.h"
#include "app/cli/cli_signals.h"
#include "app/cli/cli_site.h"
#include "app/cli/cli_sync.h"
#include "config/language_keys.h"
#include "config/vxlang.h"
#include "ftp/ftp_control.h"
#include "ftp/ftp_proxy.h"
#include "ftp/listing_modes.h"
#include "ftp/partial_download.h"
#include "ftp/rate_limiter.h"
#include "net/tls_trust_store.h"
#include "net/vxwinsock.h"

#ifndef KQV_VERSION
#define KQV_VERSION "unknown"
#endif

namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

const char* const usage_text =
    "usage: vkqv-cli [options] ls URL                 list a folder\n"
    "       vkqv-cli [options] get URL [LOCAL]        download a file\n"
    "       vkqv-cli [options] put LOCAL URL          upload a file\n"
    "       vkqv-cli [options] quote URL 'COMMAND'    send raw commands, print the replies\n"
    "       vkqv-cli [options] mirror URL LOCALDIR    download a folder tree\n"
    "       vkqv-cli [options] mirror -R LOCALDIR URL upload a folder tree\n"
    "       vkqv-cli [options] sync JOBFILE URL       run a saved synchronization job\n"
    "       vkqv-cli --site LABEL [options] COMMAND ... a remote path (\".\" for the start\n"
    "                                                 folder) stands where the URL would\n"
    "URL: ftp://[user[:password]@]host[:port]/path, percent-encoded; ftps:// for implicit TLS\n"
    "     (port 990 by default), ftpes:// for explicit TLS. Without a password the one\n"
    "     of ~/.netrc for the host is used, else it is asked on the terminal; without a user the\n"
    "     login of ~/.netrc for the host, else anonymous.\n"
    "options for every command:\n"
    "  --active               active mode (PORT) instead of passive\n"
    "  --log                  the FTP dialogue on standard error (the password masked)\n"
    "  --tls                  require explicit TLS (AUTH TLS) on an ftp:// URL or a site\n"
    "  --cacert FILE          trust the CAs of this PEM file beside the system's\n"
    "  --insecure             take a server certificate that does not verify (not advised)\n"
    "  --timeout SECONDS      give up on a server silent that long (default: the settings)\n"
    "  --password-stdin       read the password from the first line of standard input\n"
    "  --list-mode mlsd|list  how folders are listed: MLSD (exact times) or LIST; by default\n"
    "                         MLSD where the server offers it\n"
    "  --charset NAME         the server's character set for file names (UTF-8, ISO-8859-1,\n"
    "                         WINDOWS-1251, SHIFT_JIS, ...); by default UTF-8 where the server\n"
    "                         announces it, else the names' bytes as they are\n"
    "  --site LABEL           the connection of a site of site_profiles.xml\n"
    "  --socks4|--socks4a|--socks5 HOST:PORT, --proxy-user USER, --proxy-password PASSWORD\n"
    "options of some commands:\n"
    "  --binary, --ascii, --auto  (get, put, mirror) the transfer type: binary by default, as\n"
    "                         it never alters a byte; ASCII turns line ends into LF on the way\n"
    "                         down and CRLF on the way up; --auto chooses by file name (ext.txt).\n"
    "                         With --site the settings' transfer type is the default.\n"
    "  -c, --continue         (get, mirror) continue a partial download (NAME.kqv-part) where\n"
    "                         it stopped, when the server can (REST)\n"
    "  --porcelain            (ls) kind, size, time, name, link target; tab-separated\n"
    "  -R                     (mirror) upload: LOCALDIR to URL\n"
    "  --dry-run              (mirror, sync) print what would be done; change nothing\n"
    "  --overwrite            (mirror) copy every file again, even one whose size and time\n"
    "                         already match; by default mirror skips such files\n"
    "  -j N, --retries N      (mirror, sync) connections, attempts per file\n"
    "  --limit-rate RATE      (get, put, mirror, sync) at most RATE bytes per second over all\n"
    "                         connections together; K, M, G suffixes (powers of 1024), e.g. 500K\n"
    "  --help, --version\n"
    "Exit status: 0 done, 1 failed, 2 usage error, 130/143 stopped by SIGINT/SIGTERM (an\n"
    "unfinished download is kept as NAME.kqv-part; get -c continues it).\n";

// Set once in main, before any other thread starts.
bool stderr_terminal = false;
bool stdout_terminal = false;

std::mutex output_lock;
bool progress_on_line = false;  // a progress line stands on the terminal, under output_lock

// Starts a line on standard error. On a terminal the line is cleared first: a progress line may
// stand there, ours or the mirror's (which keeps its own lock). Called under output_lock.
void clear_progress_line() {
    if (stderr_terminal) std::fputs("\r\x1b[K", stderr);
    progress_on_line = false;
}

// One message line on standard error.
void say(const std::string& text) {
    std::lock_guard<std::mutex> guard(output_lock);
    clear_progress_line();
    std::fprintf(stderr, "vkqv-cli: %s\n", text.c_str());
    std::fflush(stderr);
}

// A usage error: one line and where to find help; the full usage only when nothing was given.
int usage(const std::string& problem) {
    std::fprintf(stderr, "vkqv-cli: %s\ntry 'vkqv-cli --help'\n", problem.c_str());
    return exit_usage;
}

struct ftp_url {
    std::string user;
    std::string password;
    bool has_user = false;
    bool has_password = false;
    std::string host;
    bool ipv6_literal = false;
    int port = 21;
    std::string path;  // decoded, without the "/" that ends the host part
    tls_mode encryption = tls_mode::plain;  // ftps:// implicit, ftpes:// explicit required
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes; false for a broken escape or a decoded CR, LF or NUL (they could end a
// command line early and start another).
bool percent_decode(std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            if (i + 2 >= in.size()) return false;
            const int h = hex_value(in[i + 1]);
            const int l = hex_value(in[i + 2]);
            if (h < 0 || l < 0) return false;
            c = static_cast<char>(h * 16 + l);
            i += 2;
        }
        if (c == '\r' || c == '\n' || c == '\0') return false;
        out.push_back(c);
    }
    return true;
}

bool parse_port(std::string_view text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = value;
    return true;
}

bool parse_url(std::string_view text, ftp_url& url, std::string& problem) {
    struct scheme_kind {
        std::string_view prefix;
        tls_mode mode;
        int port;
    };
    static constexpr scheme_kind schemes[] = {
        {"ftp://", tls_mode::plain, 21}, {"ftps://", tls_mode::implicit, 990}, {"ftpes://", tls_mode::explicit_required, 21}};
    const scheme_kind* scheme = nullptr;
    for (const scheme_kind& k : schemes)
        if (text.substr(0, k.prefix.size()) == k.prefix) scheme = &k;
    if (!scheme) {
        problem = "the URL must begin with ftp://, ftps:// or ftpes://";
        return false;
    }
    url.encryption = scheme->mode;
    url.port = scheme->port;
    text.remove_prefix(scheme->prefix.size());
    const size_t slash = text.find('/');
    std::string_view authority = text.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view info = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        const size_t colon = info.find(':');
        if (!percent_decode(info.substr(0, colon), url.user) ||
            (colon != std::string_view::npos && !percent_decode(info.substr(colon + 1), url.password))) {
            problem = "bad user name or password in the URL";
            return false;
        }
        url.has_user = true;
        url.has_password = colon != std::string_view::npos;
    }
    std::string_view host_part = authority;
    std::string_view port_part;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
        // An IPv6 literal: [address] or [address]:port.
        const size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1) {
            problem = "bad IPv6 address in the URL";
            return false;
        }
        host_part = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                problem = "bad IPv6 address in the URL";
                return false;
            }
            port_part = rest.substr(1);
            has_port = true;
        }
        // Hex digits, colons and dots, then perhaps "%25" and a zone name.
        if (host_part.substr(0, host_part.find('%')).find_first_not_of("0123456789abcdefABCDEF:.") !=
            std::string_view::npos) {
            problem = "bad IPv6 address in the URL";
            return false;
        }
        url.ipv6_literal = true;
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            if (authority.find(':', colon + 1) != std::string_view::npos) {
                problem = "an IPv6 address in a URL must stand in brackets: ftp://[ADDRESS]:PORT/";
                return false;
            }
            host_part = authority.substr(0, colon);
            port_part = authority.substr(colon + 1);
            has_port = true;
        }
    }
    if (has_port && !parse_port(port_part, url.port)) {
        problem = "bad port in the URL";
        return false;
    }
    if (host_part.empty() || !percent_decode(host_part, url.host)) {
        problem = "no host in the URL";
        return false;
    }
    if (!percent_decode(path, url.path)) {
        problem = "bad path in the URL";
        return false;
    }
    return true;
}

bool parse_host_port(std::string_view text, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    host.assign(text.substr(0, colon));
    return parse_port(text.substr(colon + 1), port);
}

// The last path component; empty for a path that ends in "/".
std::string base_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The folder part of a local path; "." for a plain name.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// ---- output


// Server texts and names shown on a terminal have their control characters escaped.
std::string for_terminal(std::string_view text, bool terminal) {
    return terminal ? escape_controls(text) : std::string(text);
}

void append_for_terminal(std::string& out, std::string_view text, bool terminal) {
    if (terminal) out += escape_controls(text);
    else out += text;
}

// What reaches standard error of the connection's log without --log: the error lines that
// nothing else reports (refused listed names), only once logged in, since a failed login or
// transfer has its own message.
struct log_filter {
    std::atomic<bool> everything{false};  // --log
    std::atomic<bool> errors{false};
};

void print_log(void* context, vxarr& lines, int kind) {
    const auto* filter = static_cast<const log_filter*>(context);
    std::lock_guard<std::mutex> guard(output_lock);
    vxval line;
    while (lines.pop(line)) {
        if (filter && !filter->everything && !(filter->errors && kind == LOG_ERROR)) continue;
        std::string_view text = line.view();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        clear_progress_line();
        const std::string shown = for_terminal(text, stderr_terminal);
        std::fprintf(stderr, "%s%s\n", log_mark(kind), shown.c_str());
    }
    std::fflush(stderr);
}

std::string clock_text(double seconds) {
    if (!(seconds < 100.0 * 3600)) return "--:--:--";  // a size no transfer reaches soon (or NaN)
    const long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// The progress of one transfer. The data side stores the byte count; the line is drawn from
// there and from a ticker thread, so that a stalled transfer shows it. Drawing state is under
// output_lock.
struct progress_state {
    // Known before the transfer, or from the SIZE answer that came with its opening commands.
    std::atomic<int64_t> size{-1};
    std::atomic<int64_t> bytes{0};
    std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
    // under output_lock
    bool shown = false;
    int64_t last_tenth = -1;
    // Samples of (seconds, bytes) for the recent rate; under output_lock.
    double sample_seconds[8] = {};
    int64_t sample_bytes[8] = {};
    int samples = 0;
};

// The progress line: bytes of the total, percentage, rate and the time left (or taken). rate is
// the recent rate; a transfer that moved nothing lately is "stalled".
std::string progress_text(int64_t bytes, int64_t size, double rate, double seconds, bool final) {
    std::string line = human_size(static_cast<double>(bytes));
    if (size > 0) {
        const int64_t percent = bytes >= size ? 100 : bytes * 100 / size;
        line += " of " + human_size(static_cast<double>(size)) + "  " + std::to_string(percent) + "%";
    }
    if (final) {
        line += "  " + human_size(seconds > 0 ? static_cast<double>(bytes) / seconds : 0) + "/s  in " +
                clock_text(seconds);
    } else if (rate <= 0 && seconds >= 1) {
        line += "  stalled";
    } else {
        line += "  " + human_size(rate) + "/s";
        if (size > 0 && rate > 0 && bytes < size)
            line += "  " + clock_text(static_cast<double>(size - bytes) / rate) + " left";
    }
    return line;
}

// Draws the line, at most ten times a second unless final.
void show_progress(progress_state& p, bool final) {
    using namespace std::chrono;
    const double seconds = duration<double>(steady_clock::now() - p.begun).count();
    const int64_t bytes = p.bytes.load();
    std::lock_guard<std::mutex> guard(output_lock);
    const int64_t tenth = static_cast<int64_t>(seconds * 10);
    if (!final && tenth == p.last_tenth) return;
    p.last_tenth = tenth;
    // The rate over the last few seconds: the oldest sample kept, one taken each half second.
    const int slot = p.samples % 8;
    if (p.samples == 0 || seconds - p.sample_seconds[(p.samples - 1) % 8] >= 0.5) {
        p.sample_seconds[slot] = seconds;
        p.sample_bytes[slot] = bytes;
        ++p.samples;
    }
    const int oldest = p.samples > 8 ? p.samples % 8 : 0;
    const double span = seconds - p.sample_seconds[oldest];
    double rate = span > 0.05 ? static_cast<double>(bytes - p.sample_bytes[oldest]) / span : 0;
    if (span <= 0.05) rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    const std::string line = progress_text(bytes, p.size, rate, seconds, final);
    std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
    progress_on_line = !final;
    if (final) std::fputc('\n', stderr);
    std::fflush(stderr);
    p.shown = true;
}

void progress_hook(ftp_transfer_item* item, int64_t bytes, int32_t) {
    auto& p = *static_cast<progress_state*>(item->context);
    if (p.size < 0 && item->ask_size && item->announced_size >= 0) p.size = item->announced_size;
    p.bytes = bytes;
    show_progress(p, false);
}

// Redraws the progress line twice a second while a transfer runs, so that a stall shows.
class progress_ticker {
public:
    explicit progress_ticker(progress_state& p) : thread_([this, &p] {
        std::unique_lock<std::mutex> hold(lock_);
        for (int ticks = 1; !done_; ++ticks) {
            if (wake_.wait_for(hold, std::chrono::milliseconds(500), [this] { return done_; })) break;
            hold.unlock();
            bool drawn = false;
            {
                std::lock_guard<std::mutex> guard(output_lock);
                drawn = p.shown;
            }
            // Once bytes moved, or after two seconds without any (a server that never sends).
            if (drawn || ticks >= 4) show_progress(p, false);
            hold.lock();
        }
    }) {}
    ~progress_ticker() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    progress_ticker(const progress_ticker&) = delete;
    progress_ticker& operator=(const progress_ticker&) = delete;

private:
    // Lock order: lock_ is never held while output_lock is taken.
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// ---- options and commands

// Each option that only some commands take has a bit; a command lists the bits it takes.
enum option_bit : unsigned {
    OPT_TYPE = 1u << 0,        // --binary, --ascii, --auto
    OPT_PORCELAIN = 1u << 1,
    OPT_DRY_RUN = 1u << 2,
    OPT_REVERSE = 1u << 3,     // -R
    OPT_THREADS = 1u << 4,     // -j
    OPT_RETRIES = 1u << 5,
    OPT_CONTINUE = 1u << 6,    // -c, --continue
    OPT_OVERWRITE = 1u << 7,
    OPT_LIMIT_RATE = 1u << 8,  // --limit-rate
};
constexpr int option_bits = 9;

struct command_spec {
    const char* name;
    size_t min_words, max_words;  // with the command word
    unsigned takes;
};

const command_spec commands[] = {
    {"ls", 2, 2, OPT_PORCELAIN},
    {"get", 2, 3, OPT_TYPE | OPT_CONTINUE | OPT_LIMIT_RATE},
    {"put", 3, 3, OPT_TYPE | OPT_LIMIT_RATE},
    {"quote", 3, 3, 0},
    {"mirror", 3, 3,
     OPT_TYPE | OPT_DRY_RUN | OPT_REVERSE | OPT_THREADS | OPT_RETRIES | OPT_CONTINUE | OPT_OVERWRITE | OPT_LIMIT_RATE},
    {"sync", 3, 3, OPT_DRY_RUN | OPT_THREADS | OPT_RETRIES | OPT_LIMIT_RATE},
};

struct options {
    bool active = false;
    bool porcelain = false;
    bool log = false;
    bool tls = false;       // --tls
    std::string cacert;     // --cacert FILE
    bool insecure = false;  // --insecure
    int timeout = 60;
    bool timeout_given = false;
    std::string site;                  // --site LABEL
    int type_choice = CLI_TYPE_UNSET;  // --binary, --ascii, --auto
    int socks_version = 0;             // 0 none
    bool socks_remote_resolve = true;
    std::string socks_host;
    int socks_port = 0;
    std::string proxy_user;
    std::string proxy_password;
    bool proxy_login_given = false;
    bool password_stdin = false;
    std::vector<std::string> words;
    bool mirror_reverse = false;  // mirror -R
    int threads = -1;             // -j N
    int retries = -1;             // --retries N
    bool dry_run = false;         // mirror, sync --dry-run
    bool resume = false;          // get, mirror -c / --continue
    bool overwrite = false;       // mirror --overwrite
    int list_mode = -1;           // --list-mode: LIST_MODE_*; -1 as the site says
    std::string charset;          // --charset NAME
    bool charset_given = false;
    int64_t limit_rate = 0;       // --limit-rate, bytes per second; 0 none
    unsigned given = 0;           // option_bit of every option given
    std::string spelled[option_bits];  // how each was spelled, for messages
};

// Refuses an option the command does not take, and arguments it does not take.
int check_command(const options& o) {
    const std::string& word = o.words[0];
    const command_spec* spec = nullptr;
    for (const command_spec& c : commands)
        if (word == c.name) spec = &c;
    if (!spec) return usage("unknown command '" + escape_controls(word) + "'");
    for (int bit = 0; bit < option_bits; ++bit)
        if ((o.given & (1u << bit)) && !(spec->takes & (1u << bit)))
            return usage(word + " does not take " + o.spelled[bit]);
    size_t min_words = spec->min_words;
    if (word == "sync" && !o.site.empty()) min_words = 2;  // the job's own remote folder
    if (o.words.size() < min_words || o.words.size() > spec->max_words)
        return usage("wrong number of arguments for " + word);
    if (o.proxy_login_given && !o.socks_version) return usage("--proxy-user and --proxy-password need a SOCKS proxy");
    return 0;
}

class cli {
public:
    explicit cli(const options& o) : opt_(o) {}

    // A listing was shown and its connection closed: what is left in memory needs no freeing
    // node by node before the program ends.
    bool nothing_left_to_free() const { return nothing_left_to_free_; }

    int run() {
        const std::string& command = opt_.words[0];
        if (command == "ls") return list(opt_.words[1]);
        if (command == "get") return get(opt_.words[1], opt_.words.size() == 3 ? opt_.words[2] : std::string());
        if (command == "put") return put(opt_.words[1], opt_.words[2]);
        if (command == "quote") return quote(opt_.words[1], opt_.words[2]);
        if (command == "mirror") return mirror();
        return sync(opt_.words[1], opt_.words.size() == 3 ? opt_.words[2] : ".");
    }

private:
    // The phrase table of the program folder, read when the first message needs it (most runs
    // show none, and deciphering it is most of the start-up); messages fall back to codes
    // without it.
    void load_phrases() {
        set_language_keys(language_);
        language_.load_when_needed(vxval(program_folder() + "vexo.bin"));
        ftp_.phrases = &language_;
    }

    static std::string program_folder() {
        std::string buffer(4096, '\0');
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (n <= 0) return "./";
        buffer.resize(static_cast<size_t>(n));
        return buffer.substr(0, buffer.rfind('/') + 1);
    }

    std::string command() const { return opt_.words[0]; }

    // The reason of a failure code, one line.
    std::string reason(int code) {
        vxval text;
        ftp_.error_text(code, text);
        return one_line(text.view());
    }

    // "vkqv-cli: COMMAND WHAT: REASON"; the failure status.
    int fail(const std::string& what, const std::string& why) {
        say(command() + " " + escape_controls(what) + ": " + why);
        return exit_failure;
    }
    int fail(const std::string& what, int code) { return fail(what, reason(code)); }

    // The server as messages name it.
    std::string server_name() const {
        const std::string host = vxval(ftp_.host).str();
        const bool v6 = host.find(':') != std::string::npos;
        return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(ftp_.port);
    }

    // Ends a run that a signal stopped: 128 + the signal.
    static int interrupted_status() { return 128 + interrupted_by(); }

    // The password for a user that the command line left without one: standard input, the
    // user's ~/.netrc, or the terminal. False when none could be had and one is required.
    bool find_password(const std::string& user, const std::string& host, bool required, std::string& password) {
        std::string problem;
        if (opt_.password_stdin) {
            if (read_password_from_stdin(password, problem)) return true;
            say(problem);
            return false;
        }
        if (!required) {
            std::string text, warning;
            const bool readable = read_netrc_file(text, warning);
            if (!warning.empty()) say("warning: " + warning);
            if (readable) {
                netrc_match m = netrc_lookup(text, host, user);
                wipe(text);
                if (m.found && m.has_password) {
                    password = m.password;
                    wipe(m.password);
                    return true;
                }
            }
        }
        bool cancelled = false;
        if (read_secret_on_tty("Password for " + escape_controls(user) + "@" + escape_controls(host) + ": ", password,
                               &cancelled))
            return true;
        if (cancelled) {
            say(command() + ": cancelled");
            return false;
        }
        if (required) {
            say(command() + ": no password for " + escape_controls(user) + "@" + escape_controls(host) +
                " (give it with --password-stdin)");
            return false;
        }
        password.clear();  // no terminal: an empty password, as the URL says
        return true;
    }

    // Fills user and password for a URL run.
    bool url_login() {
        std::string user = url_.user;
        std::string password = url_.password;
        if (url_.has_user && !url_.has_password) {
            if (!find_password(user, url_.host, false, password)) return false;
        } else if (!url_.has_user) {
            std::string text, warning;
            const bool readable = read_netrc_file(text, warning);
            if (!warning.empty()) say("warning: " + warning);
            netrc_match m;
            if (readable) m = netrc_lookup(text, url_.host, "");
            wipe(text);
            if (m.found && !m.login.empty()) {
                user = m.login;
                password = m.password;
                if (!m.has_password && !find_password(user, url_.host, false, password)) return false;
            } else {
                user = "anonymous";
                password = "anonymous@";
            }
            wipe(m.password);
        }
        ftp_.user_name.assign(user.c_str());
        ftp_.password.assign_bytes(password.data(), static_cast<int>(password.size()));
        wipe(password);
        wipe(url_.password);
        return true;
    }

    // Parses the URL and logs in; 0, or the exit status to end with.
    int connect(const std::string& url_text) {
        std::string problem;
        if (!opt_.site.empty()) {
            if (int r = use_site(url_text)) return r;
        } else {
            if (!parse_url(url_text, url_, problem)) return usage(problem);
            if (opt_.password_stdin && (!url_.has_user || url_.has_password))
                return usage(url_.has_user ? "the URL holds a password already; leave it out with --password-stdin"
                                           : "--password-stdin needs a user name in the URL");
            load_phrases();
            if (int r = load_settings()) return r;
            ftp_.host.assign(url_.host.c_str());
            ftp_.port = static_cast<uint16_t>(url_.port);
            ftp_.encryption = url_.encryption;
            if (!url_login()) return exit_failure;
        }
        set_up_encryption();
        site_.apply_defaults(ftp_, opt_.active, opt_.timeout_given ? opt_.timeout : -1);
        if (opt_.list_mode >= 0) ftp_.list_mode = opt_.list_mode;
        if (opt_.charset_given) ftp_.charset_name = opt_.charset;
        log_filter_.everything = opt_.log;
        ftp_.log_hook = print_log;
        ftp_.log_context = &log_filter_;
        // Without --log only failures can reach the console: the other lines are not made.
        ftp_.log_kinds = opt_.log ? ~0u : 1u << LOG_ERROR;
        file_errors_.everything = true;
        site_.attach_logs(ftp_, print_log, &file_errors_);
        if (opt_.socks_version) {
            proxy_.type = opt_.socks_version;
            proxy_.proxy_host.assign(opt_.socks_host.c_str());
            proxy_.proxy_port = opt_.socks_port;
            proxy_.proxy_username.assign(opt_.proxy_user.c_str());
            proxy_.proxy_password.assign(opt_.proxy_password.c_str());
            ftp_.proxy = &proxy_;
            ftp_.socks.remote_resolve = opt_.socks_remote_resolve ? 1 : 0;
        }
        int r = ftp_.log_in();
        if (r == 0) r = ftp_.go_to_start_directory();
        if (r == 0) {
            // From now on a refused listed name is shown even without --log.
            log_filter_.errors = true;
            return 0;
        }
        if (interrupted_by()) return interrupted_status();
        if (r == FTP_TLS_CERTIFICATE_UNTRUSTED && opt_.cacert.empty())
            return fail(server_name(), reason(r) + " (trust its CA with --cacert FILE)");
        return fail(server_name(), r);
    }

    // --tls, --cacert, --insecure and the trust file the window shares.
    void set_up_encryption() {
        if (opt_.tls && (ftp_.encryption == tls_mode::plain || ftp_.encryption == tls_mode::explicit_optional))
            ftp_.encryption = tls_mode::explicit_required;
        ftp_.tls_ca_file = opt_.cacert;
        ftp_.tls_insecure = opt_.insecure;
        if (ftp_.encryption == tls_mode::plain) return;
        auto store = std::make_shared<tls_trust_store>(program_folder() + tls_trust_store::file_name);
        std::string problem;
        if (!store->load(&problem)) say("warning: " + one_line(problem));
        ftp_.trust_store = std::move(store);
        ftp_.tls_sessions = std::make_shared<tls_session_cache>();
    }

    // The settings of the program folder; a corrupt file ends the run as it ends the program.
    int load_settings() {
        std::string problem;
        if (site_.load_settings(program_folder(), ftp_.phrases, problem)) return 0;
        say(one_line(problem));
        return exit_failure;
    }

    // --site: the connection comes from the site file; the URL's place holds a remote path.
    int use_site(const std::string& path) {
        if (path.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return usage("bad path");
        load_phrases();
        if (int r = load_settings()) return r;
        std::string problem;
        bool missing = false;
        if (!site_.use_site(opt_.site, ftp_, problem, &missing)) {
            say(one_line(problem));
            return exit_failure;
        }
        if (missing || opt_.password_stdin) {
            std::string password;
            if (!find_password(vxval(ftp_.user_name).str(), vxval(ftp_.host).str(), true, password))
                return exit_failure;
            ftp_.password.assign_bytes(password.data(), static_cast<int>(password.size()));
            wipe(password);
        }
        url_.path = path == "." ? "" : path;
        return 0;
    }

    void finish() { ftp_.leave(); }

    uint32_t type_word(const std::string& remote) {
        return site_.transfer_type(opt_.type_choice, !opt_.site.empty(), remote);
    }

    int list(const std::string& url_text) {
        if (int r = connect(url_text)) return r;
        const int r = ftp_.list_directory(url_.path);
        if (r) {
            const int status = fail(url_.path.empty() ? "." : url_.path, r);
            finish();
            return status;
        }
        // The lines are put together in one buffer and written in large blocks: a big folder
        // would otherwise spend more time in the formatting of the C library than in the listing.
        std::string out;
        out.reserve(1 << 16);
        std::string minute_text;
        int32_t minute_of = 0;
        for (vxfile_node* n = ftp_.current_node->first_child_node(); n; n = n->next_node()) {
            const bool link = n->is_link();
            if (opt_.porcelain) {
                out += link ? 'l' : (n->is_dir ? 'd' : '-');
                out += '\t';
                out += std::to_string(n->size);
                out += '\t';
                out += std::to_string(n->modified);
                out += '\t';
                append_for_terminal(out, n->name.view(), stdout_terminal);
                out += '\t';
                if (link) append_for_terminal(out, n->link_target.view(), stdout_terminal);
            } else {
                // Mode, size and time go together into one small buffer; most entries of a
                // folder share their minute, which is formatted once.
                char head[64];
                char mode[10];
                write_mode_text(n->attributes, n->is_dir && !link, mode);
                std::memcpy(head, mode, sizeof mode);
                size_t at = sizeof mode;
                head[at++] = ' ';
                char digits[24];
                const size_t count = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n->size).ptr - digits);
                if (count < 12) {
                    std::memset(head + at, ' ', 12 - count);
                    at += 12 - count;
                }
                std::memcpy(head + at, digits, count);
                at += count;
                head[at++] = ' ';
                if (n->time_exact) {
                    // A machine listing's time is exact: it is shown to the second.
                    minute_text.clear();
                    append_utc_second(minute_text, n->modified);
                    minute_of = 0;
                } else if (minute_text.empty() || n->modified != minute_of) {
                    minute_text.clear();
                    append_utc_minute(minute_text, n->modified);
                    minute_of = n->modified;
                }
                std::memcpy(head + at, minute_text.data(), minute_text.size());
                at += minute_text.size();
                head[at++] = ' ';
                out.append(head, at);
                append_for_terminal(out, n->name.view(), stdout_terminal);
                if (link) {
                    out += " -> ";
                    append_for_terminal(out, n->link_target.view(), stdout_terminal);
                }
            }
            out += '\n';
            if (out.size() >= (1 << 16) - 512) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        finish();
        nothing_left_to_free_ = true;
        return 0;
    }

    // Runs one transfer with the progress line on a terminal; a signal stops it.
    int run_transfer(ftp_transfer_item& item, progress_state& progress) {
        const bool receiving = item.direction == 1;
        const std::string remote = vxval(item.remote_path).str();
        const std::string local = vxval(item.local_path).str();
        const int32_t started = static_cast<int32_t>(std::time(nullptr));
        item.context = &progress;
        if (stderr_terminal) item.progress = progress_hook;
        progress.begun = std::chrono::steady_clock::now();
        std::unique_ptr<progress_ticker> ticker;
        if (stderr_terminal) ticker = std::make_unique<progress_ticker>(progress);
        ftp_.bind_queue_item(&item);
        if (opt_.limit_rate > 0) {
            auto limiter = std::make_shared<rate_limiter>(opt_.limit_rate);
            ftp_.download_limiter = limiter;
            ftp_.upload_limiter = limiter;
        }
        // Stops the data connection, and the control connection too: a server that never
        // answers the stopped transfer must not hold the user (the transfer ends as failed, and
        // the command reports the signal).
        set_stop_action([this] {
            ftp_.stop_data_transfer();
            ftp_.break_connection();
        });
        const int r = ftp_.transfer_bound_item(item.transfer_type);
        set_stop_action(nullptr);
        ticker.reset();
        // The outcome line goes to the log; without --log the command's own message says it.
        log_filter_.errors = false;
        site_.log_transfer(ftp_, receiving, remote, local, r, started);
        log_filter_.errors = true;
        bool shown = false;
        {
            std::lock_guard<std::mutex> guard(output_lock);
            shown = progress.shown;
        }
        if (shown && r == 0) {
            progress.bytes = ftp_.data_status;
            show_progress(progress, true);
        }
        {
            std::lock_guard<std::mutex> guard(output_lock);
            clear_progress_line();
        }
        ftp_.bind_queue_item(nullptr);
        return r;
    }

    // Why a local file in folder cannot be written: the system's reason, or empty when none
    // can be named.
    static std::string local_write_problem(const std::string& folder) {
        if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
        return {};
    }

    int get(const std::string& url_text, std::string local) {
        // The local side is checked before anything is sent, so that no server is troubled for
        // a download that cannot be stored.
        std::string problem;
        if (opt_.site.empty()) {
            ftp_url probe;
            if (!parse_url(url_text, probe, problem)) return usage(problem);
            if (local.empty() || is_directory(local)) {
                // The local name comes from the URL: it must stay a plain name inside the folder.
                std::string joined;
                if (!local_child_path(local.empty() ? "." : local, base_name(probe.path), joined))
                    return usage("the URL names no file to download");
                local = joined;
            }
        } else if (local.empty() || is_directory(local)) {
            std::string joined;
            if (!local_child_path(local.empty() ? "." : local, base_name(url_text), joined))
                return usage("the path names no file to download");
            local = joined;
        }
        if (is_directory(local)) return fail(local, std::strerror(EISDIR));
        const std::string why = local_write_problem(folder_of(local));
        if (!why.empty()) return fail(local, why);

        if (int r = connect(url_text)) return r;
        const std::string& remote = url_.path;
        ftp_transfer_item item;
        item.direction = 1;
        item.local_path.assign(local.c_str());
        item.remote_path.assign(remote.c_str());
        item.transfer_type = type_word(remote);
        item.resume = opt_.resume;
        // The partial file is always kept by the transfer; a plain get removes it itself after a
        // failure, unless a signal stopped the download (it stays for get -c).
        item.keep_partial = true;
        progress_state progress;
        // TYPE before SIZE: servers refuse SIZE in ASCII mode, and the size they give is that of
        // the type in effect. Only get -c needs the answers before the transfer (to judge the
        // partial file); otherwise SIZE and MDTM go out together with PASV and RETR.
        int r = 0;
        int64_t size = -1;
        const bool facts_first = opt_.resume;
        if (!facts_first) {
            item.ask_size = true;
            if (site_.settings().set_remote_time_on_download) {
                item.ask_time = true;
                ftp_.set_file_time = 1;
            }
        }
        if (facts_first) r = ftp_.set_type(item.transfer_type);
        if (r == 0 && facts_first) {
            r = ftp_.size_of(remote, size);
            if (r == 0) {
                item.size = size;
                progress.size = size;
            } else if (r == FTP_REFUSED) {
                r = 0;
            }
        }
        if (r == 0 && facts_first && site_.settings().set_remote_time_on_download) {
            int32_t when = 0;
            r = ftp_.modification_time(remote, when);
            if (r == 0) {
                item.remote_time = when;
                ftp_.set_file_time = 1;
            } else if (r == FTP_REFUSED) {
                r = 0;  // no time from the server: the file keeps the time it is written
            }
        }
        if (r) {
            const int status = interrupted_by() ? interrupted_status() : fail(remote, r);
            finish();
            return status;
        }
        const std::string partial = partial_download_path(local);
        if (opt_.resume && size >= 0) {
            // A partial file longer than the server's file belongs to another version of it.
            struct stat st {};
            if (::stat(partial.c_str(), &st) == 0 && st.st_size > size) {
                say(command() + " " + escape_controls(remote) + ": " + escape_controls(partial) +
                    " is longer than the file on the server; starting over");
                ::unlink(partial.c_str());
            }
        }
        const bool partial_before = exists(partial);
        r = run_transfer(item, progress);
        int status = 0;
        if (r == 0) {
            status = 0;
        } else if (interrupted_by()) {
            if (exists(partial))
                say(command() + " " + escape_controls(remote) + ": stopped; the partial download is kept in " +
                    escape_controls(partial) + " (get -c continues it)");
            else
                say(command() + " " + escape_controls(remote) + ": stopped");
            status = interrupted_status();
        } else {
            status = r == FTP_LOCAL_FILE ? local_failure(local) : fail(remote, r);
            if (exists(partial)) {
                struct stat st {};
                const bool empty = ::stat(partial.c_str(), &st) == 0 && st.st_size == 0;
                if (opt_.resume && !empty)
                    say(command() + " " + escape_controls(remote) + ": the partial download is kept in " +
                        escape_controls(partial) + " (get -c continues it)");
                else if (!partial_before || ftp_.data_status > 0 || empty)
                    ::unlink(partial.c_str());
            }
        }
        finish();
        return status;
    }

    // A local file failure, with the system's reason where one can be found.
    int local_failure(const std::string& local) {
        std::string why = local_write_problem(folder_of(local));
        if (why.empty()) why = reason(FTP_LOCAL_FILE);
        return fail(local, why);
    }

    int put(const std::string& local, const std::string& url_text) {
        // A local file that cannot be read is reported before anything is sent to the server.
        const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(local, std::strerror(errno));
        struct stat st {};
        const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        ::close(fd);
        if (folder) return fail(local, std::string(std::strerror(EISDIR)) + " (mirror -R uploads a folder)");
        if (int r = connect(url_text)) return r;
        std::string remote = url_.path;
        if (remote.empty() || remote.back() == '/') remote += base_name(local);
        ftp_transfer_item item;
        item.direction = 0;
        item.local_path.assign(local.c_str());
        item.remote_path.assign(remote.c_str());
        item.transfer_type = type_word(remote);
        progress_state progress;
        progress.size = st.st_size;
        const int r = run_transfer(item, progress);
        int status = 0;
        if (r && interrupted_by()) {
            say(command() + " " + escape_controls(remote) + ": stopped; the remote file may be incomplete");
            status = interrupted_status();
        } else if (r) {
            status = r == FTP_LOCAL_FILE ? fail(local, reason(r)) : fail(remote, r);
        }
        finish();
        return status;
    }

    int quote(const std::string& url_text, const std::string& raw) {
        if (int r = connect(url_text)) return r;
        // Every reply goes to standard output; a refusal or a negative reply fails the run.
        int status = 0;
        size_t at = 0;
        while (at <= raw.size() && status == 0) {
            size_t end = raw.find('\n', at);
            if (end == std::string::npos) end = raw.size();
            std::string line = raw.substr(at, end - at);
            at = end + 1;
            while (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            if (needs_data_connection(command_kind(line))) {
                const char* p = ftp_.phrases ? ftp_.phrases->phrase(439) : nullptr;
                std::string why = p ? one_line(std::string_view(p)) : std::string("needs a data connection");
                while (!why.empty() && (why.front() == ' ' || why.front() == '-')) why.erase(0, 1);
                status = fail(line, why);
                break;
            }
            const int r = ftp_.send_command_lines(line);
            if (r) {
                status = fail(line, r);
                break;
            }
            for (const vxarrnode* n = ftp_.reply_lines.first_node(); n; n = n->next) {
                std::string text = n->value.text().str();
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
                std::printf("%s\n", for_terminal(text, stdout_terminal).c_str());
            }
            if (ftp_.reply_code >= 400) {
                vxval text;
                ftp_.reply_text(text);
                std::fflush(stdout);
                status = fail(line, one_line(text.view()));
            }
        }
        std::fflush(stdout);
        finish();
        return status;
    }

    int mirror() {
        const bool up = opt_.mirror_reverse;
        set_interrupt_message(
            up ? "vkqv-cli: mirror stopped; files being uploaded may be incomplete on the server"
               : "vkqv-cli: mirror stopped; unfinished downloads are kept as NAME.kqv-part (mirror --continue "
                 "continues them)");
        if (int r = connect(up ? opt_.words[2] : opt_.words[1])) return r;
        mirror_options m;
        m.upload = up;
        m.remote = url_.path;
        m.local = up ? opt_.words[1] : opt_.words[2];
        m.threads = opt_.threads;
        m.retries = opt_.retries;
        int choice = opt_.type_choice;
        if (choice == CLI_TYPE_UNSET && !opt_.site.empty()) choice = site_.settings().transfer_type;
        m.type = choice == CLI_TYPE_ASCII ? 1 : choice == CLI_TYPE_AUTO ? 2 : 0;
        m.rules_file = program_folder() + "ext.txt";
        m.verbose = opt_.log;
        m.overwrite = opt_.overwrite;
        m.dry_run = opt_.dry_run;
        m.resume = opt_.resume;
        m.limit_rate = opt_.limit_rate;
        m.program_folder = program_folder();
        const int status = run_mirror(ftp_, site_.settings(), ftp_.phrases, m);
        finish();
        return status;
    }

    // The job file's remote folder, unless the URL (or the path after it with --site) names one.
    int sync(const std::string& job, const std::string& where) {
        set_interrupt_message(
            "vkqv-cli: sync stopped; unfinished downloads are kept as NAME.kqv-part, deletions not yet done");
        if (int r = connect(where)) return r;
        const int status = run_sync_command(
            ftp_, site_.settings(),
            {job, url_.path, opt_.dry_run, opt_.threads, opt_.retries, opt_.limit_rate, program_folder(), ftp_.phrases});
        finish();
        return status;
    }

    const options& opt_;
    vxlang language_;
    cli_site site_;
    ftp_proxy proxy_;
    ftp_control ftp_;
    ftp_url url_;
    log_filter log_filter_;
    log_filter file_errors_;  // failed writes of the log files: always shown
    bool nothing_left_to_free_ = false;
};

// Reads the command line; 0 to go on, else the exit status (-1: done, exit 0).
int parse_options(int argc, char** argv, options& o) {
    auto mark = [&](option_bit bit, const std::string& spelling) {
        o.given |= bit;
        for (int i = 0; i < option_bits; ++i)
            if (bit == (1u << i)) o.spelled[i] = spelling;
    };
    bool words_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (words_only || a.empty() || a[0] != '-' || a == "-") {
            o.words.push_back(a);
        } else if (a == "--") {
            words_only = true;
        } else if (a == "--active") {
            o.active = true;
        } else if (a == "--ascii" || a == "--binary" || a == "--auto") {
            o.type_choice = a == "--ascii" ? CLI_TYPE_ASCII : a == "--binary" ? CLI_TYPE_BINARY : CLI_TYPE_AUTO;
            mark(OPT_TYPE, a);
        } else if (a == "--site") {
            if (!value(o.site) || o.site.empty()) return usage("--site needs a site label");
        } else if (a == "--porcelain") {
            o.porcelain = true;
            mark(OPT_PORCELAIN, a);
        } else if (a == "--log") {
            o.log = true;
        } else if (a == "--tls") {
            o.tls = true;
        } else if (a == "--insecure") {
            o.insecure = true;
        } else if (a == "--cacert") {
            if (!value(o.cacert) || o.cacert.empty()) return usage("--cacert needs a file");
        } else if (a == "--timeout") {
            if (!value(v) || !parse_port(v, o.timeout)) return usage("--timeout needs a number of seconds (1 to 65535)");
            o.timeout_given = true;
        } else if (a == "--socks4" || a == "--socks4a" || a == "--socks5") {
            if (!value(v) || !parse_host_port(v, o.socks_host, o.socks_port)) return usage(a + " needs HOST:PORT");
            o.socks_version = a == "--socks5" ? PROXY_SOCKS5 : PROXY_SOCKS4;
            o.socks_remote_resolve = a != "--socks4";
        } else if (a == "--proxy-user") {
            if (!value(o.proxy_user)) return usage("--proxy-user needs a value");
            o.proxy_login_given = true;
        } else if (a == "--proxy-password") {
            if (!value(o.proxy_password)) return usage("--proxy-password needs a value");
            o.proxy_login_given = true;
        } else if (a == "--password-stdin") {
            o.password_stdin = true;
        } else if (a == "--list-mode") {
            if (!value(v) || (v != "mlsd" && v != "list")) return usage("--list-mode needs mlsd or list");
            o.list_mode = v == "mlsd" ? LIST_MODE_MLSD : LIST_MODE_LIST;
        } else if (a == "--charset") {
            if (!value(v) || v.empty()) return usage("--charset needs a character set name");
            name_charset probe;
            if (!probe.select(v)) return usage("--charset: unknown character set '" + escape_controls(v) + "'");
            o.charset = v;
            o.charset_given = true;
        } else if (a == "--dry-run") {
            o.dry_run = true;
            mark(OPT_DRY_RUN, a);
        } else if (a == "-R") {
            o.mirror_reverse = true;
            mark(OPT_REVERSE, a);
        } else if (a == "-c" || a == "--continue") {
            o.resume = true;
            mark(OPT_CONTINUE, a);
        } else if (a == "--limit-rate") {
            if (!value(v) || !parse_rate(v, o.limit_rate)) return usage("--limit-rate needs a rate such as 500K or 2M");
            mark(OPT_LIMIT_RATE, a);
        } else if (a == "--overwrite") {
            o.overwrite = true;
            mark(OPT_OVERWRITE, a);
        } else if (a == "-j" || a == "--retries") {
            int n = 0;
            if (!value(v) || v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos ||
                (n = std::atoi(v.c_str())) > 100)
                return usage(a + " needs a number (0 to 100)");
            (a == "-j" ? o.threads : o.retries) = n;
            mark(a == "-j" ? OPT_THREADS : OPT_RETRIES, a);
        } else if (a == "--help" || a == "-h") {
            std::fputs(usage_text, stdout);
            return -1;
        } else if (a == "--version" || a == "-V") {
            std::printf("vkqv-cli %s\n", KQV_VERSION);
            return -1;
        } else {
            return usage("unknown option " + escape_controls(a));
        }
    }
    if (o.words.empty()) {
        std::fputs(usage_text, stderr);
        return exit_usage;
    }
    return check_command(o);
}

}  // namespace

int main(int argc, char** argv) {
    // The command line and what is read later may hold passwords: no core dump may keep them.
    protect_secrets_in_memory();
    options o;
    if (const int r = parse_options(argc, argv, o)) return r < 0 ? 0 : r;
    stderr_terminal = ::isatty(STDERR_FILENO) == 1;
    stdout_terminal = ::isatty(STDOUT_FILENO) == 1;
    // Before any thread starts, so that every thread leaves the two signals to the watcher.
    start_signal_watch();
    // A transfer allocates a 64 KiB chunk per read on one thread and frees it on another;
    // handing the freed memory back to the system every time costs a page fault per page.
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    vxwinsock sockets;
    auto program = std::make_unique<cli>(o);
    const int status = program->run();
#if !defined(__SANITIZE_ADDRESS__)
    // A 20000-entry listing takes longer to free than to print; the system takes it back at once.
    if (program->nothing_left_to_free()) std::exit(status);
#endif
    return status;
}
