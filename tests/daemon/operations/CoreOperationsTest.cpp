// The core-operation entry and the operations coordinator: which starts are
// refused, the collision rule with its wait, pending restarts and the
// current-jobs file.
#include "operations/SolvaneCoreOperationEntry.h"
#include "CoreOperationsTestContext.h"
#include "operations/SolvaneCoreOperationMainController.h"
#include "utility/HavrelExtension.h"
#include "foundation/DaemonSupportFileManager.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"

#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"

#include "TestRoot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// A controller that only records its start; the test completes it.
class RecordingController : public SolvaneCoreOperationMainController {
public:
    using SolvaneCoreOperationMainController::SolvaneCoreOperationMainController;
    void beginOperationWithDetails(const CoreOperationRequest &details) override
    {
        initializeOperationWithDetails(details);
        begun = true;
    }
    void complete() { processOperationCompletion(); }
    using SolvaneCoreOperationMainController::updateQuotaDetails;
    void operationDidStart() override {}
    void operationDidReceiveSuccessFileData(const OperationProgressDetails &) override {}
    void operationDidReceiveErrorFileData(const SolvaneOperationErrorDataModel &) override {}
    void operationDidStartRetry() override {}
    void operationDidCompleteEngineFileGeneration() override {}
    void operationDidCompleteWithStatus(int, const SolvaneCoreOperationStatsModel &,
                                        const std::optional<SolvaneOperationErrorDataModel> &) override
    {
    }
    bool begun = false;
};

// The request as a client's frame would carry it, decoded the way the
// dispatcher decodes one.
CoreOperationRequest request(const QString &user, const QString &profile, int type, int detailed, int action = 0,
                             int start = 0)
{
    return CoreOperationRequest::fromMap(QVariantMap{{"userName", user},          {"profileName", profile},  {"operationType", type},
                       {"operationDetailedType", detailed}, {"operationStartType", start}, {"actionType", action},
                       {"serverType", 0}});
}

// The events due, an online start's sign-in check (run off the thread)
// answered among them.
void drainEvents()
{
    settleSignInChecks();
}

class CoreOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Timing::setClock(&clock);
        auto factory = [this](SolvaneCoreOperationsCoordinator *c, const CoreOperationRequest &) {
            auto controller = std::make_shared<RecordingController>(c);
            made.push_back(controller);
            return controller;
        };
        coordinator.setBackupControllerFactory(factory);
        coordinator.setRestoreControllerFactory(factory);
        QObject::connect(&coordinator, &SolvaneCoreOperationsCoordinator::operationRefused,
                         [this](const CoreOperationRequest &r) { refused << r; });
    }
    void TearDown() override
    {
        drainEvents();
        Timing::setClock(nullptr);
    }

    QVariantMap currentJobs() const
    {
        return PropertyList::readDictionary(SolvaneCoreOperationsCoordinator::currentJobsFilePath());
    }
    RecordingController *controllerFor(const QString &user, int type) const
    {
        return static_cast<RecordingController *>(coordinator.getOperationControllerForUser(user, type).get());
    }

    TestRoot root;
    Timing::FakeClock clock;
    SolvaneCoreOperationsCoordinator coordinator{processOperationsContext()};
    SolvaneCoreOperationEntry entry{&coordinator};
    std::vector<std::shared_ptr<RecordingController>> made;
    QList<CoreOperationRequest> refused;
};

