// The log of the FTP dialogue: its line kinds with their marks and colours, the portion record
// that carries lines from a producer to the log view, and the hand-over between them.
//
// Producers (FTP connections, the transfer queue) run on any thread and call log_lines; the
// consumer (the log window on the UI thread, or a headless host) takes portions one at a time.
// Once the hand-over is closed, portions given to it are freed at once and never shown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "foundation/vxarr.h"
#include "foundation/vxval.h"

class vxlang;

// Line kinds 0-3 are those of the connection's log hook (ftp_log_kind in ftp/ftp_control.h).
enum log_line_kind : int {
    LOG_LINE_REPLY = 0,       // a server reply
    LOG_LINE_COMMAND = 1,     // a command as sent, PASS masked
    LOG_LINE_STATUS = 2,      // connection status
    LOG_LINE_ERROR = 3,       // failures, refused raw commands, failed transfers
    LOG_LINE_UPLOADED = 4,    // an upload finished
    LOG_LINE_DOWNLOADED = 5,  // a download finished
};
constexpr int LOG_LINE_KINDS = 6;

struct log_colour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const log_colour&, const log_colour&) = default;
};

struct log_line_style {
    const char* mark;  // put in front of every line of the kind
    log_colour colour;
};

// The style of a kind; a kind outside 0..5 gets no mark and black.
const log_line_style& log_style(int kind) noexcept;

// Phrase numbers of the transfer outcome lines.
constexpr int PHRASE_DOWNLOAD_FINISHED = 121;
constexpr int PHRASE_UPLOAD_FINISHED = 122;
constexpr int PHRASE_DOWNLOAD_GIVEN_UP = 123;
constexpr int PHRASE_UPLOAD_GIVEN_UP = 124;
constexpr int PHRASE_OUTCOME_SEPARATOR = 125;

// The kind of an outcome line: 5 for a finished download, 4 for a finished upload, 3 for a
// transfer given up.
int transfer_outcome_kind(bool download, bool finished) noexcept;
// One outcome line: the phrase of the outcome (121-124), the source path (the remote path of a
// download, the local path of an upload), phrase 125, the result text, CR LF. A phrase the table
// lacks (or no table) is left out.
void transfer_outcome_line(const vxlang* phrases, bool download, bool finished, std::string_view source_path,
                           std::string_view result_text, vxval& out);

// One hand-over from a producer to the log view.
struct kqvLogPortion {
    int32_t line_kind = LOG_LINE_REPLY;
    vxarr lines;  // texts, each ending in CR LF
};

// Called after a portion has been queued, to wake the consumer (the window posts its message
// 2024). It runs under the hand-over's lock, so that it is never called once close has
// returned: it must only post, never block or call back into the hand-over.
using log_notify_hook = void (*)(void* context);

// The pending list of portions and its lock. The owner keeps it alive until every producer that
// may still call log_lines has let go of it; close only makes further portions be dropped.
class log_hand_over {
public:
    log_hand_over() = default;
    ~log_hand_over();
    log_hand_over(const log_hand_over&) = delete;
    log_hand_over& operator=(const log_hand_over&) = delete;

    void set_notify(log_notify_hook hook, void* context);

    // Producer side, any thread: moves the lines into a new portion (lines is left empty either
    // way) and appends it. False when the hand-over is closed: the lines are freed, not shown.
    // Nothing is queued for an empty list of lines.
    bool put(vxarr& lines, int kind);

    // Consumer side: the first pending portion, or null when none is pending.
    std::unique_ptr<kqvLogPortion> take();
    // Every pending portion at once, in order (one short hold of the lock however many wait).
    std::deque<std::unique_ptr<kqvLogPortion>> take_all();
    // Waits up to timeout for a portion; null when none came or the hand-over is closed.
    std::unique_ptr<kqvLogPortion> take_waiting(std::chrono::milliseconds timeout);

    // Frees the pending portions; every later put drops its lines. Wakes waiting consumers.
    void close();
    bool closed() const;
    size_t pending() const;

private:
    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::unique_ptr<kqvLogPortion>> pending_;
    bool closed_ = false;
    log_notify_hook notify_ = nullptr;
    void* notify_context_ = nullptr;
};

// The log hook (the shape of ftp_log_hook) for a log_hand_over given as context: takes the lines
// over. Callable from any thread.
void log_lines(void* context, vxarr& lines, int kind);

// A line as the log view and the command log show it: the kind's mark, then the text without
// its line end (CR and LF at the end are cut).
void marked_line(int kind, const vxval& line, vxval& out);
