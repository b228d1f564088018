// Small files of a Wi-Fi device backup sent by WebDAV to the device stand-in
// (a real process on a real socket): one request at a time, checksum file
// first, counted backed up only on the device's 2xx, sessions renewed every
// 500 files, and the completion passed on once, after the files.
#include "TestRoot.h"

#include "model/SolvaneUserData.h"
#include "operations/WifiDeviceRestoreCopy.h"
#include "operations/SolvaneWifiWebDavTransferManager.h"
#include "records/SolvaneOperationErrorDataModel.h"
#include "logging/HVBackupProgressLogger.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QThread>

namespace {

class MainManager : public SolvaneEngineOperationManagerProtocol {
public:
    MainManager() { mUser.setUserName("ann"); }
    void engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &, const SolvaneEngineDetails &) override
    {
        add("error");
    }
    void engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &d) override
    {
        add(QStringLiteral("engine %1 done").arg(d.engineNumber));
    }
    void engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &p, const SolvaneEngineDetails &) override
    {
        add("file " + p.encFilename());
    }
    const SolvaneUserData *userObject() const override { return &mUser; }
    // The device transfer sends files, never links.
    void shouldSendToCollectLinkFailedDetails(const QVariantList &) override {}

    void add(const QString &e)
    {
        QMutexLocker lock(&mLock);
        mEvents << e;
    }
    QStringList events()
    {
        QMutexLocker lock(&mLock);
        return mEvents;
    }

private:
    SolvaneUserData mUser;
    QMutex mLock;
    QStringList mEvents;
};

// The device stand-in over <root>/share, answering under the URL template's
// path prefix.
class Device {
public:
    Device(const QString &dir, QStringList extra)
    {
        QDir().mkpath(dir + "/share");
        QFile pw(dir + "/devpw");
        pw.open(QIODevice::WriteOnly);
        pw.write("qelto");
        pw.close();
        mLog = dir + "/device.jsonl";
        mProcess.start(WIFIDAV_STANDIN, QStringList{"--root", dir + "/share", "--port-file", dir + "/devport", "--log", mLog,
                                                    "--prefix", "/data/UsbDisk1/Volume1", "--user", "admin",
                                                    "--password-file", dir + "/devpw"}
                                            + extra);
        QElapsedTimer t;
        t.start();
        while (!port && t.elapsed() < 10000) {
            QFile f(dir + "/devport");
            if (f.open(QIODevice::ReadOnly))
                port = f.readAll().trimmed().toUShort();
            QThread::msleep(20);
        }
    }
    ~Device()
    {
        mProcess.kill();
        mProcess.waitForFinished();
    }
    QString urlTemplate() const
    {
        return QStringLiteral("http://127.0.0.1:%1/data/UsbDisk1/Volume1/SolvaneLocal/%@/%@/%@/%@").arg(port);
    }
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> out;
        QFile f(mLog);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        return out;
    }
    quint16 port = 0;

private:
    QString mLog;
    QProcess mProcess;
};

struct TransferRun {
    TestRoot root;
    MainManager main;
    std::unique_ptr<Device> device;
    SolvaneWifiWebDavTransferManager manager{*HVBackupProgressLogger::progressLogger()};
    int completions = 0;

    explicit TransferRun(QStringList deviceOptions = {}, int timeoutMs = 60000, int perSession = 0,
                         const QString &password = "qelto", std::optional<std::pair<uid_t, gid_t>> owner = std::nullopt)
    {
        device = std::make_unique<Device>(root.path(), deviceOptions);
        manager.setMainManager(&main, [this] { ++completions; });
        SolvaneWifiWebDavTransferManager::Setup setup;
        setup.userFolder = root.makeDir("/var/lib/solvane/ann");
        setup.destinationName = "Mac";
        setup.urlTemplate = device->urlTemplate();
        setup.deviceUser = "admin";
        setup.devicePassword = password;
        setup.transferTimeoutMs = timeoutMs;
        setup.transfersPerSession = perSession;
        setup.owner = owner;
        QString error;
        EXPECT_TRUE(manager.initialize(setup, &error)) << error.toStdString();
    }
    // The utility's output of one small file (and, when asked, its checksum
    // file), then the engine's report of it.
    void finished(const QString &folderId, const QString &name, bool withChecksum = false, qint64 engine = 1)
    {
        const QString folder = manager.wifdEverizTempDestination() + "/" + folderId;
        QDir().mkpath(folder);
        QFile f(folder + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write(("content of " + name).toUtf8());
        f.close();
        if (withChecksum) {
            QFile c(folder + "/" + name + "_.chk");
            c.open(QIODevice::WriteOnly);
            c.write("sum");
        }
        SolvaneCoreOperationProgressModel p;
        p.setFolderID(folderId);
        p.setEncFilename(name);
        SolvaneEngineDetails d;
        d.engineNumber = engine;
        manager.engineDidRecieveProgressForFileData(p, d);
    }
    bool waitFor(const std::function<bool()> &done, int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        return done();
    }
    QString shared(const QString &rest) const { return root.path() + "/share/SolvaneLocal/ann/Mac/" + rest; }
};

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

} // namespace

