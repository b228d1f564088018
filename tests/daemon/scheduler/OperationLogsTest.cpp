// The end of an operation's logs: the final status of each kind of ending,
// the count text, the completion message, the failure-day record, and the
// notices of scheduled jobs on the monitor's socket and in the e-mail form.
#include "ChannelTestSupport.h"
#include "channel/ClientChannelMessage.h"
#include "foundation/UserDS.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logs/LogNode.h"
#include "scheduler/SolvaneOperationLogsController.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The profile names the home folder and the account names the folder under Accounts. The two
// differ, so a path built from the wrong one finds no file.
const QString kProfile = QStringLiteral("logsprofile");
const QString kUser = QStringLiteral("ann.1@example.com");

// Writes a property list under the test root, making its folder.
void put(const TestRoot &root, const QString &absolute, const QVariant &value)
{
    // The path is absolute as the daemon sees it, and the root maps it below its own folder. The
    // assertion underneath ends only this helper, so after a failed write the calling test carries
    // on and fails again on what it then reads.
    root.makeDir(QFileInfo(absolute).path());
    ASSERT_TRUE(PropertyList::writeFile(root.file(absolute), value));
}

// Filled by position in the cases below, and any count left off the end is 0. The special failures
// are a part of the failed ones, not an addition: {96, 4, 1, 0} means 100 files considered, 4
// failed, and 1 of those 4 missing.
struct Counts {
    quint64 success = 0, failed = 0, special = 0, sync = 0;
    quint64 skipped = 0;   // left out as outside the profile's home and volumes
    quint64 gone = 0;      // skipped by an engine: no longer there, not considered
};

// GoogleTest makes a new fixture for each test, so the root starts empty and no message carries
// over. Within one test both are shared: a later controller finds the files an earlier one wrote,
// and its messages come after the earlier ones.
class OperationLogsTest : public ::testing::Test {
protected:
    void SetUp() override { Program::setKind(ProgramKind::Daemon); }

    // A logs controller for a backup (type 0, detailed 0) of kUser.
    std::unique_ptr<SolvaneOperationLogsController> logs(int startType = 0, int operationType = 0)
    {
        // The model is shared with the controller, which hands it back through opDataModel(). A
        // test can therefore still set a cancel type or a remote start after this helper has
        // returned, as long as it does so before the completion call.
        auto data = std::make_shared<SolvaneOperationDataModel>();
        data->setOperationType(operationType);
        // A restore, type 2, needs the detailed type 2 as well. Other types passed here get the
        // detailed type 0 of a backup.
        data->setOperationDetailedType(operationType == 2 ? 2 : 0);
        // The tests use 0 for a run the user started, 1 for a scheduled one and 2 for continuous
        // protection.
        data->setOperationStartType(startType);
        data->setOperationNameForTrace(QStringLiteral("OnlineBackup"));
        SolvaneUserData user;
        user.setUserName(kUser);
        user.setMpcName(QStringLiteral("desk"));
        auto c = std::make_unique<SolvaneOperationLogsController>();
        // The sender keeps this fixture's address, so a controller must not outlive the test body.
        // It is set ahead of the first log call, so messages land in the list from the start.
        c->setCompletionMessageSender([this](const OperationProgressMessage &m) { sent << m; });
        // Initialization ties the controller to an account and a profile, and the start status
        // opens the logs. Callers get a controller past both steps and need only report progress
        // or the ending.
        c->initializeLogsInfoWithUserData(user, kProfile, data);
        c->updateTaskStartStatusInLogFiles();
        return c;
    }
    // Turns the short counts into the figures an engine reports. Skipped and gone files stay out
    // of the considered count: {99, 0, 0, 0, 1, 2} gives 99 considered and 3 skipped, 1 of them
    // outside the scope.
    static SolvaneCoreOperationStatsModel stats(const Counts &n)
    {
        SolvaneCoreOperationStatsModel s;
        s.setFileCountConsideredForEngine(n.success + n.failed + n.sync);
        s.setFileCountSuccessForEngine(n.success);
        s.setFileCountFailureForEngine(n.failed);
        s.setFileCountSpecialErrorForEngine(n.special);
        s.setFileCountSyncForEngine(n.sync);
        // The total holds both kinds of skipped file and the next setter only those outside the
        // scope. That second figure is what lets an ending treat the two differently: files
        // outside count against the run, gone ones do not.
        s.setFileCountSkippedForEngine(n.skipped + n.gone);
        s.setFileCountSkippedOutsideScope(n.skipped);
        // A set of 1.62 GB of which this run sent 2048 bytes.
        s.setTotalBackedUpFileSizeForEngine(1620000000);
        // This differs widely from the size of the whole set, so a text or frame that took the
        // wrong one shows at once. It appears as "2.05 KB" in the count text (2048 / 1000,
        // rounded) and as "2048" in the frame.
        s.setTotalBackedUpSizeConsideredForEngine(2048);
        return s;
    }
    // Builds what an engine hands over at its end: the last progress message, the figures and, if
    // there was one, the run's own error. The start type must match the one given to logs(), as
    // the scheduled and continuous tests do.
    OperationCompletionData completion(const SolvaneCoreOperationStatsModel &s,
                                       const std::optional<SolvaneOperationErrorDataModel> &error = std::nullopt,
                                       int startType = 0)
    {
        OperationProgressMessage m = OperationProgressMessage::initializeOpProgressDict(
                                         CoreOperationType::OnlineBackup, CoreOperationDetailedType::OnlineBackupOp,
                                         CoreOperationStartType(startType), kUser, kProfile)
                                         .withProgressType(OperationProgressType::Completed);
        // Set to success for every ending, failed and cancelled ones too. The tests expect 1 or 2
        // in the frames of those, so the controller has to put its own result in place of this
        // value.
        m.completionStatus = OperationCompletionStatus::Success;
        // An extra entry that must not reach the receiver; the completion message test checks that
        // the frame sent has no such key.
        m.otherOperationData.insert(QStringLiteral("errorData"), QStringLiteral("left out"));
        return OperationCompletionData{m, s, error};
    }
    // Writes the two limits, in percent, under the account's name in the profile's settings file.
    // A second call replaces the whole file, which is how each ending case gets its own limits
    // under one root.
    void writeDefaults(double failure, double special)
    {
        put(root, QStringLiteral("/home/") + kProfile + QStringLiteral("/.local/share/Solvane/AppDefaultSettings.plist"),
                                QVariantMap{{kUser, QVariantMap{{"NotifyFaiulreValue", failure},
                                                                {"NotifySpecialFailureValue", special}}}});
    }

