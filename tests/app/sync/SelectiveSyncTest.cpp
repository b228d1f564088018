// Selective sync: the selection's write-through and save decisions, and
// the window over the sync account's folder listing from the stand-in.
#include "LoginTestSupport.h"
#include "ScriptedAlertAsker.h"

#include "sync/SelectiveSyncSelection.h"
#include "sync/SelectiveSyncWindow.h"
#include "sync/SyncAccountSetup.h"
#include "sync/SyncFolderLinks.h"
#include "sync/SyncFiles.h"
#include "sync/SyncRESTListingController.h"
#include "sync/SyncTab.h"
#include "sync/SyncViewController.h"
#include "sync/SyncTreeViewController.h"

#include "HttpStandInTest.h"

#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "shared/ShareLinkRequest.h"
#include "signin/LoginFiles.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QTest>
#include <QLabel>
#include <QPushButton>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QTreeWidget>

namespace {

class SelectiveSync : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        addAccount(QStringLiteral("alice"), QStringLiteral("pw1"));
        startService();
        setSetting(QStringLiteral("SyncHost"), QStringLiteral("127.0.0.1:%1").arg(mService->port()));
        User *user = User::sharedUser();
        user->setUserName(QStringLiteral("alice"));
        user->setPassword(QStringLiteral("pw1"));
        user->setISDefaultKey(true);
        SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral("alice"));
        setPort(mService->port());
    }
    void setPort(int port)
    {
        ASSERT_TRUE(LoginFiles::writePrivatePlist(SyncFiles::path(AppFileCode::LoginDetailsFilePath),
                                            QVariantMap{{QStringLiteral("vornwebsrvrport"), QString::number(port)}}));
    }
    // Each listing's end, as "<path>+" or "<path>-".
    static void recordListings(SelectiveSyncWindow &window, QStringList &finished)
    {
        QObject::connect(&window, &SelectiveSyncWindow::listingFinished,
                         [&finished](const QString &path, bool ok) { finished.append(path + (ok ? "+" : "-")); });
    }
    // The sync account made and signed in, with folders in its store.
    void syncAccountWithFolders(const QStringList &folders)
    {
        SyncAccountSetup setup;
        struct Delegate : ScriptControllerDelegate {
            bool done = false;
            void didScriptControllerFinishedSuccessfully(const QVariant &, ScriptController *) override { done = true; }
            void connectionError(const QString &, ScriptController *) override { done = true; }
            void parsingFailedWithError(const QString &, ScriptController *) override { done = true; }
        } delegate;
        ScriptController create;
        create.setDelegate(&delegate);
        create.CreateSolvaneSyncAccount(QStringLiteral("alice"), QStringLiteral("pw1"), QStringLiteral("default"));
        ASSERT_TRUE(waitFor([&] { return delegate.done; }));
        bool written = false;
        QObject::connect(&setup, &SyncAccountSetup::syncDetailsWritten, [&] { written = true; });
        setup.startAfterSignIn();
        ASSERT_TRUE(waitFor([&] { return written; }));
        for (const QString &f : folders)
            ASSERT_TRUE(QDir().mkpath(store() + QStringLiteral("/sync.store1.example/alice-sync/files/") + f));
    }
};

QVariantMap states(std::initializer_list<std::pair<const char *, const char *>> list)
{
    QVariantMap map;
    for (const auto &[path, state] : list)
        map.insert(QLatin1String(path), QLatin1String(state));
    return map;
}

// Folders listed one below the other, each added to the tree with the
// state the listing rule gives it.
void listInto(SelectiveSyncSelection &s, SyncTreeViewController &tree, std::initializer_list<const char *> paths)
{
    for (const char *p : paths) {
        const QString path = QLatin1String(p);
        const QString parentPath = SelectiveSyncSelection::parentOf(path);
        const auto parent = parentPath == QLatin1String("/") ? tree.mRootItem() : tree.getNodeForPath(parentPath);
        const QString state = s.listed(path, QString::number(parent->checkState()));
        const auto node = SyncTreeViewNode::create(path, parent, state.toLongLong(), true, QString(), QString(), QString(), tree.map());
        QList<SyncTreeViewNode::Ptr> children = parent->children();
        children.append(node);
        parent->setChildren(children);
    }
}

} // namespace

