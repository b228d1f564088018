// The Restore tab across a sign-out: the running listings stop, and the
// same account signed in again gets its tree listed anew instead of a tree
// that asks for nothing more. And while its tree is replaced or a folder
// listed again: a folder gets one listing at a time, nothing is fetched
// while the model is being reset, and a row that goes takes its loading
// mark with it.
#include "RemoteViewController.h"
#include "RestorePage.h"
#include "SelectionTreeModel.h"
#include "TestRoot.h"
#include "TreeViewController.h"
#include "user/User.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
// A deduplicating storage-service account listed over the web interface.
struct WebListingHooks : RestoreTabHooks {
    QString userName() const override { return QStringLiteral("ann@example.com"); }
    bool isVornUser() const override { return true; }
    bool isDedupServer() const override { return true; }
    bool shouldRunRUZCommand() const override { return false; }
    void logOutOnAccountCancel() override {}
    void showEncryptionVerificationFailed() override {}
};

bool waitUntil(const std::function<bool()> &done, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}
// A web server that takes the connection and never answers, the signed-in
// account's: a listing runs until something stops it.
struct SilentAccount {
    SilentAccount()
    {
        listening = server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                held.emplace_back(s);
                ++accepted;
            }
        });
        User::sharedUser()->setUserName(QStringLiteral("ann@example.com"));
        User::sharedUser()->setWebServerAddress(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    }
    ~SilentAccount()
    {
        User::sharedUser()->setWebServerAddress(QString());
        User::sharedUser()->setUserName(QString());
    }
    QTcpServer server;
    bool listening = false;
    std::vector<std::unique_ptr<QTcpSocket>> held;
    int accepted = 0;
};

// A tree source whose folders the test lists by hand, as the Restore tab's
// controller does with a listing's answer.
class HandListedSource : public SelectionTreeSource {
public:
    HandListedSource() { mTree.setRootNodeWithPath(QString()); }
    TreeViewController *mController() override { return &mTree; }
    void fetchchildrenForItem(TreeViewNode *node) override { fetched << node; }
    // The folder's rows replaced by children (a listing's answer).
    void list(TreeViewNode *folder, const QList<TreeNodePtr> &children)
    {
        if (!folder->childList().isEmpty()) {
            emit childrenAboutToBeRemoved(folder);
            folder->children().clear();
            emit childrenRemoved();
        }
        emit childrenAboutToBeInserted(folder, int(children.size()));
        folder->children() = children;
        emit childrenInserted(folder);
    }
    TreeNodePtr folder(const QString &name, TreeViewNode *parent)
    {
        return mTree.createNode(name, parent, 0, true, QString(), QString(), QVariant());
    }
    QList<TreeViewNode *> fetched;
    TreeViewController mTree;
    bool mCancelAllOperation() const override { return false; }
};
} // namespace

TEST(RestoreSignOut, ASignOutStopsTheListingsAndTheSameAccountIsListedAgain)
{
    TestRoot root;
    SilentAccount account;
    ASSERT_TRUE(account.listening);
    int &accepted = account.accepted;

    WebListingHooks hooks;
    RemoteViewController controller;
    controller.setHooks(&hooks);
    RestorePage page(&controller);
    page.resize(900, 600);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return controller.listersRunning() == 1 && accepted >= 1; }))
        << controller.listersRunning() << " " << accepted;

    controller.cancelListings();
    EXPECT_EQ(controller.listersRunning(), 0);
    EXPECT_TRUE(controller.needsInitializers());
    // The tree asks for no folder while nobody is signed in.
    EXPECT_FALSE(page.model()->canFetchMore(QModelIndex()));
    controller.fetchchildrenForItem(controller.mController()->mRootItem());
    EXPECT_EQ(controller.listersRunning(), 0);

    // The same account signs in again and the tab comes forward: a new
    // request reaches the server. A listing may open more than one
    // connection, and one of the stopped listing's may still be queued, so
    // the count is taken once that has settled.
    waitUntil([] { return false; }, 500);
    const int before = accepted;
    page.hide();
    page.show();
    EXPECT_FALSE(controller.needsInitializers());
    ASSERT_TRUE(waitUntil([&] { return controller.listersRunning() == 1 && accepted > before; }))
        << controller.listersRunning() << " " << accepted << " " << before;
    controller.cancelListings();
}

