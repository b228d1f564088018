// The older job path to the dedicated Wi-Fi storage device: backups,
// restores and the job runner's schedule through the device.
#include "LocalDriveFixture.h"

namespace LocalDriveTests {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

#ifdef WIFIDAV_STANDIN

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
    // Files the device did not take fail the run.
    EXPECT_EQ(seen.last(), "FailWithError") << seen.join(' ').toStdString();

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
        EXPECT_TRUE(logs.contains(QRegularExpression("\\[Error Info\\] error in transfer to device : [^\\n]*"
                                                     + QRegularExpression::escape(name) + "\\n")))
            << name.toStdString() << "\n" << logs.toStdString();
    for (const QString &path : filesBelow(root.file("/var/log/solvane"))) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains("dev-secret")) << path.toStdString();
    }
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}
// The dedicated device takes its small files from both engines: 200 small
// files, alone or after two large ones (one large list each); every file
// on the share once. After large files each engine's small lists go on
// under the number of the large list it ended on.
class OlderWifiDeviceBothEngines : public OlderWifiDeviceEndToEnd {
protected:
    void sendSmallFiles(int large);
};

void OlderWifiDeviceBothEngines::sendSmallFiles(int large)
{
    OlderWifiDeviceBothEngines &t = *this;
    for (int i = 0; i < 200; ++i)
        t.writeFile(QStringLiteral("%1/small %2.txt").arg(i % 5).arg(i), QByteArray("small ") + QByteArray::number(i) + QByteArray(i * 7, 's'));
    for (int i = 0; i < large; ++i)
        t.writeFile(QStringLiteral("big/large %1.bin").arg(i), QByteArray((4 << 20) + i, char('B' + i)));
    const QMap<QString, QByteArray> original = hashesBelow(t.docs, t.docs + u'/');
    ASSERT_EQ(original.size(), 200 + large);
    t.startDevice();
    t.useDedicatedDevice();
    t.startDaemon();

    const QList<QVariantMap> frames = OlderJobFrames::runOlder(*t.client, t.start());
    const QStringList seen = OlderJobFrames::states(frames);
    ASSERT_EQ(seen.last(), "Success") << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("succesFileCount").toString(), QString::number(200 + large));
    EXPECT_EQ(done.value("failureFileCount").toString(), "0");
    EXPECT_EQ(t.sharedSums(), sortedSums(original));
    int puts = 0;
    for (const QJsonObject &r : t.deviceRequests())
        puts += r.value("method").toString() == QLatin1String("PUT") && r.value("status").toInt() / 100 == 2 ? 1 : 0;
    EXPECT_EQ(puts, 2 * 200) << "each small file after its checksum file";

    t.daemon.process.terminate();
    ASSERT_TRUE(t.daemon.process.waitForFinished(30000));
    QFile traceFile(t.root.file(QStringLiteral("/var/log/solvane/InteractiveTrace.log")));
    ASSERT_TRUE(traceFile.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(traceFile.readAll());
    EXPECT_FALSE(trace.contains(QStringLiteral("Will not start Engine Two"))) << trace.right(3000).toStdString();
    if (large == 0) {
        EXPECT_TRUE(trace.contains(QStringLiteral("Start Engine 2 ----FireBackupProcessForEngine  ForFileCount : File_Wifi_1 ")))
            << trace.right(4000).toStdString();
    } else {
        EXPECT_EQ(trace.count(QStringLiteral("ProcessLoadsharing Engine 1 ForFileCount : 0 ")), 1) << trace.right(4000).toStdString();
        EXPECT_EQ(trace.count(QStringLiteral("ProcessLoadsharing Engine 2 ForFileCount : 1 ")), 1) << trace.right(4000).toStdString();
    }
    EXPECT_FALSE(trace.contains(QStringLiteral("never reached the drive"))) << trace.right(4000).toStdString();
}

TEST_F(OlderWifiDeviceBothEngines, SendTheSmallFilesAndEveryOneArrives) { sendSmallFiles(0); }

TEST_F(OlderWifiDeviceBothEngines, AfterLargeFilesEachSendsSmallFilesUnderItsOwnNumber) { sendSmallFiles(2); }

// A job that fails on its large files never reaches its small ones: they
// are still files of the set, considered and not backed up.
TEST_F(OlderWifiDeviceEndToEnd, AJobThatFailsBeforeItsSmallFilesCountsThemFailed)
{
    for (int i = 0; i < 20; ++i)
        writeFile(QStringLiteral("small %1.txt").arg(i), QByteArray("small ") + QByteArray::number(i));
    writeFile("big/large.bin", QByteArray(4 << 20, 'B'));
    startDevice();
    useDedicatedDevice();
    startDaemon();
    QFile faults(root.file(QStringLiteral("/var/lib/solvane-standin/store/faults.json")));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"([{"match": "--portable", "text": "@ERROR: password mismatch", "fail": true}])");
    faults.close();
    ASSERT_EQ(::chown(QFile::encodeName(faults.fileName()).constData(), kOwner, kOwner), 0);

    const QList<QVariantMap> frames = OlderJobFrames::runOlder(*client, start());
    ASSERT_EQ(OlderJobFrames::states(frames).last(), "FailWithError");
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("filesConsideredForBackup").toString().toStdString(), "21");
    // At least the small files (how the refused large one counts is the
    // large stage's).
    EXPECT_GE(done.value("failureFileCount").toString().toLongLong(), 20);
    EXPECT_EQ(done.value("succesFileCount").toString().toLongLong(), 0);
    EXPECT_TRUE(deviceRequests().isEmpty()) << "the small files' stage began";
}

