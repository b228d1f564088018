/*
 * Rebuilds a user's account database from the file list that a search utility prints.
 * downloadWhenNeeded() lets one run per user through at a time; main() prepares the folder, the
 * secret files and the marker, then runUtility() starts the utility on a separate thread and
 * blocks until it ends. Records parsed from the output gather in mBuffer and go to the database in
 * batches. A marker file stands for an unfinished rebuild: it is there before the utility starts
 * and is removed only when the run, its output and every insert succeeded.
 */
#include "operations/SVAccountServerDBDownloader.h"

#include "filestate/SVServerDatabaseController.h"
#include "operations/DedupSearchPage.h"
#include "operations/SVServerDatabaseDownloader.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include "processes/SVRProcessLib.h"
#include "registries/SecretFiles.h"
#include "utility/HavrelExtension.h"
#include "utility/HVUtility.h"
#include "foundation/UserDS.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QThread>

#include <functional>
#include <memory>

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
    // The lock comes before the question whether a download is needed: a caller that waited behind
    // another run for the same user then sees that run's outcome and does not repeat it. The
    // shared pointer is declared before the locker, so the mutex outlives the unlocking.
    const std::shared_ptr<QMutex> lock = DedupSearchPage::downloadLock(QStringLiteral("account"), user);
    QMutexLocker running(lock.get());
    if (SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, profile))
        return std::nullopt;
    // No value means there was nothing to do; a missing controller is a failure, so callers can
    // tell the two apart.
    std::shared_ptr<SVServerDatabaseController> account = SVServerDatabaseController::controllerForUser(user, profile);
    if (!account)
        return Result::Failed;
    return SVAccountServerDBDownloader(context, user, profile, std::move(account)).main();
}

void SVAccountServerDBDownloader::trace(const QString &line) const
{
    mContext.logger->logDaemonTrace(line, true);
}

// Moves up to count records from the front of mBuffer into the database. They leave the buffer
// before the insert, so a failed batch is not tried again and the caller has to remember the
// false. An empty buffer counts as success, which lets the closing call in runUtility() run
// unconditionally.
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

namespace {

// Hands the runner's output and errors to the run as they come, and ends
// the run's loop once the runner is done with the child.
class RecreationRunReader : public SVRProcessLibController {
public:
    // Both functions and the loop must be set before the runner starts: the overrides call them
    // without a check, and an empty std::function throws.
    std::function<void(const QString &)> lines;
    std::function<void(const QString &)> errors;
    QEventLoop *loop = nullptr;

    void updateProgress(const QString &text, SVRProcessLib *) override { lines(text); }
    void getError(const QString &text, SVRProcessLib *) override { errors(text); }
    void processFinishedOfEngine(SVRProcessLib *) override { loop->quit(); }
};

// How much of the utility's error output is kept to look at after the run
// (every piece is traced as it comes).
constexpr qsizetype kKeptErrorText = 64 * 1024;

} // namespace

// The paths follow from folder: for "/x/pages/run" the utility gets --temp=/x/pages and
// --chk-cancel=/x/pages/run/Search_Cancel.txt. The user name is lower-cased in the remote address
// only; the lookups use it as given.
QStringList SVAccountServerDBDownloader::commandLine(const QString &folder, const QString &passwordFile,
                                                     const QString &keyFile, const QString &deviceId) const
{
    const QVariantMap login = DedupSearchPage::loginDetails(mUserName, mProfileName);
    return {HVLocalizedString(QStringLiteral("ExecuterPathDedupVorn")),
            QStringLiteral("--password-file=") + passwordFile,
            QStringLiteral("--pvt-key=") + keyFile,
            QStringLiteral("--xml-output"),
            QStringLiteral("--encode"),
            QStringLiteral("--search3"),
            QStringLiteral("--dedup-search3"),
            QStringLiteral("--port=") + mContext.users->getVornSrvPort(mProfileName),
            QStringLiteral("--temp=") + QFileInfo(folder).path(),
            QStringLiteral("--chk-cancel=") + folder + QStringLiteral("/Search_Cancel.txt"),
            QStringLiteral("--file"),
            DedupSearchPage::proxyArgument(mUserName, mProfileName),
            QStringLiteral("--device-id=") + deviceId,
            QStringLiteral("%1@%2::home/").arg(mUserName.toLower(), login.value(QStringLiteral("serverName")).toString())};
}

