// The account menu's disconnect: the running-job question, what "No" and
// "Yes" do, and the signed-out view afterwards.
#include "LoginTestSupport.h"

#include "AccountMenu.h"
#include "AccountPopup.h"
#include "LoginView.h"
#include "LoginViewController.h"
#include "UserInfoFile.h"

#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/HavrelExtension.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/User.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QImage>
#include <QTest>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QUrlQuery>
#include <QMessageBox>
#include <QWidget>

TEST(AccountMenuRulesTest, OnlyInteractiveJobsOfTheConsoleUserAsk)
{
    auto jobs = [](int type, const QString &profile) {
        return QVariantMap{{QStringLiteral("alice"),
                            QVariantList{QVariantMap{{QStringLiteral("profileName"), profile},
                                                     {QStringLiteral("operationStartType"), type}}}}};
    };
    struct Case {
        int type;
        QString profile;
        bool asks;
    } cases[] = {{0, "me", true}, {3, "me", true}, {1, "me", false}, {2, "me", false}, {0, "other", false}};
    for (const Case &c : cases)
        EXPECT_EQ(AccountMenu::runningJobNeedsQuestion(jobs(c.type, c.profile), QStringLiteral("alice"), QStringLiteral("me")),
                  c.asks)
            << c.type << " " << c.profile.toStdString();
    EXPECT_FALSE(AccountMenu::runningJobNeedsQuestion(jobs(0, "me"), QStringLiteral("bob"), QStringLiteral("me")));
}

