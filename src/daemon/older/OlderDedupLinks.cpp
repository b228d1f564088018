#include "older/OlderDedupLinks.h"
#include "platform/AtomicFile.h"
#include "platform/ProcessStarts.h"

#include "platform/UserFileOpen.h"

#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/EnumerationRequests.h"
#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "foundation/UserDS.h"
#include "older/PendingUploadPages.h"
#include "filestate/SVServerDatabaseUpdater.h"
#include "utility/ProxySettings.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderEngineRun.h"
#include "logging/HVBackupProgressLogger.h"
#include "registries/SecretFiles.h"
#include "joblists/EngineInputList.h"
#include "platform/Timing.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QDateTime>
#include <QLocale>
#include <QElapsedTimer>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QProcess>
#include <QVariantMap>

#include "enumeration/ChecksumExchange.h"
#include "processes/SVCommandExcecuter.h"
#include "processes/UtilityRetry.h"
#include "utility/PathList.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kOnline = QStringLiteral("Online");
// The dedup check's record lines are longer than this.
constexpr qsizetype kCheckLineMinimum = 75;

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }
void dedupTrace(const QString &text, bool flush = false) { HVBackupProgressLogger::progressLogger()->logDedupTrace(text, flush); }

bool linkedStatus(const QString &status)
{
    return status == QLatin1String("SUCCESS") || status == QLatin1String("FILE IN SYNC");
}

} // namespace

OlderDedupLinks::OlderDedupLinks(Setup setup, std::shared_ptr<SVServerDatabaseController> account, QObject *parent)
    : QObject(parent)
    , mSetup(std::move(setup))
    , mAccount(std::move(account))
{
    if (mAccount)
        mUpdater = OlderOperationsLink::link().accountUpdaterForUser(mSetup.user, mSetup.profile);
}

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
        UserDS::userDsObject()->RemoveTimerDataForProfile(mSetup.profile);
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
           && UserDS::userDsObject()->isChecksumInsertionInProgressForUser(mSetup.user, mSetup.profile, kOnline) != 2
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
    check.trace = [](const QString &line) { trace(line); };
    check.dedupTrace = [](const QString &line) { dedupTrace(line); };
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

void OlderDedupLinks::giveSeekIds(QList<Upload *> files)
{
    // A path with a line feed cannot be listed: it keeps "NA".
    files.removeIf([](const Upload *f) { return f->path.contains(u'\n'); });
    for (qsizetype from = 0; from < files.size() && !mCancelled; from += kSeekRunPaths) {
        const QList<Upload *> run = files.mid(from, kSeekRunPaths);
        QStringList paths;
        for (const Upload *f : run)
            paths << f->path;
        QString why;
        // The utility reads the paths as the set's user, in a folder of
        // root's that user can pass through to its three files only.
        const std::unique_ptr<ChecksumExchange::Run> exchange =
            ChecksumExchange::Run::make(mSetup.reader, PathList::bytes(paths), QStringLiteral("seek%1").arg(mSeekRuns++), &why);
        if (!exchange) {
            trace(QStringLiteral("The seek ids of %1 file(s) of %2 were not asked for: %3").arg(run.size()).arg(mSetup.user, why));
            continue;
        }
        SecretFiles proxySecrets;
        const QStringList proxy = ProxySettings::utilityArguments(mSetup.proxyArgument, [&](const QByteArray &password) {
            const QString path = proxySecrets.write(QStringLiteral("proxy"), password);
            QString handWhy;
            if (path.isNull() || !mSetup.reader || SecretFiles::handTo(path, *mSetup.reader, &handWhy))
                return path;
            return QString();
        });
        // Seek ids only: the contents are hashed already.
        const QStringList arguments = DedupFileEnumeration::checksumRunArguments(
            UserAccountType::Dedup, mSetup.serverRoot, exchange->inputPath(), exchange->outputPath(), exchange->errorsPath(), proxy);
        QString error;
        qint32 pid = 0;
        {
            SVCommandExcecuter runner;
            runner.setCommandString(mSetup.executable);
            runner.setCommandArguments(arguments);
            runner.setChildIdentity(mSetup.reader);
            {
                std::lock_guard lock(mSeekRunLock);
                mSeekRun = &runner;
            }
            if (!mCancelled)
                runner.excecute(&error, &pid);
            std::lock_guard lock(mSeekRunLock);
            mSeekRun = nullptr;
        }
        if (mCancelled)
            return;
        const std::optional<QByteArray> output = exchange->readOutput(qint64(run.size()) * 8192, &why);
        if (!error.isEmpty() || !output) {
            trace(QStringLiteral("The seek ids of %1 file(s) of %2 were not given: %3")
                      .arg(run.size())
                      .arg(mSetup.user, !error.isEmpty() ? error.trimmed().left(300) : why));
            continue;
        }
        // "<path>:<checksum>$<mtime>$<size>$<seek id>$<folder seek id>$<full-path seek id>",
        // the path before the last ":".
        QHash<QString, QStringList> ids;
        for (const QString &line : QString::fromUtf8(*output).split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype colon = line.lastIndexOf(u':');
            if (colon <= 0)
                continue;
            const QStringList fields = line.mid(colon + 1).split(u'$');
            if (fields.size() >= 6 && !fields.at(3).isEmpty() && !fields.at(5).isEmpty())
                ids.insert(line.left(colon), fields.mid(3, 3));
        }
        qsizetype missing = 0;
        for (Upload *f : run) {
            const auto found = ids.constFind(f->path);
            if (found == ids.constEnd()) {
                ++missing;
                continue;
            }
            f->fileSeek = found->at(0);
            f->folderSeek = found->at(1).isEmpty() ? QStringLiteral("NA") : found->at(1);
            f->fullSeek = found->at(2);
        }
        if (missing > 0)
            trace(QStringLiteral("The utility gave no seek ids for %1 of %2 file(s) of %3").arg(missing).arg(run.size()).arg(mSetup.user));
    }
}

