// Remote management's long-poll flow, part by part: the reply classes of
// the channel server, the console's records, the console stop, and the
// session and its channels against the console of the account-service
// stand-in (real HTTPS on 127.0.0.1).
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "foundation/UserDSStatusNotice.h"
#include "model/HVXMLParserController.h"
#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "remote/AccountDetails.h"
#include "remote/AdminConsoleChannel.h"
#include "remote/ChannelReadWriteOperation.h"
#include "remote/ConsoleErrorReport.h"
#include "remote/ConnectedChannels.h"
#include "remote/ConsoleWebSocketDispatcher.h"
#include "remote/ConsoleChannels.h"
#include "remote/DashboardRecords.h"
#include "remote/LongPollProtocol.h"
#include "remote/MachineDeletion.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/RemoteAccess.h"
#include "remote/RemoteDashboardLogs.h"
#include "remote/RemoteOperations.h"
#include "scheduler/AccountScript.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "user/urlEncode.h"

#include "ConsoleStandinSupport.h"
#include "TestRoot.h"
#include "TrustRecord.h"

#include "utility/DeviceTrust.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThreadPool>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Hands the text to ChannelPollReply::from as an array when its top level is one, else as an
// object. Text that is not JSON arrives as an empty object, so the "no reply" cases further down
// need a real empty array or a value passed to from() directly.
std::optional<ChannelPollReply> replyOf(const char *json)
{
    return ChannelPollReply::from(QJsonDocument::fromJson(json).isArray()
                                      ? QJsonValue(QJsonDocument::fromJson(json).array())
                                      : QJsonValue(QJsonDocument::fromJson(json).object()));
}

TEST(ChannelPollReply, ClassesSequencesAndPayloadsInBothKeyForms)
{
    // Payloads travel encoded. The table therefore holds the encoded form in the JSON and the
    // plain word in the decoded column, so that decodedContent() has to undo the encoding.
    const QString hello = urlEncode::encodePerRequirement(QStringLiteral("hello"));
    const QString other = urlEncode::encodePerRequirement(QStringLiteral("other"));
    using K = ChannelPollReply::Kind;
    // The rows fix how the two key forms combine. An alias sequence of 7 beats a plain 3, but an
    // alias "0" gives way to the plain "5", and a sequence may be a number or a string. Without
    // either the sequence is 0, and without a payload the decoded text is empty. For an array the
    // first element decides: the last row gives Ok with sequence 2, not Data with 3.
    struct Case {
        QByteArray json;
        K kind;
        qint64 seq;
        QString decoded;
    } cases[] = {
        {R"({"type":"data","seq":5,"content":")" + hello.toUtf8() + "\"}", K::Data, 5, "hello"},
        {R"({"870a8a4e":"35fabc48","7a36226d":7,"seq":3,"730c560e":")" + hello.toUtf8() + "\"}", K::Data, 7, "hello"},
        {R"({"870a8a4e":"data","7a36226d":"0","seq":"5"})", K::Data, 5, ""},
        // The alias payload wins over the plain one.
        {R"({"870a8a4e":"data","730c560e":")" + hello.toUtf8() + R"(","content":")" + other.toUtf8() + "\"}", K::Data, 0,
         "hello"},
        {R"({"870a8a4e":"cff2ca4a","7a36226d":"9"})", K::Ok, 9, ""},
        {R"({"type":"ok"})", K::Ok, 0, ""},
        {R"({"870a8a4e":"4008"})", K::Noop, 0, ""},
        {R"({"870a8a4e":4008})", K::Noop, 0, ""},
        {R"({"type":"noop","seq":4})", K::Noop, 4, ""},
        // "4008" is an alias value only.
        {R"({"type":"4008"})", K::Unknown, 0, ""},
        {R"({"870a8a4e":"4001"})", K::AuthFailure, 0, ""},
        {R"({"type":"user authentication failed"})", K::AuthFailure, 0, ""},
        {R"({"870a8a4e":"14bc1004"})", K::File, 0, ""},
        {R"({"type":"file"})", K::File, 0, ""},
        {R"([{"type":"ok","seq":2},{"type":"data","seq":3}])", K::Ok, 2, ""},
    };
    for (const Case &c : cases) {
        const std::optional<ChannelPollReply> reply = replyOf(c.json.constData());
        ASSERT_TRUE(reply) << c.json.constData();
        EXPECT_EQ(reply->kind, c.kind) << c.json.constData();
        EXPECT_EQ(reply->sequence, c.seq) << c.json.constData();
        EXPECT_EQ(reply->decodedContent(), c.decoded) << c.json.constData();
    }
    // An empty array, no value at all and a bare string give no reply object, so a caller has to
    // test the optional before it reads the kind.
    EXPECT_FALSE(replyOf("[]"));
    EXPECT_FALSE(ChannelPollReply::from(std::nullopt));
    EXPECT_FALSE(ChannelPollReply::from(QJsonValue(QStringLiteral("text"))));
}

// The fields keep the order they are given in and the body starts with "?". A "+" has to travel as
// %2B, since form decoding would otherwise read it as a space: "a+b/c=" becomes "a%2Bb%2Fc%3D".
TEST(LongPollBody, EveryValueIsEncodedOnItsOwn)
{
    // A value cannot add a field: its "&" and "=" travel escaped.
    EXPECT_EQ(LongPoll::body({{"cname", "ann_browser"}, {"stage", "x&rm=1"}, {"content", "a+b/c="}}),
              QByteArray("?cname=ann_browser&stage=x%26rm%3D1&content=a%2Bb%2Fc%3D"));
}

TEST(DashboardRecords, ProgressRecordsMapTheModeAndEscapeEveryValue)
{
    // The mode comes bracketed with its operation or as a bare word, and "INCREMENTAL" shows that
    // capitals do not matter there. An unknown or empty mode gives an empty type instead of a
    // default one.
    struct Mode {
        const char *mode, *type;
    } modes[] = {{"[Full Backup]", "1"},         {"[Full Restore]", "1"},        {"Full", "1"},
                 {"[Incremental Backup]", "2"}, {"[Incremental Restore]", "2"}, {"INCREMENTAL", "2"},
                 {"[Sync File]", "4"},          {"[Something]", ""},            {"", ""}};
    for (const Mode &m : modes)
        EXPECT_EQ(DashboardRecords::transferModeType(QLatin1String(m.mode)), QLatin1String(m.type)) << m.mode;

    // Type 0 alone names the "Default BackupSet_" of the profile; types 1 to 3 name
    // "LocalBackupSet_". The two backups have prgtype 1 and the two restores 3, whichever set they
    // use.
    struct Op {
        int type;
        const char *opType, *prgtype, *set;
    } ops[] = {{0, "Backup", "1", "Default BackupSet_ann"},
               {1, "Backup", "1", "LocalBackupSet_ann"},
               {2, "Restore", "3", "LocalBackupSet_ann"},
               {3, "Restore", "3", "LocalBackupSet_ann"}};
    OperationProgressDetails progress;
    // The name holds a quote, an ampersand and angle brackets, which would break the attribute or
    // the element if they were copied in as they are. The parser below has to give back exactly
    // this string.
    progress.filename = QStringLiteral("/home/ann/say \"hi\" & <bye>.txt");
    progress.tansferMode = QStringLiteral("[Incremental Backup]");
    progress.RemotePercentage = QStringLiteral("42");
    for (const Op &op : ops) {
        const QString record = DashboardRecords::dataRecord({CoreOperationType(op.type), "ann@example.com", "ann"}, progress);
        HVXMLParserController parser(record.toUtf8());
        parser.parseXML();
        // A record that does not parse leaves the list empty, and first() on an empty list is not
        // allowed; hence the ASSERT before it.
        ASSERT_EQ(parser.iTemArray().size(), 1) << record.toStdString();
        const QVariantMap item = parser.iTemArray().first();
        EXPECT_EQ(item.value("fname").toString(), progress.filename);
        // The "[Incremental Backup]" mode stays the same through the loop, so the type is "2" for
        // the restores as well: it follows the mode and not the operation.
        EXPECT_EQ(item.value("type").toString(), "2");
        EXPECT_EQ(item.value("totpers").toString(), "42");
        EXPECT_EQ(item.value("opType").toString(), QLatin1String(op.opType));
        EXPECT_EQ(item.value("prgtype").toString(), QLatin1String(op.prgtype));
        EXPECT_EQ(item.value("bkpSetName").toString(), QLatin1String(op.set));
        EXPECT_EQ(item.value("desc").toString(), "");
    }
    // The stop record is compared as whole text, so the order of the attributes and the ones left
    // empty count too. Of the three arguments "Backup" goes to opType, "ann" to username and "1"
    // to prgtype.
    EXPECT_EQ(DashboardRecords::fullStopRecord("Backup", "ann", "1"),
              "<item desc=\"?fullstop\" fname=\"\" type=\"\" fsize=\"\" cumsize=\"\" totrfsize=\"\" trfrate=\"\" totpers=\"\" "
              "telapse=\"\" tleft=\"\" bckstart=\"0\" opType=\"Backup\" username=\"ann\" prgtype=\"1\" />");
    EXPECT_EQ(DashboardRecords::backupStatusRecord(0, 2, "1700000000"),
              "<item inprogress=\"0\" status=\"2\" time=\"1700000000\"/>");
}

TEST(DashboardRecords, TheSocketsDataRecordTakesTheByteSizeAndShowsNoPercentageBeforeTheListIsWhole)
{
    // Both size forms are set: the text "1.21 KB" here and the byte count in the loop. The
    // long-poll record shows the first, the socket's record the second.
    OperationProgressDetails progress;
    progress.filename = QStringLiteral("/home/ann/a & b.txt");
    progress.Remotefilesize = QStringLiteral("1.21 KB");
    progress.RemotePercentage = QStringLiteral("42");
    progress.RemoteCumulativeSize = QStringLiteral("5000");
    const DashboardRecords::OperationFacts facts{CoreOperationType::OnlineBackup, "ann@example.com", "ann"};
    // webSocketForm turns the XML record into a map with one entry per attribute. The count of 17
    // makes an added or lost attribute show up here before the comparisons below use the map.
    const QVariantMap longPoll = DashboardRecords::webSocketForm(DashboardRecords::dataRecord(facts, progress));
    ASSERT_EQ(longPoll.size(), 17);
    struct Case {
        // No value and 0 are different cases: a size of 0 is known and goes out as 0, while an
        // unknown size gives an empty string and does not fall back to the "1.21 KB" text. In the
        // first row the percentage is "0" although progress holds 42, because the list is still
        // being made.
        std::optional<qint64> bytes;
        bool enumCompleted;
        const char *fsize, *totpers;
    } cases[] = {{1234, false, "1234", "0"}, {1234, true, "1234", "42"}, {0, true, "0", "42"}, {std::nullopt, true, "", "42"}};
    for (const Case &c : cases) {
        // progress is shared by the passes and longPoll was made before the loop, so a byte count
        // set here cannot reach the expected values.
        progress.fileSizeInBytes = c.bytes;
        const QVariantMap record = DashboardRecords::webSocketDataRecord(facts, progress, c.enumCompleted);
        const std::string what = "bytes " + (c.bytes ? std::to_string(*c.bytes) : std::string("none"))
                                 + (c.enumCompleted ? ", listed" : ", listing");
        EXPECT_EQ(record.value("fsize").toString(), QLatin1String(c.fsize)) << what;
        // A known size goes as a number, as the console reads it.
        EXPECT_EQ(record.value("fsize").typeId() == QMetaType::QString, !c.bytes) << what;
        EXPECT_EQ(record.value("totpers").toString(), QLatin1String(c.totpers)) << what;
        // Every other value is the long-poll record's.
        QVariantMap rest = record;
        rest.remove("fsize");
        rest.remove("totpers");
        QVariantMap expected = longPoll;
        expected.remove("fsize");
        expected.remove("totpers");
        EXPECT_EQ(rest, expected) << what;
    }
    // The long-poll form itself keeps the readable size; the byte count belongs to the socket's
    // record.
    EXPECT_EQ(longPoll.value("fname").toString(), progress.filename);
    EXPECT_EQ(longPoll.value("fsize").toString(), "1.21 KB");
}

// Records the core-operation requests of the console.
class RecordingOperations : public RemoteOperations {
public:
    bool isNetworkRechable() override { return true; }
    // Not a business account (no parent name, no console groups) unless
    // the test says so.
    bool validateUser(const QVariantMap &) override { return business.load(); }
    // Atomic because validateUser may be asked from a thread of the code under test while the test
    // changes the answer.
    std::atomic<bool> business{false};
    QStringList profiles() override { return mProfiles; }
    QList<QVariantMap> dayLogRecords(const QString &profile, const QString &user) override
    {
        (void)user;
        QMutexLocker lock(&mLock);
        return mDayLogs.value(profile);
    }
    // Not recorded but passed on: the form really goes out through AccountScript, so a test that
    // needs an answer must have a server behind the address.
    std::optional<QByteArray> postAccountScript(const QString &path, const QByteArray &body, QString *error) override
    {
        return AccountScript::postForm(path, body, error);
    }
    void setDayLogs(const QString &profile, const QList<QVariantMap> &records)
    {
        QMutexLocker lock(&mLock);
        mDayLogs.insert(profile, records);
    }
    // The request is kept as its map and nothing is run, so a test can check what would have been
    // started or stopped without a backup or restore taking place.
    void receivedCoreOperationMessageWithDetails(const CoreOperationRequest &request) override
    {
        QMutexLocker lock(&mLock);
        mRequests << request.toMap();
    }
    // Returns a copy made under the lock. The caller can go through it while other threads add
    // requests, but has to call again to see those.
    QList<QVariantMap> requests() const
    {
        QMutexLocker lock(&mLock);
        return mRequests;
    }
    // Keeps one status per profile: a later one replaces the earlier. It is stored as the whole
    // frame, so a reader finds the notice itself under "data".
    void rememberMonitorStatus(const QString &profile, const RemoteManageMessage &status) override
    {
        QMutexLocker lock(&mLock);
        mMonitorStatus.insert(profile, status.toFrame().toVariantMap());
    }
    QVariantMap monitorStatus(const QString &profile) const
    {
        QMutexLocker lock(&mLock);
        return mMonitorStatus.value(profile);
    }
    // Answers from the list of profiles the test filled in and does not look at the user.
    bool isOnlineBackupRunning(const QString &, const QString &profile) override
    {
        return mOnlineBackupProfiles.contains(profile);
    }
    QStringList mProfiles;
    QStringList mOnlineBackupProfiles;

private:
    // Mutable so that the const readers can take the lock as well.
    mutable QMutex mLock;
    QList<QVariantMap> mRequests;
    QHash<QString, QVariantMap> mMonitorStatus;
    QHash<QString, QList<QVariantMap>> mDayLogs;
    // Private here, yet still reached through RemoteOperations, since access is checked on the
    // type the call is made through. They do nothing, so a block or stop command leaves no trace
    // in the recorded requests.
    void stopAllOperationsForUser(const QString &, const QString &) override {}
    void stopBackgroundWorkForUser(const QString &, const QString &) override {}
};

