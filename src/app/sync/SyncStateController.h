#pragma once
// The sync tab without its widgets: which layout shows, the activate,
// enable and stop sequences, the re-login window of an unlinked computer
// and the answers of the sync account set-up. The per-user files are
// SyncFiles'; the other programs hear of a change through notices (the
// monitor starts and stops the sync helper on "EnableDisableSync").
#include "SyncAccountSetup.h"
#include "SyncLayout.h"
#include "SyncQuota.h"
#include "utility/HVUtility.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class AlertAsker;

class SyncStateController : public QObject, public SyncViewHooks {
    Q_OBJECT
public:
    explicit SyncStateController(SyncAccountSetup *setup, QObject *parent = nullptr);
    ~SyncStateController() override;

    void setAsker(AlertAsker *asker) { mAsker = asker; }
    // Posts a notice named by the settings key's value, with its information.
    void setPoster(std::function<void(const QString &, const QVariantMap &)> post) { mPost = std::move(post); }

    const SyncLayout &layout() const { return mLayout; }
    AlertAsker *asker() const { return mAsker; }
    SyncAccountSetup *setup() const { return mSetup; }
    void postNotice(const QString &key, const QVariantMap &info = {}) { post(key, info); }
    QString containerPath() const;
    bool switchBusy() const { return mSwitchBusy; }
    bool activating() const { return mCreationInProcess; }
    // The activation spinner: from the click until the activation ends.
    bool activationSpinning() const { return mActivationSpinner; }

    // The tab was selected: the layout from the files.
    void syncClicked();
    static QString stateFromFiles(const QString &containerPath, TabViewPlanType tabViewPlanType);
    void updateSyncViewWithState(const QString &state);
    // The monitor lets the user choose the folder's place again.
    void enableModifyButton();

    // The quota figures; a recalculation through the monitor.
    SyncQuota quota() const;
    bool quotaBusy() const { return mQuotaBusy; }
    void calculateSyncQuota();
    void recalQuotaForSyncDone();

    // The show-notifications option as read when the tab was loaded for
    // the account (whatever layout it showed) and as clicked since.
    bool notificationsOn() const { return mNotify; }
    void changeNotificationStatus(bool on);

    // The account signed out (a disconnect, or the web console blocking
    // the profile): the selective sync window closes and is dropped.
    void removeSSChildWindowOnDisconnect() { emit selectiveSyncCloseRequested(); }

    // The folder button, the switch (fromUser false: stop without asking).
    void locateSyncHomeFolder();
    void setSyncStatus(bool fromUser);
    // The older sync button, by its title: "Activate Sync", "Enable Sync",
    // "Disable Sync"; any other title does nothing.
    void enableDisableActivateSync(const QString &title);
    void activateSync();
    // The older stop: asks first (No the default) when a user is signed in.
    void disableSync();
    QString olderButtonToolTip() const { return mOlderToolTip; }

    // The help buttons and "Online Tour": the page in the browser.
    void onlineHelp();
    void onlineTourAction();

    // The re-login window's buttons.
    void validateSyncUser(const QString &password);
    void cancelRelogin();

    // SyncViewHooks
    void loadSyncWindowWithButtonOption(const QString &state) override;
    void stopSyncActivateAnimationWithError(const QString &message) override;
    void showSyncEnableError(const QString &message) override;
    static QString enableFailedText() { return QStringLiteral("Failed to enable sync. Try again."); }
    void handleSyncEnable() override;
    void enableSync() override;
    void disableSyncInCaseOfLoginFail(bool fromLogin) override;
    void displaySyncView() override { syncClicked(); }
    bool isSyncUserCreationInProcess() const override { return mCreationInProcess; }
    void displayFolderOnSidebar() override;
    void removeFolderFromSideBar() override;

signals:
    void layoutChanged();
    void busyChanged();
    void openFolderRequested(const QString &path);
    void reloginRequested(const QString &userName);
    void reloginError(const QString &text);
    void reloginClosed();
    void openUrlRequested(const QUrl &url);
    void selectiveSyncCloseRequested();

private:
    void apply(const SyncLayout &layout);
    void stop();
    void olderStop(bool confirmed);
    void openPage(const QUrl &url, const QString &what);
    void switchOn();
    void post(const QString &key, const QVariantMap &info);
    void alert(const QString &message, std::function<void()> ok = {});
    // The fixed "Failed to enable sync. Try again." alert; cause goes to
    // the trace.
    void showEnableFailed(const QString &cause, std::function<void()> ok = {});
    // 1 right password, 0 wrong, -1 no answer.
    void passwordChecked(int outcome);

    SyncAccountSetup *mSetup;
    AlertAsker *mAsker = nullptr;
    std::function<void(const QString &, const QVariantMap &)> mPost;
    SyncLayout mLayout;
    bool mClicked = false;
    bool mCreationInProcess = false;
    bool mSwitchBusy = false;
    bool mActivationSpinner = false;
    bool mQuotaBusy = false;
    bool mNotify = true;
    QString mOlderToolTip;
    QPointer<ScriptController> mPasswordCheck;
    class PasswordCheck;
    PasswordCheck *mCheck = nullptr;
};
