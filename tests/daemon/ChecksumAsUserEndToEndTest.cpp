// The checksum runs of a deduplicating account's backup, through the real
// daemon and the utility stand-in: the utility reads the set as the
// profile's user, never as root, and its list, output and error files lie
// in the daemon's own folder, which that user can pass but not list or
// write. A root-only file in the set gets no checksum and its bytes never
// reach the account.
#include "DaemonEndToEnd.h"
#include "RestoreTestSupport.h"
#include "channel/ClientChannelMessage.h"

#include "db/Database.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

using Decoder = ClientChannelMessage::Decoder;

const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;
const QString kUser = QStringLiteral("cu@example.com");
const QByteArray kSecret = "root's own key material, never the user's";

class ChecksumAsUserEndToEnd : public DaemonEndToEndFixture {
protected:
    ChecksumAsUserEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser));
        ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
        storeTop = account.section('/', 0, -3);
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"dedup", "on"}, {"Username", kUser}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeduplicationSettings.plist", QVariantMap{{"deduplicationEnabled", true}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist", QVariantMap{{"device_id", "dev-cu"}, {"server_root", "/"}}));
        docs = home + "/docs";
        for (int i = 0; i < 6; ++i)
            write(docs + QStringLiteral("/f%1.txt").arg(i), "the user's content " + QByteArray::number(i));
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", docs}}));
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                            QVariantMap{{kUser, QVariantMap{{"Default Exclusion", QVariantMap{{"/proc", true}}}}}}));
        ASSERT_TRUE(handHomeToOwner(true));
        // A file in the set that only root may read (root's, 0600).
        secret = docs + "/root-only.key";
        write(secret, kSecret);
        ASSERT_EQ(::chown(QFile::encodeName(secret).constData(), 0, 0), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
        // The store as a service keeps it for the account; the stand-in
        // logs each run there, as whoever runs it.
        write(storeTop + "/runs.jsonl", "");
        ASSERT_TRUE(RestoreTestSupport::handStoreTo(storeTop, kOwner));
        ASSERT_TRUE(startDaemon());
        connectApplication();
    }

    static void write(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(content);
    }
    void connectApplication()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            decoder.feed(socket.readAll());
            QVariantMap m;
            while (decoder.next(&m) == Decoder::Result::Frame)
                frames << m;
        });
        socket.connectToHost(QHostAddress::LocalHost, daemon.port);
        ASSERT_TRUE(socket.waitForConnected(5000));
        send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(waitFor([&] { return !frames.isEmpty(); }, 30000));
    }
    void send(const QString &type, const QVariant &data)
    {
        socket.write(*ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}}));
        socket.flush();
    }
    // A backup from start to completion: its completion data.
    QVariantMap backup()
    {
        frames.clear();
        send("clientCoreOperation", QVariantMap{{"userName", kUser}, {"profileName", kProfile}, {"operationType", 0},
                                                {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", 0},
                                                {"serverType", 1}, {"operationData", QVariantMap()}});
        QVariantMap done;
        EXPECT_TRUE(waitFor(
            [&] {
                for (const QVariantMap &f : frames)
                    if (f.value("type") == "operationProgress" && f.value("progressType").toInt() == 6) {
                        done = f.value("operationData").toMap();
                        return true;
                    }
                return false;
            },
            120000))
            << "no completion";
        return done;
    }
    // The stand-in's checksum runs.
    QList<QJsonObject> checksumRuns() const
    {
        QList<QJsonObject> runs;
        QFile log(storeTop + "/runs.jsonl");
        if (!log.open(QIODevice::ReadOnly))
            return runs;
        for (const QByteArray &line : log.readAll().split('\n')) {
            const QJsonObject run = QJsonDocument::fromJson(line).object();
            for (const QJsonValue &v : run.value("arguments").toArray())
                if (v.toString() == "--create-chk")
                    runs << run;
        }
        return runs;
    }
    static QString argumentValue(const QJsonObject &run, const QString &option)
    {
        for (const QJsonValue &v : run.value("arguments").toArray())
            if (v.toString().startsWith(option))
                return v.toString().mid(option.size());
        return QString();
    }
    // The content checksum the index holds for a file of docs ("" for none).
    QString indexChecksum(const QString &name) const
    {
        Database db(accounts + "/LDB/" + kUser + ".hv");
        if (!db.openWithFlags(Database::kOpenReadOnly))
            return QStringLiteral("<no index>");
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT hvfile.HASH_VALUE FROM hvfile INNER JOIN hvfolder ON "
                                                        "hvfile.DIRID = hvfolder.DIRID WHERE hvfile.NAME = ?"),
                                         {u'\'' + name + u'\''});
        return rows.next() ? rows.stringForColumnIndex(0) : QStringLiteral("<no row>");
    }

    QString storeTop, docs, secret;
    QTcpSocket socket;
    Decoder decoder;
    QList<QVariantMap> frames;
};

