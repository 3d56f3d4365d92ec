#include "ftp/ftp_control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "config/vxlang.h"
#include "foundation/files.h"
#include "foundation/vxhash.h"
#include "ftp/data_connection.h"
#include "ftp/listing_parser.h"
#include "ftp/partial_download.h"
#include "text/regex.h"
#include "text/transformation.h"

// Marks the connection busy for the length of one operation (operations nest).
class busy_scope {
public:
    explicit busy_scope(ftp_control& c) : c_(c) { c_.enter_command(); }
    ~busy_scope() { c_.leave_command(); }
    busy_scope(const busy_scope&) = delete;
    busy_scope& operator=(const busy_scope&) = delete;

private:
    ftp_control& c_;
};

namespace {

// The largest reply kept; a server that never ends a multi-line reply is cut off here.
constexpr int64_t max_reply_bytes = 16777216;

bool one_of(int code, std::initializer_list<int> codes) {
    for (int c : codes)
        if (c == code) return true;
    return false;
}

std::string str(std::string_view a, std::string_view b) {
    std::string s(a);
    s.append(b);
    return s;
}

// True when node lies strictly below ancestor.
bool strictly_below(const vxfile_node* node, const vxfile_node* ancestor) {
    if (!node || !ancestor) return false;
    for (const vxfile_node* n = node->parent_node(); n; n = n->parent_node())
        if (n == ancestor) return true;
    return false;
}

template <class F>
bool start_thread(std::thread& t, F&& body) {
    try {
        t = std::thread(std::forward<F>(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Whether the server runs on this machine: its address is a loopback one or this side's own.
bool peer_on_this_host(const vxsocket& s) {
    if (s.remote.sin_family != AF_INET || !s.is_open()) return false;
    if ((ntohl(s.remote.sin_addr.s_addr) >> 24) == 127) return true;
    sockaddr_in self{};
    socklen_t len = sizeof self;
    return ::getsockname(s.handle(), reinterpret_cast<sockaddr*>(&self), &len) == 0 && self.sin_family == AF_INET &&
           self.sin_addr.s_addr == s.remote.sin_addr.s_addr;
}

}  // namespace

int connect_wait_ms(int32_t timeout_seconds) noexcept {
    if (timeout_seconds <= 0) return 60000;
    return timeout_seconds >= 2000000 ? 2000000000 : timeout_seconds * 1000;
}

bool local_child_path(std::string_view folder, std::string_view name, std::string& out) {
    if (listing_name_dropped(name)) return false;
    out.assign(folder);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return true;
}

ftp_control::ftp_control() : reply_lines(true) { max_line = 65536; }

ftp_control::~ftp_control() {
    stop_data_transfer();
    destroy_data_object();
    std::lock_guard<std::mutex> guard(lock);
    pipe.reset();
}

// ---- hooks and small helpers

void ftp_control::log(int kind, std::string_view line) {
    if (!log_wanted(kind)) return;
    vxarr lines;
    lines.push(vxval(str(line, "\r\n")));
    log_hook(log_context, lines, kind);
}

void ftp_control::on_error(int) {}

void ftp_control::enter_command() {
    std::lock_guard<std::mutex> guard(lock);
    ++command_depth_;
    busy = 1;
}

void ftp_control::leave_command() {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (command_depth_ > 0) --command_depth_;
        busy = (command_depth_ > 0 || owner_thread != std::thread::id()) ? 1 : 0;
    }
    released_.notify_all();
}

void ftp_control::reply_text(vxval& out) const {
    out.assign("");
    for (const vxarrnode* n = reply_lines.first_node(); n; n = n->next) {
        out.append(n->value.text().view());
        out.append("\r\n");
    }
}

std::string ftp_control::server_address() {
    if (uses_socks()) return host.str();
    vxval peer;
    control_socket.peer_address(peer);
    return peer.str();
}

vxfile_node* ftp_control::ensure_root() {
    if (!tree.root) {
        auto node = std::make_unique<vxfile_node>();
        node->name.assign("");
        node->is_dir = 1;
        tree.append_top(node.release());
    }
    return tree.root;
}

// ---- the stream

void ftp_control::refill() {
    vxval chunk;
    control_socket.error_code = 0;
    int n = 0;
    if (reply_deadline_set_) {
        // A reply must be whole within the time-out, however the server spaces its bytes.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(reply_deadline_ -
                                                                               std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            refill_error_ = NET_TIMED_OUT;
            finish();
            return;
        }
        const socket_timeout saved = control_socket.timeout;
        control_socket.set_timeout(static_cast<int>(left.count() / 1000), static_cast<int>(left.count() % 1000) * 1000);
        n = control_socket.receive_chunk(chunk);
        control_socket.timeout = saved;
    } else {
        n = control_socket.receive_chunk(chunk);
    }
    if (n < 1) {
        refill_error_ = control_socket.error_code;
        finish();
        return;
    }
    push(chunk);
}

void ftp_control::reset_reply_buffer() {
    vxarr::clear();
    reset();
    refill_error_ = 0;
}

namespace {

bool starts_with_nocase(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

}  // namespace

void ftp_control::drop_state() {
    type_in_effect_.clear();
    pipelining_proven_ = false;
    connected = 0;
    logged_in = 0;
    listing_flags = 0;
    reset_reply_buffer();
    chmod_supported = 1;
}

// ---- replies and commands

int ftp_control::read_reply() {
    if (!connected) return FTP_NOT_CONNECTED;
    if (cancel) return FTP_CANCELLED;
    busy_scope scope(*this);
    idle_ticks = 0;
    reply_lines.clear();
    reply_code = 0;
    reader_.start();
    reply_deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(control_socket.timeout_ms());
    reply_deadline_set_ = true;
    struct deadline_end {
        bool& set;
        ~deadline_end() { set = false; }
    } deadline_guard{reply_deadline_set_};
    int64_t total = 0;
    int status = ftp_reply_reader::MORE;
    while (status == ftp_reply_reader::MORE) {
        vxval line;
        refill_error_ = 0;
        const int r = read_line(line);
        discard_read();
        if (r != 0) {
            const int code = refill_error_ ? refill_error_ : r;
            drop_state();
            on_error(code);
            return code;
        }
        total += line.length() + 2;
        status = reader_.feed(line.view());
        reply_lines.push(line);
        if (status == FTP_MALFORMED_REPLY || total > max_reply_bytes) {
            // Shown in the log all the same: it is what the server said.
            if (log_wanted(LOG_REPLY)) {
                vxarr lines;
                for (const vxarrnode* n = reply_lines.first_node(); n; n = n->next)
                    lines.push(vxval(str(n->value.text().view(), "\r\n")));
                log_hook(log_context, lines, LOG_REPLY);
            }
            drop_state();
            on_error(FTP_MALFORMED_REPLY);
            return FTP_MALFORMED_REPLY;
        }
    }
    reply_code = reader_.code;
    reply_class = reader_.reply_class;
    reply_category = reader_.category;
    reply_detail = reader_.detail;
    if (log_wanted(LOG_REPLY)) {
        vxarr lines;
        for (const vxarrnode* n = reply_lines.first_node(); n; n = n->next)
            lines.push(vxval(str(n->value.text().view(), "\r\n")));
        log_hook(log_context, lines, LOG_REPLY);
    }
    idle_ticks = 0;
    if (reply_code == 421) {
        logged_in = 0;
        on_error(FTP_NOT_CONNECTED);
    }
    return 0;
}

int ftp_control::send_command(std::string_view text) {
    busy_scope scope(*this);
    const int r = send_only(text);
    return r ? r : read_reply();
}

int ftp_control::send_only(std::string_view text) { return send_lines(text, {}); }

int ftp_control::send_lines(std::string_view text, std::string_view then) {
    if (!connected) return FTP_NOT_CONNECTED;
    if (cancel) return FTP_CANCELLED;
    const std::string_view texts[2] = {text, then};
    const int count = then.empty() ? 1 : 2;
    // A line break would let one argument smuggle in a second command.
    for (int i = 0; i < count; ++i)
        if (!is_single_line(texts[i])) {
            log(LOG_ERROR, mask_for_log(texts[i].substr(0, texts[i].find_first_of(std::string_view("\r\n\0", 3)))));
            return FTP_BAD_COMMAND_TEXT;
        }
    busy_scope scope(*this);
    idle_ticks = 0;
    std::string wire;
    for (int i = 0; i < count; ++i) {
        const std::string_view t = texts[i];
        // Whatever may change the server's transfer type makes the next set_type send it again.
        if (starts_with_nocase(t, "TYPE") || starts_with_nocase(t, "REIN") || starts_with_nocase(t, "USER"))
            type_in_effect_.clear();
        if (starts_with_nocase(t, "REIN") || starts_with_nocase(t, "USER")) pipelining_proven_ = false;
        const std::string line = str(t, "\r\n");
        if (log_wanted(LOG_COMMAND)) {
            vxarr lines;
            lines.push(vxval(mask_for_log(line)));
            log_hook(log_context, lines, LOG_COMMAND);
        }
        wire += line;
    }
    control_socket.error_code = 0;
    const int64_t sent = control_socket.send_all(wire.data(), static_cast<int64_t>(wire.size()));
    if (sent == static_cast<int64_t>(wire.size())) return 0;
    const int r = control_socket.error_code ? control_socket.error_code : LINE_END_OF_INPUT;
    idle_ticks = 0;
    drop_state();
    connected = 0;
    on_error(r);
    return r;
}

// Result of a judged command: success codes give 0, 421 ends the login, listed failures map
// to their codes, anything else is unexpected.
int ftp_control::judge(int sent, std::initializer_list<int> success,
                       std::initializer_list<std::pair<int, int>> failures) {
    if (sent) return sent;
    if (one_of(reply_code, success)) return 0;
    if (reply_code == 421) {
        logged_in = 0;
        return FTP_NOT_CONNECTED;
    }
    for (const auto& [code, result_code] : failures)
        if (code == reply_code) return result_code;
    return FTP_UNEXPECTED_REPLY;
}

namespace {
// The text after "213 " of the reply's first line.
bool value_of_213(const ftp_control& c, std::string& out) {
    if (c.reply_code != 213 || c.reply_lines.empty()) return false;
    std::string_view line = c.reply_lines.first_node()->value.text().view();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() < 5) return false;
    out.assign(line.substr(4));
    return true;
}
}  // namespace

int ftp_control::size_of(std::string_view path, int64_t& out) {
    if (int r = send_command(str("SIZE ", path))) return r;
    std::string value;
    if (!value_of_213(*this, value) || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
        return FTP_REFUSED;
    out = std::strtoll(value.c_str(), nullptr, 10);
    return 0;
}

int ftp_control::modification_time(std::string_view path, int32_t& out) {
    if (int r = send_command(str("MDTM ", path))) return r;
    std::string value;
    if (!value_of_213(*this, value) || !parse_mdtm_time(value, out)) return FTP_REFUSED;
    return 0;
}

int ftp_control::send_command_lines(std::string_view text, uint32_t* kinds_out) {
    if (kinds_out) *kinds_out = 0;
    if (!connected) return FTP_NOT_CONNECTED;
    busy_scope scope(*this);
    uint32_t kinds = 0;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const int kind = command_kind(line);
        if (needs_data_connection(kind)) {
            const char* refusal = phrases ? phrases->phrase(439) : nullptr;
            log(LOG_ERROR, str(line, refusal ? refusal : ""));
            continue;
        }
        if (kind < 32) kinds |= 1u << kind;
        if (kinds_out) *kinds_out = kinds;
        const int r = send_command(line);
        if (r) return r;
        if (!connected) return FTP_NOT_CONNECTED;
        if (reply_code == 230 && (kind == CMD_USER || kind == CMD_PASS || kind == CMD_ACCT)) logged_in = 1;
        if (reply_code == 421) {
            logged_in = 0;
            return FTP_NOT_CONNECTED;
        }
    }
    return 0;
}

// ---- connection

void ftp_control::leave() {
    if (connected) {
        busy_scope scope(*this);
        (void)send_only("QUIT");
        logged_in = 0;
    }
    stop_data_transfer();
    drop_state();
    control_socket.close_without_wait();
}

void ftp_control::close_connection() {
    stop_data_transfer();
    drop_state();
    control_socket.close(false);
}

void ftp_control::break_connection() {
    control_socket.interrupt();
}

int ftp_control::open_connection() {
    close_connection();
    if (cancel) return FTP_CANCELLED;
    vxval dial_host(proxy ? proxy->proxy_host : host);
    const int dial_port = proxy ? proxy->proxy_port : port;
    dialled_host_ = dial_host.str();
    dialled_port_ = dial_port;
    control_socket.error_code = 0;
    control_socket.ok = 1;
    if (!control_socket.resolve(dial_port, dial_host.c_str())) {
        const char* p = phrases ? phrases->phrase(9) : nullptr;
        log(LOG_ERROR, str(p ? p : "", dialled_host_));
        return control_socket.error_code ? control_socket.error_code : NET_CANT_RESOLVE;
    }
    // The connection's own time-out, not a fixed wait: a slow network may need longer, and a
    // user who asked for less should not wait more.
    control_socket.connect_wait_ms = connect_wait_ms(timeout);
    control_socket.set_timeout(timeout, 0);
    if (!control_socket.connect()) {
        const char* p = phrases ? phrases->phrase(10) : nullptr;
        log(LOG_ERROR, str(p ? p : "", dialled_host_));
        if (control_socket.error_code == NET_TIMED_OUT || control_socket.error_code == 0) return FTP_CONNECT_TIMED_OUT;
        return control_socket.error_code;
    }
    if (uses_socks()) {
        socks.version = proxy->type;
        socks.socket = &control_socket;
        socks.dest_host = host;
        socks.dest_port = port;
        socks.user = proxy->proxy_username;
        socks.password = proxy->proxy_password;
        const int r = socks.connect_through();
        if (r) {
            control_socket.close(false);
            return r;
        }
    }
    control_socket.set_timeout(timeout, 0);
    if (log_wanted(LOG_STATUS)) {
        const char* p = phrases ? phrases->phrase(7) : nullptr;
        log(LOG_STATUS, str(p ? p : "", host.view()));
    }
    connected = 1;
    const int r = read_reply();
    if (r) return r;
    if (reply_class != 2) {
        drop_state();
        return FTP_NOT_CONNECTED;
    }
    return 0;
}

int ftp_control::login_user() {
    busy_scope scope(*this);
    const int r = send_command(str("USER ", user_name.view()));
    if (r) return r;
    switch (reply_code) {
        case 230: logged_in = 1; return 0;
        case 331: return login_password();
        case 500:
        case 501: return FTP_LOGIN_SYNTAX;
        case 530: return FTP_LOGIN_INCORRECT;
        default: return FTP_UNEXPECTED_REPLY;
    }
}

int ftp_control::login_password() {
    busy_scope scope(*this);
    const int r = send_command(str("PASS ", password.view()));
    if (r) return r;
    switch (reply_code) {
        case 202:
        case 230: logged_in = 1; return 0;
        case 332:
        case 500:
        case 501:
        case 503: return FTP_LOGIN_SYNTAX;
        case 530: return FTP_LOGIN_INCORRECT;
        default: return FTP_UNEXPECTED_REPLY;
    }
}

int ftp_control::log_in() {
    busy_scope scope(*this);
    if (connected) quit();
    reset_reply_buffer();
    int r = open_connection();
    if (r) return r;
    if (proxy && proxy->is_firewall()) {
        vxhash names;
        const vxval port_text(std::to_string(port));
        const std::pair<const char*, const vxval*> values[] = {
            {"host", &host}, {"port", &port_text}, {"username", &user_name}, {"password", &password},
            {"firewall_username", &proxy->proxy_username}, {"firewall_password", &proxy->proxy_password},
        };
        for (const auto& [name, value] : values) {
            // A value with a line break would add commands of its own to the template.
            if (!is_single_line(value->text().view())) return FTP_LOGIN_SYNTAX;
            names.set(vxval(name), *value);
        }
        vxval text(proxy->ftp_command);
        expand_variables(text, &names, false);
        uint32_t kinds = 0;
        r = send_command_lines(text.view(), &kinds);
        if (r) return r;
        if (!logged_in) {
            if (!(kinds & (1u << CMD_PASS))) r = (kinds & (1u << CMD_USER)) ? login_password() : login_user();
            if (r) return r;
        }
        // A template that ran through without a login must not count as logged in.
        if (!logged_in) return reply_code == 530 ? FTP_LOGIN_INCORRECT : FTP_LOGIN_SYNTAX;
    } else {
        r = login_user();
        if (r) return r;
    }
    if (!post_login_commands.text().empty()) r = send_command_lines(post_login_commands.view());
    return r;
}

int ftp_control::go_to_start_directory() {
    if (!start_directory.text().empty()) return change_directory(start_directory.view());
    return print_directory();
}

int ftp_control::quit() {
    busy_scope scope(*this);
    const int r = send_command("QUIT");
    logged_in = 0;
    return r;
}

void ftp_control::log_out() {
    if (connected) quit();
    close_connection();
}

int ftp_control::reinitialize() {
    busy_scope scope(*this);
    logged_in = 0;
    const int r = send_command("REIN");
    if (r) return r;
    if (reply_code == 220 || reply_code == 502) return 0;
    if (reply_code == 120 || reply_code == 421) return FTP_NOT_CONNECTED;
    return FTP_UNEXPECTED_REPLY;
}

// ---- judged commands

int ftp_control::change_directory(std::string_view path) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    busy_scope scope(*this);
    const int r = judge(send_command(path.empty() ? std::string("CDUP") : str("CWD ", path)), {200, 250},
                        {{550, FTP_REFUSED}});
    return r ? r : print_directory();
}

int ftp_control::print_directory() {
    if (!logged_in) return FTP_NOT_CONNECTED;
    busy_scope scope(*this);
    const int r = judge(send_command("PWD"), {257}, {});
    if (r) return r;
    std::string path;
    if (reply_lines.empty() || parse_pwd_reply(reply_lines.first_node()->value.text().view(), path) != 0)
        return FTP_UNEXPECTED_REPLY;
    return set_current_path(path, true);
}

int ftp_control::send_port(std::string_view address, int port_number) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    std::string text = str("PORT ", address);
    for (char& c : text)
        if (c == '.') c = ',';
    text += "," + std::to_string(port_number / 256) + "," + std::to_string(port_number % 256);
    return judge(send_command(text), {200}, {});
}

