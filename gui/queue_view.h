// The queue view: the transfer queue's items as a list with icons, progress, sizes, times,
// paths, attempt and type; a small toolbar (remove all, remove selected; the Delete key does
// the latter) and the number of items; drops of browser rows become transfers. Beyond those: a
// speed column after the eleven, a drawn progress bar with its percentage, the totals of the
// queue beside the count, a context menu (start or retry, stop, remove, move to the top or the
// bottom, open the local folder, each with its key) and the quick switch of the speed limits.
//
// Threads: the engine calls item_added/changed/removed on any thread with its lock held, and
// item_progress from data threads without it. Those calls only copy what they need into the
// pending lists under the view's own lock_ (taken after the engine's, never the other way) and
// post one drain to the UI thread; they never call the engine. Rows are known by an id of the
// view's own; a pending change whose row has gone is dropped. Progress is drawn at most four
// times a second. Removal runs on the view's removal thread, so the UI thread never waits for
// the engine. The owner stops the engine (shutdown) or calls stop_updates before it destroys
// the view.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QTreeView>
#include <QWidget>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "queue/queue_host.h"
#include "queue/queue_row_rules.h"

class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QTimer;
class QToolBar;
class ftp_queue_process_manager;
class global_ftp_settings;
class ui_services;
class vxlang;
class ui_queue_manager;

// Column order of the list.
enum queue_column : int {
    QCOL_ICONS, QCOL_NAME, QCOL_PROGRESS, QCOL_SIZE, QCOL_DONE, QCOL_ELAPSED, QCOL_LEFT,
    QCOL_LOCAL, QCOL_REMOTE, QCOL_ATTEMPT, QCOL_TYPE, QCOL_SPEED
};
// The eleven stored columns and the speed (its width is not stored).
constexpr int QUEUE_VIEW_COLUMNS = QUEUE_COLUMNS + 1;
constexpr int queue_speed_width = 80;

// A row's state as the view reads it: waiting, running, stopped, or failed (any other state:
// an item kept after its last attempt failed).
enum class queue_row_state { waiting, running, stopped, failed };
queue_row_state row_state_of(uint32_t state) noexcept;

// The queue's totals as the status line shows them.
struct queue_view_totals {
    int64_t items = 0;
    int64_t bytes_left = 0;   // of the file items not failed whose size is known
    double rate = 0;          // bytes per second of the running items together
    int64_t seconds_left = -1;  // -1 unknown (nothing moving)
    int64_t failed = 0;
};

// The view's own copy of one item.
struct queue_row {
    uint64_t id = 0;  // the engine's item id
    int32_t direction = 1;
    int32_t is_folder = 0;
    uint32_t state = 1;
    int32_t attempt = 1;
    int32_t transfer_type = 0;
    int32_t overwrite_mode = 0;
    std::string name, local_path, remote_path;
    std::string message;  // why it failed, when it did
    queue_row_progress progress;
    // The speed: bytes per second, smoothed, and the sample it was last measured from.
    double speed = 0;
    int64_t sample_bytes = 0;
    int64_t sample_ms = -1;
};

class queue_list_model : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit queue_list_model(ui_queue_manager& view);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Reorders the rows (reorder does it to the view's rows); selection and current row follow
    // their items by id.
    void reorder(const std::function<void()>& reorder_rows);

private:
    friend class ui_queue_manager;
    ui_queue_manager& view_;
};

// The list: Delete removes the selection; browser rows may be dropped on it.
class queue_list_view : public QTreeView {
    Q_OBJECT
public:
    explicit queue_list_view(ui_queue_manager& view);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    ui_queue_manager& view_;
};

class ui_queue_manager : public QWidget, public queue_view {
    Q_OBJECT
public:
    ui_queue_manager(ftp_queue_process_manager& engine, global_ftp_settings& settings, ui_services& ui,
                     const vxlang* language, QWidget* parent = nullptr);
    ~ui_queue_manager() override;

    // The eleven column widths from / into the settings (q_cw).
    void load_settings();
    void store_settings();
    // The last column reaches the list's right edge (never narrower than its stored width),
    // so that rows and their selection do too.
    void fit_last_column();

    // Removes the selected items / every item, on the removal thread.
    void stop_selected();
    void stop_all();
    // Sets the selected stopped or failed items waiting again (Enter, a double click, the
    // context menu's Start).
    void resume_selected();
    // Stops the selected waiting or running items.
    void stop_items_selected();
    // Moves the selected items to the front or the end of the queue.
    void move_selected(bool to_top);
    void move_top_selected() { move_selected(true); }
    void move_bottom_selected() { move_selected(false); }
    // Opens the local folder of the current row with the desktop.
    void open_local_folder();
    // The speed limits of the settings go to the engine, or none while the switch is off.
    void apply_speed_limits();
    // Enables the context menu's commands by the selection.
    void update_actions();
    // A running row that reported nothing for two seconds moves at no speed (a stalled server
    // must not keep its last rate in the totals); now_ms on the steady clock. The view runs
    // this every second while anything runs.
    void age_speeds(int64_t now_ms);
    // Takes no more engine calls (the window's close preparation); pending changes are dropped.
    void stop_updates();

