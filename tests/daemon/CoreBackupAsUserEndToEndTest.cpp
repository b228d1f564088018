// A core backup reads the user's files as that user: through the real
// daemon and the storage-service stand-in, the utility runs with the
// profile's uid and gid, its lists and outputs lie in the daemon's own run
// folder (never in the user's writable Operation folder), and what the user
// cannot read (a root-only file of the set, or a folder of the set swapped
// for a link to a root-only folder after the lists are written) is reported
// as a failed file and never reaches the store.
#include "DaemonEndToEnd.h"
#include "DayLogs.h"
#include "ProcessTree.h"
#include "channel/ClientChannelMessage.h"

#include "logs/LogNode.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"
#include "FixtureMountTable.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

using Decoder = ClientChannelMessage::Decoder;

const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;
const QString kUser = QStringLiteral("asuser@example.com");
const QString kServer = QStringLiteral("store1.example");
const QByteArray kSecret = QByteArrayLiteral("ROOT-ONLY-BYTES-7f3c");
// A text no run's argument holds: a run that waits for it waits until the
// test writes it into the run log.
const QString kRelease = QStringLiteral("release-held-engine-runs");

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct ProcessIds {
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    QStringList arguments;
};

// The ids and arguments of a running process, from /proc. The arguments
// are read before and after the ids: a child caught between its fork and
// its exec still has root's ids and the daemon's arguments, and the two
// reads must describe the same program.
std::optional<ProcessIds> idsOf(pid_t pid)
{
    const QByteArray before = contents(QStringLiteral("/proc/%1/cmdline").arg(pid));
    const QByteArray status = contents(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.isEmpty() || before.isEmpty() || contents(QStringLiteral("/proc/%1/cmdline").arg(pid)) != before)
        return std::nullopt;
    ProcessIds ids;
    for (const QByteArray &line : status.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 3 && fields.first() == "Uid:")
            ids.uid = uid_t(fields.at(2).toUInt()); // effective
        else if (fields.size() >= 3 && fields.first() == "Gid:")
            ids.gid = gid_t(fields.at(2).toUInt());
    }
    for (const QByteArray &a : before.split('\0'))
        if (!a.isEmpty())
            ids.arguments << QString::fromUtf8(a);
    return ids;
}

QString valueOf(const QStringList &arguments, const QString &option)
{
    for (const QString &a : arguments)
        if (a.startsWith(option))
            return a.mid(option.size());
    return QString();
}

struct stat statOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

