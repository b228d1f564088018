// The rsync shim: what it hands rsync, and what it makes of rsync's output
// (recorded output replayed by a stand-in rsync), then real runs against
// Debian's rsync daemon.
#include "../daemon/ClassicServerStage.h"

#include "TestRoot.h"
#include "vorn/HVSYNCParser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>


namespace {

#ifdef RSYNC_SHIM

const QString kLogin = QStringLiteral("classic1");
const QString kPassword = QStringLiteral("pw-of-classic1-7731");

class Fields : public DataHandler {
public:
    void Data(const QString &value, const QString &key) override { values.insert(key, value); }
    void ClearData() override { values.clear(); }
    QMap<QString, QString> values;
};

// Every record of the text parsed with the column set.
QList<QMap<QString, QString>> records(const QString &text, int columns)
{
    QList<QMap<QString, QString>> all;
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
        Fields fields;
        if (line.size() > 75 && HVSYNCParser::ParseLineStr(line, fields, columns) == 0)
            all << fields.values;
    }
    return all;
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

struct ShimRun {
    int exit = -1;
    QString out;
    QString err;
};

ShimRun runShim(const QStringList &arguments, const QProcessEnvironment &env, int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(RSYNC_SHIM), arguments);
    EXPECT_TRUE(process.waitForFinished(timeoutMs));
    return ShimRun{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
               QString::fromUtf8(process.readAllStandardError())};
}

// A stand-in rsync that writes its arguments (one a line) and environment
// to files and replays recorded output.
class RecordedRsync {
public:
    explicit RecordedRsync(const TestRoot &root) : mFolder(root.makeDir("/recorded"))
    {
        const QByteArray script = "#!/bin/sh\n"
                                  "dir=\"$(dirname \"$0\")\"\n"
                                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/argv\"\n"
                                  "env > \"$dir/env\"\n"
                                  "cat \"$dir/stdout\"\n"
                                  "cat \"$dir/stderr\" >&2\n"
                                  "exit $(cat \"$dir/status\")\n";
        writeFileWithMode(program(), script, 0700);
    }
    QString program() const { return mFolder + "/rsync"; }
    void record(const QByteArray &out, const QByteArray &err, int status)
    {
        writeFileWithMode(mFolder + "/stdout", out, 0600);
        writeFileWithMode(mFolder + "/stderr", err, 0600);
        writeFileWithMode(mFolder + "/status", QByteArray::number(status), 0600);
    }
    QStringList argv() const { return readText(mFolder + "/argv").split(u'\n', Qt::SkipEmptyParts); }
    QString env() const { return readText(mFolder + "/env"); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RSYNC_SHIM_RSYNC", program());
        env.insert("RSYNC_PASSWORD", kPassword);
        return env;
    }

private:
    QString mFolder;
};

// The driver's backup line, as an argument file: the private options stay
// out of rsync's command line, the paused limit becomes no limit, rsync's
// progress and names give way to itemised output, and the password is
// only in the environment.
TEST(RsyncShimCommandTest, TheDriversOptionsNeverReachRsync)
{
    TestRoot root;
    RecordedRsync rsync(root);
    rsync.record("", "", 0);
    const QString ops = root.makeDir("/ops");
    const QStringList driverLine{"--compress", "-v", "-t", "--inplace", "--relative", "--bwlimit=-327", "--timeout=900",
                                 "--port=43720", "--e=" + ops + "/ErrorA", "--progress", "--block-size=30720",
                                 "--files-from=" + ops + "/SourceA", "--chk-cancel=" + ops + "/intCancel", "--xml-output",
                                 "--o=" + ops + "/Out", "/", kLogin + "@localhost::havrel/Mac"};
    const QString argumentFile = ops + "/args";
    ASSERT_TRUE(writeFileWithMode(argumentFile, driverLine.join(u'\n').toUtf8(), 0600));
    const ShimRun run = runShim({QStringLiteral(RSYNC_SHIM), "--utf8-cmd=" + argumentFile}, rsync.environment());
    ASSERT_EQ(run.exit, 0) << run.err.toStdString();
    EXPECT_EQ(rsync.argv(),
              (QStringList{"-8", "-ii", "--out-format=%i %l %b %n", "--compress", "-t", "--inplace", "--relative", "--bwlimit=0",
                           "--timeout=900", "--port=43720", "--block-size=30720", "--files-from=" + ops + "/SourceA", "/",
                           kLogin + "@localhost::havrel/Mac"}));
    EXPECT_TRUE(rsync.env().contains("RSYNC_PASSWORD=" + kPassword));

    // A size check is a dry run; a listing lists.
    runShim({"-v", "-t", "-J", "--files-from=" + ops + "/SourceB", "/", kLogin + "@localhost::havrel/Mac"}, rsync.environment());
    EXPECT_EQ(rsync.argv(), (QStringList{"-8", "-ii", "--out-format=%i %l %b %n", "-n", "-t", "--files-from=" + ops + "/SourceB",
                                         "/", kLogin + "@localhost::havrel/Mac"}));
    runShim({"-n", "-r", "-v", "-t", "--timeout=90", "--progress", "--block-size=30720", "--port=65368",
             kLogin + "@127.0.0.1::havrel/Mac/docs/"},
            rsync.environment());
    EXPECT_EQ(rsync.argv(), (QStringList{"-8", "--list-only", "--no-h", "-n", "-r", "-t", "--timeout=90", "--block-size=30720",
                                         "--port=65368", kLogin + "@127.0.0.1::havrel/Mac/docs/"}));

    // The login dry run goes as given, and rsync's verbose lines pass
    // through: the caller reads their exit line.
    const QByteArray exitLine = "[generator] _exit_cleanup(code=0, file=main.c, line=1956): about to call exit(0) (DRY RUN)";
    rsync.record("opening tcp connection to localhost port 43720\n" + exitLine + "\n", "", 0);
    const ShimRun login = runShim({"-n", "-vvv", "-t", "-z", "--timeout=60", "--port=43720", kLogin + "@localhost::havrel"},
                                  rsync.environment());
    EXPECT_EQ(login.exit, 0);
    EXPECT_EQ(rsync.argv(), (QStringList{"-n", "-vvv", "-t", "-z", "--timeout=60", "--port=43720", kLogin + "@localhost::havrel"}));
    EXPECT_TRUE(login.out.contains(QString::fromUtf8(exitLine))) << login.out.toStdString();
}

