// The program's window until the full main window arrives: the local browser panel in a dock
// ("LocalBrowserPanel") of a nested main window, as the full window will hold it.
#pragma once

#include <QDockWidget>
#include <QMainWindow>
#include <memory>

class QDockWidget;
class global_ftp_settings;
class local_browser_panel;
class local_panel_extras;
class ui_services;
class vx_local_file_lister;
class vxlang;

class kqv_main_window : public QMainWindow {
    Q_OBJECT
public:
    kqv_main_window(global_ftp_settings& settings, ui_services& ui, const vxlang* language, QWidget* parent = nullptr);
    ~kqv_main_window() override;

    local_browser_panel* local_panel() const { return local_panel_; }
    QDockWidget* local_dock() const { return local_dock_; }
    vx_local_file_lister& local_browser() { return *local_browser_; }
    // Goes to the last folder used and starts watching it.
    void start();
    // Writes the browser's layout and folder back into the settings.
    void store_settings();

private:
    global_ftp_settings& settings_;
    std::unique_ptr<vx_local_file_lister> local_browser_;
    // The panel's filter, properties, clipboard and "open with" (it outlives the panel).
    std::unique_ptr<local_panel_extras> local_extras_;
    local_browser_panel* local_panel_ = nullptr;
    QDockWidget* local_dock_ = nullptr;
};
