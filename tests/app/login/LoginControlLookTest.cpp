// The login views' controls and the account menu's entries take their
// rows of the look table: every row finds its control (a renamed control
// shows here), and texts, fonts and tooltips are the table's.
#include "LoginTestSupport.h"

#include "AccountMenu.h"
#include "LoginControlLook.h"
#include "LoginViewController.h"
#include "LoginViewStack.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace {
QString shots()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    return dir;
}
} // namespace

TEST_F(LoginFixture, EveryControlTakesItsTextAndFontFromTheTable)
{
    LoginViewStack stack;
    stack.resize(480, 640);
    EXPECT_EQ(LoginControlLook::apply(&stack), QStringList());
    for (const LoginControlLook::Look &look : LoginControlLook::viewLooks()) {
        auto *button = stack.findChild<QAbstractButton *>(look.name);
        ASSERT_TRUE(button) << look.name.toStdString();
        EXPECT_EQ(button->font().pixelSize(), look.size) << look.name.toStdString();
        if (!look.text.isEmpty()) {
            EXPECT_EQ(button->text(), look.text) << look.name.toStdString();
            EXPECT_EQ(button->toolTip(), look.text) << look.name.toStdString();
        }
    }
    EXPECT_EQ(stack.findChild<QPushButton *>(QStringLiteral("ssoEdit"))->toolTip(),
              QStringLiteral("Sign in to a different SSO account"));

    QWidget parent;
    AccountMenu menu(stack.controller(), &parent);
    EXPECT_EQ(LoginControlLook::apply(menu.menu()), QStringList());
    for (const LoginControlLook::Look &look : LoginControlLook::menuLooks()) {
        QAction *action = menu.menu()->findChild<QAction *>(look.name);
        if (!action)
            action = menu.menu()->findChild<QMenu *>(look.name)->menuAction();
        EXPECT_EQ(action->text(), look.text) << look.name.toStdString();
        EXPECT_EQ(action->font().pixelSize(), look.size) << look.name.toStdString();
    }

    stack.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));
    EXPECT_TRUE(stack.grab().save(shots() + QStringLiteral("/login-view-look.png")));
    stack.showView(LoginViewKind::SingleSignOn);
    EXPECT_TRUE(stack.grab().save(shots() + QStringLiteral("/sso-view-look.png")));
}
