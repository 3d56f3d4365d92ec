#include "gui/remote_edit_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include "browsers/remote_file_lister.h"
#include "config/vxlang.h"
#include "ftp/ftp_reply.h"
#include "gui/gui_support.h"
#include "gui/ui_services.h"
#include "queue/ftp_queue_process_manager.h"

namespace {

// What a lookup on the worker found wrong.
enum lookup_problem { LOOKUP_OK, LOOKUP_NOT_CONNECTED, LOOKUP_BUSY, LOOKUP_MISSING };
// Outcomes of a posted enqueue.
enum enqueue_outcome { QUEUED, QUEUE_REFUSED, NOT_CONNECTED, OTHER_SITE };

// Copies larger than this are taken as changed when their time changed, without reading them.
constexpr int64_t digest_limit = 64 << 20;

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

std::string with_slash(std::string s) {
    if (s.empty() || s.back() != '/') s.push_back('/');
    return s;
}

void remove_copy(const std::string& folder, const std::string& path) {
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
}

}  // namespace

// Queued calls from the worker and the queue's threads to the session on the UI thread. Once
// closed nothing arrives any more, and with_open runs nothing: a job that still runs after the
// session went touches neither it nor the queue.
class edit_mailbox {
public:
    explicit edit_mailbox(remote_edit_session* session) : session_(session), receiver_(new QObject) {}
    ~edit_mailbox() { close(); }

    // UI thread.
    void close() {
        std::lock_guard<std::mutex> guard(mutex_);
        delete receiver_;  // queued calls go with it
        receiver_ = nullptr;
        session_ = nullptr;
    }

    void post(std::function<void(remote_edit_session&)> call) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!receiver_) return;
        remote_edit_session* s = session_;
        QMetaObject::invokeMethod(receiver_, [s, call = std::move(call)] { call(*s); }, Qt::QueuedConnection);
    }

    // Runs work while the session is there (it cannot go meanwhile); false when it is gone.
    bool with_open(const std::function<void()>& work) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!receiver_) return false;
        work();
        return true;
    }

private:
    std::mutex mutex_;
    remote_edit_session* session_;
    QObject* receiver_;  // lives on the UI thread
};

remote_edit_session::remote_edit_session(vx_ftp_file_lister& remote, ftp_queue_process_manager& queue,
                                         ui_services& ui, const vxlang* language, QWidget* window)
    : remote_(remote), queue_(queue), ui_(ui), language_(language), window_(window),
      mailbox_(std::make_shared<edit_mailbox>(this)) {
    std::weak_ptr<edit_mailbox> box = mailbox_;
    listener_ = queue_.add_item_listener([box](const ftp_queue_item& item, bool failed) {
        auto b = box.lock();
        if (!b) return;
        b->post([direction = item.direction, path = std::string(item.local_path.text().view()), failed,
                 message = std::string(item.message.text().view()),
                 result = item.result](remote_edit_session& s) {
            s.transfer_done(direction, path, failed, message, result);
        });
    });
    // Editors write in steps (truncate, write, rename): look once the notices stop.
    settle_.setSingleShot(true);
    settle_.setInterval(300);
    connect(&settle_, &QTimer::timeout, this, &remote_edit_session::check_all);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { settle_.start(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
}

remote_edit_session::~remote_edit_session() {
    mailbox_->close();
    queue_.remove_item_listener(listener_);
    // Copies the server has as they are go; a copy with changes it never got stays.
    bool kept = false;
    for (entry& e : entries_) {
        const stamp now = stamp_of(e.local_path);
        bool keep = e.unsent || e.now == state::uploading;
        if (!keep && now.exists && !(now == e.sent)) keep = digest_of(e.local_path) != e.sent_digest;
        if (keep) kept = true;
        else remove_copy(e.local_folder, e.local_path);
    }
    if (!kept && !root_bytes_.empty()) QDir(root_).removeRecursively();
}

std::string remote_edit_session::phrase(int n) const { return remote_.phrase(n); }

void remote_edit_session::error(const std::string& text) { show_error_box(ui_, language_, window_, qs(text)); }

bool remote_edit_session::local_name_allowed(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX) return false;
    for (unsigned char ch : name)
        if (ch == '/' || ch < 0x20 || ch == 0x7f) return false;
    // The copy is named through Qt as well (watcher, desktop): the name must come back as it was.
    const QByteArray bytes(name.data(), static_cast<qsizetype>(name.size()));
    return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

remote_edit_session::stamp remote_edit_session::stamp_of(const std::string& path) {
    struct stat st {};
    stamp s;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
    s.exists = true;
    s.size = st.st_size;
    s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.inode = st.st_ino;
    return s;
}

QByteArray remote_edit_session::digest_of(const std::string& path) {
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (file.size() > digest_limit || !file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return {};
    return hash.result();
}

remote_edit_session::entry* remote_edit_session::find(int id) {
    for (entry& e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

void remote_edit_session::forget(int id) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [id](const entry& e) { return e.id == id; });
    if (it == entries_.end()) return;
    watcher_.removePath(QFile::decodeName(QByteArray::fromStdString(it->local_path)));
    watcher_.removePath(QFile::decodeName(QByteArray::fromStdString(it->local_folder)));
    remove_copy(it->local_folder, it->local_path);
    entries_.erase(it);
}

QString remote_edit_session::local_copy(const std::string& remote_path) const {
    for (const entry& e : entries_)
        if (e.remote_path() == remote_path && e.now != state::downloading)
            return QFile::decodeName(QByteArray::fromStdString(e.local_path));
    return {};
}

int remote_edit_session::transfers_pending() const {
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const entry& e) {
        return e.now == state::downloading || e.now == state::uploading;
    }));
}

