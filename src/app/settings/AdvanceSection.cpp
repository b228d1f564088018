#include "settings/AdvanceSection.h"

#include "settings/AdvanceViewController.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

AdvanceSection::AdvanceSection(AdvanceViewController *controller, QWidget *parent)
    : QWidget(parent), mController(controller)
{
    setObjectName(QStringLiteral("advanceSection"));
    auto *column = new QVBoxLayout(this);
    mStores = new QListWidget(this);
    mStores->setObjectName(QStringLiteral("timeMachineStores"));
    mStores->setAccessibleName(QStringLiteral("Time Machine backups"));
    mStores->setMinimumHeight(90);
    column->addWidget(mStores);
    // The message sits inside the list's area while the list is empty.
    mEmpty = new QLabel(mStores->viewport());
    mEmpty->setObjectName(QStringLiteral("timeMachineEmpty"));
    mEmpty->move(60, 15);
    connect(mStores, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (mRefreshing)
            return;
        mController->toggleCheckBoxSate(mStores->row(item));
    });
    connect(mController, &AdvanceViewController::rowsChanged, this, &AdvanceSection::refresh);
    refresh();
}

void AdvanceSection::refresh()
{
    mRefreshing = true;
    mStores->clear();
    const auto &rows = mController->rows();
    for (int i = 0; i < rows.size(); ++i) {
        auto *item = new QListWidgetItem(mController->rowTitle(i), mStores);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(rows.at(i).checkState ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(rows.at(i).path);
    }
    const QString message = mController->emptyMessage();
    mEmpty->setText(message);
    mEmpty->adjustSize();
    mEmpty->setVisible(!message.isEmpty());
    mRefreshing = false;
}
