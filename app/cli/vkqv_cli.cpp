// vkqv-cli: the FTP core on the command line, for scripting and for measuring.
//
//   vkqv-cli [options] ls URL
//   vkqv-cli [options] get URL [LOCAL]
//   vkqv-cli [options] put LOCAL URL
//   vkqv-cli [options] quote URL 'RAW COMMAND'
//
// URL = ftp://[user[:password]@]host[:port]/path, percent-decoded; without a user the login is
// anonymous. The path is taken relative to the login folder (write %2F for an absolute one).
// With --site LABEL (app/cli/cli_site.h) a plain remote path stands where the URL would.
// Exit status 0 on success, 1 when the FTP operation failed (its message on standard error),
// 2 for a usage error.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/cli_mirror.h"
#include "app/cli/cli_format.h"
#include "app/cli/cli_site.h"
#include "app/cli/cli_sync.h"
#include "config/language_keys.h"
#include "config/vxlang.h"
#include "ftp/ftp_control.h"
#include "ftp/ftp_proxy.h"
#include "ftp/listing_modes.h"
#include "net/vxwinsock.h"

namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

const char* const usage_text =
    "usage: vkqv-cli [options] ls URL\n"
    "       vkqv-cli [options] get URL [LOCAL]\n"
    "       vkqv-cli [options] put LOCAL URL\n"
    "       vkqv-cli [options] quote URL 'RAW COMMAND'\n"
    "       vkqv-cli [options] mirror URL LOCALDIR | mirror -R LOCALDIR URL\n"
    "         (-j N connections, --retries N attempts per file)\n"
    "       vkqv-cli [options] sync JOBFILE URL | --site LABEL sync JOBFILE [REMOTEDIR]\n"
    "         (a saved synchronization file; --dry-run prints the plan; -j, --retries)\n"
    "URL: ftp://[user[:password]@]host[:port]/path (percent-encoded)\n"
    "options: --active --ascii --porcelain --log --timeout SECONDS\n"
    "         --binary --auto (type by the rules of ext.txt)\n"
    "         --site LABEL (a site of site_profiles.xml; a remote path, \".\" for the\n"
    "         start folder, then stands where the URL would)\n"
    "         --socks4 HOST:PORT --socks4a HOST:PORT --socks5 HOST:PORT\n"
    "         --proxy-user USER --proxy-password PASSWORD\n";

int usage(const char* problem) {
    if (problem) std::fprintf(stderr, "vkqv-cli: %s\n", problem);
    std::fputs(usage_text, stderr);
    return exit_usage;
}

