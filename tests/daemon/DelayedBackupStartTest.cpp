// The delayed backup start after a walk: what a finished walk hands to the
// daemon controller (the set's size details, and for a deduplicating
// account the request to arm the profile's delayed start 5 seconds later),
// when the schedules hold the start back, how the controller keeps the
// profile's timer record, and "FireBackupTimer" through the real daemon.
#include "core/DaemonComposition.h"
#include "core/SolvaneDaemonController.h"
#include "enumeration/DedupFileEnumeration.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"

#include "ChannelTestSupport.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A controller that records what the enumerator asks of it, with the fake
// time of each call.
class RecordingMainController : public DedupFileEnumerationMainController {
public:
    // The clock is held by reference, so it must outlive this recorder.
    explicit RecordingMainController(Timing::FakeClock &clock)
        : mClock(clock)
    {
    }
    // One recorded push. The members stand in the order of the method's parameters because the
    // recorder fills them by position.
    struct SizePush {
        bool isOnline;
        QString user, profile;
        QVariantMap details;
        bool shouldUpdateDB;
    };
    void updateBackupSetSizeDetailsForBackupType(bool isOnline, const QString &user, const QString &profile,
                                                 const QVariantMap &details, bool shouldUpdateDB) override
    {
        pushes.append({isOnline, user, profile, details, shouldUpdateDB});
    }
    // Appends the request and its time together, so entry i of both lists belongs to the same
    // call.
    void initiateBackupTimer(const QVariantMap &details) override
    {
        requests << details;
        requestedAtMs << mClock.monotonicMs();
    }
    // Answers with the preset flag and notes when it was asked. A test can then measure the time
    // between this question and the request to arm.
    bool validateBackupTimer(const QString &profile) override
    {
        validated << profile;
        validatedAtMs << mClock.monotonicMs();
        return pending;
    }

    // Sets the answer for the next case and forgets what was recorded before it. The clock is left
    // alone, so its times run on from case to case and only differences between them mean
    // something.
    void reset(bool isPending)
    {
        pending = isPending;
        pushes.clear();
        requests.clear();
        requestedAtMs.clear();
        validated.clear();
        validatedAtMs.clear();
    }

    bool pending = false;
    QList<SizePush> pushes;
    QList<QVariantMap> requests;
    QList<qint64> requestedAtMs;
    QStringList validated;
    QList<qint64> validatedAtMs;

private:
    Timing::FakeClock &mClock;
};

// The schedules archive belongs to the profile's own user: the tests use
// the profile "root", whose files a test running as root owns.
const QString kProfile = QStringLiteral("root");

// Runs a real enumerator over a small set in a temporary root, on a fake clock and with the
// recording controller in place of the daemon's. A test writes the set and the schedules, builds
// the enumerator, and then reads what the controller recorded.
class DelayedBackupStart : public ::testing::Test {
protected:
    void SetUp() override { Timing::setClock(&clock); }
    // The installed clock is a member of the fixture, so it has to be taken out before the fixture
    // is destroyed.
    void TearDown() override { Timing::setClock(nullptr); }

