// "Enumerate now" through the real daemon and the storage-service stand-in:
// asked for while a backup runs, it never empties the index under that
// backup; the backup is stopped with the request's reason, the set is
// enumerated again, and the backup starts again and sends every file. A
// sign-in to another deduplicating account fetches that account's last
// file index through the utility.
#include "DaemonEndToEnd.h"
#include "DayLogs.h"

#include "enumeration/EnumerationRequests.h"
#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"
#include "logs/LogNode.h"

#include "TestRoot.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Core backups read the set as the profile's user: a real one.
const QString kProfile = QStringLiteral("nobody");
// Goes with the profile above: the fixture is given both, and the owner of the stored index is
// compared with this number at the end.
constexpr uid_t kProfileUid = 65534;
const QString kUser = QStringLiteral("now@example.com");
const QString kServer = QStringLiteral("store1.example");

// Joins the path below the test root, so both the profile and the account decide which folder a
// test writes to.
QString accountsFolder(const TestRoot &root, const QString &user)
{
    return root.file("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + user);
}

// A file that cannot be opened gives the same empty array as an empty file, so a check that looks
// for text in it fails on its own comparison.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---- The reply of the last-index fetch, and the last index rebuild ---------

TEST(EnumerationLastIndex, TheReplyIsTheFirstElementAfterTheConnectionLine)
{
    // The three blanks in pad have to come back unchanged: attribute values are neither trimmed
    // nor collapsed. The long time is compared as text.
    const QString record = QStringLiteral("<item index=\"42\" last_recreate_time=\"1700000000000000000\" pad=\"   \" />");
    // Two items follow the connection line and its blank line; the attributes of the first come
    // back, and index 7 of the second appears nowhere.
    EXPECT_EQ(EnumerationRequests::lastIndexReplyItem("connection established\n\n" + record + "\n<item index=\"7\" />\n"),
              (QVariantMap{{"index", "42"}, {"last_recreate_time", "1700000000000000000"}, {"pad", "   "}}));
    // A connection line with nothing after it gives an empty map, which is how a caller can tell
    // that no item was reported.
    EXPECT_TRUE(EnumerationRequests::lastIndexReplyItem("connection established\n").isEmpty());
    EXPECT_TRUE(EnumerationRequests::lastIndexReplyItem("not xml at all\n" + record).isEmpty())
        << "only the first line counts";
}

TEST(EnumerationLastIndex, AChangedIndexRebuildIsKeptInLastCreateTime)
{
    TestRoot root;
    const QString file = accountsFolder(root, kUser) + "/LastCreateTime.txt";
    struct Case {
        const char *name;
        const char *stored; // nullptr: no file
        QVariantMap item;
        const char *expected; // nullptr: no file
    };
    // A reported time that differs replaces the stored one, and an item without a time leaves it
    // alone. In the last case a time is reported but no file exists, and none may be created: the
    // check updates a kept time, it does not start one.
    const Case cases[] = {
        {"rebuilt since", "1600000000000000000", {{"last_recreate_time", "1700000000000000000"}}, "1700000000000000000"},
        {"same rebuild", "1700000000000000000", {{"last_recreate_time", "1700000000000000000"}}, "1700000000000000000"},
        {"no rebuild reported", "1600000000000000000", {{"index", "9"}}, "1600000000000000000"},
        {"no file kept yet", nullptr, {{"last_recreate_time", "1700000000000000000"}}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one root. Without this the last case would find the file of the case
        // before it and not test a missing one.
        QFile::remove(file);
        if (c.stored)
            root.writeFile("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser + "/LastCreateTime.txt", c.stored);
        EnumerationRequests::checkForLastCreateTimeWithDetails(c.item, kUser, kProfile);
        EXPECT_EQ(QFileInfo::exists(file), c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(readFile(file), QByteArray(c.expected));
        }
    }
}

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

// SetUp only stages the account. The daemon is started by each test itself, after it has written
// the property lists and files that the daemon is to find.
class DaemonWithStandin : public DaemonEndToEndFixture {
protected:
    DaemonWithStandin() : DaemonEndToEndFixture(kProfile, kProfileUid) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be asked for here before staging goes on.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer));
        store = account;
    }
    // The order matters: the home is handed to its owner once the test's files are in it, then the
    // daemon starts, then the client connects as kUser. Files a test adds to the home later miss
    // the hand-over.
    void startDaemon(const QMap<QString, QString> &env = {})
    {
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon(env));
        ASSERT_TRUE(connectClient(kUser));
        // The condition never holds, so this is a plain pause of half a second between connecting
        // and the first request.
        waitFor([] { return false; }, 500);
    }
    void send(const QString &type, const QVariant &data) { client->send(type, data); }
    // Here from is a position in the list of all received frames, not a count of frames of this
    // type. A caller notes the list's size at some moment and later gets only what arrived after
    // it.
    QList<QVariantMap> frames(const QString &type, qsizetype from = 0) const
    {
        QList<QVariantMap> out;
        for (qsizetype i = from; i < client->frames.size(); ++i)
            if (client->frames.at(i).value("type").toString() == type)
                out << client->frames.at(i);
        return out;
    }
    // The completion messages of operations, in order.
    QList<QVariantMap> completions() const
    {
        QList<QVariantMap> out;
        // Other progress types are passed over, so the first entry is the first operation that
        // ended, whatever progress was reported in between.
        for (const QVariantMap &f : frames("operationProgress"))
            if (f.value("progressType").toInt() == 6)
                out << f.value("operationData").toMap();
        return out;
    }
    QByteArray trace() const { return readFile(root.file("/var/log/solvane/InteractiveTrace.log")); }

    QString store;
};

