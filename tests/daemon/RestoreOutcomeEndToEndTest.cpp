// How restores end, through the real daemon and the storage-service
// stand-in, for a real local user ("nobody") whose restores run as that
// user and read the store as it is, never handed to them:
// - failed files decide the completion as they decide the day log's record:
//   above the allowed share the frame says 1 and how many failed, at or
//   below it 0 with the count, with none a plain success;
// - files of the modes a home holds come back equal by content and mode;
// - a destination that fills up ends the run with its reason, and leaves
//   no part of a file under a real name;
// - a folder of root's in the home, which the user cannot write, is refused
//   as a destination and keeps its owner, as does one of root's found below
//   a destination.
#include "DaemonEndToEnd.h"
#include "DayLogs.h"
#include "RestoreTestSupport.h"
#include "TmpfsDrive.h"
#include "channel/ClientChannelMessage.h"

#include "platform/PropertyList.h"
#include "logs/LogNode.h"

#include "TestRoot.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using RestoreTestSupport::ownerAndMode;
using RestoreTestSupport::tree;

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("outcome@example.com");
const QString kServer = QStringLiteral("store1.example");
constexpr uid_t kOwner = 65534;

class RestoreOutcomeEndToEnd : public DaemonEndToEndFixture {
protected:
    RestoreOutcomeEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer));
        // The service checks the password the user's utility sends: the
        // stand-in reads the account's record as that user. The stored
        // files stay as the backups left them.
        ASSERT_EQ(::chown(QFile::encodeName(account + "/account.plist").constData(), kOwner, kOwner), 0);
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(handHomeToOwner(false));
        ASSERT_EQ(::chown(QFile::encodeName(docs).constData(), kOwner, kOwner), 0);

        ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "10"}}));
        ASSERT_TRUE(registerClient(kUser));
    }

    void send(const QString &type, const QVariant &data)
    {
        client->write(*ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}}));
    }
    // Sends one operation and waits for its completion frame's data.
    QVariantMap runToCompletion(const QVariantMap &request)
    {
        const qsizetype from = client->frames.size();
        send("clientCoreOperation", request);
        QVariantMap done;
        EXPECT_TRUE(waitFor([&] {
            for (qsizetype i = from; i < client->frames.size(); ++i) {
                const QVariantMap &f = client->frames.at(i);
                if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6) {
                    done = f.value("operationData").toMap();
                    return true;
                }
            }
            return false;
        }, 120000)) << "no completion";
        // The next start waits until the job is gone.
        waitFor([&] {
            return PropertyList::readDictionary(root.file("/var/lib/solvane/CurrentJobs.plist")).value(kUser).toList().isEmpty();
        }, 10000);
        return done;
    }
    QVariantMap backup() const
    {
        return QVariantMap{{"userName", kUser},         {"profileName", kProfile}, {"operationType", 0},
                           {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", 0},
                           {"serverType", 0}};
    }
    // A restore of folders of docs (by their names) into target.
    QVariantMap restoreFolders(const QStringList &folders, const QString &target) const
    {
        const QString serverFile = RestoreTestSupport::serverPath(account, "/docs/" + folders.first() + "/f0.txt");
        EXPECT_FALSE(serverFile.isEmpty());
        const QString serverDocs = QFileInfo(QFileInfo(serverFile).path()).path();
        QVariantList set;
        for (const QString &folder : folders)
            set << QVariantMap{{"FileName", serverDocs + u'/' + folder}, {"FileType", "Folder"}, {"fileSize", 0}};
        return QVariantMap{{"userName", kUser},
                           {"profileName", kProfile},
                           {"operationType", 2},
                           {"operationDetailedType", 2},
                           {"operationStartType", 0},
                           {"actionType", 0},
                           {"serverType", 0},
                           {"operationData", QVariantMap{{"restoreLocation", target},
                                                         {"restoreSetDictionary", QVariantMap()},
                                                         {"restoreSetSize", set}}}};
    }
    // count files of size bytes in docs/folder, the user's, of the given mode.
    void writeFiles(const QString &folder, int count, int size = 64, mode_t mode = 0644) const
    {
        const QString path = docs + u'/' + folder;
        ASSERT_TRUE(QDir().mkpath(path));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOwner, kOwner), 0);
        for (int i = 0; i < count; ++i) {
            const QString file = path + QStringLiteral("/f%1.txt").arg(i);
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            QByteArray content = folder.toUtf8() + ' ' + QByteArray::number(i) + '\n';
            content += QByteArray(qMax<qsizetype>(0, size - content.size()), char('a' + i % 26));
            f.write(content);
            f.close();
            ASSERT_EQ(::chown(QFile::encodeName(file).constData(), kOwner, kOwner), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode), 0);
        }
    }
    // The user's own new folder.
    QString userFolder(const QString &relative) const
    {
        const QString path = home + u'/' + relative;
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), kOwner, kOwner), 0);
        return path;
    }
    // The last record of today's day log.
    LogNode lastDayRecord() const
    {
        const QString day = DayLogs::newestDay(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML"));
        const QString path = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML/") + day + QStringLiteral(".xml");
        const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(path);
        return read.records.isEmpty() ? LogNode() : read.records.last();
    }
    // Files below folder whose names are a transfer's temporary ones.
    static QStringList partsBelow(const QString &folder)
    {
        QStringList parts;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QLatin1String(".part")))
                parts << path;
        }
        return parts;
    }

    QString docs;
};

