// Core-operation requests and the routing of "operationProgress" messages.
#include "ProgressRecord.h"
#include "AppTestSupport.h"
#include "TestRoot.h"

#include "CoreOperationRouter.h"
#include "SVMainController.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

QString traceText()
{
    QFile f(Paths::standardize(HVLocalizedString(QStringLiteral("AppInterfaceTraceFilePath"))));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        SettingsKeyTable::reset();
        SVMainController::prepareTraceFolder();
        User::sharedUser()->resetToDefaults();
        User::sharedUser()->setUserName(QStringLiteral("demo@example.com"));
        // The account's own files: the registry forms none without one.
        SVSupportFileManager::svFileManager()->setSolvaneUserName(User::sharedUser()->UserName());
        User::sharedUser()->setVornUser(true);
        HVUtility::setUserTypeWithDedupState(false);
        router = std::make_unique<CoreOperationRouter>(&channel, recorded.views(), QStringLiteral("alice"));
    }
    void TearDown() override
    {
        User::sharedUser()->resetToDefaults();
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
    }
    void writeLoginDetails()
    {
        const QString path =
            SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LoginDetailsFilePath);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    static QJsonObject progress(int o, int d, int s = 0, const QString &user = QStringLiteral("demo@example.com"),
                                const QJsonObject &data = QJsonObject())
    {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("operationProgress")},
                           {QStringLiteral("userName"), user},
                           {QStringLiteral("operationType"), o},
                           {QStringLiteral("operationDetailedType"), d},
                           {QStringLiteral("operationStartType"), s},
                           {QStringLiteral("operationData"), data}};
    }

    TestRoot root;
    RecordingChannel channel;
    RecordedViews recorded;
    std::unique_ptr<CoreOperationRouter> router;
};

} // namespace

TEST_F(RoutingTest, RequestNamesTheProgramsOwnUserAndNeedsTheLoginDetails)
{
    const QVariantMap details{{QStringLiteral("operationType"), 0},
                              {QStringLiteral("operationDetailedType"), 0},
                              {QStringLiteral("actionType"), 0},
                              {QStringLiteral("profileName"), QStringLiteral("mallory")},
                              {QStringLiteral("operationStartType"), 1},
                              {QStringLiteral("operationData"), QVariantMap()}};
    EXPECT_FALSE(router->sendCoreOperationRequest(CoreOperationRequest::fromMap(details)));
    EXPECT_TRUE(channel.sent.isEmpty());
    EXPECT_EQ(traceText().count(QStringLiteral("Sending message to daemon failed For User :demo@example.com failed as "
                                               "log in plist is missing")),
              1);

    writeLoginDetails();
    struct Case {
        bool vorn;
        bool dedup;
        int serverType;
    } cases[] = {{false, false, 3}, {true, true, 1}, {true, false, 0}};
    for (const Case &c : cases) {
        User::sharedUser()->setVornUser(c.vorn);
        HVUtility::setUserTypeWithDedupState(c.dedup);
        channel.sent.clear();
        ASSERT_TRUE(router->sendCoreOperationRequest(CoreOperationRequest::fromMap(details)));
        ASSERT_EQ(channel.sent.size(), 1);
        EXPECT_EQ(channel.sent.first().value(QStringLiteral("type")).toString(), QStringLiteral("clientCoreOperation"));
        const QJsonObject data = channel.sent.first().value(QStringLiteral("data")).toObject();
        EXPECT_EQ(data.value(QStringLiteral("profileName")).toString(), QStringLiteral("alice"));
        EXPECT_EQ(data.value(QStringLiteral("userName")).toString(), QStringLiteral("demo@example.com"));
        EXPECT_EQ(data.value(QStringLiteral("operationStartType")).toInt(), 0);
        EXPECT_EQ(data.value(QStringLiteral("serverType")).toInt(), c.serverType);
        EXPECT_EQ(data.value(QStringLiteral("actionType")).toInt(), 0);
    }
    HVUtility::setUserTypeWithDedupState(false);
}

