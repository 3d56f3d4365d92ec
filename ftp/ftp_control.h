// ftp_control: one FTP connection - the control connection to one server, its commands and
// replies, the login (directly, through a firewall template or through SOCKS), the remote
// tree it shares with the listing parser, and the data connections of its transfers.
// Every operation blocks and returns 0 or a result code (ftp/ftp_reply.h, net/archaic_socket.h,
// net/socks_client.h); error_text turns a code into the user's message.
//
// Ownership: the site a connection logs into is an immutable snapshot (ftp/ftp_site.h) that
// other threads read through site_snapshot, never through the fields below; the session (the
// socket, the reply, the login, the data channel, the tree) is used by the one thread that
// holds it (try_acquire / acquire_waiting / release, or an ftp_lease), and holds nest.
// Lock order: lock (the session's) before site_lock_; nothing is taken under site_lock_.
// The code is in three units: ftp_control.cpp (the stream, replies, the login, ownership and
// the site), ftp_commands.cpp (single commands, node operations, messages) and
// ftp_transfers.cpp (data connections, transfers, listings).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "browsers/file_tree.h"
#include "foundation/vxarr.h"
#include "foundation/vxval.h"
#include "ftp/ftp_features.h"
#include "ftp/ftp_proxy.h"
#include "ftp/ftp_reply.h"
#include "ftp/ftp_site.h"
#include "ftp/listing_parser.h"
#include "ftp/name_charset.h"
#include "net/net_stream.h"
#include "net/socks_client.h"
#include "net/tls_stream.h"
#include "net/tls_trust_store.h"
#include "net/tls_types.h"
#include "net/vxsocket.h"
#include "text/vxpipe.h"

class vxlang;
class rate_limiter;
class task_thread;
class ftp_control;
class ftp_data_connection_virtual;
class ftp_data_active;
class ftp_data_passive;
struct ftp_transfer_item;
struct mlsd_facts;

// list_mode values (site key list_mode).
constexpr int32_t LIST_MODE_AUTO = 0;
constexpr int32_t LIST_MODE_LIST = 1;
constexpr int32_t LIST_MODE_MLSD = 2;

// Log kinds given to the log hook.
enum ftp_log_kind : int { LOG_REPLY = 0, LOG_COMMAND = 1, LOG_STATUS = 2, LOG_ERROR = 3 };

// Receives log lines (each ending in CR LF); the hook takes the lines over (take_over) or
// lets them go. May be called on any thread that uses the connection.
using ftp_log_hook = void (*)(void* context, vxarr& lines, int kind);
// Receives progress texts of recursive operations; takes the text over.
using ftp_status_hook = void (*)(void* context, vxval& text);
// Called on the data thread after each chunk: bytes so far, seconds since the transfer began.
using ftp_progress_hook = void (*)(ftp_transfer_item* item, int64_t bytes, int32_t seconds);
// Called when a bound item's transfer has ended.
using ftp_done_hook = void (*)(void* context, ftp_control& connection);

// What a transfer needs of a queue item; the queue's item type builds on it.
struct ftp_transfer_item {
    int32_t direction = 1;          // 1 download (remote to local), 0 upload
    vxval local_path{""};
    vxval remote_path{""};
    uint32_t transfer_type = 0;     // the transfer-type word (ftp/ftp_reply.h)
    int32_t overwrite_mode = 0;     // 1 or 2: a download appends to the local file
    int32_t ascii = 0;              // set by the transfer: the item went in ASCII mode
    int32_t remote_time = 0;        // modification time stamped on a download (Unix seconds)
    int64_t size = -1;              // listed size; -1 unknown
    // Downloads: continue the partial file (partial_download.h) with REST where it exists, and
    // keep the partial file when the attempt fails, so that a later run can continue it.
    bool resume = false;
    bool keep_partial = false;
    // Appending downloads (overwrite_mode 1 or 2): continue the local file at its own size with
    // REST (the rest of the file) instead of appending the whole file.
    bool continue_target = false;
    // Uploads: continue the remote file, which holds this many bytes already (REST and STOR,
    // else APPE); -1 sends the whole file.
    int64_t continue_from = -1;
    // Downloads: the finished file never replaces an existing one (a name chosen to be free).
    bool no_replace = false;
    // Downloads: SIZE (and MDTM) go out together with the opening commands instead of a round
    // trip each before them. The answers land here before any byte moves (-1 / 0: the server
    // gave none), and a SIZE answer is what the byte count is judged against.
    bool ask_size = false;
    bool ask_time = false;
    int64_t announced_size = -1;
    int32_t announced_time = 0;
    // Stops this transfer alone (set from any thread; the owner clears it before a new
    // attempt). The connection's own cancel would stop every later command on it as well.
    std::atomic<int> cancel{0};
    ftp_progress_hook progress = nullptr;
    void* context = nullptr;        // for the owner of the item
};

