// The restore tree browser's trusted-device check before an online restore:
// the service's answer, the one-time code mailed to the account's address,
// the code window and its verification.
#include "RemoteViewController.h"

void RemoteViewController::onTrustChecked(TrustedDeviceClient::Trust trust)
{
    // Removes the "Checking this computer..." line, whatever the answer was.
    mStatusLine.clear();
    switch (trust) {
    case TrustedDeviceClient::Trust::Trusted:
        sendDaemonOperationDataFortype(restoreOperationType);
        break;
    case TrustedDeviceClient::Trust::NotTrusted:
        // Marks the coming answer as that of the first code, for which onCodeSent opens the
        // window.
        mResendPending = false;
        mTrust.sendTrustedOTPToEmail(false);
        break;
    case TrustedDeviceClient::Trust::Failure:
        alert(QStringLiteral("Failed to continue with restore. Try again."));
        // Ends the attempt: the pending version and the dragged paths are dropped with it.
        resetRestoreControls();
        break;
    }
    emit changed();
}

void RemoteViewController::onCodeSent(bool sent, const QString &email, const QString &error)
{
    if (!mResendPending) {
        if (!sent)
            mCode.verificationCodeError(error);
        // The window opens whether or not the first code went out.
        if (!mCodeWindowShown)
            showCodeWindow();
        // Reported again because showCodeWindow has since set the code components up anew and
        // passed on an empty message.
        if (!sent)
            mCode.verificationCodeError(error);
        else if (!email.isEmpty())
            updateTitleWithEmail(email);
        return;
    }
    mResendPending = false;
    if (sent) {
        if (!email.isEmpty())
            updateTitleWithEmail(email);
        mCode.setupTwoFactorComponents();
        mCode.verificationSuccessMessage(QStringLiteral("Successfully sent verification code"));
        mCode.enable2FAControls(true);
    } else {
        mCode.verificationCodeError(error);
        // After an expiry there is no valid code left to enter, so the controls stay off.
        // Otherwise the earlier code can still be tried.
        if (!mResendAfterExpiry)
            mCode.enable2FAControls(true);
        else
            mCode.enable2FAControls(false);
        // Comes after the controls are switched, so that giving up stays possible in both cases.
        mCode.setCancelEnabled(true);
    }
    emit changed();
}

QString RemoteViewController::maskedEmail()
{
    return QStringLiteral("******@example.com");
}

void RemoteViewController::updateTitleWithEmail(const QString &email)
{
    mTwoFAEmail = email;
    emit changed();
}

QString RemoteViewController::twoFAMessage() const
{
    return QStringLiteral("To proceed you must authorize this as a trusted device. This is a\none-time process to ensure "
                          "your identity. Enter the one-time\nverification code sent to your registered email address\n%1")
        .arg(mTwoFAEmail);
}

void RemoteViewController::showCodeWindow()
{
    // Until a code is verified, closing the window counts as giving up.
    isTrustDeviceValidated = false;
    mCode.setupTwoFactorComponents();
    mCode.verificationSuccessMessage(QString());
    mCodeWindowShown = true;
    emit changed();
    emit codeWindowRequested();
}

void RemoteViewController::trustDevice()
{
    if (mCode.code().isEmpty()) {
        mCode.verificationCodeError(QStringLiteral("Verification code cannot be empty"));
        return;
    }
    // Locked until onCodeVerified answers, so a code is not submitted twice.
    mCode.enable2FAControls(false);
    mTrust.validateOtpCode(mCode.code());
}

void RemoteViewController::onCodeVerified(bool valid, const QString &error)
{
    mCode.enable2FAControls(true);
    if (!valid) {
        if (!error.isEmpty())
            mCode.verificationCodeError(error);
        // The window stays open after a wrong code, and another can be entered.
        return;
    }
    // Must be set before the window closes. Otherwise closeTwoFAWindow would reset the controls
    // and drop the pending version and dragged paths that the send below needs.
    isTrustDeviceValidated = true;
    closeTwoFAWindow();
    sendDaemonOperationDataFortype(restoreOperationType);
}

void RemoteViewController::resendCode(bool afterExpiry)
{
    // The user may give up while a new code is on its way.
    mCode.enable2FAControls(false);
    mCode.setCancelEnabled(true);
    mCode.stop();
    // Tells onCodeSent to update the open window instead of showing a new one.
    mResendPending = true;
    mResendAfterExpiry = afterExpiry;
    mTrust.sendTrustedOTPToEmail(true);
}

void RemoteViewController::twoFACancel()
{
    // The outstanding request is cancelled before the window closes and the attempt is reset.
    mTrust.cancel();
    closeTwoFAWindow();
}

void RemoteViewController::closeTwoFAWindow()
{
    mCode.stop();
    // Remembered before the flag is cleared, so codeWindowClosed is emitted only for a window that
    // was open.
    const bool wasShown = mCodeWindowShown;
    mCodeWindowShown = false;
    // A closed window without a valid code ends the attempt.
    if (!isTrustDeviceValidated)
        resetRestoreControls();
    if (wasShown)
        emit codeWindowClosed();
    emit changed();
}
