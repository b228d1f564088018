// The user's own programs know their user from their own uid, on a desktop
// session logind does not register (no seat or session record: the test
// machine's own case) as on one it does: Solvane and its monitor run as
// "nobody" with the real daemon on a fast clock and the stand-ins, and
// SOLVANE_CONSOLE_USER is not set.
// - The sign-in's schedule names the program's profile, and the daemon
//   runs it (the account check before it passes: the stored password is
//   unscrambled before it is sent).
// - The daemon refuses none of the program's notices.
// - The monitor reads the program's schedule (its tray names the next
//   run), the sidebar's "View Logs" asks the running monitor, and a second
//   monitor ends at once, handing its request to the first.
#include "AppProgramEndToEnd.h"

#include "model/SolvaneScheduleItem.h"
#include "platform/Processes.h"

#include <QElapsedTimer>

namespace {

class OwnUserEndToEnd : public SolvaneProgramFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        mConsole = GetParam() == 0 ? Console::NoRecord : Console::LogindRecord;
        // The daemon's clock runs 60 times faster where a schedule is to
        // fire; elsewhere it keeps the monitor's time.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (name.find("AndRuns") != std::string::npos) {
            mDaemonTimeScale = 60;
            mDaemonClockStart = QDateTime::currentDateTime();
        }
        mSinceStart.start();
        SolvaneProgramFixture::SetUp();
    }

    QString archive() const { return mHome + QStringLiteral("/.local/share/Solvane/Schedules.archive"); }
    QString scheduleTrace() const
    {
        QFile f(mRoot->file(QStringLiteral("/var/log/solvane/ScheduleTrace.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString monitorTrace() const
    {
        QFile f(mHome + QStringLiteral("/.local/share/Solvane/Logs/MonitorTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The refusals of the program's frames the daemon traced.
    QStringList refusals() const
    {
        QStringList out;
        for (const QString &line : daemonTrace().split(u'\n'))
            if (line.contains(QLatin1String("Refused channel message")) && line.contains(QLatin1String("uid 65534")))
                out << line;
        return out;
    }
    // The monitors running as nobody in this test's root.
    int monitorsRunning() const
    {
        int n = 0;
        for (const Processes::Info &p : Processes::all())
            n += p.euid == kNobody && QFileInfo(p.exe).fileName() == QLatin1String("SolvaneMonitor")
                 && QDir::cleanPath(Processes::environmentValue(p.pid, "SOLVANE_ROOT")) == QDir::cleanPath(mRoot->path());
        return n;
    }
    void signIn()
    {
        startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                     << programTrace().right(3000).toStdString();
        ASSERT_TRUE(waitForDefaultSet()) << programTrace().right(3000).toStdString();
    }

    QElapsedTimer mSinceStart;
};

// 0: no logind record; 1: logind's record of nobody's graphical session.
INSTANTIATE_TEST_SUITE_P(Sessions, OwnUserEndToEnd, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 0 ? "NoLogindRecord" : "LogindRecord");
                         });

TEST_P(OwnUserEndToEnd, TheProgramsScheduleNamesItsUserAndRuns)
{
    signIn();
    ASSERT_FALSE(HasFatalFailure());

    // The sign-in's schedule is nobody's own.
    QList<SolvaneScheduleItem> own;
    ASSERT_TRUE(waitFor([&] { return !(own = readScheduleArchive(archive(), kNobody, QStringLiteral("nobody")).items).isEmpty(); },
                        60000))
        << "no schedule of profile nobody; records of other profiles: "
        << readScheduleArchive(archive(), kNobody, QString()).items.size();
    EXPECT_EQ(own.first().username(), QStringLiteral("alice: nobody"));

    // The notices of the sign-in and the default set went through.
    EXPECT_TRUE(refusals().isEmpty()) << refusals().join(u'\n').toStdString();
    EXPECT_FALSE(programTrace().contains(QLatin1String("Error: the daemon refused")));

    // The program's record, due a few of the daemon's minutes from now
    // (its clock runs 60 times faster), is the one the daemon runs; the
    // daemon's first five minutes, which skip the account check, have
    // passed by then.
    waitFor([&] { return mSinceStart.elapsed() > 8000; }, 10000);
    const QDateTime daemonNow = mDaemonClockStart.addMSecs(60 * mSinceStart.elapsed());
    QString error;
    ASSERT_TRUE(updateScheduleArchive(archive(), kNobody, QStringLiteral("nobody"),
                                      [&](QList<SolvaneScheduleItem> &items) {
                                          SolvaneScheduleItem &r = items.first();
                                          const QTime t = daemonNow.time();
                                          r.setScheduleTime(QDateTime(daemonNow.date(), QTime(t.hour(), t.minute())).addSecs(240));
                                          r.setStatus(ScheduleStatus::Waiting);
                                      },
                                      &error))
        << error.toStdString();
    // On failure: where the record stands now against the daemon's clock,
    // and what the daemon and the program said meanwhile.
    auto whyNotRun = [&] {
        const QList<SolvaneScheduleItem> now = readScheduleArchive(archive(), kNobody, QStringLiteral("nobody")).items;
        std::string out = "estimated daemon time now "
                          + mDaemonClockStart.addMSecs(60 * mSinceStart.elapsed()).toString(Qt::ISODate).toStdString();
        for (const SolvaneScheduleItem &r : now)
            out += "\nrecord at " + r.scheduleTime().toString(Qt::ISODate).toStdString() + " status "
                   + std::to_string(int(r.status()));
        return out + "\n--- schedule trace\n" + scheduleTrace().right(3000).toStdString() + "\n--- daemon trace\n"
               + daemonTrace().right(3000).toStdString() + "\n--- program trace\n"
               + programTrace().right(2000).toStdString();
    };
    ASSERT_TRUE(waitFor([&] { return interactiveTrace().contains("Perform action: Start for operation"); }, 120000))
        << whyNotRun();
    // Its account check passed on the account's own password.
    EXPECT_FALSE(scheduleTrace().contains(QLatin1String("password do not match"))) << whyNotRun();
    EXPECT_TRUE(scheduleTrace().contains(QLatin1String("Successfully called script per day for user: alice"))) << whyNotRun();
    // Of the account server's reply the trace keeps only its status and
    // the names of its fields, in no form that gives their values back.
    const QString trace = scheduleTrace();
    const qsizetype asked = trace.indexOf(QLatin1String("Calling user details script"));
    ASSERT_GE(asked, 0);
    const qsizetype replied = trace.indexOf(QLatin1String("User details script reply: message=SUCCESS"), asked);
    EXPECT_GE(replied, 0) << trace.mid(asked, 2000).toStdString();
    EXPECT_FALSE(trace.contains(QLatin1String("\"message\""))) << "the reply is traced as it came";
    EXPECT_FALSE(trace.contains(QLatin1String("%22message%22"))) << "the reply is traced encoded";
    stopProgram();
}

#if defined(SOLVANE_MONITOR_BINARY) && defined(SOLVANE_MONITOR_UI_DRIVER)
TEST_P(OwnUserEndToEnd, TheMonitorReadsTheProgramsScheduleAndShowsItsLogs)
{
    signIn();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return !readScheduleArchive(archive(), kNobody, QStringLiteral("nobody")).items.isEmpty(); },
                        30000));

    QString out;
    QProcess monitor;
    startMonitorWithDriver(monitor, &out);
    ASSERT_FALSE(HasFatalFailure());

    // The tray names the program's next run, and follows a change of it.
    int asked = 0;
    auto tipShowing = [&](const QString &text) {
        QString tip;
        for (int tries = 0; tries < 20 && !tip.contains(text); ++tries) {
            commandIn(out, QStringLiteral("tray"));
            ++asked;
            waitFor([&] { return driverLinesIn(out).filter(QStringLiteral("tray ")).size() >= asked; }, 10000);
            const QStringList tips = driverLinesIn(out).filter(QStringLiteral("tray "));
            tip = tips.isEmpty() ? QString() : tips.last();
            if (!tip.contains(text))
                waitFor([] { return false; }, 2000);
        }
        return tip;
    };
    QString tip = tipShowing(QStringLiteral("Your next scheduled job will start on"));
    EXPECT_TRUE(tip.contains(QLatin1String("Your next scheduled job will start on"))) << tip.toStdString();
    SolvaneScheduleItem changed;
    QString error;
    ASSERT_TRUE(updateScheduleArchive(archive(), kNobody, QStringLiteral("nobody"),
                                      [&](QList<SolvaneScheduleItem> &items) {
                                          const QDateTime later = QDateTime::currentDateTime().addSecs(5 * 3600);
                                          items.first().setScheduleTime(
                                              QDateTime(later.date(), QTime(later.time().hour(), 17)));
                                          changed = items.first();
                                      },
                                      &error))
        << error.toStdString();
    const QString next = changed.scheduleTimeStringForNextSchedule();
    tip = tipShowing(next);
    EXPECT_TRUE(tip.contains(next)) << tip.toStdString() << " does not name " << next.toStdString();

    // "View Logs" asks the running monitor; no other starts.
    auto shown = [&] { return monitorTrace().count(QLatin1String("Showing the session logs")); };
    const int before = shown();
    command(QStringLiteral("press View Logs"));
    EXPECT_TRUE(waitFor([&] { return shown() > before; }, 30000)) << programTrace().right(2000).toStdString();
    // The monitor may show the logs before the program writes its own line.
    EXPECT_TRUE(waitFor([&] { return programTrace().contains(QLatin1String("Log viewer asked of the monitor: notified")); },
                        30000))
        << programTrace().right(2000).toStdString();
    EXPECT_EQ(monitorsRunning(), 1);

    // A second monitor, started with a request for the logs, hands it to
    // the first and ends.
    const QString marker = mHome + QStringLiteral("/.local/share/Solvane/viewLogs");
    const int beforeSecond = shown();
    QProcess second;
    second.setProcessEnvironment(sessionEnvironment());
    second.setChildProcessModifier([gid = mGid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(kNobody) != 0)
            ::_exit(120);
    });
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    {
        QFile f(marker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("ViewLogs");
    }
    ASSERT_TRUE(chownTree(marker, kNobody, mGid));
    second.start(QStringLiteral(SOLVANE_MONITOR_BINARY), {});
    ASSERT_TRUE(second.waitForStarted(10000));
    EXPECT_TRUE(second.waitForFinished(30000)) << "the second monitor kept running";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return shown() > beforeSecond; }, 30000)) << monitorTrace().right(2000).toStdString();
    EXPECT_EQ(monitor.state(), QProcess::Running);
    if (second.state() != QProcess::NotRunning) {
        second.kill();
        second.waitForFinished(5000);
    }
    monitor.terminate();
    if (!monitor.waitForFinished(10000)) {
        monitor.kill();
        monitor.waitForFinished(5000);
    }
    stopProgram();
}
#endif

} // namespace