int ftp_control::send_passive() {
    if (!logged_in) return FTP_NOT_CONNECTED;
    return take_passive_reply(send_command("PASV"));
}

int ftp_control::take_passive_reply(int sent) {
    if (sent) return sent;
    if (reply_code == 500 || reply_code == 502) {
        if (!allow_passive_drop_to_port) return FTP_PASV_REFUSED;
        passive = 0;  // for as long as this connection lives
        return 0;
    }
    const int r = judge(0, {227}, {});
    if (r) return r;
    std::string address;
    int data_port_number = 0;
    if (reply_lines.empty() ||
        parse_pasv_reply(reply_lines.first_node()->value.text().view(), address, data_port_number) != 0)
        return FTP_PASV_NO_ADDRESS;
    // A server may only send us to itself: another address could make us connect anywhere.
    const std::string own = server_address();
    if (!own.empty() && address != own) {
        log(LOG_STATUS, "PASV address " + address + " is not the server's; connecting to " + own + " instead");
        address = own;
    }
    data_host.assign(address.c_str());
    data_port = data_port_number;
    return 0;
}

int ftp_control::set_type(uint32_t type_word) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    // The server keeps the type for the session: sending it again for every file of a
    // mirror costs a round trip each.
    const char* command = type_command(type_word);
    if (type_in_effect_ == command) return 0;
    const int r = judge(send_command(command), {200}, {});
    if (r == 0) type_in_effect_ = command;
    return r;
}

