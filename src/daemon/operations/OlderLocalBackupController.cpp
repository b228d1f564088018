#include "operations/OlderLocalBackupController.h"

#include "filestate/LocalSolvaneDBManager.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "model/HavrelExtension.h"
#include "operations/OperationManagerBase.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "records/EngineArgumentTable.h"
#include "records/OlderEngineCommandLine.h"
#include "scheduler/LogNode.h"
#include "scheduler/SchedulerFiles.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kOperation = QStringLiteral("IntLocalBackup");
constexpr qint64 kFatLimit = (qint64(1) << 32) - 1; // the largest file FAT holds

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }

// The attributes of one "<item k="v" .../>" record line.
QVariantMap recordAttributes(const QString &line)
{
    static const QRegularExpression attribute(QStringLiteral("(\\w+)=\"([^\"]*)\""));
    QVariantMap out;
    if (!line.trimmed().startsWith(QLatin1String("<item")))
        return out;
    for (auto it = attribute.globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        QString value = m.captured(2);
        value.replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&apos;"), QLatin1String("'"))
            .replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"));
        static const QRegularExpression numeric(QStringLiteral("&#(\\d+);"));
        for (auto n = numeric.match(value); n.hasMatch(); n = numeric.match(value))
            value.replace(n.capturedStart(), n.capturedLength(), QChar(n.captured(1).toInt()));
        value.replace(QLatin1String("&amp;"), QLatin1String("&"));
        out.insert(m.captured(1), value);
    }
    return out;
}

} // namespace

QString OlderLocalBackupController::wifiNotSupportedText() { return QStringLiteral("Wi-Fi device backups are not supported yet."); }
QString OlderLocalBackupController::emptySetText() { return SolvaneCoreOperationManager::emptyBackupSetText(); }
QString OlderLocalBackupController::loginDetailsText()
{
    return QStringLiteral("Unable to start the backup: the account's login details could not be read.");
}
QString OlderLocalBackupController::ejectedText()
{
    return QStringLiteral("Local backup failed as the target disk was ejected. Load the disk to continue with backup.");
}

OlderLocalBackupController::OlderLocalBackupController(const QVariantMap &request, std::function<void()> finished)
    : mRequest(request)
    , mUser(request.value(QStringLiteral("UserName")).toString())
    , mProfile(request.value(QStringLiteral("Profile")).toString())
    , mMpc(request.value(QStringLiteral("mpcName")).toString())
    , mFinished(std::move(finished))
{
}

OlderLocalBackupController::~OlderLocalBackupController()
{
    if (mProcess && mProcess->state() != QProcess::NotRunning) {
        ::kill(pid_t(mProcess->processId()), SIGCONT);
        mProcess->kill();
        mProcess->waitForFinished(2000);
    }
}

