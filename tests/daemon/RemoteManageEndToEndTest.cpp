// Remote management through the real daemon and the console of the
// account-service stand-in: the machine registers, a console browser gets
// its channels, a backup asked for on the progress channel runs and
// reports its progress and status, a stop from the console cancels one, a
// browser that stopped polling is removed, and a refused token is
// replaced by a new server time.
#include "channel/ClientChannelMessage.h"
#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"

#include "DaemonEndToEnd.h"
#include "TestRoot.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

// Core backups read the set as the profile's user: a real one.
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kProfileUid = 65534;
const QString kUser = QStringLiteral("rm@example.com");

class RemoteManageEndToEnd : public DaemonEndToEndFixture {
protected:
    RemoteManageEndToEnd() : DaemonEndToEndFixture(kProfile, kProfileUid) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser));
        const QString docs = home + "/docs";
        ASSERT_TRUE(QDir().mkpath(docs));
        for (const char *name : {"a.txt", "b.txt"}) {
            QFile f(docs + u'/' + QLatin1String(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("content of ") + name);
        }
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(writeLastLogin(kUser));
        ASSERT_TRUE(startConsole());
        ASSERT_TRUE(handHomeToOwner(true));
        beforeDaemonStart();
        ASSERT_TRUE(startDaemon());
    }
    virtual void beforeDaemonStart() {}

    // The registration's fields, once the machine registered.
    QJsonObject registration()
    {
        QJsonObject out;
        waitFor([&] {
            const QJsonArray all = QJsonDocument::fromJson(console.registrations()).array();
            if (!all.isEmpty())
                out = all.first().toObject();
            return !all.isEmpty();
        }, 60000);
        return out;
    }
    QString channel(const QString &suffix) const { return kUser + mid + kProfile + suffix; }
    QStringList received(const QString &suffix) const { return console.received(channel(suffix)); }
    // Waits until the channel received a record holding text.
    bool waitForRecord(const QString &suffix, const QString &text, int timeoutMs = 60000) const
    {
        return waitFor([&] { return !received(suffix).filter(text).isEmpty(); }, timeoutMs);
    }
    void startConsoleBrowser()
    {
        console.browser(kUser + "_browser", "b1", mid + kProfile);
        ASSERT_TRUE(waitForRecord("b1_progress", "?fullstop")) << "the browser's channels did not start";
    }
    void connectApplication()
    {
        app = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(app->connected);
        app->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    }
    QList<QVariantMap> completions() const
    {
        QList<QVariantMap> out;
        for (const QVariantMap &f : app->frames)
            if (f.value("type").toString() == "operationProgress" && f.value("progressType").toInt() == 6)
                out << f;
        return out;
    }

    std::unique_ptr<ChannelTestClient> app;
    QString mid;
};

TEST_F(RemoteManageEndToEnd, AConsoleBrowserStartsABackupSeesItsProgressAndStopsAnother)
{
    const QJsonObject fields = registration();
    ASSERT_FALSE(fields.isEmpty()) << "the machine did not register";
    EXPECT_EQ(fields.keys().size(), 10);
    EXPECT_EQ(fields.value("cname").toString(), kUser);
    EXPECT_EQ(fields.value("aname").toString(), kUser);
    EXPECT_EQ(fields.value("pname").toString(), kProfile);
    EXPECT_EQ(fields.value("ver").toString(), "vorn004");
    EXPECT_EQ(fields.value("type").toString(), "mac");
    EXPECT_EQ(fields.value("ct").toString(), "0");
    EXPECT_FALSE(fields.value("hname").toString().isEmpty());
    EXPECT_FALSE(fields.value("nname").toString().isEmpty());
    mid = fields.value("mid").toString();
    ASSERT_FALSE(mid.isEmpty());

    connectApplication();
    startConsoleBrowser();
    ASSERT_TRUE(waitForRecord("_sysalive", "<item alivetime=")) << "no alive time";

    // The console asks for a backup of the profile's online backup set.
    console.send(channel("b1_progress"), QStringLiteral("<item backupsetname=\"Default BackupSet_%1\"/>").arg(kProfile));
    ASSERT_TRUE(waitFor([&] { return completions().size() == 1; }, 90000)) << "the backup did not end";
    EXPECT_EQ(completions().first().value("operationData").toMap().value("completionStatus").toInt(), 0);
    EXPECT_FALSE(storedDataFiles(account + "/files").isEmpty());
    ASSERT_TRUE(waitForRecord("b1_progress", "desc=\"?stop\"")) << received("b1_progress").join('\n').toStdString();
    ASSERT_TRUE(waitFor([&] { return received("_bkpstatus").size() >= 2; }, 30000));
    QStringList status = received("_bkpstatus");
    EXPECT_TRUE(status.at(0).startsWith("<item inprogress=\"1\" status=\"0\"")) << status.at(0).toStdString();
    EXPECT_TRUE(status.at(1).startsWith("<item inprogress=\"0\" status=\"0\"")) << status.at(1).toStdString();

    // A second backup, long enough to be stopped from the console.
    const QString tree = home + "/tree";
    ASSERT_TRUE(writeLongBackupTree(tree));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{tree}));
    console.send(channel("b1_progress"), QStringLiteral("<item backupsetname=\"Default BackupSet_%1\"/>").arg(kProfile));
    // The running backup's preparing or progress records reach the browser.
    const int seen = int(received("b1_progress").size());
    ASSERT_TRUE(waitFor([&] {
        const QStringList records = received("b1_progress").mid(seen);
        return !records.filter("MSG_PREP_FILE_LIST").isEmpty() || !records.filter("desc=\"\" fname=").isEmpty();
    }, 90000)) << "no preparing or data record";
    ASSERT_EQ(completions().size(), 1) << "the second backup ended before the stop";
    console.send(channel("b1_websock"), "<item channel=\"restore\" cmd=\"stop\" prgtype=\"1\"/>");
    ASSERT_TRUE(waitFor([&] { return completions().size() == 2; }, 90000)) << "the stopped backup did not end";
    EXPECT_EQ(completions().last().value("operationData").toMap().value("completionStatus").toInt(), 2);
    ASSERT_TRUE(waitFor([&] { return received("_bkpstatus").size() >= 4; }, 30000));
    status = received("_bkpstatus");
    EXPECT_TRUE(status.at(3).startsWith("<item inprogress=\"0\" status=\"2\"")) << status.at(3).toStdString();
    EXPECT_TRUE(waitFor([&] { return received("_sysalive").filter("<item alivetime=").size() >= 2; }, 40000))
        << "the alive time was pushed once only";
}