int ftp_control::retrieve(std::string_view path) { return send_command(str("RETR ", path)); }

int ftp_control::store(std::string_view path) { return send_command(str("STOR ", path)); }

int ftp_control::send_list(std::string_view path) {
    std::string text = "LIST";
    if (!list_params.text().empty()) text += str(" ", list_params.view());
    if (!path.empty()) text += str(" ", path);
    return send_command(text);
}

int ftp_control::allocate(int64_t count) { return send_command("ALLO " + std::to_string(count)); }

int ftp_control::restart_at(int64_t offset) { return send_command("REST " + std::to_string(offset)); }

int ftp_control::rename(std::string_view from, std::string_view to) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    busy_scope scope(*this);
    int r = judge(send_command(str("RNFR ", from)), {350}, {{450, FTP_REFUSED}, {550, FTP_REFUSED}});
    if (r == 0) r = judge(send_command(str("RNTO ", to)), {250}, {{450, FTP_REFUSED}, {550, FTP_REFUSED}});
    return r;
}

int ftp_control::delete_file(std::string_view path) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    return judge(send_command(str("DELE ", path)), {250}, {{450, FTP_REFUSED}, {550, FTP_REFUSED}});
}

int ftp_control::remove_directory(std::string_view path) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    return judge(send_command(str("RMD ", path)), {250}, {{450, FTP_REFUSED}, {550, FTP_REFUSED}});
}

