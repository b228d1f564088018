// The in-daemon job runner's process files and run controls, without the
// daemon: the start-up sweep and the per-account removal never reach
// outside an account's own run folder, and cancel, pause and resume act on
// a runner run only.
#include "core/ClientRegistration.h"
#include "core/JobRunnerLink.h"
#include "runner/RunnerCutOff.h"
#include "runner/RunnerProcessFiles.h"
#include "runner/RunnerRun.h"

#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class JobRunnerFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
        accounts = RunnerProcessFiles::accountsFolder();
        ASSERT_TRUE(accounts.startsWith(root.path())) << accounts.toStdString();
        ASSERT_TRUE(QDir().mkpath(accounts));
        RunnerRun::shared().resetForTests();
    }
    void TearDown() override
    {
        RunnerRun::shared().resetForTests();
        SettingsKeyTable::reset();
    }
    // A run folder with one list in it.
    QString runFolder(const QString &account)
    {
        const QString folder = RunnerProcessFiles::folderFor(account);
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile f(folder + "/File_0");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("/home/ann/a\n");
        return folder;
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    TestRoot root;
    QString accounts;
};

TEST_F(JobRunnerFiles, TheSweepRemovesEveryRunFolderAndNothingElse)
{
    const QString ann = runFolder("ann@example.com");
    const QString bob = runFolder("o'neil+b@example.com");
    // An account without a run folder keeps what it has.
    ASSERT_TRUE(QDir().mkpath(accounts + "/carl@example.com/Scheduler"));
    // An account folder that is a link to a folder elsewhere: its run
    // folder is not this account's to remove.
    const QString elsewhere = root.makeDir("/srv/other");
    const QString elsewhereRun = elsewhere + "/" + QFileInfo(ann).fileName();
    ASSERT_TRUE(QDir().mkpath(elsewhereRun));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(),
                        QFile::encodeName(accounts + "/linked@example.com").constData()), 0);

    QStringList swept = RunnerProcessFiles::sweepAll();
    swept.sort();
    EXPECT_EQ(swept, (QStringList{"ann@example.com", "o'neil+b@example.com"}));
    EXPECT_FALSE(QFileInfo::exists(ann));
    EXPECT_FALSE(QFileInfo::exists(bob));
    EXPECT_TRUE(QFileInfo(accounts + "/ann@example.com").isDir()) << "only the run folder goes";
    EXPECT_TRUE(QFileInfo(accounts + "/carl@example.com/Scheduler").isDir());
    EXPECT_TRUE(QFileInfo(elsewhereRun).isDir()) << "the sweep followed an account folder's link";

    // A second sweep finds nothing; a missing accounts folder is no error.
    EXPECT_TRUE(RunnerProcessFiles::sweepAll().isEmpty());
    ASSERT_TRUE(QDir(accounts).removeRecursively());
    EXPECT_TRUE(RunnerProcessFiles::sweepAll().isEmpty());
}

