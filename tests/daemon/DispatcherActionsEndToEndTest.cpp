// The daemon controller's own channel actions through the real daemon: the
// root device-information file, the backup-status reset of a profile's
// online set, and the console user's read access to the daemon's state.
// Root's frames do them; another uid's frames change nothing.
#include "DaemonEndToEnd.h"
#include "db/Database.h"
#include "channel/ClientChannelMessage.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

constexpr uid_t kNobody = 65534;
const QString kProfile = QStringLiteral("actprofile");
const QString kUser = QStringLiteral("act@example.com");
const QString kServer = QStringLiteral("store1.example");
const QStringList kFiles{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("sub/c.txt")};

QByteArray frameOf(const QString &type, const QVariant &data)
{
    return *ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}});
}

void pause(int ms)
{
    waitFor([] { return false; }, ms);
}

struct stat statOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

bool chownTo(const QString &path, uid_t uid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, gid_t(-1)) == 0;
}

bool chmodTo(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

class DispatcherActionsEndToEnd : public DaemonEndToEndFixture {
protected:
    DispatcherActionsEndToEnd() : DaemonEndToEndFixture(kProfile) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!::getpwuid(kNobody))
            GTEST_SKIP() << "no user has uid 65534";

        ASSERT_TRUE(stageAccount(kUser, kServer, "act-pw"));
        store = account;
        docs = home + QStringLiteral("/docs");
        for (const QString &name : kFiles)
            ASSERT_TRUE(writeFile(docs + u'/' + name, "content of " + name.toUtf8() + '\n'));
        ASSERT_TRUE(writeBackupSet({docs}));
        stateRoot = root.file(QStringLiteral("/var/lib/solvane"));
        deviceInfo = stateRoot + QStringLiteral("/DeviceInfo.plist");
        prepare();

        ASSERT_TRUE(startDaemon());
        app = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(app->connected);
        app->write(frameOf("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}}));
        ASSERT_TRUE(app->waitForType("RemoteManage"));
    }

    // What a test puts in place before the daemon starts.
    virtual void prepare() {}

    QString trace() const
    {
        QFile f(root.file(QStringLiteral("/var/log/solvane/DaemonTrace.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool traced(const QString &text, int timeoutMs = 10000) const
    {
        return waitFor([&] { return trace().contains(text); }, timeoutMs);
    }
    int refusals(const char *type) const
    {
        return int(trace().count(QStringLiteral("Refused channel message %1 from uid 65534").arg(QLatin1String(type))));
    }

    std::unique_ptr<ChannelTestClient> app;
    QString store, docs, stateRoot, deviceInfo;
};

// ---- AutoLogin ---------------------------------------------------------------------

// A sign-in reads the profile's last login details and the account's kind,
// below its home: never on the thread that serves every user's channel.
TEST_F(DispatcherActionsEndToEnd, AnAutoLoginReadsTheLastLoginDetailsOffTheChannelsThread)
{
    const QString details = home + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist");
    ASSERT_TRUE(PropertyList::writeFile(details, QVariantMap{{"SolvaneUsername", kUser}}));
    ASSERT_EQ(::chown(QFile::encodeName(details).constData(), kNobody, kNobody), 0);
    app->write(frameOf("AutoLogin", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}}));
    ASSERT_TRUE(traced(QStringLiteral("AutoLogin Received User : %1 Profile : %2").arg(kUser, kProfile)));
    // Nor the account kind's files (whether it is a dedup account).
    const QString account = home + QStringLiteral("/.local/share/Solvane/Accounts/") + kUser;
    const QStringList paths{details, account + QStringLiteral("/UserInfo.plist"), account + QStringLiteral("/LoginDetails.plist")};
    auto onMain = [&] {
        QStringList named;
        for (const QString &path : paths)
            if (trace().contains(QStringLiteral("A read below a home on the main thread: ") + path))
                named << path;
        return named;
    };
    EXPECT_FALSE(waitFor([&] { return !onMain().isEmpty(); }, 5000)) << onMain().join(", ").toStdString();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// ---- SaveRootDeviceInfo ---------------------------------------------------------

class SaveRootDeviceInfoEndToEnd : public DispatcherActionsEndToEnd {
protected:
    // A file from an earlier save, root's only.
    void prepare() override
    {
        ASSERT_TRUE(QDir().mkpath(stateRoot));
        ASSERT_TRUE(PropertyList::writeFile(deviceInfo, before));
        ASSERT_TRUE(chmodTo(deviceInfo, 0600));
    }
    const QVariantMap before{{"kept@example.com", QVariantMap{{"DeviceID", "D-KEPT"}}},
                             {kUser, QVariantMap{{"DeviceID", "D-OLD"}, {"NickName", "old"}}}};
};

TEST_F(SaveRootDeviceInfoEndToEnd, RootMergesIntoTheFileAndNothingElseChangesIt)
{
    // Another uid names the account (which is not one of its own).
    const QVariantMap claim{{"DeviceInfo", QVariantMap{{kUser, QVariantMap{{"DeviceID", "D-STOLEN"}}}}}};
    ASSERT_TRUE(sendAsNobody(daemon.port, frameOf("SaveRootDeviceInfo", claim)));
    EXPECT_TRUE(waitFor([&] { return refusals("SaveRootDeviceInfo") == 1; }, 10000));
    EXPECT_EQ(PropertyList::readDictionary(deviceInfo), before);

    // Root's data that is no dictionary is refused and said so.
    app->write(frameOf("SaveRootDeviceInfo", QVariantMap{{"DeviceInfo", "D-TEXT"}}));
    EXPECT_TRUE(traced(QStringLiteral("SaveRootDeviceInfo ignored: DeviceInfo is not a dictionary")));
    EXPECT_EQ(PropertyList::readDictionary(deviceInfo), before);

    // Root's own: the account's entry is replaced, a new one added, the
    // others kept.
    const QVariantMap mine{{"DeviceID", "D-NEW"}, {"NickName", "desk"}};
    const QVariantMap added{{"DeviceID", "D-ADDED"}};
    app->write(frameOf("SaveRootDeviceInfo", QVariantMap{{"DeviceInfo", QVariantMap{{kUser, mine}, {"new@example.com", added}}}}));
    const QVariantMap expected{{"kept@example.com", before.value("kept@example.com")}, {kUser, mine}, {"new@example.com", added}};
    EXPECT_TRUE(waitFor([&] { return PropertyList::readDictionary(deviceInfo) == expected; }, 10000))
        << "the file holds " << PropertyList::readDictionary(deviceInfo).keys().join(", ").toStdString();
    const struct stat st = statOf(deviceInfo);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// ---- ScThrottlechanged ----------------------------------------------------------

// Root's new throttle value goes into the daemon's preferences under the key
// in force, beside what the file holds; data that is no whole number and
// another uid's frame change nothing.
TEST_F(DispatcherActionsEndToEnd, ScThrottlechangedFromRootStoresTheThrottleValue)
{
    const QString prefs = stateRoot + QStringLiteral("/DaemonPreferences.plist");
    const QVariantMap entry{{"EnableBandwidthThrottleKey", false}, {"BandwidthThrottleKey", 80}};
    ASSERT_TRUE(PropertyList::writeFile(prefs, QVariantMap{{kUser, entry}, {"BandwidthThrottleKey", 100}}));

    ASSERT_TRUE(sendAsNobody(daemon.port, frameOf("ScThrottlechanged", 5)));
    EXPECT_TRUE(waitFor([&] { return refusals("ScThrottlechanged") == 1; }, 10000));
    for (const QVariant &malformed : {QVariant(QStringLiteral("fast")), QVariant(QVariantMap{{"value", 5}}), QVariant(2.5)}) {
        app->write(frameOf("ScThrottlechanged", malformed));
    }
    EXPECT_TRUE(waitFor([&] { return trace().count(QStringLiteral("ScThrottlechanged ignored: its data is not a whole number")) == 3; },
                        10000));
    EXPECT_EQ(PropertyList::readDictionary(prefs).value("BandwidthThrottleKey").toInt(), 100);

    app->write(frameOf("ScThrottlechanged", 40));
    EXPECT_TRUE(waitFor([&] { return PropertyList::readDictionary(prefs).value("BandwidthThrottleKey").toInt() == 40; }, 10000));
    app->write(frameOf("ScThrottlechanged", QStringLiteral("25")));
    EXPECT_TRUE(waitFor([&] { return PropertyList::readDictionary(prefs).value("BandwidthThrottleKey").toInt() == 25; }, 10000));
    EXPECT_EQ(PropertyList::readDictionary(prefs).value(kUser).toMap(), entry);
    EXPECT_FALSE(trace().contains(QStringLiteral("ScThrottlechanged (13) is not served")));
    const struct stat st = statOf(prefs);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// ---- ResetBackupStatus ----------------------------------------------------------

TEST_F(DispatcherActionsEndToEnd, ResetBackupStatusFromRootMarksEveryFileOfTheSetForBackupAgain)
{
    // One backup leaves the set's files in the index.
    app->write(frameOf("clientCoreOperation", QVariantMap{{"userName", kUser},
                                                          {"profileName", kProfile},
                                                          {"operationType", 0},
                                                          {"operationDetailedType", 0},
                                                          {"operationStartType", 0},
                                                          {"actionType", 0},
                                                          {"serverType", 0}}));
    ASSERT_TRUE(waitFor([&] {
        for (const QVariantMap &f : std::as_const(app->frames))
            if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6)
                return true;
        return false;
    }, 60000)) << "the backup did not complete";

    // The index's rows of the set by backup status (0 backed up, 1 to be
    // backed up).
    const QString index = accounts + QStringLiteral("/LDBProduction/") + kUser + QStringLiteral(".hv");
    const QString set = QStringLiteral("Default Backupset_") + kProfile;
    auto statusCounts = [&] {
        Database db(index);
        QMap<int, int> counts;
        if (!db.openWithFlags(Database::kOpenReadOnly))
            return counts;
        ResultSet rows = db.executeQuery(
            QStringLiteral("SELECT BACKUP_STATUS, COUNT(*) FROM hvfile WHERE BKSET_NAME = ? GROUP BY BACKUP_STATUS"), {set});
        while (rows.next())
            counts.insert(rows.objectForColumnIndex(0).toInt(), rows.objectForColumnIndex(1).toInt());
        return counts;
    };
    ASSERT_TRUE(waitFor([&] { return statusCounts().value(0) + statusCounts().value(1) == kFiles.size(); }, 10000))
        << "the index after the backup: " << ::testing::PrintToString(statusCounts().toStdMap());
    // Every file sent, as an upload that confirms them leaves the rows.
    {
        Database db(index);
        ASSERT_TRUE(db.openWithFlags(Database::kOpenReadWrite));
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = 0 WHERE BKSET_NAME = ?"), {set}));
    }
    const QMap<int, int> backedUp{{0, int(kFiles.size())}};
    ASSERT_EQ(statusCounts(), backedUp);

    // Another uid may not ask for it.
    const QVariantMap reset{{"UserName", kUser}, {"Profile", kProfile}};
    ASSERT_TRUE(sendAsNobody(daemon.port, frameOf("ResetBackupStatus", reset)));
    EXPECT_TRUE(waitFor([&] { return refusals("ResetBackupStatus") == 1; }, 10000));
    EXPECT_EQ(statusCounts(), backedUp);

    // Root's request marks every file to be backed up again.
    app->write(frameOf("ResetBackupStatus", reset));
    const QMap<int, int> pending{{1, int(kFiles.size())}};
    EXPECT_TRUE(waitFor([&] { return statusCounts() == pending; }, 10000))
        << "the index after the reset: " << ::testing::PrintToString(statusCounts().toStdMap());
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// ---- SetPermisson ---------------------------------------------------------------

class SetPermissonEndToEnd : public DispatcherActionsEndToEnd {
protected:
    // The daemon's state as an older hand-over or a careless writer left
    // it, and what lies outside it.
    void prepare() override
    {
        ASSERT_TRUE(writeFile(stateRoot + QStringLiteral("/handed.plist"), "<plist/>"));
        ASSERT_TRUE(chownTo(stateRoot + QStringLiteral("/handed.plist"), kNobody));
        ASSERT_TRUE(chmodTo(stateRoot + QStringLiteral("/handed.plist"), 0666));
        ASSERT_TRUE(writeFile(stateRoot + QStringLiteral("/Handed/inner.txt"), "inner"));
        ASSERT_TRUE(chmodTo(stateRoot + QStringLiteral("/Handed/inner.txt"), 0664));
        ASSERT_TRUE(chownTo(stateRoot + QStringLiteral("/Handed"), kNobody));
        ASSERT_TRUE(chmodTo(stateRoot + QStringLiteral("/Handed"), 0777));
        ASSERT_TRUE(writeFile(stateRoot + QStringLiteral("/setid.bin"), "x"));
        ASSERT_TRUE(chmodTo(stateRoot + QStringLiteral("/setid.bin"), 04755));
        ASSERT_TRUE(writeFile(stateRoot + QStringLiteral("/Private/key.bin"), "secret"));
        ASSERT_TRUE(chmodTo(stateRoot + QStringLiteral("/Private/key.bin"), 0600));
        ASSERT_TRUE(chmodTo(stateRoot + QStringLiteral("/Private"), 0700));

        // Outside: a file and a folder that links in the state point to, and
        // a file that has a second name in the state.
        outside = root.file(QStringLiteral("/outside"));
        ASSERT_TRUE(writeFile(outside + QStringLiteral("/target.txt"), "target"));
        ASSERT_TRUE(writeFile(outside + QStringLiteral("/folder/open.txt"), "open"));
        ASSERT_TRUE(writeFile(outside + QStringLiteral("/linked.txt"), "linked"));
        for (const char *name : {"/target.txt", "/linked.txt"})
            ASSERT_TRUE(chownTo(outside + QLatin1String(name), kNobody));
        ASSERT_TRUE(chmodTo(outside + QStringLiteral("/target.txt"), 0600));
        ASSERT_TRUE(chmodTo(outside + QStringLiteral("/linked.txt"), 0660));
        ASSERT_TRUE(chmodTo(outside + QStringLiteral("/folder/open.txt"), 0666));
        ASSERT_TRUE(QFile::link(outside + QStringLiteral("/target.txt"), stateRoot + QStringLiteral("/file-link")));
        ASSERT_TRUE(QFile::link(outside + QStringLiteral("/folder"), stateRoot + QStringLiteral("/Handed/folder-link")));
        ASSERT_EQ(::link(QFile::encodeName(outside + QStringLiteral("/linked.txt")).constData(),
                         QFile::encodeName(stateRoot + QStringLiteral("/second-name.txt")).constData()),
                  0);
    }

    // Registers a monitor for profile; it has heard the registration reply.
    std::unique_ptr<ChannelTestClient> monitor(const QString &profile)
    {
        auto m = std::make_unique<ChannelTestClient>(daemon.port);
        EXPECT_TRUE(m->connected);
        m->write(frameOf("PingFromMonitor", QVariantMap{{"profileName", profile}, {"solvaneUserName", kUser}}));
        EXPECT_TRUE(m->waitForType("ResetProfileUser"));
        return m;
    }

    QString outside;
};

TEST_F(SetPermissonEndToEnd, EveryMonitorHearsItAndTheStateStaysRootsAndReadable)
{
    auto first = monitor(kProfile);
    auto second = monitor(QStringLiteral("otherprofile"));
    const qsizetype seenFirst = first->frames.size();
    const qsizetype seenSecond = second->frames.size();

    app->write(frameOf("SetPermisson", QString()));
    // No job's account is known yet: the step runs five seconds later.
    ASSERT_TRUE(first->waitForType("SetPermisson", seenFirst));
    ASSERT_TRUE(second->waitForType("SetPermisson", seenSecond));
    EXPECT_EQ(first->at("SetPermisson", seenFirst).value("data"), QVariant(QString()));
    EXPECT_EQ(second->at("SetPermisson", seenSecond).value("data"), QVariant(QString()));
    EXPECT_FALSE(app->has("SetPermisson")) << "the reply is the monitors'";

    // The entries planted with too much access, and the tree as a whole:
    // root's, nothing writable by anyone else, readable unless private.
    const QMap<QString, mode_t> expected{{QString(), 0755},
                                         {QStringLiteral("/handed.plist"), 0644},
                                         {QStringLiteral("/Handed"), 0755},
                                         {QStringLiteral("/Handed/inner.txt"), 0644},
                                         {QStringLiteral("/setid.bin"), 0644},
                                         {QStringLiteral("/Private"), 0700},
                                         {QStringLiteral("/Private/key.bin"), 0600}};
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const struct stat st = statOf(stateRoot + it.key());
        EXPECT_EQ(st.st_uid, 0u) << it.key().toStdString();
        EXPECT_EQ(st.st_mode & 07777, it.value()) << it.key().toStdString();
    }
    QDirIterator all(stateRoot, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                     QDirIterator::Subdirectories);
    int seen = 0;
    while (all.hasNext()) {
        const QString path = all.next();
        const struct stat st = statOf(path);
        if (S_ISLNK(st.st_mode) || path.endsWith(QStringLiteral("/second-name.txt")))
            continue;
        ++seen;
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07022, 0u);
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 0111, 0u);
        }
        if (st.st_mode & 077) {
            EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0755u : 0644u);
        }
    }
    EXPECT_GT(seen, int(expected.size()));

    // Nothing outside was reached through a link, and the links are still
    // links. The file with a second name in the state lost its write access
    // for others but was neither handed to root nor opened wider.
    const struct stat target = statOf(outside + QStringLiteral("/target.txt"));
    EXPECT_EQ(target.st_uid, kNobody);
    EXPECT_EQ(target.st_mode & 07777, 0600u);
    const struct stat linked = statOf(outside + QStringLiteral("/linked.txt"));
    EXPECT_EQ(linked.st_uid, kNobody);
    EXPECT_EQ(linked.st_mode & 07777, 0640u);
    EXPECT_EQ(statOf(outside + QStringLiteral("/folder/open.txt")).st_mode & 07777, 0666u);
    EXPECT_TRUE(S_ISLNK(statOf(stateRoot + QStringLiteral("/file-link")).st_mode));
    EXPECT_TRUE(S_ISLNK(statOf(stateRoot + QStringLiteral("/Handed/folder-link")).st_mode));
    EXPECT_TRUE(trace().contains(stateRoot + QStringLiteral("/file-link is a symbolic link; left as it is, not followed")));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

TEST_F(SetPermissonEndToEnd, NoReplyWhenTheRootFolderIsALink)
{
    auto first = monitor(kProfile);
    // The state folder swapped for a link to a folder elsewhere.
    const QString elsewhere = root.file(QStringLiteral("/var/lib/solvane-elsewhere"));
    ASSERT_TRUE(QDir().rename(stateRoot, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, stateRoot));
    ASSERT_TRUE(chmodTo(elsewhere + QStringLiteral("/handed.plist"), 0666));
    const qsizetype seen = first->frames.size();

    app->write(frameOf("SetPermisson", QString()));
    EXPECT_TRUE(traced(QStringLiteral("SetPermisson: Cannot open the folder"), 10000));
    pause(1000);
    EXPECT_EQ(first->indexOf("SetPermisson", seen), -1) << "a failed step was answered";
    EXPECT_EQ(statOf(elsewhere + QStringLiteral("/handed.plist")).st_mode & 07777, 0666u) << "the link was followed";
    // Put back for the daemon's own sake.
    ASSERT_TRUE(QFile::remove(stateRoot));
    ASSERT_TRUE(QDir().rename(elsewhere, stateRoot));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// ---- BackupRestore --------------------------------------------------------------

// The older path's request becomes its record where it enters: data that
// cannot be read as one is refused there, with the reason, and reaches no
// job; a readable one goes on to the path, which ignores a job type it has
// no job for.
TEST_F(DispatcherActionsEndToEnd, ABackupRestoreRequestIsReadAsItsRecordWhereItEnters)
{
    app->write(frameOf("BackupRestore", QVariantMap{{"JobType", 7}, {"State", "Start"}, {"UserName", kUser}, {"Profile", kProfile}}));
    EXPECT_TRUE(traced(QStringLiteral("Refused channel message BackupRestore from uid 0")));
    EXPECT_TRUE(traced(QStringLiteral("\"JobType\" is not a text")));
    app->write(frameOf("BackupRestore", QStringList{"IntBackup", "Start"}));
    EXPECT_TRUE(waitFor([&] { return trace().count(QStringLiteral("Refused channel message BackupRestore from uid 0")) == 2; }, 10000));
    EXPECT_TRUE(trace().contains(QStringLiteral("its data is not an object")));
    EXPECT_FALSE(trace().contains(QStringLiteral("job type \"7\"")));
}

// ---- MachineDelete --------------------------------------------------------------

// The application's deletion of this machine from the account: the
// account's sign-in files leave the profiles where it is signed in, and
// the application that asked gets no logout; another uid's frame naming
// the account changes nothing. (The deleted-machine list is a file of the
// profile's user, which this test's profile is not; the dispatcher tests
// check it with a real user.)
TEST_F(DispatcherActionsEndToEnd, MachineDeleteCleansTheAccountsProfile)
{
    const QString login = accounts + QStringLiteral("/LoginDetails.plist");
    ASSERT_TRUE(sendAsNobody(daemon.port, frameOf("MachineDelete", QVariantMap{{"solvaneUserName", kUser}})));
    EXPECT_TRUE(waitFor([&] { return refusals("MachineDelete") == 1; }, 10000));
    pause(500);
    EXPECT_TRUE(QFileInfo::exists(login));

    const qsizetype seen = app->frames.size();
    app->write(frameOf("MachineDelete", QVariantMap{{"solvaneUserName", kUser}}));
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(login); }, 10000));
    pause(500);
    EXPECT_EQ(app->indexOf("logoutOnMachineDelete", seen), -1) << "the application asked; it needs no logout";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// ---- Frames that are not their type's record ------------------------------------

// A frame whose data cannot be read as its type's record is refused where
// it enters, with the reason, answered on its own connection and traced;
// the daemon goes on serving, and a well-formed frame of the same type is
// taken.
TEST_F(DispatcherActionsEndToEnd, AFrameThatIsNotItsRecordIsRefusedWithTheReason)
{
    const struct {
        const char *type;
        QVariant data;
        const char *reason;
    } cases[] = {
        {"Enumeration", QVariantMap{{"Profile", kProfile}, {"Delete", "/home/x"}}, "\"Delete\" is not a list"},
        {"DeleteOperation", QVariantMap{{"Profile", kProfile}, {"Delete", QVariantList{1}}},
         "\"Delete\" holds an item that is not a text"},
        {"RemoteManage", QVariantMap{{"Profile", kProfile}, {"ChannelType", 3}}, "\"ChannelType\" is not a text"},
        {"AutoLogin", QVariantMap{{"profileName", kProfile}, {"userType", "1"}}, "\"userType\" is not a whole number"},
        {"DeleteFilesFromDB", QVariantMap{{"Location", "Local"}, {"deleteArray", "x"}}, "\"deleteArray\" is not a list"},
        {"ExcludeChanged", QVariantList{1}, "its data is not an object"},
        {"StopLocalBackupAndRestartOnlineBackup", QVariantMap{{"Profile", QVariantList{kProfile}}}, "\"Profile\" is not a text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const qsizetype from = app->frames.size();
        app->write(frameOf(c.type, c.data));
        ASSERT_TRUE(app->waitForType("ChannelMessageRefused", from));
        const QVariantMap answer = app->at("ChannelMessageRefused", from).value("data").toMap();
        EXPECT_EQ(answer.value("refusedType").toString(), QLatin1String(c.type));
        EXPECT_TRUE(answer.value("reason").toString().contains(QLatin1String(c.reason))) << answer.value("reason").toString().toStdString();
        EXPECT_TRUE(traced(QStringLiteral("Refused channel message %1 from").arg(QLatin1String(c.type))));
    }
    const qsizetype from = app->frames.size();
    app->write(frameOf("ExcludeChanged", QVariantMap{{"Profile", kProfile}, {"UserName", kUser}}));
    app->write(frameOf("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}}));
    ASSERT_TRUE(app->waitForType("PingMessage", from));
    EXPECT_EQ(app->indexOf("ChannelMessageRefused", from), -1);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The database clean-up requests leave their arrival in the daemon trace,
// whichever of the two handlers serves them.
TEST_F(DispatcherActionsEndToEnd, ADeleteFilesFromDBRequestIsTracedOnArrival)
{
    const QVariantMap requests[] = {
        {{"Location", "Online"}, {"UserName", kUser}, {"Profile", kProfile}},
        {{"Location", "Local"}, {"UserName", kUser}, {"Profile", kProfile}, {"deleteArray", QVariantList{}}},
    };
    int expected = 0;
    for (const QVariantMap &request : requests) {
        SCOPED_TRACE(request.value("Location").toString().toStdString());
        app->write(frameOf("DeleteFilesFromDB", request));
        ++expected;
        EXPECT_TRUE(waitFor([&] { return trace().count(QStringLiteral("DeleteFilesFromDB Received")) == expected; }, 30000))
            << trace().toStdString();
    }
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#else

TEST(DispatcherActionsEndToEnd, NeedsTheDaemonAndTheStandin)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

#endif

} // namespace
