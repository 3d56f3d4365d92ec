/*
 * Runs the control connection of an FTP client: it dials the server or its proxy, sets up TLS,
 * logs in, and exchanges command lines and replies. Outgoing text ends in send_batch, which
 * checks, converts and writes it; answers come back through read_reply, whose lines are filled by
 * refill from the socket. log_in fixes the order of a session: connect, log in, protect the data
 * connections, learn the server's features, then run the user's own commands. A lost connection
 * goes through drop_state, so that nothing learned from one server is applied to the next. One
 * mutex guards ownership by a thread and the count of running commands, while two others guard the
 * TLS details and the site snapshot that other threads may read.
 */
#include "ftp/ftp_control.h"
#include "ftp/ftp_control_internal.h"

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
#include <vector>

#include "config/vxlang.h"
#include "foundation/files.h"
#include "foundation/vxhash.h"
#include "ftp/data_connection.h"
#include "ftp/listing_parser.h"
#include "ftp/mlsd_parser.h"
#include "ftp/partial_download.h"
#include "text/regex.h"
#include "text/transformation.h"

using namespace ftp_detail;

// Zero or a negative time-out means one minute. From 2,000,000 seconds up the result is held at
// 2,000,000,000 ms, because the multiplication by 1000 would soon pass the largest int,
// 2,147,483,647. A time-out of 30 gives 30000.
int connect_wait_ms(int32_t timeout_seconds) noexcept {
    if (timeout_seconds <= 0) return 60000;
    return timeout_seconds >= 2000000 ? 2000000000 : timeout_seconds * 1000;
}

// Joins folder and name with exactly one added slash where it is needed: "/tmp" and "/tmp/" both
// give "/tmp/a" for the name "a". An empty folder gives plain "a", a relative path, not "/a". When
// the name is refused, out keeps its old content. name must not point into out, which is
// overwritten before name is appended.
bool local_child_path(std::string_view folder, std::string_view name, std::string& out) {
    if (listing_name_dropped(name)) return false;
    out.assign(folder);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return true;
}

ftp_control::ftp_control() : reply_lines(true) {
    max_line = 65536;
    // Nothing the control connection still receives at its end is worth a wait.
    control_socket.tls_close_wait_ms = 100;
}

// The transfer is stopped before the data object is destroyed, so that it is not still working
// with an object that is gone.
ftp_control::~ftp_control() {
    stop_data_transfer();
    destroy_data_object();
    std::lock_guard<std::mutex> guard(lock);
    pipe.reset();
}

// ---- hooks and small helpers

void ftp_control::log(int kind, std::string_view line) {
    // Asked first, so that no line is built for a kind nobody wants. The hook takes an array
    // because replies can have several lines; a single line travels as an array of one.
    if (!log_wanted(kind)) return;
    vxarr lines;
    lines.push(vxval(str(line, "\r\n")));
    log_hook(log_context, lines, kind);
}

// Does nothing here. read_reply and send_batch call it where the session is lost, and read_reply
// also on a 421.
void ftp_control::on_error(int) {}

// A depth is counted instead of a flag being set, because commands nest: log_in runs login_user,
// which runs send_command, which runs read_reply. The connection must stay busy until the
// outermost of them is done.
void ftp_control::enter_command() {
    std::lock_guard<std::mutex> guard(lock);
    ++command_depth_;
    busy = 1;
}

void ftp_control::leave_command() {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (command_depth_ > 0) --command_depth_;
        // Still busy when a thread owns the connection, even with no command running: the owner
        // may be between two commands of one job.
        busy = (command_depth_ > 0 || owner_thread != std::thread::id()) ? 1 : 0;
    }
    // Notified after the mutex is let go, so that a thread woken in acquire_waiting does not run
    // straight into a lock still held here.
    released_.notify_all();
}

// Builds one text from the last reply, with a line end after each line, the last one included. No
// reply lines give an empty text.
void ftp_control::reply_text(vxval& out) const {
    out.assign("");
    for (const vxarrnode* n = reply_lines.first_node(); n; n = n->next) {
        out.append(n->value.text().view());
        out.append("\r\n");
    }
}

// Behind a SOCKS proxy the socket's peer is the proxy, which says nothing about the server's
// address family. The host as typed decides then, and only a literal IPv6 address counts; a host
// name gives false.
bool ftp_control::ipv6_session() const {
    if (uses_socks()) return net_address::is_ipv6_literal(std::string(host.text().view()));
    return control_socket.remote_is_ipv6();
}

std::string ftp_control::server_address() {
    if (uses_socks()) return host.str();
    vxval peer;
    control_socket.peer_address(peer);
    return peer.str();
}

// The root is made on first use, as a directory with an empty name. Ownership passes to the tree
// with release(), so callers must not delete the node they get.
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
        // The socket gets just what is left of the reply's deadline. With 14750 ms left that is 14
        // seconds and 750000 microseconds. The normal time-out is put back right after the read,
        // since later sends and reads rely on it.
        const socket_timeout saved = control_socket.timeout;
        control_socket.set_timeout(static_cast<int>(left.count() / 1000), static_cast<int>(left.count() % 1000) * 1000);
        n = control_socket.receive_chunk(chunk);
        control_socket.timeout = saved;
    } else {
        n = control_socket.receive_chunk(chunk);
    }
    // Covers both a closed connection and an error. With a plain close error_code may still be 0,
    // and read_reply then falls back on the code that read_line returned.
    if (n < 1) {
        refill_error_ = control_socket.error_code;
        finish();
        return;
    }
    push(chunk);
}

// This object is itself the array of received chunks that refill pushes to, so clearing the base
// part throws away unread bytes. Without it, leftovers of an old connection would be read as the
// greeting of a new one.
void ftp_control::reset_reply_buffer() {
    vxarr::clear();
    reset();
    refill_error_ = 0;
}