// Recorded rsync output through the shim: each itemised line becomes one
// transfer record (or none), the run's figures carried from record to
// record; rsync's errors stay on the error output and in the "--e" copy,
// with the partial-transfer summary reworded; rsync's status is the
// shim's.
TEST(RsyncShimCommandTest, RecordedOutputBecomesTransferRecordsAndErrorLines)
{
    TestRoot root;
    RecordedRsync rsync(root);
    const QString ops = root.makeDir("/ops");
    struct Line {
        const char *rsync;
        const char *type; // nullptr: no record
        const char *name;
        const char *size;
        const char *sent;
        const char *skipped;
    };
    const Line lines[] = {
        {"cd+++++++++ 4096 0 home/u/", nullptr, nullptr, nullptr, nullptr, nullptr},
        {">f+++++++++ 120 98 home/u/a b.txt", "FULL", "home/u/a b.txt", "120", "120", "0"},
        {">f.st...... 30 12 home/u/sub/'%_.txt", "INCREMENTAL", "home/u/sub/'%_.txt", "30", "150", "0"},
        {".f          5 0 home/u/in sync", "FILE IN SYNC", "home/u/in sync", "5", "150", "5"},
        {">f+++++++++ 7 7 home/u/back\\slash", "FULL", "home/u/back\\slash", "7", "157", "5"},
        {">f+++++++++ 2 2 home/u/caf\\#303\\#251", "FULL", "home/u/caf\xc3\xa9", "2", "159", "5"},
        {"cL+++++++++ 9 0 home/u/link -> a b.txt", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"sent 1,234 bytes  received 56 bytes  2,580.00 bytes/sec", nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    QByteArray out;
    for (const Line &line : lines)
        out += QByteArray(line.rsync) + '\n';
    const QByteArray err = "rsync: [sender] link_stat \"/home/u/gone\" failed: No such file or directory (2)\n"
                           "rsync error: some files/attrs were not transferred (see previous errors) (code 23) at "
                           "main.c(1338) [sender=3.2.7]\n";
    rsync.record(out, err, 23);
    const ShimRun run = runShim({"--e=" + ops + "/ErrorA", "-t", "--relative", "/", kLogin + "@localhost::havrel/Mac"},
                            rsync.environment());
    EXPECT_EQ(run.exit, 23);

    const QList<QMap<QString, QString>> got = records(run.out, 0);
    QList<const Line *> expected;
    for (const Line &line : lines)
        if (line.type)
            expected << &line;
    ASSERT_EQ(got.size(), expected.size()) << run.out.toStdString();
    for (qsizetype i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected.at(i)->rsync);
        EXPECT_EQ(got.at(i).value("trf_type"), expected.at(i)->type);
        EXPECT_EQ(got.at(i).value("fname"), QString::fromUtf8(expected.at(i)->name));
        EXPECT_EQ(got.at(i).value("size"), expected.at(i)->size);
        EXPECT_EQ(got.at(i).value("per"), "100");
        EXPECT_EQ(got.at(i).value("tottrf_sz"), expected.at(i)->sent);
        EXPECT_EQ(got.at(i).value("cum_size"), expected.at(i)->skipped);
    }

    const QString converted = "rsync: [sender] link_stat \"/home/u/gone\" failed: No such file or directory (2)\n"
                              "rsync error: some files could not be transferred (code 23) at main.c(1338) [sender=3.2.7]\n";
    EXPECT_EQ(run.err, converted);
    EXPECT_EQ(readText(ops + "/ErrorA"), converted);

    // With "--o", the records go to that file instead.
    rsync.record(">f+++++++++ 3 3 x\n", "", 0);
    const ShimRun toFile = runShim({"--o=" + ops + "/Out", "/", kLogin + "@localhost::havrel/Mac"}, rsync.environment());
    EXPECT_TRUE(toFile.out.isEmpty());
    EXPECT_EQ(records(readText(ops + "/Out"), 0).value(0).value("fname"), "x");
}

// Against the real rsync daemon: a backup of awkward names, a second run
// that finds every file in sync, the size check's result files, and a run
// stopped through the cancel file with the password on no command line.
// The rsync processes whose command line names the path.
QStringList rsyncsOf(const QString &list)
{
    QStringList pids;
    for (const QFileInfo &entry : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile cmdline(entry.filePath() + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = cmdline.readAll();
        if (text.startsWith("/usr/bin/rsync") && text.contains(list.toUtf8()))
            pids << entry.fileName();
    }
    return pids;
}

class RsyncShimServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString skip = ClassicServerStage::skipReason(); !skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        const QString started = stage.start(root.makeDir("/server"), kLogin, kPassword);
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        ops = root.makeDir("/ops");
        src = root.makeDir("/src");
        env = QProcessEnvironment::systemEnvironment();
        env.remove("RSYNC_SHIM_RSYNC");
        env.insert("RSYNC_PASSWORD", kPassword);
    }
    QString writeList(const QString &name, const QStringList &paths)
    {
        const QString list = ops + u'/' + name;
        EXPECT_TRUE(writeFileWithMode(list, paths.join(u'\n').toUtf8(), 0600));
        return list;
    }
    QStringList backupLine(const QString &list, const QString &extra = QString()) const
    {
        QStringList line{"--compress", "-v", "-t", "--inplace", "--bwlimit=0", "--relative", "--timeout=900",
                         QStringLiteral("--port=%1").arg(stage.rsyncPort), "--e=" + ops + "/ErrorA", "--progress",
                         "--block-size=30720", "--files-from=" + list, "--chk-cancel=" + ops + "/intCancel", "/",
                         kLogin + "@127.0.0.1::havrel/Mac"};
        if (!extra.isEmpty())
            line.insert(0, extra);
        return line;
    }

    TestRoot root;
    ClassicServerStage stage;
    QString ops, src;
    QProcessEnvironment env;
};

