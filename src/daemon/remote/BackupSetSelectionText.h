#pragma once
// A propagated backup-set selection: lines of a path and a one-character
// flag ("1" selects the path, "0" removes it), with "\n" written as
// backslash-n and a backslash doubled. The selection is merged into the
// profile's set: a selected folder replaces the entries below it, a path
// below an entry of the set adds nothing, a removed path leaves the set.
//
// Only paths the profile's user may back up are selected: absolute ones
// free of "..", inside the home or on one of its mounted volumes, that
// the user can read.
#include <QMap>
#include <QString>
#include <QStringList>

struct RemoteContext;

namespace BackupSetSelectionText {

// path -> selected, in the order of the text, a later line winning. The
// administrator's one-line form ("<path>\1 <path>\0 ") is split first.
// Default folder names ("Documents", ...; "Library" and "Library/Mail"
// for the online set) are taken in the profile's home.
QMap<QString, bool> selection(const QString &text, const QString &home, bool online, bool admin);

// The set after a selection (existing order kept, additions after it).
QStringList merged(const QStringList &existing, const QMap<QString, bool> &selection);

// Applies a selection text to the kind's set ("OnlineBackupSet" or
// "LocalBackupSet"), with its order and size files; false when nothing
// could be stored. The set is stored through BackupSetRecord::store over
// context.
bool apply(const RemoteContext &context, const QString &kind, const QString &profile, const QString &user,
           const QString &text, bool admin, QString *error = nullptr);

} // namespace BackupSetSelectionText
