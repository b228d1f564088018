#pragma once
// The monitor's side of cloud sync while it is enabled for the signed-in
// account: the channel to the sync helper (MessageSendingModule), what each
// helper message does, pause and resume, stop, and the push notes as
// desktop notifications. The sync files are the application's (enable
// state, unlink, the sync details and their copy while enabled), read and
// written under the lower-case account name.
#include "monitor/notices/MessageCatalogue.h"
#include "monitor/sync/MessageSendingModule.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>

class AlertAsker;

namespace NotificationBus {
class Listener;
struct Notice;
}

namespace monitor {

class DesktopNotifier;

// One file of "Recently modified items": the name and the helper's
// operation as the title, the full path as tool tip; deletions open nothing.
struct RecentSyncItem {
    QString title;
    QString path;
    bool opens = true;
};

// One entry of the "Cirrane" submenu (tag 9165 in the status menu).
struct SyncMenuEntry {
    enum class Action { None, OpenFolder, PauseResume, ReInitialize, Stop };
    QString title;
    int tag = 0;
    Action action = Action::None;
    bool enabled = true;
    bool bold = false;
    QString toolTip;
    // Set for "Recently modified items": its submenu.
    QList<RecentSyncItem> recent;
};

class MonitorSyncController : public QObject {
    Q_OBJECT
public:
    MonitorSyncController(AlertAsker *asker, DesktopNotifier *notifier, QObject *parent = nullptr);
    ~MonitorSyncController() override;

    // The account the monitor runs for ("SolvaneUsername" of the last-user
    // login details); replaceable in tests.
    std::function<QString()> accountName;
    // Posts a notice named by a settings key's value.
    std::function<void(const QString &)> post;

    // Start-up and preference reload: enables when the enable state says
    // so, else stops a running channel without asking.
    void reload();
    void enableSolvaneSync();
    // fromMenu asks first and tells the application's tab.
    void disableSync(bool fromMenu);
    // Without fromMenu: the helper's toggle (5000).
    void pauseResumeSync(bool fromMenu);
    void reInitializeSync();

    bool isSyncEnabled() const { return mEnabled; }
    bool isPaused() const;
    bool isQuotaFull() const { return mQuotaFull; }
    QString syncStatus() const { return mStatus; }
    MessageSendingModule *module() const { return mModule.get(); }

    static constexpr int kSyncMenuTag = 9165;
    // A liveness question (515) within this time of the last answer is
    // taken for an answer coming back and is not answered.
    static constexpr qint64 kLivenessQuietMs = 1000;
    // The cookie of the helper's notes at the notification service; one
    // that no service shows goes to the push-note window.
    static constexpr quint64 kPushNoteCookie = quint64(0x5359) << 48;
    // The submenu while sync is enabled (empty otherwise).
    QList<SyncMenuEntry> syncMenu() const;
    void triggerSyncMenu(SyncMenuEntry::Action action);
    // The helper's list of recently modified files, newest first (empty
    // when the helper wrote none).
    QList<RecentSyncItem> recentlyModifiedItems() const;
    // Shows a recent file in its folder; only files of the sync folder.
    bool openRecentModifiedFile(const RecentSyncItem &item);
    // Whether the sync line reports work in progress, which the status
    // icon shows by cycling its sync frames.
    static bool reportsActivity(const QString &status);
    // The status item's tool tip with the sync line (backup line given).
    QString toolTip(const QString &backupLine) const;
    // The sync line of a desktop notification: the helper's status while
    // sync is on, with " Quota exceeded" below it when the quota is full;
    // empty when sync is off or the helper said nothing yet.
    QString notificationLine() const;
    QString syncFolder() const;
    // "Show in Folder" of a push note: the note's folder, inside the sync
    // folder only.
    bool revealNoteFolder();
    // The push note left the screen: the same text may show again.
    void noteHidden();
    std::function<bool(const QUrl &)> openUrl;

    // One message from the helper.
    void didReceiveIPCMessage(const QJsonArray &message);
    // A notice from the other programs.
    void noticeReceived(const NotificationBus::Notice &notice);

    // What a push note shows (exposed for the tests): the text before "::"
    // and the folder after it.
    static QPair<QString, QString> splitNote(const QString &text);

signals:
    void stateChanged();
    // A push note shown (text, folder it reveals, seconds it stays).
    void pushNoteShown(const QString &text, const QString &folder, int seconds);
    // "Upgrade Now" of the quota note: the account's upgrade page.
    void upgradeRequested();
    // Pause or Resume chosen from the menu: the daemon is told with its
    // "6000" frame, and its job runner's sync pause button follows.
    void pauseResumeChosen();

private:
    bool openInsideSyncFolder(const QString &path);
    QString user() const;
    QString path(const QString &key) const;
    QString pathFor(const QString &key, const QString &user) const;
    QString statusFilePath() const;
    void markCancelled() const;
    QVariantMap details() const;
    bool writeDetails(const QVariantMap &details);
    void writeStatusFile();
    void setEnableState(bool on);
    void showPushNote(const QString &text);
    void send(const QJsonValue &message, int type);

    AlertAsker *mAsker;
    DesktopNotifier *mNotifier;
    std::unique_ptr<MessageSendingModule> mModule;
    QList<QPointer<MessageSendingModule>> mRetiring;
    std::unique_ptr<NotificationBus::Listener> mListener;
    bool mEnabled = false;
    bool mQuotaFull = false;
    bool mReinitializing = false;
    QString mStatus;
    QString mPreviousStatus;
    QString mNoteShown;
    QString mNoteFolder;
    qint64 mNoteUntil = 0;
    uint mNoteId = 0;   // the notification service's id of the note on screen
    qint64 mLivenessAnsweredAt = -1;
    // The helper's texts are message identifiers as often as plain text;
    // "::" references are relative to the sync folder.
    MessageCatalogue mCatalogue;
};

} // namespace monitor