TEST_F(LoginFixture, DisconnectAsksDuringAnInteractiveJobAndKeepsTheRememberedName)
{
    const QString last = home(QStringLiteral(".local/share/Solvane/LastUserLoginDetails.plist"));
    QDir().mkpath(QFileInfo(last).path());
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", "alice"},
                                                          {"SolvanePassword", HavrelExtension::encryptedString("secret")},
                                                          {"RememberDetails", 1}}));
    const QString jobs = Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs")));
    QDir().mkpath(QFileInfo(jobs).path());
    ASSERT_TRUE(PropertyList::writeFile(
        jobs, QVariantMap{{"alice", QVariantList{QVariantMap{{"profileName", HVUtility::ownUserName()},
                                                              {"operationStartType", 0}}}}}));
    const QString newline = home(QStringLiteral(".local/share/Solvane/Accounts/alice/NewlineFilesList.plist"));
    QDir().mkpath(QFileInfo(newline).path());
    ASSERT_TRUE(PropertyList::writeFile(newline, QVariantMap{{"OnlineNewlineFilesList", QVariantList{"/a"}}}));

    QWidget parent;
    LoginViewController controller;
    AccountMenu menu(&controller, &parent);
    int signOuts = 0;
    QStringList steps;
    menu.onDisconnect = [&] {
        ++signOuts;
        steps << "signOut";
    };
    menu.views.titleAccountButton = [&](const QString &title) { steps << "title:" + title; };
    menu.views.showBackupView = [&] { steps << "showBackupView"; };
    menu.views.stopRestoreWork = [&] { steps << "stopRestoreWork"; };
    menu.views.stopTrashWork = [&] { steps << "stopTrashWork"; };
    menu.views.clearSearchField = [&] { steps << "clearSearchField"; };
    menu.views.stopBackupTimers = [&] { steps << "stopBackupTimers"; };
    menu.views.collapseSettings = [&] { steps << "collapseSettings"; };
    menu.views.stopTreeWork = [&] { steps << "stopTreeWork"; };
    menu.views.collapseLocalProgress = [&] { steps << "collapseLocalProgress"; };
    QStringList entries;
    for (QAction *a : menu.menu()->actions())
        if (!a->isSeparator())
            entries.append(a->text());
    EXPECT_EQ(entries, (QStringList{"Account Settings", "Online Help", "Video Tutorial", "Proxy Settings",
                                    "Send Error Report", "Bandwidth Test", "Sign in as a different user",
                                    "Disconnect"}));
    ASSERT_TRUE(menu.menu()->findChild<QAction *>(QStringLiteral("mUploadSpeedButton")));

    // "No": nothing changes.
    menu.DisconnectAccount();
    ASSERT_TRUE(menu.question());
    EXPECT_EQ(menu.question()->text(), AccountMenu::kRunningJobQuestion);
    for (QAbstractButton *b : menu.question()->buttons())
        if (b->text() == QLatin1String("No"))
            b->click();
    EXPECT_EQ(signOuts, 0);
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_FALSE(controller.isDisconnected());

    // "Yes": signed out, the remembered name and password back in the
    // fields, the new-files list emptied.
    menu.DisconnectAccount();
    ASSERT_TRUE(waitFor([&] { return menu.question() != nullptr; }));
    for (QAbstractButton *b : menu.question()->buttons())
        if (b->text() == QLatin1String("Yes"))
            b->click();
    EXPECT_EQ(signOuts, 1);
    // The other views stop their work before the sign-out.
    EXPECT_EQ(steps, (QStringList{"title:Sign in to your account ", "showBackupView", "stopRestoreWork", "stopTrashWork",
                                  "stopTreeWork", "clearSearchField", "stopBackupTimers", "collapseLocalProgress",
                                  "signOut", "collapseSettings"}));
    EXPECT_TRUE(controller.isDisconnected());
    EXPECT_EQ(controller.userName(), QStringLiteral("alice"));
    EXPECT_EQ(controller.password(), QStringLiteral("secret"));
    // The account signed out stays in its field; another one comes in
    // through "Sign in as a different user".
    EXPECT_FALSE(controller.userNameEditable());
    EXPECT_TRUE(controller.differentUserOffered());
    EXPECT_TRUE(PropertyList::readDictionary(newline).value("OnlineNewlineFilesList").toList().isEmpty());

    // A scheduled job never asks; without a last-login file nothing is
    // refilled and no list is touched.
    ASSERT_TRUE(PropertyList::writeFile(
        jobs, QVariantMap{{"alice", QVariantList{QVariantMap{{"profileName", HVUtility::ownUserName()},
                                                              {"operationStartType", 1}}}}}));
    ASSERT_TRUE(QFile::remove(last));
    LoginViewController fresh;
    AccountMenu other(&fresh, &parent);
    other.onDisconnect = [&] { ++signOuts; };
    other.DisconnectAccount();
    EXPECT_EQ(other.question(), nullptr);
    EXPECT_EQ(signOuts, 2);
    EXPECT_TRUE(fresh.userName().isEmpty());
    EXPECT_TRUE(fresh.userNameEditable());
    EXPECT_FALSE(fresh.differentUserOffered());
}

namespace {
// Clicks the button of that text of the shown question of that name.
bool answerQuestion(const QString &name, const QString &button)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->objectName() == name && box->isVisible())
            for (QAbstractButton *b : box->buttons())
                if (b->text() == button) {
                    b->click();
                    return true;
                }
    return false;
}
} // namespace

