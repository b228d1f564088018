// A run's outcome in the final frames: read from today's bytes, written back
// to the same bytes, and the failure kind each frame kind is read as.
#include "channel/ClientChannelMessage.h"
#include "protocol/RunOutcome.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Goes through the channel's own encoder, so a byte comparison in these tests covers key order and
// spacing as well as the values.
QByteArray body(const QVariantMap &frame) { return ClientChannelMessage::bodyForMessage(frame); }

// Bytes that do not parse give an empty map and no error here, so a mistyped literal shows up
// later as a missing outcome. The map keeps its keys sorted.
QVariantMap parsed(const QByteArray &bytes) { return QJsonDocument::fromJson(bytes).object().toVariantMap(); }

// The outcome's own keys taken out of a completion, so that only the codec
// can put them back.
OperationProgressMessage withoutOutcome(OperationProgressMessage m)
{
    // The status sits beside statsData, not in it, so it is cleared even for a message without
    // stats. The message was passed by value, so the caller's copy keeps its outcome.
    m.completionStatus.reset();
    // Absent stats stay absent: an empty map created here would add a statsData key that the
    // version-restore frame does not have.
    if (m.statsData) {
        // Only these five keys go. Others, such as startTime and endTime, stay in the map because
        // the outcome is not expected to bring them back.
        for (const char *key : {"errorString", "failureKind", "fileCountConsideredForEngine", "fileCountSuccessForEngine",
                                "fileCountFailureForEngine"})
            m.statsData->remove(QLatin1String(key));
    }
    return m;
}

} // namespace

