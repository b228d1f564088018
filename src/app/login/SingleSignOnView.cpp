/*
 * Lays out the single sign-on form and keeps it in step with SingleSignOn, which holds the state.
 * User edits go to the logic; its stateChanged runs refresh, which writes the state back into the
 * widgets. submit hands over the field and the check box before it starts the sign-in. Giving up a
 * remembered name goes through askSwitch, whose answer arrives later by signal, so the follow-up
 * work is passed in as a callback.
 */
#include "SingleSignOnView.h"

#include "LoginLook.h"
#include "LoginViewController.h"
#include "SingleSignOn.h"

#include "settingskeys/HVLocalizedString.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

// Qt's default tab order follows creation order, so the order of these members is also the
// keyboard path: name, pencil, check box, sign-in button. The view keeps a plain pointer to the
// logic and does not own it.
SingleSignOnView::SingleSignOnView(SingleSignOn *logic, QWidget *parent)
    : QWidget(parent), mLogic(logic), mUserName(new QLineEdit(this)), mEdit(new QPushButton(QString::fromUtf8("\u270E"), this)),
      mRemember(new QCheckBox(QStringLiteral("Remember me"), this)), mSignIn(new QPushButton(QStringLiteral("Sign in"), this)),
      mPasswordView(LoginLook::linkButton(QStringLiteral("Sign in with your account password"), this)),
      mProxy(LoginLook::linkButton(QStringLiteral("Proxy Settings"), this)), mError(new QLabel(this)), mProgress(new QLabel(this))
{
    setObjectName(QStringLiteral("SingleSignOnView"));
    // A plain child widget does not paint its own background; without this the white set below
    // would not show.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);

    auto *title = new QLabel(QStringLiteral("Sign in with single sign-on"), this);
    QFont titleFont = title->font();
    titleFont.setPointSize(13);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    // The help button beside the title: the single sign-on page of the help site.
    auto *help = new QPushButton(QStringLiteral("?"), this);
    help->setObjectName(QStringLiteral("ssoHelp"));
    help->setToolTip(QStringLiteral("Online help"));
    help->setFlat(true);
    help->setFixedWidth(30);
    connect(help, &QPushButton::clicked, this, [this] {
        if (mLogic->controller())
            mLogic->controller()->loginHelpAction(666);
    });
    auto *hint = new QLabel(QStringLiteral("Your organisation's sign-in page opens in your web browser."), this);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);

    mUserName->setObjectName(QStringLiteral("ssoUserName"));
    mUserName->setPlaceholderText(QStringLiteral("Enter username / email"));
    mEdit->setObjectName(QStringLiteral("ssoEdit"));
    mEdit->setToolTip(QStringLiteral("Sign in with another account"));
    mEdit->setFixedWidth(32);
    mRemember->setObjectName(QStringLiteral("ssoRememberMe"));
    mSignIn->setObjectName(QStringLiteral("ssoSignIn"));
    mSignIn->setDefault(true);
    mSignIn->setAutoDefault(true);
    mSignIn->setMinimumHeight(34);
    QPalette primary = mSignIn->palette();
    primary.setColor(QPalette::Button, QColor(0, 113, 188));
    primary.setColor(QPalette::ButtonText, Qt::white);
    mSignIn->setPalette(primary);
    mPasswordView->setObjectName(QStringLiteral("ssoPasswordView"));
    mProxy->setObjectName(QStringLiteral("ssoProxySettings"));
    mError->setObjectName(QStringLiteral("ssoError"));
    mError->setWordWrap(true);
    mError->setAlignment(Qt::AlignCenter);
    // Makes links in the text clickable. As the label is not told to open external links itself,
    // each click arrives through linkActivated below.
    mError->setTextInteractionFlags(Qt::TextBrowserInteraction);
    QPalette red = mError->palette();
    red.setColor(QPalette::WindowText, QColor(200, 30, 30));
    mError->setPalette(red);
    mProgress->setObjectName(QStringLiteral("ssoProgress"));
    mProgress->setAlignment(Qt::AlignCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 32, 48, 32);
    layout->setSpacing(10);
    auto *titleRow = new QHBoxLayout();
    // Matches the 30 pixel width of the help button on the other side, which keeps the title near
    // the middle.
    titleRow->addSpacing(30);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(help, 0, Qt::AlignTop);
    layout->addLayout(titleRow);
    layout->addWidget(hint);
    layout->addSpacing(8);
    auto *nameRow = new QHBoxLayout();
    nameRow->addWidget(mUserName);
    nameRow->addWidget(mEdit);
    layout->addLayout(nameRow);
    layout->addWidget(mRemember);
    layout->addWidget(mSignIn);
    layout->addWidget(mProgress);
    layout->addWidget(mError);
    layout->addWidget(mProxy, 0, Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(mPasswordView, 0, Qt::AlignCenter);
    setMinimumSize(420, 420);

    // textEdited fires for typing only, not for setText, so a refresh that writes the name does
    // not come back as a user edit.
    connect(mUserName, &QLineEdit::textEdited, this, [this](const QString &text) { mLogic->userNameEdited(text); });
    connect(mRemember, &QCheckBox::toggled, this, [this](bool on) { mLogic->setRememberMe(on); });
    connect(mSignIn, &QPushButton::clicked, this, &SingleSignOnView::submit);
    // A remembered single sign-on user who leaves for the password view
    // signs another account in: the switch question first.
    connect(mPasswordView, &QPushButton::clicked, this, [this] {
        // "Yes" gives up the remembered name before the view changes; "No" stays on this view.
        if (mLogic->editNeedsQuestion())
            askSwitch([this] {
                mLogic->editRememberedName(true);
                mLogic->showPasswordView();
            });
        else
            mLogic->showPasswordView();
    });
    // When no question is needed, askSwitch returns without running the callback, so the pencil
    // then does nothing. Focus comes last because a disabled field cannot take it.
    connect(mEdit, &QPushButton::clicked, this, [this] {
        askSwitch([this] {
            mLogic->editRememberedName(true);
            mLogic->stopJobsOfLastUser();
            mUserName->setFocus(Qt::OtherFocusReason);
        });
    });
    connect(mProxy, &QPushButton::clicked, this, &SingleSignOnView::proxySettingsRequested);
    // The prefix covers both http and https, which open in the browser; other links are actions
    // for the controller.
    connect(mError, &QLabel::linkActivated, this, [this](const QString &link) {
        if (link.startsWith(QLatin1String("http")))
            QDesktopServices::openUrl(QUrl(link));
        else if (LoginViewController *controller = mLogic->controller())
            controller->activateLink(link);
    });
    connect(mLogic, &SingleSignOn::stateChanged, this, &SingleSignOnView::refresh);
    // Sets the first state by hand, as no stateChanged has reached this view yet.
    refresh();
}

