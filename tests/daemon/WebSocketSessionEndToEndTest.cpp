// A profile whose login details choose the WebSocket flow, through the real
// daemon and the console of the account-service stand-in: the machine
// registers in the server store with its settings, schedules and backup
// set, its notification socket comes up and answers the console's
// requests, a bad frame changes nothing, a refused server time or upgrade
// brings a new socket, an operation notice of another profile leaves the
// dashboard alone, the console's stop cancels a running backup, and a
// status that says the machine was deleted from the dashboard cleans up
// instead of starting a session, and a sleep logind announces ends the
// session while only a wake after a sleep starts a new one.
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "remote/GroupCallLimit.h"

#include "DaemonEndToEnd.h"
#include "LogindStandin.h"
#include "WebSocketSessionFixture.h"
#include "TestRoot.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

TEST_F(WebSocketSessionEndToEnd, RegistersWritesItsTablesAndAnswersTheConsole)
{
    // The registration, then the settings, schedules and backup set.
    ASSERT_TRUE(waitFor([&] {
        return !storeTable("settings").isEmpty() && !storeTable("scheduler").isEmpty() && !storeTable("backupset").isEmpty();
    }, 60000)) << storeRequests().join('\n').toStdString();
    QJsonObject registration;
    for (const QString &request : storeRequests()) {
        const QJsonObject r = QJsonDocument::fromJson(request.section(u' ', 1).toUtf8()).object();
        if (request.startsWith("push ") && r.value("table") == "userinformation"
            && r.value("content").toArray().at(0).toObject().contains("blc"))
            registration = r.value("content").toArray().at(0).toObject();
    }
    ASSERT_FALSE(registration.isEmpty()) << storeRequests().join('\n').toStdString();
    EXPECT_EQ(registration.value("ver").toString(), "vorn006");
    EXPECT_EQ(registration.value("os").toString(), "mac");
    EXPECT_EQ(registration.value("cname").toString(), kUser);
    EXPECT_EQ(registration.value("pname").toString(), kProfile);
    EXPECT_EQ(registration.value("mid").toString(), mid);
    EXPECT_TRUE(registration.contains("dk"));
    const QJsonObject set = storeTable("backupset").at(0).toObject().value("content").toArray().at(0).toObject();
    EXPECT_EQ(set.value("bkpsetname").toString(), "Default BackupSet_" + kProfile);
    EXPECT_TRUE(set.value("bkpcontent").toString().contains(docs)) << set.value("bkpcontent").toString().toStdString();
    EXPECT_EQ(storeTable("settings").at(0).toObject().value("mid").toString(), mid);
    // The store's sockets are refused on the daemon's main thread, so every
    // store call of the session runs on a worker.
    EXPECT_FALSE(remoteTrace().contains("refused on the main thread"));

    // Each request answered under its bid.
    const QString logs = home + "/.local/share/Solvane/SessionLogsNew";
    for (const auto &[type, content] : std::initializer_list<std::pair<const char *, QJsonValue>>{
             {"getsettings", QJsonValue()},
             {"getscheduler", QJsonValue()},
             {"getdefaultbkpset", QJsonValue()},
             {"getlog", QJsonValue()},
             {"info", QJsonObject{{"setting", "1"}}},
             {"treeview", QJsonObject{{"name", docs}}},
             {"getpath", QJsonValue()},
             {"bkplocsize", QJsonValue()}}) {
        QJsonObject request{{"bid", QStringLiteral("bid-") + type}, {"channeltype", type}};
        if (!content.isNull())
            request.insert("content", content);
        EXPECT_FALSE(answer(request).isEmpty()) << type;
    }
    EXPECT_TRUE(QJsonDocument(answer({{"bid", "bid-tree"}, {"channeltype", "treeview"}, {"content", QJsonObject{{"name", docs}}}})
                                  .value("content")
                                  .toArray())
                    .toJson()
                    .contains("a.txt"));
    // A restore destination set and given back.
    root.makeDir("/home/" + kProfile + "/Restored");
    ASSERT_EQ(::chown(QFile::encodeName(home + "/Restored").constData(), kOwner, kOwner), 0);
    ASSERT_TRUE(send({{"bid", "bid-set"}, {"channeltype", "setpath"}, {"content", QJsonObject{{"path", home + "/Restored"}}}}));
    QJsonObject path;
    ASSERT_TRUE(waitFor([&] {
        path = answer({{"bid", QStringLiteral("bid-get-%1").arg(QDateTime::currentMSecsSinceEpoch())}, {"channeltype", "getpath"}});
        return path.value("content").toObject().value("path").toString() == home + "/Restored";
    }, 20000)) << QJsonDocument(path).toJson().toStdString();
    // A log name that leaves the log folder reads nothing there.
    const QJsonObject outside = answer({{"bid", "bid-logdetail"},
                                        {"channeltype", "logdetail"},
                                        {"content", QJsonObject{{"filename", "passwd"}, {"operation", "../../../../../etc"}}}});
    ASSERT_FALSE(outside.isEmpty());
    EXPECT_FALSE(QJsonDocument(outside).toJson().contains("root:x"));

    // Frames that are no console request get nothing and the socket stays.
    const qsizetype before = received().size();
    ASSERT_TRUE(send({{"bid", "bid-unknown"}, {"channeltype", "getnothing"}}));
    ASSERT_EQ(console.call("POST", "/test/console/ws/sendraw", query({{"mid", mid}}), "not base64 !!"), "sent");
    ASSERT_EQ(console.call("POST", "/test/console/ws/sendraw", query({{"mid", mid}}), QByteArray("not json").toBase64()), "sent");
    EXPECT_FALSE(answer({{"bid", "bid-after"}, {"channeltype", "getsettings"}}).isEmpty());
    EXPECT_EQ(received().size(), before + 1);
    EXPECT_EQ(socketUps(), 1);
}

// A walk of the backup set ends with its sizes: the console hears of the
// set on the socket and the store gets the set's size report, both from
// the daemon's own notice of the new sizes.
TEST_F(WebSocketSessionEndToEnd, AnEnumerationsNewSizesReachTheConsoleAndTheStore)
{
    ASSERT_TRUE(waitFor([&] { return !storeTable("backupset").isEmpty(); }, 60000)) << storeRequests().join('\n').toStdString();
    auto notices = [&] {
        int n = 0;
        for (const QJsonObject &m : received())
            n += m.value("channeltype") == "defaultbackupset" && m.value("bid") == "dummy";
        return n;
    };
    auto sizeReports = [&] {
        int n = 0;
        for (const QString &request : storeRequests())
            n += request.startsWith("push ") && request.contains("\"table\":\"backupset\"") && request.contains(docs);
        return n;
    };
    const int noticesBefore = notices();
    const int reportsBefore = sizeReports();
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    app.send("Enumeration", QVariantMap{{"Profile", kProfile}, {"UserName", kUser}, {"BackupsetType", "Online"},
                                        {"type", "NormalEnumeration"}});
    EXPECT_TRUE(waitFor([&] { return notices() > noticesBefore; }, 60000)) << "the console was not told of the set";
    EXPECT_TRUE(waitFor([&] { return sizeReports() > reportsBefore; }, 60000)) << "no size report reached the store";
    const QJsonObject notice = [&] {
        QJsonObject last;
        for (const QJsonObject &m : received())
            if (m.value("channeltype") == "defaultbackupset")
                last = m;
        return last;
    }();
    EXPECT_TRUE(QJsonDocument(notice).toJson().contains(docs.toUtf8())) << QJsonDocument(notice).toJson().toStdString();
}

// A deduplicating account's walk of several entries tells the console of
// the sizes every third entry as well as at its end.
class WebSocketDedupSession : public WebSocketSessionEndToEnd {
protected:
    QVariantMap extraLoginDetails() const override { return {{"isVorn", true}, {"dedup", "on"}}; }
};

