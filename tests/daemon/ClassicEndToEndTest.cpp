// Classic (rsync-protocol) accounts through the real daemon: backups and
// restores run the utility stand-in, which runs Debian's rsync against a
// real rsync daemon, through the daemon's own stunnel4 tunnel and a real
// stunnel4 server in front of the rsync daemon, or directly when the
// tunnel keeps failing.
#include "DaemonEndToEnd.h"
#include "ClassicServerStage.h"
#include "OlderJobFrames.h"

#include "utility/HavrelExtension.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "rsync/StunnelLauncher.h"

#include "LoopbackListener.h"
#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const uid_t kOwner = 65534;
const QString kUser = QStringLiteral("classic@example.com");
const QString kLogin = QStringLiteral("classic1");
const QString kPassword = QStringLiteral("classic-pw 7");
const QString kComputer = QStringLiteral("Desk");

class ClassicEndToEnd : public DaemonEndToEndFixture {
protected:
    ClassicEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const QString skip = ClassicServerStage::skipReason(); !skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();

        // Classic accounts run the utility of deduplicating accounts.
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
        ASSERT_TRUE(QFile(root.file("/usr/lib/solvane/svvorn-dedup")).setPermissions(QFile(root.file("/usr/lib/solvane/svvorn")).permissions()));
        // The stand-in logs each run's arguments (secrets masked) and its
        // environment's names into its store.
        store = root.makeDir(QStringLiteral("/var/lib/solvane-standin/store"));
        ASSERT_EQ(::chown(QFile::encodeName(store).constData(), kOwner, kOwner), 0);
        ASSERT_TRUE(writeFileWithMode(store + QStringLiteral("/runs.jsonl"), QByteArray(), 0600));
        ASSERT_EQ(::chown(QFile::encodeName(store + QStringLiteral("/runs.jsonl")).constData(), kOwner, kOwner), 0);
        // The tunnel program is the system's, where the re-rooted settings look.
        root.makeDir(QStringLiteral("/usr/bin"));
        ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/stunnel4"), root.file("/usr/bin/stunnel4")));

        const QString started = stage.start(root.makeDir(QStringLiteral("/classic-server")), kLogin, kPassword);
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();

        accounts = writeClassicAccount(home, kUser, kLogin, kPassword, kComputer);
        ASSERT_FALSE(accounts.isEmpty());
        docs = home + QStringLiteral("/docs");
        for (const QString &name : {QStringLiteral("a b.txt"), QStringLiteral("Ünïcödé ñ.txt"),
                                    QStringLiteral("sub dir/é c.txt"), QStringLiteral("sub dir/large.bin")}) {
            QByteArray bytes = "content of " + name.toUtf8() + '\n';
            if (name.endsWith(QLatin1String(".bin")))
                bytes = bytes.repeated(20000);
            ASSERT_TRUE(writeFileWithMode(docs + u'/' + name, bytes, 0644));
        }
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(handHomeToOwner(false));

        const QString settings = root.file(QStringLiteral("/etc/solvane/settings.plist"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
        ASSERT_TRUE(PropertyList::writeFile(settings, stage.settings()));
        ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);

        // The stand-in runs rsync through a wrapper that notes, for every
        // transfer, whether its destination folder was there when it
        // started (the machine's folder in the module for a backup).
        starts = root.file(QStringLiteral("/rsync-starts.log"));
        // While this file is there, transfers wait before they begin; while
        // the second is there, they then fail as an unreachable server's.
        gate = root.file(QStringLiteral("/rsync-gate"));
        unreachable = root.file(QStringLiteral("/rsync-unreachable"));
        ASSERT_TRUE(writeFileWithMode(starts, QByteArray(), 0600));
        ASSERT_EQ(::chown(QFile::encodeName(starts).constData(), kOwner, kOwner), 0);
        wrapper = root.file(QStringLiteral("/rsync-wrapper"));
        const QByteArray script = QStringLiteral("#!/bin/sh\n"
                                                 "for last in \"$@\"; do :; done\n"
                                                 "case \"$*\" in *--files-from=*)\n"
                                                 "  case \"$last\" in *::*) folder='%1' ;; *) folder=$last ;; esac\n"
                                                 "  if [ -d \"$folder\" ]; then state=present; else state=missing; fi\n"
                                                 "  echo \"$state $folder\" >> '%2'\n"
                                                 "  while [ -e '%3' ]; do sleep 0.1; done\n"
                                                 "  if [ -e '%4' ]; then exit 10; fi ;;\n"
                                                 "esac\n"
                                                 "exec /usr/bin/rsync \"$@\"\n")
                                      .arg(stage.module + u'/' + kComputer, starts, gate, unreachable)
                                      .toUtf8();
        ASSERT_TRUE(writeFileWithMode(wrapper, script, 0755));
        ASSERT_NO_FATAL_FAILURE(startStagedDaemon());
    }

