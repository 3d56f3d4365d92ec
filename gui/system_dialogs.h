// Wrappers around the desktop's file open/save dialog and folder picker, asked through
// ui_services. Local paths use "/".
#pragma once

#include <QString>
#include <QStringList>

class QWidget;
class ui_services;
struct file_dialog_request;

// Trailing "/" removed from an initial folder; the root keeps its one "/".
QString trimmed_initial_folder(const QString& folder);
// "Text files|*.txt;*.log|All files|*.*" -> {"Text files (*.txt *.log)", "All files (*)"}.
// A description without its pattern is dropped.
QStringList dialog_filters(const QString& pairs);

class open_save_dialog {
public:
    enum option : unsigned {
        allow_multiple = 1,      // open: several files may be chosen
        file_must_exist = 2,     // set by opening, cleared by saving
    };

    // The chosen path (the first one when several were chosen), empty after a cancel.
    QString path;
    // Where the file name starts within path; -1 when nothing was chosen.
    int file_name_offset = -1;
    // Every chosen path, in the order the dialog gave them.
    QStringList paths;

    QString filter;               // description|pattern pairs
    QString default_extension;
    QString initial_name;
    QString initial_folder;
    QString title;
    QWidget* owner = nullptr;
    unsigned options = 0;

    // Runs the dialog; true when the user chose a file.
    bool run(ui_services& ui, bool saving);
    // The request run() hands to the desktop.
    file_dialog_request request(bool saving) const;
};

class dir_open_dialog {
public:
    enum option : unsigned { file_system_only = 1 };

    QString folder;               // the chosen folder, empty after a cancel or a failure
    QString initial_folder;
    QString title;
    QWidget* owner = nullptr;
    unsigned options = file_system_only;

    // True when the user chose a folder (an existing folder of the file system when
    // file_system_only is set).
    bool run(ui_services& ui);
};
