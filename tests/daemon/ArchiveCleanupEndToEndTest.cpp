// The archive cleanup and the cleanup table's rebuild through the real
// daemon and the storage-service stand-in: after a backup, the files
// deleted here are listed, a report of what the application deleted takes
// them off (the cleanup table and the older catalogue), and the table can
// be rebuilt from the server's listing.
#include "DaemonEndToEnd.h"
#include "channel/ClientChannelMessage.h"

#include "catalogue/SVDatabaseWrapper.h"
#include "db/Database.h"
#include "platform/PropertyList.h"
#include "records/MirrorPathForms.h"

#include "TestRoot.h"
#include "UtilityRunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

using Decoder = ClientChannelMessage::Decoder;

// Core backups read the set as the profile's user: a real one.
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kProfileUid = 65534;
const QString kUser = QStringLiteral("ac@example.com");
const QString kServer = QStringLiteral("store1.example");

QStringList lines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    out.sort();
    return out;
}

class ArchiveCleanupEndToEnd : public DaemonEndToEndFixture {
protected:
    ArchiveCleanupEndToEnd() : DaemonEndToEndFixture(kProfile, kProfileUid) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer));
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        for (const char *name : {"a b.txt", "c_d.txt", "e%f.txt", "photo.jpg", "plain.txt"}) {
            QFile f(docs + u'/' + QLatin1String(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("content of ") + name + '\n');
        }
        ASSERT_TRUE(writeBackupSet({docs}));
        // The daemon's mount table: the root file system, and what a test mounts.
        mountInfo = root.file("/fixture/mountinfo");
        ASSERT_TRUE(mountTable({}));
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(startDaemon({{"SOLVANE_MOUNTINFO", mountInfo}}));

        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            decoder.feed(socket.readAll());
            QVariantMap m;
            while (decoder.next(&m) == Decoder::Result::Frame)
                frames << m;
        });
        socket.connectToHost(QHostAddress::LocalHost, daemon.port);
        ASSERT_TRUE(socket.waitForConnected(5000));
        send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(waitFor([&] { return !frames.isEmpty(); }, 15000));
    }

    // Writes the daemon's mount table: "/" and each folder mounted with its type.
    bool mountTable(const QList<std::pair<QString, QByteArray>> &mounts) const
    {
        QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        int id = 90;
        for (const auto &[folder, type] : mounts) {
            const QByteArray n = QByteArray::number(++id);
            table += n + " 22 0:" + n + " / " + QFile::encodeName(folder).replace(" ", "\\040") + " rw,relatime - " + type
                     + " server:/x rw\n";
        }
        QDir().mkpath(QFileInfo(mountInfo).path());
        QFile f(mountInfo);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(table) == table.size();
    }
    void send(const QString &type, const QVariant &data)
    {
        socket.write(*ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}}));
        socket.flush();
    }
    QList<QVariantMap> ofType(const QString &type) const
    {
        QList<QVariantMap> out;
        for (const QVariantMap &f : frames)
            if (f.value("type").toString() == type)
                out << f.value("data").toMap();
        return out;
    }
    QStringList cleanupStates() const
    {
        QStringList out;
        for (const QVariantMap &d : ofType("archiveCleanup"))
            out << d.value("state").toString();
        return out;
    }
    void backUp()
    {
        send("clientCoreOperation", QVariantMap{{"userName", kUser}, {"profileName", kProfile}, {"operationType", 0},
                                                {"operationDetailedType", 0}, {"operationStartType", 0},
                                                {"actionType", 0}, {"serverType", 0}});
        ASSERT_TRUE(waitFor([&] {
            for (const QVariantMap &f : frames)
                if (f.value("type") == "operationProgress" && f.value("progressType").toInt() == 6)
                    return true;
            return false;
        }, 60000)) << "the backup did not complete";
    }
    // One fetch, to its end; the states it added.
    QStringList fetch()
    {
        const qsizetype before = cleanupStates().size();
        send("ArchiveCleanup", QVariantMap{{"Profile", kProfile}, {"UserName", kUser}, {"state", "start"}});
        EXPECT_TRUE(waitFor([&] { return cleanupStates().size() >= before + 2; }, 20000));
        return cleanupStates().mid(before);
    }
    QString listFile(const QString &name) const { return accounts + QStringLiteral("/ArchiveCleanup/") + name; }
    // The computer's folder in the account, as the backup made it.
    QString computerFolder() const
    {
        for (const QString &entry : QDir(account + "/files").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (QFileInfo(account + "/files/" + entry + docs).isDir())
                return entry;
        return QString();
    }
    // A file of this computer as the listing mirror stores its server path.
    QString mirrorRow(const QString &path) const
    {
        return MirrorPathForms::mirrorForm(u'/' + computerFolder() + path, true);
    }
    // The account's older catalogue as the listing mirror writes it: the
    // server's paths of these files of this computer.
    bool writeOlderCatalogue(const QStringList &paths) const
    {
        SVDatabaseWrapper mirror;
        if (!mirror.initializeDatabaseAtPath(accounts + "/LDB", kUser, true))
            return false;
        bool ok = true;
        for (const QString &path : paths)
            ok = ok && mirror.insertRecord({mirrorRow(path), "2026-01-01",
                                            qint64(10), "NA", "NA", false, "NA", "NA"},
                                           true);
        mirror.unInitializeDatabase();
        return ok;
    }
    QStringList olderCatalogue() const
    {
        QStringList out;
        Database db(accounts + "/LDB/" + kUser + ".hv");
        if (!db.openWithFlags(Database::kOpenReadOnly))
            return out;
        ResultSet rows = db.executeQuery("SELECT FILEPATH FROM FILE_TABLE");
        while (rows.next())
            out << rows.stringForColumnIndex(0);
        out.sort();
        return out;
    }
    // The cleanup table's rows as full paths.
    QStringList cleanupTable() const
    {
        QStringList out;
        QDir dir(accounts + QStringLiteral("/LDBProduction"));
        QStringList found = dir.entryList({QStringLiteral("*_ac.hv")}, QDir::Files);
        if (found.isEmpty()) {
            dir.setPath(accounts + QStringLiteral("/LDB"));
            found = dir.entryList({QStringLiteral("*_ac.hv")}, QDir::Files);
        }
        if (found.isEmpty())
            return out;
        Database db(dir.filePath(found.first()));
        if (!db.openWithFlags(Database::kOpenReadOnly))
            return out;
        ResultSet rows = db.executeQuery("SELECT hvfolder.NAME, hvfile_cleanup.NAME FROM hvfile_cleanup JOIN hvfolder "
                                         "ON hvfolder.DIRID = hvfile_cleanup.DIRID");
        while (rows.next()) {
            const QString folder = rows.stringForColumnIndex(0), name = rows.stringForColumnIndex(1);
            out << folder.mid(1, folder.size() - 2) + name.mid(1, name.size() - 2);
        }
        out.sort();
        return out;
    }

    QString docs, mountInfo;
    QTcpSocket socket;
    Decoder decoder;
    QList<QVariantMap> frames;
};

