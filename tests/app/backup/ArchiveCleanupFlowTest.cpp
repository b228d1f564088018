// A classic account's archive cleanup from "Cleanup Now" to the deletion:
// a real catalogue of five backed-up files, two of them deleted here, the
// check off the main thread, the list, and the delete script of the
// account-service stand-in.
#include "ArchiveCleanupFlow.h"

#include "EventLoopWait.h"
#include "HttpStandInTest.h"

#include "catalogue/SVDatabaseWrapper.h"
#include "platform/PropertyList.h"
#include "settingskeys/Program.h"
#include "user/User.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Answers the flow's questions from plain fields, so a test changes the program's state by
// assigning to them between calls. The two counters record how often the flow reported changed
// settings and asked for the locks; the remaining callbacks do nothing.
struct FlowHooks : ArchiveCleanupFlowHooks {
    QList<QPair<QString, bool>> set;
    // Must be the folder in which SetUp fills the catalogue, or the check has no backed-up files
    // to compare with the disk.
    QString catalogue;
    QString logs;
    bool isVornUser() const override { return false; }
    bool isDedupServer() const override { return false; }
    QString userName() const override { return QStringLiteral("ann"); }
    // The same prefix stands before each path SetUp puts in the catalogue, and it comes back in
    // the list text.
    QString mpcName() const override { return QStringLiteral("/Mac"); }
    QString sessionLogsFolder() const override { return logs; }
    QList<QPair<QString, bool>> backupSetEntries() const override { return set; }
    QString catalogueFolder() const override { return catalogue; }
    bool underway = false;
    bool mappedDrive = false;
    int settingsPushes = 0;
    int lockPasses = 0;
    bool isBackupUnderway() const override { return underway; }
    bool isMappedDriveBackupRunning() const override { return mappedDrive; }
    void settingsChanged() override { ++settingsPushes; }
    void applyBackupSetLocks() override { ++lockPasses; }
    void logOutOnAccountCancel(const QString &) override {}
    void showEncryptionVerificationFailed() override {}
    void sendArchiveCleanup(const ArchiveCleanupMessage &) override {}
};

} // namespace

// Gives each test its own root, catalogue, hooks and flow. The starting point is five backed-up
// files under docs, three of them still on disk, and a sixth catalogue row outside the backup set.
class ArchiveCleanupFlowRun : public HttpFixture {
protected:
    // A failed assertion in here ends only SetUp itself, but GoogleTest then skips the test body
    // and still runs TearDown.
    void SetUp() override
    {
        // The base class comes first: the lines below already use its root folder and settings
        // table.
        HttpFixture::SetUp();
        Program::setKind(ProgramKind::Application);
        // The hand-over files of deleted items, inside the test's root.
        setSetting(QStringLiteral("RestoreDeletedFilesList"), mRoot->file("/handover/%@/RestoreDeletedFiles.txt"));
        setSetting(QStringLiteral("RestoreDeletedFilesProductionList"), mRoot->file("/handover/%@/RestoreDeletedFiles.plist"));
        mTable.insert(QStringLiteral("ProxySetting"), QStringLiteral("/etc/solvane/ProxySettings.plist"));
        docs = mRoot->makeDir("/home/ann/docs");
        // The name begins with the whole of "docs", so a prefix comparison that forgets the
        // following slash would take this folder in and count 3 gone of 6 instead of 2 of 5.
        other = mRoot->makeDir("/home/ann/docsX");
        hooks.logs = mRoot->makeDir("/home/ann/logs");
        hooks.catalogue = mRoot->makeDir("/home/ann/LDB");
        // Five files backed up; "a b.txt" and "c%.txt" are gone since.
        for (const QString &name : {"a b.txt", "b_1.txt", "c%.txt", "d.txt", "e.txt"})
            files << docs + u'/' + name;
        // The two gone files are simply never created. writeFile is given paths inside the root,
        // so the root's own path is cut off the front first.
        for (const QString &f : files)
            if (!f.endsWith("a b.txt") && !f.endsWith("c%.txt"))
                mRoot->writeFile(f.mid(mRoot->path().size()), "x");
        SVDatabaseWrapper db;
        ASSERT_TRUE(db.initializeDatabaseAtPath(hooks.catalogue, "ann", true));
        QStringList rows = files;
        // A folder whose name differs only where "_" or "%" could match
        // anything: its gone file is not under the set.
        rows << other + "/gone.txt";
        // Each row is stored under the machine prefix in the catalogue's own path form. Five rows
        // lie under docs and one under docsX.
        for (const QString &f : rows)
            ASSERT_TRUE(db.insertRecord({SVDatabaseWrapper::ldbWindowsPathWithString("/Mac" + f, false), "d", 1, "NA", "NA",
                                         false, "older", "NA"},
                                        true));
        // Closed before a test starts the check, which reads the catalogue in this same folder
        // from another thread.
        db.closeDatabase();
        hooks.set = {{docs, true}};
        // The flow keeps the address and asks again on each call, which is why a test can empty
        // the set or raise a flag later and see the effect.
        flow.setHooks(&hooks);
    }
    void TearDown() override
    {
        // The shared user outlives the test; without the reset, the name, password and server
        // address set here would reach the next test.
        User::sharedUser()->resetToDefaults();
        HttpFixture::TearDown();
    }

