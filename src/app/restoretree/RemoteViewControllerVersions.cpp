// The restore tree browser's versions of a file or folder: the version list,
// the confirmation, the version restore and its progress.
#include "RemoteViewController.h"

#include "AppTransferSessionLog.h"

#include "AppRestoreRun.h"
#include "protocol/BackupRestoreMessage.h"
#include "rsync/RSyncClassicTools.h"

#include "CoreOperationRouter.h"
#include "RestoreChildBuilder.h"
#include "OnlineLogController.h"
#include "RestoreSummary.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"

#include <QPointer>
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/VornRESTListingController.h"
#include "vorn/CatalogueRequest.h"
#include "catalogue/CatalogueSupport.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QLocale>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "RemoteViewControllerPrivate.h"

using namespace RemoteViewControllerPrivate;

// ---- Versions of a file ---------------------------------------------------------------------

bool RemoteViewController::browsesVersions() const
{
    // A file's versions are listed online, a deduplicating account's from
    // the device chosen in the device menu, a drive's file's from the
    // drive; the snapshot view is not browsed here.
    return mHooks->isVornUser() && !isSnapShotForDedup;
}

bool RemoteViewController::offersVersions(const QString &path) const
{
    if (!browsesVersions())
        return false;
    TreeViewNode *node = mTree.nodeForPath(path);
    return node && node->isAFile && node->fileVersion.trimmed().toLongLong() > 1;
}

bool RemoteViewController::offersFolderVersions(const QString &path) const
{
    // A deduplicating account's menu and a drive's have no folder versions.
    if (!browsesVersions() || mHooks->isDedupServer() || mLocalSource)
        return false;
    TreeViewNode *node = mTree.nodeForPath(path);
    return node && !node->isAFile;
}

void RemoteViewController::dropVersionLister()
{
    if (!mVersionLister)
        return;
    mVersionLister->setDelegate(nullptr);
    // It may be reporting from inside itself.
    mVersionLister.release()->deleteLater();
}

void RemoteViewController::loadVersionsOfRow(const QString &path)
{
    if (mVersions.state() == RestoreVersionList::State::Loading && mVersions.path() == RestoreVersionList::accountPath(path)) {
        emit versionsChanged();
        return;
    }
    dropVersionLister();
    mLocalVersionFile.reset();
    ++mLocalLookup;
    mVersions.begin(path);
    if (!offersVersions(path)) {
        mVersions.finish({});
        emit versionsChanged();
        return;
    }
    if (mLocalSource) {
        // The drive's catalogue is being rebuilt: it names no stored file.
        const QString marker = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::DatabaseReIndexingStatusPath);
        if (!marker.isEmpty() && QFileInfo::exists(marker)) {
            mVersions.fail();
            emit versionsChanged();
            alert(QStringLiteral("Unable to proceed as database re-indexing is underway."));
            return;
        }
        lookUpLocalVersions(path);
        emit versionsChanged();
        return;
    }
    mVersionLister = std::make_unique<VornVersionHistoryController>();
    mVersionLister->setExecutorPath(mExecutorPath.isEmpty()
                                        ? Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn")))
                                        : mExecutorPath);
    mVersionLister->setDelegate(this);
    mVersionLister->setFilePath(mVersions.path());
    mVersionLister->setMIsLocalDiskOperation(false);
    if (mHooks->isDedupServer())
        mVersionLister->setDeviceId(mRestoreDeviceId());
    mVersionLister->StartVersionHistory();
    emit versionsChanged();
}

void RemoteViewController::showVersionHistory(const QString &path)
{
    // Only a file with earlier versions (online or on the drive) has a pane.
    if (!offersVersions(path))
        return;
    // Listed anew each time the pane is opened for a file.
    dropVersionLister();
    mVersions.clear();
    loadVersionsOfRow(path);
    mVersionPaneShown = true;
    emit changed();
}

void RemoteViewController::removeVersionView()
{
    if (!mVersionPaneShown)
        return;
    mVersionPaneShown = false;
    emit changed();
}

