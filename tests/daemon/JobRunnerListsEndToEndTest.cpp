// The in-daemon job runner's engine lists through the real daemon, the
// utility stand-in and a fast clock, with "LegacyJobRunner" on: the files
// of a scheduled run are dealt to the two engines alternately, whatever
// their sizes, no list holding more than 950, and the engines start on
// their first lists while the file index is still being read.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "OlderJobFrames.h"

#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include <sys/stat.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("lists@example.com");
constexpr uid_t kOwner = 65534;

QDateTime at(const char *text) { return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

class JobRunnerListsEndToEnd : public DaemonEndToEndFixture {
protected:
    JobRunnerListsEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    // files: how many files the set holds; in a large set the first is
    // large, so that a deal by bytes would give the other engine the rest
    // of its batch.
    void stageSet(int files)
    {
        docs = home + QStringLiteral("/docs");
        for (int i = 0; i < files; ++i) {
            const QString path = docs + QStringLiteral("/d%1/f%2.txt").arg(i / 500, 2, 10, QChar('0')).arg(i, 5, 10, QChar('0'));
            if (i % 500 == 0)
                ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(i == 0 && files >= 1000 ? QByteArray(1 << 20, 'x') : QStringLiteral("small %1\n").arg(i).toUtf8());
        }
        const QString staged = prepareStage(
            stage, kUser, {docs}, {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, at("2027-01-05 09:00:00"))});
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
    }

    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        stage.service.stop();
    }

    void startDaemon(const QMap<QString, QString> &extraEnvironment = {})
    {
        ASSERT_TRUE(writeJobRunnerSetting(root.path()));
        QMap<QString, QString> environment{{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:59:00"}};
        environment.insert(extraEnvironment);
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(handStoreAccountToOwner(stage.account, root.file("/var/lib/solvane-standin/store/runs.jsonl"), kOwner));
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon(environment));
        application = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(application->connected);
        application->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    }

    bool runEnded(int ms = 280000)
    {
        return waitFor([&] {
            const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*application, 0);
            return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
        }, ms);
    }
    QVariantMap finalFrame() const
    {
        for (const QVariantMap &f : OlderJobFrames::progressFrames(*application, 0))
            if (OlderJobFrames::isFinal(f))
                return f;
        return {};
    }

    // How many files each data upload of the utility carried, in the order
    // the runs were logged.
    QList<int> uploadCounts() const
    {
        QList<int> counts;
        QFile log(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
        if (!log.open(QIODevice::ReadOnly))
            return counts;
        for (const QByteArray &line : log.readAll().split('\n')) {
            const QJsonArray uploaded = QJsonDocument::fromJson(line).object().value("uploaded").toArray();
            const bool data = std::all_of(uploaded.begin(), uploaded.end(), [](const QJsonValue &v) {
                return v.toString().contains(QLatin1String("/docs/")) && !isAccountLogUpload(v.toString());
            });
            if (!uploaded.isEmpty() && data)
                counts << int(uploaded.size());
        }
        return counts;
    }
    QByteArray interactiveTrace() const
    {
        QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    }

    ScheduledBackupStage stage;
    std::unique_ptr<ChannelTestClient> application;
    QString docs;
};

TEST_F(JobRunnerListsEndToEnd, FilesAreDealtAlternatelyInListsOfAtMost950AndTheEnginesStartWhileTheIndexIsRead)
{
    constexpr int kFiles = 10000;
    ASSERT_NO_FATAL_FAILURE(stageSet(kFiles));
    // The walk of the set into the file index is held once 9,000 rows are
    // in: the index is still being read then, and what the engines send
    // meanwhile was listed from the pages handed over so far.
    startDaemon({{"SOLVANE_TEST_WALK_HOLD_ROWS", "9000"}, {"SOLVANE_TEST_WALK_HOLD_MS", "40000"}});
    const QByteArray pagingEnded = QStringLiteral("Online backup of %1: ").arg(kUser).toUtf8();
    bool sentWhileRead = false;
    ASSERT_TRUE(waitFor([&] {
        if (uploadCounts().isEmpty())
            return false;
        // The trace of the paging's end names its pages.
        const QByteArray trace = interactiveTrace();
        sentWhileRead = !(trace.contains(pagingEnded) && trace.contains("files read from the file index"));
        return true;
    }, 120000)) << "no list was sent";
    EXPECT_TRUE(sentWhileRead) << "the first list went up only once the whole file index had been read";

    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    const QVariantMap end = finalFrame();
    ASSERT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    const QList<int> counts = uploadCounts();
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), kFiles);
    EXPECT_LE(*std::max_element(counts.begin(), counts.end()), 950) << "a list held more than 950 files";
    // Each hand-over of 2,000 gives two full lists, one for each engine,
    // and the two lists of 50 it leaves.
    EXPECT_GE(counts.count(950), 2);
    QList<int> sorted = counts;
    std::sort(sorted.begin(), sorted.end());
    QList<int> pairs;
    for (int n : sorted)
        if (n != 950)
            pairs << n;
    // Alternately: what is left of a hand-over splits evenly (or by one).
    for (int i = 0; i + 1 < pairs.size(); i += 2)
        EXPECT_LE(pairs.at(i + 1) - pairs.at(i), 1) << "lists of " << pairs.at(i) << " and " << pairs.at(i + 1);
}