// Each literal is decoded, read as an outcome, stripped of that outcome and written again. The
// literals list their keys in sorted order, capitals first, because the maps come out that way; a
// new case with its keys in another order fails even when its content is right.
TEST(RunOutcome, CompletionFramesRoundTripByteForByte)
{
    // Two keys that the rebuilt message must carry through untouched. Both sort ahead of
    // errorString and the file counts, and the trailing comma means another key has to follow the
    // fragment.
    const QByteArray stats = R"("DidFailureCountMismatchOccur":false,"endTime":"Dec 28, 2026 18:09:40",)";
    struct Case {
        const char *name;
        QByteArray frame;
        RunStatus status;
        FailureKind kind;
        // Considered, succeeded, failed. A key that is missing reads as nullopt and not as zero:
        // the cancelled case has "fileCountSuccessForEngine":"0" and no failure count, which gives
        // {3, 0, nullopt}.
        RunCounts counts;
    } cases[] = {
        {"success",
         R"({"operationData":{"completionStatus":0,"shouldShowDisplaySummary":"1","statsData":{)" + stats +
             R"("fileCountConsideredForEngine":"17","fileCountSuccessForEngine":"16","startTime":"Dec 28, 2026 18:02:11"}},)"
             R"("operationDetailedType":0,"operationStartType":0,"operationType":0,"profileName":"ann","progressType":6,)"
             R"("type":"operationProgress","userName":"ann@example.com"})",
         RunStatus::Success, FailureKind::None, {17, 16, std::nullopt}},
        {"failure with failed files",
         R"({"operationData":{"completionStatus":1,"shouldShowDisplaySummary":"1","statsData":{)" + stats +
             R"("errorString":"Unable to continue the operation.\n1 file failed","failureKind":"other",)"
             R"("fileCountConsideredForEngine":"17",)"
             R"("fileCountFailureForEngine":"1","fileCountSuccessForEngine":"16","startTime":"Dec 28, 2026 18:02:11"}},)"
             R"("operationDetailedType":0,"operationStartType":0,"operationType":0,"profileName":"ann","progressType":6,)"
             R"("type":"operationProgress","userName":"ann@example.com"})",
         RunStatus::Failure, FailureKind::Other, {17, 16, 1}},
        {"refused start, reason only",
         R"({"operationData":{"completionStatus":1,"shouldShowDisplaySummary":"1","statsData":{"errorString":)"
         R"("Unable to continue.\nReason: Encryption verification failed.","failureKind":"encryption-verification"}},)"
         R"("operationDetailedType":8,)"
         R"("operationStartType":0,"operationType":1,"profileName":"ann","progressType":6,"type":"operationProgress",)"
         R"("userName":"ann@example.com"})",
         RunStatus::Failure, FailureKind::EncryptionVerification, {}},
        {"cancelled by a set change",
         R"({"operationData":{"IsBackupSetChange":"Progress","completionStatus":2,"shouldShowDisplaySummary":"0",)"
         R"("statsData":{)" + stats +
             R"("fileCountConsideredForEngine":"3","fileCountSuccessForEngine":"0","startTime":"Dec 28, 2026 18:02:11"}},)"
             R"("operationDetailedType":0,"operationStartType":1,"operationType":0,"profileName":"ann","progressType":6,)"
             R"("type":"operationProgress","userName":"ann@example.com"})",
         RunStatus::Cancelled, FailureKind::None, {3, 0, std::nullopt}},
        {"version restore, no stats",
         R"({"operationData":{"completionStatus":0,"restoreLocation":"/home/ann/Restored","versionRestoreType":1},)"
         R"("operationDetailedType":6,"operationStartType":0,"operationType":2,"profileName":"ann","progressType":6,)"
         R"("type":"operationProgress","userName":"ann@example.com"})",
         RunStatus::Success, FailureKind::None, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<OperationProgressMessage> message =
            OperationProgressMessage::decode(QJsonDocument::fromJson(c.frame).object());
        // ASSERT leaves the whole test, so the cases after a failing one do not run; going on
        // would dereference an empty optional.
        ASSERT_TRUE(message);
        const std::optional<RunOutcome> outcome = RunOutcome::fromCompletion(*message);
        ASSERT_TRUE(outcome);
        // In these frames completionStatus 0 reads as Success, 1 as Failure and 2 as Cancelled.
        EXPECT_EQ(outcome->status, c.status);
        EXPECT_EQ(outcome->failureKind, c.kind);
        EXPECT_EQ(outcome->counts, c.counts);
        EXPECT_EQ(outcome->user, "ann@example.com");
        EXPECT_EQ(outcome->profile, "ann");

        // Starts from the decoded message and not an empty one, because the outcome does not carry
        // fields such as operationStartType or restoreLocation. What was stripped can only return
        // through writeCompletion.
        OperationProgressMessage rebuilt = withoutOutcome(*message);
        RunOutcome::writeCompletion(*outcome, rebuilt);
        // An exact match also catches a count written as the number 17 where the frame has the
        // string "17", or an errorString or failureKind added to a success.
        EXPECT_EQ(body(rebuilt.toMap()), c.frame);
    }
}

TEST(RunOutcome, OnlyACompletionWithAStatusIsAnOutcome)
{
    OperationProgressMessage progress;
    // A Failure status on a file-progress message: the status alone must not turn it into an end.
    progress.progressType = OperationProgressType::FileProgress;
    progress.completionStatus = OperationCompletionStatus::Failure;
    EXPECT_FALSE(RunOutcome::fromCompletion(progress));
    // The other half: a completion whose status is absent. It has to give no outcome, since
    // falling back to 0 would report the run as a success.
    progress.progressType = OperationProgressType::Completed;
    progress.completionStatus.reset();
    EXPECT_FALSE(RunOutcome::fromCompletion(progress));
}

// The older frames are read and rebuilt as plain maps, with the state in "State" and the reason
// and counts inside "data". The count keys are left in the record when it is stripped, so for them
// a byte match shows that they were not altered.
TEST(RunOutcome, OlderFinalFramesRoundTripByteForByte)
{
    struct Case {
        const char *name;
        QByteArray frame;
        RunStatus status;
        FailureKind kind;
    } cases[] = {
        {"failure",
         R"({"State":"FailWithError","UserName":"a@example.com","data":{"ErrorString":"The restore failed",)"
         R"("failureKind":"other","filesConsideredForBackup":"7"},"operation":"IntRestore","type":"Progress"})",
         RunStatus::Failure, FailureKind::Other},
        {"device deleted",
         R"({"State":"FailWithError","UserName":"a@example.com","data":{"ErrorString":"Unable to proceed as )"
         R"(Device is deleted/removed.","Profile":"alice","failureFileCount":2,"failureKind":"device-missing",)"
         R"("filesConsideredForBackup":"9",)"
         R"("succesFileCount":"7"},"operation":"IntBackup","type":"Progress"})",
         RunStatus::Failure, FailureKind::DeviceMissing},
        {"over quota",
         R"({"State":"FailWithOverQuota","UserName":"a@example.com","data":{"ErrorString":"over limit",)"
         R"("Profile":"alice","failureKind":"quota-exceeded","isRemoteStart":"0","isTimerBackup":1},"operation":"IntBackup",)"
         R"("type":"Progress"})",
         RunStatus::Failure, FailureKind::QuotaExceeded},
        {"cut-off cancel",
         R"({"State":"Cancel","UserName":"a@example.com","data":{"ErrorString":"Backup stopped due to cut-off time )"
         R"((10:30:00 PM) set by you.","Profile":"alice"},"operation":"IntBackup","type":"Progress"})",
         RunStatus::Cancelled, FailureKind::None},
        {"success",
         R"({"State":"Success","UserName":"a@example.com","data":{"Profile":"alice","StartTime":"Dec 28, 2026",)"
         R"("succesFileCount":"4"},"operation":"IntLocalBackup","type":"Progress"})",
         RunStatus::Success, FailureKind::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap frame = parsed(c.frame);
        const std::optional<RunOutcome> outcome = RunOutcome::fromOlderFrame(frame);
        ASSERT_TRUE(outcome);
        // FailWithError and FailWithOverQuota both read as Failure; only the kind tells them
        // apart.
        EXPECT_EQ(outcome->status, c.status);
        EXPECT_EQ(outcome->failureKind, c.kind);
        EXPECT_EQ(outcome->user, "a@example.com");
        EXPECT_EQ(outcome->job, frame.value("operation").toString());

        QVariantMap rebuilt = frame;
        // value() returns a copy, so the edited record has to be inserted into the frame again
        // below.
        QVariantMap record = rebuilt.value("data").toMap();
        // Both keys are removed so that writeOlderEnd has to supply them. The cut-off cancel must
        // get its reason back but no kind, and the success must get neither.
        record.remove("ErrorString");
        record.remove("failureKind");
        RunOutcome::writeOlderEnd(*outcome, record);
        rebuilt.insert("data", record);
        // Two failure states exist, so the right word depends on the kind: the quota case must
        // come back as FailWithOverQuota, the other failures as FailWithError.
        rebuilt.insert("State", RunOutcome::olderState(*outcome));
        EXPECT_EQ(body(rebuilt), c.frame);
    }
    // Index 1 is the device-deleted case, the only one with all three counts, so keep its place in
    // the table. It mixes strings "9" and "7" with the number 2, and all of them must read as
    // numbers. The loop has already asserted that this frame has an outcome.
    const std::optional<RunOutcome> counted = RunOutcome::fromOlderFrame(parsed(cases[1].frame));
    EXPECT_EQ(counted->counts, (RunCounts{9, 7, 2}));
    for (const char *state : {"Start", "InProgress", "Retry", "SizeCalculated", ""})
        EXPECT_FALSE(RunOutcome::fromOlderEnd(QLatin1String(state), QVariantMap())) << state;
}

