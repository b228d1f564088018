// The WebSocket flow's session operations against the console store of the
// account-service stand-in (real TLS on 127.0.0.1), with a session driven
// by hand: which operation notices reach the dashboard entry, what the
// entry says of the switch and the block, how alerts are sent, and which
// queued updates reach which table.
#include "foundation/UserDS.h"
#include "utility/HavrelExtension.h"
#include "platform/Processes.h"
#include "remote/ConnectedChannels.h"
#include "remote/RemoteOperations.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "user/urlEncode.h"

#include "ConsoleStandinSupport.h"
#include "StoreDrainWait.h"
#include "TestRoot.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <type_traits>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The session's store calls block and are refused on the main thread, as
// in the daemon: each runs on a thread of its own here.
template <typename Work>
auto offMainThread(Work work)
{
    if constexpr (std::is_void_v<decltype(work())>) {
        std::thread(work).join();
    } else {
        std::optional<decltype(work())> result;
        std::thread([&] { result.emplace(work()); }).join();
        return *result;
    }
}

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("wsops@example.com");
const QString kPassword = QStringLiteral("secret-pw");

// The daemon's side as the session asks it here: the network is up unless
// a test says otherwise (the session starts only then), no business
// account.
class NetworkUpOperations : public RemoteOperations {
public:
    NetworkUpOperations() { install(this); }
    QStringList profiles() override { return {kProfile}; }
    bool isNetworkRechable() override
    {
        if (duringAsk)
            duringAsk();
        return reachable.load();
    }
    std::atomic<bool> reachable{true};
    // What happens while the daemon finds out (its probe may answer then).
    std::function<void()> duringAsk;
    bool validateUser(const QVariantMap &) override { return false; }
    void receivedCoreOperationMessageWithDetails(const CoreOperationRequest &) override {}
    void stopAllOperationsForUser(const QString &, const QString &) override {}
    void stopBackgroundWorkForUser(const QString &, const QString &) override {}
};

// The bootstrap's parameters of this account's session, with a current
// server time.
QVariantMap sessionParams(const QString &parent = QString())
{
    QVariantMap params{{"userName", kUser},
                       {"profileName", kProfile},
                       {"passwd", HavrelExtension::encryptedString(kPassword)},
                       {"remote_manage_server_https", "127.0.0.1"},
                       {"RemoteServerTime", urlEncode::encryptServerTime(QString::number(QDateTime::currentSecsSinceEpoch()))}};
    if (!parent.isEmpty())
        params.insert("parentName", parent);
    return params;
}

class WebSocketSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        root.makeDir("/var/log/solvane");
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        ASSERT_TRUE(console.writeDeploymentSettings());
        SettingsKeyTable::reset();
        writeStandinAccount(root.path(), kProfile, "store1.example", kUser, kPassword);
        const QString account = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser);
        ASSERT_TRUE(PropertyList::writeFile(account + "/LoginDetails.plist",
                                            QVariantMap{{"Username", kUser}, {"remote_manage_websock_server", "yes"}}));
        const QString machineInfo = HVLocalizedString(QStringLiteral("RootMachineInfoPath"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(machineInfo).path()));
        ASSERT_TRUE(PropertyList::writeFile(machineInfo, QVariantMap{{"machineId", "MID-WS-OPS"}}));
        offMainThread([&] { session.setParams(sessionParams(), false); });
        ASSERT_FALSE(session.shouldFollowPollingFlow());
        ASSERT_TRUE(waitForStoreDrain(session));
    }
    void TearDown() override { SettingsKeyTable::reset(); }

    QStringList storeRequests() const
    {
        QStringList out;
        for (const QJsonValue &v : QJsonDocument::fromJson(console.call("GET", "/test/console/storerequests", {})).array())
            out << v.toString();
        return out;
    }
    // The store writes of one table so far, their records.
    QList<QJsonArray> writesTo(const QString &table) const
    {
        QList<QJsonArray> out;
        for (const QString &request : storeRequests()) {
            const QJsonObject r = QJsonDocument::fromJson(request.section(u' ', 1).toUtf8()).object();
            if (request.startsWith("push ") && r.value("table").toString() == table)
                out << r.value("content").toArray();
        }
        return out;
    }

    // A business sub-account's session of the same profile: the one whose
    // machine has an entry on the administrator's dashboard.
    void startSubAccountSession()
    {
        offMainThread([&] { subAccount.setParams(sessionParams("boss@example.com"), false); });
        ASSERT_TRUE(waitForStoreDrain(subAccount));
    }

    TestRoot root;
    ConsoleStandin console;
    NetworkUpOperations operations;
    ConnectedChannels session;
    ConnectedChannels subAccount;
};

