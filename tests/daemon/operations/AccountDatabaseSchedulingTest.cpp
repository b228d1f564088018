// When the account database of a deduplicating account is downloaded,
// retried or thrown away: the start-up downloads, the stray files of the
// dedup folder, an account that stopped deduplicating, the retries after a
// failure and the restart timer on a fake clock, the deduplication message
// and the rebuilt server index; with the utility stand-in, a backup's own
// download and a scheduled one never run side by side.
#include "operations/ServerDatabaseDownloadScheduler.h"
#include "CoreOperationsTestContext.h"

#include "ChannelTestSupport.h"
#include "filestate/SVServerDatabaseController.h"
#include "foundation/UserDS.h"
#include "operations/RepositoryDownloads.h"
#include "operations/SVRepoServerDownloader.h"
#include "operations/SVServerDatabaseDownloader.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "TestRoot.h"
#include "UtilityRunLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

const QString kProfile = QStringLiteral("nobody");
const QString kServer = QStringLiteral("store1.example");

class AccountDatabaseScheduling : public ::testing::Test {
protected:
    void SetUp() override { root.makeDir("/home/nobody"); }

    // A signed-in account of its own per test (the registry caches types by
    // account name); dedup: deduplication enabled in its settings.
    void makeAccount(const QString &name, bool dedup, bool device = true)
    {
        user = name;
        accounts = writeStandinAccount(root.path(), kProfile, kServer, user, "secret-pw", &store);
        ASSERT_FALSE(accounts.isEmpty());
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"Username", user}}));
        if (dedup)
            ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeduplicationSettings.plist",
                                                QVariantMap{{"deduplicationEnabled", true}}));
        if (device)
            ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist", QVariantMap{{"device_id", "dev-sc"}}));
        ASSERT_TRUE(PropertyList::writeFile(home() + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                            QVariantMap{{"Username", user}}));
        UserDS::userDsObject()->addEntryForUser(user, kProfile, &socket, true);
        dedupFolder = ServerDatabaseDownloadScheduler::dedupFolder(user, kProfile);
        ASSERT_FALSE(dedupFolder.isEmpty());
        QDir().mkpath(dedupFolder);
    }
    QString home() const { return root.file("/home/nobody"); }
    QString accountDB() const { return SVServerDatabaseController::accountDatabasePath(user, kProfile); }
    void touch(const QString &path, const QByteArray &content = "x")
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    void writeErrorTime(const QDateTime &when)
    {
        ASSERT_TRUE(PropertyList::writeFile(SVServerDatabaseDownloader::errorTimePath(user, kProfile),
                                            QVariantMap{{"lastServerDownloadTime", when}}));
    }
    // A scheduler whose downloads are only counted (each answers ok).
    void countDownloads(ServerDatabaseDownloadScheduler &s, bool ok = true)
    {
        ServerDatabaseDownloadScheduler::Hooks hooks;
        hooks.isOnlineBackupRunning = [this](const QString &, const QString &) { return backupRunning; };
        hooks.enumerationNow = [this](const QString &u, const QString &p) { enumerations << u + '|' + p; };
        hooks.runAccountDownload = [this, ok](const QString &u, const QString &) {
            downloads << u;
            return ok;
        };
        s.setHooks(std::move(hooks));
    }
    QMap<QString, QString> profiles() const { return {{home(), kProfile}}; }
    bool exists(const QString &p) const { return QFileInfo::exists(p); }

    TestRoot root;
    QTcpSocket socket;
    QString user, accounts, store, dedupFolder;
    QStringList downloads, enumerations;
    bool backupRunning = false;
};

