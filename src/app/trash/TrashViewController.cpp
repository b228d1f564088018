#include "TrashViewController.h"
#include "protocol/EngineFailure.h"

#include "ClassicAccountSearch.h"
#include "LocalDeviceSearch.h"

#include "RemoteViewController.h"
#include "RestoreSetFiles.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "utility/AlertAsker.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QUrl>

namespace {

void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

const QString kSearchingTrash = QStringLiteral("Searching in Trash...");
const QString kSearchingAccount = QStringLiteral("Searching...");
const QString kNotFound = QStringLiteral("Items not found");

QString itemWord(qsizetype n)
{
    return n < 2 ? QStringLiteral("item") : QStringLiteral("items");
}

} // namespace

bool TrashViewHooks::showHiddenFiles() const { return HVUtility::ShowHiddenFilesKey(); }
bool TrashViewHooks::isVornUser() const { return User::sharedUser()->isVornUser(); }
bool TrashViewHooks::isDefaultKey() const { return User::sharedUser()->isDefaultKey(); }
QString searchTitleMachineName()
{
    // The stored computer folder name as it stands, even an empty one; the
    // machine's name only when the account has none stored.
    return HVUtility::mpcName().mid(1);
}

QString TrashViewHooks::machineName() const { return searchTitleMachineName(); }

TrashViewController::TrashViewController(QObject *parent)
    : QObject(parent)
{
    setSearch(std::make_unique<VornTrashSearch>());
    mRecorder.setMirrorsOnline(false);
    mFetchVersions = [this](const QString &path) { fetchVersionsWithUtility(path); };
    // A deduplicating account's found items are on the browsed device.
    mShare.setDeviceField([this] {
        if (!HVUtility::isDedupServer() || !mRestore)
            return QString();
        return ShareLinkRequest::deviceField(mRestore->devices()->restoreNickName(), mRestore->devices()->restoreDeviceId());
    });
}

TrashViewController::~TrashViewController()
{
    if (mSearch)
        mSearch->setDelegate(nullptr);
}

void TrashViewController::setSearch(std::unique_ptr<VornTrashSearch> search)
{
    if (mSearch)
        mSearch->setDelegate(nullptr);
    mSearch = std::move(search);
    if (mSearch) {
        mSearch->setDelegate(this);
        mSearch->setInTrash(!mAccountSearch);
    }
}

void TrashViewController::setAccountSearch(bool on)
{
    mAccountSearch = on;
    if (mSearch)
        mSearch->setInTrash(!on);
}

void TrashViewController::setRestoreBrowser(RemoteViewController *restore)
{
    if (mRestore)
        disconnect(mRestore, nullptr, this, nullptr);
    mRestore = restore;
    if (mRestore)
        connect(mRestore, &RemoteViewController::changed, this, &TrashViewController::watchRestore);
}

void TrashViewController::alert(const QString &message, const QString &title)
{
    AlertAsker *a = mAsker ? mAsker : AlertAsker::installed();
    if (a)
        a->ask(message, title, QStringLiteral("OK"));
}

QString TrashViewController::machineTitle() const
{
    return QStringLiteral("[My Solvane: %1 ]").arg(mHooks->machineName());
}

QString TrashViewController::locationTitle() const
{
    // Only the account's search results say where they were found; a
    // classic account's search has no such place.
    if (!mAccountSearch || !mHooks->isVornUser())
        return QString();
    if (mLocalSearch)
        return mRestore && mRestore->localSource() ? QStringLiteral("[Location: %1]").arg(mRestore->localVolume())
                                                   : QString();
    return QStringLiteral("[Location: Online Account]");
}

// ---- Search and pages --------------------------------------------------------------

void TrashViewController::initializers()
{
    cancelSearch();
    mSearchResult.clear();
    mPageEntries.clear();
    mLastRefId.clear();
    mCurrRefId.clear();
    xAttrCount = 0;
    mCheckAll = 0;
    mCount.clear();
    mOperation.clear();
    mPlaceholder = false;
    mVersionShown = false;
    mVersions.clear();
    mSearch->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    emit rowsChanged();
    emit changed();
}

