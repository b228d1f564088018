#pragma once
// The network-drive backup set of a deduplicating account as the Backup
// tab lists it below the online set: one row per entry of list 21 with its
// size from table 81 ("--" until the daemon has counted it), items no longer
// on disk as "File/Folder is missing" outside the total, items the daemon
// could not read (table 127's "fileStatus" NO) without a size, and the
// totals line "Total Size: %@" (also for 0). Keys of table 81 that list 21
// no longer holds are dropped (written back only when one went).
//
// Removing rows goes through the online tree, whose save writes list 21 on
// a deduplicating server; it is refused while a network-drive backup runs.
// Display-free; refreshed every 5 seconds on the timing layer.
#include "FileSystemNode.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class AlertAsker;
class FileSystemController;

namespace Timing {
class Timer;
}

class NetworkDriveSetList : public QObject {
    Q_OBJECT
public:
    explicit NetworkDriveSetList(FileSystemController *onlineTree, QObject *parent = nullptr);

    struct Files {
        QString list, sizes, status;   // list 21, table 81, table 127
    };
    std::function<Files()> files;
    std::function<bool()> isDedupServer;
    std::function<bool()> isNetworkDriveBackupRunning;
    std::function<void(const QString &channelType)> updateDetailsServer;
    void setAsker(AlertAsker *asker) { mAsker = asker; }

    static QString missingText() { return QStringLiteral("File/Folder is missing"); }

    void updateNetworkDriveSize();
    void startTimer();
    const QList<FileSystemNode> &rows() const { return mRows; }
    QString totalsText() const { return mTotals; }
    bool isEmptyLabelShown() const { return mRows.isEmpty(); }

    // Asks to remove the given paths (the confirmation lists them);
    // removeAll asks about every row. Removing the last row empties the
    // list at once; the online set and its walk are left as they are.
    void removeRows(const QStringList &paths);
    void removeAll();

signals:
    void changed();

private:
    // The refusal while a network-drive backup runs; true when shown.
    bool refuseWhileRunning(AlertAsker *asker);
    void remove(const QStringList &paths, bool wholeSet);

    FileSystemController *mTree;
    AlertAsker *mAsker = nullptr;
    Timing::Timer *mTimer = nullptr;
    QList<FileSystemNode> mRows;
    QString mTotals;
};
