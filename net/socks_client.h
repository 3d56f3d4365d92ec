// vxsocks_client: SOCKS 4 (with the 4A host-name extension) and SOCKS 5 (RFC 1928, with the
// user name and password method of RFC 1929; IPv4, IPv6 and name destinations) over an
// already connected socket to the proxy:
// CONNECT for control and passive data connections, BIND for active data connections.
#pragma once

#include <cstdint>

#include "foundation/vxval.h"

class vxsocket;

// Result codes (besides 1002 for a destination that cannot be resolved locally, and the
// socket's own code, or 1003 / 1004, when reading or writing the proxy socket fails).
constexpr int SOCKS4_NOT_GRANTED = 1601;
constexpr int SOCKS5_NO_METHOD = 1603;
constexpr int SOCKS5_AUTH_REFUSED = 1604;
constexpr int SOCKS5_REPLY_BASE = 1605;        // + reply code 1..7
constexpr int SOCKS5_BAD_REPLY = 1613;         // reply too short, or reply code 8 or more
constexpr int SOCKS5_BAD_ADDRESS_TYPE = 1614;  // address type other than IPv4, IPv6 or a name
constexpr int SOCKS4_NO_IPV6 = 1615;           // SOCKS 4 cannot carry an IPv6 destination

class vxsocks_client {
public:
    // CONNECT to dest_host:dest_port. SOCKS 4: when a 4A request (host name) is refused,
    // remote_resolve is switched off, the socket dials the proxy again (the proxy has closed
    // it) and the request is repeated once with the address resolved here. A version other
    // than 4 or 5 returns 0 without any exchange.
    int connect_through();
    // BIND: the proxy listens for the server named by dest_host:dest_port; the address and
    // port to announce with PORT come back (an address of 0.0.0.0 becomes the proxy's own).
    int bind_through(vxval& bound_address, int& bound_port);
    // Reads the second BIND reply, sent when the server has connected to the proxy; the
    // peer's address and port go to the optional outputs.
    int await_bind(vxval* peer_address = nullptr, int* peer_port = nullptr);

    int32_t version = 4;
    uint8_t remote_resolve = 1;
    vxsocket* socket = nullptr;  // connected to the proxy; not owned
    vxval user{""};
    vxval password{""};
    vxval dest_host{""};
    uint16_t dest_port = 0;
    uint8_t dest_is_address = 0;
    int32_t v4_timeout = 120;  // seconds the socket waits during a SOCKS 4 exchange
    int32_t v5_timeout = 60;   // and during a SOCKS 5 negotiation

private:
    int negotiate_v5();
    int request(int command, vxval* bound_address, int* bound_port);
    int read_reply(vxval* bound_address, int* bound_port);
    int send_bytes(const vxchar& bytes);
    int read_exact(vxchar& into, int total);
};