TEST_F(WebSocketDedupSession, AWalkOfFourEntriesPushesItsSizesAfterTheThirdAndAtTheEnd)
{
    QStringList entries;
    for (const char *name : {"w1", "w2", "w3", "w4"}) {
        const QString folder = home + "/Walk/" + QLatin1String(name);
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile f(folder + "/file.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
        entries << folder;
    }
    ASSERT_TRUE(writeBackupSet(entries));
    QVariantMap order;
    for (qsizetype n = 0; n < entries.size(); ++n)
        order.insert(QString::number(n), entries.at(n));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", order));
    const qsizetype from = remoteTrace().size();
    // The pushes that carry the new entries' sizes.
    auto pushes = [&] {
        QList<QByteArray> out;
        for (const QByteArray &line : remoteTrace().mid(from).split('\n'))
            if (line.contains("Push Size CalCulation details") && line.contains("/Walk/w"))
                out << line;
        return out;
    };
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    app.send("Enumeration", QVariantMap{{"Profile", kProfile}, {"UserName", kUser}, {"BackupsetType", "Online"},
                                        {"type", "NormalEnumeration"}});
    ASSERT_TRUE(waitFor([&] {
        const QList<QByteArray> p = pushes();
        return !p.isEmpty() && std::all_of(entries.cbegin(), entries.cend(),
                                           [&](const QString &e) { return p.last().contains((e + "\":{\"count\"").toUtf8()); });
    }, 60000)) << remoteTrace().mid(from).constData();
    EXPECT_GE(pushes().size(), 2) << "only the end's push: " << remoteTrace().mid(from).constData();
}

// An exclusion change the console pushes to a deduplicating account walks
// the set again under the new rules, as the same change in the application
// does; the exclusions alone would reach only a running watcher.
TEST_F(WebSocketDedupSession, AConsoleExclusionChangeWalksTheSetAgain)
{
    const QString defaults = home + "/.local/share/Solvane/AppDefaultSettings.plist";
    ASSERT_TRUE(PropertyList::writeFile(defaults, QVariantMap{{kUser, QVariantMap{{"enableExcludeHiddenFilesKey", false}}}}));
    ASSERT_EQ(::chown(QFile::encodeName(defaults).constData(), kOwner, kOwner), 0);
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", docs}}));
    ASSERT_TRUE(waitFor([&] { return !storeTable("settings").isEmpty(); }, 60000));
    auto log = [&](const char *name) {
        QFile f(root.file(QStringLiteral("/var/log/solvane/") + QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    app.send("Enumeration", QVariantMap{{"Profile", kProfile}, {"UserName", kUser}, {"BackupsetType", "Online"},
                                        {"type", "NormalEnumeration"}});
    ASSERT_TRUE(waitFor([&] { return log("DedupTrace.log").count("StartEnumeration Method Exit") >= 1; }, 60000))
        << log("DedupTrace.log").right(3000).constData();
    const int walks = int(log("DedupTrace.log").count("StartEnumeration Method Entry"));

    ASSERT_TRUE(send({{"bid", "dummy"},
                      {"channeltype", "update_groups"},
                      {"content", QJsonObject{{"users", kUser}, {"newGroups", "sales"}}}}));
    const QString entry = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"time", "1800000000"}, {"value", "1"}}).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(send({{"bid", "dummy"},
                      {"channeltype", "settings"},
                      {"grp", "sales"},
                      {"content", QJsonArray{QJsonObject{{"exclude_hidden", entry}}}}}));
    EXPECT_TRUE(waitFor([&] { return remoteTrace().contains("Exclude change observed from remote, Restarting enumeration/backup for user:  "
                                                            + kUser.toUtf8() + " in profile: " + kProfile.toUtf8()); },
                        30000))
        << remoteTrace().right(3000).constData();
    EXPECT_TRUE(waitFor([&] {
        for (const QByteArray &line : log("DaemonTrace.log").split('\n'))
            if (line.contains("Enumeration Received with Details") && line.contains("ExcludeSettings"))
                return true;
        return false;
    }, 30000)) << log("DaemonTrace.log").right(3000).constData();
    EXPECT_TRUE(waitFor([&] { return log("DedupTrace.log").count("StartEnumeration Method Entry") > walks; }, 60000))
        << "no new walk: " << log("DedupTrace.log").right(3000).constData();
    EXPECT_TRUE(PropertyList::readDictionary(defaults).value(kUser).toMap().value("enableExcludeHiddenFilesKey").toBool());
}

TEST_F(WebSocketSessionEndToEnd, TheConsolesBackupRunsAndItsProgressReachesTheSocket)
{
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    // A console browser watches the machine; progress goes only then.
    ASSERT_TRUE(send({{"bid", "dummy"}, {"channeltype", "list"}, {"content", QJsonArray{QJsonObject{{"gid", "gid_web"}}}}}));
    ASSERT_TRUE(send({{"bid", "bid-backup"},
                      {"channeltype", "backup"},
                      {"content", QJsonObject{{"backupsetname", "Default BackupSet_" + kProfile}}}}));
    QList<QJsonObject> progress;
    ASSERT_TRUE(waitFor([&] {
        progress.clear();
        for (const QJsonObject &m : received())
            if (m.value("channeltype") == "progress")
                progress << m;
        return !progress.isEmpty() && progress.last().value("content").toObject().value("desc") == "?stop";
    }, 90000)) << "no progress of the backup reached the socket";
    const QJsonObject stop = progress.last().value("content").toObject();
    EXPECT_EQ(stop.value("bkpSetName").toString(), "Default BackupSet_" + kProfile);
    EXPECT_EQ(stop.value("opType").toString(), "Backup");
    EXPECT_EQ(progress.last().value("bid").toString(), "dummy");
    EXPECT_FALSE(storedDataFiles(account + "/files").isEmpty());
    // The dashboard entry tells the backup's end: "<seconds>_0_0".
    EXPECT_TRUE(waitFor([&] {
        for (const QString &request : storeRequests())
            if (request.startsWith("push ") && QRegularExpression(R"("lbs":"\d+_0_0")").match(request).hasMatch())
                return true;
        return false;
    }, 30000));
    // Its status notice makes the entry's last activity this run's end.
    EXPECT_TRUE(waitFor([&] {
        QFile f(root.file("/var/log/solvane/InteractiveTrace.log"));
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("Update last status in admin console logs");
    }, 30000));
    EXPECT_TRUE(waitFor([&] {
        for (const QString &request : storeRequests())
            if (request.startsWith("push ") && request.contains("\"table\":\"userinformation\"")
                && request.contains("\"la\":\"") && request.contains("\"lbs\":\"\""))
                return true;
        return false;
    }, 30000)) << "the dashboard's last activity was not updated";
}

TEST_F(WebSocketSessionEndToEnd, TheConsolesStopCancelsASecondBackupAndTheNextOneRuns)
{
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(send({{"bid", "dummy"}, {"channeltype", "list"}, {"content", QJsonArray{QJsonObject{{"gid", "gid_web"}}}}}));
    // The ends of the profile's operations, as the application hears them.
    auto completions = [&] {
        QList<QVariantMap> out;
        for (const QVariantMap &f : app.frames)
            if (f.value("type").toString() == "operationProgress" && f.value("progressType").toInt() == 6)
                out << f;
        return out;
    };
    auto progress = [&] {
        QList<QJsonObject> out;
        for (const QJsonObject &m : received())
            if (m.value("channeltype") == "progress")
                out << m.value("content").toObject();
        return out;
    };
    auto startBackup = [&] {
        return send({{"bid", "bid-backup"},
                     {"channeltype", "backup"},
                     {"content", QJsonObject{{"backupsetname", "Default BackupSet_" + kProfile}}}});
    };
    ASSERT_TRUE(startBackup());
    ASSERT_TRUE(waitFor([&] { return completions().size() == 1; }, 90000)) << "the first backup did not end";
    EXPECT_EQ(completions().first().value("operationData").toMap().value("completionStatus").toInt(), 0);
    // Started from the console: the application shows no summary window.
    EXPECT_EQ(completions().first().value("operationData").toMap().value("shouldShowDisplaySummary").toString(), "0");

    // A second backup, long enough to be stopped while it runs.
    const QString tree = home + "/tree";
    ASSERT_TRUE(writeLongBackupTree(tree));
    QDirIterator it(tree, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    ASSERT_EQ(::chown(QFile::encodeName(tree).constData(), kOwner, kOwner), 0);
    while (it.hasNext())
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOwner, kOwner), 0);
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{tree}));
    const qsizetype seen = progress().size();
    ASSERT_TRUE(startBackup());
    ASSERT_TRUE(waitFor([&] {
        for (const QJsonObject &p : progress().mid(seen))
            if (p.value("desc") == "MSG_PREP_FILE_LIST" || !p.value("fname").toString().isEmpty())
                return true;
        return false;
    }, 90000)) << "no preparing or data record of the second backup";
    ASSERT_EQ(completions().size(), 1) << "the second backup ended before the stop";
    ASSERT_TRUE(send({{"bid", "dummy"}, {"channeltype", "restorestop"}, {"content", QJsonObject{{"prgtype", 1}}}}));
    ASSERT_TRUE(waitFor([&] { return completions().size() == 2; }, 90000)) << "the stopped backup did not end";
    EXPECT_EQ(completions().last().value("operationData").toMap().value("completionStatus").toInt(), 2)
        << "the stop did not end the backup as cancelled";
    // Its progress on the socket ends with the stop record.
    ASSERT_TRUE(waitFor([&] { return progress().last().value("desc") == "?stop"; }, 30000));
    EXPECT_TRUE(waitFor([&] {
        for (const QString &request : storeRequests())
            if (request.startsWith("push ") && QRegularExpression(R"("lbs":"\d+_2_0")").match(request).hasMatch())
                return true;
        return false;
    }, 30000)) << "the dashboard was not told of the cancel";

    // The daemon takes the next backup of the console and runs it to its end.
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{docs}));
    ASSERT_TRUE(startBackup());
    ASSERT_TRUE(waitFor([&] { return completions().size() == 3; }, 90000)) << "no backup ran after the stop";
    EXPECT_EQ(completions().last().value("operationData").toMap().value("completionStatus").toInt(), 0);
}

