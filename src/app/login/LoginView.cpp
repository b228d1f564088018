#include "LoginView.h"

#include "LoginLook.h"
#include "LoginViewController.h"
#include "SingleSignOn.h"
#include "VerificationCodeWindow.h"

#include "interface/DataTransferRateController.h"
#include "interface/Panels.h"
#include "interface/SolvaneStyle.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

LoginView::LoginView(QWidget *parent)
    : QWidget(parent), mController(new LoginViewController(this)), mUserName(new QLineEdit(this)),
      mPassword(new SecureField(this)), mRemember(new QCheckBox(QStringLiteral("Remember me"), this)),
      mSignIn(new QPushButton(QStringLiteral("Sign in"), this)),
      mForgot(LoginLook::linkButton(QStringLiteral("Forgot Password?"), this)),
      mCreate(LoginLook::linkButton(QStringLiteral("New to Solvane? Create an account"), this)), mError(new QLabel(this)),
      mProgress(new QLabel(this)), mAccounts(new QListWidget(this)),
      mDifferentUser(LoginLook::linkButton(QStringLiteral("Sign in as a different user"), this)),
      mSwitchUser(new QPushButton(QStringLiteral("\u21C4"), this)),
      mPreferences(LoginLook::linkButton(QStringLiteral("Proxy Settings"), this))
{
    setObjectName(QStringLiteral("LoginView"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);

    styleFields();
    buildLayout();
    setMinimumSize(420, 420);
    setFocusProxy(mUserName);

    connectController();
    refresh();
}

// The fields' names, texts and looks; the accessible names the tests and
// screen readers use.
void LoginView::styleFields()
{
    mUserName->setPlaceholderText(QStringLiteral("Enter username / email"));
    mUserName->setObjectName(QStringLiteral("userName"));
    mPassword->setPlaceholderText(QStringLiteral("Enter password"));
    mPassword->setObjectName(QStringLiteral("password"));
    // Tall fields with their text lines placed as the style draws them.
    TextPlacement::ask(mUserName, TextPlacement::Kind::Centered);
    TextPlacement::ask(mPassword, TextPlacement::Kind::VerticalSecure);
    for (QLineEdit *field : {mUserName, mPassword})
        field->setMinimumHeight(40);
    mSignIn->setObjectName(QStringLiteral("signIn"));
    mRemember->setObjectName(QStringLiteral("mRememberMeCheckBox"));
    mForgot->setObjectName(QStringLiteral("ForGotPassword"));
    mCreate->setObjectName(QStringLiteral("SignUpForNewAccount"));
    mAccounts->setObjectName(QStringLiteral("mEmailListBox"));
    // What a screen reader names the list of an address's accounts.
    mAccounts->setAccessibleName(QStringLiteral("Accounts of this email address"));
    mDifferentUser->setObjectName(QStringLiteral("mLoginAsDiffUserButton"));
    mDifferentUser->setToolTip(mDifferentUser->text());
    mDifferentUser->hide();
    // The switch-user button beside the name field: the same switch.
    mSwitchUser->setObjectName(QStringLiteral("mSwitchUserBtn"));
    mSwitchUser->setToolTip(QStringLiteral("Sign in as a different user"));
    mSwitchUser->setFlat(true);
    mSwitchUser->setFixedWidth(30);
    mSwitchUser->hide();
    mSignIn->setDefault(true);
    mSignIn->setAutoDefault(true);
    mSignIn->setMinimumHeight(34);
    // While a sign-in runs the button is greyed but keeps its white title.
    mSignIn->setProperty("buttonKind", QStringLiteral("centerTitle"));
    QPalette primary = mSignIn->palette();
    primary.setColor(QPalette::Button, QColor(0, 113, 188));
    primary.setColor(QPalette::ButtonText, Qt::white);
    mSignIn->setPalette(primary);

    mError->setObjectName(QStringLiteral("loginError"));
    mError->setWordWrap(true);
    mError->setAlignment(Qt::AlignCenter);
    mError->setTextInteractionFlags(Qt::TextBrowserInteraction);
    mError->setOpenExternalLinks(false);
    QPalette red = mError->palette();
    red.setColor(QPalette::WindowText, QColor(200, 30, 30));
    mError->setPalette(red);
    mError->hide();
    mProgress->setAlignment(Qt::AlignCenter);
    mAccounts->hide();

}

// The title with its help button, the fields, the links and the bandwidth
// tests, top to bottom.
void LoginView::buildLayout()
{
    auto *title = new QLabel(QStringLiteral("Sign in to your %1 account")
                                 .arg(HVLocalizedString(QStringLiteral("ApplicationFullName"))), this);
    QFont titleFont = title->font();
    titleFont.setPointSize(13);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 32, 48, 32);
    layout->setSpacing(10);
    // The help button beside the title: the sign-in's page of the help site.
    auto *help = new QPushButton(QStringLiteral("?"), this);
    help->setObjectName(QStringLiteral("loginHelp"));
    help->setToolTip(QStringLiteral("Online help"));
    help->setFlat(true);
    help->setFixedWidth(30);
    connect(help, &QPushButton::clicked, this, [this] { mController->loginHelpAction(555); });
    auto *titleRow = new QHBoxLayout();
    titleRow->addSpacing(30);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(help, 0, Qt::AlignTop);
    layout->addLayout(titleRow);
    layout->addSpacing(8);
    auto *nameRow = new QHBoxLayout();
    nameRow->setSpacing(4);
    nameRow->addWidget(mUserName, 1);
    nameRow->addWidget(mSwitchUser);
    layout->addLayout(nameRow);
    layout->addWidget(mAccounts);
    layout->addWidget(mPassword);
    auto *row = new QHBoxLayout();
    row->addWidget(mRemember);
    row->addStretch();
    row->addWidget(mForgot);
    layout->addLayout(row);
    layout->addWidget(mSignIn);
    layout->addWidget(mProgress);
    layout->addWidget(mError);
    layout->addWidget(mDifferentUser, 0, Qt::AlignCenter);
    mPreferences->setObjectName(QStringLiteral("mPreferencesButton"));
    mPreferences->setToolTip(mPreferences->text());
    mPreferences->hide();
    layout->addWidget(mPreferences, 0, Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(mCreate, 0, Qt::AlignCenter);
    // The bandwidth tests of the last account's storage server.
    auto *speeds = new QHBoxLayout();
    auto *bandwidth = new QLabel(QStringLiteral("Bandwidth Test"), this);
    bandwidth->setObjectName(QStringLiteral("mBandwidthTestButton"));
    QPushButton *upload = LoginLook::linkButton(QStringLiteral("Upload"), this);
    upload->setObjectName(QStringLiteral("uploadSpeedButton"));
    QPushButton *download = LoginLook::linkButton(QStringLiteral("Download"), this);
    download->setObjectName(QStringLiteral("downloadSpeedButton"));
    speeds->addStretch();
    speeds->addWidget(bandwidth);
    speeds->addWidget(upload);
    speeds->addWidget(download);
    speeds->addStretch();
    layout->addLayout(speeds);
    auto *version = new QLabel(LoginViewController::bundleVersionNumber(), this);
    version->setObjectName(QStringLiteral("loginVersion"));
    version->setAlignment(Qt::AlignCenter);
    QPalette grey = version->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    version->setPalette(grey);
    layout->addWidget(version);
    connect(upload, &QPushButton::clicked, this,
            [] { DataTransferRateController::sharedController()->getUploadTransferRate(); });
    connect(download, &QPushButton::clicked, this,
            [] { DataTransferRateController::sharedController()->getDownloadTransferRate(); });
}

// What each control asks of the controller, and what the view does with
// its answers.
void LoginView::connectController()
{
    connect(mSignIn, &QPushButton::clicked, this, &LoginView::submit);
    // An edit of either field takes a shown error away.
    connect(mUserName, &QLineEdit::textEdited, mController, &LoginViewController::userNameEdited);
    connect(mPassword, &QLineEdit::textEdited, mController, [this](const QString &text) {
        mController->setPassword(text);
        mController->clearError();
    });
    // Another account takes this computer over only after the question.
    auto differentUser = [this] {
        askDifferentUser(window(), [this](bool yes) {
            mController->loginAsDifferentUser(yes);
            if (yes)
                mUserName->setFocus(Qt::OtherFocusReason);
        });
    };
    connect(mController, &LoginViewController::userNameFocusRequested, this,
            [this] { mUserName->setFocus(Qt::OtherFocusReason); });
    connect(mDifferentUser, &QPushButton::clicked, this, differentUser);
    connect(mSwitchUser, &QPushButton::clicked, this, differentUser);
    connect(mRemember, &QCheckBox::toggled, mController, &LoginViewController::setRememberMe);
    connect(mRemember, &QCheckBox::clicked, mController, &LoginViewController::rememberMeToggled);
    connect(mError, &QLabel::linkActivated, mController, &LoginViewController::activateLink);
    // A click or the arrow keys choose the account; Enter, a double click
    // or "Sign in" signs the chosen one in with the password typed.
    connect(mAccounts, &QListWidget::currentTextChanged, mController, &LoginViewController::selectOfferedAccount);
    connect(mAccounts, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        mController->selectOfferedAccount(item->text());
        submit();
    });
    connect(mForgot, &QPushButton::clicked, this, [] {
        QUrl url(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
        url.setPath(QStringLiteral("/solvane/forgotPassword/redirectPassword"));
        QDesktopServices::openUrl(url);
    });
    connect(mCreate, &QPushButton::clicked, this, [] {
        QUrl url(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
        url.setPath(QStringLiteral("/solvane/signup"));
        QDesktopServices::openUrl(url);
    });
    connect(mController, &LoginViewController::linkRequested, this,
            [](const QString &link) { QDesktopServices::openUrl(QUrl(link)); });
    connect(mController, &LoginViewController::proxySettingsRequested, this, &LoginView::proxySettingsRequested);
    connect(mPreferences, &QPushButton::clicked, this, &LoginView::proxySettingsRequested);
    connect(mController, &LoginViewController::stateChanged, this, &LoginView::refresh);
    connect(mController, &LoginViewController::signedIn, this, [this] { emit signedIn(); });
    connect(mController, &LoginViewController::failed, this, &LoginView::failed);
    connect(mController, &LoginViewController::accountsOffered, this, [this](const QStringList &names) {
        const QSignalBlocker quiet(mAccounts);
        mAccounts->clear();
        mAccounts->addItems(names);
        mAccounts->setCurrentRow(names.indexOf(mController->chosenAccount()));
        // As tall as its rows (up to five, then it scrolls).
        const int rows = int(qMin<qsizetype>(names.size(), 5));
        mAccounts->setFixedHeight(rows * qMax(mAccounts->sizeHintForRow(0), 1) + 2 * mAccounts->frameWidth() + 2);
        mAccounts->show();
        mAccounts->setFocus();
    });
    // The code windows of a two-step account open over the main window.
    connect(mController->twoStep(), &TwoStepVerification::windowChanged, this, [this] {
        TwoStepVerification *twoStep = mController->twoStep();
        if (mCodeWindow) {
            mCodeWindow->hide();
            mCodeWindow->deleteLater();
            mCodeWindow = nullptr;
        }
        if (twoStep->window() == TwoStepVerification::Window::None)
            return;
        mCodeWindow = new VerificationCodeWindow(twoStep, window());
        mCodeWindow->open();
    });
}

LoginView::~LoginView() = default;

void LoginView::askDifferentUser(QWidget *parent, std::function<void(bool)> answered)
{
    if (parent) {
        if (auto *open = parent->findChild<QMessageBox *>(QStringLiteral("differentUserQuestion")); open && open->isVisible())
            return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, HVLocalizedString(QStringLiteral("ApplicationName")),
                                SingleSignOnRules::switchQuestionText(), QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("differentUserQuestion"));
    QPushButton *yes = box->addButton(QStringLiteral("Yes"), QMessageBox::YesRole);
    box->addButton(QStringLiteral("No"), QMessageBox::NoRole);
    box->setDefaultButton(yes);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, yes, answered = std::move(answered)] { answered(box->clickedButton() == yes); });
    box->open();
}

