/*
 * Searches a local catalogue on background threads and passes what it finds to a delegate. A start
 * method opens a catalogue wrapper, raises mIsRunning and lets run() put the query on a thread;
 * the outcome comes back through queryFinishedWithOutput or queryFailedWithError. A flag already
 * lowered by then turns the outcome into a cancel. When the query fails and the delegate answers
 * for failed connections, a walk over the drive's folder structure takes its place and sends its
 * results in batches. mLock guards the wrapper and the file list, mSearchLock the walk's pending
 * batch, mThreadsLock the thread list.
 */
#include "catalogue/LocalCatalogueSearch.h"
#include "registries/FileRegistry.h"

#include "catalogue/CatalogueSupport.h"
#include "user/User.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

// The folder directly below each device folder under which the walk expects the stored files;
// didFoundFile drops it from the names it reports.
const char *const kStructureFolder = "6D8E774E749";

QString fill(const QString &templ, const QStringList &values) { return FileRegistry::fillPlaceholders(templ, values); }

} // namespace

LocalCatalogueSearch::LocalCatalogueSearch() = default;

// Asks a walk to stop, then joins until no thread is left. One pass is not enough, because a
// failing query being joined can start the walk's thread. The list is swapped out so that the join
// happens without mThreadsLock, which startThread needs. The object must not be destroyed on one
// of its own threads, since a thread cannot join itself.
LocalCatalogueSearch::~LocalCatalogueSearch()
{
    mStopWalk = true;
    for (;;) {
        std::vector<std::thread> threads;
        {
            QMutexLocker lock(&mThreadsLock);
            threads.swap(mThreads);
        }
        if (threads.empty())
            break;
        for (std::thread &t : threads)
            t.join();
    }
}

void LocalCatalogueSearch::startThread(std::function<void()> work)
{
    QMutexLocker lock(&mThreadsLock);
    mThreads.emplace_back(std::move(work));
}

// Keeps two forms: "a*b" stays as typed for the queries and for splitting into the walk's keys,
// and becomes "a%b" in mSearchKey.
void LocalCatalogueSearch::setLocalSearchKey(const QString &key)
{
    mTypedKey = key;
    mSearchKey = QString(key).replace(QLatin1Char('*'), QLatin1Char('%'));
}

// Holds query results only; batches from the folder walk go to the delegate and are not added
// here.
QVariantList LocalCatalogueSearch::fileList() const
{
    QMutexLocker lock(&mLock);
    return mFileList;
}

QString LocalCatalogueSearch::catalogueFolder(bool restoreSource, bool withDevice) const
{
    const AppFileCode code = restoreSource ? AppFileCode::LDBLocalFolderOfRestoreSource : AppFileCode::LDBLocalFolder;
    // Without a delegate there is no device id to ask for, so the account's own catalogue folder
    // is used even for a deduplicating account.
    if (withDevice && HVUtility::isDedupServer() && mDelegate)
        return Catalogue::deviceCatalogueFolderFor(code, mDelegate->mRestoreDeviceId());
    return Catalogue::catalogueFolderFor(code);
}

void LocalCatalogueSearch::open(bool restoreSource, bool withDevice)
{
    auto wrapper = std::make_shared<LocalSVDatabaseWrapper>();
    wrapper->initializeDatabaseAtPath(catalogueFolder(restoreSource, withDevice), User::sharedUser()->UserName(), true);
    wrapper->setDelegate(this);
    // The new wrapper is set up before the lock is taken, so other threads see either the old one
    // or one that already has its delegate.
    QMutexLocker lock(&mLock);
    if (mFileSearchDbQuery)
        mFileSearchDbQuery->closeDatabase();
    mFileSearchDbQuery = wrapper;
}

// Needs a preceding open(), as the wrapper is dereferenced without a test. The thread holds its
// own shared reference, so the object outlives a replacement or closeFileSearchDBQuery during the
// query.
void LocalCatalogueSearch::run(std::function<void(LocalSVDatabaseWrapper &)> query)
{
    std::shared_ptr<LocalSVDatabaseWrapper> wrapper;
    {
        QMutexLocker lock(&mLock);
        wrapper = mFileSearchDbQuery;
    }
    startThread([wrapper, query = std::move(query)] { query(*wrapper); });
    if (mDelegate)
        mDelegate->searchDidStart(this);
}

