/*
 * Reads the test servers' settings file into one shared object and answers lookups by key. The
 * first call of test_servers() runs load(), and later calls reuse the outcome, even a failed one.
 */
#include "tests/support/test_servers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

std::string test_server_env::value(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

int test_server_env::port(const std::string& key) const {
    const std::string v = value(key);
    // Five digits at most keep atoi within int: "65535" passes, "70000" is refused by the range
    // check below, and "-1" fails here on its sign.
    if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int p = std::atoi(v.c_str());
    return p > 0 && p < 65536 ? p : 0;
}

std::string test_servers_env_path() {
    const char* override_path = std::getenv("KQV_TEST_SERVERS_ENV");
    if (override_path && *override_path) return override_path;
    return std::string(KQV_SOURCE_DIR) + "/build/test-servers/env";
}

namespace {

bool load(test_server_env& env) {
    env.path = test_servers_env_path();
    std::ifstream in(env.path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        // Splits at the first '=', so "A=b=c" stores "b=c" under "A"; a repeated key keeps its
        // last value.
        env.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return !env.values.empty();
}

}  // namespace

const test_server_env* test_servers() {
    static std::once_flag once;
    static test_server_env env;
    static bool loaded = false;
    std::call_once(once, [] { loaded = load(env); });
    // Outside call_once, so every test that asks after a failed load fails, not just the first.
    if (!loaded) {
        ADD_FAILURE() << "The test servers are not running (no settings in " << env.path
                      << "). Run the tests with scripts/test.sh, which starts them, or start them "
                         "with tests/servers/start-all.sh (as root) and stop them afterwards with "
                         "tests/servers/stop-all.sh.";
        return nullptr;
    }
    return &env;
}
