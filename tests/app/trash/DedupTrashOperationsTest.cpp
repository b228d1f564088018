// The operations of the deduplicating accounts' trash tree on its saved
// trash restore set, run against the utility stand-in: put back (the
// reported paths lose the computer's folder before they leave the tree
// and the set), empty trash of one device behind its question, their
// session files, day-log records and log reports, and the refusals that
// start nothing.
#include "DedupTrashFixture.h"
#include "DedupTrashPage.h"
#include "LocalDeleteGrouping.h"
#include "ServerItemDelete.h"
#include "utility/AlertAsker.h"
#include "NoticeCatcher.h"
#include "protocol/OperationProgressMessage.h"
#include "platform/Timing.h"
#include "registries/SVSupportFileManager.h"

#include <QPushButton>

namespace {

// Records each question and answers it with the scripted button (1 the
// default, 2 the alternate; none: unanswered).
class ScriptedAlerts : public AlertAsker {
public:
    void ask(const QString &message, const QString &, const QString &, const QString &, const QString &,
             Answered answered) override
    {
        messages << message;
        if (answered && answer != 0)
            answered(answer);
    }
    void askReverse(const QString &message, const QString &, const QString &, const QString &, Answered) override
    {
        messages << message;
    }
    int answer = 0;
    QStringList messages;
};

QString textOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class DedupTrashOperations : public DedupTrash {
protected:
    static constexpr const char *kDevice = "wrapDEVA0000wrap";

    void SetUp() override
    {
        DedupTrash::SetUp();
        // The device as the service's record knows it: its folder on the
        // server is "dev_DEVA0000".
        const QString record = store() + "/server1/alice/account.plist";
        QVariantMap account = PropertyList::readDictionary(record);
        account.insert("devices", QVariantList{QVariantMap{{"device_id", "DEVA0000"}, {"nick_name", "Desk"},
                                                           {"server_root", "dev_DEVA0000"}}});
        ASSERT_TRUE(PropertyList::writeFile(record, account));
        logs = mRoot->makeDir("/logs");
        view.setRecorderFiles([this] { return TrashOpRecorder::Files{logs, QStringLiteral("alice"), QString()}; });
        view.setAsker(&alerts);
        view.setMRestoreDeviceId(kDevice);
        lay("Documents/report.txt", "quarterly");
        lay("Documents/notes/n1.txt", "n1");
        lay("Music/song.mp3", "la la");
        lay("Pictures/cat.jpg", "another computer's");
        trash(kDevice, {"Documents", "Music"});
        trash("wrapOTHER000wrap", {"Pictures"});
        view.refresh();
        ASSERT_TRUE(listed(""));
        view.fetchTrashDataFromServerAtPath("Documents");
        ASSERT_TRUE(waitFor([&] { return view.listingsInFlight() == 0; }, 60000));
    }
    void tick(const QString &path)
    {
        TreeViewNode *node = view.treeViewController()->nodeForPath(path);
        ASSERT_NE(node, nullptr) << qPrintable(path);
        view.treeViewController()->toggleCheckboxStateforNode(node);
    }
    QString inTrash(const QString &path) const { return store() + "/server1/alice/trash/files/" + path; }
    // The one session file of an operation's folder.
    QString sessionLog(const QString &operation) const
    {
        const QStringList names = QDir(logs + "/" + operation).entryList(QDir::Files);
        return names.size() == 1 ? textOf(logs + "/" + operation + "/" + names.first()) : QString();
    }
    QString dayLog() const
    {
        const QStringList names = QDir(logs + "/LOGXML").entryList(QDir::Files);
        return names.isEmpty() ? QString() : textOf(logs + "/LOGXML/" + names.first());
    }

    QString logs;
    ScriptedAlerts alerts;
};

TEST_F(DedupTrashOperations, PutBackReturnsTheSavedSetAndDropsTheComputersFolder)
{
    // Its two notices on the bus carry no counts.
    NoticeCatcher catcher(*mRoot, "/bus");
    ASSERT_TRUE(catcher.isListening());
    const QList<QVariantMap> &notices = catcher.notices;
    const QString bus = catcher.folder();
    view.setRecorderFiles([this, bus] { return TrashOpRecorder::Files{logs, QStringLiteral("alice"), bus}; });
    tick("Documents/report.txt");
    tick("Music");
    ASSERT_EQ(savedSet().size(), 2);
    view.performPutBackOperation();
    EXPECT_EQ(view.operationName(), "Moving...");
    ASSERT_TRUE(waitFor([&] { return view.putBacksRunning() == 0; }, 60000));

    EXPECT_EQ(textOf(live("Documents/report.txt")), "quarterly");
    EXPECT_EQ(textOf(live("Music/song.mp3")), "la la");
    EXPECT_FALSE(QFileInfo::exists(live("Documents/notes/n1.txt")));   // not ticked: still trashed
    EXPECT_TRUE(QFileInfo::exists(inTrash("Documents/notes/n1.txt")));
    // The tree and both selection files lose what went back.
    EXPECT_EQ(view.treeViewController()->nodeForPath("Documents/report.txt"), nullptr);
    EXPECT_EQ(view.treeViewController()->nodeForPath("Music"), nullptr);
    EXPECT_NE(view.treeViewController()->nodeForPath("Documents/notes"), nullptr);
    EXPECT_TRUE(savedSet().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(view.selectionSource().sizeFile));
    EXPECT_EQ(view.operationName(), "");
    // The tree tells it: no status text.
    EXPECT_EQ(view.statusText(), "");

    const QString log = sessionLog("PutBack");
    EXPECT_TRUE(log.contains("PutBack Operation \n")) << qPrintable(log);
    EXPECT_TRUE(log.contains("Moved file Documents/report.txt \n")) << qPrintable(log);
    EXPECT_TRUE(log.contains("Moved file Music \n")) << qPrintable(log);
    EXPECT_FALSE(log.contains("dev_DEVA0000")) << qPrintable(log);
    // The same end lines as the other trash's put back.
    EXPECT_TRUE(log.contains(QRegularExpression("\nEnd time: \\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d \nMoved successfully \n")))
        << qPrintable(log);
    EXPECT_TRUE(log.contains("Moved successfully")) << qPrintable(log);
    EXPECT_TRUE(dayLog().contains("<status>Success</status>")) << qPrintable(dayLog());
    ASSERT_EQ(hooks.reports.size(), 1);
    EXPECT_EQ(hooks.reports.first().value("operationType"), "PutBack");
    EXPECT_EQ(hooks.reports.first().value("operationStatus"), "Success");
    ASSERT_TRUE(waitFor([&] { return notices.size() == 2; }, 30000));
    EXPECT_EQ(notices.at(0).value("Status"), "Inprogress");
    EXPECT_EQ(notices.at(1).value("Status"), "Success");
    for (const QVariantMap &n : notices) {
        EXPECT_EQ(n.value("object"), "PutbackOperationDidFail");
        EXPECT_EQ(n.value("opType"), "PutBack");
        EXPECT_FALSE(n.contains("TotalFileCount")) << qPrintable(n.keys().join(','));
        EXPECT_FALSE(n.contains("SyncFileCount"));
        EXPECT_EQ(n.value("logFilePath"), "");
    }
}

// A put back the service partly refuses (an item another computer
// deleted) ends as a failure told by its logs: no status text, the trash
// not listed again. A name with a line break is never handed to the
// utility's one-path-a-line list.
TEST_F(DedupTrashOperations, APartlyRefusedPutBackIsAFailure)
{
    RestoreSetFiles files(view.selectionSource());
    ASSERT_TRUE(files.save({RestoreSetItem{"Music", true, false, 0, QString()},
                            RestoreSetItem{"Pictures", true, false, 0, QString()}}));
    view.performPutBackOperation();
    ASSERT_TRUE(waitFor([&] { return view.putBacksRunning() == 0; }, 60000));
    EXPECT_EQ(textOf(live("Music/song.mp3")), "la la");
    EXPECT_FALSE(QFileInfo::exists(live("Pictures/cat.jpg")));
    EXPECT_EQ(view.statusText(), "");
    EXPECT_EQ(view.operationName(), "");
    EXPECT_EQ(view.listingsInFlight(), 0);
    const QString log = sessionLog("PutBack");
    EXPECT_TRUE(log.contains("Unable to perform putback operation.\nReason: ")) << qPrintable(log);
    EXPECT_FALSE(log.contains("Moved successfully")) << qPrintable(log);
    ASSERT_EQ(hooks.reports.size(), 1);
    EXPECT_EQ(hooks.reports.first().value("operationStatus"), "Failure");
    // The saved set stays as it was.
    EXPECT_EQ(savedSet().size(), 2);

    ASSERT_TRUE(files.save({RestoreSetItem{"two\nlines", true, true, 1, QString()}}));
    view.performPutBackOperation();
    EXPECT_EQ(view.putBacksRunning(), 0);
    EXPECT_TRUE(view.statusText().contains("its name holds a line break")) << qPrintable(view.statusText());
    EXPECT_EQ(QDir(logs + "/PutBack").entryList(QDir::Files).size(), 1);
}

TEST_F(DedupTrashOperations, RefusalsStartNothing)
{
    // Nothing saved: put back and restore ask for a selection.
    view.performPutBackOperation();
    EXPECT_EQ(alerts.messages, QStringList{"Please select a file/folder that you wish to putback."});
    EXPECT_EQ(view.putBacksRunning(), 0);
    EXPECT_FALSE(QDir(logs + "/PutBack").exists());
    RemoteViewController restore;
    view.setRestoreBrowser(&restore);
    view.restoreTrashSetFileFolder();
    EXPECT_EQ(alerts.messages.value(1), "Please select a file/folder that you wish to restore.");
    EXPECT_TRUE(view.restoreNowEnabled());

    // Versions while the daemon re-indexes: the alert, no version list.
    hooks.reIndexing = true;
    view.showVersionHistory("Documents/report.txt");
    EXPECT_EQ(alerts.messages.value(2), "Unable to proceed as database re-indexing is underway.");
    EXPECT_FALSE(view.versionViewShown());

    // Empty trash answered "No": no file, nothing deleted.
    alerts.answer = 2;
    view.performEmptyTrash();
    EXPECT_EQ(alerts.messages.value(3), TrashDeduplicationViewController::kEmptyTrashQuestion);
    EXPECT_FALSE(view.isEmptyTrashInProgress());
    EXPECT_FALSE(QDir(logs + "/Delete").exists());
    EXPECT_TRUE(QFileInfo::exists(inTrash("Documents/report.txt")));

    EXPECT_EQ(TrashDeduplicationViewController::kEmptyTrashQuestion,
              "Your trash items will be automatically deleted within 30 days.\n Would you like to empty the trash items "
              "completely?");
}

TEST_F(DedupTrashOperations, EmptyTrashRemovesThisDevicesTrashAndListsItAgain)
{
    tick("Documents/notes");
    ASSERT_FALSE(savedSet().isEmpty());
    alerts.answer = 1;
    view.performEmptyTrash();
    EXPECT_TRUE(view.isEmptyTrashInProgress());
    EXPECT_EQ(view.operationName(), "Deleting...");
    // A second click meanwhile asks nothing and starts nothing.
    view.performEmptyTrash();
    EXPECT_EQ(alerts.messages.size(), 1);
    ASSERT_TRUE(waitFor([&] { return !view.isEmptyTrashInProgress(); }, 60000));

    EXPECT_FALSE(QFileInfo::exists(inTrash("Documents")));
    EXPECT_FALSE(QFileInfo::exists(inTrash("Music")));
    EXPECT_TRUE(QFileInfo::exists(inTrash("Pictures/cat.jpg")));   // another computer's trash
    EXPECT_FALSE(QFileInfo::exists(view.selectionSource().setFile));
    EXPECT_FALSE(QFileInfo::exists(view.selectionSource().sizeFile));
    // Listed again: nothing is left of this device's trash.
    ASSERT_TRUE(waitFor([&] { return view.listingsInFlight() == 0 && view.placeholderShown(); }, 60000));
    // The emptied list says it; the status line stays empty.
    EXPECT_EQ(view.statusText(), "");

    const QString log = sessionLog("Delete");
    EXPECT_TRUE(log.contains("\nDelete Content:\n/\n")) << qPrintable(log);
    EXPECT_TRUE(log.endsWith("Emptied Trash successfully \n" + QString(50, '-') + "\n \n")) << qPrintable(log);
    EXPECT_TRUE(dayLog().contains("<files>-</files>")) << qPrintable(dayLog());
    EXPECT_TRUE(dayLog().contains("<filesinsync>-</filesinsync>")) << qPrintable(dayLog());
    ASSERT_EQ(hooks.reports.size(), 1);
    EXPECT_EQ(hooks.reports.first().value("operationType"), "Delete");
    EXPECT_EQ(hooks.reports.first().value("operationStatus"), "Success");
}

TEST_F(DedupTrashOperations, AFailedEmptyTrashEndsAsAFailure)
{
    User::sharedUser()->setEncodedPwd("wrong");
    User::sharedUser()->setPassword("wrong");
    alerts.answer = 1;
    view.performEmptyTrash();
    ASSERT_TRUE(waitFor([&] { return !view.isEmptyTrashInProgress(); }, 60000));
    EXPECT_TRUE(QFileInfo::exists(inTrash("Documents/report.txt")));
    const QString log = sessionLog("Delete");
    EXPECT_TRUE(log.contains("Unable to perform delete operation.\nReason: ")) << qPrintable(log);
    EXPECT_FALSE(log.contains("Emptied Trash successfully")) << qPrintable(log);
    // The reason is in the session file and the day log, not the status line.
    EXPECT_EQ(view.statusText(), "");
    ASSERT_EQ(hooks.reports.size(), 1);
    EXPECT_EQ(hooks.reports.first().value("operationStatus"), "Failure");
}

// A delete of account items (the restore browser's, the search results')
// on a deduplicating account names the browsed device, so the items land
// in that device's trash.
TEST_F(DedupTrashOperations, AnAccountDeleteNamesTheBrowsedDevice)
{
    const QString utility = mRoot->file("/usr/lib/solvane/svvorn");
    const QString dedup = mRoot->file("/usr/lib/solvane/svvorn-dedup");
    ASSERT_TRUE(QFile::exists(dedup) || QFile::copy(utility, dedup));
    ASSERT_TRUE(QFile(dedup).setPermissions(QFile(utility).permissions()));
    SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral("alice"));
    lay("Notes/d.txt", "notes");
    ServerItemDelete del;
    del.setAsker(&alerts);
    del.setDeviceIdSource([] { return QString::fromLatin1(kDevice); });
    bool ended = false;
    QObject::connect(&del, &ServerItemDelete::finished, [&] { ended = true; });
    alerts.answer = 1;
    del.deleteItems({"/Notes"});
    ASSERT_TRUE(waitFor([&] { return ended; }, 60000));
    EXPECT_EQ(del.deletedCount(), 1);
    view.refresh();
    ASSERT_TRUE(listed(""));
    EXPECT_TRUE(rows("").contains("Notes 0")) << qPrintable(rows("").join(", "));
    SVSupportFileManager::svFileManager()->setSolvaneUserName(QString());
}

