// The local searches of the restore search: queries of the index a local
// backup drive keeps (filestate/LocalDBQueueWrapper.h). The query runs on
// a thread of its own; its rows come back to the controller's thread,
// where the delegate hears them as it hears an online search.
#include "joblists/SolvaneRestoreSearchController.h"

#include "filestate/LocalDBQueueWrapper.h"

#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <thread>

namespace {

// Collects the rows of one select.
class RowCollector : public CatalogueQueryDelegate {
public:
    void queryFinishedWithOutput(const QVariant &output) override { rows = output.toList(); }
    void queryFailedWithError(const QString &) override { failed = true; }
    QVariantList rows;
    // Kept apart from rows because an empty list is no failure: localQueryFinished hands on zero
    // rows and still reports success.
    bool failed = false;
};

QString driveMissingText()
{
    return QStringLiteral("Reason: The backup drive to restore from is not connected.");
}

QString catalogueDamagedText()
{
    return QStringLiteral("Reason: The catalogue of the backup drive is damaged and cannot be read.");
}

} // namespace

// Turns the controller's settings into one query map with an operationType and its data, then
// leaves the run to runLocalQuery. The folder version counts only with opType 1; with another
// opType the name search runs even if isFolderVersionRestore_ is set.
void SolvaneRestoreSearchController::startLocalSearch()
{
    trace(QStringLiteral("Start local search"));
    QVariantMap query;
    if (opType_ == 1 && isFolderVersionRestore_) {
        query = {{QStringLiteral("operationType"), int(LocalDBQueueWrapper::FolderVersionRestore)},
                 {QStringLiteral("data"), QVariantMap{{QStringLiteral("RootPath"), mRootPath},
                                                      {QStringLiteral("folderVersionInfo"), QString::number(folderVersion_)}}}};
    } else if (opType_ == 1) {
        // Here data is the bare root path, while the other two branches pass a map, so the shape
        // of data depends on operationType.
        query = {{QStringLiteral("operationType"), int(LocalDBQueueWrapper::FolderRestore)},
                 {QStringLiteral("data"), mRootPath}};
    } else {
        query = {{QStringLiteral("operationType"), int(LocalDBQueueWrapper::Search)},
                 {QStringLiteral("data"), QVariantMap{{QStringLiteral("SearchKey"), mSearchkey},
                                                      {QStringLiteral("PathRootForSearch"), mRootPath}}}};
    }
    // Cleared before the thread starts: a flag left over from an earlier search would make
    // localQueryFinished report this one as cancelled.
    mSearchWasCancelled = false;
    runLocalQuery(query);
}

void SolvaneRestoreSearchController::startSearchForFiles(const QVariantMap &group)
{
    // The group must hold at least one folder, as firstKey() may not be called on an empty map.
    trace(QStringLiteral("Start search for files: %1").arg(group.firstKey()));
    runLocalQuery({{QStringLiteral("operationType"), int(LocalDBQueueWrapper::GivenFiles)},
                   {QStringLiteral("data"), group}});
}

void SolvaneRestoreSearchController::runLocalQuery(const QVariantMap &query)
{
    // Set before the delegate hears of the start, and needed at the end too: localQueryFinished
    // drops the rows of a search that is no longer marked as running.
    _isRunning = true;
    if (mDelegateObj)
        mDelegateObj->searchDidStart(this);
    // The settings are read here, on the controller's thread. The worker holds only the shared
    // index, the query and a guarded pointer, so it uses no member of the controller.
    const auto index = std::make_shared<LocalDBQueueWrapper>(mLocalIndexFolder, mUser.userName(), isDedup(), mLocalDrive);
    QPointer<SolvaneRestoreSearchController> self(this);
    std::thread([self, index, query] {
        RowCollector collector;
        bool damaged = false;
        const bool ran = index->selectQueryLocalDatabase(query, &collector, &damaged);
        const bool failed = !ran || collector.failed;
        const QVariantList rows = collector.rows;
        QMetaObject::invokeMethod(
            qApp,
            [self, rows, failed, damaged] {
                // Runs from the event loop of the application object's thread. The controller may
                // have been destroyed while the detached thread was querying; self is then null
                // and the result is dropped.
                if (self)
                    self->localQueryFinished(rows, failed, damaged);
            },
            Qt::QueuedConnection);
    }).detach();
}

void SolvaneRestoreSearchController::localQueryFinished(const QVariantList &rows, bool failed, bool damaged)
{
    // Tested before the outcome, so a cancelled search reports neither its rows nor a failure.
    if (mSearchWasCancelled) {
        _isRunning = false;
        if (mDelegateObj)
            mDelegateObj->searchDidCancel(this);
        return;
    }
    if (!_isRunning)
        return;
    _isRunning = false;
    if (failed && damaged) {
        trace(QStringLiteral("Local search failed: the drive's catalogue is damaged"));
        if (mDelegateObj)
            mDelegateObj->searchDidFailWithError(catalogueDamagedText(), this);
        return;
    }
    if (failed) {
        // Nothing to restore from: said at once, never waited for.
        trace(QStringLiteral("Local search failed: the drive or its index is not there"));
        if (mDelegateObj)
            mDelegateObj->searchDidFailWithError(driveMissingText(), this);
        return;
    }
    // Added to the count rather than assigned, so a second query on the same controller that
    // returns 3 rows after a first with 5 leaves 8.
    fileCount += rows.size();
    if (mDelegateObj) {
        mDelegateObj->searchDidReceiveData(rows, this);
        mDelegateObj->searchDidFinishSuccessfully(this);
    }
}
