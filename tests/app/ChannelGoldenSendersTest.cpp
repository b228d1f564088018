// The application's own builders of frames of the types numbered 0 to 31
// write today's frames, byte for byte: each is a line of the channel's
// golden frames.
#include "ChannelGoldenFrames.h"

#include "login/PostLoginStart.h"
#include "protocol/EnumerationMessages.h"
#include "shared/DeletedPathsHandOver.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QByteArray compact(const QJsonObject &frame) { return QJsonDocument(frame).toJson(QJsonDocument::Compact); }

// A hook's (type, data) as the application's channel writes it.
QByteArray compact(const QString &type, const QVariantMap &data)
{
    return compact(QJsonObject{{"type", type}, {"data", QJsonObject::fromVariantMap(data)}});
}

TEST(ChannelGoldenSenders, TheApplicationsBuildersWriteTheGoldenFrames)
{
    const QList<QByteArray> frames = channelGoldenFrames();
    const QSet<QByteArray> golden(frames.cbegin(), frames.cend());
    const QByteArray sent[] = {
        compact(PostLoginStart::pingMessage("alice", "a@example.com")),
        compact(DeletedPathsHandOver::message("alice", "a@example.com").toFrame()),
    };
    for (const QByteArray &bytes : sent)
        EXPECT_TRUE(golden.contains(bytes)) << bytes.constData();
}

} // namespace
