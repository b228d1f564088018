// The login view's answers from the validator: the account and configuration
// status, the two-step verification, associated accounts, the failure texts
// and their links, the success and the continuation of the sign-in.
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
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "logging/HVLogger.h"
#include "registries/SVSupportFileManager.h"

#include <QFileInfo>
#include <QUrl>

namespace {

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

} // namespace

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
    // A one-time code of the authenticator leaves no trusted-device record.
    const bool codeWindow = mTwoStep->window() == TwoStepVerification::Window::TwoStep;
    mTwoStep->close();
    loginValidationSuccessful(details);
    // The trust belongs to the account that signed in, not to whichever
    // name the user-info file holds at this moment.
    const QString user = details.value(QStringLiteral("Username")).toString();
    if (codeWindow && !user.isEmpty())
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
    if (!completed && mValidator->twoStepVerificationType() != TwoStepVerificationType::AdminEnforced && !isUserExists(mUserNameField))
        mUserNameField.clear();
    if (!completed)
        restoreFilesUser();
    enableUIForLogin();
}

void LoginViewController::loginFoundAssociatedAccounts(const QStringList &names, const QString &email)
{
    if (names.size() == 1) {
        // The address's one account signs in at once, with the password
        // typed for the address.
        mOfferedAccounts.clear();
        mChosenAccount.clear();
        // The field names the account that signs in (a failure is then
        // counted for it, not for the address).
        mUserNameField = names.first();
        mUserNameEditable = true;
        emit stateChanged();
        startLogin(names.first(), mPasswordField, mIsSSOUser);
        return;
    }
    // Nobody is at the window to choose during a start-up sign-in: the
    // address itself goes to the account server, which decides.
    if (mIsAutoLogin && !email.isEmpty()) {
        LoginFiles::trace(QStringLiteral("Login:several accounts for the remembered address, signing in with it"));
        startLogin(email, mPasswordField, mIsSSOUser);
        return;
    }
    mSigningIn = false;
    // The address named no account: the chosen one's attempt starts afresh.
    restoreFilesUser();
    mOfferedAccounts = names;
    // The first entry is chosen, and the name field names it: "Sign in"
    // signs that account in until another is chosen.
    mChosenAccount = names.first();
    mUserNameField = mChosenAccount;
    enableUIForLogin();
    showError(QStringLiteral("There are multiple accounts associated with this email address. To login, select the "
                             "specific username associated with this email address."),
              false);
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
        // The name typed, else the account chosen in the e-mail list (none
        // chosen: the site itself).
        const QString name = !mUserNameField.isEmpty() ? mUserNameField : mChosenAccount;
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

// The per-account paths follow the typed name while it is checked (its
// key and trust files are written there); an attempt that ends without a
// sign-in must not leave them pointing at it, or the Backup tab's periodic
// size refresh makes a folder for an account that never signed in.
void LoginViewController::restoreFilesUser()
{
    SVSupportFileManager::svFileManager()->setSolvaneUserName(mFilesUserBeforeAttempt);
}

void LoginViewController::loginValidationFailedWithError(const QString &text)
{
    LoginFiles::trace(QStringLiteral("Login failed with eroor %1").arg(text));
    mSigningIn = false;
    restoreFilesUser();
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
        // A name signed in here before stays as typed, with another
        // account one click away (not for the subscribe and older-account
        // texts, which are about the name itself).
        const bool aboutTheName = text == LoginTexts::oldAccountMarker()
                                  || text.startsWith(QStringLiteral("Enter your %1 username/email address.")
                                                         .arg(HVLocalizedString(QStringLiteral("ApplicationFullName"))));
        if (!mIsFirstTimeLogin && !aboutTheName && !mUserNameField.trimmed().isEmpty()) {
            mUserNameEditable = false;
            mDifferentUserOffered = true;
        }
        // On the Wi-Fi drive's own network without internet, the drive's
        // views offer to connect it (not to a thin client's login window);
        // the sign-in of the account's kind then runs again.
        if (!mThinClient)
            WifiUplinkFlow::signInFailed([self = QPointer<LoginViewController>(this)] {
                if (!self)
                    return;
                if (self->mIsSSOUser) {
                    self->showView(LoginViewKind::SingleSignOn);
                    emit self->singleSignOnAgainRequested();
                    return;
                }
                self->showView(LoginViewKind::Normal);
                HVLogger::logInteractiveTrace(QStringLiteral("Login:connect network login view"));
                self->performLogin();
            });
    }
    // A text that names the proxy settings (or a server the adoption check
    // could not reach) offers them beside the text.
    if (mShouldShowProxySetting || text.contains(QLatin1String(" Proxy Settings"))) {
        mProxyButtonVisible = true;
        mShouldShowProxySetting = false;
    }
    if (mDelegate)
        mDelegate->loginFailed();
    mShouldShowProxySetting = false;
    // A first sign-in here: the name can be corrected.
    if (mIsFirstTimeLogin) {
        mDifferentUserOffered = false;
        mUserNameEditable = true;
    }
    emit stateChanged();
    emit failed(text);
}

void LoginViewController::loginValidationSuccessful(const QVariantMap &details)
{
    mPasswordMismatchCount = 0;
    mKeyViewHandOver = false;
    // Signed in, the e-mail account list is done with.
    mOfferedAccounts.clear();
    mChosenAccount.clear();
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
        HVUtility::setTabViewPlanType(TabViewPlanType::Standard);
    HVUtility::setUserTypeWithDedupState(details.value(QStringLiteral("dedup")).toString() == QLatin1String("on"));
    const bool storageService = details.value(QStringLiteral("acctype")).toString() == QLatin1String("HVSYNC");
    mIsVorn = storageService;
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
        LoginFiles::trace(QStringLiteral("Login:login validation sucessfull,set configure"));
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
