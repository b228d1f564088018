// The post-login start end to end: the program Solvane as "nobody" with
// the real daemon and the stand-ins. The first sign-in of the run hands the
// account's device record to the daemon, whose copy in root's folder lets
// another profile of this computer find the same device.
#include "AppProgramEndToEnd.h"

#include <sys/stat.h>

namespace {

class PostLoginStepsEndToEnd : public SolvaneProgramFixture {};

} // namespace

TEST_F(PostLoginStepsEndToEnd, TheFirstSignInCopiesTheDeviceRecordForEveryProfile)
{
    const QVariantMap record{{"device_id", "D-7"}, {"server_root", "/vm"}};
    const QString device = mHome + "/.local/share/Solvane/Accounts/alice/DeviceInfo.plist";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(device).path()));
    ASSERT_TRUE(PropertyList::writeFile(device, record));
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    const QString copy = mRoot->file(QStringLiteral("/var/lib/solvane/DeviceInfo.plist"));
    // The entry is the profile's own: another user naming the account
    // keeps one of its own.
    EXPECT_TRUE(waitFor([&] { return PropertyList::readDictionary(copy).value("nobody/alice").toMap() == record; }, 60000))
        << daemonTrace().right(3000).toStdString();
    // Root's file, which every profile may read.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A plain storage-service account's sign-in lays the Backup tab out and
// leaves the mapped-drive layout file, the online pane enlarged.
TEST_F(PostLoginStepsEndToEnd, APlainAccountsSignInWritesTheMappedDriveLayout)
{
    const QString layout = mHome + "/.local/share/Solvane/Accounts/alice/ExpandCollapse.plist";
    ASSERT_FALSE(QFileInfo::exists(layout));
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    EXPECT_TRUE(waitFor([&] { return PropertyList::readDictionary(layout).value("IsExpanded") == "YES"; }, 30000))
        << programTrace().right(3000).toStdString();
    EXPECT_EQ(ownerOf(layout), kNobody);
}

// A first sign-in on this computer whose dedup choice changes: the account
// has no device record of its own yet, and the daemon's copy holds one per
// profile and account. The dedup state goes to the daemon with this
// profile's entry.
TEST_F(PostLoginStepsEndToEnd, TheDedupStateAtSignInTakesTheProfilesEntryOfTheDaemonsCopy)
{
    // The account's stored dedup choice differs from the login's: the
    // choice is written anew and sent.
    const QString settings = mHome + "/.local/share/Solvane/Accounts/alice/DeduplicationSettings.plist";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
    ASSERT_TRUE(PropertyList::writeFile(settings, QVariantMap{{"OptimizeCpu", false}, {"deduplicationEnabled", true}}));
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    const QString copy = mRoot->file(QStringLiteral("/var/lib/solvane/DeviceInfo.plist"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
    ASSERT_TRUE(PropertyList::writeFile(copy,
                                        QVariantMap{{"nobody/alice", QVariantMap{{"device_id", "D-mine"}, {"server_root", "/vm"}}},
                                                    {"other/alice", QVariantMap{{"device_id", "D-other"}}}},
                                        PropertyList::Format::Xml, 0644));
    ASSERT_FALSE(QFileInfo::exists(mHome + "/.local/share/Solvane/Accounts/alice/DeviceInfo.plist"));
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    // The daemon hears the account's dedup state (without a device record
    // the program sends none).
    EXPECT_TRUE(waitFor([&] { return daemonTrace().contains("SolvaneDaemonController : Settings TCP message recieved"); }, 60000))
        << daemonTrace().right(3000).toStdString();
}
