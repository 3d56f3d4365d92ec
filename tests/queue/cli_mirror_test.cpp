// vkqv-cli mirror as a process: whole trees down and up through several connections, and the
// exit status and summary when something failed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "tests/ftp/ftp_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace ftp_test;

namespace {

const std::string cli = KQV_PROGRAM_DIR "/vkqv-cli";

std::map<std::string, std::string> files_under(const std::string& root) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? read_bytes(e.path().string()) : "<dir>";
    return out;
}

std::string url(const server_login& s, const std::string& path) {
    return "ftp://" + s.user + ":" + s.password + "@" + s.host + ":" + std::to_string(s.port) + "/" + path;
}

}  // namespace

TEST(CliMirror, DownAndUpWithSeveralConnectionsGiveTheSameTree) {
    server_login s;
    ASSERT_TRUE(server_from_env("VSFTPD", s));
    temp_dir tmp;
    const std::string area = "jqcli-" + std::to_string(getpid());
    const std::string remote_root = s.home + "/" + area;
    for (int d = 0; d < 3; ++d) {
        fs::create_directories(remote_root + "/src/d" + std::to_string(d) + "/inner");
        for (int f = 0; f < 6; ++f)
            write_bytes(remote_root + "/src/d" + std::to_string(d) + "/f" + std::to_string(f),
                        random_bytes(static_cast<size_t>(f) * 7919, static_cast<unsigned>(d * 10 + f)));
    }
    write_bytes(remote_root + "/src/top", random_bytes(100000, 99));
    for (auto& e : fs::recursive_directory_iterator(remote_root)) chown_to_ftp_user(e.path().string());
    chown_to_ftp_user(remote_root);

    process_result down = run_process({cli, "-j", "3", "--retries", "2", "mirror", url(s, area + "/src"), tmp.file("down")});
    ASSERT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(files_under(tmp.file("down")), files_under(remote_root + "/src"));
    EXPECT_NE(down.err.find("19 files"), std::string::npos) << down.err;

    process_result up = run_process({cli, "-j", "2", "mirror", "-R", tmp.file("down"), url(s, area + "/back")});
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(files_under(remote_root + "/back"), files_under(tmp.file("down")));
    fs::remove_all(remote_root);
}

TEST(CliMirror, FailuresGiveANonZeroExitAndAreSummed) {
    scripted_server server("queue-faults");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    const std::string base = "ftp://u:p@127.0.0.1:" + std::to_string(server.port()) + "/";
    process_result good = run_process({cli, "-j", "2", "mirror", base + "plain", tmp.file("plain")});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(read_bytes(tmp.file("plain/size-70000")).size(), 70000u);

    // The listing's names that would leave the folder never arrive; the rest does.
    process_result evil = run_process({cli, "-j", "2", "mirror", base + "evil", tmp.file("evil")});
    EXPECT_EQ(evil.status, 0) << evil.err;
    EXPECT_EQ(files_under(tmp.file("evil")).size(), 2u);
    EXPECT_EQ(read_bytes(tmp.file("evil/size-100")).size(), 100u);
    EXPECT_FALSE(fs::exists(tmp.file("escape-size-10")));

    // A 550 and a short transfer: both fail, the run says so and ends with status 1.
    process_result faults = run_process({cli, "--retries", "2", "mirror", base + "faults", tmp.file("faults")});
    EXPECT_EQ(faults.status, 1) << faults.err;
    EXPECT_NE(faults.err.find("2 failed"), std::string::npos) << faults.err;
    EXPECT_NE(faults.err.find("Download failed: /faults/refused-file"), std::string::npos) << faults.err;
    EXPECT_EQ(read_bytes(tmp.file("faults/drop-once-size-70000")).size(), 70000u);

    process_result missing = run_process({cli, "mirror", base + "x", "/nonexistent-dir/inner/x"});
    EXPECT_EQ(missing.status, 1);
    process_result bad = run_process({cli, "-j", "many", "mirror", base + "x", tmp.file("y")});
    EXPECT_EQ(bad.status, 2);
}

TEST(CliMirror, AutoTypeFollowsTheRulesOfTheProgramFolder) {
    server_login s;
    ASSERT_TRUE(server_from_env("VSFTPD", s));
    temp_dir tmp;
    const std::string area = "jqauto-" + std::to_string(getpid());
    const std::string remote_root = s.home + "/" + area;
    fs::create_directories(remote_root);
    write_bytes(remote_root + "/notes.txt", "one\ntwo\n");
    const std::string binary = random_bytes(5000, 3) + "\n\n";
    write_bytes(remote_root + "/image.bin", binary);
    for (auto& e : fs::recursive_directory_iterator(remote_root)) chown_to_ftp_user(e.path().string());
    chown_to_ftp_user(remote_root);

    process_result down = run_process({cli, "--auto", "--log", "-j", "1", "mirror", url(s, area), tmp.file("down")});
    ASSERT_EQ(down.status, 0) << down.err;
    // The default rules send .txt in ASCII and everything else in binary: the TYPE sent last
    // before each RETR tells which (vsftpd itself sends the same bytes either way).
    const std::string dialogue = down.out + down.err;
    auto type_before = [&](const std::string& name) {
        const size_t retr = dialogue.find("RETR /" + area + "/" + name);
        if (retr == std::string::npos) return std::string("no RETR");
        const size_t type = dialogue.rfind("> TYPE ", retr);
        return type == std::string::npos ? std::string("no TYPE") : dialogue.substr(type + 7, 1);
    };
    EXPECT_EQ(type_before("notes.txt"), "A") << dialogue;
    EXPECT_EQ(type_before("image.bin"), "I") << dialogue;
    EXPECT_EQ(read_bytes(tmp.file("down/image.bin")), binary);
    fs::remove_all(remote_root);
}
