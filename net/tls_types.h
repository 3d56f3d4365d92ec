// tls_types: what the FTP layer, the command-line client and the window share about encrypted
// connections - the site's encryption choice, what a connection negotiated, and the certificate
// a user is asked to judge. Plain values: they cross threads by copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A site's encryption choice; the number is what the site file stores. A site file without the
// key means plain FTP, as before encryption existed.
enum class tls_mode : uint8_t {
    plain = 0,              // "Only use plain FTP (insecure)"
    explicit_optional = 1,  // "Use explicit FTP over TLS if available" (new sites)
    explicit_required = 2,  // "Require explicit FTP over TLS"
    implicit = 3,           // "Require implicit FTP over TLS" (TLS from the first byte, port 990)
};

// A server certificate as a user needs to judge it.
struct tls_certificate_info {
    std::string host;                     // the host and port it was presented for
    uint16_t port = 0;
    std::string subject;                  // one line, e.g. "CN=ftp.example.org, O=Example"
    std::string issuer;
    std::string valid_from;               // UTC, "YYYY-MM-DD HH:MM:SS"
    std::string valid_until;
    std::vector<std::string> host_names;  // subject alternative names (DNS and IP), else the CN
    std::string sha256_fingerprint;       // "AB:CD:..." upper-case hex of the DER certificate
    std::string failure_reason;           // why it did not verify; empty when it verified
    bool changed = false;                 // differs from the certificate trusted for host:port
    std::string pem;                      // the leaf certificate, PEM, for saving or viewing
};

// What an established connection negotiated; encrypted false for plain FTP.
struct tls_connection_info {
    bool encrypted = false;
    bool data_protected = false;  // PROT P accepted: listings and transfers are encrypted too
    std::string version;          // "TLSv1.3"
    std::string cipher;           // "TLS_AES_256_GCM_SHA384"
    bool session_resumed = false; // the control connection resumed an earlier session
    tls_certificate_info certificate;
};