// A backup's end reaches the dashboard entry twice: its finished status and
// the last activity of its outcome notice, which records the backup's alert
// first. Whichever write would have been quicker, the entry the console
// keeps shows this backup's alert, not the one of the backup before: here
// the finished status's first attempt fails, so it is the slower one.
TEST_F(WebSocketSessionEndToEnd, AFailedBackupsEndLeavesTheDashboardWithItsOwnAlert)
{
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    auto completions = [&] {
        int n = 0;
        for (const QVariantMap &f : app.frames)
            n += f.value("type").toString() == "operationProgress" && f.value("progressType").toInt() == 6 ? 1 : 0;
        return n;
    };
    auto dashboardWrites = [&] {
        QList<QJsonObject> out;
        for (const QString &request : storeRequests()) {
            const QJsonObject r = QJsonDocument::fromJson(request.section(u' ', 1).toUtf8()).object();
            const QJsonObject entry = r.value("content").toArray().at(0).toObject();
            if (request.startsWith("push ") && r.value("table") == "userinformation" && entry.contains("at"))
                out << entry;
        }
        return out;
    };
    auto alertCodes = [](const QJsonObject &entry) {
        QList<int> codes;
        for (const QJsonValue &a : QJsonDocument::fromJson(QByteArray::fromBase64(entry.value("alert").toString().toLatin1())).array())
            codes << a.toObject().value("errcode").toInt();
        return codes;
    };
    const struct {
        const char *fault;
        int alert;
    } runs[] = {{"@ERROR: account has been blocked", 106}, {"@ERROR: account is under maintenance", 105}};
    for (const auto &run : runs) {
        SCOPED_TRACE(run.fault);
        {
            QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
            ASSERT_TRUE(faults.open(QIODevice::WriteOnly | QIODevice::Truncate));
            faults.write(QJsonDocument(QJsonArray{QJsonObject{
                                           {"text", run.fault}, {"fail", true}, {"match", "--files-from"}, {"count", 1000}}})
                             .toJson(QJsonDocument::Compact));
        }
        ASSERT_EQ(console.call("POST", "/test/console/storefail", query({{"count", "1"}, {"match", R"("lbs":"\d+_1_0")"}})),
                  "storefail");
        const qsizetype writesBefore = dashboardWrites().size();
        const int ended = completions();
        ASSERT_TRUE(send({{"bid", "bid-backup"},
                          {"channeltype", "backup"},
                          {"content", QJsonObject{{"backupsetname", "Default BackupSet_" + kProfile}}}}));
        ASSERT_TRUE(waitFor([&] { return completions() == ended + 1; }, 90000)) << "the backup did not end";
        // Both writes of this end: the finished status (refused, then again)
        // and the notice's.
        int finished = 0;
        bool notice = false;
        ASSERT_TRUE(waitFor([&] {
            finished = 0;
            notice = false;
            for (const QJsonObject &entry : dashboardWrites().mid(writesBefore)) {
                finished += QRegularExpression(R"(^\d+_1_0$)").match(entry.value("lbs").toString()).hasMatch() ? 1 : 0;
                notice = notice || (entry.contains("la") && alertCodes(entry).contains(run.alert));
            }
            return finished == 2 && notice;
        }, 30000)) << "finished status writes " << finished << ", notice " << notice;
        // The entry the console keeps.
        const QJsonObject kept = storeTable("userinformation").at(0).toObject().value("content").toArray().at(0).toObject();
        EXPECT_TRUE(alertCodes(kept).contains(run.alert)) << QJsonDocument(kept).toJson().constData();
        EXPECT_EQ(alertCodes(kept).count(105) + alertCodes(kept).count(106), 1) << QJsonDocument(kept).toJson().constData();
    }
}

TEST_F(WebSocketSessionEndToEnd, ARefusedServerTimeOrUpgradeBringsANewSocket)
{
    const int loginsBefore = remoteLogins();
    const QString stBefore = socketUpgrades().last().toObject().value("headers").toObject().value("st").toString();
    QElapsedTimer sinceClose;
    sinceClose.start();
    ASSERT_EQ(console.call("POST", "/test/console/ws/close", query({{"mid", mid}, {"code", "4009"}})), "closed");
    ASSERT_TRUE(waitFor([&] { return socketUps() >= 2; }, 20000));
    EXPECT_LT(sinceClose.elapsed(), 15000);
    EXPECT_NE(socketUpgrades().last().toObject().value("headers").toObject().value("st").toString(), stBefore);
    EXPECT_EQ(remoteLogins(), loginsBefore + 1);
    EXPECT_FALSE(answer({{"bid", "bid-after-4009"}, {"channeltype", "getsettings"}}).isEmpty());

    // A wrong Accept value: refused, retried, and no thread left behind.
    const int threads = threadsOf(daemon.process.processId());
    ASSERT_EQ(console.call("POST", "/test/console/ws/badaccept", query({{"count", "1"}})), "badaccept");
    ASSERT_EQ(console.call("POST", "/test/console/ws/close", query({{"mid", mid}, {"code", "1001"}})), "closed");
    ASSERT_TRUE(waitFor([&] { return socketUps() >= 3; }, 40000));
    int refused = 0;
    for (const QJsonValue &u : upgrades())
        refused += u.toObject().value("headers").toObject().isEmpty() ? 1 : 0;
    EXPECT_EQ(refused, 1);
    EXPECT_FALSE(answer({{"bid", "bid-after-accept"}, {"channeltype", "getsettings"}}).isEmpty());
    // Idle pool threads of the daemon's own end within half a minute; the
    // refused connection must leave no thread more than were there.
    EXPECT_TRUE(waitFor([&] { return threadsOf(daemon.process.processId()) <= threads; }, 40000))
        << threadsOf(daemon.process.processId()) << " threads, " << threads << " before";
}

