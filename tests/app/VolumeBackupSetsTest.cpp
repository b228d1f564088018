// A mounted volume holding backed-up paths: the flag files that make the
// daemon size the online and local sets again.
#include "AppTestSupport.h"
#include "TestRoot.h"

#include "VolumeBackupSets.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// Only the permission, set-id and sticky bits are kept, without the file type that st_mode also
// carries, so the result compares directly with a literal such as 0600. A path that cannot be
// examined gives mode_t(-1), which no masked mode can equal.
mode_t fileMode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}
} // namespace

TEST(VolumeBackupSetsRule, APathOnTheVolumeItselfOrBelowIt)
{
    // The order matters: /media/usb2/x shares the leading characters but is passed over, and
    // /media/usb/photos/2026 stands before /media/usb, so the expected result shows that the first
    // match in list order wins, not the exact one.
    const QStringList set{"/home/a/docs", "/media/usb2/x", "/media/usb/photos/2026", "/media/usb"};
    EXPECT_EQ(VolumeBackupSets::firstPathOnVolume("/media/usb", set), QStringLiteral("/media/usb/photos/2026"));
    EXPECT_EQ(VolumeBackupSets::firstPathOnVolume("/media/usb/", {"/media/usb"}), QStringLiteral("/media/usb"));
    EXPECT_TRUE(VolumeBackupSets::firstPathOnVolume("/media/usb", {"/media/usb2/x", "/media/usbx"}).isEmpty());
    // The root file system holds everything: it is no mounted volume here.
    EXPECT_TRUE(VolumeBackupSets::firstPathOnVolume("/", set).isEmpty());
    EXPECT_TRUE(VolumeBackupSets::firstPathOnVolume("", set).isEmpty());
}

namespace {

class VolumeBackupSetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral("alice"));
    }
    // Puts back process-wide state that would otherwise leak into the next test. The kind becomes
    // Daemon whatever it was before SetUp.
    void TearDown() override
    {
        SVSupportFileManager::svFileManager()->setSolvaneUserName(QString());
        Program::setKind(ProgramKind::Daemon);
    }
    static QString file(AppFileCode code) { return SVSupportFileManager::svFileManager()->pathForApplicationFile(code); }
    static void writeSet(AppFileCode code, const QStringList &paths)
    {
        // The set's folder may not exist yet. A failed ASSERT below leaves only this helper, so
        // the calling test still goes on.
        QDir().mkpath(QFileInfo(file(code)).path());
        ASSERT_TRUE(PropertyList::writeFile(file(code), paths));
    }
    static QString flag(AppFileCode code)
    {
        QFile f(file(code));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<none>");
    }
    // As a member it is built before SetUp and destroyed after TearDown, so both run while it
    // exists.
    TestRoot root;
};

} // namespace

TEST_F(VolumeBackupSetsTest, BothSetsOnTheVolumeWriteBothFlags)
{
    writeSet(AppFileCode::BackupsetPath, {"/home/a", "/media/usb/docs"});
    writeSet(AppFileCode::LocalBackupsetPath, {"/media/usb/photos"});
    writeSet(AppFileCode::networkDriveBackupSetPath, {"/media/nas/share"});

    const auto flags = VolumeBackupSets::checkForBackupSetInVolume("/media/usb", "alice", false);
    EXPECT_EQ(flags.online, QStringLiteral("/media/usb/docs"));
    EXPECT_EQ(flags.local, QStringLiteral("/media/usb/photos"));
    EXPECT_EQ(flag(AppFileCode::BackupsetSizeFlagPath), QStringLiteral("alice"));
    EXPECT_EQ(flag(AppFileCode::LocalBackupsetSizeFlagPath), QStringLiteral("alice"));
    EXPECT_EQ(fileMode(file(AppFileCode::BackupsetSizeFlagPath)), mode_t(0600));
}

TEST_F(VolumeBackupSetsTest, DeduplicatingAccountsLookInTheNetworkDriveSet)
{
    // The two sets differ on purpose: /media/nas/share as the online result can only come from the
    // network drive set, since the backup set would give /media/nas/share/a.
    writeSet(AppFileCode::BackupsetPath, {"/media/nas/share/a"});
    writeSet(AppFileCode::networkDriveBackupSetPath, {"/media/nas/share"});
    // The volume without a match goes first, because the later call on /media/nas may leave an
    // online flag behind.
    EXPECT_TRUE(VolumeBackupSets::checkForBackupSetInVolume("/media/usb", "alice", true).online.isEmpty());
    EXPECT_EQ(flag(AppFileCode::BackupsetSizeFlagPath), QStringLiteral("<none>"));
    EXPECT_EQ(VolumeBackupSets::checkForBackupSetInVolume("/media/nas", "alice", true).online,
              QStringLiteral("/media/nas/share"));
    EXPECT_EQ(flag(AppFileCode::LocalBackupsetSizeFlagPath), QStringLiteral("<none>"));
}