TEST_F(RestoreOutcomeEndToEnd, FailedFilesDecideTheCompletionAsTheyDecideTheDayLog)
{
    // Folders of 20, 48, 332, 5 and 73 files; a restore writes "few" and
    // "many" into folders of the destination that only root may write, so
    // each of their files fails ("Permission denied").
    writeFiles("a", 20);
    writeFiles("b", 48);
    writeFiles("c", 332);
    writeFiles("few", 5);
    writeFiles("many", 73);
    const QVariantMap backedUp = runToCompletion(backup());
    ASSERT_EQ(backedUp.value("completionStatus").toInt(), 0)
        << backedUp.value("statsData").toMap().value("errorString").toString().toStdString();
    ASSERT_EQ(backedUp.value("statsData").toMap().value("fileCountSuccessForEngine").toString(), "478");

    struct Case {
        const char *name;
        QStringList folders;
        const char *locked;   // the folder of the destination root keeps
        const char *considered, *failed;
        int status;
        const char *dayStatus;
        const char *errorPart;   // null: no error text
    };
    const Case cases[] = {
        {"73 of 141 failed", {"a", "b", "many"}, "many", "141", "73", 1, "Failure", "73 of 141 files could not be restored"},
        {"5 of 405 failed", {"a", "b", "c", "few"}, "few", "405", "5", 1, "Failure", "5 of 405 files could not be restored"},
        {"none failed", {"a"}, nullptr, "20", nullptr, 0, "Success", nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = userFolder(QStringLiteral("Back%1").arg(++n));
        if (c.locked) {
            const QString locked = target + u'/' + QLatin1String(c.locked);
            ASSERT_TRUE(QDir().mkpath(locked));
            ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0755), 0);
        }
        // Records of one second would read as one (same code and time).
        const QString previous = lastDayRecord().datetime();
        waitFor([&] {
            return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MM-dd-yyyy HH:mm:ss")) != previous;
        }, 5000);
        const QVariantMap done = runToCompletion(restoreFolders(c.folders, target));
        const QVariantMap stats = done.value("statsData").toMap();
        const QString error = stats.value("errorString").toString();
        EXPECT_EQ(done.value("completionStatus").toInt(), c.status) << error.toStdString();
        EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), c.considered);
        EXPECT_EQ(stats.value("fileCountFailureForEngine").toString(), c.failed ? QString(c.failed) : QString());
        if (c.errorPart)
            EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
        else
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        // The day log's record (written before the frame) says what the
        // frame says.
        const LogNode record = lastDayRecord();
        EXPECT_TRUE(record.content().contains(QLatin1String("Restore"))) << record.content().toStdString();
        EXPECT_EQ(record.status(), c.dayStatus);
        if (c.failed)
            EXPECT_TRUE(record.content().contains(QStringLiteral("Files failed to restore: %1").arg(c.failed)))
                << record.content().toStdString();
    }
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// Chosen files the account has no copy of did not come back: each is
// counted failed and named, the counts add up to what was asked, and the
// run is no success; what the account has comes back.
TEST_F(RestoreOutcomeEndToEnd, AChosenFileTheAccountLacksFailsTheRestoreAndIsNamed)
{
    writeFiles(QStringLiteral("m644"), 2);
    ASSERT_EQ(runToCompletion(backup()).value("completionStatus").toInt(), 0);
    const QString serverFile = RestoreTestSupport::serverPath(account, "/docs/m644/f0.txt");
    ASSERT_FALSE(serverFile.isEmpty());
    const QString serverFolder = QFileInfo(serverFile).path();
    QVariantMap request = restoreFolders({QStringLiteral("m644")}, userFolder("Back"));
    QVariantMap data = request.value("operationData").toMap();
    QVariantList set;
    for (const char *name : {"f0.txt", "nope.txt", "f1.txt"})
        set << QVariantMap{{"FileName", serverFolder + u'/' + QLatin1String(name)}, {"FileType", "File"}, {"fileSize", 64}};
    data.insert("restoreSetSize", set);
    request.insert("operationData", data);
    const QVariantMap done = runToCompletion(request);
    const QVariantMap stats = done.value("statsData").toMap();
    const std::string json = QJsonDocument::fromVariant(done).toJson().toStdString();
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << json;
    EXPECT_EQ(stats.value("fileCountSuccessForEngine").toLongLong(), 2) << json;
    EXPECT_EQ(stats.value("fileCountFailureForEngine").toLongLong(), 1) << json;
    EXPECT_EQ(stats.value("fileCountSkippedForEngine").toLongLong(), 0) << json;
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toLongLong(), 3) << json;
    EXPECT_TRUE(stats.value("problemFiles").toStringList().join(u'\n').contains("m644/nope.txt")) << json;

}

