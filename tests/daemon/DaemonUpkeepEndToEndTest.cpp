// The real daemon keeping itself in order: logs trimmed at start, the
// uninstaller's stop request, a signed update, the uninstaller started
// when the install folder goes to a trash, the size lists the application
// shows, and the sync stop for an account's other profiles.
#include "platform/PropertyList.h"

#include "DaemonEndToEnd.h"
#include "DebPackage.h"
#include "OpensslTool.h"
#include "TestRoot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#if defined(SOLVANE_DAEMON_BINARY) && defined(HELPER_STUB)

namespace {

const QString kProfile = QStringLiteral("upkeepprofile");
const QString kUser = QStringLiteral("upkeep@example.com");
// Thirty-second ticks come every three seconds.
constexpr int kTimeScale = 10;

void writeSized(const QString &path, qint64 size, char fill = 'x')
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray bytes(size, fill);
    // A marker at the end shows which part a truncation kept.
    if (size >= 4)
        bytes.replace(size - 4, 4, "TAIL");
    f.write(bytes);
}

QStringList helperRuns(const TestRoot &root)
{
    QFile f(root.file("/var/log/solvane/helper-runs.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void pauseFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class DaemonUpkeep : public DaemonEndToEndFixture {
protected:
    DaemonUpkeep() : DaemonEndToEndFixture(kProfile) {}

    void SetUp() override
    {
        const QString reason = daemonEndToEndSkipReason(QStringLiteral(SOLVANE_DAEMON_BINARY), QStringLiteral(HELPER_STUB));
        if (!reason.isEmpty())
            GTEST_SKIP() << qPrintable(reason);
        home = root.makeDir("/home/" + kProfile);
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        // The helpers in the install folder, root's alone.
        install = root.makeDir("/usr/lib/solvane");
        for (const char *name : {"installApp", "launchApp", "SolvaneUninstaller"}) {
            const QString to = install + "/" + name;
            ASSERT_TRUE(QFile::copy(QStringLiteral(HELPER_STUB), to));
            ASSERT_EQ(::chmod(QFile::encodeName(to).constData(), 0755), 0);
        }
        root.makeDir("/var/log/solvane");
    }
    void startDaemon()
    {
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon({{"SOLVANE_TIME_SCALE", QString::number(kTimeScale)}}));
    }
    void startDaemonAt(const QMap<QString, QString> &environment)
    {
        QMap<QString, QString> all{{"SOLVANE_TIME_SCALE", QString::number(kTimeScale)}};
        all.insert(environment);
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon(all));
    }
    bool daemonEnds(int ms) { return daemon.process.waitForFinished(ms); }
    int traced(const QString &line) const
    {
        QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
        return f.open(QIODevice::ReadOnly) ? int(QString::fromUtf8(f.readAll()).count(line)) : 0;
    }
    // logind's seat file naming the user at the console (no file: the
    // login screen).
    bool seatHeldBy(uid_t uid) const { return writeSeatHeldBy(root.path(), uid); }
    // Moves the install folder into trash until the uninstaller starts
    // (moving it back between tries): a watch being rebuilt says nothing
    // when it is ready again.
    bool trashUntilTheHelperRuns(const QString &trash)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            if (!QDir().rename(install, trash + "/solvane"))
                return false;
            if (waitFor([&] { return !helperRuns(root).isEmpty(); }, 1500))
                return true;
            if (!QDir().rename(trash + "/solvane", install))
                return false;
        }
        return false;
    }

    // A storage-service account without deduplication signed in last at
    // the profile (lastLogin: the last sign-in's names); its folder.
    QString writeSignedInAccount(const QVariantMap &lastLogin)
    {
        const QString accounts = home + "/.local/share/Solvane/Accounts/" + kUser;
        QDir().mkpath(accounts);
        EXPECT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist", lastLogin));
        EXPECT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist",
                                            QVariantMap{{"Username", kUser}, {"isVorn", true}, {"dedup", "off"}}));
        return accounts;
    }

    QString install;
};

