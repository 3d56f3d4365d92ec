// Dialogs come back where the user left them: each dialog's place and size, by its objectName,
// kept in the settings (dialog_geometry) between openings and runs.
#pragma once

#include <QRect>
#include <QString>

class QWidget;
class global_ftp_settings;

// "name=x,y,w,h" per dialog, joined with ";"; a damaged entry is dropped.
QString set_stored_geometry(const QString& stored, const QString& name, const QRect& geometry);
QRect stored_geometry(const QString& stored, const QString& name);

// From now on every named dialog of the program (message boxes and file dialogs aside) takes
// its stored geometry when it opens and stores it when it closes, in settings. Null settings:
// kept for this run only. Installing again replaces the settings; stopping with the settings
// in use ends it (other settings: nothing happens).
void keep_dialog_geometries(global_ftp_settings* settings);
void stop_keeping_dialog_geometries(global_ftp_settings* settings);
// The same for one window that is not a QDialog or opens before the rest (the help window).
void keep_dialog_geometry(QWidget* dialog);
