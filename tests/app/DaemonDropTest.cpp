// The application when its link to the daemon drops and comes back: the
// views that followed a run go back to idle once per run of drops, and the
// daemon's answer to the next registration, naming what still runs, has
// the views that follow nothing take those runs over.
#include "AppTestSupport.h"

#include "CoreOperationRouter.h"
#include "SVMainController.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// A recorder that knows whether its view follows a run: a take-over makes
// it follow one.
template <class View>
class RunningRecorder : public Recorder<View> {
public:
    using Recorder<View>::Recorder;
    bool running = false;
    void takeOverRunningOperation(const QString &name) override
    {
        Recorder<View>::takeOverRunningOperation(name);
        running = true;
    }
};

class BackupRecorder : public RunningRecorder<BackupFlowView> {
public:
    using RunningRecorder::RunningRecorder;
    bool backupRunning() const override { return running; }
};

class RestoreRecorder : public RunningRecorder<RestoreFlowView> {
public:
    using RunningRecorder::RunningRecorder;
    bool restoreRunning() const override { return running; }
};

class LocalRecorder : public RunningRecorder<LocalBackupFlowView> {
public:
    using RunningRecorder::RunningRecorder;
    bool backupRunning() const override { return running; }
};

class DaemonDropTest : public ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        User::sharedUser()->setUserName(QStringLiteral("demo@example.com"));
        ShellViews views = recorded.views();
        views.backup = &backup;
        views.restore = &restore;
        views.localBackup = &local;
        controller.setViews(views);
        controller.awakeFromNib();
        controller.setChannel(&channel);
    }

    // The calls of one view, in order.
    QStringList callsOf(const QString &view) const
    {
        QStringList out;
        for (const QString &call : recorded.log.calls)
            if (call.startsWith(view + u'.'))
                out << call.mid(view.size() + 1);
        return out;
    }

    void answer(const QStringList &names)
    {
        emit channel.frameReceived(QJsonObject{{"type", "PingMessage"},
                                               {"data", QJsonObject{{"inProgress", QJsonArray::fromStringList(names)}}}});
    }

    RecordedViews recorded;
    BackupRecorder backup{&recorded.log, QStringLiteral("backup")};
    RestoreRecorder restore{&recorded.log, QStringLiteral("restore")};
    LocalRecorder local{&recorded.log, QStringLiteral("local")};
    RecordingChannel channel;
    SVMainController controller;
};

} // namespace

TEST_F(DaemonDropTest, ADropResetsTheViewsThatFollowedARunOncePerRunOfDrops)
{
    emit channel.frameReceived(QJsonObject{{"type", "operationProgress"}, {"userName", "demo@example.com"},
                                           {"profileName", "demo"}, {"progressType", 0}, {"operationType", 0},
                                           {"operationDetailedType", 0}, {"operationStartType", 0},
                                           {"operationData", QJsonObject()}});
    ASSERT_EQ(controller.router()->currentProcess(), QStringList{"OnlineBackupOp"});
    backup.running = true;
    local.running = true;
    recorded.log.clear();

    emit channel.disconnected();
    EXPECT_TRUE(controller.daemonRestarted());
    EXPECT_TRUE(controller.router()->currentProcess().isEmpty());
    EXPECT_EQ(callsOf("backup"), (QStringList{"resetView", "updateTimerDetails", "showEnumerationProgress"}));
    EXPECT_FALSE(recorded.log.arguments.at(recorded.log.calls.indexOf("backup.updateTimerDetails")).isValid());
    EXPECT_EQ(recorded.log.arguments.at(recorded.log.calls.indexOf("backup.showEnumerationProgress")),
              QVariant(QVariantList{QVariant(), 0}));
    EXPECT_EQ(callsOf("local"), QStringList{"resetView"});
    EXPECT_TRUE(callsOf("restore").isEmpty());
    EXPECT_EQ(callsOf("settings"), QStringList{"setComputerNameEnabled"});

    // Further failed attempts reset nothing more; after the next connection
    // the next drop resets again.
    recorded.log.clear();
    emit channel.disconnected();
    EXPECT_TRUE(recorded.log.calls.isEmpty());
    emit channel.connected();
    emit channel.disconnected();
    EXPECT_EQ(callsOf("backup"), (QStringList{"resetView", "updateTimerDetails", "showEnumerationProgress"}));
}

TEST_F(DaemonDropTest, TheViewsTakeOverWhatTheDaemonNamesAsRunning)
{
    local.running = true;
    answer({"Schedule Backup", "Local Restore", "Restore", "Local Backup", "Unknown"});
    EXPECT_EQ(callsOf("backup"), QStringList{"takeOverRunningOperation"});
    EXPECT_EQ(recorded.log.arguments.at(recorded.log.calls.indexOf("backup.takeOverRunningOperation")),
              QVariant("Schedule Backup"));
    // One restore is followed: the first named.
    EXPECT_EQ(callsOf("restore"), QStringList{"takeOverRunningOperation"});
    EXPECT_EQ(recorded.log.arguments.at(recorded.log.calls.indexOf("restore.takeOverRunningOperation")),
              QVariant("Local Restore"));
    EXPECT_TRUE(callsOf("local").isEmpty());

    // A view that already follows its run, an empty list, and a
    // disconnected account take nothing over.
    recorded.log.clear();
    answer({"Backup"});
    answer({});
    backup.running = false;
    recorded.login.disconnected = true;
    answer({"Backup"});
    EXPECT_TRUE(recorded.log.calls.filter("takeOverRunningOperation").isEmpty()) << recorded.log.calls.join(", ").toStdString();
}