TEST_F(SelectiveSync, WindowListsSavesAndTellsTheMonitor)
{
    syncAccountWithFolders({QStringLiteral("Photos/2020"), QStringLiteral("Photos Old"), QStringLiteral("Docs")});
    ScriptedAlertAsker asker;
    QStringList posted;
    SelectiveSyncWindow window(&asker, [&](const QString &key) { posted.append(key); });
    QStringList finished;
    recordListings(window, finished);
    window.initializers();
    window.show();
    EXPECT_EQ(window.tree()->topLevelItem(0)->text(0), QStringLiteral("Loading..."));
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    ASSERT_EQ(finished.first(), QStringLiteral("/+"));
    ASSERT_EQ(window.tree()->topLevelItemCount(), 3);
    EXPECT_EQ(window.tree()->topLevelItem(0)->text(0), QStringLiteral("Docs"));
    EXPECT_EQ(window.tree()->topLevelItem(2)->text(0), QStringLiteral("Photos Old"));
    // Opening a folder lists it.
    window.tree()->topLevelItem(1)->setExpanded(true);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 2; }));
    EXPECT_EQ(window.tree()->topLevelItem(1)->child(0)->text(0), QStringLiteral("2020"));
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/selective-sync.png")));

    // Unticking "Photos" unticks its subfolder, not "Photos Old".
    window.tree()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(window.selection().stateOf(QStringLiteral("/Photos/2020")), QStringLiteral("0"));
    EXPECT_EQ(window.selection().stateOf(QStringLiteral("/Photos Old")), QStringLiteral("1"));

    // A write that fails says why, tells the monitor nothing and leaves the
    // window with the clicks to save again (a folder where the file goes).
    const QString file = SyncFiles::path(AppFileCode::SelectiveSyncFilePath);
    ASSERT_TRUE(QFile::remove(file) && QDir().mkdir(file));
    asker.answers = {1, 1};
    window.okBtnAction();
    ASSERT_EQ(asker.asked.size(), 2);
    EXPECT_TRUE(asker.asked.at(1).message.startsWith(SelectiveSyncWindow::saveFailedText(QString())))
        << asker.asked.at(1).message.toStdString();
    EXPECT_GT(asker.asked.at(1).message.size(), SelectiveSyncWindow::saveFailedText(QString()).size());
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.saveButton()->isEnabled());
    ASSERT_TRUE(QDir().rmdir(file));

    asker.asked.clear();
    asker.answers = {1};
    window.okBtnAction();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, SelectiveSyncWindow::saveQuestion());
    EXPECT_EQ(SyncFiles::read(AppFileCode::SelectiveSyncFilePath),
              states({{"/Docs", "1"}, {"/Photos", "0"}, {"/Photos/2020", "0"}, {"/Photos Old", "1"}}));
    EXPECT_EQ(posted, QStringList{QStringLiteral("selectiveSyncPlistDidChange")});

    // Cancel restores the file's states.
    window.initializers();
    ASSERT_TRUE(waitFor([&] { return finished.size() == 3; }));
    window.tree()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    window.cancel();
    EXPECT_EQ(window.selection().stateOf(QStringLiteral("/Docs")), QStringLiteral("1"));
    EXPECT_EQ(posted.size(), 1);
}

