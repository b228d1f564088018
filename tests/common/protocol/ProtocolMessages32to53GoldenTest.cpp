// The channel's message types 32 to 53 (without the core operation request)
// on the wire: each frame today's programs write decodes, through the one
// decoding the daemon's dispatcher runs, to its type's record and encodes
// back to the same bytes, peer keys included; the senders that live in
// common build their frames from the records; a data object with a key of
// the wrong kind is refused with the reason.
#include "golden/ChannelGoldenFrames32to53.h"

#include "channel/BandwidthChangeRequest.h"
#include "channel/ShowProgressRequest.h"
#include "protocol/ChannelRecords.h"
#include "protocol/ChannelRefusal.h"
#include "usersettings/BandwidthSettings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// An unreadable text is recorded as a failure and yields an empty object, so the test runs on and
// later checks may fail as a consequence.
QJsonObject parse(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes.constData();
    return doc.object();
}

// Sorted keys and no blanks give one spelling for each frame, which is the form the golden bytes
// are compared in.
QByteArray compact(const QJsonObject &frame)
{
    return QJsonDocument(frame).toJson(QJsonDocument::Compact);
}

// The answer has three outcomes: no value when the data is refused, std::monostate when the type
// has no record, and otherwise the record. Callers that expect a record have to rule out the first
// two. `why` may be left out when the reason is not needed.
std::optional<ChannelRecord> decode(const QJsonObject &frame, QString *why = nullptr)
{
    const int number = ChannelMessageTable::number(frame.value("type").toString());
    return decodeChannelRecord(ChannelMessageType(number), frame.value("data").toVariant(), why);
}

// The frame of whatever record the variant holds; empty for none.
QJsonObject frameOf(const ChannelRecord &record)
{
    // The lambda is built for every alternative of the variant. The empty one has no toFrame, so
    // the choice has to be made at compile time.
    return std::visit(
        [](const auto &r) -> QJsonObject {
            if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::monostate>)
                return QJsonObject();
            else
                return r.toFrame();
        },
        record);
}

TEST(ProtocolMessages32to53Golden, EveryFrameOfTodaysProgramsRoundTripsByteForByte)
{
    const auto frames = channelGoldenFrames32to53();
    // The range has 22 numbers and 20 of them need a frame here, since 36 and 37 are left out.
    // Some types come in several forms, such as the selective and the deleted ArchiveCleanup,
    // which is why the floor of 30 is higher.
    ASSERT_GE(frames.size(), 30);
    QSet<QString> types;
    for (const auto &[name, bytes] : frames) {
        SCOPED_TRACE(name.toStdString());
        const QJsonObject frame = parse(bytes);
        const QString type = frame.value("type").toString();
        // Recorded before the branch for refusals, so a refusal frame counts as seen although it
        // skips the rest of the loop.
        types.insert(type);
        // A refusal is read by its own class and not through the variant, so it makes the round
        // trip here by itself.
        if (type == ChannelRefusal::messageType()) {
            const std::optional<ChannelRefusal> refusal = ChannelRefusal::fromFrame(frame);
            ASSERT_TRUE(refusal);
            EXPECT_EQ(compact(refusal->toFrame()), bytes);
            continue;
        }
        QString why;
        const std::optional<ChannelRecord> record = decode(frame, &why);
        // A refusal and an absent record are separate failures: the first has a reason to print,
        // the second only the type's name. Both must be ruled out before the record is encoded.
        ASSERT_TRUE(record) << qPrintable(why);
        ASSERT_FALSE(std::holds_alternative<std::monostate>(*record)) << "no record for " << type.toStdString();
        EXPECT_EQ(compact(frameOf(*record)), bytes);
    }
    // Every type of the range has its frame here (36 is no type; 37, the
    // core operation request, has its own test).
    for (int n = 32; n <= 53; ++n)
        if (n != 36 && n != 37)
            EXPECT_TRUE(types.contains(ChannelMessageTable::name(ChannelMessageType(n)))) << n;
}

