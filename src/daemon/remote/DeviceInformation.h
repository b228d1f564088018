#pragma once
// Device information of backup adoption. When a user adopts another
// computer's backup in the application, this computer tells the channel
// server which device it now is (a "cbpush" on the account's browser
// channel); when the browser channel lists a device adoption naming this
// computer's device id, another computer took this backup over, and the
// account's work here stops. Device entries two days old or more are
// removed from the server.
//
// The device id travels decorated: between a fixed four-character prefix
// and suffix. Every value of a request is percent-encoded on its own, so
// no device field (a profile or machine name with "&") adds fields.
//
// Threads: several device lists may be handled at once (one per poll);
// the ids being handled are kept in one list under a lock, so no device is
// handled twice at the same time.
#include "remote/ClaimedNames.h"
#include "remote/LongPollProtocol.h"

#include <QJsonArray>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace DeviceInformation {

inline constexpr char kIdPrefix[] = "sv4d";
inline constexpr char kIdSuffix[] = "x7q2";
inline constexpr qint64 kStaleSeconds = 172800;

// The device id as the channel carries it.
QString decorated(const QString &deviceId);

// This computer's device id for the account: the profile's device-info
// file ("DeviceInfoPath"), else the account's entry of the daemon's own
// ("RootDeviceInfoPath"); "" without either.
QString deviceIdForUser(const QString &user, const QString &profile);

// The fields of the device push: the browser channel, the device id in
// channel form, the adopted machine's profile and id, the adoption time
// and the server token.
LongPoll::Fields pushFields(const QString &browserChannel, const QVariantMap &adoption, const QString &serverTime);
// The fields removing a device entry from the server.
LongPoll::Fields removeFields(const QString &browserChannel, const QVariantMap &entry, const QString &serverTime);

// The device ids being handled.
using DeviceList = ClaimedNames;

struct Handlers {
    // Removes the entry from the server.
    std::function<void(const QVariantMap &entry)> remove;
    // Another computer adopted this one's backup under the device id.
    std::function<void(const QString &deviceId)> adopted;
};

// One device list of a browser poll: an entry naming this computer's
// device id is removed and the adoption handled; any other entry whose
// "dtime" is kStaleSeconds or more before the server time (seconds) is
// removed. Entries already being handled are passed over.
void checkDevices(const QJsonArray &devices, const QString &ownDeviceId, qint64 serverSeconds, DeviceList &list,
                  const Handlers &handlers);

} // namespace DeviceInformation
