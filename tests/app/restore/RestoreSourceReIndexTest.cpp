// Re-indexing the local drive the Restore tab browses, through the utility
// stand-in: refused while the drive is gone, asked first, the marker
// standing only while it runs, and a good end telling the daemon which
// catalogue to open anew (a stopped run tells it nothing).
#include "RestoreSourceReIndex.h"

#include "RestoreSource.h"
#include "CatalogueRows.h"
#include "ScriptedAlertAsker.h"
#include "TestRoot.h"
#include "db/Database.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"
#include "AppHookGoldenFrames.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Without the build's SVVORN_STANDIN definition the path is empty, which SetUp takes as the sign
// to skip the test.
QString standinPath()
{
#ifdef SVVORN_STANDIN
    return QStringLiteral(SVVORN_STANDIN);
#else
    return QString();
#endif
}

qint64 fileRows(const QString &catalogue) { return catalogueFileRows(catalogue); }

// The hooks read the fields below each time they are called, so a test changes what the re-index
// sees by assigning a field between two calls. What the re-index does comes back through sent,
// statuses, markerWhileShown and listed, which add up over a whole test.
class RestoreSourceReIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (standinPath().isEmpty())
            GTEST_SKIP() << "the svvorn stand-in is not built";
        // Set for the whole process, so TearDown unsets it again.
        qputenv("SOLVANE_TIME_SCALE", "50");
        Program::setKind(ProgramKind::Application);
        HVUtility::setUserTypeWithDedupState(false);
        User::sharedUser()->resetToDefaults();
        User::sharedUser()->setUserName(QStringLiteral("alice"));
        drive = root.makeDir(QStringLiteral("/media/alice/Drive"));
        SVSupportFileManager *files = SVSupportFileManager::svFileManager();
        files->setSolvaneUserName(QStringLiteral("alice"));
        files->setLocalRestoreDestinationDrive(drive, nullptr);
        // The account's backups lie in "<ApplicationName>Local/<account>".
        const QString backups = "/media/alice/Drive/" + HVLocalizedString("ApplicationName") + "Local/alice/Mac/F1/";
        // One stored file of the drive: the content under its stored name, and beside it a "_.chk"
        // file naming the original path, version and time. The good run's row count of 1 rests on
        // this pair.
        root.writeFile(backups + "e1", "abc");
        root.writeFile(backups + "e1_.chk", "{\"fname\": \"/a/x.txt\", \"file_ver\": 1, \"mod_time\": \"2026/01/05 08:00:00\"}");
        marker = files->pathForApplicationFile(AppFileCode::DatabaseReIndexingStatusPath);
        // Only the folder is made; the marker itself is left to the run, so finding it later means
        // the run put it there.
        QDir().mkpath(QFileInfo(marker).path());

        RestoreSourceReIndex::Hooks hooks;
        hooks.drive = [this] { return drive; };
        hooks.mounted = [this](const QString &) { return mounted; };
        hooks.userName = [] { return QStringLiteral("alice"); };
        hooks.mpcName = [] { return QStringLiteral("Mac/Mac"); };
        hooks.consoleUserName = [] { return QStringLiteral("nobody"); };
        // Every record is checked in its framed form first, then kept as type and data for the
        // tests to compare.
        hooks.send = [this](const ChannelRecord &record) {
            EXPECT_TRUE(appHookFrameIsGolden(clientRecordFrame(record)));
            const QString type = clientRecordType(record);
            const QVariantMap data = clientRecordData(record);
            sent << std::make_pair(type, data);
            return true;
        };
        // The marker is looked up at the moment of the call, giving each status an entry at the
        // same index in markerWhileShown. That is how the tests see the order of marker and
        // status, which could not be told once the run is over.
        hooks.showStatus = [this](const QString &text) {
            statuses << text;
            markerWhileShown << QFileInfo::exists(marker);
        };
        hooks.listAgain = [this] { ++listed; };
        hooks.dedup = [this] { return dedup; };
        hooks.device = [this] { return device; };
        hooks.currentJobs = [this] { return jobs; };
        reIndex = std::make_unique<RestoreSourceReIndex>(std::move(hooks));
        reIndex->setAsker(&asker);
        reIndex->setExecutorPath(standinPath());
    }
    void TearDown() override
    {
        // Must come first: the hooks use fields declared after reIndex, which would be destroyed
        // before it if it were left to the fixture's destructor. After a skipped SetUp the pointer
        // is still null and this does nothing.
        reIndex.reset();
        qunsetenv("SOLVANE_TIME_SCALE");
        SVSupportFileManager::svFileManager()->resetForTesting();
        User::sharedUser()->resetToDefaults();
    }
    // Turns the event loop until the run ends, for at most 60 s, and gives false if it is still
    // running then. If nothing was started it returns true at once, so a true result alone does
    // not prove that a run took place.
    bool waitUntilIdle()
    {
        QElapsedTimer t;
        t.start();
        while (reIndex->isRunning() && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // One more turn delivers what was still queued when the run ended.
        QCoreApplication::processEvents();
        return !reIndex->isRunning();
    }

    TestRoot root;
    QString drive, marker;
    bool mounted = true;
    ScriptedAlertAsker asker;
    std::unique_ptr<RestoreSourceReIndex> reIndex;
    QList<std::pair<QString, QVariantMap>> sent;
    QStringList statuses;
    QList<bool> markerWhileShown;
    int listed = 0;
    bool dedup = false;
    QString device;
    QList<SessionJobs::Job> jobs;
};

