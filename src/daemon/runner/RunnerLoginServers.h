#pragma once
// Between the login tries of a job runner run of a classic account: when the
// account's server names are due to be asked again, the account-details
// script is called (off the main thread) and the names it gives are spread
// into the account's schedule records and its login file, and the next try
// connects to the storage server it named.
//
// The script is asked at most once a minute per account, and not at all in
// the first five minutes after the daemon started (the network may not be
// up yet, and a run right after start-up should not hammer the script).
// Times are those of the daemon's clock. The next try never waits longer
// than kAnswerWaitMs for the script: a late answer still updates the files,
// but the try goes on with the server it had.
//
// The login file keeps, besides the three server fields, three entries that
// let the account's web host be found from its storage host and back: under
// the storage host the web host, under the account user name the storage
// host that the web host maps back to, and under that storage host the
// storage server. The two fixed host tables are settings:
// "ClassicStorageWebHosts" (storage host -> web host) and
// "ClassicWebStorageHosts" (web host -> storage host), each "a=b;c=d".
#include "operations/ClassicLoginServers.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class RunnerLoginServers : public QObject, public ClassicLoginServers {
    Q_OBJECT
public:
    static constexpr qint64 kMinimumGapSecs = 60;
    static constexpr qint64 kQuietAfterStartSecs = 300;
    static constexpr qint64 kAnswerWaitMs = 120000;

    struct Servers {
        QString serverName;      // the storage server
        QString quotaServerName; // the account's web host
    };
    // The account-details call for account in profile (it blocks): the
    // account's server names, none when the call failed.
    using Ask = std::function<std::optional<Servers>(const QString &account, const QString &profile)>;

    // daemonStart: when the daemon started (its clock's time).
    RunnerLoginServers(Ask ask, const QDateTime &daemonStart, QObject *parent = nullptr);
    ~RunnerLoginServers() override;

    // Whether the script is due for account at now; a due answer counts as
    // a call (the date is kept whatever the call gives).
    bool takeCall(const QString &account, const QDateTime &now);

    // The fixed host tables.
    static QString webHostOf(const QString &storageHost);
    static QString storageHostOf(const QString &webHost);

    // The login file's dictionary after a script call that named servers
    // (userAtServer: "<classic user>@<host>::havrel" as the runs connect).
    static QVariantMap withServers(QVariantMap login, const QString &account, const Servers &servers,
                                   const QString &userAtServer);
    // Spreads the servers into the schedule records of account in the
    // archive of home (owned by the profile's user) and into its login file.
    static void spread(const QString &home, const QString &profile, const QString &account, const Servers &servers,
                       const QString &userAtServer);

    // ClassicLoginServers
    void afterFailedLogin(const Account &account, QObject *context, std::function<void(const QString &server)> next) override;

private:
    Ask mAsk;
    QDateTime mDaemonStart;
    QMutex mLock;
    QHash<QString, QDateTime> mLastCall;
    // The script calls under way or ended and not yet joined.
    struct Call {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<Call> mCalls;
};
