// What the transfer queue needs of its surroundings: the remote browser (whose connection it
// borrows and whose tree it lists folders into), the local browser (its filter and its
// operation lock) and the queue view. The windows implement these; headless_queue_host
// (queue/headless_queue_host.h) implements them for the command-line client and the tests.
//
// Every call may come from any of the queue's threads. The view's calls come with the queue
// engine's lock held (order: engine, then view), except item_progress, which comes from a
// data thread without it; a view must therefore never call back into the engine from them.
#pragma once

#include <cstdint>
#include <string_view>

class ftp_control;
struct ftp_queue_item;
struct vxfile_node;

class queue_remote_browser {
public:
    virtual ~queue_remote_browser() = default;
    // The browser's own connection: shared with the queue through its lease (ftp_lease). The
    // queue's own connections take the site of each item (ftp_control::site_snapshot of this
    // connection when the item was queued), never fields of this live connection.
    virtual ftp_control& connection() = 0;
    // The remote browser's filter over listed entries.
    virtual bool passes_remote_filter(vxfile_node& node) = 0;
    // The remote folder (ending in "/") changed and must be listed again when shown.
    virtual void mark_for_relisting(std::string_view remote_folder) = 0;
    // The queue ran empty: the transfer sound (event 4) and a re-listing when marked.
    virtual void queue_emptied() = 0;
    // An error of a folder expansion, for the user (a message box in the window).
    virtual void show_error(std::string_view text) = 0;
};

class queue_local_browser {
public:
    virtual ~queue_local_browser() = default;
    // The local browser's filter over local entries.
    virtual bool passes_local_filter(vxfile_node& node) = 0;
    // The browser's bracketed operation: false when it is busy.
    virtual bool begin_operation() = 0;
    virtual void end_operation() = 0;
};

class queue_view {
public:
    virtual ~queue_view() = default;
    // Engine lock held.
    virtual void item_added(ftp_queue_item& item) = 0;
    virtual void item_changed(ftp_queue_item& item) = 0;
    virtual void item_removed(ftp_queue_item& item) = 0;
    // The item went to the front (to_top) or the end of the queue.
    virtual void item_moved(ftp_queue_item& item, bool to_top) { (void)item; (void)to_top; }
    // On a data thread, no engine lock: bytes moved so far in this attempt.
    virtual void item_progress(ftp_queue_item& item, int64_t bytes, int32_t seconds) = 0;
};
