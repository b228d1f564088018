/*
 * Builds the key set-up form, passes what the user does to the controller and shows the
 * controller's state in return. Clicks, edits and Enter call the controller; its stateChanged
 * signal runs refresh, which sets every choice, field and button anew. The view holds no state of
 * its own apart from the text typed in the two key fields.
 */
#include "ConfigurationView.h"

#include "LoginLook.h"
#include "LoginViewController.h"

#include "interface/Panels.h"
#include "interface/SolvaneStyle.h"
#include "settingskeys/HVLocalizedString.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

// The child widgets belong to this view and go with it. The controller is only pointed to and is
// used without a null check, so it must exist before the view and outlast it.
ConfigurationView::ConfigurationView(LoginViewController *controller, QWidget *parent)
    : QWidget(parent), mController(controller),
      mDefault(new QRadioButton(QStringLiteral("Default encryption key"), this)),
      mPrivate(new QRadioButton(QStringLiteral("Private encryption key"), this)), mKey(new SecureField(this)),
      mConfirmation(new SecureField(this)), mError(LoginLook::errorLabel(this)), mProgress(new QLabel(this)),
      mContinue(LoginLook::primaryButton(QStringLiteral("Continue"), this)),
      mCancel(LoginLook::secondaryButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("ConfigurationView"));
    LoginLook::whiteBackground(this);
    const QString product = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    auto *title = LoginLook::title(QStringLiteral("Set your encryption key"), this);
    auto *info = new QLabel(QStringLiteral("%1 will set an encryption key to encrypt all your data").arg(product), this);
    info->setWordWrap(true);
    auto *warning = new QLabel(QStringLiteral("%1 does not store your private encryption key on its servers. It is "
                                              "recommended that you archive it safely. Without your private encryption "
                                              "key, you will NOT be able to retrieve your data.").arg(product), this);
    warning->setWordWrap(true);

    auto *group = new QButtonGroup(this);
    // The button ids are the controller's own account type tags, so a clicked id can be handed to
    // setAccountType as it is.
    group->addButton(mDefault, LoginViewController::kDefaultKeyTag);
    group->addButton(mPrivate, LoginViewController::kPrivateKeyTag);
    mDefault->setObjectName(QStringLiteral("defaultKeyChoice"));
    mPrivate->setObjectName(QStringLiteral("privateKeyChoice"));
    mKey->setObjectName(QStringLiteral("configurationKey"));
    TextPlacement::ask(mKey, TextPlacement::Kind::CustomSecure);
    mKey->setPlaceholderText(QStringLiteral("Encryption key"));
    mConfirmation->setObjectName(QStringLiteral("configurationConfirmation"));
    TextPlacement::ask(mConfirmation, TextPlacement::Kind::CustomSecure);
    // Tall fields with their text lines placed as the style draws them.
    for (QLineEdit *field : {mKey, mConfirmation})
        field->setMinimumHeight(40);
    mConfirmation->setPlaceholderText(QStringLiteral("Confirm encryption key"));
    mError->setObjectName(QStringLiteral("configurationError"));
    mContinue->setObjectName(QStringLiteral("configurationContinue"));
    // Qt lets a default button answer Enter only inside a dialog; anywhere else keyPressEvent does
    // that work.
    mContinue->setDefault(true);
    mCancel->setObjectName(QStringLiteral("configurationCancel"));
    mProgress->setAlignment(Qt::AlignCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 32, 48, 32);
    layout->setSpacing(10);
    layout->addWidget(title);
    layout->addWidget(info);
    layout->addWidget(mDefault);
    layout->addWidget(mPrivate);
    layout->addWidget(mKey);
    layout->addWidget(mConfirmation);
    layout->addWidget(mError);
    // Cancel leaves the set-up for the sign-in view; nothing is configured.
    auto *buttons = new QHBoxLayout();
    buttons->addWidget(mCancel);
    buttons->addWidget(mContinue);
    layout->addLayout(buttons);
    layout->addWidget(mProgress);
    layout->addWidget(warning);
    layout->addStretch();

    // idClicked comes from user clicks, not from setChecked, so refresh can set the radio buttons
    // without starting this handler again. Going back to the default key wipes both fields, so no
    // half-typed private key stays behind.
    connect(group, &QButtonGroup::idClicked, this, [this](int tag) {
        if (tag == LoginViewController::kDefaultKeyTag) {
            mKey->clear();
            mConfirmation->clear();
        }
        // The controller is told before the focus moves: refresh enables the key field only for
        // the private type, and a disabled widget cannot take the focus.
        mController->setAccountType(tag);
        if (tag == LoginViewController::kPrivateKeyTag)
            mKey->setFocus();
    });
    connect(mContinue, &QPushButton::clicked, this, &ConfigurationView::submit);
    connect(mCancel, &QPushButton::clicked, mController, [this] {
        // Typed keys are wiped before the view closes, so they are not there when it is shown
        // again.
        mKey->clear();
        mConfirmation->clear();
        mController->closeEncryptionView();
    });
    for (QLineEdit *field : {mKey, mConfirmation}) {
        // textEdited reports typing only; the clear() calls above do not reach the controller as
        // edits.
        connect(field, &QLineEdit::textEdited, mController, [this] { mController->keyFieldsEdited(); });
        connect(field, &QLineEdit::returnPressed, this, &ConfigurationView::submit);
    }
    connect(mController, &LoginViewController::stateChanged, this, &ConfigurationView::refresh);
    // Brings the widgets in line with the controller at once, without waiting for its first
    // signal.
    refresh();
}

// Refreshing comes before the focus choice because the target must be enabled to receive it. With
// the default key the focus lands on Continue, with a private key in the first key field.
void ConfigurationView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
    if (mController->accountType() == LoginViewController::kPrivateKeyTag)
        mKey->setFocus(Qt::OtherFocusReason);
    else
        mContinue->setFocus(Qt::OtherFocusReason);
}

void ConfigurationView::keyPressEvent(QKeyEvent *event)
{
    // Qt reports the main Enter key and the one on the number pad as two different keys.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        submit();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Shared by the button, the key fields and the Enter key. The last two bypass the button, so its
// enabled state is tested here; otherwise Enter could start a second configuration while one is
// running.
void ConfigurationView::submit()
{
    if (!mContinue->isEnabled())
        return;
    // Both entries go over as typed, without being compared here; an error text set by the
    // controller comes back through refresh.
    mController->configureAccount(mKey->text(), mConfirmation->text());
}

void ConfigurationView::refresh()
{
    const bool busy = mController->configurationBusy();
    const bool privateKey = mController->accountType() == LoginViewController::kPrivateKeyTag;
    // An exclusive group refuses to uncheck its checked button, so when moving to the private key
    // this first call does nothing and checking the other button makes the switch. Both calls
    // together give the right result in either direction.
    mDefault->setChecked(!privateKey);
    mPrivate->setChecked(privateKey);
    mDefault->setEnabled(!busy && mController->defaultKeyAllowed());
    mPrivate->setEnabled(!busy);
    // Example: idle, private type, default key not allowed: both fields and Continue are enabled,
    // while the default choice is greyed out.
    mKey->setEnabled(!busy && privateKey);
    mConfirmation->setEnabled(!busy && privateKey);
    mContinue->setEnabled(!busy);
    mCancel->setEnabled(!busy);
    mProgress->setText(busy ? QStringLiteral("Configuring....") : QString());
    mError->setText(mController->configurationError());
    // An empty label is hidden, so it takes no room in the layout.
    mError->setVisible(!mController->configurationError().isEmpty());
}
