// Backup adoption on a long-poll session against the console of the
// account-service stand-in (real HTTPS on 127.0.0.1): the device push and
// the adopted machine's pulls from the adoption details, and a device list
// naming this computer, for a profile of a real user (nobody).
#include "foundation/UserDS.h"
#include "utility/HavrelExtension.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "remote/RemoteContext.h"
#include "remote/AdoptedMachineStorePull.h"
#include "remote/BackupAdoption.h"
#include "remote/BackupSetRecord.h"
#include "remote/ConnectedChannels.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/PeriodicCleanupRecord.h"
#include "remote/RemoteOperations.h"
#include "remote/SchedulerRecord.h"
#include "remote/SettingsRecord.h"
#include "remote/WebSocketChannel.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "user/urlEncode.h"

#include "ConsoleStandinSupport.h"
#include "ProfileHomeSupport.h"
#include "TestRoot.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <future>

#include <unistd.h>

namespace {

#ifdef ACCOUNTSVC_STANDIN

const QString kUser = QStringLiteral("Adopt@Example.com");
const QString kProfile = QStringLiteral("nobody");

class RecordingOperations : public RemoteOperations {
public:
    bool isNetworkRechable() override { return true; }
    // Not a business account: no parent name, no console groups.
    bool validateUser(const QVariantMap &) override { return false; }
    QStringList profiles() override { return {kProfile}; }
    void receivedCoreOperationMessageWithDetails(const CoreOperationRequest &) override {}
    void machineAdopted(const QString &user, const QString &deviceId) override { adopted << user + "/" + deviceId; }
    void redownloadAccountDatabases(const QString &user, const QString &profile) override
    {
        redownloads << user + "/" + profile;
    }
    QStringList adopted, redownloads;
    void stopAllOperationsForUser(const QString &, const QString &) override {}
    void stopBackgroundWorkForUser(const QString &, const QString &) override {}
};

class BackupAdoptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act in another user's home";
        const std::optional<Processes::Identity> id = Processes::identityOfUser(kProfile);
        if (!id || id->uid != 65534)
            GTEST_SKIP() << "needs the local user nobody (uid 65534)";
        Program::setKind(ProgramKind::Daemon);
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        ASSERT_TRUE(console.writeDeploymentSettings());
        SettingsKeyTable::reset();
        RemoteOperations::install(&operations);
        root.makeDir("/var/log/solvane");
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        home = root.makeDir("/home/" + kProfile);
        account = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser);
        root.writeFile("/home/" + kProfile + "/Documents/d.txt", "d");
        chownTree(home, id->uid);
        session = newSession();
    }
    std::unique_ptr<ConnectedChannels> newSession() const
    {
        auto session = std::make_unique<ConnectedChannels>();
        session->setParams({{"userName", kUser},
                            {"profileName", kProfile},
                            {"remote_manage_server_https", "127.0.0.1"},
                            {"passwd", HavrelExtension::encryptedString("secret-pw")},
                            {"disableState", false},
                            {"parentName", ""},
                            {"RemoteServerTime", urlEncode::encryptServerTime(QString::number(QDateTime::currentSecsSinceEpoch()))}},
                           false);
        return session;
    }
    // A session of the WebSocket flow (the account's login details say so).
    std::unique_ptr<ConnectedChannels> newWebSocketSession()
    {
        writeOwn(account + "/LoginDetails.plist", {{"Username", kUser}, {"remote_manage_websock_server", "yes"}});
        auto session = newSession();
        EXPECT_FALSE(session->shouldFollowPollingFlow());
        return session;
    }
    QJsonArray wsCall(const QByteArray &method, const QString &path, const QUrlQuery &query = {}) const
    {
        return QJsonDocument::fromJson(console.call(method, path, query)).array();
    }
    // The upgrade paths of the stand-in's sockets that went to the path.
    int upgradesTo(const QString &path) const
    {
        int n = 0;
        for (const QJsonValue &u : wsCall("GET", "/test/console/ws/upgrades"))
            n += u.toObject().value("path").toString() == path;
        return n;
    }
    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        session.reset();
        UserDS::userDsObject()->removeALLConnectedChannels();
        SettingsKeyTable::reset();
    }
    void writeOwn(const QString &path, const QVariantMap &content)
    {
        ASSERT_TRUE(ProfileSettingsFiles::edit(kProfile, path, ProfileSettingsFiles::Missing::Create, [&](QVariantMap &m) {
            m = content;
            return true;
        }));
    }
    // Acts on the details written, through the session's own start or
    // here, then ends the session (its threads, the push among them, are
    // joined) and starts another.
    void handleOnce()
    {
        const QString details = account + "/RemoteManageAdoptDetails.plist";
        const bool here = BackupAdoption::handleAdoptionDetails(*session);
        EXPECT_TRUE(here || waitFor([&] { return !QFileInfo::exists(details); }, 60000))
            << "nobody acted on the details";
        session.reset();
        session = newSession();
    }
    QStringList devicePushes() const
    {
        QStringList out;
        for (const QString &r : console.received(kUser.toLower() + "_browser"))
            if (r.startsWith("cbpush "))
                out << r;
        return out;
    }

    TestRoot root;
    ConsoleStandin console;
    RecordingOperations operations;
    QString home, account;
    std::unique_ptr<ConnectedChannels> session;
};

