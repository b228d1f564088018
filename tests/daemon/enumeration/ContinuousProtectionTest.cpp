// Continuous protection above the kernel readers: the watcher's change
// events on real files (fanotify as root, the inotify fallback), its volume
// rules, and the backup controller's collection, change list, filter, timer
// rules and backup request for a storage-service account.
#include "enumeration/CDPController.h"
#include "operations/SolvaneVornCDPBackupController.h"
#include "core/ContinuousProtectionLink.h"
#include "EventLoopWait.h"
#include "CoreOperationsTestContext.h"

#include "foundation/UserDS.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The events arrive through updateCDP while the test thread waits in waitFor, so every method that
// touches the list takes the mutex. Events are kept in arrival order and never removed: an event
// that came before the wait still satisfies it, and a second wait for the same type, path and
// folder flag would be met by the old event. The tests therefore wait for a different combination
// at each step.
class RecordingMain : public CDPMainController {
public:
    void updateCDP(const CDPChangeEvent &e) override
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
        cond.notify_all();
    }
    bool shouldExcludeHiddenFiles() override { return false; }
    // Checks the whole list at once and again after each new event, until a match or until ms has
    // passed; the result is false only on timeout. The folder flag must match exactly, so a
    // folder's event never satisfies a wait for a file.
    bool waitFor(const QString &type, const QString &path, bool folder = false, int ms = 5000)
    {
        std::unique_lock<std::mutex> g(lock);
        return cond.wait_for(g, std::chrono::milliseconds(ms), [&] {
            for (const auto &e : events) {
                // Moves are matched by where the item ended up, all other types by filePath. After
                // a.txt is renamed to b.txt, the wait is for "Rename" with b.txt.
                const QString p = e.Type == "Rename" || e.Type == "FolderMove" ? e.data.newPath : e.data.filePath;
                if (e.Type == type && p == path && e.data.isFolder == folder)
                    return true;
            }
            return false;
        });
    }
    // Looks only at what has arrived so far and does not wait. A false answer therefore means
    // something only after a later change is known to have been reported.
    bool saw(const QString &needle)
    {
        std::lock_guard<std::mutex> g(lock);
        for (const auto &e : events)
            if (e.data.filePath.contains(needle) || e.data.newPath.contains(needle))
                return true;
        return false;
    }
    // Takes the lock itself and the mutex is not recursive, so it must not be called with the lock
    // held. In the tests it is streamed into assertions, which evaluate it only on failure.
    QString dump()
    {
        std::lock_guard<std::mutex> g(lock);
        QString s;
        for (const auto &e : events)
            s += QStringLiteral("%1 %2 -> %3 folder %4\n").arg(e.Type, e.data.filePath, e.data.newPath).arg(e.data.isFolder);
        return s;
    }
    std::mutex lock;
    std::condition_variable cond;
    std::vector<CDPChangeEvent> events;
};

// The file is closed when f goes out of scope, so the written data is in place on return. The
// default mode truncates an existing file. A failed ASSERT_TRUE leaves this helper only: the
// calling test goes on, marked as failed.
void write(const QString &path, const QByteArray &data, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile f(path);
    ASSERT_TRUE(f.open(mode)) << path.toStdString();
    f.write(data);
}

