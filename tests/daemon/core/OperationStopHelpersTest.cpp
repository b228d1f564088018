// The stop helpers that read files: whether a core online backup of an
// account is listed, and the adoption of this computer's backup.
#include "core/OperationStopHelpers.h"

#include "core/DaemonComposition.h"
#include "core/DaemonCoreContext.h"

#include "foundation/UserDS.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"
#include "TrustRecord.h"

#include "platform/Paths.h"
#include "utility/DeviceTrust.h"

#include <QFileInfo>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(OperationStops, AnOnlineBackupOfTheAccountInAnyProfileCounts)
{
    TestRoot root;
    struct Case {
        const char *what;
        QVariant jobs;
        bool running;
    };
    const QVariantMap onlineInA{{"a@example.com", QVariantList{QVariantMap{{"profileName", "A"}, {"operationDetailedType", 0}}}}};
    const QVariantMap restoreInA{{"a@example.com", QVariantList{QVariantMap{{"profileName", "A"}, {"operationDetailedType", 2}}}}};
    const QVariantMap otherAccount{{"b@example.com", QVariantList{QVariantMap{{"profileName", "B"}, {"operationDetailedType", 0}}}}};
    const Case cases[] = {
        {"no file", QVariant(), false},
        {"its online backup in another profile", onlineInA, true},
        {"a restore only", restoreInA, false},
        {"another account's backup", otherAccount, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(root.file("/var/lib/solvane/CurrentJobs.plist"));
        if (c.jobs.isValid())
            ASSERT_TRUE(PropertyList::writeFile(root.makeDir("/var/lib/solvane") + "/CurrentJobs.plist", c.jobs));
        EXPECT_EQ(OperationStopHelpers::isAnyBackupRinning("a@example.com", "B"), c.running);
    }
}

TEST(OperationStops, AdoptionStopsTheAccountOnlyForItsOwnDevice)
{
    TestRoot root;
    const QString accounts = root.makeDir("/home/adopter/.local/share/Solvane/Accounts/a@example.com");
    // The adopter's application trusts this machine for the account.
    root.makeDir("/var/lib/solvane");
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/MachineInfo.plist"), QVariantMap{{"machineId", "mid/A+1"}}));
    const QString record = trustArchiveIn(root.file("/home/adopter"), "a@example.com");
    QFile seeded(record);
    ASSERT_TRUE(seeded.open(QIODevice::WriteOnly));
    ASSERT_TRUE(DeviceTrust::olderFormArchive("a@example.com", 1));
    seeded.write(*DeviceTrust::olderFormArchive("a@example.com", 1));
    seeded.close();
    const DaemonCoreContext &context = DaemonComposition::processContext();
    std::atomic<int> channelStops{0}, downloadStops{0};
    OperationStopHelpers::setAdoptionHooks(context, OperationStopHelpers::AdoptionHooks{
        [&](const QString &) { ++channelStops; }, [&](const QString &) { ++channelStops; },
        [&](const QString &) { ++downloadStops; }});
    // Without device information nothing matches, not even an empty identifier.
    EXPECT_FALSE(OperationStopHelpers::stopAllOperationOnMachineAdoptforUser(context, "a@example.com", "", "adopter"));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist", QVariantMap{{"device_id", "dev-1"}}));
    EXPECT_FALSE(OperationStopHelpers::stopAllOperationOnMachineAdoptforUser(context, "a@example.com", "dev-2", "adopter"));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(channelStops, 0);
    EXPECT_FALSE(QFileInfo::exists(accounts + "/MachineAdoptStatus.plist"));
    EXPECT_EQ(olderTrustEntry(record, "a@example.com"), "1");

    EXPECT_TRUE(OperationStopHelpers::stopAllOperationOnMachineAdoptforUser(context, "a@example.com", "dev-1", "adopter"));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(channelStops, 2);
    EXPECT_EQ(downloadStops, 1);
    EXPECT_EQ(PropertyList::readDictionary(accounts + "/MachineAdoptStatus.plist"), (QVariantMap{{"IsMachineAdopted", "YES"}}));
    // The adopted machine is no longer trusted in the adopter's own record,
    // and the daemon's home holds none.
    EXPECT_EQ(olderTrustEntry(record, "a@example.com"), "0");
    EXPECT_FALSE(QFileInfo::exists(trustArchiveIn(Paths::homeFolder(Paths::currentUserName()), "a@example.com")));
    OperationStopHelpers::setAdoptionHooks(context, {});
}

TEST(OperationStops, AnAdoptionStopsOnlyTheAccountsOwnConnectedChannels)
{
    TestRoot root;
    struct Session : RemoteChannelSession {
        void setStopOperation(bool stop) override { stopped = stop; }
        bool stopped = false;
    };
    auto mine = std::make_shared<Session>(), also = std::make_shared<Session>(), other = std::make_shared<Session>();
    const std::pair<const char *, const char *> profiles[] = {{"adopted1", "a@example.com"}, {"adopted2", "a@example.com"},
                                                              {"other", "b@example.com"}};
    for (const auto &[profile, account] : profiles)
        ASSERT_TRUE(PropertyList::writeFile(root.makeDir(QStringLiteral("/home/%1/.local/share/Solvane").arg(profile))
                                                + "/LastUserLoginDetails.plist",
                                            QVariantMap{{"Username", account}}));
    UserDS *ds = UserDS::userDsObject();
    ds->addConnChannel(mine, "adopted1");
    ds->addConnChannel(also, "adopted2");
    ds->addConnChannel(other, "other");

    QStringList stopped = OperationStopHelpers::stopConnectedChannelForUser(DaemonComposition::processContext(), "a@example.com");
    stopped.sort();
    EXPECT_EQ(stopped, (QStringList{"adopted1", "adopted2"}));
    EXPECT_TRUE(mine->stopped);
    EXPECT_TRUE(also->stopped);
    EXPECT_FALSE(other->stopped);
    EXPECT_EQ(ds->connChannelForProfile("adopted1"), nullptr);
    EXPECT_EQ(ds->connChannelForProfile("other"), other);
    ds->removeALLConnectedChannels();
}

} // namespace