// The connect wait for a connection time-out in seconds (none or a negative one: 60 s).
int connect_wait_ms(int32_t timeout_seconds) noexcept;

// Safe local file path for a name that came from a server: folder + "/" + name, or false when
// the name could reach outside the folder (empty, ".", "..", a "/" or a NUL byte in it).
bool local_child_path(std::string_view folder, std::string_view name, std::string& out);

class ftp_control : public net_stream {
public:
    ftp_control();
    ~ftp_control() override;
    ftp_control(const ftp_control&) = delete;
    ftp_control& operator=(const ftp_control&) = delete;

    // ---- virtual operations
    // One chunk from the control socket; nothing read ends the input.
    void refill() override;
    virtual int open_connection();
    virtual void drop_state();
    virtual void on_error(int code);
    virtual int set_current_path(std::string_view path, bool make_current);
    virtual int login_user();
    virtual int login_password();
    virtual int reinitialize();
    virtual int allocate(int64_t count);
    virtual int restart_at(int64_t offset);
    virtual int list_directory(std::string_view path);

    // ---- set-up
    // The lock needs no creation step here; kept so that owners read as they always did.
    int create_lock() { return 0; }

    // ---- connection
    int log_in();
    int go_to_start_directory();
    int quit();
    void log_out();
    // The end of a program's last session: QUIT is sent but its reply not awaited. After an
    // upload some servers write the whole file out before they answer, which would hold the
    // program for as long though every transfer is already confirmed.
    void leave();
    void close_connection();
    // From any thread: breaks a blocked read or write of the control connection.
    void break_connection();

    // ---- commands (the reply is in reply_code and reply_lines)
    int send_command(std::string_view text);
    int read_reply();
    int change_directory(std::string_view path);
    int print_directory();
    int send_port(std::string_view address, int port_number);
    int send_passive();
    int set_type(uint32_t type_word);
    int retrieve(std::string_view path);
    int store(std::string_view path);
    int append_to(std::string_view path);  // APPE
    int send_list(std::string_view path);
    // The listing command for path (MLSD or LIST with the site's parameters).
    std::string list_command(std::string_view path);
    // SIZE and MDTM: 0 with the value, FTP_REFUSED when the server has no answer for the path
    // (no 213 or an unreadable value), or the failure of sending. Send TYPE first: servers
    // refuse SIZE in ASCII mode.
    int size_of(std::string_view path, int64_t& out);
    int modification_time(std::string_view path, int32_t& out);
    // MLST: the facts of one path (a link's target among them). FTP_REFUSED when the server
    // has no MLST or no facts for the path.
    int machine_facts(std::string_view path, mlsd_facts& out);
    // MFMT: sets the remote file's modification time (UTC seconds). FTP_REFUSED when the
    // server does not have the command or refuses it.
    int set_modification_time(std::string_view path, int32_t when);
    int rename(std::string_view from, std::string_view to);
    int delete_file(std::string_view path);
    int remove_directory(std::string_view path);
    int make_directory(std::string_view path);
    int site(const char* text);
    int chmod(std::string_view path, std::string_view mode);
    // Raw command lines separated by line ends; kinds_out gets bit (kind) for every kind sent.
    int send_command_lines(std::string_view text, uint32_t* kinds_out = nullptr);

    // ---- node operations
    int delete_node(vxfile_node* node);
    int chmod_node(vxfile_node* node);
    int chmod_path(std::string_view path);
    int apply_recursively(std::string_view path);
    int detect_time_difference();
    void error_text(int code, vxval& out);

    // ---- transfers and listing
    // run_later: the bytes are moved later on the calling thread (run_here), not by a thread
    // the data connection starts.
    // then_command (with command_sent): a transfer command that may go out together with PASV;
    // command_sent tells whether it did (its reply is then the next one to read).
    int open_data_connection(bool receiving, uint32_t type_word, bool run_later = false,
                             std::string_view then_command = {}, bool* command_sent = nullptr);
    // Waits for the data thread and then for other_side (the file or listing thread).
    void wait_transfer_end(bool receiving, std::thread* other_side);
    using transfer_command = int (ftp_control::*)(std::string_view);
    int transfer(bool receiving, std::string_view remote, uint32_t type_word, transfer_command command);
    void bind_queue_item(ftp_transfer_item* item);
    int transfer_bound_item(uint32_t type_word);
    // From any thread: makes the running transfer stop.
    void stop_data_transfer();

