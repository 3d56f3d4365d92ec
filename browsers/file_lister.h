// vx_file_lister: the behaviour both file browsers share (columns, sort, rows through the filter,
// status line, enabling, selection rules, move lists, drops, bracketed operations). It reaches
// the screen only through browser_display, so it runs and is tested without a display.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browsers/file_filter.h"
#include "browsers/file_tree.h"
#include "net/tls_types.h"

class vxarr;
class vxlang;
struct global_ftp_settings;

// Result codes of the browsers.
enum browser_result : int {
    BROWSER_OK = 0,
    BROWSER_FAILED = 1,
    BROWSER_BUSY = 6014,
    BROWSER_MESSAGE = 7000,  // last_message holds the full text
};

// The five columns, by their stored name.
enum browser_column : int { COLUMN_NAME, COLUMN_SIZE, COLUMN_TYPE, COLUMN_MODIFIED, COLUMN_ATTRIBUTES };
inline constexpr int column_kinds = 5;
inline constexpr int column_min_width = 5;

struct column_entry {
    int kind = COLUMN_NAME;
    bool visible = true;
    int width = 100;
};

// The column setting: fifteen values, three per column in display order (name, visible, width).
struct column_layout {
    std::vector<column_entry> entries;  // every column once, display order first

    static column_layout defaults();
    static const char* stored_name(int kind);
    static int kind_of(std::string_view stored_name);  // -1 for an unknown name
    static int default_width(int kind);

    // False (and out untouched) unless the setting is fifteen values naming each column once.
    static bool parse(vxarr& setting, column_layout& out);
    void store(vxarr& setting) const;

    std::vector<int> visible_kinds() const;
    // Show or hide a column; widths are the current widths of the visible columns (by kind,
    // -1 for a column not shown). Name is never hidden: false and nothing changes.
    bool toggle(int kind, const int current_widths[column_kinds]);
    // Widths of visible columns as shown now, minimum column_min_width.
    void take_widths(const int current_widths[column_kinds]);
};

// Which command groups are enabled.
struct browser_enabling {
    bool entry_group = false;   // a row other than ".."
    bool folder_group = false;  // a folder is shown
    bool up = false;            // the shown folder has a parent
};

// The remote browser's connection state (remote_file_lister.h).
enum class remote_state : int;

// How the core reaches the screen. Every call comes on the thread that runs the operation; the
// local browser runs its operations on the UI thread.
class browser_display {
public:
    virtual ~browser_display() = default;
    // The rows are about to change, then changed as a whole (one model reset); the
    // selection is the core's. A display must not read rows between the two calls.
    virtual void rows_about_to_change() {}
    virtual void rows_changed() = 0;
    // The core changed the selection (masked select, select all, invert, redisplay).
    virtual void selection_changed() = 0;
    // Nodes of the tree are about to be freed or added; then it changed below node (null: the
    // whole tree). A display must not read nodes between the two calls.
    virtual void folder_tree_about_to_change() {}
    virtual void folder_tree_changed(vxfile_node* node) = 0;
    virtual void columns_changed() = 0;
    virtual void status_text(const std::string& text) = 0;
    virtual void path_text(const std::string& text) = 0;
    virtual void enabling_changed(const browser_enabling& enabling) = 0;
    virtual void set_busy(bool busy) = 0;
    virtual void show_error(const std::string& text) = 0;
    virtual void show_warning(const std::string& caption, const std::string& text) = 0;
    // Yes/No question; true for Yes.
    virtual bool ask_yes_no(const std::string& caption, const std::string& text) = 0;
    // The remote browser's connection changed state (from any of its threads, the UI thread
    // too; it must not block nor call back into the browser). The local browser never calls it.
    virtual void connection_state_changed(remote_state state) { (void)state; }
    // The progress window's detail line for the item an operation works on now (any thread).
    virtual void progress_detail(const std::string& text) { (void)text; }
    // A connect ended because the server's certificate did not verify or changed from the one
    // trusted (worker thread; must not block). True when the display asks the user about it
    // (no error box is shown then); false leaves it to the error box.
    virtual bool certificate_refused(const tls_certificate_info& certificate) {
        (void)certificate;
        return false;
    }
    // Sizes and counts with the user's digit grouping; times in local time without seconds.
    virtual std::string format_number(uint64_t value) = 0;
    virtual std::string format_time(int32_t unix_seconds) = 0;
};

// Where the selected entries go for a transfer to the peer (the queue's enqueue_selection).
// Called on a worker thread; 0 on success.
class browser_transfer_sink {
public:
    virtual ~browser_transfer_sink() = default;
    virtual bool connected() = 0;
    virtual int enqueue_selection(class vx_file_lister& source, const std::vector<std::string>& paths,
                                  const std::string& destination_folder) = 0;
};

// Entries named by the folder they stand in and their names: what selections, drags, deletes,
// renames and transfers carry. Never rows or nodes: a folder read again frees its nodes and
// shifts its rows; a command finds its entries again by name when it runs.
// The bidirectional formatting characters (marks, embeddings, overrides, isolates): shown
// escaped in names, since they reorder the text around them.
bool is_bidi_control(uint32_t code_point);

