// The daemon's own "RemoteManage" notices are the frames today's daemon
// writes, byte for byte: each kind's builder gives a line of the channel's
// golden frames (tests/common/protocol/golden), as UserDS::sendData writes
// it, and the line reads back to the same record.
#include "ChannelGoldenFrames.h"
#include "remote/RemoteManageNotices.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// QJsonObject keeps its keys sorted and the Compact form adds no white space, so the same map
// gives the same bytes whatever order its fields were inserted in. That is what makes a comparison
// of whole lines possible.
QByteArray wire(const QVariantMap &message)
{
    return QJsonDocument(QJsonObject::fromVariantMap(message)).toJson(QJsonDocument::Compact);
}

TEST(RemoteManageNoticesGolden, EveryKindTheDaemonSendsIsAGoldenFrame)
{
    const QList<QByteArray> frames = channelGoldenFrames();
    // The test asks one question of this set: is the built line in it? A golden frame that no
    // builder below produces would go unnoticed here.
    const QSet<QByteArray> golden(frames.cbegin(), frames.cend());
    namespace N = RemoteManageNotices;
    const QString profile = "alice", user = "a@example.com";
    QList<RemoteManageMessage> sent;
    for (const bool disable : {false, true})
        for (const bool block : {false, true})
            sent << N::startStop(profile, disable, block);
    sent << N::startStop(profile, true, true, true);
    for (const char *kind : {"Settings", "Scheduler", "archivecleanup", "RestoreChannel", "LogChannel"})
        sent << N::changed(profile, user, kind);
    sent << N::lockDetails(profile, user, "AllTabs");
    // These locks are built with an empty profile, unlike the "AllTabs" one above.
    for (const char *tab : {"set", "bck", "sch", "exc", "periodic_Cleanup"})
        sent << N::lockDetails("", user, tab);
    sent << N::propagated(profile, user) << N::propagatedBackupSet(profile, user, "OnlineBackupSet")
         << N::deleteLog("01-02-2026-10-00-00", "Backup") << N::monitorTask(profile, "remoteInstall")
         << N::monitorTask(profile, "updateprogress") << N::updateRefused(profile, "the package is not signed")
         << N::errorReport(profile, {{"comment", "it fails"}, {"email", "a@example.com"}, {"logs", QVariantList{"01-02-2026"}}})
         << N::refreshRestoreTree(profile, user)
         << N::refreshRestoreTree(profile, user, QVariantMap{{"device_id", "D1234"}, {"nick_name", "alice-laptop"}});
    for (const RemoteManageMessage &notice : sent) {
        const QByteArray bytes = wire(N::frameOf(notice));
        SCOPED_TRACE(bytes.constData());
        EXPECT_TRUE(golden.contains(bytes));
        // The ASSERT guards the dereference that follows; a line that does not read back ends the
        // whole test, not just this pass.
        const std::optional<RemoteManageMessage> again = RemoteManageMessage::fromFrame(QJsonDocument::fromJson(bytes).object());
        ASSERT_TRUE(again);
        // Writing the record out again shows a field that was dropped or changed its type on the
        // way in.
        EXPECT_EQ(wire(N::frameOf(*again)), bytes);
    }
}

} // namespace
