/*
 * Turns one folder of the selection tree into sorted rows, combining what is on the disk with what
 * the backup set holds. listFolder reads the raw directory entries, and buildFolderChildren takes
 * such entries in its input and gives each row its tick state, exclusion mark and display text.
 * Set items that have vanished from the disk get rows as well, so they remain visible. The builder
 * keeps no state between calls: the selection, the scope and the means to cancel all arrive in the
 * input, mostly as optional callbacks.
 */
#include "FolderLoader.h"

#include "TreeViewController.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {
// The size column of a symbolic link.
const QString kLinkSizeText = QStringLiteral("Link");

// True only for paths strictly below the folder, which is given without a trailing slash. "/a/b"
// is under "/a", but "/ab/c" is not, because the character after the prefix must be a slash.
bool isUnder(const QString &path, const QString &folder)
{
    return path.size() > folder.size() + 1 && path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/');
}

// A top-level path such as "/a" has an empty parent, not "/".
QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QString() : path.left(slash);
}

bool endsWithAny(const QString &path, const QStringList &suffixes)
{
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [&](const QString &s) { return !s.isEmpty() && s != QLatin1String("/") && path.endsWith(s); });
}
} // namespace

FolderListingResult buildFolderChildren(const FolderListingInput &in)
{
    FolderListingResult out;
    const QString &p = in.parentPath;
    // Holds the paths that already have a row. Missing items go in first, so a directory entry
    // with the same path does not produce a second row.
    QSet<QString> made;
    const auto exists = [&](const QString &path) { return in.exists ? in.exists(path) : QFileInfo::exists(path); };

    // Items of the backup set that are gone from the disk.
    for (auto it = in.backupSetItems.begin(); it != in.backupSetItems.end(); ++it) {
        const QString &d = it.key();
        if (exists(d))
            continue;
        if (parentOf(d) == p) {
            if (made.contains(d))
                continue;
            FolderChild c;
            c.path = d;
            c.state = 1;
            c.isDir = !it.value();
            c.missing = true;
            c.outsideScope = in.outsideScope && in.outsideScope(d);
            out.children << c;
            made.insert(d);
        } else if (isUnder(d, p) && !exists(parentOf(d))) {
            // Stands in for a whole vanished branch. With p "/a" and a lost item "/a/b/c/f", the
            // row is "/a/b", provided that is gone too; several lost items below it share the one
            // row.
            const QString first = p + QLatin1Char('/') + d.mid(p.size() + 1).section(QLatin1Char('/'), 0, 0);
            if (exists(first) || made.contains(first))
                continue;
            FolderChild c;
            c.path = first;
            c.state = 1;
            c.isDir = true;
            c.missing = true;
            c.expanded = true;
            c.outsideScope = in.outsideScope && in.outsideScope(first);
            out.children << c;
            made.insert(first);
        }
    }

    // Under a partly ticked parent (-1) rows start unticked and the pending paths decide;
    // otherwise they inherit the parent's state.
    const int state = in.parentState == -1 ? 0 : in.parentState;
    bool scan = true;
    bool scanEndChecked = false;
    int counted = 0;
    for (const FolderEntry &e : in.entries) {
        if (in.cancelled && in.cancelled()) {
            // A cancelled run hands back no rows and no resolved paths, so a partial listing can't
            // pass for a complete one.
            out.cancelled = true;
            out.children.clear();
            out.resolved.clear();
            return out;
        }
        if (e.name.startsWith(QLatin1Char('.')) && !in.showHidden)
            continue;
        // pauseEvery must not be 0 even without a pause callback, since the remainder is computed
        // first.
        if (++counted % in.pauseEvery == 0 && in.pause)
            in.pause();
        const QString c = p + QLatin1Char('/') + e.name;
        if (made.contains(c))
            continue;
        // Default exclusions hide rows only directly below a volume. One stays visible if it leads
        // into the scope, is pending itself or has a pending path beneath it, so a selection is
        // not hidden.
        if (!in.parentIsRoot && in.parentIsVolume && endsWithAny(c, in.defaultExclusions) &&
            !(in.leadsIntoScope && in.leadsIntoScope(c)) && !in.pending.contains(c) &&
            !std::any_of(in.pending.begin(), in.pending.end(), [&](const QString &s) { return isUnder(s, c); }))
            continue;
        if (!e.readable && exists(p))
            continue;
        if (e.isDir && in.isVirtualMount && in.isVirtualMount(c))
            continue;
        FolderChild child;
        child.path = c;
        child.isDir = e.isDir;
        child.state = state;
        child.outsideScope = in.outsideScope && in.outsideScope(c);
        // A link's own size is the length of the path it holds, which
        // means nothing to the user ("/bin" is no file of 7 bytes).
        child.size = e.isDir || e.isLink ? 0 : e.size;
        child.sizeText = e.isDir ? QStringLiteral("-")
                         : e.isLink ? kLinkSizeText
                                    : HVUtility::formatedFileSizeForOutlineView(e.size);
        if (e.modified.isValid())
            child.dateText = QLocale::c().toString(e.modified.toLocalTime(), QStringLiteral("MM/dd/yyyy HH:mm:ss"));
        child.excluded = in.parentExcluded || endsWithAny(c, in.userExclusions) ||
                         (c == in.startupPath && in.userExclusions.contains(QStringLiteral("/")))
                         || (in.partialExcluded && in.partialExcluded(c));
        if (scan && !in.pending.isEmpty()) {
            // With pending "/a/b" and "/a/c/d" while listing "/a", row b becomes ticked and
            // resolved, c becomes partly ticked (-1), and the others keep the starting state.
            if (in.pending.contains(c)) {
                child.state = 1;
                out.resolved.insert(c);
            } else if (std::any_of(in.pending.begin(), in.pending.end(), [&](const QString &s) { return isUnder(s, c); })) {
                child.state = -1;
            } else if (!scanEndChecked) {
                // One check is enough because the pending set does not change during the loop. If
                // nothing pending lies below this folder, the remaining entries skip the search.
                scanEndChecked = true;
                if (!std::any_of(in.pending.begin(), in.pending.end(), [&](const QString &s) { return isUnder(s, p); }))
                    scan = false;
            }
        }
        out.children << child;
        made.insert(c);
    }
    std::stable_sort(out.children.begin(), out.children.end(), [](const FolderChild &a, const FolderChild &b) {
        return sortsBefore(a.isDir, a.path, b.isDir, b.path);
    });
    return out;
}

