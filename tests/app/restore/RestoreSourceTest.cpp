// The Restore tab's source choice: the local backup drive is taken only
// while it is mounted and its catalogue is not being re-indexed; taken, the
// tree, its restore set and the restore's request are the drive's, the
// daemon's restore-drive file names it and the search field searches it; a
// new destination drive starts the tab afresh on that drive, a drive gone
// meanwhile or a sign-out leaves the account chosen.
#include "DeviceCheck.h"
#include "EventLoopWait.h"
#include "RemoteViewController.h"
#include "RestoreSource.h"
#include "ScriptedAlertAsker.h"
#include "StandinDriveUpload.h"
#include "TestRoot.h"
#include "catalogue/CatalogueSupport.h"
#include "catalogue/DataBaseWrapper.h"
#include "catalogue/LocalSVDatabaseWrapper.h"
#include "catalogue/DbPathsFile.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

struct Hooks : RestoreTabHooks {
    QString userName() const override { return QStringLiteral("alice"); }
    bool isVornUser() const override { return true; }
    bool isDedupServer() const override { return false; }
    void logOutOnAccountCancel() override {}
    void showEncryptionVerificationFailed() override {}
};

class RestoreSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        HVUtility::setUserTypeWithDedupState(false);
        User::sharedUser()->resetToDefaults();
        User::sharedUser()->setUserName(QStringLiteral("alice"));
        User::sharedUser()->setVornUser(true);
        files()->setSolvaneUserName(QStringLiteral("alice"));
        driveA = root.makeDir(QStringLiteral("/media/alice/DriveA"));
        driveB = root.makeDir(QStringLiteral("/media/alice/DriveB"));
        files()->setLocalRestoreDestinationDrive(driveA, nullptr);
        controller.setHooks(&hooks);
        source.setAsker(&alerts);
        source.setMountCheck([this](const QString &d) { return mounted.contains(d); });
        QObject::connect(&source, &RestoreSource::placeholderChanged, [this](const QString &t) { placeholder = t; });
    }
    void TearDown() override
    {
        files()->resetForTesting();
        User::sharedUser()->resetToDefaults();
    }
    static SVSupportFileManager *files() { return SVSupportFileManager::svFileManager(); }
    static QString fileText(AppFileCode code)
    {
        QFile f(files()->pathForApplicationFile(code));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(none)");
    }
    QStringList alertTexts() const
    {
        QStringList out;
        for (const auto &q : alerts.asked)
            out << q.message;
        return out;
    }

    TestRoot root;
    QString driveA, driveB;
    QSet<QString> mounted;
    Hooks hooks;
    RemoteViewController controller;
    RestoreSource source{&controller};
    ScriptedAlertAsker alerts;
    QString placeholder;
};

} // namespace

TEST_F(RestoreSourceTest, TheDriveIsTakenOnlyWhileItCanBeBrowsed)
{
    // Not mounted: told, the account stays.
    EXPECT_FALSE(source.choose(true));
    EXPECT_FALSE(controller.localSource());
    // Mounted, but its catalogue is being rebuilt.
    mounted << driveA;
    const QString marker = files()->pathForApplicationFile(AppFileCode::DatabaseReIndexingStatusPath);
    ASSERT_FALSE(marker.isEmpty());
    root.writeFile(marker.mid(root.path().size()), "<plist><dict/></plist>");
    ASSERT_TRUE(QFile::exists(marker));
    EXPECT_FALSE(source.choose(true));
    EXPECT_FALSE(controller.localSource());
    EXPECT_EQ(alertTexts(), (QStringList{RestoreSource::kEjected, RestoreSource::kReIndexing}));
    EXPECT_EQ(fileText(AppFileCode::LocalRestoreDestinationDrivePath), "(none)");
    EXPECT_TRUE(placeholder.isEmpty());
    // The rebuild over: taken.
    QFile::remove(marker);
    ASSERT_TRUE(source.choose(true));
    EXPECT_TRUE(controller.localSource());
    EXPECT_EQ(controller.localVolume(), driveA);
    EXPECT_EQ(placeholder, RestoreSource::kSearchLocal);
    EXPECT_EQ(controller.nameHeader(), "  Local Device: [DriveA]");
    EXPECT_EQ(RestoreSource::localTitle(), "Local Device: [DriveA]");
    // The daemon's local restore reads the drive from this file.
    EXPECT_EQ(fileText(AppFileCode::LocalRestoreDestinationDrivePath), driveA);
    // The drive's own restore set, under its volume.
    const RestoreSetSource set = controller.currentSource();
    EXPECT_TRUE(set.isLocal);
    EXPECT_EQ(set.volume, driveA);
    EXPECT_EQ(set.setFile, files()->pathForApplicationFile(AppFileCode::LocalRestoresetPath));
    // The Refresh button: fine while mounted, refused once pulled.
    EXPECT_TRUE(source.refreshAllowed());
    mounted.clear();
    EXPECT_FALSE(source.refreshAllowed());
    EXPECT_EQ(alertTexts().last(), RestoreSource::kEjected);
    EXPECT_TRUE(controller.localSource());
    // Back to the account.
    EXPECT_TRUE(source.choose(false));
    EXPECT_FALSE(controller.localSource());
    EXPECT_FALSE(controller.currentSource().isLocal);
    EXPECT_EQ(controller.nameHeader(), "  My Account");
    EXPECT_EQ(placeholder, RestoreSource::kSearchAccount);
}

