#include "WifiUplinkWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

WifiUplinkWindow::WifiUplinkWindow(WifiUplinkController *controller, QWidget *parent)
    : QDialog(parent)
    , mController(controller)
{
    setObjectName(QStringLiteral("wifiUplinkWindow"));
    setWindowTitle(QStringLiteral("Wi-Fi Drive"));
    mPages = new QStackedWidget(this);

    auto *signIn = new QWidget(mPages);
    auto *signInIntro = new QLabel(QStringLiteral("This computer is on the Wi-Fi drive's network, which has no internet "
                                                  "connection. Sign in to the drive to connect it to your Wi-Fi network."),
                                   signIn);
    signInIntro->setWordWrap(true);
    mUser = new QLineEdit(signIn);
    mUser->setObjectName(QStringLiteral("wifiUserName"));
    mPassword = new QLineEdit(signIn);
    mPassword->setObjectName(QStringLiteral("wifiPassword"));
    mPassword->setEchoMode(QLineEdit::Password);
    mError = new QLabel(signIn);
    mError->setObjectName(QStringLiteral("wifiErrorLabel"));
    mError->setStyleSheet(QStringLiteral("color: red;"));
    mError->setWordWrap(true);
    mSignIn = new QPushButton(QStringLiteral("Sign In"), signIn);
    mSignIn->setObjectName(QStringLiteral("wifiSignIn"));
    mSignIn->setDefault(true);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Username:"), mUser);
    form->addRow(QStringLiteral("Password:"), mPassword);
    auto *signInLayout = new QVBoxLayout(signIn);
    signInLayout->addWidget(signInIntro);
    signInLayout->addLayout(form);
    signInLayout->addWidget(mError);
    signInLayout->addStretch();
    signInLayout->addWidget(mSignIn, 0, Qt::AlignRight);
    mPages->addWidget(signIn);

    auto *networks = new QWidget(mPages);
    auto *networksIntro = new QLabel(QStringLiteral("Choose the Wi-Fi network the drive and this computer should join:"), networks);
    networksIntro->setWordWrap(true);
    mTable = new QTableWidget(0, 2, networks);
    mTable->setObjectName(QStringLiteral("wifiNetworkTable"));
    mTable->setHorizontalHeaderLabels({QStringLiteral("Network"), QStringLiteral("BSSID")});
    mTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    mTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    mTable->verticalHeader()->hide();
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mNetworkPassword = new QLineEdit(networks);
    mNetworkPassword->setObjectName(QStringLiteral("wifiNetworkPassword"));
    mNetworkPassword->setEchoMode(QLineEdit::Password);
    mNetworkPassword->setPlaceholderText(QStringLiteral("Network password"));
    mIndicator = new QLabel(networks);
    mIndicator->setObjectName(QStringLiteral("wifiIndicator"));
    mRefresh = new QPushButton(QStringLiteral("Refresh"), networks);
    mRefresh->setObjectName(QStringLiteral("wifiRefresh"));
    mConnect = new QPushButton(QStringLiteral("Connect"), networks);
    mConnect->setObjectName(QStringLiteral("wifiConnect"));
    mConnect->setDefault(true);
    mCancel = new QPushButton(QStringLiteral("Cancel"), networks);
    mCancel->setObjectName(QStringLiteral("wifiCancel"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(mRefresh);
    buttons->addStretch();
    buttons->addWidget(mCancel);
    buttons->addWidget(mConnect);
    auto *networksLayout = new QVBoxLayout(networks);
    networksLayout->addWidget(networksIntro);
    networksLayout->addWidget(mTable, 1);
    networksLayout->addWidget(mNetworkPassword);
    networksLayout->addWidget(mIndicator);
    networksLayout->addLayout(buttons);
    mPages->addWidget(networks);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(mPages);
    resize(460, 340);

    connect(mSignIn, &QPushButton::clicked, this, [this] { mController->connectToDevice(mUser->text(), mPassword->text()); });
    connect(mRefresh, &QPushButton::clicked, this, [this] {
        mPassword->clear();
        mController->refreshNetworks();
    });
    connect(mConnect, &QPushButton::clicked, this, [this] {
        const QModelIndexList rows = mTable->selectionModel()->selectedRows();
        mController->connectNetwork(rows.isEmpty() ? 0 : rows.first().row(), mNetworkPassword->text());
    });
    connect(mCancel, &QPushButton::clicked, mController, &WifiUplinkController::cancel);
    connect(mController, &WifiUplinkController::changed, this, &WifiUplinkWindow::refresh);
    refresh();
}

void WifiUplinkWindow::refresh()
{
    using View = WifiUplinkController::View;
    const View view = mController->view();
    mPages->setCurrentIndex(view == View::Networks ? 1 : 0);
    mError->setText(mController->deviceError());
    mError->setToolTip(mController->deviceError());
    mSignIn->setEnabled(!mController->busy());
    const QList<WifiUplinkController::Network> networks = mController->networks();
    const int selected = mTable->currentRow();
    mTable->setRowCount(int(networks.size()));
    for (int i = 0; i < networks.size(); ++i) {
        mTable->setItem(i, 0, new QTableWidgetItem(networks.at(i).ssid));
        mTable->setItem(i, 1, new QTableWidgetItem(networks.at(i).bssid));
    }
    if (!networks.isEmpty())
        mTable->selectRow(selected >= 0 && selected < networks.size() ? selected : 0);
    mIndicator->setText(mController->indicatorText());
    mIndicator->setStyleSheet(mController->indicatorIsError() ? QStringLiteral("color: red;") : QString());
    mRefresh->setEnabled(!mController->busy());
    mCancel->setEnabled(!mController->busy());
    mConnect->setEnabled(mController->connectEnabled());
    if (view == View::None) {
        hide();
    } else if (!isVisible()) {
        show();
        raise();
        activateWindow();
    }
}

namespace WifiUplinkFlow {
namespace {
std::function<void()> &closedAction()
{
    static std::function<void()> action;
    return action;
}
} // namespace

void setClosedAction(std::function<void()> action)
{
    closedAction() = std::move(action);
}
} // namespace WifiUplinkFlow

void WifiUplinkWindow::closeEvent(QCloseEvent *event)
{
    const bool open = mController->view() != WifiUplinkController::View::None;
    if (open)
        mController->cancel();
    QDialog::closeEvent(event);
    // Only the user's close of an open flow: the window also hides itself
    // when the flow ends on its own.
    if (open && WifiUplinkFlow::closedAction())
        WifiUplinkFlow::closedAction()();
}

namespace WifiUplinkFlow {

WifiUplinkController *controller()
{
    static QPointer<WifiUplinkController> instance;
    if (!instance)
        instance = new WifiUplinkController(QCoreApplication::instance());
    return instance;
}

WifiUplinkWindow *window()
{
    static QPointer<WifiUplinkWindow> instance;
    if (!instance && qobject_cast<QApplication *>(QCoreApplication::instance()))
        instance = new WifiUplinkWindow(controller());
    return instance;
}

void signInFailed(std::function<void()> signInAgain)
{
    window();   // follows the controller from now on
    controller()->signInFailed(std::move(signInAgain));
}

} // namespace WifiUplinkFlow
