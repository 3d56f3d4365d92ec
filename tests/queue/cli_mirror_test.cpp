// vkqv-cli mirror as a process: whole trees down and up through several connections, and the
// exit status and summary when something failed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "config/global_ftp_settings.h"
#include "tests/ftp/ftp_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace ftp_test;

namespace {

// Uses the files beside the built program; a test that needs settings of its own runs a copy from
// program_with_transfer_log() instead.
const std::string cli = KQV_PROGRAM_DIR "/vkqv-cli";

// Maps each path below root to its contents, or to "<dir>" for what is not a regular file.
// Relative keys make two trees comparable with ==, which then covers names, contents and empty
// folders. A missing root throws.
std::map<std::string, std::string> files_under(const std::string& root) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? read_bytes(e.path().string()) : "<dir>";
    return out;
}

// The parts are joined without escaping, so a user or password containing "@", ":" or "/" would
// break the address. The slash before path is added here, so callers pass it without one.
std::string url(const server_login& s, const std::string& path) {
    return "ftp://" + s.user + ":" + s.password + "@" + s.host + ":" + std::to_string(s.port) + "/" + path;
}

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    // Moves on by one character after a match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// A program folder of its own (the client finds its files beside its binary) whose settings
// switch the transfer log on.
std::string program_with_transfer_log(const temp_dir& dir) {
    const std::string folder = dir.file("prog");
    fs::create_directories(folder);
    // copy_file throws if the target exists, so this can be called only once for a given temp_dir.
    fs::copy_file(KQV_PROGRAM_DIR "/vkqv-cli", folder + "/vkqv-cli");
    fs::copy_file(KQV_PROGRAM_DIR "/vexo.bin", folder + "/vexo.bin");
    global_ftp_settings settings;
    settings.program_folder.assign((folder + "/").c_str());
    settings.file_path.assign((folder + "/vexo_gfs.txt").c_str());
    settings.do_download_log = true;
    // Gives lines such as "download ok [/area/src/a.txt] [/tmp/down/a.txt] 5", which the test
    // below compares literally; a change here has to be made there too.
    settings.download_log_format.assign("%x %c [%F] [%f] %B");
    // Not an ASSERT, because those return without a value and this function has one to return.
    EXPECT_EQ(settings.save_file(), 0);
    return folder;
}

}  // namespace

