// The engine pool of the core operations (engines controller, engine
// operation, engine process runner) against the storage-service utility's
// stand-in (tools/svvorn), and the runner against small shell scripts that
// write exactly the bytes a case needs. Time is a FakeClock: the 1 s reads
// and pauses and the 120 s retry wait pass as the test advances it.
#include "foundation/UserDS.h"
#include "CoreOperationsTestContext.h"
#include "joblists/SolvaneDBFetchBackupProcessFileCreator.h"
#include "model/SolvaneUserData.h"
#include "operations/SolvaneCoreOperationEnginesController.h"
#include "operations/SolvaneCoreOperationManager.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "records/EngineArgumentArray.h"
#include "records/EngineArgumentTable.h"
#include "records/SolvaneOperationDataModel.h"
#include "logging/LogFile.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <csignal>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Table = EngineArgumentTable;

const QString kServer = QStringLiteral("store1.example");
const QString kAddress = QStringLiteral("127.0.0.9");
const QString kTarget = QStringLiteral("alice@store1.example::home/Mac");

QString standinPath()
{
#ifdef SVVORN_STANDIN
    return QStringLiteral(SVVORN_STANDIN);
#else
    return QString();
#endif
}

// Runs the event loop and advances the fake clock by stepMs a round until
// done() answers true or timeoutMs of real time have passed.
bool pump(const std::function<bool()> &done, Timing::FakeClock &clock, qint64 stepMs = 1000, int timeoutMs = 30000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        QCoreApplication::processEvents();
        if (done())
            return true;
        if (elapsed.elapsed() > timeoutMs)
            return false;
        clock.advance(stepMs);
        QThread::msleep(2);
    }
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Live (not yet reaped or zombie) children of this process running the
// given program name.
int liveChildren(const QByteArray &name)
{
    int count = 0;
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QByteArray stat = readBytes(QStringLiteral("/proc/%1/stat").arg(entry));
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() < 2)
            continue;
        if (stat.mid(open + 1, close - open - 1) == name && rest.at(1) == self && rest.at(0) != "Z")
            ++count;
    }
    return count;
}

// Counts the stand-in processes alive at once, sampled every millisecond.
class ChildSampler {
public:
    ChildSampler()
        : mThread([this] {
              while (!mStop.load()) {
                  const int now = liveChildren("svvorn-standin");
                  if (now > mMax.load())
                      mMax = now;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~ChildSampler()
    {
        mStop = true;
        mThread.join();
    }
    int max() const { return mMax.load(); }

private:
    std::atomic<bool> mStop{false};
    std::atomic<int> mMax{0};
    std::thread mThread;
};

class PoolData : public SolvaneEnginePoolOperationData {
public:
    int operationType() const override { return type.load(); }
    int operationDetailedType() const override { return detailedType.load(); }
    AccountServerType serverType() const override { return AccountServerType::Storage; }
    int engineFileCreationState() const override { return creationState.load(); }
    int enginesProcessingState() const override { return processingState.load(); }
    void setEnginesProcessingState(int state) override { processingState = state; }
    QString operationNameForTrace() const override { return QStringLiteral("EnginePoolTest"); }

    std::atomic<int> type{0};
    std::atomic<int> detailedType{0};
    std::atomic<int> creationState{4000};
    std::atomic<int> processingState{0};
};

// A manager that does what the operation manager does with the pool: it
// fails the operation and kills the engines on a critical error and on the
// retry-limit stop, writes "3" and cancels on a stop, and completes by
// itself when the last list comes after the last engine.
class FakeManager : public SolvaneEngineControllerOperationManagerProtocol, public SolvaneEngineOperationManagerProtocol {
public:
    FakeManager(SolvaneCoreOperationEnginesController &pool, PoolData &data, const QString &cancelFile)
        : mPool(pool), mData(data), mCancelFile(cancelFile)
    {
        mUser.setUserName(QStringLiteral("alice"));
        mUser.setVornServerIP(kServer);
        mUser.setServerIP(kAddress);
        mUser.setServerRoot(QStringLiteral("Mac"));
    }

    // SolvaneEngineControllerOperationManagerProtocol
    void enginesControllerDidCompleteAllEnginesProcessing() override
    {
        ++completions;
        mData.setEnginesProcessingState(SolvaneEnginePoolOperationData::kAllEnginesFinished);
    }
    bool shouldCompleteEngineProcessing() override { return listsDone.load() || state.load() != 0; }
    bool shouldContinueEngineProcessing() override { return state.load() == 0; }
    bool canStopBackupAsEngineExceededRetryLimit() const override { return true; }
    bool notifySpecialFailureState() const override { return false; }
    void stopBackupAsEngineExceededRetryLimit() override
    {
        int running = 0;
        if (state.compare_exchange_strong(running, 3)) {
            ++retryLimitStops;
            mPool.killEngineOperations();
        }
    }
    const SolvaneUserData *userObject() const override { return &mUser; }
    QString profile() const override { return QStringLiteral("alice"); }
    UserAccountType accountType() const override { return UserAccountType::Dedup; }
    // The test runs no link engines.
    void shouldSendToCollectLinkFailedDetails(const QVariantList &) override {}
    // A classic account over its tunnel; the switch to a direct connection.
    void useTls() { mUser.setIsSSL(true); }
    void disableSSLAndKillSSLExe() override
    {
        ++directSwitches;
        mUser.setIsSSL(false);
    }

    // SolvaneEngineOperationManagerProtocol
    void engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error,
                                          const SolvaneEngineDetails &) override
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mErrors.append(error);
        }
        int running = 0;
        if (error.FailureType() == OperationFailureType::Critical && state.compare_exchange_strong(running, 3))
            mPool.killEngineOperations();
    }
    void engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &details) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEngineNumbers.insert(details.engineNumber);
        mEngineIdentifiers.append(details.engineIdentifier);
        mSuccesses += details.engineDetails.fileCountSuccessForEngine();
    }
    void engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &progress,
                                             const SolvaneEngineDetails &details) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (details.syncFile)
            mDoneFiles.append(progress.filename());
    }

    // The manager's own stop.
    void stopOperation()
    {
        state = 2;
        SolvaneCoreOperationEnginesController::writeOperationFile(
            *HVBackupProgressLogger::progressLogger(), mCancelFile,
            SolvaneCoreOperationEnginesController::cancelRequestValue());
        if (mData.enginesProcessingState() != SolvaneEnginePoolOperationData::kAllEnginesFinished)
            mPool.cancelEngineOperations();
    }
    // The list creator has written its last list.
    void allListsWritten()
    {
        mData.creationState = SolvaneEnginePoolOperationData::kAllInputListsWritten;
        listsDone = true;
        if (mPool.didAllEnginesCompletedProcessingAndWaiting())
            enginesControllerDidCompleteAllEnginesProcessing();
    }

    QList<SolvaneOperationErrorDataModel> errors() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mErrors;
    }
    QList<SolvaneOperationErrorDataModel> errorsOfType(OperationFailureType type) const
    {
        QList<SolvaneOperationErrorDataModel> result;
        for (const SolvaneOperationErrorDataModel &e : errors()) {
            if (e.FailureType() == type)
                result.append(e);
        }
        return result;
    }
    std::set<qint64> engineNumbers() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEngineNumbers;
    }
    QList<qint64> engineIdentifiers() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEngineIdentifiers;
    }
    QStringList doneFiles() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDoneFiles;
    }
    quint64 successes() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSuccesses;
    }

    std::atomic<int> state{0};
    std::atomic<bool> listsDone{false};
    std::atomic<int> completions{0};
    std::atomic<int> retryLimitStops{0};
    std::atomic<int> directSwitches{0};

