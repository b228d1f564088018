#include "backup/ArchiveCleanupCheck.h"

#include "platform/AtomicFile.h"
#include "platform/Mounts.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <sys/stat.h>

namespace ArchiveCleanupCheck {

const QString kNoItemsAlert = QStringLiteral("There are no items to delete.");
const QString kAbortedMessage = QStringLiteral(
    "\u2018Cleanup Now\u2019 operation has been aborted because we prevent the cleanup process when the number of files "
    "considered for cleanup is more than a certain percentage of the total number of files in your backup set. This is "
    "to avoid inadvertent data loss in case of an unexpected event on your computer. For \u2018Cleanup Now\u2019, this "
    "percentage is set to 100% by default.");

namespace {

void trace(const QString &line) { HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true); }

QString resolved(const QString &key, const QString &user)
{
    QString text = HVLocalizedString(key);
    if (const qsizetype at = text.indexOf(QStringLiteral("%@")); at >= 0)
        text.replace(at, 2, user);
    return Paths::standardize(text);
}

// Lines of a list file in order ("\n"-separated; a last empty remainder is no
// line).
QStringList readLines(const QString &path, bool *ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    if (!*ok)
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The lists name the account's files: created 0600 from the start, never
// readable by others for even a moment.
bool writeLines(const QString &path, const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + '\n';
    return AtomicFile::write(path, bytes, AtomicFile::Options{});
}

} // namespace

bool isComputerFolderName(const QString &mpcName)
{
    if (mpcName == QLatin1String("/"))
        return true;
    if (!mpcName.startsWith(u'/'))
        return false;
    const QString name = mpcName.mid(1);
    return !name.isEmpty() && !name.contains(u'/') && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(u'\n') && !name.contains(QChar(0));
}

bool isGoneHere(const QString &localPath)
{
    const QByteArray path = QFile::encodeName(localPath);
    struct stat st;
    if (::stat(path.constData(), &st) == 0)
        return false;
    // A link whose target is gone is itself there: its server copy is of a
    // file this computer no longer has.
    if (::lstat(path.constData(), &st) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    // Only a file system known to be local may say a file is gone: a share,
    // a FUSE file system or an unlisted kind may only be out of reach.
    bool read = false;
    const QList<Mounts::Mount> mounts = Volumes::mountTable(&read);
    return read && Mounts::isOnKnownLocalFileSystem(QDir::cleanPath(localPath), mounts)
           && HVUtility::isParentVolumeExistsForPath(localPath);
}

QStringList getFilesToDeleteForSync(const QStringList &considered, const QString &mpcName,
                                    const std::function<bool()> &cancelled)
{
    trace(QStringLiteral("Iterate file-set of %1 to delete").arg(considered.size()));
    QStringList out;
    const bool root = mpcName == QLatin1String("/") || mpcName.isEmpty();
    for (QString path : considered) {
        if (cancelled && cancelled())
            break;
        if (!path.startsWith(u'/'))
            path.prepend(u'/');
        QString local = path;
        if (!root && path.startsWith(mpcName, Qt::CaseInsensitive)
            && (path.size() == mpcName.size() || path.at(mpcName.size()) == u'/'))
            local = path.mid(mpcName.size());
        if (local.isEmpty() || !isGoneHere(local))
            continue;
        out << (root ? local : mpcName + local);
    }
    return out;
}

QStringList backupSetPaths(const QList<QPair<QString, bool>> &entries)
{
    QStringList out;
    QSet<QString> seen;
    for (const auto &[path, folder] : entries) {
        const QString p = folder && path != QLatin1String("/") && !path.endsWith(u'/') ? path + u'/' : path;
        if (!p.isEmpty() && !seen.contains(p)) {
            seen.insert(p);
            out << p;
        }
    }
    return out;
}

qint64 calculateCountOfLinesInFile(const QString &path)
{
    if (!QFile::exists(path))
        return 0;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        trace(QStringLiteral("Error occured while calculateCountOfLinesInFile %1").arg(path));
        return 0;
    }
    qint64 count = 0;
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(1 << 20);
        if (chunk.isEmpty())
            break;
        count += chunk.count('\n');
    }
    return count;
}

