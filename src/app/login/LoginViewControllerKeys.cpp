// The sign-in's encryption key: the private-key view of an account that
// keeps its own key, and the set-up of a new account's encryption (the
// account type, the key and its confirmation, the key file and its check
// before the hand-over).
#include "LoginViewController.h"
#include "KeyRules.h"
#include "LoginFiles.h"
#include "ServerDbType.h"
#include "utility/StringEncoder.h"
#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QFile>
#include <QFileInfo>

// ---- The private-key view ----------------------------------------------------------

void LoginViewController::privatekeyAcceptanceValidation(const QString &key)
{
    if (mKeyBusy)
        return;
    const QString error = KeyRules::acceptanceError(key);
    if (!error.isEmpty()) {
        mKeyError = error;
        emit stateChanged();
        return;
    }
    mKeyError.clear();
    mUserDetails.insert(QStringLiteral("pvtkey"), HavrelExtension::encryptedString(key));
    mUserDetails.insert(QStringLiteral("EncType"), QStringLiteral("PRIVATE"));
    mAccountDetails.insert(QStringLiteral("EncType"), QStringLiteral("PRIVATE"));
    if (mPendingDetails.isEmpty()) {
        emit stateChanged();
        return;
    }
    mKeyBusy = true;
    mKeyViewHandOver = true;
    emit stateChanged();
    continueSignIn(mPendingDetails, true, true);
}

void LoginViewController::closeEncryptionView()
{
    ++mGeneration;
    mEncryptionFailedFromRUZ = false;
    mIsAutoLogin = false;
    mSigningIn = false;
    mKeyBusy = false;
    mKeyViewHandOver = false;
    mKeyError.clear();
    mPendingDetails.clear();
    mUserDetails.clear();
    const QString typed = mUserNameField;
    mUserNameField.clear();
    mPasswordField.clear();
    emit encryptionViewClosed(typed);
    // Nobody signed in: the per-account paths go back to the account they
    // named before the attempt.
    restoreFilesUser();
    enableUIForLogin();
    LoginFiles::trace(mIsSSOUser ? QStringLiteral("Login:close encryption set sso view")
                                 : QStringLiteral("Login:close encryption set login view"));
    // A single sign-on user goes back to the view that signed them in.
    showView(mIsSSOUser ? LoginViewKind::SingleSignOn : LoginViewKind::Normal);
    LoginFiles::trace(QStringLiteral("Login:close encryption view"));
}

void LoginViewController::setKeyvalidateError(const QString &text)
{
    mKeyError = text;
    mKeyBusy = false;
    emit stateChanged();
}

bool LoginViewController::askForKeyAgain(const QString &text)
{
    if (mPendingDetails.isEmpty() || mIsAdoptLoginSuccessfullCalledOnce)
        return false;
    LoginFiles::trace(QStringLiteral("Login:set encryption view"));
    mKeyError = text;
    mKeyBusy = false;
    mSigningIn = false;
    mProgressText.clear();
    mControlsEnabled = true;
    showView(LoginViewKind::PrivateKey);
    emit keyRejected();
    emit stateChanged();
    return true;
}

// ---- The encryption set-up ----------------------------------------------------------

void LoginViewController::setAccountType(int tag)
{
    if (tag == kDefaultKeyTag && !mDefaultKeyAllowed)
        return;
    mKeyTypeTag = tag == kPrivateKeyTag ? kPrivateKeyTag : kDefaultKeyTag;
    emit stateChanged();
}

void LoginViewController::keyFieldsEdited()
{
    if (mConfigError.isEmpty() && mKeyError.isEmpty())
        return;
    if (mCurrentView == LoginViewKind::Configuration)
        mConfigError.clear();
    else
        mKeyError.clear();
    emit stateChanged();
}

void LoginViewController::configureAccount(const QString &key, const QString &confirmation)
{
    if (mConfigBusy)
        return;
    const bool privateKey = mKeyTypeTag == kPrivateKeyTag;
    mConfigError.clear();
    if (privateKey) {
        const QString error = KeyRules::configurationError(key, confirmation);
        if (!error.isEmpty()) {
            mConfigError = error;
            emit stateChanged();
            return;
        }
    }
    if (privateKey && !key.isEmpty()) {
        mUserDetails.insert(QStringLiteral("pvtkey"), HavrelExtension::encryptedString(key));
        mUserDetails.insert(QStringLiteral("EncType"), QStringLiteral("PRIVATE"));
        mAccountDetails.insert(QStringLiteral("EncType"), QStringLiteral("PRIVATE"));
    } else {
        mUserDetails.insert(QStringLiteral("pvtkey"), HavrelExtension::encryptedString(QStringLiteral("pvtkey")));
        mUserDetails.insert(QStringLiteral("EncType"), QStringLiteral("DEFAULT"));
        mAccountDetails.insert(QStringLiteral("EncType"), QStringLiteral("DEFAULT"));
    }
    mConfigBusy = true;
    emit stateChanged();
    const QString address = mUserDetails.value(QStringLiteral("webServerName")).toString();
    QString server = mUserDetails.value(address).toString();
    if (server.isEmpty())
        server = address;
    QString port = mUserDetails.value(QStringLiteral("vornwebsrvrport")).toString();
    if (port.isEmpty())
        port = mPendingDetails.value(QStringLiteral("vornwebsrvrport")).toString();
    if (!port.isEmpty())
        server += u':' + port;
    LoginFiles::trace(QStringLiteral("Login:configure account with %1 key").arg(privateKey ? "private" : "default"));
    mValidator->configureAccountOnServer(server, address, privateKey ? QStringLiteral("Private") : QStringLiteral("Default"),
                                         privateKey ? key : QString());
}

