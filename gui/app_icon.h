// The application icon, drawn from one description of its shapes: painted for the window and
// written as SVG and PNG files for the desktop's menu by the build.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// The icon at size x size pixels, transparent around the tile.
QImage draw_application_icon(int size);
// The window icon in the usual sizes.
QIcon application_icon();
// The same design as SVG text (128 x 128 user units).
QString application_icon_svg();
