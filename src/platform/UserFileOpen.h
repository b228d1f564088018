#pragma once
// Opening a file as a local user: the open runs in a short-lived child that
// has taken on the user's ids (uid, gid, groups), and the descriptor comes
// back over a socket pair. Root then reads only what that user could read
// at that moment, whatever links or swapped folders lie on the way: a file
// the user cannot read fails with the kernel's reason (EACCES), never with
// root's access.
//
// Safe in a threaded program: the child makes only async-signal-safe calls
// before it exits.
#include "platform/Processes.h"

#include <QString>

namespace UserFileOpen {

// A descriptor of path opened with flags (O_CLOEXEC is added) as identity,
// or -1 with *error set to the errno the user's open met. The caller
// closes the descriptor.
int open(const Processes::Identity &identity, const QString &path, int flags, int *error);

// The whole content of the regular file at path, opened as identity
// (O_NOFOLLOW | O_NONBLOCK) and read up to maxBytes. False with *reason
// (a sentence for the logs) when the user cannot open it, it is not a
// regular file, or it is larger than maxBytes. *missing tells a file that
// is not there (ENOENT) from one that cannot be read.
bool readWhole(const Processes::Identity &identity, const QString &path, qint64 maxBytes, QByteArray *bytes,
               QString *reason, bool *missing = nullptr);

} // namespace UserFileOpen
