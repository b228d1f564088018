#pragma once
// The connection behind a SolvaneWebSocket: the socket, the upgrade and the
// frame parser, all on the connection's own thread. Only SolvaneWebSocket
// uses it.
#include "net/SolvaneWebSocket.h"

#include <QMutex>
#include <QThread>

#include <atomic>

class QSslSocket;

// What the socket object and its connection thread share.
struct SolvaneWebSocketShared {
    std::atomic<bool> connected{false};
    QMutex mutex;                                   // guards connection and stopRequested
    class SolvaneWebSocketConnection *connection = nullptr;
    bool stopRequested = false;
};

struct SolvaneWebSocketParams {
    QString host;
    quint16 port = 0;
    bool secure = false;
    QByteArray request;
    QByteArray expectedAccept;
    std::shared_ptr<const SolvaneSecurity> security;
    QList<QSslCertificate> caCertificates;
};

class SolvaneWebSocketConnection : public QObject {
    Q_OBJECT
public:
    SolvaneWebSocketConnection(SolvaneWebSocketParams params, std::shared_ptr<SolvaneWebSocketShared> shared);
    ~SolvaneWebSocketConnection() override;

    void start();
    // Writes one built frame; nothing once a close frame has gone out.
    void send(const QByteArray &frame, bool isClose);
    // Ends the connection without reporting it (the socket object is going).
    void stop();
    bool isEnded() const { return mEnded; }

signals:
    void upgraded();
    void textArrived(const QString &text);
    void dataArrived(const QByteArray &data);
    void ended(const SolvaneWebSocketError &error);

private:
    void sendRequest();
    void readAvailable();
    bool checkReply(const QByteArray &header, int *status) const;
    void parseFrames();
    // One complete frame; false when the connection ended on it.
    bool handleFrame(quint8 opcode, bool fin, bool lengthOver125, const QByteArray &payload);
    void sendControl(quint8 opcode, const QByteArray &payload);
    void sendClose(quint16 code);
    void protocolError(const QString &detail, quint16 code = SolvaneWebSocket::CloseProtocolError);
    void end(const SolvaneWebSocketError &error, bool report = true);

    SolvaneWebSocketParams mParams;
    std::shared_ptr<SolvaneWebSocketShared> mShared;
    QSslSocket *mSocket = nullptr;
    QByteArray mReply;     // the reply header until the upgrade
    QByteArray mPending;   // frame bytes not yet parsed
    bool mUpgraded = false;
    bool mEnded = false;
    bool mCloseSent = false;
    bool mDiscardInput = false;
    // The message being assembled from fragments.
    bool mInMessage = false;
    quint8 mMessageCode = 0;
    QByteArray mMessage;
};

// The connection thread: holds the connection for the life of its event
// loop and ends with it.
class SolvaneWebSocketThread : public QThread {
    Q_OBJECT
public:
    SolvaneWebSocketThread(SolvaneWebSocket *owner, SolvaneWebSocketParams params,
                           std::shared_ptr<SolvaneWebSocketShared> shared);

protected:
    void run() override;

private:
    SolvaneWebSocket *mOwner;
    SolvaneWebSocketParams mParams;
    std::shared_ptr<SolvaneWebSocketShared> mShared;
};
