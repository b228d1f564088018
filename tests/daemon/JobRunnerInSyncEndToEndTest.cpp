// The in-daemon job runner's progress of files that need no transfer,
// through the real daemon and the utility stand-in on a fast clock with
// "LegacyJobRunner" on: a deduplicating account's second run finds its
// files held by the service and shows each as "[Sync File]" progress with
// the set's counts and sizes, and the profile's monitor hears the run's
// progress as well as its application.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "OlderJobFrames.h"

#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("insync@example.com");
constexpr uid_t kOwner = 65534;
constexpr int kHeld = 12;

QDateTime at(const char *text) { return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

class JobRunnerInSyncEndToEnd : public DaemonEndToEndFixture {
protected:
    JobRunnerInSyncEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        // Distinct contents of different sizes, and one empty file (which
        // always goes up as it is).
        for (int i = 0; i < kHeld; ++i) {
            QFile f(docs + QStringLiteral("/f%1.txt").arg(i, 2, 10, QChar('0')));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            const QByteArray content = QByteArray("content ") + QByteArray::number(i) + QByteArray(100 * (i + 1), 'z');
            f.write(content);
            setBytes += content.size();
        }
        QFile empty(docs + "/empty.txt");
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        empty.close();
        const QString staged = prepareStage(
            stage, kUser, {docs}, {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, at("2027-01-05 09:00:00"))});
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
        ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/UserInfo.plist", QVariantMap{{"dedup", "on"}, {"Username", kUser}}));
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/DeduplicationSettings.plist",
                                            QVariantMap{{"deduplicationEnabled", true}}));
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/DeviceInfo.plist",
                                            QVariantMap{{"device_id", "dev-insync"}, {"server_root", "/"}}));
        ASSERT_TRUE(handHomeToOwner(false));
    }

    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        stage.service.stop();
    }

    // The daemon on a clock that starts at clockStart, a minute a second.
    // The monitor and the application register first; only once both are
    // answered is the daily schedule made due, a whole minute at least two
    // minutes ahead of the daemon's clock, so that both hear the run from
    // its start however long registering took.
    void startDaemon(const QString &clockStart)
    {
        const QDateTime start = QDateTime::fromString(clockStart, Qt::ISODate);
        ASSERT_TRUE(writeScheduleArchive(
            stage.archive, {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, start.addSecs(12 * 3600))}, kOwner));
        ASSERT_TRUE(writeJobRunnerSetting(root.path()));
        ASSERT_TRUE(handStoreAccountToOwner(stage.account, root.file("/var/lib/solvane-standin/store/runs.jsonl"), kOwner));
        QElapsedTimer sinceStart;
        sinceStart.start();
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", clockStart}}));
        monitor = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(monitor->connected);
        monitor->send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        application = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(application->connected);
        application->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(monitor->waitForType("PingFromMonitor")) << "the monitor's registration is not answered";
        ASSERT_TRUE(application->waitForType("PingMessage")) << "the application's registration is not answered";
        const QDateTime earliest = start.addSecs(sinceStart.elapsed() * 60 / 1000 + 120);
        const QDateTime due = QDateTime(earliest.date(), QTime(earliest.time().hour(), earliest.time().minute())).addSecs(60);
        ASSERT_TRUE(writeScheduleArchive(stage.archive, {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, due)}, kOwner));
    }

    QVariantMap runEnd()
    {
        QVariantMap last;
        waitFor([&] {
            const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*application, 0);
            const auto end = std::find_if(frames.begin(), frames.end(), OlderJobFrames::isFinal);
            if (end != frames.end())
                last = *end;
            return end != frames.end();
        }, 240000);
        return last;
    }

    static QList<QVariantMap> inProgress(const ChannelTestClient &client)
    {
        QList<QVariantMap> out;
        for (const QVariantMap &f : OlderJobFrames::progressFrames(client, 0))
            if (f.value("State").toString() == QLatin1String("InProgress"))
                out << f.value("data").toMap();
        return out;
    }

    ScheduledBackupStage stage;
    std::unique_ptr<ChannelTestClient> monitor, application;
    QString docs;
    qint64 setBytes = 0;
};

