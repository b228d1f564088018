// Classic (rsync-protocol) accounts on the "BackupRestore" path, through
// the real daemon: "IntBackup" and "IntRestore" as a client sends them run
// the rsync shim (Debian's rsync) against a real rsync daemon, through the
// run's own stunnel4 tunnel and a real stunnel4 server, or directly.
#include "DaemonEndToEnd.h"
#include "ClassicServerStage.h"
#include "OlderJobFrames.h"

#include "db/Database.h"
#include "utility/HavrelExtension.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "records/MirrorPathForms.h"
#include "rsync/StunnelLauncher.h"

#include "ProcessTree.h"
#include "TestRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(RSYNC_SHIM)

const QString kProfile = QStringLiteral("nobody");
const uid_t kOwner = 65534;
const QString kUser = QStringLiteral("classic@example.com");
const QString kLogin = QStringLiteral("classic1");
const QString kPassword = QStringLiteral("classic-pw 7");
const QString kComputer = QStringLiteral("Desk");

QMap<QString, QString> hashes(const QString &folder)
{
    QMap<QString, QString> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.insert(path.mid(folder.size() + 1), QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex().left(12));
    }
    return out;
}

// Whether any process's command line holds the text.
bool anyCommandLineHolds(const QByteArray &text)
{
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile f("/proc/" + pid + "/cmdline");
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            return true;
    }
    return false;
}

class OlderClassicEndToEnd : public DaemonEndToEndFixture {
protected:
    OlderClassicEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const QString skip = ClassicServerStage::skipReason(); !skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        const QString shim = root.file("/usr/lib/solvane/rsync-shim");
        ASSERT_TRUE(QFile::copy(QStringLiteral(RSYNC_SHIM), shim));
        ASSERT_EQ(::chmod(QFile::encodeName(shim).constData(), 0755), 0);
        root.makeDir(QStringLiteral("/usr/bin"));
        ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/stunnel4"), root.file("/usr/bin/stunnel4")));

        const QString started = stage.start(root.makeDir(QStringLiteral("/classic-server")), kLogin, serverPassword);
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();

        // The computer is named as its recorded folder: a root listing that
        // chooses the computer's own folder names the same one.
        ASSERT_TRUE(writeFileWithMode(root.file("/etc/machine-info"), "PRETTY_HOSTNAME=" + kComputer.toUtf8() + "\n", 0644));
        accounts = writeClassicAccount(home, kUser, kLogin, kPassword, kComputer);
        ASSERT_FALSE(accounts.isEmpty());
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        ASSERT_TRUE(writeBackupSet({docs}));

        const QString settings = root.file(QStringLiteral("/etc/solvane/settings.plist"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
        ASSERT_TRUE(PropertyList::writeFile(settings, stage.settings()));
        ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);
    }

    void startDaemon(QMap<QString, QString> environment = {})
    {
        ASSERT_TRUE(handHomeToOwner(false));
        // The engines' one-minute wait before a retry, shortened.
        environment.insert("SOLVANE_TIME_SCALE", "40");
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon(environment));
        ASSERT_TRUE(registerClient(kUser));
    }

    // The daemon with the job runner on and a daily schedule of the account
    // due a minute after its clock starts (one fake minute a real second).
    void startDaemonWithADueSchedule(const QDateTime &due = QDateTime::fromString("2027-01-05 09:00:00", "yyyy-MM-dd HH:mm:ss"),
                                     const QString &clockStart = QStringLiteral("2027-01-05T08:59:00"),
                                     const QString &timeScale = QStringLiteral("60"),
                                     const QList<SolvaneScheduleItem> &more = {})
    {
        ASSERT_TRUE(writeJobRunnerSetting(root.path()));
        const QString error = writeProfileScheduleArchive(
            home, kOwner, QList<SolvaneScheduleItem>{waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, due)} + more);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon({{"SOLVANE_TIME_SCALE", timeScale}, {"SOLVANE_CLOCK_START", clockStart}}));
        ASSERT_TRUE(connectClient(kUser));
    }

    // count files of 256 kB of random bytes (the transfer compresses what
    // it sends) under "big/", and one per cent of the bandwidth for the
    // runs: about 330 kB a second.
    void writeSlowBigFiles(int count, quint32 randomStart)
    {
        QRandomGenerator random(randomStart);
        for (int i = 0; i < count; ++i) {
            QByteArray bytes(256 * 1024, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
            writeFile(QStringLiteral("big/%1.bin").arg(i, 2, 10, QChar('0')), bytes);
        }
        ASSERT_TRUE(QDir().mkpath(root.file("/var/lib/solvane")));
        ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/DaemonPreferences.plist"),
                                            QVariantMap{{"BandwidthThrottleKey", 1}}));
    }
    // The bytes in the server's module so far.
    qint64 arrivedBytes() const
    {
        qint64 bytes = 0;
        QDirIterator it(stage.module, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            bytes += QFileInfo(it.next()).size();
        return bytes;
    }

    // count files, a hundred a folder, each with its own content.
    void writeFilesInHundreds(int count, const QByteArray &content) const
    {
        for (int i = 0; i < count; ++i)
            writeFile(QStringLiteral("d%1/f%2.txt").arg(i / 100, 2, 10, QChar('0')).arg(i, 4, 10, QChar('0')),
                      content + QByteArray::number(i));
    }
    void writeFile(const QString &relative, const QByteArray &content) const
    {
        const QString path = docs + u'/' + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Half a megabyte free: four small files fit, the 3 MB one does not.
    void writeSetBeyondTheFreeQuota() const
    {
        for (int i = 0; i < 4; ++i)
            writeFile(QStringLiteral("small %1.txt").arg(i), QByteArray("fits ") + QByteArray::number(i));
        writeFile("big/three.bin", QByteArray(3 * 1048576, 'B'));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserDetails.plist",
                                            QVariantMap{{"TOTALQUOTASIZE", HavrelExtension::encryptedString("2.000000")},
                                                        {"USEDQUOTASIZE", HavrelExtension::encryptedString("1.500000")}}));
    }
    QVariantMap backup(const QString &state = QStringLiteral("Start")) const
    {
        return QVariantMap{{"JobType", "IntBackup"}, {"State", state}, {"UserName", kUser}, {"Profile", kProfile}};
    }
    QVariantMap restore(const QString &location, const QVariantList &set) const
    {
        return QVariantMap{{"JobType", "IntRestore"},
                           {"State", "Start"},
                           {"UserName", kUser},
                           {"Profile", kProfile},
                           {"dragDrop", QVariantMap{{"restoreLocation", location}, {"restoreFiles", QVariantMap()}, {"restoreFilesSize", set}}}};
    }
    QList<QVariantMap> runOlder(const QVariantMap &request, const std::function<void()> &whileRunning = {})
    {
        return OlderJobFrames::runOlder(*client, request, whileRunning);
    }
    static QStringList states(const QList<QVariantMap> &frames) { return OlderJobFrames::states(frames); }
    // The machine's copy of the set in the module.
    QString stored() const { return stage.module + u'/' + kComputer + docs; }
    // The set's folder as a backup of it left it in the module.
    void storeInModule(const QString &folder) const
    {
        for (QDirIterator it(docs + u'/' + folder, QDir::Files); it.hasNext();) {
            const QString to = stored() + u'/' + folder + u'/' + QFileInfo(it.next()).fileName();
            ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()));
            ASSERT_TRUE(QFile::copy(it.filePath(), to));
        }
        for (QString at = stored() + u'/' + folder; at.startsWith(stage.module + u'/'); at = QFileInfo(at).path())
            ASSERT_EQ(::chmod(QFile::encodeName(at).constData(), 0755), 0);
    }
    // The shim runs rsync through a wrapper that keeps each list it is
    // given in the file returned, after "LIST" and the list file's name
    // (the engine's input, "SourceA" or "SourceB"): the daemon's
    // environment for it in *environment.
    QString keepListsRead(QMap<QString, QString> *environment) const
    {
        const QString kept = root.file("/lists-read.log");
        const QString wrapper = root.file("/rsync-wrapper");
        if (!writeFileWithMode(kept, QByteArray(), 0600) || ::chown(QFile::encodeName(kept).constData(), kOwner, kOwner) != 0
            || !writeFileWithMode(wrapper,
                                  QStringLiteral("#!/bin/sh\n"
                                                 "for a in \"$@\"; do case \"$a\" in\n"
                                                 "  --files-from=*) { echo \"LIST ${a##*/}\"; cat \"${a#--files-from=}\"; echo; } >> '%1' ;;\n"
                                                 "esac; done\n"
                                                 "exec /usr/bin/rsync \"$@\"\n")
                                      .arg(kept)
                                      .toUtf8(),
                                  0755))
            return QString();
        environment->insert("RSYNC_SHIM_RSYNC", wrapper);
        return kept;
    }
    // The lists the wrapper kept, in the order they were read: each as the
    // name of the engine's input it came in, then its lines.
    static QList<QPair<QString, QStringList>> listsReadBy(const QString &kept)
    {
        QFile log(kept);
        QList<QPair<QString, QStringList>> lists;
        if (log.open(QIODevice::ReadOnly))
            for (const QString &block : QString::fromUtf8(log.readAll()).split("LIST ", Qt::SkipEmptyParts)) {
                QStringList lines = block.split(u'\n', Qt::SkipEmptyParts);
                const QString input = lines.isEmpty() ? QString() : lines.takeFirst();
                lists.append({input, lines});
            }
        return lists;
    }
    static QList<QStringList> listsRead(const QString &kept)
    {
        QList<QStringList> lists;
        for (const auto &[input, lines] : listsReadBy(kept))
            lists << lines;
        return lists;
    }
    // A due scheduled restore of set into target (a folder the user owns)
    // through the job runner, the daemon's clock at 60 times: the states
    // of the restore's frames, the last its end.
    QStringList runScheduledRunnerRestore(const QVariantList &set, const QString &target, QMap<QString, QString> environment = {})
    {
        QStringList restoreStates;
        [&] {
            ASSERT_TRUE(QDir().mkpath(target));
            ASSERT_EQ(::chown(QFile::encodeName(target).constData(), kOwner, kOwner), 0);
            {
                QFile location(accounts + "/RestorePath");
                ASSERT_TRUE(location.open(QIODevice::WriteOnly));
                location.write(target.toUtf8());
            }
            ASSERT_TRUE(PropertyList::writeFile(accounts + "/RestoreSetSize.plist", set));
            for (const char *name : {"/RestorePath", "/RestoreSetSize.plist"})
                ASSERT_EQ(::chown(QFile::encodeName(accounts + name).constData(), kOwner, kOwner), 0);
            SolvaneScheduleItem restore = waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Immediate,
                                                              QDateTime::fromString("2027-01-05 09:00:00", "yyyy-MM-dd HH:mm:ss"));
            restore.setScheduleType(ScheduleType::Restore);
            ASSERT_TRUE(writeJobRunnerSetting(root.path()));
            const QString error = writeProfileScheduleArchive(home, kOwner, {restore});
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
            environment.insert("SOLVANE_TIME_SCALE", "60");
            environment.insert("SOLVANE_CLOCK_START", "2027-01-05T08:59:00");
            ASSERT_TRUE(DaemonEndToEndFixture::startDaemon(environment));
            ASSERT_TRUE(connectClient(kUser));
            ASSERT_TRUE(waitFor([&] {
                restoreStates.clear();
                for (const QVariantMap &f : OlderJobFrames::progressFrames(*client, 0))
                    if (f.value("operation").toString() == QLatin1String("SchRestore"))
                        restoreStates << f.value("State").toString();
                return !restoreStates.isEmpty() && QStringList({"Success", "FailWithError", "Cancel"}).contains(restoreStates.last());
            }, 240000)) << "the scheduled restore did not end: " << restoreStates.join(' ').toStdString();
        }();
        return restoreStates;
    }
    // The frames of the scheduled run once it ended.
    QList<QVariantMap> scheduledRunEnded()
    {
        EXPECT_TRUE(waitFor([&] {
            const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
            return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
        }, 240000)) << "the scheduled run did not end";
        return OlderJobFrames::progressFrames(*client, 0);
    }
    QString logs() const { return home + "/.local/share/Solvane/SessionLogsNew"; }
    QByteArray lastSessionLog(const QString &kind) const
    {
        QDir folder(logs() + u'/' + kind);
        const QStringList sessions = folder.entryList({"*.summary"}, QDir::Files, QDir::Time);
        if (sessions.isEmpty())
            return {};
        QFile f(folder.filePath(sessions.first()).chopped(8));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Read after the daemon stopped as its unit stops it: some lines are
    // written unflushed.
    QString interactiveTrace() const
    {
        QFile f(root.file("/var/log/solvane/InteractiveTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // A script the server runs before each transfer, the login checks'
    // too; its failure refuses the transfer. The module is the
    // configuration's last section; the server reads the configuration at
    // each connection.
    void runOnTheServerBeforeEachTransfer(const QString &name, const QString &script)
    {
        const QString server = root.file("/classic-server");
        ASSERT_TRUE(writeFileWithMode(server + u'/' + name, script.toUtf8(), 0755));
        QFile conf(server + "/rsyncd.conf");
        ASSERT_TRUE(conf.open(QIODevice::Append));
        conf.write("pre-xfer exec = " + QFile::encodeName(server + u'/' + name) + "\n");
    }

    // The account service's stand-in over store, named in the daemon's
    // settings as the host of hostKey.
    bool serveAccounts(AccountServiceUnderTest &service, const QString &program, const QString &store, const char *hostKey)
    {
        if (!service.start(program, store, root.file("/accountsvc.port")))
            return false;
        const QString settings = root.file(QStringLiteral("/etc/solvane/settings.plist"));
        QVariantMap values = PropertyList::readDictionary(settings);
        values.insert(QString::fromLatin1(hostKey), service.host());
        return PropertyList::writeFile(settings, values);
    }

    ClassicServerStage stage;
    QString docs;
    // The password the server takes for the account (set before SetUp).
    QString serverPassword = kPassword;
};

TEST_F(OlderClassicEndToEnd, BacksUpThroughTheTunnelThenFindsAllInSyncAndRestoresAsTheUser)
{
    const QStringList folders{"a_b", "aXb", "A", "a", "deep/er/still", "with space", "it's", "100%", "back\\slash"};
    for (int i = 0; i < 305; ++i)
        writeFile(folders.at(i % folders.size()) + (i % 2 ? QStringLiteral("/o'f_%1%.dat") : QStringLiteral("/file %1.txt")).arg(i),
                  QByteArray("classic path ") + QByteArray::number(i) + QByteArray(i * 7, 'y'));
    // A 2 MB file under a free quota of a gigabyte is sent.
    writeFile("large/two.bin", QByteArray(2 * 1048576, 'L'));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserDetails.plist",
                                        QVariantMap{{"TOTALQUOTASIZE", HavrelExtension::encryptedString("1024.000000")},
                                                    {"USEDQUOTASIZE", HavrelExtension::encryptedString("0.000000")}}));
    const QMap<QString, QString> original = hashes(docs);
    ASSERT_EQ(original.size(), 306);
    // An account folder still root's, as an older installation left it.
    ASSERT_EQ(::chown(QFile::encodeName(accounts).constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(accounts).constData(), 0755), 0);
    startDaemon();

    bool passwordSeen = false;
    int looks = 0;
    const QList<QVariantMap> frames = runOlder(backup(), [&] {
        waitFor([&] {
            ++looks;
            passwordSeen = passwordSeen || anyCommandLineHolds(kPassword.toUtf8());
            return false;
        }, 1500);
    });
    EXPECT_GT(looks, 2);
    EXPECT_FALSE(passwordSeen) << "the password was on a command line";
    const QStringList seen = states(frames);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), "Start");
    EXPECT_TRUE(seen.contains("InProgress")) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.count("Success"), 1) << seen.join(' ').toStdString();
    ASSERT_EQ(seen.last(), "Success") << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("succesFileCount").toString(), "306");
    EXPECT_EQ(done.value("failureFileCount").toString(), "0");
    EXPECT_EQ(hashes(stored()), original);
    EXPECT_GE(stage.tlsConnections(), 1) << "the run did not go through the tunnel";
    // The backup's rules made the interactive-backup folder there, the
    // user's own.
    const QFileInfo interactive(accounts + "/InteractiveBackup");
    EXPECT_TRUE(interactive.isDir());
    EXPECT_EQ(interactive.ownerId(), kOwner);

    // The stored files wait for the listing mirror (in the run's progress
    // catalogue, or merged into the mirror) in the classic account's path
    // form, where a "\" in a name stays as it is.
    const QString ldb = home + "/.local/share/Solvane/Accounts/" + kUser + "/LDB";
    QStringList committed;
    for (const QString &name : QDir(ldb).entryList(QDir::Files)) {
        Database db(ldb + u'/' + name);
        if (!db.openWithOutKey())
            continue;
        for (const char *table : {"FILE_TABLE_TEMP", "FILE_TABLE"}) {
            if (!db.tableExists(QLatin1String(table)))
                continue;
            ResultSet rows = db.executeQuery(QStringLiteral("SELECT FILEPATH FROM ") + QLatin1String(table));
            while (rows.next())
                committed << rows.stringForColumnIndex(0);
        }
    }
    const QString slashed = docs + QStringLiteral("/back\\slash/file 8.txt");
    ASSERT_TRUE(QFileInfo::exists(slashed));
    EXPECT_TRUE(committed.contains(MirrorPathForms::mirrorForm(MirrorPathForms::addComputer(slashed, kComputer), false)))
        << committed.filter("slash").join('\n').toStdString();
    EXPECT_TRUE(committed.filter("!%").isEmpty()) << committed.filter("!%").join('\n').toStdString();

    // The session log, its summary and the day's record.
    const QByteArray session = lastSessionLog("Backup");
    EXPECT_TRUE(session.contains("Backed up successfully")) << session.left(3000).toStdString();
    EXPECT_TRUE(session.contains("[Full Backup] [")) << session.left(3000).toStdString();
    EXPECT_FALSE(session.contains(kPassword.toUtf8()));
    EXPECT_EQ(QDir(logs() + "/LOGXML").entryList({"*.xml"}, QDir::Files).size(), 1);
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_FALSE(trace.readAll().contains(kPassword.toUtf8())) << "the password is in the trace";

    // Nothing changed: every file is in sync and nothing is sent.
    const QList<QVariantMap> again = runOlder(backup());
    ASSERT_EQ(states(again).last(), "Success") << states(again).join(' ').toStdString();
    EXPECT_EQ(again.last().value("data").toMap().value("succesFileCount").toString(), "0");
    EXPECT_EQ(again.last().value("data").toMap().value("incSuccessFileCount").toString(), "306");

    // The source gone, a folder (found by a listing of the account) and a
    // file come back into the home, the user's own: the folder under its
    // own name, the file by its name.
    ASSERT_TRUE(QDir(docs).removeRecursively());
    const QString serverDocs = u'/' + kComputer + docs;
    const QString target = home + "/Restored";
    const QVariantList set{QVariantMap{{"FileName", serverDocs + "/it's"}, {"FileType", "Folder"}, {"fileSize", 0}},
                           QVariantMap{{"FileName", serverDocs + "/large/two.bin"}, {"FileType", "File"}, {"fileSize", 2 * 1048576}}};
    const QList<QVariantMap> restored = runOlder(restore(target, set));
    ASSERT_EQ(states(restored).last(), "Success")
        << states(restored).join(' ').toStdString() << " " << restored.last().value("data").toMap().value("ErrorString").toString().toStdString();
    QMap<QString, QString> expected;
    expected.insert("two.bin", original.value("large/two.bin"));
    for (auto it = original.cbegin(); it != original.cend(); ++it)
        if (it.key().startsWith("it's/"))
            expected.insert(it.key(), it.value());
    ASSERT_EQ(expected.size(), 35);
    EXPECT_EQ(hashes(target), expected);
    QDirIterator it(target, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(it.next()).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kOwner) << it.filePath().toStdString();
    }
}

