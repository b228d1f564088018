/*
 * Keeps the choice of sidebar row and stack item, and tells the rest of the shell about it through
 * signals. A row choice passes from selectRow to tableViewSelectionChanged, which may first ask
 * about unsaved changes, then to switchTo, which normally ends in selectItem. A tab's row number
 * is also its item number, while the search results and the trash are items without a row.
 * Searches, trash pages and restore boxes therefore choose row 1 first and put their own item over
 * it afterwards. The row switch rewrites the placeholder and search state as it goes, so callers
 * read or set these around it in a fixed order. The account line's state is held here too, and
 * accountLineChanged tells its readers to look again.
 */
#include "SVTabViewController.h"

#include "platform/Timing.h"

#include <utility>

#include "SVMainController.h"
#include "user/User.h"
#include "utility/HVUtility.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFont>
#include <QPointer>
#include <QIcon>

// Titles and icons are parallel lists indexed by row, so an entry added to one needs its partner
// at the same place in the other. The second branch sets only these two; its row and item numbers
// stay at the struct's defaults.
SVTabTable SVTabTable::forAccount(bool storageService)
{
    SVTabTable t;
    if (storageService) {
        t.titles = {QStringLiteral("Backup"), QStringLiteral("Restore"), QStringLiteral("Scheduler"),
                    QStringLiteral("Cirrane"), QStringLiteral("Settings")};
        t.icons = {QStringLiteral("tab_backup"), QStringLiteral("tab_restore"), QStringLiteral("tab_scheduler"),
                   QStringLiteral("tab_sync"), QStringLiteral("tab_settings")};
        // Five titles take rows and items 0 to 4, so Settings, the last, is 4 and the items
        // without a row follow from 5. A further tab would shift all of these numbers and the
        // count.
        t.settingsRow = 4;
        t.searchItem = 5;
        t.trashItem = 6;
        // Item 7 exists but no view is placed there.
        t.localBackupItem = 7;
        t.itemCount = 8;
    } else {
        t.titles = {QStringLiteral("Backup"), QStringLiteral("Restore"), QStringLiteral("Scheduler"),
                    QStringLiteral("Settings")};
        t.icons = {QStringLiteral("tab_backup"), QStringLiteral("tab_restore"), QStringLiteral("tab_scheduler"),
                   QStringLiteral("tab_settings")};
    }
    return t;
}

// ---- SVTabListModel ---------------------------------------------------------

int SVTabListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : mVisible;
}

QVariant SVTabListModel::data(const QModelIndex &index, int role) const
{
    // Rows past mVisible still have a title in the list but must answer nothing, since rowCount
    // does not report them.
    if (!index.isValid() || index.row() >= mVisible)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return mTitles.value(index.row());
    // The icon's name, not a picture; a row without an entry gives an empty string.
    case Qt::UserRole:
        return mIcons.value(index.row());
    case Qt::FontRole: {
        QFont font;
        font.setPointSize(index.row() == mSelected ? 12 : 11);
        font.setBold(index.row() == mSelected);
        return font;
    }
    default:
        return QVariant();
    }
}

// A reset leaves mSelected as it was, so callers choose the selected row again afterwards.
void SVTabListModel::setRows(const QStringList &titles, const QStringList &icons, int visibleRows)
{
    beginResetModel();
    mTitles = titles;
    mIcons = icons;
    // With four titles, a request for 3 shows 3, one for 9 shows 4 and a negative one shows none.
    mVisible = qBound(0, visibleRows, int(titles.size()));
    endResetModel();
}

// Both the old and the new row change their font, so the whole visible range is announced instead
// of one row. A row of -1 leaves none bold. An empty list announces nothing, as it has no valid
// first or last index.
void SVTabListModel::setSelectedRow(int row)
{
    mSelected = row;
    if (mVisible > 0)
        emit dataChanged(index(0), index(mVisible - 1), {Qt::FontRole});
}

// ---- SVTabViewController ----------------------------------------------------

SVTabViewController::SVTabViewController(const ShellViews &views, QObject *parent)
    : QObject(parent)
    , mViews(views)
{
    mPlaceholder = QStringLiteral("Search your account");
}

