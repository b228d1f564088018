// The paged browser in account-search mode without a window: the page
// counts of the search field's results, the restore rules of ticked rows,
// the share alerts and the share link's reply handling; and the share link
// for real against the account-service stand-in.
#include "RemoteViewController.h"
#include "RestoreSetFiles.h"
#include "DeletedPathsHandOver.h"
#include "ShareLinkRequest.h"
#include "TestRoot.h"
#include "TrashViewController.h"

#include "LoginTestSupport.h"
#include "platform/PropertyList.h"
#include "utility/AlertAsker.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"
#include "AppHookGoldenFrames.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// Builds one listing record as the search delivers it, with every value a string, numbers too.
// Only name, RefId and type vary; a test that needs another size or date overwrites that key with
// insert(). Type "F" is a file and "D" a folder.
ListingEntry row(const QString &name, int ref, const QString &type = QStringLiteral("F"))
{
    return {{"FileName", name}, {"VersionInfo", "1"}, {"FileSize", "10"}, {"FileModificationDate", "2026/03/04 05:06:07"},
            {"ThumbnailStatus", "0"}, {"InTrash", "0"}, {"RefId", QString::number(ref)}, {"FileType", type}};
}

// Names and RefIds run on together from first, so pages can follow one another without overlap:
// rows(250, 2001) gives "/d/f2001" to "/d/f2250" with RefIds 2001 to 2250.
QList<ListingEntry> rows(int count, int first)
{
    QList<ListingEntry> out;
    for (int i = 0; i < count; ++i)
        out << row(QStringLiteral("/d/f%1").arg(first + i), first + i);
    return out;
}

// A search that never leaves the process. It notes each row id it is asked for and stays running
// until the test calls answer(), so the test decides when a page arrives and what is in it.
class ScriptedSearch : public VornTrashSearch {
public:
    // The flag is set before the delegate hears of the start, so a delegate that calls isRunning()
    // from searchDidStart() already sees true.
    void searchRow(qint32 rowId) override
    {
        asked << rowId;
        running = true;
        if (mDelegate)
            mDelegate->searchDidStart();
    }
    void cancelSearch() override { running = false; }
    bool isRunning() const override { return running; }
    // Plays a successful reply in the order data, then finish. The flag drops before the finish
    // call, so a handler that starts another search from there is not marked idle again
    // afterwards. There is no null check: a delegate must be in place before this is called.
    void answer(const QList<ListingEntry> &page)
    {
        mDelegate->searchDidReceiveData(page);
        running = false;
        mDelegate->searchDidFinishSuccessfully();
    }
    // The row ids in order of asking. An id is the offset of a page's first row (0, 1000, 2000),
    // not a page number.
    QList<qint32> asked;
    bool running = false;
};

// Answers the view's questions with fixed values and keeps what it is told in lists, so a test can
// check which route was taken and that no other was.
class Hooks : public TrashViewHooks {
public:
    bool showHiddenFiles() const override { return false; }
    bool isVornUser() const override { return true; }
    QString machineName() const override { return QStringLiteral("desk"); }
    bool isDefaultKey() const override { return defaultKey; }
    void logOutOnAccountCancel() override { calls << "logout"; }
    void checkForDevicesAndShowAdoptWindow(bool) override { calls << "devices"; }
    void performLogoutOnComputerDelete() override { calls << "computer deleted"; }
    void sendLogReport(const QVariantMap &report) override { reports << report; }
    // Each record is also compared, as the frame that would go over the channel, with the golden
    // frames, so a change of the wire format fails in whichever test sends it. Returning true
    // tells the view that the daemon took the record.
    bool sendToDaemon(const ChannelRecord &record) override
    {
        EXPECT_TRUE(appHookFrameIsGolden(clientRecordFrame(record)));
        const QString type = clientRecordType(record);
        const QVariantMap data = clientRecordData(record);
        sent << std::make_pair(type, data);
        return true;
    }
    // True lets sharing through; the share test turns it off to reach the refusal for a private
    // key.
    bool defaultKey = true;
    QStringList calls;
    QList<QVariantMap> reports;
    QList<std::pair<QString, QVariantMap>> sent;
    void showEncryptionVerificationFailed() override {}
};

