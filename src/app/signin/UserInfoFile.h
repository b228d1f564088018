#pragma once
// The user-info file (application-file code 35): the account details of the
// last accepted sign-in of a storage-service account, read by the daemon
// and the monitor. It lives in the user's own account folder (0700), is
// 0600, and is never repaired with administrator rights: a folder the user
// cannot write is traced and the sign-in goes on. Single-key rewrites hold
// the file's lock, so that the three programs lose no update.
#include <QString>
#include <QVariantMap>

namespace UserInfoFile {

QString path();
QVariantMap read();
// The write step of an accepted "HVSYNC" sign-in: the details with the
// password scrambled and the remote-management addresses left out.
bool write(const QVariantMap &details);
// One key rewritten; nothing when the file is missing.
bool updateKey(const QString &key, const QVariant &value);

} // namespace UserInfoFile