TEST_F(DaemonUpkeep, StartUpTrimsTheLogsAtTheirLimitsUnlessLogsAreRetained)
{
    for (bool retained : {false, true}) {
        SCOPED_TRACE(retained ? "retained" : "not retained");
        writeSized(root.file("/var/log/solvane/MonitorTrace.log"), 102401);
        writeSized(root.file("/var/log/solvane/ScheduleTrace.log"), 102400); // limit 204,800: stays
        writeSized(root.file("/var/log/solvane/InteractiveSession.log"), 600000, 'a');
        writeSized(root.file("/var/log/solvane/RemoteTrace.log"), 204800);
        if (retained)
            ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/RetainDetails.plist"),
                                                QVariantMap{{"ShouldRetainLogs", "1"}}, PropertyList::Format::Xml, 0644));
        startDaemon();
        daemon.stop();

        // The running daemon may have added lines since: what was there
        // before is what counts.
        EXPECT_EQ(QFileInfo::exists(root.file("/var/log/solvane/MonitorTrace.log")), retained);
        EXPECT_GE(QFileInfo(root.file("/var/log/solvane/ScheduleTrace.log")).size(), 102400);
        EXPECT_GE(QFileInfo(root.file("/var/log/solvane/RemoteTrace.log")).size(), 204800) << "a log at its limit stays";
        QFile session(root.file("/var/log/solvane/InteractiveSession.log"));
        ASSERT_TRUE(session.open(QIODevice::ReadOnly));
        const QByteArray kept = session.readAll();
        const qsizetype expected = retained ? 600000 : 51200;
        EXPECT_GE(kept.size(), expected);
        EXPECT_LT(kept.size(), expected + 10000);
        EXPECT_EQ(kept.mid(expected - 4, 4), "TAIL") << "the end of the log is what stays";
    }
    // The defaults the first start wrote: root's and readable by all, no more.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(root.file("/var/lib/solvane/RetainDetails.plist")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(DaemonUpkeep, OnlyARootOwnedStopRequestEndsTheDaemon)
{
    const QString request = root.file("/var/lib/solvane/Uninstall.plist");
    startDaemon();
    // Another user's request is ignored and left alone.
    ASSERT_TRUE(PropertyList::writeFile(request, QVariantMap{{"KILLDAEMON", true}}, PropertyList::Format::Xml, 0644));
    ASSERT_EQ(::chown(QFile::encodeName(request).constData(), 65534, 65534), 0);
    EXPECT_FALSE(daemonEnds(8000)) << "three update ticks went by";
    EXPECT_TRUE(QFileInfo::exists(request));

    ASSERT_EQ(::chown(QFile::encodeName(request).constData(), 0, 0), 0);
    ASSERT_TRUE(daemonEnds(30000 / kTimeScale + 10000));
    EXPECT_EQ(daemon.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon.process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(request));
}

class SignedUpdate : public DaemonUpkeep {
protected:
    void SetUp() override
    {
        DaemonUpkeep::SetUp();
        if (IsSkipped())
            return;
        const QString keys = root.makeDir("/keys");
        ASSERT_EQ(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                                                keys + "/private.pem"}),
                  0);
        ASSERT_EQ(openssl({"pkey", "-in", keys + "/private.pem", "-pubout", "-out",
                                                install + "/update-signing.pem"}),
                  0);
        privateKey = keys + "/private.pem";
        ASSERT_TRUE(installPackageReader(root.path()));
        packages = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Updates");
        placePackage("solvane", "1.0.1");
    }
    // The product's package as the monitor leaves it, signed.
    void placePackage(const QString &name, const QString &version)
    {
        const QByteArray deb = debPackage(name, version);
        ASSERT_FALSE(deb.isEmpty()) << "dpkg-deb could not build the package";
        QFile f(packages + "/Solvane");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(deb), deb.size());
        f.close();
        sign(packages + "/Solvane", packages + "/Solvane.sig");
    }
    void sign(const QString &file, const QString &signature)
    {
        ASSERT_EQ(openssl({"dgst", "-sha256", "-sign", privateKey, "-out", signature, file}), 0);
    }
    void writeRequest(const QVariantMap &request, uid_t owner = 0)
    {
        const QString path = home + "/.local/share/Solvane/checkfile.plist";
        ASSERT_TRUE(PropertyList::writeFile(path, request, PropertyList::Format::Xml, 0644));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
    }
    bool requestGone() const { return !QFileInfo::exists(home + "/.local/share/Solvane/checkfile.plist"); }
    // The console user's monitor, registered, hears what the daemon says of
    // an update.
    void registerMonitor(ChannelTestClient &monitor)
    {
        ASSERT_TRUE(monitor.connected);
        monitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(monitor.waitForType("ResetProfileUser"));
    }
    // The "RemoteManage" frames of one channel type the monitor got.
    static QList<QVariantMap> remoteManage(const ChannelTestClient &monitor, const QString &channelType)
    {
        QList<QVariantMap> out;
        for (const QVariantMap &f : monitor.frames)
            if (f.value("type") == "RemoteManage" && f.value("data").toMap().value("ChannelType") == channelType)
                out << f.value("data").toMap();
        return out;
    }
    QString privateKey, packages;
};

