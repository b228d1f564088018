// The main window's close rules over current-jobs fixtures, with a
// scripted asker and the fake clock: which question is asked, what each
// answer does, and when the window may close.
#include "AppTestSupport.h"
#include "ScriptedAlertAsker.h"

#include "SVMainWindow.h"
#include "WindowCloseRules.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Builds one entry of the jobs file. In the cases below a backup (operation 0) with start type 0
// raises a question, while start types 1 and 2 raise none. The default profile matches
// host.profile, so another name makes the job someone else's.
QVariantMap job(int operation, int start, const char *profile = "alice")
{
    return QVariantMap{{"operationType", operation}, {"operationDetailedType", 0}, {"operationStartType", start},
                       {"profileName", QString::fromLatin1(profile)}};
}

// The host's callbacks note their side effects in `calls`, so a test checks both what happened and
// in which order. Callbacks that return a state read the fixture's fields when called, so changing
// `dirty` or `marker` also reaches rules that are already built.
class WindowCloseRulesTest : public ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        Timing::setClock(&clock);
        jobsFile = root.file("/var/lib/solvane/CurrentJobs.plist");
        host.hasUnsavedChanges = [this] { return dirty; };
        host.saveChanges = [this] { calls << "save"; };
        host.clearUnsavedChanges = [this] {
            calls << "clear";
            // Without this reset a second close would ask about the same changes again; a test
            // that wants the question twice has to set `dirty` anew.
            dirty = false;
        };
        host.disconnectMarkerText = [this] { return marker; };
        host.jobsFile = [this] { return jobsFile; };
        host.account = [] { return QStringLiteral("demo@example.com"); };
        host.profile = [] { return QStringLiteral("alice"); };
        host.beforeClosing = [this] { calls << "last account"; };
    }
    void TearDown() override
    {
        // The clock is a member of the fixture, so Timing must let go of its pointer before the
        // fixture is destroyed.
        Timing::setClock(nullptr);
        ApplicationFixture::TearDown();
    }
    void writeJobs(const QVariantList &jobs)
    {
        QDir().mkpath(QFileInfo(jobsFile).path());
        // The key has to equal what host.account returns, or the rules would not find these jobs.
        // Each call replaces the whole file, so jobs of an earlier case do not linger.
        ASSERT_TRUE(PropertyList::writeFile(jobsFile, QVariantMap{{"demo@example.com", jobs}}));
    }
    // Runs the rules; the decision lands in `decided` (-1 while none came).
    int decide(WindowCloseRules &rules)
    {
        decided = -1;
        // The answer may come during this call or only after the clock has moved. The return value
        // shows just the first; for the second, a test advances the clock and reads `decided`
        // again.
        rules.windowShouldClose([this](bool close) { decided = close; });
        return decided;
    }
    int decided = -1;

    Timing::FakeClock clock;
    ScriptedAlertAsker asker;
    // The lambda uses `calls`, which is declared further down and not yet built here. That holds
    // because it runs only once a test is under way.
    WindowCloseRules::Host host{.stopJobs = [this](const QList<SessionJobs::Job> &jobs) {
        for (const SessionJobs::Job &j : jobs)
            calls << QStringLiteral("stop %1").arg(int(j.operationType));
    }};
    QString jobsFile;
    QString marker;
    bool dirty = false;
    QStringList calls;
};

} // namespace

TEST_F(WindowCloseRulesTest, JobQuestionPerRunningJobAndAnswer)
{
    struct Case {
        const char *name;
        QVariantList jobs;
        QList<int> answers; // 1 Yes, 0 No, -1 Cancel
        const char *word;   // empty: no question
        bool closes;
        QStringList calls;
    };
    // In "backup, no" two backups are listed but a single "stop 0" is expected: the one with start
    // type 1 keeps running. With a restore and a local backup, one question covers both and the
    // stops follow the file's order, 3 then 1. A question without a scripted answer ends like
    // Cancel: no close, no calls.
    const QList<Case> cases{
        {"backup, yes", {job(0, 0)}, {1}, "Backup", true, {"last account"}},
        {"backup, no", {job(0, 0), job(0, 1)}, {0}, "Backup", true, {"stop 0", "last account"}},
        {"restore, cancel", {job(2, 0)}, {-1}, "Restore", false, {}},
        {"restore and local backup, no", {job(3, 2), job(1, 0)}, {0}, "Backup/Restore", true, {"stop 3", "stop 1", "last account"}},
        {"scheduled and continuous backup only", {job(0, 1), job(0, 2)}, {}, "", true, {"last account"}},
        {"another profile's backup", {job(0, 0, "bob")}, {}, "", true, {"last account"}},
        {"panel closed without a click", {job(0, 0)}, {}, "Backup", false, {}},
    };
    // Whatever the answer, Cancel included, the scheduler's notification
    // details are written once the close is decided.
    int detailsWritten = 0;
    host.decidedEither = [&] { ++detailsWritten; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeJobs(c.jobs);
        // The fixture is shared by all cases of the loop, so whatever the last one recorded must
        // go first.
        calls.clear();
        asker.asked.clear();
        asker.answers = c.answers;
        detailsWritten = 0;
        WindowCloseRules rules(host, &asker);
        decide(rules);
        // Checked before the clock moves: in a closing case with a job the details are already
        // written while `decided` is still -1.
        EXPECT_EQ(detailsWritten, 1);
        if (QString::fromLatin1(c.word).isEmpty()) {
            EXPECT_TRUE(asker.asked.isEmpty());
            // No job: closes at once, without the settling waits.
            EXPECT_EQ(decided, 1);
        } else {
            // Must stop the test on a mismatch, as first() on an empty list is not allowed.
            ASSERT_EQ(asker.asked.size(), 1);
            EXPECT_EQ(asker.asked.first().message, WindowCloseRules::jobQuestion(QString::fromLatin1(c.word)));
            EXPECT_EQ(asker.asked.first().buttons, (QStringList{"Yes", "No", "Cancel"}));
            if (c.closes) {
                EXPECT_EQ(decided, -1) << "a job found: the close waits";
                // The close comes after exactly two settling waits. Were one wait 100 ms, 199 ms
                // would leave `decided` at -1 and one more would make it 1.
                clock.advance(2 * WindowCloseRules::kSettleMs - 1);
                EXPECT_EQ(decided, -1);
                clock.advance(1);
            }
            // For a refused close the clock has not moved, so the 0 must have come at once.
            EXPECT_EQ(decided, c.closes ? 1 : 0);
        }
        EXPECT_EQ(calls, c.calls);
    }
}