void LoginViewController::accountConfigurationSuccessful(const QString &userName)
{
    LoginFiles::trace(QStringLiteral("Login:account configured for %1").arg(userName));
    if (mPendingDetails.isEmpty())
        return;
    QVariantMap details = mPendingDetails;
    details.insert(QStringLiteral("cnfgstat"), QStringLiteral("SET"));
    const bool privateKey = mKeyTypeTag == kPrivateKeyTag;
    continueSignIn(details, privateKey, privateKey);
}

void LoginViewController::accountConfigurationDidFailWithError(const QString &text, const QString &userName)
{
    (void)userName;
    LoginFiles::trace(QStringLiteral("Login:account configuration failed: %1").arg(text));
    mConfigBusy = false;
    mConfigError = text;
    emit stateChanged();
}

bool LoginViewController::loadPrivateKey(const QString &userName, bool *copiedFromPreferences)
{
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    const QString keyFile = files->pathForApplicationFile(AppFileCode::EncKeyPath);
    *copiedFromPreferences = false;
    if (keyFile.isEmpty())
        return false;
    if (!QFileInfo::exists(keyFile)) {
        const QVariantMap preferences =
            PropertyList::readDictionary(files->pathForApplicationFile(AppFileCode::EncPrefKeyPath));
        const QString stored = preferences.value(userName).toString();
        if (!stored.isEmpty() && LoginFiles::writePrivateText(keyFile, stored))
            *copiedFromPreferences = true;
    }
    QFile file(keyFile);
    if (QFileInfo(keyFile).size() < 1 || !file.open(QIODevice::ReadOnly))
        return false;
    mUserDetails.insert(QStringLiteral("pvtkey"), QString::fromUtf8(file.readAll()));
    return true;
}

void LoginViewController::encodeKeyThenFinish(const QString &userName, bool writeEnclFile)
{
    const quint64 generation = mGeneration;
    const QString key = HavrelExtension::decryptedString(mUserDetails.value(QStringLiteral("pvtkey")).toString());
    mEncoder->encode(key, true, [this, generation, writeEnclFile](const std::optional<QString> &encoded) {
        if (generation != mGeneration)
            return;
        QString scrambled;
        if (encoded) {
            scrambled = HavrelExtension::encryptedString(*encoded);
            mUserDetails.insert(QStringLiteral("encpvtkey"), scrambled);
        }
        verifyKeyThenHandOver([this, scrambled, writeEnclFile] {
            // No key file without an account: never a relative "ENCL".
            const QString keyFile = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::EncKeyPath);
            if (writeEnclFile && !scrambled.isEmpty() && !keyFile.isEmpty())
                LoginFiles::writePrivateText(keyFile + QStringLiteral("ENCL"), scrambled);
            handOver();
        });
    });
}

void LoginViewController::verifyKeyThenHandOver(const std::function<void()> &accepted)
{
    if (HVUtility::isDedupServer() || mUserDetails.isEmpty() || !mDelegate) {
        accepted();
        return;
    }
    // The utility signs in with the shared account record: it holds the
    // account being signed in from here on, as a deduplicating account's
    // device check has it.
    mDelegate->setUserData(mUserDetails, mAccountDetails);
    if (mKeyCheck)
        mKeyCheck->deleteLater();
    mKeyCheck = new ServerDbType(this);
    const quint64 generation = mGeneration;
    LoginFiles::trace(QStringLiteral("Login: the private key is checked with the utility"));
    mKeyCheck->fetch([this, generation, accepted, check = mKeyCheck](bool) {
        const FailureKind failure = check ? check->failure().kind : FailureKind::None;
        if (check)
            check->deleteLater();
        if (generation != mGeneration)
            return;
        if (failure != FailureKind::EncryptionVerification) {
            accepted();
            return;
        }
        LoginFiles::trace(QStringLiteral("Login: the private key failed its verification; the key view asks again"));
        mUserDetails.remove(QStringLiteral("pvtkey"));
        mUserDetails.remove(QStringLiteral("encpvtkey"));
        // This sign-in has no device check: a deduplicating account's
        // earlier sign-in in this run does not keep the key view away.
        mIsAdoptLoginSuccessfullCalledOnce = false;
        if (!askForKeyAgain(QStringLiteral("Enter a valid encryption key")))
            setKeyvalidateError(QStringLiteral("Enter a valid encryption key"));
    });
}
