#pragma once
// The channel between the monitor and the sync helper. Each side listens on
// a Unix socket of its own in the user's private channel folder
// ($XDG_RUNTIME_DIR/solvane-sync, 0700): the monitor's is named "SyncMD"
// followed by the machine id and the login name, the helper's "SyncDM" and
// the same. A message is the array [message, type as decimal text, sender
// name, receiver name] as compact JSON after its length (8 bytes,
// little-endian); longer than 1 MiB ends the connection. Only a peer of the
// same uid (SO_PEERCRED) is heard or spoken to. Sends run one at a time on
// a worker thread, each bounded by 3 s; a message to a side that does not
// listen is dropped.
#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <memory>

class QLocalServer;
class SocketFolder;
class QLocalSocket;

namespace monitor {

class MessageSendingModule : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxMessageBytes = 1 << 20;
    static constexpr int kSendTimeoutMs = 3000;

    explicit MessageSendingModule(QObject *parent = nullptr);
    ~MessageSendingModule() override;

    // The user's channel folder, made private when missing; empty when it
    // cannot be made ours.
    static QString channelFolder();
    // "SyncMD"/"SyncDM" + machine id + login name.
    static QString monitorName();
    static QString helperName();

    // Starts listening under the local name; false when it cannot.
    bool setupConnection(const QString &localName, const QString &remoteName);
    bool isListening() const;
    QString localHost() const { return mLocal; }
    QString remoteHost() const { return mRemote; }

    void sendIPCMessage(const QJsonValue &message, int type);

    // Framing (exposed for the tests and the helper's stand-in).
    static QByteArray frame(const QJsonArray &array);

signals:
    // One message from a peer of the same uid, on the module's thread.
    void didReceiveIPCMessage(const QJsonArray &message);
    // A send finished (delivered or dropped), in order.
    void sent(int type, bool delivered);

private:
    void accept();
    void readFrom(QLocalSocket *socket);

    QString mLocal;
    QString mRemote;
    QLocalServer *mServer = nullptr;
    std::unique_ptr<SocketFolder> mFolder;
    QThread mSenderThread;
    QObject *mSender = nullptr;
};

// Delivers one framed message to the socket at path as a peer of the same
// uid, within the time-out; false when nobody listens or the peer is not
// ours.
bool deliverFrame(const QString &path, const QByteArray &frame, int timeoutMs);

} // namespace monitor
