#include "enumeration/SolvaneOperationFileExcludeController.h"
#include "enumeration/FolderEnumerator.h"

#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVLogger.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <fnmatch.h>
#include <sys/stat.h>

namespace {

const QString kDefaultKey = QStringLiteral("Default Exclusion");
const QString kUserKey = QStringLiteral("User specified Exclusion");
const QString kProfileKey = QStringLiteral("User Profile Default Exclusion");
const QString kPartialKey = QStringLiteral("Partial File Exclusion");
const QString kHiddenKey = QStringLiteral("enableExcludeHiddenFilesKey");

QVariantMap selectedOnly(const QVariantMap &map)
{
    QVariantMap out;
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().toBool())
            out.insert(it.key(), true);
    return out;
}

bool isExistingFolder(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString lastComponent(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// The volume-roots folders themselves ("/mnt", "/media/<name>"), with or
// without a trailing "/".
bool isVolumeRootFolder(const QString &path, const QStringList &roots)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    const QStringList names = p.split(u'/', Qt::SkipEmptyParts);
    for (const QString &root : roots) {
        const QStringList pattern = root.split(u'/', Qt::SkipEmptyParts);
        if (pattern.size() != names.size())
            continue;
        bool match = true;
        for (qsizetype i = 0; i < pattern.size() && match; ++i)
            match = pattern[i] == QLatin1String("%@") || pattern[i] == names[i];
        if (match)
            return true;
    }
    return false;
}

} // namespace

SolvaneOperationFileExcludeController::SolvaneOperationFileExcludeController(Variant variant) : mVariant(variant) {}

QStringList SolvaneOperationFileExcludeController::linuxDefaultExclusionPaths()
{
    return {QStringLiteral("/proc"),  QStringLiteral("/sys"),   QStringLiteral("/dev"),        QStringLiteral("/run"),
            QStringLiteral("/tmp"),   QStringLiteral("/var"),   QStringLiteral("/lost+found"), QStringLiteral("/bin"),
            QStringLiteral("/sbin"),  QStringLiteral("/lib"),   QStringLiteral("/lib32"),      QStringLiteral("/lib64"),
            QStringLiteral("/libx32"), QStringLiteral("/usr"),  QStringLiteral("/etc"),        QStringLiteral("/boot"),
            QStringLiteral("/snap"),  QStringLiteral("/media"), QStringLiteral("/mnt"),        QStringLiteral("/swapfile")};
}

QStringList SolvaneOperationFileExcludeController::linuxProfileDefaultExclusionPaths()
{
    return {QStringLiteral("%@/.cache"),
            QStringLiteral("%@/.local/share/Trash"),
            QStringLiteral("%@/.thumbnails"),
            QStringLiteral("%@/.local/share/recently-used.xbel"),
            QStringLiteral("%@/.xsession-errors"),
            QStringLiteral("%@/.local/state"),
            QStringLiteral("/var/cache"),
            QStringLiteral("/var/log")};
}

bool SolvaneOperationFileExcludeController::isOnVolume(const QString &path)
{
    return isOnVolume(path, HavrelExtension::volumeRoots());
}

bool SolvaneOperationFileExcludeController::isOnVolume(const QString &path, const QStringList &volumeRoots)
{
    return !HavrelExtension::volumeMountPoint(path, volumeRoots).isNull();
}

QString SolvaneOperationFileExcludeController::settingsPath() const
{
    const QString home = Paths::homeFolder(profileName);
    if (home.isEmpty())
        return QString();
    QString templ = HVLocalizedString(QStringLiteral("ApplicationUserDefault"));
    if (templ.startsWith(QLatin1String("~")))
        templ = home + templ.mid(1);
    else
        templ.replace(QStringLiteral("%@"), home);
    return Paths::standardize(templ);
}

QVariantMap SolvaneOperationFileExcludeController::getExcludeInfo() const
{
    const QString path = settingsPath();
    return path.isEmpty() ? QVariantMap() : PropertyList::readDictionary(path);
}

QVariantMap SolvaneOperationFileExcludeController::getExcludeUserInfo() const
{
    return getExcludeInfo().value(userName).toMap();
}

bool SolvaneOperationFileExcludeController::EnableExcludeHiddenFiles() const
{
    const QVariantMap entry = getExcludeUserInfo();
    return entry.contains(kHiddenKey) ? entry.value(kHiddenKey).toBool() : true;
}