TEST_F(CoreOperationsTest, EntryRefusesStartsNoControllerCouldFinish)
{
    struct Case {
        int type, detailed;
        QString user, profile;
        bool accepted;
    };
    const QList<Case> cases = {
        {0, 0, "acct", "alice", true},   {0, 1, "acct2", "alice", true}, {1, 8, "acct3", "alice", true},
        {2, 2, "acct4", "alice", true},  {3, 10, "acct5", "alice", true},
        {0, 9, "b1", "alice", false},  // the daemon's own Wi-Fi type
        {0, 2, "b2", "alice", false},  // a restore type on a backup
        {1, 0, "b3", "alice", false},  // an online type on a local backup
        {0, 12, "b4", "alice", false}, {0, -1, "b5", "alice", false},
        {4, 0, "b6", "alice", false},  // no such operation type
        {2, 8, "b7", "alice", false},
        {0, 0, "", "alice", false},       // no account
        {0, 0, "../x", "alice", false},   // an account that is no name
        {0, 0, "b8", "", false},          // no profile
    };
    for (const Case &c : cases) {
        entry.receivedCoreOperationMessageWithDetails(request(c.user, c.profile, c.type, c.detailed));
        settleSignInChecks();
        EXPECT_EQ(coordinator.doesOperationExistForUser(c.user, c.type), c.accepted)
            << c.type << "/" << c.detailed << " " << c.user.toStdString();
    }
    // A refused start leaves nothing in the current-jobs file.
    const QVariantMap jobs = currentJobs();
    for (const char *u : {"b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8"})
        EXPECT_FALSE(jobs.contains(QLatin1String(u))) << u;
}

TEST_F(CoreOperationsTest, RestoresAreRefusedWithoutARestoreController)
{
    SolvaneCoreOperationsCoordinator bare{processOperationsContext()};
    bare.setRestoreControllerFactory(nullptr);
    SolvaneCoreOperationEntry bareEntry(&bare);
    bareEntry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 2, 2));
    settleSignInChecks();
    EXPECT_FALSE(bare.doesOperationExistForUser("acct", 2));
}

TEST_F(CoreOperationsTest, SecondBackupWaitsThreeSecondsThenIsRefused)
{
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0));
    settleSignInChecks();
    ASSERT_TRUE(controllerFor("acct", 0));
    // Same user in another profile, and a local backup: both share the slot.
    entry.receivedCoreOperationMessageWithDetails(request("acct", "bob", 0, 0));
    settleSignInChecks();
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 1, 8));
    settleSignInChecks();
    EXPECT_TRUE(refused.isEmpty()) << "the wait is not over yet";
    clock.advance(2999);
    EXPECT_TRUE(refused.isEmpty());
    clock.advance(1);
    ASSERT_EQ(refused.size(), 2);
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(controllerFor("acct", 0)->profileName(), "alice");
}

TEST_F(CoreOperationsTest, SecondBackupStartsWhenTheFirstEndsDuringTheWait)
{
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0));
    settleSignInChecks();
    RecordingController *first = controllerFor("acct", 0);
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 1));
    settleSignInChecks();
    clock.advance(1000);
    first->complete();
    drainEvents();
    clock.advance(1000);
    ASSERT_TRUE(refused.isEmpty());
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(controllerFor("acct", 0)->OperationDetailedType(), 1);
}

TEST_F(CoreOperationsTest, ABackupIsAnsweredBusyWhileAnOutsideRunHoldsTheEngines)
{
    bool held = true;
    coordinator.setBackupHoldCheck([&] { return held; });
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0));
    settleSignInChecks();
    clock.advance(3000);
    ASSERT_EQ(refused.size(), 1) << "a backup started while the engines were held";
    EXPECT_TRUE(made.empty());
    // A restore is not held; a backup starts once the hold is over.
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 2, 2));
    settleSignInChecks();
    EXPECT_EQ(made.size(), 1u);
    held = false;
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0));
    settleSignInChecks();
    EXPECT_EQ(made.size(), 2u);
    EXPECT_EQ(refused.size(), 1);
}

TEST_F(CoreOperationsTest, RestoreCollisionIsRefusedAtOnceAndDoesNotBlockOnABackup)
{
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0));
    settleSignInChecks();
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 2, 2));
    settleSignInChecks();
    EXPECT_TRUE(coordinator.doesOperationExistForUser("acct", 2)) << "a backup does not hold the restore slot";
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 3, 10));
    settleSignInChecks();
    EXPECT_EQ(refused.size(), 1) << "no wait for restores";
}

