/*
 * Answers the queue's host calls without a display: optional filters decide on nodes, errors and
 * folders to relist are collected under one lock for later reading, and item events are only
 * counted.
 */
#include "queue/headless_queue_host.h"

bool headless_queue_host::passes_remote_filter(vxfile_node& node) {
    // With no filter set, every node passes.
    return !remote_filter || remote_filter->passes(node);
}

bool headless_queue_host::passes_local_filter(vxfile_node& node) {
    return !local_filter || local_filter->passes(node);
}

void headless_queue_host::mark_for_relisting(std::string_view remote_folder) {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the last entry is compared: /a, /a, /b, /a is kept as /a, /b, /a.
    if (relisted_.empty() || relisted_.back() != remote_folder) relisted_.emplace_back(remote_folder);
}

void headless_queue_host::show_error(std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    errors_.emplace_back(text);
}

bool headless_queue_host::begin_operation() {
    std::lock_guard<std::mutex> guard(lock_);
    // A second caller is refused at once, not made to wait, until end_operation clears the flag.
    if (operation_) return false;
    operation_ = true;
    return true;
}

void headless_queue_host::end_operation() {
    std::lock_guard<std::mutex> guard(lock_);
    operation_ = false;
}

// The engine calls its view while holding its own lock, so taking that lock again from here would
// deadlock.
void headless_queue_host::item_added(ftp_queue_item&) { ++added; }
void headless_queue_host::item_changed(ftp_queue_item&) { ++changed; }
void headless_queue_host::item_removed(ftp_queue_item&) { ++removed; }
void headless_queue_host::item_progress(ftp_queue_item&, int64_t, int32_t) { ++progress_calls; }

std::vector<std::string> headless_queue_host::errors() {
    std::lock_guard<std::mutex> guard(lock_);
    // The copy is made under the lock, so the caller can read it while other threads append.
    return errors_;
}

std::vector<std::string> headless_queue_host::relisted() {
    std::lock_guard<std::mutex> guard(lock_);
    return relisted_;
}
