// What an ended or killed daemon leaves for the next run, through the real
// daemon and the storage-service stand-in: the utility's output of a killed
// run is never counted again, SIGTERM ends the daemon in order, and a start
// after SIGKILL removes the secret files the killed run left.
#include "DaemonEndToEnd.h"
#include "channel/ClientChannelMessage.h"

#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"

#include "ProcessTree.h"
#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

using Decoder = ClientChannelMessage::Decoder;

// The engines read the set as the profile's user: a real one.
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;
const QString kUser = QStringLiteral("cr@example.com");
const QString kServer = QStringLiteral("store1.example");
constexpr int kFiles = 5;


class CrashRecoveryEndToEnd : public DaemonEndToEndFixture {
protected:
    CrashRecoveryEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer));
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        for (int i = 0; i < kFiles; ++i) {
            QFile f(docs + QStringLiteral("/file%1.txt").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("content " + QByteArray::number(i) + '\n');
        }
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(handHomeToOwner(true));
        // The backup's run folder, in the daemon's own state.
        operationFolder = root.file(QStringLiteral("/var/lib/solvane/core-runs/") + kProfile + u'/' + kUser + QStringLiteral("/Backup"));
        secretsFolder = root.file(QStringLiteral("/run/solvane/secrets"));
    }
    void TearDown() override
    {
        // Utilities a killed daemon left running.
        for (const pid_t pid : std::as_const(orphans))
            ::kill(pid, SIGKILL);
    }

    void startDaemon()
    {
        // A killed daemon's port file names a port nobody listens on.
        QFile::remove(root.file(QStringLiteral("/run/solvane/daemon-port.plist")));
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon());
        frames.clear();
        decoder = std::make_unique<Decoder>();
        socket = std::make_unique<QTcpSocket>();
        QObject::connect(socket.get(), &QTcpSocket::readyRead, [this] {
            decoder->feed(socket->readAll());
            QVariantMap m;
            while (decoder->next(&m) == Decoder::Result::Frame)
                frames << m;
        });
        socket->connectToHost(QHostAddress::LocalHost, daemon.port);
        ASSERT_TRUE(socket->waitForConnected(5000));
        send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(waitFor([&] { return !frames.isEmpty(); }, 15000));
    }
    void send(const QString &type, const QVariant &data)
    {
        socket->write(*ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}}));
        socket->flush();
    }
    void sendBackup(int action)
    {
        send("clientCoreOperation",
             QVariantMap{{"userName", kUser}, {"profileName", kProfile}, {"operationType", 0},
                         {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", action},
                         {"serverType", 0}});
    }
    QList<int> progressTypes() const
    {
        QList<int> out;
        for (const QVariantMap &f : frames)
            if (f.value("type").toString() == QLatin1String("operationProgress"))
                out << f.value("progressType").toInt();
        return out;
    }
    QVariantMap completion() const
    {
        for (const QVariantMap &f : frames)
            if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6)
                return f.value("operationData").toMap();
        return QVariantMap();
    }
    QVariantList currentJobs() const
    {
        return PropertyList::readDictionary(root.file("/var/lib/solvane/CurrentJobs.plist")).value(kUser).toList();
    }
    QStringList entriesOf(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // Every atomic writer's temporary file anywhere under the root.
    QStringList temporaryFiles() const
    {
        QStringList out;
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (AtomicFile::isTemporaryName(QFile::encodeName(QFileInfo(path).fileName())))
                out << path;
        }
        return out;
    }
    // Ends the daemon with a signal and answers whether it ended by itself
    // with status 0.
    bool endsCleanlyOn(int signal)
    {
        const pid_t pid = pid_t(daemon.process.processId());
        orphans = descendantsOf(pid);
        ::kill(pid, signal);
        if (!daemon.process.waitForFinished(90000))
            return false;
        return daemon.process.exitStatus() == QProcess::NormalExit && daemon.process.exitCode() == 0;
    }
    // A backup that holds its secret file: the utility runs, paused.
    void startPausedBackup()
    {
        sendBackup(0);
        ASSERT_TRUE(waitFor([&] { return progressTypes().contains(0); }, 30000)) << "no started message";
        sendBackup(1);
        ASSERT_TRUE(waitFor([&] { return progressTypes().contains(4); }, 30000)) << "no paused message";
        ASSERT_TRUE(waitFor([&] { return !entriesOf(secretsFolder).isEmpty(); }, 30000)) << "no secret file was written";
        ASSERT_EQ(currentJobs().size(), 1);
    }

    QString docs, operationFolder, secretsFolder;
    std::unique_ptr<QTcpSocket> socket;
    std::unique_ptr<Decoder> decoder;
    QList<QVariantMap> frames;
    QList<pid_t> orphans;
};

// A record line of the utility: a file found in sync.
QByteArray inSyncRecord(const QString &name)
{
    return QStringLiteral("<item offset=\"0\" size=\"10\" tottrf_sz=\"0\" tot_sz=\"10\" cum_size=\"0\" per=\"100\" "
                          "rate_trf=\"0.00kB/s\" remain_time=\"00:00:00\" trf_type=\"FILE IN SYNC\" fname=\"%1\" "
                          "file_ver=\"1\" />\n")
        .arg(name)
        .toUtf8();
}

