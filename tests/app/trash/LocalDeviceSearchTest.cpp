// The search field's search of a local backup device: the results page
// asks the restore source's catalogue (a real one, made with the
// catalogue's own writer) and shows its rows at once, without pages; a
// drive that is gone fails the search.
#include "EventLoopWait.h"
#include "RemoteViewController.h"
#include "StandinDriveUpload.h"
#include "TestRoot.h"
#include "TrashViewController.h"
#include "catalogue/CatalogueSupport.h"
#include "catalogue/LocalSVDatabaseWrapper.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

class LocalDeviceSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        HVUtility::setUserTypeWithDedupState(false);
        User *user = User::sharedUser();
        user->resetToDefaults();
        user->setUserName(QStringLiteral("alice"));
        user->setEncodedPwd(QStringLiteral("enc:pw"));
        user->setVornUser(true);
        drive = root.makeDir(QStringLiteral("/media/alice/Drive"));
        SVSupportFileManager *files = SVSupportFileManager::svFileManager();
        files->setSolvaneUserName(QStringLiteral("alice"));
        files->setLocalRestoreDestinationDrive(drive, nullptr);
        files->setDestinationDrive(drive);
        view.setAccountSearch(true);
    }
    void TearDown() override
    {
        SVSupportFileManager::svFileManager()->resetForTesting();
        User::sharedUser()->resetToDefaults();
    }
    // A catalogue row of a stored file.
    void store(const QString &path, int version = 1, const QString &folderId = QStringLiteral("F1"),
               const QString &encName = QString())
    {
        records << QVariantList{QStringLiteral("/Mac") + path, QStringLiteral("2026/01/01 00:00:00"), 4,
                                QStringLiteral("NA"), QStringLiteral("NA"), false, QStringLiteral("NA"),
                                QStringLiteral("NA"), version, folderId, QStringLiteral("Mac"),
                                encName.isEmpty() ? QStringLiteral("enc_") + QFileInfo(path).fileName() : encName};
    }
    // The drive's own catalogue, or (a deduplicating account's drive) the
    // device's.
    void writeCatalogue(const QString &device = QString())
    {
        Timing::FakeClock clock;   // no real pauses while the catalogue is made
        Timing::setClock(&clock);
        const QString folder =
            device.isEmpty() ? SVSupportFileManager::svFileManager()->pathForApplicationFile(
                                   AppFileCode::LDBLocalFolderOfRestoreSource)
                                   + QLatin1Char('/')
                             : Catalogue::deviceCatalogueFolderFor(AppFileCode::LDBLocalFolderOfRestoreSource, device);
        ASSERT_FALSE(folder.isEmpty());
        QDir().mkpath(folder);
        LocalSVDatabaseWrapper w;
        ASSERT_TRUE(w.initializeDatabaseAtPath(folder, QStringLiteral("alice"), false));
        for (const QVariantList &r : std::as_const(records))
            ASSERT_TRUE(w.insertRecord(r));
        w.commitTransaction();
        w.unInitializeDatabase();
        ASSERT_TRUE(LocalSVDatabaseWrapper().cleanupDatabaseAtPath(folder, QStringLiteral("alice")));
        Timing::setClock(nullptr);
    }
    QStringList shown() const
    {
        QStringList out;
        for (const FileSystemNode &n : view.rows())
            out << n.fullPath;
        return out;
    }

    TestRoot root;
    QString drive;
    QList<QVariantList> records;
    TrashViewController view;
};

} // namespace

TEST_F(LocalDeviceSearchTest, TheDevicesCatalogueIsSearchedWithoutPages)
{
    store(QStringLiteral("/docs/needle one.txt"));
    store(QStringLiteral("/docs/needle two.txt"));
    store(QStringLiteral("/docs/hay.txt"));
    writeCatalogue();
    view.initializers();
    // No root: the Restore tab browses a local device.
    view.searchforPath(QStringLiteral("needle"), QString());
    ASSERT_TRUE(waitFor([&] { return !view.busy(); }, 60000));
    EXPECT_TRUE(view.isLocalSearch());
    EXPECT_EQ(shown(), (QStringList{"/Mac/docs/needle one.txt", "/Mac/docs/needle two.txt"}));
    EXPECT_EQ(view.countText(), "2 items found");
    EXPECT_FALSE(view.pageControlShown());
    // Not sent as an account restore or delete of paths the account does
    // not hold.
    view.toggleCheckBoxState(0);
    view.deleteButton();
    EXPECT_EQ(view.operationText(), TrashViewController::kLocalItemsUnsupported);
    EXPECT_FALSE(view.operationRunning());

    // The drive gone: the search fails and shows nothing.
    QDir(drive).removeRecursively();
    view.searchforPath(QStringLiteral("needle"), QString());
    ASSERT_TRUE(waitFor([&] { return !view.busy(); }, 60000));
    EXPECT_TRUE(view.rows().isEmpty());
    EXPECT_TRUE(view.noItemShown());
}