// A file the user cannot read is a failed file of the run, named in the
// session log, and not a utility error: the run fails with the empty text
// (its files failed) and says the utility's name nowhere.
TEST_F(OlderClassicEndToEnd, AFileTheUserCannotReadCountsAsFailedAndIsNamed)
{
    writeFile("keep.txt", "k");
    writeFile("secret.txt", "root only");
    ASSERT_EQ(::chmod(QFile::encodeName(docs + "/secret.txt").constData(), 0600), 0);
    startDaemon();
    ASSERT_EQ(::chown(QFile::encodeName(docs + "/secret.txt").constData(), 0, 0), 0);

    const QList<QVariantMap> frames = runOlder(backup());
    const QStringList seen = states(frames);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), "FailWithError") << seen.join(' ').toStdString();
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("ErrorString").toString(), "");
    EXPECT_EQ(done.value("failureFileCount").toString(), "1");
    EXPECT_EQ(done.value("succesFileCount").toString(), "1");
    const QString session = QString::fromUtf8(lastSessionLog("Backup"));
    EXPECT_TRUE(session.contains("Error: " + docs + "/secret.txt Reason: permission denied")) << session.toStdString();
    EXPECT_FALSE(session.contains("rsync", Qt::CaseInsensitive)) << session.toStdString();
}

// A restore of a file that is on the server and one that is not: the
// progress is a share of the chosen items' sizes, and the run ends with
// its own words for a restore that lost files; what the user reads never
// names the utility.
TEST_F(OlderClassicEndToEnd, ARestoreThatLosesAFileSaysSoAndCountsItsChosenBytes)
{
    writeFile("here.bin", QByteArray(1600, 'h'));
    startDaemon();
    ASSERT_EQ(states(runOlder(backup())).last(), "Success");

    const QString serverDocs = u'/' + kComputer + docs;
    const QVariantList set{QVariantMap{{"FileName", serverDocs + "/missing.txt"}, {"FileType", "File"}, {"fileSize", 10}},
                           QVariantMap{{"FileName", serverDocs + "/here.bin"}, {"FileType", "File"}, {"fileSize", 1600}}};
    const QList<QVariantMap> frames = runOlder(restore(home + "/Restored", set));
    const QStringList seen = states(frames);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), "FailWithError") << seen.join(' ').toStdString();
    EXPECT_EQ(frames.last().value("data").toMap().value("ErrorString").toString(), "Sync down completed**");
    EXPECT_TRUE(QFileInfo::exists(home + "/Restored/here.bin"));
    bool sawProgress = false;
    for (const QVariantMap &f : frames) {
        const QVariantMap d = f.value("data").toMap();
        if (f.value("State").toString() != "InProgress" || !d.contains("RemoteTotalSize"))
            continue;
        sawProgress = true;
        EXPECT_EQ(d.value("RemoteTotalSize").toString(), "1610");
    }
    EXPECT_TRUE(sawProgress);
    const QByteArray session = lastSessionLog("Restore");
    EXPECT_TRUE(session.contains("missing.txt")) << session.toStdString();
    EXPECT_FALSE(QString::fromUtf8(session).contains("rsync", Qt::CaseInsensitive)) << session.toStdString();
}

// Chosen files of two folders are fetched folder by folder: no list the
// utility reads mixes two folders.
TEST_F(OlderClassicEndToEnd, ChosenFilesOfTwoFoldersAreListedFolderByFolder)
{
    writeFile("a/x.txt", "ax");
    writeFile("a/y.txt", "ay");
    writeFile("b/z.txt", "bz");
    QMap<QString, QString> environment;
    const QString kept = keepListsRead(&environment);
    ASSERT_FALSE(kept.isEmpty());
    // The account's folders are the user's, as the application makes them.
    ASSERT_TRUE(handHomeToOwner(true));
    startDaemon(environment);
    ASSERT_EQ(states(runOlder(backup())).last(), "Success");
    // The backup's rules made the account's interactive-backup folder, the
    // user's own.
    const QFileInfo interactive(home + "/.local/share/Solvane/Accounts/" + kUser + "/InteractiveBackup");
    EXPECT_TRUE(interactive.isDir());
    EXPECT_EQ(interactive.ownerId(), kOwner);
    ASSERT_TRUE(writeFileWithMode(kept, QByteArray(), 0600));
    ASSERT_EQ(::chown(QFile::encodeName(kept).constData(), kOwner, kOwner), 0);

    const QString serverDocs = u'/' + kComputer + docs;
    const QVariantList set{QVariantMap{{"FileName", serverDocs + "/a/x.txt"}, {"FileType", "File"}, {"fileSize", 2}},
                           QVariantMap{{"FileName", serverDocs + "/a/y.txt"}, {"FileType", "File"}, {"fileSize", 2}},
                           QVariantMap{{"FileName", serverDocs + "/b/z.txt"}, {"FileType", "File"}, {"fileSize", 2}}};
    const QString target = home + "/Restored";
    const QList<QVariantMap> frames = runOlder(restore(target, set));
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(states(frames).last(), "Success") << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    for (const QString &name : {"x.txt", "y.txt", "z.txt"})
        EXPECT_TRUE(QFileInfo::exists(target + u'/' + name)) << name.toStdString();

    QStringList folders;
    for (const QStringList &list : listsRead(kept)) {
        QSet<QString> inList;
        for (const QString &line : list) {
            // "<folder>/./<name>": the folder in the module, then the name.
            const qsizetype mark = line.indexOf("/./");
            ASSERT_GT(mark, 0) << line.toStdString();
            inList.insert(line.left(mark));
        }
        EXPECT_LE(inList.size(), 1) << list.join(u'|').toStdString();
        folders += QStringList(inList.begin(), inList.end());
    }
    folders.removeDuplicates();
    folders.sort();
    EXPECT_EQ(folders, QStringList({serverDocs + "/a", serverDocs + "/b"}));
}