// Keeps the wording of each question and never calls the Answered callback. A question therefore
// stays open, and whatever depends on a "Yes" has to be driven by the test itself.
class Alerts : public AlertAsker {
public:
    void ask(const QString &message, const QString &, const QString &, const QString &, const QString &, Answered) override
    {
        messages << message;
    }
    void askReverse(const QString &message, const QString &, const QString &, const QString &, Answered) override
    {
        messages << message;
    }
    QStringList messages;
};

// Each test starts with a signed-in user and a search for "needle" already asked at row 0 and
// still unanswered, so its first step is usually search->answer().
class SearchResults : public ::testing::Test {
protected:
    void SetUp() override
    {
        User::sharedUser()->setUserName(QStringLiteral("ann@example.com"));
        SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral("ann@example.com"));
        auto s = std::make_unique<ScriptedSearch>();
        // The raw pointer has to be taken before the move below, which leaves s empty. From then
        // on the view owns the search and this pointer only borrows it.
        search = s.get();
        view.setAccountSearch(true);
        view.setHooks(&hooks);
        view.setAsker(&alerts);
        view.setSearch(std::move(s));
        // Comes after setSearch(), since this call already sends the first request to the scripted
        // search.
        view.searchforPath(QStringLiteral("needle"), QStringLiteral("/"));
    }
    void TearDown() override
    {
        // Both objects are shared by the whole process and outlive the fixture; without this the
        // name would carry over into the next test.
        User::sharedUser()->setUserName(QString());
        SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral(""));
    }

    // Declared first, so it is built before the other members and destroyed after them. The hooks
    // and alerts likewise stand before the view that holds pointers to them, and so outlive it.
    TestRoot root;
    Hooks hooks;
    Alerts alerts;
    TrashViewController view;
    ScriptedSearch *search = nullptr;
};

} // namespace

// A full page of 1000 rows leaves Next enabled, while the 250 rows of the third page end the list.
// The count starts at the page's offset plus one: offset 2000 with 250 rows gives "2001 - 2250".
TEST_F(SearchResults, PagesCountFromTheirFirstRowAndBackComesFromTheArchive)
{
    EXPECT_EQ(view.operationText(), "Searching...");
    search->answer(rows(1000, 1));
    EXPECT_EQ(view.countText(), "Showing 1 - 1000 items");
    EXPECT_TRUE(view.nextEnabled());
    // 1 goes forward a page and 0 goes back.
    view.navigateContent(1);
    search->answer(rows(1000, 1001));
    view.navigateContent(1);
    search->answer(rows(250, 2001));
    EXPECT_EQ(view.countText(), "Showing 2001 - 2250 items");
    EXPECT_FALSE(view.nextEnabled());
    // Back is read from the page's archive: no server call.
    view.navigateContent(0);
    EXPECT_EQ(search->asked, (QList<qint32>{0, 1000, 2000}));
    EXPECT_EQ(view.countText(), "Showing 1001 - 2000 items");
}

