#include "core/DaemonComposition.h"
#include "core/SolvaneDaemonController.h"

#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "EndWithTest.h"
#include "TestRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString daemonBinary()
{
#ifdef SOLVANE_DAEMON_BINARY
    return QStringLiteral(SOLVANE_DAEMON_BINARY);
#else
    const QString fromEnv = qEnvironmentVariable("SOLVANE_DAEMON_BINARY");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/daemon/SolvaneDaemon");
#endif
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the start-up to its end (the login details are read on a worker;
// the steps after them run once they are in): false when it never ended.
bool startUp(SolvaneDaemonController &controller)
{
    bool finished = false;
    QObject::connect(&controller, &SolvaneDaemonController::startupFinished, [&] { finished = true; });
    controller.awakeFromNib();
    QElapsedTimer waited;
    waited.start();
    while (!finished && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return finished;
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

uid_t ownerOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// Everything under a folder, relative to it.
QStringList entriesUnder(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next().mid(folder.size());
    return found;
}

class DaemonStartup : public ::testing::Test {
protected:
    void SetUp() override { Program::setKind(ProgramKind::Daemon); }
    void TearDown() override { SettingsKeyTable::reset(); }
};

// The real program under a private root, as the service manager would
// start it; stopped (killed: it has no orderly end) by the destructor.
class DaemonProcess {
public:
    explicit DaemonProcess(const TestRoot &root)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOLVANE_ROOT", root.path());
        env.insert("SOLVANE_CONSOLE_USER", "bob");
        mProcess.setProcessEnvironment(env);
        mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mProcess.setStandardOutputFile(QProcess::nullDevice());
        startInOwnSession(mProcess);
        mProcess.start(daemonBinary(), {});
    }
    ~DaemonProcess()
    {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished(5000);
        }
        mEnds.release();
    }
    bool started() { return mProcess.waitForStarted(5000) && watchDaemon(mEnds, mProcess); }
    qint64 pid() const { return mProcess.processId(); }
    bool running() const { return mProcess.state() == QProcess::Running; }

    // Waits until the condition holds, the program ends or 30 s pass.
    bool waitFor(const std::function<bool()> &condition)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            if (condition())
                return true;
            if (mProcess.state() == QProcess::NotRunning)
                return condition();
            mProcess.waitForFinished(50);
        }
        return condition();
    }

private:
    QProcess mProcess;
    EndWithTest mEnds;
};

// The start-up is over once the channel's port file exists or the daemon
// trace says start-up ended.
bool startupOver(const QString &portFile, const QString &daemonTrace)
{
    return QFileInfo::exists(portFile) || readAll(daemonTrace).contains("End of awakeFromNib : Daemon");
}

} // namespace

TEST_F(DaemonStartup, NotRootExitsAtOnceAndTouchesNothing)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to start the program as another user";
    TestRoot root;
    // Anybody could write into the root: a file left there would be the
    // program's doing.
    ::chmod(QFile::encodeName(root.path()).constData(), 0777);

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SOLVANE_ROOT", root.path());
    env.insert("SOLVANE_CONSOLE_USER", "bob");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(root.path());
    process.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(126);
    });
    process.start(daemonBinary(), {});
    if (!process.waitForStarted(5000))
        GTEST_SKIP() << "could not start the program as uid 65534: " << process.errorString().toStdString();
    ASSERT_TRUE(process.waitForFinished(10000));
    if (process.exitCode() == 126)
        GTEST_SKIP() << "could not change to uid 65534 in the child";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(entriesUnder(root.path()), QStringList());
}