int ftp_control::make_directory(std::string_view path) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    return judge(send_command(str("MKD ", path)), {257}, {{521, FTP_REFUSED}, {550, FTP_REFUSED}});
}

int ftp_control::site(const char* text) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    return send_command(text ? str("SITE ", text) : std::string("SITE"));
}

int ftp_control::chmod(std::string_view path, std::string_view mode) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    if (!chmod_supported) return FTP_CHMOD_UNSUPPORTED;
    const std::string text = str(str("CHMOD ", mode), str(" ", path));
    const int sent = site(text.c_str());
    if (sent == 0 && (reply_code == 500 || reply_code == 501)) {
        chmod_supported = 0;  // not asked again until the next connection
        return FTP_REFUSED;
    }
    return judge(sent, {200, 250}, {{202, FTP_CHMOD_UNSUPPORTED}, {550, FTP_REFUSED}});
}

int ftp_control::chmod_path(std::string_view path) { return chmod(path, chmod_mode.view()); }

// ---- the remote tree

int ftp_control::set_current_path(std::string_view path, bool make_current) {
    vxfile_node* node;
    std::string_view rest = path;
    if (!rest.empty() && rest.front() == '/') {
        node = ensure_root();
        rest.remove_prefix(1);
    } else {
        if (!current_node) current_node = ensure_root();
        node = current_node;
    }
    while (!rest.empty()) {
        size_t cut = rest.find('/');
        if (cut == std::string_view::npos) cut = rest.size();
        const std::string_view part = rest.substr(0, cut);
        rest.remove_prefix(cut < rest.size() ? cut + 1 : cut);
        if (part.empty() || part == "." || part == "..") continue;
        vxfile_node* child = node->first_child_node();
        while (child && !(child->is_dir && child->name.text().view() == part)) child = child->next_node();
        if (!child) {
            auto created = std::make_unique<vxfile_node>();
            created->name.assign_bytes(part.data(), static_cast<int>(part.size()));
            created->is_dir = 1;
            child = created.get();
            tree.insert_first_child(created.release(), node);
        }
        node = child;
    }
    if (make_current) {
        current_node = node;
        current_path.assign_bytes(path.data(), static_cast<int>(path.size()));
    }
    return 0;
}

// ---- node operations

int ftp_control::delete_node(vxfile_node* node) {
    if (!node) return 0;
    const std::string name = node->name.str();
    if (node->is_dir && !node->is_link()) return apply_recursively(name);
    return delete_file(name);
}

int ftp_control::chmod_node(vxfile_node* node) {
    if (!node) return 0;
    const std::string name = node->name.str();
    if (node->is_link()) tree.resolve_link(node);
    if (node->is_dir) {
        if (node->is_link() && !vxfile_tree::link_target_of(node)) {
            int r = change_directory(name);
            if (r == 0) {
                r = change_directory("");
                return r ? r : apply_recursively(name);
            }
            if (r != FTP_REFUSED) return r;
        } else if (!node->is_link() || !vxfile_tree::is_link_loop(node)) {
            return apply_recursively(name);
        }
    }
    return chmod(name, chmod_mode.view());
}

int ftp_control::apply_recursively(std::string_view path) {
    busy_scope scope(*this);
    auto aborted = [this] { return abort_flag && abort_flag->load() != 0; };
    auto status = [this](int phrase, std::string_view text) {
        if (!status_hook) return;
        const char* p = phrases ? phrases->phrase(phrase) : nullptr;
        vxval line(str(p ? p : "", text));
        status_hook(status_context, line);
    };
    if (recursion_depth_ >= max_recursion_depth) {
        failure_text.assign(str(path, "\r\n").c_str());
        return FTP_RECURSIVE_FAILED;
    }
    ++recursion_depth_;
    const std::string saved = current_path.str();
    vxfile_node* start = current_node;
    bool returned = false;
    status(39, path);
    int r = change_directory(path);
    // The folder entered must lie below the one we came from; a server that answers with
    // another place (a link back up, say) would have us list and walk a folder twice.
    if (r == 0 && start && !strictly_below(current_node, start)) r = FTP_REFUSED;
    if (r == 0) {
        if (aborted()) {
            r = FTP_CANCELLED;
        } else {
            status(40, path);
            r = list_directory("");
        }
        if (r == 0) {
            vxfile_node* folder = current_node;
            for (vxfile_node* child = folder->first_child_node(); child; child = child->next_node()) {
                if (aborted()) {
                    r = FTP_CANCELLED;
                    break;
                }
                status(41, child->name.view());
                r = (this->*child_action)(child);
                if (r) break;
            }
        }
        if (r == 0) {
            if (aborted()) {
                r = FTP_CANCELLED;
            } else {
                status(43, saved);
                r = change_directory(saved);
                returned = true;
                if (r == 0) {
                    if (aborted()) {
                        r = FTP_CANCELLED;
                    } else {
                        const char* p = phrases ? phrases->phrase(44) : nullptr;
                        if (status_hook) {
                            vxval line(p ? p : "");
                            status_hook(status_context, line);
                        }
                        r = (this->*dir_action)(path);
                    }
                }
            }
        }
    }
    if (r == FTP_REFUSED) {
        reply_text(failure_text);
        r = FTP_RECURSIVE_FAILED;
    }
    if (!returned && !saved.empty() && logged_in) change_directory(saved);
    --recursion_depth_;
    return r;
}

