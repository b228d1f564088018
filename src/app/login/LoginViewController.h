#pragma once
// LoginViewController: the sign-in logic behind the login view, with no
// display of its own. It holds what the view shows (name, password,
// remember-me, the error text, whether the controls are enabled), runs a
// sign-in through the validator, counts failures and locks a name out for
// 600 seconds after eleven in a row, signs a remembered user in at
// start-up, and on success builds the account records, has the password
// encoded by the storage-service utility and hands both records to its
// delegate (the main controller).
//
// A typed name becomes the file registry's user, and so part of paths, only
// when it is a safe name; any other name is refused before any request.
#include "LoginValidator.h"
#include "utility/HookRequired.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class ServerDbType;
class StringEncoder;
class TwoStepVerification;
namespace Timing {
class Timer;
}

class LoginViewDelegate {
public:
    virtual ~LoginViewDelegate() = default;
    // Starts the menu-bar monitor when it does not run.
    virtual void launchMonitor() {}
    virtual void setPvtKeyValidatedcalledOnce(bool flag) { (void)flag; }
    virtual void willLoginForFirstTime() {}
    virtual void displayGuide(bool flag) { (void)flag; }
    // The sign-in is over: the two records of the signed-in account.
    virtual void loginSuccessfulWithDetails(const QVariantMap &userDetails, const QVariantMap &accountDetails) = 0;
    virtual void loginFailed() = 0;
    // Another account signs in: the interactive jobs of the one signed in
    // before stop, and its scheduled jobs go once the new one is in.
    virtual void stopOngoingOperationsforUser(const QString &userName) = 0;
    virtual void deleteScheduledJobsForUser(const QString &userName) = 0;
    // A deduplicating account: the account record is filled, then the
    // check for other computers' backups runs; it resumes the sign-in with
    // performLoginOnAdoptSuccessful.
    virtual void setUserData(const QVariantMap &userDetails, const QVariantMap &accountDetails) = 0;
    virtual void checkForDevicesAndShowAdoptWindow(bool atLogin) = 0;
};

// The views of the login container, one shown at a time.
enum class LoginViewKind { Normal, PrivateKey, Configuration, SingleSignOn, Wifi };

class LoginViewController : public QObject, public LoginValidatorDelegate {
    Q_OBJECT
public:
    static constexpr int kLockOutFailures = 11;
    static constexpr qint64 kLockOutSeconds = 600;

    explicit LoginViewController(QObject *parent = nullptr);
    ~LoginViewController() override;

    void setDelegate(LoginViewDelegate *delegate) { mDelegate = delegate; }
    LoginValidator *validator() const { return mValidator; }

    // ---- What the view shows ----
    QString userName() const { return mUserNameField; }
    QString password() const { return mPasswordField; }
    bool rememberMe() const { return mRememberMe; }
    void setUserName(const QString &name);
    void setPassword(const QString &password);
    void setRememberMe(bool on);
    // The user switched the remember-me box: switched off with a name and
    // a password typed, the last sign-in is no longer remembered.
    void rememberMeToggled(bool on);
    void setUserName(const QString &name, const QString &password);   // setUserName:andPass:
    QString errorText() const { return mErrorText; }
    void clearError()
    {
        if (!mErrorText.isEmpty())
            showError(QString(), false);
    }
    bool errorIsRichText() const { return mErrorRich; }
    bool controlsEnabled() const { return mControlsEnabled; }
    bool userNameEditable() const { return mUserNameEditable; }
    QStringList offeredAccounts() const { return mOfferedAccounts; }
    QString progressText() const { return mProgressText; }

    // ---- Sign-in ----
    // The sign-in button: the fields' name and password.
    void performLogin();
    // A sign-in request {"username", "password", "loginType"}.
    void performLogin(const QVariantMap &request);
    // The e-mail account list: choosing an entry (a click, the arrow keys)
    // makes it the account the next sign-in names, and the name field
    // shows it; a name edited to one not in the list withdraws the list.
    void selectOfferedAccount(const QString &name);
    QString chosenAccount() const { return mChosenAccount; }
    // The name field edited by the user.
    void userNameEdited(const QString &name);
    // Signs the chosen account of an e-mail address in (a double click or
    // Enter on the list), as "Sign in" does.
    void chooseAccount(const QString &name);
    void autoLogin();
    bool isAutoLogin() const { return mIsAutoLogin; }
    bool isFirstTimeLogin() const { return mIsFirstTimeLogin; }
    bool isDisconnected() const { return mIsDisconnected; }
    // The account signed in (or trying to) through single sign-on.
    bool isSSOUser() const { return mIsSSOUser; }
    bool isSigningIn() const { return mSigningIn; }