TEST_F(BackupAdoptionTest, TheAdoptionDetailsPushTheDeviceAndPullTheAdoptedMachinesSetOnce)
{
    const QString details = account + "/RemoteManageAdoptDetails.plist";
    // The adopted machine's channel holds its set before the details
    // appear: the session's own start may act on them at once.
    console.sendFile(BackupAdoption::pullChannel(kUser.toLower(), "OLDMID", "oldprof", 0),
                     "OldMac" + home + "/Documents/\r\n");
    writeOwn(details, {{"device_id", "dev-9"}, {"Profile", "oldprof"}, {"uid", "OLDMID"}, {"dtime", "1700000000"}});

    // The session's own start looks for the details on a thread of its
    // own, which a loaded machine may run only now: either may act on
    // them, and only one does.
    handleOnce();
    const QStringList pushes = devicePushes();
    ASSERT_EQ(pushes.size(), 1);
    EXPECT_TRUE(pushes.first().startsWith("cbpush cname=" + kUser.toLower() + "_browser&did=sv4ddev-9x7q2&pname=oldprof&mid=OLDMID&dtime=1700000000&seq=1&ps=1&st="))
        << pushes.first().toStdString();
    EXPECT_EQ(BackupSetRecord::paths("OnlineBackupSet", kProfile, kUser), QStringList{home + "/Documents"});
    EXPECT_EQ(operations.redownloads, QStringList{kUser + "/" + kProfile}) << "the adopted backup's databases";
    EXPECT_FALSE(QFileInfo::exists(details));
    EXPECT_FALSE(BackupAdoption::handleAdoptionDetails(*session)) << "the details are used once";

    // Skipping the settings: the push only.
    console.sendFile(BackupAdoption::pullChannel(kUser.toLower(), "M2", "p2", 1), "OldMac" + home + "/Documents/\r\n");
    writeOwn(details, {{"device_id", "dev-9"}, {"Profile", "p2"}, {"uid", "M2"}, {"dtime", "1"}, {"isPropogationSkip", 1}});
    handleOnce();
    EXPECT_EQ(devicePushes().size(), 2);
    EXPECT_TRUE(BackupSetRecord::paths("LocalBackupSet", kProfile, kUser).isEmpty());
    EXPECT_EQ(operations.redownloads.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(details));
}

