#include "vorn/OnlineLogUploader.h"

#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <atomic>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The uploads running in this process, for the process's end to cut short.
struct RunningUploads {
    std::mutex lock;
    std::set<Backup *> runs;
    bool ending = false;
    std::atomic<int> inFlight{0};
};

RunningUploads &runningUploads()
{
    static RunningUploads uploads;
    return uploads;
}

struct InFlightHold {
    InFlightHold() { ++runningUploads().inFlight; }
    ~InFlightHold() { --runningUploads().inFlight; }
    InFlightHold(const InFlightHold &) = delete;
    InFlightHold &operator=(const InFlightHold &) = delete;
};

const QString kBackupTime = QStringLiteral("BackupTime.txt");
const QString kFileCountInfo = QStringLiteral("FileCountInfo.plist");
const QString kListName = QStringLiteral("BAckup_01.txt");
const QString kFailedUploads = QStringLiteral("FailedUploads");
const QString kCdpLogSuffix = QStringLiteral("_cdplogs.txt");
const QString kNamesRecord = QStringLiteral(".session-names");

QString dayText() { return Timing::now().toString(QStringLiteral("MM-dd-yyyy")); }
QString cdpDayText() { return Timing::now().toString(QStringLiteral("MMddyyyy")); }
QString stamp() { return Timing::now().toString(QStringLiteral("MMddyyyyHHmmss")); }

// A day's record file: "<MM-dd-yyyy>_<MMddyyyyHHmmss>.xml". Nothing else
// of the folder is records (the system information "<computer>.xml" lies
// there too).
bool isRecordFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{2}-\\d{2}-\\d{4}_\\d{14}\\.xml$"));
    return pattern.match(name).hasMatch();
}

QString withRoot(const QByteArray &records)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><records>%1</records>")
        .arg(QString::fromUtf8(records));
}

// The n-th log of a second: "<base>.txt" for the first, then "<base>_2.txt",
// ... The first may have gone to the upload already, and on the server a
// second of the same name would replace it.
QString numberedName(const QString &base, int n)
{
    return n <= 1 ? base + QStringLiteral(".txt") : QStringLiteral("%1_%2.txt").arg(base).arg(n);
}

// The count of this process alone, when the folder's record cannot be kept.
int processCount(const QString &folder, const QString &base)
{
    static std::mutex lock;
    static QString lastKey;
    static int count = 0;
    std::lock_guard guard(lock);
    const QString key = folder + QLatin1Char('/') + base;
    count = key == lastKey ? count + 1 : 1;
    lastKey = key;
    return count;
}

} // namespace

OnlineLogUploader::~OnlineLogUploader()
{
    waitForUpload();
}

QString OnlineLogUploader::TempSessionFilelocation() const
{
    std::lock_guard lock(mMutex);
    return mTempSessionFilelocation;
}

int OnlineLogUploader::AppendOperationMessage(const QString &message)
{
    const QString line = message + (message.endsWith(QLatin1Char('\n')) ? QStringLiteral("\r") : QStringLiteral("\r\n"));
    const Files fs = files();
    if (!mOperationSessionFile.isEmpty()) {
        fs.append(mOperationSessionFile, line.toUtf8());
        return 0;
    }
    if (mSessionPath.isEmpty())
        return 0;
    const QString folder = Paths::standardize(mSessionPath);
    fs.makeFolder(folder);
    if (isCDP) {
        // Continuous-protection runs of a day share one log: a run's first
        // message starts it again.
        mOperationSessionFile = QStringLiteral("%1/%2_00-00-00.txt").arg(folder, dayText());
        fs.write(mOperationSessionFile, line.toUtf8());
        return 0;
    }
    // Both programs name their logs in this folder: the count of the
    // second is kept in the folder, under its lock, and the name is claimed
    // by making the file. The second is read once the lock is held: one
    // read before a wait could be older than the one the record keeps, and
    // its count would start again at a name already sent.
    const std::unique_ptr<FileLock> held = fs.lock(folder, true, nullptr);
    const QString base = QStringLiteral("%1_%2").arg(dayText(), stamp());
    int n = 0;
    const QString record = folder + QLatin1Char('/') + kNamesRecord;
    if (held) {
        const QStringList last = QString::fromUtf8(fs.read(record)).split(QLatin1Char('\n'));
        n = last.value(0) == base ? last.value(1).toInt() + 1 : 1;
        fs.write(record, QStringLiteral("%1\n%2\n").arg(base).arg(n).toUtf8());
    } else {
        n = processCount(folder, base);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = folder + QLatin1Char('/') + fs.freshName(folder, numberedName(base, n));
        if (fs.write(path, line.toUtf8(), true)) {
            mOperationSessionFile = path;
            return 0;
        }
        if (errno != EEXIST)
            break;
    }
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(
        QStringLiteral("The session log in %1 could not be made").arg(folder), true);
    return 0;
}

