// The in-daemon job runner's scheduled run of a deduplicating account
// through the real daemon and the utility stand-in, on a fast clock with
// the daemon setting "LegacyJobRunner" on: contents the service already
// holds are linked by the dedup check, copies of a new content are linked
// to its upload, and only the new contents are sent; empty files are sent
// as they are. A dedup check that fails ends the run failed, its files
// counted as failed and none sent.
// The run's end posts the user's e-mail report with every form value
// encoded, and, when the user chose it, asks logind (here a stand-in on a
// private bus) to switch the machine off. A monitor of an account with no
// scheduled backup hears so once, as a desktop notice.
#include "BackupAsUserSupport.h"
#include "CredentialProxy.h"
#include "DaemonEndToEnd.h"
#include "LogindStandin.h"
#include "OlderJobFrames.h"
#include "SvvornRuns.h"

#include "operations/SolvaneDBManager.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "utility/HavrelExtension.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("runnerdd@example.com");
constexpr uid_t kOwner = 65534;

QDateTime at(const char *text) { return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

class JobRunnerDedupEndToEnd : public DaemonEndToEndFixture {
protected:
    JobRunnerDedupEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        docs = home + QStringLiteral("/docs");
        // Three contents another computer of the account stored already,
        // two new ones, one of them twice.
        for (const char *name : {"a", "b", "c"})
            writeFile(QStringLiteral("held/%1.txt").arg(name), QByteArray("held content ") + name);
        writeFile("new/x.txt", "new content x");
        writeFile("new/copy of x.txt", "new content x");
        writeFile("new/y.txt", "new content y");
        const QString staged = prepareStage(
            stage, kUser, {docs}, {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, at("2027-01-05 09:00:00"))});
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
        ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/UserInfo.plist", QVariantMap{{"dedup", "on"}, {"Username", kUser}}));
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/DeduplicationSettings.plist",
                                            QVariantMap{{"deduplicationEnabled", true}}));
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/DeviceInfo.plist",
                                            QVariantMap{{"device_id", "dev-runner"}, {"server_root", "/"}}));
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist",
                                            QVariantMap{{"desktopNotfnState", true}}));
        const QString elsewhere = stage.account + "/files/another computer/held";
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        for (const char *name : {"a", "b", "c"}) {
            QFile f(elsewhere + QStringLiteral("/%1 elsewhere.txt").arg(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("held content ") + name);
        }
        ASSERT_TRUE(handHomeToOwner(false));
    }

    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        stage.service.stop();
        stopLogindStandin();
    }

    // How many files of the set the account's store lacks.
    int filesNotInTheAccount() const
    {
        int absent = 0;
        for (QDirIterator it(docs, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            absent += QFileInfo::exists(stage.account + QStringLiteral("/files") + it.next()) ? 0 : 1;
        return absent;
    }

    // The text of the deduplication trace (empty while there is none).
    QString dedupTraceText() const
    {
        QFile f(root.file("/var/log/solvane/DedupTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The text of the backup session logs below the home.
    QString sessionLogs() const
    {
        QString logs;
        for (QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            if (!path.contains("/Backup/") || it.fileName().endsWith("-00-00-00") || it.fileName().contains('.')
                || it.fileName().contains('_'))
                continue;
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                logs += QString::fromUtf8(f.readAll());
        }
        return logs;
    }

    void writeFile(const QString &relative, const QByteArray &content) const
    {
        const QString path = docs + u'/' + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    void startDaemon(const QMap<QString, QString> &extraEnvironment = {})
    {
        ASSERT_TRUE(writeJobRunnerSetting(root.path()));
        QMap<QString, QString> environment{{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:59:00"}};
        environment.insert(extraEnvironment);
        // The runner's engines run as the profile's user: the account's
        // store folder and the stand-in's run log are that user's.
        ASSERT_TRUE(handStoreAccountToOwner(stage.account, root.file("/var/lib/solvane-standin/store/runs.jsonl"), kOwner));
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon(environment));
        monitor = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(monitor->connected);
        monitor->send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        application = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(application->connected);
        application->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    }

    // The first report the account service's stand-in was given to mail
    // (empty while there is none).
    QJsonObject firstMail() const
    {
        QFile outbox(root.file("/var/lib/solvane-standin/store/mail-outbox.jsonl"));
        return outbox.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(outbox.readAll().split('\n').first()).object()
                                                : QJsonObject();
    }
    // A run's report with the profile's proxy settings naming a proxy that
    // asks for credentials, and root's naming another (machineProxy) or none.
    void mailsThroughTheProfilesProxy(bool machineProxy);

    // The scheduled run's final frame (empty when it did not end in time).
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

    // Every dedup check of the utility fails; the run's final frame.
    QVariantMap runWithFailingDedupChecks(const QMap<QString, QString> &extraEnvironment = {})
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        EXPECT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"j([{"text": "svvorn error: connection unexpectedly closed (code 12)", "fail": true, "exit": 12, "match": "--dedup-check"}])j");
        faults.close();
        startDaemon(extraEnvironment);
        return runEnd();
    }

    QList<QVariantMap> notices() const
    {
        QList<QVariantMap> out;
        for (const QVariantMap &f : monitor->frames)
            if (f.value("type").toString() == QLatin1String("ShowDesktopNotification"))
                out << f.value("data").toMap();
        return out;
    }

    // The utility's runs as its stand-in logged them.
    QList<QJsonObject> runs() const
    {
        QList<QJsonObject> out;
        QFile f(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        return out;
    }
    // The link runs, as the utility's stand-in logged their starts and
    // ends.
    QList<SvvornRunSpan> linkRunSpans() const
    {
        return svvornRunSpans(root.file("/var/lib/solvane-standin/store"), "/dedupLink-");
    }
    // The run of link list n fails at its start, its list not taken.
    void failLinkList(int n) const
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QJsonDocument(QJsonArray{QJsonObject{{"text", "svvorn error: the link list was not taken"},
                                                          {"fail", true},
                                                          {"exit", 23},
                                                          {"match", QStringLiteral("/dedupLink-%1.txt").arg(n)}}})
                         .toJson());
    }
    QStringList namesOf(const char *key) const
    {
        QStringList out;
        for (const QJsonObject &run : runs())
            for (const QJsonValue &v : run.value(QLatin1String(key)).toArray())
                if (v.toString().contains(QLatin1String("/docs/")) && !isAccountLogUpload(v.toString()))
                    out << v.toString().mid(v.toString().indexOf(QLatin1String("/docs/")) + 6);
        out.sort();
        return out;
    }
    // The set's files each list an engine (1 or 2) took sent, in the order
    // it took them (its first list is the one it was started on).
    QList<QStringList> sentByEngine(int engine) const
    {
        QList<QStringList> out;
        const QString list = engine == 1 ? QStringLiteral("/SourceA") : QStringLiteral("/SourceB");
        for (const QJsonObject &run : runs()) {
            const QJsonArray arguments = run.value("arguments").toArray();
            if (std::none_of(arguments.begin(), arguments.end(), [&](const QJsonValue &v) {
                    return v.toString().startsWith(QLatin1String("--files-from=")) && v.toString().endsWith(list);
                }))
                continue;
            QStringList sent;
            for (const QJsonValue &v : run.value("uploaded").toArray())
                if (v.toString().contains(QLatin1String("/docs/")))
                    sent << v.toString().mid(v.toString().indexOf(QLatin1String("/docs/")) + 6);
            out << sent;
        }
        return out;
    }
    int runsWith(const QString &option) const
    {
        int count = 0;
        for (const QJsonObject &run : runs()) {
            const QJsonArray arguments = run.value("arguments").toArray();
            count += std::any_of(arguments.begin(), arguments.end(), [&](const QJsonValue &v) { return v.toString() == option; });
        }
        return count;
    }

    // A run in which the service refuses new/y.txt, then one in which it
    // takes it.
    void refusedFileIsSentByTheNextRun();

    bool startLogindStandin() { return logind.start(root.file("/logind-bus")); }
    void stopLogindStandin() { logind.stop(); }

    LogindStandin logind;
    ScheduledBackupStage stage;
    std::unique_ptr<ChannelTestClient> monitor, application;
    QString docs;
};

// Held back from its index ("EnumerationStatus" "0"), a deduplicating
// account's runner run walks its set and sends every file: no checksum
// sort, no check with the service, no link.
TEST_F(JobRunnerDedupEndToEnd, AnAccountHeldBackFromItsIndexSendsItsWalkedSetWithoutChecks)
{
    const QString status = home + "/.local/share/Solvane/Accounts/" + kUser + "/DedupStatus.plist";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(status).path()));
    ASSERT_TRUE(PropertyList::writeFile(status, QVariantMap{{"EnumerationStatus", "0"}}));
    startDaemon();
    const QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the scheduled run did not end";
    ASSERT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    QStringList uploaded = namesOf("uploaded");
    uploaded.sort();
    EXPECT_EQ(uploaded, (QStringList{"held/a.txt", "held/b.txt", "held/c.txt", "new/copy of x.txt", "new/x.txt", "new/y.txt"}));
    EXPECT_TRUE(namesOf("linked").isEmpty());
    EXPECT_EQ(runsWith("--dedup-check"), 0);
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("WriteBackupsetObjectsToFile : Backup is following old production flow For User : "
                                         + kUser.toUtf8() + " mISCDPBackupRunning :0"));
}

