#pragma once
// The archive cleanup of the Backup tab from "Cleanup Now" to the end of
// the deletion, without windows: the check runs as one cancellable job
// off the main thread (a second click while it runs starts nothing), its
// verdict comes back to the main thread, and a confirmed list goes to
// ArchiveCleanupDeletion.
//
// Classic accounts are checked here against the account's catalogue.
// Storage-service accounts ask the daemon ("ArchiveCleanup", state
// "start"); its "FetchComplete" starts the list preparation (the older
// catalogue's pass and the merge of the list pairs), its "Error" ends the
// check.
#include "backup/ArchiveCleanupCheck.h"
#include "backup/ArchiveCleanupDeletion.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class ArchiveCleanupFlowHooks : public ArchiveCleanupDeletionHooks {
public:
    // The backup set: full path and whether it is a folder.
    virtual QList<QPair<QString, bool>> backupSetEntries() const;
    // The account's older catalogue folder (<folder>/<user>.hv).
    virtual QString catalogueFolder() const;
    // An online backup of this account under way: the pane's own (not a
    // mapped-drive one) or a scheduled online one.
    virtual bool isBackupUnderway() const { return false; }
    // The pane runs a mapped-drive backup: the selective cleanup waits for
    // it too.
    virtual bool isMappedDriveBackupRunning() const { return false; }
    // The cleanup settings changed: the remote-management store is told
    // ("RemoteManage" "archivecleanup"). No default: a change nobody passes
    // on would leave the console with the old values.
    virtual void settingsChanged() = 0;
    // The panel has loaded and saved its settings: the administrator's
    // backup-set locks are put on the tab's buttons again.
    virtual void applyBackupSetLocks() = 0;
};

class ArchiveCleanupFlow : public QObject {
    Q_OBJECT
public:
    static const QString kEmptySetAlert;
    static const QString kBackupUnderwayAlert;

    explicit ArchiveCleanupFlow(QObject *parent = nullptr);
    ~ArchiveCleanupFlow() override;

    void setHooks(ArchiveCleanupFlowHooks *hooks);
    ArchiveCleanupFlowHooks *hooks() const { return mHooks; }
    ArchiveCleanupDeletion *deletion() { return &mDeletion; }

    // The cleanup's limit in percent (the settings give 100).
    void setMTotalPercentageOfFiles(qint64 percent) { mTotalPercentage = percent; }
    qint64 mTotalPercentageOfFiles() const { return mTotalPercentage; }

    // continueSync: starts a check of the whole set (selection empty) or of
    // the chosen paths; false, with an alert, when it may not start, and
    // false without one while a check runs.
    bool continueSync(const QStringList &selection = {});
    // Closing the preparing panel cancels the check.
    void cancelCheck();
    // The daemon's answer to the storage-service check.
    void archiveCleanupStatus(const QString &state);
    // Closing the list window: the list file goes.
    void listWindowClosed();
    // The daemon's listing request ("bckp") for the paths, or for the whole
    // set when none are given.
    void notifyDaemonBackup(const QStringList &paths = {}) { mHooks->notifyDaemonBackup(paths); }

    bool isPreparing() const { return mPreparing; }
    bool isBackupUnderway() const { return mHooks->isBackupUnderway(); }
    // The selective cleanup is also refused during a mapped-drive backup.
    bool isSelectiveCleanupRefused() const { return mHooks->isBackupUnderway() || mHooks->isMappedDriveBackupRunning(); }
    bool isBackupSetEmpty() const { return mHooks->backupSetEntries().isEmpty(); }
    bool isArchiveCleanupRunning() const { return mRunning; }
    // The list (classic accounts: the paths; storage: the file's text).
    QString listText() const { return mListText; }
    // How the list window shows a list file: whole up to kShownBytes;
    // a longer one clipped to its whole lines within them, then "... \n
    // [File List clipped]  ", with the file offered whole (clipped true).
    // A file that is not UTF-8 shows as a blank.
    static constexpr qint64 kShownBytes = 409600;
    struct ShownList {
        QString text;
        bool clipped = false;
    };
    static ShownList loadTextView(const QString &path);
    // The list file behind a clipped list (empty when the list is whole).
    QString clippedListPath() const { return mClippedPath; }
    ArchiveCleanupCheck::ListFiles listFiles() const;

signals:
    void preparingChanged(bool preparing);
    // An alert with the single button "OK".
    void alert(const QString &text);
    // The list window opens with the text.
    void showList(const QString &text);
    // The settings pane's spinner stops.
    void stopIndicator();

private:
    void runClassicCheck(const QStringList &setPaths, const QString &mpcName, const QString &folder, const QString &user,
                         bool selective);
    void prepareStorageList(const QStringList &setPaths, const QString &mpcName, const QString &folder,
                            const QString &user);
    void classicDone(const QStringList &listed, qint64 considered, bool cancelled);
    void storageDone(qint64 deleted, qint64 considered, bool cancelled);
    void orderOutFirstWindow();
    void startJob(std::function<void()> job);
    void joinJob();

    // Until setHooks: the program installs its hooks when it wires the
    // tab (its hook census checks that), so only a pane driven alone
    // reaches these.
    struct UnsetHooks : ArchiveCleanupFlowHooks {
        void logOutOnAccountCancel(const QString &) override {}
        void showEncryptionVerificationFailed() override {}
        void sendArchiveCleanup(const ArchiveCleanupMessage &message) override { ArchiveCleanupDeletion::traceUnsentMessage(message); }
        void settingsChanged() override { traceUnsentSettingsChange(); }
        void applyBackupSetLocks() override { traceUnsentSettingsChange(); }
    };
    static void traceUnsentSettingsChange();
    UnsetHooks mDefaultHooks;
    ArchiveCleanupFlowHooks *mHooks = &mDefaultHooks;
    ArchiveCleanupDeletion mDeletion;
    qint64 mTotalPercentage = 100;
    bool mPreparing = false;
    bool mRunning = false;
    QStringList mSelection;
    QString mListText;
    QString mClippedPath;
    QString mUser;
    std::thread mJob;
    std::shared_ptr<std::atomic<bool>> mCancelled;
};
