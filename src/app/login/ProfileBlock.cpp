#include "ProfileBlock.h"

#include "LoginViewController.h"
#include "LoginViewStack.h"
#include "SingleSignOn.h"

#include "platform/NotificationBus.h"
#include "shared/LoginFiles.h"
#include "utility/HVLocalizedString.h"

namespace ProfileBlock {

void blockProfile(LoginViewStack *stack)
{
    LoginViewController *controller = stack->controller();
    LoginFiles::trace(QStringLiteral("Login:block profile login view"));
    NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")),
                          HVLocalizedString(QStringLiteral("DisablePreferencesNotification")));
    // The signed-out state with the last-login file's name (and the
    // password of a remembered user); the automatic sign-in is off.
    controller->refillAfterDisconnect();
    showSignedOutView(stack);
}

void showSignedOutView(LoginViewStack *stack)
{
    if (stack->singleSignOn()->prepareForRememberedUser())
        return;
    stack->singleSignOn()->forgetUserName();
    stack->showView(LoginViewKind::Normal);
}

} // namespace ProfileBlock
