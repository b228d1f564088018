#pragma once
// The Restore tab without its widgets: the account's files as a lazily
// listed tree with tri-state ticks kept in the restore-set files, the
// restore destination, the restore start with the trusted-device check
// and its code window, the daemon's progress in the shared progress panel
// and the summary at the end. A restore started elsewhere (another client,
// a schedule) takes the tab over the same way: the shell marks the tab
// before its first message.
//
// A deduplicating account's snapshot view lists the device as it was at a
// chosen moment, with the snapshot's own restore set. Left out on
// purpose: the relative-backup location
// window (nothing in the application opens it), and dragging rows out to
// a file manager (Qt has no promised-file drag that file managers take):
// "Restore to…" on a row picks a folder and restores the row there, as a
// drop would. A file row's "View Previous Versions" lists the file's
// stored versions in the version pane below the tree (the restore set
// hidden meanwhile); Restore with a version chosen there restores that
// version into the destination. A folder row offers the folder as it was
// one, two or three versions ago, and older ones in its "More ..."
// submenu.
//
// A deduplicating account's online listings browse the device chosen in
// the device menu (devices()->restoreDeviceId(), this computer's device
// after the sign-in).
//
// Everything the tab asks of the rest of the application goes through
// RestoreTabHooks, questions through the AlertAsker, requests through the
// shell's sender; the folder chooser is injected.
#include "protocol/ClientRecordFrames.h"
#include "AppViews.h"
#include "VersionRestoreKind.h"
#include "DeviceCheck.h"
#include "LocalFileVersions.h"
#include "RestoreDestination.h"
#include "RestoreRequest.h"
#include "RestoreSetFiles.h"
#include "RestoreVersionList.h"
#include "SelectionTreeSource.h"
#include "TreeViewController.h"
#include "TrustedDevice.h"
#include "interface/ProgressViewController.h"
#include "platform/Timing.h"
#include "protocol/OperationProgressSwitch.h"
#include "vorn/VornItemControllers.h"
#include "vorn/VornListingController.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

#include "protocol/RunOutcome.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct RestoreListingOptions;

class AlertAsker;

class RestoreTabHooks {
public:
    virtual ~RestoreTabHooks() = default;
    virtual QString userName() const;
    virtual bool isVornUser() const;
    virtual bool isDedupServer() const;
    virtual bool isNewDBVornUser() const;
    virtual bool isDisconnected() const;
    virtual QString loggedInProfileName() const;
    virtual QString consoleUserName() const;
    virtual QString mpcName() const;
    virtual bool showHiddenFiles() const;
    // The utility lists the account instead of the web interface.
    virtual bool shouldRunRUZCommand() const;
    // A channel message of the older kind ("BackupRestore").
    virtual bool sendMessage(const ChannelRecord &record)
    {
        Q_UNUSED(record);
        return false;
    }
    // A log report ({"operationType", "operationStatus"}) for the daemon.
    virtual void sendLogReport(const QVariantMap &report) { Q_UNUSED(report); }
    virtual void removeJob(const QString &name) { Q_UNUSED(name); }
    virtual void checkForDevicesAndShowAdoptWindow(bool atLogin) { Q_UNUSED(atLogin); }
    // The sign-in's first listing of the account succeeded: the shell's
    // post-login step runs again (once per sign-in, as its guard allows).
    virtual void onSuccessfulLogin() {}
    // A listing put rows in the tree: the tab bar's guide may follow.
    virtual void setDisplayGuide(bool on) { Q_UNUSED(on); }
    virtual void showEncryptionVerificationFailed() = 0;
    // The listing's key failures: the login view's key window with a text.
    virtual void showEncryptionKeyView(const QString &error) { Q_UNUSED(error); }
    virtual void logOutOnAccountCancel() = 0;
    virtual void logoutOnComputerDelete() {}
    // The shell's mark that a backup or restore is active (a restore or a
    // re-index of this tab or of another view), and its state.
    virtual void setBackupOrRestoreOperationIsActive(bool on) { Q_UNUSED(on); }
    virtual bool backupOrRestoreOperationIsActive() const { return false; }
    // Items were deleted (from the account or from the local drive): the
    // daemon brings the account's listing up to date ("bckp" with the
    // backup set).
    virtual void notifyDaemonBackup() {}
    // Items were deleted from the local drive: the local pane's "Space
    // used" is measured again.
    virtual void updateLocalBackupUsedSpace() {}
    // Shows a folder in the file manager (the path as one argument).
    virtual void openFolder(const QString &path);
};

