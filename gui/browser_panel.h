// The browser panel: folder tree, list, path line, toolbar, status bar and menus over a
// vx_file_lister. The models read the core's rows and tree on demand; a change of rows is one
// model reset; header clicks go to the core's sort rules. UI thread only.
#pragma once

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QSet>
#include <QTreeView>
#include <QWidget>
#include <functional>
#include <vector>

#include "browsers/file_lister.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QSplitter;
class QToolBar;
class QToolButton;
class ui_services;
class vx_edit_prompt;
class vx_edit_dropdown_prompt;
class vxlang;
class browser_panel;

// The drag format between the browsers: the source panel and process, then the folder the
// entries stand in and their names (never rows: the folder may be read again before the drop).
inline constexpr const char* browser_rows_mime = "application/x-kqv-browser-rows";

class browser_list_model : public QAbstractTableModel {
    Q_OBJECT
public:
    browser_list_model(browser_panel& panel, vx_file_lister& core);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction | Qt::CopyAction; }

    // The column kinds shown, in order.
    const std::vector<int>& kinds() const { return kinds_; }
    int section_of(int kind) const;
    void begin_rows_change();
    void end_rows_change();
    bool resetting() const { return resetting_; }
    void set_kinds(std::vector<int> kinds);
    int column_alignment(int kind) const;

private:
    browser_panel& panel_;
    vx_file_lister& core_;
    std::vector<int> kinds_;
    bool resetting_ = false;
};

// The folders of the core's tree, with the places (home, volumes) as the first top rows.
class browser_tree_model : public QAbstractItemModel {
    Q_OBJECT
public:
    browser_tree_model(browser_panel& panel, vx_file_lister& core);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override { (void)parent; return 1; }
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A folder of the tree is dragged like a folder row of the list.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction | Qt::CopyAction; }

    struct place {
        QString title;
        QString path;
        QIcon icon;
    };
    void set_places(QList<place> places);
    const QList<place>& places() const { return places_; }
    // The place of an index, or -1.
    int place_of(const QModelIndex& index) const;
    vxfile_node* node_of(const QModelIndex& index) const;
    QModelIndex index_of(vxfile_node* node) const;
    void begin_change();
    void end_change();
    bool resetting() const { return resetting_; }
    // Reads the folders of the whole tree now, so that later reads touch no node's links (the
    // remote tree changes on another thread between the display's calls).
    void cache_all();

private:
    const std::vector<vxfile_node*>& folders_of(const vxfile_node* node) const;

    browser_panel& panel_;
    vx_file_lister& core_;
    QList<place> places_;
    mutable QHash<const vxfile_node*, std::vector<vxfile_node*>> children_;
    bool resetting_ = false;
};

// The list: keys and drops go to the panel.
class browser_list_view : public QTreeView {
    Q_OBJECT
public:
    explicit browser_list_view(browser_panel& panel);
    bool editing() const { return state() == QAbstractItemView::EditingState; }
    // The width column needs for its header and the first rows as the delegate draws them.
    int content_width(int column, int rows) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift+Tab go straight to the other browser's list.
    bool focusNextPrevChild(bool next) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions actions) override;

private:
    browser_panel& panel_;
};

// Commands the panel leaves to others (filter dialog, properties, clipboard, "open with"):
// each returns false when it is not available, and the panel then keeps the item disabled.
class browser_panel_extras {
public:
    virtual ~browser_panel_extras() = default;
    virtual bool filter_dialog(browser_panel& panel) { (void)panel; return false; }
    virtual bool properties(browser_panel& panel, const std::vector<std::string>& paths) {
        (void)panel; (void)paths; return false;
    }
    virtual bool clipboard_put(browser_panel& panel, const std::vector<std::string>& paths, bool cut) {
        (void)panel; (void)paths; (void)cut; return false;
    }
    virtual bool paste(browser_panel& panel, const std::string& folder) { (void)panel; (void)folder; return false; }
    // Fills menu with what the desktop offers for the paths ("open with").
    virtual bool fill_open_with_menu(QMenu& menu, const std::vector<std::string>& paths) {
        (void)menu; (void)paths; return false;
    }
};

class browser_panel : public QWidget, public browser_display {
    Q_OBJECT
public:
    browser_panel(vx_file_lister& core, ui_services& ui, const vxlang* language, QWidget* parent = nullptr);
    ~browser_panel() override;

