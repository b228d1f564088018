// Destination drives against a fixture mount table: the list under the
// volume roots, mounts and ejections (the chosen drive kept and marked),
// and the files the choice leaves for the daemon.
#include "DriveTableFixture.h"

#include "WifiDriveList.h"
#include "catalogue/DbPathsFile.h"
#include "platform/PropertyList.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using DestinationVolumesTest = DriveTableFixture;

TEST_F(DestinationVolumesTest, ListsTheVolumesUnderTheRootsAndRecordsTheirPermissions)
{
    DestinationVolumes volumes(files);
    volumes.build();
    EXPECT_EQ(volumes.records(), (QList<DestinationVolumes::Record>{{"Stick", at("/media/alice/Stick")},
                                                                     {"Backup", at("/media/alice/Backup")}}));
    EXPECT_EQ(PropertyList::readDictionary(files.drivePermissions),
              (QVariantMap{{"Stick", QStringLiteral("1")}, {"Backup", QStringLiteral("1")}}));
    // A mount outside the roots is no destination.
    volumes.volumeMounted(at("/home/alice"));
    EXPECT_EQ(volumes.names(), (QStringList{"Stick", "Backup"}));
}

// The Wi-Fi drive file: a volume mounted from the drive joins the list of
// its network once; another network starts the list again; an older file's
// single name counts as a list. The destination list puts those volumes
// last.
TEST_F(DestinationVolumesTest, TheWifiDriveFileFollowsTheNetworkAndItsVolumesComeLast)
{
    struct Case {
        const char *what;
        QVariant before;   // the file's dictionary; invalid: no file
        QString volume, network;
        QStringList after;
    };
    const QList<Case> cases{
        {"no file yet", QVariant(), "Stick", "Home", {"Stick"}},
        {"listed already", QVariantMap{{"WifrAruzo", QStringList{"Stick"}}, {"WifiName", "Home"}}, "Stick", "Home", {"Stick"}},
        {"a second share", QVariantMap{{"WifrAruzo", QStringList{"Stick"}}, {"WifiName", "Home"}}, "Backup", "Home",
         {"Stick", "Backup"}},
        {"another network", QVariantMap{{"WifrAruzo", QStringList{"Stick"}}, {"WifiName", "Home"}}, "Backup", "Cafe",
         {"Backup"}},
        {"an older single name", QVariantMap{{"WifrAruzo", "Stick"}, {"WifiName", "Home"}}, "Backup", "Home",
         {"Stick", "Backup"}},
    };
    const QString listFile = at("/acct/WifiDrives.plist");
    const WifiDriveList list([&] { return WifiDriveList::Files{listFile, at("/acct/WifiDeviceAddress.txt")}; });
    for (const Case &c : cases) {
        QFile::remove(listFile);
        if (c.before.isValid())
            ASSERT_TRUE(PropertyList::writeFile(listFile, c.before)) << c.what;
        ASSERT_TRUE(list.recordMounted(c.volume, c.network)) << c.what;
        EXPECT_EQ(list.volumes(), c.after) << c.what;
        EXPECT_EQ(list.network(), c.network) << c.what;
    }
    // No gateway: no address.
    EXPECT_FALSE(list.writeDeviceAddress(QString()));
    EXPECT_FALSE(QFile::exists(at("/acct/WifiDeviceAddress.txt")));
    ASSERT_TRUE(list.writeDeviceAddress(QStringLiteral("192.168.4.1")));
    QFile address(at("/acct/WifiDeviceAddress.txt"));
    ASSERT_TRUE(address.open(QIODevice::ReadOnly));
    EXPECT_EQ(address.readAll(), QByteArray("192.168.4.1"));

    // "Stick" came from the drive: it is listed after "Backup".
    ASSERT_TRUE(PropertyList::writeFile(listFile, QVariantMap{{"WifrAruzo", QStringList{"Stick"}}, {"WifiName", "Home"}}));
    files.wifiDrives = listFile;
    DestinationVolumes volumes(files);
    volumes.build();
    EXPECT_EQ(volumes.names(), (QStringList{"Backup", "Stick"}));
}