    bool shouldAllowLoginForUser(const QString &userName);
    void enableLogin(const QString &userName);
    bool isUserExists(const QString &userName);
    int failureCount() const { return int(mPasswordMismatchCount); }

    // A sign-out: the attempt in progress is dropped, the records emptied.
    void signOut();
    // After a disconnect: the signed-out state, the name (and, for a
    // remembered user, the password) from the last-login file.
    void refillAfterDisconnect();
    // "Sign in as a different user" (and the switch-user button) is offered:
    // the name field holds the account signed out and cannot be edited.
    bool differentUserOffered() const { return mDifferentUserOffered; }
    // The view's "Proxy Settings" button: shown by a failure whose text
    // names the proxy settings, or the next failure after the adoption
    // check could not reach the server; hidden when a sign-in starts.
    bool proxyButtonVisible() const { return mProxyButtonVisible; }
    void setShouldShowProxySetting(bool on) { mShouldShowProxySetting = on; }
    bool isAdoptInitiatedFromPrivateKeyWindow() const { return mIsAdoptInitiatedFromPrivateKeyWindow; }
    // The answer to that question. Yes: the name and password fields are
    // emptied and editable for another account, the named account (the one
    // in the field) is remembered as the one signed in before and its
    // interactive jobs of this profile stop (its scheduled jobs go only once
    // the other account is in). No: the name field stays as it is.
    void loginAsDifferentUser(bool switchAccount);
    // The name and password fields emptied, editable and the name field
    // focused: a sign-in refused for its key where no earlier sign-in of
    // this computer is remembered starts over from blank fields.
    void resetUserNameAndPasswordField();
    bool isDiffUserLogin() const { return mIsDiffUserLogin; }
    QString lastLoggedInUser() const { return mLastLoggedInUser; }
    // What signing in as another account, or this computer's backup taken
    // over, stops: whoever installs them answers both (none installed:
    // nothing is stopped).
    struct StopHooks {
        // Stops the interactive jobs this profile runs for an account
        // (the single sign-on's switch of accounts too).
        RequiredHook<void(const QString &account)> stopInteractiveJobs;
        // Turns the account's sync off when its computer was replaced.
        RequiredHook<void()> stopSyncOnMachineAdopt;
    };
    void setStopHooks(std::optional<StopHooks> hooks) { mStopHooks = std::move(hooks); }
    const std::optional<StopHooks> &stopHooks() const { return mStopHooks; }
    // Whether an account is signed in in the window (a cancelled code
    // then keeps the name field as it is).
    std::function<bool()> isLoginCompleted;
    // The server says the account was cancelled: after the application's
    // sign-out, the signed-out view with the text (the cancellation text
    // without one; then the user-info file records "C").
    void performLogOutOnAccountCancel(const QString &text = QString());

    // The help buttons of the login views: the tag chooses the page of the
    // help site (555 sign-in, 666 single sign-on, 777 the thin client's
    // encryption key); an invalid address where the mode has no page.
    static QUrl loginHelpUrl(int tag, bool thinClient);
    // A help button of the views: its page (of the mode) in the browser.
    void loginHelpAction(int tag);
    // The views sit in the thin-client windows (their help pages differ).
    void setThinClient(bool thin) { mThinClient = thin; }
    bool isThinClient() const { return mThinClient; }
    // A storage-service account: from the last-login file at start-up, from
    // the sign-in's details after a sign-in.
    bool isVorn() const { return mIsVorn; }
    // The adopt window opens over a sign-in: the sign-in container stays
    // in front behind it.
    void keepLoginWindow();
    // The sign-in container goes aside for a step that shows it again at
    // once (the trace names who asked).
    void hideFloatingWindow(const QString &caller);
    // "Version <the program's version>".
    static QString bundleVersionNumber();

    // The check for other computers' backups of a deduplicating account has
    // ended: the sign-in completes, once per sign-in.
    void performLoginOnAdoptSuccessful();
    // Why the account was signed out (another computer took its device),
    // shown in the login window.
    void showSignOutReason(const QString &text) { showError(text, false); }
    // After the sign-out because this computer's backup was taken over or
    // the computer was deleted: the text shown, sync off, the password
    // emptied and only "Sign in as a different user" offered for another
    // account (the name stays, not editable).
    void resetLoginWindowIfComputerIsAdopted(const QString &text);
    // The transfer utility refused the private key (the key views read it).
    void setEncryptionFailedFromRUZ(bool on) { mEncryptionFailedFromRUZ = on; }
    bool encryptionFailedFromRUZ() const { return mEncryptionFailedFromRUZ; }
    // This computer was deleted from the account on the web: the sign-out
    // that follows asks about no running job.
    void setIsMachineDeletedFromWeb(bool on) { mIsMachineDeletedFromWeb = on; }
    bool isMachineDeletedFromWeb() const { return mIsMachineDeletedFromWeb; }
    // The application's disconnect (the account menu's, with its every
    // step) for a remembered account that is not signed in here.
    std::function<void(const QString &account)> disconnectRememberedAccount;
    // The account signed in on this computer before ("LastAccountName").
    static QString lastAccountFilePath();

