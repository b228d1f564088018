#include "utility/ShellTask.h"
#include "platform/ProcessStarts.h"

#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/ZipArchive.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// ---- ShellTask --------------------------------------------------------------

std::unique_ptr<QProcess> ShellTask::taskForShellCommand(const QString &command)
{
    auto p = std::make_unique<QProcess>();
    p->setProgram(QStringLiteral("/bin/sh"));
    p->setArguments({QStringLiteral("-c"), command});
    p->setStandardInputFile(QProcess::nullDevice());
    return p;
}

QString ShellTask::executeShellCommandSynchronously(const QString &command)
{
    auto p = taskForShellCommand(command);
    p->setProcessChannelMode(QProcess::MergedChannels);
    if (!ProcessStarts::start(QStringLiteral("shell command"), *p, false))
        return QString();
    if (!p->waitForStarted())
        return QString();
    p->waitForFinished(-1);
    const QByteArray out = p->readAll();
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(out);
    if (decoder.hasError())
        return QString();
    return text.isNull() ? QString(QLatin1String("")) : text;
}

bool ShellTask::executeShellCommandAsynchronously(const QString &command)
{
    auto p = taskForShellCommand(command);
    return ProcessStarts::startDetached(QStringLiteral("shell command"), *p, false, nullptr);
}

// ---- Process table -----------------------------------------------------------

static bool sameShortName(const QString &comm, const QString &name)
{
    // The kernel keeps 15 characters of a command name.
    return comm == name.left(15);
}

int GetAllPIDsForProcessName(const QString &name, pid_t *pids, size_t capacity, size_t *count, int *error)
{
    if (name.isEmpty() || !pids || capacity == 0 || !count)
        return -2;
    *count = 0;
    if (!QFileInfo(QStringLiteral("/proc/self")).exists()) {
        if (error)
            *error = ENOENT;
        return -3;
    }
    bool overflow = false;
    for (qint64 pid : Processes::allPids()) {
        const auto info = Processes::info(pid);
        if (!info || !sameShortName(info->comm, name))
            continue;
        if (*count >= capacity) {
            overflow = true;
            break;
        }
        pids[(*count)++] = pid_t(pid);
    }
    if (overflow)
        return -5;
    return *count > 0 ? 0 : -1;
}

pid_t GetPIDForProcessName(const QString &name)
{
    pid_t pids[2];
    size_t count = 0;
    if (GetAllPIDsForProcessName(name, pids, 2, &count) != 0 || count != 1)
        return -1;
    return pids[0];
}

int processIDsForUserName(const QString &name, const QString &userName)
{
    const auto uid = Processes::uidForUserName(userName);
    if (!uid || name.isEmpty())
        return 0;
    int n = 0;
    for (const auto &p : Processes::all())
        if (p.euid == *uid && !p.exe.isEmpty() && QFileInfo(p.exe).fileName() == name)
            ++n;
    return n;
}

int processIDsForUserNameInThisRoot(const QString &name, const QString &userName)
{
    const QString root = Paths::root();
    if (root.isEmpty())
        return processIDsForUserName(name, userName);
    const auto uid = Processes::uidForUserName(userName);
    if (!uid || name.isEmpty())
        return 0;
    int n = 0;
    for (const auto &p : Processes::all())
        if (p.euid == *uid && !p.exe.isEmpty() && QFileInfo(p.exe).fileName() == name
            && QDir::cleanPath(Processes::environmentValue(p.pid, "SOLVANE_ROOT")) == root)
            ++n;
    return n;
}

QList<qint64> processIDsForName(const QString &name)
{
    const QString console = HVUtility::currentConsoleUserName();
    const auto uid = Processes::uidForUserName(console);
    if (console.isEmpty() || !uid)
        return {-1};
    QList<qint64> found;
    for (const auto &p : Processes::all())
        if (p.uid == *uid && sameShortName(p.comm, name))
            found << p.pid;
    return found;
}

QString fullNameForPID(qint64 pid)
{
    const auto info = Processes::info(pid);
    if (!info || info->exe.isEmpty())
        return QString();
    return QFileInfo(info->exe).fileName();
}

