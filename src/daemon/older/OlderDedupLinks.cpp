#include "older/OlderDedupLinks.h"
#include "older/OlderDedupLinksCommon.h"

#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/EnumerationRequests.h"
#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "filestate/SVServerDatabaseUpdater.h"
#include "foundation/UserDS.h"
#include "logging/HVBackupProgressLogger.h"
#include "joblists/EngineInputList.h"
#include "older/OlderEngineRun.h"
#include "older/OlderOperationsLink.h"
#include "platform/Timing.h"
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"
#include "utility/ProxySettings.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <limits>

using namespace OlderDedupLinksCommon;

OlderDedupLinks::OlderDedupLinks(Setup setup, std::shared_ptr<SVServerDatabaseController> account, QObject *parent)
    : QObject(parent)
    , mSetup(std::move(setup))
    , mAccount(std::move(account))
{
    if (mAccount)
        mUpdater = OlderOperationsLink::link().accountUpdaterForUser(mSetup.user, mSetup.profile);
}

void OlderDedupLinks::trace(const QString &text) const { mSetup.context.logger->logInteractiveTrace(text, false); }

void OlderDedupLinks::dedupTrace(const QString &text, bool flush) const { mSetup.context.logger->logDedupTrace(text, flush); }

OlderDedupLinks::~OlderDedupLinks()
{
    // Copies that were to go up and never did: the account run still ends.
    if (std::exchange(mRelistPending, false))
        closeAccountRun();
    for (const std::unique_ptr<LinkRun> &run : mLinkRuns)
        if (run->process) {
            run->process->disconnect(this);
            run->process->kill();
            run->process->waitForFinished(2000);
        }
    if (!mFolder.isEmpty())
        QDir(mFolder).removeRecursively();
}

QString OlderDedupLinks::serverName(const QString &local) const
{
    return mSetup.destination == QLatin1String("/") ? local : mSetup.destination + local;
}

QString OlderDedupLinks::localPath(const QString &name) const
{
    // Rows written before the service's names were used hold the local path.
    const QString top = mSetup.destination + u'/';
    return mSetup.destination.size() > 1 && name.startsWith(top) ? name.mid(mSetup.destination.size()) : name;
}

bool OlderDedupLinks::prepareAccount(QString *failure)
{
    failure->clear();
    if (!mAccount)
        return false;
    if (mUpdater)
        mUpdater->startServerDBWatcher();
    if (!OlderOperationsLink::link().isAccountDBDownloadedForUser(mSetup.user, mSetup.profile)) {
        trace(QStringLiteral("The account database of %1 was never downloaded: fetching it").arg(mSetup.user));
        OlderOperationsLink::link().downloadAccountDatabaseWhenNeeded(mSetup.user, mSetup.profile);
    }
    if (mCancelled)
        return false;
    if (!load())
        return false;
    if (!mSetup.syncCheck)
        return true;
    if (mSetup.scheduled) {
        dedupTrace(QStringLiteral("SchBackup:Processing Checksum Data for user: %1 \n").arg(mSetup.user), true);
        // The backup starts now: a delayed start of the profile's backup
        // has nothing left to do.
        mSetup.context.users->RemoveTimerDataForProfile(mSetup.profile);
    }
    if (!syncCheck(failure) || mErrorCode != 0 || mCancelled) {
        dedupTrace(mSetup.scheduled ? QStringLiteral("return from processChecksumData sch backup")
                                    : QStringLiteral("return from processChecksumData int backup"));
        return false;
    }
    if (!mSetup.scheduled)
        dedupTrace(QStringLiteral("IntBackup:Processing Checksum Data for user: %1 \n").arg(mSetup.user));
    waitForBackupChecksumPass();
    return !mCancelled;
}

void OlderDedupLinks::waitForBackupChecksumPass()
{
    const std::shared_ptr<DedupFileEnumeration> enumeration =
        EnumerationRequests::enumeratorFor(mSetup.profile, mSetup.user, kOnline);
    if (!enumeration || !enumeration->isBackupInitiatedChecksum())
        return;
    // The pass writes the index this run is about to build afresh. It ends
    // with state 2; a pass that stopped short (no longer the backup's and
    // not running) would never get there, and the run does not wait on it.
    while (!mCancelled
           && mSetup.context.users->isChecksumInsertionInProgressForUser(mSetup.user, mSetup.profile, kOnline) != 2
           && (enumeration->isBackupInitiatedChecksum() || enumeration->checksumCreationStatus() == 1)) {
        dedupTrace(QStringLiteral("Waiting for checksum to complete during process check sum data"));
        Timing::sleepMs(mSetup.checksumPassWaitMs);
    }
}

