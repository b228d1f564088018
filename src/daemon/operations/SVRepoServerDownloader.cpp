#include "operations/SVRepoServerDownloader.h"

#include "enumeration/EnumerationRequests.h"
#include "filestate/SVServerDatabaseController.h"
#include "operations/SVServerDatabaseDownloader.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "processes/UtilityRetry.h"
#include "utility/HVUtility.h"
#include "logging/HVBackupProgressLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

SVRepoServerDownloader::SVRepoServerDownloader(const CoreOperationsContext &context, const QString &userName,
                                               const QString &profileName,
                                               std::shared_ptr<SVServerDatabaseController> repository)
    : DedupSearchDownloader(context, userName, profileName, QStringLiteral("SVRepoServerDownlaoder"),
                            rowIdPath(userName, profileName), {QStringLiteral("--search"), QStringLiteral("--dedup-search2")}),
      mRepository(std::move(repository))
{
}

QString SVRepoServerDownloader::markerPath(const QString &user, const QString &profile)
{
    return SVServerDatabaseController::repositoryDownloadMarkerPath(user, profile);
}

QString SVRepoServerDownloader::rowIdPath(const QString &user, const QString &profile)
{
    return DedupSearchPage::accountFile("RepoDBLastRowIDDetails", user, profile);
}

bool SVRepoServerDownloader::isRepoDBDownloadedForUser(const QString &user, const QString &profile)
{
    return SVServerDatabaseController::isRepositoryDatabaseDownloaded(user, profile);
}

SVRepoServerDownloader::Result SVRepoServerDownloader::downloadForUser(const CoreOperationsContext &context,
                                                                       const QString &user, const QString &profile)
{
    const std::shared_ptr<QMutex> lock = DedupSearchPage::downloadLock(QStringLiteral("repository"), user);
    QMutexLocker running(lock.get());
    std::shared_ptr<SVServerDatabaseController> repository = SVServerDatabaseController::repositoryControllerForUser(user, profile);
    if (!repository)
        return Result::Failed;
    return SVRepoServerDownloader(context, user, profile, std::move(repository)).main();
}

namespace {

QMutex gStopLock;
QSet<QString> gStopped;

} // namespace

void SVRepoServerDownloader::setStopRequested(const QString &user, bool stop)
{
    QMutexLocker lock(&gStopLock);
    if (stop)
        gStopped.insert(user);
    else
        gStopped.remove(user);
}

bool SVRepoServerDownloader::isStopRequested(const QString &user)
{
    QMutexLocker lock(&gStopLock);
    return gStopped.contains(user);
}

QStringList SVRepoServerDownloader::paging() const
{
    return {QStringLiteral("--limit=%1").arg(kPageLimit), QStringLiteral("--rowid=") + mRowID};
}

bool SVRepoServerDownloader::keepPosition(const QString &home) const
{
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = home;
    QString why;
    if (AtomicFile::write(rowIdPath(mUserName, mProfileName), mRowID.toUtf8(), options, &why))
        return true;
    trace(QStringLiteral("SVRepoServerDownloader: row id not kept: %1").arg(why));
    return false;
}

