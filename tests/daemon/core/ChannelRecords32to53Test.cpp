// The channel's types 32 to 53 in the daemon: the dispatcher hands each
// action its type's record, decoded once where the frame enters, and keeps
// a frame it cannot read as its record from the action; the daemon's own
// frames of these types (the local drive usage answer, the disk access
// answer, the schedule progress request) are the golden bytes the programs
// read.
#include "../../common/protocol/golden/ChannelGoldenFrames32to53.h"

#include "core/DaemonComposition.h"
#include "core/ChannelDispatcher.h"
#include "notices/ChannelMessages.h"
#include "runner/RunnerShowProgress.h"

#include "channel/ClientChannelMessage.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QByteArray wire(const QVariantMap &frame)
{
    return ClientChannelMessage::bodyForMessage(frame);
}

QJsonObject golden(const char *name)
{
    return QJsonDocument::fromJson(channelGoldenFrame32to53(QString::fromLatin1(name))).object();
}

TEST(ChannelRecords32to53, EachActionReadsItsRecordAndAnUnreadableFrameReachesNone)
{
    TestRoot root;
    Program::setKind(ProgramKind::Daemon);
    root.makeDir("/var/log/solvane");
    ChannelDispatcher dispatcher(DaemonComposition::processContext());
    QStringList heard;
    dispatcher.setAction(ChannelMessageType::ArchiveCleanup, [&](const ChannelFrame &frame) {
        const ArchiveCleanupMessage &m = frame.as<ArchiveCleanupMessage>();
        heard << m.state + ":" + m.selectiveCleanup.value_or(QStringList()).join(',');
    });
    dispatcher.setAction(ChannelMessageType::bandwidthThrottleChanged, [&](const ChannelFrame &frame) {
        const BandwidthThrottleChangedMessage &m = frame.as<BandwidthThrottleChangedMessage>();
        heard << QStringLiteral("throttle:%1:%2").arg(m.userName).arg(m.bandwidthThrottle.value_or(-1));
    });
    dispatcher.setAction(ChannelMessageType::StopSync, [&](const ChannelFrame &frame) {
        heard << "stop:" + frame.as<StopSyncMessage>().solvaneUserName;
    });
    dispatcher.setAction(ChannelMessageType::ShowProgressForScheduledJob, [&](const ChannelFrame &frame) {
        const std::optional<bool> show = frame.as<ShowProgressForScheduledJobMessage>().show;
        heard << QStringLiteral("show:%1").arg(show ? int(*show) : -1);
    });

    auto hand = [&](const QJsonObject &frame) {
        dispatcher.didReceiveIPCMessage(frame.value("type").toString(), frame.value("data").toVariant(), nullptr);
    };
    hand(golden("ArchiveCleanup.selective"));
    hand(golden("bandwidthThrottleChanged.save"));
    hand(golden("bandwidthThrottleChanged.remote"));
    hand(golden("StopSync"));
    hand(golden("ShowProgressForScheduledJob"));
    // Not a boolean: the action hears the request and ignores it.
    hand(QJsonDocument::fromJson(R"({"data":{"profileName":"alice","show":"yes","solvaneUserName":"a"},"type":"ShowProgressForScheduledJob"})")
             .object());
    EXPECT_EQ(heard, QStringList({"start:/home/alice/Documents,/home/alice/Pictures", "throttle:a@example.com:50",
                                  "throttle:a@example.com:-1", "stop:a@example.com", "show:1", "show:-1"}));

    // A key of the wrong kind: refused where it enters.
    heard.clear();
    hand(QJsonDocument::fromJson(R"({"data":{"Profile":"alice","UserName":"a","selectiveCleanup":"/a","state":"start"},"type":"ArchiveCleanup"})")
             .object());
    hand(QJsonDocument::fromJson(R"({"data":{"BandwidthThrottleKey":"50","userName":"a"},"type":"bandwidthThrottleChanged"})").object());
    hand(QJsonDocument::fromJson(R"({"data":{"solvaneUserName":["a"]},"type":"StopSync"})").object());
    EXPECT_TRUE(heard.isEmpty()) << heard.join(' ').toStdString();
}

TEST(ChannelRecords32to53, TheDaemonsFramesAreTheGoldenBytes)
{
    EXPECT_EQ(wire(ChannelMessages::localDriveUsedSpace("alice", "a@example.com", "Success", QString())),
              channelGoldenFrame32to53("LocalDriveUsedSpace.success"));
    EXPECT_EQ(wire(ChannelMessages::localDriveUsedSpace("alice", "a@example.com", "Failure", "the drive is not mounted")),
              channelGoldenFrame32to53("LocalDriveUsedSpace.failure"));
    EXPECT_EQ(wire(ChannelMessages::fdaMessage(false)), channelGoldenFrame32to53("FDAMessage.answer"));
    EXPECT_EQ(wire(RunnerShowProgress::request()), channelGoldenFrame32to53("ShowSchedulerProgress"));
}

} // namespace