// A business sub-account whose machine already reported its status once:
// its session reports no missing settings again, so its entry on the
// administrator's dashboard shows only the notices that follow.
class SubAccountWebSocketSessionEndToEnd : public WebSocketSessionEndToEnd {
protected:
    QVariantMap extraLastLoginDetails() const override { return {{"Plan", "Personal"}, {"ParentAccount", "Boss@Example.com"}}; }
    QMap<QString, QString> daemonEnvironment() const override
    {
        const QString status = home + "/.local/share/Solvane/LastOperationStatus.plist";
        EXPECT_TRUE(PropertyList::writeFile(status, QVariantMap()));
        EXPECT_EQ(::chown(QFile::encodeName(status).constData(), kOwner, kOwner), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(status).constData(), 0600), 0);
        return {};
    }
};

TEST_F(SubAccountWebSocketSessionEndToEnd, OnlyThisProfilesNoticesReachItsDashboardEntry)
{
    const auto dashboard = [&] {
        return QJsonDocument::fromJson(console.call("GET", "/test/console/store",
                                                    query({{"aname", "boss@example.com"}, {"table", "userinformation"}})))
            .array();
    };
    ASSERT_TRUE(waitFor([&] { return !dashboard().isEmpty(); }, 60000)) << storeRequests().join('\n').toStdString();
    auto dashboardWrites = [&] {
        int n = 0;
        for (const QString &request : storeRequests())
            n += request.startsWith("push ") && request.contains("\"table\":\"userinformation\"") && request.contains("\"at\":")
                     ? 1
                     : 0;
        return n;
    };
    const QString status = home + "/.local/share/Solvane/LastOperationStatus.plist";
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    auto alertFrom = [&](const QString &profile) {
        app.send("RegisterAlerts", QVariantMap{{"ProfileName", profile},
                                               {"UserName", kUser},
                                               {"Data", QVariantList{QVariantMap{{"AlertString", "There are no scheduled jobs"},
                                                                                 {"AlertOperation", true}}}}});
    };
    const int before = dashboardWrites();
    // The same account signed in on another profile: its alert is not
    // this machine entry's.
    alertFrom("kim");
    alertFrom(kProfile);
    ASSERT_TRUE(waitFor([&] { return dashboardWrites() > before; }, 30000));
    // Time for a second write, which must not come.
    QThread::sleep(3);
    EXPECT_EQ(dashboardWrites(), before + 1);
    QJsonObject entry = dashboard().at(0).toObject().value("content").toArray().at(0).toObject();
    EXPECT_EQ(entry.value("pname").toString(), kProfile);
    EXPECT_EQ(QByteArray::fromBase64(entry.value("alert").toString().toLatin1()), "[{\"errcode\":203,\"type\":2}]")
        << entry.value("alert").toString().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(status).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(WebSocketSessionEndToEnd, ADeleteComputerMessageForThisMachineEndsTheAccountHere)
{
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    const QString hname = registeredHostName();
    ASSERT_FALSE(hname.isEmpty()) << "the machine did not register";
    const QString login = accounts + "/LoginDetails.plist";
    const QString lastLogin = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
    const QString deleted = home + "/.local/share/Solvane/RemoteManageInfo.plist";
    const QJsonObject matching{{"cname", kUser}, {"pname", kProfile}, {"mid", mid}, {"hname", hname}};
    auto deleteComputer = [&](const QJsonObject &record) {
        return send({{"bid", "dummy"}, {"channeltype", "deletecomputer"}, {"content", record}});
    };

    // Another machine's record, and one that names no machine: nothing
    // changes and the socket stays.
    QJsonObject otherMachine = matching;
    otherMachine.insert("mid", mid + "-other");
    QJsonObject noName = matching;
    noName.remove("hname");
    for (const QJsonObject &record : {otherMachine, noName})
        ASSERT_TRUE(deleteComputer(record));
    EXPECT_FALSE(answer({{"bid", "bid-after-others"}, {"channeltype", "getsettings"}}).isEmpty());
    // Time for a clean-up, which must not come (the wait reads the
    // application's frames meanwhile).
    EXPECT_FALSE(waitFor([&] { return app.has("logoutOnMachineDelete") || QFileInfo::exists(deleted); }, 3000));
    EXPECT_TRUE(QFileInfo::exists(login));
    EXPECT_TRUE(QFileInfo::exists(lastLogin));
    EXPECT_TRUE(send({{"bid", "dummy"}, {"channeltype", "heartbeat"}}));

    // This machine's record: the account's files go, the socket closes for
    // good, the application is told and the deletion is listed.
    ASSERT_TRUE(deleteComputer(matching));
    EXPECT_TRUE(waitFor([&] { return !send({{"bid", "dummy"}, {"channeltype", "heartbeat"}}); }, 20000))
        << "the notification socket stayed open";
    EXPECT_TRUE(app.waitForType("logoutOnMachineDelete"));
    EXPECT_EQ(app.first("logoutOnMachineDelete").value("data").toMap().value("UserName").toString(), kUser);
    EXPECT_FALSE(QFileInfo::exists(login));
    EXPECT_FALSE(QFileInfo::exists(lastLogin));
    const QVariantList list = PropertyList::readFile(deleted).toList();
    ASSERT_EQ(list.size(), 1) << deleted.toStdString();
    for (const char *key : {"cname", "pname", "mid", "hname"})
        EXPECT_EQ(list.first().toMap().value(key).toString(), matching.value(key).toString()) << key;
    // No new socket comes up for the deleted machine.
    QThread::sleep(12);
    EXPECT_EQ(socketUps(), 1);
}

// The console deletes this machine while the account's backup runs: the
// backup stops for the deletion, and the window hears why.
TEST_F(WebSocketSessionEndToEnd, ADeleteComputerMessageStopsTheAccountsRunningBackup)
{
    // Every utility run waits for a text no argument holds.
    QFile faults(account + QStringLiteral("/../../faults.json"));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"([{"match": "--files-from", "after_run_with": "never-released-run"}])");
    faults.close();
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    const QString hname = registeredHostName();
    ASSERT_FALSE(hname.isEmpty()) << "the machine did not register";
    app.send("clientCoreOperation", QVariantMap{{"userName", kUser},       {"profileName", kProfile},
                                                {"operationType", 0},      {"operationDetailedType", 0},
                                                {"operationStartType", 0}, {"actionType", 0},
                                                {"serverType", 0}});
    auto progressOf = [&](int type) {
        for (const QVariantMap &f : app.frames)
            if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == type)
                return f;
        return QVariantMap();
    };
    // The engines are at work (the lists are written) before the deletion.
    ASSERT_TRUE(waitFor([&] { return !progressOf(2).isEmpty(); }, 60000));
    ASSERT_TRUE(send({{"bid", "dummy"},
                      {"channeltype", "deletecomputer"},
                      {"content", QJsonObject{{"cname", kUser}, {"pname", kProfile}, {"mid", mid}, {"hname", hname}}}}));
    ASSERT_TRUE(waitFor([&] { return !progressOf(6).isEmpty(); }, 60000)) << "the backup went on";
    const QVariantMap done = progressOf(6).value("operationData").toMap();
    const QString error = done.value("statsData").toMap().value("errorString").toString();
    EXPECT_TRUE(error.contains(QLatin1String("Reason: Device deleted from account."))) << error.toStdString();
}

