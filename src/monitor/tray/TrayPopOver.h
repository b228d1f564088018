#pragma once
// One short sentence from the tray: the sign-in confirmation and the like.
// A tray icon's place on screen is usually unknown on Linux, so nothing can
// hang from it: the sentence is a desktop notification of 10 s, and a new
// one takes the place of the one still shown. Each close belongs to its
// own sentence, so an earlier sentence's close never ends a newer one.
#include <QObject>
#include <QString>

#include <functional>

namespace Timing {
class Timer;
}

namespace monitor {

class DesktopNotifier;

class TrayPopOver : public QObject {
    Q_OBJECT
public:
    static constexpr int kShownMs = 10000;

    explicit TrayPopOver(DesktopNotifier *notifier, QObject *parent = nullptr);

    void showPopoverMessage(const QString &text);
    void closePopoverMessage();
    // The notification shown now; 0 for none.
    uint shownId() const { return mShownId; }

    // The application's notice after a sign-in: its "message" is shown,
    // and when the signed-in account's stored figures show its storage
    // used up (a plan with quota alarms), the upgrade sentence follows
    // once the first has had its 10 s.
    void loginSucceeded(const QVariantMap &info);
    // Asks for the account's live quota after a sign-in and then runs
    // done; unset, the stored figures decide at once.
    std::function<void(const QString &user, std::function<void()> done)> refreshQuota;
    static QString quotaUsedUpText();
    // The application found the account's storage used up while it has no
    // window to say so (a thin client): the upgrade sentence, after the
    // one shown has had its 10 s. Once per sign-in notice, so that the
    // sign-in's own follow-up and this notice make one sentence.
    void quotaExceeded();
    // Listens on the notification bus for those notices
    // ("LoginSuccessForThinClient" and the settings value of
    // "QuotaExceededForUser").
    void listen();

private:
    void followWithUsedUpQuota(const QString &user);
    void showUsedUpOnce();

    bool mUsedUpSaid = false;

    DesktopNotifier *mNotifier;
    Timing::Timer *mClose;
    quint64 mCookie = 0;
    bool mPending = false;
    uint mShownId = 0;
};

} // namespace monitor
