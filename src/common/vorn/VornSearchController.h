#pragma once
// VornSearchController finds items of the online storage with the
// storage-service utility's search commands: a one-shot search (argument
// sets 14-16) and a paged search (sets 17 and 18, 1,000 rows a page) whose
// pages the owner keeps on disk as SearchPageArchive files "search_<n>"
// (keyed archives, root key "search": {reference row id: entries}).
//
// Entries (ListingEntry): "FileName", "VersionInfo", "FileSize",
// "FileModificationDate", "ThumbnailStatus", "InTrash", "RefId" and, for
// rows typed "D"/"F", "FileType"; a folder row lacking version, size or
// thumbnail gets "-", "-", "0". An entry ends before the first other value
// its line lacks.
//
// Mended on purpose: the page folder is a fresh private folder per search
// (0700, pages 0600) instead of one fixed folder shared by every search
// and readable by everyone, and so are the reply spool and the argument
// file of a paged run (removed when the run ends); a cancelled search
// reports searchDidCancel, not a finished search. Searches of a backup
// destination's catalogue are LocalCatalogueSearch's.
//
// Threads: the controller lives on the thread that starts it, whose event
// loop runs; the delegate is called there.
#include "processes/SVCommandExcecuter.h"
#include "utility/SecretFiles.h"
#include "utility/UtilityArgumentRequest.h"
#include "vorn/VornCommandSupport.h"
#include "vorn/VornListingController.h"

#include <QObject>

#include <memory>
#include <optional>

class VornSearchController;

class VornSearchControllerDelegateProtocol {
public:
    virtual ~VornSearchControllerDelegateProtocol() = default;
    virtual void searchDidStart(VornSearchController *) {}
    virtual void searchDidReceiveData(const QList<ListingEntry> &entries, VornSearchController *) { (void)entries; }
    virtual void searchDidFinishSuccessfully(VornSearchController *) {}
    virtual void searchDidFailWithError(const QString &error, VornSearchController *) = 0;
    virtual void searchDidCancel(VornSearchController *) = 0;
    virtual QString mRestoreDeviceId() const { return QString(); }
};

class VornSearchController : public QObject, public SVCommandDelegate {
    Q_OBJECT
public:
    explicit VornSearchController(QObject *parent = nullptr);
    ~VornSearchController() override;

    void setDelegate(VornSearchControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }
    void setExecutorPath(const QString &path) { mSVSExecutorPath = path; }
    void setPathRoot(const QString &path) { mRootPath = path; }
    QString rootPath() const { return mRootPath; }
    void setSearchKey(const QString &key) { mSearchkey = key; }
    void setMSearchInTrash(bool on) { mSearchInTrash = on; }
    void setIsFolderVersionRestore(bool on) { isFolderVersionRestore = on; }
    void setFolderVersion(qint64 version) { folderVersion = version; }
    QList<ListingEntry> fileList() const { return mFileList; }
    bool isRunning() const { return mIsRunning; }
    bool searchWasCancelled() const { return mSearchWasCancelled; }
    void setMIsLocalSearch(bool on) { mIsLocalSearch = on; }
    int mCurrentPageIndex() const { return mCurrentPage; }
    void setMCurrentPageIndex(int index) { mCurrentPage = index; }
    int mMaxPageIndex() const { return mMaxPage; }
    void setMMaxPageIndex(int index) { mMaxPage = index; }
    bool mSearchShouldContinue() const { return mShouldContinue; }
    void setMSearchShouldContinue(bool on) { mShouldContinue = on; }
    QString mLastFileType() const { return mLastType; }
    void setMLastFileType(const QString &type) { mLastType = type; }
    QString mTempSearchFolder() const { return mPages ? mPages->folder() : QString(); }

    void startSearch();
    void startPaginationSearch();
    void searchRow(qint32 rowId);
    void cancelSearch();

    // The set and request of the next page after row r.
    std::pair<int, UtilityArgumentRequest> pageRequest(qint32 rowId) const;

    // Page store.
    void createTempSearchFolder();
    void deleteTempSearchFolder();
    QString getAbsFileNameFromIndex(int index) const;
    bool dumpSearchInfoFile(const QList<ListingEntry> &entries, qint64 rowId);
    std::optional<QVariantMap> loadArchivedFile(int index) const;
    void deletePageFromIndex(int index);

    // The entry of one parsed reply record; none for a record without a
    // name, or one whose name ends with "/" unless typed rows ("D"/"F")
    // are taken (then they also carry "FileType" and a folder's defaults).
    static std::optional<ListingEntry> searchEntry(const class VornFileListHandler &record, bool typed);
    // Parses reply lines: entries to the delegate and to fileList().
    void parseSearchOutput(const QStringList &lines);

    void vornTaskFinished(SVCommandExcecuter *executer) override;
    void readOutPut(SVCommandExcecuter *executer) override;
    void getOutput(const QString &) override {}
    void getError(const QString &) override {}
    void onTaskCompletion() override {}

private:
    void run(const UtilityArgumentList &list, bool commandFile);

    VornSearchControllerDelegateProtocol *mDelegateObj = nullptr;
    QString mSVSExecutorPath;
    SVCommandExcecuter *mCommandExe;
    QList<ListingEntry> mFileList;
    bool mIsRunning = false;
    bool mSearchWasCancelled = false;
    QString mRootPath = QStringLiteral("/");
    QString mSearchkey;
    bool mSearchInTrash = false;
    bool isFolderVersionRestore = false;
    qint64 folderVersion = 0;
    int mCurrentPage = 0;
    int mMaxPage = 0;
    bool mShouldContinue = false;
    QString mLastType;
    bool mIsLocalSearch = false;
    std::unique_ptr<VornCommand::RunFolder> mPages;
    std::unique_ptr<VornCommand::RunFolder> mSpool;
    std::unique_ptr<VornCommand::RunFolder> mArguments;
    std::shared_ptr<SecretFiles> mSecrets;
};
