// The transfer log of the queue: one record per finished or given-up file, written through the
// settings' log files (the window and the command-line client share it).
#pragma once

#include <string>

#include "config/log_files.h"
#include "queue/ftp_queue_item.h"

// Where the records go; host and user are used for items without a site of their own.
struct queue_transfer_records {
    log_files* files = nullptr;
    std::string host;
    std::string user;
};

// A queue_record_hook: context is a queue_transfer_records.
void write_queue_record(void* context, const ftp_queue_item& item, bool failed);