void SingleSignOnView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    takeFocus();
}

// A remembered name puts the focus on the sign-in button, so that Return
// signs in; otherwise the name field takes it.
void SingleSignOnView::takeFocus()
{
    if (mUserName->isEnabled())
        mUserName->setFocus(Qt::OtherFocusReason);
    else
        mSignIn->setFocus(Qt::OtherFocusReason);
}

// The default-button handling of Return belongs to dialogs, and this is a plain widget. The key
// reaches this handler when the focused child leaves it unhandled; accepting it keeps it from
// travelling on to the parent.
void SingleSignOnView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        submit();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SingleSignOnView::submit()
{
    // The disabled button cannot be clicked during a wait, but Return still gets here through
    // keyPressEvent, so the check is needed.
    if (mLogic->busy())
        return;
    // A disabled field shows a remembered name that the logic already holds; only an editable one
    // is read.
    if (mUserName->isEnabled())
        mLogic->setUserName(mUserName->text());
    mLogic->setRememberMe(mRemember->isChecked());
    mLogic->performSSOLogin();
}

void SingleSignOnView::askSwitch(std::function<void()> onYes)
{
    // One question at a time: mQuestion stays set until the open box has finished.
    if (!mLogic->editNeedsQuestion() || mQuestion)
        return;
    const QString app = HVLocalizedString(QStringLiteral("ApplicationName"));
    mQuestion = new QMessageBox(QMessageBox::Question, app, SingleSignOnRules::switchQuestionText(),
                                QMessageBox::Yes | QMessageBox::No, this);
    mQuestion->setObjectName(QStringLiteral("ssoSwitchQuestion"));
    mQuestion->setDefaultButton(QMessageBox::Yes);
    // onYes is captured by value because askSwitch has returned long before the answer comes.
    // mQuestion is cleared first, so the callback meets no stale box.
    connect(mQuestion, &QMessageBox::finished, this, [this, onYes](int result) {
        mQuestion->deleteLater();
        mQuestion = nullptr;
        if (result == QMessageBox::Yes)
            onYes();
        else
            mLogic->editRememberedName(false);
    });
    mQuestion->open();
}

void SingleSignOnView::refresh()
{
    // setText would move the cursor to the end, so the field is written only when the text really
    // differs.
    if (mUserName->text() != mLogic->userName())
        mUserName->setText(mLogic->userName());
    if (mRemember->isChecked() != mLogic->rememberMe())
        mRemember->setChecked(mLogic->rememberMe());
    const bool idle = !mLogic->busy();
    // Read before the next line, since disabling a focused field takes its focus away.
    const bool hadFocus = mUserName->hasFocus();
    mUserName->setEnabled(idle && mLogic->userNameEditable());
    // The stack gives the shown view the focus: it goes on to this control.
    setFocusProxy(mUserName->isEnabled() ? static_cast<QWidget *>(mUserName) : mSignIn);
    mEdit->setVisible(mLogic->editButtonVisible());
    mEdit->setEnabled(idle);
    mRemember->setEnabled(idle);
    mSignIn->setEnabled(idle);
    mPasswordView->setEnabled(idle);
    mProgress->setText(idle ? QString() : QStringLiteral("Waiting for the sign-in in your browser...."));
    // Plain text is the normal case, so an error containing angle brackets appears as written;
    // rich text is used only when the logic marks the error as such.
    mError->setTextFormat(mLogic->errorIsRichText() ? Qt::RichText : Qt::PlainText);
    mError->setText(mLogic->errorText());
    mError->setVisible(!mLogic->errorText().isEmpty());
    mProxy->setVisible(mLogic->proxyButtonVisible());
    // When a wait ends, the disabled controls have lost the focus and it is given back here. A
    // focus the user placed on another enabled control is left alone, and a hidden view takes
    // none.
    if (idle && isVisible() && (hadFocus || !focusWidget() || !focusWidget()->isEnabled()))
        takeFocus();
}
