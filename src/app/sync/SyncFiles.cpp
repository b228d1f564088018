/*
 * Reads and writes the sync files of the signed-in user, found by file code through path, and
 * keeps the sidebar bookmarks and the keep-alive marker. An empty path means that there is no file
 * to work on, and the functions that write or test files check for it first. flag and setFlag
 * share userKey, so what one stores the other finds.
 */
#include "SyncFiles.h"

#include "signin/LoginFiles.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

namespace SyncFiles {

QString path(AppFileCode code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

QVariantMap read(AppFileCode code)
{
    return PropertyList::readDictionary(path(code));
}

// An empty path is reported through why, which may be null, and nothing is written.
bool write(AppFileCode code, const QVariantMap &value, QString *why)
{
    const QString p = path(code);
    if (p.isEmpty()) {
        if (why)
            *why = QStringLiteral("no account is signed in");
        return false;
    }
    return LoginFiles::writePrivatePlist(p, value, why);
}

bool exists(AppFileCode code)
{
    const QString p = path(code);
    return !p.isEmpty() && QFileInfo::exists(p);
}

// True means that the file is gone afterwards, so a file that was not there, or has no path,
// counts as success.
bool remove(AppFileCode code)
{
    const QString p = path(code);
    return p.isEmpty() || !QFileInfo::exists(p) || QFile::remove(p);
}

QString userKey()
{
    return User::sharedUser()->UserName().toLower();
}

// Keeps "no entry" apart from a stored false, so that callers choose the default themselves, as
// performSyncLogin does with value_or(false).
std::optional<bool> flag(AppFileCode code)
{
    const QVariantMap map = read(code);
    const QString key = userKey();
    if (key.isEmpty() || !map.contains(key))
        return std::nullopt;
    return map.value(key).toBool();
}

bool setFlag(AppFileCode code, bool value)
{
    const QString key = userKey();
    if (key.isEmpty())
        return false;
    const QString p = path(code);
    // Changes one key inside the existing map, so the entries of other users in the same file are
    // kept.
    return !p.isEmpty() && LoginFiles::updatePrivatePlist(p, [&](QVariantMap &map) {
        map.insert(key, value);
        return true;
    });
}

// Checks that the keys are present, not what they hold: an entry with an empty value still counts.
bool detailsComplete()
{
    const QVariantMap details = read(AppFileCode::SyncDetailsFilePath);
    return details.contains(QStringLiteral("SolvaneSync username")) && details.contains(QStringLiteral("SolvaneSync password"))
        && details.contains(QStringLiteral("Sync container path"));
}

QString bookmarksPath()
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("SyncSidebarBookmarksFile")));
}

namespace {

// A file that cannot be opened gives no lines, so addBookmark can start a new one. Blank lines are
// dropped and do not come back when the list is written.
QStringList readLines(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

bool writeLines(const QString &file, const QStringList &lines)
{
    if (!QDir().mkpath(QFileInfo(file).path()))
        return false;
    // QSaveFile writes to a temporary file and replaces the real one in commit, so a failed write
    // leaves the old bookmarks in place. The folder must exist before that, hence the mkpath.
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write((lines.join(u'\n') + (lines.isEmpty() ? QString() : QStringLiteral("\n"))).toUtf8());
    return f.commit();
}

// Judges by the last part of the path: "Cirrane" and "Cirrane_ann" match, "Cirrane2" does not. The
// second argument is there for the callback's signature and is ignored.
bool isSyncFolder(const QString &folder, const QString &)
{
    const QString name = QFileInfo(folder).fileName();
    return name == QLatin1String("Cirrane") || name.startsWith(QLatin1String("Cirrane_"));
}

} // namespace

bool addBookmark(const QString &folder)
{
    const QString file = bookmarksPath();
    if (file.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    QStringList lines = readLines(file);
    const QString line = QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded) + u' ' + QFileInfo(folder).fileName();
    if (lines.contains(line))
        return true;
    lines.prepend(line);
    return writeLines(file, lines);
}

bool removeSyncBookmarks()
{
    // The sync folder's own entries and every "SolvaneSync" favourite.
    return HVUtility::removeFolderFromSideBar(isSyncFolder);
}

// An existing marker is not written again, so its time stamp stays as it was.
void touchKeepAlive()
{
    const QString marker = Paths::standardize(HVLocalizedString(QStringLiteral("KeepSDAlive")));
    if (marker.isEmpty() || QFileInfo::exists(marker))
        return;
    LoginFiles::writePrivateText(marker, QString());
}

} // namespace SyncFiles
