// The destination window over a fixture mount table: it opens on the drive
// the pane shows, OK makes the selected drive the destination (as the menu
// does), Cancel and an OK without a selection change nothing, and the
// selection follows its drive through mounts and ejections. The window
// itself offscreen, with a screenshot.
#include "DriveTableFixture.h"

#include "DestinationWindow.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

namespace {

class DestinationWindowTest : public DriveTableFixture {
protected:
    void SetUp() override
    {
        DriveTableFixture::SetUp();
        files.computerSettings = at("/acct/MultiplePCState.plist");
        files.accountName = QStringLiteral("alice@example.com");
        ASSERT_TRUE(PropertyList::writeFile(files.computerSettings,
                                            QVariantMap{{"alice@example.com", QVariantMap{{"MultipleMacFolderName", "alice-pc"}}}}));
    }
    QString recordedDrive() const
    {
        return PropertyList::readDictionary(files.computerSettings).value("alice@example.com").toMap().value("LocalBackupPath").toString();
    }
    QByteArray destinationFile() const
    {
        QFile f(files.destinationDrive);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(DestinationWindowTest, OkMakesTheSelectedDriveTheDestination)
{
    DestinationVolumes volumes(files);
    volumes.build();
    ASSERT_TRUE(volumes.choose(at("/media/alice/Backup")));
    DestinationWindowModel window(&volumes);
    QSignalSpy selected(&volumes, &DestinationVolumes::destinationDriveSelected);
    QSignalSpy closed(&window, &DestinationWindowModel::closed);

    // Opened on the shown drive; a name no row has selects nothing.
    window.open(QStringLiteral("Backup"));
    EXPECT_EQ(window.selectedRow(), 1);
    window.open(QStringLiteral("Elsewhere"));
    EXPECT_EQ(window.selectedRow(), -1);
    EXPECT_FALSE(window.deviceSearchShown());

    window.selectRow(0);
    ASSERT_TRUE(window.ok());
    EXPECT_FALSE(window.isOpen());
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(volumes.chosenMountPoint(), at("/media/alice/Stick"));
    EXPECT_EQ(selected.size(), 1);
    EXPECT_EQ(recordedDrive(), QStringLiteral("Stick"));
    EXPECT_EQ(destinationFile(), QFile::encodeName(at("/media/alice/Stick")));
    EXPECT_TRUE(QFile::exists(files.permissionCheck));
}

TEST_F(DestinationWindowTest, CancelAndOkWithoutASelectionChangeNothing)
{
    DestinationVolumes volumes(files);
    volumes.build();
    ASSERT_TRUE(volumes.choose(at("/media/alice/Backup")));
    const QByteArray before = destinationFile();
    DestinationWindowModel window(&volumes);
    QSignalSpy selected(&volumes, &DestinationVolumes::destinationDriveSelected);

    window.open(QStringLiteral("Backup"));
    window.selectRow(0);
    window.cancel();
    EXPECT_FALSE(window.isOpen());
    EXPECT_EQ(window.selectedRow(), -1);

    window.open(QString());
    EXPECT_FALSE(window.ok());
    EXPECT_FALSE(window.isOpen());

    EXPECT_TRUE(selected.isEmpty());
    EXPECT_EQ(volumes.chosenMountPoint(), at("/media/alice/Backup"));
    EXPECT_EQ(destinationFile(), before);
    EXPECT_EQ(recordedDrive(), QStringLiteral("Backup"));
}

// Rows come and go while the window is open; the selection stays on its
// drive, and is gone with it.
TEST_F(DestinationWindowTest, TheSelectionFollowsItsDrive)
{
    DestinationVolumes volumes(files);
    volumes.build();
    DestinationWindowModel window(&volumes);
    window.open(QStringLiteral("Backup"));
    ASSERT_EQ(window.selectedRow(), 1);

    table({"/media/alice/Backup"});
    volumes.volumeUnmounted(at("/media/alice/Stick"));
    EXPECT_EQ(window.selectedRow(), 0);
    table({"/media/alice/Backup", "/media/alice/Stick"});
    volumes.volumeMounted(at("/media/alice/Stick"));
    EXPECT_EQ(window.selectedRow(), 0);

    table({"/media/alice/Stick"});
    volumes.volumeUnmounted(at("/media/alice/Backup"));
    EXPECT_EQ(window.selectedRow(), -1);
    EXPECT_FALSE(window.ok());
    EXPECT_TRUE(volumes.chosenMountPoint().isEmpty());
}

// Where a Wi-Fi device search would run: started on opening and on
// "search again", ended however the window closes.
TEST_F(DestinationWindowTest, TheDeviceSearchHooksRunWithTheWindow)
{
    DestinationVolumes volumes(files);
    volumes.build();
    QStringList calls;
    DestinationWindowModel window(&volumes, DestinationWindowModel::Hooks{[&] { calls << "start"; }, [&] { calls << "stop"; }});
    EXPECT_TRUE(window.deviceSearchShown());
    window.open(QStringLiteral("Stick"));
    window.searchAgain();
    window.ok();
    window.open(QString());
    window.cancel();
    window.cancel();   // already closed: nothing more
    EXPECT_EQ(calls, (QStringList{"start", "start", "stop", "start", "stop"}));
}

TEST_F(DestinationWindowTest, TheWindowShowsTheDrivesAndConfirmsTheClickedOne)
{
    DestinationVolumes volumes(files);
    volumes.build();
    ASSERT_TRUE(volumes.choose(at("/media/alice/Backup")));
    table({"/media/alice/Stick"});
    volumes.volumeUnmounted(at("/media/alice/Backup"));   // chosen, now ejected
    DestinationWindowModel model(&volumes);
    DestinationWindow window(&model);
    window.openOn(QStringLiteral("Backup"));
    ASSERT_TRUE(window.isVisible());
    QTableWidget *rows = window.table();
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(rows->item(0, 0)->text(), QStringLiteral("Stick"));
    EXPECT_EQ(rows->item(1, 0)->text(), QStringLiteral("Backup (ejected)"));
    ASSERT_EQ(rows->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(rows->selectionModel()->selectedRows().first().row(), 1);
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/local-destination-window.png"));

    rows->selectRow(0);
    EXPECT_EQ(model.selectedRow(), 0);
    window.okButton()->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(volumes.chosenMountPoint(), at("/media/alice/Stick"));
    EXPECT_EQ(recordedDrive(), QStringLiteral("Stick"));
}

} // namespace
