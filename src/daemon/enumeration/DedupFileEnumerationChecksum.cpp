// The checksum pass: pages of index rows without a checksum, runs of the
// storage-service utility in checksum mode, and the results written back.
#include "enumeration/DedupFileEnumeration.h"
#include "foundation/ProfileFileReads.h"
#include "enumeration/ChecksumExchange.h"
#include "enumeration/ChecksumWriteBehind.h"
#include "enumeration/IndexLoadWindow.h"
#include "enumeration/SolvaneSyncCheckDedup.h"

#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "protocol/DaemonNoticeMessages.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"
#include "utility/ProxySettings.h"
#include "utility/PathList.h"

#include <QDir>
#include <QStringTokenizer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <vector>
#include <thread>

namespace {

constexpr int kRunSize = 4000;
// What root reads back of a run's files, which the user's utility writes:
// a run's lines (a path and some fields each) and its error text.
constexpr qint64 kMostOutputBytes = qint64(kRunSize) * 8192;
constexpr qint64 kMostErrorBytes = 4 * 1024 * 1024;

// Who a checksum run's utility runs as: the profile's local user, so that
// it reads only what that user may; root's own profile as root. A daemon
// that is not root runs it as itself. False, with *why set, when the
// profile is no local user: nothing then reads its files.
bool checksumIdentity(const QString &profile, std::optional<Processes::Identity> *identity, QString *why)
{
    identity->reset();
    if (::geteuid() != 0)
        return true;
    const std::optional<Processes::Identity> user = Processes::identityOfUser(profile);
    if (!user) {
        *why = QStringLiteral("\"%1\" is not a user of this computer").arg(profile);
        return false;
    }
    if (user->uid != 0)
        *identity = user;
    return true;
}

} // namespace

QStringList DedupFileEnumeration::checksumRunArguments(UserAccountType type, const QString &serverRoot,
                                                       const QString &input, const QString &output,
                                                       const QString &errors, const QStringList &proxy,
                                                       bool skipChecksum)
{
    // An account whose deduplication is switched on but not yet enabled
    // needs only the seek ids; every other gets content checksums within
    // the utility's size limits.
    const QStringList limits = type == UserAccountType::Dedup || skipChecksum
                                   ? QStringList{QStringLiteral("--no-checksum")}
                                   : QStringList{QStringLiteral("--lower-limit=1048576"), QStringLiteral("--size-limit=4294967295")};
    return QStringList{QStringLiteral("--create-chk")} + limits
           + QStringList{QStringLiteral("--server-root=") + serverRoot, QStringLiteral("--files-from=") + input,
                         QStringLiteral("--o=") + output, QStringLiteral("--e=") + errors}
           + proxy + QStringList{QStringLiteral("--xml-output")};
}

void DedupFileEnumeration::updateServerRoot()
{
    const QVariantMap info = ProfileFileReads::readDictionaryAt(sideListPath(QStringLiteral("DeviceInfoPath")));
    if (mServerRoot.isEmpty() && info.contains(QStringLiteral("server_root")))
        mServerRoot = info.value(QStringLiteral("server_root")).toString();
    if (mDeviceId.isEmpty() && info.contains(QStringLiteral("device_id")))
        mDeviceId = info.value(QStringLiteral("device_id")).toString();
}

bool DedupFileEnumeration::createCheckSumTempFilePaths()
{
    removeCheckSumTempFilePaths();
    // The runs' exchange files are the daemon's, below its own state: each
    // run makes a folder of its own there (ChecksumExchange.h).
    QString error;
    const QString base = ChecksumExchange::baseFolder(&error);
    if (base.isNull()) {
        traceDedup(QStringLiteral("Checksum pass not started for user %1: %2").arg(mUserName, error));
        return false;
    }
    mCheckSumVornTempPath = base + u'/';
    return true;
}

void DedupFileEnumeration::removeCheckSumTempFilePaths()
{
    // Every run removes its own folder when it has been read.
    mCheckSumVornTempPath.clear();
}

