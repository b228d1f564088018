#pragma once
// Re-indexing the local backup drive the Restore tab browses: its
// catalogue is rebuilt from what the drive really stores (the utility's
// re-index mode, DatabaseInitializerController). No widgets.
//
// Asked from the row menu ("Re-index") on the local source: a drive that
// is gone is refused ("Unable to proceed as destination volume ejected."),
// otherwise the user is asked first. While it runs the re-index marker
// stands (the daemon then refuses scheduled local backups, and the tab's
// local actions refuse with "re-indexing is underway") and the status line
// reads "Re-indexing Database...". Its end, good or
// not, takes the marker away and lists the drive again; a good end tells
// the daemon ("LocalReIndexing") to open the rebuilt catalogue anew.
// Refused too while a scheduled backup of the account runs (the daemon's
// current jobs): it writes the catalogue the re-index rebuilds.
#include "protocol/ClientRecordFrames.h"
#include "SessionJobs.h"
#include "vorn/DatabaseInitializerController.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

class AlertAsker;

class RestoreSourceReIndex : public QObject, public DatabaseInitializerControllerDelegateProtocol {
    Q_OBJECT
public:
    static inline const QString kQuestion = QStringLiteral(
        "This operation will rearrange and verify the integrity of data on your device. This may take several minutes. "
        "Would you like to proceed?\n\nNote: During re-indexing you cannot perform backup, restore, delete or search "
        "operations.\n");
    static inline const QString kStatus = QStringLiteral("Re-indexing Database...");
    static inline const QString kScheduled = QStringLiteral("Schedule backup is in progress. Try later.");

    // A scheduled backup (online, local or to a network drive) among the
    // account's current jobs.
    static bool scheduledBackupRuns(const QList<SessionJobs::Job> &jobs);

    struct Hooks {
        // The drive (its mount point) and whether it is still mounted.
        std::function<QString()> drive;
        std::function<bool(const QString &)> mounted;
        std::function<QString()> userName;
        // The account's jobs the daemon runs now (none when unset).
        std::function<QList<SessionJobs::Job>()> currentJobs;
        // A deduplicating account's device on the drive (its server root):
        // its catalogue is the one rebuilt.
        std::function<bool()> dedup;
        std::function<QString()> device;
        std::function<QString()> mpcName;
        std::function<QString()> consoleUserName;
        ClientRecordSender send;
        // The tab: the status line, and the drive listed again at the end.
        std::function<void(const QString &)> showStatus;
        std::function<void()> listAgain;
    };

    explicit RestoreSourceReIndex(Hooks hooks, QObject *parent = nullptr);
    ~RestoreSourceReIndex() override;

    void setAsker(AlertAsker *asker) { mAsker = asker; }
    // Tests run the utility through this (the configured one by default).
    void setExecutorPath(const QString &path) { mExecutorPath = path; }

    // The menu's "Re-index": checks, asks, then starts.
    void reIndexLocalDisk();
    bool isRunning() const { return bool(mIndexer); }
    // Sign-out, quit, a new destination: a running re-index is stopped
    // (and ends as a failure).
    void stopReIndexing();

    void databaseInitialisationDidStart(DatabaseInitializerController *controller) override;
    void databaseInitialisationDidFailWitherror(const QString &error) override;
    void databaseInitialisationDidFinish(DatabaseInitializerController *controller) override;

signals:
    void runningChanged(bool running);

private:
    void start();
    void end(bool good);
    void tell(const QString &text);

    Hooks mHooks;
    AlertAsker *mAsker = nullptr;
    QString mExecutorPath;
    std::unique_ptr<DatabaseInitializerController> mIndexer;
    QString mDrive;
    QString mDevice;
};