// Sends the console's stop command with each progress type and checks the core request that comes
// out. Everything happens in the calling thread, so the request is there as soon as
// parseWebSockData returns.
TEST(ConsoleStop, TheProgressTypeNamesTheOperationToStop)
{
    TestRoot root;
    RecordingOperations operations;
    // install() is given the address of a local object. The channel is declared after it and so is
    // destroyed before it.
    RemoteOperations::install(&operations);
    ChannelReadWriteOperation channel(ChannelParams::forBrowser("ann@example.com", "ann", "127.0.0.1", "443", "mid1", "host",
                                                                "b1", "127.0.0.1"));
    // An operationType of -1 marks a value that must produce no request. Types "2" and "4" both
    // stop operation 0 with start type 1, "1" stops the same operation with start type 0, and "3"
    // stops operation 2. The values "0", "5" and "x" lie outside that range and are dropped.
    struct Case {
        const char *prgtype;
        int operationType, startType;
    } cases[] = {{"1", 0, 0}, {"2", 0, 1}, {"3", 2, 0}, {"4", 0, 1}, {"0", -1, -1}, {"5", -1, -1}, {"x", -1, -1}};
    for (const Case &c : cases) {
        // Requests pile up over the cases, so each pass compares with the count before its own
        // command. For the ignored types the count has to stay the same.
        const qsizetype before = operations.requests().size();
        const QVariant reply = channel.parseWebSockData(
            QStringLiteral("<item channel=\"restore\" cmd=\"stop\" prgtype=\"%1\"/>").arg(QLatin1String(c.prgtype)));
        EXPECT_FALSE(reply.isValid()) << "a stop answers nothing";
        if (c.operationType < 0) {
            EXPECT_EQ(operations.requests().size(), before) << c.prgtype;
            continue;
        }
        ASSERT_EQ(operations.requests().size(), before + 1) << c.prgtype;
        const QVariantMap request = operations.requests().last();
        // 3 is the stop action; the start that the progress channel makes in a later test has 0 in
        // this field.
        EXPECT_EQ(request.value("actionType").toInt(), 3);
        EXPECT_EQ(request.value("operationType").toInt(), c.operationType) << c.prgtype;
        EXPECT_EQ(request.value("operationStartType").toInt(), c.startType) << c.prgtype;
        EXPECT_EQ(request.value("userName").toString(), "ann@example.com");
        EXPECT_EQ(request.value("profileName").toString(), "ann");
        EXPECT_TRUE(request.value("operationData").toMap().value("isRemoteAction").toBool());
    }
}

// Records which console handler a command reached.
class RecordingChannel : public ChannelReadWriteOperation {
public:
    using ChannelReadWriteOperation::ChannelReadWriteOperation;
    // The overrides write down the handler and its main argument and do no work, so no settings
    // file, log or folder has to exist for the dispatch test.
    void backupsetParseData(const QString &name) override { calls << "backupset " + name; }
    void settingsParseData(const QVariant &) override { calls << "settings"; }
    void schedulerParseData(const QVariant &) override { calls << "scheduler"; }
    void updatePeriodicCleanupDetails(const QVariantMap &) override { calls << "archivecleanup"; }
    void setRestoreLocation(const QString &path) override { calls << "setpath " + path; }
    void deleteLog(const QString &file, const QString &type) override { calls << "logdelete " + file + " " + type; }
    // The empty QVariant stands for "no answer". It reads as an empty string, which is how the
    // cases below express that nothing goes back.
    QVariant sendLogDetailsOfFile(const QString &file, const QString &) override
    {
        calls << "logdetails " + file;
        return {};
    }
    QVariant fetchLogsAndSend(int days) override
    {
        calls << QStringLiteral("logs %1").arg(days);
        return {};
    }
    QVariant treeViewRequested(const QVariantMap &record) override
    {
        calls << "tree " + record.value("name").toString();
        return {};
    }
    QVariant driveListing() override
    {
        calls << "drives";
        return {};
    }
    QStringList calls;
};

// Runs commands through the two entry points, parseData for commands that get no answer and
// parseWebSockData for those that may, and compares the recorded calls. A wrong branch shows as
// another call, a missing one as an empty list.
TEST(ConsoleDispatch, PollingCommandsReachTheirHandlers)
{
    TestRoot root;
    RecordingChannel channel(ChannelParams::forBrowser("ann@example.com", "ann", "127.0.0.1", "443", "mid1", "host", "b1",
                                                       "127.0.0.1"));
    struct Case {
        const char *command;
        // Chooses the entry point: true for parseWebSockData, whose return value is checked, false
        // for parseData, for which the reply stays invalid.
        bool requestAndReply;
        const char *call;   // "" for none
        const char *reply;  // "" for none
    } cases[] = {
        {"<item channel=\"backupset\" name=\"Default BackupSet_ann\"/>", false, "backupset Default BackupSet_ann", ""},
        {"<item channel=\"settings\" x=\"1\"/>", false, "settings", ""},
        {"<item channel=\"scheduler\" x=\"1\"/>", false, "scheduler", ""},
        {"<item channel=\"archivecleanup\" x=\"1\"/>", false, "archivecleanup", ""},
        {"<item name=\"no channel\"/>", false, "", ""},
        {"<item channel=\"unknown\"/>", false, "", ""},
        {"no xml at all", false, "", ""},
        {"<item channel=\"restore\" cmd=\"setpath\" path=\"/srv/r\"/>", true, "setpath /srv/r", ""},
        {"<item channel=\"log\" cmd=\"logdelete\" filename=\"f.xml\" optype=\"Backup\"/>", true, "logdelete f.xml Backup",
         "<item cmd=\"ok\"/>"},
        // A record with a command never reaches the file or day cases.
        {"<item channel=\"info\" cmd=\"other\" filename=\"f.xml\"/>", true, "", ""},
        {"<item channel=\"info\" filename=\"f.xml\"/>", true, "logdetails f.xml", ""},
        {"<item channel=\"log\" noofdays=\"7\"/>", true, "logs 7", ""},
        {"<item channel=\"treeview\" name=\"lroot\"/>", true, "drives", ""},
        // A folder name with a quote and an ampersand parses after the escape.
        {"<item channel=\"treeview\" name=\"/home/a \"b\" & c\"/>", true, "tree /home/a \"b\" & c", ""},
        {"<item channel=\"treeview\" type=\"other\" name=\"x\"/>", true, "", ""},
    };
    for (const Case &c : cases) {
        // One channel serves all cases, so the calls of the case before are dropped first.
        channel.calls.clear();
        QVariant reply;
        if (c.requestAndReply)
            reply = channel.parseWebSockData(QString::fromUtf8(c.command));
        else
            channel.parseData(QString::fromUtf8(c.command));
        // An empty call text has to become an empty list: a list holding one empty string is not
        // equal to a list without entries.
        EXPECT_EQ(channel.calls, *c.call ? QStringList{QString::fromUtf8(c.call)} : QStringList()) << c.command;
        EXPECT_EQ(reply.toString(), QString::fromUtf8(c.reply)) << c.command;
    }
    // The system time differs from run to run, so this command stands outside the table and only
    // has to answer something.
    EXPECT_FALSE(channel.parseWebSockData(QStringLiteral("<item channel=\"info\" cmd=\"getsystime\"/>")).toString().isEmpty());
}

#ifdef ACCOUNTSVC_STANDIN

// The capitals are deliberate test data: channel names are built from the lower-case account, and
// with an all-lower-case name a forgotten toLower() would not show.
const QString kUser = QStringLiteral("Ann@Example.com");
const QString kProfile = QStringLiteral("rmprofile");

// A session and its channels against the stand-in's console.
class RemoteSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        ASSERT_TRUE(console.writeDeploymentSettings());
        SettingsKeyTable::reset();
        RemoteOperations::install(&operations);
        root.makeDir("/var/log/solvane");
        mid = HVUtility::machineIDForRemoteMange();
    }
    void TearDown() override
    {
        UserDS::userDsObject()->removeALLConnectedChannels();
        SettingsKeyTable::reset();
    }

    // The server-time token of the stand-in's clock, secondsAgo behind it.
    static QString token(qint64 secondsAgo = 0)
    {
        return urlEncode::encryptServerTime(QString::number(QDateTime::currentSecsSinceEpoch() - secondsAgo));
    }
    // The login data of a session in the long-poll flow, switched on and without a parent account.
    // The password is given in its encrypted form, as the login details on disk hold it.
    QVariantMap params(qint64 secondsAgo = 0) const
    {
        return {{"userName", kUser},         {"profileName", kProfile}, {"remote_manage_server_https", "127.0.0.1"},
                {"passwd", HavrelExtension::encryptedString("secret-pw")}, {"disableState", false},
                {"parentName", ""},           {"RemoteServerTime", token(secondsAgo)}};
    }
    // The stand-in's account of the fixture's user, signed in at the
    // profile on the stand-in's server, with more login details.
    bool signInAtProfile(const QVariantMap &more = {}) const
    {
        writeStandinAccount(root.path(), kProfile, "store1.example", kUser.toLower(), "secret-pw");
        QVariantMap details{{"Username", kUser},
                            {"Password", HavrelExtension::encryptedString("secret-pw")},
                            {"remote_manage_server_https", "127.0.0.1"}};
        details.insert(more);
        return PropertyList::writeFile(root.file("/home/" + kProfile + "/.local/share/Solvane/LastUserLoginDetails.plist"),
                                       details);
    }
    // The stand-in's account of user, signed in at the profile with the
    // login details that choose the WebSocket flow.
    bool signInForWebSocketFlow(const QString &user) const
    {
        writeStandinAccount(root.path(), kProfile, "store1.example", user, "secret-pw");
        const QString accountDetails =
            root.file("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + user + "/LoginDetails.plist");
        QVariantMap login = PropertyList::readDictionary(accountDetails);
        login.insert("remote_manage_websock_server", "yes");
        return PropertyList::writeFile(accountDetails, login);
    }
    // The profile's WebSocket-flow session of user, switched off (it opens
    // no socket), driven by the test; none when it could not be set up.
    std::shared_ptr<ConnectedChannels> switchedOffWebSocketSession(const QString &user) const
    {
        if (!signInForWebSocketFlow(user))
            return nullptr;
        QVariantMap p = params();
        p.insert("userName", user);
        p.insert("disableState", true);
        auto session = std::make_shared<ConnectedChannels>();
        session->setParams(p, false);
        if (session->shouldFollowPollingFlow())
            return nullptr;
        // Registered under the profile, since RemoteAccess and RemoteDashboardLogs look the
        // session up there. The registry shares ownership with the caller.
        UserDS::userDsObject()->addConnChannel(session, kProfile);
        return session;
    }
    // A session whose steps the test drives.
    std::unique_ptr<ConnectedChannels> manualSession(qint64 secondsAgo = 0) const
    {
        auto session = std::make_unique<ConnectedChannels>();
        session->setParams(params(secondsAgo), false);
        return session;
    }
    ChannelParams browserParams(const QString &bid) const
    {
        return ChannelParams::forBrowser(kUser, kProfile, "127.0.0.1", QString::number(console.port), mid, "host", bid,
                                         "127.0.0.1");
    }
    // A browser's channel is named by lower-case account, machine id, profile, browser id and
    // suffix, in that order without separators: for "b1" and "_req" it ends in "rmprofileb1_req".
    QString channel(const QString &bid, const QString &suffix) const
    {
        return kUser.toLower() + mid + kProfile + bid + suffix;
    }
    // The profile's session with two browsers watching this machine: their
    // progress channels.
    QList<std::shared_ptr<ProgressChannel>> sessionWithTwoBrowsers() const
    {
        // After the return the registry of UserDS is what keeps the session alive, so the channels
        // stay connected to a session that RemoteDashboardLogs can find by its profile.
        auto owned = std::make_shared<ConnectedChannels>();
        owned->setParams(params(), false);
        UserDS::userDsObject()->addConnChannel(owned, kProfile);
        // The list is shared with the factory, which the session keeps beyond this function. A
        // local list captured by reference would be gone if another browser appeared later.
        auto channels = std::make_shared<QList<std::shared_ptr<ProgressChannel>>>();
        owned->setOperationFactory([this, channels](ConnectedChannels &, const QString &bid) {
            *channels << std::make_shared<ProgressChannel>(browserParams(bid));
            return QList<std::shared_ptr<ChannelReadWriteOperation>>{channels->last()};
        });
        // The entries carry the session's own server time, so their age is 0, and the stage of
        // this machine and profile. Both are needed for the factory to be called.
        const qint64 s = owned->decodedServerTime().left(10).toLongLong();
        owned->setMachineListWithJSONData(QJsonArray{QJsonObject{{"bid", "b1"}, {"time", s}, {"stage", mid + kProfile}},
                                                     QJsonObject{{"bid", "b2"}, {"time", s}, {"stage", mid + kProfile}}},
                                          owned->decodedServerTime());
        return *channels;
    }

    TestRoot root;
    ConsoleStandin console;
    RecordingOperations operations;
    QString mid;
};