void DedupFileEnumeration::cleanup()
{
    mIsBackupInitiatedChecksum = false;
    mServerRoot.clear();
    mDeviceId.clear();
    mCheckSumVornTempPath.clear();
    // A pass's end stops its own runs only: the renamed rows' seek-id run
    // is the change flow's, and a page it loses keeps the old paths' seek
    // ids for the backup to link.
    stopChecksumRuns(false);
}

void DedupFileEnumeration::stopChecksumRuns(bool seekIdRunsToo)
{
    QMutexLocker lock(&mRunnerLock);
    for (SVCommandExcecuter *runner : std::as_const(mChecksumRunners))
        if (runner->isRunning()) {
            traceDedup(QStringLiteral("Stopping File calculation Utility from cleanup"));
            runner->stopProcess();
        }
    if (!seekIdRunsToo)
        return;
    for (SVCommandExcecuter *runner : std::as_const(mSeekIdRunners))
        if (runner->isRunning()) {
            traceDedup(QStringLiteral("Stopping seek id calculation Utility"));
            runner->stopProcess();
        }
}

bool DedupFileEnumeration::prepareChecksumPass()
{
    mChecksumCreationStatus = 1;
    mFileCount = 0;
    mCheckSumFileCount = 0;
    mRowOffset = 0;
    mCheckSumVornTempPath.clear();
    updateServerRoot();
    mExecutorPath = HVLocalizedString(mAccountType == UserAccountType::Dedup || mAccountType == UserAccountType::DedupBySettings
                                          ? QStringLiteral("ExecuterPathDedupVorn")
                                          : QStringLiteral("ExecuterPathVorn"));
    if (!createCheckSumTempFilePaths()) {
        mChecksumCreationStatus = 0;
        cleanup();
        return false;
    }
    return true;
}

bool DedupFileEnumeration::readChecksumPages(DataBaseController &db)
{
    QStringList batch;
    QList<quint64> batchRowIds;
    for (;;) {
        if (mStopEnum) {
            traceDedup(QStringLiteral("ENUMERATION_> profile -> [%1] Stopping enumeration since self.stopEnum is YES\n")
                           .arg(mProfileName));
            return true;
        }
        const DataBaseController::RowIdPage page =
            db.fetchFilesFromDBForCheckSumCalculationWithOffSet(mRowOffset, mProfileName, mBackupType, mIsCalForCDP);
        if (!page.ok) {
            // A failed read is not the end of the rows: the pass ends here
            // and leaves the files for the next one.
            traceDedup(QStringLiteral("Checksum pass: the index could not be read for user: %1").arg(mUserName));
            return false;
        }
        if (page.paths.isEmpty()) {
            if (mIsEnumerationProgress) {
                // Real time (scaled like every wait): the walk's next rows
                // come from the walk, not from the clock, and a clock that
                // only moves when slept on must not run on while the pass
                // waits for them.
                std::this_thread::sleep_for(std::chrono::microseconds(qint64(1000.0 * 1000.0 / Timing::timeScale())));
                if (mStopEnum)
                    return true;
                continue;
            }
            if (!batch.isEmpty()) {
                invokeCheckSumCalculationCommand(batch, mRowOffset, batchRowIds);
                batch.clear();
                batchRowIds.clear();
            }
            // Rows added while the runs went (a change merged meanwhile)
            // lie after the last page: once every run handed over has
            // ended, the page after it is read again, and the pass leaves
            // only when that finds nothing either.
            if (mChecksumWriter->settleAll())
                continue;
            return false;
        }
        mRowOffset = page.lastRowId;
        QStringList paths = page.paths;
        QList<quint64> rowIds = page.rowIds;
        // A name holding a line feed cannot go on the utility's list. The
        // walk records its own; the pass over continuous-protection changes
        // records the changes' (marked for the continuous run, which then
        // reports them as not backed up, or as excluded).
        const QStringList newline = takeNewlineNames(paths, rowIds);
        if (!newline.isEmpty() && mIsCalForCDP)
            handleFileNamesWithNewline(newline, true);
        mChecksumConsideredFileCount += paths.size();
        batch += paths;
        batchRowIds += rowIds;
        // The changes of continuous protection are one set, run in runs of
        // at most 3,999 paths when it holds more than 4,000; the walk's
        // pages go as they come.
        if (!mIsCalForCDP && (batch.size() >= kRunSize || !mIsEnumerationProgress)) {
            // Nothing a run could read: no run, and nothing failed.
            if (batch.isEmpty())
                mChecksumWriter->passThrough(mRowOffset);
            else
                invokeCheckSumCalculationCommand(batch, mRowOffset, batchRowIds);
            batch.clear();
            batchRowIds.clear();
        }
    }
}