QString OlderLocalBackupController::resolveDrive(const QString &driveName)
{
    if (driveName.isEmpty())
        return QString();
    QString candidate;
    if (driveName.startsWith(u'/')) {
        // A path must already be canonical: no "..", no link on the way.
        if (QFileInfo(driveName).canonicalFilePath() != driveName || driveName == QLatin1String("/"))
            return QString();
        candidate = driveName;
    } else {
        if (driveName.contains(u'/') || driveName == QLatin1String(".") || driveName == QLatin1String("..")
            || driveName.contains(QChar(0)))
            return QString();
        // The first volume root (its "%@" any user) holding a mounted
        // volume of that name.
        for (const QString &root : HavrelExtension::volumeRoots()) {
            QStringList bases;
            if (root.contains(QLatin1String("%@"))) {
                const QString parent = root.left(root.indexOf(QLatin1String("%@")));
                for (const QString &user : QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                    bases << QString(root).replace(QLatin1String("%@"), user);
            } else {
                bases << root;
            }
            for (const QString &base : std::as_const(bases)) {
                const QString path = QDir::cleanPath(Paths::standardize(base) + u'/' + driveName);
                if (HVUtility::isVolume(path) && QFileInfo(path).canonicalFilePath() == path)
                    return path;
            }
        }
        return QString();
    }
    return HVUtility::isVolume(candidate) ? candidate : QString();
}

void OlderLocalBackupController::send(const QString &state, const QVariant &data)
{
    const QVariantMap message = OlderJob::progressMessage(kOperation, state, mUser, data);
    if (state == QLatin1String("InProgress"))
        mLastProgress = message;
    UserDS::userDsObject()->sendData(message, 0, QString(), mUser);
}

QVariantMap OlderLocalBackupController::endRecord() const
{
    return QVariantMap{{QStringLiteral("TotalBackedupSize"), QString::number(mBytes)},
                       {QStringLiteral("incSuccessFileCount"), QString::number(mIncremental)},
                       {QStringLiteral("succesFileCount"), QString::number(mSucceeded)},
                       {QStringLiteral("failureFileCount"), QString::number(mFailed)},
                       {QStringLiteral("StartTime"), mStartTime},
                       {QStringLiteral("Profile"), mProfile},
                       {QStringLiteral("isRemoteStart"),
                        mRequest.value(QStringLiteral("isRemoteStart")).toBool() ? QStringLiteral("1") : QStringLiteral("0")}};
}

void OlderLocalBackupController::finish(const QString &state, const QVariantMap &extra)
{
    if (mEnded)
        return;
    mEnded = true;
    if (mTimer)
        mTimer->stop();
    if (mIndex && state == QLatin1String("Success"))
        mIndex->addFilesToDB();
    QVariantMap record = endRecord();
    record.insert(extra);
    send(state, record);
    if (!mStartTime.isEmpty())
        writeLogs(state, extra.value(QStringLiteral("ErrorString")).toString());
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("Local backup of %1 ended: %2 %3").arg(mUser, state, extra.value(QStringLiteral("ErrorString")).toString()), true);
    mPasswordFile.reset();
    mKeyFile.reset();
    // The controller may be released by finished(): nothing after it.
    if (auto finished = std::exchange(mFinished, {}))
        QTimer::singleShot(0, [finished] { finished(); });
}