namespace {

// Only text is folded to upper case, so word must be given in upper case: "type i" matches "TYPE",
// but nothing with a letter matches "type". It is a plain prefix test, so a longer word also
// matches; for the callers that merely clears a remembered value too early.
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

// Forgets what was learned about this session, but does not close the socket; callers that want it
// closed do that themselves. pipelining_refused_ is left alone on purpose: a server that lost
// commands sent together is not tried that way again after a reconnect.
void ftp_control::drop_state() {
    data_protected_ = false;
    extended_passive_ = false;
    extended_port_ = false;
    type_in_effect_.clear();
    pipelining_proven_ = false;
    pipelining_checked_ = false;
    login_directory_.clear();
    ahead_sent_ = false;
    ahead_ready_ = false;
    connected = 0;
    logged_in = 0;
    listing_flags = 0;
    reset_reply_buffer();
    // Back to assuming support, since a refusal by the last server says nothing about the next.
    chmod_supported = 1;
    features_ = ftp_features();
    (void)charset_.select("");
}

// ---- replies and commands

namespace {
const char* phrase_or(const vxlang* phrases, int number, const char* fallback) {
    const char* p = phrases ? phrases->phrase(number) : nullptr;
    return p ? p : fallback;
}
}  // namespace

// Reads one whole reply, which may have many lines, and leaves its lines in reply_lines and its
// number in reply_code. A return of 0 means that a well-formed reply arrived, not that the command
// succeeded: a 550 also returns 0, and callers must look at reply_code. Other results mean that no
// usable reply was read.
int ftp_control::read_reply() {
    if (!connected) return FTP_NOT_CONNECTED;
    if (cancel) return FTP_CANCELLED;
    busy_scope scope(*this);
    idle_ticks = 0;
    reply_lines.clear();
    reply_code = 0;
    reader_.start();
    // Set once for the whole reply, not per line. refill measures what is left against it before
    // each read from the socket.
    reply_deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(control_socket.timeout_ms());
    reply_deadline_set_ = true;
    // Clears the flag on whichever return is taken, so that a later read outside a reply is not
    // cut short by an old deadline.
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
            // After a read error the position in the stream is unknown, so the session is dropped.
            // Callers will then find connected at 0.
            const int code = refill_error_ ? refill_error_ : r;
            drop_state();
            on_error(code);
            return code;
        }
        // The two extra bytes stand for the line end that read_line removed. The sum limits what a
        // server can make us store with a reply that does not end.
        total += line.length() + 2;
        // The reader gets the raw line, before conversion, so a change of character set cannot
        // disturb the reply number or the search for the last line.
        status = reader_.feed(line.view());
        if (charset_.converts()) {
            // Paths in replies (PWD, MKD) in our own form; what does not convert is escaped.
            std::string converted;
            (void)charset_.to_local(line.view(), converted);
            line.assign_bytes(converted.data(), static_cast<int>(converted.size()));
        }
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
    // 421 is the server's notice that it is closing. The login ends here, yet 0 is returned and
    // connected stays set, so callers test for 421 themselves and turn it into FTP_NOT_CONNECTED.
    if (reply_code == 421) {
        logged_in = 0;
        on_error(FTP_NOT_CONNECTED);
    }
    return 0;
}

// One command and one reply. If the sending fails no reply is waited for, and reply_code still
// belongs to an earlier command.
int ftp_control::send_command(std::string_view text) {
    busy_scope scope(*this);
    const int r = send_only(text);
    return r ? r : read_reply();
}

int ftp_control::send_only(std::string_view text) { return send_lines(text, {}); }

// An empty second text means that there is just one line. Whoever sends two lines must also read
// two replies, or the next command will be given the wrong answer.
int ftp_control::send_lines(std::string_view text, std::string_view then) {
    const std::string_view texts[2] = {text, then};
    return send_batch(texts, then.empty() ? 1 : 2);
}

int ftp_control::send_batch(std::initializer_list<std::string_view> lines) {
    return send_batch(lines.begin(), static_cast<int>(lines.size()));
}

