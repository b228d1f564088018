// The daemon under its unit's hardening: started by systemd (systemd-run)
// with every sandboxing property of the installed unit's [Service]
// section, it still backs a folder up as the profile's user and restores
// it. Where systemd is not the running init (a container, a CI runner) the
// test is skipped and says so; the README's "Security" section gives the
// manual check.
#include "DaemonEndToEnd.h"
#include "EndWithTest.h"
#include "RestoreTestSupport.h"

#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

namespace {

// The account name, the uid in kOwner and the user below must stay in step: the fixture is built
// from the name and the uid, and the restored file's owner is compared with the same uid at the
// end.
const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("hardened@example.com");
constexpr uid_t kOwner = 65534;

// Standard error is merged into the output, so callers can print one string as the reason of a
// failure. The exit code is -1 when the program did not start, crashed or ran past 60 seconds; the
// text returned is then whatever had arrived.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    const bool ended = p.waitForFinished(60000);
    if (exitCode)
        *exitCode = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll()).trimmed();
}

// Why the daemon cannot be run by systemd here; "" when it can.
QString systemdSkipReason()
{
    // The kernel ends this name with a newline, hence the trim. A file that cannot be opened
    // leaves the name empty, which skips the test like any other init.
    QFile comm(QStringLiteral("/proc/1/comm"));
    const QString init = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
    if (init != QLatin1String("systemd"))
        return QStringLiteral("PID 1 is \"%1\", not systemd: the unit's hardening is checked by hand "
                              "(README, \"Security\")")
            .arg(init);
    // The word printed decides, not the exit code: systemctl also exits non-zero for "degraded", a
    // state in which units can still be started.
    int code = 0;
    const QString state = run(QStringLiteral("systemctl"), {QStringLiteral("is-system-running")}, &code);
    if (state.isEmpty() || state == QLatin1String("offline") || state == QLatin1String("unknown"))
        return QStringLiteral("systemd is not running (\"%1\")").arg(state);
    // Asking for the version starts no unit. It only proves that the tool can be run: a missing
    // program gives empty output and -1.
    if (run(QStringLiteral("systemd-run"), {QStringLiteral("--version")}, &code).isEmpty() || code != 0)
        return QStringLiteral("systemd-run is not available");
    return QString();
}

// The [Service] settings of the unit that sandbox the daemon, as
// systemd-run properties ("Key=Value"), from the unit the package installs.
QStringList hardeningProperties()
{
    // Reading the unit itself means that a new sandbox setting is tested without an edit here. An
    // unreadable file gives an empty list, which SetUp rejects.
    QFile unit(sourceDir() + QStringLiteral("/packaging/systemd/solvane-daemon.service"));
    if (!unit.open(QIODevice::ReadOnly))
        return {};
    // What only a service started by its unit file has (its folders, its
    // restarts, its program) stays out; everything else is the sandbox.
    static const QStringList kNotSandbox{"Type", "ExecStart", "User", "Group", "Restart", "RestartSec",
                                         "StateDirectory", "StateDirectoryMode", "LogsDirectory", "LogsDirectoryMode",
                                         "RuntimeDirectory", "RuntimeDirectoryMode"};
    QStringList properties;
    bool inService = false;
    for (const QString &raw : QString::fromUtf8(unit.readAll()).split(u'\n')) {
        const QString line = raw.trimmed();
        // Each header switches the flag, so lines under [Unit] or [Install] are passed over.
        // Within [Service] the key is the text before the first '=': "PrivateTmp=yes" has the key
        // PrivateTmp, is not in the list above and is kept whole, while "User=..." is dropped.
        if (line.startsWith(u'['))
            inService = line == QLatin1String("[Service]");
        else if (inService && !line.isEmpty() && !line.startsWith(u'#') && line.contains(u'=')
                 && !kNotSandbox.contains(line.section(u'=', 0, 0)))
            properties << line;
    }
    return properties;
}

