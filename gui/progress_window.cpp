/*
 * Shows an animated dialog with a message, a detail line and a Stop button while an operation runs
 * on another thread. The owner calls prepare, starts the operation and then calls show_window; the
 * operation reports through set_detail and ends with hide_window, both of which move themselves to
 * the dialog's thread by queued calls. running_ and ended_before_shown_ settle the race between
 * showing and hiding. Stop, Escape and the close box go through stop_clicked, which calls the
 * callback and then hides the window.
 */
#include "gui/progress_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "gui/gui_support.h"

namespace {

// Steps in one flight of the sheet. At the timer's 60 ms per step a flight takes 24 * 60 = 1440
// ms, then starts over.
constexpr int frame_count = 24;

void draw_folder(QPainter& p, const QRectF& r, const QColor& colour) {
    QPainterPath tab;
    tab.addRoundedRect(QRectF(r.left(), r.top(), r.width() * 0.45, r.height() * 0.3), 2, 2);
    p.setPen(colour.darker(140));
    p.setBrush(colour.darker(115));
    p.drawPath(tab);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.15, r.width(), r.height() * 0.85), 3, 3);
}

void draw_bin(QPainter& p, const QRectF& r) {
    const QColor metal(120, 130, 140);
    p.setPen(QPen(metal.darker(150), 1.5));
    p.setBrush(metal.lighter(150));
    QPainterPath body;
    body.moveTo(r.left() + r.width() * 0.12, r.top() + r.height() * 0.2);
    body.lineTo(r.right() - r.width() * 0.12, r.top() + r.height() * 0.2);
    body.lineTo(r.right() - r.width() * 0.22, r.bottom());
    body.lineTo(r.left() + r.width() * 0.22, r.bottom());
    body.closeSubpath();
    p.drawPath(body);
    p.drawRect(QRectF(r.left(), r.top() + r.height() * 0.08, r.width(), r.height() * 0.12));
    for (int i = 1; i <= 3; ++i) {
        // The three ribs stand at 0.375, 0.5 and 0.625 of the width, evenly about the middle.
        const double x = r.left() + r.width() * (0.25 + 0.125 * i);
        p.drawLine(QPointF(x, r.top() + r.height() * 0.32), QPointF(x, r.bottom() - r.height() * 0.1));
    }
}

void draw_sheet(QPainter& p, const QRectF& r) {
    p.setPen(QColor(90, 90, 90));
    p.setBrush(Qt::white);
    QPainterPath sheet;
    const double fold = r.width() * 0.3;
    sheet.moveTo(r.topLeft());
    sheet.lineTo(r.right() - fold, r.top());
    sheet.lineTo(r.right(), r.top() + fold);
    sheet.lineTo(r.bottomRight());
    sheet.lineTo(r.bottomLeft());
    sheet.closeSubpath();
    p.drawPath(sheet);
    p.setPen(QColor(150, 160, 200));
    for (int i = 1; i <= 3; ++i) {
        const double y = r.top() + r.height() * (0.25 + 0.18 * i);
        p.drawLine(QPointF(r.left() + r.width() * 0.18, y), QPointF(r.right() - r.width() * 0.18, y));
    }
}

}  // namespace

progress_animation::progress_animation(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    timer_->setInterval(60);
    connect(timer_, &QTimer::timeout, this, [this] {
        frame_ = (frame_ + 1) % frame_count;
        update();
    });
}

void progress_animation::set_scene(scene s) {
    scene_ = s;
    frame_ = 0;
    update();
}

void progress_animation::start() { timer_->start(); }

void progress_animation::stop() { timer_->stop(); }

bool progress_animation::running() const { return timer_->isActive(); }

QSize progress_animation::sizeHint() const { return {design_px(this, 272), design_px(this, 60)}; }

void progress_animation::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Height of the figures, limited by the width as well: at 272 by 60 it is min(56, 54.4) =
    // 54.4. Each figure is 1.2 times as wide as high, so the two take at most 48 percent of the
    // width and leave the middle free for the flight.
    const double h = std::min<double>(height() - 4, width() / 5.0);
    const QRectF source(2, (height() - h) / 2, h * 1.2, h);
    const QRectF target(width() - h * 1.2 - 2, (height() - h) / 2, h * 1.2, h);
    const QColor folder(236, 196, 92);
    draw_folder(p, source, folder);
    if (scene_ == scene::copying) draw_folder(p, target, folder);
    else draw_bin(p, target.adjusted(h * 0.1, 0, -h * 0.1, 0));

    // The sheet flies along an arc from one side to the other.
    const double t = static_cast<double>(frame_) / (frame_count - 1);
    const double sheet_w = h * 0.5, sheet_h = h * 0.62;
    const double x0 = source.center().x(), x1 = target.center().x();
    const double x = x0 + (x1 - x0) * t - sheet_w / 2;
    // The sine lifts the sheet by nothing at both ends (t = 0 and 1) and by 0.3 of the height
    // halfway. t reaches exactly 1 on the last frame because frame_ is divided by frame_count - 1,
    // here 23.
    const double y = source.top() + h * 0.2 - std::sin(t * M_PI) * h * 0.3;
    draw_sheet(p, QRectF(x, y, sheet_w, sheet_h));
}

