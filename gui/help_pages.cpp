/*
 * Opens help pages by name, with the desktop first and a built-in window second. open_help_page
 * turns the name into a path, checks that the file exists, and reports a missing one in an error
 * box. The built-in window is found again through a file-level pointer, so later pages reuse it
 * while its parent stays the same. Inside it, the text browser keeps the history, and its signals
 * drive the buttons and the title.
 */
#include "gui/help_pages.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/dialog_geometry.h"

#include "gui/gui_support.h"
#include "gui/ui_services.h"

// Works as an accept list: "0200.html" becomes help/0200.html under the program folder, while
// "../0200.html" matches neither form and gives an empty path. The file itself is not looked for
// here.
QString help_page_path(const QString& program_folder, const QString& page) {
    if (page == QLatin1String("help.html") || page == QLatin1String("support.html"))
        return QDir(program_folder).filePath(page);
    static const QRegularExpression numbered(QStringLiteral("^[0-9]{4}\\.html$"));
    if (numbered.match(page).hasMatch()) return QDir(program_folder).filePath(QStringLiteral("help/") + page);
    return {};
}

bool open_help_page(ui_services& ui, const vxlang* language, QWidget* parent, const QString& program_folder,
                    const QString& page) {
    QString path = help_page_path(program_folder, page);
    const bool there = !path.isEmpty() && QFileInfo(path).isFile();
    if (there && ui.open_with_desktop(path)) return true;
    // Reached when the page exists but open_with_desktop returned false.
    if (there) {
        // Nothing on this desktop opens HTML: the program shows the page itself.
        help_window* window = help_window::current();
        // One opened over another window stays under that one (a modal dialog would block it).
        if (window && window->parentWidget() != parent) {
            // deleteLater defers the destruction to the event loop. By then the new window's
            // constructor has pointed open_window at itself, so the old window's end does not
            // clear it.
            window->close();
            window->deleteLater();
            window = nullptr;
        }
        if (!window) window = new help_window(language, parent);
        window->show_page(path);
        return true;
    }
    // A refused name has no path, so one is built just to give the error message something to
    // show.
    if (path.isEmpty()) path = QDir(program_folder).filePath(page);
    show_error_box(ui, language, parent, phrase_text(language, 64) + QDir::toNativeSeparators(path));
    return false;
}

// These are names, not paths; each has a form that help_page_path accepts, and a new entry must
// keep to that.
QStringList program_help_pages() {
    return {QStringLiteral("help.html"), QStringLiteral("support.html"), QStringLiteral("0200.html"),
            QStringLiteral("0360.html"), QStringLiteral("0400.html"), QStringLiteral("0420.html"),
            QStringLiteral("0440.html"), QStringLiteral("0460.html"), QStringLiteral("0480.html")};
}

// ---------------------------------------------------------------- the help window

namespace {
// QPointer turns null by itself when the window is destroyed, for example along with its parent,
// so current() does not return a dangling pointer.
QPointer<help_window> open_window;
}

help_window::help_window(const vxlang* language, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("help_window"));
    setWindowTitle(phrase_or(language, 364, QStringLiteral("Help")));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setModal(false);
    open_window = this;

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    back_ = new QToolButton(this);
    back_->setObjectName(QStringLiteral("bHelpBack"));
    back_->setIcon(QIcon::fromTheme(QStringLiteral("go-previous")));
    back_->setText(phrase_or(language, 750, QStringLiteral("Back")));
    back_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    back_->setAccessibleName(back_->text());
    back_->setToolTip(back_->text() + QStringLiteral(" (Alt+Left)"));
    forward_ = new QToolButton(this);
    forward_->setObjectName(QStringLiteral("bHelpForward"));
    forward_->setIcon(QIcon::fromTheme(QStringLiteral("go-next")));
    forward_->setText(phrase_or(language, 751, QStringLiteral("Forward")));
    forward_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    forward_->setAccessibleName(forward_->text());
    forward_->setToolTip(forward_->text() + QStringLiteral(" (Alt+Right)"));
    bar->addWidget(back_);
    bar->addWidget(forward_);
    bar->addStretch(1);

    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("help_text"));
    browser_->setAccessibleName(windowTitle());
    // Links are followed here: pages of the program folder in this window, others by the desktop.
    browser_->setOpenLinks(false);
    // With link opening switched off the browser merely reports a click, so without this
    // connection links would do nothing.
    connect(browser_, &QTextBrowser::anchorClicked, this, &help_window::follow);
    connect(browser_, &QTextBrowser::backwardAvailable, back_, &QWidget::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QWidget::setEnabled);
    connect(back_, &QToolButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward_, &QToolButton::clicked, browser_, &QTextBrowser::forward);
    // A page without a title leaves the previous window title standing.
    connect(browser_, &QTextBrowser::sourceChanged, this, [this] {
        const QString title = browser_->documentTitle();
        if (!title.isEmpty()) setWindowTitle(title);
    });
    // The browser has no history yet and signals availability later, so both buttons have to start
    // disabled by hand.
    back_->setEnabled(false);
    forward_->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    const int margin = design_px(this, 6);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addLayout(bar);
    layout->addWidget(browser_, 1);
    resize(design_px(this, 760), design_px(this, 620));
    keep_dialog_geometry(this);
}

help_window* help_window::current() { return open_window.data(); }

void help_window::show_page(const QString& path) {
    // The path is made absolute because follow() resolves relative links against this source.
    browser_->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    show();
    raise();
    activateWindow();
    // With the focus in the text, QTextBrowser itself handles Alt+Left and Alt+Right, the keys
    // named in the tooltips.
    browser_->setFocus();
}

// A link to "0400.html" on help/0200.html resolves to help/0400.html. The file check uses the path
// without its "#" part, while setSource gets the whole URL and can jump to the anchor. A local
// link to a missing file does nothing; other schemes go to the desktop.
void help_window::follow(const QUrl& link) {
    const QUrl target = browser_->source().resolved(link);
    if (target.isLocalFile()) {
        if (QFileInfo(target.toLocalFile()).isFile()) browser_->setSource(target);
        return;
    }
    QDesktopServices::openUrl(target);
}