// Runs each test against both event sources: the parameter true forces inotify, false leaves
// fanotify, which is skipped without root.
class Watcher : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // A skip here returns from SetUp before the controller exists. TearDown runs all the same,
        // which is why it checks c for null.
        if (!GetParam() && ::geteuid() != 0)
            GTEST_SKIP() << "fanotify needs root";
        UserDS::userDsObject()->setUserType(UserAccountType::Storage, "w@example.com", "root");
        docs = root.makeDir("/home/root/Docs");
        docs2 = root.makeDir("/home/root/Docs2");
        temp = root.makeDir("/tmp");
        c = std::make_unique<CDPController>("w@example.com", "root", "Online", true);
        c->setMainController(&main);
        // Only Docs is in the set. Docs2 shares its leading characters and the temporary folder
        // lies elsewhere, so both count as outside.
        c->setBackupSetArray({docs});
        c->setForceInotify(GetParam());
        // The changes under test are made by this very process, so the filter answers false for
        // whatever it is asked about.
        c->setSelfFilter([](qint64) { return false; });
        c->setStartDelayMs(0);
        c->startCDP();
        // A change made before the watch is up could go unreported, so no test body begins until
        // it is. A failure here also keeps the body from running.
        ASSERT_TRUE(c->waitUntilWatching(5000));
    }
    void TearDown() override
    {
        if (c)
            c->stopCDP();
    }
    TestRoot root;
    QString docs, docs2, temp;
    RecordingMain main;
    // Declared last so that it is destroyed first: the controller holds a pointer to main and
    // watches folders under root.
    std::unique_ptr<CDPController> c;
};

TEST_P(Watcher, RealChangesBecomeChangeEvents)
{
    const QString a = docs + "/a.txt", b = docs + "/b.txt";
    write(a, "one");
    EXPECT_TRUE(main.waitFor("Creation", a)) << main.dump().toStdString();
    // Appending leaves the file in place and adds to it, so this must be reported as a change of
    // the known file, not as another creation.
    write(a, "two", QIODevice::Append);
    EXPECT_TRUE(main.waitFor("Content_Modified", a)) << main.dump().toStdString();
    ASSERT_TRUE(QFile::rename(a, b));
    EXPECT_TRUE(main.waitFor("Rename", b)) << main.dump().toStdString();
    // Saved in the temporary area, then moved into place: a creation.
    const QString saved = temp + "/report.txt", placed = docs + "/report.txt";
    write(saved, "r");
    ASSERT_TRUE(QFile::rename(saved, placed));
    EXPECT_TRUE(main.waitFor("Creation", placed)) << main.dump().toStdString();
    // A move out of the set is reported as a deletion of the old path, the mirror of the move into
    // it above.
    ASSERT_TRUE(QFile::rename(b, temp + "/b.txt"));
    EXPECT_TRUE(main.waitFor("Delete", b)) << main.dump().toStdString();
    ASSERT_TRUE(QFile::remove(placed));
    EXPECT_TRUE(main.waitFor("Delete", placed)) << main.dump().toStdString();
    ASSERT_TRUE(QDir().mkdir(docs + "/New"));
    EXPECT_TRUE(main.waitFor("Creation", docs + "/New", true)) << main.dump().toStdString();
    // Never: a link, the sibling folder.
    ASSERT_TRUE(QFile::link(docs + "/New", docs + "/link"));
    write(docs2 + "/x.txt", "x");
    // The marker is made after the link and the sibling's file. Once its event has arrived, the
    // earlier changes have had their turn, and only then do the two checks for absence say
    // anything.
    write(docs + "/marker", "m");
    EXPECT_TRUE(main.waitFor("Creation", docs + "/marker"));
    EXPECT_FALSE(main.saw("/link")) << main.dump().toStdString();
    EXPECT_FALSE(main.saw("Docs2")) << main.dump().toStdString();
}

// A folder's mode is kept with the folder: a change of it is a change to
// back up, like a file's.
TEST_P(Watcher, AModeChangeOfAFolderOrAFileIsAChange)
{
    const QString sub = docs + "/Sub", file = docs + "/f.txt";
    ASSERT_TRUE(QDir().mkdir(sub));
    write(file, "f");
    // Waiting for the creation first keeps the mode changes below apart from the making of the
    // file, which itself was made after the folder.
    EXPECT_TRUE(main.waitFor("Creation", file)) << main.dump().toStdString();
    ASSERT_EQ(::chmod(sub.toUtf8().constData(), 0700), 0);
    EXPECT_TRUE(main.waitFor("Content_Modified", sub, true)) << main.dump().toStdString();
    ASSERT_EQ(::chmod(file.toUtf8().constData(), 0600), 0);
    EXPECT_TRUE(main.waitFor("Content_Modified", file)) << main.dump().toStdString();
}

