// File icons for the browsers: the icon list (by path, MIME type or theme name, cached and
// shared), icons from bytes, and marked icons (a link or executable mark drawn over a base).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QString>

class QMimeDatabase;
class QFileIconProvider;

// The sizes every built icon carries.
inline constexpr int icon_sizes[] = {16, 22, 24, 32, 48};

// The icon in the bytes (any format Qt reads: ICO, PNG, SVG...); null when they are not one.
QIcon icon_from_bytes(const QByteArray& bytes);

// A new icon: the base with the overlay drawn over its lower left quarter, in every size of
// the base; a pixel is covered where the base or the overlay covers it. Null when either
// icon is null.
QIcon icon_overlay(const QIcon& base, const QIcon& overlay);

// The marks, drawn in code: a curved arrow on a white tile (link), a green gear (executable).
QIcon link_mark_icon();
QIcon executable_mark_icon();

// The icon list: one shared QIcon per type, so rows of the same type share their pictures.
// UI thread only (icons are pixmaps underneath).
class file_icon_list {
public:
    file_icon_list();
    ~file_icon_list();
    file_icon_list(const file_icon_list&) = delete;
    file_icon_list& operator=(const file_icon_list&) = delete;

    QIcon folder_icon();
    // By the name and content type of a local file (the file is not opened when the name
    // decides); links and executables get their mark.
    QIcon icon_for_path(const QString& path);
    // By MIME type name ("text/plain"); the generic file icon when the theme has none.
    QIcon icon_for_mime(const QString& mime_name);
    // By a file name alone, for remote names.
    QIcon icon_for_name(const QString& name, bool folder);
    // Marked variants, cached per base key.
    QIcon linked(const QString& key, const QIcon& base);
    QIcon executable(const QString& key, const QIcon& base);
    // The type text the desktop uses ("Plain text document").
    QString type_name_for_path(const QString& path);

    int cached_count() const { return static_cast<int>(cache_.size()); }

private:
    QIcon theme_or(const QString& name, const QIcon& fallback);

    QMimeDatabase* mime_;
    QFileIconProvider* provider_;
    QHash<QString, QIcon> cache_;
};
