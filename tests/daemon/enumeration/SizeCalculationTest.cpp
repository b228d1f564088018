// The backup-set size calculator's walk and records, and the scheduler's
// flag-file protocol, on real files in a test root.
#include "enumeration/HVSizeCalculationDelegate.h"
#include "enumeration/SVSizeCalculator.h"
#include "enumeration/SizeCalculationScheduler.h"
#include "foundation/UserDS.h"

#include "logging/HVBackupProgressLogger.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"

#include "EventLoopWait.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

struct Result {
    qint64 size, count;
    QString path;
    bool readable;
};

class RecordingDelegate : public SVSizeCalculator::Delegate {
public:
    void sizeCalculationDidStart(bool) override { started = true; }
    void didCalculateSize(qint64 size, qint64 count, const QString &path, SizeSetKind, bool canBackup) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back({size, count, path, canBackup});
    }
    void didFinishSizeCalculation(bool) override { finished = true; }
    void Cancel() override {}
    std::mutex mutex;
    std::vector<Result> results;
    std::atomic<bool> started{false}, finished{false};
};

void writeBytes(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    if (size > 0)
        ASSERT_TRUE(f.resize(size)); // sparse: the logical size is what counts
}

void makeEntries(const QString &folder, int count)
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i)
        writeBytes(folder + QStringLiteral("/f%1").arg(i), 0);
}

TEST(SizeCalculator, RecordsEachEntryFromLastToFirstWithoutFollowingLinks)
{
    TestRoot root;
    const QString base = root.makeDir("/data");
    writeBytes(base + "/docs/a.txt", 1000);
    writeBytes(base + "/docs/deep/b.txt", 234);
    QDir().mkpath(base + "/outside");
    writeBytes(base + "/outside/big", 100000);
    ASSERT_EQ(::symlink(QFile::encodeName(base + "/outside").constData(), QFile::encodeName(base + "/docs/link").constData()), 0);
    QDir().mkpath(base + "/empty");
    writeBytes(base + "/one.bin", 77);
    writeBytes(base + "/zero.bin", 0);
    ASSERT_EQ(::symlink(QFile::encodeName(base + "/outside").constData(), QFile::encodeName(base + "/toplink").constData()), 0);

    RecordingDelegate delegate;
    SVSizeCalculator calculator(&delegate);
    calculator.setSleeper([](int) {});
    const QStringList paths{base + "/docs", base + "/empty", base + "/one.bin", base + "/zero.bin", base + "/missing",
                            base + "/toplink"};
    calculator.calculateSizeForFilePaths(paths);
    calculator.waitForRun();
    ASSERT_TRUE(delegate.started && delegate.finished);
    EXPECT_FALSE(calculator.isBackupSetSizeCalculationGoingOn());

    struct Expected {
        const char *name;
        qint64 size, count;
    };
    // From the last path to the first; the missing path is not reported.
    const Expected expected[] = {
        {"/toplink", 0, 0}, {"/zero.bin", 0, 1}, {"/one.bin", 77, 1}, {"/empty", 0, 0}, {"/docs", 1234, 0},
    };
    ASSERT_EQ(delegate.results.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(delegate.results[i].path, base + expected[i].name);
        EXPECT_EQ(delegate.results[i].size, expected[i].size);
        EXPECT_EQ(delegate.results[i].count, expected[i].count);
        EXPECT_TRUE(delegate.results[i].readable);
    }
}

TEST(SizeCalculator, Fat32ModeDropsFilesOfFourGibibytesOrMore)
{
    TestRoot root;
    const QString base = root.makeDir("/data");
    writeBytes(base + "/at-limit", SVSizeCalculator::kFat32Limit);
    writeBytes(base + "/below", SVSizeCalculator::kFat32Limit - 1);
    RecordingDelegate delegate;
    SVSizeCalculator calculator(&delegate);
    calculator.setMIsLocalBackup(true);
    calculator.setMIsFat32(true);
    EXPECT_EQ(calculator.sizeOfFolder(base + "/at-limit").size, 0);
    EXPECT_EQ(calculator.sizeOfFolder(base + "/at-limit").count, 0);
    EXPECT_EQ(calculator.sizeOfFolder(base + "/below").size, SVSizeCalculator::kFat32Limit - 1);
    calculator.setMIsFat32(false);
    EXPECT_EQ(calculator.sizeOfFolder(base + "/at-limit").size, SVSizeCalculator::kFat32Limit);
}