// A folder of 305 files comes back whole: rsync's daemon takes the last
// name of a list only once its line feed arrives (without one it rejects
// it, "unrequested file-list name", code 4, which is no connection fault
// to retry).
TEST_F(OlderClassicEndToEnd, AFolderOf305FilesIsRestoredWhole)
{
    const QStringList folders{"a", "b c", "it's", "deep/er"};
    for (int i = 0; i < 305; ++i)
        writeFile(folders.at(i % folders.size()) + QStringLiteral("/file %1.txt").arg(i),
                  QByteArray("restored whole ") + QByteArray::number(i) + QByteArray(i * 3, 'r'));
    const QMap<QString, QString> original = hashes(docs);
    ASSERT_EQ(original.size(), 305);
    // The shim runs rsync through a wrapper that notes whether each list
    // it is given ends with a line feed (rsync versions differ in how they
    // take a last line without one; this machine's may take it).
    const QString ends = root.file("/list-ends.log");
    ASSERT_TRUE(writeFileWithMode(ends, QByteArray(), 0600));
    ASSERT_EQ(::chown(QFile::encodeName(ends).constData(), kOwner, kOwner), 0);
    const QString wrapper = root.file("/rsync-wrapper");
    ASSERT_TRUE(writeFileWithMode(wrapper,
                                  QStringLiteral("#!/bin/sh\n"
                                                 "for a in \"$@\"; do case \"$a\" in --files-from=*)\n"
                                                 "  f=${a#--files-from=}\n"
                                                 "  if [ ! -s \"$f\" ] || [ \"$(tail -c 1 \"$f\" | od -An -tx1 | tr -d ' ')\" = 0a ]; then\n"
                                                 "    echo \"ended $f\" >> '%1'; else echo \"unended $f\" >> '%1'; fi ;;\n"
                                                 "esac; done\n"
                                                 "exec /usr/bin/rsync \"$@\"\n")
                                      .arg(ends)
                                      .toUtf8(),
                                  0755));
    startDaemon({{"RSYNC_SHIM_RSYNC", wrapper}});
    const QList<QVariantMap> backedUp = runOlder(backup());
    ASSERT_EQ(states(backedUp).last(), "Success")
        << backedUp.last().value("data").toMap().value("ErrorString").toString().toStdString();
    ASSERT_EQ(hashes(stored()), original);

    ASSERT_TRUE(QDir(docs).removeRecursively());
    const QString target = home + "/Restored";
    const QList<QVariantMap> restored = runOlder(restore(
        target, {QVariantMap{{"FileName", u'/' + kComputer + docs}, {"FileType", "Folder"}, {"fileSize", 0}}}));
    ASSERT_FALSE(restored.isEmpty());
    EXPECT_EQ(states(restored).last(), "Success")
        << states(restored).join(' ').toStdString() << " "
        << restored.last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(restored.last().value("data").toMap().value("failureFileCount").toString(), "0");
    EXPECT_EQ(hashes(target + "/docs"), original);
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_FALSE(trace.readAll().contains("unrequested file-list name"));
    // Every list the backup's and the restore's engines read ended with a
    // line feed.
    QFile log(ends);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_GE(lines.size(), 2);
    for (const QString &line : lines)
        EXPECT_TRUE(line.startsWith("ended ")) << line.toStdString();
}

TEST_F(OlderClassicEndToEnd, WithoutTheServersTlsEndTheRunGoesDirectForThisRunOnly)
{
    for (int i = 0; i < 6; ++i)
        writeFile(QStringLiteral("f%1.txt").arg(i), QByteArray("fallback ") + QByteArray::number(i));
    // Another user's tunnel, which no run of ours may touch.
    const QString otherFolder = root.makeDir("/other-tunnel");
    const quint16 otherPort = freeLocalPort();
    ASSERT_TRUE(writeFileWithMode(otherFolder + "/c.conf",
                                  QStringLiteral("foreground = yes\nclient = yes\n[x]\naccept = 127.0.0.1:%1\nconnect = 127.0.0.1:%2\n")
                                      .arg(otherPort)
                                      .arg(stage.tlsPort)
                                      .toUtf8(),
                                  0644));
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.setStandardOutputFile(otherFolder + "/log");
    other.setChildProcessModifier([] {
        if (::setgid(kOwner) != 0 || ::setuid(kOwner) != 0)
            ::_exit(126);
    });
    other.start("/usr/bin/stunnel4", {otherFolder + "/c.conf"});
    ASSERT_TRUE(other.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return acceptsConnections(otherPort); }, 10000));
    stage.stopTls();
    startDaemon();

    const QList<QVariantMap> frames = runOlder(backup());
    const QStringList seen = states(frames);
    EXPECT_TRUE(seen.contains("Retry")) << seen.join(' ').toStdString();
    ASSERT_EQ(seen.last(), "Success") << seen.join(' ').toStdString() << "\n" << lastSessionLog("Backup").toStdString();
    EXPECT_EQ(hashes(stored()), hashes(docs));
    EXPECT_TRUE(lastSessionLog("Backup").contains("this run continues over a direct connection"))
        << lastSessionLog("Backup").left(3000).toStdString();
    EXPECT_EQ(other.state(), QProcess::Running) << "another user's tunnel was stopped";
    // The account keeps the tunnel: the next run goes through it again.
    EXPECT_NE(PropertyList::readDictionary(root.file("/var/lib/solvane/DaemonPreferences.plist")).value("SKeyL"), QVariant(false));
    ASSERT_TRUE(stage.startTls().isEmpty());
    const int before = stage.tlsConnections();
    writeFile("f-new.txt", "after the fallback");
    const QList<QVariantMap> next = runOlder(backup());
    ASSERT_EQ(states(next).last(), "Success") << states(next).join(' ').toStdString();
    EXPECT_FALSE(states(next).contains("Retry"));
    EXPECT_GT(stage.tlsConnections(), before) << "the next run did not use the tunnel";
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished(3000);
}

// A server that never answers: the engines' retries are spent and the
// run fails with the connection failure, once, naming the operation.
TEST_F(OlderClassicEndToEnd, AServerThatNeverAnswersFailsTheRunOnceItsRetriesAreSpent)
{
    writeFile("lost.txt", "never sent");
    stage.stopAll();
    startDaemon();
    // An application that registers while the run is retrying is told of
    // the run and of its retry, after the "Retry" frame went out as well.
    ChannelTestClient app;
    QStringList replayed;
    const QList<QVariantMap> frames = runOlder(backup(), [&] {
        ASSERT_TRUE(waitFor([&] { return states(OlderJobFrames::progressFrames(*client, 0)).contains("Retry"); }, 60000));
        ASSERT_TRUE(app.connectTo(daemon.port));
        app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        EXPECT_TRUE(waitFor(
            [&] {
                replayed = states(OlderJobFrames::progressFrames(app, 0));
                const qsizetype start = replayed.indexOf("Start");
                return start >= 0 && replayed.indexOf("Retry", start) > start;
            },
            30000))
            << replayed.join(' ').toStdString();
    });
    const QStringList seen = states(frames);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(seen.contains("Retry")) << seen.join(' ').toStdString();
    ASSERT_EQ(seen.last(), "FailWithError") << seen.join(' ').toStdString();
    EXPECT_EQ(seen.count("FailWithError"), 1);
    EXPECT_EQ(frames.last().value("data").toMap().value("ErrorString").toString(),
              "Unable to continue the operation. Reason: Connection Failed. Unable to connect to the server. Try later");
    // The file the run gave up on counts as failed: a failure with no
    // failed file would say nothing was left unprotected.
    EXPECT_EQ(frames.last().value("data").toMap().value("failureFileCount").toString(), "1");
    EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "0");
}

TEST_F(OlderClassicEndToEnd, PauseHoldsResumeGoesOnAndStopCancelsOnceKillingOnlyThisRunsRsync)
{
    ASSERT_NO_FATAL_FAILURE(writeSlowBigFiles(30, 3));
    startDaemon();
    auto arrived = [&] { return arrivedBytes(); };
    // This daemon's rsync clients only: other tests run theirs beside it.
    auto rsyncClients = [&] {
        QSet<QString> pids;
        for (const pid_t child : descendantsOf(pid_t(daemon.process.processId()))) {
            const QString pid = QString::number(child);
            QFile f("/proc/" + pid + "/cmdline");
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray line = f.readAll();
                if (line.startsWith("/usr/bin/rsync") && line.contains("::havrel"))
                    pids.insert(pid);
            }
        }
        return pids;
    };
    // The pause holds the clients: each is stopped by its signal.
    auto allStopped = [&] {
        const QSet<QString> pids = rsyncClients();
        for (const QString &pid : pids) {
            QFile f("/proc/" + pid + "/stat");
            const QByteArray stat = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            const qsizetype close = stat.lastIndexOf(')');
            if (close < 0 || stat.mid(close + 2, 1) != "T")
                return false;
        }
        return !pids.isEmpty();
    };
    QSet<QString> running;
    const QList<QVariantMap> frames = runOlder(backup(), [&] {
        ASSERT_TRUE(waitFor([&] { return arrived() > 0; }, 30000)) << "nothing arrived";
        client->send("BackupRestore", backup("Pause"));
        ASSERT_TRUE(waitFor(allStopped, 30000)) << "the run's rsync clients were not held";
        // What the clients had sent before they stopped lands; then nothing.
        qint64 held = arrived();
        QElapsedTimer unchanged;
        unchanged.start();
        ASSERT_TRUE(waitFor([&] {
            const qint64 now = arrived();
            if (now != held)
                unchanged.restart();
            held = now;
            return unchanged.elapsed() >= 500;
        }, 30000)) << "bytes kept arriving after the clients stopped";
        waitFor([] { return false; }, 4000);
        EXPECT_EQ(arrived(), held) << "bytes arrived while paused";
        client->send("BackupRestore", backup("Resume"));
        EXPECT_TRUE(waitFor([&] { return arrived() > held; }, 10000)) << "the run did not go on";
        running = rsyncClients();
        EXPECT_FALSE(running.isEmpty());
        client->send("BackupRestore", backup("Stop"));
    });
    const QStringList seen = states(frames);
    EXPECT_EQ(seen.count("Cancel"), 1) << seen.join(' ').toStdString() << "\n" << lastSessionLog("Backup").left(1500).toStdString();
    EXPECT_EQ(seen.last(), "Cancel");
    EXPECT_EQ(seen.filter(QRegularExpression("^(Success|FailWithError|Cancel|FailWithOverQuota)$")).size(), 1);
    EXPECT_TRUE(waitFor([&] { return (rsyncClients() & running).isEmpty(); }, 5000)) << "the run's rsync still runs";
    // The server's rsync is another rsync: it still serves.
    EXPECT_TRUE(acceptsConnections(stage.rsyncPort));
    // Both engines ran at the stop: the second one's end asks for the
    // outcome again, which the trace names, and the run still ended once.
    ASSERT_GE(running.size(), 2);
    daemon.stop();
    const QString trace = interactiveTrace();
    EXPECT_EQ(trace.count(QStringLiteral(": cleanUpSection---- already Called \n")), 1) << trace.right(4000).toStdString();
    EXPECT_EQ(trace.count(QRegularExpression(QStringLiteral(": Run ended: "))), 1);
}

// One chosen file's list always fails to connect: its engine spends its
// retries while the other fetches its file. The run fails with the
// connection text and counts the file it never fetched as failed.
TEST_F(OlderClassicEndToEnd, ARestoreThatGaveUpOnOneEnginesListCountsItsFilesFailed)
{
    const QString stored = stage.module + u'/' + kComputer + docs + "/a";
    ASSERT_TRUE(QDir().mkpath(stored));
    ASSERT_EQ(std::system(QString("echo ax > '%1/x.txt'; echo ap > '%1/poison.txt'; chown -R --reference='%2' '%2/%3'")
                              .arg(stored, stage.module, kComputer)
                              .toUtf8()
                              .constData()),
              0);
    const QString wrapper = root.file("/rsync-wrapper");
    ASSERT_TRUE(writeFileWithMode(
        wrapper,
        QByteArray("#!/bin/sh\n"
                   "for a in \"$@\"; do case \"$a\" in\n"
                   "  --files-from=*) if grep -q poison \"${a#--files-from=}\"; then\n"
                   "    echo 'rsync: failed to connect to 127.0.0.1 (127.0.0.1): Connection refused (111)' >&2\n"
                   "    echo 'rsync error: error in socket IO (code 10) at clientserver.c(139) [Receiver=3.2.7]' >&2; exit 10; fi ;;\n"
                   "esac; done\n"
                   "exec /usr/bin/rsync \"$@\"\n"),
        0755));
    startDaemon({{"RSYNC_SHIM_RSYNC", wrapper}});
    const QString s = u'/' + kComputer + docs;
    const QList<QVariantMap> frames = runOlder(restore(home + "/Restored", QVariantList{
        QVariantMap{{"FileName", s + "/a/x.txt"}, {"FileType", "File"}, {"fileSize", 2}},
        QVariantMap{{"FileName", s + "/a/poison.txt"}, {"FileType", "File"}, {"fileSize", 2}}}));
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.last().value("State").toString(), "FailWithError") << states(frames).join(' ').toStdString();
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("ErrorString").toString(),
              "Unable to continue the operation. Reason: Connection Failed. Unable to connect to the server. Try later");
    EXPECT_EQ(done.value("succesFileCount").toString(), "1");
    EXPECT_EQ(done.value("failureFileCount").toString(), "1");
    EXPECT_TRUE(QFile::exists(home + "/Restored/x.txt"));
    EXPECT_FALSE(QFile::exists(home + "/Restored/poison.txt"));
}