// Writes count command lines in one go without reading their replies. Checks and conversions of
// the whole batch come before the write, so a bad line anywhere in it means that nothing is sent
// and the replies stay in step.
int ftp_control::send_batch(const std::string_view* texts, int count) {
    if (!connected) return FTP_NOT_CONNECTED;
    if (cancel) return FTP_CANCELLED;
    // A PASV sent ahead is answered before anything sent now: its reply is taken first.
    if (ahead_sent_) {
        const int r = take_ahead_reply();
        if (r) return r;
        // The reply just taken may itself have ended the session.
        if (!connected) return FTP_NOT_CONNECTED;
    }
    // A line break would let one argument smuggle in a second command.
    for (int i = 0; i < count; ++i)
        if (!is_single_line(texts[i])) {
            // Logged only up to the first break, with secrets masked, so that the refused
            // remainder does not appear as a log line of its own.
            log(LOG_ERROR, mask_for_log(texts[i].substr(0, texts[i].find_first_of(std::string_view("\r\n\0", 3)))));
            return FTP_BAD_COMMAND_TEXT;
        }
    busy_scope scope(*this);
    idle_ticks = 0;
    std::string wire;
    // Stays empty when no conversion is needed; converted[i] may therefore be used only behind the
    // same charset_.converts() test.
    std::vector<std::string> converted(charset_.converts() ? count : 0);
    for (int i = 0; i < count && charset_.converts(); ++i) {
        if (!charset_.to_server(texts[i], converted[i])) {
            // Never sent as some other name: an escaped name or a character the server's set
            // lacks ends the command here.
            const std::string shown = mask_for_log(texts[i]);
            failure_text.assign_bytes(shown.data(), static_cast<int>(shown.size()));
            log(LOG_ERROR, str(phrase_or(phrases, 1003, "A name cannot be written in the server's character set: "), shown));
            return FTP_NAME_NOT_CONVERTIBLE;
        }
    }
    // Remembered values are cleared before the write, not after the reply: if the command is sent
    // but its answer is lost, the server may still have acted on it.
    for (int i = 0; i < count; ++i) {
        const std::string_view t = texts[i];
        // Whatever may change the server's transfer type makes the next set_type send it again.
        if (starts_with_nocase(t, "TYPE") || starts_with_nocase(t, "REIN") || starts_with_nocase(t, "USER"))
            type_in_effect_.clear();
        if (starts_with_nocase(t, "REIN") || starts_with_nocase(t, "USER")) pipelining_proven_ = false;
        // The folder of the log-in is known only until something may change it.
        if (starts_with_nocase(t, "CWD") || starts_with_nocase(t, "CDUP") || starts_with_nocase(t, "XCWD") ||
            starts_with_nocase(t, "XCUP") || starts_with_nocase(t, "REIN") || starts_with_nocase(t, "USER"))
            login_directory_.clear();
        // The log shows the line in our own character set and masked; the converted bytes go to
        // the server.
        const std::string line = str(t, "\r\n");
        if (log_wanted(LOG_COMMAND)) {
            vxarr lines;
            lines.push(vxval(mask_for_log(line)));
            log_hook(log_context, lines, LOG_COMMAND);
        }
        if (charset_.converts()) wire += str(converted[i], "\r\n");
        else wire += line;
    }
    control_socket.error_code = 0;
    const int64_t sent = control_socket.send_all(wire.data(), static_cast<int64_t>(wire.size()));
    if (sent == static_cast<int64_t>(wire.size())) return 0;
    // A short write without an error code is reported as an ended connection. Part of a command
    // may have gone out, so the stream cannot be used further and the state is dropped.
    const int r = control_socket.error_code ? control_socket.error_code : LINE_END_OF_INPUT;
    idle_ticks = 0;
    drop_state();
    connected = 0;
    on_error(r);
    return r;
}

// Sending PASV during a transfer needs each of these conditions: a greeting that showed a server
// reading commands in order, joint commands proven to work, passive mode, and no SOCKS or firewall
// proxy in between.
bool ftp_control::may_send_passive_ahead() const {
    return in_order_server_ && may_pipeline() && pipelining_proven_ && passive && !uses_socks() &&
           !(proxy && proxy->is_firewall());
}

int ftp_control::take_ahead_reply() {
    if (!ahead_sent_) return 0;
    // Cleared before the read, because the reply is used up whether it is good or bad. Left set,
    // the next command would wait for an answer that does not come.
    ahead_sent_ = false;
    const int r = read_reply();
    if (r) return r;
    if (reply_code == 421) {
        logged_in = 0;
        return FTP_NOT_CONNECTED;
    }
    // 227 answers PASV and 229 answers EPSV. An address that can be read is kept for the next
    // transfer; one that cannot leaves ahead_ready_ unset and is no error.
    if (reply_code == 227 || reply_code == 229) {
        if (take_passive_reply(0, false) == 0 && passive) {
            ahead_host_ = data_host.str();
            ahead_port_ = data_port;
            ahead_ready_ = true;
            ahead_when_ = std::chrono::steady_clock::now();
        }
        return 0;
    }
    // What belongs to a transfer where the passive address should be: out of turn.
    if (reply_code < 200 || reply_code == 226 || reply_code == 250)
        return give_up_pipelining(1060, FTP_PIPELINING_LOST);
    // Refused (no free port, say): the next transfer asks again.
    return 0;
}

// Hands back the code it was given, so callers can write it as their return statement.
// pipelining_refused_ outlives the closed session and makes the next read_features send FEAT
// alone.
int ftp_control::give_up_pipelining(int phrase_number, int code) {
    pipelining_refused_ = true;
    pipelining_checked_ = false;
    pipelining_proven_ = false;
    const char* fallback = phrase_number == 1061
                               ? "The server did not answer commands sent together; one command at a time from now on."
                               : "The server answered commands sent together out of turn; one command at a time from now on.";
    log(LOG_ERROR, phrase_or(phrases, phrase_number, fallback));
    // What the server still owes us cannot be matched to anything: the session ends.
    if (connected) close_connection();
    logged_in = 0;
    return code;
}

