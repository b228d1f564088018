// Restores through the real daemon and the storage-service stand-in: a
// folder is backed up (twice, a file changing in between), the source is
// deleted, and a registered application restores a folder and two single
// files, then an older version of a file, into new folders of its home;
// destinations outside its home are refused and nothing is written there.
// The profile is "nobody", a real local user: the restore's utility runs
// as that user, so a destination swapped for a link after the daemon
// checked it leads nowhere the user cannot write.
#include "DaemonEndToEnd.h"
#include "RestoreTestSupport.h"
#include "channel/ClientChannelMessage.h"

#include "utility/HavrelExtension.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QRegularExpression>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using RestoreTestSupport::hashOf;
using RestoreTestSupport::ownerAndMode;
using RestoreTestSupport::tree;

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("rs@example.com");
const QString kServer = QStringLiteral("store1.example");
constexpr uid_t kOwner = 65534;



class RestoreEndToEnd : public DaemonEndToEndFixture {
protected:
    RestoreEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer));
        store = root.file(QStringLiteral("/var/lib/solvane-standin/store"));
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
        ASSERT_TRUE(writeBackupSet({docs}));
        // The profile's home belongs to its user; the restore hands what it
        // writes to that user.
        ASSERT_TRUE(handHomeToOwner(true));
        // The stand-in's hold before a restore (see tools/svvorn): released
        // from the start, a test that needs it takes the release away.
        holdFolder = root.makeDir(QStringLiteral("/hold"));
        ASSERT_EQ(::chown(QFile::encodeName(holdFolder).constData(), kOwner, kOwner), 0);
        holdRelease = holdFolder + QStringLiteral("/go");
        ASSERT_TRUE(QFile(holdRelease).open(QIODevice::WriteOnly));

        // The engine's two-minute wait before a network retry, shortened.
        ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "10"}, {"SVVORN_RESTORE_HOLD", holdRelease}}));
        ASSERT_TRUE(registerClient(kUser));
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
        // The slot is freed just after the completion message (later on a
        // busy machine): the next start waits until the job is gone.
        waitFor([&] {
            return PropertyList::readDictionary(root.file("/var/lib/solvane/CurrentJobs.plist")).value(kUser).toList().isEmpty();
        }, 10000);
        waitFor([] { return false; }, 300);
        return progressFrom(from);
    }
    // The completions heard from index from on, first to last.
    QList<QVariantMap> completionsFrom(qsizetype from) const
    {
        QList<QVariantMap> out;
        for (const QVariantMap &f : progressFrom(from))
            if (f.value("progressType").toInt() == 6)
                out << f;
        return out;
    }
    // Sends request and waits for its completion; returns the index of the
    // frames after it (to send the next request on at once) and its data.
    QVariantMap sendAndAwaitCompletion(const QVariantMap &request, qsizetype *next = nullptr, int timeoutMs = 90000)
    {
        const qsizetype from = client->frames.size();
        send("clientCoreOperation", request);
        EXPECT_TRUE(waitFor([&] { return !completionsFrom(from).isEmpty(); }, timeoutMs)) << "no completion";
        if (next)
            *next = client->frames.size();
        const QList<QVariantMap> done = completionsFrom(from);
        return done.isEmpty() ? QVariantMap() : done.first().value("operationData").toMap();
    }
    QVariantMap restoreOfFolder(const QString &serverFolder, const QString &target) const
    {
        return restore(2, {{"restoreLocation", target},
                           {"restoreSetDictionary", QVariantMap()},
                           {"restoreSetSize", QVariantList{QVariantMap{{"FileName", serverFolder}, {"FileType", "Folder"}, {"fileSize", 0}}}}});
    }
    static std::string errorOf(const QVariantMap &done)
    {
        return done.value("statsData").toMap().value("errorString").toString().toStdString();
    }
    QString interactiveTrace() const
    {
        QFile f(root.file("/var/log/solvane/InteractiveTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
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
    QString serverPath(const QString &localPath) const { return RestoreTestSupport::serverPath(account, localPath); }
    void handStoreToProfile() const { ASSERT_TRUE(RestoreTestSupport::handStoreTo(store, kOwner)); }
    // Backs docs up and hands the store to the profile's user; serverDocs
    // is where the account keeps the folder.
    void backUpDocs(QString *serverDocs)
    {
        const QVariantMap backedUp = sendAndAwaitCompletion(backup());
        ASSERT_EQ(backedUp.value("completionStatus").toInt(), 0) << errorOf(backedUp);
        *serverDocs = QFileInfo(serverPath("/docs/a.txt")).path();
        ASSERT_FALSE(serverDocs->isEmpty());
        handStoreToProfile();
    }
    void writeFault(const QJsonArray &faults) const
    {
        QFile f(store + QStringLiteral("/faults.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(faults).toJson());
    }

    QString store, docs, holdFolder, holdRelease;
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
    handStoreToProfile();

    // One folder and two single files into a new folder, with a network
    // failure of the first transfer (retried) and a pause on the way. The
    // fault names the restore's own runs: the last backup's session-log
    // uploads also read a file list, and may start only now.
    writeFault(QJsonArray{QJsonObject{{"text", "Network is unreachable"}, {"fail", true}, {"match", kUser + "/Restore/File_"}}});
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
    EXPECT_FALSE(QFileInfo::exists(store + "/faults.json")) << "the restore's runs never met the network failure";
    EXPECT_EQ(typesOf(messages), (QSet<int>{0, 1, 2, 3, 4, 5, 6}));
    // The lists-written and retry messages are traced in each operation's
    // own words.
    const QString trace = interactiveTrace();
    for (const char *line : {"[OnlineBackup] Completed engine file generation ", "[OnlineRestore] Complete engine file generation ",
                             "[OnlineRestore] Start retry "})
        EXPECT_TRUE(trace.contains(QLatin1String(line))) << line;
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), "4");
    EXPECT_EQ(stats.value("fileCountSuccessForEngine").toString(), "4");
    // The files of the folder are named below it with one separator, as
    // "/"-led entries of their list.
    bool namedBelowFolder = false;
    for (const QVariantMap &m : messages) {
        const QString name =
            m.value("operationData").toMap().value("progressData").toMap().value("filename").toString();
        EXPECT_FALSE(name.contains("//")) << name.toStdString();
        namedBelowFolder |= name.startsWith("/sub/");
    }
    EXPECT_TRUE(namedBelowFolder);
    // The folder's search ran in a root-only folder of its own, gone with
    // the run's other folders.
    const QString runs = root.file("/var/lib/solvane/core-runs/") + kProfile + u'/' + kUser;
    EXPECT_FALSE(QFileInfo::exists(runs + "/Operation/RestoreSearch"));
    EXPECT_FALSE(QFileInfo::exists(runs + "/Restore"));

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
    const QDir restoreLogs(home + "/.local/share/Solvane/SessionLogsNew/Restore");
    const QStringList logsBefore = restoreLogs.entryList(QDir::Files);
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
    // Its details log names the one file it brought back.
    QStringList logsNew = restoreLogs.entryList(QDir::Files);
    for (const QString &name : logsBefore)
        logsNew.removeAll(name);
    logsNew = logsNew.filter(QRegularExpression("^[0-9-]+$"));
    ASSERT_EQ(logsNew.size(), 1) << logsNew.join(' ').toStdString();
    QFile versionLog(restoreLogs.filePath(logsNew.first()));
    ASSERT_TRUE(versionLog.open(QIODevice::ReadOnly));
    const QString versionText = QString::fromUtf8(versionLog.readAll());
    EXPECT_TRUE(versionText.contains("Restore set content:\n" + serverA + "\n\nStart time")) << versionText.left(600).toStdString();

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


TEST_F(RestoreEndToEnd, TheUtilityRunsAsTheUserSoADestinationSwappedForALinkLeadsNowhere)
{
    ASSERT_EQ(completionData(runToCompletion(backup())).value("completionStatus").toInt(), 0);
    const QString serverA = serverPath("/docs/a.txt");
    ASSERT_FALSE(serverA.isEmpty());
    const QString serverDocs = QFileInfo(serverA).path();
    handStoreToProfile();
    const QVariantList set{
        QVariantMap{{"FileName", serverA}, {"FileType", "File"}, {"fileSize", 18}},
        QVariantMap{{"FileName", serverDocs + "/b.txt"}, {"FileType", "File"}, {"fileSize", 18}},
    };

    // A folder only root may enter, and a destination that the daemon
    // accepts and makes, then finds swapped for a link to that folder once
    // the utility is about to copy.
    const QString rootOnly = root.makeDir("/var/rootonly");
    ASSERT_EQ(::chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);
    const QString target = home + "/Swapped";
    ASSERT_TRUE(QFile::remove(holdRelease));
    QString operationFolder;
    const QList<QVariantMap> messages = runToCompletion(
        restore(2, {{"restoreLocation", target}, {"restoreSetDictionary", QVariantMap()}, {"restoreSetSize", set}}), [&] {
            ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(holdRelease + ".waiting"); }, 30000)) << "the utility never ran";
            EXPECT_EQ(ownerAndMode(holdRelease + ".waiting").first, kOwner) << "the utility runs as the profile's user";

            // What the utility reads while it runs is the user's alone: the
            // input list, the argument file, the password and key files.
            // They lie in root's run folder, which the user can pass
            // through but neither list, rename nor swap; the user's own
            // operation folder is not used.
            operationFolder = root.file("/var/lib/solvane/core-runs/") + kProfile + u'/' + kUser + "/Restore";
            EXPECT_EQ(ownerAndMode(operationFolder), qMakePair(uid_t(0), 0711));
            EXPECT_EQ(ownerAndMode(operationFolder + "/engine"), qMakePair(kOwner, 0700));
            EXPECT_FALSE(QFileInfo::exists(home + "/.local/share/Solvane/Accounts/" + kUser + "/Operation/Restore"));
            QStringList secrets;
            int lists = 0, argumentFiles = 0;
            for (const QFileInfo &entry : QDir(operationFolder).entryInfoList(QDir::Files)) {
                QFile f(entry.filePath());
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                const QList<QByteArray> lines = f.readAll().split('\n');
                const bool isList = entry.fileName().startsWith("File_");
                const bool isArguments = std::any_of(lines.cbegin(), lines.cend(),
                                                     [](const QByteArray &line) { return line.startsWith("--files-from="); });
                if (!isList && !isArguments)
                    continue;
                lists += isList ? 1 : 0;
                argumentFiles += isArguments ? 1 : 0;
                EXPECT_EQ(ownerAndMode(entry.filePath()), qMakePair(kOwner, 0600)) << entry.fileName().toStdString();
                for (const QByteArray &line : lines) {
                    if (isArguments && (line.startsWith("--password-file=") || line.startsWith("--pvt-key="))
                        && line.indexOf('=') + 1 < line.size())
                        secrets << QString::fromUtf8(line.mid(line.indexOf('=') + 1));
                }
            }
            EXPECT_GE(lists, 1);
            EXPECT_GE(argumentFiles, 1);
            ASSERT_FALSE(secrets.isEmpty()) << "the account's password goes as a file";
            for (const QString &secret : secrets) {
                EXPECT_EQ(ownerAndMode(secret), qMakePair(kOwner, 0600)) << secret.toStdString();
                const QString folder = QFileInfo(secret).path();
                EXPECT_EQ(ownerAndMode(folder), qMakePair(kOwner, 0700)) << folder.toStdString();
                // Others pass through the folder of all secret folders but
                // cannot list it.
                EXPECT_EQ(ownerAndMode(QFileInfo(folder).path()), qMakePair(uid_t(0), 0711));
            }

            ASSERT_EQ(ownerAndMode(target).first, kOwner) << "the daemon made the destination for the user";
            ASSERT_TRUE(QDir(target).removeRecursively());
            ASSERT_EQ(::symlink(QFile::encodeName(rootOnly).constData(), QFile::encodeName(target).constData()), 0);
            ASSERT_TRUE(QFile(holdRelease).open(QIODevice::WriteOnly));
        });
    const QVariantMap done = completionData(messages);
    const QVariantMap stats = done.value("statsData").toMap();
    // Each file fails on its own (the run itself went through).
    EXPECT_EQ(stats.value("fileCountSuccessForEngine").toString(), "0");
    EXPECT_EQ(stats.value("fileCountFailureForEngine").toString(), "2");
    EXPECT_TRUE(QDir(rootOnly).isEmpty()) << "root wrote through the user's link";
    EXPECT_EQ(ownerAndMode(rootOnly), qMakePair(uid_t(0), 0700));

    // The same restore into a plain folder: the files are the user's own.
    ASSERT_TRUE(QFile::remove(target));
    const QString plain = home + "/Plain";
    const QVariantMap plainDone = completionData(runToCompletion(
        restore(2, {{"restoreLocation", plain}, {"restoreSetDictionary", QVariantMap()}, {"restoreSetSize", set}})));
    EXPECT_EQ(plainDone.value("completionStatus").toInt(), 0)
        << plainDone.value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_EQ(tree(plain).keys(), (QList<QString>{"a.txt", "b.txt"}));
    for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")})
        EXPECT_EQ(ownerAndMode(plain + u'/' + name).first, kOwner) << name.toStdString();

    // A profile that is no local user cannot restore.
    const QString strangerAccounts =
        writeStandinAccount(root.path(), QStringLiteral("nolocaluser"), kServer, QStringLiteral("nl@example.com"), "pw");
    ASSERT_FALSE(strangerAccounts.isEmpty());
    ChannelTestClient stranger(daemon.port);
    ASSERT_TRUE(stranger.connected);
    stranger.write(*ClientChannelMessage::encode(QVariantMap{
        {"type", "PingMessage"}, {"data", QVariantMap{{"profileName", "nolocaluser"}, {"solvaneUserName", "nl@example.com"}}}}));
    ASSERT_TRUE(waitFor([&] { return !stranger.frames.isEmpty(); }, 15000));
    QVariantMap request = restore(2, {{"restoreLocation", root.file("/home/nolocaluser/Back")},
                                      {"restoreSetDictionary", QVariantMap()},
                                      {"restoreSetSize", set}});
    request.insert("profileName", "nolocaluser");
    request.insert("userName", "nl@example.com");
    const qsizetype from = stranger.frames.size();
    stranger.write(*ClientChannelMessage::encode(QVariantMap{{"type", "clientCoreOperation"}, {"data", request}}));
    QVariantMap refused;
    ASSERT_TRUE(waitFor(
        [&] {
            for (qsizetype i = from; i < stranger.frames.size(); ++i) {
                const QVariantMap &f = stranger.frames.at(i);
                if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6) {
                    refused = f.value("operationData").toMap();
                    return true;
                }
            }
            return false;
        },
        30000));
    EXPECT_EQ(refused.value("completionStatus").toInt(), 1);
    EXPECT_TRUE(refused.value("statsData").toMap().value("errorString").toString().contains("is not a user of this computer"))
        << refused.value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_FALSE(QFileInfo::exists(root.file("/home/nolocaluser/Back/a.txt")));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The restore's utility runs as the profile's user and reads its secrets in
