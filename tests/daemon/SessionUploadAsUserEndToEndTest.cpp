// The session logs a backup leaves in the user's upload folder
// ("~/.local/share/Solvane/Root/<account>/SessionUpload/<computer>/") go to
// the account as the profile's user, never as root: through the real
// daemon and the storage-service stand-in, a folder of the upload swapped
// for a link to a root-only folder while the upload runs, and files the
// user planted among the waiting uploads (a hard link to a root-only file,
// a symbolic link), send nothing of root's; the system information kept in
// the same folder is never taken for a day's records; and the engines run
// as the user see none of the daemon's own environment.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "ProcessTree.h"
#include "UtilityRunLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;
const QString kUser = QStringLiteral("uploads@example.com");
const QByteArray kSecret = QByteArrayLiteral("ROOT-ONLY-LOG-BYTES-91d2");
// A text no run's argument holds: a held upload waits for it in the run log.
const QString kRelease = QStringLiteral("release-held-log-uploads");
// Only the session-log uploads name their tree "<upload folder>/TEMP<stamp>/".
const QString kSessionUploadArgument = QStringLiteral("/TEMP");

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeOwned(const QString &path, const QByteArray &bytes, uid_t owner)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return ::chown(QFile::encodeName(path).constData(), owner, owner) == 0;
}

class SessionUploadAsUser : public DaemonEndToEndFixture {
protected:
    SessionUploadAsUser() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser));
        const QString docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        ASSERT_TRUE(writeOwned(docs + QStringLiteral("/a.txt"), "the user's own a\n", 0));
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(handHomeToOwner(true));
        store = QDir::cleanPath(account + QStringLiteral("/../.."));
        uploads = home + QStringLiteral("/.local/share/Solvane/Root/") + kUser + QStringLiteral("/SessionUpload");
    }

    // One backup through the channel, to its completion.
    void backUp()
    {
        if (!client->connected)
            ASSERT_TRUE(registerClient(kUser));
        const qsizetype from = client->frames.size();
        client->send(QStringLiteral("clientCoreOperation"),
                     QVariantMap{{"userName", kUser},       {"profileName", kProfile}, {"operationType", 0},
                                 {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", 0},
                                 {"serverType", 0}});
        ASSERT_TRUE(waitFor(
            [&] {
                for (qsizetype i = from; i < client->frames.size(); ++i)
                    if (client->frames.at(i).value("type") == "operationProgress"
                        && client->frames.at(i).value("progressType").toInt() == 6)
                        return true;
                return false;
            },
            120000))
            << "no completion";
    }
    // The session-log uploads the stand-in has logged.
    qsizetype sessionUploads() const
    {
        qsizetype n = 0;
        for (const QStringList &run : utilityRunsWith(store + QStringLiteral("/runs.jsonl"), QStringLiteral("--backup-log")))
            n += run.filter(kSessionUploadArgument).isEmpty() ? 0 : 1;
        return n;
    }
    // The computer's upload folder (the one that is not the session logs').
    QString computerFolder() const
    {
        QStringList names = QDir(uploads).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("Int"));
        return names.size() == 1 ? uploads + u'/' + names.first() : QString();
    }
    // The upload's tree is gone once its run is over, whatever it did.
    bool noUploadTree() const
    {
        const QString folder = computerFolder();
        return !folder.isEmpty() && QDir(folder).entryList({QStringLiteral("TEMP*")}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
    }
    // Waits for the count-th session-log upload to be over.
    void awaitUpload(qsizetype count)
    {
        ASSERT_TRUE(waitFor([&] { return sessionUploads() >= count && noUploadTree() && !uploadRunning(); }, 120000))
            << "uploads logged: " << sessionUploads() << ", folder " << computerFolder().toStdString();
    }
    // The uid of a running session-log upload below the daemon; none
    // while there is none.
    std::optional<uid_t> runningUploadUid() const
    {
        for (const pid_t pid : descendantsOf(pid_t(daemon.process.processId()))) {
            const QByteArray line = contents(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!line.contains("--backup-log") || !line.contains(kSessionUploadArgument.toUtf8()))
                continue;
            struct stat st {};
            if (::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(pid)).constData(), &st) == 0)
                return st.st_uid;
        }
        return std::nullopt;
    }
    bool uploadRunning() const { return runningUploadUid().has_value(); }
    QString logsOnStore() const { return account + QStringLiteral("/files/backup_restore_logs_do_not_delete"); }

    QString store, uploads;
};

