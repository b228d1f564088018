#include "LoginViewController.h"

#include "ServerDbType.h"
#include "WifiUplinkWindow.h"

#include <QPointer>

#include "KeyRules.h"
#include "LoginFiles.h"
#include "LoginRecords.h"
#include "LoginTexts.h"
#include "utility/StringEncoder.h"
#include "TwoStepVerification.h"
#include "UserInfoFile.h"

#include "utility/HavrelExtension.h"
#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QFileInfo>
#include <QUrl>

namespace {

constexpr qsizetype kMaxFieldLength = 255;

QString perUserPath(const QString &key, const QString &userName)
{
    if (!Paths::isSafeName(userName))
        return QString();
    return Paths::standardize(HVLocalizedString(key).replace(QLatin1String("%@"), userName));
}

} // namespace

LoginViewController::LoginViewController(QObject *parent)
    : QObject(parent), mValidator(new LoginValidator(this)), mEncoder(new StringEncoder(this))
{
    mValidator->setDelegate(this);
    mTwoStep = new TwoStepVerification(mValidator, this);
    connect(mTwoStep, &TwoStepVerification::accepted, this, &LoginViewController::twoStepAccepted);
    connect(mTwoStep, &TwoStepVerification::cancelled, this, &LoginViewController::twoStepCancelled);
}

LoginViewController::~LoginViewController()
{
    mValidator->setDelegate(nullptr);
}

void LoginViewController::setUserName(const QString &name)
{
    mUserNameField = name;
    emit stateChanged();
}

void LoginViewController::setPassword(const QString &password)
{
    mPasswordField = password;
}

void LoginViewController::setRememberMe(bool on)
{
    mRememberMe = on;
}

void LoginViewController::rememberMeToggled(bool on)
{
    setRememberMe(on);
    if (on || mUserNameField.isEmpty() || mPasswordField.isEmpty())
        return;
    const QString last =
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath);
    if (PropertyList::readDictionary(last).isEmpty())
        return;
    LoginFiles::updatePrivatePlist(last, [](QVariantMap &map) {
        map.insert(QStringLiteral("RememberDetails"), 0);
        return true;
    });
}

void LoginViewController::setUserName(const QString &name, const QString &password)
{
    mUserNameField = name;
    mPasswordField = password;
    emit stateChanged();
}

void LoginViewController::showError(const QString &text, bool rich)
{
    mErrorText = text;
    mErrorRich = rich;
    emit stateChanged();
}

// ---- Entry --------------------------------------------------------------------

void LoginViewController::performLogin()
{
    mIsLoginThroughGoogle = false;
    performLogin(QVariantMap());
}

void LoginViewController::performLogin(const QVariantMap &request)
{
    showError(QString(), false);
    if (mUserNameField.size() > kMaxFieldLength) {
        showError(LoginTexts::userNameTooLong(), false);
        return;
    }
    if (mPasswordField.size() > kMaxFieldLength) {
        showError(LoginTexts::passwordTooLong(), false);
        return;
    }
    mUserNameField = mUserNameField.trimmed();
    if (!mIsAutoLogin && !shouldAllowLoginForUser(mUserNameField)) {
        showError(LoginTexts::tooManyAttempts(), false);
        return;
    }
    if (mDelegate) {
        mDelegate->launchMonitor();
        mDelegate->setPvtKeyValidatedcalledOnce(false);
    }
    mProxyButtonVisible = false;
    QString name = mUserNameField;
    QString password = mPasswordField;
    bool sso = false;
    if (!request.isEmpty()) {
        name = request.value(QStringLiteral("username")).toString();
        password = request.value(QStringLiteral("password")).toString();
        const QString type = request.value(QStringLiteral("loginType")).toString();
        sso = type.contains(QLatin1String("sso"), Qt::CaseInsensitive);
        if (type == QLatin1String("gamilLogin")) {
            mIsLoginThroughGoogle = true;
            setUserName(name, password);
        }
    }
    // While the e-mail account list is offered, the account chosen in it
    // signs in, never the address that offered it.
    if (!mOfferedAccounts.isEmpty() && !mChosenAccount.isEmpty())
        name = mChosenAccount;
    startLogin(name, password, sso);
}

