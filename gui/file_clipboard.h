// Local file lists on the clipboard, in the formats desktop file managers use: text/uri-list,
// x-special/gnome-copied-files (which carries the cut or copy mark) and the KDE cut mark, plus
// text/plain for pasting the paths as text.
#pragma once

#include <QStringList>

class QMimeData;

enum class file_list_mark { copy, cut };

// New clipboard data for absolute local paths (relative or empty paths are left out). The
// caller hands it to QClipboard::setMimeData, which takes it over.
QMimeData* file_list_mime_data(const QStringList& paths, file_list_mark mark);

struct file_list_paste {
    QStringList paths;                        // absolute local paths, in the given order
    file_list_mark mark = file_list_mark::copy;
    QStringList refused;                      // entries that are not local files (other schemes, bad URLs)
    bool has_files() const { return !paths.isEmpty(); }
};

// What a file manager (or this program) put on the clipboard. The GNOME list wins over the URI
// list when both are there, since it carries the mark; a KDE cut mark makes a URI list a cut.
file_list_paste read_file_list(const QMimeData* data);

// One file URL to its local path; empty for anything else (another scheme, a remote host, a
// malformed or relative URL).
QString local_path_of_url(const QByteArray& encoded_url);
