// How a scheduled run of the in-daemon job runner begins, through the real
// daemon ("LegacyJobRunner" on, a fast clock, the utility stand-in): what
// the monitors hear at its start and its end (the start by its scheduled
// name, the scheduled state and its tool tip, the log list's running row
// with its start written as the records write theirs), a backup timed at
// the very second of its own cut-off, which moves on without a run, how
// its session log names a file the service refused, and how its start
// brings the account's quota record up to date.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "OlderJobFrames.h"

#include "model/SolvaneScheduleItem.h"
#include "operations/SolvaneDBManager.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("start@example.com");
constexpr uid_t kOwner = 65534;
const QDateTime kClockStart = QDateTime::fromString(QStringLiteral("2027-01-05 08:57:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));

class JobRunnerStart : public DaemonEndToEndFixture {
protected:
    JobRunnerStart() : DaemonEndToEndFixture(kProfile, kOwner) {}

    // The account's set (two small files) and its schedules; the daemon at
    // 08:57 on a clock of a minute a real second, with the monitor and the
    // application registered.
    void start(const QList<SolvaneScheduleItem> &items, const QVariantMap &failureDays = {},
               const std::function<void()> &beforeDaemon = {})
    {
        const QString docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        for (int i = 0; i < 2; ++i) {
            QFile f(docs + QStringLiteral("/f%1.txt").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(100 + i, 's'));
        }
        const QString staged = prepareStage(stage, kUser, QStringList{docs}, items);
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
        if (!failureDays.isEmpty())
            ASSERT_TRUE(PropertyList::writeFile(stage.accounts + QStringLiteral("/BackupFailCount.plist"), failureDays));
        ASSERT_TRUE(writeJobRunnerSetting(root.path()));
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(handStoreAccountToOwner(stage.account, root.file("/var/lib/solvane-standin/store/runs.jsonl"), kOwner));
        if (beforeDaemon)
            ASSERT_NO_FATAL_FAILURE(beforeDaemon());
        clock.start();
        ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "60"},
                                 {"SOLVANE_CLOCK_START", kClockStart.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))}}));
        monitor = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(monitor->connected);
        monitor->send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(monitor->waitForType("ResetProfileUser")) << "the monitor's registration is answered";
        application = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(application->connected);
        application->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    }

    int runsEnded() const
    {
        const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*application, 0);
        return int(std::count_if(frames.begin(), frames.end(), OlderJobFrames::isFinal));
    }
    QByteArray scheduleTrace() const
    {
        QFile trace(root.file("/var/log/solvane/ScheduleTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    }
    QString daemonTrace() const
    {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? QString::fromUtf8(trace.readAll()) : QString();
    }
    // A monitor's ping, answered (true) before text reached the daemon's
    // trace (*before).
    bool pingAnswered(const QString &text, bool *before)
    {
        const qsizetype from = monitor->frames.size();
        monitor->send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        const bool answered = monitor->waitForType("ResetProfileUser", from);
        *before = !daemonTrace().contains(text);
        return answered;
    }
    // As the profile's user: the lock file (and its folders, the user's own
    // as the daemon makes them), held by holder till the test ends it.
    static void holdAsTheUser(QProcess &holder, const QString &lock)
    {
        ASSERT_TRUE(QProcess::execute("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                                                  QStringLiteral("mkdir -p \"$(dirname \"$1\")\" && touch \"$1\" && chmod 600 \"$1\""),
                                                  "hold", lock})
                    == 0);
        holder.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "flock", "-o", "-x", lock, "sh", "-c",
                                 "echo held; exec cat > /dev/null"});
        ASSERT_TRUE(holder.waitForReadyRead(30000)) << holder.readAllStandardError().constData();
    }
    // The daemon's time now, near enough (it starts with the daemon).
    QDateTime daemonNow() const { return kClockStart.addSecs(clock.elapsed() * 60 / 1000); }

    ScheduledBackupStage stage;
    std::unique_ptr<ChannelTestClient> application, monitor;
    QElapsedTimer clock;
};

