#pragma once
// ClientChannelMessage: one message of the local channel between the daemon
// and the two applications, and its frame on the wire:
//
//   bytes 0-7   the body length N, unsigned 64-bit little-endian
//   bytes 8..   N bytes of compact UTF-8 JSON, an object with "type" and
//               "data" (some older messages carry further keys beside them)
//
// A body is at most 16 MiB. A frame of zero length, of a larger length, or
// whose body is not a JSON object cannot be part of a sound conversation:
// the decoder reports it and the reader closes that connection.
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QVariant>
#include <QVariantMap>

#include <optional>

struct ClientChannelMessage {
    // The largest body a frame may carry, both ways.
    static constexpr quint64 kMaxBodySize = 16ull * 1024 * 1024;
    static constexpr int kHeaderSize = 8;

    QString type;
    QVariant data;
    // Further keys of the older messages, sent beside "type" and "data".
    QVariantMap extra;

    QVariantMap toMap() const;
    static ClientChannelMessage fromMap(const QVariantMap &map);

    // The body of a message map: compact JSON, no trailing newline, as
    // QJsonDocument writes it; written directly from the values where it
    // knows their form (texts, numbers, booleans, maps, lists).
    static QByteArray bodyForMessage(const QVariantMap &message);
    // The same bytes through QJsonObject and QJsonDocument, for any value.
    static QByteArray bodyForMessageThroughJsonObject(const QVariantMap &message);
    // The 8 length bytes of a body.
    static QByteArray lengthHeader(quint64 bodySize);
    // Header and body as one buffer. No value when the body is empty or
    // larger than kMaxBodySize (such a frame is never sent).
    static std::optional<QByteArray> frameForBody(const QByteArray &body);
    static std::optional<QByteArray> encode(const QVariantMap &message);

    // Queues one whole frame on a socket. The write happens on the socket's
    // own thread as one buffer, so frames sent at the same moment from
    // several threads never interleave, and frames from one thread keep
    // their order. A socket that is not connected drops the frame quietly.
    // A caller on another thread must keep the socket from being destroyed
    // during the call (the session registry does so under its lock).
    //
    // A socket whose property kQueueLimitProperty holds a byte count takes
    // no frame that would make more than that wait to go out (a frame
    // alone on an empty queue always goes): its peer does not read, so the
    // frame is dropped, kQueueOverflowProperty set true, and the socket
    // aborted on its own thread, as it is once the limit is passed.
    static void writeFrame(const QPointer<QTcpSocket> &socket, const QByteArray &frame);
    static constexpr const char *kQueueLimitProperty = "solvaneChannelQueueLimit";
    static constexpr const char *kQueueOverflowProperty = "solvaneChannelQueueOverflow";

    // Reads frames from a byte stream that arrives in pieces of any size.
    // Feed every piece that arrives, then take frames until NeedMore. After
    // an error the decoder stays failed: the caller logs errorString() and
    // closes the connection.
    //
    // A decoder that skips unreadable frames (the programs' side of the
    // channel) takes a frame of length 0, or one whose body is not a JSON
    // object, off the stream and answers Skipped (skippedReason() says why)
    // instead of failing: its length is known, so the stream stays in step
    // and the next frame is read normally. An oversize length still fails.
    class Decoder {
    public:
        enum class Result { NeedMore, Frame, Error, Skipped };

        explicit Decoder(quint64 maxBodySize = kMaxBodySize, bool skipUnreadable = false);

        void feed(const QByteArray &bytes);
        // The next whole body, checked for its length only.
        Result nextBody(QByteArray *body);
        // The next message, whose body must be a JSON object.
        Result next(QVariantMap *message);

        bool hasFailed() const { return !mError.isNull(); }
        QString errorString() const { return mError; }
        // The failure was a body that does not parse as JSON (not a body
        // that parses to something other than an object).
        bool failedOnJson() const { return mFailedOnJson; }
        // Why the last frame answered Skipped was left out.
        QString skippedReason() const { return mSkipped; }
        // Bytes received but not yet taken as frames.
        qsizetype bufferedBytes() const { return mBuffer.size() - mOffset; }
        // The largest body taken from now on (a frame already announced is
        // judged again at the next look).
        void setMaxBodySize(quint64 maxBodySize) { mMaxBodySize = maxBodySize; }
        quint64 maxBodySize() const { return mMaxBodySize; }

    private:
        Result fail(const QString &error);

        Result skip(const QString &why, qsizetype frameBytes);

        quint64 mMaxBodySize;
        bool mSkipUnreadable;
        QByteArray mBuffer;
        qsizetype mOffset = 0;
        QString mError;
        bool mFailedOnJson = false;
        QString mSkipped;
    };
};
