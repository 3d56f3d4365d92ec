// The data connections of an FTP transfer or listing: passive (we dial the address the server
// named) and active (we listen and the server dials us), either of them through SOCKS. A
// listing's bytes move between the socket and the pipe on the connection's data thread while
// the parser reads the pipe; a file transfer runs the data side on the control connection's
// own thread, chunk by chunk with the file side (run_later / run_here), since a thread per side
// would only add a hand-over per chunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/task_thread.h"
#include "foundation/vxval.h"
#include "net/socks_client.h"
#include "net/tls_stream.h"
#include "net/vx_inet_server.h"
#include "net/vxsocket.h"
#include "text/vxpipe.h"

class ftp_control;
class rate_limiter;
struct ftp_transfer_item;
using ftp_progress_hook = void (*)(ftp_transfer_item* item, int64_t bytes, int32_t seconds);

// Bytes the data side reads or writes at a time: large enough that a fast link costs few
// system calls, small enough that the pipe's limit still holds several.
constexpr int data_chunk_size = 262144;
// Bytes moved by one splice or sendfile call of a direct transfer.
constexpr int direct_chunk_size = 1048576;
// Bytes a direct download takes by plain receive before it sets up its kernel pipe.
constexpr int plain_start_size = 65536;

class ftp_data_connection_virtual {
public:
    ftp_data_connection_virtual() = default;
    ftp_data_connection_virtual(const ftp_data_connection_virtual&) = delete;
    ftp_data_connection_virtual& operator=(const ftp_data_connection_virtual&) = delete;
    // Waits for the data thread.
    virtual ~ftp_data_connection_virtual();

    // Opens or prepares the connection and starts the data thread (unless run_later is set):
    // 0 or a code.
    virtual int start() { return 0; }
    // With run_later: runs the data side on the calling thread, once the command's preliminary
    // reply is in. Where the threaded form would wait for the pipe, other_side is called
    // instead: it moves what the file side can move, and returns false when that side is done.
    void run_here(std::function<bool()> other_side);
    // Closes the connected data socket without draining (the active form also its server).
    virtual void close_socket();
    // From any thread: ends every wait and read of the data thread at once.
    virtual void interrupt();

    // Waits until the data thread has ended (its finished flag is then set).
    void join();

    vxsocket* socket = nullptr;                 // the connected data socket, when there is one
    std::unique_ptr<vxsocks_client> socks;      // set when the connection goes through SOCKS
    std::unique_ptr<vx_inet_client> proxy_socket;  // the socket this object dials
    std::unique_ptr<vx_inet_client> accepted;      // active mode: the server's connection
    ftp_control* control = nullptr;
    // The connection's data-side thread, kept between transfers; without one the object
    // starts a thread of its own.
    task_thread* runner = nullptr;
    // start() only connects or listens; run_here moves the bytes (no data thread at all).
    bool run_later = false;
    vxpipe* pipe = nullptr;
    int32_t receiving = 1;
    int32_t timeout = 60;
    int32_t stage = -1;
    ftp_transfer_item* progress_context = nullptr;
    ftp_progress_hook progress = nullptr;
    int32_t start_time = 0;
    int32_t end_time = 0;
    std::atomic<int64_t> bytes{0};
    int32_t remote_port = 0;
    vxval remote_host{""};
    vxval local_address{""};
    int32_t local_port = 0;
    // This side's address of the connected data socket, set by the data thread.
    vxval connected_address{""};
    // The code of a failure on the data side (connect, SOCKS, accept, socket), 0 when none.
    std::atomic<int> failure{0};
    // A binary transfer without conversion moves its bytes between socket and this file in
    // the kernel (splice down, sendfile up) instead of through the pipe; -1 for none. Whatever
    // the kernel refuses goes the ordinary way.
    int direct_file = -1;
    // The system's error number when the direct path failed to write or read direct_file.
    int direct_error = 0;
    // The peer ended the data it sends: closing need not wait for its end of the connection.
    std::atomic<bool> input_ended{false};
    // Shared by the connections of one direction (null: no limit); kept alive by this object.
    std::shared_ptr<rate_limiter> limiter;
    // Receiving: more bytes than this end the transfer at once (overran set), so that a server
    // sending past the announced size cannot fill the disk; -1 for no bound.
    int64_t byte_limit = -1;
    std::atomic<bool> overran{false};

    // Encryption (the control connection's PROT P): set, the data side is the TLS client on
    // whichever side dialled, resumes the context's session, and takes only the certificate
    // whose fingerprint is tls_fingerprint. The direct path (direct_file) then runs in user space.
    std::shared_ptr<tls_client_context> tls_context;
    std::string tls_host;
    std::string tls_fingerprint;
    // Written by the data side before it ends (read after join): why its TLS failed, and what
    // it negotiated ("TLSv1.3, resumed").
    std::string tls_failure;
    std::string tls_version;
    bool tls_resumed = false;
    // The bytes ended without the TLS close: nothing but a size check can call them whole.
    std::atomic<bool> tls_truncated{false};

protected:
    // Sets the failure flags for this direction and the finished flag.
    void fail(int code);
    // Moves the bytes between socket and pipe; sets the finished flag at the end.
    void transfer_loop();
    // The direct forms of transfer_loop's two directions: false when nothing was moved and
    // the kernel refused, so that the ordinary way is to be taken instead.
    bool splice_down(const std::function<void(int64_t)>& report);
    // Waits until the socket is ready for events (the wait the time-out measures): false when
    // the time-out or a broken socket ended the transfer, the failure then set.
    bool wait_for_socket(short events);
    bool send_file_up(const std::function<void(int64_t)>& report);
    // The same over TLS: records straight between the socket and direct_file through one
    // buffer of the data thread's (no pipe, no chunk allocated per read). Always finish.
    void tls_down(const std::function<void(int64_t)>& report);
    void tls_up(const std::function<void(int64_t)>& report);
    void launch(void (ftp_data_connection_virtual::*body)());
    // The data connection's TLS handshake and certificate check: false (failure set) when
    // either failed.
    bool start_tls();
    // The data thread's body (accepting first where needed, then transfer_loop).
    virtual void body() {}

    std::mutex socket_lock_;   // guards socket closing against interrupt
    std::thread thread_;
    bool posted_ = false;      // the body runs on runner
    std::function<bool()> other_side_;  // set by run_here
};

class ftp_data_passive : public ftp_data_connection_virtual {
public:
    // Connects (through SOCKS when set) to remote_host:remote_port and starts the data thread.
    int start() override;

private:
    void body() override { run(); }
    void run();
};

class ftp_data_active : public ftp_data_connection_virtual {
public:
    // Listens (the port search) or asks the SOCKS proxy to listen, then starts the data thread
    // that waits for the server. local_port is then the port to announce.
    int start() override;
    void close_socket() override;
    void interrupt() override;

    std::unique_ptr<vx_inet_server> server;
    int32_t accept_attempts = 30;
    // The only peer admitted on the listening socket (dotted quad); empty admits any.
    vxval admit_address{""};

private:
    void body() override { run(); }
    void run();
};

// Listens on first_port, else the following ports (65535 is followed by 1025), at most
// attempts tries: true and the port used, or false.
bool listen_from(vx_inet_server& server, int first_port, int attempts, int& used_port);
