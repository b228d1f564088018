// Backup Now on the local pane: each refusal with its exact text and
// nothing sent, the FAT-on-USB confirmation, the request that goes out,
// and the daemon's progress of a local backup up to its summary.
#include "ProgressRecord.h"
#include "TestRoot.h"

#include "DestinationVolumes.h"
#include "LocalBackupViewController.h"
#include "LocalPaneRecorder.h"
#include "LocalSetFiles.h"
#include "ScriptedAlertAsker.h"
#include "platform/PropertyList.h"
#include "platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The flags are the answers the pane gets when it asks about the application's state; the counters
// and lists record what it asked to be done. Assigning a new RunHooks{} clears both in place, so
// the pointer the pane holds to the fixture's hooks stays valid.
struct RunHooks : LocalPaneRecorder {
    bool online = false, reindexing = false, locked = false;
    int scheduled = 0;
    QStringList removedJobs;
    bool isOnlineBackupRunning() const override { return online; }
    bool isReIndexing() const override { return reindexing; }
    bool isLocalSetLocked() const override { return locked; }
    void scheduleLocalBackup() override { ++scheduled; }
    void removeJob(const QString &name) override { removedJobs << name; }
    int keyAlerts = 0;
    void showEncryptionVerificationFailed() override { ++keyAlerts; }
    bool disconnected = false;
    bool isDisconnected() const override { return disconnected; }
    int excludeReloads = 0;
    void reloadExcludeLists() override { ++excludeReloads; }
    // The tab's buttons, in the order they were pressed.
    QStringList opened;
    void showScheduler() override { opened << "scheduler"; }
    void showRestore() override { opened << "restore"; }
    void showSettings() override { opened << "settings"; }
    void sendErrorReport() override { opened << "error report"; }
    void showExclusions() override { opened << "exclusions"; }
    void openUrl(const QUrl &url) override { opened << url.toString(); }
};

