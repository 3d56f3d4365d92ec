#include "net/tls_stream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "net/archaic_socket.h"
#include "net/poll_wait.h"

namespace {

// Bytes a data stream asks of the socket at a time: several records per read, yet few enough
// that a record is still in the cache when it is decrypted and copied out (256 KiB was slower).
constexpr size_t data_read_buffer = 65536;
// Bytes of records a data stream sends at a time.
constexpr size_t data_write_batch = 262144;

// A socket BIO that never raises SIGPIPE (send with MSG_NOSIGNAL; OpenSSL's own writes with
// write()) and reports the end of input for OpenSSL's truncation check.
//
// While a data stream writes a large piece (batch set), the records gather in held and go out
// in one system call per data_write_batch bytes instead of one per 16 KiB record.
struct socket_bio_state {
    int fd = -1;
    bool at_end = false;
    bool batch = false;
    std::vector<char> held;
    size_t held_sent = 0;  // the front of held already sent
};

// Sends what is held: true when all of it is out; false with errno (EAGAIN when it must wait).
bool send_held(socket_bio_state* st) {
    while (st->held_sent < st->held.size()) {
        const ssize_t n = ::send(st->fd, st->held.data() + st->held_sent, st->held.size() - st->held_sent, MSG_NOSIGNAL);
        if (n > 0) {
            st->held_sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        return false;
    }
    st->held.clear();
    st->held_sent = 0;
    return true;
}

int bio_write(BIO* b, const char* data, int length) {
    auto* st = static_cast<socket_bio_state*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    // What is held goes first, whatever comes next: the bytes keep their order.
    const bool room = st->held.size() + static_cast<size_t>(length) <= data_write_batch;
    if (!st->held.empty() && (!st->batch || !room) && !send_held(st)) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
        return -1;
    }
    if (st->batch && length > 0 && static_cast<size_t>(length) < data_write_batch) {
        st->held.insert(st->held.end(), data, data + length);
        return length;
    }
    for (;;) {
        const ssize_t n = ::send(st->fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
        return -1;
    }
}

int bio_read(BIO* b, char* data, int length) {
    auto* st = static_cast<socket_bio_state*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    for (;;) {
        const ssize_t n = ::recv(st->fd, data, static_cast<size_t>(length), 0);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {
            st->at_end = true;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
        return -1;
    }
}

long bio_ctrl(BIO* b, int command, long, void*) {
    auto* st = static_cast<socket_bio_state*>(BIO_get_data(b));
    switch (command) {
        case BIO_CTRL_FLUSH: return 1;
        case BIO_CTRL_EOF: return st && st->at_end ? 1 : 0;
        default: return 0;
    }
}

int bio_destroy(BIO* b) {
    delete static_cast<socket_bio_state*>(BIO_get_data(b));
    BIO_set_data(b, nullptr);
    return 1;
}

BIO_METHOD* socket_method() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kqv socket");
        if (!m) return m;
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_destroy(m, bio_destroy);
        return m;
    }();
    return method;
}

BIO* socket_bio(int fd) {
    BIO_METHOD* m = socket_method();
    BIO* b = m ? BIO_new(m) : nullptr;
    if (!b) return nullptr;
    auto* st = new socket_bio_state;
    st->fd = fd;
    BIO_set_data(b, st);
    BIO_set_init(b, 1);
    return b;
}

int stream_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int on_new_session(SSL* ssl, SSL_SESSION* session) {
    auto* stream = static_cast<tls_stream*>(SSL_get_ex_data(ssl, stream_index()));
    tls_client_context* context = stream ? stream->context() : nullptr;
    if (!stream || !context) return 0;
    // Only the control connection's sessions: the data connections resume that one.
    if (SSL_get_app_data(ssl) == nullptr) return 0;
    context->keep_session(session);
    return 1;  // the reference is ours now
}

std::string error_queue_text() {
    std::string text;
    while (const unsigned long e = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof buffer);
        // Only the reason part: "error:0A000086:SSL routines::certificate verify failed".
        const char* reason = std::strrchr(buffer, ':');
        if (!text.empty()) text += "; ";
        text += reason && reason[1] ? reason + 1 : buffer;
    }
    return text;
}