// Starts the daemon as a transient systemd unit instead of as a child process. SetUp stages the
// account and its documents, turns the unit's settings into systemd-run arguments, waits for the
// port file and registers a client; runToCompletion then sends one operation over that client and
// waits for its end. TearDown stops the unit, as the daemon belongs to systemd and would outlive
// the test.
class SystemdHardening : public DaemonEndToEndFixture {
protected:
    SystemdHardening() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        // Checked before the fixture's own set-up, so a machine without systemd stages nothing.
        if (const QString skip = systemdSkipReason(); !skip.isEmpty())
            GTEST_SKIP() << qPrintable(skip);
        DaemonEndToEndFixture::SetUp();
        // A skip or a failed assertion in the base set-up returns only from that function, so it
        // has to be looked for here.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser));
        docs = home + QStringLiteral("/docs");
        // One file lies in a subfolder, so the comparison after the restore covers nested paths
        // too.
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("sub/b.txt")}) {
            QDir().mkpath(QFileInfo(docs + u'/' + name).path());
            QFile f(docs + u'/' + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("content of " + name.toUtf8() + '\n');
        }
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(handHomeToOwner(false));
        store = root.file(QStringLiteral("/var/lib/solvane-standin/store"));
        // This file exists before the daemon starts, and its path is handed over as
        // SVVORN_RESTORE_HOLD below.
        const QString release = root.makeDir(QStringLiteral("/hold")) + QStringLiteral("/go");
        ASSERT_TRUE(QFile(release).open(QIODevice::WriteOnly));

        const QStringList properties = hardeningProperties();
        // Guards against an empty or misread list, with which the daemon would run without its
        // sandbox and the test would still pass.
        ASSERT_TRUE(properties.contains(QStringLiteral("PrivateTmp=yes"))) << qPrintable(properties.join(u' '));
        // The process id keeps the unit names of test runs side by side apart. With --collect
        // systemd drops the unit even after a failure, and Type is set here because the unit's own
        // was filtered out.
        unit = QStringLiteral("solvane-hardening-test-%1").arg(::getpid());
        QStringList arguments{QStringLiteral("--unit=") + unit, QStringLiteral("--collect"),
                              QStringLiteral("--property=Type=simple")};
        for (const QString &p : properties)
            arguments << QStringLiteral("--property=") + p;
        // The test's root and the build lie where a clone is, /tmp as well:
        // they are bound into the daemon's private /tmp, nothing else is.
        const QString build = QDir::cleanPath(QFileInfo(QStringLiteral(SOLVANE_DAEMON_BINARY)).absolutePath()
                                              + QStringLiteral("/../.."));
        // The build folder is two levels above the binary's: /b/x/y/daemon gives /b. It is bound
        // read-only, while the root stays writable for the daemon's state.
        arguments << QStringLiteral("--property=BindPaths=") + root.path()
                  << QStringLiteral("--property=BindReadOnlyPaths=") + build;
        // The service is started by systemd and does not inherit the test's environment, so each
        // variable is passed explicitly.
        for (const auto &[key, value] : QList<QPair<QString, QString>>{{"SOLVANE_ROOT", root.path()},
                                                                      {"SOLVANE_CONSOLE_USER", kProfile},
                                                                      {"QT_QPA_PLATFORM", "offscreen"},
                                                                      {"SOLVANE_TIME_SCALE", "10"},
                                                                      {"SVVORN_RESTORE_HOLD", release}})
            arguments << QStringLiteral("--setenv=%1=%2").arg(key, value);
        // The program comes last: systemd-run takes what follows its options as the command to
        // run.
        arguments << QStringLiteral(SOLVANE_DAEMON_BINARY);
        // A test killed before its tear-down still stops the unit: systemd
        // would otherwise keep the daemon running after the test.
        ASSERT_TRUE(unitWatch.watch(0, QString()) && unitWatch.alsoUndo("unit " + unit.toUtf8()));
        int code = 0;
        const QString said = run(QStringLiteral("systemd-run"), arguments, &code);
        ASSERT_EQ(code, 0) << qPrintable(said);
        // Set only once systemd-run has succeeded, so TearDown does not stop a unit that was never
        // started.
        started = true;
        daemon.portFile = root.file(QStringLiteral("/run/solvane/daemon-port.plist"));
        // With Type=simple systemd-run returns before the daemon is ready, so the port file is the
        // sign to wait for. The journal is read only if the wait fails.
        ASSERT_TRUE(waitFor([&] { return daemon.readPort() > 0; }, 60000))
            << "the daemon wrote no port file under systemd: "
            << qPrintable(run(QStringLiteral("journalctl"), {QStringLiteral("-u"), unit, QStringLiteral("--no-pager")}));
        daemon.port = quint16(daemon.readPort());
        ASSERT_TRUE(registerClient(kUser));
    }
    // Also runs after a skipped or failed SetUp, hence the check of started. The watch is released
    // only after the stop, so the unit stays covered until then.
    void TearDown() override
    {
        if (started) {
            if (HasFailure())
                std::cerr << qPrintable(run(QStringLiteral("journalctl"),
                                            {QStringLiteral("-u"), unit, QStringLiteral("--no-pager"), QStringLiteral("-n"),
                                             QStringLiteral("200")}))
                          << std::endl;
            run(QStringLiteral("systemctl"), {QStringLiteral("stop"), unit});
        }
        unitWatch.release();
        DaemonEndToEndFixture::TearDown();
    }
    QVariantMap request(int type, int detailed, const QVariantMap &data = {}) const
    {
        QVariantMap r{{"userName", kUser},          {"profileName", kProfile},     {"operationType", type},
                      {"operationDetailedType", detailed}, {"operationStartType", 0}, {"actionType", 0},
                      {"serverType", 0}};
        // A backup carries no operation data, so the key is left out instead of being sent empty.
        if (!data.isEmpty())
            r.insert("operationData", data);
        return r;
    }
    // The completion's data of one operation.
    QVariantMap runToCompletion(const QVariantMap &operation)
    {
        // Only frames after this point count. Otherwise the restore would find the completion of
        // the backup before it and return at once.
        const qsizetype from = client->frames.size();
        client->send(QStringLiteral("clientCoreOperation"), operation);
        QVariantMap done;
        EXPECT_TRUE(waitFor(
            [&] {
                for (qsizetype i = from; i < client->frames.size(); ++i) {
                    const QVariantMap &f = client->frames.at(i);
                    if (f.value("type") == "operationProgress" && f.value("progressType").toInt() == 6) {
                        done = f.value("operationData").toMap();
                        return true;
                    }
                }
                return false;
            },
            120000))
            << "no completion";
        // The completion can arrive while the job is still listed. This gives the list up to 10
        // seconds to empty before the next operation is sent; running out of time is not a failure
        // here.
        waitFor([&] {
            return PropertyList::readDictionary(root.file("/var/lib/solvane/CurrentJobs.plist")).value(kUser).toList().isEmpty();
        }, 10000);
        return done;
    }

    QString docs, store, unit;
    bool started = false;
    EndWithTest unitWatch;
};