TEST_F(RemoteSession, RegistrationSendsItsFieldsInOrderAndANicknameCannotAddFields)
{
    const QString home = root.file("/home/" + kProfile);
    ASSERT_TRUE(QDir().mkpath(home + "/.local/share/Solvane"));
    // Copied into the form unescaped, this name would set st and cname a second time.
    const QString nick = QStringLiteral("Ann's Mac&st=1&cname=evil");
    // The nickname is filed under the account name, in a map of its own for each account.
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/MultiplePCState.plist",
                                        QVariantMap{{kUser, QVariantMap{{"MultipleMacFolderName", nick}}}}));
    // The start registers the machine.
    auto session = manualSession();
    const QJsonArray registrations = QJsonDocument::fromJson(console.registrations()).array();
    ASSERT_EQ(registrations.size(), 1);
    const QJsonObject fields = registrations.first().toObject();
    EXPECT_EQ(fields.value("cname").toString(), "ann@example.com");
    EXPECT_EQ(fields.value("aname").toString(), "ann@example.com");
    EXPECT_EQ(fields.value("pname").toString(), kProfile);
    EXPECT_EQ(fields.value("mid").toString(), mid);
    EXPECT_EQ(fields.value("ver").toString(), "vorn004");
    EXPECT_EQ(fields.value("nname").toString(), nick);
    EXPECT_EQ(fields.value("type").toString(), "mac");
    EXPECT_EQ(fields.value("ct").toString(), "0");
    // The ten fields are the ones listed in the loop below; one more means that a part of the
    // nickname was taken for a field.
    EXPECT_EQ(fields.keys().size(), 10) << "a field came from the nickname";
    // In that order.
    const QByteArray raw = console.registrations();
    qsizetype at = -1;
    for (const char *name : {"cname", "aname", "pname", "mid", "ver", "hname", "nname", "type", "st", "ct"}) {
        const qsizetype next = raw.indexOf(QByteArray("\"") + name + "\":");
        EXPECT_GT(next, at) << name;
        at = next;
    }
}

TEST_F(RemoteSession, TheTickerAdvancesTheServerTimeAndARefusedTokenFetchesANewOne)
{
    // A token 1000 seconds behind the stand-in's clock is refused.
    writeStandinAccount(root.path(), kProfile, "store1.example", kUser.toLower(), "secret-pw");
    // The session takes its server time from the params, so it starts with a time the console will
    // refuse. The account written before it is what a new time can be fetched with.
    auto session = manualSession(1000);
    const qint64 start = session->decodedServerTime().toLongLong();
    // One tick adds 10 seconds to the server time without asking the server.
    session->tempServerTime();
    EXPECT_EQ(session->decodedServerTime().toLongLong(), start + 10);

    int failures = 0;
    // The refused poll raises the counter and fetches a new time in the same pass, but only puts
    // it aside.
    session->monitorPass(&failures);
    EXPECT_EQ(failures, 1);
    // The new time takes effect at the next tick.
    EXPECT_EQ(session->decodedServerTime().toLongLong(), start + 10);
    session->tempServerTime();
    // The tick takes over the fetched time and then adds its own 10 seconds, so the expected value
    // is now + 10. The tolerance of 5 covers the seconds that pass while the test runs.
    EXPECT_NEAR(double(session->decodedServerTime().toLongLong()), double(QDateTime::currentSecsSinceEpoch() + 10), 5.0);
    session->monitorPass(&failures);
    EXPECT_EQ(failures, 1) << "the new token was refused too";
}

