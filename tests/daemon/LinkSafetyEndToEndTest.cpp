// Links a user plants in their own folders, met by the real daemon (root)
// during an enumeration and its checksum pass: the checksum exchange folder,
// the index folder, the index file and the account folder itself each
// replaced by a link to a folder or file outside. What the link points at
// keeps its contents and mode, the step fails, and the trace says which
// link stopped it. Also an operation's set-up, which hands its folders to
// the profile's user, and the writer of a user's log files, each meeting a
// link on the way.
#include "ChannelTestSupport.h"

#include "operations/OperationManagerBase.h"
#include "scheduler/SchedulerFiles.h"

#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY)

const QString kProfile = QStringLiteral("lnprofile");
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

class LinkSafetyEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(QStringLiteral(SOLVANE_DAEMON_BINARY)))
            GTEST_SKIP() << "the daemon is not built";
        if (::geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root only";
        home = root.file("/home/" + kProfile);
        accounts = home + "/.local/share/Solvane/Accounts/" + kUser;
        ASSERT_TRUE(QDir().mkpath(accounts));
        writeAccount(accounts);
        set = home + "/set";
        ASSERT_TRUE(QDir().mkpath(set));
        for (int i = 0; i < 5; ++i)
            write(set + QStringLiteral("/f%1.txt").arg(i), "data");
        // The test root lies under /tmp, which the Linux default list leaves out.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/ApplicationDefaults.plist",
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
        ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), kProfile, {}, 20000));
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

    TestRoot root;
    QString home, accounts, set, outside, outsideFile;
    DaemonUnderTest daemon;
    std::unique_ptr<ChannelTestClient> client;
};

TEST_F(LinkSafetyEndToEnd, ALinkedChecksumFolderIsNotEmptiedAndThePassFails)
{
    // The checksum exchange folder is a link to a folder holding files.
    link(outside, accounts + "/CheckSum");
    const Snapshot before = snapshot(outside);
    startAndEnumerate();
    const QString expected = accounts + "/CheckSum is a symbolic link";
    // Until the pass gives up, or the link was followed.
    waitFor([&] { return trace().contains(expected) || snapshot(outside) != before; }, 60000);
    EXPECT_TRUE(snapshot(outside) == before) << describe(snapshot(outside));
    EXPECT_TRUE(trace().contains(expected)) << trace().toStdString();
    EXPECT_TRUE(trace().contains("Checksum pass not started for user " + kUser));
    EXPECT_TRUE(QFileInfo(accounts + "/CheckSum").isSymLink());
}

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
        QFile::remove(root.file("/var/log/solvane/DedupTrace.log"));
        QFile::remove(root.file("/run/solvane/daemon-port.plist"));
    }
}

#endif

class SetUpOnlyManager : public SolvaneCoreOperationManager {
public:
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return false; }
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
    manager.setProfile("nobody");
    manager.setOperationData(data);
    manager.filePathManager().setSolvaneUserName("ln@example.com");
    const QString userFolder = manager.filePathManager().pathForApplicationFile(DaemonFileCode::UserFolder);
    ASSERT_TRUE(userFolder.startsWith(root.path() + "/home/nobody/")) << userFolder.toStdString();
    ASSERT_TRUE(QDir().mkpath(userFolder));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(userFolder + "/Operation").constData()), 0);

    manager.setOperationDataWithDetails(QVariantMap{{"profileName", "nobody"}});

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

} // namespace
