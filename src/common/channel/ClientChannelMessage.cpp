#include "channel/ClientChannelMessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaObject>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

QVariantMap ClientChannelMessage::toMap() const
{
    QVariantMap map = extra;
    map.insert(QStringLiteral("type"), type);
    map.insert(QStringLiteral("data"), data);
    return map;
}

ClientChannelMessage ClientChannelMessage::fromMap(const QVariantMap &map)
{
    ClientChannelMessage message;
    message.type = map.value(QStringLiteral("type")).toString();
    message.data = map.value(QStringLiteral("data"));
    message.extra = map;
    message.extra.remove(QStringLiteral("type"));
    message.extra.remove(QStringLiteral("data"));
    return message;
}

QByteArray ClientChannelMessage::bodyForMessage(const QVariantMap &message)
{
    return QJsonDocument(QJsonObject::fromVariantMap(message)).toJson(QJsonDocument::Compact);
}

QByteArray ClientChannelMessage::lengthHeader(quint64 bodySize)
{
    QByteArray header(kHeaderSize, '\0');
    qToLittleEndian<quint64>(bodySize, header.data());
    return header;
}

std::optional<QByteArray> ClientChannelMessage::frameForBody(const QByteArray &body)
{
    if (body.isEmpty() || quint64(body.size()) > kMaxBodySize)
        return std::nullopt;
    QByteArray frame;
    frame.reserve(kHeaderSize + body.size());
    frame += lengthHeader(quint64(body.size()));
    frame += body;
    return frame;
}

std::optional<QByteArray> ClientChannelMessage::encode(const QVariantMap &message)
{
    return frameForBody(bodyForMessage(message));
}

void ClientChannelMessage::writeFrame(const QPointer<QTcpSocket> &socket, const QByteArray &frame)
{
    if (!socket || frame.isEmpty())
        return;
    auto write = [guard = socket, frame] {
        // A closed connection drops the frame; the other sockets of the
        // same send still get theirs.
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            guard->write(frame);
    };
    if (socket->thread() == QThread::currentThread())
        write();
    else
        QMetaObject::invokeMethod(socket.data(), write, Qt::QueuedConnection);
}

// ---- Decoder ----------------------------------------------------------------

ClientChannelMessage::Decoder::Decoder(quint64 maxBodySize, bool skipUnreadable)
    : mMaxBodySize(maxBodySize), mSkipUnreadable(skipUnreadable)
{
}

ClientChannelMessage::Decoder::Result ClientChannelMessage::Decoder::skip(const QString &why, qsizetype frameBytes)
{
    mSkipped = why;
    mOffset += frameBytes;
    if (mOffset == mBuffer.size()) {
        mBuffer.clear();
        mOffset = 0;
    }
    return Result::Skipped;
}

void ClientChannelMessage::Decoder::feed(const QByteArray &bytes)
{
    if (hasFailed() || bytes.isEmpty())
        return;
    // Drop what was already taken before the buffer grows, so that a long
    // conversation does not keep every frame it ever carried.
    if (mOffset > 0 && mOffset >= mBuffer.size() / 2) {
        mBuffer.remove(0, mOffset);
        mOffset = 0;
    }
    mBuffer += bytes;
}

ClientChannelMessage::Decoder::Result ClientChannelMessage::Decoder::fail(const QString &error)
{
    mError = error;
    mBuffer.clear();
    mOffset = 0;
    return Result::Error;
}

ClientChannelMessage::Decoder::Result ClientChannelMessage::Decoder::nextBody(QByteArray *body)
{
    if (hasFailed())
        return Result::Error;
    const qsizetype available = mBuffer.size() - mOffset;
    if (available < kHeaderSize)
        return Result::NeedMore;
    const quint64 length = qFromLittleEndian<quint64>(mBuffer.constData() + mOffset);
    // The length is judged as soon as it is known, so that an oversize
    // announcement is never waited for.
    if (length == 0)
        return mSkipUnreadable ? skip(QStringLiteral("Frame with a zero length"), kHeaderSize)
                               : fail(QStringLiteral("Frame with a zero length"));
    if (length > mMaxBodySize)
        return fail(QStringLiteral("Frame length %1 exceeds the limit of %2 bytes").arg(length).arg(mMaxBodySize));
    if (quint64(available - kHeaderSize) < length) {
        // The frame's whole size is known: the buffer grows to it once
        // instead of doubling past it on the way.
        const qsizetype whole = mOffset + kHeaderSize + qsizetype(length);
        if (mBuffer.capacity() < whole)
            mBuffer.reserve(whole);
        return Result::NeedMore;
    }
    if (body)
        *body = mBuffer.mid(mOffset + kHeaderSize, qsizetype(length));
    mOffset += kHeaderSize + qsizetype(length);
    if (mOffset == mBuffer.size()) {
        mBuffer.clear();
        mOffset = 0;
    }
    return Result::Frame;
}

ClientChannelMessage::Decoder::Result ClientChannelMessage::Decoder::next(QVariantMap *message)
{
    QByteArray body;
    const Result result = nextBody(&body);
    if (result != Result::Frame)
        return result;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    QString unreadable;
    if (error.error != QJsonParseError::NoError)
        unreadable = QStringLiteral("Frame body is not JSON: %1").arg(error.errorString());
    else if (!doc.isObject())
        unreadable = QStringLiteral("Frame body is not a JSON object");
    if (!unreadable.isNull()) {
        if (!mSkipUnreadable)
            return fail(unreadable);
        mSkipped = unreadable;   // the frame is already off the stream
        return Result::Skipped;
    }
    if (message)
        *message = doc.object().toVariantMap();
    return Result::Frame;
}
