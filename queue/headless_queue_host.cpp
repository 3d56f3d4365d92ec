#include "queue/headless_queue_host.h"

void headless_queue_host::apply_site(ftp_control& target) { copy_site_settings(external_ ? *external_ : connection_, target); }

void copy_site_settings(const ftp_control& c, ftp_control& target) {
    target.host = c.host;
    target.port = c.port;
    target.user_name = c.user_name;
    target.password = c.password;
    target.proxy = c.proxy;
    target.passive = c.passive;
    target.allow_passive_drop_to_port = c.allow_passive_drop_to_port;
    target.timeout = c.timeout;
    target.accept_wait = c.accept_wait;
    target.list_params = c.list_params;
    target.time_difference = c.time_difference;
    target.post_login_commands = c.post_login_commands;
    target.socks.remote_resolve = c.socks.remote_resolve;
    target.listing_bounds = c.listing_bounds;
}

bool headless_queue_host::passes_remote_filter(vxfile_node& node) {
    return !remote_filter || remote_filter->passes(node);
}

bool headless_queue_host::passes_local_filter(vxfile_node& node) {
    return !local_filter || local_filter->passes(node);
}

void headless_queue_host::mark_for_relisting(std::string_view remote_folder) {
    std::lock_guard<std::mutex> guard(lock_);
    if (relisted_.empty() || relisted_.back() != remote_folder) relisted_.emplace_back(remote_folder);
}

void headless_queue_host::show_error(std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    errors_.emplace_back(text);
}

bool headless_queue_host::begin_operation() {
    std::lock_guard<std::mutex> guard(lock_);
    if (operation_) return false;
    operation_ = true;
    return true;
}

void headless_queue_host::end_operation() {
    std::lock_guard<std::mutex> guard(lock_);
    operation_ = false;
}

void headless_queue_host::item_added(ftp_queue_item&) { ++added; }
void headless_queue_host::item_changed(ftp_queue_item&) { ++changed; }
void headless_queue_host::item_removed(ftp_queue_item&) { ++removed; }
void headless_queue_host::item_progress(ftp_queue_item&, int64_t, int32_t) { ++progress_calls; }

std::vector<std::string> headless_queue_host::errors() {
    std::lock_guard<std::mutex> guard(lock_);
    return errors_;
}

std::vector<std::string> headless_queue_host::relisted() {
    std::lock_guard<std::mutex> guard(lock_);
    return relisted_;
}