bool OlderDedupLinks::syncCheck(QString *failure)
{
    // A run that already met a critical error asks nothing more.
    if (mErrorCode != 0 || mCancelled)
        return false;
    OlderIndexSyncCheck check;
    check.account = {mSetup.user,         mSetup.profile,    mSetup.deviceId,
                     mSetup.encodedPassword, mSetup.encodedKey, mSetup.port,
                     mSetup.server,       mSetup.serverIP};
    // The check runs as root: it exchanges its files in this run's own
    // folder, root's alone, never below the user's home.
    QString error;
    if (!makeRunFolder(&error)) {
        trace(QStringLiteral("The index check of %1 cannot run: %2").arg(mSetup.user, error));
        *failure = error;
        return false;
    }
    check.exchangeFolder = mSetup.scheduled ? exchangeFolder() : mFolder + QStringLiteral("/IntCheckSumLink");
    check.accountDatabase = mAccount;
    check.mayContinue = [this] { return !mCancelled.load(); };
    check.retryWaitMs = mSetup.indexRetryWaitMs;
    check.scheduled = mSetup.scheduled;
    check.trace = [this](const QString &line) { trace(line); };
    check.dedupTrace = [this](const QString &line) { dedupTrace(line); };
    // A job runner's run tells a failed index run with its other runs' lines.
    if (mSetup.scheduled)
        check.runErrorTrace = [this](const QString &line) { mSetup.context.logger->logScheduleTrace(line, true); };
    if (mSetup.criticalCheck) {
        check.criticalCheck = [this](const QString &text) {
            std::optional<QString> ends = mSetup.criticalCheck(text);
            if (ends)
                mErrorCode = std::max(1, syncCheckErrorCode(text));
            return ends;
        };
    } else {
        check.criticalCheck = [this](const QString &text) -> std::optional<QString> {
            const int code = syncCheckErrorCode(text);
            if (code == 0)
                return std::nullopt;
            mErrorCode = code;
            // A bare "device is deleted/removed." has no message of its own:
            // the user reads the code's, never the utility's words.
            const QString message = OlderEngineErrors::description(text);
            return message == text ? OlderEngineErrors::codeText(code) : message;
        };
    }
    SecretFiles secrets;
    check.proxyArguments = ProxySettings::utilityArguments(
        mSetup.proxyArgument, [&](const QByteArray &password) { return secrets.write(QStringLiteral("proxy"), password); });
    check.changesSeen = [this](const QStringList &files, const QStringList &folders, bool all) {
        if (all) {
            // Nothing the database says is held can be trusted: the service
            // is asked about every content.
            mHeldAt.clear();
            mContentAt.clear();
            return;
        }
        QStringList changed;
        for (const QString &name : files)
            changed << localPath(name);
        for (const QString &name : folders) {
            const QString folder = localPath(name);
            for (auto it = mHeldAt.cbegin(); it != mHeldAt.cend(); ++it)
                if (it.key().startsWith(folder.endsWith(u'/') ? folder : folder + u'/'))
                    changed << it.key();
        }
        for (const QString &path : std::as_const(changed)) {
            const QString checksum = mHeldAt.take(path);
            if (!checksum.isEmpty() && mContentAt.value(checksum) == path)
                mContentAt.remove(checksum);
        }
    };
    QString errorText;
    switch (OlderOperationsLink::link().indexSyncCheck(check, &errorText)) {
    case OlderIndexSyncCheck::Result::Critical:
        *failure = errorText;
        return false;
    case OlderIndexSyncCheck::Result::Stopped:
        return false;
    case OlderIndexSyncCheck::Result::Proceed:
        break;
    }
    return true;
}

int OlderDedupLinks::syncCheckErrorCode(const QString &text)
{
    struct Row {
        const char *text;
        Qt::CaseSensitivity cs;
        int code;
    };
    static const Row rows[] = {
        {"account has been cancelled", Qt::CaseSensitive, 1001},
        {"Invalid device id", Qt::CaseSensitive, 1007},
        {"failed to get the device information", Qt::CaseSensitive, 1007},
        {"account has been expired", Qt::CaseSensitive, 1001},
        {"password mismatch", Qt::CaseSensitive, 1005},
        {"device is deleted/removed.", Qt::CaseSensitive, 1009},
        {"encryption verification failed", Qt::CaseSensitive, 1008},
        {"account is under maintenance", Qt::CaseInsensitive, 1004},
        {"account has been blocked", Qt::CaseInsensitive, 1006},
        {"protocol version mismatch", Qt::CaseInsensitive, 1003},
    };
    for (const Row &row : rows)
        if (text.contains(QLatin1String(row.text), row.cs))
            return row.code;
    return 0;
}