// While the upload is held at its start, its tree listed and its list
// written, the user swaps the tree's "log" folder for a link to a root-only
// folder holding files of the listed names: the upload reads as the user
// and none of root's bytes reach the account.
TEST_F(SessionUploadAsUser, ALogFolderSwappedForALinkWhileTheUploadRunsSendsNothingOfRoots)
{
    const QString hidden = root.file(QStringLiteral("/root-only-logs"));
    ASSERT_TRUE(QDir().mkpath(hidden));
    ASSERT_EQ(::chmod(QFile::encodeName(hidden).constData(), 0700), 0);
    ASSERT_TRUE(writeOwned(store + QStringLiteral("/faults.json"),
                           QStringLiteral(R"([{"match": "%1", "after_run_with": "%2"}])")
                               .arg(kSessionUploadArgument, kRelease)
                               .toUtf8(),
                           0));
    ASSERT_TRUE(startDaemon());
    backUp();

    QString log;
    ASSERT_TRUE(waitFor(
        [&] {
            const QString folder = computerFolder();
            const QStringList trees = folder.isEmpty() ? QStringList()
                                                       : QDir(folder).entryList({QStringLiteral("TEMP*")}, QDir::Dirs | QDir::NoDotAndDotDot);
            if (trees.size() != 1 || !uploadRunning())
                return false;
            const QString tree = folder + u'/' + trees.first();
            const QStringList inside = QDir(tree).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            log = inside.size() == 1 ? tree + u'/' + inside.first() + QStringLiteral("/log") : QString();
            return !log.isEmpty() && !QDir(log).entryList(QDir::Files).isEmpty();
        },
        60000))
        << "no held session-log upload";
    EXPECT_EQ(runningUploadUid(), std::optional<uid_t>(kOwner)) << "the session-log upload does not run as the user";

    for (const QString &name : QDir(log).entryList(QDir::Files))
        ASSERT_TRUE(writeRootOnlyFile(hidden + u'/' + name, kSecret));
    ASSERT_TRUE(QDir().rename(log, log + QStringLiteral(".away")));
    ASSERT_EQ(::symlink(QFile::encodeName(hidden).constData(), QFile::encodeName(log).constData()), 0);
    QFile runs(store + QStringLiteral("/runs.jsonl"));
    ASSERT_TRUE(runs.open(QIODevice::Append));
    runs.write(QStringLiteral("{\"arguments\": [\"%1\"]}\n").arg(kRelease).toUtf8());
    runs.close();

    awaitUpload(1);
    EXPECT_FALSE(anyFileHolds(logsOnStore(), kSecret)) << "root's upload followed the user's link into a root-only folder";
    for (const QString &name : QDir(hidden).entryList(QDir::Files)) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(hidden + u'/' + name).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << name.toStdString();
    }
}

