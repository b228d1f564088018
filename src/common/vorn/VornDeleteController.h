#pragma once
// VornDeleteController removes server items with the storage-service
// utility's delete commands, one run at a time:
//   - a server delete (argument set 21) of paths chosen in a browser;
//   - a delete forever from the trash (set 22, setmDeleteFromTrash);
//   - an archive cleanup (set 21, a delegate that is the backup view): the
//     paths are cut into batch files of at most 5,000 paths (4,999 while
//     more than 5,000 remain) under <user folder>/Operation/ArchiveCleanup,
//     "file_0.txt", "file_1.txt", ..., which run strictly one after
//     another, the first as soon as it is written; a watchdog (every 1,500
//     seconds) gives up a run whose end never arrived.
// The delegate gets a start per run, the names of deleted and undeleted
// items, and one outcome: success, failure with a text, or cancellation.
//
// Mended on purpose: an error saying "No such file or directory" about the
// list file itself is a failure, not a finished delete; a cancelled delete
// is no longer running; a path holding a line break is refused (it would be
// two entries of the list). The list files and the reply spool live in
// private per-run folders (VornCommandSupport.h), the batch folder is 0700.
//
// Threads: the controller lives on the thread that starts it (its event
// loop runs the utility's completion, the watchdog and the delegate
// calls); batch files are cut on a worker thread.
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"
#include "vorn/DataHandler.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace Timing {
class Timer;
}
namespace VornCommand {
class RunFolder;
}

// One line of the delete reply ("op", "fname", "tot_items_deleted").
class DeleteHandlerData : public DataHandler {
public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;
    QString operationStatus() const { return mOperationStatus; }
    QString fileName() const { return mFileName; }
    QString totalItemsDeleted() const { return mTotalItemsDeleted; }

private:
    QString mOperationStatus;
    QString mFileName;
    QString mTotalItemsDeleted;
};

class VornDeleteController;

// The end of one run of the utility's delete, shared by the server, trash
// and archive-cleanup deletes and the delete on a backup destination.
namespace DeleteRunEnd {
// Where the per-item results of reply lines go.
struct ItemSink {
    std::function<void(const QString &name)> deleted;
    // An item the utility did not delete, with its reason.
    std::function<void(const QString &name, const QString &reason)> notDeleted;
    std::function<void(const QString &text)> renamedMpc;
};
// Parses reply lines: a "deleted" record (not a thumbnail companion's),
// "IOERROR ... [item] ... Reason: ..." (already gone counts as deleted),
// "svvorn: push_dir [...]".
void parseLines(const QStringList &lines, const ItemSink &sink);
// The outcome of a finished run from its error and output texts: a
// failure message (the service's refusals as the user reads them), or
// none when the run succeeded. readReply hands every reply line (spool,
// output, error) to the parser, in that order, when the outcome needs it.
std::optional<QString> failure(const QString &error, const QString &output, const QString &listFile,
                               const std::function<void(const QStringList &)> &parse,
                               const std::function<void()> &readSpool);
} // namespace DeleteRunEnd

class VornDeleteControllerDelegate {
public:
    virtual ~VornDeleteControllerDelegate() = default;
    virtual void deleteDidStart(VornDeleteController *controller) { (void)controller; }
    virtual void deleteDidReceiveData(const QString &name) { (void)name; }
    virtual void deleteDidReceiveErrors(const QString &name) = 0;
    // An item the utility named as not deleted, with the reason it gave
    // (the text after "Reason:").
    virtual void deleteDidReceiveErrorWithReason(const QString &name, const QString &reason) = 0;
    virtual void deleteDidFinishSuccessfully(VornDeleteController *controller) { (void)controller; }
    virtual void deleteDidFailWithError(const QString &error, VornDeleteController *controller) = 0;
    virtual void deleteDidCancel(VornDeleteController *controller) = 0;
    // A "svvorn: push_dir [...]" line; answered only by delegates that
    // return true.
    virtual bool deleteFilesForRenamedmpc(const QString &text)
    {
        (void)text;
        return false;
    }
    // The backup view: a batch file of an archive cleanup has been run.
    virtual void deleteFilesFromCleanupTablesForFilePath(const QString &path) { (void)path; }
    virtual QString mRestoreDeviceId() const { return QString(); }
    // True for the backup view, whose deletes are archive cleanups.
    virtual bool isBackupView() const { return false; }
};