TEST_F(WebSocketSession, StartsWithTheRegistrationAndTheRecordsOfItsTables)
{
    const QList<QJsonArray> registrations = writesTo("userinformation");
    ASSERT_EQ(registrations.size(), 1);
    const QJsonObject record = registrations.first().first().toObject();
    for (const auto &[key, value] : {std::pair{"cname", kUser}, std::pair{"aname", kUser}, std::pair{"pname", kProfile},
                                     std::pair{"mid", QStringLiteral("MID-WS-OPS")}, std::pair{"ver", QStringLiteral("vorn006")},
                                     std::pair{"os", QStringLiteral("mac")}, std::pair{"status", QStringLiteral("1")},
                                     std::pair{"dk", QString()}, std::pair{"blc", QString()}, std::pair{"AddField4", QStringLiteral("0")}})
        EXPECT_EQ(record.value(QLatin1String(key)).toString(), value) << key;
    EXPECT_EQ(writesTo("settings").size(), 1);
    EXPECT_EQ(writesTo("scheduler").size(), 1);

    // The store's reader takes the fields as they come: they go out in the
    // registration's own order, not by name.
    QString sent;
    for (const QString &request : storeRequests())
        if (request.startsWith("push ") && request.contains("\"table\":\"userinformation\""))
            sent = request;
    const qsizetype content = sent.indexOf("\"content\":");
    ASSERT_GE(content, 0) << sent.toStdString();
    qsizetype previous = content;
    for (const char *key : {"cname", "aname", "pname", "mid", "ver", "hname", "nname", "os", "ct", "alert", "la", "sf",
                            "status", "dk", "blc", "AddField4", "appname"}) {
        const qsizetype at = sent.indexOf(QStringLiteral("\"%1\":").arg(QLatin1String(key)), content);
        EXPECT_GT(at, previous) << key << " out of order in " << sent.toStdString();
        previous = at;
    }

    // The remote-management switch registers again with its status.
    offMainThread([&] {
        session.registerMacUsingWebSocketConnectionWithDictionary({{"dk", "1"}, {"blc", "1"}, {"pname", "kim"}});
    });
    const QJsonObject again = writesTo("userinformation").last().first().toObject();
    EXPECT_EQ(again.value("dk").toString(), "1");
    EXPECT_EQ(again.value("blc").toString(), "1");
    EXPECT_EQ(again.value("ver").toString(), "vorn006");
    EXPECT_EQ(again.value("pname").toString(), kProfile) << "the store files it under this session's names";
}

TEST_F(WebSocketSession, AStartOnTheMainThreadWaitsForNoStoreRequest)
{
    // The daemon starts sessions on its workers; a start on the main thread
    // must still not hold it: the registration, which waits for its reply,
    // is refused there, and the table writes go to the session's worker.
    const int settingsBefore = int(writesTo("settings").size());
    ConnectedChannels onMain;
    onMain.setParams(sessionParams(), false);
    QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("Store socket write refused on the main thread. channel: userinformation"));
    ASSERT_TRUE(waitForStoreDrain(onMain));
    EXPECT_EQ(writesTo("settings").size(), settingsBefore + 1);
}

