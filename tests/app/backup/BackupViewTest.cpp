// The backup pane without widgets: the start checks, the requests, the
// daemon's progress frames and the summary.
#include "AppHookGoldenFrames.h"
#include "ProgressRecord.h"
#include "BackupRestoreGoldenFrames.h"
#include "BackupViewController.h"
#include "CoreOperationRouter.h"
#include "channel/DaemonChannel.h"
#include "ScriptedAlertAsker.h"
#include "TestRoot.h"

#include "user/User.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// An older job's "Progress" frame as the dispatcher decodes it.
OlderProgressRecord older(const QVariant &data, const char *state)
{
    // The payload is a bare QVariant, so a test can pass a map, a list or nothing at all. The
    // state word alone says which kind of record comes out.
    return OlderProgressRecord::decode(QString::fromLatin1(state), data);
}

// An older job's end, as its record.
RunOutcome olderEnd(const QVariant &data, const char *state)
{
    // The end is dereferenced without a check, so the state must be a word that ends a run: the
    // tests pass Success, Cancel, FailWithError and FailWithOverQuota. A word such as InProgress
    // does not belong here.
    return *older(data, state).end;
}
// A scripted shell behind the pane. What the pane asks is answered from plain fields that a test
// sets beforehand, and what it orders is written to calls as text, in order. The defaults describe
// a storage-service account on the Personal plan with nothing else running, so a plain backupNow
// meets no question.
struct Hooks : BackupPaneHooks {
    bool vorn = true;
    QString plan = "Personal";
    QVariantMap quota;
    // The dedup flag answers both isDedupServer and isDedupMode, so a test switches the server and
    // the mode together. The user kind is kept apart in its own field.
    bool localRunning = false, scheduledRunning = false, dedup = false;
    QStringList calls;
    QUrl opened;
    bool isVornUser() const override { return vorn; }
    QString userName() const override { return "ann@example.com"; }
    QString planType() const override { return plan; }
    QVariantMap quotaDetails() const override { return quota; }
    bool isDedupServer() const override { return dedup; }
    // Kept apart from the dedup flag because continuous protection is judged by the two
    // separately: with kind 2 and the setting off, isCDPOfNonDedup is true while isCDPOfDedup
    // stays false.
    int kind = 0;
    int dedupUserKind() const override { return kind; }
    bool isDedupMode() const override { return dedup; }
    bool isDisconnected() const override { return false; }
    QString loggedInProfileName() const override { return "ann"; }
    QString consoleUserName() const override { return "ann"; }
    bool isLocalBackupRunning() const override { return localRunning; }
    // The profile asked about is ignored, so a test that sets the flag reports a scheduled backup
    // for whichever profile the pane names.
    bool isScheduledBackupRunning(const QString &) const override { return scheduledRunning; }
    void openUrl(const QUrl &url) override { opened = url; }
    void upgrade() override { calls << "upgrade"; }
    void displaySchedulerView() override { calls << "scheduler"; }
    void displayNetworkDriveSchedule() override { calls << "networkSchedule"; }
    void doNotAllowBackup() override { calls << "doNotAllowBackup"; }
    // Path of the set file that addDefaultBackupset is to fill. While it is empty the hook leaves
    // the set as it was, which is how a test plays an offer that adds nothing.
    QString fillList;
    bool addDefaultBackupset() override
    {
        // The call is noted and success returned whether or not a file is written, so the set
        // file, not the return value, tells the two empty-set cases apart: with a path given, it
        // then holds one folder.
        calls << "addDefaultBackupset";
        if (!fillList.isEmpty())
            PropertyList::writeFile(fillList, QVariantList{"/home/ann/Documents"});
        return true;
    }
    // The argument is joined to the name with a colon, so one string comparison checks the call,
    // its argument and its place in the list, as in updateDetailsServer:OnlineBackupSet.
    void updateDetailsServer(const QString &what) override { calls << "updateDetailsServer:" + what; }
    void checkForDevicesAndShowAdoptWindow(bool) override { calls << "adopt"; }
    void showEncryptionVerificationFailed() override { calls << "encryption"; }
    void updateUserInfoWithAccountStatus(const QString &s) override { calls << "status:" + s; }
    void removeJob(const QString &name) override { calls << "removeJob:" + name; }
    void sendErrorReport() override {}
    // The shell's "a backup or restore is active", as the pane set it.
    QList<bool> active;
    // Each value is appended instead of overwriting the last one, so a change told twice shows up
    // as an extra entry. A single bool would hide it.
    void setBackupOrRestoreOperationIsActive(bool on) override { active << on; }
    // The Settings tab's computer-name field, as the pane set it.
    QList<bool> computerName;
    void setComputerNameEnabled(bool on) override { computerName << on; }
};

// All that one pane needs to run without widgets: a file tree, a backup set, scripted answers and
// a list of what was sent. It is kept apart from the gtest fixture so that table tests can build a
// fresh one for each row.
struct PaneEnv {
    PaneEnv()
    {
        User::sharedUser()->setUserName("ann@example.com");
        // The starting set has entries, so the empty-set question stays away unless a test asks
        // for it. The same folder is listed twice, and a start from this set still sends a single
        // request.
        list = root.writeFile("/sets/Backupset.plist", PropertyList::toData(QVariantList{"/home/ann/a", "/home/ann/a"}));
        wire(pane);
    }
    // A pane on this test's hooks, questions, set and sent requests.
    void wire(BackupViewController &window)
    {
        // The pane is handed the addresses of members here, and the sender captures this object,
        // so a wired window must not outlive the PaneEnv. Windows made inside a test body meet
        // that, as they are destroyed before the fixture.
        window.setHooks(&hooks);
        window.setAsker(&asker);
        window.setBackupSetFilePath(list);
        // Each request is stored as its map and reported as sent, so the pane goes on as after a
        // good send. The map holds the pane's own part, four keys; the profile, user name and
        // server type are added later by the router.
        window.setSender([this](const CoreOperationRequest &r) {
            sent << r.toMap();
            return true;
        });
    }
    // Writes a file that exists and holds an empty list. The start checks treat a removed file the
    // same way, but that is a case of its own.
    void setEmptySet() { PropertyList::writeFile(list, QVariantList{}); }
    // Needs at least one sent request, since last() on an empty list is not allowed. Tests assert
    // the size first or call it after a start that is known to send.
    QVariantMap lastOperationData() const { return sent.last().value("operationData").toMap(); }

    // The order of these members matters: hooks and asker are declared before pane, so they are
    // destroyed after it, and the addresses the pane was given stay valid for its whole life.
    TestRoot root;
    QString list;
    Hooks hooks;
    ScriptedAlertAsker asker;
    BackupViewController pane;
    QList<QVariantMap> sent;
};

// The fixture is itself a PaneEnv, so simple tests use pane, hooks and sent directly. Tests that
// loop over cases with lasting effects make a local PaneEnv and leave this one alone.
class BackupPane : public ::testing::Test, public PaneEnv {};

// The one question a start check asked (none when empty), and the hooks called.
void expectAsked(const PaneEnv &t, const QString &question, const QStringList &calls)
{
    // An empty question text means that nothing may have been asked. Otherwise the first question
    // is matched by a part of its message, and later ones, such as the second in the empty-set
    // cases, are not compared.
    if (question.isEmpty()) {
        EXPECT_TRUE(t.asker.asked.isEmpty());
    } else {
        // A failed ASSERT returns from this helper and not from the test, so the hook calls below
        // go unchecked and the caller carries on. It is needed because first() on an empty list is
        // not allowed.
        ASSERT_FALSE(t.asker.asked.isEmpty()) << "no question";
        EXPECT_TRUE(t.asker.asked.first().message.contains(question)) << qPrintable(t.asker.asked.first().message);
    }
    // The whole list is compared, so an extra call or a changed order fails as well as an absent
    // one.
    EXPECT_EQ(t.hooks.calls, calls);
}

