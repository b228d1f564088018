/*
 * Builds the pane's rows from three files: the list of chosen paths, the size table and the status
 * table. A refresh first decides whether there is anything new to read, then prunes the size
 * table, makes one row for each entry left and sorts the rows. Reordering works on the rows
 * already built, while a removal rewrites the list and ends in an unconditional refresh. Between
 * refreshes the model remembers the size table's last seen time and whether a missing item has
 * been traced.
 */
#include "LocalSetListModel.h"

#include "LocalPaneHooks.h"
#include "platform/PropertyList.h"
#include "shared/FileSystemNode.h"
#include "platform/Timing.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

LocalSetListModel::LocalSetListModel(LocalSetFiles files, LocalPaneHooks *hooks)
    : mFiles(std::move(files))
    , mHooks(hooks)
{
}

void LocalSetListModel::note(const QString &line)
{
    if (trace)
        trace(line);
    else
        HVLogger::logAppInterfaceTrace(line);
}

void LocalSetListModel::refresh(bool fromTimer)
{
    const QFileInfo sizesInfo(mFiles.now().sizes);
    // Seconds since the size table was last written. Without a table this is 0, so the stillness
    // test below cannot hold and the refresh goes on.
    const qint64 stillFor = sizesInfo.exists() ? sizesInfo.lastModified().secsTo(Timing::now()) : 0;
    const QStringList list = mFiles.now().readList();
    bool whole = true;
    for (const QString &p : list) {
        if (!QFileInfo::exists(p)) {
            whole = false;
            break;
        }
    }
    // The flag lets one Set line be traced for a whole spell of missing items, however many
    // refreshes it lasts. It also keeps the early return below from being taken, so a later
    // refresh can reach the Reset line.
    if (!whole && !mMissingNoted) {
        mMissingNoted = true;
        note(QStringLiteral("FILE_MISSING_LOCAL:Set FileUpdateFlag"));
    }
    // A size list written since the last reading is read however old it
    // is (a tick late past the window kept the sizes from before a run).
    const QDateTime stamp = sizesInfo.exists() ? sizesInfo.lastModified() : QDateTime();
    // A table written 12 seconds ago with a time not yet recorded is still read. A tick 6 seconds
    // later finds 18 seconds and the same time, and returns.
    if (whole && fromTimer && stillFor > 10 && !mMissingNoted && stamp == mSizesStamp)
        return;
    mSizesStamp = stamp;

    if (list.isEmpty()) {
        // The table is emptied along with the rows, so sizes of items that left the list do not
        // come back with a later refresh.
        PropertyList::writeFile(mFiles.now().sizes, QVariantMap{});
        mRows.clear();
        mTotalText.clear();
        if (mMissingNoted) {
            mMissingNoted = false;
            note(QStringLiteral("FILE_MISSING_LOCAL:Reset FileUpdateFlag"));
        }
        return;
    }

    const QSet<QString> inList(list.cbegin(), list.cend());
    QVariantMap sizes = mFiles.now().readSizes();
    bool pruned = false;
    // erase returns the entry after the erased one, so the iterator is advanced by hand only for
    // an entry that stays.
    for (auto it = sizes.begin(); it != sizes.end();) {
        if (!inList.contains(it.key())) {
            it = sizes.erase(it);
            pruned = true;
        } else {
            ++it;
        }
    }
    // Written only after a real change: a write gives the file a new time, and one on each pass
    // would keep the table from ever looking still.
    if (pruned)
        PropertyList::writeFile(mFiles.now().sizes, sizes);

    const QVariantMap statuses = PropertyList::readDictionary(mFiles.now().statuses);
    QList<Row> rows;
    double total = 0;
    // Rows come from the size table, not from the list, so a listed path without a size entry has
    // no row yet.
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
        Row row;
        row.path = it.key();
        const QFileInfo info(row.path);
        if (!info.exists()) {
            row.missing = true;
            row.sizeText = QStringLiteral("File/Folder is missing");
        } else {
            const QString text = it.value().toString();
            row.isFolder = info.isDir();
            row.modificationDate = info.lastModified().toString(QStringLiteral("MM/dd/yyyy HH:mm:ss"));
            const QVariantMap status = statuses.value(row.path).toMap();
            // An item without a recorded status counts as one that can be backed up; it takes a
            // recorded false to deny it.
            row.canBackup = !status.contains(QStringLiteral("fileStatus")) || status.value(QStringLiteral("fileStatus")).toBool();
            if (text == QLatin1String("--")) {
                row.sizeText = text;
            } else {
                row.sizeText = HVUtility::formatedFileSizeForOutlineView(text.toDouble());
                total += text.toDouble();
            }
            // The text is cleared after the size was added, so the total still includes the item.
            if (!row.canBackup)
                row.sizeText.clear();
        }
        rows << row;
    }
    mTotalText = QStringLiteral("Total Size: %1").arg(HVUtility::formatedFileSizeForOutlineView(total));
    if (whole && mMissingNoted) {
        mMissingNoted = false;
        note(QStringLiteral("FILE_MISSING_LOCAL:Reset FileUpdateFlag"));
    }
    // Folders first, then by path.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        // A missing item keeps isFolder false, so a folder gone from disk is sorted among the
        // files.
        if (a.isFolder != b.isFolder)
            return a.isFolder;
        return a.path < b.path;
    });
    mRows = rows;
}

