// A schedule record a killed daemon left running, through the real daemon
// ("LegacyJobRunner" on, a fast clock, the account stand-in): at the next
// start it moves on as a missed run, traced as such, and is not run again,
// even while its time still lies within its due window.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"

#include "model/SolvaneScheduleItem.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("left@example.com");
constexpr uid_t kOwner = 65534;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QDateTime at(const char *text) { return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss"); }

class JobRunnerLeftRunning : public DaemonEndToEndFixture {
protected:
    JobRunnerLeftRunning() : DaemonEndToEndFixture(kProfile, kOwner) {}
    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        stage.service.stop();
    }
    QByteArray scheduleTrace() const { return readAll(root.file("/var/log/solvane/ScheduleTrace.log")); }

    ScheduledBackupStage stage;
};

TEST_F(JobRunnerLeftRunning, ARecordOfADaemonKilledMidRunMovesOnAtTheNextStartWithoutASecondRun)
{
    const QString docs = home + QStringLiteral("/docs");
    ASSERT_TRUE(QDir().mkpath(docs));
    // Nothing due while the first daemon lives.
    const QString staged = prepareStage(stage, kUser, {docs},
                                        {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, at("2027-01-05 12:00:00"))});
    ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
    ASSERT_TRUE(writeJobRunnerSetting(root.path()));
    ASSERT_TRUE(handHomeToOwner(true));
    const QMap<QString, QString> clock{{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T09:01:00"}};
    ASSERT_TRUE(startDaemon(clock));

    // The daemon killed (with what it started) while its 09:00 run holds
    // the record: the archive is left as such a kill leaves it.
    const qint64 pid = daemon.process.processId();
    ASSERT_EQ(::kill(pid_t(-pid), SIGKILL), 0);
    ASSERT_TRUE(daemon.process.waitForFinished(10000));
    SolvaneScheduleItem running = waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, at("2027-01-05 09:00:00"));
    running.setStatus(ScheduleStatus::InProgress);
    ASSERT_EQ(writeProfileScheduleArchive(home, kOwner, {running}), QString());
    QFile::remove(root.file("/var/log/solvane/ScheduleTrace.log"));

    ASSERT_TRUE(startDaemon(clock));
    ASSERT_TRUE(waitFor([&] {
        return scheduleTrace().contains("1 schedule record(s) of nobody left running by an earlier daemon moved on");
    }, 60000)) << scheduleTrace().right(traceTail).constData();
    QList<SolvaneScheduleItem> items;
    EXPECT_TRUE(waitFor([&] {
        items = readScheduleArchive(stage.archive, kOwner, kProfile).items;
        return items.size() == 1 && items.first().scheduleTime() == at("2027-01-06 09:00:00");
    }, 30000)) << scheduleTrace().right(traceTail).constData();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().status(), ScheduleStatus::Waiting);
    // Ten daemon minutes of polls (one each 30 s) start no run.
    EXPECT_FALSE(waitFor([&] { return scheduleTrace().contains("Initiating a configured schedule"); }, 10000))
        << scheduleTrace().right(traceTail).constData();
    EXPECT_TRUE(QDir(home + "/.local/share/Solvane/SessionLogsNew/Backup").entryList({"*.summary"}, QDir::Files).isEmpty());
}

#else

TEST(JobRunnerLeftRunning, NeedsTheDaemonAndTheStandins) { GTEST_SKIP() << "the daemon or the stand-ins are not built"; }

#endif

} // namespace
