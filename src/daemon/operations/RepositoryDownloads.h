#pragma once
// RepositoryDownloads: the repository-database downloads of the daemon,
// one at a time, off the main thread, on a queue that lives as long as the
// process (so that the daemon's exit never waits for a running one).
//
// cancel() drops the downloads not yet started and has the running one of
// the user ask for no further page; it returns once the queue holds nothing
// of that moment any more, so that the caller may delete the databases'
// files without a download writing its position back afterwards. The
// stopped download keeps its marker and position: a later download resumes
// there (unless the caller deletes them).
#include "operations/CoreOperationsContext.h"

#include <QString>

#include <functional>

namespace RepositoryDownloads {

// Queues a download of the user's repository database (run by default
// through SVRepoServerDownloader::downloadForUser, with context's registry
// and logger).
void start(const CoreOperationsContext &context, const QString &user, const QString &profile);
// The cancel is traced to logger.
void cancel(HVBackupProgressLogger &logger, const QString &user);
// Blocks until every download queued so far has run or been dropped.
void waitForDownloads();
// Replaces the run of one download (tests); an empty function restores
// the default.
void setRunner(std::function<void(const QString &user, const QString &profile)> runner);

} // namespace RepositoryDownloads
