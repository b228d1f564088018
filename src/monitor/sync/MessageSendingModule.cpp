/*
 * Carries JSON messages between two local processes over Unix sockets. An outgoing message is
 * framed on the caller's thread and queued to a worker thread, where deliverFrame() opens a
 * connection for that one frame; the outcome returns through the application object as sent().
 * Incoming connections are handled on the module's own thread, and bytes stay in the socket's
 * buffer until a whole frame is there. setupConnection() comes before any send, since it stores
 * the names that address and sign a message. The held folder must outlive the listening server,
 * because the socket is removed through it.
 */
#include "monitor/sync/MessageSendingModule.h"

#include "platform/SocketFolder.h"

#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "platform/Paths.h"
#include "platform/PeerCredentials.h"
#include "platform/SafeFs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace monitor {

namespace {

// Comparing with a filled optional makes a lookup that yields no owner count as a stranger.
bool peerIsUs(int fd)
{
    return PeerCredentials::ownerOfUnixPeer(fd) == std::optional<uid_t>(::getuid());
}

// Has no behaviour of its own: it lives on the worker thread, so that calls queued to it run there
// one after another.
class Sender : public QObject {
public:
    using QObject::QObject;
};

} // namespace

// Blocks while connecting and sending, so it belongs on the worker thread. True means the kernel
// took every byte, not that the peer has read them.
bool deliverFrame(const QString &path, const QByteArray &frame, int timeoutMs)
{
    // A socket in a deep folder is reached through the folder held open.
    const QFileInfo info(path);
    const SocketFolder folder(info.path());
    const QByteArray name = QFile::encodeName(folder.pathFor(info.fileName()));
    if (name.isEmpty())
        return false;
    struct sockaddr_un address {};
    // An equal size is refused too, which leaves room for the closing zero byte supplied by the
    // cleared struct. On Linux sun_path holds 108 bytes, so 107 is the longest name.
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // 1500 ms splits into 1 s and 500000 µs. On Linux this send time-out also bounds connect() on
    // a Unix socket.
    struct timeval tv {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The peer's owner is checked before the first byte goes out, so another user's listener
    // receives nothing.
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 && peerIsUs(fd);
    qsizetype done = 0;
    while (ok && done < frame.size()) {
        // One call may take only part of the frame, hence the running offset. MSG_NOSIGNAL turns a
        // peer that hung up into an error return; without it SIGPIPE could end the process.
        const ssize_t n = ::send(fd, frame.constData() + done, size_t(frame.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ::close(fd);
    return ok;
}

MessageSendingModule::MessageSendingModule(QObject *parent) : QObject(parent)
{
    // Created without a parent, since Qt does not move an object that has one to another thread;
    // the finished signal disposes of it instead.
    mSender = new Sender;
    mSender->moveToThread(&mSenderThread);
    connect(&mSenderThread, &QThread::finished, mSender, &QObject::deleteLater);
    mSenderThread.start();
}

MessageSendingModule::~MessageSendingModule()
{
    // Queued behind the sends already asked for, so that they go out first.
    QMetaObject::invokeMethod(mSender, [thread = &mSenderThread] { thread->quit(); });
    // Blocks until the queued sends are through, so destroying the module can take as long as
    // their time-outs.
    mSenderThread.wait();
    if (mServer) {
        // Read before close(), which clears the server's name.
        const QString path = mServer->fullServerName();
        mServer->close();
        QFile::remove(path);
    }
    mFolder.reset();
}

QString MessageSendingModule::channelFolder()
{
    // Without a session's runtime folder, a folder of our own in the
    // temporary folder serves; every level made there must be ours and
    // private, since any local user may have made one of that name first.
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The base is taken as existing, and the levels below it are made or checked. With the
    // temporary folder /tmp and uid 1000, the base is /tmp and solvane-1000 is one of those
    // levels.
    QString runtime = base;
    if (!QDir::isAbsolutePath(base) || !QFileInfo(base).isDir()) {
        base = QDir::tempPath();
        runtime = base + QStringLiteral("/solvane-%1").arg(::getuid());
    }
    const QString folder = runtime + u'/' + HVLocalizedString(QStringLiteral("SyncChannelFolder"));
    QString error;
    if (!SafeFs::makeOwnFolders(base, folder, &error)) {
        HVLogger::logMonitorTrace(QStringLiteral("Sync channel folder refused: %1").arg(error));
        return QString();
    }
    return folder;
}

QString MessageSendingModule::monitorName()
{
    return QStringLiteral("SyncMD%1%2").arg(HVUtility::machineID(), Paths::currentUserName());
}

QString MessageSendingModule::helperName()
{
    return QStringLiteral("SyncDM%1%2").arg(HVUtility::machineID(), Paths::currentUserName());
}

bool MessageSendingModule::setupConnection(const QString &localName, const QString &remoteName)
{
    // The names are stored before anything can fail, so sending still has its addresses when
    // listening does not work.
    mLocal = localName;
    mRemote = remoteName;
    delete mServer;
    mServer = nullptr;
    mFolder.reset();
    const QString folder = channelFolder();
    if (folder.isEmpty() || localName.isEmpty() || localName.contains(u'/'))
        return false;
    // Held open while the socket listens: a deep folder's socket is bound,
    // and removed at the end, through it.
    mFolder = std::make_unique<SocketFolder>(folder);
    const QString path = mFolder->pathFor(localName);
    if (path.isEmpty()) {
        HVLogger::logMonitorTrace(QStringLiteral("Sync channel not listening: no usable socket path in %1").arg(folder));
        mFolder.reset();
        return false;
    }
    // A socket file left by a process that ended abruptly would make listen() fail with the
    // address in use.
    QLocalServer::removeServer(path);
    mServer = new QLocalServer(this);
    mServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!mServer->listen(path)) {
        HVLogger::logMonitorTrace(QStringLiteral("Sync channel not listening: %1").arg(mServer->errorString()));
        delete mServer;
        mServer = nullptr;
        return false;
    }
    connect(mServer, &QLocalServer::newConnection, this, &MessageSendingModule::accept);
    return true;
}

bool MessageSendingModule::isListening() const
{
    return mServer && mServer->isListening();
}

void MessageSendingModule::accept()
{
    while (QLocalSocket *socket = mServer->nextPendingConnection()) {
        if (!peerIsUs(int(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Data that came in before readyRead was connected raises no further signal, so it is read
        // here at once.
        readFrom(socket);
    }
}

// Takes as many whole frames as the buffer holds. The length is only peeked at, so a partial frame
// stays untouched: a 20-byte body needs 28 bytes, and with 12 present the method returns and waits
// for the next readyRead.
void MessageSendingModule::readFrom(QLocalSocket *socket)
{
    while (socket->bytesAvailable() >= 8) {
        QByteArray head = socket->peek(8);
        const quint64 length = qFromLittleEndian<quint64>(head.constData());
        // Tested before 8 is added and the value converted to a signed type, so an absurd length
        // cannot overflow the sum below.
        if (length > quint64(kMaxMessageBytes)) {
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < qint64(8 + length))
            return;
        socket->read(8);
        const QJsonDocument document = QJsonDocument::fromJson(socket->read(qint64(length)));
        // Text that is not JSON, or not an array of four, is dropped without closing the
        // connection; the next frame is still read.
        if (document.isArray() && document.array().size() == 4)
            emit didReceiveIPCMessage(document.array());
    }
}

QByteArray MessageSendingModule::frame(const QJsonArray &array)
{
    const QByteArray body = QJsonDocument(array).toJson(QJsonDocument::Compact);
    QByteArray head(8, '\0');
    // A body of 300 bytes gets the header bytes 2C 01 followed by six zeros.
    qToLittleEndian<quint64>(quint64(body.size()), head.data());
    return head + body;
}

void MessageSendingModule::sendIPCMessage(const QJsonValue &message, int type)
{
    const QJsonArray array{message, QString::number(type), mLocal, mRemote};
    const QByteArray bytes = frame(array);
    // The limit covers the body alone, as in readFrom(), so the 8 header bytes are taken off.
    if (bytes.size() - 8 > kMaxMessageBytes)
        return;
    const QString folder = channelFolder();
    // An unusable path becomes empty and is queued all the same, so its failure is reported in
    // turn with the other sends.
    const QString path = folder.isEmpty() || mRemote.contains(u'/') ? QString() : folder + u'/' + mRemote;
    QPointer<MessageSendingModule> self(this);
    QMetaObject::invokeMethod(mSender, [self, path, bytes, type] {
        const bool delivered = !path.isEmpty() && deliverFrame(path, bytes, kSendTimeoutMs);
        // The worker never touches the module itself: the pointer is tested and used back on the
        // application's thread, as the module may be gone by then.
        QMetaObject::invokeMethod(qApp, [self, type, delivered] {
            if (self)
                emit self->sent(type, delivered);
        });
    });
}

} // namespace monitor
