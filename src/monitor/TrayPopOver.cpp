#include "monitor/TrayPopOver.h"

#include "monitor/DesktopNotifier.h"
#include "platform/NotificationBus.h"
#include "platform/Timing.h"
#include "utility/HVLocalizedString.h"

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

void TrayPopOver::loginSucceeded(const QVariantMap &info)
{
    showPopoverMessage(info.value(QStringLiteral("message")).toString());
}

void TrayPopOver::listen()
{
    auto *listener = new NotificationBus::Listener(HVLocalizedString(QStringLiteral("NotificationBusFolder")), this);
    connect(listener, &NotificationBus::Listener::noticeReceived, this, [this](const NotificationBus::Notice &notice) {
        if (notice.name == HVLocalizedString(QStringLiteral("LoginSuccessForThinClient")))
            loginSucceeded(notice.info);
    });
}

} // namespace monitor
