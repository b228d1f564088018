/*
 * Runs repository-database downloads through one queue shared by all users. start() queues a
 * closure with its own copies of the arguments, which picks between the function given to
 * setRunner() and the default downloader only when its turn comes. cancel() and waitForDownloads()
 * block on that same queue, so a download running in it must call neither.
 */
#include "operations/RepositoryDownloads.h"

#include "filestate/OneWideQueue.h"
#include "operations/SVRepoServerDownloader.h"
#include "logging/HVBackupProgressLogger.h"

#include <QMutex>

namespace RepositoryDownloads {

namespace {

OneWideQueue &queue()
{
    // Never destroyed: see the header.
    static OneWideQueue *q = new OneWideQueue(QStringLiteral("serverRepoDBOperationQueue"));
    return *q;
}

QMutex gRunnerLock;
std::function<void(const QString &, const QString &)> gRunner;

} // namespace

void setRunner(std::function<void(const QString &, const QString &)> runner)
{
    QMutexLocker lock(&gRunnerLock);
    gRunner = std::move(runner);
}

void start(const CoreOperationsContext &context, const QString &user, const QString &profile)
{
    queue().addOperation([context, user, profile](bool run) {
        if (!run)
            return;
        std::function<void(const QString &, const QString &)> runner;
        {
            // Copied under the lock and called after its release, so a long download never holds
            // up setRunner().
            QMutexLocker lock(&gRunnerLock);
            runner = gRunner;
        }
        if (runner)
            runner(user, profile);
        else
            SVRepoServerDownloader::downloadForUser(context, user, profile);
    });
}

void cancel(HVBackupProgressLogger &logger, const QString &user)
{
    logger.logDaemonTrace(
        QStringLiteral("Repository downloads cancelled for user %1").arg(user), true);
    SVRepoServerDownloader::setStopRequested(user, true);
    queue().cancelAllOperations();
    queue().waitUntilAllOperationsAreFinished();
    // Lowered only after the wait: any earlier and the running download could miss the request;
    // left raised, it would still stand for the user's next one.
    SVRepoServerDownloader::setStopRequested(user, false);
}

void waitForDownloads()
{
    queue().waitUntilAllOperationsAreFinished();
}

} // namespace RepositoryDownloads