    // ---- session ownership
    // One thread at a time holds the session. Holds nest: the thread that holds it may take it
    // again, and it is free only once every hold was given back (ftp_lease does both).
    int try_acquire();
    int acquire_waiting(int milliseconds);
    void release();
    // Holds the calling thread has now (0 when another thread or nobody holds the session).
    int holds_here();

    // ---- the site
    // The site as the fields describe it now (owner thread).
    ftp_site_ptr make_site();
    // Takes every site field from site and logs into it from now on (owner thread, before
    // log_in): how the queue's own connections and synchronization runs are set up.
    void use_site(ftp_site_ptr site);
    // The site of the last log-in, or the one given by use_site; null before either. Any thread.
    ftp_site_ptr site_snapshot() const;
    // Makes the fields the site again, unless use_site gave it (owner thread; log_in does it).
    void republish_site();

    // ---- encryption
    // What the connection negotiated; after a refused certificate (FTP_TLS_CERTIFICATE_*) that
    // certificate, with its failure_reason and changed flag. A copy; any thread.
    tls_connection_info tls_info() const;
    // Listings and transfers are encrypted (PROT P accepted). Owner thread.
    bool data_protected() const noexcept { return data_protected_; }

    // Run every 200 ms by the owner while logged in: sends a harmless command when idle.
    void keep_alive_tick();

    // Commands may be sent together (pipelined): the server answered a pair sent in one write
    // in order after this session's log-in, and none has been refused or answered out of turn
    // since. Owner thread.
    bool may_pipeline() const noexcept { return !pipelining_refused_ && (pipelining_checked_ || pipelining_proven_); }

    // ---- what the server can do (owner thread; read after each log-in)
    const ftp_features& features() const noexcept { return features_; }
    // The listings of this session are machine listings (MLSD).
    bool uses_mlsd() const noexcept;
    // The converter of this session's names (pass-through unless the site or the server's
    // UTF8 asks for one).
    const name_charset& charset() const noexcept { return charset_; }

    // The reply's lines, each followed by CR LF.
    void reply_text(vxval& out) const;

    // ---- members
    vxsocket control_socket;
    vxsocks_client socks;
    const ftp_proxy* proxy = nullptr;  // none: direct
    vxval host{""};
    uint16_t port = 21;
    std::atomic<int> connected{0};
    vxval user_name{""};
    vxval password{""};
    std::atomic<int> logged_in{0};
    uint32_t transfer_type = 0;
    int32_t overwrite_mode = 0;
    uint8_t passive = 1;
    int32_t allow_passive_drop_to_port = 0;
    vxval list_params{""};
    int32_t chmod_supported = 1;
    const vxlang* phrases = nullptr;
    int32_t timeout = 60;
    int32_t accept_wait = 30;
    vxval start_directory{""};
    vxval local_path{""};
    vxval remote_path{""};
    int32_t direction = 1;
    vxfile_tree tree;
    vxfile_node* current_node = nullptr;
    vxval current_path{""};
    int32_t listing_flags = 0;
    int32_t time_difference = 0;
    int32_t keep_alive_interval = 60;
    std::atomic<int> idle_ticks{0};
    std::atomic<int> busy{0};
    std::mutex lock;
    int32_t reply_code = 0;
    uint8_t reply_class = 0;
    uint8_t reply_category = 0;
    uint8_t reply_detail = 0;
    vxarr reply_lines;
    vxval failure_text{""};
    ftp_log_hook log_hook = nullptr;
    void* log_context = nullptr;
    // The kinds of line (bit 1 << ftp_log_kind) the hook wants; a line of another kind is not
    // put together at all, nor its phrase looked up. Every kind unless the owner narrows it.
    uint32_t log_kinds = ~0u;
    std::unique_ptr<ftp_data_active> active_data;    // at most one of the two exists
    std::unique_ptr<ftp_data_passive> passive_data;
    std::atomic<int> abort_data{0};
    std::unique_ptr<vxpipe> pipe;
    vxval data_host{""};
    int32_t data_port = 0;
    vxval local_ip{""};
    int32_t last_active_port = 0;
    ftp_transfer_item* queue_item = nullptr;
    int32_t result = 0;
    uint32_t transfer_status = 0;
    int64_t data_status = 0;  // bytes the data connection moved
    int32_t start_time = 0;
    int32_t end_time = 0;
    std::atomic<int> cancel{0};
    uint8_t set_file_time = 0;
    vxval post_login_commands{""};
    int (ftp_control::*child_action)(vxfile_node*) = &ftp_control::delete_node;
    int (ftp_control::*dir_action)(std::string_view) = &ftp_control::remove_directory;
    ftp_status_hook status_hook = nullptr;
    void* status_context = nullptr;
    const std::atomic<int>* abort_flag = nullptr;
    vxval chmod_mode{""};
    std::thread::id owner_thread;
    FILE* listing_debug_file = nullptr;
    ftp_done_hook done_hook = nullptr;
    void* done_context = nullptr;
    // Encryption (see ftp_site): the choice, an extra CA file, --insecure, the trust store.
    tls_mode encryption = tls_mode::plain;
    std::string tls_ca_file;
    bool tls_insecure = false;
    std::shared_ptr<tls_trust_store> trust_store;
    // Control sessions shared by the connections of a run (null: each login a full handshake).
    std::shared_ptr<tls_session_cache> tls_sessions;

