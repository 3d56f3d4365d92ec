// A remote browser with a site profile for one server, a display that records its errors and
// a log collector; jobs run on the browser's worker and are waited for.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browsers/remote_file_lister.h"
#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "config/language_keys.h"
#include "config/vxlang.h"
#include "tests/ftp/ftp_support.h"
#include "tests/support/server_site.h"

namespace remote_fixture {

// Unlike english(), this never returns null: a failed load records a test failure, once, in
// whichever test calls first, and the object is still handed out. It is never deleted, so it
// outlives every browser that uses it.
inline const vxlang* phrases() {
    static vxlang* language = [] {
        auto* l = new vxlang;
        set_language_keys(*l);
        if (l->load(vxval(KQV_PROGRAM_DIR "/vexo.bin")) != 0) ADD_FAILURE() << "no phrase file";
        return l;
    }();
    return language;
}

// Records the errors, the status lines and the path; everything else is ignored. Called from
// the browser's threads.
struct error_display : browser_display {
    // Guards the four fields below, which the browser's threads fill while a test may be reading
    // them.
    std::mutex lock;
    std::vector<std::string> errors, statuses;
    std::vector<remote_state> states;  // as the browser reported them
    std::string path;
    void rows_changed() override {}
    void selection_changed() override {}
    void folder_tree_changed(vxfile_node*) override {}
    void columns_changed() override {}
    void status_text(const std::string& t) override {
        std::lock_guard<std::mutex> g(lock);
        statuses.push_back(t);
    }
    void path_text(const std::string& t) override {
        std::lock_guard<std::mutex> g(lock);
        path = t;
    }
    void enabling_changed(const browser_enabling&) override {}
    void connection_state_changed(remote_state state) override {
        std::lock_guard<std::mutex> g(lock);
        states.push_back(state);
    }
    void set_busy(bool) override {}
    void show_error(const std::string& t) override {
        std::lock_guard<std::mutex> g(lock);
        errors.push_back(t);
    }
    // Warnings count as errors here. show_error takes the lock itself, so locking here as well
    // would lock the same non-recursive mutex twice.
    void show_warning(const std::string&, const std::string& t) override { show_error(t); }
    // Answers yes at once, so a job that asks a question goes on without a user.
    bool ask_yes_no(const std::string&, const std::string&) override { return true; }
    std::string format_number(uint64_t v) override { return std::to_string(v); }
    std::string format_time(int32_t s) override { return std::to_string(s); }
    size_t error_count() {
        std::lock_guard<std::mutex> g(lock);
        return errors.size();
    }
};

// Ties the parts together for one server. The display is declared before the browser and so
// destroyed after it, which matters because the browser is given its address.
struct connected_browser {
    global_ftp_settings settings;
    error_display display;
    ftp_test::log_collector log;
    std::unique_ptr<vx_ftp_file_lister> browser;
    ftp_profile_tree profiles;
    ftp_profile* site = nullptr;

    explicit connected_browser(const ftp_test::server_login& s, int idle_timeout = 60) {
        // Set before the browser is constructed from these settings.
        settings.idle_timeout = idle_timeout;
        browser = std::make_unique<vx_ftp_file_lister>(settings, phrases());
        browser->set_display(&display);
        log.attach(browser->connection());
        // The tree takes over the record; site only points to it. If reset_profiles gives null,
        // the site goes under the root.
        site = add_server_site(profiles, s, reset_profiles(profiles, nullptr));
    }
    // Makes a job on the worker look like a plain call. The posted lambda refers to job and result
    // on this stack frame, so wait_idle must come before the return. The result stays -1 if the
    // job never ran.
    int run(std::function<int(vx_ftp_file_lister&)> job) {
        int result = -1;
        browser->post([&] { result = job(*browser); });
        browser->wait_idle();
        return result;
    }
    int connect() { return connect(site); }
    // p is dereferenced on the worker, so it must not be null.
    int connect(ftp_profile* p) { return run([p](vx_ftp_file_lister& b) { return b.connect_profile(*p); }); }
    // The entries of the rows shown, by name.
    std::vector<std::string> row_names() {
        std::vector<std::string> out;
        // Rows without a node are skipped, so a position in the result need not be the row's
        // index.
        for (int i = 0; i < browser->row_count(); ++i)
            if (vxfile_node* n = browser->row_node(i)) out.push_back(n->name.str());
        return out;
    }
    vxfile_node* row(const std::string& name) {
        // The match is exact and the first row wins; null when no row has the name.
        for (int i = 0; i < browser->row_count(); ++i)
            if (vxfile_node* n = browser->row_node(i); n && n->name.str() == name) return n;
        return nullptr;
    }
    // The text of a column in the row of name.
    std::string cell(const std::string& name, int kind) {
        // Searches by itself instead of through row(), because cell_text needs the index, not the
        // node.
        for (int i = 0; i < browser->row_count(); ++i)
            if (vxfile_node* n = browser->row_node(i); n && n->name.str() == name) return browser->cell_text(i, kind);
        // Keeps a missing row apart from a cell with empty text.
        return "(no row)";
    }
    // How many log lines hold needle.
    int count(const std::string& needle) {
        std::lock_guard<std::mutex> g(log.lock);
        int n = 0;
        // Adds one per matching line, however often needle occurs in it: "ab ab" and "ab" give 2
        // for "ab".
        for (const std::string& l : log.lines) n += l.find(needle) != std::string::npos;
        return n;
    }
};

}  // namespace remote_fixture