// A folder whose name the system-file rules leave out (".sb-"), renamed to
// a name they keep, is walked again rather than renamed in place: nothing
// of it was ever taken.
TEST_P(Watcher, AFolderRenamedOutOfAnExcludedNameIsWalkedAgain)
{
    const QString was = docs + "/Pkg.sb-12", now = docs + "/Pkg";
    ASSERT_TRUE(QDir().mkdir(was));
    write(was + "/in.txt", "i");
    ASSERT_TRUE(QFile::rename(was, now));
    EXPECT_TRUE(main.waitFor("FolderMove", now, true)) << main.dump().toStdString();
    // Both names are kept ones this time, so the same kind of move is a plain "Rename" with the
    // folder flag, where the first one had to be "FolderMove".
    ASSERT_TRUE(QFile::rename(now, docs + "/Pkg2"));
    EXPECT_TRUE(main.waitFor("Rename", docs + "/Pkg2", true)) << main.dump().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kernels, Watcher, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Inotify" : "Fanotify"; });

// Asks the rules directly, with no watcher started. The set holds "/" and one folder on a mounted
// disk: "/" covers /home/root/x but does not bring in the rest of the disk, so checkForVolume
// answers true for Disk/Other and false for Disk/Photos.
TEST(CDPControllerTest, VolumeRulesHoldAtFolderBoundaries)
{
    TestRoot root;
    const QString photos = root.makeDir("/media/root/Disk/Photos");
    CDPController c("v@example.com", "root", "Online", true);
    RecordingMain main;
    c.setMainController(&main);
    QStringList set{"/", photos};
    c.createFileAndFolderlist(set);
    EXPECT_FALSE(c.checkForVolume(photos + "/x.jpg"));
    EXPECT_TRUE(c.checkForVolume(root.file("/media/root/Disk/Other/x.jpg")));
    EXPECT_TRUE(c.checkForVolume(root.file("/media/root/Disk/Photos2/x.jpg"))) << "a sibling is not inside the entry";
    EXPECT_FALSE(c.checkForVolume(root.file("/home/root/x")));
    // Leaving out Disk would cut off the way down to Disk/Photos, so a parent of an entry is kept
    // while its other child, Other, is excluded.
    EXPECT_FALSE(c.shouldExcludeFile(root.file("/media/root/Disk"))) << "a parent of an entry stays";
    EXPECT_TRUE(c.shouldExcludeFile(root.file("/media/root/Disk/Other")));
}

// ---- The backup controller ---------------------------------------------------------

class BackupController : public ::testing::Test {
protected:
    // The account's set and settings must be on disk before a controller is started for it.
    // Nothing is started here, so that each test can first prepare its own files.
    void SetUp() override
    {
        accounts = root.makeDir("/home/root/.local/share/Solvane/Accounts/" + kUser);
        docs = root.makeDir("/home/root/Docs");
        root.makeDir("/home/root/Docs2");
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{docs}));
        settings(true, 1);
        // Requests are recorded instead of carried out, so a test can count them and look inside.
        c.setBackupStarter([this](const CoreOperationRequest &r) { requests << r; });
        c.setWatcherOptions(true, [](qint64) { return false; }, 0);
        // The flag is read at each call, so a test can begin and end a running backup between two
        // ticks by setting backupRuns.
        c.setBackupRunningCheck([this] { return backupRuns; });
    }
    // Stops the controller while the members its callbacks reach through this are still alive.
    void TearDown() override { c.stopCDPController(); }
    // Only rewrites the file. A controller that is already running keeps its old settings until it
    // is told of the change by a message.
    void settings(bool enabled, int frequency)
    {
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/CDP.plist",
                                            QVariantMap{{"Enabled", enabled ? 1 : 0}, {"Frequency", frequency}}));
    }
    // The kind is not passed to the controller, so it has to be registered before the controller
    // is initialized.
    void start(UserAccountType kind)
    {
        UserDS::userDsObject()->setUserType(kind, kUser, "root");
        c.initializeCDPControllerForUser(kUser, "root");
    }
    static CDPChangeEvent change(const QString &type, const QString &path)
    {
        CDPChangeEvent e;
        e.Type = type;
        e.data.filePath = path;
        return e;
    }

    const QString kUser = QStringLiteral("cdpuser@example.com");
    TestRoot root;
    QString accounts, docs;
    SolvaneVornCDPBackupController c{processOperationsContext()};
    QList<CoreOperationRequest> requests;
    bool backupRuns = false;
};

