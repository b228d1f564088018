#pragma once
// The Restore tab's version pane, 220 points high below the tree: the
// file's line ("Versions of file: ..." or the failure), a spinner while
// the versions are listed, Close, and the table of the file's stored
// versions (place, size, modified date) over the tree browser's version
// list. The version chosen in the table is what Restore then restores.
#include <QWidget>

class QLabel;
class QProgressBar;
class QTableWidget;
class RestoreVersionList;

class RestoreVersionPane : public QWidget {
    Q_OBJECT
public:
    explicit RestoreVersionPane(const RestoreVersionList *versions, QWidget *parent = nullptr);
    QTableWidget *table() const { return mTable; }
    // The list's label, spinner and rows (rows only when they changed).
    void refresh();
    // The version number of the chosen row; 0 without one.
    qint64 selectedVersion() const;

signals:
    void closeRequested();

private:
    const RestoreVersionList *mVersions;
    QLabel *mLabel;
    QProgressBar *mSpinner;
    QTableWidget *mTable;
};