TEST_F(RestoreSourceReIndexTest, AGoodRunRebuildsAndTellsTheDaemon)
{
    // 1 stands for "Yes" and 0 for "No", as the stopped and refused runs further down show; it is
    // not the position in the button list, where "Yes" comes first.
    asker.answers = {1};
    reIndex->reIndexLocalDisk();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, RestoreSourceReIndex::kQuestion);
    EXPECT_EQ(asker.asked.first().buttons.mid(0, 2), (QStringList{"Yes", "No"}));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statuses, (QStringList{RestoreSourceReIndex::kStatus, QString()}));
    // Two status calls: the marker already stood when the text appeared, and was already gone when
    // the empty text cleared it.
    EXPECT_EQ(markerWhileShown, (QList<bool>{true, false}));
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_EQ(listed, 1);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().first, "LocalReIndexing");
    const QVariantMap data = sent.first().second;
    EXPECT_EQ(data.value("UserName").toString(), "alice");
    EXPECT_EQ(data.value("Profile").toString(), "nobody");
    EXPECT_EQ(data.value("mpcName").toString(), "Mac/Mac");
    const QString db = data.value("DBPath").toString();
    EXPECT_TRUE(db.endsWith("/alice.hvenc")) << qPrintable(db);
    // The rebuilt catalogue holds the drive's one stored file.
    EXPECT_EQ(fileRows(db), 1);
}

// A deduplicating account rebuilds the catalogue of the device listed, in
// its own folder on the drive, and names that one to the daemon.
TEST_F(RestoreSourceReIndexTest, ADedupDeviceGetsItsOwnCatalogueRebuilt)
{
    // The dedup state is set in both places, the process-wide one here and the hook's field below.
    HVUtility::setUserTypeWithDedupState(true);
    dedup = true;
    device = QStringLiteral("root7");
    // SetUp's e1 still lies under alice/Mac, so the drive now holds two stored files. The single
    // row expected at the end shows that only one of them went into this device's catalogue.
    const QString backups = "/media/alice/Drive/" + HVLocalizedString("ApplicationName") + "Local/alice/root7/Mac/F2/";
    root.writeFile(backups + "e2", "defg");
    root.writeFile(backups + "e2_.chk", "{\"fname\": \"/root7/b/y.txt\", \"file_ver\": 1, \"mod_time\": \"2026/01/05 08:00:00\"}");
    asker.answers = {1};
    reIndex->reIndexLocalDisk();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(sent.size(), 1) << qPrintable(statuses.join(", "));
    const QString db = sent.first().second.value("DBPath").toString();
    EXPECT_EQ(db, drive + "/.SolvaneCatalogue/LDBNEW/root7/alice.hvenc");
    EXPECT_EQ(fileRows(db), 1);
    // Put back for tests outside this fixture; those inside get it from SetUp.
    HVUtility::setUserTypeWithDedupState(false);
}

