#include "ThinClient.h"

#include "LoginViewController.h"

#include "LoginLook.h"
#include "LoginView.h"
#include "LoginViewStack.h"
#include "SingleSignOn.h"

#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "signin/LoginFiles.h"
#include "signin/LoginTexts.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/RootOwnedFile.h"
#include "registries/SVSupportFileManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>
#include <QWindow>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

namespace {

// The sign-in window's title bar, transparent over the top of the content
// (the view's top margin leaves it room): the title, the close button (the
// window's close rules) and a grip that moves the window through the
// window system.
class ThinClientTitleBar : public QWidget {
public:
    ThinClientTitleBar(const QString &title, std::function<void()> closeClicked, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("thinClientTitleBar"));
        setFixedHeight(28);
        auto *close = new QToolButton(this);
        close->setObjectName(QStringLiteral("thinClientClose"));
        close->setText(QStringLiteral("\u2715"));
        close->setToolTip(QStringLiteral("Close"));
        close->setAutoRaise(true);
        close->setStyleSheet(QStringLiteral("QToolButton { color: rgb(110,110,110); border: none; padding: 2px 6px; }"
                                            "QToolButton:hover { color: rgb(200,30,30); }"));
        auto *name = new QLabel(title, this);
        name->setObjectName(QStringLiteral("thinClientTitle"));
        name->setAlignment(Qt::AlignCenter);
        name->setStyleSheet(QStringLiteral("color: rgb(90,90,90);"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(6, 2, 6, 2);
        row->addWidget(close);
        row->addWidget(name, 1);
        // Room as wide as the close button keeps the title centred.
        row->addSpacing(close->sizeHint().width());
        QObject::connect(close, &QToolButton::clicked, this, [closeClicked] { closeClicked(); });
        // Over the top of the content, as wide as the window, whatever
        // the window's size.
        parent->installEventFilter(this);
        setGeometry(0, 0, parent->width(), height());
        raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
            setGeometry(0, 0, parentWidget()->width(), height());
            raise();
        }
        return QWidget::eventFilter(watched, event);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemMove();
        QWidget::mousePressEvent(event);
    }
};

// The thin-client windows' own look of the views' buttons: the sign-in
// button with corners of 5 points, the "Continue" and single sign-on
// sign-in buttons on the primary blue, the cancel button white.
const char *const kThinClientButtons =
    "QPushButton#signIn { border-radius: 5px; background: rgb(0,113,188); color: white; border: none; padding: 7px; }"
    "QPushButton#signIn:disabled { background: rgb(150,185,215); }"
    "QPushButton#privateKeyContinue, QPushButton#configurationContinue, QPushButton#ssoSignIn {"
    " background: rgb(0,113,188); color: white; border: none; border-radius: 3px; padding: 6px 16px; }"
    "QPushButton#privateKeyContinue:disabled, QPushButton#configurationContinue:disabled,"
    " QPushButton#ssoSignIn:disabled { background: rgb(150,185,215); }"
    "QPushButton#privateKeyCancel { background: white; color: rgb(0,113,188); border: 1px solid rgb(0,113,188);"
    " border-radius: 3px; padding: 5px 16px; }";

} // namespace

namespace ThinClientRules {

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 475;
constexpr int kOneLine = 14;
} // namespace

bool isThinClientFile(const QString &path)
{
    QString refusal;
    const std::optional<QByteArray> data = RootOwnedFile::read(path, &refusal);
    if (!data) {
        if (!refusal.isEmpty())
            LoginFiles::trace(QStringLiteral("Thin-client file: %1").arg(refusal));
        return false;
    }
    return PropertyList::fromData(*data).toMap().value(QStringLiteral("IsThinClient")).toBool();
}

bool isThinClient()
{
    return isThinClientFile(SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::ThinClientFilePath));
}

int floatingHeight(bool showsError, int errorTextHeight)
{
    return showsError && errorTextHeight > kOneLine ? kHeight + errorTextHeight : kHeight;
}