    void startStagedDaemon()
    {
        // The engines' two-minute wait before a retry, shortened.
        ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "40"}, {"SVVORN_RSYNC", wrapper}}));
        ASSERT_TRUE(registerClient(kUser));
    }

    QList<QVariantMap> progressFrom(qsizetype from) const
    {
        QList<QVariantMap> out;
        for (qsizetype i = from; i < client->frames.size(); ++i)
            if (client->frames.at(i).value("type").toString() == QLatin1String("operationProgress"))
                out << client->frames.at(i);
        return out;
    }
    static int countOf(const QList<QVariantMap> &messages, int type)
    {
        int n = 0;
        for (const QVariantMap &m : messages)
            n += m.value("progressType").toInt() == type ? 1 : 0;
        return n;
    }
    // Runs one operation to its completion message, and a little beyond
    // (a second completion would come by then); returns its messages.
    QList<QVariantMap> runToCompletion(const QVariantMap &request)
    {
        const qsizetype from = client->frames.size();
        client->send("clientCoreOperation", request);
        EXPECT_TRUE(waitFor([&] { return countOf(progressFrom(from), 6) > 0; }, 120000)) << "no completion";
        // The job is gone before the next start; a second completion would
        // have come by then.
        waitFor([&] {
            return PropertyList::readDictionary(root.file("/var/lib/solvane/CurrentJobs.plist")).value(kUser).toList().isEmpty();
        }, 10000);
        waitFor([] { return false; }, 1500);
        return progressFrom(from);
    }
    static QVariantMap completionData(const QList<QVariantMap> &messages)
    {
        for (const QVariantMap &m : messages)
            if (m.value("progressType").toInt() == 6)
                return m.value("operationData").toMap();
        return QVariantMap();
    }
    QVariantMap request(int type, int detailed, const QVariantMap &operationData = {}) const
    {
        return QVariantMap{{"userName", kUser},           {"profileName", kProfile}, {"operationType", type},
                           {"operationDetailedType", detailed}, {"operationStartType", 0},  {"actionType", 0},
                           {"serverType", 3},             {"operationData", operationData}};
    }
    // A restore of every backed-up file of docs into target.
    QVariantMap restoreOfDocs(const QString &target) const
    {
        QVariantList set;
        for (const QString &name : original.keys())
            set << QVariantMap{{"FileName", u'/' + kComputer + docs + u'/' + name}, {"FileType", "File"}, {"fileSize", 0}};
        return request(2, 2, {{"restoreLocation", target}, {"restoreSetDictionary", QVariantMap()}, {"restoreSetSize", set}});
    }
    // A restore of the folder docs (its files found by a search of the
    // account) into target.
    QVariantMap restoreOfDocsFolder(const QString &target) const
    {
        const QVariantList set{QVariantMap{{"FileName", u'/' + kComputer + docs}, {"FileType", "Folder"}, {"fileSize", 0}}};
        return request(2, 2, {{"restoreLocation", target}, {"restoreSetDictionary", QVariantMap()}, {"restoreSetSize", set}});
    }
    // A restore that completed with every file of docs back, identical and
    // the user's.
    void checkRestored(const QList<QVariantMap> &restore, const QString &target)
    {
        const QVariantMap done = completionData(restore);
        EXPECT_EQ(done.value("completionStatus").toInt(), 0)
            << done.value("statsData").toMap().value("errorString").toString().toStdString();
        EXPECT_EQ(countOf(restore, 6), 1);
        EXPECT_EQ(done.value("statsData").toMap().value("fileCountSuccessForEngine").toString(), "4");
        EXPECT_TRUE(hashesBelow(target, QStringLiteral("/docs/")) == original)
            << hashesBelow(target, QStringLiteral("/docs/")).keys().join(u',').toStdString();
        QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            EXPECT_EQ(QFileInfo(it.next()).ownerId(), kOwner) << it.filePath().toStdString();
    }
    // The stand-in's transfer runs (logUploads false) or its uploads of
    // session logs into the module's log folder (true): their arguments,
    // and their environments' names.
    QList<QJsonObject> runs(bool logUploads = false) const
    {
        QList<QJsonObject> out;
        QFile f(store + QStringLiteral("/runs.jsonl"));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n')) {
                const QJsonObject run = QJsonDocument::fromJson(line).object();
                const QStringList arguments = strings(run.value("arguments"));
                if (arguments.contains(QStringLiteral("--progress"))
                    && arguments.last().contains(QLatin1String("::havrel/backup_restore_logs_do_not_delete/")) == logUploads)
                    out << run;
            }
        return out;
    }
    static QStringList strings(const QJsonValue &value)
    {
        QStringList out;
        for (const QJsonValue &v : value.toArray())
            out << v.toString();
        return out;
    }
    QString interactiveTrace() const
    {
        QFile f(root.file("/var/log/solvane/InteractiveTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void backUpAndCheckTheModule(const QList<QVariantMap> &messages)
    {
        const QVariantMap done = completionData(messages);
        EXPECT_EQ(done.value("completionStatus").toInt(), 0)
            << done.value("statsData").toMap().value("errorString").toString().toStdString();
        EXPECT_EQ(countOf(messages, 6), 1);
        const QVariantMap stats = done.value("statsData").toMap();
        EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), "4");
        EXPECT_EQ(stats.value("fileCountSuccessForEngine").toString(), "4");
        EXPECT_TRUE(hashesBelow(stage.module + u'/' + kComputer, QStringLiteral("/docs/")) == original)
            << hashesBelow(stage.module + u'/' + kComputer, QStringLiteral("/docs/")).keys().join(u',').toStdString();
    }

    // Enough small files for lists beyond the two engines' first ones.
    void addManyFiles()
    {
        for (int i = 0; i < 2500; ++i)
            ASSERT_TRUE(writeFileWithMode(docs + QStringLiteral("/many/f%1.txt").arg(i), QByteArray::number(i), 0644));
        ASSERT_TRUE(handHomeToOwner(false));
    }
    // The transfers the wrapper saw begin.
    qsizetype startsLogged() const
    {
        QFile f(starts);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : qsizetype(-1);
    }
    // A backup whose two engines' first transfers wait at the gate, paused
    // then; *from: the client's frames before its start.
    void startHeldThenPause(qsizetype *from)
    {
        ASSERT_TRUE(writeFileWithMode(gate, QByteArray(), 0644));
        *from = client->frames.size();
        client->send("clientCoreOperation", request(0, 0));
        ASSERT_TRUE(waitFor([&] { return startsLogged() == 2; }, 60000)) << "the two engines never began";
        QVariantMap pause = request(0, 0);
        pause.insert("actionType", 1);
        client->send("clientCoreOperation", pause);
        ASSERT_TRUE(waitFor([&] { return countOf(progressFrom(*from), 4) > 0; }, 15000)) << "no paused notice";
    }
    // The same with many files, whose hashes are kept as the original.
    void startManyHeldThenPause(qsizetype *from)
    {
        ASSERT_NO_FATAL_FAILURE(addManyFiles());
        original = hashesBelow(docs, QStringLiteral("/docs/"));
        ASSERT_EQ(original.size(), 2504);
        ASSERT_NO_FATAL_FAILURE(startHeldThenPause(from));
    }
    // The two engines' retries held by the pause, as the trace names them.
    qsizetype retriesHeld() const
    {
        return interactiveTrace().count(QRegularExpression("Retry of slice [01] held while the bandwidth is paused"));
    }
    // The daemon's backup tunnel dies and the paused backup's waiting
    // transfers go: they fail, and their retries are held by the pause.
    void killTunnelUntilTheRetriesAreHeld()
    {
        const qint64 tunnel = Processes::readPidFile(root.file("/run/solvane/tunnel/backup-stunnel.pid"));
        ASSERT_GT(tunnel, 0);
        ASSERT_EQ(::kill(pid_t(tunnel), SIGKILL), 0);
        ASSERT_TRUE(QFile::remove(gate));
        ASSERT_TRUE(waitFor([&] { return retriesHeld() == 2; }, 120000)) << "the retries were not held by the pause";
    }
    // The resume, and the backup's completion with every file.
    void resumeToCompletion(qsizetype from)
    {
        QVariantMap resume = request(0, 0);
        resume.insert("actionType", 2);
        client->send("clientCoreOperation", resume);
        ASSERT_TRUE(waitFor([&] { return countOf(progressFrom(from), 6) > 0; }, 180000)) << "the resumed backup never ended";
        const QVariantMap done = completionData(progressFrom(from));
        EXPECT_EQ(done.value("completionStatus").toInt(), 0)
            << done.value("statsData").toMap().value("errorString").toString().toStdString();
        EXPECT_EQ(done.value("statsData").toMap().value("fileCountSuccessForEngine").toString(), "2504");
    }

    ClassicServerStage stage;
    QString wrapper;
    QString store, docs, starts, gate, unreachable;
    QMap<QString, QByteArray> original;
};