TEST(WifiWebDavTransferManager, AddressesEncodeEachPartOnItsOwn)
{
    const QString t = "http://dev/SolvaneLocal/%@/%@/%@/%@";
    struct Case {
        QString user, path, address;
    } cases[] = {
        {"ann", "/tmp/W/Mac/12/a b.txt", "http://dev/SolvaneLocal/ann/Mac/12/a%20b.txt"},
        {"ann", "/tmp/W/Mac/12/100%#?.txt", "http://dev/SolvaneLocal/ann/Mac/12/100%25%23%3F.txt"},
        {"ann b", "/tmp/W/Mac/7/é_.chk", "http://dev/SolvaneLocal/ann%20b/Mac/7/%C3%A9_.chk"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SolvaneWifiWebDavTransferManager::deviceAddress(t, c.user, c.path), c.address) << c.path.toStdString();
}

TEST(WifiWebDavTransferManager, SendsEveryFileSeriallyWithItsChecksumFirstAndRenewsTheSessionEvery500)
{
    TransferRun run;
    ASSERT_NE(run.device->port, 0);
    for (int i = 0; i < 1001; ++i)
        run.finished(QString::number(i % 7), QStringLiteral("f %1%.txt").arg(i), i % 3 == 0);
    SolvaneEngineDetails d;
    d.engineNumber = 1;
    run.manager.engineDidCompleteProcessingwithEngineDetails(d);
    ASSERT_TRUE(run.waitFor([&] { return run.completions > 0 && run.main.events().size() == 1002; }, 120000));

    EXPECT_EQ(run.manager.filesConsideredForTransfer(), 1001u);
    EXPECT_EQ(run.manager.filesCompletedTransfer(), 1001u);
    // Told each time the uploads catch up with the reports (the backup
    // manager completes only once its engines are done too), at least at
    // the end.
    EXPECT_GE(run.completions, 1);
    EXPECT_EQ(run.manager.sessionsCreated(), 3);
    // The engine's end is passed on after its files.
    EXPECT_EQ(run.main.events().last(), "engine 1 done");
    EXPECT_EQ(contentOf(run.shared("3/f 3%.txt")), "content of f 3%.txt");
    EXPECT_EQ(contentOf(run.shared("3/f 3%.txt_.chk")), "sum");

    const QList<QJsonObject> log = run.device->requests();
    ASSERT_EQ(log.size(), 1001 + 334);
    int maxInflight = 0;
    for (qsizetype i = 0; i < log.size(); ++i) {
        maxInflight = std::max(maxInflight, log[i].value("inflight").toInt());
        if (log[i].value("path").toString().endsWith("_.chk"))
            EXPECT_EQ(log[i].value("path").toString(), log[i + 1].value("path").toString() + "_.chk");
    }
    EXPECT_EQ(maxInflight, 1);
}

// The temporary folder is its user's, who may swap what the utility wrote:
// a folder for a link to a root-only folder, a file for a hard link to a
// root-only file. Neither is read for them: both fail with their reasons
// and the device never gets the bytes; the user's own file goes.
TEST(WifiWebDavTransferManager, OnlyTheFolderOwnersOwnFilesAreReadNeverThroughALink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing files to another user needs root";
    const std::pair<uid_t, gid_t> nobody{65534, 65534};
    TransferRun run({}, 60000, 0, "qelto", nobody);
    const QByteArray secret = "ROOT-ONLY-DEVICE-BYTES";
    const QString hidden = run.root.makeDir("/root-only");
    ASSERT_EQ(::chmod(QFile::encodeName(hidden).constData(), 0700), 0);
    QFile s(hidden + "/swapped");
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(secret);
    s.close();
    const QString temp = run.manager.wifdEverizTempDestination();
    auto give = [&](const QString &path) { ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0); };
    auto report = [&](const QString &folderId, const QString &name) {
        SolvaneCoreOperationProgressModel p;
        p.setFolderID(folderId);
        p.setEncFilename(name);
        SolvaneEngineDetails d;
        d.engineNumber = 1;
        run.manager.engineDidRecieveProgressForFileData(p, d);
    };
    // The user's own file.
    ASSERT_TRUE(QDir().mkpath(temp + "/1"));
    give(temp + "/1");
    QFile own(temp + "/1/own");
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("the user's own");
    own.close();
    give(own.fileName());
    // A folder of the utility's swapped for a link to the root-only folder.
    ASSERT_EQ(::symlink(QFile::encodeName(hidden).constData(), QFile::encodeName(temp + "/2").constData()), 0);
    // A file swapped for a hard link to the root-only file.
    ASSERT_EQ(::link(QFile::encodeName(hidden + "/swapped").constData(), QFile::encodeName(temp + "/1/swapped").constData()), 0);
    report("1", "own");
    report("2", "swapped");
    report("1", "swapped");
    ASSERT_TRUE(run.waitFor([&] { return run.manager.filesCompletedTransfer() + run.manager.filesFailedTransfer() == 3; }));
    EXPECT_EQ(run.manager.filesCompletedTransfer(), 1u);
    EXPECT_EQ(run.manager.filesFailedTransfer(), 2u);
    EXPECT_EQ(contentOf(run.shared("1/own")), "the user's own");
    EXPECT_EQ(contentOf(run.shared("2/swapped")), "<absent>");
    EXPECT_EQ(contentOf(run.shared("1/swapped")), "<absent>");
    for (const QJsonObject &r : run.device->requests())
        EXPECT_FALSE(r.value("path").toString().endsWith("swapped")) << r.value("path").toString().toStdString();
}