TEST_F(AccountDatabaseScheduling, StartUpDownloadsOnlyWithADeviceAndAnHourAfterARefusal)
{
    struct Case {
        const char *name;
        bool device;
        qint64 refusedSecondsAgo; // -1: never refused
        bool downloaded;
    };
    // The hour is measured against a held clock: on a slow machine a real
    // second can pass between writing the refusal and reading it back.
    Timing::FakeClock clock(QDateTime::currentDateTimeUtc());
    Timing::setClock(&clock); // given back when the clock goes
    int n = 0;
    for (const Case &c : {Case{"no device", false, -1, false}, Case{"refused 3600 s ago", true, 3600, false},
                          Case{"refused 3601 s ago", true, 3601, true}, Case{"never refused", true, -1, true}}) {
        SCOPED_TRACE(c.name);
        makeAccount(QStringLiteral("sc-start%1@example.com").arg(n++), true, c.device);
        QFile::remove(SVServerDatabaseDownloader::lastDownloadPath());
        if (c.refusedSecondsAgo >= 0) {
            QDir().mkpath(QFileInfo(SVServerDatabaseDownloader::lastDownloadPath()).path());
            ASSERT_TRUE(PropertyList::writeFile(
                SVServerDatabaseDownloader::lastDownloadPath(),
                QVariantMap{{"lastServerDownloadTime", Timing::now().toUTC().addSecs(-c.refusedSecondsAgo)}}));
        }
        downloads.clear();
        ServerDatabaseDownloadScheduler s{processOperationsContext()};
        countDownloads(s);
        s.startAsyncServerDBDownload(profiles());
        ASSERT_TRUE(waitFor([&] { return !s.homeReadsPending(); }, 30000)) << "the homes were never read";
        s.waitForDownloads();
        EXPECT_EQ(downloads, c.downloaded ? QStringList{user} : QStringList{});
        EXPECT_EQ(s.usernameForAccountDB(), c.downloaded ? user : QString());
    }
    QFile::remove(SVServerDatabaseDownloader::lastDownloadPath());

    // A downloaded database starts nothing, yet the account is remembered
    // for the restart timer; one whose download never ended resumes.
    makeAccount("sc-start-held@example.com", true);
    ASSERT_TRUE(SVServerDatabaseController(user, kProfile).initializeAccountServerDatabase(true));
    EXPECT_TRUE(exists(SVServerDatabaseDownloader::markerPath(user, kProfile)));
    QFile::remove(SVServerDatabaseDownloader::markerPath(user, kProfile));
    downloads.clear();
    {
        ServerDatabaseDownloadScheduler s{processOperationsContext()};
        countDownloads(s);
        s.startAsyncServerDBDownload(profiles());
        ASSERT_TRUE(waitFor([&] { return !s.homeReadsPending(); }, 30000)) << "the homes were never read";
        s.waitForDownloads();
        EXPECT_TRUE(downloads.isEmpty());
        EXPECT_EQ(s.usernameForAccountDB(), user);
        EXPECT_EQ(s.profileNameForAccountDB(), kProfile);
        touch(SVServerDatabaseDownloader::markerPath(user, kProfile), "");
        s.startAsyncServerDBDownload(profiles());
        ASSERT_TRUE(waitFor([&] { return !s.homeReadsPending(); }, 30000)) << "the homes were never read";
        s.waitForDownloads();
        EXPECT_EQ(downloads, QStringList{user});
    }

    // The login details name another account than the one signed in there.
    makeAccount("sc-start-other@example.com", true);
    UserDS::userDsObject()->addEntryForUser("someone-else@example.com", kProfile, &socket, true);
    downloads.clear();
    ServerDatabaseDownloadScheduler s{processOperationsContext()};
    countDownloads(s);
    s.startAsyncServerDBDownload(profiles());
    ASSERT_TRUE(waitFor([&] { return !s.homeReadsPending(); }, 30000)) << "the homes were never read";
    s.waitForDownloads();
    EXPECT_TRUE(downloads.isEmpty());
}

