// The trash browser's rules without a window, against a scripted paged
// search whose pages the tests answer: the next-page decision with rows
// skipped per page, archived pages, the counters, the skip rules, the
// check-all button, the error routes, the restore set of ticked rows and
// the version popup's request.
#include "RemoteViewController.h"
#include "protocol/OperationProgressMessage.h"
#include "RestoreSetFiles.h"
#include "TestRoot.h"
#include "TrashPage.h"
#include "interface/SplitAndDrag.h"
#include "TrashViewController.h"
#include "TrashOpRecorder.h"
#include "EventLoopWait.h"
#include "settingskeys/HVLocalizedString.h"
#include "ScriptedAlertAsker.h"
#include "NoticeCatcher.h"
#include "platform/NotificationBus.h"
#include "platform/Timing.h"
#include "logs/LogNode.h"

#include "user/User.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "registries/SVSupportFileManager.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSplitterHandle>
#include <sys/stat.h>
#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

ListingEntry row(const QString &name, int ref, qint64 size = 10, const QString &version = QStringLiteral("1"))
{
    return {{"FileName", name}, {"VersionInfo", version}, {"FileSize", QString::number(size)},
            {"FileModificationDate", "2026/03/04 05:06:07"}, {"ThumbnailStatus", "0"}, {"InTrash", "1"},
            {"RefId", QString::number(ref)}};
}

// Rows "/d/f<n>" with reference ids from first on; every one in hidden
// (from hiddenFrom on) is a dot file.
QList<ListingEntry> rows(int count, int first, int hiddenFrom = -1)
{
    QList<ListingEntry> out;
    for (int i = 0; i < count; ++i) {
        const bool hidden = hiddenFrom >= 0 && i >= hiddenFrom;
        out << row(QStringLiteral("/d/%1f%2").arg(hidden ? "." : "").arg(first + i), first + i);
    }
    return out;
}

// The paged search with its pages answered by the test; archives are real.
class ScriptedTrashSearch : public VornTrashSearch {
public:
    void searchRow(qint32 rowId) override
    {
        asked << rowId;
        running = true;
        if (mDelegate)
            mDelegate->searchDidStart();
    }
    void cancelSearch() override
    {
        running = false;
        ++cancels;
    }
    bool isRunning() const override { return running; }

    void answer(const QList<ListingEntry> &page)
    {
        mDelegate->searchDidReceiveData(page);
        running = false;
        mDelegate->searchDidFinishSuccessfully();
    }
    void fail(const QString &error)
    {
        running = false;
        mDelegate->searchDidFailWithError(error);
    }

    QList<qint32> asked;
    bool running = false;
    int cancels = 0;
};

class RecordingHooks : public TrashViewHooks {
public:
    bool showHiddenFiles() const override { return showHidden; }
    bool isVornUser() const override { return true; }
    QString machineName() const override { return QStringLiteral("desk"); }
    void logOutOnAccountCancel() override { calls << "logout"; }
    void checkForDevicesAndShowAdoptWindow(bool atLogin) override { calls << QStringLiteral("devices %1").arg(int(atLogin)); }
    void showEncryptionVerificationFailed() override { calls << "key"; }
    void sendLogReport(const QVariantMap &report) override { reports << report; }
    void performLogoutOnComputerDelete() override { calls << "computer deleted"; }
    bool showHidden = false;
    QList<QVariantMap> reports;
    QStringList calls;
};

class TrashView : public ::testing::Test {
protected:
    void SetUp() override
    {
        User::sharedUser()->setUserName(QStringLiteral("ann@example.com"));
        auto s = std::make_unique<ScriptedTrashSearch>();
        search = s.get();
        view.setHooks(&hooks);
        view.setSearch(std::move(s));
        view.setVersionFetcher([this](const QString &path) { versionsAsked << path; });
        view.searchforPath(QStringLiteral("*"), QStringLiteral("/"));
    }
    void TearDown() override { User::sharedUser()->setUserName(QString()); }

    QStringList names() const
    {
        QStringList out;
        for (const FileSystemNode &n : view.rows())
            out << n.fullPath;
        return out;
    }

    TestRoot root;
    RecordingHooks hooks;
    TrashViewController view;
    ScriptedTrashSearch *search = nullptr;
    QStringList versionsAsked;
};

} // namespace

// Whether "next" stays on after page 0 with so many rows shown and skipped.
TEST_F(TrashView, NextPageDecisionCountsTheRowsOfThePage)
{
    struct Case {
        int shown, skipped;
        bool next;
    } cases[] = {{1000, 0, true}, {990, 9, false}, {990, 10, true}, {0 + 5, 0, false}};
    for (const Case &c : cases) {
        view.searchforPath(QStringLiteral("*"), QStringLiteral("/"));
        search->answer(rows(c.shown + c.skipped, 1, c.shown));
        EXPECT_EQ(view.nextEnabled(), c.next) << c.shown << " + " << c.skipped;
        EXPECT_EQ(search->shouldContinue(), c.next) << c.shown << " + " << c.skipped;
        EXPECT_EQ(view.rows().size(), c.shown);
        EXPECT_FALSE(view.previousEnabled());
    }
}

