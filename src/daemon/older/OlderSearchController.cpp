/*
 * Searches a list of folders strictly one after another, with a fresh search object for each.
 * start() resets the counters and calls next(), which drops the old search, moves mIndex on and
 * starts a search of the kind the account's server type asks for. The search answers through a
 * relay: entries pass straight to the owner, while an end or a failure is posted to the event loop
 * before it has any effect. mIndex names the current folder in all these steps, and mCancelled
 * silences answers that arrive after cancel().
 */
#include "older/OlderSearchController.h"

#include "browse/DaemonVornSearchController.h"
#include "browse/RSyncSearchController.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QTimer>

// A folder's search callbacks, the same for both kinds of search, turned
// into this controller's steps.
template <class Search, class Delegate>
class OlderSearchController::RelayOf : public Delegate {
public:
    explicit RelayOf(OlderSearchController *owner) : mOwner(owner) {}
    void searchDidReceiveData(const QList<ListingEntry> &entries, Search *) override { mOwner->takeEntries(entries); }
    void searchDidFinishSuccessfully(Search *) override { mOwner->folderSearchedNow(); }
    void searchDidFailWithError(const QString &error, Search *) override { mOwner->folderFailed(error); }
    // Only the owner cancels a search, and it has stopped by then.
    void searchDidCancel(Search *) override {}

protected:
    OlderSearchController *mOwner;
};

class OlderSearchController::Relay : public RelayOf<Daemon::DaemonVornSearchController, Daemon::DaemonVornSearchControllerDelegate> {
public:
    using RelayOf::RelayOf;
};

class OlderSearchController::ClassicRelay : public RelayOf<RSyncSearchController, RSyncSearchControllerDelegate> {
public:
    using RelayOf::RelayOf;
};

// Names ending in a slash are folders and are left out, so both counts and the signal cover files
// alone. An answer holding nothing but folders emits no signal.
void OlderSearchController::takeEntries(const QList<ListingEntry> &entries)
{
    if (mCancelled)
        return;
    const QString folder = mFolders.at(mIndex);
    QList<ListingEntry> files;
    for (ListingEntry entry : entries) {
        const QString name = entry.value(QStringLiteral("FileName")).toString();
        if (name.endsWith(QLatin1Char('/')))
            continue;
        // A classic listing's names are below the listed folder.
        if (isClassic()) {
            if (name.isEmpty())
                continue;
            // With the folder "/home/a" and the listed name "b/c.txt", the entry handed on is
            // named "/home/a/b/c.txt".
            entry.insert(QStringLiteral("FileName"), folder + QLatin1Char('/') + name);
        }
        files << entry;
    }
    mInFolder += files.size();
    mFileCount += files.size();
    if (!files.isEmpty())
        emit entriesFound(folder, files);
}

void OlderSearchController::folderSearchedNow()
{
    // Later steps start from the event loop, not inside the search's own
    // callback.
    QTimer::singleShot(0, this, [this] {
        // cancel() may have run between the posting of this step and now.
        if (mCancelled)
            return;
        emit folderSearched(mFolders.at(mIndex), mInFolder);
        next();
    });
}

void OlderSearchController::folderFailed(const QString &error)
{
    QTimer::singleShot(0, this, [this, error] {
        if (mCancelled)
            return;
        // Cleared before the signal, because skipFailedFolder() does nothing while a run counts as
        // running. mIndex stays on the failed folder, so a skip goes on with the one after it.
        mRunning = false;
        emit failed(error, mFolders.at(mIndex));
    });
}

OlderSearchController::OlderSearchController(QObject *parent)
    : QObject(parent), mRelay(std::make_unique<Relay>(this)), mClassicRelay(std::make_unique<ClassicRelay>(this))
{
}

