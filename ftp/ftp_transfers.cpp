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

#include "config/vxlang.h"
#include "foundation/files.h"
#include "foundation/vxhash.h"
#include "ftp/data_connection.h"
#include "ftp/listing_parser.h"
#include "ftp/listing_time.h"
#include "ftp/partial_download.h"
#include "text/regex.h"
#include "text/transformation.h"

using namespace ftp_detail;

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

namespace {
// The final reply of a transfer or listing: done, or failed as a transfer fails.
bool ends_a_transfer(int code) {
    return code == 226 || code == 250 || (code >= 400 && code < 500) || (code >= 550 && code < 560);
}
}  // namespace

int ftp_control::read_fact_replies(bool size, bool time) {
    const bool asked[2] = {size, time};
    for (int i = 0; i < 2; ++i) {
        if (!asked[i]) continue;
        const int r = read_reply();
        if (r) return r;
        if (reply_code == 421) {
            logged_in = 0;
            return FTP_NOT_CONNECTED;
        }
        // SIZE and MDTM are answered 213 or refused; anything else belongs to a later command.
        if (reply_code < 400 && reply_code != 213) return give_up_pipelining(1060, FTP_PIPELINING_LOST);
        if (!queue_item || reply_code != 213 || reply_lines.empty()) continue;
        std::string_view line = reply_lines.first_node()->value.text().view();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.size() < 5) continue;
        const std::string value(line.substr(4));
        if (i == 0) {
            if (!value.empty() && value.size() <= 18 && value.find_first_not_of("0123456789") == std::string::npos)
                queue_item->announced_size = std::strtoll(value.c_str(), nullptr, 10);
        } else {
            int32_t when = 0;
            if (parse_mdtm_time(value, when)) queue_item->announced_time = when;
        }
    }
    return 0;
}

