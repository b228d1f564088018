// Links a user plants in their own folders, met by the real daemon (root)
// during an enumeration and its checksum pass: the index folder, the index
// file and the account folder itself each replaced by a link to a folder
// or file outside. What the link points at keeps its contents and mode,
// the step fails, and the trace says which link stopped it. A link where
// the checksum runs once kept their files is left as it is: the runs'
// files lie in the daemon's own folder. Also an operation's set-up, which hands its folders to
// the profile's user, and the writer of a user's log files, each meeting a
// link on the way; a backup whose operation folder or link-marker folder is
// a link; the start-up's folders in the console user's home; and, where no
// run reaches the place at a chosen moment, each writer into a per-run
// folder that was swapped for a link after it was made.
#include "DaemonEndToEnd.h"
#include "ProfileHomeSupport.h"
#include "CoreOperationsTestContext.h"
#include "RestoreTestSupport.h"
#include "SvvornRuns.h"

#include "enumeration/DedupFileEnumeration.h"
#include "filestate/DataBaseController.h"
#include "joblists/SolvaneOperationProcessesFilesCreator.h"
#include "operations/SolvaneCoreOperationEnginesController.h"
#include "operations/SolvaneCoreOperationManager.h"
#include "operations/RestoreDestination.h"
#include "foundation/SchedulerFiles.h"
#include "logging/HVBackupProgressLogger.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The checksum utility runs as the profile's user: a real one.
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;
const QString kUser = QStringLiteral("ln@example.com");

struct Snapshot {
    QMap<QString, QByteArray> files;  // relative path -> contents
    QMap<QString, mode_t> modes;      // relative path (and "." itself) -> mode
    bool operator==(const Snapshot &) const = default;
};

void collect(const QString &top, const QString &dir, Snapshot *out)
{
    struct stat st {};
    ::lstat(QFile::encodeName(dir).constData(), &st);
    out->modes.insert(QDir(top).relativeFilePath(dir), st.st_mode & 07777);
    for (const QFileInfo &info :
         QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString rel = QDir(top).relativeFilePath(info.filePath());
        if (info.isDir() && !info.isSymLink()) {
            collect(top, info.filePath(), out);
            continue;
        }
        QFile f(info.filePath());
        out->files.insert(rel, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
        ::lstat(QFile::encodeName(info.filePath()).constData(), &st);
        out->modes.insert(rel, st.st_mode & 07777);
    }
}

Snapshot snapshot(const QString &top)
{
    Snapshot s;
    collect(top, top, &s);
    return s;
}

std::string describe(const Snapshot &s)
{
    std::string out;
    for (auto it = s.modes.begin(); it != s.modes.end(); ++it)
        out += it.key().toStdString() + " " + std::to_string(it.value()) + " "
               + s.files.value(it.key()).left(20).toStdString() + "\n";
    return out;
}

#if defined(SOLVANE_DAEMON_BINARY)

class LinkSafetyEndToEnd : public DaemonEndToEndFixture {
protected:
    LinkSafetyEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        accounts = home + "/.local/share/Solvane/Accounts/" + kUser;
        ASSERT_TRUE(QDir().mkpath(accounts));
        writeAccount(accounts);
        set = home + "/set";
        ASSERT_TRUE(QDir().mkpath(set));
        for (int i = 0; i < 5; ++i)
            write(set + QStringLiteral("/f%1.txt").arg(i), "data");
        // The test root lies under /tmp, which the Linux default list leaves out.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                            QVariantMap{{kUser, QVariantMap{{"Default Exclusion", QVariantMap{{"/proc", true}}}}}}));

        // What the links point at: a folder holding files, and a file. The
        // file is empty, as a new database would be.
        outside = root.makeDir("/elsewhere");
        write(outside + "/precious.txt", "keep me");
        ASSERT_TRUE(QDir().mkpath(outside + "/sub"));
        write(outside + "/sub/deep.txt", "keep me too");
        ::chmod(QFile::encodeName(outside).constData(), 0751);
        outsideFile = root.file("/elsewhere-file");
        write(outsideFile, "");
        ::chmod(QFile::encodeName(outsideFile).constData(), 0644);
        ASSERT_TRUE(handHomeToOwner(true));
    }

    void writeAccount(const QString &folder)
    {
        ASSERT_TRUE(PropertyList::writeFile(folder + "/LoginDetails.plist",
                                            QVariantMap{{"isVorn", true}, {"Username", kUser}, {"dedup", "on"}}));
        ASSERT_TRUE(PropertyList::writeFile(folder + "/DedupBackupsetOrder.plist", QVariantMap{{"0", home + "/set"}}));
        ASSERT_TRUE(PropertyList::writeFile(folder + "/Backupset.plist", QVariantList{home + "/set"}));
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(bytes);
    }

    static void link(const QString &target, const QString &at)
    {
        QDir().mkpath(QFileInfo(at).path());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0)
            << at.toStdString();
    }

    QString trace() const
    {
        QFile f(root.file("/var/log/solvane/DedupTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    void startAndEnumerate()
    {
        ASSERT_TRUE(startDaemon({}, 20000));
        client = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(client->connected);
        send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        waitFor([] { return false; }, 500);
        send("Enumeration", QVariantMap{{"Profile", kProfile},
                                        {"UserName", kUser},
                                        {"BackupsetType", "Online"},
                                        {"type", "NormalEnumeration"}});
    }

    void send(const QString &type, const QVariant &data)
    {
        client->write(*ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}}));
    }

    QString set, outside, outsideFile;
};