    QString docs, other;
    QStringList files;
    // Declared before the flow, so it is destroyed after it and the flow's pointer stays valid to
    // the end.
    FlowHooks hooks;
    ArchiveCleanupFlow flow;
};

TEST_F(ArchiveCleanupFlowRun, CleanupNowListsTheTwoAndDeleteRemovesThem)
{
    // The spies are connected before the check starts, so no signal can be missed.
    QSignalSpy shown(&flow, &ArchiveCleanupFlow::showList);
    QSignalSpy alerts(&flow, &ArchiveCleanupFlow::alert);
    // True means only that the check has started. Its result arrives by signal while waitFor runs
    // the event loop.
    ASSERT_TRUE(flow.continueSync());
    EXPECT_FALSE(flow.continueSync()) << "a second click while the check runs starts nothing";
    ASSERT_TRUE(waitFor([&] { return !flow.isPreparing(); }, 60000));
    // The text after << is evaluated only when the assertion fails, so first() is not called on an
    // empty spy.
    ASSERT_EQ(alerts.count(), 0) << alerts.first().first().toString().toStdString();
    ASSERT_EQ(shown.count(), 1);
    // One path a line with no newline after the last. The space and the percent sign stay as they
    // are, and 2 of 5 files, 40 %, passes the flow's default limit.
    EXPECT_EQ(flow.listText(), "/Mac" + docs + "/a b.txt\n/Mac" + docs + "/c%.txt");

    const QString store = mRoot->file("/var/lib/solvane-standin/store");
    ASSERT_TRUE(QDir().mkpath(store + "/web1.example/ann/files"));
    // Name and password here must agree with those given to the shared user below.
    ASSERT_TRUE(PropertyList::writeFile(store + "/web1.example/ann/account.plist", QVariantMap{{"password", "pw"}}));
    auto service = startService(false, {QStringLiteral("--store"), store});
    ASSERT_TRUE(service);
    User::sharedUser()->setLoggedUserName("ann");
    User::sharedUser()->setLoggedPassword("pw");
    // The port is known only once the service has started, so the address is set after
    // startService.
    User::sharedUser()->setWebServerIP(QStringLiteral("127.0.0.1:%1").arg(service->port()));
    ASSERT_TRUE(flow.deletion()->sync(flow.listText()));
    ASSERT_TRUE(waitFor([&] { return !flow.deletion()->isRunning(); }, 60000));
    QFile server(store + "/autosync-deletes.txt");
    ASSERT_TRUE(server.open(QIODevice::ReadOnly));
    // The service's record ends each path with a newline, the last one too, unlike the list text
    // handed to sync.
    EXPECT_EQ(QString::fromUtf8(server.readAll()), "/Mac" + docs + "/a b.txt\n/Mac" + docs + "/c%.txt\n");
    EXPECT_FALSE(flow.isArchiveCleanupRunning());
}

