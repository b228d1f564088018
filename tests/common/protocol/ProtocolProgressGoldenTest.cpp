// The progress frames on the wire, byte for byte: each kind as the daemon
// builds and writes it, read back by a client's channel reader into the same
// record and written again to the same bytes; malformed frames are refused.
#include "channel/ClientChannelMessage.h"
#include "protocol/OperationProgressMessage.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// The body the daemon writes for a record (what UserDS::sendData frames).
QByteArray daemonBody(const OperationProgressMessage &m)
{
    return ClientChannelMessage::bodyForMessage(m.toMap());
}

// A whole frame read as the clients read it: the decoder that skips
// unreadable frames, then the JSON object their channel hands on.
std::optional<OperationProgressMessage> clientRecord(const QByteArray &body, QString *refusal = nullptr)
{
    ClientChannelMessage::Decoder decoder(ClientChannelMessage::kMaxBodySize, true);
    decoder.feed(*ClientChannelMessage::frameForBody(body));
    QVariantMap message;
    if (decoder.next(&message) != ClientChannelMessage::Decoder::Result::Frame)
        return std::nullopt;
    return OperationProgressMessage::decode(QJsonObject::fromVariantMap(message), refusal);
}

OperationProgressMessage base(int operationType = 0, int detailedType = 0, int startType = 0, int versionRestoreType = 0)
{
    return OperationProgressMessage::initializeOpProgressDict(CoreOperationType(operationType), CoreOperationDetailedType(detailedType),
                                                              CoreOperationStartType(startType),
                                                              QStringLiteral("ann@example.com"), QStringLiteral("ann"),
                                                              versionRestoreType);
}

OperationProgressMessage fileProgress()
{
    OperationProgressMessage m = base().withProgressType(OperationProgressType::FileProgress);
    OperationProgressDetails d;
    d.totalsize = 5368709120ULL;
    d.cumulativetransfersize = QStringLiteral("1.2 GB");
    d.percentage = QStringLiteral("23");
    d.transferSpeed = QStringLiteral("4 out of 17");
    d.speed = QStringLiteral("812kB/s");
    d.estimatedTime = QStringLiteral("00:12:09");
    d.elapsedtime = QStringLiteral("00:03:41");
    d.dedupCompletedFiles = QStringLiteral("4");
    d.dedupRemainingFiles = QStringLiteral("13");
    d.filename = QStringLiteral("/home/ann/Documents/r\u00e9sum\u00e9 \"v2\".odt");
    d.fileTransferedStatus = QStringLiteral("Inprogress");
    d.tansferMode = QStringLiteral("[Full Backup]");
    d.filesize = QStringLiteral("48.00 KB");
    d.fileSizeInBytes = 49152;
    d.totalFileCount = 17;
    m.progressData = d;
    m.enumCompleted = true;
    return m;
}

OperationProgressMessage completed(OperationCompletionStatus status)
{
    OperationProgressMessage m = base().withProgressType(OperationProgressType::Completed);
    m.completionStatus = status;
    QVariantMap stats{{QStringLiteral("startTime"), QStringLiteral("Dec 28, 2026 18:02:11")},
                      {QStringLiteral("endTime"), QStringLiteral("Dec 28, 2026 18:09:40")},
                      {QStringLiteral("fileCountConsideredForEngine"), QStringLiteral("17")},
                      {QStringLiteral("fileCountSuccessForEngine"), QStringLiteral("16")},
                      {QStringLiteral("DidFailureCountMismatchOccur"), false}};
    if (status == OperationCompletionStatus::Failure)
        stats.insert(QStringLiteral("errorString"), QStringLiteral("Unable to continue the operation.\n1 file failed"));
    if (status == OperationCompletionStatus::Cancelled)
        m.otherOperationData.insert(QStringLiteral("IsBackupSetChange"), QStringLiteral("Progress"));
    m.statsData = stats;
    m.shouldShowDisplaySummary = OperationProgressMessage::shouldShowDisplaySummaryFor(CoreOperationStartType::InteractiveStartType, false,
                                                                                 CoreOperationCancelType::User);
    return m;
}

OperationProgressMessage versionRestoreCompleted()
{
    OperationProgressMessage m = base(2, 6, 0, 1).withProgressType(OperationProgressType::Completed);
    m.completionStatus = OperationCompletionStatus::Success;
    m.restoreLocation = QStringLiteral("/home/ann/Restored");
    return m;
}

