/*
 * Checks which rows a folder comparison selects on each side, and how the command around it drives
 * two browsers. The table test turns short entry strings into linked node lists, hands both to
 * compare_folders and compares the resulting row numbers. The flow test uses recording browsers
 * instead, so the order of begin, select and end calls can be checked, including what happens when
 * either side refuses to begin.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browsers/file_tree.h"
#include "sync/quick_compare.h"

namespace {

// A folder's entries: "d:name" folder, "f:name" file, "l:name" unresolved link, "h:name" hidden
// by the filter.
struct folder {
    vxfile_tree tree;
    // Takes the root as it stands at the call, so fill has to run first.
    quick_compare_side side(bool parent_row = false) { return {tree.root, parent_row}; }
};

// Expects an empty folder, since the first entry becomes the root. Each entry needs its
// two-character prefix, or substr throws; an empty list leaves the root as it was.
void fill(folder& f, const std::vector<std::string>& entries) {
    vxfile_node* last = nullptr;
    for (const std::string& e : entries) {
        auto* n = new vxfile_node;
        n->name.assign(e.substr(2).c_str());
        // A link counts as a folder here and gets the link attribute as well; the table expects
        // QC_FILES to select it but not a plain folder.
        n->is_dir = e[0] == 'd' || e[0] == 'l';
        if (e[0] == 'l') n->attributes |= REMOTE_ATTR_LINK;
        if (e[0] == 'h') n->passes_filter = 0;
        if (last) {
            last->next = n;
            n->prev = last;
        } else {
            f.tree.root = n;
        }
        last = n;
    }
}

// Expected rows count from 0 over visible entries only, and a parent row shifts them by one: with
// "f:x", "f:y" against "f:y", x is row 1 instead of 0.
struct qc_case {
    const char* what;
    int choice;
    std::vector<std::string> remote, local;
    bool remote_parent;
    std::vector<int> remote_rows, local_rows;
};

TEST(QuickCompare, SelectionTable) {
    const qc_case cases[] = {
        {"files only", QC_FILES, {"d:sub", "f:a", "f:b"}, {"d:other", "f:a", "f:c"}, false, {2}, {2}},
        {"folders only", QC_FOLDERS, {"d:sub", "f:a", "f:b"}, {"d:other", "f:a", "f:c"}, false, {0}, {0}},
        {"all", QC_ALL, {"d:sub", "f:a", "f:b"}, {"d:other", "f:a", "f:c"}, false, {0, 2}, {0, 2}},
        {"parent row shifts rows", QC_ALL, {"f:x", "f:y"}, {"f:y"}, true, {1}, {}},
        {"case matters", QC_FILES, {"f:README"}, {"f:readme"}, false, {0}, {0}},
        {"file matches folder", QC_ALL, {"f:same"}, {"d:same"}, false, {}, {}},
        {"unresolved link with files only", QC_FILES, {"l:ln", "d:dir"}, {}, false, {0}, {}},
        {"hidden entries neither take part nor hide", QC_ALL, {"h:gone", "f:seen", "f:x"}, {"h:x", "f:gone"},
         false, {0, 1}, {0}},
        {"both empty", QC_ALL, {}, {}, false, {}, {}},
    };
    for (const qc_case& c : cases) {
        folder remote, local;
        fill(remote, c.remote);
        fill(local, c.local);
        quick_compare_selection out;
        out.remote_rows = {99};  // an old selection is replaced
        compare_folders(c.choice, remote.side(c.remote_parent), local.side(), out);
        EXPECT_EQ(out.remote_rows, c.remote_rows) << c.what;
        EXPECT_EQ(out.local_rows, c.local_rows) << c.what;
    }
}

class fake_browser : public quick_compare_browser {
public:
    int refuse = 0;
    std::vector<std::string> calls;
    folder shown;
    // Starts non-empty so that a selection cleared by select_rows differs from one never touched.
    std::vector<int> selected{7};
    int begin_operation() override {
        calls.push_back("begin");
        return refuse;
    }
    void end_operation(int code) override { calls.push_back("end " + std::to_string(code)); }
    quick_compare_side shown_folder() override { return shown.side(); }
    void select_rows(const std::vector<int>& rows) override {
        calls.push_back("select");
        selected = rows;
    }
};

TEST(QuickCompare, CommandFlow) {
    fake_browser remote, local;
    fill(remote.shown, {"f:a"});
    int warned = 0;
    // Not logged in: the warning, no thread.
    std::thread none = quick_compare(QC_ALL, false, remote, local, [&](int p) { warned = p; });
    EXPECT_FALSE(none.joinable());
    EXPECT_EQ(warned, 436);
    EXPECT_TRUE(remote.calls.empty());

    std::thread t = quick_compare(QC_ALL, true, remote, local, nullptr);
    ASSERT_TRUE(t.joinable());
    // The recorded calls have no lock, so the thread must finish before they are read.
    t.join();
    EXPECT_EQ(remote.calls, (std::vector<std::string>{"begin", "select", "end 0"}));
    EXPECT_EQ(local.calls, (std::vector<std::string>{"begin", "select", "end 0"}));
    EXPECT_EQ(remote.selected, std::vector<int>{0});
    EXPECT_TRUE(local.selected.empty());  // the old selection is cleared

    // The remote browser refuses: its end gets the code, the local one is never touched.
    fake_browser r2, l2;
    r2.refuse = 6014;
    run_quick_compare(QC_ALL, r2, l2);
    EXPECT_EQ(r2.calls, (std::vector<std::string>{"begin", "end 6014"}));
    EXPECT_TRUE(l2.calls.empty());

    // The local browser is busy: nothing compared, the remote ends with 0.
    fake_browser r3, l3;
    l3.refuse = 1;
    run_quick_compare(QC_ALL, r3, l3);
    EXPECT_EQ(r3.calls, (std::vector<std::string>{"begin", "end 0"}));
    // Unlike the refusing remote browser, a local one that refuses gets no end call.
    EXPECT_EQ(l3.calls, (std::vector<std::string>{"begin"}));
}

}  // namespace
