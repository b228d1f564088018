/*
 * Runs the storage utility's delete command over a list file and turns its reply lines into
 * delegate calls. startDelete() writes one list or, for a backup view, has a worker thread cut
 * batch files. fireDeleteProcessForEngine() starts the utility on one list; vornTaskFinished()
 * judges how that run ended and goes on to the next batch or winds the delete up. The two threads
 * share atomic counters and flags and the batch files; the worker reaches the other state by
 * posting to the controller's thread. stopCutting() has to come before the counters are reset or
 * the batch folder is removed.
 */
#include "vorn/VornDeleteController.h"

#include "user/User.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/HVSYNCParser.h"
#include "vorn/VornCommandSupport.h"
#include "utility/PathList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <sys/stat.h>

using VornCommand::trace;

namespace {

const int kDeleteColumns = 4;
const QString kNoSuchFile = QStringLiteral("No such file or directory");

// One known refusal: any one of the texts is enough to match. The message goes through
// HVLocalizedString only when localised is set, and anyCase makes the search ignore case.
struct ErrorRow {
    QStringList texts;
    QString message;
    bool localised;
    bool anyCase;
};

// The first row whose texts the reply holds decides the failure's message.
std::optional<QString> matchRow(const QString &text, const QList<ErrorRow> &rows)
{
    // Row order is the priority: when a reply holds texts of two rows, the earlier row wins,
    // wherever the texts stand in the reply.
    for (const ErrorRow &row : rows) {
        for (const QString &t : row.texts) {
            const bool hit = text.contains(t, row.anyCase ? Qt::CaseInsensitive : Qt::CaseSensitive);
            if (hit)
                return row.localised ? HVLocalizedString(row.message) : row.message;
        }
    }
    // No value means that no known refusal was found, so the caller goes on to read the item
    // lines.
    return std::nullopt;
}

const QString kUnableToConnect =
    QStringLiteral("Unable to continue the delete operation. Reason : Unable to connect to server.");
const QString kUploadInProgress = QStringLiteral(
    "Unable to perform the delete operation. Reason: Data upload is in progress for this account. Try later");

const QList<ErrorRow> &errorTextRows()
{
    // Built on the first call and then shared. The messages are stored untranslated, because
    // matchRow() translates them at the moment of a match.
    static const QList<ErrorRow> rows{
        {{QStringLiteral("account is under maintenance")}, QStringLiteral("Your account is under maintenance. Try later."), true, false},
        {{kUploadInProgress}, kUploadInProgress, true, false},
        {{QStringLiteral("account has been cancelled")}, QStringLiteral("account has been cancelled"), true, false},
        {{QStringLiteral("failed to get the device information"), QStringLiteral("Invalid device id")},
         QStringLiteral("failed to get the device information"), true, false},
        {{QStringLiteral("device is deleted/removed")}, QStringLiteral("Unable to proceed as device is deleted/removed"), false, false},
        {{QStringLiteral("encryption verification failed")}, QStringLiteral("encryption verification failed"), false, false},
        {{QStringLiteral("password mismatch")}, QStringLiteral("password mismatch"), true, false},
        {{QStringLiteral("unauthorized user")}, QStringLiteral("unauthorized user"), false, false},
        {{QStringLiteral("io timeout after"), QStringLiteral("Connection timed out")}, kUnableToConnect, true, true},
    };
    return rows;
}

const QList<ErrorRow> &outputTextRows()
{
    // Kept apart from the error table because the rows differ: maintenance and upload in progress
    // are not looked for here, a cancelled account gets another wording, and the password mismatch
    // is not translated.
    static const QList<ErrorRow> rows{
        {{QStringLiteral("account has been cancelled")}, QStringLiteral("Your account has been cancelled."), true, false},
        {{QStringLiteral("failed to get the device information"), QStringLiteral("Invalid device id")},
         QStringLiteral("failed to get the device information"), true, false},
        {{QStringLiteral("device is deleted/removed")}, QStringLiteral("Unable to proceed as device is deleted/removed"), false, false},
        {{QStringLiteral("encryption verification failed")}, QStringLiteral("encryption verification failed"), false, false},
        {{QStringLiteral("password mismatch")}, QStringLiteral("password mismatch"), false, false},
        {{QStringLiteral("unauthorized user")}, QStringLiteral("unauthorized user"), false, false},
        {{QStringLiteral("io timeout after"), QStringLiteral("Connection timed out")}, kUnableToConnect, true, true},
    };
    return rows;
}

// Takes the text from the first '[' to the last ']', so a name with brackets of its own stays
// whole: "IOERROR [/a/b[1].txt] " gives "/a/b[1].txt". Without such a pair the result is a null
// string, which the callers test for.
QString bracketed(const QString &text)
{
    const qsizetype open = text.indexOf(QLatin1Char('['));
    const qsizetype close = text.lastIndexOf(QLatin1Char(']'));
    if (open < 0 || close <= open)
        return QString();
    return text.mid(open + 1, close - open - 1);
}

} // namespace

