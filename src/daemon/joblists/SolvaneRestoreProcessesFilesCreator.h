#pragma once
// SolvaneRestoreProcessesFilesCreator: the numbered engine input lists of a
// restore ("<operation folder>File_<n>", one entry a line, no final line
// end). The chosen single files go first, in lists that begin with the
// relative marker line; every chosen folder is then expanded by a search
// of the account (RestoreSearchController.h), one folder at a time, and
// its files go into lists that begin with the folder's parent. Lines are
// dealt alternately into two lists, each written once it holds 1,000 lines
// (its leading line included), so that engines start while the searches
// go on. A single version of one file is one list of one line.
//
// Threads: set-up and the start run on the manager's thread; the chosen
// files are written there. The folder searches are started on the
// application's main thread (the event loop that the search's process
// runner needs), and every search callback arrives there. Only one search
// runs at a time: each next one is started by the callback that ends the
// previous one.
//
// Outside input: the restore set comes from the client. An entry whose
// name holds a line break, or a ".." component, cannot be a list line and
// is left out with a trace line saying so.
#include "joblists/SolvaneRestoreSearchController.h"

#include "records/SolvaneOperationErrorDataModel.h"

#include "model/SolvaneUserData.h"
#include "platform/AtomicFile.h"
#include "protocol/CoreOperationRequest.h"

#include <QHash>
#include <QSet>
#include <QMutex>
#include <QObject>
#include "records/SolvaneVersionRestoreModel.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <utility>

// How list creation ended.
struct RestoreListCompletion {
    quint64 totalFilesConsidered = 0;
    quint64 totalFileSizeConsidered = 0;
    QString errorString; // "Unable to continue the restore operation." after a stop
    std::optional<SolvaneOperationErrorDataModel> errorData;
};

// What the creator tells its manager.
class SolvaneRestoreFilesCreatorDelegate {
public:
    virtual ~SolvaneRestoreFilesCreatorDelegate() = default;
    virtual void didStartEngineFileCreation() {}
    virtual void didCreateFileWithIndex(qint64 index, quint64 totalFilesConsidered, quint64 totalFileSizeConsidered,
                                        const QString &fileName) = 0;
    // An empty folder (failure type 4) or a failed search (failure type 1).
    virtual void didEncounterFileErrorFileListCreationWithDetails(const SolvaneOperationErrorDataModel &error) = 0;
    // One asked-for item that no list will hold (a chosen file the index
    // has no live row for, a chosen folder with nothing found): it is not
    // restored, so it counts as considered and failed.
    virtual void didFindItemNotRestorable(const SolvaneOperationErrorDataModel &error) = 0;
    virtual void didCompleteFileListCreationWithDetails(const RestoreListCompletion &details) = 0;
};

class SolvaneRestoreProcessesFilesCreator : public QObject, public SearchControllerDelegateProtocol {
    Q_OBJECT
public:
    // The 14 "$" and 15 "#" of a list of chosen files.
    static const QString &relativeMarkerLine();

    // What the creator reads of its operation.
    struct Context {
        CoreOperationType operationType = CoreOperationType::OnlineRestore; // or a local restore
        CoreOperationDetailedType operationDetailedType = CoreOperationDetailedType::OnlineRestoreOp;
        AccountServerType serverType = AccountServerType::Storage; // a listed dedup one as Dedup
        int trashRestoreType = 0;
        SolvaneUserData user;
        SolvaneVersionRestoreModel versionModel;
        QString proxyArgument = QStringLiteral("--proxy=");
        // The user's folder (registry "UserFolder") and the restore-set
        // size file.
        QString userFolder;
        QString restoreSetSizeFile;
        // Where the search's utility, root's, exchanges its files: a folder
        // of root's alone (empty: the user's folder).
        QString searchFolder;
        // The dedup decision of the account (searches read it).
        std::optional<bool> dedup;
        // The user (uid, gid) whose lists are, when the utility runs as
        // that user; none: root's.
        std::optional<std::pair<uid_t, gid_t>> listOwner;
        // Local restores: the drive restored from and the folder of its
        // index.
        QString localDrive;
        QString localIndexFolder;
    };

    explicit SolvaneRestoreProcessesFilesCreator(const Context &context);
    ~SolvaneRestoreProcessesFilesCreator() override;

    void setDelegate(SolvaneRestoreFilesCreatorDelegate *delegate) { mDelegate = delegate; }
    void setUserName(const QString &name) { userName = name; }
    void setProfileName(const QString &name) { profileName = name; }
    // Ends with "/".
    void setPathForOperationFolder(const QString &path) { pathForOperationFolder = path; }
    QString operationFolder() const { return pathForOperationFolder; }
    void setVersionForRestore(qint64 v) { versionForRestore = v; }
    void setSnapShotEndDate(const QString &date) { mSnapShotEndDate = date; }
    QString snapShotEndDate() const override { return mSnapShotEndDate; }
    void setRuzPath(const QString &path) { ruzPath = path; }

