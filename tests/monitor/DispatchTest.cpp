// Daemon frames to the monitor's actions.
#include "MonitorTestSupport.h"

#include "EventLoopWait.h"
#include "monitor/SolvaneMonitorController.h"
#include "platform/NotificationBus.h"

#include <QFile>

using namespace monitor;

// Drives the controller through a fake channel: deliver() hands it a frame as the daemon would,
// and the tests read the frames it sent back, the addresses it opened and its menu.
class MonitorDispatchTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        // Written before the controller exists, so the login is already there when it wakes.
        writeLoginDetails();
        controller = std::make_unique<SolvaneMonitorController>(&channel, nullptr, nullptr);
        controller->openUrl = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        controller->awakeFromNib();
        // Drops whatever was sent while waking, so that the tests count only the answers to their
        // own frames.
        channel.sent.clear();
    }
    static QJsonObject frame(const QString &type, const QJsonValue &data)
    {
        // The data is any JSON value, since some daemon messages carry an object and others plain
        // text.
        return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}};
    }

    // Declared before the controller, which holds a pointer to it, and so destroyed after it.
    FakeDaemonChannel channel;
    std::unique_ptr<SolvaneMonitorController> controller;
    QList<QUrl> opened;
};

TEST_F(MonitorDispatchTest, MessageNumbers)
{
    // 0 is both the number of OpenDesktopNotification and the answer for a name that is not known,
    // so it cannot tell the two apart. Names are matched with their case: "setpausestate" gives 0,
    // "SetPauseState" gives 7.
    const QList<QPair<QString, int>> rows = {
        {"OpenDesktopNotification", 0}, {"ShowDesktopNotification", 1}, {"SetToolTip", 2}, {"PingMessage", 3},
        {"ScheduledBackupStatus", 4}, {"OpenWindowforUpgrade", 5}, {"OpenWindowToViewFile", 6}, {"SetPauseState", 7},
        {"SetResumeState", 8}, {"SetPermisson", 9}, {"InProgressLog", 10}, {"ResetProfileUser", 16},
        {"RemoteManage", 19}, {"logoutOnMachineDelete", 45}, {"UpdateLoginItem", 46}, {"FDAMessage", 48},
        {"ShowSchedulerProgress", 53}, {"setpausestate", 0}, {"Nonsense", 0}, {"", 0}};
    for (const auto &r : rows)
        EXPECT_EQ(messageEnum(r.first), r.second) << r.first.toStdString();
}

