// vkqv-cli with its program folder: --site LABEL from "site_profiles.xml" (master key kept in the
// registry store, or typed on the terminal), defaults and proxies from "vexo_gfs.txt", the
// transfer type by --binary/--ascii/--auto and "ext.txt", and the two log files.
//
// Each test lays out its own program folder in a temporary folder with a copy of the client,
// since the client finds its files beside its own binary.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "config/ftp_profile.h"
#include "config/ftp_profile_store.h"
#include "config/global_ftp_settings.h"
#include "foundation/master_key.h"
#include "platform/registry.h"
#include "tests/ftp/ftp_support.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/temp_dir.h"

using namespace ftp_test;

namespace {

namespace fs = std::filesystem;

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The client and what the build puts beside it, in a fresh program folder.
class CliSite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_from_env("PY", server_));
        folder_ = dir_.path() + "/";
        fs::copy_file(KQV_PROGRAM_DIR "/vkqv-cli", dir_.file("vkqv-cli"));
        fs::copy_file(KQV_PROGRAM_DIR "/vexo.bin", dir_.file("vexo.bin"));
        fs::copy_file(KQV_SOURCE_DIR "/config/defaults/ext.txt", dir_.file("ext.txt"));
        settings_.program_folder.assign(folder_.c_str());
        settings_.file_path.assign(dir_.file("vexo_gfs.txt").c_str());
        set_registry_folder(dir_.file("registry"));
        ASSERT_TRUE(create_registry_key(HKEY_LOCAL_MACHINE_NAME, MASTER_KEY_REGISTRY_SUBKEY));
        top_ = reset_profiles(sites_, nullptr);
    }
    void TearDown() override { set_registry_folder("registry"); }

    ftp_profile* add(ftp_profile* parent, int kind, const char* label) {
        auto record = std::make_unique<ftp_profile>();
        record->kind = static_cast<int16_t>(kind);
        record->label.assign(label);
        return add_profile(sites_, std::move(record), parent);
    }
    ftp_profile* add_site(ftp_profile* parent, const char* label, const std::string& password) {
        ftp_profile* site = add(parent, PROFILE_SITE, label);
        site->host.assign(server_.host.c_str());
        site->host_port = server_.port;
        site->user_name.assign(server_.user.c_str());
        site->password.assign(password.c_str());
        return site;
    }

    // Saves the settings (with a new stored master key when password_stored is on, else under
    // typed_key) and the site file enciphered under that key.
    void save_folder(const std::string& typed_key = "") {
        if (settings_.password_stored()) {
            ASSERT_EQ(create_master_key(settings_), 0);
        } else {
            settings_.master_key().assign(typed_key.c_str());
            ASSERT_EQ(settings_.save_file(), 0);
        }
        vxval path(dir_.file("site_profiles.xml").c_str());
        ASSERT_EQ(save_profiles(sites_, path, settings_.master_key()), PROFILES_SAVED);
    }

    process_result run(std::vector<std::string> args) {
        args.insert(args.begin(), dir_.file("vkqv-cli"));
        return run_process(args);
    }

    server_login server_;
    temp_dir dir_;
    std::string folder_;
    global_ftp_settings settings_;
    ftp_profile_tree sites_;
    ftp_profile* top_ = nullptr;
    temp_dir local_;
};

