/*
 * Shared helpers for windows and dialogs: phrase lookup with fallbacks, scaling of design sizes,
 * centring, and icon theme setup. The centring functions first compute a top left corner from
 * plain rectangles, and the widget versions then apply it with move(). Nothing is stored here
 * except the process-wide theme settings in QIcon.
 */
#include "gui/gui_support.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QScreen>
#include <QTreeView>
#include <QWidget>
#include <algorithm>

#include "config/vxlang.h"

QString phrase_text(const vxlang* language, int n) {
    if (!language) return {};
    const char* text = language->phrase(n);
    return text ? QString::fromUtf8(text) : QString();
}

// An empty phrase counts as missing, so the fallback covers both cases.
QString phrase_or(const vxlang* language, int n, const QString& fallback) {
    const QString text = phrase_text(language, n);
    return text.isEmpty() ? fallback : text;
}

// With a 20-pixel font at 96 dpi the factors are 1.25 and 0.8, so 1.25 wins and design_px turns
// 760 into 950.
double design_scale(const QWidget* widget) {
    const QFontMetrics metrics = widget ? widget->fontMetrics() : QFontMetrics(QApplication::font());
    const double by_font = metrics.height() / 16.0;
    const double by_dpi = (widget ? widget->logicalDpiX() : 96) / 120.0;
    return std::max(by_font, by_dpi);
}

int design_px(const QWidget* widget, int pixels_at_120_dpi) {
    return qRound(pixels_at_120_dpi * design_scale(widget));
}

// An 800 by 600 window on a 1920 by 1080 area lands 560 right of and 240 below the area's corner.
// An oversized window gets offset 0, which keeps its title bar reachable.
QPoint centred_on_area(const QRect& area, const QSize& window) {
    const int left = window.width() > area.width() ? 0 : (area.width() - window.width()) / 2;
    const int top = window.height() > area.height() ? 0 : (area.height() - window.height()) / 2;
    return area.topLeft() + QPoint(left, top);
}

QPoint centred_over(const QRect& other, const QSize& window) {
    return {other.left() + (other.width() - window.width()) / 2,
            other.top() + (other.height() - window.height()) / 2};
}

void centre_on_screen(QWidget* window) {
    if (!window) return;
    QScreen* screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    window->move(centred_on_area(screen->availableGeometry(), window->frameGeometry().size()));
}

void centre_over_window(QWidget* window, const QWidget* other) {
    if (!window || !other) return;
    // A window not shown yet takes its size hint when it first shows: centre that size.
    QSize size = window->frameGeometry().size();
    // WA_Resized marks an explicit resize(), whose size is kept. Otherwise polishing comes first,
    // because style and font affect the hint.
    if (!window->isVisible() && !window->testAttribute(Qt::WA_Resized)) {
        window->ensurePolished();
        size = window->sizeHint().expandedTo(window->minimumSizeHint());
    }
    window->move(centred_over(other->frameGeometry(), size));
}

// Call this before showing the dialog: setWindowFlags hides a visible widget.
void use_dialog_frame(QWidget* dialog) {
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
}

void ensure_icon_theme() {
    QStringList paths = QIcon::themeSearchPaths();
    if (!paths.contains(QStringLiteral("/usr/share/icons"))) {
        paths.append(QStringLiteral("/usr/share/icons"));
        QIcon::setThemeSearchPaths(paths);
    }
    // An empty name or "hicolor" counts as no theme chosen; any other name is left alone.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QStringLiteral("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

void make_flat_row_list(QTreeView* view) {
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    // The view may measure one row and reuse its height, so the rows must really be equally high.
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
}