// ---- DeleteHandlerData ------------------------------------------------------------

void DeleteHandlerData::Data(const QString &value, const QString &key)
{
    // Keys other than these three are ignored.
    if (key == QLatin1String("op"))
        mOperationStatus = value;
    else if (key == QLatin1String("fname"))
        mFileName = value;
    else if (key == QLatin1String("tot_items_deleted"))
        mTotalItemsDeleted = value;
}

void DeleteHandlerData::ClearData()
{
    mOperationStatus.clear();
    mFileName.clear();
    mTotalItemsDeleted.clear();
}

// ---- VornDeleteController ---------------------------------------------------------

VornDeleteController::VornDeleteController(QObject *parent)
    : QObject(parent), mCommandExe(new SVCommandExcecuter(this))
{
}

VornDeleteController::~VornDeleteController()
{
    // The worker uses this object, and destroying a std::thread that is still joinable ends the
    // program, so it is joined first.
    stopCutting();
    invalidateDeleteTimer();
}

// Blocks until the worker has left its loop, which can take one batch write and one pause. It must
// run on the controller's thread, since a thread can't join itself.
void VornDeleteController::stopCutting()
{
    mStopCutting = true;
    if (mCutter.joinable())
        mCutter.join();
    // Lowered only after the join; earlier, the worker could miss the request and keep cutting.
    // The next cleanup needs it to be false.
    mStopCutting = false;
}

QString VornDeleteController::batchFolder() const
{
    // Without an account there is no user folder, and no batch folder:
    // never one below the machine's root.
    const QString user = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::UserFolder);
    return user.isEmpty() ? QString() : user + QStringLiteral("/Operation/ArchiveCleanup");
}

QString VornDeleteController::batchFilePath(qint64 index) const
{
    return batchFolder() + QStringLiteral("/file_%1.txt").arg(index);
}

void VornDeleteController::startDelete(const QStringList &paths)
{
    trace(QStringLiteral("Start Delete Operation for count"));
    // An earlier worker must be gone before the counters are reset, or it could still raise
    // mTotalFileIndexForDelete for the new delete.
    stopCutting();
    isDeletionSuccesful = true;
    mDeletionCancel = false;
    isRUZRunning = false;
    mIsFileListCreationComplete = false;
    mCurrentFileIndexForDelete = 0;
    mTotalFileIndexForDelete = 0;
    mDeleteItems = paths;
    mIsRunning = true;

    QStringList all = paths;
    // HVLocalizedString supplies the path as a template in which %@ is replaced by the user name.
    // If the file can't be opened, no thumbnails are added and the delete goes on.
    const QString thumbnails = Paths::standardize(HVLocalizedString(QStringLiteral("ArchiveCleanupTotalThumbnailList")))
                                   .replace(QStringLiteral("%@"), User::sharedUser()->UserName());
    qsizetype thumbnailCount = 0;
    QFile list(thumbnails);
    if (list.open(QIODevice::ReadOnly)) {
        QStringList lines = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'));
        // A closing newline makes split() return an empty last entry: "a\nb\n" gives "a", "b" and
        // "", of which two are kept. An empty file ends up with none.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        thumbnailCount = lines.size();
        all += lines;
    }
    trace(QStringLiteral("Thumbnail files count: %1").arg(thumbnailCount));
    trace(QStringLiteral("Deleted files added: %1").arg(all.size()));

    // Checked over chosen paths and thumbnails together, before anything is written: one bad path
    // refuses the whole delete.
    const QString bad = VornCommand::itemWithLineBreak(all);
    if (!bad.isNull()) {
        mIsRunning = false;
        if (mDelegateObj)
            mDelegateObj->deleteDidFailWithError(VornCommand::lineBreakError(bad), this);
        return;
    }

    if (mDelegateObj && mDelegateObj->isBackupView()) {
        // Set before the call, because deleteStartForArchiveCleanup() clears it again when the
        // batch folder can't be made.
        mIsArchiveCleanup = true;
        deleteStartForArchiveCleanup(all);
        trace(QStringLiteral("startDelete for Archive cleanup"));
        return;
    }
    // Held in a member because the utility reads the list after this method has returned;
    // finishRun() or the cancel path lets it go.
    mListFolder = std::make_unique<VornCommand::RunFolder>();
    QString error;
    const QString listFile = mListFolder->writeList(QStringLiteral("DeleteFiles.txt"), all, &error);
    if (listFile.isNull()) {
        mIsRunning = false;
        if (mDelegateObj)
            mDelegateObj->deleteDidFailWithError(error, this);
        return;
    }
    fireDeleteProcessForEngine(listFile);
    mIsArchiveCleanup = false;
}

