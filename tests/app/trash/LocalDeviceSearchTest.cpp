// The search field's search of a local backup device: the results page
// asks the restore source's catalogue (a real one, made with the
// catalogue's own writer) and shows its rows at once, without pages; a
// drive that is gone fails the search.
#include "EventLoopWait.h"
#include "RemoteViewController.h"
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
    void store(const QString &path)
    {
        records << QVariantList{QStringLiteral("/Mac") + path, QStringLiteral("2026/01/01 00:00:00"), 4,
                                QStringLiteral("NA"), QStringLiteral("NA"), false, QStringLiteral("NA"),
                                QStringLiteral("NA"), 1, QStringLiteral("F1"), QStringLiteral("Mac"),
                                QStringLiteral("enc_") + QFileInfo(path).fileName()};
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