// Result of a judged command: success codes give 0, 421 ends the login, listed failures map
// to their codes, anything else is unexpected.
int ftp_control::judge(int sent, std::initializer_list<int> success,
                       std::initializer_list<std::pair<int, int>> failures) {
    // Has to come first: when the sending failed, reply_code still holds the previous command's
    // number and could pass for success.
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
    // "213 1024" gives "1024": three digits and a space are skipped. A line of four characters or
    // fewer has no value and gives false.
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
    // At most 18 digits are taken, which fit an int64_t whatever they are; 19 digits might not.
    // Anything but digits, even a trailing space, counts as a refusal, and out is left untouched.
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

int ftp_control::machine_facts(std::string_view path, mlsd_facts& out) {
    if (int r = send_command(str("MLST ", path))) return r;
    if (reply_code == 421) {
        logged_in = 0;
        return FTP_NOT_CONNECTED;
    }
    if (reply_code != 250) return FTP_REFUSED;
    // "250-..." / " facts path" / "250 End": the entry is the line that begins with a space.
    for (const vxarrnode* n = reply_lines.first_node(); n; n = n->next) {
        std::string_view line = n->value.text().view();
        // The first and last lines of the reply begin with the number and are passed over. The
        // leading space is cut off before the split, because the facts start right behind it. An
        // entry that does not parse does not end the search.
        if (line.empty() || line.front() != ' ') continue;
        std::string_view facts, name;
        if (split_mlsd_entry(line.substr(1), facts, name) && parse_mlsd_facts(facts, out)) return 0;
    }
    return FTP_REFUSED;
}

// The time is sent as 14 digits in UTC, as MFMT wants it: when = 86400 becomes 19700102000000.
// gmtime_r counts years from 1900 and months from 0, hence the two additions.
int ftp_control::set_modification_time(std::string_view path, int32_t when) {
    const time_t t = when;
    struct tm utc {};
    if (!gmtime_r(&t, &utc)) return FTP_REFUSED;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (int r = send_command(str("MFMT ", str(stamp, str(" ", path))))) return r;
    if (reply_code == 421) {
        logged_in = 0;
        return FTP_NOT_CONNECTED;
    }
    return reply_code == 213 ? 0 : FTP_REFUSED;
}

// Sends a text of several commands one by one, skipping empty lines. A refusal such as 500 does
// not stop the run; a failed send or read, or a 421, does. kinds_out collects one bit per kind of
// command, so that log_in can see whether a template held USER or PASS.
int ftp_control::send_command_lines(std::string_view text, uint32_t* kinds_out) {
    if (kinds_out) *kinds_out = 0;
    if (!connected) return FTP_NOT_CONNECTED;
    busy_scope scope(*this);
    uint32_t kinds = 0;
    size_t at = 0;
    // The end is included so that a last line without a line break is handled too. In "A\r\nB" the
    // lines start at 0 and 3; after "B" the position is 5, past the length of 4, and the loop
    // ends.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const int kind = command_kind(line);
        // Such a command would need a data connection that nobody opens here, so it is logged and
        // skipped while the rest still runs.
        if (needs_data_connection(kind)) {
            const char* refusal = phrases ? phrases->phrase(439) : nullptr;
            log(LOG_ERROR, str(line, refusal ? refusal : ""));
            continue;
        }
        if (kind < 32) kinds |= 1u << kind;
        // Stored before the sending, so the caller knows of the attempt even if this command
        // fails.
        if (kinds_out) *kinds_out = kinds;
        const int r = send_command(line);
        if (r) return r;
        if (!connected) return FTP_NOT_CONNECTED;
        // A 230 to some other command does not count as a login.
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

// Touches just the socket. The session state is left as it is; a send or read that fails
// afterwards drops it.
void ftp_control::break_connection() {
    control_socket.interrupt();
}

// Dials, passes through a SOCKS proxy if there is one, reads the greeting and starts TLS as
// configured. The old connection is closed first, so even a cancelled call leaves none open. No
// login is done here.
int ftp_control::open_connection() {
    close_connection();
    if (cancel) return FTP_CANCELLED;
    // With any proxy the socket goes to the proxy, and the messages below name that host, since it
    // is the one that failed to answer. host itself still names the FTP server.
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
        // A failed connect without an error code is also counted as a time-out, so the caller does
        // not get 0 and take it for success.
        if (control_socket.error_code == NET_TIMED_OUT || control_socket.error_code == 0) return FTP_CONNECT_TIMED_OUT;
        return control_socket.error_code;
    }
    if (uses_socks()) {
        socks.version = proxy->type;
        socks.socket = &control_socket;
        // The tunnel's far end is the FTP server, while the socket itself is connected to the
        // proxy.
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
    // PASV and PORT can carry IPv4 addresses only, so an IPv6 session begins with the extended
    // commands.
    extended_passive_ = extended_port_ = ipv6_session();
    if (log_wanted(LOG_STATUS)) {
        const char* p = phrases ? phrases->phrase(7) : nullptr;
        log(LOG_STATUS, str(p ? p : "", host.view()));
    }
    // Emptied before the new handshake, so that tls_info() does not describe the previous
    // connection.
    publish_tls_info({});
    tls_fingerprint_.clear();
    // Implicit TLS: encrypted from the first byte, the greeting included.
    if (encryption == tls_mode::implicit) {
        const int t = start_control_tls(false);
        if (t) return t;
    }
    // Must be set before the greeting is read: read_reply refuses to work while connected is 0.
    connected = 1;
    const int r = read_reply();
    if (r) return r;
    // A greeting such as 120, which asks the client to wait, ends the attempt just as an outright
    // refusal does.
    if (reply_class != 2) {
        drop_state();
        return FTP_NOT_CONNECTED;
    }
    // A server known to read the next command only once a transfer is over (it greets with
    // its name, as it does unless its owner changed the greeting) may get the next PASV while
    // the current transfer runs. Servers that read commands during a transfer would take it
    // as an order to drop the data connection in flight, or refuse it.
    in_order_server_ = false;
    for (const vxarrnode* n = reply_lines.first_node(); n; n = n->next)
        in_order_server_ = in_order_server_ || n->value.text().view().find("(vsFTPd ") != std::string_view::npos;
    if (encryption == tls_mode::explicit_optional || encryption == tls_mode::explicit_required)
        return start_control_tls(true);
    return 0;
}

// ---- encryption

tls_connection_info ftp_control::tls_info() const {
    // Gives out a copy made under the lock, so a caller on another thread does not see it half
    // written.
    std::lock_guard<std::mutex> guard(tls_info_lock_);
    return tls_info_;
}

void ftp_control::publish_tls_info(const tls_connection_info& info) {
    std::lock_guard<std::mutex> guard(tls_info_lock_);
    tls_info_ = info;
}

// after_auth tells the two ways apart: true asks with AUTH TLS on a plain connection, false starts
// the handshake at once. A return of 0 does not prove encryption, because with explicit_optional a
// refused AUTH TLS may go on in plain FTP; control_socket.tls() tells.
int ftp_control::start_control_tls(bool after_auth) {
    busy_scope scope(*this);
    // The context is kept between logins and rebuilt when a different CA file is set, since its
    // verification depends on that file.
    if (!tls_context_ || tls_context_->ca_file() != tls_ca_file) {
        std::string error;
        tls_context_ = tls_client_context::create(tls_ca_file, error);
        if (!tls_context_) {
            failure_text.assign_bytes(error.data(), static_cast<int>(error.size()));
            log(LOG_ERROR, error);
            drop_state();
            control_socket.close_without_wait();
            return FTP_TLS_SETUP_FAILED;
        }
    }
    // Each login has a session of its own, which its data connections resume; it may resume
    // the session of another control connection to the same server.
    tls_context_->forget_session();
    // Host, port and CA file together form the key, so a session is not offered to another server
    // or reused under another choice of CA file.
    tls_context_->share_sessions(tls_sessions, host.str() + ":" + std::to_string(port) + " " + tls_ca_file);
    if (after_auth) {
        const int r = send_command("AUTH TLS");
        if (r) return r;
        if (reply_code != 234) {
            if (reply_code == 421) {
                drop_state();
                return FTP_NOT_CONNECTED;
            }
            // No silent downgrade: a server once reached with TLS that now refuses it may not
            // be the server it was.
            const bool seen = trust_store && trust_store->seen_tls(host.str(), port);
            if (encryption != tls_mode::explicit_optional || seen) {
                drop_state();
                control_socket.close_without_wait();
                return FTP_TLS_REQUIRED_REFUSED;
            }
            log(LOG_STATUS, phrase_or(phrases, 815, "AUTH TLS refused; plain FTP"));
            return 0;
        }
        // Bytes behind the 234 came before the encryption, so anyone on the way may have put
        // them there; they are never taken for the server's replies.
        if (next_byte() >= 0) {
            failure_text.assign("bytes in the clear after AUTH TLS");
            drop_state();
            control_socket.close_without_wait();
            return FTP_TLS_HANDSHAKE_FAILED;
        }
        reset_reply_buffer();
    }
    const int r = control_socket.start_tls(tls_context_, tls_stream::role::control, host.str());
    if (r) {
        const tls_stream* t = control_socket.tls();
        const std::string why = t ? t->error_text() : std::string("TLS");
        failure_text.assign_bytes(why.data(), static_cast<int>(why.size()));
        log(LOG_ERROR, why);
        drop_state();
        control_socket.close_without_wait();
        return r == NET_TIMED_OUT ? NET_TIMED_OUT : FTP_TLS_HANDSHAKE_FAILED;
    }
    return judge_certificate();
}

// Needs a finished handshake, since the TLS stream is used without a null test. It either accepts
// the certificate and records it, or closes the connection and returns the reason for the refusal.
int ftp_control::judge_certificate() {
    const tls_stream* t = control_socket.tls();
    const std::string h = host.str();
    tls_connection_info info;
    info.encrypted = true;
    info.version = t->version();
    info.cipher = t->cipher();
    info.session_resumed = t->resumed();
    info.certificate = t->certificate(h, port);
    if (log_wanted(LOG_STATUS))
        log(LOG_STATUS, str(phrase_or(phrases, 810, "Encrypted: "),
                            info.version + ", " + info.cipher + ", " +
                                phrase_or(phrases, info.session_resumed ? 818 : 819, info.session_resumed ? "resumed" : "new")));
    int refusal = 0;
    if (t->verified()) {
        log(LOG_STATUS, str(phrase_or(phrases, 811, "Certificate verified: "), info.certificate.subject));
    } else {
        log(LOG_ERROR, str(phrase_or(phrases, 812, "Certificate did not verify: "), info.certificate.failure_reason));
        const tls_trust_store::verdict v = trust_store
                                               ? trust_store->check(h, port, info.certificate.sha256_fingerprint)
                                               : tls_trust_store::verdict::unknown;
        // The order of these branches decides: the setting comes first, then the fingerprint the
        // user accepted earlier. Of the two refusals, a changed fingerprint has its own code, so
        // it can be told apart from a certificate not yet known.
        if (tls_insecure) {
            log(LOG_STATUS, str(phrase_or(phrases, 814, "Certificate taken without verification: "),
                                info.certificate.sha256_fingerprint));
        } else if (v == tls_trust_store::verdict::trusted) {
            log(LOG_STATUS, str(phrase_or(phrases, 813, "Certificate trusted by you: "), info.certificate.sha256_fingerprint));
        } else if (v == tls_trust_store::verdict::changed) {
            info.certificate.changed = true;
            refusal = FTP_TLS_CERTIFICATE_CHANGED;
        } else {
            refusal = FTP_TLS_CERTIFICATE_UNTRUSTED;
        }
    }
    if (refusal) {
        // Otherwise a later connection could resume the session of a certificate that was refused.
        tls_context_->forget_shared_session();
        const std::string text = info.certificate.failure_reason + " (" + h + ":" + std::to_string(port) + ")";
        failure_text.assign_bytes(text.data(), static_cast<int>(text.size()));
        info.encrypted = false;
        info.version.clear();
        info.cipher.clear();
        // Published although the connection is closed: the caller can still read the certificate
        // and the reason through tls_info(), with encrypted set to false.
        publish_tls_info(info);
        drop_state();
        control_socket.close_without_wait();
        return refusal;
    }
    tls_fingerprint_ = info.certificate.sha256_fingerprint;
    publish_tls_info(info);
    // Recorded only after acceptance. start_control_tls asks for this mark when the server later
    // refuses AUTH TLS.
    if (trust_store) trust_store->mark_seen_tls(h, port);
    return 0;
}

// Without TLS on the control connection there is nothing to protect, and it returns 0. PBSZ has to
// come before PROT, and if PBSZ is refused PROT is not sent.
int ftp_control::protect_data_connections() {
    if (!control_socket.tls()) return 0;
    busy_scope scope(*this);
    int r = send_command("PBSZ 0");
    if (r) return r;
    if (reply_class == 2) {
        r = send_command("PROT P");
        if (r) return r;
    }
    // reply_class now belongs to PROT if that was sent, otherwise to the refused PBSZ, so this
    // holds only when both were accepted.
    if (reply_class == 2) {
        data_protected_ = true;
        std::lock_guard<std::mutex> guard(tls_info_lock_);
        tls_info_.data_protected = true;
    }
    if (data_protected_) {
        log(LOG_STATUS, phrase_or(phrases, 816, "PROT P"));
        // The session tickets of TLS 1.3 came after the handshake, in front of the first replies;
        // whatever is still unread is taken now, before a data connection wants to resume.
        if (tls_stream* t = control_socket.tls()) t->process_arrived();
        return 0;
    }
    if (reply_code == 421) {
        logged_in = 0;
        return FTP_NOT_CONNECTED;
    }
    if (encryption == tls_mode::explicit_optional) {
        log(LOG_ERROR, phrase_or(phrases, 820, "Data connections are not encrypted."));
        return 0;
    }
    return FTP_TLS_PROTECTION_REFUSED;
}

int ftp_control::login_user() {
    busy_scope scope(*this);
    const int r = send_command(str("USER ", user_name.view()));
    if (r) return r;
    switch (reply_code) {
        // Some servers need no password and log the user in on the name alone.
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
        // 332 asks for an account, which is not sent here, so the login cannot go on.
        case 332:
        case 500:
        case 501:
        case 503: return FTP_LOGIN_SYNTAX;
        case 530: return FTP_LOGIN_INCORRECT;
        default: return FTP_UNEXPECTED_REPLY;
    }
}

// Runs a whole login from a fresh connection. Its order matters: protection follows the login, and
// the features are read before the user's commands, so that those already go out in the chosen
// character set.
int ftp_control::log_in() {
    busy_scope scope(*this);
    // What this log-in reaches is what the connection's site is from now on.
    republish_site();
    // A polite goodbye to the old session. Its result does not matter, since open_connection
    // closes that connection in any case.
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
            // Supplies what the template left out. With USER but no PASS in it, just the password
            // is sent; with neither, the full login runs. If PASS was sent and no login followed,
            // the test below reports the failure.
            if (!(kinds & (1u << CMD_PASS))) r = (kinds & (1u << CMD_USER)) ? login_password() : login_user();
            if (r) return r;
        }
        // A template that ran through without a login must not count as logged in.
        if (!logged_in) return reply_code == 530 ? FTP_LOGIN_INCORRECT : FTP_LOGIN_SYNTAX;
    } else {
        r = login_user();
        if (r) return r;
    }
    r = protect_data_connections();
    if (r == FTP_TLS_PROTECTION_REFUSED) {
        // TLS is required and the data would go in the clear: no session is left behind.
        log_out();
        return r;
    }
    if (r) return r;
    r = read_features();
    // The server lost the second of two commands sent together: the session it leaves is out
    // of step, so a fresh one is opened that sends one command at a time.
    if (r == FTP_PIPELINING_LOST && pipelining_refused_ && !cancel) return log_in();
    if (r) return r;
    if (!post_login_commands.text().empty()) r = send_command_lines(post_login_commands.view());
    return r;
}