void SVTabViewController::setControllers(bool storageService)
{
    // The table must be in place before numberOfRows, which counts its titles.
    mStorageService = storageService;
    mTable = SVTabTable::forAccount(storageService);
    mModel.setRows(mTable.titles, mTable.icons, numberOfRows());
    // With the previous row and the new one both 0, neither test for leaving a tab can hold, so
    // changing the account kind asks nothing. The selection also raises the switch serial, which
    // makes an answer to a question still open from before count for nothing.
    mPreviousSelection = 0;
    mSelectedRow = -1;
    selectRow(0);
}

// The limit for both the model and selectRow, so a row that is not shown cannot be chosen either.
// In the four-title table a result of 3 drops Settings.
int SVTabViewController::numberOfRows() const
{
    if (mShowLocalBackupTab && !User::sharedUser()->isVornUser())
        return 3;
    return int(mTable.titles.size());
}

void SVTabViewController::setShowLocalBackupTab(bool on)
{
    mShowLocalBackupTab = on;
    mModel.setRows(mTable.titles, mTable.icons, numberOfRows());
    mModel.setSelectedRow(mSelectedRow);
}

// Without an asker the callback runs before this returns, with NoAnswer. Callers must therefore
// have their state in order before they ask, not after.
void SVTabViewController::ask(const QString &message, const QString &defaultButton, const QString &alternateButton,
                              std::function<void(int)> answered)
{
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (!asker) {
        answered(AlertAsker::NoAnswer);
        return;
    }
    // The question can outlive this controller. The callbacks capture the controller's bare
    // pointer, so an answer that comes after its destruction is dropped here.
    QPointer<SVTabViewController> self(this);
    asker->ask(message, HVLocalizedString(QStringLiteral("ApplicationFullName")), defaultButton, alternateButton,
               QString(), [self, answered = std::move(answered)](int answer) {
                   if (self)
                       answered(answer);
               });
}

void SVTabViewController::selectItem(int item)
{
    // Stored before the signals, because a listener may call isRestoreMiniShown, which compares
    // this item with the restore's own.
    mSelectedItem = item;
    emit tabItemSelected(item);
    // The restore box shows beside every item but its run's own.
    emit accountLineChanged();
}

void SVTabViewController::setPlaceholder(const QString &text)
{
    mPlaceholder = text;
    emit placeholderChanged(text);
}

// Takes -1 for no row and silently ignores numbers outside the list. The row set here is
// provisional: if the tab being left has to ask, tableViewSelectionChanged puts the former one
// back.
void SVTabViewController::selectRow(int row)
{
    if (row < -1 || row >= numberOfRows())
        return;
    mSelectedRow = row;
    tableViewSelectionChanged(row);
}

bool SVTabViewController::settingsNeedAsking() const
{
    // A view that was not supplied has nothing to save and so never holds up a switch.
    SettingsFlowView *settings = mViews.settings;
    return settings && (settings->isDirtyWindow() || !settings->isArchiveCleanupNowDone());
}

bool SVTabViewController::schedulerNeedsAsking() const
{
    return mViews.scheduler && mViews.scheduler->isDirtyWindow();
}

// Answer 1 is the first button, Yes; another answer saves nothing. The caller has already filtered
// out NoAnswer, which must not reach this point because settleChanges discards what was not saved.
void SVTabViewController::settleSettings(int answer)
{
    SettingsFlowView *settings = mViews.settings;
    if (!settings)
        return;
    if (answer == 1) {
        settings->savePreferences();
        // A storage-service account sees that its settings were kept, and
        // its computer name goes to the server (the field's name, before
        // the panes reread what is stored).
        if (User::sharedUser()->isVornUser()) {
            showSaveChangesBriefly();
            settings->updateMPCName();
        }
    }
    // Saved or not, the panes reread what is stored and the view is clean.
    settings->settleChanges();
}

void SVTabViewController::settleScheduler(int answer)
{
    SchedulerFlowView *scheduler = mViews.scheduler;
    if (!scheduler)
        return;
    // Declining also withdraws the pending change of the immediate-start button. Either way the
    // dirty mark goes, or the next switch away would ask again.
    if (answer == 1)
        scheduler->saveChanges();
    else
        scheduler->setStartImmediateJobButtonchanged(false);
    scheduler->setIsDirtyWindow(false);
}

