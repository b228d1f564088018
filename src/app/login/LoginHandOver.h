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

    // A sign-out: the attempt in progress and the post-login start's
    // pending follow-ups both end.
    void signOut();

    // The monitor's start; by default PostLoginStart::launchMonitor for
    // the profile.
    std::function<void()> monitorLauncher;

private:
    LoginViewController *mController;
    PostLoginStart *mStart;
    QString mProfileName;
};