// After a delete in the Restore tab the next display points at Refresh
// for 10 s; the display after that does not.
TEST_F(DedupTrashOperations, TheRefreshGuideShowsOnceForTenSeconds)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    view.setShouldDisplayRefreshGuide(true);
    view.displayTrashDedupView();
    EXPECT_TRUE(view.refreshGuideShown());
    EXPECT_TRUE(hooks.traces.contains("------Show trashRefreshGuide-----"));
    clock.advance(9999);
    EXPECT_TRUE(view.refreshGuideShown());
    clock.advance(1);
    EXPECT_FALSE(view.refreshGuideShown());
    EXPECT_TRUE(hooks.traces.contains("------Hide trashRefreshGuide after 10 Sec-----"));
    view.displayTrashDedupView();
    EXPECT_FALSE(view.refreshGuideShown());
    Timing::setClock(nullptr);
}

// Restore Now restores the saved set as a trash-tree restore (detailed
// type 3), or the version chosen in the open version list (type 6); a
// second one meanwhile is refused.
TEST_F(DedupTrashOperations, RestoreNowSendsTheSetOrTheChosenVersion)
{
    RemoteViewController restore;
    QList<QVariantMap> sent;
    restore.setSender([&](const CoreOperationRequest &request) {
        sent << request.toMap();
        return true;
    });
    restore.setDestination(RestoreDestination(mRoot->file("/RestorePath"), mRoot->file("/dest")));
    restore.setRestoreDestination(mRoot->file("/dest"));
    view.setRestoreBrowser(&restore);
    tick("Documents/report.txt");
    view.restoreTrashSetFileFolder();
    EXPECT_FALSE(view.restoreNowEnabled());
    EXPECT_TRUE(restore.isTrashTreeViewRestoreRunning);
    if (sent.isEmpty())   // sent once the computer is trusted
        EXPECT_TRUE(restore.sendDaemonOperationDataFortype(5));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().value("operationType").toInt(), 2);
    EXPECT_EQ(sent.first().value("operationDetailedType").toInt(), 3);
    EXPECT_TRUE(hooks.trashTreeProgress);
    // The daemon's frames: the panel shows 140 points high, without Pause
    // (such a restore cannot pause), in place of the destination.
    for (OperationProgressType type : {OperationProgressType::Started, OperationProgressType::FileProgress}) {
        OperationProgressMessage frame;
        frame.operationType = CoreOperationType::OnlineRestore;
        frame.operationDetailedType = CoreOperationDetailedType::OnlineRestoreTrashOp;
        frame.progressType = type;
        frame.progressData = OperationProgressDetails{};
        restore.didReceiveOperationProgress(frame);
        EXPECT_TRUE(restore.progress()->pauseButtonHidden()) << int(type);
    }
    {
        DedupTrashPage page(&view);
        page.resize(760, 520);
        page.show();
        auto *pane = page.findChild<QWidget *>("trashRestoreProgressView");
        ASSERT_NE(pane, nullptr);
        // Placed only at the tab bar's restore box's click; until then the
        // box stays and the destination line with it.
        EXPECT_TRUE(view.restoreMiniWanted());
        EXPECT_FALSE(pane->isVisible());
        EXPECT_TRUE(page.findChild<QWidget *>("mRestoreDestinationTitle")->isVisible());
        view.showProgressView();
        EXPECT_FALSE(view.restoreMiniWanted());
        EXPECT_TRUE(pane->isVisible());
        // 140 high, or what the panel needs to show its time line whole.
        EXPECT_GE(pane->height(), 140);
        EXPECT_GE(pane->height(), pane->minimumSizeHint().height());
        EXPECT_LE(pane->height(), std::max(140, pane->sizeHint().height()));
        auto *pause = pane->findChild<QPushButton *>();
        for (QPushButton *b : pane->findChildren<QPushButton *>())
            if (b->text() == "Pause" || b->text() == "Resume")
                pause = b;
        ASSERT_NE(pause, nullptr);
        EXPECT_FALSE(pause->text() == "Pause" && pause->isVisible());
        EXPECT_FALSE(page.findChild<QWidget *>("mRestoreDestinationLabel")->isVisible());
        EXPECT_FALSE(page.findChild<QWidget *>("mRestoreDestinationTitle")->isVisible());
        // Above the tree, which keeps the room below it.
        auto *tree = page.findChild<QWidget *>("mOutlineView");
        ASSERT_NE(tree, nullptr);
        EXPECT_LE(pane->geometry().bottom(), tree->geometry().top());
        const QString shots = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
        QDir().mkpath(shots);
        EXPECT_TRUE(page.grab().save(shots + "/dedup-trash-restore-progress.png"));
    }
    view.restoreTrashSetFileFolder();
    EXPECT_EQ(alerts.messages.value(0), "Unable to proceed as another instance of the restore operation is underway.");
    view.setRestoreBrowser(nullptr);

    // The versions of a trashed file, from the utility, one restored.
    RemoteViewController second;
    QList<QVariantMap> versionSent;
    second.setSender([&](const CoreOperationRequest &request) {
        versionSent << request.toMap();
        return true;
    });
    second.setDestination(RestoreDestination(mRoot->file("/RestorePath"), mRoot->file("/dest")));
    second.setRestoreDestination(mRoot->file("/dest"));
    view.setRestoreBrowser(&second);
    view.showVersionHistory("Documents/report.txt");
    EXPECT_TRUE(view.versionViewShown());
    ASSERT_TRUE(waitFor([&] { return !view.versionPopup()->spinnerShown(); }, 60000));
    ASSERT_FALSE(view.versionPopup()->versions().isEmpty()) << qPrintable(hooks.traces.join('\n'));
    {
        // The page with the version list open.
        DedupTrashPage page(&view);
        page.resize(760, 520);
        const QString shots = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
        QDir().mkpath(shots);
        EXPECT_TRUE(page.grab().save(shots + "/dedup-trash-versions.png"));
    }
    view.versionPopup()->select(0);
    view.restoreTrashSetFileFolder();
    EXPECT_FALSE(view.versionViewShown());
    if (versionSent.isEmpty())
        EXPECT_TRUE(second.sendDaemonOperationDataFortype(1));
    ASSERT_EQ(versionSent.size(), 1);
    EXPECT_EQ(versionSent.first().value("operationDetailedType").toInt(), 6);
    EXPECT_EQ(versionSent.first().value("operationData").toMap().value("versionRestoreFileName").toString(),
              "/Documents/report.txt");
    // Sent, the version restore runs on until the daemon's end: Restore
    // Now stays off and the box on the page.
    EXPECT_TRUE(second.isRestoreRunning);
    EXPECT_FALSE(view.restoreNowEnabled());
    EXPECT_TRUE(view.restoreMiniWanted());
    OperationProgressMessage done;
    done.operationType = CoreOperationType::OnlineRestore;
    done.operationDetailedType = CoreOperationDetailedType::ERestoreVersionOp;
    done.progressType = OperationProgressType::Completed;
    done.completionStatus = OperationCompletionStatus::Success;
    second.didReceiveOperationProgressForVersion(done);
    EXPECT_TRUE(view.restoreNowEnabled());
    EXPECT_FALSE(view.restoreMiniWanted());
    EXPECT_FALSE(hooks.trashTreeProgress);
    view.setRestoreBrowser(nullptr);
}

