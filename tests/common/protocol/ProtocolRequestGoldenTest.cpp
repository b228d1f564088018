// The operation requests on the wire: every kind of "clientCoreOperation"
// request and the "BackupRestore" frames the application writes decode from
// the bytes a client writes (compact JSON, keys sorted) and encode back to
// the same bytes, unknown keys included; malformed data is refused with a
// reason.
#include "BackupRestoreGoldenFrames.h"
#include "channel/ScheduledJobRequest.h"
#include "protocol/BackupRestoreMessage.h"
#include "protocol/ChannelMessageType.h"
#include "protocol/ChannelRecords.h"
#include "protocol/CoreOperationRequest.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <concepts>
#include <tuple>

#include <gtest/gtest.h>

namespace {

std::optional<CoreOperationRequest> decode(const QByteArray &bytes, QString *why = nullptr)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes.constData();
    return CoreOperationRequest::fromFrame(doc.object(), why);
}

QByteArray encode(const CoreOperationRequest &request)
{
    return QJsonDocument(request.toFrame()).toJson(QJsonDocument::Compact);
}

TEST(ProtocolRequestGolden, EveryRequestKindRoundTripsByteForByte)
{
    struct Kind {
        CoreOperationType type;
        int detailed;
        int serverType;
    };
    const Kind kinds[] = {
        {CoreOperationType::OnlineBackup, 0, 1},
        {CoreOperationType::LocalBackup, 8, 0},
        {CoreOperationType::OnlineRestore, 4, 3},
        {CoreOperationType::LocalRestore, 10, 0},
    };
    const CoreOperationActionType actions[] = {CoreOperationActionType::EStartAction, CoreOperationActionType::EPauseAction,
                                               CoreOperationActionType::EResumeAction, CoreOperationActionType::EStopAction};
    // "cancelType" and "isRemoteAction" are read; the other keys are a
    // peer's and must pass untouched, nested values and fractions too.
    const char *const frame =
        R"({"data":{"actionType":%1,"operationData":{"cancelType":6,"isRemoteAction":true,)"
        R"("restoreSetSize":[10,20.5],"zPeerKey":{"nested":["two",null,false]}},"operationDetailedType":%2,)"
        R"("operationStartType":0,"operationType":%3,"profileName":"alice","serverType":%4,)"
        R"("userName":"o'neil+a@example.com"},"type":"clientCoreOperation"})";
    for (const Kind &k : kinds) {
        for (const CoreOperationActionType action : actions) {
            const QByteArray bytes = QString::fromLatin1(frame)
                                         .arg(int(action))
                                         .arg(k.detailed)
                                         .arg(int(k.type))
                                         .arg(k.serverType)
                                         .toUtf8();
            SCOPED_TRACE(bytes.constData());
            QString why;
            const std::optional<CoreOperationRequest> request = decode(bytes, &why);
            ASSERT_TRUE(request) << qPrintable(why);
            EXPECT_EQ(request->type(), k.type);
            EXPECT_EQ(request->action(), action);
            EXPECT_EQ(int(request->detailedType()), k.detailed);
            EXPECT_EQ(int(request->server()), k.serverType);
            EXPECT_EQ(request->user(), "o'neil+a@example.com");
            EXPECT_EQ(request->profile(), "alice");
            EXPECT_EQ(request->cancelType(), 6);
            EXPECT_TRUE(request->isRemoteAction());
            EXPECT_EQ(encode(*request), bytes);
        }
    }

    // A continuous-protection start carries its set through untouched.
    const QByteArray cdp =
        R"({"data":{"actionType":0,"operationData":{},"operationDetailedType":0,"operationStartType":2,"operationType":0,)"
        R"("profileName":"alice","serverType":0,"userName":"a@example.com","vornCDPBackupSet":["/home/alice/a","/home/alice/b"]},)"
        R"("type":"clientCoreOperation"})";
    const std::optional<CoreOperationRequest> request = decode(cdp);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->startType(), CoreOperationStartType::VornCDPStartType);
    EXPECT_EQ(request->vornCDPBackupSet.value_or(QVariant()).toStringList(), QStringList({"/home/alice/a", "/home/alice/b"}));
    EXPECT_EQ(encode(*request), cdp);
}