TEST(WifiWebDavTransferManager, RefusedUploadsCountFailedAndAreNeverClaimed)
{
    TransferRun run({"--status", "*/bad*=500", "--status", "*/locked*=401"});
    for (const QString name : {"good1", "bad1", "locked1", "good2", "bad2"})
        run.finished("1", name);
    ASSERT_TRUE(run.waitFor([&] {
        return run.completions > 0 && run.manager.filesCompletedTransfer() + run.manager.filesFailedTransfer() == 5;
    }));
    EXPECT_EQ(run.manager.filesCompletedTransfer(), 2u);
    EXPECT_EQ(run.manager.filesFailedTransfer(), 3u);
    EXPECT_TRUE(run.manager.didCompleteTransfer());
    // Each refusal reaches the backup as a failed file, in order.
    EXPECT_EQ(run.main.events(), QStringList({"file good1", "error", "error", "file good2", "error"}));
    EXPECT_EQ(contentOf(run.shared("1/bad1")), "<absent>");
}

// Refusals before the first success leave the count at 0: each upload there
// takes a fresh session. The old session (and the reply in it) is replaced
// from inside that reply's own finished signal, and must outlive it.
TEST(WifiWebDavTransferManager, RefusalsAtTheStartTakeAFreshSessionEachAndAllEnd)
{
    TransferRun run({"--status", "*/bad*=500"});
    for (int i = 0; i < 12; ++i)
        run.finished("1", QStringLiteral("bad%1").arg(i));
    run.finished("1", "good1");
    ASSERT_TRUE(run.waitFor([&] {
        return run.completions > 0 && run.manager.filesCompletedTransfer() + run.manager.filesFailedTransfer() == 13;
    }));
    EXPECT_EQ(run.manager.filesFailedTransfer(), 12u);
    EXPECT_EQ(run.manager.filesCompletedTransfer(), 1u);
    EXPECT_EQ(run.manager.sessionsCreated(), 13);
}

TEST(WifiWebDavTransferManager, AStopDropsQueuedUploadsAndStillCompletesOnce)
{
    // The device stops answering; the first upload ends at its time-out.
    TransferRun run({"--hang", "*/slow"}, 1500);
    run.finished("1", "slow");
    for (int i = 0; i < 20; ++i)
        run.finished("1", QStringLiteral("queued%1").arg(i));
    ASSERT_TRUE(run.waitFor([&] { return run.device->requests().size() == 1; }));
    run.manager.stopTransferOperation();
    ASSERT_TRUE(run.waitFor([&] { return run.completions > 0; }));
    QThread::msleep(2000); // past the time-out: nothing more may follow
    QCoreApplication::processEvents();
    EXPECT_EQ(run.completions, 1);
    EXPECT_EQ(run.device->requests().size(), 1);
    EXPECT_TRUE(run.main.events().isEmpty());
}

// With a limit per session every upload uses it up, refused ones too: the
// 502nd upload takes the second session although only 497 were accepted
// (counting accepted ones, one session would serve them all). The device's
// credentials given at the start replace the configured ones.
TEST(WifiWebDavTransferManager, ASessionServesAtMostItsLimitOfUploadsWhateverTheAnswers)
{
    TransferRun run({"--status", "*/bad*=500"}, 60000, 501, "not-the-password");
    EXPECT_TRUE(run.manager.wifiDefaultAuthentication("admin", "qelto"));
    for (int i = 0; i < 502; ++i)
        run.finished("1", i < 5 ? QStringLiteral("bad%1").arg(i) : QStringLiteral("good%1").arg(i));
    ASSERT_TRUE(run.waitFor([&] { return run.manager.filesCompletedTransfer() + run.manager.filesFailedTransfer() == 502; },
                            120000));
    EXPECT_EQ(run.manager.filesFailedTransfer(), 5u);
    EXPECT_EQ(run.manager.filesCompletedTransfer(), 497u);
    EXPECT_EQ(run.manager.sessionsCreated(), 2);
    QMap<int, int> perConnection;
    for (const QJsonObject &r : run.device->requests())
        ++perConnection[r.value("connection").toInt()];
    EXPECT_EQ(perConnection.values(), QList<int>({501, 1}));
}

