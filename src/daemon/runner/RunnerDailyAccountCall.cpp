/*
 * Decides, once per job, whether an account's script call goes out. It works from the hash of last
 * call times, which callFailed() clears, and the flag that jobStarted() lowers.
 */
#include "runner/RunnerDailyAccountCall.h"

#include "logging/HVBackupProgressLogger.h"

#include <QJsonDocument>
#include <QVariantMap>

bool RunnerDailyAccountCall::take(const Check &check, HVBackupProgressLogger &logger)
{
    if (mScriptCall)
        return false;
    // Raised before the other checks, so a refusal below also uses up the job's one try.
    mScriptCall = true;
    const auto last = mCalledPerDay.constFind(check.key);
    const bool dated = last != mCalledPerDay.cend();
    bool due = !dated;
    if (dated) {
        // The dates of the calls so far, by account (no password is kept here).
        QVariantMap calls;
        for (auto it = mCalledPerDay.cbegin(); it != mCalledPerDay.cend(); ++it)
            calls.insert(it.key(), it.value().toString(Qt::ISODate));
        logger.logDaemonTrace(QStringLiteral("makeScriptCallPerDay mScriptCalledUserDictPerday %1 userName: %2")
                                  .arg(QString::fromUtf8(QJsonDocument::fromVariant(calls).toJson(QJsonDocument::Compact)),
                                       check.user),
                              true);
        // Whole minutes must exceed 1440: 86400 s after the last call is not due, 86460 s (1441
        // minutes) is.
        due = last->secsTo(check.now) / 60 > kMinutesBetweenCalls;
        logger.logDaemonTrace(
            QStringLiteral("makeScriptCallPerDay %1 calenderDate %2").arg(check.user, last->toString(Qt::ISODate)), true);
    }
    // A dated account passes only when due, an undated one only without a location lookup.
    if ((dated || check.locationLookupMade) && (!due || !dated))
        return false;
    if (check.startedWithin5mins)
        return false;
    mCalledPerDay.insert(check.key, check.now);
    return true;
}