TEST_F(AccountDatabaseScheduling, StrayFilesGoAndAnAccountThatStoppedDeduplicatingLosesItsDatabases)
{
    makeAccount("sc-stray@example.com", true);
    const QStringList kept{user + "_account.hv", user + "_repo.hv", user + "_account.hv-journal", "x.JOURNAL", "Journal-old",
                           "AccountDBDownloading.txt", "AccountDBLastRowID.txt", "AccountDBDownloadError.plist",
                           "RepoDBDownloading.txt", "RepoDBLastRowID.txt"};
    const QStringList strays{"OutData.txt", "leftover.hv", "jour.nal"};
    for (const QString &name : kept + strays)
        touch(dedupFolder + '/' + name);
    QDir().mkpath(dedupFolder + "/tmpdir/inner");
    const QString marker = home() + "/.local/share/Solvane/Root/" + user + "/tempSoftLink.plist";
    QDir().mkpath(QFileInfo(marker).path());
    ASSERT_TRUE(PropertyList::writeFile(marker, QVariantMap{{"isSoftLinkPresent", 1}}));
    // A link in the folder goes as a link: its target stays.
    touch(home() + "/precious.txt");
    ASSERT_TRUE(QFile::link(home() + "/precious.txt", dedupFolder + "/link-to-precious"));

    ServerDatabaseDownloadScheduler s{processOperationsContext()};
    s.checkandRemoveAllTempFilesIfPresent(user, kProfile);
    for (const QString &name : kept)
        EXPECT_TRUE(exists(dedupFolder + '/' + name)) << name.toStdString();
    for (const QString &name : strays + QStringList{"tmpdir"})
        EXPECT_FALSE(exists(dedupFolder + '/' + name)) << name.toStdString();
    EXPECT_FALSE(QFileInfo(dedupFolder + "/link-to-precious").isSymLink());
    EXPECT_TRUE(exists(home() + "/precious.txt"));
    EXPECT_FALSE(exists(marker));

    // The same account without deduplication: both databases, the row-id
    // and the error-time files go at its per-profile start.
    makeAccount("sc-plain@example.com", false);
    for (const QString &name : {user + "_account.hv", user + "_repo.hv", QStringLiteral("AccountDBLastRowID.txt"),
                                QStringLiteral("AccountDBDownloadError.plist"), QStringLiteral("RepoDBLastRowID.txt")})
        touch(dedupFolder + '/' + name);
    countDownloads(s);
    s.startServerDBAsyncOperationWithProfilename(kProfile, user);
    ASSERT_TRUE(waitFor([&] { return !s.homeReadsPending(); }, 30000)) << "the home was never read";
    s.waitForDownloads();
    EXPECT_TRUE(downloads.isEmpty());
    EXPECT_FALSE(exists(accountDB()));
    EXPECT_FALSE(exists(SVServerDatabaseController::repositoryDatabasePath(user, kProfile)));
    EXPECT_FALSE(exists(SVServerDatabaseDownloader::rowIdPath(user, kProfile)));
    EXPECT_FALSE(exists(SVServerDatabaseDownloader::errorTimePath(user, kProfile)));
    // A repository download that would start from this row would skip
    // what a new repository database lacks.
    EXPECT_FALSE(exists(SVRepoServerDownloader::rowIdPath(user, kProfile)));
    EXPECT_TRUE(s.usernameForAccountDB().isEmpty());
}