QList<SolvaneOperationFileExcludeController::Key> SolvaneOperationFileExcludeController::prepare(const QVariantMap &list)
{
    QList<Key> keys;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it.key().isEmpty())
            continue;
        const QString folder = isExistingFolder(it.key()) ? it.key() : parentOf(it.key());
        keys << Key{it.key(), folder, it.key() + u'/', folder + u'/'};
    }
    return keys;
}

void SolvaneOperationFileExcludeController::initializeExcludeDictionary()
{
    mVolumeRoots = HavrelExtension::volumeRoots();
    const QVariantMap entry = getExcludeUserInfo();
    if (entry.contains(kDefaultKey)) {
        mDefaultDict = entry.value(kDefaultKey).toMap();
    } else {
        mDefaultDict.clear();
        // System folders as this installation sees them (under
        // SOLVANE_ROOT when it is set).
        for (const QString &p : linuxDefaultExclusionPaths())
            mDefaultDict.insert(Paths::rooted(p), true);
    }
    mUserDict = entry.value(kUserKey).toMap();

    if (entry.contains(kProfileKey)) {
        mprofileUserDefaultDict = entry.value(kProfileKey).toMap();
    } else {
        const QString home = Paths::homeFolder(profileName);
        mprofileUserDefaultDict.clear();
        for (QString p : linuxProfileDefaultExclusionPaths()) {
            p.replace(QStringLiteral("%@"), home);
            mprofileUserDefaultDict.insert(Paths::rooted(p), true);
        }
        for (const QString &key : mUserDict.keys()) {
            if (mprofileUserDefaultDict.contains(key))
                mprofileUserDefaultDict.insert(key, mUserDict.take(key));
        }
    }

    mUserPartialFilenameDict = entry.value(kPartialKey).toMap();
    if (!mUserPartialFilenameDict.contains(QStringLiteral(".previous")))
        mUserPartialFilenameDict.insert(QStringLiteral(".previous"), 1);
    if (!mUserPartialFilenameDict.contains(QStringLiteral("Cirrane")))
        mUserPartialFilenameDict.insert(QStringLiteral("Cirrane"), 1);
    mUserPartialFilenameDict = selectedOnly(mUserPartialFilenameDict);
    mUserPartialFilenameDictEscaped.clear();
    for (const QString &fragment : mUserPartialFilenameDict.keys()) {
        const QString pattern = HavrelExtension::escapedPattern(fragment);
        if (!pattern.isEmpty())
            mUserPartialFilenameDictEscaped << pattern;
    }
    mShouldExcludeHiddenFile = entry.contains(kHiddenKey) ? entry.value(kHiddenKey).toBool() : true;
    mUserDict = selectedOnly(mUserDict);
    mprofileUserDefaultDict = selectedOnly(mprofileUserDefaultDict);

    isRootStarInExcludeList = hasRootStarInExcludeList();
    allDictExcludeRecords.clear();
    mDefaultEntries.clear();
    mAnyDefaultSelected = false;
    for (auto it = mDefaultDict.begin(); it != mDefaultDict.end(); ++it) {
        const bool on = it.value().toBool();
        mDefaultEntries << qMakePair(it.key(), on);
        if (on) {
            allDictExcludeRecords.insert(it.key(), true);
            mAnyDefaultSelected = true;
        }
    }
    for (const QVariantMap *list : {&mprofileUserDefaultDict, &mUserDict, &mUserPartialFilenameDict})
        for (const QString &key : list->keys())
            allDictExcludeRecords.insert(key, true);
    allExcludeCount = mDefaultDict.isEmpty() && mUserDict.isEmpty() && mUserPartialFilenameDict.isEmpty();
    mUserKeys = prepare(mUserDict);
    mProfileKeys = prepare(mprofileUserDefaultDict);
    mPartialPatterns.clear();
    for (const QString &pattern : mUserPartialFilenameDictEscaped)
        mPartialPatterns << pattern.toUtf8();
    mWalkFolder = WalkFolder();
}

bool SolvaneOperationFileExcludeController::hasRootStarInExcludeList() const
{
    for (const char *k : {"/", "*", "*.*"}) {
        if (mUserPartialFilenameDict.contains(QLatin1String(k)) || mprofileUserDefaultDict.contains(QLatin1String(k)))
            return true;
    }
    return mUserDict.contains(QStringLiteral("/")) || mUserDict.contains(QStringLiteral("*"));
}

