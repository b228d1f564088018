// The repository-database download of a deduplicating account, page after
// page from the utility stand-in's repository search: three pages of
// 10,001 entries, a failed page that leaves the position at the last page
// stored, a resume from there and a page stored twice without second rows;
// errors that end the download without completing it.
#include "operations/SVRepoServerDownloader.h"
#include "CoreOperationsTestContext.h"

#include "ChannelTestSupport.h"
#include "EventLoopWait.h"
#include "filestate/SVServerDatabaseController.h"
#include "operations/SVServerDatabaseDownloader.h"
#include "operations/RepositoryDownloads.h"
#include "operations/ServerDatabaseDownloadScheduler.h"

#include "foundation/UserDS.h"
#include "logging/HVBackupProgressLogger.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"
#include "UtilityRunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

namespace {

#if defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kServer = QStringLiteral("store1.example");

class RepoServerDownload : public ::testing::Test {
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
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist", QVariantMap{{"device_id", "dev-repo"}}));
        for (int i = 0; i < files; ++i) {
            const QString path = store + QStringLiteral("/files/data/d%1/f%2.txt").arg(i % 10).arg(i, 5, 10, QLatin1Char('0'));
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(i));
        }
        repository = std::make_shared<SVServerDatabaseController>(user, kProfile, SVServerDatabaseController::RepositoryDatabase);
        ASSERT_TRUE(repository->initializeRepoServerDatabase(true));
    }
    QString storeTop() const { return store.section('/', 0, -3); }
    void faults(const QByteArray &json)
    {
        QFile f(storeTop() + "/faults.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
    }
    QList<QStringList> searches() const { return utilityRunsWith(storeTop() + "/runs.jsonl", "--dedup-search2"); }
    QString position() const
    {
        QFile f(SVRepoServerDownloader::rowIdPath(user, kProfile));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool markerExists() const { return QFileInfo::exists(SVRepoServerDownloader::markerPath(user, kProfile)); }
    // The rows as "path|checksum", each once; and how many rows there are.
    QSet<QString> rowKeys(int *count) const
    {
        QSet<QString> keys;
        const QVariantList rows = repository->allFiles();
        for (const QVariant &row : rows)
            keys << row.toMap().value("FILE_PATH").toString() + u'|' + row.toMap().value("CHECKSUM").toString();
        *count = int(rows.size());
        return keys;
    }

    TestRoot root;
    QString user, accounts, store;
    std::shared_ptr<SVServerDatabaseController> repository;
};

TEST_F(RepoServerDownload, PagesFillTheRepositoryAndAFailedPageResumesAtTheLastOneStored)
{
    makeAccount("repo1@example.com", 10001);
    EXPECT_FALSE(SVRepoServerDownloader::isRepoDBDownloadedForUser(user, kProfile));
    faults(R"([{"text": "svvorn error: connection reset by peer", "fail": true, "exit": 1, "match": "--rowid=8000", "count": 1}])");
    {
        SVRepoServerDownloader download(processOperationsContext(), user, kProfile, repository);
        EXPECT_EQ(download.main(), SVRepoServerDownloader::Result::Failed);
        EXPECT_EQ(download.pagesRun(), 3);
    }
    int count = 0;
    EXPECT_EQ(rowKeys(&count).size(), 8000);
    EXPECT_EQ(count, 8000);
    EXPECT_EQ(position(), "8000");
    EXPECT_TRUE(markerExists());
    EXPECT_FALSE(SVRepoServerDownloader::isRepoDBDownloadedForUser(user, kProfile));

    // The next download asks for what follows the last page stored; the
    // page that brings the last rows and the end is followed by one that
    // brings none, which completes the download.
    root.makeDir("/var/log/solvane");
    {
        SVRepoServerDownloader again(processOperationsContext(), user, kProfile, repository);
        EXPECT_EQ(again.repoDBRowID(), "8000");
        EXPECT_EQ(again.main(), SVRepoServerDownloader::Result::Completed);
        EXPECT_EQ(again.pagesRun(), 2);
    }
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(QString(), true);
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QStringList traced = QString::fromUtf8(trace.readAll()).split('\n');
    EXPECT_EQ(traced.filter("SVRepoServerDownlaoder: NUMBER OF RECORDS ARE LESS THAN 4000  , i.e.  0 : ").size(), 1);
    EXPECT_EQ(traced.filter("SVRepoServerDownlaoder: Item found 0 ").size(), 2);
    EXPECT_EQ(rowKeys(&count).size(), 10001);
    EXPECT_EQ(count, 10001);
    EXPECT_EQ(position(), "10001");
    EXPECT_FALSE(markerExists());
    EXPECT_TRUE(SVRepoServerDownloader::isRepoDBDownloadedForUser(user, kProfile));

    // Killed after a page's rows but before its position: that page comes
    // again and makes no second rows.
    ASSERT_TRUE(QFile::remove(SVRepoServerDownloader::rowIdPath(user, kProfile)));
    QFile older(SVRepoServerDownloader::rowIdPath(user, kProfile));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("4000");
    older.close();
    {
        SVRepoServerDownloader resumed(processOperationsContext(), user, kProfile, repository);
        EXPECT_EQ(resumed.main(), SVRepoServerDownloader::Result::Completed);
        EXPECT_EQ(resumed.pagesRun(), 3);
    }
    EXPECT_EQ(rowKeys(&count).size(), 10001);
    EXPECT_EQ(count, 10001);

    const QList<QStringList> runs = searches();
    QStringList rows;
    for (const QStringList &r : runs) {
        rows << r.filter("--rowid=").value(0);
        ASSERT_EQ(r.size(), 15) << r.join(' ').toStdString();
        EXPECT_EQ(r.at(11), "--limit=4000");
        EXPECT_TRUE(r.contains("--device-id=dev-repo"));
        EXPECT_TRUE(r.at(9).startsWith("--password-file=/")) << r.at(9).toStdString();
        for (const QString &a : r)
            EXPECT_FALSE(a.contains("secret-pw"));
    }
    EXPECT_EQ(rows, (QStringList{"--rowid=0", "--rowid=4000", "--rowid=8000", "--rowid=8000", "--rowid=10001", "--rowid=4000",
                                 "--rowid=8000", "--rowid=10001"}));
}

TEST_F(RepoServerDownload, ErrorsEndTheDownloadWithoutCompletingIt)
{
    root.makeDir("/var/log/solvane");
    struct Case {
        const char *fault;
        SVRepoServerDownloader::Result result;
        bool refusalTimed;
        // The error parser finds an error to try again with the next
        // download (a refused device is none).
        bool retry;
    };
    int n = 0;
    int retries = 0;
    for (const Case &c :
         {Case{R"([{"text": "svvorn error: Invalid device id", "fail": true, "match": "--dedup-search2"}])",
               SVRepoServerDownloader::Result::Failed, false, false},
          Case{R"([{"text": "svvorn error: connection reset by peer", "fail": true, "match": "--dedup-search2"}])",
               SVRepoServerDownloader::Result::Failed, false, true},
          Case{R"([{"text": "max connections dedup search (50) reached", "fail": true, "match": "--dedup-search2"}])",
               SVRepoServerDownloader::Result::MaxConnections, true, false}}) {
        SCOPED_TRACE(c.fault);
        QFile::remove(SVServerDatabaseDownloader::lastDownloadPath());
        makeAccount(QStringLiteral("repo2-%1@example.com").arg(n++), 3);
        UserDS::userDsObject()->setUserNameType({{UserDS::ownerKey(kProfile, user), UserAccountType::DedupBySettings}});
        faults(c.fault);
        SVRepoServerDownloader download(processOperationsContext(), user, kProfile, repository);
        EXPECT_EQ(download.main(), c.result);
        UserDS::userDsObject()->setUserNameType({});
        EXPECT_EQ(download.pagesRun(), 1);
        int count = 0;
        rowKeys(&count);
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(markerExists());
        EXPECT_TRUE(position().isEmpty());
        EXPECT_EQ(QFileInfo::exists(SVServerDatabaseDownloader::lastDownloadPath()), c.refusalTimed);
        QFile::remove(storeTop() + "/faults.json");
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        const QString traced = trace.open(QIODevice::ReadOnly) ? QString::fromUtf8(trace.readAll()) : QString();
        retries += c.retry ? 1 : 0;
        EXPECT_EQ(traced.count("SVRepoServerDownlaoder: Will retry server database download"), retries);
        EXPECT_EQ(traced.count("SVRepoServerDownlaoder: Retry error received during server database download in error file :  "
                               "svvorn error: connection reset by peer"),
                  retries);
    }
}

// A first page that wrote no output, only a text no rule takes up, gets
// one more page; a second one like it stops the download, still pending.
TEST_F(RepoServerDownload, AFirstPageWithoutOutputGetsOneMore)
{
    struct Case {
        int faultyPages;
        SVRepoServerDownloader::Result result;
        int pages;
        int rows;
    };
    int n = 0;
    for (const Case &c : {Case{1, SVRepoServerDownloader::Result::Completed, 3, 3},
                          Case{2, SVRepoServerDownloader::Result::Stopped, 2, 0}}) {
        SCOPED_TRACE(c.faultyPages);
        makeAccount(QStringLiteral("repo-quiet%1@example.com").arg(n++), 3);
        faults(QStringLiteral(R"([{"text": "no answer from the service", "fail": true, "match": "--dedup-search2", "count": %1}])")
                   .arg(c.faultyPages)
                   .toUtf8());
        SVRepoServerDownloader download(processOperationsContext(), user, kProfile, repository);
        EXPECT_EQ(download.main(), c.result);
        EXPECT_EQ(download.pagesRun(), c.pages);
        int count = 0;
        rowKeys(&count);
        EXPECT_EQ(count, c.rows);
        EXPECT_EQ(markerExists(), c.result != SVRepoServerDownloader::Result::Completed);
        QFile::remove(storeTop() + "/faults.json");
    }
}

// A failed lookup of the server or a network failure in the utility's
// error file is a passing one: the page runs again (the port "--port=4437",
// after a failed lookup the server's address), at most 3 times, and a
// retry that succeeds completes the download. Any other text that is no
// error of the utility is a warning: the page's rows stand.
TEST_F(RepoServerDownload, PassingNetworkFailuresAreRunAgainAndWarningsLeaveThePageStanding)
{
    // The service's address leads where its name does.
    struct Case {
        const char *name;
        const char *fault;
        SVRepoServerDownloader::Result result;
        int runs;
        const char *lastTarget;
        const char *lastPort;
        int firstPageRuns;
    };
    int n = 0;
    for (const Case &c :
         {Case{"network once", R"([{"text": "svvorn: connect: Network is unreachable", "fail": true, "exit": 10, "match": "--dedup-search2", "count": 1}])",
               SVRepoServerDownloader::Result::Completed, 3, "@store1.example::home/", "--port=4437", 2},
          Case{"lookup once", R"([{"text": "svvorn: getaddrinfo: store1.example: Temporary failure in name resolution", "fail": true, "exit": 10, "match": "--dedup-search2", "count": 1}])",
               SVRepoServerDownloader::Result::Completed, 3, "@127.0.0.1::home/", "--port=4437", 2},
          Case{"network for good", R"([{"text": "io timeout after 30 seconds -- exiting", "fail": true, "exit": 10, "match": "--dedup-search2", "count": 9}])",
               SVRepoServerDownloader::Result::Failed, 4, "@store1.example::home/", "--port=4437", 4},
          Case{"a warning", R"([{"text": "svvorn: warning: the service's clock is 3 s ahead", "match": "--dedup-search2", "count": 1}])",
               SVRepoServerDownloader::Result::Completed, 2, "@store1.example::home/", "--port=443", 1}}) {
        SCOPED_TRACE(c.name);
        makeAccount(QStringLiteral("repo-net%1@example.com").arg(n++), 3);
        QFile::link(store.section('/', 0, -2), storeTop() + "/127.0.0.1");
        QFile::remove(storeTop() + "/runs.jsonl");
        faults(c.fault);
        SVRepoServerDownloader download(processOperationsContext(), user, kProfile, repository);
        EXPECT_EQ(download.main(), c.result);
        const bool completed = c.result == SVRepoServerDownloader::Result::Completed;
        // A completed download runs the page after the one with the end.
        EXPECT_EQ(download.pagesRun(), completed ? 2 : 1);
        const QList<QStringList> runs = searches();
        ASSERT_EQ(runs.size(), c.runs);
        EXPECT_TRUE(runs.first().contains("--port=443"));
        // The first page's last run.
        const QStringList last = runs.at(c.firstPageRuns - 1);
        EXPECT_TRUE(last.last().endsWith(QLatin1String(c.lastTarget))) << last.last().toStdString();
        EXPECT_TRUE(last.contains(QLatin1String(c.lastPort)));
        int count = 0;
        rowKeys(&count);
        EXPECT_EQ(count, completed ? 3 : 0);
        EXPECT_EQ(markerExists(), !completed);
        EXPECT_EQ(SVRepoServerDownloader::isRepoDBDownloadedForUser(user, kProfile), completed);
        QFile::remove(storeTop() + "/faults.json");
    }
}

// A page whose last row carries no row reference would make the next page
// start where this one did, for ever: the download ends there, failed,
// and the next one starts from the row reached.
TEST_F(RepoServerDownload, APageThatMovesNoFurtherEndsTheDownloadOnce)
{
    makeAccount("repo3@example.com", 3);
    const QString row = R"(<item fname="/ghost/x.txt" checksum="0123456789abcdef0123456789abcdef" version="1" )"
                        R"(repo_number="1" soft_link="0" fullpath_seekid="77" offset="0000000000000000000000000000" />)";
    ASSERT_GT(row.size(), 100);
    faults(QJsonDocument(QJsonArray{QJsonObject{
                             {"text", row}, {"stream", "output"}, {"fail", true}, {"match", "--dedup-search2"}, {"count", 50}}})
               .toJson());
    SVRepoServerDownloader download(processOperationsContext(), user, kProfile, repository);
    EXPECT_EQ(download.main(), SVRepoServerDownloader::Result::Failed);
    EXPECT_EQ(download.pagesRun(), 1);
    EXPECT_EQ(searches().size(), 1);
    EXPECT_TRUE(markerExists());
    EXPECT_FALSE(SVRepoServerDownloader::isRepoDBDownloadedForUser(user, kProfile));
    EXPECT_EQ(position(), "0");
}

TEST(RepositoryDatabase, KeepsEachContentOfAPathOnceWhereTheAccountDatabaseKeepsThePath)
{
    TestRoot root;
    root.makeDir("/home/nobody");
    const QVariantList records{QVariantMap{{"FILE_PATH", "/d/a.txt"}, {"CHECKSUM", "c1"}, {"REF_ID", "1"}},
                               QVariantMap{{"FILE_PATH", "/d/a.txt"}, {"CHECKSUM", "c2"}, {"REF_ID", "2"}},
                               QVariantMap{{"FILE_PATH", "/d/a.txt"}, {"CHECKSUM", "c1"}, {"REF_ID", "3"}}};
    for (const auto type : {SVServerDatabaseController::RepositoryDatabase, SVServerDatabaseController::AccountDatabase}) {
        SVServerDatabaseController db("contents@example.com", "nobody", type);
        ASSERT_TRUE(db.initializeAccountServerDatabase(true));
        EXPECT_TRUE(db.addFilesToServerDBWithFilePathDetails(records, "nobody", "Online", type));
        // A type other than the controller's is refused.
        EXPECT_FALSE(db.addFilesToServerDBWithFilePathDetails(records, "nobody", "Online", 1 - type));
        QStringList checksums;
        for (const QVariant &row : db.allFiles())
            checksums << row.toMap().value("CHECKSUM").toString();
        checksums.sort();
        EXPECT_EQ(checksums, type == SVServerDatabaseController::RepositoryDatabase ? QStringList({"c1", "c2"})
                                                                                    : QStringList({"c1"}))
            << type;
    }
    EXPECT_TRUE(QFileInfo::exists(SVServerDatabaseController::repositoryDatabasePath("contents@example.com", "nobody")));
}

// A download queued twice, the first one held after its first page until
// a stop is asked for; what ran is recorded.
struct HeldDownloads {
    explicit HeldDownloads(std::shared_ptr<SVServerDatabaseController> repository)
    {
        RepositoryDownloads::setRunner([this, repository](const QString &user, const QString &profile) {
            SVRepoServerDownloader download(processOperationsContext(), user, profile, repository);
            download.setPageObserver([&](int pages) {
                if (pages != 1)
                    return;
                firstPage = true;
                for (int i = 0; i < 1000 && !SVRepoServerDownloader::isStopRequested(user); ++i)
                    QThread::msleep(10);
            });
            results << download.main();
            pages << download.pagesRun();
        });
    }
    ~HeldDownloads() { RepositoryDownloads::setRunner({}); }
    void start(const QString &user)
    {
        RepositoryDownloads::start(processOperationsContext(), user, kProfile);
        RepositoryDownloads::start(processOperationsContext(), user, kProfile);
        for (int i = 0; i < 3000 && !firstPage; ++i)
            QThread::msleep(10);
        ASSERT_TRUE(firstPage.load());
    }
    std::atomic<bool> firstPage{false};
    QList<SVRepoServerDownloader::Result> results;
    QList<int> pages;
};

TEST_F(RepoServerDownload, ACancelStopsTheRunningDownloadAfterItsPageAndALaterOneResumes)
{
    makeAccount("repo-cancel@example.com", 10001);
    {
        HeldDownloads held(repository);
        held.start(user);
        RepositoryDownloads::cancel(*HVBackupProgressLogger::progressLogger(), user);
        // The queue ends: the running one asked for no further page, the
        // queued one never ran.
        EXPECT_EQ(held.results, QList<SVRepoServerDownloader::Result>{SVRepoServerDownloader::Result::Stopped});
        EXPECT_EQ(held.pages, QList<int>{1});
    }
    EXPECT_EQ(searches().size(), 1);
    EXPECT_EQ(position(), "4000");
    EXPECT_TRUE(markerExists());
    EXPECT_FALSE(SVRepoServerDownloader::isStopRequested(user));

    SVRepoServerDownloader later(processOperationsContext(), user, kProfile, repository);
    EXPECT_EQ(later.main(), SVRepoServerDownloader::Result::Completed);
    EXPECT_EQ(later.pagesRun(), 3);
    int count = 0;
    EXPECT_EQ(rowKeys(&count).size(), 10001);
    EXPECT_EQ(count, 10001);
}

TEST_F(RepoServerDownload, SwitchingDeduplicationOffEndsTheRunningDownloadBeforeTheFolderIsEmptied)
{
    makeAccount("repo-off@example.com", 10001);
    {
        HeldDownloads held(repository);
        held.start(user);
        ServerDatabaseDownloadScheduler s{processOperationsContext()};
        s.deduplicationCheckMethodWithDetails({{"UserName", user}, {"Profile", kProfile}, {"Deduplication", false}});
        // The wait for the running page and the deletions hold a worker,
        // never this thread.
        ASSERT_TRUE(waitFor([&] { return !s.homeReadsPending(); }, 60000)) << "the folder was never emptied";
        EXPECT_EQ(held.pages, QList<int>{1});
    }
    RepositoryDownloads::waitForDownloads();
    // Nothing came back into the emptied folder: a position left there
    // would have a later download skip what the new database lacks.
    EXPECT_EQ(searches().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(SVRepoServerDownloader::rowIdPath(user, kProfile)));
    EXPECT_FALSE(markerExists());
    EXPECT_FALSE(QFileInfo::exists(SVServerDatabaseController::repositoryDatabasePath(user, kProfile)));
}

#endif

} // namespace
