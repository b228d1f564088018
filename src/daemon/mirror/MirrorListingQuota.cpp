// The used quota of a classic account from its listing mirror, counting the
// files its backups stored since the mirror's last merge.
#include "mirror/MirrorListing.h"

#include "catalogue/SVDatabaseWrapper.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "logging/HVBackupProgressLogger.h"
#include "operations/SolvaneDBManager.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/SafeFs.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MirrorListing {

namespace {

// Deeper than any folder the progress catalogues are made in.
constexpr int kMaxDepth = 8;

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, false); }

// The regular file name of the opened folder, owned by the profile's user
// or by root, copied to target; nothing is followed through a link.
bool copyOut(int dirFd, const QString &name, uid_t owner, const QString &target, QString *why)
{
    const SafeFs::Fd in = SafeFs::openFileAt(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0, why);
    if (!in)
        return false;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != owner && st.st_uid != 0)) {
        *why = QStringLiteral("%1 is not a catalogue of the account's").arg(name);
        return false;
    }
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *why = out.errorString();
        return false;
    }
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(in.get(), buffer, sizeof buffer)) > 0)
        if (out.write(buffer, n) != n) {
            *why = out.errorString();
            return false;
        }
    if (n < 0) {
        *why = QStringLiteral("%1 could not be read").arg(name);
        return false;
    }
    return true;
}

// The relative paths of the finished progress catalogues ("*.hvt") at any
// depth below the opened folder.
void finishedCatalogues(int dirFd, const QString &relative, int depth, QStringList *found)
{
    QByteArrayList names;
    if (!SafeFs::entryNames(dirFd, &names))
        return;
    for (const QByteArray &raw : names) {
        const QString name = QFile::decodeName(raw);
        struct stat st {};
        if (::fstatat(dirFd, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString path = relative.isEmpty() ? name : relative + u'/' + name;
        if (S_ISREG(st.st_mode) && name.endsWith(QLatin1String(".hvt"))) {
            *found << path;
        } else if (S_ISDIR(st.st_mode) && depth < kMaxDepth) {
            const SafeFs::Fd sub = SafeFs::openFileAt(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
            if (sub)
                finishedCatalogues(sub.get(), path, depth + 1, found);
        }
    }
}

// A copy of the mirror with the finished progress catalogues beside it
// merged in, in a folder only root can reach; the mirror and its
// catalogues stay as they are. Null when no catalogue waits or the copy
// cannot be made (the mirror alone then counts).
std::unique_ptr<QTemporaryDir> localMerge(const QString &home, const QString &folder, const QString &user, uid_t owner)
{
    QString why;
    const SafeFs::Fd top = SafeFs::openFolder(home, folder, &why);
    if (!top)
        return nullptr;
    QStringList waiting;
    finishedCatalogues(top.get(), QString(), 0, &waiting);
    if (waiting.isEmpty())
        return nullptr;
    // Merged in the order the mirror update merges them.
    std::sort(waiting.begin(), waiting.end());
    auto merge = std::make_unique<QTemporaryDir>(Paths::rooted(QStringLiteral("/var/lib/solvane")) + QStringLiteral("/quota-XXXXXX"));
    if (!merge->isValid()) {
        trace(QStringLiteral("doLocalMerge: no merge folder for %1").arg(user));
        return nullptr;
    }
    QFile::setPermissions(merge->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!copyOut(top.get(), user + QStringLiteral(".hv"), owner, merge->filePath(user + QStringLiteral(".hv")), &why)) {
        trace(QStringLiteral("doLocalMerge: the mirror of %1 was not copied: %2").arg(user, why));
        return nullptr;
    }
    int copied = 0;
    for (const QString &relative : waiting) {
        const QString parent = relative.contains(u'/') ? folder + u'/' + relative.section(u'/', 0, -2) : folder;
        const SafeFs::Fd dir = SafeFs::openFolder(home, parent);
        // Numbered copies keep the order and cannot collide.
        const QString copy = merge->filePath(QStringLiteral("%1.hvt").arg(copied, 6, 10, QLatin1Char('0')));
        if (dir && copyOut(dir.get(), relative.section(u'/', -1), owner, copy, &why))
            ++copied;
        else
            QFile::remove(copy);
    }
    if (copied == 0)
        return nullptr;
    SVDatabaseWrapper catalogue;
    why.clear();
    if (!catalogue.cleanupDatabaseAtPath(merge->path() + u'/', user, &why) && !why.isEmpty())
        trace(QStringLiteral("doLocalMerge: cleanupDatabaseAtPath Error: %1").arg(why));
    return merge;
}

} // namespace

bool updateQuota(const QString &profile, const QString &user)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty() || !Paths::isSafeName(user))
        return false;
    const QString folder = SizeListFiles::userFilePath("LDBFolder", home, user);
    const QString mirror = folder + u'/' + user + QStringLiteral(".hv");
    if (!QFileInfo(mirror).isFile() || QFileInfo(mirror).isSymLink())
        return false;
    const std::optional<uid_t> owner = Processes::uidForUserName(profile);
    const std::unique_ptr<QTemporaryDir> merged = owner ? localMerge(home, folder, user, *owner) : nullptr;
    SVDatabaseWrapper catalogue;
    QString why;
    const double bytes = catalogue.usedQuotaForUser((merged ? merged->path() : folder) + u'/', user, &why);
    if (!why.isEmpty()) {
        trace(QStringLiteral("The used quota of %1 was not worked out: %2").arg(user, why));
        return false;
    }
    const QString path = SizeListFiles::userFilePath("UserDetailsPath", home, user);
    QVariantMap figures = SolvaneDBManager::getQuotaDetails(path);
    figures.insert(QStringLiteral("USEDQUOTASIZE"), bytes / 1048576.0);
    // A total not known (none stored, or 0) is not written: the programs
    // would read a total of 0 as a full account.
    if (!figures.contains(QStringLiteral("TOTALQUOTASIZE")) || figures.value(QStringLiteral("TOTALQUOTASIZE")).toDouble() <= 0)
        figures.remove(QStringLiteral("TOTALQUOTASIZE"));
    return SolvaneDBManager::updateQuotaDetails(path, figures, home);
}

} // namespace MirrorListing