// An ordinary storage-service account that uses the default key and has
// no key of its own: no utility run of the runner's scheduled online run
// names a key file, asks for "--encode" or gets an empty argument.
TEST_F(JobRunnerListsEndToEnd, ADefaultKeyAccountWithoutAKeyOfItsOwnGivesNoRunAKeyArgument)
{
    ASSERT_NO_FATAL_FAILURE(stageSet(20));
    const QVariantMap details = PropertyList::readDictionary(stage.accounts + "/LoginDetails.plist");
    ASSERT_FALSE(details.isEmpty());
    ASSERT_FALSE(details.contains("pvtkey") || details.contains("encpvtkey"));
    const QString keys = stage.accounts + "/Keys/DefaultKey.txt";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(keys).path()));
    ASSERT_TRUE(PropertyList::writeFile(keys, QVariantMap{{kUser, "DEFAULT"}}));
    startDaemon();
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    ASSERT_EQ(finalFrame().value("State").toString(), "Success");

    QFile log(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    int engines = 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QStringList arguments;
        for (const QJsonValue &v : QJsonDocument::fromJson(line).object().value("arguments").toArray())
            arguments << v.toString();
        const std::string shown = arguments.join(' ').toStdString();
        EXPECT_FALSE(arguments.contains(QString())) << shown;
        // (The session log's upload, "--backup-log", is no engine's.)
        const bool engine = !arguments.filter(QRegularExpression("^--files-from=")).isEmpty() && arguments.contains("--relative")
                            && !arguments.contains("--backup-log");
        if (!engine)
            continue;
        ++engines;
        EXPECT_TRUE(arguments.filter(QRegularExpression("^--pvt-key")).isEmpty()) << shown;
        EXPECT_FALSE(arguments.contains("--encode")) << shown;
        // Both engines run their helpers through the plain shell; the
        // password is in no environment.
        QStringList environment;
        for (const QJsonValue &v : QJsonDocument::fromJson(line).object().value("env").toArray())
            environment << v.toString();
        EXPECT_TRUE(environment.contains("SHELL")) << shown;
        EXPECT_FALSE(environment.contains("VORN_PASSWORD")) << shown;
        // Each engine reads its own throttle file, both in the run's
        // root-only folder.
        const QStringList bandwidth = arguments.filter(QRegularExpression("^--bw-file="));
        ASSERT_EQ(bandwidth.size(), 1) << shown;
        const QFileInfo throttle(bandwidth.first().mid(int(strlen("--bw-file="))));
        EXPECT_TRUE(QStringList({"BandwidthThrottleVorn.txt", "SVThrottleB.txt"}).contains(throttle.fileName())) << shown;
        EXPECT_TRUE(throttle.path().contains("/var/lib/solvane/older-runs/")) << shown;
    }
    EXPECT_GE(engines, 1);

    // The fresh walk of the set: its index emptied first, and its end seen
    // by the first page (the set's 20 files are in before the paging
    // starts), which takes the database counts. An orderly stop writes out
    // what the traces hold.
    daemon.process.terminate();
    ASSERT_TRUE(daemon.process.waitForFinished(30000));
    QFile scheduleFile(root.file("/var/log/solvane/ScheduleTrace.log"));
    ASSERT_TRUE(scheduleFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(scheduleFile.readAll().count("fetchRecordsFromDBAndUpload : Normal user, Reset DB"), 1);
    const QByteArray trace = interactiveTrace();
    EXPECT_EQ(trace.count("Enumeration completed observed while fetching and creating file list DB count !=0"), 1);
    EXPECT_EQ(trace.count("Enumeration completed processing while fetching and creating file list DB count !=0"), 1);
    EXPECT_FALSE(trace.contains("Normal User : deleting all records")) << "the older controller's line";
}