bool sortsBefore(bool aIsDir, const QString &aPath, bool bIsDir, const QString &bPath)
{
    if (aIsDir != bIsDir)
        return aIsDir;
    return TreeViewController::compareNames(aPath, bPath) < 0;
}

// Appends to entries without clearing it, in directory order. False means the folder could not be
// opened; error may be null, entries may not.
bool listFolder(const QString &path, QList<FolderEntry> *entries, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    DIR *dir = ::opendir(native.constData());
    if (!dir) {
        if (error)
            *error = QString::fromLocal8Bit(::strerror(errno));
        return false;
    }
    while (const dirent *d = ::readdir(dir)) {
        const QByteArray name(d->d_name);
        if (name == "." || name == "..")
            continue;
        FolderEntry e;
        e.name = QFile::decodeName(name);
        struct stat st;
        // Links are shown as what they are, never followed.
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // Since links are not followed, a link to a folder has isDir false and sorts among the
            // files.
            e.isDir = S_ISDIR(st.st_mode);
            e.isLink = S_ISLNK(st.st_mode);
            e.size = qint64(st.st_size);
            // A time of 0 (the epoch) is no date anyone set: the item's
            // file system was made without one ("lost+found" of 1970).
            if (st.st_mtim.tv_sec > 0)
                e.modified = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
        } else {
            // The entry is still reported, for instance when it was deleted between readdir and
            // fstatat; buildFolderChildren decides whether it gets a row.
            e.readable = false;
        }
        entries->append(e);
    }
    ::closedir(dir);
    return true;
}
