/*
 * Each map entry owns one reference to its session; lookups add one for the caller, and a
 * replaced, evicted or forgotten session loses the map's reference only after the lock is
 * released.
 */
#include "net/tls_session_cache.h"

#include <openssl/ssl.h>

tls_session_cache::~tls_session_cache() {
    for (auto& entry : sessions_) SSL_SESSION_free(entry.second);
}

SSL_SESSION* tls_session_cache::session(const std::string& key) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = sessions_.find(key);
    if (found == sessions_.end()) return nullptr;
    // Counted under the lock, or a concurrent keep or forget could free the session first.
    SSL_SESSION_up_ref(found->second);
    return found->second;
}

void tls_session_cache::keep(const std::string& key, SSL_SESSION* s) {
    if (!s) return;
    // Keeping the session already stored is harmless: its count rises by one here and drops by one
    // below.
    SSL_SESSION_up_ref(s);
    SSL_SESSION* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = sessions_.find(key);
        if (found != sessions_.end()) {
            old = found->second;
            found->second = s;
        } else {
            if (sessions_.size() >= max_servers) {
                // The smallest key goes, not the oldest session: a 65th server leaves 64 entries.
                old = sessions_.begin()->second;
                sessions_.erase(sessions_.begin());
            }
            sessions_.emplace(key, s);
        }
    }
    if (old) SSL_SESSION_free(old);
}

void tls_session_cache::forget(const std::string& key) {
    SSL_SESSION* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = sessions_.find(key);
        if (found == sessions_.end()) return;
        old = found->second;
        sessions_.erase(found);
    }
    SSL_SESSION_free(old);
}