void LoginViewController::selectOfferedAccount(const QString &name)
{
    if (!mOfferedAccounts.contains(name) || name == mChosenAccount)
        return;
    mChosenAccount = name;
    mUserNameField = name;
    emit stateChanged();
}

void LoginViewController::userNameEdited(const QString &name)
{
    mUserNameField = name;
    // Another name typed: the list of the address's accounts is no more
    // what the user signs in with.
    if (!mOfferedAccounts.isEmpty() && !mOfferedAccounts.contains(name.trimmed())) {
        mOfferedAccounts.clear();
        mChosenAccount.clear();
    } else if (mOfferedAccounts.contains(name.trimmed())) {
        mChosenAccount = name.trimmed();
    }
    clearError();
    emit stateChanged();
}

void LoginViewController::chooseAccount(const QString &name)
{
    if (!mOfferedAccounts.contains(name))
        return;
    selectOfferedAccount(name);
    performLogin();
}

void LoginViewController::startLogin(const QString &name, const QString &password, bool sso)
{
    mIsSSOUser = sso;
    mValidator->setIsSSOUser(sso);
    mAttemptName = name;
    if (!mSigningIn)
        mFilesUserBeforeAttempt = SVSupportFileManager::svFileManager()->solvaneUserName();
    if (!isUserExists(name)) {
        mIsFirstTimeLogin = true;
        if (mDelegate)
            mDelegate->willLoginForFirstTime();
    } else {
        mIsFirstTimeLogin = false;
    }
    disableUIForLogin();
    mSigningIn = true;
    mIsPerformLoginDone = false;
    ++mGeneration;
    mValidator->validateLogin(name, password);
}

bool LoginViewController::isUserExists(const QString &userName)
{
    // Only a safe name becomes the user that per-user paths are formed for.
    if (!Paths::isSafeName(userName))
        return false;
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    files->setSolvaneUserName(userName);
    const QVariantMap details =
        PropertyList::readDictionary(files->pathForApplicationFile(AppFileCode::LoginDetailsFilePath));
    return !details.value(QStringLiteral("SolvaneUsername")).toString().isEmpty()
           || !details.value(QStringLiteral("Username")).toString().isEmpty();
}

void LoginViewController::disableUIForLogin()
{
    if (!mErrorText.isEmpty()) {
        mProgressText.clear();
        emit stateChanged();
        return;
    }
    mProgressText = LoginTexts::connecting();
    mControlsEnabled = false;
    emit stateChanged();
}

void LoginViewController::handleUIPostLoginScript()
{
    if (mErrorText.isEmpty())
        return;
    mProgressText.clear();
    mControlsEnabled = true;
    emit stateChanged();
}

void LoginViewController::enableUIForLogin()
{
    LoginFiles::trace(QStringLiteral(" --  DisconnectAccount: enableUIForLogin method called : 14141414  --"));
    mControlsEnabled = true;
    // An empty name field (and no e-mail account list) takes a name; a
    // name already there stays, with another account one click away.
    mUserNameEditable = mUserNameField.isEmpty() && mOfferedAccounts.isEmpty();
    mDifferentUserOffered = !mUserNameField.isEmpty();
    mProgressText.clear();
    LoginFiles::trace(QStringLiteral(" --  DisconnectAccount: enableUIForLogin method Exit : 14141414  --"));
    emit stateChanged();
}

// ---- Lock-out -----------------------------------------------------------------

QString LoginViewController::lockOutListPath() const
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("LoginTimeFilePath")));
}

bool LoginViewController::shouldAllowLoginForUser(const QString &userName)
{
    const QVariantMap list = PropertyList::readDictionary(lockOutListPath());
    const QDateTime since = list.value(userName).toDateTime();
    if (!since.isValid())
        return true;
    const qint64 elapsed = since.secsTo(Timing::now());
    if (elapsed >= kLockOutSeconds) {
        enableLogin(userName);
        return true;
    }
    scheduleEnableLogin(userName, kLockOutSeconds - qMax<qint64>(0, elapsed));
    return false;
}

