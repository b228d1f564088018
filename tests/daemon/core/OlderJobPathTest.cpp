// The older job path's start rules, routing and bookkeeping with a
// recording controller in the real session registry and current-jobs file.
#include "core/DaemonComposition.h"
#include "core/OlderJobPath.h"
#include "protocol/RunOutcome.h"

#include "foundation/UserDS.h"
#include "platform/PropertyList.h"

#include "EventLoopWait.h"
#include "TestRoot.h"

#include <gtest/gtest.h>

#include <QHash>

#include <atomic>

namespace {

// The daemon's own job path, as its composition made it.
OlderJobPath &olderJobs() { return *DaemonComposition::processContext().olderJobs; }

// Drives the daemon's own OlderJobPath with start, steering and stop messages and watches three
// things: the returned result, the session registry, and the current-jobs file. The fixture takes
// out the installed controller factories and puts in one that makes recording controllers, so no
// real job runs. An accepted start goes through the factory, is written to the file and the
// registry, and lasts until finishJob is called for the same account, type and profile. The
// registry, the factories and the run-end observers outlive a case, so they have to be put back
// after it.
const QString kUser = QStringLiteral("a@example.com");

// Notes each forwarded call as text in order of arrival, so a case can compare the whole history
// at once, including calls that must not have come.
struct RecordingController : OlderJobController {
    QStringList calls;
    bool paused = false;
    bool retrying = false;
    QVariantMap info;
    void begin() override { calls << "begin"; }
    void stopProcess(const BackupRestoreMessage &request) override
    {
        // The key's presence alone selects the ejected form; its value is not looked at.
        calls << (request.extra.contains("isDiskEjectedWhileBackupIsInProgress") ? "stop ejected" : "stop");
    }
    void pauseProcess() override { calls << "pause"; }
    void resumeProcess() override { calls << "resume"; }
    void bandwidthThrottleChange(qint64 percent) override { calls << "bandwidth " + QString::number(percent); }
    bool isPaused() const override { return paused; }
    bool isRetry() const override { return retrying; }
    QVariantMap pauseStateInfo() const override { return info; }
};

// The message is for kUser under the profile alice; a case that needs another profile changes the
// field afterwards. The given map replaces the message's extra values as a whole.
BackupRestoreMessage request(const QString &type, const QString &state, QVariantMap extra = {})
{
    BackupRestoreMessage message = BackupRestoreMessage::request(type, state, kUser, "alice");
    message.extra = extra;
    return message;
}

class OlderJobPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mJobsFile = mRoot.makeDir("/var/lib/solvane") + "/CurrentJobs.plist";
        // The cases judge a path with no controllers but the recording one;
        // the daemon's composition may have installed its own in this process.
        for (const QString &type : kJobTypes) {
            // The former factories are kept for TearDown. An empty one means the type has no
            // controller, and a start of it is then answered NotServed.
            mFactories.insert(type, olderJobs().factory(type));
            olderJobs().setFactory(type, {});
        }
        // The request is noted before the refusal is decided, so mStarts grows even when no
        // controller is made, while mLast keeps its earlier value.
        olderJobs().setFactory("IntLocalBackup", [this](const BackupRestoreMessage &r) {
            mStarts << r;
            return mRefuse ? nullptr : (mLast = std::make_shared<RecordingController>());
        });
    }
    void TearDown() override
    {
        // A job left in the shared registry by a case that failed halfway would make the next
        // case's start be refused. VersionRestore is not in this list because it runs under the
        // IntRestore entry.
        for (const QString &type : {"IntBackup", "IntLocalBackup", "IntRestore", "LocalIntRestore"})
            for (const QString &profile : {"alice", "bob"})
                UserDS::userDsObject()->removeOperation(type, kUser, profile);
        // The recording factory captures the fixture, so it must be replaced before the fixture is
        // destroyed.
        for (auto it = mFactories.cbegin(); it != mFactories.cend(); ++it)
            olderJobs().setFactory(it.key(), it.value());
    }
    // Reads the file anew on each call; a missing file gives an empty map, the same as no jobs.
    QVariantMap jobs() const { return PropertyList::readDictionary(mJobsFile); }
    // An online start is answered Started at once and its sign-in checked
    // off the main thread; one the start rules then refuse reaches the
    // finish observer with no frame, and starts nothing.
    bool refusedAfterTheCheck(const BackupRestoreMessage &r)
    {
        auto &path = olderJobs();
        int made = 0;
        // Without some factory the type would be answered NotServed straight away and the sign-in
        // check would not be reached. This one counts instead of recording, and the count has to
        // stay 0.
        path.setFactory(r.jobType(), [&](const BackupRestoreMessage &) {
            ++made;
            return std::make_shared<RecordingController>();
        });
        // Atomic because the observer may be called on another thread than the one polling in
        // waitFor.
        std::atomic<bool> heard{false};
        RunEndObservers::shared().add([&](const RunOutcome &ended) {
            if (ended.path == RunPath::Older && ended.finalFrame.isEmpty())
                heard = true;
        });
        // The observer is added before the start, so a refusal that comes quickly is not missed.
        const bool started = path.checkForBackup(r) == OlderJobPath::Result::Started;
        const bool answered = started && waitFor([&] { return heard.load(); }, 30000);
        // Both the observer and the factory refer to locals of this method, so they are removed
        // before it returns. The type is left with no factory, so calling this for IntLocalBackup
        // would take away the recording one for the rest of the case.
        RunEndObservers::shared().clearForTests();
        path.setFactory(r.jobType(), {});
        return answered && made == 0;
    }

    static inline const QStringList kJobTypes{"IntBackup", "IntLocalBackup", "IntRestore", "LocalIntRestore",
                                              "VersionRestore"};
    QHash<QString, OlderJobPath::Factory> mFactories;
    TestRoot mRoot;
    QString mJobsFile;
    QList<BackupRestoreMessage> mStarts;
    std::shared_ptr<RecordingController> mLast;
    bool mRefuse = false;
};