void LoginView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A name kept locked for its account: the password is what to type.
    (mUserName->isEnabled() ? mUserName : mPassword)->setFocus(Qt::OtherFocusReason);
}

// Enter signs in from whichever control has the focus: the fields and the
// check box pass the key on to the view; the sign-in button takes it itself
// and the account list chooses with it.
void LoginView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        submit();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LoginView::submit()
{
    if (!mController->controlsEnabled())
        return;
    mController->setUserName(mUserName->text());
    mController->setPassword(mPassword->text());
    mController->setRememberMe(mRemember->isChecked());
    mController->performLogin();
}

void LoginView::refresh()
{
    if (mUserName->text() != mController->userName())
        mUserName->setText(mController->userName());
    if (mPassword->text() != mController->password())
        mPassword->setText(mController->password());
    if (mRemember->isChecked() != mController->rememberMe())
        mRemember->setChecked(mController->rememberMe());
    const bool enabled = mController->controlsEnabled();
    const bool nameHadFocus = mUserName->hasFocus();
    mUserName->setEnabled(enabled && mController->userNameEditable());
    if (nameHadFocus && !mUserName->isEnabled() && enabled)
        mPassword->setFocus(Qt::OtherFocusReason);
    mPassword->setEnabled(enabled);
    mRemember->setEnabled(enabled);
    mSignIn->setEnabled(enabled);
    // While a sign-in runs nothing else of the view starts another.
    mForgot->setEnabled(enabled);
    mAccounts->setEnabled(enabled);
    // The list stays while it is offered (a failed attempt of the chosen
    // account leaves the others to choose), its choice the controller's.
    if (mController->offeredAccounts().isEmpty()) {
        mAccounts->hide();
    } else if (QListWidgetItem *current = mAccounts->currentItem();
               mAccounts->count() > 0 && (!current || current->text() != mController->chosenAccount())) {
        const QList<QListWidgetItem *> chosen = mAccounts->findItems(mController->chosenAccount(), Qt::MatchExactly);
        if (!chosen.isEmpty()) {
            const QSignalBlocker quiet(mAccounts);
            mAccounts->setCurrentItem(chosen.first());
        }
    }
    const bool offered = enabled && mController->differentUserOffered() && !mController->isSigningIn();
    mDifferentUser->setVisible(offered);
    mSwitchUser->setVisible(offered);
    mProgress->setText(mController->progressText());
    const QString error = mController->errorText();
    mError->setTextFormat(mController->errorIsRichText() ? Qt::RichText : Qt::PlainText);
    mError->setText(error);
    mError->setVisible(!error.isEmpty());
    mPreferences->setVisible(mController->proxyButtonVisible() && !mController->isSigningIn());
}