TEST_F(MonitorDispatchTest, FramesWithTextDataStillReachTheirActions)
{
    // "SetPermisson" and "SetPauseState" come with data "": they are daemon
    // messages all the same.
    NotificationBus::Listener listener(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
    // The listener has to be up before the frame is delivered, or the notification could pass
    // unheard.
    ASSERT_TRUE(listener.isListening());
    QStringList heard;
    QObject::connect(&listener, &NotificationBus::Listener::notificationReceived,
                     [&](const QString &name, uint) { heard << name; });
    channel.deliver(frame(QStringLiteral("SetPermisson"), QStringLiteral("")));
    EXPECT_TRUE(waitFor([&] { return heard.contains(QStringLiteral("gotPermissionInfo")); }, 5000));

    writeArchive({record(QStringLiteral("alice@example.com"), ScheduleStatus::InProgress)});
    channel.deliver(frame(QStringLiteral("SetPauseState"), QStringLiteral("")));
    const auto requests = channel.ofType(QStringLiteral("clientCoreOperation"));
    ASSERT_EQ(requests.size(), 1);
    // In the request to the daemon, action 1 pauses and action 2 resumes, as the last check of
    // this test shows.
    EXPECT_EQ(requests.first().value("data").toObject().value("actionType").toInt(), 1);
    EXPECT_TRUE(controller->isSchedulePaused());
    // Already paused: a second one changes nothing.
    channel.deliver(frame(QStringLiteral("SetPauseState"), QStringLiteral("")));
    // The list holds every request since the fixture's clear, so a size of still 1 means that the
    // second frame sent nothing.
    EXPECT_EQ(channel.ofType(QStringLiteral("clientCoreOperation")).size(), 1);
    channel.deliver(frame(QStringLiteral("SetResumeState"), QStringLiteral("")));
    EXPECT_FALSE(controller->isSchedulePaused());
    EXPECT_EQ(channel.ofType(QStringLiteral("clientCoreOperation")).last().value("data").toObject().value("actionType").toInt(), 2);
}

TEST_F(MonitorDispatchTest, StatusProfileAndIgnoredFrames)
{
    channel.deliver(frame(QStringLiteral("ScheduledBackupStatus"), QJsonObject{{"message", "Start"}}));
    EXPECT_TRUE(controller->isOperationInProgress());
    // Only "Start" and "Terminate" move the state. Another text during a run must not end it.
    channel.deliver(frame(QStringLiteral("ScheduledBackupStatus"), QJsonObject{{"message", "Other"}}));
    EXPECT_TRUE(controller->isOperationInProgress());
    channel.deliver(frame(QStringLiteral("ScheduledBackupStatus"), QJsonObject{{"message", "Terminate"}}));
    EXPECT_FALSE(controller->isOperationInProgress());
    // A link that drops during a run forgets it: no end comes on it.
    channel.deliver(frame(QStringLiteral("ScheduledBackupStatus"), QJsonObject{{"message", "Start"}}));
    emit channel.disconnected();
    EXPECT_FALSE(controller->isOperationInProgress());

    channel.deliver(frame(QStringLiteral("ResetProfileUser"), QJsonObject{{"root", "alice@example.com"}}));
    EXPECT_EQ(controller->profileUser().value("root").toString(), QStringLiteral("alice@example.com"));
    channel.deliver(frame(QStringLiteral("SetToolTip"), QJsonObject{{"message", "Backing up"}}));
    EXPECT_EQ(controller->menu().toolTip(), QStringLiteral("Backing up"));

    // "type" alone, unknown names and an older job-progress frame do nothing.
    channel.deliver(QJsonObject{{"type", "SetToolTip"}});
    // The tool tip set just above serves as the marker: had one of these frames been taken for a
    // tool tip, "Backing up" would be gone.
    channel.deliver(frame(QStringLiteral("NoSuchMessage"), QJsonObject{{"message", "x"}}));
    channel.deliver(frame(QStringLiteral("Progress"), QJsonObject{{"message", "x"}}));
    EXPECT_EQ(controller->menu().toolTip(), QStringLiteral("Backing up"));
    EXPECT_TRUE(channel.sent.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(MonitorDispatchTest, OpensOnlyWebAddressesAndExistingFiles)
{
    const QString log = userFile(QStringLiteral(".local/share/Solvane/SessionLogs/Backup.log"));
    root.writeFile(QStringLiteral("/x"), "x");
    QDir().mkpath(QFileInfo(log).absolutePath());
    QFile f(log);
    // An empty file is enough, since the rows only need the path to exist and to be a file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    struct Row {
        QString type, data;
        QUrl expected;   // empty: nothing opened
    };
    // Each message takes one kind of target. The upgrade message opens http and https addresses,
    // with or without the open "..." around them, and refuses even a file that exists. The view
    // message opens an existing file given by its absolute path and refuses web addresses,
    // relative paths and folders.
    const QList<Row> rows = {
        {"OpenWindowforUpgrade", "open \"https://www.solvane.invalid/upgrade?u=a\"",
         QUrl("https://www.solvane.invalid/upgrade?u=a")},
        {"OpenWindowforUpgrade", "http://www.solvane.invalid/", QUrl("http://www.solvane.invalid/")},
        {"OpenWindowforUpgrade", "open \"file:///etc/passwd\"", QUrl()},
        {"OpenWindowforUpgrade", "open \"ftp://host/x\"", QUrl()},
        {"OpenWindowforUpgrade", "open \"" + log + "\"", QUrl()},
        {"OpenWindowToViewFile", "open \"" + log + "\"", QUrl::fromLocalFile(log)},
        {"OpenWindowToViewFile", "open \"" + log + ".missing\"", QUrl()},
        {"OpenWindowToViewFile", "open \"https://www.solvane.invalid/\"", QUrl()},
        {"OpenWindowToViewFile", "open \"relative/file\"", QUrl()},
        {"OpenWindowToViewFile", "open \"" + QFileInfo(log).absolutePath() + "\"", QUrl()},   // a folder
    };
    for (const Row &r : rows) {
        // Cleared for each row, so that an address opened by an earlier row cannot satisfy or
        // spoil this one.
        opened.clear();
        channel.deliver(frame(r.type, r.data));
        if (r.expected.isEmpty())
            EXPECT_TRUE(opened.isEmpty()) << r.data.toStdString();
        else
            EXPECT_EQ(opened, QList<QUrl>{r.expected}) << r.data.toStdString();
    }
}

TEST_F(MonitorDispatchTest, MistypedFramesChangeNothing)
{
    const QString tip = controller->menu().toolTip();
    // Each frame has a value of the wrong JSON type somewhere, such as a number as the type, an
    // array where an object belongs or null as the data. The last one has no keys at all.
    const QList<QJsonObject> frames = {
        QJsonObject{{"type", 5}, {"data", QJsonObject{}}},
        QJsonObject{{"type", "operationProgress"}, {"progressType", "x"}, {"userName", QJsonArray{1}}},
        QJsonObject{{"type", "operationProgress"}, {"progressType", 1}, {"operationData", "text"}},
        QJsonObject{{"type", "ShowDesktopNotification"}, {"data", QJsonArray{1, 2}}},
        QJsonObject{{"type", "OpenWindowToViewFile"}, {"data", QJsonObject{{"a", 1}}}},
        QJsonObject{{"type", "OpenWindowforUpgrade"}, {"data", QJsonValue::Null}},
        QJsonObject{{"type", "SetToolTip"}, {"data", QJsonValue::Null}},
        QJsonObject{{"type", "ScheduledBackupStatus"}, {"data", QJsonObject{{"message", 7}}}},
        QJsonObject{},
    };
    for (const QJsonObject &f : frames)
        channel.deliver(f);
    // The state is checked once after all the frames, so a failure here does not say which frame
    // caused it.
    EXPECT_TRUE(channel.sent.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(controller->scheduleBackupRunning());
    EXPECT_FALSE(controller->isOperationInProgress());
    // The SetToolTip frame with null data may leave the tip alone or empty it; both are accepted,
    // but no other text is.
    EXPECT_TRUE(controller->menu().toolTip() == tip || controller->menu().toolTip().isEmpty());
}

TEST_F(MonitorDispatchTest, TheAccountStatusSetsTheWebAccessEntryAndTheKeepAliveFile)
{
    const QString keepAlive = userFile(QStringLiteral(".local/share/Solvane/RemoteManage.keepalive"));
    // The two frames differ in "disable" alone, so the changes below come from that flag.
    auto status = [](bool disable) {
        return frame(QStringLiteral("RemoteManage"),
                     QJsonObject{{"profile", "alice"}, {"ChannelType", "StartStop"}, {"disable", disable}, {"block", false}});
    };
    channel.deliver(status(false));
    EXPECT_TRUE(QFileInfo(keepAlive).isFile());
    // The entry names what a click would do next, the opposite of the present state: with web
    // access on it offers to disable it.
    EXPECT_EQ(controller->menu().item(MenuTag::WebAccess)->title, QStringLiteral("Disable Web Access"));
    channel.deliver(status(true));
    EXPECT_FALSE(QFileInfo::exists(keepAlive));
    EXPECT_EQ(controller->menu().item(MenuTag::WebAccess)->title, QStringLiteral("Enable Web Access"));

    // A link at the file's place is replaced, never written through, and
    // removing the file removes the link alone.
    const QString elsewhere = root.file(QStringLiteral("/elsewhere"));
    root.writeFile(QStringLiteral("/elsewhere"), "keep me");
    // The disabling frame above has removed the file, which leaves the path free; QFile::link does
    // not replace a file that is there.
    ASSERT_TRUE(QFile::link(elsewhere, keepAlive));
    channel.deliver(status(false));
    EXPECT_FALSE(QFileInfo(keepAlive).isSymLink());
    EXPECT_TRUE(QFileInfo(keepAlive).isFile());
    // The regular file has to make way for a new link, this time to test the removal.
    ASSERT_TRUE(QFile::remove(keepAlive));
    ASSERT_TRUE(QFile::link(elsewhere, keepAlive));
    channel.deliver(status(true));
    // exists() follows a link and is false for one whose target is gone, so isSymLink() is asked
    // as well to be sure that nothing is left at the path.
    EXPECT_FALSE(QFileInfo(keepAlive).exists() || QFileInfo(keepAlive).isSymLink());
    QFile kept(elsewhere);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Read after both rounds, so this covers the writing and the removing: either one going
    // through the link would have changed or deleted this file.
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
}

// The daemon's tool tip for the job it announced stays over the
// monitor's own schedule line until the job ends; a computer deleted from
// the account stops its sync.
TEST_F(MonitorDispatchTest, TheDaemonsToolTipHoldsWhileItsJobRunsAndAMachineDeleteStopsSync)
{
    writeArchive({record(QStringLiteral("alice@example.com"), ScheduleStatus::Waiting)});
    controller->refreshStatusToolTip();
    const QString scheduleLine = controller->menu().toolTip();
    // Makes sure that the saved line is the schedule's own text. An empty line here would make the
    // comparison at the end pass for the wrong reason.
    ASSERT_TRUE(scheduleLine.startsWith(QStringLiteral("Your next scheduled job will start on"))) << scheduleLine.toStdString();

    channel.deliver(frame(QStringLiteral("ScheduledBackupStatus"), QJsonObject{{"message", "Start"}}));
    channel.deliver(frame(QStringLiteral("SetToolTip"), QJsonObject{{"message", "Scheduled Restore is in progress."}}));
    // With no job announced this call puts the schedule line up, as at the start of the test. Here
    // it must leave the daemon's text alone.
    controller->refreshStatusToolTip();   // the 10-second tick
    EXPECT_EQ(controller->menu().toolTip(), QStringLiteral("Scheduled Restore is in progress."));
    channel.deliver(frame(QStringLiteral("ScheduledBackupStatus"), QJsonObject{{"message", "Terminate"}}));
    // The end of the job only lifts the hold; the refresh is what brings the schedule line back.
    controller->refreshStatusToolTip();
    EXPECT_EQ(controller->menu().toolTip(), scheduleLine);

    int stopped = 0;
    // Stands in for the real stop of the sync and counts the calls, so that a second stop for the
    // same frame would be noticed too.
    controller->hooks.disableSync = [&] { ++stopped; };
    channel.deliver(frame(QStringLiteral("logoutOnMachineDelete"), QJsonObject{{"Profile", runningUser()}, {"UserName", "alice@example.com"}}));
    EXPECT_EQ(stopped, 1);
}
