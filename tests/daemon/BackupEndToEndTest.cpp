// One backup through the real daemon and the storage-service stand-in: a
// registered application asks for it over the channel, the backup set's
// files reach the stand-in's store, and the application hears the run's
// progress from start to completion.
#include "DaemonEndToEnd.h"
#include "DayLogs.h"
#include "channel/ClientChannelMessage.h"

#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"
#include "logs/LogNode.h"

#include "TestRoot.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

using Decoder = ClientChannelMessage::Decoder;

template <class Pred>
bool waitUntil(Pred done, int timeoutMs = 30000)
{
    return waitFor(done, timeoutMs);
}

void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

// The engines read the set as the profile's user: a real one.
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;
const QString kUser = QStringLiteral("bk@example.com");
const QString kServer = QStringLiteral("store1.example");

class BackupEndToEnd : public DaemonEndToEndFixture {
protected:
    BackupEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;

        // The account in the stand-in's store, and the profile's login
        // details and backup set: one folder of a few files.
        ASSERT_TRUE(stageAccount(kUser, kServer));
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs + QStringLiteral("/sub")));
        // The last one cannot be one line of an engine list: it is skipped
        // and said so, and the backup goes on.
        for (const char *name : {"a.txt", "b.txt", "sub/c.txt", "sub/new\nline.txt"}) {
            QFile f(docs + u'/' + QLatin1String(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("content of ") + name + '\n');
        }
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(handHomeToOwner(true));

        QMap<QString, QString> env;
        if (!timeScale().isEmpty())
            env.insert("SOLVANE_TIME_SCALE", timeScale());
        ASSERT_TRUE(startDaemon(env));
        port = daemon.port;
    }

    // Empty: the daemon keeps real time.
    virtual QString timeScale() const { return QString(); }

    void connectApplication()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            decoder.feed(socket.readAll());
            QVariantMap m;
            while (decoder.next(&m) == Decoder::Result::Frame)
                frames << m;
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(socket.waitForConnected(5000));
        send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(waitUntil([&] { return !progress().isEmpty() || hasType("RemoteManage"); }));
    }
    void send(const QString &type, const QVariant &data)
    {
        socket.write(*ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}}));
        socket.flush();
    }
    bool hasType(const QString &type) const
    {
        for (const QVariantMap &f : frames)
            if (f.value("type").toString() == type)
                return true;
        return false;
    }
    QList<QVariantMap> progress() const
    {
        QList<QVariantMap> out;
        for (const QVariantMap &f : frames)
            if (f.value("type").toString() == QLatin1String("operationProgress"))
                out << f;
        return out;
    }
    QList<int> progressTypes() const
    {
        QList<int> out;
        for (const QVariantMap &f : progress())
            out << f.value("progressType").toInt();
        return out;
    }
    QVariantMap backup(int action) const
    {
        return QVariantMap{{"userName", kUser},     {"profileName", kProfile}, {"operationType", 0},
                           {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", action},
                           {"serverType", 0}};
    }
    QVariantList currentJobs() const
    {
        return PropertyList::readDictionary(root.file("/var/lib/solvane/CurrentJobs.plist")).value(kUser).toList();
    }

    quint16 port = 0;
    QString docs;
    QTcpSocket socket;
    Decoder decoder;
    QList<QVariantMap> frames;
};

// A malformed request is refused where it enters: nothing starts, and the
// application hears why in a failed completion; a well-formed start after
// it still runs.
TEST_F(BackupEndToEnd, AMalformedRequestIsRefusedWhereItEntersWithAnAnswer)
{
    connectApplication();
    QVariantMap malformed = backup(0);
    malformed.insert("operationType", "backup");
    send("clientCoreOperation", malformed);
    ASSERT_TRUE(waitUntil([&] { return progressTypes().contains(6); }, 30000)) << "the malformed start got no answer";
    EXPECT_FALSE(progressTypes().contains(0)) << "the malformed start ran";
    EXPECT_TRUE(currentJobs().isEmpty());
    const QVariantMap refused = progress().last().value("operationData").toMap();
    EXPECT_EQ(refused.value("completionStatus").toInt(), 1);
    EXPECT_TRUE(refused.value("statsData").toMap().value("errorString").toString().contains(
        "\"operationType\" is not a number"));

    send("clientCoreOperation", backup(0));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().contains(0); })) << "the next start did not run";
    send("clientCoreOperation", backup(3));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().count(6) == 2; }, 60000)) << "the backup did not end";
}

