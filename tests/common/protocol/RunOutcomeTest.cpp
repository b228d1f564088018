// A run's outcome in the final frames: read from today's bytes, written back
// to the same bytes, and the failure kind each frame kind is read as.
#include "channel/ClientChannelMessage.h"
#include "protocol/RunOutcome.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QByteArray body(const QVariantMap &frame) { return ClientChannelMessage::bodyForMessage(frame); }

QVariantMap parsed(const QByteArray &bytes) { return QJsonDocument::fromJson(bytes).object().toVariantMap(); }

// The outcome's own keys taken out of a completion, so that only the codec
// can put them back.
OperationProgressMessage withoutOutcome(OperationProgressMessage m)
{
    m.completionStatus.reset();
    if (m.statsData) {
        for (const char *key : {"errorString", "fileCountConsideredForEngine", "fileCountSuccessForEngine",
                                "fileCountFailureForEngine"})
            m.statsData->remove(QLatin1String(key));
    }
    return m;
}

} // namespace

TEST(RunOutcome, CompletionFramesRoundTripByteForByte)
{
    const QByteArray stats = R"("DidFailureCountMismatchOccur":false,"endTime":"Dec 28, 2026 18:09:40",)";
    struct Case {
        const char *name;
        QByteArray frame;
        RunStatus status;
        RunFailureKind kind;
        RunCounts counts;
    } cases[] = {
        {"success",
         R"({"operationData":{"completionStatus":0,"shouldShowDisplaySummary":"1","statsData":{)" + stats +
             R"("fileCountConsideredForEngine":"17","fileCountSuccessForEngine":"16","startTime":"Dec 28, 2026 18:02:11"}},)"
             R"("operationDetailedType":0,"operationStartType":0,"operationType":0,"profileName":"ann","progressType":6,)"
             R"("type":"operationProgress","userName":"ann@example.com"})",
         RunStatus::Success, RunFailureKind::None, {17, 16, std::nullopt}},
        {"failure with failed files",
         R"({"operationData":{"completionStatus":1,"shouldShowDisplaySummary":"1","statsData":{)" + stats +
             R"("errorString":"Unable to continue the operation.\n1 file failed","fileCountConsideredForEngine":"17",)"
             R"("fileCountFailureForEngine":"1","fileCountSuccessForEngine":"16","startTime":"Dec 28, 2026 18:02:11"}},)"
             R"("operationDetailedType":0,"operationStartType":0,"operationType":0,"profileName":"ann","progressType":6,)"
             R"("type":"operationProgress","userName":"ann@example.com"})",
         RunStatus::Failure, RunFailureKind::Other, {17, 16, 1}},
        {"refused start, reason only",
         R"({"operationData":{"completionStatus":1,"shouldShowDisplaySummary":"1","statsData":{"errorString":)"
         R"("Unable to continue.\nReason: Encryption verification failed."}},"operationDetailedType":8,)"
         R"("operationStartType":0,"operationType":1,"profileName":"ann","progressType":6,"type":"operationProgress",)"
         R"("userName":"ann@example.com"})",
         RunStatus::Failure, RunFailureKind::EncryptionVerification, {}},
        {"cancelled by a set change",
         R"({"operationData":{"IsBackupSetChange":"Progress","completionStatus":2,"shouldShowDisplaySummary":"0",)"
         R"("statsData":{)" + stats +
             R"("fileCountConsideredForEngine":"3","fileCountSuccessForEngine":"0","startTime":"Dec 28, 2026 18:02:11"}},)"
             R"("operationDetailedType":0,"operationStartType":1,"operationType":0,"profileName":"ann","progressType":6,)"
             R"("type":"operationProgress","userName":"ann@example.com"})",
         RunStatus::Cancelled, RunFailureKind::None, {3, 0, std::nullopt}},
        {"version restore, no stats",
         R"({"operationData":{"completionStatus":0,"restoreLocation":"/home/ann/Restored","versionRestoreType":1},)"
         R"("operationDetailedType":6,"operationStartType":0,"operationType":2,"profileName":"ann","progressType":6,)"
         R"("type":"operationProgress","userName":"ann@example.com"})",
         RunStatus::Success, RunFailureKind::None, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<OperationProgressMessage> message =
            OperationProgressMessage::decode(QJsonDocument::fromJson(c.frame).object());
        ASSERT_TRUE(message);
        const std::optional<RunOutcome> outcome = RunOutcome::fromCompletion(*message);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, c.status);
        EXPECT_EQ(outcome->failureKind, c.kind);
        EXPECT_EQ(outcome->counts, c.counts);
        EXPECT_EQ(outcome->user, "ann@example.com");
        EXPECT_EQ(outcome->profile, "ann");

        OperationProgressMessage rebuilt = withoutOutcome(*message);
        RunOutcome::writeCompletion(*outcome, rebuilt);
        EXPECT_EQ(body(rebuilt.toMap()), c.frame);
    }
}

TEST(RunOutcome, OnlyACompletionWithAStatusIsAnOutcome)
{
    OperationProgressMessage progress;
    progress.progressType = OperationProgressType::FileProgress;
    progress.completionStatus = OperationCompletionStatus::Failure;
    EXPECT_FALSE(RunOutcome::fromCompletion(progress));
    progress.progressType = OperationProgressType::Completed;
    progress.completionStatus.reset();
    EXPECT_FALSE(RunOutcome::fromCompletion(progress));
}

