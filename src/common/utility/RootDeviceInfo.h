#pragma once
// The daemon's copy of the profiles' device records ("RootDeviceInfoPath",
// written by the daemon from the applications' "SaveRootDeviceInfo"): one
// entry per (profile, account), under "<profile>/<account>" (neither a
// login name nor a usable account name holds a '/'). Another local user
// whose own sign-in names the same account has an entry of its own and
// never replaces this profile's. Entries under an account name alone come
// from an older daemon: no profile owns them, so none reads them.
#include <QString>
#include <QVariantMap>

namespace RootDeviceInfo {

inline QString key(const QString &profile, const QString &account)
{
    return profile + QLatin1Char('/') + account;
}

// The profile's entry for the account in the file's dictionary; empty when
// it has none.
inline QVariantMap entry(const QVariantMap &file, const QString &profile, const QString &account)
{
    return profile.isEmpty() || account.isEmpty() ? QVariantMap() : file.value(key(profile, account)).toMap();
}

} // namespace RootDeviceInfo