TEST_F(SearchResults, AFolderTickedAboveItsFileTakesOnlyTheFolder)
{
    RemoteViewController restore;
    const QString destination = root.path() + "/to here";
    restore.setDestination(RestoreDestination(root.path() + "/RestorePath", destination));
    restore.setRestoreDestination(destination);
    view.setRestoreBrowser(&restore);
    // Folder first, then its file; then a file first, then its folder.
    search->answer({row("/a/b/", 1, "D"), row("/a/b/c.txt", 2), row("/x/y.txt", 3), row("/x/", 4, "D")});
    view.downloadButton();
    // With nothing ticked the button only gives this message; the same button carries a set
    // further down, once the rows are ticked.
    EXPECT_EQ(alerts.messages, QStringList{"Please select a file that you wish to restore."});
    for (int r = 0; r < 4; ++r)
        view.toggleCheckBoxState(r);
    view.downloadButton();
    // An assertion rather than an expectation, because the next statement dereferences the set.
    ASSERT_TRUE(restore.carriedRestoreSet());
    // The value is true for a file and false for a folder. Rows are taken in list order:
    // "/a/b/c.txt" is dropped because "/a/b/" was taken before it, but "/x/y.txt" stays because
    // its folder "/x/" comes only after it.
    EXPECT_EQ(RestoreSetFiles::dictionaryOf(*restore.carriedRestoreSet()),
              (QVariantMap{{"/a/b/", false}, {"/x/y.txt", true}, {"/x/", false}}));
    // A search restore of its own kind.
    EXPECT_EQ(restore.restoreOperationType, 7);
    EXPECT_TRUE(restore.isSearchRestore);
    EXPECT_FALSE(restore.isTrashSearchRestore);
    // "Back" while the search restore runs keeps its rows; after it, not.
    view.displayRemoteView();
    EXPECT_EQ(view.rows().size(), 4);
    // The restore is played through progress messages alone: "InProgress" marks it running and
    // "Success" ends it, after which going back empties the rows.
    restore.setMOtherClient(true);
    restore.didreceiveProgressMessage(QVariantList{QVariantMap{}, QStringLiteral("InProgress")});
    restore.didreceiveProgressMessage(QVariantList{QVariantMap{}, QStringLiteral("Success")});
    view.displayRemoteView();
    EXPECT_TRUE(view.rows().isEmpty());
    // The restore controller is a local and is destroyed before the fixture's view, so the view
    // must let go of its pointer first.
    view.setRestoreBrowser(nullptr);
}

TEST_F(SearchResults, TheMenuRestoresItsRowAloneWhateverTheTicks)
{
    RemoteViewController restore;
    const QString destination = root.path() + "/to here";
    restore.setDestination(RestoreDestination(root.path() + "/RestorePath", destination));
    restore.setRestoreDestination(destination);
    view.setRestoreBrowser(&restore);
    search->answer({row("/d/a.txt", 1), row("/d/b.txt", 2)});
    view.toggleCheckBoxState(0);
    // The argument is a row index. Row 0 is ticked and row 1 is not, yet only row 1 is carried;
    // called without an argument, the button goes by the ticks.
    view.downloadButton(1);
    ASSERT_TRUE(restore.carriedRestoreSet());
    EXPECT_EQ(RestoreSetFiles::dictionaryOf(*restore.carriedRestoreSet()), (QVariantMap{{"/d/b.txt", true}}));
    EXPECT_EQ(restore.restoreOperationType, 6);
    view.setRestoreBrowser(nullptr);
}

TEST_F(SearchResults, ShareNeedsTickedRowsAndTheDefaultKey)
{
    search->answer({row("/d/a.txt", 1)});
    view.shareButton();
    EXPECT_EQ(alerts.messages.value(0), "Select file(s)/folder(s) to share");
    EXPECT_FALSE(view.shareRequest()->isBusy());
    hooks.defaultKey = false;
    // The menu asks for its row before the key; the button for the key
    // before its ticks.
    view.shareFileMenu(-1);
    view.shareButton();
    view.shareFileMenu(0);
    // One message came from the first press of the button and three after the key was changed: the
    // menu without a row, the button without ticks, the menu on row 0. The count is asserted
    // because at() below needs those entries to exist.
    ASSERT_EQ(alerts.messages.size(), 4);
    EXPECT_EQ(alerts.messages.at(1), "Select file(s)/folder(s) to share");
    // One wording of the key's refusal, from either.
    const QString key = "Your account has been configured with a private encryption key.\nFile/folder sharing is allowed "
                        "only for a default key account.";
    EXPECT_EQ(alerts.messages.at(2), key);
    EXPECT_EQ(alerts.messages.at(3), key);
    EXPECT_FALSE(view.shareRequest()->isBusy());
}

