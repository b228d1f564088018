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
// reports searchDidCancel, not a finished search; a run that could not
// reach the server, or ended badly without a row, fails instead of
// finishing with nothing found (an owner would take the folder for empty).
// Searches of a backup destination's catalogue are LocalCatalogueSearch's.
//
// Threads: the controller lives on the thread that starts it, whose event
// loop runs; the delegate is called there.
#include "registries/UtilityArgumentRequest.h"
#include "vorn/VornSearchRun.h"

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

class VornSearchController : public QObject,
                             public VornSearchRun<VornSearchController, VornSearchControllerDelegateProtocol> {
    Q_OBJECT
public:
    static constexpr bool kTypedRows = true;
    static constexpr bool kForgetsListAtEnd = true;

    explicit VornSearchController(QObject *parent = nullptr);
    ~VornSearchController() override;

    // The delegate, executor path, root, search key, trash flag, file list
    // and run state are the search run's (VornSearchRun.h).
    void setIsFolderVersionRestore(bool on) { isFolderVersionRestore = on; }
    void setFolderVersion(qint64 version) { folderVersion = version; }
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

    // The entry of one parsed reply record (VornSearchRows::entry).
    static std::optional<ListingEntry> searchEntry(const class VornFileListHandler &record, bool typed);

    // A failed run: "svvorn error:" in either text, a run that never
    // reached the server (the executer's network and lookup texts, or the
    // utility's own connect and proxy failures), refused credentials
    // ("password mismatch", "encryption verification failed"), which the
    // utility writes without its prefix, or a run that gave no row and did
    // not exit with status 0. A warning on the error stream alone is no
    // failure. The reason is the error text; when that is empty, the
    // reply's lines holding the marker, else what the run's end says.
    std::optional<QString> failureOf(SVCommandExcecuter *executer) const;
    static bool isConnectFailure(const QString &errorText);

private:
    void run(const UtilityArgumentList &list, bool commandFile);

    bool isFolderVersionRestore = false;
    qint64 folderVersion = 0;
    int mCurrentPage = 0;
    int mMaxPage = 0;
    bool mShouldContinue = false;
    QString mLastType;
    bool mIsLocalSearch = false;
    std::unique_ptr<VornCommand::RunFolder> mPages;
};