FileSystemNode LocalSetListModel::Row::node() const
{
    return FileSystemNode(path, QString(), modificationDate, !isFolder, sizeText, canBackup);
}

void LocalSetListModel::sortRows(SortKey key, bool ascending)
{
    using Compare = int (FileSystemNode::*)(const FileSystemNode &) const;
    Compare compare = ascending ? &FileSystemNode::compareNameAscending : &FileSystemNode::compareNameDescending;
    if (key == SortKey::Size)
        compare = ascending ? &FileSystemNode::compareSizeAscending : &FileSystemNode::compareSizeDescending;
    else if (key == SortKey::Date)
        compare = ascending ? &FileSystemNode::compareDateAscending : &FileSystemNode::compareDateDescending;
    // Each node travels with its row, because the comparisons belong to FileSystemNode while the
    // rows are what must be put back in order.
    QList<std::pair<FileSystemNode, Row>> entries;
    for (const Row &row : std::as_const(mRows))
        entries.append({row.node(), row});
    // By size or date a file and a folder are alike; so that the order is
    // one order, folders stay before files there, as the list shows them.
    const bool byName = key == SortKey::Name;
    std::stable_sort(entries.begin(), entries.end(), [compare, byName](const auto &a, const auto &b) {
        // When the kinds differ, b being a file means a is the folder and goes first, in either
        // direction.
        if (!byName && a.first.isAFile != b.first.isAFile)
            return b.first.isAFile;
        return (a.first.*compare)(b.first) < 0;
    });
    mRows.clear();
    for (const auto &entry : std::as_const(entries))
        mRows << entry.second;
}

void LocalSetListModel::remove(const QStringList &paths)
{
    // This comes before the list is read below, since the kept paths are worked out from the list
    // as it then stands.
    if (QFileInfo::exists(mFiles.now().tempList))
        mFiles.now().restoreCopy();
    const QSet<QString> gone(paths.cbegin(), paths.cend());
    QStringList kept;
    for (const QString &p : mFiles.now().readList()) {
        if (!gone.contains(p))
            kept << p;
    }
    // With no paths the list is left alone and no change is announced, but the details update and
    // the rebuild still follow.
    if (!paths.isEmpty()) {
        mFiles.now().saveSelection(kept, mHooks->userName());
        mHooks->sendLocalSetChanged();
    }
    mHooks->updateDetailsServer(QStringLiteral("LocalBackupSet"));
    refresh();
}

void LocalSetListModel::removeAll()
{
    remove(mFiles.now().readList());
}
