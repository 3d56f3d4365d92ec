#include <QApplication>

#include "app/program_entry.h"
#include "config/global_ftp_settings.h"
#include "gui/gui_support.h"
#include "gui/main_window.h"
#include "gui/ui_services.h"

namespace {

// The window of normal mode: the local browser in the program's main window.
int run_window(vxlang& language, int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KQV"));
    ensure_icon_theme();
    qt_ui_services ui;
    global_ftp_settings settings;
    // Settings that do not load keep their defaults and are not written back over the file.
    settings.program_folder.current_directory();
    settings.file_path.assign("vexo_gfs.txt");
    const bool loaded = settings.load() == 0;
    if (!loaded) {
        vxval message;
        settings.load_failure_message(&language, message);
        show_error_box(ui, &language, nullptr, QString::fromUtf8(message.c_str()));
    }
    kqv_main_window window(settings, ui, &language);
    window.show();
    window.start();
    const int result = app.exec();
    window.store_settings();
    if (loaded && settings.save_file() != 0)
        show_error_box(ui, &language, nullptr, QStringLiteral("The settings could not be saved."));
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    set_normal_mode_runner(run_window);
    return program_entry(argc, argv);
}
