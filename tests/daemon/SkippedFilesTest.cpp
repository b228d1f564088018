// Skipped files, counted in one place whoever skipped them.
//
// The manager's accounting: a file an engine skips (gone when its turn
// came) leaves the considered count once every input list is written, and
// comes back when the engine finds it done after all; a backup-set entry
// outside the profile's reach is counted as skipped without ever having
// been considered. Every record reaches the controller.
//
// End to end: the second backup of a folder lists every file the index
// holds, one of them was deleted after the first backup, and the
// storage-service stand-in reports it as missing ("No such file or
// directory"). The file leaves the considered count, is counted as skipped
// in the completion, is named in the details log as information, and the
// run is still a plain success.
#include "DaemonEndToEnd.h"
#include "DayLogs.h"
#include "CoreOperationsTestContext.h"

#include "channel/ClientChannelMessage.h"
#include "operations/SolvaneCoreOperationManager.h"
#include "platform/PropertyList.h"
#include "logs/LogNode.h"

#include "TestRoot.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class CountingManager : public SolvaneCoreOperationManager {
public:
    // The test drives the manager itself: nothing starts or stops a run.
    void startOperationExecutionWithDetails(const CoreOperationRequest &) override {}
    void cancelOperation() override {}
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return true; }
    using SolvaneCoreOperationManager::updateSkipErrorForFileData;
    void localBackupDestinationEjectedDuringRestore() override {}
    void restoreDestinationEjectedDuringRestore() override {}
};

class RecordingController : public SolvaneCoreOperationManagerProtocols {
public:
    void operationDidStart() override {}
    void operationDidReceiveSuccessFileData(const OperationProgressDetails &) override {}
    void operationDidReceiveErrorFileData(const SolvaneOperationErrorDataModel &error) override { errors << error; }
    void operationDidStartRetry() override {}
    void operationDidCompleteEngineFileGeneration() override {}
    void operationDidCompleteWithStatus(int status, const SolvaneCoreOperationStatsModel &statsModel,
                                        const std::optional<SolvaneOperationErrorDataModel> &) override
    {
        completions << std::pair{status, statsModel};
    }
    QList<SolvaneOperationErrorDataModel> errors;
    QList<std::pair<int, SolvaneCoreOperationStatsModel>> completions;
};

SolvaneOperationErrorDataModel fileError(OperationFailureType type, qint64 code, const QString &path)
{
    SolvaneOperationErrorDataModel e;
    e.setFailureType(type);
    e.setErrorCode(code);
    e.setErrorFileName(QStringLiteral("[%1]").arg(path));
    e.setErrorDescription(QStringLiteral("Error Info: [TIME] [%1] Reason: File / Folder does not exist").arg(path));
    return e;
}

// A backup's manager, reporting to a controller that records.
class SkippedFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        data->setOperationType(0);
        manager.setContext(processOperationsContext());
        manager.setControllerDelegate(&controller);
        manager.setOperationData(data);
    }

    TestRoot root;
    std::shared_ptr<SolvaneOperationDataModel> data = std::make_shared<SolvaneOperationDataModel>();
    RecordingController controller;
    CountingManager manager;
};

