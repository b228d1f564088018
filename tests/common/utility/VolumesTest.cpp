// Volume classification against a fixture mount table and a sysfs tree:
// USB, internal SATA and NVMe, a hot-plug SATA bay, a card reader, a
// network share and FAT file systems.
#include "TestRoot.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Volumes.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class VolumesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile fixture(sourceDir() + QStringLiteral("/tests/common/fixtures/volumes/mountinfo"));
        ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
        QByteArray table = fixture.readAll();
        table.replace("@ROOT@", QFile::encodeName(root.path()));
        const QString mountInfo = root.writeFile(QStringLiteral("/fixture/mountinfo"), table);

        sys = root.makeDir(QStringLiteral("/fixture/sys"));
        disk("8:2", "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda2", "0");
        disk("8:1", "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda1", "0");
        disk("8:17", "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "sdb1", "1");
        disk("259:1", "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", "nvme0n1p1", "0");
        disk("8:33", "devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdc", "sdc1", "1");
        disk("179:1", "devices/pci0000:00/0000:00:14.5/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0", "mmcblk0p1", "0");
        Volumes::setSources({mountInfo, sys});
        for (const char *m : {"/media/alice/My Stick", "/media/alice/Backup", "/run/media/alice/Enclosure",
                              "/mnt/share", "/media/alice/CARD", "/media/alice/Gone"})
            root.makeDir(QString::fromLatin1(m));
    }
    void TearDown() override { Volumes::setSources({}); }

    // A partition below its disk, with the disk's removable flag and the
    // device-number link that sysfs keeps for it.
    void disk(const char *number, const char *diskPath, const char *partition, const char *removable)
    {
        const QString diskDir = sys + QLatin1Char('/') + QLatin1String(diskPath);
        ASSERT_TRUE(QDir().mkpath(diskDir + QLatin1Char('/') + QLatin1String(partition)));
        QFile f(diskDir + QStringLiteral("/removable"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(removable);
        f.write("\n");
        QDir().mkpath(sys + QStringLiteral("/dev/block"));
        ASSERT_TRUE(QFile::link(diskDir + QLatin1Char('/') + QLatin1String(partition),
                                sys + QStringLiteral("/dev/block/") + QLatin1String(number)));
    }

    QString at(const char *path) const { return root.file(QString::fromUtf8(path)); }

    TestRoot root;
    QString sys;
};

TEST_F(VolumesTest, MountedVolumesAreThoseUnderTheVolumeRoots)
{
    EXPECT_EQ(HVUtility::listMountedVolumesPaths(),
              (QStringList{QStringLiteral("/"), at("/media/alice/My Stick"), at("/media/alice/Backup"),
                           at("/run/media/alice/Enclosure"), at("/mnt/share"), at("/media/alice/CARD")}));
    EXPECT_EQ(HVUtility::getListOfVolume(),
              (QStringList{at("/media/alice/My Stick"), at("/media/alice/Backup"), at("/run/media/alice/Enclosure"),
                           at("/media/alice/CARD")}));
    EXPECT_TRUE(HVUtility::isNetworkVolume(at("/mnt/share")));
    EXPECT_FALSE(HVUtility::isNetworkVolume(at("/media/alice/My Stick")));
    EXPECT_FALSE(HVUtility::isVolume(at("/media/alice/Gone")));
}

TEST_F(VolumesTest, BusAndAttachment)
{
    struct Case {
        const char *path;
        bool usb;
        bool networkOrUsb;
        bool fat;
    } cases[] = {
        {"/media/alice/My Stick/a.txt", true, true, true},
        {"/media/alice/Backup/a.txt", false, false, false},     // internal NVMe
        {"/run/media/alice/Enclosure/x", false, true, false},  // SATA, not internal
        {"/mnt/share/doc.txt", false, true, false},            // network, no bus
        {"/media/alice/CARD/DCIM", false, true, true},         // card reader, exFAT
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(HVUtility::isConnectedViaUSB(at(c.path)), c.usb);
        EXPECT_EQ(HVUtility::isConnectedViaNetworkOrUSB(at(c.path)), c.networkOrUsb);
        EXPECT_EQ(HVUtility::isFATFileSystem(at(c.path)), c.fat);
    }
    // The start-up disk and its FAT boot partition are internal SATA.
    EXPECT_FALSE(HVUtility::isConnectedViaNetworkOrUSB(QStringLiteral("/boot/efi/EFI")));
    EXPECT_TRUE(HVUtility::isFATFileSystem(QStringLiteral("/boot/efi/EFI")));
    EXPECT_EQ(Volumes::volumeForPath(QStringLiteral("/etc/hosts"))->protocol, QStringLiteral("SATA"));
}

TEST_F(VolumesTest, NetworkAndExternalDrivesSet)
{
    HVUtility::updateListOfNetworkDevices();
    EXPECT_EQ(HVUtility::networkDeviceList(),
              (QStringList{at("/mnt/share"), at("/media/alice/My Stick"), at("/run/media/alice/Enclosure"),
                           at("/media/alice/CARD")}));
    EXPECT_TRUE(HVUtility::AnyNetworkDevices());
    EXPECT_TRUE(HVUtility::IsNetworkDrive(at("/media/alice/My Stick/a.txt")));
    EXPECT_TRUE(HVUtility::IsNetworkDrive(at("/media/alice/My Stick")));
    EXPECT_FALSE(HVUtility::IsNetworkDrive(at("/media/alice/My Sticker")));
    EXPECT_FALSE(HVUtility::IsNetworkDrive(at("/media/alice/Backup/a")));
}

// The description of the attached volumes starts with the start-up volume
// and keeps the removable and ejectable flags apart: a card reader's slot
// is not removable media, yet its card is ejected.
TEST_F(VolumesTest, TheDeviceDescriptionCoversEveryMountedVolumeWithABus)
{
    EXPECT_EQ(HVUtility::usbDeviceDescription(),
              "Disk: /\n- Protocol: SATA\n- Removable: 0\n- Ejectable: 0\n- Internal: 1\n\n"
              "Disk: My Stick\n- Protocol: USB\n- Removable: 1\n- Ejectable: 1\n- Internal: 0\n\n"
              "Disk: Backup\n- Protocol: PCI-Express\n- Removable: 0\n- Ejectable: 0\n- Internal: 1\n\n"
              "Disk: Enclosure\n- Protocol: SATA\n- Removable: 1\n- Ejectable: 1\n- Internal: 0\n\n"
              "Disk: CARD\n- Protocol: Secure Digital\n- Removable: 0\n- Ejectable: 1\n- Internal: 0\n\n");
    // The local drives: the volumes' own file systems, not the share.
    EXPECT_EQ(HVUtility::getLocalDrive(),
              (QStringList{at("/media/alice/My Stick"), at("/media/alice/Backup"), at("/run/media/alice/Enclosure"),
                           at("/media/alice/CARD")}));
}

TEST_F(VolumesTest, DiskPartitionsAreTheBlockDeviceMounts)
{
    EXPECT_EQ(HVUtility::diskPartitionMountPoints(),
              (QStringList{QStringLiteral("/"), QStringLiteral("/boot/efi"), at("/media/alice/My Stick"),
                           at("/media/alice/Backup"), at("/run/media/alice/Enclosure"), at("/media/alice/CARD")}));
    ASSERT_TRUE(HVUtility::writeAppleFileSystemPartionDetails());
    EXPECT_EQ(PropertyList::readFile(Paths::standardize(HVLocalizedString(QStringLiteral("systemDiskPartitionDetails"))))
                  .toList()
                  .size(),
              6);
}

TEST_F(VolumesTest, ParentVolumeMustBeMounted)
{
    // The folder of an unplugged drive may stay behind: it is not the volume.
    EXPECT_FALSE(HVUtility::isParentVolumeExistsForPath(at("/media/alice/Gone/x")));
    EXPECT_TRUE(HVUtility::isParentVolumeExistsForPath(at("/media/alice/My Stick/x")));
    EXPECT_TRUE(HVUtility::isParentVolumeExistsForPath(QStringLiteral("/home/alice/a")));
    // A mount table that cannot be read never counts as mounted.
    Volumes::setSources({root.file(QStringLiteral("/fixture/missing")), sys});
    EXPECT_FALSE(HVUtility::isParentVolumeExistsForPath(at("/media/alice/My Stick/x")));
}

} // namespace
