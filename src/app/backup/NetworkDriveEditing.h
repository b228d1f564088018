#pragma once
// Changing the network-drive set of a deduplicating account: the
// network-drive selection window over the network-drive tree, with Save
// and Cancel. Display-free; the page's window calls it.
//
// While the window is open the ticks stay in the tree. Save writes list 21
// (with table 81, flag 88 and the expand-state key), shows the online set
// again, tells the daemon "BackupSetChanged" when the online size table
// changed with it, and reports the set to the web console; Cancel puts the
// saved selection back and writes nothing. The window does not open while
// a network-drive backup runs.
#include "protocol/ClientRecordFrames.h"
#include "TreeViewController.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class AlertAsker;
class BackupsetViewController;
class FileSystemController;

class NetworkDriveEditing : public QObject {
    Q_OBJECT
public:
    NetworkDriveEditing(FileSystemController *networkTree, FileSystemController *onlineTree,
                        BackupsetViewController *list, QObject *parent = nullptr);

    std::function<bool()> isDedupServer;
    std::function<bool()> isNetworkDriveBackupRunning;
    // The volumes as mounted now: a share mounted since the last opening
    // shows (the tree is rebuilt at each opening).
    std::function<TreeVolumeNames()> volumes;
    QString homeFolder;
    std::function<QString()> userName;
    std::function<QString()> profileName;
    std::function<void(const ChannelRecord &record)> sendMessage;
    std::function<void(const QString &channelType)> updateDetailsServer;
    void setAsker(AlertAsker *asker) { mAsker = asker; }

    static QString refusalText();

    // false, with the refusal shown, while a network-drive backup runs.
    bool openWindow();
    bool isWindowOpen() const { return mOpen; }
    // false (the window stays open) when list 21 cannot be written.
    bool save();
    void cancel();

signals:
    void windowShouldClose();

private:
    FileSystemController *mNetwork;
    FileSystemController *mOnline;
    BackupsetViewController *mList;
    AlertAsker *mAsker = nullptr;
    bool mOpen = false;
};
