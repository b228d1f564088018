/*
 * Builds the key form and leaves each decision to the LoginViewController. The typed key goes out
 * through submit(); the controller's signals come back through refresh() and the keyRejected
 * handler. The view keeps no state of its own beyond the typed text: the busy flag and the error
 * are read from the controller again on each stateChanged. The controller pointer is used
 * unchecked, from the constructor on, so it must be valid before the view is made.
 */
#include "PrivateKeyView.h"

#include "LoginLook.h"
#include "LoginViewController.h"

#include "interface/Panels.h"
#include "interface/SolvaneStyle.h"
#include "settingskeys/HVLocalizedString.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

PrivateKeyView::PrivateKeyView(LoginViewController *controller, QWidget *parent)
    : QWidget(parent), mController(controller), mKey(new SecureField(this)),
      mContinue(LoginLook::primaryButton(QStringLiteral("Continue"), this)),
      mCancel(LoginLook::secondaryButton(QStringLiteral("Cancel"), this)), mError(LoginLook::errorLabel(this))
{
    setObjectName(QStringLiteral("PrivateKeyView"));
    LoginLook::whiteBackground(this);
    const QString product = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    auto *title = LoginLook::title(QStringLiteral("Enter your private encryption key"), this);
    auto *info = new QLabel(QStringLiteral("Your account's backups are encrypted with your private key. Enter it to "
                                           "continue signing in to %1.").arg(product), this);
    info->setWordWrap(true);
    auto *warning = new QLabel(QStringLiteral("%1 does not store your private encryption key on its servers. It is "
                                              "recommended that you archive it safely. Without your private encryption "
                                              "key, you will NOT be able to retrieve your data. We will not be able to "
                                              "provide the private encryption key information.").arg(product), this);
    warning->setWordWrap(true);
    // palette() answers a read-only reference, so a copy is changed and set back; only this label
    // turns grey.
    QPalette grey = warning->palette();
    grey.setColor(QPalette::WindowText, LoginLook::kTextGrey);
    warning->setPalette(grey);

    mKey->setObjectName(QStringLiteral("privateKeyField"));
    // A tall field with its text line placed as the style draws it.
    TextPlacement::ask(mKey, TextPlacement::Kind::CustomSecure);
    mKey->setMinimumHeight(40);
    mKey->setPlaceholderText(QStringLiteral("Private encryption key"));
    mContinue->setObjectName(QStringLiteral("privateKeyContinue"));
    mContinue->setDefault(true);
    mCancel->setObjectName(QStringLiteral("privateKeyCancel"));
    mError->setObjectName(QStringLiteral("privateKeyError"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 32, 48, 32);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addWidget(info);
    layout->addWidget(mKey);
    layout->addWidget(mError);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(mCancel);
    buttons->addWidget(mContinue);
    layout->addLayout(buttons);
    layout->addWidget(warning);
    layout->addStretch();
    // Giving the view itself the focus puts it in the key field.
    setFocusProxy(mKey);

    connect(mContinue, &QPushButton::clicked, this, &PrivateKeyView::submit);
    // The field is emptied before the view closes, so the typed key does not stay behind in the
    // widget.
    connect(mCancel, &QPushButton::clicked, this, [this] {
        mKey->clear();
        mController->closeEncryptionView();
    });
    // textEdited fires for the user's typing but not for clear(), so emptying a rejected key is
    // not reported as an edit.
    connect(mKey, &QLineEdit::textEdited, mController, [this] { mController->keyFieldsEdited(); });
    connect(mKey, &QLineEdit::returnPressed, this, &PrivateKeyView::submit);
    connect(mController, &LoginViewController::stateChanged, this, &PrivateKeyView::refresh);
    connect(mController, &LoginViewController::keyRejected, this, [this] {
        mKey->clear();
        mKey->setFocus(Qt::OtherFocusReason);
    });
    // stateChanged tells later changes only; this call picks up the state the controller already
    // has.
    refresh();
}

void PrivateKeyView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    mKey->setFocus(Qt::OtherFocusReason);
}

void PrivateKeyView::keyPressEvent(QKeyEvent *event)
{
    // Return and the keypad's Enter both submit. Accepting the event keeps it from travelling on
    // to the parent widgets.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        submit();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The key goes out exactly as typed, neither trimmed nor checked for being empty; the controller
// judges it.
void PrivateKeyView::submit()
{
    mController->privatekeyAcceptanceValidation(mKey->text());
}

// Cancel is disabled along with the rest, so the view cannot be left by it while a key is being
// checked. An empty error hides its label, which then takes no room in the layout.
void PrivateKeyView::refresh()
{
    const bool busy = mController->keyBusy();
    mKey->setEnabled(!busy);
    mContinue->setEnabled(!busy);
    mCancel->setEnabled(!busy);
    mError->setText(mController->keyError());
    mError->setVisible(!mController->keyError().isEmpty());
}