private:
    SolvaneCoreOperationEnginesController &mPool;
    PoolData &mData;
    QString mCancelFile;
    SolvaneUserData mUser;
    mutable std::mutex mMutex;
    QList<SolvaneOperationErrorDataModel> mErrors;
    std::set<qint64> mEngineNumbers;
    QList<qint64> mEngineIdentifiers;
    QStringList mDoneFiles;
    quint64 mSuccesses = 0;
};

class EnginePoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mStandin = standinPath();
        if (mStandin.isEmpty())
            GTEST_SKIP() << "the svvorn stand-in is not built";
        Program::setKind(ProgramKind::Daemon);
        // The registry is made on this thread, as the daemon makes it at start.
        UserDS::userDsObject();
        Timing::setClock(&clock);
        // These engines run outside any coordinator: a check left by the
        // daemon's composition in this process would silence their reports.
        mExistsCheck = SolvaneCoreOperationEngineOperation::operationExistsCheck();
        SolvaneCoreOperationEngineOperation::setOperationExistsCheck({});

        const QString account = store() + u'/' + kServer + QStringLiteral("/alice");
        ASSERT_TRUE(QDir().mkpath(account + QStringLiteral("/files/docs")));
        ASSERT_TRUE(PropertyList::writeFile(account + QStringLiteral("/account.plist"),
                                            QVariantMap{{QStringLiteral("password"), QStringLiteral("enc:alice-pw")}}));
        ASSERT_TRUE(QFile::link(store() + u'/' + kServer, store() + u'/' + kAddress));

        const QString secrets = root.makeDir(QStringLiteral("/run/secrets"));
        ::chmod(QFile::encodeName(secrets).constData(), 0700);
        mPasswordFile = root.writeFile(QStringLiteral("/run/secrets/pw"), "enc:alice-pw");
        ::chmod(QFile::encodeName(mPasswordFile).constData(), 0600);

        mFolder = root.makeDir(QStringLiteral("/var/lib/solvane/Operation/Backup")) + u'/';
        HVBackupProgressLogger &logger = *HVBackupProgressLogger::progressLogger();
        SolvaneCoreOperationEnginesController::writeOperationFile(logger, throttleFile(), QStringLiteral("100"));
        SolvaneCoreOperationEnginesController::writeOperationFile(logger, cancelFile(), QStringLiteral("1"));
    }

    void TearDown() override
    {
        pool.reset();
        Timing::setClock(nullptr);
        qunsetenv("SVVORN_LINK_RATE");
        SolvaneCoreOperationEngineOperation::setOperationExistsCheck(mExistsCheck);
    }

    SolvaneCoreOperationEngineOperation::OperationExistsCheck mExistsCheck;

    QString store() const { return root.file(QStringLiteral("/var/lib/solvane-standin/store")); }
    QString throttleFile() const { return SolvaneCoreOperationEnginesController::throttleFilePath(mFolder); }
    QString cancelFile() const { return SolvaneCoreOperationEnginesController::cancelFilePath(mFolder); }
    QString storedFile(const QString &local) const
    {
        return store() + u'/' + kServer + QStringLiteral("/alice/files/Mac") + local;
    }

    void writeFaults(const QJsonArray &faults) const
    {
        writeBytes(store() + QStringLiteral("/faults.json"), QJsonDocument(faults).toJson());
    }
    // The arguments of each run after the argument file (argv: as given).
    QList<QStringList> runs(const char *field = "arguments") const
    {
        QList<QStringList> result;
        for (const QByteArray &line : readBytes(store() + QStringLiteral("/runs.jsonl")).split('\n')) {
            if (line.isEmpty())
                continue;
            QStringList args;
            for (const QJsonValue &v : QJsonDocument::fromJson(line).object().value(QLatin1String(field)).toArray())
                args << v.toString();
            result << args;
        }
        return result;
    }

    // A local file of the given size; its content differs per name.
    QString localFile(const QString &name, qint64 size) const
    {
        QByteArray bytes(size, 'x');
        bytes.replace(0, qMin<qsizetype>(name.toUtf8().size(), size), name.toUtf8().left(size));
        return root.writeFile(QStringLiteral("/home/alice/docs/") + name, bytes);
    }
    void writeSlice(qint64 index, const QStringList &lines) const
    {
        writeBytes(mFolder + QStringLiteral("File_%1").arg(index), lines.join(u'\n').toUtf8());
    }

    EngineArgumentSet backupArguments() const
    {
        EngineArgumentSet set;
        set.insert(Table::key(Table::MRuzPath), mStandin);
        set.insert(Table::key(Table::MXmlOutputrgument), QStringLiteral("--xml-output"));
        set.insert(Table::key(Table::MPasswordFileArgument), QStringLiteral("--password-file=") + mPasswordFile);
        set.insert(Table::key(Table::MBandWidthArgument), QStringLiteral("--bw-file=") + throttleFile());
        set.insert(Table::key(Table::MChkCancelArgument), QStringLiteral("--chk-cancel=") + cancelFile());
        set.insert(Table::key(Table::MRootArgument), QStringLiteral("/"));
        set.insert(Table::key(Table::MPortArgument), QStringLiteral("--port=443"));
        set.insert(Table::key(Table::MUserAtServer), kTarget);
        return set;
    }
    EngineArgumentSet restoreArguments(const QString &destination) const
    {
        EngineArgumentSet set;
        set.insert(Table::key(Table::MRuzPath), mStandin);
        set.insert(Table::key(Table::MXmlOutputrgument), QStringLiteral("--xml-output"));
        set.insert(Table::key(Table::MRelativeArgument), QStringLiteral("--relative"));
        set.insert(Table::key(Table::MPasswordFileArgument), QStringLiteral("--password-file=") + mPasswordFile);
        set.insert(Table::key(Table::MChkCancelArgument), QStringLiteral("--chk-cancel=") + cancelFile());
        set.insert(Table::key(Table::MPortArgument), QStringLiteral("--port=443"));
        set.insert(Table::key(Table::MRestoreLocation), destination);
        return set;
    }

    // A pool set up as the manager sets it up, for an online backup (type
    // 0) or an online restore (type 2).
    void makePool(qint64 engines, int type, const EngineArgumentSet &arguments)
    {
        pool = std::make_unique<SolvaneCoreOperationEnginesController>();
        pool->setContext(processOperationsContext());
        data.type = type;
        data.detailedType = type == 2 ? int(Table::DetailedType::OnlineRestoreOp) : 0;
        manager = std::make_unique<FakeManager>(*pool, data, cancelFile());

        EngineArgumentArray::Context context;
        context.operationType = Table::OperationType(type);
        context.detailedType = Table::DetailedType(data.detailedType.load());
        context.user = *manager->userObject();
        context.userAtServerArgument = QStringLiteral("alice@store1.example::home");
        context.operationFolder = mFolder;

        pool->setOperationData(&data);
        pool->setDelegate(manager.get());
        pool->setNumberOfEngines(engines);
        pool->initialize();
        pool->setPathForOperationFolder(mFolder);
        pool->setEngineInputFileName(QStringLiteral("File"));
        pool->setEngineArgumentArray(std::make_shared<EngineArgumentArray>(context, arguments));
        pool->setEngineArguments(arguments);
    }
    // Reports slices 0..count-1 as the list creator writes them, then the end.
    void reportSlices(qint64 count)
    {
        for (qint64 i = 0; i < count; ++i) {
            pool->setTotalEnginefileIndex(i);
            pool->startEngineForInputFileIndex(i);
        }
        manager->allListsWritten();
    }
    bool waitForCompletion(int timeoutMs = 60000, qint64 stepMs = 1000)
    {
        return pump([this] { return manager->completions.load() >= 1; }, clock, stepMs, timeoutMs);
    }

    TestRoot root;
    Timing::FakeClock clock;
    QString mStandin;
    QString mPasswordFile;
    QString mFolder;
    PoolData data;
    std::unique_ptr<SolvaneCoreOperationEnginesController> pool;
    std::unique_ptr<FakeManager> manager;
};

} // namespace

