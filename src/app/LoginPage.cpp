#include "LoginPage.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
class PlaceholderLoginPage : public LoginPage {
public:
    PlaceholderLoginPage()
        : mWidget(new QWidget)
    {
        mWidget->setObjectName(QStringLiteral("loginPage"));
        auto *outer = new QVBoxLayout(mWidget);
        outer->addStretch();
        auto *heading = new QLabel(QStringLiteral("Sign in to your account"), mWidget);
        QFont font = heading->font();
        font.setPointSize(16);
        font.setBold(true);
        heading->setFont(font);
        heading->setAlignment(Qt::AlignCenter);
        outer->addWidget(heading);
        auto *form = new QFormLayout;
        auto *user = new QLineEdit(mWidget);
        user->setObjectName(QStringLiteral("userName"));
        user->setPlaceholderText(QStringLiteral("Email or Username"));
        auto *password = new QLineEdit(mWidget);
        password->setObjectName(QStringLiteral("password"));
        password->setEchoMode(QLineEdit::Password);
        password->setPlaceholderText(QStringLiteral("Password"));
        form->addRow(QStringLiteral("Username:"), user);
        form->addRow(QStringLiteral("Password:"), password);
        form->addRow(QString(), new QCheckBox(QStringLiteral("Remember me"), mWidget));
        auto *box = new QWidget(mWidget);
        box->setMinimumWidth(360);
        box->setMaximumWidth(420);
        box->setLayout(form);
        outer->addWidget(box, 0, Qt::AlignHCenter);
        auto *signIn = new QPushButton(QStringLiteral("Sign In"), mWidget);
        signIn->setObjectName(QStringLiteral("signIn"));
        // Signing in arrives with the login view that replaces this page.
        signIn->setEnabled(false);
        outer->addWidget(signIn, 0, Qt::AlignHCenter);
        outer->addStretch();
    }
    ~PlaceholderLoginPage() override
    {
        if (mWidget && !mWidget->parent())
            delete mWidget.data();
    }
    QWidget *widget() override { return mWidget; }

private:
    QPointer<QWidget> mWidget;
};
} // namespace

std::unique_ptr<LoginPage> makePlaceholderLoginPage(SVMainController &)
{
    return std::make_unique<PlaceholderLoginPage>();
}
