// "Open with" for a local entry: the desktop's default application, the containing folder, and
// the applications the freedesktop .desktop files and mimeapps.list files register for its
// type. Applications run directly with the file as one argument, never through a shell.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QMenu;
class QWidget;
class ui_services;
class vxlang;

struct desktop_application {
    QString id;            // desktop file id: the path below "applications" with "/" as "-"
    QString file;          // the .desktop file read
    QString name;          // Name, localised where the file has it
    QString icon;          // Icon: a theme name or an absolute picture path
    QString exec;          // Exec after the file format's escapes (\s \n \t \r \\)
    QString working_dir;   // Path
    QStringList mime_types;
};

// Where the freedesktop files are looked for, highest precedence first in each list.
struct xdg_locations {
    QString config_home;      // $XDG_CONFIG_HOME or ~/.config
    QStringList config_dirs;  // $XDG_CONFIG_DIRS or /etc/xdg
    QString data_home;        // $XDG_DATA_HOME or ~/.local/share
    QStringList data_dirs;    // $XDG_DATA_DIRS or /usr/local/share:/usr/share
    static xdg_locations from_environment();
};

// Reads one .desktop file; false when it is not an application that can be started (wrong
// type, hidden, no Exec, a terminal program, or a TryExec program that is not installed).
bool read_desktop_file(const QString& file, const QString& id, desktop_application& app);

// The command line of an Exec value for one local file: program and arguments. %f and %F give
// the path, %u and %U its file URL, %% a percent sign; other field codes are dropped. Codes are
// expanded only outside quotes (inside them a name would reach a shell's words), and the file
// is added as the last argument when the value has no file code. Empty when the value is
// malformed (an unterminated quote, nothing to run).
QStringList exec_command(const QString& exec, const QString& file_path);

// The applications registered for a MIME type and the types it derives from: the default ones
// of mimeapps.list first, then the added ones, then those whose MimeType lists it, without the
// removed ones; each once.
QList<desktop_application> applications_for_mime_type(const QString& mime_type, const xdg_locations& where);

// Starts the application on the file, detached. False with a message (phrase 577, the name and
// the reason) when it cannot be started.
bool launch_application(const desktop_application& app, const QString& file_path, const vxlang* language,
                        QString* message);

// The "open with" menu of a local file or folder, for a context menu to host as a submenu: Open
// (the default application), Open containing folder, then one item per registered application.
// Failures are shown through ui as error boxes, so ui must outlive the menu. The menu belongs
// to parent.
QMenu* build_open_with_menu(const QString& path, ui_services& ui, const vxlang* language, QWidget* parent,
                            const xdg_locations& where = xdg_locations::from_environment());
