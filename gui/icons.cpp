/*
 * Builds, marks and caches icons. A lookup by path or name first finds a MIME type, whose name is
 * the cache key, then asks the icon theme and falls back to the generic file icon. For links and
 * executables a mark drawn with QPainter is laid over that base, and the result is cached under a
 * prefixed key. Since copies of a cached QIcon share their data, files of one type cost one set of
 * pictures.
 */
#include "gui/icons.h"

#include <QBuffer>
#include <algorithm>
#include <cmath>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

// The buffer is declared before the reader because the reader uses it and must be destroyed first.
// An unreadable image ends the loop, but the images read before it are kept.
QIcon icon_from_bytes(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    QIcon icon;
    // Every image the data holds (an ICO file carries several sizes).
    do {
        const QImage image = reader.read();
        if (image.isNull()) break;
        icon.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());
    return icon.availableSizes().isEmpty() ? QIcon() : icon;
}

// All or nothing: if one size fails the result is null, and linked() and executable() then use the
// unmarked base.
QIcon icon_overlay(const QIcon& base, const QIcon& overlay) {
    if (base.isNull() || overlay.isNull()) return {};
    QIcon result;
    for (int side : icon_sizes) {
        QPixmap picture = base.pixmap(QSize(side, side));
        if (picture.isNull()) return {};
        // The base may come smaller than asked; draw on a canvas of the full size.
        QPixmap canvas(side, side);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        if (!p.isActive()) return {};
        // A 32-pixel picture on the 48-pixel canvas is drawn at offset 8, which centres it.
        p.drawPixmap((side - picture.width()) / 2, (side - picture.height()) / 2, picture);
        // Side 48 gives a 24-pixel mark at (0, 24), and side 16 an 8-pixel mark at (0, 8).
        const int mark = std::max(8, side / 2);
        const QPixmap marked = overlay.pixmap(QSize(mark, mark));
        if (marked.isNull()) return {};
        p.drawPixmap(QRect(0, side - mark, mark, mark), marked);
        p.end();
        result.addPixmap(canvas);
    }
    return result;
}

namespace {

QPixmap mark_canvas(int side) {
    QPixmap canvas(side, side);
    // A new QPixmap holds undefined pixels, so it has to be filled before anything is drawn.
    canvas.fill(Qt::transparent);
    return canvas;
}

}  // namespace

QIcon link_mark_icon() {
    QIcon icon;
    // These are the halves of icon_sizes, so icon_overlay finds each mark in its exact size
    // without scaling. Change both lists together.
    for (int side : {8, 11, 12, 16, 24}) {
        QPixmap canvas = mark_canvas(side);
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = side;
        p.setPen(QPen(QColor(80, 80, 80), std::max(1.0, s / 16)));
        p.setBrush(Qt::white);
        // The half-pixel inset puts a one-pixel outline on pixel centres, so it stays sharp under
        // antialiasing.
        p.drawRect(QRectF(0.5, 0.5, s - 1, s - 1));
        // A curved arrow pointing up and to the right.
        QPainterPath path;
        path.moveTo(s * 0.22, s * 0.82);
        path.quadTo(s * 0.22, s * 0.35, s * 0.62, s * 0.35);
        p.setPen(QPen(QColor(20, 60, 160), std::max(1.2, s / 8), Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        QPolygonF head;
        // The head starts at 0.56, left of the curve's end at 0.62, and is centred on the same
        // height of 0.35, so the two join without a gap.
        head << QPointF(s * 0.56, s * 0.14) << QPointF(s * 0.86, s * 0.35) << QPointF(s * 0.56, s * 0.56);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(20, 60, 160));
        p.drawPolygon(head);
        p.end();
        icon.addPixmap(canvas);
    }
    return icon;
}

QIcon executable_mark_icon() {
    QIcon icon;
    for (int side : {8, 11, 12, 16, 24}) {
        QPixmap canvas = mark_canvas(side);
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = side;
        const QPointF c(s / 2, s / 2);
        // A gear: eight teeth around a ring.
        QPainterPath gear;
        const int teeth = 8;
        // Sixteen points, 22.5 degrees apart, alternate between the outer radius 0.48 and the
        // inner 0.36, which gives eight pointed teeth.
        for (int i = 0; i < teeth * 2; ++i) {
            const double angle = i * M_PI / teeth;
            const double r = (i % 2 == 0) ? s * 0.48 : s * 0.36;
            const QPointF point(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle));
            if (i == 0) gear.moveTo(point);
            else gear.lineTo(point);
        }
        gear.closeSubpath();
        gear.addEllipse(c, s * 0.14, s * 0.14);
        // Under odd-even filling the inner circle becomes a hole, so the base icon shows through
        // the middle.
        gear.setFillRule(Qt::OddEvenFill);
        p.setPen(QPen(QColor(20, 90, 30), std::max(0.8, s / 20)));
        p.setBrush(QColor(60, 170, 70));
        p.drawPath(gear);
        p.end();
        icon.addPixmap(canvas);
    }
    return icon;
}