int ftp_control::detect_time_difference() {
    busy_scope scope(*this);
    time_difference = 0;
    if (!current_node) return 1;
    int r = 0;
    if (current_node->needs_listing) {
        r = list_directory("");
        if (r) return r;
    }
    if (!unique_file_name(local_path, true)) return 2;
    cancel = 0;
    queue_item = nullptr;
    direction = 0;
    transfer_type = 0;
    std::string name = local_path.str();
    name = name.substr(name.find_last_of('/') + 1);
    auto has_child = [this](const std::string& n) {
        for (vxfile_node* c = current_node->first_child_node(); c; c = c->next_node())
            if (c->name.text().view() == n) return true;
        return false;
    };
    while (has_child(name)) name += "1";
    remote_path.assign(name.c_str());
    const int64_t t0 = unix_now();
    r = transfer(false, name, TRANSFER_BINARY, &ftp_control::store);
    const bool stored = r == 0;
    if (stored) {
        const int64_t t1 = unix_now();
        r = list_directory(name);
        if (r == 0) {
            vxfile_node* found = nullptr;
            for (vxfile_node* c = current_node->first_child_node(); c && !found; c = c->next_node())
                if (c->name.text().view() == name) found = c;
            if (!found) {
                r = 3;
            } else {
                const int64_t m = found->modified;
                time_difference = static_cast<int32_t>(((m - t0) + (m - t1)) / 2);
            }
        }
        const int deleted = send_command(str("DELE ", name));
        if (r == 0) r = deleted;
    }
    ::delete_file(local_path);  // the local temporary file, in every case
    return r;
}

// ---- messages

void ftp_control::error_text(int code, vxval& out) {
    const ftp_message_form form = message_form(code);
    std::string text;
    if (form.phrase) {
        const char* p = phrases ? phrases->phrase(form.phrase) : nullptr;
        if (p) {
            text = p;
        } else {
            text = "Error " + std::to_string(code);
            if (form.extra != ftp_message_form::NONE) text += ": ";
        }
    }
    vxval lines;
    switch (form.extra) {
        case ftp_message_form::NONE:
            break;
        case ftp_message_form::REPLY:
        case ftp_message_form::REPLY_ONLY:
            reply_text(lines);
            text += lines.str();
            break;
        case ftp_message_form::FAILURE_TEXT:
            text += failure_text.str();
            break;
        case ftp_message_form::HOST:
            text += dialled_host_;
            break;
        case ftp_message_form::HOST_PORT:
            text += dialled_host_;
            text += ":";
            text += std::to_string(dialled_port_);
            break;
        case ftp_message_form::SYSTEM_ERROR:
            text += dialled_host_;
            text += " (";
            text += std::strerror(code - FTP_SYSTEM_ERROR_BASE);
            text += ")";
            break;
    }
    if (code == FTP_BAD_COMMAND_TEXT) text += ": line break in a command";
    out.assign_bytes(text.data(), static_cast<int>(text.size()));
}

// ---- data connections

void ftp_control::destroy_data_object() {
    std::unique_ptr<ftp_data_active> a;
    std::unique_ptr<ftp_data_passive> p;
    {
        std::lock_guard<std::mutex> guard(lock);
        a = std::move(active_data);
        p = std::move(passive_data);
    }
    // Destroyed outside the lock: the destructor waits for the data thread.
}

int ftp_control::open_data_connection(bool receiving, uint32_t type_word, bool run_later,
                                      std::string_view then_command, bool* command_sent) {
    abort_data = 0;
    data_error = 0;
    if (command_sent) *command_sent = false;
    int r = set_type(type_word);
    if (r) return r;
    if (passive && !then_command.empty() && pipelining_proven_ && command_sent) {
        // PASV and the transfer command leave together: the server starts on the command while
        // we connect, which saves a round trip per file. Only where this session has already
        // moved a file through PASV, so the server and the path are known to take it.
        // One write for both: the server wakes once for the pair.
        r = send_lines("PASV", then_command);
        if (r) return r;
        *command_sent = true;
        r = take_passive_reply(read_reply());
        if (r || !passive) {
            // No data address: the command's own reply (a refusal) still comes and is read,
            // then the ordinary way is taken.
            pipelining_proven_ = false;
            if (connected && read_reply() == 0 && (reply_code == 125 || reply_code == 150)) {
                // It even started: a server that does that is not one to pipeline with.
                close_connection();
                return FTP_UNEXPECTED_REPLY;
            }
            *command_sent = false;
            if (r) return r;
            return open_data_connection(receiving, type_word, run_later, {}, nullptr);
        }
    } else if (passive) {
        r = send_passive();
        if (r) return r;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        pipe = std::make_unique<vxpipe>();
    }
    if (!data_runner_) data_runner_ = std::make_unique<task_thread>();
    auto configure = [&](ftp_data_connection_virtual& d) {
        d.control = this;
        d.runner = data_runner_.get();
        d.run_later = run_later;
        d.pipe = pipe.get();
        d.receiving = receiving ? 1 : 0;
        d.timeout = timeout;
        d.stage = opening_listing_ ? -1 : conversion_stage(type_word, receiving);
        if (queue_item) {
            if ((type_word & 0xffff) == TRANSFER_ASCII) queue_item->ascii = 1;
            if (d.stage != -1) queue_item->ascii = transformation_ascii_flag(d.stage);
            d.progress_context = queue_item;
            d.progress = queue_item->progress;
        }
        if (uses_socks()) {
            d.socks = std::make_unique<vxsocks_client>(socks);
            d.socks->version = proxy->type;
            d.socks->user = proxy->proxy_username;
            d.socks->password = proxy->proxy_password;
        }
        start_time = end_time = unix_now();
    };
    auto give_up = [&](int code) {
        destroy_data_object();
        std::lock_guard<std::mutex> guard(lock);
        pipe.reset();
        return code;
    };
    if (passive) {
        last_active_port = 0;
        auto d = std::make_unique<ftp_data_passive>();
        configure(*d);
        d->remote_host = data_host;
        d->remote_port = data_port;
        if (!logged_in) return give_up(FTP_NOT_CONNECTED);
        ftp_data_passive* object = d.get();
        {
            std::lock_guard<std::mutex> guard(lock);
            passive_data = std::move(d);
        }
        r = object->start();
        if (r) {
            dialled_host_ = uses_socks() ? proxy->proxy_host.text().str() : data_host.str();
            dialled_port_ = uses_socks() ? proxy->proxy_port : data_port;
            if (r == NET_TIMED_OUT) r = FTP_CONNECT_TIMED_OUT;
            if (command_sent && *command_sent) {
                // Most often the server refused the command and closed its listener at once
                // (a missing file): its reply is then already on the way. A server that
                // instead waits for this connection would leave the session out of step, so
                // the wait is short and the session ends when nothing final comes.
                const socket_timeout saved = control_socket.timeout;
                if (saved.seconds >= 5) control_socket.set_timeout(5, 0);
                const int replied = read_reply();
                control_socket.timeout = saved;
                if (replied == 0 && reply_code >= 400) {
                    *command_sent = false;
                    give_up(r);
                    if (reply_code == 421) {
                        logged_in = 0;
                        return FTP_NOT_CONNECTED;
                    }
                    return one_of(reply_code, {450, 452, 532, 550, 553}) ? FTP_REFUSED : FTP_UNEXPECTED_REPLY;
                }
                if (connected) close_connection();
            }
            return give_up(r);
        }
        return 0;
    }
    data_port = 0;
    data_host.assign("");
    auto d = std::make_unique<ftp_data_active>();
    configure(*d);
    control_socket.local_address(local_ip);
    d->local_address = local_ip;
    d->local_port = last_active_port ? last_active_port + 1 : control_socket.local_port();
    d->accept_attempts = accept_wait;
    if (!uses_socks()) d->admit_address.assign(server_address().c_str());
    if (!logged_in) return give_up(FTP_NOT_CONNECTED);
    ftp_data_active* object = d.get();
    {
        std::lock_guard<std::mutex> guard(lock);
        active_data = std::move(d);
    }
    r = object->start();
    if (r) {
        if (uses_socks()) dialled_host_ = proxy->proxy_host.text().str();
        return give_up(r);
    }
    last_active_port = object->local_port;
    r = send_port(object->local_address.view(), object->local_port);
    if (r) {
        pipe->set_state(PIPE_STOP);
        object->interrupt();
        object->join();
        return give_up(r);
    }
    return 0;
}

