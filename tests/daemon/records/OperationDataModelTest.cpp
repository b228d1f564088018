// The operation record's state steps: which steps move which states, that
// the first cause of an end wins, and that racing threads leave exactly one
// outcome.
#include "records/SolvaneOperationDataModel.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Model = SolvaneOperationDataModel;

// One row of the step table: the name runStep understands, the state the model is put in, whether
// the step should report a move, and the state expected afterwards. As the rows use them, 0 is
// running, 1 paused, 2 stopped, 3 failed and 4 completed.
struct StepCase {
    const char *step;
    int from;
    bool moved;
    int to;
};

// Gives the steps one signature so that the table can drive them. A name that matches none of the
// comparisons runs as a completion, so a new step needs its own branch here before it gets a row.
bool runStep(Model &m, const std::string &step)
{
    if (step == "pause")
        return m.pauseOperationState();
    if (step == "resume")
        return m.resumeOperationState();
    if (step == "stop")
        return m.requestStop();
    if (step == "critical")
        return m.recordCriticalError(1005);
    if (step == "failure")
        return m.recordFailure();
    // Completion returns the resulting state and not a bool, so the move is worked out by
    // comparing with the state read beforehand. From 0 it returns 4, which counts as moved; from 2
    // it returns 2, which does not.
    const int before = m.operationCurrentState();
    return m.completeOperationState() != before;
}

TEST(OperationDataModel, StepsMoveOnlyTheStatesTheyMayLeave)
{
    // A critical error moves the running state but not the paused one, while a plain failure moves
    // both. No row leaves an ended state (2, 3 or 4).
    const StepCase cases[] = {
        {"pause", 0, true, 1},     {"pause", 1, false, 1},    {"pause", 2, false, 2},
        {"resume", 1, true, 0},    {"resume", 0, false, 0},   {"resume", 4, false, 4},
        {"stop", 0, true, 2},      {"stop", 1, true, 2},      {"stop", 3, false, 3},
        {"stop", 4, false, 4},     {"critical", 0, true, 3},  {"critical", 1, false, 1},
        {"critical", 2, false, 2}, {"critical", 3, false, 3}, {"failure", 0, true, 3},
        {"failure", 1, true, 3},   {"failure", 2, false, 2},  {"failure", 4, false, 4},
        {"complete", 0, true, 4},  {"complete", 1, true, 4},  {"complete", 2, false, 2},
        {"complete", 3, false, 3},
    };
    for (const StepCase &c : cases) {
        // A fresh model for each row keeps an error code or state left by one step from
        // influencing the next.
        Model m;
        m.setOperationCurrentState(c.from);
        EXPECT_EQ(runStep(m, c.step), c.moved) << c.step << " from " << c.from;
        EXPECT_EQ(m.operationCurrentState(), c.to) << c.step << " from " << c.from;
    }
}

TEST(OperationDataModel, TheFirstCauseOfAnEndStays)
{
    Model m;
    EXPECT_TRUE(m.recordCriticalError(1005));
    // The first error has already moved the record to failed, so the second is refused and 1005
    // stays as the code. Completing afterwards returns the failed state instead of turning it into
    // a success.
    EXPECT_FALSE(m.recordCriticalError(1008));
    EXPECT_FALSE(m.requestStop());
    EXPECT_EQ(m.operationErrorCode(), 1005);
    EXPECT_EQ(m.completeOperationState(), Model::kFailed);
    EXPECT_TRUE(m.shouldExitOperation());

    // A completion after a stop keeps the stop: the run is reported as
    // cancelled.
    Model stopped;
    EXPECT_TRUE(stopped.requestStop());
    EXPECT_EQ(stopped.completeOperationState(), Model::kStopped);
    EXPECT_EQ(stopped.operationErrorCode(), 0);
}

TEST(OperationDataModel, ProgressCodesOnlyRise)
{
    Model m;
    EXPECT_TRUE(m.raiseEngineFileCreationState(4001));
    // A raise succeeds when the code is higher than the stored one. After 4001, 4000 is refused
    // and changes nothing, while 4002 is taken.
    EXPECT_FALSE(m.raiseEngineFileCreationState(4000));
    EXPECT_TRUE(m.raiseEngineFileCreationState(4002));
    EXPECT_EQ(m.engineFileCreationState(), 4002);

    EXPECT_TRUE(m.raiseEnginesProcessingState(1));
    EXPECT_TRUE(m.raiseEnginesProcessingState(2));
    EXPECT_FALSE(m.raiseEnginesProcessingState(2)) << "a second 'all engines done' is ignored";
    EXPECT_FALSE(m.raiseEnginesProcessingState(1));
    EXPECT_EQ(m.enginesProcessingState(), 2);

    // Link generation is asked only while nothing was asked.
    EXPECT_TRUE(m.raiseLinkEngineFileCreationState(5000));
    // An equal code is refused too, so the return value tells a caller whether its request was the
    // first.
    EXPECT_FALSE(m.raiseLinkEngineFileCreationState(5000));
    EXPECT_TRUE(m.raiseLinkEngineFileCreationState(5001));
    EXPECT_FALSE(m.raiseLinkEngineFileCreationState(5000));
    EXPECT_TRUE(m.raiseLinkEngineFileCreationState(5002));
}

