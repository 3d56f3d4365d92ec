// The transfer queue against real servers (vsftpd, several connections, both directions, trees
// compared byte for byte) and the scripted server (drops, short transfers, refusals, hostile
// names, stalls for stop and remove).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <tuple>
#include <thread>

#include "queue/ftp_queue_process_manager.h"
#include "queue/headless_queue_host.h"
#include "browsers/file_filter.h"
#include "tests/ftp/ftp_support.h"
#include "tests/support/english_phrases.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace ftp_test;

namespace {

// Every regular file under root, by relative path, with its bytes.
std::map<std::string, std::string> tree_of(const std::string& root) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_bytes(e.path().string());
    return out;
}

// A few folders deep, files of sizes around the chunk and pipe boundaries and empty ones.
void make_tree(const std::string& root, unsigned seed) {
    const size_t sizes[] = {0, 1, 4096, 65535, 65536, 65537, 300000};
    std::mt19937 g(seed);
    fs::create_directories(root + "/a/b/c");
    fs::create_directories(root + "/empty");
    const char* folders[] = {"", "/a", "/a/b", "/a/b/c"};
    int n = 0;
    for (const char* f : folders)
        for (size_t s : sizes) write_bytes(root + f + "/f" + std::to_string(n++) + ".bin", random_bytes(s, g()));
}

void chown_tree(const std::string& root) {
    std::error_code ec;
    chown_to_ftp_user(root);
    for (auto& e : fs::recursive_directory_iterator(root, ec)) chown_to_ftp_user(e.path().string());
}

struct outcome_log {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> lines;
    static void hook(void* context, vxarr& lines, int kind) {
        auto* self = static_cast<outcome_log*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        vxval line;
        while (lines.pop(line)) self->lines.emplace_back(kind, line.str());
    }
    int count(int kind, const std::string& needle) {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        for (auto& [k, l] : lines)
            if ((kind < 0 || k == kind) && l.find(needle) != std::string::npos) ++n;
        return n;
    }
    std::string all() {
        std::lock_guard<std::mutex> guard(lock);
        std::string s;
        for (auto& [k, l] : lines) s += std::to_string(k) + " " + l;
        return s;
    }
};

// A queue with a headless host whose browser connection is logged in.
struct queue_rig {
    headless_queue_host host;
    ftp_queue_process_manager queue;
    outcome_log outcomes;
    log_collector dialogue;
    std::mutex popup_lock;
    std::vector<std::string> popups;

    // Called on the queue's threads.
    static void popup(void* context, std::string_view, std::string_view text) {
        auto* self = static_cast<queue_rig*>(context);
        std::lock_guard<std::mutex> guard(self->popup_lock);
        self->popups.emplace_back(text);
    }

    bool connect(const server_login& s, int threads, int retries) {
        configure(host.connection(), s);
        dialogue.attach(host.connection());
        if (host.connection().log_in() != 0) return false;
        queue.browser = &host;
        queue.view = &host;
        queue.local_browser = &host;
        queue.log_hook = &outcome_log::hook;
        queue.log_context = &outcomes;
        queue.popup_hook = &popup;
        queue.popup_context = this;
        queue.max_threads = threads;
        queue.retry_count = retries;
        queue.transfer_type = 0;
        queue.init();
        queue.start();
        return true;
    }
    int add(int direction, const std::string& name, const std::string& local, const std::string& remote,
            bool folder, int64_t size = -1) {
        queue_transfer_request r;
        r.direction = direction;
        r.name = name;
        r.local_folder = local;
        r.remote_folder = remote;
        r.is_folder = folder ? 1 : 0;
        r.size = size;
        return queue.enqueue_transfer(r);
    }
    queue_rig() { queue.retry_delays_ms = {20}; }  // the pauses between attempts, shortened
    ~queue_rig() { queue.shutdown(); }
};

