#include "operations/SVAccountServerDBDownloader.h"

#include "filestate/SVServerDatabaseController.h"
#include "operations/DedupSearchPage.h"
#include "operations/SVServerDatabaseDownloader.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFileInfo>
#include <QMutex>

#include <optional>

SVAccountServerDBDownloader::SVAccountServerDBDownloader(const CoreOperationsContext &context, const QString &userName,
                                                         const QString &profileName,
                                                         std::shared_ptr<SVServerDatabaseController> account)
    : mContext(context), mUserName(userName), mProfileName(profileName), mAccount(std::move(account))
{
}

bool SVAccountServerDBDownloader::isChosen()
{
    return HVLocalizedString(QStringLiteral("AccountDBRecreationRun")) == QLatin1String("1");
}

std::optional<SVAccountServerDBDownloader::Result>
SVAccountServerDBDownloader::downloadWhenNeeded(const CoreOperationsContext &context, const QString &user, const QString &profile)
{
    const std::shared_ptr<QMutex> lock = DedupSearchPage::downloadLock(QStringLiteral("account"), user);
    QMutexLocker running(lock.get());
    if (SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, profile))
        return std::nullopt;
    std::shared_ptr<SVServerDatabaseController> account = SVServerDatabaseController::controllerForUser(user, profile);
    if (!account)
        return Result::Failed;
    return SVAccountServerDBDownloader(context, user, profile, std::move(account)).main();
}

void SVAccountServerDBDownloader::trace(const QString &line) const
{
    mContext.logger->logDaemonTrace(line, true);
}

bool SVAccountServerDBDownloader::storeBuffered(qsizetype count)
{
    const QVariantList batch = mBuffer.mid(0, count);
    mBuffer.remove(0, batch.size());
    if (batch.isEmpty())
        return true;
    if (!mAccount->addFilesToServerDBWithFilePathDetails(batch, mProfileName, QStringLiteral("Online"),
                                                         SVServerDatabaseController::AccountDatabase)) {
        trace(QStringLiteral("Server Account DB Failed to insert in DB for user: %1 in profile: %2").arg(mUserName, mProfileName));
        return false;
    }
    ++mBatchesStored;
    return true;
}

SVAccountServerDBDownloader::Result SVAccountServerDBDownloader::main()
{
    trace(QStringLiteral("Started Account server  DB Recreation for user %1 for profile %2").arg(mUserName, mProfileName));
    const QString home = Paths::homeFolder(mProfileName);
    const QString marker = SVServerDatabaseDownloader::markerPath(mUserName, mProfileName);
    const QVariantMap login = DedupSearchPage::loginDetails(mUserName, mProfileName);
    if (!mAccount || marker.isEmpty() || login.isEmpty()) {
        trace(QStringLiteral("Account server  DB Recreation not started for user %1: no login details").arg(mUserName));
        return Result::Failed;
    }
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = home;
    QString why;
    if (!QFileInfo::exists(marker) && !AtomicFile::write(marker, QByteArray(), options, &why)) {
        trace(QStringLiteral("Account server  DB Recreation not started: %1").arg(why));
        return Result::Failed;
    }
    // The folder is made anew for each run, root's alone: the utility runs
    // as root and writes its pages and cancel file there, its temporary
    // files beside it.
    const QString folder = DedupSearchPage::pageFolder(mUserName, mProfileName, QStringLiteral("AccountServerDBDownload"), &why);
    if (folder.isEmpty()) {
        trace(QStringLiteral("Account server  DB Recreation not started: %1").arg(why));
        return Result::Failed;
    }
    const QString output = folder + QStringLiteral("/OutData.txt");
    const QString error = folder + QStringLiteral("/ErrorData.txt");
    const QStringList extra{QStringLiteral("--temp=") + QFileInfo(folder).path(),
                            QStringLiteral("--chk-cancel=") + folder + QStringLiteral("/Search_Cancel.txt")};
    bool traced = false;
    const DedupSearchPage::Page page = DedupSearchPage::run(login, output, error, [&](const QString &passwordFile, const QString &keyFile) {
        const QStringList arguments =
            DedupSearchPage::arguments(*mContext.users, mUserName, mProfileName,
                                       {QStringLiteral("--search3"), QStringLiteral("--dedup-search3")}, output, error,
                                       passwordFile, keyFile, extra);
        if (!traced) {
            trace(QStringLiteral("Account server  DB Recreation for user %1 for profile %2 Arguments:%3")
                      .arg(mUserName, mProfileName, DedupSearchPage::tracedArguments(arguments)));
            traced = true;
        }
        return arguments;
    });

    bool stored = true;
    for (const QVariant &record : SVServerDatabaseDownloader::parseDedupSearchData(page.output)) {
        mBuffer << record;
        ++mCumulativeCount;
        if (mBuffer.size() == kBatchSize)
            stored = storeBuffered(kBatchSize) && stored;
    }
    trace(QStringLiteral("FinishedOfEngine for server Account DB Recreation: %1 cumulative Count:%2")
              .arg(mBuffer.size())
              .arg(mCumulativeCount));
    stored = storeBuffered(mBuffer.size()) && stored;

    const QString lower = (page.output + u'\n' + page.errors).toLower();
    const bool failed = !page.errors.trimmed().isEmpty() || DedupSearchPage::isDeviceError(lower);
    if (failed) {
        trace(QStringLiteral("Got error for search while recreating Server Account DB = %1")
                  .arg((page.errors.trimmed().isEmpty() ? lower : page.errors).trimmed().left(2000)));
        if (DedupSearchPage::isMaxConnections(lower))
            DedupSearchPage::recordRefusal(SVServerDatabaseDownloader::lastDownloadPath());
    }
    if (!DedupSearchPage::removePageFolder(folder, &why))
        trace(QStringLiteral("Account server  DB Recreation: exchange folder not removed: %1").arg(why));
    if (failed || !stored || !DedupSearchPage::isEndOfList(lower)) {
        trace(QStringLiteral("Account server  DB Recreation for user %1 did not complete: the account database stays "
                             "pending")
                  .arg(mUserName));
        return Result::Failed;
    }
    SafeFs::removeFile(home, marker);
    return Result::Completed;
}
