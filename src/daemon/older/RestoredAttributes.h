#pragma once
// The saved extended attributes of a restore's Time Machine folders, put
// back once the restore has ended. The lists came back with the restored
// files, into the user's own folders: they are read and applied by a
// short-lived run of this program as the profile's user (the helper mode),
// never by the daemon with root's access, so a list or a folder the user
// swapped for a link leads only where that user may write anyway.
#include "platform/Processes.h"
#include "xattr/RestoreXattrs.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace RestoredAttributes {

// The argument that starts this program in the helper mode.
inline constexpr char kHelperArgument[] = "--reapply-restored-attributes";

// The helper mode: reads {"destination", "paths", "kind"} as JSON from
// standard input and re-applies what it finds. Its exit status: 0 done,
// 2 unreadable input.
int helperMain(int argc, char **argv);

// Runs the helper as identity (none: root's own profile) for the restore
// set's account paths restored into destination; false with *error when
// it could not run or failed.
bool reapply(const std::optional<Processes::Identity> &identity, const QString &destination, const QStringList &paths,
             RestoreXattrs::Kind kind, QString *error);

} // namespace RestoredAttributes