TEST_F(SignedUpdate, ASignedPackageStartsTheInstallerFromTheInstallFolder)
{
    writeRequest({{"SetupName", "Ignored"}});
    startDaemon();
    ASSERT_TRUE(waitFor([&] { return !helperRuns(root).isEmpty(); }, 30000));
    pauseFor(4000); // one more tick: the request was consumed
    const QStringList runs = helperRuns(root);
    ASSERT_EQ(runs.size(), 1) << qPrintable(runs.join("\n"));
    // The application's own name is the package's; the full name loses its spaces.
    EXPECT_EQ(runs[0], "installApp\t" + root.file("/var/lib/solvane") + "\tSolvane\tSolvane");
    EXPECT_TRUE(requestGone());
    QFile staged(root.file("/var/lib/solvane/Updates/Solvane"));
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    QFile original(packages + "/Solvane");
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(staged.readAll(), original.readAll());
    QFile marker(root.file("/var/lib/solvane/autoLaunchCheckfile.txt"));
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(marker.readAll(), "0");
}

TEST_F(SignedUpdate, ASilentInstallStartsTheLauncherFirstAndTellsTheMonitor)
{
    startDaemon();
    ChannelTestClient monitor(daemon.port);
    registerMonitor(monitor);
    if (HasFatalFailure())
        return;
    writeRequest({{"InstallType", "SilentInstall"}});
    ASSERT_TRUE(waitFor([&] { return helperRuns(root).size() >= 2; }, 30000)) << qPrintable(helperRuns(root).join("\n"));
    const QString daemonRoot = root.file("/var/lib/solvane");
    EXPECT_EQ(helperRuns(root), (QStringList{"launchApp\t" + daemonRoot + "\tSolvane",
                                             "installApp\t" + daemonRoot + "\tSolvane\tSolvane"}));
    ASSERT_TRUE(waitFor([&] { return !remoteManage(monitor, "updateprogress").isEmpty(); }, 10000));
}