// The per-profile start of a deduplicating account downloads each
// database that is missing (or whose download never ended): both for a
// new account, neither once both are there.
TEST_F(AccountDatabaseScheduling, ThePerProfileStartDownloadsEachMissingDatabase)
{
    struct Case {
        const char *name;
        bool account;
        bool repository;
    };
    int n = 0;
    for (const Case &c : {Case{"neither", false, false}, Case{"account only", true, false}, Case{"repository only", false, true},
                          Case{"both", true, true}}) {
        SCOPED_TRACE(c.name);
        makeAccount(QStringLiteral("sc-each%1@example.com").arg(n++), true);
        if (c.account)
            touch(accountDB());
        if (c.repository)
            touch(SVServerDatabaseController::repositoryDatabasePath(user, kProfile));
        downloads.clear();
        QStringList repositories;
        ServerDatabaseDownloadScheduler s{processOperationsContext()};
        ServerDatabaseDownloadScheduler::Hooks hooks;
        hooks.runAccountDownload = [this](const QString &u, const QString &) {
            downloads << u;
            return true;
        };
        hooks.startRepositoryDownload = [&](const QString &u, const QString &p) { repositories << u + '|' + p; };
        s.setHooks(std::move(hooks));
        s.startServerDBAsyncOperationWithProfilename(kProfile, user);
        ASSERT_TRUE(waitFor([&] { return !s.homeReadsPending(); }, 30000)) << "the home was never read";
        s.waitForDownloads();
        EXPECT_EQ(downloads, c.account ? QStringList{} : QStringList{user});
        EXPECT_EQ(repositories, c.repository ? QStringList{} : QStringList{user + '|' + kProfile});
        EXPECT_EQ(s.usernameForAccountDB(), user);
    }
}

TEST_F(AccountDatabaseScheduling, ASecondRequestWhileOneRunsStartsNothing)
{
    makeAccount("sc-busy@example.com", true);
    ServerDatabaseDownloadScheduler s{processOperationsContext()};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runs{0};
    ServerDatabaseDownloadScheduler::Hooks hooks;
    hooks.runAccountDownload = [&](const QString &, const QString &) {
        ++runs;
        released.wait();
        return true;
    };
    s.setHooks(hooks);
    s.initiateAccountServerOperationWithUsername(user, kProfile);
    ASSERT_TRUE(waitFor([&] { return s.isAccountDownloadExecuting(); }, 30000));
    // The second request has looked at the folder (off this thread) and
    // found the first download running.
    s.initiateAccountServerOperationWithUsername(user, kProfile);
    ASSERT_TRUE(waitFor([&] { return !s.homeReadsPending(); }, 30000)) << "the home was never read";
    release.set_value();
    s.waitForDownloads();
    EXPECT_EQ(runs.load(), 1);
    s.initiateAccountServerOperationWithUsername(user, kProfile);
    s.waitForDownloads();
    EXPECT_EQ(runs.load(), 2);
}

TEST_F(AccountDatabaseScheduling, AFailedDownloadIsRetriedAfter1800SecondsUnlessABackupRuns)
{
    Timing::FakeClock clock(QDateTime::currentDateTime());
    Timing::setClock(&clock); // given back when the clock goes
    makeAccount("sc-retry@example.com", true);
    ServerDatabaseDownloadScheduler s{processOperationsContext()};
    countDownloads(s, false);
    s.initiateAccountServerOperationWithUsername(user, kProfile);
    s.waitForDownloads();
    ASSERT_EQ(downloads.size(), 1);
    QCoreApplication::processEvents(); // the failure's retry is planned on the scheduler's thread
    clock.advance(1799 * 1000);
    s.waitForDownloads();
    EXPECT_EQ(downloads.size(), 1);
    clock.advance(1000);
    s.waitForDownloads();
    EXPECT_EQ(downloads.size(), 2);

    // The retry meets a running backup: skipped, and the error time is now.
    QCoreApplication::processEvents();
    backupRunning = true;
    writeErrorTime(clock.now().addSecs(-7200));
    clock.advance(1800 * 1000);
    s.waitForDownloads();
    EXPECT_EQ(downloads.size(), 2);
    const QDateTime stamped = PropertyList::readDictionary(SVServerDatabaseDownloader::errorTimePath(user, kProfile))
                                  .value("lastServerDownloadTime")
                                  .toDateTime();
    EXPECT_LE(std::abs(stamped.secsTo(clock.now())), 2);
    // No further retry was planned.
    clock.advance(3 * 1800 * 1000);
    s.waitForDownloads();
    EXPECT_EQ(downloads.size(), 2);
}

