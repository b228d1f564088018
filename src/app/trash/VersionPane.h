#pragma once
// The version list of one trashed file, 220 points high, over its
// VersionPopupModel: the file's label, a spinner while the list is
// fetched, Close, and the table (version, size, modified date) whose
// chosen row the model keeps. Both trash pages show it.
#include <QWidget>

class QLabel;
class QProgressBar;
class QTableWidget;
class VersionPopupModel;

class VersionPane : public QWidget {
    Q_OBJECT
public:
    VersionPane(VersionPopupModel *model, QWidget *parent = nullptr);
    QTableWidget *table() const { return mTable; }
    // Shows the model's label, spinner and rows (rows only when they changed).
    void refresh();

signals:
    void closeRequested();

private:
    VersionPopupModel *mModel;
    QLabel *mLabel;
    QProgressBar *mSpinner;
    QTableWidget *mTable;
};