// The selection key of a listed item, for both account kinds: a saved
// path ticks the item whose key it is. Storage-service listings name
// items from the trash's top ("docs/a.txt"), or by name alone; others by
// name.
TEST_F(DedupTrash, SelectionKeysOfBothAccountKinds)
{
    const auto entry = [](const QString &name, const char *type) {
        return ListingEntry{{"FileName", name}, {"FileSize", "3"}, {"FileType", type},
                            {"FileModificationDate", "2026/03/04 05:06:07"}, {"VersionInfo", "1"}};
    };
    const struct {
        bool vorn;
        const char *listed;
        int state;
    } cases[] = {
        {true, "docs/a.txt", 1},
        {true, "a.txt", 1},
        {false, "a.txt", 1},
        {false, "docs/a.txt", 0},   // "docs/docs/a.txt" is not the saved path
    };
    for (const auto &c : cases) {
        hooks.vorn = c.vorn;
        RestoreSetFiles(view.selectionSource()).save({RestoreSetItem{"docs/a.txt", true, true, 3, QString()}});
        view.refresh();
        view.showListing(QString(), {entry("/docs", "D")});
        view.showListing("docs", {entry(c.listed, "F")});
        TreeViewNode *node = view.treeViewController()->nodeForPath("docs/a.txt");
        ASSERT_NE(node, nullptr) << c.listed;
        EXPECT_EQ(node->mCheckState, c.state) << c.vorn << " " << c.listed;
        EXPECT_EQ(view.treeViewController()->nodeForPath("docs")->mCheckState, -1) << c.listed;
    }
    // Outside storage-service accounts a nightly backup's folder shows the
    // signed-in user's name in place of the account's.
    User::sharedUser()->setLoggedUserName("bob");
    view.refresh();
    view.showListing(QString(), {entry("/BackUp_nightly.alice", "D"), entry("/alice notes", "D")});
    EXPECT_EQ(view.displayName(view.treeViewController()->nodeForPath("BackUp_nightly.alice")), "BackUp_nightly.bob");
    EXPECT_EQ(view.displayName(view.treeViewController()->nodeForPath("alice notes")), "alice notes");
    hooks.vorn = true;
    EXPECT_EQ(view.displayName(view.treeViewController()->nodeForPath("BackUp_nightly.alice")), "BackUp_nightly.alice");
}

