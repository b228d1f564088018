#pragma once
// The deletion of a confirmed archive-cleanup list, without windows: the
// delete controller of the account's kind runs it (the storage utility for
// storage-service accounts, the delete script for classic ones), every
// path the server reports deleted goes to the session log and, when the
// run ends, leaves the daemon's record of backed-up files (through the
// same hand-over file as the restore browser's deletes; a path whose
// delete failed stays recorded, as its copy is still on the server), and
// the run ends in exactly one of success, failure or cancellation.
//
// The session log: "<session-log folder>/Archive Cleanup/<MM-dd-yyyy-HH-mm-ss>",
// 0600 in 0700 folders, with the start lines, one "Deleted [...] File: ..."
// line per confirmed path, and at the end "End Time" and "Deleted
// successfully" and 50 dashes, or the failure line. Each end but an empty
// failure reason adds one record to the day's operation log.
//
// A "svvorn: push_dir" line of the storage utility (the computer's folder
// was renamed on the server) ends the run as failed: the listed paths are
// not known to be deleted, so none is logged deleted or leaves the
// daemon's tables.
#include "BackupLogNotice.h"
#include "protocol/EngineFailure.h"
#include "DeletedPathsHandOver.h"
#include "protocol/ArchiveCleanupMessages.h"
#include "rsync/RSyncDeleteController.h"
#include "vorn/VornDeleteController.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class ArchiveCleanupDeletionHooks {
public:
    virtual ~ArchiveCleanupDeletionHooks() = default;
    virtual bool isVornUser() const;
    virtual bool isDedupServer() const;
    virtual QString userName() const;
    // "/" and the computer's folder name, or "/" alone.
    virtual QString mpcName() const;
    virtual QString consoleUserName() const;
    // The folder of the session logs (file code 42).
    virtual QString sessionLogsFolder() const;
    // The day-log folder ("<session logs>/LOGXML").
    virtual QString dayLogFolder() const;
    virtual QString executorPath() const;
    // The "ArchiveCleanup" message to the daemon. Required: without it the
    // daemon keeps listing the deleted paths, and the next cleanup offers
    // files the server no longer holds.
    virtual void sendArchiveCleanup(const ArchiveCleanupMessage &message) = 0;
    // The daemon is asked to bring the account's listing up to date for
    // these paths ("bckp"; an empty list means the whole backup set).
    virtual void notifyDaemonBackup(const QStringList &paths = {}) { (void)paths; }
    // The daemon is told that the hand-over file of deleted items was
    // written ("DeleteFilesFromDB" with this data): its record of the
    // account's backed-up files forgets them.
    virtual void sendDeleteFilesFromDB(const DeleteFilesFromDBMessage &message) { (void)message; }
    virtual void setBackupOrDeleteInProgress(bool on) { (void)on; }
    virtual void logOutOnAccountCancel(const QString &reason) = 0;
    virtual void logoutOnMachineAdopt() {}
    virtual void logoutOnComputerDelete(const QString &message, const QString &user)
    {
        (void)message;
        (void)user;
    }
    virtual void showEncryptionVerificationFailed() = 0;
    // The log notification of a path that could not be deleted; posted on
    // the notification bus (the shell adds the pane's backup session).
    virtual void postLogNotification(const BackupLogNotice &notice);
    // The session log's upload to the account ({"opType": "Delete",
    // "logFilePath": the session file}),
    // called once at the end of a run that wrote its end lines (success,
    // or failure with a reason). The program's session-log uploader is
    // installed in ShellArchiveCleanupHooks::sessionLogsUpload.
    virtual void sessionLogsUpload(const QVariantMap &details) { (void)details; }
};

