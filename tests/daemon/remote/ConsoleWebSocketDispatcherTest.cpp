// The console's messages on the notification socket, fed to the dispatcher
// as the socket hands them over (Base64 text frames) and answered by the
// console command handlers' real code for a profile of the WebSocket flow.
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "remote/ChannelReadWriteOperation.h"
#include "remote/ConnectedChannels.h"
#include "remote/ConsoleWebSocketDispatcher.h"
#include "remote/RemoteOperations.h"
#include "scheduler/ConsoleLogRecords.h"

#include "ProfileHomeSupport.h"
#include "TestRoot.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The profile's home folder, the backup set names and the uid checks below are built from this
// name, so it has to be a local user for the tests that read files as that user.
const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("ws@example.com");

// Takes the place of the daemon's operations: start and stop requests are noted as maps instead of
// being run, so a test can read what a console message led to.
class RecordingOperations : public RemoteOperations {
public:
    bool isNetworkRechable() override { return true; }
    // Not a business account: no parent name, no console groups.
    bool validateUser(const QVariantMap &) override { return false; }
    // The object installs itself on construction. The fixture declares it ahead of session,
    // operation and dispatcher, so it is in place before they are built and outlives them.
    RecordingOperations() { install(this); }
    QStringList profiles() override { return {kProfile}; }
    QList<QVariantMap> dayLogRecords(const QString &profile, const QString &user) override
    {
        // The test is for the key, not for a filled list: a profile given an empty list has no
        // records, and does not fall back to the day logs on disk.
        if (givenRecords.contains(profile))
            return givenRecords.value(profile);
        return ConsoleLogRecords::records(profile, user);
    }
    // Day-log records of a profile, in place of its day logs.
    QHash<QString, QList<QVariantMap>> givenRecords;
    void receivedCoreOperationMessageWithDetails(const CoreOperationRequest &request) override { requests << request.toMap(); }
    QList<QVariantMap> requests;
    void stopAllOperationsForUser(const QString &, const QString &) override {}
    void stopBackgroundWorkForUser(const QString &, const QString &) override {}
};

// Builds the text of one socket frame: compact JSON, then Base64. ask() undoes the same two steps
// on the answers.
QString frame(const QJsonObject &message)
{
    return QString::fromLatin1(QJsonDocument(message).toJson(QJsonDocument::Compact).toBase64());
}

class WebSocketDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = root.makeDir("/home/" + kProfile);
        const QString account = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser);
        // The login file is written before setParams() runs. The assertion after it makes sure
        // that this session is not on the polling flow, on which the tests depend.
        ASSERT_TRUE(PropertyList::writeFile(account + "/LoginDetails.plist",
                                            QVariantMap{{"Username", kUser}, {"remote_manage_websock_server", "yes"}}));
        session.setParams(QVariantMap{{"userName", kUser}, {"profileName", kProfile}}, false);
        ASSERT_FALSE(session.shouldFollowPollingFlow());
        // The operation gets the address of session. Members are destroyed in reverse order, so
        // session, declared first, is still there while the operation goes away.
        operation.setConnectedChannelDelegates(&session);
    }

    // What one frame brings back, decoded.
    QList<QJsonObject> ask(const QString &text)
    {
        // Frames left from an earlier message or push would be counted as answers to this one. The
        // list is read as soon as handleFrame() returns, so only answers given during the call are
        // seen.
        sent.clear();
        dispatcher.handleFrame(text);
        QList<QJsonObject> out;
        for (const QString &f : sent)
            out << QJsonDocument::fromJson(QByteArray::fromBase64(f.toLatin1())).object();
        return out;
    }
    QList<QJsonObject> ask(const QJsonObject &message) { return ask(frame(message)); }

    // Static because the initializer of the operation member calls it while the fixture is still
    // being built.
    static ChannelParams params()
    {
        ChannelParams p;
        p.userName = kUser;
        p.profileName = kProfile;
        p.browserID = QStringLiteral("b1");
        return p;
    }

    // The order of these members matters: the dispatcher holds a reference to operation and its
    // callback appends to sent, so both are declared before it.
    TestRoot root;
    QString home;
    RecordingOperations operations;
    ConnectedChannels session;
    ChannelReadWriteOperation operation{params()};
    QStringList sent;
    ConsoleWebSocketDispatcher dispatcher{operation, [this](const QString &f) { sent << f; }};
};