TEST(ProtocolRequestGolden, FramesWithFewerKeysRoundTripAndTheMonitorsIsBuiltThroughTheRecord)
{
    // The monitor's pause of a scheduled job names no detailed type and no
    // operation data; the console's restore start names every key.
    const QByteArray monitor =
        R"({"data":{"actionType":1,"operationStartType":1,"operationType":0,"profileName":"alice","serverType":1,)"
        R"("userName":"a@example.com"},"type":"clientCoreOperation"})";
    const QByteArray console =
        R"({"data":{"actionType":0,"operationData":{"deviceID":"d1","isRemoteAction":true,"nickName":"mac",)"
        R"("restoreLocation":"/home/alice/Restored"},"operationDetailedType":5,"operationStartType":0,)"
        R"("operationType":2,"profileName":"alice","serverType":1,"userName":"a@example.com"},"type":"clientCoreOperation"})";
    const QByteArray sparse = R"({"data":{"actionType":3,"userName":"a"},"type":"clientCoreOperation"})";
    EXPECT_EQ(QJsonDocument(ScheduledJobRequest::frame("alice", "a@example.com", ScheduledJobRequest::OnlineBackup,
                                                       ScheduledJobRequest::Pause, 1))
                  .toJson(QJsonDocument::Compact),
              monitor);
    for (const QByteArray &bytes : {monitor, console, sparse}) {
        SCOPED_TRACE(bytes.constData());
        const std::optional<CoreOperationRequest> request = decode(bytes);
        ASSERT_TRUE(request);
        EXPECT_EQ(encode(*request), bytes);
    }

    // A key the frame lacked is written once it is given a value; the
    // request means the same whichever keys its frame had.
    std::optional<CoreOperationRequest> paused = decode(monitor);
    ASSERT_TRUE(paused);
    paused->dataToWrite().insert("isRemoteAction", true);
    paused->operationDetailedType = CoreOperationDetailedType::OnlineBackupNetworkDriveOp;
    EXPECT_EQ(paused->toMap().value("operationData").toMap().value("isRemoteAction"), true);
    EXPECT_EQ(paused->toMap().value("operationDetailedType"), 1);
    const auto meaning = [](const CoreOperationRequest &r) {
        return std::make_tuple(r.user(), r.profile(), r.type(), r.detailedType(), r.startType(), r.action(), r.server(),
                               r.data(), r.vornCDPBackupSet, r.extra);
    };
    CoreOperationRequest full = *decode(monitor);
    full.fillEveryKey();
    EXPECT_EQ(meaning(full), meaning(*decode(monitor)));
    EXPECT_TRUE(full.toMap().contains("operationData"));
}

TEST(ProtocolRequestGolden, MalformedFramesAreRefusedWithAReason)
{
    const struct {
        const char *frame;
        const char *reason;
    } cases[] = {
        {R"({"type":"clientCoreOperation"})", "no data"},
        {R"({"data":null,"type":"clientCoreOperation"})", "no data"},
        {R"({"data":[1,2],"type":"clientCoreOperation"})", "not an object"},
        {R"({"data":"start","type":"clientCoreOperation"})", "not an object"},
        {R"({"data":{"userName":7,"profileName":"alice"},"type":"clientCoreOperation"})", "\"userName\" is not a text"},
        {R"({"data":{"userName":"a","profileName":["alice"]},"type":"clientCoreOperation"})", "\"profileName\" is not a text"},
        {R"({"data":{"operationType":"backup"},"type":"clientCoreOperation"})", "\"operationType\" is not a number"},
        {R"({"data":{"actionType":{"a":1}},"type":"clientCoreOperation"})", "\"actionType\" is not a number"},
        {R"({"data":{"operationStartType":null},"type":"clientCoreOperation"})", "\"operationStartType\" is not a number"},
        {R"({"data":{"operationData":[1]},"type":"clientCoreOperation"})", "\"operationData\" is not an object"},
        {R"({"data":{},"type":"PingMessage"})", "not a core operation request"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        QString why;
        EXPECT_FALSE(decode(c.frame, &why));
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << qPrintable(why);
    }
    // What readers always accepted still reads: missing keys are 0, and a
    // boolean or a numeric text is a number.
    const std::optional<CoreOperationRequest> lenient =
        decode(R"({"data":{"actionType":"3","operationType":true,"userName":"a"},"type":"clientCoreOperation"})");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->action(), CoreOperationActionType::EStopAction);
    EXPECT_EQ(lenient->type(), CoreOperationType::LocalBackup);
    EXPECT_EQ(int(lenient->detailedType()), 0);
}