TEST(OperationDataModel, NamesAndRequestDerivedFields)
{
    Model m;
    m.setOperationType(3);
    m.setOperationDetailedType(11);
    EXPECT_EQ(m.operationNameForTrace(), "LocalRestore");
    // The detailed type is still 11 here, yet the name follows the new operation type.
    m.setOperationType(0);
    EXPECT_EQ(m.operationNameForTrace(), "OnlineBackup");

    using Detailed = CoreOperationDetailedType;
    // The presence of the key decides, not its value: a null string still gives 1. The last case
    // has the key but another detailed type, and gives 0.
    EXPECT_EQ(Model::trashRestoreTypeFor(Detailed::OnlineRestoreTrashOp, {{"newDBVorn", QString()}}), 1);
    EXPECT_EQ(Model::trashRestoreTypeFor(Detailed::OnlineRestoreTrashOp, {}), 0);
    EXPECT_EQ(Model::trashRestoreTypeFor(Detailed::OnlineRestoreOp, {{"newDBVorn", 1}}), 0);

    using Cancel = CoreOperationCancelType;
    using Start = CoreOperationStartType;
    // For the same cancel type the start type picks the wording.
    EXPECT_EQ(Model::cancellationReasonText(Cancel::ForAnotherOperation, Start::VornCDPStartType),
              "as interactive/scheduled backup is initiated");
    EXPECT_EQ(Model::cancellationReasonText(Cancel::ForAnotherOperation, Start::InteractiveStartType), "by the user");
    EXPECT_EQ(Model::cancellationReasonText(Cancel::ScheduleCutOff, Start::ScheduleStartType, "10:30 PM"),
              "due to cut off time (10:30 PM) set by you.\nSome files selected for backup may not have been backed up");
    EXPECT_EQ(Model::cancellationReasonText(Cancel(7), Start::InteractiveStartType), "");
    for (int type = 0; type <= 9; ++type)
        EXPECT_EQ(Model::shouldRestartScheduleForCancellationType(type), type == 3 || type == 4 || type == 5 || type == 9)
            << type;

    m.addOperationExtraDataKey(Model::kEDMissingBackupsetContent);
    // Adding a key again leaves its value at 1; it is a marker, not a counter.
    m.addOperationExtraDataKey(Model::kEDMissingBackupsetContent);
    EXPECT_EQ(m.operationExtraData(), (QVariantMap{{"EDMissingBackupsetContent", 1}}));
}

// A stop from the channel, critical errors from several engines and the
// manager's completion, all at once: one of them decides, the record shows
// that one, and the outcome is reported once.
TEST(OperationDataModel, RacingEndsLeaveExactlyOneOutcome)
{
    // The order in which the threads get through differs from run to run, so the race is repeated
    // with a new record each time.
    for (int round = 0; round < 300; ++round) {
        Model m;
        std::atomic<int> winners{0};
        std::atomic<int> reports{0};
        std::atomic<qint64> winningCode{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            // The threads spin until the flag is set, so that they make their calls close together
            // and not one after another as they are created. The index is captured by value
            // because the loop goes on changing it.
            threads.emplace_back([&, t] {
                while (!go.load()) {
                }
                bool won = false;
                if (t == 0)
                    won = m.requestStop();
                else if (t == 5)
                    won = m.completeOperationState() == Model::kCompleted;
                else if ((won = m.recordCriticalError(1000 + t)))
                    winningCode = 1000 + t;
                if (won)
                    ++winners;
                // Each thread claims the report after its own attempt, whether it won or lost. By
                // then some thread has ended the operation, and just one claim may succeed.
                if (m.claimOutcomeReport())
                    ++reports;
            });
        }
        go = true;
        for (std::thread &th : threads)
            th.join();
        const int state = m.operationCurrentState();
        ASSERT_EQ(reports.load(), 1);
        ASSERT_EQ(winners.load(), 1) << "state " << state;
        // Threads 1 to 4 offer codes 1001 to 1004. If one of them won, the record must hold
        // exactly its code; if the stop or the completion won, the code must still be 0.
        ASSERT_EQ(m.operationErrorCode(), state == Model::kFailed ? winningCode.load() : 0);
    }
}

} // namespace