TEST_F(DestinationVolumesTest, ChoosingADriveLeavesItsMountPointAndThePermissionCheck)
{
    DestinationVolumes volumes(files);
    volumes.build();
    QSignalSpy selected(&volumes, &DestinationVolumes::destinationDriveSelected);
    EXPECT_FALSE(volumes.choose(at("/mnt/Spare")));   // not mounted, not listed
    ASSERT_TRUE(volumes.choose(at("/media/alice/Backup")));
    EXPECT_EQ(selected.size(), 1);
    QFile drive(files.destinationDrive);
    ASSERT_TRUE(drive.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(drive.readAll()), at("/media/alice/Backup"));
    EXPECT_TRUE(QFile::exists(files.permissionCheck));

    // Recorded before, not mounted now: listed as ejected, and the check
    // file goes when it is chosen again while away.
    DestinationVolumes later(files);
    table({"/media/alice/Stick"});
    later.build();
    later.addLastSelectedIfEjected(at("/media/alice/Backup"));
    EXPECT_EQ(later.names(), (QStringList{"Stick", "Backup"}));
    EXPECT_TRUE(later.isChosenEjected());
    later.choose(at("/media/alice/Backup"));
    EXPECT_FALSE(QFile::exists(files.permissionCheck));
    // Another drive chosen: the reminder leaves the list.
    later.choose(at("/media/alice/Stick"));
    later.removeLastSelectedFromMenu();
    EXPECT_EQ(later.names(), QStringList{"Stick"});
}

TEST_F(DestinationVolumesTest, EjectingAndMountingAgain)
{
    DestinationVolumes volumes(files);
    volumes.build();
    volumes.choose(at("/media/alice/Backup"));
    QSignalSpy selected(&volumes, &DestinationVolumes::destinationDriveSelected);
    QSignalSpy ejected(&volumes, &DestinationVolumes::chosenEjected);

    // The chosen drive goes: kept in the list, chosen and marked.
    table({"/media/alice/Stick"});
    volumes.volumeUnmounted(at("/media/alice/Backup"));
    EXPECT_EQ(volumes.names(), (QStringList{"Stick", "Backup"}));
    EXPECT_EQ(volumes.chosenMountPoint(), at("/media/alice/Backup"));
    EXPECT_TRUE(volumes.isChosenEjected());
    EXPECT_EQ(ejected.size(), 1);
    EXPECT_TRUE(selected.isEmpty());

    // Another drive goes: removed, the chosen one stays chosen and marked.
    table({});
    volumes.volumeUnmounted(at("/media/alice/Stick"));
    EXPECT_EQ(volumes.names(), QStringList{"Backup"});
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.at(0).at(0).toMap(), (QVariantMap{{"UnmountedVolumnPath", at("/media/alice/Stick")}}));
    EXPECT_TRUE(volumes.isChosenEjected());

    // Back again: no second entry, the mark cleared, the check file back.
    QFile::remove(files.permissionCheck);
    table({"/media/alice/Backup", "/media/alice/Stick"});
    volumes.volumeMounted(at("/media/alice/Backup"));
    volumes.volumeMounted(at("/media/alice/Stick"));
    EXPECT_EQ(volumes.names(), (QStringList{"Backup", "Stick"}));
    EXPECT_FALSE(volumes.isChosenEjected());
    EXPECT_TRUE(QFile::exists(files.permissionCheck));
    EXPECT_EQ(volumes.latestDrive(), QStringLiteral("Stick"));
    EXPECT_EQ(PropertyList::readDictionary(files.drivePermissions).value("Stick"), QVariant(true));
}

