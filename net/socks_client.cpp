/*
 * Speaks the client side of SOCKS 4 and SOCKS 5 over a socket that leads to the proxy. For version
 * 5 a method and login are negotiated first; then request() builds and sends the message and
 * read_reply() takes the answer apart. A bind has two answers: bind_through reads the first and
 * await_bind the second, on the same socket. Replies are read to the exact byte, so data following
 * them stays for the caller. With a version other than 4 or 5 the public steps return 0 and send
 * nothing.
 */
#include "net/socks_client.h"

#include <arpa/inet.h>

#include <cstring>

#include "net/vxsocket.h"

namespace {

constexpr int cmd_connect = 1;
constexpr int cmd_bind = 2;
constexpr unsigned char v4_granted = 0x5A;
constexpr unsigned char atyp_ipv4 = 1;
constexpr unsigned char atyp_name = 3;
constexpr unsigned char atyp_ipv6 = 4;

// Sets the proxy socket's time-out for one exchange and puts the old one back afterwards.
class timeout_scope {
public:
    // The initialiser list saves the old time-out before the body replaces it. s must not be null,
    // so the callers test socket first.
    timeout_scope(vxsocket* s, int seconds) : socket_(s), saved_(s->timeout) { s->set_timeout(seconds, 0); }
    ~timeout_scope() { socket_->timeout = saved_; }
    timeout_scope(const timeout_scope&) = delete;
    timeout_scope& operator=(const timeout_scope&) = delete;

private:
    vxsocket* socket_;
    socket_timeout saved_;
};

// The bytes of a text up to its first NUL: SOCKS 4 ends its strings with one.
std::string_view c_string(const vxval& v) {
    std::string_view s = v.text().view();
    // Bytes after an embedded NUL would be taken by the proxy for the start of the next field.
    const size_t nul = s.find('\0');
    return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// High byte first, as both versions want it: port 1080 (0x0438) goes out as 4, 56.
void put_port(vxchar& out, uint16_t port) {
    out.append_byte(static_cast<unsigned char>(port >> 8));
    out.append_byte(static_cast<unsigned char>(port & 0xFF));
}

void dotted(const unsigned char* four, vxval& out) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, four, text, sizeof text);
    out.assign(text);
}

void v6_text(const unsigned char* sixteen, vxval& out) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, sixteen, text, sizeof text);
    out.assign(text);
}

// The IPv6 address of a destination given as IPv6 text (brackets allowed).
bool v6_literal(std::string_view host, in6_addr& out) {
    std::string h(host);
    // inet_pton does not accept brackets, so "[::1]" is tried as "::1".
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return inet_pton(AF_INET6, h.c_str(), &out) == 1;
}

}  // namespace

int vxsocks_client::send_bytes(const vxchar& bytes) {
    // A partial send counts as a failure. When the socket recorded no code for it, NET_CANT_WRITE
    // stands in, so the result is never 0 by accident.
    if (socket->send_all(bytes.data(), bytes.length()) == bytes.length()) return 0;
    return socket->error_code ? socket->error_code : NET_CANT_WRITE;
}

// total includes the bytes already in into: a call with 6 followed by one with 10 on the same
// buffer reads only four more.
int vxsocks_client::read_exact(vxchar& into, int total) {
    // Never asks for more than the message still lacks: what follows belongs to the caller.
    while (into.length() < total) {
        vxval chunk;
        if (socket->receive(chunk, total - into.length()) < 1) {
            return socket->error_code ? socket->error_code : NET_CANT_READ;
        }
        into.append(chunk.text());
    }
    return 0;
}

int vxsocks_client::negotiate_v5() {
    // Version 5, then two offered methods: 0 is no login, 2 is user name and password.
    static const unsigned char greeting[] = {5, 2, 0, 2};
    int r = send_bytes(vxchar(std::string_view(reinterpret_cast<const char*>(greeting), sizeof greeting)));
    if (r) return r;
    vxchar choice;
    if ((r = read_exact(choice, 2))) return r;
    const unsigned char method = choice.at(1);
    if (method == 0) return 0;
    // A proxy that accepts neither method answers 255 and ends up here too.
    if (method != 2) return SOCKS5_NO_METHOD;
    const std::string_view u = user.text().view();
    const std::string_view p = password.text().view();
    // A length byte cannot describe more: sending a cut name would be a different login.
    if (u.size() > 255 || p.size() > 255) return SOCKS5_AUTH_REFUSED;
    vxchar auth;
    // The login exchange has a version number of its own, 1, not the 5 of the protocol.
    auth.append_byte(1);
    auth.append_byte(static_cast<unsigned char>(u.size()));
    auth.append(u);
    auth.append_byte(static_cast<unsigned char>(p.size()));
    auth.append(p);
    r = send_bytes(auth);
    if (r) return r;
    vxchar status;
    if ((r = read_exact(status, 2))) return r;
    return status.at(1) == 0 ? 0 : SOCKS5_AUTH_REFUSED;
}

