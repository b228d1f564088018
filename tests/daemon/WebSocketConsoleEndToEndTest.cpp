// The console's commands on the WebSocket flow through the real daemon and
// the console of the account-service stand-in: a software update for a
// list of machines, a request record without keys, and the error report.
#include "WebSocketSessionFixture.h"

#include "platform/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

class WebSocketConsoleEndToEnd : public WebSocketSessionEndToEnd {};

// The console's software update for a list of machines: only a list that
// names this machine installs, through its monitor; a list without a first
// machine is traced and dropped. A request record without keys is no
// request and gets no answer.
TEST_F(WebSocketConsoleEndToEnd, AnInstallListNamingThisMachineReachesTheMonitorAndAnEmptyRecordGetsNoAnswer)
{
    const QString hname = registeredHostName();
    ASSERT_FALSE(hname.isEmpty()) << "the machine did not register";
    ChannelTestClient monitor(daemon.port);
    ASSERT_TRUE(monitor.connected);
    monitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    const auto installs = [&] {
        int n = 0;
        for (const QVariantMap &f : monitor.frames)
            n += f.value("type") == "RemoteManage" && f.value("data").toMap().value("ChannelType") == "remoteInstall" ? 1 : 0;
        return n;
    };
    // The monitor is registered once it hears the daemon's first notice.
    ASSERT_TRUE(waitFor([&] { return !monitor.frames.isEmpty(); }, 30000));

    const QString self = mid + u'_' + hname;
    struct Case {
        QJsonValue machines;
        int value;
        const char *trace;
    };
    for (const Case &c : {Case{"", 1, "First Machine: "}, Case{",other_b", 1, "machine list: ,other_b"},
                          Case{self, 0, "Softe Update value is zero"}, Case{"other_a,other_b", 1, "Software update unique name:"}}) {
        ASSERT_TRUE(send({{"bid", "bid-install"},
                          {"channeltype", "startstop"},
                          {"content", QJsonArray{QJsonObject{{"install", QJsonObject{{"value", c.value}, {"machines", c.machines}}}}}}}));
        EXPECT_TRUE(waitFor([&] { return remoteTrace().contains(c.trace); }, 20000)) << c.trace;
    }
    EXPECT_EQ(installs(), 0);
    // The same list propagated to a group keeps its machines: a machine
    // the list does not name does not install.
    ASSERT_TRUE(send({{"bid", "bid-install"},
                      {"channeltype", "startstop"},
                      {"grp", "all"},
                      {"content", QJsonArray{QJsonObject{{"install", QJsonObject{{"value", 1}, {"machines", "other_a,other_b"}}}}}}}));
    EXPECT_TRUE(waitFor([&] { return remoteTrace().count("Software update unique name:") >= 2; }, 20000))
        << remoteTrace().right(3000).toStdString();
    EXPECT_EQ(installs(), 0);
    ASSERT_TRUE(send({{"bid", "bid-install"},
                      {"channeltype", "startstop"},
                      {"content", QJsonArray{QJsonObject{{"install", QJsonObject{{"value", 1}, {"machines", "other_a," + self}}}}}}}));
    EXPECT_TRUE(waitFor([&] { return installs() == 1; }, 20000)) << remoteTrace().right(3000).toStdString();
    EXPECT_TRUE(remoteTrace().contains("Software Update machine match found"));

    // An empty tree-view record: no answer, not even the empty tree.
    ASSERT_TRUE(send({{"bid", "bid-empty-tree"}, {"channeltype", "treeview"}, {"content", QJsonObject()}}));
    EXPECT_FALSE(answer({{"bid", "bid-after-tree"}, {"channeltype", "getsettings"}}).isEmpty());
    for (const QJsonObject &m : received())
        EXPECT_NE(m.value("bid").toString(), "bid-empty-tree") << QJsonDocument(m).toJson().toStdString();
    EXPECT_EQ(installs(), 1);
}