TEST_F(ClassicEndToEnd, BackupAndRestoreGoThroughTheTlsTunnelWithThePasswordNeverOnACommandLine)
{
    original = hashesBelow(docs, QStringLiteral("/docs/"));
    ASSERT_EQ(original.size(), 4);
    const QList<QVariantMap> backup = runToCompletion(request(0, 0));
    backUpAndCheckTheModule(backup);
    EXPECT_EQ(countOf(backup, 3), 0) << "the backup retried";
    EXPECT_GE(stage.tlsConnections(), 1) << "the server's TLS end saw no connection";
    // The user's own backup, as a scheduled one, asked for an update of
    // the listing mirror with the set it backed up.
    const QVariantMap mirrorRequest =
        PropertyList::readDictionary(home + QStringLiteral("/.local/share/Solvane/BG.plist")).value(kUser).toMap();
    EXPECT_EQ(mirrorRequest.value("OpCode").toString(), "bckp");
    EXPECT_EQ(mirrorRequest.value("backupset").toStringList(), QStringList{docs});

    const QList<QJsonObject> backupRuns = runs();
    ASSERT_FALSE(backupRuns.isEmpty());
    for (const QJsonObject &run : backupRuns) {
        const QStringList arguments = strings(run.value("arguments"));
        EXPECT_EQ(arguments.at(arguments.size() - 2), QStringLiteral("--port=%1").arg(stage.backupTunnelPort))
            << "not through the backup tunnel";
        EXPECT_TRUE(arguments.last().startsWith(kLogin + QStringLiteral("@localhost::havrel/") + kComputer));
        EXPECT_FALSE((strings(run.value("argv")) + arguments).join(u' ').contains(kPassword));
        EXPECT_TRUE(strings(run.value("env")).contains("RSYNC_PASSWORD"));
    }
    // The backup's session log goes by rsync as well, into the module's log
    // folder, signed in with the login on the server's plain rsync port.
    const QString logs = stage.module + QStringLiteral("/backup_restore_logs_do_not_delete/") + kComputer;
    EXPECT_TRUE(waitFor([&] { return QDirIterator(logs, QDir::Files, QDirIterator::Subdirectories).hasNext(); }, 60000))
        << "no session log reached " << logs.toStdString();
    const QList<QJsonObject> logRuns = runs(true);
    ASSERT_FALSE(logRuns.isEmpty());
    for (const QJsonObject &run : logRuns) {
        const QStringList arguments = strings(run.value("arguments"));
        EXPECT_EQ(arguments.mid(0, 10), (QStringList{"--relative", "-z", "--compress", "-v", "-t", "--inplace", "--bwlimit=32765",
                                                     "--timeout=900", "--progress", "--block-size=30720"}))
            << arguments.join(u' ').toStdString();
        EXPECT_EQ(arguments.at(arguments.size() - 2), QStringLiteral("--port=%1").arg(stage.rsyncPort));
        EXPECT_TRUE(arguments.last().startsWith(kLogin + QStringLiteral("@127.0.0.1::havrel/backup_restore_logs_do_not_delete/")));
        EXPECT_TRUE(arguments.filter(QRegularExpression(QStringLiteral("^--(password-file|pvt-key|encode|backup-log)"))).isEmpty())
            << arguments.join(u' ').toStdString();
        EXPECT_FALSE((strings(run.value("argv")) + arguments).join(u' ').contains(kPassword));
        EXPECT_TRUE(strings(run.value("env")).contains("RSYNC_PASSWORD"));
    }

    // The source goes; a restore brings every file back, the user's own.
    ASSERT_TRUE(QDir(docs).removeRecursively());
    const int before = stage.tlsConnections();
    const QString target = home + QStringLiteral("/Restored");
    const QList<QVariantMap> restore = runToCompletion(restoreOfDocs(target));
    const QVariantMap done = completionData(restore);
    EXPECT_EQ(done.value("completionStatus").toInt(), 0)
        << done.value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_EQ(countOf(restore, 6), 1);
    EXPECT_TRUE(hashesBelow(target, QStringLiteral("/docs/")) == original)
        << hashesBelow(target, QStringLiteral("/docs/")).keys().join(u',').toStdString();
    QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        EXPECT_EQ(QFileInfo(it.next()).ownerId(), kOwner) << it.filePath().toStdString();
    EXPECT_GT(stage.tlsConnections(), before) << "the restore did not come through the tunnel";
    // The daemon's tunnels keep no log: their output is discarded.
    EXPECT_TRUE(QDir(root.file("/var/log/solvane")).entryList({"*stunnel*"}, QDir::Files).isEmpty())
        << QDir(root.file("/var/log/solvane")).entryList({"*stunnel*"}, QDir::Files).join(u' ').toStdString();
}