    QString accountFolder(const QString &user) const
    {
        return root.makeDir(QStringLiteral("/home/root/.local/share/Solvane/Accounts/") + user);
    }
    // The content is filler: the length is what counts, because the expected size details are sums
    // of these lengths.
    QString makeFile(const QString &absolute, int size) const
    {
        return root.writeFile(absolute, QByteArray(size, 'x'));
    }
    // A set of two folders (two files of 3 and 5 bytes, one of 4 bytes) in
    // every list an account of either kind reads.
    void writeSet(const QString &user)
    {
        const QString accounts = accountFolder(user);
        makeFile("/home/root/docs/a.txt", 3);
        makeFile("/home/root/docs/b.txt", 5);
        makeFile("/home/root/pics/c.jpg", 4);
        // The paths are kept as the test root resolves them, because the pushed details use them
        // as keys.
        docs = root.file("/home/root/docs");
        pics = root.file("/home/root/pics");
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", docs}, {"1", pics}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{docs, pics}));
    }
    // Replaces the archive, also with an empty list, so no case sees the schedules of the one
    // before. A failed ASSERT returns from this helper alone: the calling test runs on, already
    // marked as failed.
    void writeSchedules(const QList<SolvaneScheduleItem> &items)
    {
        const QString folder = root.makeDir("/home/root/.local/share/Solvane");
        QString error;
        ASSERT_TRUE(writeScheduleArchive(folder + "/Schedules.archive", items, 0, &error)) << error.toStdString();
    }
    // Builds a schedule relative to Timing::now(); a negative offset puts it in the past, as
    // -86400 does for a job begun a day ago. It is static so that the capture-free lambdas of the
    // case table can call it.
    static SolvaneScheduleItem schedule(const QString &user, qint64 secondsFromNow,
                                        ScheduleStatus status = ScheduleStatus::Waiting,
                                        ScheduleBackupType type = ScheduleBackupType::Online)
    {
        SolvaneScheduleItem item;
        item.setProfileName(kProfile);
        item.setSolvaneUserName(user);
        item.setBackupType(type);
        item.setStatus(status);
        item.setScheduleTime(Timing::now().addSecs(secondsFromNow));
        return item;
    }
    // Builds an enumerator ready to walk. The account type is registered before the database and
    // the enumerator are made for that account. Messages are dropped and the walker's pauses do
    // nothing, so what is left to observe is the calls to the controller. The database check is an
    // EXPECT because a fatal assertion cannot be used in a function that returns a value.
    std::shared_ptr<DedupFileEnumeration> enumerator(const QString &user, UserAccountType type)
    {
        UserDS::userDsObject()->setUserType(type, user, kProfile);
        accountFolder(user);
        auto db = std::make_shared<DataBaseController>(user, kProfile, type);
        EXPECT_TRUE(db->initializeMainDataBase(true));
        auto e = std::make_shared<DedupFileEnumeration>(user, kProfile, "Online");
        e->setDatabaseController(db);
        e->setSender([](const QVariantMap &) {});
        e->walker().setSleeper([](double) {});
        e->setMainController(&controller);
        return e;
    }

    // The order of the members matters: the controller binds to the clock when it is constructed,
    // so the clock comes first and is destroyed after it.
    TestRoot root;
    Timing::FakeClock clock;
    RecordingMainController controller{clock};
    QString docs, pics;
};