TEST_F(TrashView, SkippedRowsOfAnEarlierPageDoNotDecideALaterOne)
{
    // Page 0: 990 shown and 10 skipped, a full page.
    search->answer(rows(1000, 1, 990));
    ASSERT_TRUE(view.nextEnabled());
    view.navigateContent(1);
    // Page 1 asks for the rows after the last one received.
    EXPECT_EQ(search->asked.last(), 1000);
    EXPECT_TRUE(view.busy());
    EXPECT_EQ(view.operationText(), "Searching in Trash...");
    // 990 rows and nothing skipped: the end, whatever page 0 skipped.
    search->answer(rows(990, 1001));
    EXPECT_FALSE(view.nextEnabled());
    EXPECT_FALSE(search->shouldContinue());
    EXPECT_TRUE(view.previousEnabled());
    EXPECT_EQ(view.countText(), "1001 - 1990 items");
}

TEST_F(TrashView, ThirdPageCountsFromTwoThousand)
{
    search->answer(rows(1000, 1));
    view.navigateContent(1);
    search->answer(rows(1000, 1001));
    EXPECT_TRUE(view.nextEnabled());
    view.navigateContent(1);
    EXPECT_EQ(search->asked, (QList<qint32>{0, 1000, 2000}));
    search->answer(rows(17, 2001));
    EXPECT_EQ(view.countText(), "2001 - 2017 items");
    EXPECT_FALSE(view.nextEnabled());
    EXPECT_FALSE(view.busy());
}

TEST_F(TrashView, PagesShownBeforeComeFromTheirArchivesAndNextPastTheEndReturns)
{
    search->answer(rows(1000, 1));
    view.navigateContent(1);
    search->answer(rows(1000, 1001));
    const int fetches = int(search->asked.size());

    // Back to page 0 from its archive: no fetch, its rows and range.
    view.navigateContent(0);
    EXPECT_EQ(search->asked.size(), fetches);
    EXPECT_EQ(view.rows().size(), 1000);
    EXPECT_EQ(view.rows().first().fullPath, "/d/f1");
    EXPECT_EQ(view.countText(), "1 - 1000 items");
    EXPECT_TRUE(view.nextEnabled());
    // Forward again to page 1: also archived.
    view.navigateContent(1);
    EXPECT_EQ(search->asked.size(), fetches);
    EXPECT_EQ(view.rows().first().fullPath, "/d/f1001");

    // Page 2 is empty on the server: page 1 again, from its archive.
    view.navigateContent(1);
    ASSERT_EQ(search->asked.size(), fetches + 1);
    EXPECT_EQ(search->asked.last(), 2000);
    search->answer({});
    EXPECT_EQ(search->asked.size(), fetches + 1);
    EXPECT_EQ(search->currentPage(), 1);
    EXPECT_EQ(view.rows().first().fullPath, "/d/f1001");
    EXPECT_EQ(view.countText(), "1001 - 2000 items");
    EXPECT_FALSE(view.nextEnabled());
    EXPECT_FALSE(search->shouldContinue());
    EXPECT_FALSE(view.placeholderShown());
    // Page 1 is the last now: "next" asks nothing.
    view.navigateContent(1);
    EXPECT_EQ(search->asked.size(), fetches + 1);
    EXPECT_EQ(search->currentPage(), 1);
}

TEST_F(TrashView, APageOfSkippedRowsIsPassedOver)
{
    // 1,000 hidden rows, then one to show: the page goes on after the
    // hidden ones instead of ending the trash.
    search->answer(rows(1000, 1, 0));
    ASSERT_EQ(search->asked, (QList<qint32>{0, 1000}));
    EXPECT_TRUE(view.busy());
    EXPECT_FALSE(view.placeholderShown());
    search->answer({row("/d/shown.txt", 1001)});
    EXPECT_EQ(names(), QStringList{"/d/shown.txt"});
    EXPECT_EQ(view.countText(), "1 - 1 item");
    EXPECT_FALSE(view.nextEnabled());
}

TEST_F(TrashView, CountersAndAnEmptyTrash)
{
    search->searchRow(0);
    view.searchDidReceiveData({row("/a.txt", 7)});
    EXPECT_EQ(view.countText(), "1 item found");
    search->running = false;
    view.searchDidFinishSuccessfully();
    EXPECT_EQ(view.countText(), "1 - 1 item");
    EXPECT_EQ(view.currRefId(), "7");

    // Rows that arrive after a cancel are not shown.
    view.searchforPath(QStringLiteral("*"), QStringLiteral("/"));
    view.cancelSearch();
    view.searchDidReceiveData({row("/late.txt", 8)});
    EXPECT_TRUE(view.rows().isEmpty());

    view.searchforPath(QStringLiteral("*"), QStringLiteral("/"));
    search->answer({});
    EXPECT_TRUE(view.placeholderShown());
    EXPECT_EQ(view.operationText(), "Items not found");
    {
        // The page says it once, in the list's place.
        TrashPage page(&view);
        page.resize(800, 500);
        page.show();
        QApplication::processEvents();
        int shown = 0;
        for (const QLabel *label : page.findChildren<QLabel *>())
            shown += label->isVisible() && label->text() == "Items not found" ? 1 : 0;
        EXPECT_EQ(shown, 1);
    }
    EXPECT_FALSE(view.nextEnabled());
    EXPECT_FALSE(view.previousEnabled());
    EXPECT_FALSE(view.busy());
    // An empty key starts nothing.
    const auto asked = search->asked.size();
    view.searchforPath(QString(), QStringLiteral("/"));
    EXPECT_EQ(search->asked.size(), asked);
}