// The console's error report: the profile's application settings of the
// account, the newest part of a session log too large to send whole, and
// no settings key the daemon's table lacks.
TEST_F(WebSocketConsoleEndToEnd, AnErrorReportCarriesTheAppSettingsAndTheTailOfALargeSessionLog)
{
    const QString own = home + "/.local/share/Solvane";
    const QString defaults = own + "/AppDefaultSettings.plist";
    ASSERT_TRUE(PropertyList::writeFile(defaults, QVariantMap{{kUser, QVariantMap{{"ShowHiddenFilesKey ", true},
                                                                                  {"enableExcludeHiddenFilesKey", false},
                                                                                  {"SleepWakeupModeKey", true},
                                                                                  {"PowerAfterScheduledJob ", true}}}}));
    const QString big = own + "/SessionLogsNew/SVSync_big.log";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(big).path()));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray line = QByteArray(1023, 'o') + '\n';
        for (int i = 0; i < 17 * 1024; ++i)
            f.write(line);
        f.write("the newest line of the big log\n");
    }
    for (const QString &path : {defaults, QFileInfo(big).path(), big})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOwner, kOwner), 0);
    const QJsonObject form{{"email", "ann@example.com"}, {"cno", "1"}, {"tno", ""}, {"msg", "it stopped"}};
    const auto reports = [&] { return QJsonDocument::fromJson(console.call("GET", "/test/console/errorreports", {})).array(); };

    EXPECT_EQ(answer({{"bid", "bid-err"}, {"channeltype", "errorreport"}, {"content", form}}).value("content").toString(), "success");
    ASSERT_TRUE(waitFor([&] { return reports().size() == 1; }, 60000)) << remoteTrace().right(2000).toStdString();
    const QString content = reports().at(0).toObject().value("CONTENT").toString();
    EXPECT_TRUE(content.contains("--------------App Settings--------------\n\nShowHiddenFiles:1 EnableExcludeHiddenFiles:0 "
                                 "wakeSettings:1 powerOffEnabled:1\n"))
        << content.right(3000).toStdString();
    EXPECT_TRUE(content.contains("the newest line of the big log\n")) << "the session log's tail is missing";
    EXPECT_LT(content.size(), 17 * 1024 * 1024);
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_FALSE(trace.readAll().contains("is not in the daemon's settings table"));

}

// The console's log list: records dated either way the day logs date them
// are listed, and a record without a session file (either spelling) names
// none.
TEST_F(WebSocketConsoleEndToEnd, TheLogListHoldsRecordsOfBothDateFormsAndNoMissingSessionFile)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString folder = home + "/.local/share/Solvane/SessionLogsNew/LOGXML";
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Row {
        const char *when;
        const char *type;
        const char *lpath;
    };
    QString records;
    for (const Row &r : {Row{"MM-dd-yyyy HH:mm:ss", "1", "NO File"}, Row{"MMM dd, yyyy hh:mm:ss AP", "3", "No File"},
                         Row{"MMM dd, yyyy hh:mm:ss AP", "1", "12-31-2026_1.txt"}})
        records += QStringLiteral("<record><datetime>%1</datetime><uname>%2</uname><status>Success</status>"
                                  "<files>1</files><optype>%3</optype><lpath>%4</lpath><logfile>/x/log</logfile></record>\n")
                       .arg(QLocale::c().toString(now.addSecs(-60), QString::fromLatin1(r.when)), kUser,
                            QString::fromLatin1(r.type), QString::fromLatin1(r.lpath));
    const QString day = folder + "/" + QLocale::c().toString(now.date(), "MM-dd-yyyy") + ".xml";
    {
        QFile f(day);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n" + records + "</records>\n").toUtf8());
    }
    for (QString p = day; p.size() > home.size(); p = QFileInfo(p).path())
        ASSERT_EQ(::chown(QFile::encodeName(p).constData(), kOwner, kOwner), 0);

    const QJsonObject reply = answer({{"bid", "bid-log-list"}, {"channeltype", "getlog"}});
    QJsonArray list = reply.value("content").toArray();
    if (list.isEmpty())
        list = QJsonDocument::fromJson(reply.value("content").toString().toUtf8()).array();
    QStringList seen;
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        if (o.value("filename").toString() != QLatin1String("log"))
            continue;   // a record the daemon wrote itself
        seen << o.value("type").toString() + u':' + o.value("lpath").toString(QStringLiteral("(none)"));
    }
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"1:(none)", "1:12-31-2026_1.txt", "3:(none)"})) << QJsonDocument(reply).toJson().toStdString();
}

// A deduplicating account that really runs deduplication: the settings
// record the console asks for carries the CPU switch as the account's
// deduplication settings hold it, and the record's version.
class WebSocketDedupConsoleEndToEnd : public WebSocketSessionEndToEnd {
protected:
    QMap<QString, QString> daemonEnvironment() const override
    {
        QVariantMap login = PropertyList::readDictionary(accounts + "/LoginDetails.plist");
        login.insert("dedup_enabled", true);
        EXPECT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist", login));
        EXPECT_TRUE(PropertyList::writeFile(accounts + "/DeduplicationSettings.plist",
                                            QVariantMap{{"deduplicationEnabled", true}, {"OptimizeCpu", false}}));
        EXPECT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"dedup", "on"}, {"Username", kUser}}));
        for (const char *name : {"/LoginDetails.plist", "/DeduplicationSettings.plist", "/UserInfo.plist"})
            EXPECT_EQ(::chown(QFile::encodeName(accounts + QLatin1String(name)).constData(), kOwner, kOwner), 0);
        return {};
    }
};