// A current-jobs file left by a run that ended during an operation.
TEST_F(DaemonStartup, LeftOverCurrentJobsAreNotedOnceAndDeleted)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the program runs only as root";
    struct Case {
        const char *name;
        QVariantMap jobs;
        int notes;
    };
    const QVariantMap entry{{"profileName", "bob"},
                            {"operationType", "0"},
                            {"operationDetailedType", "0"},
                            {"operationStartType", "0"}};
    const Case cases[] = {
        {"with entries", {{"alice", QVariantList{entry}}}, 1},
        {"empty", {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot root;
        const QString jobsFile = Paths::standardize(HVLocalizedString("CurrentJobs"));
        const QString portFile = Paths::standardize(HVLocalizedString("TCPPortFile"));
        const QString interactive = HVLocalizedString("InteractiveTraceFilePath");
        const QString daemonTrace = HVLocalizedString("DaemonTraceFilePath");
        root.makeDir("/var/lib/solvane");
        ASSERT_TRUE(PropertyList::writeFile(jobsFile, c.jobs));

        DaemonProcess daemon(root);
        ASSERT_TRUE(daemon.started()) << daemonBinary().toStdString();
        EXPECT_TRUE(daemon.waitFor([&] { return startupOver(portFile, daemonTrace); }));
        EXPECT_TRUE(daemon.running());

        const QString trace = QString::fromUtf8(readAll(interactive));
        EXPECT_EQ(trace.count("------Daemon quit during operation in progress : "), c.notes) << trace.toStdString();
        if (c.notes) {
            EXPECT_TRUE(trace.contains("alice")) << trace.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(jobsFile));
        // The start note reaches every start trace at once.
        EXPECT_TRUE(trace.contains("------Start of awakeFromNib: Daemon start--------"));
    }
}

// The running scheduled job and continuous backup an earlier run left in
// the status files are gone after a start (nothing runs yet); every other
// entry stays.
TEST_F(DaemonStartup, TheJobStatusAnEarlierRunLeftIsCleared)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the program runs only as root";
    TestRoot root;
    const QString status = Paths::standardize(HVLocalizedString("ApplicationStatusPath"));
    const QString cdp = QFileInfo(status).path() + "/CDPbkpstat.plist";
    const QString portFile = Paths::standardize(HVLocalizedString("TCPPortFile"));
    const QString daemonTrace = HVLocalizedString("DaemonTraceFilePath");
    root.makeDir("/var/lib/solvane");
    ASSERT_TRUE(PropertyList::writeFile(status, QVariantMap{{"Schedule", "s@example.com"}, {"Interactive", "i@example.com"}},
                                        PropertyList::Format::Xml, 0644));
    ASSERT_TRUE(PropertyList::writeFile(cdp, QVariantMap{{"CDP", "c@example.com"}}, PropertyList::Format::Xml, 0644));

    DaemonProcess daemon(root);
    ASSERT_TRUE(daemon.started()) << daemonBinary().toStdString();
    ASSERT_TRUE(daemon.waitFor([&] { return readAll(daemonTrace).contains("End of awakeFromNib : Daemon"); }));
    EXPECT_EQ(PropertyList::readDictionary(status), (QVariantMap{{"Interactive", "i@example.com"}}));
    EXPECT_EQ(PropertyList::readDictionary(cdp), QVariantMap());
    EXPECT_TRUE(QFileInfo::exists(portFile));
    // Still the daemon's own, readable by the monitor and written by nobody else.
    EXPECT_EQ(QFileInfo(status).permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    EXPECT_TRUE(QFileInfo(status).permissions() & QFile::ReadOther);
}

// A deployment settings file the daemon refuses is said in its trace on
// a fresh machine too, where no log folder exists before the daemon's
// first settings lookup; the folder gets its usual mode.
TEST_F(DaemonStartup, ARefusedDeploymentSettingsFileIsTracedOnAFreshMachine)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the program runs only as root";
    TestRoot root;
    // Looked up before the file is there: this process's own refusal would
    // go to the same trace.
    const QString daemonTrace = HVLocalizedString("DaemonTraceFilePath");
    const QString logs = QFileInfo(daemonTrace).path();
    ASSERT_FALSE(QFileInfo::exists(logs));
    const QString settings =
        root.writeFile("/etc/solvane/settings.plist", PropertyList::toData(QVariantMap{{"ApplicationName", "Other"}}));
    ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0666), 0);

    DaemonProcess daemon(root);
    ASSERT_TRUE(daemon.started()) << daemonBinary().toStdString();
    ASSERT_TRUE(daemon.waitFor([&] { return readAll(daemonTrace).contains("End of awakeFromNib : Daemon"); }));
    const QString trace = QString::fromUtf8(readAll(daemonTrace));
    EXPECT_EQ(trace.count("Deployment settings: " + settings + " ignored: not owned by root or writable by others \n"), 1)
        << trace.toStdString();
    EXPECT_EQ(modeOf(logs), mode_t(0750));
}