// a folder of its own below the daemon's; the backup that just ended is
// still uploading its session log with secrets of its own meanwhile. Every
// restore sent the moment a backup's completion arrives restores it all.
TEST_F(RestoreEndToEnd, ARestoreSentTheMomentABackupEndsRestoresEveryFileTenTimesInARow)
{
    const QMap<QString, QByteArray> original = tree(docs);
    ASSERT_EQ(original.size(), 4);
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        const QVariantMap backedUp = sendAndAwaitCompletion(backup());
        ASSERT_EQ(backedUp.value("completionStatus").toInt(), 0) << errorOf(backedUp);
        const QString serverA = serverPath("/docs/a.txt");
        ASSERT_FALSE(serverA.isEmpty());
        handStoreToProfile();
        const QString target = home + QStringLiteral("/Again%1").arg(run);
        const QVariantMap restored = sendAndAwaitCompletion(restoreOfFolder(QFileInfo(serverA).path(), target));
        EXPECT_EQ(restored.value("completionStatus").toInt(), 0) << errorOf(restored);
        EXPECT_EQ(restored.value("statsData").toMap().value("fileCountSuccessForEngine").toString(), "4");
        EXPECT_EQ(tree(target + QStringLiteral("/docs")), original);
        if (HasFailure())
            break;
    }
    EXPECT_FALSE(interactiveTrace().contains(QStringLiteral("cannot open secret file")));
    // The folder of all secret folders kept the mode the daemon gave it.
    EXPECT_EQ(ownerAndMode(root.file("/run/solvane/secrets")), qMakePair(uid_t(0), 0711));
}