TEST_F(AccountDatabaseScheduling, TheRestartTimerDownloadsOnceAfterAnOldError)
{
    Timing::FakeClock clock(QDateTime::currentDateTime());
    Timing::setClock(&clock); // given back when the clock goes
    makeAccount("sc-timer@example.com", true);
    ASSERT_TRUE(SVServerDatabaseController(user, kProfile).initializeAccountServerDatabase(true));
    QFile::remove(SVServerDatabaseDownloader::markerPath(user, kProfile));
    ServerDatabaseDownloadScheduler s{processOperationsContext()};
    countDownloads(s);
    s.startServerDBAsyncOperationWithProfilename(kProfile, user); // remembers the account
    ASSERT_TRUE(waitFor([&] { return !s.homeReadsPending(); }, 30000)) << "the home was never read";
    s.startAccountDBDownloadTimer();
    ASSERT_TRUE(s.isRestartTimerActive());

    // No error time: the ticks start nothing.
    clock.advance(1800 * 1000);
    s.waitForDownloads();
    EXPECT_TRUE(downloads.isEmpty());
    // An error 1,000 s before the tick is too recent.
    writeErrorTime(clock.now().addSecs(800));
    clock.advance(1800 * 1000);
    s.waitForDownloads();
    EXPECT_TRUE(downloads.isEmpty());
    // Older than 1,800 s, but the database's download has ended since:
    // nothing is announced or started, and the timer stays.
    root.makeDir("/var/log/solvane");
    clock.advance(1800 * 1000);
    s.waitForDownloads();
    EXPECT_TRUE(downloads.isEmpty());
    EXPECT_TRUE(s.isRestartTimerActive());
    {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        EXPECT_FALSE(trace.open(QIODevice::ReadOnly) && trace.readAll().contains("account DB download started"));
    }
    // With the download unfinished: one download, and the timer is gone.
    touch(SVServerDatabaseDownloader::markerPath(user, kProfile), "");
    clock.advance(1800 * 1000);
    s.waitForDownloads();
    EXPECT_EQ(downloads, QStringList{user});
    EXPECT_FALSE(s.isRestartTimerActive());
    clock.advance(4 * 1800 * 1000);
    s.waitForDownloads();
    EXPECT_EQ(downloads.size(), 1);
}