void OlderDedupLinks::addLink(const Upload &file, const QString &target)
{
    // The service links a path to a content it holds when its dedup check
    // names them together: the list is one of dedup lines, as the check's.
    mLinkLines << dedupLine(file);
    mLinkFiles.append(file);
    mLinkTargets << target;
}

QString OlderDedupLinks::checksumOf(const QString &path) const
{
    qint64 modified = -1;
    return readContent(path, &modified);
}

QString OlderDedupLinks::readContent(const QString &path, qint64 *modified) const
{
    *modified = -1;
    // Opened as the user (root's own profile: as root), never through a
    // link, never waiting on a pipe; its time is read from the same
    // descriptor, so it is the time of the content hashed.
    int error = 0;
    const int fd = mSetup.reader
                       ? UserFileOpen::open(*mSetup.reader, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, &error)
                       : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString();
    QFile file;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QString();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QCryptographicHash hash(QCryptographicHash::Md5);
    while (!file.atEnd()) {
        const QByteArray block = file.read(64 * 1024);
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return QString();
            break;
        }
        hash.addData(block);
    }
    *modified = qint64(st.st_mtim.tv_sec);
    return QString::fromLatin1(hash.result().toHex());
}

QList<OlderDedupLinks::File> OlderDedupLinks::sort(const QList<File> &files)
{
    QList<File> up;
    // Contents neither held here nor known to the account: their files in
    // order, the first one asked about.
    QList<QString> unknown;
    QHash<QString, QList<Upload>> copies;
    // What the index is told of this slice, before the service is asked
    // about any content: held at the path, or pending.
    QList<File> heldMarks, pendingMarks;
    // Copies of contents the account holds, and the file each links to.
    QList<std::pair<Upload, QString>> heldLinks;
    for (const File &f : files) {
        if (mCancelled)
            return {};
        ++mSetFiles;
        mSetBytes += std::max<qint64>(0, f.size);
        if (mSetup.emptyFilesGoUp && f.size == 0) {
            // Recorded as stored once sent, so the next run finds it held.
            // Its time is read as the user, as any other file's.
            static const QString empty = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
            qint64 modified = -1;
            readContent(f.path, &modified);
            if (mHeldAt.value(f.path) == empty) {
                ++mInSync;
                heldMarks.append({f.path, 0, empty, QString(), modified});
                continue;
            }
            pendingMarks.append({f.path, 0, empty, QString(), modified});
            up.append({f.path, 0, empty, QString(), modified});
            mUploads.append({f.path, empty, 0});
            continue;
        }
        qint64 modified = -1;
        const QString checksum = readContent(f.path, &modified).toLower();
        // An unreadable file goes up as it is: the upload reports its error.
        if (checksum.isEmpty()) {
            up.append(f);
            continue;
        }
        if (mHeldAt.value(f.path) == checksum) {
            ++mInSync;
            mInSyncFiles.append(f);
            mInSyncBytes += std::max<qint64>(0, f.size);
            heldMarks.append({f.path, f.size, checksum, QString(), modified});
            continue;
        }
        pendingMarks.append({f.path, f.size, checksum, QString(), modified});
        const Upload file{f.path, checksum, f.size, modified};
        const auto held = mContentAt.constFind(checksum);
        if (held != mContentAt.constEnd() && *held != f.path) {
            heldLinks.append({file, *held});
            continue;
        }
        auto known = copies.find(checksum);
        if (known == copies.end()) {
            unknown << checksum;
            known = copies.insert(checksum, {});
        }
        known->append(file);
    }
    markInIndex(heldMarks, pendingMarks);
    // Every file that is named to the service by its dedup line gets the
    // seek ids of its path first.
    QList<Upload *> named;
    for (auto &link : heldLinks)
        named << &link.first;
    for (auto it = copies.begin(); it != copies.end(); ++it)
        for (Upload &copy : *it)
            named << &copy;
    giveSeekIds(named);
    if (mCancelled)
        return {};
    for (const auto &link : std::as_const(heldLinks)) {
        // A copy of a content this run sends waits for that upload; one of a
        // content the service holds already waits with the others.
        if (mUploadingContents.contains(link.first.checksum))
            addLink(link.first, link.second);
        else
            mHeldWaiting.append(link);
    }
    linkHeldCopies();
    for (qsizetype from = 0; from < unknown.size(); from += kBatchLines) {
        // A paused run asks nothing until it is resumed.
        while (mPaused && !mCancelled)
            waitUnlessCancelled(kPauseStepMs);
        if (mCancelled)
            return {};
        QList<Upload> firsts;
        for (qsizetype i = from; i < std::min(unknown.size(), from + kBatchLines); ++i)
            firsts.append(copies.value(unknown.at(i)).first());
        QString failure;
        const QHash<QString, QString> answers = checkContents(firsts, mCheckRuns++, &failure);
        if (mCancelled)
            return {};
        if (!failure.isEmpty() && mSetup.failedCheckEndsRun) {
            for (const Upload &first : std::as_const(firsts))
                mCheckFailed += copies.value(first.checksum).size();
            mCheckFailure = QStringLiteral("The dedup check of %1 file(s) failed: %2").arg(mCheckFailed).arg(failure);
            trace(mCheckFailure);
            return {};
        }
        for (const Upload &first : std::as_const(firsts)) {
            const QString answer = answers.value(first.path);
            if (answer == QLatin1String("SUCCESS")) {
                // Linked by the check: done, shown as a file in sync.
                mChecked.append(first);
                mInSyncFiles.append({first.path, first.size});
            } else if (answer == QLatin1String("FILE IN SYNC")) {
                // Held at its path already (the database had lost track).
                ++mInSync;
                mInSyncFiles.append({first.path, first.size});
                mInSyncBytes += std::max<qint64>(0, first.size);
                mFound.append(first);
            } else {
                // Not held by the service (or the check failed): it goes up.
                mUploads.append(first);
                mUploadingContents.insert(first.checksum);
                // The service learns the content it is sent with the file.
                up.append({first.path, first.size, first.checksum, dedupLine(first), first.modified});
            }
            mContentAt.insert(first.checksum, first.path);
            const QList<Upload> &all = copies.value(first.checksum);
            for (qsizetype i = 1; i < all.size(); ++i) {
                if (mUploadingContents.contains(first.checksum))
                    addLink(all.at(i), first.path);
                else
                    mHeldWaiting.append({all.at(i), first.path});
            }
        }
        linkHeldCopies();
        // Each list answered, the service is given a moment before the next.
        if (mSetup.paceChecks)
            waitUnlessCancelled(kCheckPaceMs);
        if (mCancelled)
            return {};
    }
    return up;
}

