/*
 * Finds the rows in two shown folders whose names the opposite folder lacks, and selects them in
 * both browsers. compare_folders gathers both name sets first and then checks each chain against
 * the opposite set, while run_quick_compare holds an operation open on both browsers around it.
 * The sets hold views, not copies, so the node names must stay alive and unchanged until the rows
 * are computed.
 */
#include "sync/quick_compare.h"

#include <set>
#include <string>
#include <string_view>

#include "browsers/file_tree.h"

namespace {

std::string_view name_of(const vxfile_node* n) { return n->name.text().view(); }

std::set<std::string_view> shown_names(const quick_compare_side& side) {
    std::set<std::string_view> names;
    for (const vxfile_node* n = side.first; n; n = n->next_node())
        if (n->passes_filter) names.insert(name_of(n));
    return names;
}

void select_missing(int choice, const quick_compare_side& side, bool links_always,
                    const std::set<std::string_view>& other, std::vector<int>& rows) {
    rows.clear();
    // With a parent row, shown entries a and c around a filtered-out b get rows 1 and 2; without
    // one they get 0 and 1.
    int row = side.has_parent_row ? 1 : 0;
    for (const vxfile_node* n = side.first; n; n = n->next_node()) {
        if (!n->passes_filter) continue;
        const bool unresolved_link = links_always && n->is_link() && !vxfile_tree::link_target_of(n);
        const bool takes_part = unresolved_link || (n->is_dir ? (choice & QC_FOLDERS) : (choice & QC_FILES));
        if (takes_part && !other.count(name_of(n))) rows.push_back(row);
        // Counts shown entries that take no part as well, because the browser gives them a row
        // too.
        ++row;
    }
}

}  // namespace

void compare_folders(int choice, const quick_compare_side& remote, const quick_compare_side& local,
                     quick_compare_selection& out) {
    const std::set<std::string_view> remote_names = shown_names(remote);
    const std::set<std::string_view> local_names = shown_names(local);
    select_missing(choice, remote, true, local_names, out.remote_rows);
    select_missing(choice, local, false, remote_names, out.local_rows);
}

void run_quick_compare(int choice, quick_compare_browser& remote, quick_compare_browser& local) {
    const int refused = remote.begin_operation();
    if (refused) {
        remote.end_operation(refused);
        return;
    }
    // The remote operation is already open here, so it must be ended before leaving.
    if (local.begin_operation() != 0) {
        // The local browser is busy: nothing is compared and nothing is said.
        remote.end_operation(0);
        return;
    }
    quick_compare_selection selection;
    compare_folders(choice, remote.shown_folder(), local.shown_folder(), selection);
    remote.select_rows(selection.remote_rows);
    local.select_rows(selection.local_rows);
    local.end_operation(0);
    remote.end_operation(0);
}

std::thread quick_compare(int choice, bool logged_in, quick_compare_browser& remote,
                          quick_compare_browser& local, const std::function<void(int phrase)>& warn) {
    if (!logged_in) {
        if (warn) warn(436);
        return {};
    }
    return std::thread([choice, &remote, &local] {
        try {
            run_quick_compare(choice, remote, local);
        } catch (...) {
            // A failure on the worker ends the comparison and nothing else.
        }
    });
}
