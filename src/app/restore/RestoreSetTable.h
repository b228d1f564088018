#pragma once
// The widgets of the restore-set table beside the restore browser: its
// contextual menu (Get Info, Remove, Remove All), the Delete and Backspace
// keys, and the removal panel listing the paths to take out of the set.
// The rules are RestoresetViewController's; this only draws and asks.
#include "RestoresetViewController.h"

#include <QObject>
#include <QPointer>

class QDialog;
class DraggableListWidget;
class RemoteViewController;

class RestoreSetTable : public QObject {
    Q_OBJECT
public:
    RestoreSetTable(DraggableListWidget *list, RemoteViewController *owner);
    RestoresetViewController *controller() { return &mController; }
    // The rows of the list that are selected.
    QList<int> selectedRows() const;
    // Opens the removal panel for the selected rows (none: nothing).
    void removeSelected();

private:
    void showMenu(const QPoint &at);

    DraggableListWidget *mList;
    RestoresetViewController mController;
    QPointer<QDialog> mPanel;
};
