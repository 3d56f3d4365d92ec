// Helpers for socket tests on 127.0.0.1: a listening vx_inet_server on a free port, clients
// connected to it, and byte patterns.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "net/vx_inet_server.h"
#include "net/vxsocket.h"

namespace net_test {

using clock = std::chrono::steady_clock;

inline long long ms_since(clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
}

// Bytes that differ from position to position (and from seed to seed).
inline std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// A server listening on a free port of every local address.
inline std::unique_ptr<vx_inet_server> listening(int timeout_ms = 10000, int backlog = 5) {
    auto server = std::make_unique<vx_inet_server>();
    server->backlog = backlog;
    server->set_timeout(timeout_ms / 1000, (timeout_ms % 1000) * 1000);
    if (!server->listen_on(0)) return nullptr;
    return server;
}

// A client connected to 127.0.0.1:port (none when the connect failed).
inline std::unique_ptr<vxsocket> dial(int port, int timeout_ms = 30000) {
    auto s = std::make_unique<vxsocket>();
    s->set_timeout(timeout_ms / 1000, (timeout_ms % 1000) * 1000);
    if (!s->resolve(port, "127.0.0.1") || !s->connect()) return nullptr;
    return s;
}

// Reads until the peer ends the input (or a read fails); the bytes that came.
inline std::string read_to_end(vxsocket& s) {
    std::string all;
    for (;;) {
        vxval chunk;
        if (s.receive_chunk(chunk) < 1) break;
        all.append(chunk.text().view());
    }
    return all;
}

}  // namespace net_test
