// Deleting local entries to the freedesktop trash ($XDG_DATA_HOME/Trash, or the trash folder of
// another file system's top folder), never by removing them.
#pragma once

#include <QString>

class vxlang;

// Moves a file, folder (with its contents) or link (not its target) to the trash. True when it
// is there; path_in_trash then names it. On failure the entry stays where it was and message
// holds phrase 30, the path and the reason.
bool move_to_trash(const QString& path, const vxlang* language, QString* message,
                   QString* path_in_trash = nullptr);

// The user's own trash folder ($XDG_DATA_HOME/Trash).
QString home_trash_folder();