bool SolvaneOperationFileExcludeController::matchesPartial(const QString &path) const
{
    if (mUserPartialFilenameDictEscaped.isEmpty())
        return false;
    const QByteArray text = QFile::encodeName(path);
    if (mPartialPatterns.size() == mUserPartialFilenameDictEscaped.size()) {
        for (const QByteArray &pattern : mPartialPatterns)
            if (::fnmatch(pattern.constData(), text.constData(), FNM_CASEFOLD) == 0)
                return true;
        return false;
    }
    for (const QString &pattern : mUserPartialFilenameDictEscaped)
        if (::fnmatch(pattern.toUtf8().constData(), text.constData(), FNM_CASEFOLD) == 0)
            return true;
    return false;
}

bool SolvaneOperationFileExcludeController::excludedByList(const QString &path, const QVariantMap &list,
                                                           const QList<Key> &keys) const
{
    if (path.isNull())
        return false;
    if (matchesPartial(path))
        return true;
    if (list.value(path).toBool())
        return true;
    for (const Key &k : keys) {
        // The folder key excludes what lies inside it, never a sibling whose
        // name merely begins with it.
        if (k.folder == QLatin1String("/") ? path.size() > 1 : path.startsWith(k.folderSlash))
            if (list.contains(k.folder) ? list.value(k.folder).toBool() : k.folder == k.key)
                return true;
    }
    return false;
}

bool SolvaneOperationFileExcludeController::shouldExcludeUserFile(const QString &path) const
{
    return excludedByList(path, mUserDict, mUserKeys);
}

bool SolvaneOperationFileExcludeController::shouldExcludeProfileUserDefaultFile(const QString &path) const
{
    if (mVariant == Variant::Enumerator) {
        for (const Key &k : mProfileKeys)
            if (path == k.key || path.startsWith(k.keySlash))
                return true;
        return false;
    }
    return excludedByList(path, mprofileUserDefaultDict, mProfileKeys);
}

bool SolvaneOperationFileExcludeController::shouldExcludeDefaultFile(const QString &path) const
{
    if (mVariant == Variant::Enumerator && mAnyDefaultSelected && isVolumeRootFolder(path, mVolumeRoots))
        return true;
    if (isOnVolume(path, mVolumeRoots))
        return false;   // a default entry never excludes anything on another volume
    // An entry names a folder (or file): it covers itself and what lies
    // inside it, never a sibling whose name merely begins with it ("/dev"
    // leaves "/development" alone).
    for (const auto &[key, on] : mDefaultEntries)
        if (on && HavrelExtension::isSubFolderOfFolder(path, key))
            return true;
    return false;
}

bool SolvaneOperationFileExcludeController::shouldExcludeHiddenFile(const QString &path) const
{
    return mShouldExcludeHiddenFile && path.contains(QStringLiteral("/."));
}

bool SolvaneOperationFileExcludeController::shouldExcludeSymbolicLink(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (::lstat(p.constData(), &st) != 0)
        return false;
    return S_ISLNK(st.st_mode) || S_ISSOCK(st.st_mode) || WalkedFile::isPlaceholderMarked(p);
}

bool SolvaneOperationFileExcludeController::fileIsInvisible(const QString &) { return false; }
bool SolvaneOperationFileExcludeController::isAlias(const QString &) { return false; }

bool SolvaneOperationFileExcludeController::shouldExcludeFile(const QString &path) const
{
    const QString last = lastComponent(path);
    if (mShouldExcludeHiddenFile) {
        if (last.startsWith(u'.'))
            return true;
    } else {
        if (last.startsWith(QLatin1String(".~")) || path.endsWith(QLatin1String(".DS_Store"))
            || path.endsWith(QLatin1String("..namedfork/rsrc")))
            return true;
    }
    return last.contains(QLatin1String(".sb-")) || path.endsWith(QStringLiteral("Icon\r")) || fileIsInvisible(path)
           || path.endsWith(QLatin1String("Spotlight"));
}

