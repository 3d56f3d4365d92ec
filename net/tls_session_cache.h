// tls_session_cache: the newest TLS session of the control connections to each server, so that
// the next control connection to it (another queue connection, a reconnect) resumes instead of
// making a full handshake. Keys name the server as the connection reached and checked it (host,
// port, extra CA file). A resumed session still carries its certificate, which is judged again.
#pragma once

#include <map>
#include <mutex>
#include <string>

typedef struct ssl_session_st SSL_SESSION;

class tls_session_cache {
public:
    tls_session_cache() = default;
    ~tls_session_cache();
    tls_session_cache(const tls_session_cache&) = delete;
    tls_session_cache& operator=(const tls_session_cache&) = delete;

    // The session kept for key, with a reference for the caller (SSL_SESSION_free); null when
    // there is none. Any thread.
    SSL_SESSION* session(const std::string& key) const;
    // Keeps s for key (taking a reference of its own), replacing the one kept before.
    void keep(const std::string& key, SSL_SESSION* s);
    void forget(const std::string& key);

    // Servers remembered at most: a long run against many servers stays bounded.
    static constexpr size_t max_servers = 64;

private:
    mutable std::mutex lock_;  // leaf: guards sessions_ alone
    std::map<std::string, SSL_SESSION*> sessions_;
};