struct entry_names {
    std::string folder;              // full path of the folder, as path_of gives it
    std::vector<std::string> names;  // as listed (bytes)
    bool empty() const { return names.empty(); }
    // The full path of each entry.
    std::vector<std::string> paths(char separator) const;
};

// One pair of a move list.
struct move_pair {
    std::string old_path;
    std::string new_path;
};
using move_list = std::vector<move_pair>;

class vx_file_lister {
public:
    vx_file_lister(bool remote, global_ftp_settings& settings, const vxlang* language);
    virtual ~vx_file_lister();
    vx_file_lister(const vx_file_lister&) = delete;
    vx_file_lister& operator=(const vx_file_lister&) = delete;

    void set_display(browser_display* display) { display_ = display; }
    browser_display* display() const { return display_; }
    // Sets a display the browser keeps alive as long as itself (one that outlives its window,
    // for calls still on their way from a worker thread). Set before any operation runs.
    void keep_display(std::shared_ptr<browser_display> display) {
        kept_display_ = std::move(display);
        display_ = kept_display_.get();
    }
    void set_peer(vx_file_lister* peer) { peer_ = peer; }
    void set_transfer_sink(browser_transfer_sink* sink) { transfer_sink_ = sink; }

    // The settings the browser works with (owned by the window; UI thread).
    const global_ftp_settings& settings() const { return settings_; }
    // The phrase text, empty when missing.
    std::string phrase(int n) const;

    // --- operations the subclasses supply ---
    virtual std::string error_text(int code);
    virtual bool is_actionable(const vxfile_node* node) { return node != nullptr; }
    // The full path of a node; false when it has none.
    virtual bool path_of(const vxfile_node* node, std::string& out);
    virtual int begin_operation() { return 0; }
    virtual void end_operation(int code);
    virtual bool is_busy() { return false; }
    virtual int do_open_folder(vxfile_node* node, bool select_first);
    virtual int do_go_to_path(const std::string& path, bool select_first);
    virtual int do_reload_all() { return 0; }
    virtual int do_move(const move_list& moves) { (void)moves; return 0; }
    virtual int do_delete(const std::vector<vxfile_node*>& nodes) { (void)nodes; return 0; }
    virtual int do_make_folder(const std::string& name) { (void)name; return 0; }
    virtual char separator() const { return '/'; }
    virtual void before_redisplay() {}

    // --- bracketed operations ---
    int open_folder(vxfile_node* node, bool select_first);
    int go_to_path(const std::string& path, bool select_first);
    int reload_all();
    int move(const move_list& moves);
    int move_into(const std::vector<vxfile_node*>& nodes, vxfile_node* target);
    // Deletes the named entries: they are found again under the lock; vanished ones are named.
    int remove(const entry_names& entries);
    int make_folder(const std::string& name);
    int request_redisplay(bool select_first);
    // Takes a new filter and shows the folder through it, under the operation lock (the queue
    // reads the filter from its own threads while it expands folders).
    int set_filter(const file_filter_data& next);
    // Opens a folder row (or the parent for null); files are left to the subclass.
    virtual int open_item(vxfile_node* node);

    // --- rows and display ---
    void redisplay(bool select_first);
    void sort_current();
    int row_count() const { return static_cast<int>(rows_.size()); }
    // Null for the ".." row.
    vxfile_node* row_node(int row) const;
    bool has_parent_row() const { return !rows_.empty() && rows_[0] == nullptr; }
    // The text of one cell; the ".." row shows ".." and phrase 21.
    std::string cell_text(int row, int kind);
    // Text shown for a name: bytes that are not UTF-8 and control characters escaped (\xNN),
    // bidirectional controls too (\uNNNN).
    static std::string display_name(std::string_view name);
    vxfile_node* current_folder() const { return current_folder_; }
    const std::string& shown_path() const { return shown_path_; }
    // The tree the rows and the folder pane show (the remote browser's is its connection's).
    virtual vxfile_tree& tree() { return tree_; }

    // --- columns and sort ---
    column_layout& columns() { return columns_; }
    void load_columns();
    void save_columns(const int current_widths[column_kinds]);
    int toggle_column(int kind, const int current_widths[column_kinds]);
    // A header click; false when it changed nothing (Attributes, an empty list).
    bool header_clicked(int kind);
    int32_t sort_key() const;
    bool sort_inverted() const;
    // The column the sort indicator belongs to (-1 none).
    int sorted_column() const;

