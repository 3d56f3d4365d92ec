/*
 * Draws the application icon from one table of shapes, either as pixels or as SVG text. Both
 * renderers walk the table in the same order, so later shapes cover earlier ones, and both take an
 * empty point list as the sign of a rounded rectangle. Painting scales the 128-unit coordinates to
 * the requested size, while the SVG writes them unchanged. The table is built on first use and
 * only read afterwards.
 */
#include "gui/app_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <vector>

namespace {

// The design on a 128-unit square: a blue tile, two panes (this computer, the server) with
// rows of files, and two arrows between them.
struct shape {
    std::vector<QPointF> points;  // a polygon; empty for a rounded rectangle
    // Read only when points is empty; a polygon leaves it and radius at zero.
    QRectF rect;
    double radius = 0;
    QColor top, bottom;           // fill, as a vertical gradient when they differ
    QColor stroke;                // invalid: no outline
    double stroke_width = 0;
};

// The static local is filled once, on the first call, and lives to the end of the program, so the
// returned reference stays valid.
const std::vector<shape>& design() {
    static const std::vector<shape> shapes = [] {
        std::vector<shape> s;
        s.push_back({{}, QRectF(6, 6, 116, 116), 22, QColor("#3d8ee6"), QColor("#1d5bb0"), QColor(15, 63, 128, 128), 2});
        // Two panes 36 units wide: they cover x 18 to 54 and 74 to 110, and the arrows bridge the
        // gap of 20 between them.
        for (double x : {18.0, 74.0})
            s.push_back({{}, QRectF(x, 24, 36, 80), 5, QColor("#ffffff"), QColor("#e3ecf7"), QColor(), 0});
        const QColor row("#9bb6d8");
        // Left edge, top and width of each row; the height is 5 throughout. The first one covers x
        // 24 to 48, inside the left pane.
        const double rows[][3] = {{24, 34, 24}, {24, 45, 18}, {24, 56, 22}, {80, 34, 20}, {80, 45, 24}, {80, 56, 16}};
        for (const auto& r : rows) s.push_back({{}, QRectF(r[0], r[1], r[2], 5), 2, row, row, QColor(), 0});
        // Upload: from the left pane to the right; download: back.
        s.push_back({{{52, 78}, {72, 78}, {72, 71}, {84, 82}, {72, 93}, {72, 86}, {52, 86}},
                     {}, 0, QColor("#ffb02e"), QColor("#ffb02e"), QColor("#8a5200"), 2});
        s.push_back({{{76, 56}, {56, 56}, {56, 49}, {44, 60}, {56, 71}, {56, 64}, {76, 64}},
                     {}, 0, QColor("#4cd07d"), QColor("#4cd07d"), QColor("#1b6b3a"), 2});
        return s;
    }();
    return shapes;
}

// Leaves out the alpha value, so a translucent colour needs its opacity written separately.
QString colour(const QColor& c) { return c.name(QColor::HexRgb); }

}  // namespace

QImage draw_application_icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 32 the factor is 0.25, so the 2-unit outlines become half a pixel wide.
    painter.scale(size / 128.0, size / 128.0);
    for (const shape& s : design()) {
        QPainterPath path;
        if (s.points.empty()) path.addRoundedRect(s.rect, s.radius, s.radius);
        else path.addPolygon(QPolygonF(QList<QPointF>(s.points.begin(), s.points.end()))), path.closeSubpath();
        // The gradient spans each shape's own box, so every shape runs through its full range of
        // colours, as the 0 to 1 coordinates do in the SVG.
        const QRectF box = path.boundingRect();
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setColorAt(0, s.top);
        fill.setColorAt(1, s.bottom);
        painter.setBrush(fill);
        if (s.stroke.isValid()) {
            QPen pen(s.stroke, s.stroke_width);
            pen.setJoinStyle(Qt::RoundJoin);
            painter.setPen(pen);
        } else {
            painter.setPen(Qt::NoPen);
        }
        painter.drawPath(path);
    }
    return image;
}

QIcon application_icon() {
    QIcon icon;
    // Each size is painted from the shapes rather than scaled from another bitmap, so edges stay
    // sharp.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(draw_application_icon(size)));
    return icon;
}

QString application_icon_svg() {
    QString defs, body;
    int n = 0;
    for (const shape& s : design()) {
        QString fill = colour(s.top);
        // Only shapes with two colours get a gradient, and n counts those alone: the tile is g0
        // and the panes are g1 and g2.
        if (s.top != s.bottom) {
            const QString id = QStringLiteral("g%1").arg(n++);
            defs += QStringLiteral(
                        "    <linearGradient id=\"%1\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n"
                        "      <stop offset=\"0\" stop-color=\"%2\"/>\n      <stop offset=\"1\" stop-color=\"%3\"/>\n"
                        "    </linearGradient>\n")
                        .arg(id, colour(s.top), colour(s.bottom));
            fill = QStringLiteral("url(#%1)").arg(id);
        }
        // The tile's outline has alpha 128, written as stroke-opacity 0.502 because colour() drops
        // it.
        QString stroke;
        if (s.stroke.isValid())
            stroke = QStringLiteral(" stroke=\"%1\" stroke-opacity=\"%2\" stroke-width=\"%3\" stroke-linejoin=\"round\"")
                         .arg(colour(s.stroke))
                         .arg(s.stroke.alphaF(), 0, 'g', 3)
                         .arg(s.stroke_width);
        if (s.points.empty()) {
            body += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" fill=\"%6\"%7/>\n")
                        .arg(s.rect.x())
                        .arg(s.rect.y())
                        .arg(s.rect.width())
                        .arg(s.rect.height())
                        .arg(s.radius)
                        .arg(fill, stroke);
        } else {
            QString points;
            for (const QPointF& p : s.points) points += QStringLiteral("%1,%2 ").arg(p.x()).arg(p.y());
            body += QStringLiteral("  <polygon points=\"%1\" fill=\"%2\"%3/>\n").arg(points.trimmed(), fill, stroke);
        }
    }
    // Both texts go in with one arg() call, so nothing inside defs is taken for a placeholder.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 128 128\">\n"
               "  <defs>\n%1  </defs>\n%2</svg>\n")
        .arg(defs, body);
}
