#pragma once
// The shell's hooks as the program installs them: the monitor started for
// the console user, console changes handed to the view that owns the kind,
// the backup-set locks re-read into the local pane, and the session
// notices. A console change no receiver takes leaves one trace line naming
// what was asked, so that a run shows the call was heard.
#include "AppViews.h"

#include <QStringList>

#include <functional>
#include <memory>

class ShareLinkRequest;

class SVMainController;

class ShellAppHooks : public ShellHooks {
public:
    // How the hooks reach the rest of the program; every member may be
    // empty (the call is then traced and dropped).
    struct Receivers {
        // Starts the installed monitor for a user unless one already runs
        // for that user; true when a monitor was started.
        std::function<bool(const QString &user)> startMonitor;
        // The user this program runs as, whose monitor it starts.
        std::function<QString()> ownUser;
        // Re-reads the lock file into the backup panes.
        std::function<void()> applyLocks;
        // Sends one frame over the daemon channel.
        std::function<bool(const QJsonObject &frame)> send;
        // The greeting that registers the signed-in account with the daemon.
        std::function<QJsonObject()> greeting;
        // The machine powers off: the console user's jobs stop.
        std::function<void()> powerOff;
        // The daemon's utility refused the private key: the alert.
        std::function<void()> encryptionAlert;
        // Console changes the daemon has already written into the user's
        // files, each to the view that shows them:
        // the settings panes reread (consoleDefaults: the console's
        // defaults file is taken first);
        std::function<void(bool consoleDefaults)> reloadSettings;
        // the scheduler rereads its schedules and locks;
        std::function<void()> reloadScheduler;
        // the local pane takes the recorded destination drive;
        std::function<void()> reloadLocalDestination;
        // the Restore tab takes the recorded restore destination;
        std::function<void()> reloadRestoreDestination;
        // the Restore tab lists again, a deduplicating account's on the
        // given device ("" keeps the device shown).
        std::function<void(const QString &deviceId)> refreshRestoreTree;
        // The tab bar's mark that the running restore came from the
        // computers' trash tree (its mini box leads back there).
        std::function<void(bool on)> trashTreeRestoreProgress;
        // The tab bar's backup mini box hidden until the next progress.
        std::function<void()> hideBackupMini;
        // The sync tab's status off (the account's sync stops).
        std::function<void()> syncOff;
    };

    // Who takes a console change ("UpdateLockDetails" by its "tabType"):
    // any of "settings", "consoleDefaults", "locks", "scheduler",
    // "localDestination", "restoreDestination", "restoreTree"; none for a
    // kind the dispatcher handles itself or does not know.
    static QStringList consoleReceivers(const QString &channelType, const QVariantMap &data);

    explicit ShellAppHooks(Receivers receivers);
    ~ShellAppHooks() override;

    void launchMonitor() override;
    void applyBackupSetLocks() override;
    void consoleChange(const QString &channelType, const QVariantMap &data) override;
    void openLogViewer() override;
    void sessionDidBecomeActive() override;
    void sessionDidResignActive() override;
    void willPowerOff() override;
    void volumeDidMount(const QString &mountPoint) override;
    // The account's upgrade page: the token call, then the browser.
    void upgrade() override;
    void showEncryptionVerificationFailed() override;
    void setTrashTreeViewRestoreProgress(bool on) override;
    // "Backup is about to restart.Try later.", then the backup mini box
    // hidden.
    void showBackupUnderway() override;
    // A refused frame: traced as a fault, and told in one alert (later
    // refusals while it shows are traced only).
    void showDaemonRefusal(const QString &type, const QString &reason) override;
    static QString daemonRefusalText(const QString &type, const QString &reason);
    void archiveCleanupDBRecreationComplete(bool success) override;
    // The daemon's answer about full-disk access: this system has no such
    // permission (the daemon runs as root, the application reads what its
    // user may), so there is no window to close or present; the answer is
    // traced.
    void checkDaemonFullDiskAccess(const FullDiskAccessCheckMessage &answer) override;
    void setSyncStatusOff() override;
    // Receivers built after the hooks (the sync tab) are added here.
    Receivers &receivers() { return mReceivers; }
    static const QString kBackupUnderwayText;
    static const QString kCleanupDBRecreatedText;
    static const QString kCleanupDBRecreationFailedText;
    // The upgrade's request (made on first use; tests replace its opener).
    ShareLinkRequest *upgradeRequest();

    // How many monitors this program started (tests read it).
    int monitorsStarted() const { return mStarted; }

private:
    Receivers mReceivers;
    int mStarted = 0;
    bool mRefusalShown = false;
    std::unique_ptr<ShareLinkRequest> mUpgrade;
};