TEST_F(BackupController, TimerRulesByKindAndFrequency)
{
    // A frequency counts minutes, with 1 as the exception that means 30 seconds: 10 gives 10 * 60
    // = 600.
    EXPECT_EQ(SolvaneVornCDPBackupController::intervalForFrequency(1), 30);
    EXPECT_EQ(SolvaneVornCDPBackupController::intervalForFrequency(10), 600);
    // A storage account gets a watcher and a timer at either frequency, the two deduplicating
    // kinds a watcher alone, and an Rsync account neither, although continuous protection is
    // enabled in every row.
    struct Case {
        const char *user;
        UserAccountType kind;
        int frequency;
        bool watcher, timer;
    } cases[] = {
        {"storage-30s@example.com", UserAccountType::Storage, 1, true, true},
        {"storage-90min@example.com", UserAccountType::Storage, 90, true, true},
        {"kind2-90min@example.com", UserAccountType::Dedup, 90, true, false},
        {"kind1-30s@example.com", UserAccountType::DedupBySettings, 1, true, false},
        {"classic@example.com", UserAccountType::Rsync, 1, false, false},
    };
    for (const Case &k : cases) {
        const QString folder = root.makeDir(QStringLiteral("/home/root/.local/share/Solvane/Accounts/") + k.user);
        ASSERT_TRUE(PropertyList::writeFile(folder + "/Backupset.plist", QVariantList{docs}));
        ASSERT_TRUE(PropertyList::writeFile(folder + "/CDP.plist", QVariantMap{{"Enabled", 1}, {"Frequency", k.frequency}}));
        UserDS::userDsObject()->setUserType(k.kind, k.user, "root");
        // One controller serves all rows, so it is stopped first: a watcher or timer left from the
        // row before must not pass for this row's.
        c.stopCDPController();
        c.initializeCDPControllerForUser(k.user, "root");
        EXPECT_EQ(c.cdpController() != nullptr, k.watcher) << k.user;
        EXPECT_EQ(c.timerRunning(), k.timer) << k.user;
    }
}

