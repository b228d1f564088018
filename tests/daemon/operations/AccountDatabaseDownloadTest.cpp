// The account-database download of a deduplicating account, page after
// page from the utility stand-in's listing of the account: a full page and
// the end, a resume after an error, a device error that ends it, and the
// wait after the service refused for too many connections.
#include "operations/SVServerDatabaseDownloader.h"
#include "CoreOperationsTestContext.h"
#include "operations/SVAccountServerDBDownloader.h"
#include "operations/ServerDatabaseDownloadScheduler.h"
#include "enumeration/EnumerationRequests.h"
#include "settingskeys/HVLocalizedString.h"
#include "foundation/UserDS.h"
#include "user/urlEncode.h"

#include "ChannelTestSupport.h"
#include "filestate/SVServerDatabaseController.h"

#include "db/Database.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"
#include "UtilityRunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

#if defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kServer = QStringLiteral("store1.example");

class AccountDatabaseDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
        root.makeDir("/home/nobody");
    }
    // An account of its own for each test (the registry keeps controllers
    // by account name).
    void makeAccount(const QString &user, int files)
    {
        this->user = user;
        accounts = writeStandinAccount(root.path(), kProfile, kServer, user, "secret-pw", &store);
        ASSERT_FALSE(accounts.isEmpty());
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist", QVariantMap{{"device_id", "dev-dl"}}));
        for (int i = 0; i < files; ++i) {
            const QString path = store + QStringLiteral("/files/data/d%1/f%2.txt").arg(i % 10).arg(i, 5, 10, QLatin1Char('0'));
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(i % 1000));
        }
        account = std::make_shared<SVServerDatabaseController>(user, kProfile);
        ASSERT_TRUE(account->initializeAccountServerDatabase(true));
    }
    QString storeTop() const { return store.section('/', 0, -3); }
    void faults(const QByteArray &json)
    {
        QFile f(storeTop() + "/faults.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
    }
    QList<QStringList> searches() const { return utilityRunsWith(storeTop() + "/runs.jsonl", "--dedup-search"); }
    bool exists(const QString &path) const { return QFileInfo::exists(path); }

    TestRoot root;
    QString user, accounts, store;
    std::shared_ptr<SVServerDatabaseController> account;
};

TEST_F(AccountDatabaseDownload, AFullPageThenItemsFoundZeroCompletesTheDownload)
{
    root.makeDir("/var/log/solvane");
    makeAccount("dl1@example.com", 4000);
    SVServerDatabaseDownloader download(processOperationsContext(), user, kProfile, account);
    EXPECT_EQ(download.main(), SVServerDatabaseDownloader::Result::Completed);
    EXPECT_EQ(download.pagesRun(), 2);
    EXPECT_EQ(account->allFiles().size(), 4000);
    EXPECT_TRUE(SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, kProfile));
    EXPECT_FALSE(exists(SVServerDatabaseDownloader::markerPath(user, kProfile)));
    EXPECT_FALSE(exists(SVServerDatabaseDownloader::rowIdPath(user, kProfile)));
    EXPECT_FALSE(exists(SVServerDatabaseDownloader::errorTimePath(user, kProfile)));
    const QList<QStringList> runs = searches();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_TRUE(runs.at(0).contains("--rowid=0"));
    EXPECT_TRUE(runs.at(1).contains("--rowid=4000"));
    for (const QStringList &r : runs) {
        EXPECT_EQ(r.size(), 15) << r.join(' ').toStdString();
        EXPECT_TRUE(r.contains("--limit=4000"));
        EXPECT_TRUE(r.contains("--device-id=dev-dl"));
        EXPECT_TRUE(r.at(9).startsWith("--password-file=/"));
        for (const QString &a : r)
            EXPECT_FALSE(a.contains("secret-pw"));
    }
    // The arguments are traced once for both pages, encoded, and without
    // the secrets' files.
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QStringList traced = QString::fromUtf8(trace.readAll()).split('\n').filter("SVServerDatabaseDownloader: RUZ arguments : ");
    ASSERT_EQ(traced.size(), 1);
    const QString encoded = traced.first().section("RUZ arguments : ", 1).trimmed();
    EXPECT_FALSE(encoded.contains(user));
    // The program first, as it was started.
    const QJsonArray logged = QJsonDocument::fromJson(urlEncode::decodePerRequirement(encoded).toUtf8()).array();
    ASSERT_EQ(logged.size(), 16) << encoded.toStdString();
    EXPECT_EQ(logged.at(0).toString(), HVLocalizedString("ExecuterPathDedupVorn"));
    EXPECT_EQ(logged.at(10).toString(), "--password-file=");
    EXPECT_EQ(logged.at(11).toString(), "--pvt-key=");
}

