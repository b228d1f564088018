// How OlderRestoreOperationController hands its items to the engine
// driver: the chosen files, the account's search of the chosen folders
// (or the drive's catalogue search) as it finds their files, and the
// engines' start.
#include "older/OlderRestoreOperationController.h"
#include "older/OlderRestoreOperationControllerPrivate.h"

#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileFileReads.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderEngineLists.h"
#include "older/OlderLocalRestoreSearch.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderRestoreFeed.h"
#include "older/OlderRestoreLog.h"
#include "older/OlderSearchController.h"
#include "older/OlderWifiSmallFiles.h"
#include "utility/HVUtility.h"
#include "utility/ProxySettings.h"

using OlderRestoreOperationControllerPrivate::trace;

void OlderRestoreOperationController::feed()
{
    if (mLocal) {
        searchLocal();
        return;
    }
    // A classic restore with folders lists its chosen files at the
    // search's end, with the last of what the search found.
    const bool filesAfterSearch = !mFolders.isEmpty() && mAccount->serverType() == AccountServerType::Rsync;
    if (!mFiles.isEmpty() && !filesAfterSearch)
        dealChosenFiles();
    if (mFolders.isEmpty()) {
        startEngines();
        return;
    }
    searchFolders();
}

void OlderRestoreOperationController::searchFolders()
{
    mSearch = new OlderSearchController(this);
    mSearch->setUser(*mAccount);
    mSearch->setExecutorPath(executorPath());
    mSearch->setSearchInTrash(isDedupTrashRestore());
    const int folderVersion =
        mRequest.extra.value(QStringLiteral("isFolderVersionRestore")).toBool() ? mRequest.extra.value(QStringLiteral("folderVersion")).toInt() : 0;
    mSearch->setFolderVersion(folderVersion);
    if (isDedup())
        mSearch->setDeviceId(mRequest.extra.value(QStringLiteral("device_id"), mAccount->deviceID()).toString());
    // A deduplicating account's snapshot: its folders as they were at the
    // snapshot's end, each file in the version it held then.
    const bool snapshot = isDedup() && folderVersion == 0 && !isDedupTrashRestore()
                          && mRequest.extra.contains(QStringLiteral("isSnapShotForDedup"))
                          && !mRequest.extra.value(QStringLiteral("snapShotEndDate")).toString().isEmpty();
    if (snapshot)
        mSearch->setSnapshotEndDate(mRequest.extra.value(QStringLiteral("snapShotEndDate")).toString());
    {
        Daemon::DaemonSupportFileManager files;
        files.setProfileName(mProfile);
        files.setSolvaneUserName(mUser);
        mSearch->setProxyArgument(ProxySettings::utilityArgument(
            ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ProxySetting))));
    }
    connect(mSearch, &OlderSearchController::entriesFound, this,
            [this, folderVersion, snapshot](const QString &folder, const QList<ListingEntry> &entries) {
                QStringList lines;
                const bool storage = mAccount->serverType() != AccountServerType::Rsync;
                for (const ListingEntry &entry : entries)
                    if (const std::optional<QString> line
                        = OlderRestoreFeed::lineBelowParent(folder, entry, folderVersion, snapshot, storage))
                        lines << *line;
                if (lines.isEmpty())
                    return;
                // A storage account's found paths go to the engines as they
                // come, except in a job runner's restore; there, as always
                // for a classic account, a folder's found paths gather until
                // two lists' worth wait, so that its lists are full ones,
                // and the rest is dealt once the folder is searched.
                if (mAccount->serverType() != AccountServerType::Rsync && !OlderEngineDriver::isJobRunnerRequest(mRequest)) {
                    startBeforeLists();
                    mDriver->addRestoreGroup(OlderRestoreFeed::serverFolderRootLine(folder), lines);
                    return;
                }
                if (mGatheredFolder != folder)
                    dealGathered();
                mGatheredFolder = folder;
                mGathered += lines;
                if (mGathered.size() >= 2 * qsizetype(OlderEngineLists::kListSize))
                    dealGathered();
            });
    connect(mSearch, &OlderSearchController::folderSearched, this, [this, folderVersion](const QString &folder, qint64 files) {
        if (folder == mGatheredFolder)
            dealGathered();
        if (files == 0 && folderVersion == 0)
            OlderRestoreLog::emptyFolder(*this, folder);
    });
    connect(mSearch, &OlderSearchController::finished, this, [this] {
        dealGathered();
        if (!mFiles.isEmpty() && mAccount->serverType() == AccountServerType::Rsync)
            dealChosenFiles();
        startEngines();
    });
    connect(mSearch, &OlderSearchController::failed, this,
            [this](const QString &error, const QString &folder) { folderSearchFailed(error, folder); });
    connect(mSearch, &OlderSearchController::cancelled, this, [this] {
        // Engines already under way end the run themselves, once stopped.
        if (mStartedBeforeLists && mDriver && !mDriver->hasEnded())
            return;
        finish(endOutcome(RunStatus::Cancelled));
    });
    mSearch->start(mFolders);
}

