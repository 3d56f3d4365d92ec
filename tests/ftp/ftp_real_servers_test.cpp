// ftp_control against the real FTP servers of the test harness: logins, listings, transfers
// in both modes, ASCII mode, file operations, recursive operations, time difference.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "ftp/ftp_control.h"
#include "ftp/listing_parser.h"
#include "ftp/partial_download.h"
#include "tests/ftp/ftp_support.h"
#include "tests/support/temp_dir.h"

using namespace ftp_test;

namespace {

bool fs_exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

class RealServer : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_from_env(GetParam(), server_));
        configure(ftp_, server_);
        log_.attach(ftp_);
    }
    void TearDown() override { ftp_.log_out(); }

    void log_in() {
        ASSERT_EQ(ftp_.log_in(), 0) << log_.all();
        ASSERT_EQ(ftp_.go_to_start_directory(), 0) << log_.all();
    }

    // A name unique to this server and test, so that runs never meet old files.
    std::string unique(const std::string& stem) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = stem + "_" + server_.key + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        return name;
    }

    int download(const std::string& remote, const std::string& local, uint32_t type = TRANSFER_BINARY) {
        ftp_.local_path.assign(local.c_str());
        ftp_.overwrite_mode = 0;
        return ftp_.transfer(true, remote, type, &ftp_control::retrieve);
    }
    int upload(const std::string& local, const std::string& remote, uint32_t type = TRANSFER_BINARY) {
        ftp_.local_path.assign(local.c_str());
        return ftp_.transfer(false, remote, type, &ftp_control::store);
    }

    vxfile_node* child(const std::string& name) {
        for (vxfile_node* n = ftp_.current_node->first_child_node(); n; n = n->next_node())
            if (n->name.text().view() == name) return n;
        return nullptr;
    }

    server_login server_;
    ftp_control ftp_;
    log_collector log_;
    temp_dir local_;
};

TEST_P(RealServer, LogsInAndRejectsAWrongPassword) {
    log_in();
    EXPECT_TRUE(ftp_.logged_in);
    EXPECT_EQ(ftp_.current_path.str(), "/");
    // The password never reaches the log, only as many stars as it has characters.
    EXPECT_TRUE(log_.contains("> PASS ******\r\n")) << log_.all();
    EXPECT_FALSE(log_.contains(server_.password + "\r\n"));
    ftp_.log_out();

    ftp_control wrong;
    configure(wrong, server_);
    wrong.password.assign("not-the-password");
    EXPECT_EQ(wrong.log_in(), FTP_LOGIN_INCORRECT);
    EXPECT_FALSE(wrong.logged_in);
    wrong.log_out();
}

TEST_P(RealServer, ListsTheFixtureFolder) {
    // The LIST parser's view of the folder; the machine listing has tests of its own.
    ftp_.list_mode = LIST_MODE_LIST;
    log_in();
    ASSERT_EQ(ftp_.change_directory("dir"), 0);
    EXPECT_EQ(ftp_.current_path.str(), "/dir");
    ASSERT_EQ(ftp_.list_directory(""), 0) << log_.all();
    EXPECT_TRUE(ftp_.listing_flags & LISTING_UNIX);

    vxfile_node* folder = child("folder");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->is_dir);
    EXPECT_EQ(folder->modified, 1579046400);  // listed as "Jan 15 2020"
    vxfile_node* file = child("file.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size, 6u);
    EXPECT_FALSE(file->is_dir);
    ASSERT_NE(child("name with spaces.txt"), nullptr);
    EXPECT_EQ(child("name with spaces.txt")->size, 7u);
    ASSERT_NE(child("caf\xc3\xa9.txt"), nullptr);
    vxfile_node* link = child("link");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->is_link());
    EXPECT_EQ(link->link_target.str(), "file.txt");
    // Folders come first, in listing order.
    EXPECT_TRUE(ftp_.current_node->first_child_node()->is_dir);
}

