/*
 * Runs a paged search through mSearch and passes its callbacks on to the delegate without the
 * controller argument. The page indices are kept here and copied into mSearch before a page is
 * fetched, archived or deleted.
 */
#include "VornTrashSearch.h"

#include <QFileInfo>

VornTrashSearch::VornTrashSearch()
{
    mSearch.setMSearchInTrash(true);
    mSearch.setDelegate(this);
}

VornTrashSearch::~VornTrashSearch()
{
    // mSearch is destroyed only after this body, so the delegate is cleared first to keep a late
    // callback from reaching an object already being torn down.
    mSearch.setDelegate(nullptr);
}

void VornTrashSearch::syncPages()
{
    // The archive names and ranges of the utility's controller follow the
    // indices kept here.
    mSearch.setMCurrentPageIndex(mCurrent);
    mSearch.setMMaxPageIndex(mMax);
}

void VornTrashSearch::startPaginationSearch()
{
    // The reset comes before searchRow(), which copies the indices into the controller; otherwise
    // the first page would run under the indices of the previous search.
    mCurrent = 0;
    mMax = 0;
    mContinue = false;
    mSearch.createTempSearchFolder();
    searchRow(0);
}

void VornTrashSearch::searchRow(qint32 rowId)
{
    // Values from setCurrentPage() and setMaxPage() do not reach the controller by themselves, so
    // they are pushed before the request starts.
    syncPages();
    mSearch.searchRow(rowId);
}

void VornTrashSearch::cancelSearch()
{
    mSearch.cancelSearch();
}

bool VornTrashSearch::isRunning() const
{
    return mSearch.isRunning();
}

void VornTrashSearch::deleteArchives()
{
    mSearch.deleteTempSearchFolder();
}

bool VornTrashSearch::hasArchive(int index) const
{
    const QString path = mSearch.getAbsFileNameFromIndex(index);
    // A path alone is not enough: the page's file must exist on disk.
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool VornTrashSearch::archivePage(const QList<ListingEntry> &rows, qint64 rowId)
{
    syncPages();
    return mSearch.dumpSearchInfoFile(rows, rowId);
}

std::optional<QVariantMap> VornTrashSearch::loadArchive(int index) const
{
    return mSearch.loadArchivedFile(index);
}

void VornTrashSearch::deleteArchivesFrom(int index)
{
    syncPages();
    mSearch.deletePageFromIndex(index);
}

void VornTrashSearch::searchDidStart(VornSearchController *)
{
    // With no delegate set the event is dropped, as in the other callbacks below.
    if (mDelegate)
        mDelegate->searchDidStart();
}

void VornTrashSearch::searchDidReceiveData(const QList<ListingEntry> &entries, VornSearchController *)
{
    if (mDelegate)
        mDelegate->searchDidReceiveData(entries);
}

void VornTrashSearch::searchDidFinishSuccessfully(VornSearchController *)
{
    if (mDelegate)
        mDelegate->searchDidFinishSuccessfully();
}

void VornTrashSearch::searchDidFailWithError(const QString &error, VornSearchController *)
{
    if (mDelegate)
        mDelegate->searchDidFailWithError(error);
}

void VornTrashSearch::searchDidCancel(VornSearchController *)
{
    if (mDelegate)
        mDelegate->searchDidCancel();
}
