/*
 * Runs one archive-cleanup check from the click to the list shown for confirmation. continueSync
 * rejects what may not start, then either starts a worker thread (classic accounts) or messages
 * the daemon, whose answer enters through archiveCleanupStatus and starts the worker then. The
 * worker gets its inputs by value and posts its result back as a queued call to classicDone or
 * storageDone, where the members and signals are handled. A shared atomic flag carries
 * cancellation to the worker. mPreparing spans the check alone, while mRunning lasts on through
 * the list window and the deletion.
 */
#include "backup/ArchiveCleanupFlow.h"

#include "FileSystemController.h"
#include "catalogue/SVDatabaseWrapper.h"
#include "logging/HVBackupProgressLogger.h"
#include "registries/SVSupportFileManager.h"

#include <QFile>
#include <QStringDecoder>
#include <QFileInfo>
#include <QPointer>

using namespace ArchiveCleanupCheck;

const QString ArchiveCleanupFlow::kEmptySetAlert = QStringLiteral("Unable to proceed as your backup set is empty");
const QString ArchiveCleanupFlow::kBackupUnderwayAlert = QStringLiteral("Backup is underway. Try later.");

namespace {

void trace(const QString &line) { HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true); }

// The query path of a backup-set entry: the computer's folder, then the
// path.
QString queryPath(const QString &mpcName, const QString &path)
{
    // A bare "/" adds nothing, since joining it would double the slash: "/" with "/Users/a" stays
    // "/Users/a", while "/Mac" gives "/Mac/Users/a".
    return mpcName == QLatin1String("/") ? path : mpcName + path;
}

} // namespace

// Reads the set from its list file on each call, so an edit to the set counts at the next check.
// The folder flag comes from the disk as it is now; a path that does not exist reads as not a
// folder.
QList<QPair<QString, bool>> ArchiveCleanupFlowHooks::backupSetEntries() const
{
    QList<QPair<QString, bool>> out;
    const QString file = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::BackupsetPath);
    for (const QString &path : FileSystemController::readList(file))
        out << qMakePair(path, QFileInfo(path).isDir());
    return out;
}

QString ArchiveCleanupFlowHooks::catalogueFolder() const
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LDBFolder);
}

ArchiveCleanupFlow::ArchiveCleanupFlow(QObject *parent) : QObject(parent)
{
    // closeWindow comes on success or failure but not on cancel; after a cancelled deletion
    // mRunning stays set until listWindowClosed clears it.
    connect(&mDeletion, &ArchiveCleanupDeletion::closeWindow, this, [this] { mRunning = false; });
}

// The job uses this object, and destroying a std::thread that is still joinable terminates the
// program, so the flag is raised first to shorten the wait and the thread is then joined.
ArchiveCleanupFlow::~ArchiveCleanupFlow()
{
    if (mCancelled)
        mCancelled->store(true);
    joinJob();
}

void ArchiveCleanupFlow::traceUnsentSettingsChange()
{
    // A pane driven without the program's wiring has no store to tell.
    trace(QStringLiteral("Archive cleanup: no daemon link, the settings change was not passed on"));
}

void ArchiveCleanupFlow::setHooks(ArchiveCleanupFlowHooks *hooks)
{
    // Null puts the built-in hooks back, so mHooks is never null. The caller keeps ownership, and
    // the deletion is given the same object so that both act for one account.
    mHooks = hooks ? hooks : &mDefaultHooks;
    mDeletion.setHooks(mHooks);
}

ArchiveCleanupCheck::ListFiles ArchiveCleanupFlow::listFiles() const { return ListFiles::forUser(mHooks->userName()); }

void ArchiveCleanupFlow::joinJob()
{
    if (mJob.joinable())
        mJob.join();
}

void ArchiveCleanupFlow::startJob(std::function<void()> job)
{
    // Assigning to a std::thread that is still joinable terminates the program, so an earlier job
    // is waited for here; the caller blocks until it ends.
    joinJob();
    mJob = std::thread(std::move(job));
}

