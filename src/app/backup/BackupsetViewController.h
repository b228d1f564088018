#pragma once
// The list beside the online backup pane of what the online backup set
// holds: one row per item with its size (or, on deduplicating accounts
// whose enumeration is on, its file count), items gone from the disk
// marked, items the daemon could not read drawn red with an empty size;
// and the pane's totals line. It only reads what the tree and the daemon
// write (list 20, tables 80/127, dedup tables 82/83), except that the size
// tables lose the keys of items the list no longer holds.
//
// Refreshed every 5 seconds on the timing layer (an idle tick is skipped),
// after every save of the set and when the daemon asks. Main thread only.
// The full-disk-access controls of other systems have no counterpart here:
// an unreadable item only shows red.
#include "FileSystemNode.h"
#include "protocol/DaemonNoticeMessages.h"
#include "platform/Timing.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <QSet>

#include <functional>

#include "BackupScope.h"

class BackupsetViewController : public QObject {
    Q_OBJECT
public:
    // A status entry of table 127 ("fileStatus"): false only for a NO.
    static bool readableStatus(const QVariant &entry);
    static constexpr qint64 kRefreshMs = 5000;

    // The files the list reads; an empty list path means no account.
    struct Files {
        QString list;         // 20
        QString sizes;        // 80
        QString mirror;       // 127
        QString dedupSizes;   // 82
        QString dedupOrder;   // 83
        static Files forSignedInUser();
    };

    explicit BackupsetViewController(QObject *parent = nullptr);

    // What the list asks of the account (defaults ask HVUtility and the
    // signed-in account's files).
    std::function<bool()> isDedupServer;
    std::function<bool()> isDedupMode;
    std::function<Files()> files;
    // The rows shown while no account is signed in.
    std::function<QStringList()> defaultPaths;
    // Whether the daemon will back up a stored path for this user (the
    // default asks BackupScope for the desktop user's home and volumes).
    std::function<bool(const QString &)> withinScope;

    // ---- The rows -------------------------------------------------------------
    // fullPath: stored form; fileVersion: the size text; modificationDate:
    // the count or missing text; isAFile: set for a folder; canBackup: NO
    // when the daemon could not read the item.
    const QList<FileSystemNode> &backupSet() const { return mRows; }
    void setBackupSetArray(const QList<FileSystemNode> &rows);
    // Why a row's item will not be backed up (BackupScope::outsideReason),
    // empty for an item that will: such a row adds nothing to the totals.
    QString notBackedUpReason(const QString &path) const
    {
        return mOutside.contains(path) ? BackupScope::outsideReason() : QString();
    }
    // The size column of such a row.
    static QString notBackedUpSizeText() { return QStringLiteral("Not backed up"); }
    // Each row's path to its folder flag (what archive cleanup reads).
    QVariantMap getBackupSetContents() const;

    // ---- The lines around the table ------------------------------------------
    bool isEmptyLabelShown() const { return mEmptyLabel; }
    bool isTotalsShown() const { return mTotalsShown; }
    QString totalsText() const { return mTotals; }
    bool showsCountColumn() const { return isDedupMode(); }
    bool showFDAControls() const { return mShowFDA; }
    bool shouldUpdateFileCount() const { return mShouldUpdate; }
    void setShouldUpdateFileCount(bool on) { mShouldUpdate = on; }
    qint64 totalFileCount() const { return mTotalFileCount; }
    // Some dedup item is still being counted by the daemon.
    bool isEnumerationInProgress() const { return mEnumerating; }

    // ---- Refreshing ----------------------------------------------------------
    // A refresh; one from the timer may be skipped when nothing changed.
    void UpdateBackupSetSize(bool fromTimer = false);
    void readBackupSetFromFile() { UpdateBackupSetSize(false); }
    // The dedup count and size pass; with pushTotals the totals line is
    // written even when the counts agree.
    void checkForFileCountAndSize(bool pushTotals = false);
    void updateTotSizeOnLogin();
    // The dedup totals line from the counts' file count and size text, set
    // through the event loop (dedup mode only); lineFormat, when given,
    // replaces the line's usual form.
    void updateFileCount(const UpdateFileCountMessage &counts, const QString &lineFormat = QString());
    void startBackupSetTimer();
    void stopTimer();
    bool isTimerRunning() const { return mTimer.isActive(); }
    // Column 0 name, 1 size, 2 count/date.
    void sortBy(int column, bool ascending);

    static QString missingText(const QVariantMap &dedupEntry, bool dedupPass);

signals:
    void changed();
    // The set's rows were replaced or the lines changed.
    void rowsReplaced();

private:
    void showFileCount(const UpdateFileCountMessage &counts, const QString &lineFormat);
    void traceLine(const QString &line);
    void replaceRows(const QList<FileSystemNode> &rows);

    QList<FileSystemNode> mRows;
    QSet<QString> mOutside;
    Timing::Timer mTimer;
    bool mEmptyLabel = false;
    bool mTotalsShown = false;
    QString mTotals;
    bool mShowFDA = false;
    bool mShouldUpdate = false;
    QDateTime mSizesStamp;   // the size list's time when last read
    bool mEnumerating = false;
    qint64 mTotalFileCount = 0;
};