TEST_F(JobRunnerDedupEndToEnd, KnownContentsAreLinkedAndOnlyTheMissingOnesSent)
{
    // The account has 5 GiB; the profile's quota record knows no total yet.
    ASSERT_TRUE(PropertyList::writeFile(stage.account + "/account.plist",
                                        QVariantMap{{"password", "secret-pw"}, {"quota_total", "5368709120"}}));
    startDaemon();
    const QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the scheduled run did not end";
    ASSERT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(end.value("data").toMap().value("filesConsideredForBackup").toString(), "6");
    EXPECT_EQ(end.value("data").toMap().value("failureFileCount").toString(), "0");

    // Each new content is sent once (whichever of x's two files comes
    // first); the rest are links.
    const QStringList uploaded = namesOf("uploaded"), linked = namesOf("linked");
    ASSERT_EQ(uploaded.size(), 2) << uploaded.join(' ').toStdString();
    EXPECT_TRUE(uploaded.contains("new/y.txt")) << uploaded.join(' ').toStdString();
    EXPECT_EQ(linked.mid(0, 3), (QStringList{"held/a.txt", "held/b.txt", "held/c.txt"})) << linked.join(' ').toStdString();
    QStringList both = uploaded + linked;
    both.sort();
    EXPECT_EQ(both, (QStringList{"held/a.txt", "held/b.txt", "held/c.txt", "new/copy of x.txt", "new/x.txt", "new/y.txt"}));
    // One check asks about the contents, one more links the copy of x.
    EXPECT_EQ(runsWith("--dedup-check"), 2);
    EXPECT_EQ(runsWith("--create-link"), 0);
    // The scheduled pipeline's exchange names: the contents' list, and
    // every list, reply and error file of the index check, the contents'
    // check and the link run in the one working folder.
    QStringList lists, indexOutputs, exchangeFolders;
    for (const QJsonObject &run : runs()) {
        const QStringList arguments = run.value("arguments").toVariant().toStringList();
        if (arguments.contains("--dedup-check"))
            lists << QFileInfo(arguments.filter(QRegularExpression("^--files-from=")).value(0)).fileName();
        if (arguments.contains("--app-index64"))
            indexOutputs << arguments.filter(QRegularExpression("^--o=")).value(0);
        if (arguments.contains("--dedup-check") || arguments.contains("--app-index64"))
            for (const QString &argument : arguments.filter(QRegularExpression("^--(files-from|o|e)=")))
                exchangeFolders << QFileInfo(argument.section(u'=', 1)).path();
    }
    EXPECT_EQ(lists, (QStringList{"checksum0.txt", "dedupLink-0.txt"}));
    ASSERT_EQ(indexOutputs.size(), 1);
    EXPECT_TRUE(indexOutputs.first().endsWith("/SchCheckSumLink/indexCheck_OutData-0.txt")) << indexOutputs.first().toStdString();
    EXPECT_EQ(exchangeFolders.size(), 8);
    exchangeFolders.removeDuplicates();
    EXPECT_EQ(exchangeFolders, QStringList{QFileInfo(indexOutputs.first().section(u'=', 1)).path()}) << exchangeFolders.join(' ').toStdString();
    const QByteArray dedup = dedupTraceText().toUtf8();
    ASSERT_FALSE(dedup.isEmpty());
    const qsizetype processing = dedup.indexOf("SchBackup:Processing Checksum Data for user: " + kUser.toUtf8() + " \n");
    EXPECT_GE(processing, 0);
    EXPECT_LT(processing, dedup.indexOf("performSyncCheckWithIndexCommand for Schedule backup")) << "not before the index check";
    EXPECT_TRUE(dedup.contains("Total Non-Sync File count and Size: "));
    EXPECT_TRUE(dedup.contains("Parse Checksum output link creation file  for user: " + kUser.toUtf8() + " : Data: /"));
    EXPECT_EQ(hashesBelow(stage.account + "/files", docs + u'/'), hashesBelow(docs, docs + u'/'));
    waitFor([&] { return !notices().isEmpty(); }, 5000);
    ASSERT_EQ(notices().size(), 1);
    EXPECT_FALSE(notices().first().contains("ErrorMessage"));
    // The scheduled run brought the quota record's total up to date.
    const QString quota = stage.accounts + "/UserDetails.plist";
    EXPECT_TRUE(waitFor([&] { return SolvaneDBManager::getQuotaDetails(quota).value("TOTALQUOTASIZE").toDouble() == 5120.0; }, 20000))
        << SolvaneDBManager::getQuotaDetails(quota).value("TOTALQUOTASIZE").toDouble();
}

// An account of the second kind (the account lists say "dedup", its
// settings do not): what the sort leaves to send, an empty file included,
// is marked pending in the file index and the runner's uploads are paged
// from there.
TEST_F(JobRunnerDedupEndToEnd, ASecondKindAccountsUploadsArePagedFromThePendingRows)
{
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/DeduplicationSettings.plist",
                                        QVariantMap{{"deduplicationEnabled", false}}));
    writeFile("new/empty.txt", QByteArray());
    startDaemon();
    const QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the scheduled run did not end";
    ASSERT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(end.value("data").toMap().value("filesConsideredForBackup").toString(), "7");
    const QStringList uploaded = namesOf("uploaded");
    ASSERT_EQ(uploaded.size(), 3) << uploaded.join(' ').toStdString();
    EXPECT_TRUE(uploaded.contains("new/y.txt") && uploaded.contains("new/empty.txt")) << uploaded.join(' ').toStdString();
    // Each pending row is listed with the checksum its pass stored.
    EXPECT_EQ(namesOf("withChecksum"), uploaded);
    EXPECT_EQ(hashesBelow(stage.account + "/files", docs + u'/'), hashesBelow(docs, docs + u'/'));
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray text = trace.readAll();
    EXPECT_TRUE(text.contains(QStringLiteral("Online backup of %1: 3 pending files paged from the file index in 3 pages").arg(kUser).toUtf8()))
        << text.right(3000).constData();
}

// Empty files are sent as they are: none is asked about or made a link to
// another, however many there are.
TEST_F(JobRunnerDedupEndToEnd, EmptyFilesAreSentAsTheyAreAndNeverLinked)
{
    writeFile("new/empty one.txt", QByteArray());
    writeFile("new/empty two.txt", QByteArray());
    startDaemon();
    const QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the scheduled run did not end";
    ASSERT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(end.value("data").toMap().value("filesConsideredForBackup").toString(), "8");
    const QStringList uploaded = namesOf("uploaded"), linked = namesOf("linked");
    EXPECT_EQ(uploaded.filter("empty"), (QStringList{"new/empty one.txt", "new/empty two.txt"})) << uploaded.join(' ').toStdString();
    EXPECT_TRUE(linked.filter("empty").isEmpty()) << linked.join(' ').toStdString();
    EXPECT_EQ(hashesBelow(stage.account + "/files", docs + u'/'), hashesBelow(docs, docs + u'/'));
    // The empty files go first, as a pair of lists of their own (one on
    // each engine's first list), and no later list holds one.
    const QList<QStringList> one = sentByEngine(1), two = sentByEngine(2);
    ASSERT_FALSE(one.isEmpty() || two.isEmpty());
    EXPECT_EQ(one.first().size(), 1);
    EXPECT_EQ(two.first().size(), 1);
    EXPECT_EQ((one.first() + two.first()).filter("empty").size(), 2);
    for (const QStringList &later : one.mid(1) + two.mid(1))
        EXPECT_TRUE(later.filter("empty").isEmpty()) << later.join(' ').toStdString();
}