TEST_F(BackupEndToEnd, ChannelStartedBackupReachesTheStoreAndReportsItsProgress)
{
    connectApplication();
    send("clientCoreOperation", backup(0));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().contains(0); })) << "no started message";

    // Held while paused: the job is recorded, and a second start of the
    // same user waits three seconds and is refused, with an answer that
    // says why.
    send("clientCoreOperation", backup(1));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().contains(4); })) << "no paused message";
    const QVariantList jobs = currentJobs();
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs.first().toMap(), (QVariantMap{{"profileName", kProfile},
                                                 {"operationDetailedType", 0},
                                                 {"operationStartType", 0},
                                                 {"operationType", 0}}));
    send("clientCoreOperation", backup(0));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().contains(6); }, 30000)) << "the refused start got no answer";
    EXPECT_EQ(progressTypes().count(0), 1) << "the second start was not refused";
    EXPECT_EQ(currentJobs().size(), 1);
    const QVariantMap refused = progress().last().value("operationData").toMap();
    EXPECT_EQ(refused.value("completionStatus").toInt(), 1);
    EXPECT_TRUE(refused.value("statsData").toMap().value("errorString").toString().contains(
        "Another backup of this account is in progress"));

    send("clientCoreOperation", backup(2));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().count(6) == 2; }, 60000))
        << "no completion; got types " << ::testing::PrintToString([&] { const auto seen = progressTypes(); return std::vector<int>(seen.begin(), seen.end()); }());

    const QList<int> types = progressTypes();
    EXPECT_EQ(types.first(), 0);
    EXPECT_EQ(types.last(), 6);
    EXPECT_TRUE(types.contains(2));
    EXPECT_TRUE(types.contains(5));
    // The name with a line break is one of four files and failed: a
    // quarter of the set, the run failed.
    const QVariantMap done = progress().last().value("operationData").toMap();
    EXPECT_EQ(done.value("completionStatus").toInt(), 1);
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), "4");
    EXPECT_EQ(stats.value("fileCountSuccessForEngine").toString(), "3");
    EXPECT_EQ(stats.value("fileCountFailureForEngine").toString(), "1");
    EXPECT_EQ(progress().last().value("userName").toString(), kUser);

    // The files are in the store.
    QStringList stored;
    for (const QString &path : storedDataFiles(account + QStringLiteral("/files")))
        stored << QFileInfo(path).fileName();
    stored.sort();
    EXPECT_EQ(stored, (QStringList{"a.txt", "b.txt", "c.txt"}));
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains(("[" + docs + "/sub/new\nline.txt] Reason: skipped, the file name contains a line "
                                          "break").toUtf8()));

    EXPECT_TRUE(waitUntil([&] { return currentJobs().isEmpty(); }, 5000)) << "the job outlived its operation";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// Reads a whole file.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An account with no private key of its own gives its engines no key
// option at all. Were it given "--pvt-key=" with no value, the utility would
// take that for a key file it cannot open: for an account that does have
// a key, missing from the profile's sign-in, the user would then read a
// file error where the utility now says the encryption check failed.
TEST_F(BackupEndToEnd, AnAccountWithoutAKeyOfItsOwnGivesItsEnginesNoKeyOption)
{
    connectApplication();
    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));
    auto uploads = [&] {
        QList<QJsonArray> out;
        for (const QByteArray &line : contents(runs).split('\n')) {
            const QJsonArray a = QJsonDocument::fromJson(line).object().value("argv").toArray();
            for (const QJsonValue &v : a)
                if (v.toString().startsWith("--files-from=")) {
                    out << a;
                    break;
                }
        }
        return out;
    };
    send("clientCoreOperation", backup(0));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().count(6) == 1; }, 60000)) << "the backup did not end";
    // The fixture's set holds a name with a line break, which the run
    // counts as a failed file; what matters here is that the key did not
    // fail it.
    EXPECT_FALSE(progress().last().value("operationData").toMap().value("statsData").toMap().value("errorString")
                     .toString().contains("Encryption verification failed"));
    const QList<QJsonArray> first = uploads();
    ASSERT_FALSE(first.isEmpty());
    // The three listable files of the index's one short block are three
    // lists: each list the split dealt a file to is written as it is.
    EXPECT_EQ(first.size(), 3);
    for (const QJsonArray &run : first)
        for (const QJsonValue &v : run)
            EXPECT_FALSE(v.toString().startsWith("--pvt-key")) << QJsonDocument(run).toJson().toStdString();

    // The service's account has a key after all; the sign-in holds none.
    const QString record = account + QStringLiteral("/account.plist");
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &before), 0);
    QVariantMap settings = PropertyList::readDictionary(record);
    settings.insert("pvtkey", "the account's key");
    ASSERT_TRUE(PropertyList::writeFile(record, settings));
    ASSERT_EQ(::chown(QFile::encodeName(record).constData(), before.st_uid, before.st_gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(record).constData(), before.st_mode & 07777), 0);
    send("clientCoreOperation", backup(0));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().count(6) == 2; }, 120000)) << "the second backup did not end";
    const QVariantMap failed = progress().last().value("operationData").toMap();
    EXPECT_EQ(failed.value("completionStatus").toInt(), 1);
    EXPECT_TRUE(failed.value("statsData").toMap().value("errorString").toString().contains("Encryption verification failed"))
        << QJsonDocument::fromVariant(failed).toJson().toStdString();
    // The window is told what the failure is, not left to read it.
    EXPECT_EQ(failed.value("statsData").toMap().value("failureKind").toString(), "encryption-verification");
}