// Example: on Settings (row 4) with unsaved changes, row 1 is chosen. The selection goes back to 4
// and the question opens; Yes saves, No discards, and both then go on to row 1. A question closed
// without an answer leaves row 4 selected with its changes intact.
void SVTabViewController::tableViewSelectionChanged(int row)
{
    // Counts every selection, including those that ask nothing. If a question was opened under
    // serial 7 and another row is chosen meanwhile, the serial is 8 and the older answer is
    // ignored.
    const int serial = ++mSwitchSerial;
    const bool leavingSettings = mPreviousSelection == mTable.settingsRow && row != mTable.settingsRow && settingsNeedAsking();
    const bool leavingScheduler =
        !leavingSettings && mPreviousSelection == 2 && row != 2 && schedulerNeedsAsking();
    if (!leavingSettings && !leavingScheduler) {
        switchTo(row);
        return;
    }
    // The tab that asks stays selected while its question is open; a
    // question closed without an answer keeps it, and a newer switch makes
    // the answer moot.
    mSelectedRow = mPreviousSelection;
    // The list and the window have to be moved back before the question opens, since the answer
    // may never come.
    mModel.setSelectedRow(mSelectedRow);
    emit rowSelected(mSelectedRow);
    ask(QStringLiteral("Do you want to save the changes?"), QStringLiteral("Yes"), QStringLiteral("No"),
        [this, serial, row, leavingSettings](int answer) {
            if (serial != mSwitchSerial || answer == AlertAsker::NoAnswer)
                return;
            if (leavingSettings)
                settleSettings(answer);
            else
                settleScheduler(answer);
            mSelectedRow = row;
            // Goes straight to the switch: selectRow would run the leaving test again for the tab
            // just settled.
            switchTo(row);
        });
}

// Carries out a switch that needs no more asking. Row -1 clears the bold row and any guide but
// stops before rowSelected, so the item on show stays.
void SVTabViewController::switchTo(int row)
{
    // The guide belongs to the tab it was asked on.
    hideVisualHelp();
    mModel.setSelectedRow(row);
    // The mini box shows only beside other tabs.
    emit accountLineChanged();
    // The next selection is judged as leaving this row, so it is recorded even for -1.
    mPreviousSelection = row;
    if (row < 0)
        return;
    emit rowSelected(row);
    // Row 1 gets its text at the end from chooseRestorePlaceholder, and row 4 keeps whatever the
    // field shows.
    if (row == 0)
        setPlaceholder(mBackupTypeLocal ? QStringLiteral("Search your local disk") : QStringLiteral("Search your account"));
    else if (row != 1 && row != 4)
        setPlaceholder(QStringLiteral("Search your account"));

    if (row == 2) {
        // Without a scheduler view the type counts as a computer backup, so the plan's limit
        // applies.
        const bool computerBackup = !mViews.scheduler || mViews.scheduler->selectedBackupTypeTag() == ScheduleBackupType::Online;
        if (User::sharedUser()->mAccountPlanType() == QLatin1String("MobileOnly") && computerBackup) {
            // The tab goes back at once; the upgrade follows the answer.
            if (mLastSelectedIndex != 2)
                selectRow(mLastSelectedIndex);
            ask(QStringLiteral("Your current plan allows data backup only from mobiles. Upgrade "
                               "your account to backup unlimited computers and devices."),
                QStringLiteral("Upgrade"), QStringLiteral("Close"), [this](int answer) {
                    if (answer == 1 && mViews.hooks)
                        mViews.hooks->upgrade();
                });
            return;
        }
    }
    selectItem(row);
    // Back on the Backup tab, a user who kept the backup's progress in view
    // sees it again; one who put it aside keeps the mini box.
    if (row == 0 && mViews.backup && mViews.backup->backupRunning() && mViews.backup->isCustomButtonTapped())
        mViews.backup->showFullProgress();
    if (row == mTable.settingsRow && mViews.settings)
        mViews.settings->loadPreferences();
    // The exchange clears the request as it reads it, so the guide shows once. The row is tested
    // first, so visits to other tabs do not use the request up.
    if (row == 2 && std::exchange(mSchedulerGuideDisplay, false) && mViews.scheduler)
        mViews.scheduler->displaySchedulerGuide(true);
    // The first showing after a first sign-in explains the tab (not when
    // the row was chosen only to show search results).
    if (row == 1 && !mSelectingForSearch && mRestoreGuidePending) {
        mRestoreGuidePending = false;
        displayVisualHelp(true);
    }
    // The placeholder choice depends on mIsSearch, so the flag is cleared only after it. Callers
    // that are searching have to set it again once selectRow returns.
    if (row == 1) {
        chooseRestorePlaceholder();
        mIsSearch = false;
    }
}