// ---- Workspace ---------------------------------------------------------------

QString Workspace::executeAppleScriptFromFile(const QString &path)
{
    return QStringLiteral("Scripts cannot be run on this system: %1").arg(path);
}

QList<qint64> Workspace::getAllProcessIDsWithName(const QString &name)
{
    QList<qint64> found;
    if (name.isEmpty())
        return found;
    for (const auto &p : Processes::all()) {
        const QString line = QStringLiteral("%1 %2 %3")
                                 .arg(p.pid)
                                 .arg(p.arguments.isEmpty() ? QStringLiteral("[%1]").arg(p.comm) : p.arguments.join(QLatin1Char(' ')),
                                      Processes::userNameForUid(p.euid));
        if (line.contains(name))
            found << p.pid;
    }
    return found;
}

int Workspace::killAllProcessesWithName(const QString &name)
{
    const uid_t me = geteuid();
    int signalled = 0;
    for (qint64 pid : getAllProcessIDsWithName(name)) {
        if (pid == getpid())
            continue;
        const std::optional<uid_t> owner = me == 0 ? std::nullopt : std::optional<uid_t>(me);
        if (Processes::signalChecked(pid, name, SIGKILL, owner))
            ++signalled;
    }
    return signalled;
}

// ---- Lock files ----------------------------------------------------------------

bool ChildLockfile(const QString &path, struct flock *lock, int *fd)
{
    if (!lock || !fd)
        return false;
    lock->l_type = F_WRLCK;
    lock->l_whence = SEEK_SET;
    lock->l_start = 0;
    lock->l_len = 0;
    lock->l_pid = getpid();
    // Never through a link, never waiting on a FIFO, and only a regular
    // file of the caller's own with one name: whoever can write the folder
    // cannot hand the caller someone else's file to lock or truncate.
    *fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                 0600);
    if (*fd < 0)
        return false;
    struct stat st {};
    if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        ::close(*fd);
        *fd = -1;
        return false;
    }
    return ::fcntl(*fd, F_SETLK, lock) == 0;
}

int cleanuplockfiles(struct flock *lock, int *fd)
{
    if (!fd || *fd == -1)
        return -1;
    if (lock) {
        lock->l_type = F_UNLCK;
        ::fcntl(*fd, F_SETLK, lock);
    }
    ::close(*fd);
    *fd = -1;
    return 1;
}

// ---- Text comparison -------------------------------------------------------------

int RangeCompare::CompareString(const QString &receiver, const QString &other, int n)
{
    if (n < 0 || receiver.size() < n || other.size() < n)
        return -1;
    return QStringView(receiver).left(n) == QStringView(other).left(n) ? 0 : -1;
}

bool RangeCompare::RPathCompare(const QString &receiver, const QString &other)
{
    if (receiver.size() != other.size())
        return false;
    for (qsizetype i = receiver.size() - 1; i >= 0; --i)
        if (receiver[i] != other[i])
            return false;
    return true;
}

bool RangeCompare::CompareInEnd(const QString &receiver, const QString &suffix)
{
    return suffix.size() <= receiver.size() && receiver.endsWith(suffix);
}

// ---- Archive helper ------------------------------------------------------------------

namespace {

std::mutex gArchiveMutex;

QString archiveLog()
{
    return HVLocalizedString(QStringLiteral("ArchiveHelperLogFilePath"));
}

void logSuccess(const QString &text) { ClientHVLogger::logSuccessToFile(archiveLog(), text); }
void logError(const QString &text) { ClientHVLogger::logErrorToFile(archiveLog(), text); }

int checkAccess(const QString &path, bool isDirectory)
{
    const QFileInfo fi(path);
    if (isDirectory) {
        if (!fi.isDir()) {
            logError(QStringLiteral("Requested directory at path [%1] does not exists").arg(path));
            return 4;
        }
        if (::access(QFile::encodeName(path).constData(), W_OK) != 0) {
            logError(QStringLiteral("Requested directory at path [%1] is not writeable").arg(path));
            return 5;
        }
        return 0;
    }
    if (!fi.exists()) {
        logError(QStringLiteral("Requested file at path [%1] does not exists").arg(path));
        return 1;
    }
    if (::access(QFile::encodeName(path).constData(), R_OK) != 0) {
        logError(QStringLiteral("Requested file at path [%1] is not readable").arg(path));
        return 2;
    }
    // Deleting needs write access to the folder that holds it.
    if (::access(QFile::encodeName(fi.absolutePath()).constData(), W_OK) != 0) {
        logError(QStringLiteral("Requested file at path [%1] is not deletable").arg(path));
        return 3;
    }
    return 0;
}

} // namespace