void OlderDedupLinks::linkHeldCopies()
{
    // A thousand copies of contents the service holds join the link queue
    // at once, linked while the set is still sorted; fewer wait for the
    // links after the uploads.
    while (!mCancelled && mHeldWaiting.size() >= kBatchLines) {
        LinkBatch batch;
        for (qsizetype i = 0; i < kBatchLines; ++i) {
            batch.files << mHeldWaiting.at(i).first;
            batch.lines << dedupLine(mHeldWaiting.at(i).first);
        }
        mHeldWaiting.remove(0, kBatchLines);
        mEarlyQueued += kBatchLines;
        trace(QStringLiteral("Online backup of %1: %2 copies of held contents queued for linking while the set is sorted")
                  .arg(mSetup.user)
                  .arg(kBatchLines));
        queueBatch(std::move(batch), true);
    }
}

void OlderDedupLinks::queueBatch(LinkBatch batch, bool start)
{
    {
        std::lock_guard lock(mQueueLock);
        mQueuedFiles += batch.files;
        mQueued.push_back(std::move(batch));
    }
    if (!start)
        return;
    if (thread() == QThread::currentThread())
        fillLinkQueue();
    else
        QMetaObject::invokeMethod(this, [this] { fillLinkQueue(); }, Qt::QueuedConnection);
}

QStringList OlderDedupLinks::linkLines() const
{
    QStringList lines = mLinkLines;
    for (const auto &link : mHeldWaiting)
        lines << dedupLine(link.first);
    return lines;
}

void OlderDedupLinks::flushHeldWaiting()
{
    for (const auto &link : std::as_const(mHeldWaiting))
        addLink(link.first, link.second);
    mHeldWaiting.clear();
}

void OlderDedupLinks::markInIndex(const QList<File> &held, const QList<File> &pending)
{
    if (!mSetup.fileIndex || mCancelled)
        return;
    // Neither is considered yet: the checksum records are built from the
    // statuses once the whole set is sorted.
    if (!PendingUploadPages::markStatus(*mSetup.fileIndex, mSetup.profile, kOnline, held, 0, 0)
        || !PendingUploadPages::markStatus(*mSetup.fileIndex, mSetup.profile, kOnline, pending, 1, 0))
        trace(QStringLiteral("The file index of %1 did not take the statuses of %2 sorted file(s)")
                  .arg(mSetup.user)
                  .arg(held.size() + pending.size()));
}

