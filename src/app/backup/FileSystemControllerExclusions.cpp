// The selection tree's exclusions: the context menu's exclude/include
// entry, the marks below a node, and the account's two exclusion lists.
#include "ExclusionSettings.h"
#include "FileSystemController.h"

#include "platform/PropertyList.h"
#include "protocol/EnumerationMessages.h"
#include "utility/HavrelExtension.h"
#include "utility/HVUtility.h"
#include "user/User.h"

namespace {

// A name whose escaped pattern comes back empty is left out, so the result can be shorter than the
// input and positions need not correspond.
QStringList patternsOf(const QStringList &names)
{
    QStringList out;
    for (const QString &n : names)
        if (const QString p = HavrelExtension::escapedPattern(n); !p.isEmpty())
            out << p;
    return out;
}

// Compares by path ending, not by equality: the entry "/Users/u/Tmp" matches the display path
// "/Disk/Users/u/Tmp". Empty entries are skipped because every path ends with them. "/" is skipped
// too; callers that care about it test for it by equality.
bool endsWithAny(const QString &path, const QStringList &suffixes)
{
    for (const QString &s : suffixes)
        if (!s.isEmpty() && s != QLatin1String("/") && path.endsWith(s))
            return true;
    return false;
}

} // namespace

// The lock file is read again on each call, so a changed lock takes effect at the next check.
// Without a callback, or with an empty path, exclusions count as unlocked.
bool FileSystemController::lockExcludeDetail() const
{
    const QString lock = lockFile ? lockFile() : QString();
    return !lock.isEmpty() && PropertyList::readDictionary(lock).value(QStringLiteral("exclude")).toBool();
}

bool FileSystemController::canChangeExclusion() const
{
    return !lockExcludeDetail() && !(isBusy && isBusy());
}

// Decides which of the two lists a path belongs to. "/" needs its own exact test, since
// endsWithAny passes over it. Other paths match by ending, so a profile default of
// "/Library/Caches" would also cover "/Users/u/Library/Caches".
bool FileSystemController::isPartOfUserSpecificDefaultExclusion(const QString &stored) const
{
    const QStringList profile = HVUtility::getUserProfileSpecificDefaultExclude();
    if (stored == QLatin1String("/"))
        return profile.contains(QStringLiteral("/"));
    return endsWithAny(stored, profile);
}

QString FileSystemController::excludeEntryText(const TreeViewNode *node)
{
    if (node->isExcluded)
        return node->isAFile ? QStringLiteral("Remove this file from exclude") : QStringLiteral("Remove this folder from exclude");
    return node->isAFile ? QStringLiteral("Exclude this file from backup") : QStringLiteral("Exclude this folder from backup");
}

// Replaces the three in-memory lists but leaves the marks of rows already loaded as they are;
// those follow only when excludeNode runs. An empty mUserName falls back to the shared user here
// without being filled in.
void FileSystemController::initializeUserExlusion()
{
    const QString file = settingsFile ? settingsFile() : QString();
    const QString user = mUserName.isEmpty() ? User::sharedUser()->UserName() : mUserName;
    mUserSpecifiedExclusion = ExclusionSettings::excludedPaths(file, user, false);
    mDefaultUserProfileExcludeFilesArray = ExclusionSettings::excludedPaths(file, user, true);
    mPartialPatterns = patternsOf(ExclusionSettings::partialNames(file, user));
}

bool FileSystemController::matchesPartialExclusion(const QString &stored) const
{
    return matchesAnyPattern(stored, mPartialPatterns);
}

bool FileSystemController::matchesAnyPattern(const QString &stored, const QStringList &patterns)
{
    if (stored.isEmpty())
        return false;
    for (const QString &p : patterns)
        if (HVUtility::isStringMatchesPattern(stored, p))
            return true;
    return false;
}

void FileSystemController::setPartialExclusions(const QStringList &names)
{
    // The comparison is made on escaped patterns, so a call that changes nothing skips the walk
    // over the tree.
    const QStringList patterns = patternsOf(names);
    if (patterns == mPartialPatterns)
        return;
    mPartialPatterns = patterns;
    // Every mark derives from the lists, so the loaded rows are marked
    // again from the top.
    excludeNode(mTree.mRootItem());
    reloadData();
}

// Without a node or a dedup server the answer is true. Otherwise a node under an excluded parent
// gives false whatever its own mark, and so does an excluded startup volume. Another excluded node
// gives true when its stored path is in neither list, as when only a partial pattern marked it.
bool FileSystemController::isItemNotExcluded(const TreeViewNode *node) const
{
    if (!node || !isDedupServer || !isDedupServer())
        return true;
    const bool parentExcluded = node->parent && node->parent->isExcluded;
    if (!node->isExcluded)
        return !parentExcluded;
    if (parentExcluded)
        return false;
    const QString display = node->fullPath();
    if (display == mVolumes.startupPath())
        return false;
    const QString stored = mVolumes.toStored(display);
    return !mUserSpecifiedExclusion.contains(stored) && !mDefaultUserProfileExcludeFilesArray.contains(stored);
}

// Judges a path by the lists and patterns alone; exclusion inherited from a folder above is added
// by the callers. The startup volume is kept out of pattern matching, and the "/" entry applies to
// it alone.
bool FileSystemController::isMarkedExcluded(const QString &display) const
{
    const QStringList all = mUserSpecifiedExclusion + mDefaultUserProfileExcludeFilesArray;
    if (endsWithAny(display, all))
        return true;
    if (display != mVolumes.startupPath() && matchesPartialExclusion(mVolumes.toStored(display)))
        return true;
    return display == mVolumes.startupPath() && all.contains(QStringLiteral("/"));
}

