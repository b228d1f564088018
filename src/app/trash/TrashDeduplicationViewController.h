#pragma once
// The trash of a deduplicating account (or of an account on the new
// database layout), without its widgets: the server-side trash of the
// computer chosen in the Restore tab, shown as a tree with tick boxes and
// listed one folder at a time through the storage-service utility
// (`--auth-list --trash`, with the device on deduplicating accounts). The
// ticked items are the trash restore set, kept in the two trash selection
// files (path dictionary and size list).
//
// Ticks survive a relisting: the saved set becomes the tree's pending
// paths at every refresh, a listed item whose key was pending is shown
// ticked, and a folder above a saved path is shown mixed. A saved path
// whose item is no longer in the listed folder leaves both files.
//
// Everything runs on the interface thread; the utility runs as a child
// process whose answer arrives through the event loop. Several folder
// listings may be in flight, each matched to its folder by its root path.
//
// The operations work on the saved trash restore set, not on the ticks of
// the moment (TrashDedupOperations.cpp): put back, empty trash (the whole
// trash of the device, after a question), Restore Now through the Restore
// tab's start path, and the versions of a trashed file.
#include "BorrowedRestore.h"
#include "RemoteViewController.h"
#include "RestoreSetFiles.h"
#include "SelectionTreeSource.h"
#include "TrashOpRecorder.h"
#include "TreeViewController.h"
#include "VersionPopupModel.h"
#include "vorn/VornDeleteController.h"
#include "vorn/VornItemControllers.h"
#include "vorn/VornListingController.h"

#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AlertAsker;

// What the view asks of the rest of the application.
class DedupTrashHooks {
public:
    virtual ~DedupTrashHooks() = default;
    virtual bool showHiddenFiles() const;
    virtual bool isVornUser() const;
    virtual bool isDedupServer() const;
    // The utility's path.
    virtual QString executorPath() const;
    // The title's computer name ("MultipleMacFolderName" of the account,
    // else the machine's name).
    virtual QString machineName() const;
    // The restore view's destination and nickname menus.
    virtual void setRestoreMenusEnabled(bool destination, bool nickname)
    {
        Q_UNUSED(destination);
        Q_UNUSED(nickname);
    }
    // The tab bar's guide: the trash has items.
    virtual void setDisplayGuide(bool on) { Q_UNUSED(on); }
    virtual void showEncryptionVerificationAlert() {}
    // The back button.
    virtual void displayRemoteView() {}
    virtual void trace(const QString &line);
    virtual bool isNewDBVornUser() const;
    // A put back's or empty trash's log report for the daemon.
    virtual void sendLogReport(const QVariantMap &report) { Q_UNUSED(report); }
    // The server says this computer was deleted: sign out.
    virtual void performLogoutOnComputerDelete() {}
    // The server no longer knows this computer: sign out after adoption.
    virtual void logoutOnMachineAdopt() {}
    // The daemon is re-indexing the account's database.
    virtual bool reIndexInProgress() const { return false; }
    // The tab bar's mini progress of a restore started here.
    virtual void setTrashTreeRestoreProgress(bool on) { Q_UNUSED(on); }
};

