/*
 * Builds the backup-set list's rows and total line from the property lists on disk and refreshes
 * them on a timer. UpdateBackupSetSize works from the online size table; in dedup mode it first
 * runs checkForFileCountAndSize, which supplies the rows from the dedup table instead. Both share
 * mShouldUpdate, raised when an item is missing from disk and lowered by a pass that misses
 * nothing, and both publish through replaceRows. Dedup totals take a separate, queued way through
 * updateFileCount to showFileCount.
 */
#include "BackupsetViewController.h"

#include "DefaultBackupSet.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/BackupSetSizeFiles.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// A file that does not hold a list yields an empty set, which the callers treat like an emptied
// backup set. Duplicates collapse into one entry.
QSet<QString> readListSet(const QString &path)
{
    QSet<QString> out;
    for (const QVariant &v : PropertyList::readFile(path).toList())
        out.insert(v.toString());
    return out;
}

// Drops the keys the list no longer holds; the table is written back
// (whole and atomically) only when one went.
QVariantMap pruned(const QString &path, const QSet<QString> &list)
{
    // The returned table is the pruned one even when nothing could be written back.
    QVariantMap table = PropertyList::readDictionary(path);
    const qsizetype removed = table.removeIf([&list](const QVariantMap::iterator &it) { return !list.contains(it.key()); });
    if (removed > 0 && !path.isEmpty())
        BackupSetSizeFiles::writeOwnPlist(path, table);
    return table;
}

// A status entry's "fileStatus" as a boolean, YES when there is none.
bool readable(const QVariant &entry)
{
    // Only an explicit "0", "no" or "false", in any case, makes an item unreadable. A missing
    // entry, a missing status or any other text counts as readable, so an item the daemon has not
    // judged yet is not drawn red.
    if (entry.typeId() != QMetaType::QVariantMap)
        return true;
    const QVariant status = entry.toMap().value(QStringLiteral("fileStatus"));
    if (!status.isValid())
        return true;
    const QString text = status.toString().toLower();
    return !(text == QLatin1String("0") || text == QLatin1String("no") || text == QLatin1String("false"));
}

} // namespace

BackupsetViewController::Files BackupsetViewController::Files::forSignedInUser()
{
    const SVSupportFileManager *m = SVSupportFileManager::svFileManager();
    // Without a user all paths stay empty, and an empty list path is what makes
    // UpdateBackupSetSize show the default folders. The braces below fill the members by position,
    // so their order must match the declaration of Files.
    if (m->solvaneUserName().isEmpty())
        return {};
    return {m->pathForApplicationFile(AppFileCode::BackupsetPath), m->pathForApplicationFile(AppFileCode::BackupsetSizePath),
            m->pathForApplicationFile(AppFileCode::NewOnlineBackupsetSizePath),
            m->pathForApplicationFile(AppFileCode::DedupBackupsetSize),
            m->pathForApplicationFile(AppFileCode::DedupBackupsetOrder)};
}

BackupsetViewController::BackupsetViewController(QObject *parent)
    : QObject(parent)
{
    isDedupServer = [] { return HVUtility::isDedupServer(); };
    isDedupMode = [] { return HVUtility::isDedupServer() && HVUtility::checkDedupStatusFromPlist(); };
    files = [] { return Files::forSignedInUser(); };
    defaultPaths = [] { return DefaultBackupSet::itemsIn(Paths::homeFolder(Paths::currentUserName())); };
    withinScope = [](const QString &path) {
        const BackupScope scope = BackupScope::current(Paths::homeFolder(Paths::currentUserName()));
        // An empty scope sets no limit and admits every path. The scope is fetched anew at each
        // call, so a change takes effect at the next refresh.
        return scope.isEmpty() || scope.admits(path);
    };
    mTimer.setInterval(kRefreshMs);
    connect(&mTimer, &Timing::Timer::timeout, this, [this] { UpdateBackupSetSize(true); });
}

