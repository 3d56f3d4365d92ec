// tls_stream: TLS (1.2 and 1.3, client side) over a connected non-blocking socket, with every
// wait held to a time-out; tls_client_context: the settings every connection of one login
// shares (trusted CAs, versions, bounds) and the session its data connections resume.
//
// The certificate is not refused inside the handshake: the handshake completes, and the caller
// judges verify result, host name and the user's trust store before it sends anything (so that
// a refused certificate can still be shown).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/tls_session_cache.h"
#include "net/tls_types.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct ssl_session_st SSL_SESSION;

// Result codes of the TLS layer (beside the socket layer's).
constexpr int NET_TLS_FAILED = 1200;     // the handshake or a record failed (error_text says why)
constexpr int NET_TLS_TRUNCATED = 1201;  // the peer ended the connection without the TLS close

// Largest certificate chain a server may send (bytes); a larger one fails the handshake.
constexpr long tls_max_cert_list = 102400;

class tls_client_context {
public:
    // ca_file: an extra PEM file of trusted CAs beside the system's store (empty: none).
    // Null, error set, when OpenSSL cannot be set up or the file not read.
    static std::shared_ptr<tls_client_context> create(const std::string& ca_file, std::string& error);
    ~tls_client_context();
    tls_client_context(const tls_client_context&) = delete;
    tls_client_context& operator=(const tls_client_context&) = delete;

    SSL_CTX* native() const noexcept { return ctx_; }
    const std::string& ca_file() const noexcept { return ca_file_; }

    // The newest session the control connection received, with a reference for the caller
    // (SSL_SESSION_free); null when there is none yet. Any thread.
    SSL_SESSION* session() const;
    // Takes over one reference of s (the control connection's new session). Any thread.
    void keep_session(SSL_SESSION* s);
    void forget_session();
    // The control connection offers the session kept in cache under key and keeps its own new
    // sessions there (null cache: every login makes a full handshake). Owner thread, before
    // the handshake.
    void share_sessions(std::shared_ptr<tls_session_cache> cache, std::string key);
    // Forgets the shared session of this server (its certificate was refused).
    void forget_shared_session();
    // The shared session to offer, with a reference for the caller; null when there is none.
    SSL_SESSION* shared_session() const;

private:
    tls_client_context() = default;
    static SSL_CTX* shared_native(const std::string& ca_file, std::string& error);
    SSL_CTX* ctx_ = nullptr;  // shared with the other contexts of the same CA file
    std::string ca_file_;
    mutable std::mutex session_lock_;  // leaf: guards session_, shared_ and shared_key_ (the cache is locked after it is released)
    SSL_SESSION* session_ = nullptr;
    std::shared_ptr<tls_session_cache> shared_;  // guarded by session_lock_, with shared_key_
    std::string shared_key_;
};

class tls_stream {
public:
    // control: the sessions this connection receives become the context's (for the data
    // connections to resume); data: it offers that session and keeps nothing.
    enum class role { control, data };

    tls_stream(std::shared_ptr<tls_client_context> context, role r);
    ~tls_stream();
    tls_stream(const tls_stream&) = delete;
    tls_stream& operator=(const tls_stream&) = delete;

    // The client handshake on fd (connected, non-blocking), within timeout_ms altogether.
    // host: the name the certificate must carry (an IP literal is checked as an address and
    // not sent as SNI). A data stream offers the context's session. 0, NET_TIMED_OUT or
    // NET_TLS_FAILED (error_text() then says why).
    int handshake(int fd, const std::string& host, int timeout_ms);

    // At most max bytes: > 0 read; 0 at the end (code 0 after the peer's TLS close,
    // NET_TLS_TRUNCATED without it, NET_TIMED_OUT when the wait ran out); -1 on failure (code).
    // timeout_ms 0: no wait at all; nothing there gives 0 with code -1.
    int64_t read(void* buffer, int64_t max, int timeout_ms, int& code);
    // Writes up to length bytes (at least one record): count written, or -1 (code).
    int64_t write(const void* bytes, int64_t length, int timeout_ms, int& code);
    // Sends the TLS close, waiting at most timeout_ms for room to send it. Safe to repeat.
    void close_notify(int timeout_ms);
    // Bytes decrypted and not yet read.
    bool has_pending() const;
    // Processes what already arrived without waiting and without taking any data: the session
    // tickets a TLS 1.3 server sends after the handshake.
    void process_arrived();

    tls_client_context* context() const noexcept { return context_.get(); }
    bool closed_by_peer() const noexcept { return peer_closed_; }
    // A read or write failed or timed out: nothing more is worth waiting for.
    bool broken() const noexcept { return broken_; }
    const std::string& error_text() const noexcept { return error_; }
    std::string version() const;
    std::string cipher() const;
    bool resumed() const;
    // The chain verified and the host matched (the trust store is the caller's).
    bool verified() const;
    // Why it did not verify; empty when it did.
    std::string verify_failure() const;
    // The peer's certificate as a user needs to judge it (failure_reason filled in).
    tls_certificate_info certificate(const std::string& host, uint16_t port) const;
    // "AB:CD:..." of the peer's certificate; empty without one.
    std::string fingerprint() const;

private:
    // Waits for what the last call asked for: 0, or NET_TIMED_OUT / NET_TLS_FAILED.
    int wait_for(int ssl_error, int timeout_ms);
    int fail_from_queue(const char* step);

    std::shared_ptr<tls_client_context> context_;
    role role_;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool peer_closed_ = false;
    bool sent_close_ = false;
    bool broken_ = false;
    std::string error_;
};

// The SHA-256 fingerprint of a DER certificate as "AB:CD:...".
std::string tls_fingerprint_text(const unsigned char* digest, unsigned length);