void DedupFileEnumeration::endStoppedChecksumPass()
{
    // No pass runs now and none will finish this one: a backup that
    // waited for its checksums would otherwise wait for ever.
    mChecksumCreationStatus = 0;
    removeCheckSumTempFilePaths();
    cleanup();
}

// Every run handed over has ended and been written by now.
void DedupFileEnumeration::completeChecksumPass()
{
    traceDedup(QStringLiteral("ENUMERATION_> profile -> [%1] Before calling Enumeration Completion "
                              "opQueueRUZEnumeration operation count  = %2 , isEnumerationProgress = %3, "
                              "enumerationFileCount = %4 , enumerationCurrentFileCount = %5\n")
                   .arg(mProfileName)
                   .arg(0)
                   .arg(int(mIsEnumerationProgress.load()))
                   .arg(mEnumerationFileCount)
                   .arg(mCheckSumFileCount));
    mIsBackupInitiatedChecksum = false;
    mChecksumCreationStatus = 2;
    removeCheckSumTempFilePaths();
    // The cache copy served this walk's comparison only: the next walk
    // that wants one takes a fresh copy of the index first, and a stale
    // one left behind would let that walk skip files changed since.
    if (!mIsEnumerationProgress) {
        if (auto cacheOwner = database())
            cacheOwner->removeCacheDB();
        UserDS::userDsObject()->setShouldSkipCacheDBCheck(false);
    }
    const qint64 runsOfPass = mCheckSumFileCount;
    mCheckSumFileCount = 0;
    traceDedup(QStringLiteral("ENUMERATION_> profile -> [%1] Completed Enumeration and inserted all data to Database "
                              "enumerationFileCount=[%2] enumerationCurrentFileCount=[%3]\n")
                   .arg(mProfileName)
                   .arg(mEnumerationFileCount)
                   .arg(runsOfPass));
    // What continuous protection parked while the pass ran goes in now,
    // unless a backup still reads the index (its end merges them) or
    // the walk still runs (its end does); then the pass lets go of its
    // folder and runners.
    if (isBackupSlotFreeForQueuedChanges() && !mIsEnumerationProgress)
        performCDPOperationOnBackupOrEnumerationCompletion();
    removeCheckSumTempFilePaths();
    cleanup();
    traceDedup(QStringLiteral("ENUMERATION_TIME> CHECKSUM_TOTAL = [%1], CHECKSUM_SKIPPED = [%2], CHECKSUM_CONSIDERED = [%3]\n")
                   .arg(mFileCount)
                   .arg(mChecksumSkippedFileCount)
                   .arg(mChecksumConsideredFileCount.load()));
    traceDedup(QStringLiteral("ENUMERATION_TIME> ENUMERATION COMPLETED\n"));
}