bool removeDuplicateRecords(const QString &older, const QString &newer, const QString &destination)
{
    bool okOlder = false, okNewer = false;
    const QStringList a = readLines(older, &okOlder);
    const QStringList b = readLines(newer, &okNewer);
    QStringList merged;
    QSet<QString> seen;
    for (const QStringList *list : {&a, &b})
        for (const QString &line : *list)
            if (!seen.contains(line)) {
                seen.insert(line);
                merged << line;
            }
    if (!okOlder || !okNewer || !writeLines(destination, merged)) {
        trace(QStringLiteral("Error occured to compare file path with command %1 %2 %3").arg(older, newer, destination));
        return false;
    }
    return true;
}

ListFiles ListFiles::forUser(const QString &user)
{
    ListFiles f;
    f.newConsidered = resolved(QStringLiteral("ArchiveCleanupFileList"), user);
    f.newDeleted = resolved(QStringLiteral("ArchiveCleanupNewDBDeletedFileList"), user);
    f.newThumbnails = resolved(QStringLiteral("ArchiveCleanupNewDbThumbnailList"), user);
    f.oldConsidered = resolved(QStringLiteral("ArchiveCleanupOldDBTotalFileList"), user);
    f.oldDeleted = resolved(QStringLiteral("ArchiveCleanupOldDBDeletedFileList"), user);
    f.oldThumbnails = resolved(QStringLiteral("ArchiveCleanupOldDbThumbnailList"), user);
    f.totalConsidered = resolved(QStringLiteral("ArchiveCleanupTotalFilesList"), user);
    f.cleanupList = resolved(QStringLiteral("CleanupPlist"), user);
    f.totalThumbnails = resolved(QStringLiteral("ArchiveCleanupTotalThumbnailList"), user);
    return f;
}

void removeExistingFileList(const ListFiles &f)
{
    for (const QString &path : {f.totalConsidered, f.oldDeleted, f.oldConsidered, f.oldThumbnails, f.totalThumbnails})
        QFile::remove(path);
    // The shown list is left read-only.
    QFile::setPermissions(f.cleanupList, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::remove(f.cleanupList);
}

qint64 getConsideredFilesAndCompareDeletedFilesList(const ListFiles &f)
{
    struct Pair {
        QString older, newer, destination;
        const char *none;
        const char *failure;
    };
    const Pair pairs[] = {
        {f.oldConsidered, f.newConsidered, f.totalConsidered, "No considered files exist to delete",
         "Failed to create total considered file path: %1 with Error:%2 "},
        {f.oldDeleted, f.newDeleted, f.cleanupList, "No deleted files exist to delete",
         "Failed to create deleted file path: %1 with Error:%2 "},
        {f.oldThumbnails, f.newThumbnails, f.totalThumbnails, "No thumbnail files exist to delete",
         "Failed to create thumbnail file path: %1 with Error:%2 "},
    };
    qint64 considered = 0;
    bool first = true;
    for (const Pair &p : pairs) {
        const bool hasOlder = QFile::exists(p.older);
        const bool hasNewer = QFile::exists(p.newer);
        QFile::remove(p.destination);
        if (hasOlder && hasNewer) {
            removeDuplicateRecords(p.older, p.newer, p.destination);
        } else if (hasOlder || hasNewer) {
            QFile source(hasOlder ? p.older : p.newer);
            if (!source.copy(p.destination))
                trace(QString::fromLatin1(p.failure).arg(p.destination, source.errorString()));
        } else {
            trace(QString::fromLatin1(p.none));
        }
        QFile::remove(p.older);
        QFile::remove(p.newer);
        if (first) {
            considered = calculateCountOfLinesInFile(p.destination);
            QFile::remove(p.destination);
            first = false;
        }
    }
    return considered;
}

Verdict guard(qint64 listed, qint64 considered, qint64 limitPercent)
{
    if (listed <= 0)
        return {Verdict::NoItems, kNoItemsAlert};
    const QString refused = QStringLiteral("%1\n\nTotal files in your backup set: %2\nTotal files listed for deletion: %3")
                                .arg(kAbortedMessage)
                                .arg(considered)
                                .arg(listed);
    // More listed than considered is a list left from another check, and
    // lines with nothing considered tell nothing about the share: neither
    // may delete.
    if (considered <= 0 || listed > considered)
        return {Verdict::Refused, refused};
    const quint64 percent = quint64(listed) * 100u / quint64(considered);
    if (limitPercent >= 0 && percent <= quint64(limitPercent))
        return {Verdict::Proceed, QString()};
    return {Verdict::Refused, refused};
}

} // namespace ArchiveCleanupCheck