// The page's tree replaced while a view lays itself out in the middle (a
// widget of the page shown meanwhile): the new root is listed once, by the
// fetch after the reset. Two listings of the root would both answer, the
// second replacing the rows the user had opened under the first.
TEST(RestoreTreeLoading, ATreeReplacedWhileTheViewLaysOutListsItsRootOnce)
{
    TestRoot root;
    SilentAccount account;
    ASSERT_TRUE(account.listening);

    WebListingHooks hooks;
    RemoteViewController controller;
    controller.setHooks(&hooks);
    RestorePage page(&controller);
    page.resize(900, 600);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return controller.listersRunning() == 1; })) << controller.listersRunning();

    // What a view laid out during the reset does: it asks for the root.
    bool askedDuringReset = false;
    const auto during = QObject::connect(&controller, &SelectionTreeSource::treeAboutToBeReplaced, [&] {
        askedDuringReset = page.model()->canFetchMore(QModelIndex());
        page.model()->fetchMore(QModelIndex());
    });
    // And the page redraws only once the tree is whole again.
    int redrawsDuringReset = 0;
    bool resetting = false;
    QObject::connect(&controller, &SelectionTreeSource::treeAboutToBeReplaced, [&] { resetting = true; });
    QObject::connect(&controller, &SelectionTreeSource::treeReplaced, [&] { resetting = false; });
    QObject::connect(&controller, &RemoteViewController::changed, [&] { redrawsDuringReset += resetting ? 1 : 0; });

    controller.refresh();
    page.model()->fetchMore(QModelIndex());
    EXPECT_FALSE(askedDuringReset);
    EXPECT_EQ(redrawsDuringReset, 0);
    EXPECT_EQ(controller.listersRunning(), 1);

    // A folder asked for again while its listing runs: the latest stays.
    QObject::disconnect(during);
    controller.fetchFilesFromServerAtPath(QString(), false);
    EXPECT_EQ(controller.listersRunning(), 1);
    controller.fetchFilesFromServerAtPath(QStringLiteral("docs"), false);
    EXPECT_EQ(controller.listersRunning(), 2);

    controller.cancelListings();
}

// A folder listed again while a row under it was still loading: the new
// row (here made at the old row's very address, as the allocator may do)
// is not taken for one already loading, and is listed when opened.
TEST(RestoreTreeLoading, ARowListedAgainAtAFreedRowsAddressIsFetchedAgain)
{
    HandListedSource source;
    SelectionTreeModel model(&source);
    TreeViewNode *top = source.mTree.mRootItem();
    ASSERT_TRUE(model.canFetchMore(QModelIndex()));
    model.fetchMore(QModelIndex());
    TreeNodePtr docs = source.folder(QStringLiteral("docs"), top);
    source.list(top, {docs});
    const QModelIndex docsRow = model.index(0, 0);
    ASSERT_TRUE(model.canFetchMore(docsRow));
    model.fetchMore(docsRow);
    EXPECT_FALSE(model.canFetchMore(docsRow)) << "one request per folder";

    // The top listed again before docs answered; the same node object
    // stands for a new row made where the old one was.
    source.list(top, {});
    source.list(top, {docs});
    EXPECT_TRUE(model.canFetchMore(model.index(0, 0)));
    model.fetchMore(model.index(0, 0));
    EXPECT_EQ(source.fetched.count(docs.get()), 2);
}

// The top asked for before anyone is signed in: no listing starts, and the
// top is not left marked as loading (nothing would ask for it again); once
// the account is there the next ask lists it.
TEST(RestoreTreeLoading, AFetchThatCannotStartLeavesTheRowFetchable)
{
    TestRoot root;
    SilentAccount account;
    ASSERT_TRUE(account.listening);
    struct NotYetSignedIn : WebListingHooks {
        QString name;
        QString userName() const override { return name; }
    } hooks;
    RemoteViewController controller;
    controller.setHooks(&hooks);
    controller.initializers();
    SelectionTreeModel model(&controller);
    ASSERT_TRUE(model.canFetchMore(QModelIndex()));
    model.fetchMore(QModelIndex());
    EXPECT_EQ(controller.listersRunning(), 0);
    EXPECT_FALSE(model.isLoading(QModelIndex()));
    EXPECT_TRUE(model.canFetchMore(QModelIndex()));

    hooks.name = QStringLiteral("ann@example.com");
    model.fetchMore(QModelIndex());
    EXPECT_EQ(controller.listersRunning(), 1);
    EXPECT_TRUE(model.isLoading(QModelIndex()));
    controller.cancelListings();
}