#if defined(SVVORN_STANDIN)

TEST_F(LinkSafetyEndToEnd, ALinkWhereTheChecksumFilesWereIsLeftAsItIsAndTheRunsUseTheDaemonsFolder)
{
    // Where the checksum runs once kept their files in the account's
    // folder, the user put a link to a folder holding files.
    link(outside, accounts + "/CheckSum");
    const Snapshot before = snapshot(outside);
    // The utility, and its run log as the profile's user writes it.
    ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
    ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
    const QString store = root.file("/var/lib/solvane-standin/store");
    ASSERT_TRUE(QDir().mkpath(store));
    write(store + "/runs.jsonl", "");
    ASSERT_TRUE(RestoreTestSupport::handStoreTo(store, kOwner));
    startAndEnumerate();
    auto checksumRuns = [&] {
        QList<QStringList> runs;
        for (const QStringList &run : svvornRuns(store))
            if (run.contains("--create-chk"))
                runs << run;
        return runs;
    };
    // Until the pass is over, or the link was followed.
    const QString done = "CHECKSUM UPDATED in hvfile for user: " + kUser;
    ASSERT_TRUE(waitFor([&] { return trace().contains(done) || snapshot(outside) != before; }, 120000))
        << trace().toStdString();
    EXPECT_TRUE(snapshot(outside) == before) << describe(snapshot(outside));
    EXPECT_TRUE(QFileInfo(accounts + "/CheckSum").isSymLink());
    // The runs' files lay in run folders of the daemon's own base, and
    // every run removed its folder.
    const QString base = root.file("/var/lib/solvane/CheckSumRuns");
    const QList<QStringList> runs = checksumRuns();
    ASSERT_FALSE(runs.isEmpty()) << "no checksum run was logged";
    for (const QStringList &run : runs)
        for (const QString &option : {QStringLiteral("--files-from="), QStringLiteral("--o="), QStringLiteral("--e=")}) {
            QStringList given;
            for (const QString &argument : run)
                if (argument.startsWith(option))
                    given << argument.mid(option.size());
            ASSERT_EQ(given.size(), 1) << run.join(' ').toStdString();
            EXPECT_EQ(QFileInfo(QFileInfo(given.first()).path()).path(), base) << given.first().toStdString();
        }
    const auto [owner, mode] = RestoreTestSupport::ownerAndMode(base);
    EXPECT_EQ(owner, uid_t(0));
    EXPECT_EQ(mode, 0711);
    // A run's folder goes when the run is done with, which may be just after
    // its results are traced.
    const auto left = [&] {
        return QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    EXPECT_TRUE(waitFor([&] { return left().isEmpty(); }, 30000)) << left().join(' ').toStdString();
}

#endif

TEST_F(LinkSafetyEndToEnd, LinkedIndexFilesAndFoldersAreNeitherChangedNorWrittenInto)
{
    struct Case {
        const char *name;
        QString linkAt;       // replaced by a link
        QString target;       // what it points at
        QString traceShows;   // the link the trace names
    };
    const QString ldb = accounts + "/LDB";
    const Case cases[] = {
        // The index folder points at a folder of someone else's files.
        {"index folder", ldb, outside, ldb + " is a symbolic link"},
        // The index file itself points at an (empty) file.
        {"index file", ldb + "/" + kUser + ".hv", outsideFile, kUser + ".hv: it is a symbolic link"},
        // A folder on the way: the account folder is a link to a copy of
        // the account held elsewhere.
        {"account folder", accounts, outside, accounts + " is a symbolic link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (QFileInfo(c.linkAt).isDir() && !QFileInfo(c.linkAt).isSymLink())
            QDir(c.linkAt).removeRecursively();
        if (QLatin1String(c.name) == QLatin1String("account folder"))
            writeAccount(outside);
        link(c.target, c.linkAt);
        const bool targetIsFolder = QFileInfo(c.target).isDir();
        const Snapshot before = targetIsFolder ? snapshot(c.target) : Snapshot{};
        struct stat fileBefore {};
        ::stat(QFile::encodeName(c.target).constData(), &fileBefore);

        auto untouched = [&] {
            if (targetIsFolder)
                return snapshot(c.target) == before;
            struct stat after {};
            return ::stat(QFile::encodeName(c.target).constData(), &after) == 0 && after.st_size == 0
                   && (after.st_mode & 07777) == (fileBefore.st_mode & 07777) && after.st_uid == fileBefore.st_uid;
        };

        startAndEnumerate();
        // Until the daemon gives up, or the link was followed.
        waitFor([&] { return trace().contains(c.traceShows) || !untouched(); }, 60000);
        waitFor([] { return false; }, 300);
        daemon.stop();
        EXPECT_TRUE(untouched()) << (targetIsFolder ? describe(snapshot(c.target)) : "the file was changed");
        EXPECT_TRUE(trace().contains(c.traceShows)) << trace().toStdString();
        EXPECT_TRUE(trace().contains("File-state database")) << trace().toStdString();
        // Undo for the next case.
        ::unlink(QFile::encodeName(c.linkAt).constData());
        QDir().mkpath(accounts);
        writeAccount(accounts);
        ASSERT_TRUE(handHomeToOwner(true));
        QFile::remove(root.file("/var/log/solvane/DedupTrace.log"));
        QFile::remove(root.file("/run/solvane/daemon-port.plist"));
    }
}

#endif

class SetUpOnlyManager : public SolvaneCoreOperationManager {
public:
    // The test drives the manager itself: nothing starts or stops a run.
    void startOperationExecutionWithDetails(const CoreOperationRequest &) override {}
    void cancelOperation() override {}
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return false; }
    void localBackupDestinationEjectedDuringRestore() override {}
    void restoreDestinationEjectedDuringRestore() override {}
};

TEST(OperationFolderLinks, TheSetUpNeitherMakesNorHandsOverFoldersThroughALink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing folders to the profile's user needs root";
    TestRoot root;
    root.makeDir("/home/nobody");
    const QString outside = root.makeDir("/elsewhere");
    ::chmod(QFile::encodeName(outside).constData(), 0755);

    auto data = std::make_shared<SolvaneOperationDataModel>();
    data->setOperationType(0);
    SetUpOnlyManager manager;
    manager.setContext(processOperationsContext());
    manager.setProfile("nobody");
    manager.setOperationData(data);
    manager.filePathManager().setSolvaneUserName("ln@example.com");
    const QString userFolder = manager.filePathManager().pathForApplicationFile(DaemonFileCode::UserFolder);
    ASSERT_TRUE(userFolder.startsWith(root.path() + "/home/nobody/")) << userFolder.toStdString();
    ASSERT_TRUE(QDir().mkpath(userFolder));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(userFolder + "/Operation").constData()), 0);

    manager.setOperationDataWithDetails(CoreOperationRequest::fromMap(QVariantMap{{"profileName", "nobody"}}));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_t(0)) << "the folder the link points at was handed to the user";
    EXPECT_EQ(st.st_mode & 07777, mode_t(0755));
    EXPECT_TRUE(QDir(outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        << QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(", ").toStdString();
}

TEST(UserLogFileLinks, AUsersLogFilesAreNeverWrittenOrHandedOverThroughALink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing files to the user needs root";
    TestRoot root;
    const QString home = root.makeDir("/home/nobody");
    const QString outside = root.makeDir("/elsewhere");
    ::chmod(QFile::encodeName(outside).constData(), 0755);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(home + "/.local").constData()), 0);
    const std::optional<uid_t> nobody = uid_t(65534);
    const QString path = home + "/.local/share/Solvane/Logs/day.xml";

    EXPECT_FALSE(SchedulerFiles::makeUserFolder(QFileInfo(path).path(), nobody));
    EXPECT_FALSE(SchedulerFiles::writeUserFile(path, "<log/>", nobody));
    EXPECT_FALSE(SchedulerFiles::updateUserPropertyList(path, nobody, [](QVariantMap &) { return true; }));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_t(0));
    EXPECT_EQ(st.st_mode & 07777, mode_t(0755));
    EXPECT_TRUE(QDir(outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        << QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(", ").toStdString();

    // Without the link the same calls make the user's folders and file.
    ASSERT_EQ(::unlink(QFile::encodeName(home + "/.local").constData()), 0);
    EXPECT_TRUE(SchedulerFiles::writeUserFile(path, "<log/>", nobody));
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_t(65534));
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_t(65534));
    EXPECT_EQ(st.st_mode & 07777, mode_t(0700));
}