TEST_F(SkippedFiles, EachSkipIsCountedOnceAndLeavesTheConsideredCountOnceTheListsAreWritten)
{
    manager.setTotalFilesConsidered(10, 1000);
    const auto stats = [&] { return manager.progressStatsModel(); };
    SolvaneEngineDetails engine;

    // Lists still being written: a later list may count the file again, so
    // the considered count waits; the skip itself is counted at once.
    manager.engineDidReceiveErrorForFileData(fileError(OperationFailureType::Skip, 3001, "/h/a"), engine);
    manager.engineDidReceiveErrorForFileData(fileError(OperationFailureType::Skip, 3002, "/h/b"), engine);
    EXPECT_EQ(stats().fileCountConsideredForEngine(), 10u);
    EXPECT_EQ(stats().fileCountSkippedForEngine(), 2u);
    manager.engineDidCompleteProcessingwithEngineDetails(engine);
    EXPECT_EQ(stats().fileCountConsideredForEngine(), 10u);

    // All lists written: the next engine end takes both off at once, a
    // later skip at once.
    data->raiseEngineFileCreationState(SolvaneEnginePoolOperationData::kAllInputListsWritten);
    manager.engineDidCompleteProcessingwithEngineDetails(engine);
    EXPECT_EQ(stats().fileCountConsideredForEngine(), 8u);
    manager.engineDidReceiveErrorForFileData(fileError(OperationFailureType::Skip, 3001, "/h/c"), engine);
    EXPECT_EQ(stats().fileCountConsideredForEngine(), 7u);

    // The engine ran the files again and one of the skipped ones was
    // backed up after all: considered again, no longer skipped.
    manager.reAdjustConsideredFilesCount(1, 0);
    EXPECT_EQ(stats().fileCountConsideredForEngine(), 8u);
    EXPECT_EQ(stats().fileCountSkippedForEngine(), 2u);

    // An entry outside the profile's reach was never considered; it is a
    // skip that counts against the run. A failure is no skip.
    SolvaneOperationErrorDataModel outside = fileError(OperationFailureType::Skip, OperationErrorCode::OutsideProfileScope, "/srv");
    manager.didSkipEntryOutsideScope(QStringLiteral("/srv"), outside);
    manager.engineDidReceiveErrorForFileData(fileError(OperationFailureType::Failure, 0, "/h/d"), engine);
    EXPECT_EQ(stats().fileCountConsideredForEngine(), 8u);
    EXPECT_EQ(stats().fileCountSkippedForEngine(), 3u);
    EXPECT_EQ(stats().fileCountSkippedOutsideScope(), 1u);
    EXPECT_EQ(stats().fileCountFailureForEngine(), 1u);
    EXPECT_EQ(stats().fileCountSuccessForEngine() + stats().fileCountSyncForEngine(), 0u);
    EXPECT_EQ(controller.errors.size(), 5);

    // The completion carries the figures.
    manager.updateControllerWithOperationCompletion();
    ASSERT_EQ(controller.completions.size(), 1);
    EXPECT_EQ(controller.completions.first().second.fileCountConsideredForEngine(), 8u);
    EXPECT_EQ(controller.completions.first().second.fileCountSkippedForEngine(), 3u);
}

TEST_F(SkippedFiles, SkipsPendingAtTheEndLeaveTheConsideredCountBeforeTheReport)
{
    manager.setTotalFilesConsidered(4, 400);
    manager.updateSkipErrorForFileData(fileError(OperationFailureType::Skip, 3001, "/h/a"));
    data->raiseEngineFileCreationState(SolvaneEnginePoolOperationData::kAllInputListsWritten);
    manager.updateControllerWithOperationCompletion();
    ASSERT_EQ(controller.completions.size(), 1);
    EXPECT_EQ(controller.completions.first().second.fileCountConsideredForEngine(), 3u);
}

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

// Core backups read the set as the profile's user: a real one.
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kProfileUid = 65534;
const QString kUser = QStringLiteral("sk@example.com");
const QString kServer = QStringLiteral("store1.example");

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SkippedFilesEndToEnd : public DaemonEndToEndFixture {
protected:
    SkippedFilesEndToEnd() : DaemonEndToEndFixture(kProfile, kProfileUid) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer));
        store = QDir::cleanPath(account + QStringLiteral("/../.."));
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs + QStringLiteral("/sub")));
        for (const char *name : {"a.txt", "b.txt", "sub/c.txt"}) {
            QFile f(docs + u'/' + QLatin1String(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("content of ") + name + '\n');
        }
        ASSERT_TRUE(writeBackupSet({docs}));
        // A bandwidth of -1 holds every transfer before its first file.
        preferences = root.file(QStringLiteral("/var/lib/solvane/DaemonPreferences.plist"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(preferences).path()));
        ASSERT_TRUE(PropertyList::writeFile(preferences, QVariantMap{{"BandwidthThrottleKey", -1}}));
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(startDaemon());
        client = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(client->connected);
        client->write(*ClientChannelMessage::encode(QVariantMap{
            {"type", "PingMessage"}, {"data", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}}}}));
        ASSERT_TRUE(waitFor([&] { return client->has("operationProgress") || client->has("RemoteManage"); }, 15000));
    }

    void backupAction(int action)
    {
        client->write(*ClientChannelMessage::encode(QVariantMap{
            {"type", "clientCoreOperation"},
            {"data", QVariantMap{{"userName", kUser}, {"profileName", kProfile}, {"operationType", 0},
                                 {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", action},
                                 {"serverType", 0}}}}));
    }
    // Runs of the utility with an engine list so far.
    int engineRuns() const
    {
        int n = 0;
        for (const QByteArray &line : contents(store + QStringLiteral("/runs.jsonl")).split('\n'))
            n += line.contains("--files-from=") ? 1 : 0;
        return n;
    }
    QVariantMap completion()
    {
        QVariantMap done;
        EXPECT_TRUE(waitFor([&] {
            for (const QVariantMap &f : client->frames)
                if (f.value("type") == "operationProgress" && f.value("progressType").toInt() == 6) {
                    done = f.value("operationData").toMap();
                    return true;
                }
            return false;
        }, 90000)) << "no completion";
        return done;
    }

    QString store, docs, preferences;
};