OperationProgressMessage paused()
{
    OperationProgressMessage m = base(0, 0, 1).withProgressType(OperationProgressType::Paused);
    m.pauseState = true;
    return m;
}

struct GoldenCase {
    const char *name;
    OperationProgressMessage message;
    QByteArray bytes;
};

} // namespace

TEST(ProtocolProgressGolden, EveryKindEncodesAndDecodesByteForByte)
{
    const QByteArray stats =
        R"("DidFailureCountMismatchOccur":false,"endTime":"Dec 28, 2026 18:09:40","fileCountConsideredForEngine":"17",)"
        R"("fileCountSuccessForEngine":"16","startTime":"Dec 28, 2026 18:02:11")";
    const GoldenCase cases[] = {
        {"Started", base(),
         R"({"operationData":{},"operationDetailedType":0,"operationStartType":0,"operationType":0,"profileName":"ann",)"
         R"("progressType":0,"type":"operationProgress","userName":"ann@example.com"})"},
        {"FileProgress", fileProgress(),
         R"({"operationData":{"enumCompleted":true,"progressData":{"cumulativetransfersize":"1.2 GB",)"
         R"("dedupCompletedFiles":"4","dedupRemainingFiles":"13","elapsedtime":"00:03:41","estimatedTime":"00:12:09",)"
         R"("fileSizeInBytes":49152,"fileTransferedStatus":"Inprogress",)"
         "\"filename\":\"/home/ann/Documents/r\xc3\xa9sum\xc3\xa9 \\\"v2\\\".odt\","
         R"("filesize":"48.00 KB","percentage":"23","speed":"812kB/s","tansferMode":"[Full Backup]",)"
         R"("totalFileCount":17,"totalsize":5368709120,"transferSpeed":"4 out of 17"}},)"
         R"("operationDetailedType":0,"operationStartType":0,"operationType":0,"profileName":"ann",)"
         R"("progressType":1,"type":"operationProgress","userName":"ann@example.com"})"},
        {"EngineListsWritten",
         [] {
             auto m = base().withProgressType(OperationProgressType::EngineListsWritten);
             m.enumCompleted = true;
             return m;
         }(),
         R"({"operationData":{"enumCompleted":true},"operationDetailedType":0,"operationStartType":0,"operationType":0,)"
         R"("profileName":"ann","progressType":2,"type":"operationProgress","userName":"ann@example.com"})"},
        {"RetryStarted", base().withProgressType(OperationProgressType::RetryStarted),
         R"({"operationData":{},"operationDetailedType":0,"operationStartType":0,"operationType":0,"profileName":"ann",)"
         R"("progressType":3,"type":"operationProgress","userName":"ann@example.com"})"},
        {"Paused", paused(),
         R"({"operationData":{"pauseState":true},"operationDetailedType":0,"operationStartType":1,"operationType":0,)"
         R"("profileName":"ann","progressType":4,"type":"operationProgress","userName":"ann@example.com"})"},
        {"Resumed", base(0, 0, 1).withProgressType(OperationProgressType::Resumed),
         R"({"operationData":{},"operationDetailedType":0,"operationStartType":1,"operationType":0,"profileName":"ann",)"
         R"("progressType":5,"type":"operationProgress","userName":"ann@example.com"})"},
        {"CompletedSuccess", completed(OperationCompletionStatus::Success),
         R"({"operationData":{"completionStatus":0,"shouldShowDisplaySummary":"1","statsData":{)" + stats +
             R"(}},"operationDetailedType":0,"operationStartType":0,"operationType":0,"profileName":"ann",)"
             R"("progressType":6,"type":"operationProgress","userName":"ann@example.com"})"},
        {"CompletedFailure", completed(OperationCompletionStatus::Failure),
         R"({"operationData":{"completionStatus":1,"shouldShowDisplaySummary":"1","statsData":{)"
         R"("DidFailureCountMismatchOccur":false,"endTime":"Dec 28, 2026 18:09:40",)"
         R"("errorString":"Unable to continue the operation.\n1 file failed","fileCountConsideredForEngine":"17",)"
         R"("fileCountSuccessForEngine":"16","startTime":"Dec 28, 2026 18:02:11"}},"operationDetailedType":0,)"
         R"("operationStartType":0,"operationType":0,"profileName":"ann","progressType":6,"type":"operationProgress",)"
         R"("userName":"ann@example.com"})"},
        {"CompletedCancelled", completed(OperationCompletionStatus::Cancelled),
         R"({"operationData":{"IsBackupSetChange":"Progress","completionStatus":2,"shouldShowDisplaySummary":"1",)"
         R"("statsData":{)" + stats +
             R"(}},"operationDetailedType":0,"operationStartType":0,"operationType":0,"profileName":"ann",)"
             R"("progressType":6,"type":"operationProgress","userName":"ann@example.com"})"},
        {"VersionRestoreCompleted", versionRestoreCompleted(),
         R"({"operationData":{"completionStatus":0,"restoreLocation":"/home/ann/Restored","versionRestoreType":1},)"
         R"("operationDetailedType":6,"operationStartType":0,"operationType":2,"profileName":"ann","progressType":6,)"
         R"("type":"operationProgress","userName":"ann@example.com"})"},
    };
    for (const GoldenCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray body = daemonBody(c.message);
        EXPECT_EQ(body.toStdString(), c.bytes.toStdString());
        QString refusal;
        const auto read = clientRecord(c.bytes, &refusal);
        ASSERT_TRUE(read.has_value()) << refusal.toStdString();
        EXPECT_EQ(read->progressType, c.message.progressType);
        EXPECT_EQ(read->operationType, c.message.operationType);
        EXPECT_EQ(read->operationDetailedType, c.message.operationDetailedType);
        EXPECT_EQ(read->operationStartType, c.message.operationStartType);
        EXPECT_EQ(read->completionStatus, c.message.completionStatus);
        EXPECT_EQ(read->progressData, c.message.progressData);
        EXPECT_EQ(read->otherOperationData, c.message.otherOperationData);
        EXPECT_EQ(daemonBody(*read).toStdString(), c.bytes.toStdString());
    }
    // The operation's numbers read as the request's enums.
    const auto version = clientRecord(cases[std::size(cases) - 1].bytes, nullptr);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->operationType, CoreOperationType::OnlineRestore);
    EXPECT_EQ(version->operationDetailedType, CoreOperationDetailedType::ERestoreVersionOp);
    EXPECT_EQ(version->operationStartType, CoreOperationStartType::InteractiveStartType);
}