// A scheduled restore of a user who has the machine switched off after
// scheduled runs says so in its details log. The daemon is on a bus
// nobody listens on: nothing is switched off here.
TEST_F(RestoreEndToEnd, AScheduledRestoreWithPowerOffSaysSoInItsDetailsLog)
{
    const QVariantMap backedUp = sendAndAwaitCompletion(backup());
    ASSERT_EQ(backedUp.value("completionStatus").toInt(), 0) << errorOf(backedUp);
    const QString serverDocs = QFileInfo(serverPath("/docs/a.txt")).path();
    ASSERT_FALSE(serverDocs.isEmpty());
    handStoreToProfile();
    const QString defaults = home + "/.local/share/Solvane/AppDefaultSettings.plist";
    ASSERT_TRUE(PropertyList::writeFile(defaults, QVariantMap{{kUser, QVariantMap{{"PowerAfterScheduledJob ", true}}}}));
    ASSERT_EQ(::chown(QFile::encodeName(defaults).constData(), kOwner, kOwner), 0);
    daemon.stop();
    ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "10"},
                             {"SVVORN_RESTORE_HOLD", holdRelease},
                             {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root.file("/no-bus")}}));
    ASSERT_TRUE(registerClient(kUser));

    QVariantMap request = restoreOfFolder(serverDocs, home + "/Scheduled");
    request.insert("operationStartType", 1);
    const QVariantMap restored = sendAndAwaitCompletion(request);
    EXPECT_EQ(restored.value("completionStatus").toInt(), 0) << errorOf(restored);
    const QString line = QStringLiteral("You have selected full power shutdown option, now Mac is shutting down.");
    QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Restore");
    QString text;
    ASSERT_TRUE(waitFor([&] {
        const QStringList logs = sessions.entryList({"??-??-????-??-??-??"}, QDir::Files);
        QFile log(logs.isEmpty() ? QString() : sessions.filePath(logs.last()));
        text = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        return text.contains(" --------------------------------------------------");
    }, 30000)) << sessions.entryList().join(' ').toStdString();
    EXPECT_TRUE(text.contains(line)) << text.toStdString();
}