class ArchiveCleanupDeletion : public QObject,
                               public VornDeleteControllerDelegate,
                               public RSyncDeleteControllerDelegate {
    Q_OBJECT
public:
    explicit ArchiveCleanupDeletion(QObject *parent = nullptr);
    // What a run without the program's hooks does with its daemon message.
    static void traceUnsentMessage(const ArchiveCleanupMessage &message);
    ~ArchiveCleanupDeletion() override;

    void setHooks(ArchiveCleanupDeletionHooks *hooks) { mHooks = hooks ? hooks : &mDefaultHooks; }
    // The list file of a storage-service check ("CleanupPlist").
    void setCleanupListPath(const QString &path) { mCleanupListPath = path; }

    // sync: deletes the list (storage service: the list file; classic: the
    // shown text); false when nothing was started.
    bool sync(const QString &classicListText = QString());
    void cancel();

    bool isRunning() const { return mRunning; }
    QString sessionFilePath() const { return mSessionFile; }
    // The run's start in the session log's form.
    QString startTime() const { return mStartTime; }
    qint64 totalFileCount() const { return mACTotalFileCount; }
    // Splits a list text at "\n" (an empty remainder after the last "\n" is no path).
    static QStringList listPaths(const QString &text);
    // What the session log shows for a path the storage utility deleted.
    static QString shownStoragePath(const QString &reported, bool dedup);
    // The items the server reported deleted in this run, as they are
    // handed to the daemon when the run ends.
    const DeletedPathsHandOver &deletedItems() const { return mDeletedItems; }

    // What the window shows.
    bool preparingTextVisible = false;
    bool deletingTextVisible = false;
    bool deleteButtonEnabled = true;
    bool indicatorRunning = false;

    // Delegate of both controllers (public for tests).
    void deleteDidStart(VornDeleteController *) override { started(); }
    void deleteDidStart(RSyncDeleteController *) override { started(); }
    void deleteDidReceiveData(const QString &name) override;
    void deleteDidReceiveData(const QList<QVariantMap> &entries) override;
    void deleteDidReceiveErrors(const QString &name) override;
    // The cleanup's notice names the file alone.
    void deleteDidReceiveErrorWithReason(const QString &name, const QString &) override { deleteDidReceiveErrors(name); }
    bool deleteFilesForRenamedmpc(const QString &text) override;
    void deleteFilesFromCleanupTablesForFilePath(const QString &path) override;
    bool isBackupView() const override { return true; }
    void deleteDidFinishSuccessfully(VornDeleteController *) override { finished(); }
    void deleteDidFinishSuccessfully(RSyncDeleteController *) override { finished(); }
    void deleteDidFailWithError(const QString &error, VornDeleteController *) override { failed(EngineFailure::read(error)); }
    void deleteDidFailWithError(const QString &error, RSyncDeleteController *) override { failed(EngineFailure::read(error)); }
    void deleteDidCancel(VornDeleteController *) override;

signals:
    void changed();
    // The list window closes (success or failure; not on cancel).
    void closeWindow();

protected:
    // Hands the paths to the account kind's delete controller.
    virtual void startController(bool vorn, const QStringList &paths);

private:
    void started();
    void finished();
    void failed(const EngineFailure &failure);
    void endCommon();
    void logDeleted(const QString &shown, bool toOnlineLog = true);
    void writeSession(const QString &text, bool flush = true);
    void dayRecord(const QString &status);
    void removeCleanupList();
    void handOverDeletedItems();

    // Until setHooks: the program installs its hooks when it wires the
    // tab (its hook census checks that), so only a pane driven alone
    // reaches these.
    struct UnsetHooks : ArchiveCleanupDeletionHooks {
        void logOutOnAccountCancel(const QString &) override {}
        void showEncryptionVerificationFailed() override {}
        void sendArchiveCleanup(const ArchiveCleanupMessage &message) override { traceUnsentMessage(message); }
    };
    UnsetHooks mDefaultHooks;
    ArchiveCleanupDeletionHooks *mHooks = &mDefaultHooks;
    VornDeleteController *mVorn = nullptr;
    RSyncDeleteController *mRsync = nullptr;
    QString mCleanupListPath;
    DeletedPathsHandOver mDeletedItems;
    QString mSessionFile;
    QString mStartTime;
    qint64 mACTotalFileCount = 0;
    bool mRunning = false;
    bool mRenamedFolder = false;
};
