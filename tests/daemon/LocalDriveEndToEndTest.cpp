// Backups to a local drive and restores from it, through the real daemon
// and the utility stand-in: the drive is a tmpfs mounted under the
// profile's volume root, the application's requests come over the channel
// as the local backup tab sends them. The profile is "nobody", a real
// local user, so the restore's utility runs as that user.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "ConsoleStandinSupport.h"
#include "OlderJobFrames.h"
#include "TmpfsDrive.h"
#include "UtilityRunLog.h"
#include "channel/ClientChannelMessage.h"

#include "catalogue/DbPathsFile.h"
#include "catalogue/LocalSVDatabaseWrapper.h"
#include "filestate/LocalDBQueueWrapper.h"
#include "logs/LogNode.h"
#include "db/Database.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "utility/HVUtility.h"

#include "TestRoot.h"

#include <QCryptographicHash>
#include <QDate>
#include <QLocale>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("local@example.com");
const QString kServer = QStringLiteral("store1.example");
constexpr uid_t kOwner = 65534;

class LocalDriveEndToEnd : public DaemonEndToEndFixture {
protected:
    LocalDriveEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        drive = std::make_unique<TmpfsDrive>(root.file(QStringLiteral("/media/nobody/drive")));
        if (!drive->mounted)
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";

        ASSERT_TRUE(stageAccount(kUser, kServer));
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(writeLocalDriveDestination(accounts, {docs}, drive->path, true));
        ASSERT_TRUE(handHomeToOwner(false));
    }

    void startDaemon(const QMap<QString, QString> &env = {})
    {
        // An older-path backup's utility runs as the profile's user: the
        // set (as a user's own files are), the account's store folder and
        // the stand-in's run log are that user's.
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(handStoreAccountToOwner(account, root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl")), kOwner));
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon(env));
        ASSERT_TRUE(registerClient(kUser));
    }

    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        if (drive)
            drive->pull();
    }

    void send(const QString &type, const QVariant &data)
    {
        client->write(*ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}}));
    }
    QList<QVariantMap> progressFrom(qsizetype from) const
    {
        QList<QVariantMap> out;
        for (qsizetype i = from; i < client->frames.size(); ++i)
            if (client->frames.at(i).value("type").toString() == QLatin1String("operationProgress"))
                out << client->frames.at(i);
        return out;
    }
    static int completions(const QList<QVariantMap> &messages)
    {
        int n = 0;
        for (const QVariantMap &m : messages)
            n += m.value("progressType").toInt() == 6 ? 1 : 0;
        return n;
    }
    QList<QVariantMap> runToCompletion(const QVariantMap &request, const std::function<void()> &whileRunning = {})
    {
        const qsizetype from = client->frames.size();
        send("clientCoreOperation", request);
        if (whileRunning)
            whileRunning();
        EXPECT_TRUE(waitFor([&] { return completions(progressFrom(from)) > 0; }, 120000)) << "no completion";
        waitFor([] { return false; }, 500);
        return progressFrom(from);
    }
    static QVariantMap completionData(const QList<QVariantMap> &messages)
    {
        return messages.isEmpty() ? QVariantMap() : messages.last().value("operationData").toMap();
    }
    QVariantMap localBackup() const
    {
        return QVariantMap{{"userName", kUser},         {"profileName", kProfile}, {"operationType", 1},
                           {"operationDetailedType", 8}, {"operationStartType", 0}, {"actionType", 0},
                           {"serverType", 0}};
    }
    QVariantMap localRestore(int detailed, const QVariantMap &operationData) const
    {
        return QVariantMap{{"userName", kUser},         {"profileName", kProfile},     {"operationType", 3},
                           {"operationDetailedType", detailed}, {"operationStartType", 0}, {"actionType", 0},
                           {"serverType", 0},           {"operationData", operationData}};
    }
    // With the job runner on, a daily local-drive schedule of the account
    // that falls due as the daemon starts on runnerClock().
    void dueLocalScheduleForTheRunner() const
    {
        SolvaneScheduleItem item = waitingOnlineBackup(
            kProfile, kUser, ScheduleFrequency::Daily, QDateTime::fromString(QStringLiteral("2027-01-05T09:00:00"), Qt::ISODate));
        item.setBackupType(ScheduleBackupType::Local);
        const QString error = writeProfileScheduleArchive(home, kOwner, {item});
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_TRUE(writeJobRunnerSetting(root.path()));
    }
    // A fake clock a minute before the schedule, a minute a second.
    static QMap<QString, QString> runnerClock()
    {
        return {{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:59:00"}};
    }
    // The "Progress" frames of the runner's local run, up to its end.
    QList<QVariantMap> runnerLocalRun() const
    {
        EXPECT_TRUE(waitFor([&] {
            const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
            return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
        }, 180000)) << "the scheduled local run did not end";
        return OlderJobFrames::progressFrames(*client, 0);
    }

    void writeFile(const QString &relative, const QByteArray &content) const
    {
        const QString path = docs + u'/' + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // Three files of about size bytes in the set, and the account signed
    // in at the profile; the bytes written.
    qint64 writePartsAndSignIn(int size, char fill)
    {
        qint64 total = 0;
        for (int i = 0; i < 3; ++i) {
            writeFile(QStringLiteral("part %1.txt").arg(i), QByteArray(size + i, fill));
            total += size + i;
        }
        EXPECT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist"),
                                            QVariantMap{{"SolvaneUsername", kUser}}));
        return total;
    }

    // The docs folder as the drive's catalogue stores it (the name restores
    // ask for); empty when it is not there.
    QString storedDocsFolder() const
    {
        Database db(drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser));
        if (!db.open())
            return QString();
        ResultSet docsRow = db.executeQuery(QStringLiteral("SELECT NAME FROM hvfolder WHERE NAME LIKE ? ESCAPE '\\'"),
                                            {QStringLiteral("'%/docs/'")});
        const QString stored = docsRow.next() ? docsRow.stringForColumnIndex(0) : QString();
        docsRow.close();
        db.close();
        return stored.size() < 3 ? QString() : stored.mid(1, stored.size() - 3);
    }

    // Sorted hex SHA-256 values of the sources' files.
    static QStringList sortedSums(const QMap<QString, QByteArray> &sums)
    {
        QStringList out;
        for (const QByteArray &sum : sums)
            out << QString::fromLatin1(sum.toHex());
        out.sort();
        return out;
    }

    std::unique_ptr<TmpfsDrive> drive;
    QString docs;
};