TEST_F(AccountDatabaseScheduling, TheDeduplicationMessage)
{
    makeAccount("sc-msg@example.com", true);
    touch(accountDB());
    touch(SVServerDatabaseDownloader::rowIdPath(user, kProfile));
    ServerDatabaseDownloadScheduler s{processOperationsContext()};
    countDownloads(s);

    // Switched off on a new bucket: the folder is emptied (twice over),
    // and the set is enumerated once.
    s.deduplicationCheckMethodWithDetails(
        {{"UserName", user}, {"Profile", kProfile}, {"Deduplication", false}, {"isNewlyBucketCreated", true}});
    // The folder is emptied off this thread.
    ASSERT_TRUE(waitFor([&] { return !s.homeReadsPending(); }, 30000)) << "the home was never read";
    EXPECT_TRUE(s.isDedupStateChanged());
    EXPECT_TRUE(s.shouldUpdateUserType());
    EXPECT_EQ(enumerations, QStringList{user + '|' + kProfile});
    EXPECT_TRUE(QDir(dedupFolder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_TRUE(downloads.isEmpty());

    // Switched on without a device identifier: nothing; with one: the
    // download and the enumeration.
    enumerations.clear();
    s.deduplicationCheckMethodWithDetails({{"UserName", user}, {"Profile", kProfile}, {"Deduplication", true}});
    ASSERT_TRUE(waitFor([&] { return !s.homeReadsPending(); }, 30000)) << "the home was never read";
    s.waitForDownloads();
    EXPECT_TRUE(downloads.isEmpty());
    EXPECT_TRUE(enumerations.isEmpty());
    s.deduplicationCheckMethodWithDetails(
        {{"UserName", user}, {"Profile", kProfile}, {"Deduplication", true}, {"DeviceId", "dev-sc"}});
    ASSERT_TRUE(waitFor([&] { return !s.homeReadsPending(); }, 30000)) << "the home was never read";
    s.waitForDownloads();
    EXPECT_EQ(downloads, QStringList{user});
    EXPECT_EQ(enumerations, QStringList{user + '|' + kProfile});
    EXPECT_EQ(s.usernameForAccountDB(), user);
}

TEST_F(AccountDatabaseScheduling, ARebuiltServerIndexDownloadsTheAccountDatabaseFromTheStart)
{
    makeAccount("sc-rebuilt@example.com", true);
    touch(accountDB());
    for (const QString &p : {SVServerDatabaseDownloader::markerPath(user, kProfile), SVServerDatabaseDownloader::rowIdPath(user, kProfile),
                             SVServerDatabaseDownloader::errorTimePath(user, kProfile)})
        touch(p);
    ServerDatabaseDownloadScheduler s{processOperationsContext()};
    countDownloads(s);
    bool heldWhenDownloading = true;
    ServerDatabaseDownloadScheduler::Hooks hooks;
    hooks.runAccountDownload = [&](const QString &u, const QString &) {
        heldWhenDownloading = exists(accountDB()) || exists(SVServerDatabaseDownloader::rowIdPath(u, kProfile));
        downloads << u;
        return true;
    };
    s.setHooks(hooks);
    s.accountDBDowloadForLastCreateTimeOnDaemonRestartWithUser(user, kProfile);
    s.waitForDownloads();
    EXPECT_EQ(downloads, QStringList{user});
    EXPECT_FALSE(heldWhenDownloading);
    EXPECT_FALSE(exists(SVServerDatabaseDownloader::errorTimePath(user, kProfile)));
}

TEST_F(AccountDatabaseScheduling, LinksRefreshTheRepositoryDatabaseAndSetChangesDecideTheCacheCheck)
{
    makeAccount("sc-repo@example.com", true);
    ServerDatabaseDownloadScheduler s{processOperationsContext()};
    QStringList repositories;
    ServerDatabaseDownloadScheduler::Hooks hooks;
    hooks.startRepositoryDownload = [&](const QString &u, const QString &p) { repositories << u + '|' + p; };
    s.setHooks(hooks);
    UserDS *ds = UserDS::userDsObject();
    ds->setShouldRecreateRepoDB(false);
    // Without a repository database there is nothing to refresh. The
    // profile's files are read off this thread.
    s.recreateRepoDBPostBackupCompletionWithProfile(kProfile);
    ASSERT_TRUE(waitFor([&] { return !s.homeReadsPending(); }, 30000)) << "the home was never read";
    EXPECT_TRUE(repositories.isEmpty());
    EXPECT_FALSE(ds->shouldRecreateRepoDB());
    touch(dedupFolder + "/" + user + "_repo.hv");
    s.recreateRepoDBPostBackupCompletionWithProfile(kProfile);
    ASSERT_TRUE(waitFor([&] { return !s.homeReadsPending(); }, 30000)) << "the home was never read";
    EXPECT_EQ(repositories, QStringList{user + "|" + kProfile});
    EXPECT_TRUE(ds->shouldRecreateRepoDB());
    ds->setShouldRecreateRepoDB(false);

    // The saved set after the change against the set before it.
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{"/a", "/b"}));
    struct Case {
        const char *name;
        bool skippedBefore;
        QStringList before;
        bool skipped;
    };
    for (const Case &c : {Case{"every path replaced", false, {"/x"}, true}, Case{"no set known", true, {}, true},
                          Case{"one old path stays", true, {"/b", "/c"}, false}, Case{"the same set", true, {"/a", "/b"}, false}}) {
        ds->setShouldSkipCacheDBCheck(c.skippedBefore);
        EXPECT_EQ(ServerDatabaseDownloadScheduler::updateCacheDBSkip(*ds, user, kProfile, c.before), c.skipped) << c.name;
        EXPECT_EQ(ds->ShouldSkipCacheDBCheck(), c.skipped) << c.name;
    }
    ds->setShouldSkipCacheDBCheck(false);
}