void DedupFileEnumeration::startCheckSumCalculation()
{
    if (mPassRunning.exchange(true))
        return;
    // No rows count as done outside the pass that made them so.
    mChecksumsSettledThroughRowId = 0;
    struct Running {
        std::atomic<bool> &flag;
        std::atomic<quint64> &settled;
        ~Running()
        {
            settled = 0;
            flag = false;
        }
    } running{mPassRunning, mChecksumsSettledThroughRowId};
    auto db = database();
    if (!db || !db->isOpen()) {
        traceDedup(QStringLiteral("Checksum pass not started: the file-state database of user %1 cannot be opened").arg(mUserName));
        return;
    }
    if (!prepareChecksumPass())
        return;
    // The results' commits do not wait for the disk while the pass goes
    // (one commit a write, tens of them a pass); the pass's end checkpoints
    // them with full syncs. A kill meanwhile loses nothing committed: the
    // next opening folds the index's "-wal" back in.
    struct LoadWindow {
        std::shared_ptr<DataBaseController> db;
        const void *owner;
        ~LoadWindow() { IndexLoadWindow::leave(db, owner); }
    } window{db, &mPassRunning};
    IndexLoadWindow::enter(db, &mPassRunning);
    mChecksumWriter = makeChecksumWriter(&mChecksumsSettledThroughRowId);
    bool stopped = readChecksumPages(*db);
    // The last write reads its output from the exchange folder.
    mChecksumWriter->wait();
    mChecksumWriter.reset();
    // Runs and writes go on after the last page is read: a stop that came
    // meanwhile leaves the pass unfinished too.
    stopped = stopped || mStopEnum;
    if (stopped)
        endStoppedChecksumPass();
    else
        completeChecksumPass();
    mIsCalForCDP = false;
}

int DedupFileEnumeration::checksumRunCount()
{
    // A run is one utility process reading and hashing its files: the
    // machine's cores, unless the setting bounds them.
    // One run at a time unless the setting asks for more: a run whose
    // page was read while another still ran cannot see what that one's
    // writing changes. "0" asks for the machine's cores (a large set's
    // pass is then faster: see bench/README.md).
    bool ok = false;
    const int configured = HVLocalizedString(QStringLiteral("CheckSumRunCount")).toInt(&ok);
    if (!ok)
        return 1;
    if (configured > 0)
        return std::min(configured, 64);
    return std::clamp(QThread::idealThreadCount(), 1, 64);
}

std::shared_ptr<ChecksumWriteBehind> DedupFileEnumeration::makeChecksumWriter(std::atomic<quint64> *settledThrough)
{
    return std::make_shared<ChecksumWriteBehind>(
        checksumRunCount(), [this](std::vector<ChecksumRunResult> &results) { writeChecksumResults(results); }, settledThrough);
}

quint64 DedupFileEnumeration::checksumsSettledThroughRowId() const
{
    // Only the pass over the whole index after the walk: while the walk or
    // a pass of continuous-protection changes runs, rows below the bound
    // may still be waiting for theirs.
    if (!mPassRunning || mIsEnumerationProgress || mIsCalForCDP || mSeekIdPassRunning)
        return 0;
    return mChecksumsSettledThroughRowId;
}

QStringList DedupFileEnumeration::takeNewlineNames(QStringList &paths, QList<quint64> &rowIds)
{
    QStringList newline;
    QStringList kept;
    QList<quint64> keptIds;
    const bool ids = rowIds.size() == paths.size();
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (paths.at(i).contains(u'\n')) {
            newline << paths.at(i);
            continue;
        }
        kept << paths.at(i);
        if (ids)
            keptIds << rowIds.at(i);
    }
    if (!newline.isEmpty()) {
        paths = kept;
        rowIds = ids ? keptIds : QList<quint64>();
    }
    return newline;
}