TEST_F(LocalDriveEndToEnd, BacksUpToTheDriveWithItsIndexAndRestoresFromIt)
{
    // 300 files: nested, names with spaces, quotes and LIKE wildcards, and
    // folders that a case-blind or wildcard match would merge.
    const QStringList folders{"a_b", "aXb", "A", "a", "deep/er/still", "with space", "it's", "100%", "plain"};
    auto relativeName = [&folders](int i) {
        const QString name = i % 3 == 0 ? QStringLiteral("file %1.txt").arg(i)
                             : i % 3 == 1 ? QStringLiteral("o'f_%1%.dat").arg(i)
                                          : QStringLiteral("f%1.bin").arg(i);
        return folders.at(i % folders.size()) + u'/' + name;
    };
    for (int i = 0; i < 300; ++i)
        writeFile(relativeName(i), QByteArray("content of ") + QByteArray::number(i) + QByteArray(i, 'x'));
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), 300);
    startDaemon();

    const QList<QVariantMap> backup = runToCompletion(localBackup());
    const QVariantMap done = completionData(backup);
    ASSERT_EQ(done.value("completionStatus").toInt(), 0) << done.value("statsData").toMap().value("errorString").toString().toStdString();
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), "300");
    EXPECT_EQ(stats.value("fileCountSuccessForEngine").toString(), "300");
    EXPECT_EQ(completions(backup), 1);
    ASSERT_FALSE(backup.isEmpty());
    EXPECT_EQ(backup.first().value("progressType").toInt(), 0);
    for (const QVariantMap &m : backup)
        EXPECT_EQ(m.value("operationDetailedType").toInt(), 8) << "progress type " << m.value("progressType").toInt();

    // The files on the drive, in the folder local restores read.
    const QString userFolder = drive->path + QStringLiteral("/SolvaneLocal/") + kUser;
    int stored = 0;
    for (const QString &path : filesBelow(userFolder))
        stored += path.endsWith(QLatin1String("_.chk")) ? 0 : 1;
    EXPECT_EQ(stored, 300);

    // The index: encrypted, one row per file, distinct folders.
    const QString indexPath = drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser);
    QFile raw(indexPath);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly)) << indexPath.toStdString();
    EXPECT_FALSE(raw.read(16).startsWith("SQLite format 3"));
    raw.close();
    EXPECT_EQ(QFileInfo(indexPath).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    Database db(indexPath);
    ASSERT_TRUE(db.open());
    ResultSet count = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile"));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.longLongIntForColumnIndex(0), 300);
    count.close();
    for (const QString &folder : {QStringLiteral("a_b"), QStringLiteral("aXb"), QStringLiteral("A"), QStringLiteral("a")}) {
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfolder WHERE NAME LIKE ?"),
                                         {QStringLiteral("'%/docs/") + folder + QStringLiteral("/'")});
        ASSERT_TRUE(rows.next());
        EXPECT_GE(rows.longLongIntForColumnIndex(0), 1) << folder.toStdString();
        rows.close();
        ResultSet exact = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfolder WHERE substr(NAME, -?) = ?"),
                                          {folder.size() + 8, QStringLiteral("/docs/") + folder + QStringLiteral("/'")});
        ASSERT_TRUE(exact.next());
        EXPECT_EQ(exact.longLongIntForColumnIndex(0), 1) << folder.toStdString();
    }
    // The stored folder of the docs folder, as a restore names it.
    ResultSet docsRow = db.executeQuery(QStringLiteral("SELECT NAME FROM hvfolder WHERE NAME LIKE ? ESCAPE '\\'"),
                                        {QStringLiteral("'%/docs/'")});
    ASSERT_TRUE(docsRow.next());
    QString storedDocs = docsRow.stringForColumnIndex(0);
    docsRow.close();
    db.close();
    storedDocs = storedDocs.mid(1, storedDocs.size() - 3); // "/<computer>/.../docs"

    // The source goes; the folder a_b and two single files come back.
    ASSERT_TRUE(QDir(docs).removeRecursively());
    const QString target = home + QStringLiteral("/Restored");
    const QString fileOne = relativeName(2);   // "A/f2.bin"
    const QString fileTwo = relativeName(7);   // "100%/o'f_7%.dat"
    const QVariantList set{
        QVariantMap{{"FileName", storedDocs + "/a_b"}, {"FileType", "Folder"}, {"fileSize", 0}},
        QVariantMap{{"FileName", storedDocs + u'/' + fileOne}, {"FileType", "File"}, {"fileSize", 1}},
        QVariantMap{{"FileName", storedDocs + u'/' + fileTwo}, {"FileType", "File"}, {"fileSize", 1}},
    };
    const QVariantMap data{{"restoreLocation", target}, {"restoreSetDictionary", QVariantMap()}, {"restoreSetSize", set}};
    const QVariantMap restored = completionData(runToCompletion(localRestore(10, data)));
    EXPECT_EQ(restored.value("completionStatus").toInt(), 0)
        << restored.value("statsData").toMap().value("errorString").toString().toStdString();
    const QString restoredDocs = target + docs;
    QMap<QString, QByteArray> expected;
    for (auto it = original.begin(); it != original.end(); ++it)
        if (it.key().startsWith(QLatin1String("a_b/")) || it.key() == fileOne || it.key() == fileTwo)
            expected.insert(it.key(), it.value());
    EXPECT_EQ(expected.size(), 34 + 2); // a_b holds every ninth file, from the first
    EXPECT_EQ(hashesBelow(restoredDocs, restoredDocs + u'/'), expected);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The drive stores each file under hashed names ("<computer>/<folder id>/
// <encoded name>") and the utility reports those: the restore's progress,
// its session log and a file that failed name the user's file instead. A
// stored copy removed from the drive fails its file.
TEST_F(LocalDriveEndToEnd, ARestoresProgressLogAndFailuresNameTheUsersFilesNotTheDrives)
{
    writeFile(QStringLiteral("kept one.txt"), "first\n");
    writeFile(QStringLiteral("inner/kept two.txt"), "second\n");
    writeFile(QStringLiteral("lost.txt"), "gone from the drive\n");
    startDaemon();
    ASSERT_EQ(completionData(runToCompletion(localBackup())).value("completionStatus").toInt(), 0);
    const QString storedDocs = storedDocsFolder();
    ASSERT_FALSE(storedDocs.isEmpty());

    // The stored copy of lost.txt goes (the catalogue names its parts).
    QString lostStored;
    {
        Database db(drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser));
        ASSERT_TRUE(db.open());
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT NAME, ENC_NAME FROM hvfile"));
        while (rows.next())
            if (rows.stringForColumnIndex(0).remove(u'\'') == QLatin1String("lost.txt"))
                lostStored = rows.stringForColumnIndex(1).remove(u'\'');
        rows.close();
    }
    int removed = 0;
    for (const QString &path : filesBelow(drive->path + QStringLiteral("/SolvaneLocal/") + kUser)) {
        QString name = QFileInfo(path).fileName();
        if (!lostStored.isEmpty() && name.startsWith(lostStored))
            removed += QFile::remove(path) ? 1 : 0;
    }
    ASSERT_GE(removed, 1) << lostStored.toStdString();

    const QString target = home + QStringLiteral("/Restored");
    const QVariantList set{QVariantMap{{"FileName", storedDocs}, {"FileType", "Folder"}, {"fileSize", 0}}};
    const QVariantMap data{{"restoreLocation", target}, {"restoreSetDictionary", QVariantMap()}, {"restoreSetSize", set}};
    const QList<QVariantMap> messages = runToCompletion(localRestore(10, data));
    const QVariantMap done = completionData(messages);
    const QString docsAsStored = (storedDocs.startsWith(u'/') ? storedDocs : u'/' + storedDocs) + u'/';

    // Progress goes out for some of the files, each named as the tree
    // names it.
    QSet<QString> named;
    for (const QVariantMap &m : messages)
        if (const QString name = m.value("operationData").toMap().value("progressData").toMap().value("filename").toString();
            !name.isEmpty())
            named << name;
    EXPECT_FALSE(named.isEmpty());
    for (const QString &name : named)
        EXPECT_TRUE(name == docsAsStored + "kept one.txt" || name == docsAsStored + "inner/kept two.txt") << name.toStdString();

    // The file that did not come back, as the user knows it, where the
    // user looks.
    const QVariantMap stats = done.value("statsData").toMap();
    const QString problems = stats.value("problemFiles").toStringList().join(u'\n') + u'\n'
                             + stats.value("errorString").toString();
    EXPECT_TRUE(problems.contains(docsAsStored + "lost.txt")) << problems.toStdString();
    // A stored copy that is gone is a file that did not come back: failed,
    // not skipped, and the run does not end as a success.
    EXPECT_EQ(stats.value("fileCountFailureForEngine").toLongLong(), 1)
        << QJsonDocument::fromVariant(done).toJson().toStdString();
    EXPECT_EQ(stats.value("fileCountSkippedForEngine").toLongLong(), 0);
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << "Failure";

    // The restore's record in the day log names its details log (the log
    // viewer's Details for the row), which names the files.
    const QString day = QLocale::c().toString(QDate::currentDate(), QStringLiteral("MM-dd-yyyy"));
    const OperationLogDayFile::ReadResult read =
        OperationLogDayFile::read(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML/") + day + ".xml");
    ASSERT_TRUE(read.ok && !read.records.isEmpty());
    const QString details = read.records.last().logfile();
    ASSERT_FALSE(details.isEmpty()) << "the local restore's record names no details log";
    QString logs;
    waitFor([&] {
        QFile f(details);
        logs = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        return logs.contains(QLatin1String("Files restored now"));
    }, 10000);
    EXPECT_TRUE(logs.contains("File: " + docsAsStored + "kept one.txt")) << logs.toStdString();
    EXPECT_TRUE(logs.contains(docsAsStored + "lost.txt")) << logs.toStdString();
    EXPECT_FALSE(logs.contains(lostStored)) << logs.toStdString();
}

// A drive whose catalogue is junk is there: the restore says the catalogue
// is damaged, not that the drive is not connected.
TEST_F(LocalDriveEndToEnd, AJunkCatalogueIsReportedAsDamagedNotAsAMissingDrive)
{
    writeFile(QStringLiteral("a.txt"), "a file\n");
    startDaemon();
    ASSERT_EQ(completionData(runToCompletion(localBackup())).value("completionStatus").toInt(), 0);
    const QString indexPath = drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser);
    ASSERT_TRUE(QFileInfo::exists(indexPath));
    for (const QString &companion : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(indexPath + companion);
    {
        QFile junk(indexPath);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
        junk.write(QByteArray("this is no catalogue ").repeated(300));
    }
    const QVariantList set{QVariantMap{{"FileName", QStringLiteral("/pc") + docs + QStringLiteral("/a.txt")},
                                       {"FileType", "File"},
                                       {"fileSize", 1}}};
    const QVariantMap data{{"restoreLocation", home + QStringLiteral("/Restored")},
                           {"restoreSetDictionary", QVariantMap()},
                           {"restoreSetSize", set}};
    const QVariantMap restored = completionData(runToCompletion(localRestore(10, data)));
    const QString error = restored.value("statsData").toMap().value("errorString").toString();
    EXPECT_EQ(restored.value("completionStatus").toInt(), 1);
    EXPECT_TRUE(error.contains(QLatin1String("catalogue of the backup drive is damaged"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1String("not connected"))) << error.toStdString();
}

#ifdef WIFIDAV_STANDIN
// Backups to a Wi-Fi storage device: the device's share is the drive; its
// WebDAV service (the stand-in over the same folder) takes the small files,
// the rest is written to the share directly.
class WifiDeviceEndToEnd : public LocalDriveEndToEnd {
protected:
    void TearDown() override
    {
        LocalDriveEndToEnd::TearDown();
        device.kill();
        device.waitForFinished();
    }
    // The stand-in, and the deployment settings that point the daemon at it.
    void startDevice(const QStringList &extra = {})
    {
        QFile pw(root.file("/fixture-devpw"));
        ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
        pw.write("dev-secret");
        pw.close();
        device.start(WIFIDAV_STANDIN, QStringList{"--root", drive->path, "--port-file", root.file("/devport"), "--log",
                                                  log, "--prefix", "/data/UsbDisk1/Volume1", "--user", "admin",
                                                  "--password-file", pw.fileName()}
                                          + extra);
        quint16 port = 0;
        ASSERT_TRUE(waitFor([&] {
            QFile f(root.file("/devport"));
            port = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toUShort() : 0;
            return port != 0;
        }, 10000));
        const QString settings = root.file("/etc/solvane/settings.plist");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
        ASSERT_TRUE(PropertyList::writeFile(
            settings,
            QVariantMap{{"SolvaneWifiWebdavURL",
                         QStringLiteral("http://127.0.0.1:%1/data/UsbDisk1/Volume1/SolvaneLocal/%@/%@/%@/%@").arg(port)},
                        {"WifiDeviceSMBUserName", "admin"},
                        {"WifiDeviceSMBPassword", "dev-secret"}}));
        ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);
    }
    QList<QJsonObject> deviceRequests() const
    {
        QList<QJsonObject> out;
        QFile f(log);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        return out;
    }
    QVariantMap wifiBackup() const
    {
        QVariantMap request = localBackup();
        request.insert("operationDetailedType", 9);
        return request;
    }

    // The SHA-256 of every stored file on the share, sorted; of the sources.
    QStringList sharedSums() const
    {
        QStringList out;
        for (const QString &path : filesBelow(drive->path + QStringLiteral("/SolvaneLocal/") + kUser))
            if (!path.endsWith(QLatin1String("_.chk")))
                out << QString::fromLatin1(sha256Of(path).toHex());
        out.sort();
        return out;
    }

    void checkRefusedFiles(bool hang);

    QString log = root.file("/device.jsonl");
    QProcess device;
};

TEST_F(WifiDeviceEndToEnd, SendsSmallFilesByWebDavAndStoresTheRestOnTheShare)
{
    // Small files (the largest exactly at the limit) with names the address
    // must carry, and larger ones from one byte past it.
    const qint64 limit = 3145727;
    const QStringList names{"a b.txt", "100%.dat", "under_score", "čaj ünd.txt", "deep/er/x y%z.bin"};
    int small = 0;
    for (int i = 0; i < 30; ++i, ++small)
        writeFile(QStringLiteral("%1/%2").arg(i % 3).arg(names.at(i % names.size()) + QString::number(i)),
                  QByteArray("small ") + QByteArray::number(i) + QByteArray(i * 37, char('a' + i % 26)));
    writeFile("edge/at limit", QByteArray(limit, 'L'));
    ++small;
    writeFile("edge/past limit", QByteArray(limit + 1, 'P'));
    writeFile("big/four mb ü", QByteArray(4 << 20, 'B'));
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), small + 2);
    ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist"),
                                        QVariantMap{{"SolvaneUsername", kUser}}));
    startDevice();
    startDaemon();

    const QList<QVariantMap> backup = runToCompletion(wifiBackup());
    const QVariantMap done = completionData(backup);
    EXPECT_EQ(done.value("completionStatus").toInt(), 0)
        << done.value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_EQ(completions(backup), 1);
    EXPECT_EQ(done.value("statsData").toMap().value("fileCountSuccessForEngine").toString(),
              QString::number(original.size()));

    // Every file's content is on the share once.
    EXPECT_EQ(sharedSums(), sortedSums(original));

    // The small ones, and only they, came by PUT (each after its checksum
    // file), one at a time, with the password in no address.
    int puts = 0;
    for (const QJsonObject &r : deviceRequests()) {
        EXPECT_LE(r.value("inflight").toInt(), 1);
        EXPECT_FALSE(r.value("path").toString().contains("dev-secret"));
        if (r.value("method").toString() == QLatin1String("PUT")) {
            ++puts;
            EXPECT_GE(r.value("status").toInt(), 200);
            EXPECT_LT(r.value("status").toInt(), 300);
        }
    }
    EXPECT_EQ(puts, 2 * small);

    // The drive's index lists every file, and nothing waits in a transfer
    // folder afterwards.
    Database db(drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser));
    ASSERT_TRUE(db.open());
    ResultSet count = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile"));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.longLongIntForColumnIndex(0), original.size());
    count.close();
    db.close();
    QDirIterator left(root.path(), {"TempWifdEverizLocation"}, QDir::Dirs | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(left.hasNext()) << left.next().toStdString();
}

