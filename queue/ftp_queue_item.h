// ftp_queue_item: one upload or download (or a folder still to expand) in the transfer queue.
// The fields the connection's transfer reads are those of ftp_transfer_item; sizes are 64-bit
// throughout (files above 4 GiB check and show correctly).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/vxval.h"
#include "ftp/ftp_control.h"

class ftp_queue_process_manager;

// An item's identity for as long as the engine runs: never reused, unlike its address.
using queue_item_id = uint64_t;

// State in the low 4 bits of flags (one value, not bits); 0x20 once an attempt failed.
// QUEUE_STOPPED and QUEUE_REMOVE are also the actions of stop_items; a folder being expanded
// keeps the action asked for in stop_request, so that its state stays readable. A file item
// whose last attempt failed for good stays in the queue as QUEUE_FAILED, its reason in message,
// until it is started again (resume_items) or removed.
enum queue_item_flags : uint32_t {
    QUEUE_WAITING = 1,
    QUEUE_RUNNING = 2,
    QUEUE_FAILED = 3,
    QUEUE_STOPPED = 4,
    QUEUE_REMOVE = 8,       // a stop_items action; never a state
    QUEUE_STATE_MASK = 0x0f,
    QUEUE_HAS_FAILED = 0x20,
};

struct ftp_queue_item : ftp_transfer_item {
    queue_item_id id = 0;
    // The site the item was queued for: only a connection logged into it serves the item.
    ftp_site_ptr site;
    // Who queued the item (0: nobody in particular): a run waits for its own items only.
    int64_t group = 0;
    // direction, local_path, remote_path, transfer_type, overwrite_mode, ascii, size and the
    // progress hook come from ftp_transfer_item; remote_time mirrors modified.
    int32_t is_folder = 0;
    int32_t is_link = 0;
    vxval name{""};
    vxval local_folder{""};    // ends in "/"
    vxval remote_folder{""};   // ends in "/"
    int32_t modified = 0;
    uint32_t chmod = 0;
    uint32_t flags = QUEUE_WAITING;
    int32_t attempt = 1;
    double shown_fraction = 0;
    ftp_control* connection = nullptr;
    ftp_queue_process_manager* manager = nullptr;
    void* view_row = nullptr;  // the view's own
    int64_t shown_total = 0;
    // Folder items while expanding: QUEUE_STOPPED or QUEUE_REMOVE when asked to end.
    std::atomic<uint32_t> stop_request{0};
    // Bytes of the running attempt, written by the data thread.
    std::atomic<int64_t> progress_bytes{0};
    // The last result: 0 or a code, and its message (set when the item is finished).
    int32_t result = 0;
    vxval message{""};
    // Folder items: how deep below the item the user added, and the folders entered on the way
    // down (remote: as PWD named them; local: "device:inode"), so that a link back into one of
    // them is not followed.
    int32_t depth = 0;
    int32_t user_named = 0;  // local_path is the user's own choice (a mirror's root)
    std::vector<std::string> entered;
    // Why the local target may not be written (a symbolic link); the attempt is refused with it.
    std::string local_problem;
    // For the transfer log: bytes of the last attempt and when it began (Unix seconds).
    int64_t moved = 0;
    int32_t started = 0;
    // What an existing target gets (existing_target_action; -1: the queue's setting), and
    // whether that was settled for this item already (a later attempt does not ask again).
    int32_t existing_target = -1;
    bool target_settled = false;
    // Left out by the existing-target rule (skip): finished, neither good nor failed.
    bool skipped = false;
    // An upload attempt of ours has written to the remote target (a retry may continue it).
    bool wrote_target = false;
    // A retry waits until then (steady clock); the epoch for no wait.
    std::chrono::steady_clock::time_point not_before{};

    uint32_t state() const noexcept { return flags & QUEUE_STATE_MASK; }
    void set_state(uint32_t s) noexcept { flags = (flags & ~QUEUE_STATE_MASK) | s; }
};