    TestRoot root;
    // Completion messages in the order they were sent. Nothing clears the list, so tests that end
    // several runs read the last entry.
    QList<OperationProgressMessage> sent;
};

// Each case runs a whole backup ending and then compares everything it leaves behind: the log
// record, the frame, the count text, the notes and the summary file. A change to one output alone
// therefore fails here.
TEST_F(OperationLogsTest, CompletionCasesGiveTheirStatusAndCountText)
{
    struct Case {
        const char *name;
        int code;          // 0 done, 2 failed, 3 stopped
        Counts counts;
        int cancelType;
        // The largest share of failed files, then of special ones, that still passes as
        // "Success*", both in percent of the run's files.
        std::pair<double, double> limits;
        const char *status;
        const char *sentence;
        const char *failedLine; // null: no failed line
    };
    // Shares worked out: 4 of 100 is 4 %, within 5, so "Success*"; 6 of 100 is over it. In the
    // missing-file case 5 % is within 10, but 3 % is over 2, and one limit passed is enough. One
    // skipped of 3 + 1 is 25 %, a failure. Gone files stay out: with 50 of them the share is still
    // 4 of 100, where counting them would give 54 of 150, or 36 %.
    const Case cases[] = {
        {"all done", 0, {100, 0, 0, 0}, 0, {5, 5}, "Success", "Backup operation completed successfully.", nullptr},
        {"4 in 100 failed", 0, {96, 4, 0, 0}, 0, {5, 5}, "Success*", "Backup operation completed successfully*.",
         "\nFiles failed to backup: 4"},
        {"6 in 100 failed", 0, {94, 6, 0, 0}, 0, {5, 5}, "Failure", "Backup operation failed.", "\nFiles failed to backup: 6"},
        // 5.66 %: an integer share (5) would pass it.
        {"6 in 106 failed", 0, {100, 6, 0, 0}, 0, {5, 5}, "Failure", "Backup operation failed.", "\nFiles failed to backup: 6"},
        {"1 missing file in 4 failures", 0, {96, 4, 1, 0}, 0, {5, 5}, "Success*", "Backup operation completed successfully*.",
         "\nFiles failed to backup: 4"},
        {"3 % missing files over a limit of 2", 0, {95, 5, 3, 0}, 0, {10, 2}, "Failure", "Backup operation failed.",
         "\nFiles failed to backup: 5"},
        {"cancelled", 3, {10, 0, 0, 0}, 0, {5, 5}, "Cancelled", "Backup operation cancelled by the user.", nullptr},
        {"device deleted", 3, {10, 0, 0, 0}, 8, {5, 5}, "Failure",
         "Unable to perform the backup operation.\nReason: Device deleted from account", nullptr},
        {"nothing to back up", 0, {0, 0, 0, 0}, 0, {5, 5}, "Failure", "Backup operation failed.\nThere are no files to backup.",
         nullptr},
        // Items left out as outside the profile's reach count as failed ones.
        {"1 in 100 skipped", 0, {99, 0, 0, 0, 1}, 0, {5, 5}, "Success*", "Backup operation completed successfully*.",
         "\nFiles skipped: 1"},
        {"1 in 4 skipped", 0, {3, 0, 0, 0, 1}, 0, {5, 5}, "Failure", "Backup operation failed.", "\nFiles skipped: 1"},
        {"everything skipped", 0, {0, 0, 0, 0, 2}, 0, {5, 5}, "Failure",
         "Backup operation failed.\nThere are no files to backup.", "\nFiles skipped: 2"},
        // Files gone before an engine came to them left the considered
        // count: they are named, and the run is still a success.
        {"1 in 4 gone", 0, {3, 0, 0, 0, 0, 1}, 0, {5, 5}, "Success", "Backup operation completed successfully.",
         "\nFiles skipped: 1"},
        {"gone ones do not add to the failed share", 0, {96, 4, 0, 0, 0, 50}, 0, {5, 5}, "Success*",
         "Backup operation completed successfully*.", "\nFiles failed to backup: 4\nFiles skipped: 50"},
        {"1 outside and 2 gone in 100", 0, {99, 0, 0, 0, 1, 2}, 0, {5, 5}, "Success*",
         "Backup operation completed successfully*.", "\nFiles skipped: 3"},
    };
    // All cases share one root and one message list but get a controller each, so no status or
    // count text passes from one case to the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeDefaults(c.limits.first, c.limits.second);
        auto controller = logs();
        // The cancel type has to be in the model before the completion call, which picks the
        // ending from it. With the same code 3, type 0 ends as "Cancelled" and type 8 as "Failure"
        // with the reason of a deleted device.
        controller->opDataModel()->setOperationCancellationType(c.cancelType);
        controller->updateCompleteStatusInInLogFiles(c.code, completion(stats(c.counts)));
        const SolvaneLogsDataModel &m = controller->logsDataModel();
        EXPECT_EQ(m.status, c.status);
        EXPECT_EQ(m.finalStatusStr, c.sentence);
        // Three codes stand for four texts: 0 for both "Success" and "Success*", 1 for "Failure"
        // and 2 for "Cancelled". Only the status text tells a clean run from one with a few failed
        // files.
        EXPECT_EQ(m.statusCode, QString(c.status) == "Cancelled" ? 2 : QString(c.status) == "Failure" ? 1 : 0);
        // The completion frame ends as the record does; a failure with
        // failed files says how many.
        ASSERT_FALSE(sent.isEmpty());
        const QVariantMap frame = sent.last().toMap().value("operationData").toMap();
        EXPECT_EQ(frame.value("completionStatus").toInt(), m.statusCode);
        // Checked both ways: the sentence must be there for a failure with failed files, such as
        // "6 of 106", and must be absent otherwise. A deleted device or an empty set is a failure
        // too, but has no failed files to report.
        EXPECT_EQ(frame.value("statsData").toMap().value("errorString").toString().contains(
                      QStringLiteral("Reason: %1 of %2 files could not be backed up.")
                          .arg(c.counts.failed)
                          .arg(c.counts.success + c.counts.failed + c.counts.sync)),
                  QString(c.status) == "Failure" && c.counts.failed > 0);
        // Worked out again from the case rather than read from the figures passed in. The
        // present-in-account line is fixed at 0 because no case here has files in sync.
        const quint64 considered = c.counts.success + c.counts.failed + c.counts.sync;
        QString counts = QStringLiteral("\nFiles considered for backup: %1\nFiles already present in your account: 0"
                                        "\nFiles backed up now: %2  Size: 2.05 KB")
                             .arg(considered)
                             .arg(c.counts.success);
        if (c.failedLine)
            counts += QLatin1String(c.failedLine);
        // The whole text is compared, so a line for a count of zero, or the failed and skipped
        // lines in the other order, fails the case.
        EXPECT_EQ(m.fileCountInfoStr, counts);
        // The note explains the asterisk, so it may appear with "Success*" alone, and not with a
        // plain success or a failure.
        EXPECT_EQ(m.opExtraData.contains("NOTE: Success* denotes"), QString(c.status) == "Success*");
        // The hint about the home folder belongs to files outside the scope only. In "1 in 4 gone"
        // the count text has a skipped line, yet this hint must be missing.
        EXPECT_EQ(m.opExtraData.contains("were skipped: only your home folder and volumes mounted for you"),
                  c.counts.skipped > 0);
        // The summary and the details log end say the same.
        QFile summary(controller->summaryPath());
        ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(summary.readAll()).contains(m.finalStatusStr));
    }
}