// The start-up's milestones reach the daemon trace in the order the
// start-up passes them.
TEST_F(DaemonStartup, StartUpMilestonesAreTracedInOrder)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the program runs only as root";
    TestRoot root;
    const QString daemonTrace = HVLocalizedString("DaemonTraceFilePath");
    root.makeDir("/var/lib/solvane");

    DaemonProcess daemon(root);
    ASSERT_TRUE(daemon.started()) << daemonBinary().toStdString();
    ASSERT_TRUE(daemon.waitFor([&] { return readAll(daemonTrace).contains("End of awakeFromNib : Daemon"); }));
    const QString trace = QString::fromUtf8(readAll(daemonTrace));
    const char *const milestones[] = {
        "------Start of awakeFromNib: Daemon start--------",
        "cleanupLogFiles1",
        "initializeCDPControllerForUser from awakefromnib",
        "End of awakeFromNib : Daemon",
    };
    qsizetype from = 0;
    for (const char *line : milestones) {
        const qsizetype at = trace.indexOf(QLatin1String(line), from);
        EXPECT_GE(at, 0) << line << " (after offset " << from << ")\n" << trace.toStdString();
        if (at >= 0)
            from = at;
    }
}

TEST_F(DaemonStartup, MachineIdentifierIsWrittenOnceThenRead)
{
    TestRoot root;
    const QString infoFile = HVLocalizedString("RootMachineInfoPath");
    SolvaneDaemonController controller(DaemonComposition::processContext());

    // No hardware serial under the private root and no identifier yet.
    const QString first = controller.machineIdentifierRepair();
    const QString stored = PropertyList::readDictionary(infoFile).value("machineId").toString();
    EXPECT_TRUE(QRegularExpression("^[A-Z0-9]{32}$").match(stored).hasMatch()) << stored.toStdString();
    EXPECT_EQ(first, "Write: " + stored + " handling mac serial number issue");
    EXPECT_EQ(modeOf(infoFile), mode_t(0644));
    const QByteArray bytes = readAll(infoFile);

    const QString second = controller.machineIdentifierRepair();
    EXPECT_EQ(second, "Read: " + stored + " handling mac serial number issue");
    EXPECT_EQ(readAll(infoFile), bytes);

    // A readable serial needs no repair.
    TestRoot other;
    other.writeFile("/sys/class/dmi/id/product_serial", "PF2ABCDE\n");
    EXPECT_TRUE(controller.machineIdentifierRepair().isNull());
    EXPECT_FALSE(QFileInfo::exists(HVLocalizedString("RootMachineInfoPath")));
}

