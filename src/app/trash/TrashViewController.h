#pragma once
// The trash browser without its widgets: what a storage-service account
// keeps in its server-side trash, found with the paged trash search and
// shown 1,000 server rows to a page with previous/next; rows are ticked
// and restored, or one earlier version of a row, through the Restore
// tab's start path (its trusted-computer check, its request, its progress
// panel and destination).
//
// Paging: a page that shows fewer than 1,000 rows once the rows skipped on
// that page (hidden names, index files) are added ends the trash; exactly
// 1,000 means more may follow. The skipped rows are counted per page, so a
// later page decides on its own rows. Pages already shown are archived and
// shown again from their archives; a "next" that finds nothing returns to
// the last page without asking the server again.
//
// What the view asks of the rest of the application goes through
// TrashViewHooks; alerts through the AlertAsker.
#include "protocol/ClientRecordFrames.h"
#include "BorrowedRestore.h"
#include "RemoteViewController.h"
#include "VornTrashSearch.h"
#include "LocalFileVersions.h"
#include "VersionPopupModel.h"
#include "FileSystemNode.h"
#include "ShareLinkRequest.h"
#include "LocalItemDelete.h"
#include "ServerItemDelete.h"
#include "restoretree/ClassicRowActions.h"
#include "TrashOpRecorder.h"
#include "vorn/VornDeleteController.h"
#include "vorn/VornItemControllers.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class AlertAsker;

// The computer's name in the search titles: the account's computer folder,
// or, when the stored folder name is empty (the folder is then the
// account's top, "/"), the machine's name as the Settings tab shows it, so
// the title never names nothing. The server paths keep the stored form.
QString searchTitleMachineName();

class TrashViewHooks {
public:
    virtual ~TrashViewHooks() = default;
    virtual bool showHiddenFiles() const;
    virtual bool isVornUser() const;
    // The computer's name in the title.
    virtual QString machineName() const;
    // The error routes of a failed search.
    virtual void logOutOnAccountCancel() = 0;
    virtual void checkForDevicesAndShowAdoptWindow(bool atLogin) { Q_UNUSED(atLogin); }
    virtual void showEncryptionVerificationFailed() = 0;
    // The back button: the Restore tab again.
    virtual void displayRemoteView() {}
    // The tab bar's marks while a restore started here runs.
    virtual void setTrashSearchInProgress(bool on) { Q_UNUSED(on); }
    // Whether the account keeps the default encryption key (sharing needs it).
    virtual bool isDefaultKey() const;
    // A put back's or delete's log report for the daemon.
    virtual void sendLogReport(const QVariantMap &report) { Q_UNUSED(report); }
    // The server says this computer was deleted: sign out.
    virtual void performLogoutOnComputerDelete() {}
    // Items were deleted from the account or the local drive: the daemon
    // brings the account's listing up to date ("bckp" with the backup set).
    virtual void notifyDaemonBackup() {}
    // A message for the daemon (the deleted items' hand-over); false when
    // it could not be sent.
    virtual bool sendToDaemon(const ChannelRecord &record)
    {
        Q_UNUSED(record);
        return false;
    }
};