TEST_F(AccountDatabaseDownload, AnEndedDownloadResumesAtItsRowAndTooManyConnectionsHoldsScheduledOnesAnHour)
{
    makeAccount("dl2@example.com", 4005);
    const QDateTime before = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(SVServerDatabaseDownloader::mayStartScheduledDownload(before));
    faults(R"([{"text": "max connections dedup search (50) reached", "fail": true, "match": "--rowid=4000"}])");
    {
        SVServerDatabaseDownloader download(processOperationsContext(), user, kProfile, account);
        EXPECT_EQ(download.main(), SVServerDatabaseDownloader::Result::MaxConnections);
    }
    EXPECT_EQ(account->allFiles().size(), 4000);
    EXPECT_TRUE(exists(SVServerDatabaseDownloader::markerPath(user, kProfile)));
    EXPECT_FALSE(SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, kProfile));
    QFile row(SVServerDatabaseDownloader::rowIdPath(user, kProfile));
    ASSERT_TRUE(row.open(QIODevice::ReadOnly));
    EXPECT_EQ(row.readAll(), "4000");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(SVServerDatabaseDownloader::mayStartScheduledDownload(now));
    EXPECT_FALSE(SVServerDatabaseDownloader::mayStartScheduledDownload(now.addSecs(3590)));
    EXPECT_TRUE(SVServerDatabaseDownloader::mayStartScheduledDownload(now.addSecs(3601)));
    QFile::remove(SVServerDatabaseDownloader::lastDownloadPath());

    // The next download asks for the rows after the last one received.
    // Its page brings the last rows and says the list ends: one more page
    // (no rows) completes the download.
    root.makeDir("/var/log/solvane");
    SVServerDatabaseDownloader again(processOperationsContext(), user, kProfile, account);
    EXPECT_EQ(again.accountDBRowID(), "4000");
    EXPECT_EQ(again.main(), SVServerDatabaseDownloader::Result::Completed);
    EXPECT_EQ(again.pagesRun(), 2);
    EXPECT_EQ(account->allFiles().size(), 4005);
    const QList<QStringList> runs = searches();
    ASSERT_GE(runs.size(), 2);
    EXPECT_TRUE(runs.at(runs.size() - 2).contains("--rowid=4000"));
    EXPECT_TRUE(runs.last().contains("--rowid=4005"));
    EXPECT_FALSE(exists(SVServerDatabaseDownloader::rowIdPath(user, kProfile)));
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(trace.readAll()).count("SVServerDatabaseDownlaoder NUMBER OF RECORDS ARE LESS THAN 4000  , i.e.  0 "), 1);
}