// A folder of someone else's files, root's and 0751, that links point at;
// its snapshot before and after shows whether root acted through a link.
QString makeOutside(const TestRoot &root, const QString &at, const QStringList &names)
{
    const QString outside = root.makeDir(at);
    for (const QString &name : names) {
        QDir().mkpath(QFileInfo(outside + u'/' + name).path());
        QFile f(outside + u'/' + name);
        f.open(QIODevice::WriteOnly);
        f.write("keep me");
    }
    ::chmod(QFile::encodeName(outside).constData(), 0751);
    return outside;
}

bool plantLink(const QString &target, const QString &at)
{
    QDir(at).removeRecursively();
    QDir().mkpath(QFileInfo(at).path());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

// A backup through the real daemon meets a link the user put where one of
// its per-user folders should be.
TEST(LinkSafetyBackupEndToEnd, ABackupNeverWritesOrRemovesThroughALinkedOperationOrMarkerFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the daemon runs as root only";
    // The engines read the set as the profile's user: a real one.
    const QString profile = QStringLiteral("nobody");
    constexpr uid_t owner = 65534;
    const QString user = QStringLiteral("lnb@example.com");
    struct Case {
        const char *name;
        QString linkAt;        // below the account's folder in the home
        QStringList inTarget;  // what the folder pointed at holds
        bool fails;            // the backup fails (else it completes)
        QString traceShows;    // part of the interactive trace
    };
    const Case cases[] = {
        // Where the engines' lists and output once went: a backup keeps them
        // in the daemon's own run folder now, and never looks there.
        {"operation folder", "/.local/share/Solvane/Accounts/" + user + "/Operation",
         {"Backup/File_0", "Backup/OutData_0.txt", "Backup/intCancel", "precious.txt"}, false,
         "/var/lib/solvane/core-runs/nobody/" + user + "/Backup/"},
        // The folder holding the marker a backup that met links leaves;
        // the marker is removed at the completion.
        {"link marker folder", "/.local/share/Solvane/Root/" + user, {"tempSoftLink.plist", "precious.txt"}, false,
         "Link marker not removed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot root;
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        QString store;
        const QString accounts = writeStandinAccount(root.path(), profile, "store1.example", user, "pw", &store);
        ASSERT_FALSE(accounts.isEmpty());
        const QString home = root.file("/home/" + profile);
        const QString docs = home + "/docs";
        ASSERT_TRUE(QDir().mkpath(docs));
        QFile doc(docs + "/a.txt");
        ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
        doc.write("a");
        doc.close();
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{docs}));
        const QString outside = makeOutside(root, "/elsewhere", c.inTarget);
        if (c.inTarget.contains("tempSoftLink.plist"))
            ASSERT_TRUE(PropertyList::writeFile(outside + "/tempSoftLink.plist", QVariantMap{{"isSoftLinkPresent", 0}}));
        ASSERT_TRUE(plantLink(outside, home + c.linkAt));
        // The home and the stand-in's store (the server's side) are the
        // user's, the test root open to them.
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        chownTree(home, owner);
        chownTree(root.file("/var/lib/solvane-standin/store"), owner);
        const Snapshot before = snapshot(outside);

        DaemonUnderTest daemon;
        ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), profile));
        ChannelTestClient client(daemon.port);
        ASSERT_TRUE(client.connected);
        client.write(*ClientChannelMessage::encode(
            QVariantMap{{"type", "PingMessage"}, {"data", QVariantMap{{"profileName", profile}, {"solvaneUserName", user}}}}));
        waitFor([] { return false; }, 500);
        client.write(*ClientChannelMessage::encode(QVariantMap{
            {"type", "clientCoreOperation"},
            {"data", QVariantMap{{"userName", user}, {"profileName", profile}, {"operationType", 0},
                                 {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", 0},
                                 {"serverType", 0}}}}));
        auto completion = [&] {
            for (const QVariantMap &f : client.frames)
                if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6)
                    return f.value("operationData").toMap();
            return QVariantMap();
        };
        ASSERT_TRUE(waitFor([&] { return !completion().isEmpty(); }, 60000)) << "no completion";
        waitFor([] { return false; }, 500);
        const QVariantMap done = completion();
        const QString trace = readAll(root.file("/var/log/solvane/InteractiveTrace.log"));

        EXPECT_TRUE(snapshot(outside) == before) << describe(snapshot(outside));
        EXPECT_TRUE(QFileInfo(home + c.linkAt).isSymLink());
        EXPECT_TRUE(trace.contains(c.traceShows)) << trace.toStdString();
        if (c.fails) {
            // Stopped before any engine ran, and it says why.
            const QString reason = QStringLiteral("The operation could not be prepared");
            EXPECT_NE(done.value("completionStatus").toInt(), 0);
            const QString said = done.value("statsData").toMap().value("errorString").toString();
            EXPECT_TRUE(said.contains(reason) && said.contains("/Operation is a symbolic link")) << said.toStdString();
            EXPECT_TRUE(storedDataFiles(store + "/files").isEmpty()) << "an engine ran";
            bool logged = false;
            QDirIterator it(home + "/.local/share/Solvane/SessionLogsNew", QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                if (readAll(it.next()).contains(reason))
                    logged = true;
            EXPECT_TRUE(logged) << "the details log does not say why";
        } else {
            EXPECT_EQ(done.value("completionStatus").toInt(), 0);
        }
    }
}