TEST(ProtocolRequestGolden, BackupRestoreFramesRoundTripByteForByte)
{
    namespace G = BackupRestoreGoldenFrames;
    const struct {
        QByteArray bytes;
        const char *jobType;
        const char *state;
        QVariantMap extra;
        std::optional<qint64> bandwidth = std::nullopt;
    } frames[] = {
        {G::stop("IntBackup"), "IntBackup", "Stop", {}},
        {G::stop("IntLocalBackup"), "IntLocalBackup", "Stop", {}},
        {G::stop("IntRestore"), "IntRestore", "Stop", {}},
        {G::restorePanel("Pause", true), "IntRestore", "Pause", {{"isLocalRestore", true}, {"isWifiRestore", false}}},
        {G::restorePanel("Resume", false), "IntRestore", "Resume", {{"isLocalRestore", false}, {"isWifiRestore", false}}},
        {G::bandwidth(55), "IntBackup", "BandwidthChanged", {}, 55},
        {G::bandwidth(0), "IntBackup", "BandwidthChanged", {}, 0},
        {G::bandwidth(100), "IntBackup", "BandwidthChanged", {}, 100},
    };
    for (const auto &f : frames) {
        SCOPED_TRACE(f.bytes.constData());
        const QJsonObject object = QJsonDocument::fromJson(f.bytes).object();
        QString why;
        const std::optional<BackupRestoreMessage> message = BackupRestoreMessage::fromFrame(object, &why);
        ASSERT_TRUE(message) << qPrintable(why);
        EXPECT_EQ(message->jobType(), f.jobType);
        EXPECT_EQ(message->state(), f.state);
        EXPECT_EQ(message->userName(), "a@example.com");
        EXPECT_EQ(message->profile(), "alice");
        EXPECT_EQ(message->mpcName.value_or(QString()), "Alice's box");
        EXPECT_EQ(message->extra, f.extra);
        EXPECT_EQ(message->Bandwidthvalue, f.bandwidth);
        EXPECT_EQ(QJsonDocument(message->toFrame()).toJson(QJsonDocument::Compact), f.bytes);
        // The dispatcher's one decoding gives the same record.
        const std::optional<ChannelRecord> record =
            decodeChannelRecord(ChannelMessageType::BackupRestore, object.value("data").toVariant());
        ASSERT_TRUE(record);
        ASSERT_TRUE(std::holds_alternative<BackupRestoreMessage>(*record));
        EXPECT_EQ(QJsonDocument(std::get<BackupRestoreMessage>(*record).toFrame()).toJson(QJsonDocument::Compact), f.bytes);
    }

    // A frame with fewer keys (the daemon's own stop of a local backup has
    // no computer name) writes back just the ones it had; a key set later is
    // written, and extra keys read from extra.
    const QByteArray own = R"({"data":{"JobType":"IntLocalBackup","Profile":"alice","State":"Stop","UserName":"a"},"type":"BackupRestore"})";
    std::optional<BackupRestoreMessage> stop = BackupRestoreMessage::fromFrame(QJsonDocument::fromJson(own).object());
    ASSERT_TRUE(stop);
    EXPECT_EQ(QJsonDocument(stop->toFrame()).toJson(QJsonDocument::Compact), own);
    EXPECT_EQ(QJsonDocument(BackupRestoreMessage::request("IntLocalBackup", "Stop", "a", "alice").toFrame())
                  .toJson(QJsonDocument::Compact),
              own);
    EXPECT_FALSE(stop->mpcName.has_value());
    stop->extra.insert("CutOffTime", "10:00");
    stop->Profile = "bob";
    EXPECT_EQ(stop->extra.value("CutOffTime"), "10:00");
    EXPECT_EQ(stop->profile(), "bob");
    EXPECT_EQ(stop->mpcName.value_or("none"), "none");

    const struct {
        const char *data;
        const char *reason;
    } malformed[] = {
        {R"([1])", "not an object"},
        {R"("Stop")", "not an object"},
        {R"({"JobType":3,"State":"Stop"})", "\"JobType\" is not a text"},
        {R"({"JobType":"IntBackup","UserName":["a"]})", "\"UserName\" is not a text"},
        {R"({"Profile":null})", "\"Profile\" is not a text"},
        // A bandwidth change takes a whole percentage and nothing else.
        {R"({"JobType":"IntBackup","State":"BandwidthChanged","Bandwidthvalue":40.5})", "\"Bandwidthvalue\" is not a whole number"},
        {R"({"JobType":"IntBackup","State":"BandwidthChanged","Bandwidthvalue":"55"})", "\"Bandwidthvalue\" is not a whole number"},
        {R"({"JobType":"IntBackup","State":"BandwidthChanged","Bandwidthvalue":true})", "\"Bandwidthvalue\" is not a whole number"},
        {R"({"JobType":"IntBackup","State":"BandwidthChanged","Bandwidthvalue":null})", "\"Bandwidthvalue\" is not a whole number"},
        {R"({"JobType":"IntBackup","State":"BandwidthChanged","Bandwidthvalue":-1})", "\"Bandwidthvalue\" -1 is not a percentage from 0 to 100"},
        {R"({"JobType":"IntBackup","State":"BandwidthChanged","Bandwidthvalue":101})", "\"Bandwidthvalue\" 101 is not a percentage"},
        {R"({"JobType":"IntBackup","State":"BandwidthChanged"})", "names no \"Bandwidthvalue\""},
    };
    for (const auto &m : malformed) {
        SCOPED_TRACE(m.data);
        const QByteArray frame = QByteArray(R"({"type":"BackupRestore","data":)") + m.data + "}";
        QString why;
        EXPECT_FALSE(BackupRestoreMessage::fromFrame(QJsonDocument::fromJson(frame).object(), &why));
        EXPECT_TRUE(why.contains(QLatin1String(m.reason))) << qPrintable(why);
    }
}

