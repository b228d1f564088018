// The application's own classic-account driver: its command-line, deal and
// quota tables, and real runs of the rsync-protocol utility (the rsync-shim
// on Debian's rsync) against a real rsync daemon behind a real stunnel4
// server, through the application's own tunnel.
#include "EventLoopWait.h"
#include "LoopbackListener.h"
#include "../../daemon/ClassicServerStage.h"

#include "TestRoot.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "rsync/ClassicRsyncRules.h"
#include "usersettings/BandwidthSettings.h"
#include "settingskeys/Program.h"
#include "settingskeys/HVLocalizedString.h"
#include "vorn/SVRBackupManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kLogin = QStringLiteral("alice");
const QString kPassword = QStringLiteral("pa55 w&rd");

QString shimPath()
{
#ifdef RSYNC_SHIM
    return QStringLiteral(RSYNC_SHIM);
#else
    return QString();
#endif
}

struct Delegate : VornBackupRestoreHandler {
    QStringList events;
    QString failure;
    QStringList fileErrors;
    int records = 0;
    int listed = 0;
    bool ended = false;
    void operationDidStart() override { events << "start"; }
    void operationDidFinishFileListGeneration(qint64) override { ++listed; }
    void operationDidReceiveData(const QVariantMap &) override { ++records; }
    void operationDidReceiveErrors(const QString &text, const QString &path) override { fileErrors << path + ": " + text; }
    void operationDidFinishSuccessfully() override { end("success"); }
    void operationDidFailWithError(const QString &text) override
    {
        failure = text;
        end("failure");
    }
    void operationDidFailWithOverQuota(const QString &text) override
    {
        failure = text;
        end("overquota");
    }
    void operationDidCancel() override { end("cancel"); }
    void operationStartedRetrying() override { events << "retry"; }
    void end(const char *what)
    {
        events << what;
        ended = true;
    }
};

QMap<QString, QByteArray> hashes(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        out.insert(path.mid(folder.size()), QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
    }
    return out;
}

