#include "operations/RestoreAsUser.h"

#include "logging/HVBackupProgressLogger.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace RestoreAsUser {

namespace {

void trace(HVBackupProgressLogger &logger, const QString &message)
{
    logger.logInteractiveTrace(QStringLiteral("[Restore] ") + message, true);
}

// Hands one entry of a root-only folder to the user without following a
// link in its place.
bool handToUser(int folder, const QByteArray &name, const Processes::Identity &identity, mode_t mode, bool directory)
{
    const int fd = ::openat(folder, name.constData(),
                            (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fchown(fd, identity.uid, identity.gid) == 0 && ::fchmod(fd, mode) == 0;
    ::close(fd);
    return ok;
}

EngineSecretFile writeForUser(const Processes::Identity &identity, const QByteArray &secret,
                              HVBackupProgressLogger &logger)
{
    EngineSecretFile file = EngineArgumentTable::writeSecretFile(secret);
    if (file.path.isEmpty())
        return file;
    // "<base>/<fresh folder>/<file>": the base and the fresh folder are
    // root's and nobody else can write them, so nothing can be swapped in
    // while they are handed on.
    const QFileInfo info(file.path);
    const QString folder = info.path();
    const QString base = QFileInfo(folder).path();
    const QByteArray baseName = QFile::encodeName(base);
    const int baseFd = ::open(baseName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    bool ok = baseFd >= 0 && ::fstat(baseFd, &st) == 0 && st.st_uid == 0 && (st.st_mode & 022) == 0;
    // Others pass through the base to their own folder; they cannot list
    // it, and every folder in it is its owner's alone. The daemon gives the
    // base that mode when it starts; it is never changed while runs read
    // their secrets, so a base that does not let the user through is an
    // error here, not something to mend.
    if (ok && (st.st_mode & S_IXOTH) == 0) {
        trace(logger,
              QStringLiteral("The secrets folder %1 does not let other users through to their own folders").arg(base));
        ok = false;
    }
    int folderFd = -1;
    if (ok) {
        folderFd = ::openat(baseFd, QFile::encodeName(QFileInfo(folder).fileName()).constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ok = folderFd >= 0 && handToUser(folderFd, QFile::encodeName(info.fileName()), identity, 0600, false)
             && ::fchown(folderFd, identity.uid, identity.gid) == 0 && ::fchmod(folderFd, 0700) == 0;
    }
    if (folderFd >= 0)
        ::close(folderFd);
    if (baseFd >= 0)
        ::close(baseFd);
    if (!ok) {
        trace(logger,
              QStringLiteral("Could not hand a secret file to %1; the option goes without a value").arg(identity.name));
        // The holder deletes the file and its folder.
        return {};
    }
    return file;
}

} // namespace

QString noLocalUserText(const QString &profile, Operation operation)
{
    const QString what = operation == Operation::Backup ? QStringLiteral("backup") : QStringLiteral("restore");
    return QStringLiteral("Unable to continue the %1 operation. \nReason: \"%2\" is not a user of this computer, so the "
                          "%1 cannot run with that user's permissions.")
        .arg(what, profile);
}

bool identityForProfile(const QString &profile, std::optional<Processes::Identity> *identity, QString *error,
                        Operation operation)
{
    const std::optional<Processes::Identity> user = Processes::identityOfUser(profile);
    if (!user) {
        *error = noLocalUserText(profile, operation);
        return false;
    }
    if (user->uid == 0)
        identity->reset();
    else
        *identity = user;
    return true;
}

bool mayWriteInto(const std::optional<Processes::Identity> &identity, const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (!identity)
        return ::access(path.constData(), W_OK | X_OK) == 0;
    // Only calls that are safe after fork() in the child: it takes on the
    // user's ids, asks, and exits.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (!Processes::takeOnIdentityInChild(*identity))
            ::_exit(2);
        ::_exit(::access(path.constData(), W_OK | X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

EngineSecretWriter secretWriterFor(const std::optional<Processes::Identity> &identity, HVBackupProgressLogger &logger)
{
    // Root's own profile: root's own writer, never an empty one that a
    // caller would call.
    if (!identity)
        return [](const QByteArray &secret) { return EngineArgumentTable::writeSecretFile(secret); };
    const Processes::Identity user = *identity;
    return [user, log = &logger](const QByteArray &secret) { return writeForUser(user, secret, *log); };
}

} // namespace RestoreAsUser