TEST_F(EnginePoolTest, SixSlicesInAPoolOfTwoRunAtMostTwoUtilitiesAndReachTheStore)
{
    // Each file takes about a quarter of a second to send.
    qputenv("SVVORN_LINK_RATE", "1048576");
    QStringList locals;
    for (int i = 0; i < 6; ++i) {
        locals << localFile(QStringLiteral("f%1.bin").arg(i), 256 * 1024);
        writeSlice(i, {locals.last()});
    }
    makePool(2, 0, backupArguments());
    ChildSampler sampler;
    reportSlices(6);
    ASSERT_TRUE(waitForCompletion());

    EXPECT_EQ(sampler.max(), 2);
    EXPECT_EQ(runs().size(), 6);
    EXPECT_EQ(manager->engineNumbers(), (std::set<qint64>{1, 2}));
    QList<qint64> identifiers = manager->engineIdentifiers();
    std::sort(identifiers.begin(), identifiers.end());
    EXPECT_EQ(identifiers, (QList<qint64>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(manager->successes(), 6u);
    EXPECT_EQ(manager->doneFiles().size(), 6);
    EXPECT_TRUE(manager->errors().isEmpty()) << manager->errors().first().errorDescription().toStdString();
    for (const QString &local : locals)
        EXPECT_EQ(readBytes(storedFile(local)), readBytes(local)) << local.toStdString();
    // Lists, output and error files go with their engines.
    EXPECT_EQ(QDir(mFolder).entryList(QDir::Files), (QStringList{"HVThrottle", "intCancel"}));

    // One completion for the pool, and nothing after it.
    pump([] { return false; }, clock, 1000, 300);
    EXPECT_EQ(manager->completions.load(), 1);
    EXPECT_EQ(liveChildren("svvorn-standin"), 0);
}

// A fake clock whose sleeps first run a check on the sleeping thread, so
// that a test can look at the other threads while a pause is under way.
class PauseWatchingClock : public Timing::FakeClock {
public:
    std::function<void(qint64)> duringSleep;
    void sleepMs(qint64 ms) override
    {
        if (duringSleep)
            duringSleep(ms);
        FakeClock::sleepMs(ms);
    }
};

// What the database backup's manager does with a list its creator wrote:
// it counts it and hands it to the pool at once.
class HandOverToPool : public SolvaneOperationProcessesFilesCreatorProtocol {
public:
    explicit HandOverToPool(SolvaneCoreOperationEnginesController &pool) : mPool(pool) {}
    SolvaneOperationDataModel *operationData() const override { return const_cast<SolvaneOperationDataModel *>(&mData); }
    void didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &, const QString &) override
    {
        mPool.setTotalEnginefileIndex(mPool.totalEnginefileIndex() + 1);
        mPool.startEngineForInputFileIndex(qint64(index));
        ++reported;
    }
    void didCompleteFileListCreationWithDetails(const QVariantMap &) override {}
    void didFailToCreateFileWithIndex(quint64, const QString &, quint64, const SolvaneOperationErrorDataModel &) override
    {
        ++failed;
    }
    void didFailFileListCreation(const SolvaneOperationErrorDataModel &) override { ++failed; }

    std::atomic<int> reported{0};
    std::atomic<int> failed{0};

private:
    SolvaneCoreOperationEnginesController &mPool;
    SolvaneOperationDataModel mData;
};

TEST_F(EnginePoolTest, AListWrittenByTheDatabaseCreatorStartsItsEngineAfterThePauseAndTheWidthHolds)
{
    // 4,000 small files: four full lists, each followed by the creator's
    // 3 s pause.
    QVariantList records;
    for (int i = 0; i < 4000; ++i) {
        const QString path = localFile(QStringLiteral("d%1/f%2.txt").arg(i % 8).arg(i), 16);
        records << QVariantMap{{QStringLiteral("FILE_PATH"), path}, {QStringLiteral("FILE_SIZE"), 16}};
    }
    PauseWatchingClock watching;
    Timing::setClock(&watching);
    makePool(2, 0, backupArguments());
    HandOverToPool handOver(*pool);
    SolvaneDBFetchBackupProcessFileCreator creator;
    creator.setDelegate(&handOver);
    creator.setUserName(QStringLiteral("alice"));
    creator.setProfileName(QStringLiteral("alice"));
    creator.setPathForOperationFolder(mFolder);

    // In each pause: the engines the pool starts for what it was given so
    // far (no engine can end meanwhile: the clock stands still for them).
    QList<qint64> launchedInPause;
    watching.duringSleep = [&](qint64) {
        const qint64 expected = std::min<qint64>(handOver.reported.load(), 2);
        QElapsedTimer waited;
        waited.start();
        while (pool->numberOfEnginesLaunched() < expected && waited.elapsed() < 10000)
            QThread::msleep(1);
        QThread::msleep(20); // time for a third engine to show, were the width not kept
        launchedInPause << pool->numberOfEnginesLaunched();
    };
    ChildSampler sampler;
    creator.splitFileListWithFilesArray(records);
    watching.duringSleep = nullptr;
    manager->allListsWritten();
    ASSERT_TRUE(pump([this] { return manager->completions.load() >= 1; }, watching, 1000, 60000));

    // A full list is handed over once its pause is over: none runs in the
    // first pause, the first list's engine in the second; the third and
    // fourth lists wait for a free place.
    EXPECT_EQ(launchedInPause, (QList<qint64>{0, 1, 2, 2}));
    EXPECT_LE(sampler.max(), 2);
    EXPECT_EQ(runs().size(), 4);
    EXPECT_EQ(manager->successes(), 4000u);
    EXPECT_TRUE(manager->errors().isEmpty()) << manager->errors().first().errorDescription().toStdString();
    pool.reset();
    Timing::setClock(&clock);
}

TEST_F(EnginePoolTest, PasswordMismatchStopsTheRunWithCode1005AndKillsTheSibling)
{
    qputenv("SVVORN_LINK_RATE", "1048576");
    // Slice 0 takes four seconds; slice 1 is refused after its first file,
    // half a second in.
    const QString big = localFile(QStringLiteral("big.bin"), 4 * 1024 * 1024);
    writeSlice(0, {big});
    writeSlice(1, {localFile(QStringLiteral("s1.bin"), 512 * 1024), localFile(QStringLiteral("s1b.bin"), 1024)});
    for (int i = 2; i < 4; ++i)
        writeSlice(i, {localFile(QStringLiteral("s%1.bin").arg(i), 1024)});
    writeFaults(QJsonArray{QJsonObject{
        {"text", "password mismatch"}, {"fail", true}, {"after_files", 1}, {"match", "File_1"}}});
    makePool(2, 0, backupArguments());
    QElapsedTimer elapsed;
    elapsed.start();
    reportSlices(4);
    ASSERT_TRUE(waitForCompletion());

    const QList<SolvaneOperationErrorDataModel> critical = manager->errorsOfType(OperationFailureType::Critical);
    ASSERT_EQ(critical.size(), 1);
    EXPECT_EQ(critical.first().errorCode(), OperationErrorCode::PasswordMismatch);
    EXPECT_EQ(critical.first().errorDescription(), QStringLiteral("Reason: Password mismatch."));
    EXPECT_EQ(manager->state.load(), 3);
    EXPECT_TRUE(manager->errorsOfType(OperationFailureType::Retry).isEmpty());
    // The sibling was stopped part way; the waiting slices never ran.
    EXPECT_LT(elapsed.elapsed(), 3500);
    EXPECT_EQ(runs().size(), 2);
    EXPECT_FALSE(QFile::exists(storedFile(big)));
    EXPECT_EQ(liveChildren("svvorn-standin"), 0);
    EXPECT_EQ(manager->completions.load(), 1);
}

TEST_F(EnginePoolTest, StopWritesCancelAndLeavesNoProcess)
{
    qputenv("SVVORN_LINK_RATE", "1048576");
    QStringList locals;
    for (int i = 0; i < 4; ++i) {
        locals << localFile(QStringLiteral("slow%1.bin").arg(i), 8 * 1024 * 1024);
        writeSlice(i, {locals.last()});
    }
    makePool(2, 0, backupArguments());
    reportSlices(4);
    // Both utilities are under way.
    ASSERT_TRUE(pump([this] { return runs().size() == 2 && liveChildren("svvorn-standin") == 2; }, clock));

    manager->stopOperation();
    ASSERT_TRUE(waitForCompletion(10000));
    EXPECT_EQ(readBytes(cancelFile()), QByteArray("3"));
    EXPECT_EQ(liveChildren("svvorn-standin"), 0);
    EXPECT_EQ(runs().size(), 2);
    for (const QString &local : locals)
        EXPECT_FALSE(QFile::exists(storedFile(local))) << local.toStdString();

    pump([] { return false; }, clock, 1000, 300);
    EXPECT_EQ(manager->completions.load(), 1);
}

TEST_F(EnginePoolTest, FailedLookupRetriesAfterTwoMinutesOnPort4437WithTheAddress)
{
    const QString local = localFile(QStringLiteral("a.txt"), 100);
    writeSlice(0, {local});
    writeFaults(QJsonArray{QJsonObject{{"text", "svvorn: getaddrinfo: store1.example: Name or service not known"},
                                       {"fail", true}}});
    makePool(1, 0, backupArguments());
    reportSlices(1);
    ASSERT_TRUE(pump([this] { return !manager->errorsOfType(OperationFailureType::Retry).isEmpty(); }, clock));
    const qint64 retrySeen = clock.monotonicMs();
    EXPECT_EQ(manager->errorsOfType(OperationFailureType::Retry).first().errorDescription(),
              QStringLiteral("Reason: nodename nor servname provided, or not known"));

    // No second run before the two minutes are up.
    while (clock.monotonicMs() - retrySeen < 119000) {
        clock.advance(1000);
        QThread::msleep(1);
        ASSERT_EQ(runs().size(), 1);
    }
    ASSERT_TRUE(pump([this] { return runs().size() == 2; }, clock));
    EXPECT_GE(clock.monotonicMs() - retrySeen, 120000);
    ASSERT_TRUE(waitForCompletion());

    const QList<QStringList> made = runs();
    EXPECT_EQ(made[0].mid(made[0].size() - 2), (QStringList{"--port=443", kTarget}));
    EXPECT_EQ(made[1].mid(made[1].size() - 2), (QStringList{"--port=4437", "alice@127.0.0.9::home/Mac"}));
    EXPECT_EQ(readBytes(storedFile(local)), readBytes(local));
    EXPECT_EQ(pool->totalRetryCountofEngines(), 1);
}

// The operation manager itself tells the pool the account's kind, from the
// account's own files: a storage-service account's engines take the
// computer folder as their root, so a retained update names the file
// below it; any other kind keeps the account's server folder.
class KindManager : public SolvaneCoreOperationManager {
public:
    // The test drives the manager itself: nothing starts or stops a run.
    void startOperationExecutionWithDetails(const CoreOperationRequest &) override {}
    void cancelOperation() override {}
    void enginesControllerDidCompleteAllEnginesProcessing() override { ++completions; }
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return true; }
    void engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error,
                                          const SolvaneEngineDetails &) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        errors << error;
    }
    void engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &) override {}
    void engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &,
                                             const SolvaneEngineDetails &) override
    {
    }
    QStringList retainedNames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        QStringList out;
        for (const SolvaneOperationErrorDataModel &e : errors)
            if (e.errorCode() == OperationErrorCode::UpdateRetained)
                out << e.errorFileName();
        return out;
    }
    std::atomic<int> completions{0};
    std::mutex mutex;
    QList<SolvaneOperationErrorDataModel> errors;
    void localBackupDestinationEjectedDuringRestore() override {}
    void restoreDestinationEjectedDuringRestore() override {}
};