TEST_F(RemoteManageEndToEnd, AStaleBrowserIsRemovedAndARefusedTokenIsReplaced)
{
    mid = registration().value("mid").toString();
    ASSERT_FALSE(mid.isEmpty()) << "the machine did not register";
    startConsoleBrowser();
    // The browser stopped polling five minutes ago.
    console.browser(kUser + "_browser", "b1", mid + kProfile, 400);
    ASSERT_TRUE(waitFor([&] {
        return !console.received(kUser + "_browser").filter(QRegularExpression("^cbpush .*bid=b1&.*rm=1")).isEmpty();
    }, 60000)) << console.received(kUser + "_browser").join('\n').toStdString();

    // The console's clock moves on by 1000 seconds: the daemon's token is
    // refused until it fetched a new server time.
    console.clock(1000);
    const qint64 shifted = QDateTime::currentSecsSinceEpoch() + 1000;
    const int before = int(received("_sysalive").size());
    console.browser(kUser + "_browser", "b2", "elsewhere");
    ASSERT_TRUE(waitFor([&] {
        for (const QString &record : received("_sysalive").mid(before)) {
            const qint64 time = QRegularExpression("alivetime=\"(\\d+)").match(record).captured(1).toLongLong();
            if (time >= shifted - 60)
                return true;
        }
        return false;
    }, 120000)) << received("_sysalive").join('\n').toStdString();
}