TEST_F(CrashRecoveryEndToEnd, OutputAKilledRunLeftInTheOperationFolderIsNotCounted)
{
    // A killed run's lists and utility output, and a link the profile put
    // there: the link goes, never what it points to.
    ASSERT_TRUE(QDir().mkpath(operationFolder));
    QByteArray stale;
    for (int i = 0; i < 10; ++i)
        stale += inSyncRecord(QString(docs + QStringLiteral("/old%1.txt")).mid(1));
    for (const char *name : {"OutData_0.txt", "OutData_1.txt"}) {
        // The utility writes its output in the run's folder of the user's.
        ASSERT_TRUE(QDir().mkpath(operationFolder + QStringLiteral("/engine")));
        QFile f(operationFolder + QStringLiteral("/engine/") + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(stale);
    }
    ASSERT_TRUE(QFile(operationFolder + QStringLiteral("/File_99")).open(QIODevice::WriteOnly));
    const QString outside = root.makeDir(QStringLiteral("/outside"));
    ASSERT_TRUE(QFile(outside + QStringLiteral("/keep.txt")).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(outside, operationFolder + QStringLiteral("/linked")));
    // The folder is kept after the run, so that what the set-up left in it
    // shows; the engines' files are kept too, and still start empty.
    root.makeDir(QStringLiteral("/var/lib/solvane"));
    ASSERT_TRUE(PropertyList::writeFile(root.file(QStringLiteral("/var/lib/solvane/RetainDetails.plist")),
                                        QVariantMap{{"ShouldRetainCoreOperationFiles", "1"}}));

    startDaemon();
    sendBackup(0);
    ASSERT_TRUE(waitFor([&] { return progressTypes().contains(6); }, 60000)) << "no completion";
    const QVariantMap done = completion();
    EXPECT_EQ(done.value("completionStatus").toInt(), 0);
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), QString::number(kFiles));
    EXPECT_EQ(stats.value("fileCountSuccessForEngine").toString(), QString::number(kFiles));
    EXPECT_EQ(stats.value("fileCountSyncForEngine").toULongLong(), 0u);
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
    const QStringList left = entriesOf(operationFolder);
    EXPECT_FALSE(left.contains("File_99")) << left.join(' ').toStdString();
    EXPECT_FALSE(left.contains("linked")) << left.join(' ').toStdString();
    QFile retained(operationFolder + QStringLiteral("/engine/OutData_0.txt"));
    ASSERT_TRUE(retained.open(QIODevice::ReadOnly)) << left.join(' ').toStdString();
    EXPECT_FALSE(retained.readAll().contains("old0.txt"));
}

TEST_F(CrashRecoveryEndToEnd, SigtermRightAfterACompletionEndsWithStatusZeroAndNoTemporaryFile)
{
    startDaemon();
    sendBackup(0);
    ASSERT_TRUE(waitFor([&] { return progressTypes().contains(6); }, 60000)) << "no completion";
    // The completion frame comes while the run's last files are written.
    EXPECT_TRUE(endsCleanlyOn(SIGTERM));
    EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(' ').toStdString();
    EXPECT_TRUE(currentJobs().isEmpty());
}

TEST_F(CrashRecoveryEndToEnd, SigtermDuringABackupStopsItAndLeavesNoSecretOrJob)
{
    startDaemon();
    startPausedBackup();
    EXPECT_TRUE(endsCleanlyOn(SIGTERM));
    EXPECT_TRUE(entriesOf(secretsFolder).isEmpty()) << entriesOf(secretsFolder).join(' ').toStdString();
    EXPECT_TRUE(currentJobs().isEmpty());
    EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(' ').toStdString();
    // Every utility of the run has ended.
    EXPECT_TRUE(waitFor([&] {
        for (const pid_t pid : std::as_const(orphans))
            if (::kill(pid, 0) == 0)
                return false;
        return true;
    }, 10000)) << "a utility outlived the daemon";
}

TEST_F(CrashRecoveryEndToEnd, AStartAfterSigkillRemovesTheSecretsTheKilledRunLeft)
{
    startDaemon();
    startPausedBackup();
    // A killed atomic write in the daemon's own folder, and one in the
    // profile's home, which is the profile's business.
    const QString ownTemporary = root.file(QStringLiteral("/var/lib/solvane/.CurrentJobs.plist.k3j9x0q2.tmp"));
    const QString homeTemporary = home + QStringLiteral("/.notes.txt.a1b2c3.tmp");
    for (const QString &path : {ownTemporary, homeTemporary})
        ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));

    EXPECT_FALSE(endsCleanlyOn(SIGKILL));
    ASSERT_FALSE(entriesOf(secretsFolder).isEmpty()) << "the killed run left no secret folder";

    startDaemon();
    EXPECT_TRUE(entriesOf(secretsFolder).isEmpty()) << entriesOf(secretsFolder).join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(ownTemporary));
    EXPECT_TRUE(QFileInfo::exists(homeTemporary));
    EXPECT_TRUE(currentJobs().isEmpty());
    // The next backup of the account runs as if nothing had happened.
    sendBackup(0);
    ASSERT_TRUE(waitFor([&] { return progressTypes().contains(6); }, 60000)) << "no completion";
    const QVariantMap stats = completion().value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), QString::number(kFiles));
}

#else

TEST(CrashRecoveryEndToEnd, OutputAKilledRunLeftInTheOperationFolderIsNotCounted)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

#endif

} // namespace