TEST_F(EnginePoolTest, AStorageAccountsEnginesTakeTheComputerFolderAsTheirRoot)
{
    struct Case {
        const char *account;
        const char *dedup;
        int kind;
        const char *named;
    };
    const Case cases[] = {
        {"kind0@example.com", "off", 0, "/docs/a.txt"},
        {"kind2@example.com", "on", 2, "/MyMac/docs/a.txt"},
    };
    qputenv("SOLVANE_CONSOLE_USER", "alice");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.account);
        const QString accounts = root.makeDir(QStringLiteral("/home/alice/.local/share/Solvane/Accounts/") + c.account);
        ASSERT_TRUE(PropertyList::writeFile(accounts + QStringLiteral("/UserInfo.plist"),
                                            QVariantMap{{"dedup", c.dedup}, {"Username", c.account}}));
        KindManager kinds;
        SolvaneUserData user;
        user.setUserName(c.account);
        user.setVornServerIP(kServer);
        user.setServerIP(kAddress);
        user.setServerRoot(QStringLiteral("Srv"));
        user.setMpcName(QStringLiteral("MyMac"));
        kinds.setUserObject(user);
        kinds.setContext(processOperationsContext());
        kinds.setProfile(QStringLiteral("alice"));
        EXPECT_EQ(int(kinds.accountType()), c.kind);

        writeSlice(0, {localFile(QStringLiteral("a.txt"), 100)});
        // A storage account's utility warns, the others' report an error.
        writeFaults(QJsonArray{QJsonObject{
            {"text", QString::fromLatin1(c.kind == 0 ? "WARNING: " : "ERROR: ")
                         + QStringLiteral("/MyMac/docs/a.txt failed verification -- update retained.")}}});
        SolvaneCoreOperationEnginesController &engines = kinds.enginesController();
        EngineArgumentArray::Context context;
        context.operationType = Table::OperationType(0);
        context.detailedType = Table::DetailedType(0);
        context.user = user;
        context.userAtServerArgument = QStringLiteral("alice@store1.example::home");
        context.operationFolder = mFolder;
        data.type = 0;
        data.detailedType = 0;
        engines.setOperationData(&data);
        engines.setDelegate(&kinds);
        engines.setNumberOfEngines(1);
        engines.initialize();
        engines.setPathForOperationFolder(mFolder);
        engines.setEngineInputFileName(QStringLiteral("File"));
        engines.setEngineArgumentArray(std::make_shared<EngineArgumentArray>(context, backupArguments()));
        engines.setEngineArguments(backupArguments());
        engines.setTotalEnginefileIndex(0);
        engines.startEngineForInputFileIndex(0);
        ASSERT_TRUE(pump([&] { return !kinds.retainedNames().isEmpty(); }, clock));
        EXPECT_EQ(kinds.retainedNames(), QStringList{QString::fromLatin1(c.named)});
        ASSERT_TRUE(pump([&] { return engines.numberOfEnginesCompletedProcessing() == 1; }, clock));
        engines.clearDelegateReferenceOnComplteOperation();
    }
    qunsetenv("SOLVANE_CONSOLE_USER");
}