bool remote_edit_session::make_root() {
    if (!root_bytes_.empty()) return true;
    // mkdtemp makes the folder with mode 0700: only this user sees the copies.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/kqv-edit-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        error(phrase(627) + pattern.toStdString() + " (" + std::strerror(errno) + ")");
        return false;
    }
    root_bytes_ = with_slash(pattern.toStdString());
    root_ = QFile::decodeName(pattern);
    return true;
}

// ---------------------------------------------------------------- starting an edit

void remote_edit_session::edit(const std::string& folder, const std::string& name) {
    // Refused before anything is asked of the server or written here.
    if (!local_name_allowed(name)) {
        error(phrase(626) + vx_file_lister::display_name(name));
        return;
    }
    if (!remote_.is_connected()) {
        show_warning_box(ui_, language_, window_, qs(phrase(379)));
        return;
    }
    // The tree and the site are the worker's; the connection is held while the node is read.
    vx_ftp_file_lister* c = &remote_;
    std::weak_ptr<edit_mailbox> box = mailbox_;
    c->post([c, box, folder, name] {
        lookup r;
        if (!c->is_connected()) {
            r.problem = LOOKUP_NOT_CONNECTED;
        } else if (c->connection().acquire_waiting(2000) != 0) {
            r.problem = LOOKUP_BUSY;
        } else {
            vxfile_node* parent = c->tree().find_path(folder, nullptr);
            vxfile_node* node = nullptr;
            for (vxfile_node* n = parent ? parent->first_child_node() : nullptr; n && !node; n = n->next_node())
                if (n->name.text().view() == name) node = n;
            if (!node) {
                r.problem = LOOKUP_MISSING;
            } else {
                r.is_dir = node->is_dir != 0;
                r.size = static_cast<int64_t>(node->size);
                r.modified = node->modified;
                if (node->is_link()) {
                    // The link's own size says nothing: the target's, when it is known.
                    r.is_link = true;
                    const vxfile_node* target = vxfile_tree::link_target_of(node);
                    r.size = target ? static_cast<int64_t>(target->size) : -1;
                    if (target) r.is_dir = target->is_dir != 0;
                }
            }
            c->connection().release();
            r.site = c->site_key();
            r.site_snapshot = c->connection().site_snapshot();
        }
        if (auto b = box.lock())
            b->post([folder, name, r](remote_edit_session& s) { s.found(folder, name, r); });
    });
}