    QVariantMap loggedInUserDetails() const { return mUserDetails; }
    QVariantMap loggedInAccountDetails() const { return mAccountDetails; }

    // ---- The views of the container ----
    LoginViewKind currentView() const { return mCurrentView; }

    // ---- The private-key view of an account whose key is not here ----
    // "Continue": the key rules, then the sign-in goes on with the key.
    void privatekeyAcceptanceValidation(const QString &key);
    // Cancel: back to the sign-in view, nothing signed in.
    void closeEncryptionView();
    // A key found wrong later (by the restore browser's listing).
    void setKeyvalidateError(const QString &text);
    // The key turned out wrong before the sign-in ended (the device check
    // of a deduplicating account): the key view asks again with the text,
    // and its "Continue" goes on with the sign-in. False when no sign-in
    // waits for a key (the caller signs out instead).
    bool askForKeyAgain(const QString &text);
    QString keyError() const { return mKeyError; }
    bool keyBusy() const { return mKeyBusy; }

    // ---- The encryption set-up of a new account ----
    static constexpr int kDefaultKeyTag = 1;
    static constexpr int kPrivateKeyTag = 2;
    void setAccountType(int tag);
    int accountType() const { return mKeyTypeTag; }
    bool defaultKeyAllowed() const { return mDefaultKeyAllowed; }
    // "Continue" with the typed key and its confirmation.
    void configureAccount(const QString &key, const QString &confirmation);
    QString configurationError() const { return mConfigError; }
    bool configurationBusy() const { return mConfigBusy; }
    // Any key field edited: the view's error text goes.
    void keyFieldsEdited();

    // ---- Two-step verification ----
    TwoStepVerification *twoStep() const { return mTwoStep; }

    // ---- The validator's calls ----
    void userValidationDidStart() override;
    // The account's reply was accepted: a code window may open now.
    void setIsPerformLoginDone(bool done) override { mIsPerformLoginDone = done; }
    bool isPerformLoginDone() const { return mIsPerformLoginDone; }
    // Right after the attempt's check has started: an error still on show
    // leaves the controls ready and no progress text.
    void handleUIPostLoginScript() override;
    // The attempt is a social sign-in (also a remembered one): its name
    // is the account's, never an address to look up.
    bool isGoogleSignedUser() const override { return mIsLoginThroughGoogle; }
    void loginValidationFailedWithError(const QString &text) override;
    void loginFoundAssociatedAccounts(const QStringList &names, const QString &email) override;
    void updateUserInfoWthAccountStatus(const QString &status) override;
    void updateUserInfoWthConfigStatus(const QString &status) override;
    void setUserDetailsForVerificationCode(const QVariantMap &details) override;
    void loginValidationSuccessful(const QVariantMap &details) override;
    void loginPostCodeVerification() override;
    void showTwoFactorAuthView() override;
    void showTwoFactorOnetimeCodeView() override;
    void updateTitle(const QString &message, const QString &address) override;
    void twoStepCodeSent(bool sent, const QString &error) override;
    void twoStepCodeChecked(bool valid, const QString &error) override;
    void accountConfigurationSuccessful(const QString &userName) override;
    void accountConfigurationDidFailWithError(const QString &text, const QString &userName) override;

signals:
    void stateChanged();
    // A single sign-on account's sign-in is to run again (the Wi-Fi
    // drive's network was joined): the single sign-on view starts it.
    void singleSignOnAgainRequested();
    // The key typed in the key view was found wrong; the view asks anew.
    void keyRejected();
    void signedIn(const QVariantMap &userDetails, const QVariantMap &accountDetails);
    void failed(const QString &text);
    // The user agreed to leave the account for another one: every
    // sign-in view lets the remembered name go.
    void differentUserChosen();
    void accountsOffered(const QStringList &names);
    // Another view of the container is to be shown.
    void viewRequested(LoginViewKind kind);
    // The "click here" of a failure text: the proxy and preference settings.
    void proxySettingsRequested();
    void linkRequested(const QString &url);
    // The user-name field is to take the keyboard focus.
    void userNameFocusRequested();
    // At start-up: this computer was deleted from the web console while a
    // single sign-on account was signed in here.
    void computerDeletedForSingleSignOn(const QString &userName, const QString &text);
    // A single sign-on account was signed out as cancelled: its view with
    // the name and the text (rich: with its links).
    void accountCancelledForSingleSignOn(const QString &userName, const QString &text, bool rich);
    // The encryption view was cancelled; userNameField is what the
    // user-name field held (the single sign-on name field keeps the
    // signed-in account's name only).
    void encryptionViewClosed(const QString &userNameField);
    // The remembered account's sign-in at start-up begins.
    void automaticSignInStarted();
    // The main window is to keep the sign-in container in front.
    void loginContainerKept();

public:
    // A failure text as the error label shows it (rich text with links
    // where the text asks for one); rich says which.
    QString failureDisplay(const QString &text, bool *rich) const;
    // The link of the label was activated.
    void activateLink(const QString &link);
    // The signing-in state: progress shown, the sign-in controls off (a
    // sign-in in the browser is in this state while it waits).
    void disableUIForLogin();

private:
    void firstTimeLogin();
    // The remember-me box as the last-login file keeps it (ticked when the
    // file holds no choice), for the fields filled from that file; no file
    // leaves the box as it is.
    void rememberMeFromFile(const QVariantMap &last);
    void restoreFilesUser();
    std::optional<StopHooks> mStopHooks;
    // A code window opens only for the attempt whose reply was accepted.
    bool codeWindowMayOpen() const;
    void startLogin(const QString &name, const QString &password, bool sso);
    void enableUIForLogin();
    void showError(const QString &text, bool rich);
    void showDeletedComputerRecord();
    QString lockOutListPath() const;
    void scheduleEnableLogin(const QString &userName, qint64 seconds);
    void finishSuccess();
    // The sign-in after the account's key is settled: the password's (and
    // the key's) encoding, then the hand-over.
    void continueSignIn(const QVariantMap &details, bool privateKey, bool copiedKey);
    void showView(LoginViewKind kind);
    void twoStepAccepted(bool trusted);
    void twoStepCancelled();
    // Puts a private key stored on this computer into the user details;
    // false when there is none (then the sign-in cannot go on).
    bool loadPrivateKey(const QString &userName, bool *copiedFromPreferences);
    void encodeKeyThenFinish(const QString &userName, bool writeEnclFile);
    // An account that does not deduplicate proves its private key with the
    // utility before the sign-in ends (a deduplicating one proves it in its
    // device check): a key the utility refuses brings the key view back
    // with the reason; any other answer lets the sign-in go on.
    void verifyKeyThenHandOver(const std::function<void()> &accepted);
    void handOver();
    void cleanOldUserDetailsAsNewUserLogginIn(const QString &userName);