int ArchiveHelper::checkFileAcessStatus(const QString &path, bool isDirectory)
{
    return checkAccess(path, isDirectory);
}

void ArchiveHelper::isFileExists(bool *exists, bool *readable, const QString &filePath)
{
    const int status = checkAccess(filePath, false);
    if (exists)
        *exists = *exists && status != 1;
    if (readable)
        *readable = *readable && status != 2;
}

void ArchiveHelper::isDirExists(bool *exists, bool *writable, const QString &filePath)
{
    const int status = checkAccess(filePath, true);
    if (exists)
        *exists = *exists && status != 4;
    if (writable)
        *writable = *writable && status != 5;
}

bool ArchiveHelper::uncompressFile(const QString &zipFile, const QString &pathToUnzip)
{
    std::lock_guard<std::mutex> lock(gArchiveMutex);
    bool zipExists = true, zipReadable = true, dirExists = true, dirWritable = true;
    isFileExists(&zipExists, &zipReadable, zipFile);
    QDir().mkpath(pathToUnzip);
    isDirExists(&dirExists, &dirWritable, pathToUnzip);
    if (!(zipExists && zipReadable && dirExists && dirWritable)) {
        logError(QStringLiteral("Failed to uncompress file from path [%1] to [%2]. Due to the flags: [isZipFileExists = %3], "
                                "[isZipFileReadable = %4], [v = %5], [isDirectoryWriteable = %6]")
                     .arg(zipFile, pathToUnzip).arg(zipExists).arg(zipReadable).arg(dirExists).arg(dirWritable));
        return false;
    }
    logSuccess(QStringLiteral("Uncompressing file from path [%1] to [%2]").arg(zipFile, pathToUnzip));
    QString error;
    const bool ok = ZipArchive::extract(zipFile, pathToUnzip, &error);
    if (!ok)
        logError(error);
    return ok;
}

bool ArchiveHelper::compressFile(const QString &source, const QString &pathToZipFile)
{
    std::lock_guard<std::mutex> lock(gArchiveMutex);
    bool srcExists = true, srcReadable = true, dirExists = true, dirWritable = true;
    isFileExists(&srcExists, &srcReadable, source);
    isDirExists(&dirExists, &dirWritable, QFileInfo(pathToZipFile).absolutePath());
    if (!(srcExists && srcReadable && dirExists && dirWritable)) {
        logError(QStringLiteral("Failed to compress file from path [%1] to [%2]. Due to the flags: [isZipFileExists = %3], "
                                "[isZipFileReadable = %4], [v = %5], [isDirectoryWriteable = %6]")
                     .arg(source, pathToZipFile).arg(srcExists).arg(srcReadable).arg(dirExists).arg(dirWritable));
        return false;
    }
    logSuccess(QStringLiteral("Compressing file from path [%1] to [%2]").arg(source, pathToZipFile));
    QString error;
    const bool ok = ZipArchive::compress(source, pathToZipFile, &error);
    if (!ok)
        logError(error);
    return ok;
}

bool ArchiveHelper::deleteFile(const QString &path)
{
    std::lock_guard<std::mutex> lock(gArchiveMutex);
    bool exists = true, readable = true;
    isFileExists(&exists, &readable, path);
    if (!(exists && readable)) {
        logError(QStringLiteral("Failed to delete file at path [%1]").arg(path));
        return false;
    }
    logSuccess(QStringLiteral("Deleting file at path [%1]").arg(path));
    HVUtility::removeFile(path);
    return !QFileInfo::exists(path);
}