    vx_file_lister& core() { return core_; }
    // The other browser's panel: drops from it become transfers into this browser's folder.
    void set_peer_panel(browser_panel* peer) { peer_panel_ = peer; }
    browser_panel* peer_panel() const { return peer_panel_; }
    // The provider of the filter dialog, properties, clipboard and "open with"; without one
    // those commands stay disabled.
    void set_extras(browser_panel_extras* extras) {
        extras_ = extras;
        update_enabling();
    }

    // browser_display
    void rows_about_to_change() override;
    void rows_changed() override;
    void selection_changed() override;
    void folder_tree_about_to_change() override;
    void folder_tree_changed(vxfile_node* node) override;
    void columns_changed() override;
    void status_text(const std::string& text) override;
    void path_text(const std::string& text) override;
    void enabling_changed(const browser_enabling& enabling) override;
    void set_busy(bool busy) override;
    void show_error(const std::string& text) override;
    void show_warning(const std::string& caption, const std::string& text) override;
    bool ask_yes_no(const std::string& caption, const std::string& text) override;
    std::string format_number(uint64_t value) override;
    std::string format_time(int32_t unix_seconds) override;
    // The two formats without a panel (no widget is touched: any thread).
    static std::string number_text(uint64_t value);
    static std::string time_text(int32_t unix_seconds);

    // Icons and type names of rows; the local panel asks the desktop.
    virtual QIcon row_icon(vxfile_node* node);
    virtual QString row_type(vxfile_node* node);
    // The caption of a tree root whose name is empty.
    QString root_caption() const { return phrase(135, QStringLiteral("/")); }
    QIcon parent_row_icon() const;

    browser_list_view* list_view() const { return list_; }
    QTreeView* tree_view() const { return tree_; }
    browser_list_model* list_model() const { return list_model_; }
    browser_tree_model* tree_model() const { return tree_model_; }
    QLineEdit* path_line() const { return path_line_; }
    QLabel* status_label() const { return status_label_; }
    QLabel* busy_picture() const { return busy_picture_; }
    QMenu* context_menu() const { return context_menu_; }
    QMenu* header_menu() const { return header_menu_; }
    QMenu* tree_menu() const { return tree_menu_; }
    QWidget* folder_pane() const { return folder_pane_; }
    // The folder pane's width in pixels: the one last seen while it was shown (kept while it is
    // hidden), and the one to give it (applied once the panel has its size).
    int folder_pane_width() const;
    void set_folder_pane_width(int width);
    // Every command, by object name ("miRename", ...).
    QAction* action(const QString& name) const;
    // The context menu's items in order (for the main window's copy).
    QList<QAction*> menu_actions() const;

    void set_folder_pane_visible(bool visible);
    // Current widths of the shown columns by kind (-1 for a hidden one).
    void current_widths(int widths[column_kinds]) const;
    void size_columns_to_content();

    // Commands (also reached through the actions).
    void open_row(int row);
    void start_rename();
    void go_up();
    void new_folder();
    void masked_select_prompt();

    // Shows a selection (one flag per row) and the sort indicator; the display calls
    // selection_changed and rows_changed come down to these with the core's values.
    void apply_selection(const std::vector<uint8_t>& selected);
    void apply_rows_changed(int sorted_column, bool inverted, int row_count);

    // The drop of data over the list at row (-1: empty space) or over a tree index.
    bool can_drop(const QMimeData* data, int row) const;
    bool drop_on_row(const QMimeData* data, int row);
    bool drop_on_tree(const QMimeData* data, const QModelIndex& index);
    // What a drag of rows carries: the folder shown and the rows' names, taken now.
    QMimeData* drag_data(const QList<int>& rows) const;
    // The drag of named entries (of this panel's browser).
    QMimeData* entries_data(const entry_names& entries) const;
    // The entries of rows as the view shows them now (none while the rows change).
    entry_names view_entries(const std::vector<int>& rows) const;

    // After the next redisplay of folder, the cursor goes to the entry name (found by name: the
    // rows change under the command). Rename, new folder, refresh and up use it.
    void keep_cursor_on(const std::string& folder, const std::string& name);
    // The same for going up: the folder left, in its parent.
    void keep_cursor_on_folder_left();

    // Renames old_name in folder to new_name; the entry is found by name when the core runs.
    void rename_on_core(const std::string& folder, const std::string& old_name, const std::string& new_name);