// While a console watches, the log list is queued when the day logs
// changed in the last 10 seconds, and when there are none (the console is
// told the list is empty), whether the folder is empty or not made yet.
TEST_F(RemoteSession, TheLogWatchQueuesTheListForNewOrNoDayLogs)
{
    auto session = manualSession();
    const QString logs = "/home/" + kProfile + "/.local/share/Solvane/SessionLogsNew/LOGXML";
    root.makeDir("/home/" + kProfile + "/.local/share/Solvane");
    // Empties the queue and counts the "Log" updates in it. Because it takes everything out, every
    // call also sets the queue back for the next step.
    const auto queued = [&] {
        qsizetype logsQueued = 0;
        while (const std::optional<StoreUpdate> u = session->requestQueue().take())
            logsQueued += u->type == "Log";
        return logsQueued;
    };
    // Drops what the start of the session queued, so that the first count belongs to the watch
    // alone.
    queued();
    session->watchForLogChangesInPastHour(false);
    EXPECT_EQ(queued(), 1) << "no folder yet";
    root.makeDir(logs);
    session->watchForLogChangesInPastHour(false);
    EXPECT_EQ(queued(), 1) << "an empty folder";
    root.writeFile(logs + "/old.xml", "<records/>");
    // 60 seconds is well outside the window of 10. The time has to be set on the file, since a
    // file just written would count as a change.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-60);
    QFile file(root.file(logs + "/old.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.setFileTime(old, QFileDevice::FileModificationTime));
    file.close();
    session->watchForLogChangesInPastHour(false);
    EXPECT_EQ(queued(), 0) << "nothing changed";
    // The old log is still in the folder; one recent file beside it is enough to queue the list,
    // and it is queued once.
    root.writeFile(logs + "/new.xml", "<records/>");
    session->watchForLogChangesInPastHour(false);
    EXPECT_EQ(queued(), 1) << "a day log just written";
}

// A browser poll's device list may need a removal at the channel server,
// which can take as long as the server takes to answer: neither the
// session's next poll nor another account's session waits for it.
TEST_F(RemoteSession, ADeviceRemovalHoldsNeitherItsSessionsPollNorAnotherSession)
{
    // Two sessions with different accounts and profiles, both driven by hand. If either poll
    // waited for the held removal, the monitorPass calls below would not return in this single
    // thread.
    auto a = manualSession();
    QVariantMap other = params();
    other.insert("userName", "bob@example.com");
    other.insert("profileName", "bobprof");
    auto b = std::make_unique<ConnectedChannels>();
    b->setParams(other, false);
    QStringList madeForB;
    b->setOperationFactory([&](ConnectedChannels &, const QString &bid) {
        madeForB << bid;
        return QList<std::shared_ptr<ChannelReadWriteOperation>>{};
    });
    const auto held = [&] { return console.call("GET", "/test/console/holdremovals", {}).toInt(); };
    console.call("POST", "/test/console/holdremovals", QUrlQuery{{"on", "1"}});
    const QString channelA = kUser.toLower() + "_browser";
    // An entry of another device, older than two days: removed.
    QUrlQuery q;
    q.addQueryItem("cname", QString::fromLatin1(QUrl::toPercentEncoding(channelA)));
    // One minute past the limit, so the entry counts as stale without depending on the exact
    // second.
    const qint64 old = QDateTime::currentSecsSinceEpoch() - DeviceInformation::kStaleSeconds - 60;
    console.call("POST", "/test/console/device", q,
                 QJsonDocument(QJsonObject{{"did", "sv4dold-devx7q2"}, {"dtime", QString::number(old)},
                                           {"pname", "p"}, {"mid", "m"}})
                     .toJson(QJsonDocument::Compact));
    // Gives the second session something to find: its poll has to get as far as starting
    // operations for this browser.
    console.browser("bob@example.com_browser", "b1", mid + "bobprof");

    int failuresA = 0, failuresB = 0;
    a->monitorPass(&failuresA);
    // The removal arrives after monitorPass has come back, so it is sent from elsewhere and has to
    // be waited for.
    ASSERT_TRUE(waitFor([&] { return held() == 1; }, 60000)) << "the removal was not sent, or its poll waited for it";
    EXPECT_TRUE(a->isDeviceListPending());
    // Both polls run while the removal is still unanswered. They return here, and session b also
    // gets its browser.
    a->monitorPass(&failuresA);
    b->monitorPass(&failuresB);
    EXPECT_EQ(madeForB, QStringList{"b1"});
    EXPECT_EQ(held(), 1) << "a poll waited for the removal";

    // Letting the removal go must clear the pending state; until then the session reports its
    // device list as being worked on.
    console.call("POST", "/test/console/holdremovals", QUrlQuery{{"on", "0"}});
    ASSERT_TRUE(waitFor([&] { return !a->isDeviceListPending(); }, 60000));
    const QStringList removals = console.received(channelA).filter("did=sv4dold-devx7q2");
    // Two polls saw the stale device, yet one removal was sent: while a list is pending the same
    // entry is not removed again.
    ASSERT_EQ(removals.size(), 1) << removals.join("\n").toStdString();
    EXPECT_TRUE(removals.first().contains("rm=1"));
}

TEST_F(RemoteSession, BrowserEntriesStartOperationsOnceAndStaleOnesAreRemoved)
{
    auto session = manualSession();
    QStringList made;
    // The factory stands in for the making of the real channels and notes each browser it is asked
    // for, so a second start for the same browser shows as a longer list.
    session->setOperationFactory([&](ConnectedChannels &, const QString &bid) {
        made << bid;
        return QList<std::shared_ptr<ChannelReadWriteOperation>>{std::make_shared<ChannelReadWriteOperation>(browserParams(bid))};
    });
    const qint64 s = session->decodedServerTime().left(10).toLongLong();
    const QString own = mid + kProfile;
    const auto entry = [](const QString &bid, qint64 time, const QString &stage) {
        return QJsonObject{{"bid", bid}, {"time", time}, {"stage", stage}};
    };
    // An entry lives for less than 300 seconds: b1 at 299 is still started, and further down the
    // same browser at 300 is removed.
    session->setMachineListWithJSONData(QJsonArray{entry("b1", s - 299, own), entry("b2", s, own)},
                                        session->decodedServerTime());
    EXPECT_EQ(made, QStringList({"b1", "b2"}));
    EXPECT_TRUE(session->timeMacActive());
    // The entry is newer than before but the browser id is known, so the session keeps the
    // operations it has.
    session->setMachineListWithJSONData(QJsonArray{entry("b1", s, own)}, session->decodedServerTime());
    EXPECT_EQ(made.size(), 2) << "a known browser started its operations again";
    // Another stage starts the alive time but no operations.
    session->setMachineListWithJSONData(QJsonArray{entry("b3", s, "elsewhere")}, session->decodedServerTime());
    EXPECT_EQ(made.size(), 2);
    EXPECT_EQ(session->connectedBrowsersList(), QStringList({"b1", "b2"}));
    // The same stamp 300 seconds old: both go, in one removal.
    const auto operations = session->channelOperations();
    ASSERT_EQ(operations.size(), 2);
    session->setMachineListWithJSONData(QJsonArray{entry("b1", s - 300, own), entry("b2", s - 301, own)},
                                        session->decodedServerTime());
    EXPECT_TRUE(session->connectedBrowsersList().isEmpty());
    EXPECT_TRUE(session->channelOperations().isEmpty());
    for (const auto &op : operations)
        EXPECT_TRUE(op->stopOperation());
    const QStringList told = console.received(kUser.toLower() + "_browser");
    // "In one removal" refers to the call: the server is still told once for each browser, in the
    // order of the list.
    ASSERT_EQ(told.size(), 2) << told.join('\n').toStdString();
    EXPECT_TRUE(told.at(0).contains("bid=b1") && told.at(0).contains("rm=1") && told.at(0).contains("stage=" + own));
    EXPECT_TRUE(told.at(1).contains("bid=b2") && told.at(1).contains("rm=1"));
    // Each started browser's progress view was told to stop, before and
    // after its operations started: Backup and Restore, twice.
    const QStringList progress = console.received(channel("b1", "_progress"));
    EXPECT_EQ(progress.filter("?fullstop").size(), 4);
    EXPECT_EQ(progress.filter("opType=\"Restore\"").size(), 2);
}

TEST_F(RemoteSession, TheArrayFormOfTheBrowserListFollowsTheSameRules)
{
    auto session = manualSession();
    QStringList made;
    session->setOperationFactory([&](ConnectedChannels &, const QString &bid) {
        made << bid;
        return QList<std::shared_ptr<ChannelReadWriteOperation>>{std::make_shared<ChannelReadWriteOperation>(browserParams(bid))};
    });
    const QString time = session->decodedServerTime();
    const qint64 s = time.left(10).toLongLong();
    // Two empty entries change nothing.
    session->setMachineListWithJSONDataForHavrel(QJsonObject{{"content", "###"}}, time);
    EXPECT_TRUE(made.isEmpty());
    // Each entry is encoded on its own and the separator is added afterwards, so "###" stays
    // readable between the encoded parts.
    const auto entry = [&](const QString &bid, qint64 at) {
        return urlEncode::encodePerRequirement(
            QStringLiteral("<item browserid=\"%1\" time=\"%2\" stage=\"%3\"/>").arg(bid).arg(at).arg(mid + kProfile));
    };
    // Ages of 0 and 10 seconds, both fresh, so both browsers start in the order of the list.
    session->setMachineListWithJSONDataForHavrel(QJsonObject{{"730c560e", entry("b1", s) + "###" + entry("b2", s - 10)}}, time);
    EXPECT_EQ(made, QStringList({"b1", "b2"}));
    // A stale one is cleared from the list channel.
    session->setMachineListWithJSONDataForHavrel(QJsonObject{{"content", entry("b1", s - 300)}}, time);
    EXPECT_EQ(session->connectedBrowsersList(), QStringList{"b2"});
    // The array form is cleared as a whole with one word on "_browsers", where the object form
    // sends a removal for each browser to "_browser".
    EXPECT_EQ(console.received(kUser.toLower() + "_browsers"), QStringList{"clear"});
}

TEST_F(RemoteSession, TheRequestChannelRunsARepeatedRequestOnce)
{
    // Overrides just the handler of the settings command, so that the polling, decoding and
    // sequence check of RequestChannel run as they are.
    struct Counting : RequestChannel {
        using RequestChannel::RequestChannel;
        void settingsParseData(const QVariant &data) override { seen << data.toString(); }
        QStringList seen;
    };
    auto session = manualSession();
    Counting request(browserParams("b1"));
    // The channel works for a session and is given it before the first poll; the tests of the
    // other channel classes do the same.
    request.setConnectedChannelDelegates(session.get());
    const QString command = QStringLiteral("<item channel=\"settings\" name=\"x\"/>");
    // The same command with the same sequence, 7, as a console sends it that is not sure of the
    // first delivery.
    console.send(channel("b1", "_req"), command, 7);
    console.send(channel("b1", "_req"), command, 7);
    // One poll fetches one message. The second poll does get the repeat, but its sequence equals
    // the one already handled, so the handler is not called again and the sequence stays at 7.
    request.pollOnce();
    request.pollOnce();
    EXPECT_EQ(request.seen, QStringList{command});
    EXPECT_EQ(request.sequence(), 7);
}

TEST_F(RemoteSession, TheWebsockChannelSendsItsAnswerWithTheNextRequest)
{
    auto session = manualSession();
    WebSockChannel websock(browserParams("b1"));
    websock.setConnectedChannelDelegates(session.get());
    console.send(channel("b1", "_websock"), "<item channel=\"info\" cmd=\"getsystime\"/>");
    // The return value is the wait in milliseconds before the next poll; 0 means ask again at
    // once. The backoff test below shows the other values.
    EXPECT_EQ(websock.pollOnce(), 0);
    EXPECT_EQ(websock.operationType(), "websock");
    // The answer is only held at this point: the poll that brought the command has ended, and a
    // long poll has no way back except the next request.
    const QString answer = websock.responseString();
    EXPECT_FALSE(answer.isEmpty());
    // The answer leaves with the next request, which is answered with an
    // acknowledgement: the one after goes to "websockr" with the same body.
    const LongPoll::Fields body = websock.nextFields();
    EXPECT_EQ(websock.pollOnce(), 0);
    EXPECT_EQ(console.received(channel("b1", "_websock")), QStringList{answer});
    EXPECT_EQ(websock.operationType(), "websockr");
    EXPECT_EQ(websock.nextFields(), body);
    // A command without an answer: "websockr" with the plain poll body.
    console.send(channel("b1", "_websock"), "<item channel=\"restore\" cmd=\"setpath\" path=\"/x\"/>");
    websock.pollOnce();
    EXPECT_EQ(websock.operationType(), "websockr");
    EXPECT_EQ(websock.nextFields(),
              LongPoll::Fields({{"cname", channel("b1", "_websock")}, {"seq", "1"}}));
}

TEST_F(RemoteSession, TheWebsockChannelBacksOffWhileTheServerRefusesAndNotAfter)
{
    auto session = manualSession();
    // The channel keeps the port it was built with, so the console has to come back on the same
    // one.
    const quint16 port = console.port;
    WebSockChannel websock(browserParams("b1"));
    websock.setConnectedChannelDelegates(session.get());
    console.stop();
    std::vector<qint64> waits;
    // The wait doubles with each failure from 1000 and stops growing at 30000: the sixth would be
    // 32000 and is cut, and the seventh stays there. The test reads the waits without sleeping
    // them.
    for (int i = 0; i < 7; ++i)
        waits.push_back(websock.pollOnce());
    EXPECT_EQ(waits, (std::vector<qint64>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_EQ(websock.operationType(), "websockr");
    ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path(), port));
    // One success clears the count of failures; the wait does not step down through the series.
    EXPECT_EQ(websock.pollOnce(), 0) << "a call that worked asks again at once";
}

TEST_F(RemoteSession, TheProgressChannelPushesOneRecordPerPassAndStartsTheConsolesBackup)
{
    auto session = manualSession();
    ProgressChannel progress(browserParams("b1"));
    progress.setConnectedChannelDelegates(session.get());
    // Queued before the first poll, so the passes below find three records waiting.
    for (const char *r : {"<item n=\"1\"/>", "<item n=\"2\"/>", "<item n=\"3\"/>"})
        progress.appendRecord(QLatin1String(r));
    QStringList operationsUsed;
    // The type is noted before each poll, as what the pass is about to do. The first pass still
    // subscribes even though records are waiting; then each push takes one record, and the empty
    // queue brings the channel back to "sub". That makes five notes for four passes.
    for (int pass = 0; pass < 4; ++pass) {
        operationsUsed << progress.operationType();
        progress.pollOnce();
    }
    operationsUsed << progress.operationType();
    EXPECT_EQ(operationsUsed, QStringList({"sub", "push", "push", "push", "sub"}));
    EXPECT_EQ(console.received(channel("b1", "_progress")),
              QStringList({"<item n=\"1\"/>", "<item n=\"2\"/>", "<item n=\"3\"/>"}));

    const QString mine = QStringLiteral("<item backupsetname=\"Default BackupSet_%1\"/>").arg(kProfile);
    // The same start command twice with sequence 5, and then one that names another profile's
    // backup set. Only the first may start a backup: the second is a repeat and the third is not
    // for this profile.
    console.send(channel("b1", "_progress"), mine, 5);
    console.send(channel("b1", "_progress"), mine, 5);
    console.send(channel("b1", "_progress"), "<item backupsetname=\"Default BackupSet_someoneelse\"/>");
    // Three messages need three polls, since a subscription returns one at a time.
    for (int pass = 0; pass < 3; ++pass)
        progress.pollOnce();
    const QList<QVariantMap> requests = operations.requests();
    ASSERT_EQ(requests.size(), 1);
    // All four codes are 0: a start of the online backup, as the console's button asks for it.
    // What marks it as coming from the console is isRemoteAction.
    EXPECT_EQ(requests.first().value("actionType").toInt(), 0);
    EXPECT_EQ(requests.first().value("operationType").toInt(), 0);
    EXPECT_EQ(requests.first().value("operationDetailedType").toInt(), 0);
    EXPECT_EQ(requests.first().value("operationStartType").toInt(), 0);
    EXPECT_EQ(requests.first().value("profileName").toString(), kProfile);
    EXPECT_TRUE(requests.first().value("operationData").toMap().value("isRemoteAction").toBool());
}

// The threads of the process that carry its own name: the main thread and
// every std::thread (Qt names its own threads).
int plainThreads()
{
    // On Linux this file holds the name of the process's main thread, and a new thread inherits
    // the name of the one that made it. That is why a std::thread can be told from a thread that
    // Qt has renamed.
    QFile self(QStringLiteral("/proc/self/comm"));
    const QByteArray name = self.open(QIODevice::ReadOnly) ? self.readAll().trimmed() : QByteArray();
    int count = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        // A thread may end between the listing and this line. Its file then fails to open and it
        // is not counted.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

TEST_F(RemoteSession, EveryThreadOfASessionEndsWithIt)
{
    // Counted before the session exists, so threads that other parts of the process already run do
    // not matter.
    const int before = plainThreads();
    {
        auto session = std::make_shared<ConnectedChannels>();
        // Without the false of manualSession, setParams starts the threads of the session itself.
        session->setParams(params());
        console.browser(kUser.toLower() + "_browser", "b1", mid + kProfile);
        // Ticker, monitor, alive time and three channels.
        EXPECT_TRUE(waitFor([&] { return plainThreads() >= before + 6; }, 30000)) << plainThreads();
        // The count after the block is compared without waiting, so the threads must be finished
        // by the time the session is destroyed, not merely told to stop.
        session->setStopOperation(true);
    }
    EXPECT_EQ(plainThreads(), before);
}

TEST_F(RemoteSession, AnAdministratorsChannelEndsWithTheLastSessionOfItsSubAccounts)
{
    const QString parent = QStringLiteral("boss@example.com");
    const QString second = QStringLiteral("rmsecond");
    const QString otherSub = QStringLiteral("bob@example.com");
    writeStandinAccount(root.path(), kProfile, "store1.example", kUser.toLower(), "secret-pw");
    const QString folder = root.file("/home/" + kProfile + "/.local/share/Solvane");
    // The administrator's channel needs a business token, and the sub-account's login details here
    // are what it is asked for with.
    ASSERT_TRUE(PropertyList::writeFile(folder + "/LastUserLoginDetails.plist",
                                        QVariantMap{{"Username", kUser},
                                                    {"Password", HavrelExtension::encryptedString("secret-pw")},
                                                    {"remote_manage_server_https", "127.0.0.1"}}));
    // Taken before the first session, so that at the end both sessions and the administrator's
    // channel must have left nothing running.
    const int before = plainThreads();
    auto first = std::make_shared<ConnectedChannels>();
    first->setParams(params(), false);
    UserDS::userDsObject()->addConnChannel(first, kProfile);
    AdminConsoleChannels::startForSession(*first, parent);
    // Held weakly: the registry's reference is the last one.
    const std::weak_ptr<AdminConsoleChannel> channel = AdminConsoleChannels::channelFor(parent);
    ASSERT_FALSE(channel.expired()) << "no business token from the stand-in";
    // Its poll, ticker and registration threads.
    EXPECT_TRUE(waitFor([&] { return plainThreads() >= before + 3; }, 10000)) << plainThreads();

    // Another sub-account of the same administrator still has a session.
    QVariantMap otherParams = params();
    otherParams.insert("userName", otherSub);
    otherParams.insert("profileName", second);
    auto other = std::make_shared<ConnectedChannels>();
    other->setParams(otherParams, false);
    UserDS::userDsObject()->addConnChannel(other, second);
    // Links the second account and profile to the same parent. Without this entry the end of the
    // first session would look like the end of the last one.
    UserDS::userDsObject()->addSubaccountName(otherSub, second, parent);
    // Stops one of two sub-accounts. The channel stays, and it has not been told to stop either.
    first->setStopOperation(true);
    ASSERT_FALSE(channel.expired());
    EXPECT_FALSE(channel.lock()->stopOperation());

    // With the last session gone the registry gives up its reference, the object is destroyed and
    // its threads end before setStopOperation returns.
    other->setStopOperation(true);
    EXPECT_FALSE(AdminConsoleChannels::channelFor(parent));
    EXPECT_TRUE(channel.expired());
    EXPECT_EQ(plainThreads(), before);
    // The entry sits in the process-wide UserDS and would still tie the accounts to this parent in
    // later tests.
    UserDS::userDsObject()->removeAdminUser(parent);
}

// The daily account call of a business account whose session stays (its
// server did not move) starts the administrator's channel when none runs,
// and leaves a running one on the same server alone.
TEST_F(RemoteSession, TheDailyCallStartsTheAdministratorsChannelWhenNoneRuns)
{
    const QString parent = QStringLiteral("dailyboss@example.com");
    // The daily call looks at the profile's sign-in, so the parent account has to be written there
    // as well as given in the info below.
    ASSERT_TRUE(signInAtProfile({{"ParentAccount", parent}, {"isZOZ", true}}));
    // Makes validateUser answer yes. With the default answer the account would not be taken for a
    // business one.
    operations.business = true;
    auto session = std::make_shared<ConnectedChannels>();
    session->setParams(params(), false);
    UserDS::userDsObject()->addConnChannel(session, kProfile);
    // Names the same server that the session was started with, so this is the case in which the
    // session is kept.
    const QVariantMap info{{"SolvaneUsername", kUser}, {"remote_manage_server_https", "127.0.0.1"}, {"ParentAccount", parent}};
    RemoteAccess::shared()->checkForRemoteManageIpChangeWithUserInfo(info, kProfile);
    // The channel is started on another thread, hence the wait and not a direct check.
    EXPECT_TRUE(waitFor([&] { return bool(AdminConsoleChannels::channelFor(parent)); }, 30000))
        << "no administrator's channel started";
    const auto trace = [&] {
        QFile file(root.file("/var/log/solvane/RemoteTrace.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The whole trace line, so that a count of 1 means one start for exactly this account, profile
    // and parent.
    const QByteArray started = "Creating Admin channel from Reset Method for user " + kUser.toUtf8() + " profile " + kProfile.toUtf8()
                               + " parentAccount " + parent.toUtf8() + "\n";
    EXPECT_EQ(trace().count(started), 1);
    // The same call again: the channel runs on that server, nothing new.
    const std::shared_ptr<AdminConsoleChannel> channel = AdminConsoleChannels::channelFor(parent);
    // The second call has to leave the count of starts at 1 and hand back the same object: a
    // replaced channel would have another address even if the trace said nothing.
    RemoteAccess::shared()->checkForRemoteManageIpChangeWithUserInfo(info, kProfile);
    EXPECT_EQ(trace().count(started), 1);
    EXPECT_EQ(AdminConsoleChannels::channelFor(parent), channel);
    EXPECT_EQ(UserDS::userDsObject()->connChannelForProfile(kProfile), session) << "the session was replaced";
    operations.business = false;
    // The session is stopped before the registry is emptied, so that the administrator's channel
    // ends with its last session, and the parent's entry goes last.
    session->setStopOperation(true);
    UserDS::userDsObject()->removeALLConnectedChannels();
    UserDS::userDsObject()->removeAdminUser(parent);
}

// After the network returns, a running administrator channel pulls its
// parent's whole text again for every sub-account profile.
TEST_F(RemoteSession, AfterTheNetworkReturnsTheAdministratorsCurrentTextIsPulledAgain)
{
    const QString parent = QStringLiteral("boss@example.com");
    ASSERT_TRUE(signInAtProfile());
    const QString folder = root.file("/home/" + kProfile + "/.local/share/Solvane");
    auto session = std::make_shared<ConnectedChannels>();
    session->setParams(params(), false);
    UserDS::userDsObject()->addConnChannel(session, kProfile);
    AdminConsoleChannels::startForSession(*session, parent);
    ASSERT_TRUE(AdminConsoleChannels::channelFor(parent)) << "no business token from the stand-in";
    // The file the propagated lock ends up in. Its folder is made here, since the account has not
    // been used in this root before.
    const QString locks = folder + "/Accounts/" + kUser + "/LockDetails.plist";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(locks).path()));
    // The starting state: the lock must come from the pull and not from what the setup wrote.
    EXPECT_FALSE(PropertyList::readDictionary(locks).value("chk_update").toBool());

    // Put on the parent's channel after the administrator's channel was started. The text names
    // the sub-account, and its lock value turns chk_update on.
    console.sendFile(parent + "_master_prop_serv_grp",
                     ConsoleStandin::adminText({"<Admin><User id=\"" + kUser + "\"><lock value=\"0000010\"/></User></Admin>"}));
    // The pull is finished when the call returns, so the file is read straight away.
    RemoteAccess::shared()->pullPropagatedDataNow();
    EXPECT_TRUE(PropertyList::readDictionary(locks).value("chk_update").toBool()) << PropertyList::readDictionary(locks).keys().join(',').toStdString();
    session->setStopOperation(true);
    EXPECT_FALSE(AdminConsoleChannels::channelFor(parent));
    UserDS::userDsObject()->removeAdminUser(parent);
}

// A server time the console refuses is renewed from the sub-account's
// sign-in, and the next poll is accepted.
TEST_F(RemoteSession, AnAdministratorChannelWhoseServerTimeIsRefusedAsksForANewOne)
{
    const QString parent = QStringLiteral("boss@example.com");
    writeStandinAccount(root.path(), kProfile, "store1.example", kUser.toLower(), "secret-pw");
    const QString folder = root.file("/home/" + kProfile + "/.local/share/Solvane");
    ASSERT_TRUE(PropertyList::writeFile(folder + "/LastUserLoginDetails.plist",
                                        QVariantMap{{"Username", kUser}, {"Password", HavrelExtension::encryptedString("secret-pw")}}));
    // The console's clock as it is, and running 1000 seconds ahead of this
    // computer's: the new time is the console's.
    for (const qint64 offset : {0, 1000}) {
        SCOPED_TRACE(offset);
        console.clock(offset);
        // Made directly and not through the registry, so no threads run and each poll is a call of
        // the test. The browser id is empty because this channel belongs to no browser.
        AdminConsoleChannel channel(browserParams(QString()), parent);
        // These two functions replace the lookup of sub-accounts and profiles, so the channel
        // finds a sign-in to renew from without any session being registered.
        channel.subAccounts = [&](const QString &) { return QStringList{kUser}; };
        channel.profilesOf = [&](const QString &) { return QStringList{kProfile}; };
        channel.adminPropagationServerTime(token(7200));
        // The age as the console sees it: local time plus the offset, minus the channel's server
        // time. The old token is 7200 or 8200 seconds old, above the 7000 checked next.
        const auto age = [&] {
            return QDateTime::currentSecsSinceEpoch() + offset - urlEncode::decrtyptServerTime(channel.serverTime()).toDouble();
        };
        EXPECT_GT(age(), 7000);
        channel.pollOnce();
        // The refusal is counted once, and the renewal takes place within the same poll. The
        // second poll leaves the count at 1, which shows that the new time was accepted.
        EXPECT_EQ(channel.authFailures(), 1);
        EXPECT_LT(std::abs(age()), 60) << "no new server time";
        channel.pollOnce();
        EXPECT_EQ(channel.authFailures(), 1) << "the new server time was refused too";
    }
}

TEST_F(RemoteSession, TheDaemonStartWalkGoesOnPastAProfileThatHasASession)
{
    writeStandinAccount(root.path(), kProfile, "store1.example", kUser.toLower(), "secret-pw");
    const QString second = QStringLiteral("rmsecond");
    // Both profiles are given the same account and sign-in, so the walk has the same reason to
    // start a session at each; the difference is the session already there.
    for (const QString &profile : {kProfile, second}) {
        const QString folder = root.file("/home/" + profile + "/.local/share/Solvane");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(PropertyList::writeFile(folder + "/LastUserLoginDetails.plist",
                                            QVariantMap{{"isZOZ", true},
                                                        {"Username", kUser},
                                                        {"Password", HavrelExtension::encryptedString("secret-pw")},
                                                        {"remote_manage_server_https", "127.0.0.1"}}));
    }
    operations.mProfiles = {kProfile, second};
    auto existing = std::make_shared<ConnectedChannels>();
    existing->setParams(params(), false);
    // The first profile in the list is the one with a session. A walk that stopped at it would
    // never reach the second.
    UserDS::userDsObject()->addConnChannel(existing, kProfile);
    RemoteAccess::shared()->walkProfiles(false);
    EXPECT_EQ(UserDS::userDsObject()->connChannelForProfile(kProfile), existing) << "the first profile's session was replaced";
    // The registry hands out a more general type, so the session is cast back to read its server
    // time and state.
    const auto made = std::dynamic_pointer_cast<ConnectedChannels>(UserDS::userDsObject()->connChannelForProfile(second));
    ASSERT_TRUE(made) << "the walk ended at the first profile";
    EXPECT_FALSE(made->serverTime().isEmpty());
    EXPECT_FALSE(made->disableState()) << "an account-status channel with nothing on it means enabled";
}

TEST_F(RemoteSession, ADisableAndBlockCommandEndsTheChannelsAndBlocksTheProfile)
{
    const QString lastLogin = root.file("/home/" + kProfile + "/.local/share/Solvane/LastUserLoginDetails.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lastLogin).path()));
    // RememberDetails starts at 1 so that its change to 0 at the end can be put down to the block.
    ASSERT_TRUE(PropertyList::writeFile(lastLogin, QVariantMap{{"Username", kUser}, {"RememberDetails", 1}}));
    // The profile's application trusts this machine for the account.
    root.makeDir("/var/lib/solvane");
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/MachineInfo.plist"), QVariantMap{{"machineId", "mid/A+1"}}));
    // Read again, since the value from SetUp was taken before MachineInfo.plist was written. The
    // stage of the browser entry below is made from it and has to match the session's own.
    mid = HVUtility::machineIDForRemoteMange();
    const QString record = trustArchiveIn(root.file("/home/" + kProfile), kUser);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(record).path()));
    QFile seeded(record);
    ASSERT_TRUE(seeded.open(QIODevice::WriteOnly));
    // The archive is an optional, so it is checked here before the next line dereferences it.
    ASSERT_TRUE(DeviceTrust::olderFormArchive(kUser, 1));
    seeded.write(*DeviceTrust::olderFormArchive(kUser, 1));
    seeded.close();
    // Reads the seeded trust back first. Without this, a record in the wrong place would make the
    // final "0" meaningless.
    ASSERT_EQ(olderTrustEntry(record, kUser), "1");
    auto session = manualSession();
    session->setOperationFactory([&](ConnectedChannels &, const QString &bid) {
        return QList<std::shared_ptr<ChannelReadWriteOperation>>{std::make_shared<RequestChannel>(browserParams(bid))};
    });
    session->setMachineListWithJSONData(
        QJsonArray{QJsonObject{{"bid", "b1"}, {"time", session->decodedServerTime().left(10).toLongLong()}, {"stage", mid + kProfile}}},
        session->decodedServerTime());
    // Kept by the test, because the command empties the session's list and the channel's stop flag
    // is checked after that.
    const auto operations = session->channelOperations();
    ASSERT_EQ(operations.size(), 1);
    // Given to the channel directly, without a poll. One command with both flags has to stop the
    // channel, switch the session off, forget the browsers and block the profile.
    operations.first()->parseData(QStringLiteral("<item channel=\"startstop\" disable=\"1\" block=\"1\"/>"));
    EXPECT_TRUE(operations.first()->stopOperation());
    EXPECT_TRUE(session->disableState());
    EXPECT_FALSE(session->timeMacActive());
    EXPECT_TRUE(session->channelOperations().isEmpty());
    EXPECT_TRUE(session->connectedBrowsersList().isEmpty());
    EXPECT_TRUE(UserDS::userDsObject()->isProfileBlocked(kProfile));
    EXPECT_EQ(PropertyList::readDictionary(lastLogin).value("RememberDetails").toInt(), 0);
    // A blocked machine is trusted no more, in the record the profile reads;
    // the daemon's own home holds none.
    EXPECT_EQ(olderTrustEntry(record, kUser), "0");
    EXPECT_FALSE(QFileInfo::exists(trustArchiveIn(Paths::homeFolder(Paths::currentUserName()), kUser)));
    // The block is held in the process-wide UserDS, and the next tests use the same profile name.
    UserDS::userDsObject()->blockForProfile(kProfile, false, kUser);
}

TEST_F(RemoteSession, ProgressRecordsAreThrottledAndTheFirstEmptiesOnlyTheFirstQueue)
{
    const QList<std::shared_ptr<ProgressChannel>> channels = sessionWithTwoBrowsers();
    ASSERT_EQ(channels.size(), 2);

    Timing::FakeClock clock;
    // The clock is a local object behind a global pointer, so the pointer has to be set back to
    // null before the function ends.
    Timing::setClock(&clock);
    RemoteDashboardLogs logs(RemoteOperationFacts{kUser, kProfile, CoreOperationType::OnlineBackup, CoreOperationStartType::InteractiveStartType, false});
    // Puts a "preparing" record into both browsers' queues, which the first progress record then
    // meets.
    logs.sendRemotePreparingFileList();
    const auto report = [&](const char *percentage) {
        OperationProgressDetails p;
        p.filename = QStringLiteral("/f %1").arg(QLatin1String(percentage));
        p.RemotePercentage = QLatin1String(percentage);
        logs.operationProgress(p, true);
    };
    // Traced in seconds on the fake clock: "10" at 6 is pushed; "20" at 9 comes 3 after it and is
    // dropped; "30" at 12 is 6 after the last push and goes; "25" at 18 is late enough, but lower
    // than 30, and is dropped.
    clock.advance(6000);
    report("10");
    clock.advance(3000);
    report("20");   // 3 seconds after the last push
    clock.advance(3000);
    report("30");
    clock.advance(6000);
    report("25");   // lower than the last push
    // Shortens each queued record to its file name, or to "preparing", so that the expected queues
    // can be written as short lists.
    const auto fnames = [](const ProgressChannel &channel) {
        QStringList out;
        for (const QString &record : channel.queuedRecords())
            out << (record.contains("MSG_PREP_FILE_LIST") ? QStringLiteral("preparing")
                                                          : QRegularExpression("fname=\"([^\"]*)\"").match(record).captured(1));
        return out;
    };
    // The first progress record clears the first browser's queue before it is added, and the
    // second browser keeps its "preparing" record in front. Both then receive the same two
    // records.
    EXPECT_EQ(fnames(*channels.at(0)), QStringList({"/f 10", "/f 30"}));
    EXPECT_EQ(fnames(*channels.at(1)), QStringList({"preparing", "/f 10", "/f 30"}));
    EXPECT_TRUE(logs.stopUpdatingRemoteWithPreparingFileList());
    // The end of the run replaces whatever was waiting by one stop record in each queue, so a
    // browser that polls late does not see old progress first.
    logs.operationCompleted(0, false);
    for (const auto &channel : channels) {
        ASSERT_EQ(channel->queuedRecords().size(), 1);
        EXPECT_TRUE(channel->queuedRecords().first().startsWith("<item desc=\"?stop\""));
    }
    Timing::setClock(nullptr);
}

// A paused run leaves nothing queued for the console's browsers, and no
// more preparing records follow until its progress tells them again.
TEST_F(RemoteSession, APauseEmptiesEveryProgressQueueAndEndsThePreparingRecords)
{
    const QList<std::shared_ptr<ProgressChannel>> channels = sessionWithTwoBrowsers();
    ASSERT_EQ(channels.size(), 2);

    Timing::FakeClock clock;
    Timing::setClock(&clock);
    RemoteOperationFacts facts{kUser, kProfile, CoreOperationType::OnlineBackup, CoreOperationStartType::InteractiveStartType, false};
    // This run reports by the older path; the test before this one leaves the flag at its default.
    facts.olderPath = true;
    RemoteDashboardLogs logs(facts);
    logs.sendRemotePreparingFileList();
    // Makes sure that there is something to empty, or the check after the pause would pass by
    // itself.
    for (const auto &channel : channels)
        ASSERT_FALSE(channel->queuedRecords().isEmpty());
    logs.operationPaused();
    EXPECT_TRUE(logs.stopUpdatingRemoteWithPreparingFileList());
    // Called again after the pause, this must add nothing: the flag checked above holds it back
    // until progress arrives.
    logs.sendRemotePreparingFileList();
    for (const auto &channel : channels)
        EXPECT_TRUE(channel->queuedRecords().isEmpty()) << channel->queuedRecords().join('\n').toStdString();
    clock.advance(6000);
    OperationProgressDetails p;
    p.filename = QStringLiteral("/after");
    p.RemotePercentage = QStringLiteral("40");
    logs.operationProgress(p, true);
    // After the pause progress is taken up again for both browsers, with just the one new record
    // in each queue.
    for (const auto &channel : channels)
        EXPECT_EQ(channel->queuedRecords().size(), 1);
    Timing::setClock(nullptr);
}

TEST_F(RemoteSession, OnTheSocketAPercentageOfAPartialFileListDoesNotHoldBackTheRealOne)
{
    const QString user = kUser.toLower();
    // Switched off: the session opens no socket, so each push that passes
    // the throttle leaves its "not found" line in the trace.
    const auto owned = switchedOffWebSocketSession(user);
    ASSERT_TRUE(owned);
    // Counts a line in the trace, with 0 for a trace that is not there yet. The trace grows over
    // the passes, so the loop compares differences.
    const auto count = [&](const char *line) {
        QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? int(trace.readAll().count(line)) : 0;
    };

    Timing::FakeClock clock;
    Timing::setClock(&clock);
    RemoteDashboardLogs logs(RemoteOperationFacts{user, kProfile, CoreOperationType::OnlineBackup, CoreOperationStartType::InteractiveStartType, false});
    // 60 is pushed while the list is still growing, and it must not become the mark for what
    // follows, or the real 30 would be refused. 30 then sets the mark: 20 is below it and refused,
    // 35 is above it and goes.
    const struct Report {
        const char *percentage;
        bool enumCompleted;
        bool pushed;
    } reports[] = {{"60", false, true},    // of the files listed so far
                   {"30", true, true},     // the whole list: lower, but the first real figure
                   {"20", true, false},    // lower than that: refused
                   {"35", true, true}};
    for (const Report &r : reports) {
        // 6 seconds between reports satisfies the time rule in every row, so the percentage alone
        // decides.
        clock.advance(6000);
        const int pushes = count("websockchanel not found");
        const int refusals = count("Push try 2 failed ");
        OperationProgressDetails d;
        d.RemotePercentage = QLatin1String(r.percentage);
        logs.operationProgress(d, r.enumCompleted);
        EXPECT_EQ(count("websockchanel not found"), pushes + (r.pushed ? 1 : 0)) << r.percentage;
        EXPECT_EQ(count("Push try 2 failed "), refusals + (r.pushed ? 0 : 1)) << r.percentage;
    }
    Timing::setClock(nullptr);
}

// How a run's end reaches the account's dashboard registrations: a
// backup's status (its alert only when it did not succeed), a
// sub-account's restore as its last activity, other restores nothing; and
// without a session the WebSocket flow keeps the status for the session's
// first push.
TEST_F(RemoteSession, ARunsEndIsAnnouncedToTheDashboardRegistrations)
{
    const QString user = kUser.toLower();
    ASSERT_TRUE(signInForWebSocketFlow(user));
    QList<OperationStatusNotice> notices;
    // The connection has no receiver object, so the slot runs directly in the thread that emits.
    // It writes into a local list and therefore has to be disconnected before the test ends.
    const QMetaObject::Connection heard = QObject::connect(
        UserDS::userDsObject(), &UserDS::logOperationStatus, [&](const OperationStatusNotice &n) { notices << n; });
    // A backup with status 1 gives the code "1_0" and carries the alert. Status 0 gives "0_1", and
    // the alert stays empty although announceEnd is handed the same text in each row. A restore
    // has no code, and the plain account's restore gives no notice at all.
    const struct Case {
        CoreOperationType type;
        bool subAccount;
        int status;
        const char *kind;   // "" for no notice
        const char *code;
        const char *alert;
    } cases[] = {
        {CoreOperationType::OnlineBackup, false, 1, "BackupStatus", "1_0", "the server refused"},
        {CoreOperationType::LocalBackup, false, 0, "BackupStatus", "0_1", ""},
        {CoreOperationType::OnlineRestore, true, 1, "LastActivity", "", ""},
        {CoreOperationType::LocalRestore, false, 0, "", "", ""},
    };
    const QString saved = ConnectedChannels::lastBackupStatusPath(user);
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.type));
        notices.clear();
        // Removed before each case, so that a file found afterwards was written by this case and
        // not by an earlier backup.
        QFile::remove(saved);
        RemoteOperationFacts facts{user, kProfile, c.type, CoreOperationStartType::InteractiveStartType, false};
        facts.isSubAccount = c.subAccount;
        RemoteDashboardLogs(facts).announceEnd(c.status, QStringLiteral("the server refused"));
        if (!*c.kind) {
            EXPECT_TRUE(notices.isEmpty());
            continue;
        }
        // Exactly one notice is allowed, and the ASSERT also protects the calls of first() below.
        ASSERT_EQ(notices.size(), 1);
        const QVariantMap data = notices.first().toData().toMap();
        EXPECT_EQ(data.value("Type").toString(), c.kind);
        EXPECT_EQ(data.value("UserName").toString(), user);
        EXPECT_EQ(data.value("ProfileName").toString(), kProfile);
        EXPECT_EQ(notices.first().backupStatusCode(), c.code);
        EXPECT_EQ(notices.first().backupAlert(), c.alert);
        // The backup's status waits for the session that is not there.
        QFile file(saved);
        if (QLatin1String(c.kind) == QLatin1String("BackupStatus")) {
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no saved status";
            // What is saved is a run of digits, an underscore and the code, such as "..._1_0". The
            // digits change with each run, so only their form is checked.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+_%1$").arg(c.code)).match(QString::fromUtf8(file.readAll())).hasMatch());
        } else {
            EXPECT_FALSE(file.exists());
        }
    }
    QObject::disconnect(heard);
}