// A restore the tab did not start, first seen in progress or retrying:
// one from the drive makes the drive the source (a drive that is gone is
// told, as a choice of the user's would be); one from the account leaves
// the account shown.
TEST_F(RestoreSourceTest, ARestoreFromTheDriveFirstSeenShowsTheDrive)
{
    mounted << driveA;
    struct Case {
        const char *state;
        bool local, mounted;
    };
    for (const Case &c : {Case{"InProgress", true, true}, Case{"Retry", true, true}, Case{"InProgress", false, true},
                          Case{"Retry", true, false}}) {
        SCOPED_TRACE(std::string(c.state) + (c.local ? " drive" : " account") + (c.mounted ? "" : " ejected"));
        source.choose(false);
        alerts.asked.clear();
        if (c.mounted)
            mounted << driveA;
        else
            mounted.clear();
        controller.setMOtherClient(true);
        controller.setMIsLocalDiskRestore(c.local);
        controller.didreceiveProgressMessage(QVariantList{QVariantMap{}, QString::fromLatin1(c.state)});
        EXPECT_TRUE(controller.isRestoreRunning);
        EXPECT_EQ(controller.localSource(), c.local && c.mounted);
        if (c.local && c.mounted)
            EXPECT_EQ(controller.localVolume(), driveA);
        EXPECT_EQ(alertTexts(), c.mounted ? QStringList() : QStringList{RestoreSource::kEjected});
        // Seen before: the next frames leave the source the user keeps.
        source.choose(false);
        controller.didreceiveProgressMessage(QVariantList{QVariantMap{}, QStringLiteral("InProgress")});
        EXPECT_FALSE(controller.localSource());
        controller.didreceiveProgressMessage(QVariantList{QVariantMap{}, QStringLiteral("Cancel")});
    }
}

TEST_F(RestoreSourceTest, ANewDestinationDriveStartsTheTabAfresh)
{
    mounted << driveA << driveB;
    ASSERT_TRUE(source.choose(true));
    // The local pane chose another drive: the tab lists that one.
    files()->setLocalRestoreDestinationDrive(driveB, nullptr);
    source.destinationDriveChanged(driveB);
    EXPECT_TRUE(controller.localSource());
    EXPECT_EQ(controller.localVolume(), driveB);
    EXPECT_EQ(controller.currentSource().volume, driveB);
    EXPECT_EQ(fileText(AppFileCode::LocalRestoreDestinationDrivePath), driveB);
    EXPECT_EQ(controller.nameHeader(), "  Local Device: [DriveB]");
    // A drive that is not there: back to the account.
    mounted.remove(driveA);
    files()->setLocalRestoreDestinationDrive(driveA, nullptr);
    source.destinationDriveChanged(driveA);
    EXPECT_FALSE(controller.localSource());
    EXPECT_EQ(placeholder, RestoreSource::kSearchAccount);
    // The account's tab is not switched by a new drive.
    mounted << driveA;
    source.destinationDriveChanged(driveA);
    EXPECT_FALSE(controller.localSource());
    // A sign-out leaves the account chosen for the next one, and a
    // re-index of the drive is stopped (the page stops its own on this).
    ASSERT_TRUE(source.choose(true));
    QSignalSpy reIndexStops(&source, &RestoreSource::reIndexMustStop);
    source.signedOut();
    EXPECT_EQ(reIndexStops.count(), 1);
    EXPECT_FALSE(controller.localSource());
    EXPECT_EQ(placeholder, RestoreSource::kSearchAccount);
    EXPECT_TRUE(alerts.asked.isEmpty());
}

