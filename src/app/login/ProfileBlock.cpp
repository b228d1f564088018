#include "ProfileBlock.h"

#include "LoginViewController.h"
#include "LoginViewStack.h"
#include "SingleSignOn.h"

#include <QFileInfo>

#include "platform/NotificationBus.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"
#include "signin/LoginFiles.h"
#include "settingskeys/HVLocalizedString.h"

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
    SingleSignOn *sso = stack->singleSignOn();
    if (sso->prepareForRememberedUser())
        return;
    // No last-login file to tell: the kind of the account signed out does.
    const bool haveLastLogin = QFileInfo::exists(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath));
    if (!haveLastLogin && stack->controller()->isSSOUser()) {
        sso->showSignedOutName();
        return;
    }
    sso->forgetUserName();
    stack->showView(LoginViewKind::Normal);
}

} // namespace ProfileBlock