TEST(RunOutcome, OlderFinalFramesRoundTripByteForByte)
{
    struct Case {
        const char *name;
        QByteArray frame;
        RunStatus status;
        RunFailureKind kind;
    } cases[] = {
        {"failure",
         R"({"State":"FailWithError","UserName":"a@example.com","data":{"ErrorString":"The restore failed",)"
         R"("filesConsideredForBackup":"7"},"operation":"IntRestore","type":"Progress"})",
         RunStatus::Failure, RunFailureKind::Other},
        {"device deleted",
         R"({"State":"FailWithError","UserName":"a@example.com","data":{"ErrorString":"Unable to proceed as )"
         R"(Device is deleted/removed.","Profile":"alice","failureFileCount":2,"filesConsideredForBackup":"9",)"
         R"("succesFileCount":"7"},"operation":"IntBackup","type":"Progress"})",
         RunStatus::Failure, RunFailureKind::DeviceMissing},
        {"over quota",
         R"({"State":"FailWithOverQuota","UserName":"a@example.com","data":{"ErrorString":"over limit",)"
         R"("Profile":"alice","isRemoteStart":"0","isTimerBackup":1},"operation":"IntBackup","type":"Progress"})",
         RunStatus::Failure, RunFailureKind::QuotaExceeded},
        {"cut-off cancel",
         R"({"State":"Cancel","UserName":"a@example.com","data":{"ErrorString":"Backup stopped due to cut-off time )"
         R"((10:30:00 PM) set by you.","Profile":"alice"},"operation":"IntBackup","type":"Progress"})",
         RunStatus::Cancelled, RunFailureKind::None},
        {"success",
         R"({"State":"Success","UserName":"a@example.com","data":{"Profile":"alice","StartTime":"Dec 28, 2026",)"
         R"("succesFileCount":"4"},"operation":"IntLocalBackup","type":"Progress"})",
         RunStatus::Success, RunFailureKind::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap frame = parsed(c.frame);
        const std::optional<RunOutcome> outcome = RunOutcome::fromOlderFrame(frame);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, c.status);
        EXPECT_EQ(outcome->failureKind, c.kind);
        EXPECT_EQ(outcome->user, "a@example.com");
        EXPECT_EQ(outcome->job, frame.value("operation").toString());

        QVariantMap rebuilt = frame;
        QVariantMap record = rebuilt.value("data").toMap();
        record.remove("ErrorString");
        RunOutcome::writeOlderEnd(*outcome, record);
        rebuilt.insert("data", record);
        rebuilt.insert("State", RunOutcome::olderState(*outcome));
        EXPECT_EQ(body(rebuilt), c.frame);
    }
    const std::optional<RunOutcome> counted = RunOutcome::fromOlderFrame(parsed(cases[1].frame));
    EXPECT_EQ(counted->counts, (RunCounts{9, 7, 2}));
    for (const char *state : {"Start", "InProgress", "Retry", "SizeCalculated", ""})
        EXPECT_FALSE(RunOutcome::fromOlderEnd(QLatin1String(state), QVariantMap())) << state;
}

// Each frame kind keeps the rules its failures have always been read by:
// the older texts match the key's words case for case and treat a text
// under six characters as none; the completion's do not.
TEST(RunOutcome, FailureKindsFromTheReasonText)
{
    using K = RunFailureKind;
    struct Case {
        const char *text;
        K completion;
        K older;
    } cases[] = {
        {"Reason: Account has been cancelled.", K::AccountCancelled, K::AccountCancelled},
        {"Invalid Device ID", K::DeviceMissing, K::DeviceMissing},
        {"Failed to get the device information", K::DeviceMissing, K::DeviceMissing},
        {"Unable to proceed as device is deleted/removed.", K::Other, K::DeviceMissing},
        {"encryption verification failed", K::EncryptionVerification, K::EncryptionVerification},
        {"Reason: Encryption verification failed.", K::EncryptionVerification, K::Other},
        {"Reason: Quota exceeded. For further backups, upgrade your account.", K::QuotaExceeded, K::Other},
        {"The target disk was ejected", K::DestinationEjected, K::Other},
        {"Reason: Selected disk for local backup was ejected.", K::DestinationEjected, K::Other},
        {"oops", K::Other, K::Other},
        {"", K::Other, K::Other},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RunOutcome::completionFailureKind(QLatin1String(c.text)), c.completion) << c.text;
        EXPECT_EQ(RunOutcome::olderFailureKind(QLatin1String(c.text)), c.older) << c.text;
    }
}

TEST(RunOutcome, ObserversHearEachEndInTheOrderAdded)
{
    RunEndObservers observers;
    QStringList heard;
    observers.add([&](const RunOutcome &o) { heard << "first " + o.job; });
    observers.add({});
    observers.add([&](const RunOutcome &o) { heard << "second " + o.job; });
    RunOutcome outcome;
    outcome.job = "IntBackup";
    observers.publish(outcome);
    EXPECT_EQ(heard, QStringList({"first IntBackup", "second IntBackup"}));
}