TEST_F(RoutingTest, EachDetailedTypeReachesItsView)
{
    const QJsonObject versionOne{{QStringLiteral("versionRestoreType"), 1}};
    const QJsonObject versionZero{{QStringLiteral("versionRestoreType"), 0}};
    struct Case {
        int o, d;
        QJsonObject data;
        const char *call;   // null: traced and dropped
    } cases[] = {
        {0, 0, {}, "backup.didReceiveOperationProgress"},
        {0, 1, {}, "backup.didReceiveOperationProgress"},
        {1, 8, {}, "local.didReceiveOperationProgress"},
        {2, 6, versionOne, "restore.didReceiveOperationProgressForVersion"},
        {2, 7, versionOne, "restore.didReceiveOperationProgressForVersion"},
        {2, 6, versionZero, "restore.didReceiveOperationProgress"},
        {2, 2, {}, "restore.didReceiveOperationProgress"},
        {3, 10, {}, "restore.didReceiveOperationProgress"},
        {1, 9, {}, nullptr},
        {0, 12, {}, nullptr},
        {0, -1, {}, nullptr},
        {0, 99999, {}, nullptr},
    };
    for (const Case &c : cases) {
        recorded.log.clear();
        router->didReceiveIPCMessageOperationForProgress(progressRecord(progress(c.o, c.d, 0, QStringLiteral("demo@example.com"), c.data)));
        const QStringList delivered = recorded.log.calls.filter(QStringLiteral("didReceiveOperationProgress"));
        if (c.call) {
            EXPECT_EQ(delivered, QStringList{QString::fromLatin1(c.call)}) << "O " << c.o << " D " << c.d;
        } else {
            EXPECT_TRUE(delivered.isEmpty()) << "O " << c.o << " D " << c.d;
            EXPECT_TRUE(traceText().contains(
                QStringLiteral("ProgressIssue Couldn't recognize operation Type %1 operationDetailedType %2").arg(c.o).arg(c.d)));
        }
    }
    // Only known names were kept.
    for (const QString &name : router->currentProcess())
        EXPECT_FALSE(name.isEmpty());
    EXPECT_FALSE(router->currentProcess().contains(QString()));
}

TEST_F(RoutingTest, TheFirstMessagePreparesTheViewOnce)
{
    // A scheduled online backup seen for the first time: monitor started,
    // view switched to non-interactive, then the message delivered.
    router->didReceiveIPCMessageOperationForProgress(progressRecord(progress(0, 0, 1)));
    EXPECT_EQ(recorded.log.calls,
              (QStringList{"backup.setProgressValueWithJobType", "backup.setMInteractiveOperation",
                           "backup.setMOtherClient", "hooks.launchMonitor", "backup.setMInteractiveOperation",
                           "backup.didReceiveOperationProgress"}));
    EXPECT_EQ(recorded.log.arguments.at(0).toString(), QStringLiteral("Online"));
    EXPECT_EQ(recorded.log.arguments.at(4).toBool(), false);
    EXPECT_EQ(router->currentProcess(), QStringList{QStringLiteral("OnlineBackupOp")});
    recorded.log.clear();
    router->didReceiveIPCMessageOperationForProgress(progressRecord(progress(0, 0, 1)));
    EXPECT_EQ(recorded.log.calls, QStringList{QStringLiteral("backup.didReceiveOperationProgress")});

    // A dedup account's server-trash restore marks the trash-tree restore.
    recorded.log.clear();
    HVUtility::setUserTypeWithDedupState(true);
    router->didReceiveIPCMessageOperationForProgress(progressRecord(progress(2, 3)));
    HVUtility::setUserTypeWithDedupState(false);
    ASSERT_TRUE(recorded.log.has("restore.setIsTrashTreeViewRestoreRunning"));
    EXPECT_TRUE(recorded.log.arguments.at(recorded.log.calls.indexOf("restore.setIsTrashTreeViewRestoreRunning")).toBool());
    EXPECT_TRUE(recorded.log.has("restore.setIsOnlineRestoreRunning"));
    EXPECT_TRUE(recorded.log.has("restore.updateRestoreSet"));

    // After a drop the list is emptied and the replay prepares again.
    router->clearCurrentProcess();
    recorded.log.clear();
    router->didReceiveIPCMessageOperationForProgress(progressRecord(progress(1, 8)));
    EXPECT_TRUE(recorded.log.has("local.setProgressValueWithJobType"));
    router->removeJob(QStringLiteral("LocalBackupOp"));
    EXPECT_TRUE(router->currentProcess().isEmpty());
}

TEST_F(RoutingTest, AnotherAccountsOrADisconnectedAccountsProgressIsDropped)
{
    router->didReceiveIPCMessageOperationForProgress(progressRecord(progress(0, 0, 0, QStringLiteral("other@example.com"))));
    recorded.login.disconnected = true;
    router->didReceiveIPCMessageOperationForProgress(progressRecord(progress(0, 0)));
    EXPECT_TRUE(recorded.log.calls.isEmpty());
    EXPECT_TRUE(router->currentProcess().isEmpty());
    EXPECT_EQ(traceText().count(QStringLiteral("ProgressIssue Didn't consider operation tcp message  for data")), 2);
}