SVRepoServerDownloader::Result SVRepoServerDownloader::main()
{
    trace(QStringLiteral("SVRepoServerDownloader main method START   "));
    Run run;
    if (!mRepository || !prepareRun(run, markerPath(mUserName, mProfileName), QStringLiteral("RepoServerDBDownload")))
        return Result::Failed;
    const QString &home = run.home;
    QString why;

    Result result = Result::Failed;
    bool outputReceived = false;
    bool itemsFoundZero = false;
    for (;;) {
        if (isStopRequested(mUserName)) {
            trace(QStringLiteral("SVRepoServerDownloader: stopped; the download resumes at %1").arg(mRowID));
            result = Result::Stopped;
            break;
        }
        const std::optional<DedupSearchPage::Page> read = runPage(run);
        if (!read || isUnread(*read)) {
            result = Result::Failed;
            break;
        }
        const DedupSearchPage::Page &page = *read;
        const QString lowerOutput = page.output.toLower();
        const QString lowerErrors = page.errors.toLower();
        const QString lower = lowerOutput + u'\n' + lowerErrors;
        if (!page.errors.trimmed().isEmpty())
            trace(QStringLiteral("SVRepoServerDownlaoder :sever database download failed:%1").arg(page.errors.trimmed().left(2000)));
        const bool inErrorFile = DedupSearchPage::isDeviceError(lowerErrors);
        if (inErrorFile || DedupSearchPage::isDeviceError(lowerOutput)) {
            // A device, key or utility error ends the download; nothing of
            // the page is stored, and the next download asks for it again.
            // One the error parser calls a network or retry error, before
            // any row came, is one to try again with the next download.
            const QString text = (inErrorFile ? lowerErrors : lowerOutput).trimmed();
            if (isRetryableError(text, outputReceived)) {
                trace((inErrorFile ? QStringLiteral("SVRepoServerDownlaoder: Retry error received during server database "
                                                    "download in error file :  %1")
                                   : QStringLiteral(" SVRepoServerDownlaoder :Retry error received during search for "
                                                    "restore in output file : %1"))
                          .arg(text));
                trace(QStringLiteral("SVRepoServerDownlaoder: Will retry server database download"));
            } else if (!inErrorFile) {
                trace(QStringLiteral("Dedup Search did fail with error with error string %1").arg(page.output.trimmed()));
            }
            result = Result::Failed;
            break;
        }
        if (DedupSearchPage::isMaxConnections(lower)) {
            DedupSearchPage::recordRefusal(SVServerDatabaseDownloader::lastDownloadPath());
            result = Result::MaxConnections;
            break;
        }
        if (UtilityRetry::classify(page.errors) != UtilityRetry::Failure::None) {
            // The network still failed when the page's retries were spent:
            // the page is not the service's answer.
            trace(QStringLiteral("SVRepoServerDownlaoder: the page after row %1 failed on the network after its retries; "
                                 "the download resumes there")
                      .arg(mRowID));
            result = Result::Failed;
            break;
        }
        // Any other error text is a warning of the utility: the page's rows
        // stand and the download goes on.
        const QVariantList records = SVServerDatabaseDownloader::parseDedupSearchData(page.output);
        const QString startedAt = mRowID;
        if (!records.isEmpty()) {
            if (!mRepository->addFilesToServerDBWithFilePathDetails(records, mProfileName, QStringLiteral("Online"),
                                                                   SVServerDatabaseController::RepositoryDatabase)) {
                trace(QStringLiteral("SVRepoServerDownloader: the page's rows were not stored; the download resumes at %1")
                          .arg(mRowID));
                result = Result::Failed;
                break;
            }
            const QString last = records.last().toMap().value(QStringLiteral("REF_ID")).toString();
            if (!last.isEmpty())
                mRowID = last;
            outputReceived = true;
            if (!keepPosition(home)) {
                result = Result::Failed;
                break;
            }
        }
        if (mPageObserver)
            mPageObserver(mPagesRun);
        if (DedupSearchPage::isEndOfList(lower)) {
            trace(QStringLiteral("SVRepoServerDownlaoder: Item found 0 "));
            itemsFoundZero = true;
        }
        // A page that brought rows is followed by another, also when it
        // said the list ends: the download completes on a page without
        // rows once the end was reported.
        if (records.isEmpty() && itemsFoundZero) {
            trace(QStringLiteral("SVRepoServerDownlaoder: NUMBER OF RECORDS ARE LESS THAN 4000  , i.e.  0 : "));
            result = Result::Completed;
            break;
        }
        if (records.isEmpty()) {
            // A first run that wrote no output gets one more page; any
            // later page without rows or the end stops the download here,
            // and the next download starts from it.
            if (mPagesRun == 1 && page.output.trimmed().isEmpty())
                continue;
            result = Result::Stopped;
            break;
        }
        if (mRowID == startedAt) {
            // The next page would start where this one did and bring the
            // same rows again: the download ends here, failed, and the next
            // one starts from the row reached.
            trace(QStringLiteral("SVRepoServerDownloader: the page after row %1 gave no further row reference; the download ends")
                      .arg(startedAt));
            result = Result::Failed;
            break;
        }
    }
    if (result == Result::Completed)
        trace(QStringLiteral(" SVRepoServerDownlaoder: REPO DB DOWNLOAD COMPLETED"));
    // The page files stay for a look when logs are to be kept.
    if (!HVUtility::shouldRetainLogs() && !DedupSearchPage::removePageFolder(run.folder, &why))
        trace(QStringLiteral("SVRepoServerDownloader: page folder not removed: %1").arg(why));
    if (result == Result::Completed) {
        SafeFs::removeFile(home, run.marker);
        keepPosition(home);
    }
    return result;
}