bool is_ip_literal(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string one_line_name(const X509_NAME* name) {
    if (!name) return {};
    BIO* b = BIO_new(BIO_s_mem());
    if (!b) return {};
    // RFC 2253 order (most specific first), ", " between parts, UTF-8 left as it is.
    X509_NAME_print_ex(b, name, 0,
                       (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SEP_MASK) | XN_FLAG_SEP_CPLUS_SPC);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<size_t>(n > 0 ? n : 0));
    BIO_free(b);
    return out;
}

std::string utc_text(const ASN1_TIME* t) {
    struct tm parts {};
    if (!t || ASN1_TIME_to_tm(t, &parts) != 1) return {};
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return buffer;
}

std::string ip_text(const ASN1_OCTET_STRING* ip) {
    char text[INET6_ADDRSTRLEN] = {};
    const int len = ASN1_STRING_length(ip);
    const unsigned char* bytes = ASN1_STRING_get0_data(ip);
    if (len == 4) inet_ntop(AF_INET, bytes, text, sizeof text);
    else if (len == 16) inet_ntop(AF_INET6, bytes, text, sizeof text);
    return text;
}

}  // namespace

std::string tls_fingerprint_text(const unsigned char* digest, unsigned length) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        if (i) out += ':';
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// ---- context

// The OpenSSL settings of every connection that trusts the same CA file, made once: each
// holds the system's CA store, which costs most of a megabyte.
SSL_CTX* tls_client_context::shared_native(const std::string& ca_file, std::string& error) {
    static std::mutex lock;  // leaf: guards made alone
    // Never freed: the contexts live as long as the process (OpenSSL's own clean-up at exit
    // may run before a static destructor would free them).
    static auto* const made_contexts = new std::map<std::string, SSL_CTX*>();
    std::map<std::string, SSL_CTX*>& made = *made_contexts;
    std::string key = ca_file;
    struct stat st {};
    if (!ca_file.empty() && ::stat(ca_file.c_str(), &st) == 0) {
        // A CA file changed on disk since makes a context of its own.
        key.append(1, '\n').append(std::to_string(st.st_size));
        key.append(1, '\n').append(std::to_string(st.st_mtim.tv_sec));
        key.append(1, '.').append(std::to_string(st.st_mtim.tv_nsec));
    }
    std::lock_guard<std::mutex> guard(lock);
    if (const auto found = made.find(key); found != made.end()) {
        SSL_CTX_up_ref(found->second);
        return found->second;
    }
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        error = error_queue_text();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The verdict is given after the handshake (see the header); OpenSSL still verifies.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_verify_depth(ctx, 16);
    SSL_CTX_set_max_cert_list(ctx, tls_max_cert_list);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // OpenSSL's default suites, in the order today's browsers offer them: AES-128-GCM first. It
    // protects a transfer as well and costs both ends about a quarter less per byte than
    // AES-256; on a large file the server's side of it bounds the speed.
    if (SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384") != 1 ||
        SSL_CTX_set_cipher_list(ctx, "ECDHE+AES128+AESGCM:DEFAULT") != 1)
        ERR_clear_error();  // the library's own order stays
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, on_new_session);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) ERR_clear_error();  // no system store: the CA file may do
    if (!ca_file.empty() && SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) {
        const std::string why = error_queue_text();
        error = ca_file + (why.empty() ? std::string() : ": " + why);
        SSL_CTX_free(ctx);
        return nullptr;
    }
    // Kept for the rest of the run (one per CA file version), with the reference of the map.
    made.emplace(std::move(key), ctx);
    SSL_CTX_up_ref(ctx);
    return ctx;
}

std::shared_ptr<tls_client_context> tls_client_context::create(const std::string& ca_file, std::string& error) {
    SSL_CTX* ctx = shared_native(ca_file, error);
    if (!ctx) return nullptr;
    std::shared_ptr<tls_client_context> c(new tls_client_context());
    c->ctx_ = ctx;
    c->ca_file_ = ca_file;
    return c;
}

