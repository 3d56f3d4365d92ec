// Helpers the units of ftp_control share (ftp_control.cpp: the stream, replies, the login and
// the session's ownership; ftp_commands.cpp: single commands, node operations and messages;
// ftp_transfers.cpp: data connections, transfers and listings). Not for other users.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "ftp/ftp_control.h"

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

namespace ftp_detail {


// The largest reply kept; a server that never ends a multi-line reply is cut off here.
inline constexpr int64_t max_reply_bytes = 16777216;

inline bool one_of(int code, std::initializer_list<int> codes) {
    for (int c : codes)
        if (c == code) return true;
    return false;
}

inline std::string str(std::string_view a, std::string_view b) {
    std::string s(a);
    s.append(b);
    return s;
}

// True when node lies strictly below ancestor.
inline bool strictly_below(const vxfile_node* node, const vxfile_node* ancestor) {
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
inline bool peer_on_this_host(const vxsocket& s) {
    if (!s.is_open()) return false;
    if (net_address::is_loopback(s.remote)) return true;
    sockaddr_storage self{};
    socklen_t len = sizeof self;
    return ::getsockname(s.handle(), reinterpret_cast<sockaddr*>(&self), &len) == 0 &&
           net_address::same_host(self, s.remote);
}

}  // namespace ftp_detail