TEST_F(WebSocketSessionEndToEnd, APolicyAppliesOnceAndOnlyForTheAccountsGroup)
{
    ASSERT_TRUE(waitFor([&] { return !storeTable("settings").isEmpty(); }, 60000));
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    auto settingsWrites = [&] {
        QStringList out;
        for (const QString &request : storeRequests())
            if (request.startsWith("push ") && request.contains("\"table\":\"settings\""))
                out << request;
        return out;
    };
    // What the application is told of applied settings.
    auto tells = [&] {
        int n = 0;
        for (const QVariantMap &frame : app.frames)
            n += frame.value("type") == "RemoteManage" && frame.value("data").toMap().value("ChannelType") == "Settings";
        return n;
    };
    auto policy = [&](const char *group, const char *time, const char *setting) {
        const QString value = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"time", time}, {"value", setting}}).toJson(QJsonDocument::Compact));
        return QJsonObject{{"grp", group},
                           {"channeltype", "policy"},
                           {"content", QJsonObject{{"settings", QJsonArray{QJsonObject{{"chk_cdp", value}}}}}}};
    };
    int asked = 0;
    auto cdp = [&] {
        const QString bid = QStringLiteral("bid-cdp-%1").arg(++asked);
        return answer({{"bid", bid}, {"channeltype", "getsettings"}}).value("content").toObject().value("chk_cdp").toString();
    };
    ASSERT_TRUE(send({{"bid", "dummy"},
                      {"channeltype", "update_groups"},
                      {"content", QJsonObject{{"users", kUser}, {"newGroups", "sales"}}}}));
    const qsizetype before = settingsWrites().size();
    ASSERT_EQ(cdp(), "0");

    // Another group's policy: nothing applies and nothing goes back.
    ASSERT_TRUE(send(policy("hr", "1700000005", "1")));
    EXPECT_EQ(cdp(), "0");
    // The account is no sub-account: its first policy only records the
    // server's times, applies nothing and tells nobody.
    ASSERT_TRUE(send(policy("sales", "1700000000", "1")));
    EXPECT_EQ(cdp(), "0");
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(home + "/.local/share/Solvane/WebsockPropagationDetails.plist")
            .value(kUser).toMap().contains("chk_cdp");
    }, 20000)) << "the first policy's time was not recorded";
    // A newer one applies and the application is told; a policy pushes
    // nothing back to the store.
    ASSERT_TRUE(send(policy("sales", "1700000001", "1")));
    ASSERT_TRUE(waitFor([&] { return tells() == 1; }, 20000)) << tells() << " tells";
    EXPECT_EQ(cdp(), "1");
    // One of the same time is no newer: its value does not apply (the
    // application is still told to reread its settings).
    ASSERT_TRUE(send(policy("sales", "1700000001", "0")));
    EXPECT_TRUE(waitFor([&] { return tells() == 2; }, 20000)) << tells() << " tells";
    EXPECT_EQ(cdp(), "1");
    EXPECT_EQ(settingsWrites().size(), before) << settingsWrites().join('\n').toStdString();
}

// A policy's software update for a list of machines that does not name
// this one installs nothing and says why, with the record, in the remote
// trace; the first policy (a clean installation) only records it.
TEST_F(WebSocketSessionEndToEnd, APolicySoftwareUpdateForOtherMachinesTracesItsRecord)
{
    ASSERT_TRUE(waitFor([&] { return !storeTable("settings").isEmpty(); }, 60000));
    ASSERT_TRUE(send({{"bid", "dummy"},
                      {"channeltype", "update_groups"},
                      {"content", QJsonObject{{"users", kUser}, {"newGroups", "sales"}}}}));
    auto update = [&](const char *time) {
        const QString entry = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"time", time}, {"value", "1"}, {"machines", "other_a,other_b"}}).toJson(QJsonDocument::Compact));
        return QJsonObject{{"grp", "sales"}, {"channeltype", "policy"},
                           {"content", QJsonObject{{"config", QJsonArray{QJsonObject{{"swupdate", entry}}}}}}};
    };
    ASSERT_TRUE(send(update("1700000000")));
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains("Prop:Skipping software update on clean install"); }, 20000))
        << remoteTrace().right(3000).toStdString();
    EXPECT_FALSE(remoteTrace().contains("Prop:Software Update machinelist:"));
    ASSERT_TRUE(send(update("1700000001")));
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains("Prop:Software Update infoDictionary :"); }, 20000))
        << remoteTrace().right(3000).toStdString();
    const QByteArray trace = remoteTrace();
    EXPECT_TRUE(trace.contains("Prop:Software Update machinelist:other_a,other_b"));
    EXPECT_TRUE(trace.contains("Prop: Software Update machineunique name:"));
    EXPECT_FALSE(trace.contains("Prop:Software Update Intsall")) << "installed for a list that does not name this machine";
}

// A policy's locks apply even in the first pass, which otherwise only
// records: the application's open windows are told to refresh every tab.
// The remote trace names the policy but none of its values, in no form
// (the frame arrives as Base64 of the message).
TEST_F(WebSocketSessionEndToEnd, APolicysLocksReachTheApplicationAndItsValuesStayOutOfTheTrace)
{
    ASSERT_TRUE(waitFor([&] { return !storeTable("settings").isEmpty(); }, 60000));
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(send({{"bid", "dummy"},
                      {"channeltype", "update_groups"},
                      {"content", QJsonObject{{"users", kUser}, {"newGroups", "sales"}}}}));
    auto lockNotices = [&] {
        QList<QVariantMap> out;
        for (const QVariantMap &frame : app.frames)
            if (frame.value("type") == "RemoteManage"
                && frame.value("data").toMap().value("ChannelType") == "UpdateLockDetails")
                out << frame.value("data").toMap();
        return out;
    };
    auto entry = [](const char *time, const QJsonValue &value) {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{"time", time}, {"value", value}}).toJson(QJsonDocument::Compact));
    };
    auto policy = [&](const char *time, const char *locks) {
        return QJsonObject{
            {"grp", "sales"},
            {"channeltype", "policy"},
            {"content", QJsonObject{{"settings", QJsonArray{QJsonObject{{"lst_partexclude", entry(time, "qzv-private.tmp1\n")}}}},
                                    {"config", QJsonArray{QJsonObject{{"lock", entry(time, locks)}}}}}}};
    };
    const QJsonObject first = policy("1700000000", "1111111111");
    ASSERT_TRUE(send(first));
    ASSERT_TRUE(waitFor([&] { return lockNotices().size() == 1; }, 20000)) << lockNotices().size() << " lock notices";
    EXPECT_EQ(lockNotices().first(), QVariantMap({{"ChannelType", "UpdateLockDetails"},
                                                  {"profile", kProfile},
                                                  {"UserName", kUser},
                                                  {"tabType", "AllTabs"}}));
    // A later policy's locks replace the store and are told again.
    ASSERT_TRUE(send(policy("1700000001", "0000000000")));
    ASSERT_TRUE(waitFor([&] { return lockNotices().size() == 2; }, 20000)) << lockNotices().size() << " lock notices";

    const QByteArray trace = remoteTrace();
    EXPECT_TRUE(trace.contains("Websocket Propagation Data : policy")) << trace.right(3000).constData();
    const QByteArray frame = QJsonDocument(first).toJson(QJsonDocument::Compact);
    for (const QByteArray &secret : {QByteArray("qzv-private"), QByteArray("1111111111"), QByteArray("lst_partexclude"),
                                     frame.toBase64().left(40), frame.toBase64(QByteArray::Base64UrlEncoding).left(40)})
        EXPECT_FALSE(trace.contains(secret)) << secret.constData() << " in the trace:\n" << trace.right(4000).constData();
}

// The console's nickname names this computer's folder on the server: one
// that folder cannot hold, or that is no single folder name, is refused
// and traced, never stored; the settings that go back keep the stored name.
// A holdable one is stored.
TEST_F(WebSocketSessionEndToEnd, AConsoleNicknameTheServerFolderCannotHoldIsNeverStored)
{
    ASSERT_TRUE(waitFor([&] { return !storeTable("settings").isEmpty(); }, 60000));
    ASSERT_TRUE(send({{"bid", "dummy"},
                      {"channeltype", "update_groups"},
                      {"content", QJsonObject{{"users", kUser}, {"newGroups", "sales"}}}}));
    const QString state = home + "/.local/share/Solvane/MultiplePCState.plist";
    const auto stored = [&] {
        return PropertyList::readDictionary(state).value(kUser).toMap().value("MultipleMacFolderName").toString();
    };
    const QString before = stored();
    qint64 time = 1700000000;
    const auto nickname = [&](const QString &name) {
        const QString entry = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"time", QString::number(++time)}, {"value", name}}).toJson(QJsonDocument::Compact));
        return send({{"bid", "dummy"},
                     {"channeltype", "settings"},
                     {"grp", "sales"},
                     {"content", QJsonArray{QJsonObject{{"txt_mpc", entry}}}}});
    };
    const QStringList refused{"../../etc", "Desk/Mac", "Desk: Mac", "Desk*", "Desk\"Mac\"", "Desk\nMac", "..", "   ",
                              QString(256, u'x')};
    for (const QString &name : refused) {
        SCOPED_TRACE(name.toStdString());
        const qsizetype traced = remoteTrace().count("Console nickname");
        ASSERT_TRUE(nickname(name));
        EXPECT_TRUE(waitFor([&] { return remoteTrace().count("Console nickname") > traced; }, 20000))
            << remoteTrace().right(3000).constData();
        EXPECT_EQ(stored(), before);
    }
    EXPECT_TRUE(remoteTrace().contains("Console nickname \"Desk: Mac\" not applied for user: " + kUser.toUtf8()
                                       + " profile: " + kProfile.toUtf8() + ": its folder on the server cannot hold \":\""))
        << remoteTrace().right(3000).constData();
    EXPECT_TRUE(remoteTrace().contains("Console nickname \"DeskU+000AMac\""));

    ASSERT_TRUE(nickname("Desk Mac (2) & Co's"));
    EXPECT_TRUE(waitFor([&] { return stored() == "Desk Mac (2) & Co's"; }, 20000)) << stored().toStdString();
}