TEST(SizeCalculator, RestsOnceEveryFiveHundredAndOneEntries)
{
    TestRoot root;
    for (const auto &[entries, pauses] : {std::pair{1000, 1}, std::pair{1002, 2}}) {
        SCOPED_TRACE(entries);
        const QString folder = root.file(QStringLiteral("/walk%1").arg(entries));
        makeEntries(folder, entries);
        RecordingDelegate delegate;
        SVSizeCalculator calculator(&delegate);
        int rests = 0;
        calculator.setSleeper([&](int ms) {
            EXPECT_EQ(ms, 1000);
            ++rests;
        });
        EXPECT_EQ(calculator.sizeOfFolder(folder).size, 0);
        EXPECT_EQ(rests, pauses);
    }
}

TEST(SizeCalculator, ASetChangeDuringTheWalkEndsTheRunWithoutAResult)
{
    TestRoot root;
    const QString folder = root.file("/many");
    makeEntries(folder, 600);
    writeBytes(root.file("/first.bin"), 5);
    RecordingDelegate delegate;
    SVSizeCalculator calculator(&delegate);
    // The set changes while the walk rests after its first 501 entries.
    calculator.setSleeper([&](int) { calculator.setShouldOnlineBackupsetChanged(true); });
    calculator.calculateSizeForFilePaths({root.file("/first.bin"), folder});
    calculator.waitForRun();
    EXPECT_TRUE(delegate.finished);
    EXPECT_TRUE(delegate.results.empty()) << "the cut walk reports nothing and the next path is not sized";
    EXPECT_FALSE(calculator.shouldOnlineBackupsetChanged()) << "the flag ends with the run it cut";

    calculator.setSleeper([](int) {});
    calculator.calculateSizeForFilePaths({root.file("/first.bin")});
    calculator.waitForRun();
    ASSERT_EQ(delegate.results.size(), 1u);
    EXPECT_EQ(delegate.results[0].size, 5);
}

TEST(SizeCalculator, ReadabilityComesFromTheSystemsRefusal)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TestRoot root;
    const QString folder = root.makeDir("/private");
    writeBytes(folder + "/secret", 10);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    // The walk runs as root, who may read anything: a child that is
    // "nobody" sees the refusal the system gives.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        SVSizeCalculator calculator(nullptr);
        const SVSizeCalculator::Record r = calculator.sizeOfFolder(folder);
        ::_exit(r.fileStatus ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// ---- The scheduler -------------------------------------------------------------------

class SizeScheduling : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = root.makeDir("/home/" + kProfile);
        files = SizeListFiles::filesFor(false, home, kUser, kProfile);
        QDir().mkpath(QFileInfo(files.flag).path());
        scheduler = std::make_unique<SizeCalculationScheduler>([] {
            return SizeCalculationScheduler::Context{kProfile, kUser};
        });
        scheduler->setSleeper([](int) {});
    }
    QString flag() const
    {
        QFile f(files.flag);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
    }
    void writeFlag(const QString &text) const
    {
        QFile f(files.flag);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }

    static inline const QString kProfile = QStringLiteral("sizeprofile");
    static inline const QString kUser = QStringLiteral("size@example.com");
    TestRoot root;
    QString home;
    SizeListFiles::SetFiles files;
    std::unique_ptr<SizeCalculationScheduler> scheduler;
};