// With the daemon setting "LegacyJobRunner" on, a daily schedule of the
// classic account due now runs through the job runner: a login dry run
// through the tunnel first, then the two engines; every file reaches the
// module whole, the account's application hears one "Success", the day's
// log holds one session record and the monitor gets one notice. The
// password is never on a command line and never in the daemon's own
// environment, only in the environment of the rsync children.
TEST_F(OlderClassicEndToEnd, ADueScheduleRunsThroughTheJobRunnerLoggingInFirst)
{
    constexpr int kFiles = 2000;
    writeFilesInHundreds(kFiles, "runner classic ");
    const QMap<QString, QString> original = hashes(docs);
    ASSERT_EQ(original.size(), kFiles);
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/NotificationDetails.plist", QVariantMap{{"desktopNotfnState", true}}));
    startDaemonWithADueSchedule();
    ChannelTestClient monitor(daemon.port);
    ASSERT_TRUE(monitor.connected);
    monitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});

    // While it runs: no command line holds the password; the rsync
    // children have it in their environment.
    bool passwordSeen = false;
    int childrenWithPassword = 0, childrenSeen = 0;
    QByteArray lacking;
    const QString shim = root.file("/usr/lib/solvane/rsync-shim");
    QStringList engineLine;
    const QByteArray inEnvironment = "RSYNC_PASSWORD=" + kPassword.toUtf8();
    auto finalSeen = [&] {
        const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
        return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
    };
    ASSERT_TRUE(waitFor([&] {
        passwordSeen = passwordSeen || anyCommandLineHolds(kPassword.toUtf8());
        // Only the daemon's own children: other tests run rsync beside it.
        for (const pid_t child : descendantsOf(pid_t(daemon.process.processId()))) {
            const QString pid = QString::number(child);
            const auto commandLine = [&pid] {
                QFile cmdline("/proc/" + pid + "/cmdline");
                return cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
            };
            const QByteArray before = commandLine();
            if (!before.contains("::havrel"))
                continue;
            // The engines' own lines (the login dry run has no list).
            if (before.startsWith(shim.toUtf8() + '\0') && before.contains("--files-from=") && engineLine.isEmpty())
                engineLine = QString::fromUtf8(before).split(QChar(0), Qt::SkipEmptyParts).mid(1);
            QFile environ("/proc/" + pid + "/environ");
            // A process that ended or changed meanwhile shows no environment,
            // or another process's: only a look that found the same command
            // line on both sides counts.
            const QByteArray variables = environ.open(QIODevice::ReadOnly) ? environ.readAll() : QByteArray();
            if (variables.isEmpty() || commandLine() != before)
                continue;
            ++childrenSeen;
            childrenWithPassword += variables.split('\0').contains(inEnvironment);
            if (!variables.split('\0').contains(inEnvironment) && lacking.isEmpty())
                lacking = before;
        }
        return finalSeen();
    }, 240000)) << "the scheduled run did not end";
    waitFor([] { return false; }, 1000);
    EXPECT_FALSE(passwordSeen) << "the password was on a command line";
    EXPECT_GT(childrenSeen, 0);
    EXPECT_EQ(childrenWithPassword, childrenSeen) << "no password in the environment of: " << lacking.replace('\0', ' ').constData();
    QFile daemonEnvironment(QStringLiteral("/proc/%1/environ").arg(daemon.process.processId()));
    ASSERT_TRUE(daemonEnvironment.open(QIODevice::ReadOnly));
    EXPECT_FALSE(daemonEnvironment.readAll().contains("RSYNC_PASSWORD")) << "the daemon's own environment holds it";

    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
    const QStringList seen = states(frames);
    EXPECT_EQ(seen.first(), "Start");
    EXPECT_EQ(seen.count("Success"), 1) << seen.join(' ').toStdString();
    ASSERT_EQ(seen.last(), "Success") << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(hashes(stored()), original);
    EXPECT_GE(stage.tlsConnections(), 2) << "the login and the run did not go through the tunnel";
    // The runner's own line: the utility's error copy and cancel file,
    // the rest as rsync takes it.
    ASSERT_EQ(engineLine.size(), 16) << engineLine.join(' ').toStdString();
    EXPECT_EQ(engineLine.mid(0, 7).join(' '), "--relative -z --compress -v -t --inplace --bwlimit=32765")
        << engineLine.join(' ').toStdString();
    EXPECT_EQ(engineLine.at(7), "--timeout=900");
    EXPECT_TRUE(engineLine.at(8).startsWith("--port=")) << engineLine.join(' ').toStdString();
    EXPECT_TRUE(engineLine.at(9).startsWith("--errlog-from=")) << engineLine.join(' ').toStdString();
    EXPECT_EQ(engineLine.mid(10, 2).join(' '), "--progress --block-size=30720");
    EXPECT_TRUE(engineLine.at(12).startsWith("--files-from=")) << engineLine.join(' ').toStdString();
    EXPECT_TRUE(engineLine.at(13).startsWith("--chk-cancel=")) << engineLine.join(' ').toStdString();
    EXPECT_EQ(engineLine.at(14), "/");
    EXPECT_TRUE(engineLine.at(15).startsWith(kLogin + "@localhost::havrel/")) << engineLine.join(' ').toStdString();

    // The daemon trace follows the tunnel's start and each engine's launch.
    QFile daemonTrace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(daemonTrace.open(QIODevice::ReadOnly));
    const QByteArray daemonText = daemonTrace.readAll();
    for (const char *line : {"Start of launchStunnel  ", "path_to_stunnel is (", ") - result is (1)", "Exit of launchStunnel  ",
                             "Start of fireBackupProcessForEnginge1WithFile  ", "PC Flag is (1)"})
        EXPECT_TRUE(daemonText.contains(line)) << line;
    EXPECT_FALSE(daemonText.contains(kPassword.toUtf8()));
    // The login check and the start after it read the account's files off
    // the daemon's thread (a home that hangs holds no other user), and so
    // does the check's tunnel start with root's own proxy settings.
    for (const QByteArray &line : daemonText.split('\n'))
        EXPECT_FALSE(line.contains("A read below a home on the main thread") && line.contains(home.toUtf8() + '/'))
            << line.constData();
    const qsizetype checkTunnel = daemonText.indexOf("Start of launchStunnel");
    ASSERT_GE(checkTunnel, 0);
    const QByteArray checkTunnelStart = daemonText.mid(checkTunnel, daemonText.indexOf("Exit of launchStunnel", checkTunnel) - checkTunnel);
    EXPECT_FALSE(checkTunnelStart.contains("A read below a home on the main thread")) << checkTunnelStart.constData();
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray interactive = trace.readAll();
    EXPECT_TRUE(interactive.contains("Login check 1 of " + kLogin.toUtf8() + ": passed"));
    EXPECT_FALSE(interactive.contains(kPassword.toUtf8())) << "the password is in the trace";
    QFile schedule(root.file("/var/log/solvane/ScheduleTrace.log"));
    ASSERT_TRUE(schedule.open(QIODevice::ReadOnly));
    EXPECT_TRUE(schedule.readAll().contains("Scheduled backup of " + kUser.toUtf8() + " started through the job runner"));
    EXPECT_EQ(QDir(logs() + "/LOGXML").entryList({"*.xml"}, QDir::Files).size(), 1);
    EXPECT_FALSE(lastSessionLog("Backup").contains(kPassword.toUtf8()));
    int notices = 0;
    for (const QVariantMap &f : monitor.frames)
        notices += f.value("type").toString() == QLatin1String("ShowDesktopNotification");
    EXPECT_EQ(notices, 1);
}

// An engine's list gone before its utility starts (the server's first
// connection, the login check, takes it away): the engine starts nothing
// on it and goes on to the next list; the run ends as one that could not
// go on, the lost list's files counted failed, never as a success and
// never by spending retries on a list that will not come back.
TEST_F(OlderClassicEndToEnd, ARunnerEngineWhoseListIsGoneStartsNothingAndTheRunFailsCountingItsFiles)
{
    constexpr int kFiles = 2000;
    writeFilesInHundreds(kFiles, "lost list ");
    const QString server = root.file("/classic-server");
    ASSERT_NO_FATAL_FAILURE(runOnTheServerBeforeEachTransfer(
        "take-list.sh", QStringLiteral("#!/bin/sh\n[ -e '%1/taken' ] && exit 0\n"
                                       "for f in '%2'/run-*/SourceA; do [ -e \"$f\" ] && rm -f \"$f\" && touch '%1/taken'; done\n"
                                       "exit 0\n")
                            .arg(server, root.file("/var/lib/solvane/older-runs"))));
    startDaemonWithADueSchedule();
    ASSERT_TRUE(waitFor([&] {
        const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
        return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
    }, 240000)) << "the scheduled run did not end";
    ASSERT_TRUE(QFileInfo::exists(server + "/taken")) << "the list was not taken away";

    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
    EXPECT_NE(states(frames).last(), "Success") << states(frames).join(' ').toStdString();
    const QByteArray session = lastSessionLog("Backup");
    EXPECT_TRUE(session.contains("Unable to continue backup operation. Verify the log information above for more details."))
        << session.right(2000).constData();
    EXPECT_FALSE(session.contains("Connection to the server failed")) << session.right(2000).constData();
    QFile daemonTrace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(daemonTrace.open(QIODevice::ReadOnly));
    const QByteArray daemonText = daemonTrace.readAll();
    const QList<QByteArray> daemonLines = daemonText.split('\n');
    const auto missing = std::find_if(daemonLines.begin(), daemonLines.end(), [](const QByteArray &line) {
        return line.contains("fireBackupProcessForEnginge1WithFile: 1 source file not exist");
    });
    ASSERT_NE(missing, daemonLines.end()) << daemonText.right(3000).constData();
    ASSERT_NE(missing + 1, daemonLines.end());
    EXPECT_TRUE((missing + 1)->contains("Exit of fireBackupProcessForEnginge1WithFile  ")) << (missing + 1)->constData();
    daemon.stop();
    const QString interactive = interactiveTrace();
    EXPECT_FALSE(interactive.contains("Retrying Engine 1")) << "the lost list was retried";
    // The other lists were sent; the lost one's 950 files count failed.
    EXPECT_TRUE(interactive.contains(QStringLiteral("Run ended: %1 files, 1050 transferred, 0 in sync, 950 failed").arg(kFiles)))
        << interactive.right(3000).toStdString();
    EXPECT_EQ(hashes(stored()).size(), 1050);
}

// A runner run's engine that fails through the tunnel a second time gives
// the tunnel up: the other engine, still on it, is stopped and tried again,
// and both go on directly, for this run only.
TEST_F(OlderClassicEndToEnd, ARunnerEngineFailingTwiceThroughTheTunnelTakesBothEnginesDirect)
{
    constexpr int kFiles = 2000;
    writeFilesInHundreds(kFiles, "direct ");
    const QMap<QString, QString> original = hashes(docs);
    // Through the tunnel engine one's utility fails (once engine two's is
    // on its way) and engine two's hangs; directly both run as they are.
    const QString marks = root.makeDir("/marks");
    ASSERT_EQ(::chmod(QFile::encodeName(marks).constData(), 01777), 0);
    const QString shim = root.file("/usr/lib/solvane/rsync-shim");
    ASSERT_EQ(::rename(QFile::encodeName(shim).constData(), QFile::encodeName(shim + ".real").constData()), 0);
    ASSERT_TRUE(writeFileWithMode(
        shim,
        QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do case $a in --errlog-from=*) log=${a#--errlog-from=};; esac; done\n"
                       "case \"$*\" in\n"
                       "*@localhost::*--files-from=*/SourceA*|*--files-from=*/SourceA*@localhost::*)\n"
                       "  i=0; while [ ! -e '%1/b' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n"
                       "  echo 'rsync error: error in socket IO (code 10) at clientserver.c(137)' >> \"$log\"; exit 10;;\n"
                       "*@localhost::*--files-from=*/SourceB*|*--files-from=*/SourceB*@localhost::*)\n"
                       "  touch '%1/b'; sleep 120; exit 10;;\n"
                       "esac\nexec '%2.real' \"$@\"\n")
            .arg(marks, shim)
            .toUtf8(),
        0755));
    startDaemonWithADueSchedule();
    ASSERT_TRUE(waitFor([&] {
        const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
        return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
    }, 240000)) << "the scheduled run did not end";
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
    EXPECT_EQ(states(frames).last(), "Success") << states(frames).join(' ').toStdString() << "\n"
                                                << lastSessionLog("Backup").right(3000).constData();
    EXPECT_EQ(hashes(stored()), original);
    EXPECT_TRUE(lastSessionLog("Backup").contains("The secure connection to the server failed 2 times: this run continues over a direct connection."))
        << lastSessionLog("Backup").right(3000).constData();
    daemon.stop();
    const QString interactive = interactiveTrace();
    const qsizetype second = interactive.indexOf("Retrying Engine 1 in 10 s, RetryCount = 2");
    const qsizetype direct = interactive.indexOf("Engine 1 failed 2 times through the TLS tunnel; the run goes direct");
    const qsizetype stopped = interactive.indexOf("Engine 2 is stopped to go on over the direct connection");
    ASSERT_GE(second, 0) << interactive.right(4000).toStdString();
    EXPECT_GT(direct, second);
    EXPECT_GT(stopped, direct) << interactive.right(4000).toStdString();
    EXPECT_GT(interactive.indexOf("Retrying Engine 2", stopped), stopped) << "engine two was not tried again";
    // Not the account's lasting choice: the next run tries the tunnel again.
    EXPECT_NE(PropertyList::readDictionary(root.file("/var/lib/solvane/DaemonPreferences.plist")).value("SKeyL"), QVariant(false));
}