TEST_F(CoreOperationsTest, PendingRestartKeepsOnlyTheLatestRequest)
{
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0));
    settleSignInChecks();
    const CoreOperationRequest older = request("acct", "alice", 0, 0, 0, 0);
    const CoreOperationRequest newer = request("acct", "alice", 0, 1);
    coordinator.startOperationOncePreviousCancelledOperationCompletesWithDetails(older);
    coordinator.startOperationOncePreviousCancelledOperationCompletesWithDetails(newer);
    EXPECT_EQ(coordinator.pendingOperationForUser("acct").value("Backup"), newer);

    controllerFor("acct", 0)->complete();
    drainEvents();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(controllerFor("acct", 0)->OperationDetailedType(), 1);
    EXPECT_TRUE(coordinator.pendingOperationForUser("acct").isEmpty());
}

// Once the daemon's end has begun nothing starts: not a window's fresh
// start (answered as refused), not a start that waited out a busy slot,
// not the restart queued behind the run the end stops.
TEST_F(CoreOperationsTest, NothingStartsOnceTheDaemonsEndBegan)
{
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0));
    settleSignInChecks();
    ASSERT_EQ(made.size(), 1u);
    coordinator.startOperationOncePreviousCancelledOperationCompletesWithDetails(request("acct", "alice", 0, 1));
    // A second backup waits for the busy slot when the end begins.
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0));
    settleSignInChecks();
    coordinator.refuseNewStarts();
    EXPECT_TRUE(coordinator.pendingOperationForUser("acct").isEmpty());

    controllerFor("acct", 0)->complete();
    drainEvents();
    clock.advance(3000);
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0));
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 2, 2));
    settleSignInChecks();
    EXPECT_EQ(made.size(), 1u) << "a run began after the daemon's end";
    EXPECT_FALSE(controllerFor("acct", 0));
    EXPECT_EQ(refused.size(), 3);
}

TEST_F(CoreOperationsTest, CurrentJobsEntryLivesExactlyAsLongAsTheOperation)
{
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0, 0, 1));
    settleSignInChecks();
    const QString path = SolvaneCoreOperationsCoordinator::currentJobsFilePath();
    const QVariantList jobs = currentJobs().value("acct").toList();
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs.first().toMap(), (QVariantMap{{"profileName", "alice"},
                                                 {"operationDetailedType", 0},
                                                 {"operationStartType", 1},
                                                 {"operationType", 0}}));
    // Root's file, readable by the applications, written under its lock.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(QFileInfo::exists(FileLock::lockPath(path)));

    controllerFor("acct", 0)->complete();
    EXPECT_FALSE(currentJobs().contains("acct"));
    EXPECT_FALSE(coordinator.doesOperationExistForUser("acct", 0));
}

TEST_F(CoreOperationsTest, CurrentJobsRemovalRules)
{
    auto add = [&](int detailed, const QString &profile = QStringLiteral("alice")) {
        coordinator.updateCurrentJobsFileWithDetails(request("acct", profile, detailed == 8 ? 1 : 0, detailed), true);
    };
    // A Wi-Fi local backup (9) completes against the entry registered as 8.
    add(8);
    coordinator.removeJobFromCurrentJobWithOperationType(9, "acct", "alice");
    EXPECT_FALSE(currentJobs().contains("acct"));
    // Two identical entries both go at the first matching completion; an
    // unmatched completion changes nothing.
    add(0);
    add(0);
    add(1);
    coordinator.removeJobFromCurrentJobWithOperationType(0, "acct", "alice");
    ASSERT_EQ(currentJobs().value("acct").toList().size(), 1);
    coordinator.removeJobFromCurrentJobWithOperationType(5, "acct", "alice");
    EXPECT_EQ(currentJobs().value("acct").toList().size(), 1);
    // An entry is its profile's own: the account's completion at another
    // profile, even one recorded earlier, leaves it.
    coordinator.removeJobFromCurrentJobWithOperationType(1, "acct", "alice");
    add(0, "bob");
    add(0);
    coordinator.removeJobFromCurrentJobWithOperationType(0, "acct", "alice");
    const QVariantList left = currentJobs().value("acct").toList();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().toMap().value("profileName").toString(), "bob");
}