// A classic backup paused while its first two lists transfer holds its
// further lists back (its engines read no pause), and the resume starts
// them: the backup completes with every file.
TEST_F(ClassicEndToEnd, ListsHeldByAPauseStartAtTheResume)
{
    ASSERT_NO_FATAL_FAILURE(addManyFiles());
    qsizetype from = 0;
    ASSERT_NO_FATAL_FAILURE(startHeldThenPause(&from));
    ASSERT_TRUE(QFile::remove(gate));
    // Both engines end; no further list starts while paused.
    ASSERT_TRUE(waitFor([&] { return interactiveTrace().count("didCompleteEngineTaskWithEngineNumber") >= 2; }, 60000));
    waitFor([] { return false; }, 2000);
    EXPECT_EQ(startsLogged(), 2) << "a list started while paused";
    EXPECT_EQ(countOf(progressFrom(from), 6), 0) << "the paused backup ended";

    ASSERT_NO_FATAL_FAILURE(resumeToCompletion(from));
    EXPECT_GT(startsLogged(), 2);
    EXPECT_TRUE(QFileInfo::exists(stage.module + u'/' + kComputer + docs + QStringLiteral("/many/f2499.txt")));
}

// A paused backup whose tunnel dies: its engines (still transferring,
// they read no pause) fail, and their retries wait for the resume like the
// lists still to come. The tunnel's port is fixed and now free to anyone:
// each start after the resume goes only through a tunnel that holds it
// alone, here a fresh one (the port left free), and the backup completes
// with every file through it.
TEST_F(ClassicEndToEnd, APausedBackupWhoseTunnelDiesGoesOnAfterTheResumeThroughAFreshTunnel)
{
    qsizetype from = 0;
    ASSERT_NO_FATAL_FAILURE(startManyHeldThenPause(&from));
    const qint64 dead = Processes::readPidFile(root.file("/run/solvane/tunnel/backup-stunnel.pid"));

    ASSERT_NO_FATAL_FAILURE(killTunnelUntilTheRetriesAreHeld());
    const qsizetype startsHeld = startsLogged();
    const qsizetype runsHeld = runs().size();
    waitFor([] { return false; }, 3000);
    EXPECT_EQ(startsLogged(), startsHeld) << "a list started while paused";
    EXPECT_EQ(runs().size(), runsHeld) << "an engine ran while paused";
    EXPECT_EQ(countOf(progressFrom(from), 6), 0) << "the paused backup ended";

    const int tlsBefore = stage.tlsConnections();
    ASSERT_NO_FATAL_FAILURE(resumeToCompletion(from));
    EXPECT_TRUE(hashesBelow(stage.module + u'/' + kComputer, QStringLiteral("/docs/")) == original);
    const QList<QJsonObject> all = runs();
    const QStringList tunnel{QStringLiteral("--port=%1").arg(stage.backupTunnelPort),
                             kLogin + QStringLiteral("@localhost::havrel/") + kComputer};
    ASSERT_GT(all.size(), runsHeld);
    for (qsizetype i = runsHeld; i < all.size(); ++i) {
        const QStringList arguments = strings(all.at(i).value("arguments"));
        EXPECT_EQ(arguments.mid(arguments.size() - 2), tunnel) << "run " << i << ": " << arguments.join(u' ').toStdString();
    }
    EXPECT_GT(stage.tlsConnections(), tlsBefore) << "nothing went through a tunnel after the resume";
    const QString trace = interactiveTrace();
    static const QRegularExpression fresh(QStringLiteral("The backup tunnel holds its port %1 \\(process (\\d+)\\)").arg(stage.backupTunnelPort));
    QList<qint64> tunnels;
    for (QRegularExpressionMatchIterator it = fresh.globalMatch(trace); it.hasNext();)
        tunnels << it.next().captured(1).toLongLong();
    ASSERT_GE(tunnels.size(), 2) << "no fresh tunnel after the first";
    EXPECT_EQ(tunnels.first(), dead);
    EXPECT_NE(tunnels.last(), dead);
}

// The same dead tunnel, and another user takes its fixed port while the
// retries wait: the resumed starts find the port taken, nothing is sent
// there, and the backup fails naming the port (it does not go direct).
TEST_F(ClassicEndToEnd, APausedBackupWhoseDeadTunnelsPortAnotherUserTakesFailsAndSendsItNothing)
{
    qsizetype from = 0;
    ASSERT_NO_FATAL_FAILURE(startManyHeldThenPause(&from));
    ASSERT_NO_FATAL_FAILURE(killTunnelUntilTheRetriesAreHeld());
    OtherUsersListener taker;
    ASSERT_TRUE(taker.start("127.0.0.1", quint16(stage.backupTunnelPort))) << "the port cannot be taken";
    const qsizetype runsHeld = runs().size();

    QVariantMap resume = request(0, 0);
    resume.insert("actionType", 2);
    client->send("clientCoreOperation", resume);
    ASSERT_TRUE(waitFor([&] { return countOf(progressFrom(from), 6) > 0; }, 180000)) << "the resumed backup never ended";
    const QVariantMap done = completionData(progressFrom(from));
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << "not failed";
    EXPECT_TRUE(done.value("statsData").toMap().value("errorString").toString().contains(
        QStringLiteral("The secure connection to the server could not be set up: another program holds its local port %1.")
            .arg(stage.backupTunnelPort)))
        << done.value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_EQ(runs().size(), runsHeld) << "an engine ran after the resume";
    EXPECT_EQ(taker.received(), QByteArray()) << "a start went to the taken port";
}