    // The restore set: the request's "restoreSetSize" entries, or the
    // restore-set size file when none are handed over. Returns the
    // operation set (every "FileName", in entry order).
    QStringList setRestorSetWithFetchedDetailsOrFiles(const QVariantMap &restoreSet,
                                                      const std::optional<QVariantList> &sizes);
    void startProcessFileCreation();
    void stopProcessFileCreation();
    bool isFileVersionRestore() const;

    // The list split (public for tests).
    void splitIntoLists(QStringList lines);
    static QVariantList getParentFolderFileDictWithFileArray(QStringList paths);

    // Where each list entry will be restored, relative to the restore
    // location (version suffixes taken off): the restore hands these items
    // to the requesting user.
    QStringList restoredPaths() const;

    // A local restore names each stored file by the drive's parts
    // ("<computer>/<folder id>/<encoded name>"), and the utility reports
    // that name: the file as the user knows it ("/" first) for such a
    // name, any other name as it is. Any thread.
    QString shownName(const QString &reported) const;

    quint64 totalFilesConsidered() const { return mTotalFiles.load(); }
    quint64 totalFileSizeConsidered() const { return mTotalBytes.load(); }
    qint64 processFilesCreatedCount() const { return mProcessFilesCreatedCount.load(); }
    SolvaneRestoreSearchController *searchController() const { return mSearchController.get(); }

    // ---- Search callbacks ----------------------------------------------
    void searchDidStart(SolvaneRestoreSearchController *controller) override { Q_UNUSED(controller); }
    void searchDidReceiveData(const QVariantList &records, SolvaneRestoreSearchController *controller) override;
    void searchDidFinishSuccessfully(SolvaneRestoreSearchController *controller) override;
    void searchDidFailWithError(const QString &error, SolvaneRestoreSearchController *controller) override;
    void searchDidCancel(SolvaneRestoreSearchController *controller) override;
    int searchOperationDetailedType() const override { return int(mContext.operationDetailedType); }
    int searchTrashRestoreType() const override { return mContext.trashRestoreType; }

private:
    bool isLocal() const { return mContext.operationType == CoreOperationType::LocalRestore; }
    bool isClassic() const { return mContext.serverType == AccountServerType::Rsync; }
    bool isFolderVersion() const;
    bool stopped() const { return shouldStopProcessFilesCreation.load(); }
    void singleVersionRestore();
    void setUpSearch();
    void pointSearch(const QString &path, const QString &key);
    void startOnlineRestoreForFilesAndSearchForFilteredFolders();
    // One step of a search-driven list: unless stopped or a search runs,
    // the next search starts; with none left the lists are complete.
    void searchStep(bool (SolvaneRestoreProcessesFilesCreator::*startNext)());
    void folderStep();
    bool startNextFolderSearch();
    // Local restores: the chosen files' folder groups first, then the
    // folders, each a query of the drive's index.
    void localStep();
    bool startNextLocalSearch();
    // After a given-files search: each asked name it found no row for.
    void reportFilesNotFound();
    void completeWithTotals();
    void complete(const RestoreListCompletion &details);
    void addFirstElementForRestoreForArray(QStringList &list, bool relative) const;
    bool writeList(const QStringList &lines, bool relative);
    AtomicFile::Options listOptions() const;
    void trace(const QString &text) const;
    // A searched folder that held nothing to restore (groupSearch: the
    // folder of a group of chosen files, whose files were named already).
    void reportMissingFolder(const QString &root);
    void reportEmptyFolder(const QString &root, bool groupSearch);
    // Hands on what the search collected and starts the next folder's
    // search; false when none is left.
    bool searchNextFolder();
    static QString versionSuffix(qint64 version);

    Context mContext;
    SolvaneRestoreFilesCreatorDelegate *mDelegate = nullptr;
    QString userName;
    QString profileName;
    QString pathForOperationFolder;
    std::unique_ptr<SolvaneRestoreSearchController> mSearchController;
    mutable QMutex mLockforSearchedFile;
    QStringList searchedFilePath;
    mutable QMutex mShownNamesLock;
    QHash<QString, QString> mShownNames; // stored line -> the file's path
    QStringList fileRestoreSet;
    QStringList folderRestoreSet;
    qint64 currentFolderRestoreSetIndex = -1;
    QVariantList mLocalFileGroups;
    qint64 mCurrentFileGroupIndex = -1;
    // The group the running given-files search asks for, and the names of
    // it found so far.
    std::optional<QVariantMap> mSearchedGroup;
    QSet<QString> mFoundNames;
    QString ruzPath;
    QString currentPathForSearch;
    qint64 versionForRestore = 0;
    bool isSearchRunning = false;
    qint64 mCountAtSearchStart = 0;
    QString mSnapShotEndDate;
    std::atomic<bool> shouldStopProcessFilesCreation{false};
    std::atomic<quint64> mTotalFiles{0};
    std::atomic<quint64> mTotalBytes{0};
    std::atomic<qint64> mProcessFilesCreatedCount{0};
    std::atomic<bool> mCompleted{false};
    QStringList mRestoredPaths;
};