TEST_F(JobRunnerInSyncEndToEnd, ASecondRunShowsItsHeldFilesAsSyncFilesWithTheSetsCountsToTheMonitorToo)
{
    startDaemon("2027-01-05T08:59:00");
    QVariantMap end = runEnd();
    ASSERT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    // The first run's progress reached the profile's monitor too (on its
    // own connection: it may come after the application heard the end).
    EXPECT_TRUE(waitFor([&] { return !inProgress(*monitor).isEmpty(); }, 30000))
        << "the monitor heard no progress of the runner's run";
    daemon.stop();
    QFile::remove(daemon.portFile);

    // The next morning every content is held: only the empty file goes up.
    startDaemon("2027-01-06T08:59:00");
    end = runEnd();
    ASSERT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    QList<QVariantMap> synced;
    for (const QVariantMap &d : inProgress(*application))
        if (d.value("tansferMode").toString() == QLatin1String("[Sync File]"))
            synced << d;
    ASSERT_FALSE(synced.isEmpty()) << "no file held by the service was shown in sync";
    // The first one shown: one file done out of the whole set (two when the
    // empty file, handed on by itself ahead of the checked ones, has been
    // sent already), its bytes of the set's bytes.
    const QVariantMap first = synced.first();
    const QString name = first.value("filename").toString();
    ASSERT_TRUE(name.startsWith(docs + "/f")) << name.toStdString();
    const qint64 size = QFileInfo(name).size();
    EXPECT_EQ(first.value("Remotefilesize").toString(), QString::number(size));
    const int done = first.value("dedupCompletedFiles").toInt();
    EXPECT_TRUE(done == 1 || done == 2) << done;
    EXPECT_EQ(first.value("dedupRemainingFiles").toString(), QString::number(kHeld + 1 - done));
    EXPECT_EQ(first.value("currentFilePercent").toString(), "100");
    EXPECT_EQ(first.value("RemoteTotalSize").toString(), QString::number(setBytes));
    EXPECT_EQ(first.value("RemoteCumulativeSize").toString(), QString::number(size));
    EXPECT_EQ(first.value("percentage").toString(), QString::asprintf("%.0f", double(size) / double(setBytes) * 100.0));
    EXPECT_TRUE(first.value("transferSpeed").toString().endsWith(" out of " + first.value("totalsize").toString()))
        << first.value("transferSpeed").toString().toStdString();
    EXPECT_NE(first.value("totalsize").toString(), "0 bytes");
    // The later ones count on, never past the set.
    for (const QVariantMap &d : synced) {
        EXPECT_LE(d.value("dedupCompletedFiles").toInt(), kHeld + 1);
        EXPECT_EQ(d.value("dedupCompletedFiles").toInt() + d.value("dedupRemainingFiles").toInt(), kHeld + 1);
    }
    EXPECT_FALSE(inProgress(*monitor).isEmpty());
    // Each client hears once that the set is sized, as the checks begin and
    // before any file's frame, and every frame of the run names the
    // scheduled operation and, in its progress, the account.
    for (const ChannelTestClient *client : {application.get(), monitor.get()}) {
        const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
        const QStringList states = OlderJobFrames::states(frames);
        EXPECT_EQ(states.count("SizeCalculated"), 1) << states.join(' ').toStdString();
        EXPECT_LT(states.indexOf("SizeCalculated"), states.indexOf("InProgress")) << states.join(' ').toStdString();
        for (const QVariantMap &f : frames) {
            EXPECT_EQ(f.value("operation").toString(), "SchOnlineBackup") << ::testing::PrintToString(f);
            if (f.value("State").toString() == QLatin1String("InProgress"))
                EXPECT_EQ(f.value("data").toMap().value("UserName").toString(), kUser) << ::testing::PrintToString(f);
        }
    }
}

#endif

} // namespace