TEST_F(ArchiveCleanupFlowRun, RefusalsAndEmptySet)
{
    QSignalSpy alerts(&flow, &ArchiveCleanupFlow::alert);
    QSignalSpy stopped(&flow, &ArchiveCleanupFlow::stopIndicator);
    // 2 of 5 is 40 %: above a limit of 30.
    flow.setMTotalPercentageOfFiles(30);
    // Still true: the share is known only after the files have been counted, so this refusal comes
    // later as an alert.
    ASSERT_TRUE(flow.continueSync());
    ASSERT_TRUE(waitFor([&] { return alerts.count() == 1; }, 60000));
    // Only the counts are compared, not the wording before them. The total of 5 also shows that
    // the docsX row was left out.
    EXPECT_TRUE(alerts.last().first().toString().endsWith(
        "Total files in your backup set: 5\nTotal files listed for deletion: 2"));

    // An empty set is known without a check, so the call itself returns false and the alert is
    // there with no waiting.
    hooks.set.clear();
    EXPECT_FALSE(flow.continueSync());
    EXPECT_EQ(alerts.last().first().toString(), "Unable to proceed as your backup set is empty");
    EXPECT_GE(stopped.count(), 2) << "the settings pane's spinner stops after each refusal";
}

// The windows over the flow: "Archive Cleanup" opens the panel, "Cleanup
// Now" lists the two gone files, the panel's settings and their lock.
#include "ArchiveCleanupWindows.h"
#include "ScriptedAlertAsker.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#ifndef SOLVANE_SCREENSHOT_DIR
// Used when the build names no folder; being relative, it depends on the directory the test is run
// from.
#define SOLVANE_SCREENSHOT_DIR "screenshots"
#endif

namespace {
// The windows over the fixture's flow, in a shown main window.
struct ShownWindows {
    explicit ShownWindows(ArchiveCleanupFlow *flow) : windows(flow, &window)
    {
        window.resize(800, 600);
        window.show();
        windows.setAsker(&asker);
    }
    // The order matters: the windows object takes the address of this window when it is built, and
    // it is destroyed before the window and the asker it points to.
    QWidget window;
    ScriptedAlertAsker asker;
    ArchiveCleanupWindows windows;
};

// grab() renders the widget itself, so other windows on the screen do not matter. Saving fails if
// the folder is missing, hence the mkpath.
void saveShot(QWidget *w, const QString &name)
{
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(w->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + "/" + name)) << qPrintable(name);
}
} // namespace