bool offersProxySettings(const QString &errorText)
{
    if (errorText.contains(QLatin1String("Proxy Settings"), Qt::CaseInsensitive))
        return true;
    const QString lower = errorText.toLower();
    return lower.contains(QLatin1String("voreinstellungen")) || lower.contains(QString::fromUtf8("préférences"))
           || lower.contains(QLatin1String("preferencias"));
}

CloseAction closeAction(LoginViewKind kind)
{
    switch (kind) {
    case LoginViewKind::Normal:
    case LoginViewKind::SingleSignOn:
        return CloseAction::Quit;
    case LoginViewKind::Configuration:
        return CloseAction::ConfigurationClosed;
    default:
        return CloseAction::Nothing;
    }
}

QUrl onlineHelpUrl()
{
    return LoginViewController::loginHelpUrl(555, true);
}

QString successMessage()
{
    const QString site = QUrl(HVLocalizedString(QStringLiteral("PublicWebSiteAddress"))).host();
    return QStringLiteral("You have successfully logged into your account. To manage backup, restore and other settings "
                          "log in to %1")
        .arg(site);
}

} // namespace ThinClientRules

ThinClientWindow::ThinClientWindow(LoginViewStack *stack, QWidget *mainWindow)
    : QWidget(nullptr, Qt::Window), mStack(stack), mMainWindow(mainWindow)
{
    setObjectName(QStringLiteral("ThinClientWindow"));
    setWindowTitle(HVLocalizedString(QStringLiteral("ApplicationName")));
    setAttribute(Qt::WA_DeleteOnClose, false);
    quit = [] { QApplication::quit(); };
    openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    resize(480, 475);
    auto *container = new QWidget(this);
    container->setObjectName(QStringLiteral("loginContainer"));
    auto *inner = new QVBoxLayout(container);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(stack);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container);
    // The proxy hint of a failure text that names the settings.
    mProxy = new QPushButton(QStringLiteral("Proxy Settings"), this);
    mProxy->setObjectName(QStringLiteral("thinClientProxySettings"));
    mProxy->hide();
    layout->addWidget(mProxy, 0, Qt::AlignCenter);
    connect(mProxy, &QPushButton::clicked, stack->loginView(), &LoginView::proxySettingsRequested);
    auto *help = new QPushButton(QStringLiteral("Help"), this);
    help->setObjectName(QStringLiteral("thinClientHelp"));
    help->setFlat(true);
    layout->addWidget(help, 0, Qt::AlignRight);
    connect(help, &QPushButton::clicked, this, &ThinClientWindow::onlineHelp);
    stack->setMinimumSize(0, 0);
    stack->controller()->setThinClient(true);
    // The small window's sizes leave no room for the version line.
    if (auto *version = stack->findChild<QLabel *>(QStringLiteral("loginVersion")))
        version->hide();
    stack->show();
    // The single sign-on, private-key and configuration windows.
    const struct {
        LoginViewKind kind;
        const char *name;
        QSize size;
    } others[] = {{LoginViewKind::SingleSignOn, "ThinClientSSOWindow", {480, 475}},
                  {LoginViewKind::PrivateKey, "ThinClientKeyWindow", {480, 420}},
                  {LoginViewKind::Configuration, "ThinClientConfigurationWindow", {480, 520}}};
    for (const auto &other : others) {
        auto *window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QLatin1String(other.name));
        window->setWindowTitle(windowTitle());
        window->resize(other.size);
        LoginLook::whiteBackground(window);
        window->setStyleSheet(QLatin1String(kThinClientButtons));
        auto *host = new QWidget(window);
        host->setObjectName(QStringLiteral("loginContainer"));
        auto *hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        auto *windowLayout = new QVBoxLayout(window);
        windowLayout->setContentsMargins(0, 0, 0, 0);
        windowLayout->addWidget(host);
        window->installEventFilter(this);
        mViewWindows.insert(int(other.kind), window);
    }
    LoginLook::whiteBackground(this);
    setStyleSheet(QLatin1String(kThinClientButtons));
    // No system title bar: the window's own over the content, in its white.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    new ThinClientTitleBar(windowTitle(), [this] { closeButtonClicked(); }, this);
    LoginViewController *controller = stack->controller();
    connect(controller, &LoginViewController::signedIn, this, &ThinClientWindow::signedIn);
    // A failed sign-in comes back through the login delegate; a lock-out
    // is no failed attempt to it, but its text needs the room as well.
    connect(controller, &LoginViewController::failed, this, [this](const QString &text) {
        if (text == LoginTexts::tooManyAttempts())
            displayFloatingWindow();
    });
    // Another view shown while the windows are up: its window comes.
    connect(stack, &QStackedWidget::currentChanged, this, [this] {
        bool shown = isVisible();
        for (QWidget *window : mViewWindows)
            shown = shown || window->isVisible();
        if (shown)
            showCurrentWindow();
    });
    if (mMainWindow)
        mMainWindow->hide();
}

