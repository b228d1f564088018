// The daemon's own messages of the types numbered 0 to 31 are the frames
// today's daemon writes, byte for byte: each builder's output is a line of
// the channel's golden frames (tests/common/protocol/golden).
#include "ChannelGoldenFrames.h"
#include "channel/ClientChannelMessage.h"
#include "notices/ChannelMessages.h"
#include "protocol/MonitorNoticeMessages.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QByteArray wire(const QVariantMap &message)
{
    // What UserDS::sendData writes for a message map.
    return QJsonDocument(QJsonObject::fromVariantMap(message)).toJson(QJsonDocument::Compact);
}

TEST(ChannelMessagesGolden, TheDaemonsBuildersWriteTheGoldenFrames)
{
    const QList<QByteArray> frames = channelGoldenFrames();
    const QSet<QByteArray> golden(frames.cbegin(), frames.cend());
    InProgressLogMessage inProgress;
    inProgress.OperationCode = "1";
    inProgress.StartTime = "01/02/2026 10:00:00";
    inProgress.Status = "In Progress";
    inProgress.SyncFileCount = "0";
    inProgress.TotalFileCount = "12";
    inProgress.duration = "00:00:05";
    inProgress.logFilePath = "/home/alice/.local/share/Solvane/logs/01-02-2026-10-00-00";
    inProgress.logfile = "01-02-2026";
    inProgress.opType = "Backup";
    inProgress.username = "a@example.com";
    const QVariantMap sent[] = {
        ChannelMessages::pingNotice(),
        ChannelMessages::scheduledBackupStatusStart(),
        ChannelMessages::scheduledBackupToolTip(),
        ChannelMessages::resetProfileUser({{"alice", "a@example.com"}, {"bob", "b@example.com"}}),
        ChannelMessages::resetProfileUser({}),
        ChannelMessages::lockDetailsRequest("alice", "a@example.com"),
        ChannelMessages::setPermisson(),
        ChannelMessages::inProgressLog(inProgress),
    };
    for (const QVariantMap &message : sent) {
        const QByteArray bytes = wire(message);
        EXPECT_TRUE(golden.contains(bytes)) << bytes.constData();
        // The channel's own encoder writes the same bytes from the map.
        EXPECT_EQ(ClientChannelMessage::bodyForMessage(message), bytes);
    }
}

} // namespace