class TrashViewController : public QObject, public TrashSearchDelegate,
                            public VornVersionHistoryControllerDelegateProtocol,
                            public VornMoveToOriginalControllerDelegateProtocol, public VornDeleteControllerDelegate {
    Q_OBJECT
public:
    static constexpr int kPageRows = 1000;
    // Restore and delete of a local device's found items are not offered
    // from this page yet (the Restore tab's local browser does them).
    static inline const QString kLocalItemsUnsupported =
        QStringLiteral("Found items of a local backup device are restored and deleted while the Restore tab browses that device.");

    // What "Delete Forever" asks before it deletes the ticked trash items.
    static inline const QString kDeleteForeverQuestion = QStringLiteral("Would you like to delete the selected item(s)?");

    explicit TrashViewController(QObject *parent = nullptr);
    ~TrashViewController() override;

    // The same paged browser over the account's current files: the search
    // field's results. Restores from it are search restores; the rows can
    // be shared.
    void setAccountSearch(bool on);
    // The next search is a folder's, from the Restore tab's row menu (the
    // local drive's catalogue then looks below the folder); one search
    // only.
    void setContextualMenuLocalSearch(bool on) { mContextualMenuLocalSearch = on; }
    bool isAccountSearch() const { return mAccountSearch; }
    // The last search was of a local backup device's catalogue.
    bool isLocalSearch() const { return mLocalSearch; }
    // The row that stands for the whole account ("/"): neither ticked nor
    // deleted.
    bool isRootRow(int row) const;
    // The path a row's Name cell shows: the full path, with a deduplicating
    // account's device folder named by the browsed device's nickname on a
    // drive's results.
    QString shownPath(int row) const;
    // The table's column order: key "Size", "Version", "modificationDate"
    // or any other (the name); returns where the selected row went (-1
    // for none).
    int sortRows(const QString &key, bool ascending, int selectedRow);
    // The search's help page on the web site.
    static QUrl onlineHelpUrl();
    void setHooks(TrashViewHooks *hooks)
    {
        mHooks = hooks ? hooks : &mDefaultHooks;
        mRecorder.setLogReportSender([this](const QVariantMap &report) { mHooks->sendLogReport(report); });
    }
    TrashViewHooks *hooks() const { return mHooks; }
    void setAsker(AlertAsker *asker) { mAsker = asker; }
    // The paged search (a scripted one in tests); the view owns it.
    void setSearch(std::unique_ptr<VornTrashSearch> search);
    VornTrashSearch *search() const { return mSearch.get(); }
    // The Restore tab's controller, whose start path, destination and
    // progress panel the restores here use.
    void setRestoreBrowser(RemoteViewController *restore);
    RemoteViewController *restoreBrowser() const { return mRestore; }
    // Starts fetching a file's versions (the utility's controller unless
    // tests put another in); the answer comes through versionsArrived or
    // versionsFailed.
    void setVersionFetcher(std::function<void(const QString &path)> fetch) { mFetchVersions = std::move(fetch); }
    // The utility that lists a backup drive's versions (empty: the setting's).
    void setExecutorPath(const QString &path) { mExecutorPath = path; }

    // ---- Search and pages ----------------------------------------------------
    // After each sign-in.
    void initializers();
    // A new trash search of key below root; an empty key does nothing.
    void searchforPath(const QString &key, const QString &root);
    // The page control: 0 previous, 1 next.
    void navigateContent(int tag);
    void fetchFromFileOrServer(int index);
    // After a change on the server: the page on screen again from its row.
    void reloadCurrentPage();
    void cancelSearch();
    // The back button.
    void displayRemoteView();

    // TrashSearchDelegate.
    void searchDidStart() override;
    void searchDidReceiveData(const QList<ListingEntry> &entries) override;
    void searchDidFinishSuccessfully() override;
    void searchDidFailWithError(const QString &error) override;
    void searchDidCancel() override;

    // ---- Rows and ticks --------------------------------------------------------
    const QList<FileSystemNode> &rows() const { return mSearchResult; }
    void toggleCheckBoxState(int row);
    // The check-all button was clicked.
    void checkUncheckAllNodes();
    // -1 mixed, 0 off, 1 on.
    int checkAllState() const { return mCheckAll; }
    static FileSystemNode nodeFor(const ListingEntry &entry);
    // Whether a row is left out of the list.
    static bool isSkipped(const ListingEntry &entry, bool showHidden);
    // The status shown when a listing of the trash failed for a reason
    // nothing else answers (both trash browsers).
    static QString listingFailureText(const QString &reason);
    // The Search Results page's form: it lists the account, not the trash.
    static QString searchFailureText(const QString &reason);

    // ---- Restore -----------------------------------------------------------------
    QString restoreDestination() const;
    // The destination button (the Restore tab's chooser).
    void openPanel();
    // The restore button: the version chosen in the open popup, else the
    // ticked rows.
    // onlyRow: the row of the context menu's restore (the account search),
    // whatever its tick.
    void downloadButton(int onlyRow = -1);
    bool restoreEnabled() const { return mRestoreEnabled; }
    QString restoreToolTip() const { return mRestoreToolTip; }
    // The borrowed progress panel is in this view: a search restore's from
    // its start; a trash restore's from the tab bar's restore box's click
    // (showProgressView) until the restore ends.
    bool progressShown() const;
    // The restore box's click during a trash restore started here: the
    // panel above the list, the count line emptied.
    void showProgressView();
    // The tab bar's restore box stays on this page: a trash restore runs
    // and its panel is not placed yet.
    bool restoreMiniWanted() const { return !mAccountSearch && mRestoreWatch.miniWanted(); }

    // ---- Share (account search) ----------------------------------------------------
    // The ticked rows; a private-key account and nothing ticked get their
    // alerts and send nothing.
    void shareButton();
    // The row of the context menu.
    void shareFileMenu(int row);
    ShareLinkRequest *shareRequest() { return &mShare; }

    // ---- Versions -------------------------------------------------------------------
    // Whether a row's menu offers its versions (a version above 1).
    bool canShowVersions(int row) const;
    void showVersionHistory(int row);
    void removeVersionView();
    bool versionViewShown() const { return mVersionShown; }
    VersionPopupModel *versionPopup() { return &mVersions; }
    void versionsArrived(const QList<VersionEntry> &versions);
    void versionsFailed(const QString &error);
    void VornVersionHistoryDidFinishSuccessfully(VornVersionHistoryController *, const QList<VersionEntry> &) override;
    void VornVersionHistoryDidFailWithError(const QString &error, VornVersionHistoryController *) override;

    // ---- Put back and delete forever -------------------------------------------------
    // The ticked rows go back where they were deleted from.
    void putBack();
    // The ticked rows are deleted forever, after the user's Yes.
    void deleteForever();
    // The account search's delete of found items (to the account's trash):
    // the ticked rows, or the row of the context menu alone.
    void deleteButton();
    void deleteFileMenu(int row);
    bool deleteEnabled() const { return mDeleteEnabled; }
    bool operationRunning() const
    {
        return mMoveController || (mDeleteController && mDeleteController->isRunning())
               || (mServerDelete && mServerDelete->isRunning()) || (mLocalDelete && mLocalDelete->isRunning())
               || (mClassicDelete && mClassicDelete->isDeleting());
    }
    // The local device search's delete (made on first use).
    LocalItemDelete *localDelete();
    // The account search's delete (made on first use).
    ServerItemDelete *serverDelete();
    // A classic account's delete, through the account's delete script
    // (made on first use).
    ClassicRowActions *classicDelete();
    bool isClassicSearch() const;
    TrashOpRecorder *recorder() { return &mRecorder; }
    // The running delete (the sign-out cancels it).
    VornDeleteController *deleteFromTrashController() const { return mDeleteController.get(); }
    // Tests run the utility through these (the utility's controllers by default).
    void setMoveControllerFactory(std::function<std::unique_ptr<VornMoveToOriginalController>()> make) { mMakeMove = std::move(make); }
    void setDeleteControllerFactory(std::function<std::unique_ptr<VornDeleteController>()> make) { mMakeDelete = std::move(make); }
    static QString itemsText(qint64 n) { return n < 2 ? QStringLiteral("item") : QStringLiteral("items"); }

    void MoveToOriginalFinishSuccessfully(VornMoveToOriginalController *, const QVariantMap &output) override;
    void MoveToOriginalDidFailWithError(const QString &error, VornMoveToOriginalController *) override;
    void deleteDidStart(VornDeleteController *controller) override;
    void deleteDidReceiveData(const QString &name) override;
    void deleteDidReceiveErrors(const QString &name) override;
    void deleteDidReceiveErrorWithReason(const QString &name, const QString &reason) override;
    void deleteDidFinishSuccessfully(VornDeleteController *controller) override;
    void deleteDidFailWithError(const QString &error, VornDeleteController *controller) override;
    void deleteDidCancel(VornDeleteController *controller) override;

    // ---- State the widgets draw --------------------------------------------------------
    bool previousEnabled() const { return mPrevEnabled; }
    bool nextEnabled() const { return mNextEnabled; }
    bool pageControlShown() const { return mPageControlShown && !mVersionShown && !progressShown(); }
    bool pageControlEnabled() const { return mPageControlEnabled; }
    bool busy() const { return mBusy; }
    // A drive's results have no check-all box: its rows come from one
    // catalogue query, ticked one by one.
    bool checkAllShown() const { return !mBusy && !(mAccountSearch && mLocalSearch); }
    // Web links exist only for the storage service's own copies, and a
    // classic account keeps no versions: a classic account's search and a
    // local drive's show no version column and no Share (a drive's found
    // file lists the versions the drive keeps from its row menu).
    bool versionColumnShown() const { return !mAccountSearch || (mHooks->isVornUser() && !mLocalSearch); }
    bool shareShown() const { return mAccountSearch && mHooks->isVornUser() && !mLocalSearch; }
    QString countText() const { return mCount; }
    QString operationText() const { return mOperation; }
    QString noItemText() const { return mNoItem; }
    // Each notice counts, so that the same text given again after it
    // cleared itself shows again. The operation line is a notice only
    // while it holds the text displayMessage gave it; "Searching..." and
    // the other running operations are set directly and stay.
    quint64 noItemSerial() const { return mNoItemSerial; }
    quint64 operationNoticeSerial() const { return mOperationNoticeSerial; }
    bool operationIsNotice() const { return mOperationNoticeSerial > 0 && mOperation == mOperationNotice; }
    bool noItemShown() const { return mNoItemShown; }
    bool placeholderShown() const { return mPlaceholder; }
    QString machineTitle() const;
    // The search results' place: "[Location: Online Account]", or the
    // local drive searched; empty for the trash.
    QString locationTitle() const;
    qint64 skippedOnPage() const { return xAttrCount; }
    QString lastRefId() const { return mLastRefId; }
    QString currRefId() const { return mCurrRefId; }

    // Status texts.
    void displayMessage(const QString &text);

signals:
    void changed();
    void rowsChanged();

private:
    void startAnimation();
    void stopAnimation();
    void showPageCount();
    void checkAllButtonState();
    void fetchRowsAfter(const QString &refId);
    void setRowsFromArchive(const QVariantMap &archive);
    void alert(const QString &message, const QString &title);
    void watchRestore();
    void fetchVersionsWithUtility(const QString &path);
    void fetchLocalVersions(const LocalStoredFile &stored, const QString &drive);

    // Until setHooks: the program installs its hooks when it wires the
    // tab (its hook census checks that), so only a pane driven alone
    // reaches these.
    struct UnsetHooks : TrashViewHooks {
        void logOutOnAccountCancel() override {}
        void showEncryptionVerificationFailed() override {}
    };
    UnsetHooks mDefaultHooks;
    TrashViewHooks *mHooks = &mDefaultHooks;
    AlertAsker *mAsker = nullptr;
    std::unique_ptr<VornTrashSearch> mSearch;
    QPointer<RemoteViewController> mRestore;
    std::function<void(const QString &)> mFetchVersions;
    QString mExecutorPath;
    std::unique_ptr<VornVersionHistoryController> mVersionController;

    QList<FileSystemNode> mSearchResult;
    QList<ListingEntry> mPageEntries;   // the rows shown, as archived
    QString mLastRefId;
    QString mCurrRefId;
    qint64 xAttrCount = 0;
    int mCheckAll = 0;
    bool mPrevEnabled = false;
    bool mNextEnabled = false;
    bool mPageControlShown = false;
    bool mPageControlEnabled = true;
    bool mBusy = false;
    QString mCount;
    QString mOperation;
    QString mNoItem;
    quint64 mNoItemSerial = 0;
    QString mOperationNotice;
    quint64 mOperationNoticeSerial = 0;
    // The listing failure that mNoItem shows, if any.
    QString mListingFailure;
    bool mNoItemShown = false;
    bool mPlaceholder = false;

    VersionPopupModel mVersions;
    bool mVersionShown = false;
    bool mRestoreEnabled = true;
    QString mRestoreToolTip = QStringLiteral("Restore files");
    BorrowedRestore mRestoreWatch;
    QString mCountBeforePanel;
    bool mAccountSearch = false;
    bool mContextualMenuLocalSearch = false;
    bool mLocalSearch = false;
    ShareLinkRequest mShare;

    void share(const QList<ShareItem> &items, bool fromMenu);

    // Put back and delete forever.
    // The ticked rows' paths; none (and the reason shown) when nothing is
    // ticked or a name cannot be handed to the utility.
    QStringList tickedPaths(const QString &action);
    void askAndDelete(const QStringList &paths);
    void endDelete();
    void showOutcome(const QString &text);
    void startDelete(const QStringList &paths);
    TrashOpRecorder mRecorder;
    std::function<std::unique_ptr<VornMoveToOriginalController>()> mMakeMove;
    std::function<std::unique_ptr<VornDeleteController>()> mMakeDelete;
    std::unique_ptr<VornMoveToOriginalController> mMoveController;
    std::unique_ptr<VornDeleteController> mDeleteController;
    QStringList mEmptyTrashResult;   // reported deleted by the running delete
    int mDeleteErrors = 0;
    QStringList mDeleteReasons;   // the utility's reasons for the items it left
    std::unique_ptr<ServerItemDelete> mServerDelete;
    std::unique_ptr<LocalItemDelete> mLocalDelete;
    std::unique_ptr<ClassicRowActions> mClassicDelete;
    // The found items of the local device, deleted from its drive.
    void deleteLocalRows(const QList<int> &rows);
    // A delete under way: its text in the status line, the button off.
    void showDeleting(const QString &text);
    bool mDeleteEnabled = true;
};