    LoginViewDelegate *mDelegate = nullptr;
    TwoStepVerification *mTwoStep = nullptr;
    LoginViewKind mCurrentView = LoginViewKind::Normal;
    QVariantMap mPendingDetails;   // the accepted details while a key is asked for
    QString mKeyError;
    bool mKeyBusy = false;
    int mKeyTypeTag = kDefaultKeyTag;
    bool mDefaultKeyAllowed = true;
    QString mConfigError;
    bool mConfigBusy = false;
    LoginValidator *mValidator = nullptr;
    StringEncoder *mEncoder = nullptr;
    QPointer<ServerDbType> mKeyCheck;
    QHash<QString, Timing::Timer *> mEnableLoginTimers;

    QString mUserNameField;
    QString mPasswordField;
    bool mRememberMe = false;
    QString mErrorText;
    bool mErrorRich = false;
    bool mControlsEnabled = true;
    bool mUserNameEditable = true;
    QString mProgressText;
    QStringList mOfferedAccounts;
    // The entry of mOfferedAccounts the next sign-in names.
    QString mChosenAccount;

    QVariantMap mUserDetails;
    QVariantMap mUserDetailsForVerifyCode;
    QVariantMap mAccountDetails;
    QString mAttemptName;
    // The account the per-account paths named before this attempt set them
    // to the typed name; a failed attempt puts it back.
    QString mFilesUserBeforeAttempt;
    unsigned mPasswordMismatchCount = 0;
    bool mIsAutoLogin = false;
    bool mIsSSOUser = false;
    bool mThinClient = false;
    bool mIsVorn = false;
    bool mIsLoginThroughGoogle = false;
    bool mIsFirstTimeLogin = false;
    bool mIsDisconnected = false;
    bool mDifferentUserOffered = false;
    bool mEncryptionFailedFromRUZ = false;
    bool mIsMachineDeletedFromWeb = false;
    bool mIsDiffUserLogin = false;
    QString mLastLoggedInUser;
    bool mSigningIn = false;
    bool mIsPerformLoginDone = false;
    bool mShouldShowProxySetting = false;
    bool mProxyButtonVisible = false;
    // The hand-over under way comes from the private-key view.
    bool mKeyViewHandOver = false;
    QString mCurrentUserLogedIn;
    bool mIsAdoptInitiatedFromPrivateKeyWindow = false;
    bool mIsAdoptLoginSuccessfullCalledOnce = false;
    quint64 mGeneration = 0;
};