TEST_F(WindowCloseRulesTest, ARunningReIndexIsAskedAboutOnlyWithoutAJobQuestion)
{
    struct Case {
        const char *name;
        QVariantList jobs;
        QList<int> answers;
        QString question; // empty: none
        bool closes;
    } cases[] = {
        {"re-index, yes", {}, {1}, WindowCloseRules::kReIndexQuestion, true},
        {"re-index, no", {}, {0}, WindowCloseRules::kReIndexQuestion, false},
        {"re-index and a backup", {job(0, 0)}, {1}, WindowCloseRules::jobQuestion("Backup"), true},
    };
    bool reIndexing = true;
    // Captured by reference, so setting the variable to false below ends the re-index for this
    // host as well.
    host.reIndexing = [&] { return reIndexing; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeJobs(c.jobs);
        asker.asked.clear();
        asker.answers = c.answers;
        WindowCloseRules rules(host, &asker);
        decide(rules);
        // Exactly one question even when a re-index and a backup run together: the job question
        // takes the place of the other, and its Yes is enough to close.
        ASSERT_EQ(asker.asked.size(), 1);
        EXPECT_EQ(asker.asked.first().message, c.question);
        if (c.question == WindowCloseRules::kReIndexQuestion)
            EXPECT_EQ(asker.asked.first().buttons, (QStringList{"Yes", "No", ""})) << "no Cancel";
        // Passing both waits lets one check serve decisions that come at once and those that come
        // later.
        clock.advance(2 * WindowCloseRules::kSettleMs);
        EXPECT_EQ(decided, c.closes ? 1 : 0);
    }
    // Nothing rebuilt: no question.
    reIndexing = false;
    asker.asked.clear();
    // The last case left a backup in the file, which would raise a question of its own.
    writeJobs({});
    WindowCloseRules rules(host, &asker);
    EXPECT_EQ(decide(rules), 1);
    EXPECT_TRUE(asker.asked.isEmpty());

    // The trusted-device code window open: the window stays, whatever
    // was answered before.
    bool codeWindow = true;
    host.codeWindowOpen = [&] { return codeWindow; };
    WindowCloseRules waiting(host, &asker);
    // No job and no re-index is left at this point, so the open code window alone accounts for the
    // refusal.
    EXPECT_EQ(decide(waiting), 0);
    writeJobs({job(0, 0)});
    asker.answers = {1};
    decide(waiting);
    clock.advance(2 * WindowCloseRules::kSettleMs);
    EXPECT_EQ(decided, 0) << "the code is still awaited";
    codeWindow = false;
    // The backup is still in the jobs file, so the question comes again and needs an answer. The
    // same rules object is used, which shows that a refused close can be tried again.
    asker.answers = {1};
    decide(waiting);
    clock.advance(2 * WindowCloseRules::kSettleMs);
    EXPECT_EQ(decided, 1);
}

TEST_F(WindowCloseRulesTest, UnsavedChangesFirstAndNoJobQuestionWhileDisconnected)
{
    writeJobs({job(0, 0)});
    // A marker that is not empty means disconnected. The backup written above would otherwise add
    // a second question and the settling waits; here the window closes at once after the question
    // about the changes.
    marker = QStringLiteral("1");
    dirty = true;
    asker.answers = {1};
    WindowCloseRules rules(host, &asker);
    EXPECT_EQ(decide(rules), 1);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, QStringLiteral("Do you want to save the changes?"));
    EXPECT_EQ(calls, (QStringList{"save", "clear", "last account"}));

    // "No" saves nothing but still clears the unsaved state.
    dirty = true;
    calls.clear();
    asker.answers = {0};
    EXPECT_EQ(decide(rules), 1);
    EXPECT_EQ(calls, (QStringList{"clear", "last account"}));
}

TEST_F(WindowCloseRulesTest, TheWindowStaysUntilTheRulesLetItClose)
{
    SVMainController controller;
    controller.awakeFromNib();
    SVMainWindow &window = *controller.mainWindow();
    std::function<void(bool)> pending;
    // The guard only stores the callback, so close() has to return false and leave the window open
    // while no decision exists.
    window.setCloseGuard([&](std::function<void(bool)> decided) { pending = std::move(decided); });
    window.show();
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(pending);
    // The callback is moved out before it runs, which leaves `pending` empty. The later call with
    // true therefore works only if the second close() asked the guard again; calling an empty
    // std::function would throw.
    std::exchange(pending, {})(false);
    EXPECT_TRUE(window.isVisible());
    window.close();
    std::exchange(pending, {})(true);
    EXPECT_FALSE(window.isVisible());
}
