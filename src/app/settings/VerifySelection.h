#pragma once
// The backup-set verification settings of a deduplicating account: the
// interval field's filter, the defaults a fresh login writes and the repair
// of an entry that lost keys, and the "Verify Now" request. The file is
// keyed by account; every writer keeps the other accounts' entries.
#include "protocol/EnumerationMessages.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

namespace VerifySelection {

// The interval field's text after an edit: digits only; a text starting
// with "0" empties, an empty one becomes "2"; with the unit "Days" a value
// of 30 or more becomes "30".
QString filterInterval(const QString &text, bool days = true);

// After a fresh login: a missing file or entry gets the defaults ("1",
// "Days", both dates now); an entry that lost keys gets them back (both
// dates now when either is missing). Returns whether the file was written.
bool checkDefaults(const QString &path, const QString &account, const QDateTime &now);

// Saving: the entry with the chosen interval and time of day (today at the
// picker's time); written, with "LastEnumeratedTime" now, only when the
// chosen values differ from the stored ones.
bool save(const QString &path, const QString &account, const QString &interval, const QTime &time,
          const QDateTime &now);

// The "Enumeration" request that starts a verification now, and its data.
EnumerationMessage enumerationNowRequest(const QString &profile, const QString &account);
QVariantMap enumerationNowData(const QString &profile, const QString &account);

} // namespace VerifySelection