bool OlderDedupLinks::load()
{
    if (!mAccount || (!mAccount->isOpen() && !mAccount->initializeAccountServerDatabase(true)))
        return false;
    for (const QVariant &value : mAccount->allFiles()) {
        const QVariantMap row = value.toMap();
        const QString path = localPath(row.value(QStringLiteral("FILE_PATH")).toString());
        const QString checksum = row.value(QStringLiteral("CHECKSUM")).toString().toLower();
        if (path.isEmpty() || checksum.isEmpty() || checksum == QLatin1String("na"))
            continue;
        mHeldAt.insert(path, checksum);
        // A link is no copy of its own to link to.
        if (row.value(QStringLiteral("SOFT_LINK")).toString() != QLatin1String("1"))
            mContentAt.insert(checksum, path);
    }
    return true;
}

QString OlderDedupLinks::unixSeconds(const QString &text)
{
    if (text.isNull())
        return QString();
    const QDateTime when = QLocale::c().toDateTime(text, QStringLiteral("MM-dd-yyyy HH:mm:ss"));
    if (!when.isValid())
        return QStringLiteral("0");
    const qint64 seconds = when.toSecsSinceEpoch();
    if (seconds < std::numeric_limits<qint32>::min() || seconds > std::numeric_limits<qint32>::max())
        return QString::number(std::numeric_limits<qint32>::min());
    return QString::number(seconds);
}

QString OlderDedupLinks::dedupLine(const Upload &file) const
{
    // The time is the one the hashing read found: never a second look at
    // the user's path. One not known is 0, as a date of another form.
    const QString modified = file.modified < 0 ? QStringLiteral("0")
                                               : unixSeconds(QLocale::c().toString(QDateTime::fromSecsSinceEpoch(file.modified),
                                                                                   QStringLiteral("MM-dd-yyyy HH:mm:ss")));
    return QStringLiteral("%1:%2$%3$%4$%5$%6$%7")
        .arg(file.path, file.checksum, EngineInputList::appendZeroesToString(modified),
             EngineInputList::appendZeroesToString(QString::number(std::max<qint64>(0, file.size))), file.fileSeek,
             file.folderSeek, file.fullSeek);
}

bool OlderDedupLinks::traceSetCounts(bool trace) const
{
    qint64 files = mSetFiles, bytes = mSetBytes, inSync = mInSync, pendingFiles = mSetFiles - mInSync,
           pendingBytes = mSetBytes - mInSyncBytes;
    if (mSetup.fileIndex) {
        // A count the index cannot give is 0: the set is then not taken for
        // one held whole.
        const auto read = [](const QVariantMap &counts, qint64 *count, qint64 *size) {
            *count = counts.value(QStringLiteral("fileCount")).toLongLong();
            *size = counts.value(QStringLiteral("fileSize")).toLongLong();
        };
        qint64 unused = 0;
        read(mSetup.fileIndex->getFileCountAndFileSizeForProfile(mSetup.profile, kOnline), &files, &bytes);
        read(mSetup.fileIndex->getSyncCountAndFileSizeForProfile(mSetup.profile, kOnline), &inSync, &unused);
        read(mSetup.fileIndex->getNonSyncCountAndFileSizeForProfile(mSetup.profile, kOnline), &pendingFiles, &pendingBytes);
    }
    const bool heldWhole = files != 0 && files == inSync;
    if (!trace)
        return !heldWhole;
    dedupTrace(QStringLiteral("Total File count and Size: %1 %2 \n").arg(files).arg(bytes));
    // A set held whole needs nothing sent: an interactive run does not tell
    // its count of the rest; a scheduled one tells it first.
    if (!heldWhole || mSetup.scheduled)
        dedupTrace(QStringLiteral("Total Non-Sync File count and Size: %1 %2 \n").arg(pendingFiles).arg(pendingBytes),
                   mSetup.scheduled);
    return !heldWhole;
}

void OlderDedupLinks::waitUnlessCancelled(qint64 ms) const
{
    constexpr qint64 step = 100;
    for (qint64 waited = 0; waited < ms && !mCancelled; waited += step)
        Timing::sleepMs(std::min(step, ms - waited));
}

void OlderDedupLinks::cancel()
{
    mCancelled = true;
    {
        std::lock_guard lock(mSeekRunLock);
        if (mSeekRun)
            mSeekRun->stopProcess();
    }
    // From another thread only the flag: the worker and the owner's thread
    // notice it themselves.
    if (thread() == QThread::currentThread())
        killLinkRuns();
}