TEST_F(ArchiveCleanupFlowRun, PanelAndListWindows)
{
    User::sharedUser()->setUserName("ann");
    const QString defaults = ArchiveCleanupWindows::appDefaultsPath();
    // Stops the test before it writes anything if the path lies outside the test root, where it
    // could overwrite real settings.
    ASSERT_TRUE(defaults.startsWith(mRoot->path())) << defaults.toStdString();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(defaults).path()));
    // The zeros stand for unusable values, which loading turns into 30 days and 5 %. The total
    // percentage is absent and becomes 100, and "Other" shows that saving keeps keys the panel
    // does not know.
    ASSERT_TRUE(PropertyList::writeFile(defaults, QVariantMap{{"ann", QVariantMap{{"mNumberOfDays", 0},
                                                                                    {"mPercentageOfFiles", 0},
                                                                                    {"AutomaticSync", true},
                                                                                    {"Other", "kept"}}}}));
    ShownWindows shown(&flow);
    ArchiveCleanupWindows &windows = shown.windows;
    ScriptedAlertAsker &asker = shown.asker;
    windows.onSync();
    ASSERT_TRUE(windows.cleanupPanel()->isVisible());
    EXPECT_EQ(windows.daysBox()->value(), 30);
    EXPECT_EQ(windows.percentageBox()->value(), 5);
    // Read back from disk rather than from the boxes, to show that the corrected values were
    // written too.
    const QVariantMap stored = PropertyList::readFile(defaults).toMap().value("ann").toMap();
    EXPECT_EQ(stored.value("mNumberOfDays").toInt(), 30) << "loading ends with a save";
    EXPECT_EQ(stored.value("mPercentageOfFiles").toInt(), 5);
    EXPECT_EQ(stored.value("mTotalPercentageOfFiles").toInt(), 100);
    EXPECT_EQ(stored.value("Other").toString(), "kept");
    EXPECT_FALSE(windows.lockLabel()->isVisible());
    saveShot(windows.cleanupPanel(), "archive-cleanup-panel.png");

    windows.cleanupNowButton()->click();
    ASSERT_TRUE(waitFor([&] { return windows.listWindow()->isVisible(); }, 60000)) << asker.asked.size();
    EXPECT_FALSE(windows.cleanupPanel()->isVisible());
    EXPECT_EQ(windows.listText()->toPlainText(), "/Mac" + docs + "/a b.txt\n/Mac" + docs + "/c%.txt");
    EXPECT_TRUE(windows.deleteButton()->isEnabled());
    saveShot(windows.listWindow(), "archive-cleanup-list.png");
    // Closes the list without starting a deletion, so the panel can be opened again over the same
    // flow.
    windows.listWindow()->reject();

    // The administrator's lock holds the switch even when it is on.
    const QString lock = ArchiveCleanupWindows::lockDetailsPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lock).path()));
    // Written between two openings of the panel: the second onSync has to read the lock afresh.
    ASSERT_TRUE(PropertyList::writeFile(lock, QVariantMap{{"arch_cleanup", true}}));
    windows.onSync();
    EXPECT_TRUE(windows.automaticSyncBox()->isChecked());
    EXPECT_FALSE(windows.automaticSyncBox()->isEnabled());
    EXPECT_FALSE(windows.daysBox()->isEnabled());
    EXPECT_TRUE(windows.lockLabel()->isVisible());
    windows.cleanupPanel()->reject();

    hooks.set.clear();
    windows.onSync();
    windows.cleanupNowButton()->click();
    ASSERT_FALSE(asker.asked.isEmpty());
    // An empty set is refused on opening already; last() reads the newest alert, however many the
    // two calls raise.
    EXPECT_EQ(asker.asked.last().message, "Unable to proceed as your backup set is empty");
}

