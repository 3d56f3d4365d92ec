/*
 * Builds a menu for opening a local path with the desktop default, its folder, or an application
 * registered for its MIME type, and starts the one chosen. The menu builder detects the type and
 * asks applications_for_mime_type for candidates, which it gathers by combining the mimeapps.list
 * groups with an index of .desktop files. read_group supplies raw values for both kinds of file,
 * and read_desktop_file turns them into a desktop_application or rejects the entry. The Exec text
 * stays unsplit until a click, when launch_application passes it through exec_command and starts
 * the result detached. Nothing is cached between calls, so each new menu reads the files again.
 */
#include "gui/open_with.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QLocale>
#include <QMenu>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include "gui/gui_support.h"
#include "gui/ui_services.h"

namespace {

// Relative entries are dropped, and the fallback applies only when no absolute one remains:
// "share:/opt/share" gives just "/opt/share", while "share" alone gives the fallback.
QStringList env_list(const char* name, const QStringList& fallback) {
    QStringList out;
    for (const QString& dir : qEnvironmentVariable(name).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir)) out.append(dir);
    return out.isEmpty() ? fallback : out;
}

// An unset variable reads as an empty string, which is not an absolute path, so it takes the
// fallback just as a relative value does.
QString env_dir(const char* name, const QString& fallback) {
    const QString dir = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(dir) ? dir : fallback;
}

// The escapes of a string value: \s \n \t \r \\ (anything else stays as written).
QString unescape_value(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // Both characters of an escape are consumed at once, so the second backslash of a pair
        // can't start another escape: the three characters \\s become \s, not a backslash and a
        // space.
        const QChar c = value[++i];
        if (c == QLatin1Char('s')) out += QLatin1Char(' ');
        else if (c == QLatin1Char('n')) out += QLatin1Char('\n');
        else if (c == QLatin1Char('t')) out += QLatin1Char('\t');
        else if (c == QLatin1Char('r')) out += QLatin1Char('\r');
        else if (c == QLatin1Char('\\')) out += QLatin1Char('\\');
        else out += QLatin1Char('\\') + c;
    }
    return out;
}

// The key/value lines of one group of an ini-style file (mimeapps.list, .desktop).
QHash<QString, QString> read_group(const QString& file, const QString& group) {
    // Values are returned raw, with escapes intact, so callers unescape those that need it. A file
    // that can't be opened gives an empty hash, the same as a missing group, which lets callers
    // pass paths that may not exist.
    QHash<QString, QString> values;
    QFile f(file);
    // A hostile or broken file is not read without bound.
    if (f.size() > 1024 * 1024 || !f.open(QIODevice::ReadOnly)) return values;
    bool inside = false;
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other header ends the group. If the same header appears again later, its lines
            // join the first set, where keys already seen keep their value.
            inside = line == header;
            continue;
        }
        if (!inside) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" and lines with nothing before it. Only the first "=" splits, so
        // a value such as an Exec line may contain more of them.
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        // The first occurrence of a key counts.
        if (!values.contains(key)) values.insert(key, line.mid(eq + 1).trimmed());
    }
    return values;
}

// The usual closing semicolon adds no item: "a.desktop;b.desktop;" gives two ids.
QStringList semicolon_list(const QString& value) {
    QStringList out;
    for (const QString& item : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) out.append(item.trimmed());
    return out;
}

// For the locale de_DE and the key Name this tries Name[de_DE], then Name[de], then plain Name. An
// empty translation is passed over, and a key missing altogether gives an empty string.
QString localised(const QHash<QString, QString>& group, const QString& key) {
    const QString locale = QLocale().name();  // "de_DE"
    for (const QString& variant : {locale, locale.section(QLatin1Char('_'), 0, 0)}) {
        const auto it = group.constFind(key + QLatin1Char('[') + variant + QLatin1Char(']'));
        if (it != group.constEnd() && !it->isEmpty()) return unescape_value(*it);
    }
    return unescape_value(group.value(key));
}