void LoginViewController::scheduleEnableLogin(const QString &userName, qint64 seconds)
{
    Timing::Timer *timer = mEnableLoginTimers.value(userName);
    if (!timer) {
        timer = new Timing::Timer(this);
        timer->setSingleShot(true);
        connect(timer, &Timing::Timer::timeout, this, [this, userName] { enableLogin(userName); });
        mEnableLoginTimers.insert(userName, timer);
    }
    timer->start(seconds * 1000);
}

void LoginViewController::enableLogin(const QString &userName)
{
    if (Timing::Timer *timer = mEnableLoginTimers.value(userName))
        timer->stop();
    LoginFiles::updatePrivatePlist(
        lockOutListPath(), [&](QVariantMap &map) { return map.remove(userName) > 0; }, true);
    if (userName == mUserNameField) {
        mPasswordMismatchCount = 0;
        showError(QString(), false);
    }
}

// ---- Automatic sign-in ----------------------------------------------------------

// Nobody signed in here before (or nothing to sign in with): empty fields
// and the guides.
void LoginViewController::firstTimeLogin()
{
    mIsFirstTimeLogin = true;
    if (mDelegate) {
        mDelegate->willLoginForFirstTime();
        mDelegate->displayGuide(true);
    }
    setUserName(QString(), QString());
    rememberMeFromFile(PropertyList::readDictionary(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath)));
}

void LoginViewController::rememberMeFromFile(const QVariantMap &last)
{
    // No file read: the box stays as it is (a first start leaves it to
    // the user).
    if (last.isEmpty())
        return;
    const QVariant stored = last.value(QStringLiteral("RememberDetails"));
    mRememberMe = !stored.isValid() || stored.toInt() != 0;
    emit stateChanged();
}

void LoginViewController::autoLogin()
{
    const QString path =
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath);
    if (!QFileInfo::exists(path)) {
        firstTimeLogin();
        showDeletedComputerRecord();
        return;
    }
    const QVariantMap last = PropertyList::readDictionary(path);
    auto either = [&](const char *first, const char *second) {
        const QString a = last.value(QLatin1String(first)).toString();
        return a.isEmpty() ? last.value(QLatin1String(second)).toString() : a;
    };
    const QString name = either("SolvaneUsername", "Username");
    const QString password = HavrelExtension::decryptedString(either("SolvanePassword", "Password"));
    // This computer's backup was taken over by another computer: the
    // account stays signed out here, and the view says why.
    const QString adopted = perUserPath(QStringLiteral("MachineAdoptStatus"), name);
    if (!adopted.isEmpty() && QFileInfo::exists(adopted)) {
        const bool replaced = PropertyList::readDictionary(adopted).value(QStringLiteral("IsMachineAdopted")).toBool();
        mIsVorn = last.value(QStringLiteral("isVorn")).toBool();
        LoginFiles::trace(QStringLiteral("Login:computer replaced by another computer, not signed in"));
        mIsAutoLogin = false;
        mValidator->setIsMapped(false);
        if (disconnectRememberedAccount) {
            // The whole disconnect: the monitor's preferences off, the
            // daemon told "Logout", the views stopped.
            disconnectRememberedAccount(name);
        } else {
            mIsDisconnected = true;
            const QString marker = perUserPath(QStringLiteral("DisconnectFilePath"), name);
            if (!marker.isEmpty())
                LoginFiles::writePrivateText(marker, QStringLiteral("1"));
            setUserName(name, QString());
        }
        resetLoginWindowIfComputerIsAdopted(replaced ? LoginTexts::computerReplaced()
                                                     : LoginTexts::computerDeletedOrReplaced());
        if (mDelegate)
            mDelegate->displayGuide(true);
        return;
    }
    if (last.contains(QStringLiteral("LoginTypeGoogle")))
        mIsLoginThroughGoogle = last.value(QStringLiteral("LoginTypeGoogle")).toBool();
    const bool sso = last.value(QStringLiteral("LoginTypeSSO")).toInt() != 0;
    if (last.value(QStringLiteral("RememberDetails")).toInt() != 0 || mIsLoginThroughGoogle) {
        if (name.isEmpty() && password.isEmpty()) {
            firstTimeLogin();
            return;
        }
        mIsAutoLogin = true;
        setUserName(name, password);
        rememberMeFromFile(last);
        QVariantMap request{{QStringLiteral("username"), name}, {QStringLiteral("password"), password}};
        if (sso)
            request.insert(QStringLiteral("loginType"), QStringLiteral("SSO"));
        emit automaticSignInStarted();
        performLogin(request);
        return;
    }
    mIsAutoLogin = false;
    rememberMeFromFile(last);
    if (!name.isEmpty()) {
        const QString marker = perUserPath(QStringLiteral("DisconnectFilePath"), name);
        if (!marker.isEmpty())
            LoginFiles::writePrivateText(marker, QStringLiteral("1"));
        // Not remembered: the password is asked for, in the thin-client
        // window too (a filled field would sign the account in for anyone
        // at the computer).
        setUserName(name, QString());
        // The account stays named; another one comes in only through "Sign
        // in as a different user" (a single sign-on user's view has its own).
        if (!sso) {
            mUserNameEditable = false;
            mDifferentUserOffered = true;
            emit stateChanged();
        }
    }
    if (mDelegate)
        mDelegate->displayGuide(true);
}

