// The index sync check of a deduplicating account's backup, on a real index,
// a real account database and the utility stand-in: what the index output
// changes, and the runs' retries, their arguments and their fall-back.
#include "operations/SolvaneDedupIndexSyncCheck.h"

#include "enumeration/EnumerationRequests.h"
#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "foundation/HVDaemonUtility.h"

#include "db/Database.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "TestRoot.h"
#include "FileStateTestSupport.h"
#include "UtilityRunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

#if defined(SVVORN_STANDIN)

const QString kUser = QStringLiteral("ix@example.com");
const QString kProfile = QStringLiteral("nobody");

// The added attribute costs ten characters besides its dots, six before them and four after, so
// the result has exactly the length asked for. The 19 characters of <item index="-1" /> leave a
// head of 16; at length 30 that gives 4 dots, and 16 + 10 + 4 = 30. A line with no room for a dot
// comes back unchanged. The line must end in " />", because its last three characters are cut
// unread.
QString padded(const QString &line, int length = 80)
{
    // A record line, padded with a harmless attribute to the length given.
    QString head = line.left(line.size() - 3); // without " />"
    const int fill = length - int(head.size()) - 10;
    return fill > 0 ? head + QStringLiteral(" pad=\"%1\" />").arg(QString(fill, u'.')) : line;
}

// Each test gets its own store, main database and account database. A test calls reset() for a
// known state, may plant failures with faults(), runs an object from check(), and then reads the
// outcome back from the databases, the rebuild time file and the log of runs.
class DedupIndexSyncCheckTest : public ::testing::Test {
protected:
    PolledCallPace pace;
    void SetUp() override
    {
        // Taken before the variable is overwritten. qgetenv gives an empty array both for an unset
        // and for an empty variable, so whether it was set has to be kept separately for TearDown.
        mHadConsole = qEnvironmentVariableIsSet("SOLVANE_CONSOLE_USER");
        mConsole = qgetenv("SOLVANE_CONSOLE_USER");
        qputenv("SOLVANE_CONSOLE_USER", kProfile.toUtf8());
        root.makeDir("/home/nobody");
        const QString utility = root.file("/usr/lib/solvane/svvorn-dedup");
        // QFile::copy does not create parent folders, so the utility's folder has to exist first.
        QDir().mkpath(QFileInfo(utility).path());
        ASSERT_TRUE(QFile::copy(QStringLiteral(SVVORN_STANDIN), utility));
        QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        store = root.makeDir("/store");
        qputenv("SOLVANE_VORN_STORE", store.toLocal8Bit());
        root.makeDir("/store/s1/" + kUser + "/files");
        // The password is the one check() hands to the account.
        ASSERT_TRUE(PropertyList::writeFile(store + "/s1/" + kUser + "/account.plist", QVariantMap{{"password", "pw"}}));
        // The account's address leads to the same account as its name.
        ASSERT_TRUE(QFile::link(store + "/s1", store + "/s2"));

        // The layout matters: a and b lie directly in data, c alone in data/sub. A change to the
        // folder sub therefore touches c and neither of the others.
        files = {root.writeFile("/home/nobody/data/a.txt", "a"), root.writeFile("/home/nobody/data/b.txt", "b"),
                 root.writeFile("/home/nobody/data/sub/c.txt", "c")};
        UserDS::userDsObject()->setUserType(UserAccountType::DedupBySettings, kUser, kProfile);
        db = std::make_shared<DataBaseController>(kUser, kProfile, UserAccountType::DedupBySettings);
        ASSERT_TRUE(db->initializeMainDataBase(true));
        QList<EnumeratedFileRecord> records;
        for (const QString &p : files)
            records << EnumeratedFileRecord{p, QStringLiteral("01-01-2020 00:00:00"), 1, false};
        ASSERT_TRUE(db->addFilestoDBWithFilePathDetails(records, kProfile, "Online"));
        // An account database of this test's own (the registry's lives on
        // from test to test).
        account = std::make_shared<SVServerDatabaseController>(kUser, kProfile);
        ASSERT_TRUE(account->initializeAccountServerDatabase(true));
        lastCreateTime = EnumerationRequests::userFilePath(kUser, kProfile, "UserFolder") + "/LastCreateTime.txt";
        // Only the folder is made here, since opening a file for writing would not create it. The
        // file itself is written by reset(), and one case removes it again.
        QDir().mkpath(QFileInfo(lastCreateTime).path());
    }
    void TearDown() override
    {
        qunsetenv("SOLVANE_VORN_STORE");
        if (mHadConsole)
            qputenv("SOLVANE_CONSOLE_USER", mConsole);
        else
            qunsetenv("SOLVANE_CONSOLE_USER");
    }