TEST_F(TrashView, HiddenNamesAndIndexFilesAreSkipped)
{
    const QList<ListingEntry> page{row("/d/.hidden", 1), row("/d/.x/visible.txt", 2), row("/d/a.idxlist", 3),
                                   row("/d/a.txt", 4)};
    search->answer(page);
    EXPECT_EQ(names(), (QStringList{"/d/.x/visible.txt", "/d/a.txt"}));
    EXPECT_EQ(view.skippedOnPage(), 2);

    hooks.showHidden = true;
    view.searchforPath(QStringLiteral("*"), QStringLiteral("/"));
    search->answer(page);
    EXPECT_EQ(names(), (QStringList{"/d/.hidden", "/d/.x/visible.txt", "/d/a.txt"}));
}

TEST_F(TrashView, NodesCarrySizeVersionAndTheRewrittenDate)
{
    ListingEntry bad = row("/b.txt", 2, 2048, "3");
    bad.insert("FileModificationDate", "yesterday");
    search->answer({row("/a.txt", 1, 1536, "2"), bad});
    ASSERT_EQ(view.rows().size(), 2);
    const FileSystemNode &a = view.rows().at(0);
    EXPECT_EQ(a.modificationDate.toString(), "03/04/2026 05:06:07");
    EXPECT_EQ(a.fileVersion, "2");
    EXPECT_EQ(a.mSize, 1536);
    EXPECT_EQ(a.fileSize, HVUtility::formatedFileSizeForOutlineView(qint64(1536)));
    EXPECT_FALSE(a.fileSize.isEmpty());
    EXPECT_TRUE(a.isAFile);
    EXPECT_EQ(view.rows().at(1).modificationDate.toString(), QString());
    EXPECT_EQ(view.machineTitle(), "[My Solvane: desk ]");
}

TEST_F(TrashView, CheckAllFollowsTheTicks)
{
    EXPECT_EQ(view.checkAllState(), 0);
    search->answer({row("/a", 1), row("/b", 2), row("/c", 3)});
    view.toggleCheckBoxState(0);
    EXPECT_EQ(view.checkAllState(), -1);
    view.toggleCheckBoxState(1);
    view.toggleCheckBoxState(2);
    EXPECT_EQ(view.checkAllState(), 1);
    view.toggleCheckBoxState(2);
    EXPECT_EQ(view.checkAllState(), -1);
    // A click on the mixed button ticks all, the next one clears all.
    view.checkUncheckAllNodes();
    EXPECT_EQ(view.checkAllState(), 1);
    for (const FileSystemNode &n : view.rows())
        EXPECT_EQ(n.checkBoxState, 1);
    view.checkUncheckAllNodes();
    EXPECT_EQ(view.checkAllState(), 0);
    for (const FileSystemNode &n : view.rows())
        EXPECT_EQ(n.checkBoxState, 0);
}

// The row of the whole account ("/") is neither ticked by a click nor by
// the check-all button, and counts for neither state.
TEST_F(TrashView, TheRootRowIsNeverTicked)
{
    search->answer({row("/", 1), row("/a", 1)});
    ASSERT_EQ(view.rows().size(), 2);
    ASSERT_TRUE(view.isRootRow(0));
    EXPECT_FALSE(view.isRootRow(1));
    view.toggleCheckBoxState(0);
    EXPECT_EQ(view.rows().at(0).checkBoxState, 0);
    EXPECT_EQ(view.checkAllState(), 0);
    view.checkUncheckAllNodes();
    EXPECT_EQ(view.rows().at(0).checkBoxState, 0);
    EXPECT_EQ(view.rows().at(1).checkBoxState, 1);
    view.toggleCheckBoxState(1);
    view.toggleCheckBoxState(1);
    EXPECT_EQ(view.checkAllState(), 1) << "the root row is not an unticked item";
}

TEST_F(TrashView, FailuresStopTheSpinnerAndTakeTheirRoutes)
{
    // A failure nothing else answers is said where the outcome shows: the
    // empty page is not an empty trash. The next listing takes it away.
    struct Case {
        const char *error;
        QStringList calls;
        const char *shown;
    } cases[] = {
        {"svvorn error: account has been cancelled", {"logout"}, ""},
        {"svvorn error: timeout", {}, "Unable to list the trash. Reason: svvorn error: timeout"},
        {"svvorn error: Invalid device id", {"devices 0"}, ""},
        {"svvorn error: failed to get the device information", {"devices 0"}, ""},
        {"svvorn error: encryption verification failed", {"key"}, ""},
        {"svvorn error: device is deleted/removed", {"computer deleted"}, ""},
        // Every phrase of a text is answered, in the same order.
        {"svvorn error: encryption verification failed; Invalid device id; account has been cancelled",
         {"logout", "devices 0", "key"}, ""},
        {"", {}, "Unable to list the trash. Reason: no reply from the server"},
    };
    for (const Case &c : cases) {
        hooks.calls.clear();
        view.searchforPath(QStringLiteral("*"), QStringLiteral("/"));
        ASSERT_TRUE(view.busy());
        ASSERT_FALSE(view.pageControlEnabled());
        search->fail(QString::fromLatin1(c.error));
        EXPECT_FALSE(view.busy()) << c.error;
        EXPECT_TRUE(view.pageControlEnabled()) << c.error;
        EXPECT_TRUE(view.checkAllShown()) << c.error;
        EXPECT_EQ(hooks.calls, c.calls) << c.error;
        EXPECT_TRUE(view.noItemShown()) << c.error;
        EXPECT_EQ(view.noItemText(), QString::fromLatin1(c.shown)) << c.error;
    }
    view.searchforPath(QStringLiteral("*"), QStringLiteral("/"));
    search->answer({});
    EXPECT_TRUE(view.noItemText().isEmpty());
    // A message of its own goes with the next search: it was about the
    // rows that search replaces.
    view.displayMessage(QStringLiteral("No items selected"));
    EXPECT_EQ(view.noItemText(), "No items selected");
    view.searchforPath(QStringLiteral("*"), QStringLiteral("/"));
    search->answer({});
    EXPECT_TRUE(view.noItemText().isEmpty());
    view.displayMessage(QStringLiteral("unauthorized user"));
    EXPECT_EQ(view.operationText(), "Unexpected error");
    // The Search Results page searched the account: its failure says so.
    view.setAccountSearch(true);
    view.searchforPath(QStringLiteral("needle"), QStringLiteral("/"));
    search->fail(QStringLiteral("svvorn error: timeout"));
    EXPECT_EQ(view.noItemText(), "Unable to search. Reason: svvorn error: timeout");
}