// The list owns both helpers through plain pointers and frees them in its destructor.
file_icon_list::file_icon_list() : mime_(new QMimeDatabase), provider_(new QFileIconProvider) {}

file_icon_list::~file_icon_list() {
    delete provider_;
    delete mime_;
}

QIcon file_icon_list::theme_or(const QString& name, const QIcon& fallback) {
    const QIcon themed = QIcon::fromTheme(name);
    return themed.isNull() ? fallback : themed;
}

// The key is the folder MIME type, so this entry is shared with icon_for_mime: whichever runs
// first decides the icon.
QIcon file_icon_list::folder_icon() {
    const QString key = QStringLiteral("inode/directory");
    auto it = cache_.constFind(key);
    if (it != cache_.constEnd()) return *it;
    return cache_[key] = theme_or(QStringLiteral("folder"), provider_->icon(QFileIconProvider::Folder));
}

// Tries the type's own theme icon, then its generic one, then the plain file icon. The outcome is
// cached even for an unknown type name, so the search runs once per name.
QIcon file_icon_list::icon_for_mime(const QString& mime_name) {
    auto it = cache_.constFind(mime_name);
    if (it != cache_.constEnd()) return *it;
    const QMimeType type = mime_->mimeTypeForName(mime_name);
    QIcon icon;
    if (type.isValid()) {
        icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull()) icon = theme_or(QStringLiteral("text-x-generic"), provider_->icon(QFileIconProvider::File));
    return cache_[mime_name] = icon;
}

QIcon file_icon_list::icon_for_name(const QString& name, bool folder) {
    if (folder) return folder_icon();
    // Matching by extension alone needs no file on disk, which suits remote names.
    return icon_for_mime(mime_->mimeTypeForFile(name, QMimeDatabase::MatchExtension).name());
}

QIcon file_icon_list::icon_for_path(const QString& path) {
    const QFileInfo info(path);
    QIcon base;
    QString key;
    if (info.isDir()) {
        key = QStringLiteral("inode/directory");
        base = folder_icon();
    } else {
        key = mime_->mimeTypeForFile(info, QMimeDatabase::MatchDefault).name();
        base = icon_for_mime(key);
    }
    // isDir() follows links, so a linked folder has the folder icon as its base. The link test
    // comes first, so a link to an executable gets just the link mark.
    if (info.isSymLink()) return linked(key, base);
    // isFile() keeps folders out, since their execute permission means they may be entered.
    if (info.isFile() && info.isExecutable()) return executable(key, base);
    return base;
}

// After the first call the cached icon is returned for the key and base is ignored, so a key must
// come with the same base each time. For "text/plain" the entry is "link:text/plain".
QIcon file_icon_list::linked(const QString& key, const QIcon& base) {
    const QString marked_key = QStringLiteral("link:") + key;
    auto it = cache_.constFind(marked_key);
    if (it != cache_.constEnd()) return *it;
    QIcon icon = icon_overlay(base, link_mark_icon());
    if (icon.isNull()) icon = base;
    return cache_[marked_key] = icon;
}

// Follows the same scheme as linked(); the "exec:" prefix keeps its entries apart from link and
// unmarked icons.
QIcon file_icon_list::executable(const QString& key, const QIcon& base) {
    const QString marked_key = QStringLiteral("exec:") + key;
    auto it = cache_.constFind(marked_key);
    if (it != cache_.constEnd()) return *it;
    QIcon icon = icon_overlay(base, executable_mark_icon());
    if (icon.isNull()) icon = base;
    return cache_[marked_key] = icon;
}

QString file_icon_list::type_name_for_path(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) return mime_->mimeTypeForName(QStringLiteral("inode/directory")).comment();
    // The default matching may read the file's content when the name does not settle the type.
    return mime_->mimeTypeForFile(info).comment();
}