// A run that fails after a line the error parser cannot name (rsync's own
// word on a lost server) is one failed run, however the engine's reads fall
// against the utility's exit: it is retried and sends the slice whole, and
// no file counts as failed. Lingering, the utility is still running when
// its line is read; without, the line is mostly read after the exit.
TEST_F(EnginePoolTest, ARunThatFailsAfterAnUnnamedLineIsRetriedHoweverItsReadsFall)
{
    for (const int lingerMs : {1500, 0}) {
        SCOPED_TRACE(lingerMs);
        QFile::remove(store() + QStringLiteral("/runs.jsonl"));
        const QStringList locals{localFile(QStringLiteral("one-%1.txt").arg(lingerMs), 100),
                                 localFile(QStringLiteral("two-%1.txt").arg(lingerMs), 100)};
        writeSlice(0, locals);
        writeFaults(QJsonArray{QJsonObject{{"text", "rsync: connection unexpectedly closed (0 bytes received so far) [sender]"},
                                           {"fail", true},
                                           {"exit", 12},
                                           {"after_files", 1},
                                           {"linger_ms", lingerMs}}});
        makePool(1, 0, backupArguments());
        reportSlices(1);
        ASSERT_TRUE(waitForCompletion());

        EXPECT_EQ(runs().size(), 2);
        EXPECT_EQ(manager->errorsOfType(OperationFailureType::Retry).size(), 1);
        EXPECT_TRUE(manager->errorsOfType(OperationFailureType::Failure).isEmpty())
            << manager->errorsOfType(OperationFailureType::Failure).first().errorDescription().toStdString();
        EXPECT_EQ(manager->state.load(), 0);
        for (const QString &local : locals)
            EXPECT_EQ(readBytes(storedFile(local)), readBytes(local)) << local.toStdString();
        pool.reset();
        data.processingState = 0;
        data.creationState = 4000;
    }
}

// A run through the daemon's local tunnel retries on the tunnel's port:
// the alternative port belongs to the storage server, and on this machine
// anyone could be listening there. (The stand-in serves this machine's
// name as the store; its first run loses the network at the start.)
TEST_F(EnginePoolTest, ATunnelledRunRetriesOnTheTunnelsPort)
{
    ASSERT_TRUE(QFile::link(store() + u'/' + kServer, store() + QStringLiteral("/localhost")));
    const QString local = localFile(QStringLiteral("a.txt"), 100);
    writeSlice(0, {local});
    writeFaults(QJsonArray{QJsonObject{{"text", "Network is unreachable"}, {"fail", true}}});
    EngineArgumentSet arguments = backupArguments();
    arguments.insert(Table::key(Table::MPortArgument), QStringLiteral("--port=40123"));
    arguments.insert(Table::key(Table::MUserAtServer), QStringLiteral("alice@localhost::home/Mac"));
    makePool(1, 0, arguments);
    reportSlices(1);
    ASSERT_TRUE(waitForCompletion());
    const QList<QStringList> made = runs();
    ASSERT_EQ(made.size(), 2);
    for (const QStringList &run : made)
        EXPECT_EQ(run.mid(run.size() - 2), (QStringList{"--port=40123", "alice@localhost::home/Mac"}));
    EXPECT_EQ(readBytes(storedFile(local)), readBytes(local));
}

TEST_F(EnginePoolTest, MoreThan300RetriesInAllStopTheOperation)
{
    // Every run sends one file, then loses the network: the engine's own
    // count starts again with each output, only the pool's total grows.
    writeSlice(0, {localFile(QStringLiteral("one.txt"), 100), localFile(QStringLiteral("two.txt"), 100)});
    writeFaults(QJsonArray{QJsonObject{
        {"text", "Network is unreachable"}, {"fail", true}, {"after_files", 1}, {"count", 400}}});
    makePool(1, 0, backupArguments());
    reportSlices(1);
    ASSERT_TRUE(waitForCompletion(180000, 121000));

    EXPECT_EQ(manager->retryLimitStops.load(), 1);
    EXPECT_EQ(manager->state.load(), 3);
    EXPECT_EQ(pool->totalRetryCountofEngines(), 301);
    EXPECT_EQ(runs().size(), 301);
    EXPECT_EQ(liveChildren("svvorn-standin"), 0);
    EXPECT_EQ(manager->completions.load(), 1);
}

TEST_F(EnginePoolTest, OnlineRestoreEngineRunsFromItsArgumentFileAndGivesUpPast15Retries)
{
    struct Case {
        int failures;
        bool stopped;
    };
    for (const Case c : {Case{15, false}, Case{16, true}}) {
        SCOPED_TRACE(c.failures);
        QFile::remove(store() + QStringLiteral("/runs.jsonl"));
        const QString stored = store() + u'/' + kServer + QStringLiteral("/alice/files/docs/a.txt");
        writeBytes(stored, "restored bytes");
        const QString destination = root.makeDir(QStringLiteral("/home/alice/Restored%1").arg(c.failures));
        writeSlice(0, {EngineArgumentArray::rootLineMarker(), QStringLiteral("docs/a.txt")});
        writeFaults(QJsonArray{QJsonObject{{"text", "Network is unreachable"}, {"fail", true}, {"count", c.failures}}});
        manager.reset();
        makePool(2, 2, restoreArguments(destination));
        reportSlices(1);
        ASSERT_TRUE(waitForCompletion(60000, 121000));

        const QString argumentFile = mFolder + QStringLiteral("ArgData_0.txt");
        const QList<QStringList> argv = runs("argv");
        const QList<QStringList> made = runs();
        ASSERT_EQ(made.size(), 16);
        for (const QStringList &given : argv)
            EXPECT_EQ(given, QStringList{"--utf8-cmd=" + argumentFile});
        EXPECT_EQ(made[0].mid(made[0].size() - 3),
                  (QStringList{"--port=443", "alice@store1.example::home//", destination}));
        EXPECT_EQ(made[1].at(made[1].size() - 3), QStringLiteral("--port=4437"));
        EXPECT_EQ(manager->retryLimitStops.load(), c.stopped ? 1 : 0);
        EXPECT_EQ(QFile::exists(destination + QStringLiteral("/a.txt")), !c.stopped);
        EXPECT_FALSE(QFile::exists(argumentFile));
        EXPECT_EQ(manager->completions.load(), 1);
        pool.reset();
    }
}