bool SolvaneOperationFileExcludeController::shouldConsiderForBackup(const QString &path) const
{
    const bool hasCR = path.contains(u'\r');
    if (shouldExcludeUserFile(path) || shouldExcludeHiddenFile(path) || shouldExcludeDefaultFile(path)
        || shouldExcludeProfileUserDefaultFile(path))
        return false;
    if (shouldExcludeSymbolicLink(path))
        return !hasCR && path.contains(QLatin1String("Backups.backupdb"));
    return !hasCR;
}

bool SolvaneOperationFileExcludeController::keyTestsExclude(const QString &path) const
{
    if ((allDictExcludeRecords.contains(QStringLiteral("/")) || allDictExcludeRecords.contains(QStringLiteral("*")))
        && !isOnVolume(path, mVolumeRoots))
        return true;
    return allDictExcludeRecords.contains(path);
}

bool SolvaneOperationFileExcludeController::isPathExcluded(const QString &path)
{
    if (allExcludeCount)
        return false;
    const bool excluded = isRootStarInExcludeList || keyTestsExclude(path) || !shouldConsiderForBackup(path);
    if (excluded)
        ++totalFilesExcluded;
    return excluded;
}

bool SolvaneOperationFileExcludeController::isSetAside(const QString &path) const
{
    if (allExcludeCount)
        return false;
    return isRootStarInExcludeList || keyTestsExclude(path) || !shouldConsiderForBackup(path);
}

const SolvaneOperationFileExcludeController::WalkFolder &
SolvaneOperationFileExcludeController::walkFolderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView folder = QStringView(path).left(std::max<qsizetype>(slash, 0));
    if (mWalkFolder.valid && folder == mWalkFolder.folder)
        return mWalkFolder;
    mWalkFolder.folder = folder.toString();
    mWalkFolder.valid = true;
    // Any name in place of the file's gives the same answer.
    const QString child = mWalkFolder.folder + QStringLiteral("/x");
    mWalkFolder.filesOnVolume = isOnVolume(child, mVolumeRoots);
    const qsizetype depth = child.split(u'/', Qt::SkipEmptyParts).size();
    mWalkFolder.fileMayBeVolumeRootFolder = false;
    for (const QString &root : mVolumeRoots)
        if (root.split(u'/', Qt::SkipEmptyParts).size() == depth)
            mWalkFolder.fileMayBeVolumeRootFolder = true;
    return mWalkFolder;
}

bool SolvaneOperationFileExcludeController::isWalkedFileSetAside(const QString &path, const WalkedFile &file)
{
    if (allExcludeCount)
        return false;
    if (isRootStarInExcludeList)
        return true;
    const WalkFolder &folder = walkFolderOf(path);
    // keyTestsExclude
    if ((allDictExcludeRecords.contains(QStringLiteral("/")) || allDictExcludeRecords.contains(QStringLiteral("*")))
        && !folder.filesOnVolume)
        return true;
    if (allDictExcludeRecords.contains(path))
        return true;
    // shouldConsiderForBackup
    const bool hasCR = path.contains(u'\r');
    if (shouldExcludeUserFile(path) || shouldExcludeHiddenFile(path))
        return true;
    if (mVariant == Variant::Enumerator && mAnyDefaultSelected && folder.fileMayBeVolumeRootFolder
        && isVolumeRootFolder(path, mVolumeRoots))
        return true;
    if (!folder.filesOnVolume)
        for (const auto &[key, on] : mDefaultEntries)
            if (on && HavrelExtension::isSubFolderOfFolder(path, key))
                return true;
    if (shouldExcludeProfileUserDefaultFile(path))
        return true;
    const bool linkLike = file.known && (S_ISLNK(file.mode) || S_ISSOCK(file.mode) || file.hasPlaceholderMark(path));
    if (linkLike)
        return hasCR || !path.contains(QLatin1String("Backups.backupdb"));
    return hasCR;
}

QStringList SolvaneOperationFileExcludeController::getBackupSetAfterFiltration(const QStringList &paths)
{
    if (allExcludeCount)
        return paths;
    QStringList result;
    QSet<QString> seen;
    quint64 setAside = 0;
    if (isRootStarInExcludeList) {
        setAside = quint64(paths.size());
    } else {
        for (const QString &path : paths) {
            if (stopFlag && *stopFlag)
                break;
            if (keyTestsExclude(path) || seen.contains(path) || !shouldConsiderForBackup(path)) {
                ++setAside;
                continue;
            }
            seen.insert(path);
            result << path;
        }
    }
    mExcludedFilesCount += setAside;
    return result;
}