bool ArchiveCleanupFlow::continueSync(const QStringList &selection)
{
    // One check at a time: a second click while one runs is ignored.
    if (mPreparing && mCancelled && !mCancelled->load())
        return false;
    const QList<QPair<QString, bool>> entries = mHooks->backupSetEntries();
    // An empty set stops only a whole-set check; explicitly chosen paths go ahead without it.
    if (selection.isEmpty() && entries.isEmpty()) {
        emit alert(kEmptySetAlert);
        emit stopIndicator();
        return false;
    }
    if (mHooks->isBackupUnderway()) {
        emit alert(kBackupUnderwayAlert);
        emit stopIndicator();
        return false;
    }
    const QString mpcName = mHooks->mpcName();
    if (!isComputerFolderName(mpcName)) {
        // It would prefix every server delete.
        trace(QStringLiteral("Archive cleanup: the computer folder name %1 is not one folder; no check").arg(mpcName));
        emit alert(QStringLiteral("Unable to perform the delete operation."));
        emit stopIndicator();
        return false;
    }
    trace(QStringLiteral("Archive cleanup start"));
    mRunning = true;
    mPreparing = true;
    mSelection = selection;
    mUser = mHooks->userName();
    emit preparingChanged(true);

    QList<QPair<QString, bool>> chosen;
    if (selection.isEmpty()) {
        chosen = entries;
    } else {
        for (const QString &path : selection)
            chosen << qMakePair(path, QFileInfo(path).isDir());
    }
    const QStringList setPaths = backupSetPaths(chosen);
    const QStringList wholeSet = backupSetPaths(entries);
    // Each check gets its own flag, so a cancel left over from the last one cannot stop this one.
    // It must be in place before startJob, because the worker copies the pointer from the member
    // as it begins.
    mCancelled = std::make_shared<std::atomic<bool>>(false);
    const QString folder = mHooks->catalogueFolder();
    if (!mHooks->isVornUser()) {
        startJob([this, setPaths, mpcName, folder, user = mUser, selective = !selection.isEmpty()] {
            runClassicCheck(setPaths, mpcName, folder, user, selective);
        });
        return true;
    }
    // No thread starts here for a storage-service account: the check stays in preparation until
    // archiveCleanupStatus brings the daemon's answer.
    ArchiveCleanupMessage message;
    message.profile = mHooks->consoleUserName();
    message.userName = mUser;
    message.state = QStringLiteral("start");
    if (!selection.isEmpty())
        message.selectiveCleanup = selection;
    mHooks->sendArchiveCleanup(message);
    Q_UNUSED(wholeSet);
    return true;
}

void ArchiveCleanupFlow::runClassicCheck(const QStringList &setPaths, const QString &mpcName, const QString &folder,
                                         const QString &user, bool selective)
{
    Q_UNUSED(selective);
    const std::shared_ptr<std::atomic<bool>> cancelled = mCancelled;
    QStringList considered;
    {
        SVDatabaseWrapper catalogue;
        for (const QString &path : setPaths) {
            // The flag is read between paths, so a cancel takes effect once the query in progress
            // has returned.
            if (cancelled->load())
                break;
            const QString stored = SVDatabaseWrapper::ldbWindowsPathWithString(queryPath(mpcName, path), false);
            considered << catalogue.SelectAllFilesForRsync(folder, user, stored);
        }
    }
    // Overlapping entries such as "/a" and "/a/b" can yield the same file. It must count once,
    // because the size of this list is the considered count that guard weighs the deletions
    // against.
    considered.removeDuplicates();
    const QStringList listed =
        cancelled->load() ? QStringList() : getFilesToDeleteForSync(considered, mpcName, [cancelled] { return cancelled->load(); });
    const qint64 count = considered.size();
    // Read again after the comparison, so that a cancel during it marks the list as cancelled and
    // classicDone does not show it.
    const bool wasCancelled = cancelled->load();
    QMetaObject::invokeMethod(this, [this, listed, count, wasCancelled] { classicDone(listed, count, wasCancelled); },
                              Qt::QueuedConnection);
}