    // The code of the failed data side when a transfer's bytes did not all arrive.
    int32_t data_error = 0;
    // Listing command: LIST_MODE_AUTO (MLSD where FEAT lists it), LIST_MODE_LIST, LIST_MODE_MLSD.
    int32_t list_mode = 0;
    // The server's character set for names: "" automatic (UTF-8 where FEAT lists UTF8, else
    // the bytes as they come), "UTF-8", or an iconv name such as "ISO-8859-1".
    std::string charset_name;
    // After an upload, MFMT gives the remote file the local file's time (where FEAT lists it);
    // set_file_time (keep the times of transferred files) asks for the same.
    uint8_t set_upload_time = 0;
    // Bounds of one listing (the settings max_listing_entries and max_listing_megabytes).
    listing_limits listing_bounds;
    // How deep apply_recursively may descend (a server can nest folders without end).
    int32_t max_recursion_depth = 200;
    // Rate limits shared with other connections (null: none); file transfers only, not
    // listings. Set by the owner between transfers.
    std::shared_ptr<rate_limiter> download_limiter;
    std::shared_ptr<rate_limiter> upload_limiter;

    // ---- used by the data connections
    // Logs lines of one kind (each gets CR LF).
    void log(int kind, std::string_view line);
    bool log_wanted(int kind) const noexcept { return log_hook && (log_kinds & (1u << kind)) != 0; }
    // The server's address as the data connections must use it: the control connection's
    // peer, or through SOCKS the host the proxy was asked to reach.
    std::string server_address();
    bool uses_socks() const noexcept { return proxy && proxy->is_socks(); }

private:
    friend class busy_scope;
    void enter_command();
    void leave_command();
    int judge(int sent, std::initializer_list<int> success, std::initializer_list<std::pair<int, int>> failures);
    void reset_reply_buffer();
    void destroy_data_object();
    int recursive_step(std::string_view path, int depth);
    vxfile_node* ensure_root();

