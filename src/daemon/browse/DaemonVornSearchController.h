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
#include "vorn/VornSearchRun.h"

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

class DaemonVornSearchController : public QObject,
                                   public VornSearchRun<DaemonVornSearchController, DaemonVornSearchControllerDelegate> {
    Q_OBJECT
public:
    static constexpr bool kTypedRows = false;
    static constexpr bool kForgetsListAtEnd = false;

    explicit DaemonVornSearchController(QObject *parent = nullptr);
    ~DaemonVornSearchController() override;

    // The delegate, executor path, root, search key, trash flag, file list
    // and run state are the search run's (VornSearchRun.h).
    void setUser(const SolvaneUserData &user) { mUser = user; }
    const SolvaneUserData &userInfo() const { return mUser; }
    // The proxy option of the account's proxy settings ("" for none: the
    // utility is then told "--proxy=").
    void setProxyArgument(const QString &argument) { mProxyArgument = argument; }
    // A deduplicating account's search names the device whose backup it
    // searches; its trash flag applies only then.
    void setDeviceId(const QString &deviceId) { mDeviceId = deviceId; }
    // A folder as it was that many versions ago (0: as it is now); the
    // server then reports each file's current version.
    void setFolderVersion(qint64 version) { mFolderVersion = version; }
    // A deduplicating account's folder as the snapshot ending then holds it
    // (the end date as the utility takes it; empty: as it is now).
    void setSnapshotEndDate(const QString &end) { mSnapshotEnd = end; }

    void startSearch();
    void cancelSearch();
    // The argument list of a search with these secret files' paths.
    QStringList arguments(const QString &passwordFile, const QString &keyFile) const;

    // A run failed when its error output holds "svvorn error:".
    std::optional<QString> failureOf(SVCommandExcecuter *executer) const;

private:
    SolvaneUserData mUser;
    QString mProxyArgument;
    QString mDeviceId;
    qint64 mFolderVersion = 0;
    QString mSnapshotEnd;
};

} // namespace Daemon