TEST_F(JobRunnerStart, TheMonitorsHearAScheduledRunBeginAndEndByItsScheduledName)
{
    ASSERT_NO_FATAL_FAILURE(start({waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily,
                                                       kClockStart.addSecs(180))}));
    ASSERT_TRUE(waitFor([&] { return runsEnded() == 1; }, 240000)) << "the scheduled run did not end";
    ASSERT_TRUE(waitFor([&] {
        return std::any_of(monitor->frames.begin(), monitor->frames.end(), [](const QVariantMap &f) {
            return f.value("type").toString() == "ScheduledBackupStatus"
                   && f.value("data").toMap().value("message").toString() == "Terminate";
        });
    }, 20000)) << "the monitor did not hear the run end";
    // What the monitor heard of the run, in order.
    QStringList heard;
    QString startShown;
    for (const QVariantMap &f : monitor->frames) {
        const QString type = f.value("type").toString();
        const QVariant data = f.value("data");
        if (type == "Progress" && f.value("State").toString() == "Start")
            heard << QStringLiteral("Progress %1 %2 [%3]").arg(f.value("operation").toString(), f.value("UserName").toString(),
                                                               data.toString());
        else if (type == "ScheduledBackupStatus" || type == "SetToolTip")
            heard << type + u' ' + data.toMap().value("message").toString();
        else if (type == "InProgressLog" && data.toMap().value("Status").toString() == "Inprogress") {
            heard << QStringLiteral("InProgressLog ") + data.toMap().value("opType").toString();
            startShown = data.toMap().value("StartTime").toString();
        }
    }
    // The start goes twice: the run's start marks it in the users' logout
    // states, and with that file there the start is told once more.
    EXPECT_EQ(heard, (QStringList{"Progress SchOnlineBackup " + kUser + " []", "Progress SchOnlineBackup " + kUser + " []",
                                  "ScheduledBackupStatus Start",
                                  "SetToolTip Scheduled Backup is in progress.", "InProgressLog Schedule Backup",
                                  "ScheduledBackupStatus Terminate"}))
        << heard.join(" | ").toStdString();
    EXPECT_TRUE(QRegularExpression("^Jan 05, 2027 09:00:\\d\\d AM$").match(startShown).hasMatch()) << startShown.toStdString();
    // The traces of the start: its schedule, then the set handed to the
    // walk (one folder).
    // The start, then the clean-up before the run, in that order.
    const QString schedule = QString::fromUtf8(scheduleTrace());
    const qsizetype begun = schedule.indexOf("ExecuteBackup : Schedule start");
    const qsizetype killed = schedule.indexOf("ExecuteBackup : killPrevious Havrel Rsync Executables");
    const qsizetype cleaned = schedule.indexOf("ExecuteBackup : cleanupLogFiles before start");
    EXPECT_TRUE(begun >= 0 && killed > begun && cleaned > killed) << schedule.toStdString();
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QString daemonTrace = QString::fromUtf8(trace.readAll());
    EXPECT_TRUE(QRegularExpression("ExecuteBackup : writeBackupsetObjectsToFile backupsetCount 1\\b")
                    .match(daemonTrace)
                    .hasMatch());
    // The poll that started the run and the run's end read the account's
    // files off the daemon's thread: a user's hung mount holds no one else.
    for (const QString &line : daemonTrace.split(u'\n'))
        EXPECT_FALSE(line.contains("A read below a home on the main thread")) << line.toStdString();
}

// A scheduled run writes in the user's folders under lock files the user
// can hold: its session messages' file at its start, its day log's record,
// its failure days at its end. The user holding one holds no other frame:
// a monitor's ping is answered while the run waits on the lock, and the run
// still ends, the record failing (or going on unlocked) as a held lock does.
class JobRunnerStartLocks : public JobRunnerStart, public ::testing::WithParamInterface<int> {};