void OlderLocalBackupController::writeLogs(const QString &state, const QString &errorText)
{
    // The profile's own files: 0700 folders, 0600 files, handed to its user.
    const std::optional<uid_t> owner = SchedulerFiles::ownerForProfile(mProfile);
    Daemon::SVSupportFileManager files;
    files.setProfileName(mProfile);
    files.setSolvaneUserName(mUser);
    const QString root = files.pathForApplicationFile(DaemonFileCode::SessionLogsNewFolderPath);
    if (root.isEmpty())
        return;
    const QString folder = root + QStringLiteral("/Backup");
    if (!SchedulerFiles::makeUserFolder(folder, owner))
        return;
    const QString session = folder + u'/' + mStarted.toString(QStringLiteral("MM-dd-yyyy-HH-mm-ss"));
    const QString end = HVUtility::getSessionLogTime();
    const bool success = state == QLatin1String("Success");
    const bool cancelled = state == QLatin1String("Cancel");

    QString log = QStringLiteral("Local Backup\nStart Time: %1\nDestination: %2\n").arg(mStartTime, mDestination);
    log += mSessionLines.join(u'\n');
    QString summary;
    if (mEjected) {
        summary += ejectedText() + u'\n';
        log += u'\n' + ejectedText() + u'\n';
    } else if (cancelled) {
        summary += QStringLiteral("Backup operation cancelled by the user\n");
        log += QStringLiteral("\nBackup operation cancelled");
    } else if (success) {
        log += QStringLiteral("\nBacked up successfully");
    }
    log += QStringLiteral("\nEnd Time: %1\n--------------------------------------------------\n").arg(end.toUpper());
    summary += QStringLiteral("Files considered for backup: %1\nFiles already present in your device: %2\nFiles backed up now: %3 Size: %4\n")
                   .arg(mConsidered)
                   .arg(mIncremental)
                   .arg(mSucceeded)
                   .arg(HVUtility::formatedFileSizeAsString(double(mBytes)));
    if (mFailed)
        summary += QStringLiteral("Files failed to backup: %1\n").arg(mFailed);
    if (!errorText.isEmpty() && !mEjected)
        summary += errorText + u'\n';
    SchedulerFiles::writeUserFile(session, log.toUtf8(), owner);
    SchedulerFiles::writeUserFile(session + QStringLiteral(".summary"), summary.toUtf8(), owner);
    if (!mErrorLines.isEmpty())
        SchedulerFiles::writeUserFile(session + QStringLiteral("_info"), mErrorLines.join(u'\n').toUtf8(), owner);

    const QString logXml = root + QStringLiteral("/LOGXML");
    if (!SchedulerFiles::makeUserFolder(logXml, owner))
        return;
    const QString dayFile =
        logXml + u'/' + OperationLogDayFile::fileNameForDate(QDate::currentDate(), OperationLogDayFile::Kind::Ordinary);
    const QString status = success ? QStringLiteral("Success") : cancelled && !mEjected ? QStringLiteral("Cancelled")
                                                                                         : QStringLiteral("Failure");
    LogNode node;
    node.setDatetime(QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MMM dd, yyyy hh:mm:ss AP")));
    node.setUname(mUser);
    node.setStatus(status);
    node.setDuration(HVUtility::getSessionDurationWithStartDate(mStartTime, end));
    node.setFiles(QString::number(mConsidered));
    node.setFilesinsync(QString::number(mIncremental));
    node.setContent(QStringLiteral("Ref : Username - %1!!!Computer Name : %2!!!%3!!!Local Backup Start Time : %4!!!Local Backup End "
                                   "Time : %5!!!Files considered for Local Backup: %6!!!Files already present in your device: %7!!!")
                        .arg(mUser, mMpc, status, mStartTime, end.toUpper())
                        .arg(mConsidered)
                        .arg(mIncremental));
    node.setOptype(QStringLiteral("13"));
    node.setLogfile(session);
    node.setLogname(QFileInfo(dayFile).completeBaseName());
    node.setSize(QString::number(mBytes));
    if (!success)
        node.setAlert(mEjected ? ejectedText() : errorText);
    node.setBackedupfiles(QString::number(mIncremental + mSucceeded));
    node.setMpc(mMpc);
    OperationLogDayFile::WriteOptions options;
    options.owner = owner;
    options.trustedBase = mHome;
    QString error;
    if (!OperationLogDayFile::append(dayFile, node, options, &error))
        trace(QStringLiteral("Could not write the day log %1: %2").arg(dayFile, error));
}

void OlderLocalBackupController::fail(const QString &text)
{
    finish(QStringLiteral("FailWithError"),
           QVariantMap{{QStringLiteral("ErrorString"), text},
                       {QStringLiteral("filesConsideredForBackup"), QString::number(mConsidered)}});
}

bool OlderLocalBackupController::prepare(QString *why)
{
    if (mRequest.value(QStringLiteral("isWifiDevice")).toBool()) {
        *why = wifiNotSupportedText();
        return false;
    }
    mDrive = resolveDrive(mRequest.value(QStringLiteral("DriveName")).toString());
    if (mDrive.isEmpty()) {
        *why = SolvaneCoreOperationManager::destinationEjectedText();
        return false;
    }
    const std::optional<SolvaneUserData> account = AccountLoginDetails::accountRecord(mProfile, mUser);
    if (!account || account->userName().isEmpty()) {
        *why = loginDetailsText();
        return false;
    }
    if (mMpc.isEmpty())
        mMpc = account->mpcName();
    Daemon::SVSupportFileManager files;
    files.setProfileName(mProfile);
    files.setSolvaneUserName(mUser);
    files.setUserName(mUser);
    files.setDestinationDrive(mDrive);
    mHome = files.homeDirectory();

    QStringList set;
    for (const QVariant &v : PropertyList::readFile(files.pathForApplicationFile(DaemonFileCode::LocalBackupsetPath)).toList())
        if (!v.toString().isEmpty())
            set << v.toString();

    // The set's files: regular files only, no link followed.
    const bool fat = HVUtility::isFATFileSystem(mDrive);
    QStringList paths;
    for (const QString &entry : std::as_const(set)) {
        const QFileInfo top(entry);
        QStringList candidates;
        if (top.isSymLink())
            continue;
        if (top.isFile())
            candidates << top.absoluteFilePath();
        else if (top.isDir()) {
            QDirIterator it(entry, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                if (!it.fileInfo().isSymLink())
                    candidates << it.filePath();
            }
        }
        for (const QString &path : std::as_const(candidates)) {
            if (path.contains(u'\n') || path.contains(u'\r')) {
                trace(QStringLiteral("Skipped a path with a line break: %1").arg(QString(path).replace(u'\n', QLatin1String("\\n"))));
                continue;
            }
            if (fat && QFileInfo(path).size() > kFatLimit) {
                trace(QStringLiteral("Skipped %1: the file is too large for the destination drive's format.").arg(path));
                continue;
            }
            if (!paths.contains(path))
                paths << path;
        }
    }
    if (paths.isEmpty()) {
        *why = emptySetText();
        return false;
    }
    mConsidered = paths.size();

    // The operation folder: the daemon's own, 0700, fresh for this run.
    const QString base = Paths::rooted(QStringLiteral("/var/lib/solvane/older-runs"));
    QDir().mkpath(base);
    ::chmod(QFile::encodeName(base).constData(), 0700);
    mFolder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/run-XXXXXX"));
    if (!mFolder->isValid()) {
        *why = SolvaneCoreOperationManager::operationFolderFailedText(mFolder->errorString());
        return false;
    }
    for (qsizetype i = 0, n = 0; i < paths.size(); i += kListSize, ++n) {
        const QString list = mFolder->path() + QStringLiteral("/File_%1").arg(n + 1);
        QFile f(list);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            *why = SolvaneCoreOperationManager::operationFolderFailedText(f.errorString());
            return false;
        }
        f.write((paths.mid(i, kListSize).join(u'\n') + u'\n').toUtf8());
        mLists << list;
    }
    mPasswordFile = std::make_shared<EngineSecretFile>(EngineArgumentTable::writeSecretFile(account->password().toUtf8()));
    mKeyFile = std::make_shared<EngineSecretFile>(EngineArgumentTable::writeSecretFile(account->privateKey().toUtf8()));

    // The destination, made from the drive down without following a link;
    // the profile's, as its restores run as the profile's user.
    mDestination = QDir::cleanPath(files.pathForApplicationFile(DaemonFileCode::LocalFolderForDestinationDrive) + mMpc);
    SafeFs::FolderOptions options;
    options.mode = 0700;
    if (::geteuid() == 0)
        options.owner = Processes::uidForUserName(mProfile);
    QString error;
    if (!SafeFs::makeFolders(mDrive, mDestination, options, &error).valid()) {
        *why = SolvaneCoreOperationManager::destinationEjectedText();
        trace(QStringLiteral("Could not make the destination folder: %1").arg(error));
        return false;
    }
    mIndex = std::make_unique<LocalSolvaneDBManager>(files.pathForApplicationFile(DaemonFileCode::LDBLocalFolder), mDrive,
                                                     mUser, mMpc, false);
    mExecutable = HVLocalizedString(QStringLiteral("ExecuterPathVorn"));
    if (!mExecutable.startsWith(u'/'))
        mExecutable = Paths::standardize(mExecutable);
    else
        mExecutable = Paths::standardize(mExecutable);
    mPort = account->port().startsWith(QLatin1String("--port=")) ? account->port().mid(7) : account->port();
    mServer = account->serverIP();
    mDefaultKey = account->isDefaultKeyAccount();
    return true;
}