// A stop of that paused backup while its retries wait ends it at once,
// cancelled, with nothing more run.
TEST_F(ClassicEndToEnd, AStopWhileAPausedBackupsRetriesWaitEndsItCancelled)
{
    ASSERT_NO_FATAL_FAILURE(addManyFiles());
    qsizetype from = 0;
    ASSERT_NO_FATAL_FAILURE(startHeldThenPause(&from));
    ASSERT_NO_FATAL_FAILURE(killTunnelUntilTheRetriesAreHeld());
    const qsizetype runsHeld = runs().size();
    QVariantMap stop = request(0, 0);
    stop.insert("actionType", 3);
    client->send("clientCoreOperation", stop);
    ASSERT_TRUE(waitFor([&] { return countOf(progressFrom(from), 6) > 0; }, 60000)) << "the stopped backup never ended";
    EXPECT_EQ(completionData(progressFrom(from)).value("completionStatus").toInt(), 2);
    // (The session log's upload that ends every run is no transfer.)
    waitFor([] { return false; }, 3000);
    EXPECT_EQ(runs().size(), runsHeld) << "an engine ran after the stop";
}

// A paused backup whose two running transfers fail: each engine's retry
// waits past its time for the resume (its utility would read no pause),
// and nothing starts meanwhile. The resume retries them with the bandwidth
// limit of the moment, and every file is stored whole.
TEST_F(ClassicEndToEnd, APausedBackupsFailedTransfersRetryOnlyAfterTheResume)
{
    qsizetype from = 0;
    ASSERT_NO_FATAL_FAILURE(startManyHeldThenPause(&from));
    ASSERT_TRUE(writeFileWithMode(unreachable, QByteArray(), 0644));
    ASSERT_TRUE(QFile::remove(gate));
    ASSERT_TRUE(waitFor([&] { return interactiveTrace().count("Entered in retrying mode") >= 2; }, 120000))
        << "the two engines never took their retry step";
    const qsizetype startsHeld = startsLogged();
    const qsizetype runsHeld = runs().size();
    EXPECT_EQ(startsHeld, 2);
    // Twice the retry's own wait: a retry that ignored the pause would
    // have started by now.
    waitFor([] { return false; }, 6000);
    EXPECT_EQ(startsLogged(), startsHeld) << "a transfer started while paused";
    EXPECT_EQ(runs().size(), runsHeld) << "the utility ran while paused";
    EXPECT_EQ(countOf(progressFrom(from), 6), 0) << "the paused backup ended";
    EXPECT_EQ(retriesHeld(), 2);
    ASSERT_TRUE(QFile::remove(unreachable));

    // A bandwidth change while paused is the limit the resume goes on with,
    // for the retries as for the lists still waiting.
    const QVariantMap bandwidth{{"JobType", "IntBackup"}, {"State", "BandwidthChanged"}, {"UserName", kUser},
                                {"Profile", kProfile},    {"Bandwidthvalue", 40}};
    client->send("BackupRestore", bandwidth);
    // A classic account's settings are its own entry of the daemon's file.
    ASSERT_TRUE(waitFor([&] {
        const QVariantMap preferences = PropertyList::readDictionary(root.file("/var/lib/solvane/DaemonPreferences.plist"));
        return preferences.value(kUser).toMap().value("BandwidthThrottleKey").toInt() == 40;
    }, 10000)) << "the bandwidth change was not kept";
    ASSERT_NO_FATAL_FAILURE(resumeToCompletion(from));
    EXPECT_GT(startsLogged(), startsHeld);
    EXPECT_EQ(interactiveTrace().count(QRegularExpression("Retry of slice [01] goes on at the resume")), 2);
    EXPECT_EQ(retriesHeld(), 2) << "a retry was held again";
    EXPECT_TRUE(hashesBelow(stage.module + u'/' + kComputer, QStringLiteral("/docs/")) == original);
    const QList<QJsonObject> all = runs();
    ASSERT_GT(all.size(), runsHeld);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QStringList arguments = strings(all.at(i).value("arguments"));
        if (arguments.filter(QRegularExpression("^--files-from=")).isEmpty())
            continue;
        EXPECT_TRUE(arguments.contains(i < runsHeld ? QStringLiteral("--bwlimit=32765") : QStringLiteral("--bwlimit=13106")))
            << "run " << i << ": " << arguments.join(u' ').toStdString();
    }
}