ThinClientWindow::~ThinClientWindow()
{
    // The views come home first, so that closing the other windows does
    // not take them along.
    if (mStack && mStack->window() != this)
        if (auto *inner = findChild<QWidget *>(QStringLiteral("loginContainer")); inner && inner->layout())
            inner->layout()->addWidget(mStack);
    qDeleteAll(mViewWindows);
}

QWidget *ThinClientWindow::windowFor(LoginViewKind kind) const
{
    QWidget *window = mViewWindows.value(int(kind));
    return window ? window : const_cast<ThinClientWindow *>(this);
}

LoginViewKind ThinClientWindow::shownKind() const
{
    for (LoginViewKind kind : {LoginViewKind::SingleSignOn, LoginViewKind::PrivateKey, LoginViewKind::Configuration})
        if (mStack && mStack->currentWidget() && mStack->currentWidget() == mStack->view(kind))
            return kind;
    return LoginViewKind::Normal;
}

QWidget *ThinClientWindow::currentWindow() const
{
    return windowFor(shownKind());
}

void ThinClientWindow::showCurrentWindow()
{
    if (!mStack || mEnding)
        return;
    QWidget *target = currentWindow();
    auto *host = target == this ? findChild<QWidget *>(QStringLiteral("loginContainer"))
                                : target->findChild<QWidget *>(QStringLiteral("loginContainer"));
    if (host && host->layout() && mStack->parentWidget() != host) {
        host->layout()->addWidget(mStack);
        mStack->show();
    }
    for (QWidget *window : mViewWindows)
        if (window != target)
            window->hide();
    if (target != this) {
        hide();
        // A key or set-up window opens in the middle of the screen.
        if (QScreen *screen = target->screen())
            target->move(screen->availableGeometry().center() - target->rect().center());
    }
    if (!target->isVisible())
        LoginFiles::trace(QStringLiteral("Login:thin-client window %1 shown").arg(target->objectName()));
    target->show();
    target->raise();
    target->activateWindow();
    if (mStack->currentWidget())
        mStack->currentWidget()->setFocus(Qt::OtherFocusReason);
}