TEST_P(JobRunnerStartLocks, AUserHoldingARunsLockHoldsNoOtherFrame)
{
    const QString solvane = home + QStringLiteral("/.local/share/Solvane");
    const struct {
        const char *name;
        QString lock;       // the lock file the user holds
        QString told;       // the start of what the daemon traces when it gives up the wait
        bool openedAtStart; // the run's start opens it too: the end's open is the wait
    } cases[] = {
        {"the failure days", QString(), QString(), true},
        {"the session messages' file at the start", solvane + "/Root/" + kUser + "/SessionUpload/Int/.upload.lock",
         "Cannot lock " + solvane + "/Root/" + kUser + "/SessionUpload/Int/", false},
        {"the day log at the end", solvane + "/SessionLogsNew/LOGXML/01-05-2027.xml.lock",
         "Cannot lock " + solvane + "/SessionLogsNew/LOGXML/01-05-2027.xml", false},
    };
    const int which = GetParam();
    const auto &c = cases[which];
    SCOPED_TRACE(c.name);
    QProcess holder;
    QString lock = c.lock, held = c.told;
    const auto hold = [&] { holdAsTheUser(holder, lock); };
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    char events[4096];
    if (c.openedAtStart) {
        ASSERT_NO_FATAL_FAILURE(start({waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily,
                                                           kClockStart.addSecs(180))}));
        lock = stage.accounts + QStringLiteral("/BackupFailCount.plist.lock");
        held = "Cannot lock " + stage.accounts + QStringLiteral("/BackupFailCount.plist: its lock is held by another program");
        ASSERT_NO_FATAL_FAILURE(hold());
        ASSERT_GE(::inotify_add_watch(opens, QFile::encodeName(lock).constData(), IN_OPEN), 0);
        // The opens before the run's end (its start looks at the file too).
        ASSERT_TRUE(waitFor([&] { return runsEnded() == 1; }, 240000)) << "the scheduled run did not end";
        while (::read(opens, events, sizeof events) > 0) {
        }
    } else {
        ASSERT_NO_FATAL_FAILURE(start({waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, kClockStart.addSecs(180))},
                                      {}, [&] {
                                          ASSERT_NO_FATAL_FAILURE(hold());
                                          ASSERT_GE(::inotify_add_watch(opens, QFile::encodeName(lock).constData(), IN_OPEN), 0);
                                      }));
    }
    // The daemon's open of the lock file is the start of its wait on it.
    ASSERT_TRUE(waitFor([&] { return ::read(opens, events, sizeof events) > 0; }, 120000)) << "the run did not try the lock";
    ::close(opens);
    // While the run waits on the lock, a monitor's ping is answered.
    bool answeredFirst = false;
    ASSERT_TRUE(pingAnswered(held, &answeredFirst)) << "the ping was not answered";
    EXPECT_TRUE(answeredFirst) << "the ping waited for the run's wait on the lock";
    EXPECT_EQ(holder.state(), QProcess::Running);
    // The run goes on to its end.
    ASSERT_TRUE(waitFor([&] {
        return std::any_of(monitor->frames.begin(), monitor->frames.end(), [](const QVariantMap &f) {
            return f.value("type").toString() == "ScheduledBackupStatus"
                   && f.value("data").toMap().value("message").toString() == "Terminate";
        });
    }, 60000)) << "the run's end was not told";
    ASSERT_TRUE(waitFor([&] { return daemonTrace().contains(held); }, 30000)) << daemonTrace().right(3000).toStdString();
    holder.kill();
    holder.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(Locks, JobRunnerStartLocks, ::testing::Range(0, 3));