tls_client_context::~tls_client_context() {
    forget_session();
    if (ctx_) SSL_CTX_free(ctx_);
}

SSL_SESSION* tls_client_context::session() const {
    std::lock_guard<std::mutex> guard(session_lock_);
    if (session_) SSL_SESSION_up_ref(session_);
    return session_;
}

void tls_client_context::keep_session(SSL_SESSION* s) {
    SSL_SESSION* old;
    std::shared_ptr<tls_session_cache> cache;
    std::string key;
    {
        std::lock_guard<std::mutex> guard(session_lock_);
        old = session_;
        session_ = s;
        cache = shared_;
        key = shared_key_;
    }
    // Taken outside session_lock_: the cache's lock is a leaf of its own.
    if (s && cache) cache->keep(key, s);
    if (old) SSL_SESSION_free(old);
}

void tls_client_context::forget_session() { keep_session(nullptr); }

void tls_client_context::share_sessions(std::shared_ptr<tls_session_cache> cache, std::string key) {
    std::lock_guard<std::mutex> guard(session_lock_);
    shared_ = std::move(cache);
    shared_key_ = std::move(key);
}

void tls_client_context::forget_shared_session() {
    std::shared_ptr<tls_session_cache> cache;
    std::string key;
    {
        std::lock_guard<std::mutex> guard(session_lock_);
        cache = shared_;
        key = shared_key_;
    }
    if (cache) cache->forget(key);
}

SSL_SESSION* tls_client_context::shared_session() const {
    std::shared_ptr<tls_session_cache> cache;
    std::string key;
    {
        std::lock_guard<std::mutex> guard(session_lock_);
        cache = shared_;
        key = shared_key_;
    }
    return cache ? cache->session(key) : nullptr;
}

// ---- stream

tls_stream::tls_stream(std::shared_ptr<tls_client_context> context, role r) : context_(std::move(context)), role_(r) {}

tls_stream::~tls_stream() {
    if (ssl_) SSL_free(ssl_);
}

int tls_stream::fail_from_queue(const char* step) {
    std::string why = error_queue_text();
    if (why.empty()) why = errno ? std::strerror(errno) : "the connection ended";
    error_ = std::string(step) + ": " + why;
    return NET_TLS_FAILED;
}

int tls_stream::wait_for(int ssl_error, int timeout_ms) {
    const short events = ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    const int ready = net_detail::poll_one(fd_, events, timeout_ms);
    if (ready == 0) return NET_TIMED_OUT;
    if (ready < 0 || (ready & POLLNVAL)) return events == POLLIN ? NET_CANT_READ : NET_CANT_WRITE;
    return 0;
}

