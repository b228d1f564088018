#pragma once
// The search field's search of a classic (rsync-protocol) account, which
// has no search command: a recursive dry-run listing of the search root
// through the rsync-protocol utility, the files whose paths match "*key*"
// kept, all rows at once (no pages). Rows are {"FileName" (the root
// followed by the listed path, "/" first), "FileSize",
// "FileModificationDate"}; folders and the server's own files never show.
// The account's password reaches the utility only as RSYNC_PASSWORD in the
// child's environment. Callbacks come on the thread that started it.
#include "VornTrashSearch.h"

#include <QObject>

class QProcess;

class ClassicAccountSearch : public QObject, public VornTrashSearch {
    Q_OBJECT
public:
    ClassicAccountSearch();
    ~ClassicAccountSearch() override;

    void startPaginationSearch() override;
    void searchRow(qint32 rowId) override { Q_UNUSED(rowId); }
    void cancelSearch() override;
    bool isRunning() const override { return mRun != nullptr; }

    // The listed output's rows for the key below root.
    static QList<ListingEntry> rowsOf(const QString &output, const QString &root, const QString &key);

private:
    void stop();

    QProcess *mRun = nullptr;
};