bool processRuns(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

TEST(SVRBackupManagerTables, CommandLinesBandwidthDealingAndTunnelChoice)
{
    SVRBackupManager::Line l;
    l.executable = "/u/rsync-shim";
    l.user = "alice";
    l.server = "10.0.0.5";
    l.port = "43720";
    l.tunnel = true;
    l.destination = "/mac";
    l.errorFile = "/op/ErrorA";
    l.inputList = "/op/SourceA";
    l.cancelFile = "/op/intCancel";
    l.bandwidth = ClassicRsync::bandwidthLimit("100");
    EXPECT_EQ(SVRBackupManager::commandLine(l),
              (QStringList{"/u/rsync-shim", "--compress", "-v", "-t", "--inplace", "--bwlimit=32765", "--relative",
                           "--timeout=900", "--port=43720", "--errlog-from=/op/ErrorA", "--progress", "--block-size=30720",
                           "--files-from=/op/SourceA", "--chk-cancel=/op/intCancel", "/", "alice@localhost::havrel/mac"}));
    l.restart = true;
    l.tunnel = false;
    l.port = "65368";
    const QStringList restart = SVRBackupManager::commandLine(l);
    EXPECT_EQ(restart.mid(5, 2), (QStringList{"--relative", "--bwlimit=32765"}));
    EXPECT_EQ(restart.last(), "alice@10.0.0.5::havrel/mac") << "direct, and never a \"//\" in the module's path";
    EXPECT_EQ(SVRBackupManager::sizeCheckCommandLine(l, 1).at(3), "-J");

    l.restore = true;
    l.byName = true;
    l.restoreTarget = "/home/u/out";
    const QStringList restore = SVRBackupManager::commandLine(l);
    EXPECT_EQ(restore.mid(0, 6), (QStringList{"/u/rsync-shim", "--compress", "-v", "-t", "--no-relative", "--timeout=900"}));
    EXPECT_EQ(restore.mid(restore.size() - 2), (QStringList{"alice@10.0.0.5::havrel/", "/home/u/out"}));
    EXPECT_FALSE(restore.join(' ').contains("bwlimit"));

    // The throttle: ceil(p x 327.65) in single precision.
    const QList<QPair<QString, qint64>> rates{{"100", 32765}, {"50", 16383}, {"1", 328}, {"", 0}, {"x", 0}, {"-1", -327}};
    for (const auto &[text, rate] : rates)
        EXPECT_EQ(ClassicRsync::bandwidthLimit(text), rate) << text.toStdString();

    // Dealt alternately, the first to engine two; cut at the list size;
    // the rest engine one's first.
    const auto lists = SVRBackupManager::deal({"a", "b", "c", "d", "e"}, 2);
    ASSERT_EQ(lists.size(), 3);
    EXPECT_EQ(lists[0], (QPair<int, QStringList>{2, {"a", "c"}}));
    EXPECT_EQ(lists[1], (QPair<int, QStringList>{1, {"b", "d"}}));
    EXPECT_EQ(lists[2], (QPair<int, QStringList>{2, {"e"}}));

    // The percentage the user's setting gives now.
    BandwidthSettings::Values v;
    v.throttle = 70;
    EXPECT_EQ(v.percentNow(true), 70);
    v.autoPause = true;
    EXPECT_EQ(v.percentNow(false), v.inUse);
    EXPECT_EQ(v.percentNow(true), v.idle);

    // "SKeyL" absent: the tunnel; present: its value.
    TestRoot root;
    const QString plist = root.file("/prefs.plist");
    EXPECT_TRUE(SVRBackupManager::shouldEnableSSL(plist));
    PropertyList::writeFile(plist, QVariantMap{{"SKeyL", false}});
    EXPECT_FALSE(SVRBackupManager::shouldEnableSSL(plist));
    PropertyList::writeFile(plist, QVariantMap{{"SKeyL", true}});
    EXPECT_TRUE(SVRBackupManager::shouldEnableSSL(plist));
}

TEST(SVRBackupManagerTables, TheQuotaCutKeepsChangedFilesAndTheNewOnesThatFit)
{
    const QHash<QString, qint64> sizes{{"/a", 3 << 20}, {"/b", 5 << 20}, {"/c", (1 << 20) - 1}, {"/d", 2 << 20}};
    auto size = [&](const QString &p) { return sizes.value(p); };
    struct Case {
        double freeMB;
        QStringList kept;
        QStringList dropped;
    } cases[] = {
        {100, {"/inc", "/a", "/b", "/c", "/d"}, {}},
        {5, {"/inc", "/a", "/c", "/d"}, {"/b"}},
        {0, {"/inc", "/c"}, {"/a", "/b", "/d"}}, // under a whole megabyte counts 0
    };
    for (const Case &c : cases) {
        const ClassicRsync::Fit fit = ClassicRsync::fitToQuota({"/inc", "", " "}, {"a", "/b", "/c", "", "/d"}, c.freeMB, size);
        EXPECT_EQ(fit.list, c.kept) << c.freeMB;
        EXPECT_EQ(fit.dropped, c.dropped) << c.freeMB;
    }
}

class SVRBackupManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString skip = ClassicServerStage::skipReason();
        if (!skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        if (shimPath().isEmpty())
            GTEST_SKIP() << "the rsync-shim is not built";
        Program::setKind(ProgramKind::Application);
        mRoot = std::make_unique<TestRoot>();
        mStage = std::make_unique<ClassicServerStage>();
        const QString why = mStage->start(mRoot->makeDir("/server"), kLogin, kPassword);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        mTable = PropertyList::readFile(SettingsKeyTable::builtInPath(int(ProgramKind::Application))).toMap();
        mTable.insert("STunnelAcceptPort", QString::number(freeListenPort()));
        mTable.insert("STunnelServerPort", QString::number(mStage->tlsPort));
        mTable.insert("RsyncDirectPort", QString::number(mStage->rsyncPort));
        const QString path = mRoot->file("/settings-table.plist");
        ASSERT_TRUE(PropertyList::writeFile(path, mTable));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(path));
        // The tunnel program is the system's: the re-rooted path points at it.
        mRoot->makeDir("/usr/bin");
        QFile::link(QStringLiteral("/usr/bin/stunnel4"), mRoot->file("/usr/bin/stunnel4"));
        mHome = mRoot->makeDir("/home/tester");
    }
    void TearDown() override
    {
        StunnelLauncher::stop();
        mStage.reset();
        SettingsKeyTable::reset();
        mRoot.reset();
        Program::setKind(ProgramKind::Daemon);
    }

    void configure(SVRBackupManager &driver, Delegate &delegate, const std::optional<double> &quota = std::nullopt)
    {
        SVRBackupManager::Account account;
        account.userName = kLogin;
        account.server = QStringLiteral("127.0.0.1");
        account.password = kPassword;
        account.availableQuotaMB = quota;
        driver.setAccount(account);
        driver.setDelegate(&delegate);
        driver.setExecutorPath(shimPath());
        driver.setApplicationSupportFolder(mHome + "/.local/share/Solvane/Accounts/alice");
        driver.setDirectPort(QString::number(mStage->rsyncPort));
        driver.setDestinationPath("/mac");
        driver.setFilterUser(kLogin, QStringLiteral("tester"));
    }

    // The tunnel of the next run on a port free now: the port a finished
    // run's tunnel gave up may have been bound by another program since.
    void freshTunnelPort()
    {
        mTable.insert("STunnelAcceptPort", QString::number(freeListenPort()));
        const QString path = mRoot->file("/settings-table.plist");
        ASSERT_TRUE(PropertyList::writeFile(path, mTable));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(path));
    }

    QString files(int count, int bytes = 2000)
    {
        const QString folder = mRoot->makeDir("/home/tester/docs");
        for (int i = 0; i < count; ++i)
            mRoot->writeFile(QStringLiteral("/home/tester/docs/sub%1/f%2.txt").arg(i % 3).arg(i),
                             QByteArray(bytes + i, char('a' + i % 26)));
        return folder;
    }

    bool run(SVRBackupManager &driver, Delegate &delegate, Timing::FakeClock *clock = nullptr)
    {
        QDeadlineTimer deadline(240000);
        while (!delegate.ended && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (clock)
                clock->advance(250);
        }
        return delegate.ended;
    }

    // The utility as a script: body runs first, then the real utility
    // with the run's arguments ($SHIM).
    QString wrapper(const QString &name, const QString &body)
    {
        const QString path = mRoot->file("/bin/" + name);
        mRoot->writeFile("/bin/" + name, ("#!/bin/bash\nSHIM='" + shimPath() + "'\n" + body + "\nexec \"$SHIM\" \"$@\"\n").toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        return path;
    }
    // A utility from which the file named `name` vanishes between its
    // listing and its sending: the list goes without it, then rsync's words
    // on it (after them, `where`: the server's " (in havrel)"), exit 24.
    QString vanishing(const QString &name, const QString &where = {})
    {
        return wrapper("vanish.sh", "GONE='/" + name + "$'; WHERE='" + where + R"sh('
list=; err=
for a in "$@"; do
  case "$a" in --files-from=*) list="${a#--files-from=}";; --errlog-from=*) err="${a#--errlog-from=}";; esac
done
if [ -n "$list" ] && grep -q "$GONE" "$list"; then
  gone=$(grep "$GONE" "$list"); grep -v "$GONE" "$list" > "$list.kept"
  args=(); for a in "$@"; do case "$a" in --files-from=*) args+=("--files-from=$list.kept");; *) args+=("$a");; esac; done
  "$SHIM" "${args[@]}" || exit $?
  words="file has vanished: \"$gone\"$WHERE
