/*
 * Judges on each tick whether the signed-in account's stored figures count as used up, and sets
 * the tray icon to match. tick() finds the user, reads the figures and asks for the plan only once
 * the quota is exceeded; the result is a blinking, a steady or the normal icon. The pointer to the
 * blink timer is itself the blinking state, so a blink begins when it is set and ends in
 * stopBlink(), which clears it. menuOpened() turns a running blink into the steady icon from the
 * next tick on.
 */
#include "monitor/account/QuotaWatch.h"

#include "monitor/MonitorFileRegistry.h"
#include "platform/Timing.h"
#include "utility/HavrelExtension.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFileInfo>

#include <cmath>

namespace monitor {

namespace {

constexpr int kBlinkMs = 500;
constexpr double kWarnAtMB = 10;

// A text is first tried as a plain decimal and decrypted only when that fails; one that is no
// number either way gives 0.
double figure(const QVariant &value)
{
    double n = 0;
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        n = value.toString().toDouble(&ok);
        if (!ok)
            n = HavrelExtension::decryptedString(value.toString()).toDouble(&ok);
        if (!ok)
            n = 0;
    } else if (value.isValid()) {
        n = value.toDouble();
    }
    return std::isfinite(n) && n > 0 ? n : 0;
}

QString signedInAccount()
{
    return files::readDictionary(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath))
        .value(QStringLiteral("SolvaneUsername"))
        .toString();
}

} // namespace

StoredQuota storedQuotaForUser(const QString &user)
{
    StoredQuota q;
    if (user.isEmpty())
        return q;
    const QString path = files::path(QStringLiteral("UserDetailsPath"), {user});
    if (path.isEmpty() || !QFileInfo::exists(path))
        return q;
    const QVariantMap d = files::readDictionary(path);
    // Set before the figures are known to be there: when the keys are missing both stay 0, and
    // isQuotaExceeded() takes the zero total as unknown.
    q.present = true;
    q.totalMB = figure(d.value(QStringLiteral("TOTALQUOTASIZE")));
    q.usedMB = figure(d.value(QStringLiteral("USEDQUOTASIZE")));
    return q;
}

PlanFlags planForUser(const QString &user)
{
    PlanFlags f;
    if (user.isEmpty())
        return f;
    const QString plan = files::readText(files::path(QStringLiteral("PlanFilePath"), {user}));
    const QString type = files::readText(files::path(QStringLiteral("AccountTypeFilePath"), {user}));
    // Business is tested first, so an account type of "true" wins over a "Personal" plan. The
    // comparisons are exact, including letter case.
    if (plan == QLatin1String("Business") || type == QLatin1String("true") || plan == QLatin1String("PAID"))
        f.business = true;
    else if (plan == QLatin1String("Personal"))
        f.personal = true;
    f.unlimited = files::readDictionary(files::path(QStringLiteral("UserInfoPath"), {user}))
                      .value(QStringLiteral("plan_type"))
                      .toString()
                  == QLatin1String("Unlimited");
    return f;
}

bool isQuotaExceeded(const StoredQuota &quota)
{
    if (!quota.present || quota.totalMB <= 0)
        return false;
    // With a total of 5120, 5109.6 used leaves 10.4, rounded to 10, which is exceeded; 5109.4 used
    // leaves 10.6, rounded to 11, which is not. Use above the total gives a negative rest and
    // counts as exceeded.
    const double remaining = std::round(quota.totalMB - quota.usedMB);
    return remaining - kWarnAtMB <= 0;
}

QuotaWatch::QuotaWatch(std::function<void(int)> setIcon, QObject *parent)
    : QObject(parent), mSetIcon(std::move(setIcon))
{
}

QuotaWatch::~QuotaWatch() = default;

QString QuotaWatch::exceededToolTip()
{
    return QStringLiteral("You have exceeded the allocated quota limit. For further backups you have to upgrade your "
                          "account. Click the 'Upgrade Storage' menu item to upgrade your %1 account.")
        .arg(HVLocalizedString(QStringLiteral("ApplicationFullName")));
}

void QuotaWatch::tick()
{
    const QString user = signedInAccount();
    const StoredQuota quota = storedQuotaForUser(user);
    if (!quota.present)
        return;
    if (isQuotaExceeded(quota)) {
        const PlanFlags plan = planForUser(user);
        if (plan.business || plan.personal) {
            // Such plans have no quota alarm: one shown while the plan was
            // another (it changed since) goes, with its tool tip.
            clearShown();
            return;
        }
        if (mClickedAfterExceed) {
            stopBlink();
            mExceededShown = true;
            if (mSetIcon)
                mSetIcon(3);
        } else if (!mBlink) {
            // Made once per blink: later ticks find mBlink set and leave the running timer alone.
            // mBlinkOn is false at this point, so the first timeout shows the used-up icon.
            mBlink = new Timing::Timer(this);
            connect(mBlink, &Timing::Timer::timeout, this, [this] {
                // The used-up icon and the normal one by turns.
                mBlinkOn = !mBlinkOn;
                if (mSetIcon)
                    mSetIcon(mBlinkOn ? 3 : 0);
            });
            mBlink->start(kBlinkMs);
        }
        return;
    }
    clearShown();
}

void QuotaWatch::clearShown()
{
    // Must be read before stopBlink(), which clears mBlink. It also keeps ticks without a shown
    // alarm from setting the icon at all.
    const bool wasShown = mExceededShown || mBlink;
    stopBlink();
    mExceededShown = false;
    if (wasShown && mSetIcon)
        mSetIcon(0);
}

void QuotaWatch::menuOpened()
{
    // Opening the menu outside a blink must not count as having seen the warning.
    if (!mBlink)
        return;
    stopBlink();
    mClickedAfterExceed = true;
}

void QuotaWatch::reset()
{
    stopBlink();
    mExceededShown = false;
}

void QuotaWatch::stopBlink()
{
    if (!mBlink)
        return;
    // mBlink is cleared at once, so isBlinking() is right immediately, while deleteLater() keeps
    // the timer object alive until the event loop runs again.
    mBlink->stop();
    mBlink->deleteLater();
    mBlink = nullptr;
    mBlinkOn = false;
}

} // namespace monitor
