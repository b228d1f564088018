// Restores through the real daemon and the storage-service stand-in: a
// folder is backed up (twice, a file changing in between), the source is
// deleted, and a registered application restores a folder and two single
// files, then an older version of a file, into new folders of its home;
// destinations outside its home are refused and nothing is written there.
#include "ChannelTestSupport.h"
#include "foundation/ClientChannelMessage.h"

#include "model/HavrelExtension.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("rsprofile");
const QString kUser = QStringLiteral("rs@example.com");
const QString kServer = QStringLiteral("store1.example");
constexpr uid_t kOwner = 4242;

QByteArray hashOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// Every file below a folder, as "relative path" -> hash.
QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), hashOf(path));
    }
    return files;
}

class RestoreEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(QStringLiteral(SOLVANE_DAEMON_BINARY)) || !QFileInfo::exists(QStringLiteral(SVVORN_STANDIN)))
            GTEST_SKIP() << "the daemon or the stand-in is not built";
        if (::geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root only";

        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        store = root.file(QStringLiteral("/var/lib/solvane-standin/store"));
        const QString accounts = writeStandinAccount(root.path(), kProfile, kServer, kUser, "secret-pw", &account);
        ASSERT_FALSE(accounts.isEmpty());
        home = root.file(QStringLiteral("/home/") + kProfile);
        docs = home + QStringLiteral("/docs");
        for (const auto &[name, mode] : QList<QPair<QString, int>>{
                 {"a.txt", 0640}, {"b.txt", 0644}, {"sub/c.txt", 0600}, {"sub/deeper/d e.txt", 0644}}) {
            const QString path = docs + u'/' + name;
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("first content of " + name.toUtf8() + '\n');
            f.close();
            ::chmod(QFile::encodeName(path).constData(), mode);
        }
        ASSERT_TRUE(PropertyList::writeFile(accounts + QStringLiteral("/Backupset.plist"), QVariantList{docs}));
        // The profile's home belongs to its user; the restore hands what it
        // writes to that user.
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kOwner, kOwner), 0);

        // The engine's two-minute wait before a network retry, shortened.
        ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), kProfile, {{"SOLVANE_TIME_SCALE", "10"}}));
        client = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(client->connected);
        send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(waitFor([&] { return client->has("RemoteManage") || !client->frames.isEmpty(); }, 15000));
    }

    void TearDown() override
    {
        if (HasFailure() && qEnvironmentVariableIsSet("SOLVANE_TEST_SHOW_TRACE")) {
            QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
            if (trace.open(QIODevice::ReadOnly))
                std::cerr << trace.readAll().right(20000).constData();
        }
        daemon.stop();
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
    // Runs one operation to its completion message; returns its messages.
    QList<QVariantMap> runToCompletion(const QVariantMap &request, const std::function<void()> &whileRunning = {})
    {
        const qsizetype from = client->frames.size();
        send("clientCoreOperation", request);
        auto completed = [&] {
            for (const QVariantMap &f : progressFrom(from))
                if (f.value("progressType").toInt() == 6)
                    return true;
            return false;
        };
        if (whileRunning) {
            EXPECT_TRUE(waitFor([&] { return !progressFrom(from).isEmpty(); }, 15000)) << "no started message";
            whileRunning();
        }
        EXPECT_TRUE(waitFor(completed, 90000)) << "no completion";
        // The slot is freed just after the completion message.
        waitFor([] { return false; }, 300);
        return progressFrom(from);
    }
    static QSet<int> typesOf(const QList<QVariantMap> &messages)
    {
        QSet<int> types;
        for (const QVariantMap &m : messages)
            types.insert(m.value("progressType").toInt());
        return types;
    }
    static QVariantMap completionData(const QList<QVariantMap> &messages)
    {
        return messages.isEmpty() ? QVariantMap() : messages.last().value("operationData").toMap();
    }
    QVariantMap backup() const
    {
        return QVariantMap{{"userName", kUser},         {"profileName", kProfile}, {"operationType", 0},
                           {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", 0},
                           {"serverType", 0}};
    }
    QVariantMap restore(int detailed, const QVariantMap &operationData, int action = 0) const
    {
        return QVariantMap{{"userName", kUser},
                           {"profileName", kProfile},
                           {"operationType", 2},
                           {"operationDetailedType", detailed},
                           {"operationStartType", 0},
                           {"actionType", action},
                           {"serverType", 0},
                           {"operationData", operationData}};
    }
    // The account path of a source file, as the store keeps it.
    QString serverPath(const QString &localPath) const
    {
        QDirIterator it(account + QStringLiteral("/files"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString stored = it.next();
            if (stored.endsWith(localPath))
                return stored.mid(account.size() + QStringLiteral("/files").size());
        }
        return QString();
    }
    void writeFault(const QJsonArray &faults) const
    {
        QFile f(store + QStringLiteral("/faults.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(faults).toJson());
    }

    TestRoot root;
    DaemonUnderTest daemon;
    std::unique_ptr<ChannelTestClient> client;
    QString store, account, home, docs;
};

TEST_F(RestoreEndToEnd, FolderFilesAndAnOlderVersionComeBackAndForeignDestinationsAreRefused)
{
    // Two backups; a.txt changes in between.
    ASSERT_EQ(completionData(runToCompletion(backup())).value("completionStatus").toInt(), 0);
    const QByteArray firstA = hashOf(docs + "/a.txt");
    {
        QFile f(docs + "/a.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("second, longer content of a.txt\n");
    }
    ASSERT_EQ(completionData(runToCompletion(backup())).value("completionStatus").toInt(), 0);
    const QMap<QString, QByteArray> original = tree(docs);
    QMap<QString, int> modes;
    for (const QString &name : original.keys())
        modes.insert(name, int(QFileInfo(docs + u'/' + name).permissions()));
    const QString serverA = serverPath("/docs/a.txt");
    ASSERT_FALSE(serverA.isEmpty());
    const QString serverDocs = QFileInfo(serverA).path();
    ASSERT_TRUE(QDir(docs).removeRecursively());

    // One folder and two single files into a new folder, with a network
    // failure of the first transfer (retried) and a pause on the way.
    writeFault(QJsonArray{QJsonObject{{"text", "Network is unreachable"}, {"fail", true}, {"match", "--files-from"}}});
    const QString target = home + "/Restored/here";
    const QVariantList set{
        QVariantMap{{"FileName", serverDocs + "/sub"}, {"FileType", "Folder"}, {"fileSize", 0}},
        QVariantMap{{"FileName", serverA}, {"FileType", "File"}, {"fileSize", 32}},
        QVariantMap{{"FileName", serverDocs + "/b.txt"}, {"FileType", "File"}, {"fileSize", 27}},
    };
    const QVariantMap data{{"restoreLocation", target}, {"restoreSetDictionary", QVariantMap()}, {"restoreSetSize", set}};
    const QList<QVariantMap> messages = runToCompletion(restore(2, data), [&] {
        send("clientCoreOperation", restore(2, data, 1));
        EXPECT_TRUE(waitFor([&] { return typesOf(progressFrom(0)).contains(4); }, 15000)) << "no paused message";
        waitFor([] { return false; }, 1500);
        send("clientCoreOperation", restore(2, data, 2));
    });
    const QVariantMap done = completionData(messages);
    EXPECT_EQ(done.value("completionStatus").toInt(), 0) << done.value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_EQ(typesOf(messages), (QSet<int>{0, 1, 2, 3, 4, 5, 6}));
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), "4");
    EXPECT_EQ(stats.value("fileCountSuccessForEngine").toString(), "4");

    // Single files by their names, the folder below its own name.
    const QMap<QString, QByteArray> restored = tree(target);
    EXPECT_EQ(restored, (QMap<QString, QByteArray>{{"a.txt", original.value("a.txt")},
                                                   {"b.txt", original.value("b.txt")},
                                                   {"sub/c.txt", original.value("sub/c.txt")},
                                                   {"sub/deeper/d e.txt", original.value("sub/deeper/d e.txt")}}));
    for (const QString &name : restored.keys()) {
        const QString path = target + u'/' + name;
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kOwner) << name.toStdString();
        EXPECT_EQ(int(QFileInfo(path).permissions()), modes.value(name)) << name.toStdString();
        EXPECT_EQ(st.st_mode & 0002, 0u) << "never writable by others";
    }
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(target + "/sub/deeper").constData(), &folder), 0);
    EXPECT_EQ(folder.st_uid, kOwner);
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &folder), 0);
    EXPECT_EQ(folder.st_uid, kOwner);

    // The first version of a.txt.
    const QString older = home + "/Older";
    const QList<QVariantMap> version = runToCompletion(restore(
        6, {{"restoreLocation", older},
            {"versionRestoreType", 1},
            {"versionForRestore", 1},
            {"versionRestoreFileName", serverA},
            {"OVersionRestoreFileSizeInBytes", 20}}));
    const QVariantMap versionDone = completionData(version);
    EXPECT_EQ(versionDone.value("completionStatus").toInt(), 0);
    EXPECT_EQ(QDir::cleanPath(versionDone.value("restoreLocation").toString()), older);
    EXPECT_EQ(tree(older), (QMap<QString, QByteArray>{{"a.txt", firstA}}));

    // Another user's home and the system's configuration folder.
    const QString other = root.makeDir("/home/someoneelse");
    ASSERT_EQ(::chown(QFile::encodeName(other).constData(), kOwner + 1, kOwner + 1), 0);
    const QString etc = root.makeDir("/etc");
    for (const QString &location : {other + "/Restored", etc, QStringLiteral("/etc"), home + "/../someoneelse/x"}) {
        const QList<QVariantMap> refused = runToCompletion(restore(2, {{"restoreLocation", location},
                                                                      {"restoreSetDictionary", QVariantMap()},
                                                                      {"restoreSetSize", set}}));
        const QVariantMap end = completionData(refused);
        EXPECT_EQ(end.value("completionStatus").toInt(), 1) << location.toStdString();
        EXPECT_TRUE(end.value("statsData").toMap().value("errorString").toString().contains("outside your home folder"))
            << location.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(other + "/Restored"));
    EXPECT_FALSE(QFileInfo::exists(other + "/x"));
    EXPECT_TRUE(QDir(etc).isEmpty());
    EXPECT_FALSE(QFileInfo::exists("/etc/a.txt"));
    EXPECT_FALSE(QFileInfo::exists("/etc/b.txt"));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#else

TEST(RestoreEndToEnd, FolderFilesAndAnOlderVersionComeBackAndForeignDestinationsAreRefused)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

#endif

} // namespace