// A run stopped at its cut-off names the time that root's notification
// details hold for the account, whatever the profile's own file says.
TEST_F(OperationLogsTest, ACutOffStopNamesTheTimeOfRootsSettings)
{
    // The two times differ, so the text shows which file was read. An evening hour also makes the
    // two clock forms differ: 22:30:00 against 10:30:00 PM.
    const QDateTime rootTime(QDate(2026, 12, 1), QTime(22, 30, 0));
    const QDateTime profileTime(QDate(2026, 12, 1), QTime(11, 15, 0));
    const QString rootFile = QStringLiteral("/var/lib/solvane/Accounts/") + kUser + QStringLiteral("/NotificationDetails.plist");
    const QString profileFile =
        QStringLiteral("/home/") + kProfile + QStringLiteral("/.local/share/Solvane/Accounts/") + kUser + "/NotificationDetails.plist";
    writeDefaults(5, 5);
    put(root, rootFile, QVariantMap{{"EnableCutoffTimeKey", true}, {"CutoffTimeKey", rootTime}});
    // The order matters, as both passes use one root: the first sees only root's file, and the
    // second adds the profile's file beside it.
    for (const bool profileToo : {false, true}) {
        SCOPED_TRACE(profileToo ? "the profile's file says another time" : "only root's file");
        if (profileToo)
            put(root, profileFile, QVariantMap{{"EnableCutoffTimeKey", true}, {"CutoffTimeKey", profileTime}});
        auto controller = logs();
        controller->opDataModel()->setOperationCancellationType(int(CoreOperationCancelType::ScheduleCutOff));
        controller->updateCompleteStatusInInLogFiles(3, completion(stats({10, 0, 0, 0})));
        const QString text = controller->logsDataModel().finalStatusStr;
        // Either clock form is accepted because this test sets no locale for the console user.
        // What it pins down is the time itself, half past ten in the evening.
        EXPECT_TRUE(text.contains("due to cut off time (22:30:00) set by you.") || text.contains("due to cut off time (10:30:00 PM) set by you."))
            << text.toStdString();
    }
}

// A restore with failed files failed, however few they are (a backup's
// "Success*" share does not apply), and the frame says what the record says.
TEST_F(OperationLogsTest, RestoresWithFailedFilesFail)
{
    // The second case is the telling one: 5 of 405 is about 1.2 %, which under the 5 % limit would
    // give a backup "Success*", yet the restore has to fail.
    struct Case {
        Counts counts;
        int code;
        const char *status;
        int frameStatus;
        const char *error;   // null: none
    } const cases[] = {
        {{68, 73, 0, 0}, 0, "Failure", 1, "Restore operation failed.\nReason: 73 of 141 files could not be restored."},
        {{400, 5, 0, 0}, 0, "Failure", 1, "Restore operation failed.\nReason: 5 of 405 files could not be restored."},
        {{20, 0, 0, 0}, 0, "Success", 0, nullptr},
    };
    // The limits are written although a restore must ignore them; were they applied by mistake,
    // the case of 5 in 405 would pass as a success.
    writeDefaults(5, 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        auto controller = logs(0, 2);
        controller->updateCompleteStatusInInLogFiles(c.code, completion(stats(c.counts)));
        EXPECT_EQ(controller->logsDataModel().status, c.status);
        const QVariantMap frame = sent.last().toMap().value("operationData").toMap();
        EXPECT_EQ(frame.value("completionStatus").toInt(), c.frameStatus);
        const QVariantMap figures = frame.value("statsData").toMap();
        // A missing key and an empty text read the same here, so a successful restore may leave
        // the error out or send it empty.
        EXPECT_EQ(figures.value("errorString").toString(), c.error ? QString(c.error) : QString());
        // Figures travel as texts and a count of zero is left out, so the successful case reads
        // back an empty string and not "0".
        EXPECT_EQ(figures.value("fileCountFailureForEngine").toString(),
                  c.counts.failed ? QString::number(c.counts.failed) : QString());
    }
}