TEST_F(JobRunnerDedupEndToEnd, AFailedDedupCheckEndsTheRunFailedWithItsFilesCounted)
{
    const QVariantMap end = runWithFailingDedupChecks();
    ASSERT_FALSE(end.isEmpty()) << "the scheduled run did not end";
    EXPECT_EQ(end.value("State").toString(), "FailWithError");
    const QVariantMap counts = end.value("data").toMap();
    EXPECT_TRUE(counts.value("ErrorString").toString().contains("dedup check")) << counts.value("ErrorString").toString().toStdString();
    EXPECT_EQ(counts.value("filesConsideredForBackup").toString(), "6");
    // Five contents were on the failed check's list; the copy stood with x.
    EXPECT_EQ(counts.value("failureFileCount").toString(), "6");
    EXPECT_TRUE(namesOf("uploaded").isEmpty()) << namesOf("uploaded").join(' ').toStdString();
    EXPECT_TRUE(namesOf("linked").isEmpty()) << namesOf("linked").join(' ').toStdString();
    waitFor([&] { return !notices().isEmpty(); }, 5000);
    ASSERT_EQ(notices().size(), 1);
    EXPECT_TRUE(notices().first().contains("ErrorMessage"));
    EXPECT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).count("FailWithError"), 1);
}

TEST_F(JobRunnerDedupEndToEnd, AFailedCheckOnALargeSetEndsThePagingAtOnceAndCountsTheWholeSet)
{
    // More than one page of the file index and more than one slice of
    // the lists: the first failed check ends the run, no later slice is
    // checked in vain, and every file of the set counts as failed.
    // The walk is held once 8,000 rows are in, until the paging has ended:
    // the set's last files are walked only after the run failed, and count
    // all the same.
    for (int i = 0; i < 8000; ++i)
        writeFile(QStringLiteral("many/f%1.txt").arg(i, 4, 10, QLatin1Char('0')), QByteArray("many ") + QByteArray::number(i));
    const QVariantMap end = runWithFailingDedupChecks({{"SOLVANE_TEST_WALK_HOLD_ROWS", "8000"}});
    ASSERT_FALSE(end.isEmpty()) << "the scheduled run did not end";
    EXPECT_EQ(end.value("State").toString(), "FailWithError");
    const QVariantMap counts = end.value("data").toMap();
    EXPECT_EQ(counts.value("filesConsideredForBackup").toString(), "8006");
    EXPECT_EQ(counts.value("failureFileCount").toString(), "8006");
    EXPECT_EQ(runsWith("--dedup-check"), 1);
    EXPECT_TRUE(namesOf("uploaded").isEmpty());
    EXPECT_TRUE(namesOf("linked").isEmpty());
}

// The daemon asked to end (SIGTERM) while the run's walk is under way ends
// the run as a stopped one before it exits: the run's session log gets its
// summary, which says the run was stopped (not cancelled by the user), the
// account's day record is written, and the run's entry leaves the current
// jobs.
TEST_F(JobRunnerDedupEndToEnd, ADaemonEndedDuringTheWalkEndsTheRunAsStoppedWithItsRecords)
{
    startDaemon({{"SOLVANE_TEST_WALK_HOLD_ROWS", "2"}, {"SOLVANE_TEST_WALK_HOLD_MS", "60000"}});
    const QString jobs = root.file("/var/lib/solvane/CurrentJobs.plist");
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(jobs).contains(kUser); }, 120000))
        << "the scheduled run did not start";
    const QString sessions = home + "/.local/share/Solvane/SessionLogsNew/Backup";
    // The run tells its size before any file is counted: the stop waits
    // for an engine to take the set's first list, whose files the stop
    // leaves unsent.
    ASSERT_TRUE(waitFor([&] {
        QFile trace(root.file("/var/log/solvane/ScheduleTrace.log"));
        return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("FireBackupProcessForEngine");
    }, 30000)) << "no engine took a list";
    daemon.stop();
    ASSERT_EQ(daemon.process.state(), QProcess::NotRunning);

    EXPECT_FALSE(PropertyList::readDictionary(jobs).contains(kUser)) << "the run's entry stayed in the current jobs";
    const QStringList summaries = QDir(sessions).entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(summaries.size(), 1) << QDir(sessions).entryList(QDir::Files).join(' ').toStdString();
    QFile log(sessions + u'/' + summaries.first().chopped(8));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains("End Time")) << text.toStdString();
    // The user did not stop it: no record says so.
    QFile summary(sessions + u'/' + summaries.first());
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    const QString summaryText = QString::fromUtf8(summary.readAll());
    EXPECT_TRUE(summaryText.contains("Backup operation stopped as the backup service ended.")) << summaryText.toStdString();
    EXPECT_FALSE((summaryText + text).contains("by the user")) << summaryText.toStdString() << text.toStdString();
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray daemonTrace = trace.readAll();
    EXPECT_TRUE(daemonTrace.contains("Daemon end: no operation running")) << daemonTrace.right(3000).constData();
    EXPECT_FALSE(daemonTrace.contains("by the user")) << daemonTrace.right(3000).constData();
    QString records;
    for (QDirIterator it(home + "/.local/share/Solvane", {"*.xml"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile f(it.next());
        if (f.fileName().contains("LOGXML") && f.open(QIODevice::ReadOnly))
            records += QString::fromUtf8(f.readAll());
    }
    EXPECT_TRUE(records.contains("<status>Cancelled</status>")) << records.toStdString();
    EXPECT_FALSE(records.contains("by the user")) << records.toStdString();
    // The record that goes up to the account counts the stop as a cancel
    // too, and every record tells the summary's failures.
    QString uploaded;
    for (QDirIterator it(stage.account + "/files", {"*.xml"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        if (const QString path = it.next(); path.contains("backup_restore_logs_do_not_delete")) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                uploaded += QString::fromUtf8(f.readAll());
        }
    static const QRegularExpression stoppedRecord(R"(<status>(\w+)</status><content><!\[CDATA\[[^\]]*?Backup operation stopped)");
    int found = 0;
    for (auto m = stoppedRecord.globalMatch(uploaded); m.hasNext(); ++found)
        EXPECT_EQ(m.next().captured(1), "Cancelled") << uploaded.toStdString();
    EXPECT_GE(found, 1) << uploaded.toStdString();
    static const QRegularExpression failedLine(R"(Files failed to backup: (\d+))");
    const QString failed = failedLine.match(summaryText).captured(1);
    ASSERT_FALSE(failed.isEmpty()) << summaryText.toStdString();
    for (const QString &written : {records, uploaded})
        for (auto m = failedLine.globalMatch(written); m.hasNext();)
            EXPECT_EQ(m.next().captured(1), failed) << written.toStdString();
    // So does the run's end frame, which the windows show.
    QVariantMap cancel;
    EXPECT_TRUE(waitFor([&] {
        for (const QVariantMap &f : OlderJobFrames::progressFrames(*application, 0))
            if (f.value("State").toString() == "Cancel")
                cancel = f;
        return !cancel.isEmpty();
    }, 10000)) << "no Cancel frame";
    EXPECT_EQ(cancel.value("data").toMap().value("failureFileCount").toString(), failed) << ::testing::PrintToString(cancel);
    EXPECT_TRUE(daemonTrace.indexOf("Daemon asked to end") < daemonTrace.indexOf("SendNotificationReports status"))
        << "the run's end reports came after the exit";
}

// The user stops a run while its checksums are still paged, before an
// engine took a list: the run closes its window and resets its retries,
// ends as a cancel with nothing sent, and leaves the current jobs.
TEST_F(JobRunnerDedupEndToEnd, AStopWhileTheChecksumsArePagedEndsTheRunBeforeAnyEngine)
{
    // The first dedup check waits at a gate until the stop has been sent.
    QTemporaryDir gates;
    ASSERT_TRUE(gates.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(gates.path()).constData(), 01777), 0);
    const QString gate = gates.filePath("check");
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QJsonDocument(QJsonArray{QJsonObject{{"match", "--dedup-check"}, {"hold_until", gate}}}).toJson());
    }
    startDaemon();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(gate + ".waiting"); }, 120000)) << "no dedup check began";
    monitor->send("clientCoreOperation", QVariantMap{{"profileName", kProfile},
                                                     {"userName", kUser},
                                                     {"operationStartType", 1},
                                                     {"actionType", 3},
                                                     {"operationType", 0},
                                                     {"serverType", 0}});
    // Released once the stop has reached the run (or at the latest after a
    // while: the trace may hold the line back).
    waitFor([&] {
        QFile trace(root.file("/var/log/solvane/ScheduleTrace.log"));
        return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("Start of cancelBackups");
    }, 10000);
    QFile(gate).open(QIODevice::WriteOnly);
    const QString jobs = root.file("/var/lib/solvane/CurrentJobs.plist");
    const QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the stopped run did not end";
    EXPECT_EQ(end.value("State").toString(), "Cancel") << ::testing::PrintToString(end);
    EXPECT_TRUE(namesOf("uploaded").isEmpty()) << namesOf("uploaded").join(' ').toStdString();
    EXPECT_TRUE(waitFor([&] { return !PropertyList::readDictionary(jobs).contains(kUser); }, 30000))
        << "the run's entry stayed in the current jobs";
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray daemonTrace = trace.readAll();
    const qsizetype closed = daemonTrace.indexOf("Close Progress window.6 \n");
    EXPECT_GE(closed, 0) << daemonTrace.right(3000).constData();
    EXPECT_GT(daemonTrace.indexOf("Retry count set to zero called from write Backup set objects to file1 function \n"), closed)
        << daemonTrace.right(3000).constData();
    // The wrap-up is the checksum loop's alone, once: no other paging's
    // stop writes it again.
    EXPECT_EQ(daemonTrace.count("Close Progress window.6"), 1) << daemonTrace.right(3000).constData();
    EXPECT_EQ(daemonTrace.count("Retry count set to zero called from write Backup set objects to file1 function"), 1);
    QFile scheduleTrace(root.file("/var/log/solvane/ScheduleTrace.log"));
    ASSERT_TRUE(scheduleTrace.open(QIODevice::ReadOnly));
    const QByteArray schedule = scheduleTrace.readAll();
    EXPECT_FALSE(schedule.contains("Close Progress window.6")) << schedule.right(3000).constData();
    EXPECT_FALSE(schedule.contains("mIsBackupCancel = 1")) << schedule.right(3000).constData();
    EXPECT_FALSE(dedupTraceText().contains("Fetch records Done")) << "a stopped loop went on past its pages";
}

