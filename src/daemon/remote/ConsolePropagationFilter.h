#pragma once
// The filter of the console's pushed settings on the notification socket.
// A pushed message names the console groups it is meant for ("grp", comma
// separated, "all" for every group) and/or account user names ("cname");
// "isAdmin" marks the administrator console, whose values pass over locks.
//
// reduce() decides whether a message concerns this profile's account at
// all and keeps only the values that are newer than the last applied one
// of their key and not locked against change; every other value is left
// out of the reduced message, so no applier ever sees it. The lock test
// comes before the time is recorded: a locked value's time stays
// unrecorded, so the same change applies once the lock is lifted.
//
// Content records hold texts; a text holding a JSON object is a value
// record {"time", "value"}. Only value records are checked; a passing key
// takes its plain value.
//
// Threads: call it for one profile's messages one at a time (the socket's
// message order); the time ledger is read and written per key.
#include "remote/WebsockPropagation.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace ConsolePropagationFilter {

struct Channel {
    QString user;
    QString profile;
    QStringList groups;  // the console groups the account is in
    bool subAccount = false;  // a sub-account of a parent account
};

// Whether the message is meant for the channel's account: named in
// "cname", or "grp" holds "all" or one of its groups, or an empty entry
// on a lock message.
bool concerns(const QVariantMap &message, const Channel &channel);

// The reduced message to dispatch, or none to drop it. A "policy" message
// is applied here (by time stamp) and a lock message stores its locks;
// both are dropped afterwards. A "deletecomputer" message goes on even
// for other groups, as {"channeltype", "content": its record}: the
// handler matches the machine itself.
std::optional<QVariantMap> reduce(const QVariantMap &message, const Channel &channel,
                                  const WebsockPropagation::Appliers &appliers =
                                      WebsockPropagation::Appliers::daemon(RemoteContext::process()));

// The store record to push again after a reduced message was applied
// ("Settings", "Scheduler", "OnlineBackupSet", "LocalBackupSet",
// "archivecleanup"); "" for channel types that push nothing.
QString storeTypeFor(const QString &channelType);

// Each record with its JSON-object texts decoded.
QVariantList decodeValues(const QVariantList &records);

// A propagated partial-exclusion list (entries "pattern" + one flag
// character, "\r\n" or "\n" separated) followed by this machine's entries
// of patterns the list does not name, joined with "\r\n".
QString mergePartialExclusions(const QVariant &propagated, const QString &profile, const QString &user);

// Another machine's full-exclusion entries (path, "/" for a folder, one
// flag character) taken over here: its entries of at least two characters
// whose path is no home's default exclusion, a folder's "/" dropped, then
// this machine's own entries ("User specified Exclusion", then "User
// Profile Default Exclusion") for the paths not taken over; each entry
// once.
QStringList mergeFullExclusions(const QStringList &propagated, const QString &profile, const QString &user);

// Propagated changes of a backup set (a list of {"path", "chk"}, or its
// JSON text) merged into the stored set of the kind ("OnlineBackupSet" or
// "LocalBackupSet"): "chk" "0" removes a path, any other adds it when the
// profile's user may back it up. The result: {"path"} per path of the set.
QVariantList mergeBackupSetChanges(const QVariant &changes, const QString &kind, const QString &profile,
                                   const QString &user);

} // namespace ConsolePropagationFilter