// "Sign in as a different user", from the pop-up while signed in and from
// the signed-out view: the switch question first; "No" changes nothing,
// "Yes" signs the account out, empties the fields for another one and
// stops the account's interactive jobs of this profile.
TEST_F(LoginFixture, ADifferentUserComesInOnlyAfterTheSwitchQuestion)
{
    const QString last = home(QStringLiteral(".local/share/Solvane/LastUserLoginDetails.plist"));
    QDir().mkpath(QFileInfo(last).path());
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", "alice"},
                                                          {"SolvanePassword", HavrelExtension::encryptedString("secret")},
                                                          {"RememberDetails", 1}}));
    QWidget parent;
    LoginView view(&parent);
    LoginViewController &controller = *view.controller();
    AccountMenu menu(&controller, &parent);
    int signOuts = 0;
    menu.onDisconnect = [&] { ++signOuts; };
    QStringList stopped;
    controller.setStopHooks(LoginViewController::StopHooks{[&](const QString &account) { stopped << account; }, [] {}});
    controller.setUserName(QStringLiteral("alice"), QStringLiteral("secret"));
    QAction *entry = menu.menu()->findChild<QAction *>(QStringLiteral("loginAsDifferentUser"));
    ASSERT_TRUE(entry);

    entry->trigger();
    ASSERT_TRUE(waitFor([] { return answerQuestion(QStringLiteral("differentUserQuestion"), QStringLiteral("No")); }));
    EXPECT_EQ(signOuts, 0);
    EXPECT_FALSE(controller.isDisconnected());
    EXPECT_FALSE(controller.isDiffUserLogin());
    EXPECT_TRUE(stopped.isEmpty());

    entry->trigger();
    auto *question = parent.findChild<QMessageBox *>(QStringLiteral("differentUserQuestion"));
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(),
              QStringLiteral("If you switch to another %1 account on this computer, you will lose all your scheduled "
                             "backup jobs. \n\nAre you sure you want to switch your account?")
                  .arg(HVLocalizedString(QStringLiteral("ApplicationName"))));
    ASSERT_TRUE(answerQuestion(QStringLiteral("differentUserQuestion"), QStringLiteral("Yes")));
    EXPECT_EQ(signOuts, 1);
    EXPECT_TRUE(controller.isDisconnected());
    EXPECT_TRUE(controller.isDiffUserLogin());
    EXPECT_EQ(controller.lastLoggedInUser(), QStringLiteral("alice"));
    EXPECT_EQ(stopped, QStringList{QStringLiteral("alice")});
    EXPECT_TRUE(controller.userName().isEmpty());
    EXPECT_TRUE(controller.password().isEmpty());
    EXPECT_TRUE(controller.userNameEditable());
    EXPECT_TRUE(view.userNameField()->isEnabled());
    EXPECT_FALSE(view.differentUserButton()->isVisibleTo(&parent));

    // Signed out again: the view offers the switch beside the locked name;
    // its "Yes" empties the fields without another sign-out.
    menu.DisconnectAccount(false);
    EXPECT_EQ(signOuts, 2);
    EXPECT_EQ(view.userNameField()->text(), QStringLiteral("alice"));
    EXPECT_FALSE(view.userNameField()->isEnabled());
    EXPECT_TRUE(view.differentUserButton()->isVisibleTo(&parent));
    EXPECT_TRUE(view.switchUserButton()->isVisibleTo(&parent));
    view.switchUserButton()->click();
    ASSERT_TRUE(answerQuestion(QStringLiteral("differentUserQuestion"), QStringLiteral("Yes")));
    EXPECT_EQ(signOuts, 2);
    EXPECT_TRUE(view.userNameField()->text().isEmpty());
    EXPECT_TRUE(view.userNameField()->isEnabled());
    EXPECT_FALSE(view.switchUserButton()->isVisibleTo(&parent));
    EXPECT_EQ(stopped, (QStringList{QStringLiteral("alice"), QStringLiteral("alice")}));
}

