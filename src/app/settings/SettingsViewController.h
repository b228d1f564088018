#pragma once
// The settings tab's logic, without a display: it fills the controls' state
// from the per-user settings files, writes them back in a fixed order when
// the user saves, raises the deduplication prompts through the alert asker,
// sends the daemon its messages and tells the monitor to reload. The page
// (SettingsPage) only shows this state and reports the user's edits.
#include "AppViews.h"
#include "settings/AdvanceViewController.h"
#include "settings/ExcludeViewController.h"
#include "settings/SVProxyController.h"
#include "usersettings/BandwidthSettings.h"
#include "usersettings/SettingsFiles.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTime>
#include <QVariantMap>

#include <functional>

class AlertAsker;

// What the controls show.
struct SettingsControls {
    SettingsFiles::AppDefaults general;
    // Deduplication: the optimize and deduplication boxes show only for
    // logins with deduplication; both show the one stored choice
    // ("deduplicationEnabled" the opposite of "OptimizeCpu").
    bool optimizeVisible = false;
    bool optimizeCpu = false;
    bool deduplicationEnabled = true;
    // Continuous protection: on/off and the file's frequency ("1" real time).
    bool cdpOn = false;
    QString cdpFrequency = QStringLiteral("1");
    // The start-backup minutes of a deduplicating account's protection
    // (15 to 60 in steps of 5): shown as 15 after every load, never stored.
    int minutesForStartBackup = 15;
    QString computerName;
    // Verification of the backup set (deduplicating accounts).
    QString verifyInterval = QStringLiteral("1");
    QTime verifyTime = QTime(0, 0);
    // The bandwidth throttle, as the daemon's file holds it.
    BandwidthSettings::Values bandwidth;
    // The administrator's lock keys that are set.
    QSet<QString> locks;

    bool locked(const char *key) const { return locks.contains(QLatin1String(key)); }
};

class SettingsViewController : public QObject, public SettingsFlowView {
    Q_OBJECT
public:
    struct Hooks {
        // Sends one channel message, as its record; false when it could not.
        ClientRecordSender send;
        // Whether a backup runs, and whether that is the continuous
        // protection of a deduplicating (or other) account.
        std::function<bool()> anyBackupRunning;
        std::function<bool()> isCDPOfDedup;
        std::function<bool()> isCDPOfNonDedup;
        // Posts a system-wide notification by name.
        std::function<void(const QString &name)> post;
        // Runs the utility's device rename (argument set 1) to its end, on
        // a worker thread: its output and its error text.
        std::function<QPair<QString, QString>(const QString &nickname, const QString &deviceId)> runNickUpdate;
        // "Cleanup Now": the Backup tab's archive cleanup of the whole set,
        // which stops the spinner through stopCleanupProgressInd().
        std::function<void()> cleanupCalled;
    };

    explicit SettingsViewController(QObject *parent = nullptr);

    void setHooks(Hooks hooks) { mHooks = std::move(hooks); }
    const Hooks &hooks() const { return mHooks; }
    void setAsker(AlertAsker *asker)
    {
        mAsker = asker;
        mProxy.setAsker(asker);
    }
    // The network pane's proxy section.
    SVProxyController &proxy() { return mProxy; }
    // The exclusions section.
    ExcludeViewController *exclude() { return &mExclude; }
    // The advanced section: the picked backup stores.
    AdvanceViewController *advance() { return &mAdvance; }

    const SettingsControls &controls() const { return mControls; }
    // A user's edit: changes the controls and marks the tab unsaved.
    void edit(const std::function<void(SettingsControls &)> &change);
    // The threshold steppers stop at 10.
    static int clampThreshold(int value) { return value >= 10 ? 10 : (value < 0 ? 0 : value); }
    // The continuous-protection menu titles and their stored forms.
    static QStringList frequencyTitles();
    static QString frequencyForTitle(const QString &title);
    static QString titleForFrequency(const QString &frequency);

    // The deduplication box changed: while a backup runs the user is asked
    // whether to restart it now; any answer but "Yes" undoes the change,
    // and after "Yes" the save does not ask again.
    void enableNotification(bool deduplication);
    // The optimize-CPU box changed.
    void optimizeCpu(bool on);

    // "Verify Now": after the questions, the daemon verifies the backup set.
    void verifyNow();
    static QString verifySelectionPath();
    static QString daemonPreferencePath();

