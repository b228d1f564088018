// The checksum pass: pages of index rows without a checksum, runs of the
// storage-service utility in checksum mode, and the results written back.
#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/SolvaneSyncCheckDedup.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/SVCommandExcecuter.h"
#include "utility/SecretFiles.h"
#include "utility/ProxySettings.h"
#include "utility/PathList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sched.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

// The results of one run are parsed and written on a thread of their own
// while the pass starts the next run: at most one write is in flight, so
// one run and one write overlap. The folders whose seek id the pass has
// written are kept here; only the writes touch them, one at a time.
class ChecksumWriteBehind {
public:
    ~ChecksumWriteBehind() { wait(); }
    // Waits for the write before, then starts this one.
    void start(std::function<void()> write)
    {
        wait();
        mThread = std::thread(std::move(write));
    }
    void wait()
    {
        if (mThread.joinable())
            mThread.join();
    }
    QSet<QString> foldersWritten;

private:
    std::thread mThread;
};

namespace {

constexpr int kRunSize = 4000;

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString withoutLeadingZeros(const QString &digits)
{
    qsizetype i = 0;
    while (i < digits.size() - 1 && digits.at(i) == u'0')
        ++i;
    return digits.isEmpty() ? QStringLiteral("0") : digits.mid(i);
}

} // namespace

QStringList DedupFileEnumeration::checksumRunArguments(UserAccountType type, const QString &serverRoot,
                                                       const QString &input, const QString &output,
                                                       const QString &errors, const QStringList &proxy)
{
    // An account whose deduplication is enabled gets content checksums
    // (within the utility's size limits); the others only the seek ids.
    const QStringList limits = type == UserAccountType::DedupBySettings
                                   ? QStringList{QStringLiteral("--lower-limit=1048576"), QStringLiteral("--size-limit=4294967295")}
                                   : QStringList{QStringLiteral("--no-checksum")};
    return QStringList{QStringLiteral("--create-chk")} + limits
           + QStringList{QStringLiteral("--server-root=") + serverRoot, QStringLiteral("--files-from=") + input,
                         QStringLiteral("--o=") + output, QStringLiteral("--e=") + errors}
           + proxy + QStringList{QStringLiteral("--xml-output")};
}

std::optional<QVariantMap> DedupFileEnumeration::checksumRecordFromLine(const QString &line)
{
    // The path is everything before the last ":" (a path may hold ":").
    const qsizetype colon = line.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    const QStringList fields = line.mid(colon + 1).split(u'$');
    if (fields.size() < 6)
        return std::nullopt;
    bool ok = false;
    const qint64 mtime = fields.at(1).toLongLong(&ok);
    return QVariantMap{{QStringLiteral("CHECKSUM_FILENAME"), line.left(colon)},
                       {QStringLiteral("CHECKSUM_VALUE"), fields.at(0)},
                       {QStringLiteral("CHECKSUM_FILELMD"), ok ? lmdText(mtime) : QString("")},
                       {QStringLiteral("CHECKSUM_FILESIZE"), withoutLeadingZeros(fields.at(2))},
                       {QStringLiteral("CHECKSUM_FILESEEKID"), fields.at(3)},
                       {QStringLiteral("CHECKSUM_FOLDERSEEKID"), fields.at(4)},
                       {QStringLiteral("CHECKSUM_FULLPATHSEEKID"), fields.at(5)},
                       {QStringLiteral("BACKUP_STATUS"), 1}};
}

void DedupFileEnumeration::updateServerRoot()
{
    const QVariantMap info = PropertyList::readDictionary(sideListPath(QStringLiteral("DeviceInfoPath")));
    if (mServerRoot.isEmpty() && info.contains(QStringLiteral("server_root")))
        mServerRoot = info.value(QStringLiteral("server_root")).toString();
    if (mDeviceId.isEmpty() && info.contains(QStringLiteral("device_id")))
        mDeviceId = info.value(QStringLiteral("device_id")).toString();
}

bool DedupFileEnumeration::createCheckSumTempFilePaths()
{
    removeCheckSumTempFilePaths();
    const QString accountFolder = QFileInfo(sideListPath(QStringLiteral("BackupsetPath"))).path();
    if (accountFolder.isEmpty() || accountFolder == QLatin1String("."))
        return false;
    // The account folder is the user's: the exchange folder is emptied and
    // made from the home down without following a link the user put there.
    // The utility's exchange files are the daemon's own: nobody else may
    // swap them before the utility reads them.
    const QString home = Paths::homeFolder(mProfileName);
    const QString folder = accountFolder + QStringLiteral("/CheckSum");
    QString error;
    SafeFs::FolderOptions options;
    options.mode = 0700;
    if (!SafeFs::removeTree(home, folder, &error) || !SafeFs::makeFolders(home, folder, options, &error)) {
        traceDedup(QStringLiteral("Checksum pass not started for user %1: %2").arg(mUserName, error));
        return false;
    }
    mCheckSumVornTempPath = folder + u'/';
    return true;
}