void DedupFileEnumeration::invokeCheckSumCalculationCommand(QStringList batch, quint64 throughRowId, QList<quint64> rowIds)
{
    // Rows that do not match the paths one for one are not used.
    if (rowIds.size() != batch.size())
        rowIds.clear();
    // Outside a pass the runs and writes of this call end with it.
    const std::shared_ptr<ChecksumWriteBehind> writer =
        mChecksumWriter ? mChecksumWriter : makeChecksumWriter();
    while (!batch.isEmpty() && !mStopEnum) {
        if (!checkDedupStatusFromPlist()) {
            stopEnumeration();
            sendNotice(RefreshViewMessage{mUserName, {}});
            return;
        }
        QStringList run = batch;
        QStringList rest;
        QList<quint64> runRowIds = rowIds;
        QList<quint64> restRowIds;
        if (batch.size() > kRunSize) {
            traceDedup(QStringLiteral("Processign 4k records for checksum"));
            run = batch.mid(0, kRunSize - 1);
            runRowIds = rowIds.mid(0, kRunSize - 1);
            const QSet<QString> taken(run.begin(), run.end());
            for (qsizetype i = kRunSize - 1; i < batch.size(); ++i) {
                if (taken.contains(batch.at(i)))
                    continue;
                rest << batch.at(i);
                if (!rowIds.isEmpty())
                    restRowIds << rowIds.at(i);
            }
        }
        // Each run has exchange files of its own, named by its number.
        const QString n = QString::number(mCheckSumFileCount++);
        traceDedup(QStringLiteral("ENUMERATION_> profile -> [%1]  Incremented enumerationCurrentFileCount->[%2]\n")
                       .arg(mProfileName)
                       .arg(mCheckSumFileCount));
        // The batch's rows are done once its last run is settled. The rows
        // of a split batch are in row order and its run takes the first of
        // them, so every row through that run's last one is in it, in an
        // earlier run, or had its checksum already: those are done once the
        // run is settled, and a backup takes them while the rest still runs.
        // Without row ids the batch's rows wait for its last run.
        const bool split = !rest.isEmpty();
        const quint64 runThrough = !split ? throughRowId : runRowIds.isEmpty() ? 0 : runRowIds.last();
        // A runner that failed fails for the rest too: the rest runs only
        // once the pass knows the run went.
        const auto outcome = split ? std::make_shared<std::promise<bool>>() : nullptr;
        std::future<bool> went = outcome ? outcome->get_future() : std::future<bool>();
        writer->startRun(
            [this, run = std::move(run), n, ids = std::move(runRowIds), outcome] {
                bool runnerFailed = false;
                auto reader = checksumRun(run, n, ids, &runnerFailed);
                if (outcome)
                    outcome->set_value(!runnerFailed);
                return reader;
            },
            runThrough);
        // One run at a time: the run and the writing of its results end
        // before the pass goes on, as the next page it reads must see them.
        if (writer->runsAtOnce() == 1)
            writer->wait();
        if (split && !went.get()) {
            // The rest keeps its empty checksums for a later pass; this
            // pass is done with the batch's rows.
            writer->passThrough(throughRowId);
            return;
        }
        batch = rest;
        rowIds = restRowIds;
        if (!batch.isEmpty() && !mStopEnum)
            traceDedup(QStringLiteral("Create checksum for pending files %1").arg(batch.size()));
    }
}