void OlderLocalBackupController::begin()
{
    QString why;
    if (!prepare(&why)) {
        trace(QStringLiteral("Local backup of %1 not started: %2").arg(mUser, why));
        fail(why);
        return;
    }
    mStarted = QDateTime::currentDateTime();
    mStartTime = HVUtility::getSessionLogTime();
    send(QStringLiteral("Start"));
    send(QStringLiteral("BandwidthChanged"), QVariantList{QStringLiteral("Bandwidth"), 100});
    mTimer = new QTimer(this);
    mTimer->setInterval(kProgressIntervalMs);
    connect(mTimer, &QTimer::timeout, this, [this] { tick(); });
    mTimer->start();
    startNextList();
}

void OlderLocalBackupController::startNextList()
{
    if (mListIndex >= mLists.size()) {
        if (mFailed)
            fail(QString());
        else
            finish(QStringLiteral("Success"));
        return;
    }
    const int n = mListIndex + 1;
    OlderEngineCommandLine::Pieces p;
    p.run = OlderEngineCommandLine::Run::LocalBackup;
    p.restart = mListIndex > 0;
    p.executable = mExecutable;
    p.outFile = mFolder->path() + QStringLiteral("/OutData_%1.txt").arg(n);
    p.errorFile = mFolder->path() + QStringLiteral("/ErrorData_%1.txt").arg(n);
    p.bandwidthFile = mFolder->path() + QStringLiteral("/bandwidth");
    p.port = mPort;
    p.privateKeyFile = mKeyFile->path;
    p.passwordFile = mPasswordFile->path;
    p.defaultKey = mDefaultKey;
    p.cancelFile = mFolder->path() + QStringLiteral("/cancel");
    p.tempFolder = mFolder->path() + QStringLiteral("/temp");
    p.inputList = mLists.at(mListIndex);
    p.user = mUser;
    p.server = mServer;
    p.destination = mDestination;
    QDir().mkpath(p.tempFolder);
    QFile::remove(p.outFile);
    mOutputRead = 0;
    mPartialLine.clear();
    QStringList arguments = OlderEngineCommandLine::arguments(p);
    trace(QStringLiteral("Start engine 1 on list %1: %2").arg(n).arg(OlderEngineCommandLine::traced(arguments)));
    mProcess = new QProcess(this);
    mProcess->setProperty("outFile", p.outFile);
    mProcess->setProperty("errorFile", p.errorFile);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VORN_PASSWORD"));
    mProcess->setProcessEnvironment(env);
    mProcess->setStandardOutputFile(QProcess::nullDevice());
    mProcess->setStandardErrorFile(QProcess::nullDevice());
    connect(mProcess, &QProcess::finished, this, [this] { utilityEnded(); });
    connect(mProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            utilityEnded();
    });
    const QString program = arguments.takeFirst();
    mProcess->start(program, arguments);
}