void TrashViewController::cancelSearch()
{
    if (mSearch->isRunning())
        mSearch->cancelSearch();
}

void TrashViewController::searchforPath(const QString &key, const QString &root)
{
    if (key.isEmpty())
        return;
    cancelSearch();
    removeVersionView();
    mSearchResult.clear();
    mPageEntries.clear();
    // A new search is a new page: an earlier operation's outcome ("Deleted
    // successfully", "1 item moved successfully", "No items selected") was
    // about rows that are gone. Only the reload an operation starts itself
    // keeps it.
    mNoItem.clear();
    mNoItemShown = false;
    mListingFailure.clear();
    emit rowsChanged();
    startAnimation();
    mOperation = mAccountSearch ? kSearchingAccount : kSearchingTrash;
    // The search field of a Restore tab that browses a local backup device
    // searches that device's catalogue (no root); the account otherwise.
    const bool local = mAccountSearch && root.isEmpty() && mHooks->isVornUser();
    // A classic account has no search command: its search lists the
    // account through the rsync-protocol utility.
    const bool classic = mAccountSearch && !mHooks->isVornUser();
    const bool isClassic = dynamic_cast<ClassicAccountSearch *>(mSearch.get()) != nullptr;
    if (local != mLocalSearch || classic != isClassic) {
        mLocalSearch = local;
        if (local || classic || isClassic || dynamic_cast<LocalDeviceSearch *>(mSearch.get()))
            setSearch(classic ? std::unique_ptr<VornTrashSearch>(std::make_unique<ClassicAccountSearch>())
                      : local ? std::unique_ptr<VornTrashSearch>(std::make_unique<LocalDeviceSearch>())
                              : std::make_unique<VornTrashSearch>());
        mSearch->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    }
    mSearch->setSearchKey(key);
    mSearch->setPathRoot(root);
    if (auto *device = dynamic_cast<LocalDeviceSearch *>(mSearch.get())) {
        device->setContextualMenuSearch(local && std::exchange(mContextualMenuLocalSearch, false));
        device->setDeviceFolder(mRestore ? mRestore->localDeviceFolder() : QString());
    }
    mContextualMenuLocalSearch = false;
    mPageControlShown = false;
    if (mHooks->isVornUser() && !local) {
        mPageControlShown = true;
        mPrevEnabled = false;
        mNextEnabled = true;
        mSearch->deleteArchives();
        mCurrRefId = mLastRefId = QStringLiteral("0");
        xAttrCount = 0;
        mCheckAll = 0;
    }
    trace(QStringLiteral("%1 search of %2 below %3").arg(mAccountSearch ? QStringLiteral("Account") : QStringLiteral("Trash"), key, root));
    mSearch->startPaginationSearch();
    // The destination is the Restore tab's, as stored for the account.
    if (mRestore)
        mRestore->setRestoreDestinationUI();
    emit changed();
}

void TrashViewController::searchDidStart()
{
    mNoItemShown = false;
    mPlaceholder = false;
    mCount.clear();
    // An earlier listing failure no longer holds; an operation's outcome
    // stays.
    if (!mListingFailure.isEmpty() && mNoItem == mListingFailure)
        mNoItem.clear();
    mListingFailure.clear();
    emit changed();
}

bool TrashViewController::isSkipped(const ListingEntry &entry, bool showHidden)
{
    const QString name = entry.value(QStringLiteral("FileName")).toString();
    if (name.endsWith(QLatin1String(".idxlist")))
        return true;
    return !showHidden && name.section(QLatin1Char('/'), -1).startsWith(QLatin1Char('.'));
}

