#pragma once
// RSyncSearchController: the search of a classic (rsync-protocol) account,
// which has no search command of its own. A folder's content is found by
// a recursive dry run of the rsync-protocol utility that lists the folder
// and transfers nothing; each listed file becomes an entry ("FileName" as
// listed, "FileSize", "FileModificationDate").
//
// The account's password reaches the utility only as RSYNC_PASSWORD in the
// child's environment (never on its command line). A listing whose error
// text holds "error:" is reported once as the search's failure, with
// that text.
//
// A long listing arrives in pieces: the executor spools the output into a
// fresh root-only folder of the run (settings key "SearchRefFilePath"),
// and each piece is parsed as it is written, handed on and deleted, so a
// large folder's entries reach the delegate while the listing runs.
//
// The driver that expands a restore's folders stores the snapshot version
// and parent folder of the searched path here and reads them back in its
// callbacks.
//
// Threads: lives on the thread that starts it, whose event loop runs.
#include "model/SolvaneUserData.h"
#include "processes/SVCommandExcecuter.h"
#include "vorn/VornCommandSupport.h"
#include "vorn/VornListingController.h"

#include <QObject>
#include <QStringList>

#include <memory>

class RSyncSearchController;

class RSyncSearchControllerDelegate {
public:
    virtual ~RSyncSearchControllerDelegate() = default;
    virtual void searchDidStart(RSyncSearchController *) {}
    virtual void searchDidReceiveData(const QList<ListingEntry> &entries, RSyncSearchController *) = 0;
    virtual void searchDidFinishSuccessfully(RSyncSearchController *) = 0;
    virtual void searchDidFailWithError(const QString &error, RSyncSearchController *) = 0;
    virtual void searchDidCancel(RSyncSearchController *) = 0;
};

class RSyncSearchController : public QObject, public SVCommandDelegate {
public:
    explicit RSyncSearchController(const SolvaneUserData &user, QObject *parent = nullptr);
    ~RSyncSearchController() override;

    void setDelegate(RSyncSearchControllerDelegate *delegate) { mDelegateObj = delegate; }
    void setExecutorPath(const QString &path) { mSVSExecutorPath = path; }
    void setPathRoot(const QString &path) { mRootPath = path; }
    QString rootPath() const { return mRootPath; }
    void setSearchKey(const QString &key) { mSearchkey = key; }
    QString searchKey() const { return mSearchkey; }
    void setParentFolderPath(const QString &path) { mParentFolder = path; }
    QString parentFolder() const { return mParentFolder; }
    void setSnapshotVersion(const QString &version) { mSnapshotVersion = version; }
    QString snapshotVersion() const { return mSnapshotVersion; }
    bool isRunning() const { return mIsRunning; }
    bool searchWasCancelled() const { return mSearchWasCancelled; }
    // Entries of the current listing; emptied when it has finished.
    QList<ListingEntry> fileList() const { return mFileList; }

    // The utility's arguments (after its path) for the current root and key.
    QStringList arguments() const;

    void startSearch();
    // Stops the listing; no end callback follows.
    void cancelSearch();

    // Listed lines into entries, handed to the delegate.
    void searchFileInOutput(const QStringList &lines);

    // SVCommandDelegate
    void getOutput(const QString &) override {}
    void getError(const QString &) override {}
    void onTaskCompletion() override {}
    void vornTaskFinished(SVCommandExcecuter *executer) override;
    void readOutPut(SVCommandExcecuter *executer) override;

private:
    void run();

    SolvaneUserData mUser;
    RSyncSearchControllerDelegate *mDelegateObj = nullptr;
    std::unique_ptr<SVCommandExcecuter> mCommandExe;
    QString mSVSExecutorPath;
    QString mRootPath = QStringLiteral("/");
    QString mSearchkey;
    QString mParentFolder;
    QString mSnapshotVersion;
    QList<ListingEntry> mFileList;
    bool mIsRunning = false;
    bool mSearchWasCancelled = false;
    // The folder the current listing's pieces are spooled into.
    std::unique_ptr<VornCommand::RunFolder> mSpool;
};