void BackupsetViewController::traceLine(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

void BackupsetViewController::setBackupSetArray(const QList<FileSystemNode> &rows)
{
    replaceRows(rows);
}

void BackupsetViewController::replaceRows(const QList<FileSystemNode> &rows)
{
    // The rows are stored before the signals go out, since listeners read them back from this
    // object as soon as they are told.
    mRows = rows;
    emit rowsReplaced();
    emit changed();
}

QVariantMap BackupsetViewController::getBackupSetContents() const
{
    QVariantMap out;
    for (const FileSystemNode &r : mRows)
        out.insert(r.fullPath, r.isAFile);
    return out;
}

QString BackupsetViewController::missingText(const QVariantMap &entry, bool dedupPass)
{
    const QVariant isFile = entry.value(QStringLiteral("IsFile"));
    // An entry marked as a file is certain in both passes. Otherwise the dedup pass says folder,
    // while the online pass does so only if the entry has an "IsFile" value at all; with none it
    // leaves the kind open.
    if (isFile.toString() == QLatin1String("1"))
        return QStringLiteral("File is missing");
    if (dedupPass || isFile.isValid())
        return QStringLiteral("Folder is missing");
    return QStringLiteral("File/Folder is missing");
}

// Rereads the files and replaces the rows. Calls from the timer may end early when nothing can
// have changed, while a direct call always goes through. The dedup pass runs before that test, so
// in dedup mode its rows are refreshed on every tick.
void BackupsetViewController::UpdateBackupSetSize(bool fromTimer)
{
    const Files f = files ? files() : Files{};
    if (f.list.isEmpty()) {
        // No account: the folders a new account would start with.
        QList<FileSystemNode> rows;
        for (const QString &p : defaultPaths ? defaultPaths() : QStringList())
            rows << FileSystemNode(p, QString(), QString(), false, QStringLiteral("--"));
        mEmptyLabel = false;
        replaceRows(rows);
        return;
    }
    const bool dedupServer = isDedupServer();
    const bool dedup = isDedupMode();
    if (dedup)
        checkForFileCountAndSize(false);

    const QFileInfo sizeInfo(f.sizes);
    // An absent size file gets age 0, which never exceeds kRefreshMs, so the tick is not skipped
    // on its account.
    const qint64 ageMs = sizeInfo.exists() ? sizeInfo.lastModified().msecsTo(QDateTime::currentDateTime()) : 0;
    const QSet<QString> list = readListSet(f.list);
    bool missing = false;
    for (const QString &p : list)
        if (!QFileInfo::exists(p)) {
            missing = true;
            break;
        }
    // A size list the daemon wrote since the last reading is read, however
    // long ago: a tick that came just after the window of kRefreshMs would
    // otherwise leave the sizes from before a run until the next change.
    const QDateTime stamp = sizeInfo.exists() ? sizeInfo.lastModified() : QDateTime();
    const bool unread = stamp != mSizesStamp;
    // A tick is skipped only if all of this holds: nothing on the list is missing, the size file
    // is older than kRefreshMs, its time stamp was already seen, and no update is pending on a
    // server without deduplication. A file written long ago but with a new stamp is thus still
    // read once.
    if (fromTimer && !missing && ageMs > kRefreshMs && !unread && !(mShouldUpdate && !dedupServer))
        return;
    // Taken before the writes further down, so a size table rewritten here can look unread to the
    // next tick and is then read again.
    mSizesStamp = stamp;
    if (!dedupServer) {
        mShowFDA = false;
        // The flag guards the trace as well: the line is logged when the flag goes up, not at each
        // tick while the item stays missing.
        if (missing && !mShouldUpdate) {
            mShouldUpdate = true;
            traceLine(QStringLiteral("FILE_MISSING:Set FileUpdateFlag"));
        }
    }
    if (list.isEmpty()) {
        // The size table is emptied along with the list, so that no sizes of removed items come
        // back later. A pending update is also dropped, as no item is left that could be missing.
        BackupSetSizeFiles::writeOwnPlist(f.sizes, QVariantMap());
        mEmptyLabel = true;
        if (!dedup)
            mTotalsShown = false;
        if (mShouldUpdate) {
            traceLine(QStringLiteral("FILE_MISSING:Reset FileUpdateFlag"));
            mShouldUpdate = false;
        }
        replaceRows({});
        return;
    }
    mEmptyLabel = false;
    // The rows follow the size table, not the list: a listed path without a size entry yet gets no
    // row in this pass, though it still counts in the check for missing items.
    const QVariantMap sizes = pruned(f.sizes, list);
    const QVariantMap dedupSizes = PropertyList::readDictionary(f.dedupSizes);
    const QVariantMap mirror = PropertyList::readDictionary(f.mirror);
    QList<FileSystemNode> rows;
    QSet<QString> outside;
    quint64 total = 0;
    for (auto it = sizes.begin(); it != sizes.end(); ++it) {
        const QString path = it.key();
        const QString value = it.value().toString();
        const QFileInfo info(path);
        // An item outside the scope is shown with a text in place of its size. It adds nothing to
        // the total and its readability is not looked at.
        if (info.exists() && withinScope && !withinScope(path)) {
            outside.insert(path);
            rows << FileSystemNode(path, QString(), QString(), info.isDir(), notBackedUpSizeText(), true);
        } else if (info.exists()) {
            const bool can = readable(mirror.value(path));
            if (!can)
                mShowFDA = true;
            // "--" stands for a size not known as a number; it is shown as it is and left out of
            // the sum. With values 1000, "--" and 500 the total is 1500.
            const QString text = value == QLatin1String("--") ? value
                                                               : HVUtility::formatedFileSizeForOutlineView(value.toULongLong());
            rows << FileSystemNode(path, QString(), QString(), info.isDir(), text, can);
            if (value != QLatin1String("--"))
                total += value.toULongLong();
        } else {
            const QString text = missingText(dedupSizes.value(path).toMap(), false);
            rows << FileSystemNode(path, QString(), text, false, text, true);
        }
    }
    // In dedup mode the rows and the outside set come from checkForFileCountAndSize, so those
    // collected here are dropped. Going on would overwrite them and put the online total in the
    // label.
    if (dedup) {
        emit changed();
        return;
    }
    mTotalsShown = true;
    mTotals = QStringLiteral("Total Size: %1").arg(HVUtility::formatedFileSizeForOutlineView(total));
    // Folders first; within each group the names as the tree orders them.
    std::stable_sort(rows.begin(), rows.end(), [](const FileSystemNode &a, const FileSystemNode &b) {
        if (const int kind = a.compare(b); kind != 0)
            return kind < 0;
        return a.fullPath.compare(b.fullPath, Qt::CaseInsensitive) < 0;
    });
    if (!missing && mShouldUpdate) {
        traceLine(QStringLiteral("FILE_MISSING:Reset FileUpdateFlag"));
        mShouldUpdate = false;
    }
    mOutside = outside;
    replaceRows(rows);
}

// Builds the dedup rows in the order the daemon's order table gives, and sums files and bytes of
// the items that exist and lie within the scope. pushTotals asks for the totals to be shown even
// when they look unchanged, as at login, but not while an item still waits for its size.
void BackupsetViewController::checkForFileCountAndSize(bool pushTotals)
{
    const Files f = files ? files() : Files{};
    if (f.list.isEmpty())
        return;
    const QSet<QString> list = readListSet(f.list);
    // Counted before pruning, since the positions in the order table were given to the unpruned
    // table. With five entries of which two are dropped, positions 0 to 4 are still visited;
    // counting afterwards would stop at 2 and lose the rows behind it.
    const qsizetype n = PropertyList::readDictionary(f.dedupSizes).size();
    const QVariantMap table = pruned(f.dedupSizes, list);
    const QVariantMap order = PropertyList::readDictionary(f.dedupOrder);
    mEmptyLabel = list.isEmpty();
    mShowFDA = false;
    bool scanning = false, missing = false;
    qint64 files = 0, bytes = 0;
    QList<FileSystemNode> rows;
    QSet<QString> outside;
    for (qsizetype i = 0; i < n; ++i) {
        const QString path = order.value(QString::number(i)).toString();
        // A position the order table does not fill shows nothing.
        if (path.isEmpty())
            continue;
        const QVariantMap entry = table.value(path).toMap();
        QString sizeText, countText;
        qint64 count = 0;
        if (entry.contains(QStringLiteral("fileSize"))) {
            sizeText = entry.value(QStringLiteral("fileSize")).toString();
            count = entry.value(QStringLiteral("fileCount")).toLongLong();
            countText = (count == 1 ? QStringLiteral("%1 File") : QStringLiteral("%1 Files")).arg(count);
        } else {
            // Only the first item without a size says "Scanning..."; later ones stay blank. The
            // flag also holds back the totals below, which would be incomplete.
            countText = scanning ? QString() : QStringLiteral("Scanning...");
            scanning = true;
        }
        const QFileInfo info(path);
        if (info.exists() && withinScope && !withinScope(path)) {
            outside.insert(path);
            rows << FileSystemNode(path, QString(), QString(), info.isDir(), notBackedUpSizeText(), true);
        } else if (info.exists()) {
            const bool can = readable(entry);
            if (!can)
                mShowFDA = true;
            const QString shown = sizeText.isEmpty() ? QString() : HVUtility::formatedFileSizeForOutlineView(sizeText.toULongLong());
            rows << FileSystemNode(path, QString(), countText, info.isDir(), shown, can);
            files += count;
            bytes += sizeText.toLongLong();
        } else {
            // Raised here, the flag also makes the totals go out below, provided that nothing is
            // still being scanned.
            if (!mShouldUpdate) {
                mShouldUpdate = true;
                traceLine(QStringLiteral("FILE_MISSING:Set FileUpdateFlag"));
            }
            missing = true;
            rows << FileSystemNode(path, QString(), missingText(entry, true), false, QString(), true);
        }
    }
    if (scanning) {
        mEnumerating = true;
    } else {
        mEnumerating = false;
        // mTotalFileCount is the count last shown. If 120 was shown and this pass sums 118, the
        // flag goes up and the new totals are pushed; showFileCount then stores 118, so the next
        // pass finds them equal.
        if (files != mTotalFileCount && !mShouldUpdate) {
            traceLine(QStringLiteral("FILE_MISSING:Set FileUpdateFlag Total File count Mismatch found"));
            mShouldUpdate = true;
        }
        if (mShouldUpdate || pushTotals)
        {
            UpdateFileCountMessage counts;
            counts.fileCount = files;
            counts.fileSize = HVUtility::newFormatedFileSizeAsString(bytes);
            updateFileCount(counts);
        }
    }
    // Lowered only after the totals were considered. While an item is missing the flag stays up,
    // so each finished scan pushes the totals again.
    if (!missing && mShouldUpdate) {
        traceLine(QStringLiteral("FILE_MISSING:Reset FileUpdateFlag"));
        mShouldUpdate = false;
    }
    mOutside = outside;
    replaceRows(rows);
}

void BackupsetViewController::updateTotSizeOnLogin()
{
    if (isDedupMode())
        checkForFileCountAndSize(true);
}

void BackupsetViewController::updateFileCount(const UpdateFileCountMessage &counts, const QString &lineFormat)
{
    // The mode is tested when the call is made, not when the queued part runs.
    if (!isDedupMode())
        return;
    // After the caller returns, in the order asked: a pass that pushes its
    // totals finishes its rows first.
    QMetaObject::invokeMethod(this, [this, counts, lineFormat] { showFileCount(counts, lineFormat); }, Qt::QueuedConnection);
}

void BackupsetViewController::showFileCount(const UpdateFileCountMessage &counts, const QString &lineFormat)
{
    mTotalsShown = true;
    mTotalFileCount = counts.fileCount.value_or(0);
    QString size = counts.fileSize.value_or(QString());
    // Brings a zero size into the two-decimal form before it goes into the line.
    if (size == QLatin1String("0 bytes"))
        size = QStringLiteral("0.00 bytes");
    // A caller may give the line's own form (the reset after the daemon's
    // connection is lost pads it with blanks).
    QString format = lineFormat;
    if (format.isEmpty())
        format = mTotalFileCount == 1 ? QStringLiteral("Total: %1 File / %2") : QStringLiteral("Total: %1 Files / %2");
    // The count fills the lowest-numbered marker and the size the next one, so a caller's own
    // format needs two markers in that order.
    mTotals = format.arg(mTotalFileCount).arg(size);
    emit changed();
}

void BackupsetViewController::startBackupSetTimer()
{
    // Starting over gives a full interval from now, whatever was left of the old one.
    mTimer.stop();
    mTimer.start();
}

void BackupsetViewController::stopTimer()
{
    mTimer.stop();
}

void BackupsetViewController::sortBy(int column, bool ascending)
{
    // Refreshes first so that current rows are sorted; being a direct call it is never skipped.
    // The chosen order lives only in mRows and lasts until the next refresh rebuilds them.
    UpdateBackupSetSize(false);
    QList<FileSystemNode> rows = mRows;
    std::stable_sort(rows.begin(), rows.end(), [column, ascending](const FileSystemNode &a, const FileSystemNode &b) {
        switch (column) {
        case 1:
            // Descending order has its own comparison instead of a negated ascending one: equal
            // rows must compare as not less in both directions, or the sort's requirements would
            // be broken. Being stable, the sort leaves such rows in their refreshed order.
            return (ascending ? a.compareSizeAscending(b) : a.compareSizeDescending(b)) < 0;
        case 2:
            return (ascending ? a.modificationDate.toString() < b.modificationDate.toString()
                              : b.modificationDate.toString() < a.modificationDate.toString());
        default:
            return (ascending ? a.compareNameAscending(b) : a.compareNameDescending(b)) < 0;
        }
    });
    replaceRows(rows);
}

bool BackupsetViewController::readableStatus(const QVariant &entry)
{
    return readable(entry);
}