// Sorts the destination into dotted quad, IPv6 text or name, in that order, and records in
// dest_is_address whether an address or a name is sent. Both out pointers may be null when the
// caller has no use for the bound address.
int vxsocks_client::request(int command, vxval* bound_address, int* bound_port) {
    in_addr numeric{};
    const bool is_dotted = inet_pton(AF_INET, dest_host.text().c_str(), &numeric) == 1;
    in6_addr numeric6{};
    const bool is_v6 = !is_dotted && v6_literal(dest_host.text().view(), numeric6);
    const std::string_view host = dest_host.text().view();
    vxchar message;
    // The socket layer never clears this code. An old one left here would be returned by
    // send_bytes or read_exact as the failure of this exchange.
    socket->error_code = 0;
    if (version == 4) {
        bool send_name = false;
        // A version 4 request has room for a four-byte address only.
        if (is_v6) {
            return SOCKS4_NO_IPV6;
        } else if (is_dotted) {
            dest_is_address = 1;
        } else if (remote_resolve) {
            dest_is_address = 0;
            send_name = true;
            numeric.s_addr = htonl(1);  // 0.0.0.1: the name follows
        } else {
            // A separate socket object does the lookup, so the candidates of the proxy connection
            // are left alone.
            vxsocket lookup;
            if (!lookup.resolve(dest_port, dest_host.text().c_str())) return NET_CANT_RESOLVE;
            bool found = false;
            for (const sockaddr_storage& a : lookup.candidates()) {
                // The first IPv4 candidate is used; IPv6 ones are passed over because the message
                // cannot hold them.
                if (a.ss_family != AF_INET) continue;
                numeric = reinterpret_cast<const sockaddr_in&>(a).sin_addr;
                found = true;
                break;
            }
            if (!found) return SOCKS4_NO_IPV6;  // the name has IPv6 addresses only
            dest_is_address = 1;
        }
        message.append_byte(4);
        message.append_byte(static_cast<unsigned char>(command));
        put_port(message, dest_port);
        message.append_bytes(&numeric.s_addr, 4);
        message.append(c_string(user));
        // The NUL is sent even when the user name is empty, since it marks where the field ends.
        message.append_byte(0);
        if (send_name) {
            message.append(c_string(dest_host));
            message.append_byte(0);
        }
    } else {
        message.append_byte(5);
        message.append_byte(static_cast<unsigned char>(command));
        message.append_byte(0);
        if (is_dotted) {
            dest_is_address = 1;
            message.append_byte(atyp_ipv4);
            message.append_bytes(&numeric.s_addr, 4);
        } else if (is_v6) {
            dest_is_address = 1;
            message.append_byte(atyp_ipv6);
            message.append_bytes(numeric6.s6_addr, 16);
        } else {
            if (host.size() > 255) return NET_CANT_RESOLVE;  // no length byte can carry it
            dest_is_address = 0;
            message.append_byte(atyp_name);
            message.append_byte(static_cast<unsigned char>(host.size()));
            message.append(host);
        }
        // Version 5 puts the port after the address, version 4 before it.
        put_port(message, dest_port);
    }
    const int r = send_bytes(message);
    if (r) return r;
    return read_reply(bound_address, bound_port);
}

