#include "gui/main_window.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>

#include "browsers/local_file_lister.h"
#include "config/global_ftp_settings.h"
#include "gui/gui_support.h"
#include "gui/local_browser_panel.h"
#include "gui/local_panel_extras.h"

kqv_main_window::kqv_main_window(global_ftp_settings& settings, ui_services& ui, const vxlang* language, QWidget* parent)
    : QMainWindow(parent), settings_(settings), local_browser_(std::make_unique<vx_local_file_lister>(settings, language)) {
    setObjectName("TvexoKQV");
    setWindowTitle(QStringLiteral("KQV"));
    local_browser_->load_settings();
    // The zones: the browsers live in a nested main window, so that the log and queue docks of
    // the outer one span the whole width.
    auto* middle = new QMainWindow(this, Qt::Widget);
    middle->setWindowFlags(Qt::Widget);  // a zone inside this window, not a window of its own
    middle->setObjectName("MiddleZone");
    middle->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);
    local_panel_ = new local_browser_panel(*local_browser_, ui, language);
    local_extras_ = std::make_unique<local_panel_extras>(*local_browser_, ui, language);
    local_panel_->set_extras(local_extras_.get());
    local_dock_ = new QDockWidget(phrase_or(language, 253, QStringLiteral("Local browser")), middle);
    local_dock_->setObjectName("LocalBrowserPanel");
    local_dock_->setWidget(local_panel_);
    local_dock_->setFeatures(QDockWidget::DockWidgetMovable);
    middle->addDockWidget(Qt::LeftDockWidgetArea, local_dock_);
    // Nothing else sits in the middle yet: the dock takes all of it.
    auto* filler = new QWidget(middle);
    filler->setMaximumWidth(0);
    middle->setCentralWidget(filler);
    setCentralWidget(middle);
    local_panel_->set_folder_pane_visible(settings.local_browser_folder_pane_visible);

    const int w = design_px(this, 1250), h = design_px(this, 720);
    QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect(0, 0, w, h);
    resize(std::min(w, area.width()), std::min(h, area.height()));
}

kqv_main_window::~kqv_main_window() {
    // The panel uses the browser: it goes first (children would otherwise outlive the member).
    delete local_dock_;
    local_dock_ = nullptr;
    local_panel_ = nullptr;
}

void kqv_main_window::start() {
    local_panel_->start(std::string(settings_.last_used_local_folder.text().view()));
}

void kqv_main_window::store_settings() {
    int widths[column_kinds];
    local_panel_->current_widths(widths);
    local_browser_->save_settings(widths);
    settings_.local_browser_folder_pane_visible = local_panel_->folder_pane()->isVisible();
}