TEST_F(ClassicEndToEnd, WhenTheServersTlsEndIsGoneTheBackupGoesDirectForItselfAlone)
{
    original = hashesBelow(docs, QStringLiteral("/docs/"));
    stage.stopTls();

    const QList<QVariantMap> backup = runToCompletion(request(0, 0));
    backUpAndCheckTheModule(backup);
    EXPECT_GE(countOf(backup, 3), 1) << "no retry over the tunnel";
    const QString trace = interactiveTrace();
    // One relaunch of the whole pool, whichever engine asked first.
    EXPECT_EQ(trace.count(QRegularExpression(QStringLiteral("Relaunching \\d+ engines without TLS"))), 1);
    // The switch is not kept: a port blocked once must not send every
    // later run of the machine unencrypted.
    EXPECT_NE(PropertyList::readDictionary(root.file("/var/lib/solvane/DaemonPreferences.plist")).value("SKeyL"),
              QVariant(false));
    const QList<QJsonObject> backupRuns = runs();
    ASSERT_GE(backupRuns.size(), 5);
    // The retries over the tunnel stay on its port: the alternative port is
    // the server's, and on this machine anyone could be listening on it.
    for (const QJsonObject &run : backupRuns)
        EXPECT_FALSE(strings(run.value("arguments")).contains(QStringLiteral("--port=4437")));
    const QStringList last = strings(backupRuns.last().value("arguments"));
    EXPECT_EQ(last.mid(last.size() - 2),
              (QStringList{QStringLiteral("--port=%1").arg(stage.rsyncPort),
                           kLogin + QStringLiteral("@127.0.0.1::havrel/") + kComputer}));

    // The server's TLS end is back: the next restore goes through its
    // tunnel from its first run, and needs no retry.
    ASSERT_EQ(stage.startTls(), QString());
    ASSERT_TRUE(QDir(docs).removeRecursively());
    const qsizetype runsBefore = backupRuns.size();
    const QString target = home + QStringLiteral("/Restored");
    const QList<QVariantMap> restore = runToCompletion(restoreOfDocs(target));
    EXPECT_EQ(completionData(restore).value("completionStatus").toInt(), 0);
    EXPECT_EQ(countOf(restore, 3), 0);
    EXPECT_TRUE(hashesBelow(target, QStringLiteral("/docs/")) == original)
        << hashesBelow(target, QStringLiteral("/docs/")).keys().join(u',').toStdString();
    const QList<QJsonObject> all = runs();
    ASSERT_GT(all.size(), runsBefore);
    for (qsizetype i = runsBefore; i < all.size(); ++i)
        EXPECT_TRUE(strings(all.at(i).value("arguments")).contains(QStringLiteral("--port=%1").arg(stage.restoreTunnelPort)))
            << strings(all.at(i).value("arguments")).join(u' ').toStdString();
}

// Two engines of one operation start together; each run below finds its
// destination folder missing (the machine's folder on the server for the
// backups, the restore folder here for the restores), which rsync's
// receiver makes itself and fails on when the other engine made it first.
TEST_F(ClassicEndToEnd, EnginesStartingTogetherNeverRaceToMakeTheDestinationFolder)
{
    const QString machine = stage.module + u'/' + kComputer;
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        // Changed files, so that every run sends them all.
        for (const QString &name : {QStringLiteral("a b.txt"), QStringLiteral("Ünïcödé ñ.txt"),
                                    QStringLiteral("sub dir/é c.txt"), QStringLiteral("sub dir/large.bin")}) {
            QFile f(docs + u'/' + name);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write("run " + QByteArray::number(run) + '\n');
        }
        original = hashesBelow(docs, QStringLiteral("/docs/"));
        ASSERT_TRUE(!QFileInfo::exists(machine) || QDir(machine).removeRecursively());
        backUpAndCheckTheModule(runToCompletion(request(0, 0)));
    }
    const QString target = home + QStringLiteral("/Restored");
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(!QFileInfo::exists(target) || QDir(target).removeRecursively());
        checkRestored(runToCompletion(restoreOfDocs(target)), target);
    }
    EXPECT_FALSE(interactiveTrace().contains(QStringLiteral("File exists")));
    // Every engine found its destination made before it started.
    QFile log(starts);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_GE(lines.size(), 16);
    for (const QString &line : lines)
        EXPECT_TRUE(line.startsWith(QLatin1String("present "))) << line.toStdString();
}

TEST_F(ClassicEndToEnd, AFolderRestoreFindsTheFolderFilesOnTheServerAndBringsThemAllBack)
{
    original = hashesBelow(docs, QStringLiteral("/docs/"));
    backUpAndCheckTheModule(runToCompletion(request(0, 0)));
    ASSERT_TRUE(QDir(docs).removeRecursively());
    const QString target = home + QStringLiteral("/Restored");
    checkRestored(runToCompletion(restoreOfDocsFolder(target)), target);
}

// A restore whose set holds nothing fails with the reason, and the tunnel
// started for it does not outlive it: no engine ever ran, so only the end
// of the list creation can stop it.
TEST_F(ClassicEndToEnd, ARestoreWithNothingToRestoreFailsAndLeavesNoTunnelRunning)
{
    const QString pidFile = root.file("/run/solvane/tunnel/scheduler-stunnel.pid");
    const QString target = home + QStringLiteral("/Restored");
    const QList<QVariantMap> restore = runToCompletion(
        request(2, 2, {{"restoreLocation", target}, {"restoreSetDictionary", QVariantMap()}, {"restoreSetSize", QVariantList()}}));
    const QVariantMap done = completionData(restore);
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << "not failed";
    EXPECT_EQ(countOf(restore, 6), 1);
    EXPECT_TRUE(interactiveTrace().contains(QStringLiteral("There are no files to restore"))) << "not the empty set's failure";
    EXPECT_TRUE(runs().isEmpty()) << "an engine ran";
    // The tunnel's pid file goes when it is stopped; a tunnel left running
    // keeps it, naming a live process.
    QFile pid(pidFile);
    if (pid.open(QIODevice::ReadOnly)) {
        const pid_t left = pid_t(QString::fromUtf8(pid.readAll()).trimmed().toLongLong());
        EXPECT_FALSE(left > 0 && ::kill(left, 0) == 0) << "the restore tunnel " << left << " still runs";
    }
}