#if defined(SVVORN_STANDIN)

// A backup's own download and a scheduled one of the same account: one runs,
// the other finds the database downloaded.
TEST_F(AccountDatabaseScheduling, TwoDownloadsOfOneAccountNeverRunSideBySide)
{
    ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
    ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
    makeAccount("sc-once@example.com", true);
    for (int i = 0; i < 50; ++i)
        touch(store + QStringLiteral("/files/data/f%1.txt").arg(i), QByteArray::number(i));
    EXPECT_FALSE(SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, kProfile));
    const CoreOperationsContext context = processOperationsContext();
    auto first = std::async(std::launch::async, [&] { return SVServerDatabaseDownloader::downloadWhenNeeded(context, user, kProfile); });
    auto second = std::async(std::launch::async, [&] { return SVServerDatabaseDownloader::downloadWhenNeeded(context, user, kProfile); });
    const auto a = first.get();
    const auto b = second.get();
    EXPECT_NE(a.has_value(), b.has_value());
    EXPECT_EQ(a.value_or(b.value_or(SVServerDatabaseDownloader::Result::Failed)), SVServerDatabaseDownloader::Result::Completed);
    // One download: its page, then the page without rows after the end.
    EXPECT_EQ(utilityRunsWith(store.section('/', 0, -3) + "/runs.jsonl", "--dedup-search").size(), 2);
    EXPECT_TRUE(SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, kProfile));
    EXPECT_EQ(SVServerDatabaseController::controllerForUser(user, kProfile)->allFiles().size(), 50);
}

// This account took over another machine's backup: what was downloaded
// for the old one goes, and both databases come again from the store,
// which now holds the adopted backup's files too.
TEST_F(AccountDatabaseScheduling, AnAdoptionDownloadsTheAccountAndRepositoryDatabasesAgain)
{
    ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
    ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
    makeAccount("sc-adopt@example.com", true);
    for (int i = 0; i < 4; ++i)
        touch(store + QStringLiteral("/files/data/own%1.txt").arg(i), QByteArray::number(i));
    ASSERT_EQ(SVRepoServerDownloader::downloadForUser(processOperationsContext(), user, kProfile),
              SVRepoServerDownloader::Result::Completed);
    ASSERT_TRUE(SVRepoServerDownloader::isRepoDBDownloadedForUser(user, kProfile));
    for (int i = 0; i < 6; ++i)
        touch(store + QStringLiteral("/files/data/adopted%1.txt").arg(i), QByteArray::number(i));

    ServerDatabaseDownloadScheduler s{processOperationsContext()};
    ServerDatabaseDownloadScheduler::Hooks hooks;
    hooks.startRepositoryDownload = [](const QString &u, const QString &p) {
        RepositoryDownloads::start(processOperationsContext(), u, p);
    };
    s.setHooks(std::move(hooks));
    s.redownloadAfterAdoption(user, kProfile);
    s.waitForDownloads();
    RepositoryDownloads::waitForDownloads();

    EXPECT_TRUE(SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, kProfile));
    EXPECT_EQ(SVServerDatabaseController::controllerForUser(user, kProfile)->allFiles().size(), 10);
    ASSERT_TRUE(SVRepoServerDownloader::isRepoDBDownloadedForUser(user, kProfile)) << "the repository was not downloaded again";
    EXPECT_EQ(SVServerDatabaseController::repositoryControllerForUser(user, kProfile)->allFiles().size(), 10);
    // Each repository download: the page with the rows and the end, then
    // the one after it.
    EXPECT_EQ(utilityRunsWith(store.section('/', 0, -3) + "/runs.jsonl", "--dedup-search2").size(), 4);
}

#endif

} // namespace