// Picks the Restore row's placeholder from its source, from whether a search led here and from the
// row the search began on. Example: the Restore source is local, but a search starts on the Backup
// tab (row 0) with an online backup. The first three tests fail and the last branch gives "Search
// your account", matching what the user was searching.
void SVTabViewController::chooseRestorePlaceholder()
{
    const QString local = QStringLiteral("Search your local disk");
    const QString account = QStringLiteral("Search your account");
    const bool fromBackupTab = mIsSearch && mLastSelectedIndex == 0;
    QString text;
    if (mRestoreSourceLocal && mLastSelectedIndex == 1) {
        text = local;
    } else if (mIsSearch && mLastSelectedIndex != 0) {
        text = account;
    } else if (!mRestoreSourceLocal) {
        if (fromBackupTab) {
            text = mBackupTypeLocal ? local : account;
        } else {
            text = account;
            // A deduplicating account's tree from the sign-in may predate
            // the server's first listing: the first visit lists it anew.
            if (mFirstLoginRefresh && HVUtility::isDedupServer()) {
                mFirstLoginRefresh = false;
                if (mViews.restore)
                    mViews.restore->refresh();
            }
        }
    } else {
        text = fromBackupTab && !mBackupTypeLocal ? account : local;
    }
    // Kept apart from the field's current text: search tests it for re-indexing and
    // displayRemoteView restores it, even after the field has shown the trash's text.
    mLocalizablePlaceHolder = text;
    setPlaceholder(text);
}

void SVTabViewController::search(const QString &rawText)
{
    // The local drive's catalogue is being rebuilt: it cannot be searched.
    if (mLocalizablePlaceHolder == QLatin1String("Search your local disk") && SVMainController::isReIndexInProgress()) {
        ask(QStringLiteral("Unable to proceed as database re-indexing is underway."), QStringLiteral("OK"), QString(),
            [](int) {});
        return;
    }
    QString text = rawText;
    // Only spaces and tabs at the ends go, so "  tax 2020 " becomes "tax 2020". A text made up of
    // nothing else starts no search and leaves the view alone.
    while (!text.isEmpty() && (text.front() == QLatin1Char(' ') || text.front() == QLatin1Char('\t')))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\t')))
        text.chop(1);
    if (text.isEmpty())
        return;
    // Both are set before the row switch because chooseRestorePlaceholder reads them during it.
    mIsSearch = true;
    mLastSelectedIndex = mSelectedRow;
    // Must be read now: choosing row 1 replaces the trash's placeholder, and with it the only sign
    // that the trash is being searched.
    const bool trash = mPlaceholder == QLatin1String("Search in Trash");
    // Raised only around the switch, so that a search does not use up the first-visit guide of the
    // Restore tab.
    mSelectingForSearch = true;
    selectRow(1);
    mSelectingForSearch = false;
    // The switch to row 1 has just cleared this.
    mIsSearch = true;
    if (trash) {
        // The field goes on searching the trash (the Restore row's choice
        // set the account's placeholder).
        setPlaceholder(QStringLiteral("Search in Trash"));
        selectItem(mTable.trashItem);
        emit searchRequested(text, QStringLiteral("/"), true);
        return;
    }
    // The switch selected item 1; the results now cover it while the sidebar stays on Restore.
    selectItem(mTable.searchItem);
    if (User::sharedUser()->isVornUser()) {
        // By now the placeholder is the one chosen during the row switch, not the one the user
        // typed under. A local search sends an empty second argument, an account search "/".
        const bool local = mPlaceholder == QLatin1String("Search your local disk");
        emit searchRequested(text, local ? QString() : QStringLiteral("/"), false);
    } else {
        // Other accounts get a wildcard pattern: "tax" is sent as "*tax*".
        emit searchRequested(QStringLiteral("*%1*").arg(text), QStringLiteral("/"), false);
    }
}

