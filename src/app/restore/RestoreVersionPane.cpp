/*
 * Shows a file's stored versions as table rows and gives back the number of the selected one.
 * refresh() copies the label, loading state and rows from the version list, which the pane only
 * reads and which must outlive it. The first cell of each row carries the version number and the
 * file's path as item data; refresh() and selectedVersion() work from these, not from the shown
 * text.
 */
#include "RestoreVersionPane.h"

#include "RestoreVersionList.h"
#include "VersionPaneLayout.h"

#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>

RestoreVersionPane::RestoreVersionPane(const RestoreVersionList *versions, QWidget *parent)
    : QWidget(parent)
    , mVersions(versions)
{
    const VersionPaneLayout frame = VersionPaneLayout::build(
        this, {QStringLiteral("Version"), QStringLiteral("Size"), QStringLiteral("Modified date")});
    mLabel = frame.label;
    // File names may contain characters that would otherwise be taken for markup.
    mLabel->setTextFormat(Qt::PlainText);
    mSpinner = frame.spinner;
    mSpinner->setObjectName(QStringLiteral("versionHistoryProgress"));
    mTable = frame.table;
    mTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    connect(frame.close, &QPushButton::clicked, this, &RestoreVersionPane::closeRequested);
}

void RestoreVersionPane::refresh()
{
    mLabel->setText(mVersions->label());
    mSpinner->setVisible(mVersions->state() == RestoreVersionList::State::Loading);
    const QList<RestoreFileVersion> &choices = mVersions->choices();
    // Rows that already match are left alone, which keeps the user's selection. The path is
    // compared too, because two files can have the same version numbers.
    bool same = mTable->rowCount() == choices.size();
    for (int r = 0; same && r < choices.size(); ++r)
        same = mTable->item(r, 0) && mTable->item(r, 0)->data(Qt::UserRole).toLongLong() == choices.at(r).version
               && mTable->item(r, 0)->data(Qt::UserRole + 1).toString() == mVersions->path();
    if (same)
        return;
    // Keeps the table from signalling selection changes while its rows are half replaced.
    const QSignalBlocker block(mTable);
    mTable->clearSelection();
    mTable->setRowCount(int(choices.size()));
    for (int r = 0; r < choices.size(); ++r) {
        const RestoreFileVersion &v = choices.at(r);
        auto *place = new QTableWidgetItem(RestoreVersionList::placeName(r));
        place->setData(Qt::UserRole, v.version);
        place->setData(Qt::UserRole + 1, mVersions->path());
        mTable->setItem(r, 0, place);
        mTable->setItem(r, 1, new QTableWidgetItem(v.fileSize));
        mTable->setItem(r, 2, new QTableWidgetItem(v.modificationDate));
    }
}

qint64 RestoreVersionPane::selectedVersion() const
{
    const QList<QTableWidgetItem *> items = mTable->selectedItems();
    // The selected cell may be in another column, but only column 0 holds the number.
    const QTableWidgetItem *place = items.isEmpty() ? nullptr : mTable->item(items.first()->row(), 0);
    return place ? place->data(Qt::UserRole).toLongLong() : 0;
}