// The power and network notices are traced as they come; in the WebSocket
// flow a sleep stops the session and the wake after it rebuilds it, a
// second wake does not.
TEST_F(RemoteSession, PowerAndNetworkEventsAreTracedAndAWakeAfterASleepRestartsTheSession)
{
    const QString user = kUser.toLower();
    const auto session = switchedOffWebSocketSession(user);
    ASSERT_TRUE(session);
    int restarts = 0;
    // Replaces the real restart by a counter, so the test sees that one was asked for without a
    // session being rebuilt.
    session->setRestartRemoteManage([&] { ++restarts; });
    const auto trace = [&] {
        QFile file(root.file("/var/log/solvane/RemoteTrace.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    RemoteAccess &access = *RemoteAccess::shared();
    // Reports the network as present first, which makes the next call a real change. The trace
    // line shows the new state and the one before it: "0" after "1", then the reverse.
    access.networkReachability(true);
    access.networkReachability(false);
    EXPECT_TRUE(trace().contains("networkReachability:0  self.isNetworkRechable:1 "));
    EXPECT_FALSE(session->isNetworkReachability());
    access.networkReachability(true);
    EXPECT_TRUE(trace().contains("networkReachability:1  self.isNetworkRechable:0 "));
    // Restarts are counted from here, so that whatever the network's return caused does not mix
    // with the sleep and wake below.
    const int afterNetwork = restarts;

    access.machineSleepWake(true);
    EXPECT_TRUE(trace().contains("Recieved sleep notification:willSleep "));
    // The sleep leaves the session registered but stopped, not awake and not started. The wake
    // looks for this state when it decides whether to rebuild.
    EXPECT_TRUE(session->stopOperation());
    EXPECT_FALSE(session->isMachineAwake());
    EXPECT_FALSE(session->isRemoteAccessStarted());
    access.machineSleepWake(false);
    EXPECT_TRUE(trace().contains("Recieved wake notification:didWake "));
    EXPECT_TRUE(trace().contains("Resetting server time after Machine wake notification rechability. \t\t\tUser: " + user.toUtf8()
                                 + " Profile: " + kProfile.toUtf8()));
    EXPECT_EQ(restarts, afterNetwork + 1);
    // No sleep came before this wake, so there is nothing to rebuild and the count stays.
    access.machineSleepWake(false);
    EXPECT_EQ(restarts, afterNetwork + 1) << "a second wake in a row restarted the session";
    // The propagated settings' refresh runs on the pool.
    QThreadPool::globalInstance()->waitForDone();
}

// The log of a scheduled backup skipped for an online backup of the same
// profile leaves the dashboard's status to that backup; one skipped for
// another profile's backup tells its own.
TEST_F(RemoteSession, ASkippedScheduledBackupLeavesTheStatusToTheRunningOneOfItsProfile)
{
    auto owned = std::make_shared<ConnectedChannels>();
    owned->setParams(params(), false);
    UserDS::userDsObject()->addConnChannel(owned, kProfile);
    const QString channelName = kUser.toLower() + mid + kProfile + "_bkpstatus";
    // One set of facts for both halves of the test: a scheduled online backup of this profile.
    // What changes is which profile the running backup belongs to.
    const RemoteOperationFacts skipped{kUser, kProfile, CoreOperationType::OnlineBackup,
                                       CoreOperationStartType::ScheduleStartType, true};
    // The running backup is of the same profile, so the skipped one must neither update the
    // dashboard nor send a status.
    operations.mOnlineBackupProfiles = {kProfile};
    EXPECT_FALSE(RemoteDashboardLogs(skipped).shouldUpdateAccountDashboardLogs());
    RemoteDashboardLogs(skipped).operationCompleted(2, true);
    // Now the backup that runs belongs to another profile, which has a dashboard status of its
    // own, so this one is reported.
    operations.mOnlineBackupProfiles = {"another"};
    EXPECT_TRUE(RemoteDashboardLogs(skipped).shouldUpdateAccountDashboardLogs());
    RemoteDashboardLogs(skipped).operationCompleted(2, true);
    // The pushes leave one after the other: the second's arrival shows
    // that the first sent nothing.
    ASSERT_TRUE(waitFor([&] { return !console.received(channelName).isEmpty(); }, 30000));
    EXPECT_EQ(console.received(channelName).size(), 1);
    operations.mOnlineBackupProfiles.clear();
}

TEST_F(RemoteSession, AFinalStatusThatCannotBeDeliveredIsSavedAndPushedWhenTheNetworkReturns)
{
    auto owned = std::make_shared<ConnectedChannels>();
    owned->setParams(params(), false);
    UserDS::userDsObject()->addConnChannel(owned, kProfile);
    const QString saved = ConnectedChannels::lastBackupStatusPath(kUser);
    ASSERT_FALSE(saved.isEmpty());
    // Makes sure the path lies in the test's own root before anything is written there or removed.
    ASSERT_TRUE(saved.startsWith(root.path()));
    // The session was set up with this port, so the console must come back on it for the later
    // push to arrive.
    const quint16 port = console.port;
    console.stop();

    RemoteDashboardLogs logs(RemoteOperationFacts{kUser, kProfile, CoreOperationType::OnlineBackup, CoreOperationStartType::InteractiveStartType, false});
    // First a running status, then the final one, with no console to take either. The final one
    // must be kept, as nothing after it would correct the dashboard.
    logs.updateDashboardLogsWithProgress(1, 0);
    logs.updateDashboardLogsWithProgress(0, 2);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(saved); }, 30000)) << "the final status was not kept";
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("<item inprogress=\"0\" status=\"2\""));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(saved).constData(), &info), 0);
    // The mask 07777 compares the special bits as well as the permissions, so the mode has to be
    // exactly 0600. For the folder just the rights of group and others are tested.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "the saved status is not 0600";
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(saved).path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << "its folder is open to others";

    // While the console is away the re-push fails and the file stays; once
    // the network is back it leaves and the file goes.
    owned->networkReachability(false);
    owned->networkReachability(true);
    EXPECT_TRUE(QFileInfo::exists(saved));
    ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path(), port));
    owned->networkReachability(false);
    EXPECT_FALSE(owned->isNetworkReachability());
    owned->networkReachability(true);
    // The file goes once its status has been delivered, and networkReachability returns after
    // that. A file that stayed would be pushed again at the next return of the network.
    EXPECT_FALSE(QFileInfo::exists(saved));
    const QStringList pushed = console.received(kUser.toLower() + mid + kProfile + "_bkpstatus");
    // One push: neither the running status nor the failed attempts arrive later.
    ASSERT_EQ(pushed.size(), 1);
    EXPECT_TRUE(pushed.first().startsWith("<item inprogress=\"0\" status=\"2\""));
}

