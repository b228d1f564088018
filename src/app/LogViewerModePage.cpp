#include "LogViewerModePage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LogViewerModePage::LogViewerModePage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("logViewerModePage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    auto *title = new QLabel(QStringLiteral("Logs"), this);
    QFont font = title->font();
    font.setPointSize(16);
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    auto *text = new QLabel(QStringLiteral("The logs of the backups, restores and scheduled jobs of this computer "
                                           "open in the log viewer. Sign in to your account to manage them."),
                            this);
    text->setWordWrap(true);
    column->addWidget(text);
    auto *buttons = new QHBoxLayout;
    mOpen = new QPushButton(QStringLiteral("Open Log Viewer"), this);
    mOpen->setObjectName(QStringLiteral("openLogViewerButton"));
    mLogin = new QPushButton(QStringLiteral("Login to your account"), this);
    mLogin->setObjectName(QStringLiteral("loginToYourAccountButton"));
    buttons->addWidget(mOpen);
    buttons->addWidget(mLogin);
    buttons->addStretch();
    column->addLayout(buttons);
    column->addStretch();
    connect(mOpen, &QPushButton::clicked, this, &LogViewerModePage::openViewerClicked);
    connect(mLogin, &QPushButton::clicked, this, &LogViewerModePage::loginClicked);
}

bool LogViewerModePage::showAutomaticSignIn(bool running)
{
    const QString title = running ? QStringLiteral("Logging....") : QStringLiteral("Login to your account");
    if (mLogin->text() == title || (running && !(mLogin->isVisible() && mLogin->isEnabled())))
        return false;
    mLogin->setText(title);
    return true;
}