// Every .desktop file by id; the first folder that has an id wins.
QHash<QString, QString> desktop_files(const xdg_locations& where) {
    QHash<QString, QString> by_id;
    // The user's folder comes first, so a file there masks a system file with the same id. The
    // masking holds even if read_desktop_file later rejects the user's file, for instance for
    // Hidden=true: the system one is not tried instead.
    QStringList roots{where.data_home};
    roots += where.data_dirs;
    for (const QString& root : roots) {
        const QString apps = QDir(root).filePath(QStringLiteral("applications"));
        QDirIterator it(apps, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // The id comes from the path below "applications", so "kde/viewer.desktop" becomes
            // "kde-viewer.desktop", the form that mimeapps.list entries are matched against.
            QString id = QDir(apps).relativeFilePath(file);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (!by_id.contains(id)) by_id.insert(id, file);
        }
    }
    return by_id;
}

// The order sets precedence: applications named in earlier files are added to the result first.
// The paths are not checked for existence.
QStringList mimeapps_files(const xdg_locations& where) {
    QStringList files{QDir(where.config_home).filePath(QStringLiteral("mimeapps.list"))};
    for (const QString& dir : where.config_dirs) files.append(QDir(dir).filePath(QStringLiteral("mimeapps.list")));
    files.append(QDir(where.data_home).filePath(QStringLiteral("applications/mimeapps.list")));
    for (const QString& dir : where.data_dirs) files.append(QDir(dir).filePath(QStringLiteral("applications/mimeapps.list")));
    return files;
}

}  // namespace

xdg_locations xdg_locations::from_environment() {
    const QString home = QDir::homePath();
    xdg_locations where;
    where.config_home = env_dir("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    where.config_dirs = env_list("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
    where.data_home = env_dir("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    where.data_dirs = env_list("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
    return where;
}

bool read_desktop_file(const QString& file, const QString& id, desktop_application& app) {
    const QHash<QString, QString> entry = read_group(file, QStringLiteral("Desktop Entry"));
    if (entry.value(QStringLiteral("Type")) != QStringLiteral("Application")) return false;
    if (entry.value(QStringLiteral("Hidden")) == QStringLiteral("true")) return false;
    // A terminal program would need a terminal around it; it is not offered.
    if (entry.value(QStringLiteral("Terminal")) == QStringLiteral("true")) return false;
    // Rejections above this line leave app untouched, those below leave it partly filled, so
    // callers may use it only after a true result.
    app = {};
    app.id = id;
    app.file = file;
    // This removes only the file format's layer of escapes; exec_command removes the quoting layer
    // afterwards. Inside quotes, four backslashes in the file become two here and one in the final
    // argument.
    app.exec = unescape_value(entry.value(QStringLiteral("Exec")));
    if (app.exec.trimmed().isEmpty()) return false;
    // An absolute TryExec is checked directly, while a bare name is searched for in PATH.
    const QString try_exec = unescape_value(entry.value(QStringLiteral("TryExec")));
    if (!try_exec.isEmpty()) {
        const bool found = QDir::isAbsolutePath(try_exec) ? QFileInfo(try_exec).isExecutable()
                                                           : !QStandardPaths::findExecutable(try_exec).isEmpty();
        if (!found) return false;
    }
    app.name = localised(entry, QStringLiteral("Name"));
    if (app.name.isEmpty()) app.name = id;
    app.icon = unescape_value(entry.value(QStringLiteral("Icon")));
    app.working_dir = unescape_value(entry.value(QStringLiteral("Path")));
    app.mime_types = semicolon_list(entry.value(QStringLiteral("MimeType")));
    return true;
}

QStringList exec_command(const QString& exec, const QString& file_path) {
    const QString url = QString::fromUtf8(QUrl::fromLocalFile(file_path).toEncoded());
    QStringList args;
    QString current;
    // Kept apart from current being empty, so that a quoted empty string "" still counts as an
    // argument.
    bool in_token = false;
    bool quoted = false;
    bool used_file = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                       QStringLiteral("\"`$\\").contains(exec[i + 1])) {
                // Within quotes a backslash escapes only the quote, backtick, dollar sign and
                // backslash; before any other character it is kept.
                current += exec[++i];
            } else if (c == QLatin1Char('%') && i + 1 < exec.size() && exec[i + 1] == QLatin1Char('%')) {
                current += QLatin1Char('%');
                ++i;
            } else {
                // A field code inside quotes lands here as plain text and doesn't set used_file,
                // so "%f" in quotes stays literal and the path is still added at the end.
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (in_token) args.append(current);
            current.clear();
            in_token = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            in_token = true;
            continue;
        }
        if (c == QLatin1Char('%') && i + 1 < exec.size()) {
            // A percent sign that is the last character doesn't get here and is kept as text. With
            // viewer %i %f, the %i leaves no token behind, so the result is "viewer" and the path,
            // with no empty argument between them.
            const QChar code = exec[++i];
            in_token = true;
            if (code == QLatin1Char('%')) current += QLatin1Char('%');
            else if (code == QLatin1Char('f') || code == QLatin1Char('F')) current += file_path, used_file = true;
            else if (code == QLatin1Char('u') || code == QLatin1Char('U')) current += url, used_file = true;
            // Any other code (%i %c %k and the deprecated ones) expands to nothing; a token it
            // made alone is dropped below.
            else if (current.isEmpty()) in_token = false;
            continue;
        }
        current += c;
        in_token = true;
    }
    if (quoted) return {};
    if (in_token) args.append(current);
    // The first argument becomes the program, so an empty one leaves nothing to run.
    if (args.isEmpty() || args.first().isEmpty()) return {};
    if (!used_file) args.append(file_path);
    return args;
}