TEST_F(BackupEndToEnd, EachRunLeavesItsDetailsLogSummaryAndDayRecord)
{
    // A computer name with markup characters: it is in every record.
    const QString computer = QStringLiteral("Desk <&\"> 1");
    ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/MultiplePCState.plist"),
                                        QVariantMap{{kUser, QVariantMap{{"MultipleMacFolderName", computer}}}}));
    connectApplication();
    // The size in each run's completion: what that run sent.
    QStringList sentSizes;
    for (int run = 1; run <= 2; ++run) {
        const qsizetype before = progress().size();
        send("clientCoreOperation", backup(0));
        ASSERT_TRUE(waitUntil([&] {
            const QList<QVariantMap> p = progress();
            for (qsizetype i = before; i < p.size(); ++i)
                if (p.at(i).value("progressType").toInt() == 6) {
                    sentSizes << p.at(i)
                                     .value("operationData")
                                     .toMap()
                                     .value("statsData")
                                     .toMap()
                                     .value("totalBackedUpFileSizeForEngine")
                                     .toString();
                    return true;
                }
            return false;
        }, 60000)) << "run " << run << " did not complete";
        ASSERT_TRUE(waitUntil([&] { return currentJobs().isEmpty(); }, 5000));
        // Details logs are named by the start second.
        if (run == 1)
            pause(1100);
    }

    // The name with a line break was left out: it is the run's one failed
    // file, and the run is no plain success.
    const QVariantMap done = progress().last().value("operationData").toMap();
    EXPECT_EQ(done.value("shouldShowDisplaySummary").toString(), "1");
    EXPECT_FALSE(done.contains("errorData"));
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), "4");
    EXPECT_EQ(stats.value("fileCountFailureForEngine").toString(), "1");
    EXPECT_TRUE(stats.value("errorString").toString().startsWith(QStringLiteral("Backup operation failed.")))
        << stats.value("errorString").toString().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d$"))
                    .match(stats.value("startTime").toString())
                    .hasMatch());

    const QString logs = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew");
    const QString day = DayLogs::newestDay(logs + QStringLiteral("/LOGXML"));
    const QString dayFile = logs + QStringLiteral("/LOGXML/") + day + QStringLiteral(".xml");
    const QByteArray xml = contents(dayFile);
    ASSERT_FALSE(xml.isEmpty()) << "no day log";
    EXPECT_TRUE(xml.endsWith("\n</records>\n"));
    QXmlStreamReader strict(xml);
    while (!strict.atEnd())
        strict.readNext();
    EXPECT_FALSE(strict.hasError()) << strict.errorString().toStdString();

    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayFile);
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    ASSERT_EQ(read.records.size(), 2);
    QStringList detailsLogs;
    for (qsizetype i = 0; i < read.records.size(); ++i) {
        const LogNode &r = read.records.at(i);
        // The second run finds the files in the store already.
        const bool first = i == 0;
        EXPECT_EQ(r.uname(), kUser);
        EXPECT_EQ(r.status(), "Failure");
        EXPECT_EQ(r.optype(), "1");
        EXPECT_EQ(r.files(), "4");
        EXPECT_EQ(r.filesinsync(), first ? "0" : "3");
        EXPECT_EQ(r.backedupfiles(), "3");
        EXPECT_EQ(r.mpc(), computer);
        EXPECT_EQ(r.logname(), day);
        // The run's session text log, by the name it has on the server.
        EXPECT_TRUE(r.lpath().startsWith(day + u'_') && r.lpath().endsWith(".txt")) << r.lpath().toStdString();
        EXPECT_TRUE(r.content().contains(QStringLiteral("Backup location: ") + computer)) << r.content().toStdString();
        detailsLogs << r.logfile();

        // The details log and its summary beside it. The log's writer runs
        // on its own thread: its closing line may follow the run's end.
        QString details;
        waitUntil([&] {
            details = QString::fromUtf8(contents(r.logfile()));
            return details.endsWith(QStringLiteral("\n --------------------------------------------------\n"));
        }, 20000);
        EXPECT_TRUE(details.contains(QStringLiteral("Username: ") + kUser));
        EXPECT_TRUE(details.contains(QStringLiteral("Operation type: Interactive backup")));
        // Files sent in this run have their line; files already in the
        // account (the second run's) have none.
        for (const char *name : {"a.txt", "b.txt", "sub/c.txt"})
            EXPECT_EQ(details.contains(QStringLiteral("/docs/") + QLatin1String(name) + QStringLiteral(" File size: ")), first)
                << name << " in run " << i << ":\n" << details.toStdString();
        EXPECT_FALSE(details.contains(QStringLiteral("Backup operation completed successfully.")));
        EXPECT_EQ(details.count(docs + QStringLiteral("/sub/new\nline.txt Reason : File / Folder contains unsupported "
                                                      "characters.")),
                  1)
            << details.toStdString();
        EXPECT_TRUE(details.endsWith(QStringLiteral("\n --------------------------------------------------\n")));
        const QString summary = QString::fromUtf8(contents(r.logfile() + QStringLiteral(".summary")));
        EXPECT_TRUE(summary.contains(first ? QStringLiteral("\nFiles considered for backup: 4\nFiles already present in your "
                                                            "account: 0\nFiles backed up now: 3  Size: 55 bytes\n")
                                           : QStringLiteral("\nFiles considered for backup: 4\nFiles already present* in your "
                                                            "account: 3\nFiles backed up now: 0  Size: 0 bytes\n")))
            << summary.toStdString();
        EXPECT_TRUE(summary.contains(QStringLiteral("\nFiles failed to backup: 1")))
            << summary.toStdString();
        // The user's own files.
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(r.logfile()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_NE(detailsLogs.at(0), detailsLogs.at(1));
    // The second run found everything in the account and sent nothing.
    EXPECT_EQ(sentSizes, (QStringList{"55", "0"}));
}

// A count from the statistics of a completion (absent means 0).
quint64 statCount(const QVariantMap &stats, const char *key)
{
    return stats.value(QLatin1String(key)).toString().toULongLong();
}

// The same daemon, its waits ten times shorter: a backup of thousands of
// files pauses after every page and every full list.
class BackupEndToEndFromIndex : public BackupEndToEnd {
protected:
    QString timeScale() const override { return QStringLiteral("10"); }

    // Runs one backup and answers its completion message.
    QVariantMap runBackup()
    {
        const qsizetype before = progress().size();
        send("clientCoreOperation", backup(0));
        QVariantMap done;
        const bool ended = waitUntil([&] {
            const QList<QVariantMap> p = progress();
            for (qsizetype i = before; i < p.size(); ++i)
                if (p.at(i).value("progressType").toInt() == 6) {
                    done = p.at(i).value("operationData").toMap();
                    return true;
                }
            return false;
        }, 300000);
        EXPECT_TRUE(ended) << "the backup did not complete";
        EXPECT_TRUE(waitUntil([&] { return currentJobs().isEmpty(); }, 10000));
        return done;
    }

    // A tree of count files below "big tree" in the home, the given names
    // first; it becomes the backup set.
    QString makeTree(const QStringList &first, int count)
    {
        const QString tree = home + QStringLiteral("/big tree");
        QStringList names = first;
        for (qsizetype i = names.size(); i < count; ++i)
            names << QStringLiteral("d%1/s%2/file %3.dat").arg(i / 500).arg((i / 50) % 10).arg(i);
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString path = tree + u'/' + names.at(i);
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
            f.write(QByteArray("file ") + QByteArray::number(i) + QByteArray(int(i % 97), 'x'));
        }
        const QString accounts = home + QStringLiteral("/.local/share/Solvane/Accounts/") + kUser;
        EXPECT_TRUE(PropertyList::writeFile(accounts + QStringLiteral("/Backupset.plist"), QVariantList{tree}));
        return tree;
    }

    // A backup of 12,000 files, once its first lists are with the engines
    // and files are arriving.
    void startLargeBackupUntilFilesArrive()
    {
        makeTree({}, 12000);
        connectApplication();
        send("clientCoreOperation", backup(0));
        ASSERT_TRUE(waitUntil([&] {
            QDirIterator it(account + QStringLiteral("/files"), QDir::Files, QDirIterator::Subdirectories);
            return it.hasNext();
        }, 120000)) << "nothing reached the store";
    }

    // Relative path below the tree -> content hash, for the source and for
    // what the store holds of it.
    QMap<QString, QByteArray> hashes(const QString &top, const QString &marker) const { return hashesBelow(top, marker); }
};

