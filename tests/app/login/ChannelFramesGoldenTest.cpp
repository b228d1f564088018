// The sign-in's "DeduplicationState" is the golden frame, built from its
// record.
#include "../../common/protocol/golden/ChannelGoldenFrames32to53.h"

#include "DedupState.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

TEST(LoginChannelFramesGolden, TheSignInsDeduplicationStateIsTheGoldenFrame)
{
    const std::optional<DeduplicationStateMessage> state =
        DedupState::message("alice", "a@example.com", true, true, {{"device_id", "d-1"}});
    ASSERT_TRUE(state);
    EXPECT_EQ(QJsonDocument(state->toFrame()).toJson(QJsonDocument::Compact), channelGoldenFrame32to53("DeduplicationState.signIn"));
}
