/*
 * Runs a search of the device catalogue and carries its answers from the catalogue's thread to the
 * view's. Each callback copies what it was given, notes the generation and queues a call on this
 * object's thread, where the generation and the running flag are checked before the delegate hears
 * of it.
 */
#include "LocalDeviceSearch.h"

LocalDeviceSearch::LocalDeviceSearch() = default;

LocalDeviceSearch::~LocalDeviceSearch()
{
    // Cut off first, so that the catalogue does not call into an object that is being destroyed.
    if (mCatalogue)
        mCatalogue->setDelegate(nullptr);
}

void LocalDeviceSearch::startPaginationSearch()
{
    if (mCatalogue)
        mCatalogue->setDelegate(nullptr);
    // Answers of the earlier search that are already queued carry the old number and are dropped
    // when they arrive.
    ++mGeneration;
    setCurrentPage(0);
    setMaxPage(0);
    setShouldContinue(false);
    // The earlier search's threads end with their object.
    mCatalogue = std::make_unique<LocalCatalogueSearch>();
    mCatalogue->setDelegate(this);
    mCatalogue->setLocalSearchKey(searchKey());
    mCatalogue->setRootPath(QString());
    // "/" alone asks for everything below the top, a folder's search for
    // everything below that folder.
    mCatalogue->setContextualMenuSearchFlag(mContextual || searchKey() == QLatin1String("/"));
    // Set before the search starts, since the queued rows and the end are dropped while it is
    // false.
    mRunning = true;
    if (mDelegate)
        mDelegate->searchDidStart();
    mCatalogue->startLocalSearch();
}

void LocalDeviceSearch::cancelSearch()
{
    // Rows and an end still queued are dropped from here on. The view hears of the cancel through
    // searchDidCancel, which for that reason does not test mRunning.
    if (mCatalogue)
        mCatalogue->cancelSearch();
    mRunning = false;
}

void LocalDeviceSearch::searchDidReceiveData(const QVariantList &entries, LocalCatalogueSearch *)
{
    QList<ListingEntry> rows;
    for (const QVariant &v : entries)
        rows << v.toMap();
    // Read here and not in the queued call, where it would match whatever search is then current.
    const int generation = mGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, rows, generation] {
            if (generation == mGeneration && mRunning && mDelegate)
                mDelegate->searchDidReceiveData(rows);
        },
        Qt::QueuedConnection);
}

void LocalDeviceSearch::searchDidFinishSuccessfully(LocalCatalogueSearch *)
{
    const int generation = mGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation != mGeneration || !mRunning)
                return;
            if (mCatalogue)
                mCatalogue->closeFileSearchDBQuery();
            // Still running while the end is told: the view checks it.
            if (mDelegate)
                mDelegate->searchDidFinishSuccessfully();
            mRunning = false;
        },
        Qt::QueuedConnection);
}

void LocalDeviceSearch::searchDidCancel(LocalCatalogueSearch *)
{
    const int generation = mGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation != mGeneration)
                return;
            mRunning = false;
            if (mDelegate)
                mDelegate->searchDidCancel();
        },
        Qt::QueuedConnection);
}

void LocalDeviceSearch::searchDidFailWithError(const QString &error, LocalCatalogueSearch *)
{
    const int generation = mGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, error, generation] {
            if (generation != mGeneration)
                return;
            mRunning = false;
            if (mDelegate)
                mDelegate->searchDidFailWithError(error);
        },
        Qt::QueuedConnection);
}