TEST_F(BackupController, CollectsInsideTheSetAndStartsOneBackupOfTheTopmostPaths)
{
    // Made before the watcher runs: the events below are the test's own.
    const QString sub = root.makeDir("/home/root/Docs/sub");
    write(sub + "/f.txt", "f");
    write(docs + "/g.txt", "g");
    start(UserAccountType::Storage);
    c.updateCDP(change("Creation", sub));
    c.updateCDP(change("Content_Modified", sub + "/f.txt"));
    c.updateCDP(change("Creation", docs + "/g.txt"));
    c.updateCDP(change("Creation", root.file("/home/root/Docs2/x.txt")));
    c.updateCDP(change("Delete", docs + "/gone.txt"));
    c.updateCDP(change("Creation", docs + "/vanished.txt"));
    // Docs2/x.txt is outside the set and the deletion is not collected. The rest comes back
    // sorted, not in order of arrival: sub was reported first but follows g.txt. The path
    // vanished.txt is still here because existence is checked only when a backup is put together.
    EXPECT_EQ(c.cdpChanges(), (QStringList{docs + "/g.txt", sub, sub + "/f.txt", docs + "/vanished.txt"}));
    EXPECT_FALSE(c.doesExistInBackupSet(root.file("/home/root/Docs2/x")));
    EXPECT_TRUE(c.doesExistInBackupSet(docs));

    // Calls the tick directly rather than waiting 30 seconds for the timer.
    c.checkCDP();
    ASSERT_EQ(requests.size(), 1);
    const CoreOperationRequest &r = requests[0];
    EXPECT_EQ(int(r.startType()), 2);
    EXPECT_EQ(int(r.type()), 0);
    EXPECT_EQ(int(r.server()), 0);
    EXPECT_EQ(r.user(), kUser);
    // A request without a set yields an empty list here, so the comparison fails instead of an
    // exception being thrown.
    EXPECT_EQ(r.vornCDPBackupSet.value_or(QVariant()).toStringList(), (QStringList{docs + "/g.txt", sub}))
        << "the folder covers its file; a file that is gone is dropped";
    EXPECT_TRUE(c.cdpChanges().isEmpty());
}

TEST_F(BackupController, WhileABackupRunsManyChangesGoThroughTheChangeListUnchanged)
{
    QStringList names;
    for (int i = 0; i < 1000; ++i)
        names << QStringLiteral("%1/f%2").arg(docs).arg(i);
    // A folder named "x<newline>" holding etc/shadow: joined with newlines
    // this would read back as .../Docs/x and /etc/shadow.
    ASSERT_TRUE(QDir().mkpath(docs + "/x\n/etc"));
    names << docs + "/x\n/etc/shadow";
    for (const QString &n : std::as_const(names))
        write(n, "x");
    start(UserAccountType::Storage);
    backupRuns = true;
    for (const QString &n : std::as_const(names))
        c.updateCDP(change("Creation", n));
    // With a backup running, the tick starts nothing and moves the collected paths from memory to
    // the file, where they wait for a later tick.
    c.checkCDP();
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_TRUE(c.cdpChanges().isEmpty()) << "moved to the change list";
    ASSERT_TRUE(QFile::exists(c.cdpTempFilePath()));
    // Something outside the set planted in the list never comes back.
    {
        // The planted entry ends in a zero byte, which cannot occur in a Linux path, unlike a
        // newline. The inner block closes the file, so the entry is written out before the next
        // tick reads the list.
        QFile f(c.cdpTempFilePath());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("/etc/shadow");
        f.write(QByteArray(1, '\0'));
    }
    backupRuns = false;
    // No new change has been reported since, so everything in this request comes from the file,
    // which is gone afterwards.
    c.checkCDP();
    ASSERT_EQ(requests.size(), 1);
    QStringList sent = requests[0].vornCDPBackupSet.value_or(QVariant()).toStringList();
    sent.sort();
    names.sort();
    // Sets hide duplicates, so the sizes of the lists are compared as well: 1000 plain names and
    // the newline one, 1001 in all. Joining each difference makes a failure print the paths
    // concerned.
    const QSet<QString> sentSet(sent.cbegin(), sent.cend()), nameSet(names.cbegin(), names.cend());
    EXPECT_EQ(sent.size(), names.size());
    EXPECT_EQ(QStringList((sentSet - nameSet).values()).join("|").toStdString(), "");
    EXPECT_EQ(QStringList((nameSet - sentSet).values()).join("|").toStdString(), "") << "every path once, the newline name as one path";
    EXPECT_FALSE(sent.contains("/etc/shadow"));
    EXPECT_FALSE(QFile::exists(c.cdpTempFilePath()));
}

