#pragma once
// LocalCatalogueSearch: the catalogue mode of the search controller. A
// search of a local, portable or Wi-Fi destination asks the destination's
// catalogue (LocalSVDatabaseWrapper) on a thread of its own and passes the
// result on to its delegate; when a Wi-Fi device's catalogue cannot be
// read during a search of the search view, it walks the device's folder
// structure on disk instead and hands the files over in batches of 20.
//
// Every search ends with exactly one of searchDidFinishSuccessfully,
// searchDidCancel or searchDidFailWithError (a missing drive and a failed
// query included), so a caller waiting for the end always hears of it.
//
// Callbacks arrive on the query's (or the walk's) thread. Keep the object
// alive until the search has ended; its destructor waits for its threads.
#include "catalogue/LocalSVDatabaseWrapper.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class LocalCatalogueSearch;

class LocalCatalogueSearchDelegate {
public:
    virtual ~LocalCatalogueSearchDelegate() = default;
    virtual void searchDidStart(LocalCatalogueSearch *search) { Q_UNUSED(search); }
    virtual void searchDidReceiveData(const QVariantList &entries, LocalCatalogueSearch *search) = 0;
    virtual void searchDidFinishSuccessfully(LocalCatalogueSearch *search) = 0;
    virtual void searchDidCancel(LocalCatalogueSearch *search) = 0;
    virtual void searchDidFailWithError(const QString &error, LocalCatalogueSearch *search) = 0;
    // The search view answers YES: it is told whether the catalogue could be
    // read, and gets the Wi-Fi folder walk when it could not.
    virtual bool answersConnectionFailed() const = 0;
    virtual void setMIsDBConnectionFailed(bool failed) = 0;
    virtual void addFolderToDelete(const QString &folder) { Q_UNUSED(folder); }
    virtual QString mRestoreDeviceId() const { return QString(); }
};

class LocalCatalogueSearch : public CatalogueQueryDelegate {
public:
    // opType values.
    static constexpr int kAllInsideFolder = 1;
    static constexpr int kOneItem = 2;

    LocalCatalogueSearch();
    ~LocalCatalogueSearch() override;

    void setDelegate(LocalCatalogueSearchDelegate *delegate) { mDelegate = delegate; }
    // The key as typed: "*" is the wildcard; searchKey() shows it with "%".
    void setLocalSearchKey(const QString &key);
    QString searchKey() const { return mSearchKey; }
    void setRootPath(const QString &path) { mRootPath = path; }
    void setOpType(int type) { opType = type; }
    int getOpType() const { return opType; }
    void setContextualMenuSearchFlag(bool on) { isContextualMenuLocalSearch = on; }
    void setMIsGlobalSearch(bool on) { mIsGlobalSearch = on; }
    void setFolderVersionRestore(bool on, qint64 version)
    {
        isFolderVersionRestore = on;
        folderVersion = version;
    }
    // A delete controller runs several queries on one catalogue and closes
    // it itself (closeFileSearchDBQuery).
    void setKeepsCatalogueOpen(bool keep) { mKeepsCatalogueOpen = keep; }
    bool isRunning() const { return mIsRunning.load(); }
    // Clears the running flag: the query's end is reported as a cancel.
    void cancelSearch() { mIsRunning = false; }
    QVariantList fileList() const;

    // The restore source's catalogue (file code 75).
    void startLocalSearch();
    // The destination's catalogue (file code 74) for a local restore.
    void startSearchForLocalRestore();
    // {folder: [names]} looked up in the restore source's / destination's
    // catalogue.
    void startLocalSearchForFiles(const QVariantMap &namesByFolder);
    void startSearchForFiles(const QVariantMap &namesByFolder);
    void closeFileSearchDBQuery();

    // The catalogue's answers.
    void queryFinishedWithOutput(const QVariant &output) override;
    void queryFailedWithError(const QString &error) override;
    void willAddFolderToDelete(const QString &folder) override;

    // The Wi-Fi folder walk (run in the background by a failed query).
    void performSearchUsingTempFolderStructure();
    void didFoundFile(const QString &path);
    void didEndCalculation();

    // The catalogue folder of code 74 or 75 (with the device folder for a
    // deduplicating account when asked), ending with "/".
    QString catalogueFolder(bool restoreSource, bool withDevice) const;

private:
    void open(bool restoreSource, bool withDevice);
    void run(std::function<void(LocalSVDatabaseWrapper &)> query);

    LocalCatalogueSearchDelegate *mDelegate = nullptr;
    std::shared_ptr<LocalSVDatabaseWrapper> mFileSearchDbQuery;
    mutable QMutex mLock;           // the catalogue object, the result list
    QMutex mSearchLock;             // the walk's batch
    QMutex mThreadsLock;
    std::vector<std::thread> mThreads;
    void startThread(std::function<void()> work);
    QString mSearchKey;             // "*" shown as "%"
    QString mTypedKey;              // as typed
    QString mRootPath;
    int opType = 0;
    bool isContextualMenuLocalSearch = false;
    bool mIsGlobalSearch = false;
    bool isFolderVersionRestore = false;
    qint64 folderVersion = 0;
    bool mKeepsCatalogueOpen = false;
    std::atomic<bool> mIsRunning{false};
    std::atomic<bool> mStopWalk{false};
    QStringList mSearchKeys;
    QString mWalkDeviceRoot;
    QVariantList mSearchListingResult;
    QVariantList mFileList;
};
