#pragma once
// The server store over HTTPS: the records the web console keeps per
// account, machine and profile (settings, schedules, backup sets, logs,
// the machine's registration), read and written as one table at a time.
//
// Each call is one form POST to "https://<server>:<port>/push" (writes) or
// ".../sub" (reads) with the body
//   "?endpoint=<Base64 account>&data=<Base64 JSON request>&st=<token>";
// the reply is the Base64 text of a JSON value. A call makes at most three
// attempts, 2 seconds apart. A reply saying the token is out of date
// ("user authentication failed") renews the token through the caller's
// renewal (after a 120-second pause when two attempts have already
// failed) and the next attempt carries the new token.
//
// A client may instead carry its reads and writes over store sockets
// (Transport::StoreSocket, the WebSocket flow's way): one short-lived
// socket per attempt to "wss://<server>:<port>/ws/vornnotifydb/<account>/",
// again three attempts 2 seconds apart. A socket the server closes with
// 4009 (out-of-date token) renews the token and the next attempt carries
// the new "st" (a write pauses 120 seconds before renewing after its first
// attempt, a read after its second). The long-poll channel push stays on
// HTTPS either way.
//
// Blocking: up to three requests of up to 100 seconds each, plus the
// pauses; never call it on the main thread (a store socket refuses to
// run there). The stop flag, when given, ends every pause within a slice
// and the call with none.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <optional>

class ConnectedChannels;
struct StoreRequest;

class ServerStoreClient {
public:
    static constexpr int kAttempts = 3;
    static constexpr qint64 kRetryPauseMs = 2000;
    static constexpr qint64 kRenewPauseMs = 120000;
    // The longest wait of one request, by either transport.
    static constexpr qint64 kRequestLimitMs = 100000;

    // Whose records: the account user, the account the store files them
    // under (the parent account of a sub-account, else the user), the
    // profile and the machine id. User and account are lower-cased here.
    struct Identity {
        QString user;
        QString account;
        QString profile;
        QString machineId;
    };
    // The current token, and a renewal that answers true when a new one
    // is in place (the next token() returns it).
    using TokenSource = std::function<QString()>;
    using TokenRenewal = std::function<bool()>;

    enum class Transport { Rest, StoreSocket };

    ServerStoreClient(QString server, QString port, Identity identity, TokenSource token, TokenRenewal renew);

    // A client that speaks for a session, with its server, port, identity,
    // ticking token and renewal. The session must outlive the client. A
    // session of the WebSocket flow gets the store-socket transport.
    static ServerStoreClient forSession(ConnectedChannels &session);

    // Reads and writes over HTTPS form posts (the default) or store sockets.
    void setTransport(Transport transport) { mTransport = transport; }
    Transport transport() const { return mTransport; }
    // Speaks for another machine of the account (an adopted one): its
    // profile and machine id in place of the session's.
    void setMachine(const QString &profile, const QString &machineId)
    {
        mIdentity.profile = profile;
        mIdentity.machineId = machineId;
    }

    // Writes records into a table ("settings", "scheduler", "backupset",
    // "logs", "config", "userinformation"): the reply's JSON value, none
    // when every attempt failed. keyOrder: the order of each record's keys
    // on the wire (unnamed keys follow by name).
    std::optional<QJsonValue> write(const QString &table, const QJsonArray &records,
                                    const QStringList &keyOrder = {});
    // Reads a table: operation "pkey" (the machine's own registration, in
    // "userinformation") or "custom" (with table "all": everything stored
    // for the machine). The reply's JSON value, or none.
    std::optional<QJsonValue> read(const QString &table, const QString &operation);
    // The account's propagated records: table "all", operation "custom",
    // filed under the account name as profile and machine, read at the
    // store socket's ".../prop/" path. Socket transport only (none on
    // HTTPS, traced).
    std::optional<QJsonValue> readPropagated();

    // Without waiting: the same write or read runs on the client's worker
    // (a session's store worker, see forSession) and this returns at once.
    // done, when given, gets the reply there. False when there is no worker
    // or it takes no more work (its session ends): done is then never
    // called, so a caller keeps whatever it meant to send.
    using Done = std::function<void(const std::optional<QJsonValue> &reply)>;
    using Worker = std::function<bool(std::function<void()> job)>;
    void setWorker(Worker worker) { mWorker = std::move(worker); }
    bool writeWithoutWaiting(const QString &table, const QJsonArray &records, Done done = {});
    bool readWithoutWaiting(const QString &table, const QString &operation, Done done);

    // The records of a reply ("content"); none when the store holds none
    // ("db record not found" and its kin) or the reply has no content.
    static std::optional<QJsonValue> contentOf(const std::optional<QJsonValue> &reply);

    // One record pushed to a long-poll channel ("push" with cname, the
    // already encoded content, ps=1 and the token), with the same three
    // attempts as the store calls; a refused token counts as a failed
    // attempt. The reply's JSON value; none without a token or when every
    // attempt failed, so the caller can keep the record for later.
    std::optional<QJsonValue> pushToChannel(const QString &channel, const QString &content);

    // The pieces of a request, for the transport and its tests.
    static QUrl url(const QString &server, const QString &port, const QString &operation);
    // The Base64 JSON request: "table", "channeltype" ("insert" or
    // "read"), "content", "cname", "aname", "pname", "mid", and for a read
    // "operation".
    static QByteArray requestData(const QString &table, const QString &channelType, const QJsonArray &content,
                                  const Identity &identity, const QString &operation = QString(),
                                  const QStringList &keyOrder = {});
    // "?endpoint=...&data=..." (the token is added per attempt).
    static QByteArray body(const Identity &identity, const QByteArray &data);

    // Tests: shorter pauses, and a stop flag (not owned).
    void setPauses(qint64 retryMs, qint64 renewMs)
    {
        mRetryPauseMs = retryMs;
        mRenewPauseMs = renewMs;
    }
    void setStopFlag(const std::atomic<bool> *stop) { mStop = stop; }
    // How long one store-socket request waits for its socket to close.
    void setStoreRequestLimit(qint64 ms) { mStoreRequestLimitMs = ms; }

private:
    std::optional<QJsonValue> call(const QString &operation, const QByteArray &data);
    // The attempts of one call: send(attempt, token) sends once and answers
    // the reply, or none with *why set for the trace; a reply refusing the
    // token renews it for the next attempt. A transport that learns of a
    // refused token otherwise (a socket's close) renews token itself.
    using Attempt = std::function<std::optional<QJsonValue>(int attempt, QString &token, QString *why)>;
    std::optional<QJsonValue> attempts(const QString &operation, const Attempt &send);
    bool pause(qint64 ms) const;
    std::optional<QJsonValue> socketCall(StoreRequest request, const QUrl &address);
    bool withoutWaiting(std::function<std::optional<QJsonValue>(ServerStoreClient &)> request, Done done);

    QString mServer, mPort;
    Identity mIdentity;
    TokenSource mToken;
    TokenRenewal mRenew;
    qint64 mRetryPauseMs = kRetryPauseMs;
    qint64 mRenewPauseMs = kRenewPauseMs;
    const std::atomic<bool> *mStop = nullptr;
    Transport mTransport = Transport::Rest;
    qint64 mStoreRequestLimitMs = kRequestLimitMs;
    Worker mWorker;
};