void RemoteViewController::lookUpLocalVersions(const QString &path)
{
    // The drive's catalogue names the stored file; the device chosen on a
    // deduplicating account's drive has a catalogue of its own.
    const bool dedup = mHooks->isDedupServer();
    QString name = User::sharedUser()->UserName();
    if (name.isEmpty())
        name = SVSupportFileManager::svFileManager()->solvaneUserName();
    const QString folder = dedup ? Catalogue::deviceCatalogueFolderFor(AppFileCode::LDBLocalFolderOfRestoreSource, mLocalDeviceId)
                                 : Catalogue::catalogueFolderFor(AppFileCode::LDBLocalFolderOfRestoreSource);
    const QString stored = u'/' + storedLocalPath(RestoreVersionList::accountPath(path).mid(1));
    const quint64 lookup = mLocalLookup;
    const QString listed = mVersions.path();
    VornCommand::runCatalogueRequest(
        this, {folder, name, dedup, [stored](LocalSVDatabaseWrapper &w) { w.searchEncryptedNameForPath(stored); }},
        [this, lookup, listed](const VornCommand::CatalogueAnswer &a) {
            if (lookup != mLocalLookup || mVersions.path() != listed)
                return;
            const QVariantMap row = a.failed ? QVariantMap() : a.output.toList().value(0).toMap();
            // Only the first row counts; a folder has no versions.
            if (!a.failed && (row.isEmpty() || row.value(QStringLiteral("FileName")).toString().endsWith(u'/'))) {
                mVersions.finish({});
                emit versionsChanged();
                return;
            }
            // A catalogue that could not be read, or a row naming no usable
            // stored file, fails the list; a drive pulled meanwhile fails in
            // the utility, which finds no destination.
            const std::optional<LocalStoredFile> file = LocalStoredFile::fromRow(row);
            if (!file) {
                trace(QStringLiteral("Versions of %1 on the drive: %2")
                          .arg(listed, a.failed ? a.error : QStringLiteral("no stored file")));
                mVersions.fail();
                emit versionsChanged();
                return;
            }
            mLocalVersionFile = file;
            mVersionLister = std::make_unique<VornVersionHistoryController>();
            mVersionLister->setDelegate(this);
            file->setUp(*mVersionLister, mLocalVolume, mExecutorPath);
            mVersionLister->StartVersionHistory();
        });
}

void RemoteViewController::VornVersionHistoryDidFinishSuccessfully(VornVersionHistoryController *controller,
                                                                   const QList<VersionEntry> &entries)
{
    if (controller != mVersionLister.get())
        return;
    dropVersionLister();
    mVersions.finish(entries);
    emit versionsChanged();
}

void RemoteViewController::VornVersionHistoryDidFailWithError(const QString &error, VornVersionHistoryController *controller)
{
    if (controller != mVersionLister.get())
        return;
    trace(QStringLiteral("Version history of %1 failed: %2").arg(mVersions.path(), error));
    dropVersionLister();
    mVersions.fail();
    emit versionsChanged();
    // The pane keeps the failure; the status line is cleared a little later.
    Timing::singleShot(kVersionFailureClearMs, this, [this] { showStatus(QString()); });
}

void RemoteViewController::startRestoreSessionLog()
{
    // The folder is the user's only (0700); a restore started within the
    // second of the last one gets a name of its own. The name is not taken
    // yet: a restore the daemon runs writes its log elsewhere.
    mRestoreSessionFilePath = AppTransferSessionLog::newPath(QStringLiteral("Restore"), false);
}

void RemoteViewController::confirmVersionRestore(const QString &place, std::function<bool()> stillChosen,
                                                 std::function<void()> confirmed, bool ask)
{
    isSearchRestore = isTrashSearchRestore = isTrashTreeViewRestoreRunning = false;
    isInteractive = true;
    const auto busy = [this] { return isRestoreRunning || isBusy() || mCodeWindowShown; };
    if (busy()) {
        alert(kAnotherRestore, QStringLiteral("Restore in progress"));
        return;
    }
    QPointer<RemoteViewController> self(this);
    auto go = [self, busy, stillChosen = std::move(stillChosen), confirmed = std::move(confirmed)](int answer) {
        // The tab may have been reset, or the version list replaced,
        // while the question was open.
        if (!self || answer != 1 || !stillChosen())
            return;
        // Another restore may have started while the question was open.
        if (busy()) {
            self->alert(kAnotherRestore, QStringLiteral("Restore in progress"));
            return;
        }
        self->setRestoreDestinationUI();
        self->mProgress.onOperationStart();
        self->mProgress.setHiddenPauseButton(true);
        self->mProgress.setPercentage(QStringLiteral("0"));
        confirmed();
    };
    if (!ask) {
        go(1);
        return;
    }
    AlertAsker *a = asker();
    if (!a)
        return;
    a->ask(RestoreVersionList::questionFor(place), appName(), QStringLiteral("Yes"), QStringLiteral("No"), QString(),
           std::move(go));
}

void RemoteViewController::restoreVersion(const QString &path, qint64 version, bool ask)
{
    if (mVersions.path() != RestoreVersionList::accountPath(path) || !mVersions.find(version))
        return;
    RestoreFileVersion chosen = *mVersions.find(version);
    // A drive's version is asked for by its stored file.
    if (mLocalSource) {
        if (!mLocalVersionFile)
            return;
        chosen.shownPath = chosen.filePath;
        chosen.filePath = mLocalVersionFile->versionPath();
        chosen.mpcName = mLocalVersionFile->mpcName;
    }
    const auto stillChosen = [this, path, version] {
        return mVersions.path() == RestoreVersionList::accountPath(path) && mVersions.find(version);
    };
    confirmVersionRestore(RestoreVersionList::placeName(mVersions.indexOf(version)), stillChosen, [this, path, chosen] {
        startRestoreSessionLog();
        mRestoreFilesList = QStringList{path};
        mTotalFileCount = 0;
        isFolderVersionRestore = false;
        isDragDropRestore = false;
        mPendingVersion = chosen;
        startRestoreOperationWithType(2);
    }, ask);
}

