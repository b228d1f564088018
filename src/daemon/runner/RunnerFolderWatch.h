#pragma once
// The job runner's folder watch of one account: the folders of the
// account's backup set are watched through the kernel's change events
// (inotify; a move within them comes as one rename, paired by its cookie),
// changed paths gather, and on every check, when changes wait and no
// runner run is active, one backup of the account starts through the
// runner and takes the gathered changes. Changes that come during the run
// wait for a later check.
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
    };
    // Starts the account's backup; false when it did not start (the
    // changes then wait for the next check).
    using StartBackup = std::function<bool(const QString &user, const QString &profile)>;

    RunnerFolderWatch(Account account, StartBackup start, std::function<bool()> runActive, QObject *parent = nullptr);
    ~RunnerFolderWatch() override;

    static qint64 intervalMs(int frequency);

    // Starts the watch and the checks; false when no folder can be watched.
    bool start();
    void stop();
    // One check; true when a backup started.
    bool check();

    const Account &account() const { return mAccount; }
    qsizetype pendingChanges() const;

    // The accounts a profile's home holds folders of (no links).
    static QStringList accountsOf(const QString &home);
    // The backup-set folders of an account whose continuous-protection
    // state says "Enabled" "1", with its frequency; nothing otherwise.
    static std::optional<Account> watchedAccount(const QString &home, const QString &profile, const QString &user);

private:
    void eventOccured(const FSData &data) override;

    Account mAccount;
    StartBackup mStart;
    std::function<bool()> mRunActive;
    FSWatcher mWatcher;
    std::thread mThread;
    mutable std::mutex mLock;
    QSet<QString> mChanged;
};