int tls_stream::handshake(int fd, const std::string& host, int timeout_ms) {
    if (!context_) return NET_TLS_FAILED;
    fd_ = fd;
    ERR_clear_error();
    ssl_ = SSL_new(context_->native());
    BIO* bio = ssl_ ? socket_bio(fd) : nullptr;
    if (!bio) return fail_from_queue("TLS set-up");
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_ex_data(ssl_, stream_index(), this);
    if (role_ == role::control) {
        SSL_set_app_data(ssl_, this);
        if (SSL_SESSION* s = context_->shared_session()) {
            // Another control connection's session with this server: a copy, for the same
            // reason as the data connections' below.
            SSL_SESSION* copy = SSL_SESSION_dup(s);
            SSL_set_session(ssl_, copy ? copy : s);
            if (copy) SSL_SESSION_free(copy);
            SSL_SESSION_free(s);
        }
    } else {
        // Many records per system call: the data connections read ahead into a large buffer.
        SSL_set_read_ahead(ssl_, 1);
        SSL_set_default_read_buffer_len(ssl_, data_read_buffer);
        if (SSL_SESSION* s = context_->session()) {
            // A copy for each data connection: OpenSSL marks a session it used as no longer
            // resumable when that connection ends badly (a fatal alert, an end without the TLS
            // close), and the next data connection would then need a full handshake, which
            // servers that require reuse refuse.
            SSL_SESSION* copy = SSL_SESSION_dup(s);
            SSL_set_session(ssl_, copy ? copy : s);
            if (copy) SSL_SESSION_free(copy);
            SSL_SESSION_free(s);
        }
    }
    if (!host.empty()) {
        if (is_ip_literal(host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl_, host.c_str());
            SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            SSL_set1_host(ssl_, host.c_str());
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int r = SSL_connect(ssl_);
        if (r == 1) return 0;
        const int e = SSL_get_error(ssl_, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return fail_from_queue("TLS handshake");
        // The whole handshake is held to the time-out, however the peer spaces its bytes.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error_ = "TLS handshake: timed out";
            return NET_TIMED_OUT;
        }
        const int w = wait_for(e, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
        if (w == NET_TIMED_OUT) {
            error_ = "TLS handshake: timed out";
            return NET_TIMED_OUT;
        }
        if (w) return fail_from_queue("TLS handshake");
    }
}

bool tls_stream::has_pending() const { return ssl_ && SSL_pending(ssl_) > 0; }

void tls_stream::process_arrived() {
    if (!ssl_ || peer_closed_ || broken_) return;
    char byte = 0;
    size_t n = 0;
    ERR_clear_error();
    (void)SSL_peek_ex(ssl_, &byte, 1, &n);  // the socket never blocks: nothing there is fine
    ERR_clear_error();
}

int64_t tls_stream::read(void* buffer, int64_t max, int timeout_ms, int& code) {
    code = 0;
    if (!ssl_ || max <= 0) return 0;
    if (peer_closed_) return 0;
    const size_t amount = static_cast<size_t>(std::min<int64_t>(max, INT_MAX));
    for (;;) {
        ERR_clear_error();
        errno = 0;
        size_t n = 0;
        if (SSL_read_ex(ssl_, buffer, amount, &n) == 1) return static_cast<int64_t>(n);
        const int e = SSL_get_error(ssl_, 0);
        switch (e) {
            case SSL_ERROR_ZERO_RETURN:
                peer_closed_ = true;
                return 0;
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE: {
                if (timeout_ms == 0) {
                    code = -1;
                    return 0;
                }
                const int w = wait_for(e, timeout_ms);
                if (w) {
                    broken_ = true;
                    code = w;
                    return w == NET_TIMED_OUT ? 0 : -1;
                }
                continue;
            }
            case SSL_ERROR_SYSCALL:
                broken_ = true;
                if (errno == 0) {
                    code = NET_TLS_TRUNCATED;
                    return 0;
                }
                code = NET_CANT_READ;
                error_ = std::strerror(errno);
                return -1;
            default:
                broken_ = true;
                if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                    ERR_clear_error();
                    code = NET_TLS_TRUNCATED;
                    return 0;
                }
                code = fail_from_queue("TLS");
                return -1;
        }
    }
}

int64_t tls_stream::write(const void* bytes, int64_t length, int timeout_ms, int& code) {
    code = 0;
    if (!ssl_ || length <= 0) return -1;
    const char* from = static_cast<const char*>(bytes);
    const size_t amount = static_cast<size_t>(std::min<int64_t>(length, INT_MAX));
    // A data stream takes the whole piece as a batch of records; the control connection's
    // short lines go out as they are.
    auto* held = role_ == role::data ? static_cast<socket_bio_state*>(BIO_get_data(SSL_get_wbio(ssl_))) : nullptr;
    if (held) held->batch = true;
    size_t done = 0;
    bool failed = false;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        size_t n = 0;
        if (SSL_write_ex(ssl_, from + done, amount - done, &n) == 1) {
            done += n;
            if (held && done < amount) continue;
            break;
        }
        const int e = SSL_get_error(ssl_, 0);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            const int w = wait_for(e, timeout_ms);
            if (w) {
                code = w;
                failed = true;
                break;
            }
            continue;
        }
        if (e == SSL_ERROR_SYSCALL) {
            code = NET_CANT_WRITE;
            error_ = errno ? std::strerror(errno) : "the connection ended";
        } else {
            code = fail_from_queue("TLS");
        }
        failed = true;
        break;
    }
    if (held) {
        held->batch = false;
        // What the batch holds leaves before the call returns: the caller counts it as sent.
        while (!failed && !send_held(held)) {
            const int why = errno;
            const int w = why == EAGAIN || why == EWOULDBLOCK ? wait_for(SSL_ERROR_WANT_WRITE, timeout_ms) : NET_CANT_WRITE;
            if (w) {
                if (w == NET_CANT_WRITE) error_ = std::strerror(why);
                code = w;
                failed = true;
            }
        }
    }
    if (failed) {
        broken_ = true;
        return -1;
    }
    return static_cast<int64_t>(done);
}

