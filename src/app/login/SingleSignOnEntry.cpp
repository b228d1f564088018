#include "SingleSignOnEntry.h"

#include "LoginView.h"
#include "LoginViewStack.h"
#include "SingleSignOn.h"
#include "SingleSignOnView.h"

#include <QBoxLayout>
#include <QPushButton>

namespace SingleSignOnEntry {

SingleSignOn *install(LoginViewStack *stack)
{
    auto *logic = new SingleSignOn(stack->controller(), stack);
    auto *view = new SingleSignOnView(logic, stack);
    stack->addView(LoginViewKind::SingleSignOn, view);
    QObject::connect(logic, &SingleSignOn::viewRequested, stack,
                     [stack](int kind) { stack->showView(LoginViewKind(kind)); });
    QObject::connect(view, &SingleSignOnView::proxySettingsRequested, stack->loginView(),
                     &LoginView::proxySettingsRequested);

    LoginView *login = stack->loginView();
    auto *entry = new QPushButton(QStringLiteral("Sign in with single sign-on"), login);
    entry->setObjectName(QStringLiteral("ssoEntry"));
    entry->setFlat(true);
    entry->setCursor(Qt::PointingHandCursor);
    QPalette palette = entry->palette();
    palette.setColor(QPalette::ButtonText, QColor(39, 108, 186));
    entry->setPalette(palette);
    if (auto *layout = qobject_cast<QBoxLayout *>(login->layout())) {
        const int at = layout->indexOf(login->findChild<QPushButton *>(QStringLiteral("signIn")));
        layout->insertWidget(at < 0 ? layout->count() : at + 1, entry, 0, Qt::AlignCenter);
    }
    QObject::connect(entry, &QPushButton::clicked, stack,
                     [stack] { stack->showView(LoginViewKind::SingleSignOn); });
    return logic;
}

} // namespace SingleSignOnEntry