TEST_F(RemoteSession, TheWebSocketFlowAsksForAServerTimeAtMostEvery120SecondsUntilTheMachineIsDeleted)
{
    const QString user = kUser.toLower();
    writeStandinAccount(root.path(), kProfile, "store1.example", user, "secret-pw");
    const QString accountDetails =
        root.file("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + user + "/LoginDetails.plist");
    const QString lastLogin = root.file("/home/" + kProfile + "/.local/share/Solvane/LastUserLoginDetails.plist");
    // Read once, before any deletion, so that signIn can write the same login details back each
    // time.
    QVariantMap accountLogin = PropertyList::readDictionary(accountDetails);
    // A sign-in writes the account's login details and the last login.
    auto signIn = [&] {
        return PropertyList::writeFile(accountDetails, accountLogin)
               && PropertyList::writeFile(lastLogin, QVariantMap{{"isZOZ", true},
                                                                 {"Username", user},
                                                                 {"Password", HavrelExtension::encryptedString("secret-pw")}});
    };
    ASSERT_TRUE(signIn());
    RemoteAccess &access = *RemoteAccess::shared();
    // RemoteAccess is shared by the whole process, so requests recorded by earlier tests would
    // count against the 120 seconds here.
    access.clearFetchTokenTimeDetails();
    // A refused call sends nothing and gives no reply. Its trace line is the evidence that the
    // rate rule, and not a failure, stopped it.
    auto refusals = [&] {
        QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
        return trace.open(QIODevice::ReadOnly)
                   ? int(trace.readAll().count("fetch Server timecalled in  less than 120 seconds found for user " + user.toUtf8()
                                               + " profile " + kProfile.toUtf8()))
                   : 0;
    };
    Timing::FakeClock clock;
    Timing::setClock(&clock);

    // The long-poll flow has no rate rule.
    for (int i = 0; i < 2; ++i) {
        const int before = console.logins();
        EXPECT_FALSE(RemoteLogin::tokenOf(access.fetchServerTimeForRemoteAccessForUser(user, kProfile)).isEmpty());
        EXPECT_EQ(console.logins(), before + 1);
    }
    EXPECT_TRUE(access.fetchTokenTimeDetails().isEmpty());
    // This key moves the account to the WebSocket flow, and the rate rule applies from here on.
    accountLogin.insert("remote_manage_websock_server", "yes");
    ASSERT_TRUE(signIn());

    // The console's deletion of this machine, or of another one.
    ChannelReadWriteOperation channel(
        ChannelParams::forBrowser(user, kProfile, "127.0.0.1", QString::number(console.port), "MID-7", "host-1", "b1", "127.0.0.1"));
    ConsoleWebSocketDispatcher dispatcher(channel, [](const QString &) {});
    // Builds the console's message as the socket delivers it, base64 text around JSON, and gives
    // it to the dispatcher. The wait is needed because the deletion goes on in the thread pool,
    // and the next step depends on its result.
    auto deleteComputer = [&](const QString &machine) {
        const QJsonObject message{{"bid", "b1"},
                                  {"channeltype", "deletecomputer"},
                                  {"content", QJsonObject{{"cname", user}, {"pname", kProfile}, {"mid", machine}, {"hname", "host-1"}}}};
        dispatcher.handleFrame(QString::fromLatin1(QJsonDocument(message).toJson(QJsonDocument::Compact).toBase64()));
        QThreadPool::globalInstance()->waitForDone();
    };

    // The limit is inclusive: exactly 120 seconds after a sent request the next is still refused,
    // and one second later it goes. Deleting another machine changes nothing. Deleting this one,
    // by the console, by the account status or by the application, forgets the recorded time, so a
    // new sign-in is served at once and starts a new period.
    const struct Step {
        const char *what;
        qint64 laterSeconds;
        const char *deletedMachine;   // a deletion of that machine before the call
        bool sent;
        bool onDashboard = false;     // found in the account status, not a console message
        bool byApplication = false;   // the application's deletion of this machine
    } steps[] = {{"the first call", 0, nullptr, true},
                 {"a second call at once", 0, nullptr, false},
                 {"120 seconds after the first", 120, nullptr, false},
                 {"121 seconds after the first", 1, nullptr, true},
                 {"after another machine's deletion", 5, "other-machine", false},
                 {"a sign-in right after this machine's deletion", 0, "MID-7", true},
                 {"a second call after that sign-in", 0, nullptr, false},
                 {"a sign-in right after a deletion found on the dashboard", 0, "MID-D", true, true},
                 {"a second call after this sign-in", 0, nullptr, false},
                 {"a sign-in right after the application's deletion", 0, nullptr, true, false, true},
                 {"a second call after that sign-in too", 0, nullptr, false}};
    QDateTime lastSent;
    for (const Step &step : steps) {
        clock.advance(step.laterSeconds * 1000);
        if (step.deletedMachine && step.onDashboard) {
            const QJsonObject row{{"AddField4", "1"}, {"aname", user},   {"cname", user},
                                  {"pname", kProfile}, {"mid", step.deletedMachine}, {"hname", "host-1"}};
            // The same deletion found as a row of the account status, not received as a message.
            // It has to report true, which is how the caller learns that the row stands for a
            // deleted machine.
            ASSERT_TRUE(access.deletedOnDashboard(MachineRegistrationStatus::fromRow(row), user, kProfile)) << step.what;
            ASSERT_TRUE(signIn());
        } else if (step.deletedMachine) {
            deleteComputer(QString::fromLatin1(step.deletedMachine));
            ASSERT_TRUE(signIn());
        } else if (step.byApplication) {
            MachineDeletion::deleteForProfiles(RemoteContext::process(), user, {kProfile}, {kProfile}, false);
            ASSERT_TRUE(signIn());
        }
        const int logins = console.logins();
        const int refused = refusals();
        const std::optional<QJsonValue> reply = access.fetchServerTimeForRemoteAccessForUser(user, kProfile);
        if (step.sent) {
            EXPECT_FALSE(RemoteLogin::tokenOf(reply).isEmpty()) << step.what;
            // Read from the fake clock, which does not move during the call, so it can be compared
            // exactly with the recorded time.
            lastSent = clock.now();
        } else {
            EXPECT_FALSE(reply) << step.what;
        }
        EXPECT_EQ(console.logins(), logins + (step.sent ? 1 : 0)) << step.what;
        EXPECT_EQ(refusals(), refused + (step.sent ? 0 : 1)) << step.what;
        // The record keeps the time of the last request that went out.
        EXPECT_EQ(access.fetchTokenTimeDetails(), (QVariantMap{{user + "_" + kProfile, lastSent}})) << step.what;
    }
    access.clearFetchTokenTimeDetails();
    Timing::setClock(nullptr);
}

#endif

} // namespace

