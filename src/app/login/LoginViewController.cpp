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
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/FileCodes.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/SVSupportFileManager.h"

#include <QFileInfo>
#include <QUrl>

namespace {

constexpr qsizetype kMaxFieldLength = 255;
const char kProxyLink[] = "solvane-settings:proxy";

QString webSite()
{
    return HVLocalizedString(QStringLiteral("PublicWebSiteAddress"));
}

QString webPage(const QString &path)
{
    QUrl url(webSite());
    url.setPath(path);
    return url.toString();
}

// The text as HTML: escaped, line breaks kept.
QString html(const QString &text)
{
    return text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
}

QString link(const QString &href, const QString &text)
{
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), html(text));
}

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
    startLogin(name, password, sso);
}

void LoginViewController::chooseAccount(const QString &name)
{
    mOfferedAccounts.clear();
    startLogin(name, mPasswordField, mIsSSOUser);
}

void LoginViewController::startLogin(const QString &name, const QString &password, bool sso)
{
    mIsSSOUser = sso;
    mValidator->setIsSSOUser(sso);
    mAttemptName = name;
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
    mUserNameEditable = true;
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

void LoginViewController::autoLogin()
{
    const QString path =
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath);
    if (!QFileInfo::exists(path)) {
        mIsFirstTimeLogin = true;
        if (mDelegate) {
            mDelegate->willLoginForFirstTime();
            mDelegate->displayGuide(true);
        }
        setUserName(QString(), QString());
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
            mIsFirstTimeLogin = true;
            if (mDelegate)
                mDelegate->willLoginForFirstTime();
            return;
        }
        mIsAutoLogin = true;
        mRememberMe = true;
        setUserName(name, password);
        QVariantMap request{{QStringLiteral("username"), name}, {QStringLiteral("password"), password}};
        if (sso)
            request.insert(QStringLiteral("loginType"), QStringLiteral("SSO"));
        performLogin(request);
        return;
    }
    mIsAutoLogin = false;
    if (!name.isEmpty()) {
        const QString marker = perUserPath(QStringLiteral("DisconnectFilePath"), name);
        if (!marker.isEmpty())
            LoginFiles::writePrivateText(marker, QStringLiteral("1"));
        setUserName(name, QString());
    }
    if (mDelegate)
        mDelegate->displayGuide(true);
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
    mUserNameEditable = true;
    mControlsEnabled = true;
    mDifferentUserOffered = false;
    showError(QString(), false);
    emit stateChanged();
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
    const bool haveLastLogin = QFileInfo::exists(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath));
    refillAfterDisconnect();
    if (haveLastLogin && text.isEmpty())
        updateUserInfoWthAccountStatus(QStringLiteral("C"));
    // Not a failed attempt: no lock-out count.
    bool rich = false;
    const QString shown = failureDisplay(text.isEmpty() ? LoginTexts::cancelled() : text, &rich);
    showError(shown, rich);
}

// ---- The validator's answers -----------------------------------------------------

void LoginViewController::userValidationDidStart() {}

void LoginViewController::updateUserInfoWthAccountStatus(const QString &status)
{
    UserInfoFile::updateKey(QStringLiteral("accstat"), status);
}

void LoginViewController::updateUserInfoWthConfigStatus(const QString &status)
{
    UserInfoFile::updateKey(QStringLiteral("cnfgstatus"), status);
}

void LoginViewController::setUserDetailsForVerificationCode(const QVariantMap &details)
{
    mUserDetailsForVerifyCode = details;
}

void LoginViewController::loginPostCodeVerification()
{
    loginValidationSuccessful(mUserDetailsForVerifyCode);
}

bool LoginViewController::codeWindowMayOpen() const
{
    if (mIsPerformLoginDone)
        return true;
    LoginFiles::trace(QStringLiteral("Login:no code window, the account's reply was not accepted in this attempt"));
    return false;
}

void LoginViewController::showTwoFactorAuthView()
{
    if (!codeWindowMayOpen())
        return;
    LoginFiles::trace(QStringLiteral("Login:show two-step verification window"));
    // The attempt waits on the user's code now, not on a request.
    mSigningIn = false;
    mTwoStep->showTwoFactorAuthView();
}

void LoginViewController::showTwoFactorOnetimeCodeView()
{
    if (!codeWindowMayOpen())
        return;
    LoginFiles::trace(QStringLiteral("Login:show one-time code window"));
    mSigningIn = false;
    mTwoStep->showTwoFactorOnetimeCodeView();
}

void LoginViewController::updateTitle(const QString &message, const QString &address)
{
    mTwoStep->updateTitle(message, address);
}

void LoginViewController::twoStepCodeSent(bool sent, const QString &error)
{
    mTwoStep->codeSent(sent, error);
}

void LoginViewController::twoStepCodeChecked(bool valid, const QString &error)
{
    mTwoStep->codeChecked(valid, error);
}