void OlderRestoreOperationController::folderSearchFailed(const QString &error, const QString &folder)
{
    trace(QStringLiteral("Restore search of %1 failed: %2").arg(folder, error));
    if (OlderEngineDriver::isJobRunnerRequest(mRequest))
        if (const std::optional<OlderRestoreFeed::SearchRefusal> refusal = OlderRestoreFeed::runnerSearchRefusal(error, mUser)) {
            refusedBySearch(*refusal, error);
            return;
        }
    if (const std::optional<QString> ending = OlderRestoreFeed::restoreEndingSearchFailure(error)) {
        endAtSearchFailure(*ending);
        return;
    }
    // Any other cause costs only this folder: what it gave is dealt, the
    // session log says which folder did not come back, and the other
    // folders are still searched. A folder the server does not hold is
    // a folder with nothing to give (a set of only such folders ends
    // with no file to restore); any other failure ends the restore as a
    // failure with its own text once the others are back.
    if (folder == mGatheredFolder)
        dealGathered();
    // A failure that ends the restore is its reason at the log's end as
    // well: here the line names the folder it cost, so that the log
    // does not say the same twice and still says which folder it was.
    const bool notOnServer = OlderRestoreFeed::folderNotOnServer(error);
    const QString folderLine = notOnServer || error.trimmed().isEmpty()
                                   ? error.trimmed()
                                   : QStringLiteral("The search of %1 failed: %2").arg(folder, error.trimmed());
    // An error line, as an engine's: the account's copy carries it too.
    OlderRestoreLog::line(*this, folderLine);
    if (!folderLine.isEmpty())
        uploadMessage(folderLine);
    // A chosen folder the account does not hold is a folder not
    // restored: it is named with its reason and counted as failed, so
    // the run cannot end as a success without it.
    if (notOnServer) {
        mMissingFolders << folder;
        OlderRestoreLog::line(*this, QStringLiteral("Error Info: [%1] %2 Reason: Path not Found")
                                         .arg(HVUtility::getSessionLogTime().toUpper(), folder));
    }
    if (mSearchFailure.isEmpty() && !notOnServer)
        mSearchFailure = error.trimmed().isEmpty() ? QStringLiteral("The search of %1 failed.").arg(folder) : error.trimmed();
    mSearch->skipFailedFolder();
}

void OlderRestoreOperationController::dealChosenFiles()
{
    // The classic utility fetches a list below its root line: chosen files
    // are listed folder by folder, each by its name below its folder.
    if (mAccount && mAccount->serverType() == AccountServerType::Rsync) {
        QList<QPair<QString, QStringList>> groups;
        for (const OlderRestoreFeed::ChosenGroup &group : OlderRestoreFeed::chosenFilesByFolder(mFiles))
            groups.append({group.root, group.names});
        startBeforeLists();
        mDriver->addRestoreGroups(groups);
        return;
    }
    // Chosen files are dealt below the root marker, which starts each
    // engine's list: a single file leaves the other engine's list the
    // marker alone (the job runner deals the first file to engine 2). With
    // folders still to search, the engines start on these lists.
    if (!mFolders.isEmpty())
        startBeforeLists();
    mDriver->addRestorePaths(QStringList{OlderEngineLists::restoreRootMarker()} + mFiles);
}

void OlderRestoreOperationController::dealGathered()
{
    if (mGathered.isEmpty() || !mDriver || mEnded)
        return;
    startBeforeLists();
    // A storage account's lists are below the folder's parent as the
    // server names it; a classic account's below the parent itself.
    const QString root = mAccount && mAccount->serverType() != AccountServerType::Rsync
                             ? OlderRestoreFeed::serverFolderRootLine(mGatheredFolder)
                             : OlderRestoreFeed::parentOf(mGatheredFolder);
    mDriver->addRestoreGroup(root, std::exchange(mGathered, {}));
}

void OlderRestoreOperationController::startBeforeLists()
{
    // The engines start from the writing of their first lists, while the
    // folders are still searched: a restore of a large folder does not wait
    // for the whole search before its first file arrives (a classic run's
    // tunnel is under way before the first list is written). The users'
    // secret folders sit below a base set up once at the daemon's start, so
    // writing the secrets now opens nothing to others.
    if (mStartedBeforeLists || mLocal || mDeviceCopy || mSmallDriver || !mAccount)
        return;
    mStartedBeforeLists = true;
    writeSecretFiles();
    mDriver->start();
}