// The daemon's merge of the drive's pending catalogue updates reaches the
// shown drive's tree over the bus, and the tree is listed anew; the
// account's tree, or a drive that is gone, is left as it is, unasked.
TEST_F(RestoreSourceTest, ACatalogueMergeListsTheShownDriveAnew)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    mounted << driveA;
    ASSERT_TRUE(source.choose(true));
    QSignalSpy listedAnew(&controller, &RemoteViewController::changed);
    QSignalSpy sourceChanged(&source, &RestoreSource::changed);

    // A finished batch in the drive's catalogue folder, merged by the
    // daemon's folder merge, which posts the notice when done.
    const QString folder = root.makeDir(QStringLiteral("/media/alice/DriveA/SolvaneLocal/alice/LDBNEW")) + QLatin1Char('/');
    {
        LocalSVDatabaseWrapper catalogue;
        ASSERT_TRUE(catalogue.initializeDatabaseAtPath(folder, QStringLiteral("alice"), true));
        LocalSVDatabaseWrapper batch;
        ASSERT_TRUE(batch.initializeDatabaseAtPath(folder, QStringLiteral("alice"), false));
        ASSERT_TRUE(batch.insertRecord({QStringLiteral("/Mac/new.txt"), QStringLiteral("2026/01/01 00:00:00"), 3,
                                        QStringLiteral("NA"), QStringLiteral("NA"), false, QStringLiteral("NA"),
                                        QStringLiteral("NA"), 1, QStringLiteral("F"), QStringLiteral("Mac"),
                                        QStringLiteral("e")}));
        batch.commitTransaction();
        batch.unInitializeDatabase();
    }
    DataBaseWrapper merger;
    ASSERT_TRUE(merger.updateMasterDataBase(folder, QStringLiteral("alice")));
    ASSERT_TRUE(sourceChanged.wait(30000)) << "no listing after the merge";
    EXPECT_EQ(sourceChanged.count(), 1);
    EXPECT_GE(listedAnew.count(), 1);   // the tree was replaced
    EXPECT_TRUE(controller.localSource());

    // Unasked, a gone drive is not listed and nobody is alerted; nor is
    // the account's tree cleared.
    listedAnew.clear();
    sourceChanged.clear();
    mounted.clear();
    source.catalogueUpdated();
    EXPECT_EQ(listedAnew.count() + sourceChanged.count(), 0);
    mounted << driveA;
    ASSERT_TRUE(source.choose(false));
    listedAnew.clear();
    sourceChanged.clear();
    source.catalogueUpdated();
    EXPECT_EQ(listedAnew.count() + sourceChanged.count(), 0);
    EXPECT_TRUE(alerts.asked.isEmpty());
    Timing::setClock(nullptr);
}

// The request of a restore from the drive is a local one and names it.
TEST_F(RestoreSourceTest, TheRestoreRequestOfTheDriveIsLocal)
{
    mounted << driveA;
    ASSERT_TRUE(source.choose(true));
    QList<QVariantMap> sent;
    controller.setSender([&](const CoreOperationRequest &r) {
        sent << r.toMap();
        return true;
    });
    // The tree is not listed here: a set saved as the drive's.
    ASSERT_TRUE(RestoreSetFiles(controller.currentSource())
                    .save({RestoreSetItem{QStringLiteral("Mac/docs/a.txt"), true, true, 4, QString()}}));
    controller.refresh();
    controller.setRestoreDestination(root.makeDir(QStringLiteral("/home/alice/to")));
    controller.restoreFileFromServer();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().value("operationType").toInt(), 3);
    EXPECT_EQ(sent.first().value("operationDetailedType").toInt(), 10);
    EXPECT_EQ(sent.first().value("operationData").toMap().value("localBackupDestination").toString(), driveA);
    // No trusted-device check for the drive.
    EXPECT_FALSE(controller.isBusy());
}