void LoginViewController::showDeletedComputerRecord()
{
    // Deleting this computer from the web console removes the last-login
    // file and records the account that was signed in; the window names
    // that account and says why it is signed out, in the view of its kind.
    const QVariantMap deleted = HVUtility::isAnyUserDeletedForProfile(Paths::currentUserName());
    const QString name = deleted.value(QStringLiteral("cname")).toString().trimmed();
    if (name.isEmpty())
        return;
    LoginFiles::trace(QStringLiteral("Login:this computer was deleted from the web console while %1 was signed in").arg(name));
    if (deleted.value(QStringLiteral("loginType")).toInt() == 1) {
        mIsSSOUser = true;
        emit computerDeletedForSingleSignOn(name, LoginTexts::computerDeleted());
        return;
    }
    setUserName(name, QString());
    mUserNameEditable = false;
    mDifferentUserOffered = true;
    showError(LoginTexts::computerDeleted(), false);
}

void LoginViewController::signOut()
{
    ++mGeneration;
    mValidator->cancel();
    mValidator->setIsMapped(false);
    mIsPerformLoginDone = false;
    mEncoder->cancel();
    mSigningIn = false;
    mIsAutoLogin = false;
    mIsDisconnected = true;
    mUserDetails.clear();
    mPendingDetails.clear();
    mTwoStep->close();
    showView(LoginViewKind::Normal);
    enableUIForLogin();
}

void LoginViewController::resetLoginWindowIfComputerIsAdopted(const QString &text)
{
    LoginFiles::trace(QStringLiteral("Login:signed out, this computer replaced or deleted"));
    if (mStopHooks)
        mStopHooks->stopSyncOnMachineAdopt();
    mPasswordField.clear();
    // The account signed out stays named; another comes in only through
    // "Sign in as a different user".
    mUserNameEditable = false;
    mDifferentUserOffered = true;
    showError(text, false);
}

void LoginViewController::refillAfterDisconnect()
{
    mIsAutoLogin = false;
    mIsDisconnected = true;
    mValidator->setIsMapped(false);
    mUserDetails.clear();
    // The e-mail account list goes with the account.
    mOfferedAccounts.clear();
    mChosenAccount.clear();
    const QVariantMap last = PropertyList::readDictionary(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath));
    if (!last.isEmpty()) {
        const QString name = last.value(QStringLiteral("SolvaneUsername")).toString().isEmpty()
                                 ? last.value(QStringLiteral("Username")).toString()
                                 : last.value(QStringLiteral("SolvaneUsername")).toString();
        QString stored = last.value(QStringLiteral("SolvanePassword")).toString();
        if (stored.isEmpty())
            stored = last.value(QStringLiteral("Password")).toString();
        const bool remembered = last.value(QStringLiteral("RememberDetails")).toInt() != 0;
        setUserName(name, remembered ? HavrelExtension::decryptedString(stored) : QString());
        rememberMeFromFile(last);
    }
    // A social sign-in's password was never the user's to see.
    if (mIsLoginThroughGoogle)
        mPasswordField.clear();
    enableUIForLogin();
    // The account signed out stays in the name field: another account comes
    // in only through "Sign in as a different user".
    mUserNameEditable = mUserNameField.trimmed().isEmpty();
    mDifferentUserOffered = !mUserNameEditable;
    emit stateChanged();
}

