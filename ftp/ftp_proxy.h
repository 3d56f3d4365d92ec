// ftp_proxy: one firewall or proxy a connection can go through.
#pragma once

#include <cstdint>

#include "foundation/vxval.h"

// Proxy types: 0 to 3 are FTP firewalls logged into with a command template; 4 and 5 are
// SOCKS versions 4 and 5; any other value means no special login.
constexpr int32_t PROXY_FIREWALL_LAST = 3;
constexpr int32_t PROXY_SOCKS4 = 4;
constexpr int32_t PROXY_SOCKS5 = 5;

struct ftp_proxy {
    vxval key{""};             // 12-byte identity
    vxval label{""};
    int32_t type = -1;
    vxval proxy_host{""};
    int32_t proxy_port = 21;
    vxval proxy_username{""};
    vxval proxy_password{""};  // clear text in memory only
    vxval ftp_command{""};     // login template: command lines separated by CR LF

    bool is_firewall() const noexcept { return type >= 0 && type <= PROXY_FIREWALL_LAST; }
    bool is_socks() const noexcept { return type == PROXY_SOCKS4 || type == PROXY_SOCKS5; }
};