TEST_P(RealServer, TransfersArriveByteForByteInBothModes) {
    log_in();
    const size_t sizes[] = {0, 1, 65535, 65536, 65537, 2 * 65536 + 1, 3 * 1024 * 1024 + 17};
    for (const bool passive : {true, false}) {
        ftp_.passive = passive ? 1 : 0;
        for (const size_t size : sizes) {
            SCOPED_TRACE(std::string(passive ? "passive " : "active ") + std::to_string(size));
            const std::string bytes = random_bytes(size, static_cast<unsigned>(size * 2 + passive));
            const std::string sent = local_.file("sent.bin");
            const std::string back = local_.file("back.bin");
            ASSERT_TRUE(write_bytes(sent, bytes));
            const std::string remote = unique("t" + std::to_string(size) + (passive ? "p" : "a"));
            ASSERT_EQ(upload(sent, remote), 0) << log_.all();
            EXPECT_EQ(ftp_.data_status, static_cast<int64_t>(size));
            EXPECT_TRUE(read_bytes(server_.home + "/" + remote) == bytes);
            ASSERT_EQ(download(remote, back), 0) << log_.all();
            EXPECT_EQ(ftp_.data_status, static_cast<int64_t>(size));
            EXPECT_TRUE(read_bytes(back) == bytes);
            EXPECT_EQ(ftp_.delete_file(remote), 0);
            EXPECT_EQ(ftp_.pipe, nullptr);
            EXPECT_EQ(ftp_.passive_data, nullptr);
            EXPECT_EQ(ftp_.active_data, nullptr);
        }
    }
}

TEST_P(RealServer, AsciiModeSendsCrLfAndStoresDownloadsWithLf) {
    log_in();
    const std::string text = "a\nb\r\nc\n\nlast";
    const std::string crlf = "a\r\nb\r\nc\r\n\r\nlast";
    ASSERT_TRUE(write_bytes(local_.file("lf.txt"), text));
    const std::string remote = unique("ascii") + ".txt";
    ASSERT_EQ(upload(local_.file("lf.txt"), remote, TRANSFER_ASCII), 0) << log_.all();
    // What the server keeps of CR LF lines is its own choice: vsftpd keeps the bytes, the
    // others turn CR LF into the local line end. Either way every line arrived with CR LF.
    const std::string stored = read_bytes(server_.home + "/" + remote);
    EXPECT_EQ(stored, server_.key.rfind("VSFTPD", 0) == 0 ? crlf : "a\nb\nc\n\nlast");
    ASSERT_EQ(download(remote, local_.file("ascii.txt"), TRANSFER_ASCII), 0);
    EXPECT_EQ(read_bytes(local_.file("ascii.txt")), "a\nb\nc\n\nlast");
    ASSERT_EQ(download(remote, local_.file("binary.txt")), 0);
    EXPECT_EQ(read_bytes(local_.file("binary.txt")), stored);
    EXPECT_EQ(ftp_.delete_file(remote), 0);
}

TEST_P(RealServer, FileAndFolderOperations) {
    log_in();
    const std::string folder = unique("ops");
    ASSERT_EQ(ftp_.make_directory(folder), 0) << log_.all();
    EXPECT_EQ(ftp_.make_directory(folder), FTP_REFUSED);
    ASSERT_TRUE(write_bytes(local_.file("x.bin"), "xyz"));
    ASSERT_EQ(upload(local_.file("x.bin"), folder + "/a.bin"), 0);
    ASSERT_EQ(ftp_.rename(folder + "/a.bin", folder + "/b.bin"), 0) << log_.all();
    struct stat st {};
    EXPECT_NE(stat((server_.home + "/" + folder + "/a.bin").c_str(), &st), 0);
    EXPECT_EQ(read_bytes(server_.home + "/" + folder + "/b.bin"), "xyz");
    EXPECT_EQ(ftp_.rename(folder + "/missing", folder + "/c.bin"), FTP_REFUSED);
    // The refusal's message is the server's reply.
    vxval message;
    ftp_.error_text(FTP_REFUSED, message);
    EXPECT_EQ(message.view().substr(0, 3), "550");
    EXPECT_EQ(ftp_.remove_directory(folder), FTP_REFUSED);  // not empty
    EXPECT_EQ(ftp_.delete_file(folder + "/b.bin"), 0);
    EXPECT_EQ(ftp_.delete_file(folder + "/b.bin"), FTP_REFUSED);
    EXPECT_EQ(ftp_.chmod(folder + "/missing", "644"), FTP_REFUSED);
    EXPECT_EQ(ftp_.chmod_supported, 1);
    EXPECT_EQ(ftp_.remove_directory(folder), 0);
    EXPECT_NE(stat((server_.home + "/" + folder).c_str(), &st), 0);
    ftp_.log_out();
    EXPECT_EQ(ftp_.change_directory("/"), FTP_NOT_CONNECTED);
}

