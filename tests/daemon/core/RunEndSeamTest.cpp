// Every job path ends through the daemon's one run-end list: the core
// coordinator's completion, the older job path's finishJob and the job
// runner's finish each publish the run's outcome once, with the failure kind
// decided where the failure was known.
#include "CoreOperationsTestContext.h"
#include "core/DaemonComposition.h"
#include "core/OlderJobPath.h"
#include "foundation/UserDS.h"
#include "operations/SolvaneCoreOperationEntry.h"
#include "operations/SolvaneCoreOperationMainController.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "platform/Timing.h"
#include "protocol/RunOutcome.h"
#include "runner/RunnerRun.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <QCoreApplication>

#include <functional>

#include <gtest/gtest.h>

namespace {

// The daemon's own job path, as its composition made it.
OlderJobPath &olderJobs() { return *DaemonComposition::processContext().olderJobs; }

const QString kUser = QStringLiteral("a@example.com");

// What the list heard while a test ran, and what a test looks at as it
// hears it (one observer for the process: the list keeps its observers).
std::vector<RunOutcome> *gHeard = nullptr;
std::function<void(const RunOutcome &)> gAlso;

void listen()
{
    static const bool added = [] {
        RunEndObservers::shared().add([](const RunOutcome &o) {
            if (gAlso)
                gAlso(o);
            if (gHeard)
                gHeard->push_back(o);
        });
        return true;
    }();
    (void)added;
}

// An older job that ends with the frame (and the kind) the test gives it.
struct EndingJob : OlderJobController {
    void begin() override {}
    void stopProcess(const BackupRestoreMessage &) override {}
    void pauseProcess() override {}
    void resumeProcess() override {}
    bool isPaused() const override { return false; }
    bool isRetry() const override { return false; }
    QVariantMap pauseStateInfo() const override { return {}; }
    void end(const QString &state, const QVariantMap &data, FailureKind kind = FailureKind::None)
    {
        noteFailureKind(kind);
        noteFinal(OlderJob::progressMessage("IntLocalBackup", state, kUser, data));
    }
};

// A core controller that ends with the completion the test gives it.
class EndingOperation : public SolvaneCoreOperationMainController {
public:
    using SolvaneCoreOperationMainController::SolvaneCoreOperationMainController;
    void beginOperationWithDetails(const CoreOperationRequest &details) override { initializeOperationWithDetails(details); }
    void end(OperationCompletionStatus status, const QString &reason)
    {
        OperationProgressMessage m = opProgressDict().withProgressType(OperationProgressType::Completed);
        m.completionStatus = status;
        m.statsData = QVariantMap{{"errorString", reason}, {"fileCountConsideredForEngine", "5"}};
        sendTCPMessageWithData(m);
        processOperationCompletion();
    }
    void operationDidStart() override {}
    void operationDidReceiveSuccessFileData(const OperationProgressDetails &) override {}
    void operationDidReceiveErrorFileData(const SolvaneOperationErrorDataModel &) override {}
    void operationDidStartRetry() override {}
    void operationDidCompleteEngineFileGeneration() override {}
    void operationDidCompleteWithStatus(int, const SolvaneCoreOperationStatsModel &,
                                        const std::optional<SolvaneOperationErrorDataModel> &) override
    {
    }
};

class RunEndSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
        listen();
        gHeard = &heard;
        Timing::setClock(&clock);
        root.makeDir("/var/lib/solvane");
        olderJobs().setFactory("IntLocalBackup", [this](const BackupRestoreMessage &) {
            return refuse ? nullptr : (job = std::make_shared<EndingJob>());
        });
    }
    void TearDown() override
    {
        olderJobs().setFactory("IntLocalBackup", {});
        UserDS::userDsObject()->removeOperation("IntLocalBackup", kUser, "alice");
        RunnerRun::shared().resetForTests();
        SettingsKeyTable::reset();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        gHeard = nullptr;
        gAlso = nullptr;
        Timing::setClock(nullptr);
    }
    bool startLocalBackup()
    {
        return olderJobs().checkForBackup(BackupRestoreMessage::request("IntLocalBackup", "Start", kUser, "alice"))
               == OlderJobPath::Result::Started;
    }

    TestRoot root;
    Timing::FakeClock clock;
    std::vector<RunOutcome> heard;
    std::shared_ptr<EndingJob> job;
    bool refuse = false;
};

} // namespace

