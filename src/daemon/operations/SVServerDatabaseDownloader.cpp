#include "operations/SVServerDatabaseDownloader.h"

#include "foundation/ProfileFileReads.h"
#include "operations/DedupSearchData.h"
#include "operations/DedupSearchPage.h"
#include "operations/SVAccountServerDBDownloader.h"

#include "enumeration/EnumerationRequests.h"
#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "filestate/SVServerDatabaseUpdater.h"
#include "foundation/UserDS.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

namespace {

// A failed page's text goes to root's trace cut to this many characters:
// a page of thousands of rows must not become one trace entry.
constexpr qsizetype kTracedTextLimit = 2000;

using DedupSearchPage::accountFile;

} // namespace

SVServerDatabaseDownloader::SVServerDatabaseDownloader(const CoreOperationsContext &context, const QString &userName,
                                                       const QString &profileName,
                                                       std::shared_ptr<SVServerDatabaseController> account)
    : DedupSearchDownloader(context, userName, profileName, QStringLiteral("SVServerDatabaseDownloader"),
                            rowIdPath(userName, profileName), {QStringLiteral("--search"), QStringLiteral("--dedup-search")}),
      mAccount(std::move(account))
{
}

QString SVServerDatabaseDownloader::markerPath(const QString &user, const QString &profile)
{
    return SVServerDatabaseController::downloadMarkerPath(user, profile);
}

QString SVServerDatabaseDownloader::rowIdPath(const QString &user, const QString &profile)
{
    return accountFile("AccountDBLastRowIDDetails", user, profile);
}

QString SVServerDatabaseDownloader::errorTimePath(const QString &user, const QString &profile)
{
    return accountFile("AccountDBDownloadErrorTimeDetails", user, profile);
}

QString SVServerDatabaseDownloader::lastDownloadPath()
{
    return FileRegistry::formPath(FileRegistry::S("ServerDatabaseLastDownloadDetails"), QString(), QString(), QString(),
                                  QString(), QString(), QString());
}

bool SVServerDatabaseDownloader::isAccountDBDownloadedForUser(const QString &user, const QString &profile)
{
    return SVServerDatabaseController::isAccountDatabaseDownloaded(user, profile);
}

std::optional<SVServerDatabaseDownloader::Result>
SVServerDatabaseDownloader::downloadWhenNeeded(const CoreOperationsContext &context, const QString &user, const QString &profile)
{
    const std::shared_ptr<QMutex> lock = DedupSearchPage::downloadLock(QStringLiteral("account"), user);
    QMutexLocker running(lock.get());
    if (isAccountDBDownloadedForUser(user, profile))
        return std::nullopt;
    std::shared_ptr<SVServerDatabaseController> account = SVServerDatabaseController::controllerForUser(user, profile);
    if (!account)
        return Result::Stopped;
    return SVServerDatabaseDownloader(context, user, profile, std::move(account)).main();
}

std::optional<SVServerDatabaseDownloader::Result>
SVServerDatabaseDownloader::downloadChosenWhenNeeded(const CoreOperationsContext &context, const QString &user,
                                                     const QString &profile)
{
    if (!SVAccountServerDBDownloader::isChosen())
        return downloadWhenNeeded(context, user, profile);
    const std::optional<SVAccountServerDBDownloader::Result> run =
        SVAccountServerDBDownloader::downloadWhenNeeded(context, user, profile);
    if (!run)
        return std::nullopt;
    // The one run is not tried again on a timer: what it did not store
    // stays pending for the next download.
    return *run == SVAccountServerDBDownloader::Result::Completed ? Result::Completed : Result::Stopped;
}

std::shared_ptr<SVServerDatabaseUpdater> SVServerDatabaseDownloader::accountUpdaterForUser(const QString &user,
                                                                                       const QString &profile)
{
    return SVServerDatabaseUpdater::updaterForUser(user, profile, [&] {
        return SVServerDatabaseUpdater::Hooks{
            [user, profile] { return SVServerDatabaseController::controllerForUser(user, profile); },
            [user, profile] { return DataBaseController::controllerForUser(user, profile); },
            [user, profile] { return isAccountDBDownloadedForUser(user, profile); }};
    });
}

