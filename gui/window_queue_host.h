// The window's side of the transfer queue: the remote browser the queue borrows its connection
// and tree from, the local browser's filter and lock, and the two transfer sinks that turn a
// browser's Transfer command (or a drop from the peer panel) into queued transfers.
//
// Threads: the queue calls from its own threads and the sinks run on the browsers' transfer
// threads; messages reach the user through queued calls on the UI thread. The remote tree is
// read only while the browser's connection is held (the browser's operations hold it too), the
// local tree only under the local browser's operation lock. Lock order: the local browser's
// operation lock, then the remote connection, then the queue engine's lock.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "browsers/file_lister.h"
#include "queue/queue_host.h"

class ftp_queue_process_manager;
class ui_services;
class vx_ftp_file_lister;
class vx_local_file_lister;

class window_queue_host {
public:
    // window is the parent of the message boxes (may be null).
    window_queue_host(ftp_queue_process_manager& queue, vx_ftp_file_lister& remote, vx_local_file_lister& local,
                      ui_services& ui, QWidget* window);
    ~window_queue_host();
    window_queue_host(const window_queue_host&) = delete;
    window_queue_host& operator=(const window_queue_host&) = delete;

    // For the queue's members browser and local_browser.
    queue_remote_browser& remote_side() { return remote_side_; }
    queue_local_browser& local_side();
    // For vx_ftp_file_lister::set_transfer_sink (downloads into a local folder) and
    // vx_local_file_lister::set_transfer_sink (uploads into a remote folder).
    browser_transfer_sink& download_sink() { return download_; }
    browser_transfer_sink& upload_sink() { return upload_; }

    // Queues remote paths for download into local_folder (on the calling thread, which must
    // not be the UI thread: it may wait up to 2 s for the connection). 0 when queued; else
    // the message was shown.
    int download(const std::vector<std::string>& remote_paths, const std::string& local_folder);

    // The queue ran empty (called on a queue thread, after the remote folders the queue
    // changed were marked and the shown one re-listed): the window plays sound 4 here.
    std::function<void()> on_queue_emptied;

    // Shows a message on the UI thread, from any thread.
    void report(const std::string& text);

private:
    class remote_adapter : public queue_remote_browser {
    public:
        explicit remote_adapter(window_queue_host& host) : host_(host) {}
        ftp_control& connection() override;
        bool passes_remote_filter(vxfile_node& node) override;
        void mark_for_relisting(std::string_view remote_folder) override;
        void queue_emptied() override;
        void show_error(std::string_view text) override;

    private:
        window_queue_host& host_;
    };
    class sink : public browser_transfer_sink {
    public:
        sink(window_queue_host& host, bool download) : host_(host), download_(download) {}
        bool connected() override;
        int enqueue_selection(vx_file_lister& source, const std::vector<std::string>& paths,
                              const std::string& destination_folder) override;

    private:
        window_queue_host& host_;
        bool download_;
    };

    int upload(const std::vector<std::string>& local_paths, const std::string& remote_folder);
    // The failure of an enqueue as the user reads it.
    std::string failure_text(int code);

    ftp_queue_process_manager& queue_;
    vx_ftp_file_lister& remote_;
    vx_local_file_lister& local_;
    ui_services& ui_;
    QPointer<QWidget> window_;
    remote_adapter remote_side_{*this};
    sink download_{*this, true};
    sink upload_{*this, false};
};