// The window leaves the application usable and shows folder icons; a
// folder is listed once at a time, never while the top is being listed; a
// Refresh of the whole tree keeps the clicks not saved yet.
TEST_F(SelectiveSync, OneListingPerFolderAndARefreshKeepsUnsavedClicks)
{
    syncAccountWithFolders({QStringLiteral("Photos/2020"), QStringLiteral("Docs")});
    ScriptedAlertAsker asker;
    SelectiveSyncWindow window(&asker, [](const QString &) {});
    QStringList finished;
    recordListings(window, finished);
    EXPECT_EQ(window.windowModality(), Qt::NonModal);
    window.initializers();
    window.show();
    ASSERT_TRUE(waitFor([&] { return finished == QStringList{"/+"}; }));
    QTreeWidgetItem *photos = window.tree()->topLevelItem(1);
    ASSERT_EQ(photos->text(0), QStringLiteral("Photos"));
    EXPECT_FALSE(photos->icon(0).isNull());
    EXPECT_EQ(window.tree()->iconSize(), QSize(16, 16));

    // The top listed again: opening a folder meanwhile lists nothing.
    window.CheckForChangesInTree();
    photos->setExpanded(true);
    EXPECT_FALSE(window.isListing(QStringLiteral("/Photos")));
    ASSERT_TRUE(waitFor([&] { return finished.size() == 2; }));
    EXPECT_EQ(finished.last(), QStringLiteral("/+"));

    // Opened, closed and opened again before the answer: one listing.
    photos = window.tree()->topLevelItem(1);
    photos->setExpanded(true);
    EXPECT_TRUE(window.isListing(QStringLiteral("/Photos")));
    photos->setExpanded(false);
    photos->setExpanded(true);
    ASSERT_TRUE(waitFor([&] { return !window.isListing(QStringLiteral("/Photos")); }));
    EXPECT_EQ(finished.count(QStringLiteral("/Photos+")), 1);

    // A click not saved survives a Refresh of the whole tree.
    window.tree()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(window.selection().stateOf(QStringLiteral("/Docs")), QStringLiteral("0"));
    window.refreshNode(nullptr);
    ASSERT_TRUE(waitFor([&] { return finished.count(QStringLiteral("/+")) == 3; }));
    EXPECT_EQ(window.selection().stateOf(QStringLiteral("/Docs")), QStringLiteral("0"));
    EXPECT_EQ(window.tree()->topLevelItem(0)->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(window.saveButton()->isEnabled());
}

// A listing that answers after a refresh took its folder's row away still
// gives its folders their selection entries, and shows no row for them; a
// double click on an open folder closes it with every folder below.
TEST_F(SelectiveSync, ALateAnswerKeepsItsEntriesAndADoubleClickFoldsTheBranch)
{
    syncAccountWithFolders({QStringLiteral("Photos/2020/May")});
    SelectiveSyncWindow window(nullptr, [](const QString &) {});
    QStringList finished;
    recordListings(window, finished);
    window.initializers();
    window.show();
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    QTreeWidgetItem *photos = window.tree()->topLevelItem(0);
    photos->setExpanded(true);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 2; }));
    QTreeWidgetItem *year = photos->child(0);
    ASSERT_EQ(year->text(0), QStringLiteral("2020"));

    // 2020 opened, then "Photos" refreshed before 2020's answer.
    year->setExpanded(true);
    ASSERT_TRUE(window.isListing(QStringLiteral("/Photos/2020")));
    window.refreshNode(photos);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 4; }));
    EXPECT_TRUE(finished.contains(QStringLiteral("/Photos/2020+"))) << finished.join(u' ').toStdString();
    EXPECT_EQ(window.selection().stateOf(QStringLiteral("/Photos/2020/May")), QStringLiteral("1"));
    year = photos->child(0);
    ASSERT_TRUE(year);
    EXPECT_EQ(year->text(0), QStringLiteral("2020"));
    EXPECT_FALSE(year->isExpanded());

    // Open both levels, then a double click on "Photos" folds them both.
    year->setExpanded(true);
    ASSERT_TRUE(waitFor([&] { return !window.isListing(QStringLiteral("/Photos/2020")); }));
    ASSERT_TRUE(year->isExpanded() && photos->isExpanded());
    const Qt::CheckState before = photos->checkState(0);
    const QPoint at = window.tree()->visualItemRect(photos).center();
    // The row chosen first, as a user's pointer is on it before the
    // double click.
    QTest::mouseClick(window.tree()->viewport(), Qt::LeftButton, {}, at);
    QTest::qWait(50);
    QTest::mouseDClick(window.tree()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_FALSE(photos->isExpanded());
    EXPECT_FALSE(year->isExpanded());
    EXPECT_EQ(photos->checkState(0), before);
    QTest::mouseDClick(window.tree()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(photos->isExpanded());
    EXPECT_FALSE(year->isExpanded());
}

TEST_F(SelectiveSync, FailedListingSaysSo)
{
    syncAccountWithFolders({QStringLiteral("Docs")});
    setPort(1);
    SelectiveSyncWindow window(nullptr, {});
    bool done = false;
    QObject::connect(&window, &SelectiveSyncWindow::listingFinished, [&](const QString &, bool) { done = true; });
    window.initializers();
    ASSERT_TRUE(waitFor([&] { return done; }, 60000));
    EXPECT_EQ(window.message(), SelectiveSyncWindow::failureText());
    // The cause of the last failed attempt is traced by the listing, and
    // again by the window that hears of it.
    EXPECT_EQ(trace().count(QStringLiteral("Failed to fetch the details becoz of Connection refused")), 2)
        << trace().right(2000).toStdString();
}

// What a row shows, when "Save" may be pressed, the empty account, and a
// failed listing that takes the window away with one alert.
TEST_F(SelectiveSync, ColumnsSaveButtonEmptyAccountAndFailure)
{
    struct Text {
        const char *in, *out;
    };
    for (const Text &t : {Text{"2026/03/04 17:05:09", "03-04-2026 17:05"}, Text{"", ""}, Text{"04-03-2026", ""}})
        EXPECT_EQ(SelectiveSyncWindow::dateText(QLatin1String(t.in)), QLatin1String(t.out)) << t.in;
    for (const Text &t : {Text{"-", ""}, Text{"1", ""}, Text{"3", "3"}})
        EXPECT_EQ(SelectiveSyncWindow::versionText(QLatin1String(t.in)), QLatin1String(t.out)) << t.in;

    syncAccountWithFolders({});
    ScriptedAlertAsker asker;
    SelectiveSyncWindow window(&asker, {});
    QStringList finished;
    recordListings(window, finished);
    window.initializers();
    window.show();
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(window.tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(window.emptyLabel()->isVisible());

    ASSERT_TRUE(QDir().mkpath(store() + QStringLiteral("/sync.store1.example/alice-sync/files/Docs")));
    window.initializers();
    EXPECT_FALSE(window.emptyLabel()->isVisible());
    ASSERT_TRUE(waitFor([&] { return finished.size() == 2; }));
    ASSERT_EQ(window.tree()->topLevelItemCount(), 1);
    QTreeWidgetItem *docs = window.tree()->topLevelItem(0);
    EXPECT_EQ(window.tree()->headerItem()->text(2), QStringLiteral("Date Modified"));
    EXPECT_EQ(docs->text(1), QStringLiteral("-"));
    EXPECT_TRUE(QDateTime::fromString(docs->text(2), QStringLiteral("MM-dd-yyyy HH:mm")).isValid()) << qPrintable(docs->text(2));
    EXPECT_EQ(docs->text(3), QString());
    EXPECT_FALSE(window.saveButton()->isEnabled());
    docs->setCheckState(0, Qt::Unchecked);
    EXPECT_TRUE(window.saveButton()->isEnabled());

    // Opening the folder fails: the window closes, its change undone, and
    // one alert says so.
    setPort(1);
    docs->setExpanded(true);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 3; }, 60000));
    EXPECT_EQ(finished.last(), QStringLiteral("/Docs-"));
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.saveButton()->isEnabled());
    EXPECT_EQ(window.selection().stateOf(QStringLiteral("/Docs")), QStringLiteral("1"));
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, QStringLiteral("Unable to retrieve the contents. Try again."));
}

