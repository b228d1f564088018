#pragma once
// The job runner's folder watch of one account: the folders of the
// account's backup set are watched through the kernel's change events
// (inotify; a move within them comes as one rename, paired by its cookie),
// changed paths gather, and on every check, when changes wait and no
// runner run is active, one backup of the account starts through the
// runner with the gathered changes as its set. Changes that come during
// the run wait for a later check.
//
// What a change gives: a created, changed or re-attributed item (and a
// new folder) its own path, a rename its new path; a deletion nothing.
// Left out: hidden names when the account excludes hidden files (else
// names beginning ".~", ".DS_Store" and resource forks), names holding
// ".sb-", "Icon\r" and "Spotlight", and paths through "Backups.backupdb".
// A rename from a hidden temporary name of a save (".name.ext.sb-...")
// is kept: here it is often the only event the saved file gets. The set
// a run takes holds no item whose folder it holds too, and none that is
// gone. A set holding "/" takes nothing from another volume but what
// lies in its own folders there and its own files (a rename by its new
// side). While a run is active, a queue past a thousand paths is
// appended to the account's spill file, which the next run takes in.
//
// Which account a profile watches, and when its watch starts again, is
// RunnerFolderWatchStart's.
//
// The check interval follows the account's continuous-protection
// "Frequency": 1 (real time) every 30 seconds, n every n minutes (on the
// test clock's scale).
//
// The watch reads on a thread of its own; the checks run on the thread
// that owns this object.
#include "enumeration/FSWatcher.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class RunnerFolderWatch : public QObject, private FSWatcherDelegate {
    Q_OBJECT
public:
    struct Account {
        QString user;
        QString profile;
        QStringList folders;
        int frequency = 1;
        bool excludeHidden = true;
        // A set holding "/": its other folders and files, which alone
        // are watched on other volumes.
        bool rootInSet = false;
        QStringList setFolders;
        QSet<QString> setFiles;
        // When the backup-set file was last written (as text): a rewritten
        // set starts the watch again.
        QString setFileStamp;
        // A deduplicating account whose index-driven flows are on: its
        // changes go through continuous protection's own driver, so the
        // runner does not watch it.
        bool dedup = false;
    };
    // Starts the account's backup and answers, once, on this object's
    // thread (at once, or after a read of its own on a worker): Started,
    // or Wait when it did not start (the changes wait for the next check),
    // or Drop when it cannot start and the changes are dropped (an account
    // that cannot sign in).
    enum class Start { Started, Wait, Drop };
    using Started = std::function<void(Start)>;
    using StartBackup =
        std::function<void(const QString &user, const QString &profile, const QStringList &paths, Started started)>;

    RunnerFolderWatch(Account account, StartBackup start, std::function<bool()> runActive, QObject *parent = nullptr);
    ~RunnerFolderWatch() override;

    static qint64 intervalMs(int frequency);
    // The path a change event brings to the watch; empty when none.
    static QString changedPath(const FSData &data, bool excludeHidden);
    // The same for an account's set, on the given volume roots.
    static QString changedPath(const FSData &data, const Account &account, const QStringList &volumeRoots);
    static bool shouldExcludeFile(const QString &path, bool excludeHidden);
    // With "/" in the set, a path on another volume is watched only in
    // the set's own folders and files.
    static bool checkForVolume(const QString &path, const Account &account, const QStringList &volumeRoots);
    // The changed paths a run backs up, in their order.
    static QStringList filterBackupSetForCDP(const QStringList &paths);

    // Starts the watch and the checks; false when no folder can be watched.
    bool start();
    void stop();
    // One check; true when it asked for a backup (whose answer then
    // settles the changes it took; no check starts another meanwhile).
    bool check();

    const Account &account() const { return mAccount; }
    qsizetype pendingChanges() const;

    // The backup-set folders of an account whose continuous-protection
    // state says "Enabled" "1", with its frequency and whether it is a
    // deduplicating account; nothing otherwise.
    static std::optional<Account> watchedAccount(const QString &home, const QString &profile, const QString &user);
    // The account the profile's last sign-in names; empty without one.
    static QString signedInAccount(const QString &home);

    // A storage-service account's server at a folder-watch start. A
    // private server on the local network (named by the installation's
    // "/ipAddress.txt", which is believed only as root's own regular file)
    // takes the utility's standard port 873; otherwise the profile's
    // storage port is used. The storage host maps to its web host when the
    // host tables know it.
    struct ServerCheck {
        bool localServer = false;
        QString portArgument;     // "--port=<port>"
        QString quotaServerName;  // the web host; empty: the host tables do not know the server
        QString userAtServer;     // "<storage user>@<server>::havrel"; empty without a server
    };
    static ServerCheck checkServer(const QString &serverName, const QString &storageUser, const QString &profilePort);

    // A storage-service account without a server name cannot sign in: the
    // daemon's login output, when there is one, says why, in the daemon's
    // trace and session log and in a continuous backup's session log of
    // its own (filed as the day's), and the changes are dropped; without
    // one they wait. (A protocol mismatch only tells the user to update:
    // the daemon keeps serving every other profile.)
    static Start refuseWithoutServer(const QString &account, const QString &profile);
    // The account's server is known: an earlier login's output no longer
    // speaks for it, and goes.
    static void serverKnown();

    // The account's spill file: changes past a thousand queued while a
    // run is active, each path ended by a NUL.
    QString spillFilePath() const;
    static constexpr qsizetype kSpillAt = 1000;

private:
    void eventOccured(const FSData &data) override;
    void spillWhileRunning();
    void settle(const QStringList &taken, qsizetype selected, Start started);
    QStringList takeSpilled();

    Account mAccount;
    StartBackup mStart;
    std::function<bool()> mRunActive;
    FSWatcher mWatcher;
    std::thread mThread;
    mutable std::mutex mLock;
    QStringList mChanged;
    QSet<QString> mChangedSeen;
    // A timer's check waits for the account's files to be read ahead, and
    // for the answer of the start it asked for.
    bool mCheckUnderWay = false;
};
