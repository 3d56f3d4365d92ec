// ftp_proxy: one firewall or proxy a connection can go through.
#pragma once

#include <cstdint>

#include "foundation/vxval.h"

// Proxy types: 0 to 3 are FTP firewalls logged into with a command template; 4 and 5 are
// SOCKS versions 4 and 5; any other value means no special login.
constexpr int32_t PROXY_FIREWALL_LAST = 3;
constexpr int32_t PROXY_SOCKS4 = 4;
constexpr int32_t PROXY_SOCKS5 = 5;

// Length of a proxy key: a 4-byte counter, 4 bytes of creation time, 4 random bytes.
constexpr int PROXY_KEY_BYTES = 12;

struct ftp_proxy {
    vxval key{""};             // 12-byte identity
    vxval label{""};
    int32_t type = -1;
    vxval proxy_host{""};
    int32_t proxy_port = 21;
    vxval proxy_username{""};
    vxval proxy_password{""};  // clear text in memory only
    vxval ftp_command{""};     // login template: command lines separated by CR LF
    // The settings file is read before the master key is known, so a read password stays in its
    // stored form (Base64 of the enciphered record) until it is deciphered; while this is set,
    // proxy_password holds that form and is written back unchanged.
    bool password_enciphered = false;

    bool is_firewall() const noexcept { return type >= 0 && type <= PROXY_FIREWALL_LAST; }
    bool is_socks() const noexcept { return type == PROXY_SOCKS4 || type == PROXY_SOCKS5; }

    // A new clear password (the settings dialog): it is enciphered again at the next save.
    void set_password(const vxval& clear) {
        proxy_password = clear;
        proxy_password.convert(VX_STRING);
        password_enciphered = false;
    }
};

// Turns a proxy's stored password into the clear text under the master key. False (nothing
// changed) when there is nothing to decipher, the key is empty or the record is malformed; a
// wrong key is not detected and gives bytes of the stored length that are not the password.
bool decipher_password(ftp_proxy& proxy, const vxval& master_key);

// The text the settings file stores for the password: empty for an empty password, the stored
// form unchanged while the password is still enciphered, else the password enciphered under the
// master key in Base64 with a CR LF after every 76 characters. With an empty master key nothing
// can be enciphered and a clear password is stored as empty, never in the clear.
// False only when enciphering failed.
bool stored_password(const ftp_proxy& proxy, const vxval& master_key, vxval& out);

// The key of a proxy added after the one with previous_key (none: the first): the 32-bit
// little-endian counter of previous_key plus one, the time in Unix seconds, four random bytes.
void make_proxy_key(const vxval* previous_key, vxval& out);