std::function<std::optional<ChecksumRunResult>()> DedupFileEnumeration::checksumRun(const QStringList &run, const QString &n,
                                                                                   const QList<quint64> &rowIds, bool *runnerFailed,
                                                                                   bool seekIdsOnly)
{
    if (mStopEnum)
        return {};
    QString why;
    std::optional<Processes::Identity> identity;
    if (!checksumIdentity(mProfileName, &identity, &why)) {
        traceDedup(QStringLiteral("CheckSum Calculation Error: no run for profile %1: %2").arg(mProfileName, why));
        return {};
    }
    // One path a line: a name holding a line feed cannot be listed.
    QStringList listed;
    for (const QString &p : run)
        if (!p.contains(u'\n'))
            listed << p;
    if (listed.isEmpty())
        return {};
    const std::shared_ptr<ChecksumExchange::Run> exchange = ChecksumExchange::Run::make(identity, PathList::bytes(listed), n, &why);
    if (!exchange) {
        traceDedup(QStringLiteral("CheckSum Calculation Error: %1").arg(why));
        return {};
    }
    // The profile's proxy; its password goes to a file that lasts as long
    // as this run, handed to the user the utility runs as.
    SecretFiles proxySecrets;
    const QStringList proxy = ProxySettings::utilityArguments(
        ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(sideListPath(QStringLiteral("ProxySetting")))),
        [&](const QByteArray &password) {
            const QString path = proxySecrets.write(QStringLiteral("proxy"), password);
            QString handWhy;
            if (path.isNull() || !identity || SecretFiles::handTo(path, *identity, &handWhy))
                return path;
            traceDedup(QStringLiteral("CheckSum Calculation: the proxy password goes without a file: %1").arg(handWhy));
            return QString();
        });
    const QStringList arguments = checksumRunArguments(mAccountType, mServerRoot, exchange->inputPath(),
                                                       exchange->outputPath(), exchange->errorsPath(), proxy, seekIdsOnly);
    QString error;
    qint32 pid = 0;
    {
        SVCommandExcecuter runner;
        runner.setCommandString(mExecutorPath);
        runner.setCommandArguments(arguments);
        runner.setChildIdentity(identity);
        {
            QMutexLocker lock(&mRunnerLock);
            (seekIdsOnly ? mSeekIdRunners : mChecksumRunners).insert(&runner);
        }
        // A stop that came before the run was listed is not missed.
        if (!mStopEnum)
            runner.excecute(&error, &pid);
        QMutexLocker lock(&mRunnerLock);
        (seekIdsOnly ? mSeekIdRunners : mChecksumRunners).remove(&runner);
    }
    if (mStopEnum) {
        traceDedup(QStringLiteral("ENUMERATION_> profile -> [%1], user->[%2] Stop Enum is YES After calling RUZ for file->[%3]\n")
                       .arg(mProfileName, mUserName, n));
        return {};
    }
    const std::optional<QByteArray> errorBytes = exchange->readErrors(kMostErrorBytes, &why);
    if (!errorBytes) {
        traceDedup(QStringLiteral("CheckSum Calculation Error: %1").arg(why));
        return {};
    }
    const QString errorText = QString::fromUtf8(*errorBytes).trimmed();
    if (!errorText.isEmpty())
        traceDedup(QStringLiteral("CheckSum Calculation Error From RUZ = %1\n").arg(errorText));
    // The utility's error file is only traced: each line of its output
    // stands for a file it did checksum (a file it could not read, or a
    // run it broke off, just has no line), so the output is used whatever
    // the error file holds. Only a runner that failed (no start, or text
    // on the utility's standard error) leaves the run's files without
    // checksums, for the next pass to select again.
    if (!error.isEmpty()) {
        traceDedup(QStringLiteral("ENUMERATION_> CheckSum Calculation Error From SVCommandExecutor = %1").arg(error));
        if (runnerFailed)
            *runnerFailed = true;
        return {};
    }
    return [this, exchange, run, rowIds, seekIdsOnly]() -> std::optional<ChecksumRunResult> {
        if (mStopEnum) {
            traceDedup(QStringLiteral("ENUMERATION_> profile -> [%1], user->[%2] Stop Enum is YES, returning\n")
                           .arg(mProfileName, mUserName));
            return std::nullopt;
        }
        QString why;
        const std::optional<QByteArray> output = exchange->readOutput(kMostOutputBytes, &why);
        if (!output) {
            traceDedup(QStringLiteral("CheckSum Calculation Error: %1").arg(why));
            traceDedup(QStringLiteral("ENUMERATION_> profile -> [%1], user->[%2] NIL Data received, returning\n")
                           .arg(mProfileName, mUserName));
            return std::nullopt;
        }
        const QString text = QString::fromUtf8(*output);
        ChecksumRunResult result;
        // Only an account whose deduplication is enabled checks a run's
        // records against the account database before they are written:
        // the others' go into the index as they are, made ready here.
        if (seekIdsOnly) {
            // The seek-id pass takes only rows marked for the continuous
            // run, and they stay marked: read at the end of the run, the
            // enumerator's flag may already be another pass's (a continuous
            // run's own short pass clears it when it ends), and the renamed
            // files would then never go up.
            std::optional<QVariantList> records = checksumRecordsOfText(text, true);
            if (!records)
                return std::nullopt;
            result.records = std::move(*records);
        } else if (mAccountType != UserAccountType::DedupBySettings || didSkipSyncCheck()) {
            if (!hasChecksumOutput(text))
                return std::nullopt;
            QStringList improper;
            result.rows =
                checksumRowsOfText(text, mAccountType == UserAccountType::Dedup, mIsCalForCDP, run, rowIds, &mStopEnum, &improper);
            for (const QString &line : std::as_const(improper))
                traceNotProper(line);
            result.ready = true;
        } else {
            std::optional<QVariantList> records = checksumRecordsOfText(text, mIsCalForCDP);
            if (!records)
                return std::nullopt;
            result.records = std::move(*records);
        }
        if (mStopEnum) {
            traceDedup(QStringLiteral("ENUMERATION_> profile -> [%1], user->[%2], Stop Enum is YES, returning\n")
                           .arg(mProfileName, mUserName));
            return std::nullopt;
        }
        return result;
    };
}