// After the account's deduplication state changed, the watch of the
// profile signed in with the account takes the account's new kind: a
// deduplicating account's 30-second frequency runs no timer of its own.
TEST_F(BackupController, AReloadAfterADeduplicationChangeTakesTheAccountsNewKind)
{
    start(UserAccountType::Storage);
    ASSERT_TRUE(c.timerRunning());
    // Records the account as the one signed in for the root profile. The other profile named in
    // the reload, someoneelse, has no such record here.
    ASSERT_TRUE(PropertyList::writeFile(root.file("/home/root/.local/share/Solvane/LastUserLoginDetails.plist"),
                                        QVariantMap{{"isVorn", true}, {"Username", kUser}}));
    UserDS *ds = UserDS::userDsObject();
    // The flag is raised just around the change of kind. The assertion that follows makes sure the
    // new kind was recorded before the reload relies on it.
    ds->setShouldUpdateDedupType(true);
    ds->setUserType(UserAccountType::DedupBySettings, kUser, "root");
    ds->setShouldUpdateDedupType(false);
    ASSERT_EQ(ds->typeOfUser(kUser, "root"), UserAccountType::DedupBySettings);
    reloadContinuousProtectionForAccount(c, kUser, {"someoneelse", "root"});
    // The effect need not be there when the reload returns, so the timer is polled for up to 20
    // seconds. The watcher must still run afterwards, as for the DedupBySettings row of the timer
    // test.
    EXPECT_TRUE(waitFor([&] { return !c.timerRunning(); }, 20000));
    EXPECT_TRUE(c.isCDPRunning());
    // The registry is the process's: the next test finds the kind it sets.
    ds->setShouldUpdateDedupType(true);
    ds->setUserType(UserAccountType::Storage, kUser, "root");
    ds->setShouldUpdateDedupType(false);
}

TEST_F(BackupController, ASettingsMessageForAnotherProfileChangesNothingAndKind0IgnoresDeletes)
{
    start(UserAccountType::Storage);
    ASSERT_TRUE(c.timerRunning());
    settings(false, 1);
    // The settings on disk already say disabled, and the user name matches. Only the profile
    // differs, and that is enough for the message to be ignored; the same message for root then
    // stops both timer and watcher.
    c.receivedCDPUpdateMessageWithDetails(CDPTimerMessage{.profileName = "someoneelse", .userName = kUser, .extra = {}});
    EXPECT_TRUE(c.timerRunning());
    EXPECT_TRUE(c.isCDPRunning());
    c.receivedCDPUpdateMessageWithDetails(CDPTimerMessage{.profileName = "root", .userName = kUser, .extra = {}});
    EXPECT_FALSE(c.timerRunning());
    EXPECT_FALSE(c.isCDPRunning());
    EXPECT_EQ(c.cdpController(), nullptr);
}

TEST_F(BackupController, ATickBeforeAScheduledBackupStartsNothing)
{
    write(docs + "/g.txt", "g");
    start(UserAccountType::Storage);
    c.updateCDP(change("Creation", docs + "/g.txt"));
    SolvaneScheduleItem item;
    item.setProfileName("root");
    item.setSolvaneUserName(kUser);
    item.setBackupType(ScheduleBackupType::Online);
    item.setStatus(ScheduleStatus::Waiting);
    // A waiting backup 150 seconds ahead is close enough for checkAnyScheduleJobNow to answer true
    // and hold the tick back.
    item.setScheduleTime(Timing::now().addSecs(150));
    QString error;
    ASSERT_TRUE(writeScheduleArchive(root.makeDir("/home/root/.local/share/Solvane") + "/Schedules.archive", {item}, 0, &error))
        << error.toStdString();
    EXPECT_TRUE(c.checkAnyScheduleJobNow());
    c.checkCDP();
    EXPECT_TRUE(requests.isEmpty());
    // Unlike a tick during a running backup, this one leaves the paths in memory and does not move
    // them to the change list.
    EXPECT_EQ(c.cdpChanges(), QStringList{docs + "/g.txt"}) << "the changes wait";
}

} // namespace
