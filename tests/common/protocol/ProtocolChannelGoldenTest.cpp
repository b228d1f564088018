// The channel's frames of the message types numbered 0 to 31 (all but the
// core-operation requests): each frame as today's programs write it
// (golden/channel-frames-0-31.jsonl, one compact frame a line, keys sorted)
// decodes to its type's record and encodes back to the same bytes, and a
// data object with a key of the wrong kind is refused with the reason.
#include "ChannelGoldenFrames.h"
#include "protocol/ChannelRecords.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// A parse error is recorded without stopping the test, and the caller goes on with an empty
// object. The failure message with the bytes is then the one to read first.
QJsonObject parse(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes.constData();
    return doc.object();
}

// QJsonObject keeps its keys sorted, so the output does not depend on the order in which a record
// inserts them. That is what makes comparing bytes possible.
QByteArray compact(const QJsonObject &frame) { return QJsonDocument(frame).toJson(QJsonDocument::Compact); }

// Decodes a frame to its own record and encodes it again.
template <class Record>
std::optional<QByteArray> roundTrip(const QJsonObject &frame, QString *why)
{
    // fromFrame takes the whole frame and checks its type as well as its data, while
    // decodeChannelRecord below is given the type's number and the data apart. Both ways in must
    // agree on the record.
    const std::optional<Record> record = Record::fromFrame(frame, why);
    if (!record)
        return std::nullopt;
    // The variant holds the same record.
    const std::optional<ChannelRecord> decoded = decodeChannelRecord(
        ChannelMessageType(ChannelMessageTable::number(Record::messageType())), frame.value("data").toVariant(), why);
    // std::get throws when the variant holds another type, so the alternative is checked first.
    // The `&&` chain turns a wrong type into a plain test failure.
    EXPECT_TRUE(decoded && std::holds_alternative<Record>(*decoded) && std::get<Record>(*decoded) == *record);
    return compact(record->toFrame());
}

// The record's type is known only at run time. The type name is looked up as a number, the decoded
// variant tells which record belongs to it, and std::visit then calls roundTrip with that type.
std::optional<QByteArray> roundTripAny(const QJsonObject &frame, QString *why)
{
    const std::optional<ChannelRecord> decoded = decodeChannelRecord(
        ChannelMessageType(ChannelMessageTable::number(frame.value("type").toString())), frame.value("data").toVariant(), why);
    // A refused frame ends here with its reason left in `why`, which the calling test prints.
    if (!decoded)
        return std::nullopt;
    return std::visit(
        [&](const auto &record) -> std::optional<QByteArray> {
            using Record = std::decay_t<decltype(record)>;
            // std::monostate marks a type that decoded without a record. It has no fromFrame or
            // toFrame, so this branch must be chosen at compile time; an ordinary `if` would not
            // build.
            if constexpr (std::is_same_v<Record, std::monostate>) {
                ADD_FAILURE() << "no record for " << qPrintable(frame.value("type").toString());
                return std::nullopt;
            } else {
                return roundTrip<Record>(frame, why);
            }
        },
        *decoded);
}

TEST(ProtocolChannelGolden, EveryFrameOfTodaysProgramsRoundTripsByteForByte)
{
    const QList<QByteArray> frames = channelGoldenFrames();
    // Stops with a clear message if no golden frame was read, before the check of the types would
    // report each one as absent.
    ASSERT_FALSE(frames.isEmpty());
    QSet<QString> types;
    for (const QByteArray &bytes : frames) {
        SCOPED_TRACE(bytes.constData());
        const QJsonObject frame = parse(bytes);
        // Checks the golden line itself first. Otherwise a line with a blank or unsorted keys
        // would look like an encoding fault further down.
        ASSERT_EQ(compact(frame), bytes) << "the golden line is not in the compact, sorted form";
        QString why;
        const std::optional<QByteArray> again = roundTripAny(frame, &why);
        ASSERT_TRUE(again) << qPrintable(why);
        EXPECT_EQ(*again, bytes);
        // Collects the types seen, so that the loop after this one notices a type in the range
        // that has no golden frame.
        types << frame.value("type").toString();
    }
    // Every type numbered 0 to 31 but the core-operation request's.
    for (const ChannelMessageType type : ChannelMessageTable::all())
        if (int(type) <= 31 && type != ChannelMessageType::BackupRestore)
            EXPECT_TRUE(types.contains(ChannelMessageTable::name(type))) << qPrintable(ChannelMessageTable::name(type));
}