// Works in a fixed order: settings file, in-memory lists, row marks, then the message. A failed
// write returns false before the lists and marks are touched, and no message goes out.
bool FileSystemController::excludefilePath(const QString &displayPath)
{
    TreeViewNode *node = mTree.nodeForPath(displayPath);
    if (!node || !canChangeExclusion())
        return false;
    if (mUserName.isEmpty())
        mUserName = User::sharedUser()->UserName();
    const QString file = settingsFile ? settingsFile() : QString();
    // An empty stored path is recorded as "/", the same entry that isMarkedExcluded and the two
    // methods for changes made elsewhere tie to the startup volume.
    QString stored = mVolumes.toStored(displayPath);
    if (stored.isEmpty())
        stored = QStringLiteral("/");
    if (node->isExcluded) {
        // Include: off in both lists, whichever held it.
        const bool user = ExclusionSettings::write(file, mUserName, stored, 0, false);
        const bool profile = ExclusionSettings::write(file, mUserName, stored, 0, true);
        if (!user || !profile) {
            showSaveFailure(file, QStringLiteral("The exclusion"));
            return false;
        }
        mUserSpecifiedExclusion.removeAll(stored);
        mDefaultUserProfileExcludeFilesArray.removeAll(stored);
        node->isExcluded = false;
    } else {
        // Picked once and used for both the write and the append below, so that file and memory
        // hold the path in the same list.
        const bool profile = isPartOfUserSpecificDefaultExclusion(stored);
        if (!ExclusionSettings::write(file, mUserName, stored, 1, profile)) {
            showSaveFailure(file, QStringLiteral("The exclusion"));
            return false;
        }
        (profile ? mDefaultUserProfileExcludeFilesArray : mUserSpecifiedExclusion) << stored;
        node->isExcluded = true;
    }
    // Needs the node's new flag to be set already. After an include, a child with an entry or
    // pattern match of its own stays excluded, while the others lose the mark they had inherited.
    excludeNode(node);
    reloadData();
    if (sendExcludeChanged && !mNetworkOnly) {
        ExcludeChangedMessage changed;
        changed.Profile = profileName ? profileName() : HVUtility::ownUserName();
        changed.UserName = mUserName;
        sendExcludeChanged(changed);
    }
    return true;
}

// Takes the node's own flag as given and recomputes the loaded rows below it. A history set is
// skipped with everything beneath it.
void FileSystemController::excludeNode(TreeViewNode *node)
{
    if (!node || !node->hasChildList())
        return;
    for (const TreeNodePtr &c : node->childList()) {
        if (c->isHistorySet)
            continue;
        // Set before the recursion, because the next level reads this flag as its parent's.
        c->isExcluded = node->isExcluded || isMarkedExcluded(c->fullPath());
        excludeNode(c.get());
    }
}

// Updates memory and marks only; nothing is written to the settings file here. A path without a
// node in the tree still enters its list, and one already listed is not added twice.
void FileSystemController::exclusionsAddedElsewhere(const QStringList &storedPaths)
{
    for (const QString &stored : storedPaths) {
        if (stored.isEmpty())
            continue;
        QStringList &list = isPartOfUserSpecificDefaultExclusion(stored) ? mDefaultUserProfileExcludeFilesArray
                                                                         : mUserSpecifiedExclusion;
        if (!list.contains(stored))
            list << stored;
        const QString display = stored == QLatin1String("/") ? mVolumes.startupPath() : mVolumes.toDisplay(stored);
        if (TreeViewNode *node = mTree.nodeForPath(display)) {
            node->isExcluded = true;
            excludeNode(node);
        }
    }
    reloadData();
}

void FileSystemController::exclusionRemovedElsewhere(const QString &stored)
{
    if (stored.isEmpty())
        return;
    // Both lists are cleared of the path before isMarkedExcluded reads them below; otherwise the
    // removed entry would mark the node again.
    mUserSpecifiedExclusion.removeAll(stored);
    mDefaultUserProfileExcludeFilesArray.removeAll(stored);
    const QString display = stored == QLatin1String("/") ? mVolumes.startupPath() : mVolumes.toDisplay(stored);
    if (TreeViewNode *node = mTree.nodeForPath(display)) {
        // Still excluded when a folder above it is.
        node->isExcluded = isMarkedExcluded(display);
        if (!node->isExcluded)
            for (TreeViewNode *up = node->parent; up; up = up->parent)
                if (up->isExcluded) {
                    node->isExcluded = true;
                    break;
                }
        excludeNode(node);
    }
    reloadData();
}

QStringList FileSystemController::defaultExcludeFiles()
{
    if (!HVUtility::shouldExcludeSystemFiles())
        return {};
    // With a suffix comparison the leading slash ties an entry to a whole name: "/bin" fits
    // "/Disk/bin" but not "/Disk/cabin". The "\r" in the Icon entry is a real carriage return and
    // part of that file's name.
    return {QStringLiteral("/Desktop DB"), QStringLiteral("/Desktop DF"), QStringLiteral("/Network"),
            QStringLiteral("/Temporary Items"), QStringLiteral("/TheVolumeSettingsFolder"), QStringLiteral("/Trash"),
            QStringLiteral("/Volumes"), QStringLiteral("/automount"), QStringLiteral("/bin"),
            QStringLiteral("/cores"), QStringLiteral("/dev"), QStringLiteral("/etc"),
            QStringLiteral("/home"), QStringLiteral("/net"), QStringLiteral("/mach"),
            QStringLiteral("/mach.sym"), QStringLiteral("/mach_kernel"), QStringLiteral("/mach_kernel.ctfsys"),
            QStringLiteral("/private"), QStringLiteral("/sbin"), QStringLiteral("/tmp"),
            QStringLiteral("/usr"), QStringLiteral("/var"), QStringLiteral("Icon\r"),
            QStringLiteral("/System")};
}