// The console's switch-off of remote management closes the notification
// socket; the store still gets the machine's changed records (an adopting
// machine takes its settings from there). The application's switch-on
// opens a new socket and sends the records again.
TEST_F(WebSocketSessionEndToEnd, AConsoleSwitchOffClosesTheSocketAndTheStoreStaysCurrent)
{
    ASSERT_TRUE(waitFor([&] { return !storeTable("settings").isEmpty(); }, 60000));
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    auto settingsWrites = [&] {
        qsizetype n = 0;
        for (const QString &request : storeRequests())
            n += request.startsWith("push ") && request.contains("\"table\":\"settings\"");
        return n;
    };
    ASSERT_TRUE(send({{"bid", "dummy"}, {"channeltype", "startstop"}, {"content", QJsonObject{{"dk", 1}, {"blc", 0}}}}));
    EXPECT_TRUE(waitFor([&] { return !send({{"bid", "dummy"}, {"channeltype", "heartbeat"}}); }, 20000))
        << "the notification socket stayed open";

    // A changed setting of the application's reaches the store while
    // switched off.
    const qsizetype before = settingsWrites();
    app.send("RemoteManage", QVariantMap{{"ChannelType", "Settings"}, {"Profile", kProfile}, {"UserName", kUser}});
    EXPECT_TRUE(waitFor([&] { return settingsWrites() > before; }, 30000)) << "held while switched off";
    EXPECT_EQ(socketUps(), 1) << "no new socket while switched off";

    const qsizetype switchedOff = settingsWrites();
    app.send("RemoteManage", QVariantMap{{"ChannelType", "EnableDisable"}, {"Profile", kProfile}, {"UserName", kUser}});
    EXPECT_TRUE(waitFor([&] { return socketUps() == 2; }, 30000)) << "switched on: no new socket";
    EXPECT_TRUE(waitFor([&] { return settingsWrites() > switchedOff; }, 30000)) << "switched on: the settings not sent again";
}

// The console deleted this machine from its dashboard while the daemon was
// down: the account status in the store says so ("AddField4"). The daemon
// comes back within two minutes of its last start, so its walk over the
// profiles waits two minutes on its clock, which runs six times as fast;
// the application is connected by then. Each case: the status's
// "AddField4", and whether this machine had recorded that deletion (the
// account was signed in again since).
struct DashboardDeletionCase {
    const char *addField4;
    bool recordedBefore;
    bool cleansUp;
};
class WebSocketSessionDeletedOnDashboard : public WebSocketSessionEndToEnd,
                                           public ::testing::WithParamInterface<DashboardDeletionCase> {};

TEST_P(WebSocketSessionDeletedOnDashboard, AStatusThatSaysDeletedCleansUpInsteadOfStartingASession)
{
    const bool deleted = GetParam().cleansUp;
    const QString hname = registeredHostName();
    ASSERT_FALSE(hname.isEmpty()) << "the machine did not register";
    daemon.stop();
    ASSERT_TRUE(QFile::remove(daemon.portFile));
    if (GetParam().recordedBefore) {
        const QString list = home + "/.local/share/Solvane/RemoteManageInfo.plist";
        ASSERT_TRUE(PropertyList::writeFile(
            list, QVariantList{QVariantMap{{"cname", kUser}, {"pname", kProfile}, {"mid", mid}, {"hname", hname}}}));
        ASSERT_EQ(::chown(QFile::encodeName(list).constData(), kOwner, kOwner), 0);
    }
    const QJsonObject status{{"aname", kUser}, {"cname", kUser}, {"pname", kProfile}, {"mid", mid},
                             {"hname", hname}, {"dk", 0},        {"AddField4", GetParam().addField4}};
    ASSERT_EQ(console.call("POST", "/test/console/store",
                           query({{"aname", kUser}, {"table", "userinformation"}, {"cname", kUser}, {"pname", kProfile}, {"mid", mid}}),
                           QJsonDocument(QJsonArray{status}).toJson(QJsonDocument::Compact)),
              "stored");
    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), kProfile, {{"SOLVANE_TIME_SCALE", "6"}}));
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});

    const QString login = accounts + "/LoginDetails.plist";
    const QString lastLogin = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
    const QString deletions = home + "/.local/share/Solvane/RemoteManageInfo.plist";
    if (!deleted) {
        ASSERT_TRUE(waitFor([&] { return socketUps() >= 2; }, 90000)) << "no session after the restart";
        EXPECT_FALSE(app.has("logoutOnMachineDelete"));
        EXPECT_TRUE(QFileInfo::exists(login));
        EXPECT_TRUE(QFileInfo::exists(lastLogin));
        // The session's registration forgets an earlier deletion.
        EXPECT_TRUE(PropertyList::readFile(deletions).toList().isEmpty());
        if (GetParam().recordedBefore) {
            // And the list stays the user's own: the application and the
            // monitor read it as that user.
            struct stat written {};
            ASSERT_EQ(::lstat(QFile::encodeName(deletions).constData(), &written), 0);
            EXPECT_EQ(written.st_uid, kOwner);
            EXPECT_EQ(written.st_mode & 07777, 0600u);
        }
        return;
    }
    ASSERT_TRUE(waitFor([&] { return app.has("logoutOnMachineDelete"); }, 90000)) << "no clean-up after the restart";
    EXPECT_EQ(app.first("logoutOnMachineDelete").value("data").toMap().value("UserName").toString(), kUser);
    EXPECT_FALSE(QFileInfo::exists(login));
    EXPECT_FALSE(QFileInfo::exists(lastLogin));
    const QVariantList list = PropertyList::readFile(deletions).toList();
    ASSERT_EQ(list.size(), 1) << deletions.toStdString();
    for (const char *key : {"aname", "cname", "pname", "mid", "hname"})
        EXPECT_EQ(list.first().toMap().value(key).toString(), status.value(key).toString()) << key;
    // No session, so no notification socket, comes up for the deleted machine.
    QThread::sleep(5);
    EXPECT_EQ(socketUps(), 1);
}

INSTANTIATE_TEST_SUITE_P(AddField4, WebSocketSessionDeletedOnDashboard,
                         ::testing::Values(DashboardDeletionCase{"1", false, true}, DashboardDeletionCase{"0", false, false},
                                           DashboardDeletionCase{"1", true, false}),
                         [](const ::testing::TestParamInfo<DashboardDeletionCase> &info) {
                             return std::string(info.param.recordedBefore ? "RecordedBefore" : "New") + "AddField4_"
                                    + info.param.addField4;
                         });

// The daemon starts before anyone signed in at the profile; the sign-ins
// come from the application afterwards, on a clock six times as fast.
class WebSocketSessionSignIn : public WebSocketSessionEndToEnd {
protected:
    QMap<QString, QString> daemonEnvironment() const override { return {{"SOLVANE_TIME_SCALE", "6"}}; }
    bool signedInAtStart() const override { return false; }
    int resets(const QByteArray &line) const { return int(remoteTrace().count(line)); }
};