TEST_F(CliSite, ConnectsWithAStoredSiteAndItsEncipheredPassword) {
    ftp_profile* group = add(top_, PROFILE_GROUP, "Work");
    add_site(group, "Py", server_.password);
    ftp_profile* bookmark = add(sites_.first_child_of(group), PROFILE_BOOKMARK, "Dir");
    bookmark->directory.assign("dir");
    ftp_profile* other = add(top_, PROFILE_GROUP, "Home");
    add_site(other, "Twin", server_.password);
    add_site(group, "Twin", "wrong");
    save_folder();
    // The file holds no clear password.
    EXPECT_EQ(read_bytes(dir_.file("site_profiles.xml")).find(server_.password), std::string::npos);

    // By a bare label or by the labels' path; a bookmark opens its own folder.
    process_result r = run({"--site", "Py", "ls", "--porcelain", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\tdir\t\n"), std::string::npos) << r.out;
    r = run({"--site", "Work/Py", "ls", "--porcelain", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\tdir\t\n"), std::string::npos) << r.out;
    r = run({"--site", "Work/Py/Dir", "ls", "--porcelain", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\tfile.txt\t\n"), std::string::npos) << r.out;
    r = run({"--site", "Home/Twin", "quote", ".", "PWD"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 4), "257 ");

    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } failures[] = {
        {{"--site", "Twin", "ls", "."}, 1, "several sites"},
        {{"--site", "Nowhere", "ls", "."}, 1, "no site \"Nowhere\""},
        {{"--site", "Work", "ls", "."}, 1, "no site"},  // a group is no site
        {{"--site", "Work/Twin", "ls", "."}, 1, "Login incorrect"},
        {{"--site", "Py", "ls", "a\nDELE b"}, 2, "bad path"},
        {{"--site"}, 2, "--site needs"},
    };
    for (const auto& c : failures) {
        r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(CliSite, TransferTypeFromTheSettingsAndTheCommandLine) {
    add_site(top_, "Py", server_.password);
    const struct {
        int setting;
        const char* option;  // nullptr: none
        const char* remote;
        const char* bytes;
    } table[] = {
        {2, nullptr, "dir/file.txt", "hello\n"},      // automatic: .txt is ASCII by ext.txt
        {0, nullptr, "dir/file.txt", "hello\n"},
        {1, nullptr, "dir/file.txt", "hello\n"},
        {2, "--binary", "dir/file.txt", "hello\n"},
        {0, "--ascii", "dir/file.txt", "hello\n"},
        {0, "--auto", "dir/file.txt", "hello\n"},
    };
    bool saved = false;
    for (const auto& row : table) {
        settings_.transfer_type = row.setting;
        if (!saved) {
            save_folder();
            saved = true;
        } else {
            ASSERT_EQ(settings_.save_file(), 0);
        }
        std::vector<std::string> args = {"--site", "Py"};
        if (row.option) args.push_back(row.option);
        args.insert(args.end(), {"get", row.remote, local_.file("out")});
        const process_result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_bytes(local_.file("out")), row.bytes) << row.setting << " " << (row.option ? row.option : "");
    }
    // A URL run keeps binary unless asked, whatever the settings say; --auto uses the rules.
    const std::string url = "ftp://" + server_.user + ":" + server_.password + "@" + server_.host + ":" +
                            std::to_string(server_.port) + "/dir/file.txt";
    ASSERT_EQ(run({"get", url, local_.file("u1")}).status, 0);
    EXPECT_EQ(read_bytes(local_.file("u1")), "hello\n");
    ASSERT_EQ(run({"--auto", "get", url, local_.file("u2")}).status, 0);
    EXPECT_EQ(read_bytes(local_.file("u2")), "hello\n");
}

TEST_F(CliSite, ProxyAsTheSettingsChoose) {
    const test_server_env* env = test_servers();
    ASSERT_NE(env, nullptr);
    ftp_profile* site = add_site(top_, "Py", server_.password);
    settings_.proxies.clear();
    ftp_proxy* dead = settings_.proxies.add_new();
    dead->label.assign("closed");
    dead->type = PROXY_SOCKS5;
    dead->proxy_host.assign("127.0.0.1");
    dead->proxy_port = 1;  // nothing listens there
    ftp_proxy* dante = settings_.proxies.add_new();
    dante->label.assign("dante");
    dante->type = PROXY_SOCKS5;
    dante->proxy_host.assign("127.0.0.1");
    dante->proxy_port = env->port("DANTE_PORT");
    settings_.proxies.set_default(dead);

    const struct {
        int mode;
        bool site_uses_dante;
        int status;
    } table[] = {
        {PROXY_USE_NONE, false, 0},     // the dead default is not used
        {PROXY_USE_DEFAULT, false, 1},  // the dead default is used: the run fails
        {PROXY_USE_SITE, true, 0},      // the site's own, through dante
        {PROXY_USE_SITE, false, 0},     // the site names none: direct
    };
    bool saved = false;
    for (const auto& row : table) {
        settings_.proxies.default_proxy_type = row.mode;
        site->proxy_key = row.site_uses_dante ? dante->key : vxval("");
        if (!saved) {
            save_folder();
            saved = true;
        } else {
            ASSERT_EQ(settings_.save_file(), 0);
            vxval path(dir_.file("site_profiles.xml").c_str());
            ASSERT_EQ(save_profiles(sites_, path, settings_.master_key()), PROFILES_SAVED);
        }
        const process_result r = run({"--site", "Py", "quote", ".", "NOOP"});
        EXPECT_EQ(r.status, row.status) << row.mode << " " << row.site_uses_dante << "\n" << r.err;
        // The server itself is reachable: only the proxy can have failed.
        if (row.status) {
            EXPECT_NE(r.err.find("Can't connect"), std::string::npos) << r.err;
        }
    }
}

TEST_F(CliSite, DefaultsForPassiveFallBackAndTimeOut) {
    // pyftpdlib takes no LIST options together with a path: the site starts in the folder.
    add_site(top_, "Py", server_.password)->directory.assign("dir");
    // Passive off in the settings: the client goes active (PORT) without being told.
    settings_.is_passive = false;
    save_folder();
    process_result r = run({"--site", "Py", "--log", "ls", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\n> PORT "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\n> PASV"), std::string::npos) << r.err;
    // Passive on: PASV.
    settings_.is_passive = true;
    ASSERT_EQ(settings_.save_file(), 0);
    r = run({"--site", "Py", "--log", "ls", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\n> PASV"), std::string::npos) << r.err;
    // --active wins over the settings.
    r = run({"--site", "Py", "--log", "--active", "ls", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\n> PORT "), std::string::npos) << r.err;
}

TEST_F(CliSite, ACorruptSettingsFileEndsTheRun) {
    add_site(top_, "Py", server_.password);
    save_folder();
    ASSERT_TRUE(write_bytes(dir_.file("vexo_gfs.txt"), "<local_columns>a,b</local_columns>\r\n"));
    const process_result r = run({"--site", "Py", "ls", "."});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vexo_gfs.txt"), std::string::npos) << r.err;
}

TEST_F(CliSite, MissingRegistryKeyCannotKeepAMasterKey) {
    add_site(top_, "Py", server_.password);
    save_folder();
    fs::remove_all(dir_.file("registry"));
    const process_result r = run({"--site", "Py", "ls", "."});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("master key"), std::string::npos) << r.err;
}

TEST_F(CliSite, LogFilesAreWrittenWhenTheSettingsSaySo) {
    add_site(top_, "Py", server_.password);
    settings_.do_command_log = true;
    settings_.do_download_log = true;
    settings_.download_log_format.assign("%x %c [%F] [%f] %B %r");
    ASSERT_TRUE(write_bytes(dir_.file("command_log.txt"), "earlier run\n"));
    save_folder();
    ASSERT_EQ(run({"--site", "Py", "get", "dir/file.txt", local_.file("a")}).status, 0);  // ASCII by ext.txt
    ASSERT_EQ(run({"--site", "Py", "get", "dir/missing", local_.file("b")}).status, 1);
    ASSERT_TRUE(write_bytes(local_.file("up.bin"), "12345"));
    ASSERT_EQ(run({"--site", "Py", "put", local_.file("up.bin"), "cli_site_up.bin"}).status, 0);
    EXPECT_EQ(read_bytes(server_.home + "/cli_site_up.bin"), "12345");
    EXPECT_EQ(run({"--site", "Py", "quote", ".", "DELE cli_site_up.bin"}).status, 0);

    const std::string transfers = read_bytes(dir_.file("file_transfer_log.txt"));
    EXPECT_EQ(count_of(transfers, "\n"), 3) << transfers;
    EXPECT_NE(transfers.find("download ok [dir/file.txt] [" + local_.file("a") + "] 7 226"), std::string::npos)
        << transfers;
    EXPECT_NE(transfers.find("download failed [dir/missing] [" + local_.file("b") + "] 0 550"), std::string::npos)
        << transfers;
    EXPECT_NE(transfers.find("upload ok [cli_site_up.bin] [" + local_.file("up.bin") + "] 5 226"), std::string::npos)
        << transfers;

    const std::string commands = read_bytes(dir_.file("command_log.txt"));
    EXPECT_EQ(commands.substr(0, 12), "earlier run\n");  // appended, never truncated
    EXPECT_NE(commands.find("] > USER " + server_.user + "\n"), std::string::npos) << commands;
    EXPECT_EQ(count_of(commands, "] > PASS " + std::string(server_.password.size(), '*') + "\n"), 4) << commands;
    EXPECT_EQ(commands.find(server_.password), std::string::npos);
    EXPECT_NE(commands.find("] < 230 "), std::string::npos);
    EXPECT_NE(commands.find("] <- Downloaded dir/file.txt - 226"), std::string::npos) << commands;
    EXPECT_NE(commands.find("] ! Download failed: dir/missing - 550"), std::string::npos) << commands;
    EXPECT_NE(commands.find("] -> Uploaded " + local_.file("up.bin") + " - 226"), std::string::npos) << commands;

    // A log that cannot be written is reported on the console, and the transfer still works.
    settings_.download_file_name.assign(dir_.file("no/such/folder/t.txt").c_str());
    settings_.do_command_log = false;
    ASSERT_EQ(settings_.save_file(), 0);
    const process_result r = run({"--site", "Py", "get", "dir/file.txt", local_.file("c")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("! Can't write the local file. " + dir_.file("no/such/folder/t.txt")), std::string::npos)
        << r.err;
}

// Runs the client on a pseudo-terminal, answers the password prompt, and returns everything the
// terminal showed and the exit status.
using tty_run = terminal_run;

tty_run run_on_tty(const std::vector<std::string>& args, const std::string& answer,
                   const std::string& prompt = "Enter master password: ") {
    return run_on_pseudo_terminal(args, prompt, answer);
}

TEST_F(CliSite, MasterPasswordIsAskedOnTheTerminalWithoutEcho) {
    add_site(top_, "Py", server_.password)->directory.assign("dir");
    settings_.set_password_stored(false);
    const std::string master = "typed master words";
    save_folder(master);

    tty_run r = run_on_tty({dir_.file("vkqv-cli"), "--site", "Py", "ls", "--porcelain", "."}, master);
    EXPECT_TRUE(r.prompted) << r.shown;
    EXPECT_EQ(r.status, 0) << r.shown;
    EXPECT_NE(r.shown.find("\tfile.txt\t"), std::string::npos) << r.shown;
    EXPECT_EQ(r.shown.find(master), std::string::npos) << r.shown;  // not echoed

    // A wrong master password deciphers the site's password to garbage: the login fails.
    r = run_on_tty({dir_.file("vkqv-cli"), "--site", "Py", "ls", "."}, "not it");
    EXPECT_TRUE(r.prompted);
    EXPECT_EQ(r.status, 1) << r.shown;
    EXPECT_NE(r.shown.find("Login incorrect"), std::string::npos) << r.shown;
    EXPECT_EQ(r.shown.find("not it"), std::string::npos) << r.shown;

    // Nothing about the typed key reaches the settings file.
    EXPECT_EQ(read_bytes(dir_.file("vexo_gfs.txt")).find(master), std::string::npos);
}

TEST_F(CliSite, ASiteThatKeepsNoPasswordAsksForIt) {
    ftp_profile* site = add_site(top_, "Py", "");
    site->save_password = 0;
    site->directory.assign("dir");
    save_folder();

    // No terminal and no --password-stdin: a clear failure, nothing sent with an empty password.
    process_result r = run({"--site", "Py", "--log", "ls", "."});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no password for " + server_.user + "@" + server_.host + " (give it with --password-stdin)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("> PASS"), std::string::npos) << r.err;

    const tty_run t = run_on_tty({dir_.file("vkqv-cli"), "--site", "Py", "ls", "--porcelain", "."}, server_.password,
                                 "Password for " + server_.user + "@" + server_.host + ": ");
    EXPECT_TRUE(t.prompted) << t.shown;
    EXPECT_EQ(t.status, 0) << t.shown;
    EXPECT_NE(t.shown.find("\tfile.txt\t"), std::string::npos) << t.shown;
    EXPECT_EQ(t.shown.find(server_.password), std::string::npos) << "the password was echoed";
}

TEST_F(CliSite, GetStampsTheServersTimeOnlyWhenTheSettingsSaySo) {
    add_site(top_, "Py", server_.password);
    const struct {
        bool stamp;
        bool server_time;
    } rows[] = {{true, true}, {false, false}};
    for (const auto& row : rows) {
        settings_.set_remote_time_on_download = row.stamp;
        save_folder();
        const std::string local = local_.file(row.stamp ? "stamped" : "plain");
        const process_result r = run({"--site", "Py", "--log", "get", "dir/old.txt", local});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("> MDTM ") != std::string::npos, row.stamp) << r.err;
        struct stat st {};
        ASSERT_EQ(stat(local.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime == 1579091696, row.server_time) << st.st_mtime;  // MDTM 20200115123456
    }
}

}  // namespace