// What the scripted server sends for a name holding "size-N": byte i is i % 251.
std::string scripted_payload(const std::string& name) {
    const size_t at = name.find("size-");
    const size_t n = at == std::string::npos ? 0 : std::stoul(name.substr(at + 5));
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

std::string unique_name(const char* stem) {
    return std::string(stem) + "-" + std::to_string(getpid()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

// A fresh folder in the login's home holding f0..f<count - 1> of base_size + i bytes; its name.
std::string make_remote_files(const server_login& s, const char* stem, int count, int base_size) {
    const std::string area = unique_name(stem);
    const std::string root = s.home + "/" + area;
    fs::create_directories(root);
    for (int i = 0; i < count; ++i) write_bytes(root + "/f" + std::to_string(i), random_bytes(base_size + i, i));
    chown_tree(root);
    return area;
}

// Queues the download of every file make_remote_files made, and waits for the queue to empty.
void download_remote_files(queue_rig& rig, const std::string& area, const std::string& local, int count,
                           int base_size) {
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(rig.add(1, "f" + std::to_string(i), local, "/" + area, false, base_size + i), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
}

}  // namespace

// ---- real server: whole trees through several connections, both ways

TEST(QueueReal, TreesBothWaysThroughSeveralConnectionsByteForByte) {
    server_login s;
    ASSERT_TRUE(server_from_env("VSFTPD", s));
    temp_dir tmp;
    const std::string area = unique_name("jq");
    const std::string remote_root = s.home + "/" + area;
    fs::create_directories(remote_root);
    make_tree(remote_root + "/down", 7);
    chown_tree(remote_root);

    queue_rig rig;
    ASSERT_TRUE(rig.connect(s, 3, 3));
    // Download the tree.
    ASSERT_EQ(rig.add(1, "down", tmp.path(), "/" + area, true), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(60000)) << rig.outcomes.all();
    EXPECT_EQ(tree_of(tmp.file("down")), tree_of(remote_root + "/down"));
    EXPECT_TRUE(fs::is_directory(tmp.file("down/empty")));
    const queue_totals t = rig.queue.totals();
    EXPECT_EQ(t.files_done, 28);
    EXPECT_EQ(t.files_failed, 0);
    // Connections are reused: never more logins than connections allowed.
    EXPECT_LE(rig.queue.login_count(), 3);
    EXPECT_GE(rig.queue.login_count(), 1);
    EXPECT_EQ(rig.outcomes.count(QUEUE_LOG_DOWNLOAD, "Downloaded /" + area + "/down/a/b/c/f"), 7);

    // Upload it back under another name.
    make_tree(tmp.file("up"), 11);
    const int64_t logins_before = rig.queue.login_count();
    ASSERT_EQ(rig.add(0, "up", tmp.path(), "/" + area, true), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(60000)) << rig.outcomes.all();
    EXPECT_EQ(tree_of(remote_root + "/up"), tree_of(tmp.file("up")));
    EXPECT_EQ(rig.queue.totals().files_failed, 0);
    EXPECT_LE(rig.queue.login_count() - logins_before, 3);
    EXPECT_GE(rig.host.emptied.load(), 2);
    EXPECT_FALSE(rig.host.relisted().empty());
    rig.queue.shutdown();
    fs::remove_all(remote_root);
}

TEST(QueueReal, NoOwnConnectionsRunsOneAfterAnotherOnTheBrowserConnection) {
    server_login s;
    ASSERT_TRUE(server_from_env("VSFTPD", s));
    temp_dir tmp;
    const std::string area = make_remote_files(s, "jq0", 5, 10000);
    const std::string remote_root = s.home + "/" + area;
    queue_rig rig;
    ASSERT_TRUE(rig.connect(s, 0, 3));
    download_remote_files(rig, area, tmp.path(), 5, 10000);
    EXPECT_EQ(tree_of(tmp.path()), tree_of(remote_root));
    EXPECT_EQ(rig.queue.login_count(), 0);
    EXPECT_EQ(rig.queue.connection_count(), 0);
    // The browser's connection is free again for the browser.
    EXPECT_EQ(rig.host.connection().acquire_waiting(5000), 0);
    rig.host.connection().release();
    fs::remove_all(remote_root);
}

// The queue's own connections log as the browser's does: a log narrowed to failures gets no
// command or reply line from them either.
TEST(QueueReal, OwnConnectionsLogOnlyTheKindsTheBrowserConnectionWants) {
    server_login s;
    ASSERT_TRUE(server_from_env("VSFTPD", s));
    temp_dir tmp;
    const std::string area = make_remote_files(s, "jqlog", 4, 5000);
    const std::string remote_root = s.home + "/" + area;
    queue_rig rig;
    ASSERT_TRUE(rig.connect(s, 2, 3));
    rig.host.connection().log_kinds = 1u << LOG_ERROR;
    {
        std::lock_guard<std::mutex> guard(rig.dialogue.lock);
        rig.dialogue.lines.clear();
    }
    download_remote_files(rig, area, tmp.path(), 4, 5000);
    EXPECT_EQ(tree_of(tmp.path()), tree_of(remote_root));
    EXPECT_GE(rig.queue.login_count(), 1);
    EXPECT_EQ(rig.dialogue.all(), "");
    rig.queue.shutdown();
    fs::remove_all(remote_root);
}

TEST(QueueReal, FolderExpansionTakesOnlyWhatPassesTheFilters) {
    server_login s;
    ASSERT_TRUE(server_from_env("VSFTPD", s));
    temp_dir tmp;
    const std::string area = unique_name("jqf");
    const std::string remote_root = s.home + "/" + area;
    fs::create_directories(remote_root + "/tree/keep");
    fs::create_directories(remote_root + "/tree/skipdir");
    for (const char* f : {"a.txt", "b.skip", "keep/c.txt", "keep/d.skip", "skipdir/e.txt"})
        write_bytes(remote_root + "/tree/" + f, f);
    chown_tree(remote_root);
    file_filter_data remote;
    remote.files_skip.assign("*.skip");
    remote.folders_skip.assign("skipdir");
    remote.compile_all();
    queue_rig rig;
    rig.host.remote_filter = &remote;
    ASSERT_TRUE(rig.connect(s, 2, 3));
    ASSERT_EQ(rig.add(1, "tree", tmp.path(), "/" + area, true), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    std::map<std::string, std::string> want{{"tree/a.txt", "a.txt"}, {"tree/keep/c.txt", "keep/c.txt"}};
    EXPECT_EQ(tree_of(tmp.path()), want);
    EXPECT_FALSE(fs::exists(tmp.file("tree/skipdir")));

    // Up again, with the local filter this time.
    file_filter_data local;
    local.files_skip.assign("c.*");
    local.compile_all();
    rig.host.local_filter = &local;
    fs::rename(tmp.file("tree"), tmp.file("up"));
    ASSERT_EQ(rig.add(0, "up", tmp.path(), "/" + area, true), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    EXPECT_EQ(tree_of(remote_root + "/up"), (std::map<std::string, std::string>{{"a.txt", "a.txt"}}));
    EXPECT_TRUE(fs::is_directory(remote_root + "/up/keep"));
    fs::remove_all(remote_root);
}

TEST(QueueReal, IdleConnectionClosesAfterTheIdleTimeout) {
    server_login s;
    ASSERT_TRUE(server_from_env("VSFTPD", s));
    temp_dir tmp;
    const std::string area = unique_name("jqi");
    const std::string remote_root = s.home + "/" + area;
    fs::create_directories(remote_root);
    write_bytes(remote_root + "/f", "abc");
    chown_tree(remote_root);
    queue_rig rig;
    rig.queue.idle_timeout = 1;
    ASSERT_TRUE(rig.connect(s, 2, 3));
    ASSERT_EQ(rig.add(1, "f", tmp.path(), "/" + area, false, 3), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(20000));
    EXPECT_EQ(rig.queue.connection_count(), 1);
    for (int i = 0; i < 60 && rig.queue.connection_count() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.queue.connection_count(), 0);
    EXPECT_TRUE(rig.dialogue.contains("QUIT"));
    fs::remove_all(remote_root);
}

// ---- scripted faults

TEST(QueueFaults, RetriesRefusalsAndSizeChecks) {
    struct fault_case {
        const char* name;
        int64_t listed_size;
        bool good;
        int retr_count;    // RETR commands the queue may send for it
    };
    const fault_case cases[] = {
        {"drop-once-size-70000", 70000, true, 2},           // dropped midway, then good
        {"short-size-4000", 4000, false, 3},                // short every time: retry_count attempts
        {"refused-file", 10, false, 1},                     // 550: refused, no retry
        // No SIZE for it: the listed 64-bit size decides, and 100 bytes are short.
        {"nosize-size-100", int64_t(4294967296) + 100, false, 3},
        // The listing is stale (the file changed since): SIZE at the start decides.
        {"size-100", int64_t(4294967296) + 100, true, 1},
        {"size-5000", 5000, true, 1},
    };
    scripted_server server("queue-faults");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    queue_rig rig;
    ASSERT_TRUE(rig.connect(server.login(), 2, 3));
    for (const fault_case& c : cases) ASSERT_EQ(rig.add(1, c.name, tmp.path(), "/", false, c.listed_size), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(60000)) << rig.outcomes.all();
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rig.dialogue.all().find(std::string("RETR /") + c.name) == std::string::npos, false);
        int retrs = 0;
        const std::string all = rig.dialogue.all();
        for (size_t at = 0; (at = all.find(std::string("RETR /") + c.name + "\r\n", at)) != std::string::npos; ++at)
            ++retrs;
        EXPECT_EQ(retrs, c.retr_count);
        if (c.good) {
            EXPECT_EQ(rig.outcomes.count(QUEUE_LOG_DOWNLOAD, std::string("/") + c.name), 1);
            EXPECT_EQ(read_bytes(tmp.file(c.name)), scripted_payload(c.name));
        } else {
            EXPECT_EQ(rig.outcomes.count(QUEUE_LOG_FAILED, std::string("Download failed: /") + c.name), 1);
        }
    }
    const std::string good = read_bytes(tmp.file("drop-once-size-70000"));
    for (size_t i = 0; i < good.size(); ++i)
        if (static_cast<unsigned char>(good[i]) != i % 251) {
            ADD_FAILURE() << "byte " << i << " differs";
            break;
        }
    const queue_totals t = rig.queue.totals();
    EXPECT_EQ(t.files_done, 3);
    EXPECT_EQ(t.files_failed, 3);
    EXPECT_EQ(t.failed, 3);  // kept in the queue for a retry
    std::lock_guard<std::mutex> guard(rig.popup_lock);
    EXPECT_EQ(rig.popups.size(), 3u);
}

// A server that allows two sessions (the browser's and one more) refuses the queue's second
// and third connections: at the greeting (421), after PASS (530 with a limit), or after PASS
// with 421. The queue keeps to one connection for the site from then on and every item
// arrives; none fails for the refusal.
TEST(QueueFaults, ConnectionLimitsLowerTheSitesConnectionsInsteadOfFailingItems) {
    for (const char* scenario : {"limit-421", "limit-530", "limit-421-pass"}) {
        SCOPED_TRACE(scenario);
        scripted_server server(scenario, {"--max-sessions", "2"});
        ASSERT_GT(server.port(), 0);
        temp_dir tmp;
        queue_rig rig;
        rig.queue.phrases = english();
        ASSERT_TRUE(rig.connect(server.login(), 3, 1));
        const ftp_site_ptr site = rig.host.connection().site_snapshot();
        const int files = 8;
        for (int i = 0; i < files; ++i) {
            const std::string name = "size-" + std::to_string(60000 + i);
            ASSERT_EQ(rig.add(1, name, tmp.path(), "/", false, 60000 + i), 0);
        }
        ASSERT_TRUE(rig.queue.wait_until_empty(60000)) << rig.outcomes.all();
        const queue_totals t = rig.queue.totals();
        EXPECT_EQ(t.files_done, files) << rig.outcomes.all() << rig.dialogue.all();
        EXPECT_EQ(t.files_failed, 0) << rig.outcomes.all();
        for (int i = 0; i < files; ++i) {
            const std::string name = "size-" + std::to_string(60000 + i);
            EXPECT_EQ(read_bytes(tmp.file(name)).size(), static_cast<size_t>(60000 + i)) << name;
        }
        EXPECT_EQ(rig.queue.connection_cap(site), 1);
        EXPECT_GE(rig.outcomes.count(LOG_STATUS, "queue connections for it from now on: 1"), 1) << rig.outcomes.all();
        std::lock_guard<std::mutex> guard(rig.popup_lock);
        EXPECT_TRUE(rig.popups.empty());
    }
}

// With no other connection of the site logged in, a limit is an ordinary failure: nothing
// could come free, so the item does not wait for ever.
TEST(QueueFaults, ALimitWithNothingOfOursConnectedFailsTheItem) {
    scripted_server server("limit-421", {"--max-sessions", "1"});
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    queue_rig rig;
    ASSERT_TRUE(rig.connect(server.login(), 2, 1));
    const ftp_site_ptr site = rig.host.connection().site_snapshot();
    ASSERT_EQ(rig.add(1, "size-100", tmp.path(), "/", false, 100), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(60000)) << rig.outcomes.all();
    EXPECT_EQ(rig.queue.totals().files_failed, 1);
    EXPECT_EQ(rig.queue.connection_cap(site), 0);
}

TEST(QueueFaults, NamesThatLeaveTheFolderAreRefusedAndNothingIsWrittenOutside) {
    scripted_server server("queue-faults");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    const std::string dest = tmp.file("dest");
    fs::create_directories(dest);
    queue_rig rig;
    ASSERT_TRUE(rig.connect(server.login(), 2, 1));
    // Names straight from a caller are judged the same way as listed ones.
    const char* hostile[] = {"", ".", "..", "../x", "a/b"};
    for (const char* name : hostile) EXPECT_EQ(rig.add(1, name, dest, "/", false, 10), 1) << name;
    EXPECT_EQ(rig.add(1, std::string("nul\0name", 8), dest, "/", false, 10), 1);
    ASSERT_EQ(rig.add(1, "evil", dest, "/", true), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    // Only the folder aimed at holds anything, and only the plain names.
    std::vector<std::string> found;
    for (auto& e : fs::recursive_directory_iterator(tmp.path())) found.push_back(fs::relative(e.path(), tmp.path()).string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"dest", "dest/evil", "dest/evil/..size-20", "dest/evil/size-100"}));
    EXPECT_EQ(read_bytes(dest + "/evil/size-100").size(), 100u);
    EXPECT_GE(rig.queue.totals().files_refused, 6);
    EXPECT_GE(rig.outcomes.count(QUEUE_LOG_FAILED, "refused"), 6);
}

TEST(QueueFaults, StopKeepsARunningItemAndRemoveEndsItWithTheCancelMessage) {
    scripted_server server("stall-data");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    queue_rig rig;
    ASSERT_TRUE(rig.connect(server.login(), 1, 3));
    ASSERT_EQ(rig.add(1, "size-100", tmp.path(), "/", false, 100), 0);
    auto wait_state = [&](uint32_t state) {
        for (int i = 0; i < 100; ++i) {
            auto items = rig.queue.snapshot();
            uint32_t now = 0;
            int32_t attempt = 0;
            if (!items.empty() && rig.queue.item_state(items[0], now, attempt) && now == state) return items[0];
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return queue_item_id{0};
    };
    // Until the n-th RETR is stalled.
    auto wait_retr = [&](int n) {
        for (int i = 0; i < 100; ++i) {
            const std::string all = rig.dialogue.all();
            int seen = 0;
            for (size_t at = 0; (at = all.find("< 150", at)) != std::string::npos; ++at) ++seen;
            if (seen >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    const queue_item_id item = wait_state(QUEUE_RUNNING);
    ASSERT_NE(item, 0u);
    ASSERT_TRUE(wait_retr(1));
    rig.queue.stop_items({item}, QUEUE_STOPPED);
    ASSERT_EQ(wait_state(QUEUE_STOPPED), item);
    EXPECT_EQ(rig.queue.count(), 1);
    EXPECT_EQ(rig.outcomes.count(-1, "size-100"), 0);
    rig.queue.resume_items({item});
    ASSERT_EQ(wait_state(QUEUE_RUNNING), item);
    ASSERT_TRUE(wait_retr(2)) << rig.dialogue.all();
    uint32_t state = 0;
    int32_t attempt = 0;
    ASSERT_TRUE(rig.queue.item_state(item, state, attempt));
    EXPECT_EQ(attempt, 1);  // the stop cost no attempt
    rig.queue.stop_items({item}, QUEUE_REMOVE);
    ASSERT_TRUE(rig.queue.wait_until_empty(10000));
    EXPECT_EQ(rig.outcomes.count(QUEUE_LOG_FAILED, "Download failed: /size-100"), 1) << rig.outcomes.all() << rig.dialogue.all();
}

// With no own connections a stop breaks off only the transfer: the browser's connection that it
// borrowed goes on answering its own commands afterwards.
TEST(QueueFaults, StopOnTheBorrowedConnectionLeavesItUsable) {
    scripted_server server("abortable-data");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    queue_rig rig;
    ASSERT_TRUE(rig.connect(server.login(), 0, 3));
    ASSERT_EQ(rig.add(1, "size-400000", tmp.path(), "/", false, 400000), 0);
    queue_item_id item = 0;
    for (int i = 0; i < 200 && !item; ++i) {
        auto items = rig.queue.snapshot();
        uint32_t state = 0;
        int32_t attempt = 0;
        if (!items.empty() && rig.queue.item_state(items[0], state, attempt) && state == QUEUE_RUNNING &&
            rig.dialogue.contains("< 150"))
            item = items[0];
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(item, 0u) << rig.dialogue.all();
    rig.queue.stop_items({item}, QUEUE_STOPPED);
    uint32_t state = 0;
    int32_t attempt = 0;
    for (int i = 0; i < 250 && !(rig.queue.item_state(item, state, attempt) && state == QUEUE_STOPPED); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(state, static_cast<uint32_t>(QUEUE_STOPPED));
    ftp_control& c = rig.host.connection();
    ASSERT_EQ(c.acquire_waiting(10000), 0);
    EXPECT_EQ(c.send_command("NOOP"), 0) << rig.dialogue.all();
    EXPECT_EQ(c.reply_code, 200);
    EXPECT_EQ(c.print_directory(), 0);
    c.release();
    // And the stopped item runs again when asked (it is stopped again by the remove).
    rig.queue.stop_items({item}, QUEUE_REMOVE);
    ASSERT_TRUE(rig.queue.wait_until_empty(10000));
}

// A server that closes an idle connection (its idle time-out) costs no attempt: the next item
// logs in again and goes through, even with a single attempt allowed.
TEST(QueueFaults, ConnectionClosedWhileIdleIsReopenedForTheNextItem) {
    scripted_server server("idle-close");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    queue_rig rig;
    ASSERT_TRUE(rig.connect(server.login(), 1, 1));
    for (const char* name : {"size-100", "size-200", "size-300"}) {
        ASSERT_EQ(rig.add(1, name, tmp.path(), "/", false, std::stoll(std::string(name).substr(5))), 0);
        ASSERT_TRUE(rig.queue.wait_until_empty(20000)) << rig.outcomes.all();
    }
    const queue_totals t = rig.queue.totals();
    EXPECT_EQ(t.files_done, 3) << rig.outcomes.all();
    EXPECT_EQ(t.files_failed, 0);
    EXPECT_EQ(read_bytes(tmp.file("size-300")).size(), 300u);
}

// Remote links back into the tree (".", "/", "..") are not followed, each with one log line;
// links the listing cannot resolve are tried as folders and, being files, handed back and
// fetched exactly once each.
TEST(QueueFaults, LinksBackUpAreSkippedAndLinksToFilesAreFetchedOnce) {
    scripted_server server("queue-links");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    queue_rig rig;
    ASSERT_TRUE(rig.connect(server.login(), 2, 1));
    ASSERT_EQ(rig.add(1, "top", tmp.path(), "/", true), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(120000)) << rig.outcomes.all();
    std::map<std::string, std::string> want;
    for (const char* folder : {"top", "top/sub", "top/sub/sub"}) {
        want[std::string(folder) + "/size-10"] = read_bytes(tmp.file(std::string(folder) + "/size-10"));
        EXPECT_EQ(want[std::string(folder) + "/size-10"].size(), 10u) << folder;
        for (int i = 0; i < 20; ++i) {
            const std::string name = std::string(folder) + "/l" + std::to_string(i) + "-file";
            want[name] = "hello\r\n";
            EXPECT_EQ(rig.outcomes.count(QUEUE_LOG_DOWNLOAD, "Downloaded /" + name + " "), 1) << name;
        }
    }
    EXPECT_EQ(tree_of(tmp.path()), want);
    const queue_totals t = rig.queue.totals();
    EXPECT_EQ(t.files_done, 63);
    EXPECT_EQ(t.files_failed, 0);
    EXPECT_EQ(rig.outcomes.count(-1, "skipped /top/self -> ."), 1);
    EXPECT_EQ(rig.outcomes.count(-1, "skipped /top/sub/root -> /"), 1);
    EXPECT_EQ(rig.outcomes.count(-1, "skipped /top/sub/sub/up -> .."), 1);
    EXPECT_EQ(rig.outcomes.count(-1, "skipped "), 9);
}

// Nothing is written through a local symbolic link below the folder the user named: not into
// an existing file outside, not through a dangling link, not into a linked folder.
TEST(QueueFaults, DownloadsNeverWriteThroughLocalLinks) {
    scripted_server server("queue-faults");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    temp_dir outside;
    ASSERT_TRUE(write_bytes(outside.file("precious"), "keep me"));
    fs::create_directories(outside.file("folder"));
    fs::create_directories(tmp.file("x"));
    fs::create_symlink(outside.file("precious"), tmp.file("x/size-100"));
    fs::create_symlink(outside.file("created"), tmp.file("x/size-70000"));
    fs::create_symlink(outside.file("folder"), tmp.file("y"));
    queue_rig rig;
    ASSERT_TRUE(rig.connect(server.login(), 2, 3));
    ASSERT_EQ(rig.add(1, "x", tmp.path(), "/", true), 0);
    ASSERT_EQ(rig.add(1, "y", tmp.path(), "/", true), 0);
    ASSERT_EQ(rig.add(1, "size-100", tmp.file("x"), "/", false, 100), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    EXPECT_EQ(read_bytes(outside.file("precious")), "keep me");
    EXPECT_FALSE(fs::exists(outside.file("created")));
    EXPECT_TRUE(fs::is_empty(outside.file("folder")));
    EXPECT_TRUE(fs::is_symlink(tmp.file("x/size-100")));
    EXPECT_TRUE(fs::is_symlink(tmp.file("y")));
    const queue_totals t = rig.queue.totals();
    EXPECT_EQ(t.files_failed, 3) << rig.outcomes.all();
    EXPECT_EQ(t.folders_failed, 1);
    EXPECT_EQ(rig.outcomes.count(QUEUE_LOG_FAILED, "symbolic link"), 4) << rig.outcomes.all();
    // Refused, not retried.
    EXPECT_EQ(rig.dialogue.all().find("RETR /x/size-100"), std::string::npos);
}

// Mirroring: a dry run creates nothing on either side and reports the plan; uploads leave out
// our own partial downloads; with skip_unchanged a second run moves nothing, both ways.
TEST(QueueReal, DryRunPartialFilesAndUnchangedFiles) {
    server_login s;
    ASSERT_TRUE(server_from_env("VSFTPD", s));
    temp_dir tmp;
    const std::string area = unique_name("jqm");
    const std::string remote_root = s.home + "/" + area;
    fs::create_directories(remote_root);
    chown_tree(remote_root);
    fs::create_directories(tmp.file("up/sub"));
    write_bytes(tmp.file("up/a.txt"), "alpha");
    write_bytes(tmp.file("up/sub/c.txt"), "gamma");
    write_bytes(tmp.file("up/b.bin.kqv-part"), "half");
    fs::create_directory_symlink(".", tmp.file("up/sub/self"));  // read through, but only once
    queue_rig rig;
    ASSERT_TRUE(rig.connect(s, 2, 1));

    rig.queue.dry_run = 1;
    ASSERT_EQ(rig.add(0, "up", tmp.path(), "/" + area, true), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    EXPECT_FALSE(fs::exists(remote_root + "/up"));
    EXPECT_EQ(rig.outcomes.count(QUEUE_LOG_PLAN, "mkdir /" + area + "/up\r\n"), 1) << rig.outcomes.all();
    EXPECT_EQ(rig.outcomes.count(QUEUE_LOG_PLAN, "upload " + tmp.file("up/a.txt") + " -> /" + area + "/up/a.txt"), 1);
    EXPECT_EQ(rig.outcomes.count(QUEUE_LOG_PLAN, "upload " + tmp.file("up/sub/c.txt")), 1);
    EXPECT_EQ(rig.outcomes.count(-1, "kqv-part"), 0);
    EXPECT_EQ(rig.queue.totals().files_planned, 2);
    EXPECT_EQ(rig.queue.totals().files_done, 0);

    rig.queue.dry_run = 0;
    rig.queue.skip_unchanged = 1;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(rig.add(0, "up", tmp.path(), "/" + area, true), 0);
        ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    }
    EXPECT_EQ(tree_of(remote_root + "/up"),
              (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"sub/c.txt", "gamma"}}));
    queue_totals t = rig.queue.totals();
    EXPECT_EQ(t.files_done, 2);
    EXPECT_EQ(t.files_skipped, 2);
    EXPECT_FALSE(fs::exists(remote_root + "/up/sub/self"));
    EXPECT_EQ(rig.outcomes.count(QUEUE_LOG_FAILED, "skipped " + tmp.file("up/sub/self") + ": a link back"), 3)
        << rig.outcomes.all();

    // Down into another folder twice: the second time everything is unchanged. A changed size
    // is fetched again.
    fs::create_directories(tmp.file("down"));
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(rig.add(1, "up", tmp.file("down"), "/" + area, true), 0);
        ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    }
    EXPECT_EQ(tree_of(tmp.file("down")), tree_of(remote_root));
    t = rig.queue.totals();
    EXPECT_EQ(t.files_done, 4);
    EXPECT_EQ(t.files_skipped, 4);
    write_bytes(tmp.file("down/up/a.txt"), "alph");
    ASSERT_EQ(rig.add(1, "up", tmp.file("down"), "/" + area, true), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    EXPECT_EQ(read_bytes(tmp.file("down/up/a.txt")), "alpha");
    EXPECT_EQ(rig.queue.totals().files_done, 5);
    fs::remove_all(remote_root);
}

// ---- stop and remove while transfers run

TEST(QueueStress, ThousandStopAndRemoveRequestsWhileTransfersRun) {
    server_login s;
    ASSERT_TRUE(server_from_env("VSFTPD", s));
    temp_dir tmp;
    const std::string area = unique_name("jqs");
    const std::string remote_root = s.home + "/" + area;
    fs::create_directories(remote_root);
    for (int i = 0; i < 30; ++i) write_bytes(remote_root + "/f" + std::to_string(i), random_bytes(200000, i));
    chown_tree(remote_root);
    queue_rig rig;
    ASSERT_TRUE(rig.connect(s, 4, 2));
    std::mt19937 g(5);
    int requests = 0;
    for (int round = 0; requests < 1000; ++round) {
        if (rig.queue.count() < 10)
            for (int i = 0; i < 30; ++i)
                rig.add(1, "f" + std::to_string(i), tmp.path(), "/" + area, false, 200000);
        auto items = rig.queue.snapshot();
        std::vector<queue_item_id> pick;
        for (queue_item_id i : items)
            if (g() % 4 == 0) pick.push_back(i);
        const int what = static_cast<int>(g() % 3);
        if (what == 0) rig.queue.stop_items(pick, QUEUE_STOPPED);
        else if (what == 1) rig.queue.stop_items(pick, QUEUE_REMOVE);
        else rig.queue.resume_items(pick);
        requests += static_cast<int>(pick.size()) + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(g() % 5));
    }
    rig.queue.stop_all(QUEUE_REMOVE);
    ASSERT_TRUE(rig.queue.wait_until_empty(30000));
    rig.queue.kill_all();
    EXPECT_EQ(rig.queue.count(), 0);
    EXPECT_EQ(rig.queue.connection_count(), 0);
    // Still works afterwards.
    fs::create_directories(tmp.file("again"));
    ASSERT_EQ(rig.add(1, "f0", tmp.file("again"), "/" + area, false, 200000), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    EXPECT_EQ(read_bytes(tmp.file("again/f0")), read_bytes(remote_root + "/f0"));
    rig.queue.shutdown();
    fs::remove_all(remote_root);
}

// ---- sizes

TEST(QueueItems, SizesAbove4GiBStayWhole) {
    // What the view is told of each item added.
    struct recording_view : headless_queue_host {
        std::vector<std::tuple<int64_t, std::string, std::string>> added_items;
        void item_added(ftp_queue_item& item) override {
            added_items.emplace_back(item.size, item.local_path.str(), item.remote_path.str());
        }
    } host;
    ftp_queue_process_manager queue;
    queue.browser = &host;
    queue.view = &host;
    queue.init();  // not started: items only wait
    queue_transfer_request r;
    r.name = "big.iso";
    r.local_folder = "/tmp";
    r.remote_folder = "/pub";
    r.size = int64_t(6) << 30;
    ASSERT_EQ(queue.enqueue_transfer(r), 0);
    vxfile_node node;
    node.name.assign("huge");
    node.size = (uint64_t(1) << 32) + 5;
    ASSERT_EQ(queue.enqueue_node(node, "/tmp/", "/pub/", 0, 0, 0), 0);
    ASSERT_EQ(queue.snapshot().size(), 2u);
    const auto& items = host.added_items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::get<0>(items[0]), int64_t(6) << 30);
    EXPECT_EQ(std::get<0>(items[1]), (int64_t(1) << 32) + 5);
    EXPECT_EQ(std::get<1>(items[0]), "/tmp/big.iso");
    EXPECT_EQ(std::get<2>(items[1]), "/pub/huge");
    EXPECT_EQ(queue.totals().bytes_expected, (int64_t(6) << 30) + (int64_t(1) << 32) + 5);
    queue.shutdown();
}

TEST(QueueListeners, HearOfEveryFileItemThatLeavesTheQueueUntilRemoved) {
    struct heard {
        std::mutex lock;
        std::vector<std::tuple<std::string, bool, int>> items;  // local path, failed, result
        void add(const ftp_queue_item& item, bool failed) {
            std::lock_guard<std::mutex> guard(lock);
            items.emplace_back(std::string(item.local_path.text().view()), failed, item.result);
        }
    };
    temp_dir tmp;
    // Finished good and failed, through a real transfer.
    {
        scripted_server server("queue-faults");
        ASSERT_GT(server.port(), 0);
        queue_rig rig;
        heard h;
        rig.queue.add_item_listener([&h](const ftp_queue_item& item, bool failed) { h.add(item, failed); });
        ASSERT_TRUE(rig.connect(server.login(), 1, 1));
        ASSERT_EQ(rig.add(1, "size-5000", tmp.path(), "/", false, 5000), 0);
        ASSERT_EQ(rig.add(1, "refused-file", tmp.path(), "/", false, 10), 0);
        ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
        std::lock_guard<std::mutex> guard(h.lock);
        ASSERT_EQ(h.items.size(), 2u);
        std::sort(h.items.begin(), h.items.end());
        EXPECT_EQ(std::get<0>(h.items[0]), tmp.file("refused-file"));
        EXPECT_TRUE(std::get<1>(h.items[0]));
        EXPECT_EQ(std::get<0>(h.items[1]), tmp.file("size-5000"));
        EXPECT_FALSE(std::get<1>(h.items[1]));
    }
    // Removed before it ever ran (no scheduler): failed with the cancel code; a listener taken
    // back hears nothing more.
    ftp_queue_process_manager queue;
    queue.init();
    heard h;
    const int id = queue.add_item_listener([&h](const ftp_queue_item& item, bool failed) { h.add(item, failed); });
    queue_transfer_request r;
    r.name = "never-run";
    r.local_folder = tmp.path();
    r.remote_folder = "/";
    ASSERT_EQ(queue.enqueue_transfer(r), 0);
    queue.stop_items(queue.snapshot(), QUEUE_REMOVE);
    {
        std::lock_guard<std::mutex> guard(h.lock);
        ASSERT_EQ(h.items.size(), 1u);
        EXPECT_EQ(h.items[0], std::make_tuple(tmp.file("never-run"), true, static_cast<int>(FTP_CANCELLED)));
    }
    queue.remove_item_listener(id);
    ASSERT_EQ(queue.enqueue_transfer(r), 0);
    queue.stop_items(queue.snapshot(), QUEUE_REMOVE);
    EXPECT_EQ(queue.count(), 0);
    std::lock_guard<std::mutex> guard(h.lock);
    EXPECT_EQ(h.items.size(), 1u);
}

// ---- every transfer reaches the site it was queued for

namespace {

// The same folder name on two servers, each with a file "same" of its own bytes.
struct two_sites {
    server_login a, b;
    std::string area;
    bool make() {
        if (!server_from_env("PY", a) || !server_from_env("VSFTPD", b)) return false;
        area = unique_name("sites");
        for (const server_login* s : {&a, &b}) {
            fs::create_directories(s->home + "/" + area);
            write_bytes(s->home + "/" + area + "/same", "bytes of " + s->key);
            chown_tree(s->home + "/" + area);
        }
        return true;
    }
    std::string remote_file(const server_login& s, const std::string& name) const {
        return read_bytes(s.home + "/" + area + "/" + name);
    }
};

}  // namespace

// The browser transfers on site A (an own connection stays logged into A, idle), then moves to
// site B: B's transfers go to B, in both directions, and A is never touched again.
TEST(QueueSites, AfterConnectingElsewhereTransfersReachOnlyTheNewSite) {
    two_sites sites;
    ASSERT_TRUE(sites.make());
    temp_dir tmp;
    queue_rig rig;
    rig.queue.idle_timeout = 60;
    ASSERT_TRUE(rig.connect(sites.a, 5, 1));
    ASSERT_EQ(rig.add(1, "same", tmp.path(), "/" + sites.area, false), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    EXPECT_EQ(read_bytes(tmp.file("same")), "bytes of PY");
    ASSERT_EQ(rig.queue.connection_count(), 1);  // idle, still logged into A

    // The browser moves to B.
    ftp_control& browser = rig.host.connection();
    browser.quit();
    configure(browser, sites.b);
    ASSERT_EQ(browser.log_in(), 0);

    write_bytes(tmp.file("up"), "uploaded for B");
    ASSERT_EQ(rig.add(0, "up", tmp.path(), "/" + sites.area, false), 0);
    const std::string down = tmp.file("down");
    fs::create_directories(down);
    ASSERT_EQ(rig.add(1, "same", down, "/" + sites.area, false), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();

    EXPECT_EQ(sites.remote_file(sites.b, "up"), "uploaded for B") << rig.outcomes.all();
    EXPECT_FALSE(fs::exists(sites.a.home + "/" + sites.area + "/up")) << "the upload reached the old site";
    EXPECT_EQ(sites.remote_file(sites.a, "same"), "bytes of PY");
    EXPECT_EQ(read_bytes(down + "/same"), "bytes of VSFTPD") << "the download came from the old site";
    EXPECT_GE(rig.queue.connection_count(browser.site_snapshot()), 1);
}

// Items of two sites waiting at once each go to their own site, with the browser on neither
// (folders are listed on a connection of their own then), and without own connections too.
TEST(QueueSites, ItemsOfTwoSitesEachGoToTheirOwn) {
    two_sites sites;
    ASSERT_TRUE(sites.make());
    for (int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        temp_dir tmp;
        queue_rig rig;
        ASSERT_TRUE(rig.connect(sites.a, threads, 1));
        const ftp_site_ptr site_a = rig.host.connection().site_snapshot();
        ftp_control other;
        configure(other, sites.b);
        ASSERT_EQ(other.log_in(), 0);
        const ftp_site_ptr site_b = other.site_snapshot();
        ASSERT_FALSE(same_site(site_a, site_b));
        other.quit();

        for (const auto& [site, folder] : {std::pair{site_a, std::string("a")}, std::pair{site_b, std::string("b")}}) {
            fs::create_directories(tmp.file(folder));
            queue_transfer_request r;
            r.direction = 1;
            r.name = sites.area;
            r.local_folder = tmp.file(folder);
            r.remote_folder = "/";
            r.is_folder = 1;
            r.site = site;
            ASSERT_EQ(rig.queue.enqueue_transfer(r), 0);
        }
        // The browser leaves for B meanwhile: A's items still go to A.
        ftp_control& browser = rig.host.connection();
        {
            ftp_lease lease(browser, 5000);
            ASSERT_TRUE(lease.held());
            browser.quit();
            configure(browser, sites.b);
            ASSERT_EQ(browser.log_in(), 0);
        }
        ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
        EXPECT_EQ(read_bytes(tmp.file("a") + "/" + sites.area + "/same"), "bytes of PY") << rig.outcomes.all();
        EXPECT_EQ(read_bytes(tmp.file("b") + "/" + sites.area + "/same"), "bytes of VSFTPD") << rig.outcomes.all();
    }
}

// Holds of the browser's connection nest: a caller that holds it and queues several folder
// groups keeps it through all of them (the queue's own hold does not end the caller's).
TEST(QueueSites, NestedHoldsOfTheConnectionCount) {
    server_login s;
    ASSERT_TRUE(server_from_env("PY", s));
    temp_dir tmp;
    queue_rig rig;
    ASSERT_TRUE(rig.connect(s, 0, 1));
    ftp_control& c = rig.host.connection();
    {
        ftp_lease outer(c, 2000);
        ASSERT_TRUE(outer.held());
        EXPECT_EQ(c.holds_here(), 1);
        ASSERT_EQ(rig.queue.enqueue_selection(1, {}, tmp.path(), "/", 0), 0);
        EXPECT_EQ(c.holds_here(), 1) << "the queue's hold ended the caller's";
        // Another thread cannot take it meanwhile.
        int other = 0;
        std::thread([&] { other = c.try_acquire(); }).join();
        EXPECT_EQ(other, FTP_BUSY);
    }
    EXPECT_EQ(c.holds_here(), 0);
    int other = -1;
    std::thread([&] {
        other = c.try_acquire();
        if (other == 0) c.release();
    }).join();
    EXPECT_EQ(other, 0);
}

// Many site switches of the browser while transfers of both sites run: every file reaches the
// site it was queued for (run under ThreadSanitizer as well).
TEST(QueueStress, SiteSwitchesWhileTransfersRun) {
    two_sites sites;
    ASSERT_TRUE(sites.make());
    temp_dir tmp;
    queue_rig rig;
    ASSERT_TRUE(rig.connect(sites.a, 3, 1));
    ftp_control& browser = rig.host.connection();
    int queued[2] = {0, 0};
    for (int i = 0; i < 200; ++i) {
        const bool on_b = i % 2 == 1;
        {
            ftp_lease lease(browser, 10000);
            ASSERT_TRUE(lease.held());
            browser.quit();
            configure(browser, on_b ? sites.b : sites.a);
            ASSERT_EQ(browser.log_in(), 0);
        }
        if (i % 10 < 2) {
            const std::string folder = tmp.file(std::to_string(i));
            fs::create_directories(folder);
            ASSERT_EQ(rig.add(1, "same", folder, "/" + sites.area, false), 0);
            ++queued[on_b];
        }
    }
    ASSERT_TRUE(rig.queue.wait_until_empty(60000)) << rig.outcomes.all();
    int seen[2] = {0, 0};
    for (int i = 0; i < 200; ++i) {
        const std::string file = tmp.file(std::to_string(i)) + "/same";
        if (!fs::exists(file)) continue;
        const bool on_b = i % 2 == 1;
        EXPECT_EQ(read_bytes(file), on_b ? "bytes of VSFTPD" : "bytes of PY") << i;
        ++seen[on_b];
    }
    EXPECT_EQ(seen[0], queued[0]);
    EXPECT_EQ(seen[1], queued[1]);
}

// ---- existing targets, resumed and failed transfers, sizes

namespace {

// Answers the existing-target question as told and keeps every question it was asked.
struct told_asker : existing_target_asker {
    std::mutex lock;
    std::vector<existing_target_question> asked;
    existing_target_answer answer;
    existing_target_answer ask_existing_target(const existing_target_question& q) override {
        std::lock_guard<std::mutex> guard(lock);
        asked.push_back(q);
        return answer;
    }
};

void set_mtime(const std::string& path, time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Waits until done() holds (at most timeout_ms): whether it did.
template <typename F>
bool eventually(F done, int timeout_ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int64_t size_or_minus(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

queue_transfer_request file_request(int direction, const std::string& name, const std::string& local,
                                     const std::string& remote, int64_t size) {
    queue_transfer_request r;
    r.direction = direction;
    r.name = name;
    r.local_folder = local;
    r.remote_folder = remote;
    r.size = size;
    return r;
}

uint32_t state_of(queue_rig& rig, queue_item_id id) {
    uint32_t state = 0;
    int32_t attempt = 0;
    return rig.queue.item_state(id, state, attempt) ? state : 0;
}

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; ++at) ++n;
    return n;
}

}  // namespace

// Two existing targets, both ways: "a" a shorter, older beginning of its source, "b" other
// bytes and newer than its source; "a (1)" is taken. The first question's answer, given for the
// rest of the queue, decides both files; the second is never asked.
TEST(QueueExistingTarget, EachAnswerGivenForTheRestDecidesEveryTarget) {
    server_login s;
    ASSERT_TRUE(server_from_env("VSFTPD", s));
    struct answer_case {
        existing_target_action action;
        const char* shown;
        bool a_replaced, b_replaced, b_continued, renamed;
        int skipped;
    };
    const answer_case cases[] = {
        {existing_target_action::overwrite, "overwrite", true, true, false, false, 0},
        {existing_target_action::overwrite_if_newer, "if newer", true, false, false, false, 1},
        {existing_target_action::resume, "resume", true, false, true, false, 0},
        {existing_target_action::rename, "rename", false, false, false, true, 0},
        {existing_target_action::skip, "skip", false, false, false, false, 2},
    };
    const std::string a = random_bytes(20000, 1), b = random_bytes(20000, 2), a_start = a.substr(0, 5000);
    for (int direction : {1, 0}) {
        for (const answer_case& c : cases) {
            SCOPED_TRACE(std::string(direction ? "download, " : "upload, ") + c.shown);
            temp_dir tmp;
            const std::string area = unique_name("jqx");
            const std::string remote_root = s.home + "/" + area;
            fs::create_directories(remote_root);
            const std::string source = direction == 1 ? remote_root : tmp.path();
            const std::string target = direction == 1 ? tmp.path() : remote_root;
            write_bytes(source + "/a", a);
            write_bytes(source + "/b", b);
            write_bytes(target + "/a", a_start);
            write_bytes(target + "/b", "local-b");
            write_bytes(target + "/a (1)", "taken");
            set_mtime(target + "/a", 978307200);  // 2001
            set_mtime(target + "/b", std::time(nullptr) + 2 * 86400);
            chown_tree(remote_root);

            told_asker asker;
            asker.answer.action = c.action;
            asker.answer.same_for_rest = true;
            queue_rig rig;
            rig.queue.target_asker = &asker;
            ASSERT_TRUE(rig.connect(s, 1, 1));
            for (const char* name : {"a", "b"}) {
                queue_transfer_request r = file_request(direction, name, tmp.path(), "/" + area, 20000);
                r.existing_target = -1;  // the queue's rule: ask
                ASSERT_EQ(rig.queue.enqueue_transfer(r), 0);
            }
            ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();

            EXPECT_TRUE(read_bytes(target + "/a") == (c.a_replaced ? a : a_start));
            EXPECT_TRUE(read_bytes(target + "/b") ==
                        (c.b_replaced ? b : c.b_continued ? "local-b" + b.substr(7) : "local-b"));
            EXPECT_EQ(read_bytes(target + "/a (1)"), "taken");
            if (c.renamed) {
                EXPECT_TRUE(read_bytes(target + "/a (2)") == a);
                EXPECT_TRUE(read_bytes(target + "/b (1)") == b);
            } else {
                EXPECT_FALSE(fs::exists(target + "/a (2)"));
            }
            ASSERT_EQ(asker.asked.size(), 1u);
            const existing_target_question& q = asker.asked[0];
            EXPECT_EQ(q.direction, direction);
            EXPECT_EQ(q.source_size, 20000);
            EXPECT_EQ(q.target_size, 5000);
            EXPECT_TRUE(q.can_resume);
            EXPECT_EQ(q.free_name, "a (2)");
            EXPECT_EQ(q.target_time, 978307200);
            const queue_totals t = rig.queue.totals();
            EXPECT_EQ(t.files_skipped, c.skipped);
            EXPECT_EQ(t.files_failed, 0);
            EXPECT_EQ(t.files_done, 2 - c.skipped);
            EXPECT_EQ(rig.outcomes.count(QUEUE_LOG_FAILED, ""), 0) << rig.outcomes.all() << rig.dialogue.all();
            rig.queue.shutdown();
            fs::remove_all(remote_root);
        }
    }
}

// Without an asker (the command-line client) the rule applies without a question; "ask" then
// means the old way: the target is replaced.
TEST(QueueExistingTarget, WithoutAnAskerTheRuleAppliesAndAskReplaces) {
    scripted_server server("queue-resume");
    ASSERT_GT(server.port(), 0);
    for (const auto& [rule, replaced] : {std::pair{existing_target_action::ask, true},
                                         std::pair{existing_target_action::skip, false}}) {
        temp_dir tmp;
        write_bytes(tmp.file("size-3000"), "mine");
        queue_rig rig;
        rig.queue.existing_target_default = static_cast<int32_t>(rule);
        ASSERT_TRUE(rig.connect(server.login(), 1, 1));
        queue_transfer_request r = file_request(1, "size-3000", tmp.path(), "/", 3000);
        r.existing_target = -1;
        ASSERT_EQ(rig.queue.enqueue_transfer(r), 0);
        ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
        EXPECT_EQ(read_bytes(tmp.file("size-3000")), replaced ? scripted_payload("size-3000") : "mine");
    }
}

// A download stopped halfway keeps its partial file; after the program ended and started again
// the next attempt asks only for the rest (REST) and the file is whole, byte for byte.
TEST(QueueResume, StoppedDownloadContinuesWithRestAfterARestart) {
    scripted_server server("queue-resume");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    const std::string name = "hold-once-size-300000";
    const std::string partial = tmp.file(name + ".kqv-part");
    {
        queue_rig rig;
        ASSERT_TRUE(rig.connect(server.login(), 1, 3));
        queue_item_id id = 0;
        ASSERT_EQ(rig.queue.enqueue_transfer(file_request(1, name, tmp.path(), "/", 300000), &id), 0);
        ASSERT_TRUE(eventually([&] { return size_or_minus(partial) == 150000; })) << rig.outcomes.all();
        rig.queue.stop_items({id}, QUEUE_STOPPED);
        ASSERT_TRUE(eventually([&] { return state_of(rig, id) == QUEUE_STOPPED; }));
        rig.queue.shutdown();
    }
    EXPECT_EQ(size_or_minus(partial), 150000);
    EXPECT_FALSE(fs::exists(tmp.file(name)));
    queue_rig rig;
    ASSERT_TRUE(rig.connect(server.login(), 1, 3));
    ASSERT_EQ(rig.queue.enqueue_transfer(file_request(1, name, tmp.path(), "/", 300000)), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    EXPECT_TRUE(read_bytes(tmp.file(name)) == scripted_payload(name));
    EXPECT_TRUE(rig.dialogue.contains("REST 150000")) << rig.dialogue.all();
    EXPECT_FALSE(fs::exists(partial));
}

// A server without REST: the stopped download starts again when it is started, and the file
// is still whole.
TEST(QueueResume, WithoutRestAStartedItemBeginsAgain) {
    scripted_server server("queue-resume-norest");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    const std::string name = "hold-once-size-200000";
    queue_rig rig;
    ASSERT_TRUE(rig.connect(server.login(), 1, 3));
    queue_item_id id = 0;
    ASSERT_EQ(rig.queue.enqueue_transfer(file_request(1, name, tmp.path(), "/", 200000), &id), 0);
    ASSERT_TRUE(eventually([&] { return size_or_minus(tmp.file(name + ".kqv-part")) == 100000; }));
    rig.queue.stop_items({id}, QUEUE_STOPPED);
    ASSERT_TRUE(eventually([&] { return state_of(rig, id) == QUEUE_STOPPED; }));
    rig.queue.resume_items({id});
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    EXPECT_TRUE(read_bytes(tmp.file(name)) == scripted_payload(name));
    EXPECT_TRUE(rig.dialogue.contains("REST 100000"));
    EXPECT_EQ(rig.queue.totals().files_done, 1);
}

// The server goes down in the middle of a transfer and refuses the next login; after the pause
// the item continues where the bytes stopped and arrives whole.
TEST(QueueResume, AfterAServerCrashTheItemContinuesOnceItIsBack) {
    scripted_server server("queue-resume");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    const std::string name = "crash-once-size-400000";
    queue_rig rig;
    rig.queue.retry_delays_ms = {100};
    ASSERT_TRUE(rig.connect(server.login(), 1, 3));
    ASSERT_EQ(rig.queue.enqueue_transfer(file_request(1, name, tmp.path(), "/", 400000)), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    EXPECT_TRUE(read_bytes(tmp.file(name)) == scripted_payload(name));
    EXPECT_TRUE(rig.dialogue.contains("421 Service not available")) << rig.dialogue.all();
    EXPECT_TRUE(rig.dialogue.contains("REST ")) << rig.dialogue.all();
    EXPECT_EQ(rig.outcomes.count(QUEUE_LOG_DOWNLOAD, name), 1);
}

// SIZE at the start decides: a file that grew since it was listed arrives whole; a server that
// sends on past what it announced is cut off soon after, and nothing of it stays on disk.
TEST(QueueSizes, GrownFilesArriveAndEndlessSendersAreCutOff) {
    scripted_server server("queue-resume");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    queue_rig rig;
    std::mutex lock;
    std::map<std::string, std::pair<int64_t, std::string>> ended;  // name -> bytes moved, message
    rig.queue.add_item_listener([&](const ftp_queue_item& item, bool) {
        std::lock_guard<std::mutex> guard(lock);
        ended[std::string(const_cast<ftp_queue_item&>(item).name.text().view())] = {
            item.moved, std::string(const_cast<ftp_queue_item&>(item).message.text().view())};
    });
    ASSERT_TRUE(rig.connect(server.login(), 2, 1));
    ASSERT_EQ(rig.queue.enqueue_transfer(file_request(1, "size-50000", tmp.path(), "/", 30000)), 0);
    ASSERT_EQ(rig.queue.enqueue_transfer(file_request(1, "endless-size-1000", tmp.path(), "/", 1000)), 0);
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    EXPECT_TRUE(read_bytes(tmp.file("size-50000")) == scripted_payload("size-50000"));
    EXPECT_FALSE(fs::exists(tmp.file("endless-size-1000")));
    EXPECT_FALSE(fs::exists(tmp.file("endless-size-1000.kqv-part")));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(ended.count("endless-size-1000"), 1u);
    EXPECT_LT(ended["endless-size-1000"].first, 4 * 1048576);
    EXPECT_NE(ended["endless-size-1000"].second.find("more than the 1000 bytes"), std::string::npos)
        << ended["endless-size-1000"].second;
    const queue_totals t = rig.queue.totals();
    EXPECT_EQ(t.files_done, 1);
    EXPECT_EQ(t.failed, 1);
}

// An item that used up its attempts stays in the queue, failed, with its reason; its partial
// file stays too, and started again it continues and arrives whole. Items added stopped wait
// for a start.
TEST(QueueFailed, AFailedItemStaysWithItsReasonAndARetryContinuesIt) {
    scripted_server server("queue-resume");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    const std::string name = "broken-twice-size-200000";
    queue_rig rig;
    std::atomic<int> failures{0};
    rig.queue.add_item_listener([&](const ftp_queue_item&, bool failed) {
        if (failed) ++failures;
    });
    ASSERT_TRUE(rig.connect(server.login(), 1, 2));
    queue_transfer_request r = file_request(1, name, tmp.path(), "/", 200000);
    r.start_stopped = true;
    queue_item_id id = 0;
    ASSERT_EQ(rig.queue.enqueue_transfer(r, &id), 0);
    EXPECT_EQ(state_of(rig, id), QUEUE_STOPPED);
    rig.queue.resume_items({id});
    ASSERT_TRUE(eventually([&] { return state_of(rig, id) == QUEUE_FAILED; })) << rig.outcomes.all();
    // Failed items do not hold up whoever waits for the queue's end.
    EXPECT_TRUE(rig.queue.wait_until_empty(10000));
    EXPECT_EQ(rig.queue.count(), 1);
    EXPECT_EQ(rig.queue.totals().failed, 1);
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(rig.outcomes.count(QUEUE_LOG_FAILED, "Download failed: /" + name), 1);
    EXPECT_GT(size_or_minus(tmp.file(name + ".kqv-part")), 0);

    rig.queue.resume_items({id});
    ASSERT_TRUE(eventually([&] { return rig.queue.count() == 0; })) << rig.outcomes.all();
    EXPECT_TRUE(read_bytes(tmp.file(name)) == scripted_payload(name));
    EXPECT_EQ(count_of(rig.dialogue.all(), "RETR /" + name), 3);
    EXPECT_TRUE(rig.dialogue.contains("REST "));
    EXPECT_EQ(rig.queue.totals().failed, 0);
    EXPECT_EQ(failures.load(), 1);
}

// A retry waits for its pause instead of following at once; stopping and starting the item
// ends the pause.
TEST(QueueFailed, ARetryWaitsItsPauseUntilTheItemIsStarted) {
    scripted_server server("queue-faults");
    ASSERT_GT(server.port(), 0);
    temp_dir tmp;
    const std::string name = "drop-once-size-70000";
    queue_rig rig;
    rig.queue.retry_delays_ms = {600000};
    ASSERT_TRUE(rig.connect(server.login(), 1, 3));
    queue_item_id id = 0;
    ASSERT_EQ(rig.queue.enqueue_transfer(file_request(1, name, tmp.path(), "/", 70000), &id), 0);
    ASSERT_TRUE(eventually([&] {
        uint32_t state = 0;
        int32_t attempt = 0;
        return rig.queue.item_state(id, state, attempt) && attempt == 2;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // three rounds and more
    EXPECT_EQ(state_of(rig, id), QUEUE_WAITING);
    EXPECT_EQ(count_of(rig.dialogue.all(), "RETR /" + name), 1);
    rig.queue.stop_items({id}, QUEUE_STOPPED);
    rig.queue.resume_items({id});
    ASSERT_TRUE(rig.queue.wait_until_empty(30000)) << rig.outcomes.all();
    EXPECT_TRUE(read_bytes(tmp.file(name)) == scripted_payload(name));
}
