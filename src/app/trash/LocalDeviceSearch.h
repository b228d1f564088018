#pragma once
// The search field's search of a local backup device (the Restore tab
// browses one): the device catalogue of the restore source is asked for
// the items whose names hold the key, all rows at once. The catalogue
// answers on a thread of its own; the rows reach the view in a queued call
// on the thread that started the search, then the end, so the view only
// ever touches its rows on the interface thread. No pages: the archives of
// the paged search stay unused.
#include "VornTrashSearch.h"
#include "catalogue/LocalCatalogueSearch.h"

#include <QObject>

#include <atomic>
#include <memory>

class LocalDeviceSearch : public QObject, public VornTrashSearch, public LocalCatalogueSearchDelegate {
    Q_OBJECT
public:
    LocalDeviceSearch();
    ~LocalDeviceSearch() override;

    void startPaginationSearch() override;
    void searchRow(qint32 rowId) override { Q_UNUSED(rowId); }
    void cancelSearch() override;
    bool isRunning() const override { return mRunning.load(); }
    // A folder's search from the Restore tab's row menu: the files inside
    // folders whose path holds the key, not the names that hold it.
    void setContextualMenuSearch(bool on) { mContextual = on; }
    // A deduplicating account's drive: the device whose catalogue is
    // searched (its server root, the one the Restore tab browses).
    void setDeviceFolder(const QString &serverRoot) { mDevice = serverRoot; }
    QString mRestoreDeviceId() const override { return mDevice; }

    // LocalCatalogueSearchDelegate (the catalogue's thread).
    void searchDidReceiveData(const QVariantList &entries, LocalCatalogueSearch *search) override;
    void searchDidFinishSuccessfully(LocalCatalogueSearch *search) override;
    void searchDidCancel(LocalCatalogueSearch *search) override;
    // Not the search view: a catalogue that cannot be read reaches
    // searchDidFailWithError, with no folder walk in its place.
    bool answersConnectionFailed() const override { return false; }
    void setMIsDBConnectionFailed(bool) override {}
    void searchDidFailWithError(const QString &error, LocalCatalogueSearch *search) override;

private:
    bool mContextual = false;
    QString mDevice;
    std::unique_ptr<LocalCatalogueSearch> mCatalogue;
    std::atomic<bool> mRunning{false};
    std::atomic<int> mGeneration{0};   // answers of an earlier search are dropped
};
