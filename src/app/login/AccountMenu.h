#pragma once
// AccountMenu: the account pop-up of the tab bar's account button
// (AccountPopup). Its entries open the web account settings (with a
// one-time token), the help and video pages, the monitor's proxy settings,
// the error-report form, the upload and download bandwidth tests; "Sign in
// as a different user" hands the computer to another account after the
// switch question, and "Disconnect" signs the account out after asking
// when an interactive job of this user runs.
//
// The sign-out itself is the main controller's (onDisconnect); this menu
// puts the login view back into the signed-out state around it: the name
// fields refilled from the last-login file, the user details emptied and
// the account's list of new online files cleared.
#include "net/ScriptURLConnection.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>

class LoginViewController;
class QMenu;
#include <QMessageBox>
class QWidget;

// What a disconnect stops in the other views before the sign-out, in this
// order; a view that is not there leaves its hook empty.
struct DisconnectViews {
    // The tab bar's account button: the signed-out title instead of the
    // account's name.
    std::function<void(const QString &)> titleAccountButton;
    // The Backup tab comes to the front.
    std::function<void()> showBackupView;
    // The restore browser: its listings stop, the local-disk mode ends.
    std::function<void()> stopRestoreWork;
    // The trash and search pages: a running permanent deletion and the
    // searches stop, the version lists close.
    std::function<void()> stopTrashWork;
    // The backup trees (the online one and the local selection window's):
    // their running folder listings stop; the next sign-in lists them
    // again.
    std::function<void()> stopTreeWork;
    // The sidebar's search field is emptied.
    std::function<void()> clearSearchField;
    // The online and local backup sets' timers stop (a sign-in starts them
    // again).
    std::function<void()> stopBackupTimers;
    // The local backup view's progress box collapses.
    std::function<void()> collapseLocalProgress;
    // After the sign-out: the login container shows the view of the
    // signed-out state (a single sign-on user's view with the name locked).
    std::function<void()> showSignedOutView;
    // After the sign-out: the settings view returns to its start-up
    // section (the general one).
    std::function<void()> collapseSettings;
    // After the sign-out: the sidebar's scheduler line says that no job is
    // scheduled (the account's next job is not the next account's).
    std::function<void()> showNoScheduledJob;
};

class AccountMenu : public QObject, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    AccountMenu(LoginViewController *controller, QWidget *dialogParent, QObject *parent = nullptr);
    ~AccountMenu() override;

    QMenu *menu() const { return mMenu; }

    // The main controller's sign-out (traced "Logout" by the daemon).
    std::function<void()> onDisconnect;
    DisconnectViews views;
    // Opens a page in the browser (the desktop's by default).
    std::function<void(const QUrl &)> openUrl;

    // "Disconnect": asks first when a job of this user runs. ask=false is
    // the program's own disconnect (no question).
    void DisconnectAccount(bool ask = true);
    // Step 11 of the disconnect: the other views stop their work (also
    // the web console's block of this profile).
    void stopViews();
    // The signed-out title of the account button ("Sign in to your
    // account ", with its trailing blank).
    void titleSignedOut();
    // "Sign in as a different user": after the switch question this
    // account signs out (no running-job question: the switch stops its
    // interactive jobs) and the fields are emptied for another one.
    void loginAsDifferentUser();
    static const QString kSignedOutTitle;
    // The question is open (a test answers it).
    QMessageBox *question() const { return mQuestion; }
    void showAccountSettings();
    // fromLoginView: the login view's (or its single sign-on and thin-client
    // twins') "Proxy Settings" button rather than this menu's entry.
    void openPreferences(bool fromLoginView = false);
    void sendErrorReport();

    // Whether the current-jobs list holds a job of the user, started by
    // consoleUser, that a disconnect would stop: start types 0 and 3 (an
    // interactive job, continuous protection of a deduplicating account),
    // never 1 or 2 (scheduled, continuous protection of the storage
    // service).
    static bool runningJobNeedsQuestion(const QVariantMap &jobs, const QString &user, const QString &consoleUser);
    // Empties the user's list of new online files (clearData:).
    static void clearData(const QString &userName);

    static const QString kRunningJobQuestion;

private:
    void performDisconnect();
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

    LoginViewController *mController;
    QPointer<QWidget> mDialogParent;
    QMenu *mMenu;
    QPointer<QMessageBox> mQuestion;
    std::unique_ptr<ScriptURLConnection> mTokenConnection;
};
