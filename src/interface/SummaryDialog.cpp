#include "interface/SummaryDialog.h"

#include "settingskeys/HVLocalizedString.h"

#include <QDialogButtonBox>
#include <QLabel>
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
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

QWidget *progressPanelPage(QWidget *panel, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->addWidget(panel);
    column->addStretch();
    return page;
}