TEST_F(BackupEndToEndFromIndex, ThousandsOfFilesReachTheStoreOnceAndThenOnlyWhatChanged)
{
    // 4,100 files in nested folders, among them names that lists, the
    // index and the store must keep exactly as they are.
    const QStringList special{QStringLiteral("with space/a b c.txt"), QStringLiteral("quotes/it's \"quoted\".txt"),
                              QStringLiteral("non-ascii/naïve Grüße 日本.txt"), QStringLiteral("percent/100% done_v2.txt")};
    const QString tree = makeTree(special, 4100);
    // Never one line of a list: reported as skipped, the backup goes on.
    const QString newline = tree + QStringLiteral("/d0/new\nline.dat");
    {
        QFile f(newline);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("newline");
    }
    connectApplication();

    const QString marker = QStringLiteral("/big tree/");
    QVariantMap done = runBackup();
    EXPECT_EQ(done.value("completionStatus").toInt(), 0);
    QVariantMap stats = done.value("statsData").toMap();
    // The name left out is one failed file of 4101: mostly a success.
    EXPECT_EQ(statCount(stats, "fileCountConsideredForEngine"), 4101u);
    EXPECT_EQ(statCount(stats, "fileCountSuccessForEngine"), 4100u);
    EXPECT_EQ(statCount(stats, "fileCountFailureForEngine"), 1u);
    QMap<QString, QByteArray> source = hashes(tree, marker);
    source.remove(QStringLiteral("d0/new\nline.dat"));
    ASSERT_EQ(source.size(), 4100);
    EXPECT_EQ(hashes(account + QStringLiteral("/files"), marker), source);
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains(("[" + newline + "] Reason: skipped, the file name contains a line break").toUtf8()));
    ASSERT_TRUE(QFile::remove(newline));

    // Nothing changed: nothing goes up, every file is in sync.
    done = runBackup();
    EXPECT_EQ(done.value("completionStatus").toInt(), 0);
    stats = done.value("statsData").toMap();
    EXPECT_EQ(statCount(stats, "fileCountConsideredForEngine"), 4100u);
    EXPECT_EQ(statCount(stats, "fileCountSuccessForEngine"), 0u);
    EXPECT_EQ(statCount(stats, "fileCountSyncForEngine"), 4100u);

    // One file changed: exactly that one goes up.
    const QString changed = tree + u'/' + special.at(2);
    {
        QFile f(changed);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        f.write(" and more");
    }
    source[special.at(2)] = sha256Of(changed);
    done = runBackup();
    EXPECT_EQ(done.value("completionStatus").toInt(), 0);
    stats = done.value("statsData").toMap();
    EXPECT_EQ(statCount(stats, "fileCountSuccessForEngine"), 1u);
    EXPECT_EQ(statCount(stats, "fileCountSyncForEngine"), 4099u);
    EXPECT_EQ(hashes(account + QStringLiteral("/files"), marker), source);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