TEST(DedupTrashPutBackPath, TheReportedPathAsTheTreeNamesIt)
{
    const struct {
        const char *reported;
        bool newDatabase;
        const char *tree;
    } cases[] = {
        {"/dev_X/Documents/a.txt", false, "Documents/a.txt"},
        {"/dev_X/a b/c", false, "a b/c"},
        {"/Documents/a.txt", true, "Documents/a.txt"},
        {"/dev_X/Documents/", false, "Documents"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TrashDeduplicationViewController::putBackTreePath(c.reported, c.newDatabase), c.tree) << c.reported;
}

// The sets a local device's delete is handed, from the ticked rows in
// table order.
TEST(LocalDeleteGrouping, ConsecutiveFilesOfOneFolderFormOneSet)
{
    using Sets = QList<QVariantMap>;
    const auto setsOf = [](const LocalDeleteSets &s) {
        Sets out;
        for (const QVariant &v : s.fileSets)
            out << v.toMap();
        return out;
    };
    const LocalDeleteSets two = LocalDeleteSets::group({{"/A/a1"}, {"/A/a2"}, {"/B/b1"}});
    EXPECT_EQ(setsOf(two), (Sets{{{"A", QStringList{"a1", "a2"}}}, {{"B", QStringList{"b1"}}}}));
    const LocalDeleteSets three = LocalDeleteSets::group({{"/A/a1"}, {"/B/b1"}, {"/A/a2"}});
    EXPECT_EQ(setsOf(three),
              (Sets{{{"A", QStringList{"a1"}}}, {{"B", QStringList{"b1"}}}, {{"A", QStringList{"a2"}}}}));
    // A folder row goes whole into the folder set and splits no file run.
    const LocalDeleteSets mixed = LocalDeleteSets::group({{"/A/a1"}, {"/A/C/", false}, {"/A/a2"}, {"/top.txt"}});
    EXPECT_EQ(mixed.folders, QStringList{"A/C"});
    EXPECT_EQ(setsOf(mixed), (Sets{{{"A", QStringList{"a1", "a2"}}}, {{"", QStringList{"top.txt"}}}}));
    EXPECT_EQ(mixed.chosen, (QStringList{"A/a1", "A/C", "A/a2", "top.txt"}));
    EXPECT_TRUE(LocalDeleteSets::group({}).fileSets.isEmpty());
}

// A click on a column header sorts every loaded level by that column.
TEST_F(DedupTrash, AHeaderClickSortsEveryLoadedLevel)
{
    const auto entry = [](const QString &name, const char *size) {
        return ListingEntry{{"FileName", name}, {"FileSize", size}, {"FileType", "F"},
                            {"FileModificationDate", "2026/03/04 05:06:07"}, {"VersionInfo", "1"}};
    };
    view.refresh();
    view.showListing(QString(), {entry("/b.txt", "10"), entry("/a.txt", "300"), entry("/c.txt", "20"),
                                 ListingEntry{{"FileName", "/d"}, {"FileType", "D"}},
                                 ListingEntry{{"FileName", "/e"}, {"FileType", "D"}}});
    view.showListing("d", {entry("d/y", "1"), entry("d/x", "500")});
    view.sortByColumn(1, false);
    EXPECT_EQ(rows("d"), (QStringList{"x 0", "y 0"}));
    QStringList files = rows("");
    files.removeAll("d 0");
    files.removeAll("e 0");
    EXPECT_EQ(files, (QStringList{"a.txt 0", "c.txt 0", "b.txt 0"}));
    // A folder opened after the click lists in the header's direction.
    view.showListing("e", {entry("e/p", "5"), entry("e/r", "1"), entry("e/q", "50")});
    EXPECT_EQ(rows("e"), (QStringList{"q 0", "p 0", "r 0"}));
    view.sortByColumn(0, true);
    EXPECT_EQ(rows("d"), (QStringList{"x 0", "y 0"}));
    EXPECT_EQ(rows("").mid(rows("").indexOf("a.txt 0"), 3), (QStringList{"a.txt 0", "b.txt 0", "c.txt 0"}));
    // A refresh keeps the header the user sees: the new listing follows it.
    view.sortByColumn(1, false);
    view.refresh();
    view.showListing(QString(), {entry("/b.txt", "10"), entry("/a.txt", "300"), entry("/c.txt", "20")});
    EXPECT_EQ(rows(""), (QStringList{"a.txt 0", "c.txt 0", "b.txt 0"}));
}