int vxsocks_client::read_reply(vxval* bound_address, int* bound_port) {
    vxchar reply;
    int r = 0;
    if (version == 4) {
        // A version 4 reply has a fixed size: code in byte 1, port in bytes 2 and 3, address in
        // bytes 4 to 7.
        if ((r = read_exact(reply, 8))) return r;
        if (reply.at(1) != v4_granted) return SOCKS4_NOT_GRANTED;
        if (bound_port) *bound_port = reply.at(2) << 8 | reply.at(3);
        if (bound_address) dotted(reinterpret_cast<const unsigned char*>(reply.data() + 4), *bound_address);
        return 0;
    }
    // Six bytes cover the code, the address type and the length byte of a name, yet are fewer than
    // the shortest full reply of 7, so nothing beyond the reply is taken.
    if ((r = read_exact(reply, 6))) return socket->error_code ? r : SOCKS5_BAD_REPLY;  // ended short
    const unsigned char code = reply.at(1);
    // The proxy's own reason is kept in the result: code 5 becomes SOCKS5_REPLY_BASE + 5.
    if (code >= 1 && code <= 7) return SOCKS5_REPLY_BASE + code;
    if (code != 0) return SOCKS5_BAD_REPLY;
    const unsigned char type = reply.at(3);
    int total = 0;
    if (type == atyp_ipv4) {
        // Four leading bytes, the address and a two-byte port: 4 + 4 + 2 here, 4 + 16 + 2 for
        // IPv6.
        total = 10;
    } else if (type == atyp_ipv6) {
        total = 22;
    } else if (type == atyp_name) {
        // A name adds its length byte: one of 11 bytes makes 4 + 1 + 11 + 2 = 18 in total.
        total = 7 + reply.at(4);
    } else {
        return SOCKS5_BAD_ADDRESS_TYPE;
    }
    if ((r = read_exact(reply, total))) return r;
    // Taken only after the last read, because appending to reply may move its bytes.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(reply.data());
    // The port is the last two bytes whatever the address type, so it is found from the end.
    if (bound_port) *bound_port = bytes[total - 2] << 8 | bytes[total - 1];
    if (bound_address) {
        if (type == atyp_ipv4) {
            dotted(bytes + 4, *bound_address);
        } else if (type == atyp_ipv6) {
            v6_text(bytes + 4, *bound_address);
        } else {
            bound_address->assign_bytes(bytes + 5, reply.at(4));
        }
    }
    return 0;
}

int vxsocks_client::connect_through() {
    if (version != 4 && version != 5) return 0;
    if (!socket) return NET_CANT_WRITE;
    if (version == 4) {
        timeout_scope scope(socket, v4_timeout);
        int r = request(cmd_connect, nullptr, nullptr);
        // Only a refused name is tried again. When an address was sent, the refusal is final, as
        // resolving here would change nothing.
        if (r == SOCKS4_NOT_GRANTED && remote_resolve && !dest_is_address) {
            // The proxy does not resolve names (no 4A): resolve here, and keep doing so. A
            // SOCKS 4 server closes the connection after a refusal, so dial it again first.
            remote_resolve = 0;
            socket->close(false);
            if (!socket->connect()) return socket->error_code ? socket->error_code : NET_TIMED_OUT;
            // With remote_resolve now 0, request() looks the name up itself and sends an address;
            // this second result stands.
            r = request(cmd_connect, nullptr, nullptr);
        }
        return r;
    }
    timeout_scope scope(socket, v5_timeout);
    const int r = negotiate_v5();
    if (r) return r;
    return request(cmd_connect, nullptr, nullptr);
}

int vxsocks_client::bind_through(vxval& bound_address, int& bound_port) {
    if (version != 4 && version != 5) return 0;
    if (!socket) return NET_CANT_WRITE;
    timeout_scope scope(socket, version == 4 ? v4_timeout : v5_timeout);
    if (version == 5) {
        const int r = negotiate_v5();
        if (r) return r;
    }
    // Local results keep the caller's address and port untouched when the request fails.
    vxval address;
    int port = 0;
    const int r = request(cmd_bind, &address, &port);
    if (r) return r;
    // 0.0.0.0 (or ::) stands for the proxy's own address.
    if (address.text() == std::string_view("0.0.0.0") || address.text() == std::string_view("::"))
        socket->peer_address(address);
    bound_address = address;
    bound_port = port;
    return 0;
}

// Call it after bind_through has succeeded. The proxy sends this second reply once the peer has
// connected, or when it gives up.
int vxsocks_client::await_bind(vxval* peer_address, int* peer_port) {
    if (version != 4 && version != 5) return 0;
    if (!socket) return NET_CANT_READ;
    timeout_scope scope(socket, version == 4 ? v4_timeout : v5_timeout);
    // request() is not run here, so the old code is cleared in this place; read_reply uses it to
    // tell a socket failure from a reply that ended short.
    socket->error_code = 0;
    return read_reply(peer_address, peer_port);
}
