/*
 * Ties a list widget to the restore-set controller that the table object holds. The widget's
 * selection goes to the controller as sorted row numbers, and the controller answers with the
 * state of the menu entries or the text of a removal. A removal has two stages: deleteIndexes
 * returns the text to show, then the panel's answer calls deleteChosenItems or
 * doNotDeleteSelectedItems. Remove All goes straight to the controller without this panel.
 */
#include "RestoreSetTable.h"

#include "RemoteViewController.h"
#include "interface/TablesAndCells.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// The list is also the QObject parent, so the table and the controller inside it are destroyed
// together with the widget.
RestoreSetTable::RestoreSetTable(DraggableListWidget *list, RemoteViewController *owner)
    : QObject(list)
    , mList(list)
    , mController(owner)
{
    mList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Delete and Backspace open the removal panel for the selected rows.
    connect(mList, &DraggableListWidget::deleteIndexes, this, &RestoreSetTable::removeSelected);
    connect(mList, &QWidget::customContextMenuRequested, this, &RestoreSetTable::showMenu);
    connect(&mController, &RestoresetViewController::busyChanged, owner,
            [owner](bool busy, const QString &operation) { owner->showStatus(busy ? operation : QString()); });
}

QList<int> RestoreSetTable::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : mList->selectionModel()->selectedRows())
        rows << index.row();
    // The selection model gives no promise of top-to-bottom order: rows picked as 5, then 2 may
    // arrive as 5, 2 and leave here as 2, 5.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void RestoreSetTable::showMenu(const QPoint &at)
{
    const QModelIndex index = mList->indexAt(at);
    const int clicked = index.isValid() ? index.row() : -1;
    // A click on an unselected row makes it the whole selection; a click inside a selection keeps
    // it, so Remove covers all its rows. A click on empty space (-1) leaves the selection alone.
    if (clicked >= 0 && !mList->item(clicked)->isSelected()) {
        mList->clearSelection();
        mList->item(clicked)->setSelected(true);
    }
    const RestoresetViewController::MenuState state = mController.menuState(selectedRows(), clicked);
    // A popup, not a nested loop; it deletes itself once closed.
    auto *menu = new QMenu(mList);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("mContextualMenuItem"));
    QAction *info = menu->addAction(QStringLiteral("Get Info"), this, [this, clicked] {
        QTimer::singleShot(0, this, [this, clicked] { mController.getInfo(clicked); });
    });
    info->setEnabled(state.getInfo);
    info->setVisible(state.getInfoShown);
    QAction *remove = menu->addAction(QStringLiteral("Remove"), this, [this] {
        // The selection is read when the timer fires, not when the menu was built.
        QTimer::singleShot(0, this, [this] { removeSelected(); });
    });
    remove->setEnabled(state.remove);
    QAction *all = menu->addAction(QStringLiteral("Remove All"), this, [this] {
        QTimer::singleShot(0, this, [this] { mController.deleteAllItems(); });
    });
    all->setEnabled(state.removeAll);
    menu->popup(mList->viewport()->mapToGlobal(at));
}

void RestoreSetTable::removeSelected()
{
    const QString text = mController.deleteIndexes(selectedRows());
    // An empty text means there is nothing to confirm, so no panel opens.
    if (text.isEmpty())
        return;
    if (mPanel)
        mPanel->close();
    auto *panel = new QDialog(mList->window());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setObjectName(QStringLiteral("mFileListingPanel"));
    panel->setWindowTitle(QStringLiteral("Remove from restore set"));
    auto *column = new QVBoxLayout(panel);
    column->addWidget(new QLabel(QStringLiteral("These items leave the restore set:"), panel));
    auto *paths = new QPlainTextEdit(text, panel);
    paths->setObjectName(QStringLiteral("theTextView"));
    paths->setReadOnly(true);
    paths->setLineWrapMode(QPlainTextEdit::NoWrap);
    column->addWidget(paths, 1);
    auto *buttons = new QDialogButtonBox(panel);
    QPushButton *confirm = buttons->addButton(QStringLiteral("Delete"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("mDeleteSelectedFiles"));
    confirm->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, panel, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, panel, &QDialog::reject);
    connect(panel, &QDialog::accepted, this, [this] { mController.deleteChosenItems(); });
    // Escape and the window's close button end here too, not just Cancel.
    connect(panel, &QDialog::rejected, this, [this] { mController.doNotDeleteSelectedItems(); });
    panel->resize(520, 300);
    // The guarded pointer becomes null by itself once the closed panel is deleted.
    mPanel = panel;
    // Window-modal and returns at once; the answer arrives through the two connections above.
    panel->open();
}