TEST(ProtocolMessages32to53Golden, RecordsReadTheFieldsTheReceiversUse)
{
    // Looks up a golden frame by its name and gives it parsed, ready for a record's fromFrame. The
    // part of a name after the dot tells apart several forms of one type.
    const auto bytes = [](const char *name) { return parse(channelGoldenFrame32to53(QString::fromLatin1(name))); };

    // One type carries two requests: a cleanup of chosen folders, which has a list and no file
    // path, and one for a deleted file, which has the path and no list. A receiver tells them
    // apart by which field is set.
    const auto selective = ArchiveCleanupMessage::fromFrame(bytes("ArchiveCleanup.selective"));
    ASSERT_TRUE(selective);
    EXPECT_EQ(selective->state, "start");
    EXPECT_EQ(selective->selectiveCleanup, QStringList({"/home/alice/Documents", "/home/alice/Pictures"}));
    EXPECT_FALSE(selective->filePath);
    const auto deleted = ArchiveCleanupMessage::fromFrame(bytes("ArchiveCleanup.deleted"));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->filePath, QString("/home/alice/Documents/a.txt"));
    EXPECT_FALSE(deleted->selectiveCleanup);

    const auto save = BandwidthThrottleChangedMessage::fromFrame(bytes("bandwidthThrottleChanged.save"));
    ASSERT_TRUE(save);
    // Comparing with false asks for a setting that was sent and is off. In the remote frame below,
    // EXPECT_FALSE asks for one that was not sent; a receiver that mixed these up would switch the
    // throttle off without being told to.
    EXPECT_EQ(save->enableBandwidthThrottle, false);
    EXPECT_EQ(save->bandwidthThrottle, 50);
    EXPECT_EQ(save->isBandwidthThrottleChanged, QString("Changed"));
    const auto remote = BandwidthThrottleChangedMessage::fromFrame(bytes("bandwidthThrottleChanged.remote"));
    ASSERT_TRUE(remote);
    EXPECT_FALSE(remote->enableBandwidthThrottle);
    EXPECT_FALSE(remote->bandwidthThrottle);

    // The two forms differ in their fields: the classic one names "desk" in mpcName, and the dedup
    // one leaves that field unset.
    const auto classic = RecreateArchiveCleanupDBMessage::fromFrame(bytes("RecreateArchiveCleanupDB.classic"));
    ASSERT_TRUE(classic);
    EXPECT_FALSE(classic->isDedup);
    EXPECT_EQ(classic->mpcName, QString("desk"));
    const auto dedup = RecreateArchiveCleanupDBMessage::fromFrame(bytes("RecreateArchiveCleanupDB.dedup"));
    ASSERT_TRUE(dedup);
    EXPECT_TRUE(dedup->isDedup);
    EXPECT_FALSE(dedup->mpcName);

    const auto signIn = DeduplicationStateMessage::fromFrame(bytes("DeduplicationState.signIn"));
    ASSERT_TRUE(signIn);
    EXPECT_EQ(signIn->deduplication, true);
    EXPECT_EQ(signIn->isNewlyBucketCreated, true);
    // A key that the sign-in frame does not set must not read as a request to cancel.
    EXPECT_FALSE(signIn->cpuOptimizeBackupCancel);

    // The same type serves as request and as answer. A request has no status, so the status being
    // set is what marks an answer; a failed one also carries its text in errorMssg.
    const auto failure = LocalDriveUsedSpaceMessage::fromFrame(bytes("LocalDriveUsedSpace.failure"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, QString("Failure"));
    EXPECT_EQ(failure->errorMssg, QString("the drive is not mounted"));
    const auto request = LocalDriveUsedSpaceMessage::fromFrame(bytes("LocalDriveUsedSpace.request"));
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->status);

    const auto peer = BackupSetChangedMessage::fromFrame(bytes("BackupSetChanged.peerKeys"));
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->changeType, QString("Online"));
    // QVariantMap gives its keys in ascending order, so the expected list has to be sorted too.
    // "changeBackupSet" is a peer key and is kept apart from the changeType field.
    EXPECT_EQ(peer->extra.keys(), QStringList({"changeBackupSet", "zPeer"}));

    // A "show" that is no boolean is not a choice, and passes unchanged.
    const QByteArray notBoolean =
        R"({"data":{"profileName":"alice","show":"yes","solvaneUserName":"a@example.com"},"type":"ShowProgressForScheduledJob"})";
    const auto unsure = ShowProgressForScheduledJobMessage::fromFrame(parse(notBoolean));
    ASSERT_TRUE(unsure);
    // This key is treated more leniently than "isCDP", where the same "yes" gets the whole frame
    // refused. Here the record decodes without a choice, and the comparison after it shows that
    // "yes" is still written back.
    EXPECT_FALSE(unsure->show);
    EXPECT_EQ(compact(unsure->toFrame()), notBoolean);
    const auto sure = ShowProgressForScheduledJobMessage::fromFrame(bytes("ShowProgressForScheduledJob"));
    ASSERT_TRUE(sure);
    EXPECT_EQ(sure->show, true);
}