TEST_F(OlderJobPathTest, ALocalBackupStartIsRecordedRoutedAndEndedOnce)
{
    using R = OlderJobPath::Result;
    auto &path = olderJobs();
    ASSERT_EQ(path.checkForBackup(request("IntLocalBackup", "Start", {{"DriveName", "T"}})), R::Started);
    ASSERT_TRUE(mLast);
    EXPECT_EQ(mStarts.value(0).extra.value("DriveName"), "T");
    // An entry of this path is a map from job type to profile under the account's name.
    EXPECT_EQ(jobs().value(kUser).toMap(), (QVariantMap{{"IntLocalBackup", "alice"}}));
    EXPECT_TRUE(UserDS::userDsObject()->doesOperation("IntLocalBackup", kUser, "alice"));

    // A second start of either backup kind is refused while it runs.
    EXPECT_EQ(path.checkForBackup(request("IntLocalBackup", "Start")), R::Refused);
    EXPECT_TRUE(refusedAfterTheCheck(request("IntBackup", "Start")));
    EXPECT_EQ(mStarts.size(), 1);

    EXPECT_EQ(path.checkForBackup(request("IntLocalBackup", "Pause")), R::Routed);
    EXPECT_EQ(path.checkForBackup(request("IntLocalBackup", "Resume")), R::Routed);
    // The local backup has no throttle.
    EXPECT_EQ(path.checkForBackup(request("IntLocalBackup", "BandwidthChanged", {{"Bandwidthvalue", 5}})), R::Ignored);
    EXPECT_EQ(path.checkForBackup(request("IntLocalBackup", "Stop", {{"isDiskEjectedWhileBackupIsInProgress", 1}})),
              R::Routed);
    // The history holds a single begin and no bandwidth entry: neither the refused second start
    // nor the ignored throttle change reached the controller.
    EXPECT_EQ(mLast->calls, (QStringList{"begin", "pause", "resume", "stop ejected"}));

    path.finishJob(kUser, "IntLocalBackup", "alice");
    EXPECT_FALSE(jobs().contains(kUser)) << "the last job's end removes the user's whole entry";
    EXPECT_FALSE(UserDS::userDsObject()->doesOperation("IntLocalBackup", kUser, "alice"));
    // With the job ended there is nothing to route to, so the same Stop that was Routed before is
    // now Ignored.
    EXPECT_EQ(path.checkForBackup(request("IntLocalBackup", "Stop")), R::Ignored);
}