void ftp_control::wait_transfer_end(bool receiving, std::thread* other_side) {
    (void)receiving;  // each side's end is its thread's end
    ftp_data_connection_virtual* object = active_data ? static_cast<ftp_data_connection_virtual*>(active_data.get())
                                                      : passive_data.get();
    if (object) {
        object->join();
        std::lock_guard<std::mutex> guard(lock);
        data_status = object->bytes.load();
        data_error = object->failure.load();
        end_time = object->end_time;
        if (active_data) {
            data_host = object->remote_host;
            data_port = object->remote_port;
        } else {
            last_active_port = object->local_port;
        }
        if (!object->connected_address.text().empty()) local_ip = object->connected_address;
    }
    destroy_data_object();
    if (other_side && other_side->joinable()) other_side->join();
    std::lock_guard<std::mutex> guard(lock);
    transfer_status = pipe ? pipe->state() : 0;
    pipe.reset();
}

void ftp_control::stop_data_transfer() {
    abort_data = 1;
    std::lock_guard<std::mutex> guard(lock);
    if (pipe) pipe->set_state(PIPE_STOP);
    if (active_data) active_data->interrupt();
    if (passive_data) passive_data->interrupt();
}

int ftp_control::transfer(bool receiving, std::string_view remote, uint32_t type_word, transfer_command command) {
    if (cancel || (queue_item && queue_item->cancel)) return FTP_CANCELLED;
    busy_scope scope(*this);
    transfer_status = 0;
    data_status = 0;
    if (!logged_in) return FTP_NOT_CONNECTED;

    const int stage = conversion_stage(type_word, receiving);
    int ascii = (type_word & 0xffff) == TRANSFER_ASCII ? 1 : 0;
    if (stage != -1) ascii = transformation_ascii_flag(stage);
    const bool appending = receiving && (overwrite_mode == 1 || overwrite_mode == 2);
    const std::string target = local_path.str();
    // A download goes to the partial file beside its target and replaces the target only once
    // it is complete and checked, so a failed attempt never leaves a truncated file under the
    // target's name (where a time-based synchronization would take it for up to date).
    const std::string written = receiving && !appending ? partial_download_path(target) : target;
    int64_t resumed = 0;      // bytes of an earlier attempt the server is asked to continue (REST)
    int64_t size_before = -1; // appending: the target's size before this attempt

    // The local file before anything goes to the server: STOR for a file that cannot be read
    // would empty the remote file, and RETR into a file that cannot be written wastes the file.
    file_reader_writer file;
    file.reading = receiving ? 0 : 1;
    file.path = local_path;
    errno = 0;
    if (!receiving) {
        // Looked at before it is opened: opening a pipe for reading would wait for a writer.
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        } else {
            file.handle = open_file(local_path, "r+");
        }
        if (file.handle != VX_INVALID_FILE && (::fstat(file.handle, &st) != 0 || !S_ISREG(st.st_mode))) {
            close_file(file.handle);
            file.handle = VX_INVALID_FILE;
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        }
    } else if (appending) {
        file.handle = open_file(local_path, "a");
        if (file.handle != VX_INVALID_FILE) size_before = file_size(file.handle);
    } else {
        // Only a binary transfer continues where it stopped: in ASCII mode the bytes on disk
        // are not the bytes on the wire.
        const bool may_resume = queue_item && queue_item->resume && ascii == 0 && stage == -1;
        vxval partial(written.c_str());
        // Never through a link: the partial name is ours, and a link planted there could make
        // the download overwrite any file the user may write.
        file.handle = open_file(partial, may_resume ? "a" : "w", false);
        if (file.handle != VX_INVALID_FILE && may_resume) resumed = std::max<int64_t>(file_size(file.handle), 0);
    }
    const int open_error = errno;
    failure_text.assign("");
    // The message of a local failure names the file and the system's reason.
    auto local_failure = [&](const std::string& path, int error) {
        const std::string text = str(str(" ", path), str(": ", error ? std::strerror(error) : "failed"));
        failure_text.assign_bytes(text.data(), static_cast<int>(text.size()));
        log(LOG_ERROR, text.substr(1));
        return FTP_LOCAL_FILE;
    };
    if (file.handle == VX_INVALID_FILE) return local_failure(written, open_error);
    // Undoes what a failed, stopped or cancelled attempt did to the local side.
    auto undo_local = [&] {
        if (!receiving) return;
        if (appending) {
            if (size_before >= 0 && ::ftruncate(file.handle, size_before) != 0)
                log(LOG_ERROR, str(target, ": could not be cut back to its size before the download"));
            return;
        }
        // A partial file is kept for a later attempt only when there is something to continue.
        if (!(queue_item && queue_item->keep_partial) || file_size(file.handle) <= 0) ::unlink(written.c_str());
    };

    // The command line, for sending it together with PASV (not when REST must go between).
    std::string line;
    if (command == &ftp_control::retrieve) line = str("RETR ", remote);
    else if (command == &ftp_control::store) line = str("STOR ", remote);
    const bool may_pipeline = passive && resumed == 0 && (!proxy || (!proxy->is_socks() && !proxy->is_firewall())) &&
                              !line.empty() && is_single_line(line);
    bool command_sent = false;
    int r = open_data_connection(receiving, type_word, true, may_pipeline ? std::string_view(line) : std::string_view(),
                                 may_pipeline ? &command_sent : nullptr);
    if (r) {
        undo_local();
        return r;
    }
    // Opening cleared abort_data: a stop that came in meanwhile is applied again, and the
    // transfer ends the ordinary way (replies read, session in step) as stopped.
    if (cancel || (queue_item && queue_item->cancel)) stop_data_transfer();

    // Ends a transfer that failed after the data connection was opened.
    auto abandon = [&](std::thread* other_side) {
        {
            std::lock_guard<std::mutex> guard(lock);
            pipe->set_state(receiving ? (PIPE_STOP | PIPE_WRITE_DONE | PIPE_WRITE_FAILED)
                                      : (PIPE_STOP | PIPE_READ_DONE | PIPE_READ_FAILED));
            if (active_data) active_data->interrupt();
            if (passive_data) passive_data->interrupt();
        }
        wait_transfer_end(receiving, other_side);
    };

    if (resumed > 0) {
        r = restart_at(resumed);
        if (r == 0 && reply_code != 350) {
            // The server cannot continue: start over from the first byte.
            resumed = 0;
            if (::ftruncate(file.handle, 0) != 0 || seek_file(file.handle, 0, VX_SEEK_BEGIN) != 0)
                r = local_failure(written, errno);
        }
        if (r) {
            abandon(nullptr);
            undo_local();
            return r;
        }
    }

    r = command_sent ? read_reply() : (this->*command)(remote);
    if (r == 0 && reply_code != 125 && reply_code != 150) {
        if (reply_code == 421) {
            logged_in = 0;
            r = FTP_NOT_CONNECTED;
        } else {
            r = one_of(reply_code, {450, 452, 532, 550, 553}) ? FTP_REFUSED : FTP_UNEXPECTED_REPLY;
        }
    }
    if (r) {
        abandon(nullptr);
        undo_local();
        return r;
    }
    // The size to check a download against: the one the caller knows (listing or SIZE), else
    // what the opening reply announces (it speaks of the whole file, so not after REST).
    int64_t expected = queue_item ? queue_item->size : -1;
    if (expected < 0 && resumed == 0)
        for (const vxarrnode* n = reply_lines.first_node(); n && expected < 0; n = n->next)
            expected = size_in_opening_reply(n->value.text().view());

    file.pipe = pipe.get();
    // Both sides run here, one after the other chunk by chunk: a thread of their own would
    // cost a hand-over per chunk, and this thread would only wait meanwhile.
    ftp_data_connection_virtual* object = active_data ? static_cast<ftp_data_connection_virtual*>(active_data.get())
                                                      : passive_data.get();
    // A binary transfer as it stands on the wire moves between socket and file in the kernel;
    // a conversion, an ASCII transfer, SOCKS or a file opened for appending keep the ordinary way.
    // An upload to a server on this machine keeps it too: handed the file's cached pages by
    // sendfile, the server copies from cold memory, and such uploads took a quarter longer
    // than with read and send; to another machine sendfile spares this side a copy of every byte.
    const bool direct_kind = stage == -1 && ascii == 0 && !uses_socks() && (receiving || !peer_on_this_host(control_socket));
    if (object && direct_kind && (::fcntl(file.handle, F_GETFL) & O_APPEND) == 0) object->direct_file = file.handle;
    if (object) object->run_here([&file] { return file.step(); });
    if (object && object->direct_error) file.error = object->direct_error;
    // A download's file side takes the rest (what the end of a conversion gave).
    if (receiving) file.run();
    wait_transfer_end(receiving, nullptr);
    if (data_error == NET_TIMED_OUT) {
        // The time-out has run its course once already: the server's last word gets a moment,
        // not a second time-out; a server that stays silent is left.
        const socket_timeout saved = control_socket.timeout;
        if (saved.seconds >= 1) control_socket.set_timeout(1, 0);
        const int replied = read_reply();
        control_socket.timeout = saved;
        if (replied != 0) close_connection();
        undo_local();
        return NET_TIMED_OUT;
    }
    r = read_reply();
    if (r) {
        undo_local();
        return r;
    }
    const uint32_t local_failed = receiving ? PIPE_WRITE_FAILED : PIPE_READ_FAILED;
    const uint32_t data_failed = receiving ? PIPE_READ_FAILED : PIPE_WRITE_FAILED;
    // A local file that failed broke the data connection off; whatever the server says about
    // that, the cause is ours.
    if ((transfer_status & local_failed) && !abort_data) r = local_failure(written, file.error);
    else if (reply_code != 226 && reply_code != 250) r = FTP_UNEXPECTED_REPLY;
    else if (abort_data) r = FTP_CANCELLED;
    // The server's word alone does not make a transfer complete: a side that failed means
    // bytes are missing.
    else if (transfer_status & data_failed) r = data_error ? data_error : NET_CANT_READ;
    if (r) {
        undo_local();
        return r;
    }
    if (passive) pipelining_proven_ = true;
    if (!receiving) return 0;
    data_status += resumed;
    if (!transfer_size_matches(expected, data_status, ascii)) {
        failure_text.assign(("expected " + std::to_string(expected) + " bytes, received " + std::to_string(data_status))
                                .c_str());
        undo_local();
        return FTP_SIZE_MISMATCH;
    }
    if (!appending) {
        // The new copy keeps the access rights of the file it replaces (a private file stays
        // private); a new file gets the usual ones.
        struct stat old_target {};
        if (::lstat(target.c_str(), &old_target) == 0 && S_ISREG(old_target.st_mode))
            (void)::fchmod(file.handle, old_target.st_mode & 07777);
    }
    if (!appending && ::rename(written.c_str(), target.c_str()) != 0) {
        r = local_failure(target, errno);
        undo_local();
        return r;
    }
    // The remote time goes on last: only a complete file under its own name may look current.
    if (set_file_time) {
        const int32_t when = queue_item ? queue_item->remote_time : static_cast<int32_t>(unix_now());
        if (when > 0) set_file_times(file.handle, when);
    }
    return 0;
}