// Learns what the server can do and sets the session up for it: the feature list, whether commands
// may be sent together, the character set of names and the facts wanted in listings.
int ftp_control::read_features() {
    busy_scope scope(*this);
    features_ = ftp_features();
    // FEAT and PWD leave in one write: the pair shows whether the server takes commands sent
    // together (most do; a few lose the second), and PWD's answer spares the start folder's
    // own round trip.
    const bool probe = !pipelining_refused_;
    const auto sent_at = std::chrono::steady_clock::now();
    int r = probe ? send_lines("FEAT", "PWD") : send_only("FEAT");
    if (r == 0) r = read_reply();
    if (r) return r;
    if (reply_code == 421) {
        logged_in = 0;
        return FTP_NOT_CONNECTED;
    }
    // 500 or 502 (no FEAT): the server gets the commands it always got.
    const bool has_feat = reply_code == 211;
    if (has_feat) features_ = parse_feat_reply(reply_lines);
    // Copied because reading PWD's reply overwrites reply_lines; put back once that reply has been
    // dealt with.
    const vxarr feat_lines = reply_lines;
    if (probe) {
        // The second answer follows the first at once from a server that read both; one that
        // lost PWD never answers. The wait allows for a slow server: four of FEAT's round trips
        // and two seconds more, never beyond the connection's time-out.
        const auto round_trip =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent_at).count();
        // If FEAT took 100 ms the wait is 2000 + 400 = 2400 ms, set as 2 seconds and 400000
        // microseconds. read_reply takes its deadline from this shortened time-out, so the limit
        // covers the whole reply.
        const int64_t wait_ms = std::min<int64_t>(control_socket.timeout_ms(), 2000 + 4 * round_trip);
        const socket_timeout saved = control_socket.timeout;
        control_socket.set_timeout(static_cast<int>(wait_ms / 1000), static_cast<int>(wait_ms % 1000) * 1000);
        r = read_reply();
        control_socket.timeout = saved;
        if (r == NET_TIMED_OUT) return give_up_pipelining(1061, FTP_PIPELINING_LOST);
        if (r) return r;
        if (reply_code == 421) {
            logged_in = 0;
            return FTP_NOT_CONNECTED;
        }
        std::string path;
        if (reply_code == 257 && !reply_lines.empty() &&
            parse_pwd_reply(reply_lines.first_node()->value.text().view(), path) == 0) {
            // Kept only in plain ASCII: before OPTS UTF8 ON a server may still name it in
            // another character set.
            bool ascii = !path.empty();
            for (unsigned char ch : path) ascii = ascii && ch >= 0x20 && ch < 0x7f;
            // A folder with other characters is not kept, and go_to_start_directory then asks PWD
            // again, when the character set is settled.
            if (ascii) login_directory_ = path;
            pipelining_checked_ = true;
        } else if (reply_code >= 100 && reply_code < 600 && reply_code / 100 != 2 && reply_code / 100 != 5 &&
                   reply_code / 100 != 4) {
            return give_up_pipelining(1060, FTP_PIPELINING_LOST);
        } else {
            // PWD refused: the order held, but nothing is known of the folder.
            pipelining_checked_ = reply_code / 100 == 5 || reply_code / 100 == 4;
        }
        reply_lines = feat_lines;
    }
    if (log_wanted(LOG_STATUS))
        log(LOG_STATUS, str(phrase_or(phrases, 1000, "Server features: "), features_.summary()));
    // The user's choice wins. Without one, UTF-8 is used if the server lists it.
    const std::string chosen = charset_name.empty() ? (features_.utf8 ? "UTF-8" : "") : charset_name;
    name_charset wanted;
    // Tried on a separate object, so an unknown name does not disturb the character set in use.
    if (!wanted.select(chosen)) {
        failure_text.assign_bytes(chosen.data(), static_cast<int>(chosen.size()));
        log(LOG_ERROR, str(phrase_or(phrases, 1004, "Unknown character set: "), chosen));
        return FTP_CHARSET_UNKNOWN;
    }
    // The OPTS commands below do not depend on each other: they leave together where the
    // server takes that.
    std::vector<std::string> options;
    if (wanted.mode() == name_charset::kind::utf8 && features_.utf8) {
        // Servers that know UTF8 mostly turn it on by themselves; the answer changes nothing.
        options.push_back("OPTS UTF8 ON");
    }
    charset_ = wanted;
    if (uses_mlsd() && features_.mlsd) {
        // The facts the listing uses; a server that sends one of them only when asked (the
        // Unix mode, say) is asked for the set.
        static const char* const wanted_facts[] = {"type", "size", "modify", "unix.mode", "perm", "unique"};
        std::string asked;
        bool missing = false;
        for (const char* fact : wanted_facts) {
            // Facts the server does not know are not asked for. OPTS MLST replaces the whole
            // selection, so the request names each wanted fact, not just the missing one. If
            // unix.mode alone is off by default, the line might be "OPTS MLST
            // type;size;modify;unix.mode;".
            if (!features_.has_fact(fact)) continue;
            asked += std::string(fact) + ";";
            bool sent = false;
            for (const std::string& d : features_.mlst_default_facts) sent = sent || d == fact;
            missing = missing || !sent;
        }
        if (missing) options.push_back("OPTS MLST " + asked);
    }
    if (options.size() > 1 && may_pipeline()) {
        std::vector<std::string_view> lines(options.begin(), options.end());
        r = send_batch(lines.data(), static_cast<int>(lines.size()));
        // One reply is read per line sent, to stay in step. A refused option is no error; only a
        // lost connection or a 421 ends the loop.
        for (size_t i = 0; r == 0 && i < options.size(); ++i) {
            r = read_reply();
            if (r == 0 && reply_code == 421) {
                logged_in = 0;
                r = FTP_NOT_CONNECTED;
            }
        }
        if (r) return r;
    } else {
        for (const std::string& line : options) {
            r = send_command(line);
            if (r) return r;
            if (reply_code == 421) {
                logged_in = 0;
                return FTP_NOT_CONNECTED;
            }
        }
    }
    if (charset_.converts() && log_wanted(LOG_STATUS))
        log(LOG_STATUS, str(phrase_or(phrases, 1001, "File names: "), charset_.name()));
    return 0;
}