TEST_F(WebSocketSession, SwitchingRemoteManagementTellsTheStoreWithTheRegistration)
{
    const qsizetype settings = writesTo("settings").size();
    offMainThread([&] { session.enableRemoteManage(false); });
    EXPECT_TRUE(session.disableState());
    EXPECT_EQ(writesTo("userinformation").last().first().toObject().value("dk").toString(), "1");
    offMainThread([&] { session.enableRemoteManage(false); });
    EXPECT_EQ(writesTo("userinformation").size(), 2) << "a second disable changes nothing";
    offMainThread([&] { session.enableRemoteManage(true); });
    ASSERT_TRUE(waitForStoreDrain(session));
    EXPECT_FALSE(session.disableState());
    EXPECT_EQ(writesTo("userinformation").last().first().toObject().value("dk").toString(), "0");
    EXPECT_EQ(writesTo("settings").size(), settings + 1) << "enabling sends the configuration again";
}

TEST_F(WebSocketSession, QueuedUpdatesGoToTheirTablesAndLongPollKindsAreDropped)
{
    const qsizetype before = storeRequests().size();
    session.requestQueue().add({"BackupStatus", "<item status=\"1\"/>"});
    session.requestQueue().add({"AccountStatus", "<item disable=\"0\" block=\"0\"/>"});
    session.requestQueue().add({"OnlineBackupSetSizeDetails", QVariantList{QVariantMap{{"path", "/home/nobody/x"}}}});
    session.requestQueue().add({"ArchiveCleanup", QVariantMap{{"days", "30"}}});
    session.requestQueue().add({"Log", QVariantList{QVariantMap{{"filename", "day.log"}}}});
    offMainThread([&] { session.updatePersistentStorage(false); });
    ASSERT_TRUE(waitForStoreDrain(session));
    EXPECT_TRUE(session.requestQueue().isEmpty());
    QStringList tables;
    for (const QString &request : storeRequests().mid(before))
        tables << QJsonDocument::fromJson(request.section(u' ', 1).toUtf8()).object().value("table").toString();
    EXPECT_EQ(tables, (QStringList{"backupset", "config", "logs"}));
    const QJsonObject set = writesTo("backupset").last().first().toObject();
    EXPECT_EQ(set.value("bkpsetname").toString(), "Default BackupSet_" + kProfile);
    EXPECT_EQ(set.value("bkpcontent").toString(), R"([{"path":"/home/nobody/x"}])");
    EXPECT_EQ(writesTo("logs").last().first().toObject().value("logdata").toString(), R"([{"filename":"day.log"}])");
    EXPECT_EQ(writesTo("config").last().first().toObject().value("days").toString(), "30");
}

// The drain hands its writes to the session's store worker: the caller
// (a console command, a push-back) goes on at once. A write that failed all
// its attempts keeps its update queued, and the next drain delivers it.
TEST_F(WebSocketSession, TheDrainDoesNotWaitAndAFailedWriteStaysQueuedForTheNext)
{
    const qsizetype configs = writesTo("config").size();
    QUrlQuery fail;
    fail.addQueryItem("count", "3");
    console.call("POST", "/test/console/storefail", fail);
    session.requestQueue().add({"ArchiveCleanup", QVariantMap{{"days", "7"}}});
    offMainThread([&] { session.updatePersistentStorage(false); });
    // Three attempts with two 2-second pauses are still ahead.
    EXPECT_TRUE(session.isStoreWriteInFlight()) << "the caller did not wait for the store";
    EXPECT_EQ(session.requestQueue().size(), 1) << "queued until delivered";
    ASSERT_TRUE(waitForStoreDrain(session));
    EXPECT_EQ(session.requestQueue().size(), 1) << "a failed write keeps its update";
    EXPECT_EQ(writesTo("config").size(), configs + 3);

    session.requestQueue().add({"Log", QVariantList{QVariantMap{{"filename", "day.log"}}}});
    offMainThread([&] { session.updatePersistentStorage(false); });
    ASSERT_TRUE(waitForStoreDrain(session));
    EXPECT_TRUE(session.requestQueue().isEmpty());
    EXPECT_EQ(writesTo("config").last().first().toObject().value("days").toString(), "7");
    // In queue order: the kept update first.
    const QStringList requests = storeRequests();
    EXPECT_TRUE(requests.at(requests.size() - 2).contains(R"("table":"config")"));
    EXPECT_TRUE(requests.last().contains(R"("table":"logs")"));
}

