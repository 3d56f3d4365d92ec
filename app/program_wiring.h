// The program's long-lived objects: created in a fixed order at start, handed their neighbours,
// and after the window closes saved and torn down in a fixed order. Every start-up failure is a
// message box and then the same tear-down.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "config/ftp_profile.h"
#include "config/log_files.h"
#include "ftp/ftp_site.h"
#include "foundation/master_key.h"
#include "queue/queue_transfer_log.h"

class QSocketNotifier;
class kqv_log_view;
class remote_browser_panel;
class window_queue_host;
class existing_target_window_asker;
class existing_target_asker;
class desktop_notifier;
class log_hand_over;
class program_sounds;
class ui_queue_manager;
class settings_dialog;
class site_manager_dialog;
class sync_run;
class sync_wizard;
class auto_transfer_resolver;
class ftp_queue_process_manager;
class global_ftp_settings;
class headless_queue_host;
class kqv_main_window;
class listing_debug_file;
class ui_services;
class vexo_splash_form;
class vx_ftp_file_lister;
class vx_password_prompt;
class tls_trust_store;
class vxlang;

class program_wiring {
public:
    // program_folder ends in "/"; the settings, site and debug files lie in it.
    program_wiring(const vxlang* language, ui_services& ui, std::string program_folder);
    ~program_wiring();  // shut_down when it has not run
    program_wiring(const program_wiring&) = delete;
    program_wiring& operator=(const program_wiring&) = delete;

    // Start-up up to the window's layout (not shown). False after a failure, whose message was
    // shown; shut_down then only tears down.
    bool start();
    // Saves what start-up loaded (never a settings file that did not load) and tears down; once.
    void shut_down();

    // Asks for the master password when the settings keep no recoverable key. Default: the
    // password prompt; tests answer it.
    master_password_prompt password_prompt{};
    // Whether the splash shows during start-up (tests leave it off).
    bool show_splash = true;

    kqv_main_window* window() const { return window_.get(); }
    global_ftp_settings* settings() const { return settings_.get(); }
    ftp_profile_tree& sites() { return sites_; }
    ftp_queue_process_manager* queue() const { return queue_.get(); }
    vx_ftp_file_lister* remote() const { return remote_.get(); }
    // How the site file loaded (PROFILES_LOADED, _CANT_OPEN, _NOT_WELL_FORMED); -1 before.
    int sites_loaded() const { return sites_result_; }
    site_manager_dialog* site_manager() const { return site_dialog_; }
    settings_dialog* settings_form() const { return settings_dialog_; }
    sync_wizard* wizard() const { return wizard_; }
    sync_run* synchronization() const { return sync_run_; }
    ui_queue_manager* queue_view() const { return queue_view_; }
    kqv_log_view* log_view() const { return log_view_; }
    remote_browser_panel* remote_panel() const { return remote_panel_; }
    window_queue_host* queue_host() const { return window_host_.get(); }
    // Puts the existing-target question of the queue to the user (the engine waits for it on
    // its own thread); null before start-up made the window.
    existing_target_asker* existing_asker() const;
    existing_target_window_asker* existing_window_asker() const { return asker_.get(); }
    desktop_notifier* notifier() const { return notifier_; }
    // The certificates the user trusted (the program folder's file), which every connection
    // of the program checks.
    const std::shared_ptr<tls_trust_store>& trust_store() const { return trust_store_; }

private:
    void fail(const QString& text);
    // The dialogs, created once over the window, and the window's hooks into them.
    void create_forms();
    // Connects to an entry of the site tree on the remote browser's worker.
    void connect_entry(ftp_profile& entry);
    QString phrase(int n, const char* fallback) const;
    // The queue of the last run, stopped until the user starts it; what does not load is
    // reported. And the waiting, stopped and failed items of this run into the queue file.
    void restore_queue();
    void save_queue();
    // A site of the site manager as a connection logs into it.
    ftp_site_ptr site_of(ftp_profile& entry);

    const vxlang* language_;
    ui_services& ui_;
    std::string folder_;
    // The transfer and command log files of the settings; declared before every producer of
    // log lines (connections, the queue), so they outlive them.
    log_files log_files_;
    log_tee log_tee_;
    queue_transfer_records transfer_records_;
    std::unique_ptr<vexo_splash_form> splash_;
    std::unique_ptr<global_ftp_settings> settings_;
    std::unique_ptr<vx_ftp_file_lister> remote_;
    std::unique_ptr<auto_transfer_resolver> resolver_;
    std::unique_ptr<headless_queue_host> queue_host_;
    std::unique_ptr<ftp_queue_process_manager> queue_;
    std::unique_ptr<vx_password_prompt> prompt_;
    std::unique_ptr<listing_debug_file> debug_file_;
    std::unique_ptr<kqv_main_window> window_;
    std::unique_ptr<program_sounds> sounds_;
    // Owned by the window (its children).
    site_manager_dialog* site_dialog_ = nullptr;
    settings_dialog* settings_dialog_ = nullptr;
    sync_wizard* wizard_ = nullptr;
    sync_run* sync_run_ = nullptr;
    ui_queue_manager* queue_view_ = nullptr;
    kqv_log_view* log_view_ = nullptr;
    remote_browser_panel* remote_panel_ = nullptr;
    // The queue's window side (browsers, sinks); replaces the stand-in once the window exists.
    std::unique_ptr<window_queue_host> window_host_;
    // Lives on the UI thread; closed before the queue shuts down, so no question holds it up.
    std::unique_ptr<existing_target_window_asker> asker_;
    desktop_notifier* notifier_ = nullptr;  // the window's child
    bool queue_restored_ = false;  // the queue file was read (or there was none): it may be written
    bool queue_saved_ = false;     // once, before the queue stops (the window's close stops it)
    // Kept while any producer (a connection, the queue) may still log.
    std::shared_ptr<log_hand_over> log_;
    std::shared_ptr<tls_trust_store> trust_store_;
    ftp_profile_tree sites_;
    int sites_result_ = -1;
    bool settings_loaded_ = false;  // nothing is saved unless the settings loaded
    bool sites_usable_ = false;     // a damaged site file is never written over
    bool started_ = false;          // start-up went through: shut_down saves
    bool shut_down_ = false;
};

// SIGTERM and SIGINT close the window the way its Exit command does, without the question:
// the handler only writes a byte to a pipe, which the UI thread reads. One watcher at a time.
class close_signal_watch : public QObject {
    Q_OBJECT
public:
    close_signal_watch(std::function<void()> on_signal, QObject* parent = nullptr);
    ~close_signal_watch() override;
    bool active() const { return notifier_ != nullptr; }

private:
    std::function<void()> on_signal_;
    QSocketNotifier* notifier_ = nullptr;
};

// Normal mode: the wiring, the window and its event loop; the exit code (always 0).
int run_program_window(vxlang& language, int argc, char** argv);