// MLSD can be forced by the setting even if the server did not announce it. That is why
// read_features also tests features_.mlsd before it sends OPTS MLST.
bool ftp_control::uses_mlsd() const noexcept {
    return list_mode == LIST_MODE_MLSD || (list_mode == LIST_MODE_AUTO && features_.mlsd);
}

int ftp_control::go_to_start_directory() {
    if (!start_directory.text().empty()) return change_directory(start_directory.view());
    // The log-in already asked PWD (together with FEAT): no round trip for it again.
    if (!login_directory_.empty() && logged_in) return set_current_path(login_directory_, true);
    return print_directory();
}

// Ends the login even if the command fails. The socket stays open; closing it is up to the caller,
// as in log_out.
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
    // Cleared before sending, because after REIN the user has to log in anew and a lost reply
    // would leave that unknown.
    logged_in = 0;
    const int r = send_command("REIN");
    if (r) return r;
    // 502 means that the server does not know REIN, which is accepted. logged_in stays 0 in that
    // case too.
    if (reply_code == 220 || reply_code == 502) return 0;
    if (reply_code == 120 || reply_code == 421) return FTP_NOT_CONNECTED;
    return FTP_UNEXPECTED_REPLY;
}

// ---- session ownership and keep-alive

int ftp_control::try_acquire() {
    std::lock_guard<std::mutex> guard(lock);
    const std::thread::id self = std::this_thread::get_id();
    if (owner_thread == self) {
        ++holds_;
        return 0;
    }
    if (owner_thread == std::thread::id() && command_depth_ == 0) {
        owner_thread = self;
        holds_ = 1;
        busy = 1;
        return 0;
    }
    return FTP_BUSY;
}