TEST_F(TrashView, TickedRowsBecomeTheRestoreSetOfTheRestoreStart)
{
    RemoteViewController restore;
    const QString destination = root.path() + "/to here";
    restore.setDestination(RestoreDestination(root.path() + "/RestorePath", destination));
    restore.setRestoreDestination(destination);
    view.setRestoreBrowser(&restore);
    search->answer({row("/d/a.txt", 1, 15), row("/d/b.bin", 2, 2000), row("/d/c.txt", 3, 5)});

    // Nothing ticked: the alert, nothing written.
    view.downloadButton();
    EXPECT_FALSE(QFileInfo::exists(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::RestoresetPath)));
    view.toggleCheckBoxState(0);
    view.toggleCheckBoxState(1);
    view.downloadButton();
    // The request carries the rows; the Restore tab's own set is not
    // touched.
    ASSERT_TRUE(restore.carriedRestoreSet());
    const QList<RestoreSetItem> carried = *restore.carriedRestoreSet();
    EXPECT_EQ(RestoreSetFiles::dictionaryOf(carried), (QVariantMap{{"/d/a.txt", true}, {"/d/b.bin", true}}));
    const QVariantList sizes = RestoreSetFiles(RestoreSetSource::current(false, false)).sizeListOf(carried);
    EXPECT_FALSE(RestoreSetFiles(RestoreSetSource::current(false, false)).exists());
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_EQ(sizes.at(0).toMap().value("FileName").toString(), "/d/a.txt");
    EXPECT_EQ(sizes.at(0).toMap().value("FileType").toString(), "File");
    EXPECT_EQ(sizes.at(0).toMap().value("fileSize").toString(), "15");
    EXPECT_EQ(sizes.at(1).toMap().value("fileSize").toString(), "2000");
    // The Restore tab's start of a trash restore: its computer check.
    EXPECT_EQ(restore.restoreOperationType, 4);
    EXPECT_TRUE(restore.isTrashSearchRestore);
    EXPECT_TRUE(QFileInfo(destination).isDir());
    EXPECT_FALSE(view.restoreEnabled());
    EXPECT_EQ(view.restoreToolTip(), "Restore in progress");
    {
        // The restore's first progress keeps Pause hidden: a trash restore
        // cannot pause.
        OperationProgressMessage frame;
        frame.operationType = CoreOperationType::OnlineRestore;
        frame.operationDetailedType = CoreOperationDetailedType::OnlineRestoreTrashOp;
        frame.progressType = OperationProgressType::Started;
        restore.didReceiveOperationProgress(frame);
        EXPECT_TRUE(restore.progress()->pauseButtonHidden());
    }
    // The restore reported through the daemon's older progress frames: its
    // end, a success or a failure, hands the Restore button back as the
    // core operation's completion does.
    for (const char *end : {"Success", "FailWithError"}) {
        SCOPED_TRACE(end);
        if (view.restoreEnabled())
            view.downloadButton();
        ASSERT_FALSE(view.restoreEnabled());
        restore.setMOtherClient(true);
        restore.didreceiveProgressMessage(QVariantList{QVariantMap{}, QStringLiteral("InProgress")});
        EXPECT_FALSE(view.restoreEnabled());
        // The tab bar's restore box stays until it is clicked; the click
        // places the panel above the list, the destination line hidden.
        TrashPage page(&view);
        page.resize(760, 520);
        page.show();
        auto *box = page.findChild<QWidget *>(QStringLiteral("trashProgressBox"));
        auto *title = page.findChild<QWidget *>(QStringLiteral("mRestoreDestinationTitle"));
        ASSERT_TRUE(box && title);
        EXPECT_TRUE(view.restoreMiniWanted());
        EXPECT_FALSE(view.progressShown());
        EXPECT_FALSE(box->isVisible());
        EXPECT_TRUE(title->isVisible());
        view.showProgressView();
        EXPECT_FALSE(view.restoreMiniWanted());
        EXPECT_TRUE(view.progressShown());
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(title->isVisible());
        EXPECT_FALSE(page.findChild<QWidget *>(QStringLiteral("mRestoreDestinationLabel"))->isVisible());
        EXPECT_EQ(view.countText(), "");
        // The panel's Hide gives the page back, count line and all, and the
        // box again; the box's next click places the panel again.
        restore.progress()->toggle();
        EXPECT_TRUE(view.restoreMiniWanted());
        EXPECT_FALSE(box->isVisible());
        EXPECT_TRUE(title->isVisible());
        EXPECT_EQ(view.countText(), "1 - 3 items");
        restore.showProgressView();
        view.showProgressView();
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(view.countText(), "");
        restore.didreceiveProgressMessage(
            QVariantList{QVariantMap{{"ErrorString", "the destination is full"}}, QString::fromLatin1(end)});
        EXPECT_TRUE(view.restoreEnabled());
        EXPECT_EQ(view.restoreToolTip(), "Restore files");
        // The panel goes with the restore; no box is wanted any more.
        EXPECT_FALSE(view.progressShown());
        EXPECT_FALSE(view.restoreMiniWanted());
        EXPECT_FALSE(box->isVisible());
        EXPECT_TRUE(title->isVisible());
    }
    // "Back" while a trash restore runs empties the rows; the restore goes
    // on and still hands the button back at its end.
    view.downloadButton();
    ASSERT_FALSE(view.restoreEnabled());
    view.displayRemoteView();
    EXPECT_TRUE(view.rows().isEmpty());
    EXPECT_TRUE(restore.isTrashSearchRestore);
    restore.didreceiveProgressMessage(QVariantList{QVariantMap{}, QStringLiteral("InProgress")});
    EXPECT_FALSE(view.restoreEnabled());
    restore.didreceiveProgressMessage(QVariantList{QVariantMap{}, QStringLiteral("Success")});
    EXPECT_TRUE(view.restoreEnabled());
    view.setRestoreBrowser(nullptr);
}