FileSystemNode TrashViewController::nodeFor(const ListingEntry &entry)
{
    const QString date = entry.value(QStringLiteral("FileModificationDate")).toString();
    QDateTime when = QLocale::c().toDateTime(date, QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    // A local drive's catalogue keeps the shown form already.
    if (!when.isValid())
        when = QLocale::c().toDateTime(date, QStringLiteral("MM/dd/yyyy HH:mm:ss"));
    // The size text is made from the number: the reply carries it as text.
    bool sized = false;
    const qint64 bytes = entry.value(QStringLiteral("FileSize")).toString().toLongLong(&sized);
    // A folder row of an account search is typed "D" or ends with "/".
    const QString name = entry.value(QStringLiteral("FileName")).toString();
    const bool folder = entry.value(QStringLiteral("FileType")).toString() == QLatin1String("D") || name.endsWith(QLatin1Char('/'));
    // A folder row whose size is "-" (the server does not size folders)
    // shows the dash.
    const QString sizeText = entry.value(QStringLiteral("FileSize")).toString();
    const bool dashedFolder = folder && sizeText == QLatin1String("-");
    FileSystemNode node(name,
                        sized ? HVUtility::formatedFileSizeForOutlineView(bytes) : dashedFolder ? sizeText : QString(),
                        when.isValid() ? QLocale::c().toString(when, QStringLiteral("MM/dd/yyyy HH:mm:ss")) : QString(),
                        !folder, entry.value(QStringLiteral("VersionInfo")).toString());
    node.mSize = bytes;
    node.checkBoxState = 0;
    // A backup drive's row names its stored file (its versions are asked by it).
    node.mpcName = entry.value(QStringLiteral("mpcName")).toString();
    node.folderID = entry.value(QStringLiteral("folderID")).toString();
    node.encFileName = entry.value(QStringLiteral("encFilename")).toString();
    return node;
}

void TrashViewController::searchDidReceiveData(const QList<ListingEntry> &entries)
{
    if (!mSearch->isRunning())
        return;
    const bool showHidden = mHooks->showHiddenFiles();
    for (const ListingEntry &entry : entries) {
        // The next page starts after the last row received, skipped or
        // not: a page of skipped rows alone must not be fetched again.
        mCurrRefId = entry.value(QStringLiteral("RefId")).toString();
        if (isSkipped(entry, showHidden)) {
            ++xAttrCount;
            continue;
        }
        mSearchResult.append(nodeFor(entry));
        mPageEntries.append(entry);
    }
    if (!mSearchResult.isEmpty())
        mCount = QStringLiteral("%1 %2 found").arg(mSearchResult.size()).arg(itemWord(mSearchResult.size()));
    emit rowsChanged();
    emit changed();
}

void TrashViewController::searchDidFinishSuccessfully()
{
    trace(QStringLiteral("Search page %1 finished: %2 rows, %3 left out")
              .arg(mSearch->currentPage())
              .arg(mSearchResult.size())
              .arg(xAttrCount));
    mNoItemShown = true;
    // A local device's search has no pages: all its rows came at once.
    const bool vorn = mHooks->isVornUser() && !mLocalSearch;
    if (!mSearchResult.isEmpty()) {
        if (vorn) {
            mOperation.clear();
            showPageCount();
        } else {
            mCount = QStringLiteral("%1 %2 found").arg(mSearchResult.size()).arg(itemWord(mSearchResult.size()));
        }
        // A drive's rows come folder by folder: shown grouped by their
        // parent folder.
        if (mLocalSearch)
            std::stable_sort(mSearchResult.begin(), mSearchResult.end(), [](const FileSystemNode &a, const FileSystemNode &b) {
                return a.compareParentFolderPath(b) < 0;
            });
        if (vorn) {
            const qint64 seen = mSearchResult.size() + xAttrCount;
            if (seen < kPageRows) {
                mSearch->setShouldContinue(false);
                mNextEnabled = false;
            } else if (seen == kPageRows) {
                mSearch->setShouldContinue(true);
            }
            mSearch->archivePage(mPageEntries, mLastRefId.toLongLong());
        }
    } else if (vorn && xAttrCount == kPageRows) {
        // A full page of skipped rows alone is not the end of the trash:
        // the same page goes on after it.
        fetchRowsAfter(mCurrRefId);
        emit changed();
        return;
    } else {
        if (mSearch->currentPage() > 0) {
            // The empty page is no page: the one before is the last.
            mSearch->setCurrentPage(mSearch->currentPage() - 1);
            mSearch->setMaxPage(mSearch->currentPage());
            fetchFromFileOrServer(mSearch->currentPage());
            mNextEnabled = false;
        } else {
            mPrevEnabled = mNextEnabled = false;
            mOperation = kNotFound;
            mPlaceholder = true;
        }
        mSearch->setShouldContinue(false);
    }
    emit rowsChanged();
    stopAnimation();
    // The status of an empty trash stays once the spinner stops.
    if (mPlaceholder)
        mOperation = kNotFound;
    emit changed();
}

void TrashViewController::searchDidFailWithError(const QString &error)
{
    trace(QStringLiteral("Trash search failed: %1").arg(error));
    mNoItemShown = true;
    stopAnimation();
    // Each phrase the text holds is answered, in this order: one text may
    // both cancel the account and refuse the key.
    const EngineFailure failure = EngineFailure::read(error);
    bool answered = false;
    if (failure.mentions(FailureKind::AccountCancelled)) {
        mHooks->logOutOnAccountCancel();
        answered = true;
    }
    if (failure.mentions(FailureKind::DeviceMissing)) {
        mHooks->checkForDevicesAndShowAdoptWindow(false);
        answered = true;
    }
    if (failure.mentions(FailureKind::EncryptionVerification)) {
        mHooks->showEncryptionVerificationFailed();
        answered = true;
    }
    if (failure.mentions(FailureKind::DeviceDeleted)) {
        mHooks->performLogoutOnComputerDelete();
        answered = true;
    }
    // An empty page here means the listing failed, not that nothing is
    // there: say so where the outcome shows, in the page's own words.
    if (!answered) {
        mNoItem = mListingFailure = mAccountSearch ? searchFailureText(error) : listingFailureText(error);
        ++mNoItemSerial;
    }
    emit changed();
}

static QString failureReason(const QString &reason)
{
    QString why = reason.trimmed();
    if (why.contains(QLatin1String("unauthorized user")))
        why = QStringLiteral("Unexpected error");
    return why.isEmpty() ? QStringLiteral("no reply from the server") : why;
}

QString TrashViewController::listingFailureText(const QString &reason)
{
    return QStringLiteral("Unable to list the trash. Reason: %1").arg(failureReason(reason));
}

QString TrashViewController::searchFailureText(const QString &reason)
{
    return QStringLiteral("Unable to search. Reason: %1").arg(failureReason(reason));
}

void TrashViewController::searchDidCancel()
{
    mNoItemShown = true;
    // A stopped search shows none of its rows: they were never all there.
    mSearchResult.clear();
    mPageEntries.clear();
    checkAllButtonState();
    emit rowsChanged();
    stopAnimation();
    emit changed();
}

void TrashViewController::navigateContent(int tag)
{
    if (mSearch->isRunning())
        return;
    const int n = mSearch->currentPage();
    if (!mSearch->shouldContinue() && tag == 1 && n == mSearch->maxPage()) {
        mNextEnabled = false;
        emit changed();
        return;
    }
    mCheckAll = 0;
    startAnimation();
    mOperation = mAccountSearch ? kSearchingAccount : kSearchingTrash;
    mCount.clear();
    if (tag == 1) {
        mPrevEnabled = true;
        mSearch->setCurrentPage(n + 1);
        if (n >= mSearch->maxPage())
            mSearch->setMaxPage(n + 1);
        fetchFromFileOrServer(n + 1);
    } else if (n < 1) {
        mPrevEnabled = false;
        stopAnimation();
        mOperation.clear();
        showPageCount();
    } else {
        if (mSearch->maxPage() >= n)
            mNextEnabled = true;
        mSearch->setCurrentPage(n - 1);
        fetchFromFileOrServer(n - 1);
    }
    emit changed();
}

void TrashViewController::setRowsFromArchive(const QVariantMap &archive)
{
    mSearchResult.clear();
    mPageEntries.clear();
    const QVariantList rows = archive.isEmpty() ? QVariantList() : archive.first().toList();
    for (const QVariant &row : rows) {
        mPageEntries.append(row.toMap());
        mSearchResult.append(nodeFor(row.toMap()));
    }
}

void TrashViewController::fetchFromFileOrServer(int index)
{
    if (std::optional<QVariantMap> archive = mSearch->loadArchive(index)) {
        setRowsFromArchive(*archive);
        mCheckAll = 0;
        showPageCount();
        stopAnimation();
        emit rowsChanged();
        emit changed();
        return;
    }
    fetchRowsAfter(mCurrRefId);
}

void TrashViewController::fetchRowsAfter(const QString &refId)
{
    mLastRefId = refId;
    mSearchResult.clear();
    mPageEntries.clear();
    // Each page decides on its own skipped rows.
    xAttrCount = 0;
    emit rowsChanged();
    mSearch->searchRow(qint32(refId.toLongLong()));
}

void TrashViewController::reloadCurrentPage()
{
    if (!mHooks->isVornUser())
        return;
    mCheckAll = 0;
    const int current = mSearch->currentPage();
    if (std::optional<QVariantMap> archive = mSearch->loadArchive(current); archive && !archive->isEmpty())
        mLastRefId = QString::number(archive->firstKey().toLongLong());
    mSearch->deleteArchivesFrom(current);
    stopAnimation();
    startAnimation();
    mOperation = mAccountSearch ? kSearchingAccount : kSearchingTrash;
    fetchRowsAfter(mLastRefId);
    emit changed();
}

void TrashViewController::showPageCount()
{
    if (mSearchResult.isEmpty())
        return;
    const int first = mSearch->currentPage() * kPageRows;
    mCount = QStringLiteral("%1%2 - %3 %4")
                 .arg(mAccountSearch ? QStringLiteral("Showing ") : QString())
                 .arg(first + 1)
                 .arg(first + mSearchResult.size())
                 .arg(itemWord(mSearchResult.size()));
}

void TrashViewController::startAnimation()
{
    mBusy = true;
    if (mHooks->isVornUser())
        mPageControlEnabled = false;
}

void TrashViewController::stopAnimation()
{
    mBusy = false;
    if (mHooks->isVornUser())
        mPageControlEnabled = true;
    mOperation.clear();
}

void TrashViewController::displayMessage(const QString &raw)
{
    const QString text = raw.contains(QLatin1String("unauthorized user")) ? QStringLiteral("Unexpected error") : raw;
    if (text.contains(QLatin1String("No items selected"))) {
        mNoItem = text;
        ++mNoItemSerial;
        mNoItemShown = true;
    } else {
        mOperation = mOperationNotice = text;
        ++mOperationNoticeSerial;
    }
    emit changed();
}

void TrashViewController::displayRemoteView()
{
    cancelSearch();
    // The rows stay while a restore from the search results runs (the
    // tab's search-restore flag); a trash restore carries its own set in
    // its request and goes on without them.
    if (!(mRestoreWatch.started && mAccountSearch)) {
        mSearchResult.clear();
        mPageEntries.clear();
    }
    mOperation.clear();
    emit rowsChanged();
    emit changed();
    mHooks->displayRemoteView();
}

QString TrashViewController::shownPath(int row) const
{
    if (row < 0 || row >= mSearchResult.size())
        return QString();
    const QString path = mSearchResult.at(row).fullPath;
    // A deduplicating account's drive holds each computer's backup in a
    // device folder; the row names the device as the Restore tab does.
    if (!mAccountSearch || !mLocalSearch || !HVUtility::isDedupServer() || !mRestore)
        return path;
    // The device browsed on the drive, as the Restore tab names it.
    const QString nick = mRestore->localNickName();
    if (nick.isEmpty())
        return path;
    const bool rooted = path.startsWith(QLatin1Char('/'));
    const QStringList parts = (rooted ? path.mid(1) : path).split(QLatin1Char('/'));
    if (parts.size() < 2)
        return (rooted ? QStringLiteral("/") : QString()) + nick;
    return (rooted ? QStringLiteral("/") : QString()) + nick + QLatin1Char('/') + parts.mid(1).join(QLatin1Char('/'));
}

int TrashViewController::sortRows(const QString &key, bool ascending, int selectedRow)
{
    if (mSearchResult.isEmpty())
        return -1;
    const bool hasSelection = selectedRow >= 0 && selectedRow < mSearchResult.size();
    using Compare = int (FileSystemNode::*)(const FileSystemNode &) const;
    Compare compare = ascending ? &FileSystemNode::compareNameAscending : &FileSystemNode::compareNameDescending;
    if (key == QLatin1String("Size"))
        compare = ascending ? &FileSystemNode::compareSizeForSearchAscending : &FileSystemNode::compareSizeForSearchDescending;
    else if (key == QLatin1String("Version"))
        compare = ascending ? &FileSystemNode::compareVersionForSearchAscending
                            : &FileSystemNode::compareVersionForSearchDescending;
    else if (key == QLatin1String("modificationDate"))
        compare = ascending ? &FileSystemNode::compareDateAscending : &FileSystemNode::compareDateDescending;
    // Stable: rows the order cannot tell apart (a folder and a file by
    // size) keep their places; the rows and their archived entries move
    // together.
    QList<int> order(mSearchResult.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return (mSearchResult.at(a).*compare)(mSearchResult.at(b)) < 0; });
    QList<FileSystemNode> rows;
    QList<ListingEntry> entries;
    int newSelected = -1;
    for (int i : std::as_const(order)) {
        if (hasSelection && i == selectedRow)
            newSelected = int(rows.size());
        rows << mSearchResult.at(i);
        if (i < mPageEntries.size())
            entries << mPageEntries.at(i);
    }
    mSearchResult = rows;
    if (entries.size() == mPageEntries.size())
        mPageEntries = entries;
    emit rowsChanged();
    emit changed();
    return newSelected;
}