TEST_F(SizeScheduling, ATickSizesTheMarkedEntriesAndEmptiesTheFlag)
{
    const QString data = root.makeDir("/home/" + kProfile + "/data");
    writeBytes(data + "/folder/a", 300);
    writeBytes(data + "/folder/b", 700);
    writeBytes(data + "/file", 42);
    ASSERT_TRUE(PropertyList::writeFile(files.sizeList, QVariantMap{{data + "/folder", "--"},
                                                                    {data + "/file", "--"},
                                                                    {data + "/done", "5"}}));
    writeFlag(kUser);

    scheduler->backupSetDidChange();
    scheduler->calculator(false).waitForRun();

    const QVariantMap sizes = PropertyList::readDictionary(files.sizeList);
    EXPECT_EQ(sizes.value(data + "/folder").toString(), "1000");
    EXPECT_EQ(sizes.value(data + "/file").toString(), "42");
    EXPECT_EQ(sizes.value(data + "/done").toString(), "5") << "only the marked entries are sized";
    const QVariantMap fresh = PropertyList::readDictionary(files.newList);
    EXPECT_EQ(fresh.value(data + "/file").toMap(),
              (QVariantMap{{"fileCount", 1}, {"fileSize", 42}, {"fileStatus", true}}));
    EXPECT_EQ(fresh.value(data + "/folder").toMap().value("fileCount").toLongLong(), 0);
    EXPECT_EQ(flag(), "");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(files.newList).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SizeScheduling, AnEntryThatCannotBeSizedLeavesTheAccountInTheFlag)
{
    const QString data = root.makeDir("/home/" + kProfile + "/data");
    writeBytes(data + "/file", 42);
    ASSERT_TRUE(PropertyList::writeFile(files.sizeList, QVariantMap{{data + "/file", "--"}, {data + "/gone", "--"}}));
    writeFlag(kUser);
    scheduler->backupSetDidChange();
    scheduler->calculator(false).waitForRun();
    EXPECT_EQ(flag(), kUser);
    EXPECT_EQ(PropertyList::readDictionary(files.sizeList).value(data + "/gone").toString(), "--");

    // The next tick within the five seconds starts nothing, and forgets
    // the start, so that the one after it may.
    scheduler->backupSetDidChange();
    EXPECT_FALSE(scheduler->calculator(false).isBackupSetSizeCalculationGoingOn());
    EXPECT_EQ(flag(), kUser);
}

// The flag may name another account of the profile: the run sizes that
// account's list, and its end answers in the flag the tick marked, so a
// later tick is not left waiting on a ".progress" nobody clears.
TEST_F(SizeScheduling, ARunForAnotherAccountEndsInTheFlagItsTickMarked)
{
    const QString other = QStringLiteral("other@example.com");
    const SizeListFiles::SetFiles theirs = SizeListFiles::filesFor(false, home, other, kProfile);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(theirs.sizeList).path()));
    const QString data = root.makeDir("/home/" + kProfile + "/data");
    writeBytes(data + "/file", 42);
    ASSERT_TRUE(PropertyList::writeFile(theirs.sizeList, QVariantMap{{data + "/file", "--"}}));
    writeFlag(other);

    scheduler->backupSetDidChange();
    scheduler->calculator(false).waitForRun();

    EXPECT_EQ(PropertyList::readDictionary(theirs.sizeList).value(data + "/file").toString(), "42");
    EXPECT_EQ(flag(), "") << "the tick's flag still says the run is going on";
    EXPECT_FALSE(QFile::exists(theirs.flag)) << "the end wrote a flag no tick reads";
}

// On a thin client the dashboard hears the set's sizes every third result
// and once more at the end for what came after the last push: a run of
// four results pushes twice, one of three only once. The first push
// carries every entry of the list, one not yet sized as "null".
TEST_F(SizeScheduling, AThinClientsDashboardHearsEveryThirdResultAndTheRest)
{
    root.makeDir("/var/lib/solvane");
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/ThinClient.plist"), QVariantMap{{"IsThinClient", true}},
                                        PropertyList::Format::Xml, 0644));
    struct Push {
        SizeSetKind kind;
        QString user, profile;
        QVariantMap details;
        bool last;
    };
    std::mutex mutex;
    std::vector<Push> pushes;
    scheduler->delegate(false).setDetailsPusher(
        [&](SizeSetKind kind, const QString &user, const QString &profile, const QVariantMap &details, bool last) {
            std::lock_guard<std::mutex> lock(mutex);
            pushes.push_back({kind, user, profile, details, last});
        });
    const QString data = root.makeDir("/home/" + kProfile + "/data");
    for (int entries : {4, 3}) {
        SCOPED_TRACE(entries);
        pushes.clear();
        QVariantMap list{{data + "/missing", "--"}};
        for (int i = 0; i < entries; ++i) {
            writeBytes(data + QStringLiteral("/f%1").arg(i), 10 + i);
            list.insert(data + QStringLiteral("/f%1").arg(i), "--");
        }
        ASSERT_TRUE(PropertyList::writeFile(files.sizeList, list));
        writeFlag(kUser);
        scheduler->backupSetDidChange();
        scheduler->calculator(false).waitForRun();
        scheduler->backupSetDidChange(); // forgets the start, so that the next case may run
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(pushes.size(), entries == 4 ? 2u : 1u);
        EXPECT_FALSE(pushes[0].last);
        EXPECT_EQ(pushes[0].kind, SizeSetKind::Online);
        EXPECT_EQ(pushes[0].user, kUser);
        EXPECT_EQ(pushes[0].profile, kProfile);
        EXPECT_EQ(pushes[0].details.value(data + "/missing").toMap().value("size").toString(), "null");
        EXPECT_EQ(pushes.back().details.size(), entries + 1);
        if (entries == 4) {
            EXPECT_TRUE(pushes[1].last);
            EXPECT_EQ(pushes[1].details.value(data + "/f0").toMap().value("size").toLongLong(), 10)
                << "the fourth result (sizes go from the last entry to the first)";
        }
    }
}