// Every page reads the login details again: once they are gone (the
// account signed out between two pages) no further page runs. Without the
// check the next page named no account, and the utility's usage error was
// taken for a refusal that plans the next download 30 minutes later.
TEST_F(AccountDatabaseDownload, APageAfterTheLoginDetailsWentIsNeverRun)
{
    root.makeDir("/var/log/solvane");
    makeAccount("dl-gone@example.com", 4000);
    const QString login = EnumerationRequests::userFilePath(user, kProfile, QStringLiteral("LoginDetailsFilePath"));
    ASSERT_TRUE(exists(login));
    // The utility as the daemon starts it, and the sign-out once the
    // first page is listed.
    const QString utility = root.file("/usr/lib/solvane/svvorn-dedup");
    ASSERT_TRUE(QFile::rename(utility, utility + "-real"));
    {
        QFile script(utility);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\n\"%1-real\" \"$@\"\nrc=$?\n"
                                    "case \" $* \" in *\" --rowid=0 \"*) rm -f \"%2\";; esac\nexit $rc\n")
                         .arg(utility, login)
                         .toUtf8());
        script.close();
        ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther));
    }
    SVServerDatabaseDownloader download(processOperationsContext(), user, kProfile, account);
    EXPECT_EQ(download.main(), SVServerDatabaseDownloader::Result::Stopped);
    EXPECT_FALSE(exists(login));
    EXPECT_EQ(download.pagesRun(), 1);
    ASSERT_EQ(searches().size(), 1);
    EXPECT_EQ(account->allFiles().size(), 4000);
    // Nothing planned as after a refusal; the next download resumes here.
    EXPECT_FALSE(exists(SVServerDatabaseDownloader::errorTimePath(user, kProfile)));
    EXPECT_FALSE(SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, kProfile));
    QFile row(SVServerDatabaseDownloader::rowIdPath(user, kProfile));
    ASSERT_TRUE(row.open(QIODevice::ReadOnly));
    EXPECT_EQ(row.readAll(), "4000");
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("the login details could not be read"));
}

// A device error is not tried again at once (the same device id meets the
// same refusal): the first page's error ends the download, failed, with
// the error time kept for the wait before the next one, and the row reached
// kept for it to start from.
TEST_F(AccountDatabaseDownload, ADeviceErrorEndsTheDownloadUntilTheWaitIsOver)
{
    makeAccount(QStringLiteral("dl3@example.com"), 3);
    faults(R"([{"text": "svvorn error: Invalid device id", "fail": true, "match": "--dedup-search", "count": 1}])");
    SVServerDatabaseDownloader download(processOperationsContext(), user, kProfile, account);
    EXPECT_EQ(download.main(), SVServerDatabaseDownloader::Result::Failed);
    EXPECT_EQ(download.pagesRun(), 1);
    EXPECT_TRUE(exists(SVServerDatabaseDownloader::errorTimePath(user, kProfile)));
    EXPECT_TRUE(account->allFiles().isEmpty());
    EXPECT_TRUE(exists(SVServerDatabaseDownloader::rowIdPath(user, kProfile)));

    // The next download (the fault spent) lists the account from there.
    SVServerDatabaseDownloader again(processOperationsContext(), user, kProfile, account);
    EXPECT_EQ(again.main(), SVServerDatabaseDownloader::Result::Completed);
    EXPECT_EQ(account->allFiles().size(), 3);
}

// A row the account database refuses for anything but a path it holds (here
// a trigger) is not stored: the page is not taken whole, the download ends
// failed and the database stays pending. The next download, with the
// refusal gone, takes the same page again over the rows already there.
TEST_F(AccountDatabaseDownload, ARefusedRowKeepsTheDatabasePendingAndThePageIsTakenAgain)
{
    // The trigger is the test's own: the daemon refuses foreign schemas
    // in a database it opens below a home.
    Database::setRefusesForeignSchemas(false);
    struct Restore {
        ~Restore() { Database::setRefusesForeignSchemas(true); }
    } restore;
    root.makeDir("/var/log/solvane");
    makeAccount("dl-refused@example.com", 5);
    {
        Database w(account->accountDBPath());
        ASSERT_TRUE(w.openWithFlags(Database::kOpenReadWrite));
        ASSERT_TRUE(w.executeUpdate("CREATE TRIGGER refuse BEFORE INSERT ON hvfile WHEN NEW.NAME = '''f00003.txt''' "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    {
        SVServerDatabaseDownloader download(processOperationsContext(), user, kProfile, account);
        EXPECT_EQ(download.main(), SVServerDatabaseDownloader::Result::Stopped);
        EXPECT_EQ(download.pagesRun(), 1);
    }
    EXPECT_EQ(account->allFiles().size(), 4);
    EXPECT_TRUE(exists(SVServerDatabaseDownloader::markerPath(user, kProfile)));
    EXPECT_FALSE(SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, kProfile));
    QFile row(SVServerDatabaseDownloader::rowIdPath(user, kProfile));
    ASSERT_TRUE(row.open(QIODevice::ReadOnly));
    EXPECT_EQ(row.readAll(), "0");
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(trace.readAll()).contains("Server Account DB Failed to insert in DB for user: " + user));

    {
        Database w(account->accountDBPath());
        ASSERT_TRUE(w.openWithFlags(Database::kOpenReadWrite));
        ASSERT_TRUE(w.executeUpdate("DROP TRIGGER refuse"));
    }
    SVServerDatabaseDownloader again(processOperationsContext(), user, kProfile, account);
    EXPECT_EQ(again.main(), SVServerDatabaseDownloader::Result::Completed);
    EXPECT_EQ(account->allFiles().size(), 5);
    EXPECT_TRUE(SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, kProfile));
}

