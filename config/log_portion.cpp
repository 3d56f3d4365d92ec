/*
 * Gives log lines their marks and carries them from producer threads to the consumer through a
 * locked queue. log_lines passes a producer's lines to put, which moves them into a portion and
 * wakes a waiting take_waiting; take and take_all fetch without waiting. Portions leave in the
 * order they were queued. close is final: it drops what is pending, and put refuses lines from
 * then on. The outcome functions word the line of a transfer and pick its kind.
 */
#include "config/log_portion.h"

#include <utility>

#include "config/vxlang.h"

namespace {

// Indexed by log_line_kind, so the rows must stay in the order of the enum: kind 3 gives "! " in
// red.
constexpr log_line_style styles[LOG_LINE_KINDS] = {
    {"< ", {0, 128, 0}},
    {"> ", {0, 0, 255}},
    {"~ ", {0, 0, 0}},
    {"! ", {255, 0, 0}},
    {"-> ", {0, 0, 0}},
    {"<- ", {0, 0, 0}},
};
constexpr log_line_style no_style = {"", {0, 0, 0}};

void append_phrase(const vxlang* phrases, int n, vxval& out) {
    const char* text = phrases ? phrases->phrase(n) : nullptr;
    if (text) out.append(text);
}

}  // namespace

const log_line_style& log_style(int kind) noexcept {
    return kind >= 0 && kind < LOG_LINE_KINDS ? styles[kind] : no_style;
}

int transfer_outcome_kind(bool download, bool finished) noexcept {
    if (!finished) return LOG_LINE_ERROR;
    return download ? LOG_LINE_DOWNLOADED : LOG_LINE_UPLOADED;
}

void transfer_outcome_line(const vxlang* phrases, bool download, bool finished, std::string_view source_path,
                           std::string_view result_text, vxval& out) {
    // A finished upload gives 122, a download given up 123.
    const int outcome = finished ? (download ? PHRASE_DOWNLOAD_FINISHED : PHRASE_UPLOAD_FINISHED)
                                 : (download ? PHRASE_DOWNLOAD_GIVEN_UP : PHRASE_UPLOAD_GIVEN_UP);
    // Drops what out held from an earlier call, since everything after this only appends.
    out.assign("");
    append_phrase(phrases, outcome, out);
    out.append(source_path);
    append_phrase(phrases, PHRASE_OUTCOME_SEPARATOR, out);
    // A result text that ends in its own line end (a server reply) must not make two lines.
    while (!result_text.empty() && (result_text.back() == '\n' || result_text.back() == '\r'))
        result_text.remove_suffix(1);
    out.append(result_text);
    out.append("\r\n");
}

void marked_line(int kind, const vxval& line, vxval& out) {
    vxval copy;
    std::string_view text;
    if (line.is_string()) {
        text = line.text().view();
    } else {
        copy = line;
        text = copy.view();
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // out must not be the same object as line, since text may still point into line here.
    out.assign(log_style(kind).mark);
    out.append(text);
}

// ---- hand-over

log_hand_over::~log_hand_over() { close(); }

void log_hand_over::set_notify(log_notify_hook hook, void* context) {
    std::lock_guard<std::mutex> guard(lock_);
    notify_ = hook;
    notify_context_ = context;
}

bool log_hand_over::put(vxarr& lines, int kind) {
    // The portion is made outside the lock, so that a producer holds it only to append.
    auto portion = std::make_unique<kqvLogPortion>();
    portion->line_kind = kind;
    portion->lines.take_over(lines);
    // closed() takes lock_ itself, so this test has to come before the guard below; the mutex is
    // not recursive.
    if (portion->lines.empty()) return !closed();
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return false;  // the portion is freed on return
    pending_.push_back(std::move(portion));
    arrived_.notify_one();
    if (notify_) notify_(notify_context_);
    return true;
}

std::unique_ptr<kqvLogPortion> log_hand_over::take() {
    std::lock_guard<std::mutex> guard(lock_);
    if (pending_.empty()) return nullptr;
    std::unique_ptr<kqvLogPortion> first = std::move(pending_.front());
    pending_.pop_front();
    return first;
}

std::deque<std::unique_ptr<kqvLogPortion>> log_hand_over::take_all() {
    std::deque<std::unique_ptr<kqvLogPortion>> all;
    std::lock_guard<std::mutex> guard(lock_);
    all.swap(pending_);
    return all;
}

std::unique_ptr<kqvLogPortion> log_hand_over::take_waiting(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    // The condition is tested under the lock before and after each wait, so a portion queued
    // earlier is taken at once and a spurious wake-up goes on waiting. After a close pending_ is
    // empty, which gives null.
    arrived_.wait_for(guard, timeout, [this] { return closed_ || !pending_.empty(); });
    if (pending_.empty()) return nullptr;
    std::unique_ptr<kqvLogPortion> first = std::move(pending_.front());
    pending_.pop_front();
    return first;
}

void log_hand_over::close() {
    std::deque<std::unique_ptr<kqvLogPortion>> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
        notify_ = nullptr;
        notify_context_ = nullptr;
        dropped.swap(pending_);
        arrived_.notify_all();
    }
    // dropped frees the portions here, outside the lock.
}

bool log_hand_over::closed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return closed_;
}

size_t log_hand_over::pending() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pending_.size();
}

void log_lines(void* context, vxarr& lines, int kind) {
    if (!context) {
        lines.clear();
        return;
    }
    // The result can be ignored: put empties lines even when the hand-over is closed, so the
    // caller sees the same either way.
    static_cast<log_hand_over*>(context)->put(lines, kind);
}