// The job is alice's: the same account named under bob's profile steers
// none of it, cannot start a second one, and leaves its entry alone.
TEST_F(OlderJobPathTest, AJobBelongsToItsProfileAndAccount)
{
    using R = OlderJobPath::Result;
    auto &path = olderJobs();
    ASSERT_EQ(path.checkForBackup(request("IntLocalBackup", "Start")), R::Started);
    // Held separately from mLast, which a wrongly accepted second start would overwrite.
    const std::shared_ptr<RecordingController> alices = mLast;
    auto fromBob = [](const QString &type, const QString &state, QVariantMap extra = {}) {
        BackupRestoreMessage r = request(type, state, std::move(extra));
        r.Profile = "bob";
        return r;
    };
    for (const QString &state : {"Pause", "Resume", "Stop"})
        EXPECT_EQ(path.checkForBackup(fromBob("IntLocalBackup", state)), R::Ignored) << state.toStdString();
    // Steering from bob is Ignored, since he has no such job, but his start is Refused, because
    // the account itself already has a backup running.
    EXPECT_EQ(path.checkForBackup(fromBob("IntLocalBackup", "Start")), R::Refused);
    EXPECT_TRUE(refusedAfterTheCheck(fromBob("IntBackup", "Start")));
    EXPECT_EQ(alices->calls, QStringList{"begin"});
    EXPECT_FALSE(UserDS::userDsObject()->doesOperation("IntLocalBackup", kUser, "bob"));
    // Another profile's end of the account's job removes nothing.
    path.finishJob(kUser, "IntLocalBackup", "bob");
    EXPECT_EQ(jobs().value(kUser).toMap(), (QVariantMap{{"IntLocalBackup", "alice"}}));
    EXPECT_TRUE(UserDS::userDsObject()->doesOperation("IntLocalBackup", kUser, "alice"));
    EXPECT_EQ(path.checkForBackup(request("IntLocalBackup", "Stop")), R::Routed);
    EXPECT_EQ(alices->calls, (QStringList{"begin", "stop"}));
    path.finishJob(kUser, "IntLocalBackup", "alice");
    EXPECT_FALSE(jobs().contains(kUser));
}

TEST_F(OlderJobPathTest, StartsThatMayNotRunRecordNothing)
{
    using R = OlderJobPath::Result;
    struct Case {
        const char *what;
        BackupRestoreMessage request;
        QVariant jobsBefore;
        R result;
    };
    // The core path stores an array of maps under the account, where this path stores a single
    // map. In operationDetailedType, 0 is the online backup and 1 the local one.
    const QVariantMap coreOnline{{kUser, QVariantList{QVariantMap{{"profileName", "bob"}, {"operationDetailedType", 0}}}}};
    const QVariantMap coreLocal{{kUser, QVariantList{QVariantMap{{"profileName", "alice"}, {"operationDetailedType", 1}}}}};
    // NotServed is the answer for a known type with no factory, and Ignored for an unknown type or
    // a message without an account. The last case builds its message by fromData because request()
    // would fill the account in.
    const Case cases[] = {
        {"a core online backup of the account is listed", request("IntLocalBackup", "Start"), coreOnline, R::Refused},
        {"online backup: no controller in this build", request("IntBackup", "Start"), {}, R::NotServed},
        {"restore: no controller in this build", request("IntRestore", "Start"), {}, R::NotServed},
        {"local restore: no controller in this build", request("LocalIntRestore", "Start"), {}, R::NotServed},
        {"version restore: no controller in this build", request("VersionRestore", "Start"), {}, R::NotServed},
        {"unknown job type", request("Backup", "Start"), {}, R::Ignored},
        {"no account", *BackupRestoreMessage::fromData(QVariantMap{{"JobType", "IntLocalBackup"}, {"State", "Start"}}), {}, R::Ignored},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the file, so the entries of the one before cannot decide its
        // result.
        QFile::remove(mJobsFile);
        if (c.jobsBefore.isValid())
            ASSERT_TRUE(PropertyList::writeFile(mJobsFile, c.jobsBefore));
        EXPECT_EQ(olderJobs().checkForBackup(c.request), c.result);
        EXPECT_EQ(jobs(), c.jobsBefore.toMap());
        // No value and an empty list both count as nothing running.
        EXPECT_FALSE(UserDS::userDsObject()->operationsRunningForUser(kUser, "alice").value_or(QStringList()).size());
    }
    EXPECT_TRUE(mStarts.isEmpty());

    // A refusal of the controller itself (the start is set up on the
    // profile's files read ahead, so it is answered Started first) ends
    // with no frame and leaves no entry behind.
    QFile::remove(mJobsFile);
    // From here the factory returns a null controller. The start is still answered Started, so the
    // refusal can be seen only through the run-end observer and the missing entries.
    mRefuse = true;
    std::atomic<bool> ended{false};
    RunEndObservers::shared().add([&](const RunOutcome &outcome) {
        if (outcome.path == RunPath::Older && outcome.finalFrame.isEmpty())
            ended = true;
    });
    EXPECT_EQ(olderJobs().checkForBackup(request("IntLocalBackup", "Start")), R::Started);
    EXPECT_TRUE(waitFor([&] { return ended.load(); }, 30000)) << "the refused start never ended";
    RunEndObservers::shared().clearForTests();
    EXPECT_FALSE(jobs().contains(kUser));
    EXPECT_FALSE(UserDS::userDsObject()->doesOperation("IntLocalBackup", kUser, "alice"));

    // The core path's array for the account is never replaced by an older entry.
    mRefuse = false;
    // Unlike the listed online backup above, a listed core local backup does not stop the start.
    // The job then runs with no entry of its own in the file, and finishing it must leave the
    // array as it was too.
    ASSERT_TRUE(PropertyList::writeFile(mJobsFile, coreLocal));
    EXPECT_EQ(olderJobs().checkForBackup(request("IntLocalBackup", "Start")), R::Started);
    EXPECT_EQ(jobs(), coreLocal);
    olderJobs().finishJob(kUser, "IntLocalBackup", "alice");
    EXPECT_EQ(jobs(), coreLocal);
}