TEST_F(BackupEndToEnd, AnIndexThatCannotBeOpenedFailsTheBackupOnce)
{
    // Something that is not a database where the index must be.
    const QString index = home + QStringLiteral("/.local/share/Solvane/Accounts/") + kUser + QStringLiteral("/LDBProduction/")
                          + kUser + QStringLiteral(".hv");
    ASSERT_TRUE(QDir().mkpath(index));
    connectApplication();
    send("clientCoreOperation", backup(0));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().contains(6); }, 60000)) << "no completion";
    EXPECT_TRUE(waitUntil([&] { return currentJobs().isEmpty(); }, 5000)) << "the job outlived its operation";
    pause(1000);
    EXPECT_EQ(progressTypes().count(6), 1) << "one outcome only";
    const QVariantMap done = progress().last().value("operationData").toMap();
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << "a backup that read nothing is not complete";
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("Reason: the file index could not be prepared."));
    EXPECT_EQ(statCount(done.value("statsData").toMap(), "fileCountSuccessForEngine"), 0u);
    EXPECT_TRUE(storedDataFiles(account + QStringLiteral("/files")).isEmpty());
}

TEST_F(BackupEndToEndFromIndex, AStopWhileListsAreWrittenEndsTheBackupOnceAsStopped)
{
    startLargeBackupUntilFilesArrive();
    if (HasFatalFailure())
        return;
    send("clientCoreOperation", backup(3));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().contains(6); }, 60000)) << "no completion after the stop";
    EXPECT_TRUE(waitUntil([&] { return currentJobs().isEmpty(); }, 10000)) << "the job outlived its operation";
    pause(2000);
    EXPECT_EQ(progressTypes().count(6), 1) << "one outcome only";
    const QVariantMap done = progress().last().value("operationData").toMap();
    EXPECT_EQ(done.value("completionStatus").toInt(), 2);
    EXPECT_LT(statCount(done.value("statsData").toMap(), "fileCountSuccessForEngine"), 12000u);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// On a thin client a sign-out ends the profile's work: the running backup