TEST_F(TrashView, TheVersionPopupRestoresTheChosenVersion)
{
    RemoteViewController restore;
    QList<QVariantMap> sent;
    restore.setSender([&](const CoreOperationRequest &request) {
        sent << request.toMap();
        return true;
    });
    restore.setDestination(RestoreDestination(root.path() + "/RestorePath", root.path() + "/dest"));
    restore.setRestoreDestination(root.path() + "/dest");
    view.setRestoreBrowser(&restore);
    search->answer({row("Documents/a.txt", 1, 20, "2"), row("/one.txt", 2, 5, "1")});

    EXPECT_TRUE(view.canShowVersions(0));
    EXPECT_FALSE(view.canShowVersions(1));
    view.showVersionHistory(0);
    EXPECT_EQ(versionsAsked, QStringList{"/Documents/a.txt"});
    VersionPopupModel *popup = view.versionPopup();
    EXPECT_EQ(popup->label(), "Versions of file: /Documents/a.txt");
    EXPECT_TRUE(popup->spinnerShown());
    EXPECT_FALSE(view.pageControlShown());
    VersionEntry v1{"/Documents/a.txt", "10 bytes", "03/01/2026 01:00:00", 1, "1", 10, QString()};
    VersionEntry v2{"/Documents/a.txt", "20 bytes", "03/02/2026 01:00:00", 1, "2", 20, QString()};
    view.versionsArrived({v2, v1});
    EXPECT_FALSE(popup->spinnerShown());
    EXPECT_EQ(popup->cell(1, "versions"), "1");
    EXPECT_EQ(popup->cell(2, "versions"), QString());

    popup->select(1);
    view.downloadButton();
    EXPECT_FALSE(view.versionViewShown());
    EXPECT_TRUE(view.pageControlShown());
    // Once the computer is trusted the Restore tab has the popup send it.
    EXPECT_TRUE(restore.sendDaemonOperationDataFortype(1));
    ASSERT_EQ(sent.size(), 1);
    const QVariantMap data = sent.first().value("operationData").toMap();
    EXPECT_EQ(sent.first().value("operationType").toInt(), 2);
    EXPECT_EQ(sent.first().value("operationDetailedType").toInt(), 7);
    EXPECT_EQ(sent.first().value("actionType").toInt(), 0);
    EXPECT_EQ(data.value("versionRestoreType").toInt(), 1);
    EXPECT_EQ(data.value("versionForRestore").toInt(), 1);
    EXPECT_EQ(data.value("versionRestoreFileName").toString(), "/Documents/a.txt");
    EXPECT_EQ(data.value("OVersionRestoreFileDispalyName").toString(), "Versions of file: /Documents/a.txt");
    EXPECT_EQ(data.value("OVersionRestoreFileSize").toString(), "10 bytes");
    EXPECT_EQ(data.value("OVersionRestoreFileSizeInBytes").toDouble(), 10.0);
    EXPECT_EQ(data.value("restoreLocation").toString(), root.path() + "/dest");
    // The hand-over is used once.
    EXPECT_FALSE(restore.sendDaemonOperationDataFortype(1));

    view.showVersionHistory(0);
    view.versionsFailed(QStringLiteral("svvorn error: no"));
    EXPECT_EQ(popup->label(), "Unable to fetch versions. Try again.");
    EXPECT_TRUE(popup->versions().isEmpty());
    view.setRestoreBrowser(nullptr);
}

