#pragma once
// Backups of an account whose deduplication is enabled, through the real
// daemon and the utility stand-in: each content goes up once, the other
// files with it become links, and the account database lets later backups
// link to what the account already holds.
//
// The fixture is shared by the files of those cases.
#include "DaemonEndToEnd.h"
#include "RestoreTestSupport.h"
#include "channel/ClientChannelMessage.h"

#include "db/Database.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

using Decoder = ClientChannelMessage::Decoder;

// The restore's utility runs as the profile's user: a real one.
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;
const QString kUser = QStringLiteral("dd@example.com");
const QString kServer = QStringLiteral("store1.example");

class DedupBackupEndToEnd : public DaemonEndToEndFixture {
protected:
    DedupBackupEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer));
        ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
        store = account;
        // Deduplication on, with the device the service knows.
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"dedup", "on"}, {"Username", kUser}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeduplicationSettings.plist", QVariantMap{{"deduplicationEnabled", true}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist",
                                            QVariantMap{{"device_id", "dev-dd"}, {"server_root", "/"}}));
        docs = home + "/docs";
        // 80 files, 40 contents: file i holds content i % 40.
        for (int i = 0; i < 80; ++i)
            write(QStringLiteral("%1/f%2.txt").arg(i % 4 == 0 ? "deep/er" : "top").arg(i),
                  QByteArray("content number ") + QByteArray::number(i % 40) + QByteArray(200 + (i % 40), 'x'));
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", docs}}));
        // The test root lies under /tmp, which the Linux default list leaves out.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                            QVariantMap{{kUser, QVariantMap{{"Default Exclusion", QVariantMap{{"/proc", true}}}}}}));
        ASSERT_TRUE(handHomeToOwner(false));
        // The store as a service keeps it for the account: the checksum
        // runs go as the profile's user and log themselves there too.
        const QString storeTop = store.section('/', 0, -3);
        QFile runLog(storeTop + "/runs.jsonl");
        ASSERT_TRUE(runLog.open(QIODevice::WriteOnly));
        runLog.close();
        ASSERT_TRUE(RestoreTestSupport::handStoreTo(storeTop, kOwner));
        ASSERT_TRUE(startDaemon());
        connectApplication();
    }

    void write(const QString &name, const QByteArray &content)
    {
        const QString path = docs + u'/' + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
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
    // One operation from start to completion: its completion data.
    QVariantMap run(int operationType, const QVariantMap &operationData = {})
    {
        start(operationType, operationData);
        return completion();
    }
    void start(int operationType, const QVariantMap &operationData = {})
    {
        frames.clear();
        send("clientCoreOperation", QVariantMap{{"userName", kUser},  {"profileName", kProfile}, {"operationType", operationType},
                                                {"operationDetailedType", operationType == 2 ? 2 : 0},
                                                {"operationStartType", 0}, {"actionType", 0}, {"serverType", 1},
                                                {"operationData", operationData}});
    }
    // The started operation's completion data.
    QVariantMap completion()
    {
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
        // The job is gone before the next one starts.
        waitFor([&] { return PropertyList::readDictionary(root.file("/var/lib/solvane/CurrentJobs.plist")).value(kUser).toList().isEmpty(); },
                10000);
        return done;
    }
    QVariantMap backup() { return run(0); }
    // The daemon again, with the environment given and these values in
    // root's settings.
    void restartDaemon(const QMap<QString, QString> &environment, const QVariantMap &settingsValues = {})
    {
        const QString settings = root.file("/etc/solvane/settings.plist");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
        QVariantMap values = PropertyList::readDictionary(settings);
        for (auto it = settingsValues.begin(); it != settingsValues.end(); ++it)
            values.insert(it.key(), it.value());
        ASSERT_TRUE(PropertyList::writeFile(settings, values));
        ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);
        socket.disconnect();
        socket.abort();
        daemon.stop();
        QFile::remove(daemon.portFile);
        decoder = Decoder();
        ASSERT_TRUE(startDaemon(environment));
        connectApplication();
    }
    void restartWithOneChecksumRunAtATime(const QMap<QString, QString> &environment = {})
    {
        restartDaemon(environment, {{"CheckSumRunCount", "1"}});
    }
    // Every file below a folder: relative path -> SHA-256.
    static QMap<QString, QByteArray> tree(const QString &folder)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(QDir(folder).relativeFilePath(path), sha256Of(path));
        }
        return files;
    }
    // The paths of the backup set the stand-in's runs since the mark
    // uploaded and linked (each backup's own session logs go up as well;
    // they are not the set's files).
    QPair<QStringList, QStringList> transfers(qsizetype *mark)
    {
        QFile log(store.section('/', 0, -3) + "/runs.jsonl");
        EXPECT_TRUE(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().split('\n');
        QStringList uploaded, linked;
        for (qsizetype i = *mark; i < lines.size(); ++i) {
            const QJsonObject run = QJsonDocument::fromJson(lines.at(i)).object();
            for (const QJsonValue &v : run.value("uploaded").toArray())
                if (v.toString().startsWith(home + QLatin1Char('/')))
                    uploaded << v.toString();
            for (const QJsonValue &v : run.value("linked").toArray())
                if (v.toString().startsWith(home + QLatin1Char('/')))
                    linked << v.toString();
            // No run is given a secret itself.
            for (const QJsonValue &v : run.value("arguments").toArray())
                EXPECT_FALSE(v.toString().contains("secret-pw")) << v.toString().toStdString();
        }
        *mark = lines.size() - 1;
        return {uploaded, linked};
    }

    QString accountDatabasePath() const
    {
        return home + "/.local/share/Solvane/Accounts/" + kUser + "/LDBDedup/" + kUser + "_account.hv";
    }

    QMap<QString, QString> accountDatabase()
    {
        QMap<QString, QString> out;
        Database db(accountDatabasePath());
        EXPECT_TRUE(db.openWithFlags(Database::kOpenReadOnly));
        ResultSet rows = db.executeQuery("SELECT hvfolder.NAME, hvfile.NAME, hvfile.HASH_VALUE FROM hvfile JOIN hvfolder ON "
                                         "hvfile.DIRID = hvfolder.DIRID");
        while (rows.next())
            out.insert(rows.stringForColumnIndex(0).mid(1).chopped(1) + rows.stringForColumnIndex(1).mid(1).chopped(1),
                       rows.stringForColumnIndex(2));
        return out;
    }
    // A first backup of the fixture's files, 50 files of new contents, and
    // lock (the account database) held in an exclusive transaction.
    void lockAfterABackupAndFiftyNewFiles(Database &lock, qsizetype *mark)
    {
        ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
        transfers(mark);
        for (int i = 0; i < 50; ++i)
            write(QStringLiteral("new/n%1.txt").arg(i), "a new content " + QByteArray::number(i));
        ASSERT_TRUE(lock.openWithFlags(Database::kOpenReadWrite));
        ASSERT_TRUE(lock.beginTransaction());
    }
    // The arguments of every run in the stand-in's run log, in the order
    // the runs started.
    QList<QStringList> runArguments() const
    {
        QList<QStringList> runs;
        QFile log(store.section('/', 0, -3) + "/runs.jsonl");
        EXPECT_TRUE(log.open(QIODevice::ReadOnly));
        for (const QByteArray &text : log.readAll().split('\n')) {
            QStringList args;
            for (const QJsonValue &v : QJsonDocument::fromJson(text).object().value("arguments").toArray())
                args << v.toString();
            runs << args;
        }
        return runs;
    }
    static bool isUploadRun(const QStringList &args)
    {
        return !args.contains("--create-link") && args.filter("--files-from=").size() == 1
               && args.filter("/Backup/File_").size() == 1;
    }
    // More contents, in two files each.
    void writeContentsInTwoCopies(int contents)
    {
        for (int i = 0; i < contents; ++i) {
            const QByteArray content = "a content with two copies " + QByteArray::number(i);
            write(QStringLiteral("many/a%1.txt").arg(i), content);
            write(QStringLiteral("many/b%1.txt").arg(i), content);
        }
    }
    // Each content went up once, every other copy is a link to it, and the
    // account holds every file.
    void expectEachContentUpOnceAndTheCopiesLinked(int contents, qsizetype *mark)
    {
        auto [uploaded, linked] = transfers(mark);
        EXPECT_EQ(uploaded.size(), 40 + contents);
        EXPECT_EQ(linked.size(), 40 + contents);
        QStringList both = uploaded + linked;
        both.removeDuplicates();
        EXPECT_EQ(both.size(), 80 + 2 * contents);
        for (int i = 0; i < contents; i += 293) {
            const QString a = docs + QStringLiteral("/many/a%1.txt").arg(i), b = docs + QStringLiteral("/many/b%1.txt").arg(i);
            EXPECT_EQ(uploaded.count(a) + uploaded.count(b), 1) << i;
            EXPECT_EQ(linked.count(a) + linked.count(b), 1) << i;
        }
        EXPECT_EQ(accountDatabase().size(), 80 + 2 * contents);
    }
    static QString stats(const QVariantMap &done, const char *key)
    {
        return done.value("statsData").toMap().value(QLatin1String(key)).toString();
    }

    QString store, docs;
    QTcpSocket socket;
    Decoder decoder;
    QList<QVariantMap> frames;
};


#endif

} // namespace