// With create set, it empties and remakes the batch folder; without it, it only removes the
// folder. For a delegate that is not a backup view there is nothing to do, and that counts as
// success.
bool VornDeleteController::createRemoveTempFilePath(bool create)
{
    if (!mDelegateObj || !mDelegateObj->isBackupView())
        return true;
    const QString folder = batchFolder();
    if (folder.isEmpty()) {
        trace(QStringLiteral("Error: no account folder for the archive cleanup's batch files"));
        // With no account folder there is nothing to remove, so only a request to create fails.
        return !create;
    }
    // Batch files left by an earlier cleanup go first, because the existence of file_N.txt is part
    // of how a batch is judged ready to run.
    QDir(folder).removeRecursively();
    if (!create)
        return true;
    // The batch files list the account's paths: the user's own, never
    // readable by others.
    const QString operation = QFileInfo(folder).path();
    if (!QDir().mkpath(folder)) {
        trace(QStringLiteral("Error:%1 during creating directory for archive cleanup at path: %2")
                  .arg(QStringLiteral("cannot create"), folder));
        return false;
    }
    ::chmod(QFile::encodeName(operation).constData(), 0700);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return true;
}

void VornDeleteController::deleteStartForArchiveCleanup(const QStringList &paths)
{
    if (!createRemoveTempFilePath(true)) {
        mIsRunning = false;
        mIsArchiveCleanup = false;
        if (mDelegateObj)
            mDelegateObj->deleteDidFailWithError(QStringLiteral("Unable to perform the delete operation."), this);
        return;
    }
    mIsFileListCreationComplete = false;
    // The worker has its own copy of the paths and changes only atomic members and batch files.
    // Everything else belongs to the controller's thread.
    mCutter = std::thread([this, paths] {
        trace(QStringLiteral("Start creating file list for deletion"));
        QStringList rest = paths;
        qint64 n = 0;
        // With 12,000 paths this writes 4,999 to file_0 and 4,999 to file_1, and the 2,002 left go
        // to file_2 below. Exactly 5,000 paths skip the loop and make one file.
        while (rest.size() > kBatchLimit && !mStopCutting) {
            writeDeletedFilesToOperationFiles(rest.mid(0, kBatchCut), n);
            rest.remove(0, kBatchCut);
            ++n;
            Timing::sleepMs(100);
        }
        // The last batch holds whatever is left; after a stop it is not written.
        if (!mStopCutting)
            writeDeletedFilesToOperationFiles(rest, n);
        // Set after the last batch has been counted, and also when the cutting was stopped early.
        mIsFileListCreationComplete = true;
        trace(QStringLiteral("File list completed: %1").arg(0));
    });
}