// Handlers that ask at the same time (the session's start, its WebSocket
// flow, the application's notice) act on the details once: one push, one
// download of the databases.
TEST_F(BackupAdoptionTest, HandlersAskingAtOnceActOnTheDetailsOnce)
{
    const QString details = account + "/RemoteManageAdoptDetails.plist";
    console.sendFile(BackupAdoption::pullChannel(kUser.toLower(), "OLDMID", "oldprof", 0),
                     "OldMac" + home + "/Documents/\r\n");
    writeOwn(details, {{"device_id", "dev-5"}, {"Profile", "oldprof"}, {"uid", "OLDMID"}, {"dtime", "1700000000"}});
    std::vector<std::future<bool>> handlers;
    for (int i = 0; i < 4; ++i)
        handlers.push_back(std::async(std::launch::async, [&] { return BackupAdoption::handleAdoptionDetails(*session); }));
    int acted = 0;
    for (auto &h : handlers)
        acted += h.get();
    // The session's own start may be the one acting: it removes the file
    // when it is done.
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(details); }, 60000)) << "nobody acted on the details";
    session.reset(); // joins the push
    EXPECT_LE(acted, 1);
    EXPECT_FALSE(QFileInfo::exists(details));
    EXPECT_EQ(devicePushes().size(), 1) << devicePushes().join("\n").toStdString();
    EXPECT_EQ(operations.redownloads, QStringList{kUser + "/" + kProfile});
    EXPECT_EQ(BackupSetRecord::paths("OnlineBackupSet", kProfile, kUser), QStringList{home + "/Documents"});
}

TEST_F(BackupAdoptionTest, TheSessionActsOnTheAdoptionDetailsOnItsOwnThread)
{
    const QString details = account + "/RemoteManageAdoptDetails.plist";
    console.sendFile(BackupAdoption::pullChannel(kUser.toLower(), "OLDMID", "oldprof", 0),
                     "OldMac" + home + "/Documents/\r\n");
    writeOwn(details, {{"device_id", "dev-3"}, {"Profile", "oldprof"}, {"uid", "OLDMID"}, {"dtime", "1700000000"}});
    // The pulls wait on the channel server: the hook returns at once.
    session->pushDeviceInfoAndPullAllSettingsOnBucketAdoption();
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(details) && !devicePushes().isEmpty(); }, 20000));
    EXPECT_EQ(BackupSetRecord::paths("OnlineBackupSet", kProfile, kUser), QStringList{home + "/Documents"});
    EXPECT_TRUE(devicePushes().first().contains("did=sv4ddev-3x7q2")) << devicePushes().first().toStdString();

    // A browser poll's device list naming this computer, through the
    // session: the entry is removed from the server.
    writeOwn(account + "/DeviceInfo.plist", {{"device_id", "dev-1"}});
    const qsizetype before = devicePushes().size();
    session->checkForDeviceInfo(QJsonArray{QJsonObject{{"did", DeviceInformation::decorated("dev-1")},
                                                       {"dtime", QString::number(QDateTime::currentSecsSinceEpoch())},
                                                       {"pname", "p"},
                                                       {"mid", "m"}}});
    EXPECT_EQ(devicePushes().size(), before + 1);
}

// The WebSocket flow announces the adoption on the adopted machine's
// notification address instead of the HTTPS device push; a refused socket
// is tried again, three attempts in all.
TEST_F(BackupAdoptionTest, AWebSocketFlowSessionAnnouncesTheAdoptionOnTheAdoptedMachinesSocket)
{
    session = newWebSocketSession();
    const QString details = account + "/RemoteManageAdoptDetails.plist";
    const QVariantMap adoption{{"device_id", "dev-9"}, {"Profile", "oldprof"}, {"uid", "OLDMID"},
                               {"dtime", "1700000000"}, {"isPropogationSkip", 1}};
    writeOwn(details, adoption);
    const QString path = QUrl(WebSocketChannel::socketUrl("127.0.0.1", QString::number(console.port), kUser, "",
                                                          "OLDMID", "oldprof"))
                             .path();
    BackupAdoption::Options quick;
    quick.socketPushRetryMs = 100;
    quick.socketPushLimitMs = 10000;
    // The first upgrade is refused: the second attempt is announced.
    // (Only the old machine's upgrades: the session's own socket may
    // reconnect meanwhile.)
    console.call("POST", "/test/console/ws/badaccept", QUrlQuery{{"count", "1"}, {"path", path}});
    EXPECT_TRUE(BackupAdoption::handleAdoptionDetails(*session, quick));
    QUrlQuery oldMachine{{"mid", "OLDMID"}};
    ASSERT_TRUE(waitFor([&] { return !wsCall("GET", "/test/console/ws/received", oldMachine).isEmpty(); }, 20000));
    const QJsonArray frames = wsCall("GET", "/test/console/ws/received", oldMachine);
    ASSERT_EQ(frames.size(), 1);
    const QJsonObject frame = QJsonDocument::fromJson(frames.first().toString().toUtf8()).object();
    EXPECT_EQ(frame.value("channeltype").toString(), "adopt");
    EXPECT_EQ(frame.value("content").toArray().first().toObject(),
              (QJsonObject{{"did", "sv4ddev-9x7q2"}, {"dtime", "1700000000"}}));
    EXPECT_EQ(upgradesTo(path), 2);
    QJsonObject headers;
    for (const QJsonValue &u : wsCall("GET", "/test/console/ws/upgrades"))
        if (u.toObject().value("path").toString() == path && u.toObject().value("accepted").toBool())
            headers = u.toObject().value("headers").toObject();
    EXPECT_EQ(headers.value("cname").toString(), kUser);
    EXPECT_EQ(headers.value("pname").toString(), "oldprof");
    EXPECT_EQ(headers.value("mid").toString(), "OLDMID");
    EXPECT_FALSE(headers.value("st").toString().isEmpty());
    EXPECT_TRUE(devicePushes().isEmpty()) << "no HTTPS device push in this flow";
    EXPECT_FALSE(QFileInfo::exists(details));

    // Every attempt refused: three in all, and no success.
    console.call("POST", "/test/console/ws/badaccept", QUrlQuery{{"count", "5"}, {"path", path}});
    // A store socket may not wait on the main thread.
    EXPECT_FALSE(std::async(std::launch::async, [&] {
                     return BackupAdoption::pushDeviceInfoOverSocket(*session, adoption, quick);
                 }).get());
    EXPECT_EQ(upgradesTo(path), 5);
    console.call("POST", "/test/console/ws/badaccept", QUrlQuery{{"count", "0"}});
}

