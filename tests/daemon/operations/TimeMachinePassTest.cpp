// A backup whose set holds a Time Machine store saves the store's extended
// attributes into lists of their own and sends them beside it.
#include "operations/SolvaneCoreOperationManager.h"
#include "CoreOperationsTestContext.h"

#include "db/Database.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "processes/Backup.h"
#include "platform/PropertyList.h"
#include "xattr/SVXattrBackupManager.h"

#include "FixtureMountTable.h"
#include "TestRoot.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// One row of the table below. Both lists hold paths without the test root, which is added just
// before the call, and an empty wantStores means that no store may be found.
struct StoreCase {
    const char *what;
    QStringList set;       // below the test root
    QStringList wantStores; // below the test root
};

TEST(TimeMachineStores, EntriesAreReducedToTheirStore)
{
    TestRoot root;
    const QString disk = root.makeDir("/media/u/Disk");
    root.makeDir("/media/u/Disk/Backups.backupdb/Mac/2020-01-01");
    root.makeDir("/media/u/Disk/Backups.backupdb/Mac/2020-02-01");
    root.makeDir("/media/u/Other/OldBackups.backupdb.zip/inner");
    root.makeDir("/home/u/docs");
    const QStringList roots{root.file("/media/%@")};
    // Puts the test root before each path, keeping order and duplicates. The set and the expected
    // stores both go through it, so the comparison is between full paths.
    auto under = [&](const QStringList &paths) {
        QStringList out;
        for (const QString &p : paths)
            out << root.file(p);
        return out;
    };
    const QString store = "/media/u/Disk/Backups.backupdb";
    // The result is one store for each set entry that lies in or holds one, in the order of the
    // set, and it is not made unique: the two snapshot folders of one store give that store twice.
    // The first and fourth rows guard the match by whole folder name, since /media/u/Other holds
    // only OldBackups.backupdb.zip, which contains the store's name but is no store.
    const StoreCase cases[] = {
        {"no store in the set", {"/home/u/docs", "/media/u/Other"}, {}},
        {"a volume holding a store", {"/media/u/Disk"}, {store}},
        {"entries deep inside one store", {"/media/u/Disk/Backups.backupdb/Mac/2020-01-01",
                                           "/media/u/Disk/Backups.backupdb/Mac/2020-02-01"}, {store, store}},
        {"the name only inside a longer one", {"/media/u/Other/OldBackups.backupdb.zip/inner"}, {}},
        {"the store itself", {store}, {store}},
    };
    for (const StoreCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SolvaneCoreOperationManager::timeMachineStores(under(c.set), roots), under(c.wantStores));
    }
    Q_UNUSED(disk);
}

// Fills in the run control of the manager with empty bodies, so that a test can call the Time
// Machine pass directly. The two questions about engine processing answer true, so this class
// never holds back a step. The pass and the completion handling are not overridden here and are
// what the tests exercise.
class PassManager : public SolvaneCoreOperationManager {
public:
    // The test drives the manager itself: nothing starts or stops a run.
    void startOperationExecutionWithDetails(const CoreOperationRequest &) override {}
    void cancelOperation() override {}
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return true; }
    void localBackupDestinationEjectedDuringRestore() override {}
    void restoreDestinationEjectedDuringRestore() override {}
};