void OnlineLogUploader::removeSuccessFileEntries(const QStringList &paths)
{
    if (mOperationSessionFile.isEmpty() || paths.isEmpty())
        return;
    const Files fs = files();
    if (fs.kind(mOperationSessionFile) != 'f')
        return;
    const QString text = QString::fromUtf8(fs.read(mOperationSessionFile));
    QString kept;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        end = end < 0 ? text.size() : end + 1;
        const QString line = text.mid(start, end - start);
        if (!namesFile(QStringView(line).chopped(line.endsWith(u'\n') ? 1 : 0), paths))
            kept += line;
        start = end;
    }
    fs.write(mOperationSessionFile, kept.toUtf8());
}

bool OnlineLogUploader::namesFile(QStringView line, const QStringList &paths)
{
    if (line.endsWith(u'\r'))
        line.chop(1);
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        for (qsizetype at = line.indexOf(QLatin1String("File: ")); at >= 0; at = line.indexOf(QLatin1String("File: "), at + 1)) {
            const qsizetype end = at + 6 + path.size();
            if (line.mid(at + 6).startsWith(path) && (end == line.size() || line.at(end) == u' '))
                return true;
        }
    }
    return false;
}

QString OnlineLogUploader::SessionFile(const QString &folder)
{
    const QString today = dayText();
    const QString todaysCdp = cdpDayText() + kCdpLogSuffix;
    // While uploads wait in FailedUploads, an earlier day's records go there
    // too instead of being dropped unsent; only record files do, the rest
    // is dropped.
    const Files fs = files();
    const QString failed = folder + QLatin1Char('/') + kFailedUploads;
    const bool uploadsWaiting = fs.kind(failed) == 'd';
    const QString lockFile = Files::lockFileName();
    QString answer;
    for (const QString &name : fs.entries(folder, 'f')) {
        const QString entry = folder + QLatin1Char('/') + name;
        if (name.contains(today)) {
            answer = name;
            continue;
        }
        if (name == kBackupTime || name == kFileCountInfo || name == todaysCdp || name == lockFile || name == kNamesRecord)
            continue;
        if (uploadsWaiting && isRecordFileName(name)) {
            if (fs.write(failed + QLatin1Char('/') + name, withRoot(fs.read(entry)).toUtf8()))
                fs.remove(entry);
        } else {
            fs.remove(entry);
        }
    }
    if (answer.isEmpty())
        answer = QStringLiteral("%1_%2.xml").arg(today, stamp());
    return answer;
}