TEST_F(ArchiveCleanupEndToEnd, ListsTheFilesDeletedHereAndForgetsTheReportedOnes)
{
    backUp();
    ASSERT_TRUE(waitFor([&] { return cleanupTable().size() == 5; }, 10000))
        << "the backed-up files are not in the cleanup table: " << cleanupTable().join(", ").toStdString();
    ASSERT_FALSE(computerFolder().isEmpty());
    const QStringList all{docs + "/a b.txt", docs + "/c_d.txt", docs + "/e%f.txt", docs + "/photo.jpg", docs + "/plain.txt"};
    ASSERT_TRUE(writeOlderCatalogue(all));
    ASSERT_EQ(olderCatalogue().size(), 5) << olderCatalogue().join(", ").toStdString();
    ASSERT_TRUE(QFile::remove(docs + "/e%f.txt"));
    ASSERT_TRUE(QFile::remove(docs + "/photo.jpg"));

    EXPECT_EQ(fetch(), (QStringList{"FetchStart", "FetchComplete"}));
    const QStringList deleted{docs + "/e%f.txt", docs + "/photo.jpg"};
    EXPECT_EQ(lines(listFile("NewDBDeletedFiles.txt")), deleted);
    EXPECT_EQ(lines(listFile("NewDBTotalFiles.txt")).size(), 5);
    EXPECT_EQ(lines(listFile("NewDBThumbnails.txt")),
              (QStringList{docs + "/photo.jpg_THINT", docs + "/photo.jpg_THSML", docs + "/photo.jpg_THTIN"}));

    // The application's report: what it deleted, and a path outside the
    // set that must not be acted on.
    const QString report = accounts + "/deleted-report.txt";
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write((deleted.join('\n') + "\n" + home + "/elsewhere/x.txt\n").toUtf8());
    f.close();
    send("ArchiveCleanup", QVariantMap{{"Profile", kProfile}, {"UserName", kUser}, {"state", "deleted"}, {"filePath", report}});
    ASSERT_TRUE(waitFor([&] { return cleanupTable().size() == 3; }, 10000)) << cleanupTable().join(", ").toStdString();
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(report); }, 10000));
    // The older catalogue, which the application's check lists from too,
    // forgets them at once, not at its next refresh from the server.
    const QStringList kept{mirrorRow(docs + "/a b.txt"), mirrorRow(docs + "/c_d.txt"), mirrorRow(docs + "/plain.txt")};
    EXPECT_TRUE(waitFor([&] { return olderCatalogue() == kept; }, 10000))
        << olderCatalogue().join(", ").toStdString() << "\n" << computerFolder().toStdString();

    EXPECT_EQ(fetch(), (QStringList{"FetchStart", "FetchComplete"}));
    EXPECT_TRUE(lines(listFile("NewDBDeletedFiles.txt")).isEmpty());
    EXPECT_EQ(lines(listFile("NewDBTotalFiles.txt")).size(), 3);
}