// The sync web server's certificate names its host, not its address: the
// retry to the address is checked against the host name.
TEST_F(SelectiveSync, RetryToTheAddressKeepsTheHostName)
{
    syncAccountWithFolders({QStringLiteral("Docs")});
    const QString ca = sourceDir() + QStringLiteral("/resources/testca/");
    std::unique_ptr<StandIn> named = StandIn::start(
        mRoot->path(), QStringLiteral("serve"),
        {QStringLiteral("--store"), store(), QStringLiteral("--cert"), ca + QStringLiteral("elsewhere-server.pem"),
         QStringLiteral("--key"), ca + QStringLiteral("elsewhere-server.key")});
    ASSERT_TRUE(named);
    setPort(named->port());
    struct Case {
        const char *host;
        bool ok;
    } cases[] = {{"elsewhere.invalid", true}, {"other.invalid", false}};
    for (const Case &c : cases) {
        QVariantMap details = SyncFiles::read(AppFileCode::SyncDetailsFilePath);
        details.insert(QStringLiteral("vornwebserver"), QLatin1String(c.host));
        details.insert(QStringLiteral("vornwebsrvrip"), QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(SyncFiles::write(AppFileCode::SyncDetailsFilePath, details));
        SyncRESTListingController listing;
        int outcome = 0;
        QObject::connect(&listing, &SyncRESTListingController::fileListingDidFinishSuccessfully, [&] { outcome = 1; });
        QObject::connect(&listing, &SyncRESTListingController::fileListingDidFailWithError, [&](const QString &) { outcome = -1; });
        listing.startListing();
        ASSERT_TRUE(waitFor([&] { return outcome != 0; }, 90000)) << c.host;
        EXPECT_EQ(outcome == 1, c.ok) << c.host;
        if (c.ok) {
            ASSERT_EQ(listing.fileList().size(), 1);
            EXPECT_EQ(listing.fileList().first().toMap().value(QStringLiteral("FileName")), QStringLiteral("/Docs"));
        }
    }
}

TEST_F(SelectiveSync, ViewOnWebAndOpenFolder)
{
    syncAccountWithFolders({QStringLiteral("Docs"), QStringLiteral("Photos Old")});
    const QString folder = SyncFolderLinks::syncFolderForUser();
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Docs")));
    SelectiveSyncWindow window(nullptr, {});
    QList<QUrl> opened;
    window.setUrlOpener([&](const QUrl &url) { opened.append(url); });
    bool listed = false;
    QObject::connect(&window, &SelectiveSyncWindow::listingFinished, [&](const QString &, bool) { listed = true; });
    window.initializers();
    ASSERT_TRUE(waitFor([&] { return listed; }));
    ASSERT_EQ(window.tree()->topLevelItemCount(), 2);
    QTreeWidgetItem *docs = window.tree()->topLevelItem(0);
    QTreeWidgetItem *old = window.tree()->topLevelItem(1);

    // The menu: with no row only "Refresh"; "Open folder" only for a local copy.
    auto enabled = [&](QTreeWidgetItem *item) {
        std::unique_ptr<QMenu> menu(window.contextMenuFor(item));
        QStringList names;
        for (QAction *a : menu->actions())
            if (a->isEnabled())
                names.append(a->text());
        return names;
    };
    EXPECT_EQ(enabled(nullptr), QStringList{QStringLiteral("Refresh")});
    EXPECT_EQ(enabled(docs), (QStringList{QStringLiteral("View on web"), QStringLiteral("Open folder"), QStringLiteral("Refresh")}));
    EXPECT_EQ(enabled(old), (QStringList{QStringLiteral("View on web"), QStringLiteral("Refresh")}));

    EXPECT_TRUE(window.openFolder(docs));
    EXPECT_FALSE(window.openFolder(old));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl::fromLocalFile(folder + QStringLiteral("/Docs")));

    // View on web: the token call for the folder, then its page; the window stays usable meanwhile.
    EXPECT_EQ(window.webRequest()->browseSyncFolderBody(QStringLiteral("/Photos Old")),
              QByteArray("uid=alice&pwd=pw1&op_type=browseFolder&folderPaths=%2FPhotos%20Old&from=sync"));
    bool finished = false;
    QObject::connect(window.webRequest(), &ShareLinkRequest::finished, [&](bool) { finished = true; });
    window.viewOnWeb(old);
    EXPECT_TRUE(window.webRequest()->isBusy());
    ASSERT_TRUE(waitFor([&] { return finished; }));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.last().path(), QStringLiteral("/solvane/desktop/Auto"));
    EXPECT_TRUE(opened.last().query().startsWith(QStringLiteral("token="))) << opened.last().toString().toStdString();
    EXPECT_EQ(requests(QStringLiteral("/solvane/desktop/getToken")), 1);
}