// A backup record waiting for its time reminds of the account's failure
// days, rewriting them under a lock file the user can hold. The user
// holding it holds no other frame, and no notice goes out that could not
// be recorded as shown (it would go out again at each look); let go, the
// notice follows, once.
TEST_F(JobRunnerStart, AUserHoldingTheFailureDaysLockAtAReminderHoldsNoOtherFrame)
{
    const auto at = [](const char *text) { return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss"); };
    QString failureDays;
    QProcess holder;
    int opens = -1;
    const auto holdTheLock = [&] {
        failureDays = stage.accounts + QStringLiteral("/BackupFailCount.plist");
        // (-o: the lock is flock's own, let go with it, not its child's.)
        holder.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "flock", "-o", "-x",
                                 failureDays + ".lock", "sh", "-c", "echo held; exec cat > /dev/null"});
        ASSERT_TRUE(holder.waitForReadyRead(30000)) << holder.readAllStandardError().constData();
        // The daemon's open of the lock file is the start of its wait on it.
        opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(opens, 0);
        ASSERT_GE(::inotify_add_watch(opens, QFile::encodeName(failureDays + ".lock").constData(), IN_OPEN), 0);
    };
    // Two days since the last notice (the default interval), three since
    // the first failure (hours off a day's turn: the daemon's clock runs
    // fast, and a loaded machine does not change the count).
    ASSERT_NO_FATAL_FAILURE(start({waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, kClockStart.addSecs(3 * 3600))},
                                  QVariantMap{{"BackuoFailCount", 3},
                                              {"BackupFailUser", kUser},
                                              {"BackupFailureMsg", "Backup failed"},
                                              {"BackupFailTime", at("2027-01-01 12:00:00")},
                                              {"BackupSuccessTime", at("2026-12-31 12:00:00")},
                                              {"PoupNotifyTime", at("2027-01-03 08:00:00")},
                                              {"IsPopShown", false}},
                                  holdTheLock));
    char events[4096];
    ASSERT_TRUE(waitFor([&] { return ::read(opens, events, sizeof events) > 0; }, 60000)) << "the reminder did not try the lock";
    ::close(opens);
    const auto traced = [&] { return daemonTrace(); };
    const QString held = "Cannot lock " + failureDays + ": its lock is held by another program";
    bool answeredFirst = false;
    ASSERT_TRUE(pingAnswered(held, &answeredFirst)) << "the ping was not answered";
    EXPECT_TRUE(answeredFirst) << "the ping waited for the reminder's wait on the lock";
    const auto reminders = [&] { return OlderJobFrames::failureDayReminders(*monitor); };
    ASSERT_TRUE(waitFor([&] { return traced().contains(held); }, 30000)) << traced().right(3000).toStdString();
    EXPECT_TRUE(reminders().isEmpty()) << "a notice went out that was not recorded as shown";
    EXPECT_FALSE(PropertyList::readDictionary(failureDays).value("IsPopShown").toBool());
    holder.kill();
    holder.waitForFinished();
    ASSERT_TRUE(waitFor([&] { return !reminders().isEmpty(); }, 30000)) << "no notice once the lock was let go";
    EXPECT_TRUE(PropertyList::readDictionary(failureDays).value("IsPopShown").toBool());
    waitFor([] { return false; }, 2000);
    ASSERT_EQ(reminders().size(), 1) << reminders().join(" | ").toStdString();
    EXPECT_EQ(reminders().first().toStdString(),
              ("The scheduled backup has been unsuccessful for the past 3 day(s) for the account '" + kUser
               + "'.\n\nBackup failed").toStdString());
}

