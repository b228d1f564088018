#include "LoginHandOver.h"

LoginHandOver::LoginHandOver(LoginViewController *controller, PostLoginStart *start, const QString &profileName)
    : mController(controller), mStart(start), mProfileName(profileName)
{
    monitorLauncher = [profileName] { PostLoginStart::launchMonitor(profileName); };
    mController->setDelegate(this);
}

void LoginHandOver::launchMonitor()
{
    if (monitorLauncher)
        monitorLauncher();
}

void LoginHandOver::setPvtKeyValidatedcalledOnce(bool flag)
{
    mStart->setPvtKeyValidatedcalledOnce(flag);
}

void LoginHandOver::loginSuccessfulWithDetails(const QVariantMap &userDetails, const QVariantMap &accountDetails)
{
    PostLoginStart::SignIn signIn;
    signIn.userDetails = userDetails;
    signIn.accountDetails = accountDetails;
    signIn.isAutoLogin = mController->isAutoLogin();
    signIn.isFirstTimeLogin = mController->isFirstTimeLogin();
    signIn.isDisconnected = mController->isDisconnected();
    signIn.profileName = mProfileName;
    mStart->onSuccessfulLogin(signIn);
}

void LoginHandOver::signOut()
{
    mController->signOut();
    mStart->signOut();
}
