/*
 * Keeps one running instance per user by a lock file, and gives its holder a local socket on which
 * later starts ask it to come forward. claim() settles the role: the first start keeps the lock in
 * mLock and listens, a later one sends "raise" and gets AlreadyRunning. If the folder or lock
 * cannot be used it returns Unavailable, and the caller may run unchecked.
 */
#include "SingleInstance.h"

#include "platform/Paths.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace {
void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

QString forThisUser(const char *key)
{
    return Paths::standardize(HVLocalizedString(QString::fromLatin1(key)).replace(QStringLiteral("%@"),
                                                                                  QString::number(::geteuid())));
}

// The folder exists (made when missing), belongs to this user and is
// closed to group and others.
bool privateFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test below. After mkdir it runs again to fill st for those tests.
    if (::lstat(path.constData(), &st) != 0) {
        if (::mkdir(path.constData(), 0700) != 0 || ::lstat(path.constData(), &st) != 0)
            return false;
    }
    // Mode 0700 passes; 0750 leaves 0050 under the mask and is refused.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

const QByteArray kRaise = "raise\n";
} // namespace

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{
}

SingleInstance::~SingleInstance()
{
    if (mServer)
        mServer->close();
}

QString SingleInstance::lockPath()
{
    return forThisUser("ApplicationInstanceLockFile");
}

QString SingleInstance::socketPath()
{
    return forThisUser("ApplicationInstanceSocket");
}

SingleInstance::Claim SingleInstance::claim()
{
    const QString lock = lockPath();
    if (!privateFolder(QFileInfo(lock).path())) {
        trace(QStringLiteral("Runtime folder %1 is not private to this user; running without the single-instance check")
                  .arg(QFileInfo(lock).path()));
        return Claim::Unavailable;
    }
    mLock = std::make_unique<QLockFile>(lock);
    // With 0 a lock never goes stale by age, however long its holder runs.
    mLock->setStaleLockTime(0);
    if (!mLock->tryLock(0)) {
        // LockFailedError means another process holds the lock; other errors say nothing about a
        // second instance.
        if (mLock->error() != QLockFile::LockFailedError) {
            trace(QStringLiteral("Instance lock %1 cannot be taken; running without the single-instance check").arg(lock));
            return Claim::Unavailable;
        }
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(3000)) {
            socket.write(kRaise);
            socket.waitForBytesWritten(3000);
            socket.disconnectFromServer();
        }
        trace(QStringLiteral("Solvane already runs for this user; asked it to come to the front"));
        return Claim::AlreadyRunning;
    }
    mServer = new QLocalServer(this);
    mServer->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crash would make listen() fail. Removing it must wait until the lock
    // is held, or it would cut off a running instance.
    QLocalServer::removeServer(socketPath());
    if (!mServer->listen(socketPath()))
        trace(QStringLiteral("Instance socket %1: %2").arg(socketPath(), mServer->errorString()));
    connect(mServer, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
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