// The reply must begin with "SUCCESS:" and carry a token after it; otherwise the page is an empty
// URL, whose text compares equal to "". In the first case the line end is cut off and "ab+c/d="
// becomes "ab%2Bc%2Fd%3D", so no character of the token can be read as part of the query's syntax.
TEST(ShareLink, OnlyASuccessReplyOpensThePageWithTheTokenEncoded)
{
    const QString site = QStringLiteral("https://www.example.invalid/");
    const struct {
        QByteArray reply;
        QString page;
    } cases[] = {
        {"SUCCESS:ab+c/d=\r\n", "https://www.example.invalid/solvane/desktop/Auto?token=ab%2Bc%2Fd%3D"},
        {"SUCCESS:tok", "https://www.example.invalid/solvane/desktop/Auto?token=tok"},
        {"ERROR", ""},
        {"ERROR:SUCCESS", ""},
        {"SUCCESS:", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShareLinkRequest::pageForReply(c.reply, site).toString(QUrl::FullyEncoded), c.page) << c.reply.constData();
}

// The values hold "&" and "=" themselves. Left raw, "p&w=d+" would break into a field "pwd" of "p"
// and a field "w"; encoding the finished body instead would lose the separators between the
// fields.
TEST(ShareLink, EveryValueOfTheFormIsEncodedOnItsOwn)
{
    ShareLinkRequest share;
    share.setAccount(QStringLiteral("ann@example.com"), QStringLiteral("p&w=d+"));
    // The flag sorts the paths: true goes under "filePaths", false under "folderPaths". A kind
    // without paths has no field at all, as the next test's body shows.
    const QByteArray body = share.body({{"/a&b/c=d.txt", true}, {"/e f/", false}});
    const QUrlQuery form{QString::fromLatin1(body)};
    EXPECT_EQ(form.queryItems(QUrl::FullyDecoded),
              (QList<QPair<QString, QString>>{{"uid", "ann@example.com"}, {"pwd", "p&w=d+"}, {"op_type", "share"},
                                               {"filePaths", "/a&b/c=d.txt"}, {"folderPaths", "/e f/"}}));
}

// A deduplicating account's share names the device: its nickname and the
// id without the 4-character wrapping on either side.
TEST(ShareLink, ADeduplicatingAccountsShareNamesTheDevice)
{
    // The 16-character id loses four characters at each end, leaving "ABCDEF12", which is joined
    // to the nickname with an underscore. The 8-character id below is all wrapping, so nothing is
    // left and the whole field is empty, nickname included.
    EXPECT_EQ(ShareLinkRequest::deviceField("Desk", "q7sdABCDEF12x2lv"), "Desk_ABCDEF12");
    EXPECT_EQ(ShareLinkRequest::deviceField("Desk", "q7sdx2lv"), "");
    ShareLinkRequest share;
    share.setAccount(QStringLiteral("ann"), QStringLiteral("pw"));
    // The device is given as a function rather than a value. With it set, "device_id" stands
    // between the password and "op_type"; the form in the test above, which sets none, has no such
    // field.
    share.setDeviceField([] { return ShareLinkRequest::deviceField("My Mac", "q7sdABCDEF12x2lv"); });
    const QUrlQuery form{QString::fromLatin1(share.body({{"/a.txt", true}}))};
    EXPECT_EQ(form.queryItems(QUrl::FullyDecoded),
              (QList<QPair<QString, QString>>{{"uid", "ann"}, {"pwd", "pw"}, {"device_id", "My Mac_ABCDEF12"},
                                               {"op_type", "share"}, {"filePaths", "/a.txt"}}));
}

class ShareLinkStandIn : public LoginFixture {};

TEST_F(ShareLinkStandIn, ATokenForTheAccountOpensTheAutoPageAndARefusalOpensNothing)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    startService();
    ASSERT_TRUE(mService);
    setSetting(QStringLiteral("ApplicationHost"), QStringLiteral("127.0.0.1:%1").arg(mService->port()));
    setSetting(QStringLiteral("PublicWebSiteAddress"), QStringLiteral("https://www.example.invalid/"));
    // The same request is made once with the right password and once with a wrong one. Each round
    // has its own request object and its own list of opened pages, so nothing of the first can
    // pass for a result of the second.
    for (const QString &password : {QStringLiteral("pa55 w&rd"), QStringLiteral("wrong")}) {
        ShareLinkRequest share;
        share.setAccount(QStringLiteral("alice"), password);
        QList<QUrl> opened;
        // Collects the address in the test's list, so that the page can be compared.
        share.setUrlOpener([&opened](const QUrl &url) { opened << url; });
        bool done = false;
        QObject::connect(&share, &ShareLinkRequest::finished, [&done](bool) { done = true; });
        ASSERT_TRUE(share.share({{"/home/a.txt", true}}, false));
        QElapsedTimer clock;
        clock.start();
        // The reply arrives through the event loop, so the wait has to process events itself. The
        // clock bounds it at 60 seconds, and a reply that never comes fails at the assertion below
        // instead of hanging.
        while (!done && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(done);
        if (password == QLatin1String("wrong")) {
            EXPECT_TRUE(opened.isEmpty());
            continue;
        }
        ASSERT_EQ(opened.size(), 1);
        EXPECT_TRUE(opened.first().toString(QUrl::FullyEncoded).startsWith("https://www.example.invalid/solvane/desktop/Auto?token="));
        EXPECT_TRUE(opened.first().toString(QUrl::FullyEncoded).endsWith("%2B%2F%3D"));
    }
    QFile requests(store() + "/share-requests.jsonl");
    ASSERT_TRUE(requests.open(QIODevice::ReadOnly)) << requests.fileName().toStdString();
    // Trimmed first, because a newline at the end of the file would otherwise count as a third,
    // empty line. The refused request is logged as well, hence two lines.
    const QList<QByteArray> lines = requests.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines.first()).object();
    EXPECT_EQ(first.value("filePaths").toString(), "/home/a.txt");
    EXPECT_FALSE(first.contains("pwd"));
}