// The WebSocket flow copies the adopted machine's records from the server
// store: each kind lands in this profile, through the console's appliers.
TEST_F(BackupAdoptionTest, AWebSocketFlowSessionAppliesTheAdoptedMachinesStoreRecords)
{
    session = newWebSocketSession();
    const QString user = kUser.toLower();
    auto store = [&](const QString &table, const QJsonArray &records) {
        console.call("POST", "/test/console/store",
                     QUrlQuery{{"aname", user}, {"table", table}, {"cname", user}, {"pname", "oldprof"}, {"mid", "OLDMID"}},
                     QJsonDocument(records).toJson(QJsonDocument::Compact));
    };
    const QString cdp = SettingsRecord::dictionary(RemoteContext::process(), kProfile, kUser).value("chk_cdp").toString() == "1" ? "0" : "1";
    QVariantMap schedule = SchedulerRecord::dictionaries(kProfile, kUser, "online").value(0).toMap();
    const QString freq = schedule.value("freq").toString() == "135" ? "246" : "135";
    // The record without a schedule gives the switch as stored (nothing
    // stored: empty); a schedule's record gives it as "0" or "1".
    const QString stored = schedule.value("desknoti").toString();
    const QString ownSwitch = stored == "1" ? "1" : "0";
    schedule.insert("bksetname", "Default BackupSet_oldprof");
    schedule.insert("freq", freq);
    for (const char *key : {"desknoti", "desknoti_mac"})
        schedule.insert(key, ownSwitch == "1" ? "0" : "1");
    store("backupset", QJsonArray{QJsonObject{{"bkpsetname", "Default BackupSet_oldprof"},
                                              {"bkpcontent", QJsonArray{QJsonObject{{"path", home + "/Documents"},
                                                                                    {"chk", "1"}}}}},
                                  QJsonObject{{"bkpsetname", "Something else"},
                                              {"bkpcontent", QJsonArray{QJsonObject{{"path", home}, {"chk", "1"}}}}}});
    store("settings", QJsonArray{QJsonObject{{"chk_cdp", cdp}, {"txt_mpc", "OldMacName"},
                                             {"lst_fullexclude", home + "/Documents/tmp/1\r\n"}}});
    store("scheduler", QJsonArray{QJsonObject::fromVariantMap(schedule)});
    store("config", QJsonArray{QJsonObject{{"arch_cleanup_checked", "1"}, {"freq_days", "9"}, {"freq_percent", "15"}}});

    const QString details = account + "/RemoteManageAdoptDetails.plist";
    writeOwn(details, {{"device_id", "dev-9"}, {"Profile", "oldprof"}, {"uid", "OLDMID"}, {"dtime", "1700000000"}});
    BackupAdoption::Options quick;
    quick.socketPushLimitMs = 10000;
    EXPECT_TRUE(std::async(std::launch::async, [&] { return BackupAdoption::handleAdoptionDetails(*session, quick); }).get());

    EXPECT_EQ(BackupSetRecord::paths("OnlineBackupSet", kProfile, kUser), QStringList{home + "/Documents"});
    const QVariantMap settings = SettingsRecord::dictionary(RemoteContext::process(), kProfile, kUser);
    EXPECT_EQ(settings.value("chk_cdp").toString(), cdp);
    EXPECT_NE(settings.value("txt_mpc").toString(), "OldMacName") << "the nickname stays this machine's";
    EXPECT_TRUE(settings.value("lst_fullexclude").toString().contains(home + "/Documents/tmp"))
        << settings.value("lst_fullexclude").toString().toStdString();
    const QVariantMap applied = SchedulerRecord::dictionaries(kProfile, kUser, "online").value(0).toMap();
    EXPECT_EQ(applied.value("freq").toString(), freq);
    EXPECT_EQ(applied.value("desknoti").toString(), ownSwitch) << "the notification switch stays this machine's";
    EXPECT_TRUE(PeriodicCleanupRecord::text(kProfile, kUser).contains("freq_days=\"9\""))
        << PeriodicCleanupRecord::text(kProfile, kUser).toStdString();
    EXPECT_EQ(operations.redownloads, QStringList{kUser + "/" + kProfile});
    EXPECT_FALSE(QFileInfo::exists(details));

    // Nothing stored for the machine: nothing applied, no failure.
    EXPECT_FALSE(std::async(std::launch::async, [&] {
                     return AdoptedMachineStorePull::pull(*session, "nosuch", "NOMID");
                 }).get());
    // The trace tells the store's answer and the size of what came, never
    // the adopted machine's records themselves.
    QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray traced = trace.readAll();
    EXPECT_TRUE(traced.contains("DB record not found for pullAllSettings On device Adoption from DB  User:" + kUser.toUtf8()
                                + "  : Profile  " + kProfile.toUtf8() + " output db record not found"));
    EXPECT_TRUE(traced.contains("Pulled AllSettingsOnBucketAdoption for User:" + kUser.toUtf8() + "  : Profile  "
                                + kProfile.toUtf8() + " data:"));
    EXPECT_FALSE(traced.contains("OldMacName")) << "the adopted machine's settings are in the trace";
}