void LocalCatalogueSearch::startLocalSearch()
{
    Catalogue::trace(QStringLiteral("startLocalSearch mSearchkey %1 mRootPath %2").arg(mSearchKey, mRootPath));
    const QString drive = SVSupportFileManager::svFileManager()->restoreDestinationDrive();
    if (drive.isEmpty() || !QFileInfo(drive).isDir()) {
        if (mDelegate)
            mDelegate->searchDidFailWithError(QStringLiteral("The restore source drive is not connected"), this);
        return;
    }
    // Raised before the query starts, because a result that arrives with the flag down is reported
    // as a cancel.
    mIsRunning = true;
    open(true, true);
    // The lambdas capture this copy, so the query thread does not read mRootPath while it may be
    // changing.
    const QString root = mRootPath;
    if (opType == kOneItem) {
        run([root](LocalSVDatabaseWrapper &w) { w.searchEncryptedNameForPath(root); });
    } else if (opType == kAllInsideFolder) {
        run([root](LocalSVDatabaseWrapper &w) { w.searchEncryptedNameInsidePath(root); });
    } else {
        CatalogueQuery q{{QStringLiteral("SearchKey"), mTypedKey}, {QStringLiteral("PathRootForSearch"), root}};
        if (isContextualMenuLocalSearch)
            q.insert(QStringLiteral("isContextualMenuSearch"), QStringLiteral("YES"));
        run([q](LocalSVDatabaseWrapper &w) { w.searchForKeyInsidePath(q); });
    }
}

// Unlike startLocalSearch, this reads the LDBLocalFolder catalogue, does not check the drive first
// and stays with the account's folder, not the device's.
void LocalCatalogueSearch::startSearchForLocalRestore()
{
    mIsRunning = true;
    open(false, false);
    const QString root = mRootPath;
    if (opType == kOneItem) {
        run([root](LocalSVDatabaseWrapper &w) { w.searchEncryptedNameForPath(root); });
    } else if (opType == kAllInsideFolder && isFolderVersionRestore) {
        // The version travels as text, so 3 becomes "3". It counts only for kAllInsideFolder; a
        // kOneItem search ignores it.
        const CatalogueQuery q{{QStringLiteral("RootPath"), root},
                               {QStringLiteral("folderVersionInfo"), QString::number(folderVersion)}};
        run([q](LocalSVDatabaseWrapper &w) { w.searchEncryptedNameInsidePathForFolderVersion(q); });
    } else if (opType == kAllInsideFolder) {
        run([root](LocalSVDatabaseWrapper &w) { w.searchEncryptedNameInsidePath(root); });
    } else {
        const CatalogueQuery q{{QStringLiteral("SearchKey"), mTypedKey}, {QStringLiteral("PathRootForSearch"), root}};
        run([q](LocalSVDatabaseWrapper &w) { w.searchForKeyInsidePath(q); });
    }
}

void LocalCatalogueSearch::startLocalSearchForFiles(const QVariantMap &namesByFolder)
{
    open(true, true);
    mIsRunning = true;
    run([namesByFolder](LocalSVDatabaseWrapper &w) { w.searchEncryptedNameForPaths(namesByFolder); });
}

// Differs from startLocalSearchForFiles only in the catalogue it opens: LDBLocalFolder instead of
// the restore source's.
void LocalCatalogueSearch::startSearchForFiles(const QVariantMap &namesByFolder)
{
    open(false, true);
    mIsRunning = true;
    run([namesByFolder](LocalSVDatabaseWrapper &w) { w.searchEncryptedNameForPaths(namesByFolder); });
}

void LocalCatalogueSearch::closeFileSearchDBQuery()
{
    QMutexLocker lock(&mLock);
    if (mFileSearchDbQuery)
        mFileSearchDbQuery->closeDatabase();
    mFileSearchDbQuery.reset();
}

void LocalCatalogueSearch::queryFinishedWithOutput(const QVariant &output)
{
    if (mDelegate && mDelegate->answersConnectionFailed())
        mDelegate->setMIsDBConnectionFailed(false);
    // The exchange reads and lowers the flag in one step, so one outcome cannot be delivered
    // twice. mLock is released before the delegate is called, which lets the delegate call
    // fileList() without a deadlock.
    if (mIsRunning.exchange(false)) {
        const QVariantList entries = output.toList();
        {
            QMutexLocker lock(&mLock);
            mFileList += entries;
        }
        if (mDelegate) {
            mDelegate->searchDidReceiveData(entries, this);
            mDelegate->searchDidFinishSuccessfully(this);
        }
    } else if (mDelegate) {
        mDelegate->searchDidCancel(this);
    }
    if (!mKeepsCatalogueOpen)
        closeFileSearchDBQuery();
}

void LocalCatalogueSearch::queryFailedWithError(const QString &error)
{
    const bool running = mIsRunning.load();
    if (running && mDelegate && mDelegate->answersConnectionFailed()) {
        mDelegate->setMIsDBConnectionFailed(true);
        // mIsRunning stays up here, since the walk tests it before it hands over a batch.
        startThread([this] { performSearchUsingTempFolderStructure(); });
    } else if (mDelegate) {
        mIsRunning = false;
        if (running)
            mDelegate->searchDidFailWithError(error, this);
        else
            mDelegate->searchDidCancel(this);
    }
    closeFileSearchDBQuery();
}

void LocalCatalogueSearch::willAddFolderToDelete(const QString &folder)
{
    if (!folder.isEmpty() && mDelegate)
        mDelegate->addFolderToDelete(folder);
}

