// The program's main window: the menu band and command toolbar band on top, the log and queue
// docks in the top and bottom zones of this window, and the two browser docks in the middle
// zone (a nested main window, so a browser can never be dropped beside the log or queue).
// Pieces that live elsewhere (site manager, settings, sounds, help, the remote and queue panels)
// come in through setters and main_window_hooks, filled by the wiring.
#pragma once

#include <QDockWidget>
#include <QMainWindow>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browsers/remote_file_lister.h"
#include "gui/program_sounds.h"

class QAction;
class QActionGroup;
class QDockWidget;
class QMenu;
class QMenuBar;
class QToolBar;
class QToolButton;
class browser_panel;
class ftp_queue_process_manager;
class global_ftp_settings;
class local_browser_panel;
class local_panel_extras;
class ui_services;
class vx_about_box;
class vx_local_file_lister;
class vxlang;

// ---- the layout rules, without widgets

enum class window_zone { top, middle, bottom };
enum class window_panel { local_browser, remote_browser, queue, log };

// Browser panels live only in the middle zone; queue and log only in the top or bottom zone.
bool zone_accepts(window_zone zone, window_panel panel);

// The height a top or bottom zone gets back when a panel arrives in it or is shown there, by
// the first of these that is not 0: the zone's current height, the panel's height, the height
// remembered when the zone collapsed, the stored height.
int zone_height_back(int current, int panel, int remembered, int stored);

// One band of the cool bar: the menu band (id 1) and the command band (id 2).
struct cool_band {
    int id = 0;
    int position = 0;
    int width = 0;
    bool line_break = false;
    friend bool operator==(const cool_band&, const cool_band&) = default;
};
// "id,position,width,break" per band, bands joined with ";".
std::string format_cool_bands(const std::vector<cool_band>& bands);
// The bands of a stored text whose four numbers were all found; others are dropped.
std::vector<cool_band> parse_cool_bands(const std::string& text);


// What the window asks of the pieces it does not own. An empty hook leaves the command without
// effect (the wiring fills them all).
struct main_window_hooks {
    std::function<void()> site_manager;  // modal; connecting starts there (also Connect)
    std::function<void()> new_site;      // the site manager with a new site record
    std::function<void()> bookmark;      // adds the remote folder as a bookmark of the site
    std::function<void()> settings;      // the settings dialog, modal
    // The synchronization wizard with the two folders.
    std::function<void(const std::string& local_folder, const std::string& remote_folder)> synchronize;
    std::function<void()> stop_selected;  // the queue view's stop of the selected items
    std::function<void()> stop_all;       // the queue view's stop of every item (off the UI thread)
    std::function<void()> user_commands;  // the remote browser's user commands
    // Opens a page of the program folder ("help.html"); false when it could not be opened.
    std::function<bool(const QString& page)> help;
    std::function<void(int event_bit)> play_sound;
    // UI-thread part of the close: the queue view and the log stop updating.
    std::function<void()> close_prepared;
};

class kqv_main_window : public QMainWindow, public remote_status {
    Q_OBJECT
public:
    kqv_main_window(global_ftp_settings& settings, ui_services& ui, const vxlang* language, QWidget* parent = nullptr);
    ~kqv_main_window() override;

    // ---- wiring
    void set_hooks(main_window_hooks hooks) { hooks_ = std::move(hooks); }
    void set_program_folder(const QString& folder) { program_folder_ = folder; }
    // The remote browser (connection state, disconnect, quick compare, close preparation).
    void set_remote_browser(vx_ftp_file_lister* remote);
    // The queue engine (transfer type, count, stop all, close preparation).
    void set_queue(ftp_queue_process_manager* queue);
    // The panels, each docked into its own dock (the window takes ownership). A browser_panel
    // given as remote panel also gets its menu copy, folder pane item and the quick compare.
    void set_remote_panel(QWidget* panel);
    void set_queue_panel(QWidget* panel);
    void set_log_panel(QWidget* panel);

    local_browser_panel* local_panel() const { return local_panel_; }
    vx_local_file_lister& local_browser() { return *local_browser_; }
    QMainWindow* middle_zone() const { return middle_; }
    QDockWidget* dock(window_panel panel) const;
    QDockWidget* local_dock() const { return dock(window_panel::local_browser); }
    QAction* action(const QString& name) const;
    QMenuBar* menu_bar() const { return menu_bar_; }
    QToolBar* command_bar() const { return command_bar_; }
    QToolBar* menu_band() const { return menu_band_; }
    QToolButton* transfer_type_button() const { return transfer_type_button_; }
    QMenu* transfer_type_menu() const { return transfer_type_menu_; }

    // Goes to the last folder used and starts watching it.
    void start();
    // Writes the browser's layout and folder back into the settings.
    void store_settings();
    // The layout from and into the settings.
    void restore_layout();
    void save_layout();

    // "KQV - [text]"; from any thread.
    void set_status(const QString& text);
    QString window_title_text() const { return title_text_; }
    // The transfer type shown (0 binary, 1 ASCII, 2 automatic); sets the queue's.
    void set_transfer_type(int type);
    int transfer_type() const;