// The signature says who made a package, not that it is newer: root
// installs none that is older than or as old as the running version, nor
// another product's, and the monitor hears why.
TEST_F(SignedUpdate, AnOlderEqualOrOtherSignedPackageIsRefusedAndTheMonitorHearsWhy)
{
    startDaemon();
    ChannelTestClient monitor(daemon.port);
    registerMonitor(monitor);
    if (HasFatalFailure())
        return;
    auto refusals = [&] {
        QStringList out;
        for (const QVariantMap &d : remoteManage(monitor, "updaterefused"))
            out << d.value("reason").toString();
        return out;
    };
    const struct {
        const char *name, *version, *reason;
    } cases[] = {
        {"solvane", "0.9.5", "version 0.9.5 is not newer than the installed 1.0.0"},
        {"solvane", "1.0.0-3", "version 1.0.0 is not newer than the installed 1.0.0"},
        {"otherproduct", "9.0", "the package is \"otherproduct\", not Solvane"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        placePackage(c.name, c.version);
        const qsizetype before = refusals().size();
        writeRequest({{"SetupName", QString("Solvane-") + c.version}});
        ASSERT_TRUE(waitFor([&] { return refusals().size() > before; }, 30000)) << "the monitor heard nothing";
        EXPECT_EQ(refusals().last(), c.reason);
        EXPECT_TRUE(requestGone());
        EXPECT_FALSE(QFileInfo::exists(root.file("/var/lib/solvane/Updates/Solvane"))) << "the refused copy stays";
    }
    pauseFor(4000);
    EXPECT_TRUE(helperRuns(root).isEmpty()) << qPrintable(helperRuns(root).join("\n"));
    EXPECT_FALSE(QFileInfo::exists(root.file("/var/lib/solvane/autoLaunchCheckfile.txt")));
    const QByteArray traces = [&] {
        QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_TRUE(traces.contains("Update package Solvane refused: version 0.9.5 is not newer than the installed 1.0.0"));

    // A newer one installs.
    placePackage("solvane", "1.0.1");
    writeRequest({{"SetupName", "Solvane-1.0.1"}});
    ASSERT_TRUE(waitFor([&] { return !helperRuns(root).isEmpty(); }, 30000));
    EXPECT_EQ(helperRuns(root).first(), "installApp\t" + root.file("/var/lib/solvane") + "\tSolvane\tSolvane");
}

TEST_F(SignedUpdate, ABadSignatureOrAnotherUsersRequestStartsNothing)
{
    // Signed, then changed.
    QFile package(packages + "/Solvane");
    ASSERT_TRUE(package.open(QIODevice::Append));
    package.write("!");
    package.close();
    writeRequest({});
    startDaemon();
    ASSERT_TRUE(waitFor([&] { return requestGone(); }, 15000)) << "a bad package consumes its request";
    // The daemon reads the package just after it consumed the request: it is
    // stopped before the package is signed again, so it cannot read the
    // good one for the bad request.
    daemon.stop();
    // A request that is not the console user's own.
    sign(packages + "/Solvane", packages + "/Solvane.sig");
    writeRequest({}, 65534);
    startDaemon();
    pauseFor(8000);
    EXPECT_FALSE(requestGone()) << "another user's request is not taken";
    EXPECT_TRUE(helperRuns(root).isEmpty()) << qPrintable(helperRuns(root).join("\n"));
    EXPECT_FALSE(QFileInfo::exists(root.file("/var/lib/solvane/autoLaunchCheckfile.txt")));
}

TEST_F(DaemonUpkeep, TrashingTheInstallFolderStartsTheUninstallerOnce)
{
    const QString trash = root.makeDir("/home/" + kProfile + "/.local/share/Trash/files");
    const QString elsewhere = root.makeDir("/home/" + kProfile + "/Documents");
    const QString other = root.makeDir("/usr/lib/other");
    startDaemon();
    pauseFor(1000);
    // None of these is the install folder going to a trash.
    ASSERT_TRUE(QDir().rename(install, root.file("/usr/lib/solvane-renamed")));
    ASSERT_TRUE(QDir().rename(root.file("/usr/lib/solvane-renamed"), install));
    ASSERT_TRUE(QDir().rename(other, trash + "/other"));
    ASSERT_TRUE(QDir().rename(install, elsewhere + "/solvane"));
    ASSERT_TRUE(QDir().rename(elsewhere + "/solvane", install));
    pauseFor(3000);
    EXPECT_TRUE(helperRuns(root).isEmpty()) << qPrintable(helperRuns(root).join("\n"));

    ASSERT_TRUE(QDir().rename(install, trash + "/solvane"));
    ASSERT_TRUE(waitFor([&] { return !helperRuns(root).isEmpty(); }, 15000));
    ASSERT_TRUE(QDir().rename(trash + "/solvane", install));
    ASSERT_TRUE(QDir().rename(install, trash + "/solvane"));
    pauseFor(2000);
    EXPECT_EQ(helperRuns(root), QStringList{"SolvaneUninstaller\t" + root.file("/var/lib/solvane") + "\tSolvane"});
    QFile marker(root.file("/var/lib/solvane/tempUninstallFile.txt"));
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(marker.readAll(), "1");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(root.file("/var/lib/solvane/UninstallerSupport")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(DaemonUpkeep, ATrashFolderMadeAfterTheStartIsWatched)
{
    startDaemon();
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(app.waitForType("RemoteManage"));
    // The user had never trashed anything when the daemon started.
    const QString trash = root.makeDir("/home/" + kProfile + "/.local/share/Trash/files");
    ASSERT_TRUE(waitFor([&] { return traced("the uninstall watch takes it in") >= 1; }, 15000));
    ASSERT_TRUE(trashUntilTheHelperRuns(trash));
    EXPECT_EQ(helperRuns(root), QStringList{"SolvaneUninstaller\t" + root.file("/var/lib/solvane") + "\tSolvane"});
}

// The desktop makes a user's trash at the first delete, which comes while
// the daemon and the application run: the trash that appears then (the
// whole way to it at once, as mkdir -p makes it) is watched from then on.
TEST_F(DaemonUpkeep, ATrashMadeWhileTheApplicationRunsIsWatched)
{
    root.makeDir("/home/" + kProfile + "/.local");
    startDaemon();
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(app.waitForType("RemoteManage"));
    // (The answer comes once the start-up, the watch's among it, is done.)
    // A folder of the user's that is no way to the trash changes nothing.
    root.makeDir("/home/" + kProfile + "/.local/other");
    const QString trash = root.makeDir("/home/" + kProfile + "/.local/share/Trash/files");
    ASSERT_TRUE(waitFor([&] { return traced("the uninstall watch takes it in") >= 1; }, 15000));
    ASSERT_TRUE(trashUntilTheHelperRuns(trash));
    EXPECT_EQ(helperRuns(root), QStringList{"SolvaneUninstaller\t" + root.file("/var/lib/solvane") + "\tSolvane"});
    // Its event came before the trash's: by now it was seen and let be.
    EXPECT_EQ(traced("/.local/other)"), 0) << "only the way to the trash rebuilds the watch";
}

// A watch built for the user at the console is rebuilt when an
// application starts while another user is at the console: that user's
// trash is then watched too. The watch that ends says so as it ends.
TEST_F(DaemonUpkeep, AnotherUserAtTheConsoleGetsTheWatchRebuiltWithTheirTrash)
{
    const QString nobodyTrash = root.makeDir("/home/nobody/.local/share/Trash/files");
    const QString rootTrash = root.makeDir("/home/root/.local/share/Trash/files");
    ASSERT_TRUE(seatHeldBy(65534));
    startDaemonAt({{"SOLVANE_CONSOLE_USER", QString()}});
    const QString stopped = QStringLiteral("***** stopWatcher called so Stoping startWatcherThread  ********");
    const QString ended = QStringLiteral("***** Started watching to Solvane uninstall ********");

    // The same user at the console: the application's start changes nothing.
    ChannelTestClient first(daemon.port);
    ASSERT_TRUE(first.connected);
    first.send("PingMessage", QVariantMap{{"profileName", "nobody"}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(first.waitForType("RemoteManage"));
    pauseFor(1000);
    EXPECT_EQ(traced(stopped), 0);
    EXPECT_EQ(traced(ended), 0) << "the watch runs: its loop has not returned";

    ASSERT_TRUE(seatHeldBy(0));
    ChannelTestClient second(daemon.port);
    ASSERT_TRUE(second.connected);
    second.send("PingMessage", QVariantMap{{"profileName", "root"}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(second.waitForType("RemoteManage"));
    ASSERT_TRUE(waitFor([&] { return traced(stopped) == 1 && traced(ended) == 1; }, 15000));
    QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(f.readAll());
    EXPECT_LT(trace.indexOf(stopped), trace.indexOf(ended)) << "the old watch ends after it was told to stop";
    ASSERT_TRUE(trashUntilTheHelperRuns(rootTrash));
    EXPECT_EQ(helperRuns(root), QStringList{"SolvaneUninstaller\t" + root.file("/var/lib/solvane") + "\tSolvane"});
    EXPECT_TRUE(QFileInfo(nobodyTrash).isDir());
}

// At the login screen nobody is at the console: the watch waits and is
// built with the first user who logs in, for the homes there are then. A
// watch built that way stays as it was built when another user later
// starts the application.
TEST_F(DaemonUpkeep, AtTheLoginScreenTheWatchWaitsForTheFirstLoginAndStaysAsBuilt)
{
    const QString nobodyHome = root.makeDir("/home/nobody");
    const QString rootTrash = root.makeDir("/home/root/.local/share/Trash/files");
    startDaemonAt({{"SOLVANE_CONSOLE_USER", QString()}});
    // Answered once the start-up, the watch's start among it, is done.
    ChannelTestClient early(daemon.port);
    ASSERT_TRUE(early.connected);
    early.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(early.waitForType("RemoteManage"));
    ASSERT_TRUE(seatHeldBy(65534));
    // The watch for the first login covers the way into its user's trash,
    // which the desktop has not made yet: a folder made on that way is
    // taken in, which tells that the watch is there.
    const QString local = nobodyHome + "/.local";
    const QString takenIn = QStringLiteral("A folder on the way to a trash appeared (%1)").arg(local);
    QElapsedTimer t;
    t.start();
    bool built = false;
    while (!built && t.elapsed() < 30000) {
        ASSERT_TRUE(QDir().mkdir(local));
        built = waitFor([&] { return traced(takenIn) > 0; }, 1000);
        if (!built)
            ASSERT_TRUE(QDir().rmdir(local));
    }
    ASSERT_TRUE(built) << "no watch was built when the first user logged in";

    // Another user at the console starts the application: the watch is not
    // rebuilt, so that user's trash is not watched.
    ASSERT_TRUE(seatHeldBy(0));
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", "root"}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(app.waitForType("RemoteManage"));
    pauseFor(1000);
    ASSERT_TRUE(QDir().rename(install, rootTrash + "/solvane"));
    pauseFor(2000);
    EXPECT_TRUE(helperRuns(root).isEmpty()) << qPrintable(helperRuns(root).join("\n"));
    ASSERT_TRUE(QDir().rename(rootTrash + "/solvane", install));

    const QString nobodyTrash = root.makeDir("/home/nobody/.local/share/Trash/files");
    ASSERT_TRUE(trashUntilTheHelperRuns(nobodyTrash));
    EXPECT_EQ(helperRuns(root), QStringList{"SolvaneUninstaller\t" + root.file("/var/lib/solvane") + "\tSolvane"});
}

TEST_F(DaemonUpkeep, CalculateSizeFillsTheApplicationsSizeLists)
{
    const QString data = root.makeDir("/home/" + kProfile + "/data");
    writeSized(data + "/folder/a", 1000);
    writeSized(data + "/folder/sub/b", 24);
    QDir().mkpath(data + "/empty");
    writeSized(data + "/file", 77);
    const QString accounts = home + "/.local/share/Solvane/Accounts/" + kUser;
    QDir().mkpath(accounts);
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                        QVariantMap{{"SolvaneUsername", kUser}, {"Username", kUser}}));
    // A storage-service account without deduplication: its sizes go to the
    // usual list (a deduplicating one has a list of its own).
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist",
                                        QVariantMap{{"Username", kUser}, {"isVorn", true}, {"dedup", "off"}}));
    const QString sizeList = accounts + "/BackupsetSize.plist";
    ASSERT_TRUE(PropertyList::writeFile(sizeList, QVariantMap{{data + "/folder", "--"},
                                                              {data + "/empty", "--"},
                                                              {data + "/file", "--"}}));
    // A flag left marked by a killed daemon is re-armed at start.
    QFile flag(accounts + "/BackupsetSizeFlag.plist");
    ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
    flag.write((kUser + ".progress").toUtf8());
    flag.close();
    auto flagText = [&] {
        QFile f(accounts + "/BackupsetSizeFlag.plist");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
    };
    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), kProfile));
    ASSERT_TRUE(waitFor([&] { return flagText().isEmpty(); }, 60000)) << qPrintable(flagText());
    const QVariantMap sizes = PropertyList::readDictionary(sizeList);
    EXPECT_EQ(sizes, (QVariantMap{{data + "/folder", "1024"}, {data + "/empty", "0"}, {data + "/file", "77"}}));

    // The application asks for every entry again: the new-format list
    // gets each one, the file counted once.
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    QFile::remove(accounts + "/NewOnlineBackupsetSize.plist");
    app.send("CalculateSize", QVariantMap{{"solvaneUserName", kUser}});
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(accounts + "/NewOnlineBackupsetSize.plist").size() == 3
                                     && flagText().isEmpty(); },
                        60000))
        << qPrintable(flagText());
    const QVariantMap fresh = PropertyList::readDictionary(accounts + "/NewOnlineBackupsetSize.plist");
    EXPECT_EQ(fresh.value(data + "/file").toMap(), (QVariantMap{{"fileCount", 1}, {"fileSize", 77}, {"fileStatus", true}}));
    EXPECT_EQ(fresh.value(data + "/folder").toMap().value("fileSize").toLongLong(), 1024);
    EXPECT_EQ(fresh.value(data + "/empty").toMap().value("fileSize").toLongLong(), 0);
}

