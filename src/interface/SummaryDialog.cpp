#include "interface/SummaryDialog.h"

#include "settingskeys/HVLocalizedString.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

SummaryDialog::SummaryDialog(const QString &objectName, const QString &title, const QFont &titleFont, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(HVLocalizedString(QStringLiteral("ApplicationFullName")));
    auto *column = new QVBoxLayout(this);
    auto *heading = new QLabel(title, this);
    heading->setFont(titleFont);
    column->addWidget(heading);
    mText = new QTextEdit(this);
    mText->setReadOnly(true);
    mText->setFrameShape(QFrame::NoFrame);
    column->addWidget(mText, 1);
    mButtons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    column->addWidget(mButtons);
    connect(mButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

QPushButton *SummaryDialog::addEndingButton(const QString &title, const QString &objectName)
{
    QPushButton *button = mButtons->addButton(title, QDialogButtonBox::ActionRole);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    // Queued after the button's own handlers: the action runs, then the
    // window ends.
    connect(button, &QPushButton::clicked, this, &QDialog::accept, Qt::QueuedConnection);
    return button;
}

void SummaryDialog::setCloseTitle(const QString &title)
{
    QPushButton *ok = mButtons->button(QDialogButtonBox::Ok);
    ok->setText(title);
    ok->setObjectName(QStringLiteral("CloseButton"));
}

QWidget *progressPanelPage(QWidget *panel, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->addWidget(panel);
    column->addStretch();
    return page;
}
