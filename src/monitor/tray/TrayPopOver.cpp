#include "monitor/tray/TrayPopOver.h"

#include "monitor/account/AccountStartupChecks.h"
#include "monitor/notices/DesktopNotifier.h"
#include "monitor/account/QuotaWatch.h"
#include "platform/NotificationBus.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"

#include <QPointer>

#include <cmath>

namespace monitor {

namespace {
// Cookies of their own, apart from the other notifications' counters.
constexpr quint64 kCookieBase = quint64(0x7050) << 48;
} // namespace

TrayPopOver::TrayPopOver(DesktopNotifier *notifier, QObject *parent)
    : QObject(parent), mNotifier(notifier), mClose(new Timing::Timer(this))
{
    mClose->setSingleShot(true);
    connect(mClose, &Timing::Timer::timeout, this, &TrayPopOver::closePopoverMessage);
    if (mNotifier)
        connect(mNotifier, &DesktopNotifier::notified, this, [this](quint64 cookie, uint id) {
            if (mPending && cookie == kCookieBase + mCookie)
                mShownId = id;
        });
}

void TrayPopOver::showPopoverMessage(const QString &text)
{
    if (!mNotifier || text.trimmed().isEmpty())
        return;
    ++mCookie;
    mPending = true;
    // The one still shown is replaced in place; its close is the new one's.
    mNotifier->notify(HVLocalizedString(QStringLiteral("ApplicationFullName")), text, {}, kCookieBase + mCookie, {},
                      kShownMs, mShownId);
    mClose->start(kShownMs);
}

void TrayPopOver::closePopoverMessage()
{
    mClose->stop();
    // A reply still on its way names a sentence already closed.
    mPending = false;
    if (mNotifier && mShownId)
        mNotifier->close(mShownId);
    mShownId = 0;
}

QString TrayPopOver::quotaUsedUpText()
{
    return QStringLiteral("You have utilized the allocated storage space. For further backups, upgrade your account.");
}

void TrayPopOver::loginSucceeded(const QVariantMap &info)
{
    mUsedUpSaid = false;
    showPopoverMessage(info.value(QStringLiteral("message")).toString());
    const QString user = lastSignedInUser();
    if (refreshQuota && !user.isEmpty()) {
        QPointer<TrayPopOver> self(this);
        refreshQuota(user, [self, user] {
            if (self)
                self->followWithUsedUpQuota(user);
        });
        return;
    }
    followWithUsedUpQuota(user);
}

void TrayPopOver::followWithUsedUpQuota(const QString &user)
{
    const StoredQuota quota = storedQuotaForUser(user);
    const PlanFlags plan = planForUser(user);
    // A total of 0 or less is unknown: never used up.
    if (user.isEmpty() || plan.business || plan.personal || quota.totalMB <= 0
        || std::lround(quota.usedMB * 100.0 / quota.totalMB) < 100)
        return;
    showUsedUpOnce();
}

void TrayPopOver::quotaExceeded()
{
    showUsedUpOnce();
}

void TrayPopOver::showUsedUpOnce()
{
    if (mUsedUpSaid)
        return;
    mUsedUpSaid = true;
    Timing::singleShot(mShownId || mPending ? kShownMs : 0, this, [this] { showPopoverMessage(quotaUsedUpText()); });
}

void TrayPopOver::listen()
{
    auto *listener = new NotificationBus::Listener(HVLocalizedString(QStringLiteral("NotificationBusFolder")), this);
    connect(listener, &NotificationBus::Listener::noticeReceived, this, [this](const NotificationBus::Notice &notice) {
        if (notice.name == HVLocalizedString(QStringLiteral("LoginSuccessForThinClient")))
            loginSucceeded(notice.info);
        else if (notice.name == HVLocalizedString(QStringLiteral("QuotaExceededForUser")))
            quotaExceeded();
    });
}

} // namespace monitor