    // Every call gives a new object with its own retry count, but all of them share the fixture's
    // two databases, so marks left by one check stay until the next reset(). The account starts
    // with port 443, server s1 and address s2, the values the runs are compared with.
    SolvaneDedupIndexSyncCheck check()
    {
        SolvaneDedupIndexSyncCheck::Account a{kUser, kProfile, "dev-1", "pw", "", "443", "s1", "s2"};
        SolvaneDedupIndexSyncCheck c(a, root.file("/home/nobody/.local/share/Solvane/Accounts/" + kUser + "/Operation/IntCheckSumLink"),
                                     *HVBackupProgressLogger::progressLogger());
        c.setDatabaseController(db);
        c.setAccountDatabase(account);
        // The checksum step counts as finished at every question, so the index check is not held
        // up by it.
        c.setChecksumComplete([] { return true; });
        return c;
    }
    // Every file in sync, the stored position 5, the last rebuild T1 and an
    // account database holding a and b.
    void reset()
    {
        // The false is stored as status 0, and a pending file reads 1. ASSERT_TRUE returns from
        // the function it stands in, which is why this helper has to return void.
        ASSERT_TRUE(db->updateStatusinDBForFilePaths(files, kProfile, "Online", false));
        HVDaemonUtility::setFileIndexForDedupUser(kUser, "5");
        QFile f(lastCreateTime);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("1700000000000000000");
        f.close();
        // This must come before the insert below: it covers the folder holding both files, so run
        // afterwards it would act on the fresh rows too.
        account->updateRecordsInHvfolderAndHvfileForFolderPaths({QFileInfo(files.at(0)).path() + "/"}, kProfile, "Online");
        // The seek id s-a is the one the index lines carry for a, so such a change can be matched
        // to this row by path or by id.
        ASSERT_TRUE(account->updateDataIntoAccountDB(
            {QVariantMap{{"FILE_PATH", files.at(0)}, {"CHECKSUM", "ca"}, {"VERSION", 1}, {"FULLPATH_SEEKID", "s-a"}},
             QVariantMap{{"FILE_PATH", files.at(1)}, {"CHECKSUM", "cb"}, {"VERSION", 1}, {"FULLPATH_SEEKID", "s-b"}}}));
    }
    QList<int> statuses()
    {
        // Statuses come in the order of files, so {1, 0, 1} means a and c pending and b in sync.
        // They are read through a second, read-only connection, and so show what was really
        // written to the database.
        QList<int> out;
        Database read(db->dbPath());
        EXPECT_TRUE(read.openWithFlags(Database::kOpenReadOnly));
        for (const QString &p : files) {
            // The name is bound as a parameter, so the single quotes are part of the value
            // compared: hvfile holds 'a.txt' with its quotes. The folder is not compared, so the
            // test files need different names.
            ResultSet rows = read.executeQuery("SELECT BACKUP_STATUS FROM hvfile WHERE NAME = ?", {"'" + QFileInfo(p).fileName() + "'"});
            // A missing row gives -9, which cannot pass for status 0 or 1.
            out << (rows.next() ? rows.intForColumnIndex(0) : -9);
        }
        return out;
    }
    QStringList accountPaths()
    {
        QStringList out;
        for (const QVariant &v : account->allFiles())
            out << v.toMap().value("FILE_PATH").toString();
        // Sorting makes the comparison independent of the order in which the database returns its
        // rows.
        out.sort();
        return out;
    }
    QString readLastCreateTime() const
    {
        QFile f(lastCreateTime);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<none>");
    }
    // The log grows with every run and is read again at each call. A test that counts the runs of
    // a later step has to remove the file first.
    QList<QStringList> indexRuns() const { return utilityRunsWith(store + "/runs.jsonl", "--app-index64"); }
    // Truncating replaces all earlier faults. An entry without a count fails one matching run.
    void faults(const QByteArray &json)
    {
        QFile f(store + "/faults.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
    }

    // Members are destroyed in reverse order, so the root, declared first, outlives both database
    // controllers working in it.
    TestRoot root;
    QString store;
    QStringList files;
    std::shared_ptr<DataBaseController> db;
    std::shared_ptr<SVServerDatabaseController> account;
    QString lastCreateTime;
    bool mHadConsole = false;
    QByteArray mConsole;
};

TEST_F(DedupIndexSyncCheckTest, IndexOutputMarksWhatChangedOrEverythingWhenTheIndexWasRebuilt)
{
    const QString a = files.at(0);
    const QString folder = QFileInfo(files.at(2)).path();
    // The time reset() stores. A line carrying it means the index was not rebuilt; any other time
    // makes every file pending.
    const QString same = "1700000000000000000";
    const QString finalSame = padded(QStringLiteral("<item index=\"8\" last_recreate_time=\"%1\" />").arg(same));
    struct Case {
        const char *name;
        QStringList lines;
        bool removeLastCreateTime;
        QList<int> statuses;
        QString index;
        QString lastCreateTime;
        QStringList account;
        // The older path's form: changes without a position are marked.
        bool markWithoutPosition = false;
    };
    QStringList both{files.at(0), files.at(1)};
    both.sort();
    // In the first case the change to a and the one to sub give {1, 0, 1}, the last line moves the
    // position from 5 to 8, and a loses its account row. When everything becomes pending, by index
    // -1, a new rebuild time or no stored one, the position stays 5 and both rows remain, even if
    // a line names 8.
    const Case cases[] = {
        {"changes since the position",
         {padded(QStringLiteral("<item index=\"6\" restype=\"F\" fname=\"%1\" fullpath_seekid=\"s-a\" />").arg(a)),
          padded(QStringLiteral("<item index=\"7\" restype=\"D\" fname=\"%1\" />").arg(folder)), finalSame},
         false, {1, 0, 1}, "8", same, {files.at(1)}},
        // No recreate time, so no new position: nothing is updated, or (the
        // older path) the changes are marked and the position stays.
        {"changes without a recreate time",
         {padded(QStringLiteral("<item index=\"6\" restype=\"F\" fname=\"%1\" fullpath_seekid=\"s-a\" />").arg(a)),
          padded(QStringLiteral("<item index=\"7\" restype=\"D\" fname=\"%1\" />").arg(folder))},
         false, {0, 0, 0}, "5", same, both},
        {"changes without a recreate time, marked",
         {padded(QStringLiteral("<item index=\"6\" restype=\"F\" fname=\"%1\" fullpath_seekid=\"s-a\" />").arg(a)),
          padded(QStringLiteral("<item index=\"7\" restype=\"D\" fname=\"%1\" />").arg(folder))},
         false, {1, 0, 1}, "5", same, both, true},
        {"index -1", {padded("<item index=\"-1\" />"), finalSame}, false, {1, 1, 1}, "5", same, both},
        {"a new rebuild time",
         {padded(QStringLiteral("<item index=\"6\" restype=\"F\" fname=\"%1\" />").arg(a)),
          padded("<item index=\"8\" last_recreate_time=\"1800000000000000000\" />")},
         false, {1, 1, 1}, "5", "1800000000000000000", both},
        {"no stored rebuild time", {finalSame}, true, {1, 1, 1}, "5", same, both},
        {"lines of 30 characters", {padded("<item index=\"-1\" />", 30), "<item last_recreate_time=\"2\"/>"},
         false, {0, 0, 0}, "5", same, both},
        {"empty output", {}, false, {0, 0, 0}, "5", same, both},
    };
    for (const Case &c : cases) {
        reset();
        // Has to follow reset(), which writes the file anew.
        if (c.removeLastCreateTime)
            QFile::remove(lastCreateTime);
        // Guards the boundary: at exactly 30 characters a line is ignored, though index -1 and the
        // unknown time 2 would otherwise make everything pending. Comparing with a std::string
        // compares the text, not the pointers.
        for (const QString &l : c.lines)
            if (c.name == std::string("lines of 30 characters"))
                EXPECT_EQ(l.size(), 30);
        const QString out = root.writeFile("/work/out.txt", c.lines.join('\n').toUtf8());
        SolvaneDedupIndexSyncCheck ck = check();
        ck.setMarkChangesWithoutPosition(c.markWithoutPosition);
        ck.parseIndexResponseForDedupUser(out);
        EXPECT_EQ(statuses(), c.statuses) << c.name;
        EXPECT_EQ(HVDaemonUtility::getFileIndexForDedupUser(kUser), c.index) << c.name;
        EXPECT_EQ(readLastCreateTime(), c.lastCreateTime) << c.name;
        EXPECT_EQ(accountPaths(), c.account) << c.name;
    }
}

TEST_F(DedupIndexSyncCheckTest, RunsRetryOnPort4437AndTheAddressThenFallBackToEverythingPending)
{
    reset();
    // Three failed lookups: every run after the first on port 4437, and on
    // the account's address once a lookup failed.
    faults(R"([{"text": "svvorn: getaddrinfo: s1: Name or service not known", "fail": true, "match": "--file-index64", "count": 3}])");
    SolvaneDedupIndexSyncCheck ck = check();
    // The check proceeds although all its runs failed, because with every file pending the backup
    // needs no index answer.
    EXPECT_EQ(ck.performSyncCheckWithIndexCommand(), SolvaneDedupIndexSyncCheck::Result::Proceed);
    EXPECT_EQ(ck.syncCheckRetryCount(), 3);
    EXPECT_TRUE(ck.isDNSRetryError());
    EXPECT_EQ(statuses(), (QList<int>{1, 1, 1}));
    const QList<QStringList> runs = indexRuns();
    ASSERT_EQ(runs.size(), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(runs.at(i).size(), 13) << runs.at(i).join(' ').toStdString();
        // Failed runs leave the stored position alone, so each one asks from 5 again.
        EXPECT_EQ(runs.at(i).at(3), "--file-index64=5");
        EXPECT_EQ(runs.at(i).at(5), "--device-id=dev-1");
        EXPECT_EQ(runs.at(i).at(11), i == 0 ? "--port=443" : "--port=4437");
        EXPECT_EQ(runs.at(i).at(12), i == 0 ? "ix@example.com@s1::home/" : "ix@example.com@s2::home/");
        // Secrets by path only.
        EXPECT_TRUE(runs.at(i).at(9).startsWith("--password-file=/"));
        for (const QString &arg : runs.at(i))
            EXPECT_NE(arg, "--password-file=pw");
    }

    // One failure, then a run that reaches the service: the check goes on
    // from the answer; the first ever answer names a rebuild time that is
    // new, so every file is pending once.
    reset();
    HVDaemonUtility::setFileIndexForDedupUser(kUser, "0");
    // Removes the three runs logged above, so that the count of 2 below covers this step alone.
    QFile::remove(store + "/runs.jsonl");
    faults(R"([{"text": "connection reset", "fail": true, "match": "--file-index64"}])");
    SolvaneDedupIndexSyncCheck again = check();
    EXPECT_EQ(again.performSyncCheckWithIndexCommand(), SolvaneDedupIndexSyncCheck::Result::Proceed);
    EXPECT_EQ(again.syncCheckRetryCount(), 1);
    EXPECT_FALSE(again.isDNSRetryError());
    ASSERT_EQ(indexRuns().size(), 2);
    // A reset connection is no failed lookup, so the second run stays with s1.
    EXPECT_EQ(indexRuns().at(1).at(12), "ix@example.com@s1::home/");
    // The answer's rebuild time 0 differs from the one reset() stored, hence the full marking and
    // the unmoved position.
    EXPECT_EQ(readLastCreateTime(), "0");
    EXPECT_EQ(statuses(), (QList<int>{1, 1, 1}));
    EXPECT_EQ(HVDaemonUtility::getFileIndexForDedupUser(kUser), "0");

    // A refused device fails the check at once.
    reset();
    faults(R"([{"text": "svvorn error: Invalid device id", "fail": true, "match": "--file-index64"}])");
    SolvaneDedupIndexSyncCheck refused = check();
    EXPECT_EQ(refused.performSyncCheckWithIndexCommand(), SolvaneDedupIndexSyncCheck::Result::Critical);
    EXPECT_EQ(statuses(), (QList<int>{0, 0, 0}));

    // A stop between runs ends the retries.
    reset();
    faults(R"([{"text": "connection reset", "fail": true, "match": "--file-index64", "count": 3}])");
    SolvaneDedupIndexSyncCheck stopped = check();
    int asked = 0;
    // The first question is answered yes (1 < 2) and the second no (2 < 2), so the check stops
    // before its three failures are used up and marks nothing.
    stopped.setMayContinue([&] { return ++asked < 2; });
    EXPECT_EQ(stopped.performSyncCheckWithIndexCommand(), SolvaneDedupIndexSyncCheck::Result::Stopped);
    EXPECT_EQ(statuses(), (QList<int>{0, 0, 0}));
}

// A scheduled backup's check: its arguments in their own order, and the
// words of its reset after runs that could not even start.
TEST_F(DedupIndexSyncCheckTest, TheScheduledFormOrdersItsArgumentsAndWordsItsResetAfterTaskErrors)
{
    reset();
    SolvaneDedupIndexSyncCheck scheduled = check();
    scheduled.setScheduled(true);
    EXPECT_EQ(scheduled.performSyncCheckWithIndexCommand(), SolvaneDedupIndexSyncCheck::Result::Proceed);
    ASSERT_EQ(indexRuns().size(), 1);
    QStringList run = indexRuns().first();
    ASSERT_EQ(run.size(), 13) << run.join(' ').toStdString();
    // These four values depend on the run, so each is cut after its equals sign:
    // --password-file=/some/path becomes --password-file=. The names and their order are still
    // compared.
    for (int i : {7, 8, 9, 10})
        run[i] = run[i].section(u'=', 0, 0) + u'=';
    EXPECT_EQ(run, (QStringList{"--encode", "--xml-output", "--search", "--app-index64", "--file-index64=5", "--device-id=dev-1",
                                "--proxy=", "--o=", "--e=", "--password-file=", "--pvt-key=", "--port=443",
                                "ix@example.com@s1::home/"}));

    // An exchange folder that cannot be made: three runs fail before the
    // utility starts, and every file is pending again.
    reset();
    // No folder can be created below a regular file, whatever the permissions.
    const QString blocker = root.writeFile("/home/nobody/blocker", "a file");
    SolvaneDedupIndexSyncCheck::Account a{kUser, kProfile, "dev-1", "pw", "", "443", "s1", "s2"};
    QStringList lines;
    for (bool isScheduled : {true, false}) {
        // Built directly, because check() fixes the exchange folder to a usable path.
        SolvaneDedupIndexSyncCheck blocked(a, blocker + "/SchCheckSumLink", *HVBackupProgressLogger::progressLogger());
        blocked.setDatabaseController(db);
        blocked.setAccountDatabase(account);
        blocked.setChecksumComplete([] { return true; });
        blocked.setScheduled(isScheduled);
        lines.clear();
        blocked.setTrace([&](const QString &line) { lines << line; });
        EXPECT_EQ(blocked.performSyncCheckWithIndexCommand(), SolvaneDedupIndexSyncCheck::Result::Proceed);
        EXPECT_EQ(blocked.syncCheckRetryCount(), 3);
        // contains() compares whole lines, so the text must match to the letter, including the
        // line break at its end and the word that differs between the scheduled and the other
        // form.
        EXPECT_TRUE(lines.contains(QStringLiteral("Resetting backup status of all files to 1 as retry count for sync check "
                                                  "command %1 3 (insertedSuccesfully = 1)\n")
                                       .arg(isScheduled ? "exceeded" : "execeeded")))
            << lines.join('|').toStdString();
    }
}

#endif

} // namespace