bool OlderDedupLinks::makeRunFolder(QString *error)
{
    if (!mFolder.isEmpty())
        return true;
    const QByteArray base = QFile::encodeName(mSetup.operationBase);
    QByteArray templ = base + "/links-XXXXXX";
    // The base is shared with the runs of users' utilities, which pass
    // through it (0711, as their driver makes it); this run's own folder
    // is root's alone (mkdtemp: 0700).
    if (!QDir().mkpath(mSetup.operationBase) || ::chmod(base.constData(), 0711) != 0 || !::mkdtemp(templ.data())) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    mFolder = QFile::decodeName(templ);
    // The engines' secret files are the user's when they run as the user:
    // the checks and link runs, root's, read copies of root's own here.
    AtomicFile::Options secret;
    secret.mode = 0600;
    const QString password = mFolder + QStringLiteral("/password");
    const QString key = mFolder + QStringLiteral("/key");
    if (!AtomicFile::write(password, mSetup.encodedPassword.toUtf8(), secret, error)
        || (!mSetup.privateKeyFile.isEmpty() && !AtomicFile::write(key, mSetup.encodedKey.toUtf8(), secret, error))) {
        QDir(mFolder).removeRecursively();
        mFolder.clear();
        return false;
    }
    // A scheduled run exchanges its files with the utility in one working
    // folder of its own inside the run's folder (root's alone as well).
    if (mSetup.scheduled && ::mkdir(QFile::encodeName(exchangeFolder()).constData(), 0700) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        QDir(mFolder).removeRecursively();
        mFolder.clear();
        return false;
    }
    mPasswordFile = password;
    mKeyFile = mSetup.privateKeyFile.isEmpty() ? QString() : key;
    return true;
}

QString OlderDedupLinks::exchangeFolder() const
{
    return mSetup.scheduled ? mFolder + QStringLiteral("/SchCheckSumLink") : mFolder;
}

QHash<QString, QString> OlderDedupLinks::checkContents(const QList<Upload> &firsts, int index, QString *failure)
{
    QString error;
    if (!makeRunFolder(&error)) {
        trace(QStringLiteral("The dedup check of %1 cannot run: %2").arg(mSetup.user, error));
        *failure = error;
        return {};
    }
    QStringList lines;
    for (const Upload &f : firsts)
        lines << dedupLine(f);
    const QString list = exchangeFolder()
                         + (mSetup.scheduled ? QStringLiteral("/checksum%1.txt") : QStringLiteral("/checksumLink%1.txt"))
                               .arg(index);
    const QString out =
        exchangeFolder() + QStringLiteral("/OutData_checksumLink%1.txt").arg(index);
    const QString err =
        exchangeFolder() + QStringLiteral("/ErrorData_checksumLink%1.txt").arg(index);
    if (!EngineInputList::write(list, lines, &error)) {
        trace(QStringLiteral("The dedup check of %1 cannot run: %2").arg(mSetup.user, error));
        *failure = error;
        return {};
    }
    QStringList runArguments = arguments(QStringLiteral("--dedup-check"), list, out, err);
    int retries = 0;
    for (;;) {
        QProcess process;
        process.setProgram(mSetup.executable);
        process.setArguments(runArguments);
        QString refused;
        if (!ProcessStarts::start(QStringLiteral("dedup check"), process, false, &refused)) {
            trace(QStringLiteral("The dedup check of %1 did not start: %2").arg(mSetup.user, refused));
            *failure = refused;
            return {};
        }
        QElapsedTimer running;
        running.start();
        // Bounded, and a stop ends it within a moment.
        while (!process.waitForFinished(200)) {
            if (process.state() == QProcess::NotRunning)
                break;
            if (mCancelled || running.elapsed() > mSetup.linkRunLimitMs) {
                process.kill();
                process.waitForFinished(2000);
                trace(QStringLiteral("The dedup check of %1 was stopped").arg(mSetup.user));
                *failure = mCancelled ? QStringLiteral("stopped") : QStringLiteral("no answer within its time limit");
                return {};
            }
        }
        if (process.error() == QProcess::FailedToStart) {
            trace(QStringLiteral("The dedup check of %1 did not start: %2").arg(mSetup.user, process.errorString()));
            *failure = QStringLiteral("the utility did not start");
            return {};
        }
        const QByteArray stderrText = process.readAllStandardError().trimmed();
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && stderrText.isEmpty())
            break;
        const QString errorFile = errorFileText(err);
        const QString why = failureReason(QString::fromUtf8(stderrText), errorFile);
        trace(QStringLiteral("The dedup check of %1 failed (%2): %3").arg(mSetup.user, QString::number(process.exitCode()), why));
        // A failed lookup of the server or a network failure is tried again
        // (the utility may name it on its error stream or in its error file).
        if (const std::optional<QStringList> again =
                retryArguments(runArguments, QString::fromUtf8(stderrText) + u'\n' + errorFile, &retries);
            again && !mCancelled) {
            trace(QStringLiteral("The dedup check of %1 is tried again (retry %2)").arg(mSetup.user).arg(retries));
            runArguments = *again;
            QFile::remove(out);
            QFile::remove(err);
            continue;
        }
        *failure = process.exitStatus() != QProcess::NormalExit
                       ? QStringLiteral("the utility crashed")
                       : QStringLiteral("the utility ended with %1").arg(process.exitCode());
        if (!why.isEmpty())
            *failure += QStringLiteral(": ") + why;
        return {};
    }
    QFile file(out);
    const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    lookThroughErrorFile(err);
    QHash<QString, QString> answers;
    for (const QString &line : text.split(u'\n')) {
        if (line.size() <= kCheckLineMinimum)
            continue;
        HVSYNCParserDictionaryData handler;
        if (HVSYNCParser::ParseLineStr(line, handler, 0) != 0)
            continue;
        const QVariantMap r = handler.dataDictionary().value_or(QVariantMap());
        QString name = r.value(QStringLiteral("fname")).toString();
        if (name.isEmpty() || r.value(QStringLiteral("checksum")).toString().isEmpty())
            continue;
        answers.insert(name, r.value(QStringLiteral("status")).toString());
    }
    return answers;
}

