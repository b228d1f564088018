// The demo client's frames to the daemon are today's, byte for byte, as
// the channel writes them.
#include "../../tools/democlient/DemoClientFrames.h"

#include "TestRoot.h"
#include "channel/ClientChannelMessage.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// The frame's body (the channel's 8-byte length left off).
QString demoClientBody(const QVariantMap &frame)
{
    const std::optional<QByteArray> bytes = ClientChannelMessage::encode(frame);
    return bytes ? QString::fromUtf8(bytes->mid(8)) : QStringLiteral("<not encoded>");
}

TEST(DemoClientFramesGolden, TheRegistrationBackupAndRestoreAreTheGoldenFrames)
{
    const QStringList frames{
        demoClientBody(demoClientPingFrame("nobody", "demo@example.com")),
        demoClientBody(demoClientBackupFrame("nobody", "demo@example.com", false)),
        demoClientBody(demoClientBackupFrame("nobody", "demo@example.com", true)),
        demoClientBody(demoClientRestoreFrame("nobody", "demo@example.com", "/home/nobody/docs", "/tmp/restored")),
    };
    QFile golden(sourceDir() + QStringLiteral("/tests/tools/golden/democlient-frames.jsonl"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << qPrintable(golden.fileName());
    EXPECT_EQ(frames.join(u'\n') + u'\n', QString::fromUtf8(golden.readAll()));
}

} // namespace