int ftp_control::acquire_waiting(int milliseconds) {
    std::unique_lock<std::mutex> guard(lock);
    const std::thread::id self = std::this_thread::get_id();
    if (owner_thread == self) {
        ++holds_;
        return 0;
    }
    // Checked under the lock each time the wait wakes, so of several waiting threads just one gets
    // through. With zero or negative milliseconds it is one check without a wait.
    auto free_now = [&] { return owner_thread == std::thread::id() && command_depth_ == 0; };
    if (!released_.wait_for(guard, std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0), free_now))
        return FTP_BUSY;
    owner_thread = self;
    holds_ = 1;
    busy = 1;
    return 0;
}

void ftp_control::release() {
    {
        std::lock_guard<std::mutex> guard(lock);
        // A release by a thread that is not the owner is ignored, so it cannot take the connection
        // away from the one that is.
        if (owner_thread != std::this_thread::get_id()) return;
        if (--holds_ > 0) return;
        holds_ = 0;
        owner_thread = std::thread::id();
        // The owner may let go inside a command that is still running; busy then stays set until
        // leave_command.
        busy = command_depth_ > 0 ? 1 : 0;
    }
    released_.notify_all();
}

int ftp_control::holds_here() {
    std::lock_guard<std::mutex> guard(lock);
    return owner_thread == std::this_thread::get_id() ? holds_ : 0;
}