// Where the pop-up hangs: its top 5 points below the anchor (the button's
// centre 10 left, 5 down), its left edge 0.7 of its width left of it, kept
// on the screen, the arrow at the anchor and clear of the corners.
TEST(AccountPopupTest, ThePopupHangsBelowTheButtonWithItsArrowAtTheAnchor)
{
    const QRect screen(0, 0, 1280, 800);
    struct Case {
        QRect button;
        QSize size;
        QPoint topLeft;
        int arrowX;
    } cases[] = {
        // Centre (599, 410), anchor (589, 415): left 589 - 140, top 420.
        {QRect(580, 400, 40, 21), QSize(200, 300), QPoint(449, 420), 140},
        // Near the left edge: kept on the screen, the arrow follows.
        {QRect(20, 400, 40, 21), QSize(200, 300), QPoint(0, 420), 29},
        // At the very left the arrow stays clear of the corner.
        {QRect(-10, 400, 10, 21), QSize(200, 300), QPoint(0, 420), 12},
        // Near the bottom: moved up onto the screen.
        {QRect(580, 700, 40, 21), QSize(200, 300), QPoint(449, 500), 140},
    };
    for (const Case &c : cases) {
        const AccountPopup::Placement p = AccountPopup::place(c.button, c.size, screen);
        EXPECT_EQ(p.topLeft, c.topLeft) << c.button.x() << "," << c.button.y();
        EXPECT_EQ(p.arrowX, c.arrowX) << c.button.x() << "," << c.button.y();
    }
    // The sidebar's account line near the bottom of its window: above the
    // button, the arrow pointing down; without room above, below as ever.
    const QRect window(0, 0, 980, 600);
    const AccountPopup::Placement up = AccountPopup::place(QRect(130, 450, 20, 20), QSize(200, 300), screen, window);
    EXPECT_TRUE(up.above);
    EXPECT_EQ(up.topLeft, QPoint(0, 145));   // 450 - 5 - 300
    EXPECT_EQ(up.arrowX, 129);
    const AccountPopup::Placement down = AccountPopup::place(QRect(130, 200, 20, 20), QSize(200, 300), screen, window);
    EXPECT_FALSE(down.above);
    EXPECT_EQ(down.topLeft, QPoint(0, 219));
    EXPECT_FALSE(AccountPopup::place(QRect(130, 100, 20, 20), QSize(200, 700), screen, window).above);
}

TEST_F(LoginFixture, ForcedSignOutOfACancelledAccountWithAndWithoutALastLogin)
{
    const QString last = home(QStringLiteral(".local/share/Solvane/LastUserLoginDetails.plist"));
    const QString cancelled = QStringLiteral("Unable to connect to Solvane. Reason: Account has been canceled. ");
    // The monitor hears that its preferences go off.
    const QString bus = HVLocalizedString(QStringLiteral("NotificationBusFolder"));
    ASSERT_TRUE(QDir().mkpath(bus));
    NotificationBus::Listener listener(bus);
    ASSERT_TRUE(listener.isListening());
    QStringList heard;
    QObject::connect(&listener, &NotificationBus::Listener::noticeReceived,
                     [&](const NotificationBus::Notice &n) { heard << n.name; });
    {
        // No last-login file: the text, no status written, no file made.
        LoginViewController controller;
        controller.performLogOutOnAccountCancel();
        EXPECT_TRUE(waitFor([&] {
            return heard.contains(HVLocalizedString(QStringLiteral("DisablePreferencesNotification")));
        }));
        EXPECT_TRUE(controller.errorText().contains(cancelled.toHtmlEscaped())) << controller.errorText().toStdString();
        EXPECT_TRUE(controller.isDisconnected());
        EXPECT_TRUE(UserInfoFile::read().isEmpty());
        EXPECT_EQ(controller.failureCount(), 0);
    }
    QDir().mkpath(QFileInfo(last).path());
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", "alice"}, {"RememberDetails", 0},
                                                          {"SolvanePassword", HavrelExtension::encryptedString("pw")}}));
    UserInfoFile::write(QVariantMap{{"Username", "alice"}, {"accstat", "Y"}});
    LoginViewController controller;
    controller.performLogOutOnAccountCancel();
    EXPECT_EQ(UserInfoFile::read().value("accstat").toString(), QStringLiteral("C"));
    EXPECT_EQ(controller.userName(), QStringLiteral("alice"));
    EXPECT_TRUE(controller.password().isEmpty());   // not remembered
}