TEST(SyncFolderLinksPaths, StayInsideTheSyncFolder)
{
    TestRoot root;
    const QString sync = root.makeDir(QStringLiteral("/home/u/Cirrane"));
    root.makeDir(QStringLiteral("/home/u/Cirrane/Docs"));
    root.makeDir(QStringLiteral("/home/u/Cirrane2"));
    ASSERT_TRUE(QFile::link(root.file(QStringLiteral("/home/u")), sync + QStringLiteral("/Out")));
    struct Case {
        const char *path;
        const char *local;   // relative to the sync folder; null: refused
    } cases[] = {
        {"/Docs", "/Docs"},
        {"/Docs/../Docs", "/Docs"},
        {"/", ""},
        {"/../Cirrane2", nullptr},
        {"/Docs/../../Cirrane2", nullptr},
        {"/Out", nullptr},       // a link leading out of the folder
        {"/Out/Cirrane2", nullptr},
    };
    for (const Case &c : cases) {
        const QString local = SyncFolderLinks::localFolder(QLatin1String(c.path), sync);
        EXPECT_EQ(local, c.local ? sync + QLatin1String(c.local) : QString()) << c.path;
    }
    EXPECT_TRUE(SyncFolderLinks::canOpen(QStringLiteral("/Docs"), sync));
    EXPECT_FALSE(SyncFolderLinks::canOpen(QStringLiteral("/Gone"), sync));
    EXPECT_FALSE(SyncFolderLinks::canOpen(QStringLiteral("/Docs"), QString()));
    EXPECT_EQ(SyncFolderLinks::webPath(QStringLiteral("/Photos/2020")), QStringLiteral("/Photos/2020"));
}

TEST(SyncListingReplies, Cases)
{
    struct Case {
        const char *name;
        QByteArray reply;
        bool ok;
        QStringList folders;
    } cases[] = {
        {"folders only, named by resname",
         "<tree message=\"SUCCESS\"><item resname=\"A\" restype=\"0\" ver=\"-\" size=\"-\"/>"
         "<item resname=\"f.txt\" restype=\"1\" ver=\"1\" size=\"3\"/></tree>",
         true, {QStringLiteral("/Top/A")}},
        {"empty folder", "<tree message=\"SUCCESS\" desc=\"\"/>", true, {}},
        {"refusal", "<tree message=\"ERROR\" desc=\"PATH NOT FOUND\"/>", false, {}},
        {"no tree", "<root><login message=\"SUCCESS\"/></root>", false, {}},
        {"not XML", "SUCCESS", false, {}},
        {"a name that leaves the folder", "<tree><item resname=\"..\" restype=\"0\" ver=\"-\" size=\"-\"/></tree>", true, {}},
        {"folders without a size or a version",
         "<tree><item resname=\"NoSize\" restype=\"0\" ver=\"-\"/><item resname=\"NoVer\" restype=\"0\" size=\"-\"/>"
         "<item resname=\"B\" restype=\"0\" ver=\"-\" size=\"-\" thumb=\"1\"/></tree>",
         true, {QStringLiteral("/Top/B")}},
    };
    for (const Case &c : cases) {
        QString error;
        const QVariantList list = SyncRESTListingController::readReply(c.reply, QStringLiteral("/Top"), &error);
        EXPECT_EQ(error.isEmpty(), c.ok) << c.name;
        QStringList names;
        for (const QVariant &v : list)
            names.append(v.toMap().value(QStringLiteral("FileName")).toString());
        EXPECT_EQ(names, c.folders) << c.name;
    }
    // Without "lmd" the record has neither a date nor a thumbnail state.
    QString error;
    const QVariantList b = SyncRESTListingController::readReply(
        "<tree><item resname=\"B\" restype=\"0\" ver=\"-\" size=\"-\" thumb=\"1\"/></tree>", QStringLiteral("/"), &error);
    ASSERT_EQ(b.size(), 1);
    EXPECT_EQ(b.first().toMap().keys(), (QStringList{QStringLiteral("FileName"), QStringLiteral("FileSize"),
                                                    QStringLiteral("FileType"), QStringLiteral("VersionInfo")}));
}