// The listing mirror's poll drops a queued account it cannot sign in
// with, rewriting the request file under a lock file the user can hold:
// held, it holds no other frame, and the drop fails as a held lock does.
TEST_F(JobRunnerStart, AUserHoldingTheMirrorRequestsLockHoldsNoOtherFrame)
{
    QString requests;
    QProcess holder;
    int opens = -1;
    const auto holdTheLock = [&] {
        requests = home + QStringLiteral("/.local/share/Solvane/BG.plist");
        ASSERT_TRUE(PropertyList::writeFile(requests, QVariantMap{{"Users", QStringList{"unsigned@example.com"}}}));
        ASSERT_EQ(::chown(QFile::encodeName(requests).constData(), kOwner, kOwner), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(requests).constData(), 0600), 0);
        holder.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "flock", "-o", "-x",
                                 requests + ".lock", "sh", "-c", "echo held; exec cat > /dev/null"});
        ASSERT_TRUE(holder.waitForReadyRead(30000)) << holder.readAllStandardError().constData();
        opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(opens, 0);
        ASSERT_GE(::inotify_add_watch(opens, QFile::encodeName(requests + ".lock").constData(), IN_OPEN), 0);
    };
    ASSERT_NO_FATAL_FAILURE(start({waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, kClockStart.addSecs(3 * 3600))},
                                  {}, holdTheLock));
    char events[4096];
    ASSERT_TRUE(waitFor([&] { return ::read(opens, events, sizeof events) > 0; }, 60000)) << "the poll did not try the lock";
    ::close(opens);
    const QString held = "Cannot lock " + requests + ": its lock is held by another program";
    bool answeredFirst = false;
    ASSERT_TRUE(pingAnswered(held, &answeredFirst)) << "the ping was not answered";
    EXPECT_TRUE(answeredFirst) << "the ping waited for the poll's wait on the lock";
    EXPECT_TRUE(waitFor([&] { return daemonTrace().contains(held); }, 30000)) << daemonTrace().right(3000).toStdString();
    holder.kill();
    holder.waitForFinished();
}

// A backup's end queues the account's listing mirror request in the same
// file. While the user holds its lock the request waits, and once the lock
// is let go it is queued and the mirror updated after all: a hold of some
// seconds does not lose this backup's mirror update.
TEST_F(JobRunnerStart, AMirrorRequestTheUsersLockDelayedIsQueuedOnceTheLockIsFree)
{
    const QString requests = home + QStringLiteral("/.local/share/Solvane/BG.plist");
    QProcess holder;
    const auto holdTheLock = [&] {
        ASSERT_TRUE(QProcess::execute("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "touch", requests + ".lock"}) == 0);
        holder.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "flock", "-o", "-x",
                                 requests + ".lock", "sh", "-c", "echo held; exec cat > /dev/null"});
        ASSERT_TRUE(holder.waitForReadyRead(30000)) << holder.readAllStandardError().constData();
    };
    ASSERT_NO_FATAL_FAILURE(start({waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, kClockStart.addSecs(180))},
                                  {}, holdTheLock));
    ASSERT_TRUE(waitFor([&] { return runsEnded() == 1; }, 240000)) << "the scheduled run did not end";
    const QString held = "Cannot lock " + requests + ": its lock is held by another program";
    ASSERT_TRUE(waitFor([&] { return daemonTrace().contains(held); }, 60000)) << daemonTrace().right(3000).toStdString();
    const QString updating = "Updating the listing mirror of " + kUser;
    EXPECT_FALSE(daemonTrace().contains(updating));
    holder.kill();
    holder.waitForFinished();
    ASSERT_TRUE(waitFor([&] { return daemonTrace().contains(updating); }, 60000)) << daemonTrace().right(3000).toStdString();
    EXPECT_FALSE(daemonTrace().contains("The listing mirror of " + kUser + " not asked for after its backup"));
}