void OlderSearchController::nextClassic()
{
    mInFolder = 0;
    // The listing logs in with the account's rsync login at its server.
    SolvaneUserData login = mUser;
    if (!mUser.loggedUserName().isEmpty())
        login.setUserName(mUser.loggedUserName());
    if (!mUser.loggedPassword().isEmpty())
        login.setPassword(mUser.loggedPassword());
    if (login.vornServerIP().isEmpty())
        login.setVornServerIP(mUser.serverIP());
    mClassicSearch = new RSyncSearchController(login, this);
    mClassicSearch->setDelegate(mClassicRelay.get());
    mClassicSearch->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathRsync"))));
    // The folder may come with or without slashes at its ends: "home/a/" and "/home/a" both give
    // the parent folder "/home/a" and the path root "/home/a/".
    QString root = QDir::cleanPath(QLatin1Char('/') + mFolders.at(mIndex));
    mClassicSearch->setPathRoot(root + QLatin1Char('/'));
    mClassicSearch->setParentFolderPath(root);
    mClassicSearch->setSearchKey(QString());
    mClassicSearch->startSearch();
}

OlderSearchController::~OlderSearchController() { cancelSearches(); }

// The delegates go first, so that nothing a cancelled search still reports can reach the relays.
// That matters in the destructor too, where the relays are destroyed as members before the QObject
// base deletes its children.
void OlderSearchController::cancelSearches()
{
    if (mSearch) {
        mSearch->setDelegate(nullptr);
        mSearch->cancelSearch();
    }
    if (mClassicSearch) {
        mClassicSearch->setDelegate(nullptr);
        mClassicSearch->cancelSearch();
    }
}

void OlderSearchController::start(const QStringList &folders)
{
    if (mRunning)
        return;
    mFolders = folders;
    // next() counts up before it reads, so the first folder gets index 0. An empty list ends at
    // once, with finished emitted from inside start().
    mIndex = -1;
    mFileCount = 0;
    mCancelled = false;
    mRunning = true;
    next();
}

void OlderSearchController::next()
{
    if (mSearch) {
        mSearch->setDelegate(nullptr);
        mSearch->deleteLater();
        mSearch = nullptr;
    }
    if (mClassicSearch) {
        mClassicSearch->setDelegate(nullptr);
        mClassicSearch->deleteLater();
        mClassicSearch = nullptr;
    }
    if (++mIndex >= mFolders.size()) {
        // Cleared before the signal, so a slot on finished may call start() again.
        mRunning = false;
        emit finished();
        return;
    }
    if (isClassic()) {
        nextClassic();
        return;
    }
    mInFolder = 0;
    mSearch = new Daemon::DaemonVornSearchController(this);
    mSearch->setDelegate(mRelay.get());
    mSearch->setUser(mUser);
    mSearch->setExecutorPath(mExecutor);
    mSearch->setProxyArgument(mProxy);
    mSearch->setMSearchInTrash(mTrash);
    mSearch->setDeviceId(mDeviceId);
    mSearch->setFolderVersion(mFolderVersion);
    mSearch->setSnapshotEndDate(mSnapshotEnd);
    // The folder itself, with no key: everything it holds.
    QString root = mFolders.at(mIndex);
    // This search takes its root without leading slashes, "home/a" for "/home/a", unlike the
    // classic one above.
    while (root.startsWith(QLatin1Char('/')))
        root.remove(0, 1);
    mSearch->setPathRoot(root);
    mSearch->setSearchKey(QString());
    mSearch->startSearch();
}

// Works only between a failure and the next start. After a normal end mIndex equals the folder
// count, and after a cancel mCancelled is set, so both are turned away. mRunning is set at once
// rather than in the posted step: a second call is then ignored, and cancel() still takes effect
// before that step runs.
void OlderSearchController::skipFailedFolder()
{
    if (mRunning || mCancelled || mIndex < 0 || mIndex >= mFolders.size())
        return;
    mRunning = true;
    QTimer::singleShot(0, this, [this] {
        if (!mCancelled)
            next();
    });
}

// Does nothing once a folder has failed and was not skipped, since the run has already ended with
// failed. The signal is posted, so no slot runs inside the caller's cancel().
void OlderSearchController::cancel()
{
    if (!mRunning || mCancelled)
        return;
    mCancelled = true;
    mRunning = false;
    cancelSearches();
    QTimer::singleShot(0, this, [this] { emit cancelled(); });
}
