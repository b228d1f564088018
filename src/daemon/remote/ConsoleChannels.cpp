#include "remote/ConsoleChannels.h"

#include "model/HVXMLParserController.h"
#include "remote/ConnectedChannels.h"
#include "user/urlEncode.h"

#include <algorithm>

namespace {

QString serverTimeOf(const ConnectedChannels *session)
{
    return session ? session->serverTime() : QString();
}

std::optional<QJsonValue> call(const ChannelReadWriteOperation &op, const QString &operation,
                               const LongPoll::Fields &fields, HttpError *error)
{
    return LongPoll::httpsCall(LongPoll::url(op.serverIP(), op.portNo(), operation), LongPoll::body(fields), error);
}

} // namespace

// ---- Request channel ---------------------------------------------------------------

void RequestChannel::main()
{
    trace(QStringLiteral("Request channel Start.") + traceTail());
    while (!stopOperation()) {
        if (isRemoteReachability())
            pollOnce();
        waitUnlessStopped(kIntervalMs);
    }
    trace(QStringLiteral("Stop Request Channel. \t\t\tUser: %1 Profile: %2").arg(mUserName, mProfileName));
}

void RequestChannel::pollOnce()
{
    HttpError error;
    const std::optional<QJsonValue> value =
        call(*this, QStringLiteral("sub"),
             {{QStringLiteral("cname"), browserChannelName(QStringLiteral("_req"))},
              {QStringLiteral("seq"), QStringLiteral("1")},
              {QStringLiteral("cl"), QStringLiteral("1")},
              {QStringLiteral("st"), serverTimeOf(mSession)}},
             &error);
    if (!error.isNull())
        trace(QStringLiteral("Error code : %1  while polling request channel User: %2 Profile: %3 ")
                  .arg(error.code)
                  .arg(mUserName, mProfileName));
    const std::optional<ChannelPollReply> reply = ChannelPollReply::from(value);
    if (!reply)
        return;
    if (reply->kind == ChannelPollReply::Kind::Data) {
        if (reply->sequence != mSequence.load()) {
            ChannelReadWriteOperation::parseData(reply->decodedContent());
            mSequence = reply->sequence;
        }
    } else if (reply->isAcknowledgement()) {
        mSequence = reply->sequence;
    }
}

// ---- Websock channel ---------------------------------------------------------------

WebSockChannel::WebSockChannel(const ChannelParams &params) : ChannelReadWriteOperation(params)
{
    mChannelName = browserChannelName(QStringLiteral("_websock"));
    mFields = {{QStringLiteral("cname"), mChannelName}, {QStringLiteral("seq"), QStringLiteral("1")}};
}

QString WebSockChannel::operationType() const
{
    QMutexLocker lock(&mLock);
    return mOperationType;
}

QString WebSockChannel::responseString() const
{
    QMutexLocker lock(&mLock);
    return mResponse;
}

LongPoll::Fields WebSockChannel::nextFields() const
{
    QMutexLocker lock(&mLock);
    return mFields;
}

void WebSockChannel::main()
{
    trace(QStringLiteral("Websock channel Start.") + traceTail());
    while (!stopOperation()) {
        if (!isRemoteReachability()) {
            waitUnlessStopped(kUnreachableWaitMs);
            continue;
        }
        if (const qint64 wait = pollOnce(); wait > 0)
            waitUnlessStopped(wait);
    }
    trace(QStringLiteral("Stop WebsockChannel. \t\t\tUser: %1 Profile: %2").arg(mUserName, mProfileName));
}

qint64 WebSockChannel::pollOnce()
{
    LongPoll::Fields fields = nextFields();
    fields.append({QStringLiteral("st"), serverTimeOf(mSession)});
    HttpError error;
    const std::optional<QJsonValue> value = call(*this, operationType(), fields, &error);
    if (!error.isNull())
        trace(QStringLiteral("Error code : %1  while polling/fetching data from websock channel User: %2 Profile: %3 ")
                  .arg(error.code)
                  .arg(mUserName, mProfileName));
    const std::optional<ChannelPollReply> reply = ChannelPollReply::from(value);
    if (!reply) {
        // No reply counts as an acknowledgement of nothing, so the next
        // command is taken whatever its number. A call that failed is not
        // repeated at once: a refusing server is asked less and less often.
        mSequence = 0;
        QMutexLocker lock(&mLock);
        mOperationType = QStringLiteral("websockr");
        if (error.isNull()) {
            mBackoffMs = 0;
            return 0;
        }
        mBackoffMs = mBackoffMs == 0 ? kFirstBackoffMs : std::min(mBackoffMs * 2, kMaxBackoffMs);
        return mBackoffMs;
    }
    {
        QMutexLocker lock(&mLock);
        mBackoffMs = 0;
    }
    if (reply->kind == ChannelPollReply::Kind::Data) {
        if (reply->sequence == mSequence.load())
            return 0;
        const QString answer = parseWebSockData(reply->decodedContent()).toString();
        mSequence = reply->sequence;
        QMutexLocker lock(&mLock);
        mResponse = answer;
        if (reply->hasContent) {
            if (!answer.isEmpty()) {
                mFields = {{QStringLiteral("cname"), mChannelName},
                           {QStringLiteral("content"), urlEncode::encodePerRequirement(answer)}};
                mOperationType = QStringLiteral("websock");
            } else {
                mFields = {{QStringLiteral("cname"), mChannelName}, {QStringLiteral("seq"), QStringLiteral("1")}};
                mOperationType = QStringLiteral("websockr");
            }
        }
        return 0;
    }
    if (reply->isAcknowledgement()) {
        mSequence = reply->sequence;
        QMutexLocker lock(&mLock);
        mOperationType = QStringLiteral("websockr");
    }
    return 0;
}

