// The program Solvane, run as "nobody" with the real daemon on a fast clock:
// a sign-in starts the installed monitor, and later the first frame of a
// scheduled online backup starts the installed monitor
// for its own user when none runs for that user, and none when one
// does. The installed monitor here is a small script that records each
// start and then runs as "SolvaneMonitor" (a copy of sleep), so the
// program's process check sees it.
#include "AppProgramEndToEnd.h"
#include "ScheduledBackupItem.h"

#include "model/SolvaneScheduleItem.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include <QElapsedTimer>

#include <csignal>
#include <sys/stat.h>

// Ends the monitors a test made run (copies of sleep at its own path).
void killMonitors(const QString &path);

class ScheduledMonitorEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        SolvaneProgramFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        mStarts = mShots + QStringLiteral("/monitor-starts.txt");
        mRunning = mRoot->makeDir(QStringLiteral("/opt/monitor")) + QStringLiteral("/SolvaneMonitor");
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), mRunning));
        ASSERT_EQ(::chmod(QFile::encodeName(mRunning).constData(), 0755), 0);
        const QString script = mRoot->writeFile(QStringLiteral("/usr/bin/SolvaneMonitor"),
                                                "#!/bin/sh\necho started >> '" + mStarts.toUtf8() + "'\nexec '"
                                                    + mRunning.toUtf8() + "' 600\n");
        ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0755), 0);
        restartDaemonOnFastClock();
    }
    void TearDown() override
    {
        killMonitors(mRunning);
        SolvaneProgramFixture::TearDown();
    }

    void restartDaemonOnFastClock()
    {
        mDaemon.kill();
        mDaemon.waitForFinished(10000);
        const QString portFile = mRoot->file(QStringLiteral("/run/solvane/daemon-port.plist"));
        QFile::remove(portFile);
        mClockStart = QDateTime::currentDateTime();
        QProcessEnvironment env = mDaemon.processEnvironment();
        env.insert(QStringLiteral("SOLVANE_TIME_SCALE"), QStringLiteral("60"));
        env.insert(QStringLiteral("SOLVANE_CLOCK_START"), mClockStart.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        mDaemon.setProcessEnvironment(env);
        mDaemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), {});
        mSinceStart.start();
        ASSERT_TRUE(mDaemon.waitForStarted(10000));
        ASSERT_TRUE(watchDaemon(mDaemonEnds, mDaemon));
        ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(portFile).value("port").toInt() > 0; }, 30000));
    }

    QString archive() const { return mHome + QStringLiteral("/.local/share/Solvane/Schedules.archive"); }

    // Signs in; the sign-in starts the monitor once.
    void signIn()
    {
        const QString docs = mHome + QStringLiteral("/docs");
        QDir().mkpath(docs);
        QFile f(docs + QStringLiteral("/a.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("some text to back up\n");
        f.close();
        chownAll(mHome, kNobody, mGid);
        ::chmod(QFile::encodeName(mHome).constData(), 0700);

        startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                     << programTrace().right(3000).toStdString();
        ASSERT_TRUE(waitFor([&] { return readScheduleArchive(archive(), kNobody, QStringLiteral("nobody")).items.size() == 1; },
                            20000));
        ASSERT_TRUE(waitFor([&] { return startsRecorded() == 1 && monitorsRunning() == 1; }, 30000))
            << programTrace().right(3000).toStdString();
    }

    // Hands the daemon one daily online backup a few fake minutes ahead of
    // its clock, and waits until the job has started.
    void runAScheduledBackup()
    {
        const QString docs = mHome + QStringLiteral("/docs");
        const QString backupSet = mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice/Backupset.plist");
        ASSERT_TRUE(PropertyList::writeFile(backupSet, QVariantList{docs}));
        ASSERT_TRUE(chownTree(backupSet, kNobody, mGid));

        const QDateTime daemonNow = mClockStart.addSecs(60 * mSinceStart.elapsed() / 1000);
        const SolvaneScheduleItem item = dailyOnlineBackupForNobody(daemonNow, 180, backupSet);
        QString error;
        ASSERT_TRUE(writeScheduleArchive(archive(), {item}, kNobody, &error)) << error.toStdString();
        ASSERT_TRUE(waitFor([&] { return interactiveTrace().contains("Perform action: Start for operation"); }, 90000))
            << interactiveTrace().right(3000).toStdString();
    }

    int startsRecorded() const
    {
        QFile f(mStarts);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }
    int monitorsRunning() const
    {
        int n = 0;
        for (const Processes::Info &p : Processes::all())
            n += p.exe == mRunning && p.euid == kNobody;
        return n;
    }

    QString mStarts;
    QString mRunning;
    QDateTime mClockStart;
    QElapsedTimer mSinceStart;
};

void killMonitors(const QString &path)
{
    for (const Processes::Info &p : Processes::all())
        if (p.exe == path)
            ::kill(pid_t(p.pid), SIGKILL);
}

TEST_F(ScheduledMonitorEndToEnd, AScheduledBackupStartsTheMonitorWhenNoneRuns)
{
    signIn();
    killMonitors(mRunning);
    ASSERT_TRUE(waitFor([&] { return monitorsRunning() == 0; }, 10000));
    runAScheduledBackup();
    ASSERT_TRUE(waitFor([&] { return startsRecorded() == 2 && monitorsRunning() == 1; }, 30000))
        << programTrace().right(3000).toStdString();
    EXPECT_TRUE(waitFor([&] { return programTrace().contains("Monitor started for nobody"); }, 10000));
}

TEST_F(ScheduledMonitorEndToEnd, AScheduledBackupStartsNoSecondMonitor)
{
    signIn();
    runAScheduledBackup();
    ASSERT_TRUE(waitFor([&] { return programTrace().contains("Monitor not started for nobody"); }, 30000))
        << programTrace().right(3000).toStdString();
    EXPECT_EQ(startsRecorded(), 1);
    EXPECT_EQ(monitorsRunning(), 1);
}