// ---- Enumerate now during a backup --------------------------------------------

struct NowCase {
    // Also the last part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char *name;
    QVariantMap keys;    // what the request adds to "type": "EnumerationNow"
    // Without the full stop: the test puts "Backup operation cancelled " before it and '.' after
    // it when it searches the details log.
    const char *reason;  // the stopped backup's reason
    bool stampsTime;     // "LastEnumeratedTime" becomes now
};

// GoogleTest finds this by the argument's type and prints the case's name in its messages instead
// of the bytes of the struct.
void PrintTo(const NowCase &c, std::ostream *os) { *os << c.name; }

// The fixture is already a test class, so only the parameter interface is added to it.
class EnumerationNowDuringBackup : public DaemonWithStandin, public ::testing::WithParamInterface<NowCase> {};

// Two operations have to end, in this order: the backup caught part way, cancelled with the case's
// reason, and the one the daemon starts by itself after enumerating again. The test asks for a
// backup only once.
TEST_P(EnumerationNowDuringBackup, StopsTheBackupWithItsReasonAndTheRestartedBackupSendsEveryFile)
{
    const NowCase &c = GetParam();
    // A few hundred files, sent slowly enough to be caught part way.
    const QString tree = home + "/tree";
    for (int i = 0; i < 300; ++i) {
        // Fifty files to a folder, d0 to d5: number 123 becomes "d2/file 123.dat". The blank in
        // the name has to survive the way to the store as well.
        const QString path = tree + QStringLiteral("/d%1/file %2.dat").arg(i / 50).arg(i);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The number makes each content unique, so files swapped in the store would show in the
        // hashes. Number 123 holds "file 123" and 3000 times 't' (123 % 26 = 19), 3008 bytes in
        // all.
        f.write(QByteArray("file ") + QByteArray::number(i) + QByteArray(3000, char('a' + i % 26)));
    }
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{tree}));
    // The settings view's scheduled-enumeration settings of the last login.
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                        QVariantMap{{"Username", kUser}, {"isVorn", true}}));
    const QString settings = accounts + "/EnumerationVerifySelection.plist";
    const QDateTime enumerationTime = QDateTime::fromSecsSinceEpoch(1700000000);
    // The entry starts without "LastEnumeratedTime", so its presence at the end shows that the
    // request put it there.
    ASSERT_TRUE(PropertyList::writeFile(
        settings, QVariantMap{{kUser, QVariantMap{{"EnumerationTime", enumerationTime},
                                                  {"VerifySelection", 1},
                                                  {"EnumerationFrequency", "Days"}}}}));
    startDaemon({{"SVVORN_LINK_RATE", "60000"}});

    send("clientCoreOperation", QVariantMap{{"userName", kUser}, {"profileName", kProfile}, {"operationType", 0},
                                            {"operationDetailedType", 0}, {"operationStartType", 0},
                                            {"actionType", 0}, {"serverType", 0}});
    // The first file in the store proves that the backup is sending; with 300 files to go at the
    // reduced rate it is still running when the request follows. Each poll needs a new iterator,
    // since one only walks forward.
    ASSERT_TRUE(waitFor([&] {
        QDirIterator it(store + "/files", QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext();
    }, 60000)) << "nothing reached the store";

    // Taken before the request is sent: the first backup may have reported scanning states of its
    // own, and those must not count as the second enumeration.
    const qsizetype asked = client->frames.size();
    // One second of slack, as the stored time may have lost its fraction: a request at 10:00:00.7
    // kept as 10:00:00 is still not before 09:59:59.7.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVariantMap request{{"Profile", kProfile}, {"UserName", kUser}, {"BackupsetType", "Online"}, {"type", "EnumerationNow"}};
    for (auto it = c.keys.begin(); it != c.keys.end(); ++it)
        request.insert(it.key(), it.value());
    send("Enumeration", request);

    // The limit covers the stop, the new enumeration and a whole second backup at the slow rate.
    // The logs are read only after this, as they need the records of both runs.
    ASSERT_TRUE(waitFor([&] { return completions().size() >= 2; }, 180000))
        << "completions: " << completions().size();
    const QVariantMap stopped = completions().at(0);
    // Status 2 is the stopped run; the finished one further down has 0.
    EXPECT_EQ(stopped.value("completionStatus").toInt(), 2) << "the running backup was not stopped";
    EXPECT_EQ(stopped.value("shouldShowDisplaySummary").toString(), "0");
    // The stopped run's record and details log give the reason. The two
    // runs may fall on either side of midnight: every day's file counts.
    const OperationLogDayFile::ReadResult logs = DayLogs::recordsOfEveryDay(home + "/.local/share/Solvane/SessionLogsNew/LOGXML");
    ASSERT_TRUE(logs.ok) << logs.error.toStdString();
    // Exactly two: a third record would mean that the request started more than one new backup.
    ASSERT_EQ(logs.records.size(), 2);
    EXPECT_EQ(logs.records.at(0).status(), "Cancelled");
    EXPECT_TRUE(readFile(logs.records.at(0).logfile()).contains(QByteArray("Backup operation cancelled ") + c.reason + '.'))
        << c.reason;
    EXPECT_EQ(logs.records.at(1).status(), "Success");

    EXPECT_TRUE(trace().contains("Stop Backup And Restart Enumeration And Backup"));
    // The set was enumerated again, from an emptied index, after the stop.
    QStringList states;
    for (const QVariantMap &f : frames("scanningStatus", asked))
        states << f.value("data").toMap().value("state").toString();
    EXPECT_TRUE(states.contains("dbCleaning")) << states.join(',').toStdString();

    const QVariantMap done = completions().at(1);
    EXPECT_EQ(done.value("completionStatus").toInt(), 0);
    // All 300, not just the ones missing from the store: the files sent before the stop are
    // considered again because the index was emptied.
    EXPECT_EQ(done.value("statsData").toMap().value("fileCountConsideredForEngine").toString(), "300");
    const QString marker = QStringLiteral("/tree/");
    // The marker is part of both paths, which lets files below two different roots be compared
    // with each other.
    const QMap<QString, QByteArray> source = hashesBelow(tree, marker);
    // Checked first, because two empty maps would also compare equal.
    ASSERT_EQ(source.size(), 300);
    EXPECT_EQ(hashesBelow(store + "/files", marker), source);

    // The scheduled-enumeration settings keep what the view wrote.
    const QVariantMap entry = PropertyList::readDictionary(settings).value(kUser).toMap();
    EXPECT_EQ(entry.value("EnumerationTime").toDateTime(), enumerationTime);
    EXPECT_EQ(entry.value("EnumerationFrequency").toString(), "Days");
    // Only the request without a change key counts as the user's own enumeration and leaves its
    // time; the other two must not add the key at all.
    if (c.stampsTime) {
        const QDateTime stamped = entry.value("LastEnumeratedTime").toDateTime();
        EXPECT_GE(stamped, before);
        EXPECT_LE(stamped, QDateTime::currentDateTime());
    } else {
        EXPECT_FALSE(entry.contains("LastEnumeratedTime"));
    }
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The third case adds nothing to the request, so its reason is the one used when no change is
// named.
INSTANTIATE_TEST_SUITE_P(
    Reasons, EnumerationNowDuringBackup,
    ::testing::Values(NowCase{"ExclusionsChanged", {{"ExcludeSettings", "1"}}, "since exclude settings are modified", false},
                      NowCase{"BackupSetChanged", {{"changeBackupSet", "yes"}}, "since backup set is changed during on going backup", false},
                      NowCase{"FromTheSettings", {}, "since user clicked on Verify Now button", true}),
    [](const ::testing::TestParamInfo<NowCase> &info) { return std::string(info.param.name); });

// ---- The last file index of an account a profile signs in to -----------------

TEST_F(DaemonWithStandin, ASignInToAnotherDedupAccountStoresItsLastFileIndex)
{
    // The profile's enumeration belongs to the first account.
    const QString tree = home + "/small";
    ASSERT_TRUE(QDir().mkpath(tree));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{tree}));
    // The second one: deduplicating, with a device of its own, a private
    // key, and a proxy that needs a password.
    const QString other = QStringLiteral("other@example.com");
    QString otherStore;
    const QString otherAccounts = writeStandinAccount(root.path(), kProfile, kServer, other, "other-pw", &otherStore);
    ASSERT_FALSE(otherAccounts.isEmpty());
    // Read, extended and written back, so that the fields the account was staged with stay in the
    // file.
    QVariantMap login = PropertyList::readDictionary(otherAccounts + "/LoginDetails.plist");
    login.insert("dedup", "on");
    login.insert("encpvtkey", HavrelExtension::encryptedString("key-of-other"));
    ASSERT_TRUE(PropertyList::writeFile(otherAccounts + "/LoginDetails.plist", login));
    ASSERT_TRUE(PropertyList::writeFile(otherAccounts + "/DeviceInfo.plist",
                                        QVariantMap{{"device_id", "dev-7"}, {"server_root", "/Mac/dev-7"}}));
    // Two devices have an index here, so the answer shows which one was asked for: 4711 belongs to
    // the device id written above, 3 would be the other's.
    ASSERT_TRUE(PropertyList::writeFile(otherStore + "/account.plist",
                                        QVariantMap{{"password", "other-pw"},
                                                    {"pvtkey", "key-of-other"},
                                                    {"file_index", QVariantMap{{"dev-7", "4711"}, {"dev-1", "3"}}}}));
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/ProxySettings.plist",
                                        QVariantMap{{"ProxyEnable", 1},
                                                    {"ProxyAuthEnable", 1},
                                                    {"ProxyAddress", "10.0.0.9"},
                                                    {"ProxyPort", "3128"},
                                                    {"ProxyUserName", "pu"},
                                                    {"ProxyPassword", HavrelExtension::encryptedString("proxy-pw")}}));
    // Deduplicating accounts run the utility of that name.
    const QString dedupUtility = root.file("/usr/lib/solvane/svvorn-dedup");
    ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), dedupUtility));
    // The copy has to be as executable as the utility it was made from.
    ASSERT_TRUE(QFile(dedupUtility).setPermissions(QFile(root.file("/usr/lib/solvane/svvorn")).permissions()));
    startDaemon();

    send("Enumeration", QVariantMap{{"Profile", kProfile}, {"UserName", kUser}, {"BackupsetType", "Online"},
                                    {"type", "NormalEnumeration"}});
    // The sign-in must come after the first account's enumeration has ended, so that the profile
    // already has one belonging to another account.
    ASSERT_TRUE(waitFor([&] {
        for (const QVariantMap &f : frames("scanningStatus"))
            if (f.value("data").toMap().value("state") == "stop")
                return true;
        return false;
    }, 30000));
    send("NormalLogin", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", other}});

    const QString index = otherAccounts + "/FileIndex.plist";
    // The file is the sign that the fetch is over; the checks below rely on it being there.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(index); }, 30000)) << "no index stored";
    EXPECT_EQ(PropertyList::readDictionary(index).value("FILE_INDEX_FOR_DEDUP_USER").toString(), "4711");
    // The profile's own file, as everything else in its home.
    struct stat written {};
    // lstat looks at the entry itself, so a symbolic link could not pass with the owner and mode
    // of its target.
    ASSERT_EQ(::lstat(QFile::encodeName(index).constData(), &written), 0);
    EXPECT_EQ(written.st_uid, kProfileUid);
    EXPECT_EQ(written.st_mode & 07777, 0600u);

    // The utility's command line, in its order; the secrets went in files
    // that are gone after the run.
    QJsonArray arguments;
    // One JSON object to a line. The empty piece after the last line break parses to an empty
    // array and is passed over; if several runs asked for the index, the last one is kept.
    for (const QByteArray &line : readFile(root.file("/var/lib/solvane-standin/store/runs.jsonl")).split('\n')) {
        const QJsonArray a = QJsonDocument::fromJson(line).object().value("arguments").toArray();
        if (a.contains(QJsonValue("--fileindex-last")))
            arguments = a;
    }
    // The exact count also rules out an option that the checks below do not name.
    ASSERT_EQ(arguments.size(), 10) << QJsonDocument(arguments).toJson().toStdString();
    // Nothing stands between the colon and the @ of the proxy: the user name is on the command
    // line, the password only in the file named by the next argument.
    const QStringList expectedStart{"--xml-output", "--fileindex-last", "--device-id=dev-7", "--proxy=pu:@10.0.0.9:3128"};
    for (int i = 0; i < expectedStart.size(); ++i)
        EXPECT_EQ(arguments.at(i).toString(), expectedStart.at(i));
    EXPECT_TRUE(arguments.at(4).toString().startsWith("--proxy-password-file=/"));
    EXPECT_EQ(arguments.at(5).toString(), "--encode");
    EXPECT_TRUE(arguments.at(6).toString().startsWith("--password-file=/"));
    EXPECT_TRUE(arguments.at(7).toString().startsWith("--pvt-key=/"));
    EXPECT_EQ(arguments.at(8).toString(), "--port=443");
    EXPECT_EQ(arguments.at(9).toString(), "other@example.com@store1.example::home/");
    // The three options that name a file. The path is what follows the first '=', and the wait
    // allows for a file that is removed shortly after the index appears.
    for (int i : {4, 6, 7}) {
        const QString value = arguments.at(i).toString();
        const QString file = value.mid(value.indexOf('=') + 1);
        EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(file); }, 5000)) << value.toStdString();
    }
    // The whole log, so the arguments of every recorded run are covered. It is known not to be
    // empty, as the fetch was found in it above.
    const QByteArray all = readFile(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
    for (const char *secret : {"other-pw", "key-of-other", "proxy-pw"})
        EXPECT_FALSE(all.contains(secret)) << secret;
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#endif

} // namespace