bool VornDeleteController::writeDeletedFilesToOperationFiles(const QStringList &paths, qint64 index)
{
    const QString path = batchFilePath(index);
    // The batch names the account's files: created 0600 from the start.
    QString error;
    const bool ok = AtomicFile::write(path, PathList::bytes(paths), AtomicFile::Options{}, &error);
    if (!ok)
        trace(QStringLiteral("Error:%1 during creating delete file list for Archive cleanup at path: %2")
                  .arg(error, path));
    // Counted only once the file is complete, so that the runs never reach
    // a batch that is still being written.
    mTotalFileIndexForDelete = index;
    // Posted to the controller's thread, where the plain flags may be read. Each batch posts this,
    // but once the first run has started the index is no longer 0, so later posts do nothing and
    // finishArchiveBatch() starts the following batches.
    QMetaObject::invokeMethod(this, [this] {
        if (!isRUZRunning && mIsRunning && !mDeletionCancel && mCurrentFileIndexForDelete == 0) {
            trace(QStringLiteral("Run delete RUZ command"));
            fireDeleteProcessForEngine(QString());
        }
    }, Qt::QueuedConnection);
    return ok;
}

// Starts the utility on one list. A null argument means the batch at the current index; a given
// path is the single list of a server or trash delete and leaves the index alone.
void VornDeleteController::fireDeleteProcessForEngine(const QString &givenList)
{
    isDeletionSuccesful = true;
    QString listFile = givenList;
    if (listFile.isNull()) {
        listFile = batchFilePath(mCurrentFileIndexForDelete);
        mTimeTakenMs = Timing::monotonicMs();
        if (!QFileInfo::exists(listFile)) {
            mCurrentFileIndexForDelete = 0;
            return;
        }
    }
    mCurrentListFile = listFile;

    UtilityArgumentRequest request;
    request.proxyargument = UtilityArgumentRequest::proxyArgumentFromSettings();
    request.filesfrom = listFile;
    int set = 21;
    if (mDeleteFromTrash) {
        set = 22;
        if (HVUtility::isDedupServer())
            request.deviceid = mDelegateObj ? mDelegateObj->mRestoreDeviceId() : QString();
    } else {
        request.poratbleDest = mDestinationPath;
        if (HVUtility::isDedupServer()) {
            request.deviceid = mDelegateObj ? mDelegateObj->mRestoreDeviceId() : QString();
            // For a backup view, the device id stored in this property list replaces the
            // delegate's when the file exists.
            const QString info = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::DeviceInfoPath);
            if (mDelegateObj && mDelegateObj->isBackupView() && QFileInfo::exists(info))
                request.deviceid = PropertyList::readDictionary(info).value(QStringLiteral("device_id")).toString();
        }
    }
    UtilityArgumentList list = SVSupportFileManager::svFileManager()->getArgumentsForOperationType(set, false, request, true);
    // Held while the utility runs and released in vornTaskFinished().
    mSecrets = std::move(list.secrets);
    // A new folder for each run, so that readSpool() finds only the replies of the current one.
    mSpoolFolder = std::make_unique<VornCommand::RunFolder>(QStringLiteral("DeleteFolderRefFilePath"));

    mCommandExe->setCommandString(mHavrelExecutorPath);
    mCommandExe->setCommandArguments(list.arguments);
    mCommandExe->setDelegate(this);
    mCommandExe->performAsynchronousExecutionFor(1, mSpoolFolder->folder());
    // An archive cleanup reports a start for every batch, though its success is reported once,
    // after the last.
    if (mDelegateObj)
        mDelegateObj->deleteDidStart(this);
    isRUZRunning = true;

    // Each run gets its own watchdog, bound to its own list file; the one before must not fire for
    // a list that is done.
    invalidateDeleteTimer();
    mDeleteIntervalTimer = new Timing::Timer(this);
    mDeleteIntervalTimer->setInterval(kWatchdogMs);
    connect(mDeleteIntervalTimer, &Timing::Timer::timeout, this,
            [this, listFile] { terminateDeleteOperationForPath(listFile); });
    mDeleteIntervalTimer->start();
    // Cleared so that the end of this run is not ignored because the watchdog gave up an earlier
    // one.
    isOperationTerminated = false;

    if (mCurrentFileIndexForDelete >= mTotalFileIndexForDelete.load())
        trace(QStringLiteral("No files are pending after this to delete"));
    // From here the index names the next batch, not the running one: while file_0.txt runs it is
    // 1. afterSuccess() therefore subtracts one to find the finished file.
    if (givenList.isNull())
        ++mCurrentFileIndexForDelete;
    trace(QStringLiteral("Start delete process for file path %1").arg(listFile));
}

