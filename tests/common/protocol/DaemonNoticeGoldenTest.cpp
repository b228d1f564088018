// The daemon's notices to the applications under types the table does not
// number: each frame today's daemon writes (golden/daemon-notices.txt)
// decodes to its type's record and encodes back to the same bytes; what a
// record cannot read is refused with the reason.
#include "golden/DaemonNoticeGoldenFrames.h"

#include "protocol/ChannelMessageType.h"
#include "protocol/DaemonNoticeMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

QJsonObject parse(const QByteArray &bytes) { return channelGoldenParse(bytes); }
// Frames are compared as bytes in this form, so the order of keys and the spacing count as well as
// the values.
QByteArray compact(const QJsonObject &frame) { return channelGoldenCompact(frame); }

using RoundTrip = std::function<std::optional<QByteArray>(const QJsonObject &, QString *)>;

// Hides the record's class behind a plain function, so that records of different classes fit in
// one map. The function decodes a frame and encodes the result again.
template <class Record>
std::pair<QString, RoundTrip> roundTrip()
{
    return {Record::messageType(), [](const QJsonObject &frame, QString *why) -> std::optional<QByteArray> {
                // A refused frame gives no bytes and leaves the reason in why, which is how the
                // refusal test uses the same functions.
                const std::optional<Record> record = Record::fromFrame(frame, why);
                if (!record)
                    return std::nullopt;
                return compact(record->toFrame());
            }};
}

// Built once, on the first call, and keyed by each record's own type name. A second record with
// the same name would be dropped silently. A record added here also needs a golden frame, or the
// first test fails.
const std::map<QString, RoundTrip> &records()
{
    static const std::map<QString, RoundTrip> all{
        roundTrip<LogoutOnAdoptMessage>(),          roundTrip<StopSyncOnLogoutMessage>(),
        roundTrip<ScanningStatusMessage>(),         roundTrip<ArchiveCleanupStateMessage>(),
        roundTrip<UpdateFileCountMessage>(),        roundTrip<FullDiskAccessCheckMessage>(),
        roundTrip<OlderProgressMessage>(),          roundTrip<VersionRestoreMessage>(),
        roundTrip<IncorrectEncryptionKeyMessage>(), roundTrip<InvalidDeviceIdMessage>(),
        roundTrip<DeviceIsDeletedMessage>(),        roundTrip<ArchiveCleanupDBRecreationCompleteMessage>(),
        roundTrip<EnumDisplayFileMessage>(),        roundTrip<RefreshViewMessage>(),
    };
    return all;
}

// Checks both directions: each golden frame has a record that gives back its bytes, and each
// record has at least one golden frame.
TEST(DaemonNoticeGolden, EveryNoticeOutsideTheTableIsAGoldenFrame)
{
    const auto frames = daemonNoticeGoldenFrames();
    // Without a lower limit an empty set of frames would pass through the loop with nothing
    // checked.
    ASSERT_GE(frames.size(), 20);
    QSet<QString> types;
    for (const auto &[name, bytes] : frames) {
        SCOPED_TRACE(name.toStdString());
        const QJsonObject frame = parse(bytes);
        // The comparison after the round trip means something only if parsing and writing alone
        // leave the line unchanged, so this comes first and stops the test.
        ASSERT_EQ(compact(frame), bytes) << "the golden line is not in the compact, sorted form";
        const QString type = frame.value("type").toString();
        // Outside the table: the daemon's dispatcher and the monitor give
        // these names no number.
        EXPECT_FALSE(ChannelMessageTable::contains(type));
        const auto record = records().find(type);
        // Must stop here, since record is dereferenced below.
        ASSERT_NE(record, records().end()) << "no record for " << type.toStdString();
        QString why;
        const std::optional<QByteArray> again = record->second(frame, &why);
        ASSERT_TRUE(again) << qPrintable(why);
        EXPECT_EQ(*again, bytes);
        // Several frames may share a type, as the two of UpdateFileCount do, so the types are
        // gathered in a set.
        types << type;
    }
    for (const auto &[type, _] : records())
        EXPECT_TRUE(types.contains(type)) << "no golden frame of " << type.toStdString();
}