// A run's end records go to the user's folders after the daemon has gone
// on. What follows them must wait for them: the monitor's log view, which
// re-reads the day log when it hears the run's end, and the machine's
// summary the mirror request leads to, which reads the run's time and
// counts. The user holds the day log's lock for a moment at the end, so
// that the records are late; when the end is heard the day log holds the
// run, and the summary uploaded carries this run's time.
TEST_F(JobRunnerStart, WhatFollowsARunsEndFindsItsRecordsWritten)
{
    const QString dayLog = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML/01-05-2027.xml");
    const QString lock = dayLog + QStringLiteral(".lock");
    QProcess holder;
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    ASSERT_NO_FATAL_FAILURE(start({waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, kClockStart.addSecs(180))}, {}, [&] {
        ASSERT_NO_FATAL_FAILURE(holdAsTheUser(holder, lock));
        ASSERT_GE(::inotify_add_watch(opens, QFile::encodeName(lock).constData(), IN_OPEN), 0);
    }));
    // What the day log holds at the moment each end notice arrives.
    QStringList dayLogAtEnd;
    qsizetype seen = 0;
    QObject::connect(&monitor->socket, &QTcpSocket::readyRead, [&] {
        for (; seen < monitor->frames.size(); ++seen) {
            const QVariantMap &f = monitor->frames.at(seen);
            if (f.value("type").toString() != "InProgressLog" || f.value("data").toMap().value("Status").toString() == "Inprogress")
                continue;
            QFile day(dayLog);
            dayLogAtEnd << (day.open(QIODevice::ReadOnly) ? QString::fromUtf8(day.readAll()) : QStringLiteral("(none)"));
        }
    });
    char events[4096];
    ASSERT_TRUE(waitFor([&] { return ::read(opens, events, sizeof events) > 0; }, 240000)) << "the run's end did not try the lock";
    ::close(opens);
    // The lock is let go after a moment, within the daemon's wait on it.
    waitFor([] { return false; }, 1500);
    holder.kill();
    holder.waitForFinished();
    ASSERT_TRUE(waitFor([&] { return !dayLogAtEnd.isEmpty(); }, 60000)) << "the monitor did not hear the run's end";
    // A machine slow enough that the daemon gave up the wait first writes
    // no record at all: nothing here to judge.
    if (daemonTrace().contains("Could not write the day log " + dayLog))
        GTEST_SKIP() << "the daemon gave up the wait on the day log's lock before it was let go";
    ASSERT_EQ(dayLogAtEnd.size(), 1);
    EXPECT_TRUE(dayLogAtEnd.first().contains("<status>Success</status>")) << "the day log when the end was heard: "
                                                                         << dayLogAtEnd.first().toStdString();

    // The machine's summary carries the time this run wrote.
    const QString sessions = home + QStringLiteral("/.local/share/Solvane/Root/") + kUser + QStringLiteral("/SessionUpload");
    QString backupTime, summary;
    ASSERT_TRUE(waitFor([&] {
        for (const QString &computer : QDir(sessions).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile time(sessions + u'/' + computer + QStringLiteral("/BackupTime.txt"));
            QFile xml(sessions + u'/' + computer + u'/' + computer + QStringLiteral(".xml"));
            if (time.open(QIODevice::ReadOnly) && xml.open(QIODevice::ReadOnly)) {
                backupTime = QString::fromUtf8(time.readAll()).trimmed();
                summary = QString::fromUtf8(xml.readAll());
                return true;
            }
        }
        return false;
    }, 60000)) << "no system information after the backup";
    EXPECT_FALSE(backupTime.isEmpty());
    EXPECT_TRUE(summary.contains(backupTime)) << backupTime.toStdString() << "\n" << summary.toStdString();
    EXPECT_TRUE(waitFor([&] { return daemonTrace().contains("SystemInfoUpdate:"); }, 30000));
}