// The device stops answering and, with the engines done, the share goes:
// the run ends at once, failed, not after the uploads' time-outs.
TEST_F(WifiDeviceEndToEnd, APulledShareEndsTheRunWhileAnUploadHangs)
{
    for (int i = 0; i < 10; ++i)
        writeFile(QStringLiteral("s%1.txt").arg(i), QByteArray("small ") + QByteArray::number(i));
    ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist"),
                                        QVariantMap{{"SolvaneUsername", kUser}}));
    startDevice({"--hang", "*"});
    startDaemon();

    QElapsedTimer clock;
    const QList<QVariantMap> backup = runToCompletion(wifiBackup(), [&] {
        EXPECT_TRUE(waitFor([&] { return !deviceRequests().isEmpty(); }, 30000)) << "no upload reached the device";
        // Every file written for the device: the engines end meanwhile, and
        // then only the transfer holds the run. (Pulled earlier, the
        // engines' own stop ends it, which passes too.)
        // They wait in the engines' folder of the daemon's run folder.
        const QString waiting = root.file(QStringLiteral("/var/lib/solvane/core-runs/") + kProfile + u'/' + kUser
                                          + QStringLiteral("/Backup/engine/TempWifdEverizLocation"));
        EXPECT_TRUE(waitFor([&] {
            int written = 0;
            for (const QString &path : filesBelow(waiting))
                written += path.endsWith(QLatin1String("_.chk")) ? 0 : 1;
            return written == 10;
        }, 30000));
        waitFor([] { return false; }, 3000);
        clock.start();
        drive->pull();
    });
    // Well inside the 60 seconds one hung upload waits.
    EXPECT_LT(clock.elapsed(), 40000);
    const QVariantMap done = completionData(backup);
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << "Failure";
    EXPECT_EQ(completions(backup), 1);
    EXPECT_TRUE(done.value("statsData").toMap().value("errorString").toString().contains(
        QStringLiteral("Local backup failed as the target disk was ejected")))
        << done.value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_EQ(deviceRequests().size(), 1);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// 1,150 small files and 50 large ones: the small ones by PUT in three
// sessions (fresh at 0, 500 and 1,000 sent), never two requests at once.
TEST_F(WifiDeviceEndToEnd, ThousandsOfSmallFilesGoInThreeSessionsOneRequestAtATime)
{
    const qint64 limit = 3145727;
    const QStringList names{"a b.txt", "100%.dat", "under_score", "čaj ünd.txt", "deep/er/x y%z.bin"};
    for (int i = 0; i < 1150; ++i)
        writeFile(QStringLiteral("%1/%2").arg(i % 9).arg(names.at(i % names.size()) + QString::number(i)),
                  QByteArray("small ") + QByteArray::number(i) + QByteArray(i % 300, char('a' + i % 26)));
    for (int i = 0; i < 50; ++i)
        writeFile(QStringLiteral("big/past limit %1").arg(i), QByteArray(limit + 1 + i, char('A' + i % 26)));
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), 1200);
    ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist"),
                                        QVariantMap{{"SolvaneUsername", kUser}}));
    startDevice();
    startDaemon();

    const QList<QVariantMap> backup = runToCompletion(wifiBackup());
    const QVariantMap done = completionData(backup);
    EXPECT_EQ(done.value("completionStatus").toInt(), 0)
        << done.value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_EQ(completions(backup), 1);
    EXPECT_EQ(sharedSums(), sortedSums(original));
    int puts = 0;
    QSet<int> connections;
    for (const QJsonObject &r : deviceRequests()) {
        EXPECT_LE(r.value("inflight").toInt(), 1);
        if (r.value("method").toString() == QLatin1String("PUT")) {
            ++puts;
            connections.insert(r.value("connection").toInt());
        }
    }
    EXPECT_EQ(puts, 2 * 1150); // each file after its checksum file
    EXPECT_EQ(connections.size(), 3);
}

// The device refuses ten of 30 files with 500 (and, when asked, never
// answers for one more): those are counted failed and named in the
// session's logs, never claimed; the run ends once, failed, not as a
// success (with the hung upload, after its time-out).
void WifiDeviceEndToEnd::checkRefusedFiles(bool hang)
{
    QStringList extra, refused;
    for (int i = 0; i < 30; ++i) {
        const QString name = QStringLiteral("file %1.txt").arg(i);
        writeFile(name, QByteArray("small ") + QByteArray::number(i));
        // The utility names each stored file by the digest of its name.
        const QString enc = QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(40));
        if (i < 10) {
            extra << "--status" << QStringLiteral("*/%1=500").arg(enc);
            refused << name;
        } else if (i == 10 && hang) {
            extra << "--hang" << QStringLiteral("*/%1").arg(enc);
            refused << name;
        }
    }
    ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist"),
                                        QVariantMap{{"SolvaneUsername", kUser}}));
    startDevice(extra);
    startDaemon();

    // The hung upload (its checksum file first) holds the run for two 60 s
    // time-outs.
    const qsizetype from = client->frames.size();
    const QList<QVariantMap> backup = runToCompletion(wifiBackup(), [&] {
        waitFor([&] { return completions(progressFrom(from)) > 0; }, 240000);
    });
    const QVariantMap done = completionData(backup);
    EXPECT_EQ(completions(backup), 1);
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountFailureForEngine").toString(), QString::number(refused.size()));
    EXPECT_EQ(stats.value("fileCountSuccessForEngine").toString(), QString::number(30 - refused.size()));
    int shared = 0;
    for (const QString &path : filesBelow(drive->path + QStringLiteral("/SolvaneLocal/") + kUser))
        shared += path.endsWith(QLatin1String("_.chk")) ? 0 : 1;
    EXPECT_EQ(shared, 30 - refused.size());

    // The session's logs name every failed file.
    QString logs;
    QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!path.contains("TempWifdEverizLocation") && f.size() < (4 << 20) && f.open(QIODevice::ReadOnly))
            logs += QString::fromUtf8(f.readAll());
    }
    const QStringList lines = logs.split(u'\n');
    for (const QString &name : refused)
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
            return line.contains(QLatin1String("error in transfer to device")) && line.contains(name);
        })) << name.toStdString();
    // The session ends failed (10 of 30 is past the share a mostly
    // successful run may lose), never as a plain success.
    EXPECT_TRUE(logs.contains(QLatin1String("operation failed."))) << logs.right(3000).toStdString();
    EXPECT_FALSE(logs.contains(QLatin1String("operation completed successfully.")));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

TEST_F(WifiDeviceEndToEnd, FilesTheDeviceRefusesFailAndAreNeverClaimed) { checkRefusedFiles(false); }

TEST_F(WifiDeviceEndToEnd, AnUploadTheDeviceNeverAnswersFailsAtItsTimeOutAndTheRunEndsOnce) { checkRefusedFiles(true); }
#endif

TEST_F(LocalDriveEndToEnd, ABackupWithNoApplicationConnectedMeasuresTheDrivesUsage)
{
    const qint64 totalBytes = writePartsAndSignIn(1000, 'u');
    startDaemon();
    // The backup starts, then the application goes: the daemon measures on
    // its own when the backup ends.
    const qsizetype from = client->frames.size();
    send("clientCoreOperation", localBackup());
    ASSERT_TRUE(waitFor([&] { return !progressFrom(from).isEmpty(); }, 30000));
    client.reset();
    const QString usage = accounts + QStringLiteral("/LocalDriveUsedSpace.plist");
    auto usageText = [&usage] {
        QFile f(usage);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    EXPECT_TRUE(waitFor([&] { return usageText() == QByteArray::number(totalBytes); }, 60000))
        << "usage file holds \"" << usageText().constData() << "\", expected " << totalBytes;
}

// The application cannot read the drive's index (root's own), so it asks:
// the daemon measures, leaves the figure in the account's usage file (the
// user's own) and answers; requests during a measurement are answered by
// the next one, not one by one.
TEST_F(LocalDriveEndToEnd, TheApplicationsRequestMeasuresTheDriveAndAnswers)
{
    const qint64 totalBytes = writePartsAndSignIn(2000, 'r');
    startDaemon();
    const QVariantMap request{{"profileName", kProfile}, {"solvaneUserName", kUser}};
    const auto answersFrom = [&](qsizetype from) {
        QList<QVariantMap> out;
        for (qsizetype i = from; i < client->frames.size(); ++i)
            if (client->frames.at(i).value("type").toString() == QLatin1String("LocalDriveUsedSpace"))
                out << client->frames.at(i).value("data").toMap();
        return out;
    };
    const QString usage = accounts + QStringLiteral("/LocalDriveUsedSpace.plist");

    // Nothing backed up yet: no index to measure.
    qsizetype from = client->frames.size();
    send("LocalDriveUsedSpace", request);
    ASSERT_TRUE(waitFor([&] { return !answersFrom(from).isEmpty(); }, 30000));
    EXPECT_EQ(answersFrom(from).first().value("Status").toString(), QStringLiteral("Failure"));
    EXPECT_EQ(answersFrom(from).first().value("ErrorMssg").toString(), QStringLiteral("LDB cannot be accessed"));
    EXPECT_FALSE(QFile::exists(usage));

    const QList<QVariantMap> run = runToCompletion(localBackup());
    ASSERT_EQ(completionData(run).value("completionStatus").toInt(), 0);
    from = client->frames.size();
    for (int i = 0; i < 3; ++i)
        send("LocalDriveUsedSpace", request);
    ASSERT_TRUE(waitFor([&] { return !answersFrom(from).isEmpty(); }, 30000));
    waitFor([] { return false; }, 4000);
    const QList<QVariantMap> answers = answersFrom(from);
    EXPECT_LE(answers.size(), 2);
    EXPECT_EQ(answers.last(), (QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}, {"Status", "Success"}}));
    QFile file(usage);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray::number(totalBytes));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(usage).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(LocalDriveEndToEnd, PullingTheDriveFailsTheBackupOnceAndAnUnmountedDriveIsRefused)
{
    // Large enough files, sent slowly, that the drive goes mid-run.
    for (int i = 0; i < 40; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i % 26)));
    startDaemon({{"SVVORN_LINK_RATE", "1048576"}});

    const QList<QVariantMap> backup = runToCompletion(localBackup(), [&] {
        EXPECT_TRUE(waitFor([&] { return !filesBelow(drive->path + QStringLiteral("/SolvaneLocal")).isEmpty(); }, 30000))
            << "nothing reached the drive";
        drive->pull();
    });
    const QVariantMap done = completionData(backup);
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << "Failure";
    EXPECT_EQ(completions(backup), 1);
    EXPECT_TRUE(done.value("statsData").toMap().value("errorString").toString().contains(
        QStringLiteral("Local backup failed as the target disk was ejected")))
        << done.value("statsData").toMap().value("errorString").toString().toStdString();
    waitFor([] { return false; }, 2000);
    EXPECT_TRUE(filesBelow(drive->path).isEmpty()) << "written to the empty mount folder: "
                                                   << filesBelow(drive->path).join(u' ').toStdString();
    EXPECT_TRUE(QDir(drive->path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_EQ(daemon.process.state(), QProcess::Running);

    // With no volume there, the next backup ends before any engine runs.
    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));
    const qsizetype runsBefore = utilityRunsWith(runs, QStringLiteral("--portable")).size();
    EXPECT_GT(runsBefore, 0);
    const QVariantMap refused = completionData(runToCompletion(localBackup()));
    EXPECT_NE(refused.value("completionStatus").toInt(), 0);
    EXPECT_EQ(utilityRunsWith(runs, QStringLiteral("--portable")).size(), runsBefore);
    EXPECT_TRUE(QDir(drive->path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A drive too small for the set: the backup ends failed with the reason
// the system gave, and what is on the drive under a real name is a whole
// file with its sidecar, never a part.
TEST_F(LocalDriveEndToEnd, ABackupToAFullDriveFailsWithItsReasonAndLeavesNoPartOfAFile)
{
    const QString mountPoint = drive->path;
    drive->pull();
    drive = std::make_unique<TmpfsDrive>(mountPoint, QStringLiteral("8m"));
    ASSERT_TRUE(drive->mounted);
    for (int i = 0; i < 8; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(2 * 1024 * 1024, char('a' + i)));
    QSet<QByteArray> sources;
    for (const QByteArray &sum : hashesBelow(docs, docs + u'/'))
        sources.insert(sum);
    startDaemon();

    const QVariantMap done = completionData(runToCompletion(localBackup()));
    const QString error = done.value("statsData").toMap().value("errorString").toString();
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("Not enough free space on device"))) << error.toStdString();
    int whole = 0;
    for (const QString &path : filesBelow(drive->path + QStringLiteral("/SolvaneLocal"))) {
        EXPECT_FALSE(path.endsWith(QLatin1String(".part"))) << path.toStdString();
        if (path.endsWith(QLatin1String("_.chk")) || path.endsWith(QLatin1String(".part")))
            continue;
        EXPECT_TRUE(sources.contains(sha256Of(path))) << "a part under a real name: " << path.toStdString();
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("_.chk"))) << path.toStdString();
        ++whole;
    }
    EXPECT_LT(whole, 8);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The older job path: "BackupRestore" requests as a client sends them, and