#ifdef SVVORN_STANDIN
// A file of the drive backed up twice offers its versions: the drive's
// catalogue names its stored file, whose versions the drive keeps; the
// chosen one is asked of the daemon as a version restore from the drive,
// by its stored file. A drive's folder offers no earlier versions.
TEST_F(RestoreSourceTest, ADrivesFileListsItsVersionsFromTheDrive)
{
    User::sharedUser()->setVornServerIP(QStringLiteral("store1.example"));
    const QString machine = root.makeDir(QStringLiteral("/media/alice/DriveA/SolvaneLocal/alice/Mac"));
    const QString original = root.file(QStringLiteral("/home/alice/docs/needle.txt"));
    const QString list = root.writeFile(QStringLiteral("/tmp/upload"), original.toUtf8());
    StandinDriveUpload upload;
    for (const QByteArray content : {QByteArray("first"), QByteArray("second, longer")}) {
        root.writeFile(QStringLiteral("/home/alice/docs/needle.txt"), content);
        upload = uploadToDrive(QStringLiteral(SVVORN_STANDIN), machine, list);
    }
    ASSERT_FALSE(upload.encName.isEmpty()) << upload.out.toStdString() << upload.err.toStdString();
    {
        Timing::FakeClock clock;   // no real pauses while the catalogue is made
        Timing::setClock(&clock);
        const QString folder = files()->pathForApplicationFile(AppFileCode::LDBLocalFolderOfRestoreSource) + u'/';
        QDir().mkpath(folder);
        LocalSVDatabaseWrapper w;
        ASSERT_TRUE(w.initializeDatabaseAtPath(folder, QStringLiteral("alice"), false));
        ASSERT_TRUE(w.insertRecord({QStringLiteral("/Mac/docs/needle.txt"), QStringLiteral("2026/01/01 00:00:00"), 14,
                                    QStringLiteral("NA"), QStringLiteral("NA"), false, QStringLiteral("NA"),
                                    QStringLiteral("NA"), 2, upload.folderId, QStringLiteral("Mac"), upload.encName}));
        w.commitTransaction();
        w.unInitializeDatabase();
        ASSERT_TRUE(LocalSVDatabaseWrapper().cleanupDatabaseAtPath(folder, QStringLiteral("alice")));
        Timing::setClock(nullptr);
    }
    mounted << driveA;
    ASSERT_TRUE(source.choose(true));
    TreeViewController &tree = *controller.mController();
    controller.fetchchildrenForItem(tree.mRootItem());
    for (const QString &folder : {QStringLiteral("Mac"), QStringLiteral("Mac/docs")}) {
        ASSERT_TRUE(waitFor([&] { return tree.nodeForPath(folder) != nullptr; }, 30000)) << qPrintable(folder);
        controller.fetchchildrenForItem(tree.nodeForPath(folder));
    }
    const QString file = QStringLiteral("Mac/docs/needle.txt");
    ASSERT_TRUE(waitFor([&] { return tree.nodeForPath(file) != nullptr; }, 30000));
    EXPECT_FALSE(controller.offersFolderVersions(QStringLiteral("Mac/docs")));
    ASSERT_TRUE(controller.offersVersions(file));

    controller.setExecutorPath(QStringLiteral(SVVORN_STANDIN));
    controller.loadVersionsOfRow(file);
    ASSERT_TRUE(waitFor([&] { return controller.versions().state() != RestoreVersionList::State::Loading; }, 60000));
    ASSERT_EQ(controller.versions().state(), RestoreVersionList::State::Loaded);
    ASSERT_EQ(controller.versions().choices().size(), 2);
    EXPECT_EQ(controller.versions().choices().at(0).version, 2);
    EXPECT_EQ(controller.versions().choices().at(1).sizeInBytes, 5u);

    QList<QVariantMap> sent;
    controller.setSender([&](const CoreOperationRequest &r) {
        sent << r.toMap();
        return true;
    });
    controller.setAsker(&alerts);
    alerts.answers = {1};
    controller.setRestoreDestination(root.makeDir(QStringLiteral("/home/alice/to")));
    controller.restoreVersion(file, 1);
    ASSERT_EQ(sent.size(), 1) << qPrintable(alertTexts().join(u'|'));
    EXPECT_EQ(sent.first().value("operationType").toInt(), 3);
    EXPECT_EQ(sent.first().value("operationDetailedType").toInt(), 6);
    const QVariantMap data = sent.first().value("operationData").toMap();
    EXPECT_EQ(data.value("versionRestoreFileName").toString(), upload.storedFile());
    EXPECT_EQ(data.value("mpcName").toString(), "Mac");
    EXPECT_EQ(data.value("versionForRestore").toInt(), 1);
    EXPECT_EQ(data.value("OVersionRestoreFileDispalyName").toString(), "needle.txt");
    EXPECT_EQ(data.value("localBackupDestination").toString(), driveA);
}
#endif