// The older runner's pass before a local-drive job enters 0 for what the
// account's own rules leave out (a path that does not exist too) and
// measures the rest; the default list is no part of that test. While a
// continuous-protection backup runs the pass does nothing.
TEST_F(SizeScheduling, TheLegacyPassEntersZeroForWhatTheUserLeavesOutAndMeasuresTheRest)
{
    const QString data = root.makeDir("/home/" + kProfile + "/data");
    writeBytes(data + "/kept", 5);
    writeBytes(data + "/skipped", 7);
    writeBytes(data + "/defaulted", 9);
    QDir().mkpath(home + "/.local/share/Solvane");
    ASSERT_TRUE(PropertyList::writeFile(
        home + "/.local/share/Solvane/AppDefaultSettings.plist",
        QVariantMap{{kUser, QVariantMap{{"User specified Exclusion", QVariantMap{{data + "/skipped", true}, {data + "/ghost", true}}},
                                        {"Default Exclusion", QVariantMap{{data + "/defaulted", true}}}}}}));
    const QStringList selected{data + "/kept", data + "/skipped", data + "/ghost", data + "/defaulted"};
    root.makeDir("/var/log/solvane");
    auto trace = [&] {
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(QString(), true);
        QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const QString started = QStringLiteral("Backupset Size calculation statrted for filepaths :%1, %2").arg(data + "/kept", data + "/defaulted");

    EXPECT_TRUE(scheduler->calculateSizeInBackground(selected, kUser, kProfile, false, true).isEmpty());
    EXPECT_FALSE(trace().contains(started));

    const QVariantMap table = scheduler->calculateSizeInBackground(selected, kUser, kProfile, true, false);
    scheduler->foregroundCalculator().waitForRun();
    EXPECT_EQ(table, (QVariantMap{{data + "/skipped", 0}, {data + "/ghost", 0}}));
    EXPECT_TRUE(trace().contains(started)) << trace().right(2000).toStdString();
    EXPECT_FALSE(scheduler->foregroundCalculator().isBackupSetSizeCalculationGoingOn());
}

TEST_F(SizeScheduling, ADeduplicatingAccountsOnlineSizesGoToTheirOwnListUnlessHeldBack)
{
    const QString plain = SizeListFiles::userFilePath("BackupsetSizePath", home, kUser);
    const QString substitute = SizeListFiles::userFilePath("networkDriveSizePath", home, kUser);
    ASSERT_NE(plain, substitute);
    ASSERT_EQ(QFileInfo(plain).path(), QFileInfo(substitute).path());
    EXPECT_EQ(QFileInfo(substitute).fileName(), "NetworkDriveSize.plist") << "the name every reader of the list looks for";
    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, kUser, kProfile);
    EXPECT_EQ(SizeListFiles::filesFor(false, home, kUser, kProfile).sizeList, substitute);
    EXPECT_EQ(SizeListFiles::filesFor(true, home, kUser, kProfile).sizeList,
              SizeListFiles::userFilePath("LocalBackupsetSizePath", home, kUser))
        << "the local set has no substitute";

    const QString data = root.makeDir("/home/" + kProfile + "/data");
    writeBytes(data + "/file", 42);
    ASSERT_TRUE(PropertyList::writeFile(plain, QVariantMap{{data + "/file", "--"}}));
    ASSERT_TRUE(PropertyList::writeFile(substitute, QVariantMap{{data + "/file", "--"}}));
    writeFlag(kUser);
    scheduler->backupSetDidChange();
    scheduler->calculator(false).waitForRun();
    EXPECT_EQ(PropertyList::readDictionary(substitute).value(data + "/file").toString(), "42");
    EXPECT_EQ(PropertyList::readDictionary(plain).value(data + "/file").toString(), "--");

    // Enumeration held back: the usual list again.
    ASSERT_TRUE(PropertyList::writeFile(QFileInfo(plain).path() + "/DedupStatus.plist", QVariantMap{{"EnumerationStatus", "0"}}));
    EXPECT_EQ(SizeListFiles::filesFor(false, home, kUser, kProfile).sizeList, plain);
    QFile::remove(QFileInfo(plain).path() + "/DedupStatus.plist");
}