void ftp_control::bind_queue_item(ftp_transfer_item* item) {
    queue_item = item;
    if (!item) return;
    direction = item->direction;
    local_path = item->local_path;
    remote_path = item->remote_path;
    transfer_type = item->transfer_type;
    overwrite_mode = item->overwrite_mode;
}

int ftp_control::transfer_bound_item(uint32_t type_word) {
    const bool receiving = direction == 1;
    result = transfer(receiving, remote_path.view(), type_word, receiving ? &ftp_control::retrieve : &ftp_control::store);
    if (done_hook) done_hook(done_context, *this);
    return result;
}

int ftp_control::list_directory(std::string_view path) {
    busy_scope scope(*this);
    if (!logged_in) return FTP_NOT_CONNECTED;
    // A listing is nobody's transfer: the bound item gets neither progress nor an ASCII flag.
    ftp_transfer_item* bound = queue_item;
    queue_item = nullptr;
    opening_listing_ = true;
    int r = open_data_connection(true, TRANSFER_ASCII);
    opening_listing_ = false;
    queue_item = bound;
    if (r) return r;
    if (!current_node) current_node = ensure_root();
    vxfile_node* folder = current_node;
    vxpipe* listing_pipe = pipe.get();
    // The folder keeps its children until the listing has come whole and the server agrees.
    listing_reader reader(tree, folder, time_difference, 0, listing_bounds);
    int parse_failure = 0;
    std::thread listing;
    if (!start_thread(listing, [&, listing_pipe] { parse_failure = read_listing(*listing_pipe, reader, listing_debug_file); })) {
        r = FTP_NO_MEMORY;
        std::lock_guard<std::mutex> guard(lock);
        pipe->set_state(PIPE_STOP | PIPE_WRITE_DONE);
        if (active_data) active_data->interrupt();
        if (passive_data) passive_data->interrupt();
    } else {
        r = send_list(path);
        if (r == 0 && reply_code != 125 && reply_code != 150) {
            if (reply_code == 421) {
                logged_in = 0;
                r = FTP_NOT_CONNECTED;
            } else {
                r = reply_code == 450 ? FTP_REFUSED : FTP_UNEXPECTED_REPLY;
            }
        }
        if (r == 0 && !logged_in) r = FTP_NOT_CONNECTED;
        if (r) {
            std::lock_guard<std::mutex> guard(lock);
            pipe->set_state(PIPE_STOP | PIPE_WRITE_DONE);
            if (active_data) active_data->interrupt();
            if (passive_data) passive_data->interrupt();
        }
    }
    // A listing past its bounds sets the consumer-failed bit, which ends the data side after
    // the chunk it is reading: nothing more of an endless listing is read.
    wait_transfer_end(true, &listing);
    // A name that could point outside the folder or name another file never becomes an
    // entry; say so in the log, one line per name.
    for (const std::string& name : reader.refused_names())
        log(LOG_ERROR, refused_name_log_line(name));
    if (reader.refused_count() > static_cast<int>(reader.refused_names().size()))
        log(LOG_ERROR, "... and " + std::to_string(reader.refused_count() - static_cast<int>(reader.refused_names().size())) +
                           " more refused names");
    if (r) return r;
    if (parse_failure) {
        failure_text.assign(reader.failure_text().c_str());
        // The server still answers the LIST it was given; a silent one is left.
        const socket_timeout saved = control_socket.timeout;
        if (saved.seconds >= 1) control_socket.set_timeout(1, 0);
        if (read_reply() != 0) close_connection();
        control_socket.timeout = saved;
        return parse_failure;
    }
    if (data_error == NET_TIMED_OUT) {
        const socket_timeout saved = control_socket.timeout;
        if (saved.seconds >= 1) control_socket.set_timeout(1, 0);
        if (read_reply() != 0) close_connection();
        control_socket.timeout = saved;
        return NET_TIMED_OUT;
    }
    r = read_reply();
    if (r) return r;
    if (reply_code == 226 || reply_code == 250) {
        if (abort_data) return FTP_CANCELLED;
        if (transfer_status & PIPE_READ_FAILED) return data_error ? data_error : NET_CANT_READ;
        listing_flags |= reader.finish(false);
        return 0;
    }
    return one_of(reply_code, {425, 426, 451}) ? FTP_REFUSED : FTP_UNEXPECTED_REPLY;
}