QString OlderDedupLinks::errorFileText(const QString &path)
{
    // The run's own file in root's run folder; its first 64 KiB say enough.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(64 * 1024)) : QString();
}

void OlderDedupLinks::traceLinkReply(const QString &output) const
{
    if (mSetup.scheduled)
        dedupTrace(QStringLiteral("Parse Checksum output link creation file  for user: %1 : Data: %2\n").arg(mSetup.user, output),
                   true);
}

void OlderDedupLinks::lookThroughErrorFile(const QString &path) const
{
    if (!mSetup.scheduled)
        return;
    QString text = errorFileText(path);
    if (text.isEmpty())
        return;
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    // The utility names itself in its messages: the trace names the
    // program that ran.
    const QString said = QString(text).replace(QStringLiteral("svvorn"), mSetup.executable, Qt::CaseInsensitive);
    if (!text.trimmed().isEmpty() && !mCancelled)
        logger->logDaemonTrace(QStringLiteral("RUZ link creation returned an error  - (%1)").arg(said), true);
    logger->logDaemonTrace(QStringLiteral("End of parseErrorFileOfRUZResponse  "), true);
}

QString OlderDedupLinks::failureReason(const QString &errorStream, const QString &errorFile)
{
    const QString stream = errorStream.trimmed();
    return (stream.isEmpty() ? errorFile.trimmed() : stream).left(300);
}

std::optional<QStringList> OlderDedupLinks::retryArguments(const QStringList &runArguments, const QString &errorText,
                                                          int *retries) const
{
    const UtilityRetry::Failure failure = UtilityRetry::classify(errorText);
    if (failure == UtilityRetry::Failure::None || !UtilityRetry::mayRetry(*retries))
        return std::nullopt;
    UtilityRetry::Request request;
    request.arguments = runArguments;
    request.lookupFailure = failure == UtilityRetry::Failure::Lookup;
    request.networkFailure = failure == UtilityRetry::Failure::Network;
    request.serverName = mSetup.server;
    request.serverIP = mSetup.serverIP;
    request.accountPort = QStringLiteral("--port=") + mSetup.port;
    ++*retries;
    const UtilityRetry::Outcome outcome = UtilityRetry::patch(UtilityRetry::Rules::Daemon, request);
    if (outcome.kind == UtilityRetry::Outcome::GiveUp)
        return std::nullopt;
    return outcome.kind == UtilityRetry::Outcome::Patched ? outcome.arguments : runArguments;
}

QStringList OlderDedupLinks::arguments(const QString &command, const QString &list, const QString &out, const QString &err) const
{
    // The list's paths are named from the account's top, as the uploads
    // named them, so the links land beside the uploaded files. The device
    // is named too: the service notes the links it makes as this device's
    // own changes, which the next index check then leaves out (without it
    // every linked file came back as changed and was checked again).
    const QString below = mSetup.destination.startsWith(u'/') ? mSetup.destination.mid(1) : mSetup.destination;
    return {QStringLiteral("--encode"),
            QStringLiteral("--port=") + mSetup.port,
            command,
            QStringLiteral("--files-from=") + list,
            QStringLiteral("--o=") + out,
            QStringLiteral("--e=") + err,
            QStringLiteral("--device-id=") + mSetup.deviceId,
            QStringLiteral("%1@%2::home/%3").arg(mSetup.user.toLower(), mSetup.server, below),
            QStringLiteral("--password-file=") + mPasswordFile,
            QStringLiteral("--pvt-key=") + mKeyFile};
}

void OlderDedupLinks::recordInAccount(const QList<Upload> &files, bool links)
{
    if (!mUpdater || files.isEmpty())
        return;
    QVariantList records;
    for (const Upload &f : files) {
        records.append(QVariantMap{{QStringLiteral("FILE_PATH"), serverName(f.path)},
                                   {QStringLiteral("CHECKSUM"), f.checksum},
                                   {QStringLiteral("VERSION"), QStringLiteral("1")},
                                   {QStringLiteral("REPO_NUMBER"), QStringLiteral("NA")},
                                   {QStringLiteral("REF_ID"), QStringLiteral("NA")},
                                   {QStringLiteral("SOFT_LINK"), links ? QStringLiteral("1") : QStringLiteral("0")},
                                   {QStringLiteral("FULLPATH_SEEKID"), QStringLiteral("NA")},
                                   {QStringLiteral("fileSize"), QString::number(f.size)}});
    }
    // Through the updater: links and uploads each where they belong while
    // the account database is not downloaded, and a refused batch kept.
    // Waited for: the run's next steps read the account database.
    for (const QVariant &r : std::as_const(records))
        mUpdater->addRecord(r.toMap());
    mUpdater->flushPendingRecords();
    mUpdater->waitForAllUpdates();
}

