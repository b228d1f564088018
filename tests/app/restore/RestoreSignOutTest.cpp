// The Restore tab across a sign-out: the running listings stop, and the
// same account signed in again gets its tree listed anew instead of a tree
// that asks for nothing more.
#include "RemoteViewController.h"
#include "RestorePage.h"
#include "SelectionTreeModel.h"
#include "TestRoot.h"
#include "utility/User.h"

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
};

bool waitUntil(const std::function<bool()> &done, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}
} // namespace

TEST(RestoreSignOut, ASignOutStopsTheListingsAndTheSameAccountIsListedAgain)
{
    TestRoot root;
    // A web server that takes the connection and never answers: the
    // listing runs until something stops it.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    int accepted = 0;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *s = silent.nextPendingConnection()) {
            held.emplace_back(s);
            ++accepted;
        }
    });
    User::sharedUser()->setUserName(QStringLiteral("ann@example.com"));
    User::sharedUser()->setWebServerAddress(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));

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
    User::sharedUser()->setWebServerAddress(QString());
    User::sharedUser()->setUserName(QString());
}
