#pragma once
// What the main controller does with the login view's calls: it starts the
// monitor, clears the post-login start's once-per-sign-in guard at every
// attempt, and hands a finished sign-in to the post-login start with the
// view's flags. The application's main controller holds one.
#include "LoginViewController.h"
#include "PostLoginStart.h"

#include <functional>

class LoginHandOver : public LoginViewDelegate {
public:
    // Neither is owned; both must outlive this object.
    LoginHandOver(LoginViewController *controller, PostLoginStart *start, const QString &profileName);

    void launchMonitor() override;
    void setPvtKeyValidatedcalledOnce(bool flag) override;
    void loginSuccessfulWithDetails(const QVariantMap &userDetails, const QVariantMap &accountDetails) override;
    void stopOngoingOperationsforUser(const QString &userName) override;
    void deleteScheduledJobsForUser(const QString &userName) override;
    void setUserData(const QVariantMap &userDetails, const QVariantMap &accountDetails) override;
    // The device check of a deduplicating account, when the program
    // installed one (deviceCheck): it finishes the sign-in itself. Without
    // one the sign-in goes on at once.
    void checkForDevicesAndShowAdoptWindow(bool atLogin) override;
    std::function<void(bool atLogin)> deviceCheck;

    // The first-use guide: shown by the sign-in screen for a new user and
    // hidden once the account has been in for a while. The last wish is
    // kept for a guide installed later.
    void displayGuide(bool flag) override;
    std::function<void(bool)> guide;
    bool guideWanted() const { return mGuideWanted; }

    // A name never signed in here is tried: the guides show, and what
    // explains itself once after a first sign-in does so again
    // (firstSignIn(true)). When the account that then signs in had signed
    // in here before, that is taken back: the guide goes and
    // firstSignIn(false).
    void willLoginForFirstTime() override;
    std::function<void(bool)> firstSignIn;

    // A failed attempt (not a lock-out): the sign-in window again, when
    // the program installed one.
    void loginFailed() override;
    std::function<void()> signInFailed;

    // A sign-out: the attempt in progress and the post-login start's
    // pending follow-ups both end.
    void signOut();

    // The monitor's start; by default PostLoginStart::launchMonitor for
    // the profile.
    std::function<void()> monitorLauncher;
    // The main controller's: stop the interactive jobs of an account, and
    // delete its scheduled jobs. The program installs both; a call without
    // one is traced.
    std::function<void(const QString &)> stopOperations;
    std::function<void(const QString &)> deleteScheduledJobs;

private:
    LoginViewController *mController;
    PostLoginStart *mStart;
    QString mProfileName;
    bool mGuideWanted = false;
    bool mFirstSignInAnnounced = false;
};
