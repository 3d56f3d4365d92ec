#include "gui/local_trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "gui/gui_support.h"

QString home_trash_folder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Trash"));
}

namespace {

// Creates the home trash with owner-only folders; false when that cannot be done.
bool ensure_home_trash() {
    const QString trash = home_trash_folder();
    for (const char* part : {"files", "info"}) {
        const QString folder = trash + QLatin1Char('/') + QLatin1String(part);
        if (QFileInfo(folder).isDir()) continue;
        if (!QDir().mkpath(folder)) return false;
    }
    QFile::setPermissions(trash, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

// A trashed entry lies in "<trash>/files" beside "<trash>/info"; anything else is not a trash.
bool inside_a_trash(const QString& path_in_trash) {
    const QFileInfo info(path_in_trash);
    if (info.isRelative()) return false;
    const QDir files = info.absoluteDir();
    if (files.dirName() != QStringLiteral("files")) return false;
    QDir trash = files;
    return trash.cdUp() && QFileInfo(trash.filePath(QStringLiteral("info"))).isDir();
}

// The library writes the original path unescaped, so a name with "%" or a line break would be
// restored elsewhere by a desktop's trash: write it percent-encoded as the trash format asks.
bool rewrite_trash_info(const QString& path_in_trash, const QString& original) {
    const QFileInfo moved(path_in_trash);
    QDir trash = moved.absoluteDir();
    if (!trash.cdUp()) return false;
    QFile info(trash.filePath(QStringLiteral("info/") + moved.fileName() + QStringLiteral(".trashinfo")));
    if (!info.open(QIODevice::ReadWrite)) return false;
    const QByteArray old = info.readAll();
    QByteArray date;
    for (const QByteArray& line : old.split('\n'))
        if (line.startsWith("DeletionDate=")) date = line;
    if (date.isEmpty())
        date = "DeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toLatin1();
    const QByteArray text = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(original, "/") + "\n" + date + "\n";
    return info.resize(0) && info.seek(0) && info.write(text) == text.size() && info.flush();
}

}  // namespace

bool move_to_trash(const QString& path, const vxlang* language, QString* message, QString* path_in_trash) {
    auto refuse = [&](const QString& reason) {
        if (message)
            *message = phrase_or(language, 30, QStringLiteral("Can't delete ")) + path + QLatin1Char('\n') +
                       phrase_or(language, 572, QStringLiteral("The trash cannot take it: ")) + reason;
        return false;
    };
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (path.isEmpty() || ::lstat(native.constData(), &st) != 0)
        return refuse(phrase_or(language, 574, QStringLiteral("it does not exist")));

    const QString folder = QFileInfo(path).absolutePath();
    const bool on_home_storage = QStorageInfo(folder) == QStorageInfo(QDir::home());
    const bool home_trash_ready = ensure_home_trash();
    // Without a usable trash the entry stays: it is never removed instead.
    if (on_home_storage && !home_trash_ready)
        return refuse(phrase_or(language, 573, QStringLiteral("no trash folder can be used on its file system")));

    QString trashed;
    QFile file(path);
    if (!file.moveToTrash()) {
        const QString reason = file.errorString();
        return refuse(reason.isEmpty() || file.error() == QFileDevice::NoError
                          ? phrase_or(language, 573, QStringLiteral("no trash folder can be used on its file system"))
                          : reason);
    }
    trashed = file.fileName();
    if (!inside_a_trash(trashed)) {
        // The library put it somewhere that is not a trash (it does so when no trash folder can
        // be made): bring it back and say so.
        const QByteArray from = QFile::encodeName(trashed);
        if (std::rename(from.constData(), native.constData()) == 0) {
            const QFileInfo moved(trashed);
            QDir info_dir = moved.absoluteDir();
            if (info_dir.cdUp())
                QFile::remove(info_dir.filePath(QStringLiteral("info/") + moved.fileName() + QStringLiteral(".trashinfo")));
            return refuse(phrase_or(language, 573, QStringLiteral("no trash folder can be used on its file system")));
        }
        return refuse(phrase_or(language, 573, QStringLiteral("no trash folder can be used on its file system")) +
                      QStringLiteral(" (") + QFileInfo(trashed).absoluteFilePath() + QLatin1Char(')'));
    }
    // The entry is safe in the trash; a wrong origin line only affects restoring it.
    rewrite_trash_info(trashed, QFileInfo(path).absoluteFilePath());
    if (path_in_trash) *path_in_trash = trashed;
    return true;
}