// the "Progress" frames of "IntLocalBackup" they get back.
class OlderLocalBackupEndToEnd : public LocalDriveEndToEnd {
protected:
    QVariantMap start(const QString &driveName) const
    {
        return QVariantMap{{"JobType", "IntLocalBackup"}, {"State", "Start"}, {"UserName", kUser},
                           {"Profile", kProfile},         {"mpcName", "mpc"},  {"DriveName", driveName},
                           {"isFat32", false},            {"isWifiDevice", false}};
    }
    QList<QVariantMap> progressFrames(qsizetype from) const { return OlderJobFrames::progressFrames(*client, from); }
    static bool isFinal(const QVariantMap &frame) { return OlderJobFrames::isFinal(frame); }
    QList<QVariantMap> runOlder(const QVariantMap &request, const std::function<void()> &whileRunning = {})
    {
        return OlderJobFrames::runOlder(*client, request, whileRunning);
    }
    static QStringList states(const QList<QVariantMap> &frames) { return OlderJobFrames::states(frames); }
    QString jobsFile() const { return root.file("/var/lib/solvane/CurrentJobs.plist"); }
    void writeDeviceInfo(const QString &id, const QString &serverRoot) const
    {
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist", QVariantMap{{"device_id", id}, {"server_root", serverRoot}}));
    }
    // A deduplicating account of server root "root7" whose key checksum
    // files validate.
    void makeDedupAccount()
    {
        ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"dedup", "on"}, {"Username", kUser}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeduplicationSettings.plist", QVariantMap{{"deduplicationEnabled", true}}));
        writeDeviceInfo("abcd1234wxyz", "root7");
        // Key checksum files that validate: the default-key argument is given.
        const QString key = accounts + "/Keys/EncKeyENCL";
        const QString rootUser = home + "/.local/share/Solvane/Root/" + kUser;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(key).path()) && QDir().mkpath(rootUser));
        {
            QFile f(key);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the stored key");
        }
        HVUtility::createTempCheckSumsAt(key, rootUser, kUser, home);
        ASSERT_TRUE(QFile::copy(key + "TEMP.chk", key + ".chk"));
        ASSERT_TRUE(QFile::copy(rootUser + "/" + kUser + "temp.chk", rootUser + "/" + kUser + ".chk"));
    }
    static qint64 indexRows(const QString &path)
    {
        Database db(path);
        if (!QFileInfo::exists(path) || !db.open())
            return -1;
        ResultSet count = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile"));
        return count.next() ? count.longLongIntForColumnIndex(0) : -1;
    }
};

TEST_F(OlderLocalBackupEndToEnd, BacksUpTheLocalSetToTheDriveWithProgressAndIndex)
{
    const QStringList folders{"a_b", "aXb", "A", "a", "deep/er/still", "with space", "it's", "100%", "plain"};
    for (int i = 0; i < 306; ++i)
        writeFile(folders.at(i % folders.size()) + (i % 2 ? QStringLiteral("/o'f_%1%.dat") : QStringLiteral("/file %1.txt")).arg(i),
                  QByteArray("older path ") + QByteArray::number(i) + QByteArray(i * 7, 'y'));
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), 306);
    startDaemon();

    const QList<QVariantMap> frames = runOlder(start("drive"));
    const QStringList seen = states(frames);
    ASSERT_GE(seen.size(), 3) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.at(0), "Start");
    EXPECT_EQ(seen.at(1), "BandwidthChanged");
    EXPECT_EQ(frames.at(1).value("data").toList().size(), 2);
    EXPECT_EQ(seen.count("Success"), 1) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.last(), "Success");
    EXPECT_TRUE(seen.contains("InProgress")) << seen.join(' ').toStdString();
    for (const QVariantMap &f : frames) {
        EXPECT_EQ(f.value("operation").toString(), "IntLocalBackup");
        EXPECT_EQ(f.value("UserName").toString(), kUser);
    }
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("succesFileCount").toString(), "306");
    EXPECT_EQ(done.value("failureFileCount").toString(), "0");

    // On the drive: only the computer folder of the account and the index.
    const QString machine = drive->path + QStringLiteral("/SolvaneLocal/") + kUser + QStringLiteral("/mpc");
    int stored = 0;
    for (const QString &path : filesBelow(drive->path)) {
        if (path.startsWith(machine + u'/'))
            stored += path.endsWith(QLatin1String("_.chk")) ? 0 : 1;
        else
            EXPECT_TRUE(path.startsWith(drive->path + QStringLiteral("/.SolvaneCatalogue/"))) << path.toStdString();
    }
    EXPECT_EQ(stored, 306);
    Database db(drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser));
    ASSERT_TRUE(db.open());
    ResultSet count = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile"));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.longLongIntForColumnIndex(0), 306);
    count.close();
    for (const QString &folder : {QStringLiteral("a_b"), QStringLiteral("aXb"), QStringLiteral("A"), QStringLiteral("a")}) {
        ResultSet exact = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfolder WHERE substr(NAME, -?) = ?"),
                                          {folder.size() + 8, QStringLiteral("/docs/") + folder + QStringLiteral("/'")});
        ASSERT_TRUE(exact.next());
        EXPECT_EQ(exact.longLongIntForColumnIndex(0), 1) << folder.toStdString();
    }
    ResultSet docsRow = db.executeQuery(QStringLiteral("SELECT NAME FROM hvfolder WHERE NAME LIKE ? ESCAPE '\\'"),
                                        {QStringLiteral("'%/docs/'")});
    ASSERT_TRUE(docsRow.next());
    QString storedDocs = docsRow.stringForColumnIndex(0);
    docsRow.close();
    db.close();
    storedDocs = storedDocs.mid(1, storedDocs.size() - 3);

    // The drive restores what this path stored, with the source gone.
    ASSERT_TRUE(QDir(docs).removeRecursively());
    const QString target = home + QStringLiteral("/Restored");
    const QVariantList set{QVariantMap{{"FileName", storedDocs}, {"FileType", "Folder"}, {"fileSize", 0}}};
    const QVariantMap data{{"restoreLocation", target}, {"restoreSetDictionary", QVariantMap()}, {"restoreSetSize", set}};
    const QVariantMap restored = completionData(runToCompletion(localRestore(10, data)));
    EXPECT_EQ(restored.value("completionStatus").toInt(), 0)
        << restored.value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_EQ(hashesBelow(target + docs, target + docs + u'/'), original);

    // No secret by value on a utility's command line; no job left listed.
    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));
    const QList<QStringList> portable = utilityRunsWith(runs, QStringLiteral("--portable"));
    ASSERT_FALSE(portable.isEmpty());
    // The restore's runs (the profile's user's, logged like the backup's)
    // belong to the other job path; the rest are this backup's.
    int backupRuns = 0;
    for (const QStringList &run : portable) {
        EXPECT_FALSE(run.join(' ').contains(QLatin1String("secret-pw"))) << run.join(' ').toStdString();
        if (!run.filter(QRegularExpression("^--files-from=.*/Restore/File_")).isEmpty())
            continue;
        ++backupRuns;
        // The account has no key checksum files: no default-key argument.
        EXPECT_TRUE(run.filter(QRegularExpression("^--def-local=")).isEmpty()) << run.join(' ').toStdString();
        // The run's own files lie in the daemon's folders, never elsewhere.
        EXPECT_FALSE(run.filter(QRegularExpression("^--o=" + QRegularExpression::escape(root.path()) + "/")).isEmpty())
            << run.join(' ').toStdString();
    }
    EXPECT_GT(backupRuns, 0);
    // The restore's entry leaves the jobs list as the restore ends, beside
    // its last frame.
    EXPECT_TRUE(waitFor([&] { return !PropertyList::readDictionary(jobsFile()).contains(kUser); }, 20000))
        << "a job is left listed";
    // The drive-usage report hears that a backup completed.
    EXPECT_TRUE(QFileInfo::exists(accounts + "/localBackup"));

    // The session log, its summary and the day's record, the profile's own.
    const QString logs = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew");
    const QStringList summaries = QDir(logs + "/Backup").entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(summaries.size(), 1);
    QFile summary(logs + "/Backup/" + summaries.first());
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    EXPECT_TRUE(summary.readAll().contains("Files backed up now: 306 "));
    QFile session(summary.fileName().chopped(8));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QByteArray sessionText = session.readAll();
    for (const QByteArray &part : {QByteArray("Username: ") + kUser.toUtf8(), QByteArray("\nBackup set content:\n") + docs.toUtf8(),
                                   QByteArray("Current bandwidth throttle value: 100"), QByteArray("Backed up successfully")})
        EXPECT_TRUE(sessionText.contains(part)) << part.toStdString() << "\n" << sessionText.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(summary.fileName()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, kOwner);
    const QStringList days = QDir(logs + "/LOGXML").entryList({"*.xml"}, QDir::Files);
    ASSERT_EQ(days.size(), 1);
    const OperationLogDayFile::ReadResult day = OperationLogDayFile::read(logs + "/LOGXML/" + days.first());
    ASSERT_TRUE(day.ok) << day.error.toStdString();
    QList<LogNode> ours;
    for (const LogNode &node : day.records)
        if (node.optype() == QLatin1String("13"))
            ours << node;
    ASSERT_EQ(ours.size(), 1); // the restore after it keeps its own record
    EXPECT_EQ(ours.first().uname(), kUser);
    EXPECT_EQ(ours.first().status(), "Success");
    EXPECT_EQ(ours.first().backedupfiles(), "306");

    // A second start runs again: the first job released its slot. An item
    // of the set on a drive that is not there is noted in the summary.
    writeFile("again.txt", "again");
    ASSERT_TRUE(PropertyList::writeFile(accounts + QStringLiteral("/LocalBackupset.plist"),
                                        QVariantList{docs, root.file(QStringLiteral("/media/nobody/gone/photos"))}));
    const QStringList again = states(runOlder(start("drive")));
    EXPECT_EQ(again.count("Success"), 1) << again.join(' ').toStdString();
    QStringList newer = QDir(logs + "/Backup").entryList({"*.summary"}, QDir::Files, QDir::Name);
    ASSERT_EQ(newer.size(), 2);
    QFile second(logs + "/Backup/" + newer.last());
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_TRUE(second.readAll().contains("NOTE:  Files / folders may not be considered for backup if the selected drives are disconnected."));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

