// ftp_site: everything a connection needs to reach and log into one server, fixed when a
// connection is made. Queue items, queue connections, the Edit cycle and synchronization runs
// hold the snapshot of their own site (shared, never changed), so that no thread reads the
// settings of a live connection while its owner rewrites them, and no transfer reaches a
// server other than the one it was queued for.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ftp/ftp_proxy.h"
#include "ftp/listing_parser.h"
#include "net/tls_types.h"

class tls_trust_store;
class tls_session_cache;

struct ftp_site {
    std::string host;
    uint16_t port = 21;
    std::string user_name;
    std::string password;
    std::optional<ftp_proxy> proxy;  // none: direct
    uint8_t passive = 1;
    int32_t allow_passive_drop_to_port = 0;
    int32_t timeout = 60;
    int32_t accept_wait = 30;
    std::string list_params;
    int32_t time_difference = 0;
    std::string post_login_commands;
    uint8_t socks_remote_resolve = 1;
    listing_limits listing_bounds;
    int32_t list_mode = 0;        // LIST_MODE_* (ftp_control.h)
    std::string charset;          // "" automatic, "UTF-8" or an iconv name
    uint8_t set_upload_time = 0;  // MFMT after uploads
    // Encryption: the choice, an extra CA file beside the system's store, whether a certificate
    // that does not verify is taken all the same (vkqv-cli --insecure), and the user's trust
    // store (null: nothing trusted, nothing remembered).
    tls_mode encryption = tls_mode::plain;
    std::string tls_ca_file;
    bool tls_insecure = false;
    std::shared_ptr<tls_trust_store> trust_store;
    // The TLS sessions the connections of this run share (see tls_session_cache).
    std::shared_ptr<tls_session_cache> tls_sessions;

    // A connection logged in for one of the two may serve the other: the same server, reached
    // the same way, with the same login.
    bool same_login(const ftp_site& other) const;
};

using ftp_site_ptr = std::shared_ptr<const ftp_site>;

// Both null, or both set and logged into alike.
bool same_site(const ftp_site_ptr& a, const ftp_site_ptr& b);