TEST(ProtocolProgressGolden, MalformedFramesAreRefusedWithTheirReason)
{
    const QJsonObject good = QJsonObject::fromVariantMap(completed(OperationCompletionStatus::Success).toMap());
    ASSERT_TRUE(OperationProgressMessage::decode(good).has_value());
    const auto with = [&](const QString &key, const QJsonValue &value) {
        QJsonObject f = good;
        if (value.isUndefined())
            f.remove(key);
        else
            f.insert(key, value);
        return f;
    };
    const auto withData = [&](const QString &key, const QJsonValue &value) {
        QJsonObject data = good.value(QStringLiteral("operationData")).toObject();
        data.insert(key, value);
        return with(QStringLiteral("operationData"), data);
    };
    const struct {
        QJsonObject frame;
        const char *named;
    } cases[] = {
        {with("type", "clientCoreOperation"), "\"type\""},
        {with("progressType", 7), "\"progressType\""},
        {with("progressType", -1), "\"progressType\""},
        {with("progressType", "1"), "\"progressType\""},
        {with("progressType", QJsonValue::Undefined), "\"progressType\""},
        {with("operationType", 1.5), "\"operationType\""},
        {with("operationDetailedType", 12), "\"operationDetailedType\""},
        {with("operationType", 4), "\"operationType\""},
        {with("operationStartType", -1), "\"operationStartType\""},
        {with("operationStartType", QJsonValue::Null), "\"operationStartType\""},
        {with("userName", QJsonArray{1}), "\"userName\""},
        {with("profileName", QJsonValue::Undefined), "\"profileName\""},
        {with("operationData", "text"), "\"operationData\""},
        {withData("progressData", QJsonArray{}), "\"progressData\""},
        {withData("statsData", "none"), "\"statsData\""},
        {withData("completionStatus", 3), "\"completionStatus\""},
        {withData("completionStatus", "0"), "\"completionStatus\""},
    };
    for (const auto &c : cases) {
        QString refusal;
        EXPECT_FALSE(OperationProgressMessage::decode(c.frame, &refusal).has_value()) << c.named;
        EXPECT_TRUE(refusal.contains(QLatin1String(c.named))) << refusal.toStdString();
    }
}