TEST_F(WebSocketSessionSignIn, ASignInStartsTheSessionARepeatKeepsItAndAnotherServerReplacesIt)
{
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    const QVariantMap signIn{{"profileName", kProfile}, {"solvaneUserName", kUser}, {"userType", 0}};
    // Signed in with an account that is not remotely managed: nothing starts.
    app.send("NormalLogin", signIn);
    QThread::sleep(3);
    EXPECT_EQ(socketUps(), 0);
    EXPECT_EQ(resets("resetRemoteOnLoginForUser"), 0);

    const QString lastLogin = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
    ASSERT_TRUE(ConsoleStandin::writeLastLogin(home, kUser, "secret-pw"));
    ASSERT_EQ(::chown(QFile::encodeName(lastLogin).constData(), kOwner, kOwner), 0);
    app.send("NormalLogin", signIn);
    waitForTheSocket();
    ASSERT_FALSE(registeredHostName().isEmpty()) << "the machine did not register";
    EXPECT_EQ(resets("resetRemoteOnLoginForUser (Different User Case On normal login) " + kUser.toUtf8()), 1);

    // The same account on the same server keeps its session and socket.
    app.send("AutoLogin", signIn);
    app.send("NormalLogin", signIn);
    QThread::sleep(4);
    EXPECT_EQ(socketUps(), 1);
    EXPECT_EQ(resets("resetRemoteOnLoginForUser"), 1);
    EXPECT_FALSE(answer({{"bid", "bid-kept"}, {"channeltype", "getsettings"}}).isEmpty());

    // The login details now name another server: the session goes.
    QVariantMap details = PropertyList::readDictionary(lastLogin);
    details.insert("remote_manage_server_https", "127.0.0.2");
    ASSERT_TRUE(PropertyList::writeFile(lastLogin, details));
    app.send("NormalLogin", signIn);
    EXPECT_TRUE(waitFor([&] { return resets("resetRemoteOnLoginForUser " + kUser.toUtf8()) == 1; }, 10000));
    EXPECT_TRUE(waitFor([&] { return !send({{"bid", "bid-gone"}, {"channeltype", "getsettings"}}); }, 30000))
        << "the old session's socket stayed";
}

// A business sub-account signs in: its session files the machine under the
// parent account, and the console's groups of the account are asked for
// at the server's first time-out message, not at the next ones, and again
// once the last request lies an hour back.
TEST_F(WebSocketSessionSignIn, ASubAccountsSessionNamesItsParentAndAsksForItsGroupsHourly)
{
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    const QString lastLogin = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
    ASSERT_TRUE(ConsoleStandin::writeLastLogin(home, kUser, "secret-pw"));
    QVariantMap details = PropertyList::readDictionary(lastLogin);
    details.insert("ParentAccount", "Boss@Example.com");
    ASSERT_TRUE(PropertyList::writeFile(lastLogin, details));
    ASSERT_EQ(::chown(QFile::encodeName(lastLogin).constData(), kOwner, kOwner), 0);
    ASSERT_EQ(console.call("POST", "/test/console/groups", query({{"cname", kUser}}), "sales"), "groups");
    app.send("NormalLogin", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}, {"userType", 0}});
    waitForTheSocket();

    // The registration names the parent, lower-cased, as the account.
    QJsonObject registration;
    ASSERT_TRUE(waitFor([&] {
        for (const QString &request : storeRequests()) {
            const QJsonObject r = QJsonDocument::fromJson(request.section(u' ', 1).toUtf8()).object();
            if (request.startsWith("push ") && r.value("table") == "userinformation"
                && r.value("content").toArray().at(0).toObject().contains("blc"))
                registration = r.value("content").toArray().at(0).toObject();
        }
        return !registration.isEmpty();
    }, 60000)) << storeRequests().join('\n').toStdString();
    EXPECT_EQ(registration.value("aname").toString().toStdString(), "boss@example.com");
    EXPECT_EQ(registration.value("cname").toString(), kUser);

    auto groupRequests = [&] { return console.call("GET", "/test/console/grouprequests", query({{"cname", kUser}})).toInt(); };
    // A time-out well above the test's length: no ping comes in between.
    const QJsonObject timeout{{"bid", "dummy"}, {"channeltype", "timeout"}, {"content", "7202"}};
    EXPECT_EQ(groupRequests(), 0);
    ASSERT_TRUE(send(timeout));
    ASSERT_TRUE(waitFor([&] { return groupRequests() >= 1; }, 30000)) << "the groups were not asked for";
    // The request names the client as the account host's other requests do.
    EXPECT_EQ(console.call("GET", "/test/console/groupagent", query({{"cname", kUser}})), HVUtility::getUserAgent().toUtf8());
    // The socket's messages are handled in order: once the request after
    // the second time-out is answered, that time-out was handled too.
    ASSERT_TRUE(send(timeout));
    EXPECT_FALSE(answer({{"bid", "bid-after-timeout"}, {"channeltype", "getsettings"}}).isEmpty());
    EXPECT_EQ(groupRequests(), 1) << "asked again within the hour";

    // An hour on: the record of the last request says it is that old.
    const QString record = GroupCallLimit::path(kProfile, kUser);
    QVariantMap last = PropertyList::readDictionary(record);
    ASSERT_TRUE(last.value("lastTimeApiCalled").toDateTime().isValid()) << record.toStdString();
    last.insert("lastTimeApiCalled", QDateTime::currentDateTime().addSecs(-GroupCallLimit::kIntervalSeconds - 60));
    ASSERT_TRUE(PropertyList::writeFile(record, last));
    ASSERT_EQ(::chown(QFile::encodeName(record).constData(), kOwner, kOwner), 0);
    ASSERT_TRUE(send(timeout));
    ASSERT_TRUE(waitFor([&] { return groupRequests() >= 2; }, 30000)) << "the groups were not asked for after an hour";
    ASSERT_TRUE(send(timeout));
    EXPECT_FALSE(answer({{"bid", "bid-after-hour"}, {"channeltype", "getsettings"}}).isEmpty());
    EXPECT_EQ(groupRequests(), 2);
}

// The session's read of its account record fails at the store (closed
// without a reply) three times: each attempt is traced with the socket's
// error, the channel and the account, and the session reads no record.
TEST_F(WebSocketSessionSignIn, AStoreReadThatFailsIsTracedAtEachAttempt)
{
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    ASSERT_EQ(console.call("POST", "/test/console/ws/dbreadfail", query({{"count", "3"}, {"table", "userinformation"}})),
              "dbreadfail");
    const QString lastLogin = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
    ASSERT_TRUE(ConsoleStandin::writeLastLogin(home, kUser, "secret-pw"));
    ASSERT_EQ(::chown(QFile::encodeName(lastLogin).constData(), kOwner, kOwner), 0);
    app.send("NormalLogin", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}, {"userType", 0}});
    waitForTheSocket();
    const QByteArray where = " \n For channel : userinformation User: " + kUser.toUtf8() + " profile:" + kProfile.toUtf8();
    const QByteArray none = "read from userinformation table none \t\t\tUser: " + kUser.toUtf8();
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains(none); }, 60000)) << remoteTrace().right(4000).toStdString();
    EXPECT_EQ(remoteTrace().count("(readFromDBwithURL) Websocket error : "), 3) << remoteTrace().right(4000).toStdString();
    EXPECT_EQ(remoteTrace().count(where), 3);
}