// Gives one record of a day-log file as XML text. The values are put in without escaping, so a log
// path with an ampersand or an angle bracket would break the record.
QByteArray dayRecord(const QDateTime &when, int optype, const QString &logFile)
{
    // The C locale keeps the date's digits and separators the same whatever the locale of the
    // machine running the test.
    return "<record>\n<datetime>" + QLocale::c().toString(when, "MM-dd-yyyy HH:mm:ss").toUtf8() + "</datetime>\n<uname>"
           + kUser.toUtf8() + "</uname>\n<files>3</files>\n<status>Success</status>\n"
           + "<duration>00:00:05</duration>\n<optype>" + QByteArray::number(optype) + "</optype>\n<logfile>"
           + logFile.toUtf8() + "</logfile>\n</record>\n";
}

TEST_F(WebSocketDispatch, EachRequestIsAnsweredUnderItsChannelTypeWithItsBid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to read as another user";
    const std::optional<Processes::Identity> id = Processes::identityOfUser(kProfile);
    if (!id || id->uid != 65534)
        GTEST_SKIP() << "needs the local user nobody (uid 65534)";
    // The profile's uid needs search permission on the root folder to reach anything below it.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString logs = "/home/" + kProfile + "/.local/share/Solvane/SessionLogsNew";
    root.writeFile("/home/" + kProfile + "/Documents/c.txt", "c");
    root.writeFile(logs + "/LOGXML/a.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n"
                                               + dayRecord(QDateTime::currentDateTime().addSecs(-3600), 13,
                                                           root.file(logs + "/Backup/day.log"))
                                               + "</records>\n\n");
    // The bare newlines matter: the "logdetail" answer below gives the same two lines back with a
    // carriage return before each newline.
    root.writeFile(logs + "/Backup/day.log", "line one\nline two\n");
    // A file outside the log folder. Its text "root:x" is the marker that must not turn up in a
    // "logdetail" answer, and its presence is checked again after the removals.
    root.writeFile("/etc/passwd", "root:x:0:0");
    // The test runs as root, so what it creates belongs to root. The tree is handed to the
    // profile's user once the files are written, and again after each later addition to the home.
    chownTree(home, id->uid);

    // Sends a request and returns the content of its single answer, after checking the envelope.
    // With any other number of answers it returns a null value, so first() is not called on an
    // empty list and the caller's own check fails instead.
    auto content = [&](const QJsonObject &message, const QString &type) {
        const QList<QJsonObject> answers = ask(message);
        EXPECT_EQ(answers.size(), 1) << type.toStdString();
        if (answers.size() != 1)
            return QJsonValue();
        // QJsonObject::keys() is sorted, so this compares the exact set of keys: a missing or an
        // extra one fails.
        EXPECT_EQ(answers.first().keys(), (QStringList{"bid", "channeltype", "content"}));
        EXPECT_EQ(answers.first()["bid"], message["bid"]) << type.toStdString();
        EXPECT_EQ(answers.first()["channeltype"].toString(), type);
        return answers.first()["content"];
    };
    // The bid is made from the type, for example "bid-getlog", so it differs between request types
    // and a fixed or left-over bid in an answer would be noticed.
    auto request = [](const char *type, const QJsonValue &c = QJsonValue()) {
        QJsonObject m{{"bid", QStringLiteral("bid-") + type}, {"channeltype", type}};
        // A null content leaves the key out altogether, which is how the requests without
        // arguments are sent.
        if (!c.isNull())
            m.insert("content", c);
        return m;
    };

    EXPECT_TRUE(content(request("getsettings"), "settings").toObject().contains("chk_cdp"));
    // Indexing a value that is no array gives an undefined value, whose text is empty, so a wrong
    // answer fails the comparison and does not crash.
    EXPECT_EQ(content(request("getscheduler"), "scheduler")[0]["bksetname"].toString(), "Default BackupSet_" + kProfile);
    EXPECT_TRUE(content(request("getdefaultbkpset"), "defaultbackupset").isArray());
    const QJsonValue log = content(request("getlog"), "log");
    // These two checks end the test on failure, because the line after them reads the first entry
    // of the list.
    ASSERT_TRUE(log.isArray());
    ASSERT_EQ(log.toArray().size(), 1);
    // The record written above holds the log's full path; the console gets the bare file name.
    EXPECT_EQ(log[0]["filename"].toString(), "day.log");
    EXPECT_FALSE(content(request("info", QJsonObject{{"setting", "1"}}), "info")["version"].toString().isEmpty());
    // The content is wrapped in an array because a QJsonDocument takes an array or an object, not
    // any value. The file name is then looked for anywhere in the text, whatever the shape of the
    // tree.
    EXPECT_TRUE(QJsonDocument(QJsonArray{content(request("treeview", QJsonObject{{"name", home + "/Documents"}}), "treeview")})
                    .toJson()
                    .contains("c.txt"));

    // The restore destination, stored and given back.
    EXPECT_EQ(content(request("getpath"), "getpath"), QJsonValue(QJsonObject{{"path", ""}}));
    root.makeDir("/home/" + kProfile + "/Restored");
    chownTree(home, id->uid);
    // "setpath" brings no answer, so its effect can be seen only in the next "getpath".
    EXPECT_TRUE(ask(request("setpath", QJsonObject{{"path", home + "/Restored"}})).isEmpty());
    EXPECT_EQ(content(request("getpath"), "getpath"), QJsonValue(QJsonObject{{"path", home + "/Restored"}}));

    // The local drive's usage file, "0" without one.
    EXPECT_EQ(content(request("bkplocsize"), "bkplocsize").toString(), "0");
    root.writeFile("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser + "/LocalDriveUsedSpace.plist", "12345");
    chownTree(home, id->uid);
    // The same request gave "0" a moment ago, so the file is looked at again for each request and
    // an earlier answer is not reused.
    EXPECT_EQ(content(request("bkplocsize"), "bkplocsize").toString(), "12345");

    // A log's text; a name or operation that leaves the log folder reads
    // nothing, and a removal there removes nothing.
    EXPECT_TRUE(content(request("logdetail", QJsonObject{{"filename", "day.log"}, {"operation", "Local Backup"}}), "logdetail")
                    .toString()
                    .startsWith("line one\r\nline two\r\n"));
    for (const auto &[file, op] : {std::pair{"passwd", "../../../../../etc"}, std::pair{"../../../../../etc/passwd", "Backup"},
                                   std::pair{"passwd", "/etc"}}) {
        const QJsonObject target{{"filename", file}, {"operation", op}};
        EXPECT_FALSE(content(request("logdetail", target), "logdetail").toString().contains("root:x")) << file << op;
        // The answer is "success" although nothing is removed, so it proves nothing by itself; the
        // check that the file still exists does.
        EXPECT_EQ(content(request("logdelete", target), "logdelete").toString(), "success");
    }
    EXPECT_TRUE(QFileInfo::exists(root.file("/etc/passwd")));
    EXPECT_EQ(content(request("logdelete", QJsonObject{{"filename", "day.log"}, {"operation", "Local Backup"}}), "logdelete")
                  .toString(),
              "success");
    // The profile's monitor removes the log (none here): it stays.
    EXPECT_TRUE(QFileInfo::exists(root.file(logs + "/Backup/day.log")));
}

TEST_F(WebSocketDispatch, FramesThatAreNoConsoleRequestGetNothing)
{
    // A valid request, sent after the bad frames to show that none of them left the dispatcher
    // unable to answer.
    const QJsonObject settings{{"bid", "b1"}, {"channeltype", "getsettings"}};
    const QList<std::pair<const char *, QString>> cases{
        {"not Base64", "%%% not base64 %%%"},
        {"empty", ""},
        {"Base64 of text", QString::fromLatin1(QByteArray("getsettings, please").toBase64())},
        {"a JSON list", QString::fromLatin1(QByteArray("[{\"bid\":\"b1\",\"channeltype\":\"getsettings\"}]").toBase64())},
        {"unknown type", frame({{"bid", "b1"}, {"channeltype", "getnothing"}})},
        {"heartbeat", frame({{"bid", "b1"}, {"channeltype", "heartbeat"}})},
        {"no bid", frame({{"channeltype", "getsettings"}})},
        // Propagated settings apply only through the propagation filter.
        {"propagated", frame({{"bid", "b1"}, {"channeltype", "getsettings"}, {"grp", "all"}})},
    };
    for (const auto &[what, text] : cases)
        EXPECT_TRUE(ask(text).isEmpty()) << what;
    // The dispatcher still answers afterwards.
    EXPECT_EQ(ask(settings).size(), 1);

    // With a filter, a propagated message applies as the filter returns it
    // and is pushed back once; one the filter drops does nothing.
    QStringList pushedBack;
    // The first callback decides: a map is applied as returned, std::nullopt drops the message.
    // The second is told the channel type to push back. It refers to a local list of this test, so
    // no frame may be handled once the test body has ended.
    dispatcher.setPropagation(
        [](const QVariantMap &m) -> std::optional<QVariantMap> {
            if (m.value("grp") != "mine")
                return std::nullopt;
            return m;
        },
        [&](const QString &type) { pushedBack << type; });
    EXPECT_TRUE(ask(frame({{"bid", "b1"}, {"channeltype", "getsettings"}, {"grp", "theirs"}})).isEmpty());
    EXPECT_EQ(ask(frame({{"bid", "b1"}, {"channeltype", "getsettings"}, {"grp", "mine"}})).size(), 1);
    // One entry for two propagated messages: the dropped one was not pushed back either.
    EXPECT_EQ(pushedBack, QStringList{"getsettings"});
}

TEST_F(WebSocketDispatch, PingIntervalBrowsersAndGroups)
{
    QList<double> pings;
    dispatcher.setPingIntervalHandler([&](double s) { pings << s; });
    // The interval is the timeout less 2, from text or number alike: "30" gives 28 and 20 gives
    // 18. A timeout of "2" would leave 0, and gives 3 instead.
    for (const auto &[timeout, interval] : {std::pair{QJsonValue("30"), 28.0}, std::pair{QJsonValue(20), 18.0},
                                            std::pair{QJsonValue("3"), 1.0}, std::pair{QJsonValue("2"), 3.0}})
        EXPECT_TRUE(ask({{"bid", "dummy"}, {"channeltype", "timeout"}, {"content", timeout}}).isEmpty());
    EXPECT_EQ(pings, (QList<double>{28, 18, 1, 3}));
    // An empty or missing content is no timeout at all: the handler is not called, so the list
    // stays at four entries and the last interval, 3, stays in force.
    ask({{"bid", "dummy"}, {"channeltype", "timeout"}, {"content", ""}});
    ask({{"bid", "dummy"}, {"channeltype", "timeout"}});
    EXPECT_EQ(pings.size(), 4);
    EXPECT_EQ(dispatcher.pingInterval(), 3);

    // Only "gid_web" entries count; the count never goes below 0, and a
    // progress push waits for a browser.
    const QJsonObject web{{"gid", "gid_web"}}, other{{"gid", "gid_app"}};
    // Two of the three entries are "gid_web", so the count becomes 2. Closing three of them next
    // would give -1 and stops at 0.
    ask({{"bid", "dummy"}, {"channeltype", "connected"}, {"content", QJsonArray{web, web, other}}});
    EXPECT_EQ(dispatcher.connectedBrowsersCount(), 2);
    ask({{"bid", "dummy"}, {"channeltype", "closed"}, {"content", QJsonArray{web, web, web}}});
    EXPECT_EQ(dispatcher.connectedBrowsersCount(), 0);
    ask({{"bid", "dummy"}, {"channeltype", "list"}, {"content", web}});
    EXPECT_EQ(dispatcher.connectedBrowsersCount(), 0) << "content that is no list";
    sent.clear();
    // No browser is counted at this point, so the push is dropped. It is not kept for later
    // either: after the "list" message just one frame goes out, that of the second push.
    dispatcher.pushDataForChannel("progress", QVariantMap{{"p", 1}});
    EXPECT_TRUE(sent.isEmpty());
    ask({{"bid", "dummy"}, {"channeltype", "list"}, {"content", QJsonArray{web}}});
    dispatcher.pushDataForChannel("progress", QVariantMap{{"p", 1}});
    ASSERT_EQ(sent.size(), 1);
    // The raw text can be compared because QJsonObject writes its keys in sorted order. A push
    // answers no request and goes out under the bid "dummy".
    EXPECT_EQ(QByteArray::fromBase64(sent.first().toLatin1()), "{\"bid\":\"dummy\",\"channeltype\":\"progress\",\"content\":{\"p\":1}}");

    // Groups: changed only when the message is for this user or group.
    operation.setGroupNames({"g1", "g2"});
    // The users list does not hold this user's name, so the new groups are not taken over.
    ask({{"bid", "dummy"}, {"channeltype", "update_groups"}, {"content", QJsonObject{{"newGroups", "x"}, {"users", "a@b.c,d@e.f"}}}});
    EXPECT_EQ(operation.groupNames(), (QStringList{"g1", "g2"}));
    // This operation is not in "g9", so the rename must not add "g3" to its groups.
    ask({{"bid", "dummy"}, {"channeltype", "rename_group"}, {"content", QJsonObject{{"groupname", "g9"}, {"groupnewname", "g3"}}}});
    EXPECT_EQ(operation.groupNames(), (QStringList{"g1", "g2"}));
    // The old name goes and the new one ends up last: "g1", "g2" becomes "g2", "g3". A replacement
    // in place would give "g3", "g2" and fail here.
    ask({{"bid", "dummy"}, {"channeltype", "rename_group"}, {"content", QJsonObject{{"groupname", "g1"}, {"groupnewname", "g3"}}}});
    EXPECT_EQ(operation.groupNames(), (QStringList{"g2", "g3"}));
    ask({{"bid", "dummy"}, {"channeltype", "delete_group"}, {"content", QJsonObject{{"deleted_group", "g2"}}}});
    EXPECT_EQ(operation.groupNames(), QStringList{"g3"});
    // The user's name is found in the comma-separated list although it is in capitals, so the
    // match ignores case. The new groups replace the old list and are not added to it.
    ask({{"bid", "dummy"},
         {"channeltype", "update_groups"},
         {"content", QJsonObject{{"newGroups", "n1,n2"}, {"users", "a@b.c," + kUser.toUpper()}}}});
    EXPECT_EQ(operation.groupNames(), (QStringList{"n1", "n2"}));
}

TEST_F(WebSocketDispatch, BackupStartsAndStopsOnlyForThisProfilesSets)
{
    // Sends a start message of the given channel type for one backup set. "backup" and "progress"
    // are both used, and each starts a backup when the set belongs to this profile.
    auto start = [&](const char *type, const QString &set) {
        ask({{"bid", "b1"}, {"channeltype", type}, {"content", QJsonObject{{"backupsetname", set}}}});
    };
    start("backup", "Default BackupSet_" + kProfile);
    start("progress", "LocalBackupSet_" + kProfile);
    start("backup", "Default BackupSet_kim");
    start("backup", "LocalBackupSet_kim");
    ask({{"bid", "b1"}, {"channeltype", "backup"}, {"content", QJsonObject{}}});
    // Five messages, two requests: the sets ending in "_kim" and the message without a set name
    // start nothing.
    ASSERT_EQ(operations.requests.size(), 2);
    // Each row is the request's index, its operationType and its operationDetailedType. The
    // default set gives 0 and 0, the local set 1 and 8.
    for (const auto &[i, type, detailed] : {std::tuple{0, 0, 0}, std::tuple{1, 1, 8}}) {
        const QVariantMap &r = operations.requests.at(i);
        EXPECT_EQ(r.value("actionType").toInt(), 0);
        EXPECT_EQ(r.value("operationType").toInt(), type);
        EXPECT_EQ(r.value("operationDetailedType").toInt(), detailed);
        EXPECT_EQ(r.value("profileName").toString(), kProfile);
        EXPECT_TRUE(r.value("operationData").toMap().value("isRemoteAction").toBool());
    }
    // The operation type is one less than the progress type: "1" here stops type 0, and a 3 in the
    // next test stops type 2. An actionType of 3 marks a stop, where the starts above have 0.
    ask({{"bid", "b1"}, {"channeltype", "restorestop"}, {"content", QJsonObject{{"prgtype", "1"}}}});
    ASSERT_EQ(operations.requests.size(), 3);
    EXPECT_EQ(operations.requests.last().value("actionType").toInt(), 3);
    EXPECT_EQ(operations.requests.last().value("operationType").toInt(), 0);

    // A first "info" call is followed by the backup set; a pushed record
    // carries the content given.
    const QList<QJsonObject> first = ask({{"bid", "b7"}, {"channeltype", "info"}, {"content", QJsonObject{{"setting", "1"}, {"firstcall", 1}}}});
    // The first answer carries the asker's bid. The second, the backup set, goes out as a push
    // under "dummy".
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first.at(0)["bid"].toString(), "b7");
    EXPECT_EQ(first.at(1)["bid"].toString(), "dummy");
    EXPECT_EQ(first.at(1)["channeltype"].toString(), "defaultbackupset");
    sent.clear();
    // No browser has been counted in this test, and the record is sent all the same: the wait for
    // a browser seen with "progress" does not hold for "settings".
    dispatcher.pushDataForChannel("settings", QVariantMap{{"chk_cdp", "1"}});
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(QByteArray::fromBase64(sent.first().toLatin1()), "{\"bid\":\"dummy\",\"channeltype\":\"settings\",\"content\":{\"chk_cdp\":\"1\"}}");
}