TEST_F(RemoteSession, TheStoreRecordsAndTheLogListReachTheirChannelsAndAFailedPushIsKept)
{
    const QString when = Timing::now().toLocalTime().addDays(-1).toString("MM-dd-yyyy HH:mm:ss");
    // The file name holds a quote, an ampersand and an angle bracket, so the record can only be
    // read back below if each of them was escaped on the way.
    operations.setDayLogs(kProfile, {{{"optype", "Backup"}, {"type", "1"}, {"datetime", when}, {"duration", "1"},
                                      {"status", "Success"}, {"files", "2"}, {"filename", "a\"b&c<d.xml"},
                                      {"uname", kUser}, {"size", "10"}, {"alert", ""}, {"bkpfiles", "2"}}});
    auto session = manualSession();
    // The log channel has no profile in its name: one list serves the account on this machine, and
    // each record names its profile in "prof" instead.
    const QString logChannel = kUser.toLower() + mid + "_log";
    auto pushedList = [&] {
        const QStringList pushed = console.received(logChannel);
        return pushed.isEmpty() ? QString() : HVDaemonUtility::decompressedStringFromString(pushed.last());
    };

    // With the console away the update waits in the queue.
    const quint16 port = console.port;
    console.stop();
    // The records are queued and a drain is tried, which fails without a console. The updates must
    // survive that, so all four are still there.
    session->initializePersistence();
    // The periodic cleanup, the default online schedule, the settings and
    // the log list; the profile has no backup set.
    EXPECT_EQ(session->requestQueue().size(), 4);

    ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path(), port));
    // The same drain with the console back: each update goes to the channel of its kind and leaves
    // the queue once it is delivered.
    session->updatePersistentStorage(false);
    EXPECT_TRUE(session->requestQueue().isEmpty());
    const QString machine = kUser.toLower() + mid + kProfile;
    for (const auto &[suffix, start] : QList<std::pair<QString, QString>>{
             {"_archivecleanup", "<item arch_cleanup_checked=\"0\""},
             {"_sch", "<item recno=\"1\" bksetname=\"Default BackupSet_" + kProfile + "\""},
             {"_setting", "<item chk_cdp=\"0\" cmb_cdp=\"Real-time\""}}) {
        const QStringList pushed = console.received(machine + suffix);
        ASSERT_EQ(pushed.size(), 1) << suffix.toStdString();
        EXPECT_TRUE(pushed.first().startsWith(start)) << pushed.first().toStdString();
    }
    const QString list = pushedList();
    // The list is a row of items without a common parent, which is not a document by itself. The
    // added element makes it one for the reader, and so the second start element is the first
    // record.
    QXmlStreamReader xml(QStringLiteral("<list>") + list + QStringLiteral("</list>"));
    ASSERT_TRUE(xml.readNextStartElement());
    ASSERT_TRUE(xml.readNextStartElement()) << list.toStdString();
    EXPECT_EQ(xml.attributes().value("filename").toString(), "a\"b&c<d.xml");
    EXPECT_EQ(xml.attributes().value("prof").toString(), kProfile);
    EXPECT_EQ(xml.attributes().value("mpc").toString(), session->mpcName());

    // No records: the text "\r\n", uncompressed.
    operations.setDayLogs(kProfile, {});
    session->addLogChangesToPersistentQueue();
    session->updatePersistentStorage(false);
    EXPECT_EQ(console.received(logChannel).last(), "\r\n");
}

TEST_F(RemoteSession, AStorePushIsTriedThreeTimesBeforeItIsKeptForTheNextDrain)
{
    auto session = manualSession();
    const QString channel = kUser.toLower() + mid + kProfile + "_accstatus";
    const QString enabled = "<item disable=\"0\" block=\"0\"/>";
    const QString disabled = "<item disable=\"1\" block=\"0\"/>";

    // Two failed attempts: the third delivers the update.
    console.call("POST", "/test/console/pushfail", QUrlQuery{{"count", "2"}});
    session->requestQueue().add({"AccountStatus", enabled});
    session->updatePersistentStorage(false);
    EXPECT_TRUE(session->requestQueue().isEmpty());
    EXPECT_EQ(console.received(channel), QStringList{enabled});

    // Three: the update stays queued and the next drain delivers it.
    console.call("POST", "/test/console/pushfail", QUrlQuery{{"count", "3"}});
    session->requestQueue().add({"AccountStatus", disabled});
    session->updatePersistentStorage(false);
    EXPECT_EQ(session->requestQueue().size(), 1);
    EXPECT_EQ(console.received(channel), QStringList{enabled});
    session->updatePersistentStorage(false);
    EXPECT_TRUE(session->requestQueue().isEmpty());
    EXPECT_EQ(console.received(channel), (QStringList{enabled, disabled}));
}

TEST_F(RemoteSession, AFinishedBackupSendsTheLogListOfItsOwnProfileAgain)
{
    const QString when = Timing::now().toLocalTime().addDays(-1).toString("MM-dd-yyyy HH:mm:ss");
    operations.setDayLogs(kProfile, {{{"optype", "Backup"}, {"type", "1"}, {"datetime", when}, {"duration", "1"},
                                      {"status", "Success"}, {"files", "2"}, {"filename", "after.xml"},
                                      {"uname", kUser}, {"size", "10"}, {"alert", ""}, {"bkpfiles", "2"}}});
    std::shared_ptr<ConnectedChannels> session = manualSession();
    UserDS::userDsObject()->addConnChannel(session, kProfile);
    // Connects RemoteAccess to the notices that are emitted below; until then nobody answers them
    // with a log list.
    RemoteAccess::shared()->observeLogStatus();
    const QString logChannel = kUser.toLower() + mid + "_log";
    // Built through fromData, as a notice that arrives as data, with just the three fields that
    // decide whether the session is concerned.
    auto notice = [&](const QString &profile, const QString &user, const QString &type) {
        emit UserDS::userDsObject()->logOperationStatus(
            *OperationStatusNotice::fromData(QVariantMap{{"ProfileName", profile}, {"UserName", user}, {"Type", type}}));
    };
    // The session's start sent the list once.
    const qsizetype before = console.received(logChannel).size();
    // Notices of another kind, profile or account send nothing.
    notice(kProfile, kUser, "LastActivity");
    notice("someone-else", kUser, "BackupStatus");
    notice(kProfile, "other@example.com", "BackupStatus");
    // Lets the pool finish before counting. A list sent by mistake would otherwise arrive after
    // the check and go unseen.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(console.received(logChannel).size(), before);
    notice(kProfile, kUser, "BackupStatus");
    ASSERT_TRUE(waitFor([&] { return console.received(logChannel).size() > before; }, 30000)) << "no log list was sent";
    EXPECT_TRUE(HVDaemonUtility::decompressedStringFromString(console.received(logChannel).last()).contains("after.xml"));
    QThreadPool::globalInstance()->waitForDone();
    // The second wait on the pool gives a double send time to show: the count may grow by one, not
    // more.
    EXPECT_EQ(console.received(logChannel).size(), before + 1);
}

TEST_F(RemoteSession, AConsoleErrorReportArrivesWithTheLogsAndTheUsersTextIntact)
{
    ASSERT_TRUE(console.writeDeploymentSettings({{"ApplicationHost", console.host()}}));
    SettingsKeyTable::reset();
    {
        QFile trace(root.path() + "/var/log/solvane/DaemonTrace.log");
        ASSERT_TRUE(trace.open(QIODevice::WriteOnly));
        // The daemon's traces serve every user: the report carries only
        // the lines of its own account.
        trace.write("daemon trace marker 7f3a for " + kUser.toUtf8() + "\n");
        trace.write("Backing up /home/other/secret-plans.txt for other@example.com\n");
        trace.write("Accepted new socket with port 4001\n");
        trace.write("second line of " + kUser.toUpper().toUtf8() + "\n");
    }
    // The percent sign, the ampersand, the plus and the equals sign each have a meaning in a form
    // body, so the text arrives unchanged only if it was encoded.
    const QString text = "Backups stop at 50% & then a=b+c";
    const QVariantMap form{{"email", "ann@example.com"}, {"cno", "123"}, {"tno", ""}, {"msg", text},
                           {"userName", kUser},          {"profile", kProfile}};
    QString error;
    ASSERT_TRUE(ConsoleErrorReport::send(RemoteContext::process(), form, &error)) << error.toStdString();
    const QJsonArray reports = QJsonDocument::fromJson(console.call("GET", "/test/console/errorreports", {})).array();
    ASSERT_EQ(reports.size(), 1);
    const QString content = reports.first().toObject().value("CONTENT").toString();
    EXPECT_TRUE(content.contains("suggestions:\n\n" + text + "\n")) << content.left(2000).toStdString();
    EXPECT_TRUE(content.contains("Gateway IP: 127.0.0.1\n"));
    // Two of the four lines are left, in their order and directly after one another. The
    // upper-case line shows that the account is matched without regard to case; the line about a
    // socket names no account and is left out.
    EXPECT_TRUE(content.contains("-------------- Daemon Trace Log ----------\n\ndaemon trace marker 7f3a for " + kUser
                                 + "\nsecond line of " + kUser.toUpper() + "\n"))
        << content.toStdString();
    EXPECT_FALSE(content.contains("other@example.com"));
    EXPECT_FALSE(content.contains("secret-plans"));
    EXPECT_FALSE(content.contains("Accepted new socket"));
    EXPECT_EQ(reports.first().toObject().value("user_email").toString(), "ann@example.com");

    // Not an e-mail address: nothing is sent.
    QVariantMap bad = form;
    bad.insert("email", "not an address");
    EXPECT_FALSE(ConsoleErrorReport::send(RemoteContext::process(), bad));
    // The count of reports is still the one from before: the address is checked before anything is
    // sent.
    EXPECT_EQ(QJsonDocument::fromJson(console.call("GET", "/test/console/errorreports", {})).array().size(), 1);

    // A proxy that leads nowhere fails the domain check: no report goes.
    // (The proxy list is the process's own, so it goes before the stand-in
    // is asked again.)
    QTcpServer closed;
    // Listening once and closing again gives a port number where nobody answers, without fixing
    // one that might be in use.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const QString proxy = Paths::standardize(HVLocalizedString(QStringLiteral("ProxySetting")));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(proxy).path()));
    ASSERT_TRUE(PropertyList::writeFile(proxy, QVariantMap{{"ProxyEnable", 1}, {"ProxyAuthEnable", 0},
                                                           {"ProxyAddress", "127.0.0.1"}, {"ProxyPort", QString::number(port)}}));
    // The e-mail address is valid this time, so the failure comes from the proxy, and the trace
    // line checked below names it.
    EXPECT_FALSE(ConsoleErrorReport::send(RemoteContext::process(), form, &error));
    ASSERT_TRUE(QFile::remove(proxy));
    QFile remote(root.path() + "/var/log/solvane/RemoteTrace.log");
    ASSERT_TRUE(remote.open(QIODevice::ReadOnly));
    EXPECT_TRUE(remote.readAll().contains("Proxy Failure:Error in sending error report"));
    EXPECT_EQ(QJsonDocument::fromJson(console.call("GET", "/test/console/errorreports", {})).array().size(), 1);
}

TEST_F(RemoteSession, AConsoleErrorReportOfASyncUserCarriesTheSyncLines)
{
    const QString home = root.path() + "/home/" + kProfile + "/.local/share/Solvane";
    const QString account = home + "/Accounts/" + kUser;
    ASSERT_TRUE(QDir().mkpath(account));
    const QVariantMap form{{"userName", kUser}, {"profile", kProfile}};
    // Without a sync state the optional stays empty, which is different from a used space of 0.
    EXPECT_FALSE(ConsoleErrorReport::gather(RemoteContext::process(), form, QString()).syncUsedMB) << "not a sync user";

    // The state is filed under the lower-case account, while the account's folder above keeps the
    // name as it was typed.
    ASSERT_TRUE(PropertyList::writeFile(home + "/SyncEnableState.plist", QVariantMap{{kUser.toLower(), true}}));
    ASSERT_TRUE(PropertyList::writeFile(account + "/SyncDetails.plist", QVariantMap{{"USEDQUOTASIZE", "300"}}));
    ConsoleErrorReport::Facts facts = ConsoleErrorReport::gather(RemoteContext::process(), form, QString());
    ASSERT_TRUE(facts.syncUsedMB);
    EXPECT_EQ(*facts.syncUsedMB, 300);
    EXPECT_FALSE(facts.syncIndex) << "no index information file";
    {
        QFile index(account + "/SyncIndexInfo.txt");
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("index 3\n");
    }
    // gather reads the files at the time of the call, so the facts from before do not show the
    // index file written since.
    facts = ConsoleErrorReport::gather(RemoteContext::process(), form, QString());
    ASSERT_TRUE(facts.syncIndex);
    EXPECT_EQ(*facts.syncIndex, "index 3\n");
    EXPECT_TRUE(ConsoleErrorReport::reportText({}, facts).contains("Sync user's Used Space: 300 MB\nSync index: index 3\n"));
}

TEST_F(RemoteSession, TheConsoleGroupsComeFromSealedFieldsAndAFailureKeepsTheOldOnes)
{
    writeStandinAccount(root.path(), kProfile, "store1.example", kUser.toLower(), "secret-pw");
    console.call("POST", "/test/console/groups", QUrlQuery{{"cname", kUser.toLower()}}, "Sales, Support ,");
    ChannelReadWriteOperation channel(browserParams("b1"));
    channel.getGroupNameForUser(kUser.toLower(), HavrelExtension::encryptedString("secret-pw"));
    EXPECT_EQ(channel.groupNames(), (QStringList{"Sales", "Support"}));
    // A wrong password is refused by the server; the groups stay.
    channel.getGroupNameForUser(kUser.toLower(), HavrelExtension::encryptedString("wrong"));
    EXPECT_EQ(channel.groupNames(), (QStringList{"Sales", "Support"}));
}

// ---- Account status and the remote-management switch -------------------------

namespace {

// The status belongs to the machine and the profile and not to one browser, so the name has no
// browser id in it.
QString accountStatusChannel(const QString &mid)
{
    return kUser.toLower() + mid + kProfile + "_accstatus";
}

} // namespace

