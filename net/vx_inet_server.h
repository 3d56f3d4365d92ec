// vx_inet_server: a listening TCP socket (IPv4 or IPv6, any local address) that hands out accepted
// connections as vx_inet_client objects, admitting only the peers its ip_checker allows.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "net/archaic_socket.h"
#include "net/ip_checker.h"
#include "net/vxsocket.h"

class vx_inet_server : public archaic_socket {
public:
    vx_inet_server() = default;
    vx_inet_server(const vx_inet_server&) = delete;
    vx_inet_server& operator=(const vx_inet_server&) = delete;
    ~vx_inet_server();

    // Binds to any local address of family and the port (0: the system picks one) and listens.
    // A failed socket creation clears ok and sets 1001.
    bool listen_on(int port);
    // Waits at most this object's time-out for an admitted peer. Connections from peers the
    // checker rejects are closed and the wait goes on for the time that is left.
    // None on time-out or failure.
    std::unique_ptr<vx_inet_client> accept();

    // The port actually listened on; -1 when not listening.
    int local_port() const;
    // May be called from any thread: ends a waiting accept at once.
    void interrupt();
    // Closes the listening socket.
    void close();
    int handle() const noexcept { return handle_; }

    ip_checker checker;
    int32_t accept_timeout = 60;  // time-out in seconds given to accepted sockets
    int32_t backlog = 5;
    int family = AF_INET;  // AF_INET6 listens on IPv6 (for the data connections of IPv6 sessions)
    int32_t refused = 0;  // connections closed because the checker rejected their peer

private:
    mutable std::mutex handle_lock_;
    int handle_ = -1;
};
