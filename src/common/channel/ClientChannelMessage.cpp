#include "channel/ClientChannelMessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaObject>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include <cmath>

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

namespace {

// The channel's JSON written straight from the message's values. Going
// through QJsonObject builds a CBOR tree of every value and then writes it:
// most of the daemon's time per frame when one registration fans out to
// every monitor. The bytes are QJsonDocument's compact form exactly (the
// channel's own tests hold the two side by side); a value this writer does
// not know the form of makes the whole message go the long way.
class DirectJsonWriter {
public:
    explicit DirectJsonWriter(QByteArray &out) : mOut(out) {}

    bool object(const QVariantMap &map)
    {
        mOut += '{';
        bool first = true;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (!first)
                mOut += ',';
            first = false;
            if (!string(it.key()))
                return false;
            mOut += ':';
            if (!value(it.value()))
                return false;
        }
        mOut += '}';
        return true;
    }

private:
    bool value(const QVariant &v)
    {
        switch (v.typeId()) {
        case QMetaType::QString:
            return string(*static_cast<const QString *>(v.constData()));
        case QMetaType::Bool:
            mOut += v.toBool() ? "true" : "false";
            return true;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            mOut += QByteArray::number(v.toLongLong());
            return true;
        case QMetaType::Double: {
            const double d = v.toDouble();
            // Integral values in the exact range are written as integers by
            // the long way; the rest are left to it.
            if (!qIsFinite(d) || d != std::trunc(d) || std::fabs(d) >= 9007199254740992.0 || std::signbit(d))
                return false;
            mOut += QByteArray::number(qint64(d));
            return true;
        }
        case QMetaType::QVariantMap:
            return object(*static_cast<const QVariantMap *>(v.constData()));
        case QMetaType::QVariantList:
            return array(*static_cast<const QVariantList *>(v.constData()), [this](const QVariant &e) { return value(e); });
        case QMetaType::QStringList:
            return array(*static_cast<const QStringList *>(v.constData()), [this](const QString &e) { return string(e); });
        default:
            return false;
        }
    }

    template <class List, class Write>
    bool array(const List &list, Write write)
    {
        mOut += '[';
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i > 0)
                mOut += ',';
            if (!write(list.at(i)))
                return false;
        }
        mOut += ']';
        return true;
    }

    bool string(const QString &s)
    {
        static const char hex[] = "0123456789abcdef";
        mOut += '"';
        const char16_t *p = reinterpret_cast<const char16_t *>(s.constData());
        const char16_t *const end = p + s.size();
        while (p != end) {
            const char16_t u = *p++;
            if (u < 0x80) {
                if (u >= 0x20 && u != '"' && u != '\\') {
                    mOut += char(u);
                    continue;
                }
                mOut += '\\';
                switch (u) {
                case '"': mOut += '"'; break;
                case '\\': mOut += '\\'; break;
                case 0x08: mOut += 'b'; break;
                case 0x0c: mOut += 'f'; break;
                case 0x0a: mOut += 'n'; break;
                case 0x0d: mOut += 'r'; break;
                case 0x09: mOut += 't'; break;
                default:
                    mOut += "u00";
                    mOut += hex[u >> 4];
                    mOut += hex[u & 0xf];
                }
            } else if (u < 0x800) {
                mOut += char(0xc0 | (u >> 6));
                mOut += char(0x80 | (u & 0x3f));
            } else if (QChar::isSurrogate(u)) {
                // A pair is one character of four bytes; a lone half is
                // left to the long way.
                if (!QChar::isHighSurrogate(u) || p == end || !QChar::isLowSurrogate(*p))
                    return false;
                const char32_t c = QChar::surrogateToUcs4(u, *p++);
                mOut += char(0xf0 | (c >> 18));
                mOut += char(0x80 | ((c >> 12) & 0x3f));
                mOut += char(0x80 | ((c >> 6) & 0x3f));
                mOut += char(0x80 | (c & 0x3f));
            } else {
                mOut += char(0xe0 | (u >> 12));
                mOut += char(0x80 | ((u >> 6) & 0x3f));
                mOut += char(0x80 | (u & 0x3f));
            }
        }
        mOut += '"';
        return true;
    }

    QByteArray &mOut;
};

} // namespace

QByteArray ClientChannelMessage::bodyForMessage(const QVariantMap &message)
{
    QByteArray body;
    body.reserve(256);
    if (DirectJsonWriter(body).object(message))
        return body;
    return bodyForMessageThroughJsonObject(message);
}

QByteArray ClientChannelMessage::bodyForMessageThroughJsonObject(const QVariantMap &message)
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
        if (!guard || guard->state() != QAbstractSocket::ConnectedState
            || guard->property(kQueueOverflowProperty).toBool())
            return;
        const qint64 limit = guard->property(kQueueLimitProperty).toLongLong();
        const qint64 queued = guard->bytesToWrite();
        if (limit > 0 && queued > 0 && queued + frame.size() > limit) {
            guard->setProperty(kQueueOverflowProperty, true);
            // Not here: the caller may be in the middle of a send to many.
            QMetaObject::invokeMethod(guard.data(), [guard] {
                if (guard)
                    guard->abort();
            }, Qt::QueuedConnection);
            return;
        }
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
        if (!mSkipUnreadable) {
            mFailedOnJson = error.error != QJsonParseError::NoError;
            return fail(unreadable);
        }
        mSkipped = unreadable;   // the frame is already off the stream
        return Result::Skipped;
    }
    if (message)
        *message = doc.object().toVariantMap();
    return Result::Frame;
}