TEST_F(DaemonStartup, LocalUsersLeaveOutSystemAccounts)
{
    struct Case {
        const char *name;
        uid_t uid;
        const char *home;
        bool listed;
    };
    const Case cases[] = {
        {"alice", 1000, "/home/alice", true},   {"bob", 1501, "/srv/bob", true},
        {"root", 1000, "/root", false},          {"nobody", 65534, "/nonexistent", false},
        {"nobody", 1000, "/home/nobody", false}, {"daemon", 1000, "/home/daemon", false},
        {"_mbsetup", 1000, "/home/_mbsetup", false}, {"www-data", 33, "/var/www", false},
        {"carol", 1002, "", false},              {"dave", 65534, "/home/dave", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SolvaneDaemonController::shouldListLocalUser(c.name, c.uid, c.home), c.listed)
            << c.name << " " << c.uid << " " << c.home;

    // The machine's own user database never yields one of them either.
    TestRoot root;
    SolvaneDaemonController controller(DaemonComposition::processContext());
    controller.getMacUsers();
    const auto profiles = controller.homeDirProfile();
    for (auto it = profiles.cbegin(); it != profiles.cend(); ++it) {
        EXPECT_FALSE(QStringList({"root", "nobody", "daemon"}).contains(it.value()));
        EXPECT_FALSE(it.value().startsWith('_'));
        EXPECT_EQ(it.key(), root.path() + "/home/" + it.value());
        const struct passwd *pw = ::getpwnam(it.value().toLocal8Bit().constData());
        ASSERT_NE(pw, nullptr);
        EXPECT_GE(pw->pw_uid, uid_t(1000));
    }
}

TEST_F(DaemonStartup, HelpersForOtherSubsystems)
{
    TestRoot root;
    SolvaneDaemonController controller(DaemonComposition::processContext());
    // The whole start-up, in-process, with nobody at the console: the
    // thumbnail types are among what it sets up. It is run to its end: the
    // reads it hands to workers must not outlive the controller they answer.
    qputenv("SOLVANE_CONSOLE_USER", "");
    const bool finished = startUp(controller);
    qunsetenv("SOLVANE_CONSOLE_USER");
    ASSERT_TRUE(finished) << "the start-up never ended";

    // Thumbnail types, whatever the extension's case.
    const std::pair<const char *, bool> files[] = {
        {"/p/IMG_0001.JPG", true}, {"/p/a.Png", true}, {"/p/scan.tiff", true}, {"/p/photo.HEIC", false},
        {"/p/noext", false},       {"/p/a.jpg.txt", false},
    };
    for (const auto &[path, supported] : files)
        EXPECT_EQ(controller.isSupportedFileType(path), supported) << path;

    EXPECT_TRUE(SolvaneDaemonController::convertDateFormatToUnix(QString()).isNull());
    const QDateTime local(QDate(2026, 3, 4), QTime(5, 6, 7));
    EXPECT_EQ(SolvaneDaemonController::convertDateFormatToUnix("03-04-2026 05:06:07"),
              QString::number(local.toSecsSinceEpoch()));

    // Operation names and their codes; 11 and 12 are not used.
    const auto types = controller.mOperationTypeDictfunc();
    EXPECT_EQ(types.size(), 14);
    EXPECT_EQ(types.value("Scheduled Backup"), "2");
    EXPECT_EQ(types.value("Local Delete"), "16");
    EXPECT_FALSE(types.values().contains("11"));

    // English texts only: the table's text, "" for a key it lacks.
    EXPECT_EQ(controller.loadLanguageString("ApplicationName"), "Solvane");
    EXPECT_EQ(controller.loadLanguageString("NoSuchKeyInTheTable"), "");

    // A fresh copy of the account record; never a sub-account.
    User::sharedUser()->resetToDefaults();
    User::sharedUser()->setUserName("alice");
    User::sharedUser()->setMPCName("desk");
    User::sharedUser()->setMIsSubAccount(true);
    const ClientUser copy = controller.fetchUserDetails();
    User::sharedUser()->setUserName("later");
    EXPECT_EQ(copy.UserName(), "alice");
    EXPECT_EQ(copy.mMPCName(), "desk");
    EXPECT_FALSE(copy.isSubAccount());
    User::sharedUser()->resetToDefaults();

    EXPECT_EQ(SolvaneDaemonController::randomStringOfLength(0), "");
    EXPECT_TRUE(QRegularExpression("^[A-Z0-9]{40}$").match(SolvaneDaemonController::randomStringOfLength(40)).hasMatch());
}

// Start-up with a signed-in console user: the account name comes from the
// user's login details, and what the daemon writes for or moves to that
// user is the user's own (0600) or root's and read-only for others (0644),
// never open to all.
TEST_F(DaemonStartup, ConsoleUsersFilesAreNeverOpenToAll)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "handing a file to another user needs root";
    TestRoot root;
    // "nobody" has a uid on every system; its home lies in the private root.
    qputenv("SOLVANE_CONSOLE_USER", "nobody");
    const uid_t nobody = ::getpwnam("nobody")->pw_uid;
    const QString home = root.path() + "/home/nobody";
    const QString appFolder = home + "/.local/share/Solvane";
    root.makeDir("/home/nobody/.local/share/Solvane/Accounts/alice");
    ASSERT_TRUE(PropertyList::writeFile(appFolder + "/LastUserLoginDetails.plist", QVariantMap{{"SolvaneUsername", "alice"}}));
    // A backup-set flag file where an older layout kept it.
    const QString daemonRoot = root.makeDir("/var/lib/solvane");
    ::chmod(QFile::encodeName(daemonRoot).constData(), 0755);
    const QString older = daemonRoot + "/BackupsetSizeFlag.plist";
    root.writeFile("/var/lib/solvane/BackupsetSizeFlag.plist", "<plist/>");

    SolvaneDaemonController controller(DaemonComposition::processContext());
    const bool finished = startUp(controller);
    qunsetenv("SOLVANE_CONSOLE_USER");
    ASSERT_TRUE(finished) << "the start-up never ended";
    EXPECT_EQ(controller.currentSolvaneUserName(), "alice");
    EXPECT_EQ(controller.mConsoleUserName(), "nobody");

    // The home-folder file that the application reads: root's, 0644, in a
    // folder that stays as it was.
    const QString homeFile = daemonRoot + "/userhomePath.txt";
    EXPECT_EQ(readAll(homeFile), home.toUtf8());
    EXPECT_EQ(modeOf(homeFile), mode_t(0644));
    EXPECT_EQ(ownerOf(homeFile), uid_t(0));
    EXPECT_EQ(modeOf(daemonRoot), mode_t(0755));

    // The flag file moved into the account folder and became the user's.
    const QString target = appFolder + "/Accounts/alice/BackupsetSizeFlag.plist";
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_EQ(readAll(target), QByteArray("<plist/>"));
    EXPECT_EQ(modeOf(target), mode_t(0600));
    EXPECT_EQ(ownerOf(target), nobody);

    // The scheduler state in the user's folder: "0", the user's own.
    const QString state = appFolder + "/SchedulerState.plist";
    EXPECT_EQ(readAll(state), QByteArray("0"));
    EXPECT_EQ(modeOf(state), mode_t(0600));
    EXPECT_EQ(ownerOf(state), nobody);

    // Nothing to move: nothing happens.
    controller.moveBackupSetPlistFilesToPath(target);
    EXPECT_EQ(readAll(target), QByteArray("<plist/>"));
}