TEST_F(EnginePoolTest, CancelBeforeAnyEngineCompletesThePoolOnceWithAManagerOnly)
{
    makePool(2, 0, backupArguments());
    pool->cancelEngineOperations();
    ASSERT_TRUE(waitForCompletion(5000));
    pool->killEngineOperations();
    pool->cancelEngineOperations();
    pump([] { return false; }, clock, 1000, 200);
    EXPECT_EQ(manager->completions.load(), 1);

    // Without a manager there is nobody to tell, and nothing breaks.
    SolvaneCoreOperationEnginesController bare;
    bare.setContext(processOperationsContext());
    bare.cancelEngineOperations();
    EXPECT_TRUE(bare.didAllEnginesCompletedProcessingAndWaiting());
}

// An engine's reports reach the pool as records: only a retry error counts
// toward the pool's total, and a completion that carries more retries than
// one engine may make stops the run, once.
TEST_F(EnginePoolTest, EngineReportsAreRecordsThatThePoolCountsAndLimits)
{
    makePool(1, 0, backupArguments());
    pool->engineDidReceiveRetryWithEngineNumber(EngineTaskReport::retryError(1, 7));
    pool->engineDidReceiveRetryWithEngineNumber(EngineTaskReport::retryError(1, 7));
    pool->engineDidReceiveRetryWithEngineNumber(EngineTaskReport::completion(1, 7, 5));
    EXPECT_EQ(pool->totalRetryCountofEngines(), 2);
    EXPECT_EQ(manager->retryLimitStops.load(), 0);

    pool->didCompleteEngineTaskWithEngineNumber(EngineTaskReport::completion(1, 7, pool->totalPerEngineRetryCount()));
    pool->didCompleteEngineTaskWithEngineNumber(EngineTaskReport::completion(1, 7, pool->totalPerEngineRetryCount() + 1));
    ASSERT_TRUE(pump([this] { return manager->retryLimitStops.load() == 1; }, clock, 100, 10000));
    pool->didCompleteEngineTaskWithEngineNumber(EngineTaskReport::completion(1, 7, pool->totalPerEngineRetryCount() + 1));
    pump([] { return false; }, clock, 100, 300);
    EXPECT_EQ(manager->retryLimitStops.load(), 1);
}

// The link engines' retries are the operation's: they add to the pool's
// own into the one cumulative count, and a link engine that gave up, or one
// ending past the cumulative limit, stops the operation once.
TEST_F(EnginePoolTest, LinkEngineRetriesCountWithThePoolsAgainstTheSameLimits)
{
    makePool(1, 0, backupArguments());
    for (int i = 0; i < 299; ++i)
        pool->engineDidReceiveRetryWithEngineNumber(EngineTaskReport::retryError(1, 7));
    EXPECT_FALSE(pool->linkEngineEndPassedRetryLimits(EngineTaskReport::completion(1, 1001, 3)));
    pool->linkEngineDidReceiveRetryWithEngineNumber(EngineTaskReport::retryError(1, 1001));
    EXPECT_EQ(manager->retryLimitStops.load(), 0);
    pool->linkEngineDidReceiveRetryWithEngineNumber(EngineTaskReport::retryError(2, 1002));
    EXPECT_EQ(pool->totalRetryCountofEngines(), 301);
    EXPECT_EQ(manager->retryLimitStops.load(), 1);

    // A fresh operation: the per-engine limit at a link engine's end.
    makePool(1, 0, backupArguments());
    EXPECT_FALSE(pool->linkEngineEndPassedRetryLimits(
        EngineTaskReport::completion(1, 1001, pool->totalPerEngineRetryCount())));
    EXPECT_TRUE(pool->linkEngineEndPassedRetryLimits(
        EngineTaskReport::completion(1, 1001, pool->totalPerEngineRetryCount() + 1)));
    EXPECT_EQ(manager->retryLimitStops.load(), 1);
}

// ---------------------------------------------------------------------------
// The process runner on its own

namespace {

class RunRecorder : public SolvaneCoreOperationProcessLibProtocol {
public:
    void taskDidReceiveData(const QString &lines, SolvaneCoreOperationProcessLib *) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        output << lines;
    }
    void taskDidReceiveError(const QString &text, SolvaneCoreOperationProcessLib *) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        errors << text;
    }
    void taskDidRefuseOutput(const QString &reason, SolvaneCoreOperationProcessLib *) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        refusals << reason;
    }
    void taskDidFinishedForEngine(SolvaneCoreOperationProcessLib *runner) override
    {
        exitStatus = runner->exitStatus();
        finished = true;
    }
    bool taskCancelledDuringExecution() override { return false; }

    QStringList outputs()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return output;
    }
    QStringList errorTexts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }

    std::mutex mutex;
    QStringList output;
    QStringList errors;
    QStringList refusals;
    std::atomic<bool> finished{false};
    std::atomic<int> exitStatus{0};
};

// A runner on a thread of its own, as an engine runs it.
class RunnerThread {
public:
    RunnerThread(RunRecorder &recorder, const QStringList &arguments, const QString &out, const QString &err,
                 const std::optional<Processes::Identity> &identity = std::nullopt)
        : mThread([this, &recorder, arguments, out, err, identity] {
              SolvaneCoreOperationProcessLib runner(*HVBackupProgressLogger::progressLogger());
              {
                  std::lock_guard<std::mutex> lock(mMutex);
                  mRunner = &runner;
              }
              runner.setOperationDelegate(&recorder);
              runner.setArguments(arguments);
              runner.setOutDataFilePath(out);
              runner.setErrorDataFilePath(err);
              runner.setChildIdentity(identity);
              runner.startProcess();
              std::lock_guard<std::mutex> lock(mMutex);
              mRunner = nullptr;
          })
    {
    }
    ~RunnerThread() { mThread.join(); }
    void stop()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mRunner)
            mRunner->stopProcess();
    }

private:
    std::mutex mMutex;
    SolvaneCoreOperationProcessLib *mRunner = nullptr;
    std::thread mThread;
};

class EngineRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        Timing::setClock(&clock);
        mDir = root.makeDir(QStringLiteral("/work"));
    }
    void TearDown() override { Timing::setClock(nullptr); }

    QString file(const QString &name) const { return mDir + u'/' + name; }
    QStringList shell(const QString &script) const
    {
        return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), file("out"), file("err"),
                file("go"), file("pid")};
    }

    TestRoot root;
    Timing::FakeClock clock;
    QString mDir;
};

} // namespace