TEST(ProtocolChannelGolden, RecordsReadTheKeysTheReceiversUse)
{
    // "BackupsetType" is sent empty and backupType() answers "Online", so an empty text falls back
    // to that default. Both user keys are present with different values, and user() takes
    // "UserName", not "solvaneUserName".
    const auto enumeration = EnumerationMessage::fromFrame(parse(
        R"({"data":{"BackupsetType":"","UserName":"a@example.com","profileName":"alice","solvaneUserName":"b"},"type":"Enumeration"})"));
    ASSERT_TRUE(enumeration);
    EXPECT_EQ(enumeration->profile(), "alice");
    EXPECT_EQ(enumeration->user(), "a@example.com");
    EXPECT_EQ(enumeration->backupType(), "Online");
    EXPECT_FALSE(enumeration->NewBucketOrAdoption);

    const auto manage = RemoteManageMessage::fromFrame(
        parse(R"({"data":{"ChannelType":"EnableDisable","block":1,"zKey":"z"},"type":"RemoteManage"})"));
    ASSERT_TRUE(manage);
    EXPECT_EQ(manage->channelType(), "EnableDisable");
    EXPECT_EQ(manage->block->toLongLong(), 1);
    // A key the record has no field for is kept in `extra` instead of being dropped, so a frame
    // with additional keys can be written back whole.
    EXPECT_EQ(manage->extra, (QVariantMap{{"zKey", "z"}}));

    // A throttle is a whole number or a text that is one; anything else is
    // no value (and not refused: the daemon says it ignores it).
    const struct {
        const char *data;
        std::optional<qint64> value;
    } throttles[] = {{"40", 40}, {"\"25\"", 25}, {"2.0", 2}, {"2.5", std::nullopt}, {"\"x\"", std::nullopt}, {"{}", std::nullopt}};
    for (const auto &t : throttles) {
        // The table's text goes in as raw JSON: 40 becomes a number, while "25" with its escaped
        // quotes becomes a text.
        const auto record = ScThrottlechangedMessage::fromFrame(
            parse(QByteArray(R"({"type":"ScThrottlechanged","data":)") + t.data + "}"));
        ASSERT_TRUE(record) << t.data;
        EXPECT_EQ(record->percentage(), t.value) << t.data;
    }

    // A record built in code writes only the keys it was given.
    LogoutMessage logout;
    logout.profileName = "alice";
    // Logout also knows "solvaneUserName", as the refusals below show. Left unset it is omitted,
    // not written as an empty text.
    EXPECT_EQ(compact(logout.toFrame()), R"({"data":{"profileName":"alice"},"type":"Logout"})");
    // The data of this type is a text, not an object, so a record with nothing set writes
    // "data":"" and keeps the key.
    EXPECT_EQ(compact(SetPauseStateMessage().toFrame()), R"({"data":"","type":"SetPauseState"})");
}