void LocalCatalogueSearch::performSearchUsingTempFolderStructure()
{
    mSearchKeys.clear();
    const QString drive = SVSupportFileManager::svFileManager()->destinationDrive();
    const QString user = User::sharedUser()->UserName();
    const QString templ = HVLocalizedString(QStringLiteral("TempStructureFolder"));
    // Everything before the device's placeholder is the root of the devices.
    const qsizetype deviceAt = fill(templ, {drive, user}).indexOf(QLatin1String("%@"));
    // With a template such as "%@/%@/%@/S", drive "/d" and user "u", the filled text is
    // "/d/u/%@/S" and the root becomes "/d/u".
    mWalkDeviceRoot = QDir::cleanPath(fill(templ, {drive, user}).left(deviceAt));
    QStringList folders;
    if (mIsGlobalSearch) {
        // "rep*24" gives the keys "rep" and "24". A lone "*" leaves the list empty, which matches
        // every file.
        if (mTypedKey != QLatin1String("*") && mSearchKey != QLatin1String("%"))
            mSearchKeys = mTypedKey.contains(QLatin1Char('*')) ? mTypedKey.split(QLatin1Char('*'), Qt::SkipEmptyParts)
                                                              : QStringList{mTypedKey};
        for (const QString &device : QDir(mWalkDeviceRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // LDBNEW holds the per-device catalogues of deduplicating accounts and is not itself a
            // device.
            if (device != QLatin1String("LDBNEW"))
                folders << fill(templ, {drive, user, device});
        }
    } else {
        // Here the typed key is a path: "/pc/a/b" walks "a/b" inside the structure folder of
        // device "pc". No search keys are set, so every file below counts. A key without any
        // component walks nothing and ends as an empty success.
        const QStringList parts = mTypedKey.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!parts.isEmpty()) {
            QString f = fill(templ, {drive, user, parts.first()});
            if (parts.size() > 1)
                f += QLatin1Char('/') + parts.mid(1).join(QLatin1Char('/'));
            folders << f;
        }
    }
    {
        QMutexLocker lock(&mSearchLock);
        mSearchListingResult.clear();
    }
    mStopWalk = false;
    for (const QString &folder : std::as_const(folders)) {
        // Hidden files are included; linked folders are not entered, because FollowSymlinks is not
        // given.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext() && !mStopWalk)
            didFoundFile(it.next());
        // No finish is reported after a stop; didFoundFile has already told the delegate when a
        // cancel caused it.
        if (mStopWalk)
            return;
    }
    didEndCalculation();
}

void LocalCatalogueSearch::didFoundFile(const QString &path)
{
    // <device root>/<device>/6D8E774E749/<path below> -> /<device>/<path below>
    const QStringList parts = QDir(mWalkDeviceRoot).relativeFilePath(path).split(QLatin1Char('/'));
    // "pc/6D8E774E749/docs/a.txt" passes and becomes "/pc/docs/a.txt"; anything outside the
    // structure folder is ignored.
    if (parts.size() < 3 || parts.at(1) != QLatin1String(kStructureFolder))
        return;
    const QString name = QLatin1Char('/') + parts.first() + QLatin1Char('/') + parts.mid(2).join(QLatin1Char('/'));
    QMutexLocker lock(&mSearchLock);
    if (mSearchKeys.isEmpty()) {
        mSearchListingResult << ListingEntry{{QStringLiteral("FileName"), name}};
    } else {
        // Keys match what the user sees, not the folders above the device.
        for (const QString &key : std::as_const(mSearchKeys)) {
            // A plain, case-sensitive substring test.
            if (name.contains(key))
                mSearchListingResult << ListingEntry{{QStringLiteral("FileName"), name}};
        }
    }
    // The running flag is looked at only once 20 entries are waiting, so a cancel takes effect at
    // the next full batch.
    if (mSearchListingResult.size() < 20)
        return;
    if (mIsRunning) {
        const QVariantList batch = mSearchListingResult;
        mSearchListingResult.clear();
        // Called with mSearchLock held, so the delegate must not re-enter code that takes this
        // lock.
        if (mDelegate)
            mDelegate->searchDidReceiveData(batch, this);
    } else {
        mStopWalk = true;
        if (mDelegate)
            mDelegate->searchDidCancel(this);
        // Released first so that mSearchLock is not held while closeFileSearchDBQuery waits for
        // mLock.
        lock.unlock();
        closeFileSearchDBQuery();
    }
}

// Sends the last batch, which is too small for didFoundFile to have sent, and then the finish, so
// the delegate has all data before it hears of the end.
void LocalCatalogueSearch::didEndCalculation()
{
    {
        QMutexLocker lock(&mSearchLock);
        if (!mSearchListingResult.isEmpty()) {
            const QVariantList rest = mSearchListingResult;
            mSearchListingResult.clear();
            if (mDelegate)
                mDelegate->searchDidReceiveData(rest, this);
        }
    }
    if (mDelegate)
        mDelegate->searchDidFinishSuccessfully(this);
}