TEST_F(EngineRunnerTest, DeliversWholeLinesOnceAndTheLastLineAtTheExit)
{
    // Both files end inside a line (the output inside "é"); the rest comes
    // once the test says so, and the output's last line has no line end.
    RunRecorder recorder;
    const QString script = QStringLiteral(R"(printf 'one\ncaf\303' >> "$1"; printf 'first error\nsecond ' >> "$2"
while [ ! -e "$3" ]; do sleep 0.01; done
printf '\251\nlast' >> "$1"; printf 'half\n' >> "$2"; exit 3)");
    RunnerThread thread(recorder, shell(script), file("out"), file("err"));
    ASSERT_TRUE(pump([&] { return !recorder.outputs().isEmpty() && !recorder.errorTexts().isEmpty(); }, clock));
    EXPECT_EQ(recorder.outputs(), QStringList{"one\n"});
    EXPECT_EQ(recorder.errorTexts(), QStringList{"first error\n"});

    writeBytes(file("go"), "");
    ASSERT_TRUE(pump([&] { return recorder.finished.load(); }, clock));
    EXPECT_EQ(recorder.outputs().join(QString()), QString::fromUtf8("one\ncafé\nlast\n"));
    EXPECT_EQ(recorder.errorTexts(), (QStringList{"first error\n", "second half\n"}));
    EXPECT_EQ(recorder.exitStatus.load(), 3);
    EXPECT_FALSE(QFile::exists(file("out")));
    EXPECT_FALSE(QFile::exists(file("err")));
}

// The utility's output (or its error file) grows a line past the cap that
// never ends: the lines before it arrive, the engine hears why once, the
// utility is stopped, and nothing of the long line is delivered.
TEST_F(EngineRunnerTest, ALinePastTheCapStopsTheUtilityAndIsRefusedOnce)
{
    for (const char *stream : {"1", "2"}) {
        SCOPED_TRACE(std::string("file $") + stream);
        RunRecorder recorder;
        const QString script = QStringLiteral(R"(printf 'before\n' >> "$%1"; head -c 300000 /dev/zero | tr '\0' z >> "$%1"
echo $$ > "$4"; while :; do sleep 0.05; done)")
                                   .arg(QLatin1String(stream));
        RunnerThread thread(recorder, shell(script), file("out"), file("err"));
        ASSERT_TRUE(pump([&] { return recorder.finished.load(); }, clock)) << "the utility was never stopped";
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(recorder.refusals.size(), 1);
        EXPECT_TRUE(recorder.refusals.value(0).contains(LineCarry::tooLongText())) << recorder.refusals.join('|').toStdString();
        const QStringList delivered = QString(stream) == QLatin1String("1") ? recorder.output : recorder.errors;
        EXPECT_EQ(delivered, QStringList{"before\n"});
        for (const QString &text : recorder.output + recorder.errors)
            EXPECT_FALSE(text.contains(u'z')) << "a part of the long line was delivered";
    }
}

TEST_F(EngineRunnerTest, StopSendsTermAndKillsAfterTheGracePeriod)
{
    RunRecorder recorder;
    // A utility that ignores SIGTERM.
    const QString script = QStringLiteral(R"(trap '' TERM; echo $$ > "$4"; while :; do :; done)");
    RunnerThread thread(recorder, shell(script), file("out"), file("err"));
    ASSERT_TRUE(pump([&] { return !readBytes(file("pid")).trimmed().isEmpty(); }, clock, 0));
    const pid_t pid = pid_t(readBytes(file("pid")).trimmed().toLongLong());

    thread.stop();
    QThread::msleep(300);
    EXPECT_EQ(::kill(pid, 0), 0) << "SIGTERM is ignored until the grace period ends";
    EXPECT_FALSE(recorder.finished.load());

    ASSERT_TRUE(pump([&] { return recorder.finished.load(); }, clock));
    EXPECT_EQ(recorder.exitStatus.load(), -1);
    EXPECT_EQ(liveChildren("sh"), 0);
}

// With a child identity the utility runs as that user, its groups
// included; an identity the child cannot take on runs nothing at all.
TEST_F(EngineRunnerTest, TheUtilityRunsAsItsChildIdentityOrNotAtAll)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root changes a child's user";
    const std::optional<Processes::Identity> nobody = Processes::identityOfUser(QStringLiteral("nobody"));
    if (!nobody || nobody->uid == 0)
        GTEST_SKIP() << "needs the local user nobody";
    // The user writes its output in a folder of its own.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(mDir).constData(), nobody->uid, nobody->gid), 0);
    // A descriptor the daemon holds open without close-on-exec.
    const QString rootFile = root.path() + QStringLiteral("/root-only");
    writeBytes(rootFile, "root's");
    ASSERT_EQ(::chmod(QFile::encodeName(rootFile).constData(), 0600), 0);
    const int held = ::open(QFile::encodeName(rootFile).constData(), O_RDONLY);
    ASSERT_GE(held, 3);
    const QString script = QStringLiteral(R"sh(echo "$(id -u) $(id -g) $(id -G)" >> "$1"
[ -e /proc/$$/fd/%1 ] && echo "inherited a descriptor" >> "$1"; echo ran > "$3")sh")
                               .arg(held);
    {
        RunRecorder recorder;
        RunnerThread thread(recorder, shell(script), file("out"), file("err"), nobody);
        ASSERT_TRUE(pump([&] { return recorder.finished.load(); }, clock));
        EXPECT_EQ(recorder.exitStatus.load(), 0);
        QStringList groups;
        for (const gid_t group : nobody->groups)
            groups << QString::number(group);
        EXPECT_EQ(recorder.outputs().join(QString()).toStdString(),
                  QStringLiteral("%1 %2 %3\n").arg(nobody->uid).arg(nobody->gid).arg(groups.join(u' ')).toStdString());
    }
    ASSERT_TRUE(QFile::remove(file("go")));

    // "Leave unchanged" ids, and a group list the child cannot take on.
    Processes::Identity unchanged = *nobody;
    unchanged.uid = uid_t(-1);
    Processes::Identity tooManyGroups = *nobody;
    tooManyGroups.groups.assign(size_t(::sysconf(_SC_NGROUPS_MAX)) + 1, nobody->gid);
    for (const Processes::Identity &broken : {unchanged, tooManyGroups}) {
        RunRecorder recorder;
        RunnerThread thread(recorder, shell(script), file("out"), file("err"), broken);
        ASSERT_TRUE(pump([&] { return recorder.finished.load(); }, clock));
        EXPECT_EQ(recorder.exitStatus.load(), SolvaneCoreOperationProcessLib::kIdentityFailedExit);
        EXPECT_FALSE(QFile::exists(file("go"))) << "the utility ran";
        EXPECT_TRUE(recorder.outputs().isEmpty());
    }
    ::close(held);
}

TEST_F(EngineRunnerTest, AUtilityThatCannotStartStillEndsTheRun)
{
    RunRecorder recorder;
    {
        RunnerThread thread(recorder, {file("missing-utility")}, file("out"), file("err"));
        ASSERT_TRUE(pump([&] { return recorder.finished.load(); }, clock));
    }
    EXPECT_EQ(recorder.exitStatus.load(), -1);
    EXPECT_TRUE(recorder.outputs().isEmpty());
    EXPECT_TRUE(recorder.errorTexts().isEmpty());
}