// A backup and two restores, each sent the moment the previous one's
// completion arrives, all run; a start the daemon cannot take (a restore
// while another restore runs) is answered with a completion that says why.
TEST_F(RestoreEndToEnd, OperationsSentOnThePreviousCompletionAllRunAndARefusedStartIsAnswered)
{
    const QMap<QString, QByteArray> original = tree(docs);
    QString serverDocs;
    ASSERT_NO_FATAL_FAILURE(backUpDocs(&serverDocs));
    for (const char *name : {"First", "Second"}) {
        SCOPED_TRACE(name);
        const QString target = home + u'/' + QLatin1String(name);
        const QVariantMap restored = sendAndAwaitCompletion(restoreOfFolder(serverDocs, target), nullptr, 60000);
        EXPECT_EQ(restored.value("completionStatus").toInt(), 0) << errorOf(restored);
        EXPECT_EQ(tree(target + QStringLiteral("/docs")), original);
    }

    // A restore held before its utility copies, and another one sent then.
    ASSERT_TRUE(QFile::remove(holdRelease));
    const qsizetype from = client->frames.size();
    send("clientCoreOperation", restoreOfFolder(serverDocs, home + QStringLiteral("/Held")));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(holdRelease + ".waiting"); }, 30000)) << "the utility never ran";
    send("clientCoreOperation", restoreOfFolder(serverDocs, home + QStringLiteral("/Refused")));
    ASSERT_TRUE(waitFor([&] { return !completionsFrom(from).isEmpty(); }, 30000)) << "the refused start got no answer";
    const QVariantMap refused = completionsFrom(from).first().value("operationData").toMap();
    EXPECT_EQ(refused.value("completionStatus").toInt(), 1);
    EXPECT_TRUE(QString::fromStdString(errorOf(refused)).contains("Another restore of this account is in progress"))
        << errorOf(refused);
    EXPECT_EQ(refused.value("shouldShowDisplaySummary").toString(), "1");
    ASSERT_TRUE(QFile(holdRelease).open(QIODevice::WriteOnly));
    ASSERT_TRUE(waitFor([&] { return completionsFrom(from).size() >= 2; }, 60000)) << "the held restore never ended";
    const QVariantMap held = completionsFrom(from).at(1).value("operationData").toMap();
    EXPECT_EQ(held.value("completionStatus").toInt(), 0) << errorOf(held);
    EXPECT_EQ(tree(home + QStringLiteral("/Held/docs")), original);
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/Refused")));
}