class CoreBackupAsUser : public DaemonEndToEndFixture {
protected:
    explicit CoreBackupAsUser(const QString &name = kProfile, std::optional<uid_t> uid = kOwner)
        : DaemonEndToEndFixture(name, uid)
    {
    }

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer));
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs + QStringLiteral("/sub")));
        write(docs + QStringLiteral("/a.txt"), "the user's own a\n");
        write(docs + QStringLiteral("/sub/c.txt"), "the user's own c\n");
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(handHomeToOwner(true));
    }

    void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(bytes);
    }
    // A file of root's that only root may read.
    void writeRootOnly(const QString &path)
    {
        write(path, kSecret);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 0, 0), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    }
    // Every engine run waits at its start until release().
    void holdEngineRuns()
    {
        QFile faults(account + QStringLiteral("/../../faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QStringLiteral(R"([{"match": "--files-from", "after_run_with": "%1"}])").arg(kRelease).toUtf8());
    }
    void release()
    {
        QFile log(QDir::cleanPath(account + QStringLiteral("/../../runs.jsonl")));
        ASSERT_TRUE(log.open(QIODevice::Append));
        log.write(QStringLiteral("{\"arguments\": [\"%1\"]}\n").arg(kRelease).toUtf8());
    }

    // Another window of the profile, registered with the account.
    void registerWindow(ChannelTestClient &window)
    {
        ASSERT_TRUE(window.connected);
        window.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(window.waitForType("RemoteManage"));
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
    void startBackup()
    {
        send("clientCoreOperation", QVariantMap{{"userName", kUser},       {"profileName", kProfile},
                                                {"operationType", 0},      {"operationDetailedType", 0},
                                                {"operationStartType", 0}, {"actionType", 0},
                                                {"serverType", 0}});
    }
    QVariantMap completion(int timeoutMs = 120000)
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
            timeoutMs))
            << "no completion";
        return done;
    }
    // The running utility with a list, as the daemon started it.
    std::optional<ProcessIds> heldEngine()
    {
        std::optional<ProcessIds> found;
        waitFor(
            [&] {
                for (const pid_t pid : descendantsOf(pid_t(daemon.process.processId())))
                    if (const std::optional<ProcessIds> ids = idsOf(pid);
                        ids && !valueOf(ids->arguments, QStringLiteral("--files-from=")).isEmpty()) {
                        found = ids;
                        return true;
                    }
                return false;
            },
            60000);
        return found;
    }
    // A backup started with its engine runs held, and the engine as the
    // daemon started it (none when it did not start).
    // The held utility run that carries the session logs up.
    pid_t heldLogUpload()
    {
        pid_t found = 0;
        waitFor(
            [&] {
                for (const pid_t pid : descendantsOf(pid_t(daemon.process.processId())))
                    if (const std::optional<ProcessIds> ids = idsOf(pid);
                        ids && ids->arguments.join(' ').contains(QStringLiteral("backup_restore_logs_do_not_delete"))) {
                        found = pid;
                        return true;
                    }
                return false;
            },
            30000);
        return found;
    }
    std::optional<ProcessIds> startHeldBackup()
    {
        holdEngineRuns();
        if (!startDaemon())
            return std::nullopt;
        connectApplication();
        startBackup();
        return heldEngine();
    }
    // No stored file holds the root-only bytes.
    bool storeHoldsSecret() const
    {
        for (QDirIterator it(account, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            if (contents(it.next()).contains(kSecret))
                return true;
        return false;
    }
    QString detailsLog()
    {
        const QString day = DayLogs::newestDay(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML"));
        const OperationLogDayFile::ReadResult read =
            OperationLogDayFile::read(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML/") + day + ".xml");
        if (!read.ok || read.records.isEmpty())
            return QString();
        QString details;
        waitFor([&] {
            details = QString::fromUtf8(contents(read.records.last().logfile()));
            return details.endsWith(QStringLiteral("\n --------------------------------------------------\n"));
        }, 10000);
        return details;
    }

    QString docs;
    QTcpSocket socket;
    Decoder decoder;
    QList<QVariantMap> frames;
};

quint64 statCount(const QVariantMap &stats, const char *key) { return stats.value(QLatin1String(key)).toString().toULongLong(); }

// A root-only file in the user's set: the utility, running as the user,
// cannot open it; the run names it failed with the utility's reason, and
// its bytes are nowhere in the store.
TEST_F(CoreBackupAsUser, ARootOnlyFileOfTheSetFailsWithItsReasonAndNeverReachesTheStore)
{
    writeRootOnly(docs + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(startDaemon());
    connectApplication();
    startBackup();
    const QVariantMap done = completion();
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_FALSE(storeHoldsSecret()) << "root read a root-only file into the user's backup";
    EXPECT_EQ(statCount(stats, "fileCountSuccessForEngine"), 2u) << ::testing::PrintToString(stats);
    EXPECT_EQ(statCount(stats, "fileCountFailureForEngine"), 1u) << ::testing::PrintToString(stats);
    const QString details = detailsLog();
    EXPECT_TRUE(details.contains(docs + QStringLiteral("/secret.txt"))) << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("permission denied"), Qt::CaseInsensitive)) << details.toStdString();
}

// The utility reports a file sent and then, its copy checked again, failed
// ("update retained"): the details log keeps the failure and loses the
// success line, and the file counts as failed, not as sent.
TEST_F(CoreBackupAsUser, AFileSentAndThenFailedOnItsCheckIsNotLoggedAsSent)
{
    ASSERT_TRUE(startDaemon({{"SVVORN_VERIFY_FAIL", "a.txt"}}));
    connectApplication();
    startBackup();
    const QVariantMap stats = completion().value("statsData").toMap();
    EXPECT_EQ(statCount(stats, "fileCountSuccessForEngine"), 1u) << ::testing::PrintToString(stats);
    EXPECT_EQ(statCount(stats, "fileCountFailureForEngine"), 1u) << ::testing::PrintToString(stats);
    const QString failed = docs + QStringLiteral("/a.txt");
    // The success line goes in the log writer's turn after the last lines.
    QString details;
    waitFor([&] {
        details = detailsLog();
        return !details.contains(QStringLiteral("File: ") + failed);
    }, 30000);
    EXPECT_TRUE(details.contains(failed + QStringLiteral(" Reason: update retained"))) << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("File: ") + docs + QStringLiteral("/sub/c.txt"))) << details.toStdString();
    EXPECT_FALSE(details.contains(QStringLiteral("File: ") + failed)) << details.toStdString();
    // Nor does the session text the account's log folder gets.
    QString uploaded;
    waitFor([&] {
        uploaded.clear();
        for (QDirIterator it(account, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            QFile f(path);
            if (isAccountLogUpload(path) && path.endsWith(QLatin1String(".txt")) && f.open(QIODevice::ReadOnly))
                uploaded += QString::fromUtf8(f.readAll());
        }
        return uploaded.contains(QStringLiteral("update retained"));
    }, 30000);
    EXPECT_TRUE(uploaded.contains(QStringLiteral("File: ") + docs + QStringLiteral("/sub/c.txt"))) << uploaded.toStdString();
    EXPECT_FALSE(uploaded.contains(QStringLiteral("File: ") + failed)) << uploaded.toStdString();
}

// A folder of the set the user's settings leave out: the run's summary
// says files may have been excluded, and where to see which.
TEST_F(CoreBackupAsUser, TheSummarySaysFilesTheSettingsExcludeWereLeftOut)
{
    const QString settings = home + QStringLiteral("/.local/share/Solvane/AppDefaultSettings.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
    ASSERT_TRUE(PropertyList::writeFile(
        settings, QVariantMap{{kUser, QVariantMap{{"User specified Exclusion", QVariantMap{{docs + "/sub", true}}}}}}));
    ASSERT_EQ(::chown(QFile::encodeName(settings).constData(), kOwner, kOwner), 0);
    ASSERT_TRUE(startDaemon());
    connectApplication();
    startBackup();
    const QVariantMap stats = completion().value("statsData").toMap();
    EXPECT_EQ(statCount(stats, "fileCountSuccessForEngine"), 1u) << ::testing::PrintToString(stats);
    ASSERT_FALSE(detailsLog().isEmpty());
    const QString day = DayLogs::newestDay(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML"));
    const OperationLogDayFile::ReadResult read =
        OperationLogDayFile::read(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML/") + day + ".xml");
    ASSERT_TRUE(read.ok && !read.records.isEmpty());
    const QString summary = QString::fromUtf8(contents(read.records.last().logfile() + QStringLiteral(".summary")));
    EXPECT_TRUE(summary.contains(QStringLiteral("Some of the files/folders selected for backup may have been excluded from "
                                                "the operation.")))
        << summary.toStdString();
}

// The failed file is named with its cause where the user looks: the
// completion the window's summary is made of, and the day log's record
// the log viewer shows; a count alone does not say which file or why.
TEST_F(CoreBackupAsUser, AFailedFileIsNamedWithItsCauseInTheCompletionAndTheLogRecord)
{
    writeRootOnly(docs + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(startDaemon());
    connectApplication();
    startBackup();
    const QVariantMap stats = completion().value("statsData").toMap();
    const QString named = docs + QStringLiteral("/secret.txt (Permission denied)");
    EXPECT_EQ(stats.value("problemFiles").toStringList(), QStringList{named}) << ::testing::PrintToString(stats);
    EXPECT_EQ(statCount(stats, "problemFileCount"), 1u);
    const QString day = DayLogs::newestDay(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML"));
    const OperationLogDayFile::ReadResult read =
        OperationLogDayFile::read(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML/") + day + ".xml");
    ASSERT_TRUE(read.ok && !read.records.isEmpty());
    const QString content = read.records.last().content();
    EXPECT_TRUE(content.contains(QStringLiteral("1 file could not be backed up.!!!") + named)) << content.toStdString();
    // The summary's notes say why: the user's own rights do not reach it.
    const QString summary = QString::fromUtf8(contents(read.records.last().logfile() + QStringLiteral(".summary")));
    EXPECT_TRUE(summary.contains(QStringLiteral("Some files / folders could not be backed up due to missing permissions.")))
        << summary.toStdString();
}

// The drive that holds the set goes away while the run waits for its
// engines: the run's summary says that files on disconnected drives may
// not have been considered.
TEST_F(CoreBackupAsUser, ADriveOfTheSetUnmountedDuringTheRunIsToldInItsSummary)
{
    const QString mountInfo = root.writeFile("/fixture/mountinfo", fixtureMountTable(docs));
    holdEngineRuns();
    ASSERT_TRUE(startDaemon({{"SOLVANE_MOUNTINFO", mountInfo}}));
    connectApplication();
    startBackup();
    ASSERT_TRUE(heldEngine()) << "no engine started";
    {
        QFile f(mountInfo + ".new");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fixtureMountTable(QString()));
    }
    ASSERT_EQ(::rename(QFile::encodeName(mountInfo + ".new").constData(), QFile::encodeName(mountInfo).constData()), 0);
    // The daemon's thread hears it first and hands it to the runs before
    // anything the released engine reports.
    const auto trace = [&] { return QString::fromUtf8(contents(root.file("/var/log/solvane/DaemonTrace.log"))); };
    ASSERT_TRUE(waitFor([&] { return trace().contains("Volume unmounted: " + docs); }, 60000)) << trace().right(3000).toStdString();
    release();
    completion();
    const QString day = DayLogs::newestDay(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML"));
    const OperationLogDayFile::ReadResult read =
        OperationLogDayFile::read(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML/") + day + ".xml");
    ASSERT_TRUE(read.ok && !read.records.isEmpty());
    const QString summary = QString::fromUtf8(contents(read.records.last().logfile() + QStringLiteral(".summary")));
    EXPECT_TRUE(summary.contains(QStringLiteral("\n\nNOTE:  Files / folders may not be considered for backup if the selected "
                                                "drives are disconnected.")))
        << summary.toStdString();
}

// The server's storage runs full in the middle of the run: the reason
// says it is the account's storage that is full, not this computer's disk,
// and the counts of the run stopped early add up: the files it never
// reached are counted as not attempted, in the completion and the record.
TEST_F(CoreBackupAsUser, AFullStoreSaysItIsTheAccountsStorage)
{
    for (int i = 0; i < 8; ++i)
        write(docs + QStringLiteral("/more %1.txt").arg(i), QByteArray("more of the set ") + QByteArray::number(i));
    ASSERT_TRUE(handHomeToOwner(true));
    QFile faults(account + QStringLiteral("/../../faults.json"));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"json([{"match": "--files-from", "text": "svvorn: write failed: No space left on device (28)",
                      "after_files": 1, "fail": true}])json");
    faults.close();
    ASSERT_TRUE(startDaemon());
    connectApplication();
    startBackup();
    const QVariantMap stats = completion().value("statsData").toMap();
    const QString error = stats.value("errorString").toString();
    EXPECT_TRUE(error.contains(QStringLiteral("Not enough free space on device"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Your account's storage on the server is full"))) << error.toStdString();

    const quint64 considered = statCount(stats, "fileCountConsideredForEngine");
    const quint64 left = statCount(stats, "fileCountNotAttempted");
    EXPECT_EQ(considered, 10u) << ::testing::PrintToString(stats);
    EXPECT_GT(left, 0u) << ::testing::PrintToString(stats);
    EXPECT_EQ(statCount(stats, "fileCountSyncForEngine") + statCount(stats, "fileCountSuccessForEngine")
                  + statCount(stats, "fileCountFailureForEngine") + left,
              considered)
        << ::testing::PrintToString(stats);
    const QString day = DayLogs::newestDay(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML"));
    const OperationLogDayFile::ReadResult read =
        OperationLogDayFile::read(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML/") + day + ".xml");
    ASSERT_TRUE(read.ok && !read.records.isEmpty());
    const QString content = read.records.last().content();
    EXPECT_TRUE(content.contains(QStringLiteral("Files not attempted (the backup stopped before them): %1").arg(left)))
        << content.toStdString();
}

// While the engine is held at its start (its lists written), the user
// swaps a folder of the set for a link to a root-only folder that holds a
// file of the listed name: the engine reads as the user and is refused.
// Meanwhile: the engine runs with the profile's uid and gid, its list lies
// in a root-owned folder the user cannot write, its output in a folder of
// the user's inside it, and the user's own Operation/Backup is not used.
TEST_F(CoreBackupAsUser, TheEngineRunsAsTheUserFromTheDaemonsRunFolderAndASwappedFolderLeaksNothing)
{
    const QString hidden = root.file(QStringLiteral("/root-only"));
    ASSERT_TRUE(QDir().mkpath(hidden));
    ASSERT_EQ(::chmod(QFile::encodeName(hidden).constData(), 0700), 0);
    writeRootOnly(hidden + QStringLiteral("/c.txt"));
    const std::optional<ProcessIds> engine = startHeldBackup();
    ASSERT_TRUE(engine) << "no engine run was seen";
    EXPECT_EQ(engine->uid, kOwner) << engine->arguments.join(' ').toStdString();
    EXPECT_EQ(engine->gid, gid_t(65534));

    const QString list = valueOf(engine->arguments, QStringLiteral("--files-from="));
    const QString output = valueOf(engine->arguments, QStringLiteral("--o="));
    const QString runs = root.file(QStringLiteral("/var/lib/solvane/core-runs"));
    EXPECT_TRUE(list.startsWith(runs + u'/')) << list.toStdString();
    EXPECT_FALSE(list.startsWith(home + u'/')) << list.toStdString();
    const struct stat listFolder = statOf(QFileInfo(list).path());
    EXPECT_TRUE(S_ISDIR(listFolder.st_mode));
    EXPECT_EQ(listFolder.st_uid, 0u);
    EXPECT_EQ(listFolder.st_mode & 07777, 0711u);
    const struct stat listFile = statOf(list);
    EXPECT_TRUE(S_ISREG(listFile.st_mode));
    EXPECT_EQ(listFile.st_mode & 077, 0u);
    const struct stat outputFolder = statOf(QFileInfo(output).path());
    EXPECT_EQ(outputFolder.st_uid, kOwner) << output.toStdString();
    EXPECT_EQ(outputFolder.st_mode & 07777, 0700u);
    EXPECT_EQ(QFileInfo(QFileInfo(output).path()).path(), QFileInfo(list).path());
    for (const QString &a : engine->arguments)
        EXPECT_FALSE(a.contains(home + QStringLiteral("/.local/share/Solvane/Accounts/") + kUser + QStringLiteral("/Operation")))
            << a.toStdString();
    EXPECT_FALSE(QFileInfo::exists(accounts + QStringLiteral("/Operation/Backup")));
    // Each folder from the daemon's state down to the list is root's and
    // nobody else may write it.
    for (QString f = QFileInfo(list).path(); f.size() > runs.size() - 1; f = QFileInfo(f).path()) {
        const struct stat st = statOf(f);
        EXPECT_EQ(st.st_uid, 0u) << f.toStdString();
        EXPECT_EQ(st.st_mode & 022, 0u) << f.toStdString();
    }

    // The swap, after the lists are written.
    const QString sub = docs + QStringLiteral("/sub");
    ASSERT_TRUE(QDir(sub).removeRecursively());
    ASSERT_EQ(::symlink(QFile::encodeName(hidden).constData(), QFile::encodeName(sub).constData()), 0);
    release();

    const QVariantMap done = completion();
    EXPECT_FALSE(storeHoldsSecret()) << "the swapped link led root's engine into a root-only folder";
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(statCount(stats, "fileCountSuccessForEngine"), 1u) << ::testing::PrintToString(stats);
    EXPECT_EQ(statCount(stats, "fileCountFailureForEngine"), 1u) << ::testing::PrintToString(stats);
    // The run folder goes with the run.
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(QFileInfo(list).path()); }, 10000));
}

// Two windows of one profile (the user opened the application twice): the
// one that started the run and is following it hears it to its end after
// the second registered, and so does the second. A window that signs out
// leaves; the other still hears the next run.
TEST_F(CoreBackupAsUser, EveryWindowOfTheProfileHearsTheRunToItsEnd)
{
    ASSERT_TRUE(startHeldBackup()) << "no engine run was seen";

    ChannelTestClient second(daemon.port);
    ASSERT_NO_FATAL_FAILURE(registerWindow(second));
    release();

    auto completed = [](const QList<QVariantMap> &frames, qsizetype from) {
        for (qsizetype i = from; i < frames.size(); ++i)
            if (frames.at(i).value("type") == "operationProgress" && frames.at(i).value("progressType").toInt() == 6)
                return i;
        return qsizetype(-1);
    };
    ASSERT_TRUE(waitFor([&] { return completed(frames, 0) >= 0; }, 120000)) << "the first window never heard the end";
    ASSERT_TRUE(waitFor([&] { return completed(second.frames, 0) >= 0; }, 120000)) << "the second window never heard the end";
    EXPECT_EQ(frames.at(completed(frames, 0)).value("operationData").toMap().value("completionStatus").toInt(), 0);

    // The second window signs out; the first starts another run and hears
    // its end, the one that left does not.
    second.send("Logout", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    const qsizetype firstFrom = frames.size();
    const qsizetype secondFrom = second.frames.size();
    ASSERT_TRUE(waitFor(
        [&] {
            return contents(root.file(QStringLiteral("/var/log/solvane/DaemonTrace.log")))
                .contains(("Logout Received User : " + kUser).toUtf8());
        },
        15000));
    write(docs + QStringLiteral("/b.txt"), "a file for the second run\n");
    release();
    startBackup();
    EXPECT_TRUE(waitFor([&] { return completed(frames, firstFrom) >= 0; }, 120000)) << "the window left signed in went deaf";
    EXPECT_LT(completed(second.frames, secondFrom), 0) << "a window that signed out still hears the runs";
}

// A second window's start while the account's backup runs is refused: the
// refusal is that window's answer alone. The window following the run must
// not take it for its run's end.
TEST_F(CoreBackupAsUser, ARefusedStartIsAnsweredToTheAskingWindowOnly)
{
    ASSERT_TRUE(startHeldBackup()) << "no engine run was seen";
    ChannelTestClient second(daemon.port);
    ASSERT_NO_FATAL_FAILURE(registerWindow(second));
    second.send("clientCoreOperation", QVariantMap{{"userName", kUser},       {"profileName", kProfile},
                                                   {"operationType", 0},      {"operationDetailedType", 0},
                                                   {"operationStartType", 0}, {"actionType", 0},
                                                   {"serverType", 0}});
    auto completion = [](const QList<QVariantMap> &frames, qsizetype from) {
        for (qsizetype i = from; i < frames.size(); ++i)
            if (frames.at(i).value("type") == "operationProgress" && frames.at(i).value("progressType").toInt() == 6)
                return frames.at(i).value("operationData").toMap();
        return QVariantMap();
    };
    ASSERT_TRUE(waitFor([&] { return !completion(second.frames, 0).isEmpty(); }, 60000)) << "the second window's start was not answered";
    EXPECT_EQ(completion(second.frames, 0).value("statsData").toMap().value("errorString").toString(),
              "Unable to start the backup operation. \nReason: Another backup of this account is in progress. Try again once it ends.");
    // The first window's answer to a ping comes after anything written to
    // it before: the refusal, had it gone there too.
    const qsizetype from = frames.size();
    send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(waitFor([&] {
        for (qsizetype i = from; i < frames.size(); ++i)
            if (frames.at(i).value("type") == "RemoteManage")
                return true;
        return false;
    }, 15000));
    EXPECT_TRUE(completion(frames, 0).isEmpty()) << "the running backup's window heard another window's refusal: "
                                                 << ::testing::PrintToString(completion(frames, 0));
    release();
}

// The daemon asked to end (SIGTERM) while a window's backup runs: the
// run ends as stopped by the service's end, in the window's completion and
// in every record; none says the user cancelled it.
TEST_F(CoreBackupAsUser, ARunTheDaemonsEndStopsIsRecordedAsStoppedNotCancelledByTheUser)
{
    ASSERT_TRUE(startHeldBackup()) << "no engine run was seen";
    // The end as the service manager asks for it. The stopped run's
    // session-log upload is held as its engines were (a minute): the end
    // must not wait on it, and a window's start meanwhile is refused, or
    // meets a daemon already gone, never left unanswered.
    daemon.process.terminate();
    const QVariantMap done = completion(30000);
    const qsizetype from = frames.size();
    startBackup();
    QString refusal;
    ASSERT_TRUE(waitFor([&] {
        for (qsizetype i = from; i < frames.size(); ++i)
            if (frames.at(i).value("type") == "operationProgress" && frames.at(i).value("progressType").toInt() == 6) {
                refusal = frames.at(i).value("operationData").toMap().value("statsData").toMap().value("errorString").toString();
                return true;
            }
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, 30000)) << "a start after the end began was left unanswered";
    if (!refusal.isNull())
        EXPECT_EQ(refusal, "Unable to start the backup operation. \nReason: The backup service is ending.");
    // While the stopped run's upload is held the daemon is in its grace,
    // and still answers: the run's teardown waits for the upload away from
    // the daemon's thread. Starts through the grace, each refused at once;
    // only one written while the upload still ran must be answered before
    // the exit (a start that meets the cut may meet the exit too).
    const pid_t upload = heldLogUpload();
    ASSERT_GT(upload, 0) << "the stopped run's session-log upload was not seen";
    {
        // The older job path's start is refused as well, to the window.
        const qsizetype again = frames.size();
        send("BackupRestore", QVariantMap{{"JobType", "IntBackup"}, {"State", "Start"}, {"UserName", kUser},
                                          {"Profile", kProfile}, {"mpcName", "vm"}});
        const bool inGrace = ::kill(upload, 0) == 0;
        QVariantMap failed;
        waitFor([&] {
            for (qsizetype i = again; i < frames.size(); ++i)
                if (frames.at(i).value("operation") == "IntBackup" && frames.at(i).value("State") == "FailWithError") {
                    failed = frames.at(i);
                    return true;
                }
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, 30000);
        if (inGrace)
            EXPECT_EQ(failed.value("data").toMap().value("ErrorString").toString(),
                      "Unable to start the backup operation. \nReason: The backup service is ending.")
                << "the older path's start during the end was not answered: " << ::testing::PrintToString(failed);
    }
    int unanswered = 0;
    int answered = 0;
    while (socket.state() == QAbstractSocket::ConnectedState && ::kill(upload, 0) == 0) {
        const qsizetype again = frames.size();
        startBackup();
        const bool inGrace = ::kill(upload, 0) == 0;
        QString later;
        waitFor([&] {
            for (qsizetype i = again; i < frames.size(); ++i)
                if (frames.at(i).value("type") == "operationProgress" && frames.at(i).value("progressType").toInt() == 6) {
                    later = frames.at(i).value("operationData").toMap().value("statsData").toMap().value("errorString").toString();
                    return true;
                }
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, 30000);
        if (!later.isNull()) {
            ++answered;
            EXPECT_EQ(later, "Unable to start the backup operation. \nReason: The backup service is ending.");
        } else if (inGrace) {
            ++unanswered;
        }
        waitFor([] { return false; }, 200);   // a pause between the starts
    }
    EXPECT_EQ(unanswered, 0) << "starts during the upload's grace went unanswered (" << answered << " answered)";
    // The starts' waits may have seen the exit already.
    ASSERT_TRUE(daemon.process.state() == QProcess::NotRunning || daemon.process.waitForFinished(30000))
        << "the daemon's end waited on the held upload";
    EXPECT_EQ(done.value("statsData").toMap().value("errorString").toString(),
              "Unable to continue the operation. \nReason: Backup operation stopped as the backup service ended.")
        << ::testing::PrintToString(done);
    const QString day = DayLogs::newestDay(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML"));
    const QString dayFile = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML/") + day + ".xml";
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayFile);
    ASSERT_TRUE(read.ok && !read.records.isEmpty());
    const QString session = QString::fromUtf8(contents(read.records.last().logfile()));
    const QString summary = QString::fromUtf8(contents(read.records.last().logfile() + QStringLiteral(".summary")));
    const QString records = QString::fromUtf8(contents(dayFile));
    const QString stopped = QStringLiteral("Backup operation stopped as the backup service ended.");
    EXPECT_TRUE(summary.contains(stopped)) << summary.toStdString();
    EXPECT_TRUE(session.contains(stopped)) << session.toStdString();
    EXPECT_TRUE(records.contains(stopped)) << records.toStdString();
    EXPECT_TRUE(records.contains("<status>Cancelled</status>")) << records.toStdString();
    for (const QString &written : {summary, session, records})
        EXPECT_FALSE(written.contains("by the user")) << written.toStdString();
    const QString trace = QString::fromUtf8(contents(root.file(QStringLiteral("/var/log/solvane/InteractiveTrace.log"))));
    EXPECT_TRUE(trace.contains("Daemon end: no operation running")) << trace.right(4000).toStdString();
    // The upload cut short keeps the session log for the next one.
    const QString uploads = home + QStringLiteral("/.local/share/Solvane/Root/") + kUser + QStringLiteral("/SessionUpload");
    QStringList waiting;
    for (const QString &computer : QDir(uploads).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        waiting << QDir(uploads + u'/' + computer + QStringLiteral("/FailedUploads")).entryList({QStringLiteral("*.txt")}, QDir::Files);
    EXPECT_EQ(waiting.size(), 1) << waiting.join(' ').toStdString();
}

// A set of a hundred thousand entries, as the Backup Set window writes it
// (a binary list of several megabytes), with the size list beside it: the
// run starts and backs up what is there, well within the wait for a
// user's files.
TEST_F(CoreBackupAsUser, ASetOfAHundredThousandEntriesIsTaken)
{
    QVariantList set{docs};
    QVariantMap sizes{{docs, QStringLiteral("--")}};
    for (int i = 1; i < 100000; ++i) {
        const QString entry = docs + QStringLiteral("/gone/%1.txt").arg(i);
        set << entry;
        sizes.insert(entry, QStringLiteral("--"));
    }
    ASSERT_TRUE(PropertyList::writeFile(accounts + QStringLiteral("/Backupset.plist"), set, PropertyList::Format::Binary));
    ASSERT_TRUE(PropertyList::writeFile(accounts + QStringLiteral("/BackupsetSize.plist"), sizes, PropertyList::Format::Binary));
    ASSERT_GT(QFileInfo(accounts + QStringLiteral("/Backupset.plist")).size(), 4 * 1024 * 1024);
    ASSERT_TRUE(handHomeToOwner(true));
    ASSERT_TRUE(startDaemon());
    connectApplication();
    startBackup();
    const QVariantMap done = completion(300000);
    const QString error = done.value("statsData").toMap().value("errorString").toString();
    EXPECT_FALSE(error.contains(QStringLiteral("Unable to start the operation"))) << error.toStdString();
    EXPECT_EQ(statCount(done.value("statsData").toMap(), "fileCountSuccessForEngine"), 2u)
        << ::testing::PrintToString(done);
}

// A profile that is no local user cannot back up: the window hears why.
// What the server says of this computer, as the utility prints it, decides
// what the run's end does beyond its logs: another computer took this
// one's place (its channels stop, the account's windows are signed out),
// the account no longer trusts it (its trust record is reset), or it was
// deleted from the account (the account's sign-in is removed and the
// windows told).
class CoreBackupServerVerdict : public CoreBackupAsUser {
protected:
    QVariantMap backupEndingWith(const QString &text)
    {
        EXPECT_TRUE(PropertyList::writeFile(accounts + QStringLiteral("/DeviceInfo.plist"),
                                            QVariantMap{{"device_id", "dev-42"}, {"server_root", "r1"}}));
        QFile faults(account + QStringLiteral("/../../faults.json"));
        EXPECT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QStringLiteral(R"([{"match": "--files-from", "text": "%1", "fail": true}])").arg(text).toUtf8());
        faults.close();
        EXPECT_TRUE(handHomeToOwner(true));
        EXPECT_TRUE(startDaemon());
        connectApplication();
        startBackup();
        return completion();
    }
    bool framed(const QString &type)
    {
        return waitFor([&] {
            for (const QVariantMap &f : frames)
                if (f.value("type").toString() == type)
                    return true;
            return false;
        }, 30000);
    }
};

TEST_F(CoreBackupServerVerdict, AnotherComputerInItsPlaceStopsTheAccountsChannelsAndSignsTheWindowsOut)
{
    const QVariantMap done = backupEndingWith(QStringLiteral("Invalid device id"));
    EXPECT_EQ(done.value("completionStatus").toInt(), 1);
    const QString adopted = accounts + QStringLiteral("/MachineAdoptStatus.plist");
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(adopted); }, 30000));
    EXPECT_EQ(PropertyList::readDictionary(adopted).value("IsMachineAdopted").toString(), "YES");
    EXPECT_TRUE(framed(QStringLiteral("logoutOnAdopt")));
}

TEST_F(CoreBackupServerVerdict, ACancelledAccountNoLongerTrustsThisComputer)
{
    const QString trust = accounts + u'/' + kUser + QStringLiteral("_sec");
    ASSERT_FALSE(QFileInfo::exists(trust));
    const QVariantMap done = backupEndingWith(QStringLiteral("account has been cancelled"));
    EXPECT_EQ(done.value("completionStatus").toInt(), 1);
    EXPECT_TRUE(waitFor([&] { return QFileInfo(trust).size() > 0; }, 30000));
    EXPECT_FALSE(QFileInfo::exists(accounts + QStringLiteral("/MachineAdoptStatus.plist")));
}

TEST_F(CoreBackupServerVerdict, AComputerDeletedFromTheAccountLosesTheSignInAndTheWindowsAreTold)
{
    const QString login = accounts + QStringLiteral("/LoginDetails.plist");
    ASSERT_TRUE(QFileInfo::exists(login));
    const QVariantMap done = backupEndingWith(QStringLiteral("Unable to proceed as device is deleted/removed"));
    EXPECT_EQ(done.value("completionStatus").toInt(), 1);
    EXPECT_TRUE(framed(QStringLiteral("logoutOnMachineDelete")));
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(login); }, 30000));
    EXPECT_FALSE(QFileInfo::exists(accounts + QStringLiteral("/MachineAdoptStatus.plist")));
}

// A backup that asks first to stop the account's local backup: the stop
// is built from the account, the profile and the type alone, and names no
// start, detailed or server type it was never told.
TEST_F(CoreBackupAsUser, TheLocalStopBeforeAnOnlineBackupNamesOnlyWhatItWasTold)
{
    ASSERT_TRUE(startDaemon());
    connectApplication();
    send("clientCoreOperation",
         QVariantMap{{"userName", kUser},       {"profileName", kProfile}, {"operationType", 0},
                     {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", 0},
                     {"serverType", 0},          {"operationData", QVariantMap{{"extraOperationSetting", QVariantList{0}}}}});
    EXPECT_EQ(completion().value("completionStatus").toInt(), 0);
    QString stopLine;
    EXPECT_TRUE(waitFor([&] {
        QFile f(root.file(QStringLiteral("/var/log/solvane/InteractiveTrace.log")));
        if (f.open(QIODevice::ReadOnly))
            for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n'))
                if (line.contains(QLatin1String("stop backup operation for OpDetails"))
                    && line.contains(QLatin1String("operationType = 1")))
                    stopLine = line;
        return !stopLine.isEmpty();
    }, 30000));
    EXPECT_TRUE(stopLine.contains(QLatin1String("userName = ") + kUser)) << stopLine.toStdString();
    for (const char *key : {"serverType", "operationDetailedType", "operationStartType"})
        EXPECT_FALSE(stopLine.contains(QLatin1String(key))) << key << ": " << stopLine.toStdString();
}

// The user agreed to stop the account's local backup, but the account's
// online backup runs instead (another window's): that run goes on, and the
// agreeing window's start meets it as any start would.
TEST_F(CoreBackupAsUser, TheAgreedLocalStopLeavesARunningOnlineBackupAlone)
{
    const std::optional<ProcessIds> engine = startHeldBackup();
    ASSERT_TRUE(engine) << "no engine run was seen";
    pid_t enginePid = 0;
    for (const pid_t pid : descendantsOf(pid_t(daemon.process.processId())))
        if (const std::optional<ProcessIds> ids = idsOf(pid); ids && ids->arguments == engine->arguments)
            enginePid = pid;
    ASSERT_GT(enginePid, 0);
    ChannelTestClient second(daemon.port);
    ASSERT_NO_FATAL_FAILURE(registerWindow(second));
    second.send("clientCoreOperation",
                QVariantMap{{"userName", kUser},       {"profileName", kProfile}, {"operationType", 0},
                            {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", 0},
                            {"serverType", 0},          {"operationData", QVariantMap{{"extraOperationSetting", QVariantList{0}}}}});
    auto ended = [](const QList<QVariantMap> &of) {
        for (const QVariantMap &f : of)
            if (f.value("type") == "operationProgress" && f.value("progressType").toInt() == 6)
                return f.value("operationData").toMap();
        return QVariantMap();
    };
    QVariantMap refused;
    ASSERT_TRUE(waitFor([&] {
        refused = ended(second.frames);
        return !refused.isEmpty() || !ended(frames).isEmpty();
    }, 60000)) << "the agreeing window's start was not answered";
    EXPECT_TRUE(ended(frames).isEmpty()) << "the running online backup was stopped: " << ::testing::PrintToString(ended(frames));
    EXPECT_EQ(refused.value("statsData").toMap().value("errorString").toString(),
              "Unable to start the backup operation. \nReason: Another backup of this account is in progress. Try again once it ends.");
    EXPECT_EQ(::kill(enginePid, 0), 0) << "the running backup's engine was ended";
    release();
}

// The server's verdict on the computer comes while the user has the run
// paused: the run neither fails nor stops on it.
TEST_F(CoreBackupAsUser, ACriticalErrorWhilePausedNeitherFailsNorStopsTheRun)
{
    const QString go = QDir::cleanPath(account + QStringLiteral("/../../go"));
    QFile faults(account + QStringLiteral("/../../faults.json"));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(QStringLiteral(R"([{"match": "--files-from", "hold_until": "%1"},
                                   {"match": "--files-from", "text": "Invalid device id", "fail": true}])")
                     .arg(go)
                     .toUtf8());
    faults.close();
    ASSERT_TRUE(startDaemon());
    connectApplication();
    startBackup();
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(go + QStringLiteral(".waiting")); }, 60000));
    auto action = [&](int type) {
        send("clientCoreOperation", QVariantMap{{"userName", kUser},       {"profileName", kProfile},
                                                {"operationType", 0},      {"operationDetailedType", 0},
                                                {"operationStartType", 0}, {"actionType", type},
                                                {"serverType", 0}});
    };
    auto progressCount = [&](int type) {
        int n = 0;
        for (const QVariantMap &f : frames)
            n += f.value("type") == "operationProgress" && f.value("progressType").toInt() == type ? 1 : 0;
        return n;
    };
    action(1);
    ASSERT_TRUE(waitFor([&] { return progressCount(4) > 0; }, 30000));
    { QFile release(go); ASSERT_TRUE(release.open(QIODevice::WriteOnly)); }
    // The utility says its verdict (the fault is used up) while the run is
    // paused.
    const QString faultsPath = account + QStringLiteral("/../../faults.json");
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(faultsPath); }, 60000));
    EXPECT_FALSE(waitFor([&] { return progressCount(6) > 0; }, 5000)) << "the paused run ended";
    action(2);
    const QVariantMap done = completion();
    const QString error = done.value("statsData").toMap().value("errorString").toString();
    EXPECT_FALSE(error.contains(QLatin1String("replaced by another computer"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1String("device information"))) << error.toStdString();
}

class CoreBackupOfNoLocalUser : public CoreBackupAsUser {
protected:
    CoreBackupOfNoLocalUser() : CoreBackupAsUser(QStringLiteral("no-such-local-user-x9"), std::nullopt) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer));
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        write(docs + QStringLiteral("/a.txt"), "a\n");
        ASSERT_TRUE(writeBackupSet({docs}));
    }
};