int OnlineLogUploader::AppendMessageSessionUpload(const QString &record, const QString &folderIn,
                                                          const QString &serverFolder)
{
    // From here the session log leaves its place: held until the upload's
    // own thread holds it.
    const InFlight asked;
    waitForUpload();   // one upload at a time per instance; pruning must not pull its list away
    const Files fs = files();
    Pending p;
    p.record = record;
    p.folder = Paths::standardize(folderIn);
    p.serverFolder = serverFolder;
    p.sessionFile = mOperationSessionFile;
    p.cdp = isCDP;
    p.cdpLog = cdpcompllog;
    if (!fs.makeFolder(p.folder))
        return 0;
    Upload &u = p.upload;
    u.executerPath = mExecuterPath;
    u.userName = mIsVornuser ? mUserName : classicLogin();
    u.encodedKeyFile = mIsVornuser ? encodedKeyFile() : QString();
    u.password = mPassword;
    u.port = portArgument(uploadPort());
    u.server = mServerIP;
    u.newServer = serverIP;
    u.privateKey = mPrivateKeyPath;
    u.vornUser = mIsVornuser;
    u.defaultKey = mIsDefaultKey;
    u.localBackup = mIsLocalBackup;
    u.proxy = mProxyArgument;
    u.files = fs;
    if (mFileOwner && *mFileOwner != ::geteuid()) {
        u.runAs = Processes::identityOfUser(Processes::userNameForUid(*mFileOwner));
        if (!u.runAs)
            u.runAsProblem = QStringLiteral("The session logs cannot be uploaded: uid %1 is no user of this computer")
                                 .arg(*mFileOwner);
    }

    // Held until this upload is done with the folder (see the header).
    bool busy = false;
    std::unique_ptr<FileLock> held = fs.lock(p.folder, false, &busy);
    if (!held && busy) {
        // The other program uploads from this folder now: this upload waits
        // for it on its own thread, so the caller never waits on the other
        // program's network. The session log goes with it.
        mOperationSessionFile.clear();
        mUploadThread = std::thread([this, p, inFlight = InFlight()] {
            const std::unique_ptr<FileLock> lock = p.upload.files.lock(p.folder, true, nullptr);
            if (!lock)
                traceUnlocked(p.folder);
            if (const std::optional<Upload> upload = prepareUpload(p))
                backupSessionFile(*upload);
        });
        return 0;
    }
    if (!held)
        traceUnlocked(p.folder);
    const std::optional<Upload> upload = prepareUpload(p);
    if (upload && upload->sessionLogMoved)
        mOperationSessionFile.clear();
    if (upload)
        mUploadThread = std::thread([this, upload = *upload, held = std::move(held), inFlight = InFlight()] {
            backupSessionFile(upload);
        });
    return 0;
}

void OnlineLogUploader::traceUnlocked(const QString &folder)
{
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(
        QStringLiteral("The upload folder %1 could not be locked; its records are written unlocked").arg(folder), true);
}