TEST_F(RunEndSeam, AnOlderJobsEndIsHeardOnceWithTheKindItsJobDecided)
{
    ASSERT_TRUE(startLocalBackup());
    // The words name a device; the job knew it was the key.
    job->end("FailWithError", {{"ErrorString", "Invalid device id"}, {"Profile", "alice"}, {"succesFileCount", "2"}},
             FailureKind::EncryptionVerification);
    olderJobs().finishJob(kUser, "IntLocalBackup", "alice");
    ASSERT_EQ(heard.size(), 1u);
    const RunOutcome &o = heard.front();
    EXPECT_EQ(o.path, RunPath::Older);
    EXPECT_EQ(o.status, RunStatus::Failure);
    EXPECT_EQ(o.failureKind, FailureKind::EncryptionVerification);
    EXPECT_EQ(o.reason, "Invalid device id");
    EXPECT_EQ(o.counts.succeeded, 2);
    EXPECT_EQ(o.user, kUser);
    EXPECT_EQ(o.profile, "alice");
    EXPECT_EQ(o.job, "IntLocalBackup");
    EXPECT_EQ(o.startedAt, clock.now());
    EXPECT_FALSE(o.insideRunnerRun);
    EXPECT_EQ(o.finalFrame.value("State"), "FailWithError");

    // A job that sent no final frame, and a start its factory refused, end
    // too: as failures without a reason, so that nobody waits on them. The
    // refused one is answered as started (its set-up runs on the files read
    // ahead) and ends once.
    heard.clear();
    ASSERT_TRUE(startLocalBackup());
    olderJobs().finishJob(kUser, "IntLocalBackup", "alice");
    refuse = true;
    EXPECT_TRUE(startLocalBackup());
    ASSERT_EQ(heard.size(), 2u);
    for (const RunOutcome &ended : heard) {
        EXPECT_EQ(ended.status, RunStatus::Failure);
        EXPECT_EQ(ended.failureKind, FailureKind::Other);
        EXPECT_TRUE(ended.reason.isNull());
        EXPECT_TRUE(ended.finalFrame.isEmpty());
        EXPECT_EQ(ended.job, "IntLocalBackup");
    }
}

// A runner's run is an older job inside the runner: the job's end is marked
// as the runner's, and the run's own end follows once, with the cut-off
// told as the run's reason.
TEST_F(RunEndSeam, ARunnerRunIsHeardAsItsJobThenAsTheRun)
{
    RunnerRun &run = RunnerRun::shared();
    ASSERT_TRUE(run.begin({RunnerRun::Kind::Backup, kUser, "alice", {}, "Scheduled"}, {.stopEngines = [] {}}));
    ASSERT_TRUE(startLocalBackup());
    job->end("Cancel", {{"Profile", "alice"}});
    olderJobs().finishJob(kUser, "IntLocalBackup", "alice");
    ASSERT_TRUE(run.stopAtCutOff("10:30:00 PM"));
    run.finish(job->finalFrame());
    run.finish(job->finalFrame());
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].path, RunPath::Older);
    EXPECT_TRUE(heard[0].insideRunnerRun);
    EXPECT_EQ(heard[1].path, RunPath::Runner);
    EXPECT_FALSE(heard[1].insideRunnerRun);
    EXPECT_EQ(heard[1].status, RunStatus::Cancelled);
    EXPECT_EQ(heard[1].reason, RunnerRun::cutOffText("10:30:00 PM") + ".");
    EXPECT_EQ(heard[1].user, kUser);
    EXPECT_EQ(heard[1].job, "IntLocalBackup");
    EXPECT_EQ(heard[1].startedAt, clock.now());

    // Once the run is over, another job of the account is its own again.
    heard.clear();
    ASSERT_TRUE(startLocalBackup());
    job->end("Success", {{"Profile", "alice"}});
    olderJobs().finishJob(kUser, "IntLocalBackup", "alice");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].insideRunnerRun);
    EXPECT_EQ(heard[0].status, RunStatus::Success);
}

TEST_F(RunEndSeam, ACoreRunsCompletionIsHeardOnceAfterItsSlotIsFree)
{
    SolvaneCoreOperationsCoordinator coordinator{processOperationsContext()};
    SolvaneCoreOperationEntry entry{&coordinator};
    std::shared_ptr<EndingOperation> made;
    coordinator.setBackupControllerFactory([&made](SolvaneCoreOperationsCoordinator *c, const CoreOperationRequest &) {
        return made = std::make_shared<EndingOperation>(c);
    });
    bool slotFreeWhenHeard = false;
    gAlso = [&](const RunOutcome &) { slotFreeWhenHeard = !coordinator.doesOperationExistForUser(kUser, 0); };
    entry.receivedCoreOperationMessageWithDetails(CoreOperationRequest::fromMap(
        QVariantMap{{"userName", kUser}, {"profileName", "alice"}, {"operationType", 0}, {"operationDetailedType", 0},
                    {"operationStartType", 0}, {"actionType", 0}, {"serverType", 0}}));
    settleSignInChecks();
    ASSERT_TRUE(made);
    made->end(OperationCompletionStatus::Failure, "Reason: Quota exceeded. For further backups, upgrade your account.");
    made->end(OperationCompletionStatus::Failure, "again");
    gAlso = nullptr;
    ASSERT_EQ(heard.size(), 1u);
    const RunOutcome &o = heard.front();
    EXPECT_EQ(o.path, RunPath::Core);
    EXPECT_EQ(o.status, RunStatus::Failure);
    EXPECT_EQ(o.failureKind, FailureKind::QuotaExceeded);
    EXPECT_EQ(o.counts.considered, 5);
    EXPECT_EQ(o.user, kUser);
    EXPECT_EQ(o.profile, "alice");
    EXPECT_EQ(o.job, "Backup");
    EXPECT_EQ(o.startedAt, clock.now());
    EXPECT_TRUE(slotFreeWhenHeard);
}