// A set whose folders hold no file gives the engines no list: the run fails
// and says why, from the window's operation and from a job alike, and no
// list reaches an engine.
TEST_F(ClassicEndToEnd, ASetThatYieldsNoListFailsWithItsReasonAndRunsNoTransfer)
{
    const QString reason = QStringLiteral("Unable to get the filelist due to following reasons:\n1. Empty or excluded "
                                          "folder(s) selected for Backup.\n2. Intermittent internet connection.");
    const struct {
        const char *what;
        QString folder;
    } cases[] = {
        {"an empty folder", home + QStringLiteral("/empty")},
        {"a folder of empty folders", home + QStringLiteral("/nested")},
    };
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/empty")));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/nested/a/b")));
    ASSERT_TRUE(handHomeToOwner(false));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeBackupSet({c.folder}));
        ASSERT_TRUE(handHomeToOwner(false));

        const QVariantMap done = completionData(runToCompletion(request(0, 0)));
        EXPECT_EQ(done.value("completionStatus").toInt(), 1) << "not failed";
        EXPECT_EQ(done.value("statsData").toMap().value("errorString").toString(), reason);
        EXPECT_EQ(done.value("statsData").toMap().value("failureKind").toString(), "other");

        const QList<QVariantMap> frames = OlderJobFrames::runOlder(
            *client, {{"JobType", "IntBackup"}, {"State", "Start"}, {"UserName", kUser}, {"Profile", kProfile}});
        ASSERT_FALSE(frames.isEmpty());
        // The run started before its walk found nothing.
        EXPECT_EQ(frames.first().value("State").toString(), "Start");
        EXPECT_EQ(frames.last().value("State").toString(), "FailWithError");
        EXPECT_EQ(frames.last().value("data").toMap().value("ErrorString").toString(), reason);
        EXPECT_EQ(frames.last().value("data").toMap().value("failureKind").toString(), "other");
        // Only the run that makes the machine's folder on the server may
        // have run; no list reached an engine.
        for (const QJsonObject &run : runs())
            EXPECT_FALSE(strings(run.value("arguments")).join(u' ').contains("--files-from"))
                << strings(run.value("arguments")).join(u' ').toStdString();
    }
}

// The server's TLS end goes away between a backup and a restore through
// the tunnel: the restore's engines keep failing, go direct, and each
// relaunched engine fetches from the module folder its first run named.
TEST_F(ClassicEndToEnd, ARestoreWhoseTunnelKeepsFailingRelaunchesDirectWithItsFirstRunsSource)
{
    original = hashesBelow(docs, QStringLiteral("/docs/"));
    backUpAndCheckTheModule(runToCompletion(request(0, 0)));
    ASSERT_TRUE(QDir(docs).removeRecursively());
    stage.stopTls();
    const qsizetype runsBefore = runs().size();

    const QString target = home + QStringLiteral("/Restored");
    const QList<QVariantMap> restore = runToCompletion(restoreOfDocs(target));
    checkRestored(restore, target);
    EXPECT_GE(countOf(restore, 3), 1) << "no retry over the tunnel";
    EXPECT_EQ(interactiveTrace().count(QRegularExpression(QStringLiteral("Relaunching \\d+ engines without TLS"))), 1);
    EXPECT_NE(PropertyList::readDictionary(root.file("/var/lib/solvane/DaemonPreferences.plist")).value("SKeyL"), QVariant(false));

    // Each run's source: "<user>@<host>::<module and folder>", last but one.
    const QList<QJsonObject> all = runs();
    QStringList tunnelled, direct;
    for (qsizetype i = runsBefore; i < all.size(); ++i) {
        const QStringList arguments = strings(all.at(i).value("arguments"));
        ASSERT_GE(arguments.size(), 3);
        const QString source = arguments.at(arguments.size() - 2);
        if (arguments.contains(QStringLiteral("--port=%1").arg(stage.restoreTunnelPort)))
            tunnelled << source;
        else if (arguments.contains(QStringLiteral("--port=%1").arg(stage.rsyncPort)))
            direct << source;
    }
    ASSERT_FALSE(tunnelled.isEmpty());
    ASSERT_FALSE(direct.isEmpty());
    const auto moduleOf = [](const QString &source) { return source.mid(source.indexOf(QLatin1String("::"))); };
    for (const QString &source : direct) {
        EXPECT_TRUE(source.startsWith(kLogin + QStringLiteral("@127.0.0.1::"))) << source.toStdString();
        EXPECT_EQ(moduleOf(source), moduleOf(tunnelled.first())) << source.toStdString();
    }
    EXPECT_FALSE(QFile::exists(root.file("/run/solvane/tunnel/scheduler-stunnel.pid")));
}