// A restore's small files come from the device by GET into the restore
// folder, the checksum file first, with the share's modification time; a
// refused file and one the device never answers fail at once or at the
// time-out, names that are no stored file are refused, and the copies end.
TEST(WifiDeviceRestoreCopy, FetchesEachFileBoundedAndFailsWhatTheDeviceDoesNotGive)
{
    TestRoot root;
    Device device(root.path(), {"--status", "*/e500=500", "--hang", "*/ehang"});
    ASSERT_NE(device.port, 0);
    const QString folder = root.path() + "/share/SolvaneLocal/ann";
    const auto put = [&](const QString &name, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(folder + "/" + name).path());
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    put("Mac/7/e 1%", "first");
    put("Mac/7/e 1%_.chk", "sum of first");
    put("Mac/7/e2", "second");
    put("Mac/7/e500", "refused");
    put("Mac/7/ehang", "never answered");
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1600000000);
    {
        QFile f(folder + "/Mac/7/e 1%");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }

    WifiDeviceRestoreCopy::Setup setup;
    setup.userName = "ann";
    setup.urlTemplate = device.urlTemplate();
    setup.deviceUser = "admin";
    setup.devicePassword = "qelto";
    setup.shareFolder = folder;
    setup.tempBase = root.makeDir("/var/lib/solvane/ann");
    setup.restoreFolder = setup.tempBase + "/TempWifiRestoreLocation/ann";
    setup.timeoutMs = 1500;
    setup.batchSize = 2;
    WifiDeviceRestoreCopy copy(setup, *HVBackupProgressLogger::progressLogger());
    QString error;
    ASSERT_TRUE(copy.prepare(&error)) << error.toStdString();
    QList<QStringList> groups;
    QStringList failed;
    int done = 0;
    QObject::connect(&copy, &WifiDeviceRestoreCopy::namesReady, [&](const QStringList &n) { groups << n; });
    QObject::connect(&copy, &WifiDeviceRestoreCopy::fileFailed, [&](const QString &n, const QString &) { failed << n; });
    QObject::connect(&copy, &WifiDeviceRestoreCopy::done, [&] { ++done; });
    for (const QString name : {"Mac/7/e 1%", "Mac/7/e500", "Mac/7/ehang", "Mac/../../../etc", "Mac/7", "Mac/7/e2"})
        copy.copy(name);
    copy.finishCopying();
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 30000) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    ASSERT_EQ(done, 1);

    EXPECT_EQ(groups, QList<QStringList>({{"Mac/7/e 1%", "Mac/7/e2"}}));
    failed.sort();
    EXPECT_EQ(failed, QStringList({"Mac/../../../etc", "Mac/7", "Mac/7/e500", "Mac/7/ehang"}));
    EXPECT_EQ(copy.copiedCount(), 2);
    EXPECT_EQ(copy.failedCount(), 4);
    EXPECT_EQ(contentOf(setup.restoreFolder + "/Mac/7/e 1%"), "first");
    EXPECT_EQ(contentOf(setup.restoreFolder + "/Mac/7/e 1%_.chk"), "sum of first");
    EXPECT_EQ(contentOf(setup.restoreFolder + "/Mac/7/e2"), "second");
    EXPECT_EQ(QFileInfo(setup.restoreFolder + "/Mac/7/e 1%").lastModified(), old);
    EXPECT_FALSE(QFileInfo::exists(setup.restoreFolder + "/Mac/7/e500"));
    EXPECT_FALSE(QFileInfo::exists(setup.restoreFolder + "/Mac/7/ehang"));

    // One request at a time: the stand-in counts the hung one as in flight
    // for good, so one more after it.
    QStringList paths;
    for (const QJsonObject &r : device.requests()) {
        EXPECT_EQ(r.value("method").toString(), "GET");
        EXPECT_LE(r.value("inflight").toInt(), paths.contains("ehang") ? 2 : 1);
        paths << r.value("path").toString().section('/', -1);
    }
    EXPECT_EQ(paths, QStringList({"e 1%_.chk", "e 1%", "e500", "ehang", "e2"}));
}