bool DedupFileEnumeration::reIterateRenamedFilesAndUpdateSeekID()
{
    auto db = database();
    if (!db || !db->isOpen())
        return false;
    updateServerRoot();
    mExecutorPath = HVLocalizedString(QStringLiteral("ExecuterPathDedupVorn"));
    if (!createCheckSumTempFilePaths())
        return false;
    mSeekIdPassRunning = true;
    struct Running {
        std::atomic<bool> &flag;
        ~Running() { flag = false; }
    } running{mSeekIdPassRunning};
    bool result = false;
    quint64 offset = 0;
    for (;;) {
        if (mStopEnum)
            return result;
        const DataBaseController::RowIdPage page =
            db->fetchFilesFromDBForCheckSumCalculationWithOffSetForDedup(offset, mProfileName, mBackupType);
        if (!page.ok) {
            traceDedup(QStringLiteral("Seek id update: the index could not be read for user: %1").arg(mUserName));
            return result;
        }
        const bool walking = mIsEnumerationProgress;
        if (page.paths.isEmpty()) {
            if (!walking)
                return result;
            // The walk's rows come from the walk: real time, scaled.
            std::this_thread::sleep_for(std::chrono::microseconds(qint64(1000.0 * 1000.0 / Timing::timeScale())));
            continue;
        }
        offset = page.lastRowId;
        // A short page while a walk runs is the walk's to give seek ids.
        if (page.paths.size() < DataBaseController::kChecksumPageSize && walking)
            continue;
        QStringList paths = page.paths;
        QList<quint64> rowIds = page.rowIds;
        const QStringList newline = takeNewlineNames(paths, rowIds);
        if (!newline.isEmpty() && handleFileNamesWithNewline(newline, true))
            result = true;
        if (paths.isEmpty())
            continue;
        if (!checkDedupStatusFromPlist()) {
            stopEnumeration();
            return false;
        }
        // A run that fails is run once more before the page is given up:
        // its rows would otherwise go to the backup with the old paths'
        // seek ids.
        std::optional<ChecksumRunResult> read;
        for (int attempt = 0; attempt < 2 && !mStopEnum; ++attempt) {
            const auto reader = checksumRun(paths, QString::number(mCheckSumFileCount++), {}, nullptr, true);
            read = reader ? reader() : std::nullopt;
            if (read && !read->records.isEmpty())
                break;
        }
        if (!read || read->records.isEmpty() || mStopEnum) {
            if (!mStopEnum)
                traceDedup(QStringLiteral("Seek id update: %1 renamed files keep their old seek ids for user: %2")
                               .arg(paths.size())
                               .arg(mUserName));
            result = false;
            continue;
        }
        // Only the seek ids, date and size change: the content checksum the
        // merge kept stays.
        result = db->updateSeekIDInHvfile(read->records, mProfileName, mBackupType);
        if (!result)
            traceDedup(QStringLiteral("Seek id update failed for user: %1 \n").arg(mUserName));
    }
}

