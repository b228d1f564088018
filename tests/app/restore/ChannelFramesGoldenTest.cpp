// The restore tab's "RecreateArchiveCleanupDB" is the golden frame, built
// from its record, for an account that deduplicates and one that does not.
#include "../../common/protocol/golden/ChannelGoldenFrames32to53.h"

#include "ArchiveCleanupRecreate.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

TEST(RestoreChannelFramesGolden, TheCleanupTableRebuildIsTheGoldenFrame)
{
    auto bytes = [](const RecreateArchiveCleanupDBMessage &m) { return QJsonDocument(m.toFrame()).toJson(QJsonDocument::Compact); };
    EXPECT_EQ(bytes(ArchiveCleanupRecreate::message("alice", "a@example.com", false, "desk")),
              channelGoldenFrame32to53("RecreateArchiveCleanupDB.classic"));
    EXPECT_EQ(bytes(ArchiveCleanupRecreate::message("alice", "a@example.com", true, "desk")),
              channelGoldenFrame32to53("RecreateArchiveCleanupDB.dedup"));
}
