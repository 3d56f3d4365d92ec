// Small helpers every window of the interface uses: phrase texts, the design scale, centring
// and the icon theme.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QTreeView;
class QWidget;
class vxlang;

// The text of phrase n as UTF-8; empty when the table is missing or has no such phrase.
QString phrase_text(const vxlang* language, int n);
// The same, or fallback when the phrase is missing (a partial language file never leaves a
// button without a caption).
QString phrase_or(const vxlang* language, int n, const QString& fallback);

// Window sizes are designed at 120 dpi with a 16-pixel text line. The scale follows whichever
// is larger, the screen's dpi or the widget's font, so windows grow with the desktop's fonts.
double design_scale(const QWidget* widget);
int design_px(const QWidget* widget, int pixels_at_120_dpi);

// Top left that centres a window of the given size on a screen area; a window larger than the
// area in one direction gets the area's edge in that direction.
QPoint centred_on_area(const QRect& area, const QSize& window);
// Top left that centres a window of the given size over another window's frame (no clamping).
QPoint centred_over(const QRect& other, const QSize& window);

// Moves the window to the centre of the screen it is on (or the primary screen).
void centre_on_screen(QWidget* window);
// Moves the window to the centre of the other window; nothing when other is null.
void centre_over_window(QWidget* window, const QWidget* other);

// The frame of a dialog: title and close box, no minimise or maximise box.
void use_dialog_frame(QWidget* dialog);

// Makes sure themed icons resolve also where no desktop chose a theme (the offscreen platform,
// a bare X server): /usr/share/icons on the search path and Adwaita as the fallback theme.
void ensure_icon_theme();

// A tree view shown as a flat list of whole rows: no root decoration or expanding, rows of one
// height, focus on the row, several rows selectable.
void make_flat_row_list(QTreeView* view);