// Builds a daemon progress frame for profile ann, with operation, detailed and start type 0. Of
// the progress types used here, 0 starts a run, 1 carries file progress, 4 and 5 pause and resume,
// and 6 ends the run. data becomes the nested operationData, while top works on the outer keys.
QJsonObject frame(int progressType, const QJsonObject &data = {}, const QJsonObject &top = {})
{
    QJsonObject m{{"progressType", progressType}, {"operationType", 0}, {"operationDetailedType", 0},
                  {"operationStartType", 0},     {"profileName", "ann"}, {"operationData", data}};
    // insert replaces a key that is already there, so top can override a default: passing
    // profileName bob turns the same frame into another profile's run.
    for (auto it = top.begin(); it != top.end(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

// A type 6 frame with status 0 for success, 1 for failure or 2 for a stopped run. The show flag is
// the text 1 or 0, not a bool; with 0 the run ends without a summary.
QJsonObject completion(int status, const QJsonObject &stats, const QJsonObject &top = {}, const QString &show = "1")
{
    return frame(6, QJsonObject{{"completionStatus", status}, {"shouldShowDisplaySummary", show}, {"statsData", stats}}, top);
}
} // namespace

TEST_F(BackupPane, BackupNowSendsOneStartRequest)
{
    // A delayed backup's countdown shown: the start by hand takes its place.
    pane.enumeration()->updateTimerDetails(QVariantMap{{"timerCount", 3}});
    // Proves that the countdown is on screen before the start. Without this the checks below for
    // hidden lines would pass even if it had not appeared. One of the two places is enough here,
    // but afterwards both must be clear.
    ASSERT_TRUE(pane.enumeration()->line(BackupEnumeration::Target::TabList).visible
                || pane.enumeration()->line(BackupEnumeration::Target::Container).visible);
    pane.backupNow();
    for (const auto t : {BackupEnumeration::Target::TabList, BackupEnumeration::Target::Container}) {
        EXPECT_FALSE(pane.enumeration()->line(t).visible);
        EXPECT_TRUE(pane.enumeration()->line(t).toolTip.isEmpty());
    }
    ASSERT_EQ(sent.size(), 1);
    // The whole map is compared, so a stray key fails too. operationData is empty because no other
    // backup had to be stopped for this start.
    EXPECT_EQ(sent.first(), (QVariantMap{{"operationType", 0}, {"operationDetailedType", 0}, {"actionType", 0},
                                         {"operationData", QVariantMap{}}}));
    EXPECT_TRUE(pane.progressShown());
    EXPECT_TRUE(pane.progress()->spinnerVisible());
    EXPECT_FALSE(pane.progress()->stopButtonHidden());
    EXPECT_TRUE(asker.asked.isEmpty());
    EXPECT_TRUE(pane.mBackupSessionFilePath.contains("/Backup/"));
    // The errors file has no path of its own choosing: it is the session path with _info added, so
    // the two belong to the same session.
    EXPECT_EQ(pane.mBackupSessionErrorsFilePath, pane.mBackupSessionFilePath + "_info");
}

// Each start check: its question, the answers, and what is sent.
TEST_F(BackupPane, StartChecks)
{
    // One row of the table. setUp changes a fresh environment before the click, and answers are
    // given to the questions in turn, 1 for the agreeing button and 0 for the other. requests
    // counts the starts sent, question is a part of the first message, and calls is the exact list
    // of hook calls.
    struct Case {
        const char *name;
        std::function<void(PaneEnv &)> setUp;
        QList<int> answers;
        int requests;
        QString question;
        QStringList calls;
    };
    // Some rows fix a limit or an order. Used quota 11 of 10 blocks a classic account while 10 of
    // 10 passes, so the comparison is strict. MobileOnly with an empty set asks the mobile
    // question, so the plan is checked before the set. A running backup of the pane calls
    // doNotAllowBackup without a question, unless it is a network-drive one, which offers the
    // scheduler.
    const QList<Case> cases{
        {"quota exceeded on a classic account", [](PaneEnv &t) { t.hooks.vorn = false; t.hooks.quota = {{"USEDQUOTASIZE", 11}, {"TOTALQUOTASIZE", 10}}; },
         {1}, 0, "You have utilized the allocated storage space", {}},
        {"equal quota passes", [](PaneEnv &t) { t.hooks.vorn = false; t.hooks.quota = {{"USEDQUOTASIZE", 10}, {"TOTALQUOTASIZE", 10}}; },
         {}, 1, {}, {}},
        {"storage-service accounts ignore the quota", [](PaneEnv &t) { t.hooks.quota = {{"USEDQUOTASIZE", 11}, {"TOTALQUOTASIZE", 10}}; },
         {}, 1, {}, {}},
        {"MobileOnly blocks, Upgrade upgrades", [](PaneEnv &t) { t.hooks.plan = "MobileOnly"; }, {1}, 0, "only from mobiles", {"upgrade"}},
        {"MobileOnly blocks an empty set too", [](PaneEnv &t) { t.hooks.plan = "MobileOnly"; t.setEmptySet(); }, {0}, 0, "only from mobiles", {}},
        {"own backup running", [](PaneEnv &t) { t.pane.mBackupRunning = true; }, {}, 0, {}, {"doNotAllowBackup"}},
        {"local backup running, No", [](PaneEnv &t) { t.hooks.localRunning = true; }, {0}, 0, "Local Backup is in progress", {}},
        {"scheduled backup running, No", [](PaneEnv &t) { t.hooks.scheduledRunning = true; }, {0}, 0, "Online Scheduled Backup is in progress", {}},
        {"scheduled backup running, Yes", [](PaneEnv &t) { t.hooks.scheduledRunning = true; }, {1}, 1, "Online Scheduled Backup is in progress", {}},
        {"network-drive backup running offers the scheduler",
         [](PaneEnv &t) { t.pane.mBackupRunning = true; t.pane.isNetworkDriveBackup = true; }, {1}, 0,
         "Network and External drive backup is in progress", {"scheduler"}},
        {"empty set, No", [](PaneEnv &t) { t.setEmptySet(); }, {0}, 0, "There are no files / folders selected", {}},
        {"empty set, Yes then No", [](PaneEnv &t) { t.setEmptySet(); }, {1, 0}, 0, "There are no files / folders selected",
         {"addDefaultBackupset", "updateDetailsServer:OnlineBackupSet", "updateDetailsServer:OnlineBackupSet"}},
        {"empty set, Yes then Yes starts with the default set",
         [](PaneEnv &t) { t.setEmptySet(); t.hooks.fillList = t.list; }, {1, 1}, 1, "There are no files / folders selected",
         {"addDefaultBackupset", "updateDetailsServer:OnlineBackupSet", "updateDetailsServer:OnlineBackupSet"}},
        {"empty set on a deduplicating account: the new set is walked after the offer",
         [](PaneEnv &t) {
             // The set must be empty, or the default set would not be offered and no walk would
             // follow from it.
             t.setEmptySet();
             BackupEnumeration *walk = t.pane.enumeration();
             // Both conditions of the walk are replaceable functions on the enumeration. They are
             // set to true here so that the new set leads to an Enumeration message.
             walk->isDedupServer = [] { return true; };
             walk->enumerationOn = [] { return true; };
             // The walk's message goes into the same list as the hook calls, which lets the row
             // check its place: after the first updateDetailsServer and before the second. The
             // capture by reference holds because t owns the pane that keeps this function.
             walk->sendMessage = [&t](const ChannelRecord &r) { t.hooks.calls << "walk:" + clientRecordType(r); };
         },
         {1, 0}, 0, "There are no files / folders selected",
         {"addDefaultBackupset", "updateDetailsServer:OnlineBackupSet", "walk:Enumeration",
          "updateDetailsServer:OnlineBackupSet"}},
        {"locked empty set starts anyway", [](PaneEnv &t) { t.setEmptySet(); t.pane.setChangeButtonLocked(true); }, {}, 1, {}, {}},
        {"missing set file counts as empty", [](PaneEnv &t) { QFile::remove(t.list); }, {0}, 0, "There are no files / folders selected", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each row, because the running flags, the locked button, the set
        // file and the asked questions would otherwise carry over into the next one.
        PaneEnv t;
        c.setUp(t);
        t.asker.answers = c.answers;
        t.pane.backupNow();
        EXPECT_EQ(t.sent.size(), c.requests);
        expectAsked(t, c.question, c.calls);
    }
    // The program's refusal of a second run, as its alert shows it.
    ScriptedAlertAsker shown;
    // The installed asker is shared by the whole program, so the earlier one is kept and put back.
    // shown is a local, and its address must not stay installed after the test returns.
    AlertAsker *before = AlertAsker::installed();
    AlertAsker::install(&shown);
    // doNotAllowBackup is left alone here, so the call below runs the base class's own version,
    // the one that the Hooks struct replaces with a note in its list.
    struct ProgramHooks : BackupPaneHooks {
        void sendErrorReport() override {}
        void showEncryptionVerificationFailed() override {}
        void setComputerNameEnabled(bool) override {}
    } program;
    program.doNotAllowBackup();
    // Put back before the checks, since a failed ASSERT leaves the test at once and would skip the
    // restore.
    AlertAsker::install(before);
    ASSERT_EQ(shown.asked.size(), 1);
    EXPECT_EQ(shown.asked.first().message, QStringLiteral("Unable to proceed as the backup operation is underway."));
    EXPECT_EQ(shown.asked.first().buttons.first(), QStringLiteral("OK"));
}

// The network-drive pane's Backup Now: its checks in order, and the start
// request of detailed type 1 over list 21.
TEST_F(BackupPane, NetworkDriveBackupNowChecksAndStart)
{
    // As in StartChecks, with one field more: stopAgreed says whether the request must carry the
    // order to stop the other backup. It is false by default, so rows that leave it out also check
    // that no such order is sent.
    struct Case {
        const char *name;
        std::function<void(PaneEnv &)> setUp;
        QList<int> answers;
        int requests;
        QString question;
        QStringList calls;
        bool stopAgreed = false;
    };
    // An online run of this pane can't be replaced from here: Yes leads to the drives' schedule
    // and No to nothing, and neither sends a request. A local or scheduled backup can be stopped,
    // and then the start carries that order. With both running, the local question comes first and
    // No ends the matter there.
    const QList<Case> cases{
        {"nothing else runs: starts at once", [](PaneEnv &) {}, {}, 1, {}, {}},
        {"MobileOnly blocks, Upgrade upgrades", [](PaneEnv &t) { t.hooks.plan = "MobileOnly"; }, {1}, 0, "only from mobiles", {"upgrade"}},
        {"an online backup of the pane runs: Yes schedules the drives",
         [](PaneEnv &t) { t.pane.mBackupRunning = true; }, {1}, 0,
         "Backup is in progress. Would you like to schedule Network and External drive backup?", {"networkSchedule"}},
        {"an online backup of the pane runs: No does nothing", [](PaneEnv &t) { t.pane.mBackupRunning = true; }, {0}, 0,
         "Backup is in progress. Would you like to schedule Network", {}},
        {"local backup runs: Yes stops it in the request", [](PaneEnv &t) { t.hooks.localRunning = true; }, {1}, 1,
         "Local Backup is in progress. Would you like to stop it and start Backup?", {}, true},
        {"local backup runs: No", [](PaneEnv &t) { t.hooks.localRunning = true; }, {0}, 0, "Local Backup is in progress", {}},
        {"scheduled backup runs: Yes", [](PaneEnv &t) { t.hooks.scheduledRunning = true; }, {1}, 1,
         "Online Scheduled Backup is in progress. Would you like to stop it and start Backup?", {}, true},
        {"local and scheduled: the local question alone",
         [](PaneEnv &t) { t.hooks.localRunning = t.hooks.scheduledRunning = true; }, {0}, 0, "Local Backup is in progress", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PaneEnv t;
        // The network-drive start looks at its own list file and not at the one PaneEnv wrote.
        // Without an entry in it, each row would end at the question about an empty selection.
        const QString network = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::networkDriveBackupSetPath);
        QDir().mkpath(QFileInfo(network).path());
        ASSERT_TRUE(PropertyList::writeFile(network, QVariantList{"/mnt/share/a"}));
        c.setUp(t);
        t.asker.answers = c.answers;
        t.pane.backupMappedDriveNow();
        // An ASSERT, because the lines below read the first request and would fail on an empty
        // list.
        ASSERT_EQ(t.sent.size(), c.requests);
        if (c.requests) {
            EXPECT_EQ(t.sent.first().value("operationDetailedType"), 1);
            EXPECT_EQ(t.sent.first().value("actionType"), 0);
            // Compared as two bools, so the order to stop another backup must be there when it was
            // agreed to and absent when nothing had to be stopped.
            EXPECT_EQ(t.lastOperationData().contains("extraOperationSetting"), c.stopAgreed);
            EXPECT_TRUE(t.pane.isNetworkDriveBackup);
            // A start resets the small percentage text before a progress frame has come in.
            EXPECT_EQ(t.pane.miniPercentage(), "0 %");
        }
        expectAsked(t, c.question, c.calls);
    }
}

// A network-drive start that went no further (empty list 21, its question
// declined) leaves the next online Backup Now an online one.
TEST_F(BackupPane, ADeclinedNetworkDriveStartLeavesTheOnlineStartOnline)
{
    // No network list is written in this test, so the start meets the empty-selection question,
    // and the single scripted answer declines it.
    asker.answers = {0};
    pane.backupMappedDriveNow();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.contains("There are no files / folders selected"));
    EXPECT_TRUE(sent.isEmpty());
    pane.backupNow();
    ASSERT_EQ(sent.size(), 1);
    // 0 is the online detailed type. Had the declined start left the pane marked as a
    // network-drive one, this request would carry 1 and run over the wrong list.
    EXPECT_EQ(sent.first().value("operationDetailedType"), 0);
}

TEST_F(BackupPane, QuotaUpgradeOpensThePageWithTheUsedQuota)
{
    // The quota check applies to classic accounts, so the storage-service flag has to be off. With
    // it on, the start would go through and no page would open.
    hooks.vorn = false;
    hooks.quota = {{"USEDQUOTASIZE", 2.5}, {"TOTALQUOTASIZE", 2}};
    asker.answers = {1};
    pane.backupNow();
    const QUrlQuery q(hooks.opened);
    EXPECT_EQ(q.queryItemValue("username"), "ann@example.com");
    // The used quota is multiplied by 1024 twice: 2.5 x 1024 x 1024 = 2621440. It is written as a
    // whole number, without a decimal point or exponent.
    EXPECT_EQ(q.queryItemValue("quota"), "2621440");
    EXPECT_EQ(asker.asked.first().title, "Quota Exceeded");
}

TEST_F(BackupPane, AgreeingToStopALocalBackupMarksThatRequestOnly)
{
    hooks.localRunning = true;
    asker.answers = {1};
    pane.backupNow();
    ASSERT_EQ(sent.size(), 1);
    // The list with the single entry 0 is the order to stop the local backup along with this
    // start.
    EXPECT_EQ(lastOperationData(), (QVariantMap{{"extraOperationSetting", QVariantList{0}}}));
    pane.pauseProcess();
    // The mark is used up by the start. If it stayed, this pause and the requests after it would
    // ask for the local backup to be stopped again.
    EXPECT_TRUE(lastOperationData().isEmpty());
    EXPECT_EQ(sent.last().value("actionType"), 1);
}

TEST_F(BackupPane, PauseResumeAndStopAreActionsOneTwoThree)
{
    // The run is started by hand and then led through the daemon's frames to file progress,
    // because the status has to read Backup progress before a pause and a resume can be told apart
    // by it.
    pane.backupNow();
    pane.didReceiveOperationProgress(progressRecord(frame(0)));
    pane.didReceiveOperationProgress(progressRecord(frame(2, {{"enumCompleted", 1}})));
    for (int i = 0; i < 2; ++i)
        pane.didReceiveOperationProgress(progressRecord(frame(1, {{"enumCompleted", 1}})));
    EXPECT_EQ(pane.progress()->status(), "Backup progress");
    // The panel has one function for both directions: the first call pauses and the second,
    // further down, resumes. The pane's isPaused flag decides which action number is sent.
    pane.progress()->pause();
    EXPECT_TRUE(pane.isPaused);
    EXPECT_EQ(pane.progress()->pauseButtonTitle(), "Resume");
    EXPECT_EQ(pane.progress()->status(), "Paused");
    // A progress record while paused leaves it so.
    pane.didReceiveOperationProgress(progressRecord(frame(1, {{"enumCompleted", 1}})));
    EXPECT_EQ(pane.progress()->status(), "Paused");
    pane.progress()->pause();
    EXPECT_FALSE(pane.isPaused);
    EXPECT_EQ(pane.progress()->status(), "Backup progress");
    pane.progress()->stop();
    QList<int> actions;
    for (const QVariantMap &r : sent)
        actions << r.value("actionType").toInt();
    // Start, pause, resume and stop, in the order they were pressed. The equality also shows that
    // the progress frames in between caused no request of their own.
    EXPECT_EQ(actions, (QList<int>{0, 1, 2, 3}));
    // The panel stays, says so and offers no second stop until the daemon's
    // cancellation brings the list back.
    EXPECT_TRUE(pane.progressShown());
    EXPECT_EQ(pane.progress()->status(), "Stopping backup operation...");
    EXPECT_TRUE(pane.progress()->stopButtonHidden());
    EXPECT_TRUE(pane.progress()->pauseButtonHidden());
    EXPECT_TRUE(pane.progress()->isStopped());
    // Progress after the user's stop is ignored.
    pane.didReceiveOperationProgress(progressRecord(frame(1, {{"enumCompleted", true}, {"progressData", QJsonObject{{"filename", "/x"}}}})));
    EXPECT_NE(pane.progress()->filePath(), "  /x  ()");
    EXPECT_EQ(pane.progress()->status(), "Stopping backup operation...");
    pane.didReceiveOperationProgress(progressRecord(frame(6, {{"completionStatus", 2}})));
    // Completion status 2 is the daemon's word that the run has stopped. The list comes back and
    // Backup Now can be pressed again at this point, not at the user's click.
    EXPECT_FALSE(pane.progressShown());
    EXPECT_TRUE(pane.backupNowEnabled());
}

TEST_F(BackupPane, ProgressFramesFillThePanel)
{
    // backupNow is not called here, so the pane is first told that the run belongs to another
    // client. The frames alone then have to bring up the panel.
    pane.setMOtherClient(true);
    pane.didReceiveOperationProgress(progressRecord(frame(0)));
    EXPECT_TRUE(pane.mBackupRunning);
    EXPECT_TRUE(pane.progressShown());
    pane.didReceiveOperationProgress(progressRecord(frame(2)));
    // The percentage comes as text and the key tansferMode is spelled just so in the frames. A
    // corrected spelling here would leave the mode word out of the file line.
    const QJsonObject p{{"elapsedtime", "00:00:03"}, {"percentage", "45"},   {"filename", "/home/ann/a/x.txt"},
                        {"filesize", "1.2 KB"},      {"tansferMode", "Full"}, {"totalFileCount", 7},
                        {"transferSpeed", "2 MB/s"}, {"estimatedTime", "00:00:04"}};
    // The first progress ends the spinner and its status line shows at once.
    pane.didReceiveOperationProgress(progressRecord(frame(1, {{"progressData", p}})));
    EXPECT_EQ(pane.progress()->status(), "Backup progress");
    pane.didReceiveOperationProgress(progressRecord(frame(1, {{"progressData", p}})));
    // The file line is put together from the mode word, a space, the path, two spaces and the size
    // in brackets.
    EXPECT_EQ(pane.progress()->filePath(), "Full /home/ann/a/x.txt  (1.2 KB)");
    EXPECT_EQ(pane.progress()->percentageText(), "45 %");
    // The text 45 is read as a number for the bar and the circle, while the labels show it with a
    // space and a percent sign.
    EXPECT_EQ(pane.progress()->barValue(), 45);
    EXPECT_EQ(pane.miniPercentage(), "45 %");
    EXPECT_TRUE(pane.circularProgressVisible());
    EXPECT_EQ(pane.circularProgress(), 45);
    EXPECT_EQ(pane.mTotalFileCount, 7);
    EXPECT_EQ(pane.progress()->status(), "Backup progress");
    EXPECT_EQ(pane.progress()->elapsedTime(), "Elapsed Time: 00:00:03");
    EXPECT_EQ(pane.progress()->speedText(), "2 MB/s");
    // A sync transfer in any case shows no mode word; 0 % keeps the circle hidden.
    BackupViewController fresh;
    fresh.setHooks(&hooks);
    fresh.didReceiveOperationProgress(progressRecord(frame(2)));
    fresh.didReceiveOperationProgress(progressRecord(
        frame(1, {{"progressData", QJsonObject{{"percentage", 0}, {"filename", "f"}, {"filesize", "1"}, {"tansferMode", "ReSync"}}}})));
    // ReSync counts as a sync mode although its letters differ in case. The word is dropped but
    // the space after it stays, hence the leading blank.
    EXPECT_EQ(fresh.progress()->filePath(), " f  (1)");
    EXPECT_EQ(fresh.miniPercentage(), "0 %");
    EXPECT_FALSE(fresh.circularProgressVisible());
    // Pause and resume from the daemon.
    pane.didReceiveOperationProgress(progressRecord(frame(4)));
    EXPECT_EQ(pane.progress()->pauseButtonTitle(), "Resume");
    pane.didReceiveOperationProgress(progressRecord(frame(5)));
    EXPECT_EQ(pane.progress()->pauseButtonTitle(), "Pause");
}

// A window that registers during a paused run, before any file is done,
// hears of it by the start frame alone; it shows the run paused until the
// resume.
TEST_F(BackupPane, AStartFrameOfAPausedRunShowsItPaused)
{
    struct Case {
        const char *name;
        QJsonObject data;
        bool paused;
    } cases[] = {
        {"paused, lists written", {{"enumCompleted", true}, {"pauseState", true}}, true},
        {"paused while listing", {{"pauseState", true}}, true},
        {"running", {{"enumCompleted", true}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BackupViewController window;
        wire(window);
        // Marks the run as one this window did not start, which is how a window that has just
        // registered meets it.
        window.setMOtherClient(true);
        window.didReceiveOperationProgress(progressRecord(frame(0, c.data)));
        EXPECT_TRUE(window.progressShown());
        EXPECT_EQ(window.isPaused, c.paused);
        // Both sides are bools, so the running row also checks that the status does not read
        // Paused.
        EXPECT_EQ(window.progress()->status() == "Paused", c.paused) << window.progress()->status().toStdString();
        EXPECT_EQ(window.progress()->pauseButtonTitle(), c.paused ? "Resume" : "Pause");
        // After the start frame alone a running backup has no pause button yet. A paused one must
        // show it, as it is the way to resume from this window.
        EXPECT_EQ(window.progress()->pauseButtonHidden(), !c.paused);
        if (!c.paused)
            continue;
        // The user resumes it from this window.
        window.progress()->pause();
        EXPECT_FALSE(window.isPaused);
        EXPECT_EQ(window.progress()->status(), "Backup progress");
        ASSERT_FALSE(sent.isEmpty());
        // sent is shared by the rows, so the last entry is read: action 2, the resume that this
        // window has just asked for.
        EXPECT_EQ(sent.last().value("actionType").toInt(), 2);
    }
}

TEST_F(BackupPane, ABackupOfAnotherClientIsPreparedOnceAndSummarisedOnlyForThisUser)
{
    pane.setMOtherClient(true);
    // The first frame is file progress with no start frame before it, as for a pane that joins in
    // the middle of a run. It readies the pane by itself, and the two frames after it must not do
    // so again, which the count of 1 shows.
    pane.didReceiveOperationProgress(progressRecord(frame(1, {{"progressData", QJsonObject{{"elapsedtime", "1"}}}})));
    pane.didReceiveOperationProgress(progressRecord(frame(1, {{"progressData", QJsonObject{{"elapsedtime", "2"}}}})));
    pane.didReceiveOperationProgress(progressRecord(frame(2)));
    EXPECT_EQ(pane.preparedCount(), 1);
    EXPECT_TRUE(pane.progressShown());
    const QJsonObject stats{{"startTime", "12-27-2026 10:00:00"}, {"endTime", "12-27-2026 10:01:00"}};
    // Another profile's completion still ends the run on screen and brings the list back, but its
    // figures are not shown. The next two completions vary one thing each: the right profile with
    // the show flag 0, then with 1.
    pane.didReceiveOperationProgress(progressRecord(completion(0, stats, {{"profileName", "bob"}})));
    EXPECT_FALSE(pane.summaryVisible());
    EXPECT_FALSE(pane.progressShown());
    EXPECT_FALSE(pane.mBackupRunning);
    pane.didReceiveOperationProgress(progressRecord(completion(0, stats, {}, "0")));
    EXPECT_FALSE(pane.summaryVisible());
    pane.didReceiveOperationProgress(progressRecord(completion(0, stats)));
    EXPECT_TRUE(pane.summaryVisible());
    // The finished job is taken off by name, here the name of detailed type 0. The older records
    // use the job type they were given instead, such as IntBackup.
    EXPECT_TRUE(hooks.calls.contains("removeJob:OnlineBackupOp"));
}

// Every figure a failed completion's summary shows, in its place, with the
// height its lines take; counts come as texts or as numbers.
TEST_F(BackupPane, AFailedRunsSummaryShowsEveryFigure)
{
    // Counts are mixed on purpose, numbers such as 6 beside texts such as "1", so that both forms
    // are read. problemFileCount is 3 while problemFiles names two entries, which leaves one to be
    // told as a number.
    pane.didReceiveOperationProgress(progressRecord(completion(
        1, {{"startTime", "12-27-2026 10:00:00 am"}, {"endTime", "12-27-2026 10:05:00 am"}, {"fileCountConsideredForEngine", 6},
            {"fileCountSyncForEngine", "1"}, {"fileCountSuccessForEngine", "2"}, {"totalBackedUpFileSizeForEngine", 2048},
            {"fileCountFailureForEngine", "1"}, {"fileCountSkippedForEngine", "1"}, {"fileCountNotAttempted", "2"},
            {"problemFiles", QJsonArray{"/a (Permission denied)", "/b (File in use)"}}, {"problemFileCount", 3},
            {"errorString", "disk full"}, {"DidFailureCountMismatchOccur", true}})));
    ASSERT_TRUE(pane.summaryVisible());
    // Two of the figures are derived. Three problem files less the two named gives the line about
    // 1 more. The size uses steps of 1000, so 2048 bytes are 2.048 and show as 2.05 KB.
    EXPECT_EQ(pane.summaryText(),
              "1 file could not be backed up and 1 was skipped.\n/a (Permission denied)\n/b (File in use)\n"
              "... and 1 more (View Log names them all)\n\n"
              "Start Time: 12-27-2026 10:00:00 AM \nEnd  Time: 12-27-2026 10:05:00 am \n\n"
              "Files considered for backup: 6 \nFiles already present* in your account: 1 \n"
              "Files backed up now: 2, Size: 2.05 KB \n"
              "Files failed to backup: 1\nFiles not attempted (the backup stopped before them): 2\n\n"
              "\ndisk full"
              "\nSome files / folders could not be backed up due to an unexpected error.\n"
              "\n* If files are in Trash, they may be restored directly to the account if the files match your backup "
              "set items during backup. These files will be included in the 'Files already present' count.\n");
    // Each counted line takes 15 points and the block 8 more, so nine lines give 9 x 15 + 8 = 143.
    EXPECT_EQ(pane.summaryHeight(), 9 * 15 + 8);
}

TEST_F(BackupPane, SummaryLinesAndHeight)
{
    // Seventy characters is the longest text that still counts as one line. Three of them joined
    // by line breaks therefore make three lines and not six.
    const QString line(70, 'e');
    pane.didReceiveOperationProgress(progressRecord(completion(
        0, {{"startTime", "12-27-2026 10:00:00"}, {"endTime", "12-27-2026 10:05:00"}, {"fileCountConsideredForEngine", "4"},
            {"fileCountSyncForEngine", "0"}, {"fileCountSuccessForEngine", "4"}, {"totalBackedUpFileSizeForEngine", "2048"},
            {"fileCountFailureForEngine", "0"}, {"errorString", line + "\n" + line + "\n" + line}})));
    ASSERT_TRUE(pane.summaryVisible());
    EXPECT_EQ(pane.summaryHeight(), 3 * 15 + 8);
    // The panel is 270 points high without the text block and grows by its height: 3 x 15 + 8 =
    // 53, so 323 in all.
    EXPECT_EQ(pane.summaryPanelHeight(), 270 + 53);
    EXPECT_TRUE(pane.summaryText().startsWith("Start Time: 12-27-2026 10:00:00 \nEnd  Time: 12-27-2026 10:05:00 \n\n"
                                              "Files considered for backup: 4 \nFiles already present in your account: 0 \n"
                                              "Files backed up now: 4, Size: 2.05 KB \n\n"))
        << qPrintable(pane.summaryText());

    // A classic account with files already present: the starred line and the Trash note.
    pane.closeSummary();
    // No times and no error text are sent, and a summary is still made. Three files already
    // present are enough to bring in the star and the note.
    pane.didReceiveOperationProgress(progressRecord(completion(0, {{"fileCountConsideredForEngine", 5}, {"fileCountSyncForEngine", 3}})));
    EXPECT_TRUE(pane.summaryText().contains("Files already present* in your account: 3 \n"));
    EXPECT_TRUE(pane.summaryText().contains("* If files are in Trash, they may be restored directly"));
    // There is no error text this time, so the height of 53 can't come from one.
    EXPECT_EQ(pane.summaryHeight(), 3 * 15 + 8);
    // On a dedup account with dedup on: no star, no note.
    hooks.dedup = true;
    // Setting the hooks' flag turns on the server and the mode together, as this case needs. The
    // earlier summary is still open, and the new completion replaces its text.
    pane.didReceiveOperationProgress(progressRecord(completion(0, {{"fileCountSyncForEngine", 3}})));
    EXPECT_TRUE(pane.summaryText().contains("Files already present in your account: 3 \n"));
    EXPECT_FALSE(pane.summaryText().contains("Trash"));
    // The leading line break gives one empty line, and 71 characters pass the limit of 70 by one
    // and so take two lines: 1 + 2 = 3.
    EXPECT_EQ(BackupViewController::calculateTotalLinesFromText("\n" + QString(71, 'x')), 3);
}

TEST_F(BackupPane, ABackupSetChangeSuppressesOneSummary)
{
    // The completion carries it among the run's status entries.
    pane.didReceiveOperationProgress(progressRecord(
        frame(6, {{"completionStatus", 2}, {"shouldShowDisplaySummary", "1"}, {"statsData", QJsonObject{}}, {"IsBackupSetChange", true}})));
    EXPECT_FALSE(pane.summaryVisible());
    // The same stopped run without the entry gets its summary, so the suppression does not outlast
    // the completion that carried it.
    pane.didReceiveOperationProgress(progressRecord(completion(2, {})));
    EXPECT_TRUE(pane.summaryVisible());
}

TEST_F(BackupPane, FailureTexts)
{
    // startType goes into the start frame. call is a hook call that must appear among others, or
    // empty for no check. quotaAlert and summary say what the user sees in the end.
    struct Case {
        QString error;
        int startType;
        QString call;
        bool quotaAlert;
        bool summary;
    };
    // The texts are matched anywhere and in any case of letters. A device or encryption error
    // calls its hook in place of the summary. Over quota brings an alert for start type 0, but a
    // summary for start type 3. A cancelled account is marked and the matching goes on, so the
    // last part of the text can still call for adoption or the quota alert.
    const QList<Case> cases{
        {"Backup failed: INVALID Device ID", 0, "adopt", false, false},
        {"failed to get the device information", 0, "adopt", false, false},
        {"Encryption Verification Failed", 0, "encryption", false, false},
        {"Quota exceeded on server", 0, {}, true, false},
        {"Quota exceeded on server", 3, {}, false, true},
        {"Account has been cancelled", 0, "status:C", false, true},
        // A cancelled account is marked and the reaction that follows still comes.
        {"Account has been cancelled: invalid device id", 0, "adopt", false, false},
        {"Account has been cancelled; quota exceeded", 0, "status:C", true, false},
        {"disk full", 0, {}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.error));
        PaneEnv t;
        // The start type is given in the start frame alone. The completion below carries the
        // helper's default of 0, so the row with start type 3 passes only if the pane remembers
        // how the run began.
        t.pane.didReceiveOperationProgress(progressRecord(frame(0, {}, {{"operationStartType", c.startType}})));
        t.pane.didReceiveOperationProgress(progressRecord(completion(1, {{"errorString", c.error}})));
        if (!c.call.isEmpty()) {
            EXPECT_TRUE(t.hooks.calls.contains(c.call)) << qPrintable(t.hooks.calls.join(","));
        }
        // The check for an empty list comes first so that first() is not reached without a
        // question. A question with some other title counts as no quota alert.
        EXPECT_EQ(!t.asker.asked.isEmpty() && t.asker.asked.first().title == "Quota Exceeded", c.quotaAlert);
        EXPECT_EQ(t.pane.summaryVisible(), c.summary);
        if (c.summary) {
            EXPECT_TRUE(t.pane.summaryText().contains(c.error));
        }
    }
}

// A cancelled run's summary gives the reason the daemon sent (the service
// ending is not the user's stop), and the user's stop when it sent none.
TEST_F(BackupPane, ACancelledRunShowsTheReasonTheDaemonSent)
{
    // The second row ends in a line break and its shown text in a full stop: the reason is trimmed
    // and closed as a sentence. The third row has a null text, which leaves the key out of the
    // record.
    const struct {
        QString sent, shown;
    } cases[] = {
        {"Backup operation stopped as the backup service ended.", "Reason: Backup operation stopped as the backup service ended."},
        {"Backup operation cancelled by the user\n", "Reason: Backup operation cancelled by the user."},
        {QString(), "Reason: Backup operation cancelled by the user."},
    };
    for (const auto &c : cases) {
        BackupViewController view;
        view.setHooks(&hooks);
        QVariantMap record{{"Profile", "ann"}, {"filesConsideredForBackup", 2}};
        if (!c.sent.isEmpty())
            record.insert("ErrorString", c.sent);
        // The record goes straight to runEnded, with no start before it, so the reason can't come
        // from anything remembered from a run.
        view.runEnded(olderEnd(record, "Cancel"));
        ASSERT_TRUE(view.summaryVisible()) << qPrintable(c.sent);
        EXPECT_TRUE(view.summaryText().contains("\nUnable to continue the operation. \n" + c.shown)) << qPrintable(view.summaryText());
        // Bites on the first row, the one whose text says stopped: the service's reason must not
        // be followed by the sentence that blames the user.
        EXPECT_FALSE(c.sent.contains("stopped") && view.summaryText().contains("by the user")) << qPrintable(view.summaryText());
    }
}

// The older job-progress records, scripted.
TEST_F(BackupPane, OlderRecordsDriveThePaneToItsSummary)
{
    pane.setMOtherClient(true);
    // The end of the size calculation readies the pane by itself, without a Start word before it.
    pane.backupsetSizeCalculationDidFinishSuccessfully();
    EXPECT_EQ(pane.preparedCount(), 1);
    pane.operationDidReceiveData(OlderFileProgress::fromData(QVariantMap{{"percentage", "30"}, {"filename", "/a"}, {"filesize", "1 KB"}, {"tansferMode", "Full"}, {"Pause", true}}));
    EXPECT_EQ(pane.progress()->filePath(), "Full /a  (1 KB)");
    EXPECT_EQ(pane.miniPercentage(), "30 %");
    // The older progress record carries its own Pause entry, so a pane that hears of the run
    // through this record alone still shows it as paused.
    EXPECT_TRUE(pane.isPaused);
    pane.operationStartedRetrying({});
    EXPECT_EQ(pane.progress()->filePath(), "Retrying...");
    pane.runEnded(olderEnd(QVariantMap{{"Profile", "ann"}, {"StartTime", "12-27-2026 10:00:00"}, {"filesConsideredForBackup", 2},
                                         {"incSuccessFileCount", 3}, {"succesFileCount", 2}, {"TotalBackedupSize", 10}}, "Success"));
    // The record's incSuccessFileCount of 3 is shown as the files already present. As that is more
    // than zero on a classic account setting, the star and the Trash note come with it.
    EXPECT_TRUE(pane.summaryVisible());
    EXPECT_TRUE(pane.summaryText().contains("Files already present* in your account: 3"));
    EXPECT_TRUE(pane.summaryText().contains("\n\n* If files are in Trash"));
    EXPECT_FALSE(pane.mBackupRunning);

    // A failure of 5 characters has no reason; 6 characters are quoted.
    BackupViewController other;
    other.setHooks(&hooks);
    other.runEnded(olderEnd(QVariantMap{{"Profile", "ann"}, {"ErrorString", "12345"}, {"filesConsideredForBackup", 9}}, "FailWithError"));
    EXPECT_FALSE(other.summaryText().contains("Reason"));
    // The files considered become the pane's total even when the run failed.
    EXPECT_EQ(other.mTotalFileCount, 9);
    other.runEnded(olderEnd(QVariantMap{{"Profile", "ann"}, {"ErrorString", "123456"}}, "FailWithError"));
    EXPECT_TRUE(other.summaryText().contains("\nUnable to continue the operation. \nReason: 123456."));
    other.closeSummary();
    // A text with the summary's own lead-in says it once.
    for (const char *text : {"Reason: Not enough free space on device",
                             "Unable to continue the operation. Reason: Connection Failed. Unable to connect to the server. Try later"}) {
        other.runEnded(olderEnd(QVariantMap{{"Profile", "ann"}, {"ErrorString", text}}, "FailWithError"));
        const QString summary = other.summaryText();
        // The pane puts its own lead-in before the reason, so one that the daemon already wrote
        // has to be taken off first. Counting the words catches a doubled lead-in, which a search
        // for the text would let pass.
        EXPECT_EQ(summary.count("Reason"), 1) << summary.toStdString();
        EXPECT_EQ(summary.count("Unable to continue the operation."), 1) << summary.toStdString();
        other.closeSummary();
    }
    other.runEnded(olderEnd(QVariantMap{{"Profile", "ann"}, {"ErrorString", "Reason: Not enough free space on device"}}, "FailWithError"));
    EXPECT_TRUE(other.summaryText().contains("\nUnable to continue the operation. \nReason: Not enough free space on device."));
    other.closeSummary();
    // The device text is matched inside a longer sentence and in any case of letters, as with the
    // daemon's newer frames. Adoption is offered in place of a summary.
    other.runEnded(olderEnd(QVariantMap{{"Profile", "ann"}, {"ErrorString", "the Invalid Device Id here"}}, "FailWithError"));
    EXPECT_FALSE(other.summaryVisible());
    EXPECT_TRUE(hooks.calls.contains("adopt"));
    // Over quota: the alert unless the timer started the job, never a summary.
    ScriptedAlertAsker quiet;
    // A new asker for the two quota records, so the count starts at zero: it stays there for the
    // timer's job and goes to 1 for the one without the entry.
    other.setAsker(&quiet);
    other.runEnded(olderEnd(QVariantMap{{"isTimerBackup", true}}, "FailWithOverQuota"));
    EXPECT_TRUE(quiet.asked.isEmpty());
    other.runEnded(olderEnd(QVariantMap{}, "FailWithOverQuota"));
    EXPECT_EQ(quiet.asked.size(), 1);
    EXPECT_FALSE(other.summaryVisible());
    // A scheduled job's end: no summary, interactive again.
    other.setMInteractiveOperation(false);
    other.runEnded(olderEnd(QVariantMap{{"Profile", "ann"}}, "Success"));
    EXPECT_FALSE(other.summaryVisible());
    // The flag goes back to true when the scheduled job ends. If it stayed false, the next run
    // started by hand would end without its summary too.
    EXPECT_TRUE(other.mInteractiveOperation);
    // "Start": running, the list shown again with the circular progress;
    // a second "Start" changes nothing.
    BackupViewController started;
    started.setHooks(&hooks);
    started.operationDidStart({});
    EXPECT_TRUE(started.mBackupRunning);
    EXPECT_FALSE(started.progressShown());
    EXPECT_TRUE(started.circularProgressVisible());
    EXPECT_FALSE(started.miniProgressHidden());
    EXPECT_TRUE(started.progress()->spinnerVisible());
    started.operationDidStart({});
    // Still 1 after two Start records: the pane sees that it is already running and does not ready
    // itself again.
    EXPECT_EQ(started.preparedCount(), 1);
}

// Whether this profile's online backup runs, from the daemon's jobs file.
TEST_F(BackupPane, RunningBackupFromTheCurrentJobs)
{
    // The first three numbers are the job's operation, detailed and start type. dedup is the
    // account's setting in a second file, and running is the expected answer.
    struct Case {
        int type, detailed, start;
        QString profile;
        int dedup;
        bool running;
    };
    // The first row is the plain match. Start type 2 counts as a running backup only when
    // deduplication is on, as rows two and three show. Another profile, detailed type 1 and
    // operation type 2 each rule the job out on their own.
    const QList<Case> cases{{0, 0, 0, "ann", 0, true},  {0, 0, 2, "ann", 0, false}, {0, 0, 2, "ann", 1, true},
                            {0, 0, 0, "bob", 0, false}, {0, 1, 0, "ann", 0, false}, {2, 0, 0, "ann", 0, false}};
    const QString jobs = root.file("/var/lib/solvane/CurrentJobs.plist");
    const QString dedup = Paths::homeFolder(Paths::currentUserName()) +
                          "/.local/share/Solvane/Accounts/ann@example.com/DeduplicationSettings.plist";
    QDir().mkpath(QFileInfo(jobs).path());
    QDir().mkpath(QFileInfo(dedup).path());
    // Neither file has been written yet, and a jobs file that does not exist means that nothing
    // runs.
    EXPECT_FALSE(pane.isAnyBackupRinning());
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1/%2/%3 %4 dedup %5").arg(c.type).arg(c.detailed).arg(c.start).arg(c.profile).arg(c.dedup).toStdString());
        // The jobs are keyed by account, each with a list. The file is rewritten for each row
        // while the pane stays the same, so the answer has to be read anew at each call and not
        // kept from the last.
        PropertyList::writeFile(jobs, QVariantMap{{"ann@example.com", QVariantList{QVariantMap{
                                                      {"operationType", c.type}, {"operationDetailedType", c.detailed},
                                                      {"operationStartType", c.start}, {"profileName", c.profile}}}}});
        PropertyList::writeFile(dedup, QVariantMap{{"deduplicationEnabled", c.dedup}});
        EXPECT_EQ(pane.isAnyBackupRinning(), c.running);
    }

    // Continuous protection (start type 2): with deduplication on, or on an
    // account of a deduplicating server whatever the setting says.
    struct Cdp {
        int start, dedup, kind;
        bool ofDedup, ofNonDedup;
    };
    // The two questions do not exclude each other. Start type 2 with the setting on and kind 2
    // answers yes to both, the setting alone to the first, kind 2 alone to the second. Start type
    // 3 answers no to both, whatever the account is.
    for (const Cdp &c : QList<Cdp>{{2, 0, 0, false, false}, {2, 1, 0, true, false}, {2, 0, 2, false, true},
                                   {2, 1, 2, true, true}, {3, 1, 2, false, false}}) {
        SCOPED_TRACE(QStringLiteral("start %1 dedup %2 kind %3").arg(c.start).arg(c.dedup).arg(c.kind).toStdString());
        hooks.kind = c.kind;
        PropertyList::writeFile(jobs, QVariantMap{{"ann@example.com", QVariantList{QVariantMap{
                                                      {"operationType", 0}, {"operationStartType", c.start},
                                                      {"profileName", "ann"}, {"deduplicationEnabled", c.dedup}}}}});
        PropertyList::writeFile(dedup, QVariantMap{{"deduplicationEnabled", c.dedup}});
        EXPECT_EQ(pane.isCDPOfDedup(), c.ofDedup);
        EXPECT_EQ(pane.isCDPOfNonDedup(), c.ofNonDedup);
    }
}

#include "BackupBandwidth.h"

// The older job path's state words, each to its callback; the job dropped
// at the end; "IsBackupSetChange" by presence; "Resume" only after a
// pause; unknown words ignored.
TEST_F(BackupPane, OlderProgressWordsReachTheirCallbacks)
{
    // The job type given here is the name the job is dropped under at its end, seen below as
    // removeJob:IntBackup.
    pane.setProgressValueWithJobType("IntBackup");
    pane.didreceiveProgressMessage(older(QVariant(), "Start"));
    EXPECT_TRUE(pane.mBackupRunning);
    // The start told once more (users' logout states kept) changes nothing.
    pane.didreceiveProgressMessage(older(QVariant(), "Start"));
    pane.setMOtherClient(true);
    pane.didreceiveProgressMessage(older(QVariant(), "SizeCalculated"));
    // The first Start counts one and SizeCalculated another. The repeated Start in between adds
    // nothing, or this would be 3.
    EXPECT_EQ(pane.preparedCount(), 2) << "Start and the size calculation each ready the pane";
    pane.didreceiveProgressMessage(older(QVariantMap{{"percentage", "40"}, {"filename", "/a"}, {"filesize", "1 KB"}}, "InProgress"));
    EXPECT_EQ(pane.miniPercentage(), "40 %");
    pane.didreceiveProgressMessage(older(QVariant(), "Retry"));
    EXPECT_EQ(pane.progress()->filePath(), "Retrying...");
    // The payload is a list of the preference key and then the value, unlike the maps of the other
    // words.
    pane.didreceiveProgressMessage(older(QVariantList{"BandwidthThrottleKey", 40}, "BandwidthChanged"));
    EXPECT_EQ(pane.progress()->bandwidthValue(), 40);
    // No pause: "Resume" leaves the button as it is.
    const QString title = pane.progress()->pauseButtonTitle();
    pane.didreceiveProgressMessage(older(QVariant(), "Resume"));
    EXPECT_EQ(pane.progress()->pauseButtonTitle(), title);
    pane.didreceiveProgressMessage(older(QVariant(), "Sideways"));
    // Up to here none of the words ended the run, the unknown one included, so the job must still
    // be in place.
    EXPECT_TRUE(hooks.calls.filter("removeJob").isEmpty());
    // A run ended by a change of the set shows no summary (presence counts).
    pane.didreceiveProgressMessage(older(QVariantMap{{"Profile", "ann"}, {"IsBackupSetChange", false}}, "Success"));
    EXPECT_FALSE(pane.summaryVisible());
    EXPECT_FALSE(pane.mBackupRunning);
    EXPECT_EQ(hooks.calls.filter("removeJob"), QStringList{"removeJob:IntBackup"});
    // The entry about the set change belongs to the run that carried it, so this end shows its
    // summary again.
    pane.didreceiveProgressMessage(older(QVariantMap{{"Profile", "ann"}, {"StartTime", "12-27-2026 10:00:00"}}, "Success"));
    EXPECT_TRUE(pane.summaryVisible());
    pane.closeSummary();
    pane.didreceiveProgressMessage(older(QVariantList{}, "Cancel"));
    EXPECT_FALSE(pane.isBackupSetChange) << "data that is no dictionary";
    // One for each end word: two Success records and the Cancel. The job is dropped whether or not
    // a summary is shown and even when the payload is not a map.
    EXPECT_EQ(hooks.calls.filter("removeJob").size(), 3);
}

TEST_F(BackupPane, TheBandwidthInForceAndItsChange)
{
    // Two paths decide the limit: the preferences, kept per profile, and a marker file whose
    // presence alone means idle. Neither exists yet, so the first checks read the defaults.
    const QString prefs = root.file("/prefs.plist"), idle = root.file("/idle");
    const BackupBandwidth::Files files{prefs, idle};
    EXPECT_EQ(BackupBandwidth::currentKey(files, "ann"), "BandwidthThrottleKey");
    EXPECT_EQ(BackupBandwidth::currentValue(files, "ann"), "100") << "no file";
    ASSERT_TRUE(PropertyList::writeFile(prefs, QVariantMap{{"ann", QVariantMap{{"EnableBandwidthThrottleKey", true},
                                                                               {"BandwidthThrottleKey", 70},
                                                                               {"BandwidthThrottleAutoPauseKey", 30},
                                                                               {"BandwidthThrottleForIdleKey", 90}}}}));
    // With throttling enabled and no idle marker, the auto-pause key is chosen over the plain one,
    // so 30 is in force and not 70.
    EXPECT_EQ(BackupBandwidth::currentKey(files, "ann"), "BandwidthThrottleAutoPauseKey");
    EXPECT_EQ(BackupBandwidth::currentValue(files, "ann"), "30");
    // The marker is an empty file; that it exists is enough to switch from 30 to the idle value
    // 90.
    root.writeFile("/idle", "");
    EXPECT_EQ(BackupBandwidth::currentKey(files, "ann"), "BandwidthThrottleForIdleKey");
    EXPECT_EQ(BackupBandwidth::currentValue(files, "ann"), "90");
    // The idle marker is still there, but without the enabling entry it has no say, and the plain
    // key's 70 applies.
    ASSERT_TRUE(PropertyList::writeFile(prefs, QVariantMap{{"ann", QVariantMap{{"BandwidthThrottleKey", 70}}}}));
    EXPECT_EQ(BackupBandwidth::currentValue(files, "ann"), "70");

    QList<QPair<QString, QVariantMap>> messages;
    // The message leaves the pane as a record. Its frame form is checked against the known frames
    // here, and its type and data are kept for the field checks below.
    pane.sendMessage = [&](const ChannelRecord &record) {
        EXPECT_TRUE(appHookFrameIsGolden(clientRecordFrame(record)));
        const QString type = clientRecordType(record);
        const QVariantMap data = clientRecordData(record);
        messages << qMakePair(type, data);
    };
    pane.progress()->bandwidthThrottleValueChange(55);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().first, "BackupRestore");
    const QVariantMap data = messages.first().second;
    EXPECT_EQ(data.value("State"), "BandwidthChanged");
    EXPECT_EQ(data.value("JobType"), "IntBackup");
    EXPECT_EQ(data.value("Bandwidthvalue").toInt(), 55);
    EXPECT_EQ(data.value("Profile"), "ann");
    EXPECT_EQ(data.value("UserName"), "ann@example.com");
}

// The bandwidth change the progress panel sends is today's frame, byte for
// byte, once the wiring writes it as {"type", "data"}.
TEST_F(BackupPane, TheBandwidthChangeWritesTheBackupRestoreFrameAsBefore)
{
    QList<QPair<QString, QVariantMap>> messages;
    pane.sendMessage = [&](const ChannelRecord &record) {
        EXPECT_TRUE(appHookFrameIsGolden(clientRecordFrame(record)));
        const QString type = clientRecordType(record);
        const QVariantMap data = clientRecordData(record);
        messages << qMakePair(type, data);
    };
    User::sharedUser()->setMPCName(QStringLiteral("Alice's box"));
    pane.progress()->bandwidthThrottleValueChange(55);
    ASSERT_EQ(messages.size(), 1);
    // QJsonObject keeps its keys sorted, so the compact text does not depend on the order in which
    // the pane filled the map. That is what makes a byte comparison possible.
    const QJsonObject frame{{"type", messages.first().first}, {"data", QJsonObject::fromVariantMap(messages.first().second)}};
    // The pane's account is ann@example.com at profile "ann".
    EXPECT_EQ(QJsonDocument(frame).toJson(QJsonDocument::Compact),
              BackupRestoreGoldenFrames::bandwidth(55).replace("a@example.com", "ann@example.com").replace("\"alice\"", "\"ann\""));
}

namespace {

// Today's "clientCoreOperation" frames of the Backup tab for ann@example.com
// at profile "ann": a start, and a stop to a network drive that also stops a
// local backup.
const QByteArray kStartFrame =
    R"({"data":{"actionType":0,"operationData":{},"operationDetailedType":0,"operationStartType":0,)"
    R"("operationType":0,"profileName":"ann","serverType":0,"userName":"ann@example.com"},"type":"clientCoreOperation"})";
// Differs from the start frame in three values: action 3, detailed type 1 and the setting list
// holding 0. The keys stand in sorted order, as QJsonObject writes them.
const QByteArray kNetworkDriveStopFrame =
    R"({"data":{"actionType":3,"operationData":{"extraOperationSetting":[0]},"operationDetailedType":1,)"
    R"("operationStartType":0,"operationType":0,"profileName":"ann","serverType":0,"userName":"ann@example.com"},)"
    R"("type":"clientCoreOperation"})";

// Stands in for the connection to the daemon: it says it is connected, accepts each frame and
// keeps its compact bytes, so the tests can compare exactly what would have been written.
struct RecordingChannel : DaemonChannel {
    void start() override {}
    void stop() override {}
    bool isConnected() const override { return true; }
    bool send(const QJsonObject &frame) override
    {
        sent << QJsonDocument(frame).toJson(QJsonDocument::Compact);
        return true;
    }
    QList<QByteArray> sent;
};

// The shell's router for the pane's account, with its login-details file.
struct RouterEnv {
    RouterEnv()
    {
        // The program kind is shared by the whole process. It is set before the file path is asked
        // for and returned to Daemon by the destructor, so the other tests find it as before.
        Program::setKind(ProgramKind::Application);
        SVSupportFileManager::svFileManager()->setSolvaneUserName("ann@example.com");
        const QString login = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LoginDetailsFilePath);
        QDir().mkpath(QFileInfo(login).path());
        // Opening for writing creates the empty file, and the temporary closes it at the end of
        // the statement. The file has to exist but needs no content.
        QFile(login).open(QIODevice::WriteOnly);
        User::sharedUser()->setVornUser(true);
        HVUtility::setUserTypeWithDedupState(false);
    }
    ~RouterEnv() { Program::setKind(ProgramKind::Daemon); }
    // Declared before the router, which takes its address, so that it is built first and destroyed
    // last.
    RecordingChannel channel;
    CoreOperationRouter router{&channel, ShellViews{}, "ann"};
};

} // namespace