void RemoteViewController::restoreFolderVersion(const QString &path, int tag)
{
    if (tag < 0 || tag > RestoreVersionList::kOldestFolderTag || !offersFolderVersions(path))
        return;
    // The three most recent are confirmed; an older one picked from the
    // list is taken as chosen.
    confirmVersionRestore(RestoreVersionList::placeName(tag), [this, path] { return offersFolderVersions(path); },
                          [this, path, tag] {
                              // The daemon reads the folder from the restore-set
                              // files; the ticks go back into them when the
                              // attempt or the run ends.
                              isFolderVersionRestore = true;
                              mRestoreFilesList = QStringList{path};
                              saveDataToDisk();
                              startRestoreSessionLog();
                              mTotalFileCount = 0;
                              isDragDropRestore = false;
                              selectedTag = tag;
                              startRestoreOperationWithType(0);
                          },
                          tag < 3);
}

void RemoteViewController::endFolderVersionRestore()
{
    if (!isFolderVersionRestore)
        return;
    isFolderVersionRestore = false;
    saveDataToDisk();
}

void RemoteViewController::didReceiveOperationProgressForVersion(const OperationProgressMessage &message)
{
    // Differs from the switch above: a one-item version restore shows its
    // bar at once, has no retry or pause line, and ends as a version
    // restore (asking to open the restored item), not with the summary.
    mAwaitingStartAnswer = false;
    switch (message.progressType) {
    case OperationProgressType::Started:
        resetViewPreBackup(message.operationStartType);
        mMiniHidden = false;
        break;
    case OperationProgressType::FileProgress:
        operationReceivedProgress(message);
        break;
    case OperationProgressType::EngineListsWritten:
        operationEnumCompleted(message);
        break;
    case OperationProgressType::Completed:
        didFinishVersionRestore(message);
        break;
    case OperationProgressType::RetryStarted:
    case OperationProgressType::Paused:
    case OperationProgressType::Resumed:
        return;
    }
    emit changed();
}

void RemoteViewController::didFinishVersionRestore(const OperationProgressMessage &message)
{
    trace(QStringLiteral("received version restore completion with data %1").arg(message.compactText()));
    mHooks->removeJob(CoreOperationRouter::operationName(message.operationDetailedType));
    mProgress.stopIndeterminateProgressIndicator();
    mProgress.setPercentage(QStringLiteral("0"));
    mProgressShown = false;
    mMiniHidden = true;
    mMiniText = QStringLiteral("0 %");
    isRestoreRunning = false;
    mVersionStartPending = false;
    isTrashTreeViewRestoreRunning = false;
    isInteractive = true;
    mRestoreEnabled = !mHooks->isDisconnected();
    mRestoreSetPanel = RestoreSetFiles(currentSource()).exists();
    mHooks->setBackupOrRestoreOperationIsActive(false);
    emit changed();
    if (message.profileName != mHooks->loggedInProfileName())
        return;
    // A failed run says so, with the reason the run gave, rather than
    // ending in silence; a stop the user asked for needs no word.
    if (message.completionStatus == OperationCompletionStatus::Failure) {
        const QJsonObject stats = message.statsObject();
        const QString reason = stats.value(QStringLiteral("errorString")).toString().trimmed();
        alert(RestoreSummary::outcome(OperationCompletionStatus::Failure, stats) + (reason.isEmpty() ? QString() : u' ' + reason));
        return;
    }
    const bool succeeded = message.operationData().isEmpty() || message.completionStatus == OperationCompletionStatus::Success;
    if (!succeeded)
        return;
    QString folder = message.restoreLocation;
    if (folder.isEmpty())
        folder = mDestination.current();
    AlertAsker *a = asker();
    if (!a)
        return;
    const QString outcome = RestoreSummary::outcome(OperationCompletionStatus::Success, message.statsObject());
    QPointer<RemoteViewController> self(this);
    a->ask(outcome + QStringLiteral(" Click the 'View' button to view the restored item(s)."), appName(),
           QStringLiteral("View"), QStringLiteral("Cancel"), QString(), [self, folder](int answer) {
               if (self && answer == 1)
                   self->mHooks->openFolder(folder);
           });
}

void RemoteViewController::versionRestoreEvent(const QString &event, const VersionRestoreMessage &notice)
{
    Q_UNUSED(notice);
    if (event == QLatin1String("VersiondidCancel"))
        versionRestoreDidCancel();
}

void RemoteViewController::versionRestoreDidCancel()
{
    isRestoreRunning = false;
    isTrashTreeViewRestoreRunning = false;
    mProgressShown = false;
    mMiniHidden = true;
    mMiniText = QStringLiteral("0 %");
    mRestoreEnabled = !mHooks->isDisconnected();
    if (OnlineLogController *online = OnlineLogController::programLog())
        online->AppendOperationMessage(QStringLiteral("Version restore cancelled by the user"));
    emit changed();
}
