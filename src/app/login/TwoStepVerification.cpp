#include "TwoStepVerification.h"

#include "signin/LoginFiles.h"

#include "LoginValidator.h"

const QString TwoStepVerification::kEmptyCode = QStringLiteral("Verification code cannot be empty");
const QString TwoStepVerification::kCouldNotSend = QStringLiteral("Verification code could not be sent. Try again.");
const QString TwoStepVerification::kSent = QStringLiteral("Successfully sent verification code");

TwoStepVerification::TwoStepVerification(LoginValidator *validator, QObject *parent)
    : QObject(parent), mValidator(validator)
{
    connect(&mSession, &VerificationCodeSession::changed, this, &TwoStepVerification::changed);
}

TwoStepVerificationType TwoStepVerification::type() const
{
    return mValidator->twoStepVerificationType();
}

QString TwoStepVerification::maskedAddress(TwoStepVerificationType type, const QString &address)
{
    if (type != TwoStepVerificationType::Email)
        return address;
    const qsizetype at = address.indexOf(u'@');
    // An address without a domain shows no part of itself.
    return QStringLiteral("***********@") + (at >= 0 ? address.mid(at + 1) : QString());
}

void TwoStepVerification::updateTitle(const QString &message, const QString &address)
{
    const TwoStepVerificationType t = type();
    if (t != TwoStepVerificationType::Email && t != TwoStepVerificationType::Mobile)
        return;
    mMessage = message;
    mAddressLine = maskedAddress(t, address);
    emit changed();
}

void TwoStepVerification::open(Window window)
{
    const bool already = mWindow == window;
    mWindow = window;
    mBusy = false;
    mPending = Pending::None;
    if (!already)
        emit windowChanged();
    emit changed();
}

void TwoStepVerification::showTwoFactorAuthView()
{
    mValidator->updateIsAlterEmail(false);
    mEmailFallbackShown = type() == TwoStepVerificationType::Mobile;
    mTrusted = false;
    mSession.setupTwoFactorComponents();
    mSession.verificationCodeError(QString());
    mSession.verificationSuccessMessage(QString());
    open(Window::TwoStep);
}

void TwoStepVerification::showTwoFactorOnetimeCodeView()
{
    // An authenticator's code does not expire here: no countdown.
    mSession.stop();
    mSession.setCode(QString());
    mSession.verificationCodeError(QString());
    mSession.verificationSuccessMessage(QString());
    open(Window::OneTimeCode);
}

bool TwoStepVerification::setCode(const QString &typed)
{
    bool beep = false;
    const QString kept = VerificationCodeSession::filterCode(typed, &beep);
    if (!typed.isEmpty()) {
        mSession.verificationCodeError(QString());
        mSession.verificationSuccessMessage(QString());
    }
    mSession.setCode(kept);
    return beep;
}

void TwoStepVerification::setBusy(bool busy)
{
    mBusy = busy;
    mSession.enable2FAControls(!busy);
    emit changed();
}

void TwoStepVerification::verify()
{
    if (mBusy || mWindow == Window::None)
        return;
    mValidator->updateIsAlterEmail(false);
    if (mSession.code().isEmpty()) {
        showError(kEmptyCode);
        return;
    }
    mPending = Pending::Verify;
    setBusy(true);
    mValidator->validateOTPCode(mSession.code());
}

void TwoStepVerification::resendFromTopLink()
{
    if (mBusy || mWindow != Window::TwoStep)
        return;
    mSession.stop();
    mPending = Pending::ResendTop;
    setBusy(true);
    mValidator->checkFor2FAEnabled();
}

void TwoStepVerification::resendOnCodeExpiry()
{
    if (mBusy || mWindow != Window::TwoStep)
        return;
    mSession.stop();
    mPending = Pending::ResendExpiry;
    setBusy(true);
    mValidator->checkFor2FAEnabled();
}

void TwoStepVerification::receiveCodeByEmail()
{
    if (mBusy || mWindow != Window::TwoStep)
        return;
    // The code goes by e-mail now: a new period for it.
    mSession.setupTwoFactorComponents();
    mValidator->updateIsAlterEmail(true);
    mPending = Pending::ByEmail;
    setBusy(true);
    mValidator->checkFor2FAEnabled();
}

void TwoStepVerification::codeSent(bool sent, const QString &error)
{
    const Pending pending = mPending;
    mPending = Pending::None;
    if (pending == Pending::None)
        return;
    mBusy = false;
    if (sent) {
        // A resend through the top link keeps a ticked trust box; any
        // other restart clears it.
        const bool keepTrust = pending == Pending::ResendTop && mTrusted;
        mSession.setupTwoFactorComponents();
        mTrusted = keepTrust;
        // The code by e-mail says where it went in the window's title
        // line; only a resend reports itself as sent.
        if (pending == Pending::ByEmail)
            mEmailFallbackShown = false;
        else
            mSession.verificationSuccessMessage(kSent);
    } else {
        if (pending == Pending::ByEmail) {
            // No code is on its way: nothing to count down to.
            mSession.stop();
            mValidator->updateIsAlterEmail(false);
        }
        showError(error.isEmpty() ? kCouldNotSend : error);
    }
    mSession.enable2FAControls(true);
    emit changed();
}

void TwoStepVerification::codeChecked(bool valid, const QString &error)
{
    if (mPending != Pending::Verify)
        return;
    mPending = Pending::None;
    mBusy = false;
    mSession.enable2FAControls(true);
    if (valid) {
        const bool trusted = mWindow == Window::TwoStep && mTrusted;
        mSession.stop();
        emit accepted(trusted);
        return;
    }
    if (!error.isEmpty())
        showError(error);
    emit changed();
    emit codeRejected();
}

void TwoStepVerification::showError(const QString &text)
{
    LoginFiles::trace(QStringLiteral(" --  showVerificatoinCodeError method called : %1  --").arg(text));
    // Counted, so that the same text refused again is shown again.
    ++mErrorCount;
    mSession.verificationCodeError(text);
    emit changed();
    LoginFiles::trace(QStringLiteral(" --  showVerificatoinCodeError method Exit  --"));
}

void TwoStepVerification::cancel()
{
    if (mWindow == Window::None)
        return;
    mValidator->updateIsAlterEmail(false);
    close();
    emit cancelled();
}

void TwoStepVerification::close()
{
    mSession.stop();
    mPending = Pending::None;
    mBusy = false;
    if (mWindow == Window::None)
        return;
    mWindow = Window::None;
    emit windowChanged();
    emit changed();
}
