/*
 * Turns what a window asks for into a request for the desktop, passes it through ui_services and
 * stores the answer in the dialog object's own fields. The services object arrives as a parameter
 * of each run, so any implementation can answer. Files chosen for opening are therefore checked
 * here before the caller sees them. A cancel and a refused answer look alike to the caller: false,
 * with the result fields reset.
 */
#include "gui/system_dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "gui/ui_services.h"

QString trimmed_initial_folder(const QString& folder) {
    QString trimmed = folder;
    while (trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    // A folder of slashes only, such as "//", trims to nothing and must stay the root; one that
    // was empty from the start stays empty.
    if (trimmed.isEmpty() && !folder.isEmpty()) return QStringLiteral("/");
    return trimmed;
}

QStringList dialog_filters(const QString& pairs) {
    QStringList filters;
    const QStringList parts = pairs.split(QLatin1Char('|'));
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (QString pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            pattern = pattern.trimmed();
            // "*.*" means every file here too, also names without a dot.
            if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");
            if (!pattern.isEmpty()) patterns.append(pattern);
        }
        // A pair whose pattern part holds only blanks or semicolons is dropped, description
        // included.
        if (patterns.isEmpty()) continue;
        QString description = parts[i].trimmed();
        if (description.isEmpty()) description = patterns.join(QLatin1Char(' '));
        // The dialog reads the patterns from the last brackets; a description that already
        // ends in its patterns is taken as it is.
        if (description.endsWith(QLatin1Char(')'))) filters.append(description);
        else filters.append(QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' '))));
    }
    return filters;
}

file_dialog_request open_save_dialog::request(bool saving) const {
    file_dialog_request r;
    r.save = saving;
    r.multiple = !saving && (options & allow_multiple);
    r.title = title;
    r.filters = dialog_filters(filter);
    r.default_suffix = default_extension;
    while (r.default_suffix.startsWith(QLatin1Char('.'))) r.default_suffix.remove(0, 1);
    r.initial_folder = trimmed_initial_folder(initial_folder);
    r.initial_name = initial_name;
    return r;
}

bool open_save_dialog::run(ui_services& ui, bool saving) {
    if (saving) options &= ~file_must_exist;
    else options |= file_must_exist;
    QStringList chosen = ui.choose_files(owner, request(saving));
    if (!saving) {
        // What the dialog returns for opening must exist, whoever answered.
        const bool all_exist =
            std::all_of(chosen.cbegin(), chosen.cend(), [](const QString& p) { return QFileInfo(p).isFile(); });
        // One missing path, or a folder among the files, discards the whole selection.
        if (!all_exist) chosen.clear();
    }
    if (chosen.isEmpty()) {
        path.clear();
        paths.clear();
        file_name_offset = -1;
        return false;
    }
    paths = chosen;
    path = chosen.first();
    // Without a slash lastIndexOf gives -1, so the name starts at 0; "/tmp/a.txt" gives 4 + 1 = 5.
    file_name_offset = static_cast<int>(path.lastIndexOf(QLatin1Char('/')) + 1);
    return true;
}

bool dir_open_dialog::run(ui_services& ui) {
    folder.clear();
    const QString chosen = ui.choose_folder(owner, title, trimmed_initial_folder(initial_folder));
    if (chosen.isEmpty()) return false;
    const QFileInfo info(chosen);
    // A relative path is refused because isDir would resolve it against the current working
    // directory.
    if ((options & file_system_only) && !(info.isAbsolute() && info.isDir())) return false;
    folder = (options & file_system_only) ? QDir::cleanPath(info.absoluteFilePath()) : chosen;
    return true;
}