// The scheduler as the schedule button needs it. The tab's folder knows
// no other tab: the program's composition installs it.
class RestoreScheduler {
public:
    virtual ~RestoreScheduler() = default;
    // Whether the signed-in user has a schedule that is not a backup's.
    virtual bool hasRestoreSchedule() const = 0;
    // Shows the scheduler, in restore mode.
    virtual void openRestoreScheduler() = 0;
};

class RemoteViewController : public SelectionTreeSource,
                             public RestoreFlowView,
                             public ProgressViewDelegate,
                             public TreeViewControllerDelegate,
                             public VornListingControllerDelegateProtocol,
                             public VornVersionHistoryControllerDelegateProtocol,
                             private OperationProgressSwitch {
    Q_OBJECT
public:
    explicit RemoteViewController(QObject *parent = nullptr);
    ~RemoteViewController() override;

    void setHooks(RestoreTabHooks *hooks) { mHooks = hooks ? hooks : &mDefaultHooks; }
    RestoreTabHooks *hooks() const { return mHooks; }
    void setAsker(AlertAsker *asker) { mAsker = asker; }
    // The shell's request sender (CoreOperationRouter); false when not sent.
    using RequestSender = std::function<bool(const CoreOperationRequest &)>;
    void setSender(RequestSender send) { mSend = std::move(send); }
    bool hasSender() const { return bool(mSend); }
    // Asks for a folder, starting at the given one; empty when cancelled.
    // The folder chooser opens at the start folder and answers with the
    // folder chosen (empty when cancelled) once the user has chosen.
    using FolderChosen = std::function<void(const QString &)>;
    using FolderChooser = std::function<void(const QString &, FolderChosen)>;
    void setFolderChooser(FolderChooser choose) { mChooseFolder = std::move(choose); }
    // A version restore of another view (kind 1): that view sends its own
    // request once the computer is trusted, and answers whether it left.
    void setVersionRestorer(std::function<bool()> restore) { mVersionRestorer = std::move(restore); }
    // A trash page's version restore counts as running from its start, with
    // its progress set up at once (the daemon's first frame finds it set),
    // so that the page follows it from the start. A start that ends before
    // its request leaves (a failed check, a closed code window, a request
    // not sent) ends the run again.
    void markVersionRestoreRunning();
    // A start sent and not yet answered by any frame ends when the daemon
    // refuses the frame unread.
    void coreOperationRefused() override;
    void setRestoreScheduler(RestoreScheduler *scheduler) { mScheduler = scheduler; }
    RestoreScheduler *restoreScheduler() const { return mScheduler; }
    // The RestorePath file and default folder (tests).
    void setDestination(const RestoreDestination &destination) { mDestination = destination; }
    ProgressViewController *progress() { return &mProgress; }
    TrustedDeviceClient *trustClient() { return &mTrust; }
    VerificationCodeSession *codeSession() { return &mCode; }

    // ---- Set-up and listing ----------------------------------------------
    // After sign-in: a new tree whose top is listed. That first listing is
    // the sign-in's: the storage utility makes it (it proves the account's
    // key), and once it succeeds the post-login step runs, the device menu
    // is rebuilt and the tree is listed again the usual way.
    void initializers();
    // Whether the next listings are the sign-in's (until a new tree).
    bool shouldCallSuccessfulLogin() const { return mSignInListing; }
    void refresh() override;
    void fetchFilesFromServerAtPath(const QString &path, bool local);
    // Whether a listing may start now (someone signed in, listings not
    // stopped).
    bool listingAllowed() const;
    // The row menu's Refresh of a folder: a collapsed one is only to be
    // expanded (false; its expansion lists it); a loaded one is listed
    // again, its fully ticked rows kept ticked (true).
    bool refreshRemoteView(const QString &folder);
    int listersRunning() const { return int(mListers.size()); }
    // The source and device choices wait while a listing runs: its answer
    // belongs to the source and device it was asked of. Each listing holds
    // them from its start to its end, however it ends (an answer, a
    // failure, a stop, a newer listing of the same folder, a new tree); a
    // change is told by changed() once the caller's own work is done.
    bool listingRuns() const { return mListingHolds > 0; }
    int listingHolds() const { return mListingHolds; }
    // The Refresh button's own refresh: the button waits for the top
    // listing it started (and the device list it asked for) to end.
    void refreshFromButton();
    bool refreshButtonHeld() const { return mRefreshHolds > 0 || mDevices.refreshListRuns(); }
    // An account item's rename runs (path as the row's, with or without
    // its leading "/"): neither it nor a folder below it opens until the
    // rename has ended.
    void renameStarted(const QString &path);
    void renameEnded(const QString &path);
    // The account answered that oldPath is now newPath (with or without
    // the leading "/"): the loaded row takes its new name where it is,
    // with its folders left open and nothing listed again, and the
    // restore set is read back (its files already follow the rename).
    // False when the row is not loaded.
    bool renameRowInPlace(const QString &oldPath, const QString &newPath);
    bool expansionBlocked(const QString &folder) const;
    static bool renameBlocks(const QString &renaming, const QString &folder);
    // The header's sort column (0 name, 1 size, 2 version, 3 date) and
    // direction: the whole tree is re-sorted, and every later listing
    // sorts its rows so.
    void sortByColumn(int key, bool ascending);
    // A sign-out: every running listing stops and the tree asks for no
    // more folders until initializers() starts it again for the next
    // sign-in (needsInitializers() tells the page so).
    void cancelListings();
    bool needsInitializers() const { return mCancel; }
    int attemptsForprivateKey() const { return mAttemptsForPrivateKey; }
    void resetPrivateKeyAttemptsCount() { mAttemptsForPrivateKey = 0; }

    // SelectionTreeSource.
    TreeViewController *mController() override { return &mTree; }
    // A classic account's "BackUp_nightly" rows name the account's user
    // where the listing has the signed-in name.
    QString displayName(const TreeViewNode *node) const override;
    static QString nightlyName(const QString &name);
    void fetchchildrenForItem(TreeViewNode *node) override;
    bool mCancelAllOperation() const override { return mCancel; }
    bool topRowsAreVolumes() const override { return false; }
    QString nameHeader() const override;
    // A computer before the header while a drive is browsed (whatever the
    // account's kind), a network before the account's.
    QString nameHeaderIcon() const override;
    // A drive's listing has no version column; a file's row menu lists the
    // versions the drive keeps.
    bool showsVersionColumn() const override { return mHooks->isVornUser() && !mLocalSource; }

    // TreeViewControllerDelegate: every tick saves the restore set.
    void reloadData() override { emit reloadRequested(); }
    void saveDataToDisk() override;
    void saveEmptyDataToDisk() override;
    // Its tree's volume reset does not stop it: mCancel follows the
    // listing's own stops and sign-outs.
    void setmCancelOperation(bool) override {}
    bool saveAfterEveryToggle() const override { return true; }

    // VornListingControllerDelegateProtocol.
    void fileListingDidFinishSuccessfully(QObject *controller) override;
    void fileListingDidFailWithError(const QString &error, QObject *controller) override;
    void fileListingDidFailWithError(QObject *controller) override;
    ListingOwner listingOwner() const override { return ListingOwner::RestoreBrowser; }

    // ---- Source: the account or the local backup drive ----------------------
    // The tree lists the local backup drive's catalogue (volume: the drive's
    // mount point) or the account, with the source's own restore set; a new
    // tree follows.
    void setLocalSource(bool local, const QString &volume);
    bool localSource() const { return mLocalSource; }
    QString localVolume() const { return mLocalVolume; }
    // A deduplicating account's drive keeps a catalogue per device: the one
    // the local source lists (its server root, "" for none) and its name.
    void setLocalDevice(const QString &serverRoot, const QString &nickname)
    {
        mLocalDeviceId = serverRoot;
        mLocalNickName = nickname;
    }
    QString localDeviceId() const { return mLocalDeviceId; }
    // The device folder the tree leaves out on a deduplicating account's
    // drive ("" elsewhere): the rows are the paths inside it.
    QString localDeviceFolder() const;
    // A row's path as the drive's catalogue and stored files name it (the
    // device folder first on a deduplicating account's drive).
    QString storedLocalPath(const QString &rowPath) const;
    // And back: a catalogue path as the row it shows as.
    QString localRowPath(const QString &storedPath) const;

    // The guide pointing at Refresh, shown after a restore or backup put
    // files in place (not over a snapshot view); it hides itself 10 s later.
    void displayRefreshGuide(bool show);
    bool refreshGuideShown() const { return mRefreshGuideShown; }
    QString localNickName() const { return mLocalNickName; }
    // The device the listings browse: the local one on the drive, else the
    // account's device chosen in the device menu.
    QString mRestoreDeviceId() const override { return mLocalSource ? mLocalDeviceId : mDevices.restoreDeviceId(); }

    // ---- Restore set, destination and start --------------------------------
    RestoreSetSource currentSource() const;
    const RestoreSetMap &restoreSet() const { return mRestoreSet; }
    void updateRestoreSet() override;
    void setRestoreDestinationUI();
    QString restoreDestination() const { return mDestination.current(); }
    void setRestoreDestination(const QString &path) override;
    // The destination button: a chosen folder that cannot be written is
    // refused with an alert.
    void openPanel();
    // The Restore button.
    void restoreFileFromServer();
    // The schedule button: with rows in the restore set, the scheduler in
    // restore mode, at once when the user has a restore schedule, else
    // after a Yes.
    void restoreSchedule();
    // "Restore to…" on rows: asks for a folder, then restores them there.
    void restoreTo(const QStringList &paths);
    void restoreFileFrom(const QStringList &paths, const QString &folder);
    void startRestoreOperationWithType(int kind);
    // A restore of items chosen outside the tree (the trash browser's rows,
    // kind 4; the search results', kinds 6 and 7): the request carries
    // them, and the tab's own restore set (its files and its ticks) stays
    // as the user left it.
    void startRestoreOfItems(int kind, const QList<RestoreSetItem> &items);
    // The items the next request of kind 4, 6 or 7 carries.
    const std::optional<QList<RestoreSetItem>> &carriedRestoreSet() const { return mCarriedSet; }
    bool sendDaemonOperationDataFortype(int kind);
    bool sendOperationToDaemonWithDetails(const QVariantMap &details, int action);
    void sendScheduleStopForUser(const QString &account, const ScheduledJobRequest::StopSession &session) override;

    // ---- Versions of a file ----------------------------------------------------
    // Whether the row offers its versions: a file of a storage-service
    // account's tree (online, or on the backup drive) with more than one
    // version.
    bool offersVersions(const QString &path) const;
    // Lists the row's stored versions (again, unless they are listed or
    // being listed for it); versionsChanged() follows.
    void loadVersionsOfRow(const QString &path);
    // The utility that lists versions (empty: the setting's).
    void setExecutorPath(const QString &path) { mExecutorPath = path; }
    const RestoreVersionList &versions() const { return mVersions; }
    // The version pane: shown with the row's versions being listed (for
    // a row that offers them), until removeVersionView. A failed listing
    // clears the status line 5 s later.
    void showVersionHistory(const QString &path);
    void removeVersionView();
    bool versionPaneShown() const { return mVersionPaneShown; }
    static constexpr int kVersionFailureClearMs = 5000;
    // A listed version of the row: confirmed unless asked otherwise (the
    // pane's Restore), then restored into the destination after the
    // trusted-device check.
    void restoreVersion(const QString &path, qint64 version, bool ask = true);
    void VornVersionHistoryDidFinishSuccessfully(VornVersionHistoryController *controller,
                                                 const QList<VersionEntry> &entries) override;
    void VornVersionHistoryDidFailWithError(const QString &error, VornVersionHistoryController *controller) override;

    // ---- Versions of a folder ----------------------------------------------------
    // Whether the row offers its earlier versions: a folder of a
    // storage-service account's online tree.
    bool offersFolderVersions(const QString &path) const;
    // The folder as it was tag versions ago (0 the most recent), after
    // the question and the trusted-device check, into the destination.
    void restoreFolderVersion(const QString &path, int tag);

    // ---- Snapshot view of a deduplicating account ---------------------------
    // The chosen device as it was at the moment given (never later than
    // now): listed as of then, with the snapshot's own restore set; its
    // restores and folder sizes are as of then too. Only for the online
    // source of a deduplicating account.
    void showSnapshot(const QDateTime &at);
    // Back to the device as it is; the snapshot's restore set is emptied.
    void backButtonAction();
    // "MM-dd-yyyy HH:mm:ss" while the snapshot view lasts, else empty.
    QString endDate;
    // The end date as Unix seconds ("" outside the snapshot view).
    QString snapshotEndSeconds() const;
    // "List of files backed up on or before <date>", 12-hour clock.
    static QString snapshotLabelText(const QDateTime &at);
    bool offersSnapshots() const;

    // ---- The code window ---------------------------------------------------
    bool codeWindowShown() const override { return mCodeWindowShown; }
    // The window's prompt and the address in it: the address the last code
    // went to, a masked one until the service names it.
    QString twoFAMessage() const;
    QString twoFAEmail() const { return mTwoFAEmail; }
    void updateTitleWithEmail(const QString &email);
    static QString maskedEmail();
    void trustDevice();
    void resendCode(bool afterExpiry);
    void twoFACancel();

    // ---- Progress ------------------------------------------------------------
    void didReceiveOperationProgress(const OperationProgressMessage &message) override;
    // The progress of a file version restore.
    void didReceiveOperationProgressForVersion(const OperationProgressMessage &message) override;
    void didreceiveProgressMessage(const QVariantList &dataAndState) override;
    // An older restore's end, read once as its record (info: its data as
    // sent, for the summary); removeJob ends the shell's view of the job.
    void restoreEnded(const RunOutcome &end, const QVariantMap &info, const std::function<void()> &removeJob);
    // The elapsed-time counter of a restore reported through these frames:
    // one more second on the panel each tick, until no restore runs.
    void updateBackupRestoreScreenTime();
    qint64 timeElapsedSeconds() const { return mTimeElapsedSeconds; }
    // The daemon's version-restore events; "VersiondidCancel" ends the
    // version restore as cancelled (versionRestoreDidCancel).
    void versionRestoreEvent(const QString &event, const VersionRestoreMessage &notice) override;
    // A version restore the user stopped: the tab idle again, and the
    // operation's online log says so.
    void versionRestoreDidCancel();
    void pauseProcess() override;
    void resumeProcess() override;
    void stopProcess() override;
    // stopProcess leaves a tab that runs no restore as it is.
    void stopScheduledRun() override { stopProcess(); }
    void toggleProgressView(bool hidden) override;
    void closeSummary();
    // The summary's Locate: the folder the items were restored to, in the
    // file manager.
    void locateRestored();

    // ---- Shell marks (RestoreFlowView) ---------------------------------------
    void setIsTrashTreeViewRestoreRunning(bool on) override { isTrashTreeViewRestoreRunning = on; }
    void setMOtherClient(bool on) override { mOtherClient = on; }
    void setMIsLocalDiskRestore(bool on) override { mIsLocalDiskRestore = on; }
    void setIsOnlineRestoreRunning(bool on) override { isOnlineRestoreRunning = on; }
    void setIsInteractive(bool on) override { isInteractive = on; }
    void setIsRestoreRunning(bool on) override
    {
        isRestoreRunning = on;
        emit changed();
    }
    // The device check of a deduplicating account (DeviceCheck.h).
    void checkForDevicesAndShowAdoptWindow(bool atLogin) override
    {
        mHooks->checkForDevicesAndShowAdoptWindow(atLogin);
        if (mDevices.hasHooks())
            mDevices.check(atLogin);
    }
    DeviceCheck *devices() { return &mDevices; }
    bool restoreRunning() const override { return isRestoreRunning; }
    bool interactiveRestore() const override { return isInteractive; }
    // Idle again, with no summary: the restore it followed is gone.
    void resetView() override;
    // The tab follows a restore the daemon still has.
    void takeOverRunningOperation(const QString &name) override;

    // ---- State the widgets draw ------------------------------------------------
    bool isRestoreRunning = false;
    bool isOnlineRestoreRunning = false;
    bool isInteractive = true;
    bool mOtherClient = false;
    bool mIsLocalDiskRestore = false;
    bool isTrashTreeViewRestoreRunning = false;
    // A delete here succeeded: the deduplicating accounts' trash shows its
    // refresh hint when it next opens (and clears this).
    bool shouldDisplayDedupTrashRfreshGuide = false;
    bool isSearchRestore = false;
    bool isTrashSearchRestore = false;
    bool isFolderVersionRestore = false;
    bool isSnapShotRestoreRunning = false;
    bool isSnapShotForDedup = false;
    bool isDragDropRestore = false;
    bool isTrustDeviceValidated = false;
    bool shouldDisplayRestorePercentage = false;
    int restoreOperationType = 3;
    qint64 selectedTag = 0;
    qint64 mTotalFileCount = 0;
    QString dragDropRestoreLocation;
    QStringList mRestoreFilesList;
    QStringList draggedFiles;
    QString mRestoreSessionFilePath;

    bool progressShown() const { return mProgressShown; }
    bool restoreSetPanelShown() const { return !mProgressShown && mRestoreSetPanel; }
    bool restoreEnabled() const { return mRestoreEnabled; }
    bool isBusy() const { return mTrust.isBusy(); }
    QString miniPercentage() const override { return mMiniText; }
    bool miniProgressHidden() const { return mMiniHidden; }
    void clearSearchOrigins() override
    {
        isSearchRestore = false;
        isTrashSearchRestore = false;
    }
    Origin restoreOrigin() const override
    {
        return isSearchRestore ? Origin::Search
             : isTrashSearchRestore ? Origin::TrashSearch
             : isTrashTreeViewRestoreRunning ? Origin::TrashTree : Origin::Restore;
    }
    void showProgressView() override { toggleProgressView(false); }
    bool summaryVisible() const { return mSummaryVisible; }
    QString summaryText() const { return mSummaryText; }
    QString statusLine() const { return mStatusLine; }
    // A text of the tab's own actions in the status line.
    void showStatus(const QString &text)
    {
        mStatusLine = text;
        emit changed();
    }
    // Why the account's files could not be listed, for the user; empty
    // while the listings went well (a new tree clears it).
    QString listingError() const { return mListingError; }
    void clearListingError()
    {
        if (mListingError.isEmpty())
            return;
        mListingError.clear();
        emit changed();
    }
    // How many times the tab was readied for a restore.
    int preparedCount() const { return mPreparedCount; }

signals:
    void changed();
    void versionsChanged();
    void summaryShown();
    void codeWindowRequested();
    void codeWindowClosed();
    // A scheduled restore takes the tab: the scheduler's next-run line is
    // drawn again.
    void scheduledRunShown();
    // A restore from the local drive was first seen while the tab shows
    // the account: the drive is to be chosen as the source.
    void localSourceWanted();

private:
    struct Lister;
    class ListingHold;
    // signInListing: the new tree's listings are the sign-in's;
    // forRefreshButton: the new top's listing holds the Refresh button.
    void replaceTree(bool signInListing = false, bool forRefreshButton = false);
    void refreshTree(bool fromButton);
    // Starts one listing; byRefreshButton: it holds the Refresh button.
    void startListing(const QString &path, bool local, bool byRefreshButton);
    // A folder's listing that has nothing to list ends at once.
    void listingNotStarted(const QString &path);
    void holdsChanged();
    void applySortTo(RestoreListingOptions &options) const;
    void stopListers();
    // Stops the listings of one folder; true when one of them held the
    // Refresh button (the newer listing takes the hold over).
    bool stopListersOf(const QString &path);
    static void stopEach(std::vector<std::unique_ptr<Lister>> &listers);
    Lister *listerFor(QObject *controller);
    void listClassicFolder(const QString &path, bool byRefreshButton);
    void dropLister(QObject *controller);
    void listingEnded(QObject *controller, const QString *error, bool failed);
    // A listing succeeded: when it was the sign-in's, the sign-in is
    // complete and the tree is listed again.
    void signInListingSucceeded();
    void attachChildren(TreeViewNode *parent, const QList<TreeNodePtr> &children);
    QList<RestoreSetItem> itemsForPaths(const QStringList &paths) const;
    void onTrustChecked(TrustedDeviceClient::Trust trust);
    void onCodeSent(bool sent, const QString &email, const QString &error);
    void onCodeVerified(bool valid, const QString &error);
    void showCodeWindow();
    void closeTwoFAWindow();
    void resetRestoreControls();
    void resetViewPreBackup(CoreOperationStartType operationStartType);
    void setUpRunView(CoreOperationStartType operationStartType);
    // The start marked by markVersionRestoreRunning did not go out.
    void dropVersionStartMark();
    void resetViewPostBackup();
    // Each kind of progress (OperationProgressSwitch).
    void operationStarted(const OperationProgressMessage &message) override;
    void operationReceivedProgress(const OperationProgressMessage &message) override;
    void operationEnumCompleted(const OperationProgressMessage &message) override;
    void operationRetryStarted(const OperationProgressMessage &message) override;
    void operationPauseChanged(bool paused) override;
    void operationCompleted(const OperationProgressMessage &message) override;
    void operationReceivedProgressDataWithData(const OperationProgressMessage &data);
    void didFinishVersionRestore(const OperationProgressMessage &message);
    void dropVersionLister();
    // A drive's file: looked up in the drive's catalogue first, then its
    // versions listed from the drive.
    void lookUpLocalVersions(const QString &path);
    bool browsesVersions() const;
    // A version restore of the place named: no other restore under way,
    // the question answered "Yes", the progress panel readied.
    // Asks before a version restore; confirmed runs once the user said
    // Yes while stillChosen holds and no other restore has started.
    // ask: whether the user is asked first (the chosen place in the question).
    void confirmVersionRestore(const QString &place, std::function<bool()> stillChosen, std::function<void()> confirmed,
                               bool ask = true);
    // A folder version attempt or run is over: the ticked rows are the
    // restore set again.
    void endFolderVersionRestore();
    // The restore's session log: its folder made, its path named by the
    // time.
    void startRestoreSessionLog();
    void didReceiveCompleteOperationProgress(const OperationProgressMessage &message);
    void prepareForOtherClient(bool showPercentage);
    // A restore first seen: a drive's restore makes the drive the source.
    void showSourceOfRestore();
    void endOfRestore();
    void reapplyXattrs();
    void showSummary(const QString &text);
    AlertAsker *asker() const;
    void alert(const QString &message, const QString &title = QString());
    RestoreRequestContext requestContext() const;
    QString appName() const;
    // The listing failure as the tab shows it.
    static QString listingFailureText(const QString &reason);

    // Until setHooks: the program installs its hooks when it wires the
    // tab (its hook census checks that), so only a pane driven alone
    // reaches these.
    struct UnsetHooks : RestoreTabHooks {
        void showEncryptionVerificationFailed() override {}
        void logOutOnAccountCancel() override {}
    };
    UnsetHooks mDefaultHooks;
    RestoreTabHooks *mHooks = &mDefaultHooks;
    AlertAsker *mAsker = nullptr;
    RequestSender mSend;
    FolderChooser mChooseFolder;
    std::function<bool()> mVersionRestorer;
    // Marked running by markVersionRestoreRunning, its request not sent yet.
    bool mVersionStartPending = false;
    // A start request went to the daemon and no frame of the run came yet.
    bool mAwaitingStartAnswer = false;
    // A restore the application runs itself ("ApplicationTransferDrivers"):
    // started instead of the daemon's, its progress shown as the daemon's.
    bool startApplicationRestore(int kind, const RestoreRequestContext &c);
    // A version restore's request (detailed type 6 or 7, one file's
    // version) run by the application itself; false when it stays the
    // daemon's.
    bool startApplicationVersionRestore(const QVariantMap &details);
    // The folder of mRestoreFilesList as it was version versions ago.
    bool startApplicationFolderVersionRestore(qint64 version);
    // A new run whose records reach the panel; its version fields (0 for a
    // set restore) go into every record as the daemon's would carry them.
    void newApplicationRestore(CoreOperationDetailedType detailed, VersionRestoreKind kind);
    void applicationRestoreProgress(OperationProgressType type, const QVariantMap &data = {},
                                    OperationCompletionStatus status = OperationCompletionStatus::Success);
    class AppRestoreRun *mAppRestore = nullptr;
    CoreOperationDetailedType mAppRestoreDetailed = CoreOperationDetailedType::OnlineRestoreOp;
    VersionRestoreKind mAppRestoreVersionKind = VersionRestoreKind::Folder;
    RestoreScheduler *mScheduler = nullptr;
    QString mTwoFAEmail = maskedEmail();
    TreeViewController mTree;
    ProgressViewController mProgress;
    RestoreSetMap mRestoreSet;
    RestoreDestination mDestination;
    TrustedDeviceClient mTrust;
    VerificationCodeSession mCode;
    DeviceCheck mDevices;
    std::vector<std::unique_ptr<Lister>> mListers;
    std::unique_ptr<VornVersionHistoryController> mVersionLister;
    // The drive's stored file whose versions are listed (a local source).
    std::optional<LocalStoredFile> mLocalVersionFile;
    quint64 mLocalLookup = 0;   // answers of an earlier look-up are dropped
    QString mExecutorPath;
    RestoreVersionList mVersions;
    bool mVersionPaneShown = false;
    std::optional<RestoreFileVersion> mPendingVersion;
    bool mCancel = false;
    bool mSignInListing = false;
    // "/<path>" of each item being renamed.
    QSet<QString> mRenameItems;
    int mListingHolds = 0;
    int mRefreshHolds = 0;
    // The next top listing is the Refresh button's.
    bool mRefreshButtonPending = false;
    bool mHoldNoticeQueued = false;
    Timing::Timer mElapsedTimer{this};
    qint64 mTimeElapsedSeconds = 0;
    bool mElapsedTimerWired = false;
    // The header's sort column, once the user picked one (-1: none, the
    // tree's own key in ascending order).
    int mSortColumn = -1;
    bool mSortAscending = true;
    bool mResendPending = false;
    bool mResendAfterExpiry = false;
    bool mCodeWindowShown = false;
    bool mProgressShown = false;
    bool mRestoreSetPanel = false;
    std::optional<QList<RestoreSetItem>> mCarriedSet;
    bool mRestoreEnabled = true;
    bool mMiniHidden = true;
    bool mSummaryVisible = false;
    QString mMiniText = QStringLiteral("0 %");
    QString mSummaryText;
    QString mStatusLine;
    QString mListingError;
    bool mLocalSource = false;
    QString mLocalVolume;
    QString mLocalDeviceId;
    bool mRefreshGuideShown = false;
    int mRefreshGuideToken = 0;
    QString mLocalNickName;
    int mAttemptsForPrivateKey = 0;
    int mPreparedCount = 0;
};
