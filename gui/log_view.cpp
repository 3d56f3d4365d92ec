#include "gui/log_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <utility>
#include <deque>

#include "browsers/file_lister.h"
#include "config/vxlang.h"
#include "gui/gui_support.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define KQV_HANDED_OVER(p) __tsan_release(p)
#define KQV_TAKEN_OVER(p) __tsan_acquire(p)
#else
#define KQV_HANDED_OVER(p) ((void)(p))
#define KQV_TAKEN_OVER(p) ((void)(p))
#endif

namespace {

// The hand-over's wake-up: message 2024 of the log (WM_USER + 1000) as a custom event.
const QEvent::Type drain_event = static_cast<QEvent::Type>(QEvent::User + 1000);
constexpr int PHRASE_LOG = 163;

// A line as it is drawn: its mark, no line end, control characters (a hostile reply's
// escapes, a stray CR or LF that would split the line) shown as spaces, cut when very long.
QString drawn_text(int kind, const vxval& line) {
    vxval marked;
    marked_line(kind, line, marked);
    std::string_view bytes = marked.view();
    bool cut = false;
    // Cut on bytes first, so that a huge line is never decoded whole.
    if (bytes.size() > static_cast<size_t>(kqv_log_view::max_line_chars) * 4) {
        bytes = bytes.substr(0, static_cast<size_t>(kqv_log_view::max_line_chars) * 4);
        cut = true;
    }
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (text.size() > kqv_log_view::max_line_chars) {
        text.truncate(kqv_log_view::max_line_chars);
        cut = true;
    }
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
            is_bidi_control(c.unicode()))
            c = QLatin1Char(' ');
    if (cut) text += QChar(0x2026);
    return text;
}

}  // namespace

kqv_log_view::kqv_log_view(const vxlang* language, QWidget* parent, std::shared_ptr<log_hand_over> hand_over)
    : QPlainTextEdit(parent), hand_over_(hand_over ? std::move(hand_over) : std::make_shared<log_hand_over>()) {
    setObjectName(QStringLiteral("LogRichEdit"));
    setAccessibleName(phrase_or(language, PHRASE_LOG, QStringLiteral("Log")));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setMaximumBlockCount(max_lines);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The selection stays visible when the view has no focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
    // Kinds drawn black use the desktop's text colour, so that they stay readable on a dark
    // theme; the coloured kinds keep their colours.
    for (int kind = 0; kind <= LOG_LINE_KINDS; ++kind) {
        const log_colour c = log_style(kind).colour;
        if (c.red || c.green || c.blue) formats_[kind].setForeground(QColor(c.red, c.green, c.blue));
    }
    hand_over_->set_notify(&kqv_log_view::notify, this);
}

kqv_log_view::~kqv_log_view() { close_log(); }

void kqv_log_view::close_log() {
    // Under the hand-over's lock: after this no producer posts to this view again.
    hand_over_->close();
}

void kqv_log_view::log_lines(vxarr& lines, int kind) { hand_over_->put(lines, kind); }

void kqv_log_view::log_hook(void* context, vxarr& lines, int kind) { ::log_lines(context, lines, kind); }

void kqv_log_view::notify(void* context) {
    // Runs on the producer's thread under the hand-over's lock: only post, and only once until
    // the drain runs.
    auto* self = static_cast<kqv_log_view*>(context);
    if (!self->event_posted_.exchange(true)) {
        // The event crosses threads through Qt's posted-event queue, whose lock the thread
        // sanitizer cannot see; these marks tell it what that lock orders.
        auto* e = new QEvent(drain_event);
        KQV_HANDED_OVER(e);
        QCoreApplication::postEvent(self, e);
    }
}

bool kqv_log_view::event(QEvent* e) {
    KQV_TAKEN_OVER(e);
    if (e->type() == drain_event) {
        drain_log();
        return true;
    }
    return QPlainTextEdit::event(e);
}

QTextCharFormat kqv_log_view::format_of(int kind) const {
    return formats_[kind >= 0 && kind < LOG_LINE_KINDS ? kind : LOG_LINE_KINDS];
}

void kqv_log_view::drain_log() {
    // Cleared first: a portion put while this drain runs posts a new event.
    event_posted_ = false;
    std::deque<std::unique_ptr<kqvLogPortion>> portions = hand_over_->take_all();
    int64_t count = 0;
    for (const auto& portion : portions) count += portion->lines.count();
    if (portions.empty()) return;
    lines_taken_ += count;

    // Only the lines that survive the limit are drawn.
    int64_t skip = count > max_lines ? count - max_lines : 0;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    bool first_line = document()->isEmpty();
    for (auto& portion : portions) {
        const int kind = portion->line_kind;
        if (skip >= portion->lines.count()) {
            skip -= portion->lines.count();
            continue;
        }
        const QTextCharFormat format = format_of(kind);
        portion->lines.reset();
        while (const vxval* line = portion->lines.next_ref()) {
            if (skip > 0) {
                --skip;
                continue;
            }
            if (!first_line) cursor.insertBlock(QTextBlockFormat(), format);
            first_line = false;
            cursor.insertText(drawn_text(kind, *line), format);
        }
    }
    cursor.endEditBlock();
    // The caret at the end (no selection), in view.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    ensureCursorVisible();
    emit drained();
}