TEST_F(RestoreOutcomeEndToEnd, FilesOfEveryModeComeBackEqualByContentAndMode)
{
    const QList<mode_t> modes{0644, 0600, 0640, 0755};
    for (const mode_t mode : modes)
        writeFiles(QStringLiteral("m%1").arg(mode, 0, 8), 3, 100, mode);
    const QMap<QString, QByteArray> original = tree(docs);
    ASSERT_EQ(original.size(), 12);
    const QVariantMap backedUp = runToCompletion(backup());
    ASSERT_EQ(backedUp.value("completionStatus").toInt(), 0)
        << backedUp.value("statsData").toMap().value("errorString").toString().toStdString();

    QStringList folders;
    for (const mode_t mode : modes)
        folders << QStringLiteral("m%1").arg(mode, 0, 8);
    const QString target = userFolder("Back");
    const QVariantMap done = runToCompletion(restoreFolders(folders, target));
    EXPECT_EQ(done.value("completionStatus").toInt(), 0)
        << done.value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_EQ(done.value("statsData").toMap().value("fileCountSuccessForEngine").toString(), "12");
    EXPECT_EQ(tree(target), original);
    for (const QString &name : original.keys()) {
        const mode_t mode = name.section(u'/', 0, 0).mid(1).toUInt(nullptr, 8);
        EXPECT_EQ(ownerAndMode(target + u'/' + name), qMakePair(kOwner, int(mode))) << name.toStdString();
    }
}

TEST_F(RestoreOutcomeEndToEnd, ADestinationThatFillsUpEndsTheRunWithItsReasonAndNoPartOfAFile)
{
    // About 42 MB for a file system of 8 MB.
    writeFiles("big", 21, 2 * 1024 * 1024);
    const QMap<QString, QByteArray> original = tree(docs + "/big");
    const QVariantMap backedUp = runToCompletion(backup());
    ASSERT_EQ(backedUp.value("completionStatus").toInt(), 0)
        << backedUp.value("statsData").toMap().value("errorString").toString().toStdString();

    TmpfsDrive small(home + "/Small", QStringLiteral("8m"));
    if (!small.mounted)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    ASSERT_EQ(::chown(QFile::encodeName(small.path).constData(), kOwner, kOwner), 0);
    const QVariantMap done = runToCompletion(restoreFolders({"big"}, small.path));
    const QString error = done.value("statsData").toMap().value("errorString").toString();
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("Not enough free space on device"))) << error.toStdString();
    // What is there under a real name is whole; no transfer's part is left.
    const QMap<QString, QByteArray> restored = tree(small.path + "/big");
    EXPECT_FALSE(restored.isEmpty());
    EXPECT_LT(restored.size(), original.size());
    for (auto it = restored.begin(); it != restored.end(); ++it)
        if (!it.key().endsWith(QLatin1String(".part")))
            EXPECT_EQ(it.value(), original.value(it.key())) << it.key().toStdString();
    EXPECT_EQ(partsBelow(small.path).join(u' ').toStdString(), "");
    // The figures say what came back and what did not, as a partial
    // success's do: the whole files restored, every other file failed.
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), "21");
    EXPECT_EQ(stats.value("fileCountSuccessForEngine").toString(), QString::number(restored.size()));
    EXPECT_EQ(stats.value("fileCountFailureForEngine").toString(), QString::number(21 - restored.size()));
    const LogNode record = lastDayRecord();
    EXPECT_EQ(record.status(), "Failure");
    EXPECT_TRUE(record.content().contains(QStringLiteral("Files failed to restore: %1").arg(21 - restored.size())))
        << record.content().toStdString();
}