// A scheduled restore of a classic account runs through the job runner:
// the engines fetch the chosen folder from the account's
// module with the classic restore line, and the folder comes back whole,
// its user's own.
TEST_F(OlderClassicEndToEnd, AScheduledRunnerRestoreFetchesTheChosenFolderWithTheClassicRestoreLine)
{
    for (int i = 0; i < 40; ++i)
        writeFile(QStringLiteral("d/f%1.txt").arg(i, 2, 10, QChar('0')), QByteArray("classic restore ") + QByteArray::number(i));
    const QMap<QString, QString> expected = hashes(docs);
    ASSERT_NO_FATAL_FAILURE(storeInModule("d"));
    const QString target = home + "/Restored";
    const QString serverFolder = u'/' + kComputer + docs + "/d";
    const QStringList restoreStates = runScheduledRunnerRestore(
        QVariantList{QVariantMap{{"FileName", serverFolder}, {"FileType", "Folder"}, {"fileSize", 0}}}, target);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(restoreStates.last(), "Success") << restoreStates.join(' ').toStdString() << " "
                                               << OlderJobFrames::progressFrames(*client, 0).last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(hashes(target), expected);
    for (QDirIterator it(target, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(it.next()).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kOwner) << it.filePath().toStdString();
    }

    // Engine one's restore line in the daemon session log, the last the
    // runner started.
    QFile session(root.file("/var/log/solvane/ScheduledBackupSession.log"));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(session.readAll());
    const QString mark = QStringLiteral("fireBackupProcessForEnginge1WithFile  --- string is (");
    const qsizetype at = text.lastIndexOf(mark);
    ASSERT_GE(at, 0) << text.right(3000).toStdString();
    const QString line = text.mid(at + mark.size(), text.indexOf(u'\n', at) - at - mark.size());
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    ASSERT_GE(words.size(), 13) << line.toStdString();
    EXPECT_EQ(words.mid(1, 4).join(' '), "--compress -v -t --timeout=900") << line.toStdString();
    EXPECT_TRUE(words.at(5).startsWith("--port=")) << line.toStdString();
    EXPECT_TRUE(words.at(6).startsWith("--errlog-from=")) << line.toStdString();
    EXPECT_EQ(words.mid(7, 2).join(' '), "--progress --block-size=30720") << line.toStdString();
    EXPECT_TRUE(words.at(9).startsWith("--files-from=")) << line.toStdString();
    EXPECT_TRUE(words.at(10).startsWith("--chk-cancel=")) << line.toStdString();
    // Through the tunnel, from the module's root: every list names its
    // files below it (the server's daemon finds no list below a folder).
    ASSERT_EQ(words.size(), 13) << line.toStdString();
    EXPECT_TRUE(QRegularExpression("^" + kLogin + "@localhost::[a-z]+/$").match(words.at(11)).hasMatch()) << line.toStdString();
    EXPECT_EQ(words.at(12), target + ")") << line.toStdString();
}

// Chosen files of two folders, the folder changing after every file: the
// scheduled runner restore fetches each in a list of its own, since no list
// mixes folders; each line names its folder in the module, then the file
// ("<folder>/./<name>", read from the module's root).
TEST_F(OlderClassicEndToEnd, AScheduledRunnerRestoreOfFilesFromTwoFoldersListsEachFolderApart)
{
    const QStringList chosen{"a/x.txt", "b/z.txt", "a/y.txt", "b/w.txt"};
    for (const QString &file : chosen)
        writeFile(file, file.toUtf8());
    ASSERT_NO_FATAL_FAILURE(storeInModule("a"));
    ASSERT_NO_FATAL_FAILURE(storeInModule("b"));
    QMap<QString, QString> environment;
    const QString kept = keepListsRead(&environment);
    ASSERT_FALSE(kept.isEmpty());
    const QString serverDocs = u'/' + kComputer + docs;
    QVariantList set;
    for (const QString &file : chosen)
        set << QVariantMap{{"FileName", serverDocs + u'/' + file}, {"FileType", "File"}, {"fileSize", file.size()}};
    const QString target = home + "/Restored";
    const QStringList restoreStates = runScheduledRunnerRestore(set, target, environment);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(restoreStates.last(), "Success") << restoreStates.join(' ').toStdString();
    for (const QString &file : chosen) {
        QFile restored(target + u'/' + QFileInfo(file).fileName());
        ASSERT_TRUE(restored.open(QIODevice::ReadOnly)) << restored.fileName().toStdString();
        EXPECT_EQ(restored.readAll(), file.toUtf8());
    }
    QStringList lines;
    // The first file goes to engine 2, the second to engine 1: each
    // engine's first list is the one dealt to it.
    QMap<QString, QString> firstRead;
    for (const auto &[input, list] : listsReadBy(kept)) {
        EXPECT_EQ(list.size(), 1) << list.join(u'|').toStdString();
        lines += list;
        if (!firstRead.contains(input))
            firstRead.insert(input, list.value(0));
    }
    EXPECT_EQ(firstRead, (QMap<QString, QString>{{"SourceB", serverDocs + "/a/./x.txt"}, {"SourceA", serverDocs + "/b/./z.txt"}}));
    lines.sort();
    EXPECT_EQ(lines, QStringList({serverDocs + "/a/./x.txt", serverDocs + "/a/./y.txt", serverDocs + "/b/./w.txt",
                                  serverDocs + "/b/./z.txt"}));
    // Each relaunch on a next list names where its files go, after its start.
    QFile schedule(root.file("/var/log/solvane/ScheduleTrace.log"));
    ASSERT_TRUE(schedule.open(QIODevice::ReadOnly));
    const QStringList traced = QString::fromUtf8(schedule.readAll()).split(u'\n');
    int relaunches = 0;
    for (qsizetype i = 0; i + 1 < traced.size(); ++i) {
        if (!traced.at(i).trimmed().endsWith("Start of processLoadSharingForEngine:"))
            continue;
        ++relaunches;
        EXPECT_TRUE(traced.at(i + 1).trimmed().endsWith(" : Destination path is " + target)) << traced.at(i + 1).toStdString();
    }
    // Both engines start on a list of their own; the other two lists are
    // relaunches.
    EXPECT_EQ(relaunches, 2);
}

// A stop of the job runner's classic backup reaches its rsync through the
// run's cancel file: the utility ends on it (its cancel status, not the
// kill after the grace time), and the run ends cancelled once. The next
// scheduled run of the account, due a few minutes later, is not stopped
// by what the first left: it stores every file.
TEST_F(OlderClassicEndToEnd, AStopEndsTheRunnersRsyncThroughItsCancelFileAndTheNextRunGoesOn)
{
    // The first run is still sending when the stop comes.
    ASSERT_NO_FATAL_FAILURE(writeSlowBigFiles(16, 5));
    const QMap<QString, QString> original = hashes(docs);
    const QDateTime first = QDateTime::fromString("2027-01-05 09:00:00", "yyyy-MM-dd HH:mm:ss");
    // Time only twice as fast: the engines' grace before a kill is the
    // daemon's clock, and the utility must have a real moment to read the
    // cancel file within it.
    startDaemonWithADueSchedule(first, QStringLiteral("2027-01-05T08:59:58"), QStringLiteral("2"),
                                {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, first.addSecs(60))});
    auto arrived = [&] { return arrivedBytes(); };
    auto finals = [&] {
        QStringList out;
        for (const QVariantMap &f : OlderJobFrames::progressFrames(*client, 0))
            if (OlderJobFrames::isFinal(f))
                out << f.value("State").toString();
        return out;
    };
    ASSERT_TRUE(waitFor([&] { return arrived() > 0; }, 120000)) << "the first run sent nothing";
    client->send("clientCoreOperation", QVariantMap{{"profileName", kProfile},
                                                    {"userName", kUser},
                                                    {"operationStartType", 1},
                                                    {"actionType", 3},
                                                    {"operationType", 0},
                                                    {"serverType", 0}});
    ASSERT_TRUE(waitFor([&] { return !finals().isEmpty(); }, 60000)) << "the stop did not end the run";
    EXPECT_EQ(finals(), QStringList{"Cancel"});
    auto traces = [&] {
        QByteArray all;
        for (const char *name : {"/var/log/solvane/InteractiveTrace.log", "/var/log/solvane/ScheduleTrace.log",
                                 "/var/log/solvane/DaemonTrace.log"}) {
            QFile f(root.file(name));
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return QString::fromUtf8(all);
    };
    // The second record's run starts after the first and is not cancelled.
    ASSERT_TRUE(waitFor([&] { return finals().size() >= 2; }, 240000)) << "the next run did not end";
    EXPECT_EQ(finals(), (QStringList{"Cancel", "Success"}));
    EXPECT_EQ(hashes(stored()), original);

    // The stopped run's engines both ended on the cancel file (traced once
    // the trace is flushed, a while after the run).
    static const QRegularExpression ending(QStringLiteral("Engine \\d ended on list \\d+ with (-?\\d+)"));
    auto endings = [&] {
        QStringList codes;
        for (auto it = ending.globalMatch(traces()); it.hasNext();)
            codes << it.next().captured(1);
        return codes;
    };
    EXPECT_TRUE(waitFor([&] { return endings().size() >= 2; }, 60000)) << endings().join(' ').toStdString();
    EXPECT_EQ(endings().mid(0, 2), (QStringList{"20", "20"})) << endings().join(' ').toStdString();
    EXPECT_FALSE(traces().contains("did not stop in time")) << "an engine was killed, not stopped by its cancel file";
}

#if defined(ACCOUNTSVC_STANDIN)
// A due schedule of a classic account is started only once its account
// logged in: the daemon's login dry run (six tries, the tunnel left after
// the third) runs before the job, and an account that cannot log in is
// refused with why the server's words or the account service give.
struct LoginRefusalCase {
    const char *name;
    // The server's message of the day (its words on the refused login).
    const char *motd;
    // The account service's "accstat" ("" for none).
    const char *accstat;
    const char *failure, *sent, *report;
    bool failureDay;
    // The account holds no password: it is checked all the same.
    bool noPassword = false;
};

class JobRunnerLoginRefusal : public OlderClassicEndToEnd, public ::testing::WithParamInterface<LoginRefusalCase> {
protected:
    void SetUp() override
    {
        stage.motd = QString::fromUtf8(GetParam().motd);
        serverPassword = QStringLiteral("not the account's");
        OlderClassicEndToEnd::SetUp();
    }
};

QString withAccount(const char *text)
{
    const QString t = QString::fromUtf8(text);
    return t.contains(QLatin1String("%1")) ? t.arg(kUser) : t;
}

