// The job runner's folder watch through the real daemon (setting
// "LegacyJobRunner" on, continuous protection in real time, a fast
// clock): while a slow run of the watch is active, more than a thousand
// new changes leave memory for the account's spill file, and the next
// run, once the first is over, takes every one of them back in. An
// account without a server name runs nothing: the login output says why
// (in the traces and in a continuous backup's log filed as the day's) and
// its changes are dropped, or, without one, they wait; once its server is
// known again, a start removes the old login output.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "HangingFuseMount.h"
#include "PeerConnection.h"
#include "OlderJobFrames.h"

#include "logs/LogNode.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("spill@example.com");
constexpr uid_t kOwner = 65534;

class JobRunnerFolderWatchSpill : public DaemonEndToEndFixture {
protected:
    JobRunnerFolderWatchSpill() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        docs = home + QStringLiteral("/docs");
        for (int d = 0; d < 4; ++d)
            ASSERT_TRUE(QDir().mkpath(docs + QStringLiteral("/d%1").arg(d)));
        const QDateTime later = QDateTime::fromString(QStringLiteral("2027-01-05 20:00:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString staged =
            prepareStage(stage, kUser, {docs}, {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, later)});
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/CDP.plist", QVariantMap{{"Enabled", "1"}, {"Frequency", 1}}));
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                            QVariantMap{{"isVorn", true}, {"Username", kUser}}));
        ASSERT_TRUE(writeJobRunnerSetting(root.path(), true));
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(handStoreAccountToOwner(stage.account, root.file("/var/lib/solvane-standin/store/runs.jsonl"), kOwner));
        // A case that mounts a trap of its own needs the daemon in its
        // mount namespace.
        if (privateMounts()) {
            QString why;
            if (::access("/dev/fuse", R_OK | W_OK) != 0 || !enterPrivateMounts(&why))
                GTEST_SKIP() << "no FUSE here: " << why.toStdString();
        }
        // One fake minute a real second; the store takes 4 KB a second.
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon(
            {{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:59:00"}, {"SVVORN_LINK_RATE", "4096"}}));
        application = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(application->connected);
        application->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(traceHas(QRegularExpression("Starting folder watch \\(old CDP \\)for user : " + QRegularExpression::escape(kUser))))
            << "no folder watch started";
        waitFor([] { return false; }, 3000);
    }

    void TearDown() override
    {
        // First: a daemon held by a trap could not be stopped.
        trap.release();
        DaemonEndToEndFixture::TearDown();
        stage.service.stop();
    }

    virtual bool privateMounts() const { return false; }

    QByteArray daemonTrace() const
    {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    }
    bool traceHas(const QRegularExpression &line, int ms = 60000) const
    {
        return waitFor([&] { return line.match(QString::fromUtf8(daemonTrace())).hasMatch(); }, ms);
    }
    QStringList spilled() const
    {
        QFile file(root.file("/var/lib/solvane/Accounts/" + kUser + "/CDPTemp.plist"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QChar(u'\0'), Qt::SkipEmptyParts)
                                              : QStringList();
    }
    static void write(const QString &path, const QByteArray &content)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(content);
    }

    HangingFuseMount trap;
    ScheduledBackupStage stage{root.path(), kProfile, kUser, QStringLiteral("store1.example"), kOwner};
    QString docs;
    std::unique_ptr<ChannelTestClient> application;
};

TEST_F(JobRunnerFolderWatchSpill, ChangesPastAThousandDuringARunWaitInTheSpillFileForTheNextRun)
{
    // A first change whose upload takes a while at the store's pace.
    write(docs + "/d0/big.bin", QByteArray(96 * 1024, 'x'));
    ASSERT_TRUE(traceHas(QRegularExpression("Folder watch backup of " + QRegularExpression::escape(kUser)
                                            + " started for 1 changed items")))
        << "the first change started no run";

    constexpr int kNew = 1200;
    QSet<QString> created;
    for (int i = 0; i < kNew; ++i) {
        const QString path = docs + QStringLiteral("/d%1/n%2.txt").arg(1 + i % 3).arg(i, 4, 10, QChar('0'));
        write(path, QByteArray::number(i) + '\n');
        created.insert(path);
    }
    ASSERT_TRUE(waitFor([&] { return spilled().size() >= 1000; }, 60000)) << "nothing spilled while the run was active";
    const QStringList inFile = spilled();
    EXPECT_EQ(QSet<QString>(inFile.cbegin(), inFile.cend()).size(), inFile.size()) << "a path spilled twice";
    for (const QString &path : inFile)
        EXPECT_TRUE(created.contains(path)) << "not a new change: " << path.toStdString();
    ASSERT_FALSE(QFile::exists(root.file("/var/lib/solvane/Accounts/" + kUser + "/CDPTemp.plist.tmp")));

    // The first run over, the next takes the spilled and the queued changes
    // together, each once, and the spill file is gone.
    // (The first change itself comes again when its last write was seen
    // after the first run took it.)
    ASSERT_TRUE(traceHas(QRegularExpression("Folder watch backup of " + QRegularExpression::escape(kUser)
                                            + " started for (" + QString::number(kNew) + "|" + QString::number(kNew + 1)
                                            + ") changed items"),
                         240000))
        << daemonTrace().right(3000).toStdString();
    EXPECT_TRUE(spilled().isEmpty());
    EXPECT_FALSE(QFile::exists(root.file("/var/lib/solvane/Accounts/" + kUser + "/CDPTemp.plist")));
    // The watch's runs come and go unseen: no progress of theirs is shown.
    const QStringList states = OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0));
    EXPECT_FALSE(states.contains("InProgress")) << states.join(' ').toStdString();
}