// A folder of the set measures what its backup would send (hidden files
// and the user's exclusions inside it left out), and is measured again
// when the application asks, not on its own.
TEST_F(DaemonUpkeep, SetSizesLeaveOutWhatTheBackupLeavesOutAndAreMeasuredWhenAsked)
{
    const QString data = root.makeDir("/home/" + kProfile + "/data");
    writeSized(data + "/folder/a", 1000);
    writeSized(data + "/folder/sub/b", 24);
    writeSized(data + "/folder/.hidden", 500);
    writeSized(data + "/folder/.cache/inner", 300);
    writeSized(data + "/folder/skipped/big", 4000);
    writeSized(data + "/file", 77);
    const QString accounts = writeSignedInAccount(QVariantMap{{"SolvaneUsername", kUser}, {"Username", kUser}});
    // "Exclude hidden files" is on unless the account turned it off.
    ASSERT_TRUE(PropertyList::writeFile(
        home + "/.local/share/Solvane/AppDefaultSettings.plist",
        QVariantMap{{kUser, QVariantMap{{"User specified Exclusion", QVariantMap{{data + "/folder/skipped", true}}}}}}));
    const QString sizeList = accounts + "/BackupsetSize.plist";
    ASSERT_TRUE(PropertyList::writeFile(sizeList, QVariantMap{{data + "/folder", "--"}, {data + "/file", "--"}}));
    auto sizeOf = [&](const QString &path) {
        return PropertyList::readDictionary(sizeList).value(path).toString().toStdString();
    };

    startDaemon();
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("CalculateSize", QVariantMap{{"solvaneUserName", kUser}});
    ASSERT_TRUE(waitFor([&] { return sizeOf(data + "/folder") != "--" && sizeOf(data + "/file") != "--"; }, 60000));
    EXPECT_EQ(sizeOf(data + "/folder"), "1024");
    EXPECT_EQ(sizeOf(data + "/file"), "77");

    // An empty flag means nothing to calculate: a file added to the folder
    // changes no size until someone asks (the daemon once measured the
    // set again every 30 s by itself: 3 s here).
    auto flagText = [&] {
        QFile f(accounts + "/BackupsetSizeFlag.plist");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
    };
    writeSized(data + "/folder/sub/added", 150000);
    writeSized(data + "/folder/sub/.added-hidden", 9);
    pauseFor(8000);
    EXPECT_EQ(flagText(), "");
    EXPECT_EQ(sizeOf(data + "/folder"), "1024");

    // The application asks again: every entry is measured.
    app.send("CalculateSize", QVariantMap{{"solvaneUserName", kUser}});
    EXPECT_TRUE(waitFor([&] { return sizeOf(data + "/folder") == "151024" && flagText().isEmpty(); }, 60000))
        << sizeOf(data + "/folder");
    EXPECT_EQ(sizeOf(data + "/file"), "77");
}