rsync warning: some files vanished before they could be transferred (code 24) at main.c(1338) [sender=3.2.7]"
  [ -n "$err" ] && echo "$words" >> "$err"; echo "$words" >&2
  exit 24
fi)sh");
    }
    // The files of a folder of n, backed up: the folder.
    QString backedUp(int n)
    {
        const QString docs = files(n);
        SVRBackupManager backup;
        Delegate delegate;
        configure(backup, delegate);
        backup.setUseTunnel(false);
        backup.setFileFolderSetForOperation({docs});
        backup.startBackup();
        EXPECT_TRUE(run(backup, delegate));
        EXPECT_EQ(delegate.events.value(delegate.events.size() - 1), "success") << delegate.failure.toStdString();
        return docs;
    }
    // Runs with the fake clock far ahead each turn, so retries' waits pass.
    bool runRetrying(SVRBackupManager &driver, Delegate &delegate)
    {
        Timing::FakeClock clock;
        Timing::setClock(&clock);
        QDeadlineTimer deadline(240000);
        while (!delegate.ended && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            clock.advance(5000);
        }
        Timing::setClock(nullptr);
        return delegate.ended;
    }

    std::unique_ptr<TestRoot> mRoot;
    std::unique_ptr<ClassicServerStage> mStage;
    QVariantMap mTable;
    QString mHome;
};

TEST_F(SVRBackupManagerTest, BacksUpThroughTheTunnelIntoTheModuleAndStopsTheTunnelByItsPid)
{
    const QString docs = files(30);
    SVRBackupManager driver;
    Delegate delegate;
    configure(driver, delegate);
    driver.setUseTunnel(true);
    driver.setFileFolderSetForOperation({docs});
    // The user lowers the throttle during the run: the throttle file
    // follows for the next engine start.
    driver.setBandwidthSource([] { return 50; });
    const int connections = mStage->tlsConnections();
    driver.startBackup();
    const qint64 tunnel = driver.tunnelPid();
    EXPECT_TRUE(processRuns(tunnel)) << "the tunnel runs during the backup";
    ASSERT_TRUE(run(driver, delegate));
    EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString() << delegate.fileErrors.join('\n').toStdString();
    EXPECT_EQ(driver.succesFileCount(), 30);
    EXPECT_EQ(driver.filesConsideredForBackup(), 30);
    EXPECT_GT(delegate.records, 0);
    EXPECT_EQ(hashes(mStage->module + "/mac" + docs), hashes(docs));
    EXPECT_GT(mStage->tlsConnections(), connections) << "the transfer went through the TLS server";
    EXPECT_TRUE(waitFor([&] { return !processRuns(tunnel); }, 10000)) << "the tunnel is stopped after the run";
    EXPECT_EQ(StunnelLauncher::runningPid(), 0);

    // Two engines, each on its own list, through the tunnel's port; the
    // password never on a command line.
    QStringList sources;
    for (const QStringList &args : driver.startedCommandLines()) {
        EXPECT_FALSE(args.join(' ').contains("pa55")) << args.join(' ').toStdString();
        EXPECT_TRUE(args.contains("--port=" + mTable.value("STunnelAcceptPort").toString()));
        EXPECT_EQ(args.last(), "alice@localhost::havrel/mac");
        for (const QString &a : args)
            if (a.startsWith("--files-from="))
                sources << QFileInfo(a.mid(13)).fileName();
    }
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (QStringList{"SourceA", "SourceB"}));
    EXPECT_FALSE(qEnvironmentVariableIsSet("RSYNC_PASSWORD")) << "the password is the children's alone";
    const auto first = std::find_if(driver.startedCommandLines().begin(), driver.startedCommandLines().end(),
                                    [](const QStringList &a) { return a.join(' ').contains("--files-from="); });
    ASSERT_NE(first, driver.startedCommandLines().end());
    EXPECT_TRUE(first->contains("--bwlimit=32765")) << first->join(' ').toStdString();
    QFile throttle(driver.operationFolder() + "/HVThrottle");
    ASSERT_TRUE(throttle.open(QIODevice::ReadOnly));
    EXPECT_EQ(throttle.readAll(), "50");

    // A restore of the backed-up files, by their module paths, into a new
    // folder: equal files.
    freshTunnelPort();
    SVRBackupManager restore;
    Delegate restored;
    configure(restore, restored);
    restore.setUseTunnel(true);
    restore.setRestore(true);
    const QString out = mRoot->makeDir("/home/tester/out");
    restore.setBackupSourceFolder(out);
    ASSERT_TRUE(restore.createTempFilePaths());
    QStringList paths;
    for (const QString &p : hashes(docs).keys())
        paths << "/mac" + docs + p;
    restore.startRestore(paths);
    ASSERT_TRUE(run(restore, restored));
    EXPECT_EQ(restored.events.last(), "success") << restored.failure.toStdString();
    EXPECT_EQ(hashes(out + "/mac" + docs), hashes(docs));

    // Files only: by their names; nothing found: the no-files failure.
    SVRBackupManager byName;
    Delegate named;
    configure(byName, named);
    byName.setUseTunnel(false);
    byName.setRestore(true);
    const QString flat = mRoot->makeDir("/home/tester/flat");
    byName.setBackupSourceFolder(flat);
    byName.startRestore({VornBackupManager::restoreMarker(), "/mac" + docs + "/sub0/f0.txt", "/mac" + docs + "/sub1/f1.txt"});
    ASSERT_TRUE(run(byName, named));
    EXPECT_EQ(named.events.last(), "success") << named.failure.toStdString();
    EXPECT_EQ(QDir(flat).entryList(QDir::Files), (QStringList{"f0.txt", "f1.txt"}));
    EXPECT_TRUE(byName.startedCommandLines().first().contains("--no-relative"));

    SVRBackupManager nothing;
    Delegate none;
    configure(nothing, none);
    nothing.setUseTunnel(false);
    nothing.setRestore(true);
    nothing.setBackupSourceFolder(flat);
    nothing.startRestore({});
    EXPECT_EQ(none.failure, VornBackupManager::noFilesToRestoreText());
}