QList<desktop_application> applications_for_mime_type(const QString& mime_type, const xdg_locations& where) {
    const QHash<QString, QString> files = desktop_files(where);
    QHash<QString, desktop_application> readable;
    // Returns a pointer into readable, which a later insertion may invalidate, so it must be used
    // or copied before another id is looked up. Only successful reads are cached.
    auto app_of = [&](const QString& id) -> const desktop_application* {
        auto it = readable.constFind(id);
        if (it != readable.constEnd()) return &*it;
        const QString file = files.value(id);
        desktop_application app;
        if (file.isEmpty() || !read_desktop_file(file, id, app)) return nullptr;
        return &*readable.insert(id, app);
    };

    // The order runs from the requested name through its canonical name, if it was an alias, to
    // the ancestors. A name the MIME database doesn't know is still looked up literally.
    QStringList types{mime_type};
    const QMimeType type = QMimeDatabase().mimeTypeForName(mime_type);
    if (type.isValid()) {
        if (type.name() != mime_type) types.append(type.name());
        types += type.allAncestors();
    }

    const QStringList lists = mimeapps_files(where);
    QList<desktop_application> result;
    QSet<QString> taken;
    // Kept across all types: an id removed for the requested type can't return through an
    // ancestor. A removal listed for an ancestor doesn't withdraw an application already added for
    // a more specific type.
    QSet<QString> removed;
    auto add = [&](const QString& id) {
        if (taken.contains(id) || removed.contains(id)) return;
        if (const desktop_application* app = app_of(id)) {
            taken.insert(id);
            result.append(*app);
        }
    };
    // Each type is finished before the next, so an application that merely lists the specific type
    // comes before the default of an ancestor. Removals must be collected first because add checks
    // them.
    for (const QString& t : types) {
        for (const QString& list : lists)
            for (const QString& id : semicolon_list(read_group(list, QStringLiteral("Removed Associations")).value(t)))
                removed.insert(id);
        for (const QString& list : lists)
            for (const QString& id : semicolon_list(read_group(list, QStringLiteral("Default Applications")).value(t)))
                add(id);
        for (const QString& list : lists)
            for (const QString& id : semicolon_list(read_group(list, QStringLiteral("Added Associations")).value(t)))
                add(id);
        // Hash keys come in no fixed order; sorting by id keeps the menu order the same from one
        // call to the next.
        QStringList ids = files.keys();
        ids.sort();
        for (const QString& id : ids) {
            if (taken.contains(id) || removed.contains(id)) continue;
            const desktop_application* app = app_of(id);
            if (app && app->mime_types.contains(t)) add(id);
        }
    }
    return result;
}

