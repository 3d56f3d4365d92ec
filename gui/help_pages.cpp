#include "gui/help_pages.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "gui/gui_support.h"
#include "gui/ui_services.h"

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
    const bool opened = !path.isEmpty() && QFileInfo(path).isFile() && ui.open_with_desktop(path);
    if (opened) return true;
    if (path.isEmpty()) path = QDir(program_folder).filePath(page);
    show_error_box(ui, language, parent, phrase_text(language, 64) + QDir::toNativeSeparators(path));
    return false;
}

QStringList program_help_pages() {
    return {QStringLiteral("help.html"), QStringLiteral("support.html"), QStringLiteral("0200.html"),
            QStringLiteral("0360.html"), QStringLiteral("0400.html"), QStringLiteral("0420.html"),
            QStringLiteral("0440.html"), QStringLiteral("0460.html"), QStringLiteral("0480.html")};
}
