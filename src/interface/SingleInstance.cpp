/*
 * Lets one instance per user run, with a lock file deciding who is first and a local socket
 * carrying the request to come forward. claim() tries the lock: the winner listens on the socket
 * and emits raiseRequested() when a later start writes to it, while the loser sends that message
 * and reports AlreadyRunning. Both paths come from runtimeFolder(), so every start must arrive at
 * the same folder to meet the others. Without a private folder or a usable lock the program runs
 * unchecked.
 */
#include "SingleInstance.h"

#include "platform/Paths.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Puts the effective user id in place of "%@": for user 1000 a value like "/run/user/%@/app.lock"
// becomes "/run/user/1000/app.lock".
QString forThisUser(const QString &key)
{
    return Paths::standardize(HVLocalizedString(key).replace(QStringLiteral("%@"), QString::number(::geteuid())));
}

// The folder exists (made when missing), belongs to this user and is
// closed to group and others.
bool privateFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    // lstat() does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR
    // test below. mkdir() makes one level only, and the second lstat() fills st for the new
    // folder.
    if (::lstat(path.constData(), &st) != 0) {
        if (::mkdir(path.constData(), 0700) != 0 || ::lstat(path.constData(), &st) != 0)
            return false;
    }
    // Mode 0700 passes; 0755 leaves 0055 under the mask and is refused.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

const QByteArray kRaise = "raise\n";
} // namespace

SingleInstance::Kind SingleInstance::application()
{
    return {QStringLiteral("ApplicationInstanceLockFile"), QStringLiteral("ApplicationInstanceSocket"),
            QStringLiteral("Solvane"),
            [](const QString &line) { HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true); }};
}

SingleInstance::Kind SingleInstance::monitor()
{
    return {QStringLiteral("MonitorInstanceLockFile"), QStringLiteral("MonitorInstanceSocket"),
            QStringLiteral("The monitor"), [](const QString &line) { HVLogger::logMonitorTrace(line); }};
}

SingleInstance::SingleInstance(Kind kind, QObject *parent)
    : QObject(parent)
    , mKind(std::move(kind))
{
}

void SingleInstance::trace(const QString &line) const
{
    // Calling an empty std::function would throw.
    if (mKind.trace)
        mKind.trace(line);
}

SingleInstance::~SingleInstance()
{
    // The lock needs no step here: destroying mLock unlocks it.
    if (mServer)
        mServer->close();
}

// The socket closes before the lock is freed. In the other order a new instance could already be
// listening at the same path, and closing the old server would then remove the new one's socket
// file.
void SingleInstance::release()
{
    if (mServer)
        mServer->close();
    if (mLock)
        mLock->unlock();
    mLock.reset();
}

QString SingleInstance::runtimeFolder() const
{
    // The session's runtime folder, when the session manager gave one.
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (xdg.startsWith(QLatin1Char('/'))) {
        const QString folder = Paths::rooted(Paths::standardize(xdg));
        struct stat st {};
        // The lstat() comes first because privateFolder() would create a missing folder, and the
        // session's folder is only used when it already exists.
        if (::lstat(QFile::encodeName(folder).constData(), &st) == 0 && privateFolder(folder))
            return folder;
    }
    // The folder of the settings (the user's runtime folder), when it is
    // there or can be made.
    const QString configured = QFileInfo(forThisUser(mKind.lockKey)).path();
    if (privateFolder(configured))
        return configured;
    // A user without a login session (started through su, sudo -u or a
    // service manager) has no runtime folder: a private folder of the
    // user's own cache serves instead, so that the check still holds.
    const QString home = Paths::homeFolder(Paths::currentUserName());
    if (home.isEmpty())
        return QString();
    const QString cache = home + QStringLiteral("/.cache");
    // Makes the parent folders, since privateFolder() creates just the last level.
    QDir().mkpath(cache);
    const QString own = cache + QStringLiteral("/Solvane");
    return privateFolder(own) ? own : QString();
}

QString SingleInstance::lockPath() const
{
    // Only the file name of the configured path is kept; its folder counts merely as one candidate
    // in runtimeFolder().
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : folder + u'/' + QFileInfo(forThisUser(mKind.lockKey)).fileName();
}

QString SingleInstance::socketPath() const
{
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : folder + u'/' + QFileInfo(forThisUser(mKind.socketKey)).fileName();
}

SingleInstance::Claim SingleInstance::claim()
{
    const QString lock = lockPath();
    if (lock.isEmpty()) {
        trace(QStringLiteral("No runtime folder private to this user; running without the single-instance check"));
        return Claim::Unavailable;
    }
    mLock = std::make_unique<QLockFile>(lock);
    // Zero means that age never makes a lock stale. With the default of 30 seconds, a long-running
    // instance could lose its lock to a later start.
    mLock->setStaleLockTime(0);
    if (!mLock->tryLock(0)) {
        // Only LockFailedError means that another instance holds the lock. Other errors, such as
        // missing permission, must not keep the program from starting.
        if (mLock->error() != QLockFile::LockFailedError) {
            trace(QStringLiteral("Instance lock %1 cannot be taken; running without the single-instance check").arg(lock));
            return Claim::Unavailable;
        }
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        // Connecting and writing each wait up to 3 seconds. The answer is AlreadyRunning even if
        // the connection fails, because the lock alone decides.
        if (socket.waitForConnected(3000)) {
            socket.write(kRaise);
            socket.waitForBytesWritten(3000);
            socket.disconnectFromServer();
        }
        trace(QStringLiteral("%1 already runs for this user; asked it to come to the front").arg(mKind.name));
        return Claim::AlreadyRunning;
    }
    mServer = new QLocalServer(this);
    mServer->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crashed instance would make listen() fail. Only the lock's holder
    // reaches this line, so no running instance's socket is removed. If listening still fails,
    // this instance stays First but cannot be asked to come forward.
    QLocalServer::removeServer(socketPath());
    if (!mServer->listen(socketPath()))
        trace(QStringLiteral("Instance socket %1: %2").arg(socketPath(), mServer->errorString()));
    connect(mServer, &QLocalServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket *peer = mServer->nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains("raise"))
                    emit raiseRequested();
                peer->disconnectFromServer();
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    return Claim::First;
}
