#include "gui/window_queue_host.h"

#include <QCoreApplication>
#include <map>

#include "browsers/local_file_lister.h"
#include "browsers/remote_file_lister.h"
#include "ftp/ftp_reply.h"
#include "gui/gui_support.h"
#include "gui/ui_services.h"
#include "queue/ftp_queue_process_manager.h"
#include "queue/headless_queue_host.h"

namespace {

// The folder part of a path, with its slash ("/a/b" -> "/a/"); "/" for a top entry.
std::string folder_of(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string("/") : path.substr(0, cut + 1);
}

}  // namespace

window_queue_host::window_queue_host(ftp_queue_process_manager& queue, vx_ftp_file_lister& remote,
                                     vx_local_file_lister& local, ui_services& ui, QWidget* window)
    : queue_(queue), remote_(remote), local_(local), ui_(ui), window_(window) {}

window_queue_host::~window_queue_host() = default;

queue_local_browser& window_queue_host::local_side() { return local_.queue_side(); }

void window_queue_host::report(const std::string& text) {
    ui_services* ui = &ui_;
    QPointer<QWidget> window = window_;
    const QString message = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    const QString caption = QCoreApplication::applicationName();
    // On the UI thread, after whatever runs there now; the window may be gone by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [ui, window, message, caption] { ui->show_error(window.data(), caption, message); },
        Qt::QueuedConnection);
}

std::string window_queue_host::failure_text(int code) {
    switch (code) {
        case FTP_BUSY: return remote_.phrase(68);
        case 1: return remote_.phrase(611);
        default: return remote_.error_text(code);
    }
}

// ---------------------------------------------------------------- the remote browser

ftp_control& window_queue_host::remote_adapter::connection() { return host_.remote_.connection(); }

bool window_queue_host::remote_adapter::passes_remote_filter(vxfile_node& node) { return host_.remote_.filter.passes(node); }

void window_queue_host::remote_adapter::mark_for_relisting(std::string_view remote_folder) {
    // The tree is the worker's: the mark is set there, with the folder pane told.
    vx_ftp_file_lister* c = &host_.remote_;
    c->post([c, folder = std::string(remote_folder)] {
        vxfile_node* node = c->tree().find_path(folder, nullptr);
        if (!node || !node->is_dir) return;
        browser_display* d = c->display();
        if (d) d->folder_tree_about_to_change();
        node->needs_listing = 1;
        if (d) d->folder_tree_changed(nullptr);
    });
}

void window_queue_host::remote_adapter::queue_emptied() {
    window_queue_host* host = &host_;
    vx_ftp_file_lister* c = &host_.remote_;
    c->post([c, host] {
        // The folder shown is listed again when the queue changed it.
        if (c->is_connected() && c->current_folder() && c->current_folder()->needs_listing)
            c->go_to_path(c->shown_path(), false);
        if (host->on_queue_emptied) host->on_queue_emptied();
    });
}

void window_queue_host::remote_adapter::show_error(std::string_view text) { host_.report(std::string(text)); }

// ---------------------------------------------------------------- the sinks

bool window_queue_host::sink::connected() { return host_.remote_.is_connected(); }

int window_queue_host::sink::enqueue_selection(vx_file_lister&, const std::vector<std::string>& paths,
                                               const std::string& destination_folder) {
    return download_ ? host_.download(paths, destination_folder) : host_.upload(paths, destination_folder);
}

int window_queue_host::download(const std::vector<std::string>& remote_paths, const std::string& local_folder) {
    // The remote tree holds still while the connection is held (through every folder group:
    // the queue's own hold nests in this one); a browser operation gives it back within
    // moments, a transfer of the queue may keep it longer.
    ftp_lease lease(remote_.connection(), 2000);
    if (!lease) {
        report(failure_text(FTP_BUSY));
        return FTP_BUSY;
    }
    // Grouped by folder: one enqueue per folder the entries stand in.
    std::map<std::string, std::vector<vxfile_node*>> by_folder;
    std::string missing;
    for (const std::string& p : remote_paths) {
        vxfile_node* node = remote_.tree().find_path(p, nullptr);
        if (node) by_folder[folder_of(p)].push_back(node);
        else if (missing.empty()) missing = p;
    }
    int result = 0;
    for (const auto& [folder, nodes] : by_folder) {
        result = queue_.enqueue_selection(1, nodes, local_folder, folder, 0);
        if (result) break;
    }
    if (result) report(failure_text(result));
    else if (!missing.empty()) report(remote_.phrase(612) + vx_file_lister::display_name(missing));
    return result ? result : (missing.empty() ? 0 : BROWSER_FAILED);
}

int window_queue_host::upload(const std::vector<std::string>& local_paths, const std::string& remote_folder) {
    queue_local_browser& lock = local_.queue_side();
    if (!lock.begin_operation()) {
        report(local_.phrase(68));
        return BROWSER_BUSY;
    }
    std::map<std::string, std::vector<vxfile_node*>> by_folder;
    std::string missing;
    for (const std::string& p : local_paths) {
        vxfile_node* node = local_.tree().find_path(p, nullptr);
        if (node) by_folder[folder_of(p)].push_back(node);
        else if (missing.empty()) missing = p;
    }
    int result = 0;
    for (const auto& [folder, nodes] : by_folder) {
        result = queue_.enqueue_selection(0, nodes, folder, remote_folder, 0);
        if (result) break;
    }
    lock.end_operation();
    if (result) report(failure_text(result));
    else if (!missing.empty()) report(local_.phrase(612) + vx_file_lister::display_name(missing));
    return result ? result : (missing.empty() ? 0 : BROWSER_FAILED);
}
