// The storage-command controllers on a local backup destination: listing,
// get-info and folder size answered from a real catalogue file, the
// failures of a missing or unreadable catalogue, and the Wi-Fi mirror walk.
#include "TestRoot.h"

#include "catalogue/CatalogueSupport.h"
#include "catalogue/LocalSVDatabaseWrapper.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/VornItemControllers.h"
#include "vorn/VornListingController.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "EventLoopWait.h"

namespace {

// Counts the listing controller's callbacks. ends() adds both outcomes, so a wait stops on failure
// as well as success, and a test then checks which of the two it was.
struct Listing : VornListingControllerDelegateProtocol {
    int started = 0, finished = 0, failed = 0;
    QString deviceId;
    void fileListingDidStart(QObject *) override { ++started; }
    void fileListingDidFinishSuccessfully(QObject *) override { ++finished; }
    void fileListingDidFailWithError(QObject *) override { ++failed; }
    // Failures with and without a text feed the same counter, so a test sees the failure whichever
    // overload the controller picks.
    void fileListingDidFailWithError(const QString &, QObject *) override { ++failed; }
    QString mRestoreDeviceId() const override { return deviceId; }
    int ends() const { return finished + failed; }
};

// One recorder for both the folder-size and the get-info controller. Their result callbacks differ
// only in the sender's type, VornFolderSizeController or QObject, so both pairs are overridden and
// write the same fields.
struct Sizes : VornFolderSizeControllerDelegateProtocol, VornGetInfoControllerDelegateProtocol {
    QVariantMap output;
    QString error;
    int finished = 0, failed = 0;
    void FolderSizeCalculationDidFinishSuccessfully(VornFolderSizeController *, const QVariantMap &o) override
    {
        output = o;
        ++finished;
    }
    void FolderSizeCalculationDidFailWithError(const QString &e, VornFolderSizeController *) override
    {
        error = e;
        ++failed;
    }
    void FolderSizeCalculationDidFinishSuccessfully(QObject *, const QVariantMap &o) override
    {
        output = o;
        ++finished;
    }
    void FolderSizeCalculationDidFailWithError(const QString &e, QObject *) override
    {
        error = e;
        ++failed;
    }
    // The two property callbacks are left empty. A request that answered through them would leave
    // ends() at 0 and fail its wait.
    void didFetchProperties(const QVariantMap &, const QString &) override {}
    void unableToFetchPropertiesforFile(const QString &, const QString &) override {}
    int ends() const { return finished + failed; }
};

// Turns each entry into "name:type", such as "a.txt:F", in the order received, so one list
// comparison checks names, kinds and order together.
QStringList names(const QList<ListingEntry> &entries)
{
    QStringList out;
    for (const ListingEntry &e : entries)
        out << e.value(QStringLiteral("FileName")).toString() + QLatin1Char(':') + e.value(QStringLiteral("FileType")).toString();
    return out;
}

// Gives each test a signed-in user and an empty local drive. Tests queue rows with add(), write
// them to disk with writeCatalogue(), and then query them through list(), size() or a controller
// of their own.
class CatalogueBranchesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("SOLVANE_TIME_SCALE", "100");
        Program::setKind(ProgramKind::Application);
        HVUtility::setUserTypeWithDedupState(false);
        User *user = User::sharedUser();
        user->resetToDefaults();
        user->setUserName(QStringLiteral("alice"));
        drive = root.makeDir(QStringLiteral("/media/alice/Drive"));
        SVSupportFileManager *files = SVSupportFileManager::svFileManager();
        files->setSolvaneUserName(QStringLiteral("alice"));
        // The same drive serves as restore and as backup destination.
        // MissingOrUnreadableCatalogueFailsEveryRequest later clears the restore one alone.
        files->setLocalRestoreDestinationDrive(drive, nullptr);
        files->setDestinationDrive(drive);
        // The slash appended to this path is needed: breakCatalogue() and writeCatalogue() join
        // file names straight onto the folder.
        folder = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LDBLocalFolder)
                 + QLatin1Char('/');
    }
    void TearDown() override
    {
        // The environment, the account type and the two shared objects outlive the fixture, so
        // they are put back here; otherwise the next test in the process would start with this
        // one's state.
        qunsetenv("SOLVANE_TIME_SCALE");
        HVUtility::setUserTypeWithDedupState(false);
        SVSupportFileManager::svFileManager()->resetForTesting();
        User::sharedUser()->resetToDefaults();
    }
    // Queues one row of twelve columns; nothing reaches the disk before writeCatalogue(). The last
    // column is derived from the path, so "/Mac/docs/a.txt" gets "enc_a.txt".
    void add(const QString &path, qint64 size, const QString &lmd = QStringLiteral("2026/03/04 05:06:07"))
    {
        records << QVariantList{path, lmd, size, QStringLiteral("NA"), QStringLiteral("NA"), false,
                                QStringLiteral("NA"), QStringLiteral("NA"), 1, QStringLiteral("F1"),
                                QStringLiteral("Mac"), QStringLiteral("enc_") + QFileInfo(path).fileName()};
    }
    // Builds the catalogue in two steps: the queued rows go into a temporary database, which is
    // then merged into the account's catalogue in the same folder. It returns void because the
    // ASSERT macros need that, and a failed one leaves this helper, not the calling test.
    void writeCatalogue(const QString &at)
    {
        Timing::FakeClock clock;
        Timing::setClock(&clock);
        LocalSVDatabaseWrapper w;
        ASSERT_TRUE(w.initializeDatabaseAtPath(at, QStringLiteral("alice"), false));
        for (const QVariantList &r : std::as_const(records))
            ASSERT_TRUE(w.insertRecord(r));
        // Commit and close come before the merge, which opens the temporary file by its path.
        w.commitTransaction();
        w.unInitializeDatabase();
        // Deduplicating accounts keep the temporary database's first name.
        const QString temp = QDir(at).entryList({QStringLiteral("*.hvt*")}).value(0);
        // value(0) yields an empty string when no file matches. Without this check the merge would
        // be given the bare folder as its source.
        ASSERT_FALSE(temp.isEmpty());
        ASSERT_TRUE(LocalSVDatabaseWrapper().mergeDatabase(at + temp, at, QStringLiteral("alice")));
        // The fake clock is a local object, so its pointer is withdrawn before the function
        // returns.
        Timing::setClock(nullptr);
    }
    // The tree the expectations are worked out from: docs holds 100 + 20 bytes directly and 3 more
    // one level down, and two folders differ only in case.
    void standardCatalogue()
    {
        add(QStringLiteral("/Mac/docs/a.txt"), 100);
        add(QStringLiteral("/Mac/docs/b.txt"), 20);
        add(QStringLiteral("/Mac/docs/deep/c.txt"), 3);
        add(QStringLiteral("/Mac/A/upper.txt"), 7);
        add(QStringLiteral("/Mac/a/lower.txt"), 9);
        // An apostrophe ends a string literal in SQL, so this folder shows whether a name
        // containing one can still be looked up.
        add(QStringLiteral("/Mac/it's/quote.txt"), 5);
        writeCatalogue(folder);
    }
    void breakCatalogue()
    {
        // writeFile() takes paths as seen from the test root, hence unrooted(). The file gets the
        // account's catalogue name but plain text as its content.
        root.writeFile(Paths::unrooted(folder) + QStringLiteral("alice.hvenc"), "this is not a database and cannot be opened");
    }
    // Runs one listing to its end and returns the entries as text. It needs a fresh delegate: one
    // that already counted an end would satisfy the wait before this request had answered.
    QStringList list(const QString &path, Listing &delegate)
    {
        VornListingController controller;
        controller.setDelegate(&delegate);
        controller.setPathRoot(path);
        // With true the answer comes from the catalogue on the local drive. VornCommandsTest
        // passes false to run the utility instead.
        controller.startListing(true);
        EXPECT_TRUE(waitFor([&] { return delegate.ends() == 1; }));
        return names(controller.fileList());
    }
    // Runs one local folder-size request and, like list(), needs a fresh delegate. After a failure
    // the returned map is empty, because the failure callbacks set only the error text.
    QVariantMap size(const QString &path, Sizes &delegate)
    {
        VornFolderSizeController controller;
        controller.setDelegate(&delegate);
        controller.setFilePath(path);
        controller.startLocalFolderSizeCalculation();
        EXPECT_TRUE(waitFor([&] { return delegate.ends() == 1; }));
        return delegate.output;
    }

    TestRoot root;
    QString drive;
    QString folder;
    // Rows add up over the test. writeCatalogue() does not clear them, so a second call would
    // write the earlier rows again.
    QList<QVariantList> records;
};