TEST(ProtocolMessages32to53Golden, TheSendersInCommonWriteTheGoldenFrames)
{
    // The golden frame is the one read with show true above, so the sender and the receiver are
    // held to the same bytes.
    EXPECT_EQ(compact(ShowProgressRequest::frame("alice", "a@example.com", true)), channelGoldenFrame32to53("ShowProgressForScheduledJob"));

    // The application's and the monitor's bandwidth saves: the auto-pause
    // switched off at 50 %, and its values changed with it on.
    BandwidthSettings::Values off;
    off.throttle = 50;
    bool changed = false;
    // The settings in force before either save. The first save changes the throttle from 100 to
    // 50, and the second brings 30 and 80, which match none of the stored percentages. Each
    // therefore has to report a change.
    const QVariantMap stored{{"EnableBandwidthThrottleKey", true}, {"BandwidthThrottleKey", 100},
                             {"BandwidthThrottleAutoPauseKey", 25}, {"BandwidthThrottleForIdleKey", 100}};
    EXPECT_EQ(compact(BandwidthChangeRequest::message("alice", "a@example.com", stored, off, &changed).toFrame()),
              channelGoldenFrame32to53("bandwidthThrottleChanged.save"));
    EXPECT_TRUE(changed);
    BandwidthSettings::Values on;
    on.autoPause = true;
    on.inUse = 30;
    on.idle = 80;
    EXPECT_EQ(compact(BandwidthChangeRequest::message("alice", "a@example.com", stored, on, &changed).toFrame()),
              channelGoldenFrame32to53("bandwidthThrottleChanged.values"));
    EXPECT_TRUE(changed);

    // The first value is the type that was refused and the second the reason. Swapping them would
    // still compile, as both are texts; the golden frame is what holds their order.
    EXPECT_EQ(compact(ChannelRefusal{"FireBackupTimer", "only root may send it", {}}.toFrame()),
              channelGoldenFrame32to53("ChannelMessageRefused"));
}