int ftp_control::open_data_connection(bool receiving, uint32_t type_word, bool run_later,
                                      std::string_view then_command, bool* command_sent) {
    abort_data = 0;
    data_error = 0;
    if (command_sent) *command_sent = false;
    // A listing comes in whatever type is in effect (servers send it alike in either): no
    // TYPE round trip between the listings and the files of a mirror.
    int r = opening_listing_ ? 0 : set_type(type_word);
    if (r) return r;
    // SIZE and MDTM of the item go out with PASV: neither answer changes what PASV means.
    const bool ask_size = receiving && !opening_listing_ && queue_item && queue_item->ask_size && !facts_path_.empty();
    const bool ask_time = receiving && !opening_listing_ && queue_item && queue_item->ask_time && !facts_path_.empty();
    if (queue_item && (ask_size || ask_time)) {
        queue_item->announced_size = -1;
        queue_item->announced_time = 0;
    }
    const std::string size_line = ask_size ? str("SIZE ", facts_path_) : std::string();
    const std::string time_line = ask_time ? str("MDTM ", facts_path_) : std::string();
    const std::string_view passive_line = extended_passive_ ? "EPSV" : "PASV";
    // A passive address received ahead (see may_send_passive_ahead) serves this connection,
    // unless it is so old that the server may have closed its listener.
    if (ahead_sent_) {
        r = take_ahead_reply();
        if (r) return r;
    }
    const bool use_ahead = passive && ahead_ready_ && may_pipeline() &&
                           std::chrono::steady_clock::now() - ahead_when_ < std::chrono::seconds(20);
    ahead_ready_ = false;
    bool facts_after_connect = false;
    if (use_ahead) {
        const bool with_command = !then_command.empty() && command_sent && pipelining_proven_;
        std::string_view lines[5];
        int count = 0;
        if (ask_size) lines[count++] = size_line;
        if (ask_time) lines[count++] = time_line;
        if (with_command) lines[count++] = then_command;
        // The one after this: read once this transfer is over.
        const bool next_ahead = with_command && may_send_passive_ahead();
        if (next_ahead) lines[count++] = passive_line;
        if (count > 0) {
            r = send_batch(lines, count);
            if (r) return r;
        }
        if (with_command) *command_sent = true;
        ahead_sent_ = next_ahead;
        data_host.assign(ahead_host_.c_str());
        data_port = ahead_port_;
        // The facts' answers are read once the data connection is on its way.
        facts_after_connect = ask_size || ask_time;
    } else if (passive && may_pipeline()) {
        // The command itself only once a passive transfer went through in this session: a
        // server that refuses PASV may start the command anyway. (It costs nothing: the server
        // needs the data connection as well, which takes longer to reach it than the command.)
        const bool with_command = !then_command.empty() && command_sent && pipelining_proven_;
        std::string_view lines[5];
        int count = 0;
        if (ask_size) lines[count++] = size_line;
        if (ask_time) lines[count++] = time_line;
        lines[count++] = passive_line;
        if (with_command) lines[count++] = then_command;
        const bool next_ahead = with_command && may_send_passive_ahead();
        if (next_ahead) lines[count++] = passive_line;
        // One write for all: the server wakes once for them.
        r = send_batch(lines, count);
        if (r) return r;
        if (with_command) *command_sent = true;
        ahead_sent_ = next_ahead;
        r = read_fact_replies(ask_size, ask_time);
        if (r) return r;
        r = read_reply();
        if (r) return r;
        // A transfer's or a listing's opening (or end) where the passive address belongs: the
        // server answers out of turn.
        if (one_of(reply_code, {125, 150, 213, 226, 250})) return give_up_pipelining(1060, FTP_PIPELINING_LOST);
        r = take_passive_reply(0, !with_command);
        if (with_command && (r || !passive)) {
            // No data address: the command's own reply (a refusal) still comes and is read,
            // then the ordinary way is taken.
            pipelining_proven_ = false;
            if (connected) {
                // Without a data address some servers go for the default data port of the
                // standard and answer only when that fails: the wait is short, and a session
                // whose reply does not come is out of step and ends (the item tries again).
                const socket_timeout saved = control_socket.timeout;
                if (saved.seconds >= 5) control_socket.set_timeout(5, 0);
                const int replied = read_reply();
                control_socket.timeout = saved;
                if (replied != 0 || reply_code == 125 || reply_code == 150) {
                    // A command that started anyway: a server that does that is not one to
                    // pipeline with.
                    if (connected) close_connection();
                    return r ? r : FTP_UNEXPECTED_REPLY;
                }
            }
            *command_sent = false;
            if (ahead_sent_) {
                const int taken = take_ahead_reply();
                if (taken) return taken;
                ahead_ready_ = false;  // this way goes one step at a time
            }
            if (r && !(r == FTP_PASV_REFUSED && extended_passive_)) return r;
            facts_path_.clear();  // asked already
            return open_data_connection(receiving, type_word, run_later, {}, nullptr);
        }
        if (r) return r;
    } else {
        // One at a time: the facts first, each on its own.
        if (ask_size) {
            r = send_only(size_line);
            if (r == 0) r = read_fact_replies(true, false);
            if (r) return r;
        }
        if (ask_time) {
            r = send_only(time_line);
            if (r == 0) r = read_fact_replies(false, true);
            if (r) return r;
        }
        if (passive) {
            r = send_passive();
            if (r) return r;
        }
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
        if (!opening_listing_) d.limiter = receiving ? download_limiter : upload_limiter;
        if (queue_item) {
            if ((type_word & 0xffff) == TRANSFER_ASCII) queue_item->ascii = 1;
            if (d.stage != -1) queue_item->ascii = transformation_ascii_flag(d.stage);
            d.progress_context = queue_item;
            d.progress = queue_item->progress;
        }
        if (data_protected_) {
            d.tls_context = tls_context_;
            d.tls_host = host.str();
            d.tls_fingerprint = tls_fingerprint_;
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
        if (r == 0 && facts_after_connect) {
            r = read_fact_replies(ask_size, ask_time);
            if (r) {
                pipe->set_state(PIPE_STOP);
                object->interrupt();
                object->join();
                if (command_sent) *command_sent = false;
                return give_up(r);
            }
        }
        if (r) {
            dialled_host_ = uses_socks() ? proxy->proxy_host.text().str() : data_host.str();
            dialled_port_ = uses_socks() ? proxy->proxy_port : data_port;
            if (r == NET_TIMED_OUT) r = FTP_CONNECT_TIMED_OUT;
            if (facts_after_connect && connected) {
                // Their answers come before the command's.
                const int f = read_fact_replies(ask_size, ask_time);
                if (f) return give_up(f);
            }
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
    data_tls_truncated_ = false;
    data_overran_ = false;
    if (object) {
        object->join();
        data_tls_truncated_ = object->tls_truncated.load();
        data_overran_ = object->overran.load();
        if (!object->tls_failure.empty()) {
            failure_text.assign_bytes(object->tls_failure.data(), static_cast<int>(object->tls_failure.size()));
            log(LOG_ERROR, object->tls_failure);
        } else if (!object->tls_version.empty() && log_wanted(LOG_STATUS)) {
            const char* p = phrases ? phrases->phrase(817) : nullptr;
            const char* how = phrases ? phrases->phrase(object->tls_resumed ? 818 : 819) : nullptr;
            log(LOG_STATUS, str(p ? p : "", object->tls_version + ", " +
                                                 (how ? how : (object->tls_resumed ? "resumed" : "new"))));
        }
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
        // Continuing the file itself: only the bytes it lacks are asked for (binary only).
        if (file.handle != VX_INVALID_FILE && queue_item && queue_item->continue_target && ascii == 0 && stage == -1)
            resumed = std::max<int64_t>(size_before, 0);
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
    // An upload that continues the remote file starts reading where that file ends.
    if (!receiving && file.handle != VX_INVALID_FILE && queue_item && queue_item->continue_from > 0 && ascii == 0 &&
        stage == -1) {
        const int64_t have = file_size(file.handle);
        if (have > queue_item->continue_from &&
            seek_file(file.handle, queue_item->continue_from, VX_SEEK_BEGIN) == queue_item->continue_from)
            resumed = queue_item->continue_from;
    }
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
            // Continuing the file: what came after REST is its true continuation, kept for the
            // next attempt; bytes past the announced size are not.
            if (resumed > 0 && !data_overran_) return;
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
    const bool pipeline_command = passive && resumed == 0 && (!proxy || (!proxy->is_socks() && !proxy->is_firewall())) &&
                              !line.empty() && is_single_line(line);
    bool command_sent = false;
    if (receiving && queue_item && (queue_item->ask_size || queue_item->ask_time)) facts_path_.assign(remote);
    int r = open_data_connection(receiving, type_word, true,
                                 pipeline_command ? std::string_view(line) : std::string_view(),
                                 pipeline_command ? &command_sent : nullptr);
    facts_path_.clear();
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
            if (!receiving) {
                // No REST for STOR: APPE adds to the remote file instead.
                command = &ftp_control::append_to;
            } else if (appending) {
                // The local file is the user's: never cut, never added to twice.
                r = FTP_REFUSED;
            } else {
                // The server cannot continue: start over from the first byte.
                resumed = 0;
                if (::ftruncate(file.handle, 0) != 0 || seek_file(file.handle, 0, VX_SEEK_BEGIN) != 0)
                    r = local_failure(written, errno);
            }
        }
        if (r) {
            abandon(nullptr);
            undo_local();
            return r;
        }
    }

    r = command_sent ? read_reply() : (this->*command)(remote);
    // The answer to the PASV sent behind the command (an address, or a refusal of a command
    // during a transfer) came first: the server does not keep to the order.
    if (r == 0 && ahead_sent_ && (reply_code == 227 || reply_code == 229 || (reply_code >= 500 && reply_code <= 503)))
        r = give_up_pipelining(1060, FTP_PIPELINING_LOST);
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
    // The server's SIZE, asked with the opening commands, knows the file as it is now.
    if (receiving && queue_item && queue_item->ask_size && queue_item->announced_size >= 0)
        expected = queue_item->announced_size;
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
    const bool direct_kind = stage == -1 && ascii == 0 && !uses_socks() && !data_protected_ &&
                             (receiving || !peer_on_this_host(control_socket));
    if (object && direct_kind && (::fcntl(file.handle, F_GETFL) & O_APPEND) == 0) object->direct_file = file.handle;
    // A sender that goes on past the expected size (and a margin for what a conversion or a
    // grown file may add) is cut off there instead of filling the disk.
    if (object && receiving && expected >= 0) {
        const int64_t left = std::max<int64_t>(expected - resumed, 0);
        object->byte_limit = left + (ascii ? left : left / 16) + 1048576;
    }
    if (object) object->run_here([&file] { return file.step(); });
    if (object && object->direct_error) file.error = object->direct_error;
    // A download's file side takes the rest (what the end of a conversion gave).
    if (receiving) file.run();
    wait_transfer_end(receiving, nullptr);
    if (data_overran_) {
        // The server's last word gets a moment; one that keeps sending or says nothing is left.
        const socket_timeout saved = control_socket.timeout;
        if (saved.seconds >= 1) control_socket.set_timeout(1, 0);
        const int replied = read_reply();
        control_socket.timeout = saved;
        if (replied != 0) close_connection();
        failure_text.assign(("the server sent more than the " + std::to_string(expected) + " bytes it announced").c_str());
        undo_local();
        // What came is not the file: nothing of it is kept to continue.
        if (!appending) ::unlink(written.c_str());
        return FTP_SIZE_MISMATCH;
    }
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
    // With a PASV behind the command, only the transfer's own end may come here: a passive
    // address, a refusal of the PASV (500-503) or anything else means the server answered the
    // PASV during the transfer, and which bytes belong to what cannot be told.
    if (r == 0 && ahead_sent_ && !ends_a_transfer(reply_code)) r = give_up_pipelining(1060, FTP_PIPELINING_LOST);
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
    // The next data connection's address, already here behind the 226.
    if (ahead_sent_) (void)take_ahead_reply();
    data_status += resumed;
    if (!receiving) {
        // The remote copy takes the local file's time, so that a later comparison finds the
        // two equal instead of copying the file back. A refusal leaves the upload as it is.
        struct stat st {};
        if ((set_upload_time || set_file_time) && features_.mfmt && ::fstat(file.handle, &st) == 0 && st.st_mtime > 0 &&
            set_modification_time(remote, clamp_unix_seconds(st.st_mtime)) == FTP_REFUSED) {
            const char* p = phrases ? phrases->phrase(1002) : nullptr;
            log(LOG_ERROR, str(p ? p : "The server did not take the file's time: ", remote));
        }
        return 0;
    }
    if (!transfer_size_matches(expected, data_status, ascii)) {
        failure_text.assign(("expected " + std::to_string(expected) + " bytes, received " + std::to_string(data_status))
                                .c_str());
        undo_local();
        return FTP_SIZE_MISMATCH;
    }
    if (data_tls_truncated_ && expected < 0) {
        // Without the TLS close only a known size could prove the file whole.
        failure_text.assign((std::to_string(data_status) + " bytes of " + target).c_str());
        undo_local();
        return FTP_TLS_DATA_TRUNCATED;
    }
    if (!appending) {
        // The new copy keeps the access rights of the file it replaces (a private file stays
        // private); a new file gets the usual ones.
        struct stat old_target {};
        if (::lstat(target.c_str(), &old_target) == 0 && S_ISREG(old_target.st_mode))
            (void)::fchmod(file.handle, old_target.st_mode & 07777);
    }
    const bool keep_others = queue_item && queue_item->no_replace;
    if (!appending && (keep_others ? ::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                                   : ::rename(written.c_str(), target.c_str())) != 0) {
        r = local_failure(target, errno);
        undo_local();
        return r;
    }
    // The remote time goes on last: only a complete file under its own name may look current.
    if (set_file_time) {
        int32_t when = queue_item ? queue_item->remote_time : static_cast<int32_t>(unix_now());
        if (queue_item && queue_item->ask_time && queue_item->announced_time > 0) when = queue_item->announced_time;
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
    const std::string command_line = list_command(path);
    bool command_sent = false;
    // PASV and the listing command leave together (where the session takes that).
    int r = open_data_connection(true, TRANSFER_ASCII, false, command_line,
                                 is_single_line(command_line) ? &command_sent : nullptr);
    opening_listing_ = false;
    queue_item = bound;
    if (r) return r;
    if (!current_node) current_node = ensure_root();
    vxfile_node* folder = current_node;
    vxpipe* listing_pipe = pipe.get();
    // The folder keeps its children until the listing has come whole and the server agrees.
    listing_reader reader(tree, folder, time_difference, 0, listing_bounds);
    if (uses_mlsd()) reader.set_format(listing_format::mlsd);
    if (charset_.converts()) reader.set_charset(charset_);
    int parse_failure = 0;
    std::thread listing;
    if (!start_thread(listing, [&, listing_pipe] { parse_failure = read_listing(*listing_pipe, reader, listing_debug_file); })) {
        r = FTP_NO_MEMORY;
        std::lock_guard<std::mutex> guard(lock);
        pipe->set_state(PIPE_STOP | PIPE_WRITE_DONE);
        if (active_data) active_data->interrupt();
        if (passive_data) passive_data->interrupt();
    } else {
        r = command_sent ? read_reply() : send_list(path);
        if (r == 0 && ahead_sent_ && (reply_code == 227 || reply_code == 229 || (reply_code >= 500 && reply_code <= 503)))
            r = give_up_pipelining(1060, FTP_PIPELINING_LOST);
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
    if (r == 0 && ahead_sent_ && !ends_a_transfer(reply_code)) r = give_up_pipelining(1060, FTP_PIPELINING_LOST);
    if (r) return r;
    if (reply_code == 226 || reply_code == 250) {
        if (abort_data) return FTP_CANCELLED;
        if (transfer_status & PIPE_READ_FAILED) return data_error ? data_error : NET_CANT_READ;
        if (passive) pipelining_proven_ = true;
        if (ahead_sent_) (void)take_ahead_reply();
        if (data_tls_truncated_) {
            // A listing cut short would make the entries it lacks look deleted.
            failure_text.assign(str(uses_mlsd() ? "MLSD " : "LIST ", path).c_str());
            return FTP_TLS_DATA_TRUNCATED;
        }
        listing_flags |= reader.finish(false);
        return 0;
    }
    return one_of(reply_code, {425, 426, 451}) ? FTP_REFUSED : FTP_UNEXPECTED_REPLY;
}