// Takes the same path as search, with the same flags around the row switch, but requests no
// search.
void SVTabViewController::displaySearchViewForMenu()
{
    mIsSearch = true;
    mLastSelectedIndex = mSelectedRow;
    mSelectingForSearch = true;
    selectRow(1);
    mSelectingForSearch = false;
    mIsSearch = true;
    selectItem(mTable.searchItem);
}

// Leaves the row alone, so there is no question about unsaved changes and no row switch to
// overwrite the placeholder.
void SVTabViewController::displayTrashViewForMenu()
{
    setPlaceholder(QStringLiteral("Search in Trash"));
    mLastSelectedIndex = mSelectedRow;
    selectItem(mTable.trashItem);
}

void SVTabViewController::displayTrashView(const QString &searchText)
{
    setPlaceholder(QStringLiteral("Search in Trash"));
    mLastSelectedIndex = mSelectedRow;
    selectRow(1);
    // The field goes on searching the trash the results came from.
    setPlaceholder(QStringLiteral("Search in Trash"));
    selectItem(mTable.trashItem);
    // An empty text asks for everything in the trash through "*".
    emit searchRequested(searchText.isEmpty() ? QStringLiteral("*") : searchText, QStringLiteral("/"), true);
}

void SVTabViewController::setMLocalizablePlaceHolder(const QString &text)
{
    // The Restore tab's source says which it searches.
    mRestoreSourceLocal = text == QLatin1String("Search your local disk");
    mLocalizablePlaceHolder = text;
    if (mSelectedRow == 1)
        setPlaceholder(text.isEmpty() ? QStringLiteral("Search your account") : text);
}

void SVTabViewController::setLocalSearchPlaceholder(bool local)
{
    // Also remembered for later, as switchTo and chooseRestorePlaceholder derive their texts from
    // it.
    mBackupTypeLocal = local;
    // The Restore tab keeps its own source's placeholder.
    if (local) {
        setPlaceholder(QStringLiteral("Search your local disk"));
    } else if (mSelectedRow == 0) {
        setPlaceholder(QStringLiteral("Search your account"));
    }
}

void SVTabViewController::displayRemoteView()
{
    // Set before the row is chosen, so a row with a placeholder of its own replaces it and one
    // without, such as row 4, keeps it.
    setPlaceholder(mLocalizablePlaceHolder.isEmpty() ? QStringLiteral("Search your account") : mLocalizablePlaceHolder);
    selectRow(mLastSelectedIndex);
}

// ---- The account line ---------------------------------------------------------

void SVTabViewController::setAccountMenu(QMenu *menu)
{
    mAccountMenu = menu;
    emit accountLineChanged();
}

void SVTabViewController::setAccountName(const QString &name)
{
    mAccountName = name;
    emit accountLineChanged();
}

void SVTabViewController::setQuotaLine(const QString &text, int percent, const QString &tooltip, bool link)
{
    mQuotaText = text;
    mQuotaTooltip = tooltip;
    mQuotaLink = link;
    // A negative percentage means no new figure, and the last known one stays.
    if (percent >= 0)
        mQuotaPercent = percent;
    emit accountLineChanged();
}

void SVTabViewController::setQuotaBusy(bool busy)
{
    mQuotaBusy = busy;
    emit accountLineChanged();
}

void SVTabViewController::setButtonsForAccount(const QString &planType, bool storageService, bool privateCloud)
{
    mButtons = SidebarRules::buttonsFor(planType, storageService, privateCloud);
    emit accountLineChanged();
}

void SVTabViewController::setAccountLineShown(bool shown)
{
    mAccountLineShown = shown;
    // Hiding the line also cancels the pending first-visit guides and the saved note; showing it
    // again does not bring them back.
    if (!shown) {
        mSaveChangesShown = false;
        mRestoreGuidePending = mShouldShowLocalVisualHelp = false;
        mSchedulerGuideDisplay = false;
        hideVisualHelp();
    }
    emit accountLineChanged();
}

void SVTabViewController::setSaveChangesBoxHidden(bool hidden)
{
    mSaveChangesShown = !hidden;
    emit accountLineChanged();
}

