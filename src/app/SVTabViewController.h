#pragma once
// The main window's tab bar without its widgets: the tab table, the sidebar
// model, the switch between tabs with its unsaved-changes questions, the
// search field's start and the jumps other views make. The window shows
// the tab item this controller selects (tabItemSelected).
#include "AppViews.h"
#include "SidebarRules.h"
#include "platform/Timing.h"

#include <QAbstractListModel>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class AlertAsker;


// The rows and tab items of one account kind.
struct SVTabTable {
    QStringList titles;     // one per sidebar row
    QStringList icons;      // image names, one per row
    int settingsRow = 3;
    int searchItem = 4;
    int trashItem = 5;
    int localBackupItem = 6;
    int itemCount = 7;      // tab items behind the rows

    // Storage-service accounts outside a private cloud get the sync row
    // "Cirrane" before Settings; every other account the plain table.
    static SVTabTable forAccount(bool storageServiceOutsidePrivateCloud);
};

class SVTabListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void setRows(const QStringList &titles, const QStringList &icons, int visibleRows);
    void setSelectedRow(int row);
    int selectedRow() const { return mSelected; }

private:
    QStringList mTitles;
    QStringList mIcons;
    int mVisible = 0;
    int mSelected = -1;
};

#include <QMenu>

class SVTabViewController : public QObject {
    Q_OBJECT
public:
    explicit SVTabViewController(const ShellViews &views, QObject *parent = nullptr);

    // Builds the table for an account kind (setControllers:forWindow:) and
    // selects row 0.
    void setControllers(bool storageServiceOutsidePrivateCloud);
    const SVTabTable &table() const { return mTable; }
    SVTabListModel *model() { return &mModel; }
    int numberOfRows() const;

    // Classic accounts with this set show Backup, Restore and Scheduler only.
    void setShowLocalBackupTab(bool on);
    bool showLocalBackupTab() const { return mShowLocalBackupTab; }

    // The asker of the unsaved-changes and plan questions (the installed one
    // when none is set).
    void setAsker(AlertAsker *asker) { mAsker = asker; }

    // Selects a row, which runs the tab switch (tableViewSelectionChanged).
    void selectRow(int row);
    int selectedRow() const { return mSelectedRow; }
    int selectedTabItem() const { return mSelectedItem; }
    int previousSelection() const { return mPreviousSelection; }
    int lastSelectedIndex() const { return mLastSelectedIndex; }

    // The search field's action; a text of blanks and tabs starts nothing.
    void search(const QString &text);
    QString placeholder() const { return mPlaceholder; }
    // The Restore tab's own placeholder (its source's search), shown while
    // that tab is selected; "" for the account's.
    void setMLocalizablePlaceHolder(const QString &text);
    // The Backup tab's local type searches the local disk: "Search your
    // local disk"; the online type the account again.
    void setLocalSearchPlaceholder(bool local);
    bool isSearch() const { return mIsSearch; }

    // Jumps of the other views.
    void displayBackupView() { selectRow(0); }
    void displayRestoreView() { selectRow(1); }
    void displaySchedulerView() { selectRow(2); }
    void displaySettingView() { selectRow(mTable.settingsRow); }
    // The trash item with a trash search of the text ("*" when it is
    // empty) below "/"; the search field searches the trash from then on.
    void displayTrashView(const QString &searchText);
    // The trash item, the search field set to search the trash.
    void displayTrashViewForMenu();
    // The search results' item for a search the Restore tab started (its
    // row menu's "Search"); the search itself is the caller's.
    void displaySearchViewForMenu();
    // Back from the trash to the row it was opened from, the search field
    // searching the account again.
    void displayRemoteView();

