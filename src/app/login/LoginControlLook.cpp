#include "LoginControlLook.h"

#include "LoginLook.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QPushButton>

namespace LoginControlLook {

namespace {

const QString kHelvetica = QStringLiteral("Helvetica");
const QString kHelveticaNeue = QStringLiteral("Helvetica Neue");

QString alignmentWord(Qt::Alignment alignment)
{
    if (alignment & Qt::AlignLeft)
        return QStringLiteral("left");
    if (alignment & Qt::AlignRight)
        return QStringLiteral("right");
    return QStringLiteral("center");
}

QString cut(const QString &text, int length)
{
    return length > 0 && text.size() > length ? text.left(length) + QStringLiteral("...") : text;
}

QFont fontOf(const Look &look, const QFont &base)
{
    QFont font = base;
    font.setFamilies({look.family, QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    // The design counts 72 points to the inch: a point is a pixel here,
    // so the titles keep their size next to the body text.
    font.setPixelSize(look.size);
    return font;
}

void applyTo(QAbstractButton *button, const Look &look)
{
    const QString full = look.text.isEmpty() ? button->toolTip().isEmpty() ? button->text() : button->toolTip() : look.text;
    if (!look.text.isEmpty()) {
        button->setText(cut(full, look.length));
        button->setToolTip(full);
    }
    if (!look.toolTip.isEmpty())
        button->setToolTip(look.toolTip);
    button->setFont(fontOf(look, button->font()));
    auto *push = qobject_cast<QPushButton *>(button);
    if (push && push->isFlat()) {
        // Link-like buttons: colour and alignment of their title.
        push->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: %2; border: none; padding: 2px; }"
                                           "QPushButton:disabled { color: %3; }")
                                .arg(look.colour.isValid() ? look.colour.name() : LoginLook::kLinkBlue.name(),
                                     alignmentWord(look.alignment), LoginLook::kInactiveGrey.name()));
    } else if (look.colour.isValid() && button->styleSheet().isEmpty()) {
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, look.colour);
        button->setPalette(palette);
    }
}

} // namespace

const QList<Look> &viewLooks()
{
    static const QList<Look> looks = {
        // The sign-in view.
        {QStringLiteral("signIn"), QStringLiteral("Sign in"), kHelveticaNeue, 16, Qt::AlignCenter, 30, Qt::white, {}},
        {QStringLiteral("ForGotPassword"), QStringLiteral("Forgot Password?"), kHelveticaNeue, 14, Qt::AlignRight, 30,
         LoginLook::kPrimaryBlue, {}},
        {QStringLiteral("SignUpForNewAccount"), {}, kHelveticaNeue, 16, Qt::AlignCenter, 0, LoginLook::kPrimaryBlue, {}},
        {QStringLiteral("ssoEntry"), QStringLiteral("Single Sign-On (SSO)"), kHelveticaNeue, 14, Qt::AlignLeft, 40,
         LoginLook::kTextGrey, {}},
        {QStringLiteral("uploadSpeedButton"), QStringLiteral("Upload"), kHelvetica, 13, Qt::AlignRight, 30,
         LoginLook::kLinkBlue, {}},
        {QStringLiteral("downloadSpeedButton"), QStringLiteral("Download"), kHelvetica, 13, Qt::AlignRight, 30,
         LoginLook::kLinkBlue, {}},
        // The single sign-on view.
        {QStringLiteral("ssoSignIn"), QStringLiteral("Sign in"), kHelveticaNeue, 16, Qt::AlignCenter, 30, Qt::white, {}},
        {QStringLiteral("ssoPasswordView"), QStringLiteral("Sign in to non-SSO account"), kHelvetica, 15, Qt::AlignLeft, 40,
         LoginLook::kTextGrey, {}},
        {QStringLiteral("ssoProxySettings"), QStringLiteral("Proxy Settings"), kHelvetica, 15, Qt::AlignLeft, 18,
         LoginLook::kLinkBlue, {}},
        {QStringLiteral("ssoEdit"), {}, kHelvetica, 13, Qt::AlignCenter, 0, {},
         QStringLiteral("Sign in to a different SSO account")},
        // The key views.
        {QStringLiteral("privateKeyContinue"), QStringLiteral("Continue"), kHelveticaNeue, 14, Qt::AlignCenter, 30, Qt::white, {}},
        {QStringLiteral("privateKeyCancel"), QStringLiteral("Cancel"), kHelveticaNeue, 14, Qt::AlignCenter, 30,
         LoginLook::kPrimaryBlue, {}},
        {QStringLiteral("configurationContinue"), QStringLiteral("Continue"), kHelveticaNeue, 14, Qt::AlignCenter, 30,
         Qt::white, {}},
    };
    return looks;
}

const QList<Look> &menuLooks()
{
    static const QList<Look> looks = {
        {QStringLiteral("AccountSettings"), QStringLiteral("Account Settings"), kHelveticaNeue, 13, Qt::AlignLeft, 30, {}, {}},
        {QStringLiteral("onlineHelp"), QStringLiteral("Online Help"), kHelveticaNeue, 13, Qt::AlignLeft, 30, {}, {}},
        {QStringLiteral("mVideoTutorial"), QStringLiteral("Video Tutorial"), kHelveticaNeue, 13, Qt::AlignLeft, 18, {}, {}},
        {QStringLiteral("mPreferencesButton"), QStringLiteral("Proxy Settings"), kHelveticaNeue, 13, Qt::AlignLeft, 18, {}, {}},
        {QStringLiteral("sendErrorReport"), QStringLiteral("Send Error Report"), kHelveticaNeue, 13, Qt::AlignLeft, 30, {}, {}},
        {QStringLiteral("DisconnectAccount"), QStringLiteral("Disconnect"), kHelveticaNeue, 13, Qt::AlignLeft, 30, {}, {}},
        {QStringLiteral("mBandwidthTestButton"), QStringLiteral("Bandwidth Test"), kHelvetica, 13, Qt::AlignCenter, 30, {}, {}},
        {QStringLiteral("mUploadSpeedButton"), QStringLiteral("Upload"), kHelvetica, 13, Qt::AlignRight, 30, {}, {}},
        {QStringLiteral("mDownloadSpeedButton"), QStringLiteral("Download"), kHelvetica, 13, Qt::AlignRight, 30, {}, {}},
    };
    return looks;
}

QStringList apply(QWidget *root)
{
    QStringList missing;
    for (const Look &look : viewLooks()) {
        const QList<QAbstractButton *> found = root->findChildren<QAbstractButton *>(look.name);
        if (found.isEmpty())
            missing << look.name;
        for (QAbstractButton *button : found)
            applyTo(button, look);
    }
    return missing;
}

QStringList apply(QMenu *menu)
{
    QStringList missing;
    for (const Look &look : menuLooks()) {
        QAction *action = menu->findChild<QAction *>(look.name);
        if (!action)
            if (QMenu *sub = menu->findChild<QMenu *>(look.name))
                action = sub->menuAction();
        if (!action) {
            missing << look.name;
            continue;
        }
        action->setText(cut(look.text, look.length));
        if (look.length > 0 && look.text.size() > look.length)
            action->setToolTip(look.text);
        action->setFont(fontOf(look, action->font()));
    }
    return missing;
}

} // namespace LoginControlLook
