#pragma once
// Daemon::DaemonVornSearchController: the daemon's one-shot search of the online
// storage (restore, repository and database-download flows), for one
// account record of its own. Entries carry "FileName", "VersionInfo",
// "FileSize", "FileModificationDate", "ThumbnailStatus", "InTrash" and
// "RefId" (an entry ends before the first value its line lacks); every row
// whose name ends with "/" (a folder) is left out.
//
// The reply is spooled in pieces into a fresh private folder of this run
// (0700, removed at the end), each piece parsed and handed on as it comes;
// the password and key reach the utility only as the paths of 0600 files.
// A run ends with exactly one of searchDidFinishSuccessfully,
// searchDidFailWithError ("svvorn error:" in the error text) or
// searchDidCancel (after cancelSearch).
//
// Named apart from the application's `VornSearchController`, whose runs
// take the signed-in account and its shared file registry: this one runs
// for any account record and profile the daemon serves.
//
// Threads: the controller lives on the thread that starts it, whose event
// loop runs; the delegate is called there.
#include "model/SolvaneUserData.h"
#include "processes/SVCommandExcecuter.h"
#include "utility/SecretFiles.h"
#include "vorn/VornCommandSupport.h"
#include "vorn/VornListingController.h"

#include <QObject>

#include <memory>

namespace Daemon {

class DaemonVornSearchController;

class DaemonVornSearchControllerDelegate {
public:
    virtual ~DaemonVornSearchControllerDelegate() = default;
    virtual void searchDidStart(DaemonVornSearchController *) {}
    virtual void searchDidReceiveData(const QList<ListingEntry> &entries, DaemonVornSearchController *) = 0;
    virtual void searchDidFinishSuccessfully(DaemonVornSearchController *) = 0;
    virtual void searchDidFailWithError(const QString &error, DaemonVornSearchController *) = 0;
    virtual void searchDidCancel(DaemonVornSearchController *) = 0;
};

class DaemonVornSearchController : public QObject, public SVCommandDelegate {
    Q_OBJECT
public:
    explicit DaemonVornSearchController(QObject *parent = nullptr);
    ~DaemonVornSearchController() override;

    void setDelegate(DaemonVornSearchControllerDelegate *delegate) { mDelegateObj = delegate; }
    void setUser(const SolvaneUserData &user) { mUser = user; }
    const SolvaneUserData &userInfo() const { return mUser; }
    void setExecutorPath(const QString &path) { mSVSExecutorPath = path; }
    void setPathRoot(const QString &path) { mRootPath = path; }
    QString rootPath() const { return mRootPath; }
    void setSearchKey(const QString &key) { mSearchkey = key; }
    void setMSearchInTrash(bool on) { mSearchInTrash = on; }
    // The proxy option of the account's proxy settings ("" for none).
    void setProxyArgument(const QString &argument) { mProxyArgument = argument; }
    QList<ListingEntry> fileList() const { return mFileList; }
    bool isRunning() const { return mIsRunning; }
    bool searchWasCancelled() const { return mSearchWasCancelled; }

    void startSearch();
    void cancelSearch();
    // The argument list of a search with these secret files' paths.
    QStringList arguments(const QString &passwordFile, const QString &keyFile) const;
    void parseSearchOutput(const QStringList &lines);

    void vornTaskFinished(SVCommandExcecuter *executer) override;
    void readOutPut(SVCommandExcecuter *executer) override;
    void getOutput(const QString &) override {}
    void getError(const QString &) override {}
    void onTaskCompletion() override {}

private:
    DaemonVornSearchControllerDelegate *mDelegateObj = nullptr;
    SolvaneUserData mUser;
    QString mSVSExecutorPath;
    SVCommandExcecuter *mCommandExe;
    QList<ListingEntry> mFileList;
    bool mIsRunning = false;
    bool mSearchWasCancelled = false;
    QString mRootPath = QStringLiteral("/");
    QString mSearchkey;
    bool mSearchInTrash = false;
    QString mProxyArgument;
    std::unique_ptr<VornCommand::RunFolder> mSpool;
    std::unique_ptr<SecretFiles> mSecrets;
};

} // namespace Daemon