    // The prompts the commands use (tests answer them).
    vx_edit_prompt* folder_name_prompt() const { return folder_prompt_; }
    vx_edit_dropdown_prompt* mask_prompt() const { return mask_prompt_; }

signals:
    void folder_pane_toggled(bool visible);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Runs a call of the core where the core's operations run: here at once (the local
    // browser), on the browser's worker for the remote one.
    virtual void run_core(std::function<void()> job) { job(); }
    // Runs a multi-item operation (delete, move, make folder) with its progress window:
    // title_phrase names it, kind is the window's animation.
    virtual void run_operation(int title_phrase, int kind, std::function<void()> job) {
        (void)title_phrase;
        (void)kind;
        job();
    }
    // A subclass enables the commands it provides itself (after the groups were set).
    virtual void own_enabling(const browser_enabling& enabling) { (void)enabling; }
    // The rows selected in the view (the ".." row left out), as the view shows them now.
    std::vector<int> view_selected_rows() const;
    // A folder item of the tree was expanded before its folder was read.
    virtual void on_tree_expand(vxfile_node* node) { (void)node; }
    QString phrase(int n, const QString& fallback = {}) const;
    void add_separator_to_menu();
    std::vector<std::string> selected_paths();
    vxfile_node* drop_target_of_row(int row) const;
    // The path of the folder a drop over row goes to: the row's folder, else the folder shown.
    std::string drop_folder_of_row(int row) const;
    // Moves named entries of this browser into target_folder (a drop within the browser), as
    // an operation with its progress window.
    void drop_entries_on_self(const entry_names& entries, const std::string& target_folder);
    // Shows a folder the tree's user chose.
    virtual void open_tree_node(vxfile_node* node);

    vx_file_lister& core_;
    ui_services& ui_;
    const vxlang* language_;
    browser_panel_extras* extras_ = nullptr;
    browser_panel* peer_panel_ = nullptr;

private:
    void build();
    QAction* make_action(const QString& name, const QString& text, const QString& icon_name, void (browser_panel::*slot)());

protected:
    void update_enabling();
    void push_selection_to_core();

private:
    void apply_tree_selection();
    void on_header_clicked(int section);
    void on_header_menu(const QPoint& pos);
    void on_tree_activated(const QModelIndex& index);
    void on_context_menu(const QPoint& pos);
    void restore_expanded();

    // Commands behind the actions.
    void cmd_transfer();
    void cmd_open();
    void cmd_open_with();
    void cmd_rename();
    void cmd_delete();
    void cmd_properties();
    void cmd_up();
    void cmd_go_to();
    void cmd_refresh();
    void cmd_filter();
    void cmd_masked_select();
    void cmd_new_folder();
    void cmd_select_all();
    void cmd_invert();
    void cmd_copy_path();
    void cmd_cut();
    void cmd_copy();
    void cmd_paste();
    void cmd_folder_pane();
    void cmd_nothing() {}

    QToolBar* toolbar_ = nullptr;
    QLineEdit* path_line_ = nullptr;
    QSplitter* splitter_ = nullptr;
    int pane_width_ = 0;             // the folder pane's width while shown
    bool pane_width_pending_ = false;  // set_folder_pane_width before the splitter had a size
    void apply_folder_pane_width();
    QWidget* folder_pane_ = nullptr;
    QTreeView* tree_ = nullptr;
    browser_list_view* list_ = nullptr;
    browser_list_model* list_model_ = nullptr;
    browser_tree_model* tree_model_ = nullptr;
    QLabel* busy_picture_ = nullptr;
    QLabel* status_label_ = nullptr;
    QWidget* content_ = nullptr;
    QMenu* context_menu_ = nullptr;
    QMenu* header_menu_ = nullptr;
    QMenu* tree_menu_ = nullptr;
    QMenu* open_with_menu_ = nullptr;
    vx_edit_prompt* folder_prompt_ = nullptr;
    vx_edit_dropdown_prompt* mask_prompt_ = nullptr;
    QHash<QString, QAction*> actions_;
    QList<QAction*> menu_items_;
    QList<QAction*> entry_group_, folder_group_;
    browser_enabling enabling_;
    QSet<QString> expanded_;
    bool applying_selection_ = false;
    bool list_had_focus_ = true;
    // Where the cursor goes once its folder is shown again (empty name: nowhere).
    std::string cursor_folder_, cursor_name_;
    bool rows_changed_ = false;  // since the last selection shown
    // The first folder shown sizes the columns to their contents only when no widths were
    // stored (the layout is still the defaults); stored widths are never measured over.
    bool columns_sized_ = false;
    // Per column kind, the stored width last applied and the pixels it became: a column the
    // user left alone is saved with exactly the stored number, whatever the scale's rounding.
    int applied_width_[column_kinds] = {-1, -1, -1, -1, -1};
    int applied_pixels_[column_kinds] = {-1, -1, -1, -1, -1};
};