// ---- Progress channel --------------------------------------------------------------

ProgressChannel::ProgressChannel(const ChannelParams &params) : ChannelReadWriteOperation(params)
{
    mChannelName = browserChannelName(QStringLiteral("_progress"));
}

void ProgressChannel::main()
{
    while (!stopOperation()) {
        pollOnce();
        waitUnlessStopped(kIntervalMs);
    }
    trace(QStringLiteral("Stop ProgressChannel. \t\t\tUser: %1 Profile: %2").arg(mUserName, mProfileName));
}

void ProgressChannel::pollOnce()
{
    if (!isRemoteReachability())
        return;
    HttpError error;
    const std::optional<QJsonValue> value = call(*this, operationType(),
                                                 {{QStringLiteral("cname"), mChannelName},
                                                  {QStringLiteral("seq"), QStringLiteral("1")},
                                                  {QStringLiteral("st"), serverTimeOf(mSession)}},
                                                 &error);
    if (!error.isNull())
        trace(QStringLiteral("Error code : %1  while polling/fetching from progress channel User: %2 Profile: %3 ")
                  .arg(error.code)
                  .arg(mUserName, mProfileName));
    const std::optional<ChannelPollReply> reply = ChannelPollReply::from(value);
    if (!reply)
        return;
    if (reply->kind == ChannelPollReply::Kind::Data && reply->sequence != mSequence.load()) {
        mSequence = reply->sequence;
        parseData(reply->decodedContent());
    } else if (reply->isAcknowledgement()) {
        if (reply->sequence != 0)
            mSequence = reply->sequence;
        QMutexLocker lock(&mLock);
        mBackUpSetName.clear();
    }
    QString record;
    {
        QMutexLocker lock(&mLock);
        if (mQueue.isEmpty()) {
            mOperationType = QStringLiteral("sub");
            return;
        }
        record = mQueue.takeFirst();
        mOperationType = QStringLiteral("push");
    }
    HttpError pushError;
    call(*this, QStringLiteral("push"),
         {{QStringLiteral("cname"), mChannelName},
          {QStringLiteral("content"), urlEncode::encodePerRequirement(record)},
          {QStringLiteral("st"), serverTimeOf(mSession)}},
         &pushError);
    if (!pushError.isNull())
        trace(QStringLiteral("Error  : %1  while pushing progress data User: %2 Profile: %3 ")
                  .arg(pushError.description, mUserName, mProfileName));
}

void ProgressChannel::parseData(const QString &text)
{
    if (text.isEmpty())
        return;
    HVXMLParserController parser(text.toUtf8());
    parser.parseXML();
    const QList<QVariantMap> items = parser.iTemArray();
    QString name;
    {
        QMutexLocker lock(&mLock);
        if (!items.isEmpty()) {
            if (!items.first().contains(QStringLiteral("backupsetname")))
                return;
            mBackUpSetName = items.first().value(QStringLiteral("backupsetname")).toString();
        }
        name = mBackUpSetName;
    }
    if (!name.isEmpty())
        startBackupForSet(name);
}

void ProgressChannel::appendRecord(const QString &record)
{
    QMutexLocker lock(&mLock);
    mQueue.append(record);
}

void ProgressChannel::clearQueue()
{
    QMutexLocker lock(&mLock);
    mQueue.clear();
}

QStringList ProgressChannel::queuedRecords() const
{
    QMutexLocker lock(&mLock);
    return mQueue;
}

QString ProgressChannel::operationType() const
{
    QMutexLocker lock(&mLock);
    return mOperationType;
}

QString ProgressChannel::backUpSetName() const
{
    QMutexLocker lock(&mLock);
    return mBackUpSetName;
}