void tls_stream::close_notify(int timeout_ms) {
    if (!ssl_ || sent_close_ || !SSL_is_init_finished(ssl_)) return;
    sent_close_ = true;
    for (int tries = 0; tries < 4; ++tries) {
        ERR_clear_error();
        const int r = SSL_shutdown(ssl_);
        if (r >= 0) break;  // ours is out (the peer's may follow; nobody waits for it)
        const int e = SSL_get_error(ssl_, r);
        if (e != SSL_ERROR_WANT_WRITE || timeout_ms <= 0 || wait_for(e, timeout_ms) != 0) break;
    }
    ERR_clear_error();
}

std::string tls_stream::version() const { return ssl_ ? SSL_get_version(ssl_) : ""; }

std::string tls_stream::cipher() const {
    const char* name = ssl_ ? SSL_get_cipher_name(ssl_) : nullptr;
    return name ? name : "";
}

bool tls_stream::resumed() const { return ssl_ && SSL_session_reused(ssl_) == 1; }

bool tls_stream::verified() const {
    if (!ssl_) return false;
    X509* peer = SSL_get0_peer_certificate(ssl_);
    return peer && SSL_get_verify_result(ssl_) == X509_V_OK;
}

std::string tls_stream::verify_failure() const {
    if (!ssl_) return "no TLS connection";
    if (!SSL_get0_peer_certificate(ssl_)) return "the server sent no certificate";
    const long result = SSL_get_verify_result(ssl_);
    if (result == X509_V_OK) return {};
    return X509_verify_cert_error_string(result);
}

std::string tls_stream::fingerprint() const {
    X509* peer = ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
    if (!peer) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (X509_digest(peer, EVP_sha256(), digest, &length) != 1) return {};
    return tls_fingerprint_text(digest, length);
}

tls_certificate_info tls_stream::certificate(const std::string& host, uint16_t port) const {
    tls_certificate_info info;
    info.host = host;
    info.port = port;
    X509* peer = ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
    info.failure_reason = verify_failure();
    if (!peer) return info;
    info.subject = one_line_name(X509_get_subject_name(peer));
    info.issuer = one_line_name(X509_get_issuer_name(peer));
    info.valid_from = utc_text(X509_get0_notBefore(peer));
    info.valid_until = utc_text(X509_get0_notAfter(peer));
    info.sha256_fingerprint = fingerprint();
    if (auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(peer, NID_subject_alt_name, nullptr, nullptr))) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
            if (n->type == GEN_DNS) {
                const ASN1_IA5STRING* s = n->d.dNSName;
                info.host_names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                             static_cast<size_t>(ASN1_STRING_length(s)));
            } else if (n->type == GEN_IPADD) {
                const std::string ip = ip_text(n->d.iPAddress);
                if (!ip.empty()) info.host_names.push_back(ip);
            }
        }
        GENERAL_NAMES_free(names);
    }
    if (info.host_names.empty()) {
        const X509_NAME* subject = X509_get_subject_name(peer);
        const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        if (at >= 0) {
            const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
            info.host_names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)),
                                         static_cast<size_t>(ASN1_STRING_length(cn)));
        }
    }
    BIO* b = BIO_new(BIO_s_mem());
    if (b) {
        if (PEM_write_bio_X509(b, peer) == 1) {
            char* data = nullptr;
            const long n = BIO_get_mem_data(b, &data);
            info.pem.assign(data, static_cast<size_t>(n > 0 ? n : 0));
        }
        BIO_free(b);
    }
    return info;
}
