#include "core/JobRunnerLoginCheck.h"

#include "core/DaemonAccountLayer.h"
#include "core/JobRunnerLink.h"
#include "core/SolvaneDaemonController.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/ProfileFileReads.h"
#include "logging/HVBackupProgressLogger.h"
#include "older/OlderRefusalLog.h"
#include "older/RsyncOperationManager.h"
#include "platform/Processes.h"
#include "runner/RunnerFailureDays.h"
#include "runner/RunnerLoginRefusal.h"
#include "runner/RunnerPollRefusal.h"
#include "scheduler/SolvaneSchedulerController.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <memory>
#include <thread>

namespace JobRunnerLoginCheck {

namespace {

std::optional<SolvaneUserData> classicAccount(const SolvaneScheduleItem &item)
{
    std::optional<SolvaneUserData> account =
        AccountLoginDetails::accountRecord(item.profileName(), SolvaneSchedulerController::accountUserOf(item));
    // An account without a password takes the check too, as the run's own
    // does: the server says whether it logs in.
    if (!account || account->serverType() != AccountServerType::Rsync)
        return std::nullopt;
    return account;
}

// Runs work on a worker of the profile's user (the files lie below the
// home and their locks are the user's), tracing when the home did not
// answer.
void onUsersWorker(const QString &profile, const QString &what, std::function<void()> work)
{
    const std::optional<uid_t> owner = Processes::uidForUserName(profile);
    if (!owner)
        return;
    ProfileFileReads::later(
        *owner, QCoreApplication::instance(),
        [work = std::move(work)] {
            work();
            return true;
        },
        std::function<void(std::optional<bool>)>([profile, what](std::optional<bool> done) {
            if (!done)
                HVBackupProgressLogger::progressLogger()->logScheduleTrace(
                    QStringLiteral("%1 of %2 not written in time: its home did not answer").arg(what, profile), true);
        }));
}

// The refusal of the record's job for why the login failed.
void refuse(SolvaneDaemonController *controller, const SolvaneScheduleItem &item, const QString &home,
            const RunnerLoginRefusal::Scheduled &said, std::function<void()> refused)
{
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    const QString account = SolvaneSchedulerController::accountUserOf(item);
    const QString profile = item.profileName();
    const bool restore = item.scheduleType() == ScheduleType::Restore;
    if (said.details) {
        logger->logDaemonSession(QStringLiteral("Details of Scheduled data: Scheduled Date and time : %1 Scheduled frequency : %2")
                                     .arg(item.scheduleTime().toString(Qt::ISODate), item.frequencyString()),
                                 true);
        logger->logDaemonSession((restore ? QStringLiteral("Mode : Scheduled Restore Options : Standard Mode : Compression on "
                                                           "transmission, Mirroring %1")
                                          : QStringLiteral("Mode : Scheduled Backup Options : Standard Mode : Compression on "
                                                           "transmission, Mirroring %1"))
                                     .arg(QString()),
                                 true);
    }
    logger->logScheduleTrace(said.failure, true);
    logger->logDaemonSession(said.failure, true);
    const JobRunnerLink::FailureDayReminder reminder = controller->context().runnerLink->reminder;
    ProfileFileReads::runOnFilesReadAhead(
        QCoreApplication::instance(), profile, account, [=, refused = std::move(refused)] {
            // The session log holds why, and its reports send the text.
            OlderRefusalLog::Refusal refusal{said.sent, QString(), true};
            refusal.lines = QStringList{said.failure};
            OlderRefusalLog::record(item, account, profile, refusal);
            if (said.failureDay)
                onUsersWorker(profile, QStringLiteral("The login failure's failure day"), [account, profile, item] {
                    RunnerFailureDays::record(account, profile, false, QStringLiteral("Login Failure"), item.scheduleTime());
                });
            if (said.reminder && reminder)
                onUsersWorker(profile, QStringLiteral("The failure-days reminder"), [reminder, item, home, profile] {
                    reminder(item, home, profile);
                });
            RunnerPollRefusal::tellMonitor(item, home, profile, said.sent);
            logger->logScheduleTrace(said.report, true);
            refused();
        });
}

} // namespace

bool checks(const SolvaneScheduleItem &item)
{
    const bool online = item.scheduleType() == ScheduleType::Restore || item.backupType() == ScheduleBackupType::Online;
    return online && classicAccount(item).has_value();
}

void check(SolvaneDaemonController *controller, const SolvaneScheduleItem &item, const QString &home,
           std::function<void()> passed, std::function<void()> refused)
{
    const std::optional<SolvaneUserData> account = classicAccount(item);
    if (!account) {
        passed();
        return;
    }
    const QString user = SolvaneSchedulerController::accountUserOf(item);
    RsyncOperationManager::Setup setup =
        RsyncOperationManager::forAccount(*account, RsyncOperationManager::Kind::Backup, item.profileName(), user, true);
    setup.loginCheck = true;
    setup.jobRunner = true;
    auto manager = std::make_shared<std::unique_ptr<RsyncOperationManager>>(std::make_unique<RsyncOperationManager>(setup));
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    (*manager)->sessionLine = [logger](const QString &line) { logger->logDaemonSession(line, true); };
    const QString password = account->password(), profile = item.profileName();
    auto start = [=](std::function<void(bool)> ended) {
        // The tunnel's start reads the daemon's own proxy settings, below
        // root's home: read ahead too, off the daemon's thread.
        ProfileFileReads::runOnFilesReadAhead(QCoreApplication::instance(), Processes::userNameForUid(0), QString(),
                                              [manager, ended] { (*manager)->checkLoginAlone(ended); });
    };
    start([=](bool ok) mutable {
        // Ended later: this runs inside the manager's own answer.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [manager] { manager->reset(); }, Qt::QueuedConnection);
        if (ok) {
            // The start reads the account's files below its home: read
            // ahead first, off the daemon's thread, as the poll's own start.
            ProfileFileReads::runOnFilesReadAhead(QCoreApplication::instance(), profile, user, passed);
            return;
        }
        const RunnerLoginRefusal::Kind kind = RunnerLoginRefusal::kindOf(RunnerLoginRefusal::readOutput().value_or(QString()));
        if (kind != RunnerLoginRefusal::Kind::Other) {
            refuse(controller, item, home, RunnerLoginRefusal::forSchedule(kind, 0, user), refused);
            return;
        }
        // The account service is asked whether the account expired or was
        // cancelled: a network call, off the daemon's thread.
        QPointer<SolvaneDaemonController> alive(controller);
        std::thread([=] {
            const int expired = DaemonAccountLayer::accountExpiryOf(user, password, profile);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [=] {
                    if (alive)
                        refuse(alive, item, home, RunnerLoginRefusal::forSchedule(kind, expired, user), refused);
                },
                Qt::QueuedConnection);
        }).detach();
    });
}

} // namespace JobRunnerLoginCheck
