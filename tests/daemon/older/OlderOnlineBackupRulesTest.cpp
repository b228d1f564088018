// The rules an online backup of the older job path applies at its end: when
// a failed run still counts as succeeded, which status the in-process
// notification carries, which cancel text the summary gets, and the set
// handed to the driver.
#include "older/OlderOnlineSessionLog.h"
#include "older/VornOperationController.h"
#include "older/OlderBackupVerdict.h"
#include "older/OlderRunOutcome.h"

#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

TEST(OlderOnlineBackupRules, FailedFilesCountAsSuccessOnlyUpToTheThresholdInFloatingPoint)
{
    struct Case {
        qint64 backedUp, failures;
        int threshold;
        QString error;
        bool passes;
    };
    const QString connection = OlderRunOutcome::connectionFailedText().toLower();
    const Case cases[] = {
        {100, 5, 5, {}, true},        // 4.76 %
        {100, 6, 5, {}, false},       // 5.66 %
        {106, 6, 5, {}, false},       // 5.36 %: an integer share (5) would let it pass
        {95, 5, 5, {}, true},         // exactly 5 %
        {100, 0, 5, {}, false},       // no failed file: the failure has another cause
        {0, 0, 5, {}, false},
        {1000, 1, 5, connection, false}, // no server, whatever the share
        {100, 6, 10, {}, true},       // the user's own threshold
        {0, 3, 100, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.backedUp << " backed up, " << c.failures << " failed, threshold " << c.threshold);
        EXPECT_EQ(OlderBackupVerdict::succeededWithFailures(c.backedUp, c.failures, c.threshold, c.error), c.passes);
    }
    EXPECT_EQ(OlderBackupVerdict::thresholdFromSettings(QVariant()), 5);
    EXPECT_EQ(OlderBackupVerdict::thresholdFromSettings(QVariantMap{{"NotifyFaiulreValue", "12"}}), 12);
    EXPECT_EQ(OlderBackupVerdict::thresholdFromSettings(QVariantMap{{"NotifyFaiulreValue", 3}}), 3);
    EXPECT_EQ(OlderBackupVerdict::thresholdFromSettings(QVariantMap{{"NotifyFaiulreValue", "many"}}), 5);
}

TEST(OlderOnlineBackupRules, StatusNotificationCodesAndCancelTexts)
{
    EXPECT_EQ(OlderOnlineSessionLog::backupStatusCode(QString(), true), "0_0");
    EXPECT_EQ(OlderOnlineSessionLog::backupStatusCode("Backup operation cancelled force fully", true), "2_0");
    EXPECT_EQ(OlderOnlineSessionLog::backupStatusCode("Backup operation cancelled by the user", true), "2_0");
    EXPECT_EQ(OlderOnlineSessionLog::backupStatusCode("Backup operation cancelled force fully", false), "1_0");
    EXPECT_EQ(OlderOnlineSessionLog::backupStatusCode("\nUnable to continue the operation.", false), "1_0");

    using R = VornOperationController::StopReasons;
    struct Case {
        R reasons;
        const char *starts;
    };
    const Case cases[] = {
        {R{false, true, true, true}, "Backup operation cancelled by the user"},
        {R{true, true, true, false}, "Unable to continue the backup operation. Reason : Backup operation cancelled since user clicked on Verify Now"},
        {R{true, false, true, false}, "Unable to continue the backup operation. Reason : Backup operation cancelled since exclude settings"},
        {R{true, false, false, true}, "Backup operation cancelled by the user"},
        {R{true, false, false, false}, "Backup operation cancelled since backup set is changed during on going backup"},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(VornOperationController::cancelSummary(c.reasons).startsWith(QLatin1String(c.starts)))
            << VornOperationController::cancelSummary(c.reasons).toStdString();

    EXPECT_EQ(VornOperationController::uniqueSet(QStringList{"/a", "/b", "/a", "", "/c", "/b"}), (QStringList{"/a", "/b", "/c"}));
    EXPECT_TRUE(VornOperationController::uniqueSet(QStringList()).isEmpty());
}

} // namespace