TEST_F(BackupAdoptionTest, ADeviceListNamingThisComputerRemovesTheEntryAndStopsTheAccount)
{
    writeOwn(account + "/DeviceInfo.plist", {{"device_id", "dev-1"}});
    DeviceInformation::DeviceList list;
    const QJsonArray devices{QJsonObject{{"did", DeviceInformation::decorated("dev-1")},
                                         {"dtime", QString::number(QDateTime::currentSecsSinceEpoch())},
                                         {"pname", "p"},
                                         {"mid", "m"}},
                             QJsonObject{{"did", "someone-else"},
                                         {"dtime", QString::number(QDateTime::currentSecsSinceEpoch())}}};
    BackupAdoption::checkForDeviceInfo(*session, devices, list);
    const QStringList pushes = devicePushes();
    ASSERT_EQ(pushes.size(), 1);
    EXPECT_TRUE(pushes.first().startsWith("cbpush cname=" + kUser.toLower() + "_browser&did=sv4ddev-1x7q2&pname=p&mid=m&seq=1&ps=1&st="));
    EXPECT_TRUE(pushes.first().endsWith("&rm=1"));
    EXPECT_EQ(operations.adopted, QStringList{kUser + "/dev-1"});
    EXPECT_FALSE(list.contains(DeviceInformation::decorated("dev-1")));
}

#else

TEST(BackupAdoptionTest, NeedsTheConsoleStandin)
{
    GTEST_SKIP() << "needs the account-service stand-in";
}

#endif

} // namespace