// Gives each test a fresh root with one home, an account file and a store with a single item, Mac,
// that carries one extended attribute. The root is declared before the manager and is therefore
// destroyed after it, so the folders outlive whatever the manager still holds.
class TimeMachinePass : public ::testing::Test {
protected:
    void SetUp() override
    {
        SolvaneUserData user;
        user.setUserName(QStringLiteral("tm@example.com"));
        user.setMpcName(QStringLiteral("MyComputer"));
        manager.setUserObject(user);
        manager.setContext(processOperationsContext());
        manager.setProfile(profile);
        // The manager gets the shared pointer, and the tests go on changing the same object
        // afterwards: the set, the operation type and the state are all filled in after this call.
        manager.setOperationData(data);
        // Type 0 is a backup to the account's storage; the local drive test below switches to 1.
        data->setOperationType(0);
        root.makeDir("/home/" + profile);
        // A storage account without deduplication: its lists go up by the
        // plain utility.
        root.writeFile("/home/" + profile + "/.local/share/Solvane/Accounts/tm@example.com/UserInfo.plist",
                       PropertyList::toData(QVariantMap{{"dedup", "off"}, {"Username", "tm@example.com"}}));
        store = root.makeDir("/home/" + profile + "/Backups.backupdb");
        root.makeDir("/home/" + profile + "/Backups.backupdb/Mac");
        root.writeFile("/home/" + profile + "/Backups.backupdb/Mac/.snapshot", "x");
        ::setxattr(QFile::encodeName(store + "/Mac").constData(), "user.tm", "v1", 2, 0);
    }
    // The folder the pass is expected to use, spelled out here on its own so that a change of the
    // layout shows up as a failure. It depends on the profile and the account name, so two
    // managers with the same pair share it.
    QString passFolder() const
    {
        return root.file("/var/lib/solvane/core-runs/" + profile + "/tm@example.com/Operation/TimeMachine");
    }

    TestRoot root;
    const QString profile = QStringLiteral("tmprofile");
    QString store;
    std::shared_ptr<SolvaneOperationDataModel> data = std::make_shared<SolvaneOperationDataModel>();
    PassManager manager;
};

TEST_F(TimeMachinePass, EachStoreGetsItsListsInAFolderOfItsOwn)
{
    // Both entries lead to the same store, the first from inside it. Two folders are still
    // expected, and both must hold the same list, which is why the loop below can look for Mac in
    // each.
    data->setOperationSet({store + "/Mac", store});
    // A stale folder of an earlier pass goes.
    QDir().mkpath(passFolder() + "/stale");
    const QStringList made = manager.initiateTimeMachineBackup();
    // The second folder is called 12, not 2, so the folder name must not be read as a count of the
    // stores.
    ASSERT_EQ(made, (QStringList{passFolder() + "/1", passFolder() + "/12"}));
    EXPECT_FALSE(QFileInfo::exists(passFolder() + "/stale"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(passFolder()).constData(), &st), 0);
    // The mask keeps the set-user, set-group and sticky bits as well as the permissions, so the
    // mode has to be exactly 0700 and not merely closed to others.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (const QString &folder : made) {
        const QVariantMap list = PropertyList::readFile(XattrBackupManagerBase::listPath(folder, "Mac")).toMap();
        // The attribute was set as user.tm but is listed as tm, without the user. prefix. Its
        // value is exactly the two bytes of v1, since SetUp passed a length that leaves out the
        // terminating zero.
        EXPECT_EQ(list.value("Mac").toMap().value("tm").toByteArray(), "v1") << folder.toStdString();
    }
    // The destination is the machine's name as the top folder followed by the store's full path,
    // whose own leading slash separates the two.
    EXPECT_EQ(manager.destinationPathForTimeMachineBackup(store), "/MyComputer" + store);
    const auto attributes = manager.attributeBackupManager();
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->UserName(), "tm@example.com");
    EXPECT_TRUE(attributes->isVornUser());
    EXPECT_FALSE(attributes->isLocalBackup());
}