TEST_F(SkippedFilesEndToEnd, AFileGoneBeforeItsTransferIsSkippedNamedAndNotConsidered)
{
    backupAction(0);
    // The files are listed and both engines wait; then a file goes, and the
    // user's pause and resume let the transfers go on at full speed.
    ASSERT_TRUE(waitFor([&] { return engineRuns() >= 2; }, 60000)) << "the engines did not start";
    waitFor([] { return false; }, 1000);
    const QString gone = docs + QStringLiteral("/b.txt");
    ASSERT_TRUE(QFile::remove(gone));
    ASSERT_TRUE(PropertyList::writeFile(preferences, QVariantMap{{"BandwidthThrottleKey", 100}}));
    backupAction(1);
    waitFor([] { return false; }, 500);
    backupAction(2);

    const QVariantMap done = completion();
    EXPECT_EQ(done.value("completionStatus").toInt(), 0);
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), "2") << "the skipped file is still considered";
    EXPECT_EQ(stats.value("fileCountSuccessForEngine").toString(), "2");
    EXPECT_FALSE(stats.contains("fileCountFailureForEngine"));
    EXPECT_EQ(stats.value("fileCountSkippedForEngine").toString(), "1");

    const QString day = DayLogs::newestDay(root.file(QStringLiteral("/home/") + kProfile + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML")));
    const QString dayFile = root.file(QStringLiteral("/home/") + kProfile
                                      + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML/"))
                            + day + QStringLiteral(".xml");
    ASSERT_TRUE(waitFor([&] { return OperationLogDayFile::read(dayFile).ok; }, 10000)) << "no day log";
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayFile);
    ASSERT_EQ(read.records.size(), 1);
    const LogNode &record = read.records.first();
    // Considered 2, backed up 2: nothing failed, a plain success.
    EXPECT_EQ(record.status(), "Success");
    QString details;
    EXPECT_TRUE(waitFor([&] {
        details = QString::fromUtf8(contents(record.logfile()));
        return details.endsWith(QStringLiteral("\n --------------------------------------------------\n"));
    }, 10000)) << details.toStdString();
    // Named once, as information, with the reason it was skipped.
    const qsizetype at = details.indexOf(gone);
    ASSERT_GE(at, 0) << details.toStdString();
    EXPECT_EQ(details.indexOf(gone, at + 1), -1) << details.toStdString();
    const QString line = details.mid(details.lastIndexOf(u'\n', at) + 1).section(u'\n', 0, 0);
    EXPECT_TRUE(line.startsWith(QStringLiteral("Info: ["))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("File / Folder does not exist"))) << line.toStdString();
    EXPECT_FALSE(details.contains(QStringLiteral("Error Info"))) << details.toStdString();
    const QString summary = QString::fromUtf8(contents(record.logfile() + QStringLiteral(".summary")));
    EXPECT_TRUE(summary.contains(QStringLiteral("\nFiles considered for backup: 2\n"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("\nFiles skipped: 1\n"))) << summary.toStdString();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#else

TEST(SkippedFilesEndToEnd, AFileGoneBeforeItsTransferIsSkippedNamedAndNotConsidered)
{
    GTEST_SKIP() << "the daemon or the stand-in is not built";
}

#endif

} // namespace