// The Backup tab's start, completed by the shell's router, is today's
// "clientCoreOperation" frame byte for byte, plain and to a network drive.
TEST_F(BackupPane, BackupNowWritesTheStartFrameAsBefore)
{
    RouterEnv env;
    // The pane belongs to the fixture and lives longer than env, which this function refers to.
    // Nothing may be sent through the pane once the test body has ended.
    pane.setSender([&](const CoreOperationRequest &r) { return env.router.sendCoreOperationRequest(r); });
    pane.backupNow();
    // The flags are set by hand instead of through the questions, so that one stop shows both at
    // once: the detailed type from the first and the setting list from the second.
    pane.isNetworkDriveBackup = true;
    pane.isStopLocalBackup = true;
    pane.sendAction(CoreOperationActionType::EStopAction);
    ASSERT_EQ(env.channel.sent.size(), 2);
    EXPECT_EQ(env.channel.sent.at(0), kStartFrame);
    EXPECT_EQ(env.channel.sent.at(1), kNetworkDriveStopFrame);
}

// The tab builds its request as a record at the click, with the request's
// enums; the router completes that record into the same frames.
TEST_F(BackupPane, TheRequestIsARecordFromTheClickToTheFrame)
{
    RouterEnv env;
    QList<CoreOperationRequest> requests;
    pane.setSender([&](const CoreOperationRequest &r) {
        // The record is copied before the router completes it, so the checks below see the request
        // as the tab built it.
        requests << r;
        return env.router.sendCoreOperationRequest(r);
    });
    pane.backupNow();
    pane.isNetworkDriveBackup = true;
    pane.isStopLocalBackup = true;
    pane.sendAction(CoreOperationActionType::EStopAction);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests.at(0).type(), CoreOperationType::OnlineBackup);
    EXPECT_EQ(requests.at(0).detailedType(), CoreOperationDetailedType::OnlineBackupOp);
    EXPECT_EQ(requests.at(0).action(), CoreOperationActionType::EStartAction);
    EXPECT_EQ(requests.at(1).detailedType(), CoreOperationDetailedType::OnlineBackupNetworkDriveOp);
    EXPECT_EQ(requests.at(1).action(), CoreOperationActionType::EStopAction);
    // Inside the tab the order to stop the local backup is already a typed list of numbers, not a
    // map entry. It takes its text form in the frame compared below.
    EXPECT_EQ(requests.at(1).extraOperationSettings(), QList<int>{0});
    ASSERT_EQ(env.channel.sent.size(), 2);
    EXPECT_EQ(env.channel.sent.at(0), kStartFrame);
    EXPECT_EQ(env.channel.sent.at(1), kNetworkDriveStopFrame);
}