// A private-key account's lists go up with its own key, a scheduled run's
// as an interactive one's.
TEST_F(TimeMachinePass, TheListsGoUpWithTheAccountsKeyHoweverTheRunStarted)
{
    // This replaces the whole user from SetUp, which had no key, so the name and the machine have
    // to be given again.
    SolvaneUserData user;
    user.setUserName(QStringLiteral("tm@example.com"));
    user.setMpcName(QStringLiteral("MyComputer"));
    user.setEncodedPrivKey(QStringLiteral("the account's key"));
    manager.setUserObject(user);
    data->setOperationSet({store});
    // Both start types run on one manager, so the second round also shows that a pass can follow
    // another. The attribute manager is fetched anew in each round because it belongs to the pass
    // just made.
    for (const CoreOperationStartType start :
         {CoreOperationStartType::InteractiveStartType, CoreOperationStartType::ScheduleStartType}) {
        SCOPED_TRACE(int(start));
        data->setOperationStartType(start);
        ASSERT_EQ(manager.initiateTimeMachineBackup().size(), 1);
        const auto attributes = manager.attributeBackupManager();
        ASSERT_TRUE(attributes);
        // The upload has to end before the next round, as a new pass clears the pass folder from
        // which the lists are sent.
        attributes->waitForUpload();
        EXPECT_FALSE(attributes->isDefaultKey());
        // Despite its name, privateKeyPath gives back the key text set on the user, not the path
        // of a file.
        EXPECT_EQ(attributes->privateKeyPath(), QStringLiteral("the account's key"));
    }
}

TEST(LocalUploadForms, TheOriginAndTheMachineFolderOfALocalDestination)
{
    struct Case {
        const char *destination, *user, *origin, *portable;
    };
    const Case cases[] = {
        {"/media/u/d/SolvaneLocal/a@x.com/Desk/Desk/Users/s/Backups.backupdb", "a@x.com", "/Desk/Desk/Users/s/Backups.backupdb",
         "/media/u/d/SolvaneLocal/a@x.com/Desk"},
        // A second occurrence ends the origin; the machine folder is below the last.
        {"/m/a@x.com/Desk/in/a@x.com/more", "a@x.com", "/Desk/in/", "/m/a@x.com/Desk/in/a@x.com/more"},
        {"/m/SolvaneLocal/other/Desk", "a@x.com", "", ""},
        // The account's folder itself: a machine folder named like the account.
        {"/m/SolvaneLocal/a@x.com", "a@x.com", "", "/m/SolvaneLocal/a@x.com/a@x.com"},
        {"/m/SolvaneLocal/a@x.com/", "a@x.com", "/", "/m/SolvaneLocal/a@x.com/a@x.com"},
        // A folder merely starting with the name is not the account's.
        {"/m/a@x.com.old/Desk", "a@x.com", ".old/Desk", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.destination);
        EXPECT_EQ(Backup::originPathFor(c.destination, c.user), QString::fromUtf8(c.origin));
        EXPECT_EQ(Backup::portableDestinationFor(c.destination, c.user), QString::fromUtf8(c.portable));
    }
}