TEST_F(WebSocketDedupConsoleEndToEnd, TheSettingsRecordOfADeduplicatingAccountCarriesItsCpuSwitch)
{
    const QJsonObject reply = answer({{"bid", "bid-dedup-settings"}, {"channeltype", "getsettings"}});
    ASSERT_FALSE(reply.isEmpty());
    QJsonObject record = reply.value("content").toObject();
    if (record.isEmpty())
        record = QJsonDocument::fromJson(reply.value("content").toString().toUtf8()).object();
    ASSERT_FALSE(record.isEmpty()) << QJsonDocument(reply).toJson().toStdString();
    EXPECT_TRUE(record.contains("verify_bkset")) << QJsonDocument(record).toJson().toStdString();
    EXPECT_EQ(record.value("chk_optcpu").toString(), "0") << QJsonDocument(record).toJson().toStdString();
    EXPECT_EQ(record.value("dbversion").toString(), "1.0.1");

    // The console turns the CPU switch on: the account's deduplication goes
    // off in its settings file and the daemon acts on it as on the
    // application's switch.
    auto daemonTrace = [&] {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    };
    const qsizetype told = daemonTrace().count("SolvaneDaemonController : Settings TCP message recieved");
    ASSERT_TRUE(send({{"bid", "bid-dedup-settings"}, {"channeltype", "settings"}, {"content", QJsonObject{{"chk_optcpu", "1"}}}}));
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(accounts + "/DeduplicationSettings.plist").value("OptimizeCpu").toBool();
    }, 30000)) << remoteTrace().right(3000).toStdString();
    EXPECT_FALSE(PropertyList::readDictionary(accounts + "/DeduplicationSettings.plist").value("deduplicationEnabled").toBool());
    EXPECT_TRUE(waitFor([&] { return daemonTrace().count("SolvaneDaemonController : Settings TCP message recieved") > told; }, 30000))
        << daemonTrace().right(3000).toStdString();
    const QJsonObject after = answer({{"bid", "bid-dedup-settings-after"}, {"channeltype", "getsettings"}});
    QJsonObject changed = after.value("content").toObject();
    if (changed.isEmpty())
        changed = QJsonDocument::fromJson(after.value("content").toString().toUtf8()).object();
    EXPECT_EQ(changed.value("chk_optcpu").toString(), "1") << QJsonDocument(changed).toJson().toStdString();
}

// The console turns a deduplicating account's delayed start off: the
// daemon's delayed-start timer is started again for the profile, and the
// profile's application is told to show the protection's own settings.
TEST_F(WebSocketDedupConsoleEndToEnd, AConsoleDelayedStartChangeRestartsTheTimerAndTellsTheApplication)
{
    const QString defaults = home + "/.local/share/Solvane/AppDefaultSettings.plist";
    ASSERT_TRUE(PropertyList::writeFile(defaults, QVariantMap{{kUser, QVariantMap{{"StartBackupTimer", true},
                                                                                  {"StartBackupTimerTextFieldValue", 5}}}}));
    ASSERT_EQ(::chown(QFile::encodeName(defaults).constData(), kOwner, kOwner), 0);
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(waitFor([&] { return !app.frames.isEmpty(); }, 30000));
    auto daemonTrace = [&] {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    };
    const QByteArray armed = "Delayed backup start armed for user: " + kUser.toUtf8() + " in profile: " + kProfile.toUtf8();
    const qsizetype before = daemonTrace().count(armed);
    auto newCdp = [&] {
        for (const QVariantMap &f : app.frames) {
            const QVariantMap d = f.value("data").toMap();
            if (f.value("type") == "RemoteManage" && d.value("ChannelType") == "Settings" && d.value("settingType") == "newCDP")
                return d;
        }
        return QVariantMap();
    };
    ASSERT_TRUE(send({{"bid", "bid-delay"}, {"channeltype", "settings"}, {"content", QJsonObject{{"chk_cdpDelay", "0"}}}}));
    ASSERT_TRUE(waitFor([&] { return !newCdp().isEmpty(); }, 30000)) << remoteTrace().right(3000).toStdString();
    EXPECT_EQ(newCdp().value("profile").toString(), kProfile);
    EXPECT_EQ(newCdp().value("UserName").toString(), kUser);
    EXPECT_TRUE(waitFor([&] { return daemonTrace().count(armed) > before; }, 30000)) << daemonTrace().right(3000).toStdString();
    EXPECT_FALSE(PropertyList::readDictionary(defaults).value(kUser).toMap().value("StartBackupTimer").toBool());
}

#endif

} // namespace