TEST_F(CoreOperationsTest, ConcurrentCurrentJobsWritersLoseNothing)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 10; ++i)
                coordinator.updateCurrentJobsFileWithDetails(request(QStringLiteral("u%1").arg(t), "alice", 0, 0), true);
        });
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(currentJobs().value(QStringLiteral("u%1").arg(t)).toList().size(), 10);
}

TEST_F(CoreOperationsTest, CompletionFromAnotherThreadReleasesTheControllerOnTheCoordinatorThread)
{
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0));
    settleSignInChecks();
    std::weak_ptr<RecordingController> weak = made.back();
    made.clear();
    std::thread worker([this] { controllerFor("acct", 0)->complete(); });
    worker.join();
    EXPECT_FALSE(coordinator.doesOperationExistForUser("acct", 0));
    EXPECT_FALSE(weak.expired()) << "released only by the coordinator's thread";
    drainEvents();
    EXPECT_TRUE(weak.expired());
}

TEST_F(CoreOperationsTest, StopPauseAndResumeReachTheRunningOperationOnly)
{
    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0));
    settleSignInChecks();
    RecordingController *c = controllerFor("acct", 0);
    // An empty slot ignores them.
    entry.receivedCoreOperationMessageWithDetails(request("other", "alice", 0, 0, 3));
    settleSignInChecks();
    CoreOperationRequest stop = request("acct", "alice", 0, 0, 3);
    stop.operationData = QVariantMap{{"cancelType", 5}};
    entry.receivedCoreOperationMessageWithDetails(stop);
    settleSignInChecks();
    EXPECT_EQ(c->opModelData().operationCancellationType(), 5);
    // The stop of the same operation for device deletion while it stops
    // has no manager to reach here; the kept reason is the first one once
    // it is no longer running.
    c->opModelData().setOperationCurrentState(SolvaneOperationDataModel::kStopped);
    entry.stopAllCoreOperationsForUser("acct", "alice");
    EXPECT_EQ(c->opModelData().operationCancellationType(), 5);
}

} // namespace

// The used quota grows by the backed-up megabytes; a stored total is kept,
// and a missing one is never invented.
TEST_F(CoreOperationsTest, QuotaDetailsAddTheBackedUpMegabytesWithoutInventingATotal)
{
    RecordingController controller(&coordinator);
    controller.beginOperationWithDetails(request("alice", "bob", 0, 0));
    Daemon::DaemonSupportFileManager files;
    files.setProfileName("bob");
    files.setSolvaneUserName("alice");
    const QString path = files.pathForApplicationFile(DaemonFileCode::UserDetailsPath);
    ASSERT_FALSE(path.isEmpty());
    root.makeDir(Paths::unrooted(QFileInfo(path).absolutePath()));

    ASSERT_TRUE(controller.updateQuotaDetails(2.0 * 1048576));
    QVariantMap d = PropertyList::readDictionary(path);
    EXPECT_EQ(HavrelExtension::decryptedString(d.value("USEDQUOTASIZE").toString()), "2.000000");
    EXPECT_FALSE(d.contains("TOTALQUOTASIZE"));

    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"TOTALQUOTASIZE", HavrelExtension::encryptedString("5120.5")},
                                                          {"USEDQUOTASIZE", -3}}));
    ASSERT_TRUE(controller.updateQuotaDetails(1048576));
    d = PropertyList::readDictionary(path);
    EXPECT_EQ(HavrelExtension::decryptedString(d.value("USEDQUOTASIZE").toString()), "1.000000");
    EXPECT_EQ(HavrelExtension::decryptedString(d.value("TOTALQUOTASIZE").toString()), "5120.500000");
    controller.complete();
}

