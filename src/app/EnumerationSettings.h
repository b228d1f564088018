#pragma once
// The per-user settings of the selection check during enumeration
// ({user: {"VerifySelection", "EnumerationFrequency", "EnumerationTime",
// "LastEnumeratedTime"}}): mended after an installation over an older one,
// and written once for a user who has none. The file is the user's, 0600.
#include <QDateTime>
#include <QString>

namespace EnumerationSettings {

// After an over-installation: the frequency becomes "Days"; a check count
// of 0 or less, or of 3 or more by the hour, becomes "1". Nothing is
// written when the file does not exist. True when it was rewritten.
bool checkOverInstallationForVerifySelection(const QString &path, const QString &user);

// The first settings of a user: "1", "Days" and now (whole seconds) as
// both times, unless the file already has an entry for the user. True
// when it was written.
bool writeFirstSettings(const QString &path, const QString &user, const QDateTime &now);

} // namespace EnumerationSettings
