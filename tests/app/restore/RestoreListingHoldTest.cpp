// The Restore tab's source choice, drive pick, device menu and Refresh
// button while the tree is listed: held from each listing's start and
// given back at its end, whichever end it has (an answer, an empty answer,
// a failure, a stop at sign-out, a newer listing of the same folder, a new
// tree, a drive pulled), against the utility stand-in's listings.
#include "DeviceMenu.h"
#include "LoginTestSupport.h"
#include "RemoteViewController.h"
#include "RestorePage.h"
#include "RestoreSource.h"
#include "ScriptedAlertAsker.h"
#include "SelectionTreeModel.h"

#include "catalogue/DbPathsFile.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"
#include "utility/HVUtility.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTest>

namespace {

struct Hooks : RestoreTabHooks {
    bool dedup = false;
    QString userName() const override { return QStringLiteral("alice"); }
    bool isVornUser() const override { return true; }
    bool isDedupServer() const override { return dedup; }
    bool shouldRunRUZCommand() const override { return true; }
    QString mpcName() const override { return QStringLiteral("/alice's pc"); }
    void logOutOnAccountCancel() override {}
    void showEncryptionVerificationFailed() override {}
};

class RestoreListingHold : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        useStandInAccount("alice", "pw");
        User::sharedUser()->setVornUser(true);
        HVUtility::setUserTypeWithDedupState(false);
        files()->setSolvaneUserName("alice");
        addAccount("alice", "pw");
        QDir().mkpath(store() + "/server1/alice/files/docs");
        QFile note(store() + "/server1/alice/files/docs/a.txt");
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("a\n");
        note.close();
        drive = mRoot->makeDir("/media/alice/DriveA");
        files()->setLocalRestoreDestinationDrive(drive, nullptr);
        mounted << drive;
        source.setAsker(&alerts);
        source.setMountCheck([this](const QString &d) { return mounted.contains(d); });
        source.setDriveList([this] { return QList<RestoreSource::Drive>{{"DriveA", drive}}; });
        controller.setHooks(&hooks);
        controller.setAsker(&alerts);
    }
    void TearDown() override
    {
        page.reset();
        controller.cancelListings();
        HVUtility::setUserTypeWithDedupState(false);
        files()->setSolvaneUserName(QString());
        User::sharedUser()->resetToDefaults();
        LoginFixture::TearDown();
    }
    static SVSupportFileManager *files() { return SVSupportFileManager::svFileManager(); }

    void showPage()
    {
        page = std::make_unique<RestorePage>(&controller);
        page->setSource(&source);
        page->resize(900, 600);
        page->show();
    }
    // The next listing run waits until the test creates the path.
    QString holdNextListing()
    {
        const QString path = mRoot->file("/hold-listing");
        QFile::remove(path);
        QFile::remove(path + ".waiting");
        writeFaults(R"([{"hold_until": ")" + path.toUtf8() + R"(", "match": "--auth-list"}])");
        return path;
    }
    void writeFaults(const QByteArray &json)
    {
        QFile faults(store() + "/faults.json");
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(json);
    }
    static void release(const QString &hold)
    {
        QFile f(hold);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QRadioButton *online() const { return page->findChild<QRadioButton *>("radioBtn"); }
    QRadioButton *local() const { return page->findChild<QRadioButton *>("secondRadioBtn"); }
    QComboBox *drives() const { return page->findChild<QComboBox *>("selectLocalRestoreDevicePopup"); }
    DeviceMenu *devices() const { return page->findChild<DeviceMenu *>("mNickNamePopUp"); }
    QPushButton *refreshButton() const { return page->findChild<QPushButton *>("mRefreshButton"); }
    // The page as the listing's start left it (only the posted calls run:
    // no answer of the utility can come in between).
    void settle() { QCoreApplication::sendPostedEvents(); }
    bool sourcesHeld() const { return !online()->isEnabled() && !local()->isEnabled(); }
    bool sourcesFree() const { return online()->isEnabled() && local()->isEnabled(); }
    bool idle() const { return controller.listingHolds() == 0 && sourcesFree() && refreshButton()->isEnabled(); }
    std::string state() const
    {
        return "holds " + std::to_string(controller.listingHolds()) + " online " + std::to_string(online()->isEnabled())
               + " local " + std::to_string(local()->isEnabled()) + " refresh "
               + std::to_string(refreshButton()->isEnabled()) + " error " + controller.listingError().toStdString();
    }

    QString drive;
    QSet<QString> mounted;
    Hooks hooks;
    RemoteViewController controller;
    RestoreSource source{&controller};
    ScriptedAlertAsker alerts;
    std::unique_ptr<RestorePage> page;
};

} // namespace