// A console that answers the browser poll in the array form: the browser
// of this machine and profile gets its channels, and once it stopped
// polling its operations stop and the console's browser list is cleared.
TEST_F(RemoteManageEndToEnd, ABrowserListInTheArrayFormGetsItsChannelsAndAStaleOneIsCleared)
{
    mid = registration().value("mid").toString();
    ASSERT_FALSE(mid.isEmpty()) << "the machine did not register";
    console.call("POST", "/test/console/arrayreply", QUrlQuery{{"cname", kUser + "_browser"}, {"on", "1"}});
    startConsoleBrowser();
    // The full stops before and after the channels start, for backup and
    // restore.
    ASSERT_TRUE(waitFor([&] { return received("b1_progress").filter("?fullstop").size() >= 4; }, 30000));
    const QStringList stops = received("b1_progress").filter("?fullstop");
    EXPECT_TRUE(stops.at(0).contains("opType=\"Backup\"") && stops.at(0).contains("prgtype=\"1\""));
    EXPECT_TRUE(stops.at(1).contains("opType=\"Restore\"") && stops.at(1).contains("prgtype=\"3\""));
    // The console's commands reach the new browser's channels.
    console.send(channel("b1_req"), "<item channel=\"startstop\" disable=\"0\" block=\"0\"/>");
    const auto trace = [&] {
        QFile file(root.file("/var/log/solvane/RemoteTrace.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ASSERT_TRUE(waitFor([&] { return trace().contains("StartStop channel. sending msg to client"); }, 60000));

    console.browser(kUser + "_browser", "b1", mid + kProfile, 400);
    ASSERT_TRUE(waitFor([&] { return console.received(kUser + "_browsers").contains("clear"); }, 60000))
        << console.received(kUser + "_browsers").join('\n').toStdString();
    EXPECT_TRUE(trace().contains("removing inactive browsers: b1 User: " + kUser.toUtf8()));
    EXPECT_TRUE(console.received(kUser + "_browser").filter("cbpush").isEmpty())
        << "the array form's browsers are cleared, not removed one by one";
}

// The remote-management switch as the applications send it: without the
// profile's keep-alive file the console is told the machine is switched
// off and blocked (hidden when its dashboard hides it); the application's
// sign-in with the file there tells it switched on and unblocked.
TEST_F(RemoteManageEndToEnd, TheSwitchMessagesSendTheAccountStatusTheKeepAliveFileGives)
{
    mid = registration().value("mid").toString();
    ASSERT_FALSE(mid.isEmpty()) << "the machine did not register";
    connectApplication();
    const auto statuses = [&] { return received("_accstatus").filter("<item disable="); };
    console.send(channel("_accstatus"), "<item disable=\"0\" block=\"0\" hiddenFlag=\"1\"/>");
    app->send("RemoteManage", QVariantMap{{"ChannelType", "EnableDisable"}, {"Profile", kProfile}, {"remoteStatus", false}});
    ASSERT_TRUE(waitFor([&] { return !statuses().isEmpty(); }, 60000)) << "no account status";
    EXPECT_EQ(statuses().last(), "<item disable=\"1\" block=\"1\" hiddenFlag=\"1\"/>");

    const QString keepAlive = home + "/.local/share/Solvane/RemoteManage.keepalive";
    QFile file(keepAlive);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_EQ(::chown(QFile::encodeName(keepAlive).constData(), kProfileUid, kProfileUid), 0);
    app->send("RemoteManage", QVariantMap{{"ChannelType", "EnableDisable"}, {"Profile", kProfile}, {"UserName", kUser},
                                          {"block", false}, {"OnLogin", true}});
    ASSERT_TRUE(waitFor([&] { return statuses().size() >= 2; }, 60000)) << statuses().join('\n').toStdString();
    EXPECT_EQ(statuses().last(), "<item disable=\"0\" block=\"0\"/>");
}

// A backup status the console did not take is kept by the daemon; the next
// start delivers it before the machine registers again, and forgets it.
class SavedStatusRemoteManageEndToEnd : public RemoteManageEndToEnd {
protected:
    void beforeDaemonStart() override
    {
        const QString folder = root.file("/var/lib/solvane/RemoteManage");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QFile saved(savedPath());
        ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
        saved.write(kSaved);
        saved.close();
        ASSERT_TRUE(saved.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    QString savedPath() const { return root.file("/var/lib/solvane/RemoteManage/LastBackupStatus_" + kUser + ".txt"); }
    QByteArray remoteTrace() const
    {
        QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    }
    static constexpr const char *kSaved = "<item inprogress=\"0\" status=\"1\" time=\"1798900000\"/>";
};

TEST_F(SavedStatusRemoteManageEndToEnd, TheSavedStatusGoesUpBeforeTheRegistration)
{
    mid = registration().value("mid").toString();
    ASSERT_FALSE(mid.isEmpty()) << "the machine did not register";
    ASSERT_TRUE(waitForRecord("_bkpstatus", kSaved)) << received("_bkpstatus").join('\n').toStdString();
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(savedPath()); }, 30000)) << "the delivered status is still kept";
    const QByteArray line = "SuccessFully updated last backup status after network connection for user : " + kUser.toUtf8();
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains(line); }, 30000)) << remoteTrace().right(3000).constData();
    const QByteArray trace = remoteTrace();
    EXPECT_LT(trace.indexOf(line), trace.indexOf("Registering MacID: ")) << trace.right(3000).constData();
}

TEST_F(RemoteManageEndToEnd, AMonitorThatRegistersAfterAStartStopCommandIsToldTheState)
{
    mid = registration().value("mid").toString();
    ASSERT_FALSE(mid.isEmpty()) << "the machine did not register";
    startConsoleBrowser();
    // No monitor is connected when the console's command comes.
    console.send(channel("b1_req"), "<item channel=\"startstop\" disable=\"0\" block=\"0\"/>");
    ASSERT_TRUE(waitFor([&] {
        QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
        return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("StartStop channel. sending msg to client");
    }, 60000)) << "the command did not arrive";

    auto startStop = [](const ChannelTestClient &client) {
        for (const QVariantMap &f : client.frames)
            if (f.value("type").toString() == "RemoteManage"
                && f.value("data").toMap().value("ChannelType").toString() == "StartStop")
                return f.value("data").toMap();
        return QVariantMap();
    };
    ChannelTestClient monitor(daemon.port);
    ASSERT_TRUE(monitor.connected);
    monitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(waitFor([&] { return !startStop(monitor).isEmpty(); }, 15000)) << "the late monitor heard nothing";
    EXPECT_EQ(startStop(monitor).value("profile").toString(), kProfile);
    EXPECT_FALSE(startStop(monitor).value("disable").toBool());
    EXPECT_FALSE(startStop(monitor).value("block").toBool());
}

#endif

} // namespace