// A restore from the dedicated device of what a backup put there: 200
// small files (by WebDAV, as the backup sent them) and one large one (from
// the drive). Each small file is fetched with one GET, its checksum file
// first, into the profile's own staging folder, and restored from there;
// all come back equal, the profile's, and the staging folder goes. One the
// device no longer holds is counted and fails the restore.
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
    // The file the device could not hand over fails the restore, saying so;
    // every other file is restored.
    EXPECT_EQ(OlderJobFrames::states(frames).last(), "FailWithError") << OlderJobFrames::states(frames).join(' ').toStdString();
    EXPECT_EQ(frames.last().value("data").toMap().value("ErrorString").toString(),
              "Some files / folders could not be restored: 1 could not be fetched from the Wi-Fi storage device.");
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

    // The restore ends where the device's files end, and the drive's run
    // before them traces no end: the daemon writes out its trace when it
    // is told to stop.
    daemon.process.terminate();
    ASSERT_TRUE(daemon.process.waitForFinished(30000));
    QFile traceFile(root.file(QStringLiteral("/var/log/solvane/InteractiveTrace.log")));
    ASSERT_TRUE(traceFile.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(traceFile.readAll());
    EXPECT_EQ(trace.count(QStringLiteral("CleanUpSection Normal 1(shouldStartBackupForLessThan3MB) \n")), 1)
        << trace.right(4000).toStdString();
    EXPECT_FALSE(trace.contains(QStringLiteral("CleanUpSection Normal 2"))) << trace.right(4000).toStdString();
    // The device's files are handed on as the small files they are, to
    // engines done with the drive's; an engine that found no next list
    // while the other worked takes no ending way.
    const qsizetype driveEnded = trace.lastIndexOf(
        QStringLiteral("Run ended: "), trace.indexOf(QStringLiteral("CleanUpSection Normal 1(shouldStartBackupForLessThan3MB)")));
    ASSERT_GE(driveEnded, 0) << trace.right(4000).toStdString();
    const qsizetype handedOn = trace.indexOf(QStringLiteral("VornProcessLoadsharing Restore : LessThan3MB"), driveEnded);
    EXPECT_GT(handedOn, driveEnded) << trace.mid(driveEnded, 3000).toStdString();
    EXPECT_LT(handedOn, trace.indexOf(QStringLiteral("----FireBackupProcessForEngine"), driveEnded))
        << trace.mid(driveEnded, 3000).toStdString();
    EXPECT_FALSE(trace.contains(QStringLiteral("Exit of processFinishedOfEngine"))) << trace.right(4000).toStdString();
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
    ASSERT_EQ(OlderJobFrames::states(backup).last(), "Success") << backup.last().value("data").toMap().value("ErrorString").toString().toStdString();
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
#if defined(ACCOUNTSVC_STANDIN)
// The console watching a long Wi-Fi run hears of its deliveries every few
// seconds, each record it was sent kept until it reads it: the later ones
// do not wipe out the earlier ones.
TEST_F(OlderWifiDeviceEndToEnd, TheConsoleHearsTheDeliveriesOfALongRunOneAfterAnother)
{
    // A slow device makes the deliveries take well over 20 s: the channel
    // sends one record a cycle, and the run's stop empties what it has
    // not sent yet.
    for (int i = 0; i < 1500; ++i)
        writeFile(QStringLiteral("%1/f%2.txt").arg(i % 7).arg(i), QByteArray("small ") + QByteArray::number(i) + QByteArray(i % 500, 'q'));
    startDevice({"--slow-ms", "8"});
    useDedicatedDevice();
    ConsoleStandin console;
    ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
    ASSERT_TRUE(console.writeDeploymentSettings(PropertyList::readDictionary(root.file("/etc/solvane/settings.plist"))));
    ASSERT_TRUE(ConsoleStandin::writeLastLogin(home, kUser, "secret-pw"));
    startDaemon();
    QString mid;
    ASSERT_TRUE(waitFor(
        [&] {
            const QJsonArray all = QJsonDocument::fromJson(console.registrations()).array();
            mid = all.isEmpty() ? QString() : all.first().toObject().value("mid").toString();
            return !mid.isEmpty();
        },
        60000));
    const QString channel = kUser + mid + kProfile + "b1_progress";
    console.browser(kUser + "_browser", "b1", mid + kProfile);
    ASSERT_TRUE(waitFor([&] { return !console.received(channel).filter("?fullstop").isEmpty(); }, 60000));
    const qsizetype before = console.received(channel).size();
    ASSERT_EQ(OlderJobFrames::states(OlderJobFrames::runOlder(*client, start())).last(), "Success");
    ASSERT_TRUE(waitFor([&] { return !console.received(channel).mid(before).filter("?stop").isEmpty(); }, 30000));
    const QStringList delivered = console.received(channel).mid(before).filter(QRegularExpression("<item [^>]*fname=\"[^\"]+/f\\d+\\.txt\""));
    ASSERT_GE(delivered.size(), 2) << console.received(channel).mid(before).join('\n').toStdString();
    // Each later one further on.
    const QRegularExpression percent("totpers=\"(\\d+)\"");
    for (qsizetype i = 1; i < delivered.size(); ++i)
        EXPECT_GE(percent.match(delivered.at(i)).captured(1).toInt(), percent.match(delivered.at(i - 1)).captured(1).toInt());
}
#endif
#endif

#endif

} // namespace LocalDriveTests