vx_notification_pop_up::vx_notification_pop_up(QWidget* parent)
    : QDialog(parent),
      button_(new QPushButton(this)),
      message_label_(new QLabel(this)),
      animation_(new progress_animation(this)),
      detail_label_(new QLabel(this)) {
    setObjectName(QStringLiteral("vx_notification_pop_up"));
    use_dialog_frame(this);
    button_->setObjectName(QStringLiteral("bStop"));
    message_label_->setObjectName(QStringLiteral("lMessage"));
    detail_label_->setObjectName(QStringLiteral("lDetail"));
    animation_->setObjectName(QStringLiteral("aAnimation"));
    message_label_->setTextFormat(Qt::PlainText);
    detail_label_->setTextFormat(Qt::PlainText);
    // Paths in the detail line are elided, never allowed to widen the window.
    detail_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    detail_label_->setMinimumHeight(detail_label_->fontMetrics().height());

    const int margin = design_px(this, 20);
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(margin, margin, margin, design_px(this, 14));
    form->setSpacing(design_px(this, 8));
    form->addWidget(animation_);
    form->addSpacing(design_px(this, 12));
    form->addWidget(message_label_);
    form->addWidget(detail_label_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button_);
    form->addLayout(buttons);
    button_->setMinimumSize(design_px(this, 75), design_px(this, 25));
    setMinimumWidth(design_px(this, 440));

    connect(button_, &QPushButton::clicked, this, [this] { stop_clicked(); });
    button_caption_ = QStringLiteral("Stop");
}

void vx_notification_pop_up::set_callback(callback_fn callback, void* user_value) {
    callback_ = callback;
    user_value_ = user_value;
}

void vx_notification_pop_up::prepare(int kind) {
    // An unknown kind, say 7, becomes no_animation, so the later tests on kind_ have just three
    // values to deal with.
    kind_ = (kind == deleting || kind == copying) ? kind : no_animation;
    button_->setText(button_caption_);
    button_->setAccessibleName(button_caption_);
    message_label_->setText(message_text_);
    setWindowTitle(message_text_);
    setAccessibleName(message_text_);
    animation_->set_scene(kind_ == deleting ? progress_animation::scene::deleting : progress_animation::scene::copying);
    animation_->setVisible(kind_ != no_animation);
    show_detail(QString());
    // Forgets a hide left over from the last run: after Stop has hidden the window, the
    // operation's own hide_window finds it not running and sets this flag. Call prepare before
    // each operation starts; called later, it would wipe out the hide of an operation that has
    // already ended.
    ended_before_shown_ = false;
}

void vx_notification_pop_up::show_window() {
    if (ended_before_shown_) {
        // A fast operation ended before its window came up: a modal window would never close.
        ended_before_shown_ = false;
        return;
    }
    // Has to be set before exec, which blocks until the window closes: a hide_window handled
    // inside exec's event loop closes the window only when it finds running_ true.
    running_ = true;
    if (kind_ != no_animation) animation_->start();
    adjustSize();
    if (parentWidget()) centre_over_window(this, parentWidget()->window());
    else centre_on_screen(this);
    if (modal_) {
        exec();
    } else {
        setModal(false);
        show();
    }
}

void vx_notification_pop_up::hide_window() {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { hide_window(); }, Qt::QueuedConnection);
        return;
    }
    // Not on screen, so there is nothing to close. The flag makes the next show_window return
    // without opening, unless prepare runs in between.
    if (!running_) {
        ended_before_shown_ = true;
        return;
    }
    if (kind_ != no_animation) animation_->stop();
    running_ = false;
    // Calls the base class's done directly, because reject is overridden to mean Stop and would
    // call the callback again. This also ends the exec in show_window.
    QDialog::done(QDialog::Accepted);
}

void vx_notification_pop_up::set_detail(const QString& text) {
    if (QThread::currentThread() != thread()) {
        // The copy of the text rides in the call; the window being gone drops the call.
        QMetaObject::invokeMethod(this, [this, text] { show_detail(text); }, Qt::QueuedConnection);
        return;
    }
    show_detail(text);
}

// Keeps the full text in detail_full_ and in the tooltip and gives the label a version shortened
// in the middle to its present width. resizeEvent runs it again with the full text, so a wider
// window brings back what was cut.
void vx_notification_pop_up::show_detail(const QString& text) {
    detail_full_ = text;
    detail_label_->setToolTip(text);
    detail_label_->setText(detail_label_->fontMetrics().elidedText(text, Qt::ElideMiddle, detail_label_->width()));
}

void vx_notification_pop_up::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    show_detail(detail_full_);
}

void vx_notification_pop_up::stop_clicked() {
    // The callback comes first, while is_running() still answers true; the window is hidden
    // whether or not a callback is set.
    if (callback_) callback_(*this, user_value_);
    hide_window();
}

// Escape and the close box mean Stop: the window never goes away while its operation runs on
// without a way to stop it.
void vx_notification_pop_up::reject() { stop_clicked(); }
