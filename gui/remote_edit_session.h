// "Edit" on remote files. Each file is downloaded through the transfer queue into a private
// folder of this program run (mode 0700, one subfolder per file), opened with the desktop's
// application and watched. When the copy changed the user is asked, and only after Yes is it
// uploaded through the queue into the folder it came from, and only while the connection is
// still to the site it came from. Several files may be edited at once.
//
// Nothing of the user's edits is lost: a copy stays until the program ends, a failed or
// refused upload names the copy, and at the end a copy whose changes never reached the server
// is left on disk (everything else is removed).
//
// Threads: the session lives on the UI thread. The remote tree and the site are read on the
// remote browser's worker (posted jobs) and the queue reports finished transfers on its own
// threads; both come back through a mailbox of queued calls carrying values, closed first by
// the destructor. Lock order: the queue's listener lock, then the mailbox's, then the queue
// engine's.
#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftp/ftp_site.h"

class ftp_queue_process_manager;
struct queue_transfer_request;
class ui_services;
class vx_ftp_file_lister;
class vxlang;
class QWidget;
class edit_mailbox;

class remote_edit_session : public QObject {
    Q_OBJECT
public:
    // window is the parent of the message boxes (may be null). The queue must outlive the
    // session.
    remote_edit_session(vx_ftp_file_lister& remote, ftp_queue_process_manager& queue, ui_services& ui,
                        const vxlang* language, QWidget* window);
    ~remote_edit_session() override;
    remote_edit_session(const remote_edit_session&) = delete;
    remote_edit_session& operator=(const remote_edit_session&) = delete;

    // Edits the file name of the remote folder (as the tree names it). A file edited already
    // is opened again, its copy kept.
    void edit(const std::string& folder, const std::string& name);

    // Looks at every copy now (what a change notice leads to, a moment later).
    void check_all();

    // The private folder; empty until the first edit.
    QString folder() const { return root_; }
    // The local copy of a remote file of this session, empty when there is none.
    QString local_copy(const std::string& remote_path) const;
    // Transfers of the session on their way.
    int transfers_pending() const;

    // Whether a name from the server may name the local copy: a plain name that stays in its
    // folder, without control characters, that the file system takes back unchanged.
    static bool local_name_allowed(const std::string& name);

signals:
    // A downloaded copy was handed to the desktop.
    void opened(const QString& local_path);
    // A changed copy reached the server.
    void uploaded(const QString& remote_path);

private:
    friend class edit_mailbox;
    struct stamp {
        bool exists = false;
        int64_t size = -1;
        int64_t mtime_ns = 0;
        uint64_t inode = 0;
        bool operator==(const stamp&) const = default;
    };
    enum class state { downloading, open, asking, uploading };
    struct entry {
        int id = 0;
        std::string site;           // "host:port:user" of the site the file came from
        ftp_site_ptr site_snapshot; // and the site itself: both transfers go there only
        std::string remote_folder;  // ends in "/"
        std::string name;
        std::string local_folder;   // the entry's own subfolder, ends in "/"
        std::string local_path;
        state now = state::downloading;
        stamp sent;                 // the copy as the server has it
        QByteArray sent_digest;
        stamp sending;              // the copy an upload on its way took
        QByteArray sending_digest;
        stamp refused;              // the copy an upload was refused or failed for: not asked again
        bool unsent = false;        // changes the server never got (declined, refused, failed)
        std::string remote_path() const { return remote_folder + name; }
    };
    struct lookup {
        int problem = 0;  // 0, or what went wrong (see the .cpp)
        std::string site;
        ftp_site_ptr site_snapshot;
        bool is_dir = false;
        bool is_link = false;
        int64_t size = -1;
        int32_t modified = 0;
    };

    void found(const std::string& folder, const std::string& name, const lookup& result);
    void enqueue_on_site(int id, const std::string& site, const queue_transfer_request& request,
                         void (remote_edit_session::*done)(int id, int outcome));
    void download_queued(int id, int outcome);
    void upload_queued(int id, int outcome);
    void transfer_done(int direction, const std::string& local_path, bool failed, const std::string& message,
                       int result);
    void check(entry& e);
    void ask_upload(entry& e, const stamp& now, const QByteArray& digest);
    void watch(const entry& e);
    bool make_root();
    entry* find(int id);
    void forget(int id);
    void error(const std::string& text);
    std::string phrase(int n) const;
    static stamp stamp_of(const std::string& path);
    static QByteArray digest_of(const std::string& path);

    vx_ftp_file_lister& remote_;
    ftp_queue_process_manager& queue_;
    ui_services& ui_;
    const vxlang* language_;
    QPointer<QWidget> window_;
    std::shared_ptr<edit_mailbox> mailbox_;
    int listener_ = 0;
    QString root_;
    std::string root_bytes_;  // ends in "/"
    std::vector<entry> entries_;
    int next_id_ = 0;
    bool asking_ = false;
    QFileSystemWatcher watcher_;
    QTimer settle_;  // a burst of change notices leads to one look
};
