#include "VersionPane.h"

#include "VersionPopupModel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

VersionPane::VersionPane(VersionPopupModel *model, QWidget *parent)
    : QWidget(parent)
    , mModel(model)
{
    setObjectName(QStringLiteral("mVersionView"));
    setFixedHeight(220);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    auto *top = new QHBoxLayout;
    mLabel = new QLabel(this);
    mLabel->setObjectName(QStringLiteral("mFileLabel"));
    mLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(mLabel, 1);
    mSpinner = new QProgressBar(this);
    mSpinner->setRange(0, 0);
    mSpinner->setFixedWidth(80);
    top->addWidget(mSpinner);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("mVersionCloseButton"));
    top->addWidget(close);
    column->addLayout(top);
    mTable = new QTableWidget(0, 3, this);
    mTable->setObjectName(QStringLiteral("mVersionTableView"));
    mTable->setHorizontalHeaderLabels({QStringLiteral("Version"), QStringLiteral("Size"), QStringLiteral("Modified date")});
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->verticalHeader()->hide();
    mTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    column->addWidget(mTable, 1);
    connect(close, &QPushButton::clicked, this, &VersionPane::closeRequested);
    connect(mTable, &QTableWidget::itemSelectionChanged, this, [this] {
        const QList<QTableWidgetItem *> items = mTable->selectedItems();
        mModel->select(items.isEmpty() ? -1 : items.first()->row());
    });
}

void VersionPane::refresh()
{
    mLabel->setText(mModel->label());
    mSpinner->setVisible(mModel->spinnerShown());
    const QList<VersionEntry> &versions = mModel->versions();
    bool same = mTable->rowCount() == versions.size();
    for (int r = 0; same && r < versions.size(); ++r)
        same = mTable->item(r, 0) && mTable->item(r, 0)->text() == versions.at(r).version;
    if (same)
        return;
    const QSignalBlocker block(mTable);
    mTable->setRowCount(int(versions.size()));
    for (int r = 0; r < versions.size(); ++r) {
        const QString columns[] = {QStringLiteral("versions"), QStringLiteral("size"), QStringLiteral("mod")};
        for (int c = 0; c < 3; ++c)
            mTable->setItem(r, c, new QTableWidgetItem(mModel->cell(r, columns[c])));
    }
    mTable->clearSelection();
}