void VornDeleteController::invalidateDeleteTimer()
{
    if (mDeleteIntervalTimer) {
        mDeleteIntervalTimer->stop();
        // Deleted later, not at once, because terminateDeleteOperationForPath() calls this from
        // within the timer's own timeout, with a path held by that connection. Setting the pointer
        // to null makes a second call harmless.
        mDeleteIntervalTimer->deleteLater();
        mDeleteIntervalTimer = nullptr;
    }
}

void VornDeleteController::terminateDeleteOperationForPath(const QString &listFile)
{
    // A utility that is still working is left alone, however long it takes; the timer stays in
    // place in that case.
    if (!QFileInfo::exists(listFile) || mCommandExe->isRunning())
        return;
    // Makes vornTaskFinished() return early if the end arrives after all, so the delegate doesn't
    // get a second outcome.
    isOperationTerminated = true;
    trace(QStringLiteral("Terminating delete because no response has been recieved from server for file path %1").arg(listFile));
    invalidateDeleteTimer();
    if (mDelegateObj)
        mDelegateObj->deleteDidFailWithError(HVLocalizedString(QStringLiteral("Unable to continue the delete operation.Try later")), this);
    // The worker has to stop before the folder it writes to is removed.
    stopCutting();
    createRemoveTempFilePath(false);
    mIsRunning = false;
    isRUZRunning = false;
}

// Only asks for the stop and doesn't wait for the worker. vornTaskFinished() later joins it, tells
// the delegate and clears the running state.
void VornDeleteController::cancelDelete()
{
    mDeletionCancel = true;
    mStopCutting = true;
    // Otherwise the pending look for the next batch could start a new run after the cancel.
    if (mWaitForBatchTimer)
        mWaitForBatchTimer->stop();
    mCommandExe->stopProcess();
}

void VornDeleteController::readOutPut(SVCommandExcecuter *)
{
    readSpool();
}

void VornDeleteController::readSpool()
{
    if (!mSpoolFolder)
        return;
    const QString folder = mSpoolFolder->folder();
    // The first callback lets the reader see a cancel that arrives between pieces.
    VornCommand::readSpooledPieces(folder, [this] { return mDeletionCancel; },
                                   [this](const QStringList &lines) { ParseDeleteOperation(lines); });
}

void DeleteRunEnd::parseLines(const QStringList &lines, const ItemSink &sink)
{
    DeleteHandlerData record;
    for (const QString &line : lines) {
        if (HVSYNCParser::ParseLineStr(line, record, kDeleteColumns) == 0) {
            // The summary key "tot_items_deleted" itself contains "deleted", so such lines are
            // ruled out by name. The record's own status must also say "deleted", since a file
            // name could contain the word.
            if (line.contains(QLatin1String("deleted")) && !line.contains(QLatin1String("tot_items_deleted"))
                && record.operationStatus() == QLatin1String("deleted")
                && !VornCommand::isThumbnailCompanion(record.fileName()) && sink.deleted)
                sink.deleted(record.fileName());
        } else if (line.startsWith(QLatin1String("IOERROR"))) {
            const QStringList parts = line.split(QStringLiteral("Reason:"));
            if (parts.size() >= 2) {
                // Only the part before the first "Reason:" is searched, so brackets in the reason
                // can't become part of the name.
                const QString item = bracketed(parts.at(0));
                if (!item.isNull()) {
                    // The comparison is exact, with one leading space. "IOERROR [/a/b.txt] Reason:
                    // No such file or directory" reports /a/b.txt as deleted; with "Reason:
                    // Permission denied" it is reported as not deleted.
                    if (parts.at(1) == QLatin1Char(' ') + kNoSuchFile) {
                        if (sink.deleted)
                            sink.deleted(item);
                    } else if (sink.notDeleted) {
                        // Joined again so that a reason which itself contains "Reason:" arrives
                        // whole.
                        sink.notDeleted(item, parts.mid(1).join(QStringLiteral("Reason:")).trimmed());
                    }
                }
            }
        } else if (line.startsWith(QLatin1String("svvorn: push_dir"))) {
            const QString item = bracketed(line);
            if (!item.isNull() && sink.renamedMpc)
                sink.renamedMpc(item);
        }
        // Only logs. It looks at every line, whatever the branches above did with it.
        if (line.contains(QLatin1String("error"), Qt::CaseInsensitive))
            trace(QStringLiteral("(VornDeleteController Error in output string) =%1\n").arg(line));
    }
}

