/*
 * Shows the model's version list in a table and hands the user's row choice back to the model. The
 * table's selection signal writes the row into the model, while refresh() pulls label, spinner and
 * cells the other way, so a model change appears only after refresh() is called.
 */
#include "VersionPane.h"

#include "VersionPopupModel.h"
#include "VersionPaneLayout.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

VersionPane::VersionPane(VersionPopupModel *model, QWidget *parent)
    : QWidget(parent)
    , mModel(model)
{
    const VersionPaneLayout frame = VersionPaneLayout::build(
        this, {QStringLiteral("Version"), QStringLiteral("Size"), QStringLiteral("Modified date")});
    mLabel = frame.label;
    mSpinner = frame.spinner;
    mTable = frame.table;
    connect(frame.close, &QPushButton::clicked, this, &VersionPane::closeRequested);
    connect(mTable, &QTableWidget::itemSelectionChanged, this, [this] {
        // No selected item becomes row -1, which the model counts as no choice.
        const QList<QTableWidgetItem *> items = mTable->selectedItems();
        mModel->select(items.isEmpty() ? -1 : items.first()->row());
    });
}

void VersionPane::refresh()
{
    mLabel->setText(mModel->label());
    mSpinner->setVisible(mModel->spinnerShown());
    const QList<VersionEntry> &versions = mModel->versions();
    // Rows count as unchanged when their number and version texts match; the table and the user's
    // selection are then left alone.
    bool same = mTable->rowCount() == versions.size();
    for (int r = 0; same && r < versions.size(); ++r)
        same = mTable->item(r, 0) && mTable->item(r, 0)->text() == versions.at(r).version;
    if (same)
        return;
    // Rebuilding rows can change the selection, and without the blocker that would overwrite the
    // model's choice midway. It lasts to the end of the method, so clearSelection() stays silent
    // too.
    const QSignalBlocker block(mTable);
    mTable->setRowCount(int(versions.size()));
    for (int r = 0; r < versions.size(); ++r) {
        const QString columns[] = {QStringLiteral("versions"), QStringLiteral("size"), QStringLiteral("mod")};
        for (int c = 0; c < 3; ++c)
            mTable->setItem(r, c, new QTableWidgetItem(mModel->cell(r, columns[c])));
    }
    mTable->clearSelection();
}
