#include "older/OlderSearchController.h"

#include "browse/DaemonVornSearchController.h"
#include "browse/RSyncSearchController.h"
#include "platform/Paths.h"
#include "utility/HVLocalizedString.h"

#include <QDir>
#include <QTimer>

// The single search's callbacks, turned into this controller's steps.
class OlderSearchController::Relay : public Daemon::DaemonVornSearchControllerDelegate {
public:
    explicit Relay(OlderSearchController *owner) : mOwner(owner) {}
    void searchDidReceiveData(const QList<ListingEntry> &entries, Daemon::DaemonVornSearchController *) override
    {
        if (mOwner->mCancelled)
            return;
        QList<ListingEntry> files;
        for (const ListingEntry &entry : entries)
            if (!entry.value(QStringLiteral("FileName")).toString().endsWith(QLatin1Char('/')))
                files << entry;
        mOwner->mInFolder += files.size();
        mOwner->mFileCount += files.size();
        if (!files.isEmpty())
            emit mOwner->entriesFound(mOwner->mFolders.at(mOwner->mIndex), files);
    }
    void searchDidFinishSuccessfully(Daemon::DaemonVornSearchController *) override
    {
        // Later steps start from the event loop, not inside the search's
        // own callback.
        QTimer::singleShot(0, mOwner, [owner = mOwner] {
            if (owner->mCancelled)
                return;
            emit owner->folderSearched(owner->mFolders.at(owner->mIndex), owner->mInFolder);
            owner->next();
        });
    }
    void searchDidFailWithError(const QString &error, Daemon::DaemonVornSearchController *) override
    {
        QTimer::singleShot(0, mOwner, [owner = mOwner, error] {
            if (owner->mCancelled)
                return;
            owner->mRunning = false;
            emit owner->failed(error, owner->mFolders.at(owner->mIndex));
        });
    }
    void searchDidCancel(Daemon::DaemonVornSearchController *) override {}

private:
    OlderSearchController *mOwner;
};

// A classic listing's callbacks: its names are below the listed folder.
class OlderSearchController::ClassicRelay : public RSyncSearchControllerDelegate {
public:
    explicit ClassicRelay(OlderSearchController *owner) : mOwner(owner) {}
    void searchDidReceiveData(const QList<ListingEntry> &entries, RSyncSearchController *) override
    {
        if (mOwner->mCancelled)
            return;
        const QString folder = mOwner->mFolders.at(mOwner->mIndex);
        QList<ListingEntry> files;
        for (ListingEntry entry : entries) {
            const QString name = entry.value(QStringLiteral("FileName")).toString();
            if (name.isEmpty() || name.endsWith(QLatin1Char('/')))
                continue;
            entry.insert(QStringLiteral("FileName"), folder + QLatin1Char('/') + name);
            files << entry;
        }
        mOwner->mInFolder += files.size();
        mOwner->mFileCount += files.size();
        if (!files.isEmpty())
            emit mOwner->entriesFound(folder, files);
    }
    void searchDidFinishSuccessfully(RSyncSearchController *) override
    {
        QTimer::singleShot(0, mOwner, [owner = mOwner] {
            if (owner->mCancelled)
                return;
            emit owner->folderSearched(owner->mFolders.at(owner->mIndex), owner->mInFolder);
            owner->next();
        });
    }
    void searchDidFailWithError(const QString &error, RSyncSearchController *) override
    {
        QTimer::singleShot(0, mOwner, [owner = mOwner, error] {
            if (owner->mCancelled)
                return;
            owner->mRunning = false;
            emit owner->failed(error, owner->mFolders.at(owner->mIndex));
        });
    }
    // Only the owner cancels the listing, and it has stopped by then.
    void searchDidCancel(RSyncSearchController *) override {}
    // The listing runs once more by itself; the folder's search goes on.
    void searchDidRetry(RSyncSearchController *) override {}

private:
    OlderSearchController *mOwner;
};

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
    QString root = QDir::cleanPath(QLatin1Char('/') + mFolders.at(mIndex));
    mClassicSearch->setPathRoot(root + QLatin1Char('/'));
    mClassicSearch->setParentFolderPath(root);
    mClassicSearch->setSearchKey(QString());
    mClassicSearch->startSearch();
}

OlderSearchController::~OlderSearchController()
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
    // The folder itself, with no key: everything it holds.
    QString root = mFolders.at(mIndex);
    while (root.startsWith(QLatin1Char('/')))
        root.remove(0, 1);
    mSearch->setPathRoot(root);
    mSearch->setSearchKey(QString());
    mSearch->startSearch();
}

void OlderSearchController::cancel()
{
    if (!mRunning || mCancelled)
        return;
    mCancelled = true;
    mRunning = false;
    if (mSearch) {
        mSearch->setDelegate(nullptr);
        mSearch->cancelSearch();
    }
    if (mClassicSearch) {
        mClassicSearch->setDelegate(nullptr);
        mClassicSearch->cancelSearch();
    }
    QTimer::singleShot(0, this, [this] { emit cancelled(); });
}