void remote_edit_session::found(const std::string& folder_in, const std::string& name, const lookup& r) {
    const std::string folder = with_slash(folder_in);
    switch (r.problem) {
        case LOOKUP_NOT_CONNECTED: show_warning_box(ui_, language_, window_, qs(phrase(379))); return;
        case LOOKUP_BUSY: error(phrase(68)); return;
        case LOOKUP_MISSING: error(phrase(612) + vx_file_lister::display_name(folder + name)); return;
        default: break;
    }
    if (r.is_dir) {
        error(phrase(628) + vx_file_lister::display_name(name));
        return;
    }
    // A file edited already: its copy (and the edits in it) is what the user gets again.
    for (entry& e : entries_)
        if (e.site == r.site && e.remote_folder == folder && e.name == name) {
            if (e.now != state::downloading && !ui_.open_with_desktop(QFile::decodeName(QByteArray::fromStdString(e.local_path))))
                error(phrase(629) + e.local_path);
            return;
        }
    if (!make_root()) return;
    entry e;
    e.id = ++next_id_;
    e.site = r.site;
    e.site_snapshot = r.site_snapshot;
    e.remote_folder = folder;
    e.name = name;
    e.local_folder = root_bytes_ + std::to_string(e.id) + "/";
    e.local_path = e.local_folder + name;
    if (::mkdir(e.local_folder.c_str(), 0700) != 0) {
        error(phrase(627) + e.local_folder + " (" + std::strerror(errno) + ")");
        return;
    }
    entries_.push_back(e);

    queue_transfer_request request;
    request.direction = 1;
    request.name = name;
    request.local_folder = e.local_folder;
    request.remote_folder = folder;
    request.size = r.size;
    request.modified = r.modified;
    request.is_link = r.is_link ? 1 : 0;
    request.site = r.site_snapshot;
    // Queued on the worker, and only while the connection is still to the site looked at.
    enqueue_on_site(e.id, r.site, request, &remote_edit_session::download_queued);
}

// Queues request on the browser's worker, and only while the connection is still to site;
// the outcome comes back to the session (if it still exists) through its mailbox.
void remote_edit_session::enqueue_on_site(int id, const std::string& site, const queue_transfer_request& request,
                                          void (remote_edit_session::*done)(int id, int outcome)) {
    vx_ftp_file_lister* c = &remote_;
    ftp_queue_process_manager* queue = &queue_;
    std::weak_ptr<edit_mailbox> box = mailbox_;
    c->post([c, queue, box, id, site, request, done] {
        auto b = box.lock();
        if (!b) return;
        int outcome = QUEUED;
        if (!b->with_open([&] {
                if (!c->is_connected()) outcome = NOT_CONNECTED;
                else if (c->site_key() != site) outcome = OTHER_SITE;
                else outcome = queue->enqueue_transfer(request) == 0 ? QUEUED : QUEUE_REFUSED;
            }))
            return;
        b->post([id, outcome, done](remote_edit_session& s) { (s.*done)(id, outcome); });
    });
}

void remote_edit_session::download_queued(int id, int outcome) {
    if (outcome == QUEUED) return;
    entry* e = find(id);
    if (!e) return;
    const std::string why = outcome == QUEUE_REFUSED ? phrase(611) : phrase(196);
    error(phrase(617) + vx_file_lister::display_name(e->remote_path()) + " - " + why);
    forget(id);
}

// ---------------------------------------------------------------- transfers ending

void remote_edit_session::transfer_done(int direction, const std::string& local_path, bool failed,
                                        const std::string& reply, int result) {
    // The server's reply line, without its line end.
    std::string message = reply;
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const entry& e) {
        return e.local_path == local_path && e.now == (direction == 1 ? state::downloading : state::uploading);
    });
    if (it == entries_.end()) return;
    entry& e = *it;
    const QString local = QFile::decodeName(QByteArray::fromStdString(e.local_path));
    if (direction == 1) {
        if (failed) {
            // Removed from the queue by the user: that was the answer, no message.
            if (result != FTP_CANCELLED)
                error(phrase(617) + vx_file_lister::display_name(e.remote_path()) + " - " + message);
            forget(e.id);
            return;
        }
        e.now = state::open;
        e.sent = stamp_of(e.local_path);
        e.sent_digest = digest_of(e.local_path);
        watch(e);
        if (!ui_.open_with_desktop(local)) error(phrase(629) + e.local_path);
        emit opened(local);
        return;
    }
    e.now = state::open;
    if (failed) {
        e.unsent = true;
        e.refused = e.sending;
        error(phrase(624) + vx_file_lister::display_name(e.remote_path()) + " - " + message + phrase(625) +
              e.local_path);
    } else {
        e.sent = e.sending;
        e.sent_digest = e.sending_digest;
        e.unsent = false;
        emit uploaded(qs(e.remote_path()));
    }
    // Saved again while the upload ran: that version is looked at now.
    check(e);
}

