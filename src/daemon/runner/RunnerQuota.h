#pragma once
// The account's quota record as the job runner keeps it current before a
// scheduled run ("UserDetailsPath": TOTALQUOTASIZE and USEDQUOTASIZE in
// megabytes).
//
// A total is stored only when one is known: a figure that is missing, not
// a number or not above 0 leaves the stored total as it was, so that the
// record never shows a made-up quota. The used figure is always written
// (0 for a negative one).
//
// The quota server's recalculation script ("/cgi-bin/recalculate_mac.cgi"
// on the account-script host, a form "USER=&PASSWD=" with each value
// encoded) answers "<total KB>:<used KB>" as its first token; a reply that
// holds "HTML" is an error page and changes nothing.
//
// The calls block on the network (up to the script's time-out): run them
// off the daemon's main thread.
#include "model/QuotaFiguresRecord.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace RunnerQuota {

// Total and used megabytes; 0 each without a record.
using Figures = QuotaFiguresRecord;
Figures read(const QString &path);

// Writes the figures given (each a number or a decimal text, plain or in
// the settings files' stored form) into the record at path, below
// trustedBase (the profile's home). False when nothing could be written.
bool update(const QString &path, const QVariant &total, const QVariant &used, const QString &trustedBase);

// The recalculation script's figures, in megabytes; none for a failed
// request, an error page or a reply not of that form (*error says why).
std::optional<Figures> recalculation(const QString &user, const QString &password, QString *error = nullptr);

// Before a scheduled run: when no more than 10 MB are free (or the record
// has no total), the figures are recalculated; the total is stored, and
// the used figure too when the record had no total. Answers whether the
// record changed.
bool refresh(const QString &path, const QString &trustedBase, const QString &user, const QString &password);

} // namespace RunnerQuota