SVAccountServerDBDownloader::Result SVAccountServerDBDownloader::main()
{
    trace(QStringLiteral("Account Server DB main method"));
    trace(QStringLiteral("Started Account server  DB Recreation for user %1 for profile %2").arg(mUserName, mProfileName));
    const QString deviceId = DedupSearchPage::deviceId(mUserName, mProfileName);
    const QString home = Paths::homeFolder(mProfileName);
    const QString marker = SVServerDatabaseDownloader::markerPath(mUserName, mProfileName);
    const QVariantMap login = DedupSearchPage::loginDetails(mUserName, mProfileName);
    // Checked before any folder, secret file or marker is made, so this return has nothing to
    // clean up.
    if (!mAccount || marker.isEmpty() || login.isEmpty()) {
        trace(QStringLiteral("Account server  DB Recreation not started for user %1: no login details").arg(mUserName));
        return Result::Failed;
    }
    // The folder is made anew for each run, root's alone: the utility runs
    // as root and keeps its temporary files beside it and looks for its
    // cancel file in it.
    QString why;
    const QString folder = DedupSearchPage::pageFolder(mUserName, mProfileName, QStringLiteral("AccountServerDBDownload"), &why);
    if (folder.isEmpty()) {
        trace(QStringLiteral("Account server  DB Recreation not started: %1").arg(why));
        return Result::Failed;
    }
    // The account's password, and its private key: the one the sign-in
    // stored with the login details, else the account's stored key.
    SecretFiles secrets;
    const QString password = HavrelExtension::decryptedString(login.value(QStringLiteral("EPassword")).toString());
    QString key = HavrelExtension::decryptedString(login.value(QStringLiteral("encpvtkey")).toString());
    if (key.isEmpty())
        key = HVUtility::privateKeyEncodedStringForUser(login.value(QStringLiteral("Username")).toString(), mProfileName)
                  .value_or(QString());
    // A missing password or key writes no file; its option is then passed with nothing after the
    // "=", and the run still goes ahead.
    const QString passwordFile = password.isEmpty() ? QString() : secrets.write(QStringLiteral("password"), password.toUtf8());
    const QString keyFile = key.isEmpty() ? QString() : secrets.write(QStringLiteral("key"), key.toUtf8());
    const QStringList arguments = commandLine(folder, passwordFile, keyFile, deviceId);
    trace(QStringLiteral("Account server  DB Recreation for user %1 for profile %2 Arguments:%3")
              .arg(mUserName, mProfileName, DedupSearchPage::tracedArguments(arguments)));

    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = home;
    bool failed = false;
    // The marker is written before the utility starts, so a run cut short by a crash still leaves
    // the database marked as pending. One left by an earlier run is kept as it is. If it cannot be
    // written, the utility is not started, since a partial list would then go unmarked.
    if (!QFileInfo::exists(marker) && !AtomicFile::write(marker, QByteArray(), options, &why)) {
        trace(QStringLiteral("Account server  DB Recreation not started: %1").arg(why));
        failed = true;
    } else {
        failed = !runUtility(arguments);
    }
    // Reached on failure too, and not before runUtility() has returned, because the utility is
    // given these files by path.
    secrets.remove();
    if (!DedupSearchPage::removePageFolder(folder, &why))
        trace(QStringLiteral("Account server  DB Recreation: exchange folder not removed: %1").arg(why));
    if (failed) {
        trace(QStringLiteral("Account server  DB Recreation for user %1 did not complete: the account database stays "
                             "pending")
                  .arg(mUserName));
        return Result::Failed;
    }
    // Last of all, and only after success: every failing path above returns with the marker in
    // place.
    SafeFs::removeFile(home, marker);
    return Result::Completed;
}