TEST_F(JobRunnerFolderWatchSpill, AnAccountWithoutAServerNameSaysTheLoginOutputsReasonAndDropsItsChanges)
{
    const QString details = stage.accounts + "/LoginDetails.plist";
    const QVariantMap signedIn = PropertyList::readDictionary(details);
    QVariantMap withoutServer = signedIn;
    withoutServer.remove("serverName");
    ASSERT_TRUE(PropertyList::writeFile(details, withoutServer));
    ASSERT_EQ(::chown(QFile::encodeName(details).constData(), kOwner, kOwner), 0);
    const QString output = root.file("/var/lib/solvane/SchedulerLoginInfo.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(output).path()));
    struct Row {
        QByteArray output;
        QString said, report;
    };
    const QList<Row> rows = {
        {"rsync: account is under maintenance\n",
         "Failed to login to '" + kUser + "' account. Reason: Your account is under maintenance", {}},
        {"@ERROR: account has been cancelled\n",
         "Failed to login to '" + kUser + "' account. Reason: Your account has been cancelled",
         "sendNotificationReports C02"},
        {"rsync: connection reset\n",
         "Failed to login to '" + kUser
             + "' account. Possible reason: Ensure that you do not have an intermittent internet connection.",
         "sendNotificationReports C5"},
    };
    int change = 0;
    for (const Row &r : rows) {
        write(output, r.output);
        write(docs + QStringLiteral("/d0/c%1.txt").arg(change++), "changed\n");
        ASSERT_TRUE(traceHas(QRegularExpression(QRegularExpression::escape(r.said)))) << r.said.toStdString();
        // (That the changes went with it shows in the last run's set.)
        EXPECT_TRUE(waitFor([&] {
            QFile sessionLog(root.file("/var/log/solvane/ScheduledBackupSession.log"));
            return sessionLog.open(QIODevice::ReadOnly) && sessionLog.readAll().contains(r.said.toUtf8());
        }, 30000)) << "not in the daemon's session log: " << r.said.toStdString();
        if (!r.report.isEmpty())
            EXPECT_TRUE(waitFor([&] { return daemonTrace().contains(r.report.toUtf8()); }, 30000)) << r.report.toStdString();
        // And in a continuous backup's log of its own, filed as the day's.
        EXPECT_TRUE(waitFor([&] {
            QFile day(home + "/.local/share/Solvane/SessionLogsNew/Backup/ 01-05-2027-00-00-00");
            if (!day.open(QIODevice::ReadOnly))
                return false;
            const QString text = QString::fromUtf8(day.readAll());
            return QRegularExpression("(^|\\n)-{50}\\nSolvane Version: [^\\n]+\\nContinuous Backup\\nUsername: "
                                      + QRegularExpression::escape(kUser)
                                      + "\\nStart Time: 01-05-2027 \\d\\d:\\d\\d:\\d\\d\\n\\n"
                                      + QRegularExpression::escape(r.said) + "\\n")
                .match(text)
                .hasMatch();
        }, 30000)) << "not in the day's continuous backup log: " << r.said.toStdString();
    }
    EXPECT_TRUE(waitFor([&] {
        return QDir(home + "/.local/share/Solvane/SessionLogsNew/Backup").entryList({" *"}, QDir::Files)
               == QStringList{" 01-05-2027-00-00-00"};
    }, 10000))
        << "a refusal's log stayed beside the day's: "
        << QDir(home + "/.local/share/Solvane/SessionLogsNew/Backup").entryList(QDir::Files).join(u'|').toStdString();
    // Without a login output the change waits, and runs once the account
    // has its server again: alone, the refused changes being gone.
    // A late event of the last refused change goes with its reason too.
    waitFor([] { return false; }, 2000);
    ASSERT_TRUE(QFile::remove(output));
    write(docs + "/d0/kept.txt", "kept\n");
    waitFor([] { return false; }, 2500);
    EXPECT_FALSE(daemonTrace().contains("Folder watch backup of " + kUser.toUtf8() + " started"));
    ASSERT_TRUE(PropertyList::writeFile(details, signedIn));
    ASSERT_EQ(::chown(QFile::encodeName(details).constData(), kOwner, kOwner), 0);
    EXPECT_TRUE(traceHas(QRegularExpression("Folder watch backup of " + QRegularExpression::escape(kUser)
                                            + " started for 1 changed items")));
    // With its server known again, an earlier login's output no longer
    // speaks for the account: the next start removes it.
    ASSERT_TRUE(waitFor([&] {
        QFile trace(root.file("/var/log/solvane/ScheduleTrace.log"));
        return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("FolderWatch run of " + kUser.toUtf8()
                                                                           + " through the job runner ended");
    }, 120000)) << "the run did not end";
    const qsizetype before = daemonTrace().count("loginSuccess :YES");
    write(output, "@ERROR: account has been cancelled\n");
    write(docs + "/d0/after.txt", "after\n");
    EXPECT_TRUE(waitFor([&] { return daemonTrace().count("loginSuccess :YES") > before && !QFile::exists(output); }, 60000));
}

// The daemon's reads below a home made on its main thread, as it traces
// them (each path once).
QStringList mainThreadReads(const QByteArray &trace)
{
    QStringList lines;
    for (const QByteArray &line : trace.split('\n'))
        if (line.contains("A read below a home on the main thread"))
            lines << QString::fromUtf8(line);
    return lines;
}

// A day log the run's log cannot join (a FIFO of the user's in its place):
// the run's own log stays beside it, whole, and says why at its end; the
// day's record names that log, so the log view opens it. The FIFO is left
// as it is.
TEST_F(JobRunnerFolderWatchSpill, ADayLogThatCannotBeReadKeepsTheRunsOwnLogAndSaysSo)
{
    const QString backups = home + "/.local/share/Solvane/SessionLogsNew/Backup";
    ASSERT_TRUE(QDir().mkpath(backups));
    const QString day = backups + "/ 01-05-2027-00-00-00";
    ASSERT_EQ(::mkfifo(QFile::encodeName(day).constData(), 0600), 0);
    ASSERT_EQ(::chown(QFile::encodeName(day).constData(), kOwner, kOwner), 0);
    write(docs + "/d0/kept.txt", "kept\n");
    const QString records = home + "/.local/share/Solvane/SessionLogsNew/LOGXML/01-05-2027_cdp.xml";
    QString kept;
    ASSERT_TRUE(waitFor([&] {
        const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(records);
        if (!read.ok || read.records.isEmpty() || read.records.last().logfile() == day)
            return false;
        kept = read.records.last().logfile();
        return true;
    }, 120000)) << "the day's record never named the run's own log";
    EXPECT_EQ(QFileInfo(kept).path(), backups);
    QFile log(kept);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << kept.toStdString();
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains("Backed up file: " + docs + "/d0/kept.txt")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\nThe log of this run could not be added to the day's continuous backup log:  01-05-2027-00-00-00 "
                              "is not a regular file. It is kept as \"" + QFileInfo(kept).fileName() + "\".\n"))
        << text.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(day).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The same account with a FUSE mount of its owner's that can be laid over