TEST_F(RsyncShimServerTest, BackupThenEverythingInSyncWithTheSizeCheckBeforeAndAfter)
{
    QStringList paths;
    for (const QString &name : {QStringLiteral("a b.txt"), QStringLiteral("it's.txt"), QStringLiteral("50%_off.txt"),
                                QStringLiteral("back\\slash.txt"), QStringLiteral("A.txt"), QStringLiteral("a.txt"),
                                QStringLiteral("nested/deeper/ünï.bin")}) {
        const QByteArray content = "content of " + name.toUtf8() + QByteArray(name.size() * 100, 'x');
        ASSERT_TRUE(writeFileWithMode(src + u'/' + name, content, 0644));
        paths << src + u'/' + name;
    }
    const QString list = writeList("SourceA", paths);
    qint64 bytes = 0;
    for (const QString &path : paths)
        bytes += QFileInfo(path).size();

    // Nothing on the server yet: every entry is new.
    const QStringList sizeLine{"-v", "-t", "-j", "--compress", "--inplace", QStringLiteral("--port=%1").arg(stage.rsyncPort),
                               "--timeout=90", "--block-size=30720", "--progress", "--relative", "--files-from=" + list,
                               "/", kLogin + "@127.0.0.1::havrel/Mac"};
    ShimRun sized = runShim(sizeLine, env);
    ASSERT_EQ(sized.exit, 0) << sized.err.toStdString();
    const auto resultFile = [&](const char *kind) {
        return readText(ops + QStringLiteral("/ApplicationFilePathInteractiveBackup%1A.txt").arg(QLatin1String(kind)));
    };
    QStringList listed = resultFile("List").split(u'\r');
    listed.sort();
    QStringList sortedPaths = paths;
    sortedPaths.sort();
    EXPECT_EQ(listed, sortedPaths);
    EXPECT_EQ(resultFile("IncList"), "");
    EXPECT_EQ(resultFile("Size").toLongLong(), bytes);
    EXPECT_EQ(QFileInfo(ops + "/ApplicationFilePathInteractiveBackupSizeA.txt").permissions() & 0x0077, 0);
    EXPECT_FALSE(QFileInfo::exists(stage.module + "/Mac" + paths.first())) << "a size check sends nothing";

    ShimRun first = runShim(backupLine(list), env);
    ASSERT_EQ(first.exit, 0) << first.err.toStdString();
    QMap<QString, QString> types;
    for (const auto &record : records(first.out, 0))
        types.insert(u'/' + record.value("fname"), record.value("trf_type"));
    QMap<QString, QString> allFull;
    for (const QString &path : paths)
        allFull.insert(path, "FULL");
    EXPECT_EQ(types, allFull);
    for (const QString &path : paths)
        EXPECT_EQ(readText(stage.module + "/Mac" + path), readText(path)) << path.toStdString();

    ShimRun second = runShim(backupLine(list), env);
    ASSERT_EQ(second.exit, 0) << second.err.toStdString();
    types.clear();
    for (const auto &record : records(second.out, 0)) {
        types.insert(u'/' + record.value("fname"), record.value("trf_type"));
        EXPECT_EQ(record.value("tottrf_sz"), "0");
    }
    QMap<QString, QString> allInSync;
    for (const QString &path : paths)
        allInSync.insert(path, "FILE IN SYNC");
    EXPECT_EQ(types, allInSync);

    // Now everything is there, and nothing is left to send.
    sized = runShim(sizeLine, env);
    ASSERT_EQ(sized.exit, 0) << sized.err.toStdString();
    EXPECT_EQ(resultFile("List"), "");
    EXPECT_EQ(resultFile("IncList").split(u'\r').size(), paths.size());
    EXPECT_EQ(resultFile("Size"), "0");
}