TEST(DaemonNoticeGolden, RecordsReadTheKeysTheApplicationUsesAndRefuseWhatTheyCannotRead)
{
    const auto scanning = ScanningStatusMessage::fromFrame(parse(daemonNoticeGoldenFrame("scanningStatus.dbCleaning")));
    ASSERT_TRUE(scanning);
    EXPECT_EQ(scanning->backupType, QStringLiteral("Online"));
    EXPECT_EQ(scanning->state, QStringLiteral("dbCleaning"));

    const auto counts = UpdateFileCountMessage::fromFrame(parse(daemonNoticeGoldenFrame("UpdateFileCount.totalsAfterDelete")));
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->fileCount, 1234);
    EXPECT_TRUE(counts->deleteAction);
    const auto walk = UpdateFileCountMessage::fromFrame(parse(daemonNoticeGoldenFrame("UpdateFileCount.walkNoProfile")));
    ASSERT_TRUE(walk);
    // A frame without a profile is still accepted; the field is simply left unset.
    EXPECT_FALSE(walk->profile);
    EXPECT_FALSE(walk->deleteAction);

    const auto progress = OlderProgressMessage::fromFrame(parse(daemonNoticeGoldenFrame("Progress.failWithError")));
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->operation, QStringLiteral("IntRestore"));
    EXPECT_EQ(progress->state, QStringLiteral("FailWithError"));
    // The data is a map in this frame, while refused frames of the same shape below carry a plain
    // string there and are turned down for another key.
    EXPECT_EQ(progress->data.toMap().value("ErrorString").toString(), QStringLiteral("The restore failed"));
    EXPECT_FALSE(progress->destination);

    const auto version = VersionRestoreMessage::fromFrame(parse(daemonNoticeGoldenFrame("versionRestore.VersiondidCancel")));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->operation, QStringLiteral("VersiondidCancel"));
    EXPECT_EQ(version->profile, QStringLiteral("alice"));

    // The reason is a piece that the message must contain, not its whole text. For the pair it
    // also tells which half was at fault: {"fileName":2} is refused under "its file", a list with
    // no second entry under "its counts".
    struct Refused {
        const char *frame;
        const char *reason;
    } refused[] = {
        {R"({"data":{"fileCount":"many"},"type":"UpdateFileCount"})", "fileCount"},
        {R"({"data":{"UserName":7},"type":"logoutOnAdopt"})", "UserName"},
        {R"({"data":{"state":["start"]},"type":"scanningStatus"})", "state"},
        {R"({"data":"","type":"archiveCleanup"})", "object"},
        {R"({"State":1,"UserName":"a","data":"","operation":"IntBackup","type":"Progress"})", "State"},
        {R"({"State":"","UserName":"a","data":"","destination":3,"operation":"x","type":"versionRestore"})", "destination"},
        {R"({"data":{"isSuccessFull":"yes"},"type":"ArchiveCleanupDBRecreationComplete"})", "isSuccessFull"},
        {R"({"data":{"fileName":"a"},"type":"enumDisplayFile"})", "not a list"},
        {R"({"data":[{"fileName":2},{}],"type":"enumDisplayFile"})", "its file: \"fileName\""},
        {R"({"data":[{"fileName":"a"},{"fileCount":"many"}],"type":"enumDisplayFile"})", "its counts: \"fileCount\""},
        {R"({"data":[{"fileName":"a"}],"type":"enumDisplayFile"})", "its counts"},
        {R"({"data":{"UserName":[]},"type":"refreshView"})", "UserName"},
    };
    for (const Refused &c : refused) {
        SCOPED_TRACE(c.frame);
        const QJsonObject frame = parse(c.frame);
        QString why;
        // The frame's own type picks the record, so a row needs no class named; at() throws if the
        // type has none.
        EXPECT_FALSE(records().at(frame.value("type").toString())(frame, &why));
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << why.toStdString();
    }
    // The walk's pair: the file and the counts, each with its own keys.
    const auto display = EnumDisplayFileMessage::fromFrame(parse(daemonNoticeGoldenFrame("enumDisplayFile.walk")));
    // The list is read by position: the first entry is the file, the second the counts, and
    // whatever follows goes into more.
    ASSERT_TRUE(display);
    EXPECT_EQ(display->file.fileName, QStringLiteral("/home/alice/Documents/2.txt"));
    EXPECT_EQ(display->counts.fileCount, 3);
    EXPECT_EQ(display->counts.fileSize, QStringLiteral("1.11 MB"));
    EXPECT_TRUE(display->more.isEmpty());
    const QByteArray longer = R"({"data":[{"fileName":"a","x":1},{"fileCount":2},"later"],"type":"enumDisplayFile"})";
    const auto kept = EnumDisplayFileMessage::fromFrame(parse(longer));
    ASSERT_TRUE(kept);
    // The frame comes back longer than it was: UserName and profile, missing in the input, are
    // written as empty strings, while the unknown "x" and the trailing "later" stay. Byte equality
    // therefore holds only for frames that already carry these keys.
    EXPECT_EQ(compact(kept->toFrame()), R"({"data":[{"UserName":"","fileName":"a","profile":"","x":1},{"fileCount":2},"later"],"type":"enumDisplayFile"})")
        << "what a sender adds is kept, in the file and after the pair";
    const auto failed = ArchiveCleanupDBRecreationCompleteMessage::fromFrame(parse(daemonNoticeGoldenFrame("ArchiveCleanupDBRecreationComplete.failure")));
    ASSERT_TRUE(failed);
    // A notice that reports a failure is itself read without error; the failure is only a value in
    // the record.
    EXPECT_FALSE(failed->isSuccessFull);

    QString why;
    // The frame is sound but of another type with much the same keys. It is refused all the same,
    // and the reason names the type that was expected.
    EXPECT_FALSE(OlderProgressMessage::fromFrame(parse(daemonNoticeGoldenFrame("versionRestore.versionWillStart")), &why));
    EXPECT_TRUE(why.contains(QLatin1String("Progress"))) << why.toStdString();

    // A notice of the job runner is its type alone, and reads as nothing else.
    EXPECT_EQ(compact(InvalidDeviceIdMessage().toFrame()), QByteArray(R"({"type":"InvalidDeviceId"})"));
    // Both notices consist of a type and nothing more, so the name alone tells them apart and has
    // to be checked.
    EXPECT_FALSE(DeviceIsDeletedMessage::fromFrame(parse(R"({"type":"InvalidDeviceId"})")));
}

} // namespace