// The steps share one fixture and build on each other: asked is cleared where a step counts from
// zero, while listed and sent are never cleared, so their final checks cover all the attempts.
TEST_F(RestoreSourceReIndexTest, RefusedAskedOrStoppedItTellsTheDaemonNothing)
{
    // A scheduled backup writes the catalogue: told, nothing asked. An
    // interactive one, or a scheduled restore, does not stop it.
    struct Case {
        // Operation types 0 and 1 are refused only with start type 1: {1, 1} is refused, while {1,
        // 2} fails on the start type and {2, 1} on the operation type.
        int operationType, startType;
        bool refused;
    } cases[] = {{0, 1, true}, {1, 1, true}, {0, 0, false}, {2, 1, false}, {1, 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.operationType << " " << c.startType);
        jobs = {SessionJobs::Job{"nobody", CoreOperationType(c.operationType), CoreOperationDetailedType(0), CoreOperationStartType(c.startType)}};
        EXPECT_EQ(RestoreSourceReIndex::scheduledBackupRuns(jobs), c.refused);
    }
    // The scheduled backup stands second and belongs to root, not to the console user, so the
    // check has to look past the first job and at other users' jobs.
    jobs = {SessionJobs::Job{"nobody", CoreOperationType::LocalRestore, CoreOperationDetailedType::LocalRestoreOp,
                              CoreOperationStartType::InteractiveStartType},
            SessionJobs::Job{"root", CoreOperationType::LocalBackup, CoreOperationDetailedType::OnlineBackupOp,
                             CoreOperationStartType::ScheduleStartType}};
    reIndex->reIndexLocalDisk();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, RestoreSourceReIndex::kScheduled);
    EXPECT_FALSE(reIndex->isRunning());
    jobs.clear();
    asker.asked.clear();
    // A deduplicating account's device from the drive's list that is no
    // plain name goes into no path.
    dedup = true;
    // Joined to a catalogue folder, this name would lead out of it through "..".
    device = QStringLiteral("../elsewhere");
    reIndex->reIndexLocalDisk();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_NE(asker.asked.first().message, RestoreSourceReIndex::kQuestion);
    EXPECT_FALSE(reIndex->isRunning());
    // device keeps its odd value from here on; with dedup off it does not keep the last run from
    // starting.
    dedup = false;
    asker.asked.clear();
    // The drive gone: told, nothing asked.
    mounted = false;
    reIndex->reIndexLocalDisk();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, RestoreSource::kEjected);
    EXPECT_FALSE(reIndex->isRunning());
    // "No": nothing runs.
    mounted = true;
    asker.answers = {0};
    reIndex->reIndexLocalDisk();
    // Two, because the message about the missing drive was not cleared: that one and this
    // question.
    EXPECT_EQ(asker.asked.size(), 2);
    EXPECT_FALSE(reIndex->isRunning());
    // Stopped: the marker goes, the drive is listed again, no message.
    asker.answers = {1};
    reIndex->reIndexLocalDisk();
    // Checked before the event loop turns, so the run has to be started within the call itself.
    ASSERT_TRUE(reIndex->isRunning());
    reIndex->stopReIndexing();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(QFileInfo::exists(marker));
    // The one listing is the stopped run's; the refused attempts and the "No" added none.
    EXPECT_EQ(listed, 1);
    EXPECT_TRUE(sent.isEmpty());
}

} // namespace