// A deduplicating account's drive keeps a catalogue per device: the search
// asks the device the Restore tab browses, and a delete of what it found
// looks in that device's catalogue too, not in the drive's own.
TEST_F(LocalDeviceSearchTest, ADedupDrivesSearchAndDeleteAreTheBrowsedDevices)
{
    struct DedupHooks : RestoreTabHooks {
        QString userName() const override { return QStringLiteral("alice"); }
        bool isVornUser() const override { return true; }
        bool isDedupServer() const override { return true; }
        void logOutOnAccountCancel() override {}
        void showEncryptionVerificationFailed() override {}
    } hooks;
    // The device's catalogue as the drive holds it.
    store(QStringLiteral("/root7/docs/needle.txt"));
    store(QStringLiteral("/root7/docs/hay.txt"));
    writeCatalogue(QStringLiteral("root7"));
    HVUtility::setUserTypeWithDedupState(true);
    RemoteViewController restore;
    restore.setHooks(&hooks);
    restore.setLocalSource(true, drive);
    restore.setLocalDevice(QStringLiteral("root7"), QStringLiteral("Mine"));
    ASSERT_EQ(restore.localDeviceFolder(), "root7");
    view.setRestoreBrowser(&restore);
    view.initializers();
    view.searchforPath(QStringLiteral("needle"), QString());
    ASSERT_TRUE(waitFor([&] { return !view.busy(); }, 60000));
    EXPECT_EQ(shown(), QStringList{"/Mac/root7/docs/needle.txt"});
    // The Name cell names the device folder by the browsed device's
    // nickname; the row keeps its path.
    EXPECT_EQ(view.shownPath(0), "/Mine/root7/docs/needle.txt");
    EXPECT_EQ(view.localDelete()->mRestoreDeviceId(), "root7");
    view.setRestoreBrowser(nullptr);
    HVUtility::setUserTypeWithDedupState(false);
}

#ifdef SVVORN_STANDIN
// A found file of the drive that was backed up twice lists its versions
// from the drive, named by the stored file its catalogue row gives and
// shown by its own path; its chosen version is restored from the drive.
TEST_F(LocalDeviceSearchTest, AFoundFileListsItsVersionsFromTheDrive)
{
    // The drive as a local backup leaves it: the file changed once.
    User::sharedUser()->setVornServerIP(QStringLiteral("store1.example"));
    const QString machine = root.makeDir(QStringLiteral("/media/alice/Drive/SolvaneLocal/alice/Mac"));
    const QString source = root.writeFile(QStringLiteral("/home/alice/docs/needle.txt"), "first");
    const QString list = root.writeFile(QStringLiteral("/tmp/upload"), source.toUtf8());
    StandinDriveUpload upload;
    for (const QByteArray content : {QByteArray("first"), QByteArray("second, longer")}) {
        root.writeFile(QStringLiteral("/home/alice/docs/needle.txt"), content);
        upload = uploadToDrive(QStringLiteral(SVVORN_STANDIN), machine, list);
    }
    ASSERT_FALSE(upload.encName.isEmpty()) << upload.out.toStdString() << upload.err.toStdString();
    store(QStringLiteral("/docs/needle once.txt"));
    store(QStringLiteral("/docs/needle.txt"), 2, upload.folderId, upload.encName);
    writeCatalogue();

    struct Hooks : RestoreTabHooks {
        QString userName() const override { return QStringLiteral("alice"); }
        bool isVornUser() const override { return true; }
        void logOutOnAccountCancel() override {}
        void showEncryptionVerificationFailed() override {}
    } hooks;
    RemoteViewController restore;
    restore.setHooks(&hooks);
    restore.setLocalSource(true, drive);
    view.setRestoreBrowser(&restore);
    view.setExecutorPath(QStringLiteral(SVVORN_STANDIN));
    view.initializers();
    view.searchforPath(QStringLiteral("needle"), QString());
    ASSERT_TRUE(waitFor([&] { return !view.busy(); }, 60000));
    ASSERT_EQ(shown(), (QStringList{"/Mac/docs/needle once.txt", "/Mac/docs/needle.txt"}));
    // Only a file with an earlier version offers its versions.
    EXPECT_FALSE(view.canShowVersions(0));
    ASSERT_TRUE(view.canShowVersions(1));

    view.showVersionHistory(1);
    EXPECT_TRUE(view.versionViewShown());
    EXPECT_EQ(view.versionPopup()->label(), "Versions of file: /Mac/docs/needle.txt");
    ASSERT_TRUE(waitFor([&] { return !view.versionPopup()->spinnerShown(); }, 60000));
    const QList<VersionEntry> versions = view.versionPopup()->versions();
    ASSERT_EQ(versions.size(), 2) << qPrintable(view.versionPopup()->label());
    EXPECT_EQ(versions[0].version, "1");
    EXPECT_EQ(versions[0].sizeInBytes, 5u);
    EXPECT_EQ(versions[1].version, "2");
    EXPECT_EQ(versions[1].mpcName, "Mac");

    // The chosen version is asked of the drive, by its stored file.
    view.versionPopup()->select(0);
    view.versionPopup()->setIsLocalDiskOperation(true);
    const QVariantMap request = view.versionPopup()->versionRestoreRequest();
    EXPECT_EQ(request.value("operationType").toInt(), 3);
    EXPECT_EQ(request.value("operationData").toMap().value("versionRestoreFileName").toString(),
              upload.storedFile());
    view.setRestoreBrowser(nullptr);
}
#endif