// The error parser decides whether an error text before any row is one to
// try again (a network or retry error of a deduplicating account) or the
// download's failure (a critical one, such as a refused device).
TEST_F(AccountDatabaseDownload, TheErrorParserTellsARetryFromAFailure)
{
    root.makeDir("/var/log/solvane");
    struct Case {
        const char *user;
        const char *text;
        bool retry;
    };
    const Case cases[] = {
        {"dl5@example.com", "svvorn error: Invalid device id", false},
        {"dl6@example.com", "svvorn error: connection reset by peer", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        makeAccount(QString::fromUtf8(c.user), 3);
        UserDS::userDsObject()->setUserNameType({{UserDS::ownerKey(kProfile, user), UserAccountType::DedupBySettings}});
        faults(QStringLiteral(R"([{"text": "%1", "fail": true, "match": "--dedup-search", "count": 1}])")
                   .arg(QLatin1String(c.text))
                   .toUtf8());
        SVServerDatabaseDownloader download(processOperationsContext(), user, kProfile, account);
        EXPECT_EQ(download.main(), SVServerDatabaseDownloader::Result::Failed);
        UserDS::userDsObject()->setUserNameType({});
        EXPECT_TRUE(exists(SVServerDatabaseDownloader::errorTimePath(user, kProfile)));
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
        const QString traced = QString::fromUtf8(trace.readAll());
        const QString retryLine = "SVServerDatabaseDownlaoder : Retry error received during server database download in error file :  "
                                  + QString::fromUtf8(c.text).toLower();
        EXPECT_EQ(traced.contains(retryLine), c.retry) << traced.right(3000).toStdString();
        EXPECT_EQ(traced.count("SVServerDatabaseDownlaoder : Will retry server database download"), c.retry ? 1 : 0);
    }
}

// Only a device or encryption error in the utility's error file plans the
// next download 1,800 s later (its time kept for the restart timer). The
// same text among the rows of a page that brought rows leads to the next
// page (here the list's end: the database is whole), and on the page that
// says the list ends it completes the download; on a page that brought
// neither it ends the download short with nothing planned, the database
// pending, never marked complete.
TEST_F(AccountDatabaseDownload, OnlyADeviceErrorInTheErrorFilePlansTheRetry)
{
    struct Case {
        const char *fault;
        bool retryPlanned;
        bool completed;
    };
    int n = 0;
    for (const Case &c :
         {Case{R"([{"text": "svvorn error: Invalid device id", "fail": true, "match": "--dedup-search", "count": 1}])", true, false},
          Case{R"([{"text": "svvorn error: Invalid device id", "stream": "output", "match": "--dedup-search", "count": 1}])",
               false, true},
          Case{R"([{"text": "svvorn error: Invalid device id", "stream": "output", "match": "--rowid=3", "count": 1}])",
               false, true},
          Case{R"([{"text": "svvorn error: Invalid device id", "stream": "output", "fail": true, "match": "--rowid=3", "count": 1}])",
               false, false},
          // A first page with only a text no rule takes up: one more page.
          Case{R"([{"text": "no answer from the service", "fail": true, "match": "--dedup-search", "count": 1}])", false, true}}) {
        SCOPED_TRACE(c.fault);
        makeAccount(QStringLiteral("dl-plan%1@example.com").arg(n++), 3);
        faults(c.fault);
        ServerDatabaseDownloadScheduler s{processOperationsContext()};
        EXPECT_EQ(!s.hooks().runAccountDownload(user, kProfile), c.retryPlanned);
        EXPECT_EQ(exists(SVServerDatabaseDownloader::errorTimePath(user, kProfile)), c.retryPlanned);
        EXPECT_EQ(exists(SVServerDatabaseDownloader::markerPath(user, kProfile)), !c.completed);
        EXPECT_EQ(SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, kProfile), c.completed);
        EXPECT_EQ(account->allFiles().size(), c.retryPlanned ? 0 : 3);
        QFile::remove(storeTop() + "/faults.json");
    }
}