class VornDeleteController : public QObject, public SVCommandDelegate {
    Q_OBJECT
public:
    static constexpr int kBatchLimit = 5000;
    static constexpr int kBatchCut = 4999;
    static constexpr qint64 kWatchdogMs = 1500 * 1000;

    explicit VornDeleteController(QObject *parent = nullptr);
    ~VornDeleteController() override;

    void setDelegate(VornDeleteControllerDelegate *delegate) { mDelegateObj = delegate; }
    void setExecutorPath(const QString &path) { mHavrelExecutorPath = path; }
    void setDestinationPath(const QString &path) { mDestinationPath = path; }
    QString DestinationPath() const { return mDestinationPath; }
    bool isRunning() const { return mIsRunning; }
    void setRunningState(bool running) { mIsRunning = running; }
    void setMRestoreDeviceId(const QString &id) { mRestoreDeviceId = id; }
    QString restoreDeviceId() const { return mRestoreDeviceId; }
    void setIsArchiveCleanup(bool on) { mIsArchiveCleanup = on; }
    bool isArchiveCleanup() const { return mIsArchiveCleanup; }
    bool isCanceled() override { return mDeletionCancel; }
    SVCommandExcecuter *commandExecuter() const { return mCommandExe; }
    // Marks the controller for deletes from the trash, for good.
    void setmDeleteFromTrash(bool) { mDeleteFromTrash = true; }

    void startDelete(const QStringList &paths);
    void cancelDelete();

    // The batch file of an index.
    QString batchFilePath(qint64 index) const;
    QString batchFolder() const;
    qint64 totalFileIndexForDelete() const { return mTotalFileIndexForDelete.load(); }
    bool isFileListCreationComplete() const { return mIsFileListCreationComplete.load(); }

    // The watchdog's step (public for tests): gives the delete up when the
    // list file still exists and no utility process runs.
    void terminateDeleteOperationForPath(const QString &listFile);

    // Parses reply lines: item results to the delegate.
    void ParseDeleteOperation(const QStringList &lines);

    // SVCommandDelegate.
    void vornTaskFinished(SVCommandExcecuter *executer) override;
    void readOutPut(SVCommandExcecuter *executer) override;
    void getOutput(const QString &) override {}
    void getError(const QString &) override {}
    void onTaskCompletion() override {}

private:
    void deleteStartForArchiveCleanup(const QStringList &paths);
    bool writeDeletedFilesToOperationFiles(const QStringList &paths, qint64 index);
    void fireDeleteProcessForEngine(const QString &listFile);
    bool createRemoveTempFilePath(bool create);
    void invalidateDeleteTimer();
    void readSpool();
    void fail(const QString &message);
    void finishRun();
    void finishArchiveBatch(const QString &finishedBatch);
    void afterSuccess();
    void stopCutting();

    VornDeleteControllerDelegate *mDelegateObj = nullptr;
    QString mHavrelExecutorPath;
    SVCommandExcecuter *mCommandExe = nullptr;
    QStringList mDeleteItems;
    bool isDeletionSuccesful = true;
    bool mDeletionCancel = false;
    bool mIsRunning = false;
    bool mDeleteFromTrash = false;
    QString mDestinationPath = QStringLiteral("");
    QString mRestoreDeviceId;
    qint64 mCurrentFileIndexForDelete = 0;
    std::atomic<qint64> mTotalFileIndexForDelete{0};
    std::atomic<bool> mIsFileListCreationComplete{false};
    std::atomic<bool> mStopCutting{false};
    bool isRUZRunning = false;
    bool mIsArchiveCleanup = false;
    bool isOperationTerminated = false;
    QString mCurrentListFile;
    qint64 mTimeTakenMs = 0;
    Timing::Timer *mDeleteIntervalTimer = nullptr;
    Timing::Timer *mWaitForBatchTimer = nullptr;
    std::thread mCutter;
    std::unique_ptr<VornCommand::RunFolder> mListFolder;
    std::unique_ptr<VornCommand::RunFolder> mSpoolFolder;
    std::shared_ptr<SecretFiles> mSecrets;
};
