/*
 * Runs one file browser, local or remote: it shows the current folder of a tree as rows with a
 * selection, columns and a sort order, and carries out its commands. A command calls
 * begin_operation, does its work and passes the result to end_operation; the helpers named
 * unbracketed expect their caller to have done so. redisplay rebuilds the rows from the tree and
 * then informs the display, which may be null. Rereading a folder can free nodes, so commands that
 * wait for an answer or another thread carry names and paths instead. Transfers run on a worker
 * thread.
 */
#include "browsers/file_lister.h"

#include "ftp/listing_modes.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>

#include "config/global_ftp_settings.h"
#include "config/vxlang.h"
#include "foundation/vxarr.h"

namespace {

// The view does not own its bytes; it is good only while v keeps its text.
std::string_view text_view(const vxval& v) { return v.text().view(); }

// Indexed by column kind. These are also the names written to the settings, so changing one makes
// parse reject layouts stored earlier.
const char* const column_names[column_kinds] = {"Name", "Size", "Type", "Modified", "Attributes"};
const int column_default_widths[column_kinds] = {150, 80, 100, 100, 100};

// Length of a valid UTF-8 sequence at s[i], 0 when the bytes there are not one.
size_t utf8_sequence(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) return 1;
    // The lead byte gives the length and the top bits of the code point. A continuation byte or a
    // lead of 0xF8 and above fits none of the forms and gives 0.
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return 0;
    // A sequence cut off by the end of the text is not valid; this check also keeps the loop below
    // inside s.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not text.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// The code point of a valid sequence of n bytes at s[i].
uint32_t utf8_code_point(std::string_view s, size_t i, size_t n) {
    // Indexed by sequence length; each mask strips the length marker from the lead byte. The
    // sequence must already have passed utf8_sequence, as nothing is checked here. E2 80 AE gives
    // 2, then 0x80, then 0x202E.
    static const unsigned char lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t cp = static_cast<unsigned char>(s[i]) & lead_mask[n];
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

}  // namespace

// The listed values all lie below 0x10000, which is why display_name can write them with four hex
// digits.
bool is_bidi_control(uint32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// ---------------------------------------------------------------- columns

column_layout column_layout::defaults() {
    column_layout l;
    for (int k = 0; k < column_kinds; ++k) l.entries.push_back({k, true, column_default_widths[k]});
    return l;
}

const char* column_layout::stored_name(int kind) {
    return kind >= 0 && kind < column_kinds ? column_names[kind] : "";
}

// Compares exactly, including letter case; -1 stands for an unknown name.
int column_layout::kind_of(std::string_view name) {
    for (int k = 0; k < column_kinds; ++k)
        if (name == column_names[k]) return k;
    return -1;
}

int column_layout::default_width(int kind) {
    return kind >= 0 && kind < column_kinds ? column_default_widths[kind] : 100;
}

// The setting is a flat list of name, visible flag and width for each column. The layout is built
// aside and moved to out at the end, so a rejected setting leaves out unchanged.
bool column_layout::parse(vxarr& setting, column_layout& out) {
    if (setting.count() != column_kinds * 3) return false;
    column_layout l;
    bool seen[column_kinds] = {};
    for (int i = 0; i < column_kinds; ++i) {
        const int kind = kind_of(setting.at(i * 3).view());
        // Together with the count check above, refusing unknown and repeated names guarantees that
        // each kind occurs exactly once.
        if (kind < 0 || seen[kind]) return false;
        seen[kind] = true;
        const bool visible = setting.at(i * 3 + 1).as_int() != 0;
        const int width = std::max(column_min_width, setting.at(i * 3 + 2).as_int());
        // The name column is shown even if the setting hides it, matching toggle, which refuses to
        // hide it.
        l.entries.push_back({kind, visible || kind == COLUMN_NAME, width});
    }
    out = std::move(l);
    return true;
}

// Writes the same triples that parse reads, in display order and with hidden columns included, so
// their widths and places survive.
void column_layout::store(vxarr& setting) const {
    setting.clear();
    for (const column_entry& e : entries) {
        setting.push(vxval(stored_name(e.kind)));
        setting.push(vxval(e.visible ? 1 : 0));
        setting.push(vxval(e.width));
    }
}

std::vector<int> column_layout::visible_kinds() const {
    std::vector<int> out;
    for (const column_entry& e : entries)
        if (e.visible) out.push_back(e.kind);
    return out;
}

void column_layout::take_widths(const int current[column_kinds]) {
    // A negative current width means there is none to take, and the stored one stays. Hidden
    // columns keep theirs as well.
    for (column_entry& e : entries)
        if (e.visible && current[e.kind] >= 0) e.width = std::max(column_min_width, current[e.kind]);
}

// Shows or hides one column and gives false, changing nothing, for the name column or an unknown
// kind. With Type hidden in Name, Size, Type, Modified, showing it gives Name, Size, Modified,
// Type.
bool column_layout::toggle(int kind, const int current[column_kinds]) {
    if (kind == COLUMN_NAME || kind < 0 || kind >= column_kinds) return false;
    std::vector<column_entry> out;
    // Points into entries, so entries must stay untouched until the new list replaces it at the
    // end.
    const column_entry* toggled = nullptr;
    for (const column_entry& e : entries)
        if (e.kind == kind) toggled = &e;
    if (!toggled) return false;
    const bool showing = !toggled->visible;
    // The visible columns other than the toggled one keep their order and current widths...
    for (const column_entry& e : entries)
        if (e.visible && e.kind != kind)
            out.push_back({e.kind, true, current[e.kind] >= 0 ? std::max(column_min_width, current[e.kind]) : e.width});
    // ...a column being shown comes after them...
    if (showing) out.push_back({kind, true, toggled->width});
    // ...and the hidden ones follow as stored.
    for (const column_entry& e : entries) {
        const bool written = std::any_of(out.begin(), out.end(), [&](const column_entry& o) { return o.kind == e.kind; });
        // Catches the columns not yet written: those already hidden, and the one now being hidden.
        // The latter keeps its width on screen, so it returns at that width when shown again.
        if (!written) out.push_back({e.kind, false, e.kind == kind && current[kind] >= 0 ? std::max(column_min_width, current[kind]) : e.width});
    }
    entries = std::move(out);
    return true;
}

// ---------------------------------------------------------------- names

std::vector<std::string> entry_names::paths(char separator) const {
    std::vector<std::string> out;
    std::string base = folder;
    while (base.size() > 1 && base.back() == separator) base.pop_back();
    // Exactly one separator ends up between folder and name: "/pub/" and "a" give "/pub/a", and
    // the root "/" gives "/a" because the loop above leaves a single character alone.
    if (base.empty() || base.back() != separator) base += separator;
    for (const std::string& n : names) out.push_back(base + n);
    return out;
}

// ---------------------------------------------------------------- transfers

// One thread that hands the transfers to the sink in the order given; it stays until the
// browser goes. Lock order: mutex_ is held only to queue and take jobs, never while a job runs.
class vx_file_lister::transfer_worker {
public:
    // Jobs still queued are run, not dropped: the thread leaves its loop only when stopping_ is
    // set and the queue is empty. The lock is released before the join, since the thread needs it
    // to finish.
    ~transfer_worker() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void post(std::function<void()> job) {
        std::lock_guard<std::mutex> guard(mutex_);
        jobs_.push_back(std::move(job));
        // The thread starts with the first job, so a browser that transfers nothing never has one.
        // It blocks on the mutex until this call releases it.
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        changed_.notify_all();
    }
    // Waits until every job posted so far has run.
    void wait() {
        std::unique_lock<std::mutex> guard(mutex_);
        // An empty queue is not enough, because the last job is taken out before it runs. For the
        // same reason a job must not call wait: running_ would stay true and the call would never
        // return.
        changed_.wait(guard, [&] { return jobs_.empty() && !running_; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> guard(mutex_);
        for (;;) {
            changed_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
            // The queue is tested rather than stopping_, so that remaining jobs are worked off
            // first.
            if (jobs_.empty()) return;  // stopping with nothing left
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            running_ = true;
            // Released while the job runs, so post can queue more in the meantime. The job was
            // moved out and removed beforehand, so changes to the queue cannot touch it.
            guard.unlock();
            job();
            guard.lock();
            running_ = false;
            // Wakes wait, which may be looking for the moment the last job ends.
            changed_.notify_all();
        }
    }

    // Guards the queue and both flags.
    std::mutex mutex_;
    // Shared by the worker, which waits for jobs, and by callers of wait, which wait for none;
    // hence notify_all, as waking a single thread could pick the wrong one.
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// ---------------------------------------------------------------- lister

uint64_t total_size(const std::vector<vxfile_node*>& nodes) {
    uint64_t sum = 0;
    for (const vxfile_node* n : nodes)
        if (n) sum += n->size;
    return sum;
}

vx_file_lister::vx_file_lister(bool remote, global_ftp_settings& settings, const vxlang* language)
    : is_remote(remote), settings_(settings), language_(language), transfers_(std::make_unique<transfer_worker>()) {
    columns_ = column_layout::defaults();
    tree().sort_key = sort_key();
}

// Queued jobs hold a pointer to this browser and pass it to the sink, so they have to be finished
// before the members go.
vx_file_lister::~vx_file_lister() { join_transfers(); }

// Leaves a copy of the shown path under a mutex of its own, so the peer browser can ask for it
// from another thread without touching this tree. Without a current folder the copy is empty,
// which transfer_entries takes as no destination.
void vx_file_lister::publish_folder() {
    std::lock_guard<std::mutex> guard(published_mutex_);
    published_folder_ = current_folder_ ? shown_path_ : std::string();
}

std::string vx_file_lister::published_folder() const {
    std::lock_guard<std::mutex> guard(published_mutex_);
    return published_folder_;
}

// A missing language or phrase gives an empty string, so callers can join phrases without
// checking.
std::string vx_file_lister::phrase(int n) const {
    const char* p = language_ ? language_->phrase(n) : nullptr;
    return p ? p : "";
}

std::string vx_file_lister::error_text(int code) {
    if (code == BROWSER_MESSAGE) return last_message;
    return {};
}

// This version knows no paths: it clears out and gives false. Callers take false as nothing to act
// on, so selected_entries comes back empty and build_move_into fails.
bool vx_file_lister::path_of(const vxfile_node* node, std::string& out) {
    (void)node;
    out.clear();
    return false;
}

// Receives the code of a refused begin_operation as well as the result of the work, so both kinds
// of failure are shown in one place. Zero shows nothing.
void vx_file_lister::end_operation(int code) {
    if (code == 0 || !display_) return;
    std::string text = error_text(code);
    // A failure always reaches the user, even one without a text of its own.
    if (text.empty()) text = phrase(12) + " " + std::to_string(code);
    display_->show_error(text);
}

int vx_file_lister::do_open_folder(vxfile_node* node, bool select_first) {
    (void)node;
    (void)select_first;
    return 0;
}

int vx_file_lister::do_go_to_path(const std::string& path, bool select_first) {
    (void)path;
    (void)select_first;
    return 0;
}

// Wraps one call between begin_operation and end_operation and returns from the enclosing function
// on both paths. When the start is refused, the call is not evaluated at all. An argument with
// commas at its outer level needs its own parentheses, as in set_filter, or the preprocessor would
// split it.
#define KQV_BRACKETED(call)                  \
    do {                                     \
        const int began = begin_operation(); \
        if (began != 0) {                    \
            end_operation(began);            \
            return began;                    \
        }                                    \
        const int result = (call);           \
        end_operation(result);               \
        return result;                       \
    } while (0)

int vx_file_lister::open_folder(vxfile_node* node, bool select_first) { KQV_BRACKETED(do_open_folder(node, select_first)); }
int vx_file_lister::go_to_path(const std::string& path, bool select_first) { KQV_BRACKETED(do_go_to_path(path, select_first)); }
int vx_file_lister::reload_all() { KQV_BRACKETED(do_reload_all()); }
int vx_file_lister::move(const move_list& moves) { KQV_BRACKETED(do_move(moves)); }
int vx_file_lister::remove(const entry_names& entries) {
    const int began = begin_operation();
    if (began != 0) {
        end_operation(began);
        return began;
    }
    // Found now, under the lock: what the question named, wherever it stands by now.
    const std::vector<vxfile_node*> nodes = find_entries(entries);
    // When none of the entries is left this is not a failure: find_entries has already named the
    // missing ones, and the result is 0.
    const int result = nodes.empty() ? 0 : do_delete(nodes);
    end_operation(result);
    return result;
}
int vx_file_lister::make_folder(const std::string& name) { KQV_BRACKETED(do_make_folder(name)); }
int vx_file_lister::set_filter(const file_filter_data& next) { KQV_BRACKETED((filter = next, redisplay(false), 0)); }
int vx_file_lister::request_redisplay(bool select_first) {
    KQV_BRACKETED((redisplay(select_first), 0));
}

int vx_file_lister::move_into(const std::vector<vxfile_node*>& nodes, vxfile_node* target) {
    const int began = begin_operation();
    if (began != 0) {
        end_operation(began);
        return began;
    }
    const int result = move_into_unbracketed(nodes, target);
    end_operation(result);
    return result;
}

int vx_file_lister::move_into_unbracketed(const std::vector<vxfile_node*>& nodes, vxfile_node* target) {
    move_list moves;
    // A path that cannot be built stops the whole move here, before anything has been moved.
    if (!build_move_into(nodes, target, moves)) return BROWSER_FAILED;
    const int result = do_move(moves);
    // The folders concerned are read again; the shown one through its path.
    const std::string back = shown_path_;
    // The path is passed as a copy because it goes in by reference and the call may change
    // shown_path_ itself. Its result is dropped, so the caller gets the outcome of the move.
    do_go_to_path(back, false);
    return result;
}

int vx_file_lister::open_item(vxfile_node* node) {
    // A file is not opened here and gives 0. A null node, which row_node gives for the parent row,
    // goes on to open_folder.
    if (node && !node->is_dir) return 0;
    return open_folder(node, true);
}

int vx_file_lister::reload_folder_unbracketed(vxfile_node* folder) {
    if (!folder) return BROWSER_FAILED;
    // The rows point at the children about to be removed, so they are cleared first, and the
    // display is warned before the tree changes.
    if (folder == current_folder_) clear_rows();
    if (display_) display_->folder_tree_about_to_change();
    tree().remove_children(folder);
    folder->needs_listing = 1;
    return do_open_folder(folder, false);
}

// ---------------------------------------------------------------- rows

void vx_file_lister::clear_rows() {
    if (display_) display_->rows_about_to_change();
    rows_.clear();
    selected_.clear();
    if (display_) display_->rows_changed();
}

// Null has two meanings, a row out of range or the parent row; cell_text tells them apart by the
// row number.
vxfile_node* vx_file_lister::row_node(int row) const {
    return row >= 0 && row < row_count() ? rows_[static_cast<size_t>(row)] : nullptr;
}

int32_t vx_file_lister::sort_key() const { return is_remote ? settings_.remote_sort : settings_.local_sort; }
bool vx_file_lister::sort_inverted() const { return is_remote ? settings_.remote_invert : settings_.local_invert; }

void vx_file_lister::settings_sort(int32_t key, bool inverted) {
    (is_remote ? settings_.remote_sort : settings_.local_sort) = key;
    (is_remote ? settings_.remote_invert : settings_.local_invert) = inverted;
    // The tree keeps its own copy of the key, which has to follow the setting.
    tree().sort_key = key;
}

// Attributes has no sort key, so it is never the answer; -1 means that no column matches the key.
int vx_file_lister::sorted_column() const {
    switch (sort_key()) {
        case SORT_NAME: case SORT_NAME_NOCASE: return COLUMN_NAME;
        case SORT_EXTENSION: case SORT_EXTENSION_NOCASE: return COLUMN_TYPE;
        case SORT_SIZE: return COLUMN_SIZE;
        case SORT_MODIFIED: return COLUMN_MODIFIED;
        default: return -1;
    }
}

void vx_file_lister::sort_current() {
    if (!current_folder_) return;
    tree().sort_key = sort_key();
    vxfile_node* head = tree().sort_children(current_folder_->first_child_node());
    // The sort key carries no direction, so an inverted order is made by reversing the sorted
    // children, starting from the head the sort returned.
    if (sort_inverted()) tree().reverse_children(head);
}

// Rebuilds the rows in a fixed order: warn the display, mark the children by filter, sort them,
// collect those that passed, restore a selection, then publish and announce. Sorting relinks the
// children, so it has to come before they are collected.
void vx_file_lister::redisplay(bool select_first) {
    if (display_) display_->rows_about_to_change();
    rows_.clear();
    if (current_folder_) {
        // An inactive filter passes everything: no need to match every name.
        if (filter_active()) filter.apply(tree(), current_folder_);
        else
            for (vxfile_node* n = current_folder_->first_child_node(); n; n = n->next_node()) n->passes_filter = 1;
        sort_current();
        before_redisplay();
        // A null first row stands for the parent folder, so code that walks rows_ has to expect
        // null there.
        if (current_folder_->parent_node()) rows_.push_back(nullptr);
        for (vxfile_node* n = current_folder_->first_child_node(); n; n = n->next_node())
            if (n->passes_filter) rows_.push_back(n);
    }
    // Only the first selected row survives a redisplay; the first row is chosen when asked.
    int first_selected = -1;
    for (size_t i = 0; i < selected_.size(); ++i)
        if (selected_[i]) {
            first_selected = static_cast<int>(i);
            break;
        }
    selected_.assign(rows_.size(), 0);
    if (!rows_.empty()) {
        // Falls back to the first row when nothing was selected or the old row is past the new
        // end.
        if (select_first || first_selected < 0 || first_selected >= row_count()) first_selected = 0;
        selected_[static_cast<size_t>(first_selected)] = 1;
    }
    // Done before the display check, so a browser without a display still offers its folder to the
    // peer.
    publish_folder();
    if (!display_) return;
    display_->rows_changed();
    display_->selection_changed();
    display_->path_text(shown_path_);
    display_->enabling_changed(enabling());
    // Without a folder the remote browser has nothing to count: its status line keeps what the
    // connection last said ("Not connected", "Connecting to ...").
    if (current_folder_ || !is_remote) display_->status_text(folder_status());
}

// Makes a name fit to show by spelling out control characters, broken UTF-8 and direction marks.
// The result cannot be turned back into the name, since a backslash in the name itself is kept as
// it is; use it for display and keep the real name for file operations.
std::string vx_file_lister::display_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const size_t n = utf8_sequence(name, i);
        if (n == 0 || c < 0x20 || c == 0x7F) {
            // Shown as \xNN so that every byte of the name stays visible.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            // Moves on by one byte only, so a valid sequence right after a broken byte is still
            // recognised.
            ++i;
        } else if (n > 1 && is_bidi_control(utf8_code_point(name, i, n))) {
            // A direction mark would reorder what follows it ("txt.exe" read backwards).
            const uint32_t cp = utf8_code_point(name, i, n);
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
            i += n;
        } else {
            out.append(name.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string vx_file_lister::cell_text(int row, int kind) {
    const vxfile_node* n = row_node(row);
    if (!n) {
        // A null node with a row number in range is the parent row, shown as ".." with a type text
        // and nothing else.
        if (row < 0 || row >= row_count()) return {};
        if (kind == COLUMN_NAME) return "..";
        if (kind == COLUMN_TYPE) return phrase(21);
        return {};
    }
    switch (kind) {
        case COLUMN_NAME: return display_name(text_view(n->name));
        case COLUMN_SIZE:
            // Local folders show an empty size cell; remote ones show the size held in their node.
            if (n->is_dir && !is_remote) return {};
            return display_ ? display_->format_number(n->size) : std::to_string(n->size);
        case COLUMN_TYPE: return std::string(text_view(n->type_text));
        case COLUMN_MODIFIED: return display_ ? display_->format_time(n->modified) : std::to_string(n->modified);
        case COLUMN_ATTRIBUTES:
            // The remote column shows the listing's own form ("drwxr-xr-x").
            if (is_remote) return mode_text(n->attributes, n->is_dir).str();
            return attribute_letters(n->attributes).str();
        default: return {};
    }
}

// ---------------------------------------------------------------- columns and sort

void vx_file_lister::load_columns() {
    vxarr& setting = is_remote ? settings_.remote_columns : settings_.local_columns;
    column_layout l;
    // A stored layout is used whole or not at all; anything parse rejects gives the defaults.
    columns_ = column_layout::parse(setting, l) ? l : column_layout::defaults();
    tree().sort_key = sort_key();
}

void vx_file_lister::save_columns(const int current_widths[column_kinds]) {
    // Widths are taken over before storing, or the settings would receive the old ones.
    columns_.take_widths(current_widths);
    columns_.store(is_remote ? settings_.remote_columns : settings_.local_columns);
}

int vx_file_lister::toggle_column(int kind, const int current_widths[column_kinds]) {
    const int began = begin_operation();
    if (began != 0) {
        end_operation(began);
        return began;
    }
    // A refused toggle skips the settings and the display and still ends as a success. After a
    // change the display hears of the new columns before redisplay announces new rows.
    if (columns_.toggle(kind, current_widths)) {
        columns_.store(is_remote ? settings_.remote_columns : settings_.local_columns);
        if (display_) display_->columns_changed();
        redisplay(false);
    }
    end_operation(0);
    return 0;
}

// Sorts by the clicked column; false means the click had no effect, because there are no rows or
// the column has no sort key.
bool vx_file_lister::header_clicked(int kind) {
    if (rows_.empty()) return false;
    int32_t key;
    switch (kind) {
        case COLUMN_NAME: key = settings_.case_insensitive_sort ? SORT_NAME_NOCASE : SORT_NAME; break;
        case COLUMN_TYPE: key = settings_.case_insensitive_sort ? SORT_EXTENSION_NOCASE : SORT_EXTENSION; break;
        case COLUMN_SIZE: key = SORT_SIZE; break;
        case COLUMN_MODIFIED: key = SORT_MODIFIED; break;
        default: return false;
    }
    // A second click on the same column reverses the order, another column starts uninverted. The
    // full key is compared, so after case_insensitive_sort changes, a click on the same name
    // column also starts uninverted.
    if (key == sort_key()) settings_sort(key, !sort_inverted());
    else settings_sort(key, false);
    request_redisplay(true);
    return true;
}

// ---------------------------------------------------------------- selection

void vx_file_lister::set_selection(const std::vector<int>& rows) {
    selected_.assign(rows_.size(), 0);
    for (int r : rows)
        if (r >= 0 && r < row_count()) selected_[static_cast<size_t>(r)] = 1;
}

// Gives the selected nodes a command may act on, after taking the parent row out of the selection.
// The result can be empty without a warning, when rows are selected but none of them is
// actionable.
std::vector<vxfile_node*> vx_file_lister::require_selection() {
    if (has_parent_row() && !selected_.empty()) selected_[0] = 0;
    std::vector<vxfile_node*> out;
    bool any = false;
    for (int r = 0; r < row_count(); ++r)
        if (selected_[static_cast<size_t>(r)] && rows_[static_cast<size_t>(r)]) {
            // Set before the actionable test, so that the warning means nothing was selected at
            // all.
            any = true;
            if (is_actionable(rows_[static_cast<size_t>(r)])) out.push_back(rows_[static_cast<size_t>(r)]);
        }
    if (display_) display_->selection_changed();
    if (!any && display_) display_->show_warning(phrase(374), phrase(371));
    return out;
}

entry_names vx_file_lister::selected_entries() {
    entry_names out;
    const std::vector<vxfile_node*> nodes = require_selection();
    // Without a folder path the names would be useless, so the whole result is empty.
    if (nodes.empty() || !current_folder_ || !path_of(current_folder_, out.folder)) return {};
    for (const vxfile_node* n : nodes) out.names.emplace_back(text_view(n->name));
    return out;
}

// Works from row numbers without changing the selection. The parent row, rows out of range and
// entries that are not actionable are passed over, and a name given twice is kept once.
entry_names vx_file_lister::entries_of_rows(const std::vector<int>& rows) {
    entry_names out;
    if (!current_folder_ || !path_of(current_folder_, out.folder)) return {};
    for (int r : rows) {
        const vxfile_node* n = row_node(r);
        if (!n || !is_actionable(n)) continue;
        const std::string name(text_view(n->name));
        if (std::find(out.names.begin(), out.names.end(), name) == out.names.end()) out.names.push_back(name);
    }
    return out;
}

// Turns names back into the nodes of the present tree, comparing them byte for byte. A folder that
// is no longer found leaves all its names missing. What is missing is collected into one message,
// while the entries found are still returned.
std::vector<vxfile_node*> vx_file_lister::find_entries(const entry_names& entries) {
    std::vector<vxfile_node*> out;
    std::string missing;
    vxfile_node* folder = entries.folder.empty() ? nullptr : tree().find_path(entries.folder, nullptr);
    // Runs parallel to names, so paths[i] is the full path of names[i]; it serves the message
    // only.
    const std::vector<std::string> paths = entries.paths(separator());
    for (size_t i = 0; i < entries.names.size(); ++i) {
        vxfile_node* found = nullptr;
        for (vxfile_node* c = folder ? folder->first_child_node() : nullptr; c && !found; c = c->next_node())
            if (text_view(c->name) == entries.names[i]) found = c;
        if (found && is_actionable(found)) {
            out.push_back(found);
            continue;
        }
        missing += (missing.empty() ? "" : ", ") + display_name(paths[i]);
    }
    // Skipped, and said so: the rest goes on.
    if (!missing.empty() && display_) display_->show_error(phrase(612) + missing);
    return out;
}

void vx_file_lister::select_all() {
    // The parent row is marked too. That is harmless to the totals, which skip rows without a
    // node, and require_selection clears the mark before a command acts.
    selected_.assign(rows_.size(), 1);
    if (!display_) return;
    display_->selection_changed();
    display_->status_text(folder_status());
}

void vx_file_lister::invert_selection() {
    const bool none = std::none_of(selected_.begin(), selected_.end(), [](uint8_t s) { return s != 0; });
    for (auto& s : selected_) s = none ? 1 : !s;
    if (display_) display_->selection_changed();
    show_selection_status();
}

int vx_file_lister::masked_select(const std::string& mask, int choice) {
    vxarr list;
    file_filter_data::compile_mask_list(vxval(std::string_view(mask)), list);
    // A mask without a usable piece, such as ";", leaves both the selection and last_mask as they
    // were.
    if (list.empty()) return 0;
    last_mask = mask;
    // The matches replace the previous selection instead of adding to it.
    selected_.assign(rows_.size(), 0);
    int count = 0;
    for (int r = 0; r < row_count(); ++r) {
        vxfile_node* n = rows_[static_cast<size_t>(r)];
        if (!n || !n->passes_filter) continue;
        // A link not yet resolved may be either kind.
        const bool unresolved_link = is_remote && n->is_link() && !vxfile_tree::link_target_of(n);
        // Choice 0 takes both kinds, 1 takes files, and other values take folders.
        const bool kind_ok = choice == 0 || unresolved_link || (choice == 1 ? !n->is_dir : n->is_dir);
        if (!kind_ok) continue;
        if (file_filter_data::matches(list, n->name)) {
            selected_[static_cast<size_t>(r)] = 1;
            ++count;
        }
    }
    if (display_) display_->selection_changed();
    show_selection_status();
    return count;
}

// ---------------------------------------------------------------- status and enabling

std::string vx_file_lister::folder_status() {
    if (!current_folder_) return {};
    std::vector<vxfile_node*> shown;
    for (vxfile_node* n : rows_)
        if (n) shown.push_back(n);
    const uint64_t count = shown.size();
    return phrase(142) + (display_ ? display_->format_number(count) : std::to_string(count)) + phrase(144) +
           (display_ ? display_->format_number(total_size(shown)) : std::to_string(total_size(shown)));
}

std::string vx_file_lister::selection_status() {
    std::vector<vxfile_node*> chosen;
    for (int r = 0; r < row_count(); ++r)
        if (selected_[static_cast<size_t>(r)] && rows_[static_cast<size_t>(r)]) chosen.push_back(rows_[static_cast<size_t>(r)]);
    const uint64_t count = chosen.size();
    return phrase(143) + (display_ ? display_->format_number(count) : std::to_string(count)) + phrase(144) +
           (display_ ? display_->format_number(total_size(chosen)) : std::to_string(total_size(chosen)));
}

void vx_file_lister::show_selection_status() {
    if (display_ && current_folder_) display_->status_text(selection_status());
}

browser_enabling vx_file_lister::enabling() const {
    browser_enabling e;
    e.folder_group = current_folder_ != nullptr;
    e.up = current_folder_ && current_folder_->parent_node();
    // The parent row does not count as an entry: with it there must be at least two rows, without
    // it one.
    e.entry_group = row_count() > (has_parent_row() ? 1 : 0);
    return e;
}

// Tells redisplay whether matching can be skipped. The texts that reset sets, "*" and an empty
// skip text, count as inactive. The comparison is literal, so " * " counts as active and merely
// costs the matching.
bool vx_file_lister::filter_active() const {
    if (filter.time_filter || filter.size_filter) return true;
    vxval skip(filter.files_skip);
    vxval include(filter.files_include);
    return skip.length() != 0 || !include.equals("*");
}

// ---------------------------------------------------------------- commands

std::string vx_file_lister::delete_question(const entry_names& entries) {
    if (entries.names.size() == 1) return phrase(36) + display_name(entries.names[0]) + "?";
    const auto number = [this](uint64_t n) { return display_ ? display_->format_number(n) : std::to_string(n); };
    std::string text = phrase(36) + phrase(771) + number(entries.names.size()) + phrase(772) + "\n";
    constexpr size_t named = 10;
    for (size_t i = 0; i < entries.names.size() && i < named; ++i) text += "\n" + display_name(entries.names[i]);
    if (entries.names.size() > named) text += "\n" + phrase(773) + number(entries.names.size() - named) + phrase(774);
    return text;
}

int vx_file_lister::delete_command() {
    // Names, then the question, then the entries: while the question is open the folder may
    // be read again and its nodes freed.
    const entry_names entries = selected_entries();
    if (entries.empty()) return 0;
    // With the prompt switched off, or without a display to ask through, the deletion goes ahead
    // unasked.
    if (settings_.delete_confirm_prompt && display_ && !display_->ask_yes_no(phrase(35), delete_question(entries)))
        return 0;
    return remove(entries);
}

// Gives the one move that renames node, or an empty list when there is nothing to do: no usable
// node, an empty or unchanged name, or no path.
move_list vx_file_lister::rename_moves(const vxfile_node* node, const std::string& new_name) {
    move_list out;
    if (!node || !is_actionable(node) || new_name.empty()) return out;
    // Byte-wise: a change of letter case is a rename.
    if (text_view(node->name) == new_name) return out;
    std::string path;
    if (!path_of(node, path)) return out;
    const size_t cut = path.find_last_of(separator());
    // The cut keeps the separator: for "/pub/a.txt" it is at 4, the folder is "/pub/", and the new
    // name b.txt gives "/pub/b.txt".
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    out.push_back({path, folder + new_name});
    return out;
}

int vx_file_lister::rename_row(int row, const std::string& new_name) {
    // The row is turned into folder and name first, because rename_entry looks the node up again
    // once the operation has begun.
    const entry_names entry = entries_of_rows({row});
    if (entry.empty()) return 0;
    return rename_entry(entry.folder, entry.names.front(), new_name);
}

int vx_file_lister::rename_entry(const std::string& folder, const std::string& old_name, const std::string& new_name) {
    // A name with a separator would move the entry elsewhere; the file layer refuses it below.
    if (new_name.find('/') != std::string::npos || new_name.find('\0') != std::string::npos) {
        // Kept in last_message, where error_text finds it for BROWSER_MESSAGE. It is shown
        // directly because no operation has begun that end_operation could close.
        last_message = phrase(32) + display_name(old_name) + phrase(33) + display_name(new_name);
        if (display_) display_->show_error(last_message);
        return BROWSER_MESSAGE;
    }
    if (new_name.empty() || new_name == old_name) return 0;
    const int began = begin_operation();
    if (began != 0) {
        end_operation(began);
        return began;
    }
    const std::vector<vxfile_node*> found = find_entries({folder, {old_name}});
    // If the entry has gone in the meantime the list stays empty, nothing is moved and the result
    // is 0; find_entries has already told the user.
    const move_list moves = found.empty() ? move_list() : rename_moves(found.front(), new_name);
    int result = 0;
    if (!moves.empty()) {
        result = do_move(moves);
        // The folder shown is read again, whatever the outcome.
        reload_folder_unbracketed(current_folder_);
    }
    // Reports the outcome of the rename; the result of the reload is not looked at. The reload
    // removed the folder's children, so found must not be used from here on.
    end_operation(result);
    return result;
}

// Pairs each node's path with the same name under target: "/in/a" into "/pub/" becomes "/pub/a".
// It is all or nothing: one node without a path empties the list and gives false, so no partial
// move can start.
bool vx_file_lister::build_move_into(const std::vector<vxfile_node*>& nodes, vxfile_node* target, move_list& out) {
    out.clear();
    std::string target_path;
    if (!target || !path_of(target, target_path)) return false;
    while (target_path.size() > 1 && target_path.back() == separator()) target_path.pop_back();
    if (target_path.empty() || target_path.back() != separator()) target_path += separator();
    for (const vxfile_node* n : nodes) {
        std::string old_path;
        if (!path_of(n, old_path)) {
            out.clear();
            return false;
        }
        out.push_back({old_path, target_path + std::string(text_view(n->name))});
    }
    return true;
}

bool vx_file_lister::accepts_drop(const vxfile_node* target) const {
    return target && target->is_dir && const_cast<vx_file_lister*>(this)->is_actionable(target);
}

std::vector<vxfile_node*> vx_file_lister::drop_set(std::vector<vxfile_node*> nodes, const vxfile_node* target) {
    // An entry dropped on itself cancels the whole drop. If the target is merely among the other
    // nodes, the next line takes it out and the rest still move.
    if (nodes.empty() || nodes.front() == target) return {};
    nodes.erase(std::remove(nodes.begin(), nodes.end(), target), nodes.end());
    // Nodes already in the target stay where they are.
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [&](vxfile_node* n) { return n->parent_node() == target; }),
                nodes.end());
    return nodes;
}

int vx_file_lister::drop_from_self(std::vector<vxfile_node*> nodes, vxfile_node* target) {
    if (!accepts_drop(target)) return 0;
    nodes = drop_set(std::move(nodes), target);
    if (nodes.empty()) return 0;
    return move_into(nodes, target);
}

int vx_file_lister::drop_entries(const entry_names& entries, const std::string& target_folder) {
    if (entries.empty()) return 0;
    const int began = begin_operation();
    if (began != 0) {
        end_operation(began);
        return began;
    }
    int result = 0;
    // Looked up after the operation has begun, like the entries below, because the tree may have
    // been read again since the drag started.
    vxfile_node* target = tree().find_path(target_folder, nullptr);
    if (!target || !accepts_drop(target)) {
        if (display_) display_->show_error(phrase(612) + display_name(target_folder));
    } else {
        const std::vector<vxfile_node*> nodes = drop_set(find_entries(entries), target);
        // The unbracketed form is needed, as this function has already begun the operation and
        // ends it itself.
        if (!nodes.empty()) result = move_into_unbracketed(nodes, target);
    }
    end_operation(result);
    return result;
}

int vx_file_lister::transfer_to_peer() {
    // Paths, not nodes: a refresh may free the nodes before the transfer runs.
    return transfer_entries(selected_entries());
}

int vx_file_lister::transfer_entries(const entry_names& entries) {
    if (entries.empty()) return 0;
    // The peer's folder as the peer's own thread last published it: its tree is not ours.
    const std::string destination = peer_ ? peer_->published_folder() : std::string();
    // No sink, no connection or no folder open in the peer gives a warning and 0, and nothing is
    // queued.
    if (!transfer_sink_ || destination.empty() || !transfer_sink_->connected()) {
        if (display_) display_->show_warning(phrase(196), phrase(379));
        return 0;
    }
    return transfer_paths(entries.paths(separator()), destination);
}

int vx_file_lister::transfer_paths(std::vector<std::string> paths, const std::string& destination) {
    // Checked here as well, since callers can come with paths of their own without passing through
    // transfer_entries.
    if (!transfer_sink_ || !transfer_sink_->connected()) {
        if (display_) display_->show_warning(phrase(196), phrase(379));
        return 0;
    }
    if (paths.empty()) return 0;
    // Copied to a local so that the job uses the sink set at this moment, even if transfer_sink_
    // changes before it runs. The sink must live until the job is done.
    browser_transfer_sink* sink = transfer_sink_;
    transfers_->post([this, sink, paths = std::move(paths), destination] {
        sink->enqueue_selection(*this, paths, destination);
    });
    // Zero means queued, not finished; the job runs later on the worker thread.
    return 0;
}

// Returns once all queued transfers have been handed to the sink. It must not be called from
// within enqueue_selection on the worker thread, which would then wait for itself.
void vx_file_lister::join_transfers() { transfers_->wait(); }