void OlderDedupLinks::closeAccountRun()
{
    if (!mUpdater)
        return;
    mUpdater->setCompletionStatus();
    mUpdater->waitForAllUpdates();
}

QStringList OlderDedupLinks::linkedPaths() const
{
    QStringList paths;
    paths.reserve(mChecked.size() + mMade.size());
    for (const Upload &file : mChecked)
        paths << file.path;
    for (const Upload &file : mMade)
        paths << file.path;
    return paths;
}

QList<OlderDedupLinks::File> OlderDedupLinks::madeLinks() const
{
    QList<File> files;
    files.reserve(mMade.size());
    for (const Upload &f : mMade)
        files.append({f.path, f.size, f.checksum});
    return files;
}

void OlderDedupLinks::abandon()
{
    if (mEnded)
        return;
    mEnded = true;
    flushHeldWaiting();
    // Lists queued while the set was sorted start no more; those running
    // are stopped, and what they made so far stays made.
    qsizetype queued = 0;
    {
        std::lock_guard lock(mQueueLock);
        mQueued.clear();
        queued = mQueuedFiles.size();
    }
    killLinkRuns();
    // What the check found or linked is in the account whatever the
    // uploads did.
    recordInAccount(mFound, false);
    recordInAccount(mChecked, true);
    recordInAccount(mMade, true);
    closeAccountRun();
    mLinked = mMade.size();
    mLinkFailed = mLinkFiles.size() + queued - mLinked;
}

void OlderDedupLinks::runAfterFailedUploads()
{
    if (mEnded || mLinksRunning)
        return;
    // None of this run's uploads is taken as stored: the copies of their
    // contents count as failed. The copies of contents the account held
    // already are linked all the same.
    QSet<QString> notStored;
    for (const Upload &f : std::as_const(mUploads))
        notStored.insert(f.path);
    setFailedUploads(notStored);
    mUploads.clear();
    mAfterFailedUploads = true;
    run();
}

void OlderDedupLinks::setFailedUploads(const QSet<QString> &paths)
{
    if (paths.isEmpty() || mEnded || mLinksRunning)
        return;
    QList<Upload> stored;
    for (const Upload &f : std::as_const(mUploads))
        if (!paths.contains(f.path))
            stored.append(f);
    mUploads = stored;
    QList<Upload> files;
    QStringList lines, targets;
    for (qsizetype i = 0; i < mLinkFiles.size(); ++i) {
        if (paths.contains(mLinkTargets.at(i))) {
            ++mTargetFailed;
            continue;
        }
        files.append(mLinkFiles.at(i));
        lines << mLinkLines.at(i);
        targets << mLinkTargets.at(i);
    }
    mLinkFiles = files;
    mLinkLines = lines;
    mLinkTargets = targets;
}

void OlderDedupLinks::run()
{
    if (mEnded || mLinksRunning)
        return;
    mLinksRunning = true;
    flushHeldWaiting();
    // The uploads are on the server: later runs link to them.
    recordInAccount(mUploads, false);
    recordInAccount(mFound, false);
    recordInAccount(mChecked, true);
    // The rest joins the lists still queued or running from the sort, the
    // last list taking the remainder.
    for (qsizetype start = 0; start < mLinkFiles.size(); start += kBatchLines)
        queueBatch({mLinkFiles.mid(start, kBatchLines), mLinkLines.mid(start, kBatchLines)}, false);
    fillLinkQueue();
}

void OlderDedupLinks::fillLinkQueue()
{
    while (!mCancelled && !mTimedOut && mAbortReason.isEmpty() && !mEnded && int(mLinkRuns.size()) < kLinkRunsAtOnce) {
        LinkBatch batch;
        {
            std::lock_guard lock(mQueueLock);
            if (mQueued.empty())
                break;
            batch = std::move(mQueued.front());
            mQueued.pop_front();
        }
        QString error;
        if (!makeRunFolder(&error)) {
            mAbortReason = QStringLiteral("The link list cannot be written: %1").arg(error);
            break;
        }
        startBatch(std::move(batch));
    }
    // Before run() more lists may come: the links end only after it.
    if (!mLinkRuns.empty() || mEnded || !mLinksRunning)
        return;
    QList<Upload> all;
    bool queued = false;
    {
        std::lock_guard lock(mQueueLock);
        all = mQueuedFiles;
        queued = !mQueued.empty();
    }
    if (mCancelled || mTimedOut || !mAbortReason.isEmpty()) {
        // What the runs made so far is on the server and counts as linked;
        // the rest is not.
        recordInAccount(mMade, true);
        mLinked = mMade.size();
        mLinkFailed = all.size() - mLinked;
        Outcome stopped{false, mCancelled.load(), QString(), {}, {}};
        if (!mCancelled) {
            stopped.reason = mTimedOut ? QStringLiteral("The link run did not end within %1 s and was stopped")
                                             .arg(mSetup.linkRunLimitMs / 1000)
                                       : mAbortReason;
            QSet<QString> made;
            for (const Upload &f : std::as_const(mMade))
                made.insert(f.path);
            for (const Upload &f : std::as_const(all))
                if (!made.contains(f.path))
                    stopped.notLinked << QStringLiteral("%1 (%2)").arg(f.path, stopped.reason);
        }
        end(stopped);
        return;
    }
    if (!queued)
        linksEnded();
}