// The daemon's word decides; a frame without one (an older daemon's) or
// with a word this program does not know is read from its reason text.
TEST(RunOutcome, TheFramesWordDecidesTheKindAndItsTextOnlyWithoutOne)
{
    // The optional is dereferenced unchecked, which holds because a completed message with a
    // status gives an outcome whatever its stats say.
    const auto completion = [](const QVariantMap &stats) {
        OperationProgressMessage m;
        m.progressType = OperationProgressType::Completed;
        m.completionStatus = OperationCompletionStatus::Failure;
        m.statsData = stats;
        return RunOutcome::fromCompletion(m)->failureKind;
    };
    // Pass only states that end a run; for another state there is no outcome to dereference.
    const auto older = [](const char *state, const QVariantMap &data) {
        return RunOutcome::fromOlderEnd(QLatin1String(state), data)->failureKind;
    };
    const QString reason = QStringLiteral("Reason: Encryption verification failed.");
    using K = FailureKind;
    // One reason text serves three checks: with no word it decides, a known word overrules it, and
    // an unknown word counts as no word, so the text decides again and the kind does not become
    // Other.
    EXPECT_EQ(completion({{"errorString", reason}}), K::EncryptionVerification);
    EXPECT_EQ(completion({{"errorString", reason}, {"failureKind", "account-cancelled"}}), K::AccountCancelled);
    EXPECT_EQ(completion({{"errorString", reason}, {"failureKind", "some-newer-kind"}}), K::EncryptionVerification);
    EXPECT_EQ(older("FailWithError", {{"ErrorString", "Invalid device id"}}), K::DeviceMissing);
    // "other" is a known word, so it beats a text that would read as DeviceMissing on its own.
    EXPECT_EQ(older("FailWithError", {{"ErrorString", "Invalid device id"}, {"failureKind", "other"}}), K::Other);
    EXPECT_EQ(older("FailWithOverQuota", {{"ErrorString", "over"}}), K::QuotaExceeded);
    // A success or a cancel has no kind, whatever its record says.
    EXPECT_EQ(older("Cancel", {{"failureKind", "other"}}), K::None);
}