TEST_F(OperationLogsTest, CompletionMessageCarriesTheFiguresAndTheRightErrorString)
{
    // Records of one second would read as one (same code and time).
    Timing::FakeClock clock(QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
    Timing::setClock(&clock);
    // A cancelled interactive backup: the reason, the figures as texts.
    auto cancelled = logs();
    // The completion call returns the very message it sends. The checks below compare the two,
    // then look inside the returned one only.
    const OperationProgressMessage first =
        cancelled->updateCompleteStatusInInLogFiles(3, completion(stats({7, 2, 0, 3, 1})));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first(), first);
    const QVariantMap data = first.toMap().value("operationData").toMap();
    EXPECT_FALSE(data.contains("errorData"));
    EXPECT_EQ(data.value("completionStatus").toInt(), 2); // as the day log's record: cancelled
    EXPECT_EQ(data.value("shouldShowDisplaySummary").toString(), "1");
    // The two times are taken out of the map first, so that the rest can be compared as a whole
    // and an unexpected extra key is noticed.
    QVariantMap figures = data.value("statsData").toMap();
    const QString start = figures.take("startTime").toString();
    const QString end = figures.take("endTime").toString();
    EXPECT_EQ(start, cancelled->logsDataModel().startTime);
    // Nineteen characters is the length of a date and time to the second, such as "12-01-2026
    // 10:00:00".
    EXPECT_EQ(end.size(), 19);
    // The considered count is 7 + 2 + 3 = 12; the one skipped file is not in it. The size entry
    // holds the 2048 bytes this run sent and not the size of the whole set, in spite of its key.
    // Counts are texts, while the mismatch flag is a real boolean.
    EXPECT_EQ(figures, (QVariantMap{{"fileCountConsideredForEngine", "12"},
                                    {"fileCountSuccessForEngine", "7"},
                                    {"totalBackedUpFileSizeForEngine", "2048"},
                                    {"fileCountFailureForEngine", "2"},
                                    {"fileCountSyncForEngine", "3"},
                                    {"fileCountSkippedForEngine", "1"},
                                    {"DidFailureCountMismatchOccur", false},
                                    {"errorString", "Unable to continue the operation. \nReason: Backup operation cancelled by the user."}}));

    // The operation's own error text comes first; nothing failed or in sync
    // leaves those counts out; a remote start shows no summary.
    clock.advance(2000);
    auto failed = logs();
    failed->opDataModel()->setIsOpStartedFromRemote(true);
    failed->opDataModel()->setOperationCancellationType(8);
    SolvaneOperationErrorDataModel error;
    // The characters <, &, > and the quotes have a meaning in XML. The same text is expected back
    // from the day's log further down, so it must be escaped on writing and restored on reading.
    error.setErrorDescription(QStringLiteral("Reason: the disk <sdb> & its \"cable\"."));
    const QVariantMap second =
        failed->updateCompleteStatusInInLogFiles(3, completion(stats({5, 0, 0, 0}), error)).toMap().value("operationData").toMap();
    EXPECT_EQ(second.value("shouldShowDisplaySummary").toString(), "0");
    const QVariantMap secondFigures = second.value("statsData").toMap();
    EXPECT_EQ(secondFigures.value("errorString").toString(), error.errorDescription());
    EXPECT_FALSE(secondFigures.contains("fileCountFailureForEngine"));
    EXPECT_FALSE(secondFigures.contains("fileCountSyncForEngine"));
    EXPECT_FALSE(secondFigures.contains("fileCountSkippedForEngine"));

    // The day's record of the failed one keeps the error text as written.
    const OperationLogDayFile::ReadResult day = OperationLogDayFile::read(failed->logXmlFilePath());
    ASSERT_TRUE(day.ok) << day.error.toStdString();
    // Both runs fall on the same day and share one file, in which records are appended: the
    // cancelled run comes first and the failed one second. The first run had failed files too, but
    // the user's stop decides its status.
    ASSERT_EQ(day.records.size(), 2);
    EXPECT_EQ(day.records.at(1).alert(), error.errorDescription());
    EXPECT_EQ(day.records.at(1).status(), "Failure");
    EXPECT_EQ(day.records.at(0).status(), "Cancelled");

    // Continuous protection sends nothing.
    auto cdp = logs(2);
    cdp->setCompletionMessageSender({});
    const qsizetype before = sent.size();
    cdp->updateCompleteStatusInInLogFiles(0, completion(stats({1, 0, 0, 0}), std::nullopt, 2));
    EXPECT_EQ(sent.size(), before);
    // The fake clock is a local that was handed over by address. It has to be taken out before it
    // goes out of scope, or later tests would read the time through a dangling pointer.
    Timing::setClock(nullptr);
}