// The checksum loop reads the file index in pages while the walk fills it:
// a first page of 4,000 rows is checked and handed on to the lists at once
// (two lists' worth or more), the pages read while the walk is held are
// empty, and the last rows, fewer than two lists' worth, are handed on at
// the empty page that ends the loop.
TEST_F(JobRunnerDedupEndToEnd, TheChecksumPagesHandOnTwoListsWorthAtATimeAndEndOnAnEmptyPage)
{
    for (int i = 0; i < 4010; ++i)
        writeFile(QStringLiteral("many/f%1.txt").arg(i, 4, 10, QLatin1Char('0')), QByteArray("many ") + QByteArray::number(i));
    startDaemon({{"SOLVANE_TEST_WALK_HOLD_ROWS", "4000"}, {"SOLVANE_TEST_WALK_HOLD_MS", "4000"}});
    const QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the scheduled run did not end";
    ASSERT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(end.value("data").toMap().value("filesConsideredForBackup").toString(), "4016");
    const QStringList uploaded = namesOf("uploaded");
    EXPECT_EQ(uploaded.size(), 4012);
    EXPECT_EQ(hashesBelow(stage.account + "/files", docs + u'/'), hashesBelow(docs, docs + u'/'));

    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(trace.readAll());
    QList<int> handOvers;
    const QRegularExpression handedOn(QStringLiteral("Online backup of %1: (\\d+) files to send handed on to the lists").arg(kUser));
    for (auto m = handedOn.globalMatch(text); m.hasNext();)
        handOvers << m.next().captured(1).toInt();
    ASSERT_EQ(handOvers.size(), 2) << text.right(3000).toStdString();
    EXPECT_GE(handOvers.first(), 1900);
    EXPECT_LT(handOvers.last(), 1900);
    EXPECT_EQ(handOvers.first() + handOvers.last(), 4012);
    // Each hand-over is written whole as two lists, dealt alternately,
    // however many it holds: the first two start the engines, the last two
    // go to whichever engine is free first.
    const QList<QStringList> one = sentByEngine(1), two = sentByEngine(2);
    QList<int> sizes;
    for (const QStringList &list : one + two)
        sizes << int(list.size());
    std::sort(sizes.begin(), sizes.end());
    QList<int> dealt{(handOvers.first() + 1) / 2, handOvers.first() / 2, (handOvers.last() + 1) / 2, handOvers.last() / 2};
    std::sort(dealt.begin(), dealt.end());
    EXPECT_EQ(sizes, dealt);
    ASSERT_FALSE(one.isEmpty() || two.isEmpty());
    EXPECT_EQ(one.first().size(), (handOvers.first() + 1) / 2);
    EXPECT_EQ(two.first().size(), handOvers.first() / 2);
    // The first hand-over's lists are dealt alternately, one numbered series:
    // engine one starts on list 0 and engine two on list 1.
    QFile scheduleTrace(root.file("/var/log/solvane/ScheduleTrace.log"));
    ASSERT_TRUE(scheduleTrace.open(QIODevice::ReadOnly));
    const QByteArray schedule = scheduleTrace.readAll();
    EXPECT_TRUE(schedule.contains("FireBackupProcessForEngine : 1 backupFilePath : Progress_0.txt")) << schedule.right(3000).constData();
    EXPECT_TRUE(schedule.contains("FireBackupProcessForEngine : 2 backupFilePath : Progress_1.txt")) << schedule.right(3000).constData();
    const QRegularExpressionMatch pages =
        QRegularExpression(QStringLiteral("Online backup of %1: 4016 files read from the file index in (\\d+) pages, (\\d+) of them empty")
                               .arg(kUser))
            .match(text);
    ASSERT_TRUE(pages.hasMatch()) << text.right(3000).toStdString();
    // At least one empty page while the walk was held, and the last one.
    EXPECT_GE(pages.captured(2).toInt(), 2);
    EXPECT_EQ(pages.captured(1).toInt(), pages.captured(2).toInt() + 2);

    const QByteArray dedup = dedupTraceText().toUtf8();
    ASSERT_FALSE(dedup.isEmpty());
    EXPECT_EQ(dedup.count("Fetch records Done"), 1);
    EXPECT_GT(dedup.indexOf("-[SolvaneDaemonController fetchChecksumsFromDBAndUploadFiles]"), dedup.indexOf("Fetch records Done"));
    // The set's pending count once the walk has ended (every file of it:
    // none was sent before this run), then the checksum table's filling,
    // before the pages are done.
    qint64 bytes = 0;
    for (QDirIterator it(docs, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        bytes += QFileInfo(it.next()).size();
    const QByteArray pendingLine = "Total Non-Sync File count and Size: 4016 " + QByteArray::number(bytes) + " \n";
    EXPECT_EQ(dedup.count("Total Non-Sync File count and Size: "), 1) << dedup.right(3000).constData();
    const qsizetype pending = dedup.indexOf(pendingLine);
    const qsizetype inserted =
        dedup.indexOf(QStringLiteral("SchBackup: Insert unique checksum into DB success for user: %1 in profile: %2").arg(kUser, kProfile).toUtf8());
    EXPECT_GE(pending, 0) << dedup.right(3000).constData();
    EXPECT_GT(inserted, pending);
    EXPECT_LT(inserted, dedup.indexOf("Fetch records Done"));
    EXPECT_FALSE(dedup.contains("Total File count and Size"));
    EXPECT_FALSE(text.contains("IntBackup:Insert unique checksum"));
}

// Copies of a content this run sends are linked after the uploads, a
// thousand a link run, one run at a time: each run of the utility ends
// before the next starts, the last takes the remainder of 500, and the
// backup ends after the last.
TEST_F(JobRunnerDedupEndToEnd, TheCopiesOfASentContentAreLinkedOneRunAtATime)
{
    for (int i = 0; i < 4500; ++i)
        writeFile(QStringLiteral("same/s%1.txt").arg(i, 4, 10, QLatin1Char('0')), "one content in many files");
    startDaemon();
    const QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the scheduled run did not end";
    ASSERT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(end.value("data").toMap().value("filesConsideredForBackup").toString(), "4506");
    EXPECT_EQ(end.value("data").toMap().value("failureFileCount").toString(), "0");
    // Three contents go up (x, y and the many files' one); every other
    // file is a link or was linked by the check.
    EXPECT_EQ(namesOf("uploaded").size(), 3);
    EXPECT_EQ(namesOf("linked").size(), 4503);
    EXPECT_EQ(hashesBelow(stage.account + "/files", docs + u'/'), hashesBelow(docs, docs + u'/'));

    // The utility's own record of its link runs: five, none under way
    // while another was.
    const QList<SvvornRunSpan> spans = linkRunSpans();
    EXPECT_EQ(spans.size(), 5);
    EXPECT_EQ(svvornOverlaps(spans).toStdString(), "");

    const QString dedup = dedupTraceText();
    ASSERT_FALSE(dedup.isEmpty());
    const QRegularExpression started(QStringLiteral("Link run (\\d+) of %1 started with (\\d+) link\\(s\\): (\\d+) running").arg(kUser));
    const QRegularExpression ended(QStringLiteral("Link run (\\d+) of %1 ended: (\\d+) running").arg(kUser));
    QList<int> sizes, running;
    for (const QString &line : dedup.split(u'\n')) {
        if (const QRegularExpressionMatch m = started.match(line); m.hasMatch()) {
            sizes << m.captured(2).toInt();
            running << m.captured(3).toInt();
        } else if (const QRegularExpressionMatch e = ended.match(line); e.hasMatch()) {
            running << e.captured(2).toInt();
        }
    }
    EXPECT_EQ(sizes, (QList<int>{1000, 1000, 1000, 1000, 500})) << dedup.right(3000).toStdString();
    EXPECT_EQ(running, (QList<int>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0})) << dedup.right(3000).toStdString();
    EXPECT_GT(dedup.lastIndexOf("-[SolvaneDaemonController fetchChecksumsFromDBAndUploadFiles]"),
              dedup.lastIndexOf(QStringLiteral("Link run 4 of %1 ended").arg(kUser)));
}

// A link run that fails fails its thousand files, each named in the
// session log; the other runs' links are made and only they count stored.
TEST_F(JobRunnerDedupEndToEnd, AFailedLinkRunFailsItsFilesAndNamesThemInTheSessionLog)
{
    for (int i = 0; i < 2500; ++i)
        writeFile(QStringLiteral("same/s%1.txt").arg(i, 4, 10, QLatin1Char('0')), "one content in many files");
    failLinkList(1);
    startDaemon();
    const QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the scheduled run did not end";
    EXPECT_NE(end.value("State").toString(), "Success");
    EXPECT_EQ(end.value("data").toMap().value("failureFileCount").toString(), "1000");
    // Lists 0 and 2 (1,000 and 500 copies) were linked; list 1's copies
    // are not in the account.
    const QStringList linked = namesOf("linked");
    EXPECT_EQ(linked.size(), 1503);
    EXPECT_EQ(filesNotInTheAccount(), 1000);

    const QString logs = sessionLogs();
    EXPECT_EQ(logs.count(QStringLiteral("Link not made: ")), 1000) << logs.right(2000).toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("(svvorn error: the link list was not taken)"))) << logs.right(2000).toStdString();
}