    // ---- The account line under the tab list ----
    // The account menu button shows this menu on a click (made by the
    // login view; not owned; the button is hidden while none is set).
    void setAccountMenu(QMenu *menu);
    QMenu *accountMenu() const { return mAccountMenu; }
    // The account name button's full name (its title is shortened).
    void setAccountName(const QString &name);
    QString accountName() const { return mAccountName; }
    // The quota line: its full text (the tooltip) and the level bar's
    // percentage (-1 keeps the bar as it is).
    // A tooltip of its own replaces the full text there; a link line reads
    // as a link (a click asks again, as on any quota line).
    void setQuotaLine(const QString &text, int percent, const QString &tooltip = QString(), bool link = false);
    QString quotaText() const { return mQuotaText; }
    QString quotaTooltip() const { return mQuotaTooltip.isEmpty() ? mQuotaText : mQuotaTooltip; }
    bool isQuotaLink() const { return mQuotaLink; }
    int quotaPercent() const { return mQuotaPercent; }
    // The busy indicator beside the quota text.
    void setQuotaBusy(bool busy);
    bool isQuotaBusy() const { return mQuotaBusy; }
    // Which buttons the signed-in account sees.
    void setButtonsForAccount(const QString &planType, bool storageService, bool privateCloud);
    SidebarRules::Buttons buttons() const { return mButtons; }
    // The account line's controls are shown only while an account is
    // signed in (setControlsStatus:).
    void setAccountLineShown(bool shown);
    // The backup mini box: shown while a backup runs and another row is
    // selected, or on the Backup tab once the user put the progress aside
    // (customTapped false); a click shows the Backup tab's progress.
    // local: the box follows a local backup (its jump opens the local pane).
    void setBackupMini(bool running, const QString &percentage, bool customTapped = true, bool local = false);
    bool isBackupMiniLocal() const { return mBackupMiniLocal; }
    bool isBackupMiniShown() const
    {
        return mBackupRunning && mAccountLineShown && (mSelectedRow != 0 || !mBackupCustomTapped);
    }
    // The mini box's click (showBackupProgress:): the Backup tab, its
    // online pane, the full progress in view.
    void showBackupProgress();
    QString backupMiniPercentage() const { return mBackupMiniText; }
    bool isAccountLineShown() const { return mAccountLineShown; }
    // The whole sidebar enabled or not (setControlsStatus:): the list, the
    // search field, the scheduler line and the account line's controls.
    // Disabling hides both mini boxes, even while their operations run;
    // enabling leaves them to the next progress.
    void setControlsStatus(bool enabled);
    // The changes-saved note under the list (setSaveChangesBoxHidden:);
    // its close button hides it (saveChangesClose:).
    void setSaveChangesBoxHidden(bool hidden);
    // A save of the settings: the note shows and hides itself a second
    // later (dismissSaveChanges).
    void showSaveChangesBriefly();
    bool isSaveChangesNoteShown() const { return mSaveChangesShown && mAccountLineShown; }
    bool controlsEnabled() const { return mControlsEnabled; }
    // The restore mini box: shown while a restore runs and the view it was
    // started from is not shown; a click leads back there, with the
    // restore's progress (showRestoreProgress:).
    void setRestoreMini(bool running, const QString &percentage, RestoreFlowView::Origin origin);
    // A restore started from the computers' trash tree (elsewhere too: a
    // restore the daemon names): its box leads back to the trash.
    void setMIsTrashTreeViewRestoreProgress(bool on);
    bool isRestoreMiniShown() const;
    // The trash pages' own restore: miniWanted keeps the box on the trash
    // while the restore's panel is not placed there; panelPlaced hides the
    // visual-help toggle while the panel is.
    void setTrashRestoreState(bool miniWanted, bool panelPlaced);
    QString restoreMiniPercentage() const { return mRestoreMiniText; }
    RestoreFlowView::Origin restoreMiniOrigin() const { return mRestoreOrigin; }
    void showRestoreProgress();