// one of its files mid-run.
class JobRunnerFolderWatchHungHome : public JobRunnerFolderWatchSpill {
protected:
    bool privateMounts() const override { return true; }
};

// The wrong-password notice's read of the account's quota never returns
// (the user's mount over it, laid once the run has started): only that
// worker waits. Another user's connection is answered meanwhile, the wait
// is given up within its bound, and the run still ends.
TEST_F(JobRunnerFolderWatchHungHome, AWrongPasswordsNoticeOnAHungHomeHoldsNoOneElse)
{
    const QString quota = stage.accounts + "/UserDetails.plist";
    ASSERT_TRUE(PropertyList::writeFile(quota, QVariantMap{{"USEDQUOTASIZE", "1"}, {"TOTALQUOTASIZE", "100"}}));
    ASSERT_EQ(::chown(QFile::encodeName(quota).constData(), kOwner, kOwner), 0);
    QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"j([{"text": "@ERROR: password mismatch", "fail": true, "exit": 5, "after_files": 1, "match": "--files-from"}])j");
    faults.close();
    // Two files the store takes a while over: the refusal comes after the
    // first.
    write(docs + "/d0/a.bin", QByteArray(24 * 1024, 'a'));
    write(docs + "/d1/b.bin", QByteArray(24 * 1024, 'b'));
    auto scheduleTrace = [&] {
        QFile trace(root.file("/var/log/solvane/ScheduleTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    };
    // Laid once the engine runs: the run's start has read the account's
    // files by then.
    ASSERT_TRUE(waitFor([&] { return scheduleTrace().contains("FireBackupProcessForEngine"); }, 60000)) << "no engine started";
    QString why;
    ASSERT_TRUE(trap.mount(quota, HangingFuseMount::Hang::Read, kOwner, kOwner, &why)) << why.toStdString();
    ASSERT_TRUE(waitFor([&] { return trap.held() > 0; }, 90000)) << "the notice never read the account's quota";

    // Meanwhile another user's program is answered.
    ASSERT_TRUE(QDir().mkpath(root.file("/home/daemon")));
    ASSERT_EQ(::chown(QFile::encodeName(root.file("/home/daemon")).constData(), 1, 1), 0);
    PeerConnection other(daemon.port, 1, 1);
    ASSERT_TRUE(other.started());
    const QVariantMap claim{{"profileName", "daemon"}, {"solvaneUserName", "other@example.com"}};
    ASSERT_TRUE(other.send("PingMessage", claim));
    ASSERT_TRUE(other.send("PingFromMonitor", claim));
    EXPECT_TRUE(waitFor([&] { return other.pump(), !other.frames.isEmpty(); }, 15000))
        << "another user's connection was not answered while the notice waited";
    EXPECT_TRUE(waitFor([&] {
        return scheduleTrace().contains("The wrong-password notice and the scheduler's reset for " + kUser.toUtf8()
                                        + " wait on the home of nobody");
    }, 60000)) << "the notice's wait was not given up";
    EXPECT_TRUE(waitFor([&] { return scheduleTrace().contains("FolderWatch run of " + kUser.toUtf8() + " through the job runner ended"); },
                        120000))
        << "the run did not end";
    EXPECT_TRUE(traceHas(QRegularExpression(QRegularExpression::escape("Unable to login to account '" + kUser
                                                                       + "'.\nReason: Password mismatch."))));
    const QStringList onMain = mainThreadReads(daemonTrace());
    EXPECT_TRUE(onMain.isEmpty()) << onMain.join('\n').toStdString();
}

#endif

} // namespace