class TrashDeduplicationViewController : public SelectionTreeSource,
                                         public VornListingControllerDelegateProtocol,
                                         public TreeViewControllerDelegate,
                                         public VornMoveToOriginalControllerDelegateProtocol,
                                         public VornDeleteControllerDelegate,
                                         public VornVersionHistoryControllerDelegateProtocol {
    Q_OBJECT
public:
    static const QString kItemsNotFound;   // "Items not found"

    explicit TrashDeduplicationViewController(QObject *parent = nullptr);
    ~TrashDeduplicationViewController() override;

    static const QString kEmptyTrashQuestion;

    void setHooks(DedupTrashHooks *hooks);
    DedupTrashHooks *hooks() const { return mHooks; }
    void setAsker(AlertAsker *asker) { mAsker = asker; }
    // The Restore tab's controller: its destination, start path and
    // progress panel serve Restore Now.
    void setRestoreBrowser(RemoteViewController *restore);
    RemoteViewController *restoreBrowser() const { return mRestore; }
    // The selection files: the signed-in user's trash pair, named when
    // used (the view is made before any sign-in), unless a test sets one.
    void setSelectionSource(const RestoreSetSource &source) { mSource = source; }
    RestoreSetSource selectionSource() const { return mSource ? *mSource : RestoreSetSource::trashTree(); }

    // One-time set-up after a sign-in; the tree is empty.
    void initializers();
    // Empties the tree (a new sign-in); starts no listing.
    void resetView();
    // Shows the trash: it is listed again at every display.
    void displayTrashDedupView();
    // The refresh button: the whole trash again from its top.
    void refresh();
    // The back button: the Restore tab again (the page's disappearance
    // lists it afresh: the trash operations may have changed what it shows).
    void switchBackToRestoreView();
    // The hint pointing at Refresh: shown once at the next display after
    // it was asked for, hidden again after 10 s.
    void setShouldDisplayRefreshGuide(bool on) { mShouldDisplayRefreshGuide = on; }
    void displayRefreshGuide(bool show);
    bool refreshGuideShown() const { return mRefreshGuideShown; }
    // A click on a column header: every loaded level sorted by that column
    // (0 name, 1 size, 2 version, 3 date).
    void sortByColumn(int key, bool ascending);
    // The search field while this page is shown: of the rows listed, those
    // are kept whose name holds the text (any case; "*" and "?" match as
    // wildcards over the whole name), with the folders above them and
    // everything below a matching folder. Empty or "*": every row.
    void setSearchText(const QString &text);
    QString searchText() const { return mSearchText; }
    bool shownBySearch(const TreeViewNode *node) const;
    // The tree holds the trash of that device: its top is listed or being
    // listed.
    bool isListedFor(const QString &deviceId) const;
    // The context menu's refresh of one loaded folder ("" or a file: nothing).
    void refreshTrashPath(const QString &folder);
    // Lists one folder ("" for the top).
    void fetchTrashDataFromServerAtPath(const QString &path);

    bool isTrashLoadedOnce() const { return mIsTrashLoadedOnce; }
    void setIsTrashLoadedOnce(bool on) { mIsTrashLoadedOnce = on; }
    void setMRestoreDeviceId(const QString &id) { mDeviceId = id; }
    void setMRestoreNickName(const QString &name) { mNickName = name; }
    QString mRestoreNickName() const { return mNickName; }
    TreeViewController *treeViewController() { return &mTree; }
    // The saved trash restore set, in the dictionary's order.
    const RestoreSetMap &restoreSet() const { return mRestoreSet; }
    // "[My Solvane: <name> ]".
    QString title() const;
    // Whether "Items not found" shows.
    bool placeholderShown() const { return mPlaceholderShown; }
    int listingsInFlight() const { return int(mListings.size()); }
    // The versions item of the context menu: a file with more than one
    // version on a storage-service account.
    bool versionsEnabledFor(const TreeViewNode *node) const;

    // SelectionTreeSource.
    TreeViewController *mController() override { return &mTree; }
    void fetchchildrenForItem(TreeViewNode *node) override;
    bool topRowsAreVolumes() const override { return false; }
    // Its tree always shows its rows.
    bool mCancelAllOperation() const override { return false; }
    QString nameHeader() const override { return QStringLiteral("Name"); }
    bool showsVersionColumn() const override { return true; }
    // Outside storage-service accounts a nightly backup's folder names
    // the signed-in user instead of the account.
    QString displayName(const TreeViewNode *node) const override;

    // VornListingControllerDelegateProtocol.
    void fileListingDidStart(QObject *controller) override;
    void fileListingDidFinishSuccessfully(QObject *controller) override;
    void fileListingDidFailWithError(const QString &error, QObject *controller) override;
    void fileListingDidFailWithError(QObject *controller) override;
    QString mRestoreDeviceId() const override { return mDeviceId; }
    ListingOwner listingOwner() const override { return ListingOwner::DedupTrashView; }

    // TreeViewControllerDelegate.
    void reloadData() override { emit reloadRequested(); }
    void saveDataToDisk() override;
    void saveEmptyDataToDisk() override;
    // Its tree's volume reset leaves the dedup listing running: it stops
    // only through its own stop.
    void setmCancelOperation(bool) override {}
    bool saveAfterEveryToggle() const override { return true; }

    // The entries of one listed folder put under it (public for the tests
    // that hand over a listing without the utility).
    void showListing(const QString &rootPath, const QList<ListingEntry> &entries);

    // ---- Operations on the trash restore set ------------------------------------
    // The running operation's text ("Moving...", "Deleting..."); empty when idle.
    QString operationName() const { return mOperationName; }
    // The outcome of the last operation, for the status line.
    QString statusText() const { return mStatus; }
    void performPutBackOperation();
    int putBacksRunning() const { return int(mPutBacks.size()); }
    void performEmptyTrash();
    bool isEmptyTrashInProgress() const { return mIsEmptyTrashInProgress; }
    // Restore Now: the chosen version when the version list is open, else
    // the trash restore set.
    void restoreTrashSetFileFolder();
    bool restoreNowEnabled() const { return !mRestoreWatch.started; }
    // The borrowed panel is placed: from the tab bar's restore box's click
    // (showProgressView) until the restore started here ends.
    bool progressShown() const;
    void showProgressView();
    // The tab bar's restore box stays on the trash page: a restore started
    // here runs and its panel is not placed yet.
    bool restoreMiniWanted() const { return mRestoreWatch.miniWanted(); }
    QString restoreDestination() const;
    // The destination button (the Restore tab's chooser).
    void openPanel();
    void showVersionHistory(const QString &path);
    void removeVersionView();
    bool versionViewShown() const { return mVersionShown; }
    VersionPopupModel *versionPopup() { return &mVersions; }

    // Tests run the utility through these (the utility's controllers by default).
    void setMoveControllerFactory(std::function<std::unique_ptr<VornMoveToOriginalController>()> make) { mMakeMove = std::move(make); }
    void setDeleteControllerFactory(std::function<std::unique_ptr<VornDeleteController>()> make) { mMakeDelete = std::move(make); }
    void setVersionControllerFactory(std::function<std::unique_ptr<VornVersionHistoryController>()> make) { mMakeVersions = std::move(make); }
    // The recorders' files (the signed-in user's by default).
    void setRecorderFiles(std::function<TrashOpRecorder::Files()> files);
    TrashOpRecorder *emptyTrashRecorder() { return &mEmptyRecorder; }
    // The file of the last put back started.
    QString putBackSessionFile() const { return mPutBackSessionFile; }

    void MoveToOriginalFinishSuccessfully(VornMoveToOriginalController *, const QVariantMap &output) override;
    void MoveToOriginalDidFailWithError(const QString &error, VornMoveToOriginalController *) override;
    void deleteDidStart(VornDeleteController *controller) override;
    void deleteDidReceiveData(const QString &name) override;
    void deleteDidReceiveErrors(const QString &name) override;
    // The empty-trash record keeps the names alone.
    void deleteDidReceiveErrorWithReason(const QString &name, const QString &) override { deleteDidReceiveErrors(name); }
    void deleteDidFinishSuccessfully(VornDeleteController *controller) override;
    void deleteDidFailWithError(const QString &error, VornDeleteController *controller) override;
    // Nothing cancels this view's deletes (a sign-out stops the trash
    // pages' ones only), so there is no cancel to show.
    void deleteDidCancel(VornDeleteController *) override {}
    void VornVersionHistoryDidFinishSuccessfully(VornVersionHistoryController *, const QList<VersionEntry> &) override;
    void VornVersionHistoryDidFailWithError(const QString &error, VornVersionHistoryController *) override;

    // The moved path as the tree names it: the leading "/" and, on
    // accounts not on the new database layout, the computer's folder off.
    static QString putBackTreePath(const QString &reported, bool newDatabase);

signals:
    void placeholderChanged(bool shown);
    void searchChanged();
    // Operation, status, restore or version state changed.
    void changed();

private:
    struct PutBack {
        std::unique_ptr<VornMoveToOriginalController> controller;
        std::unique_ptr<TrashOpRecorder> recorder;
    };
    // The run of a put back that reported; its controller goes.
    std::optional<PutBack> takePutBack(VornMoveToOriginalController *controller);
    void setOperationName(const QString &text);
    void alert(const QString &message, const QString &title = QString());
    void endEmptyTrash();
    void watchRestore();
    void deleteFileFromTreeView(const QString &path);

    AlertAsker *mAsker = nullptr;
    QPointer<RemoteViewController> mRestore;
    std::function<TrashOpRecorder::Files()> mRecorderFiles = &TrashOpRecorder::Files::forSignedInUser;
    std::function<std::unique_ptr<VornMoveToOriginalController>()> mMakeMove;
    std::function<std::unique_ptr<VornDeleteController>()> mMakeDelete;
    std::function<std::unique_ptr<VornVersionHistoryController>()> mMakeVersions;
    std::vector<PutBack> mPutBacks;
    QString mPutBackSessionFile;
    TrashOpRecorder mEmptyRecorder;
    QString mSearchText;
    std::unique_ptr<VornDeleteController> mDeleteController;
    bool mIsEmptyTrashInProgress = false;
    bool mShouldDisplayRefreshGuide = false;
    bool mRefreshGuideShown = false;
    int mRefreshGuideToken = 0;
    QString mOperationName;
    QString mStatus;
    // The listing failure the status line shows, if any.
    QString mListingFailure;
    BorrowedRestore mRestoreWatch;
    VersionPopupModel mVersions;
    bool mVersionShown = false;
    std::unique_ptr<VornVersionHistoryController> mVersionController;

private:
    void newRoot();
    void cancelListings();
    VornListingController *takeListing(QObject *controller);
    void setPlaceholderShown(bool shown);
    void listingFailed(QObject *controller, const QString *error);

    DedupTrashHooks mDefaultHooks;
    DedupTrashHooks *mHooks = &mDefaultHooks;
    TreeViewController mTree;
    std::optional<RestoreSetSource> mSource;
    RestoreSetMap mRestoreSet;
    std::vector<std::unique_ptr<VornListingController>> mListings;
    QString mDeviceId, mNickName;
    bool mIsTrashLoadedOnce = false;
    bool mPlaceholderShown = false;
    // The header's direction, kept for the folders listed after a click.
    bool mSortAscending = true;
    // The key of the header the user last clicked (-1: none). It outlives
    // a refresh, which only puts the fallback key back to the name, so the
    // rows of later listings still follow the header the user sees.
    int mHeaderSortKey = -1;
};