struct ftp_url {
    std::string user;
    std::string password;
    bool has_user = false;
    std::string host;
    int port = 21;
    std::string path;  // decoded, without the "/" that ends the host part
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
    constexpr std::string_view scheme = "ftp://";
    if (text.size() < scheme.size() || text.substr(0, scheme.size()) != scheme) {
        problem = "the URL must begin with ftp://";
        return false;
    }
    text.remove_prefix(scheme.size());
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
    }
    const size_t colon = authority.rfind(':');
    std::string_view host_part = authority.substr(0, colon);
    if (colon != std::string_view::npos && !parse_port(authority.substr(colon + 1), url.port)) {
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

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- output

std::mutex output_lock;

void print_log(void*, vxarr& lines, int kind) {
    std::lock_guard<std::mutex> guard(output_lock);
    vxval line;
    while (lines.pop(line)) {
        std::string_view text = line.view();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        std::fprintf(stderr, "%s%.*s\n", log_mark(kind), static_cast<int>(text.size()), text.data());
    }
}

struct progress_state {
    int64_t size = -1;
    bool shown = false;
    int64_t last_second = -1;
    std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
};

void show_progress(progress_state& p, int64_t bytes, bool final) {
    using namespace std::chrono;
    const double seconds = duration<double>(steady_clock::now() - p.begun).count();
    const int64_t tenth = static_cast<int64_t>(seconds * 10);
    if (!final && tenth == p.last_second) return;  // at most ten lines a second
    p.last_second = tenth;
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    std::lock_guard<std::mutex> guard(output_lock);
    if (p.size > 0) {
        std::fprintf(stderr, "\r%s of %s (%3d%%)  %s/s   ", human_size(static_cast<double>(bytes)).c_str(),
                     human_size(static_cast<double>(p.size)).c_str(), static_cast<int>(bytes * 100 / p.size),
                     human_size(rate).c_str());
    } else {
        std::fprintf(stderr, "\r%s  %s/s   ", human_size(static_cast<double>(bytes)).c_str(), human_size(rate).c_str());
    }
    if (final) std::fputc('\n', stderr);
    std::fflush(stderr);
    p.shown = true;
}

void progress_hook(ftp_transfer_item* item, int64_t bytes, int32_t) {
    show_progress(*static_cast<progress_state*>(item->context), bytes, false);
}

// ---- the program

struct options {
    bool active = false;
    bool ascii = false;
    bool porcelain = false;
    bool log = false;
    int timeout = 60;
    bool timeout_given = false;
    std::string site;                 // --site LABEL
    int type_choice = CLI_TYPE_UNSET;  // --binary, --ascii, --auto
    int socks_version = 0;  // 0 none
    bool socks_remote_resolve = true;
    std::string socks_host;
    int socks_port = 0;
    std::string proxy_user;
    std::string proxy_password;
    std::vector<std::string> words;
    bool mirror_reverse = false;  // mirror -R
    int threads = -1;             // -j N
    int retries = -1;             // --retries N
    bool dry_run = false;         // sync --dry-run
    bool overwrite = false;       // mirror --overwrite
    bool resume = false;          // mirror --continue
};

class cli {
public:
    explicit cli(const options& o) : opt_(o) {}

    int run() {
        const std::string& command = opt_.words[0];
        if (command == "ls" && opt_.words.size() == 2) return list(opt_.words[1]);
        if (command == "get" && (opt_.words.size() == 2 || opt_.words.size() == 3))
            return get(opt_.words[1], opt_.words.size() == 3 ? opt_.words[2] : std::string());
        if (command == "put" && opt_.words.size() == 3) return put(opt_.words[1], opt_.words[2]);
        if (command == "quote" && opt_.words.size() == 3) return quote(opt_.words[1], opt_.words[2]);
        if (command == "mirror" && opt_.words.size() == 3) return mirror();
        if (command == "sync" && (opt_.words.size() == 3 || (!opt_.site.empty() && opt_.words.size() == 2)))
            return sync(opt_.words[1], opt_.words.size() == 3 ? opt_.words[2] : ".");
        return usage("unknown command or wrong number of arguments");
    }

private:
    // Loads the phrase table from the program folder; messages fall back to codes without it.
    void load_phrases() {
        set_language_keys(language_);
        vxval path(program_folder() + "vexo.bin");
        if (language_.load(path) == 0 && language_.language_count > 0) ftp_.phrases = &language_;
    }

    static std::string program_folder() {
        std::string buffer(4096, '\0');
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (n <= 0) return "./";
        buffer.resize(static_cast<size_t>(n));
        return buffer.substr(0, buffer.rfind('/') + 1);
    }

    int fail(int code) {
        vxval text;
        ftp_.error_text(code, text);
        std::string message = text.str();
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
        std::lock_guard<std::mutex> guard(output_lock);
        std::fprintf(stderr, "%s\n", message.c_str());
        return exit_failure;
    }

    // Parses the URL and logs in; 0, or the exit status to end with.
    int connect(const std::string& url_text) {
        std::string problem;
        if (!opt_.site.empty()) {
            if (int r = use_site(url_text)) return r;
        } else {
            if (!parse_url(url_text, url_, problem)) return usage(problem.c_str());
            load_phrases();
            if (int r = load_settings()) return r;
            ftp_.host.assign(url_.host.c_str());
            ftp_.port = static_cast<uint16_t>(url_.port);
            ftp_.user_name.assign(url_.has_user ? url_.user.c_str() : "anonymous");
            ftp_.password.assign(url_.has_user ? url_.password.c_str() : "anonymous@");
        }
        site_.apply_defaults(ftp_, opt_.active, opt_.timeout_given ? opt_.timeout : -1);
        if (opt_.log) {
            ftp_.log_hook = print_log;
            ftp_.log_context = nullptr;
        }
        site_.attach_logs(ftp_, print_log, nullptr);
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
        return r ? fail(r) : 0;
    }

    // The settings of the program folder; a corrupt file ends the run as it ends the program.
    int load_settings() {
        std::string problem;
        if (site_.load_settings(program_folder(), ftp_.phrases, problem)) return 0;
        std::fprintf(stderr, "%s\n", problem.c_str());
        return exit_failure;
    }

    // --site: the connection comes from the site file; the URL's place holds a remote path.
    int use_site(const std::string& path) {
        if (path.find_first_of("\r\n") != std::string::npos) return usage("bad path");
        load_phrases();
        if (int r = load_settings()) return r;
        std::string problem;
        if (!site_.use_site(opt_.site, ftp_, problem)) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return exit_failure;
        }
        url_.path = path == "." ? "" : path;
        return 0;
    }

    void finish() { ftp_.log_out(); }

    uint32_t type_word(const std::string& remote) {
        return site_.transfer_type(opt_.type_choice, !opt_.site.empty(), remote);
    }

    int list(const std::string& url_text) {
        if (int r = connect(url_text)) return r;
        const int r = ftp_.list_directory(url_.path);
        if (r) {
            const int status = fail(r);
            finish();
            return status;
        }
        for (vxfile_node* n = ftp_.current_node->first_child_node(); n; n = n->next_node()) {
            const bool link = n->is_link();
            if (opt_.porcelain) {
                std::printf("%c\t%" PRIu64 "\t%" PRId32 "\t%s\t%s\n", link ? 'l' : (n->is_dir ? 'd' : '-'), n->size,
                            n->modified, n->name.c_str(), link ? n->link_target.c_str() : "");
            } else {
                char when[32] = "";
                const time_t t = n->modified;
                struct tm tm {};
                if (gmtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
                vxval mode = mode_text(n->attributes, n->is_dir && !link);
                std::printf("%s %12" PRIu64 " %s %s%s%s\n", mode.c_str(), n->size, when, n->name.c_str(),
                            link ? " -> " : "", link ? n->link_target.c_str() : "");
            }
        }
        std::fflush(stdout);
        finish();
        return 0;
    }

    // Runs one transfer with the progress line on a terminal.
    int run_transfer(bool receiving, const std::string& remote, const std::string& local) {
        ftp_transfer_item item;
        progress_state progress;
        const bool terminal = ::isatty(STDERR_FILENO) == 1;
        item.direction = receiving ? 1 : 0;
        item.local_path.assign(local.c_str());
        item.remote_path.assign(remote.c_str());
        item.transfer_type = type_word(remote);
        const int32_t started = static_cast<int32_t>(std::time(nullptr));
        item.context = &progress;
        if (terminal) {
            item.progress = progress_hook;
            if (receiving) {
                if (ftp_.send_command("SIZE " + remote) == 0 && ftp_.reply_code == 213 && !ftp_.reply_lines.empty()) {
                    std::string line = ftp_.reply_lines.first_node()->value.text().str();
                    progress.size = std::strtoll(line.c_str() + 3, nullptr, 10);
                }
            } else {
                struct stat st {};
                if (::stat(local.c_str(), &st) == 0) progress.size = st.st_size;
            }
        }
        ftp_.bind_queue_item(&item);
        const int r = ftp_.transfer_bound_item(item.transfer_type);
        site_.log_transfer(ftp_, receiving, remote, local, r, started);
        if (terminal && progress.shown) show_progress(progress, ftp_.data_status, true);
        ftp_.bind_queue_item(nullptr);
        return r;
    }

    int get(const std::string& url_text, std::string local) {
        if (int r = connect(url_text)) return r;
        const std::string name = base_name(url_.path);
        if (local.empty() || is_directory(local)) {
            // The local name comes from the URL: it must stay a plain name inside the folder.
            std::string joined;
            if (!local_child_path(local.empty() ? "." : local, name, joined)) {
                finish();
                return usage("the URL names no file to download");
            }
            local = joined;
        }
        const int r = run_transfer(true, url_.path, local);
        const int status = r ? fail(r) : 0;
        finish();
        return status;
    }

    int put(const std::string& local, const std::string& url_text) {
        // A missing local file is reported before anything is sent to the server.
        const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || is_directory(local)) {
            if (fd >= 0) ::close(fd);
            load_phrases();
            return fail(FTP_LOCAL_FILE);
        }
        ::close(fd);
        if (int r = connect(url_text)) return r;
        std::string remote = url_.path;
        if (remote.empty() || remote.back() == '/') remote += base_name(local);
        const int r = run_transfer(false, remote, local);
        const int status = r ? fail(r) : 0;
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
                std::fprintf(stderr, "%s%s\n", line.c_str(), p ? p : " - needs a data connection");
                status = exit_failure;
                break;
            }
            const int r = ftp_.send_command_lines(line);
            if (r) {
                status = fail(r);
                break;
            }
            for (const vxarrnode* n = ftp_.reply_lines.first_node(); n; n = n->next)
                std::printf("%s\n", n->value.text().str().c_str());
            if (ftp_.reply_code >= 400) {
                vxval text;
                ftp_.reply_text(text);
                std::fprintf(stderr, "%s", text.c_str());
                status = exit_failure;
            }
        }
        std::fflush(stdout);
        finish();
        return status;
    }

    int mirror() {
        const bool up = opt_.mirror_reverse;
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
        m.program_folder = program_folder();
        const int status = run_mirror(ftp_, site_.settings(), ftp_.phrases, m);
        finish();
        return status;
    }

    // The job file's remote folder, unless the URL (or the path after it with --site) names one.
    int sync(const std::string& job, const std::string& where) {
        if (int r = connect(where)) return r;
        const int status = run_sync_command(
            ftp_, site_.settings(),
            {job, url_.path, opt_.dry_run, opt_.threads, opt_.retries, program_folder(), ftp_.phrases});
        finish();
        return status;
    }

    const options& opt_;
    vxlang language_;
    cli_site site_;
    ftp_proxy proxy_;
    ftp_control ftp_;
    ftp_url url_;
};

}  // namespace

