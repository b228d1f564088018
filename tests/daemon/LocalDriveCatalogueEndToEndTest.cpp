// A local drive's catalogue as the daemon keeps it, through the real
// daemon, a tmpfs drive and the utility stand-in: what its trace says when
// the catalogue cannot be opened, and the Wi-Fi device's batch catalogues
// it releases for the merge.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "TmpfsDrive.h"
#include "channel/ClientChannelMessage.h"

#include "db/Database.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("local@example.com");
constexpr uid_t kOwner = 65534;

class LocalDriveCatalogueEndToEnd : public DaemonEndToEndFixture {
protected:
    LocalDriveCatalogueEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        drive = userDrive(root.file(QStringLiteral("/media/nobody/drive")), kOwner);
        if (!drive->mounted)
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        ASSERT_TRUE(stageAccount(kUser, QStringLiteral("store1.example")));
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        QFile f(docs + QStringLiteral("/a.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a file\n");
        f.close();
        ASSERT_TRUE(writeLocalDriveDestination(accounts, {docs}, drive->path, true));
    }

    void startDaemon(const QMap<QString, QString> &env = {})
    {
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(handStoreAccountToOwner(account, root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl")),
                                            kOwner));
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon(env));
        ASSERT_TRUE(registerClient(kUser));
    }

    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        if (drive)
            drive->pull();
    }

    // Sends one core operation and waits for its completion frame's data.
    QVariantMap run(const QVariantMap &request)
    {
        const qsizetype from = client->frames.size();
        client->write(*ClientChannelMessage::encode(QVariantMap{{"type", "clientCoreOperation"}, {"data", request}}));
        QVariantMap done;
        EXPECT_TRUE(waitFor([&] {
            for (qsizetype i = from; i < client->frames.size(); ++i) {
                const QVariantMap &frame = client->frames.at(i);
                if (frame.value("type").toString() == QLatin1String("operationProgress")
                    && frame.value("progressType").toInt() == 6) {
                    done = frame.value("operationData").toMap();
                    return true;
                }
            }
            return false;
        }, 120000)) << "no completion";
        return done;
    }
    QVariantMap request(int type, int detailed, const QVariantMap &data = {}) const
    {
        QVariantMap r{{"userName", kUser},           {"profileName", kProfile}, {"operationType", type},
                      {"operationDetailedType", detailed}, {"operationStartType", 0}, {"actionType", 0},
                      {"serverType", 0}};
        if (!data.isEmpty())
            r.insert("operationData", data);
        return r;
    }
    QString daemonTrace() const
    {
        QFile f(root.file(QStringLiteral("/var/log/solvane/DaemonTrace.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The journal mode the catalogue keeps ("wal", "delete", ...).
    QString journalMode() const
    {
        Database db(indexPath());
        if (!db.open())
            return QStringLiteral("(cannot open)");
        ResultSet rows = db.executeQuery(QStringLiteral("PRAGMA journal_mode"));
        const QString mode = rows.next() ? rows.stringForColumnIndex(0).toLower() : QStringLiteral("(none)");
        rows.close();
        db.close();
        return mode;
    }
    QString wifiList() const { return home + QStringLiteral("/.local/share/Solvane/WifiDrives.plist"); }
    QString indexFolder() const { return drive->path + QStringLiteral("/.SolvaneCatalogue/") + kUser; }
    QString indexPath() const { return indexFolder() + u'/' + kUser + QStringLiteral(".hvenc"); }

    std::unique_ptr<TmpfsDrive> drive;
    QString docs;
};

// Both ways the catalogue fails to open: a folder where its file belongs
// (a backup cannot create it) and a file that is no database (a restore
// cannot read it). Each is named in the daemon's words, with the
// database's code, and never in the application's.
TEST_F(LocalDriveCatalogueEndToEnd, ACatalogueThatCannotBeOpenedIsTracedInTheDaemonsWords)
{
    startDaemon();
    ASSERT_TRUE(QDir().mkpath(indexPath()));
    EXPECT_NE(run(request(1, 8)).value("completionStatus").toInt(), 0);
    ASSERT_TRUE(QDir(indexPath()).removeRecursively());
    ASSERT_EQ(run(request(1, 8)).value("completionStatus").toInt(), 0);
    ASSERT_TRUE(QFileInfo(indexPath()).isFile());
    // The backup left the account identity the drive's listing signs in with.
    const QVariantMap details =
        PropertyList::readDictionary(accounts + QStringLiteral("/LDBLocal/Details.plist"));
    EXPECT_EQ(details.value("User Name").toString(), kUser);
    EXPECT_TRUE(details.contains("Account Type"));

    for (const QString &companion : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(indexPath() + companion);
    {
        QFile junk(indexPath());
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
        junk.write(QByteArray("this is no catalogue ").repeated(300));
    }
    const QVariantList set{QVariantMap{{"FileName", QStringLiteral("/pc") + docs + QStringLiteral("/a.txt")},
                                       {"FileType", "File"},
                                       {"fileSize", 1}}};
    EXPECT_EQ(run(request(3, 10, {{"restoreLocation", home + QStringLiteral("/Restored")},
                                 {"restoreSetDictionary", QVariantMap()},
                                 {"restoreSetSize", set}}))
                  .value("completionStatus")
                  .toInt(),
              1);

    const QString trace = daemonTrace();
    struct Case {
        const char *what;
        int code;
    } cases[] = {{"a folder in the catalogue's place", 14}, {"a file that is no database", 26}};
    for (const Case &c : cases) {
        const QRegularExpression line(QStringLiteral("DB Error while Opening Main DB [^\\n]* code %1\\b").arg(c.code));
        EXPECT_TRUE(line.match(trace).hasMatch()) << c.what << "\n" << trace.right(4000).toStdString();
    }
    EXPECT_FALSE(trace.contains(QLatin1String("DB Error 1 "))) << trace.right(4000).toStdString();
    // The backup's index writer names it as the index's error, with the
    // database's own message and code.
    QFile interactive(root.file(QStringLiteral("/var/log/solvane/InteractiveTrace.log")));
    ASSERT_TRUE(interactive.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("local db Error : [^\\n]* code 14\\b")).match(QString::fromUtf8(interactive.readAll())).hasMatch());
}

// The drive is the profile's Wi-Fi device: the batch catalogue its last
// upload closed is released (renamed to ".hvt") by the daemon's periodic
// refresh, and the one still being written waits. The refresh must find
// the account's destination in the profile's files, which the daemon's
// file names form with the home and then the account.
TEST_F(LocalDriveCatalogueEndToEnd, AWifiDevicesClosedBatchIsReleasedByTheRefresh)
{
    ASSERT_TRUE(writeLastLogin(kUser));
    ASSERT_TRUE(PropertyList::writeFile(wifiList(), QVariantMap{{"WifrAruzo", QStringLiteral("drive")}}));
    ASSERT_TRUE(QDir().mkpath(indexFolder()));
    for (const char *name : {"closed.hvt.wifi_1", "open.hvt.wifi_2.progress"}) {
        QFile f(indexFolder() + u'/' + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(PropertyList::writeFile(indexFolder() + QStringLiteral("/wifiZov"),
                                        QStringList{indexFolder() + QStringLiteral("/closed.hvt.wifi_1.progress"),
                                                    indexFolder() + QStringLiteral("/open.hvt.wifi_2.progress")}));
    // The refresh runs every 30 s of the daemon's clock: twice a second here.
    startDaemon({{"SOLVANE_TIME_SCALE", "60"}});

    const QString waiting = indexFolder() + QStringLiteral("/open.hvt.wifi_2.progress");
    EXPECT_TRUE(waitFor([&] {
        return QFileInfo::exists(indexFolder() + QStringLiteral("/closed.hvt"))
               && PropertyList::readFile(indexFolder() + QStringLiteral("/wifiZov")).toStringList() == QStringList{waiting};
    }, 60000)) << QDir(indexFolder()).entryList(QDir::Files).join(u' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(indexFolder() + QStringLiteral("/closed.hvt.wifi_1")));
    EXPECT_TRUE(QFileInfo::exists(waiting));
    // The single name was the older form of the device list: now a list,
    // still the profile's own file.
    EXPECT_EQ(PropertyList::readFile(wifiList()).toMap().value("WifrAruzo"), QVariant(QVariantList{QStringLiteral("drive")}));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(wifiList()).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
}

// The journal of a catalogue the daemon creates: a write-ahead log on a
// plain drive, the rollback journal on a drive the profile lists as its
// Wi-Fi device (a share holds no shared memory for the log).
TEST_F(LocalDriveCatalogueEndToEnd, AWifiDevicesCatalogueKeepsTheRollbackJournal)
{
    startDaemon();
    struct Case {
        const char *drive;
        bool listed;
        const char *journal;
    } cases[] = {{"a plain drive", false, "wal"}, {"the profile's Wi-Fi device", true, "delete"}};
    for (const Case &c : cases) {
        QDir(indexFolder()).removeRecursively();
        if (c.listed) {
            ASSERT_TRUE(PropertyList::writeFile(wifiList(), QVariantMap{{"WifrAruzo", QVariantList{QStringLiteral("drive")}}}));
            ASSERT_TRUE(handHomeToOwner(true));
        }
        EXPECT_EQ(run(request(1, 8)).value("completionStatus").toInt(), 0) << c.drive;
        ASSERT_TRUE(QFileInfo(indexPath()).isFile()) << c.drive;
        EXPECT_EQ(journalMode().toStdString(), c.journal) << c.drive;
    }
}

#endif

} // namespace