// Walks the same small set once per case and checks two separate results: the push of the sizes,
// which each walk that ends by itself makes, and the request to arm, which also depends on the
// account type, the schedules and a start already pending.
TEST_F(DelayedBackupStart, FinishedWalkPushesTheSizesAndArmsTheStartFiveSecondsLater)
{
    struct Case {
        const char *name;
        UserAccountType type;
        bool pending;    // the profile's delayed start is already pending
        bool stopped;    // the walk is stopped before it ends
        // A function rather than a list, because the account name is made up in the loop and a
        // schedule has to carry it.
        QList<SolvaneScheduleItem> (*schedules)(const QString &user);
        bool asksToArm;
    };
    using Items = QList<SolvaneScheduleItem>;
    const QList<Case> cases = {
        {"deduplicating account", UserAccountType::DedupBySettings, false, false, [](const QString &) { return Items{}; },
         true},
        {"scheduled online backup due in 10 minutes", UserAccountType::DedupBySettings, false, false,
         [](const QString &u) { return Items{schedule(u, 600)}; }, false},
        {"scheduled online backup in progress", UserAccountType::DedupBySettings, false, false,
         [](const QString &u) { return Items{schedule(u, -86400, ScheduleStatus::InProgress)}; }, false},
        {"another account's backup due in 10 minutes", UserAccountType::DedupBySettings, false, false,
         [](const QString &) { return Items{schedule("someone@example.com", 600)}; }, true},
        {"delayed start already pending", UserAccountType::DedupBySettings, true, false,
         [](const QString &) { return Items{}; }, false},
        {"storage-service account", UserAccountType::Storage, false, false, [](const QString &) { return Items{}; },
         false},
        {"stopped walk", UserAccountType::DedupBySettings, false, true, [](const QString &) { return Items{}; }, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new account for each case: the registry keeps account types.
        const QString user = QStringLiteral("timer%1@example.com").arg(++n);
        writeSet(user);
        writeSchedules(c.schedules(user));
        // Must come before the walk: the walk reads the pending flag through the controller, and
        // the checks below count from empty lists.
        controller.reset(c.pending);
        auto e = enumerator(user, c.type);
        // Replaces the sender that drops messages, so the first message the walk sends stops it
        // from within. The capture is by reference because a shared pointer stored in the
        // enumerator's own sender would keep the enumerator alive.
        if (c.stopped)
            e->setSender([&e](const QVariantMap &) { e->stopEnumeration(); });
        // The recordings are read straight after this call, so the walk and the delay before the
        // request must both be over when it returns.
        e->startEnumeration();

        if (c.stopped) {
            EXPECT_TRUE(controller.pushes.isEmpty()) << "a stopped walk pushes no sizes";
        } else {
            // Fatal on purpose, since taking the first element of an empty list is not allowed.
            ASSERT_EQ(controller.pushes.size(), 1);
            const auto &push = controller.pushes.first();
            EXPECT_TRUE(push.isOnline);
            EXPECT_EQ(push.user, user);
            EXPECT_EQ(push.profile, kProfile);
            EXPECT_TRUE(push.shouldUpdateDB);
            // Accounts of type 0 keep no per-entry sizes.
            const QVariantMap expected = c.type == UserAccountType::Storage
                                             ? QVariantMap()
                                             : QVariantMap{{docs, QVariantMap{{"size", "8"}, {"count", "2"}}},
                                                           {pics, QVariantMap{{"size", "4"}, {"count", "1"}}}};
            // Sizes and counts are compared as texts: docs holds 3 + 5 = 8 bytes in 2 files, pics
            // 4 bytes in 1 file.
            EXPECT_EQ(push.details, expected);
        }

        if (!c.asksToArm) {
            EXPECT_TRUE(controller.requests.isEmpty());
            // The pending case is asked about once and answered yes. For a schedule, a
            // storage-service account or a stopped walk the count is 0, so those are ruled out
            // before the controller is asked.
            EXPECT_EQ(controller.validated.size(), c.pending ? 1 : 0) << "only a pending start is asked about";
            continue;
        }
        ASSERT_EQ(controller.requests.size(), 1);
        EXPECT_EQ(controller.requests.first(),
                  (QVariantMap{{"profileName", kProfile}, {"userName", user}, {"isCDP", false}}));
        ASSERT_EQ(controller.validated, QStringList{kProfile});
        // The question comes first and the delay after it: a walk that asks at t arms at t + 5000
        // ms. Nothing in the test moves the clock, so the delay itself advances it.
        EXPECT_EQ(controller.requestedAtMs.first() - controller.validatedAtMs.first(), 5000);
    }
}

// The limits are in whole minutes, with the seconds cut off: 59 s counts as 0 minutes and is too
// near, 60 s as 1, 959 s as 15 and still holds, 960 s as 16 and does not. A job in progress holds
// the start back whatever its scheduled time.
TEST_F(DelayedBackupStart, SchedulesHoldTheStartBackFromOneToFifteenWholeMinutes)
{
    const QString user = QStringLiteral("window@example.com");
    struct Case {
        const char *name;
        QList<SolvaneScheduleItem> items;
        bool holds;
    };
    const QList<Case> cases = {
        {"no schedules", {}, false},
        {"59 seconds ahead", {schedule(user, 59)}, false},
        {"one minute ahead", {schedule(user, 60)}, true},
        {"15 minutes 59 seconds ahead", {schedule(user, 15 * 60 + 59)}, true},
        {"16 minutes ahead", {schedule(user, 16 * 60)}, false},
        {"5 minutes ago", {schedule(user, -300)}, false},
        {"in progress since yesterday", {schedule(user, -86400, ScheduleStatus::InProgress)}, true},
        {"a local backup due in 5 minutes", {schedule(user, 300, ScheduleStatus::Waiting, ScheduleBackupType::Local)},
         false},
        {"another account due in 5 minutes", {schedule("other@example.com", 300)}, false},
        {"one of several", {schedule(user, 3600), schedule(user, 300)}, true},
    };
    // One enumerator serves all the cases while the archive changes under it, so each answer has
    // to come from the file as it is at that moment.
    auto e = enumerator(user, UserAccountType::DedupBySettings);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeSchedules(c.items);
        EXPECT_EQ(e->isScheduleJobForTimeInterval(), c.holds);
    }
}