void DedupFileEnumeration::removeCheckSumTempFilePaths()
{
    if (mCheckSumVornTempPath.isEmpty())
        return;
    QString error;
    if (!SafeFs::removeTree(Paths::homeFolder(mProfileName), QDir::cleanPath(mCheckSumVornTempPath), &error))
        traceDedup(QStringLiteral("Checksum exchange folder not removed: %1").arg(error));
}

void DedupFileEnumeration::cleanup()
{
    mIsBackupInitiatedChecksum = false;
    mServerRoot.clear();
    mDeviceId.clear();
    mCheckSumVornTempPath.clear();
    QMutexLocker lock(&mRunnerLock);
    if (mChecksumRunner && mChecksumRunner->isRunning()) {
        traceDedup(QStringLiteral("Stopping File calculation Utility from cleanup"));
        mChecksumRunner->stopProcess();
    }
}

void DedupFileEnumeration::startCheckSumCalculation()
{
    if (mPassRunning.exchange(true))
        return;
    struct Running {
        std::atomic<bool> &flag;
        ~Running() { flag = false; }
    } running{mPassRunning};
    auto db = database();
    if (!db || !db->isOpen()) {
        traceDedup(QStringLiteral("Checksum pass not started: the file-state database of user %1 cannot be opened").arg(mUserName));
        return;
    }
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
        return;
    }
    mChecksumWriter = std::make_shared<ChecksumWriteBehind>();

    QStringList batch;
    bool stopped = false;
    for (;;) {
        if (mStopEnum) {
            stopped = true;
            break;
        }
        const DataBaseController::RowIdPage page =
            db->fetchFilesFromDBForCheckSumCalculationWithOffSet(mRowOffset, mProfileName, mBackupType, mIsCalForCDP);
        if (!page.ok) {
            // A failed read is not the end of the rows: the pass ends here
            // and leaves the files for the next one.
            traceDedup(QStringLiteral("Checksum pass: the index could not be read for user: %1").arg(mUserName));
            break;
        }
        if (page.paths.isEmpty()) {
            if (mIsEnumerationProgress) {
                Timing::sleepMs(1000);
                if (mStopEnum) {
                    stopped = true;
                    break;
                }
                continue;
            }
            if (!batch.isEmpty())
                invokeCheckSumCalculationCommand(batch);
            break;
        }
        mRowOffset = page.lastRowId;
        mChecksumConsideredFileCount += page.paths.size();
        batch += page.paths;
        if (batch.size() >= kRunSize || !mIsEnumerationProgress) {
            invokeCheckSumCalculationCommand(batch);
            batch.clear();
        }
    }
    // The last write reads its output from the exchange folder.
    mChecksumWriter->wait();
    mChecksumWriter.reset();
    if (stopped) {
        removeCheckSumTempFilePaths();
        cleanup();
    } else {
        mIsBackupInitiatedChecksum = false;
        mChecksumCreationStatus = 2;
        if (mFileCount != 0)
            traceDedup(QStringLiteral("CHECKSUM UPDATED in hvfile for user: %1 profile : %2 count : %3 ")
                           .arg(mUserName, mProfileName)
                           .arg(mFileCount));
        removeCheckSumTempFilePaths();
        cleanup();
        // What continuous protection parked while the pass ran goes in now.
        performCDPOperationOnBackupOrEnumerationCompletion();
    }
    mIsCalForCDP = false;
}