// A sign-in keeps an ordinary account's saved restore set and empties a
// deduplicating account's (its rows may be another device's items).
TEST_F(RestoreSourceTest, ASignInEmptiesOnlyADedupAccountsSavedSet)
{
    struct SignIn : Hooks {
        bool dedup = false;
        bool isDedupServer() const override { return dedup; }
    } signIn;
    controller.setHooks(&signIn);
    for (const bool dedup : {false, true}) {
        SCOPED_TRACE(dedup ? "dedup" : "ordinary");
        signIn.dedup = dedup;
        HVUtility::setUserTypeWithDedupState(dedup);
        ASSERT_TRUE(RestoreSetFiles(controller.currentSource())
                        .save({RestoreSetItem{QStringLiteral("docs/a.txt"), true, true, 4, QString()}}));
        controller.initializers();
        EXPECT_EQ(RestoreSetFiles(controller.currentSource()).exists(), !dedup);
        EXPECT_EQ(controller.restoreSet().restoreFiles().isEmpty(), dedup);
        controller.cancelListings();
    }
    controller.setHooks(&hooks);
}

// A deduplicating account's drive keeps a catalogue per device, named in
// the drive's list: the local source offers those devices (by server root,
// this computer's marked and chosen), keeps the device browsed across
// re-reads, and takes a server root into a path only as one plain name.
TEST_F(RestoreSourceTest, ADedupDriveOffersTheDevicesOfItsList)
{
    struct DedupHooks : Hooks {
        bool isDedupServer() const override { return true; }
        QString mpcName() const override { return QStringLiteral("/alice's mac"); }
    } dedupHooks;
    controller.setHooks(&dedupHooks);
    HVUtility::setUserTypeWithDedupState(true);
    mounted << driveA;
    const QString catalogue = driveA + QStringLiteral("/.SolvaneCatalogue/");
    EXPECT_EQ(Catalogue::deviceCatalogueFolderFor(AppFileCode::LDBLocalFolderOfRestoreSource, "root7"),
              catalogue + "LDBNEW/root7/");
    for (const char *unsafe : {"", "..", "a/b"})
        EXPECT_EQ(Catalogue::deviceCatalogueFolderFor(AppFileCode::LDBLocalFolderOfRestoreSource, unsafe), "") << unsafe;

    // No list on the drive: nothing to list, the computer's name alone.
    ASSERT_TRUE(source.choose(true));
    EXPECT_TRUE(source.localDevices().isEmpty());
    EXPECT_EQ(source.localMenu().titles, QStringList{"alice's mac"});
    EXPECT_EQ(source.localMenu().chosen, -1);
    EXPECT_EQ(controller.localDeviceId(), "");

    const QString nick = QStringLiteral("Bob's \"big\" <Mac> & co");
    ASSERT_TRUE(QDir().mkpath(catalogue));
    {
        QFile f(catalogue + "dbpaths.xml");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(DbPathsFile::format({{"rootB", "bbbb", "/LDBNEW/rootB/alice.hvenc", nick},
                                     {"rootX", "xxxx", "/LDBNEW/rootX/alice.hvenc", ""},
                                     {"root7", "7777", "/LDBNEW/root7/alice.hvenc", "Mine"}}));
    }
    // Without the device-information file: the first device, unmarked.
    EXPECT_TRUE(source.refreshAllowed());
    const QList<QPair<QString, QString>> devices{{"rootB", nick}, {"root7", "Mine"}};
    EXPECT_EQ(source.localDevices(), devices);
    EXPECT_EQ(source.localMenu().titles, (QStringList{nick, "Mine"}));
    EXPECT_EQ(controller.localDeviceId(), "rootB");
    EXPECT_EQ(controller.mRestoreDeviceId(), "rootB");

    // This computer's device (its server root) is marked; the browsed one
    // stays chosen across a re-read, a fresh choice takes this computer's.
    ASSERT_TRUE(PropertyList::writeFile(DeviceCheck::deviceInfoPath("alice"),
                                        QVariantMap{{"device_id", "wrapped7"}, {"server_root", "root7"}}));
    EXPECT_TRUE(source.refreshAllowed());
    EXPECT_EQ(source.localMenu().titles, (QStringList{nick, "Mine (This Computer)"}));
    EXPECT_EQ(controller.localDeviceId(), "rootB");
    source.signedOut();
    ASSERT_TRUE(source.choose(true));
    EXPECT_EQ(controller.localDeviceId(), "root7");
    EXPECT_EQ(source.localMenu().chosen, 1);

    // Picking the device shown keeps the restore set, another one does not
    // (the page then empties it).
    EXPECT_FALSE(source.chooseLocalDevice(1));
    EXPECT_TRUE(source.chooseLocalDevice(0));
    EXPECT_EQ(controller.localDeviceId(), "rootB");
    EXPECT_EQ(controller.localNickName(), nick);
    EXPECT_FALSE(source.chooseLocalDevice(2));
    EXPECT_EQ(controller.localDeviceId(), "rootB");
    // Online the account's device is browsed again.
    EXPECT_TRUE(source.choose(false));
    EXPECT_EQ(controller.mRestoreDeviceId(), controller.devices()->restoreDeviceId());
    EXPECT_TRUE(alerts.asked.isEmpty());
}

