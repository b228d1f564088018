// Sizes of files, folders and exclusions: folder trees walked with statx
// (links never followed), volumes measured with statvfs.
#include "utility/HVUtility.h"
#include "utility/DefaultExclusions.h"

#include "utility/HavrelExtension.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

struct TreeTotals {
    quint64 logical = 0;     // regular files' sizes
};

// Walks the tree below an open folder; entry is called with each entry's
// path relative to the top and its statx (entries that cannot be read are
// left out).
void walk(int folderFd, const QString &relative,
          const std::function<void(const QString &, const struct statx &)> &entry)
{
    // On success fdopendir takes over the descriptor and the closedir at the end closes it; on
    // failure it must be closed here. Either way folderFd is gone when walk returns, so a caller
    // must not close it again.
    DIR *dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return;
    }
    while (struct dirent *d = ::readdir(dir)) {
        if (::strcmp(d->d_name, ".") == 0 || ::strcmp(d->d_name, "..") == 0)
            continue;
        struct statx sx;
        // The name is looked up relative to the open folder, not by a rebuilt path, and
        // AT_SYMLINK_NOFOLLOW makes a link report its own type and size instead of its target's.
        if (::statx(::dirfd(dir), d->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_BLOCKS, &sx) != 0)
            continue;
        // The top call passes an empty relative, so paths come out as "/a" and then "/a/b", with a
        // leading slash. entriesSize relies on this when it appends them to the folder's path.
        const QString path = relative + QLatin1Char('/') + QFile::decodeName(d->d_name);
        // A folder is reported before its contents, and the callback cannot stop the descent.
        entry(path, sx);
        if (S_ISDIR(sx.stx_mode)) {
            // O_NOFOLLOW covers a folder replaced by a link after the statx: the open then fails
            // and the subtree is left out. The parent stays open during the recursion, so a tree
            // holds one descriptor for each level of depth.
            const int child = ::openat(::dirfd(dir), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                walk(child, path, entry);
        }
    }
    ::closedir(dir);
}

bool walkFolder(const QString &folder, const std::function<void(const QString &, const struct statx &)> &entry)
{
    // There is no O_NOFOLLOW here, so a link given as the top folder is followed, unlike links met
    // inside the tree. O_DIRECTORY makes the open fail for a plain file.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    walk(fd, QString(), entry);
    return true;
}

TreeTotals treeTotals(const QString &folder)
{
    TreeTotals t;
    walkFolder(folder, [&](const QString &, const struct statx &sx) {
        // Folders, links and devices add nothing here, whereas entriesSize adds the size of these
        // entries too, so the two totals differ for the same tree.
        if (S_ISREG(sx.stx_mode))
            t.logical += sx.stx_size;
    });
    return t;
}

// Used space of the volume holding the path.
std::optional<quint64> volumeUsed(const QString &path)
{
    struct statvfs sv;
    if (::statvfs(QFile::encodeName(path).constData(), &sv) != 0)
        return std::nullopt;
    // Both block counts are in units of f_frsize: 1000 blocks with 400 free at 4096 bytes give 600
    // * 4096 = 2457600. f_bfree includes blocks reserved for root, so the reserve is not counted
    // as used.
    return quint64(sv.f_blocks - sv.f_bfree) * sv.f_frsize;
}

bool isVolumePath(const QString &path)
{
    // cleanPath drops a trailing slash, so "/mnt/x/" still matches a listed "/mnt/x".
    return path == QLatin1String("/") || HVUtility::listMountedVolumesPaths().contains(QDir::cleanPath(path));
}

// The size of the file a path's links resolve to; 0 when unreadable.
quint64 resolvedFileSize(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_size) : 0;
}

// Every entry below a folder, folders included; the folder's own entry is
// not part of its contents (an excluded folder holding one 40-byte file
// weighs 40, whatever its file system gives a folder).
quint64 entriesSize(const QString &folder, const std::function<bool(const QString &)> &skip = {}, bool pause = false)
{
    quint64 total = 0;
    walkFolder(folder, [&](const QString &relative, const struct statx &sx) {
        // skip receives the full path and drops just that entry's size. The walk still goes into a
        // skipped folder, so skip has to match the entries below it as well.
        if (!(skip && skip(folder + relative)))
            total += sx.stx_size;
        // The pause keeps a long walk from loading the disk without a break, at the cost of at
        // least 10 ms per entry: 1000 entries take 10 seconds or more.
        if (pause)
            Timing::sleepMs(10);
    });
    return total;
}

bool isYes(const QVariant &v)
{
    return v.toBool() || v.toString().compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

quint64 exclusionTotal(const QString &user, const QVariantMap &exclusions, const char *kind)
{
    if (user.isEmpty() || exclusions.isEmpty())
        return 0;
    // The map is nested: user name, then kind, then path to flag. A missing level converts to an
    // empty map, so the total is simply 0.
    const QVariantMap list = exclusions.value(user).toMap().value(QString::fromLatin1(kind)).toMap();
    quint64 total = 0;
    for (auto it = list.cbegin(); it != list.cend(); ++it) {
        if (!isYes(it.value()))
            continue;
        const QFileInfo fi(it.key());
        // A listed path that no longer exists is not a folder and fails the stat, so it adds 0.
        total += fi.isDir() ? entriesSize(it.key()) : resolvedFileSize(it.key());
    }
    return total;
}

} // namespace

// Returns 0 for a missing path or a plain file, because walkFolder cannot open either one as a
// folder and its result is not checked.
quint64 HVUtility::fastFolderSizeAtFSRef(const QString &folder)
{
    return treeTotals(folder).logical;
}

