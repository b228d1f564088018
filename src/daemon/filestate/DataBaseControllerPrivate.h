// File-local helpers of the file-state controller's opening and emptying
// steps and the texts of a schema step, shared by DataBaseController.cpp and
// DataBaseControllerEmptying.cpp; the busy rule of its row writers; the
// stored-name forms that its change files share.
#pragma once

#include "filestate/DataBaseController.h"

#include "platform/Paths.h"
#include "platform/SafeFs.h"

#include <QFileInfo>
#include <QLatin1String>
#include <QString>

#include <array>
#include <sys/stat.h>

namespace DataBaseControllerPrivate {

// SQLite's busy, locked and cannot-open codes: a write that met one is
// tried again.
inline bool isBusyCode(int code) { return code == 5 || code == 6 || code == 14; }

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// The databases live below the profile's home, which its user can change:
// every step there walks from the home down without following a link.
inline QString trustedBase(const QString &profile) { return Paths::homeFolder(profile); }

inline void setMode(const QString &profile, const QString &path, mode_t mode)
{
    if (!path.isEmpty())
        SafeFs::setAttributes(trustedBase(profile), path, mode);
}

inline bool fileExists(const QString &path) { return !path.isEmpty() && QFileInfo::exists(path); }

// A database file's companions: SQLite takes a "-wal" beside a file as that
// file's newest pages, even beside another file put in its place, and a
// "-journal" as a transaction to undo. They go wherever their file goes.
constexpr std::array<QLatin1String, 3> kCompanions{QLatin1String("-wal"), QLatin1String("-shm"),
                                                   QLatin1String("-journal")};

inline bool removeFile(const QString &profile, const QString &path, QString *error)
{
    if (path.isEmpty())
        return true;
    bool removed = SafeFs::removeFile(trustedBase(profile), path, error);
    for (const QLatin1String companion : kCompanions)
        removed = SafeFs::removeFile(trustedBase(profile), path + companion, removed ? error : nullptr) && removed;
    return removed;
}

// A stored name without its quotes.
inline QString stripQuotes(const QString &text)
{
    if (text.size() >= 2 && text.startsWith(u'\'') && text.endsWith(u'\''))
        return text.mid(1, text.size() - 2);
    return text;
}

// The LIKE pattern of a folder's rows: the folder itself and every folder
// below it, the path's own characters matching only themselves.
inline QString folderAndBelowPattern(const QString &path)
{
    return u'\'' + Database::escapeLikePattern(path + u'/') + QStringLiteral("%'");
}

} // namespace DataBaseControllerPrivate

// The log texts of one schema step (the recreate steps word them apart).
struct DataBaseController::SchemaTexts {
    QString create;      // "... create hvfolder path-%1"
    QString folderError; // "%1" message, "%2" path
    QString fileError;
    QString checksumError;
    QString cleanupError;
    QString rootError;
    QString done;        // "%1" path, "%2" hvfile flag, "%3" hvfolder flag
    bool logPathIsMain = true;
};