bool launch_application(const desktop_application& app, const QString& file_path, const vxlang* language,
                        QString* message) {
    const QStringList command = exec_command(app.exec, file_path);
    QString reason;
    // An Exec value that yields no command has no system error to report, so the message names the
    // .desktop file instead.
    if (command.isEmpty()) {
        reason = app.file;
    } else {
        QProcess process;
        process.setProgram(command.first());
        process.setArguments(command.mid(1));
        if (!app.working_dir.isEmpty()) process.setWorkingDirectory(app.working_dir);
        // The started program reads from the null device rather than sharing this process's
        // standard input.
        process.setStandardInputFile(QProcess::nullDevice());
        // A detached program isn't tied to this QProcess object, so it keeps running after the
        // object goes out of scope. Success means that it started, not that it could open the
        // file.
        if (process.startDetached()) return true;
        reason = process.errorString();
    }
    if (message)
        *message = phrase_or(language, 577, QStringLiteral("Can't start ")) + app.name + QStringLiteral(": ") + reason;
    return false;
}

QMenu* build_open_with_menu(const QString& path, ui_services& ui, const vxlang* language, QWidget* parent,
                            const xdg_locations& where) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("open_with_menu"));
    QString title = phrase_or(language, 432, QStringLiteral("System menu..."));
    if (title.endsWith(QStringLiteral("..."))) title.chop(3);
    menu->setTitle(title);
    const QFileInfo info(path);
    // Made absolute now, so a later change of working directory can't alter what the menu items
    // open.
    const QString shown = info.absoluteFilePath();

    QAction* open = menu->addAction(phrase_or(language, 193, QStringLiteral("Open")));
    open->setObjectName(QStringLiteral("miOpenDefault"));
    // The menu is the connection's context, so the handler goes away with it. The handlers keep ui
    // by reference and language and parent as plain pointers, so all of these must remain valid
    // while the menu can be used.
    QObject::connect(open, &QAction::triggered, menu, [&ui, language, parent, shown] {
        if (!ui.open_with_desktop(shown))
            show_error_box(ui, language, parent, phrase_or(language, 577, QStringLiteral("Can't start ")) + shown);
    });
    QAction* folder = menu->addAction(phrase_or(language, 575, QStringLiteral("Open containing folder")));
    folder->setObjectName(QStringLiteral("miOpenFolder"));
    // For a folder this is its parent: "/home/a/docs" opens "/home/a".
    const QString containing = info.absolutePath();
    QObject::connect(folder, &QAction::triggered, menu, [&ui, language, parent, containing] {
        if (!ui.open_with_desktop(containing))
            show_error_box(ui, language, parent, phrase_or(language, 577, QStringLiteral("Can't start ")) + containing);
    });
    menu->addSeparator();

    QMimeDatabase mime;
    const QMimeType type = mime.mimeTypeForFile(info);
    const QList<desktop_application> apps = applications_for_mime_type(type.name(), where);
    for (const desktop_application& app : apps) {
        QIcon icon = QDir::isAbsolutePath(app.icon) ? QIcon(app.icon) : QIcon::fromTheme(app.icon);
        QAction* action = menu->addAction(icon, app.name);
        action->setObjectName(QStringLiteral("miOpenWith:") + app.id);
        action->setToolTip(app.id);
        // Captures app by value, because the apps list is gone by the time an item is clicked.
        QObject::connect(action, &QAction::triggered, menu, [&ui, language, parent, app, shown] {
            QString message;
            if (!launch_application(app, shown, language, &message)) show_error_box(ui, language, parent, message);
        });
    }
    // A disabled entry explains why nothing follows the separator.
    if (apps.isEmpty()) {
        QAction* none = menu->addAction(phrase_or(language, 576, QStringLiteral("No other application is registered for this type")));
        none->setObjectName(QStringLiteral("miOpenWithNone"));
        none->setEnabled(false);
    }
    return menu;
}