bool ThinClientWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The close button of the other windows acts by the shown view too.
    if (event->type() == QEvent::Close && mViewWindows.values().contains(static_cast<QWidget *>(watched)) && !mEnding) {
        event->ignore();
        closeButtonClicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ThinClientWindow::displayFloatingWindow()
{
    LoginFiles::trace(QStringLiteral("Login:displayFloatingWindow"));
    if (!mStack || mEnding)
        return;
    // A computer replaced by another one: the password goes and the view
    // says why (before the size, which makes room for the text).
    const QVariantMap last = PropertyList::readDictionary(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath));
    const QString lastUser = last.value(QStringLiteral("Username")).toString();
    LoginViewController *controller = mStack->controller();
    if (Paths::isSafeName(lastUser)
        && QFileInfo::exists(Paths::standardize(
            HVLocalizedString(QStringLiteral("MachineAdoptStatus")).replace(QLatin1String("%@"), lastUser)))
        && (!controller->userName().isEmpty() || !controller->password().isEmpty())) {
        controller->setPassword(QString());
        controller->showSignOutReason(LoginTexts::computerReplaced());
        mStack->singleSignOn()->showSignOutReason(LoginTexts::computerReplaced());
    }
    // The error of the view on show (the single sign-on view keeps its
    // own); the window keeps its place and width, its height makes room
    // for the text as its label wraps it, and for the proxy button below.
    const bool sso = shownKind() == LoginViewKind::SingleSignOn;
    const QString error = sso ? mStack->singleSignOn()->errorText() : controller->errorText();
    const QLabel *label = mStack->currentWidget() ? mStack->currentWidget()->findChild<QLabel *>(
                                                        sso ? QStringLiteral("ssoError") : QStringLiteral("loginError"))
                                                  : nullptr;
    const int textWidth = label && label->width() > 0 ? label->width() : width() - 96;
    const int textHeight = error.isEmpty() ? 0
                                           : QFontMetrics(label ? label->font() : font())
                                                 .boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, error)
                                                 .height();
    mProxy->setVisible(!error.isEmpty() && ThinClientRules::offersProxySettings(error));
    const int proxyRow = mProxy->isVisibleTo(this) ? mProxy->sizeHint().height() + layout()->spacing() : 0;
    // The layout's minimum first follows the text now shown: one left from
    // a longer text would keep the window from shrinking back.
    layout()->activate();
    resize(width(), ThinClientRules::floatingHeight(!error.isEmpty(), textHeight) + proxyRow);
    if (error.isEmpty()) {
        if (QScreen *screen = this->screen())
            move(screen->availableGeometry().center() - rect().center());
    }
    if (mMainWindow)
        mMainWindow->hide();
    // The single sign-on window when that view is shown, else this one.
    showCurrentWindow();
}

void ThinClientWindow::closeButtonClicked()
{
    if (!mStack)
        return;
    switch (ThinClientRules::closeAction(mStack->controller()->currentView())) {
    case ThinClientRules::CloseAction::Quit:
        LoginFiles::trace(QStringLiteral("Login:thin-client window closed, quitting"));
        if (quit)
            quit();
        break;
    case ThinClientRules::CloseAction::ConfigurationClosed:
        // The encryption set-up was left: nothing signs in, the sign-in
        // view comes back and the program stays.
        // The main controller's answer to "WindowClosed": the sign-in
        // window again.
        LoginFiles::trace(QStringLiteral("Login:configuration window closed (WindowClosed)"));
        mStack->controller()->closeEncryptionView();
        displayFloatingWindow();
        break;
    case ThinClientRules::CloseAction::Nothing:
        break;
    }
}

void ThinClientWindow::onlineHelp()
{
    if (openUrl)
        openUrl(ThinClientRules::onlineHelpUrl());
}

void ThinClientWindow::closeEvent(QCloseEvent *event)
{
    if (mEnding) {
        event->accept();
        return;
    }
    event->ignore();
    closeButtonClicked();
}

void ThinClientWindow::signedIn()
{
    if (mEnding)
        return;
    mEnding = true;
    LoginFiles::trace(QStringLiteral("Login:thin-client sign-in complete"));
    Timing::singleShot(5000, this, [this] {
        const int reached = NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")),
                                                  QStringLiteral("LoginSuccessForThinClient"),
                                                  {{QStringLiteral("message"), ThinClientRules::successMessage()}});
        LoginFiles::trace(QStringLiteral("LoginSuccessForThinClient posted to %1 listeners: %2")
                              .arg(reached)
                              .arg(ThinClientRules::successMessage()));
        // The windows reset; the program ends 5 s later.
        hide();
        for (QWidget *window : mViewWindows)
            window->hide();
        if (mMainWindow)
            mMainWindow->hide();
        Timing::singleShot(5000, qApp, [] { QApplication::exit(0); });
    });
}