// Copies of a content the account holds already go to the same link queue
// while the set is still sorted, a thousand a run, each run a process of
// its own and one at a time: runs 0 and 1 are queued before the pages end,
// run 0 starts then, and run 1 only after it. Run 1 fails: its thousand
// copies fail, each named in the session log; the rest (300 copies and the
// copy of x) is linked after the uploads.
TEST_F(JobRunnerDedupEndToEnd, CopiesOfAHeldContentJoinTheLinkQueueWhileTheSetIsSorted)
{
    for (int i = 0; i < 2300; ++i)
        writeFile(QStringLiteral("more/m%1.txt").arg(i, 4, 10, QLatin1Char('0')), "held content a");
    failLinkList(1);
    startDaemon();
    const QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the scheduled run did not end";
    EXPECT_NE(end.value("State").toString(), "Success");
    EXPECT_EQ(end.value("data").toMap().value("filesConsideredForBackup").toString(), "2306");
    EXPECT_EQ(end.value("data").toMap().value("failureFileCount").toString(), "1000");
    // The check linked held/a, b and c; runs 0 and 2 the others.
    EXPECT_EQ(namesOf("linked").size(), 1304);
    EXPECT_EQ(filesNotInTheAccount(), 1000);
    // The failed run too ended before the next started.
    const QList<SvvornRunSpan> spans = linkRunSpans();
    EXPECT_EQ(spans.size(), 3);
    EXPECT_EQ(svvornOverlaps(spans).toStdString(), "");

    const QString dedup = dedupTraceText();
    ASSERT_FALSE(dedup.isEmpty());
    const QRegularExpression started(QStringLiteral("Link run (\\d+) of %1 started with (\\d+) link\\(s\\): (\\d+) running").arg(kUser));
    QList<int> sizes, running;
    for (auto m = started.globalMatch(dedup); m.hasNext();) {
        const QRegularExpressionMatch one = m.next();
        sizes << one.captured(2).toInt();
        running << one.captured(3).toInt();
    }
    EXPECT_EQ(sizes, (QList<int>{1000, 1000, 301})) << dedup.right(3000).toStdString();
    EXPECT_EQ(running, (QList<int>{1, 1, 1})) << dedup.right(3000).toStdString();
    // Runs 0 and 1 were queued while the pages were read and run 0 started
    // then; run 1 failed.
    const qsizetype pagesDone = dedup.indexOf("Fetch records Done");
    ASSERT_GT(pagesDone, 0);
    EXPECT_LT(dedup.indexOf(QStringLiteral("Link run 0 of %1 started").arg(kUser)), pagesDone);
    EXPECT_GT(dedup.indexOf(QStringLiteral("Link run 1 of %1 started").arg(kUser)),
              dedup.indexOf(QStringLiteral("Link run 0 of %1 ended").arg(kUser)));
    EXPECT_GT(dedup.indexOf(QStringLiteral("Link run 1 of %1 ended failed").arg(kUser)), 0);
    EXPECT_GT(dedup.indexOf(QStringLiteral("Link run 2 of %1 started").arg(kUser)), pagesDone);
    QFile interactive(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(interactive.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(interactive.readAll())
                  .count(QStringLiteral("Online backup of %1: 1000 copies of held contents queued for linking while the set is sorted")
                             .arg(kUser)),
              2);

    const QString logs = sessionLogs();
    EXPECT_EQ(logs.count(QStringLiteral("Link not made: ")), 1000) << logs.right(2000).toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("/more/m"))) << logs.right(2000).toStdString();
}

// A stop while link runs go on ends the run cancelled: the links the
// finished runs made count as present and stay in the account; the stopped
// run's copies and those of the list it kept waiting count failed, and no
// run starts after the stop.
TEST_F(JobRunnerDedupEndToEnd, LinksMadeBeforeAStopCountAsPresent)
{
    for (int i = 0; i < 4500; ++i)
        writeFile(QStringLiteral("same/s%1.txt").arg(i, 4, 10, QLatin1Char('0')), "one content in many files");
    QTemporaryDir gates;
    ASSERT_EQ(::chmod(QFile::encodeName(gates.path()).constData(), 01777), 0);
    const QString gate = gates.filePath("link3");
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QJsonDocument(QJsonArray{QJsonObject{{"match", "/dedupLink-3.txt"}, {"hold_until", gate}}}).toJson());
    }
    startDaemon();
    // Runs 0 to 2 end one after another; run 3 waits.
    const QRegularExpression ended(QStringLiteral("Link run [0-2] of %1 ended: ").arg(QRegularExpression::escape(kUser)));
    ASSERT_TRUE(waitFor([&] {
        return QFile::exists(gate + ".waiting") && dedupTraceText().count(ended) == 3;
    }, 120000)) << "runs 0 to 2 did not end before run 3 waited";
    monitor->send("clientCoreOperation", QVariantMap{{"profileName", kProfile},
                                                     {"userName", kUser},
                                                     {"operationStartType", 1},
                                                     {"actionType", 3},
                                                     {"operationType", 0},
                                                     {"serverType", 0}});
    const QVariantMap end = runEnd();
    QFile(gate).open(QIODevice::WriteOnly);
    ASSERT_FALSE(end.isEmpty()) << "the run did not end";
    EXPECT_EQ(end.value("State").toString(), "Cancel");
    // held/a, b, c by the check, and runs 0 to 2 (3,000 copies); run 3 was
    // stopped and the remainder of 500 never ran.
    EXPECT_EQ(end.value("data").toMap().value("incSuccessFileCount").toString(), "3003");
    EXPECT_EQ(end.value("data").toMap().value("failureFileCount").toString(), "1500");
    EXPECT_EQ(namesOf("linked").size(), 3003);
    // Run 3 was stopped before it took its list; run 4 never started.
    const QList<SvvornRunSpan> spans = linkRunSpans();
    EXPECT_EQ(spans.size(), 3);
    EXPECT_EQ(svvornOverlaps(spans).toStdString(), "");
    // Its session log says it was cancelled once, at the cancel: before its
    // end time and its counts.
    OlderJobFrames::expectStopToldBeforeEndTime(sessionLogs(), "\nBackup operation cancelled by the user");
}

