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
#include "RestoreSetFiles.h"
#include "SelectionTreeSource.h"
#include "TreeViewController.h"
#include "vorn/VornListingController.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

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
};

class TrashDeduplicationViewController : public SelectionTreeSource,
                                         public VornListingControllerDelegateProtocol,
                                         public TreeViewControllerDelegate {
    Q_OBJECT
public:
    static const QString kItemsNotFound;   // "Items not found"

    explicit TrashDeduplicationViewController(QObject *parent = nullptr);
    ~TrashDeduplicationViewController() override;

    void setHooks(DedupTrashHooks *hooks) { mHooks = hooks ? hooks : &mDefaultHooks; }
    // The selection files (the user's trash pair unless a test sets one).
    void setSelectionSource(const RestoreSetSource &source) { mSource = source; }
    const RestoreSetSource &selectionSource() const { return mSource; }

    // One-time set-up after a sign-in; the tree is empty.
    void initializers();
    // Empties the tree (a new sign-in); starts no listing.
    void resetView();
    // Shows the trash: it is listed again at every display.
    void displayTrashDedupView();
    // The refresh button: the whole trash again from its top.
    void refresh();
    // The back button: the Restore tab again.
    void switchBackToRestoreView() { mHooks->displayRemoteView(); }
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
    QString nameHeader() const override { return QStringLiteral("Name"); }
    bool showsVersionColumn() const override { return true; }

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
    bool saveAfterEveryToggle() const override { return true; }

    // The entries of one listed folder put under it (public for the tests
    // that hand over a listing without the utility).
    void showListing(const QString &rootPath, const QList<ListingEntry> &entries);

signals:
    void placeholderChanged(bool shown);

private:
    void newRoot();
    void cancelListings();
    VornListingController *takeListing(QObject *controller);
    void setPlaceholderShown(bool shown);
    void listingFailed(QObject *controller, const QString *error);

    DedupTrashHooks mDefaultHooks;
    DedupTrashHooks *mHooks = &mDefaultHooks;
    TreeViewController mTree;
    RestoreSetSource mSource;
    RestoreSetMap mRestoreSet;
    std::vector<std::unique_ptr<VornListingController>> mListings;
    QString mDeviceId, mNickName;
    bool mIsTrashLoadedOnce = false;
    bool mPlaceholderShown = false;
};
