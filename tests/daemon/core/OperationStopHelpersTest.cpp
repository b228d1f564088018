// The stop helpers that read files: whether a core online backup of an
// account is listed, and the adoption of this computer's backup.
#include "core/OperationStopHelpers.h"

#include "core/DaemonComposition.h"
#include "core/DaemonCoreContext.h"

#include "foundation/UserDS.h"
#include "platform/PropertyList.h"
#include "remote/ConnectedChannels.h"

#include "TestRoot.h"
#include "TrustRecord.h"

#include "platform/Paths.h"
#include "utility/DeviceTrust.h"

#include <QFileInfo>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <map>

namespace {

// Sets up job lists, device information, trust records and connected sessions, then checks what
// the stop helpers answer and what they change. The first case only reads the current-jobs file.
// The second calls the adoption with wrong identifiers before the right one, so that a stop made
// too early would show in counters kept by installed hooks. The third registers sessions in the
// process-wide UserDS object and expects those of one account to be stopped and removed.
TEST(OperationStops, AnOnlineBackupOfTheAccountInAnyProfileCounts)
{
    TestRoot root;
    struct Case {
        const char *what;
        QVariant jobs;
        bool running;
    };
    // The question below is asked for profile B each time, so this entry under A counts by its
    // account alone. Type 0 is the online backup; type 2, a restore, does not count.
    const QVariantMap onlineInA{{"a@example.com", QVariantList{QVariantMap{{"profileName", "A"}, {"operationDetailedType", 0}}}}};
    const QVariantMap restoreInA{{"a@example.com", QVariantList{QVariantMap{{"profileName", "A"}, {"operationDetailedType", 2}}}}};
    // This one sits in the very profile that is asked about and still must not count, because the
    // account differs.
    const QVariantMap otherAccount{{"b@example.com", QVariantList{QVariantMap{{"profileName", "B"}, {"operationDetailedType", 0}}}}};
    const Case cases[] = {
        {"no file", QVariant(), false},
        {"its online backup in another profile", onlineInA, true},
        {"a restore only", restoreInA, false},
        {"another account's backup", otherAccount, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removed each time so that the first case truly has no file and the later ones see only
        // their own list.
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
    // The record is seeded with the value 1, trusted, so that the refused calls can be shown to
    // leave it and the adoption to turn it to 0.
    const QString record = trustArchiveIn(root.file("/home/adopter"), "a@example.com");
    QFile seeded(record);
    ASSERT_TRUE(seeded.open(QIODevice::WriteOnly));
    // Checked first because the next line dereferences the optional result.
    ASSERT_TRUE(DeviceTrust::olderFormArchive("a@example.com", 1));
    seeded.write(*DeviceTrust::olderFormArchive("a@example.com", 1));
    seeded.close();
    const DaemonCoreContext &context = DaemonComposition::processContext();
    std::atomic<int> channelStops{0}, downloadStops{0};
    // The first two hooks share a counter, so channelStops reaches 2 only when both have run; the
    // third has its own.
    OperationStopHelpers::setAdoptionHooks(context, OperationStopHelpers::AdoptionHooks{
        [&](const QString &) { ++channelStops; }, [&](const QString &) { ++channelStops; },
        [&](const QString &) { ++downloadStops; }});
    // Without device information nothing matches, not even an empty identifier.
    EXPECT_FALSE(OperationStopHelpers::stopAllOperationOnMachineAdoptforUser(context, "a@example.com", "", "adopter"));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist", QVariantMap{{"device_id", "dev-1"}}));
    EXPECT_FALSE(OperationStopHelpers::stopAllOperationOnMachineAdoptforUser(context, "a@example.com", "dev-2", "adopter"));
    // Work handed to the global pool has to finish before the counters are read, or a stop that
    // should not have been started could be missed.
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
    // The hooks capture this case's counters by reference and are cleared before those go out of
    // scope.
    OperationStopHelpers::setAdoptionHooks(context, {});
}

// The sessions are found by their own account: a profile whose login
// details were rewritten for another account (or removed) since its
// session started still has the adopted account's session.
TEST(OperationStops, AnAdoptionStopsOnlyTheAccountsOwnConnectedChannels)
{
    TestRoot root;
    // The session column decides the result and the signed-in column must not: adopted2 is signed
    // in to another account, adopted3 has no login file, and both are stopped, while other is
    // signed in to the adopted account and keeps running.
    const struct {
        const char *profile, *session, *signedIn;
        bool stops;
    } cases[] = {{"adopted1", "a@example.com", "a@example.com", true},
                 {"adopted2", "a@example.com", "b@example.com", true},
                 {"adopted3", "a@example.com", nullptr, true},
                 {"other", "b@example.com", "a@example.com", false}};
    UserDS *ds = UserDS::userDsObject();
    // Holds its own reference to each session, so its state can still be asked after the registry
    // has dropped it.
    std::map<QString, std::shared_ptr<ConnectedChannels>> sessions;
    for (const auto &c : cases) {
        const QString folder = root.makeDir(QStringLiteral("/home/%1/.local/share/Solvane").arg(c.profile));
        if (c.signedIn)
            ASSERT_TRUE(PropertyList::writeFile(folder + "/LastUserLoginDetails.plist", QVariantMap{{"Username", c.signedIn}}));
        auto session = std::make_shared<ConnectedChannels>();
        session->setParams(QVariantMap{{"userName", c.session}, {"profileName", c.profile}}, false);
        ds->addConnChannel(session, c.profile);
        sessions[c.profile] = session;
    }

    QStringList stopped = OperationStopHelpers::stopConnectedChannelForUser(DaemonComposition::processContext(), "a@example.com");
    // Sorted because the order in which the profiles are returned is not part of what is checked.
    stopped.sort();
    EXPECT_EQ(stopped, (QStringList{"adopted1", "adopted2", "adopted3"}));
    for (const auto &c : cases) {
        // A session is told to stop exactly when its registry entry is gone, so the two checks use
        // the same expected value.
        EXPECT_EQ(sessions[c.profile]->stopOperation(), c.stops) << c.profile;
        EXPECT_EQ(ds->connChannelForProfile(c.profile) == nullptr, c.stops) << c.profile;
    }
    // The session of the profile other is still registered and would otherwise stay in the shared
    // object for later tests.
    ds->removeALLConnectedChannels();
}

} // namespace