TEST_F(WebSocketSession, NoticesStopReachingTheDashboardWithTheNotificationSocket)
{
    const OperationStatusNotice activity = *OperationStatusNotice::fromData(
        QVariantMap{{"UserName", kUser}, {"ProfileName", kProfile}, {"Type", "LastActivity"}});
    // An account without a parent has no entry there: its notices are
    // ignored.
    qsizetype before = writesTo("userinformation").size();
    EXPECT_FALSE(offMainThread([&] { return session.logOperationStatus(activity); }));
    EXPECT_EQ(writesTo("userinformation").size(), before);

    startSubAccountSession();
    before = writesTo("userinformation").size();
    EXPECT_TRUE(offMainThread([&] { return subAccount.logOperationStatus(activity); }));
    ASSERT_EQ(writesTo("userinformation").size(), before + 1);

    offMainThread([&] { subAccount.stopWebsocketChannel(); });
    EXPECT_FALSE(offMainThread([&] { return subAccount.logOperationStatus(activity); }));
    EXPECT_EQ(writesTo("userinformation").size(), before + 1) << "a notice reached the dashboard after the stop";

    offMainThread([&] { subAccount.startWebsocketChannel(); });
    EXPECT_TRUE(offMainThread([&] { return subAccount.logOperationStatus(activity); }));
}

TEST_F(WebSocketSession, AwayFromTheNetworkNothingGoesOutAndAFinishedStatusWaitsForItsReturn)
{
    operations.reachable = false;
    const qsizetype before = writesTo("userinformation").size();
    QFile::remove(ConnectedChannels::lastBackupStatusPath(kUser));
    ConnectedChannels away;
    int restarts = 0;
    away.setRestartRemoteManage([&] { ++restarts; });
    offMainThread([&] { away.setParams(sessionParams(), false); });
    EXPECT_FALSE(away.isNetworkReachability()) << "the session did not take the daemon's network state";
    EXPECT_EQ(writesTo("userinformation").size(), before) << "registered while away";

    // A finished backup's status is kept, not sent; one in progress is not.
    EXPECT_FALSE(offMainThread([&] { return away.updateBackupStatusInDashboard("1_42", 1, false); }));
    EXPECT_FALSE(QFileInfo::exists(ConnectedChannels::lastBackupStatusPath(kUser)));
    EXPECT_FALSE(offMainThread([&] { return away.updateBackupStatusInDashboard("0_0", 0, false); }));
    EXPECT_EQ(writesTo("userinformation").size(), before) << "the dashboard was written while away";
    EXPECT_TRUE(QFileInfo::exists(ConnectedChannels::lastBackupStatusPath(kUser)));

    // Its return starts the session, which sends the kept status.
    operations.reachable = true;
    away.networkReachability(true);
    EXPECT_EQ(restarts, 1) << "the network's return did not start the session";
    QFile::remove(ConnectedChannels::lastBackupStatusPath(kUser));
}

TEST_F(WebSocketSession, TheNetworksReturnHeardWhileTheStartAsksBelongsToThatStart)
{
    // A second start would meet the two-minute server-time rule and wait.
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "the daemon answers reachable" : "the daemon answered from before the return");
        ConnectedChannels starting;
        int restarts = 0;
        starting.setRestartRemoteManage([&] { ++restarts; });
        operations.reachable = answer;
        operations.duringAsk = [&] { starting.networkReachability(true); };
        offMainThread([&] { starting.setParams(sessionParams(), false); });
        operations.duringAsk = nullptr;
        operations.reachable = true;
        EXPECT_EQ(restarts, 0) << "the return asked for another start";
        EXPECT_TRUE(starting.isRemoteAccessStarted()) << "the start under way did not go on";
        EXPECT_TRUE(starting.isNetworkReachability());
    }
}