void OlderDedupLinks::startBatch(LinkBatch batch)
{
    const qsizetype number = mLinkRunNumber++;
    const QString list = exchangeFolder() + QStringLiteral("/dedupLink-%1.txt").arg(number);
    QString error;
    if (!EngineInputList::write(list, batch.lines, &error)) {
        mAbortReason = QStringLiteral("The link list cannot be written: %1").arg(error);
        return;
    }
    const QString out = exchangeFolder() + QStringLiteral("/dedupLink_OutData-%1.txt").arg(number);
    const QString err = exchangeFolder() + QStringLiteral("/dedupLink_ErrorData-%1.txt").arg(number);
    auto run = std::make_unique<LinkRun>();
    run->files = std::move(batch.files);
    run->batch = number;
    run->arguments = arguments(QStringLiteral("--dedup-check"), list, out, err);
    LinkRun *started = run.get();
    mLinkRuns.push_back(std::move(run));
    dedupTrace(QStringLiteral("Link run %1 of %2 started with %3 link(s): %4 running")
                   .arg(number)
                   .arg(mSetup.user)
                   .arg(started->files.size())
                   .arg(mLinkRuns.size()));
    launchBatch(started);
}

void OlderDedupLinks::launchBatch(LinkRun *run)
{
    run->process = new QProcess(this);
    run->process->setProgram(mSetup.executable);
    run->process->setArguments(run->arguments);
    connect(run->process, &QProcess::finished, this,
            [this, run](int code, QProcess::ExitStatus status) { processEnded(run, code, status != QProcess::NormalExit); });
    connect(run->process, &QProcess::errorOccurred, this, [this, run](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            processEnded(run, -1, true);
    });
    if (!run->limit) {
        run->limit = new Timing::Timer(this);
        run->limit->setSingleShot(true);
        run->limit->setInterval(mSetup.linkRunLimitMs);
        connect(run->limit, &Timing::Timer::timeout, this, [this, run] {
            if (!run->process)
                return;
            // A run past its bound stops the others too: the links end
            // failed with why.
            mTimedOut = true;
            killLinkRuns();
        });
    }
    run->limit->start();
    // A refused start ends the batch as one that did not start.
    ProcessStarts::start(QStringLiteral("link run"), *run->process, false, nullptr, QIODevice::ReadWrite,
                         ProcessStarts::OnRefusal::Signal);
}

