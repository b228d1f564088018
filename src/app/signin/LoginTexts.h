#pragma once
// The texts of a sign-in that more than one class produces or recognises.
#include <QString>

namespace LoginTexts {

// The connection failure text ("text C"): the login view recognises its
// "click here" and offers the proxy settings there.
inline QString connectionFailure()
{
    return QStringLiteral(
        "Unable to connect to server as the username/email address or password is incorrect.\n\nLogin may also "
        "fail if the application has not been granted the necessary firewall privileges.\nIf you are behind a "
        "proxy server, click here to set the relevant proxy server setting parameters.");
}
// The account service could not be reached at all (no answer, refused, a
// name that does not resolve): which server, and why, so that a wrong or
// unreachable host is not taken for a wrong password. Its "click here"
// still offers the proxy settings.
inline QString serverUnreachable(const QString &server, const QString &reason)
{
    return QStringLiteral("Unable to reach the server %1%2.\n\nCheck your network connection. Login may also fail "
                          "if the application has not been granted the necessary firewall privileges.\nIf you are "
                          "behind a proxy server, click here to set the relevant proxy server setting parameters.")
        .arg(server, reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
}
// A private-key account whose key is not on this computer: this program
// has no window to ask for the key, so the sign-in ends here.
inline QString privateKeyNeeded()
{
    return QStringLiteral("This account's backups are protected with a private encryption key, and the key is not "
                          "stored on this computer. Signing in with a private key that has to be typed is not "
                          "available in this version.");
}
inline QString invalidUserName() { return QStringLiteral("Please enter a valid username"); }
inline QString emptyPassword() { return QStringLiteral("Password cannot be empty"); }
inline QString wrongPassword() { return QStringLiteral("Invalid username or password"); }
inline QString cancelled() { return QStringLiteral("Unable to connect to Solvane. Reason: Account has been canceled. "); }
inline QString expired() { return QStringLiteral("Unable to connect to Solvane.\nReason: Account has expired."); }
inline QString maintenance()
{
    return QStringLiteral("Unable to connect to Solvane. Reason: Your account is under maintenance. Try later.");
}
inline QString noAccountForEmail()
{
    return QStringLiteral("Unable to connect to server. Ensure that you have an account associated with this email address.");
}
inline QString blocked()
{
    return QStringLiteral("Unable to connect to Solvane. Reason: Account %1 has been blocked. Contact admin to un-block your account.");
}
inline QString oldAccountMarker() { return QStringLiteral("oldAccountErrorMsg"); }
inline QString adminTwoFactor()
{
    return QStringLiteral("Admin has enabled two-factor authentication for your account. Sign in to your account via "
                          "web and complete the verification process. Learn more");
}
inline QString tooManyAttempts() { return QStringLiteral("Too many sign in attempts. Please try later."); }
inline QString userNameTooLong() { return QStringLiteral("Username field can contain upto 255 characters"); }
inline QString passwordTooLong() { return QStringLiteral("Password field can contain upto 255 characters"); }
inline QString connecting() { return QStringLiteral("Connecting...."); }
inline QString computerReplaced()
{
    return QStringLiteral("You have been logged out as this computer has been replaced by another computer.");
}
// The computer was deleted from the web console while the account was
// signed in here.
inline QString computerDeleted()
{
    return QStringLiteral("You have been logged out as this computer has been deleted");
}
inline QString computerDeletedOrReplaced()
{
    return QStringLiteral("You have been logged out as this computer has been deleted or replaced by another computer.");
}

} // namespace LoginTexts