TEST_P(JobRunnerLoginRefusal, RefusesTheDueJobWithTheReasonAndMovesItsRecordOn)
{
    const LoginRefusalCase &c = GetParam();
    if (c.noPassword)
        ASSERT_FALSE(writeClassicAccount(home, kUser, kLogin, QString(), kComputer).isEmpty());
    writeFile("a.txt", "never sent");
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/NotificationDetails.plist", QVariantMap{{"desktopNotfnState", true}}));
    const QString store = root.file("/var/lib/solvane-standin/store");
    ASSERT_TRUE(QDir().mkpath(store + "/s1/" + kUser));
    QVariantMap record{{"password", kPassword}, {"acctype", "SOLVANE"}};
    if (*c.accstat)
        record.insert("accstat", c.accstat);
    ASSERT_TRUE(PropertyList::writeFile(store + "/s1/" + kUser + "/account.plist", record));
    AccountServiceUnderTest service;
    ASSERT_TRUE(serveAccounts(service, QStringLiteral(ACCOUNTSVC_STANDIN), store, "ClassicAccountWebHost"));
    startDaemonWithADueSchedule();
    ChannelTestClient monitor(daemon.port);
    ASSERT_TRUE(monitor.connected);
    monitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});

    auto scheduleTrace = [&] {
        QFile f(root.file("/var/log/solvane/ScheduleTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const QString archive = home + "/.local/share/Solvane/Schedules.archive";
    auto movedOn = [&] {
        const QList<SolvaneScheduleItem> items = readScheduleArchive(archive, kOwner, kProfile).items;
        return items.size() == 1 && items.first().status() == ScheduleStatus::Waiting
               && items.first().scheduleTime() == QDateTime::fromString("2027-01-06 09:00:00", "yyyy-MM-dd HH:mm:ss");
    };
    auto notices = [&] {
        QList<QVariantMap> out;
        for (const QVariantMap &f : monitor.frames)
            if (f.value("type").toString() == QLatin1String("ShowDesktopNotification"))
                out << f.value("data").toMap();
        return out;
    };
    const QString failureDays = accounts + "/BackupFailCount.plist";
    ASSERT_TRUE(waitFor([&] {
        return scheduleTrace().contains(QString::fromUtf8(c.report)) && movedOn() && !notices().isEmpty()
               && (!c.failureDay || QFileInfo::exists(failureDays));
    }, 240000)) << scheduleTrace().right(3000).toStdString();
    // The daemon serves on, also past the eleven seconds after which it
    // once ended itself on a server too new for it.
    if (std::string(c.name) == "VersionMismatch")
        waitFor([] { return false; }, 12000);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);

    const QString trace = scheduleTrace();
    EXPECT_TRUE(trace.contains(withAccount(c.failure))) << trace.right(3000).toStdString();
    EXPECT_TRUE(trace.contains("Schedule of " + kUser + " moved on without a run: the account did not log in"));
    EXPECT_FALSE(trace.contains("Scheduled backup of " + kUser + " started through the job runner"));
    EXPECT_TRUE(OlderJobFrames::progressFrames(*client, 0).isEmpty()) << "a run started";
    EXPECT_FALSE(QFileInfo::exists(stored() + "/a.txt"));

    // The session log says why; its reports carry the text sent.
    QDir sessions(logs() + "/Backup");
    const QStringList written = sessions.entryList({" *"}, QDir::Files);
    ASSERT_FALSE(written.isEmpty());
    const QStringList logsOnly = written.filter(QRegularExpression("^ [0-9-]+$"));
    ASSERT_EQ(logsOnly.size(), 1) << written.join('|').toStdString();
    QFile session(sessions.filePath(logsOnly.first()));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QString sessionText = QString::fromUtf8(session.readAll());
    EXPECT_TRUE(sessionText.contains("Scheduled Backup\nUsername: " + kUser)) << sessionText.toStdString();
    EXPECT_TRUE(sessionText.contains(withAccount(c.failure))) << sessionText.toStdString();

    const QList<QVariantMap> told = notices();
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first().value("ErrorMessage").toString(), withAccount(c.sent));
    if (c.failureDay) {
        const QVariantMap days = PropertyList::readDictionary(failureDays);
        EXPECT_EQ(days.value("BackupFailureMsg").toString(), "Login Failure");
        EXPECT_EQ(days.value("BackupFailUser").toString(), kUser);
    } else {
        EXPECT_FALSE(QFileInfo::exists(failureDays));
    }

    // The login's six tries, direct from the fourth, for this check only.
    daemon.stop();
    const QString interactive = interactiveTrace();
    EXPECT_TRUE(interactive.contains("Login check 6 of " + kLogin + ": failed"));
    EXPECT_FALSE(interactive.contains("Login check 7 of"));
    const qsizetype third = interactive.indexOf("Login check 3 of " + kLogin + ": failed");
    const qsizetype direct = interactive.indexOf("The login through the TLS tunnel failed 3 times; the run tries directly");
    const qsizetype fourth = interactive.indexOf("Login check 4 of " + kLogin);
    EXPECT_TRUE(third >= 0 && third < direct && direct < fourth) << interactive.right(4000).toStdString();
    EXPECT_NE(PropertyList::readDictionary(root.file("/var/lib/solvane/DaemonPreferences.plist")).value("SKeyL"), QVariant(false));
    const QString output = root.file("/var/lib/solvane/SchedulerLoginInfo.plist");
    EXPECT_EQ(QFileInfo(output).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    service.stop();
}

const char *const kCancelledSent = "Unable to connect to the server.\nReason: Account '%1' has been canceled.";

INSTANTIATE_TEST_SUITE_P(
    Reasons, JobRunnerLoginRefusal,
    ::testing::Values(
        LoginRefusalCase{"Maintenance", "account is under maintenance", "",
                         "Failed to login to '%1' account. Reason: Your account is under maintenance",
                         "Unable to connect to the server.\nReason: account '%1' is under maintenance. Try later.",
                         "sendNotificationReports 01", true},
        LoginRefusalCase{"VersionMismatch", "@ERROR: protocol version mismatch", "",
                         "You are currently using an older version of the application. Download and install the latest "
                         "version from https://www.solvane.invalid/",
                         "You are currently using an older version of the application. Download and install the latest "
                         "version from https://www.solvane.invalid/",
                         "sendNotificationReports 01", false},
        LoginRefusalCase{"Cancelled", "@ERROR: account has been cancelled", "",
                         "Failed to login to '%1' account. Reason: Your account has been cancelled", kCancelledSent,
                         "sendNotificationReports 02", true},
        LoginRefusalCase{"CancelledByService", "", "C", "Unable to connect to the server.\nReason: account '%1' has been canceled.",
                         kCancelledSent, "sendNotificationReports 4", false},
        LoginRefusalCase{"Expired", "", "E", "Unable to connect to the server. \nReason: account '%1' has expired.",
                         kCancelledSent, "sendNotificationReports 4", false},
        LoginRefusalCase{"NoReason", "", "",
                         "Failed to login to '%1' account. Possible reason: Ensure that you do not have an intermittent "
                         "internet connection.",
                         "Failed to login to '%1' account. Possible reason: Ensure that you do not have an intermittent "
                         "internet connection.",
                         "sendNotificationReports 5", true},
        LoginRefusalCase{"NoPassword", "", "",
                         "Failed to login to '%1' account. Possible reason: Ensure that you do not have an intermittent "
                         "internet connection.",
                         "Failed to login to '%1' account. Possible reason: Ensure that you do not have an intermittent "
                         "internet connection.",
                         "sendNotificationReports 5", true, true}),
    [](const ::testing::TestParamInfo<LoginRefusalCase> &info) { return std::string(info.param.name); });
#endif

// The server refuses the first two logins (its pre-transfer check fails
// them), both at the account's own server: each try goes through a tunnel
// of its own, gone by the time the try is told failed, and the third
// try's pass lets the scheduled run back up as ever.
TEST_F(OlderClassicEndToEnd, EachLoginTryAtTheSameServerHasATunnelOfItsOwnEndedWithTheTry)
{
    writeFile("a.txt", "after two refusals");
    const QString server = root.file("/classic-server");
    ASSERT_NO_FATAL_FAILURE(runOnTheServerBeforeEachTransfer(
        "refuse-two.sh", QStringLiteral("#!/bin/sh\nn=$(cat '%1/tries' 2>/dev/null || echo 0)\n"
                                        "echo $((n + 1)) > '%1/tries'\n[ \"$n\" -ge 2 ]\n")
                             .arg(server)));
    startDaemonWithADueSchedule();

    const auto gone = [](qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close > 0 && close + 2 < line.size() && (line.at(close + 2) == 'Z' || line.at(close + 2) == 'X');
    };
    static const QRegularExpression tunnelLine(QStringLiteral("The run's tunnel listens on port \\d+ \\(process (\\d+)\\)"));
    static const QRegularExpression failedLine("Login check (\\d+) of " + kLogin + ": failed");
    // The tunnel of each failed try, and whether it was still there once
    // the try was told failed (the failure is written after its stop).
    QMap<int, qint64> tunnelOfTry;
    QStringList leftRunning;
    ASSERT_TRUE(waitFor([&] {
        qint64 tunnel = 0;
        for (const QString &line : interactiveTrace().split(u'\n')) {
            if (const QRegularExpressionMatch m = tunnelLine.match(line); m.hasMatch())
                tunnel = m.captured(1).toLongLong();
            const QRegularExpressionMatch m = failedLine.match(line);
            if (!m.hasMatch() || tunnelOfTry.contains(m.captured(1).toInt()))
                continue;
            tunnelOfTry.insert(m.captured(1).toInt(), tunnel);
            if (tunnel != 0 && !gone(tunnel))
                leftRunning << QStringLiteral("try %1: %2").arg(m.captured(1)).arg(tunnel);
        }
        const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
        return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
    }, 240000)) << "the scheduled run did not end";
    ASSERT_EQ(tunnelOfTry.keys(), (QList<int>{1, 2}));
    EXPECT_NE(tunnelOfTry.value(1), 0);
    EXPECT_NE(tunnelOfTry.value(2), 0);
    EXPECT_NE(tunnelOfTry.value(1), tunnelOfTry.value(2)) << "the second try reused the first one's tunnel";
    EXPECT_TRUE(leftRunning.isEmpty()) << leftRunning.join(", ").toStdString();

    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
    EXPECT_EQ(states(frames).last(), "Success") << states(frames).join(' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(stored() + "/a.txt"));
    const QString interactive = interactiveTrace();
    EXPECT_TRUE(interactive.contains("Login check 3 of " + kLogin + ": passed")) << interactive.right(3000).toStdString();
    EXPECT_FALSE(interactive.contains("The next login of ")) << "the tries did not stay at the same server";
    // Two failures are not yet the switch to a direct connection.
    EXPECT_FALSE(interactive.contains("the run tries directly"));
    EXPECT_NE(PropertyList::readDictionary(root.file("/var/lib/solvane/DaemonPreferences.plist")).value("SKeyL"), QVariant(false));
}

// The run's tunnel program, made to lose its port the first times: a
// listener of another program takes the port the run chose on address
// (127.0.0.1 or ::1; it records every connection it gets in the file
// returned), then the real tunnel program meets the taken port;
// afterwards the real program runs alone.
QString loseTheTunnelsPort(const TestRoot &root, int times, const QString &address = QStringLiteral("127.0.0.1"))
{
    const QString program = root.file("/usr/bin/stunnel4");
    const QString intruder = root.file("/intruder.py");
    const QString log = root.file("/intruder.log");
    const QByteArray script = QStringLiteral(
        "#!/bin/sh\n"
        "n=$(cat '%1.count' 2>/dev/null || echo 0); echo $((n + 1)) > '%1.count'\n"
        "port=$(sed -n 's/^accept *= *127\\.0\\.0\\.1://p' \"$1\")\n"
        "rm -f '%1.ready'\n"
        "setsid /usr/bin/python3 '%3' \"$port\" '%4' '%1.ready' '%5' </dev/null >/dev/null 2>&1 &\n"
        "echo $! >> '%1.intruders'\n"
        "i=0; while [ ! -e '%1.ready' ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i + 1)); done\n"
        // The last time, the program becomes the real one again.
        "if [ $((n + 1)) -ge %2 ]; then ln -sf /usr/bin/stunnel4 '%1.new' && mv -fT '%1.new' '%1';\n"
        // Before, the tunnel runs a program other than the configured one
        // (this script): the daemon rightly never signals it, and the test
        // ends it (the id stays the same through exec).
        "else echo $$ >> '%1.wrapped'; fi\n"
        "exec /usr/bin/stunnel4 \"$@\"\n")
                                 .arg(program).arg(times).arg(intruder, log, address).toUtf8();
    const QByteArray listener =
        "import socket, sys, time\n"
        "s = socket.socket(socket.AF_INET6 if ':' in sys.argv[4] else socket.AF_INET)\n"
        "s.bind((sys.argv[4], int(sys.argv[1]))); s.listen(8); s.settimeout(1)\n"
        "open(sys.argv[3], 'w').close()\n"
        "end = time.time() + 300\n"
        "while time.time() < end:\n"
        "    try:\n"
        "        c, _ = s.accept()\n"
        "    except OSError:\n"
        "        continue\n"
        "    c.settimeout(2)\n"
        "    try:\n"
        "        data = c.recv(4096)\n"
        "    except OSError:\n"
        "        data = b''\n"
        "    with open(sys.argv[2], 'ab') as f:\n"
        "        f.write(b'connection to ' + sys.argv[1].encode() + b': ' + data[:40] + b'\\n')\n"
        "    c.close()\n";
    QFile::remove(program);
    if (!writeFileWithMode(program, script, 0755) || !writeFileWithMode(intruder, listener, 0644)
        || !writeFileWithMode(log, QByteArray(), 0644))
        return QString();
    return log;
}

// The run tunnels' processes of the test's daemon (the server's own stays).
QList<qint64> tunnelsOf(const TestRoot &root)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.size() >= 2 && args.at(0).endsWith("stunnel4") && args.at(1).startsWith(QFile::encodeName(root.file("/run/solvane/tunnel/"))))
            found << entry.toLongLong();
    }
    return found;
}

// The listeners loseTheTunnelsPort started (as many as taken ports) are
// stopped by their own ids; none was reached. The tunnels the wrapper
// started as itself are ended too: the daemon stops only processes that
// run its tunnel program.
void expectTakenPortsUnused(const TestRoot &root, const QString &log, int taken)
{
    QFile wrapped(root.file("/usr/bin/stunnel4.wrapped"));
    if (wrapped.open(QIODevice::ReadOnly))
        for (const QByteArray &id : wrapped.readAll().split('\n'))
            if (tunnelsOf(root).contains(id.toLongLong()))
                ::kill(pid_t(id.toLongLong()), SIGKILL);
    QFile ids(root.file("/usr/bin/stunnel4.intruders"));
    int count = 0;
    if (ids.open(QIODevice::ReadOnly))
        for (const QByteArray &id : ids.readAll().split('\n'))
            if (id.toInt() > 0 && ::kill(id.toInt(), SIGTERM) == 0)
                ++count;
    EXPECT_EQ(count, taken) << "not every tunnel's port was taken";
    QFile intruder(log);
    ASSERT_TRUE(intruder.open(QIODevice::ReadOnly));
    EXPECT_EQ(intruder.readAll(), QByteArray()) << "rsync went to a port no tunnel of ours held";
}