TEST_F(OlderLocalBackupEndToEnd, RefusedDestinationsFailBeforeAnyUtilityRuns)
{
    writeFile("one.txt", "one");
    startDaemon();
    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));
    struct Case {
        const char *what;
        QVariantMap request;
        QString text;
    };
    const Case cases[] = {
        {"a name with a path in it", start("../nobody/drive"), "Destination volume has been ejected"},
        {"a path that is no volume", start(home), "Destination volume has been ejected"},
        {"a name no volume has", start("other"), "Destination volume has been ejected"},
    };
    const QString permissions = QFileInfo(accounts).path() + QStringLiteral("/localDrivesPermissions.plist");
    auto check = [&](const char *what, const QVariantMap &request, const QString &text) {
        SCOPED_TRACE(what);
        const QList<QVariantMap> frames = runOlder(request);
        ASSERT_EQ(states(frames), QStringList{"FailWithError"});
        EXPECT_TRUE(frames.last().value("data").toMap().value("ErrorString").toString().startsWith(text))
            << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
        EXPECT_TRUE(utilityRunsWith(runs, QStringLiteral("--portable")).isEmpty());
        EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));
    };
    for (const Case &c : cases)
        check(c.what, c.request, c.text);
    // A drive the profile's permission list forbids (0) is refused and
    // releases the job; 1 allows it.
    ASSERT_TRUE(PropertyList::writeFile(permissions, QVariantMap{{"drive", 0}}));
    check("a forbidden drive", start("drive"), "Local backup to this drive is not permitted.");
    ASSERT_TRUE(PropertyList::writeFile(permissions, QVariantMap{{"drive", 1}}));
    // The drive's canonical path is accepted as well, and the pulled drive
    // refuses the next start without touching its empty mount folder.
    EXPECT_EQ(states(runOlder(start(drive->path))).last(), "Success");
    drive->pull();
    const qsizetype before = utilityRunsWith(runs, QStringLiteral("--portable")).size();
    EXPECT_EQ(states(runOlder(start("drive"))), QStringList{"FailWithError"});
    EXPECT_EQ(utilityRunsWith(runs, QStringLiteral("--portable")).size(), before);
    EXPECT_TRUE(QDir(drive->path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// A Wi-Fi drive: the large files go to the drive as for any drive, the
// small ones (the largest exactly at the limit) in zip batches of 1,000
// unpacked on it; every file arrives once and the drive's catalogue lists
// every one, with no catalogue piece left waiting; all of them restore.
TEST_F(OlderLocalBackupEndToEnd, AWifiDriveGetsTheSmallFilesInZipBatchesAndListsEveryFile)
{
    const qint64 limit = 3145727;
    const QStringList names{"a b.txt", "100%.dat", "under_score", "čaj ünd.txt", "deep/er/x y%z.bin"};
    for (int i = 0; i < 1149; ++i)
        writeFile(QStringLiteral("%1/%2").arg(i % 9).arg(names.at(i % names.size()) + QString::number(i)),
                  QByteArray("small ") + QByteArray::number(i) + QByteArray(i % 200, char('a' + i % 26)));
    writeFile("edge/at limit", QByteArray(limit, 'L'));
    for (int i = 0; i < 50; ++i)
        writeFile(QStringLiteral("big/past limit %1 ü").arg(i), QByteArray(limit + 1 + i, char('A' + i % 26)));
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), 1200);
    startDaemon();

    QVariantMap wifi = start("drive");
    wifi.insert("isWifiDevice", true);
    const QList<QVariantMap> frames = runOlder(wifi);
    const QStringList seen = states(frames);
    EXPECT_EQ(seen.count("Start"), 1) << seen.join(' ').toStdString();
    ASSERT_EQ(seen.last(), "Success") << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("succesFileCount").toString(), "1200");
    EXPECT_EQ(done.value("failureFileCount").toString(), "0");

    // Every file's content on the drive once, and no batch left there.
    const QString machine = drive->path + QStringLiteral("/SolvaneLocal/") + kUser + QStringLiteral("/mpc");
    QStringList storedSums;
    for (const QString &path : filesBelow(drive->path + QStringLiteral("/SolvaneLocal/"))) {
        EXPECT_FALSE(path.contains("zipFile_")) << path.toStdString();
        if (path.startsWith(machine + u'/') && !path.endsWith(QLatin1String("_.chk")))
            storedSums << QString::fromLatin1(sha256Of(path).toHex());
    }
    storedSums.sort();
    EXPECT_EQ(storedSums, sortedSums(original));

    // The catalogue lists all 1,200; the pieces of the two batches were
    // merged and the list of waiting pieces names none.
    const QString catalogue = drive->path + QStringLiteral("/.SolvaneCatalogue/") + kUser;
    Database db(catalogue + u'/' + kUser + QStringLiteral(".hvenc"));
    ASSERT_TRUE(db.open());
    ResultSet count = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile"));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.longLongIntForColumnIndex(0), 1200);
    count.close();
    db.close();
    for (const QString &path : filesBelow(catalogue))
        EXPECT_FALSE(path.contains(".hvt")) << path.toStdString();
    EXPECT_EQ(PropertyList::readFile(catalogue + QStringLiteral("/wifiZov")).toList(), QVariantList{QString("")});
    QDirIterator left(root.path(), {"TempWifdEverizLocation"}, QDir::Dirs | QDir::Hidden, QDirIterator::Subdirectories);
    while (left.hasNext())
        EXPECT_TRUE(filesBelow(left.next()).isEmpty()) << left.filePath().toStdString();

    // What the batches put on the drive restores, with the source gone.
    const QString storedDocs = storedDocsFolder();
    ASSERT_FALSE(storedDocs.isEmpty());
    ASSERT_TRUE(QDir(docs).removeRecursively());
    const QString target = home + QStringLiteral("/Restored");
    const QVariantMap request{
        {"JobType", "LocalIntRestore"}, {"State", "Start"}, {"UserName", kUser}, {"Profile", kProfile}, {"destDrive", "drive"},
        {"dragDrop", QVariantMap{{"restoreLocation", target},
                                 {"restoreFilesSize", QVariantList{QVariantMap{{"FileName", storedDocs}, {"FileType", "Folder"}}}}}}};
    const QList<QVariantMap> restore = runOlder(request);
    ASSERT_FALSE(restore.isEmpty());
    EXPECT_EQ(states(restore).last(), "Success") << restore.last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(hashesBelow(target + docs, target + docs + u'/'), original);
}

TEST_F(OlderLocalBackupEndToEnd, AWifiDrivesProgressMeasuresTheWholeSetThroughBothStages)
{
    // Large files go first, then the small ones in a stage of their own.
    qint64 total = 0;
    for (int i = 0; i < 40; ++i) {
        const QByteArray content = QByteArray("small ") + QByteArray(1000 + i * 37, char('a' + i % 26));
        writeFile(QStringLiteral("small/%1.txt").arg(i), content);
        total += content.size();
    }
    for (int i = 0; i < 2; ++i) {
        const QByteArray content(3145728 + i, char('L' + i));
        writeFile(QStringLiteral("large/%1.bin").arg(i), content);
        total += content.size();
    }
    startDaemon();
    QVariantMap wifi = start("drive");
    wifi.insert("isWifiDevice", true);
    const QList<QVariantMap> frames = runOlder(wifi);
    ASSERT_EQ(states(frames).last(), "Success") << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    qint64 shown = -1;
    int seen = 0;
    for (const QVariantMap &frame : frames) {
        if (frame.value("State").toString() != QLatin1String("InProgress"))
            continue;
        const QVariantMap data = frame.value("data").toMap();
        // Either stage measures against the whole set, and what the first
        // stage did stays done in the second.
        EXPECT_EQ(data.value("RemoteTotalSize").toLongLong(), total) << data.value("filename").toString().toStdString();
        const qint64 done = data.value("RemoteCumulativeSize").toLongLong();
        EXPECT_GE(done, shown) << data.value("filename").toString().toStdString();
        shown = std::max(shown, done);
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

// Catalogue pieces an interrupted run left on the drive, complete but never
// released: one numbered 10 beside the catalogue and one in a nested
// folder, and one it was still writing. The next run that goes well (its
// own batches 0 and 1) merges the complete ones once and lists the one
// being written; a run after it finds nothing more to merge.
TEST_F(OlderLocalBackupEndToEnd, PiecesAnInterruptedRunLeftAreMergedOnTheNextRunOnce)
{
    for (int i = 0; i < 1001; ++i)
        writeFile(QStringLiteral("%1/s %2.txt").arg(i % 7).arg(i), QByteArray("small ") + QByteArray::number(i));
    const QString catalogue = drive->path + QStringLiteral("/.SolvaneCatalogue/") + kUser;
    QString ten, nested, running;
    {
        LocalDBQueueWrapper index(catalogue, kUser, false, drive->path);
        auto plant = [&](const QString &name, const QString &piece, QString *path) {
            LocalIndexRow row;
            row.storedPath = QStringLiteral("/mpc/planted/") + name;
            row.modificationDate = QStringLiteral("01/01/2020 00:00:00");
            row.size = 5;
            row.folderId = QStringLiteral("999");
            row.mpcName = QStringLiteral("mpc");
            row.encName = name;
            QString error;
            ASSERT_TRUE(index.writePiece({row}, piece, path, &error)) << error.toStdString();
        };
        plant(QStringLiteral("ten"), QStringLiteral("10"), &ten);
        plant(QStringLiteral("nested"), QStringLiteral("3"), &nested);
        plant(QStringLiteral("running"), QStringLiteral("4"), &running);
    }
    ASSERT_TRUE(ten.endsWith(QLatin1String(".hvt.wifi_10"))) << ten.toStdString();
    ASSERT_TRUE(QDir().mkpath(catalogue + QStringLiteral("/older")));
    ASSERT_TRUE(QFile::rename(nested, catalogue + QStringLiteral("/older/") + QFileInfo(nested).fileName()));
    ASSERT_TRUE(QFile::rename(running, running + QStringLiteral(".progress")));
    running += QStringLiteral(".progress");
    startDaemon();

    auto rows = [&](const QString &where) {
        Database db(catalogue + u'/' + kUser + QStringLiteral(".hvenc"));
        EXPECT_TRUE(db.open());
        ResultSet count = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile WHERE ") + where);
        EXPECT_TRUE(count.next());
        const qint64 n = count.longLongIntForColumnIndex(0);
        count.close();
        db.close();
        return n;
    };
    QVariantMap wifi = start("drive");
    wifi.insert("isWifiDevice", true);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const QList<QVariantMap> frames = runOlder(wifi);
        ASSERT_EQ(states(frames).last(), "Success");
        EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "1001");
        EXPECT_EQ(rows(QStringLiteral("ENC_NAME IN ('ten', 'nested')")), 2);
        EXPECT_EQ(rows(QStringLiteral("ENC_NAME = 'running'")), 0);
        EXPECT_EQ(rows(QStringLiteral("1")), 1003);
        // Nothing complete waits any more; the piece being written is listed.
        for (const QString &path : filesBelow(catalogue))
            EXPECT_TRUE(path == running || !path.contains(QLatin1String(".hvt"))) << path.toStdString();
        EXPECT_EQ(PropertyList::readFile(catalogue + QStringLiteral("/wifiZov")).toList(), QVariantList{running});
    }
}