TEST_F(SizeScheduling, AFlagThatIsNoAccountNameUnschedulesTheSet)
{
    ASSERT_TRUE(PropertyList::writeFile(files.sizeList, QVariantMap{{"/x", "--"}}));
    for (const char *text : {"../x", "a/b", "..", "."}) {
        SCOPED_TRACE(text);
        writeFlag(QString::fromLatin1(text));
        scheduler->backupSetDidChange();
        EXPECT_EQ(flag(), "");
        EXPECT_FALSE(scheduler->calculator(false).isBackupSetSizeCalculationGoingOn());
    }
}

TEST_F(SizeScheduling, StartUpReArmsARunAKilledDaemonLeftAndARequestMarksEveryEntry)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    writeFlag(kUser + ".progress");
    scheduler->reStartSizeCalacualtion(false);
    EXPECT_EQ(flag(), kUser);

    // A list without marks: the tick has nothing to do until a client asks
    // for a full recalculation.
    const QString data = root.makeDir("/home/" + kProfile + "/data");
    writeBytes(data + "/file", 9);
    ASSERT_TRUE(PropertyList::writeFile(files.sizeList, QVariantMap{{data + "/file", "1"}}));
    scheduler->backupSetDidChange();
    EXPECT_EQ(flag(), "");
    scheduler->CalculateSizeOnSolvaneAppLaunchAndSuccessfullLogin(kUser);
    EXPECT_EQ(flag(), kUser);
    scheduler->backupSetDidChange();
    scheduler->calculator(false).waitForRun();
    EXPECT_EQ(PropertyList::readDictionary(files.sizeList).value(data + "/file").toString(), "9");
    EXPECT_FALSE(scheduler->delegate(false).shouldCalculateSizeForUIDisplay());
    EXPECT_EQ(flag(), "");

    // An empty flag means nothing to calculate, however long it stays so.
    clock.advance(60000);
    scheduler->backupSetDidChange();
    EXPECT_EQ(flag(), "");
    EXPECT_FALSE(scheduler->calculator(false).isBackupSetSizeCalculationGoingOn());
}

// A backup's end measures the console account's set again at the next
// tick once the pause between two starts has passed, every entry, also after a
// first sign-in (which asks for no recalculation): a folder that grew by
// the files the run backed up shows its new size. Another account's run
// measures nothing.
TEST_F(SizeScheduling, ABackupsEndMeasuresTheSetAgainAtTheNextTick)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    const QString data = root.makeDir("/home/" + kProfile + "/data");
    writeBytes(data + "/folder/a", 500);
    ASSERT_TRUE(PropertyList::writeFile(files.sizeList, QVariantMap{{data + "/folder", "--"}}));
    writeFlag(kUser);   // the set saved: its new entry is measured
    scheduler->backupSetDidChange();
    scheduler->calculator(false).waitForRun();
    ASSERT_EQ(PropertyList::readDictionary(files.sizeList).value(data + "/folder").toString(), "500");
    ASSERT_EQ(flag(), "");

    writeBytes(data + "/folder/b", 2000);
    EXPECT_FALSE(scheduler->measureAfterRun(false, QStringLiteral("other@example.com")));
    EXPECT_EQ(flag(), "");
    EXPECT_TRUE(scheduler->measureAfterRun(false, kUser));
    EXPECT_EQ(flag(), kUser);
    // Not within the pause between two starts.
    scheduler->backupSetDidChange();
    EXPECT_EQ(flag(), kUser);
    clock.advance(6000);
    scheduler->backupSetDidChange();
    scheduler->calculator(false).waitForRun();
    EXPECT_EQ(PropertyList::readDictionary(files.sizeList).value(data + "/folder").toString(), "2500");
    EXPECT_EQ(flag(), "");
}

