/*
 * Joins single sign-on and the Google sign-in to the login container by building their objects and
 * connecting their signals. install creates the logic and its view with the stack as parent,
 * registers the view, and routes view changes, proxy requests and repeated sign-ins to their
 * handlers. It then puts the entry button on the sign-in view and calls addSocialSignIn, which
 * finds that button by object name, so the button has to exist first.
 */
#include "SingleSignOnEntry.h"

#include "LoginLook.h"
#include "LoginView.h"
#include "LoginViewStack.h"
#include "SingleSignOn.h"
#include "SingleSignOnView.h"
#include "SocialSignIn.h"

#include "settingskeys/HVLocalizedString.h"

#include <QBoxLayout>
#include <QMessageBox>
#include <QPushButton>

namespace SingleSignOnEntry {

namespace {

// The object name matters beyond styling: addSocialSignIn looks up "ssoEntry" with findChild, and
// a renamed button would silently drop out of its refresh.
QPushButton *linkButton(const QString &text, const QString &name, QWidget *parent)
{
    QPushButton *button = LoginLook::linkButton(text, parent);
    button->setObjectName(name);
    return button;
}

// The social sign-in of the sign-in view. A remembered account shown in a
// locked name field is another account's: the switch question comes first.
void addSocialSignIn(LoginViewStack *stack, QBoxLayout *layout, int at)
{
    LoginView *login = stack->loginView();
    LoginViewController *controller = stack->controller();
    auto *social = new SocialSignIn(controller, stack);
    QPushButton *button = linkButton(QStringLiteral("Sign in with Google"), QStringLiteral("socialSignIn"), login);
    layout->insertWidget(at, button, 0, Qt::AlignCenter);
    // While the social sign-in waits, its button, the single sign-on entry
    // and the account creation stay off too (the sign-in controls follow
    // the controller's busy state).
    QPushButton *entry = login->findChild<QPushButton *>(QStringLiteral("ssoEntry"));
    QPushButton *create = login->findChild<QPushButton *>(QStringLiteral("SignUpForNewAccount"));
    // Captures plain pointers; both connections below use the button as context, so they end with
    // it.
    auto refresh = [social, controller, button, entry, create] {
        const bool idle = !social->busy() && controller->controlsEnabled();
        button->setEnabled(idle);
        if (entry) {
            entry->setEnabled(idle);
            // The name of the account signed out stays in its field: the
            // way to another account is "Sign in as a different user".
            entry->setVisible(!controller->differentUserOffered());
        }
        // Account creation follows the social sign-in alone; the controller's disabled controls do
        // not switch it off here.
        if (create)
            create->setEnabled(!social->busy());
    };
    QObject::connect(social, &SocialSignIn::stateChanged, button, refresh);
    QObject::connect(controller, &LoginViewController::stateChanged, button, refresh);
    QObject::connect(button, &QPushButton::clicked, login, [login, controller, social] {
        // An editable or empty field locks in no remembered account, so the sign-in starts without
        // the question.
        if (controller->userNameEditable() || controller->userName().isEmpty()) {
            social->performGoogleLogin();
            return;
        }
        const QString app = HVLocalizedString(QStringLiteral("ApplicationName"));
        auto *question = new QMessageBox(QMessageBox::Question, app,
                                         SingleSignOnRules::switchQuestionText(),
                                         QMessageBox::Yes | QMessageBox::No, login);
        question->setObjectName(QStringLiteral("socialSwitchQuestion"));
        question->setDefaultButton(QMessageBox::Yes);
        // The box is still emitting this signal, hence deleteLater. Every result other than Yes
        // leaves the remembered account as it was.
        QObject::connect(question, &QMessageBox::finished, login, [question, controller, social](int result) {
            question->deleteLater();
            if (result != QMessageBox::Yes)
                return;
            controller->setRememberMe(true);
            social->performGoogleLogin();
        });
        question->open();
    });
}

} // namespace

SingleSignOn *install(LoginViewStack *stack)
{
    auto *logic = new SingleSignOn(stack->controller(), stack);
    auto *view = new SingleSignOnView(logic, stack);
    stack->addView(LoginViewKind::SingleSignOn, view);
    QObject::connect(stack->controller(), &LoginViewController::singleSignOnAgainRequested, logic,
                     &SingleSignOn::performSSOLogin);
    // The signal carries a plain int, which is cast back to the enum the stack expects.
    QObject::connect(logic, &SingleSignOn::viewRequested, stack,
                     [stack](int kind) { stack->showView(LoginViewKind(kind)); });
    QObject::connect(view, &SingleSignOnView::proxySettingsRequested, stack->loginView(),
                     &LoginView::proxySettingsRequested);

    LoginView *login = stack->loginView();
    QPushButton *entry = linkButton(QStringLiteral("Sign in with single sign-on"), QStringLiteral("ssoEntry"), login);
    if (auto *layout = qobject_cast<QBoxLayout *>(login->layout())) {
        // The entry goes right below the sign-in button and Google below the entry: with the
        // button at index 3 they land at 4 and 5. If the button is not in this layout, indexOf
        // gives -1 and both go to the end.
        int at = layout->indexOf(login->findChild<QPushButton *>(QStringLiteral("signIn")));
        at = at < 0 ? layout->count() : at + 1;
        layout->insertWidget(at, entry, 0, Qt::AlignCenter);
        addSocialSignIn(stack, layout, at + 1);
    }
    QObject::connect(entry, &QPushButton::clicked, stack,
                     [stack] { stack->showView(LoginViewKind::SingleSignOn); });
    return logic;
}

} // namespace SingleSignOnEntry