    // ---- Visual help ----
    // The "Visual Help?" toggle shows for a signed-in account on the tabs
    // with a guide (Backup, Restore, Scheduler); a tab switch turns it off.
    static constexpr qint64 kVisualHelpMs = 10000;
    bool isVisualHelpAvailable() const;
    // The toggle pressed (displayVisualHelp:): on shows the selected tab's
    // guide for 10 s, nothing while a backup, restore or local backup
    // runs; off hides it.
    void displayVisualHelp(bool on);
    void hideVisualHelp();
    bool isDisplayingVisualHelp() const { return mVisualHelpRow >= 0; }
    int visualHelpRow() const { return mVisualHelpRow; }
    bool isBackuporRestoreIsInProgress() const;
    // When an account signs in here for the first time the Restore tab and
    // the Backup tab's local pane each show their guide the first time they
    // come on screen (the online pane has its first-use guide, the
    // scheduler its own); false takes them back, and a sign-out drops what
    // was not shown.
    void setFirstLoginGuidesPending(bool pending = true);
    bool isRestoreGuidePending() const { return mRestoreGuidePending; }
    // A view has items worth explaining (the deduplicating trash listed
    // some): the Scheduler's guide shows the next time its tab is chosen
    // (once per process, as its guide goes).
    void setDisplayGuide(bool on) { mSchedulerGuideDisplay = on; }
    bool isSchedulerGuidePending() const { return mSchedulerGuideDisplay; }
    bool isLocalGuidePending() const { return mShouldShowLocalVisualHelp; }
    // The Backup tab's local pane came in front.
    void localPaneShown();

signals:
    // The guide of a tab shows or goes (row: the tab's).
    void visualHelpChanged(int row, bool shown);
    // Any of the account line's values changed.
    void accountLineChanged();
    void controlsStatusChanged(bool enabled);
    void tabItemSelected(int item);
    void rowSelected(int row);
    // The backup's progress was asked for: the Backup tab shows its online
    // pane.
    void onlinePaneRequested();
    void localPaneRequested();
    void placeholderChanged(const QString &text);
    // A search of the account or the local disk (empty root) or the trash.
    void searchRequested(const QString &text, const QString &root, bool trash);
    // The restore box was clicked during a restore started from a trash
    // page (tree: the computers' trash tree): that page places the panel.
    void trashRestoreProgressRequested(bool tree);

private:
    void tableViewSelectionChanged(int row);
    void switchTo(int row);
    bool settingsNeedAsking() const;
    bool schedulerNeedsAsking() const;
    void settleSettings(int answer);
    void settleScheduler(int answer);
    // answered runs only while the controller still exists.
    void ask(const QString &message, const QString &defaultButton, const QString &alternateButton,
             std::function<void(int)> answered);
    void selectItem(int item);
    void setPlaceholder(const QString &text);

    ShellViews mViews;
    SVTabTable mTable;
    SVTabListModel mModel;
    AlertAsker *mAsker = nullptr;
    // Counts tab switches, so an answer to an older switch's question is dropped.
    int mSwitchSerial = 0;
    bool mShowLocalBackupTab = false;
    bool mStorageService = false;
    int mSelectedRow = -1;
    int mSelectedItem = 0;
    int mPreviousSelection = 0;
    int mLastSelectedIndex = 0;
    bool mIsSearch = false;
    QString mPlaceholder;
    QString mLocalizablePlaceHolder;
    QPointer<QMenu> mAccountMenu;
    QString mAccountName;
    QString mQuotaText;
    QString mQuotaTooltip;
    bool mQuotaLink = false;
    int mQuotaPercent = 0;
    bool mQuotaBusy = false;
    bool mAccountLineShown = false;
    bool mControlsEnabled = true;
    bool mSaveChangesShown = false;
    int mSaveChangesShowings = 0;
    SidebarRules::Buttons mButtons;
    bool mBackupRunning = false;
    QString mBackupMiniText;
    bool mBackupCustomTapped = true;
    bool mBackupMiniLocal = false;
    bool mRestoreRunning = false;
    QString mRestoreMiniText;
    RestoreFlowView::Origin mRestoreOrigin = RestoreFlowView::Origin::Restore;
    bool mTrashRestoreMiniWanted = false;
    bool mTrashRestorePanelPlaced = false;
    int mVisualHelpRow = -1;
    Timing::Timer *mVisualHelpHideTimer = nullptr;
    bool mRestoreGuidePending = false;
    bool mSelectingForSearch = false;
    bool mShouldShowLocalVisualHelp = false;
    bool mSchedulerGuideDisplay = false;
    // The Restore tab's source is a local drive (its source announces it),
    // and the Backup tab shows the local backup: with where a search began
    // they choose the Restore tab's search placeholder.
    bool mRestoreSourceLocal = false;
    bool mBackupTypeLocal = false;
    // A deduplicating account's restore tree is listed again the first time
    // the Restore tab is chosen in this run of the program.
    bool mFirstLoginRefresh = true;
    void chooseRestorePlaceholder();
};