void LoginViewController::loginAsDifferentUser(bool switchAccount)
{
    mIsLoginThroughGoogle = false;
    if (!switchAccount) {
        mIsDiffUserLogin = false;
        LoginFiles::trace(QStringLiteral("Login:different user refused, the account stays"));
        emit stateChanged();
        return;
    }
    mIsDiffUserLogin = true;
    mLastLoggedInUser = mUserNameField.trimmed();
    LoginFiles::trace(QStringLiteral("Login:sign in as a different user"));
    mUserNameField.clear();
    mPasswordField.clear();
    mOfferedAccounts.clear();
    mChosenAccount.clear();
    mUserNameEditable = true;
    mControlsEnabled = true;
    mDifferentUserOffered = false;
    showError(QString(), false);
    emit stateChanged();
    emit differentUserChosen();
    if (mStopHooks && !mLastLoggedInUser.isEmpty())
        mStopHooks->stopInteractiveJobs(mLastLoggedInUser);
}

void LoginViewController::resetUserNameAndPasswordField()
{
    LoginFiles::trace(QStringLiteral("Login:reset the user name and password fields"));
    mUserNameField.clear();
    mPasswordField.clear();
    mUserNameEditable = true;
    mControlsEnabled = true;
    mDifferentUserOffered = false;
    emit stateChanged();
    emit userNameFocusRequested();
}

void LoginViewController::performLogOutOnAccountCancel(const QString &text)
{
    LoginFiles::trace(QStringLiteral("Login:signed out, the account was cancelled"));
    // Nobody is signed in now: the monitor's preferences go off, as after
    // a disconnect.
    NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")),
                          HVLocalizedString(QStringLiteral("DisablePreferencesNotification")));
    const bool haveLastLogin = QFileInfo::exists(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath));
    refillAfterDisconnect();
    if (haveLastLogin && text.isEmpty())
        updateUserInfoWthAccountStatus(QStringLiteral("C"));
    // Not a failed attempt: no lock-out count.
    bool rich = false;
    const QString shown = failureDisplay(text.isEmpty() ? LoginTexts::cancelled() : text, &rich);
    if (mIsSSOUser) {
        // A single sign-on account is signed out in its own view: the name
        // there, the password view's fields empty.
        const QString name = mUserNameField.trimmed();
        setUserName(QString(), QString());
        emit accountCancelledForSingleSignOn(name, shown, rich);
        return;
    }
    showError(shown, rich);
}

QUrl LoginViewController::loginHelpUrl(int tag, bool thinClient)
{
    QString path;
    switch (tag) {
    case 555: path = thinClient ? QStringLiteral("/help/mac/login") : QStringLiteral("/help/Mac/sign_in"); break;
    case 666: path = thinClient ? QStringLiteral("/help/mac-thin/sso_login") : QStringLiteral("/help/Mac/single_sign_on"); break;
    case 777: path = thinClient ? QStringLiteral("/help/mac-thin/encryption") : QString(); break;
    default: break;
    }
    if (path.isEmpty())
        return QUrl();
    QUrl url(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
    url.setPath(path);
    return url;
}

void LoginViewController::loginHelpAction(int tag)
{
    const QUrl url = loginHelpUrl(tag, mThinClient);
    if (url.isValid())
        emit linkRequested(url.toString());
}

QString LoginViewController::bundleVersionNumber()
{
    return QStringLiteral("Version %1").arg(HVUtility::bundleVersion());
}

void LoginViewController::showView(LoginViewKind kind)
{
    if (mCurrentView == kind)
        return;
    mCurrentView = kind;
    emit viewRequested(kind);
    emit stateChanged();
}

QString LoginViewController::lastAccountFilePath()
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("LastAccountName")));
}