// A trashed file's version restore runs from its start: the page follows
// it (the tab bar's box, then the panel at the box's click) until the
// daemon's end, its progress set up once; a start that ends before its
// request leaves, or that the daemon refuses, ends it as well.
TEST_F(TrashView, AVersionRestoreIsFollowedFromItsStartToItsEnd)
{
    RemoteViewController restore;
    ScriptedAlertAsker alerts;
    view.setAsker(&alerts);
    bool accept = true;
    restore.setSender([&](const CoreOperationRequest &) { return accept; });
    restore.setDestination(RestoreDestination(root.path() + "/RestorePath", root.path() + "/dest"));
    restore.setRestoreDestination(root.path() + "/dest");
    view.setRestoreBrowser(&restore);
    search->answer({row("/Documents/a.txt", 1, 20, "2")});
    const auto frame = [](OperationProgressType type, std::optional<OperationCompletionStatus> status = std::nullopt) {
        OperationProgressMessage m;
        m.operationType = CoreOperationType::OnlineRestore;
        m.operationDetailedType = CoreOperationDetailedType::ERestoreVersionTrashOp;
        m.progressType = type;
        m.completionStatus = status;
        if (status)
            m.statsData = QVariantMap{{"errorString", "Unable to start the restore operation."}};
        return m;
    };
    enum class End { Completed, RefusedByTheDaemon, RefusedUnread, CodeWindowClosed, NotSent };
    for (End end : {End::Completed, End::RefusedByTheDaemon, End::RefusedUnread, End::CodeWindowClosed, End::NotSent}) {
        SCOPED_TRACE(int(end));
        view.showVersionHistory(0);
        view.versionsArrived({VersionEntry{"/Documents/a.txt", "10 bytes", "03/01/2026 01:00:00", 1, "1", 10, QString()}});
        view.versionPopup()->select(0);
        const int prepared = restore.preparedCount();
        view.downloadButton();
        // Running, its panel set up (no Pause) and the box on the page
        // while the computer is checked.
        EXPECT_TRUE(restore.isRestoreRunning);
        EXPECT_EQ(restore.preparedCount(), prepared + 1);
        EXPECT_TRUE(restore.progress()->pauseButtonHidden());
        EXPECT_TRUE(view.restoreMiniWanted());
        view.showProgressView();
        EXPECT_TRUE(view.progressShown());
        view.downloadButton();
        ASSERT_FALSE(alerts.asked.isEmpty());
        EXPECT_EQ(alerts.asked.last().message, "Unable to proceed as another instance of the restore operation is underway.");
        if (end == End::CodeWindowClosed) {
            restore.twoFACancel();
        } else {
            accept = end != End::NotSent;
            EXPECT_EQ(restore.sendDaemonOperationDataFortype(1), accept);
            accept = true;
        }
        if (end == End::Completed) {
            // Sent: still followed; the daemon's first frame sets nothing
            // up again.
            EXPECT_TRUE(restore.isRestoreRunning);
            EXPECT_TRUE(view.progressShown());
            restore.didReceiveOperationProgressForVersion(frame(OperationProgressType::Started));
            EXPECT_EQ(restore.preparedCount(), prepared + 1);
            EXPECT_TRUE(view.progressShown());
            EXPECT_FALSE(restore.restoreEnabled());
            restore.didReceiveOperationProgressForVersion(frame(OperationProgressType::Completed, OperationCompletionStatus::Success));
        } else if (end == End::RefusedByTheDaemon) {
            EXPECT_TRUE(view.progressShown());
            restore.didReceiveOperationProgressForVersion(frame(OperationProgressType::Completed, OperationCompletionStatus::Failure));
        } else if (end == End::RefusedUnread) {
            // The daemon's peer check refused the frame: no frame follows.
            EXPECT_TRUE(view.progressShown());
            restore.coreOperationRefused();
        }
        // Ended: no panel, no box, both Restore buttons on again.
        EXPECT_FALSE(restore.isRestoreRunning);
        EXPECT_FALSE(view.progressShown());
        EXPECT_FALSE(view.restoreMiniWanted());
        EXPECT_TRUE(view.restoreEnabled());
        EXPECT_EQ(view.restoreToolTip(), "Restore files");
        EXPECT_TRUE(restore.restoreEnabled());
        EXPECT_FALSE(restore.progressShown());
    }
    view.setRestoreBrowser(nullptr);
}