TEST_F(SelectiveSync, SelectionWriteThroughAndSaveDecisions)
{
    SelectiveSyncSelection s;
    s.load();
    for (const char *p : {"/A", "/B", "/Photos", "/Photos Old"})
        s.listed(QLatin1String(p), QString());
    s.listed(QStringLiteral("/A/x"), QStringLiteral("1"));
    s.listed(QStringLiteral("/A/x/deep"), QStringLiteral("1"));
    s.listed(QStringLiteral("/A/y"), QStringLiteral("1"));
    // A new folder under an unselected one starts unselected.
    EXPECT_TRUE(s.shouldPromptSaveAlert());   // folders listed since the last save
    ASSERT_TRUE(s.save());
    EXPECT_FALSE(s.shouldPromptSaveAlert());
    EXPECT_FALSE(s.didStatusChanged());

    struct Step {
        const char *path;
        const char *state;
        QVariantMap expected;   // the paths that matter after the click
    } steps[] = {
        // U1: unticking one subfolder leaves its parent partly selected.
        {"/A/x", "0", states({{"/A", "-1"}, {"/A/x", "0"}, {"/A/x/deep", "0"}, {"/A/y", "1"}})},
        // C1: ticking it again with every sibling ticked ticks the parent.
        {"/A/x", "1", states({{"/A", "1"}, {"/A/x", "1"}, {"/A/x/deep", "1"}, {"/A/y", "1"}})},
        // C2/U2 by folder boundary: "/Photos Old" is not below "/Photos".
        {"/Photos", "0", states({{"/Photos", "0"}, {"/Photos Old", "1"}})},
        {"/A", "0", states({{"/A", "0"}, {"/A/x", "0"}, {"/A/x/deep", "0"}, {"/A/y", "0"}})},
    };
    for (const Step &step : steps) {
        s.toggle(QLatin1String(step.path), QLatin1String(step.state));
        for (auto it = step.expected.begin(); it != step.expected.end(); ++it)
            EXPECT_EQ(s.stateOf(it.key()), it.value().toString()) << step.path << " " << step.state << " " << it.key().toStdString();
    }
    EXPECT_TRUE(s.shouldPromptSaveAlert());   // "1" in the file, "0" now
    s.listed(QStringLiteral("/A/z"), s.stateOf(QStringLiteral("/A")));
    EXPECT_EQ(s.stateOf(QStringLiteral("/A/z")), QStringLiteral("0"));
    s.resetChanges();
    EXPECT_EQ(s.stateOf(QStringLiteral("/A")), QStringLiteral("1"));
    EXPECT_EQ(s.stateOf(QStringLiteral("/Photos")), QStringLiteral("1"));
    // Listed after the last save: its nearest saved folder decides.
    EXPECT_EQ(s.stateOf(QStringLiteral("/A/z")), QStringLiteral("1"));
    // Clicking twice changes nothing to save.
    SelectiveSyncSelection t;
    t.load();
    t.toggle(QStringLiteral("/B"), QStringLiteral("0"));
    t.toggle(QStringLiteral("/B"), QStringLiteral("1"));
    EXPECT_FALSE(t.didStatusChanged());
    EXPECT_FALSE(t.shouldPromptSaveAlert());
}

// A folder listed again: an entry of "0" or "-1" decides, any other text
// leaves the folder as the folder above gives it, and the entry stays.
TEST_F(SelectiveSync, AnExistingEntryDecidesOnlyWhenUnselectedOrPartly)
{
    ASSERT_TRUE(SyncFiles::write(AppFileCode::SelectiveSyncFilePath,
                                 states({{"/P/zero", "0"}, {"/P/mixed", "-1"}, {"/P/one", "1"}, {"/P/odd", "2"}, {"/odd", "x"}})));
    const struct {
        const char *path;
        const char *parentState;
        const char *shown;
    } cases[] = {
        {"/P/zero", "1", "0"},  {"/P/mixed", "1", "-1"}, {"/P/one", "0", "0"}, {"/P/one", "1", "1"},
        {"/P/odd", "0", "0"},   {"/P/odd", "-1", "1"},   {"/odd", "0", "1"},   {"/P/new", "0", "0"},
    };
    for (const auto &c : cases) {
        SelectiveSyncSelection s;
        s.load();
        EXPECT_EQ(s.listed(QLatin1String(c.path), QLatin1String(c.parentState)), QLatin1String(c.shown))
            << c.path << " under " << c.parentState;
        // Only a folder never listed gets an entry; the others' stay as stored.
        EXPECT_EQ(s.didStatusChanged(), QString::fromLatin1(c.path) == QLatin1String("/P/new")) << c.path;
    }
}

