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
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
// A deduplicating storage-service account listed over the web interface
// (or, with dedup off, one that lists without a device).
struct WebListingHooks : RestoreTabHooks {
    bool dedup = true;
    QString userName() const override { return QStringLiteral("ann@example.com"); }
    bool isVornUser() const override { return true; }
    bool isDedupServer() const override { return dedup; }
    bool shouldRunRUZCommand() const override { return false; }
    void logOutOnAccountCancel() override {}
    void showEncryptionVerificationFailed() override {}
};

// The storage utility the sign-in's listing runs, as a script under the
// test's root: each run adds a line to its log, then prints what the test
// gave it (nothing: it keeps running until stopped).
struct ListingUtility {
    ListingUtility(const TestRoot &root, const QByteArray &reply = QByteArray())
        : log(root.file(QStringLiteral("/usr/lib/solvane/listing-utility.log")))
    {
        QByteArray script = "#!/bin/sh\necho run >> '" + QFile::encodeName(log) + "'\n";
        script += reply.isEmpty() ? QByteArray("exec sleep 120\n") : "cat <<'EOF'\n" + reply + "\nEOF\n";
        const QString path = root.writeFile(QStringLiteral("/usr/lib/solvane/svvorn"), script);
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    int runs() const
    {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }
    QString log;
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
    // The sign-in's listing: the utility, which runs until stopped.
    ListingUtility utility(root);

    WebListingHooks hooks;
    RemoteViewController controller;
    controller.setHooks(&hooks);
    RestorePage page(&controller);
    page.resize(900, 600);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return controller.listersRunning() == 1 && utility.runs() == 1; }))
        << controller.listersRunning() << " " << utility.runs();

    controller.cancelListings();
    EXPECT_EQ(controller.listersRunning(), 0);
    EXPECT_TRUE(controller.needsInitializers());
    // The tree asks for no folder while nobody is signed in.
    EXPECT_FALSE(page.model()->canFetchMore(QModelIndex()));
    controller.fetchchildrenForItem(controller.mController()->mRootItem());
    EXPECT_EQ(controller.listersRunning(), 0);

    // The same account signs in again and the tab comes forward: its
    // sign-in's listing runs anew.
    page.hide();
    page.show();
    EXPECT_FALSE(controller.needsInitializers());
    ASSERT_TRUE(waitUntil([&] { return controller.listersRunning() == 1 && utility.runs() == 2; }))
        << controller.listersRunning() << " " << utility.runs();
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
    ListingUtility utility(root);

    // No device is chosen here: the web listings are of an account that
    // does not deduplicate (a deduplicating one lists nothing without one).
    WebListingHooks hooks;
    hooks.dedup = false;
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
    ListingUtility utility(root);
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

// The sign-in's first listing of the account is the utility's (it checks
// the account's key as it lists). Once it succeeds the sign-in is complete:
// the shell's post-login step runs, and the tree is listed again the usual
// way (here the web interface). Rows listed ask for the tab bar's guide; an
// empty folder does not.
TEST(RestoreSignIn, TheSignInsListingIsTheUtilitysAndItsSuccessCompletesTheSignIn)
{
    TestRoot root;
    SilentAccount account;
    ASSERT_TRUE(account.listening);
    ListingUtility utility(root, R"(<item fname="Docs" restype="D" size="0" file_ver="1" mod_time="2026/01/02 03:04:05"/>)");
    struct Hooks : WebListingHooks {
        bool isDedupServer() const override { return false; }
        void onSuccessfulLogin() override { ++completed; }
        void setDisplayGuide(bool on) override { guides << on; }
        int completed = 0;
        QList<bool> guides;
    } hooks;
    RemoteViewController controller;
    controller.setHooks(&hooks);
    SelectionTreeModel model(&controller);
    controller.initializers();
    EXPECT_TRUE(controller.shouldCallSuccessfulLogin());
    model.fetchMore(QModelIndex());
    ASSERT_TRUE(waitUntil([&] { return hooks.completed == 1; })) << utility.runs();
    EXPECT_EQ(utility.runs(), 1);
    EXPECT_FALSE(controller.shouldCallSuccessfulLogin());
    EXPECT_EQ(hooks.guides, QList<bool>{true});
    // Listed again, over the web interface this time; the sign-in is not
    // completed twice.
    model.fetchMore(QModelIndex());
    ASSERT_TRUE(waitUntil([&] { return account.accepted >= 1; }));
    EXPECT_EQ(controller.listersRunning(), 1);
    EXPECT_EQ(utility.runs(), 1);
    EXPECT_EQ(hooks.completed, 1);
    controller.cancelListings();

    // A sign-in whose listing the key check refuses is not completed, and
    // its next listing is still the utility's; an empty folder asks for no
    // guide.
    for (const QByteArray &reply : {QByteArray("svvorn error: encryption verification failed"), QByteArray("\n")}) {
        SCOPED_TRACE(reply.toStdString());
        ListingUtility again(root, reply);
        Hooks refused;
        RemoteViewController view;
        view.setHooks(&refused);
        SelectionTreeModel listed(&view);
        view.initializers();
        listed.fetchMore(QModelIndex());
        ASSERT_TRUE(waitUntil([&] { return view.listersRunning() == 0; }));
        const bool failed = reply.contains("error");
        EXPECT_EQ(refused.completed, failed ? 0 : 1);
        EXPECT_TRUE(refused.guides.isEmpty());
        EXPECT_EQ(view.shouldCallSuccessfulLogin(), failed);
        view.cancelListings();
    }
}
