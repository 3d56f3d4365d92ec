// The help pages in the program folder, opened in the desktop's browser.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;
class ui_services;
class vxlang;

// Where a page lies: "help.html" and "support.html" at the program folder's top, numbered
// pages ("0200.html") in its folder "help". Empty for a name that would leave those folders.
QString help_page_path(const QString& program_folder, const QString& page);

// Opens the page with the desktop's default application. A missing page, or one the desktop
// cannot open, gives the error box "phrase 64 + path" (caption phrase 12); returns false then.
bool open_help_page(ui_services& ui, const vxlang* language, QWidget* parent, const QString& program_folder,
                    const QString& page);

// Every page the program opens, by the name its command uses.
QStringList program_help_pages();