// A network failure in the error file runs the page again on the other
// port, and the download completes when the retry does; a warning of the
// utility leaves the page's rows standing. Neither is an error of the
// download: no error time, no row-id file left behind.
TEST_F(AccountDatabaseDownload, APassingNetworkFailureOrAWarningStillCompletesTheDownload)
{
    struct Case {
        const char *fault;
        int runs;
        const char *lastPort;
    };
    int n = 0;
    for (const Case &c :
         {Case{R"([{"text": "svvorn: connect: Network is unreachable", "fail": true, "exit": 10, "match": "--dedup-search", "count": 1}])",
               3, "--port=4437"},
          Case{R"([{"text": "svvorn: warning: the service's clock is 3 s ahead", "match": "--dedup-search", "count": 1}])", 2,
               "--port=443"}}) {
        SCOPED_TRACE(c.fault);
        makeAccount(QStringLiteral("dl-net%1@example.com").arg(n++), 3);
        QFile::remove(storeTop() + "/runs.jsonl");
        faults(c.fault);
        SVServerDatabaseDownloader download(processOperationsContext(), user, kProfile, account);
        EXPECT_EQ(download.main(), SVServerDatabaseDownloader::Result::Completed);
        EXPECT_EQ(account->allFiles().size(), 3);
        EXPECT_TRUE(SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, kProfile));
        EXPECT_FALSE(exists(SVServerDatabaseDownloader::errorTimePath(user, kProfile)));
        EXPECT_FALSE(exists(SVServerDatabaseDownloader::rowIdPath(user, kProfile)));
        // The page, run again after the network failed, then the page
        // without rows after the list's end.
        const QList<QStringList> runs = searches();
        ASSERT_EQ(runs.size(), c.runs);
        EXPECT_TRUE(runs.at(runs.size() - 2).contains(QLatin1String(c.lastPort)));
        QFile::remove(storeTop() + "/faults.json");
    }
}