void OlderLocalBackupController::readOutput()
{
    if (!mProcess)
        return;
    QFile out(mProcess->property("outFile").toString());
    if (!out.open(QIODevice::ReadOnly) || out.size() <= mOutputRead)
        return;
    out.seek(mOutputRead);
    const QByteArray bytes = out.readAll();
    mOutputRead += bytes.size();
    mPartialLine += bytes;
    const qsizetype end = mPartialLine.lastIndexOf('\n');
    if (end < 0)
        return;
    const QList<QByteArray> lines = mPartialLine.left(end).split('\n');
    mPartialLine.remove(0, end + 1);
    for (const QByteArray &raw : lines) {
        QVariantMap record = recordAttributes(QString::fromUtf8(raw));
        const QString name = record.value(QStringLiteral("fname")).toString();
        if (name.isEmpty())
            continue;
        const qint64 size = record.value(QStringLiteral("size")).toLongLong();
        const bool done = record.value(QStringLiteral("offset")).toLongLong() == size;
        if (!done)
            continue;
        const QString type = record.value(QStringLiteral("trf_type")).toString();
        if (type == QLatin1String("INCREMENTAL"))
            ++mIncremental;
        else if (type != QLatin1String("FILE IN SYNC"))
            ++mSucceeded;
        mBytes += size;
        LocalSolvaneDBManager::BackedUpFile file;
        file.filename = name;
        file.version = record.value(QStringLiteral("file_ver"), 1).toLongLong();
        file.checkSum = record.value(QStringLiteral("chk")).toString();
        file.folderID = record.value(QStringLiteral("folder_id")).toString();
        file.mpcName = record.value(QStringLiteral("mpc"), mMpc).toString();
        file.encFilename = record.value(QStringLiteral("enc_name")).toString();
        if (mIndex)
            mIndex->addBackedUpFile(file);
        mSessionLines << QStringLiteral(" %1 [%2] File: %3 File size: %4")
                             .arg(type, HVUtility::getSessionLogTime().toUpper(), name, QString::number(size));
        record.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Done"));
        record.insert(QStringLiteral("totalFileCount"), QString::number(mConsidered));
        mLastProgress = OlderJob::progressMessage(kOperation, QStringLiteral("InProgress"), mUser, record);
        mProgressSent = false;
    }
}