TEST_F(RsyncShimServerTest, TheCancelFileStopsTheRunAndThePasswordIsOnNoCommandLine)
{
    const QString big = src + "/big.bin";
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 7919) >> 3);
    for (int i = 0; i < 20; ++i)
        f.write(block);
    f.close();
    const QString list = writeList("SourceA", {big});
    // 200 kB/s: the 20 MB file would take well over a minute.
    QStringList line = backupLine(list);
    line.replaceInStrings("--bwlimit=0", "--bwlimit=200");
    line.removeAll("--compress");

    QProcess shim;
    shim.setProcessEnvironment(env);
    shim.start(QStringLiteral(RSYNC_SHIM), line);
    ASSERT_TRUE(shim.waitForStarted());

    // While it runs: an rsync of this run exists, and no command line holds
    // the password.
    bool sawRsync = false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 && !sawRsync) {
        for (const QFileInfo &entry : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile cmdline(entry.filePath() + "/cmdline");
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = cmdline.readAll();
            EXPECT_FALSE(text.contains(kPassword.toUtf8())) << entry.fileName().toStdString();
            if (text.startsWith("/usr/bin/rsync") && text.contains(list.toUtf8()))
                sawRsync = true;
        }
        QThread::msleep(100);
    }
    ASSERT_TRUE(sawRsync);
    ASSERT_EQ(shim.state(), QProcess::Running);

    ASSERT_TRUE(writeFileWithMode(ops + "/intCancel", "3", 0600));
    ASSERT_TRUE(shim.waitForFinished(10000));
    EXPECT_EQ(shim.exitCode(), 20);
    // No rsync of this run is left behind.
    EXPECT_TRUE(rsyncsOf(list).isEmpty());

    // A run that finds the cancel file set does not start at all.
    const ShimRun again = runShim(line, env);
    EXPECT_EQ(again.exit, 20);
    EXPECT_FALSE(QFileInfo(stage.module + "/Mac" + big).size() == QFileInfo(big).size());

    // A shim killed outright (as a stop does) takes its rsync with it: here
    // a restore, whose rsync forks a receiver of its own.
    QFile::remove(ops + "/intCancel");
    ASSERT_TRUE(QFile::copy(big, stage.module + "/big.bin"));
    const QString target = root.makeDir("/restored");
    QProcess killed;
    killed.setProcessEnvironment(env);
    killed.start(QStringLiteral(RSYNC_SHIM), {"-t", "--bwlimit=200", QStringLiteral("--port=%1").arg(stage.rsyncPort),
                                              "--e=" + ops + "/ErrorA", "--chk-cancel=" + ops + "/intCancel",
                                              kLogin + "@127.0.0.1::havrel/big.bin", target + u'/'});
    ASSERT_TRUE(killed.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return rsyncsOf(target).size() >= 2; }, 10000));
    killed.kill();
    killed.waitForFinished(5000);
    EXPECT_TRUE(waitFor([&] { return rsyncsOf(target).isEmpty(); }, 5000)) << rsyncsOf(target).join(u' ').toStdString();
}

#endif

} // namespace