void SVTabViewController::showSaveChangesBriefly()
{
    setSaveChangesBoxHidden(false);
    // Only the last showing's second hides it: a note shown again stays
    // its whole second.
    const int showing = ++mSaveChangesShowings;
    Timing::singleShot(1000, this, [this, showing] {
        if (showing == mSaveChangesShowings)
            setSaveChangesBoxHidden(true);
    });
}

void SVTabViewController::setControlsStatus(bool enabled)
{
    mControlsEnabled = enabled;
    // Switching the controls off drops both mini boxes. Switching them on does not restore them;
    // that takes a new setBackupMini or setRestoreMini.
    if (!enabled)
        mBackupRunning = mRestoreRunning = false;
    emit controlsStatusChanged(enabled);
    emit accountLineChanged();
}

void SVTabViewController::setRestoreMini(bool running, const QString &percentage, RestoreFlowView::Origin origin)
{
    mRestoreRunning = running;
    mRestoreMiniText = percentage;
    mRestoreOrigin = origin;
    emit accountLineChanged();
}

void SVTabViewController::setMIsTrashTreeViewRestoreProgress(bool on)
{
    using Origin = RestoreFlowView::Origin;
    // Switching off resets only a TrashTree origin, so a restore started from the search results
    // keeps its own.
    if (on)
        mRestoreOrigin = Origin::TrashTree;
    else if (mRestoreOrigin == Origin::TrashTree)
        mRestoreOrigin = Origin::Restore;
    emit accountLineChanged();
}

bool SVTabViewController::isRestoreMiniShown() const
{
    if (!mRestoreRunning || !mAccountLineShown || mSelectedRow < 0)
        return false;
    // Hidden while the view the restore was started from is shown.
    using Origin = RestoreFlowView::Origin;
    // With the storage-service table, a restore started from the search results belongs to item 5:
    // its box is hidden there and shown on item 1. Both trash origins share the trash item.
    const int origin = mRestoreOrigin == Origin::Search ? mTable.searchItem
                     : mRestoreOrigin == Origin::Restore ? 1
                                                         : mTable.trashItem;
    if (mSelectedItem != origin)
        return true;
    // A trash page's restore keeps its box there until the box is clicked.
    return mRestoreOrigin != Origin::Search && mRestoreOrigin != Origin::Restore && mTrashRestoreMiniWanted;
}

void SVTabViewController::setTrashRestoreState(bool miniWanted, bool panelPlaced)
{
    // Signals only a real change, so repeated reports of the same state cause no redraw.
    if (mTrashRestoreMiniWanted == miniWanted && mTrashRestorePanelPlaced == panelPlaced)
        return;
    mTrashRestoreMiniWanted = miniWanted;
    mTrashRestorePanelPlaced = panelPlaced;
    emit accountLineChanged();
}

void SVTabViewController::showRestoreProgress()
{
    using Origin = RestoreFlowView::Origin;
    // The row switch below reads the restore again: the box's own origin
    // is the one clicked.
    const Origin origin = mRestoreOrigin;
    switch (origin) {
    case Origin::Search:
        // The results the restore came from, the field searching the account.
        mLastSelectedIndex = mSelectedRow;
        selectRow(1);
        selectItem(mTable.searchItem);
        break;
    case Origin::TrashSearch:
    case Origin::TrashTree:
        mLastSelectedIndex = mSelectedRow;
        selectRow(1);
        // Comes after the row switch, which has set the placeholder for the Restore tab.
        setPlaceholder(QStringLiteral("Search in Trash"));
        selectItem(mTable.trashItem);
        break;
    case Origin::Restore:
        displayRestoreView();
        break;
    }
    if (mViews.restore)
        mViews.restore->showProgressView();
    if (origin == Origin::TrashSearch || origin == Origin::TrashTree)
        emit trashRestoreProgressRequested(origin == Origin::TrashTree);
    emit accountLineChanged();
}

void SVTabViewController::setBackupMini(bool running, const QString &percentage, bool customTapped, bool local)
{
    mBackupRunning = running;
    // A backup that is not running never counts as local, whatever the caller passes.
    mBackupMiniLocal = running && local;
    mBackupMiniText = percentage;
    mBackupCustomTapped = customTapped;
    emit accountLineChanged();
}

