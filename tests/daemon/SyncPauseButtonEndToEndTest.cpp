// The monitor's sync Pause or Resume ("6000") through the real daemon: the
// job runner's sync pause button follows the console user's "Sync.plist".
#include "DaemonEndToEnd.h"
#include "EventLoopWait.h"

#include "platform/PropertyList.h"
#include "protocol/MonitorRequestMessages.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

#ifdef SOLVANE_DAEMON_BINARY

// Starts the daemon, connects a client in the monitor's role and replays a series of sync file
// states. Before each request the file is rewritten or removed, then the "6000" frame is sent, and
// the outcome is read from the daemon's trace. The frame has no payload, so the file is the only
// place the new state can come from. The trace grows across all steps, which is why new lines are
// told from old ones by their count.
const QString kProfile = QStringLiteral("syncpause");

class SyncPauseButtonEndToEnd : public DaemonEndToEndFixture {
protected:
    SyncPauseButtonEndToEnd() : DaemonEndToEndFixture(kProfile) {}

    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the body can rely on a started
        // daemon.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root only";
        ASSERT_TRUE(startDaemon());
    }
    QByteArray daemonTrace() const
    {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        // A log that can't be opened yet reads as empty, so a polling caller simply tries again.
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    }
};

TEST_F(SyncPauseButtonEndToEnd, TheButtonFollowsTheSyncFileWhenTheMonitorSaysSo)
{
    const QString syncFile = home + QStringLiteral("/.local/share/Solvane/Sync.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(syncFile).absolutePath()));
    ChannelTestClient monitor(daemon.port);
    ASSERT_TRUE(monitor.connected);
    monitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", "sp@example.com"}});
    ASSERT_TRUE(monitor.waitForType("ResetProfileUser"));

    // The frame is the one the monitor writes: type "6000", data "".
    const QJsonObject frame = SyncPauseChangedMessage().toFrame();
    ASSERT_EQ(frame.value("type").toString(), QStringLiteral("6000"));
    ASSERT_EQ(frame.value("data").toString(QStringLiteral("x")), QString());
    // The button names the action on offer, so a paused sync shows "Resume". The text "1" and the
    // boolean true both count as paused, and a missing file counts as not paused.
    const struct {
        QVariant pause;     // nothing written when invalid
        const char *shows;
    } steps[] = {{"1", "Resume"}, {"0", "Pause"}, {true, "Resume"}, {QVariant(), "Pause"}};
    auto lines = [&] {
        QList<QByteArray> out;
        for (const QByteArray &l : daemonTrace().split('\n'))
            if (l.contains("The sync pause button shows"))
                out << l;
        return out;
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.shows);
        // Without this the last step, which writes nothing, would still find the true of the step
        // before it.
        QFile::remove(syncFile);
        if (step.pause.isValid())
            ASSERT_TRUE(PropertyList::writeFile(syncFile, QVariantMap{{"Pause", step.pause}}));
        // Counted before sending; otherwise a line from an earlier step could end the wait at
        // once.
        const qsizetype before = lines().size();
        monitor.send(frame.value("type").toString(), frame.value("data").toVariant());
        ASSERT_TRUE(waitFor([&] { return lines().size() > before; }, 15000)) << daemonTrace().right(2000).constData();
        EXPECT_TRUE(lines().last().contains(QByteArray("shows ") + step.shows)) << lines().last().constData();
    }
}

#endif

} // namespace