// The window's runs of a classic account trace their start, their list
// writers and, for a backup that has nothing to list, its end, in the
// order the run takes them (whatever the engines' outcome: the fixture's
// window path has no working utility).
TEST_F(ClassicEndToEnd, TheWindowsRunsTraceTheirStartsListsAndEnds)
{
    original = hashesBelow(docs, QStringLiteral("/docs/"));
    const QVariantMap common{{"State", "Start"}, {"UserName", kUser}, {"Profile", kProfile}};
    QVariantMap backup = common;
    backup.insert("JobType", "IntBackup");
    QVariantList set;
    for (const QString &name : original.keys())
        set << QVariantMap{{"FileName", u'/' + kComputer + docs + u'/' + name}, {"FileType", "File"}, {"fileSize", 0}};
    QVariantMap restore = common;
    restore.insert("JobType", "IntRestore");
    restore.insert("dragDrop", QVariantMap{{"restoreLocation", home + QStringLiteral("/Restored")},
                                           {"restoreFiles", QVariantMap()},
                                           {"restoreFilesSize", set}});
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/empty")));
    ASSERT_TRUE(handHomeToOwner(false));

    const struct Case {
        const char *what;
        QStringList backupSet; // backups only
        QVariantMap request;
        QStringList inOrder;   // trace lines of the run, in this order
        QStringList absent;
    } cases[] = {
        {"a backup of an empty set",
         {},
         backup,
         {"In ExecuteBackup", "Exit of ExecuteBackup: due to no files/folders in backupset"},
         {"Exit of ExecuteBackup", "In writeBackupSetList", "Start engine"}},
        // A set that yields no list still starts its walk, and no engine.
        {"a backup of an empty folder",
         {home + QStringLiteral("/empty")},
         backup,
         {"In ExecuteBackup", "Exit of ExecuteBackup", "operationDidFailWithError 3"},
         {"In writeBackupSetList", "Start engine"}},
        // The throttle is told first; the start then holds the walk, whose
        // list writer starts the engines through the tunnel opened before it.
        {"a backup",
         {docs},
         backup,
         {"initBandwidthThrottle:  Bandwidth Throttle Value 100", "Inside backupNow multipleMacFolder is", "In ExecuteBackup",
          "The run's tunnel listens on port", "In writeBackupSetList", "Exit of writeBackupSetList", "Exit of ExecuteBackup"},
         {"operationDidFailWithError 3", "In ExecuteRestore"}},
        {"a restore",
         {},
         restore,
         {"In ExecuteRestore", "The run's tunnel listens on port", "In writeRestoreSetList", "Exit of writeRestoreSetList",
          "Start engine 1"},
         {"In ExecuteBackup", "Exit of ExecuteBackup"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.request.value("JobType") == "IntBackup") {
            ASSERT_TRUE(writeBackupSet(c.backupSet));
            ASSERT_TRUE(handHomeToOwner(false));
        }
        const qsizetype from = interactiveTrace().size();
        ASSERT_FALSE(OlderJobFrames::runOlder(*client, c.request).isEmpty());
        // Read once the daemon has stopped as its unit stops it: some of
        // these lines are not flushed when written.
        daemon.stop();
        const QString trace = interactiveTrace().mid(from);
        ASSERT_NO_FATAL_FAILURE(startStagedDaemon());
        qsizetype at = -1;
        for (const QString &text : c.inOrder) {
            const qsizetype next = trace.indexOf(QStringLiteral(": %1").arg(text), at + 1);
            EXPECT_GT(next, at) << text.toStdString() << "\n" << trace.toStdString();
            at = std::max(at, next);
        }
        for (const QString &text : c.absent)
            EXPECT_FALSE(trace.contains(QStringLiteral(": %1 ").arg(text))) << text.toStdString();
    }
}


// Another program holds a classic operation's fixed tunnel port on one of
// the loopbacks before the window's backup or restore starts: nothing
// connects to it, no transfer runs, and the operation fails naming the
// taken port (it does not go direct). With the port free again, the next
// backup goes through the tunnel.
TEST_F(ClassicEndToEnd, AnOperationWhoseTunnelPortAnotherProgramHoldsFailsAndSendsItNothing)
{
    original = hashesBelow(docs, QStringLiteral("/docs/"));
    const struct {
        const char *what;
        const char *address;
        bool restore;
    } cases[] = {
        {"backup, 127.0.0.1 taken", "127.0.0.1", false},
        {"backup, ::1 taken", "::1", false},
        {"restore, 127.0.0.1 taken", "127.0.0.1", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (QByteArray(c.address) == "::1" && !StunnelLauncher::ipv6LoopbackUsable())
            continue; // no IPv6 loopback here: the tunnel does not listen there
        const quint16 port = quint16(c.restore ? stage.restoreTunnelPort : stage.backupTunnelPort);
        const int intruder = listenOnLoopback(c.address, port);
        ASSERT_GE(intruder, 0) << "the port cannot be taken";
        const int tlsBefore = stage.tlsConnections();
        const QVariantMap done =
            completionData(runToCompletion(c.restore ? restoreOfDocs(home + QStringLiteral("/Restored")) : request(0, 0)));
        const QString reason = QStringLiteral("The secure connection to the server could not be set up: another program "
                                              "holds its local port %1.")
                                   .arg(port);
        EXPECT_EQ(done.value("completionStatus").toInt(), 1) << "not failed";
        EXPECT_EQ(done.value("statsData").toMap().value("errorString").toString(),
                  QStringLiteral("Unable to perform the %1 operation.\n").arg(c.restore ? "restore" : "backup") + reason);
        EXPECT_FALSE(someoneConnected(intruder)) << "something connected to the taken port";
        ::close(intruder);
        // No utility run was pointed at the port (the session log goes to
        // the server's plain port, as always), and none went direct.
        QFile all(store + QStringLiteral("/runs.jsonl"));
        ASSERT_TRUE(all.open(QIODevice::ReadOnly));
        const QByteArray logged = all.readAll();
        EXPECT_FALSE(logged.contains(QStringLiteral("\"--port=%1\"").arg(port).toUtf8()));
        EXPECT_TRUE(runs().isEmpty()) << "a transfer ran";
        EXPECT_EQ(stage.tlsConnections(), tlsBefore);
        // The session log names the reason too.
        const auto logNamesIt = [&] {
            QDirIterator it(stage.module + QStringLiteral("/backup_restore_logs_do_not_delete"), QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                if (f.open(QIODevice::ReadOnly) && f.readAll().contains(reason.toUtf8()))
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(waitFor(logNamesIt, 60000)) << "no session log names the reason";
        // Our tunnel did not stay running.
        const QString pidFile = root.file(c.restore ? "/run/solvane/tunnel/scheduler-stunnel.pid" : "/run/solvane/tunnel/backup-stunnel.pid");
        EXPECT_FALSE(QFileInfo::exists(pidFile)) << pidFile.toStdString();
    }

    const QList<QVariantMap> backup = runToCompletion(request(0, 0));
    backUpAndCheckTheModule(backup);
    EXPECT_GE(stage.tlsConnections(), 1) << "the backup did not go through the tunnel";
    for (const QJsonObject &run : runs())
        EXPECT_EQ(strings(run.value("arguments")).at(strings(run.value("arguments")).size() - 2),
                  QStringLiteral("--port=%1").arg(stage.backupTunnelPort));
}

#endif

} // namespace