TEST(ProtocolChannelGolden, MalformedDataIsRefusedWithItsReason)
{
    // A reason that names a key is about that key's value; one without a key, such as "not an
    // object", is about the data as a whole. The reasons are fragments, looked for inside the full
    // message.
    const struct {
        const char *frame;
        const char *reason;
    } cases[] = {
        {R"({"data":{"ErrorMessage":3},"type":"ShowDesktopNotification"})", "\"ErrorMessage\" is not a text"},
        {R"({"data":{"SessionLogPath":["/x"]},"type":"ShowDesktopNotification"})", "\"SessionLogPath\" is not a text"},
        {R"({"data":[1],"type":"SetToolTip"})", "not an object"},
        {R"({"data":{"profileName":7},"type":"PingMessage"})", "\"profileName\" is not a text"},
        {R"({"data":{"inProgress":"Backup"},"type":"PingMessage"})", "\"inProgress\" is not a list"},
        {R"({"data":{"message":false},"type":"ScheduledBackupStatus"})", "\"message\" is not a text"},
        {R"({"data":{"url":"x"},"type":"OpenWindowforUpgrade"})", "not a text"},
        {R"({"data":1,"type":"OpenWindowToViewFile"})", "not a text"},
        {R"({"data":null,"type":"SetPauseState"})", "not a text"},
        {R"({"data":{"message":1},"type":"SetResumeState"})", "\"message\" is not a text"},
        {R"({"data":{"Status":1},"type":"InProgressLog"})", "\"Status\" is not a text"},
        {R"({"data":{"Profile":["alice"]},"type":"StopLocalBackupAndRestartOnlineBackup"})", "\"Profile\" is not a text"},
        {R"({"data":{"inProgress":[1]},"type":"PingFromMonitor"})", "\"inProgress\" holds an item that is not a text"},
        {R"({"data":{"solvaneUserName":{}},"type":"Logout"})", "\"solvaneUserName\" is not a text"},
        {R"({"data":{"alice":1},"type":"ResetProfileUser"})", "\"alice\" is not a text"},
        {R"({"data":{"ChannelType":1},"type":"RemoteManage"})", "\"ChannelType\" is not a text"},
        {R"({"data":{"userType":"1"},"type":"AutoLogin"})", "\"userType\" is not a whole number"},
        {R"({"data":{"dedup_enabled":"yes"},"type":"NormalLogin"})", "\"dedup_enabled\" is not a boolean"},
        {R"({"data":{"userName":1},"type":"LogReports"})", "\"userName\" is not a text"},
        {R"({"data":{"ProfileName":1},"type":"RegisterAlerts"})", "\"ProfileName\" is not a text"},
        {R"({"data":{"Delete":"/home/alice"},"type":"Enumeration"})", "\"Delete\" is not a list"},
        {R"({"data":{"type":1},"type":"FileEnumeration"})", "\"type\" is not a text"},
        {R"({"data":{"Delete":[1]},"type":"DeleteOperation"})", "\"Delete\" holds an item that is not a text"},
        {R"({"data":{"deleteArray":{}},"type":"DeleteFilesFromDB"})", "\"deleteArray\" is not a list"},
        {R"({"data":{"UserName":true},"type":"ExcludeChanged"})", "\"UserName\" is not a text"},
        {R"({"data":{"BackupsetType":2},"type":"EnumerationNow"})", "\"BackupsetType\" is not a text"},
        {R"({"data":"D-TEXT","type":"SaveRootDeviceInfo"})", "not an object"},
        {R"({"type":"Logout"})", "no data"},
        {R"({"data":{},"type":"NormalLogin"})", "not a Logout frame"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        const QJsonObject frame = parse(c.frame);
        QString why;
        // decodeChannelRecord goes by the type in the frame, so it cannot find a frame to be of
        // the wrong type. The last row therefore goes to LogoutMessage directly. It is picked by
        // the opening words of its reason, so changing those words would send it down the other
        // branch.
        if (QLatin1String(c.reason).startsWith(QLatin1String("not a Logout"))) {
            EXPECT_FALSE(LogoutMessage::fromFrame(frame, &why));
        } else {
            // A frame without "data" gives an undefined value here, which turns into an invalid
            // QVariant and is refused as "no data". A JSON null is a value of its own and is
            // refused as "not a text".
            EXPECT_FALSE(decodeChannelRecord(ChannelMessageType(ChannelMessageTable::number(frame.value("type").toString())),
                                             frame.value("data").toVariant(), &why));
        }
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << qPrintable(why);
    }
}

} // namespace