// Cancel: a folder listed since the last save with no saved folder above
// it below the top takes the top's own state.
TEST_F(SelectiveSync, CancelFallsBackToTheTopsStateForFoldersListedSinceTheSave)
{
    const struct {
        const char *clicked;
        qint64 rootBefore;
        const char *a;
        const char *ab;
    } cases[] = {
        // The only top folder unselected: the top is unselected, so the
        // folder below it stays so while the top folder comes back.
        {"/A", 0, "1", "0"},
        // Its subfolder unselected: the top is partly selected, so the
        // subfolder returns from "0" to "1"; "/A" ("-1") is left alone.
        {"/A/b", -1, "-1", "1"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(SyncFiles::write(AppFileCode::SelectiveSyncFilePath, {}));
        SelectiveSyncSelection s;
        s.load();
        SyncTreeViewController tree;
        tree.setRootNodeWithPath(QStringLiteral("/"));
        listInto(s, tree, {"/A", "/A/b"});
        s.toggleCheckBoxStateOfNode(tree, tree.getNodeForPath(QLatin1String(c.clicked)));
        ASSERT_EQ(tree.mRootItem()->checkState(), c.rootBefore) << c.clicked;
        s.resetChanges(tree);
        EXPECT_EQ(s.stateOf(QStringLiteral("/A")), QLatin1String(c.a)) << c.clicked;
        EXPECT_EQ(s.stateOf(QStringLiteral("/A/b")), QLatin1String(c.ab)) << c.clicked;
        EXPECT_EQ(QString::number(tree.getNodeForPath(QStringLiteral("/A/b"))->checkState()), QLatin1String(c.ab)) << c.clicked;
    }
}

TEST(SelectiveSyncOrder, SiblingsNumericCaseInsensitiveThenBinary)
{
    QStringList names{QStringLiteral("/b10"), QStringLiteral("/B2"), QStringLiteral("/a"), QStringLiteral("/A"),
                      QStringLiteral("/Photos Old"), QStringLiteral("/Photos")};
    SyncTreeViewController::sortSiblings(names);
    EXPECT_EQ(names, (QStringList{QStringLiteral("/A"), QStringLiteral("/a"), QStringLiteral("/B2"), QStringLiteral("/b10"),
                                  QStringLiteral("/Photos"), QStringLiteral("/Photos Old")}));
}

TEST_F(SelectiveSync, ClickOnTheTreeWritesThroughAndTheTreeShowsTheList)
{
    SelectiveSyncSelection s;
    s.load();
    SyncTreeViewController tree;
    tree.setRootNodeWithPath(QStringLiteral("/"));
    // /A/B/c opened down to c; /A/B/c/never stored but not listed this time.
    listInto(s, tree, {"/A", "/A/B", "/A/B/c"});
    s.listed(QStringLiteral("/A/B/c/never"), QStringLiteral("1"));
    s.showIn(tree);
    EXPECT_EQ(tree.mRootItem()->checkState(), 1);

    // The only listed subfolder unselected: every folder above it partly
    // selected, in the list and in the tree; the stored folder below it too.
    s.toggleCheckBoxStateOfNode(tree, tree.getNodeForPath(QStringLiteral("/A/B/c")));
    for (const auto &[path, state] : {std::pair{"/A", -1}, {"/A/B", -1}, {"/A/B/c", 0}}) {
        EXPECT_EQ(s.stateOf(QLatin1String(path)), QString::number(state)) << path;
        EXPECT_EQ(tree.getNodeForPath(QLatin1String(path))->checkState(), state) << path;
    }
    EXPECT_EQ(s.stateOf(QStringLiteral("/A/B/c/never")), QStringLiteral("0"));
    EXPECT_EQ(tree.mRootItem()->checkState(), -1);
    // Selected again: all selected up to the top.
    s.toggleCheckBoxStateOfNode(tree, tree.getNodeForPath(QStringLiteral("/A/B/c")));
    EXPECT_EQ(tree.getNodeForPath(QStringLiteral("/A"))->checkState(), 1);
    EXPECT_EQ(s.stateOf(QStringLiteral("/A/B/c/never")), QStringLiteral("1"));

    // Cancel: the file's states (nothing saved yet: listed rows fall back
    // to selected) in the list and the tree.
    ASSERT_TRUE(s.save());
    s.toggleCheckBoxStateOfNode(tree, tree.getNodeForPath(QStringLiteral("/A")));
    EXPECT_EQ(tree.getNodeForPath(QStringLiteral("/A/B/c"))->checkState(), 0);
    s.resetChanges(tree);
    for (const char *path : {"/A", "/A/B", "/A/B/c"})
        EXPECT_EQ(tree.getNodeForPath(QLatin1String(path))->checkState(), 1) << path;
    EXPECT_FALSE(s.didStatusChanged());
}

// A folder shown unselected because the folder above it is, though its
// own entry says "1": the folders listed below it show what it shows, and
// a click elsewhere leaves all three rows as they are.
TEST_F(SelectiveSync, ListedFoldersFollowWhatTheirFolderShowsAndAClickRepaintsOnlyWhatItChanged)
{
    syncAccountWithFolders({QStringLiteral("A/B/C"), QStringLiteral("D")});
    ASSERT_TRUE(SyncFiles::write(AppFileCode::SelectiveSyncFilePath, states({{"/A", "0"}, {"/A/B", "1"}})));
    SelectiveSyncWindow window(nullptr, {});
    QStringList finished;
    recordListings(window, finished);
    window.initializers();
    window.show();
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    QTreeWidgetItem *a = window.tree()->topLevelItem(0);
    QTreeWidgetItem *d = window.tree()->topLevelItem(1);
    ASSERT_EQ(a->text(0), "A");
    a->setExpanded(true);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 2; }));
    QTreeWidgetItem *b = a->child(0);
    ASSERT_EQ(b->text(0), "B");
    b->setExpanded(true);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 3; }));
    ASSERT_EQ(finished, (QStringList{"/+", "/A+", "/A/B+"}));
    QTreeWidgetItem *c = b->child(0);
    ASSERT_EQ(c->text(0), "C");
    const auto shown = [&] {
        return QList<Qt::CheckState>{a->checkState(0), b->checkState(0), c->checkState(0), d->checkState(0)};
    };
    using L = QList<Qt::CheckState>;
    EXPECT_EQ(shown(), (L{Qt::Unchecked, Qt::Unchecked, Qt::Unchecked, Qt::Checked}));
    EXPECT_EQ(window.selection().stateOf("/A/B"), "1") << "an old entry stays as stored";
    EXPECT_EQ(window.selection().stateOf("/A/B/C"), "0");

    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/selective-sync-inherited.png")));
    // "D" unticked: only "D" (and the top) change.
    d->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(shown(), (L{Qt::Unchecked, Qt::Unchecked, Qt::Unchecked, Qt::Unchecked}));
    EXPECT_EQ(window.model().getNodeForPath("/A/B")->checkState(), 0);
    // "D" ticked again: still nothing else moves.
    d->setCheckState(0, Qt::Checked);
    EXPECT_EQ(shown(), (L{Qt::Unchecked, Qt::Unchecked, Qt::Unchecked, Qt::Checked}));
    // "C" ticked: the folders above it follow, as its click changed them.
    c->setCheckState(0, Qt::Checked);
    EXPECT_EQ(shown(), (L{Qt::Checked, Qt::Checked, Qt::Checked, Qt::Checked}));
    EXPECT_EQ(window.selection().stateOf("/A"), "1");
}