    // Panel visibility as the View menu does it.
    void show_panel(window_panel panel, bool visible);
    bool panel_shown(window_panel panel) const;
    // Height of a top or bottom zone now (0 when collapsed), and the one it remembers.
    int zone_height(window_zone zone) const;
    int remembered_height(window_zone zone) const;
    // Moves a queue or log panel to a zone; false when the docking rule refuses it.
    bool dock_panel(window_panel panel, window_zone zone);
    window_zone zone_of(window_panel panel) const;

    // Quick compare: 1 files, 2 folders, 3 both.
    void quick_compare(int choice);
    // Waits for the worker of a quick compare (its result then still has to reach the lists).
    void join_quick_compare();
    bool quick_compare_running() const { return comparing_; }

    // The close: asks when the queue holds items (unless ask is false, as for a signal), then
    // prepares on a worker thread and closes.
    void request_close(bool ask);
    bool close_prepared() const { return closing_; }

    // remote_status (from the remote browser's threads)
    void title_text(const std::string& text) override;
    // Any thread: the sound player hands the sound to the UI thread.
    void play_sound(int event_bit) override;
    bool queue_has_items() override;
    // On the browser's worker: the queue's kill_all.
    void empty_queue() override;
    // Any thread: shown on the UI thread (Disconnect, Bookmark).
    void connection_state(remote_state state) override;
    remote_state connection_state_shown() const { return remote_state_; }

signals:
    // Emitted on the UI thread once the close preparation is done and the window closes.
    void closing_done();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    int bands_room() const;
    void note_band_shares();

private:
    struct compare_side;
    void build_actions();
    void build_menus();
    void build_toolbar();
    QAction* make_action(const QString& name, int phrase, const QString& fallback, const QString& icon,
                         void (kqv_main_window::*slot)());
    QDockWidget* make_dock(const QString& name, int phrase, const QString& fallback, window_panel panel);
    void put_panel(QDockWidget* dock, QWidget* panel);
    void update_connected();
    void update_view_checks();
    void update_transfer_button();
    void rebuild_remote_menu();
    void open_page(const QString& page);
    void give_height_back(window_zone zone, QDockWidget* arrived);
    void apply_cool_bands(const std::vector<cool_band>& bands);
    std::vector<cool_band> current_cool_bands() const;
    std::vector<QDockWidget*> docks_in(window_zone zone, bool visible_only) const;
    void finish_close();
    void warn(int phrase, const QString& fallback);

    // Commands.
    void cmd_site_manager();
    void cmd_disconnect();
    void cmd_new_site();
    void cmd_bookmark();
    void cmd_exit();
    void cmd_stop_all();
    void cmd_stop_selected();
    void cmd_synchronize();
    void cmd_qc_all() { quick_compare(3); }
    void cmd_qc_files() { quick_compare(1); }
    void cmd_qc_folders() { quick_compare(2); }
    void cmd_user_commands();
    void cmd_settings();
    void cmd_contents() { open_page(QStringLiteral("help.html")); }
    void cmd_support() { open_page(QStringLiteral("support.html")); }
    void cmd_about();
    void cmd_web_page();
    void cmd_local_folders();
    void cmd_remote_folders();

    global_ftp_settings& settings_;
    ui_services& ui_;
    const vxlang* language_;
    main_window_hooks hooks_;
    QString program_folder_;
    QString title_text_;
    vx_ftp_file_lister* remote_ = nullptr;
    remote_state remote_state_ = remote_state::disconnected;  // as last reported (UI thread)
    ftp_queue_process_manager* queue_ = nullptr;
    browser_panel* remote_panel_ = nullptr;

    std::unique_ptr<vx_local_file_lister> local_browser_;
    // The panel's filter, properties, clipboard and "open with" (it outlives the panel).
    std::unique_ptr<local_panel_extras> local_extras_;
    local_browser_panel* local_panel_ = nullptr;
    QMainWindow* middle_ = nullptr;
    QDockWidget* docks_[4] = {};
    QMenuBar* menu_bar_ = nullptr;
    QToolBar* menu_band_ = nullptr;     // ToolBar2
    QToolBar* command_bar_ = nullptr;   // ToolBar1
    QToolButton* transfer_type_button_ = nullptr;
    QMenu* transfer_type_menu_ = nullptr;
    QMenu* local_menu_ = nullptr;
    QMenu* remote_menu_ = nullptr;
    QActionGroup* transfer_types_ = nullptr;
    vx_about_box* about_ = nullptr;
    int remembered_[3] = {0, 0, 0};
    // The top and bottom bands' shares of the room the zones share.
    double band_share_[2] = {0, 0};
    bool shares_known_ = false;
    bool share_pending_ = false;
    bool first_paint_ = true;
    bool preparing_ = false;
    bool closing_ = false;
    bool forced_ = false;  // closing without the question (a signal)
    std::thread close_thread_;
    std::thread compare_thread_;
    std::atomic<bool> comparing_{false};
    // The comparison's worker holds the remote browser until the UI thread has shown the result.
    std::mutex compare_mutex_;
    std::condition_variable compare_changed_;
    bool compare_applied_ = false;
    bool compare_cancelled_ = false;
};
