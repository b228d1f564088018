#pragma once
// The status item's menus and icon as plain data: the tray widget draws
// whatever this model holds and redraws on changed(), so the tray is
// right even where the tray host never asks before it shows the menu.
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace monitor {

// The status item's menu items. The values are the items' tags as the
// menu has always numbered them.
enum class MenuTag : int {
    StartApplication = 100,
    // The account's upgrade page and its password: an owner's items, a
    // sub-account's administrator does both for it.
    Upgrade = 101,
    ChangePassword = 102,
    // A thin client's signed-in account, a disabled line.
    CurrentUser = 111,
    // The account's web pages ("Access %@ Web").
    WebAccount = 212,
    WebAccess = 310,
    ContinuousProtection = 320,
    ShowProgress = 335,
    BackupNow = 401,
    ScheduledJobs = 2013,
    Quit = 402,
    // The account's own items.
    SendErrorReport = 330,
    Preferences = 340,
    Help = 350,
    Refer = 361,
    SignOut = 370,
    // A thin client's sign-in menu: the application opens, where the
    // account signs in.
    Login = 371,
    // A thin client's main-menu way to the application, where its account
    // signs in again ("Login") or disconnects this computer ("Disconnect").
    Logout = 372,
    AccountStatus = 380,
    CheckForUpdates = 390,
    // The scheduler submenu.
    ManageSchedules = 9112013,
    PauseResume = 9122013,
    StopScheduled = 9132013,
    EnableDisableAll = 9142013,
};

// The status item's two menus: the main one, and the one a thin client
// has until an account is signed in.
enum class StatusMenu : unsigned char { Main = 1, Login = 2 };

struct MenuItem {
    MenuTag tag = MenuTag::StartApplication;
    QString title;
    bool enabled = true;
    bool visible = true;
    bool inSchedulerSubmenu = false;
    // A check mark beside the title (absent: no mark can show).
    std::optional<bool> checked;
    // Shown while the pointer rests on the item (empty: none).
    QString toolTip;
    // The menus the item is in (StatusMenu values or-ed).
    unsigned char menus = static_cast<unsigned char>(StatusMenu::Main);
    bool isIn(StatusMenu menu) const { return (menus & static_cast<unsigned char>(menu)) != 0; }
    bool operator==(const MenuItem &) const = default;
};

// What decides the icon: the requested state and the facts it reads.
struct IconInputs {
    bool syncOn = false;          // sync is on for the account
    bool monochrome = false;      // the account's "MonochromeMenuIcon"
    bool darkAppearance = false;  // monochrome images take their "_alt" form
    bool paused = false;          // pause.txt of the running schedule says "1"
};

// The icon (a settings key naming the image; empty: leave the icon) and the
// tool tip (null: leave it) of one icon state.
struct IconChoice {
    QString iconKey;
    QString toolTip;
    bool quotaExceeded = false;   // the quota icon is up
};

// States: 0 (and any value outside 1-5) normal, 2 paused, 3 quota used up,
// 4/5 sync activity and its end; 1 changes nothing.
IconChoice chooseIcon(int state, const IconInputs &in);

// What the status item's tool tip says: the running or paused job, else the
// scheduler's state and the next run.
struct StatusToolTipFacts {
    bool loggedIn = false;
    bool scheduleRunning = false;
    bool paused = false;
    QString schedulerStatusText;   // "0": all jobs disabled, "2": paused
    QString nextRun;               // the next job's start as shown; empty when none
    QString quotaExceeded;         // the used-up quota's text; empty when none
    // The daemon's pause file of the running schedule says "1": the job
    // is paused whatever this monitor has seen of it.
    bool pauseFileSet = false;
    bool trayBackupRunning = false; // the tray's Backup Now runs
    // What the daemon said of the job it announced, while that job runs.
    QString daemonToolTip;
    // The schedules archive names a running schedule.
    bool scheduleInProgress = false;
};
QString statusToolTip(const StatusToolTipFacts &f);

class MenuModel : public QObject {
    Q_OBJECT
public:
    explicit MenuModel(QObject *parent = nullptr);

    // Every item of both menus.
    QList<MenuItem> items() const { return mItems; }
    // The items of the menu the status item shows, in order.
    QList<MenuItem> attachedItems() const;
    StatusMenu attachedMenu() const { return mAttached; }
    void attachMenu(StatusMenu menu);
    const MenuItem *item(MenuTag tag) const;
    void setEnabled(MenuTag tag, bool enabled);
    void setVisible(MenuTag tag, bool visible);
    void setTitle(MenuTag tag, const QString &title);
    void setChecked(MenuTag tag, bool checked);

    QString iconKey() const { return mIconKey; }
    QString toolTip() const { return mToolTip; }
    void setIconKey(const QString &key);
    void setToolTip(const QString &toolTip);

    // Facts the menu is adjusted from before it shows.
    struct Facts {
        bool loggedIn = false;               // the login-details file can be read
        bool operationRunningForUser = false; // the current-jobs file lists a job of the account
        bool applicationRunning = false;
        bool scheduleBackupRunning = false;  // a scheduled job is shown
        bool progressWindowVisible = false;
        bool scheduleInProgress = false;     // the archive has a running schedule
        bool runningScheduleIsBackup = true;
        QString schedulerStatusText;         // "0": all schedules disabled
        bool trayBackupAsked = false;        // the tray's Backup Now awaits its end
        bool daemonRunAnnounced = false;     // the daemon told a scheduled run's start, not yet its end
        bool scheduledJobPaused = false;     // the daemon's pause file of the running schedule says "1"
        // The account's sub-account text ("true" for a sub-account; null
        // when the file is missing).
        QString subAccountText;
        bool thinClient = false;
        QString currentUser;                 // the shared account record's user name
        // The account's remote management runs on the long-poll flow
        // (false: on the WebSocket flow, which has no web-access item).
        bool followsPollingFlow = true;
        // Set only on a thin client: whether the account's machine-adoption
        // marker exists (an adoption under way: the account signs in again
        // rather than disconnects).
        std::optional<bool> adoptionPending;
    };
    // What opening the menu and its update do to the items.
    void adjust(const Facts &facts);
    // While one lives, changes are gathered: changed() comes once at its
    // end, and only when the menus differ then from what they were at its
    // start. An item that one step shows and the next hides again (the
    // thin-client rule, then an account's own) so never redraws the menu
    // the user has open.
    class Batch {
    public:
        explicit Batch(MenuModel &model);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        MenuModel &mModel;
        QList<MenuItem> mItems;
        StatusMenu mAttached;
        QString mIconKey, mToolTip;
    };
    // A thin client has neither the application's nor the web's items, nor
    // the scheduler, progress, help, web-access and continuous-protection
    // items; the others have them, the web-access item only on the
    // long-poll flow.
    void setMenuItems(bool thinClient, bool followsPollingFlow);
    // The scheduler submenu by whether a scheduled job runs.
    void enableDisableManageSubMenus(bool scheduleInProgress, bool runningScheduleIsBackup);
    // At sign-in, by the account's kind: an account that may be a
    // sub-account (business, personal, unlimited or not a storage-service
    // one) loses the upgrade item when its sub-account text is missing or
    // "true"; every other account shows the upgrade and password items.
    void showAccountKindItems(bool maybeSubAccount, const QString &subAccountText);

signals:
    void changed();

private:
    MenuItem *find(MenuTag tag);
    void notify();
    int mBatches = 0;
    QList<MenuItem> mItems;
    StatusMenu mAttached = StatusMenu::Main;
    QString mIconKey;
    QString mToolTip;
};

} // namespace monitor