// A backup record timed at its cut-off's very second moves on unrun and
// leaves no session log; a second off, or the cut-off turned off, and it
// runs.
TEST_F(JobRunnerStart, ABackupTimedAtItsOwnCutOffMovesOnWithoutARun)
{
    ASSERT_NO_FATAL_FAILURE(start({}));
    struct Row {
        const char *name;
        int cutOffOffset;   // seconds from the record's time
        bool cutOffOn;
        bool runs;
    };
    const Row rows[] = {
        {"at the cut-off", 0, true, false},
        {"a second after the cut-off", -1, true, true},
        {"at a cut-off turned off", 0, false, true},
    };
    int ended = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Two minutes ahead of the daemon's clock, on the minute.
        QDateTime due = daemonNow().addSecs(120);
        due.setTime(QTime(due.time().hour(), due.time().minute()));
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist",
                                            QVariantMap{{"EnableCutoffTimeKey", r.cutOffOn},
                                                        {"CutoffTimeKey", QDateTime(QDate(2026, 12, 1), due.time()).addSecs(r.cutOffOffset)}}));
        const SolvaneScheduleItem item = waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, due);
        ASSERT_TRUE(writeScheduleArchive(stage.archive, {item}, kOwner));
        // The record moves on to the next day, run or not.
        ASSERT_TRUE(waitFor([&] {
            const QList<SolvaneScheduleItem> items = readScheduleArchive(stage.archive, kOwner, kProfile).items;
            return items.size() == 1 && items.first().scheduleTime() >= due.addDays(1);
        }, 60000)) << "the record did not move on";
        if (r.runs) {
            EXPECT_TRUE(waitFor([&] { return runsEnded() == ended + 1; }, 120000)) << "no run";
            ended = runsEnded();
        } else {
            waitFor([] { return false; }, 3000);
            EXPECT_EQ(runsEnded(), ended);
            EXPECT_TRUE(OlderJobFrames::progressFrames(*application, 0).isEmpty());
            EXPECT_TRUE(scheduleTrace().contains("ExecuteBackup : Cutoff time before start, return"));
            EXPECT_TRUE(scheduleTrace().contains("Schedule of " + kUser.toUtf8()
                                                 + " moved on without a run: its time is its cut-off time"));
            EXPECT_TRUE(QDir(home + "/.local/share/Solvane/SessionLogsNew/Backup").entryList(QDir::Files).isEmpty());
        }
    }
}

// A file the service refuses is named in the run's session log with its
// reason after its path, whether the reason's text begins with a blank
// or not.
TEST_F(JobRunnerStart, AFileTheServiceRefusesIsNamedWithItsReason)
{
    {
        QFile refusals(root.file("/var/lib/solvane-standin/store/failing-uploads.txt"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(refusals).path()));
        ASSERT_TRUE(refusals.open(QIODevice::WriteOnly));
        refusals.write("docs/f0.txt\tDirectory not empty\ndocs/f1.txt\tPermission denied\n");
    }
    ASSERT_NO_FATAL_FAILURE(start({waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, kClockStart.addSecs(180))}));
    ASSERT_TRUE(waitFor([&] { return runsEnded() == 1; }, 240000)) << "the scheduled run did not end";
    const QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
    QString log;
    ASSERT_TRUE(waitFor([&] {
        const QStringList names = sessions.entryList({"*.summary"}, QDir::Files);
        QFile f(names.size() == 1 ? sessions.filePath(names.first()).chopped(8) : QString());
        log = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        return log.contains("End Time");
    }, 30000)) << sessions.entryList().join(' ').toStdString();
    struct Row {
        const char *file, *after;
    };
    for (const Row &r : {Row{"f0.txt", " Reason: Directory not empty\n"}, Row{"f1.txt", "  Reason: permission denied\n"}}) {
        const QRegularExpression line("Error Info: \\[\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\] \\S*/docs/"
                                      + QRegularExpression::escape(QLatin1String(r.file)) + QRegularExpression::escape(QLatin1String(r.after)));
        EXPECT_TRUE(line.match(log).hasMatch()) << r.file << "\n" << log.toStdString();
    }
    // The engine that met the refusals names them in the schedule trace.
    const QRegularExpression engineLine("Engine (one|two) encountered an error  - \\([\\s\\S]*Directory not empty");
    EXPECT_TRUE(waitFor([&] { return engineLine.match(QString::fromUtf8(scheduleTrace())).hasMatch(); }, 30000))
        << scheduleTrace().toStdString();
}

// A scheduled run's start refreshes the account's quota record, which has
// no total yet: the total is the credential lookup's quota, whatever the
// recalculation says; a lookup the service refuses stores nothing and
// says why; without a stored password the recalculation gives the total.
struct QuotaCase {
    const char *name;
    bool storedPassword;         // the login file holds the password
    const char *servicePassword; // the password the service accepts
    const char *recalculation;   // the recalculation's scripted reply ("": none)
    double total;                // the record's total after the refresh (0: none)
    QStringList traced, untraced;
};

