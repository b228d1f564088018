#pragma once
// The rebuild of a user's cleanup table from the server's listing, on the
// application's request ("RecreateArchiveCleanupDB"). The utility searches
// the account (or the computer's folder in it) for every file; each listed
// path goes, in batches of 5,000, to a staging table that replaces the
// table's rows only when the utility exited 0 and wrote nothing on its
// error stream. Otherwise the table stays as it was and the rebuild
// reports failure.
//
// One rebuild runs at a time per profile and account: a request while one
// runs is answered false at once. Each rebuild reports exactly once.
// Secrets go to the utility as 0600 files in a 0700 folder, removed after
// the run.
#include "protocol/ArchiveCleanupMessages.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace ArchiveCleanupDBRecreate {

struct Details {
    QString profileName;
    QString userName;
    bool isDedup = false;
    QString mpcName;   // the computer folder of a non-deduplicating account

    static Details fromMessage(const RecreateArchiveCleanupDBMessage &message);
};

// What a listed name becomes as a local path: the name itself for a
// deduplicating account, else without its first component (the computer
// folder directly below the account's root).
QString localPathOfListedName(const QString &name, bool isDedup);

// The utility's arguments (the executable path excluded) for the account;
// passwordFile and keyFile are file paths, never the secrets. workFolder
// is the rebuild's own folder ("<user folder>/Operation/RecreateDB/"): the
// utility's temporary files go into its parent, and a cancel file in it
// would stop the search.
QStringList searchArguments(const Details &details, const QString &userName, const QString &server,
                            const QString &port, const QString &deviceId, const QString &passwordFile,
                            const QString &keyFile, const QString &workFolder = QString());

// Starts the rebuild on a thread of its own; done is called once with the
// outcome (false at once when a rebuild of the same pair runs).
void start(const Details &details, std::function<void(bool success)> done);

// Runs the rebuild on the calling thread and answers its outcome.
bool run(const Details &details);

} // namespace ArchiveCleanupDBRecreate