// A storage-service account's last sign-in names it under "Username"
// alone: its flag left under way by a killed daemon is re-armed at start
// and sized, and a writer that adds a "--" entry and names the account in
// the flag has it sized at the next tick, with no request from the
// application.
TEST_F(DaemonUpkeep, AStorageAccountsFlagIsServedWithoutTheApplication)
{
    const QString data = root.makeDir("/home/" + kProfile + "/data");
    writeSized(data + "/file", 77);
    writeSized(data + "/later", 5);
    const QString accounts = writeSignedInAccount(QVariantMap{{"Username", kUser}, {"isVorn", true}});
    const QString sizeList = accounts + "/BackupsetSize.plist";
    ASSERT_TRUE(PropertyList::writeFile(sizeList, QVariantMap{{data + "/file", "--"}}));
    const QString flagFile = accounts + "/BackupsetSizeFlag.plist";
    auto writeFlag = [&](const QString &text) {
        QFile f(flagFile);
        return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size();
    };
    auto flagText = [&] {
        QFile f(flagFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
    };
    auto sizeOf = [&](const QString &path) {
        return PropertyList::readDictionary(sizeList).value(path).toString().toStdString();
    };
    ASSERT_TRUE(writeFlag(kUser + ".progress"));
    startDaemon();
    ASSERT_TRUE(waitFor([&] { return sizeOf(data + "/file") == "77" && flagText().isEmpty(); }, 60000))
        << sizeOf(data + "/file") << " " << qPrintable(flagText());

    QVariantMap list = PropertyList::readDictionary(sizeList);
    list.insert(data + "/later", "--");
    ASSERT_TRUE(PropertyList::writeFile(sizeList, list));
    ASSERT_TRUE(writeFlag(kUser));
    EXPECT_TRUE(waitFor([&] { return sizeOf(data + "/later") == "5" && flagText().isEmpty(); }, 60000))
        << sizeOf(data + "/later") << " " << qPrintable(flagText());
    EXPECT_EQ(sizeOf(data + "/file"), "77");
}

TEST_F(DaemonUpkeep, StopSyncTellsOnlyTheAccountsOtherProfiles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    // Two profiles signed in with the account, a third with another one;
    // each login is the profile's own (root stands in for the users here).
    const QString second = QStringLiteral("upkeepsecond"), third = QStringLiteral("upkeepthird");
    for (const QString &p : {kProfile, second})
        ASSERT_FALSE(writeOwnLoginDetails(root.path(), p, kUser, 0).isEmpty());
    ASSERT_FALSE(writeOwnLoginDetails(root.path(), third, QStringLiteral("other@example.com"), 0).isEmpty());
    startDaemon();
    std::vector<std::unique_ptr<ChannelTestClient>> apps;
    for (const auto &[profile, account] : {std::pair{kProfile, kUser}, std::pair{second, kUser},
                                           std::pair{third, QStringLiteral("other@example.com")}}) {
        apps.push_back(std::make_unique<ChannelTestClient>(daemon.port));
        ASSERT_TRUE(apps.back()->connected);
        apps.back()->send("PingMessage", QVariantMap{{"profileName", profile}, {"solvaneUserName", account}});
        ASSERT_TRUE(apps.back()->waitForType("RemoteManage"));
    }
    apps[0]->send("StopSync", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(apps[1]->waitForType("StopSyncOnLogout"));
    EXPECT_EQ(apps[1]->first("StopSyncOnLogout").value("data").toMap(),
              (QVariantMap{{"UserName", kUser}, {"Profile", second}}));
    pauseFor(1000);
    EXPECT_FALSE(apps[0]->has("StopSyncOnLogout"));
    EXPECT_FALSE(apps[2]->has("StopSyncOnLogout"));
}

} // namespace

#endif