// Engines that end the run while the file index is still paged (the walk
// filling it held once its rows are in) stop the paging at its next pass,
// which writes the run's four stop flags to the schedule trace as they are
// (not cancelled, no maintenance, no quota, retries not spent) and no
// formal end: the engines' end ends the run.
TEST_F(JobRunnerListsEndToEnd, EnginesThatEndTheRunStopThePagingWhichTracesTheirErrorCode)
{
    ASSERT_NO_FATAL_FAILURE(stageSet(40));
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"J([{"text": "@ERROR: password mismatch", "fail": true, "exit": 5, "match": "--add-progress", "count": 20}])J");
    }
    startDaemon({{"SOLVANE_TEST_WALK_HOLD_ROWS", "1"}, {"SOLVANE_TEST_WALK_HOLD_MS", "200000"}});
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    EXPECT_EQ(finalFrame().value("State").toString(), "FailWithError");
    // The paging's stop comes within a pass of the run's end; an orderly
    // stop of the daemon then writes out what the trace holds.
    waitFor([] { return false; }, 3000);
    daemon.process.terminate();
    ASSERT_TRUE(daemon.process.waitForFinished(30000));
    const QString trace = QString::fromUtf8(interactiveTrace());
    QFile scheduleFile(root.file("/var/log/solvane/ScheduleTrace.log"));
    ASSERT_TRUE(scheduleFile.open(QIODevice::ReadOnly));
    const QString schedule = QString::fromUtf8(scheduleFile.readAll());
    EXPECT_EQ(schedule.count(QStringLiteral("mIsBackupCancel = 0 |mAccountUnderMaintananceErrFlag = 0 |mVornQuotaExceeded = 0|  "
                                            "cleanUpSectionCalledAsRetryCountExceeded = 0")),
              1)
        << schedule.right(3000).toStdString();
    EXPECT_FALSE(trace.contains("mIsBackupCancel")) << "the stop is the schedule trace's";
    // The engines had ended: the stopped run is wrapped up.
    EXPECT_GT(schedule.indexOf("Close Progress window.6"), schedule.indexOf("mVornQuotaExceeded = 0"));
    EXPECT_EQ(schedule.count("Retry count set to zero called from write Backup set objects to file1 function"), 1);
    EXPECT_FALSE(trace.contains("exit_Backup_Formally called from")) << "a formal end after an error code";
    EXPECT_FALSE(trace.contains("WHILE LOOP EXIT")) << "the paging ran to its end";
}

// With the throttle switch on, a new value from root is stored under the
// key in force, the one the runner's engines read while the computer is in
// use: the running engines take it and the application hears the change.
TEST_F(JobRunnerListsEndToEnd, ANewThrottleValueGoesUnderTheKeyTheRunnersEnginesRead)
{
    ASSERT_NO_FATAL_FAILURE(stageSet(40));
    {
        // Its engine waits out its bytes at the first value's rate (some
        // minutes), until a new value restarts the pacing.
        QFile big(docs + QStringLiteral("/d00/big.txt"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(2000, 'b'));
    }
    const QString prefs = root.file("/var/lib/solvane/DaemonPreferences.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(prefs).path()));
    ASSERT_TRUE(PropertyList::writeFile(prefs, QVariantMap{{"EnableBandwidthThrottleKey", true},
                                                           {"BandwidthThrottleKey", 50},
                                                           {"BandwidthThrottleForIdleKey", 90},
                                                           {"BandwidthThrottleAutoPauseKey", 1}}));
    ASSERT_EQ(::chmod(QFile::encodeName(prefs).constData(), 0644), 0);
    // A slow link, all but stopped by the first value (4 bytes a second), so
    // that the run is still going when the new value comes however slow the
    // machine.
    startDaemon({{"SVVORN_LINK_RATE", "400"}});
    auto states = [&] { return OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)); };
    ASSERT_TRUE(waitFor([&] { return states().contains("InProgress"); }, 240000)) << "the scheduled run did not start";
    auto bandwidthFrames = [&] {
        QStringList out;
        for (const QVariantMap &f : OlderJobFrames::progressFrames(*application, 0))
            if (f.value("State").toString() == QLatin1String("BandwidthChanged"))
                out << f.value("data").toStringList().join(u'=');
        return out;
    };
    ASSERT_TRUE(bandwidthFrames().contains("BandwidthThrottleAutoPauseKey=1")) << bandwidthFrames().join(' ').toStdString();
    // Root's own client, as the daemon's other programs are.
    ChannelTestClient rootClient(daemon.port);
    ASSERT_TRUE(rootClient.connected);
    rootClient.send("ScThrottlechanged", 37);
    EXPECT_TRUE(waitFor([&] { return PropertyList::readDictionary(prefs).value("BandwidthThrottleAutoPauseKey").toInt() == 37; },
                        20000))
        << "stored under another key";
    EXPECT_EQ(PropertyList::readDictionary(prefs).value("BandwidthThrottleKey").toInt(), 50);
    EXPECT_TRUE(waitFor([&] { return bandwidthFrames().contains("BandwidthThrottleAutoPauseKey=37"); }, 20000))
        << bandwidthFrames().join(' ').toStdString();
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
}

#endif

} // namespace
