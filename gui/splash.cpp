/*
 * Shows one picture in a frameless window and draws the program's own picture as PNG bytes. Such
 * bytes go through load_picture, which decodes them, fixes the window's size and centres it;
 * paintEvent then draws the stored pixmap. The picture should therefore be loaded before the
 * window is shown.
 */
#include "gui/splash.h"

#include <QApplication>
#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "gui/gui_support.h"

vexo_splash_form::vexo_splash_form(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("vexo_splash_form"));
    setAccessibleName(QStringLiteral("KQV"));
}

// Decodes into a local pixmap first, so bytes that fail to load leave the former picture and
// window size as they were.
bool vexo_splash_form::load_picture(const QByteArray& bytes) {
    QPixmap picture;
    if (!picture.loadFromData(bytes)) return false;
    picture_ = picture;
    // The size is in device-independent units: 640 pixels at a pixel ratio of 2 would give 320. It
    // is set before centring, which depends on it.
    setFixedSize(picture_.deviceIndependentSize().toSize());
    centre_on_screen(this);
    return true;
}

void vexo_splash_form::show_splash() {
    show();
    raise();
}

// Paints at once instead of waiting for the event loop, then handles pending events. User input
// stays queued, so no click or key is acted on in the middle of start-up.
void vexo_splash_form::repaint_now() {
    repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void vexo_splash_form::hide_splash() { hide(); }

void vexo_splash_form::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(rect(), picture_);
}

QByteArray splash_picture_bytes(double scale) {
    const int side = qRound(320 * scale);
    // A new QImage has undefined pixels; the opaque sky fill below gives it its background.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // From here on coordinates are on a 320 by 320 grid whatever the scale: 1.5 gives a 480 pixel
    // image with the same drawing code.
    p.scale(scale, scale);

    // Night-blue sky fading to teal.
    QLinearGradient sky(0, 0, 0, 320);
    sky.setColorAt(0, QColor(18, 36, 74));
    sky.setColorAt(1, QColor(16, 110, 120));
    p.fillRect(QRectF(0, 0, 320, 320), sky);

    // A soft glow behind the mark.
    QRadialGradient glow(QPointF(160, 130), 120);
    glow.setColorAt(0, QColor(255, 255, 255, 60));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(0, 0, 320, 320), glow);

    // Two folders with a pair of arrows between them: files going both ways.
    auto folder = [&p](const QRectF& r, const QColor& c) {
        p.setPen(QPen(c.darker(160), 2));
        p.setBrush(c.darker(115));
        p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * 0.45, r.height() * 0.3), 4, 4);
        p.setBrush(c);
        // The body starts 15% down and covers the lower half of the 30% high tab, so only the
        // tab's upper edge shows.
        p.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.15, r.width(), r.height() * 0.85), 6, 6);
    };
    folder(QRectF(34, 78, 84, 66), QColor(240, 200, 96));
    folder(QRectF(202, 78, 84, 66), QColor(120, 196, 240));

    auto arrow = [&p](double y, bool right) {
        const double x0 = right ? 128 : 192, x1 = right ? 192 : 128;
        const double head = right ? -12 : 12;
        QPainterPath path;
        path.moveTo(x0, y);
        path.lineTo(x1, y);
        // The head is one stroke through the tip: pointing right, the tip is at 192 and the barbs
        // start at 180; pointing left, 128 and 140.
        path.moveTo(x1 + head, y - 9);
        path.lineTo(x1, y);
        path.lineTo(x1 + head, y + 9);
        p.setPen(QPen(QColor(255, 255, 255, 230), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    arrow(100, true);
    arrow(126, false);

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(74);
    title.setBold(true);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 160, 320, 90), Qt::AlignCenter, QStringLiteral("KQV"));

    QFont sub(QStringLiteral("DejaVu Sans"));
    sub.setPixelSize(15);
    p.setFont(sub);
    p.setPen(QColor(220, 235, 245));
    p.drawText(QRectF(0, 246, 320, 24), Qt::AlignCenter, QStringLiteral("FTP client"));

    p.setPen(QColor(255, 255, 255, 70));
    p.drawLine(QPointF(60, 280), QPointF(260, 280));
    // Ends painting before the image is encoded.
    p.end();

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