// The Refresh button's listing of the top, to each of its ends: the
// sources and the button wait from its start, and take clicks again after
// it, with its rows, an empty tree or its failure's reason shown.
TEST_F(RestoreListingHold, EveryEndOfARefreshGivesTheControlsBack)
{
    showPage();
    ASSERT_TRUE(waitFor([&] { return idle(); }, 30000)) << state();
    ASSERT_TRUE(online()->isVisible()) << "the drive makes the source row shown";

    struct Case {
        const char *name;
        QByteArray faults;
        bool emptyAccount;
        int rows;
        bool failed;
    };
    const Case cases[] = {
        {"answer", "", false, 1, false},
        {"empty answer", "", true, 0, false},
        {"failure", R"([{"text": "svvorn error: connection refused", "fail": true, "match": "--auth-list"}])", false, 0,
         true},
    };
    for (const Case &c : cases) {
        if (c.emptyAccount)
            QDir(store() + "/server1/alice/files/docs").removeRecursively();
        if (!c.faults.isEmpty())
            writeFaults(c.faults);
        QTest::mouseClick(refreshButton(), Qt::LeftButton);
        settle();
        EXPECT_EQ(controller.listingHolds(), 1) << c.name;
        EXPECT_TRUE(sourcesHeld()) << c.name << " " << state();
        EXPECT_FALSE(refreshButton()->isEnabled()) << c.name;
        ASSERT_TRUE(waitFor([&] { return idle(); }, 30000)) << c.name << " " << state();
        EXPECT_EQ(page->model()->rowCount(QModelIndex()), c.rows) << c.name;
        EXPECT_EQ(controller.listingError().isEmpty(), !c.failed) << c.name << " " << state();
    }
}

// A listing that does not answer: a newer listing of the same folder takes
// its hold over, a new tree and a sign-out give it back, and a folder opened
// meanwhile holds the sources but not the Refresh button.
TEST_F(RestoreListingHold, AStoppedOrSupersededListingGivesItsHoldBack)
{
    showPage();
    ASSERT_TRUE(waitFor([&] { return idle() && page->model()->rowCount(QModelIndex()) == 1; }, 30000)) << state();

    // Opening a folder holds the sources, not Refresh.
    QString hold = holdNextListing();
    page->model()->fetchMore(page->model()->index(0, 0));
    settle();
    EXPECT_TRUE(sourcesHeld()) << state();
    EXPECT_TRUE(refreshButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return QFile::exists(hold + ".waiting"); }, 30000));
    // Listed again before it answered: one hold, the newer listing's.
    controller.fetchFilesFromServerAtPath("docs", false);
    settle();
    EXPECT_EQ(controller.listingHolds(), 1);
    EXPECT_TRUE(sourcesHeld()) << state();
    ASSERT_TRUE(waitFor([&] { return idle(); }, 30000)) << state();
    release(hold);

    // A new tree stops the running listing; the new top's listing holds
    // until it answers.
    hold = holdNextListing();
    QTest::mouseClick(refreshButton(), Qt::LeftButton);
    // The controls follow the hold once the posted notice is in: the held
    // run can be waiting before the wait below turns the loop once.
    settle();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(hold + ".waiting"); }, 30000));
    EXPECT_FALSE(refreshButton()->isEnabled());
    controller.refresh();
    page->model()->fetchMore(QModelIndex());
    settle();
    EXPECT_EQ(controller.listingHolds(), 1);
    EXPECT_TRUE(refreshButton()->isEnabled()) << "only the button's own listing holds it";
    ASSERT_TRUE(waitFor([&] { return idle(); }, 30000)) << state();
    release(hold);

    // A sign-out stops a listing that never answered.
    hold = holdNextListing();
    QTest::mouseClick(refreshButton(), Qt::LeftButton);
    // The controls follow the hold once the posted notice is in: the held
    // run can be waiting before the wait below turns the loop once.
    settle();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(hold + ".waiting"); }, 30000));
    EXPECT_TRUE(sourcesHeld());
    controller.cancelListings();
    ASSERT_TRUE(waitFor([&] { return idle(); }, 30000)) << state();
    release(hold);
}

