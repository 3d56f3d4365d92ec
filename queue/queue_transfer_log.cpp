/*
 * Copies what the log needs from one queue item into a transfer_record and writes it through the
 * log files; without a context or files it does nothing.
 */
#include "queue/queue_transfer_log.h"

#include <ctime>

#include "ftp/ftp_site.h"

void write_queue_record(void* context, const ftp_queue_item& item, bool failed) {
    auto* records = static_cast<queue_transfer_records*>(context);
    if (!records || !records->files) return;
    transfer_record record;
    record.ended = static_cast<int32_t>(std::time(nullptr));
    record.download = item.direction == 1;
    record.finished = !failed;
    // These named strings outlive the write_transfer call, whatever the record keeps of them.
    const std::string result(item.message.text().view());
    const std::string local(item.local_path.text().view());
    const std::string remote(item.remote_path.text().view());
    record.result = result;
    record.local_path = local;
    record.remote_path = remote;
    // The server the item was queued for, not whichever the browser shows now.
    record.host = item.site ? std::string_view(item.site->host) : std::string_view(records->host);
    record.user = item.site ? std::string_view(item.site->user_name) : std::string_view(records->user);
    record.bytes = item.moved;
    record.size = item.size;
    // A started of 0 means no start time; subtracting it would give the whole Unix time as the
    // duration.
    record.seconds = item.started ? record.ended - item.started : 0;
    records->files->write_transfer(record);
}