TEST_F(RemoteSession, TheAccountStatusIsReadBackAfterADrainThatAsksForIt)
{
    auto session = manualSession();
    // Never written: enabled.
    EXPECT_TRUE(session->checkAccStatus());
    struct Case {
        const char *record;
        bool enabled;
    };
    // Only the disable flag decides. The second record is blocked but not disabled and still reads
    // as enabled.
    for (const Case c : {Case{"<item disable=\"1\" block=\"0\"/>", false}, Case{"<item disable=\"0\" block=\"1\"/>", true}}) {
        session->requestQueue().add({"AccountStatus", QString::fromLatin1(c.record)});
        // The true asks for the status to be read back after the drain, which is what
        // checkAccStatus reports on the next lines.
        session->updatePersistentStorage(true);
        EXPECT_EQ(console.received(accountStatusChannel(mid)).last(), c.record);
        EXPECT_EQ(session->checkAccStatus(), c.enabled) << c.record;
        // Asks the server directly, past the session. The result is the flag itself, so it is true
        // when the machine is disabled, the reverse of checkAccStatus.
        EXPECT_EQ(RemoteAccess::shared()->getAccStatusForParameter("disable", session->serverTime(), kUser, kProfile, mid,
                                                                   "127.0.0.1"),
                  !c.enabled);
    }
}

TEST_F(RemoteSession, TheRemoteManageSwitchFollowsTheKeepAliveFile)
{
    std::shared_ptr<ConnectedChannels> session = manualSession();
    UserDS::userDsObject()->addConnChannel(session, kProfile);
    // The switch-off normally waits before it takes effect; 0 lets enableDisable finish at once.
    // The object is shared, so the pause is set back to 10000 at the end.
    RemoteAccess::shared()->setSwitchOffPauseMs(0);
    const QString keepAlive = root.file("/home/" + kProfile + "/.local/share/Solvane/RemoteManage.keepalive");
    auto lastStatus = [&] {
        const QStringList all = console.received(accountStatusChannel(mid));
        return all.isEmpty() ? QString() : all.last();
    };

    // No keep-alive file: disabled and blocked; a machine the dashboard
    // hides stays hidden; the session is switched off.
    console.send(accountStatusChannel(mid), "<item disable=\"0\" block=\"0\" hiddenFlag=\"1\"/>");
    RemoteAccess::shared()->enableDisable(kProfile, *RemoteManageMessage::fromData(QVariantMap{{"ChannelType", "EnableDisable"}, {"UserName", kUser}}));
    // The hidden flag is not in the message. It has to be read from the channel's former status
    // and carried over into the new one.
    EXPECT_EQ(lastStatus(), "<item disable=\"1\" block=\"1\" hiddenFlag=\"1\"/>");
    EXPECT_TRUE(session->disableState());

    // The application at sign-in, the file there (empty, as "touch" makes
    // it): unblocked and enabled in the status, but the session is left as
    // it is.
    root.writeFile("/home/" + kProfile + "/.local/share/Solvane/RemoteManage.keepalive", "");
    // Blocked by hand first, so that the unblocking seen below is the work of the sign-in message.
    UserDS::userDsObject()->blockForProfile(kProfile, true, kUser);
    RemoteAccess::shared()->enableDisable(kProfile,
                                          *RemoteManageMessage::fromData(QVariantMap{{"ChannelType", "EnableDisable"}, {"UserName", kUser}, {"block", false}, {"OnLogin", true}}));
    EXPECT_EQ(lastStatus(), "<item disable=\"0\" block=\"0\"/>");
    EXPECT_FALSE(UserDS::userDsObject()->isProfileBlocked(kProfile));
    // The difference from the next step: at sign-in the status is corrected, but the switched-off
    // session is not started.
    EXPECT_TRUE(session->disableState());

    // The monitor's switch (no "block"): the session is enabled again and
    // registers the machine.
    const qsizetype registrations = QJsonDocument::fromJson(console.registrations()).array().size();
    RemoteAccess::shared()->enableDisable(kProfile, *RemoteManageMessage::fromData(QVariantMap{{"ChannelType", "EnableDisable"}, {"remoteStatus", true}}));
    EXPECT_FALSE(session->disableState());
    EXPECT_EQ(QJsonDocument::fromJson(console.registrations()).array().size(), registrations + 1);

    // A link at the file's place does not count.
    ASSERT_TRUE(QFile::remove(keepAlive));
    // The link leads to a folder that may well exist, so a plain test for existence is not enough:
    // the file itself has to be a regular one.
    ASSERT_TRUE(QFile::link(root.file("/etc"), keepAlive));
    RemoteAccess::shared()->enableDisable(kProfile, *RemoteManageMessage::fromData(QVariantMap{{"ChannelType", "EnableDisable"}, {"UserName", kUser}}));
    EXPECT_TRUE(lastStatus().startsWith("<item disable=\"1\" block=\"1\"")) << lastStatus().toStdString();
    RemoteAccess::shared()->setSwitchOffPauseMs(10000);
}

// Switch-offs whose pause is still running when the switch is turned on
// again do not switch the session off after it: the last switch wins.
TEST_F(RemoteSession, ASwitchOnDuringASwitchOffsPauseWins)
{
    std::shared_ptr<ConnectedChannels> session = manualSession();
    UserDS::userDsObject()->addConnChannel(session, kProfile);
    // Long enough for both switch-offs to be waiting when the switch is turned on again.
    RemoteAccess::shared()->setSwitchOffPauseMs(5000);
    const auto message = [](const QVariantMap &more) {
        QVariantMap data{{"ChannelType", "EnableDisable"}, {"UserName", kUser}};
        data.insert(more);
        return *RemoteManageMessage::fromData(data);
    };
    std::vector<std::thread> offs;
    // Two at once, so that cancelling just the latest waiting switch-off would not be enough.
    for (int i = 0; i < 2; ++i)
        offs.emplace_back([&] { RemoteAccess::shared()->enableDisable(kProfile, message({})); });
    // Each switch-off publishes its status before its pause. Two such records mean that both
    // threads have got that far and the switch-on really comes after them.
    ASSERT_TRUE(waitFor([&] { return console.received(accountStatusChannel(mid)).filter("disable=\"1\"").size() == 2; },
                        60000));
    root.writeFile("/home/" + kProfile + "/.local/share/Solvane/RemoteManage.keepalive", "");
    RemoteAccess::shared()->enableDisable(kProfile, message({{"remoteStatus", true}}));
    // Joined before the state is checked: both pauses have then run out, and a switch-off that
    // still took effect would have done so.
    for (std::thread &t : offs)
        t.join();
    RemoteAccess::shared()->setSwitchOffPauseMs(10000);
    EXPECT_FALSE(session->disableState()) << "a switch-off from before the switch-on took effect after it";
}

// The monitor's switch turned on while the profile's session is another
// account's: that account's session replaces it, switched on, whatever
// its account-status channel says (the machine may never have been
// switched on for it); the old account's status is not asked either.
TEST_F(RemoteSession, AnEnableForAnotherAccountStartsItsSessionSwitchedOn)
{
    const QString other = QStringLiteral("enabled@example.com");
    writeStandinAccount(root.path(), kProfile, "store1.example", other, "secret-pw");
    root.writeFile("/home/" + kProfile + "/.local/share/Solvane/RemoteManage.keepalive", "");
    // The profile's sign-in already names the other account when the message arrives; the new
    // session is started from these details.
    ASSERT_TRUE(PropertyList::writeFile(root.file("/home/" + kProfile + "/.local/share/Solvane/LastUserLoginDetails.plist"),
                                        QVariantMap{{"Username", other},
                                                    {"Password", HavrelExtension::encryptedString("secret-pw")},
                                                    {"remote_manage_server_https", "127.0.0.1"},
                                                    {"isZOZ", true}}));
    // The channel says disabled on purpose. A start that asked it would leave the new session
    // switched off.
    console.send(other + mid + kProfile + "_accstatus", "<item disable=\"1\" block=\"0\"/>");
    std::shared_ptr<ConnectedChannels> old = manualSession();
    UserDS::userDsObject()->addConnChannel(old, kProfile);
    RemoteAccess::shared()->enableDisable(kProfile,
                                          *RemoteManageMessage::fromData(QVariantMap{{"ChannelType", "EnableDisable"}, {"UserName", other}}));
    EXPECT_TRUE(old->stopOperation());
    // The old session is stopped and its place in the registry is taken: the profile now leads to
    // the other account's session.
    const auto session = RemoteAccess::shared()->sessionOfProfile(kProfile);
    ASSERT_TRUE(session) << "no session for the enabled account";
    EXPECT_EQ(session->userName(), other);
    EXPECT_FALSE(session->disableState());
    QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray lines = trace.readAll();
    // The state alone would not show whether the channel was asked and then ignored, so the trace
    // is searched for the question.
    EXPECT_FALSE(lines.contains("Checking AccStatus for remote acces serverTime:")) << "an enable asked the status channel";
    EXPECT_TRUE(lines.contains("Computer is not deleted for User:" + other.toUtf8() + "  Profile: " + kProfile.toUtf8() + " dic:"));
    session->setStopOperation(true);
}

// A changed periodic cleanup names the console's user and reaches the
// windows of the account there and at the profile whose file changed; an
// account signed in elsewhere hears nothing.
TEST_F(RemoteSession, ACleanupChangeNamesTheConsolesUserAndReachesOnlyItsProfilesWindows)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> accepted;
    // Connects one client and accepts it before the next, so that the sockets in accepted have the
    // same order as the windows. A connection that fails leaves the list short, which the size
    // check after it reports.
    auto connect = [&] {
        auto client = std::make_unique<ChannelTestClient>(server.serverPort());
        if (server.waitForNewConnection(5000))
            accepted << server.nextPendingConnection();
        return client;
    };
    const auto ownWindow = connect(), consoleWindow = connect(), otherWindow = connect();
    ASSERT_EQ(accepted.size(), 3);
    const ChannelTestClient &own = *ownWindow, &atConsole = *consoleWindow, &otherAccount = *otherWindow;
    root.makeDir("/home/alice");
    // The three windows differ in one point each: the right account at the changed profile, the
    // same account at another profile, and another account at the changed profile.
    UserDS::userDsObject()->addEntryForUser(kUser, kProfile, accepted.at(0), true);
    UserDS::userDsObject()->addEntryForUser(kUser, "alice", accepted.at(1), true);
    UserDS::userDsObject()->addEntryForUser("other@example.com", kProfile, accepted.at(2), true);
    auto cleanup = [](const ChannelTestClient &client) {
        for (const QVariantMap &f : client.frames)
            if (f.value("type").toString() == "RemoteManage"
                && f.value("data").toMap().value("ChannelType").toString() == "archivecleanup")
                return f.value("data").toMap();
        return QVariantMap();
    };
    // The notice names "alice", the console's user, as its profile, although the changed file
    // belongs to the fixture's profile.
    const QVariantMap expected{{"ChannelType", "archivecleanup"}, {"profile", "alice"}, {"UserName", kUser}};

    // The variable decides who the console's user is. It belongs to the whole process, so it is
    // removed again right after the call.
    qputenv("SOLVANE_CONSOLE_USER", "alice");
    ProfileSettingsFiles::announceCleanupChange(RemoteContext::process(), kProfile, kUser);
    qunsetenv("SOLVANE_CONSOLE_USER");
    ASSERT_TRUE(waitFor([&] { return !cleanup(own).isEmpty(); }, 10000));
    EXPECT_EQ(cleanup(own), expected);
    // The condition is never true, so this waits its full 300 ms while frames can still come in.
    // Without it the two checks below could pass because a frame was late.
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(cleanup(atConsole).isEmpty()) << "another profile's window heard this profile's settings";
    EXPECT_TRUE(cleanup(otherAccount).isEmpty()) << "another account's window heard it";
}

TEST_F(RemoteSession, TheStatusAfterADrainAndAnErrorReportRequestReachTheProfilesMonitorOnly)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // The clients are connected and accepted one by one, so each socket on the server's side is
    // known to belong to its client.
    ChannelTestClient monitor(server.serverPort());
    ASSERT_TRUE(server.waitForNewConnection(5000));
    QTcpSocket *mine = server.nextPendingConnection();
    ChannelTestClient other(server.serverPort());
    ASSERT_TRUE(server.waitForNewConnection(5000));
    QTcpSocket *theirs = server.nextPendingConnection();
    // Registered with false, as monitors; the windows in the test before this one have true there.
    // The account is the same for both, so the profile alone tells them apart.
    UserDS::userDsObject()->addEntryForUser(kUser, kProfile, mine, false);
    UserDS::userDsObject()->addEntryForUser(kUser, "otherprofile", theirs, false);
    auto remoteManage = [](const ChannelTestClient &client, const QString &channelType) {
        for (const QVariantMap &f : client.frames)
            if (f.value("type").toString() == "RemoteManage"
                && f.value("data").toMap().value("ChannelType").toString() == channelType)
                return f.value("data").toMap();
        return QVariantMap();
    };

    // The text holds characters that a form would escape. The frame is JSON, so they have to
    // arrive as they are.
    AccountDetails::sendErrorReportRequestToMonitor(RemoteContext::process(), kProfile, {{"text", "a&b=c"}});
    ASSERT_TRUE(waitFor([&] { return !remoteManage(monitor, "SendErrorReport").isEmpty(); }, 10000));
    EXPECT_EQ(remoteManage(monitor, "SendErrorReport"),
              (QVariantMap{{"profile", kProfile}, {"ChannelType", "SendErrorReport"},
                           {"SendErrorReportData", QVariantMap{{"text", "a&b=c"}}}}));

    auto session = manualSession();
    session->requestQueue().add({"AccountStatus", QStringLiteral("<item disable=\"0\" block=\"1\"/>")});
    // The drain delivers the status, reads it back because of the true, and then tells the
    // monitor. The monitor thus hears what the server holds.
    session->updatePersistentStorage(true);
    ASSERT_TRUE(waitFor([&] { return !remoteManage(monitor, "StartStop").isEmpty(); }, 10000));
    const QVariantMap status = remoteManage(monitor, "StartStop");
    EXPECT_EQ(status.value("disable").toBool(), false);
    EXPECT_EQ(status.value("block").toBool(), true);
    EXPECT_EQ(status.value("profile").toString(), kProfile);
    // Kept for a monitor that registers later.
    EXPECT_EQ(operations.monitorStatus(kProfile).value("data").toMap(), status);
    // Gives a frame sent to the wrong monitor the time to arrive before the list is found empty.
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(other.frames.isEmpty()) << "another profile's monitor heard it";
}