// Opening the panel never changes what the daily cleanup reads, a refused
// opening says why before any panel shows, and only the user's changes are
// pushed.
TEST_F(ArchiveCleanupFlowRun, OpeningKeepsStoredValuesAndRefusesAtOnce)
{
    User::sharedUser()->setUserName("ann");
    const QString defaults = ArchiveCleanupWindows::appDefaultsPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(defaults).path()));
    // Values away from the defaults of 30 and 5. A QSpinBox clamps to its maximum, 99 unless set
    // otherwise, so with too small a range 400 would be cut, and the save that ends loading would
    // store the cut number.
    ASSERT_TRUE(PropertyList::writeFile(defaults, QVariantMap{{"ann", QVariantMap{{"mNumberOfDays", 400},
                                                                                    {"mPercentageOfFiles", 40},
                                                                                    {"AutomaticSync", true}}}}));
    ShownWindows shown(&flow);
    ArchiveCleanupWindows &windows = shown.windows;
    windows.onSync();
    ASSERT_TRUE(windows.cleanupPanel()->isVisible());
    EXPECT_EQ(windows.daysBox()->value(), 400);
    EXPECT_EQ(windows.percentageBox()->value(), 40);
    QVariantMap stored = PropertyList::readFile(defaults).toMap().value("ann").toMap();
    EXPECT_EQ(stored.value("mNumberOfDays").toInt(), 400);
    EXPECT_EQ(stored.value("mPercentageOfFiles").toInt(), 40);
    // Filling the boxes while loading can emit the same change signals as a user's edit; those
    // must not count as pushes.
    EXPECT_EQ(hooks.settingsPushes, 0) << "opening is no change";
    EXPECT_EQ(hooks.lockPasses, 1) << "the locks put on again after loading";
    // Both new values differ from the loaded ones, so each control signals a change and saves at
    // once: one push for the days and one for the switch make the 2 expected below.
    windows.daysBox()->setValue(10);
    windows.automaticSyncBox()->setChecked(false);
    stored = PropertyList::readFile(defaults).toMap().value("ann").toMap();
    EXPECT_EQ(stored.value("mNumberOfDays").toInt(), 10);
    EXPECT_FALSE(stored.value("AutomaticSync").toBool());
    EXPECT_EQ(hooks.settingsPushes, 2);
    windows.cleanupPanel()->reject();

    struct Case {
        const char *name;
        bool emptySet, underway, mappedDrive;
        const char *panelAlert;     // nullptr: the panel opens
        const char *selectiveAlert; // nullptr: the selective panel opens
    };
    // The two panels refuse for different reasons. An empty set stops only the full cleanup, since
    // the selective one brings its own entries; a mapped-drive backup stops only the selective
    // one; an online backup stops both.
    const Case cases[] = {
        {"empty set", true, false, false, "Unable to proceed as your backup set is empty", nullptr},
        {"online backup", false, true, false, "Backup is underway. Try later.", "Backup is underway. Try later."},
        {"mapped-drive backup", false, false, true, nullptr, "Backup is underway. Try later."},
    };
    // A copy, because the loop overwrites the hooks' set and the later rows need it back.
    const QList<QPair<QString, bool>> fullSet = hooks.set;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hooks.set = c.emptySet ? QList<QPair<QString, bool>>{} : fullSet;
        hooks.underway = c.underway;
        hooks.mappedDrive = c.mappedDrive;
        // Emptied before each opening, so a size of 1 means one alert from this opening alone.
        shown.asker.asked.clear();
        windows.onSync();
        EXPECT_EQ(windows.cleanupPanel()->isVisible(), c.panelAlert == nullptr);
        if (c.panelAlert) {
            ASSERT_EQ(shown.asker.asked.size(), 1);
            EXPECT_EQ(shown.asker.asked.last().message, c.panelAlert);
        }
        // Called whether or not the panel opened, so that the next row starts with it closed.
        windows.cleanupPanel()->reject();
        shown.asker.asked.clear();
        windows.selectiveCleanup({docs + "/a b.txt"});
        EXPECT_EQ(windows.selectivePanel()->isVisible(), c.selectiveAlert == nullptr);
        if (c.selectiveAlert) {
            ASSERT_EQ(shown.asker.asked.size(), 1);
            EXPECT_EQ(shown.asker.asked.last().message, c.selectiveAlert);
        }
        windows.selectivePanel()->reject();
    }
}

TEST_F(ArchiveCleanupFlowRun, SelectivePanelChecksTheChosenEntries)
{
    ShownWindows shown(&flow);
    ArchiveCleanupWindows &windows = shown.windows;
    ScriptedAlertAsker &asker = shown.asker;
    // Only the chosen entry is checked: its one gone file of two is 50 %.
    const QString gone = docs + "/a b.txt";
    windows.selectiveCleanup({gone});
    ASSERT_TRUE(windows.selectivePanel()->isVisible());
    // At 100 the limit cannot refuse this list, whatever share of the chosen files is gone.
    EXPECT_EQ(windows.selectiveLimitBox()->value(), 100);
    saveShot(windows.selectivePanel(), "archive-cleanup-selective.png");
    windows.selectiveCleanupButton()->click();
    auto *spinner = windows.selectivePanel()->findChild<QWidget *>("selectiveArchiveCleanupProgressInd");
    ASSERT_TRUE(spinner);
    // Either state is accepted, because a quick check may already have put up its list.
    EXPECT_TRUE(spinner->isVisible() || windows.listWindow()->isVisible()) << "the check shows that it runs";
    // A second click during the check must not disturb it: the list still opens, with the path in
    // it once.
    windows.selectiveCleanupButton()->click();
    ASSERT_TRUE(waitFor([&] { return windows.listWindow()->isVisible(); }, 60000)) << asker.asked.size();
    EXPECT_FALSE(windows.selectivePanel()->isVisible());
    // "c%.txt" is gone as well but was not chosen, so it must not appear.
    EXPECT_EQ(windows.listText()->toPlainText(), "/Mac" + gone);
}