// A file the upload engine could not store is not on the server, even when
// the run succeeds (a name the service refuses is only skipped): the
// account database must not hold it, or the next run would count it as
// already present and never send it again. Its list line carries its
// checksum, so the engine names it with its seek id and checksum.
void JobRunnerDedupEndToEnd::refusedFileIsSentByTheNextRun()
{
    const QString refusals = root.file("/var/lib/solvane-standin/store/failing-uploads.txt");
    {
        QFile f(refusals);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("new/y.txt\tFile name too long\n");
    }
    startDaemon();
    QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the first run did not end";
    ASSERT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    ASSERT_TRUE(namesOf("uploaded").contains("new/y.txt")) << namesOf("uploaded").join(' ').toStdString();
    EXPECT_TRUE(namesOf("withChecksum").contains("new/y.txt")) << namesOf("withChecksum").join(' ').toStdString();
    // The refused file is a skipped one: it leaves the considered count,
    // which the counts of the end then add up to.
    const QVariantMap counts = end.value("data").toMap();
    EXPECT_EQ(counts.value("filesConsideredForBackup").toInt(),
              counts.value("succesFileCount").toInt() + counts.value("incSuccessFileCount").toInt()
                  + counts.value("failureFileCount").toInt())
        << QJsonDocument::fromVariant(counts).toJson().toStdString();
    ASSERT_FALSE(hashesBelow(stage.account + "/files", docs + u'/').contains("new/y.txt"));
    daemon.stop();
    QFile::remove(daemon.portFile);
    ASSERT_TRUE(QFile::remove(refusals));
    QFile::remove(root.file("/var/lib/solvane-standin/store/runs.jsonl"));

    // The next morning the service takes it: y.txt goes up, the rest is held.
    startDaemon({{"SOLVANE_CLOCK_START", "2027-01-06T08:59:00"}});
    end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the second run did not end";
    ASSERT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(namesOf("uploaded"), QStringList{"new/y.txt"});
    EXPECT_EQ(hashesBelow(stage.account + "/files", docs + u'/').keys(), hashesBelow(docs, docs + u'/').keys());
}

TEST_F(JobRunnerDedupEndToEnd, AFileTheEngineDidNotStoreIsSentByTheNextRun)
{
    refusedFileIsSentByTheNextRun();
}

// The same for an account of the second kind, whose uploads are paged from
// the index's pending rows.
TEST_F(JobRunnerDedupEndToEnd, ASecondKindAccountsRefusedFileIsSentByTheNextRun)
{
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/DeduplicationSettings.plist",
                                        QVariantMap{{"deduplicationEnabled", false}}));
    refusedFileIsSentByTheNextRun();
}

// An account-level error of the index check ends the run at once with the
// runner's own message and the client's notice, before anything is linked
// or sent; another error text is only a failed check, tried again.
TEST_F(JobRunnerDedupEndToEnd, AnAccountLevelErrorOfTheIndexCheckEndsTheRunWithItsMessage)
{
    QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"j([{"text": "@ERROR: Invalid device id", "fail": true, "exit": 5, "match": "--app-index64"}])j");
    faults.close();
    startDaemon();
    const QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the scheduled run did not end";
    EXPECT_EQ(end.value("State").toString(), "FailWithError");
    EXPECT_EQ(end.value("data").toMap().value("ErrorString").toString(),
              "Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information");
    EXPECT_TRUE(namesOf("uploaded").isEmpty()) << namesOf("uploaded").join(' ').toStdString();
    EXPECT_TRUE(namesOf("linked").isEmpty()) << namesOf("linked").join(' ').toStdString();
    int indexRuns = 0;
    for (const QJsonObject &run : runs())
        indexRuns += run.value("arguments").toVariant().toStringList().contains("--app-index64");
    EXPECT_EQ(indexRuns, 1) << "the check was tried again";
    EXPECT_TRUE(application->waitForType("InvalidDeviceId")) << "no notice to the account's application";
    EXPECT_TRUE(waitFor([&] {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("sendNotificationReports 02");
    }, 10000));
}

// A check that answers and still writes to its error file: the daemon's
// trace shows the text with the utility's name as the program that ran.
TEST_F(JobRunnerDedupEndToEnd, AnAnsweredChecksErrorFileIsTracedWithTheUtilitysPath)
{
    QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"j([{"text": "svvorn: note about the list", "match": "checksum0.txt"}])j");
    faults.close();
    startDaemon();
    const QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the scheduled run did not end";
    EXPECT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    QByteArray text;
    EXPECT_TRUE(waitFor([&] {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        text = trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
        return text.contains("End of parseErrorFileOfRUZResponse  ");
    }, 10000)) << text.right(3000).toStdString();
    EXPECT_TRUE(QRegularExpression("RUZ link creation returned an error  - \\(/\\S+: note about the list")
                    .match(QString::fromUtf8(text))
                    .hasMatch())
        << text.right(3000).toStdString();
    EXPECT_LT(text.indexOf("RUZ link creation returned an error"), text.indexOf("End of parseErrorFileOfRUZResponse"));
}

// An index check that fails is run again a minute later (on the daemon's
// clock), twice; the third run's answer lets the backup go on.
TEST_F(JobRunnerDedupEndToEnd, AFailedIndexCheckIsRunAgainAMinuteLater)
{
    QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"j([{"text": "@ERROR: index busy", "fail": true, "exit": 5, "count": 2, "match": "--app-index64"}])j");
    faults.close();
    startDaemon();
    const QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the scheduled run did not end";
    EXPECT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    int indexRuns = 0;
    for (const QJsonObject &run : runs())
        indexRuns += run.value("arguments").toVariant().toStringList().contains("--app-index64");
    EXPECT_EQ(indexRuns, 3);
    // A runner run tells its failed index runs in the schedule trace, not
    // in the interactive one. The trace's dates are the daemon's clock:
    // the failures stand a minute or more apart.
    QFile interactive(root.file("/var/log/solvane/InteractiveTrace.log"));
    if (interactive.open(QIODevice::ReadOnly))
        EXPECT_FALSE(interactive.readAll().contains("occurred during app index(sync check) command"));
    QFile trace(root.file("/var/log/solvane/ScheduleTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    QList<QDateTime> failures;
    for (const QString &line : QString::fromUtf8(trace.readAll()).split(u'\n'))
        if (line.contains("Error occurred during app index(sync check) command"))
            failures << QLocale::c().toDateTime(line.section(QStringLiteral(" : "), 0, 0),
                                                QStringLiteral("ddd MMM d yyyy hh:mm:ss AP"));
    ASSERT_EQ(failures.size(), 2);
    ASSERT_TRUE(failures[0].isValid() && failures[1].isValid());
    EXPECT_GE(failures[0].secsTo(failures[1]), 60);
}

// A wrong password on the index check ends the run with its message and
// one failure counted, the account's monitor hears the wrong-password
// notice, and the scheduler is idle again: its state file and the
// account's record left in progress.
TEST_F(JobRunnerDedupEndToEnd, AWrongPasswordCountsOnceTellsTheMonitorAndLeavesTheSchedulerIdle)
{
    QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"j([{"text": "@ERROR: password mismatch", "fail": true, "exit": 5, "match": "--app-index64"}])j");
    faults.close();
    SolvaneScheduleItem stuck = waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Weekdays, at("2027-01-04 09:00:00"));
    stuck.setStatus(ScheduleStatus::InProgress);
    QList<SolvaneScheduleItem> records = readScheduleArchive(stage.archive, kOwner, kProfile).items;
    records << stuck;
    ASSERT_TRUE(writeScheduleArchive(stage.archive, records, kOwner));
    const QString state = home + "/.local/share/Solvane/SchedulerState.plist";
    startDaemon();
    // What a monitor's restart of the run left.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(state); }, 10000));
    {
        QFile f(state);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("3");
    }
    const QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty()) << "the scheduled run did not end";
    EXPECT_EQ(end.value("State").toString(), "FailWithError");
    const QVariantMap record = end.value("data").toMap();
    EXPECT_EQ(record.value("ErrorString").toString(), "Unable to login to account '" + kUser + "'.\nReason: Password mismatch.");
    EXPECT_EQ(record.value("failureFileCount").toString(), "1");
    EXPECT_TRUE(namesOf("uploaded").isEmpty()) << namesOf("uploaded").join(' ').toStdString();

    auto passwordNotices = [&] {
        QList<QVariantMap> out;
        for (const QVariantMap &n : notices())
            if (n.value("ErrorMessage").toString() == QLatin1String("Unable to perform the backup operation. Reason: Password mismatch."))
                out << n;
        return out;
    };
    ASSERT_TRUE(waitFor([&] { return !passwordNotices().isEmpty(); }, 10000)) << "no wrong-password notice";
    EXPECT_EQ(passwordNotices().size(), 1);
    EXPECT_EQ(passwordNotices().first().value("ScheduledType").toString(), "Backup");
    EXPECT_EQ(passwordNotices().first().value("Username").toString(), kUser);
    // The run's end notice names what was refused, in its own words.
    EXPECT_TRUE(waitFor([&] {
        for (const QVariantMap &n : notices())
            if (n.value("ErrorMessage").toString() == QLatin1String("Unable to perform the backup operation. Reason: Password mismatch"))
                return true;
        return false;
    }, 10000)) << "no end notice of the refused password";

    QFile f(state);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "0");
    for (const SolvaneScheduleItem &item : readScheduleArchive(stage.archive, kOwner, kProfile).items)
        EXPECT_NE(item.status(), ScheduleStatus::InProgress) << item.scheduleTime().toString().toStdString();
}

