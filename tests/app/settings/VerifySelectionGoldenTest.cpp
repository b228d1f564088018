// "Verify now" asks the daemon for an immediate walk with today's frame,
// byte for byte: a line of the channel's golden frames.
#include "ChannelGoldenFrames.h"

#include "protocol/EnumerationMessages.h"
#include "settings/VerifySelection.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

TEST(VerifySelectionGolden, TheEnumerationNowRequestIsTheGoldenFrame)
{
    const QList<QByteArray> frames = channelGoldenFrames();
    const QByteArray sent =
        QJsonDocument(QJsonObject{{"type", EnumerationMessage::messageType()},
                                  {"data", QJsonObject::fromVariantMap(VerifySelection::enumerationNowData("alice", "a@example.com"))}})
            .toJson(QJsonDocument::Compact);
    EXPECT_TRUE(frames.contains(sent)) << sent.constData();
}

} // namespace