// A failure day is counted at most once a day. Three failures are reported, at 10:00, 13:00 and
// 15:00 the next day, and the count ends at 2 because the second comes only 3 hours after the
// first.
TEST_F(OperationLogsTest, FailureDaysOfScheduledBackups)
{
    Timing::FakeClock clock(QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
    Timing::setClock(&clock);
    const QString path = root.file(QStringLiteral("/home/") + kProfile + QStringLiteral("/.local/share/Solvane/Accounts/")
                                   + kUser + QStringLiteral("/BackupFailCount.plist"));
    auto controller = logs(1);
    const QDateTime scheduled(QDate(2026, 12, 1), QTime(9, 0));
    controller->updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(1, "first", scheduled);
    QVariantMap record = PropertyList::readDictionary(path);
    EXPECT_EQ(record.value("BackuoFailCount").toInt(), 1);
    EXPECT_EQ(record.value("BackupFailUser").toString(), kUser);
    EXPECT_EQ(record.value("ScheduleTime").toDateTime(), scheduled);
    EXPECT_TRUE(record.contains("PoupNotifyTime"));

    clock.advance(3 * 3600 * 1000); // less than a day: nothing changes
    controller->updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(1, "second", scheduled);
    // The whole record is compared, so neither the count nor the message may change: "second" must
    // leave no trace.
    EXPECT_EQ(PropertyList::readDictionary(path), record);

    // Added to the 3 hours before, this is 29 hours after the first failure, so the full day has
    // passed and the next report counts.
    clock.advance(26 * 3600 * 1000);
    controller->updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(1, "third", scheduled);
    record = PropertyList::readDictionary(path);
    EXPECT_EQ(record.value("BackuoFailCount").toInt(), 2);
    EXPECT_EQ(record.value("BackupFailureMsg").toString(), "third");
    Timing::setClock(nullptr);
}

TEST_F(OperationLogsTest, DetailsLogLinesRetainedFailuresAndContinuousProtectionOrder)
{
    // A file that cannot be opened reads as an empty text. A check that something is absent would
    // then pass by itself, so each such check on a log needs one beside it for a text that must be
    // present.
    auto read = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // Files first reported done and then failed leave the log at the end;
    // a path that only begins like a retained one stays.
    auto backup = logs();
    // The second name starts with the whole of the first. Removing by prefix would take its line
    // out too.
    for (const char *name : {"/d/a.txt", "/d/a.txt.bak", "/d/b.txt"})
        backup->updateProgressInLogsFileWithMsg(QStringLiteral(" FULL [T] File: %1 File size: 1 bytes").arg(QLatin1String(name)),
                                                std::nullopt, false);
    backup->updateProgressInLogsFileWithMsg(QString(), std::nullopt, false); // an empty line still ends a line
    // The file was already logged as done, so its line has to be withdrawn. The call comes before
    // the ending, and the log is examined only after the ending is written.
    backup->removeSuccessFileEntries({QStringLiteral("/d/a.txt")});
    SolvaneOperationErrorDataModel error;
    error.setErrorDescription(QStringLiteral("Error Info: /d/a.txt could not be read"));
    // An empty message with an error set goes to the error log as one line, which the exact
    // comparison below confirms.
    backup->updateProgressInLogsFileWithMsg(QString(), error, false);
    backup->updateCompleteStatusInInLogFiles(0, completion(stats({2, 1, 0, 0})));
    // Log lines are written in the background. Reading the file before this wait returns could
    // show it half written or with the withdrawn entry still in it.
    ASSERT_TRUE(backup->waitForDetailsWrites(10000));
    const QString details = read(backup->detailsLogPath());
    EXPECT_FALSE(details.contains(QStringLiteral("File: /d/a.txt File size")));
    EXPECT_TRUE(details.contains(QStringLiteral("File: /d/a.txt.bak File size")));
    // The first line break ends the file's own line, and the second comes from the empty message
    // logged after it.
    EXPECT_TRUE(details.contains(QStringLiteral("File: /d/b.txt File size: 1 bytes\n\n")));
    EXPECT_EQ(read(backup->errorLogPath()), QStringLiteral("Error Info: /d/a.txt could not be read\n"));

    // Continuous protection: one log a day, the newest run first.
    Timing::FakeClock clock(QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
    Timing::setClock(&clock);
    QString dayLog;
    for (const char *file : {"/d/first.txt", "/d/second.txt"}) {
        // Every pass is a run of its own with a new controller. Both find the same log, since its
        // name depends on the day and not on the run.
        auto cdp = logs(2);
        cdp->updateProgressInLogsFileWithMsg(QStringLiteral(" FULL [T] File: %1").arg(QLatin1String(file)), std::nullopt, false);
        cdp->updateCompleteStatusInInLogFiles(0, completion(stats({1, 0, 0, 0}), std::nullopt, 2));
        dayLog = cdp->detailsLogPath();
        // The first run's block must be on disk before the second run starts, because the second
        // has to place its own block ahead of it.
        ASSERT_TRUE(cdp->waitForDetailsWrites(10000));
        // The time part is all zeros and the blank before the date belongs to the name. Runs at
        // 10:00 and 11:00 therefore share one file.
        EXPECT_TRUE(dayLog.endsWith(QStringLiteral("/Backup/ 12-01-2026-00-00-00")));
        clock.advance(3600 * 1000);
    }
    Timing::setClock(nullptr);
    const QString day = read(dayLog);
    const QString header = QStringLiteral("Operation type: Continuous data protection");
    ASSERT_EQ(day.count(header), 2);
    // The second run's whole block, then the first run's.
    EXPECT_LT(day.indexOf(QStringLiteral("second.txt")), day.lastIndexOf(header));
    // With the newest block on top, the last header is that of the older run. The order proved is:
    // header, second.txt, header, first.txt.
    EXPECT_LT(day.lastIndexOf(header), day.indexOf(QStringLiteral("first.txt")));
    EXPECT_TRUE(day.startsWith(QStringLiteral("Solvane version: ")));
}

// A local restore of the whole device: the set's dictionary holds no row
// (the tree had not listed the device's top), its size list holds what the
// run restores; the details log names that, not an empty set.
TEST_F(OperationLogsTest, ALocalRestoreOfTheWholeDeviceNamesItsSetContent)
{
    const QString accountFolder = QStringLiteral("/home/") + kProfile + QStringLiteral("/.local/share/Solvane/Accounts/") + kUser;
    // The size list has two rows, the top of the device without a type and one file with its type.
    // Both files must exist before the start status is written, as that step puts the set's
    // content in the log.
    put(root, accountFolder + QStringLiteral("/LocalRestoreSetSize.plist"),
        QVariantList{QVariantMap{{"FileName", "/"}}, QVariantMap{{"FileName", "/home/ann/plan.txt"}, {"FileType", "File"}}});
    put(root, accountFolder + QStringLiteral("/LocalRestoreSet.plist"), QVariantMap{{"Drive", QVariantMap{}}});
    // Built by hand because logs() knows only the backup and restore detailed types, and a local
    // restore has its own.
    auto data = std::make_shared<SolvaneOperationDataModel>();
    data->setOperationType(int(CoreOperationType::LocalRestore));
    data->setOperationDetailedType(int(CoreOperationDetailedType::LocalRestoreOp));
    data->setOperationStartType(0);
    data->setOperationNameForTrace(QStringLiteral("LocalRestore"));
    SolvaneUserData user;
    user.setUserName(kUser);
    SolvaneOperationLogsController c;
    c.setCompletionMessageSender([this](const OperationProgressMessage &m) { sent << m; });
    c.initializeLogsInfoWithUserData(user, kProfile, data);
    c.updateTaskStartStatusInLogFiles();
    ASSERT_TRUE(c.waitForDetailsWrites(10000));
    QFile f(c.detailsLogPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(c.detailsLogPath());
    const QString details = QString::fromUtf8(f.readAll());
    // The rows appear one to a line in the order of the size list, right after the heading, so an
    // empty set or a missing row breaks the match.
    EXPECT_TRUE(details.contains(QStringLiteral("Local restore set content:\n/\n/home/ann/plan.txt\n"))) << qPrintable(details);
}

TEST_F(OperationLogsTest, SkippedScheduleLeavesFailedLogsAndSendsNoCompletion)
{
    put(root, QStringLiteral("/home/") + kProfile + QStringLiteral("/.local/share/Solvane/Accounts/") + kUser
                  + QStringLiteral("/LoginDetails.plist"),
        QVariantMap{{"isVorn", true}, {"Username", kUser}, {"serverName", "store.example"}});
    SolvaneScheduleItem item;
    item.setScheduleType(ScheduleType::Backup);
    item.setBackupType(ScheduleBackupType::Online);
    // The schedule's user name joins account and profile as "account: profile", while the two
    // setters after it hold each part alone.
    item.setUsername(kUser + QStringLiteral(": ") + kProfile);
    item.setSolvaneUserName(kUser);
    item.setProfileName(kProfile);

    SolvaneOperationLogsController controller;
    controller.setCompletionMessageSender([this](const OperationProgressMessage &m) { sent << m; });
    // Set through the reference the controller returns, and ahead of the display call, so that the
    // run is logged as skipped when its logs are made.
    controller.logsDataModel().LogsUpdateType = SolvaneLogsDataModel::UpdateType::OtherSkip;
    // No initialization or start call comes first: for a run that never began, this one call has
    // to fill the log record from the schedule item and write the details log, the summary and the
    // day's record.
    controller.displayScheduleLogs(item, QStringLiteral("Backup skipped: the machine runs on battery."), true);

    EXPECT_TRUE(sent.isEmpty());
    ASSERT_TRUE(controller.waitForDetailsWrites(10000));
    const SolvaneLogsDataModel &m = controller.logsDataModel();
    EXPECT_EQ(m.status, "Failure");
    EXPECT_EQ(m.isIntOrSchForBackupStr, "Scheduled backup");
    EXPECT_EQ(m.opCode, 2);
    EXPECT_TRUE(QFileInfo::exists(controller.detailsLogPath()));
    EXPECT_TRUE(QFileInfo::exists(controller.summaryPath()));
    const OperationLogDayFile::ReadResult day = OperationLogDayFile::read(controller.logXmlFilePath());
    ASSERT_EQ(day.records.size(), 1);
    EXPECT_EQ(day.records.first().status(), "Failure");
    EXPECT_EQ(day.records.first().alert(), "Backup skipped: the machine runs on battery.");
    EXPECT_EQ(day.records.first().optype(), "2");
}

// ---- Scheduled-job notices ----------------------------------------------------

class ScheduleNoticeTest : public OperationLogsTest {
protected:
    // Builds both ends of a monitor's channel in one process: a loopback server for the daemon's
    // side and a client for the monitor. The daemon's end is registered for the account, so that
    // notices sent to it arrive at the client. Mail is caught by a function in place of the real
    // post.
    void SetUp() override
    {
        OperationLogsTest::SetUp();
        qputenv("SOLVANE_CONSOLE_USER", kProfile.toUtf8());
        // Port 0 lets the system choose a free one, so tests running at the same time do not
        // collide; the client asks the server which it was.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        // Connected before the socket is, so no early frame is missed. One read may bring half a
        // frame or several, so the decoder keeps what is left over and the loop takes out every
        // complete frame.
        QObject::connect(&monitor, &QTcpSocket::readyRead, [this] {
            decoder.feed(monitor.readAll());
            QVariantMap m;
            while (decoder.next(&m) == ClientChannelMessage::Decoder::Result::Frame)
                frames << m;
        });
        monitor.connectToHost(QHostAddress::LocalHost, server.serverPort());
        // nextPendingConnection() gives a null pointer when nobody has connected yet, so the
        // server's side must have seen the client before it is asked.
        ASSERT_TRUE(waitFor([&] { return server.hasPendingConnections(); }));
        daemonSide = server.nextPendingConnection();
        ASSERT_TRUE(waitFor([&] { return monitor.state() == QAbstractSocket::ConnectedState; }));
        UserDS::userDsObject()->addEntryForUser(kUser, kProfile, daemonSide, false);
        // An empty answer means the post went well, and checkForEmailNotification() then reports a
        // mail sent. Returning a text here would stand for an error.
        SolvaneScheduleLogsController::setEmailPosterForTesting([this](const QByteArray &body) {
            posted << body;
            return QString();
        });
        const QString account = QStringLiteral("/home/") + kProfile + QStringLiteral("/.local/share/Solvane/Accounts/") + kUser;
        // Under notifyMe 1 only failures are mailed. The addresses hold a "+" and a "%", the
        // characters a badly encoded form would change, and are separated by a semicolon and a
        // blank.
        put(root, account + QStringLiteral("/NotificationDetails.plist"),
                                QVariantMap{{"desktopNotfnState", true},
                                            {"notifyMe", 1},
                                            {"emailEnableState", 1},
                                            {"emailIDs", "a+b@example.com; c%d@example.com"}});
        // 512 of 2048 is a quarter, which the notice shows as "25".
        put(root, account + QStringLiteral("/UserDetails.plist"),
                                QVariantMap{{"USEDQUOTASIZE", 512.0}, {"TOTALQUOTASIZE", 2048.0}});
        root.writeFile(account + QStringLiteral("/Plan.txt"), "Personal\n");
    }
    void TearDown() override
    {
        // The function installed by SetUp() holds this fixture's address and is kept outside it,
        // so it must be dropped before the fixture is destroyed.
        SolvaneScheduleLogsController::setEmailPosterForTesting({});
        qunsetenv("SOLVANE_CONSOLE_USER");
        // The socket is a child of the server, and deleting it here takes it off the server, which
        // will not delete it again. If SetUp() stopped early the pointer is still null, which
        // delete accepts.
        delete daemonSide;
    }
    // Waits until a desktop notice has arrived and returns its data, passing over frames of other
    // types. It gives the first notice, not the newest. If none comes it records a failure and
    // returns an empty map, so the caller's checks fail instead of crashing.
    QVariantMap notification()
    {
        EXPECT_TRUE(waitFor([&] {
            for (const QVariantMap &f : frames)
                if (f.value("type") == "ShowDesktopNotification")
                    return true;
            return false;
        }));
        for (const QVariantMap &f : frames)
            if (f.value("type") == "ShowDesktopNotification")
                return f.value("data").toMap();
        return {};
    }

    QTcpServer server;
    QTcpSocket monitor;
    QTcpSocket *daemonSide = nullptr;
    ClientChannelMessage::Decoder decoder;
    QList<QVariantMap> frames;
    QList<QByteArray> posted;
};

TEST_F(ScheduleNoticeTest, FailedScheduledBackupReachesTheMonitorAndTheMail)
{
    auto controller = logs(1);
    // Set before the completion call, which sends the notice and the mail from within itself;
    // nothing else in this test triggers them.
    controller->opDataModel()->setOperationCurrentState(SolvaneOperationDataModel::kFailed);
    SolvaneOperationErrorDataModel error;
    error.setErrorDescription(QStringLiteral("Reason: 50% & more = lost + gone"));
    controller->updateCompleteStatusInInLogFiles(2, completion(stats({3, 2, 0, 1}), error, 1));

    const QVariantMap d = notification();
    EXPECT_EQ(d.value("Username").toString(), kUser);
    EXPECT_EQ(d.value("PercentageQuota").toString(), "25");
    EXPECT_EQ(d.value("AccountType").toString(), "Personal");
    EXPECT_EQ(d.value("SuccessCount").toString(), "3");
    EXPECT_EQ(d.value("SyncFileCount").toString(), "1");
    // The total is 3 done + 2 failed + 1 in sync = 6, and the mail's subject gives the same "3 of
    // 6".
    EXPECT_EQ(d.value("TotalCount").toString(), "6");
    EXPECT_EQ(d.value("FailureCount").toString(), "2");
    EXPECT_EQ(d.value("SessionLogPath").toString(), controller->detailsLogPath());
    EXPECT_EQ(d.value("ErrorMessage").toString(), "Unable to perform the backup operation.\n" + error.errorDescription());
    EXPECT_EQ(d.value("isLocalBackup").toBool(), false);
    EXPECT_EQ(d.value("ShowDisableOption").toBool(), true);
    EXPECT_TRUE(d.contains("NextScheduledItem"));
    EXPECT_FALSE(d.value("UsedQuota").toString().isEmpty());

    // The e-mail: each form value encoded as a whole, so every character
    // comes back as written.
    ASSERT_EQ(posted.size(), 1);
    // The body is parsed back as a form. QUrlQuery leaves a raw "+" as it is, where a server would
    // read a blank, so decoding alone cannot reveal that slip; the search for a raw "+" further
    // down does.
    const QUrlQuery form(QString::fromLatin1(posted.first()));
    const auto value = [&](const char *key) { return form.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
    // The semicolon list of the settings is sent with two commas between the addresses, and the
    // log line repeats it in that form.
    EXPECT_EQ(value("EMAIL"), "a+b@example.com,,c%d@example.com");
    EXPECT_EQ(value("SUBJECT"), "Backup Status Report [" + kUser + "] [Backed up file(s): 3 of 6] [Failed Backup]");
    EXPECT_TRUE(value("CONTENT").contains(error.errorDescription())) << value("CONTENT").toStdString();
    EXPECT_TRUE(value("CONTENT").startsWith("\nDear Solvane User (" + kUser + "),\n\n"));
    EXPECT_FALSE(posted.first().contains('+')) << "a raw \"+\" reads as a blank";
    EXPECT_EQ(controller->logsDataModel().scheduleEmailLogString,
              "Email notification has been sent to: a+b@example.com,,c%d@example.com");

    // A failed scheduled backup counts a failure day.
    const QVariantMap failures = PropertyList::readDictionary(
        root.file("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser + "/BackupFailCount.plist"));
    EXPECT_EQ(failures.value("BackuoFailCount").toInt(), 1);
}

// A scheduled run that failed a file and skipped an entry (a mostly
// successful run, no error of its own): the summary names both with their
// reasons; the notice gives the run's error alone (none here) and its
// counts, the log naming the files.
TEST_F(ScheduleNoticeTest, TheSummaryNamesTheFilesTheRunFailedOrSkippedTheNoticeOnlyCountsThem)
{
    auto controller = logs(1);
    // Both file names come in square brackets, as engines report them, and must be shown without.
    // The failed file's reason is taken from its description, whereas the skipped one gets a
    // sentence for its error code in place of its longer description.
    SolvaneOperationErrorDataModel denied;
    denied.setFailureType(OperationFailureType::Failure);
    denied.setErrorFileName(QStringLiteral("[/home/u/docs/secret.txt]"));
    denied.setErrorDescription(QStringLiteral("Reason: permission denied"));
    SolvaneOperationErrorDataModel outside;
    outside.setFailureType(OperationFailureType::Skip);
    outside.setErrorCode(OperationErrorCode::OutsideProfileScope);
    outside.setErrorFileName(QStringLiteral("[/etc]"));
    outside.setErrorDescription(QStringLiteral("Error Info: [12-31-2026 10:00:00] [/etc] Reason: skipped, it is outside "
                                               "your home folder and your mounted volumes"));
    // Problems are noted while the run is going on and listed at its end, so these calls must come
    // before the completion call. Repeats are dropped in the list, while the counts come from the
    // figures passed in.
    controller->noteFileProblem(denied);
    controller->noteFileProblem(outside);
    controller->noteFileProblem(denied); // reported twice, named once
    Counts n;
    n.success = 40;
    n.failed = 1;
    n.skipped = 1;
    controller->updateCompleteStatusInInLogFiles(0, completion(stats(n), std::nullopt, 1));

    const QString expected = QStringLiteral("1 file could not be backed up and 1 was skipped.\n"
                                            "/home/u/docs/secret.txt (Permission denied)\n"
                                            "/etc (Only your home folder and volumes mounted for you can be backed up)");
    const QVariantMap notice = notification();
    // The key must be absent altogether and not just empty, since the run as a whole had no error.
    EXPECT_FALSE(notice.contains("ErrorMessage")) << notice.value("ErrorMessage").toString().toStdString();
    EXPECT_EQ(notice.value("FailureCount").toString(), "1");
    // The list closes the count text, set off by a blank line, with one file to a line under the
    // sentence that counts them.
    EXPECT_TRUE(controller->logsDataModel().fileCountInfoStr.endsWith(QStringLiteral("\n\n") + expected))
        << controller->logsDataModel().fileCountInfoStr.toStdString();
}

TEST_F(ScheduleNoticeTest, UnknownTotalQuotaAndTheGates)
{
    const QString account = QStringLiteral("/home/") + kProfile + QStringLiteral("/.local/share/Solvane/Accounts/") + kUser;
    // Replaces the file from SetUp() with one that has no total, so the share would be a division
    // by zero; the notice has to leave the entry out.
    put(root, account + QStringLiteral("/UserDetails.plist"), QVariantMap{{"USEDQUOTASIZE", 512.0}});
    auto controller = logs(1);
    SolvaneScheduleLogsController &notices = controller->schLogsController();
    // The completion call is not made here, so the notices object is given its models by hand
    // before it is questioned.
    notices.setLogsDataModel(&controller->logsDataModel());
    // The deleter does nothing because the controller still owns the model. The pointer therefore
    // keeps nothing alive and may be used only as long as the controller exists.
    notices.setOpDataModel(std::shared_ptr<SolvaneOperationDataModel>(controller->opDataModel(), [](auto *) {}));
    notices.setUserObject(controller->userObject());
    const QVariantMap d = notices.constructDetailsforDesktopNotificationWindowForUser(kUser).toData().toMap();
    EXPECT_FALSE(d.contains("PercentageQuota")) << "a total of 0 has no share";

    // A successful job with files under the failure-only rule: no e-mail.
    controller->logsDataModel().status = QStringLiteral("Success");
    notices.setOperationStatsModel(stats({4, 0, 0, 0}));
    EXPECT_FALSE(notices.checkForEmailNotification());
    // The administrator's block stops both, and says so in the logs.
    put(root, "/var/lib/solvane/Accounts/" + kUser + "/NotificationDetails.plist",
                            QVariantMap{{"adminNotificationEnableState", true}});
    // The figures are now all zero, unlike the four files above, so the refusals that follow do
    // not rest on the same counts as the one before.
    notices.setOperationStatsModel(stats({0, 0, 0, 0}));
    EXPECT_FALSE(notices.shouldShowDesktopNotification());
    EXPECT_FALSE(notices.checkForEmailNotification());
    // The reason for a blocked mail is kept in the log record, so the logs can tell a blocked mail
    // from one that was sent.
    EXPECT_EQ(controller->logsDataModel().scheduleEmailLogString,
              "Email notification is blocked by Administrator for user " + kUser);
    EXPECT_TRUE(posted.isEmpty());
}

TEST_F(ScheduleNoticeTest, CancelledAccountGetsAtMostFiveMails)
{
    auto controller = logs(1);
    SolvaneScheduleLogsController &notices = controller->schLogsController();
    notices.setLogsDataModel(&controller->logsDataModel());
    notices.setOpDataModel(std::shared_ptr<SolvaneOperationDataModel>(controller->opDataModel(), [](auto *) {}));
    notices.setUserObject(controller->userObject());
    SolvaneOperationErrorDataModel cancelled;
    // The error code, not the status text, is what marks the account as cancelled here. The status
    // is still set to a failure, since the settings allow mails for failures only.
    cancelled.setErrorCode(1001);
    notices.setErrorDataModel(cancelled);
    controller->logsDataModel().status = QStringLiteral("Failure");
    int sentMails = 0;
    // Seven tries go two past the limit: the first five may send and the last two must be refused.
    // Results and posted bodies are counted separately, so a mail reported but not posted, or the
    // reverse, shows up.
    for (int i = 0; i < 7; ++i)
        sentMails += notices.checkForEmailNotification() ? 1 : 0;
    EXPECT_EQ(sentMails, 5);
    EXPECT_EQ(posted.size(), 5);
}

#if defined(ACCOUNTSVC_STANDIN)
// The mail goes to the account-service stand-in over HTTPS; the stand-in
// decodes the form the way a server does and keeps the mail.
TEST_F(ScheduleNoticeTest, MailFormReachesTheAccountServiceIntact)
{
    const QString store = root.makeDir(QStringLiteral("/standin-store"));
    AccountServiceUnderTest service;
    ASSERT_TRUE(service.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file(QStringLiteral("/standin.port"))));
    // A copy of the built-in table with only the host changed, so that the mail goes to the local
    // service while every other setting keeps its usual value.
    QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(0)).toMap();
    table.insert(QStringLiteral("AccountScriptHost"), service.host());
    const QString tablePath = root.file(QStringLiteral("/settings-table.plist"));
    ASSERT_TRUE(PropertyList::writeFile(tablePath, table));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(tablePath));
    // Removes the function set in SetUp(), which would otherwise catch the mail before it left the
    // process.
    SolvaneScheduleLogsController::setEmailPosterForTesting({});

    auto controller = logs(1);
    SolvaneScheduleLogsController &notices = controller->schLogsController();
    notices.setLogsDataModel(&controller->logsDataModel());
    notices.setOpDataModel(std::shared_ptr<SolvaneOperationDataModel>(controller->opDataModel(), [](auto *) {}));
    notices.setUserObject(controller->userObject());
    controller->logsDataModel().status = QStringLiteral("Failure");
    // The text holds %, =, & and +, each of which has a meaning in an encoded form. One left
    // unencoded would cut the value short or change it on the way.
    controller->logsDataModel().errorStr = QStringLiteral("Reason: 100% = full & C++ + more");
    const bool mailed = notices.checkForEmailNotification();
    // The table is shared by the whole process, so it is put back and the service stopped before
    // the result is asserted. A failed mail then cannot leave later tests pointing at a host that
    // is gone.
    SettingsKeyTable::reset();
    service.stop();
    ASSERT_TRUE(mailed);

    QFile outbox(store + QStringLiteral("/mail-outbox.jsonl"));
    ASSERT_TRUE(outbox.open(QIODevice::ReadOnly));
    // The outbox holds one JSON object to a line, and the first line is the only mail this test
    // sends.
    const QJsonObject mail = QJsonDocument::fromJson(outbox.readLine()).object();
    EXPECT_EQ(mail.value("EMAIL").toString(), "a+b@example.com,,c%d@example.com");
    // Subject and content are built anew from the same models and compared with what the service
    // decoded, so any change on the way shows.
    EXPECT_EQ(mail.value("SUBJECT").toString(), notices.getEmailSubjectString());
    EXPECT_EQ(mail.value("CONTENT").toString(), notices.getContentStrForEmail());
    EXPECT_TRUE(mail.value("CONTENT").toString().contains("Reason: 100% = full & C++ + more"));
}
#endif

} // namespace