// Another program holds the tunnel's fixed port: the run fails at once
// naming it, runs no utility (neither at that port nor direct), and the
// holder gets no connection.
TEST_F(SVRBackupManagerTest, ARunWhoseTunnelPortAnotherProgramHoldsFailsAndRunsNoUtility)
{
    const QString docs = files(2);
    freshTunnelPort();
    const quint16 port = mTable.value("STunnelAcceptPort").toString().toUShort();
    const int holder = listenOnLoopback("127.0.0.1", port);
    ASSERT_GE(holder, 0);
    SVRBackupManager driver;
    Delegate delegate;
    configure(driver, delegate);
    driver.setUseTunnel(true);
    driver.setFileFolderSetForOperation({docs});
    driver.startBackup();
    ASSERT_TRUE(run(driver, delegate));
    EXPECT_EQ(delegate.events.last(), "failure");
    EXPECT_EQ(delegate.failure,
              QStringLiteral("The secure connection to the server could not be set up: another program holds its local "
                             "port %1.")
                  .arg(port));
    EXPECT_TRUE(driver.startedCommandLines().isEmpty());
    EXPECT_EQ(StunnelLauncher::runningPid(), 0);
    EXPECT_FALSE(someoneConnected(holder));
    ::close(holder);
}

// The tunnel dies while the engine's first try is on its way, and the
// engine's connection with it (the try fails as a lost connection does,
// having sent nothing). Another user may take the fixed port before the
// retry: the retry goes only through a tunnel of ours that holds the port
// alone (a fresh one, the port left free), or, the port taken, not at all:
// the run fails naming the port and the taker receives nothing.
TEST_F(SVRBackupManagerTest, ARetryAfterTheTunnelDiedGoesOnlyThroughAFreshTunnelHoldingItsPort)
{
    const QString docs = files(1);
    const struct {
        const char *what;
        bool taken;
    } cases[] = {{"the port left free", false}, {"the port taken by another user", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        freshTunnelPort();
        const quint16 port = mTable.value("STunnelAcceptPort").toString().toUShort();
        const QString mark = mRoot->file("/first-try"), go = mRoot->file("/first-try-go");
        QDir(mark).removeRecursively();
        QFile::remove(go);
        const QString utility = wrapper(
            "dies.sh", QStringLiteral("case \"$*\" in *--files-from=*)\n"
                                      "  if mkdir '%1' 2>/dev/null; then\n"
                                      "    while [ ! -e '%2' ]; do sleep 0.05; done\n"
                                      "    echo 'rsync error: error in rsync protocol data stream (code 12) at io.c(231)' >&2\n"
                                      "    exit 12\n"
                                      "  fi;;\n"
                                      "esac")
                           .arg(mark, go));
        SVRBackupManager driver;
        Delegate delegate;
        configure(driver, delegate);
        driver.setExecutorPath(utility);
        driver.setUseTunnel(true);
        driver.setFileFolderSetForOperation({docs});
        Timing::FakeClock clock;
        Timing::setClock(&clock);
        driver.startBackup();
        const qint64 first = driver.tunnelPid();
        ASSERT_TRUE(processRuns(first));
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(mark) || delegate.ended; }, 60000)) << "no engine started";
        ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
        ASSERT_TRUE(waitFor([&] { return !QFile::exists(QStringLiteral("/proc/%1/fd/0").arg(first)); }, 10000));
        OtherUsersListener taker;
        if (c.taken)
            ASSERT_TRUE(taker.start("127.0.0.1", port)) << "the port cannot be taken";
        const int connections = mStage->tlsConnections();
        mRoot->writeFile("/first-try-go", "");
        QDeadlineTimer deadline(240000);
        while (!delegate.ended && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            clock.advance(5000);
        }
        Timing::setClock(nullptr);
        ASSERT_TRUE(delegate.ended);
        EXPECT_GE(driver.retryCount(0) + driver.retryCount(1), 1) << "the first try did not fail into a retry";
        if (c.taken) {
            EXPECT_EQ(delegate.events.last(), "failure");
            EXPECT_EQ(delegate.failure, StunnelLauncher::unusableText(StunnelLauncher::defaultFiles(), true));
            EXPECT_EQ(taker.received(), QByteArray()) << "a retry went to the taken port";
        } else {
            EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();
            EXPECT_TRUE(driver.usesTunnel()) << "the retry did not go through a fresh tunnel";
            EXPECT_GT(mStage->tlsConnections(), connections);
            EXPECT_EQ(hashes(mStage->module + "/mac" + docs), hashes(docs));
        }
        EXPECT_EQ(StunnelLauncher::runningPid(), 0) << "a tunnel outlived the run";
    }
}