// What the builders of both requests write, as today's programs write it:
// the daemon's own older-path request and an application's, for every job
// type and state; the monitor's scheduled-job frame for each operation and
// action; a request the daemon builds for itself names every key.
TEST(ProtocolRequestGolden, TheBuildersWriteTodaysFrames)
{
    const auto compact = [](const QJsonObject &frame) { return QJsonDocument(frame).toJson(QJsonDocument::Compact); };
    const char *const jobTypes[] = {"IntBackup", "IntLocalBackup", "IntRestore", "LocalIntRestore", "IntLocalRestore",
                                    "VersionRestore"};
    const char *const states[] = {"Start", "Stop", "Pause", "Resume", "BandwidthChanged"};
    for (const char *jobType : jobTypes) {
        for (const char *state : states) {
            const QByteArray own = QByteArray(R"({"data":{"JobType":")") + jobType + R"(","Profile":"alice","State":")"
                                   + state + R"(","UserName":"a@example.com"},"type":"BackupRestore"})";
            const QByteArray client = QByteArray(R"({"data":{"JobType":")") + jobType
                                      + R"(","Profile":"alice","State":")" + state
                                      + R"(","UserName":"a@example.com","mpcName":"Alice's box"},"type":"BackupRestore"})";
            SCOPED_TRACE(client.constData());
            EXPECT_EQ(compact(BackupRestoreMessage::request(jobType, state, "a@example.com", "alice").toFrame()), own);
            EXPECT_EQ(compact(BackupRestoreMessage::clientRequest(jobType, state, "a@example.com", "alice", "Alice's box")
                                  .toFrame()),
                      client);
            for (const QByteArray &bytes : {own, client}) {
                QString why;
                const auto decoded = BackupRestoreMessage::fromFrame(QJsonDocument::fromJson(bytes).object(), &why);
                // A bandwidth change is read only with its value.
                if (QByteArray(state) == "BandwidthChanged") {
                    EXPECT_FALSE(decoded);
                    EXPECT_TRUE(why.contains("names no \"Bandwidthvalue\"")) << qPrintable(why);
                    continue;
                }
                ASSERT_TRUE(decoded);
                EXPECT_EQ(compact(decoded->toFrame()), bytes);
            }
        }
    }

    const struct {
        int operationType;
        int action;
        int serverType;
    } scheduled[] = {{ScheduledJobRequest::OnlineBackup, ScheduledJobRequest::Pause, 0},
                     {ScheduledJobRequest::OnlineBackup, ScheduledJobRequest::Resume, 1},
                     {ScheduledJobRequest::LocalBackup, ScheduledJobRequest::Stop, 0},
                     {ScheduledJobRequest::Restore, ScheduledJobRequest::Stop, 3}};
    for (const auto &s : scheduled) {
        const QByteArray bytes = QString::fromLatin1(R"({"data":{"actionType":%1,"operationStartType":1,"operationType":%2,)"
                                                     R"("profileName":"alice","serverType":%3,"userName":"a@example.com"},)"
                                                     R"("type":"clientCoreOperation"})")
                                     .arg(s.action)
                                     .arg(s.operationType)
                                     .arg(s.serverType)
                                     .toUtf8();
        SCOPED_TRACE(bytes.constData());
        EXPECT_EQ(compact(ScheduledJobRequest::frame("alice", "a@example.com", s.operationType, s.action, s.serverType)),
                  bytes);
        const std::optional<CoreOperationRequest> decoded = decode(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(encode(*decoded), bytes);
    }

    // The daemon's own requests (a scheduled start, a stop for another
    // operation) and a request read leniently from a map name every key.
    const QByteArray every =
        R"({"data":{"actionType":0,"operationData":{},"operationDetailedType":0,"operationStartType":0,"operationType":0,)"
        R"("profileName":"","serverType":0,"userName":""},"type":"clientCoreOperation"})";
    EXPECT_EQ(encode(CoreOperationRequest()), every);
    EXPECT_EQ(encode(CoreOperationRequest::fromMap({})), every);
    EXPECT_EQ(encode(CoreOperationRequest::fromMap({{"actionType", "3"}, {"operationType", true}, {"operationData", 7}})),
              QByteArray(every).replace(R"("actionType":0)", R"("actionType":3)").replace(R"("operationType":0)", R"("operationType":1)"));

    // A key of the wrong kind is refused with its reason.
    const struct {
        const char *frame;
        const char *reason;
    } refused[] = {
        {R"({"data":{"serverType":[1]},"type":"clientCoreOperation"})", "\"serverType\" is not a number"},
        {R"({"data":{"operationDetailedType":"x"},"type":"clientCoreOperation"})", "\"operationDetailedType\" is not a number"},
        {R"({"data":{"profileName":"alice","userName":null},"type":"clientCoreOperation"})", "\"userName\" is not a text"},
        {R"({"data":{"actionType":1,"operationData":"x","userName":"a"},"type":"clientCoreOperation"})",
         "\"operationData\" is not an object"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.frame);
        QString why;
        EXPECT_FALSE(decode(r.frame, &why));
        EXPECT_TRUE(why.contains(QLatin1String(r.reason))) << qPrintable(why);
    }
    const struct {
        const char *data;
        const char *reason;
    } older[] = {
        {R"({"JobType":"IntBackup","mpcName":1})", "\"mpcName\" is not a text"},
        {R"({"JobType":"IntBackup","State":{}})", "\"State\" is not a text"},
    };
    for (const auto &o : older) {
        SCOPED_TRACE(o.data);
        QString why;
        EXPECT_FALSE(BackupRestoreMessage::fromData(QJsonDocument::fromJson(o.data).toVariant(), &why));
        EXPECT_TRUE(why.contains(QLatin1String(o.reason))) << qPrintable(why);
    }
}