// A deduplicating account's drive: its listing fails (no catalogue on the
// drive) or is stopped by a new tree, and the drive pick and the device
// menu take picks again; pulling the drive mid-listing gives the hold back.
TEST_F(RestoreListingHold, TheDevicePickAndDriveWorkAfterAFailedOrStoppedListing)
{
    hooks.dedup = true;
    HVUtility::setUserTypeWithDedupState(true);
    const QString catalogue = drive + "/.SolvaneCatalogue/";
    ASSERT_TRUE(QDir().mkpath(catalogue));
    {
        QFile f(catalogue + "dbpaths.xml");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(DbPathsFile::format({{"rootB", "bbbb", "/LDBNEW/rootB/alice.hvenc", "Bob"},
                                     {"root7", "7777", "/LDBNEW/root7/alice.hvenc", "Mine"}}));
    }
    showPage();
    ASSERT_TRUE(source.choose(true));
    page->model()->fetchMore(QModelIndex());
    // The catalogue's answer comes through the event loop: the page is
    // drawn here from the state the listing's start left.
    EXPECT_EQ(controller.listingHolds(), 1);
    emit controller.changed();
    EXPECT_FALSE(devices()->isEnabled());
    EXPECT_FALSE(drives()->isEnabled());
    // The drive has no catalogue: the listing fails, and both take picks.
    ASSERT_TRUE(waitFor([&] { return controller.listingHolds() == 0 && !controller.listingError().isEmpty(); }, 30000))
        << state();
    ASSERT_TRUE(waitFor([&] { return devices()->isEnabled() && drives()->isEnabled() && sourcesFree(); }, 30000)) << state();
    ASSERT_EQ(devices()->count(), 2);
    const QString first = controller.localDeviceId();
    const int other = first == "rootB" ? 1 : 0;
    devices()->setCurrentIndex(other);
    emit devices()->activated(other);
    EXPECT_NE(controller.localDeviceId(), first);
    page->model()->fetchMore(QModelIndex());

    // Stopped by a new tree while it runs.
    controller.refresh();
    settle();
    page->model()->fetchMore(QModelIndex());
    controller.refresh();
    ASSERT_TRUE(waitFor([&] { return controller.listingHolds() == 0 && devices()->isEnabled() && drives()->isEnabled(); }, 30000))
        << state();
    devices()->setCurrentIndex(other == 1 ? 0 : 1);
    emit devices()->activated(other == 1 ? 0 : 1);
    EXPECT_EQ(controller.localDeviceId(), first);
    emit drives()->activated(0);
    EXPECT_TRUE(controller.localSource());

    // The drive pulled while its listing runs: the account is the source,
    // nothing stays held.
    page->model()->fetchMore(QModelIndex());
    mounted.clear();
    source.destinationDriveChanged(QString());
    ASSERT_TRUE(waitFor([&] { return controller.listingHolds() <= 1 && !controller.localSource(); }, 30000));
    controller.cancelListings();
    ASSERT_TRUE(waitFor([&] { return controller.listingHolds() == 0 && online()->isEnabled(); }, 30000)) << state();
}

// A deduplicating account's device list, asked for by the Refresh button:
// the sources and the device menu wait for its answer, the button too,
// and all take clicks again once it is parsed.
TEST_F(RestoreListingHold, TheDeviceListHoldsTheChoicesUntilItsAnswer)
{
    hooks.dedup = true;
    HVUtility::setUserTypeWithDedupState(true);
    addDedupUtility();
    addAccount("alice", "pw",
               {{"dedup", "on"},
                {"devices", QVariantList{QVariantMap{{"device_id", "0123456789abcdef"}, {"nick_name", "Office"},
                                                     {"bucket_type", "D"}, {"server_root", "dev_a"}, {"uid", "m"}},
                                         QVariantMap{{"device_id", "fedcba9876543210"}, {"nick_name", "Home"},
                                                     {"bucket_type", "D"}, {"server_root", "dev_b"}, {"uid", "n"}}}}});
    DeviceCheckHooks deviceHooks;
    deviceHooks.finishSignIn = [] {};
    deviceHooks.isAutoLogin = [] { return false; };
    deviceHooks.send = [](const ChannelRecord &) { return true; };
    deviceHooks.profileName = "u";
    controller.devices()->setHooks(deviceHooks);
    showPage();
    controller.checkForDevicesAndShowAdoptWindow(false);
    ASSERT_TRUE(waitFor([&] { return !controller.devices()->busy() && controller.listingHolds() == 0; }, 30000)) << state();
    ASSERT_TRUE(waitFor([&] { return devices()->isEnabled() && sourcesFree(); }, 30000)) << state();
    ASSERT_EQ(devices()->count(), 2);

    const QString hold = mRoot->file("/hold-devices");
    writeFaults(R"([{"hold_until": ")" + hold.toUtf8() + R"(", "match": "--list-device"}])");
    QTest::mouseClick(refreshButton(), Qt::LeftButton);
    // The controls follow the hold once the posted notice is in: the held
    // run can be waiting before the wait below turns the loop once.
    settle();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(hold + ".waiting"); }, 30000));
    // Whatever the tree's listing did meanwhile, the device list holds.
    ASSERT_TRUE(waitFor([&] { return controller.listingHolds() == 0; }, 30000)) << state();
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller.devices()->listRuns());
    EXPECT_TRUE(sourcesHeld()) << state();
    EXPECT_FALSE(devices()->isEnabled());
    EXPECT_FALSE(refreshButton()->isEnabled());
    release(hold);
    ASSERT_TRUE(waitFor([&] { return !controller.devices()->busy(); }, 30000));
    ASSERT_TRUE(waitFor([&] { return devices()->isEnabled() && idle(); }, 30000)) << state();
}
