#pragma once
// Changing the online backup set from the pane: the selection window
// ("Change...") with Save and Cancel, and removing rows of the backup-set
// list. Display-free; the page's window and menus call it.
//
// While the window is open the tree's ticks are kept in the tree only:
// Save writes the set (lists, size tables, flag) and tells the daemon
// ("BackupSetChanged" when the size table exists, then "RemoteManage"
// "OnlineBackupSet"); Cancel and the window's close button put the saved
// selection back and write nothing. An account not on a deduplicating
// server cannot change its set while an online backup runs.
#include "protocol/ClientRecordFrames.h"
#include "utility/HookRequired.h"
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class AlertAsker;
class BackupsetViewController;
class FileSystemController;

class BackupsetEditing : public QObject {
    Q_OBJECT
public:
    // stopCountdown: see below; whoever builds the editing answers it.
    BackupsetEditing(FileSystemController *tree, BackupsetViewController *list, RequiredHook<void()> stopCountdown,
                     QObject *parent = nullptr);

    // What the editing asks of the account and the program.
    std::function<bool()> isDedupServer;
    std::function<bool()> isBackupRunning;
    std::function<QString()> userName;
    std::function<QString()> profileName;
    // A channel message to the daemon, as its record.
    std::function<void(const ChannelRecord &record)> sendMessage;
    // "RemoteManage" with the given channel type.
    std::function<void(const QString &channelType)> updateDetailsServer;
    void setAsker(AlertAsker *asker) { mAsker = asker; }
    // Deduplicating accounts: whether the daemon walks the set (its
    // enumeration switch), whether continuous protection runs, and the walk
    // request after a change (restart: stop and start again at once).
    std::function<bool()> enumerationOn;
    std::function<bool()> isContinuousProtectionRunning;
    std::function<void(bool restart)> startEnumeration;
    // Stops the delayed backup's countdown (the set was emptied).
    RequiredHook<void()> stopCountdown;
    // The administrator locked the online set ("Default BackupSet").
    std::function<bool()> isLocked;
    static QString lockedToolTip();
    static QString unlockedToolTip();

    static QString refusalText();
    static QString restartQuestion();
    // The same question when rows are removed (the removal's own wording).
    static QString removalRestartQuestion();
    static QString removalQuestion(const QStringList &paths);
    static QString removeAllQuestion();

    // Opens the window's session; false (with the refusal shown) while an
    // online backup runs on an account not on a deduplicating server.
    bool openWindow();
    bool isWindowOpen() const { return mOpen; }
    // Save: false (the window stays open) when the set cannot be written.
    bool save();
    void cancel();

    // Asks to remove the given stored paths (the confirmation lists them);
    // removeAll asks about every row.
    void removeRows(const QStringList &paths);
    void removeAll();
    // Files dropped on the list join the set (saved at once); false when
    // the set may not change now (locked, or an online backup runs on an
    // account not on a deduplicating server), with nothing added. A
    // deduplicating account's running backup restarts with them, or (its
    // question answered No) nothing is added.
    bool addDroppedPaths(const QStringList &paths);
    bool locked() const { return isLocked && isLocked(); }

    // Deduplicating accounts: the daemon drops removed paths from its walk
    // ("DeleteOperation"), unless a restart was asked while a backup runs,
    // which walks the set again instead.
    void performDeleteFromEnumeratedBackupsetWithFiles(const QStringList &paths, bool enumNow);
    // The same for every row of the list, in row order.
    void forStartEnumerationForFiles(bool enumNow);

signals:
    void windowShouldClose();
    void setChanged();

private:
    bool refuseWhileRunning();
    // "RemoteManage" "OnlineBackupSet": the remote-management store rereads
    // the set.
    void updateDataPersistance();
    void sendBackupSetChanged();
    void remove(const QStringList &paths, bool wholeSet);
    void removeNow(const QStringList &paths, bool wholeSet);
    void addNow(const QStringList &paths, bool restart);
    bool walks() const;
    bool writeAndReport(bool restart);
    QSet<QString> savedList() const;

    FileSystemController *mTree;
    BackupsetViewController *mList;
    AlertAsker *mAsker = nullptr;
    bool mOpen = false;
    // The saved list when the window opened.
    QSet<QString> mOpenedWith;
};
