#pragma once
// The settings an administrator locked for an account user on this
// computer: a dictionary lock name -> number (non-zero: locked) at the
// path of "lockDetailsPath" in the profile's account folder, which the
// applications read to disable the locked controls. The daemon writes it
// as root's file, 0644: the applications read it, no user may edit it.
// A file there that is not root's, or a link, counts as no locks.
#include <QString>
#include <QVariantMap>

namespace LockDetails {

// The lock name of a code (0-33), "" for the codes without one.
QString nameOfCode(int code);
// {name: locked} for every code of a comma-separated list.
QVariantMap fromCodeList(const QString &codes, bool locked);
// {name: digit} for every position of a position string ("1" locked).
QVariantMap fromPositions(const QString &positions);

QString path(const QString &profile, const QString &user);
QVariantMap read(const QString &profile, const QString &user);
// Replaces the store (a position string) or changes listed names (lock
// and unlock lines) when merge is true.
bool write(const QString &profile, const QString &user, const QVariantMap &locks, bool merge = false);

// The lock guarding a propagated key of an optional backup set.
QString lockNameForKey(const QString &key, const QString &backupSet);
bool isLocked(const QString &profile, const QString &user, const QString &key, const QString &backupSet);

} // namespace LockDetails