void OlderRestoreOperationController::writeSecretFiles()
{
    const EngineSecretWriter writer = OlderOperationsLink::link().secretWriterFor(mIdentity);
    mPasswordFile = writer(mAccount->password().toUtf8());
    mKeyFile = writer(mAccount->privateKey().toUtf8());
    mDriver->setSecretFiles(mPasswordFile.path, mKeyFile.path);
}

void OlderRestoreOperationController::searchLocal()
{
    OlderLocalRestoreSearch::Setup setup;
    setup.account = *mAccount;
    setup.indexFolder = mIndexFolder;
    setup.drive = mDrive;
    setup.files = mFiles;
    setup.folders = mFolders;
    if (mRequest.extra.value(QStringLiteral("isFolderVersionRestore")).toBool())
        setup.folderVersion = mRequest.extra.value(QStringLiteral("folderVersion")).toLongLong();
    if (mDeviceCopy)
        setup.smallFileLimit = OlderWifiSmallFiles::kSmallFileLimit;
    mLocalSearch = new OlderLocalRestoreSearch(setup, this);
    connect(mLocalSearch, &OlderLocalRestoreSearch::linesFound, this,
            [this](const QStringList &lines) { mDriver->addRestoreGroup(OlderEngineLists::localRestoreRootLine(), lines); });
    connect(mLocalSearch, &OlderLocalRestoreSearch::smallLinesFound, this, [this](const QStringList &lines) {
        for (const QString &line : lines)
            mDeviceCopy->copy(line);
    });
    connect(mLocalSearch, &OlderLocalRestoreSearch::folderSearched, this, [this](const QString &folder, qint64 files) {
        if (files == 0 && !mRequest.extra.value(QStringLiteral("isFolderVersionRestore")).toBool())
            OlderRestoreLog::emptyFolder(*this, folder);
    });
    connect(mLocalSearch, &OlderLocalRestoreSearch::finished, this, [this] { startEngines(); });
    connect(mLocalSearch, &OlderLocalRestoreSearch::failed, this, [this](const QString &error) {
        trace(QStringLiteral("Local restore search failed: %1").arg(error));
        fail(OlderRestoreFeed::searchFailureText(error));
    });
    connect(mLocalSearch, &OlderLocalRestoreSearch::cancelled, this, [this] { finish(endOutcome(RunStatus::Cancelled)); });
    mLocalSearch->start();
}

void OlderRestoreOperationController::startEngines()
{
    if (mEnded)
        return;
    if (mDeviceCopy && !mDeviceCopy->isDone()) {
        // The fetches from the device end first (wifiCopiesDone).
        mDeviceCopy->finishCopying();
        return;
    }
    mDriver->finishFeeding();
    mCounts.considered = mDriver->run().filesConsidered;
    if (mDeviceCopy) {
        mSmallDriver->finishFeeding();
        mCounts.considered += mSmallDriver->run().filesConsidered + mDeviceCopy->failedCount();
        if (mSmallDriver->lists().count() == 0) {
            mSmallDriver->deleteLater();
            mSmallDriver = nullptr;
        } else if (mDriver->lists().count() == 0) {
            // Only fetched files: theirs is the only run.
            releasePiece(mDriver);
            mDriver = std::exchange(mSmallDriver, nullptr);
            wireDriver(mDriver);
        }
        if (mSmallDriver)
            mDriver->setDeviceStage(true);
        (mSmallDriver ? mSmallDriver : mDriver)->setDeviceStage(false);
        if (mDriver->lists().count() == 0 && mDeviceCopy->failedCount() > 0) {
            fail(QStringLiteral("Unable to continue the restore operation. Reason : %1 file(s) could not be copied from the "
                                "Wi-Fi storage device.")
                     .arg(mDeviceCopy->failedCount()));
            return;
        }
    }
    if (mCounts.considered == 0) {
        // A search that failed without a result left nothing to fetch.
        if (!mSearchFailure.isEmpty())
            traceRunnerListsAtSearchEnd();
        traceRunnerEmptyEnd();
        fail(mSearchFailure.isEmpty() ? OlderRestoreFeed::noFilesText() : mSearchFailure);
        return;
    }
    if (!mUser.isEmpty())
        send(QStringLiteral("SizeCalculated"));
    if (mStartedBeforeLists)
        return;
    if (mLocal) {
        // A local drive needs no account secret.
        mDriver->start();
        return;
    }
    writeSecretFiles();
    mDriver->start();
}
