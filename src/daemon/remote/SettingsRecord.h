#pragma once
// The client settings the web console shows and edits, as one record per
// account user and profile: the writer builds the record from the
// profile's settings files, the applier changes those files from a record
// the console (or a propagation pass) sent, then hands the changes to the
// daemon parts that act on them.
//
// The files in the profile's home are written as that user's, 0600 (see
// ConsoleUserFiles); the daemon's own preferences stay root's. Each file
// is read, changed and written under its file lock, so a change the
// applications make meanwhile is not lost.
#include <QString>
#include <QStringList>
#include <QVariantMap>

struct RemoteContext;

namespace SettingsRecord {

// The writer, the applier and the exclusions' notice read the account's
// type in context's registry and tell the profile's programs through it.

// The long-poll element ("<item .../>"): 26 attributes, 27 with
// "verify_bkset" for accounts of a non-zero type; every value XML-escaped.
QString text(const RemoteContext &context, const QString &profile, const QString &user);
// The store's dictionary of the same keys.
QVariantMap dictionary(const RemoteContext &context, const QString &profile, const QString &user);

// What an applied record changed, for the parts that follow the settings.
struct Changes {
    bool continuousProtection = false;
    bool exclusions = false;
    bool bandwidth = false;
    bool nickname = false;
    bool enumerateNow = false;
};
// Applies the record's attributes to the profile's files. Unknown keys
// and values outside an attribute's range change nothing.
Changes apply(const RemoteContext &context, const QString &profile, const QString &user, const QVariantMap &record);

// The raw value of a long-poll request's attribute (first match, any
// case), so that the line breaks inside it survive; empty when missing.
QString rawAttribute(const QString &request, const QString &name);

// The console changed the account's exclusions (origin "remote" or
// "propagation" for the trace): the profile's application is told, as for
// its own change, and a deduplicating account's backup stops and its set
// is enumerated again under the new rules, as when the application asks
// for that.
void exclusionsChangedFromConsole(const RemoteContext &context, const QString &profile, const QString &user,
                                  const QString &origin);

// Exclusion entries (entry -> enabled) as the records carry them: one
// "\r\n"-ended line each, the entry, "/" for a folder, the flag "1" or
// "0". Partial entries are names: only an existing folder of that name
// other than the application's own folders gets the "/".
QString exclusionText(const QVariantMap &entries, bool partial);

// The built-in exclusions of a profile without settings yet.
QStringList defaultExclusions(const QString &profile);

// The file the applications and the daemon keep the settings in.
QString appDefaultsPath(const QString &profile);

} // namespace SettingsRecord
