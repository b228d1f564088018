#pragma once
// ServerDatabaseDownloadScheduler: decides when the account database of a
// deduplicating account is downloaded, retried or thrown away.
//
//  - At start-up (no device identifier known: nothing; within 3,600 s of
//    the service refusing a download for too many connections: nothing),
//    for every profile whose signed-in account is still the one of its
//    login details: the per-profile start. That removes stray files from
//    the dedup folder, takes the account type from the deduplication
//    settings and, for a deduplicating account, downloads the account
//    database and the repository database, each when it is missing or its
//    download never ended; any other account loses both databases and
//    the downloads' row-id and error-time files.
//  - A download the service refused for the device or its key is tried
//    again 1,800 s later; a repeating 1,800-s
//    timer retries the remembered account when an error time older than
//    1,800 s stands (at most one download per daemon run). A retry that
//    meets a running online backup of the account is skipped and the error
//    time moves to now.
//  - The "DeduplicationState" message: switched on (with a device
//    identifier and the settings saying so) the databases are made anew
//    and the set is enumerated; switched off, or a new bucket, the queued
//    account downloads are cancelled, the repository downloads stopped
//    (the running one after its page) and then the dedup folder emptied.
//  - The server's rebuilt index: the account database and its side files
//    go and a download runs from the first record.
//
// Downloads run one after another on the scheduler's queue; a request
// while one runs only says so. The repository database's download is a
// hook that the daemon's start-up fills (SVRepoServerDownloader).
//
// Timers and delayed calls live on the thread that owns the scheduler (the
// daemon's main thread); the other calls may come from any thread.
#include "operations/CoreOperationsContext.h"
#include "filestate/OneWideQueue.h"
#include "protocol/SettingsChangeMessages.h"

#include <QDateTime>
#include <QMutex>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <optional>
#include <functional>
#include <memory>

enum class UserAccountType : int;

namespace Timing {
class Timer;
}

class ServerDatabaseDownloadScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kRetryAfterFailureMs = 1800 * 1000;
    static constexpr qint64 kRestartTimerMs = 1800 * 1000;
    static constexpr qint64 kRestartAfterErrorSeconds = 1800;
    static constexpr qint64 kCancelPauseMs = 1000;
    // How long the scheduler waits for work below a home before it goes
    // on without it; the cancel-and-delete waits for a running repository
    // page to end first, so it gets longer.
    static constexpr qint64 kHomeWaitMs = 10000;
    static constexpr qint64 kCancelWaitMs = 15 * 60 * 1000;

    struct Hooks {
        // Whether an online backup of the account runs at that profile.
        std::function<bool(const QString &user, const QString &profile)> isOnlineBackupRunning;
        // The message set isDedupStateChanged / shouldUpdateUserType: the
        // enumeration it asks for reads them, so they reach the controller
        // before anything is queued.
        std::function<void()> dedupStateChanged;
        std::function<void()> userTypeToBeUpdated;
        // Enumerate the account's online set now.
        std::function<void(const QString &user, const QString &profile)> enumerationNow;
        // The repository database's download (nothing when not installed).
        std::function<void(const QString &user, const QString &profile)> startRepositoryDownload;
        // Stops the user's repository downloads (queued and running) and
        // returns once none runs; by default RepositoryDownloads::cancel.
        std::function<void(const QString &user)> cancelRepositoryDownloads;
        // Runs one account download; by default SVServerDatabaseDownloader
        // on the registry's account database (SVAccountServerDBDownloader's
        // one run when the setting chooses it). False when it asks to be
        // tried again 1,800 s later (the service refused the device or its
        // key); true when it completed, had nothing to do, or ended short
        // for another reason (the database then stays pending).
        std::function<bool(const QString &user, const QString &profile)> runAccountDownload;
    };

    // Its downloads use the context's registry and logger.
    explicit ServerDatabaseDownloadScheduler(CoreOperationsContext context, QObject *parent = nullptr);
    ~ServerDatabaseDownloadScheduler() override;

    void setHooks(Hooks hooks);
    const Hooks &hooks() const { return mHooks; }
    // The daemon's scheduler, for the downloads a backup runs itself (their
    // failures are retried here too); null until one is installed.
    static void install(ServerDatabaseDownloadScheduler *scheduler);
    static ServerDatabaseDownloadScheduler *installed();
    // From any thread: the failure retry, on the scheduler's thread.
    static void accountDownloadFailed(const QString &user, const QString &profile);

    // homeDirProfile: home folder -> profile name. Each home is read off
    // the scheduler's thread; what follows for a profile runs here once its
    // home has answered.
    void startAsyncServerDBDownload(const QMap<QString, QString> &homeDirProfile);
    // Whether homes (of a start-up, or of a backup that made links) are
    // still being read (on the scheduler's thread).
    bool homeReadsPending() const { return mHomeReads > 0; }
    // For the profile's account (user, as its login details name it). What
    // lies below the home is read off the scheduler's thread; the rest runs
    // here once it has answered (counted in homeReadsPending()).
    void startServerDBAsyncOperationWithProfilename(const QString &profile, const QString &user);
    void initiateAccountServerOperationWithUsername(const QString &user, const QString &profile);
    // Queues a download of the account's repository database (it resumes
    // from its saved row, so it adds only what is new on the server).
    void initiateRepoServerOperationWithUsername(const QString &user, const QString &profile);
    void startAccountDBDownlaodInFailureForUser(const QString &user, const QString &profile);
    // After a backup that made links: the repository database, where the
    // account keeps one, takes the new entries.
    void recreateRepoDBPostBackupCompletionWithProfile(const QString &profile);
    // A change of the online backup set, given the set as it stood before
    // (what continuous protection watches): while a path of it stays in the
    // saved set the index's cache copy still serves the next walk (its
    // check is not skipped, and a copy whose checksums are complete is
    // refreshed); once none stays, the next walk skips the cache check.
    // Nothing happens for an empty set. Returns whether the check is
    // skipped now.
    static bool updateCacheDBSkip(UserDS &users, const QString &user, const QString &profile,
                                  const QStringList &setBeforeChange);
    void startScheduledAccountDBDownload(const QString &user, const QString &profile);
    void startAccountDBDownloadTimer();
    void startAccountDBDownloadForDaemonRestart();
    void accountDBDowloadForLastCreateTimeOnDaemonRestartWithUser(const QString &user, const QString &profile);
    // The account's deduplication state changed: the channel's message, or
    // the scheduler's account call.
    void deduplicationStateChanged(const DeduplicationStateMessage &change);
    // The same from details the daemon builds itself ({"UserName",
    // "Profile", "DeviceId", "Deduplication", "isNewlyBucketCreated"}), read
    // as leniently as ever.
    void deduplicationCheckMethodWithDetails(const QVariantMap &details);
    static DeduplicationStateMessage deduplicationStateOf(const QVariantMap &details);
    void checkForDeduplicationWithUser(const QString &user, const QString &profile, const QString &deviceId);
    void cancelAllServerDBDownloadOperationForUserName(const QString &user, const QString &profile);
    // This account now continues another machine's backup: its downloads
    // are cancelled and its databases removed, the account database is
    // downloaded again and, unless its repository database is complete,
    // the repository database too.
    void redownloadAfterAdoption(const QString &user, const QString &profile);
    // Both on a worker (the files lie below the home).
    void removeDBRelatedFilesWhenServerDBDeletedForUser(const QString &user, const QString &profile);
    // The same on the calling thread (a worker's).
    static void removeSideFiles(const QString &user, const QString &profile);
    void checkandRemoveAllTempFilesIfPresent(const QString &user, const QString &profile);
    // The same from any thread, traced to the logger given.
    static void removeStrayFiles(HVBackupProgressLogger *logger, const QString &user, const QString &profile);
    // deduplicationEnabled: what the user's deduplication settings say.
    void checkAndSetUserTypeForDedupWithUsername(const QString &user, const QString &profile, bool deduplicationEnabled);

    // Blocks until every download queued so far has run or been dropped.
    void waitForDownloads();
    bool isAccountDownloadExecuting() const { return mExecuting.load(); }
    bool isRestartTimerActive() const;
    QString usernameForAccountDB() const;
    QString profileNameForAccountDB() const;
    bool isDedupStateChanged() const { return mIsDedupStateChanged.load(); }
    bool shouldUpdateUserType() const { return mShouldUpdateUserType.load(); }

    // The dedup folder of the account (where both databases and the
    // download's side files lie); empty without a home.
    static QString dedupFolder(const QString &user, const QString &profile);
    static bool isDeduplicationEnabled(const QString &user, const QString &profile);
    static bool isDeviceInfoPresent(const QString &user, const QString &profile);
    // Whether the daemon's own device records hold the account's entry for
    // the profile: the application of that profile handed it over when
    // the account signed in there.
    static bool isSignedInByRootRecord(const QString &user, const QString &profile);
    // The marker a backup that made links leaves in the user's folder
    // ({"isSoftLinkPresent": number}); empty without a home.
    static QString softLinkMarkerPath(const QString &user, const QString &profile);

private:
    // read() on a worker of the profile's uid (it reads below the home),
    // then then() here; counted in homeReadsPending().
    template <typename Found>
    void readHome(const QString &profile, std::function<Found()> read,
                  std::function<void(const std::optional<Found> &)> then,
                  qint64 waitMs = kHomeWaitMs);
    // work() (which reads or changes what lies below the home) the same
    // way, then then() here, also when the home did not answer in time.
    void inHome(const QString &profile, std::function<void()> work, std::function<void()> then,
                qint64 waitMs = kHomeWaitMs);
    UserDS *users() const { return mContext.users; }
    // The per-profile start; after() runs once it is done (here).
    void startForProfile(const QString &profile, const QString &user, std::function<void()> after);
    void startForProfileWith(const QString &profile, const QString &user, bool enabled, UserAccountType typeRead,
                             bool accountDownloaded, bool repositoryDownloaded, bool eitherThere);
    const CoreOperationsContext mContext;
    void trace(const QString &line) const;
    void queueAccountDownload(const QString &user, const QString &profile);
    static bool writeErrorTimeNow(const QString &user, const QString &profile);
    // The cancel-and-delete, then after() here once the folder is empty.
    void cancelAllThen(const QString &user, const QString &profile, std::function<void()> after);
    void remember(const QString &user, const QString &profile);

    Hooks mHooks;
    OneWideQueue mServerDBOperationQueue{QStringLiteral("serverDBOperationQueue")};
    std::atomic<bool> mExecuting{false};
    int mHomeReads = 0;
    bool mRestartCheckPending = false;
    std::atomic<bool> mIsDedupStateChanged{false};
    std::atomic<bool> mShouldUpdateUserType{false};
    mutable QMutex mLock;
    QString mUsernameForAccountDB;
    QString mProfileNameForAccountDB;
    Timing::Timer *mAccountDBDownloadTimer = nullptr;
};