// Runs the real pane and the real DestinationVolumes over files under root, with no daemon:
// requests end up in sent, questions in asker, and each test feeds the daemon's records in by
// hand.
class LocalStartTest : public ::testing::Test {
public:
    // The directories come first because the mount table names their paths, and the table is set
    // before fresh() so that the volumes are built from the fixture and not from the machine's own
    // mounts.
    void SetUp() override
    {
        drive = root.makeDir(QStringLiteral("/media/alice/Drive"));
        stick = root.makeDir(QStringLiteral("/media/alice/Stick"));
        readOnly = root.makeDir(QStringLiteral("/media/alice/Locked"));
        docs = root.makeDir(QStringLiteral("/home/alice/docs"));
        // A USB stick: its partition's place in the fixture sysfs.
        const QString sys = root.makeDir(QStringLiteral("/fixture/sys"));
        // The usb2 part of this path is what places the stick on USB. The removable file belongs
        // to the disk directory sdb, one level above the partition sdb1.
        const QString disk = sys + "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
        QDir().mkpath(disk + "/sdb1");
        // disk is a full path, while writeFile() takes one below root, so the root prefix is cut
        // off first.
        root.writeFile(disk.mid(root.path().size()) + "/removable", "1\n");
        QDir().mkpath(sys + "/dev/block");
        // The link's name is the device number from the stick's line in the mount table, 8:17, and
        // it leads to the sdb1 directory. Both must carry the same number, or the stick can't be
        // traced to its USB path.
        QFile::link(disk + "/sdb1", sys + "/dev/block/8:17");
        // Drive and Locked are tmpfs with device numbers 0:50 and 0:52, which have no entry in the
        // fixture sysfs, so neither counts as USB. Only Stick is vfat. These lines mount nothing:
        // the three directories remain ordinary ones unless a test mounts over them.
        const QByteArray table = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                 "90 22 0:50 / " + QFile::encodeName(drive) + " rw - tmpfs tmpfs rw\n"
                                 "91 22 8:17 / " + QFile::encodeName(stick) + " rw - vfat /dev/sdb1 rw\n"
                                 "92 22 0:52 / " + QFile::encodeName(readOnly) + " ro - tmpfs tmpfs ro\n";
        // This setting doesn't belong to the fixture object and would outlast it, so TearDown()
        // puts the default back.
        Volumes::setSources({root.writeFile(QStringLiteral("/fixture/mountinfo"), table), sys});
        const QString acct = root.makeDir(QStringLiteral("/acct"));
        // Filled by position, so the order has to follow the fields of LocalSetFiles.
        files = {acct + "/LocalBackupset.plist", acct + "/TempLocalBackupset.plist", acct + "/LocalBackupsetSize.plist",
                 acct + "/NewLocalBackupsetSize.plist", acct + "/LocalBackupsetSizeFlag.txt"};
        fresh();
    }
    // A pane with the drives as mounted now and no destination chosen.
    void fresh()
    {
        // The old pane goes before the volumes it was given a raw pointer to; replacing the
        // volumes first would leave it pointing at a destroyed object.
        view.reset();
        // Built from driveFiles, so a test that changes a path there calls fresh() afterwards and
        // then chooses its drive again.
        volumes = std::make_unique<DestinationVolumes>(driveFiles);
        volumes->build();
        view = std::make_unique<LocalBackupViewController>(volumes.get(), files, &hooks);
        view->setAsker(&asker);
        // Returning true tells the pane that its request was taken. Nothing answers it, so a run
        // moves on only when a test hands over a progress record.
        view->setSender([this](const CoreOperationRequest &r) {
            sent << r.toMap();
            return true;
        });
    }
    void TearDown() override
    {
        // Runs before the fixture's members are destroyed, so the mount is gone by the time root
        // is. The -l option detaches it even if something still has it open.
        if (readOnlyMounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), readOnly});
        Volumes::setSources({});
    }
    void setList(const QStringList &paths) { PropertyList::writeFile(files.list, QVariant(paths)); }
    // Comparing the whole list checks the number and order of the questions as well as their
    // wording, so one unexpected extra question fails the test.
    QStringList askedMessages() const
    {
        QStringList out;
        for (const auto &q : asker.asked)
            out << q.message;
        return out;
    }

    // Members are destroyed in reverse order: the pane goes before the volumes, asker and hooks it
    // points to, and root goes last. Keep view declared after them.
    TestRoot root;
    QString drive, stick, readOnly, docs;
    // Set only once the mount has succeeded, so TearDown() never tries to unmount an ordinary
    // directory.
    bool readOnlyMounted = false;
    LocalSetFiles files;
    DestinationVolumes::Files driveFiles;
    RunHooks hooks;
    ScriptedAlertAsker asker;
    std::unique_ptr<DestinationVolumes> volumes;
    std::unique_ptr<LocalBackupViewController> view;
    QList<QVariantMap> sent;
};