TEST_F(LoginFixture, ProxySettingsAndErrorReportLeaveTheirWordForAMonitorStartedForThem)
{
    // No monitor of the console user runs here: the request is the word in
    // the launch-hint file the monitor reads at its start.
    const QString hint = Paths::standardize(HVLocalizedString(QStringLiteral("LaunchPath")));
    QDir().mkpath(QFileInfo(hint).path());
    QWidget parent;
    LoginViewController controller;
    AccountMenu menu(&controller, &parent);
    auto word = [&] {
        QFile f(hint);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(no file)");
    };
    // The menu's entry: the monitor starts as usual; the login view's own
    // button: with its preferences off.
    menu.openPreferences();
    EXPECT_EQ(word(), QString());
    menu.openPreferences(true);
    EXPECT_EQ(word(), QStringLiteral("DisablePreferencesNotification"));
    EXPECT_EQ(QFileInfo(hint).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    menu.sendErrorReport();
    EXPECT_EQ(word(), QStringLiteral("sendErrorReport"));
}

TEST_F(LoginFixture, SwitchingRememberMeOffForgetsTheRememberedSignIn)
{
    const QString last = home(QStringLiteral(".local/share/Solvane/LastUserLoginDetails.plist"));
    QDir().mkpath(QFileInfo(last).path());
    const QVariantMap remembered{{"SolvaneUsername", "alice"}, {"RememberDetails", 1}};
    LoginViewController controller;
    struct Case {
        const char *name, *password;
        bool on, forgotten;
    } cases[] = {{"alice", "pw", false, true}, {"alice", "", false, false}, {"", "pw", false, false}, {"alice", "pw", true, false}};
    for (const Case &c : cases) {
        ASSERT_TRUE(PropertyList::writeFile(last, remembered));
        controller.setUserName(QString::fromLatin1(c.name));
        controller.setPassword(QString::fromLatin1(c.password));
        controller.rememberMeToggled(c.on);
        EXPECT_EQ(PropertyList::readDictionary(last).value("RememberDetails").toInt(), c.forgotten ? 0 : 1)
            << c.name << "/" << c.password << "/" << c.on;
        EXPECT_EQ(controller.rememberMe(), c.on);
    }
    // Without a last sign-in nothing is written.
    ASSERT_TRUE(QFile::remove(last));
    controller.setUserName(QStringLiteral("alice"));
    controller.setPassword(QStringLiteral("pw"));
    controller.rememberMeToggled(false);
    EXPECT_FALSE(QFileInfo::exists(last));
}

// "Account Settings": a one-time token from the application host (the
// password never in the trace of requests), then the web site's page with
// the token in the browser; a refused token opens nothing. The bandwidth
// tests are offered to storage-service accounts only.
TEST_F(LoginFixture, AccountSettingsOpensTheSiteWithAOneTimeToken)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    startService();
    const QString last = home(QStringLiteral(".local/share/Solvane/LastUserLoginDetails.plist"));
    QDir().mkpath(QFileInfo(last).path());
    auto remember = [&](const QString &password) {
        ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", "alice"},
                                                              {"SolvanePassword", HavrelExtension::encryptedString(password)}}));
    };
    remember(QStringLiteral("pa55 w&rd"));
    QWidget parent;
    LoginViewController controller;
    AccountMenu menu(&controller, &parent);
    QList<QUrl> opened;
    menu.openUrl = [&](const QUrl &url) { opened << url; };
    auto tokenRequests = [&] {
        QFile f(store() + QStringLiteral("/token-requests.jsonl"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
    };
    menu.menu()->findChild<QAction *>(QStringLiteral("AccountSettings"))->trigger();
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }, 30000)) << trace().right(2000).toStdString();
    const QUrl page = opened.first();
    EXPECT_EQ(page.scheme(), QStringLiteral("https"));
    EXPECT_EQ(page.host(), QUrl(HVLocalizedString(QStringLiteral("PublicWebSiteAddress"))).host());
    EXPECT_EQ(page.path(), QStringLiteral("/solvane/desktop/Auto"));
    const QString token = QUrlQuery(page).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    EXPECT_TRUE(token.endsWith(QStringLiteral("+/="))) << page.toString().toStdString();
    ASSERT_EQ(tokenRequests().size(), 1);
    EXPECT_TRUE(tokenRequests().first().contains(QStringLiteral("\"op_type\":\"account\"")));
    EXPECT_FALSE(tokenRequests().first().contains(QStringLiteral("pa55")));

    // A password the host refuses: "FAILURE", nothing opens.
    remember(QStringLiteral("wrong"));
    menu.showAccountSettings();
    ASSERT_TRUE(waitFor([&] { return tokenRequests().size() == 2; }, 30000));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(opened.size(), 1);

    QAction *bandwidth = menu.menu()->findChild<QMenu *>(QStringLiteral("mBandwidthTestButton"))->menuAction();
    for (bool vorn : {true, false}) {
        User::sharedUser()->setVornUser(vorn);
        emit menu.menu()->aboutToShow();
        EXPECT_EQ(bandwidth->isVisible(), vorn);
    }
}