// Uploads that failed wait in "FailedUploads" and go with the next one.
// The user plants there a hard link to a root-only file and a link to it:
// neither reaches the account, while the user's own waiting log still
// goes (or still waits). The system information "<computer>.xml" of the
// folder is no day's records: it never joins the waiting uploads and is
// never sent among them.
TEST_F(SessionUploadAsUser, FilesPlantedAmongTheWaitingUploadsSendNothingOfRootsAndTheSystemInformationStaysOut)
{
    // A first backup makes the computer's folder; the daemon is gone
    // before the user plants anything (its upload ends by emptying
    // "FailedUploads").
    ASSERT_TRUE(startDaemon());
    backUp();
    awaitUpload(1);
    daemon.stop();
    const QString folder = computerFolder();
    const QString computer = QFileInfo(folder).fileName();
    const QString waiting = folder + QStringLiteral("/FailedUploads");
    ASSERT_TRUE(QDir().mkpath(waiting));
    ASSERT_EQ(::chown(QFile::encodeName(waiting).constData(), kOwner, kOwner), 0);
    ASSERT_TRUE(writeOwned(waiting + QStringLiteral("/waited.txt"), "a log of the user's that waited\n", kOwner));
    const QString secret = root.file(QStringLiteral("/root-only.txt"));
    ASSERT_TRUE(writeRootOnlyFile(secret, kSecret));
    ASSERT_EQ(::link(QFile::encodeName(secret).constData(), QFile::encodeName(waiting + QStringLiteral("/taken.txt")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(waiting + QStringLiteral("/linked.txt")).constData()), 0);
    const QString systemInfo = folder + u'/' + computer + QStringLiteral(".xml");
    ASSERT_TRUE(writeOwned(systemInfo,
                           "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <machinedetails> <QuotaSize>1 KB</QuotaSize> "
                           "<LastBackup>2026-12-31 10:00:00</LastBackup> </machinedetails>",
                           kOwner));

    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(registerClient(kUser));
    backUp();
    awaitUpload(2);
    EXPECT_FALSE(anyFileHolds(logsOnStore(), kSecret)) << "root's upload sent a root-only file the user planted";
    const QString sent = logsOnStore() + u'/' + computer + QStringLiteral("/log/");
    EXPECT_TRUE(QFileInfo::exists(sent + QStringLiteral("waited.txt")) || QFileInfo::exists(waiting + QStringLiteral("/waited.txt")))
        << "the user's waiting log was lost";
    EXPECT_FALSE(QFileInfo::exists(sent + computer + QStringLiteral(".xml"))) << "the system information went as a day's records";
    EXPECT_FALSE(anyFileHolds(logsOnStore() + u'/' + computer + QStringLiteral("/log"), "<machinedetails>"));
    EXPECT_FALSE(QFileInfo::exists(waiting + u'/' + computer + QStringLiteral(".xml")))
        << "the system information joined the waiting uploads";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(secret).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

// A variable only the daemon's own environment holds: neither the backup's
// engine nor the session-log upload, both run as the user, sees it, nor
// the daemon's console-user setting; they get the user's HOME and what the
// utility needs.
TEST_F(SessionUploadAsUser, UtilitiesRunAsTheUserSeeNoneOfTheDaemonsOwnEnvironment)
{
    const QString marker = QStringLiteral("SOLVANE_DAEMON_ONLY_MARKER");
    ASSERT_TRUE(startDaemon({{marker, QStringLiteral("the daemon's alone")}}));
    backUp();
    awaitUpload(1);

    int engines = 0, logUploads = 0;
    QFile log(store + QStringLiteral("/runs.jsonl"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QJsonObject run = QJsonDocument::fromJson(line).object();
        if (run.value(QStringLiteral("uid")).toInteger(-1) != kOwner)
            continue;
        QStringList names, arguments;
        for (const QJsonValue &v : run.value(QStringLiteral("env")).toArray())
            names << v.toString();
        for (const QJsonValue &v : run.value(QStringLiteral("arguments")).toArray())
            arguments << v.toString();
        const std::string shown = arguments.join(u' ').toStdString();
        EXPECT_FALSE(names.contains(marker)) << shown;
        EXPECT_FALSE(names.contains(QStringLiteral("SOLVANE_CONSOLE_USER"))) << shown;
        EXPECT_TRUE(names.contains(QStringLiteral("HOME"))) << shown;
        EXPECT_TRUE(names.contains(QStringLiteral("SOLVANE_ROOT"))) << shown;
        engines += arguments.filter(QStringLiteral("--o=")).isEmpty() ? 0 : 1;
        const bool logUpload =
            arguments.contains(QStringLiteral("--backup-log")) && !arguments.filter(kSessionUploadArgument).isEmpty();
        logUploads += logUpload;
        if (logUpload) {
            // The copy of its error lines, which decides the upload's
            // result, lies with its secrets in the daemon's run folder: the
            // daemon reads nothing back from the user's folders for it.
            const auto valueOf = [&](const QString &option) {
                const QStringList found = arguments.filter(QRegularExpression(u'^' + option));
                return found.size() == 1 ? found.first().mid(option.size()) : QString();
            };
            const QString errorCopy = valueOf(QStringLiteral("--errlog-from="));
            EXPECT_FALSE(errorCopy.isEmpty()) << shown;
            EXPECT_EQ(QFileInfo(errorCopy).path().toStdString(),
                      QFileInfo(valueOf(QStringLiteral("--password-file="))).path().toStdString())
                << shown;
            EXPECT_TRUE(errorCopy.startsWith(root.path() + QStringLiteral("/run/solvane/"))) << shown;
        }
    }
    EXPECT_GE(engines, 1) << "no engine run as the user was logged";
    EXPECT_EQ(logUploads, 1) << "the session-log upload was not run as the user";
}

#else

TEST(SessionUploadAsUser, NeedsTheDaemonAndTheStandin) { GTEST_SKIP() << "the daemon or the stand-in is not built"; }

#endif

} // namespace
