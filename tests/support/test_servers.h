// The real servers and proxies started for the test run by tests/servers/start-all.sh
// (scripts/test.sh does that), read from the KEY=VALUE file it writes.
//
// Keys (see start-all.sh for the full list): HOST; for each FTP server X in PY, PYDOS,
// PYNOPASV, VSFTPD, PROFTPD, PUREFTPD, PY6, VSFTPD6 (the last two on ::1, named by X_HOST): X_PORT, X_USER, X_PASSWORD, X_HOME (the folder the
// login sees as "/", holding the fixture dir/), X_PASV_FROM, X_PASV_TO; SOCKS proxies
// DANTE_PORT (SOCKS 4 and 5, no authentication), DANTE_AUTH_PORT with DANTE_AUTH_USER and
// DANTE_AUTH_PASSWORD (SOCKS 5 user/password), MICROSOCKS_PORT, MICROSOCKS_AUTH_PORT with
// MICROSOCKS_AUTH_USER and MICROSOCKS_AUTH_PASSWORD; DANTE6_PORT (SOCKS 5 on ::1); FTP proxies FTPPROXY_PORT (USER
// user@host:port) and MODPROXY_*; PYTHON and SCRIPTED_FTP for tests/servers/scripted_ftp.py.
//
// Tests that need the servers never skip: when the file is missing they fail and say how
// to start the servers, because a run without them tests nothing.
#pragma once

#include <map>
#include <string>

class test_server_env {
public:
    // The value of a key; empty when absent.
    std::string value(const std::string& key) const;
    // A key's value as a port number; 0 when absent or not a number.
    int port(const std::string& key) const;
    bool has(const std::string& key) const { return values.count(key) != 0; }

    std::map<std::string, std::string> values;
    std::string path;  // the file read
};

// The file's path: $KQV_TEST_SERVERS_ENV, else <source>/build/test-servers/env.
std::string test_servers_env_path();

// The settings, loaded once. When the file cannot be read this records a test failure that
// says to run scripts/test.sh (or tests/servers/start-all.sh) and returns nullptr, so a test
// writes:   const test_server_env* env = test_servers(); ASSERT_NE(env, nullptr);
const test_server_env* test_servers();
