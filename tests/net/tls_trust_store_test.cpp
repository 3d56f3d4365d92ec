// The store of certificates a user trusted and of the servers seen with TLS: verdicts per host
// and port, what is written (owner-only, only what is permanent) and what a later run reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "net/tls_trust_store.h"
#include "tests/support/temp_dir.h"

namespace {

tls_certificate_info cert(const std::string& host, uint16_t port, const std::string& fingerprint) {
    tls_certificate_info c;
    c.host = host;
    c.port = port;
    c.sha256_fingerprint = fingerprint;
    c.subject = "CN=" + host;
    return c;
}

using verdict = tls_trust_store::verdict;

TEST(TlsTrustStore, VerdictsArePerHostAndPortAndTheNewestTrustWins) {
    tls_trust_store store;
    EXPECT_EQ(store.check("ftp.example.org", 21, "AA"), verdict::unknown);
    ASSERT_TRUE(store.trust(cert("ftp.example.org", 21, "AA"), false));
    const struct {
        const char* host;
        uint16_t port;
        const char* fingerprint;
        verdict expected;
    } cases[] = {
        {"ftp.example.org", 21, "AA", verdict::trusted},
        {"FTP.Example.ORG", 21, "AA", verdict::trusted},  // host names know no case
        {"ftp.example.org", 21, "BB", verdict::changed},
        {"ftp.example.org", 990, "AA", verdict::unknown},  // another port is another server
        {"example.org", 21, "AA", verdict::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(store.check(c.host, c.port, c.fingerprint), c.expected) << c.host << ":" << c.port;
    // A new decision replaces the old one.
    ASSERT_TRUE(store.trust(cert("ftp.example.org", 21, "BB"), false));
    EXPECT_EQ(store.check("ftp.example.org", 21, "BB"), verdict::trusted);
    EXPECT_EQ(store.check("ftp.example.org", 21, "AA"), verdict::changed);
}

TEST(TlsTrustStore, OnlyPermanentDecisionsReachTheFileWhichIsOwnerOnlyAndReadBack) {
    temp_dir dir;
    const std::string path = dir.file("tls_trust.txt");
    {
        tls_trust_store store(path);
        ASSERT_TRUE(store.load());  // no file yet: an empty store
        ASSERT_TRUE(store.trust(cert("kept.example", 21, "AA:BB"), true));
        ASSERT_TRUE(store.trust(cert("run-only.example", 21, "CC"), false));
        store.mark_seen_tls("Seen.Example", 2121);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    tls_trust_store later(path);
    ASSERT_TRUE(later.load());
    EXPECT_EQ(later.check("kept.example", 21, "AA:BB"), verdict::trusted);
    EXPECT_EQ(later.check("run-only.example", 21, "CC"), verdict::unknown);
    EXPECT_TRUE(later.seen_tls("seen.example", 2121));
    EXPECT_FALSE(later.seen_tls("seen.example", 21));

    // A decision for this run only that replaces a stored one takes the stored one away.
    ASSERT_TRUE(later.trust(cert("kept.example", 21, "DD"), false));
    tls_trust_store third(path);
    ASSERT_TRUE(third.load());
    EXPECT_EQ(third.check("kept.example", 21, "AA:BB"), verdict::unknown);
}

TEST(TlsTrustStore, LinesItDoesNotKnowAreKeptAndFieldsCannotSmuggleLines) {
    temp_dir dir;
    const std::string path = dir.file("tls_trust.txt");
    ASSERT_TRUE(write_bytes(path, "future\tsomething\tnew\ntrust\thost.example\tnot-a-port\tAA\tCN=x\n"
                                  "trust\thost.example\t21\tAA\tCN=host.example\n"));
    tls_trust_store store(path);
    ASSERT_TRUE(store.load());
    EXPECT_EQ(store.check("host.example", 21, "AA"), verdict::trusted);
    // A subject with line ends and tabs (it comes from the server) stays one line.
    tls_certificate_info hostile = cert("evil.example", 21, "EE");
    hostile.subject = "CN=x\ntrust\tvictim.example\t21\tEE\tCN=y";
    ASSERT_TRUE(store.trust(hostile, true));
    const std::string text = read_bytes(path);
    EXPECT_NE(text.find("future\tsomething\tnew\n"), std::string::npos) << text;
    tls_trust_store again(path);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.check("victim.example", 21, "EE"), verdict::unknown);
    EXPECT_EQ(again.check("evil.example", 21, "EE"), verdict::trusted);
}

TEST(TlsTrustStore, ThreadsMayAskAndTrustAtOnce) {
    temp_dir dir;
    tls_trust_store store(dir.file("tls_trust.txt"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string host = "h" + std::to_string(t) + ".example";
                store.trust(cert(host, static_cast<uint16_t>(i + 1), "F" + std::to_string(i)), i % 10 == 0);
                store.mark_seen_tls(host, static_cast<uint16_t>(i + 1));
                (void)store.check(host, static_cast<uint16_t>(i + 1), "F");
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(store.check("h" + std::to_string(t) + ".example", 50, "F49"), verdict::trusted);
}

}  // namespace
