/*
 * Copies folders of the browser's node tree into plain entries that hold no pointers into it, and
 * moves the browser to a folder on behalf of other windows. The snapshot walks the whole tree and
 * the subfolder list one level, both with the same test for links. The two moving functions go
 * through do_go_to_path inside an operation; one hands the failure text to its caller, the other
 * passes the code to end_operation.
 */
#include "browsers/remote_folders.h"

#include "browsers/remote_file_lister.h"

namespace {

bool shown_as_folder(const vxfile_node* node) {
    // A link counts until a visit proves it leads to a file.
    return node->is_dir || (node->is_link() && !node->link_followed);
}

// An empty node path becomes "/", for the node and for its parent alike, so parent_path always
// equals the path of the parent's own entry.
remote_folder_entry entry_of(const vxfile_node* node) {
    remote_folder_entry e;
    e.path = vxfile_tree::node_path(node).str();
    if (e.path.empty()) e.path = "/";
    if (const vxfile_node* parent = node->parent_node()) {
        e.parent_path = vxfile_tree::node_path(parent).str();
        if (e.parent_path.empty()) e.parent_path = "/";
        e.name = std::string(node->name.text().view());
    }
    e.listed = node->needs_listing == 0;
    e.link = node->is_link();
    return e;
}

void add_folders(const vxfile_node* folder, std::vector<remote_folder_entry>& out) {
    out.push_back(entry_of(folder));
    for (const vxfile_node* c = folder->first_child_node(); c; c = c->next_node())
        if (shown_as_folder(c)) add_folders(c, out);
}

}  // namespace

std::vector<remote_folder_entry> remote_folder_snapshot(vx_ftp_file_lister& browser) {
    std::vector<remote_folder_entry> out;
    if (!browser.is_connected()) return out;
    // Top nodes are taken without the folder test, siblings of the root included.
    for (const vxfile_node* top = browser.remote_tree().root; top; top = top->next_node()) add_folders(top, out);
    return out;
}

std::vector<remote_folder_entry> remote_subfolders(const vxfile_node* folder) {
    std::vector<remote_folder_entry> out;
    if (!folder) return out;
    for (const vxfile_node* c = folder->first_child_node(); c; c = c->next_node())
        if (shown_as_folder(c)) out.push_back(entry_of(c));
    return out;
}

int visit_remote_folder(vx_ftp_file_lister& browser, const std::string& path,
                        std::vector<remote_folder_entry>& subfolders, std::string& error) {
    subfolders.clear();
    error.clear();
    const int began = browser.begin_operation();
    if (began != 0) {
        error = browser.error_text(began);
        return began;
    }
    int r = browser.do_go_to_path(path, false);
    if (r == 0) {
        // Copied before end_operation, while the connection is still held and current_node cannot
        // be moved by another operation.
        subfolders = remote_subfolders(browser.connection().current_node);
    } else {
        error = browser.error_text(r);
    }
    // The caller shows the failure; a lost connection is still taken down here.
    browser.end_operation(0);
    return r;
}

int return_to_remote_folder(vx_ftp_file_lister& browser, const std::string& path, int wait_ms) {
    // Held for the whole bracket, so the bracket takes it at once (holds nest).
    ftp_lease lease(browser.connection(), wait_ms);
    if (!lease) {
        browser.end_operation(BROWSER_BUSY);
        return BROWSER_BUSY;
    }
    int r = browser.begin_operation();
    // When the session has ended meanwhile there is no folder to go back to; r stays 0 and nothing
    // is reported.
    if (r == 0 && browser.is_connected()) r = browser.do_go_to_path(path, false);
    browser.end_operation(r);
    return r;
}