// The console user swapped a folder on the way to the scheduler-state file
// for a link to a folder only root may enter: the start-up writes nothing
// through it, and still ends.
TEST_F(DaemonStartup, TheSchedulerStateIsNeverWrittenThroughALinkInTheHome)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "a folder only root may enter needs root";
    TestRoot root;
    qputenv("SOLVANE_CONSOLE_USER", "nobody");
    const QString home = root.makeDir("/home/nobody");
    const QString hidden = root.makeDir("/root-only/share/Solvane");
    ASSERT_EQ(::chmod(QFile::encodeName(root.path() + "/root-only").constData(), 0700), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(root.path() + "/root-only").constData(),
                        QFile::encodeName(home + "/.local").constData()),
              0);
    ::chown(QFile::encodeName(home).constData(), ::getpwnam("nobody")->pw_uid, ::getpwnam("nobody")->pw_gid);
    ::chmod(QFile::encodeName(root.makeDir("/var/lib/solvane")).constData(), 0755);

    SolvaneDaemonController controller(DaemonComposition::processContext());
    const bool finished = startUp(controller);
    qunsetenv("SOLVANE_CONSOLE_USER");
    ASSERT_TRUE(finished) << "the start-up never ended";

    EXPECT_FALSE(QFileInfo::exists(hidden + "/SchedulerState.plist")) << "written through the link";
    EXPECT_EQ(QDir(hidden).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
        << "something was written through the link";
}

// The start-up trims the logs that passed their limits; the daemon keeps no
// descriptor on a log file that was removed or replaced meanwhile.
TEST_F(DaemonStartup, NoDescriptorStaysOnATrimmedLog)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the program runs only as root";
    TestRoot root;
    root.makeDir("/var/lib/solvane");
    root.makeDir("/var/log/solvane");
    const QString portFile = Paths::standardize(HVLocalizedString("TCPPortFile"));
    const QString daemonTrace = HVLocalizedString("DaemonTraceFilePath");
    for (const char *key : {"DaemonTraceFilePath", "ScheduleTraceFilePath", "DeduplicationTraceFilePath",
                            "RemoteTraceFile", "InteractiveTraceFilePath", "OperationTraceFilePath"}) {
        QFile log(HVLocalizedString(key));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write(QByteArray(300000, 'x'));
    }
    DaemonProcess daemon(root);
    ASSERT_TRUE(daemon.started()) << daemonBinary().toStdString();
    ASSERT_TRUE(daemon.waitFor([&] { return startupOver(portFile, daemonTrace); }));
    ASSERT_TRUE(daemon.waitFor([&] { return QFileInfo(daemonTrace).size() < 300000; })) << "the trace was trimmed";

    const auto removedButHeld = [&] {
        QStringList held;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(daemon.pid()));
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            if (target.startsWith(root.path()) && target.endsWith(QStringLiteral(" (deleted)")))
                held << target;
        }
        return held;
    };
    // A file is let go as soon as it is trimmed: the check allows for a trim
    // under way when it looks.
    EXPECT_TRUE(daemon.waitFor([&] { return removedButHeld().isEmpty(); }))
        << removedButHeld().join(u'\n').toStdString();
    EXPECT_TRUE(daemon.running());
}