// The utility names an item with its computer folder first; what the log
// shows and what the daemon is handed, for both kinds of account.
TEST(DeletedPaths, ShownAndHandedOverByAccountKind)
{
    TestRoot root;
    DeletedPathsHandOver dedup(true);
    // For a deduplicating account the leading folder "D" is dropped altogether. The returned text
    // has no leading slash, while the path kept for the daemon has one.
    EXPECT_EQ(dedup.add("/D/Users/a/f.txt"), "Users/a/f.txt");
    EXPECT_EQ(dedup.dedupList(), QStringList{"/Users/a/f.txt"});
    DeletedPathsHandOver online(false);
    EXPECT_EQ(online.add("/Disk/Users/a/f.txt"), "Disk/Users/a/f.txt");
    online.add("/Disk/Users/b/");
    online.add("/Other/x");
    // For the other kind of account the first folder becomes the key and the rest, with its slash,
    // the entry: "/Disk/Users/b/" is kept as "/Users/b/" under "Disk". The order of adding is
    // preserved.
    EXPECT_EQ(online.byComputer().value("Disk"), (QStringList{"/Users/a/f.txt", "/Users/b/"}));
    EXPECT_EQ(online.byComputer().value("Other"), QStringList{"/x"});
    EXPECT_TRUE(DeletedPathsHandOver(true).isEmpty());

    ASSERT_TRUE(dedup.write("ann@example.com"));
    QFile text(dedup.filePath("ann@example.com"));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly)) << qPrintable(text.fileName());
    // The deduplicating form is plain text, here a single path with no newline after it; the other
    // form, read further down, is a property list of computer names and their paths.
    EXPECT_EQ(text.readAll(), "/Users/a/f.txt");
    EXPECT_EQ(text.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    ASSERT_TRUE(online.write("ann@example.com"));
    EXPECT_TRUE(online.filePath("ann@example.com").endsWith("/Accounts/ann@example.com/RestoreDeletedFiles.plist"));
    const QVariantMap list = PropertyList::readDictionary(online.filePath("ann@example.com"));
    EXPECT_EQ(list.value("Disk").toStringList(), (QStringList{"/Users/a/f.txt", "/Users/b/"}));
    // A name that would leave the account's folder is not written.
    EXPECT_FALSE(online.write("../x"));
}