class JobRunnerStartQuota : public JobRunnerStart, public ::testing::WithParamInterface<QuotaCase> {};

TEST_P(JobRunnerStartQuota, TheTotalComesFromTheCredentialLookup)
{
    const QuotaCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start({waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, kClockStart.addSecs(180))},
                                  {}, [&] {
        // 3 GiB on the service.
        const QString record = stage.account + "/account.plist";
        ASSERT_TRUE(PropertyList::writeFile(record, QVariantMap{{"password", c.servicePassword}, {"quota_total", "3221225472"}},
                                            PropertyList::Format::Xml, 0644));
        if (*c.recalculation) {
            QFile reply(root.file("/var/lib/solvane-standin/store/recalculate-reply"));
            ASSERT_TRUE(reply.open(QIODevice::WriteOnly));
            reply.write(c.recalculation);
        }
        if (!c.storedPassword) {
            const QString login = stage.accounts + "/LoginDetails.plist";
            QVariantMap details = PropertyList::readDictionary(login);
            details.remove("Password");
            details.remove("EPassword");
            ASSERT_TRUE(PropertyList::writeFile(login, details, PropertyList::Format::Xml, 0600));
            ASSERT_EQ(::chown(QFile::encodeName(login).constData(), kOwner, kOwner), 0);
        }
    }));
    const QString quota = stage.accounts + "/UserDetails.plist";
    const auto totalNow = [&] { return SolvaneDBManager::getQuotaDetails(quota, 0.0).value("TOTALQUOTASIZE").toDouble(); };
    const QString last = c.traced.last();
    ASSERT_TRUE(waitFor([&] { return daemonTrace().contains(last) && (c.total == 0 || totalNow() == c.total); }, 120000))
        << totalNow() << "\n" << daemonTrace().toStdString();
    EXPECT_DOUBLE_EQ(totalNow(), c.total);
    const QString trace = daemonTrace();
    qsizetype at = 0;
    for (const QString &line : c.traced) {
        at = trace.indexOf(line, at);
        EXPECT_GE(at, 0) << line.toStdString() << "\n" << trace.toStdString();
    }
    for (const QString &line : c.untraced)
        EXPECT_FALSE(trace.contains(line)) << line.toStdString();
    EXPECT_FALSE(trace.contains("secret-pw")) << "a password was traced";
}

INSTANTIATE_TEST_SUITE_P(
    Quota, JobRunnerStartQuota,
    ::testing::Values(
        QuotaCase{"LookupWins", true, "secret-pw", "9999:2048", 3072,
                  {"2. call: solvanee_get_havrel_and_solvane_new"},
                  {"checkForTotalQuota script call", "Start of recalculateQuota"}},
        QuotaCase{"LookupRefused", true, "changed-pw", "", 0,
                  {"2. call: solvanee_get_havrel_and_solvane_new",
                   "Start of recalculateQuota In DaruzuraziVerController",
                   "Call to recalculate CGI call Failed either due to values are not proper or  quotaString(Invalid user) is invalid reason  ",
                   "1. call: solvanee_get_havrel_and_solvane_new",
                   "Call to recalculate CGI call  failed. Error: Unable to connect to the Server. Incorrect Username and/or Password.",
                   "End of recalculateQuota In DaruzuraziVerController"},
                  {"checkForTotalQuota script call", "In recalculateQuota totalQuotaString"}},
        QuotaCase{"NoPassword", false, "secret-pw", "5242880:1048576", 5120,
                  {"\ncheckForTotalQuota script call\n"},
                  {"solvanee_get_havrel_and_solvane_new", "Start of recalculateQuota"}}),
    [](const ::testing::TestParamInfo<QuotaCase> &info) { return std::string(info.param.name); });

#endif

} // namespace