// The version popup keeps its height under the list: a drag on the
// divider between them moves nothing.
TEST_F(TrashView, TheVersionPopupsDividerIsLocked)
{
    search->answer({row("Documents/a.txt", 1, 20, "2")});
    TrashPage page(&view);
    page.resize(800, 600);
    page.show();
    view.showVersionHistory(0);
    VersionEntry v1{"/Documents/a.txt", "10 bytes", "03/01/2026 01:00:00", 1, "1", 10, QString()};
    view.versionsArrived({v1});
    QApplication::processEvents();
    SVSplitView *split = page.splitView();
    // The restore progress box above the list is 140 high, or what the
    // panel needs to show its last line.
    const QWidget *progressBox = page.findChild<QWidget *>(QStringLiteral("trashProgressBox"));
    ASSERT_NE(progressBox, nullptr);
    EXPECT_EQ(progressBox->minimumHeight(), 140);
    EXPECT_GE(progressBox->maximumHeight(), 140);
    ASSERT_EQ(split->count(), 2);
    ASSERT_TRUE(split->widget(1)->isVisible());
    EXPECT_FALSE(split->shouldDrag());
    const QList<int> before = split->sizes();
    QSplitterHandle *divider = split->handle(1);
    const QPoint middle = divider->rect().center();
    const auto send = [divider](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, divider->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(divider, &event);
    };
    send(QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, middle - QPoint(0, 120), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, middle - QPoint(0, 120), Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();
    EXPECT_EQ(split->sizes(), before);
    split->dragDivider(before.first() - 120);
    EXPECT_EQ(split->sizes(), before);
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/trash-version-popup-locked.png")));
}

TEST_F(TrashView, WithNoVersionChosenTheTickedRowsAreRestored)
{
    RemoteViewController restore;
    restore.setDestination(RestoreDestination(root.path() + "/RestorePath", root.path() + "/dest"));
    restore.setRestoreDestination(root.path() + "/dest");
    view.setRestoreBrowser(&restore);
    search->answer({row("/a.txt", 1, 20, "2"), row("/b.txt", 2, 5, "1")});
    view.toggleCheckBoxState(1);
    view.showVersionHistory(0);
    view.versionsArrived({VersionEntry{"/a.txt", "10 bytes", "03/01/2026 01:00:00", 1, "1", 10, QString()}});
    view.downloadButton();
    EXPECT_EQ(restore.restoreOperationType, 4);
    ASSERT_TRUE(restore.carriedRestoreSet());
    EXPECT_EQ(RestoreSetFiles::dictionaryOf(*restore.carriedRestoreSet()), (QVariantMap{{"/b.txt", true}}));
    // A second press while that restore is under way starts nothing.
    restore.restoreOperationType = 0;
    view.downloadButton();
    EXPECT_EQ(restore.restoreOperationType, 0);
    view.setRestoreBrowser(nullptr);
}

// The put back's session file at a fixed clock, its day-log record and
// its two notices with one count; the durations as they are posted.
TEST(TrashOpRecorderTest, PutBackFileRecordAndNotices)
{
    TestRoot root;
    Timing::FakeClock clock(QDateTime(QDate(2024, 3, 3), QTime(9, 5, 7)));
    Timing::setClock(&clock);
    const QString sessions = root.makeDir("/sessions");
    NoticeCatcher catcher(root, "/bus");
    ASSERT_TRUE(catcher.isListening());
    const QList<QVariantMap> &notices = catcher.notices;
    const QString bus = catcher.folder();
    TrashOpRecorder recorder([&] { return TrashOpRecorder::Files{sessions, "ann@example.com", bus}; });
    QList<QVariantMap> reports;
    recorder.setLogReportSender([&](const QVariantMap &r) { reports << r; });

    ASSERT_TRUE(recorder.start(TrashOpRecorder::Kind::PutBack, {"/d/a.txt", "/d/b \"q\".bin"}));
    EXPECT_EQ(recorder.sessionFile(), sessions + "/PutBack/03-03-2024-09-05-07");
    clock.advance(5000);
    recorder.write("Moved file d/a.txt");
    recorder.finish(true, 2, {"Moved successfully"});
    QFile f(recorder.sessionFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_EQ(text.section('\n', 0, 0), HVLocalizedString("ApplicationName") + " Version: " + HVUtility::bundleVersion() + " ");
    EXPECT_EQ(text.section('\n', 1),
              "PutBack Operation \nUsername: ann@example.com \nStart Time: 03-03-2024 09:05:07 \n"
              "\nMoved Content:\n(\n    \"/d/a.txt\",\n    \"/d/b \\\"q\\\".bin\"\n)\n \n"
              "Moved file d/a.txt \nMoved successfully \n");

    const auto day = OperationLogDayFile::read(sessions + "/LOGXML/03-03-2024.xml");
    ASSERT_TRUE(day.ok) << qPrintable(day.error) << qPrintable(root.path());
    ASSERT_EQ(day.records.size(), 1);
    EXPECT_EQ(day.records.first().optype(), "9");
    EXPECT_EQ(day.records.first().files(), "2");
    EXPECT_EQ(day.records.first().status(), "Success");
    EXPECT_EQ(day.records.first().duration(), "00:00:05");
    // What the log viewer shows of it.
    EXPECT_EQ(day.records.first().content(),
              "Ref : Username - ann@example.com!!!" + HVLocalizedString("ApplicationName") + " Version: " + HVUtility::bundleVersion()
                  + "!!!Computer Name : " + HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncoding(HVUtility::computerName())
                  + "!!!Success!!!PutBack Start Time : 03-03-2024 09:05:07!!!PutBack End Time : 03-03-2024 09:05:12!!!"
                    "Files considered for PutBack: 2!!!Files already present in the restore location: 0!!!");
    EXPECT_EQ(reports, (QList<QVariantMap>{{{"operationType", "PutBack"}, {"operationStatus", "Success"}}}));

    ASSERT_TRUE(waitFor([&] { return notices.size() == 2; }, 10000));
    EXPECT_EQ(notices.at(0).value("Status"), "Inprogress");
    EXPECT_EQ(notices.at(0).value("duration"), "--:--:--");
    EXPECT_EQ(notices.at(1).value("Status"), "Success");
    EXPECT_EQ(notices.at(1).value("duration"), "00:00:05");
    for (const QVariantMap &n : notices) {
        EXPECT_EQ(n.value("object"), "PutbackOperationDidFail");
        EXPECT_EQ(n.value("opType"), "PutBack");
        EXPECT_EQ(n.value("TotalFileCount"), "2");
        EXPECT_EQ(n.value("StartTime"), "03-03-2024 09:05:07");
    }
    Timing::setClock(nullptr);
}

// Delete forever: "No" sends nothing; an item the utility did not report
// deleted ends in failure, never "Deleted successfully"; the texts of
// refusals and of a deleted computer.
TEST_F(TrashView, DeleteForeverSucceedsOnlyWhenEveryItemWent)
{
    search->answer({row("/d/a.txt", 1, 15), row("/d/b.bin", 2, 2000), row("/d/c.txt", 3, 5)});
    ScriptedAlertAsker asker;
    view.setAsker(&asker);
    view.deleteForever();
    EXPECT_EQ(view.noItemText(), "No items selected");
    EXPECT_TRUE(asker.asked.isEmpty());

    view.toggleCheckBoxState(0);
    view.toggleCheckBoxState(1);
    asker.answers = {0};   // No
    view.deleteForever();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, "Would you like to delete the selected item(s)?");
    EXPECT_FALSE(view.operationRunning());
    EXPECT_TRUE(hooks.reports.isEmpty());

    // "Yes": busy with Delete Forever off. An item's failure stops the
    // spinner; the button stays off until the delete ends.
    asker.answers = {1};
    view.deleteForever();
    EXPECT_TRUE(view.busy());
    EXPECT_FALSE(view.deleteEnabled());
    view.deleteDidReceiveErrors("d/b.bin could not be deleted");
    EXPECT_FALSE(view.busy());
    EXPECT_FALSE(view.deleteEnabled());
    EXPECT_EQ(view.operationText(), "");
    view.deleteDidFailWithError("Error: stopped", nullptr);
    EXPECT_TRUE(view.deleteEnabled());
    hooks.reports.clear();

    // One of the two reported deleted.
    view.recorder()->start(TrashOpRecorder::Kind::Delete, {"/d/a.txt", "/d/b.bin"});
    view.deleteDidStart(nullptr);
    view.deleteDidReceiveData("/d/a.txt");
    view.deleteDidReceiveErrors("d/b.bin refused");
    view.deleteDidFinishSuccessfully(nullptr);
    EXPECT_EQ(view.noItemText(), "1 of 2 items could not be deleted");
    EXPECT_NE(view.countText(), "1 item deleted");
    ASSERT_EQ(hooks.reports.size(), 1);
    EXPECT_EQ(hooks.reports.last().value("operationStatus"), "Failure");
    EXPECT_TRUE(view.deleteEnabled());

    struct Case {
        QString error, shown;
        bool signsOut;
    };
    for (const Case &c : QList<Case>{{"Reason: unauthorized user", "Unexpected error", false},
                                     {"Error: device is deleted/removed.", "device is deleted/removed.", true}}) {
        hooks.calls.clear();
        view.recorder()->start(TrashOpRecorder::Kind::Delete, {"/d/a.txt"});
        view.deleteDidFailWithError(c.error, nullptr);
        EXPECT_EQ(view.noItemText(), c.shown);
        EXPECT_EQ(hooks.calls.contains("computer deleted"), c.signsOut) << c.error.toStdString();
        EXPECT_EQ(hooks.reports.last().value("operationStatus"), "Failure");
    }
}

// An operation's outcome stays through the reload the operation starts,
// and goes with the user's next search: it spoke of rows that are gone.
TEST_F(TrashView, AnOutcomeStaysThroughItsReloadAndGoesWithTheNextSearch)
{
    search->answer({row("/d/a.txt", 1, 15), row("/d/b.bin", 2, 2000)});
    view.recorder()->start(TrashOpRecorder::Kind::PutBack, {"/d/a.txt"});
    view.MoveToOriginalFinishSuccessfully(nullptr, QVariantMap{{"0", "/d/a.txt"}});
    EXPECT_EQ(view.noItemText(), "1 item moved successfully");
    // The page fetched again after the put back keeps it.
    search->answer({row("/d/b.bin", 2, 2000)});
    EXPECT_EQ(view.noItemText(), "1 item moved successfully");
    view.searchforPath(QStringLiteral("b.bin"), QStringLiteral("/"));
    EXPECT_TRUE(view.noItemText().isEmpty());
    search->answer({row("/d/b.bin", 2, 2000)});
    EXPECT_TRUE(view.noItemText().isEmpty());
    EXPECT_FALSE(view.noItemShown() && !view.noItemText().isEmpty());
}

// Nothing ticked, or a name the utility's one-path-a-line list cannot
// carry: refused and told, nothing sent or written.
TEST_F(TrashView, PutBackRefusesNothingTickedAndLineBreaks)
{
    search->answer({row("/d/a.txt", 1, 15), row("/d/two\nlines", 2, 5)});
    view.putBack();
    EXPECT_EQ(view.noItemText(), "No items selected");
    view.toggleCheckBoxState(1);
    view.putBack();
    EXPECT_EQ(view.operationText(), "/d/two lines cannot be put back: its name holds a line break.");
    ScriptedAlertAsker asker;
    view.setAsker(&asker);
    view.deleteForever();
    EXPECT_TRUE(asker.asked.isEmpty());
    EXPECT_FALSE(view.operationRunning());
    EXPECT_TRUE(hooks.reports.isEmpty());
}