// The one-run recreation of the account database: taken by the download
// scheduling only when the setting says so.
TEST_F(AccountDatabaseDownload, TheRecreationRunFillsTheDatabaseInBatchesOnlyWhenTheSettingChoosesIt)
{
    const auto recreations = [&] { return utilityRunsWith(storeTop() + "/runs.jsonl", "--dedup-search3"); };
    // Off (the default): the paged download runs.
    makeAccount("recreate-off@example.com", 5);
    ASSERT_FALSE(SVAccountServerDBDownloader::isChosen());
    {
        ServerDatabaseDownloadScheduler s{processOperationsContext()};
        s.initiateAccountServerOperationWithUsername(user, kProfile);
        s.waitForDownloads();
    }
    EXPECT_TRUE(recreations().isEmpty());
    EXPECT_EQ(searches().size(), 2);
    EXPECT_TRUE(SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, kProfile));

    root.writeFile("/etc/solvane/settings.plist", "");
    ASSERT_TRUE(PropertyList::writeFile(root.file("/etc/solvane/settings.plist"), QVariantMap{{"AccountDBRecreationRun", "1"}}));
    SettingsKeyTable::reset();
    ASSERT_TRUE(SVAccountServerDBDownloader::isChosen());
    makeAccount("recreate-on@example.com", 8001);
    {
        ServerDatabaseDownloadScheduler s{processOperationsContext()};
        s.initiateAccountServerOperationWithUsername(user, kProfile);
        s.waitForDownloads();
    }
    SettingsKeyTable::reset();
    // One run, no further pages (the store's run log is the server's).
    const QList<QStringList> runs = recreations();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(searches().size(), 2);
    const QStringList &r = runs.first();
    // The utility's own order for this search; its list comes on standard
    // output, without page files, limit or row.
    ASSERT_EQ(r.size(), 13) << r.join(' ').toStdString();
    EXPECT_TRUE(r.at(0).startsWith("--password-file=/"));
    EXPECT_TRUE(r.at(1).startsWith("--pvt-key="));
    EXPECT_EQ(r.mid(2, 4), (QStringList{"--xml-output", "--encode", "--search3", "--dedup-search3"}));
    EXPECT_EQ(r.at(6), "--port=443");
    EXPECT_TRUE(r.at(7).startsWith("--temp=/"));
    EXPECT_EQ(r.at(8).section('/', -2), "AccountServerDBDownload/Search_Cancel.txt");
    EXPECT_EQ(QFileInfo(r.at(8).mid(13)).path(), r.at(7).mid(7) + "/AccountServerDBDownload");
    EXPECT_EQ(r.at(9), "--file");
    EXPECT_EQ(r.at(10), "--proxy=");
    EXPECT_EQ(r.at(11), "--device-id=dev-dl");
    EXPECT_EQ(r.at(12), user.toLower() + "@" + kServer + "::home/");
    for (const QString &a : r)
        EXPECT_FALSE(a.contains("secret-pw"));
    EXPECT_EQ(account->allFiles().size(), 8001);
    EXPECT_TRUE(SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, kProfile));
    EXPECT_FALSE(exists(QFileInfo(r.filter("--chk-cancel=").value(0).mid(13)).path()));
}

TEST_F(AccountDatabaseDownload, TheRecreationRunStoresFullBatchesAndKeepsTheDatabasePendingAfterAnError)
{
    makeAccount("recreate-batches@example.com", 8001);
    {
        SVAccountServerDBDownloader run(processOperationsContext(), user, kProfile, account);
        EXPECT_EQ(run.main(), SVAccountServerDBDownloader::Result::Completed);
        EXPECT_EQ(run.cumulativeCount(), 8001);
        EXPECT_EQ(run.batchesStored(), 3);   // 4,000, 4,000 and the last one at the end
    }
    EXPECT_FALSE(exists(SVServerDatabaseDownloader::markerPath(user, kProfile)));

    // The utility's error: what came is stored, yet the database stays
    // pending for the paged download, and the exchange folder goes.
    makeAccount("recreate-error@example.com", 12);
    faults(R"([{"text": "svvorn error: connection reset by peer", "match": "--dedup-search3"}])");
    {
        SVAccountServerDBDownloader run(processOperationsContext(), user, kProfile, account);
        EXPECT_EQ(run.main(), SVAccountServerDBDownloader::Result::Failed);
    }
    EXPECT_EQ(account->allFiles().size(), 12);
    EXPECT_TRUE(exists(SVServerDatabaseDownloader::markerPath(user, kProfile)));
    EXPECT_FALSE(SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, kProfile));
    const QStringList r = utilityRunsWith(storeTop() + "/runs.jsonl", "--dedup-search3").value(0);
    EXPECT_FALSE(exists(QFileInfo(r.filter("--chk-cancel=").value(0).mid(13)).path()));
}

// A page of 4,000 rows of long paths, and a one-run list as long, is far
// more than a user's small file may be: every row is read and stored.
TEST_F(AccountDatabaseDownload, ListsOfLongPathsOverFourMiBAreStoredWhole)
{
    constexpr int kFiles = 1300;
    // Fourteen folders of 245 characters: every line is about 3,600.
    QString deep;
    for (int i = 0; i < 14; ++i)
        deep += u'/' + QString(245, QChar(u'a' + i));
    const auto longAccount = [&](const QString &name) {
        makeAccount(name, 0);
        const QString folder = store + "/files/data" + deep;
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < kFiles; ++i) {
            QFile f(folder + QStringLiteral("/f%1.txt").arg(i, 5, 10, QLatin1Char('0')));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(i));
        }
    };
    ASSERT_GT(qint64(kFiles) * deep.size(), qint64(4) * 1024 * 1024);

    longAccount("long-pages@example.com");
    SVServerDatabaseDownloader download(processOperationsContext(), user, kProfile, account);
    EXPECT_EQ(download.main(), SVServerDatabaseDownloader::Result::Completed);
    EXPECT_EQ(account->allFiles().size(), kFiles);
    EXPECT_FALSE(exists(SVServerDatabaseDownloader::markerPath(user, kProfile)));

    longAccount("long-run@example.com");
    SVAccountServerDBDownloader run(processOperationsContext(), user, kProfile, account);
    EXPECT_EQ(run.main(), SVAccountServerDBDownloader::Result::Completed);
    EXPECT_EQ(account->allFiles().size(), kFiles);
    EXPECT_TRUE(SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, kProfile));
}