    ftp_reply_reader reader_;
    // Runs the data side of every transfer and listing of this connection (made on first use).
    std::unique_ptr<task_thread> data_runner_;
    // A passive transfer went through in this session: PASV and the transfer command may be
    // sent together from now on.
    bool pipelining_proven_ = false;
    // This session's log-in sent FEAT and PWD together and both came back in order.
    bool pipelining_checked_ = false;
    // The server lost or reordered commands sent together: never again on this connection
    // (kept across log-ins).
    bool pipelining_refused_ = false;
    // The folder PWD named right after the log-in (sent with FEAT); empty once a command may
    // have moved the session elsewhere.
    std::string login_directory_;
    // The path whose SIZE and MDTM the transfer being opened asks with PASV (ask_size/ask_time).
    std::string facts_path_;
    // PASV ahead: on a server that reads commands only between transfers, the next transfer's
    // PASV goes out with the current transfer's command, and its answer (read after the
    // current transfer's end) gives the next data connection without a round trip of its own.
    bool in_order_server_ = false;  // from the greeting
    bool ahead_sent_ = false;       // a PASV went ahead; its reply is still to be read
    bool ahead_ready_ = false;      // ahead_host_:ahead_port_ waits for the next data connection
    std::string ahead_host_;
    int32_t ahead_port_ = 0;
    std::chrono::steady_clock::time_point ahead_when_{};
    bool may_send_passive_ahead() const;
    // Reads the reply to the PASV sent ahead (in turn after what was sent before it).
    int take_ahead_reply();
    // The data connection being opened carries a listing: its bytes reach the parser as they
    // came (it takes either line end), with no conversion pass over them.
    bool opening_listing_ = false;
    // Sends one command line (checked and logged as send_command does) without reading a reply.
    int send_only(std::string_view text);
    // Sends text and, when then is not empty, the next command line in the same write.
    int send_lines(std::string_view text, std::string_view then);
    // Sends every line in one write (checked and logged as send_command does).
    int send_batch(std::initializer_list<std::string_view> lines);
    int send_batch(const std::string_view* lines, int count);
    // The pipelined commands were answered out of turn or not at all: logged (phrase), one
    // command at a time for the rest of this connection's life, and the session ends.
    int give_up_pipelining(int phrase_number, int code);
    // SIZE and MDTM of a transfer's item (ask_size / ask_time): the answers of lines sent ahead.
    int read_fact_replies(bool size, bool time);
    // Judges the reply to PASV or EPSV (sent: the result of sending it) and takes the data
    // address. A refused PASV is followed by EPSV when may_retry (and EPSV is used from then on).
    int take_passive_reply(int sent, bool may_retry = true);
    // Whether the server is reached over IPv6 (directly, or as an IPv6 literal through SOCKS).
    bool ipv6_session() const;
    // EPSV and EPRT instead of PASV and PORT: on IPv6, or once the server refused the old ones.
    bool extended_passive_ = false;
    bool extended_port_ = false;
    int command_depth_ = 0;      // under lock
    int holds_ = 0;              // under lock: nested holds of owner_thread
    // Guards site_ alone; nothing is taken under it (a leaf in every lock order).
    mutable std::mutex site_lock_;
    ftp_site_ptr site_;
    bool site_given_ = false;    // use_site was called: log_in keeps that site
    std::condition_variable released_;
    int refill_error_ = 0;       // the socket's code when a refill read nothing
    int keep_alive_step_ = 0;
    int recursion_depth_ = 0;
    std::string dialled_host_;   // for messages of connect failures
    int dialled_port_ = 0;
    // While a reply is read: when it must be complete (see refill).
    std::chrono::steady_clock::time_point reply_deadline_{};
    bool reply_deadline_set_ = false;
    std::string type_in_effect_; // the TYPE command the server last accepted this session
    ftp_features features_;      // from FEAT after the last log-in
    name_charset charset_;       // this session's names, chosen after FEAT
    // FEAT and, when names are UTF-8, OPTS UTF8 ON; then the converter the site asks for.
    int read_features();

    // ---- encryption (ftp_control.cpp)
    // AUTH TLS (explicit) or the handshake alone (implicit), then the certificate's verdict.
    int start_control_tls(bool after_auth);
    // Verified, trusted or taken (--insecure): 0; else the refusal code, the connection closed.
    int judge_certificate();
    // PBSZ 0 and PROT P after the login.
    int protect_data_connections();
    void publish_tls_info(const tls_connection_info& info);
    std::shared_ptr<tls_client_context> tls_context_;  // made at the first encrypted login
    bool data_protected_ = false;
    bool data_tls_truncated_ = false;  // the last data connection ended without the TLS close
    bool data_overran_ = false;        // the last download passed its byte bound
    std::string tls_fingerprint_;  // the control connection's certificate, for the data ones
    mutable std::mutex tls_info_lock_;  // leaf: guards tls_info_ alone
    tls_connection_info tls_info_;
    friend class ftp_data_connection_virtual;
};

// A hold of a connection's session for the lifetime of the object, on the thread that made it.
class ftp_lease {
public:
    // wait_ms 0: only when the session is free now (or already held by this thread).
    explicit ftp_lease(ftp_control& connection, int wait_ms = 0)
        : connection_(connection),
          held_((wait_ms > 0 ? connection.acquire_waiting(wait_ms) : connection.try_acquire()) == 0) {}
    ~ftp_lease() {
        if (held_) connection_.release();
    }
    ftp_lease(const ftp_lease&) = delete;
    ftp_lease& operator=(const ftp_lease&) = delete;
    bool held() const noexcept { return held_; }
    explicit operator bool() const noexcept { return held_; }

private:
    ftp_control& connection_;
    bool held_;
};
