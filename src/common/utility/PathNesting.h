#pragma once
// Whether one absolute path lies in a folder, by its components: "/a/bc" is
// not in "/a/b". A folder given with a trailing "/" is the folder itself;
// "/" holds every absolute path; an empty folder holds nothing.
#include <QString>
#include <QStringView>

namespace PathNesting {

inline QStringView folderOf(QStringView folder)
{
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

// The folder itself or anything below it.
inline bool inside(QStringView path, QStringView folder)
{
    folder = folderOf(folder);
    if (folder.isEmpty())
        return false;
    if (folder == u"/")
        return path.startsWith(u'/');
    return path == folder || (path.startsWith(folder) && path.size() > folder.size() && path.at(folder.size()) == u'/');
}

// Strictly below the folder.
inline bool below(QStringView path, QStringView folder)
{
    return inside(path, folder) && path != folderOf(folder);
}

} // namespace PathNesting