namespace {
// The share of a picture's pixels inside the region that nothing drew
// (see-through: black on a desktop without a compositing manager) or that
// are black.
double undrawnOrBlackShare(const QImage &image, const QRegion &inside)
{
    int all = 0, bad = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (!inside.contains(QPoint(x, y)))
                continue;
            ++all;
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 255 || qGray(c.rgb()) < 40)
                ++bad;
        }
    return all ? double(bad) / all : 1.0;
}
} // namespace

// The pop-up as a desktop without a compositing manager shows it: every
// pixel of its shape drawn in its light colours (no black band), the
// "Bandwidth Test" submenu drawn with its own light background, and each
// entry at its place on the screen for a screen reader, "Disconnect"
// included.
TEST_F(LoginFixture, ThePopupAndItsSubmenuAreDrawnWholeAndEachEntryHasItsPlace)
{
    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    LoginViewController controller;
    AccountMenu menu(&controller, &parent);
    QMenu *popup = menu.menu();
    popup->popup(parent.mapToGlobal(QPoint(200, 40)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    QApplication::processEvents();
    EXPECT_FALSE(popup->testAttribute(Qt::WA_TranslucentBackground));
    const QRegion shape = popup->mask().isEmpty() ? QRegion(popup->rect()) : popup->mask();
    const QImage drawn = popup->grab().toImage();
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(drawn.save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/account-popup-drawn.png")));
    EXPECT_LT(undrawnOrBlackShare(drawn, shape), 0.001);
    // The shape is the panel: all of it but the corners and beside the arrow.
    int inside = 0;
    for (int y = 0; y < popup->height(); ++y)
        for (int x = 0; x < popup->width(); ++x)
            inside += shape.contains(QPoint(x, y)) ? 1 : 0;
    EXPECT_GT(double(inside) / (popup->width() * popup->height()), 0.9);

    QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(popup);
    ASSERT_TRUE(panel);
    const QRect onScreen(popup->mapToGlobal(QPoint(0, 0)), popup->size());
    QStringList named;
    for (int i = 0; i < panel->childCount(); ++i) {
        QAccessibleInterface *entry = panel->child(i);
        ASSERT_TRUE(entry);
        const QString name = entry->text(QAccessible::Name);
        if (name.isEmpty() || entry->state().invisible)
            continue;
        named << name;
        EXPECT_FALSE(entry->rect().isEmpty()) << name.toStdString();
        EXPECT_TRUE(onScreen.contains(entry->rect())) << name.toStdString();
    }
    EXPECT_TRUE(named.contains(QStringLiteral("Disconnect"))) << named.join(u'|').toStdString();

    QMenu *bandwidth = popup->findChild<QMenu *>(QStringLiteral("mBandwidthTestButton"));
    ASSERT_TRUE(bandwidth);
    bandwidth->popup(onScreen.topRight());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bandwidth));
    QApplication::processEvents();
    const QImage submenu = bandwidth->grab().toImage();
    EXPECT_TRUE(submenu.save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/account-popup-bandwidth.png")));
    // Its two entries' texts are dark; the rest is its light background.
    EXPECT_LT(undrawnOrBlackShare(submenu, QRegion(bandwidth->rect())), 0.1);
    bandwidth->hide();
    popup->hide();
}
