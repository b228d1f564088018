#include "utility/HVUtility.h"

#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The application's view of one signed-in account, in a private root.
class AccountFlags : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        SettingsKeyTable::reset();
        SVSupportFileManager::svFileManager()->resetForTesting();
        SVSupportFileManager::svFileManager()->setSolvaneUserName("alice");
        User::sharedUser()->setUserName("alice");
    }
    void TearDown() override
    {
        SVSupportFileManager::svFileManager()->resetForTesting();
        User::sharedUser()->setUserName(QString());
        HVUtility::setUserTypeWithDedupState(false);
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
    }
    static QString code(AppFileCode c) { return SVSupportFileManager::svFileManager()->pathForApplicationFile(c); }
    static void writePlist(const QString &path, const QVariant &v)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(PropertyList::writeFile(path, v));
    }
    static void writeText(const QString &path, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    TestRoot root;
};

} // namespace

TEST_F(AccountFlags, AccountKindIsTwoForDedup)
{
    EXPECT_FALSE(HVUtility::isDedupServer());
    HVUtility::setUserTypeWithDedupState(true);
    EXPECT_TRUE(HVUtility::isDedupServer());
    EXPECT_EQ(HVUtility::isDedupUser(), 2);
}

TEST_F(AccountFlags, PortArgumentPrecedence)
{
    EXPECT_EQ(HVUtility::portParam(), "--port=443");
    EXPECT_EQ(HVUtility::getVornSrvPort(), "443");
    EXPECT_FALSE(HVUtility::isPrivateCloud());
    writePlist(code(AppFileCode::LoginDetailsFilePath), QVariantMap{{"vornsrvrport", "8443"}, {"webServerName", "web.example"}});
    EXPECT_EQ(HVUtility::portParam(), "--port=8443");
    EXPECT_TRUE(HVUtility::isPrivateCloud());
    EXPECT_EQ(HVUtility::getVornSrvPort(), "8443");
    EXPECT_TRUE(HVUtility::getVornWebSrvPort().isNull());
    EXPECT_EQ(HVUtility::getWebSvrIP("webServerName"), "web.example");
    EXPECT_EQ(HVUtility::getWebSvrIP("noSuchKey"), "noSuchKey");
    // The port file wins over the login details.
    HVUtility::writePort("4437");
    EXPECT_EQ(HVUtility::portParam(), "--port=4437");
}

TEST_F(AccountFlags, DedupStatusAndThinClient)
{
    struct Case { QVariant status; bool expected; } cases[] = {
        {QVariant(), true}, {QVariant("1"), true}, {QVariant("0"), false}, {QVariant("yes"), true},
    };
    for (const auto &c : cases) {
        QFile::remove(code(AppFileCode::UserStatusForDedup));
        if (c.status.isValid())
            writePlist(code(AppFileCode::UserStatusForDedup), QVariantMap{{"EnumerationStatus", c.status}});
        EXPECT_EQ(HVUtility::checkDedupStatusFromPlist(), c.expected) << c.status.toString().toStdString();
    }
    EXPECT_FALSE(HVUtility::isThinClient());
    // The daemon believes the thin-client file only as root wrote it: a
    // regular file of root's that nobody else may write, not a link.
    const QString path = code(AppFileCode::ThinClientFilePath);
    writePlist(path, QVariantMap{{"IsThinClient", true}});
    const QByteArray file = QFile::encodeName(path);
    ASSERT_EQ(::chmod(file.constData(), 0644), 0);
    if (::geteuid() == 0) {
        EXPECT_TRUE(HVUtility::isThinClient());
        ASSERT_EQ(::chown(file.constData(), 65534, 65534), 0);
        EXPECT_FALSE(HVUtility::isThinClient()) << "a user's own file";
        ASSERT_EQ(::chown(file.constData(), 0, 0), 0);
    }
    for (mode_t mode : {0664, 0646}) {
        ASSERT_EQ(::chmod(file.constData(), mode), 0);
        EXPECT_FALSE(HVUtility::isThinClient()) << "mode " << std::oct << mode;
    }
    ASSERT_EQ(::chmod(file.constData(), 0644), 0);
    const QString target = path + QStringLiteral(".real");
    ASSERT_TRUE(QFile::rename(path, target));
    ASSERT_TRUE(QFile::link(target, path));
    EXPECT_FALSE(HVUtility::isThinClient()) << "a link";
}

