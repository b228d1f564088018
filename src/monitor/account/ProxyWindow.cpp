/*
 * Lays out the proxy form and keeps it in step with the controller in both directions. Typed text
 * is copied into the controller's fields without a redraw, while a choice or the authentication
 * box calls the controller, whose changed() signal runs refresh() to redraw from those fields. OK
 * saves through the controller, whose closeRequested() closes the window, and closing saves once
 * more except on a thin client. The controller is not owned and is still used while closing, so it
 * must outlive the window's use. The centring helper at the top works for other windows too.
 */
#include "monitor/account/ProxyWindow.h"

#include "monitor/account/ProxyController.h"
#include "monitor/account/AccountActions.h"
#include "utility/HVUtility.h"
#include "settingskeys/HVLocalizedString.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QToolButton>
#include <QCheckBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace monitor {

void placeCentred(QWidget *window)
{
    // The size must be settled first, as both ways of centring work from it.
    window->adjustSize();
    QRect frame = HVUtility::centerFrameForWindow(window->size());
    // For a 440 by 300 window on a free screen area of 1440 by 900 starting at 0,0, the top-left
    // corner becomes 500,300. With neither a frame nor a screen the window is not moved.
    if (frame.isEmpty()) {
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            frame = QRect(QPoint(), window->size());
            frame.moveCenter(screen->availableGeometry().center());
        }
    }
    if (!frame.isEmpty())
        window->move(frame.topLeft());
}

ProxyWindow::ProxyWindow(ProxyController *form, QWidget *parent) : QWidget(parent), mForm(form)
{
    setObjectName(QStringLiteral("proxyWindow"));
    setWindowTitle(QStringLiteral("%1 Proxy Settings").arg(HVLocalizedString(QStringLiteral("ApplicationFullName"))));
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    auto *layout = new QVBoxLayout(this);
    // Header: the application's icon, and the online help on the right.
    auto *header = new QHBoxLayout();
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("headerImageView"));
    icon->setPixmap(QGuiApplication::windowIcon().pixmap(48, 48));
    header->addWidget(icon);
    header->addStretch();
    auto *help = new QToolButton(this);
    help->setObjectName(QStringLiteral("helpBtn"));
    help->setText(QStringLiteral("?"));
    help->setToolTip(QStringLiteral("Online Help"));
    // The button shows just a question mark, so screen readers need a name in words.
    help->setAccessibleName(QStringLiteral("Online Help"));
    mHelp = help;
    header->addWidget(help, 0, Qt::AlignTop);
    layout->addLayout(header);
    mChoices = new QButtonGroup(this);
    const QStringList labels{QStringLiteral("No proxy"), QStringLiteral("Use this proxy server"),
                             QStringLiteral("Use the system's proxy settings")};
    for (int i = 0; i < labels.size(); ++i) {
        auto *radio = new QRadioButton(labels[i], this);
        // The button's id is the controller's choice number: 0 none, 1 own server, 2 the system's.
        // The order of the labels must therefore stay as it is.
        mChoices->addButton(radio, i);
        layout->addWidget(radio);
    }
    auto *fields = new QFormLayout();
    mAddress = new QLineEdit(this);
    mPort = new QLineEdit(this);
    mAuth = new QCheckBox(QStringLiteral("The proxy server needs a user name and password"), this);
    mUser = new QLineEdit(this);
    mPassword = new QLineEdit(this);
    mPassword->setEchoMode(QLineEdit::Password);
    fields->addRow(QStringLiteral("Server:"), mAddress);
    fields->addRow(QStringLiteral("Port:"), mPort);
    fields->addRow(mAuth);
    fields->addRow(QStringLiteral("User name:"), mUser);
    fields->addRow(QStringLiteral("Password:"), mPassword);
    layout->addLayout(fields);
    mValidation = new QLabel(this);
    mValidation->setStyleSheet(QStringLiteral("color: #b00020"));
    layout->addWidget(mValidation);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("mSaveSettingBtn"));
    ok->setDefault(true);
    ok->setMinimumWidth(80);
    ok->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgb(0, 113, 188); color: white; font-family: Helvetica; font-size: 14pt;"
        " border: none; border-radius: 4px; padding: 4px 16px; }"
        "QPushButton:pressed { background: rgb(0, 73, 122); }"));
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    setMinimumWidth(440);

    // What the user types goes to the form at once, so a later change of
    // choice redraws the fields without losing it.
    connect(mAddress, &QLineEdit::textEdited, this, [this](const QString &t) { mForm->address = t; });
    connect(mPort, &QLineEdit::textEdited, this, [this](const QString &t) { mForm->port = t; });
    connect(mUser, &QLineEdit::textEdited, this, [this](const QString &t) { mForm->userName = t; });
    connect(mPassword, &QLineEdit::textEdited, this, [this](const QString &t) { mForm->password = t; });
    // idClicked and textEdited do not fire when refresh() sets the widgets, but toggled does,
    // which is why refresh() has to block the box's signals.
    connect(mChoices, &QButtonGroup::idClicked, this, [this](int id) { mForm->enableProxy(id); });
    connect(mAuth, &QCheckBox::toggled, this, [this](bool on) { mForm->enableProxyAuth(on); });
    connect(ok, &QPushButton::clicked, this, &ProxyWindow::save);
    connect(help, &QToolButton::clicked, this, [this] {
        // An invalid address or an emptied openUrl makes the click do nothing.
        const QUrl page = helpAddress();
        if (page.isValid() && openUrl)
            openUrl(page);
    });
    connect(mForm, &ProxyController::changed, this, &ProxyWindow::refresh);
    // Emitted only after a successful save, so refused fields keep the window open with the
    // validation text showing.
    connect(mForm, &ProxyController::closeRequested, this, &QWidget::close);
    // The connection to changed() has not delivered anything yet, so the first drawing is asked
    // for here.
    refresh();
}

