/*
 * Holds the tray menu as a list of items with an icon key and a tool tip, and turns facts about
 * the account and its jobs into that state. The constructor fills the list once; the setters then
 * find an item by its tag, write it only if the value differs and report through notify().
 * adjust() runs those setters in a fixed order inside a Batch, so listeners hear at most one
 * changed(). chooseIcon() and statusToolTip() keep no state, and their results fit setIconKey()
 * and setToolTip().
 */
#include "monitor/tray/MenuModel.h"

#include "settingskeys/HVLocalizedString.h"

namespace monitor {

namespace {
QString monoVariant(const QString &key, const IconInputs &in)
{
    // On a dark desktop "BlackAndWhiteAppIcon" becomes "BlackAndWhiteAppIcon_alt". The colour keys
    // do not pass through here, so they have no dark form.
    return in.darkAppearance ? key + QStringLiteral("_alt") : key;
}
QString normalIcon(const IconInputs &in)
{
    return in.monochrome ? monoVariant(QStringLiteral("BlackAndWhiteAppIcon"), in) : QStringLiteral("ApplicationIcon");
}
QString pauseIcon(const IconInputs &in)
{
    return in.monochrome ? monoVariant(QStringLiteral("BlackAndWhitePauseMenuIcon"), in)
                         : QStringLiteral("PauseMenuIcon");
}
const unsigned char kLoginMenu = static_cast<unsigned char>(StatusMenu::Login);
// Main is 1 and Login is 2, so the value is 3 and isIn() holds for either menu.
const unsigned char kBothMenus = static_cast<unsigned char>(StatusMenu::Main) | kLoginMenu;
} // namespace

IconChoice chooseIcon(int state, const IconInputs &in)
{
    // Starts with an empty key and a null tool tip, so a case that returns it as it stands leaves
    // both icon and text alone.
    IconChoice c;
    switch (state) {
    case 1: return c;
    case 2:
        // With sync on the key stays empty, and the icon already up is kept.
        if (!in.syncOn)
            c.iconKey = pauseIcon(in);
        return c;
    case 3:
        c.quotaExceeded = true;
        c.iconKey = in.monochrome ? monoVariant(QStringLiteral("BlackAndWhiteUpgradeMenuIcon"), in)
                                  : QStringLiteral("UpgradeMenuIcon");
        return c;
    case 4:
        // Sync activity animates the icon; without sync there is nothing to show.
        return c;
    case 5: c.iconKey = normalIcon(in); return c;
    default:
        // State 0 lands here, and so does a value such as 7. A paused job gets the tool tip
        // whether sync is on or off, but the pause image only with sync off.
        if (!in.paused) {
            c.iconKey = normalIcon(in);
            return c;
        }
        if (!in.syncOn)
            c.iconKey = pauseIcon(in);
        c.toolTip = QStringLiteral("Your Scheduled job is paused.");
        return c;
    }
}

QString statusToolTip(const StatusToolTipFacts &f)
{
    // The first test that holds wins, so the order is the rule. With pauseFileSet and
    // scheduleRunning both true the pause line is returned, and the progress line is not reached.
    if (!f.loggedIn)
        return HVLocalizedString(QStringLiteral("ApplicationFullName"));
    // A used-up quota says why the running scheduled backup will stop;
    // with none running the schedule's own line stands.
    if (!f.quotaExceeded.isEmpty() && (f.scheduleRunning || f.scheduleInProgress))
        return f.quotaExceeded;
    if (f.pauseFileSet)
        return QStringLiteral("Your Scheduled job is paused.");
    if (f.scheduleRunning)
        return f.paused ? QStringLiteral("Your scheduled job is paused.") : QStringLiteral("Scheduled Backup is in progress.");
    if (f.trayBackupRunning)
        return QStringLiteral("Backup is in progress.");
    if (!f.daemonToolTip.isEmpty())
        return f.daemonToolTip;
    // Asked before nextRun: with "0" the text says that all jobs are disabled even when a next
    // start is filled in.
    if (f.schedulerStatusText == QLatin1String("0"))
        return QStringLiteral("You have disabled all your scheduled job(s)");
    if (f.schedulerStatusText == QLatin1String("2"))
        return QStringLiteral("Scheduled backup is paused");
    if (!f.nextRun.isEmpty())
        return QStringLiteral("Your next scheduled job will start on %1").arg(f.nextRun);
    return QStringLiteral("You have no scheduled jobs");
}

MenuModel::MenuModel(QObject *parent) : QObject(parent)
{
    const QString app = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    // The list order is the display order. After the title come enabled, visible and in-submenu,
    // then the check mark, the tool tip and the menus; rows that stop early take the defaults,
    // which means no mark, no tool tip and the main menu only.
    mItems = {
        {MenuTag::CurrentUser, QString(), false, false, false},
        {MenuTag::StartApplication, QStringLiteral("Start %1").arg(app), true, true, false},
        {MenuTag::ScheduledJobs, QStringLiteral("Scheduled Jobs"), false, true, false},
        {MenuTag::ManageSchedules, QStringLiteral("Manage Scheduled Jobs\u2026"), true, true, true},
        {MenuTag::PauseResume, QStringLiteral("Pause the scheduled job"), false, true, true},
        {MenuTag::StopScheduled, QStringLiteral("Stop the scheduled job"), false, true, true},
        {MenuTag::EnableDisableAll, QStringLiteral("Disable all scheduled jobs"), true, true, true},
        {MenuTag::ShowProgress, QStringLiteral("Show Progress"), false, true, false},
        {MenuTag::BackupNow, QStringLiteral("Backup Now"), true, true, false},
        {MenuTag::WebAccess, QStringLiteral("Enable Web Access"), false, false, false},
        {MenuTag::ContinuousProtection, QStringLiteral("Continuous Protection"), false, false, false},
        {MenuTag::AccountStatus, QStringLiteral("Account Status\u2026"), true, true, false},
        {MenuTag::Upgrade, QStringLiteral("Upgrade"), true, true, false},
        {MenuTag::Refer, QStringLiteral("Refer a Friend"), true, true, false},
        {MenuTag::ChangePassword, QStringLiteral("Change Password"), true, true, false},
        {MenuTag::WebAccount, QStringLiteral("Access %1 Web").arg(app), true, true, false},
        {MenuTag::Preferences, QStringLiteral("Preferences\u2026"), true, true, false},
        {MenuTag::SendErrorReport, QStringLiteral("Send Error Report\u2026"), true, true, false},
        {MenuTag::Help, QStringLiteral("Help"), true, true, false},
        {MenuTag::CheckForUpdates, QStringLiteral("Check for Updates\u2026"), true, true, false, std::nullopt,
         QStringLiteral("Download the latest version of Solvane")},
        {MenuTag::Logout, QStringLiteral("Disconnect"), true, false, false},
        {MenuTag::SignOut, QStringLiteral("Sign Out"), true, true, false},
        {MenuTag::Login, QStringLiteral("Login"), true, true, false, std::nullopt, QString(), kLoginMenu},
        {MenuTag::Quit, QStringLiteral("Quit %1 Monitor").arg(app), true, true, false, std::nullopt, QString(),
         kBothMenus},
    };
    mIconKey = QStringLiteral("ApplicationIcon");
    mToolTip = app;
}

// Returns null for a tag that is not in the list, which the setters take as nothing to do.
MenuItem *MenuModel::find(MenuTag tag)
{
    for (MenuItem &i : mItems)
        if (i.tag == tag)
            return &i;
    return nullptr;
}

// The cast is needed because find() is not const, though it changes no item. Use the pointer at
// once and do not keep it: the list shares its data with copies from items() or a Batch, and a
// later find() can move the model to a new buffer.
const MenuItem *MenuModel::item(MenuTag tag) const { return const_cast<MenuModel *>(this)->find(tag); }

void MenuModel::notify()
{
    // Inside a Batch the signal is held back; the destructor of the last Batch decides whether to
    // send it.
    if (mBatches == 0)
        emit changed();
}

// The snapshot costs little, as the list and strings share their data with the model until one
// side is written.
MenuModel::Batch::Batch(MenuModel &model)
    : mModel(model), mItems(model.mItems), mAttached(model.mAttached), mIconKey(model.mIconKey), mToolTip(model.mToolTip)
{
    ++mModel.mBatches;
}

MenuModel::Batch::~Batch()
{
    // The count drops before the test, so only the last Batch to end sees 0. With two nested, the
    // inner one goes from 2 to 1 and stays silent, and the outer one compares the model with its
    // own earlier snapshot. A title changed and changed back sends nothing.
    if (--mModel.mBatches == 0
        && (mModel.mItems != mItems || mModel.mAttached != mAttached || mModel.mIconKey != mIconKey
            || mModel.mToolTip != mToolTip))
        emit mModel.changed();
}

QList<MenuItem> MenuModel::attachedItems() const
{
    QList<MenuItem> shown;
    // Only the menu bits are tested, so hidden items are returned too and the drawing side must
    // apply their visible flag.
    for (const MenuItem &i : mItems)
        if (i.isIn(mAttached))
            shown << i;
    return shown;
}

void MenuModel::attachMenu(StatusMenu menu)
{
    if (menu != mAttached) {
        mAttached = menu;
        notify();
    }
}

void MenuModel::setEnabled(MenuTag tag, bool enabled)
{
    // An unchanged value sends no signal, which spares a redraw. The item is written before
    // notify(), because a listener reads the model while changed() is being sent.
    if (MenuItem *i = find(tag); i && i->enabled != enabled) {
        i->enabled = enabled;
        notify();
    }
}

void MenuModel::setVisible(MenuTag tag, bool visible)
{
    if (MenuItem *i = find(tag); i && i->visible != visible) {
        i->visible = visible;
        notify();
    }
}

void MenuModel::setTitle(MenuTag tag, const QString &title)
{
    if (MenuItem *i = find(tag); i && i->title != title) {
        i->title = title;
        notify();
    }
}

void MenuModel::setChecked(MenuTag tag, bool checked)
{
    // An absent mark differs from false, so the first setChecked(tag, false) is a change: the item
    // goes from no mark to an unticked one.
    if (MenuItem *i = find(tag); i && i->checked != checked) {
        i->checked = checked;
        notify();
    }
}

void MenuModel::setIconKey(const QString &key)
{
    // An empty key means "leave the icon", as chooseIcon() returns it for state 1.
    if (!key.isEmpty() && key != mIconKey) {
        mIconKey = key;
        notify();
    }
}

void MenuModel::setToolTip(const QString &toolTip)
{
    // Null leaves the text alone, while an empty but non-null string clears it.
    if (!toolTip.isNull() && toolTip != mToolTip) {
        mToolTip = toolTip;
        notify();
    }
}

void MenuModel::adjust(const Facts &f)
{
    // Must be a named local that lives to the end of the function; an unnamed one would end on
    // this line and each setter below would signal by itself.
    const Batch batch(*this);
    if (f.loggedIn) {
        setEnabled(MenuTag::ScheduledJobs, true);
        setEnabled(MenuTag::ContinuousProtection, true);
    } else {
        // WebAccess is only turned off here. Signing in does not turn it on again in this
        // function; that takes a separate setEnabled() call.
        for (MenuTag tag : {MenuTag::ScheduledJobs, MenuTag::ContinuousProtection, MenuTag::WebAccess, MenuTag::ShowProgress})
            setEnabled(tag, false);
    }
    if (f.loggedIn) {
        // While the application runs the result is false on both paths. Otherwise a scheduled job
        // overrides this first value: with an operation running, a schedule in progress and the
        // progress window already visible, the item ends up off.
        bool showProgress = f.operationRunningForUser && !f.applicationRunning;
        // A running schedule the archive names counts too: a job paused in
        // the daemon before this monitor saw it start still has progress
        // to show.
        if ((f.scheduleBackupRunning || f.scheduleInProgress) && !f.applicationRunning)
            showProgress = !f.progressWindowVisible;
        setEnabled(MenuTag::ShowProgress, showProgress);
    }
    // The item that starts the application is off while it runs.
    setEnabled(MenuTag::StartApplication, !f.applicationRunning);
    // Backup Now is off while any run of the account is under way (its own,
    // the application's, a scheduled backup or restore): it could only be
    // refused.
    setEnabled(MenuTag::BackupNow, f.loggedIn && !f.trayBackupAsked && !f.operationRunningForUser && !f.scheduleInProgress
                                       && !f.scheduleBackupRunning && !f.daemonRunAnnounced);
    // The account's own items need a signed-in account.
    for (MenuTag tag : {MenuTag::Upgrade, MenuTag::Refer, MenuTag::ChangePassword, MenuTag::WebAccount, MenuTag::SignOut,
                    MenuTag::SendErrorReport})
        setEnabled(tag, f.loggedIn);
    enableDisableManageSubMenus(f.scheduleInProgress, f.runningScheduleIsBackup);
    // The pause item's title follows the daemon's pause of the running
    // job, whichever program paused it.
    if (f.scheduleInProgress)
        setTitle(MenuTag::PauseResume, f.scheduledJobPaused ? QStringLiteral("Resume the scheduled job")
                                                            : QStringLiteral("Pause the scheduled job"));
    // Only "0" counts as all disabled. A "2" or an empty text keeps the "Disable all" title and
    // leaves ManageSchedules on.
    const bool allDisabled = f.schedulerStatusText == QLatin1String("0");
    setTitle(MenuTag::EnableDisableAll,
             allDisabled ? QStringLiteral("Enable all scheduled jobs") : QStringLiteral("Disable all scheduled jobs"));
    setEnabled(MenuTag::ManageSchedules, !allDisabled);

    // Has to run before the sub-account rule below: it shows StartApplication on an ordinary
    // client, and would undo the hiding if it came later.
    setMenuItems(f.thinClient, f.followsPollingFlow);
    // A thin client names the account it is signed in with, and has its
    // own way back to the application.
    setVisible(MenuTag::CurrentUser, f.thinClient);
    setVisible(MenuTag::Logout, f.thinClient);
    // An absent value leaves the title as it was; true gives "Login" and false gives "Disconnect".
    if (f.adoptionPending)
        setTitle(MenuTag::Logout, *f.adoptionPending ? QStringLiteral("Login") : QStringLiteral("Disconnect"));
    if (f.thinClient) {
        setEnabled(MenuTag::CurrentUser, false);
        setTitle(MenuTag::CurrentUser, QStringLiteral("Current user: %1").arg(f.currentUser));
    }
    // A sub-account neither starts the application nor changes its
    // password; the item that starts it stays hidden on a thin client
    // whatever the account.
    const bool subAccount = f.subAccountText == QLatin1String("true");
    // Set both ways on each call, since setMenuItems() does not touch this item.
    setVisible(MenuTag::ChangePassword, !subAccount);
    if (subAccount)
        setVisible(MenuTag::StartApplication, false);
    setTitle(MenuTag::WebAccount, QStringLiteral("Access %1 Web").arg(HVLocalizedString(QStringLiteral("ApplicationFullName"))));
}

void MenuModel::setMenuItems(bool thinClient, bool followsPollingFlow)
{
    for (MenuTag tag : {MenuTag::StartApplication, MenuTag::WebAccount, MenuTag::ScheduledJobs, MenuTag::ShowProgress,
                        MenuTag::Help, MenuTag::WebAccess, MenuTag::ContinuousProtection})
        setVisible(tag, !thinClient);
    // Must follow the loop, which has just shown the item on an ordinary client. Called outside a
    // Batch, the two steps signal separately.
    if (!followsPollingFlow)
        setVisible(MenuTag::WebAccess, false);
}

void MenuModel::showAccountKindItems(bool maybeSubAccount, const QString &subAccountText)
{
    // A missing text (null) counts as a possible sub-account, but an empty one does not. This path
    // leaves ChangePassword alone, as adjust() sets it from the sub-account text; adjust() does
    // not touch the visibility of Upgrade, so what is set here stays.
    if (maybeSubAccount && (subAccountText.isNull() || subAccountText == QLatin1String("true"))) {
        setVisible(MenuTag::Upgrade, false);
        return;
    }
    setVisible(MenuTag::Upgrade, true);
    setVisible(MenuTag::ChangePassword, true);
}

void MenuModel::enableDisableManageSubMenus(bool scheduleInProgress, bool runningScheduleIsBackup)
{
    // A running restore can be stopped but not paused. The switch for all schedules is off while
    // any scheduled job runs.
    setEnabled(MenuTag::PauseResume, scheduleInProgress && runningScheduleIsBackup);
    setEnabled(MenuTag::StopScheduled, scheduleInProgress);
    setEnabled(MenuTag::EnableDisableAll, !scheduleInProgress);
}

} // namespace monitor