// A restore paused through the daemon (as the restore tab, the monitor or
// a schedule's stop-and-pause sends it) holds its transfers, and the
// resume brings everything back. The engines are held before they copy,
// so the pause is in force when they reach their first file.
TEST_F(RestoreEndToEnd, APausedRestoreCopiesNothingUntilItIsResumed)
{
    const QMap<QString, QByteArray> original = tree(docs);
    QString serverDocs;
    ASSERT_NO_FATAL_FAILURE(backUpDocs(&serverDocs));

    ASSERT_TRUE(QFile::remove(holdRelease));
    const QString target = home + QStringLiteral("/Paused");
    const qsizetype from = client->frames.size();
    send("clientCoreOperation", restoreOfFolder(serverDocs, target));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(holdRelease + ".waiting"); }, 30000)) << "the utility never ran";
    const auto heard = [&](int type) {
        return std::any_of(client->frames.begin() + from, client->frames.end(), [type](const QVariantMap &f) {
            return f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == type;
        });
    };
    send("clientCoreOperation", restore(2, {}, 1));
    ASSERT_TRUE(waitFor([&] { return heard(4); }, 15000)) << "no paused notice";
    ASSERT_TRUE(QFile(holdRelease).open(QIODevice::WriteOnly));
    // The utility goes on within a tenth of a second of the release and
    // would copy these few small files at once: four seconds without a
    // file, or an end, show that it holds.
    waitFor([] { return false; }, 4000);
    EXPECT_TRUE(tree(target + QStringLiteral("/docs")).isEmpty()) << "files came back while paused";
    EXPECT_TRUE(completionsFrom(from).isEmpty()) << "the paused restore ended";

    send("clientCoreOperation", restore(2, {}, 2));
    ASSERT_TRUE(waitFor([&] { return !completionsFrom(from).isEmpty(); }, 60000)) << "the resumed restore never ended";
    const QVariantMap done = completionsFrom(from).first().value("operationData").toMap();
    EXPECT_EQ(done.value("completionStatus").toInt(), 0) << errorOf(done);
    EXPECT_EQ(done.value("statsData").toMap().value("fileCountSuccessForEngine").toString(), "4");
    EXPECT_EQ(tree(target + QStringLiteral("/docs")), original);
}