TEST_F(JobRunnerFiles, AnAccountNameThatIsNoSingleComponentRemovesNothing)
{
    // Folders a crafted name would reach if it were put into the path.
    const QString ann = runFolder("ann@example.com");
    const QString victim = root.makeDir("/var/lib/solvane/ScheduleBackup");
    QFile(victim + "/keep").open(QIODevice::WriteOnly);
    for (const QString &name : {QString(".."), QString("."), QString("../.."), QString("ann@example.com/../.."),
                                QString(""), QString("a\nb")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(RunnerProcessFiles::folderFor(name).isEmpty());
        QString error;
        EXPECT_FALSE(RunnerProcessFiles::remove(name, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(RunnerRun::shared().begin({RunnerRun::Kind::Backup, name, "ann", {}, "Schedule"}, {.stopEngines = [] {}}));
    }
    EXPECT_TRUE(QFileInfo::exists(victim + "/keep"));
    EXPECT_TRUE(QFileInfo::exists(ann + "/File_0"));
    EXPECT_TRUE(RunnerProcessFiles::remove("ann@example.com"));
    EXPECT_FALSE(QFileInfo::exists(ann));
    EXPECT_TRUE(RunnerProcessFiles::remove("ann@example.com")) << "nothing there is success";
}

TEST_F(JobRunnerFiles, ControlsWithNoRunChangeNothing)
{
    RunnerRun &run = RunnerRun::shared();
    EXPECT_FALSE(run.cancel());
    EXPECT_FALSE(run.cancel("\nBackup operation has been cancelled due to low battery.\n"));
    EXPECT_FALSE(run.pause());
    EXPECT_FALSE(run.resume());
    run.finish();
    EXPECT_FALSE(run.isActive());
    // Nothing was written anywhere below the root's daemon folders.
    EXPECT_TRUE(QDir(accounts).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(".summary"));
}

TEST_F(JobRunnerFiles, CancelPauseAndResumeActOnTheRunOnce)
{
    const QString account = "ann@example.com";
    const QString log = root.makeDir("/var/lib/solvane/logs") + "/run.log";
    int stops = 0;
    QList<bool> holds;
    QStringList frames;
    RunnerRun::Hooks hooks{.stopEngines = [&] { ++stops; }};
    hooks.pauseEngines = [&](bool paused) { holds << paused; };
    hooks.sendToMonitors = [&](const QVariantMap &f) { frames << f.value("type").toString(); };
    // The run's end hears its job's final frame once, with the runner idle.
    QStringList endings;
    hooks.ended = [&](const RunnerRun::Job &job, const QVariantMap &finalFrame) {
        EXPECT_FALSE(RunnerRun::shared().isActive());
        endings << job.account + " " + finalFrame.value("State").toString();
    };

    RunnerRun &run = RunnerRun::shared();
    ASSERT_TRUE(run.begin({RunnerRun::Kind::Backup, account, "ann", log, "Schedule"}, hooks));
    EXPECT_FALSE(run.begin({RunnerRun::Kind::Backup, "bob@example.com", "bob", {}, "Schedule"}, {.stopEngines = [] {}}))
        << "one run at a time";
    EXPECT_TRUE(run.isActiveFor(account));

    // Pause and resume reach the engines once each.
    EXPECT_TRUE(run.pause());
    EXPECT_FALSE(run.pause());
    EXPECT_TRUE(run.resume());
    EXPECT_FALSE(run.resume());
    EXPECT_EQ(holds, (QList<bool>{true, false}));
    // The runner writes no throttle file of its own: the engines' driver
    // holds the one they read.
    EXPECT_TRUE(QDir(accounts).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // The cancel stops the engines once and says so in the session log and
    // its summary; a second cancel while the run ends does nothing.
    EXPECT_TRUE(run.cancel());
    EXPECT_FALSE(run.cancel());
    EXPECT_FALSE(run.pause()) << "a cancelled run does not pause";
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(read(log).contains("\nBackup operation cancelled by the user")) << read(log).constData();
    EXPECT_EQ(read(log).count("cancelled"), 1) << "one cancel, one line";
    EXPECT_TRUE(read(log + ".summary").contains("Backup operation cancelled by the user\n")) << read(log + ".summary").constData();
    EXPECT_EQ(frames, (QStringList{"SetPauseState", "SetResumeState", "SetResumeState"}));
    EXPECT_TRUE(endings.isEmpty());
    run.finish(QVariantMap{{"State", "Cancel"}});
    run.finish(QVariantMap{{"State", "Success"}});
    EXPECT_FALSE(run.isActive());
    EXPECT_EQ(endings, QStringList{"ann@example.com Cancel"});

    // A backup cancelled with a reason logs the reason; a restore always
    // logs the user's cancel and cannot be paused.
    QFile::remove(log);
    QFile::remove(log + ".summary");
    const QString battery = "Backup operation has been cancelled due to low battery.\n";
    ASSERT_TRUE(run.begin({RunnerRun::Kind::Backup, account, "ann", log, "Schedule"}, hooks));
    EXPECT_TRUE(run.cancel(battery));
    run.finish();
    EXPECT_TRUE(read(log).contains(battery.toUtf8())) << read(log).constData();
    EXPECT_TRUE(read(log + ".summary").contains(battery.toUtf8())) << read(log + ".summary").constData();
    QFile::remove(log);
    QFile::remove(log + ".summary");
    ASSERT_TRUE(run.begin({RunnerRun::Kind::Restore, account, "ann", log, "Restore"}, hooks));
    EXPECT_FALSE(run.pause());
    EXPECT_TRUE(run.cancel(battery));
    run.finish();
    EXPECT_TRUE(read(log).contains("\nRestore operation cancelled by the user")) << read(log).constData();
    EXPECT_TRUE(read(log + ".summary").contains("\nRestore operation cancelled by the user\n")) << read(log + ".summary").constData();
    EXPECT_EQ(stops, 3);
}

TEST_F(JobRunnerFiles, OnlyAScheduledBackupStopsAtItsCutOffAndItsEndSaysSo)
{
    const QString log = root.makeDir("/var/lib/solvane/logs") + "/run.log";
    int stops = 0;
    QStringList endings;
    RunnerRun::Hooks hooks{.stopEngines = [&] { ++stops; }};
    hooks.ended = [&](const RunnerRun::Job &job, const QVariantMap &) { endings << job.origin + " " + job.cutOffTime; };
    struct Case {
        RunnerRun::Kind kind;
        const char *origin;
        bool stops;
    };
    const Case cases[] = {{RunnerRun::Kind::Backup, "Scheduled", true},
                          {RunnerRun::Kind::Backup, "FolderWatch", false},
                          {RunnerRun::Kind::Restore, "Restore", false}};
    RunnerRun &run = RunnerRun::shared();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.origin);
        QFile::remove(log);
        stops = 0;
        ASSERT_TRUE(run.begin({c.kind, "ann@example.com", "ann", log, c.origin}, hooks));
        EXPECT_EQ(run.stopAtCutOff("10:15:45 PM"), c.stops);
        EXPECT_EQ(run.isCancelled(), c.stops);
        EXPECT_EQ(stops, c.stops ? 1 : 0);
        // Once stopped, neither another cut-off nor a cancel stops it again.
        EXPECT_FALSE(run.stopAtCutOff("10:15:45 PM") && c.stops);
        EXPECT_NE(run.cancel(), c.stops);
        run.finish();
        if (c.stops)
            EXPECT_TRUE(read(log).contains(" Backup stopped due to cut-off time (10:15:45 PM) set by you")) << read(log).constData();
    }
    EXPECT_EQ(endings, (QStringList{"Scheduled 10:15:45 PM", "FolderWatch ", "Restore "}));
}

TEST_F(JobRunnerFiles, AStopAtTheCutOffIsNoCancel)
{
    const QString log = root.makeDir("/var/lib/solvane/logs") + "/run.log";
    int stops = 0;
    QStringList frames;
    RunnerRun::Hooks hooks{.stopEngines = [&] { ++stops; }};
    hooks.sendToMonitors = [&](const QVariantMap &f) { frames << f.value("type").toString(); };
    RunnerRun &run = RunnerRun::shared();
    // Paused or not: a paused run's monitors hear it go on, once.
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        frames.clear();
        ASSERT_TRUE(run.begin({RunnerRun::Kind::Backup, "ann@example.com", "ann", log, "Scheduled"}, hooks));
        if (paused)
            ASSERT_TRUE(run.pause());
        ASSERT_TRUE(run.stopAtCutOff("10:15:45 PM"));
        EXPECT_FALSE(run.isPaused());
        EXPECT_EQ(frames, paused ? (QStringList{"SetPauseState", "SetResumeState"}) : QStringList());
        run.finish();
    }
    EXPECT_EQ(stops, 2);
    EXPECT_FALSE(read(log).contains("cancelled")) << read(log).constData();
}

TEST_F(JobRunnerFiles, AClientsStopOfTheRunsJobCancelsTheRunWithoutStoppingItAgain)
{
    const QString log = root.makeDir("/var/lib/solvane/logs") + "/run.log";
    int stops = 0;
    QStringList frames;
    RunnerRun::Hooks hooks{.stopEngines = [&] { ++stops; }};
    hooks.sendToMonitors = [&](const QVariantMap &f) { frames << f.value("type").toString(); };
    RunnerRun &run = RunnerRun::shared();
    ASSERT_TRUE(run.begin({RunnerRun::Kind::Backup, "ann@example.com", "ann", log, "Scheduled"}, hooks));
    // Another account, profile or kind is not the run's job.
    EXPECT_FALSE(run.stoppedByClient("bob@example.com", "ann", false));
    EXPECT_FALSE(run.stoppedByClient("ann@example.com", "bob", false));
    EXPECT_FALSE(run.stoppedByClient("ann@example.com", "ann", true));
    EXPECT_FALSE(run.isCancelled());
    EXPECT_TRUE(run.stoppedByClient("ann@example.com", "ann", false));
    EXPECT_TRUE(run.isCancelled());
    EXPECT_FALSE(run.stoppedByClient("ann@example.com", "ann", false));
    EXPECT_FALSE(run.cancel()) << "cancelled once";
    // The job stops itself and writes its own reason.
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(QFileInfo::exists(log));
    EXPECT_EQ(frames, QStringList{"SetResumeState"});
    run.finish();
}

// A client that registers before the run's job has sent a frame is told
// the run by the name its frames will carry: a scheduled backup or restore
// by its scheduled name.
TEST_F(JobRunnerFiles, ALateClientHearsTheRunByTheNameItsFramesWillCarry)
{
    struct Case {
        RunnerRun::Kind kind;
        const char *origin;
        bool local;
        const char *framesSoFar;
        const char *told;
    };
    const Case cases[] = {
        {RunnerRun::Kind::Backup, "Scheduled", false, "", "SchOnlineBackup"},
        {RunnerRun::Kind::Backup, "Scheduled", true, "", "SchLocalBackup"},
        {RunnerRun::Kind::Backup, "FolderWatch", false, "", "IntBackup"},
        {RunnerRun::Kind::Restore, "Restore", false, "", "IntRestore"},
        {RunnerRun::Kind::Restore, "Scheduled", false, "", "SchRestore"},
        {RunnerRun::Kind::Backup, "Scheduled", false, "SchOnlineBackup", "SchOnlineBackup"},
    };
    RunnerRun &run = RunnerRun::shared();
    for (const Case &c : cases) {
        RunnerRun::Job job{c.kind, "ann@example.com", "ann", {}, c.origin};
        job.localBackup = c.local;
        ASSERT_TRUE(run.begin(job, {.stopEngines = [] {}}));
        JobRunnerLink::State link;
        link.runFrames.operation = QString::fromLatin1(c.framesSoFar);
        const LegacyRunState state = JobRunnerLink::legacyRunState(link, run);
        EXPECT_TRUE(state.mIsRunning);
        EXPECT_EQ(state.ScheduleOpType, c.told) << c.origin << " local " << c.local;
        EXPECT_EQ(state.CurrentSchedulerUser, "ann@example.com");
        run.finish();
    }
}

TEST(RunnerCutOffWindow, StopsFromThirtySecondsBeforeTheCutOffWithinItsMinuteAndNeverRunsPastIt)
{
    const QDateTime start(QDate(2027, 1, 5), QTime(9, 0, 0));
    const struct {
        QTime cutOff, now;
        bool due;
    } cases[] = {
        {QTime(10, 15, 45), QTime(10, 15, 14), false}, {QTime(10, 15, 45), QTime(10, 15, 15), true},
        {QTime(10, 15, 45), QTime(10, 15, 59), true},  {QTime(10, 15, 45), QTime(10, 16, 0), true},
        {QTime(22, 15, 0), QTime(22, 14, 59), false},  {QTime(22, 15, 0), QTime(22, 15, 0), true},
        {QTime(22, 15, 50), QTime(22, 15, 19), false}, {QTime(22, 15, 50), QTime(22, 15, 20), true},
        {QTime(22, 15, 10), QTime(22, 14, 59), false}, {QTime(22, 15, 10), QTime(22, 15, 0), true},
        // A cut-off before the run began is the next day's.
        {QTime(8, 30, 0), QTime(10, 0, 0), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.cutOff.toString() + " at " + c.now.toString()).toStdString());
        EXPECT_EQ(RunnerCutOff::due(start, c.cutOff, QDateTime(start.date(), c.now)), c.due);
    }
    EXPECT_FALSE(RunnerCutOff::due(start, QTime(8, 30, 0), QDateTime(start.date().addDays(1), QTime(8, 29, 59))));
    EXPECT_TRUE(RunnerCutOff::due(start, QTime(8, 30, 0), QDateTime(start.date().addDays(1), QTime(8, 30, 0))));
}

} // namespace
