#pragma once
// The local backup set as the pane lists it: the items of the list that
// the daemon's size table holds, with their sizes ("--" until sized), the
// items gone from disk marked, and the total. The size table is pruned of
// items that left the list. A refresh from the timer does nothing while
// the size table has been still for more than 10 seconds and nothing is
// missing.
#include "LocalSetFiles.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class FileSystemNode;

class LocalPaneHooks;

class LocalSetListModel {
public:
    struct Row {
        QString path;
        QString sizeText;      // "--", "12.30 KB", "File/Folder is missing"; "" when it cannot be read
        bool isFolder = false;
        bool missing = false;
        bool canBackup = true;
        QString modificationDate;   // "MM/dd/yyyy HH:mm:ss"; "" for a missing item
        bool operator==(const Row &) const = default;
        // The row as the flat lists' entries order it.
        FileSystemNode node() const;
    };
    // The orders of the table's column headers.
    enum class SortKey { Name, Size, Date };

    LocalSetListModel(LocalSetFiles files, LocalPaneHooks *hooks);

    // Trace lines (the interface trace by default).
    std::function<void(const QString &)> trace;

    static constexpr int kRefreshMs = 6000;
    void refresh(bool fromTimer = false);

    QList<Row> rows() const { return mRows; }
    bool isEmpty() const { return mRows.isEmpty(); }
    QString totalText() const { return mTotalText; }
    // Reorders the rows listed now (the next rebuild lists them in the
    // default order again): by size or date folders stay before files and
    // each kind is ordered, by name files come before folders either way.
    void sortRows(SortKey key, bool ascending);

    // Removal from the pane (the list, the size tables): "BackupSetChanged"
    // and the "LocalBackupSet" update go to the daemon. A selection window
    // left open is put back first.
    void remove(const QStringList &paths);
    void removeAll();

private:
    void note(const QString &line);

    LocalSetFiles mFiles;
    LocalPaneHooks *mHooks;
    QList<Row> mRows;
    QString mTotalText;
    bool mMissingNoted = false;
    QDateTime mSizesStamp;   // the size list's time when last read
};