TEST_F(OlderLocalBackupEndToEnd, PauseHoldsTheRunStopCancelsItAndAPulledDriveEndsItOnce)
{
    for (int i = 0; i < 40; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i % 26)));
    startDaemon({{"SVVORN_LINK_RATE", "1048576"}});
    const QString machine = drive->path + QStringLiteral("/SolvaneLocal/") + kUser + QStringLiteral("/mpc");
    auto storedCount = [&] { return filesBelow(machine).size(); };
    QVariantMap control = start("drive");

    // Pause holds the utility; resume lets it go on and says so; stop cancels.
    const QList<QVariantMap> stopped = runOlder(start("drive"), [&] {
        ASSERT_TRUE(waitFor([&] { return storedCount() > 0; }, 30000)) << "nothing reached the drive";
        control.insert("State", "Pause");
        send("BackupRestore", control);
        waitFor([] { return false; }, 500);
        const qsizetype held = storedCount();
        waitFor([] { return false; }, 4000);
        EXPECT_EQ(storedCount(), held) << "files arrived while paused";
        control.insert("State", "Resume");
        send("BackupRestore", control);
        EXPECT_TRUE(waitFor([&] { return storedCount() > held; }, 10000)) << "the run did not go on";
        control.insert("State", "Stop");
        send("BackupRestore", control);
    });
    QStringList seen = states(stopped);
    EXPECT_EQ(seen.count("Resume"), 1) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.count("Cancel"), 1) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.last(), "Cancel");
    EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));

    // A pulled drive: one final frame, no success, nothing in the mount folder.
    const qsizetype before = storedCount();
    const QList<QVariantMap> pulled = runOlder(start("drive"), [&] {
        EXPECT_TRUE(waitFor([&] { return storedCount() > before; }, 30000));
        drive->pull();
    });
    seen = states(pulled);
    EXPECT_EQ(seen.filter(QRegularExpression("^(Success|FailWithError|Cancel)$")).size(), 1) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.last(), "FailWithError");
    EXPECT_TRUE(pulled.last().value("data").toMap().value("ErrorString").toString().contains("the target disk was ejected"))
        << seen.join(u' ').toStdString() << QJsonDocument::fromVariant(pulled.last()).toJson().toStdString();
    waitFor([] { return false; }, 1500);
    EXPECT_TRUE(filesBelow(drive->path).isEmpty()) << filesBelow(drive->path).join(u' ').toStdString();
    EXPECT_TRUE(QDir(drive->path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << QDir(drive->path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(u' ').toStdString();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

TEST_F(OlderLocalBackupEndToEnd, ADedupAccountStoresUnderItsServerRootAndRecordsItselfInTheDrivesList)
{
    for (int i = 0; i < 12; ++i)
        writeFile(QStringLiteral("d/file %1.txt").arg(i), QByteArray("dedup ") + QByteArray::number(i));
    makeDedupAccount();
    auto deviceInfo = [&](const QString &id, const QString &serverRoot) { writeDeviceInfo(id, serverRoot); };
    // The drive's list already names another computer and an older entry
    // of this one.
    const QString userFolder = drive->path + QStringLiteral("/SolvaneLocal/") + kUser;
    // Beside the catalogue folders, where its entries' dbpaths lead.
    const QString list = drive->path + QStringLiteral("/.SolvaneCatalogue/dbpaths.xml");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(list).path()));
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(DbPathsFile::format({{"rootA", "ffff", "/LDBNEW/rootA/other_Dedup.hvenc", "other's mac"},
                                     {"root7", "old", "/LDBNEW/root7/old.hvenc", "mpc"}}));
    }
    startDaemon();
    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));

    const QList<QVariantMap> frames = runOlder(start("drive"));
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.last().value("State").toString(), "Success")
        << QJsonDocument::fromVariant(frames.last()).toJson().toStdString();
    EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "12");
    int stored = 0;
    for (const QString &path : filesBelow(userFolder + "/root7"))
        stored += path.endsWith(QLatin1String("_.chk")) ? 0 : 1;
    EXPECT_EQ(stored, 12);
    EXPECT_FALSE(QFileInfo::exists(userFolder + "/mpc"));
    const QList<DbPathsFile::Entry> expected{{"rootA", "ffff", "/LDBNEW/rootA/other.hvenc", "other's mac"},
                                             {"root7", "1234", "/LDBNEW/root7/" + kUser + ".hvenc", "mpc"}};
    EXPECT_EQ(DbPathsFile::read(list), expected);
    const QList<QStringList> portable = utilityRunsWith(runs, QStringLiteral("--portable"));
    ASSERT_FALSE(portable.isEmpty());
    for (const QStringList &run : portable) {
        EXPECT_TRUE(run.contains("--def-local=0")) << run.join(' ').toStdString();
        EXPECT_TRUE(run.filter(QRegularExpression("^--chk-cancel=")).isEmpty()) << run.join(' ').toStdString();
    }

    // Without a usable server root or device id nothing starts.
    struct Case {
        const char *id, *serverRoot, *text;
    } cases[] = {
        {"abcd1234", "root7", "The backup could not start: the device id of this computer is not valid."},
        {"abcd1234wxyz", "", "The backup could not start: the device information of this computer is missing."},
        {"abcd1234wxyz", "../../elsewhere", "The backup could not start: the device information of this computer is missing."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id + std::string(" ") + c.serverRoot);
        deviceInfo(c.id, c.serverRoot);
        const qsizetype before = utilityRunsWith(runs, QStringLiteral("--portable")).size();
        const QList<QVariantMap> refused = runOlder(start("drive"));
        ASSERT_EQ(states(refused), QStringList{"FailWithError"});
        EXPECT_EQ(refused.last().value("data").toMap().value("ErrorString").toString(), QLatin1String(c.text));
        EXPECT_EQ(utilityRunsWith(runs, QStringLiteral("--portable")).size(), before);
    }
    EXPECT_EQ(DbPathsFile::read(list), expected);
}

// A deduplicating account's index on the drive lies in the folder of its
// disk (LDBNEW/<server root>, where the drive's dbpaths.xml points); an
// index an earlier version left in the single layout is moved there once,
// and the next backup adds to the same index.
TEST_F(OlderLocalBackupEndToEnd, ADedupAccountsIndexLivesInItsDiskFolderAndAnOldOneMovesThereOnce)
{
    for (int i = 0; i < 6; ++i)
        writeFile(QStringLiteral("d/file %1.txt").arg(i), QByteArray("dedup ") + QByteArray::number(i));
    makeDedupAccount();
    const QString single = drive->path + QStringLiteral("/.SolvaneCatalogue/") + kUser;
    const QString own = drive->path + QStringLiteral("/.SolvaneCatalogue/LDBNEW/root7");
    const QString name = u'/' + kUser + QStringLiteral(".hvenc");
    {
        // The single-layout index of an earlier version, with one file.
        LocalDBQueueWrapper old(single, kUser, true, drive->path);
        LocalIndexRow row;
        row.storedPath = QStringLiteral("/root7/earlier/kept.txt");
        row.checksum = QStringLiteral("c0ffee");
        row.modificationDate = QStringLiteral("01/02/2026 10:00:00");
        row.size = 5;
        row.folderId = QStringLiteral("f1");
        row.mpcName = QStringLiteral("root7");
        row.encName = QStringLiteral("e1");
        ASSERT_TRUE(old.updateLocalDatabase({row}));
    }
    ASSERT_EQ(indexRows(single + name), 1);
    startDaemon();

    QList<QVariantMap> frames = runOlder(start("drive"));
    ASSERT_EQ(states(frames).last(), "Success") << QJsonDocument::fromVariant(frames.last()).toJson().toStdString();
    EXPECT_FALSE(QFileInfo::exists(single + name)) << "moved, not copied";
    EXPECT_EQ(indexRows(own + name), 7) << "the earlier file and the six of this backup";

    // The next backup finds the index there and adds its new file to it.
    writeFile(QStringLiteral("d/later.txt"), "later");
    frames = runOlder(start("drive"));
    ASSERT_EQ(states(frames).last(), "Success") << QJsonDocument::fromVariant(frames.last()).toJson().toStdString();
    EXPECT_EQ(indexRows(own + name), 8);
    EXPECT_FALSE(QFileInfo::exists(single + name));
}

#ifdef WIFIDAV_STANDIN
// The older job path to a Wi-Fi drive that is the dedicated storage device
// (the profile's device address file holds the device's address): the small
// files go by WebDAV, not in zip batches.
class OlderWifiDeviceEndToEnd : public WifiDeviceEndToEnd {
protected:
    QVariantMap start() const
    {
        return QVariantMap{{"JobType", "IntLocalBackup"}, {"State", "Start"}, {"UserName", kUser},
                           {"Profile", kProfile},         {"mpcName", "mpc"},  {"DriveName", "drive"},
                           {"isFat32", false},            {"isWifiDevice", true}};
    }
    void markDedicatedDevice(const QByteArray &address) const
    {
        const QString path = home + QStringLiteral("/.local/share/Solvane/WifiDeviceAddress.txt");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(address);
    }
    // Restores the stored folder from the device into target; its frames.
    QList<QVariantMap> restoreFromDevice(const QString &storedDocs, const QString &target)
    {
        const QVariantMap request{
            {"JobType", "LocalIntRestore"}, {"State", "Start"},        {"UserName", kUser},
            {"Profile", kProfile},          {"destDrive", "drive"},    {"isWifiRestore", true},
            {"dragDrop", QVariantMap{{"restoreLocation", target},
                                     {"restoreFilesSize", QVariantList{QVariantMap{{"FileName", storedDocs},
                                                                                  {"FileType", "Folder"},
                                                                                  {"fileSize", 0}}}}}}};
        return OlderJobFrames::runOlder(*client, request);
    }
    void useDedicatedDevice() const
    {
        const QString settings = root.file("/etc/solvane/settings.plist");
        QVariantMap table = PropertyList::readDictionary(settings);
        table.insert("WifiDeviceDefaultAddress", "10.20.30.40");
        ASSERT_TRUE(PropertyList::writeFile(settings, table));
        ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);
        markDedicatedDevice("10.20.30.40\n");
    }
};