// When both kinds run, the online backup wins and its pane opens. With neither running the online
// pane is still requested, only without full progress.
void SVTabViewController::showBackupProgress()
{
    displayBackupView();
    const bool onlineRuns = mViews.backup && mViews.backup->backupRunning();
    if (!onlineRuns && mViews.localBackup && mViews.localBackup->backupRunning()) {
        // A local backup's box opens the local pane, where its progress is.
        emit localPaneRequested();
        emit accountLineChanged();
        return;
    }
    emit onlinePaneRequested();
    if (mViews.backup && mViews.backup->backupRunning()) {
        mViews.backup->showFullProgress();
        // Read again after the progress is opened, so the line reflects the view's present state
        // and not the last setBackupMini.
        mBackupCustomTapped = mViews.backup->isCustomButtonTapped();
    }
    emit accountLineChanged();
}

// ---- Visual help ----------------------------------------------------------------

bool SVTabViewController::isVisualHelpAvailable() const
{
    // A trash page's placed restore panel hides the toggle until it goes.
    if (mTrashRestorePanelPlaced && mSelectedItem == mTable.trashItem)
        return false;
    // Only rows 0 to 2 have a guide, so -1 and the rows after the Scheduler offer no toggle.
    return mAccountLineShown && mControlsEnabled && mSelectedRow >= 0 && mSelectedRow <= 2;
}

bool SVTabViewController::isBackuporRestoreIsInProgress() const
{
    return (mViews.backup && mViews.backup->backupRunning()) || (mViews.restore && mViews.restore->restoreRunning())
           || (mViews.localBackup && mViews.localBackup->backupRunning());
}

void SVTabViewController::displayVisualHelp(bool on)
{
    if (!on) {
        hideVisualHelp();
        return;
    }
    // The guides point at controls a running operation has replaced.
    if (!isVisualHelpAvailable() || isBackuporRestoreIsInProgress()) {
        emit accountLineChanged();   // the toggle springs back
        return;
    }
    // Ends a guide still showing, so listeners get its closing signal before the new one opens.
    hideVisualHelp();
    // The guide's row is stored because selectRow moves mSelectedRow before the guide is hidden,
    // and the closing signal must name the row it opened on.
    mVisualHelpRow = mSelectedRow;
    // Created and connected once, then reused; starting it again gives the new guide its full
    // time.
    if (!mVisualHelpHideTimer) {
        mVisualHelpHideTimer = new Timing::Timer(this);
        mVisualHelpHideTimer->setSingleShot(true);
        connect(mVisualHelpHideTimer, &Timing::Timer::timeout, this, &SVTabViewController::hideVisualHelp);
    }
    mVisualHelpHideTimer->start(kVisualHelpMs);
    if (mVisualHelpRow == 1)
        HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
            QStringLiteral("mRemoteGuideCalledOnce  displayVisualHelp  == NO"), true);
    emit visualHelpChanged(mVisualHelpRow, true);
    emit accountLineChanged();
}

// Arms two one-time guides: the Restore tab's, spent by the first visit that is not a search, and
// the local pane's, spent in localPaneShown.
void SVTabViewController::setFirstLoginGuidesPending(bool pending)
{
    mRestoreGuidePending = pending;
    mShouldShowLocalVisualHelp = pending;
}

void SVTabViewController::localPaneShown()
{
    if (!mShouldShowLocalVisualHelp || mSelectedRow != 0)
        return;
    // Spent before the attempt, so a guide refused because an operation is running is not offered
    // again on the next showing.
    mShouldShowLocalVisualHelp = false;
    displayVisualHelp(true);
}

// Reached from the timer, from tab switches and from the toggle, and harmless when no guide shows:
// it then sends no signal.
void SVTabViewController::hideVisualHelp()
{
    if (mVisualHelpHideTimer)
        mVisualHelpHideTimer->stop();
    // Cleared before the signals go out, so a listener that calls back in finds nothing left to
    // hide.
    const int row = std::exchange(mVisualHelpRow, -1);
    if (row < 0)
        return;
    emit visualHelpChanged(row, false);
    emit accountLineChanged();
}