void OlderDedupLinks::killLinkRuns()
{
    for (const std::unique_ptr<LinkRun> &run : mLinkRuns)
        if (run->process)
            run->process->kill();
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

void OlderDedupLinks::processEnded(LinkRun *run, int exitCode, bool crashed)
{
    if (!run->process)
        return;
    QProcess *process = std::exchange(run->process, nullptr);
    const QString errorText = QString::fromUtf8(process->readAllStandardError()).trimmed();
    const QString output = (QString::fromUtf8(process->readAllStandardOutput()).trimmed() + u'\n' + errorText).trimmed();
    process->disconnect(this);
    process->deleteLater();
    run->limit->stop();
    const qsizetype batch = run->batch;
    // The run succeeded only when the utility wrote nothing on its error
    // stream; a failed lookup of the server or a network failure is tried
    // again with the mended arguments.
    const bool runFailed = crashed || exitCode != 0 || !errorText.isEmpty();
    const QString errorFile =
        runFailed ? errorFileText(exchangeFolder() + QStringLiteral("/dedupLink_ErrorData-%1.txt").arg(batch)) : QString();
    const QString why = failureReason(errorText, errorFile);
    if (runFailed && !mCancelled && !mTimedOut && !mEnded) {
        if (const std::optional<QStringList> again = retryArguments(run->arguments, errorText + u'\n' + errorFile, &run->retries)) {
            trace(QStringLiteral("The link run %1 of %2 failed (%3) and is tried again (retry %4)")
                      .arg(batch)
                      .arg(mSetup.user, why)
                      .arg(run->retries));
            run->arguments = *again;
            QFile::remove(exchangeFolder() + QStringLiteral("/dedupLink_OutData-%1.txt").arg(batch));
            QFile::remove(exchangeFolder() + QStringLiteral("/dedupLink_ErrorData-%1.txt").arg(batch));
            launchBatch(run);
            return;
        }
    }
    const QList<Upload> files = run->files;
    // The run is over: its entry goes (run is not used past this point).
    std::unique_ptr<LinkRun> own;
    for (auto it = mLinkRuns.begin(); it != mLinkRuns.end(); ++it)
        if (it->get() == run) {
            own = std::move(*it);
            mLinkRuns.erase(it);
            break;
        }
    own->limit->disconnect(this);
    own->limit->deleteLater();
    own->limit = nullptr;
    dedupTrace(QStringLiteral("Link run %1 of %2 ended%3: %4 running")
                   .arg(batch)
                   .arg(mSetup.user, runFailed ? QStringLiteral(" failed") : QString())
                   .arg(mLinkRuns.size()));
    // Abandoned: what was made is counted already.
    if (mEnded)
        return;
    if (mCancelled || mTimedOut) {
        killLinkRuns();
        fillLinkQueue();
        return;
    }
    traceLinkReply(exchangeFolder() + QStringLiteral("/dedupLink_OutData-%1.txt").arg(batch));
    QFile file(exchangeFolder() + QStringLiteral("/dedupLink_OutData-%1.txt").arg(batch));
    const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    if (!runFailed)
        lookThroughErrorFile(exchangeFolder() + QStringLiteral("/dedupLink_ErrorData-%1.txt").arg(batch));
    QHash<QString, QString> status;
    for (const QString &line : text.split(u'\n')) {
        // The link run answers in the dedup check's records.
        if (line.size() <= kCheckLineMinimum)
            continue;
        HVSYNCParserDictionaryData handler;
        if (HVSYNCParser::ParseLineStr(line, handler, 0) != 0)
            continue;
        const QVariantMap r = handler.dataDictionary().value_or(QVariantMap());
        if (r.value(QStringLiteral("checksum")).toString().isEmpty())
            continue;
        // A link not made names its dedup line, read from the right (a path
        // may hold ":" and "$"): five "$" fields, then the checksum.
        QString name = r.value(QStringLiteral("fname")).toString();
        if (!linkedStatus(r.value(QStringLiteral("status")).toString()) && name.count(u'$') >= 5)
            name = name.section(u'$', 0, -6).section(u':', 0, -2);
        status.insert(name, r.value(QStringLiteral("status")).toString());
    }
    for (const Upload &f : files) {
        const QString s = status.value(f.path);
        if (linkedStatus(s))
            mMade.append(f);
        else if (s == QLatin1String("FAILURE") && !runFailed)
            // The service no longer holds the content to link to: the copy
            // is sent as a file of its own.
            mRelisted.append(f);
        else
            mNotMade << QStringLiteral("%1 (%2)").arg(f.path, !s.isEmpty()                   ? s
                                                              : runFailed && !why.isEmpty() ? why
                                                                                            : QStringLiteral("no answer"));
    }
    if (mRunFault.isEmpty() && runFailed) {
        mRunFault = crashed || exitCode != 0
                        ? QStringLiteral(" (the link run ended with %1)").arg(crashed ? QStringLiteral("a crash") : QString::number(exitCode))
                        : QStringLiteral(" (the link run reported an error)");
        mRunOutput = output.isEmpty() ? why : output;
    }
    fillLinkQueue();
}

void OlderDedupLinks::linksEnded()
{
    qsizetype total = 0;
    {
        std::lock_guard lock(mQueueLock);
        total = mQueuedFiles.size();
    }
    mLinked = mMade.size();
    mLinkFailed = total - mLinked - mRelisted.size();
    // After failed uploads nothing more goes up: a copy the service could
    // not link counts as failed.
    if (mAfterFailedUploads) {
        mLinkFailed += mRelisted.size();
        mRelisted.clear();
    }
    recordInAccount(mMade, true);
    if (!mRunFault.isEmpty() || !mNotMade.isEmpty()) {
        // A run that failed uploads none of its answered copies either.
        mLinkFailed = total - mLinked;
        mRelisted.clear();
        QString reason = QStringLiteral("The links of %1 of %2 files were not made").arg(mNotMade.size()).arg(total);
        reason += mRunFault;
        if (!mNotMade.isEmpty())
            reason += QStringLiteral(": ") + mNotMade.first();
        else if (!mRunOutput.isEmpty())
            reason += QStringLiteral(": ") + mRunOutput.left(300);
        end({false, false, reason, {}, mNotMade});
        return;
    }
    Outcome done;
    for (const Upload &f : std::as_const(mRelisted))
        done.uploads.append({f.path, f.size, f.checksum});
    end(done);
}


void OlderDedupLinks::relistedUploadsEnded(const QSet<QString> &failed)
{
    if (!std::exchange(mRelistPending, false))
        return;
    QList<Upload> stored;
    for (const Upload &f : std::as_const(mRelisted)) {
        // A failed one is counted by the upload run that failed it.
        if (!failed.contains(f.path))
            stored.append(f);
    }
    // Their contents are on the server under their own paths now: later
    // runs link to them, never to the copy the service lost.
    recordInAccount(stored, false);
    closeAccountRun();
}

void OlderDedupLinks::end(const Outcome &outcome)
{
    if (mEnded)
        return;
    mEnded = true;
    // The copies still to go up enter the account when they have.
    mRelistPending = !outcome.uploads.isEmpty();
    if (!mRelistPending)
        closeAccountRun();
    if (!mFolder.isEmpty()) {
        QDir(mFolder).removeRecursively();
        mFolder.clear();
    }
    emit finished(outcome);
}
