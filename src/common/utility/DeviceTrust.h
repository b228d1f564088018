#pragma once
// The device-trust record in the older form that the daemon and the
// monitor store (HVUtility::updateTrustInfoForUser with an integer), made
// as bytes so that the daemon can write it into a profile's own folder
// (settings key "macInfoPath" with that profile's home) as the profile's
// file, never through root's home.
#include <QByteArray>
#include <QString>

#include <optional>

namespace DeviceTrust {

// The password-protected archive holding only this machine's older-form
// entry with the value; none when the machine identifier is unknown or the
// archive cannot be made.
std::optional<QByteArray> olderFormArchive(const QString &user, int value);

} // namespace DeviceTrust