TEST_F(ArchiveCleanupEndToEnd, RebuildsTheTableFromTheServersListing)
{
    backUp();
    ASSERT_TRUE(waitFor([&] { return cleanupTable().size() == 5; }, 10000));
    // The server holds more than this computer remembers: 12,345 files.
    QString computerFolder;
    for (const QString &entry : QDir(account + "/files").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        computerFolder = entry;
    ASSERT_FALSE(computerFolder.isEmpty());
    const QString extra = account + "/files/" + computerFolder + "/srv/many";
    ASSERT_TRUE(QDir().mkpath(extra));
    for (int i = 0; i < 12345 - 5; ++i) {
        QFile f(extra + QStringLiteral("/f%1").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QVariantMap request{{"ProfileName", kProfile}, {"UserName", kUser}, {"isDedup", false}, {"MPCName", computerFolder}};
    send("RecreateArchiveCleanupDB", request);
    send("RecreateArchiveCleanupDB", request);   // while the first runs
    ASSERT_TRUE(waitFor([&] { return ofType("ArchiveCleanupDBRecreationComplete").size() == 2; }, 60000));
    const QList<QVariantMap> done = ofType("ArchiveCleanupDBRecreationComplete");
    EXPECT_FALSE(done.at(0).value("isSuccessFull").toBool()) << "the second request is refused at once";
    EXPECT_TRUE(done.at(1).value("isSuccessFull").toBool());
    const QStringList table = cleanupTable();
    EXPECT_EQ(table.size(), 12345);
    EXPECT_TRUE(table.contains(docs + "/a b.txt"));
    EXPECT_TRUE(table.contains("/srv/many/f0"));
    // The password went as a file, never on the command line.
    QFile runs(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    const QByteArray log = runs.readAll();
    EXPECT_TRUE(log.contains("--password-file="));
    EXPECT_FALSE(log.contains("secret-pw"));

    // The search's command line, option by option in its order; the work
    // folder it names is the rebuild's own and gone once it ended.
    const QList<QStringList> searches = utilityRunsWith(root.file("/var/lib/solvane-standin/store/runs.jsonl"), "--search");
    ASSERT_FALSE(searches.isEmpty());
    QStringList names, values;
    for (const QString &a : searches.last()) {
        if (!a.startsWith("--") || a.startsWith("--pvt-key="))
            continue;
        const qsizetype eq = a.indexOf('=');
        names << a.left(eq);
        values << (eq < 0 ? QString() : a.mid(eq + 1));
    }
    EXPECT_EQ(names, (QStringList{"--xml-output", "--encode", "--add-progress", "--password-file", "--temp", "--chk-cancel",
                                  "--search", "--file", "--case", "--port"}));
    const QString cancel = values.value(names.indexOf("--chk-cancel"));
    EXPECT_TRUE(cancel.endsWith("/Operation/RecreateDB/Search_Cancel.txt")) << cancel.toStdString();
    // The utility runs as root: its folder is the daemon's, never below the
    // user's home.
    EXPECT_TRUE(cancel.startsWith(root.file("/var/lib/solvane/core-runs/"))) << cancel.toStdString();
    EXPECT_EQ(values.value(names.indexOf("--temp")), QFileInfo(QFileInfo(cancel).path()).path());
    EXPECT_EQ(searches.last().last(), QStringLiteral("%1@%2::home/%3/").arg(kUser.toLower(), kServer, computerFolder));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(cancel).path()));
}

TEST_F(ArchiveCleanupEndToEnd, AFailedListingKeepsTheTableAndReportsFalse)
{
    backUp();
    ASSERT_TRUE(waitFor([&] { return cleanupTable().size() == 5; }, 10000));
    const QStringList before = cleanupTable();
    const QString faults = root.file("/var/lib/solvane-standin/store/faults.json");
    struct Case {
        const char *name;
        QByteArray fault;
    };
    const Case cases[] = {
        {"error text, exit 0", R"([{"text": "svvorn error: [home/] : listing broke off", "match": "--search"}])"},
        {"exit 10, nothing on the error stream",
         R"([{"text": "connection lost", "stream": "output", "fail": true, "exit": 10, "match": "--search"}])"},
    };
    int expected = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        QFile f(faults);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(k.fault);
        f.close();
        send("RecreateArchiveCleanupDB", QVariantMap{{"ProfileName", kProfile}, {"UserName", kUser}, {"isDedup", false}});
        ++expected;
        ASSERT_TRUE(waitFor([&] { return ofType("ArchiveCleanupDBRecreationComplete").size() == expected; }, 30000));
        EXPECT_FALSE(ofType("ArchiveCleanupDBRecreationComplete").last().value("isSuccessFull").toBool());
        EXPECT_EQ(cleanupTable(), before);
    }
}

// A share mounted inside the backed-up folder: a file missing from it is
// out of reach, not deleted, and is not listed at all; the same folder as
// a local disk has its missing file listed. Any kind not known to be local
// counts as a share.
TEST_F(ArchiveCleanupEndToEnd, AFileMissingFromANetworkShareIsNotListed)
{
    const QString share = docs + "/share", disk = docs + "/disk";
    for (const QString &file : {share + "/s.txt", disk + "/d.txt"}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept on the server");
    }
    backUp();
    ASSERT_TRUE(waitFor([&] { return cleanupTable().size() == 7; }, 10000)) << cleanupTable().join(", ").toStdString();
    ASSERT_TRUE(QFile::remove(share + "/s.txt"));
    ASSERT_TRUE(QFile::remove(disk + "/d.txt"));

    // Known shares, FUSE clients of network services, and types nobody
    // listed: none may say a file is gone.
    for (const QByteArray type : {"nfs4", "cifs", "fuse.glusterfs", "fuse.rclone", "fuse.s3fs", "fuse.ceph-fuse", "smbfs",
                                  "afs", "fuse.foo"}) {
        SCOPED_TRACE(type.constData());
        ASSERT_TRUE(mountTable({{share, type}, {disk, "ext4"}}));
        EXPECT_EQ(fetch(), (QStringList{"FetchStart", "FetchComplete"}));
        EXPECT_EQ(lines(listFile("NewDBDeletedFiles.txt")), QStringList{disk + "/d.txt"});
        const QStringList total = lines(listFile("NewDBTotalFiles.txt"));
        EXPECT_EQ(total.size(), 6);
        EXPECT_FALSE(total.contains(share + "/s.txt"));
    }
    ASSERT_TRUE(mountTable({{share, "ext4"}, {disk, "ext4"}}));
    EXPECT_EQ(fetch(), (QStringList{"FetchStart", "FetchComplete"}));
    EXPECT_EQ(lines(listFile("NewDBDeletedFiles.txt")), (QStringList{disk + "/d.txt", share + "/s.txt"}));
    EXPECT_EQ(lines(listFile("NewDBTotalFiles.txt")).size(), 7);
}

#endif

} // namespace