void ArchiveCleanupFlow::classicDone(const QStringList &listed, qint64 considered, bool cancelled)
{
    // Posting the result is the worker's last step, so this join is short. It also leaves mJob not
    // joinable, which cancelCheck takes to mean that no job is there.
    joinJob();
    emit stopIndicator();
    orderOutFirstWindow();
    mSelection.clear();
    if (cancelled) {
        mRunning = false;
        return;
    }
    // Anything but Proceed ends the check with the verdict's alert. On Proceed mRunning stays set,
    // as the list window is about to open.
    const Verdict verdict = guard(listed.size(), considered, mTotalPercentage);
    if (verdict.kind != Verdict::Proceed) {
        mRunning = false;
        emit alert(verdict.alert);
        return;
    }
    // One path per line with no newline after the last, the form ArchiveCleanupDeletion::listPaths
    // splits again. The clipped path is cleared because a storage check before this one may have
    // left its own.
    mListText = listed.join(u'\n');
    mClippedPath.clear();
    emit showList(mListText);
}

void ArchiveCleanupFlow::archiveCleanupStatus(const QString &state)
{
    // Drops answers nobody waits for. After a cancel during the wait mRunning is false, so a late
    // "FetchComplete" starts no job.
    if (!mRunning || !mPreparing || !mHooks->isVornUser())
        return;
    if (state == QLatin1String("Error")) {
        mRunning = false;
        emit stopIndicator();
        orderOutFirstWindow();
        return;
    }
    if (state != QLatin1String("FetchComplete"))
        return;
    const QStringList setPaths = backupSetPaths(mHooks->backupSetEntries());
    startJob([this, setPaths, mpcName = mHooks->mpcName(), folder = mHooks->catalogueFolder(), user = mUser] {
        prepareStorageList(setPaths, mpcName, folder, user);
    });
}

