// Quick compare: selects, in each browser, the shown entries whose names the other browser's
// shown folder lacks. The comparison itself is a pure function over two sibling chains; the
// command (logged-in check, worker thread, both browsers' operations) reaches the browsers
// through quick_compare_browser, which the windows implement.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "browsers/file_node.h"

enum quick_compare_choice : int {
    QC_FILES = 1,
    QC_FOLDERS = 2,
    QC_ALL = 3,
};

// One browser's shown folder.
struct quick_compare_side {
    const vxfile_node* first = nullptr;  // the shown folder's first child
    bool has_parent_row = false;         // row 0 is the parent-folder row
};

struct quick_compare_selection {
    std::vector<int> remote_rows;  // ascending
    std::vector<int> local_rows;
};

// Rows count the entries with passes_filter set, after the parent row when there is one.
// Names compare byte for byte; files and folders share one name set; a remote unresolved link
// (link bit, no target found in the tree) always takes part.
void compare_folders(int choice, const quick_compare_side& remote, const quick_compare_side& local,
                     quick_compare_selection& out);

// What the command needs of one browser.
class quick_compare_browser {
public:
    virtual ~quick_compare_browser() = default;
    // 0, or the refusal code (6003 not logged in, 6014 busy for the remote browser).
    virtual int begin_operation() = 0;
    // Shows the message of a non-zero code.
    virtual void end_operation(int code) = 0;
    virtual quick_compare_side shown_folder() = 0;
    // Clears the selection and selects rows, with the change handlers detached, inside one
    // batch update; then refreshes the selection status line.
    virtual void select_rows(const std::vector<int>& rows) = 0;
};

// Steps on the worker thread: both operations (remote first), compare, select, end both.
void run_quick_compare(int choice, quick_compare_browser& remote, quick_compare_browser& local);

// The command: when not logged_in, warn(436) is called and no thread starts (an empty thread
// is returned). Otherwise the comparison runs on the returned thread, which the caller joins.
std::thread quick_compare(int choice, bool logged_in, quick_compare_browser& remote,
                          quick_compare_browser& local, const std::function<void(int phrase)>& warn);
