#include "usersettings/BandwidthSettings.h"

#include "usersettings/SettingsFiles.h"

#include <limits>

namespace BandwidthSettings {

namespace {

const QString kEnable = QStringLiteral("EnableBandwidthThrottleKey");
const QString kThrottle = QStringLiteral("BandwidthThrottleKey");
const QString kInUse = QStringLiteral("BandwidthThrottleAutoPauseKey");
const QString kIdle = QStringLiteral("BandwidthThrottleForIdleKey");

int percent(const QVariantMap &m, const QString &key, int fallback)
{
    const qint64 n = SettingsFiles::intValue(m.value(key), fallback);
    return n < 0 ? 0 : (n > 100 ? 100 : int(n));
}

} // namespace

Values Values::fromEntry(const QVariantMap &e)
{
    Values v;
    v.autoPause = SettingsFiles::boolValue(e.value(kEnable), false);
    v.throttle = percent(e, kThrottle, 100);
    v.inUse = percent(e, kInUse, 25);
    v.idle = percent(e, kIdle, 100);
    return v;
}

void Values::writeInto(QVariantMap &e) const
{
    e.insert(kEnable, autoPause);
    e.insert(kThrottle, qint64(throttle));
    e.insert(kInUse, qint64(inUse));
    e.insert(kIdle, qint64(idle));
}

QVariantMap entryOf(const QVariantMap &file, const QString &account, bool isStorageAccount, bool *isNew)
{
    if (isNew)
        *isNew = false;
    if (file.contains(account))
        return file.value(account).toMap();
    const qsizetype n = file.size();
    if (n == 4 || (n == 5 && !isStorageAccount)) {
        QVariantMap p = file;
        if (n == 5) {
            const QVariant oldThrottle = p.value(kThrottle);
            p.insert(kThrottle, SettingsFiles::intValue(p.value(kIdle), 0));
            p.insert(kIdle, oldThrottle);
            p.insert(kInUse, p.value(kThrottle));
        }
        return p;
    }
    if (isNew)
        *isNew = true;
    return {};
}

Change change(const QVariantMap &stored, const Values &wanted)
{
    Change c;
    bool send = false;
    const bool old = SettingsFiles::intValue(stored.value(kEnable), 0) != 0;
    if (old != wanted.autoPause) {
        c.switchChanged = true;
        send = true;
    }
    const Values before = Values::fromEntry(stored);
    Values next = before;
    next.autoPause = wanted.autoPause;
    auto differs = [&](const QString &key, int value) { return SettingsFiles::intValue(stored.value(key), 0) != value; };
    if (wanted.autoPause) {
        send = send || differs(kIdle, wanted.idle) || differs(kInUse, wanted.inUse);
        next.idle = wanted.idle;
        next.inUse = wanted.inUse;
    } else {
        send = send || differs(kThrottle, wanted.throttle);
        next.throttle = wanted.throttle;
    }
    c.next = next;
    c.send = send;
    return c;
}

void applySent(QVariantMap &file, const QString &account, const Sent &sent, bool isStorageAccount)
{
    QVariantMap entry = entryOf(file, account, isStorageAccount);
    Values v = Values::fromEntry(entry);
    v.autoPause = sent.autoPause;
    auto clamped = [](const std::optional<qint64> &n, int fallback) {
        return !n ? fallback : *n < 0 ? 0 : (*n > 100 ? 100 : int(*n));
    };
    if (v.autoPause) {
        v.idle = clamped(sent.idle, v.idle);
        v.inUse = clamped(sent.inUse, v.inUse);
    } else {
        v.throttle = clamped(sent.throttle, v.throttle);
    }
    v.writeInto(entry);
    file.insert(account, entry);
}

bool applyMessage(QVariantMap &file, const QVariantMap &data, bool isStorageAccount)
{
    const QString account = data.value(QStringLiteral("userName")).toString();
    if (account.isEmpty() || !data.contains(kEnable))
        return false;
    Sent sent;
    sent.autoPause = SettingsFiles::boolValue(data.value(kEnable), false);
    // A value that is no number keeps the stored one, as an absent one does.
    auto named = [&](const QString &key) -> std::optional<qint64> {
        const qint64 n = SettingsFiles::intValue(data.value(key), std::numeric_limits<qint64>::min());
        return data.contains(key) && n != std::numeric_limits<qint64>::min() ? std::optional<qint64>(n) : std::nullopt;
    };
    sent.throttle = named(kThrottle);
    sent.inUse = named(kInUse);
    sent.idle = named(kIdle);
    applySent(file, account, sent, isStorageAccount);
    return true;
}

InForce inForce(const QVariantMap &entry, bool computerIdle)
{
    InForce f;
    f.key = !SettingsFiles::boolValue(entry.value(kEnable), false) ? kThrottle : computerIdle ? kIdle : kInUse;
    f.percent = int(qBound(qint64(0), SettingsFiles::intValue(entry.value(f.key), 100), qint64(100)));
    return f;
}

Values withPercentInForce(const QVariantMap &entry, bool computerIdle, int value)
{
    Values v = Values::fromEntry(entry);
    const int p = qBound(0, value, 100);
    const QString key = inForce(entry, computerIdle).key;
    (key == kThrottle ? v.throttle : key == kIdle ? v.idle : v.inUse) = p;
    return v;
}

} // namespace BandwidthSettings