void ProxyWindow::showProxyWindow(bool centred)
{
    if (centred)
        placeCentred(this);
    // Loading emits changed(), which fills the widgets before the window is shown.
    mForm->loadProxySettings();
    bringToFront();
}

void ProxyWindow::bringToFront()
{
    show();
    raise();
    activateWindow();
}

void ProxyWindow::save()
{
    // All four are copied before saving, because saveSetting() can emit changed(), and refresh()
    // then writes the controller's fields over the widgets. The copy also picks up text set by
    // code, for which textEdited is not emitted.
    mForm->address = mAddress->text();
    mForm->port = mPort->text();
    mForm->userName = mUser->text();
    mForm->password = mPassword->text();
    mForm->saveSetting(true);
}

QUrl ProxyWindow::helpAddress()
{
    return AccountActions::siteAddress(QStringLiteral("help/mac-thin/proxy_settings"));
}

void ProxyWindow::closeEvent(QCloseEvent *event)
{
    // After OK this saves a second time with the same fields. Passing false keeps saveSetting()
    // from emitting closeRequested() while the window is already closing. The result is not looked
    // at, so refused fields do not hold the window open here.
    if (!HVUtility::isThinClient()) {
        mForm->address = mAddress->text();
        mForm->port = mPort->text();
        mForm->userName = mUser->text();
        mForm->password = mPassword->text();
        mForm->saveSetting(false);
    }
    QWidget::closeEvent(event);
    emit closed();
}

void ProxyWindow::refresh()
{
    // Without the blockers, setChecked() on the box would call enableProxyAuth(), so merely
    // showing the settings would write the pending file and emit changed() back into this method.
    const QSignalBlocker a(mChoices), b(mAuth);
    // A stored choice other than 0 to 2 has no button; the selection then stays as it is.
    if (QAbstractButton *button = mChoices->button(mForm->choice))
        button->setChecked(true);
    mAuth->setChecked(mForm->authentication);
    mAddress->setText(mForm->address);
    mPort->setText(mForm->port);
    mUser->setText(mForm->userName);
    mPassword->setText(mForm->password);
    // Two levels: with choice 1 and authentication off, server, port and the box can be used but
    // user name and password cannot. With choice 0 all five are disabled.
    mAddress->setEnabled(mForm->addressEnabled());
    mPort->setEnabled(mForm->addressEnabled());
    mAuth->setEnabled(mForm->addressEnabled());
    mUser->setEnabled(mForm->credentialsEnabled());
    mPassword->setEnabled(mForm->credentialsEnabled());
    mValidation->setText(mForm->validationText);
}

} // namespace monitor
