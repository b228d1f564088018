#pragma once
// The desktop's icon for an item that lives on a server or a backup drive
// (not on this disk): a folder, or the icon of the file's kind told by its
// name's extension; a plain document when the desktop has none for it.
#include <QIcon>
#include <QString>

namespace FileKindIcon {
QIcon forName(const QString &path, bool isFile);
}