    // SettingsFlowView
    bool isDirtyWindow() const override { return mIsDirtyWindow; }
    void setIsDirtyWindow(bool on) override { setDirty(on); }
    void updateMPCName() override;
    bool isArchiveCleanupNowDone() const override { return mIsArchiveCleanupNowDone; }
    void savePreferences() override;
    void settleChanges() override;
    void loadPreferences() override { loadPrefrences(); }
    void setComputerNameEnabled(bool on) override;

    void loadPrefrences();
    // The bandwidth section coming to the front: the daemon's file is read
    // again (the monitor's throttle window or a remote change may have
    // stored other values), then its lock. An edit not yet saved stays.
    void reloadBandwidth();
    // "Save Settings" (fromButton) or a save of the program's own.
    void saveSettings(bool fromButton = false);
    // After a sign-in: load everything, then save it back, so that every
    // file holds the account's full set of keys.
    void reloadPreferences();

    bool computerNameEnabled() const { return mComputerNameEnabled; }

    // The archive section's "Cleanup Now": the spinner runs until the
    // Backup tab's cleanup stops it (a refusal, the list, or its end).
    void cleanupNowAction();
    void stopCleanupProgressInd();
    bool cleanupIndicatorRunning() const { return mCleanupIndicatorRunning; }

    // Deduplicating accounts: the new computer name goes to the server
    // first and is stored only once the server answered with the device's
    // line; a network failure puts the stored name back. Without a device
    // nothing runs. Asynchronous: renameFinished tells the end.
    void updateMPCNameRUZCommand(bool fromSave);
    bool isMPCNameUpdateInProgress() const { return mIsMPCNameUpdateInProgress; }
    // The part of the rename that follows the utility's run.
    void finishRename(const QString &name, const QString &deviceId, const QString &output, const QString &error,
                      bool fromSave);
    static QString deviceIdentifier();

    // A nickname the account now gives this computer's device (renamed on
    // the web): shown in the computer-name field and stored.
    void updateMPCNameInTextField(const QString &nickname);

    // The files, as the signed-in account's (public for the tests).
    static QString appDefaultsPath();
    static QString deduplicationPath(const QString &account);
    static QString cdpPath();
    static QString multipleMacPath();
    static QString lockDetailsPath();

signals:
    // The controls were reloaded from the files (or changed by a save).
    void controlsReloaded();
    void dirtyChanged(bool dirty);
    // "Save Settings" was taken: the button rests for a second.
    void saved();
    void renameFinished(bool stored);
    void cleanupIndicatorChanged(bool running);

private:
    void setDirty(bool on);
    bool send(const ChannelRecord &record);
    // A channel record through send().
    template <class Record>
    bool sendRecord(const Record &record)
    {
        return send(ChannelRecord(record));
    }
    void remoteManage(const QString &channelType);
    void saveAfterDeduplication();
    void saveContinuousProtection(const QString &account);
    void saveMPCName();
    // A changed computer name the server's folder cannot hold: the user is
    // told which characters, and the save stores nothing.
    bool refuseUnholdableName();
    void mpcNamefromFile();
    void lockDetails();
    void sendDedupStateChnagesMessage(bool deduplication);
    void saveBandwidth(const QString &account);
    void saveExclusions();
    BandwidthSettings::Values storedBandwidth(const QString &account) const;

    Hooks mHooks;
    AlertAsker *mAsker = nullptr;
    SettingsControls mControls;
    SVProxyController mProxy;
    ExcludeViewController mExclude;
    AdvanceViewController mAdvance;
    bool mIsDirtyWindow = false;
    // The last save could not write the account's settings.
    bool mSaveFailed = false;
    bool mIsArchiveCleanupNowDone = true;
    bool mCleanupIndicatorRunning = false;
    bool mShouldReloadSettingsUI = false;
    bool mShouldStopBackupForCPUOptimize = false;
    bool mShouldCallForInitialDedup = false;
    bool mComputerNameEnabled = true;
    // Whether the deduplication file could be read at the last load.
    bool mDedupFileReadable = false;
    bool mFreshLogin = false;
    // The bandwidth values as last read from the daemon's file.
    BandwidthSettings::Values mLoadedBandwidth;
    bool mIsMPCNameUpdateInProgress = false;
    // The computer name as last shown from the file: a name the user did
    // not change is saved as before.
    QString mLoadedComputerName;
    // The deduplication box's restart question was answered "Yes".
    bool mRestartAgreed = false;
};
