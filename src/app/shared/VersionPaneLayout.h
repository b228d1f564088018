#pragma once
// The frame of a file's version list, as the Restore tab and both trash
// pages show it: 220 points high, the file's line with a spinner while the
// list is fetched and Close beside it, then a table of whole rows (one
// chosen at a time, nothing edited) with the headers given, its last
// column taking the room left.
#include <QStringList>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QWidget;

struct VersionPaneLayout {
    QLabel *label = nullptr;
    QProgressBar *spinner = nullptr;
    QPushButton *close = nullptr;
    QTableWidget *table = nullptr;

    // Lays the frame out in pane (named "mVersionView").
    static VersionPaneLayout build(QWidget *pane, const QStringList &headers);
};