// stops as the application's own stop would end it.
TEST_F(BackupEndToEndFromIndex, AThinClientLogoutStopsTheProfilesRunningBackup)
{
    startLargeBackupUntilFilesArrive();
    if (HasFatalFailure())
        return;
    // The marker the thin client's installation leaves (start-up removes an
    // older one, so it is written now).
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/ThinClient.plist"), QVariantMap{{"IsThinClient", true}},
                                        PropertyList::Format::Xml, 0644));
    send("Logout", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    // The signed-out application hears no more of it: the job list and the
    // store say how it ended.
    ASSERT_TRUE(waitUntil([&] { return currentJobs().isEmpty(); }, 60000)) << "the backup went on after the logout";
    EXPECT_LT(storedDataFiles(account + QStringLiteral("/files")).size(), 12000);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A monitor and an application that register in the middle of a
// scheduled backup hear its progress at once: the run is paused, so
// nothing of its own would tell them before it goes on; they hear where it
// is: its last file's record, paused.
TEST_F(BackupEndToEndFromIndex, ClientsThatRegisterDuringABackupHearItsProgressAtOnce)
{
    makeTree({}, 3000);
    connectApplication();
    QVariantMap start = backup(0);
    start.insert("operationStartType", 1);
    send("clientCoreOperation", start);
    ASSERT_TRUE(waitUntil([&] {
        QDirIterator it(account + QStringLiteral("/files"), QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext();
    }, 120000)) << "nothing reached the store";
    QVariantMap hold = backup(1);
    hold.insert("operationStartType", 1);
    send("clientCoreOperation", hold);
    ASSERT_TRUE(waitUntil([&] { return progressTypes().contains(4); })) << "no paused message";
    // Quiet while paused: what reaches a late client is the replay.
    pause(1000);
    const qsizetype quiet = progress().size();
    pause(2000);
    ASSERT_EQ(progress().size(), quiet) << "the paused run still reports";
    auto expectPausedRecord = [](const QVariantMap &replay) {
        EXPECT_EQ(replay.value("progressType").toInt(), 1) << ::testing::PrintToString(replay);
        const QVariantMap data = replay.value("operationData").toMap();
        EXPECT_TRUE(data.value("pauseState").toBool()) << ::testing::PrintToString(data);
        EXPECT_FALSE(data.value("progressData").toMap().value("filename").toString().isEmpty())
            << ::testing::PrintToString(data);
    };

    const QVariantMap names{{"profileName", kProfile}, {"solvaneUserName", kUser}};
    auto lastProgressOf = [](const ChannelTestClient &client) {
        QVariantMap last;
        for (const QVariantMap &f : client.frames)
            if (f.value("type").toString() == QLatin1String("operationProgress"))
                last = f;
        return last;
    };
    ChannelTestClient monitor(port);
    ASSERT_TRUE(monitor.connected);
    monitor.send("PingFromMonitor", names);
    ASSERT_TRUE(waitUntil([&] { return !lastProgressOf(monitor).isEmpty(); }, 15000))
        << "the monitor that registered during the backup heard nothing of it";
    expectPausedRecord(lastProgressOf(monitor));
    EXPECT_EQ(lastProgressOf(monitor).value("userName").toString(), kUser);
    EXPECT_EQ(lastProgressOf(monitor).value("operationStartType").toInt(), 1);

    ChannelTestClient late(port);
    ASSERT_TRUE(late.connected);
    late.send("PingMessage", names);
    ASSERT_TRUE(waitUntil([&] { return !lastProgressOf(late).isEmpty(); }, 15000))
        << "the application that registered during the backup heard nothing of it";
    expectPausedRecord(lastProgressOf(late));

    QVariantMap stop = backup(3);
    stop.insert("operationStartType", 1);
    late.send("clientCoreOperation", stop);
    EXPECT_TRUE(waitUntil([&] { return currentJobs().isEmpty(); }, 60000)) << "the backup did not stop";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The details log of the day's only record, once it is complete.
QString completeDetailsLog(const QString &home)
{
    const QString day = DayLogs::newestDay(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML"));
    const OperationLogDayFile::ReadResult read =
        OperationLogDayFile::read(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML/") + day + ".xml");
    EXPECT_TRUE(read.ok) << read.error.toStdString();
    EXPECT_EQ(read.records.size(), 1);
    if (!read.ok || read.records.isEmpty())
        return QString();
    QString details;
    EXPECT_TRUE(waitUntil([&] {
        details = QString::fromUtf8(contents(read.records.first().logfile()));
        return details.endsWith(QStringLiteral("\n --------------------------------------------------\n"));
    }, 10000));
    return details;
}

// The set as its last sizing saw it names a file that is gone by now, and
// a folder of the set is root's alone: the set is walked with the
// profile's user's rights, so the folder is refused to the walk and its
// file is never listed, read or named for the user. The folder is named as
// not permitted, the run fails for it, and the counts add up.
TEST_F(BackupEndToEnd, ItemsGoneOrUnreadableAtTheEndAreInTheDetailsLogAndTheCountsAddUp)
{
    const QString accounts = home + QStringLiteral("/.local/share/Solvane/Accounts/") + kUser;
    const QString gone = home + QStringLiteral("/gone report.txt");
    const QString locked = docs + QStringLiteral("/locked folder");
    ASSERT_TRUE(QDir().mkpath(locked));
    QFile inside(locked + QStringLiteral("/unseen.txt"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.write("root's alone\n");
    inside.close();
    ASSERT_EQ(::chown(QFile::encodeName(locked).constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0700), 0);
    ASSERT_TRUE(PropertyList::writeFile(accounts + QStringLiteral("/DedupBackupsetSize.plist"),
                                        QVariantMap{{docs, QVariantMap{{"IsFile", "0"}}},
                                                    {gone, QVariantMap{{"IsFile", "1"}}}}));
    connectApplication();
    send("clientCoreOperation", backup(0));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().contains(6); }, 60000)) << "no completion";

    const QVariantMap done = progress().last().value("operationData").toMap();
    const QVariantMap stats = done.value("statsData").toMap();
    const quint64 considered = statCount(stats, "fileCountConsideredForEngine");
    EXPECT_EQ(considered, statCount(stats, "fileCountSuccessForEngine") + statCount(stats, "fileCountSyncForEngine")
                              + statCount(stats, "fileCountFailureForEngine"))
        << ::testing::PrintToString(stats);
    EXPECT_EQ(statCount(stats, "fileCountSuccessForEngine"), 3u);
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << ::testing::PrintToString(done);
    EXPECT_TRUE(stats.value("errorString").toString().contains(
        QStringLiteral("Missing permission for one or more files / folders in the backup set content.")))
        << ::testing::PrintToString(stats);
    // The walk's refusals are the profile's list, for the application too.
    EXPECT_EQ(PropertyList::readFile(accounts + QStringLiteral("/PermissionDeniedFolders.plist")).toStringList(),
              QStringList{locked});

    const QString details = completeDetailsLog(home);
    EXPECT_TRUE(details.contains(gone + QStringLiteral(" Reason : File / Folder does not exist"))) << details.toStdString();
    EXPECT_TRUE(details.contains(locked + QStringLiteral(" Reason : Operation not permitted"))) << details.toStdString();
    EXPECT_FALSE(details.contains(QStringLiteral("unseen.txt"))) << details.toStdString();
    EXPECT_FALSE(details.contains(QStringLiteral("root's alone")));
}

// Entries of the set itself that are gone, a file and a folder, each get
// their record where the user looks: the details log, the completion's
// named files and its status, which fails for the missing folder. A name
// with a line break is named with the reason it was left out for.
TEST_F(BackupEndToEnd, SetEntriesThatAreGoneAreNamedAndTheRunSaysSo)
{
    const QString goneFile = home + QStringLiteral("/missing.txt");
    const QString goneFolder = home + QStringLiteral("/missing folder");
    ASSERT_TRUE(writeBackupSet({docs, goneFile, goneFolder}));
    connectApplication();
    send("clientCoreOperation", backup(0));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().contains(6); }, 60000)) << "no completion";

    const QVariantMap done = progress().last().value("operationData").toMap();
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << ::testing::PrintToString(done);
    const QString error = stats.value("errorString").toString();
    EXPECT_TRUE(error.startsWith(QStringLiteral("Backup operation failed.\nReason(s): \nOne or more folder(s) in the "
                                                "backup set are missing.")))
        << error.toStdString();
    EXPECT_EQ(error.count(QStringLiteral("One or more folder(s) in the backup set are missing.")), 1) << error.toStdString();
    // The gone file and the name with a line break failed.
    EXPECT_EQ(statCount(stats, "fileCountSuccessForEngine"), 3u);
    EXPECT_EQ(statCount(stats, "fileCountFailureForEngine"), 2u);
    EXPECT_EQ(statCount(stats, "fileCountConsideredForEngine"), 5u);
    const QStringList named = stats.value("problemFiles").toStringList();
    EXPECT_TRUE(named.contains(goneFile + QStringLiteral(" (File / Folder does not exist)"))) << named.join('|').toStdString();
    EXPECT_TRUE(named.contains(goneFolder + QStringLiteral(" (File / Folder does not exist)"))) << named.join('|').toStdString();
    EXPECT_TRUE(named.contains(docs + QStringLiteral("/sub/new\nline.txt (File / Folder contains unsupported characters)")))
        << named.join('|').toStdString();

    const QString details = completeDetailsLog(home);
    for (const QString &path : {goneFile, goneFolder})
        EXPECT_TRUE(details.contains(path + QStringLiteral(" Reason : File / Folder does not exist"))) << details.toStdString();
}

// How many of these files a process of uid and gid 65534 (nobody) can open
// for reading; -1 when the child could not be run.
int openableByNobody(const QStringList &paths)
{
    QList<QByteArray> native;
    for (const QString &p : paths)
        native << QFile::encodeName(p);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(255);
        int opened = 0;
        for (const QByteArray &p : native) {
            const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ++opened;
                ::close(fd);
            }
        }
        ::_exit(qMin(opened, 254));
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

// The daemon's logs name the backed-up paths and the account: after a
// backup another local user opens none of them, whatever the umask was.
TEST_F(BackupEndToEnd, AnotherUserCannotOpenTheDaemonsLogsAfterABackup)
{
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    connectApplication();
    send("clientCoreOperation", backup(0));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().contains(6); }, 60000)) << "no completion";

    const QString logs = root.file(QStringLiteral("/var/log/solvane"));
    QStringList files;
    QDirIterator it(logs, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    ASSERT_FALSE(files.isEmpty());
    bool namesTheAccount = false;
    for (const QString &f : files)
        namesTheAccount = namesTheAccount || contents(f).contains(kUser.toUtf8());
    EXPECT_TRUE(namesTheAccount) << "the traces say whose backup ran";
    EXPECT_EQ(openableByNobody(files), 0) << qPrintable(files.join("\n"));

    const gid_t adm = [] {
        const struct group *g = ::getgrnam("adm");
        return g ? g->gr_gid : gid_t(0);
    }();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(logs).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_gid, adm);
    for (const QString &f : files) {
        ASSERT_EQ(::lstat(QFile::encodeName(f).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << f.toStdString();
        EXPECT_EQ(st.st_uid, 0u) << f.toStdString();
        EXPECT_EQ(st.st_gid, adm) << f.toStdString();
    }
}

// The user's day-log folder is theirs: a link in its place never makes
// root create the log or its lock file where it points, and a lock the user
// holds on the day log does not hold up the end of a run; its record goes
// in with the next run's.
TEST_F(BackupEndToEnd, TheDayLogLockFollowsNoLinkAndAHeldLockDelaysNoCompletion)
{
    const QString sessionLogs = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew");
    const QString dayLogs = sessionLogs + QStringLiteral("/LOGXML");
    const QString elsewhere = root.makeDir(QStringLiteral("/elsewhere"));
    ASSERT_TRUE(QDir().mkpath(sessionLogs));
    QDir(dayLogs).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere, dayLogs));
    connectApplication();
    send("clientCoreOperation", backup(0));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().count(6) == 1; }, 60000)) << "no completion";
    ASSERT_TRUE(waitUntil([&] { return currentJobs().isEmpty(); }, 10000));
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << qPrintable(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(","));

    // The user holds the day log's lock for as long as they like.
    ASSERT_TRUE(QFile::remove(dayLogs));
    ASSERT_TRUE(QDir().mkpath(dayLogs));
    const QString day = QLocale::c().toString(QDate::currentDate(), QStringLiteral("MM-dd-yyyy"));
    const QString dayFile = dayLogs + u'/' + day + QStringLiteral(".xml");
    const int held = ::open(QFile::encodeName(dayFile + QStringLiteral(".lock")).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    pause(1100); // details logs are named by the start second
    send("clientCoreOperation", backup(0));
    const bool completed = waitUntil([&] { return progressTypes().count(6) == 2; }, 60000);
    ::close(held);
    ASSERT_TRUE(completed) << "the completion waited on the user's lock";
    ASSERT_TRUE(waitUntil([&] { return currentJobs().isEmpty(); }, 10000));
    EXPECT_FALSE(QFileInfo::exists(dayFile)) << "written under the user's lock";

    // The next run writes the held-back record with its own.
    pause(1100);
    send("clientCoreOperation", backup(0));
    ASSERT_TRUE(waitUntil([&] { return progressTypes().count(6) == 3; }, 60000)) << "no completion";
    ASSERT_TRUE(waitUntil([&] { return OperationLogDayFile::read(dayFile).records.size() == 2; }, 10000))
        << contents(dayFile).toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dayFile + QStringLiteral(".lock")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

#else

TEST(BackupEndToEnd, EachRunLeavesItsDetailsLogSummaryAndDayRecord)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

TEST(BackupEndToEnd, ChannelStartedBackupReachesTheStoreAndReportsItsProgress)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

TEST(BackupEndToEnd, AnIndexThatCannotBeOpenedFailsTheBackupOnce)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

TEST(BackupEndToEndFromIndex, ThousandsOfFilesReachTheStoreOnceAndThenOnlyWhatChanged)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

TEST(BackupEndToEndFromIndex, AStopWhileListsAreWrittenEndsTheBackupOnceAsStopped)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

TEST(BackupEndToEndFromIndex, ClientsThatRegisterDuringABackupHearItsProgressAtOnce)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

#endif

} // namespace
