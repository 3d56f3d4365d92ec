// tls_trust_store: the server certificates a user chose to trust although they did not verify,
// per host and port, and the servers that were once reached with TLS (so that a later refusal
// of AUTH TLS is not taken as "this server has no TLS"). Kept in one file of the program folder
// (owner-only, replaced atomically on every change); the window and vkqv-cli share it.
//
// The file is text, one entry a line, fields separated by a tab:
//   trust <host> <port> <SHA-256 fingerprint> <subject>
//   seen  <host> <port>
// Host names are compared without regard to case. Lines of another kind are kept as they are.
//
// Thread-safe: every member takes lock_ (a leaf: nothing else is taken under it).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/tls_types.h"

class tls_trust_store {
public:
    enum class verdict { unknown, trusted, changed };

    // The file name in the program folder.
    static constexpr const char* file_name = "tls_trust.txt";

    // path empty: nothing is read or written (trust lasts for the run).
    explicit tls_trust_store(std::string path = {});

    // Reads the file; a missing file is an empty store. False (error set) when it cannot be read.
    bool load(std::string* error = nullptr);

    // unknown: nothing trusted for host:port; trusted: sha256 is the certificate trusted there;
    // changed: another certificate is trusted there.
    verdict check(const std::string& host, uint16_t port, const std::string& sha256) const;

    // Trusts the certificate (host, port and fingerprint of info) for its host and port,
    // replacing an earlier one. permanently: also written to the file; otherwise for this run.
    // False (error set, the run still trusts it) when the file could not be written.
    bool trust(const tls_certificate_info& info, bool permanently, std::string* error = nullptr);

    bool seen_tls(const std::string& host, uint16_t port) const;
    // Remembers that host:port spoke TLS; written to the file the first time.
    void mark_seen_tls(const std::string& host, uint16_t port);

    const std::string& path() const noexcept { return path_; }

private:
    struct entry {
        std::string kind;  // "trust" or "seen" (or a kind this version does not know)
        std::string host;  // lower case
        uint16_t port = 0;
        std::string fingerprint;
        std::string subject;
        bool persistent = true;
        std::string raw;   // unknown kinds: the line as read
    };
    bool save_locked(std::string* error) const;
    const entry* find_locked(const char* kind, const std::string& host, uint16_t port) const;

    std::string path_;
    mutable std::mutex lock_;  // leaf
    std::vector<entry> entries_;
};