// The drive pop-up: the local pane's drives without ".DS_Store"; a pick
// drops the local restore set of the drive left behind (also when the same
// drive is picked again), makes the picked drive the source, and is
// refused while a re-index runs on the local source.
TEST_F(RestoreSourceTest, APickedDriveBecomesTheSourceAndDropsTheOldSet)
{
    source.setDriveList([this] {
        return QList<RestoreSource::Drive>{{"DriveA", driveA}, {".DS_Store", driveA + "/.DS_Store"}, {"DriveB", driveB}};
    });
    EXPECT_EQ(source.drives(), (QList<RestoreSource::Drive>{{"DriveA", driveA}, {"DriveB", driveB}}));
    mounted << driveA << driveB;
    ASSERT_TRUE(source.choose(true));
    const auto saveSet = [this] {
        return RestoreSetFiles(controller.currentSource())
            .save({RestoreSetItem{QStringLiteral("Mac/docs/a.txt"), true, true, 4, QString()}});
    };
    ASSERT_TRUE(saveSet());
    ASSERT_TRUE(source.chooseDrive(driveA));
    EXPECT_TRUE(RestoreSetFiles(RestoreSetSource::current(true, false, driveA)).readDictionary().isEmpty());
    ASSERT_TRUE(saveSet());
    ASSERT_TRUE(source.chooseDrive(driveB));
    EXPECT_TRUE(RestoreSetFiles(RestoreSetSource::current(true, false, driveA)).readDictionary().isEmpty());
    EXPECT_TRUE(controller.localSource());
    EXPECT_EQ(controller.localVolume(), driveB);
    EXPECT_EQ(fileText(AppFileCode::LocalRestoreDestinationDrivePath), driveB);
    EXPECT_EQ(RestoreSource::localTitle(), "Local Device: [DriveB]");
    // A re-index under way: told, the drive stays.
    const QString marker = files()->pathForApplicationFile(AppFileCode::DatabaseReIndexingStatusPath);
    root.writeFile(marker.mid(root.path().size()), "<plist><dict/></plist>");
    EXPECT_FALSE(source.chooseDrive(driveA));
    EXPECT_EQ(alertTexts(), QStringList{RestoreSource::kReIndexing});
    EXPECT_EQ(controller.localVolume(), driveB);
    QFile::remove(marker);
    // Picked while the account is shown: remembered for the local source.
    ASSERT_TRUE(source.choose(false));
    ASSERT_TRUE(source.chooseDrive(driveA));
    EXPECT_FALSE(controller.localSource());
    ASSERT_TRUE(source.choose(true));
    EXPECT_EQ(controller.localVolume(), driveA);
}

// The refresh guide hides itself 10 s after its latest showing, and never
// shows over a snapshot view.
TEST_F(RestoreSourceTest, TheRefreshGuideHidesTenSecondsAfterItsLatestShowing)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    controller.displayRefreshGuide(true);
    EXPECT_TRUE(controller.refreshGuideShown());
    clock.advance(6000);
    controller.displayRefreshGuide(true);
    clock.advance(6000);
    EXPECT_TRUE(controller.refreshGuideShown()) << "the first showing's hide is not the latest's";
    clock.advance(4000);
    EXPECT_FALSE(controller.refreshGuideShown());
    controller.isSnapShotForDedup = true;
    controller.displayRefreshGuide(true);
    EXPECT_FALSE(controller.refreshGuideShown());
    Timing::setClock(nullptr);
}
