// The main window's zone layouts for the gallery (the running program is grabbed on its own).
#include <QPlainTextEdit>
#include <QTextCharFormat>

#include "app/gui_gallery.h"
#include "config/global_ftp_settings.h"
#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/main_window.h"

namespace {

// The window's settings live as long as the window: a child object goes after its members.
struct settings_holder : QObject {
    global_ftp_settings settings;
};

QWidget* main_window_shot(gallery_context& context, const std::function<void(kqv_main_window&)>& arrange) {
    auto* holder = new settings_holder;
    holder->settings.last_used_local_folder.assign(context.samples_folder.toUtf8().constData());
    auto* window = new kqv_main_window(holder->settings, context.ui, context.language);
    holder->setParent(window);
    window->restore_layout();
    window->resize(design_px(window, 1000), design_px(window, 680));
    auto* log = new QPlainTextEdit;
    log->setReadOnly(true);
    log->appendPlainText(QStringLiteral("> Connecting to 127.0.0.1:21\n220 Service ready\nUSER test\n331 Password required"));
    window->set_log_panel(log);
    window->start();
    arrange(*window);
    return window;
}

}  // namespace

void add_mainwin_shots(std::vector<gallery_shot>& shots, gallery_context& context) {
    shots.push_back({"main-window-queue-top", [&context] {
                         return main_window_shot(context, [](kqv_main_window& w) {
                             w.dock_panel(window_panel::queue, window_zone::top);
                         });
                     }});
    shots.push_back({"main-window-log-hidden", [&context] {
                         return main_window_shot(context, [](kqv_main_window& w) {
                             w.show_panel(window_panel::log, false);
                             w.set_transfer_type(0);
                         });
                     }});
}