// No value means success. A value of any text means failure, and the caller passes that text to
// the delegate.
std::optional<QString> DeleteRunEnd::failure(const QString &error, const QString &output, const QString &listFile,
                                             const std::function<void(const QStringList &)> &parse,
                                             const std::function<void()> &readSpool)
{
    if (!error.isEmpty()) {
        trace(QStringLiteral("Delete (VornDeleteController) failed with error = %1\n").arg(error));
        // A known refusal returns at once, so the spool and the item lines are not parsed.
        if (const std::optional<QString> message = matchRow(error, errorTextRows()))
            return message;
        readSpool();
        if (!output.isEmpty())
            parse(output.split(QLatin1Char('\n')));
        parse(error.split(QLatin1Char('\n')));
        bool companion = false;
        for (const QString &suffix : VornCommand::thumbnailSuffixes())
            companion = companion || error.contains(suffix);
        // Items already gone count as deleted; the list file itself gone
        // means nothing was deleted at all.
        const bool listMissing = !QFileInfo::exists(listFile) || error.contains(listFile);
        // Tested before the "no such file" case, so an error that names a thumbnail companion
        // counts as a failure even if the file was merely missing. The items have been reported by
        // then.
        if (companion)
            return QString(QLatin1String(""));
        // With the list file in place, an error saying only that some item was missing ends as a
        // success.
        if (error.contains(kNoSuchFile) && !listMissing)
            return std::nullopt;
        return HVLocalizedString(QStringLiteral("Unable to perform the delete operation."));
    }
    // The utility can also report a refusal in its output while the error text is empty, so the
    // output is checked too.
    if (const std::optional<QString> message = matchRow(output, outputTextRows()))
        return message;
    readSpool();
    parse(output.split(QLatin1Char('\n')));
    return std::nullopt;
}

void VornDeleteController::ParseDeleteOperation(const QStringList &lines)
{
    // Without a delegate the sinks stay empty, and parseLines() tests each one before calling it.
    DeleteRunEnd::ItemSink sink;
    if (mDelegateObj) {
        sink.deleted = [this](const QString &name) { mDelegateObj->deleteDidReceiveData(name); };
        sink.notDeleted = [this](const QString &name, const QString &reason) {
            mDelegateObj->deleteDidReceiveErrorWithReason(name, reason);
        };
        sink.renamedMpc = [this](const QString &text) { mDelegateObj->deleteFilesForRenamedmpc(text); };
    }
    DeleteRunEnd::parseLines(lines, sink);
}

void VornDeleteController::fail(const QString &message)
{
    // Set before finishRun(), which then removes the batch files even though later batches have
    // not run.
    isDeletionSuccesful = false;
    // The delegate is told first, so isRunning() is still true inside its callback.
    if (mDelegateObj)
        mDelegateObj->deleteDidFailWithError(message, this);
    finishRun();
}