// The folder watch of the job runner waits for a scheduled job of any
// kind and of any account of the profile, 1 to 4 whole minutes ahead or
// running.
TEST_F(DelayedBackupStart, EveryKindOfScheduledJobHoldsTheFolderWatchFromOneToFourMinutes)
{
    const QString user = QStringLiteral("window@example.com");
    // Differs from the other items in its schedule type; the backup type stays at the helper's
    // default.
    SolvaneScheduleItem restore = schedule(user, 120);
    restore.setScheduleType(ScheduleType::Restore);
    struct Case {
        const char *name;
        QList<SolvaneScheduleItem> items;
        bool holds;
    };
    // The upper limit is also cut to whole minutes: 4 * 60 + 30 = 270 s counts as 4 and holds, 300
    // s counts as 5 and does not.
    const QList<Case> cases = {
        {"a local backup due in 2 minutes", {schedule(user, 120, ScheduleStatus::Waiting, ScheduleBackupType::Local)}, true},
        {"a restore due in 2 minutes", {restore}, true},
        {"another account due in 4 minutes", {schedule("other@example.com", 4 * 60 + 30)}, true},
        {"a local backup in progress", {schedule(user, -600, ScheduleStatus::InProgress, ScheduleBackupType::Local)}, true},
        {"5 minutes ahead", {schedule(user, 5 * 60)}, false},
        {"59 seconds ahead", {schedule(user, 59, ScheduleStatus::Waiting, ScheduleBackupType::Local)}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeSchedules(c.items);
        // A static call, so no enumerator or account database is needed. The 4 is the upper limit
        // in minutes.
        EXPECT_EQ(DedupFileEnumeration::isBackupScheduleNear(kProfile, QString(), 4, false), c.holds);
    }
}

// Checks the real controller against the shared registry of timer records, where each profile has
// at most one current record.
class BackupTimerRecords : public ::testing::Test {
protected:
    // The registry outlives the test, and a record points back to the controller that made it. The
    // records are removed here, while the fixture's controller still exists, so later tests start
    // without them.
    void TearDown() override
    {
        for (const char *p : {"alice", "bob"})
            UserDS::userDsObject()->RemoveTimerDataForProfile(QLatin1String(p));
    }
    // Has the same three keys as the request a finished walk sends.
    static QVariantMap start(const QString &profile, const QString &user, bool isCDP)
    {
        return QVariantMap{{"profileName", profile}, {"userName", user}, {"isCDP", isCDP}};
    }

    TestRoot root;
    SolvaneDaemonController daemonController{DaemonComposition::processContext()};
    UserDS *registry = UserDS::userDsObject();
};

TEST_F(BackupTimerRecords, ArmingCreatesOrReplacesTheProfilesRecordForDeduplicatingAccounts)
{
    // The types are registered first because arming depends on them: alice has two deduplicating
    // accounts to switch between, bob a storage-service account that must get no record.
    registry->setUserType(UserAccountType::Dedup, "first@example.com", "alice");
    registry->setUserType(UserAccountType::DedupBySettings, "second@example.com", "alice");
    registry->setUserType(UserAccountType::Storage, "classic@example.com", "bob");

    daemonController.initiateBackupTimer(start("alice", "first@example.com", true));
    const std::shared_ptr<TimerData> first = registry->GetTimerDataForProfileName("alice");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->username(), "first@example.com");
    EXPECT_TRUE(first->isCDPEvent());
    EXPECT_EQ(first->mainController(), &daemonController);
    // The record's own start does nothing: no timer, so nothing is pending.
    EXPECT_FALSE(first->startBackupTimer());
    EXPECT_FALSE(daemonController.validateBackupTimer("alice"));

    // The same account again keeps the record and updates only the flag.
    daemonController.initiateBackupTimer(start("alice", "first@example.com", false));
    // Compares pointers, so this proves that the same object was kept and not an equal one made
    // anew.
    EXPECT_EQ(registry->GetTimerDataForProfileName("alice"), first);
    EXPECT_FALSE(first->isCDPEvent());

    // Another account at the profile gets a record of its own.
    daemonController.initiateBackupTimer(start("alice", "second@example.com", false));
    const std::shared_ptr<TimerData> second = registry->GetTimerDataForProfileName("alice");
    ASSERT_TRUE(second);
    // The test still holds the first record, so its address cannot have been reused and different
    // pointers do mean different records.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->username(), "second@example.com");

    // Nothing for a storage-service account or without profile or user.
    daemonController.initiateBackupTimer(start("bob", "classic@example.com", true));
    daemonController.initiateBackupTimer(QVariantMap{{"userName", "first@example.com"}});
    daemonController.initiateBackupTimer(QVariantMap{{"profileName", "bob"}});
    // Covers the refused account and the request without a user; the next check shows that the
    // request without a profile left alice's record as it was.
    EXPECT_FALSE(registry->GetTimerDataForProfileName("bob"));
    EXPECT_EQ(registry->GetTimerDataForProfileName("alice"), second);

    // A record whose timer still runs counts as pending.
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    // Made after the fake clock is installed. Its interval of 60000 ms keeps it running while the
    // controller is asked.
    auto *timer = new Timing::Timer;
    timer->setInterval(60000);
    timer->start();
    second->setStartBackupTimer(timer);
    EXPECT_TRUE(daemonController.validateBackupTimer("alice"));
    // The record lets go of the timer before the clock, a local of this test, is taken out.
    second->setStartBackupTimer(nullptr);
    Timing::setClock(nullptr);
}