TEST_F(SVRBackupManagerTest, WithTheTunnelDownTheRunGoesDirectAfterTheThirdRetryForItselfOnly)
{
    const QString docs = files(6);
    const QString prefs = mRoot->file("/prefs.plist");
    mStage->stopTls();
    SVRBackupManager driver;
    Delegate delegate;
    configure(driver, delegate);
    driver.setUseTunnel(SVRBackupManager::shouldEnableSSL(prefs));
    driver.setFileFolderSetForOperation({docs});
    driver.startBackup();
    ASSERT_TRUE(driver.usesTunnel());
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    const bool ended = run(driver, delegate, &clock);
    Timing::setClock(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();
    EXPECT_FALSE(driver.usesTunnel());
    EXPECT_GE(std::max(driver.retryCount(0), driver.retryCount(1)), 4) << "three retries through the tunnel, then direct";
    EXPECT_EQ(hashes(mStage->module + "/mac" + docs), hashes(docs));
    const QStringList last = driver.startedCommandLines().last();
    EXPECT_TRUE(last.contains("--port=" + QString::number(mStage->rsyncPort))) << last.join(' ').toStdString();
    EXPECT_EQ(last.last(), "alice@127.0.0.1::havrel/mac");
    EXPECT_EQ(StunnelLauncher::runningPid(), 0);
    // The fallback is this run's: nothing was stored, and the next run
    // tunnels again.
    EXPECT_FALSE(QFile::exists(prefs));
    ASSERT_TRUE(mStage->startTls().isEmpty());
    mRoot->writeFile("/home/tester/docs/new.txt", "new");
    freshTunnelPort();
    SVRBackupManager next;
    Delegate again;
    configure(next, again);
    next.setUseTunnel(SVRBackupManager::shouldEnableSSL(prefs));
    next.setFileFolderSetForOperation({docs});
    const int connections = mStage->tlsConnections();
    next.startBackup();
    EXPECT_TRUE(next.usesTunnel());
    ASSERT_TRUE(run(next, again));
    EXPECT_EQ(again.events.last(), "success") << again.failure.toStdString();
    EXPECT_GT(mStage->tlsConnections(), connections);
    EXPECT_EQ(next.retryCount(0) + next.retryCount(1), 0);
}

TEST_F(SVRBackupManagerTest, TheSizeCheckCutsAListToTheFreeQuotaAndAnUnknownQuotaCutsNothing)
{
    // Four files of 2 MB: with 5 MB free, two go and two are left out.
    const QString docs = mRoot->makeDir("/home/tester/docs");
    for (int i = 0; i < 4; ++i)
        mRoot->writeFile(QStringLiteral("/home/tester/docs/big%1.bin").arg(i), QByteArray(2 << 20, char('0' + i)));
    SVRBackupManager driver;
    Delegate delegate;
    configure(driver, delegate, 5.0);
    driver.setUseTunnel(false);
    driver.setFileFolderSetForOperation({docs});
    driver.startBackup();
    ASSERT_TRUE(run(driver, delegate));
    EXPECT_EQ(delegate.events.last(), "failure") << "files left out are failures, never a silent success";
    EXPECT_EQ(driver.leftOut().size(), 2) << driver.leftOut().join(' ').toStdString();
    EXPECT_EQ(driver.failureFileCount(), 2);
    EXPECT_EQ(delegate.fileErrors.size(), 2);
    EXPECT_EQ(hashes(mStage->module + "/mac" + docs).size(), 2);
    int checks = 0;
    for (const QStringList &args : driver.startedCommandLines())
        checks += args.contains("-j") || args.contains("-J");
    EXPECT_EQ(checks, 2) << "one size check per engine start";

    // No known quota: no size check, nothing cut.
    QDir(mStage->module).removeRecursively();
    QDir().mkpath(mStage->module);
    SVRBackupManager unknown;
    Delegate all;
    configure(unknown, all);
    unknown.setUseTunnel(false);
    unknown.setFileFolderSetForOperation({docs});
    unknown.startBackup();
    ASSERT_TRUE(run(unknown, all));
    EXPECT_EQ(all.events.last(), "success") << all.failure.toStdString();
    EXPECT_EQ(hashes(mStage->module + "/mac" + docs), hashes(docs));
}

TEST_F(SVRBackupManagerTest, AWrongPasswordEndsTheRunAtOnceWithoutRetries)
{
    const QString docs = files(4);
    SVRBackupManager driver;
    Delegate delegate;
    configure(driver, delegate);
    SVRBackupManager::Account account;
    account.userName = kLogin;
    account.server = QStringLiteral("127.0.0.1");
    account.password = QStringLiteral("wrong");
    driver.setAccount(account);
    driver.setUseTunnel(false);
    driver.setFileFolderSetForOperation({docs});
    driver.startBackup();
    // No fake clock: a retry would wait a real minute and the run would not
    // end in time.
    QDeadlineTimer deadline(30000);
    while (!delegate.ended && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(delegate.ended);
    EXPECT_EQ(delegate.failure, "Error: Password Mismatch");
    EXPECT_EQ(driver.errorCode(), 1005);
    EXPECT_EQ(driver.retryCount(0) + driver.retryCount(1), 0);
    EXPECT_FALSE(delegate.events.contains("retry"));
}

// The Restore tab's set: a file lands by its name, a folder below its name
// with every file a listing of it finds, through the tunnel; an empty
// folder is reported and the run goes on; a set of nothing but an empty
// folder fails with the no-files text.
TEST_F(SVRBackupManagerTest, ARestoreSetBringsFilesByNameAndFoldersBelowTheirNames)
{
    mRoot->writeFile("/server/module/mac/docs/a.txt", "the first file\n");
    mRoot->writeFile("/server/module/mac/docs/keep.txt", "not restored\n");
    mRoot->writeFile("/server/module/mac/photos/p1.bin", QByteArray(200000, 'p'));
    mRoot->writeFile("/server/module/mac/photos/inner/p2 two.bin", QByteArray(3000, 'q'));
    mRoot->writeFile("/server/module/mac/photos2/sibling.bin", "s");
    mRoot->makeDir("/server/module/mac/empty");
    const QVariantList set{QVariantMap{{"FileName", "mac/docs/a.txt"}, {"FileType", "File"}, {"fileSize", 15}},
                           QVariantMap{{"FileName", "mac/photos"}, {"FileType", "Folder"}, {"fileSize", 0}},
                           QVariantMap{{"FileName", "mac/empty"}, {"FileType", "Folder"}, {"fileSize", 0}}};
    SVRBackupManager driver;
    Delegate delegate;
    configure(driver, delegate);
    driver.setUseTunnel(true);
    driver.setRestore(true);
    const QString out = mRoot->makeDir("/home/tester/out");
    driver.setBackupSourceFolder(out);
    ASSERT_TRUE(driver.createTempFilePaths());
    const int connections = mStage->tlsConnections();
    driver.startRestoreOfSet(set);
    ASSERT_TRUE(run(driver, delegate)) << driver.retryCount(0) << "/" << driver.retryCount(1) << " retries, events "
                                       << delegate.events.join(' ').toStdString();
    EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString() << delegate.fileErrors.join('\n').toStdString();
    QMap<QString, QByteArray> expected;
    for (const auto &[path, hash] : hashes(mStage->module + "/mac/photos").asKeyValueRange())
        expected.insert("/photos" + path, hash);
    expected.insert("/a.txt", hashes(mStage->module + "/mac/docs").value("/a.txt"));
    EXPECT_EQ(hashes(out), expected);
    EXPECT_EQ(driver.filesConsideredForBackup(), 3);
    EXPECT_EQ(driver.succesFileCount(), 3);
    EXPECT_TRUE(delegate.fileErrors.contains(": Empty Folder encountered: /mac/empty")) << delegate.fileErrors.join('\n').toStdString();
    EXPECT_GT(mStage->tlsConnections(), connections) << "the listing and the transfer went through the tunnel";
    for (const QStringList &args : driver.startedCommandLines())
        EXPECT_FALSE(args.join(' ').contains("pa55")) << args.join(' ').toStdString();
    EXPECT_EQ(StunnelLauncher::runningPid(), 0);

    SVRBackupManager nothing;
    Delegate none;
    configure(nothing, none);
    nothing.setUseTunnel(false);
    nothing.setRestore(true);
    nothing.setBackupSourceFolder(out);
    ASSERT_TRUE(nothing.createTempFilePaths());
    nothing.startRestoreOfSet({QVariantMap{{"FileName", "mac/empty"}, {"FileType", "Folder"}, {"fileSize", 0}}});
    ASSERT_TRUE(run(nothing, none));
    EXPECT_EQ(none.failure, VornBackupManager::noFilesToRestoreText());
}

// The network coming back starts an engine waiting out its retry at once:
// with the clock standing still the run gets through its tunnel retries,
// goes direct and ends; the retries that were pending never run again.
TEST_F(SVRBackupManagerTest, TheNetworkComingBackRestartsAWaitingEngineAtOnce)
{
    const QString docs = files(4);
    mStage->stopTls();
    SVRBackupManager driver;
    Delegate delegate;
    configure(driver, delegate);
    driver.setUseTunnel(true);
    driver.setFileFolderSetForOperation({docs});
    // The fake clock follows the real one: a retry left to its timer would
    // wait a real minute, past the deadline.
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    driver.startBackup();
    QElapsedTimer real;
    real.start();
    qint64 followed = 0;
    while (!delegate.ended && real.elapsed() < 50000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
        const qint64 now = real.elapsed();
        clock.advance(now - followed);
        followed = now;
        driver.networkRechable();
    }
    ASSERT_TRUE(delegate.ended) << delegate.events.join(' ').toStdString();
    EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();
    EXPECT_GE(delegate.events.count("retry"), 4);
    EXPECT_FALSE(driver.usesTunnel());
    EXPECT_EQ(hashes(mStage->module + "/mac" + docs), hashes(docs));
    const qsizetype started = driver.startedCommandLines().size();
    clock.advance(10 * 60000);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    Timing::setClock(nullptr);
    EXPECT_EQ(driver.startedCommandLines().size(), started) << "a pending retry ran after the network's return had run it";
}

// A restore whose one engine spends its retries fails as a lost connection
// with that engine's files counted failed; it never takes up another list
// as if its own had gone.
TEST_F(SVRBackupManagerTest, ARestoreWhoseEngineSpendsItsRetriesFailsWithItsFilesCounted)
{
    const QString docs = backedUp(2);
    ASSERT_FALSE(HasFailure());

    SVRBackupManager driver;
    Delegate delegate;
    configure(driver, delegate);
    driver.setUseTunnel(false);
    const QString out = mRoot->makeDir("/home/tester/out");
    // Engine one never reaches the server; it first waits for engine two's
    // file, so that its retries, which pass at once on the fake clock, do
    // not end the run while engine two is still at work.
    driver.setExecutorPath(wrapper("failA.sh", "OUT='" + out + R"sh('
for a in "$@"; do
  case "$a" in --files-from=*SourceA)
    for i in $(seq 600); do [ -n "$(find "$OUT" -type f -name '*.txt')" ] && break; sleep 0.05; done
    echo "rsync: connection unexpectedly closed (0 bytes received so far) [Receiver]" >&2
    echo "rsync error: error in socket IO (code 10) at io.c(785) [Receiver=3.2.7]" >&2
    exit 10;;
  esac
done)sh"));
    driver.setRestore(true);
    driver.setBackupSourceFolder(out);
    driver.startRestore({"/mac" + docs + "/sub0/f0.txt", "/mac" + docs + "/sub1/f1.txt"});
    ASSERT_TRUE(runRetrying(driver, delegate)) << delegate.events.join(' ').toStdString();
    EXPECT_EQ(delegate.events.last(), "failure");
    EXPECT_EQ(delegate.failure, VornTransferDriver::connectionFailedText());
    EXPECT_EQ(delegate.events.count("retry"), 9);
    EXPECT_EQ(driver.succesFileCount(), 1);
    EXPECT_EQ(driver.failureFileCount(), 1);
    EXPECT_EQ(hashes(out).size(), 1) << "one file came back, the other engine's did not";
    // What broke off the runs is in the log, in the product's words.
    EXPECT_FALSE(delegate.fileErrors.filter("error in socket IO").isEmpty()) << delegate.fileErrors.join('\n').toStdString();
    EXPECT_TRUE(delegate.fileErrors.filter("rsync", Qt::CaseInsensitive).isEmpty()) << delegate.fileErrors.join('\n').toStdString();
}

// rsync's warning that files vanished before they could be sent (status
// 24) is no lost connection: no retry, the vanished file named and left
// out, the rest of the backup stands.
TEST_F(SVRBackupManagerTest, FilesVanishedDuringTheBackupAreNamedWithoutARetry)
{
    const QString docs = files(4);
    SVRBackupManager driver;
    Delegate delegate;
    configure(driver, delegate);
    driver.setUseTunnel(false);
    // f3.txt goes between the utility's listing and its sending: the list
    // without it is sent, then the utility's own words on it.
    driver.setExecutorPath(vanishing("f3.txt"));
    driver.setFileFolderSetForOperation({docs});
    driver.startBackup();
    ASSERT_TRUE(runRetrying(driver, delegate)) << delegate.events.join(' ').toStdString();
    EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();
    EXPECT_EQ(delegate.events.count("retry"), 0);
    EXPECT_EQ(driver.succesFileCount(), 3);
    EXPECT_EQ(driver.failureFileCount(), 0);
    EXPECT_EQ(driver.filesConsideredForBackup(), 3);
    // Named as a file left out, not as a failure: the counts say none failed.
    const QString gone = docs + "/sub0/f3.txt";
    EXPECT_EQ(delegate.fileErrors, QStringList{gone + ": Info: " + gone + " Reason: No such file or directory"});
    EXPECT_EQ(hashes(mStage->module + "/mac" + docs).size(), 3);
}

// A file gone before the utility reads it fails, and the log names it by
// its path and reason ("Error: <path> Reason: ..."), not by the utility's
// raw line; no retry.
TEST_F(SVRBackupManagerTest, AFileTheUtilityCannotFindIsNamedByItsPathAndReason)
{
    const QString docs = files(4);
    const QString gone = docs + "/sub1/f1.txt";
    SVRBackupManager driver;
    Delegate delegate;
    configure(driver, delegate);
    driver.setUseTunnel(false);
    driver.setExecutorPath(wrapper("missing.sh", "list=\n"
                                                 "for a in \"$@\"; do case \"$a\" in --files-from=*) list=\"${a#--files-from=}\";; esac; done\n"
                                                 "if [ -n \"$list\" ] && grep -q '/f1.txt$' \"$list\"; then rm -f '" + gone + "'; fi"));
    driver.setFileFolderSetForOperation({docs});
    driver.startBackup();
    ASSERT_TRUE(runRetrying(driver, delegate)) << delegate.events.join(' ').toStdString();
    EXPECT_EQ(delegate.events.count("retry"), 0) << delegate.fileErrors.join('\n').toStdString();
    EXPECT_EQ(driver.succesFileCount(), 3);
    EXPECT_GE(driver.failureFileCount(), 1);
    EXPECT_TRUE(delegate.fileErrors.contains(gone + ": Error: " + gone + " Reason: No such file or directory"))
        << delegate.fileErrors.join('\n').toStdString();
    EXPECT_TRUE(delegate.fileErrors.filter("link_stat").isEmpty()) << delegate.fileErrors.join('\n').toStdString();
}

// A file that vanished from the server during a restore did not come back:
// it failed, and it is named by its path alone, without the server's
// " (in <module>)" after it.
TEST_F(SVRBackupManagerTest, AFileVanishedFromTheServerDuringARestoreFailsByItsOwnName)
{
    const QString docs = backedUp(2);
    ASSERT_FALSE(HasFailure());
    SVRBackupManager driver;
    Delegate delegate;
    configure(driver, delegate);
    driver.setUseTunnel(false);
    const QString out = mRoot->makeDir("/home/tester/out");
    // f1.txt goes from the server between its listing and its sending.
    driver.setExecutorPath(vanishing("f1.txt", " (in havrel)"));
    driver.setRestore(true);
    driver.setBackupSourceFolder(out);
    driver.startRestore({"/mac" + docs + "/sub0/f0.txt", "/mac" + docs + "/sub1/f1.txt"});
    ASSERT_TRUE(runRetrying(driver, delegate)) << delegate.events.join(' ').toStdString();
    EXPECT_EQ(delegate.events.count("retry"), 0);
    EXPECT_EQ(driver.succesFileCount(), 1);
    EXPECT_EQ(driver.failureFileCount(), 1);
    ASSERT_EQ(delegate.fileErrors.size(), 1) << delegate.fileErrors.join('\n').toStdString();
    const QString named = delegate.fileErrors.first().section(u':', 0, 0);
    EXPECT_TRUE(named.endsWith(docs + "/sub1/f1.txt")) << delegate.fileErrors.first().toStdString();
    EXPECT_FALSE(named.contains('"') || named.contains("(in ")) << named.toStdString();
    EXPECT_EQ(hashes(out).size(), 1);
}

// The walk and the filter run on a thread of their own: the caller's
// thread (a window's) is back at once, the files handed over 1,900 at a
// time and dealt in lists of 950 while the walk goes on.
TEST_F(SVRBackupManagerTest, TheBackupsWalkLeavesTheCallersThreadFree)
{
    const QString docs = files(4000, 1);
    SVRBackupManager driver;
    Delegate delegate;
    configure(driver, delegate);
    driver.setUseTunnel(false);
    driver.setFileFolderSetForOperation({docs});
    driver.startBackup();
    EXPECT_EQ(delegate.listed, 0) << "the walk ran on the caller's thread";
    EXPECT_FALSE(QFile::exists(driver.operationFolder() + "/File_0")) << "a list was written before the walk handed any over";
    ASSERT_TRUE(run(driver, delegate));
    EXPECT_EQ(delegate.listed, 1);
    EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();
    EXPECT_EQ(driver.succesFileCount(), 4000);
    EXPECT_EQ(driver.filesConsideredForBackup(), 4000);
    EXPECT_EQ(hashes(mStage->module + "/mac" + docs), hashes(docs));
}

} // namespace

// An engine's fourth retry through the tunnel sends the run direct: the
// tunnel goes at once, and three seconds later the other engine, still at
// work through it, is stopped to retry direct. A cancel within those three
// seconds ends the run cancelled, nothing started again.
TEST_F(SVRBackupManagerTest, GoingDirectStopsTheOtherEngineThreeSecondsAfterTheTunnelGoes)
{
    const QString docs = files(4);
    mStage->stopTls();
    // Engine two hangs on the tunnel's port (until it is stopped) and works
    // direct.
    const QString utility = wrapper("hang.sh", "DIRECT='--port=" + QString::number(mStage->rsyncPort) + R"sh('
b=; d=
for a in "$@"; do case "$a" in --files-from=*SourceB) b=1;; "$DIRECT") d=1;; esac; done
[ -n "$b" ] && [ -z "$d" ] && echo $$ > "$0.pid" && exec sleep 600)sh");
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled within the three seconds" : "left to go direct");
        freshTunnelPort();
        SVRBackupManager driver;
        Delegate delegate;
        configure(driver, delegate);
        driver.setExecutorPath(utility);
        driver.setUseTunnel(true);
        driver.setFileFolderSetForOperation({docs});
        Timing::FakeClock clock;
        Timing::setClock(&clock);
        driver.startBackup();
        qint64 directAt = -1, stoppedAt = -1;
        qsizetype startsAtCancel = -1;
        QFile::remove(utility + ".pid");
        const auto hanging = [&] {
            QFile pid(utility + ".pid");
            return pid.open(QIODevice::ReadOnly) ? pid.readAll().trimmed().toLongLong() : 0;
        };
        QDeadlineTimer deadline(120000);
        while (!delegate.ended && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const qint64 now = clock.monotonicMs();
            if (directAt < 0 && !driver.usesTunnel())
                directAt = now;
            if (directAt >= 0 && stoppedAt < 0 && !processRuns(hanging()))
                stoppedAt = now;
            if (cancelled && directAt >= 0 && startsAtCancel < 0 && now - directAt >= 2000) {
                startsAtCancel = driver.startedCommandLines().size();
                driver.cancel();
            }
            // Past the three seconds the clock waits for the engine's end: a
            // loaded machine takes real time to end a process, which the
            // fake clock must not count as the driver's delay.
            if (directAt < 0 || stoppedAt >= 0 || now - directAt < 3000)
                clock.advance(100);
        }
        const qsizetype starts = driver.startedCommandLines().size();
        clock.advance(10 * 60000);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        Timing::setClock(nullptr);
        ASSERT_TRUE(delegate.ended) << delegate.events.join(' ').toStdString();
        ASSERT_GE(directAt, 0);
        ASSERT_GT(hanging(), 0) << "engine two worked through the tunnel";
        EXPECT_FALSE(processRuns(hanging()));
        EXPECT_EQ(driver.startedCommandLines().size(), starts) << "nothing starts after the end";
        EXPECT_EQ(StunnelLauncher::runningPid(), 0);
        if (cancelled) {
            EXPECT_EQ(delegate.events.last(), "cancel");
            EXPECT_GE(stoppedAt - directAt, 2000) << "stopped by the cancel";
            EXPECT_EQ(starts, startsAtCancel) << "no retry after the cancel";
            EXPECT_EQ(driver.retryCount(1), 0) << "engine two was stopped by the cancel, not to retry";
            continue;
        }
        EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();
        ASSERT_GE(stoppedAt, 0);
        EXPECT_GE(stoppedAt - directAt, 2900) << "engine two went on through the tunnel's three seconds";
        EXPECT_LE(stoppedAt - directAt, 10000);
        EXPECT_EQ(hashes(mStage->module + "/mac" + docs), hashes(docs));
        EXPECT_TRUE(driver.startedCommandLines().last().contains("--port=" + QString::number(mStage->rsyncPort)));
    }
}