#ifdef SVVORN_STANDIN
// A local backup's lists go to the drive through the utility, and each one
// it stored is entered in the drive's index beside the store, where a
// restore from the drive finds it.
TEST_F(TimeMachinePass, ALocalBackupsListsAreStoredOnTheDriveAndEnteredInItsIndex)
{
    const QString utility = root.file("/usr/lib/solvane/svvorn");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(utility).path()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SVVORN_STANDIN), utility));
    ASSERT_TRUE(QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner));
    const QString drive = root.makeDir("/media/" + profile + "/drive");
    ASSERT_TRUE(useFixtureMountTable(root, drive));
    // The layout is that of a local destination: the account's folder, then the machine's. The
    // same path is handed over below as the destination of the engine.
    const QString machine = root.makeDir("/media/" + profile + "/drive/SolvaneLocal/tm@example.com/MyComputer");
    data->setOperationType(1);
    data->setLocalBackupDrivePath(drive);
    data->setDestinationForEngine(machine);
    data->setOperationSet({store});

    // The home is the user's, as a real one is: root's utility still
    // runs, since the lists lie in a folder of root's alone.
    ASSERT_EQ(::chown(QFile::encodeName(Paths::homeFolder(profile)).constData(), 65534, 65534), 0);
    ASSERT_EQ(manager.initiateTimeMachineBackup().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(Paths::homeFolder(profile) + "/.local/share/Solvane/Root/tm@example.com/TimeMachine"));
    const auto attributes = manager.attributeBackupManager();
    ASSERT_TRUE(attributes);
    attributes->waitForUpload();
    // The volume sources are set through a static call and not held by the fixture, so they are
    // emptied again for later tests. This comes after the wait, since the upload may still look up
    // the drive.
    Volumes::setSources({});
    EXPECT_TRUE(attributes->lastError().isEmpty()) << attributes->lastError().toStdString();
    // One attempt means that the first try succeeded, which an empty last error alone would not
    // show.
    EXPECT_EQ(attributes->attempts(), 1);

    // The list of the store's one item, stored under the machine folder.
    QStringList sidecars;
    // Collects each checksum file as folder/name, the same form that is built from the index rows
    // below, so that disk and index can be compared as text. Hidden files are included so that a
    // stored name starting with a dot is not missed.
    for (const QString &folder : QDir(machine).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString &name : QDir(machine + "/" + folder).entryList({"*_.chk"}, QDir::Files | QDir::Hidden))
            sidecars << folder + "/" + name;
    ASSERT_EQ(sidecars.size(), 1) << sidecars.join(", ").toStdString();

    Database index(drive + "/.SolvaneCatalogue/tm@example.com/tm@example.com.hvenc");
    ASSERT_TRUE(index.open());
    ResultSet rows = index.executeQuery(QStringLiteral(
        "SELECT d.NAME, f.NAME, f.FOLDER_ID, f.MPC, f.ENC_NAME FROM hvfile f JOIN hvfolder d USING (DIRID)"));
    QStringList entries;
    // Glues each row into one text: folder name, file name, a space, folder id and stored name
    // with _.chk, a space, machine.
    while (rows.next())
        entries << rows.stringForColumnIndex(0) + rows.stringForColumnIndex(1) + " " + rows.stringForColumnIndex(2) + "/"
                       + rows.stringForColumnIndex(4) + "_.chk " + rows.stringForColumnIndex(3);
    // The size is asserted before first() is called, which must not be done on an empty list.
    ASSERT_EQ(entries.size(), 1);
    // The index keeps names inside single quotes, so folder and file meet as two quotes in a row:
    // '/MyComputer.../' followed by '.__Mac.idxlist'. This check and the next one together cover
    // the whole text.
    EXPECT_TRUE(entries.first().startsWith("'/MyComputer" + store + "/''.__Mac.idxlist'")) << entries.first().toStdString();
    EXPECT_TRUE(entries.first().endsWith(" " + sidecars.first() + " MyComputer")) << entries.first().toStdString();
}
#endif

TEST_F(TimeMachinePass, AStoppedBackupRunsNoPassAFailedOneDoes)
{
    data->setOperationSet({store});
    data->setOperationCurrentState(SolvaneOperationDataModel::kStopped);
    manager.updateControllerWithOperationCompletion();
    // The pass folder must not even exist here. That also makes the last check meaningful, because
    // the second manager uses the same folder and only its pass can have made it.
    EXPECT_FALSE(QFileInfo::exists(passFolder()));

    // A separate manager with data of its own keeps anything left from the stopped run out of the
    // failed one.
    auto failed = std::make_shared<SolvaneOperationDataModel>();
    failed->setOperationType(0);
    failed->setOperationSet({store});
    failed->setOperationCurrentState(SolvaneOperationDataModel::kFailed);
    PassManager other;
    SolvaneUserData user;
    user.setUserName(QStringLiteral("tm@example.com"));
    other.setUserObject(user);
    other.setContext(processOperationsContext());
    other.setProfile(profile);
    other.setOperationData(failed);
    // The pass is started by the completion itself; the test does not call it.
    other.updateControllerWithOperationCompletion();
    EXPECT_TRUE(QFileInfo::exists(passFolder() + "/1"));
}

} // namespace