TEST_F(ChecksumAsUserEndToEnd, TheUtilityReadsTheSetAsTheUserFromFilesTheUserCannotSwap)
{
    backup();
    const QList<QJsonObject> runs = checksumRuns();
    ASSERT_FALSE(runs.isEmpty()) << "no checksum run was logged";
    const QString base = root.file("/var/lib/solvane/CheckSumRuns");
    for (const QJsonObject &run : runs) {
        SCOPED_TRACE(QJsonDocument(run).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(run.value("uid").toInteger(-1), qint64(kOwner));
        EXPECT_EQ(run.value("euid").toInteger(-1), qint64(kOwner));
        // The list, output and error files: each in a run folder of the
        // daemon's own base, never below the home.
        for (const QString &option : {QStringLiteral("--files-from="), QStringLiteral("--o="), QStringLiteral("--e=")}) {
            const QString path = argumentValue(run, option);
            EXPECT_TRUE(path.startsWith(base + u'/')) << option.toStdString() << path.toStdString();
            EXPECT_EQ(QFileInfo(QFileInfo(path).path()).path(), base) << path.toStdString();
            EXPECT_FALSE(path.startsWith(home + u'/')) << path.toStdString();
        }
    }
    // The base lets the user through to a run's files, no further.
    const auto [owner, mode] = RestoreTestSupport::ownerAndMode(base);
    EXPECT_EQ(owner, uid_t(0));
    EXPECT_EQ(mode, 0711);
    // Every run removed its folder.
    EXPECT_TRUE(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString();

    // The root-only file has no checksum, and its bytes are nowhere in the
    // account.
    const QString held = indexChecksum("root-only.key");
    EXPECT_TRUE(held.isEmpty() || held == "NA" || held == "<no row>") << held.toStdString();
    // The files the user may read have theirs.
    EXPECT_EQ(indexChecksum("f0.txt").size(), 32) << indexChecksum("f0.txt").toStdString();
    QDirIterator it(storeTop, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            EXPECT_FALSE(f.readAll().contains(kSecret)) << f.fileName().toStdString();
    }
    QFile trace(root.file("/var/log/solvane/DedupTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("root-only.key")) << "the unreadable file was not reported";

    // The next backup compares the set with a copy of the index taken
    // before its walk; once the walk's checksum pass is done the copy is
    // gone, and the walk after it takes a fresh one.
    backup();
    EXPECT_FALSE(QFileInfo::exists(accounts + "/LDB/" + kUser + "_previous.hv"));
    trace.seek(0);
    const QByteArray dedupTrace = trace.readAll();
    EXPECT_TRUE(dedupTrace.contains("ENUMERATION STARTED Cache DB Flow:1")) << dedupTrace.right(3000).toStdString();
    EXPECT_TRUE(dedupTrace.contains("Removing Cache DB : State 1")) << dedupTrace.right(3000).toStdString();
}

// A daemon killed during its checksum runs leaves their folders in its
// base, each holding a user's list and output: the next start removes them
// and keeps the base as it is.
TEST(ChecksumRunLeftovers, TheNextStartRemovesTheRunFoldersAKilledDaemonLeft)
{
    if (const QString skip = nobodyEndToEndSkipReason(QStringLiteral(SOLVANE_DAEMON_BINARY), QStringLiteral(SVVORN_STANDIN),
                                                      kProfile, kOwner);
        !skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    TestRoot root;
    const QString home = root.makeDir("/home/" + kProfile);
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kOwner, kOwner), 0);
    const QString base = root.makeDir("/var/lib/solvane/CheckSumRuns");
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0711), 0);
    for (const char *run : {"/run-a1B2c3", "/run-x9Y8z7"}) {
        const QString folder = root.makeDir(QStringLiteral("/var/lib/solvane/CheckSumRuns") + QLatin1String(run));
        for (const char *name : {"input_0.txt", "OutData_0.txt", "ErrorData_0.txt"}) {
            const QString file = root.writeFile(QStringLiteral("/var/lib/solvane/CheckSumRuns") + QLatin1String(run) + u'/'
                                                    + QLatin1String(name),
                                                "/home/nobody/docs/a.txt\n");
            ASSERT_EQ(::chown(QFile::encodeName(file).constData(), kOwner, kOwner), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
    }
    auto entries = [&] { return QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot); };
    ASSERT_EQ(entries().size(), 2);

    DaemonUnderTest daemon;
    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), kProfile));
    EXPECT_TRUE(waitFor([&] { return entries().isEmpty(); }, 30000)) << entries().join(' ').toStdString();
    const auto [owner, mode] = RestoreTestSupport::ownerAndMode(base);
    EXPECT_EQ(owner, uid_t(0));
    EXPECT_EQ(mode, 0711);
    auto traced = [&] {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("Removed 2 folders of checksum runs a killed daemon left");
    };
    EXPECT_TRUE(waitFor(traced, 10000));
}

#endif

} // namespace
