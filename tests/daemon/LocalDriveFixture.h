#pragma once
// Backups to a local drive and restores from it, through the real daemon
// and the utility stand-in: the drive is a tmpfs mounted under the
// profile's volume root, the application's requests come over the channel
// as the local backup tab sends them. The profile is "nobody", a real
// local user, so the restore's utility runs as that user.
//
// The fixtures are shared by the files of those cases.
#include "BackupAsUserSupport.h"
#include "DayLogs.h"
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
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

// The cases of one fixture lie in several files, and a test suite takes
// one fixture class: a named namespace keeps each fixture one class in
// every file, where an unnamed one would make a class per file.
namespace LocalDriveTests {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

inline const QString kProfile = QStringLiteral("nobody");
inline const QString kUser = QStringLiteral("local@example.com");
inline const QString kServer = QStringLiteral("store1.example");
inline constexpr uid_t kOwner = 65534;

class LocalDriveEndToEnd : public DaemonEndToEndFixture {
protected:
    LocalDriveEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        drive = userDrive(root.file(QStringLiteral("/media/nobody/drive")), kOwner);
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
    // The drive's catalogue list, beside the catalogue folders where its
    // entries' dbpaths lead, planted with entries; its path.
    QString plantDriveList(const QList<DbPathsFile::Entry> &entries) const
    {
        const QString list = drive->path + QStringLiteral("/.SolvaneCatalogue/dbpaths.xml");
        QFile f(list);
        if (!QDir().mkpath(QFileInfo(list).path()) || !f.open(QIODevice::WriteOnly) || f.write(DbPathsFile::format(entries)) < 0)
            ADD_FAILURE() << "cannot plant " << list.toStdString();
        return list;
    }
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
        // The application's stored checksums, as it writes them after a
        // sign-in; the home keeps no temporary one.
        HVUtility::createTempCheckSumsAt(key, rootUser, kUser, home);
        ASSERT_TRUE(QFile::rename(key + "TEMP.chk", key + ".chk"));
        ASSERT_TRUE(QFile::rename(rootUser + "/" + kUser + "temp.chk", rootUser + "/" + kUser + ".chk"));
    }
    // Everything the session logs of the profile hold, as it stands.
    QString sessionLogs() const
    {
        QString logs;
        for (QDirIterator it(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew"), QDir::Files,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                logs += QString::fromUtf8(f.readAll());
        }
        return logs;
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

    // The stand-in's copy of a file whose path ends so finds it gone, as a
    // file deleted between the walk and its copy is.
    void reportGoneWhenCopied(const QByteArray &pathEnd) const
    {
        QFile refusals(root.file(QStringLiteral("/var/lib/solvane-standin/store/failing-uploads.txt")));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(refusals).path()));
        ASSERT_TRUE(refusals.open(QIODevice::WriteOnly));
        refusals.write(pathEnd + "\tNo such file or directory\n");
    }
    // The drive's catalogue refuses every new file whose name contains
    // part, as a constraint of the catalogue's own would.
    void refuseInDriveCatalogue(const QString &part) const
    {
        Database db(drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON hvfile WHEN instr(NEW.NAME, ?) "
                                                    "BEGIN SELECT RAISE(FAIL, 'refused by the drive'); END")
                                         .replace(u'?', u'\'' + part + u'\'')));
        db.close();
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
        // Both password keys scrambled, as the sign-in writes them.
        const QString scrambled = HavrelExtension::encryptedString(QStringLiteral("secret-pw"));
        EXPECT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist"),
                                            QVariantMap{{"SolvaneUsername", kUser},
                                                        {"Password", scrambled},
                                                        {"SolvanePassword", scrambled}}));
        return total;
    }

    // The details log the day log's last record names (or the file beside
    // it with that suffix), once it holds the text; empty when there is no
    // record or log.
    QString lastDetailsLog(const QString &once, const QString &suffix = QString()) const
    {
        const QString day = DayLogs::newestDay(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML"));
        const OperationLogDayFile::ReadResult read =
            OperationLogDayFile::read(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML/") + day + ".xml");
        if (!read.ok || read.records.isEmpty())
            return QString();
        QString logs;
        waitFor([&] {
            QFile f(read.records.last().logfile() + suffix);
            logs = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
            return logs.contains(once);
        }, 10000);
        return logs;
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
    void markDedicatedDevice(const QByteArray &address) const
    {
        const QString path = home + QStringLiteral("/.local/share/Solvane/WifiDeviceAddress.txt");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(address);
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
    // The profile's Wi-Fi drives list, as the application writes it when
    // the user marks the drive as one.
    void listAsWifiDrive(const QString &volume) const
    {
        ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/WifiDrives.plist"),
                                            QVariantMap{{"WifrAruzo", QVariantList{volume}}}));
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
#endif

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
    // Ends the daemon (as the system does) and reads the session log and
    // summary of the one run of kind ("Backup", "Restore") it stopped.
    void endDaemonAndReadTheRunsLogs(const QString &kind, QByteArray &session, QByteArray &summary)
    {
        daemon.stop();
        ASSERT_EQ(daemon.process.state(), QProcess::NotRunning);
        const QString logs = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/") + kind + u'/';
        const QStringList summaries = QDir(logs).entryList({"*.summary"}, QDir::Files);
        ASSERT_EQ(summaries.size(), 1) << QDir(logs).entryList(QDir::Files).join(u' ').toStdString();
        QFile summaryFile(logs + summaries.first());
        ASSERT_TRUE(summaryFile.open(QIODevice::ReadOnly));
        summary = summaryFile.readAll();
        QFile sessionFile(summaryFile.fileName().chopped(8));
        ASSERT_TRUE(sessionFile.open(QIODevice::ReadOnly));
        session = sessionFile.readAll();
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
};
#endif

#endif

} // namespace LocalDriveTests