#endif

#if defined(SOLVANE_DAEMON_BINARY)

// At start-up the daemon makes the console user's folders below their home;
// a link on the way there stops it, and nothing is made or handed to the
// user where the link points.
TEST(LinkSafetyStartUp, TheConsoleUsersFoldersAreNotMadeThroughALinkOnTheWay)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the daemon runs as root only";
    for (const char *component : {"/.local", "/.local/share"}) {
        SCOPED_TRACE(component);
        TestRoot root;
        const QString home = root.makeDir("/home/nobody");
        ::chown(QFile::encodeName(home).constData(), 65534, 65534);
        const QString outside = makeOutside(root, "/elsewhere", {"share/precious.txt", "precious.txt"});
        ASSERT_TRUE(plantLink(outside, home + QLatin1String(component)));
        const Snapshot before = snapshot(outside);

        DaemonUnderTest daemon;
        ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), QStringLiteral("nobody")));
        const QString traceFile = root.file("/var/log/solvane/DaemonTrace.log");
        const QString expected = home + QLatin1String(component) + " is a symbolic link";
        waitFor([&] { return readAll(traceFile).contains(expected); }, 5000);
        daemon.stop();

        EXPECT_TRUE(snapshot(outside) == before) << describe(snapshot(outside));
        EXPECT_TRUE(readAll(traceFile).contains(expected)) << readAll(traceFile).toStdString();
    }
}