// A second mirror leaves out what is already there (in both directions), --overwrite transfers
// it again, --dry-run only prints the plan, our partial downloads are never uploaded, and every
// transfer is in the transfer log.
TEST(CliMirror, UnchangedFilesDryRunsAndTheTransferLog) {
    // The server's home is a folder on this machine: files are put there directly and uploads are
    // checked on disk, without going through FTP.
    server_login s;
    ASSERT_TRUE(server_from_env("VSFTPD", s));
    temp_dir tmp;
    const std::string prog = program_with_transfer_log(tmp);
    const std::string client = prog + "/vkqv-cli";
    // The process id keeps runs at the same time out of each other's folders.
    const std::string area = "jqskip-" + std::to_string(getpid());
    const std::string remote_root = s.home + "/" + area;
    fs::create_directories(remote_root + "/src/sub");
    write_bytes(remote_root + "/src/a.txt", "alpha");
    write_bytes(remote_root + "/src/sub/b.bin", random_bytes(70000, 4));
    for (auto& e : fs::recursive_directory_iterator(remote_root)) chown_to_ftp_user(e.path().string());
    // The iterator above gives what lies below the folder but not the folder itself, and the
    // upload has to create "back" in it.
    chown_to_ftp_user(remote_root);
    const std::string down = tmp.file("down");
    const std::string log = prog + "/file_transfer_log.txt";

    // Comes before any real run, while the local folder does not exist yet; only then does its
    // absence afterwards show that a dry run creates nothing.
    process_result plan = run_process({client, "--dry-run", "mirror", url(s, area + "/src"), down});
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_FALSE(fs::exists(down));
    // The line end belongs to the match: without it "mkdir .../down/sub" would satisfy the check
    // as well.
    EXPECT_NE(plan.out.find("mkdir " + down + "\n"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("download /" + area + "/src/a.txt -> " + down + "/a.txt\n"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("download /" + area + "/src/sub/b.bin -> " + down + "/sub/b.bin\n"), std::string::npos);

    process_result first = run_process({client, "mirror", url(s, area + "/src"), down});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(files_under(down), files_under(remote_root + "/src"));
    process_result again = run_process({client, "mirror", url(s, area + "/src"), down});
    ASSERT_EQ(again.status, 0) << again.err;
    // The leading ": " keeps a count such as 10 from matching.
    EXPECT_NE(again.err.find(": 0 files"), std::string::npos) << again.err;
    // Only the two files count as unchanged; the folder "sub" does not.
    EXPECT_NE(again.err.find("2 unchanged"), std::string::npos) << again.err;
    process_result forced = run_process({client, "--overwrite", "mirror", url(s, area + "/src"), down});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.err.find(": 2 files"), std::string::npos) << forced.err;
    const std::string transfers = read_bytes(log);
    // Two lines from the first run, none from the second, two from the forced one; the dry run
    // logs nothing.
    EXPECT_EQ(count_of(transfers, "\n"), 4) << transfers;
    // Once from the first run and once from the forced one; 5 is the size of "alpha".
    EXPECT_EQ(count_of(transfers, "download ok [/" + area + "/src/a.txt] [" + down + "/a.txt] 5\n"), 2) << transfers;

    // Up again under another name; the partial file of a download in progress stays home.
    write_bytes(down + "/c.bin.kqv-part", "half");
    process_result up_plan = run_process({client, "--dry-run", "mirror", "-R", down, url(s, area + "/back")});
    ASSERT_EQ(up_plan.status, 0) << up_plan.err;
    EXPECT_FALSE(fs::exists(remote_root + "/back"));
    EXPECT_NE(up_plan.out.find("mkdir /" + area + "/back\n"), std::string::npos) << up_plan.out;
    EXPECT_NE(up_plan.out.find("upload " + down + "/a.txt -> /" + area + "/back/a.txt\n"), std::string::npos);
    EXPECT_EQ(up_plan.out.find("kqv-part"), std::string::npos);
    process_result up = run_process({client, "mirror", "-R", down, url(s, area + "/back")});
    ASSERT_EQ(up.status, 0) << up.err;
    // Compared with the source and not with the local folder, which now also holds the partial
    // file that must not arrive.
    EXPECT_EQ(files_under(remote_root + "/back"), files_under(remote_root + "/src"));
    // The log is appended to across runs, so uploads are counted by their own word rather than by
    // all lines.
    EXPECT_EQ(count_of(read_bytes(log), "upload ok"), 2);
    // This tree lies in the server's home and not in a temp_dir, so it has to be removed
    // explicitly.
    fs::remove_all(remote_root);
}

// Below the folder the user named, nothing is written through a local symbolic link: the entry
// is reported, the rest goes on, and the run ends with status 1.
TEST(CliMirror, LocalLinksAreNeverWrittenThrough) {
    scripted_server server("queue-faults");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    temp_dir outside;
    ASSERT_TRUE(write_bytes(outside.file("precious"), "keep me"));
    fs::create_directories(outside.file("folder"));
    const std::string down = tmp.file("down");
    fs::create_directories(down);
    // The two links cover different cases. This one leads to an existing file that could be
    // overwritten; the next one leads nowhere, so a check that follows links would call the name
    // free, and writing would create the file outside.
    fs::create_symlink(outside.file("precious"), down + "/size-100");
    fs::create_symlink(outside.file("created"), down + "/size-70000");
    // The folder named on the command line may itself be a link: it is the user's choice.
    fs::create_symlink(down, tmp.file("named"));
    const std::string base = "ftp://u:p@127.0.0.1:" + std::to_string(server.port()) + "/";
    process_result r = run_process({cli, "mirror", base + "plain", tmp.file("named")});
    EXPECT_EQ(r.status, 1) << r.err;
    // One report for each of the two links; the link named on the command line must not add a
    // third.
    EXPECT_EQ(count_of(r.err, "symbolic link"), 2) << r.err;
    EXPECT_EQ(read_bytes(outside.file("precious")), "keep me");
    EXPECT_FALSE(fs::exists(outside.file("created")));
    // The link must also still be there, and not be replaced by the downloaded file.
    EXPECT_TRUE(fs::is_symlink(down + "/size-100"));
}

// --continue takes up a partial download where it ended (REST) instead of starting again.
TEST(CliMirror, ContinueResumesAPartialDownload) {
    server_login s;
    ASSERT_TRUE(server_from_env("VSFTPD", s));
    temp_dir tmp;
    const std::string area = "jqcont-" + std::to_string(getpid());
    const std::string remote_root = s.home + "/" + area;
    fs::create_directories(remote_root);
    const std::string whole = random_bytes(300000, 8);
    write_bytes(remote_root + "/big.bin", whole);
    for (auto& e : fs::recursive_directory_iterator(remote_root)) chown_to_ftp_user(e.path().string());
    chown_to_ftp_user(remote_root);
    fs::create_directories(tmp.file("down"));
    // The partial file is the target's name plus ".kqv-part". It holds the true first 100000 of
    // 300000 bytes, so the result is right only if the remaining 200000 are added from exactly
    // that offset.
    write_bytes(tmp.file("down/big.bin.kqv-part"), whole.substr(0, 100000));
    // --log puts the FTP dialogue into the output, where the REST command is looked for below.
    process_result r = run_process({cli, "--continue", "--log", "mirror", url(s, area), tmp.file("down")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(tmp.file("down/big.bin")), whole);
    // The contents alone prove nothing, since a download from the start would give the same file;
    // the offset sent with REST shows that it was resumed.
    EXPECT_NE((r.out + r.err).find("REST 100000"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(tmp.file("down/big.bin.kqv-part")));
    fs::remove_all(remote_root);
}

TEST(CliMirror, DownAndUpWithSeveralConnectionsGiveTheSameTree) {
    server_login s;
    ASSERT_TRUE(server_from_env("VSFTPD", s));
    temp_dir tmp;
    const std::string area = "jqcli-" + std::to_string(getpid());
    const std::string remote_root = s.home + "/" + area;
    for (int d = 0; d < 3; ++d) {
        // "inner" stays empty, so the comparison also shows whether folders without files are
        // created in both directions.
        fs::create_directories(remote_root + "/src/d" + std::to_string(d) + "/inner");
        // Sizes run from 0 for f = 0 to 5 * 7919 = 39595, so each folder has an empty file. The
        // seed d * 10 + f differs for every file, so contents that changed places between
        // connections would be noticed.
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
    // Three folders with six files each, and "top".
    EXPECT_NE(down.err.find("19 files"), std::string::npos) << down.err;

    process_result up = run_process({cli, "-j", "2", "mirror", "-R", tmp.file("down"), url(s, area + "/back")});
    ASSERT_EQ(up.status, 0) << up.err;
    // The local tree was compared with the source above, so equality here covers the whole way
    // down and up.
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
    // The scripted server's file names carry their size, which is what the checks in this test
    // compare.
    EXPECT_EQ(read_bytes(tmp.file("plain/size-70000")).size(), 70000u);

    // The listing's names that would leave the folder never arrive; the rest does.
    process_result evil = run_process({cli, "-j", "2", "mirror", base + "evil", tmp.file("evil")});
    // Names that are left out because they lead outside the folder do not count as failures, so
    // the status stays 0.
    EXPECT_EQ(evil.status, 0) << evil.err;
    EXPECT_EQ(files_under(tmp.file("evil")).size(), 2u);
    EXPECT_EQ(read_bytes(tmp.file("evil/size-100")).size(), 100u);
    // One level above the "evil" folder, where such a name would have ended up.
    EXPECT_FALSE(fs::exists(tmp.file("escape-size-10")));

    // A 550 and a short transfer: both fail, the run says so and ends with status 1.
    process_result faults = run_process({cli, "--retries", "2", "mirror", base + "faults", tmp.file("faults")});
    EXPECT_EQ(faults.status, 1) << faults.err;
    // The file that is dropped once is not among the two: a retry completes it, as its full size
    // below shows.
    EXPECT_NE(faults.err.find("2 failed"), std::string::npos) << faults.err;
    EXPECT_NE(faults.err.find("Download failed: /faults/refused-file"), std::string::npos) << faults.err;
    EXPECT_EQ(read_bytes(tmp.file("faults/drop-once-size-70000")).size(), 70000u);

    process_result missing = run_process({cli, "mirror", base + "x", "/nonexistent-dir/inner/x"});
    EXPECT_EQ(missing.status, 1);
    process_result bad = run_process({cli, "-j", "many", "mirror", base + "x", tmp.file("y")});
    // Status 2 is for a command line that cannot be used, here a connection count that is not a
    // number; status 1 is for a run that failed.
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
    // The two line feeds at the end make sure there are line ends that a text conversion would
    // change.
    const std::string binary = random_bytes(5000, 3) + "\n\n";
    write_bytes(remote_root + "/image.bin", binary);
    for (auto& e : fs::recursive_directory_iterator(remote_root)) chown_to_ftp_user(e.path().string());
    chown_to_ftp_user(remote_root);

    // One connection keeps the dialogue in order; with several, the last TYPE before a RETR could
    // belong to another connection.
    process_result down = run_process({cli, "--auto", "--log", "-j", "1", "mirror", url(s, area), tmp.file("down")});
    ASSERT_EQ(down.status, 0) << down.err;
    // The default rules send .txt in ASCII and everything else in binary: the TYPE sent last
    // before each RETR tells which (vsftpd itself sends the same bytes either way).
    const std::string dialogue = down.out + down.err;
    // Finds the file's RETR, then searches backwards for the nearest TYPE; "> TYPE " has 7
    // characters, so the one after it is the letter. The texts for a missing command equal neither
    // "A" nor "I", so the check fails and says what was absent.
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