TEST_F(OlderJobPathTest, AVersionRestoreIsTheRunningRestoreForStartAndStop)
{
    auto restore = std::make_shared<RecordingController>();
    // The restore is put into the registry by hand under IntRestore, so a version restore that is
    // refused or stopped below must have been matched to that entry.
    UserDS::userDsObject()->addOperation<OlderJobController>("IntRestore", restore, kUser, "alice");
    EXPECT_TRUE(refusedAfterTheCheck(request("VersionRestore", "Start")));
    // Restores offer no pause.
    EXPECT_EQ(olderJobs().checkForBackup(request("IntRestore", "Pause")), OlderJobPath::Result::Ignored);
    EXPECT_EQ(olderJobs().checkForBackup(request("VersionRestore", "Stop")), OlderJobPath::Result::Routed);
    // There is no begin, as the path did not start this controller, and no pause, as that message
    // was ignored.
    EXPECT_EQ(restore->calls, QStringList{"stop"});
}

TEST_F(OlderJobPathTest, BothSpellingsOfTheLocalRestoreAreOneJob)
{
    using R = OlderJobPath::Result;
    auto &path = olderJobs();
    std::shared_ptr<RecordingController> restore;
    // The factory is installed under one spelling while the start below uses the other, so it is
    // found only if the name is brought to LocalIntRestore first; the jobs file then shows that
    // spelling as well.
    path.setFactory("LocalIntRestore", [&](const BackupRestoreMessage &) { return restore = std::make_shared<RecordingController>(); });
    EXPECT_EQ(path.checkForBackup(request("IntLocalRestore", "Start")), R::Started);
    ASSERT_TRUE(restore);
    EXPECT_EQ(jobs().value(kUser).toMap(), (QVariantMap{{"LocalIntRestore", "alice"}}));
    EXPECT_EQ(path.checkForBackup(request("LocalIntRestore", "Start")), R::Refused);
    EXPECT_EQ(path.checkForBackup(request("IntLocalRestore", "Stop")), R::Routed);
    EXPECT_EQ(restore->calls, (QStringList{"begin", "stop"}));
    path.finishJob(kUser, "LocalIntRestore", "alice");
    EXPECT_FALSE(jobs().contains(kUser));
    // The factory refers to the local variable restore and so must not outlive this case.
    path.setFactory("LocalIntRestore", {});
}

} // namespace
