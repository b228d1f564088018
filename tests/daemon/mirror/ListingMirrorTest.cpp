// The listing mirror's requests, details and poll, on real files in a test
// root: one account per cycle, the cycle off the poll's thread, an account
// without a password dropped from the queue.
#include "mirror/ListingMirror.h"

#include "foundation/UserDS.h"
#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

const QString kProfile = QStringLiteral("mirrorprofile");

class Mirror : public ::testing::Test {
protected:
    void SetUp() override { app = root.makeDir("/home/" + kProfile + "/.local/share/Solvane"); }
    QString details(const QString &user) const { return app + "/Accounts/" + user + "/LDB/Details.plist"; }
    void writeDetails(const QString &user, const QVariantMap &values) const
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(details(user)).path()));
        ASSERT_TRUE(PropertyList::writeFile(details(user), values));
    }
    TestRoot root;
    QString app;
};

TEST_F(Mirror, RequestsQueueEachAccountOnceAndKeepTheLastBackupSet)
{
    using namespace ListingMirror;
    ASSERT_TRUE(notifyDaemonWithOpCode("bckp", kProfile, "a@example.com", {"/home/x/docs"}));
    ASSERT_TRUE(notifyDaemonWithOpCode("bckp", kProfile, "a@example.com", {"/other"}));
    ASSERT_TRUE(notifyDaemonWithOpCode("sync", kProfile, "b@example.com", {"/ignored"}));
    EXPECT_EQ(waitingUsers(kProfile), (QStringList{"a@example.com", "b@example.com"}));
    const QVariantMap file = PropertyList::readDictionary(app + "/BG.plist");
    const QVariantMap first = file.value("a@example.com").toMap();
    EXPECT_EQ(first.value("OpCode").toString(), "bckp");
    EXPECT_EQ(first.value("backupset").toStringList(), QStringList{"/home/x/docs"}) << "a queued account keeps its first request";
    EXPECT_FALSE(file.contains("b@example.com")) << "other codes only queue";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(app + "/BG.plist").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_TRUE(removeUser(kProfile, "a@example.com"));
    EXPECT_EQ(waitingUsers(kProfile), QStringList{"b@example.com"});
    EXPECT_TRUE(PropertyList::readDictionary(app + "/BG.plist").contains("a@example.com"));
    EXPECT_FALSE(notifyDaemonWithOpCode("bckp", kProfile, "../a", {})) << "no path component";
}

TEST_F(Mirror, ThePollServesOneAccountAtATimeOffItsThreadAndDropsOneWithoutPassword)
{
    writeDetails("nopw@example.com", {{"User Name", "nopw@example.com"}});
    writeDetails("pw@example.com", {{"Password", HavrelExtension::encryptedString("secret")},
                                    {"Account Type", false},
                                    {"BKPTimestamp", "2027-01-01 00:00:00 +0000"},
                                    {"IsScheduleBackupRun", true},
                                    {"MultiplePCName", "Desk1"},
                                    {"ISAutosyncEnabled", true}});
    for (const char *user : {"nopw@example.com", "pw@example.com"})
        ASSERT_TRUE(ListingMirror::notifyDaemonWithOpCode("bckp", kProfile, user, {}));
    // A storage-service account: it has a mirror to keep.
    UserDS::userDsObject()->setUserType(UserAccountType::Storage, "pw@example.com", kProfile);

    ListingMirror::Poll poll([] { return QStringList{"unknown-profile", kProfile}; });
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::thread::id listingThread;
    int listings = 0;
    poll.setListing([&](const QString &profile, const QString &user) {
        EXPECT_EQ(profile, kProfile);
        EXPECT_EQ(user, "pw@example.com");
        listingThread = std::this_thread::get_id();
        ++listings;
        std::unique_lock l(lock);
        released.wait(l, [&] { return release; });
    });

    EXPECT_EQ(poll.poll(), "") << "no password: dropped, nothing started";
    EXPECT_EQ(ListingMirror::waitingUsers(kProfile), QStringList{"pw@example.com"});
    EXPECT_EQ(poll.poll(), "pw@example.com");
    EXPECT_TRUE(poll.isLDBOperationInProgress());
    EXPECT_FALSE(poll.waitForCycle(200)) << "the listing holds the cycle";
    EXPECT_TRUE(ListingMirror::isUpdateInProgress(kProfile, "pw@example.com"));
    EXPECT_EQ(poll.poll(), "") << "one cycle at a time";
    {
        std::lock_guard l(lock);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(poll.waitForCycle(10000));
    EXPECT_NE(listingThread, std::this_thread::get_id());
    EXPECT_EQ(listings, 1) << "a mirror that does not exist is listed";

    const QVariantMap after = PropertyList::readDictionary(details("pw@example.com"));

    EXPECT_EQ(after.value("isLDBOperationInProgress"), QVariant(false));
    EXPECT_EQ(after.value("IsScheduleBackupRun"), QVariant(false));
    for (const char *gone : {"BKPTimestamp", "MultiplePCName", "ISAutosyncEnabled"})
        EXPECT_FALSE(after.contains(gone)) << gone;
    EXPECT_TRUE(after.value("Login Date").toString().contains('/'));
    EXPECT_TRUE(ListingMirror::waitingUsers(kProfile).isEmpty());
}

TEST(MirrorStartUp, UnfinishedProgressCataloguesGoAndNothingThroughALink)
{
    TestRoot root;
    const QString folder = root.makeDir("/var/lib/solvane");
    root.writeFile("/var/lib/solvane/Accounts/a/LDB/01-01-2027.hvt.progress", "x");
    root.writeFile("/var/lib/solvane/b.progress", "x");
    root.writeFile("/var/lib/solvane/Accounts/a/LDB/done.hvt", "x");
    const QString outside = root.writeFile("/srv/keep/c.progress", "x");
    ASSERT_TRUE(QFile::link(QFileInfo(outside).path(), folder + "/linked"));
    ASSERT_TRUE(QFile::link(outside, folder + "/d.progress"));

    EXPECT_EQ(ListingMirror::deleteProgressFiles(folder), 2);
    EXPECT_FALSE(QFileInfo::exists(folder + "/b.progress"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/Accounts/a/LDB/done.hvt"));
    EXPECT_TRUE(QFileInfo::exists(outside));
}

} // namespace