// The tab keeps the window and its tree between openings; closing it
// without "Save" restores the saved states. The monitor's
// "updateSelectiveSyncUI" makes the next opening list the top folder
// again, the selection kept; after a failed listing the next opening reads
// and lists everything anew.
TEST_F(SelectiveSync, TheTabKeepsTheWindowAndListsAgainOnTheMonitorsNotice)
{
    syncAccountWithFolders({QStringLiteral("Docs"), QStringLiteral("Docs/inner")});
    const QString bus = Paths::standardize(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
    QDir().mkpath(bus);
    ScriptedAlertAsker asker;
    AlertAsker::install(&asker);
    SyncTab tab;
    SyncViewController *page = tab.page();
    page->resize(640, 360);
    page->show();
    auto *button = page->findChild<QPushButton *>(QStringLiteral("mSelectiveSyncButton"));
    ASSERT_TRUE(button);
    button->click();
    QPointer<SelectiveSyncWindow> window = page->selectiveSyncWindow();
    ASSERT_TRUE(window);
    QStringList finished;
    QObject::connect(window, &SelectiveSyncWindow::listingFinished,
                     [&](const QString &path, bool ok) { finished.append(path + (ok ? "+" : "-")); });
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    const auto names = [&] {
        QStringList out;
        for (int i = 0; i < window->tree()->topLevelItemCount(); ++i)
            out << window->tree()->topLevelItem(i)->text(0);
        return out;
    };
    const auto docs = [&] { return window->tree()->topLevelItem(0)->checkState(0); };
    ASSERT_EQ(names(), QStringList{"Docs"});
    // "Docs" unticked and "No" at the question: nothing written, and the
    // next opening shows the edit with "Save" still offered.
    window->tree()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    asker.answers = {0};
    window->okBtnAction();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(SyncFiles::read(AppFileCode::SelectiveSyncFilePath).isEmpty());
    button->click();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(docs(), Qt::Unchecked);
    EXPECT_EQ(window->selection().stateOf("/Docs"), "0");
    EXPECT_TRUE(window->saveButton()->isEnabled());
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(window->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/selective-sync-after-no.png")));
    // Now saved.
    asker.answers = {1};
    window->okBtnAction();
    ASSERT_FALSE(window->isVisible());
    EXPECT_EQ(SyncFiles::read(AppFileCode::SelectiveSyncFilePath).value("/Docs").toString(), "0");

    // A folder made on the web: the next opening shows the same window and
    // tree, nothing listed; its open folder stays open.
    ASSERT_TRUE(QDir().mkpath(store() + QStringLiteral("/sync.store1.example/alice-sync/files/Music")));
    button->click();
    EXPECT_EQ(page->selectiveSyncWindow(), window.data());
    EXPECT_EQ(names(), QStringList{"Docs"}) << "listed again at an opening";
    window->tree()->topLevelItem(0)->setExpanded(true);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 2; }));
    // Ticked again and the window closed: the saved state comes back.
    window->tree()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(window->saveButton()->isEnabled());
    window->close();
    EXPECT_EQ(docs(), Qt::Unchecked);
    EXPECT_FALSE(window->saveButton()->isEnabled());
    button->click();
    EXPECT_EQ(names(), QStringList{"Docs"});
    EXPECT_EQ(window->tree()->topLevelItem(0)->child(0)->text(0), "inner") << "the opened folder stays as it was";
    window->close();

    ASSERT_GE(NotificationBus::post(bus, QStringLiteral("updateSelectiveSyncUI")), 1);
    ASSERT_TRUE(waitFor([&] { return window->shouldRefreshSWindow(); }));
    EXPECT_EQ(names(), QStringList{"Docs"}) << "the notice alone lists nothing";
    button->click();
    EXPECT_FALSE(window->shouldRefreshSWindow());
    ASSERT_TRUE(waitFor([&] { return finished.size() == 3; }));
    EXPECT_EQ(finished.last(), "/+");
    EXPECT_EQ(names(), (QStringList{"Docs", "Music"}));
    EXPECT_EQ(docs(), Qt::Unchecked) << "the selection keeps its entries";
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(window->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/selective-sync-listed-again.png")));

    // A failed listing takes the window away; the next opening reads and
    // lists everything anew.
    setPort(1);
    window->tree()->topLevelItem(1)->setExpanded(true);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 4; }, 60000));
    EXPECT_TRUE(window->listingFailed());
    EXPECT_FALSE(window->isVisible());
    setPort(mService->port());
    button->click();
    ASSERT_EQ(names(), QStringList{"Loading..."});
    ASSERT_TRUE(waitFor([&] { return finished.size() == 5; }));
    EXPECT_EQ(finished.last(), "/+");
    EXPECT_FALSE(window->listingFailed());
    EXPECT_EQ(names(), (QStringList{"Docs", "Music"}));
    EXPECT_EQ(docs(), Qt::Unchecked) << "the saved selection read again";
    AlertAsker::install(nullptr);
}