void VornDeleteController::vornTaskFinished(SVCommandExcecuter *executer)
{
    trace(QStringLiteral("delete task finished"));
    invalidateDeleteTimer();
    mSecrets.reset();
    isRUZRunning = false;
    if (isOperationTerminated)
        return;
    // Comes before the error text is read, so whatever the stopped utility left there is not
    // reported as a failure.
    if (mDeletionCancel) {
        if (mDelegateObj)
            mDelegateObj->deleteDidCancel(this);
        trace(QStringLiteral("mDeletionCancel so retruning"));
        // Joined before the folder is removed, as the worker may still be writing a batch.
        stopCutting();
        createRemoveTempFilePath(false);
        mListFolder.reset();
        mSpoolFolder.reset();
        mIsArchiveCleanup = false;
        mIsRunning = false;
        return;
    }
    const QString error = executer->errorStr();
    // Provisional: failure() may still accept an error about missing items, and afterSuccess()
    // then sets this to true.
    isDeletionSuccesful = error.isEmpty();
    const std::optional<QString> failed = DeleteRunEnd::failure(
        error, executer->outStr(), mCurrentListFile, [this](const QStringList &lines) { ParseDeleteOperation(lines); },
        [this] { readSpool(); });
    if (failed)
        fail(*failed);
    else
        afterSuccess();
}

void VornDeleteController::afterSuccess()
{
    isDeletionSuccesful = true;
    if (!mIsArchiveCleanup) {
        if (mDelegateObj)
            mDelegateObj->deleteDidFinishSuccessfully(this);
        finishRun();
        return;
    }
    finishArchiveBatch(batchFilePath(mCurrentFileIndexForDelete - 1));
}

// Picks one of three ways on: run the next batch if it is ready, wait while the worker is still
// cutting, or finish. A null argument comes from the wait timer and means that the finished batch
// has already been reported.
void VornDeleteController::finishArchiveBatch(const QString &finishedBatch)
{
    if (mCurrentFileIndexForDelete <= mTotalFileIndexForDelete.load()
        && QFileInfo::exists(batchFilePath(mCurrentFileIndexForDelete))) {
        // Logged in minutes, so 90,000 ms shows as 1.5. It has to come before the next start,
        // which overwrites mTimeTakenMs.
        trace(QStringLiteral("Delete task successfully for file path %1 time taken is : %2")
                  .arg(finishedBatch)
                  .arg(double(Timing::monotonicMs() - mTimeTakenMs) / 60000.0));
        // The next batch starts first; the finished one leaves the cleanup
        // tables a moment later, while the utility works on the next.
        fireDeleteProcessForEngine(QString());
        if (!finishedBatch.isNull())
            Timing::singleShot(10, this, [this, finishedBatch] {
                if (mDelegateObj)
                    mDelegateObj->deleteFilesFromCleanupTablesForFilePath(finishedBatch);
            });
        return;
    }
    if (!mIsFileListCreationComplete.load()) {
        // The next batch is still being cut: look again once a second.
        if (mDelegateObj && !finishedBatch.isNull())
            mDelegateObj->deleteFilesFromCleanupTablesForFilePath(finishedBatch);
        // Created once and reused. It fires once per start, and each look that finds no batch
        // starts it again.
        if (!mWaitForBatchTimer) {
            mWaitForBatchTimer = new Timing::Timer(this);
            mWaitForBatchTimer->setSingleShot(true);
            mWaitForBatchTimer->setInterval(1000);
            connect(mWaitForBatchTimer, &Timing::Timer::timeout, this, [this] { finishArchiveBatch(QString()); });
        }
        mWaitForBatchTimer->start();
        return;
    }
    if (mDelegateObj && !finishedBatch.isNull())
        mDelegateObj->deleteFilesFromCleanupTablesForFilePath(finishedBatch);
    // mIsRunning stays true for this last second, until finishRun() clears it.
    Timing::singleShot(1000, this, [this] {
        if (mDelegateObj)
            mDelegateObj->deleteDidFinishSuccessfully(this);
        finishRun();
    });
}

void VornDeleteController::finishRun()
{
    mIsArchiveCleanup = false;
    isRUZRunning = false;
    // True after the last batch or a failure. Three batches end with a total index of 2 and a
    // current index of 3. A successful server delete has 0 and 0 and skips this, having no batch
    // files.
    if (mCurrentFileIndexForDelete > mTotalFileIndexForDelete.load() || !isDeletionSuccesful) {
        stopCutting();
        createRemoveTempFilePath(false);
        trace(QStringLiteral("currentFileIndexForDelete: %1 : exiting operation").arg(mCurrentFileIndexForDelete));
    }
    mListFolder.reset();
    mSpoolFolder.reset();
    mIsRunning = false;
}
