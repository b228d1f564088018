#include "VerificationCodeWindow.h"

#include "LoginLook.h"

#include "interface/SelfClearingLabel.h"
#include "settingskeys/HVLocalizedString.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

const char kTrustQuestion[] =
    "On adding this computer as a trusted device you will not be prompted for two-factor authentication while "
    "logging in to the desktop application on this computer. Solvane does not recommend to use this option.\n\n"
    "If using trusted device, in case the computer is lost/stolen, log in to Solvane via web and delete/block the "
    "computer. Also, unlink the device from web if sync is enabled in the machine.\n";

QPushButton *linkButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, LoginLook::kLinkBlue);
    button->setPalette(palette);
    return button;
}

} // namespace

VerificationCodeWindow::VerificationCodeWindow(TwoStepVerification *session, QWidget *parent)
    : QDialog(parent), mSession(session), mOneTime(session->window() == TwoStepVerification::Window::OneTimeCode),
      mMessage(new QLabel(this)), mAddress(new QLabel(this)), mCode(new QLineEdit(this)), mTimer(new QLabel(this)),
      mError(new SelfClearingLabel(SelfClearingLabel::Kind::VerificationCode, this)),
      mSuccess(new SelfClearingLabel(SelfClearingLabel::Kind::VerificationCode, this)), mBusy(new QLabel(this)),
      mSubmit(LoginLook::primaryButton(mOneTime ? QStringLiteral("Submit Code") : QStringLiteral("Verify"), this)),
      mCancel(LoginLook::secondaryButton(QStringLiteral("Cancel"), this))
{
    setObjectName(mOneTime ? QStringLiteral("oneTimeCodeVerificationWindow") : QStringLiteral("twoSetpVerificationWindow"));
    setWindowTitle(mOneTime ? QStringLiteral("One-time code verification") : QStringLiteral("Two-step verification"));
    setModal(true);
    LoginLook::whiteBackground(this);
    mCode->setObjectName(mOneTime ? QStringLiteral("oneTimeCodeVerificationTextfield") : QStringLiteral("twoFactorAuthTextfield"));
    mCode->setPlaceholderText(QStringLiteral("Verification code"));
    mCode->setAlignment(Qt::AlignCenter);
    QFont big = mCode->font();
    big.setPointSize(16);
    mCode->setFont(big);
    mSubmit->setObjectName(mOneTime ? QStringLiteral("oneTimeCodeAuthSubmitCodeBtn") : QStringLiteral("twoFactorAuthVerifyBtn"));
    mSubmit->setDefault(true);
    mCancel->setObjectName(mOneTime ? QStringLiteral("oneTimeCodeAuthCancelBtn") : QStringLiteral("twoFactorAuthCancelBtn"));
    LoginLook::styleAsError(mError);
    mError->setObjectName(QStringLiteral("twoFactorErrorLabel"));
    mSuccess->setObjectName(QStringLiteral("twoFactorSuccessMessageLabel"));
    mSuccess->setAlignment(Qt::AlignCenter);
    mSuccess->setWordWrap(true);
    mMessage->setWordWrap(true);
    mMessage->setAlignment(Qt::AlignCenter);
    mAddress->setAlignment(Qt::AlignCenter);
    QFont bold = mAddress->font();
    bold.setBold(true);
    bold.setPointSize(12);
    mAddress->setFont(bold);
    mTimer->setObjectName(QStringLiteral("timerTextLabel"));
    mTimer->setAlignment(Qt::AlignCenter);
    mBusy->setAlignment(Qt::AlignCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(10);
    layout->addWidget(LoginLook::title(mOneTime ? QStringLiteral("Enter the code from your authenticator app")
                                                : QStringLiteral("Two-step verification"), this));
    if (mOneTime) {
        mMessage->setText(QStringLiteral("Open your authenticator app and enter the six-digit code shown for your account."));
        layout->addWidget(mMessage);
    } else {
        layout->addWidget(mMessage);
        layout->addWidget(mAddress);
        mTopResend = linkButton(QStringLiteral("Didn't receive the code? Click here to resend"), this);
        mTopResend->setObjectName(QStringLiteral("clickHereTopButton"));
        layout->addWidget(mTopResend, 0, Qt::AlignCenter);
    }
    layout->addWidget(mCode);
    layout->addWidget(mError);
    layout->addWidget(mSuccess);
    if (!mOneTime) {
        layout->addWidget(mTimer);
        mResendBox = new QPushButton(QStringLiteral("Your verification code has expired! Resend Now!"), this);
        mResendBox->setObjectName(QStringLiteral("resendCodeBtn"));
        mResendBox->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; padding: 8px; border: none; }"
                                                 "QPushButton:pressed { background: rgb(163, 55, 55); }")
                                      .arg(LoginLook::kResendRed.name()));
        layout->addWidget(mResendBox);
        mTrust = new QCheckBox(QStringLiteral("Trust this computer"), this);
        mTrust->setObjectName(QStringLiteral("trustThisDeivceCheckbox"));
        layout->addWidget(mTrust);
        mByEmail = linkButton(QStringLiteral("Receive verification code via email address"), this);
        mByEmail->setObjectName(QStringLiteral("receiveCodeByEmail"));
        layout->addWidget(mByEmail, 0, Qt::AlignCenter);
        connect(mTopResend, &QPushButton::clicked, mSession, &TwoStepVerification::resendFromTopLink);
        connect(mResendBox, &QPushButton::clicked, mSession, &TwoStepVerification::resendOnCodeExpiry);
        connect(mByEmail, &QPushButton::clicked, mSession, &TwoStepVerification::receiveCodeByEmail);
        connect(mTrust, &QCheckBox::clicked, this, &VerificationCodeWindow::trustToggled);
    }
    layout->addWidget(mBusy);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(mCancel);
    buttons->addWidget(mSubmit);
    layout->addLayout(buttons);
    setMinimumWidth(440);

    connect(mCode, &QLineEdit::textEdited, this, [this](const QString &typed) {
        if (mSession->setCode(typed))
            QApplication::beep();
        if (mCode->text() != mSession->code())
            mCode->setText(mSession->code());
    });
    connect(mCode, &QLineEdit::returnPressed, mSession, &TwoStepVerification::verify);
    connect(mSubmit, &QPushButton::clicked, mSession, &TwoStepVerification::verify);
    connect(mCancel, &QPushButton::clicked, this, &VerificationCodeWindow::reject);
    connect(mSession, &TwoStepVerification::changed, this, &VerificationCodeWindow::refresh);
    // A refused code: the field, enabled again, takes the next one.
    connect(mSession, &TwoStepVerification::codeRejected, this, [this] {
        refresh();
        mCode->setFocus(Qt::OtherFocusReason);
        mCode->selectAll();
    });
    mErrorCountSeen = mSession->errorCount();
    refresh();
}

void VerificationCodeWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    mCode->setFocus(Qt::OtherFocusReason);
}

bool VerificationCodeWindow::event(QEvent *event)
{
    const bool handled = QDialog::event(event);
    // A line that shows (the error, the success text, the resend box)
    // needs room the window's current height may not have: the window
    // grows to what its wrapped lines need at its width, rather than
    // squeezing the title and texts above the line.
    if (event->type() == QEvent::LayoutRequest && isVisible()) {
        const int needed = heightForWidth(width());
        if (needed > height())
            resize(width(), needed);
    }
    return handled;
}

void VerificationCodeWindow::reject()
{
    if (mQuestion)
        mQuestion->close();
    // Closing the window is a cancel; the session closes it for good.
    if (mSession->window() != TwoStepVerification::Window::None)
        mSession->cancel();
    QDialog::reject();
}

void VerificationCodeWindow::trustToggled(bool on)
{
    mSession->setTrusted(false);
    if (!on)
        return;
    // The box stays ticked only when the user confirms.
    mTrust->setChecked(false);
    auto *question = new QMessageBox(QMessageBox::Warning, HVLocalizedString(QStringLiteral("ApplicationName")),
                                     QString::fromUtf8(kTrustQuestion), QMessageBox::NoButton, this);
    question->setObjectName(QStringLiteral("trustQuestion"));
    QPushButton *yes = question->addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    question->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    question->setDefaultButton(yes);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::finished, this, [this, question, yes] {
        const bool confirmed = question->clickedButton() == yes;
        mSession->setTrusted(confirmed);
    });
    mQuestion = question;
    question->open();
}

void VerificationCodeWindow::refresh()
{
    const bool busy = mSession->isBusy();
    const bool expired = mSession->isExpired() && !mOneTime;
    if (!mOneTime) {
        mMessage->setText(mSession->message());
        mAddress->setText(mSession->addressLine());
        mAddress->setVisible(!mSession->addressLine().isEmpty());
        mTimer->setText(mSession->timerLine());
        mTimer->setVisible(!expired);
        mResendBox->setVisible(expired);
        mResendBox->setEnabled(!busy);
        mTopResend->setEnabled(!busy && !expired && mSession->successLine().isEmpty());
        mTrust->setVisible(!expired);
        mTrust->setEnabled(!busy);
        mTrust->setChecked(mSession->trusted());
        mByEmail->setVisible(mSession->emailFallbackShown());
        mByEmail->setEnabled(!busy);
    }
    if (mCode->text() != mSession->code())
        mCode->setText(mSession->code());
    mCode->setEnabled(!busy && !expired);
    mSubmit->setEnabled(!busy && !expired);
    mCancel->setEnabled(!busy);
    // The countdown refreshes every second: only a changed line is handed
    // to its label, so a text that cleared itself does not come back.
    const auto show = [](SelfClearingLabel *label, QString *seen, const QString &line) {
        if (line == *seen)
            return;
        *seen = line;
        label->setAnimatedText(line.isNull() ? QStringLiteral("") : line);
    };
    // The same text refused again is a new text to show.
    if (mSession->errorCount() != mErrorCountSeen) {
        mErrorCountSeen = mSession->errorCount();
        mErrorSeen = QString();
    }
    show(mError, &mErrorSeen, mSession->errorLine());
    show(mSuccess, &mSuccessSeen, mSession->successLine());
    // An empty label takes no room; one that cleared itself hides at the
    // next refresh.
    mError->setVisible(!mError->text().isEmpty());
    mSuccess->setVisible(!mSuccess->text().isEmpty());
    mBusy->setText(busy ? QStringLiteral("Please wait....") : QString());
}