// A failed end's record gets its word once: the kind the job knew, else
// as its state and reason read; any other record is left as it is.
TEST(RunOutcome, AFailedOlderEndIsStampedWithItsKind)
{
    // A record without the key gives an invalid QVariant, which does not equal the expected word,
    // so a missing stamp fails the check.
    const auto kindIn = [](const QVariant &data) { return data.toMap().value("failureKind"); };
    const QVariantMap device{{"ErrorString", "Invalid device id"}};
    EXPECT_EQ(kindIn(RunOutcome::withOlderFailureKind("FailWithError", device)), "device-missing");
    // The kind passed by the caller wins over the text, which alone would give device-missing as
    // in the check before.
    EXPECT_EQ(kindIn(RunOutcome::withOlderFailureKind("FailWithError", device, FailureKind::EncryptionVerification)),
              "encryption-verification");
    // The record is empty, so the state alone has to give the kind.
    EXPECT_EQ(kindIn(RunOutcome::withOlderFailureKind("FailWithOverQuota", QVariantMap{})), "quota-exceeded");
    const QVariantMap told{{"ErrorString", "Invalid device id"}, {"failureKind", "other"}};
    // A word already in the record stays, even against a kind passed by the caller, so stamping a
    // record twice does no harm.
    EXPECT_EQ(RunOutcome::withOlderFailureKind("FailWithError", told, FailureKind::DeviceMissing), told);
    // The text would read as device-missing, so an unchanged record shows that the state is looked
    // at first.
    EXPECT_EQ(RunOutcome::withOlderFailureKind("Cancel", device), device);
    EXPECT_EQ(RunOutcome::withOlderFailureKind("Success", device), device);
    // Data that is not a map comes back as it was and is not replaced by a map holding only the
    // kind.
    EXPECT_EQ(RunOutcome::withOlderFailureKind("FailWithError", QString()), QString());
}

TEST(RunOutcome, ObserversHearEachEndInTheOrderAdded)
{
    RunEndObservers observers;
    QStringList heard;
    observers.add([&](const RunOutcome &o) { heard << "first " + o.job; });
    // An empty callback has to be skipped when publishing, without stopping the observers added
    // after it.
    observers.add({});
    observers.add([&](const RunOutcome &o) { heard << "second " + o.job; });
    RunOutcome outcome;
    outcome.job = "IntBackup";
    observers.publish(outcome);
    // Checked straight after publish with no event loop run, so the observers must be called
    // before publish returns.
    EXPECT_EQ(heard, QStringList({"first IntBackup", "second IntBackup"}));
}
