// The remote browser's panel: the browser panel over vx_ftp_file_lister. Every call of the
// core runs on the core's worker thread (post); the core reaches the panel through a display
// bridge that carries each call to the UI thread as a queued call with values.
//
// Waiting: the worker waits for the UI thread in three calls only (the rows and the folder tree
// are about to change, the columns changed, a yes/no question). The UI thread never waits for
// the worker: commands are posted, the progress window runs its own event loop, and closing
// the panel detaches the bridge, which drops queued calls and releases a waiting worker with
// a default answer. The posted jobs capture the core, never the panel, so a job that runs
// after the panel closed touches nothing freed.
#pragma once

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browsers/remote_file_lister.h"
#include "browsers/remote_icons.h"
#include "gui/browser_panel.h"

class QAction;
class QMimeDatabase;
class certificate_dialog;
class tls_trust_store;
class QToolButton;
class file_icon_list;
class file_permissions_dialog;
class vx_edit_prompt;
class vx_notification_pop_up;
class remote_display_bridge;
class remote_edit_session;
class ftp_queue_process_manager;

#include "config/ftp_profile.h"

class remote_browser_panel : public browser_panel {
    Q_OBJECT
public:
    remote_browser_panel(vx_ftp_file_lister& core, ui_services& ui, const vxlang* language, QWidget* parent = nullptr);
    ~remote_browser_panel() override;

    vx_ftp_file_lister& remote() { return remote_; }

    // The file-type rules ("ext.txt") and the folder of their icon files. Without rules every
    // file gets the desktop's icon for its name.
    void set_icon_rules(const remote_icon_rules& rules, const QString& icons_folder);

    // The site tree the bookmark command adds to, and what saves it afterwards (false with
    // the reason when it could not be written).
    void set_site_tree(ftp_profile_tree* sites, std::function<bool(std::string& reason)> save);
    // Where "Download to..." puts files: the transfer sink of the remote browser
    // (the window's download sink). Without it the command warns that there is no queue.
    void set_download_sink(browser_transfer_sink* sink) { download_sink_ = sink; }
    // The queue "Edit" downloads and uploads through (it must outlive the panel, or be taken
    // back with null first, which ends the editing session).
    void set_edit_queue(ftp_queue_process_manager* queue);
    remote_edit_session* edit_session() const { return edit_session_.get(); }

    // A new filter for the remote rows: the browser takes it on its worker and shows the
    // folder through it (the Filter command's dialog ends here).
    void apply_filter(const file_filter_data& next);

    // Connects to a site or bookmark of the site tree (it must outlive the call's run).
    void connect_to(ftp_profile& profile);
    // The site of the last connect_to while it is still in the site tree, else null.
    ftp_profile* connected_site() const;
    // The store of certificates the user trusted (the one every connection of the program
    // checks): with it a connect refused for its certificate asks the user, and trusting it
    // connects again; without it the refusal is an error box.
    void set_trust_store(std::shared_ptr<tls_trust_store> store);
    // How to connect again after the user trusted a certificate: connect_to sets it to itself;
    // a window that connects the browser some other way sets its own (UI thread).
    void set_connect_again(std::function<void()> again) { connect_again_ = std::move(again); }
    // Disconnects (asking first when the queue holds items).
    void disconnect_from_server();

    // Commands (also reached through the actions).
    void go_to_prompt();
    void permissions();
    void copy_url();
    void add_bookmark();
    void download_to();
    void edit_file();

    // The URL of a remote path: ftp://user@host:port/path, the path percent-encoded and
    // never a password.
    static QString url_of(const std::string& user, const std::string& host, int port, const std::string& path);

    // The progress window of the operations (tests press its Stop).
    vx_notification_pop_up* progress() const { return progress_; }
    vx_edit_prompt* go_to_folder_prompt() const { return go_to_prompt_; }
    file_permissions_dialog* permissions_dialog() const { return permissions_; }
    // Runs when an operation with the progress window ended (tests wait for it).
    int operations_done() const { return operations_done_; }

    // The connection's state as the panel last heard it (UI thread).
    remote_state connection_state_shown() const { return state_; }
    // The padlock beside the status text (objectName bTls): shown while connected with TLS
    // (its tool tip the version and cipher, a click shows the certificate), or as "not
    // encrypted" for a plain connection that logged in with a password; hidden otherwise.
    QToolButton* tls_button() const { return tls_button_; }
    // What the padlock shows (UI thread).
    const tls_connection_info& tls_shown() const { return tls_shown_; }
    // How many certificate questions have been answered (tests wait for it).
    int certificate_answers() const { return certificate_answers_; }

    QIcon row_icon(vxfile_node* node) override;
    QString row_type(vxfile_node* node) override;

signals:
    void operation_finished();

protected:
    void run_core(std::function<void()> job) override;
    void run_operation(int title_phrase, int kind, std::function<void()> job) override;
    void on_tree_expand(vxfile_node* node) override;
    void open_tree_node(vxfile_node* node) override;
    void own_enabling(const browser_enabling& enabling) override;

private:
    friend class remote_display_bridge;
    class filter_extras;
    std::unique_ptr<filter_extras> extras_owned_;
    void operation_ended();
    void busy_shown(bool busy);
    void connection_shown(remote_state state);
    // The certificate question after a refused connect; a trusted certificate connects again.
    void ask_about_certificate(const tls_certificate_info& certificate);
    void show_tls_state();
    void show_certificate();
    certificate_dialog* certificate_form();
    void show_connection_picture();
    void rows_shown(int sorted, bool inverted, int rows);
    void tree_shown();
    void freeze_views();
    void thaw_views();
    void permissions_checked(bool supported, const std::string& folder, const std::vector<int>& rows);
    std::vector<std::string> selected_remote_paths();
    QIcon image(int position);
    QString mime_of(const std::string& name) const;
    void delete_command();

    vx_ftp_file_lister& remote_;
    std::shared_ptr<remote_display_bridge> bridge_;
    vx_notification_pop_up* progress_ = nullptr;
    vx_edit_prompt* go_to_prompt_ = nullptr;
    file_permissions_dialog* permissions_ = nullptr;
    file_icon_list* icons_ = nullptr;
    QMimeDatabase* mime_ = nullptr;
    remote_icon_rules rules_;
    QString icons_folder_;
    QHash<int, QIcon> images_;
    QHash<QString, QIcon> mime_icons_;
    ftp_profile_tree* sites_ = nullptr;
    ftp_profile* site_ = nullptr;  // the site last connected to (UI thread)
    std::function<void()> connect_again_;  // the last connect, once more (UI thread)
    std::shared_ptr<tls_trust_store> trust_store_;
    certificate_dialog* certificate_ = nullptr;
    QToolButton* tls_button_ = nullptr;
    tls_connection_info tls_shown_;
    int certificate_answers_ = 0;
    std::function<bool(std::string&)> save_sites_;
    browser_transfer_sink* download_sink_ = nullptr;
    std::unique_ptr<remote_edit_session> edit_session_;
    int operations_done_ = 0;
    QAction* stop_connect_ = nullptr;
    QToolButton* stop_button_ = nullptr;
    remote_state state_ = remote_state::disconnected;
    bool busy_ = false;
};