TEST_F(LocalStartTest, EachRefusalHasItsTextAndSendsNothing)
{
    struct Case {
        const char *name;
        // Takes the fixture as a parameter and runs after a valid setup is in place, so each case
        // spoils just the thing it is named for.
        std::function<void(LocalStartTest &)> setUp;
        QString text;   // "" = silent
    };
    // Serves two cases: a drive that was chosen and then unmounted, and one that is only recorded
    // from earlier and isn't mounted.
    const QString ejected = QStringLiteral("Selected destination volume has been ejected. Please choose another destination volume.");
    // Expected whichever way the two overlap: the destination lies below a set item (/media/alice
    // or /), a set item lies below the destination (Drive/photos), or they are the same folder
    // written with a trailing slash. The name in quotes is the last part of the mount path.
    const QString partOfSet = QStringLiteral("You cannot select 'Drive' volume as your portable backup location.Reason: The selected volume is part of your backup set.");
    const QList<Case> cases{
        {"online backup running", [](LocalStartTest &t) { t.hooks.online = true; },
         "Backup is in progress. Would you like to schedule Local Backup?"},
        {"re-indexing", [](LocalStartTest &t) { t.hooks.reindexing = true; },
         "Unable to proceed as database re-indexing is underway."},
        {"empty set", [](LocalStartTest &t) { t.setList({}); }, "Please select file(s)/folder(s) for local backup."},
        {"empty set, locked", [](LocalStartTest &t) { t.setList({}); t.hooks.locked = true; }, ""},
        {"no drive chosen", [](LocalStartTest &t) { t.fresh(); }, "Please select destination drive."},
        {"drive ejected", [](LocalStartTest &t) { t.volumes->volumeUnmounted(t.drive); }, ejected},
        {"drive recorded but not mounted", [](LocalStartTest &t) { t.volumes->addLastSelectedIfEjected(t.root.file("/media/alice/Gone")); }, ejected},
        {"destination inside the set", [](LocalStartTest &t) { t.setList({t.docs, t.root.file("/media/alice")}); }, partOfSet},
        {"everything in the set", [](LocalStartTest &t) { t.setList({"/"}); }, partOfSet},
        {"set item on the destination", [](LocalStartTest &t) { t.setList({t.drive + "/photos"}); }, partOfSet},
        {"set item is the destination", [](LocalStartTest &t) { t.setList({t.drive + "/"}); }, partOfSet},
        // The choice never reached the daemon's file (a writable drive).
        {"drive file missing", [](LocalStartTest &t) {
             t.driveFiles.destinationDrive = t.root.file("/acct/DestinationDrive.txt");
             // fresh() drops the drive the loop had chosen, so it is chosen again. The file is
             // removed after that, so that nothing choose() may have written is left when
             // backupNow() looks.
             t.fresh();
             t.volumes->choose(t.drive);
             QFile::remove(t.driveFiles.destinationDrive);
         }, "Please select destination volume."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from a state that would be allowed to run: no blocking flag, docs as
        // the set, Drive chosen. driveFiles is cleared too, since a case may have set a path in
        // it.
        hooks = RunHooks{};
        asker.asked.clear();
        // 0 declines whatever is asked, so the offer to schedule in the first case leads nowhere.
        asker.answers = {0};
        sent.clear();
        driveFiles = {};
        setList({docs});
        fresh();
        volumes->choose(drive);
        c.setUp(*this);
        EXPECT_FALSE(view->backupNow());
        EXPECT_TRUE(sent.isEmpty());
        EXPECT_FALSE(view->progressShown());
        // An empty text means that no question may be asked at all, not that one with an empty
        // message is expected.
        EXPECT_EQ(askedMessages(), c.text.isEmpty() ? QStringList{} : QStringList{c.text});
    }
    // Yes to the offer opens the scheduler for the local kind.
    hooks = RunHooks{};
    // The pane is still the one from the last case, whose drive file is gone. That the offer
    // appears anyway shows that a running online backup is checked before the drive file.
    hooks.online = true;
    asker.answers = {1};
    EXPECT_FALSE(view->backupNow());
    EXPECT_EQ(hooks.scheduled, 1);
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(LocalStartTest, AReadOnlyDriveIsRefused)
{
    // Mounting needs rights an ordinary user lacks. execute() also returns a nonzero value when
    // the program can't be started, so both situations skip the test.
    if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", readOnly}) != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // Set before the first assertion that could leave the test early, so the mount is removed in
    // that case too.
    readOnlyMounted = true;
    setList({docs});
    // Choosing a read-only drive succeeds; the refusal comes only from backupNow().
    ASSERT_TRUE(volumes->choose(readOnly));
    EXPECT_FALSE(view->backupNow());
    EXPECT_EQ(askedMessages(), QStringList{"Selected destination volume doesn't have proper permission. Please choose another destination volume."});
    EXPECT_TRUE(sent.isEmpty());
    // Without the daemon's drive file the same drive is refused for the
    // user's rights, under its own title.
    asker.asked.clear();
    // The same lost drive file on a writable drive gives "Please select destination volume." in
    // the table above, so here it is the drive's rights that decide the text.
    driveFiles.destinationDrive = root.file("/acct/DestinationDrive.txt");
    fresh();
    ASSERT_TRUE(volumes->choose(readOnly));
    QFile::remove(driveFiles.destinationDrive);
    EXPECT_FALSE(view->backupNow());
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.at(0).message,
              "You do not have sufficient access rights for this volume. Please select another volume for local backup.");
    EXPECT_EQ(asker.asked.at(0).title, "Permission denied!");
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(LocalStartTest, AFatStickOnUsbAsksFirstAndTheRequestNamesTheDrive)
{
    // A name that only begins like the drive's is not inside it.
    setList({docs, drive + "2"});
    ASSERT_TRUE(volumes->choose(stick));
    asker.answers = {0};
    EXPECT_FALSE(view->backupNow());
    EXPECT_EQ(askedMessages(), QStringList{"You have selected 'Stick' volume for local backup. Would you like to proceed?"
                                           "\n\nNote: This is a FAT32 format drive, so it can backup files only up to 4 GB in size."});
    EXPECT_TRUE(sent.isEmpty());

    // The run starts from the answer, which arrives after the question
    // returned, as a click would; an answer about a drive no longer chosen
    // starts nothing.
    asker.queued = true;
    asker.answers = {1};
    EXPECT_FALSE(view->backupNow());
    // The destination changes between the question about Stick and its answer, so the yes that
    // arrives must start neither drive.
    ASSERT_TRUE(volumes->choose(drive));
    QCoreApplication::processEvents();
    EXPECT_TRUE(sent.isEmpty());
    ASSERT_TRUE(volumes->choose(stick));
    asker.answers = {1};
    EXPECT_FALSE(view->backupNow());
    // Still nothing sent after backupNow() has returned, which shows that the request comes from
    // the answer's handler.
    EXPECT_TRUE(sent.isEmpty());
    QCoreApplication::processEvents();
    asker.queued = false;
    ASSERT_EQ(sent.size(), 1);
    // The whole map is compared, so an additional key would fail as well. actionType 0 is the
    // start; the progress test shows 1, 2 and 3 for pause, resume and stop.
    EXPECT_EQ(sent.at(0), (QVariantMap{{"operationType", 1}, {"operationDetailedType", 8}, {"actionType", 0},
                                       {"operationData", QVariantMap{{"localBackupDestination", stick}}}}));

    // A drive not on USB goes without a question.
    asker.asked.clear();
    ASSERT_TRUE(volumes->choose(drive));
    // With no question in between, the request goes out within the call and backupNow() returns
    // true.
    EXPECT_TRUE(view->backupNow());
    EXPECT_TRUE(asker.asked.isEmpty());
    EXPECT_EQ(sent.at(1).value("operationData").toMap().value("localBackupDestination").toString(), drive);
}

// Builds a daemon record with the same operationType 1 and operationDetailedType 8 as the pane's
// own request. The tests use progressType 0 for the start of a run, 1 for progress, 2 for the end
// of counting and 6 for the end of the run.
QJsonObject progress(int type, const QJsonObject &data, const QJsonObject &extra = {})
{
    QJsonObject m{{"progressType", type}, {"operationType", 1}, {"operationDetailedType", 8},
                  {"profileName", "alice"}, {"operationData", data}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

TEST_F(LocalStartTest, ProgressToTheSummaryAndThePulledDrive)
{
    setList({docs});
    volumes->choose(drive);
    ASSERT_TRUE(view->backupNow());
    view->didReceiveOperationProgress(progressRecord(progress(0, {})));
    EXPECT_TRUE(view->isRunning());
    EXPECT_TRUE(view->spinnerShown());
    EXPECT_EQ(view->statusText(), QStringLiteral("Local backup is in progress..."));
    // Before the set is counted no percentage shows.
    view->didReceiveOperationProgress(progressRecord(progress(1, {{"progressData", QJsonObject{{"percentage", "10"}, {"elapsedtime", "00:00:03"}}}})));
    // The record said 10, but its percentage is held back while its elapsed time is already shown.
    EXPECT_EQ(view->level(), 0);
    EXPECT_EQ(view->elapsedText(), QStringLiteral("Elapsed Time: 00:00:03"));
    // Lifts the hold on the percentage, so the 42 in the next record reaches the bar and both
    // labels.
    view->didReceiveOperationProgress(progressRecord(progress(2, {})));
    view->didReceiveOperationProgress(progressRecord(progress(1, {{"progressData", QJsonObject{
        {"percentage", "42"}, {"filename", "/home/alice/docs/a.txt"}, {"filesize", "12 KB"}, {"tansferMode", "Sync"},
        {"totalFileCount", "3"}, {"estimatedTime", "00:00:10"}, {"transferSpeed", "1 MB out of 2 MB"}}}})));
    EXPECT_EQ(view->level(), 42);
    EXPECT_EQ(view->percentText(), QStringLiteral("42 %"));
    EXPECT_EQ(view->miniText(), QStringLiteral("42 %"));
    EXPECT_EQ(view->fileLine(), QStringLiteral(" /home/alice/docs/a.txt  (12 KB)"));
    EXPECT_EQ(view->estimatedText(), QStringLiteral("Estimated Time: 00:00:10"));
    view->pause();
    view->resume();
    view->stop();
    // One start plus one request each for pause, resume and stop, in that order.
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent.at(1).value("actionType").toInt(), 1);
    EXPECT_EQ(sent.at(2).value("actionType").toInt(), 2);
    EXPECT_EQ(sent.at(3).value("actionType").toInt(), 3);
    EXPECT_EQ(view->statusText(), QStringLiteral("Stopping local backup operation..."));

    // The counts reach the summary as 3 considered, 1 already present and 2 backed up. Sizes are
    // in steps of 1000, not 1024: 2048 / 1000 = 2.048, shown as 2.05 KB.
    const QJsonObject stats{{"startTime", "12-27-2026 13:00:00"}, {"endTime", "12-27-2026 13:01:00"},
                            {"fileCountConsideredForEngine", "3"}, {"fileCountSyncForEngine", "1"},
                            {"fileCountSuccessForEngine", "2"}, {"totalBackedUpFileSizeForEngine", "2048"},
                            {"fileCountFailureForEngine", "0"}};
    view->didReceiveOperationProgress(progressRecord(progress(6, {{"completionStatus", 0}, {"shouldShowDisplaySummary", true}, {"statsData", stats}})));
    EXPECT_FALSE(view->isRunning());
    EXPECT_FALSE(view->progressShown());
    ASSERT_TRUE(view->summaryVisible());
    // The end is the time the pane saw it.
    const QRegularExpression summary(QStringLiteral(
        "^Start Time: 12-27-2026 13:00:00 \nEnd  Time: \\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d \nFiles considered for backup: 3 \n"
        "Files already present in your device: 1 \nFiles backed up now: 2, Size: 2.05 KB$"));
    EXPECT_TRUE(summary.match(view->summaryText()).hasMatch()) << view->summaryText().toStdString();
    EXPECT_EQ(hooks.excludeReloads, 2);   // its start and its end
    EXPECT_EQ(hooks.removedJobs.size(), 1);
    // Closed so that the next check for a visible summary can't be met by this one.
    view->closeSummary();

    // The drive pulled mid-run: the one sentence, whatever the daemon said.
    ASSERT_TRUE(view->backupNow());
    view->didReceiveOperationProgress(progressRecord(progress(0, {})));
    // The unmount arrives before the daemon's failure record, so the pane already knows the drive
    // is gone when it writes the summary.
    volumes->volumeUnmounted(drive);
    QJsonObject failed = stats;
    failed.insert("errorString", "\nUnable to continue the operation. \nReason: Local backup failed as the target disk was ejected. Load the disk to continue with backup.");
    view->didReceiveOperationProgress(progressRecord(progress(6, {{"completionStatus", 1}, {"shouldShowDisplaySummary", true}, {"statsData", failed}})));
    ASSERT_TRUE(view->summaryVisible());
    EXPECT_TRUE(view->summaryText().endsWith("\n" + LocalBackupViewController::ejectedSentence()))
        << view->summaryText().toStdString();
    // The pulled drive stays the chosen one and is marked ejected; the choice isn't dropped.
    EXPECT_TRUE(volumes->isChosenEjected());

    // A cancel for a changed set ends without a summary; a scheduled run
    // shows one only when the daemon asks for it, and the next one started
    // here is interactive again.
    view->closeSummary();
    // No backupNow() here, as the drive is still ejected and it would be refused. The daemon's
    // record alone is enough for the pane to follow a run.
    view->didReceiveOperationProgress(progressRecord(progress(0, {})));
    // IsBackupSetChange outweighs shouldShowDisplaySummary, which is true in the same record.
    view->didReceiveOperationProgress(progressRecord(progress(
        6, {{"completionStatus", 2}, {"shouldShowDisplaySummary", true}, {"statsData", stats}, {"IsBackupSetChange", true}})));
    EXPECT_FALSE(view->summaryVisible());
    view->setMInteractiveOperation(false);
    view->setMOtherClient(true);
    // This run is joined midway, with no record of type 0 or 2. enumCompleted inside the progress
    // record releases the percentage instead, so 5 shows at once.
    view->didReceiveOperationProgress(progressRecord(progress(1, {{"enumCompleted", true}, {"progressData", QJsonObject{{"percentage", "5"}}}})));
    EXPECT_EQ(view->level(), 5);
    // The flag comes as a string here and as a boolean elsewhere, and both forms must be
    // understood: "0" has to count as no although it isn't empty.
    view->didReceiveOperationProgress(progressRecord(progress(6, {{"completionStatus", 0}, {"shouldShowDisplaySummary", "0"}, {"statsData", stats}})));
    EXPECT_FALSE(view->summaryVisible());
    EXPECT_TRUE(view->interactiveOperation());
    // The end of the previous run made the pane interactive again, so both flags are set anew for
    // the next scheduled one.
    view->setMInteractiveOperation(false);
    view->setMOtherClient(true);
    view->didReceiveOperationProgress(progressRecord(progress(6, {{"completionStatus", 0}, {"shouldShowDisplaySummary", "1"}, {"statsData", stats}})));
    EXPECT_TRUE(view->summaryVisible());
}

// The application's own stop (the drive went away) hides the box at once;
// the tooltip names what the pause button does next; a profile blocked
// from the web keeps Backup Now off after a reset; a scheduled run that
// failed leaves the drive's figure alone.
TEST_F(LocalStartTest, TheApplicationsStopPauseTooltipAndTheBlockedProfile)
{
    setList({docs});
    volumes->choose(drive);
    ASSERT_TRUE(view->backupNow());
    view->didReceiveOperationProgress(progressRecord(progress(0, {})));
    EXPECT_EQ(view->pauseToolTip(), "Pause");
    view->pause();
    EXPECT_EQ(view->pauseToolTip(), "Resume");
    // Unlike stop(), which leaves a "Stopping" status on show, this clears the box and the paused
    // state without waiting for the daemon, yet sends the same actionType 3.
    view->stopLocalBackup(QStringLiteral("test"));
    EXPECT_FALSE(view->progressShown());
    EXPECT_FALSE(view->isPaused());
    EXPECT_EQ(sent.last().value("actionType").toInt(), 3);

    // Attached to this one pane object, so fresh() must not replace it while the spy is in use.
    // The count adds up: 0 after the failed run, 1 after the successful one.
    QSignalSpy measured(view.get(), &LocalBackupViewController::usedSpaceDue);
    view->setMInteractiveOperation(false);
    view->didReceiveOperationProgress(progressRecord(progress(6, {{"completionStatus", 1}, {"shouldShowDisplaySummary", "0"}})));
    EXPECT_EQ(measured.size(), 0);
    view->didReceiveOperationProgress(progressRecord(progress(6, {{"completionStatus", 0}, {"shouldShowDisplaySummary", "0"}})));
    EXPECT_EQ(measured.size(), 1);

    // Checked in both directions, so a reset must be able to turn the button back on as well as
    // keep it off.
    hooks.disconnected = true;
    view->resetView();
    EXPECT_FALSE(view->backupNowEnabled());
    hooks.disconnected = false;
    view->resetView();
    EXPECT_TRUE(view->backupNowEnabled());
}

// Each of the tab's buttons opens what its title says; the path link opens
// the backup folder, and a folder not made yet is said so.
TEST_F(LocalStartTest, TheTabsButtonsOpenTheirPages)
{
    view->scheduleNow();
    view->restoreNow();
    view->localBackupSetting();
    view->viewExclude();
    view->sendErrorReport();
    view->onlineHelp();
    const QString folder = root.makeDir("/media/alice/Drive/SolvaneLocal");
    view->openLocalBkpDirectory(folder);
    // The link may hand over its visible text, label included. The "Path: " prefix is stripped, so
    // both calls open the same URL, which is why it appears twice in the list.
    view->openLocalBkpDirectory("Path: " + folder);
    EXPECT_EQ(hooks.opened, (QStringList{"scheduler", "restore", "settings", "exclusions", "error report",
                                         "https://www.solvane.invalid/help/linux/local-backup",
                                         QUrl::fromLocalFile(folder).toString(), QUrl::fromLocalFile(folder).toString()}));
    hooks.opened.clear();
    view->openLocalBkpDirectory(root.file("/media/alice/Stick/SolvaneLocal"));
    EXPECT_TRUE(hooks.opened.isEmpty());
    // asked was not cleared in this test, so a count of 1 also shows that none of the earlier
    // buttons raised a question.
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.at(0).message.contains("is not there yet")) << asker.asked.at(0).message.toStdString();
}

} // namespace

// A run's failure as the user meets it: a key that no longer verifies asks
// for the key instead of a summary; a count the daemon could not reconcile
// is named in the summary. The Settings tab's computer name is held while
// each run lasts.
TEST_F(LocalStartTest, AKeyFailureAsksForTheKeyAndAMismatchIsNamed)
{
    setList({docs});
    volumes->choose(drive);
    const QJsonObject stats{{"startTime", "12-27-2026 13:00:00"}, {"endTime", "12-27-2026 13:01:00"},
                            {"fileCountConsideredForEngine", "3"}, {"fileCountSuccessForEngine", "2"}};
    ASSERT_TRUE(view->backupNow());
    view->didReceiveOperationProgress(progressRecord(progress(0, {})));
    // false holds the computer name and true releases it. The list keeps growing over both runs,
    // so each run must add exactly one such pair, even one that ends in a key failure.
    EXPECT_EQ(hooks.computerName, QList<bool>{false});
    QJsonObject key = stats;
    // The phrase in the errorString leads to the key alert, and the summary stays away even though
    // the record asks for one.
    key.insert("errorString", "Unable to perform backup operation.\nReason: encryption verification failed");
    view->didReceiveOperationProgress(progressRecord(progress(6, {{"completionStatus", 1}, {"shouldShowDisplaySummary", true}, {"statsData", key}})));
    EXPECT_EQ(hooks.keyAlerts, 1);
    EXPECT_FALSE(view->summaryVisible());
    EXPECT_EQ(hooks.computerName, (QList<bool>{false, true}));

    // A key failure doesn't block the next attempt: the same pane starts again without being
    // rebuilt.
    ASSERT_TRUE(view->backupNow());
    view->didReceiveOperationProgress(progressRecord(progress(0, {})));
    QJsonObject mismatch = stats;
    mismatch.insert("DidFailureCountMismatchOccur", true);
    // completionStatus is 0 here, so the sentence about skipped files comes from the mismatch flag
    // and not from a failed run.
    view->didReceiveOperationProgress(progressRecord(progress(6, {{"completionStatus", 0}, {"shouldShowDisplaySummary", true}, {"statsData", mismatch}})));
    ASSERT_TRUE(view->summaryVisible());
    EXPECT_TRUE(view->summaryText().endsWith("\nSome files / folders could not be backed up due to an unexpected error."))
        << view->summaryText().toStdString();
    EXPECT_EQ(hooks.keyAlerts, 1);
    EXPECT_EQ(hooks.computerName, (QList<bool>{false, true, false, true}));
}