// Runs the utility to its end and tells whether its list can stand for the whole account. Failures
// are collected in stored, outputError, errors and exitStatus rather than ending the run early, so
// the remaining output is still read and stored.
bool SVAccountServerDBDownloader::runUtility(const QStringList &arguments)
{
    bool stored = true;
    bool outputError = false;
    QString errors;
    // Called on the runner's thread, as is error below. Both change members and locals of this
    // call without a lock, which works because the calling thread stays in wait() and reads them
    // only afterwards.
    const auto take = [&](const QString &block) {
        const QString lower = block.toLower();
        // A device error can arrive in the ordinary output, so it is noted here: it fails the run
        // even with exit status 0 and no error output. The block is still parsed for records.
        if (DedupSearchPage::isDeviceError(lower)) {
            outputError = true;
            trace(QStringLiteral("Got error for search while recreating Server Account DB = %1").arg(lower.trimmed().left(2000)));
        }
        for (const QVariant &record :
             SVServerDatabaseDownloader::parseDedupSearchData(block, SVServerDatabaseDownloader::Admission::Name)) {
            mBuffer << record;
            ++mCumulativeCount;
            // Tested after each record, so the buffer never grows past one batch. If kBatchSize
            // were 100, 250 records would give two batches here and leave 50 for the call after
            // the run. storeBuffered() stands first in the expression so that later batches are
            // still stored once one has failed, while stored stays false.
            if (mBuffer.size() == kBatchSize)
                stored = storeBuffered(kBatchSize) && stored;
        }
    };
    const auto error = [&](const QString &text) {
        trace(QStringLiteral("Got error for search while recreating Server Account DB = %1").arg(text.trimmed().left(2000)));
        trace(QStringLiteral("Got error for search while recreating Server Account DB pending: %1 cumulative Count:%2")
                  .arg(mBuffer.size())
                  .arg(mCumulativeCount));
        // Cuts the last piece to fit the limit of 65536 characters: with 65000 held, 536 more are
        // taken and later pieces are only traced.
        if (errors.size() < kKeptErrorText)
            errors += text.left(kKeptErrorText - errors.size());
    };
    int exitStatus = 0;
    // The runner reads the utility's output through pipes as it comes, on
    // a thread of its own whose loop serves nothing else: the caller's
    // thread (a backup's, the scheduling's) is held, never re-entered.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        // Made inside the thread, so the loop belongs to it. The loop and the reader are declared
        // before the runner and so outlive it, as the runner holds a pointer to the reader and the
        // reader one to the loop.
        QEventLoop loop;
        RecreationRunReader reader;
        reader.lines = take;
        reader.errors = error;
        reader.loop = &loop;
        SVRProcessLib runner(&reader);
        runner.setArguments(arguments);
        runner.startProcess();
        loop.exec();
        exitStatus = runner.terminationStatus();
    }));
    thread->start();
    thread->wait();

    trace(QStringLiteral("FinishedOfEngine for server Account DB Recreation: %1 cumulative Count:%2")
              .arg(mBuffer.size())
              .arg(mCumulativeCount));
    // Stores the last, partly filled batch. It has to follow wait(), when no more records can be
    // added, and come before the result is worked out.
    stored = storeBuffered(mBuffer.size()) && stored;
    // Records the refusal in addition to failing the run: the text that matched also makes errors
    // non-empty, which the result below turns into false.
    if (DedupSearchPage::isMaxConnections(errors.toLower()))
        DedupSearchPage::recordRefusal(SVServerDatabaseDownloader::lastDownloadPath());
    if (exitStatus != 0)
        trace(QStringLiteral("Account server  DB Recreation: the utility ended with status %1").arg(exitStatus));
    // The run lists the account's whole file list and then ends: the list
    // stands for the account's when the utility ended well, wrote no error
    // and every batch was stored. (No closing line of its output is
    // relied on: a run may end its list without one.)
    return stored && !outputError && errors.trimmed().isEmpty() && exitStatus == 0;
}