TEST_F(CatalogueBranchesTest, ListingGivesFoldersThenFilesOfOneFolder)
{
    standardCatalogue();
    // Folders are expected as full paths with a closing slash, files as bare names. In docs, the
    // file c.txt shows up only through its folder "/Mac/docs/deep/".
    struct Case {
        QString root;
        QStringList entries;
    } cases[] = {
        {QStringLiteral(""), {QStringLiteral("/Mac/:D")}},
        {QStringLiteral("/Mac/docs"),
         {QStringLiteral("/Mac/docs/deep/:D"), QStringLiteral("a.txt:F"), QStringLiteral("b.txt:F")}},
        // Linux names are case-sensitive: "A" and "a" are two folders.
        {QStringLiteral("/Mac/A"), {QStringLiteral("upper.txt:F")}},
        {QStringLiteral("/Mac/it's"), {QStringLiteral("quote.txt:F")}},
        // A folder that holds nothing is a result without entries.
        {QStringLiteral("/Mac/nothing"), {}},
    };
    for (const Case &c : cases) {
        Listing delegate;
        EXPECT_EQ(list(c.root, delegate), c.entries) << c.root.toStdString();
        EXPECT_EQ(delegate.started, 1);
        EXPECT_EQ(delegate.finished, 1) << c.root.toStdString();
    }
    // The entries carry what the browser shows.
    Listing delegate;
    VornListingController controller;
    controller.setDelegate(&delegate);
    controller.setPathRoot(QStringLiteral("/Mac/docs"));
    controller.startListing(true);
    ASSERT_TRUE(waitFor([&] { return delegate.ends() == 1; }));
    // Index 1 is a.txt, since the folder deep comes first at index 0.
    const ListingEntry a = controller.fileList().at(1);
    EXPECT_EQ(a.value(QStringLiteral("FileSize")).toString(), QStringLiteral("100"));
    EXPECT_EQ(a.value(QStringLiteral("FileModificationDate")).toString(), QStringLiteral("2026/03/04 05:06:07"));
}