// The account's entry of the computer settings names the drive at each
// choice; a confirmed drive also lists the account's catalogue, which needs
// the account's device information with a usable device id.
TEST_F(DestinationVolumesTest, TheChoiceIsRecordedInTheComputerSettingsAndTheDriveCatalogueList)
{
    files.computerSettings = at("/acct/MultiplePCState.plist");
    files.accountName = QStringLiteral("alice@example.com");
    files.deviceInfo = at("/acct/DeviceInfo.plist");
    files.catalogueFolderOn = [](const QString &drive) { return drive + QStringLiteral("/.SolvaneCatalogue/alice@example.com"); };
    const QVariantMap bob{{"MultipleMacFolderName", "bob-pc"}, {"LocalBackupPath", "Other"}};
    ASSERT_TRUE(PropertyList::writeFile(files.computerSettings,
        QVariantMap{{"bob@example.com", bob}, {"alice@example.com", QVariantMap{{"MultipleMacFolderName", "alice-pc"}, {"Kept", "x"}}}}));
    ASSERT_TRUE(PropertyList::writeFile(files.deviceInfo, QVariantMap{{"device_id", "ABCDdev-1WXYZ"}, {"server_root", "root-a"}}));
    auto dbPaths = [&](const char *drive) { return DbPathsFile::pathForCatalogueFolder(at(drive) + "/.SolvaneCatalogue/alice@example.com"); };

    DestinationVolumes volumes(files);
    volumes.build();
    ASSERT_TRUE(volumes.choose(at("/media/alice/Backup")));
    QVariantMap settings = PropertyList::readDictionary(files.computerSettings);
    EXPECT_EQ(settings.value("alice@example.com").toMap(),
              (QVariantMap{{"MultipleMacFolderName", "alice-pc"}, {"Kept", "x"}, {"LocalBackupPath", "Backup"}}));
    EXPECT_EQ(settings.value("bob@example.com").toMap(), bob);
    EXPECT_FALSE(QFile::exists(dbPaths("/media/alice/Backup")));   // chosen, not confirmed

    ASSERT_TRUE(volumes.confirm(at("/media/alice/Stick")));
    EXPECT_EQ(PropertyList::readDictionary(files.computerSettings).value("alice@example.com").toMap().value("LocalBackupPath"),
              QVariant("Stick"));
    EXPECT_EQ(DbPathsFile::read(dbPaths("/media/alice/Stick")),
              (QList<DbPathsFile::Entry>{{"root-a", "dev-1", "/LDBNEW/root-a/alice@example.com.hvenc", "alice-pc"}}));

    // An account without an entry gets one; a device id with nothing
    // inside it lists nothing.
    files.accountName = QStringLiteral("carol@example.com");
    ASSERT_TRUE(PropertyList::writeFile(files.deviceInfo, QVariantMap{{"device_id", "ABCDWXYZ"}, {"server_root", "root-c"}}));
    DestinationVolumes carol(files);
    carol.build();
    ASSERT_TRUE(carol.confirm(at("/media/alice/Backup")));
    const QVariantMap entry = PropertyList::readDictionary(files.computerSettings).value("carol@example.com").toMap();
    EXPECT_EQ(entry.value("EnableMultipleMacBackupKey"), QVariant("1"));
    EXPECT_TRUE(entry.contains("MultipleMacFolderName"));
    EXPECT_EQ(entry.value("LocalBackupPath"), QVariant("Backup"));
    EXPECT_FALSE(QFile::exists(dbPaths("/media/alice/Backup")));
}

// At sign-in the recorded destination comes back: a mounted one gets its
// permission check written again (the daemon refuses a run without it), a
// missing one is listed as ejected without it.
TEST_F(DestinationVolumesTest, TheRecordedDestinationIsTakenUpAtSignIn)
{
    root.writeFile(QStringLiteral("/acct/DestinationDrive.txt"), QFile::encodeName(at("/media/alice/Backup")));
    DestinationVolumes volumes(files);
    volumes.build();
    volumes.restoreRecorded();
    EXPECT_EQ(volumes.chosenMountPoint(), at("/media/alice/Backup"));
    EXPECT_FALSE(volumes.isChosenEjected());
    EXPECT_TRUE(QFile::exists(files.permissionCheck));

    QFile::remove(files.permissionCheck);
    table({"/media/alice/Stick"});
    DestinationVolumes away(files);
    away.build();
    away.restoreRecorded();
    EXPECT_EQ(away.chosenMountPoint(), at("/media/alice/Backup"));
    EXPECT_TRUE(away.isChosenEjected());
    EXPECT_FALSE(QFile::exists(files.permissionCheck));
}

} // namespace