TEST_F(WebSocketDispatch, AMalformedStopOrAnotherProfilesSetIsRefusedWithATraceLine)
{
    root.makeDir("/var/log/solvane");
    // A trace file that cannot be opened reads as empty text, so a missing file shows up as failed
    // line checks below.
    auto traced = [&] {
        QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    };
    // Text out of range, text that is no number, a number out of range and a null. In the trace
    // the number 0 appears as "0" and the null as an empty text.
    for (const QJsonValue &prgtype : {QJsonValue("9"), QJsonValue("x"), QJsonValue(0), QJsonValue()})
        ask({{"bid", "b1"}, {"channeltype", "restorestop"}, {"content", QJsonObject{{"prgtype", prgtype}}}});
    ask({{"bid", "b1"}, {"channeltype", "backup"}, {"content", QJsonObject{{"backupsetname", "LocalBackupSet_kim"}}}});
    EXPECT_TRUE(operations.requests.isEmpty());
    const QByteArray lines = traced();
    for (const char *why : {"Console stop refused: progress type \"9\"", "Console stop refused: progress type \"x\"",
                            "Console stop refused: progress type \"0\"", "Console stop refused: progress type \"\"",
                            "Console backup start refused: \"LocalBackupSet_kim\""})
        EXPECT_TRUE(lines.contains(why)) << why;

    // A number is as good as its text: a restore stop, the whole record
    // (an account of the legacy rsync kind: serverType 3).
    ask({{"bid", "b1"}, {"channeltype", "restorestop"}, {"content", QJsonObject{{"prgtype", 3}}}});
    // Exactly one request: the refused messages before it have left none behind.
    ASSERT_EQ(operations.requests.size(), 1);
    // Whole maps are compared, so an additional key in the request fails as well as a wrong value.
    const QVariantMap expected{{"actionType", 3},       {"operationType", 2},
                               {"operationDetailedType", 0}, {"operationStartType", 0},
                               {"serverType", 3},       {"userName", kUser},
                               {"profileName", kProfile}, {"operationData", QVariantMap{{"isRemoteAction", true}}}};
    EXPECT_EQ(operations.requests.first(), expected)
        << QJsonDocument(QJsonObject::fromVariantMap(operations.requests.first())).toJson().constData();
}

