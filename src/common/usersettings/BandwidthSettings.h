#pragma once
// The account's bandwidth throttle in the daemon's preference file: the
// daemon owns the file (root's, readable by all), so the application reads
// it and sends its new values in "bandwidthThrottleChanged", and the daemon
// writes the sender's entry. Both sides share the values, the conversion of
// the older file forms and the change test here.
#include <QString>
#include <QVariantMap>

#include <optional>

namespace BandwidthSettings {

struct Values {
    bool autoPause = false;   // "EnableBandwidthThrottleKey"
    int throttle = 100;       // "BandwidthThrottleKey": auto-pause off
    int inUse = 25;           // "BandwidthThrottleAutoPauseKey": on, computer in use
    int idle = 100;           // "BandwidthThrottleForIdleKey": on, computer idle

    static Values fromEntry(const QVariantMap &entry);
    // The percentage a transfer runs at now: the throttle with auto-pause
    // off, else the idle or the in-use value.
    int percentNow(bool computerIdle) const { return !autoPause ? throttle : computerIdle ? idle : inUse; }
    void writeInto(QVariantMap &entry) const;
    bool operator==(const Values &) const = default;
};

// The account's entry as the file holds it. An older file kept the four
// keys at the top level (five for a classic account, with the throttle and
// the idle value the other way round); such a file gives its values as the
// account's entry. *isNew tells that the account had no entry at all (the
// defaults then apply).
QVariantMap entryOf(const QVariantMap &file, const QString &account, bool isStorageAccount, bool *isNew = nullptr);

// What a save sends beside the names: the four values as they are to be
// (next) and whether the auto-pause switch changed ("IsBandwidthThrottleChanged"
// "Changed"). send tells whether anything differs from stored (absent keys
// compare as 0); only then is the message sent.
struct Change {
    Values next;
    bool switchChanged = false;
    bool send = false;
};
Change change(const QVariantMap &stored, const Values &wanted);

// The values a message carried: the switch and the percentages it named.
struct Sent {
    bool autoPause = false;
    std::optional<qint64> throttle;
    std::optional<qint64> inUse;
    std::optional<qint64> idle;
};

// The daemon's side: the sender's entry after the message (the stored
// values it did not change kept), put into the file's dictionary; the other
// accounts' entries and the top-level keys stay.
void applySent(QVariantMap &file, const QString &account, const Sent &sent, bool isStorageAccount);
// The same from a message's data ("userName" and the four keys); false when
// it names no account or carries no "EnableBandwidthThrottleKey".
bool applyMessage(QVariantMap &file, const QVariantMap &data, bool isStorageAccount);

// The setting a running backup follows now: "BandwidthThrottleKey" with
// auto-pause off, else "BandwidthThrottleForIdleKey" while the computer is
// idle and "BandwidthThrottleAutoPauseKey" while it is in use; its percent
// as the entry holds it, 100 when the entry has none.
struct InForce {
    QString key;
    int percent = 100;
};
InForce inForce(const QVariantMap &entry, bool computerIdle);
// The values with the setting in force moved to percent (0-100): what a
// throttle control changes while a backup runs.
Values withPercentInForce(const QVariantMap &entry, bool computerIdle, int percent);

} // namespace BandwidthSettings
