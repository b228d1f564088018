#pragma once
// The daemon's side of the archive cleanup for one profile and account: it
// has the file-state database write the lists of files the account holds
// and this computer no longer has, tells the application when they are
// ready, and, once the application has deleted some of them on the server
// and reports them, takes those paths off the cleanup table so that they
// are not offered again.
//
// The application names its "deleted" list by path; the daemon reads it
// only from the profile's own home (never through a link) and removes only
// paths inside the backup set it looked at.
#include "foundation/UserDS.h"
#include "protocol/ArchiveCleanupMessages.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>

class DataBaseController;

class ArchiveCleanupController : public ArchiveCleanupWorker {
public:
    ArchiveCleanupController(const QString &userName, const QString &profileName);

    QString userName() const override { return mUserName; }
    QString profileName() const { return mProfileName; }
    void setShouldStopCleanupOperation(bool stop) override { mShouldStop = stop; }
    bool isCleanupInProgress() const { return mIsCleanupInProgress; }

    // The backup set to look at: the entries of the set's size list, a
    // folder with "/" appended; entries on a volume that is not mounted are
    // left to the fetch's volume gate.
    QStringList backupSetForCleanup() const;
    // The same limited to the chosen entries (exact match).
    QStringList filterBackupSet(const QStringList &chosen) const;
    // The set of any profile and account (all entries when none is chosen);
    // periodic cleanup looks at the same set.
    // Which cleanup asks: its name heads the dedup trace's line.
    enum class SetFor { ArchiveCleanup, PeriodicCleanup };
    static QStringList backupSetOf(const QString &profile, const QString &user, const QStringList &chosen = {},
                                   SetFor purpose = SetFor::ArchiveCleanup);

    // The fetches: write the lists and, for the full fetch when notify is
    // set and always for the selective one, send "FetchComplete" or "Error".
    bool performCleanupForArchiveCleanup(bool notify);
    bool performSelectiveCleanupForArchiveCleanup(const QStringList &chosen);
    // The application's report of what it deleted on the server.
    void completeCleanupOperationForFilePath(const QString &path);

    // Channel entries: "ArchiveCleanup" (states "start" and "deleted") and
    // the cleanup half of "DeleteFilesFromDB" (a restore view's deletions).
    static void handleArchiveCleanupMessage(const ArchiveCleanupMessage &message);
    static void removeEntriesFromHvfile_cleanupAfterRestoreDeleteForUser(const QString &user, const QString &profile);

private:
    std::shared_ptr<DataBaseController> database() const;
    bool fetch(const QStringList &selection, bool notify);
    void removeEntriesFromHvfile_cleanupAfterCleanupSuccess(const QString &path);
    void sendState(const QString &state) const;

    const QString mUserName;
    const QString mProfileName;
    std::atomic<bool> mShouldStop{false};
    std::atomic<bool> mIsCleanupInProgress{false};
    QStringList mLastSelection;
};