// ---------------------------------------------------------------- watching

void remote_edit_session::watch(const entry& e) {
    // The folder as well: an editor that saves by writing a new file and renaming it over the
    // copy replaces the file the watcher held.
    const QString file = QFile::decodeName(QByteArray::fromStdString(e.local_path));
    const QString folder = QFile::decodeName(QByteArray::fromStdString(e.local_folder));
    if (!watcher_.files().contains(file) && QFile::exists(file)) watcher_.addPath(file);
    if (!watcher_.directories().contains(folder)) watcher_.addPath(folder);
}

void remote_edit_session::check_all() {
    // By id: a question runs its own event loop, in which entries may come and go.
    std::vector<int> ids;
    for (const entry& e : entries_) ids.push_back(e.id);
    for (int id : ids)
        if (entry* e = find(id)) check(*e);
}

void remote_edit_session::check(entry& e) {
    if (e.now != state::open) return;  // after the download, question or upload it is looked at
    watch(e);
    const stamp now = stamp_of(e.local_path);
    // Mid-save (renamed away), unchanged, or the version an upload was refused for.
    if (!now.exists || now == e.sent || now == e.refused) return;
    const QByteArray digest = digest_of(e.local_path);
    if (!digest.isEmpty() && digest == e.sent_digest) {
        e.sent = now;  // saved without a change
        return;
    }
    if (asking_) {
        settle_.start();  // one question at a time; this one is asked after it
        return;
    }
    ask_upload(e, now, digest);
}

void remote_edit_session::ask_upload(entry& e, const stamp& now, const QByteArray& digest) {
    const int id = e.id;
    e.now = state::asking;
    asking_ = true;
    const ui_answer answer =
        ask_question(ui_, window_, phrase_or(language_, 390, QStringLiteral("Edit")),
                     qs(phrase(620) + vx_file_lister::display_name(e.name) + phrase(621) +
                        vx_file_lister::display_name(e.remote_folder)));
    asking_ = false;
    entry* again = find(id);  // the question ran an event loop
    if (!again) return;
    entry& x = *again;
    if (answer != ui_answer::yes) {
        // Not asked again until the next change; the changes stay in the copy.
        x.now = state::open;
        x.sent = now;
        x.sent_digest = digest;
        x.unsent = true;
        return;
    }
    // What goes is what is there when the transfer reads it; a later save is looked at after.
    x.now = state::uploading;
    x.sending = stamp_of(x.local_path);
    x.sending_digest = digest_of(x.local_path);
    queue_transfer_request request;
    request.direction = 0;
    request.name = x.name;
    request.local_folder = x.local_folder;
    request.remote_folder = x.remote_folder;
    request.size = x.sending.size;
    request.modified = static_cast<int32_t>(x.sending.mtime_ns / 1000000000);
    request.site = x.site_snapshot;
    enqueue_on_site(id, x.site, request, &remote_edit_session::upload_queued);
}

void remote_edit_session::upload_queued(int id, int outcome) {
    if (outcome == QUEUED) return;
    entry* e = find(id);
    if (!e || e->now != state::uploading) return;
    e->now = state::open;
    e->unsent = true;
    e->refused = e->sending;
    // The server keeps its file; the next save asks again.
    switch (outcome) {
        case OTHER_SITE: error(phrase(622) + e->local_path); break;
        case NOT_CONNECTED: error(phrase(623) + e->local_path); break;
        default:
            error(phrase(624) + vx_file_lister::display_name(e->remote_path()) + " - " + phrase(611) + phrase(625) +
                  e->local_path);
    }
}