// Another program holds the port chosen for the first login try's
// tunnel, so the tunnel cannot listen there: the try fails without rsync
// going to that port, the next try starts a fresh tunnel and logs in, and
// the scheduled run backs up through it.
TEST_F(OlderClassicEndToEnd, ALoginTryWhoseTunnelLostItsPortSendsNothingThereAndTheNextTryGoesThrough)
{
    writeFile("a.txt", "after a lost port");
    const QString intruderLog = loseTheTunnelsPort(root, 1);
    ASSERT_FALSE(intruderLog.isEmpty());
    startDaemonWithADueSchedule();
    const QList<QVariantMap> frames = scheduledRunEnded();
    EXPECT_EQ(states(frames).last(), "Success") << states(frames).join(' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(stored() + "/a.txt"));
    expectTakenPortsUnused(root, intruderLog, 1);
    const QString interactive = interactiveTrace();
    EXPECT_TRUE(interactive.contains("Login check 1 of " + kLogin + ": failed (its tunnel did not start)"))
        << interactive.right(3000).toStdString();
    EXPECT_TRUE(interactive.contains("Login check 2 of " + kLogin + ": passed")) << interactive.right(3000).toStdString();
    EXPECT_FALSE(interactive.contains("the run tries directly"));
    EXPECT_GE(stage.tlsConnections(), 2) << "the login and the run did not go through the tunnel";
}

// The tunnel of an interactive run loses its port twice (at the run's
// start and at its engine's): the engine's start fails into its retry,
// nothing goes to the taken ports, and the retry's fresh tunnel carries
// the backup.
TEST_F(OlderClassicEndToEnd, AnEngineWhoseTunnelLostItsPortIsRetriedThroughAFreshOne)
{
    writeFile("a.txt", "after two lost ports");
    const QString intruderLog = loseTheTunnelsPort(root, 2);
    ASSERT_FALSE(intruderLog.isEmpty());
    startDaemon();
    const QList<QVariantMap> frames = runOlder(backup());
    EXPECT_EQ(states(frames).last(), "Success")
        << states(frames).join(' ').toStdString() << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(stored() + "/a.txt"));
    expectTakenPortsUnused(root, intruderLog, 2);
    const QString interactive = interactiveTrace();
    EXPECT_TRUE(interactive.contains("does not start: the run's tunnel did not start")) << interactive.right(3000).toStdString();
    EXPECT_TRUE(interactive.contains("Retrying Engine ")) << interactive.right(3000).toStdString();
    EXPECT_FALSE(interactive.contains("the run goes direct"));
    EXPECT_GE(stage.tlsConnections(), 1) << "the run did not go through the tunnel";
    EXPECT_TRUE(lastSessionLog("Backup").contains("The secure connection to the server could not be opened"));
    // Every tunnel the daemon started is stopped by the time it has ended.
    daemon.stop();
    EXPECT_TRUE(waitFor([&] { return tunnelsOf(root).isEmpty(); }, 10000)) << "a run's tunnel outlived the daemon";
}

// The daemon ends while a run's utility is connected through the run's
// tunnel (the server holds the transfer): the tunnel ends with it.
TEST_F(OlderClassicEndToEnd, ARunsTunnelEndsWithTheDaemon)
{
    writeFile("a.txt", "held");
    const QString server = root.file("/classic-server");
    ASSERT_NO_FATAL_FAILURE(runOnTheServerBeforeEachTransfer(
        "hold.sh", QStringLiteral("#!/bin/sh\ntouch '%1/held'\n"
                                  "i=0; while [ ! -e '%1/release' ] && [ $i -lt 1200 ]; do sleep 0.1; "
                                  "i=$((i + 1)); done\n")
                       .arg(server)));
    startDaemon();
    client->send("BackupRestore", backup());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(server + "/held"); }, 120000)) << "nothing reached the server";
    const QList<qint64> running = tunnelsOf(root);
    EXPECT_EQ(running.size(), 1) << "the run goes through one tunnel";
    daemon.stop();
    EXPECT_TRUE(waitFor([&] { return tunnelsOf(root).isEmpty(); }, 10000)) << "the run's tunnel outlived the daemon";
    ASSERT_TRUE(writeFileWithMode(server + "/release", QByteArray(), 0644));
}

// Where "localhost" resolves to ::1 first, rsync goes to [::1] at the
// tunnel's port. The shim's rsync is made to do so (the wrapper turns
// "@localhost::" into "@[::1]::"), and another program takes ::1 at the
// port of the run's first two tunnels: those tunnels do not count as
// started, nothing reaches that program, and the engine's retry goes
// through a tunnel that listens on ::1 itself.
TEST_F(OlderClassicEndToEnd, ATunnelWhoseIPv6LoopbackPortIsTakenIsNotUsedAndTheRetryGoesThroughOursOnIt)
{
    if (!StunnelLauncher::ipv6LoopbackUsable())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1 on lo): \"localhost\" cannot lead rsync there";
    writeFile("a.txt", "through ::1");
    const QString intruderLog = loseTheTunnelsPort(root, 2, QStringLiteral("::1"));
    ASSERT_FALSE(intruderLog.isEmpty());
    const QString toIPv6 = root.file("/rsync-to-ipv6.log");
    const QString wrapper = root.file("/rsync-wrapper");
    ASSERT_TRUE(writeFileWithMode(toIPv6, QByteArray(), 0600));
    ASSERT_EQ(::chown(QFile::encodeName(toIPv6).constData(), kOwner, kOwner), 0);
    ASSERT_TRUE(writeFileWithMode(wrapper,
                                  QStringLiteral("#!/bin/sh\n"
                                                 "for a in \"$@\"; do\n"
                                                 "  shift\n"
                                                 "  case \"$a\" in *@localhost::*)\n"
                                                 "    a=\"${a%%@localhost::*}@[::1]::${a#*@localhost::}\"; echo \"$a\" >> '%1' ;;\n"
                                                 "  esac\n"
                                                 "  set -- \"$@\" \"$a\"\n"
                                                 "done\n"
                                                 "exec /usr/bin/rsync \"$@\"\n")
                                      .arg(toIPv6)
                                      .toUtf8(),
                                  0755));
    startDaemon({{"RSYNC_SHIM_RSYNC", wrapper}});
    const QList<QVariantMap> frames = runOlder(backup());
    EXPECT_EQ(states(frames).last(), "Success")
        << states(frames).join(' ').toStdString() << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(stored() + "/a.txt"));
    expectTakenPortsUnused(root, intruderLog, 2);
    QFile rewritten(toIPv6);
    ASSERT_TRUE(rewritten.open(QIODevice::ReadOnly));
    EXPECT_TRUE(rewritten.readAll().contains("@[::1]::havrel")) << "no rsync went to ::1";
    const QString interactive = interactiveTrace();
    EXPECT_TRUE(interactive.contains("does not start: the run's tunnel did not start")) << interactive.right(3000).toStdString();
    EXPECT_FALSE(interactive.contains("the run goes direct"));
    EXPECT_GE(stage.tlsConnections(), 1) << "the run did not go through the tunnel";
    // Every tunnel the daemon started is stopped by the time it has ended.
    daemon.stop();
    EXPECT_TRUE(waitFor([&] { return tunnelsOf(root).isEmpty(); }, 10000)) << "a run's tunnel outlived the daemon";
}

#if defined(ACCOUNTSVC_STANDIN)
// The account's login details name a server that is gone: the first login
// fails, the account-details script (the account service's stand-in) names
// the account's server now, the schedule and the login details get it, and
// the next try logs in there and the run backs up.
TEST_F(OlderClassicEndToEnd, AFailedLoginAsksTheAccountsServerAndTheNextTryConnectsThere)
{
    writeFile("a.txt", "after the move");
    QVariantMap login = PropertyList::readDictionary(accounts + "/LoginDetails.plist");
    login.insert("serverName", "127.0.0.2");
    login.insert("serverIP", "127.0.0.2");
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist", login));
    const QString store = root.file("/var/lib/solvane-standin/store");
    ASSERT_TRUE(QDir().mkpath(store + "/s1/" + kUser));
    ASSERT_TRUE(PropertyList::writeFile(store + "/s1/" + kUser + "/account.plist",
                                        QVariantMap{{"password", kPassword},
                                                    {"acctype", "SOLVANE"},
                                                    {"server2", "127.0.0.1"},
                                                    {"server5", "web2.solvane.invalid"}}));
    AccountServiceUnderTest service;
    ASSERT_TRUE(serveAccounts(service, QStringLiteral(ACCOUNTSVC_STANDIN), store, "AccountScriptHost"));
    // Due once the daemon has run for more than five minutes: no script is
    // asked before that.
    startDaemonWithADueSchedule(QDateTime::fromString("2027-01-05 09:06:00", "yyyy-MM-dd HH:mm:ss"));
    const QList<QVariantMap> frames = scheduledRunEnded();
    EXPECT_EQ(states(frames).last(), "Success") << states(frames).join(' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(stored() + "/a.txt"));
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray interactive = trace.readAll();
    EXPECT_TRUE(interactive.contains("Login check 1 of " + kLogin.toUtf8() + ": failed"));
    EXPECT_TRUE(interactive.contains("Login check 2 of " + kLogin.toUtf8() + ": passed")) << interactive.right(3000).toStdString();
    const QList<SolvaneScheduleItem> items =
        readScheduleArchive(home + "/.local/share/Solvane/Schedules.archive", kOwner, kProfile).items;
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().serverName(), "127.0.0.1");
    EXPECT_EQ(items.first().quotaServername(), "web2.solvane.invalid");
    const QVariantMap after = PropertyList::readDictionary(accounts + "/LoginDetails.plist");
    EXPECT_EQ(after.value("serverName").toString(), "127.0.0.1");
    EXPECT_EQ(after.value(kUser).toString(), "store2.solvane.invalid");
    service.stop();
}

// A scheduled runner backup of a classic account asks the account's root
// listing (a form POST, the password in no address): a root with entries
// and no computer folder turns this computer's own folder off in the
// profile's multiple-computer state file.
TEST_F(OlderClassicEndToEnd, AScheduledRunnerRunAsksTheRootListingAndRecordsItsChoice)
{
    writeFile("a.txt", "listed");
    const QString store = root.file("/var/lib/solvane-standin/store");
    ASSERT_TRUE(QDir().mkpath(store + "/s1/" + kUser));
    ASSERT_TRUE(PropertyList::writeFile(store + "/s1/" + kUser + "/account.plist", QVariantMap{{"password", kPassword}}));
    {
        QFile entries(store + "/root-listing");
        ASSERT_TRUE(entries.open(QIODevice::WriteOnly));
        entries.write("Documents\nPictures\n");
    }
    AccountServiceUnderTest service;
    ASSERT_TRUE(serveAccounts(service, QStringLiteral(ACCOUNTSVC_STANDIN), store, "AccountScriptHost"));
    startDaemonWithADueSchedule();
    const QString state = home + "/.local/share/Solvane/MultiplePCState.plist";
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(state).value(kUser).toMap().value("EnableMultipleMacBackupKey").toString() == "2";
    }, 60000)) << "the root listing's choice was not recorded";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(state).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    QFile log(store + "/root-listing-requests.jsonl");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1);
    const QJsonObject request = QJsonDocument::fromJson(lines.first()).object();
    EXPECT_EQ(request.value("method").toString(), "POST");
    EXPECT_TRUE(request.value("query").toArray().isEmpty()) << "the form went in the address";
    EXPECT_EQ(request.value("path").toString(), "/");
    ASSERT_TRUE(waitFor([&] {
        const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
        return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
    }, 240000)) << "the scheduled run did not end";
    // The same run backs up into the account's top.
    EXPECT_EQ(states(OlderJobFrames::progressFrames(*client, 0)).last(), "Success");
    EXPECT_TRUE(QFileInfo::exists(stage.module + docs + "/a.txt"));
    EXPECT_FALSE(QFileInfo::exists(stored() + "/a.txt"));
    service.stop();
}