std::optional<OnlineLogUploader::Upload> OnlineLogUploader::prepareUpload(const Pending &p)
{
    const Files &fs = p.upload.files;
    const QString &folder = p.folder;
    const QString name = SessionFile(folder);
    const QString recordFile = folder + QLatin1Char('/') + name;
    if (!p.record.isEmpty()) {
        if (fs.kind(recordFile) == 0)
            fs.write(recordFile, QByteArray());
        fs.append(recordFile, p.record.toUtf8());
    }
    if (fs.kind(recordFile) != 'f')
        return std::nullopt;

    const QString temp = QStringLiteral("%1/TEMP%2/").arg(folder, stamp());
    QString serverPath = p.serverFolder;
    while (serverPath.endsWith(QLatin1Char('/')))
        serverPath.chop(1);
    const QString logFolder = serverPath.section(QLatin1Char('/'), -1);
    {
        std::lock_guard lock(mMutex);
        mTempSessionFilelocation = temp;
    }
    const QString uploadRoot = temp + logFolder;
    fs.write(uploadRoot + QLatin1Char('/') + name, withRoot(fs.read(recordFile)).toUtf8());
    const QString firstLine = QStringLiteral("/%1/%2").arg(logFolder, name);

    if (p.cdp && !p.sessionFile.isEmpty()) {
        fs.append(p.sessionFile, p.cdpLog.toUtf8());
        const QString cdpLog = QStringLiteral("%1/%2%3").arg(folder, cdpDayText(), kCdpLogSuffix);
        const QByteArray sessionText = fs.read(p.sessionFile);
        if (fs.kind(cdpLog) == 'f') {
            const QByteArray combined = sessionText + '\n' + fs.read(cdpLog);
            fs.write(p.sessionFile, combined);
            fs.write(cdpLog, combined);
        } else {
            for (const QString &entry : fs.entries(folder, 'f'))
                if (entry.contains(kCdpLogSuffix, Qt::CaseInsensitive))
                    fs.remove(folder + QLatin1Char('/') + entry);
            fs.write(cdpLog, sessionText);
        }
    }

    Upload upload = p.upload;
    // The list names the files where they are in the upload tree (below
    // the folder named after the server folder's last component).
    QString failedLines;
    for (const QString &relative : fs.moveTree(folder + QLatin1Char('/') + kFailedUploads, uploadRoot + QStringLiteral("/log")))
        failedLines += QStringLiteral("/%1/log/%2\n").arg(logFolder, relative);
    QString list = firstLine;
    if (!p.sessionFile.isEmpty() && fs.kind(p.sessionFile) == 'f') {
        // A log of the same second may wait among the failed uploads.
        const QString logName = fs.freshName(uploadRoot + QStringLiteral("/log"), QFileInfo(p.sessionFile).fileName());
        if (fs.move(p.sessionFile, uploadRoot + QStringLiteral("/log/") + logName)) {
            upload.sessionLogMoved = true;
            list = QStringLiteral("%1\n/%2/log/%3\n%4").arg(firstLine, logFolder, logName, failedLines);
        }
    }
    if (list == firstLine && !failedLines.isEmpty())
        list += QLatin1Char('\n') + failedLines;   // carried files are always listed

    upload.listFile = folder + QLatin1Char('/') + kListName;
    fs.write(upload.listFile, list.toUtf8());
    upload.serverPath = serverPath.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/');
    {
        std::lock_guard lock(mMutex);
        mCounter = 0;
        mBackupFileLocation = upload.listFile;
        mServerPath = upload.serverPath;
    }
    upload.relativePath = temp;
    upload.logFolderName = logFolder;
    upload.uploadFolder = folder;
    return upload;
}

void OnlineLogUploader::cutShortEveryUpload()
{
    RunningUploads &running = runningUploads();
    std::lock_guard lock(running.lock);
    running.ending = true;
    for (Backup *run : running.runs)
        run->stopRun();
}

OnlineLogUploader::InFlight::InFlight() : mHold(std::make_shared<InFlightHold>()) {}

int OnlineLogUploader::uploadsInFlight() { return runningUploads().inFlight.load(); }

void OnlineLogUploader::waitForUpload()
{
    if (mUploadThread.joinable())
        mUploadThread.join();
}