// Delete of found items: nothing ticked asks nothing; a finished delete
// hands the deleted items to the daemon once and fetches the page again;
// nothing deleted sends nothing.
TEST_F(SearchResults, DeletedItemsAreHandedOverOnceAndThePageIsFetchedAgain)
{
    search->answer({row("/desk/d/a.txt", 1), row("/desk/d/b.txt", 2)});
    // With nothing ticked the hint goes to the view's own text and not to an alert, which is why
    // the alert list is still empty.
    view.deleteButton();
    EXPECT_EQ(view.operationText(), "Select file(s) to delete");
    EXPECT_TRUE(alerts.messages.isEmpty());
    view.deleteFileMenu(0);
    ASSERT_EQ(alerts.messages.size(), 1);
    EXPECT_EQ(alerts.messages.first(), "Would you like to delete the selected item(s)?");

    HVUtility::setUserTypeWithDedupState(false);
    // The question above was never answered, so no delete is under way. The test starts the
    // recorder and then makes the server's calls itself: start, one deleted path, finish.
    view.serverDelete()->recorder()->start(TrashOpRecorder::Kind::Delete, {"/desk/d/a.txt"});
    view.serverDelete()->deleteDidStart(nullptr);
    view.serverDelete()->deleteDidReceiveData("/desk/d/a.txt");
    // Taken just before the finish, so the check below proves that exactly one more page was asked
    // for. Its row id is 0 again, the page that was showing.
    const qsizetype asked = search->asked.size();
    view.serverDelete()->deleteDidFinishSuccessfully(nullptr);
    ASSERT_EQ(hooks.sent.size(), 1);
    EXPECT_EQ(hooks.sent.first().first, "DeleteFilesFromDB");
    EXPECT_EQ(hooks.sent.first().second.value("Location"), "Online");
    EXPECT_EQ(hooks.sent.first().second.value("UserName"), "ann@example.com");
    EXPECT_EQ(search->asked.size(), asked + 1);
    EXPECT_EQ(search->asked.last(), 0);
    EXPECT_EQ(hooks.reports.last().value("operationStatus"), "Success");

    // Nothing reported deleted: no hand-over.
    view.serverDelete()->recorder()->start(TrashOpRecorder::Kind::Delete, {"/desk/d/b.txt"});
    view.serverDelete()->deleteDidStart(nullptr);
    view.serverDelete()->deleteDidFinishSuccessfully(nullptr);
    // Still the one record of the first delete.
    EXPECT_EQ(hooks.sent.size(), 1);
}

// The ends of a delete that did not finish: the sign-out routes write no
// failure line, other errors do (an unauthorized user in the generic
// wording), and a cancel is recorded as cancelled.
TEST_F(SearchResults, FailedAndCancelledDeletesTakeTheirRoutes)
{
    search->answer({row("/desk/d/a.txt", 1)});
    struct Case {
        QString error;
        QString call;
        QString logged;   // empty: no failure line
    } cases[] = {
        {"svvorn error: account has been cancelled", "logout", ""},
        {"svvorn error: Invalid device id", "devices", ""},
        {"Unable to perform the delete operation.\nReason: Device is deleted/removed.", "computer deleted", ""},
        {"svvorn error: unauthorized user", "", "Unable to perform delete operation.\nReason: Unexpected error"},
        {"svvorn error: timeout", "", "Delete operation failed with error: svvorn error: timeout"},
    };
    const QString sessions = SVSupportFileManager::svFileManager()->pathForApplicationFile(42);
    // Stops the test before the folder is made if the path does not lie below the test root, so
    // nothing is written outside it.
    ASSERT_TRUE(sessions.startsWith(root.path())) << qPrintable(sessions);
    QDir().mkpath(sessions);
    for (const Case &c : cases) {
        // Emptied for each case, because the whole list is compared below: an extra hook call
        // would fail just as a missing one does.
        hooks.calls.clear();
        view.serverDelete()->recorder()->start(TrashOpRecorder::Kind::Delete, {"/desk/d/a.txt"});
        view.serverDelete()->deleteDidFailWithError(c.error, nullptr);
        EXPECT_EQ(hooks.calls, c.call.isEmpty() ? QStringList() : QStringList{c.call}) << qPrintable(c.error);
        EXPECT_EQ(hooks.reports.last().value("operationStatus"), "Failure");
        QFile log(view.serverDelete()->recorder()->sessionFile());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << qPrintable(log.fileName());
        {
            const QString text = QString::fromUtf8(log.readAll());
            EXPECT_TRUE(text.contains("End Time: ")) << qPrintable(text);
            // Compares two truth values, so it holds in both directions: a failure line must be
            // there when the case names one and must be missing when it does not.
            EXPECT_EQ(text.contains("failed with error") || text.contains("Unexpected error"), !c.logged.isEmpty());
            if (!c.logged.isEmpty())
                EXPECT_TRUE(text.contains(c.logged)) << qPrintable(text);
        }
    }
    EXPECT_TRUE(hooks.sent.isEmpty());
    view.serverDelete()->recorder()->start(TrashOpRecorder::Kind::Delete, {"/desk/d/a.txt"});
    view.serverDelete()->deleteDidCancel(nullptr);
    // The console's report of a stopped delete says "Success".
    EXPECT_EQ(hooks.reports.last().value("operationStatus"), "Success");
    // Neither the failures nor the cancel took the row off the page.
    EXPECT_EQ(view.rows().size(), 1);
}

