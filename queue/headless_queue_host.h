// headless_queue_host: the remote browser, the local browser and the queue view of the
// transfer queue without windows, for the command-line client and the tests. It owns the
// "browser" connection or uses the caller's (log in on it before enqueueing), keeps the errors it was shown and
// counts what the view was told.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "browsers/file_filter.h"
#include "ftp/ftp_control.h"
#include "queue/queue_host.h"

class headless_queue_host : public queue_remote_browser, public queue_local_browser, public queue_view {
public:
    // The browser connection is the host's own, or one the caller keeps (and outlives us).
    headless_queue_host() = default;
    explicit headless_queue_host(ftp_control& external) : external_(&external) {}

    // queue_remote_browser
    ftp_control& connection() override { return external_ ? *external_ : connection_; }
    bool passes_remote_filter(vxfile_node& node) override;
    void mark_for_relisting(std::string_view remote_folder) override;
    void queue_emptied() override { ++emptied; }
    void show_error(std::string_view text) override;

    // queue_local_browser
    bool passes_local_filter(vxfile_node& node) override;
    bool begin_operation() override;
    void end_operation() override;

    // queue_view
    void item_added(ftp_queue_item& item) override;
    void item_changed(ftp_queue_item& item) override;
    void item_removed(ftp_queue_item& item) override;
    void item_progress(ftp_queue_item& item, int64_t bytes, int32_t seconds) override;

    std::vector<std::string> errors();
    std::vector<std::string> relisted();

    // Filters for listed remote entries and local entries; null lets everything pass.
    const file_filter_data* remote_filter = nullptr;
    const file_filter_data* local_filter = nullptr;

    std::atomic<int64_t> added{0}, changed{0}, removed{0}, progress_calls{0}, emptied{0};

private:
    ftp_control connection_;
    ftp_control* external_ = nullptr;
    std::mutex lock_;
    std::vector<std::string> errors_;
    std::vector<std::string> relisted_;
    bool operation_ = false;
};