bool SVServerDatabaseDownloader::mayStartScheduledDownload(const QDateTime &now)
{
    const QDateTime last =
        ProfileFileReads::readDictionaryAt(lastDownloadPath()).value(QStringLiteral("lastServerDownloadTime")).toDateTime();
    return !last.isValid() || last.secsTo(now) > kMaxConnectionsWaitSeconds || last.secsTo(now) < 0;
}

QStringList SVServerDatabaseDownloader::paging() const
{
    return {QStringLiteral("--rowid=") + mRowID, QStringLiteral("--limit=%1").arg(kPageLimit)};
}

QVariantList SVServerDatabaseDownloader::parseDedupSearchData(const QString &block, Admission admission)
{
    QVariantList records;
    for (const QString &line : block.split(u'\n')) {
        if (line.size() < kLineMinimum)
            continue;
        DedupSearchData data;
        if (HVSYNCParser::ParseLineStr(line, data, admission == Admission::Name ? 1 : 0) != 0)
            continue;
        if (data.fname().isEmpty() || (admission == Admission::NameAndChecksum && data.checksum().isEmpty()))
            continue;
        records << data.accountDBRecord();
    }
    return records;
}

SVServerDatabaseDownloader::Result SVServerDatabaseDownloader::main()
{
    trace(QStringLiteral("SVServerDatabaseDownlaoder: main method START "));
    Run run;
    if (!mAccount || !prepareRun(run, markerPath(mUserName, mProfileName), QStringLiteral("AccountServerDBDownload")))
        return Result::Stopped;
    const QString &home = run.home;
    const AtomicFile::Options &options = run.options;
    QString why;

    bool outputReceived = false;
    // The service said its list ends (never cleared once said): the next
    // page without rows completes the download.
    bool itemsFoundZero = false;
    Result result = Result::Stopped;
    for (;;) {
        // Every page starts with the marker there: a download under way
        // never leaves the database counted as downloaded.
        if (mPagesRun > 0 && !QFileInfo::exists(run.marker) && !AtomicFile::write(run.marker, QByteArray(), options, &why))
            trace(QStringLiteral("SVServerDatabaseDownlaoder: download marker not written: %1").arg(why));
        const std::optional<DedupSearchPage::Page> read = runPage(run);
        if (!read || isUnread(*read)) {
            result = Result::Stopped;
            break;
        }
        const DedupSearchPage::Page &page = *read;

        const QString &block = page.output;
        const QString &errors = page.errors;
        const QVariantList records = parseDedupSearchData(block);
        const QString startedAt = mRowID;
        // The output is looked at before its rows are taken: rows of this
        // very page do not make its error text one of a service that
        // answers.
        const bool receivedBefore = outputReceived;
        if (!records.isEmpty()) {
            // A page the account database did not take whole ends the
            // download short: the next one starts again from this page,
            // and the database is never taken for a whole copy of the
            // account's list.
            if (!mAccount->addFilesToServerDBWithFilePathDetails(records, mProfileName, QStringLiteral("Online"),
                                                                 SVServerDatabaseController::AccountDatabase)) {
                trace(QStringLiteral("Server Account DB Failed to insert in DB for user: %1 in profile: %2").arg(mUserName, mProfileName));
                result = Result::Stopped;
                break;
            }
            const QString last = records.last().toMap().value(QStringLiteral("REF_ID")).toString();
            if (!last.isEmpty())
                mRowID = last;
            outputReceived = true;
        }
        const QString lower = (block + u'\n' + errors).toLower();
        const bool deviceError = DedupSearchPage::isDeviceError(lower);
        if (!errors.trimmed().isEmpty())
            trace(QStringLiteral("SVServerDatabaseDownlaoder : sever database download failed:%1")
                      .arg(errors.trimmed().left(kTracedTextLimit)));
        if (deviceError) {
            // A device, key or utility error in the error file ends the
            // download: the same device id would meet the same refusal at
            // once, and the next download comes 1800 s later, from the row
            // reached. One the error parser calls a network or retry
            // error, before any row came, is traced as one to try again.
            const bool inErrorFile = DedupSearchPage::isDeviceError(errors.toLower());
            const QString text = (inErrorFile ? errors : block).toLower().trimmed();
            if (isRetryableError(text, inErrorFile ? outputReceived : receivedBefore)) {
                const QString line = inErrorFile ? QStringLiteral("SVServerDatabaseDownlaoder : Retry error received during "
                                                                  "server database download in error file :  %1")
                                                 : QStringLiteral("SVServerDatabaseDownlaoder : Retry error received during "
                                                                  "search for restore in output file : %1");
                trace(line.arg(text.left(kTracedTextLimit)));
                trace(QStringLiteral("SVServerDatabaseDownlaoder : Will retry server database download"));
            } else if (!inErrorFile) {
                trace(QStringLiteral(" SVServerDatabaseDownlaoder : Dedup Search did fail with error with error string %1")
                          .arg(block.trimmed().left(kTracedTextLimit)));
            }
            // Only the utility's own error report plans the next download
            // (its time, then 1,800 s). A device text among the rows of a
            // page that brought rows leads to the next page, and one on
            // the page that says the list ends completes the download as
            // that page does; on any other page it ends this download
            // short, the database still pending (marked complete it would
            // pass for the account's whole list).
            if (inErrorFile)
                PropertyList::writeFile(errorTimePath(mUserName, mProfileName),
                                        QVariantMap{{QStringLiteral("lastServerDownloadTime"), QDateTime::currentDateTimeUtc()}},
                                        PropertyList::Format::Xml, options);
            if (inErrorFile || (records.isEmpty() && !DedupSearchPage::isEndOfList(lower))) {
                result = inErrorFile ? Result::Failed : Result::Stopped;
                break;
            }
        } else if (DedupSearchPage::isMaxConnections(lower)) {
            DedupSearchPage::recordRefusal(lastDownloadPath());
            result = Result::MaxConnections;
            break;
        }
        if (DedupSearchPage::isEndOfList(lower)) {
            // The list ends here: nothing is left to resume from, and no
            // failure stands.
            trace(QStringLiteral("SVServerDatabaseDownlaoder: Item found 0 "));
            SafeFs::removeFile(home, errorTimePath(mUserName, mProfileName));
            SafeFs::removeFile(home, rowIdPath(mUserName, mProfileName));
            itemsFoundZero = true;
        }
        if (records.isEmpty() && itemsFoundZero) {
            trace(QStringLiteral("SVServerDatabaseDownlaoder NUMBER OF RECORDS ARE LESS THAN 4000  , i.e.  %1 ").arg(records.size()));
            result = Result::Completed;
            break;
        }
        // A page that brought rows is followed by another, also when it
        // said the list ends: the download completes on a page without
        // rows.
        if (records.isEmpty()) {
            // A first run that wrote no output gets one more page, whatever
            // its error file said that no rule above took up (left to stop
            // here, such a download planned nothing and the database stayed
            // pending until something else started one); any later page
            // without rows or the end stops the download here, and the next
            // download starts from it.
            if (mPagesRun == 1 && block.trimmed().isEmpty())
                continue;
            result = Result::Stopped;
            break;
        }
        if (mRowID == startedAt) {
            // The next page would start where this one did and bring the
            // same rows again: the download ends here, short, and the next
            // one starts from the row reached.
            trace(QStringLiteral("SVServerDatabaseDownlaoder : the page after row %1 gave no further row reference; "
                                 "the download ends")
                      .arg(startedAt));
            result = Result::Stopped;
            break;
        }
    }
    // The page files stay for a look when logs are to be kept.
    if (!HVUtility::shouldRetainLogs() && !DedupSearchPage::removePageFolder(run.folder, &why))
        trace(QStringLiteral("SVServerDatabaseDownlaoder: exchange folder not removed: %1").arg(why));
    if (result == Result::Completed) {
        trace(QStringLiteral(" SVServerDatabaseDownlaoder: Account DB download completed"));
        SafeFs::removeFile(home, run.marker);
        SafeFs::removeFile(home, rowIdPath(mUserName, mProfileName));
        SafeFs::removeFile(home, errorTimePath(mUserName, mProfileName));
    } else if (!AtomicFile::write(rowIdPath(mUserName, mProfileName), mRowID.toUtf8(), options, &why)) {
        trace(QStringLiteral("SVServerDatabaseDownlaoder: row id not kept: %1").arg(why));
    }
    return result;
}