void LoginViewController::twoStepAccepted(bool trusted)
{
    const QVariantMap details = mUserDetailsForVerifyCode;
    mTwoStep->close();
    loginValidationSuccessful(details);
    // The trust belongs to the account that signed in, not to whichever
    // name the user-info file holds at this moment.
    const QString user = details.value(QStringLiteral("Username")).toString();
    if (!user.isEmpty())
        HVUtility::updateTrustInfoForUser(
            user, QVariantMap{{QStringLiteral("twofaType"), trusted ? QStringLiteral("1") : QStringLiteral("0")}});
}

void LoginViewController::twoStepCancelled()
{
    LoginFiles::trace(QStringLiteral("Login:two-step verification cancelled"));
    mSigningIn = false;
    mPasswordField.clear();
    // The name of an account never signed in here does not stay for the
    // next user (an enforced two-step keeps it: it ends on the web).
    const bool completed = isLoginCompleted && isLoginCompleted();
    if (!completed && mValidator->twoStepVerificationType() != 4 && !isUserExists(mUserNameField))
        mUserNameField.clear();
    enableUIForLogin();
}

void LoginViewController::loginFoundAssociatedAccounts(const QStringList &names, const QString &email)
{
    (void)email;
    if (names.size() == 1) {
        chooseAccount(names.first());
        return;
    }
    mSigningIn = false;
    mOfferedAccounts = names;
    enableUIForLogin();
    emit accountsOffered(names);
}

QString LoginViewController::failureDisplay(const QString &text, bool *rich) const
{
    *rich = true;
    const QString subscribe = QStringLiteral("Enter your %1 username/email address. If you do not have an account, visit ")
                                  .arg(HVLocalizedString(QStringLiteral("ApplicationFullName")));
    if (text.startsWith(subscribe)) {
        const QString host = QUrl(webSite()).host();
        return html(QStringLiteral("Enter your Solvane username/email address. If you do not have an account, visit "))
               + link(webSite(), u' ' + host) + html(QStringLiteral(" to subscribe."));
    }
    if (text == LoginTexts::adminTwoFactor()) {
        // The verification is completed on the web: "Sign in" goes there,
        // "Learn more" to the help page.
        const QString signIn = QStringLiteral("Sign in");
        const QString learn = QStringLiteral("Learn more");
        const qsizetype at = text.indexOf(signIn);
        const qsizetype more = text.lastIndexOf(learn);
        return html(text.left(at)) + link(webPage(QStringLiteral("/solvane/login/loginForm")), signIn)
               + html(text.mid(at + signIn.size(), more - at - signIn.size()))
               + link(webPage(QStringLiteral("/help/Mac/two_step_verification")), learn);
    }
    if (text == LoginTexts::oldAccountMarker())
        return html(QStringLiteral("This account has been created prior to 11-23-2011. "))
               + link(webPage(QStringLiteral("/downloads/DaruzuraziVer.dmg")), QStringLiteral("Click here"))
               + html(QStringLiteral(" to download the compatible version of the application"));
    if (text.contains(QLatin1String("Reason: Account has been canceled"))
        || text.contains(QLatin1String("Reason: Account has been cancelled"))
        || text.contains(QLatin1String("Reason: Account has expired"))) {
        if (text.contains(QLatin1String("Reason: Account has expired")))
            return html(text);
        QString target = webSite();
        const QString name = !mUserNameField.isEmpty() ? mUserNameField : mOfferedAccounts.value(0);
        if (!name.isEmpty()) {
            QUrl url(webSite());
            url.setPath(QStringLiteral("/solvane/static/reactivationRequest"));
            url.setQuery(QStringLiteral("user=") + QString::fromUtf8(QUrl::toPercentEncoding(name)));
            target = url.toString(QUrl::FullyEncoded);
        }
        return html(text) + u' ' + link(target, QStringLiteral("Contact support to re-activate your account."));
    }
    const qsizetype at = text.indexOf(QLatin1String("click here"), 0, Qt::CaseInsensitive);
    if (at >= 0)
        return html(text.left(at)) + link(QLatin1String(kProxyLink), text.mid(at, 10)) + html(text.mid(at + 10));
    *rich = false;
    return text;
}

void LoginViewController::activateLink(const QString &href)
{
    if (href == QLatin1String(kProxyLink))
        emit proxySettingsRequested();
    else
        emit linkRequested(href);
}

void LoginViewController::loginValidationFailedWithError(const QString &text)
{
    LoginFiles::trace(QStringLiteral("Login failed with eroor %1").arg(text));
    mSigningIn = false;
    enableUIForLogin();
    ++mPasswordMismatchCount;
    if (mPasswordMismatchCount >= unsigned(kLockOutFailures)) {
        mPasswordMismatchCount = 0;
        const QString name = mUserNameField;
        LoginFiles::updatePrivatePlist(lockOutListPath(), [&](QVariantMap &map) {
            map.remove(name);
            map.insert(name, Timing::now());
            return true;
        });
        showError(LoginTexts::tooManyAttempts(), false);
        scheduleEnableLogin(name, kLockOutSeconds);
        emit failed(LoginTexts::tooManyAttempts());
        return;
    }
    mValidator->setIsMapped(false);
    mIsAutoLogin = false;
    mIsLoginThroughGoogle = false;
    if (!text.isEmpty()) {
        bool rich = false;
        const QString shown = failureDisplay(text, &rich);
        showError(shown, rich);
        // On the Wi-Fi drive's own network without internet, the drive's
        // views offer to connect it; the sign-in then runs again.
        WifiUplinkFlow::signInFailed([self = QPointer<LoginViewController>(this)] {
            if (self)
                self->performLogin();
        });
    }
    if (mDelegate)
        mDelegate->loginFailed();
    mShouldShowProxySetting = false;
    emit failed(text);
}