TEST_F(CoreBackupOfNoLocalUser, IsRefusedWithAReasonAndStoresNothing)
{
    ASSERT_TRUE(startDaemon());
    QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
        decoder.feed(socket.readAll());
        QVariantMap m;
        while (decoder.next(&m) == Decoder::Result::Frame)
            frames << m;
    });
    socket.connectToHost(QHostAddress::LocalHost, daemon.port);
    ASSERT_TRUE(socket.waitForConnected(5000));
    send("PingMessage", QVariantMap{{"profileName", profile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(waitFor([&] { return !frames.isEmpty(); }, 30000));
    send("clientCoreOperation", QVariantMap{{"userName", kUser},       {"profileName", profile},
                                            {"operationType", 0},      {"operationDetailedType", 0},
                                            {"operationStartType", 0}, {"actionType", 0},
                                            {"serverType", 0}});
    const QVariantMap done = completion();
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << ::testing::PrintToString(done);
    EXPECT_TRUE(done.value("statsData").toMap().value("errorString").toString().contains(
        QStringLiteral("is not a user of this computer")))
        << ::testing::PrintToString(done);
    EXPECT_TRUE(storedDataFiles(account + QStringLiteral("/files")).isEmpty());
}

// The daemon's peak resident memory so far, in kB (VmHWM).
qint64 peakResidentKb(qint64 pid)
{
    for (const QByteArray &line : contents(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// While the engine runs, the user makes its output a sparse gigabyte (one
// truncate on their own file in their own folder): root reads it a bounded
// chunk at a time, never whole, its memory stays small, and the engine is
// stopped with a failure the user reads in the run's record.
TEST_F(CoreBackupAsUser, ASparseGigabyteOutputStopsTheEngineAndLeavesTheDaemonSmall)
{
    const std::optional<ProcessIds> engine = startHeldBackup();
    ASSERT_TRUE(engine) << "no engine run was seen";
    const QString out = valueOf(engine->arguments, QStringLiteral("--o="));
    ASSERT_FALSE(out.isEmpty()) << engine->arguments.join(' ').toStdString();
    const qint64 pid = daemon.process.processId();
    const qint64 before = peakResidentKb(pid);
    ASSERT_GT(before, 0);
    {
        // As the user's own process would leave it: theirs, and a gigabyte
        // of nothing with no line end.
        const int fd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << out.toStdString();
        EXPECT_EQ(::fchown(fd, kOwner, kOwner), 0);
        EXPECT_EQ(::ftruncate(fd, 1024LL * 1024 * 1024), 0);
        ::close(fd);
    }
    release();
    const QVariantMap done = completion();
    const qint64 peak = peakResidentKb(pid);
    EXPECT_LT(peak, before + 200 * 1024) << "the daemon's peak went from " << before << " kB to " << peak << " kB";
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_GE(statCount(stats, "fileCountFailureForEngine"), 1u) << ::testing::PrintToString(stats);
    const QString details = detailsLog();
    EXPECT_TRUE(details.contains(QStringLiteral("the transfer utility's output held a line longer than 262144 characters")))
        << details.toStdString();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#else

TEST(CoreBackupAsUser, NeedsTheDaemonAndTheStandin) { GTEST_SKIP() << "the daemon or the stand-in is not built"; }

#endif

} // namespace