TEST_F(AccountFlags, SnapshotSwitchKeepsItsTrailingBlankAndOtherUsers)
{
    const QString path = Paths::standardize(HVLocalizedString("snapShotStatusDetails"));
    writePlist(path, QVariantMap{{"bob", QVariantMap{{"ShowSnapshotsKey ", true}}},
                                 {"alice", QVariantMap{{"Other", 1}, {"ShowSnapshotsKey", true}}}});
    // Without the blank the key is another key.
    EXPECT_FALSE(HVUtility::FetchSnapshotStatusForUser("alice"));
    HVUtility::SetSnapShotStatusTo(true, "alice");
    EXPECT_TRUE(HVUtility::FetchSnapshotStatusForUser("alice"));
    const QVariantMap all = PropertyList::readDictionary(path);
    EXPECT_EQ(all.value("alice").toMap(), (QVariantMap{{"ShowSnapshotsKey ", true}}));
    EXPECT_TRUE(HVUtility::FetchSnapshotStatusForUser("bob"));
    EXPECT_FALSE(HVUtility::FetchSnapshotStatusForUser("carol"));
}

TEST_F(AccountFlags, WifiDestinationListIsUpgradedFromASingleName)
{
    EXPECT_FALSE(HVUtility::isWifiDisk());
    writeText(code(AppFileCode::DestinationDrivePath), "/media/alice/AirDisk\n");
    writePlist(code(AppFileCode::WifrAruzoPath), QVariantMap{{"WifrAruzo", "AirDisk"}});
    EXPECT_TRUE(HVUtility::isWifiDisk());
    EXPECT_EQ(PropertyList::readDictionary(code(AppFileCode::WifrAruzoPath)).value("WifrAruzo").toList(),
              QVariantList{"AirDisk"});
    EXPECT_TRUE(HVUtility::isWifiDisk());
    writeText(code(AppFileCode::DestinationDrivePath), "/media/alice/Other");
    EXPECT_FALSE(HVUtility::isWifiDisk());
}

TEST_F(AccountFlags, SyncAndRsyncDefaults)
{
    EXPECT_FALSE(HVUtility::isSyncActivatedForUser());
    User::sharedUser()->setUserName("Alice");
    writePlist(code(AppFileCode::SyncEnableStateFilePath), QVariantMap{{"alice", true}});
    EXPECT_TRUE(HVUtility::isSyncActivatedForUser());

    const QString prefs = Paths::standardize(HVLocalizedString("ApplicationPreferenceFile"));
    writePlist(prefs, QVariantMap{{"alice", QVariantMap{{"x", 1}}}, {"bob", QVariantMap{{"RsyncSettingsRetrieved", true}}}});
    bool found = false;
    EXPECT_EQ(HVUtility::GetUserDefaultsForRsyncUser("alice", &found).size(), 2);
    EXPECT_TRUE(found);
    EXPECT_TRUE(HVUtility::GetUserDefaultsForRsyncUser("bob", &found).isEmpty());
    EXPECT_FALSE(found);
    EXPECT_TRUE(HVUtility::GetUserDefaultsForRsyncUser("", &found).isEmpty());

    // Marking the entry fetched stops the older settings and keeps the rest.
    EXPECT_FALSE(HVUtility::markRsyncSettingsRetrieved("carl")) << "no entry, nothing written";
    EXPECT_TRUE(HVUtility::markRsyncSettingsRetrieved("alice"));
    HVUtility::GetUserDefaultsForRsyncUser("alice", &found);
    EXPECT_FALSE(found);
    const QVariantMap file = PropertyList::readDictionary(prefs);
    EXPECT_EQ(file.value("alice").toMap(), (QVariantMap{{"x", 1}, {"RsyncSettingsRetrieved", true}}));
    EXPECT_EQ(file.value("bob").toMap(), (QVariantMap{{"RsyncSettingsRetrieved", true}}));
    EXPECT_FALSE(file.contains("carl"));
    QFile::remove(prefs);
    EXPECT_FALSE(HVUtility::markRsyncSettingsRetrieved("alice"));
    EXPECT_FALSE(QFile::exists(prefs)) << "a missing file is not created";
}