// Joins the two halves tested above: a real walk, given no controller of its own, reaches the
// installed daemon controller, and the record appears in the registry.
TEST_F(BackupTimerRecords, TheInstalledControllerIsTheOneAWalkArms)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    // Installed before the enumerator is made, which is then expected to use it without a call to
    // setMainController.
    DedupFileEnumerationMainController::install(&daemonController);
    const QString user = QStringLiteral("walk@example.com");
    registry->setUserType(UserAccountType::DedupBySettings, user, "alice");
    root.writeFile("/home/alice/docs/a.txt", "abc");
    root.makeDir("/home/alice/.local/share/Solvane/Accounts/" + user);
    auto db = std::make_shared<DataBaseController>(user, "alice", UserAccountType::DedupBySettings);
    ASSERT_TRUE(db->initializeMainDataBase(true));
    ASSERT_TRUE(PropertyList::writeFile(root.file("/home/alice/.local/share/Solvane/Accounts/" + user
                                                  + "/DedupBackupsetOrder.plist"),
                                        QVariantMap{{"0", root.file("/home/alice/docs")}}));
    auto e = std::make_shared<DedupFileEnumeration>(user, "alice", "Online");
    e->setDatabaseController(db);
    e->setSender([](const QVariantMap &) {});
    e->walker().setSleeper([](double) {});
    EXPECT_EQ(e->mainController(), &daemonController);
    // The fake clock lets the five seconds before arming pass without a real wait, so the record
    // can be looked up as soon as this returns.
    e->startEnumeration();

    const std::shared_ptr<TimerData> record = registry->GetTimerDataForProfileName("alice");
    ASSERT_TRUE(record) << "the walk did not arm the profile's delayed start";
    EXPECT_EQ(record->username(), user);
    EXPECT_FALSE(record->isCDPEvent());
    // The installed pointer refers to a member of this fixture, so it is withdrawn before the
    // fixture goes.
    DedupFileEnumerationMainController::install(nullptr);
    Timing::setClock(nullptr);
}

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