int main(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--active") {
            o.active = true;
        } else if (a == "--ascii") {
            o.ascii = true;
            o.type_choice = CLI_TYPE_ASCII;
        } else if (a == "--binary" || a == "--auto") {
            o.type_choice = a == "--binary" ? CLI_TYPE_BINARY : CLI_TYPE_AUTO;
        } else if (a == "--site") {
            if (!value(o.site) || o.site.empty()) return usage("--site needs a site label");
        } else if (a == "--porcelain") {
            o.porcelain = true;
        } else if (a == "--log") {
            o.log = true;
        } else if (a == "--timeout") {
            if (!value(v) || !parse_port(v, o.timeout)) return usage("--timeout needs a number of seconds");
            o.timeout_given = true;
        } else if (a == "--socks4" || a == "--socks4a" || a == "--socks5") {
            if (!value(v) || !parse_host_port(v, o.socks_host, o.socks_port)) return usage("a SOCKS proxy is HOST:PORT");
            o.socks_version = a == "--socks5" ? PROXY_SOCKS5 : PROXY_SOCKS4;
            o.socks_remote_resolve = a != "--socks4";
        } else if (a == "--proxy-user") {
            if (!value(o.proxy_user)) return usage("--proxy-user needs a value");
        } else if (a == "--proxy-password") {
            if (!value(o.proxy_password)) return usage("--proxy-password needs a value");
        } else if (a == "--dry-run") {
            o.dry_run = true;
        } else if (a == "--overwrite") {
            o.overwrite = true;
        } else if (a == "--continue") {
            o.resume = true;
        } else if (a == "-R") {
            o.mirror_reverse = true;
        } else if (a == "-j" || a == "--retries") {
            int n = 0;
            if (!value(v) || v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos ||
                (n = std::atoi(v.c_str())) > 100)
                return usage("-j and --retries need a number (0 to 100)");
            (a == "-j" ? o.threads : o.retries) = n;
        } else if (a == "--help" || a == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return usage(("unknown option " + a).c_str());
        } else {
            o.words.push_back(a);
        }
    }
    if (o.words.empty()) return usage(nullptr);
    // A transfer allocates a 64 KiB chunk per read on one thread and frees it on another;
    // handing the freed memory back to the system every time costs a page fault per page.
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    vxwinsock sockets;
    auto program = std::make_unique<cli>(o);
    return program->run();
}
