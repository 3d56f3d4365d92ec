// The log view: the FTP dialogue as coloured, marked lines, the last 50 of them. Producers on
// any thread hand lines over through log_lines (or the log hook with log_context()); one posted
// event wakes the UI thread, whose drain takes every pending portion at once and draws only the
// lines that survive the limit. Once the view is closed or destroyed, lines handed over are
// freed and never shown.
//
// The hand-over is shared: whoever gives log_context() to a producer (a connection, the
// queue) keeps a copy of hand_over() for as long as that producer may log, so that a late line
// finds a closed hand-over and not freed memory.
#pragma once

#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <atomic>
#include <cstdint>
#include <memory>

#include "config/log_portion.h"

class vxlang;

class kqv_log_view : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int max_lines = 50;
    // A drawn line is cut here: a reply line is never meant to fill the screen.
    static constexpr int max_line_chars = 2000;

    explicit kqv_log_view(const vxlang* language, QWidget* parent = nullptr,
                          std::shared_ptr<log_hand_over> hand_over = nullptr);
    ~kqv_log_view() override;

    // Any thread: takes the lines over (the list is left empty), each ending in CR LF.
    void log_lines(vxarr& lines, int kind);
    // The log hook (ftp_log_hook) and its context, for connections and the queue.
    static void log_hook(void* context, vxarr& lines, int kind);
    void* log_context() const { return hand_over_.get(); }
    std::shared_ptr<log_hand_over> hand_over() const { return hand_over_; }

    // Empties the pending list into the view now (the posted event does this by itself).
    void drain_log();
    // Lines handed over are dropped from now on; the pending ones are freed.
    void close_log();

    // Lines taken from the hand-over since the start (drawn or cut by the limit).
    int64_t lines_taken() const { return lines_taken_; }
    // The format of a kind's lines.
    QTextCharFormat format_of(int kind) const;

signals:
    void drained();

protected:
    bool event(QEvent* e) override;

private:
    static void notify(void* context);

    std::shared_ptr<log_hand_over> hand_over_;
    std::atomic<bool> event_posted_{false};
    QTextCharFormat formats_[LOG_LINE_KINDS + 1];
    int64_t lines_taken_ = 0;
};