// Before a sleep a running backup whose user wants the machine kept awake
// arms the wake alarm 40 s ahead and keeps the scheduler out of it; with no
// such backup the scheduler arms its own wake; after a wake the scheduler
// forgets its arrangement.
TEST_F(CoreOperationsTest, SleepIsHeldByAWakefulBackupOrHandedToTheScheduler)
{
    int schedulerWakes = 0, schedulerResets = 0;
    bool scheduledJobHolds = false;
    coordinator.setSchedulerSleepHooks({[&] { return scheduledJobHolds; }, [&] { ++schedulerWakes; },
                                        [&] { ++schedulerResets; }});
    const QString alarm = root.file("/sys/class/rtc/rtc0/wakealarm");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(alarm).path()));
    auto alarmValue = [&] {
        QFile f(alarm);
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : -1;
    };
    auto wantsWaking = [&](bool on) {
        const QString defaults = root.file("/home/alice/.local/share/Solvane/AppDefaultSettings.plist");
        QDir().mkpath(QFileInfo(defaults).path());
        ASSERT_TRUE(PropertyList::writeFile(defaults, QVariantMap{{"acct", QVariantMap{{"SleepWakeupModeKey", on}}}}));
    };

    // No backup: the scheduler wakes the machine for its next job.
    coordinator.manageSystemSleepForCoreOperations(true);
    EXPECT_EQ(schedulerWakes, 1);

    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0));

    settleSignInChecks();
    ASSERT_NE(controllerFor("acct", 0), nullptr);

    // A backup of a user who does not ask to be kept awake holds nothing.
    wantsWaking(false);
    coordinator.manageSystemSleepForCoreOperations(true);
    EXPECT_EQ(schedulerWakes, 2);

    // One who asks: the alarm is armed 40 s ahead, the scheduler stays out.
    wantsWaking(true);
    ASSERT_TRUE(QFile(alarm).open(QIODevice::WriteOnly));
    const qint64 before = Timing::now().toSecsSinceEpoch();
    coordinator.manageSystemSleepForCoreOperations(true);
    EXPECT_GE(alarmValue(), before + 40);
    EXPECT_LE(alarmValue(), Timing::now().toSecsSinceEpoch() + 40);
    EXPECT_EQ(schedulerWakes, 2);

    // A refused alarm still holds the machine for the backup.
    ASSERT_TRUE(QFile::remove(alarm));
    EXPECT_TRUE(coordinator.shouldPreventSleepForOngoingInteractiveOperation());
    coordinator.manageSystemSleepForCoreOperations(true);
    EXPECT_EQ(schedulerWakes, 2);

    // A running scheduled job holds it before anything is asked.
    controllerFor("acct", 0)->complete();
    scheduledJobHolds = true;
    coordinator.manageSystemSleepForCoreOperations(true);
    EXPECT_EQ(schedulerWakes, 2);

    coordinator.manageSystemSleepForCoreOperations(false);
    EXPECT_EQ(schedulerResets, 1);
}

// Stop and restart: the running online backup is stopped with the given
// cancel type, the set enumerated again, and the backup queued to start once
// the stopped one has ended; network-drive and scheduled backups are not
// queued, and a change of the account's kind re-enumerates every profile.
TEST_F(CoreOperationsTest, StopAndRestartReEnumeratesAndQueuesTheStoppedBackup)
{
    QList<QVariantMap> enumerations;
    QStringList restartedUsers;
    entry.setEnumerationHooks({[&](const QVariantMap &r) { enumerations << r; },
                               [&](const QString &user) { restartedUsers << user; }});
    struct Case {
        const char *name;
        int detailed;
        int start;
        int cancelType;
        bool queued;
    };
    const Case cases[] = {
        {"interactive online backup", 0, 0, 5, true},
        {"dedup state change", 0, 0, 9, true},
        {"network drive", 1, 0, 5, false},
        {"scheduled backup", 0, 1, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        enumerations.clear();
        restartedUsers.clear();
        entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, c.detailed, 0, c.start));
        settleSignInChecks();
        RecordingController *running = controllerFor("acct", 0);
        ASSERT_NE(running, nullptr);

        entry.stopBackupAndRestartEnumerationAndBackupWithDetails(
            {{"userName", "acct"}, {"profileName", "alice"}, {"cancelType", c.cancelType}});
        if (c.detailed == 1) {
            EXPECT_EQ(running->opModelData().operationCancellationType(), 0) << "a network-drive backup is left alone";
        } else {
            EXPECT_EQ(running->opModelData().operationCancellationType(), c.cancelType);
        }
        if (c.cancelType == 9) {
            EXPECT_EQ(restartedUsers, QStringList{"acct"});
            EXPECT_TRUE(enumerations.isEmpty());
        } else {
            ASSERT_EQ(enumerations.size(), 1);
            EXPECT_EQ(enumerations.first(),
                      (QVariantMap{{"Username", "acct"}, {"Profile", "alice"}, {"BackupsetType", "Online"}}));
        }
        const QHash<QString, CoreOperationRequest> pending = coordinator.pendingOperationForUser("acct");
        EXPECT_EQ(pending.contains("Backup"), c.queued);
        if (c.queued)
            EXPECT_EQ(int(pending.value("Backup").startType()), c.start);

        // The stopped backup ends; a queued one takes its place.
        running->complete();
        drainEvents();
        if (auto next = controllerFor("acct", 0)) {
            EXPECT_TRUE(c.queued);
            next->complete();
            drainEvents();
        }
        EXPECT_EQ(controllerFor("acct", 0), nullptr);
    }
}