    // --- selection ---
    const std::vector<uint8_t>& selection() const { return selected_; }
    void set_selection(const std::vector<int>& rows);  // from the view; no selection_changed
    bool is_selected(int row) const { return row >= 0 && row < row_count() && selected_[row]; }
    // The selection as a command needs it: ".." unselected; empty with the warning shown.
    std::vector<vxfile_node*> require_selection();
    // The same selection by name (the folder shown and the names), for a command that runs
    // later or elsewhere. Empty with the warning shown.
    entry_names selected_entries();
    // The delete question's text, naming what goes: the name of one entry, or the count and
    // the first names of several.
    std::string delete_question(const entry_names& entries);
    // The entries of rows as they are now (".." and entries not to be acted on left out).
    entry_names entries_of_rows(const std::vector<int>& rows);
    // The nodes of named entries, found in the tree now (hold the operation lock while using
    // them). An entry no longer there is left out and named in one error (phrase 612).
    std::vector<vxfile_node*> find_entries(const entry_names& entries);
    void select_all();
    void invert_selection();
    // choice 0 files and folders, 1 files, 2 folders. Gives the number selected.
    int masked_select(const std::string& mask, int choice);
    std::string last_mask;

    // --- status and enabling ---
    std::string folder_status();
    std::string selection_status();
    void show_selection_status();
    browser_enabling enabling() const;
    bool filter_active() const;

    // --- commands ---
    // The Delete command: the question (when configured), then the bracketed delete.
    int delete_command();
    // Rename in place has ended with new_name for row; case-only changes count.
    int rename_row(int row, const std::string& new_name);
    // Renames old_name in folder to new_name; the entry is found by name when the operation
    // runs (a vanished one is named, nothing else is renamed).
    int rename_entry(const std::string& folder, const std::string& old_name, const std::string& new_name);
    // The move list of a rename; empty when nothing changes or the path is unknown.
    move_list rename_moves(const vxfile_node* node, const std::string& new_name);
    // The move list of moving nodes into target.
    bool build_move_into(const std::vector<vxfile_node*>& nodes, vxfile_node* target, move_list& out);
    // A drop of nodes (from this browser) onto target. Gives the code of the move, 0 when
    // nothing happened.
    int drop_from_self(std::vector<vxfile_node*> nodes, vxfile_node* target);
    // The same for named entries dropped on the folder target_folder: found by name under the
    // operation lock, so a re-read between drag and drop moves what was dragged.
    int drop_entries(const entry_names& entries, const std::string& target_folder);
    // Whether target accepts a drop from this browser.
    bool accepts_drop(const vxfile_node* target) const;
    // Sends the selection to the peer's current folder through the sink, off the UI thread.
    // Runs on this browser's thread; the peer's folder is its published copy.
    int transfer_to_peer();
    // The same for named entries of this browser (the panel names them from the view).
    int transfer_entries(const entry_names& entries);
    // Sends paths of this browser to a folder of the peer through the sink, on the browser's
    // transfer thread (a drop of this browser's rows on the peer). Any thread. Warns when
    // there is no connection.
    int transfer_paths(std::vector<std::string> paths, const std::string& destination_folder);
    vx_file_lister* peer() const { return peer_; }
    // Waits until every transfer handed over so far has reached the sink.
    void join_transfers();
    // The folder shown, as a copy the browser's own thread published: what another thread
    // (the peer's) may read. Empty before the first folder is shown.
    std::string published_folder() const;

    // The filter (its four lists are the browser's own).
    file_filter_data filter;
    std::string last_message;
    std::atomic<bool> cancel_flag{false};
    const bool is_remote;

protected:
    // Forgets the folder's children and reads it again.
    int reload_folder_unbracketed(vxfile_node* folder);
    void set_current(vxfile_node* folder, std::string path) {
        current_folder_ = folder;
        shown_path_ = std::move(path);
        publish_folder();
    }
    // Makes shown_path_ (empty without a folder) what published_folder gives.
    void publish_folder();
    // Moves nodes into target; the caller holds the operation lock.
    int move_into_unbracketed(const std::vector<vxfile_node*>& nodes, vxfile_node* target);
    // The drop rules: nothing when the first node is the target; the target and the nodes
    // already in it are left out.
    static std::vector<vxfile_node*> drop_set(std::vector<vxfile_node*> nodes, const vxfile_node* target);
    void clear_rows();
    virtual void settings_sort(int32_t key, bool inverted);

    global_ftp_settings& settings_;
    const vxlang* language_;
    browser_display* display_ = nullptr;
    std::shared_ptr<browser_display> kept_display_;
    vx_file_lister* peer_ = nullptr;
    browser_transfer_sink* transfer_sink_ = nullptr;
    vxfile_tree tree_;
    vxfile_node* current_folder_ = nullptr;
    std::string shown_path_;
    std::vector<vxfile_node*> rows_;
    std::vector<uint8_t> selected_;
    column_layout columns_;

private:
    class transfer_worker;
    // Lock order: published_mutex_ is held only to copy the text; nothing is taken under it.
    mutable std::mutex published_mutex_;
    std::string published_folder_;
    // Runs the transfers one after the other on one thread; joined with the browser.
    std::unique_ptr<transfer_worker> transfers_;
};

// Sum of the sizes of the nodes (64-bit: above 4 GiB in full).
uint64_t total_size(const std::vector<vxfile_node*>& nodes);