TEST_F(JobRunnerDedupEndToEnd, TheRunsEndMailsTheEncodedReportAndSwitchesOffThroughLogind)
{
    ASSERT_TRUE(startLogindStandin()) << "no private bus";
    // Addresses whose "&" and "=" a form that is not encoded would split.
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist",
                                        QVariantMap{{"desktopNotfnState", true},
                                                    {"emailEnableState", 1},
                                                    {"notifyMe", 0},
                                                    {"emailIDs", "me&you=us@example.com; second@example.com"}}));
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                        QVariantMap{{kUser, QVariantMap{{"PowerAfterScheduledJob ", true}}}}));
    startDaemon({{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}});
    const QVariantMap end = runEnd();
    ASSERT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();

    QJsonObject mail;
    ASSERT_TRUE(waitFor([&] {
        QFile outbox(root.file("/var/lib/solvane-standin/store/mail-outbox.jsonl"));
        if (!outbox.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> lines = outbox.readAll().split('\n');
        mail = QJsonDocument::fromJson(lines.first()).object();
        return !mail.isEmpty();
    }, 30000)) << "no report was posted";
    EXPECT_EQ(mail.value("EMAIL").toString(), "me&you=us@example.com,,second@example.com");
    EXPECT_TRUE(mail.value("SUBJECT").toString().contains(kUser)) << mail.value("SUBJECT").toString().toStdString();
    EXPECT_TRUE(mail.value("SUBJECT").toString().contains("[Successful Backup]")) << mail.value("SUBJECT").toString().toStdString();
    EXPECT_TRUE(mail.value("CONTENT").toString().contains("You have selected full power shutdown option, now Mac is shutting down."))
        << mail.value("CONTENT").toString().toStdString();

    ASSERT_TRUE(waitFor([&] { return logind.calls().contains("PowerOff"); }, 30000)) << logind.calls().join(' ').toStdString();
    EXPECT_EQ(logind.calls().count("PowerOff"), 1);
    // The machine was not woken for the run: it is not put to sleep.
    EXPECT_FALSE(logind.calls().contains("Suspend"));
    // The run's own session log says why the machine went off (a scheduled
    // run's log name begins with a blank).
    QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
    const QStringList logs = sessions.entryList({" ??-??-????-??-??-??"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1) << sessions.entryList().join(' ').toStdString();
    QFile log(sessions.filePath(logs.first()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().endsWith("You have selected full power shutdown option, now Mac is shutting down.\n"));
}

// Behind a proxy that asks for credentials, the report goes through it
// with the profile's proxy user and password, as the daemon's other calls
// to the account service do.
TEST_F(JobRunnerDedupEndToEnd, TheRunsReportGoesThroughTheProfilesProxyWithItsCredentials)
{
    const QString proxyUser = QStringLiteral("carol"), proxyPassword = QStringLiteral("pr0xy:p@ss w0rd");
    CredentialProxy proxy(proxyUser, proxyPassword);
    ASSERT_TRUE(proxy.start(root.path()));
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist",
                                        QVariantMap{{"emailEnableState", 1}, {"notifyMe", 0}, {"emailIDs", "me@example.com"}}));
    const QString proxySettings = home + "/.local/share/Solvane/ProxySettings.plist";
    ASSERT_TRUE(PropertyList::writeFile(proxySettings, QVariantMap{{"ProxyEnable", 1},
                                                                   {"ProxyAuthEnable", 1},
                                                                   {"ProxyAddress", "127.0.0.1"},
                                                                   {"ProxyPort", QString::number(proxy.port)},
                                                                   {"ProxyUserName", proxyUser},
                                                                   {"ProxyPassword", HavrelExtension::encryptedString(proxyPassword)}}));
    ASSERT_EQ(::chown(QFile::encodeName(proxySettings).constData(), kOwner, kOwner), 0);
    const QString through = QStringLiteral("http://127.0.0.1:%1").arg(proxy.port);
    startDaemon({{"https_proxy", through}, {"http_proxy", through}});
    const QVariantMap end = runEnd();
    ASSERT_FALSE(end.isEmpty());

    QJsonObject mail;
    ASSERT_TRUE(waitFor([&] { return !(mail = firstMail()).isEmpty(); }, 30000))
        << "no report was posted: " << proxy.log().join('\n').toStdString();
    EXPECT_EQ(mail.value("EMAIL").toString(), "me@example.com");
    EXPECT_TRUE(proxy.log().join('\n').contains("auth=ok")) << proxy.log().join('\n').toStdString();
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_FALSE(trace.readAll().contains(proxyPassword.toUtf8()));
}

// The report goes through the proxy the profile's settings name, with
// their credentials, whatever the machine's proxy is: none, or root's own
// proxy (with credentials of its own). Root's proxy never sees the
// profile's credentials.
void JobRunnerDedupEndToEnd::mailsThroughTheProfilesProxy(bool machineProxy)
{
    const QString profileFolder = root.makeDir("/profile-proxy"), machineFolder = root.makeDir("/machine-proxy");
    CredentialProxy profileProxy(QStringLiteral("carol"), QStringLiteral("pr0xy:p@ss w0rd"));
    CredentialProxy rootProxy(QStringLiteral("rooted"), QStringLiteral("r00t pass"));
    ASSERT_TRUE(profileProxy.start(profileFolder));
    ASSERT_TRUE(rootProxy.start(machineFolder));
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist",
                                        QVariantMap{{"emailEnableState", 1}, {"notifyMe", 0}, {"emailIDs", "me@example.com"}}));
    const QString proxySettings = home + "/.local/share/Solvane/ProxySettings.plist";
    ASSERT_TRUE(PropertyList::writeFile(proxySettings,
                                        QVariantMap{{"ProxyEnable", 1},
                                                    {"ProxyAuthEnable", 1},
                                                    {"ProxyAddress", "127.0.0.1"},
                                                    {"ProxyPort", QString::number(profileProxy.port)},
                                                    {"ProxyUserName", "carol"},
                                                    {"ProxyPassword", HavrelExtension::encryptedString("pr0xy:p@ss w0rd")}}));
    ASSERT_EQ(::chown(QFile::encodeName(proxySettings).constData(), kOwner, kOwner), 0);
    const QString rootList = root.file("/home/root/.local/share/Solvane/ProxySettings.plist");
    if (machineProxy) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(rootList).path()));
        ASSERT_TRUE(PropertyList::writeFile(rootList, QVariantMap{{"ProxyEnable", 1},
                                                                  {"ProxyAuthEnable", 1},
                                                                  {"ProxyAddress", "127.0.0.1"},
                                                                  {"ProxyPort", QString::number(rootProxy.port)},
                                                                  {"ProxyUserName", "rooted"},
                                                                  {"ProxyPassword", HavrelExtension::encryptedString("r00t pass")}}));
        // The check of the service's ping host through root's proxy
        // reaches the stand-in.
        const QString settings = root.file("/etc/solvane/settings.plist");
        QVariantMap deployment = PropertyList::readDictionary(settings);
        deployment.insert("PingEndpointHost", stage.service.host());
        ASSERT_TRUE(PropertyList::writeFile(settings, deployment));
        ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);
    }
    startDaemon();
    ASSERT_FALSE(runEnd().isEmpty());

    QJsonObject mail;
    EXPECT_TRUE(waitFor([&] { return !(mail = firstMail()).isEmpty(); }, 30000))
        << "no report was posted: " << profileProxy.log().join('\n').toStdString();
    EXPECT_EQ(mail.value("EMAIL").toString(), "me@example.com");
    EXPECT_TRUE(profileProxy.log().join('\n').contains("auth=ok")) << profileProxy.log().join('\n').toStdString();
    EXPECT_FALSE(rootProxy.log().join('\n').contains("auth=bad")) << rootProxy.log().join('\n').toStdString();
    if (!machineProxy)
        EXPECT_TRUE(rootProxy.log().isEmpty()) << rootProxy.log().join('\n').toStdString();
}

TEST_F(JobRunnerDedupEndToEnd, TheRunsReportTakesTheProfilesProxyWhenTheMachineHasNone)
{
    mailsThroughTheProfilesProxy(false);
}

TEST_F(JobRunnerDedupEndToEnd, TheRunsReportTakesTheProfilesProxyNotRootsOwn)
{
    mailsThroughTheProfilesProxy(true);
}