// The console groups' request: one the account web server holds ends at
// its minute's time-out (a sixth of it on this clock) with the old groups
// kept, one answered with a page that is no JSON is traced as a parse
// error; the socket's next messages are handled after either, and the next
// message asks again until an answer comes.
TEST_F(WebSocketSessionSignIn, AGroupRequestTheServerHoldsTimesOutAndAReplyThatIsNoJsonIsTraced)
{
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    const QString lastLogin = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
    ASSERT_TRUE(ConsoleStandin::writeLastLogin(home, kUser, "secret-pw"));
    ASSERT_EQ(::chown(QFile::encodeName(lastLogin).constData(), kOwner, kOwner), 0);
    ASSERT_EQ(console.call("POST", "/test/console/groups", query({{"cname", kUser}}), "sales"), "groups");
    ASSERT_EQ(console.call("POST", "/test/console/groupsfail", query({{"cname", kUser}, {"mode", "hold"}})), "groupsfail");
    app.send("NormalLogin", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}, {"userType", 0}});
    waitForTheSocket();

    auto groupRequests = [&] { return console.call("GET", "/test/console/grouprequests", query({{"cname", kUser}})).toInt(); };
    const QByteArray failed = "Get group name failed for User: " + kUser.toUtf8() + " Profile: " + kProfile.toUtf8();
    const QRegularExpression parseError(QStringLiteral("Error code : \\d+  while clearing inactive browsers User: %1 Profile: %2 ")
                                            .arg(QRegularExpression::escape(kUser), QRegularExpression::escape(kProfile)));
    const QJsonObject timeout{{"bid", "dummy"}, {"channeltype", "timeout"}, {"content", "7202"}};
    ASSERT_TRUE(send(timeout));
    ASSERT_TRUE(waitFor([&] { return groupRequests() == 1; }, 30000)) << "the groups were not asked for";
    // Held: only the daemon's own time-out ends the request.
    ASSERT_TRUE(waitFor([&] { return remoteTrace().count(failed) == 1; }, 120000)) << remoteTrace().right(3000).toStdString();
    EXPECT_FALSE(QString::fromUtf8(remoteTrace()).contains(parseError));
    EXPECT_FALSE(answer({{"bid", "bid-after-hold"}, {"channeltype", "getsettings"}}).isEmpty());

    ASSERT_EQ(console.call("POST", "/test/console/groupsfail", query({{"cname", kUser}, {"mode", "notjson"}})), "groupsfail");
    ASSERT_TRUE(send(timeout));
    ASSERT_TRUE(waitFor([&] { return remoteTrace().count(failed) == 2; }, 60000)) << remoteTrace().right(3000).toStdString();
    EXPECT_EQ(groupRequests(), 2);
    EXPECT_TRUE(QString::fromUtf8(remoteTrace()).contains(parseError)) << remoteTrace().right(3000).toStdString();

    // Answered: recorded, and not asked again within the hour.
    ASSERT_EQ(console.call("POST", "/test/console/groupsfail", query({{"cname", kUser}, {"mode", "none"}})), "groupsfail");
    ASSERT_TRUE(send(timeout));
    ASSERT_TRUE(waitFor([&] { return groupRequests() == 3; }, 30000));
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(GroupCallLimit::path(kProfile, kUser))
                                         .value("lastTimeApiCalled").toDateTime().isValid(); }, 30000));
    EXPECT_EQ(remoteTrace().count(failed), 2);
}

// The application signs in again as soon as the daemon is up, while the
// start-up still builds the profile's session.
class WebSocketSessionAutoLoginAtStart : public WebSocketSessionEndToEnd {
protected:
    QMap<QString, QString> daemonEnvironment() const override { return {{"SOLVANE_TIME_SCALE", "6"}}; }
    void onDaemonStarted() override
    {
        app = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(app->connected);
        app->send("AutoLogin", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}, {"userType", 0}});
    }
    std::unique_ptr<ChannelTestClient> app;
};

TEST_F(WebSocketSessionAutoLoginAtStart, LeavesTheStartUpsSessionInPlace)
{
    // Well past the pause a reset takes on this clock.
    QThread::sleep(5);
    EXPECT_EQ(socketUps(), 1);
    EXPECT_FALSE(answer({{"bid", "bid-kept"}, {"channeltype", "getsettings"}}).isEmpty());
}

// The daemon's clock runs six times as fast: its pings, 18 seconds apart
// on that clock, come every 3 seconds.
class WebSocketSessionPings : public WebSocketSessionEndToEnd {
protected:
    static constexpr int kTimeScale = 6;
    QMap<QString, QString> daemonEnvironment() const override
    {
        return {{"SOLVANE_TIME_SCALE", QString::number(kTimeScale)}};
    }
    int pings() const
    {
        QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? int(trace.readAll().count("Sending Ping message")) : 0;
    }
};

TEST_F(WebSocketSessionPings, TheServersTimeOutOfTwentySecondsGivesPingsEighteenSecondsApart)
{
    EXPECT_EQ(pings(), 0) << "no ping before the server sent its time-out";
    ASSERT_TRUE(send({{"bid", "dummy"}, {"channeltype", "timeout"}, {"content", "20"}}));
    // The interval the daemon took (the timer's own, whatever the load);
    // then pings come, and the socket stays up through them.
    ASSERT_TRUE(waitFor([&] {
        QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
        return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("Ping interval recieved from server:18.000000");
    }, 30000));
    ASSERT_TRUE(waitFor([&] { return pings() >= 3; }, 120000)) << pings();
    EXPECT_FALSE(answer({{"bid", "bid-after-pings"}, {"channeltype", "getsettings"}}).isEmpty());
    EXPECT_EQ(socketUps(), 1);
}

// The machine's sleep and wake as logind (a stand-in on a private bus)
// tells them: the sleep ends the session, the wake after it starts a new
// one and refreshes the propagated settings; a wake while awake does
// neither.
class WebSocketSessionPowerEvents : public WebSocketSessionEndToEnd {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(logind.start(root.file("/logind-bus"))) << "no private bus";
        WebSocketSessionEndToEnd::SetUp();
    }
    void TearDown() override
    {
        WebSocketSessionEndToEnd::TearDown();
        logind.stop();
    }
    // The new session after a wake waits out the server time's rate rule
    // (two minutes between sign-ins): on a clock ten times as fast.
    QMap<QString, QString> daemonEnvironment() const override
    {
        return {{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()},
                {"SOLVANE_TIME_SCALE", "10"},
                {"SOLVANE_CLOCK_START", "2027-01-05T09:00:00"}};
    }
    // The daemon takes a sleep inhibitor when it starts to follow logind,
    // and again after each wake: each notice was handled once it has.
    bool inhibitors(int count) { return waitFor([&] { return logind.calls().count("Inhibit") >= count; }, 30000); }
    int refreshes() const { return int(remoteTrace().count("PULL PERSISTENCE DATA ON NETWORK RECHABILITY:1 OR Machine Awake:1")); }

    LogindStandin logind;
};

TEST_F(WebSocketSessionPowerEvents, ASleepEndsTheSessionAndOnlyAWakeAfterItStartsANewOne)
{
    ASSERT_TRUE(inhibitors(1)) << "the daemon does not follow logind";
    ASSERT_TRUE(logind.prepareForSleep(true));
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains("Recieved sleep notification:willSleep "); }, 30000));
    ASSERT_TRUE(logind.prepareForSleep(false));
    ASSERT_TRUE(inhibitors(2));
    ASSERT_TRUE(waitFor([&] { return socketUps() >= 2; }, 60000)) << "the wake started no session\n" << remoteTrace().toStdString();
    ASSERT_TRUE(waitFor([&] { return refreshes() >= 1; }, 30000)) << "the wake refreshed nothing";
    EXPECT_EQ(remoteTrace().count("Resetting server time after Machine wake notification rechability. \t\t\tUser: "), 1);

    // Awake already: no new session. The sleep and wake after it show
    // the daemon has handled it.
    ASSERT_TRUE(logind.prepareForSleep(false));
    ASSERT_TRUE(logind.prepareForSleep(true));
    ASSERT_TRUE(logind.prepareForSleep(false));
    ASSERT_TRUE(inhibitors(3));
    ASSERT_TRUE(waitFor([&] { return socketUps() >= 3; }, 60000)) << "the second wake after a sleep started no session";
    const QByteArray trace = remoteTrace();
    EXPECT_EQ(trace.count("Recieved wake notification:didWake "), 3);
    EXPECT_EQ(trace.count("Recieved sleep notification:willSleep "), 2);
    EXPECT_EQ(trace.count("Resetting server time after Machine wake notification rechability. \t\t\tUser: "), 2);
    EXPECT_EQ(socketUps(), 3);
    EXPECT_FALSE(answer({{"bid", "bid-after-wake"}, {"channeltype", "getsettings"}}).isEmpty());
}

#endif

} // namespace