TEST_F(RestoreOutcomeEndToEnd, AFolderTheUserCannotWriteIsRefusedAndKeepsItsOwner)
{
    writeFiles("set", 2);
    const QVariantMap backedUp = runToCompletion(backup());
    ASSERT_EQ(backedUp.value("completionStatus").toInt(), 0)
        << backedUp.value("statsData").toMap().value("errorString").toString().toStdString();

    // Root's, 0755, inside the user's home; and a missing folder below it.
    const QString locked = home + QStringLiteral("/Locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0755), 0);
    for (const QString &target : {locked, locked + QStringLiteral("/Below")}) {
        const QVariantMap done = runToCompletion(restoreFolders({"set"}, target));
        const QString error = done.value("statsData").toMap().value("errorString").toString();
        EXPECT_EQ(done.value("completionStatus").toInt(), 1) << target.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String("The destination folder selected does not have write permission")))
            << target.toStdString() << ": " << error.toStdString();
        EXPECT_EQ(ownerAndMode(locked), qMakePair(uid_t(0), 0755));
        EXPECT_EQ(QDir(locked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString(), "")
            << target.toStdString();
    }

    // A folder of root's found below a destination of the user's is not the
    // restore's either: it keeps its owner.
    const QString back = userFolder("Back");
    const QString rootsBelow = back + QStringLiteral("/set");
    ASSERT_TRUE(QDir().mkpath(rootsBelow));
    ASSERT_EQ(::chmod(QFile::encodeName(rootsBelow).constData(), 0755), 0);
    runToCompletion(restoreFolders({"set"}, back));
    EXPECT_EQ(ownerAndMode(rootsBelow), qMakePair(uid_t(0), 0755));
}

#else

TEST(RestoreOutcomeEndToEnd, FailedFilesDecideTheCompletionAsTheyDecideTheDayLog)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

#endif

} // namespace

// A chosen folder the account lacks fails the restore and is named; the
// folder beside it is restored whichever comes first.
TEST_F(RestoreOutcomeEndToEnd, AChosenFolderTheAccountLacksIsNamedAndTheNextFolderStillRestores)
{
    writeFiles(QStringLiteral("m644"), 2);
    ASSERT_EQ(runToCompletion(backup()).value("completionStatus").toInt(), 0);
    const QString serverFile = RestoreTestSupport::serverPath(account, "/docs/m644/f0.txt");
    ASSERT_FALSE(serverFile.isEmpty());
    const QString serverDocs = QFileInfo(QFileInfo(serverFile).path()).path();
    const QList<QStringList> orders = {{"ghost", "m644"}, {"m644", "ghost"}};
    int run = 0;
    for (const QStringList &order : orders) {
        SCOPED_TRACE(order.join(',').toStdString());
        const QString target = userFolder(QStringLiteral("Back%1").arg(++run));
        QVariantMap request = restoreFolders({QStringLiteral("m644")}, target);
        QVariantMap data = request.value("operationData").toMap();
        QVariantList set;
        for (const QString &folder : order)
            set << QVariantMap{{"FileName", serverDocs + u'/' + folder}, {"FileType", "Folder"}, {"fileSize", 0}};
        data.insert("restoreSetSize", set);
        request.insert("operationData", data);
        const QVariantMap done = runToCompletion(request);
        const QVariantMap stats = done.value("statsData").toMap();
        const std::string json = QJsonDocument::fromVariant(done).toJson().toStdString();
        EXPECT_EQ(done.value("completionStatus").toInt(), 1) << json;
        EXPECT_EQ(stats.value("fileCountSuccessForEngine").toLongLong(), 2) << json;
        EXPECT_EQ(stats.value("fileCountFailureForEngine").toLongLong(), 1) << json;
        EXPECT_TRUE(stats.value("problemFiles").toStringList().join(u'\n').contains("ghost")) << json;
        EXPECT_FALSE(stats.value("errorString").toString().contains("Unable to connect to server")) << json;
        QDirIterator it(target, {"f0.txt", "f1.txt"}, QDir::Files, QDirIterator::Subdirectories);
        int restored = 0;
        while (it.hasNext()) {
            it.next();
            ++restored;
        }
        EXPECT_EQ(restored, 2) << json;
    }
}