// Both requests read and write their keys as every channel record does: a
// key a frame may lack is an optional field (no set of flags beside the
// fields), and keys the record does not name stay in extra, as sent.
template <class Record>
concept RequestWithKeyFlags = requires { typename Record::Keys; };
template <class Record>
concept RequestOfTheOneStyle = requires(const Record &r, const QVariant &data) {
    { r.extra } -> std::convertible_to<QVariantMap>;
    { Record::fromData(data) } -> std::same_as<std::optional<Record>>;
    { r.toData() } -> std::same_as<QVariant>;
    { r.toFrame() } -> std::same_as<QJsonObject>;
    { r == r } -> std::same_as<bool>;
};
static_assert(!RequestWithKeyFlags<CoreOperationRequest> && !RequestWithKeyFlags<BackupRestoreMessage>);
static_assert(RequestOfTheOneStyle<CoreOperationRequest> && RequestOfTheOneStyle<BackupRestoreMessage>);
static_assert(std::is_same_v<decltype(CoreOperationRequest::operationType), std::optional<CoreOperationType>>
              && std::is_same_v<decltype(CoreOperationRequest::actionType), std::optional<CoreOperationActionType>>
              && std::is_same_v<decltype(BackupRestoreMessage::mpcName), std::optional<QString>>);

