// The older job path's "Progress" frame as a window reads it, decoded from
// the frame's JSON as it arrives.
#include "protocol/OlderProgressRecord.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// The "data" of a frame, as it comes off the channel (numbers are doubles).
QVariant dataOf(const char *json)
{
    // QJsonDocument takes an object or an array at the top, so the value is wrapped under "data"
    // and taken out again. That lets a test pass an object or a list, which arrive as a
    // QVariantMap or a QVariantList.
    return QJsonDocument::fromJson(QByteArray("{\"data\":") + json + "}").object().value("data").toVariant();
}

} // namespace

TEST(OlderProgressRecord, EachStateWordDecodesToItsState)
{
    // Four words share the one ended state, so the state alone does not tell a success from a
    // failure. Words match case for case: "success" is unknown although "Success" ends the run.
    const struct {
        const char *word;
        OlderProgressState state;
    } cases[] = {
        {"Start", OlderProgressState::Start},
        {"SizeCalculated", OlderProgressState::SizeCalculated},
        {"InProgress", OlderProgressState::InProgress},
        {"BandwidthChanged", OlderProgressState::BandwidthChanged},
        {"Retry", OlderProgressState::Retry},
        {"Resume", OlderProgressState::Resume},
        {"Success", OlderProgressState::Ended},
        {"FailWithError", OlderProgressState::Ended},
        {"Cancel", OlderProgressState::Ended},
        {"FailWithOverQuota", OlderProgressState::Ended},
        {"success", OlderProgressState::Unknown},
        {"2", OlderProgressState::Unknown},
    };
    for (const auto &c : cases) {
        const OlderProgressRecord r = OlderProgressRecord::decode(QString::fromLatin1(c.word), dataOf("{}"));
        EXPECT_EQ(r.state, c.state) << c.word;
        // The end part is there exactly when the state is Ended, so code that has checked the
        // state may read it.
        EXPECT_EQ(r.end.has_value(), c.state == OlderProgressState::Ended) << c.word;
        // The data comes first and the word second, and an unknown word is handed back as it was
        // sent.
        EXPECT_EQ(r.dataAndState(), (QVariantList{QVariantMap(), QString::fromLatin1(c.word)})) << c.word;
    }
}

// Numbers the window shows come as whole numbers; a key that was sent is
// present even when its value is no text; the flags are by presence.
TEST(OlderProgressRecord, FileProgressKeepsWhatWasSentAndWhatWasNot)
{
    const OlderProgressRecord r = OlderProgressRecord::decode(
        "InProgress", dataOf(R"({"percentage":40.0,"filesize":1024,"filename":null,"tansferMode":"[Full Backup]",
                                "totalFileCount":7,"Pause":false})"));
    // The key is spelled "tansferMode" on the wire, and the field follows it; spelling either one
    // differently would lose the value.
    const OperationProgressDetails &d = r.progress.details;
    EXPECT_EQ(d.percentage, "40");
    EXPECT_EQ(d.filesize, "1024");
    // A null QString means the key was absent, an empty one that it came without a text. The JSON
    // null sent for "filename" must give the second, so a test with isEmpty() alone would mix the
    // two up.
    EXPECT_FALSE(d.filename.isNull()) << "a sent key stays present";
    EXPECT_TRUE(d.filename.isEmpty());
    EXPECT_EQ(d.tansferMode, "[Full Backup]");
    EXPECT_TRUE(d.elapsedtime.isNull()) << "a key not sent stays absent";
    EXPECT_TRUE(d.dedupCompletedFiles.isNull());
    EXPECT_EQ(d.totalFileCount, 7u);
    EXPECT_TRUE(r.progress.paused) << "\"Pause\" counts by presence";
    // A percentage of 40 was sent, yet that alone does not ask for it to be shown.
    EXPECT_FALSE(r.progress.showPercentage);
}

TEST(OlderProgressRecord, AnEndCarriesItsOutcomeAndSummary)
{
    // The counts come both as numbers and as texts here, such as 9 and "3", and both must read as
    // numbers.
    const OlderProgressRecord r = OlderProgressRecord::decode(
        "FailWithError", dataOf(R"({"Profile":"ann","StartTime":"12-27-2026 10:00:00","isRemoteStart":"0",
                                   "IsBackupSetChange":false,"ErrorString":"encryption verification failed",
                                   "filesConsideredForBackup":9,"incSuccessFileCount":"3","succesFileCount":2,
                                   "failureFileCount":1,"TotalBackedupSize":2048})"));
    ASSERT_TRUE(r.end);
    EXPECT_EQ(r.end->status, RunStatus::Failure);
    // With "FailWithError" the kind is read from the "ErrorString" text; the over-quota end below
    // has no such text and gets its kind from the state word.
    EXPECT_EQ(r.end->failureKind, FailureKind::EncryptionVerification);
    const RunSummary &s = r.end->summary;
    EXPECT_EQ(r.end->profile, "ann");
    EXPECT_EQ(s.startTime, "12-27-2026 10:00:00");
    EXPECT_FALSE(s.remoteStart) << "\"0\" is no remote start";
    EXPECT_TRUE(s.backupSetChange) << "presence counts, whatever the value";
    EXPECT_FALSE(s.timerRun);
    // The three counts are the files considered, succeeded and failed: 9, 2 and 1. The "3" of
    // "incSuccessFileCount" is kept out of them and goes to alreadyPresent.
    EXPECT_EQ(r.end->counts, (RunCounts{9, 2, 1}));
    EXPECT_EQ(s.alreadyPresent, 3);
    EXPECT_EQ(s.backedUpBytes, 2048);

    // An end whose data is no dictionary has no summary to show.
    const OlderProgressRecord list = OlderProgressRecord::decode("Cancel", dataOf("[]"));
    // "Cancel" is an ended state, so the end exists even though its data is a list, and its
    // summary equals a default one.
    EXPECT_EQ(list.end->summary, RunSummary());

    const OlderProgressRecord quota = OlderProgressRecord::decode("FailWithOverQuota", dataOf(R"({"isTimerBackup":1})"));
    EXPECT_EQ(quota.end->failureKind, FailureKind::QuotaExceeded);
    EXPECT_TRUE(quota.end->summary.timerRun);
    EXPECT_FALSE(quota.end->summary.alreadyPresent) << "a count not sent is none";
}

TEST(OlderProgressRecord, ABandwidthChangeNeedsBothEntries)
{
    // The data is a list of a settings key and its new value, not an object. With the key alone
    // the record still decodes, but its bandwidth part stays empty.
    const OlderProgressRecord r = OlderProgressRecord::decode("BandwidthChanged", dataOf(R"(["BandwidthThrottleKey",40])"));
    ASSERT_TRUE(r.bandwidth);
    EXPECT_EQ(*r.bandwidth, (OlderBandwidthChange{"BandwidthThrottleKey", 40}));
    EXPECT_FALSE(OlderProgressRecord::decode("BandwidthChanged", dataOf(R"(["BandwidthThrottleKey"])")).bandwidth);
}