TEST_F(OlderWifiDeviceEndToEnd, TheDedicatedDeviceGetsEachSmallFileByWebDavAndRefusalsFail)
{
    const qint64 limit = 3145727;
    QStringList refusedNames, extra;
    const QStringList names{"a b.txt", "100%.dat", "under_score", "čaj ünd.txt", "x y%z.bin"};
    for (int i = 0; i < 40; ++i) {
        const QString name = names.at(i % names.size()) + QString::number(i);
        writeFile(QStringLiteral("%1/%2").arg(i % 3).arg(name), QByteArray("small ") + QByteArray::number(i));
        if (i % 5 == 1) {
            // The utility names each stored file by the digest of its name.
            const QString enc = QString::fromLatin1(
                QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(40));
            extra << "--status" << QStringLiteral("*/%1=500").arg(enc);
            refusedNames << name;
        }
    }
    writeFile("edge/at limit", QByteArray(limit, 'L'));
    writeFile("big/past limit", QByteArray(limit + 1, 'P'));
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), 42);
    ASSERT_EQ(refusedNames.size(), 8);
    startDevice(extra);
    // The device's address in the profile's file: the one the settings name.
    useDedicatedDevice();
    startDaemon();

    const QList<QVariantMap> frames = OlderJobFrames::runOlder(*client, start());
    const QStringList seen = OlderJobFrames::states(frames);
    ASSERT_TRUE(OlderJobFrames::isFinal(frames.last())) << seen.join(' ').toStdString();
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("succesFileCount").toString(), "34");
    EXPECT_EQ(done.value("failureFileCount").toString(), "8");

    // Every small file came by one PUT, with its credentials (the stand-in
    // answers 401 without them), never two at a time, none in a zip; the
    // password in no address.
    int puts = 0, accepted = 0;
    for (const QJsonObject &r : deviceRequests()) {
        EXPECT_LE(r.value("inflight").toInt(), 1);
        EXPECT_FALSE(r.value("path").toString().contains("dev-secret"));
        EXPECT_FALSE(r.value("path").toString().contains("zipFile_"));
        EXPECT_NE(r.value("status").toInt(), 401) << r.value("path").toString().toStdString();
        if (r.value("method").toString() == QLatin1String("PUT")) {
            ++puts;
            accepted += r.value("status").toInt() / 100 == 2 ? 1 : 0;
        }
    }
    // Each after its checksum file, which the refusals take too.
    EXPECT_EQ(puts, 2 * 41);
    EXPECT_EQ(accepted, 2 * 33);

    // On the share: the delivered ones (and the large one), equal; the
    // refused ones not; the catalogue lists exactly what arrived.
    const QString machine = drive->path + QStringLiteral("/SolvaneLocal/") + kUser + QStringLiteral("/mpc");
    QStringList stored;
    for (const QString &path : filesBelow(machine))
        if (!path.endsWith(QLatin1String("_.chk")))
            stored << QString::fromLatin1(sha256Of(path).toHex());
    stored.sort();
    QMap<QString, QByteArray> expected = original;
    for (auto it = expected.begin(); it != expected.end();)
        it = refusedNames.contains(QFileInfo(it.key()).fileName()) ? expected.erase(it) : std::next(it);
    EXPECT_EQ(stored, sortedSums(expected));
    Database db(drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser));
    ASSERT_TRUE(db.open());
    ResultSet count = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile"));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.longLongIntForColumnIndex(0), 34);
    count.close();
    db.close();

    // The session log names every refused file; no trace holds the password.
    QString logs;
    for (const QString &path : filesBelow(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew"))) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            logs += QString::fromUtf8(f.readAll());
    }
    for (const QString &name : refusedNames)
        EXPECT_TRUE(logs.contains(QRegularExpression("error in transfer to device : [^\\n]*" + QRegularExpression::escape(name)
                                                     + " \\(the device answered 500\\)")))
            << name.toStdString() << "\n" << logs.toStdString();
    for (const QString &path : filesBelow(root.file("/var/log/solvane"))) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains("dev-secret")) << path.toStdString();
    }
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}
// A restore from the dedicated device of what a backup put there: 200
// small files (by WebDAV, as the backup sent them) and one large one (from
// the drive). Each small file is fetched with one GET, its checksum file
// first, into the profile's own staging folder, and restored from there;
// all come back equal, the profile's, and the staging folder goes. One the
// device no longer holds fails and is counted.
TEST_F(OlderWifiDeviceEndToEnd, ARestoreFetchesTheSmallFilesFromTheDeviceAndBringsEveryFileBack)
{
    for (int i = 0; i < 200; ++i)
        writeFile(QStringLiteral("%1/small %2.txt").arg(i % 6).arg(i),
                  QByteArray("small ") + QByteArray::number(i) + QByteArray(i * 13, char('a' + i % 26)));
    writeFile("big/large.bin", QByteArray(4 << 20, 'B'));
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), 201);
    startDevice();
    // The device's address in the profile's file: the one the settings name.
    useDedicatedDevice();
    startDaemon();

    const QList<QVariantMap> backup = OlderJobFrames::runOlder(*client, start());
    ASSERT_EQ(OlderJobFrames::states(backup).last(), "Success");
    ASSERT_EQ(backup.last().value("data").toMap().value("succesFileCount").toString(), "201");
    const QString storedDocs = storedDocsFolder();
    ASSERT_FALSE(storedDocs.isEmpty());
    ASSERT_TRUE(QDir(docs).removeRecursively());
    // One small file has gone from the device since (its record stays).
    const QString machine = drive->path + QStringLiteral("/SolvaneLocal/") + kUser + QStringLiteral("/mpc");
    QString lost;
    for (const QString &path : filesBelow(machine))
        if (path.endsWith(QLatin1String("_.chk"))) {
            QFile record(path);
            if (record.open(QIODevice::ReadOnly) && record.readAll().contains("/0/small 6.txt\""))
                lost = path.chopped(5);
        }
    ASSERT_FALSE(lost.isEmpty());
    ASSERT_TRUE(QFile::remove(lost));
    QMap<QString, QByteArray> expected = original;
    expected.remove(QStringLiteral("0/small 6.txt"));
    const qsizetype requestsBefore = deviceRequests().size();

    const QString target = home + QStringLiteral("/Restored");
    const QList<QVariantMap> frames = restoreFromDevice(storedDocs, target);
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(OlderJobFrames::states(frames).last(), "Success")
        << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "200");
    EXPECT_EQ(frames.last().value("data").toMap().value("failureFileCount").toString(), "1");
    EXPECT_EQ(hashesBelow(target + docs, target + docs + u'/'), expected);
    for (const QString &path : filesBelow(target)) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kOwner) << path.toStdString();
    }

    // One GET a small file and one for its checksum file, never two at a
    // time, with the device's credentials; the large one not asked for.
    int files = 0, checksums = 0, missing = 0;
    for (const QJsonObject &r : deviceRequests().mid(requestsBefore)) {
        EXPECT_EQ(r.value("method").toString(), "GET");
        missing += r.value("status").toInt() == 404 ? 1 : 0;
        EXPECT_LE(r.value("inflight").toInt(), 1);
        (r.value("path").toString().endsWith("_.chk") ? checksums : files) += 1;
    }
    EXPECT_EQ(files, 200);
    EXPECT_EQ(checksums, 200);
    EXPECT_EQ(missing, 1);
    // The session log names the file the device did not hand over.
    QString logs;
    for (const QString &path : filesBelow(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew"))) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            logs += QString::fromUtf8(f.readAll());
    }
    // By the file's own path, not its stored name on the device.
    EXPECT_TRUE(logs.contains(QStringLiteral("error in transfer from device : %1/0/small 6.txt (").arg(storedDocs)))
        << logs.right(2000).toStdString();
    // The progress the window shows names the files so too.
    int named = 0;
    for (const QVariantMap &frame : frames) {
        const QString name = frame.value("data").toMap().value("filename").toString();
        if (name.isEmpty())
            continue;
        ++named;
        EXPECT_TRUE(name.startsWith(storedDocs + u'/')) << name.toStdString();
    }
    EXPECT_GT(named, 0);
    QDirIterator staging(root.path(), {"TempWifiRestoreLocation"}, QDir::Dirs | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(staging.hasNext()) << staging.next().toStdString();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// With the job runner on, a due local schedule whose drive the profile's
// Wi-Fi drives list names runs to the Wi-Fi device: the small files go by
// the device's own interface, and every file comes back by its hash.
TEST_F(OlderWifiDeviceEndToEnd, TheJobRunnersScheduleToAWifiDeviceSendsItsSmallFilesThroughTheDevice)
{
    for (int i = 0; i < 200; ++i)
        writeFile(QStringLiteral("%1/small %2.txt").arg(i % 6).arg(i), QByteArray("small ") + QByteArray::number(i));
    writeFile("big/large.bin", QByteArray(4 << 20, 'B'));
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), 201);
    startDevice();
    useDedicatedDevice();
    const QString wifiList = home + QStringLiteral("/.local/share/Solvane/WifiDrives.plist");
    ASSERT_TRUE(PropertyList::writeFile(wifiList, QVariantMap{{"WifrAruzo", QVariantList{"drive"}}}));
    ASSERT_EQ(::chown(QFile::encodeName(wifiList).constData(), kOwner, kOwner), 0);
    ASSERT_NO_FATAL_FAILURE(dueLocalScheduleForTheRunner());
    startDaemon(runnerClock());

    const QList<QVariantMap> backup = runnerLocalRun();
    ASSERT_EQ(OlderJobFrames::states(backup).last(), "Success");
    EXPECT_EQ(backup.last().value("data").toMap().value("succesFileCount").toString(), "201");
    int puts = 0;
    for (const QJsonObject &r : deviceRequests())
        puts += r.value("method").toString() == QLatin1String("PUT") ? 1 : 0;
    EXPECT_GE(puts, 200) << "the small files did not go through the device";

    const QString storedDocs = storedDocsFolder();
    ASSERT_FALSE(storedDocs.isEmpty());
    const QString target = home + QStringLiteral("/Restored");
    const QList<QVariantMap> frames = restoreFromDevice(storedDocs, target);
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(OlderJobFrames::states(frames).last(), "Success")
        << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(hashesBelow(target + docs, target + docs + u'/'), original);
}

// An upload the device never answers fails at the configured time-out and
// the run still ends, with the others delivered.
TEST_F(OlderWifiDeviceEndToEnd, AnUploadTheDeviceNeverAnswersFailsAtItsTimeOut)
{
    for (int i = 0; i < 6; ++i)
        writeFile(QStringLiteral("s%1.txt").arg(i), QByteArray("small ") + QByteArray::number(i));
    const QString enc = QString::fromLatin1(QCryptographicHash::hash("s2.txt", QCryptographicHash::Sha256).toHex().left(40));
    startDevice({"--hang", QStringLiteral("*/%1").arg(enc)});
    const QString settings = root.file("/etc/solvane/settings.plist");
    QVariantMap table = PropertyList::readDictionary(settings);
    table.insert("WifiDeviceRequestTimeout", "2");
    ASSERT_TRUE(PropertyList::writeFile(settings, table));
    ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);
    markDedicatedDevice("192.168.1.1");
    startDaemon();

    const QList<QVariantMap> frames = OlderJobFrames::runOlder(*client, start());
    ASSERT_FALSE(frames.isEmpty());
    ASSERT_TRUE(OlderJobFrames::isFinal(frames.last())) << OlderJobFrames::states(frames).join(' ').toStdString();
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("succesFileCount").toString(), "5");
    EXPECT_EQ(done.value("failureFileCount").toString(), "1");
    EXPECT_EQ(deviceRequests().size(), 2 * 6); // each file after its checksum file
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}
#endif

// A restore of the older path from the drive a backup of this path wrote:
// one folder and two single files, with the source gone, by either spelling
// of the job type; every file comes back with its content, the profile's.
TEST_F(OlderLocalBackupEndToEnd, ARestoreFromTheDriveBringsBackAFolderAndTwoFilesAsTheProfilesOwn)
{
    const QStringList folders{"keep", "keep/inner", "it's 100%", "other"};
    for (int i = 0; i < 24; ++i)
        writeFile(folders.at(i % folders.size()) + QStringLiteral("/f_%1.txt").arg(i),
                  QByteArray("local restore ") + QByteArray::number(i) + QByteArray(i * 11, 'z'));
    // Two files with modes of their own, which the restore keeps.
    const QMap<QString, mode_t> modes{{QStringLiteral("keep/f_0.txt"), 0600}, {QStringLiteral("other/f_3.txt"), 0640}};
    for (auto it = modes.begin(); it != modes.end(); ++it)
        ASSERT_EQ(::chmod(QFile::encodeName(docs + u'/' + it.key()).constData(), it.value()), 0);
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), 24);
    startDaemon();
    ASSERT_EQ(states(runOlder(start("drive"))).last(), "Success");

    // The backup's catalogue names the stored docs folder as restores do.
    const QString storedDocs = storedDocsFolder();
    ASSERT_FALSE(storedDocs.isEmpty());
    ASSERT_TRUE(QDir(docs).removeRecursively());

    const QString fileOne = QStringLiteral("it's 100%/f_2.txt");
    const QString fileTwo = QStringLiteral("other/f_3.txt");
    QMap<QString, QByteArray> expected;
    for (auto it = original.begin(); it != original.end(); ++it)
        if (it.key().startsWith(QLatin1String("keep/")) || it.key() == fileOne || it.key() == fileTwo)
            expected.insert(it.key(), it.value());
    ASSERT_EQ(expected.size(), 12 + 2);

    for (const QString &type : {QStringLiteral("LocalIntRestore"), QStringLiteral("IntLocalRestore")}) {
        SCOPED_TRACE(type.toStdString());
        const QString target = home + QStringLiteral("/Restored ") + type;
        const QVariantList set{
            QVariantMap{{"FileName", storedDocs + "/keep"}, {"FileType", "Folder"}, {"fileSize", 0}},
            QVariantMap{{"FileName", storedDocs + u'/' + fileOne}, {"FileType", "File"}, {"fileSize", 1}},
            QVariantMap{{"FileName", storedDocs + u'/' + fileTwo}, {"FileType", "File"}, {"fileSize", 1}},
        };
        const QVariantMap request{{"JobType", type},     {"State", "Start"},    {"UserName", kUser},
                                  {"Profile", kProfile}, {"destDrive", "drive"},
                                  {"dragDrop", QVariantMap{{"restoreLocation", target}, {"restoreFilesSize", set}}}};
        const QList<QVariantMap> frames = runOlder(request);
        const QStringList seen = states(frames);
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.first(), "Start");
        EXPECT_EQ(seen.last(), "Success") << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
        EXPECT_EQ(frames.last().value("operation").toString(), "IntLocalRestore");
        EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "14");
        // The summary counts what the user's device already held.
        const QString restoreLogs = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/Restore");
        const QStringList summaries = QDir(restoreLogs).entryList({"*.summary"}, QDir::Files, QDir::Time);
        ASSERT_FALSE(summaries.isEmpty());
        QFile summary(restoreLogs + u'/' + summaries.first());
        ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
        EXPECT_EQ(summary.readAll(),
                  "Files considered for restore: 14\nFiles already present in your device: 0\nFiles restored now: 14\n");
        const QString restored = target + docs;
        EXPECT_EQ(hashesBelow(restored, restored + u'/'), expected);
        for (const QString &path : filesBelow(target)) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
            EXPECT_EQ(st.st_uid, kOwner) << path.toStdString();
            EXPECT_EQ(st.st_mode & 0002, 0u) << path.toStdString();
        }
        for (auto it = modes.begin(); it != modes.end(); ++it) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(restored + u'/' + it.key()).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, it.value()) << it.key().toStdString();
        }
    }

    EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A drive that is not mounted ends the restore before any utility runs.