// The root listing is asked before the run's engines start, and the same
// run backs up into the folder it chose; one that cannot be reached holds
// nothing back and leaves the stored choice.
class OlderClassicRootListing : public OlderClassicEndToEnd {
protected:
    // A due schedule with the account-script host at the account service's
    // stand-in whose root holds entries (or at host when given).
    void startWithListing(const QByteArray &entries, const QString &host = QString())
    {
        const QString store = root.file("/var/lib/solvane-standin/store");
        ASSERT_TRUE(QDir().mkpath(store + "/s1/" + kUser));
        ASSERT_TRUE(PropertyList::writeFile(store + "/s1/" + kUser + "/account.plist", QVariantMap{{"password", kPassword}}));
        ASSERT_TRUE(writeFileWithMode(store + "/root-listing", entries, 0644));
        if (host.isEmpty()) {
            ASSERT_TRUE(service.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/accountsvc.port")));
        }
        const QString settings = root.file(QStringLiteral("/etc/solvane/settings.plist"));
        QVariantMap values = PropertyList::readDictionary(settings);
        values.insert("AccountScriptHost", host.isEmpty() ? service.host() : host);
        ASSERT_TRUE(PropertyList::writeFile(settings, values));
        startDaemonWithADueSchedule();
        ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
        const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
        ASSERT_EQ(states(frames).last(), "Success") << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    }
    // Whether the scheduled run ended, within four minutes.
    bool runEnded()
    {
        return waitFor([&] {
            const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
            return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
        }, 240000);
    }
    void TearDown() override
    {
        OlderClassicEndToEnd::TearDown();
        service.stop();
    }
    AccountServiceUnderTest service;
};

TEST_F(OlderClassicRootListing, AComputerFolderInTheListingIsWhereTheSameRunBacksUp)
{
    // Another computer's folder in the root: this computer gets its own,
    // named after it, not the one recorded before.
    ASSERT_TRUE(writeFileWithMode(root.file("/etc/machine-info"), "PRETTY_HOSTNAME=\"Work Station\"\n", 0644));
    writeFile("a.txt", "into the computer's folder");
    startWithListing("Desk_MAC\nDocuments\n");
    EXPECT_TRUE(QFileInfo::exists(stage.module + "/WorkStation" + docs + "/a.txt"));
    EXPECT_FALSE(QFileInfo::exists(stored() + "/a.txt")) << "the run went to the folder recorded before the listing";
    const QVariantMap entry = PropertyList::readDictionary(home + "/.local/share/Solvane/MultiplePCState.plist").value(kUser).toMap();
    EXPECT_EQ(entry.value("EnableMultipleMacBackupKey").toString(), "1");
    EXPECT_EQ(entry.value("MultipleMacFolderName").toString(), "WorkStation");
}

// Paused while the listing is still asked (a host that takes the
// connection and never answers): the engines start held and send nothing
// until the resume.
TEST_F(OlderClassicRootListing, APauseWhileTheListingIsAskedHoldsTheEnginesFromTheirStart)
{
    writeFile("a.txt", "held until the resume");
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (silent.hasPendingConnections())
            held << silent.nextPendingConnection();
    });
    const QString settings = root.file(QStringLiteral("/etc/solvane/settings.plist"));
    QVariantMap values = PropertyList::readDictionary(settings);
    values.insert("AccountScriptHost", QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    ASSERT_TRUE(PropertyList::writeFile(settings, values));
    // Ten fake seconds a real one: the listing's minute of silence is six.
    startDaemonWithADueSchedule(QDateTime::fromString("2027-01-05 09:00:00", "yyyy-MM-dd HH:mm:ss"), "2027-01-05T08:59:50", "10");
    ASSERT_TRUE(waitFor([&] { return !held.isEmpty(); }, 60000)) << "the listing was not asked";
    auto control = [&](int action) {
        client->send("clientCoreOperation", QVariantMap{{"profileName", kProfile},
                                                        {"userName", kUser},
                                                        {"operationStartType", 1},
                                                        {"actionType", action},
                                                        {"operationType", 0},
                                                        {"serverType", 0}});
    };
    control(1);
    waitFor([] { return false; }, 500);
    for (QTcpSocket *socket : held)
        socket->abort();
    waitFor([] { return false; }, 5000);
    EXPECT_FALSE(QFileInfo::exists(stored() + "/a.txt")) << "the engines sent while the run was paused";
    control(2);
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
    EXPECT_EQ(states(frames).last(), "Success") << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(stored() + "/a.txt"));
}

TEST_F(OlderClassicRootListing, AListingThatCannotBeReachedStillBacksUpWhereTheStoredChoiceSays)
{
    writeFile("a.txt", "listing unreachable");
    startWithListing("Documents\n", QStringLiteral("127.0.0.1:%1").arg(freeLocalPort()));
    EXPECT_TRUE(QFileInfo::exists(stored() + "/a.txt"));
    const QVariantMap entry = PropertyList::readDictionary(home + "/.local/share/Solvane/MultiplePCState.plist").value(kUser).toMap();
    EXPECT_FALSE(entry.contains("EnableMultipleMacBackupKey"));
    EXPECT_EQ(entry.value("MultipleMacFolderName").toString(), kComputer);
}
#endif

TEST_F(OlderClassicEndToEnd, AFileBeyondTheFreeQuotaIsNotSentCountsAsFailedAndIsNamed)
{
    writeSetBeyondTheFreeQuota();
    startDaemon();

    const QList<QVariantMap> frames = runOlder(backup());
    const QStringList seen = states(frames);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_NE(seen.last(), "Success") << seen.join(' ').toStdString();
    EXPECT_EQ(seen.filter(QRegularExpression("^(Success|FailWithError|Cancel|FailWithOverQuota)$")).size(), 1)
        << seen.join(' ').toStdString();
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("failureFileCount").toString(), "1");
    EXPECT_EQ(done.value("succesFileCount").toString(), "4");

    QMap<QString, QString> expected = hashes(docs);
    expected.remove("big/three.bin");
    EXPECT_EQ(hashes(stored()), expected);
    EXPECT_FALSE(QFileInfo::exists(stored() + "/big/three.bin")) << "the file beyond the quota was sent";
    const QByteArray session = lastSessionLog("Backup");
    EXPECT_TRUE(session.contains(("[Skipped] File: " + docs + "/big/three.bin").toUtf8())) << session.left(3000).toStdString();
}

// A business account's storage is not cut to its free quota: every file
// goes, the big one too.
TEST_F(OlderClassicEndToEnd, ABusinessAccountSendsEveryFileWhateverItsFreeQuota)
{
    writeSetBeyondTheFreeQuota();
    {
        QFile plan(accounts + "/Plan.txt");
        ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
        plan.write("Business");
    }
    startDaemon();

    const QList<QVariantMap> frames = runOlder(backup());
    const QStringList seen = states(frames);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), "Success") << seen.join(' ').toStdString();
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("failureFileCount").toString(), "0");
    EXPECT_EQ(done.value("succesFileCount").toString(), "5");
    EXPECT_EQ(hashes(stored()), hashes(docs));
}

// A classic account's hidden items are left out by the switch in the
// monitor's preferences; the same switch in the settings file is not
// this driver's.
TEST_F(OlderClassicEndToEnd, TheMonitorsHiddenSwitchLeavesHiddenItemsOut)
{
    writeFile("keep.txt", "k");
    writeFile(".hid/h.txt", "h");
    writeFile("ex.txt", "x");
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                        QVariantMap{{kUser, QVariantMap{{"User specified Exclusion", QVariantMap{{docs + "/ex.txt", true}}},
                                                                        {"enableExcludeHiddenFilesKey", false}}}}));
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/MonitorPreferences.plist",
                                        QVariantMap{{kUser, QVariantMap{{"enableExcludeHiddenFilesKey", true}}}}));
    startDaemon();

    const QStringList seen = states(runOlder(backup()));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), "Success") << seen.join(' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(stored() + "/keep.txt"));
    EXPECT_FALSE(QFileInfo::exists(stored() + "/ex.txt"));
    EXPECT_FALSE(QFileInfo::exists(stored() + "/.hid/h.txt")) << "a hidden item was sent";
}

// The job runner's run of that account: its lists cut to the free quota,
// the run ends with the quota's advice in its session log, its summary
// and the daemon's session log, and the monitor hears nothing of it (the
// advice is the logs' and the e-mail's).
TEST_F(OlderClassicEndToEnd, ARunnerRunCutToTheFreeQuotaEndsWithTheQuotasAdviceAndNoNotice)
{
    writeSetBeyondTheFreeQuota();
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/NotificationDetails.plist", QVariantMap{{"desktopNotfnState", true}}));
    startDaemonWithADueSchedule();
    ChannelTestClient monitor(daemon.port);
    ASSERT_TRUE(monitor.connected);
    monitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(waitFor([&] {
        const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
        return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
    }, 240000)) << "the scheduled run did not end";
    EXPECT_FALSE(QFileInfo::exists(stored() + "/big/three.bin")) << "the file beyond the quota was sent";

    const QByteArray advice = "You have exceeded the allocated quota limit. For further backups you have to upgrade your account.";
    ASSERT_TRUE(waitFor([&] { return lastSessionLog("Backup").contains(advice); }, 30000)) << lastSessionLog("Backup").toStdString();
    QDir folder(logs() + "/Backup");
    const QStringList summaries = folder.entryList({"*.summary"}, QDir::Files, QDir::Time);
    ASSERT_FALSE(summaries.isEmpty());
    QFile summary(folder.filePath(summaries.first()));
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    EXPECT_TRUE(summary.readAll().contains(advice));
    QFile daemonSession(root.file("/var/log/solvane/ScheduledBackupSession.log"));
    ASSERT_TRUE(daemonSession.open(QIODevice::ReadOnly));
    EXPECT_EQ(daemonSession.readAll().count(advice), 1);
    waitFor([] { return false; }, 2000);
    for (const QVariantMap &f : monitor.frames)
        EXPECT_NE(f.value("type").toString(), "ShowDesktopNotification")
            << f.value("data").toMap().value("ErrorMessage").toString().toStdString();
}

// A runner run whose set fills four lists checks the free quota before
// each of them, the lists its engines take on their second runs too: the
// file beyond the quota is never sent, wherever it was dealt.
TEST_F(OlderClassicEndToEnd, ARunnerRunChecksItsQuotaBeforeEveryListItsEnginesTake)
{
    writeSetBeyondTheFreeQuota();
    for (int i = 0; i < 1996; ++i)
        writeFile(QStringLiteral("d%1/f%2.txt").arg(i / 100, 2, 10, QChar('0')).arg(i, 4, 10, QChar('0')), "q");
    startDaemonWithADueSchedule();
    ASSERT_TRUE(waitFor([&] {
        const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
        return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
    }, 240000)) << "the scheduled run did not end";
    EXPECT_FALSE(QFileInfo::exists(stored() + "/big/three.bin")) << "the file beyond the quota was sent";
    EXPECT_TRUE(QFileInfo::exists(stored() + "/d19/f1995.txt"));
    daemon.stop();
    const QString trace = interactiveTrace();
    // Four lists, whichever engine took each: a check before every run.
    EXPECT_EQ(trace.count(QRegularExpression(QStringLiteral("Size check of engine [12]'s list: "))), 4)
        << trace.right(4000).toStdString();
}

// A runner run cut to the free quota and still sending at the account's
// cut-off time is stopped then; its notice tells the stop as its status,
// not as a failure, with what the run did and its session log.
TEST_F(OlderClassicEndToEnd, ARunnerRunCutToTheFreeQuotaAndStoppedAtItsCutOffTellsItsCountsWithTheStop)
{
    // Sixty slow files (15 MB) for 8 MB free: the list is cut to about
    // half, which takes some 25 s to send.
    ASSERT_NO_FATAL_FAILURE(writeSlowBigFiles(60, 9));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserDetails.plist",
                                        QVariantMap{{"TOTALQUOTASIZE", HavrelExtension::encryptedString("16.000000")},
                                                    {"USEDQUOTASIZE", HavrelExtension::encryptedString("8.000000")}}));
    const QDateTime cutOff = QDateTime::fromString("2027-01-05 09:02:00", "yyyy-MM-dd HH:mm:ss");
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/NotificationDetails.plist",
                                        QVariantMap{{"desktopNotfnState", true}, {"EnableCutoffTimeKey", true}, {"CutoffTimeKey", cutOff}}));
    // Ten fake seconds a real one: the cut-off comes some 12 s into the run.
    startDaemonWithADueSchedule(QDateTime::fromString("2027-01-05 09:00:00", "yyyy-MM-dd HH:mm:ss"), "2027-01-05T08:59:50", "10");
    ChannelTestClient monitor(daemon.port);
    ASSERT_TRUE(monitor.connected);
    monitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    auto notices = [&] {
        QList<QVariantMap> found;
        for (const QVariantMap &f : monitor.frames)
            if (f.value("type").toString() == QLatin1String("ShowDesktopNotification"))
                found << f.value("data").toMap();
        return found;
    };
    ASSERT_TRUE(waitFor([&] { return !notices().isEmpty(); }, 240000)) << "no end notice";
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(states(frames).last(), "Cancel") << states(frames).join(' ').toStdString();
    EXPECT_TRUE(lastSessionLog("Backup").contains("Backup stopped due to cut-off time (09:02:00 AM) set by you"))
        << lastSessionLog("Backup").right(2000).toStdString();

    const QVariantMap notice = notices().first();
    EXPECT_EQ(notice.value("StatusMessage").toString(),
              "Backup stopped! Some files selected for backup may not have been backed up as the operation stopped due to cut-off "
              "time (09:02:00 AM) set by you.");
    EXPECT_FALSE(notice.contains("ErrorMessage")) << notice.value("ErrorMessage").toString().toStdString();
    EXPECT_EQ(notice.value("TotalCount").toString().toInt(), 60);
    const int sent = notice.value("SuccessCount").toString().toInt();
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 60);
    EXPECT_EQ(notice.value("SyncFileCount").toString(), "0");
    if (notice.contains("FailureCount"))
        EXPECT_GT(notice.value("FailureCount").toString().toInt(), 0);
    EXPECT_TRUE(notice.value("SessionLogPath").toString().startsWith(logs() + "/Backup/"))
        << notice.value("SessionLogPath").toString().toStdString();
}

#endif

} // namespace