TEST(ProtocolRequestGolden, KeysTheRecordsDoNotNamePassThroughAsSent)
{
    // A peer's key beside the request's own, at the top of its data.
    const QByteArray request =
        R"({"data":{"actionType":2,"operationStartType":1,"operationType":1,"profileName":"alice","serverType":0,)"
        R"("userName":"a@example.com","zPeerKey":{"list":[1,"two"]}},"type":"clientCoreOperation"})";
    const std::optional<CoreOperationRequest> decoded = decode(request);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->extra, (QVariantMap{{"zPeerKey", QVariantMap{{"list", QVariantList{1, "two"}}}}}));
    EXPECT_FALSE(decoded->operationDetailedType.has_value());
    EXPECT_FALSE(decoded->operationData.has_value());
    EXPECT_EQ(encode(*decoded), request);
    const std::optional<ChannelRecord> record =
        decodeChannelRecord(ChannelMessageType::clientCoreOperation, QJsonDocument::fromJson(request).object().value("data").toVariant());
    ASSERT_TRUE(record && std::holds_alternative<CoreOperationRequest>(*record));
    EXPECT_EQ(std::get<CoreOperationRequest>(*record), *decoded);

    // The older path's request keeps a controller's keys in extra, and a
    // named key is a field whichever keys its frame had.
    const QByteArray older = R"({"data":{"CutOffTime":"10:00","JobType":"IntBackup","State":"Stop"},"type":"BackupRestore"})";
    const std::optional<BackupRestoreMessage> stop = BackupRestoreMessage::fromFrame(QJsonDocument::fromJson(older).object());
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->extra, (QVariantMap{{"CutOffTime", "10:00"}}));
    EXPECT_EQ(stop->jobType(), "IntBackup");
    EXPECT_FALSE(stop->UserName.has_value());
    EXPECT_EQ(stop->userName(), QString());
    EXPECT_EQ(QJsonDocument(stop->toFrame()).toJson(QJsonDocument::Compact), older);
}

TEST(ProtocolMessageTable, NamesAndNumbersAreOneTable)
{
    EXPECT_EQ(ChannelMessageTable::all().size(), 54); // 0 to 55 without 17, 18 and 36, and 6000
    for (const ChannelMessageType type : ChannelMessageTable::all())
        EXPECT_EQ(ChannelMessageTable::number(ChannelMessageTable::name(type)), int(type));
    EXPECT_EQ(ChannelMessageTable::name(ChannelMessageType::clientCoreOperation), "clientCoreOperation");
    EXPECT_EQ(ChannelMessageTable::number("clientcoreoperation"), 0);
    EXPECT_TRUE(ChannelMessageTable::name(ChannelMessageType(17)).isNull());
}

} // namespace
