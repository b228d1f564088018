// Backups to a Wi-Fi storage device through the channel's requests: the
// small files by WebDAV, the rest on the share.
#include "LocalDriveFixture.h"

namespace LocalDriveTests {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

#ifdef WIFIDAV_STANDIN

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

// The window asks for a plain local backup (detailed type 8) to a drive
// the profile lists as a Wi-Fi drive, the dedicated device: the daemon
// runs it as a Wi-Fi device backup, small files by WebDAV with a single
// engine, while the window keeps hearing of its own local backup.
TEST_F(WifiDeviceEndToEnd, ALocalBackupToAListedWifiDriveTakesTheDevicePathWithOneEngine)
{
    for (int i = 0; i < 6; ++i)
        writeFile(QStringLiteral("s%1.txt").arg(i), QByteArray("small ") + QByteArray::number(i));
    writeFile("big/past limit", QByteArray(3145728, 'P'));
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist"),
                                        QVariantMap{{"SolvaneUsername", kUser}}));
    listAsWifiDrive(QStringLiteral("drive"));
    startDevice();
    useDedicatedDevice();
    startDaemon();

    const QList<QVariantMap> backup = runToCompletion(localBackup());
    const QVariantMap done = completionData(backup);
    EXPECT_EQ(done.value("completionStatus").toInt(), 0)
        << done.value("statsData").toMap().value("errorString").toString().toStdString();
    for (const QVariantMap &m : backup)
        EXPECT_EQ(m.value("operationDetailedType").toInt(), 8) << "progress type " << m.value("progressType").toInt();
    int puts = 0;
    for (const QJsonObject &r : deviceRequests())
        puts += r.value("method").toString() == QLatin1String("PUT") ? 1 : 0;
    EXPECT_EQ(puts, 2 * 6) << "the small files, each after its checksum file";
    EXPECT_EQ(sharedSums(), sortedSums(original));
    QFile trace(root.file(QStringLiteral("/var/log/solvane/InteractiveTrace.log")));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(trace.readAll());
    EXPECT_TRUE(text.contains(QLatin1String("Number of engines configured for [LocalBackup] operation is :1 |")))
        << text.right(3000).toStdString();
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

#endif

} // namespace LocalDriveTests