TEST_P(RealServer, RecursiveChmodAndDelete) {
    log_in();
    const std::string top = unique("rec");
    ASSERT_TRUE(write_bytes(local_.file("f"), "data"));
    ASSERT_EQ(ftp_.make_directory(top), 0);
    ASSERT_EQ(ftp_.make_directory(top + "/sub"), 0);
    ASSERT_EQ(ftp_.make_directory(top + "/sub/deeper"), 0);
    for (const char* f : {"/one", "/sub/two", "/sub/deeper/three"}) ASSERT_EQ(upload(local_.file("f"), top + f), 0);
    ASSERT_EQ(ftp_.list_directory(""), 0);
    vxfile_node* node = child(top);
    ASSERT_NE(node, nullptr);

    std::vector<std::string> progress;
    ftp_.status_hook = [](void* context, vxval& text) { static_cast<std::vector<std::string>*>(context)->push_back(text.str()); };
    ftp_.status_context = &progress;
    ftp_.child_action = &ftp_control::chmod_node;
    ftp_.dir_action = &ftp_control::chmod_path;
    ftp_.chmod_mode.assign("750");
    ASSERT_EQ(ftp_.chmod_node(node), 0) << log_.all();
    for (const char* p : {"", "/one", "/sub", "/sub/two", "/sub/deeper", "/sub/deeper/three"}) {
        struct stat st {};
        ASSERT_EQ(stat((server_.home + "/" + top + p).c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0750u) << p;
    }
    EXPECT_EQ(ftp_.current_path.str(), "/");
    EXPECT_FALSE(progress.empty());

    ftp_.child_action = &ftp_control::delete_node;
    ftp_.dir_action = &ftp_control::remove_directory;
    ASSERT_EQ(ftp_.list_directory(""), 0);
    node = child(top);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(ftp_.delete_node(node), 0) << log_.all();
    struct stat st {};
    EXPECT_NE(stat((server_.home + "/" + top).c_str(), &st), 0);
    EXPECT_EQ(ftp_.current_path.str(), "/");
}

TEST_P(RealServer, DetectsNoTimeDifferenceOnTheSameClock) {
    // Only LIST times need a difference (machine listings are UTC).
    ftp_.list_mode = LIST_MODE_LIST;
    log_in();
    // Sites list with "-al" by default; some servers take "LIST -al name" for a path.
    for (const char* params : {"", "-al"}) {
        SCOPED_TRACE(params);
        ftp_.list_params.assign(params);
        ASSERT_EQ(ftp_.list_directory(""), 0);
        ASSERT_EQ(ftp_.detect_time_difference(), 0) << log_.all();
        // Listings of recent files carry minutes only.
        EXPECT_LE(ftp_.time_difference, 1);
        EXPECT_GE(ftp_.time_difference, -61);
        struct stat st {};
        EXPECT_NE(stat(ftp_.local_path.c_str(), &st), 0);  // the local temporary file is gone
        const std::string stored = ftp_.remote_path.str();
        EXPECT_NE(stat((server_.home + "/" + stored).c_str(), &st), 0);  // nor is the server's copy
    }
}

TEST_P(RealServer, BoundItemAppendsAndStampsTheRemoteTime) {
    log_in();
    const std::string remote = unique("item");
    const std::string bytes = random_bytes(100000, 7);
    ASSERT_TRUE(write_bytes(local_.file("up"), bytes));
    ASSERT_EQ(upload(local_.file("up"), remote), 0);

    ASSERT_TRUE(write_bytes(local_.file("down"), "prefix"));
    ftp_transfer_item item;
    int64_t last_progress = 0;
    item.direction = 1;
    item.local_path.assign(local_.file("down").c_str());
    item.remote_path.assign(remote.c_str());
    item.overwrite_mode = 1;
    item.remote_time = 1262304000;  // 2010-01-01
    item.context = &last_progress;
    item.progress = [](ftp_transfer_item* i, int64_t bytes_so_far, int32_t) {
        *static_cast<int64_t*>(i->context) = bytes_so_far;
    };
    ftp_.set_file_time = 1;
    ftp_.bind_queue_item(&item);
    EXPECT_EQ(ftp_.transfer_bound_item(TRANSFER_BINARY), 0);
    EXPECT_EQ(ftp_.result, 0);
    EXPECT_TRUE(read_bytes(local_.file("down")) == "prefix" + bytes);
    EXPECT_EQ(last_progress, 100000);
    struct stat st {};
    ASSERT_EQ(stat(local_.file("down").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1262304000);
    EXPECT_EQ(item.ascii, 0);
    // A listing while the item is bound is not the item's transfer.
    last_progress = -1;
    ASSERT_EQ(ftp_.list_directory(""), 0);
    EXPECT_EQ(last_progress, -1);
    EXPECT_EQ(item.ascii, 0);
    ftp_.bind_queue_item(nullptr);
    EXPECT_EQ(ftp_.delete_file(remote), 0);
}

TEST_P(RealServer, MissingFileGivesRefusalAndNoLocalFile) {
    log_in();
    const std::string local = local_.file("never");
    EXPECT_EQ(download("no/such/file", local), FTP_REFUSED);
    struct stat st {};
    EXPECT_NE(stat(local.c_str(), &st), 0);
    EXPECT_EQ(ftp_.pipe, nullptr);
    // The connection is still usable.
    EXPECT_EQ(ftp_.print_directory(), 0);
    // A local file that cannot be opened is reported after the server's final reply.
    ASSERT_TRUE(write_bytes(local_.file("up"), "x"));
    const std::string remote = unique("nolocal");
    ASSERT_EQ(upload(local_.file("up"), remote), 0);
    EXPECT_EQ(download(remote, local_.path() + "/no/such/folder/file"), FTP_LOCAL_FILE);
    EXPECT_EQ(ftp_.print_directory(), 0);
    EXPECT_EQ(ftp_.delete_file(remote), 0);
}

// After a first transfer PASV and the transfer command go out together; a refusal of the
// command (a missing file) is still a refusal, and the session stays in step.
TEST_P(RealServer, PipelinedTransfersAndRefusalKeepTheSessionInStep) {
    log_in();
    const std::string remote = unique("piped");
    const std::string source = local_.file("source");
    ASSERT_TRUE(write_bytes(source, random_bytes(100000, 5)));
    ASSERT_EQ(upload(source, remote), 0) << log_.all();
    log_.lines.clear();
    EXPECT_EQ(download(remote + ".missing", local_.file("never")), FTP_REFUSED) << log_.all();
    const std::string dialogue = log_.all();
    // IPv6 servers get EPSV, of the same length.
    const bool v6 = server_.host.find(':') != std::string::npos;
    const size_t pasv = dialogue.find(v6 ? "> EPSV\r\n" : "> PASV\r\n");
    ASSERT_NE(pasv, std::string::npos) << dialogue;
    EXPECT_EQ(dialogue.compare(pasv + 8, 6, "> RETR"), 0) << dialogue;
    EXPECT_FALSE(fs_exists(local_.file("never")));
    EXPECT_EQ(ftp_.print_directory(), 0) << log_.all();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(download(remote, local_.file("copy")), 0) << log_.all();
        EXPECT_EQ(read_bytes(local_.file("copy")), read_bytes(source));
        ASSERT_EQ(upload(source, remote), 0) << log_.all();
    }
    EXPECT_EQ(ftp_.delete_file(remote), 0);
}

// The local disk filling up in the middle of a download: the failure is the local file's
// (whatever the server then says about the broken data connection), nothing waits for ever,
// and the session goes on.
TEST_P(RealServer, LocalWriteFailureMidwayIsALocalFileError) {
    log_in();
    const std::string remote = unique("fills");
    const std::string source = local_.file("source");
    ASSERT_TRUE(write_bytes(source, random_bytes(3 << 20, 11)));
    ASSERT_EQ(upload(source, remote), 0) << log_.all();
    int r = 0;
    {
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        auto* previous = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = 1 << 20;
        setrlimit(RLIMIT_FSIZE, &limit);
        r = download(remote, local_.file("copy"));
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(r, FTP_LOCAL_FILE) << log_.all();
    EXPECT_TRUE(ftp_.transfer_status & PIPE_WRITE_FAILED);
    // The message names the file written and the system's reason; no partial copy is left.
    vxval message;
    ftp_.error_text(r, message);
    EXPECT_NE(message.str().find(partial_download_path(local_.file("copy")) + ": File too large"), std::string::npos)
        << message.str();
    EXPECT_EQ(read_bytes(partial_download_path(local_.file("copy"))), "");
    // The session is still in step with the server: the same file comes down whole now.
    ASSERT_EQ(download(remote, local_.file("copy")), 0) << log_.all();
    EXPECT_EQ(read_bytes(local_.file("copy")), read_bytes(source));
    EXPECT_EQ(ftp_.delete_file(remote), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServer, ::testing::Values("PY", "VSFTPD", "PROFTPD", "PUREFTPD", "PY6", "VSFTPD6"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

namespace {

// Sizes and byte counts past 4 GiB: a sparse file on the server, downloaded.
TEST(RealServerLarge, FileOverFourGibListsAndTransfersWithItsFullSize) {
    server_login server;
    ASSERT_TRUE(server_from_env("VSFTPD", server));
    const int64_t size = (int64_t{1} << 32) + 5;
    const std::string name = "over4g.bin";
    const std::string path = server.home + "/" + name;
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(ftruncate(fileno(f), size), 0);
        std::fclose(f);
    }
    ftp_control ftp;
    configure(ftp, server);
    ASSERT_EQ(ftp.log_in(), 0);
    ASSERT_EQ(ftp.go_to_start_directory(), 0);
    ASSERT_EQ(ftp.list_directory(name), 0);
    ASSERT_NE(ftp.current_node->first_child_node(), nullptr);
    EXPECT_EQ(ftp.current_node->first_child_node()->size, static_cast<uint64_t>(size));

    ftp_transfer_item item;
    int64_t reported = 0;
    temp_dir local;
    item.local_path.assign(local.file("big").c_str());
    item.remote_path.assign(name.c_str());
    item.context = &reported;
    item.progress = [](ftp_transfer_item* i, int64_t bytes, int32_t) { *static_cast<int64_t*>(i->context) = bytes; };
    ftp.bind_queue_item(&item);
    EXPECT_EQ(ftp.transfer_bound_item(TRANSFER_BINARY), 0);
    EXPECT_EQ(ftp.data_status, size);
    EXPECT_EQ(reported, size);
    struct stat st {};
    ASSERT_EQ(stat(local.file("big").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    std::remove(local.file("big").c_str());
    ftp.bind_queue_item(nullptr);
    ftp.log_out();
    std::remove(path.c_str());
}

}  // namespace
