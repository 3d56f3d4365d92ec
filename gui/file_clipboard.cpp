/*
 * Converts between lists of local paths and clipboard data in the formats file managers use.
 * Writing puts the same files into a URI list, a GNOME list headed by a cut or copy verb, and
 * plain text, with a separate KDE mark for a cut. Reading tries the GNOME list first and falls
 * back to the URI list; both go through local_path_of_url, which either yields an exact path or
 * refuses the entry.
 */
#include "gui/file_clipboard.h"

#include <QDir>
#include <QMimeData>
#include <QUrl>

namespace {

const QString uri_list = QStringLiteral("text/uri-list");
const QString gnome_list = QStringLiteral("x-special/gnome-copied-files");
const QString kde_cut = QStringLiteral("application/x-kde-cutselection");

// Lines of a list; a CR before the LF (as text/uri-list asks) is dropped.
QList<QByteArray> lines_of(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);
    return lines;
}

// Starts at first so that a caller can pass over the verb line. Blank lines and # comments are
// skipped silently; a line that gives no path is reported in refused.
void take_urls(const QList<QByteArray>& lines, qsizetype first, file_list_paste& out) {
    for (qsizetype i = first; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QString path = local_path_of_url(line);
        if (path.isEmpty()) out.refused.append(QString::fromUtf8(line));
        else out.paths.append(path);
    }
}

}  // namespace

QString local_path_of_url(const QByteArray& encoded_url) {
    const QUrl url = QUrl::fromEncoded(encoded_url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QStringLiteral("file"), Qt::CaseInsensitive) != 0) return {};
    // file://localhost/x is this machine; file://other/x is not.
    if (!url.host().isEmpty() && url.host().compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0)
        return {};
    // A raw ? or # in the URL ends its path, so the path alone could name a different file;
    // encoded as %3F or %23 they stay part of the name.
    if (url.hasQuery() || url.hasFragment()) return {};
    // Decoded as bytes: a name that is not UTF-8 (or holds a NUL) cannot be named by a path
    // here and is refused rather than turned into another name.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!bytes.startsWith('/') || bytes.contains('\0')) return {};
    const QString path = QString::fromUtf8(bytes);
    // Invalid UTF-8 does not survive the round trip: %FF decodes to one byte, becomes the
    // replacement character and comes back as three bytes.
    if (path.toUtf8() != bytes) return {};
    return path;
}

QMimeData* file_list_mime_data(const QStringList& paths, file_list_mark mark) {
    QByteArray uris;
    QByteArray gnome = mark == file_list_mark::cut ? "cut" : "copy";
    QString plain;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        if (path.isEmpty() || QDir::isRelativePath(path)) continue;
        const QUrl url = QUrl::fromLocalFile(path);
        const QByteArray encoded = url.toEncoded(QUrl::FullyEncoded);
        urls.append(url);
        uris += encoded + "\r\n";
        // The newline goes before each URL, so the list ends without one: cutting "/a b" gives the
        // verb, a line break, then the URL ending in /a%20b.
        gnome += '\n' + encoded;
        if (!plain.isEmpty()) plain += QLatin1Char('\n');
        plain += path;
    }
    auto* data = new QMimeData;
    data->setData(uri_list, uris);
    data->setData(gnome_list, gnome);
    if (mark == file_list_mark::cut) data->setData(kde_cut, "1");
    data->setText(plain);
    return data;
}

file_list_paste read_file_list(const QMimeData* data) {
    file_list_paste out;
    if (!data) return out;
    if (data->hasFormat(gnome_list)) {
        const QList<QByteArray> lines = lines_of(data->data(gnome_list));
        const QByteArray verb = lines.isEmpty() ? QByteArray() : lines.first().trimmed();
        if (verb == "cut" || verb == "copy") {
            out.mark = verb == "cut" ? file_list_mark::cut : file_list_mark::copy;
            take_urls(lines, 1, out);
            return out;
        }
        // Not a list this format knows: fall back to the URI list.
    }
    if (data->hasFormat(uri_list)) {
        take_urls(lines_of(data->data(uri_list)), 0, out);
        if (data->data(kde_cut).trimmed() == "1") out.mark = file_list_mark::cut;
    }
    return out;
}