// A scheduled run the machine woke for (it woke minutes before, for a
// user who has it woken for his schedules) puts it back to sleep through
// logind after its end; it is not switched off.
TEST_F(JobRunnerDedupEndToEnd, TheMachineWokenForTheRunGoesBackToSleepAfterIt)
{
    ASSERT_TRUE(startLogindStandin()) << "no private bus";
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                        QVariantMap{{kUser, QVariantMap{{"SleepWakeupModeKey", true}}}}));
    // Two minutes before the run is due, ten seconds a real second: the
    // wake comes well within the five minutes before the run.
    startDaemon({{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}, {"SOLVANE_CLOCK_START", "2027-01-05T08:58:00"}, {"SOLVANE_TIME_SCALE", "10"}});
    // The daemon follows logind's notices once it holds its inhibitor; it
    // takes it again when the machine wakes.
    ASSERT_TRUE(waitFor([&] { return logind.calls().contains("Inhibit"); }, 30000)) << "the daemon does not follow logind";
    ASSERT_TRUE(logind.prepareForSleep(false));
    ASSERT_TRUE(waitFor([&] { return logind.calls().count("Inhibit") >= 2; }, 30000)) << "the wake did not reach the daemon";
    const QVariantMap end = runEnd();
    ASSERT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_TRUE(waitFor([&] { return logind.calls().contains("Suspend"); }, 30000)) << logind.calls().join(' ').toStdString();
    EXPECT_EQ(logind.calls().count("Suspend"), 1);
    EXPECT_FALSE(logind.calls().contains("PowerOff"));
    // The sleep is scheduled for 40 s later; the reports end at once, not
    // after it (the trace's stamps are the daemon's clock).
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    QDateTime scheduled, exited;
    for (const QByteArray &line : trace.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(" : ");
        const QDateTime stamp =
            QLocale::c().toDateTime(QString::fromUtf8(line.left(colon)), QStringLiteral("ddd MMM d yyyy hh:mm:ss AP"));
        if (line.endsWith(" : FS1 "))
            scheduled = stamp;
        else if (scheduled.isValid() && line.contains(" : Exit of sendNotificationReports SolvaneDaemonController"))
            exited = stamp;
    }
    ASSERT_TRUE(scheduled.isValid() && exited.isValid());
    EXPECT_LT(scheduled.secsTo(exited), 40) << scheduled.toString().toStdString() << " " << exited.toString().toStdString();
}

// A signed-in deduplicating account has its online enumerator live: the
// changes continuous protection queued during the runner's backup are
// merged once at the run's end, not once more by the older job's own end.
TEST_F(JobRunnerDedupEndToEnd, TheQueuedChangesAreMergedOnceAtTheRunsEnd)
{
    ASSERT_TRUE(writeJobRunnerSetting(root.path()));
    ASSERT_TRUE(handStoreAccountToOwner(stage.account, root.file("/var/lib/solvane-standin/store/runs.jsonl"), kOwner));
    ASSERT_TRUE(DaemonEndToEndFixture::startDaemon({{"SOLVANE_TIME_SCALE", "10"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:57:30"}}));
    application = std::make_unique<ChannelTestClient>(daemon.port);
    ASSERT_TRUE(application->connected);
    application->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    application->send("NormalLogin", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}, {"userType", 1},
                                                 {"dedup_enabled", true}});
    monitor = std::make_unique<ChannelTestClient>(daemon.port);
    ASSERT_TRUE(monitor->connected);
    monitor->send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    const QVariantMap end = runEnd();
    ASSERT_EQ(end.value("State").toString(), "Success") << end.value("data").toMap().value("ErrorString").toString().toStdString();
    auto merges = [&] {
        return int(dedupTraceText().count("Perform CDP Operation On Enumeration/Backup Completion for user: " + kUser));
    };
    ASSERT_TRUE(waitFor([&] { return merges() >= 1; }, 30000)) << "the run's end merged nothing";
    // A second merge would come with the first.
    EXPECT_FALSE(waitFor([&] { return merges() >= 2; }, 5000)) << merges();
}

// The account signed in at the profile has no backup schedule: each poll
// of the schedules looks at its marker in the daemon's root folder.
TEST_F(JobRunnerDedupEndToEnd, AnAccountWithNoScheduledBackupIsWarnedEachTimeItsIntervalHasPassed)
{
    QString error;
    ASSERT_TRUE(writeScheduleArchive(stage.archive, {}, kOwner, &error)) << error.toStdString();
    const QString defaults = home + "/.local/share/Solvane/AppDefaultSettings.plist";
    auto alertSetting = [&](bool on) {
        ASSERT_TRUE(PropertyList::writeFile(defaults, QVariantMap{{kUser, QVariantMap{{"ScheduleBackupFailAlert", on}}}}));
        ASSERT_EQ(::chown(QFile::encodeName(defaults).constData(), kOwner, kOwner), 0);
    };
    alertSetting(true);
    const QString marker = root.file("/var/lib/solvane/") + kUser + "/NoScheduledJobs.txt";
    auto markerText = [&] {
        QFile f(marker);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // Three days before the daemon's clock, as the marker says a time.
    auto plantOldMarker = [&] {
        QFile f(marker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("2027-01-02 08:00:00 +0000");
    };
    startDaemon();
    // The first poll only marks when the account was seen without one.
    ASSERT_TRUE(waitFor([&] { return !markerText().isEmpty(); }, 30000)) << "no marker";
    EXPECT_TRUE(markerText().startsWith("2027-01-0")) << markerText().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(marker).path()).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 077, 0u);
    waitFor([] { return false; }, 3000);
    EXPECT_TRUE(notices().isEmpty());

    // Past the interval (2 days when unset): the warning, and the count
    // starts again from a new marker.
    plantOldMarker();
    ASSERT_TRUE(waitFor([&] { return !notices().isEmpty(); }, 30000)) << "no warning";
    const QString text = notices().first().value("ErrorMessage").toString();
    EXPECT_TRUE(text.contains("You have not scheduled any backup jobs")) << text.toStdString();
    EXPECT_TRUE(text.contains(kUser));
    ASSERT_TRUE(waitFor([&] { return !markerText().isEmpty() && !markerText().startsWith("2027-01-02 08:00"); }, 30000))
        << markerText().toStdString();
    waitFor([] { return false; }, 3000);
    EXPECT_EQ(notices().size(), 1);

    // With the account's alert setting off the marker stays, unanswered.
    alertSetting(false);
    plantOldMarker();
    waitFor([] { return false; }, 3000);
    EXPECT_EQ(notices().size(), 1);
    EXPECT_EQ(markerText(), "2027-01-02 08:00:00 +0000");

    // A cancelled account is told it was cancelled, unless its
    // administrator blocked its desktop notices.
    // The block is in place before the alert setting is back on: the
    // daemon's check may run at once, with the marker still old.
    const QString cancelled = stage.accounts + "/AccountCancelled.txt";
    {
        QFile f(cancelled);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString block = root.file("/var/lib/solvane/Accounts/") + kUser + "/NotificationDetails.plist";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(block).path()));
    ASSERT_TRUE(PropertyList::writeFile(block, QVariantMap{{"adminNotificationEnableState", true}}));
    alertSetting(true);
    plantOldMarker();
    ASSERT_TRUE(waitFor([&] { return !markerText().startsWith("2027-01-02 08:00"); }, 30000)) << markerText().toStdString();
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(notices().size(), 1);
    ASSERT_TRUE(PropertyList::writeFile(block, QVariantMap{{"adminNotificationEnableState", false}}));
    plantOldMarker();
    ASSERT_TRUE(waitFor([&] { return notices().size() == 2; }, 30000));
    EXPECT_EQ(notices().last().value("ErrorMessage").toString(),
              QStringLiteral("Unable to connect to the server.\nReason: Account '%1' has been canceled.").arg(kUser));
    EXPECT_EQ(notices().last().value("shouldDisplayUpgrade").toInt(), 0);
    // Nothing ran.
    EXPECT_TRUE(OlderJobFrames::progressFrames(*application, 0).isEmpty());
}

TEST_F(JobRunnerDedupEndToEnd, AnAccountWithAScheduledBackupIsNotReminded)
{
    startDaemon();
    ASSERT_FALSE(runEnd().isEmpty());
    waitFor([] { return false; }, 3000);
    ChannelTestClient later(daemon.port);
    ASSERT_TRUE(later.connected);
    later.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    waitFor([] { return false; }, 2000);
    for (const QVariantMap &f : later.frames)
        EXPECT_NE(f.value("type").toString(), "ShowDesktopNotification") << "reminded although a backup is scheduled";
}

#endif

} // namespace