void OlderLocalBackupController::tick()
{
    if (mEnded)
        return;
    if (!mStopped && driveGone()) {
        trace(QStringLiteral("The destination drive %1 went away during the backup").arg(mDrive));
        mEjected = true;
        stopProcess({});
        return;
    }
    if (mPaused)
        return;
    readOutput();
    sendPendingProgress();
}

void OlderLocalBackupController::sendPendingProgress()
{
    // The first report goes at once, later ones at most every interval.
    if (mProgressSent || mLastProgress.isEmpty()
        || (mSinceProgress.isValid() && mSinceProgress.elapsed() < kProgressIntervalMs))
        return;
    UserDS::userDsObject()->sendData(mLastProgress, 0, QString(), mUser);
    mProgressSent = true;
    mSinceProgress.start();
}

void OlderLocalBackupController::utilityEnded()
{
    if (!mProcess || mEnded)
        return;
    readOutput();
    if (!mStopped)
        sendPendingProgress();
    QFile errors(mProcess->property("errorFile").toString());
    if (errors.open(QIODevice::ReadOnly))
        for (const QByteArray &line : errors.readAll().split('\n'))
            if (line.contains("ERROR:")) {
                ++mFailed;
                mErrorLines << QString::fromUtf8(line);
            }
    const int code = mProcess->exitStatus() == QProcess::NormalExit ? mProcess->exitCode() : -1;
    mProcess->deleteLater();
    mProcess = nullptr;
    if (mEjected) {
        fail(ejectedText());
        return;
    }
    if (mStopped) {
        finish(QStringLiteral("Cancel"));
        return;
    }
    if (code != 0 && driveGone()) {
        fail(ejectedText());
        return;
    }
    if (code != 0 && mFailed == 0) {
        fail(QStringLiteral("The backup utility ended with error code %1.").arg(code));
        return;
    }
    ++mListIndex;
    startNextList();
}

bool OlderLocalBackupController::driveGone() const
{
    // A lazily unmounted drive leaves its empty mount folder behind.
    return !HVUtility::isVolume(mDrive) || !QFileInfo(mDestination).isDir();
}

void OlderLocalBackupController::stopProcess(const QVariantMap &request)
{
    if (mEnded || mStopped)
        return;
    mStopped = true;
    if (request.contains(QStringLiteral("isDiskEjectedWhileBackupIsInProgress")))
        mEjected = true;
    if (mProcess && mProcess->state() != QProcess::NotRunning) {
        ::kill(pid_t(mProcess->processId()), SIGCONT);
        mProcess->terminate();
        return;
    }
    if (mEjected)
        fail(ejectedText());
    else
        finish(QStringLiteral("Cancel"));
}

void OlderLocalBackupController::pauseProcess()
{
    if (mEnded || mPaused)
        return;
    mPaused = true;
    if (mProcess && mProcess->state() == QProcess::Running)
        ::kill(pid_t(mProcess->processId()), SIGSTOP);
}

void OlderLocalBackupController::resumeProcess()
{
    if (mEnded || !mPaused)
        return;
    mPaused = false;
    if (mProcess && mProcess->state() == QProcess::Running)
        ::kill(pid_t(mProcess->processId()), SIGCONT);
    send(QStringLiteral("Resume"));
}