// Goes through three states of the drive. The order matters: the first block needs a drive without
// a catalogue, so breakCatalogue() has to follow it.
TEST_F(CatalogueBranchesTest, MissingOrUnreadableCatalogueFailsEveryRequest)
{
    // No catalogue on the drive: each request fails, and nothing is created.
    {
        Listing listing;
        EXPECT_TRUE(list(QStringLiteral("/Mac"), listing).isEmpty());
        EXPECT_EQ(listing.failed, 1);
        Sizes sizes;
        size(QStringLiteral("/Mac"), sizes);
        EXPECT_EQ(sizes.failed, 1);
        EXPECT_EQ(sizes.error, QStringLiteral("LDB cannot be accessed"));
        // Checked after both a listing and a size request, because opening a database for reading
        // can easily create its folder as a side effect.
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
    // A file that is not a catalogue (or another key's) is not read.
    breakCatalogue();
    {
        Listing listing;
        list(QStringLiteral("/Mac"), listing);
        EXPECT_EQ(listing.failed, 1);
        Sizes sizes;
        size(QStringLiteral("/Mac"), sizes);
        EXPECT_EQ(sizes.error, QStringLiteral("LDB cannot be accessed"));
        VornGetInfoController info;
        Sizes infoSizes;
        info.setDelegate(&infoSizes);
        info.getLocalInfoForPath(QStringLiteral("/Mac/docs/a.txt"), true);
        ASSERT_TRUE(waitFor([&] { return infoSizes.ends() == 1; }));
        EXPECT_EQ(infoSizes.error, QStringLiteral("LDB cannot be accessed"));
    }
    // No drive chosen at all.
    SVSupportFileManager::svFileManager()->setLocalRestoreDestinationDrive(QString(), nullptr);
    // The backup destination from SetUp is still set at this point, so the expected failure also
    // shows that it does not stand in for the missing restore drive.
    Listing listing;
    list(QStringLiteral("/Mac"), listing);
    EXPECT_EQ(listing.failed, 1);
}

TEST_F(CatalogueBranchesTest, GetInfoAndFolderSizeFromTheCatalogue)
{
    standardCatalogue();
    // Folder totals: the folder and everything below it, by folder boundary.
    Sizes docs;
    const QVariantMap totals = size(QStringLiteral("/Mac/docs"), docs);
    EXPECT_EQ(totals.value(QStringLiteral("Status")).toString(), QStringLiteral("Success"));
    // 100 + 20 + 3 = 123, so the file in deep is included. The count of 3 covers files only; the
    // folder deep adds nothing to it.
    EXPECT_EQ(totals.value(QStringLiteral("fileSize")).toDouble(), 123.0);
    EXPECT_EQ(totals.value(QStringLiteral("FileCount")).toString(), QStringLiteral("3"));
    // An empty folder is a result of zero.
    Sizes empty;
    const QVariantMap none = size(QStringLiteral("/Mac/nothing"), empty);
    // A folder without rows finishes with count 0. That keeps it apart from the unreadable
    // catalogue, which ends in a failure.
    EXPECT_EQ(empty.finished, 1);
    EXPECT_EQ(none.value(QStringLiteral("FileCount")).toString(), QStringLiteral("0"));

    struct Case {
        QString path;
        // Passed as the second argument of getLocalInfoForPath(). It is true in the rows that name
        // a file, which are checked for a modification date, and false in the rows that name a
        // folder, which are checked for a count.
        bool isFolder;
        QString size;     // null: the request fails
        QString count;
    } cases[] = {
        {QStringLiteral("/Mac/docs/a.txt"), true, QStringLiteral("100"), QString()},
        {QStringLiteral("/Mac/a"), false, QStringLiteral("9.0"), QStringLiteral("1")},
        {QStringLiteral("/Mac/A"), false, QStringLiteral("7.0"), QStringLiteral("1")},
        {QStringLiteral("/Mac/docs/missing.txt"), true, QString(), QString()},
    };
    for (const Case &c : cases) {
        VornGetInfoController info;
        Sizes delegate;
        info.setDelegate(&delegate);
        info.getLocalInfoForPath(c.path, c.isFolder);
        ASSERT_TRUE(waitFor([&] { return delegate.ends() == 1; })) << c.path.toStdString();
        // For an ordinary account the item's path comes back unchanged; the deduplicating test
        // below sees a nick name in its place.
        EXPECT_EQ(info.mPathForItem(), c.path);
        // isNull() rather than isEmpty(): a null size is the table's mark for a request that must
        // fail.
        if (c.size.isNull()) {
            EXPECT_EQ(delegate.failed, 1) << c.path.toStdString();
            continue;
        }
        ASSERT_EQ(delegate.finished, 1) << c.path.toStdString();
        // The text differs by kind: a file's size reads "100", a folder's total "9.0". Comparing
        // strings pins both forms.
        EXPECT_EQ(delegate.output.value(QStringLiteral("fileSize")).toString(), c.size) << c.path.toStdString();
        if (c.isFolder)
            EXPECT_EQ(delegate.output.value(QStringLiteral("lastModifiedDate")).toString(),
                      QStringLiteral("2026/03/04 05:06:07"));
        else
            EXPECT_EQ(delegate.output.value(QStringLiteral("FileCount")).toString(), c.count);
    }
}

TEST_F(CatalogueBranchesTest, DeduplicatingDestinationAsksTheDevicesCatalogue)
{
    // Set before the catalogue is written, so that the writing and the requests below run under
    // the same account type.
    HVUtility::setUserTypeWithDedupState(true);
    add(QStringLiteral("/Dev1/Photos/x.jpg"), 40);
    add(QStringLiteral("/Dev1/Photos/y.jpg"), 2);
    // The device's catalogue lies where the drive's list points
    // (LDBNEW/<device> beside the account's catalogue folder).
    writeCatalogue(Catalogue::deviceCatalogueFolderFor(AppFileCode::LDBLocalFolder, QStringLiteral("Dev1")));

    // The restore browser names the device; the path goes below its folder.
    VornFolderSizeController controller;
    Sizes delegate;
    controller.setDelegate(&delegate);
    controller.setFilePath(QStringLiteral("/Photos"));
    controller.setDeviceId(QStringLiteral("Dev1"));
    // Lasts for one request. The check after the wait finds it cleared again, so a reused
    // controller has to be told anew before its next start.
    controller.setIsCalledFromRemoteViewController(true);
    controller.startLocalFolderSizeCalculation();
    ASSERT_TRUE(waitFor([&] { return delegate.ends() == 1; }));
    EXPECT_FALSE(controller.isCalledFromRemoteViewController());
    EXPECT_EQ(delegate.output.value(QStringLiteral("FileCount")).toString(), QStringLiteral("2"));

    // The backup view asks for this computer's folder: without one the
    // request ends as a failure, not in silence.
    Sizes noDevice;
    // size() names no device and leaves the remote-view flag unset, which is the backup view's
    // situation.
    size(QStringLiteral("/Photos"), noDevice);
    EXPECT_EQ(noDevice.failed, 1);

    // The listing asks the device's catalogue with the root below the device.
    Listing listing;
    listing.deviceId = QStringLiteral("Dev1");
    VornListingController lister;
    lister.setDelegate(&listing);
    lister.setDeviceId(QStringLiteral("Dev1"));
    // The root carries no device and no leading slash; catalogueRootPath(), tested below, turns
    // such a root into "Dev1/Photos".
    lister.setPathRoot(QStringLiteral("Photos"));
    lister.startListing(true);
    ASSERT_TRUE(waitFor([&] { return listing.ends() == 1; }));
    EXPECT_EQ(names(lister.fileList()), (QStringList{QStringLiteral("x.jpg:F"), QStringLiteral("y.jpg:F")}));

    // A top-level item shows the device's nick name.
    VornGetInfoController info;
    Sizes infoDelegate;
    info.setDelegate(&infoDelegate);
    info.setDeviceId(QStringLiteral("Dev1"));
    info.setLocalNickName(QStringLiteral("Alice's laptop"));
    info.getLocalInfoForPath(QStringLiteral("/Dev1"), false);
    // Read before the wait: the display name is in place as soon as the call returns, while the
    // totals arrive later.
    EXPECT_EQ(info.mPathForItem(), QStringLiteral("Alice's laptop"));
    ASSERT_TRUE(waitFor([&] { return infoDelegate.ends() == 1; }));
    EXPECT_EQ(infoDelegate.output.value(QStringLiteral("FileCount")).toString(), QStringLiteral("2"));
}

// Pins how a root is joined to the device: a root that is the device or starts with its folder
// stays as it is, another gets "D/" in front.
TEST(CatalogueListingRoot, DeduplicatedRootsGoBelowTheDevice)
{
    const QString d = QStringLiteral("D");
    EXPECT_EQ(VornListingController::catalogueRootPath(QStringLiteral("D/Photos"), d, true), QStringLiteral("D/Photos"));
    EXPECT_EQ(VornListingController::catalogueRootPath(QStringLiteral("Photos"), d, true), QStringLiteral("D/Photos"));
    // The join is plain, so a root with its own leading slash gives two slashes in a row.
    EXPECT_EQ(VornListingController::catalogueRootPath(QStringLiteral("/Photos"), d, true), QStringLiteral("D//Photos"));
    EXPECT_EQ(VornListingController::catalogueRootPath(QStringLiteral("D"), d, true), QStringLiteral("D"));
    // An empty root stays empty and does not become the device's folder.
    EXPECT_EQ(VornListingController::catalogueRootPath(QString(), d, true), QString());
    EXPECT_EQ(VornListingController::catalogueRootPath(QStringLiteral("/Photos"), d, false), QStringLiteral("/Photos"));
}

TEST_F(CatalogueBranchesTest, WifiMirrorWalkTotalsThePropertyLists)
{
    // Writes one mirrored item: a property list at the item's path that states the size under
    // "Filesize". The totals come from that number, not from the length of the file on disk.
    auto mirror = [&](const QString &device, const QString &below, qint64 bytes) {
        // The fixed folder between device and item belongs to the layout on disk, yet the paths
        // asked for leave it out: "/Dev1/Photos" finds what lies under it.
        root.writeFile(Paths::unrooted(drive) + QStringLiteral("/SolvaneLocal/WIFI/alice/%1/6D8E774E749/%2").arg(device, below),
                       PropertyList::toData(QVariantMap{{QStringLiteral("Filesize"), bytes}}));
    };
    mirror(QStringLiteral("Dev1"), QStringLiteral("Photos/a.jpg"), 1000);
    mirror(QStringLiteral("Dev1"), QStringLiteral("Photos/trip/b.jpg"), 24);
    mirror(QStringLiteral("Dev1"), QStringLiteral("Music/c.mp3"), 5);
    mirror(QStringLiteral("Dev2"), QStringLiteral("d.txt"), 1);
    // Large on purpose: were this folder counted, the total over all devices would read 101030
    // instead of 1030.
    mirror(QStringLiteral("LDBNEW"), QStringLiteral("e.txt"), 100000);

    // Sums by hand: Photos is 1000 + 24 = 1024, Dev1 adds 5 to make 1029, and Dev2 adds 1 to make
    // 1030. An unknown device gives zeros, not a failure.
    struct Case {
        QString path;
        QString bytes;
        QString files;
    } cases[] = {
        {QStringLiteral("/Dev1/Photos"), QStringLiteral("1024"), QStringLiteral("2")},
        {QStringLiteral("/Dev1"), QStringLiteral("1029"), QStringLiteral("3")},
        {QString(), QStringLiteral("1030"), QStringLiteral("4")},   // every device but LDBNEW
        {QStringLiteral("/Dev3"), QStringLiteral("0"), QStringLiteral("0")},
    };
    for (const Case &c : cases) {
        VornFolderSizeController controller;
        Sizes delegate;
        controller.setDelegate(&delegate);
        // This entry point takes path and user in one map instead of through setters. The user
        // name picks the folder below WIFI.
        controller.calculateFolderSize({{QStringLiteral("pathForInfo"), c.path}, {QStringLiteral("UserName"), QStringLiteral("alice")}});
        ASSERT_TRUE(waitFor([&] { return delegate.ends() == 1; })) << c.path.toStdString();
        EXPECT_EQ(delegate.output.value(QStringLiteral("fileSize")).toString(), c.bytes) << c.path.toStdString();
        EXPECT_EQ(delegate.output.value(QStringLiteral("FileCount")).toString(), c.files);
        EXPECT_EQ(delegate.output.value(QStringLiteral("Status")).toString(), QStringLiteral("Success"));
    }
}

} // namespace

namespace {

TEST_F(CatalogueBranchesTest, OwnerGoneBeforeTheAnswerHearsNothing)
{
    standardCatalogue();
    Listing delegate;
    // On the heap, so that it can be deleted while its request is still open. The delegate
    // outlives it, which means a stray callback would be counted rather than hit a dead object.
    auto *controller = new VornListingController;
    controller->setDelegate(&delegate);
    controller->setPathRoot(QStringLiteral("/Mac"));
    controller->startListing(true);
    delete controller;
    // Another request on the same catalogue ends; the first one's answer
    // has found no owner and called nobody.
    Sizes sizes;
    size(QStringLiteral("/Mac"), sizes);
    // The condition never holds, so this runs to its time limit, and the result is ignored for
    // that reason.
    waitFor([] { return false; }, 300);   // let any late answer arrive
    EXPECT_EQ(delegate.started, 1);
    EXPECT_EQ(delegate.ends(), 0);
}

} // namespace
