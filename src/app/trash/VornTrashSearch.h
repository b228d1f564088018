#pragma once
// The paged trash search as the trash browser uses it: one page of at most
// 1,000 server rows after a row id, the page indices, the more-rows flag
// and the archives of the pages already shown. VornTrashSearch runs the
// storage-service utility (VornSearchController with its trash flag);
// tests put a scripted source in its place and answer the pages
// themselves. The callbacks come on the thread that started the search.
#include "vorn/VornListingController.h"
#include "vorn/VornSearchController.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

class TrashSearchDelegate {
public:
    virtual ~TrashSearchDelegate() = default;
    virtual void searchDidStart() = 0;
    virtual void searchDidReceiveData(const QList<ListingEntry> &entries) = 0;
    virtual void searchDidFinishSuccessfully() = 0;
    virtual void searchDidFailWithError(const QString &error) = 0;
    virtual void searchDidCancel() = 0;
};

class VornTrashSearch : public VornSearchControllerDelegateProtocol {
public:
    VornTrashSearch();
    virtual ~VornTrashSearch();

    void setDelegate(TrashSearchDelegate *delegate) { mDelegate = delegate; }
    void setExecutorPath(const QString &path) { mSearch.setExecutorPath(path); }
    void setSearchKey(const QString &key)
    {
        mKey = key;
        mSearch.setSearchKey(key);
    }
    QString searchKey() const { return mKey; }
    void setPathRoot(const QString &root)
    {
        mRoot = root;
        mSearch.setPathRoot(root);
    }
    QString pathRoot() const { return mRoot; }
    // The trash (the default) or the account's current files.
    void setInTrash(bool on) { mSearch.setMSearchInTrash(on); }

    // Page 0 from row 0, in a fresh archive folder.
    virtual void startPaginationSearch();
    // The page after row rowId into the current page index.
    virtual void searchRow(qint32 rowId);
    virtual void cancelSearch();
    virtual bool isRunning() const;

    int currentPage() const { return mCurrent; }
    void setCurrentPage(int index) { mCurrent = index; }
    int maxPage() const { return mMax; }
    void setMaxPage(int index) { mMax = index; }
    bool shouldContinue() const { return mContinue; }
    void setShouldContinue(bool on) { mContinue = on; }

    // Archives: the page on screen under the row id it was fetched after.
    void deleteArchives();
    bool hasArchive(int index) const;
    bool archivePage(const QList<ListingEntry> &rows, qint64 rowId);
    // The archive of a page: {row id text: rows}.
    std::optional<QVariantMap> loadArchive(int index) const;
    void deleteArchivesFrom(int index);

    // VornSearchControllerDelegateProtocol.
    void searchDidStart(VornSearchController *) override;
    void searchDidReceiveData(const QList<ListingEntry> &entries, VornSearchController *) override;
    void searchDidFinishSuccessfully(VornSearchController *) override;
    void searchDidFailWithError(const QString &error, VornSearchController *) override;
    void searchDidCancel(VornSearchController *) override;

protected:
    TrashSearchDelegate *mDelegate = nullptr;

private:
    void syncPages();

    VornSearchController mSearch;
    QString mKey, mRoot;
    int mCurrent = 0;
    int mMax = 0;
    bool mContinue = false;
};