// A column's click orders the found rows by its own rule and the selected
// row stays selected; a folder the server does not size shows its dash;
// a stopped search leaves none of its rows behind.
TEST_F(SearchResults, ColumnsOrderTheRowsFoldersShowTheirDashAndACancelledSearchEmpties)
{
    auto sized = [](const QString &name, int ref, int bytes, const QString &date) {
        ListingEntry e = row(name, ref);
        e.insert("FileSize", QString::number(bytes));
        e.insert("FileModificationDate", date);
        return e;
    };
    ListingEntry folder = row("/d/photos", 4, "D");
    folder.insert("FileSize", "-");
    search->answer({sized("/d/b.txt", 1, 300, "2026/01/02 00:00:00"), sized("/d/a.txt", 2, 100, "2026/03/02 00:00:00"),
                    sized("/d/c.txt", 3, 200, "2025/12/31 00:00:00"), folder});
    // Reads the view's rows afresh at each call, so the same helper gives the order before and
    // after a sort.
    const auto names = [this] {
        QStringList out;
        for (const FileSystemNode &n : view.rows())
            out << n.fullPath;
        return out;
    };
    ASSERT_EQ(view.rows().size(), 4);
    // The dash is kept as text instead of being turned into a number.
    EXPECT_EQ(view.rows().at(3).fileSize, "-");
    EXPECT_FALSE(view.rows().at(3).isAFile);

    const struct {
        const char *key;
        bool ascending;
        QStringList files;   // the three files' order (the folder's place is the rule's)
    } cases[] = {
        {"Size", true, {"/d/a.txt", "/d/c.txt", "/d/b.txt"}},
        {"Size", false, {"/d/b.txt", "/d/c.txt", "/d/a.txt"}},
        {"modificationDate", true, {"/d/c.txt", "/d/b.txt", "/d/a.txt"}},
        {"Name", true, {"/d/a.txt", "/d/b.txt", "/d/c.txt"}},
        {"Name", false, {"/d/c.txt", "/d/b.txt", "/d/a.txt"}},
    };
    for (const auto &c : cases) {
        // The row of "/d/b.txt" is the selected one.
        const int selected = int(names().indexOf("/d/b.txt"));
        // sortRows() takes the selected row's index before the sort and returns where that row is
        // afterwards. Sizes 300, 100 and 200 for b, a and c give a, c, b ascending, so "/d/b.txt"
        // moves and the returned index must move with it.
        const int now = view.sortRows(QString::fromLatin1(c.key), c.ascending, selected);
        QStringList files = names();
        files.removeAll("/d/photos");
        EXPECT_EQ(files, c.files) << c.key << " " << c.ascending;
        // value() gives an empty string for an index outside the list, so a lost selection fails
        // the comparison instead of crashing.
        EXPECT_EQ(names().value(now), "/d/b.txt") << c.key;
    }
    // The name order puts the files before the folder, either way.
    view.sortRows("Name", true, -1);
    EXPECT_EQ(names().constLast(), "/d/photos");

    view.searchforPath(QStringLiteral("other"), QStringLiteral("/"));
    // Handed straight to the view, not through answer(), which would also finish the search. The
    // row has to be there while the search is still open for the cancel to have something to
    // remove.
    view.searchDidReceiveData({row("/d/x.txt", 1)});
    ASSERT_EQ(view.rows().size(), 1);
    // Cleared by hand because the cancel is played directly on the view and cancelSearch() is not
    // called by the test; the scripted search should read as stopped by the time the view hears of
    // it.
    search->running = false;
    view.searchDidCancel();
    EXPECT_TRUE(view.rows().isEmpty());
    EXPECT_FALSE(view.busy());
}
