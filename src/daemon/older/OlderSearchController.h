#pragma once
// OlderSearchController: the search of the older job path's restores. It
// expands the folders of a restore set into their files, one folder after
// another, through the account's search run (Daemon::DaemonVornSearchController:
// the reply is spooled into a private 0700 folder of the run, the password
// and key reach the utility only as 0600 files).
//
// A classic account's folders are listed by the rsync-protocol utility
// instead (RSyncSearchController), with the same signals.
//
// Each folder's entries are handed on as they arrive; a run ends with
// exactly one of finished, failed (a folder whose search failed, unless the
// owner answers it with skipFailedFolder(): then the folders after it are
// searched as before) or cancelled (after cancel()).
//
// Threads: lives on the thread that starts it, whose event loop runs.
#include "model/SolvaneUserData.h"
#include "vorn/VornListingController.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace Daemon {
class DaemonVornSearchController;
}
class RSyncSearchController;

class OlderSearchController : public QObject {
    Q_OBJECT
public:
    explicit OlderSearchController(QObject *parent = nullptr);
    ~OlderSearchController() override;

    void setUser(const SolvaneUserData &user) { mUser = user; }
    void setExecutorPath(const QString &path) { mExecutor = path; }
    void setProxyArgument(const QString &argument) { mProxy = argument; }
    void setSearchInTrash(bool on) { mTrash = on; }
    // A deduplicating account's device (empty for other accounts).
    void setDeviceId(const QString &deviceId) { mDeviceId = deviceId; }
    // A folder-version restore: the folders as they were that many
    // versions ago.
    void setFolderVersion(qint64 version) { mFolderVersion = version; }
    // A deduplicating account's snapshot restore: its end date (empty for
    // none).
    void setSnapshotEndDate(const QString &end) { mSnapshotEnd = end; }

    void start(const QStringList &folders);
    void cancel();
    // After failed: the search goes on with the next folder (finished
    // when none is left), as if the failed one had held nothing.
    void skipFailedFolder();
    bool isRunning() const { return mRunning; }
    // Files found so far, over all folders.
    qint64 fileCount() const { return mFileCount; }

signals:
    void entriesFound(const QString &folder, const QList<ListingEntry> &entries);
    void folderSearched(const QString &folder, qint64 filesInFolder);
    void finished();
    void failed(const QString &error, const QString &folder);
    void cancelled();

private:
    template <class Search, class Delegate>
    class RelayOf;
    class Relay;
    class ClassicRelay;
    // A folder's search: its entries, its end, its failure.
    void takeEntries(const QList<ListingEntry> &entries);
    void folderSearchedNow();
    void folderFailed(const QString &error);
    void cancelSearches();
    void next();
    // Classic (rsync-protocol) accounts list each folder with a dry run.
    bool isClassic() const { return mUser.serverType() == AccountServerType::Rsync; }
    void nextClassic();

    SolvaneUserData mUser;
    QString mExecutor, mProxy, mDeviceId, mSnapshotEnd;
    qint64 mFolderVersion = 0;
    bool mTrash = false;
    QStringList mFolders;
    qsizetype mIndex = -1;
    qint64 mFileCount = 0, mInFolder = 0;
    bool mRunning = false;
    bool mCancelled = false;
    std::unique_ptr<Relay> mRelay;
    Daemon::DaemonVornSearchController *mSearch = nullptr;
    std::unique_ptr<ClassicRelay> mClassicRelay;
    RSyncSearchController *mClassicSearch = nullptr;
};
