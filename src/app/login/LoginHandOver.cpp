#include "LoginHandOver.h"

#include "AccountState.h"
#include "LoginFiles.h"
#include "logging/HVBackupProgressLogger.h"

#include <utility>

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
    // An earlier attempt under a new name failed, and an account known
    // here signed in instead.
    if (std::exchange(mFirstSignInAnnounced, false) && !signIn.isFirstTimeLogin) {
        displayGuide(false);
        if (firstSignIn)
            firstSignIn(false);
    }
    mStart->onSuccessfulLogin(signIn);
}

void LoginHandOver::stopOngoingOperationsforUser(const QString &userName)
{
    if (stopOperations)
        stopOperations(userName);
    else
        LoginFiles::trace(QStringLiteral("Login: no hook installed to stop the jobs of the previous account"));
}

void LoginHandOver::deleteScheduledJobsForUser(const QString &userName)
{
    if (deleteScheduledJobs)
        deleteScheduledJobs(userName);
    else
        LoginFiles::trace(QStringLiteral("Login: no hook installed to delete the scheduled jobs of the previous account"));
}

void LoginHandOver::setUserData(const QVariantMap &userDetails, const QVariantMap &accountDetails)
{
    AccountState::setUserData(userDetails, accountDetails);
}

void LoginHandOver::checkForDevicesAndShowAdoptWindow(bool atLogin)
{
    if (deviceCheck) {
        deviceCheck(atLogin);
        return;
    }
    mController->performLoginOnAdoptSuccessful();
}

void LoginHandOver::signOut()
{
    mController->signOut();
    mStart->signOut();
}

void LoginHandOver::displayGuide(bool flag)
{
    mGuideWanted = flag;
    if (guide)
        guide(flag);
}

void LoginHandOver::willLoginForFirstTime()
{
    mFirstSignInAnnounced = true;
    displayGuide(true);
    if (firstSignIn)
        firstSignIn(true);
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("mRemoteGuideCalledOnce  willLoginForFirstTime  == NO"), true);
}

void LoginHandOver::loginFailed()
{
    if (signInFailed)
        signInFailed();
}