TEST_F(AccountFlags, MpcNamePrefersTheStoredFolderName)
{
    User::sharedUser()->setVornUser(true);
    EXPECT_EQ(HVUtility::mpcName(), "/" + HVUtility::machineName());
    writePlist(code(AppFileCode::MultiplePCStateFilePath), QVariantMap{{"alice", QVariantMap{{"MultipleMacFolderName", "Studio"}}}});
    EXPECT_EQ(HVUtility::mpcName(), "/Studio");
    // The application gives a legacy account "/" alone when nothing is stored.
    QFile::remove(code(AppFileCode::MultiplePCStateFilePath));
    User::sharedUser()->setVornUser(false);
    EXPECT_EQ(HVUtility::mpcName(), "/");
}

TEST_F(AccountFlags, RemovedMachineEntriesMatchAccountProfileAndMachine)
{
    const QString info = HVLocalizedString("RootMachineInfoPath");
    writePlist(info, QVariantMap{{"machineId", "MID-1"}});
    EXPECT_EQ(HVUtility::machineIDForRemoteMange(), "MID-1");
    EXPECT_FALSE(HVUtility::isMachineDeletedForUser("alice", "bob"));
    const QString list = root.file("/home/bob/.local/share/Solvane/RemoteManageInfo.plist");
    writePlist(list, QVariantList{QVariantMap{{"cname", "alice"}, {"pname", "bob"}, {"mid", "OTHER"}},
                                  QVariantMap{{"cname", "alice"}, {"pname", "bob"}, {"mid", "MID-1"}}});
    EXPECT_TRUE(HVUtility::isMachineDeletedForUser("alice", "bob"));
    EXPECT_FALSE(HVUtility::isMachineDeletedForUser("carol", "bob"));
    EXPECT_EQ(HVUtility::isAnyUserDeletedForProfile("bob").value("mid").toString(), "MID-1");
    EXPECT_TRUE(HVUtility::isAnyUserDeletedForProfile("nobody-here").isEmpty());
}

// The storage host a classic account's legacy web host stands for, from the
// settings' pairs; any other host (a storage host among them) has none.
TEST(LegacyHostPairs, AWebHostGivesItsStorageHost)
{
    TestRoot root;
    Program::setKind(ProgramKind::Daemon);
    SettingsKeyTable::reset();
    const struct {
        const char *host;
        const char *storage;
    } cases[] = {
        {"web1.solvane.invalid", "store1.solvane.invalid"}, {"web3.solvane.invalid", "store3.solvane.invalid"},
        {"WWW.Solvane.Invalid", "store1.solvane.invalid"},  {"web.solvane.invalid", "store2.solvane.invalid"},
        {"store1.solvane.invalid", nullptr},                {"elsewhere.example", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const QString got = HVUtility::getServername1(QString::fromUtf8(c.host));
        if (c.storage)
            EXPECT_EQ(got, QString::fromUtf8(c.storage)) << c.host;
        else
            EXPECT_TRUE(got.isNull()) << c.host << " -> " << got.toStdString();
    }
    SettingsKeyTable::reset();
}