TEST_F(OlderLocalBackupEndToEnd, ARestoreFromADriveThatIsNotThereFailsAtOnce)
{
    startDaemon();
    const QString target = home + QStringLiteral("/Restored");
    const QVariantMap request{
        {"JobType", "LocalIntRestore"}, {"State", "Start"},        {"UserName", kUser},
        {"Profile", kProfile},          {"destDrive", "no-drive"},
        {"dragDrop", QVariantMap{{"restoreLocation", target},
                                 {"restoreFilesSize", QVariantList{QVariantMap{{"FileName", "/x/y"}, {"FileType", "File"}}}}}}};
    const QList<QVariantMap> frames = runOlder(request);
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(states(frames).last(), "FailWithError");
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));
}


#if defined(ACCOUNTSVC_STANDIN)
// The id the console gave this machine once it registered; empty when it
// did not register within a minute.
QString registeredMachineId(ConsoleStandin &console)
{
    QString mid;
    waitFor([&] {
        const QJsonArray all = QJsonDocument::fromJson(console.registrations()).array();
        mid = all.isEmpty() ? QString() : all.first().toObject().value("mid").toString();
        return !mid.isEmpty();
    }, 60000);
    return mid;
}

// With the job runner on, the end of a scheduled run tells the console
// that the account's schedules moved on, once.
TEST_F(OlderLocalBackupEndToEnd, TheJobRunnersScheduledRunTellsTheConsoleItsSchedulesMovedOn)
{
    writeFile("c/one.txt", "console");
    ConsoleStandin console;
    ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
    ASSERT_TRUE(console.writeDeploymentSettings());
    ASSERT_TRUE(ConsoleStandin::writeLastLogin(home, kUser, "secret-pw"));
    // Nothing due at the start: the schedule's time lies ahead.
    ASSERT_NO_FATAL_FAILURE(dueLocalScheduleForTheRunner());
    const QString archive = home + QStringLiteral("/.local/share/Solvane/Schedules.archive");
    SolvaneScheduleItem item = waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily,
                                                   QDateTime::fromString(QStringLiteral("2027-01-06T09:00:00"), Qt::ISODate));
    item.setBackupType(ScheduleBackupType::Local);
    ASSERT_TRUE(writeScheduleArchive(archive, {item}, kOwner));
    startDaemon(runnerClock());
    const QString mid = registeredMachineId(console);
    ASSERT_FALSE(mid.isEmpty()) << "the machine did not register";
    const QString channel = kUser + mid + kProfile + "_sch";
    // The session sends the schedules of its own once, as it starts.
    ASSERT_TRUE(waitFor([&] { return !console.received(channel).isEmpty(); }, 60000))
        << "the session did not send its schedules";
    const qsizetype before = console.received(channel).size();

    // The record's time has passed by now; missed runs start late.
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/NotificationDetails.plist", QVariantMap{{"startMissedJobState", 1}}));
    item.setScheduleTime(QDateTime::fromString(QStringLiteral("2027-01-05T09:00:00"), Qt::ISODate));
    ASSERT_TRUE(writeScheduleArchive(archive, {item}, kOwner));
    EXPECT_EQ(states(runnerLocalRun()).last(), "Success");
    ASSERT_TRUE(waitFor([&] { return console.received(channel).size() > before; }, 60000))
        << "the console did not hear of the schedules";
    waitFor([] { return false; }, 8000);
    EXPECT_EQ(console.received(channel).size(), before + 1) << console.received(channel).join('\n').toStdString();
}

TEST_F(OlderLocalBackupEndToEnd, TheConsoleSeesTheRunOnTheDashboardAndInItsProgress)
{
    for (int i = 0; i < 5; ++i)
        writeFile(QStringLiteral("c/%1.txt").arg(i), "console");
    ConsoleStandin console;
    ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
    ASSERT_TRUE(console.writeDeploymentSettings());
    ASSERT_TRUE(ConsoleStandin::writeLastLogin(home, kUser, "secret-pw"));
    startDaemon({{"SVVORN_LINK_RATE", "1048576"}});
    const QString mid = registeredMachineId(console);
    ASSERT_FALSE(mid.isEmpty()) << "the machine did not register";
    const QString channel = kUser + mid + kProfile;
    console.browser(kUser + "_browser", "b1", mid + kProfile);
    ASSERT_TRUE(waitFor([&] { return !console.received(channel + "b1_progress").filter("?fullstop").isEmpty(); }, 60000))
        << "the browser's channels did not start";
    ASSERT_TRUE(waitFor([&] { return !console.received(channel + "_sysalive").isEmpty(); }, 60000));

    const qsizetype progressBefore = console.received(channel + "b1_progress").size();
    EXPECT_EQ(states(runOlder(start("drive"))).last(), "Success");
    ASSERT_TRUE(waitFor([&] { return console.received(channel + "_bkpstatus").size() >= 2; }, 30000));
    const QStringList status = console.received(channel + "_bkpstatus");
    ASSERT_EQ(status.size(), 2) << status.join('\n').toStdString();
    EXPECT_TRUE(status.at(0).startsWith("<item inprogress=\"1\" status=\"0\"")) << status.at(0).toStdString();
    EXPECT_TRUE(status.at(1).startsWith("<item inprogress=\"0\" status=\"0\"")) << status.at(1).toStdString();
    // The browser's progress channel ends with the run's stop record, for a
    // backup of the local set.
    ASSERT_TRUE(waitFor([&] {
        return !console.received(channel + "b1_progress").mid(progressBefore).filter("desc=\"?stop\"").isEmpty();
    }, 30000)) << console.received(channel + "b1_progress").join('\n').toStdString();
    // The older path's records have fourteen attributes, the last
    // "prgtype"; the profile's session is told the run is over.
    const QString stopRecord = QStringLiteral("<item desc=\"?stop\" fname=\"\" type=\"\" fsize=\"\" cumsize=\"\" totrfsize=\"\" "
                                              "trfrate=\"\" totpers=\"\" telapse=\"\" tleft=\"\" bckstart=\"0\" opType=\"Backup\" "
                                              "username=\"%1\" prgtype=\"%2\" />");
    const QStringList records = console.received(channel + "b1_progress").mid(progressBefore);
    EXPECT_EQ(records.filter("desc=\"?stop\"").first(), stopRecord.arg(kUser, "1")) << records.join('\n').toStdString();
    EXPECT_TRUE(records.filter("bkpSetName").isEmpty()) << records.join('\n').toStdString();
    const auto blockedNotices = [&] {
        QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll().count("profileBlocked posted for " + kProfile.toUtf8()) : 0;
    };
    EXPECT_TRUE(waitFor([&] { return blockedNotices() == 1; }, 10000)) << blockedNotices();

    // A drive the profile may not use ends the console's progress with
    // progress type 2.
    const QString permissions = QFileInfo(accounts).path() + QStringLiteral("/localDrivesPermissions.plist");
    ASSERT_TRUE(PropertyList::writeFile(permissions, QVariantMap{{"drive", 0}}));
    const qsizetype refusedBefore = console.received(channel + "b1_progress").size();
    EXPECT_EQ(states(runOlder(start("drive"))), QStringList{"FailWithError"});
    ASSERT_TRUE(waitFor([&] {
        return !console.received(channel + "b1_progress").mid(refusedBefore).filter("desc=\"?stop\"").isEmpty();
    }, 30000));
    EXPECT_EQ(console.received(channel + "b1_progress").mid(refusedBefore).filter("desc=\"?stop\"").first(),
              stopRecord.arg(kUser, "2"));
    EXPECT_TRUE(waitFor([&] { return blockedNotices() == 2; }, 10000));
    ASSERT_TRUE(PropertyList::writeFile(permissions, QVariantMap{{"drive", 1}}));

    // A stop of the next run shows as cancelled on the dashboard.
    for (int i = 0; i < 40; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, 'z'));
    const QString machine = drive->path + QStringLiteral("/SolvaneLocal/") + kUser + QStringLiteral("/mpc");
    const qsizetype storedBefore = filesBelow(machine).size();
    const qsizetype statusBefore = console.received(channel + "_bkpstatus").size();
    QVariantMap control = start("drive");
    const QStringList cancelled = states(runOlder(start("drive"), [&] {
        ASSERT_TRUE(waitFor([&] { return filesBelow(machine).size() > storedBefore; }, 30000));
        control.insert("State", "Stop");
        send("BackupRestore", control);
    }));
    EXPECT_EQ(cancelled.last(), "Cancel");
    ASSERT_TRUE(waitFor([&] { return console.received(channel + "_bkpstatus").size() >= statusBefore + 2; }, 30000));
    EXPECT_TRUE(console.received(channel + "_bkpstatus").last().startsWith("<item inprogress=\"0\" status=\"2\""))
        << console.received(channel + "_bkpstatus").join('\n').toStdString();
}
#endif

// With the job runner on, a due schedule of a backup to the local drive
// runs the local backup through the runner: its files arrive on the drive
// whole and none goes to the online store.
TEST_F(OlderLocalBackupEndToEnd, TheJobRunnersDueLocalDriveScheduleStoresItsFilesOnTheDrive)
{
    for (int i = 0; i < 12; ++i)
        writeFile(QStringLiteral("runner/f%1.txt").arg(i), QByteArray("runner local ") + QByteArray::number(i));
    const QMap<QString, QByteArray> original = hashesBelow(docs, QStringLiteral("/docs/"));
    ASSERT_NO_FATAL_FAILURE(dueLocalScheduleForTheRunner());
    const QStringList storedBefore = storedDataFiles(account);
    startDaemon(runnerClock());
    runnerLocalRun();
    const QStringList seen = states(progressFrames(0));
    EXPECT_EQ(seen.last(), "Success") << seen.join(' ').toStdString();
    for (const QVariantMap &f : progressFrames(0))
        EXPECT_EQ(f.value("operation").toString(), "IntLocalBackup");
    // The drive holds every file of the set (names and contents encoded:
    // counted, each with its sidecar).
    QStringList onDrive = filesBelow(drive->path + QStringLiteral("/SolvaneLocal/") + kUser);
    const qsizetype sidecars = onDrive.removeIf([](const QString &name) { return name.endsWith(QLatin1String("_.chk")); });
    EXPECT_EQ(onDrive.size(), original.size());
    EXPECT_EQ(sidecars, original.size());
    EXPECT_EQ(storedDataFiles(account), storedBefore) << "files went to the online store";
    QFile trace(root.file("/var/log/solvane/ScheduleTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("Scheduled backup of " + kUser.toUtf8() + " started through the job runner"));
}

#endif

} // namespace