// ---- the site

ftp_site_ptr ftp_control::make_site() {
    auto s = std::make_shared<ftp_site>();
    s->host = host.str();
    s->port = port;
    s->user_name = user_name.str();
    s->password = password.str();
    if (proxy) s->proxy = *proxy;
    s->passive = passive;
    s->allow_passive_drop_to_port = allow_passive_drop_to_port;
    s->timeout = timeout;
    s->accept_wait = accept_wait;
    s->list_params = list_params.str();
    s->time_difference = time_difference;
    s->post_login_commands = post_login_commands.str();
    s->socks_remote_resolve = socks.remote_resolve;
    s->listing_bounds = listing_bounds;
    s->list_mode = list_mode;
    s->charset = charset_name;
    s->set_upload_time = set_upload_time;
    s->encryption = encryption;
    s->tls_ca_file = tls_ca_file;
    s->tls_insecure = tls_insecure;
    s->trust_store = trust_store;
    s->tls_sessions = tls_sessions;
    return s;
}

// Takes over the settings of a snapshot and keeps it. A null site changes nothing. The proxy
// pointer is moved to the new snapshot before site_ lets go of the old one, so it does not point
// into freed memory.
void ftp_control::use_site(ftp_site_ptr site) {
    if (!site) return;
    auto put = [](vxval& v, const std::string& s) { v.assign_bytes(s.data(), static_cast<int>(s.size())); };
    put(host, site->host);
    port = site->port;
    put(user_name, site->user_name);
    put(password, site->password);
    // The proxy lives in the snapshot, which this connection keeps as long as it uses it.
    proxy = site->proxy ? &*site->proxy : nullptr;
    passive = site->passive;
    allow_passive_drop_to_port = site->allow_passive_drop_to_port;
    timeout = site->timeout;
    accept_wait = site->accept_wait;
    put(list_params, site->list_params);
    time_difference = site->time_difference;
    put(post_login_commands, site->post_login_commands);
    socks.remote_resolve = site->socks_remote_resolve;
    listing_bounds = site->listing_bounds;
    list_mode = site->list_mode;
    charset_name = site->charset;
    set_upload_time = site->set_upload_time;
    encryption = site->encryption;
    tls_ca_file = site->tls_ca_file;
    tls_insecure = site->tls_insecure;
    trust_store = site->trust_store;
    tls_sessions = site->tls_sessions;
    std::lock_guard<std::mutex> guard(site_lock_);
    site_ = std::move(site);
    // From here on republish_site leaves the snapshot alone. Replacing it could free the object
    // that proxy points into.
    site_given_ = true;
}

void ftp_control::republish_site() {
    bool given;
    {
        std::lock_guard<std::mutex> guard(site_lock_);
        given = site_given_;
    }
    if (given) return;
    // Built outside the lock, which then covers no more than the exchange of the pointer.
    ftp_site_ptr made = make_site();
    std::lock_guard<std::mutex> guard(site_lock_);
    site_ = std::move(made);
}

// The returned shared pointer keeps the snapshot alive for the caller even if site_ is replaced
// meanwhile.
ftp_site_ptr ftp_control::site_snapshot() const {
    std::lock_guard<std::mutex> guard(site_lock_);
    return site_;
}

// Meant to be called at regular intervals. It counts calls without activity and sends a small
// command once there are more than five times keep_alive_interval of them: with 30, on the 151st
// idle call. read_reply sets the count back to 0.
void ftp_control::keep_alive_tick() {
    if (!logged_in || !connected) return;
    if (busy) {
        idle_ticks = 0;
        return;
    }
    if (++idle_ticks <= 5 * keep_alive_interval) return;
    // Does not wait: if another thread got in first, its commands keep the session alive. The
    // count is kept, so the next idle call tries again.
    if (try_acquire() != 0) return;
    static const char* const cycle[] = {"TYPE I", "HELP", "SYST", "PWD", "TYPE A", "REST 0"};
    // The TYPE commands in the cycle change the server's transfer type; send_batch forgets
    // type_in_effect_ for them, so the next transfer sets its type again.
    const int r = send_command(cycle[keep_alive_step_]);
    keep_alive_step_ = (keep_alive_step_ + 1) % 6;
    if (r) {
        vxval text;
        error_text(r, text);
        log(LOG_ERROR, text.view());
    }
    release();
}