    // Drops of browser rows: the window's sink enqueues them into the other browser's folder
    // and answers whether it took them. Without a sink nothing is accepted.
    std::function<bool(const QMimeData*)> on_drop;
    bool accepts_drop(const QMimeData* data) const;
    bool drop(const QMimeData* data);

    // queue_view (any thread)
    void item_added(ftp_queue_item& item) override;
    void item_changed(ftp_queue_item& item) override;
    void item_removed(ftp_queue_item& item) override;
    void item_moved(ftp_queue_item& item, bool to_top) override;
    void item_progress(ftp_queue_item& item, int64_t bytes, int32_t seconds) override;

    // Applies what is pending now (the drain the posted call and the progress timer run).
    void apply_pending();

    QTreeView* list() const;
    queue_list_model* model() const { return model_; }
    QLabel* status_label() const { return status_; }
    QToolBar* toolbar() const { return toolbar_; }
    QAction* remove_all_action() const { return remove_all_; }
    QAction* remove_selected_action() const { return remove_selected_; }
    QAction* start_action() const { return start_; }
    QAction* stop_action() const { return stop_; }
    QAction* move_top_action() const { return move_top_; }
    QAction* move_bottom_action() const { return move_bottom_; }
    QAction* open_folder_action() const { return open_folder_; }
    QAction* speed_limits_action() const { return speed_limits_; }
    QMenu* context_menu() const { return context_menu_; }
    QLabel* totals_label() const { return totals_; }
    queue_view_totals totals() const;
    // Column widths on this screen from widths at 120 dpi, and back; never below the stored
    // pixels, so that the texts they were meant for still fit on a low-dpi screen.
    int shown_width(int stored) const;
    int stored_width(int shown) const;
    // Rows shown (the status count).
    int row_count() const { return static_cast<int>(rows_.size()); }
    const queue_row& row(int r) const { return rows_[static_cast<size_t>(r)]; }
    // Removal jobs handed to the engine so far (for tests).
    int64_t removals_done() const;

    QString phrase(int n, const QString& fallback = {}) const;
    QIcon icon_of(const queue_row& r) const;        // the kind's
    QIcon state_icon_of(const queue_row& r) const;  // the state's
    QIcon progress_icon(int step) const;
    QString state_text(const queue_row& r) const;
    // "1.5 MB/s"; empty for nothing.
    static QString rate_text(double bytes_per_second);
    const std::string& mode_letters() const { return mode_letters_; }

private:
    struct pending_change {
        enum kind_t { ADDED, CHANGED, REMOVED, MOVED_TOP, MOVED_BOTTOM } kind;
        queue_row data;  // id always; the rest for ADDED and CHANGED
    };
    struct progress_report {
        int64_t bytes;
        int32_t seconds;
    };
    struct removal_job {
        bool all = false;
        enum kind_t { REMOVE, RESUME, STOP, TOP, BOTTOM } kind = REMOVE;
        std::vector<uint64_t> items;  // engine ids; one that has gone is skipped by the engine
    };

    void build();
    void make_images();
    void snapshot(const ftp_queue_item& item, queue_row& out) const;
    void post_drain_locked();
    void update_status();
    void removal_main();
    void queue_removal(removal_job job);
    std::vector<uint64_t> selected_ids(const std::function<bool(const queue_row&)>& wanted) const;
    void rebuild_index();
    void apply_widths();

    ftp_queue_process_manager& engine_;
    global_ftp_settings& settings_;
    ui_services& ui_;
    const vxlang* language_;
    std::string mode_letters_;

    // UI thread only.
    std::vector<queue_row> rows_;
    std::unordered_map<uint64_t, int> index_;  // id -> row
    int widths_[QUEUE_VIEW_COLUMNS];
    bool fitting_ = false;  // fit_last_column is resizing: not the user's width
    queue_list_model* model_ = nullptr;
    queue_list_view* list_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QLabel* status_ = nullptr;
    QAction* remove_all_ = nullptr;
    QAction* remove_selected_ = nullptr;
    QAction* start_ = nullptr;
    QAction* stop_ = nullptr;
    QAction* move_top_ = nullptr;
    QAction* move_bottom_ = nullptr;
    QAction* open_folder_ = nullptr;
    QAction* speed_limits_ = nullptr;
    QMenu* context_menu_ = nullptr;
    QLabel* totals_ = nullptr;
    QTimer* progress_timer_ = nullptr;
    QTimer* speed_timer_ = nullptr;
    QIcon kind_icons_[4];
    QIcon state_icons_[4];
    QIcon progress_icons_[QUEUE_PROGRESS_STEPS];

    // Guarded by lock_ (taken after the engine's lock).
    mutable std::mutex lock_;
    bool closed_ = false;
    bool drain_posted_ = false;
    bool progress_armed_ = false;
    std::unordered_set<uint64_t> live_;  // ids of the items the view shows or will show
    std::vector<pending_change> changes_;
    std::unordered_map<uint64_t, progress_report> progress_;

    // The removal thread and its jobs.
    mutable std::mutex removal_lock_;
    std::condition_variable removal_wake_;
    std::deque<removal_job> removal_jobs_;
    bool removal_quit_ = false;
    int64_t removals_done_ = 0;
    std::thread removal_thread_;
    QString removal_failure_;  // why the removal thread could not start
};