void OnlineLogUploader::backupSessionFile(const Upload &upload)
{
    // A local destination's logs stay on this machine.
    if (upload.localBackup)
        return;
    {
        std::lock_guard lock(mMutex);
        mState = 1;
        mCounter = 1;
        // The reason of an earlier upload is not this one's.
        errorString.clear();
    }
    const QString errorFile = upload.relativePath + QStringLiteral("error.rtf");
    upload.files.write(errorFile, QByteArray());
    Backup runner(upload.executerPath, upload.userName, upload.password, upload.port, upload.server, errorFile,
                  upload.relativePath, upload.serverPath, false, upload.vornUser, upload.defaultKey,
                  upload.privateKey, 0);
    runner.SetDelegate(this);
    runner.setNewServerIP(upload.newServer);
    runner.setProxyArgument(upload.proxy);
    runner.setEncodedKeyFile(upload.encodedKeyFile);
    runner.setChildIdentity(upload.runAs);
    int result = -1;
    if (upload.runAsProblem.isEmpty()) {
        RunningUploads &running = runningUploads();
        {
            std::lock_guard lock(running.lock);
            running.runs.insert(&runner);
            if (running.ending)
                runner.stopRun();
        }
        result = runner.BackupData(upload.listFile, upload.serverPath);
        std::lock_guard lock(running.lock);
        running.runs.erase(&runner);
    } else {
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(upload.runAsProblem, true);
        errorOccuredDuringOperation(upload.runAsProblem);
    }
    {
        std::lock_guard lock(mMutex);
        mState = result == -1 ? 0 : 1;
    }
    // Logs stay on this machine until the server has them: after any failed
    // upload they wait in FailedUploads for the next one.
    const QString failed = upload.uploadFolder + QLatin1Char('/') + kFailedUploads;
    if (result == -1) {
        // Why the server does not have the logs, for whoever reads the
        // trace; the utility may echo the account's secrets, the trace never.
        QString reason = lastError().trimmed();
        for (const QString &secret : {upload.password, upload.privateKey})
            if (!secret.isEmpty())
                reason.replace(secret, QStringLiteral("***"));
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("The session logs of %1 were not uploaded to %2: %3")
                .arg(upload.logFolderName, upload.serverPath,
                     reason.isEmpty() ? QStringLiteral("the utility gave no reason") : reason),
            true);
        upload.files.makeFolder(failed);
        upload.files.moveTree(upload.relativePath + upload.logFolderName + QStringLiteral("/log"), failed);
    } else {
        upload.files.removeTree(failed);
    }
    OperationState(1);
    std::lock_guard lock(mMutex);
    mState = result == -1 ? 0 : 1;
}

void OnlineLogUploader::OperationState(int state)
{
    QString temp;
    {
        std::lock_guard lock(mMutex);
        mState = state;
        temp = mTempSessionFilelocation;
    }
    const Files fs = files();
    if (state == 1 && !temp.isEmpty() && fs.kind(temp) == 'd')
        fs.removeTree(temp);
}

void OnlineLogUploader::errorOccuredDuringOperation(const QString &error)
{
    std::lock_guard lock(mMutex);
    errorString = error;
}

bool OnlineLogUploader::shouldConsiderFailedUpload() const
{
    const QString error = lastError();
    if (error.isEmpty())
        return false;
    if (HVUtility::isString(error, QStringLiteral("password mismatch")))
        return true;
    for (const char *text : {"Network is unreachable", "io timeout after", "Operation timed out", "Network is down",
                             "account is under maintenance"})
        if (HVUtility::isStringContainsKeyStringCaseInsesitive(error, QString::fromLatin1(text)))
            return true;
    return false;
}

int OnlineLogUploader::state() const
{
    std::lock_guard lock(mMutex);
    return mState;
}

int OnlineLogUploader::counter() const
{
    std::lock_guard lock(mMutex);
    return mCounter;
}

QString OnlineLogUploader::lastError() const
{
    std::lock_guard lock(mMutex);
    return errorString;
}

int OnlineLogUploader::getOperationType(const QString &operationName)
{
    static const QHash<QString, int> operationInfo{
        {QStringLiteral("Backup"), 1},          {QStringLiteral("Schedule Backup"), 2},
        {QStringLiteral("Restore"), 3},         {QStringLiteral("Search"), 4},
        {QStringLiteral("Delete"), 5},          {QStringLiteral("Rename"), 6},
        {QStringLiteral("Continuous Backup"), 7}, {QStringLiteral("Archive Cleanup"), 8},
        {QStringLiteral("PutBack"), 9},         {QStringLiteral("Periodic Cleanup"), 10},
        {QStringLiteral("Schedule Restore"), 11}};
    return operationInfo.value(operationName, 0);
}

QString OnlineLogUploader::portArgument(const QString &port)
{
    const QString prefix = QStringLiteral("--port=");
    const QString bare = port.startsWith(prefix) ? port.mid(prefix.size()) : port;
    return prefix + (bare.isEmpty() ? QStringLiteral("443") : bare);
}