// At completion a soft-link marker has the repository database rebuilt,
// except after a lost connection; the marker goes either way. A scheduled
// job's end reaches the scheduler.
TEST_F(CoreOperationsTest, CompletionRebuildsTheRepositoryAfterLinksAndTellsTheScheduler)
{
    QStringList rebuilt;
    int schedulerResets = 0;
    coordinator.setCompletionHooks({[&](const QString &profile) { rebuilt << profile; }, [&] { ++schedulerResets; }});
    const QString marker = root.file("/home/alice/.local/share/Solvane/Root/acct/tempSoftLink.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(marker).path()));

    for (const bool lostConnection : {false, true}) {
        SCOPED_TRACE(lostConnection ? "lost connection" : "completed");
        ASSERT_TRUE(PropertyList::writeFile(marker, QVariantMap{{"isSoftLinkPresent", 1}}));
        entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0, 0, 1));
        settleSignInChecks();
        RecordingController *running = controllerFor("acct", 0);
        ASSERT_NE(running, nullptr);
        if (lostConnection) {
            SolvaneOperationErrorDataModel error;
            error.setErrorDescription(SolvaneCoreOperationsCoordinator::kNetworkRetryDescription);
            running->taskCompleteStatusUpadateInAllLogFiles(2, running->opProgressDict(), std::nullopt, error);
        }
        running->complete();
        EXPECT_FALSE(QFileInfo::exists(marker));
    }
    EXPECT_EQ(rebuilt, QStringList{"alice"});
    EXPECT_EQ(schedulerResets, 2);
}

namespace {

// An operation runs with the registry and logger its coordinator was made
// with: here a logger of the test's own, and the process's stays clean.
TEST(CoreOperationsContext, AnOperationTracesThroughTheLoggerItsCoordinatorWasMadeWith)
{
    TestRoot root;
    HVBackupProgressLogger mine;
    HVBackupProgressLogger *shared = HVBackupProgressLogger::progressLogger();
    const QString sharedBefore = shared->mScheduleTraceMsgs();
    SolvaneCoreOperationsCoordinator coordinator{CoreOperationsContext{UserDS::userDsObject(), &mine}};
    std::vector<std::shared_ptr<RecordingController>> made;
    coordinator.setBackupControllerFactory([&made](SolvaneCoreOperationsCoordinator *c, const CoreOperationRequest &) {
        auto controller = std::make_shared<RecordingController>(c);
        made.push_back(controller);
        return controller;
    });
    SolvaneCoreOperationEntry entry{&coordinator};

    entry.receivedCoreOperationMessageWithDetails(request("acct", "alice", 0, 0));

    settleSignInChecks();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made.front()->begun);
    EXPECT_TRUE(coordinator.doesOperationExistForUser("acct", 0));
    EXPECT_TRUE(mine.mScheduleTraceMsgs().contains("Inside performActionForOperation"))
        << mine.mScheduleTraceMsgs().toStdString();
    EXPECT_EQ(shared->mScheduleTraceMsgs(), sharedBefore);

    made.front()->complete();
    drainEvents();
    EXPECT_FALSE(coordinator.doesOperationExistForUser("acct", 0));
}

} // namespace