// The kind of an account the daemon has not met yet (no user information
// file) comes from the login details in the home of the profile whose
// lists are read, whoever sits at the console: a storage account with
// deduplication off keeps the usual list. With no account files at all it
// counts as deduplicating.
TEST_F(SizeScheduling, AnAccountOfUnknownKindIsJudgedByTheListsOwnHome)
{
    const QString plainUser = QStringLiteral("plainkind@example.com"), newUser = QStringLiteral("newkind@example.com");
    const QString data = root.makeDir("/home/" + kProfile + "/data");
    writeBytes(data + "/file", 42);
    const QString accounts = home + "/.local/share/Solvane/Accounts/";
    QDir().mkpath(accounts + plainUser);
    ASSERT_TRUE(PropertyList::writeFile(accounts + plainUser + "/LoginDetails.plist",
                                        QVariantMap{{"Username", plainUser}, {"isVorn", true}, {"dedup", "off"}}));
    QDir().mkpath(accounts + newUser);
    struct Case {
        QString user, sizedList, untouchedList;
    } cases[] = {
        {plainUser, "BackupsetSizePath", "networkDriveSizePath"},
        {newUser, "networkDriveSizePath", "BackupsetSizePath"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user.toStdString());
        auto sized = std::make_unique<SizeCalculationScheduler>([&] { return SizeCalculationScheduler::Context{kProfile, c.user}; });
        sized->setSleeper([](int) {});
        const QString sizedList = SizeListFiles::userFilePath(c.sizedList.toLatin1().constData(), home, c.user);
        const QString untouched = SizeListFiles::userFilePath(c.untouchedList.toLatin1().constData(), home, c.user);
        ASSERT_TRUE(PropertyList::writeFile(sizedList, QVariantMap{{data + "/file", "--"}}));
        ASSERT_TRUE(PropertyList::writeFile(untouched, QVariantMap{{data + "/file", "--"}}));
        const QString flagFile = SizeListFiles::userFilePath("BackupsetSizeFlagPath", home, c.user);
        {
            QFile f(flagFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.user.toUtf8());
        }
        sized->backupSetDidChange();
        sized->calculator(false).waitForRun();
        EXPECT_EQ(PropertyList::readDictionary(sizedList).value(data + "/file").toString(), "42");
        EXPECT_EQ(PropertyList::readDictionary(untouched).value(data + "/file").toString(), "--");
        QFile f(flagFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray());
    }
}

// A full recalculation asked for while the set's run is going changes
// nothing for that set: the run goes on with its own entries and the flag
// stays marked as under way. The idle local set takes the request.
TEST_F(SizeScheduling, ARequestDuringARunLeavesThatSetAlone)
{
    const QString data = root.makeDir("/home/" + kProfile + "/data");
    makeEntries(data + "/big", 600); // the walk rests once, before the 502nd entry
    writeBytes(data + "/file", 9);
    ASSERT_TRUE(PropertyList::writeFile(files.sizeList, QVariantMap{{data + "/big", "--"}, {data + "/file", "5"}}));
    // The walk's rest holds the run until the test lets it go (also when
    // an assertion ends the test early).
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto resting = std::make_shared<std::atomic<bool>>(false);
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Release() { *flag = true; }
    } release{released};
    scheduler->calculator(false).setSleeper([resting, released](int) {
        *resting = true;
        while (!*released)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    writeFlag(kUser);
    scheduler->backupSetDidChange();
    ASSERT_TRUE(waitFor([&] { return resting->load(); }, 30000));

    scheduler->CalculateSizeOnSolvaneAppLaunchAndSuccessfullLogin(kUser);
    EXPECT_EQ(flag(), kUser + ".progress");
    EXPECT_FALSE(scheduler->delegate(false).shouldCalculateSizeForUIDisplay());
    EXPECT_TRUE(scheduler->delegate(true).shouldCalculateSizeForUIDisplay());
    QFile local(SizeListFiles::filesFor(true, home, kUser, kProfile).flag);
    ASSERT_TRUE(local.open(QIODevice::ReadOnly));
    EXPECT_EQ(local.readAll(), kUser.toUtf8());

    *released = true;
    scheduler->calculator(false).waitForRun();
    EXPECT_EQ(flag(), "");
    EXPECT_EQ(PropertyList::readDictionary(files.sizeList).value(data + "/file").toString(), "5")
        << "only the run's own marked entries were sized";
}

} // namespace