// Every account download goes the way the setting chooses: with the
// recreation run chosen, a backup's own download is that one run too.
TEST_F(AccountDatabaseDownload, EveryDownloadTakesTheRecreationRunWhenTheSettingChoosesIt)
{
    makeAccount("chosen@example.com", 6);
    root.makeDir("/etc/solvane");
    ASSERT_TRUE(PropertyList::writeFile(root.file("/etc/solvane/settings.plist"), QVariantMap{{"AccountDBRecreationRun", "1"}}));
    SettingsKeyTable::reset();
    const std::optional<SVServerDatabaseDownloader::Result> result =
        SVServerDatabaseDownloader::downloadChosenWhenNeeded(processOperationsContext(), user, kProfile);
    SettingsKeyTable::reset();
    EXPECT_EQ(result, SVServerDatabaseDownloader::Result::Completed);
    EXPECT_EQ(utilityRunsWith(storeTop() + "/runs.jsonl", "--dedup-search3").size(), 1);
    EXPECT_TRUE(searches().isEmpty()); // no page
    EXPECT_EQ(account->allFiles().size(), 6);
    // Done once: nothing more to download.
    EXPECT_EQ(SVServerDatabaseDownloader::downloadChosenWhenNeeded(processOperationsContext(), user, kProfile), std::nullopt);
}

TEST(AccountDatabaseRecords, OnlyLinesOver100CharactersWithANameAndAChecksumBecomeRecords)
{
    auto line = [](const QString &attributes, int length) {
        QString l = "<item " + attributes;
        // ' p="' and '" />' take 8 characters.
        const int fill = length - int(l.size()) - 8;
        return l + QStringLiteral(" p=\"%1\" />").arg(QString(std::max(0, fill), u'.'));
    };
    const QString full = R"(fname="/a &amp; b" checksum="c1" version="2" ref_id="7" fullpath_seekid="s" offset="9")";
    ASSERT_EQ(line(full, 100).size(), 100);
    ASSERT_EQ(line(full, 101).size(), 101);
    const QVariantList records = SVServerDatabaseDownloader::parseDedupSearchData(
        QStringList{line(full, 100), line(full, 101), line(R"(fname="/x" ref_id="8")", 120), line(R"(checksum="c" ref_id="9")", 120),
                    "<item items_found=\"0\" />"}
            .join('\n'));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().toMap(), (QVariantMap{{"FILE_PATH", "/a & b"}, {"CHECKSUM", "c1"}, {"VERSION", "2"},
                                                     {"REF_ID", "7"}, {"FULLPATH_SEEKID", "s"}}));

    // The one-run recreation takes a named line without a checksum too,
    // never one with an empty or no name.
    const QVariantList named = SVServerDatabaseDownloader::parseDedupSearchData(
        QStringList{line(full, 101), line(R"(fname="/x" ref_id="8")", 120), line(R"(fname="" checksum="c" ref_id="9")", 120),
                    line(R"(checksum="c" ref_id="10")", 120)}
            .join('\n'),
        SVServerDatabaseDownloader::Admission::Name);
    ASSERT_EQ(named.size(), 2);
    EXPECT_EQ(named.at(1).toMap(), (QVariantMap{{"FILE_PATH", "/x"}, {"REF_ID", "8"}}));
}

#endif

} // namespace