void LoginViewController::handOver()
{
    const QString name = mCurrentUserLogedIn;
    const QString encType = mUserDetails.value(QStringLiteral("EncType")).toString();
    LoginRecords::writeEncType(encType, name);
    // The account signed in on this computer before, when another: its
    // interactive jobs stop now, its scheduled jobs go once this one is in.
    QString previous;
    QFile last(lastAccountFilePath());
    if (last.open(QIODevice::ReadOnly))
        previous = QString::fromUtf8(last.readAll()).trimmed();
    if (previous == name)
        previous.clear();
    if (!previous.isEmpty() && mDelegate)
        mDelegate->stopOngoingOperationsforUser(previous);
    mSigningIn = false;
    mProgressText.clear();
    mControlsEnabled = true;
    emit stateChanged();
    if (HVUtility::isDedupServer() && !mUserDetails.isEmpty() && mDelegate) {
        mDelegate->setUserData(mUserDetails, mAccountDetails);
        mIsAdoptInitiatedFromPrivateKeyWindow = mKeyViewHandOver;
        mIsAdoptLoginSuccessfullCalledOnce = false;
        // The key the transfer utility refused has been typed again. The
        // check still runs as a sign-in's: only a sign-in-time check ends
        // the sign-in, and the key view is shown only while one is under
        // way, so a check outside sign-in time would leave it waiting.
        if (mKeyViewHandOver)
            mEncryptionFailedFromRUZ = false;
        mKeyViewHandOver = false;
        mDelegate->checkForDevicesAndShowAdoptWindow(true);
    } else {
        mKeyViewHandOver = false;
        finishSuccess();
    }
    if (!previous.isEmpty()) {
        cleanOldUserDetailsAsNewUserLogginIn(previous);
        QFile::remove(lastAccountFilePath());
    }
    // This account is the one signed in on this computer now.
    LoginFiles::writePrivateText(lastAccountFilePath(), name);
}

void LoginViewController::hideFloatingWindow(const QString &caller)
{
    // Every caller shows the container again in the same step (with the
    // failure it explains), so nothing is taken off the screen between:
    // only the trace tells the two apart.
    LoginFiles::trace(QStringLiteral("Login:HideFloatingWindow called %1").arg(caller));
}

void LoginViewController::keepLoginWindow()
{
    emit loginContainerKept();
    LoginFiles::trace(QStringLiteral("Login:keepLoginWindow"));
}

void LoginViewController::cleanOldUserDetailsAsNewUserLogginIn(const QString &userName)
{
    if (mDelegate)
        mDelegate->deleteScheduledJobsForUser(userName);
}

void LoginViewController::performLoginOnAdoptSuccessful()
{
    LoginFiles::trace(QStringLiteral("Called performLoginOnAdoptSuccessful with isAdoptLoginSuccessfullCalledOnce:%1")
                          .arg(mIsAdoptLoginSuccessfullCalledOnce ? 1 : 0));
    if (mIsAdoptLoginSuccessfullCalledOnce || mUserDetails.isEmpty())
        return;
    mIsAdoptLoginSuccessfullCalledOnce = true;
    // Begun at the private-key view: the sign-in view goes back in place
    // as the sign-in ends (the key view must not come back at sign-out).
    if (mIsAdoptInitiatedFromPrivateKeyWindow)
        LoginFiles::trace(QStringLiteral("Login:adopt sucessfull set loginview"));
    finishSuccess();
}

void LoginViewController::finishSuccess()
{
    mSigningIn = false;
    mProgressText.clear();
    mControlsEnabled = true;
    emit stateChanged();
    mKeyBusy = false;
    mConfigBusy = false;
    mPendingDetails.clear();
    showView(LoginViewKind::Normal);
    mDifferentUserOffered = false;
    if (mDelegate)
        mDelegate->loginSuccessfulWithDetails(mUserDetails, mAccountDetails);
    mIsDisconnected = false;
    emit signedIn(mUserDetails, mAccountDetails);
}