void DedupFileEnumeration::invokeCheckSumCalculationCommand(QStringList batch)
{
    // Outside a pass the writes of this call end with it.
    const std::shared_ptr<ChecksumWriteBehind> writer =
        mChecksumWriter ? mChecksumWriter : std::make_shared<ChecksumWriteBehind>();
    while (!batch.isEmpty() && !mStopEnum) {
        if (!checkDedupStatusFromPlist()) {
            stopEnumeration();
            send(QStringLiteral("refreshView"), QVariantMap{{QStringLiteral("UserName"), mUserName}});
            return;
        }
        QStringList run = batch;
        QStringList rest;
        if (batch.size() > kRunSize) {
            traceDedup(QStringLiteral("Processign 4k records for checksum"));
            run = batch.mid(0, kRunSize - 1);
            const QSet<QString> taken(run.begin(), run.end());
            for (const QString &p : batch.mid(kRunSize - 1))
                if (!taken.contains(p))
                    rest << p;
        }
        const QString n = QString::number(mCheckSumFileCount);
        const QString input = mCheckSumVornTempPath + QStringLiteral("input_") + n + QStringLiteral(".txt");
        const QString output = mCheckSumVornTempPath + QStringLiteral("OutData_") + n + QStringLiteral(".txt");
        const QString errors = mCheckSumVornTempPath + QStringLiteral("ErrorData_") + n + QStringLiteral(".txt");
        // One path a line: a name holding a line feed cannot be listed.
        QStringList listed;
        for (const QString &p : run)
            if (!p.contains(u'\n'))
                listed << p;
        // The exchange folder lies in the user's account folder: every
        // file there is written and removed from the home down.
        const QString home = Paths::homeFolder(mProfileName);
        AtomicFile::Options options;
        options.mode = 0600;
        options.trustedBase = home;
        QString why;
        if (!AtomicFile::write(input, PathList::bytes(listed), options, &why)) {
            traceDedup(QStringLiteral("CheckSum Calculation Error: cannot write %1: %2").arg(input, why));
            return;
        }
        if (!SafeFs::removeFile(home, output, &why) || !SafeFs::removeFile(home, errors, &why)) {
            traceDedup(QStringLiteral("CheckSum Calculation Error: %1").arg(why));
            SafeFs::removeFile(home, input);
            return;
        }
        // The profile's proxy; its password goes to a file that lasts
        // as long as this run.
        SecretFiles proxySecrets;
        const QStringList proxy = ProxySettings::utilityArguments(
            ProxySettings::utilityArgumentFromFile(sideListPath(QStringLiteral("ProxySetting"))),
            [&](const QByteArray &password) { return proxySecrets.write(QStringLiteral("proxy"), password); });
        const QStringList arguments = checksumRunArguments(mAccountType, mServerRoot, input, output, errors, proxy);
        QString error;
        qint32 pid = 0;
        {
            auto *runner = new SVCommandExcecuter;
            runner->setCommandString(mExecutorPath);
            runner->setCommandArguments(arguments);
            {
                QMutexLocker lock(&mRunnerLock);
                mChecksumRunner = runner;
            }
            runner->excecute(&error, &pid);
            {
                QMutexLocker lock(&mRunnerLock);
                mChecksumRunner = nullptr;
            }
            delete runner;
        }
        const QString errorText = readText(errors).trimmed();
        if (!errorText.isEmpty())
            traceDedup(QStringLiteral("CheckSum Calculation Error From RUZ = %1\n").arg(errorText));
        if (!error.isEmpty() || !errorText.isEmpty()) {
            // A run that reported errors is not trusted: its files keep no
            // checksum and the next pass selects them again.
            if (!error.isEmpty())
                traceDedup(QStringLiteral("CheckSum Calculation Error From SVCommandExecutor = %1").arg(error));
            return;
        }
        if (!SafeFs::removeFile(home, input, &why) || !SafeFs::removeFile(home, errors, &why))
            traceDedup(QStringLiteral("CheckSum Calculation Error: %1").arg(why));
        ++mCheckSumFileCount;
        // The next run (named by the count just raised) starts meanwhile.
        writer->start([this, home, output] {
            if (!mStopEnum)
                parseCheckSumOutput(output);
            QString why;
            if (!SafeFs::removeFile(home, output, &why))
                traceDedup(QStringLiteral("CheckSum Calculation Error: %1").arg(why));
        });
        batch = rest;
        if (!batch.isEmpty() && !mStopEnum)
            traceDedup(QStringLiteral("Create checksum for pending files %1").arg(batch.size()));
    }
}

void DedupFileEnumeration::parseCheckSumOutput(const QString &outputPath)
{
    const QString content = readText(outputPath);
    if (outputPath.isEmpty() || content.isEmpty()) {
        traceDedup(QStringLiteral("Checksum update failed for user: %1 \n").arg(mUserName));
        return;
    }
    QVariantList records;
    int n = 0;
    const bool considered = mAccountType == UserAccountType::Dedup;
    for (const QString &line : content.split(u'\n')) {
        if (line.isEmpty())
            continue;
        if (mStopEnum)
            break;
        if (auto record = checksumRecordFromLine(line)) {
            record->insert(QStringLiteral("CONSIDERED"), considered ? 1 : 0);
            record->insert(QStringLiteral("LINK_CONSIDERED"), 0);
            // A pass over continuous-protection changes marks its files for
            // the continuous run.
            record->insert(QStringLiteral("CDP_CONSIDERED"), mIsCalForCDP ? 1 : 0);
            record->insert(QStringLiteral("IS_EXCLUDED"), 0);
            records << *record;
        }
        if (++n % 500 == 0)
            sched_yield();
    }
    if (mAccountType == UserAccountType::DedupBySettings && !didSkipSyncCheck() && !mStopEnum)
        records = syncCheckRecords(records);
    auto db = database();
    bool last = false;
    bool wrote = false;
    for (qsizetype from = 0; db && from < records.size(); from += kRunSize) {
        const QVariantList slice = records.mid(from, kRunSize);
        // A stop that comes while the results are read or written leaves
        // the whole slice out.
        last = db->updateChecksumConsideredAndBackupstatusInHvfile(
            slice, mProfileName, mBackupType, mChecksumWriter ? &mChecksumWriter->foldersWritten : nullptr, &mStopEnum);
        if (!last && mStopEnum)
            break;   // undone whole: none of it counts
        mFileCount += slice.size();
        wrote = true;
    }
    if (!wrote || !last)
        traceDedup(QStringLiteral("Checksum update failed for user: %1 \n").arg(mUserName));
}

QVariantList DedupFileEnumeration::syncCheckRecords(const QVariantList &records)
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
        const QStringList matched = check.syncCheckIfAccountDBPresentAndUpdateSyncBackupStatus(batch);
        if (!matched.isEmpty())
            traceDedup(QStringLiteral("Sync check: %1 files the account holds already").arg(matched.size()));
    }
    return batch.values();
}