// A dashboard host that takes the connection and never answers: the
// backup's summary post waits for it off the operation's path, so a second
// backup sent on the first one's completion starts at once (well before
// the post's own time-out), and the daemon's stop is not held up.
TEST_F(RestoreEndToEnd, ASilentDashboardHostHoldsUpNeitherTheNextBackupNorTheStop)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket *> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *s = silent.nextPendingConnection())
            held << s;
    });
    // The daemon again, with the deployment's dashboard host pointed here.
    daemon.stop();
    const QString settings = root.file("/etc/solvane/settings.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
    ASSERT_TRUE(PropertyList::writeFile(
        settings, QVariantMap{{"DashboardServerHost", QStringLiteral("127.0.0.1:%1").arg(silent.serverPort())}}));
    ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);
    // The killed daemon's port file would name its old port.
    QFile::remove(daemon.portFile);
    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), kProfile,
                             {{"SVVORN_RESTORE_HOLD", holdRelease}}));
    client = std::make_unique<ChannelTestClient>(daemon.port);
    ASSERT_TRUE(client->connected);
    send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(waitFor([&] { return !client->frames.isEmpty(); }, 15000));

    qsizetype next = 0;
    const QVariantMap first = sendAndAwaitCompletion(backup(), &next);
    ASSERT_EQ(first.value("completionStatus").toInt(), 0) << errorOf(first);
    send("clientCoreOperation", backup());
    // Far below the ~110 s the post once held the slot for.
    ASSERT_TRUE(waitFor(
        [&] {
            for (const QVariantMap &f : progressFrom(next))
                if (f.value("progressType").toInt() != 6)
                    return true;
            return false;
        },
        30000))
        << "the second backup did not start";
    ASSERT_TRUE(waitFor([&] { return !completionsFrom(next).isEmpty(); }, 90000)) << "the second backup did not end";
    EXPECT_EQ(completionsFrom(next).first().value("operationData").toMap().value("completionStatus").toInt(), 0);
    EXPECT_TRUE(waitFor([&] { return !held.isEmpty(); }, 30000)) << "no summary was posted to the dashboard host";

    // The stop finds no operation left to wait for.
    daemon.process.terminate();
    EXPECT_TRUE(daemon.process.waitForFinished(60000));
    EXPECT_EQ(daemon.process.exitStatus(), QProcess::NormalExit);
    const QString trace = interactiveTrace();
    EXPECT_TRUE(trace.contains("Daemon end: no operation running")) << trace.right(3000).toStdString();
    EXPECT_FALSE(trace.contains("operations still running after the wait"));
    qDeleteAll(held);
}

#else

TEST(RestoreEndToEnd, FolderFilesAndAnOlderVersionComeBackAndForeignDestinationsAreRefused)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

TEST(RestoreEndToEnd, TheUtilityRunsAsTheUserSoADestinationSwappedForALinkLeadsNowhere)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

TEST(RestoreEndToEnd, ARestoreSentTheMomentABackupEndsRestoresEveryFileTenTimesInARow)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

TEST(RestoreEndToEnd, OperationsSentOnThePreviousCompletionAllRunAndARefusedStartIsAnswered)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

TEST(RestoreEndToEnd, ASilentDashboardHostHoldsUpNeitherTheNextBackupNorTheStop)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

#endif

} // namespace