void DedupFileEnumeration::writeChecksumResults(std::vector<ChecksumRunResult> &results)
{
    // Each run's results are checked against the account on their own, as
    // the run's output was; then all of them go into the index in one
    // transaction, which waits for the disk once instead of once a run.
    std::vector<DataBaseController::ChecksumRow> rows;
    size_t count = 0;
    for (const ChecksumRunResult &run : results)
        count += run.ready ? run.rows.size() : size_t(run.records.size());
    rows.reserve(count);
    std::vector<qsizetype> perRun;
    for (ChecksumRunResult &run : results) {
        if (mStopEnum)
            return;
        const size_t before = rows.size();
        struct Counted {
            std::vector<qsizetype> &perRun;
            const std::vector<DataBaseController::ChecksumRow> &rows;
            size_t before;
            ~Counted() { perRun.push_back(qsizetype(rows.size() - before)); }
        } counted{perRun, rows, before};
        if (run.ready) {
            std::move(run.rows.begin(), run.rows.end(), std::back_inserter(rows));
            continue;
        }
        if (mAccountType == UserAccountType::DedupBySettings && !didSkipSyncCheck()) {
            QString failure;
            run.records = syncCheckRecords(run.records, &failure);
            if (!failure.isEmpty()) {
                // Unchecked, every file would read as new and go up again: the
                // run's files keep no checksum and the next pass takes them.
                traceDedup(QStringLiteral("Checksum update failed for user: %1: %2").arg(mUserName, failure));
                continue;
            }
        }
        for (const QVariant &record : std::as_const(run.records))
            rows.push_back(DataBaseController::checksumRowOf(record.toMap()));
    }
    auto db = database();
    if (!db || rows.empty() || mStopEnum) {
        if (!mStopEnum)
            traceDedup(QStringLiteral("Checksum update failed for user: %1 \n").arg(mUserName));
        return;
    }
    // A stop that comes while the results are written leaves them all out.
    QSet<QString> once;
    const bool written = db->writeChecksumRows(rows, mProfileName, mBackupType,
                                               mChecksumWriter ? &mChecksumWriter->foldersWritten : &once, &mStopEnum);
    if (written) {
        mFileCount += qint64(rows.size());
        // Each run says what it put in, as soon as it is in.
        for (const qsizetype n : perRun) {
            if (n != 0)
                traceDedup(QStringLiteral("CHECKSUM UPDATED in hvfile for user: %1 profile : %2 count : %3 ")
                               .arg(mUserName, mProfileName)
                               .arg(n));
        }
    } else
        traceDedup(QStringLiteral("Checksum update failed for user: %1 \n").arg(mUserName));
}

QVariantList DedupFileEnumeration::syncCheckRecords(const QVariantList &records, QString *failure)
{
    // One record per content and path: a later record with the same pair
    // replaces the earlier one.
    QVariantMap batch;
    bool anyChecksum = false;
    for (const QVariant &value : records) {
        const QVariantMap r = value.toMap();
        const QString checksum = r.value(QStringLiteral("CHECKSUM_VALUE")).toString();
        anyChecksum = anyChecksum || checksum != QLatin1String("NA");
        batch.insert(checksum + u'_' + r.value(QStringLiteral("CHECKSUM_FULLPATHSEEKID")).toString(), r);
    }
    if (anyChecksum && !batch.isEmpty()) {
        SolvaneSyncCheckDedup check(mUserName, mProfileName);
        check.setDatabaseController(database());
        const QStringList matched = check.syncCheckIfAccountDBPresentAndUpdateSyncBackupStatus(batch, failure);
        if (!matched.isEmpty())
            traceDedup(QStringLiteral("Sync check: %1 files the account holds already").arg(matched.size()));
    }
    return batch.values();
}
