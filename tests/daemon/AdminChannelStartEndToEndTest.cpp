// The admin side of a session that the daemon's start creates: a business
// account of the WebSocket flow gets no admin channel (the store carries
// its administrator's settings), and its first session, with no dashboard
// status yet, reports the settings it lacks.
#include "user/urlEncode.h"

#include "WebSocketSessionFixture.h"

#include <gtest/gtest.h>

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

namespace {

// The fixture's sign-in has no "Plan" and names no parent: a business
// account that administers itself.
class AdminChannelAtStart : public WebSocketSessionEndToEnd {};

TEST_F(AdminChannelAtStart, ABusinessAccountsFirstSessionAtStartSkipsTheAdminChannelAndReportsItsGaps)
{
    const QByteArray skipped =
        QStringLiteral("Skipping admin channel for user %1 profile %2 (new flow)").arg(kUser, kProfile).toUtf8();
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains(skipped); }, 60000)) << remoteTrace().right(3000).constData();
    EXPECT_FALSE(remoteTrace().contains("(startAdminChannelforUser) Skipping")) << "the start traced as a later one";
    EXPECT_FALSE(remoteTrace().contains("AdminConsoleChannel started")) << remoteTrace().right(3000).constData();
    // No notification settings and no schedule: all three gaps, once.
    QByteArray alert;
    EXPECT_TRUE(waitFor([&] {
        const QJsonArray rows = storeTable("userinformation");
        alert = QByteArray::fromBase64(
            rows.at(0).toObject().value("content").toArray().at(0).toObject().value("alert").toString().toLatin1());
        return !alert.isEmpty();
    }, 60000)) << storeRequests().join('\n').toStdString();
    EXPECT_EQ(alert, R"([{"errcode":201,"type":2},{"errcode":202,"type":2},{"errcode":203,"type":2}])");
}

} // namespace

#endif
