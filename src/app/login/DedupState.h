#pragma once
// The deduplication on/off state a sign-in hands to the daemon.
//
// Wanted: the override file's content when it is not empty ("1" on, any
// other text off), else the login's "dedup_enabled". A stored choice to
// spare the processor ("OptimizeCpu" YES) turns it off. The per-account
// settings file is rewritten, and "DeduplicationState" sent, only when the
// wanted state differs from the stored one (a missing file stores "off"),
// or always right after a new storage bucket was made for this computer.
// No message goes without a device record: the daemon keys the state by
// device.
#include "protocol/SettingsChangeMessages.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace DedupState {

struct Inputs {
    std::optional<QString> overrideText; // the override file's content, when it has one
    bool loginFlag = false;              // the login's "dedup_enabled"
    std::optional<QVariantMap> settings; // the settings file, when it exists
    bool newBucket = false;
    bool optimizeCpuDefault = false;
};

struct Decision {
    bool wanted = false;
    bool overridden = false;
    // The settings file to write, and the state to send, when anything goes.
    std::optional<QVariantMap> write;
};

Decision decide(const Inputs &in);

// The message: "Profile", "UserName", "Deduplication", "DeviceId" and
// "isNewlyBucketCreated" true after a new bucket; none without a device
// record with a "device_id".
std::optional<DeduplicationStateMessage> message(const QString &profile, const QString &userName, bool flag,
                                                 bool newBucket, const QVariantMap &deviceRecord);
// Its data object.
std::optional<QJsonObject> messageData(const QString &profile, const QString &userName, bool flag,
                                       bool newBucket, const QVariantMap &deviceRecord);

// The whole step for the signed-in account: reads the files, writes the
// settings file (the user's, 0600) and answers the message to send, if any.
std::optional<DeduplicationStateMessage> atSignIn(const QVariantMap &userDetails, const QString &profile, bool newBucket);

// The deduplication a dedup-enabled account's interactive sign-in tells the
// daemon: the account's stored choice ("deduplicationEnabled" of its
// settings file) when the file can be read, else on unless sparing the
// processor is this computer's default.
bool enabledForLogin(const QString &userName);

} // namespace DedupState
