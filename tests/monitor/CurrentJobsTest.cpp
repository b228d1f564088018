// The daemon's current-jobs list as the monitor's readers take it: decoded
// once from the file, with the shapes the file can hold.
#include "MonitorTestSupport.h"

#include "monitor/MonitorFileRegistry.h"
#include "platform/PropertyList.h"

using namespace monitor;

namespace {

using Start = CoreOperationStartType;

class CurrentJobsTest : public MonitorTest {
protected:
    CurrentJobs readAfterWriting(const QVariantMap &file)
    {
        root.writeFile(QStringLiteral("/var/lib/solvane/CurrentJobs.plist"), PropertyList::toData(file));
        return files::currentJobs();
    }
};

TEST_F(CurrentJobsTest, EachShapeOfTheFileDecodesAsTheReadersAlwaysReadIt)
{
    const QString a = QStringLiteral("alice@example.com");
    const QVariantMap full{{"profileName", "alice"},
                           {"operationDetailedType", 8},
                           {"operationStartType", 1},
                           {"operationType", 1}};
    struct Case {
        const char *name;
        QVariant entries;
        QList<CurrentJobRecord> runs;
    } cases[] = {
        {"a whole entry", QVariantList{full},
         {{"alice", CoreOperationDetailedType::LocalBackupOp, Start::ScheduleStartType, CoreOperationType::LocalBackup}}},
        // A key an entry lacks reads as 0: an interactive online backup.
        {"an entry without keys", QVariantList{QVariantMap{}}, {CurrentJobRecord{}}},
        {"numbers written as text", QVariantList{QVariantMap{{"operationStartType", "2"}}},
         {{QString(), CoreOperationDetailedType::OnlineBackupOp, Start::VornCDPStartType, CoreOperationType::OnlineBackup}}},
        {"an entry that is no dictionary is passed over", QVariantList{QStringLiteral("x"), full},
         {{"alice", CoreOperationDetailedType::LocalBackupOp, Start::ScheduleStartType, CoreOperationType::LocalBackup}}},
        // The older job path keeps a dictionary of its own under the account.
        {"the older job path's entry", QVariantMap{{"JobType", "Backup"}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CurrentJobs jobs = readAfterWriting(QVariantMap{{a, c.entries}});
        ASSERT_TRUE(jobs.contains(a));
        EXPECT_EQ(jobs.value(a), c.runs);
    }
    EXPECT_TRUE(readAfterWriting({}).isEmpty());
}

TEST_F(CurrentJobsTest, NoFileIsNoJobs)
{
    EXPECT_TRUE(files::currentJobs().isEmpty());
}

} // namespace