// Absent means that the path is missing or its volume could not be measured. A volume is answered
// from statvfs at once instead of walking its whole tree.
std::optional<quint64> HVUtility::getFolderSize(const QString &path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    if (isVolumePath(path))
        return volumeUsed(path == QLatin1String("/") ? Paths::rooted(path) : path);
    return fastFolderSizeAtFSRef(path);
}

quint64 HVUtility::calculateTotalSizeInArray(const QStringList &paths)
{
    quint64 total = 0;
    for (const QString &p : paths) {
        const QFileInfo fi(p);
        if (!fi.exists())
            continue;
        // A folder whose size is absent counts as 0, so one failure does not spoil the sum. A path
        // listed twice is counted twice.
        total += fi.isDir() ? getFolderSize(p).value_or(0) : resolvedFileSize(p);
    }
    return total;
}

quint64 HVUtility::calculateSizeOfFile(const QString &path)
{
    const QFileInfo fi(path);
    if (fi.isDir()) {
        if (isVolumePath(path))
            return volumeUsed(path == QLatin1String("/") ? Paths::rooted(path) : path).value_or(0);
        // Unlike getFolderSize, this counts the entries of subfolders and links too, and it pauses
        // at each entry, so the call blocks for a long time on a large tree.
        return entriesSize(path, {}, true);
    }
    return resolvedFileSize(path);
}

QString HVUtility::calculateSizeOfFile(const QString &path, const QString &user, const QVariantMap &exclusions)
{
    quint64 size = 0;
    const QFileInfo fi(path);
    if (fi.isDir() && isVolumePath(path)) {
        size = volumeUsed(path == QLatin1String("/") ? Paths::rooted(path) : path).value_or(0);
        // Exclusions are subtracted for the root volume alone; another volume shows its plain used
        // space.
        if (path == QLatin1String("/")) {
            const quint64 excluded = totalSizeOfDefaultExclusionForUser(user, exclusions)
                                     + totalSizeOfUserExclusionForUser(user, exclusions);
            // The sizes are unsigned, so 30 - 50 would wrap to a huge number; the result is held
            // at 0 instead.
            size = excluded > size ? 0 : size - excluded;
        }
    } else if (fi.isDir()) {
        // The two tests read different levels: the user's own map holds the excluded paths, while
        // the hidden-files switch sits at the top of exclusions.
        const QVariantMap userDictionary = exclusions.value(user).toMap();
        size = entriesSize(path, [&](const QString &p) {
            return shouldExcludeUserFile(p, userDictionary) || shouldExcludeHiddenFile(p, exclusions);
        });
    } else {
        size = resolvedFileSize(path);
    }
    return formatedFileSizeAsString(QVariant::fromValue(size));
}

quint64 HVUtility::totalSizeOfDefaultExclusionForUser(const QString &user, const QVariantMap &exclusions)
{
    return exclusionTotal(user, exclusions, "Default Exclusion");
}

quint64 HVUtility::totalSizeOfUserExclusionForUser(const QString &user, const QVariantMap &exclusions)
{
    return exclusionTotal(user, exclusions, "User specified Exclusion");
}

bool HVUtility::shouldExcludeUserFile(const QString &path, const QVariantMap &userDictionary)
{
    const QVariantMap list = userDictionary.value(QStringLiteral("User specified Exclusion")).toMap();
    for (auto it = list.cbegin(); it != list.cend(); ++it) {
        QString excluded = it.key();
        // The loop stops at one character, so an excluded "/" stays "/" instead of becoming empty.
        while (excluded.size() > 1 && excluded.endsWith(QLatin1Char('/')))
            excluded.chop(1);
        // The added slash makes the match end at a whole component: "/a/b" excludes "/a/b" and
        // "/a/b/c" but not "/a/bc". Root is used as it is, because "//" would match no ordinary
        // path.
        if (isYes(it.value()) && !excluded.isEmpty()
            && (path == excluded || path.startsWith(excluded == QLatin1String("/") ? excluded : excluded + QLatin1Char('/'))))
            return true;
    }
    return false;
}

bool HVUtility::shouldExcludeHiddenFile(const QString &path, const QVariantMap &dictionary)
{
    // Looking for "/." anywhere in the path also catches plain names inside a hidden folder, such
    // as "/x/.y/z".
    return isYes(dictionary.value(QStringLiteral("enableExcludeHiddenFilesKey"))) && path.contains(QLatin1String("/."));
}

QStringList HVUtility::getUserProfileSpecificDefaultExclude()
{
    // The same list the daemon's walk applies.
    return DefaultExclusions::profilePathsFor(Paths::expandTilde(QStringLiteral("~")));
}

bool HVUtility::ShowHiddenFilesKey()
{
    const QString path = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::AppDefaultSettings);
    const QVariantMap entry = PropertyList::readDictionary(path).value(User::sharedUser()->UserName()).toMap();
    // The space at the end belongs to the key; showsHiddenEntries reads the same spelling. The
    // setting is kept under the user's name, so each user has their own.
    return isYes(entry.value(QStringLiteral("ShowHiddenFilesKey ")));
}

bool HVUtility::EnableExcludeHiddenFiles()
{
    const QString path = Paths::standardize(HVLocalizedString(QStringLiteral("MonitorPreferenceFile")));
    return isYes(PropertyList::readDictionary(path).value(QStringLiteral("enableExcludeHiddenFilesKey")));
}

bool HVUtility::shouldExcludeSystemFiles()
{
    const QString marker = Paths::standardize(HVLocalizedString(QStringLiteral("ExcludeSystemFilePath")));
    // The marker works in reverse: its presence turns the exclusion off, and without it system
    // files are excluded.
    return !QFileInfo::exists(marker);
}