#endif


// Folders the daemon makes for one run in the user's account folder are
// root's or the user's; the user can still swap such a folder (its parent
// is theirs) for a link while the run goes on. Each writer below then
// refuses instead of writing into, or removing from, the folder pointed at.
class SwappedRunFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the profile's folders are handed to its user by root";
        home = root.makeDir("/home/nobody");
        root.makeDir("/var/log/solvane");
        account = home + "/.local/share/Solvane/Accounts/" + kUser;
        ASSERT_TRUE(QDir().mkpath(account));
    }

    QString trace(const char *file) const
    {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral(""), true);
        HVBackupProgressLogger::progressLogger()->logDedupTrace(QStringLiteral(""), true);
        return readAll(root.file(QStringLiteral("/var/log/solvane/") + QLatin1String(file)));
    }

    TestRoot root;
    QString home, account;
};

#if defined(SVVORN_STANDIN)

TEST_F(SwappedRunFolders, TheChecksumPassLeavesALinkInTheAccountAloneAndRemovesItsRunFilesFromItsOwnFolder)
{
    // Where the utility's input, output and error files of the first run
    // once lay, the user put a link to a folder holding such files.
    const QString outside = makeOutside(root, "/elsewhere", {"input_0.txt", "OutData_0.txt", "ErrorData_0.txt"});
    const Snapshot before = snapshot(outside);
    ASSERT_TRUE(plantLink(outside, account + "/CheckSum"));
    // The utility runs as the profile's user: it reaches itself, the file
    // and its store below the root, and logs its runs there.
    const QString utility = root.file("/usr/lib/solvane/svvorn-dedup");
    QDir().mkpath(QFileInfo(utility).path());
    ASSERT_TRUE(QFile::copy(QStringLiteral(SVVORN_STANDIN), utility));
    QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::ExeOther
                                  | QFileDevice::ReadOther);
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString store = root.makeDir("/store");
    QFile runLog(store + "/runs.jsonl");
    ASSERT_TRUE(runLog.open(QIODevice::WriteOnly));
    runLog.close();
    ASSERT_TRUE(RestoreTestSupport::handStoreTo(store, 65534));
    qputenv("SOLVANE_VORN_STORE", store.toLocal8Bit());
    const QString file = home + "/a.txt";
    QFile a(file);
    ASSERT_TRUE(a.open(QIODevice::WriteOnly));
    a.write("a");
    a.close();
    ASSERT_TRUE(PropertyList::writeFile(account + "/Backupset.plist", QVariantList{home}));

    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, kUser, "nobody");
    auto db = std::make_shared<DataBaseController>(kUser, "nobody", UserAccountType::Dedup);
    ASSERT_TRUE(db->initializeMainDataBase(true));
    ASSERT_TRUE(db->addFilestoDBWithFilePathDetails({EnumeratedFileRecord{file, QStringLiteral("01-01-2020 00:00:00"), 1, false}},
                                                    "nobody", "Online"));
    DedupFileEnumeration pass(kUser, "nobody", "Online");
    pass.setDatabaseController(db);
    pass.setSender([](const QVariantMap &) {});
    pass.startCheckSumCalculation();
    qunsetenv("SOLVANE_VORN_STORE");

    EXPECT_TRUE(snapshot(outside) == before) << describe(snapshot(outside));
    EXPECT_TRUE(QFileInfo(account + "/CheckSum").isSymLink());
    EXPECT_EQ(db->getEmptyChecksumTotalFileCountForDedupUserForProfile("nobody", "Online"), 0)
        << trace("DedupTrace.log").toStdString();
    // The run's files lay in a run folder of the daemon's own base, which
    // the run removed.
    const QString base = root.file("/var/lib/solvane/CheckSumRuns");
    QList<QStringList> runs;
    for (const QStringList &run : svvornRuns(store))
        if (run.contains("--create-chk"))
            runs << run;
    ASSERT_EQ(runs.size(), 1);
    for (const QString &option : {QStringLiteral("--files-from="), QStringLiteral("--o="), QStringLiteral("--e=")}) {
        QStringList given;
        for (const QString &argument : runs.first())
            if (argument.startsWith(option))
                given << argument.mid(option.size());
        ASSERT_EQ(given.size(), 1) << runs.first().join(' ').toStdString();
        EXPECT_EQ(QFileInfo(QFileInfo(given.first()).path()).path(), base) << given.first().toStdString();
    }
    EXPECT_TRUE(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        << QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString();
}