QUrl TrashViewController::onlineHelpUrl()
{
    QUrl url(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
    url.setScheme(QStringLiteral("https"));
    url.setPath(QStringLiteral("/help/Mac/search.htm"));
    return url;
}

// ---- Ticks ----------------------------------------------------------------------------------

bool TrashViewController::isRootRow(int row) const
{
    return row >= 0 && row < mSearchResult.size() && mSearchResult.at(row).fullPath == QLatin1String("/");
}

void TrashViewController::checkAllButtonState()
{
    bool on = false, off = false;
    for (const FileSystemNode &n : std::as_const(mSearchResult))
        if (n.fullPath != QLatin1String("/"))
            (n.checkBoxState == 1 ? on : off) = true;
    mCheckAll = on && off ? -1 : on ? 1 : 0;
}

void TrashViewController::toggleCheckBoxState(int row)
{
    // The whole account's row is never ticked: it is not an item.
    if (row < 0 || row >= mSearchResult.size() || isRootRow(row))
        return;
    FileSystemNode &n = mSearchResult[row];
    n.checkBoxState = n.checkBoxState == 1 ? 0 : 1;
    checkAllButtonState();
    emit rowsChanged();
    emit changed();
}

void TrashViewController::checkUncheckAllNodes()
{
    // A mixed button turns on; otherwise the click flips it.
    mCheckAll = mCheckAll == 1 ? 0 : 1;
    for (FileSystemNode &n : mSearchResult)
        if (n.fullPath != QLatin1String("/"))
            n.checkBoxState = mCheckAll;
    emit rowsChanged();
    emit changed();
}