// The utility appends to its files: a run starts on empty ones whatever an
// earlier run left there, and a link in a file's place is removed, never
// written through.
TEST_F(EngineRunnerTest, ARunStartsOnEmptyFilesWhateverAnEarlierRunLeft)
{
    const QString elsewhere = root.writeFile(QStringLiteral("/elsewhere/kept"), "kept\n");
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "links in the files' places" : "an earlier run's lines");
        for (const char *name : {"out", "err"}) {
            QFile::remove(file(name));
            if (linked)
                ASSERT_TRUE(QFile::link(elsewhere, file(name)));
            else
                writeBytes(file(name), QByteArray("stale ") + name + '\n');
        }
        RunRecorder recorder;
        {
            RunnerThread thread(recorder, shell(QStringLiteral(R"(printf 'fresh\n' >> "$1"; exit 0)")), file("out"),
                                file("err"));
            ASSERT_TRUE(pump([&] { return recorder.finished.load(); }, clock));
        }
        EXPECT_EQ(recorder.outputs().join(QString()), QStringLiteral("fresh\n"));
        EXPECT_EQ(recorder.errorTexts(), QStringList());
        EXPECT_EQ(readBytes(elsewhere), QByteArray("kept\n"));
    }
}

// Under the real clock the read timer lives on the engine's own thread; it
// must tick during the first run too, not only once the utility has exited.
TEST_F(EngineRunnerTest, OutputArrivesWhileTheFirstRunGoesOnUnderTheRealClock)
{
    Timing::setClock(nullptr);
    RunRecorder recorder;
    const QString script = QStringLiteral(R"(printf 'early\n' >> "$1"
while [ ! -e "$3" ]; do sleep 0.05; done
exit 0)");
    RunnerThread thread(recorder, shell(script), file("out"), file("err"));
    QElapsedTimer waited;
    waited.start();
    while (recorder.outputs().isEmpty() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    EXPECT_EQ(recorder.outputs(), QStringList{"early\n"});
    EXPECT_FALSE(recorder.finished.load());
    writeBytes(file("go"), "");
    waited.restart();
    while (!recorder.finished.load() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    EXPECT_TRUE(recorder.finished.load());
}

TEST_F(EnginePoolTest, TlsEnginesThatKeepFailingRunTheirSlicesAgainDirectlyOnceKeepingTheirModuleAndFolder)
{
    // Over the tunnel the target names "localhost", which the utility
    // cannot reach: every run fails and is retried.
    const QString one = localFile(QStringLiteral("one.txt"), 100);
    const QString two = localFile(QStringLiteral("two.txt"), 200);
    writeSlice(0, {one});
    writeSlice(1, {two});
    EngineArgumentSet tls = backupArguments();
    tls.insert(Table::key(Table::MPortArgument), QStringLiteral("--port=43721"));
    tls.insert(Table::key(Table::MUserAtServer), QStringLiteral("alice@localhost::home/Mac"));
    // The direct set names the server; its folder is not the first run's.
    EngineArgumentSet direct = backupArguments();
    direct.insert(Table::key(Table::MPortArgument), QStringLiteral("--port=65368"));
    direct.insert(Table::key(Table::MUserAtServer), QStringLiteral("alice@store1.example::home/Elsewhere"));
    makePool(2, 0, tls);
    manager->useTls();
    pool->setEngineArgumentsForRsyncAccountWithDisabledSSl(direct);
    reportSlices(2);
    ASSERT_TRUE(waitForCompletion(60000, 5000));

    EXPECT_EQ(manager->directSwitches.load(), 1);
    EXPECT_EQ(manager->completions.load(), 1);
    const QList<QStringList> made = runs();
    ASSERT_FALSE(made.isEmpty());
    EXPECT_EQ(made.first().at(made.first().size() - 2), QStringLiteral("--port=43721"));
    QList<QStringList> directRuns;
    for (const QStringList &run : made)
        if (!run.last().contains(QLatin1String("localhost")))
            directRuns << run;
    // The engine that asked had failed four times over the tunnel, the
    // other three or four; then each slice ran once more, directly, into
    // the first run's folder.
    EXPECT_GE(made.size() - directRuns.size(), 7);
    EXPECT_LE(made.size() - directRuns.size(), 8);
    ASSERT_EQ(directRuns.size(), 2);
    QStringList lists;
    for (const QStringList &run : directRuns) {
        EXPECT_EQ(run.mid(run.size() - 2), (QStringList{"--port=65368", "alice@store1.example::home/Mac"}));
        lists << run.at(0);
    }
    lists.sort();
    EXPECT_EQ(lists, (QStringList{"--files-from=" + mFolder + "File_0", "--files-from=" + mFolder + "File_1"}));
    EXPECT_EQ(readBytes(storedFile(one)), readBytes(one));
    EXPECT_EQ(readBytes(storedFile(two)), readBytes(two));
    EXPECT_EQ(manager->engineNumbers(), (std::set<qint64>{1, 2}));
    // Only the relaunched engines reported their ends to the manager.
    EXPECT_EQ(manager->engineIdentifiers().size(), 2);
    EXPECT_EQ(pool->numberOfEnginesLaunched(), 4);
    EXPECT_EQ(pool->numberOfEnginesCompletedProcessing(), 4);

    // A second request in the same operation changes nothing.
    manager->useTls();
    EXPECT_FALSE(pool->relaunchEnginesAndDisableSSl());
    EXPECT_EQ(manager->directSwitches.load(), 1);
    EXPECT_EQ(runs().size(), made.size());
}

// An engine built alone, with a context of the test's own: its trace and
// its utility runs' trace reach that context's logger (aimed at a folder of
// the test's), and the process's trace never sees them.
TEST_F(EngineRunnerTest, AnEngineBuiltAloneTracesThroughItsContextsLoggerOnly)
{
    const QString own = root.makeDir(QStringLiteral("/own-logs"));
    HVBackupProgressLogger mine(HVBackupProgressLogger::Form::Full, own);
    const CoreOperationsContext context{UserDS::userDsObject(), &mine};
    const QString processTrace = LogFile::pathForKey("InteractiveTraceFilePath");
    const QString ownTrace = own + u'/' + QFileInfo(processTrace).fileName();
    ASSERT_FALSE(processTrace.isEmpty());
    ASSERT_NE(QFileInfo(processTrace).path(), own);

    struct Case {
        const char *name;
        QStringList arguments;
        QString traced; // a line of the engine's or of its utility runner's
    };
    const std::vector<Case> cases = {
        {"the engine's own line", {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                   QStringLiteral("echo own-logger-error >> \"$0\"; exit 3"), file("err")},
         QStringLiteral("Engine Task encountered an error: own-logger-error")},
        {"its runner's line", {file("no-such-utility")},
         QStringLiteral("Could not start the transfer utility ") + file("no-such-utility")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SolvaneCoreOperationEngineOperation engine(1, c.arguments, context);
        engine.setOutputFilePath(file("out"));
        engine.setErrorFilePath(file("err"));
        std::atomic_bool done{false};
        std::thread run([&] {
            engine.main();
            done = true;
        });
        const bool ended = pump([&] { return done.load(); }, clock);
        if (!ended)
            engine.stopEngine();
        run.join();
        ASSERT_TRUE(ended);
        EXPECT_TRUE(QString::fromUtf8(readBytes(ownTrace)).contains(c.traced)) << readBytes(ownTrace).toStdString();
        EXPECT_FALSE(QString::fromUtf8(readBytes(processTrace)).contains(c.traced));
    }
}