// Encodes one frame ready to be written to the channel. The result is dereferenced directly, so
// the data has to be something the encoder accepts.
QByteArray frameOf(const QString &type, const QVariant &data)
{
    return *ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}});
}

// The root-only request from root and from uid 65534, through the real
// daemon: root's arms a deduplicating account's start (and does nothing for
// a storage-service account); the other user's is refused unread.
TEST(FireBackupTimerEndToEnd, RootArmsTheStartAndAnotherUserIsRefused)
{
    if (const QString skip = daemonEndToEndSkipReason(SOLVANE_DAEMON_BINARY, SVVORN_STANDIN); !skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    TestRoot root;
    const QString profile = QStringLiteral("fireprofile");
    const QString dedup = QStringLiteral("dedup@example.com"), classic = QStringLiteral("classic@example.com");
    // The two accounts differ in one entry of their login details, the "dedup" value "on", and
    // that is what lets the daemon tell them apart. The files are in place before the daemon
    // starts.
    for (const QString &account : {dedup, classic}) {
        const QString folder = root.makeDir("/home/" + profile + "/.local/share/Solvane/Accounts/" + account);
        QVariantMap login{{"isVorn", true}, {"Username", account}};
        if (account == dedup)
            login.insert("dedup", "on");
        ASSERT_TRUE(PropertyList::writeFile(folder + "/LoginDetails.plist", login));
    }
    DaemonUnderTest daemon;
    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), profile));
    // Reads the whole log afresh on each call, so a polling wait sees new lines. A log that cannot
    // be opened counts as empty, which makes the wait go on.
    auto trace = [&] {
        QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    auto request = [&](const QString &account) {
        return frameOf("FireBackupTimer", QVariantMap{{"profileName", profile}, {"userName", account}, {"isCDP", true}});
    };

    ChannelTestClient rootClient(daemon.port);
    ASSERT_TRUE(rootClient.connected);
    // The storage-service account goes first in a single write. Once the line for the
    // deduplicating account shows up, the earlier frame has been received too, so the missing line
    // for it is a real result and not just a late one.
    rootClient.write(request(classic) + request(dedup));
    const QString armed = QStringLiteral("Delayed backup start armed for user: %1 in profile: %2 isCDP: 1");
    ASSERT_TRUE(waitFor([&] { return trace().contains(armed.arg(dedup, profile)); }, 15000)) << trace().toStdString();
    EXPECT_EQ(trace().count("FireBackupTimer Message Received = "), 2);
    EXPECT_FALSE(trace().contains(armed.arg(classic, profile)));

    // A client of uid 65534 sends the same request: it is refused.
    const QByteArray bytes = request(dedup);
    const pid_t child = ::fork();
    // The child leaves through _exit on each path: an ordinary return would run the destructors of
    // its copies of the test root and the daemon handle.
    if (child == 0) {
        const int fd = connectAsNobodyInChild(daemon.port);
        if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
            ::_exit(12);
        char c;
        // Keeps the connection open until the daemon closes it or the parent kills the child, so
        // the frame is not judged on a connection that is already gone.
        while (::read(fd, &c, 1) > 0) {
        }
        ::_exit(0);
    }
    // Must come before the kill: a failed fork gives -1, and kill with -1 signals every process
    // the caller may signal.
    ASSERT_GT(child, 0);
    // The outcome is stored and checked later, so that the child is killed and reaped even when
    // the refusal does not appear.
    const bool refused = waitFor(
        [&] { return trace().contains("Refused channel message FireBackupTimer from uid 65534"); }, 15000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(trace().contains("only root may send it"));
    // Still 2, from root's two frames: the refused frame did not get as far as the line that
    // reports its arrival. The armed line likewise stays at 1.
    EXPECT_EQ(trace().count("FireBackupTimer Message Received = "), 2);
    EXPECT_EQ(trace().count(armed.arg(dedup, profile)), 1);
}

#endif

} // namespace