TEST(ProtocolMessages32to53Golden, DataWithAKeyOfTheWrongKindIsRefusedWithTheReason)
{
    // The reasons are compared as whole sentences, so rewording a refusal means changing this
    // table too. The rows also fix how strict the kinds are: "50" in quotes and 1.5 are no whole
    // numbers, "true" in quotes is no boolean, and null is no text.
    const struct {
        const char *frame;
        const char *reason;
    } cases[] = {
        {R"({"data":{"Profile":7,"UserName":"a","state":"start"},"type":"ArchiveCleanup"})", "\"Profile\" is not a text"},
        {R"({"data":{"selectiveCleanup":"/a","state":"start"},"type":"ArchiveCleanup"})", "\"selectiveCleanup\" is not a list"},
        {R"({"data":{"selectiveCleanup":["/a",3]},"type":"ArchiveCleanup"})", "\"selectiveCleanup\" holds an item that is not a text"},
        {R"({"data":{"isCDP":"yes"},"type":"FireBackupTimer"})", "\"isCDP\" is not a boolean"},
        {R"({"data":{"ChangeType":["Online"]},"type":"BackupSetChanged"})", "\"ChangeType\" is not a text"},
        {R"({"data":{"UserName":{"a":1}},"type":"ResetBackupStatus"})", "\"UserName\" is not a text"},
        {R"({"data":{"BandwidthThrottleKey":"50"},"type":"bandwidthThrottleChanged"})", "\"BandwidthThrottleKey\" is not a whole number"},
        {R"({"data":{"EnableBandwidthThrottleKey":"1"},"type":"bandwidthThrottleChanged"})", "\"EnableBandwidthThrottleKey\" is not a boolean"},
        {R"({"data":{"userName":null},"type":"CDPTimer"})", "\"userName\" is not a text"},
        {R"({"data":{"userType":1.5},"type":"StopSizeCalculation"})", "\"userType\" is not a whole number"},
        {R"({"data":{"solvaneUserName":5},"type":"CalculateSize"})", "\"solvaneUserName\" is not a text"},
        {R"({"data":{"isDedup":"no"},"type":"RecreateArchiveCleanupDB"})", "\"isDedup\" is not a boolean"},
        {R"({"data":{"DBPath":["/a"]},"type":"LocalReIndexing"})", "\"DBPath\" is not a text"},
        {R"({"data":{"UserName":1},"type":"StopAllChannel"})", "\"UserName\" is not a text"},
        {R"({"data":{"Profile":true},"type":"logoutOnMachineDelete"})", "\"Profile\" is not a text"},
        {R"({"data":"now","type":"UpdateLoginItem"})", "its data is not an object"},
        {R"({"data":{"Deduplication":"true"},"type":"DeduplicationState"})", "\"Deduplication\" is not a boolean"},
        {R"({"data":{"IsDaemonFullDiskAccess":false},"type":"FDAMessage"})", "\"IsDaemonFullDiskAccess\" is not a text"},
        {R"({"data":{"solvaneUserName":[]},"type":"MachineDelete"})", "\"solvaneUserName\" is not a text"},
        {R"({"data":{"profileName":2},"type":"StopSync"})", "\"profileName\" is not a text"},
        {R"({"data":{"Status":0},"type":"LocalDriveUsedSpace"})", "\"Status\" is not a text"},
        {R"({"data":{"solvaneUserName":0},"type":"ShowProgressForScheduledJob"})", "\"solvaneUserName\" is not a text"},
        {R"({"data":[],"type":"ShowSchedulerProgress"})", "its data is not an object"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        // Declared anew for each row, so a reason left by an earlier row cannot pass for this
        // one's.
        QString why;
        EXPECT_FALSE(decode(parse(c.frame), &why));
        EXPECT_EQ(why, QString::fromLatin1(c.reason));
    }
    // A record's own frame: another type is not it.
    QString why;
    // The shared decode takes the type from the frame and would read this as a StopSync message.
    // Only a record's own fromFrame can turn down a frame of another type.
    EXPECT_FALSE(CDPTimerMessage::fromFrame(parse(channelGoldenFrame32to53("StopSync")), &why));
    EXPECT_EQ(why, "the frame is not a CDPTimer frame");
    // A refusal names both, as texts.
    EXPECT_FALSE(ChannelRefusal::decode(parse(R"({"data":{"reason":"r","refusedType":4},"type":"ChannelMessageRefused"})")));
    // Here "refusedType" is absent, where the case before it sends a number; neither gives a
    // refusal.
    EXPECT_FALSE(ChannelRefusal::decode(parse(R"({"data":{"reason":"r"},"type":"ChannelMessageRefused"})")));
}

} // namespace