// ---- session ownership and keep-alive

int ftp_control::try_acquire() {
    std::lock_guard<std::mutex> guard(lock);
    const std::thread::id self = std::this_thread::get_id();
    if (owner_thread == self || (owner_thread == std::thread::id() && command_depth_ == 0)) {
        owner_thread = self;
        busy = 1;
        return 0;
    }
    return FTP_BUSY;
}

int ftp_control::acquire_waiting(int milliseconds) {
    std::unique_lock<std::mutex> guard(lock);
    const std::thread::id self = std::this_thread::get_id();
    auto free_for_us = [&] {
        return owner_thread == self || (owner_thread == std::thread::id() && command_depth_ == 0);
    };
    if (!released_.wait_for(guard, std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0), free_for_us))
        return FTP_BUSY;
    owner_thread = self;
    busy = 1;
    return 0;
}

void ftp_control::release() {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (owner_thread != std::this_thread::get_id()) return;
        owner_thread = std::thread::id();
        busy = command_depth_ > 0 ? 1 : 0;
    }
    released_.notify_all();
}

void ftp_control::keep_alive_tick() {
    if (!logged_in || !connected) return;
    if (busy) {
        idle_ticks = 0;
        return;
    }
    if (++idle_ticks <= 5 * keep_alive_interval) return;
    if (try_acquire() != 0) return;
    static const char* const cycle[] = {"TYPE I", "HELP", "SYST", "PWD", "TYPE A", "REST 0"};
    const int r = send_command(cycle[keep_alive_step_]);
    keep_alive_step_ = (keep_alive_step_ + 1) % 6;
    if (r) {
        vxval text;
        error_text(r, text);
        log(LOG_ERROR, text.view());
    }
    release();
}