// The backup has to come first, as the restore reads what it left in the store. The restore goes
// to a separate folder, so the originals cannot be mistaken for restored files.
TEST_F(SystemdHardening, ABackupAndARestoreRunUnderTheUnitsSandbox)
{
    const QVariantMap backup = runToCompletion(request(0, 0));
    EXPECT_EQ(backup.value("completionStatus").toInt(), 0)
        << qPrintable(backup.value("statsData").toMap().value("errorString").toString());
    const QMap<QString, QByteArray> original = RestoreTestSupport::tree(docs);
    // Fatal when empty, because the restore request below is built from this path.
    const QString serverA = RestoreTestSupport::serverPath(account, "/docs/a.txt");
    ASSERT_FALSE(serverA.isEmpty()) << "the backup reached no store";
    ASSERT_TRUE(RestoreTestSupport::handStoreTo(store, kOwner));

    const QString target = home + QStringLiteral("/Restored");
    // The folder is requested, not the single file: for a server path ending in /docs/a.txt the
    // request names the one ending in /docs.
    const QVariantMap restored = runToCompletion(request(
        2, 2,
        {{"restoreLocation", target},
         {"restoreSetDictionary", QVariantMap()},
         {"restoreSetSize", QVariantList{QVariantMap{
                                {"FileName", QFileInfo(serverA).path()}, {"FileType", "Folder"}, {"fileSize", 0}}}}}));
    EXPECT_EQ(restored.value("completionStatus").toInt(), 0)
        << qPrintable(restored.value("statsData").toMap().value("errorString").toString());
    // The restored folder keeps its last name, so /docs on the server is expected as
    // Restored/docs.
    const QString folder = target + u'/' + QFileInfo(QFileInfo(serverA).path()).fileName();
    EXPECT_EQ(RestoreTestSupport::tree(folder), original);
    EXPECT_EQ(RestoreTestSupport::ownerAndMode(folder + "/a.txt").first, kOwner) << "restored as the profile's user";
}

} // namespace

#endif