void LoginViewController::loginValidationSuccessful(const QVariantMap &details)
{
    mPasswordMismatchCount = 0;
    const QString name = details.value(QStringLiteral("Username")).toString();
    enableLogin(name);
    mCurrentUserLogedIn = name;
    LoginRecords::Choices choices;
    choices.rememberMe = mRememberMe;
    choices.sso = mIsSSOUser;
    choices.google = mIsLoginThroughGoogle;
    LoginRecords::build(details, choices, &mUserDetails, &mAccountDetails);
    // The account kind: deduplicating exactly when "dedup" is "on".
    if (details.contains(QStringLiteral("dedup")))
        HVUtility::setTabViewPlanType(0);
    HVUtility::setUserTypeWithDedupState(details.value(QStringLiteral("dedup")).toString() == QLatin1String("on"));
    const bool storageService = details.value(QStringLiteral("acctype")).toString() == QLatin1String("HVSYNC");
    const QString configured = details.value(QStringLiteral("cnfgstat")).toString();
    mPendingDetails = details;
    if (storageService && configured == QLatin1String("NOT SET")) {
        // A new account chooses its encryption before its first use.
        mDefaultKeyAllowed = details.value(QStringLiteral("subacc_enckey_flag")).toString() != QLatin1String("Y");
        mKeyTypeTag = mDefaultKeyAllowed ? kDefaultKeyTag : kPrivateKeyTag;
        mConfigError.clear();
        mConfigBusy = false;
        mSigningIn = false;
        mProgressText.clear();
        mControlsEnabled = true;
        LoginFiles::trace(QStringLiteral("Login:set configuration view"));
        showView(LoginViewKind::Configuration);
        return;
    }
    const bool privateKey = storageService && configured == QLatin1String("SET")
                            && details.value(QStringLiteral("enctype")).toString() == QLatin1String("PRIVATE");
    bool copiedKey = false;
    if (privateKey && !loadPrivateKey(name, &copiedKey)) {
        // The key is not on this computer: the user types it.
        LoginRecords::writeEncType(QStringLiteral("PRIVATE"), name);
        LoginFiles::trace(QStringLiteral("Login:login validation sucessfull,private key not on this computer"));
        LoginFiles::trace(QStringLiteral("Login:set encryption view"));
        mKeyError.clear();
        mKeyBusy = false;
        mSigningIn = false;
        mProgressText.clear();
        mControlsEnabled = true;
        showView(LoginViewKind::PrivateKey);
        return;
    }
    continueSignIn(details, privateKey, copiedKey);
}

void LoginViewController::continueSignIn(const QVariantMap &details, bool privateKey, bool copiedKey)
{
    const QString name = details.value(QStringLiteral("Username")).toString();
    const bool storageService = details.value(QStringLiteral("acctype")).toString() == QLatin1String("HVSYNC");
    mSigningIn = true;
    if (storageService) {
        // The account web-application server, for the other programs.
        const QString root = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::RootUserFolder);
        if (LoginFiles::makePrivateFolder(root))
            LoginFiles::writePrivateText(root + QStringLiteral("/jspserver"),
                                         details.value(QStringLiteral("jspsrvr")).toString());
    }
    showError(QString(), false);
    if (!storageService) {
        handOver();
        return;
    }
    const quint64 generation = mGeneration;
    const bool utility = true;   // a storage-service account: the utility's encoding
    mEncoder->encode(details.value(QStringLiteral("Password")).toString(), utility,
                     [this, generation, privateKey, copiedKey, name](const std::optional<QString> &encoded) {
                         if (generation != mGeneration)
                             return;
                         if (encoded)
                             mUserDetails.insert(QStringLiteral("EPassword"), HavrelExtension::encryptedString(*encoded));
                         if (privateKey)
                             encodeKeyThenFinish(name, copiedKey);
                         else
                             handOver();
                     });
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
        mIsAdoptInitiatedFromPrivateKeyWindow = false;
        mIsAdoptLoginSuccessfullCalledOnce = false;
        mDelegate->checkForDevicesAndShowAdoptWindow(true);
    } else {
        finishSuccess();
    }
    if (!previous.isEmpty()) {
        cleanOldUserDetailsAsNewUserLogginIn(previous);
        QFile::remove(lastAccountFilePath());
    }
    // This account is the one signed in on this computer now.
    LoginFiles::writePrivateText(lastAccountFilePath(), name);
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