TEST_F(WebSocketSession, TheAccountStateTellsTheSwitchAndTheBlock)
{
    const QString keepAlive = root.file("/home/" + kProfile + "/.local/share/Solvane/RemoteManage.keepalive");
    const struct {
        bool switchedOn, blocked;
        const char *state;
    } cases[] = {{true, false, "0"}, {false, false, "1"}, {true, true, "2"}, {false, true, "3"}};
    for (const auto &c : cases) {
        QFile::remove(keepAlive);
        if (c.switchedOn)
            root.writeFile("/home/" + kProfile + "/.local/share/Solvane/RemoteManage.keepalive", "");
        UserDS::userDsObject()->blockForProfile(kProfile, c.blocked, kUser);
        EXPECT_EQ(session.getAccountStatusOfProfile("1700000000"), QStringLiteral("1700000000_") + c.state)
            << c.switchedOn << c.blocked;
    }
    UserDS::userDsObject()->blockForProfile(kProfile, false, kUser);
}

TEST_F(WebSocketSession, OnlyNoticesOfThisAccountAndProfileReachTheDashboard)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to write the profile user's files";
    const std::optional<uid_t> nobody = Processes::uidForUserName(kProfile);
    if (!nobody || *nobody != 65534)
        GTEST_SKIP() << "needs the local user nobody (uid 65534)";
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString home = root.file("/home/" + kProfile);
    for (const QString &f : {home, home + "/.local", home + "/.local/share", home + "/.local/share/Solvane"})
        ASSERT_EQ(::chown(QFile::encodeName(f).constData(), 65534, 65534), 0);
    auto alerts = [&](const QString &user, const QString &profile, const char *alert) {
        return *OperationStatusNotice::fromData(QVariantMap{{"UserName", user},
                           {"ProfileName", profile},
                           {"Type", "RegisterAlerts"},
                           {"Data", QVariantList{QVariantMap{{"AlertString", alert}, {"AlertOperation", true}}}}});
    };
    startSubAccountSession();
    const qsizetype before = writesTo("userinformation").size();
    // Another profile of the same account, and another account on this
    // profile: neither is this machine entry's.
    EXPECT_FALSE(offMainThread([&] {
        return subAccount.logOperationStatus(alerts(kUser, "kim", "There are no scheduled jobs"));
    }));
    EXPECT_FALSE(offMainThread([&] {
        return subAccount.logOperationStatus(alerts("other@example.com", kProfile, "There are no scheduled jobs"));
    }));
    EXPECT_EQ(writesTo("userinformation").size(), before);
    const QString status = home + "/.local/share/Solvane/LastOperationStatus.plist";
    EXPECT_FALSE(QFileInfo::exists(status));

    EXPECT_TRUE(offMainThread([&] {
        return subAccount.logOperationStatus(alerts(kUser, kProfile, "There are no scheduled jobs"));
    }));
    EXPECT_TRUE(offMainThread([&] {
        return subAccount.logOperationStatus(alerts(kUser, kProfile, "Show desktop notification option is not selected"));
    }));
    ASSERT_EQ(writesTo("userinformation").size(), before + 2);
    const QJsonObject entry = writesTo("userinformation").last().first().toObject();
    EXPECT_EQ(entry.value("pname").toString(), kProfile);
    EXPECT_FALSE(entry.contains("la")) << "alerts are no activity";
    QList<int> codes;
    for (const QJsonValue &a : QJsonDocument::fromJson(QByteArray::fromBase64(entry.value("alert").toString().toLatin1())).array()) {
        EXPECT_EQ(a["type"].toInt(), a["errcode"].toInt() / 100);
        codes << a["errcode"].toInt();
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (QList<int>{201, 203}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(status).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A last activity carries its time.
    EXPECT_TRUE(offMainThread([&] {
        return subAccount.logOperationStatus(
            *OperationStatusNotice::fromData(QVariantMap{{"UserName", kUser}, {"ProfileName", kProfile}, {"Type", "LastActivity"}}));
    }));
    EXPECT_EQ(writesTo("userinformation").last().first().toObject().value("la").toString(), subAccount.decodedServerTime());
}

} // namespace
