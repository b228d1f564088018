/*
 * After a failed login, asks for the account's current servers on a worker thread, writes a usable
 * answer into the profile's schedule archive and login details, and hands the server name to the
 * caller's continuation. A timer runs beside the worker, and whichever comes first decides what
 * the continuation gets. When a question is not granted, the continuation gets the old server at
 * once. Ended workers are joined at the next granted question, the rest in the destructor.
 */
#include "runner/RunnerLoginServers.h"

#include "runner/RunnerSchedulePoll.h"

#include "foundation/AccountLoginDetails.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/Timing.h"
#include "foundation/SchedulerFiles.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <memory>

namespace {

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

// Looks the name up in a setting of the form "a=b;c=d", ignoring case and outer spaces; the first
// matching pair wins. With "Host1 = web1", the name "host1" gives "web1". An unknown name gives an
// empty string.
QString mapped(const QString &settingKey, const QString &name)
{
    if (name.isEmpty())
        return QString();
    for (const QString &pair : HVLocalizedString(settingKey).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype at = pair.indexOf(u'=');
        if (at > 0 && pair.left(at).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return pair.mid(at + 1).trimmed();
    }
    return QString();
}

// The account a record belongs to: its user name before ": " (the rest
// names the profile).
QString recordAccount(const SolvaneScheduleItem &item)
{
    const QString name = item.username().isEmpty() ? item.solvaneUserName() : item.username();
    const qsizetype at = name.indexOf(QStringLiteral(": "));
    return at < 0 ? name : name.left(at);
}

void putEntry(QVariantMap &map, const QString &key, const QString &value)
{
    // An empty value writes nothing, so a host the tables do not know leaves an earlier entry
    // standing.
    if (!key.isEmpty() && !value.isEmpty())
        map.insert(key, value);
}

} // namespace

RunnerLoginServers::RunnerLoginServers(Ask ask, const QDateTime &daemonStart, QObject *parent)
    : QObject(parent)
    , mAsk(std::move(ask))
    , mDaemonStart(daemonStart)
{
}

RunnerLoginServers::~RunnerLoginServers()
{
    ClassicLoginServers::uninstall(this);
    // The workers use this object, so they must end before its members go; destruction therefore
    // blocks until the last question has returned.
    for (Call &call : mCalls)
        if (call.thread.joinable())
            call.thread.join();
}

bool RunnerLoginServers::takeCall(const QString &account, const QDateTime &now)
{
    if (mDaemonStart.isValid() && mDaemonStart.secsTo(now) < kQuietAfterStartSecs)
        return false;
    // Check and note happen under one lock, so two callers cannot both be granted for one account.
    // A gap of exactly kMinimumGapSecs is still refused, and a question that later fails counts as
    // well.
    QMutexLocker lock(&mLock);
    const auto last = mLastCall.constFind(account);
    if (last != mLastCall.cend() && last->secsTo(now) <= kMinimumGapSecs)
        return false;
    mLastCall.insert(account, now);
    return true;
}

QString RunnerLoginServers::webHostOf(const QString &storageHost) { return mapped(QStringLiteral("ClassicStorageWebHosts"), storageHost); }

QString RunnerLoginServers::storageHostOf(const QString &webHost) { return HVUtility::getServername1(webHost); }

// For account ann with server s1 and web host w1, the map gets serverName s1, quotaServername w1
// and s1 paired with w1; when w1 has a known storage host h1, also h1 with s1 and ann with h1.
QVariantMap RunnerLoginServers::withServers(QVariantMap login, const QString &account, const Servers &servers,
                                            const QString &userAtServer)
{
    const QString server = servers.serverName;
    QString quota = servers.quotaServerName;
    putEntry(login, QStringLiteral("UserAtServer"), userAtServer);
    if (quota.isEmpty())
        quota = login.value(QStringLiteral("quotaServername")).toString();
    else
        login.insert(QStringLiteral("quotaServername"), quota);
    putEntry(login, QStringLiteral("serverName"), server);
    const QString storageHost = storageHostOf(quota);
    putEntry(login, storageHost, server);
    // Only a web host from this answer is paired with the server; one taken from the stored login
    // may belong to an earlier server.
    if (!servers.quotaServerName.isEmpty())
        putEntry(login, server, quota);
    putEntry(login, account, storageHost);
    return login;
}

void RunnerLoginServers::spread(const QString &home, const QString &profile, const QString &account, const Servers &servers,
                                const QString &userAtServer)
{
    const std::optional<uid_t> owner = Processes::uidForUserName(profile);
    if (!owner || home.isEmpty() || !Paths::isSafeName(account))
        return;
    const QString archive = RunnerSchedule::archiveFor(home);
    bool matched = false;
    if (QFileInfo::exists(archive)) {
        QString error;
        const bool written = updateScheduleArchive(archive, *owner, profile, [&](QList<SolvaneScheduleItem> &items) {
            for (SolvaneScheduleItem &item : items) {
                if (recordAccount(item) != account)
                    continue;
                matched = true;
                if (!userAtServer.isEmpty())
                    item.setUserAtServer(userAtServer);
                if (!servers.serverName.isEmpty())
                    item.setServerName(servers.serverName);
                if (!servers.quotaServerName.isEmpty())
                    item.setQuotaServerName(servers.quotaServerName);
            }
        }, &error);
        if (!written && !error.isEmpty())
            logger()->logScheduleTrace(QStringLiteral("Server names of %1 not written to the schedules: %2").arg(account, error), true);
    }
    // Without a schedule record of the account, or without an archive, the login details stay as
    // they are.
    if (!matched)
        return;
    const QString login = AccountLoginDetails::homePath(QStringLiteral("LoginDetailsFilePath"), home, {account});
    if (login.isEmpty() || !QFileInfo::exists(login))
        return;
    SchedulerFiles::updateUserPropertyList(login, owner, [&](QVariantMap &details) {
        details = withServers(details, account, servers, userAtServer);
        return true;
    });
}

void RunnerLoginServers::afterFailedLogin(const Account &account, QObject *context, std::function<void(const QString &server)> next)
{
    if (!mAsk || !takeCall(account.account, Timing::now())) {
        // Here next runs before this function returns.
        next(account.server);
        return;
    }
    logger()->logDaemonTrace(QStringLiteral("Calling login script before schedule backup from isValidUser %1").arg(account.account), true);
    // One answer reaches next: the script's, or the old server once the wait is over.
    auto answered = std::make_shared<bool>(false);
    QPointer<QObject> guard(context);
    // The flag is a plain bool, which relies on the timer and the queued call running on the same
    // thread. Once context is gone, next is not called.
    auto answer = [answered, guard, next](const QString &server) {
        if (*answered || !guard)
            return;
        *answered = true;
        next(server);
    };
    Timing::singleShot(kAnswerWaitMs, context, [answer, server = account.server] { answer(server); });
    QMutexLocker lock(&mLock);
    // Calls that have ended are joined here, so that their threads do not
    // pile up over the daemon's life.
    for (auto it = mCalls.begin(); it != mCalls.end();) {
        if (it->ended->load()) {
            it->thread.join();
            it = mCalls.erase(it);
        } else {
            ++it;
        }
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread call([this, account, answer, ended, ask = mAsk] {
        const std::optional<Servers> servers = ask(account.account, account.profile);
        QString server = account.server;
        // No answer, or one without a server name, leaves the files untouched and passes the old
        // server on.
        if (servers && !servers->serverName.isEmpty()) {
            server = servers->serverName;
            // For a tunnelled account joe this gives "joe@localhost::havrel", while the real
            // server name still goes into the files and to next.
            const QString userAtServer = account.classicUser + u'@'
                                         + (account.tunnel ? QStringLiteral("localhost") : server) + QStringLiteral("::havrel");
            spread(Paths::homeFolder(account.profile), account.profile, account.account, *servers, userAtServer);
        }
        // Queued, so next runs on this object's thread and not on the worker, after the files were
        // written. An answer that comes after the wait still updates the files, but next no longer
        // hears of it.
        QMetaObject::invokeMethod(this, [answer, server] { answer(server); }, Qt::QueuedConnection);
        // Set last, so that joining a thread marked as ended hardly waits.
        ended->store(true);
    });
    mCalls.push_back({std::move(call), ended});
}