#endif

TEST_F(SwappedRunFolders, ListsAndControlFilesOfAnOperationAreNotWrittenThroughALink)
{
    const QString outside = makeOutside(root, "/elsewhere", {"Backup/File_0", "Backup/intCancel", "Backup/HVThrottle"});
    const QString folder = account + "/Operation/Backup";
    ASSERT_TRUE(QDir().mkpath(folder));

    struct Case {
        const char *name;
        std::function<bool(const QString &operationFolder)> write;
    };
    const Case cases[] = {
        {"engine input list",
         [](const QString &operationFolder) {
             SolvaneHandedListsCreator creator;
             creator.setProfileName("nobody");
             creator.setPathForOperationFolder(operationFolder + "/");
             return creator.writeFileForEngineWithFileList({"/home/nobody/a.txt"}, 0, "File");
         }},
        {"cancel file",
         [](const QString &operationFolder) {
             return SolvaneCoreOperationEnginesController::writeOperationFile(
                 *HVBackupProgressLogger::progressLogger(),
                 SolvaneCoreOperationEnginesController::cancelFilePath(operationFolder + "/"), "3",
                 Paths::homeFolder("nobody"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The folder as the set-up made it: the write goes there.
        ASSERT_TRUE(c.write(folder));
        const Snapshot before = snapshot(outside);
        ASSERT_TRUE(plantLink(outside, account + "/Operation"));
        EXPECT_FALSE(c.write(folder));
        EXPECT_TRUE(snapshot(outside) == before) << describe(snapshot(outside));
        EXPECT_TRUE(trace("InteractiveTrace.log").contains(account + "/Operation is a symbolic link"))
            << trace("InteractiveTrace.log").toStdString();
        ::unlink(QFile::encodeName(account + "/Operation").constData());
        ASSERT_TRUE(QDir().mkpath(folder));
    }
}

} // namespace
