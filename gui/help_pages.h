// The help pages in the program folder, opened in the desktop's browser.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QTextBrowser;
class QToolButton;
class QWidget;
class ui_services;
class vxlang;

// Where a page lies: "help.html" and "support.html" at the program folder's top, numbered
// pages ("0200.html") in its folder "help". Empty for a name that would leave those folders.
QString help_page_path(const QString& program_folder, const QString& page);

// Opens the page with the desktop's default application; where the desktop has nothing that
// opens it, in the program's own help window. A missing page gives the error box "phrase 64 +
// path" (caption phrase 12); returns false then.
bool open_help_page(ui_services& ui, const vxlang* language, QWidget* parent, const QString& program_folder,
                    const QString& page);

// Every page the program opens, by the name its command uses.
QStringList program_help_pages();

// The program's own help window: the pages in a text browser whose links work, Back and
// Forward (also Alt+Left and Alt+Right), Escape closes. One window at a time.
class help_window : public QDialog {
    Q_OBJECT
public:
    explicit help_window(const vxlang* language, QWidget* parent = nullptr);
    // Shows the page file (a path) and brings the window up.
    void show_page(const QString& path);
    QTextBrowser* browser() const { return browser_; }
    QToolButton* back_button() const { return back_; }
    QToolButton* forward_button() const { return forward_; }
    // The window now open, or null.
    static help_window* current();

private:
    void follow(const QUrl& link);

    QTextBrowser* browser_;
    QToolButton* back_;
    QToolButton* forward_;
};