void ArchiveCleanupFlow::prepareStorageList(const QStringList &setPaths, const QString &mpcName, const QString &folder,
                                            const QString &user)
{
    const std::shared_ptr<std::atomic<bool>> cancelled = mCancelled;
    trace(QStringLiteral("Start Archive cleanup"));
    // Built from the user passed in rather than through listFiles(), which would call the hooks
    // from the worker thread.
    const ListFiles files = ListFiles::forUser(user);
    removeExistingFileList(files);
    // The older catalogue's lists, for the whole set.
    if (QFile::exists(folder + u'/' + user + QStringLiteral(".hv"))) {
        SVDatabaseWrapper catalogue;
        catalogue.setMpcName(mpcName);
        catalogue.setListFiles(files.oldDeleted, files.oldConsidered, files.oldThumbnails);
        for (const QString &path : setPaths) {
            if (cancelled->load())
                break;
            catalogue.SelectAllFilesWithPathLike(folder, user,
                                                 SVDatabaseWrapper::ldbWindowsPathWithString(queryPath(mpcName, path), true));
        }
        catalogue.closeDatabase();
    }
    // This runs after a cancel too; storageDone then discards the counts.
    const qint64 considered = getConsideredFilesAndCompareDeletedFilesList(files);
    trace(QStringLiteral("Total Files considered for cleanup is: %1").arg(considered));
    const qint64 deleted = calculateCountOfLinesInFile(files.cleanupList);
    // The finished list is made read-only while it waits for confirmation; listWindowClosed gives
    // the owner write permission back before removing it.
    if (QFile::exists(files.cleanupList))
        QFile::setPermissions(files.cleanupList, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    trace(QStringLiteral("Preparing File List completed successfully and coutn of deleted files is: %1").arg(deleted));
    const bool wasCancelled = cancelled->load();
    QMetaObject::invokeMethod(this, [this, deleted, considered, wasCancelled] { storageDone(deleted, considered, wasCancelled); },
                              Qt::QueuedConnection);
}

void ArchiveCleanupFlow::storageDone(qint64 deleted, qint64 considered, bool cancelled)
{
    joinJob();
    emit stopIndicator();
    orderOutFirstWindow();
    if (cancelled) {
        mRunning = false;
        return;
    }
    const Verdict verdict = guard(deleted, considered, mTotalPercentage);
    // Whole-number division rounds down: 1 of 300 is traced as 0, 2 of 3 as 66. The test on
    // considered avoids dividing by zero.
    if (deleted > 0)
        trace(QStringLiteral("Delete percentage is %1").arg(qint32(considered > 0 ? deleted * 100 / considered : 0)));
    if (verdict.kind != Verdict::Proceed) {
        mRunning = false;
        if (verdict.kind == Verdict::Refused)
            trace(QStringLiteral("Delete oepration aborted as deletePer: %1 is more than totalPercentage of files : %2")
                      .arg(considered > 0 ? deleted * 100 / considered : 0)
                      .arg(mTotalPercentage));
        emit alert(verdict.alert);
        return;
    }
    const ListFiles files = listFiles();
    trace(QStringLiteral("Listed files to delete at path: %1 ").arg(files.cleanupList));
    QFile list(files.cleanupList);
    if (!list.open(QIODevice::ReadOnly)) {
        trace(QStringLiteral("Listed file doesnt exit at path%1 ").arg(files.cleanupList));
        mRunning = false;
        return;
    }
    mListText = QString::fromUtf8(list.readAll());
    list.close();
    // The deletion works from this file and not from the shown text, so clipping the view below
    // does not shorten what is deleted.
    mDeletion.setCleanupListPath(files.cleanupList);
    const ShownList shown = loadTextView(files.cleanupList);
    mClippedPath = shown.clipped ? files.cleanupList : QString();
    emit showList(shown.text);
}

ArchiveCleanupFlow::ShownList ArchiveCleanupFlow::loadTextView(const QString &path)
{
    ShownList shown;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return shown;
    // A file of exactly 409600 bytes is still shown whole.
    if (file.size() <= kShownBytes) {
        shown.text = QString::fromUtf8(file.readAll());
        return shown;
    }
    QByteArray head = file.read(kShownBytes);
    // Whole lines only: a cut inside a character would not decode, and a
    // cut inside a path would show a path that is not on the list.
    const qsizetype end = head.lastIndexOf('\n');
    // Keeps the newline itself, so the notice starts on a line of its own: with the last newline
    // at offset 409500, 409501 bytes remain. With no newline in the head nothing is cut.
    if (end >= 0)
        head.truncate(end + 1);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(head);
    shown.clipped = true;
    // clipped is already true here, so the file is still offered whole although its text shows as
    // a blank.
    if (utf8.hasError()) {
        shown.text = QStringLiteral(" ");
        return shown;
    }
    shown.text = text + QStringLiteral("... \n [File List clipped]  ");
    return shown;
}

void ArchiveCleanupFlow::orderOutFirstWindow()
{
    // Both a cancel and the end of a job come through here; the test keeps preparingChanged(false)
    // to one emission per check.
    if (!mPreparing)
        return;
    mPreparing = false;
    emit preparingChanged(false);
}

void ArchiveCleanupFlow::cancelCheck()
{
    // A running job is only asked to stop: mPreparing and mRunning stay set until its queued
    // result arrives with the cancelled mark.
    if (mCancelled)
        mCancelled->store(true);
    if (mPreparing && mHooks->isVornUser() && !mJob.joinable()) {
        // Still waiting for the daemon: nothing runs here to report back.
        mRunning = false;
        orderOutFirstWindow();
    }
}

void ArchiveCleanupFlow::listWindowClosed()
{
    // A deletion under way may still need the list file, so neither the file nor mRunning is
    // touched.
    if (mDeletion.isRunning())
        return;
    mRunning = false;
    const QString list = listFiles().cleanupList;
    if (QFile::exists(list)) {
        QFile::setPermissions(list, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::remove(list);
    }
}
