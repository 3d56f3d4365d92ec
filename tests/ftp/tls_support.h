// Helpers of the TLS tests: certificates made for the run with the openssl tool, the TLS
// servers of the harness (skipped while the harness has none), and the scripted server's
// transcript of what reached it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/ftp/ftp_support.h"
#include "tests/support/temp_dir.h"

namespace ftp_test {

// Certificates for the scripted server, made once per test program:
//   ca.pem               a small CA
//   server.pem/.key      signed by the CA for localhost and 127.0.0.1
//   self.pem/.key        self-signed for localhost and 127.0.0.1
//   other.pem/.key       self-signed as well, another key (a "changed" certificate)
//   big.pem              server.pem followed by a chain of some hundred kilobytes
struct tls_files {
    std::string dir;
    bool ok = false;
    std::string file(const std::string& name) const { return dir + "/" + name; }
};

inline const tls_files& test_certificates() {
    static const std::unique_ptr<temp_dir> folder = std::make_unique<temp_dir>();
    static const tls_files files = [] {
        tls_files f;
        f.dir = folder->path();
        const std::string openssl = "/usr/bin/openssl";
        auto run = [&](std::vector<std::string> args) {
            args.insert(args.begin(), openssl);
            const process_result r = run_process(args);
            if (r.status != 0) ADD_FAILURE() << "openssl failed: " << r.err;
            return r.status == 0;
        };
        const std::string san = "subjectAltName=DNS:localhost,IP:127.0.0.1";
        auto self_signed = [&](const std::string& stem, const std::string& subject) {
            return run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", f.file(stem + ".key"), "-out", f.file(stem + ".pem"), "-days", "30", "-subj",
                        subject, "-addext", san});
        };
        bool ok = self_signed("ca", "/CN=KQV scripted CA") && self_signed("self", "/CN=localhost") &&
                  self_signed("other", "/CN=localhost");
        ok = ok && write_bytes(f.file("ext.cnf"), san + "\n") &&
             run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  f.file("server.key"), "-out", f.file("server.csr"), "-subj", "/CN=localhost"}) &&
             run({"x509", "-req", "-in", f.file("server.csr"), "-CA", f.file("ca.pem"), "-CAkey", f.file("ca.key"),
                  "-CAcreateserial", "-out", f.file("server.pem"), "-days", "30", "-extfile", f.file("ext.cnf")});
        if (ok) {
            // A chain far beyond what a client should take: the CA certificate over and over.
            const std::string leaf = read_bytes(f.file("server.pem"));
            const std::string ca = read_bytes(f.file("ca.pem"));
            std::string chain = leaf;
            while (chain.size() < 400000) chain += ca;
            ok = write_bytes(f.file("big.pem"), chain);
        }
        f.ok = ok;
        return f;
    }();
    return files;
}

// The options that make the scripted server speak TLS with a certificate of test_certificates.
inline std::vector<std::string> tls_options(const std::string& stem, const std::string& key_stem = "") {
    const tls_files& f = test_certificates();
    return {"--cert", f.file(stem + ".pem"), "--key", f.file((key_stem.empty() ? stem : key_stem) + ".key")};
}

// A TLS server of the harness; false (and the test skips) while the harness has none.
inline bool tls_server_from_env(const std::string& key, server_login& out, std::string& ca_file) {
    const test_server_env* env = test_servers();
    if (!env || !env->has(key + "_PORT") || !env->has("TLS_CA_FILE")) return false;
    ca_file = env->value("TLS_CA_FILE");
    return server_from_env(key, out);
}

// What the scripted server sends for "size-N": byte i is i % 251.
inline std::string file_pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

// The command lines the scripted server received (PASS's argument masked), one a line.
inline std::vector<std::string> transcript_lines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = read_bytes(path);
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

inline bool transcript_has_login(const std::string& path) {
    for (const std::string& line : transcript_lines(path))
        if (line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0) return true;
    return false;
}

}  // namespace ftp_test
