// vkqv-cli sync JOBFILE against vsftpd: the dry run prints the plan and changes nothing, the
// real run brings the trees into line, and failures give a non-zero exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "sync/dir_sync_settings.h"
#include "tests/ftp/ftp_support.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string url_of(const ftp_test::server_login& s) {
    return "ftp://" + s.user + ":" + s.password + "@" + s.host + ":" + std::to_string(s.port) + "/";
}

void put_file(const std::string& path, const std::string& content, time_t when) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(write_bytes(path, content));
    struct utimbuf t {when, when};
    ::utime(path.c_str(), &t);
}

struct cli_case : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(ftp_test::server_from_env("VSFTPD", server));
        // One folder per test: ctest may run them side by side.
        remote = std::string("/sync-cli-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        remote_fs = server.home + remote;
        fs::remove_all(remote_fs);
        const time_t when = std::time(nullptr) - 3600;
        put_file(remote_fs + "/a.txt", "alpha", when);
        put_file(remote_fs + "/sub/b.txt", "beta", when);
        struct stat home {};
        ::stat(server.home.c_str(), &home);
        for (auto& e : fs::recursive_directory_iterator(remote_fs))
            ::lchown(e.path().c_str(), home.st_uid, home.st_gid);
        ::lchown(remote_fs.c_str(), home.st_uid, home.st_gid);
    }
    void TearDown() override { fs::remove_all(remote_fs); }

    std::string job(const std::string& folder, uint32_t rule = 0xE7BE) {
        dir_sync_settings_ex s;
        s.set_rule(rule);  // the default rule with direction 2 (download)
        s.recursively = -1;
        s.remote_dir.assign(folder.c_str());
        s.local_dir.assign(local.path().c_str());
        vxval path(files.file("job.txt"));
        EXPECT_EQ(s.save_to_file(path), 0);
        return path.str();
    }
    ftp_test::process_result cli(std::vector<std::string> args) {
        args.insert(args.begin(), KQV_PROGRAM_DIR "/vkqv-cli");
        return ftp_test::run_process(args);
    }

    ftp_test::server_login server;
    std::string remote;
    std::string remote_fs;
    temp_dir local, files;
};

TEST_F(cli_case, DryRunThenRun) {
    const std::string file = job(remote);
    ftp_test::process_result r = cli({"--dry-run", "sync", file, url_of(server)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "download a.txt (missing)\nmkdir-local sub (missing)\ndownload sub/b.txt (missing)\n");
    EXPECT_TRUE(fs::is_empty(local.path()));

    r = cli({"-j", "2", "sync", file, url_of(server)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("sync: 2 transferred, 1 folder(s) made, 0 deleted"), std::string::npos) << r.err;
    EXPECT_EQ(read_bytes(local.file("a.txt")), "alpha");
    EXPECT_EQ(read_bytes(local.file("sub/b.txt")), "beta");

    // The URL's path replaces the file's remote folder.
    fs::remove_all(local.file("sub"));
    fs::remove(local.file("a.txt"));
    r = cli({"sync", job("/nowhere"), url_of(server) + remote.substr(1) + "/sub"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(local.file("b.txt")), "beta");
}

TEST_F(cli_case, FailuresEndNonZero) {
    ftp_test::process_result r = cli({"sync", job("/no-such-folder"), url_of(server)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open remote folder"), std::string::npos) << r.err;

    r = cli({"sync", files.file("absent.txt"), url_of(server)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't read the synchronization file"), std::string::npos) << r.err;

    // A transfer that fails counts too: the server may not read one of the files.
    const std::string file = job(remote);
    ASSERT_EQ(::chmod((remote_fs + "/a.txt").c_str(), 0), 0);
    r = cli({"--retries", "0", "sync", file, url_of(server)});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("1 failed"), std::string::npos) << r.err;
    EXPECT_EQ(read_bytes(local.file("sub/b.txt")), "beta");  // the rest went on

    EXPECT_EQ(cli({"sync", file}).status, 2);  // neither a URL nor --site
}

}  // namespace