// The shell hears when the pane starts following a backup and when that
// backup ends, whichever way it starts (the daemon's frames, the older
// records, a run the daemon still has) and ends (success, failure, stop,
// over quota, the shell's own stop, the view reset): once each way.
TEST_F(BackupPane, TheShellIsToldWhileABackupRuns)
{
    using Step = std::function<void(BackupViewController &)>;
    const QJsonObject stats{{"startTime", "12-27-2026 10:00:00"}, {"endTime", "12-27-2026 10:01:00"}};
    const QJsonObject p{{"percentage", "10"}, {"filename", "/home/ann/a/x"}, {"filesize", "1 KB"}};
    // Three frames, each of which on its own could make the pane believe that a run has begun.
    // Together they show that the shell is told once per run and not once per frame.
    const Step coreStart = [&](BackupViewController &v) {
        v.setMOtherClient(true);
        v.didReceiveOperationProgress(progressRecord(frame(0)));
        v.didReceiveOperationProgress(progressRecord(frame(2)));
        v.didReceiveOperationProgress(progressRecord(frame(1, {{"progressData", p}})));
    };
    const Step olderStart = [](BackupViewController &v) {
        v.setMOtherClient(true);
        v.operationDidStart({});
        v.operationDidReceiveData(OlderFileProgress::fromData(QVariantMap{{"percentage", "30"}, {"filename", "/a"}, {"filesize", "1 KB"}}));
    };
    // No frame or record comes in here: the pane takes over a run that the daemon already has,
    // given only its job type.
    const Step followed = [](BackupViewController &v) { v.takeOverRunningOperation(QStringLiteral("IntBackup")); };
    struct Case {
        const char *name;
        Step start, end;
    };
    // Each row pairs one way of starting with one way of ending. The functions refer to stats and
    // p, which live in the same test body and so outlast the list.
    const QList<Case> cases{
        {"success", coreStart, [&](BackupViewController &v) { v.didReceiveOperationProgress(progressRecord(completion(0, stats))); }},
        {"failure", coreStart, [&](BackupViewController &v) { v.didReceiveOperationProgress(progressRecord(completion(1, stats))); }},
        {"stopped", coreStart, [&](BackupViewController &v) { v.didReceiveOperationProgress(progressRecord(completion(2, stats))); }},
        {"older failure", olderStart,
         [](BackupViewController &v) { v.runEnded(olderEnd(QVariantMap{{"Profile", "ann"}, {"ErrorString", "broken pipe"}}, "FailWithError")); }},
        {"older over quota", olderStart, [](BackupViewController &v) { v.runEnded(olderEnd(QVariantMap{{"isTimerBackup", 1}}, "FailWithOverQuota")); }},
        {"older stop", olderStart, [](BackupViewController &v) { v.runEnded(olderEnd(QVariantMap{{"Profile", "bob"}}, "Cancel")); }},
        {"the shell's stop", followed, [](BackupViewController &v) { v.setMBackupRunning(false); }},
        {"reset", followed, [](BackupViewController &v) { v.resetView(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the view, which is given their addresses, so hooks and asker are
        // destroyed after it.
        Hooks shell;
        ScriptedAlertAsker answers;
        BackupViewController view;
        view.setHooks(&shell);
        view.setAsker(&answers);
        c.start(view);
        EXPECT_TRUE(view.mBackupRunning);
        // One entry exactly: the later frames and progress records of the same start must not
        // report it again.
        EXPECT_EQ(shell.active, QList<bool>{true});
        EXPECT_EQ(shell.computerName, QList<bool>{false}) << "the computer name is held while the run writes";
        c.end(view);
        EXPECT_FALSE(view.mBackupRunning);
        // The end is told as one false, whichever way it came, and the computer name is released
        // along with it. An end that skipped this would leave the field locked with nothing
        // running.
        EXPECT_EQ(shell.active, (QList<bool>{true, false}));
        EXPECT_EQ(shell.computerName, (QList<bool>{false, true}));
        // Nothing more to tell once idle.
        view.resetView();
        EXPECT_EQ(shell.active, (QList<bool>{true, false}));
        EXPECT_EQ(shell.computerName, (QList<bool>{false, true}));
    }
}

// The Scheduler tab's stop of a schedule's running backup is the whole
// frame the backup pane sends itself: an interactive start type, the
// pane's detailed type, and the local backup's stop while an online
// backup waits for it (the mark stays for that backup's own request).
TEST_F(BackupPane, AScheduleStopIsTheWholeFrameWithThePanesDetailedType)
{
    struct Case {
        const char *what;
        bool networkDrive, stopLocal;
        int detailed;
        QVariantMap data;
    } cases[] = {
        {"an online backup", false, false, 0, {}},
        {"a network-drive backup waiting for the local one's stop", true, true, 1,
         {{"extraOperationSetting", QVariantList{0}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The same pane serves both rows, so both flags are set each time and not just where they
        // are true.
        pane.isNetworkDriveBackup = c.networkDrive;
        pane.isStopLocalBackup = c.stopLocal;
        QList<QJsonObject> frames;
        ScheduledJobRequest::StopSession session;
        session.profile = QStringLiteral("ann");
        // The server type comes from the session that the Scheduler tab hands over. 3 is unlike
        // the 0 in the other frames, so a value taken from elsewhere would show.
        session.serverType = 3;
        session.send = [&frames](const QJsonObject &f) {
            frames << f;
            return true;
        };
        pane.sendScheduleStopForUser(QStringLiteral("ann@example.com"), session);
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames.first().value("type").toString(), "clientCoreOperation");
        const QVariantMap data = frames.first().value("data").toObject().toVariantMap();
        // The whole frame is compared, user name, profile and server type included, since this way
        // does not pass through the router that completes the pane's other requests.
        EXPECT_EQ(data, (QVariantMap{{"operationType", 0}, {"operationDetailedType", c.detailed}, {"actionType", 3},
                                     {"operationData", c.data}, {"profileName", "ann"}, {"userName", "ann@example.com"},
                                     {"operationStartType", 0}, {"serverType", 3}}));
        // The daemon reads it as the stop of that account's run.
        const std::optional<CoreOperationRequest> read = CoreOperationRequest::fromFrame(frames.first());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->action(), CoreOperationActionType::EStopAction);
        // Unlike a start, which uses up the mark, this stop reads it and leaves it as it was, so
        // the waiting backup's own request can still carry it.
        EXPECT_EQ(pane.isStopLocalBackup, c.stopLocal);
    }
    // The frames went out through the session's send function. Nothing may have gone through the
    // pane's own sender as well, or the daemon would get the stop twice.
    EXPECT_TRUE(sent.isEmpty());
}