// The console asks for the log list of the machine and profile it shows:
// another profile of the same account on this machine has its own entry in
// the console and its own list.
TEST_F(WebSocketDispatch, TheLogListIsThatOfTheAskingProfileOnly)
{
    const QString when = QLocale::c().toString(QDateTime::currentDateTime().addSecs(-3600), "MM-dd-yyyy HH:mm:ss");
    const auto record = [&](const QString &logFile) {
        return QVariantMap{{"datetime", when},  {"uname", kUser},       {"optype", "13"},     {"files", "1"},
                           {"status", "Success"}, {"duration", "00:00:01"}, {"filename", logFile}};
    };
    // One record for the asking profile and two for the other, so the sizes tell the lists apart:
    // 1 for the profile alone, 3 for the account.
    operations.givenRecords.insert(kProfile, {record("own.log")});
    operations.givenRecords.insert("other", {record("other-a.log"), record("other-b.log")});
    auto other = std::make_shared<ConnectedChannels>();
    other->setParams(QVariantMap{{"userName", kUser}, {"profileName", "other"}}, false);
    // UserDS is reached through a static call and outlives this fixture, so the entry made here
    // has to be taken out again.
    UserDS::userDsObject()->addConnChannel(other, "other");
    // The list of the whole account still holds both (the long-poll push).
    EXPECT_EQ(session.fetchLogsAndSendForUser().toList().size(), 3);

    // The message names no profile. The one to list comes from the dispatcher's operation, whose
    // parameters hold kProfile.
    const QList<QJsonObject> answers = ask(QJsonObject{{"bid", "b-log"}, {"channeltype", "getlog"}});
    // Done before the first assertion that can end the test; otherwise a failure would leave the
    // profile "other" registered for the tests that follow.
    UserDS::userDsObject()->removeConnChannelsforProfile("other");
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers.first()["channeltype"].toString(), "log");
    const QJsonArray log = answers.first()["content"].toArray();
    ASSERT_EQ(log.size(), 1) << QJsonDocument(log).toJson().toStdString();
    EXPECT_EQ(log[0]["filename"].toString(), "own.log");
    EXPECT_EQ(log[0]["prof"].toString(), kProfile);
}

} // namespace