#include "TestRoot.h"

// A storage account's deletion list in the list window: whole up to
// 409,600 bytes, clipped to whole lines beyond with the file offered whole,
// a blank for a file that is not UTF-8.
TEST(ArchiveCleanupListView, ClippedAtFourHundredKilobytes)
{
    TestRoot root;
    // Each line has 111 bytes: seven times 15, plus 6 for the file name and newline.
    const QByteArray line = QByteArray("/Users/a/\xc3\xa9t\xc3\xa9 ").repeated(7) + "x.txt\n";   // multi-byte names
    // Each case overwrites the same file, so it has to be loaded before the next one is written.
    const auto fileOf = [&](const QByteArray &bytes) { return root.writeFile("/list.txt", bytes); };
    struct Case {
        const char *name;
        QByteArray bytes;
        bool clipped;
        QString start, end;
    };
    // The newline is the last byte within the limit, so with one more byte in the file, clipping
    // to whole lines still keeps all 409,600.
    QByteArray exact(ArchiveCleanupFlow::kShownBytes, 'a');
    exact[exact.size() - 1] = '\n';
    // Two lines more than fit: 3690 lines take 409,590 bytes, so the limit falls 10 bytes into the
    // next line, between the two bytes of its first accented letter. That whole line has to go.
    QByteArray longer = line.repeated(int(ArchiveCleanupFlow::kShownBytes / line.size()) + 2);
    const QList<Case> cases{
        {"exactly 409,600 bytes: whole", exact, false, "aaa", "a\n"},
        {"one byte more: clipped", exact + "b", true, "aaa", "a\n... \n [File List clipped]  "},
        {"a cut inside a name keeps whole lines", longer, true, QString::fromUtf8(line), "x.txt\n... \n [File List clipped]  "},
        {"not UTF-8", QByteArray(ArchiveCleanupFlow::kShownBytes + 10, '\xff'), true, " ", " "},
        {"a short list", "/a\n/b", false, "/a\n/b", "/a\n/b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveCleanupFlow::ShownList shown = ArchiveCleanupFlow::loadTextView(fileOf(c.bytes));
        EXPECT_EQ(shown.clipped, c.clipped);
        EXPECT_TRUE(shown.text.startsWith(c.start)) << qPrintable(shown.text.left(40));
        EXPECT_TRUE(shown.text.endsWith(c.end)) << qPrintable(shown.text.right(60));
        // The blank shown for a file that is not UTF-8 has no clipped text to measure.
        if (c.clipped && c.start != " ") {
            // The clipping note adds 27 bytes: 409,627 at most, within the allowance of 30.
            EXPECT_LE(shown.text.toUtf8().size(), ArchiveCleanupFlow::kShownBytes + 30);
            // Decoding half a character would leave a replacement character; dropping the broken
            // line avoids it.
            EXPECT_FALSE(shown.text.contains(QChar::ReplacementCharacter));
        }
    }
    // A missing file gives empty text, unlike the single blank for one that cannot be decoded.
    EXPECT_TRUE(ArchiveCleanupFlow::loadTextView(root.file("/missing.txt")).text.isEmpty());
}
