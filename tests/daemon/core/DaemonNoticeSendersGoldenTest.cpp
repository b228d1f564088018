// The daemon's builders of its notices outside the table write the golden
// frames (tests/common/protocol/golden/daemon-notices.txt) byte for byte:
// the registry's frame of each builder's message is the golden line of
// its name.
#include "../../common/protocol/golden/DaemonNoticeGoldenFrames.h"

#include "channel/ClientChannelMessage.h"
#include "core/ChannelMessages.h"
#include "older/OlderJobController.h"
#include "protocol/DaemonNoticeMessages.h"
#include "runner/RunnerCriticalErrors.h"

#include <gtest/gtest.h>

namespace {

const QString kUser = QStringLiteral("a@example.com");
const QString kProfile = QStringLiteral("alice");

TEST(DaemonNoticeSendersGolden, EachBuilderWritesItsGoldenFrame)
{
    const struct {
        const char *name;
        QVariantMap message;
    } sent[] = {
        {"logoutOnAdopt", ChannelMessages::frameOf(LogoutOnAdoptMessage{kUser, {}})},
        {"StopSyncOnLogout", ChannelMessages::frameOf(StopSyncOnLogoutMessage{kProfile, kUser, {}})},
        {"scanningStatus.start", ChannelMessages::scanningStatus(kProfile, kUser, "Online", "start")},
        {"scanningStatus.stop", ChannelMessages::scanningStatus(kProfile, kUser, "Online", "stop")},
        {"UpdateFileCount.zero", ChannelMessages::updateFileCountZero(kProfile, kUser, "Online")},
        {"archiveCleanup.FetchStart", ChannelMessages::archiveCleanupFetchStart(kProfile, kUser)},
        {"archiveCleanup.Error", ChannelMessages::archiveCleanupState(kProfile, kUser, "Error")},
        {"FullDiskAccessCheck.yes", ChannelMessages::fullDiskAccessCheck(true)},
        {"FullDiskAccessCheck.no", ChannelMessages::fullDiskAccessCheck(false)},
        {"Progress.registrationStart", ChannelMessages::legacyProgress("SchOnlineBackup", "Start", kUser)},
        {"Progress.registrationInProgress",
         ChannelMessages::legacyProgress("SchOnlineBackup", "InProgress", kUser,
                                         QVariantMap{{"fileName", "/home/alice/Documents/a.txt"}, {"progress", 12.5}, {"total", 3}})},
        {"Progress.start", OlderJob::progressMessage("IntBackup", "Start", kUser)},
        {"Progress.startEmptyObject", OlderJob::progressMessage("IntRestore", "Start", kUser, QVariantMap())},
        {"Progress.retry", OlderJob::progressMessage("IntLocalBackup", "Retry", kUser)},
        {"Progress.failWithError",
         OlderJob::progressMessage("IntRestore", "FailWithError", kUser,
                                   QVariantMap{{"ErrorString", "The restore failed"}, {"filesConsideredForBackup", "7"}})},
    };
    for (const auto &s : sent) {
        SCOPED_TRACE(s.name);
        const QByteArray golden = daemonNoticeGoldenFrame(QString::fromLatin1(s.name));
        ASSERT_FALSE(golden.isEmpty());
        EXPECT_EQ(ClientChannelMessage::bodyForMessage(s.message), golden);
    }

    // The job runner's notices of a run's critical error, in their order.
    const std::optional<RunnerCriticalErrors::Finding> finding = RunnerCriticalErrors::classify(
        QStringLiteral("device is deleted/removed. encryption verification failed; Invalid device id"), {kUser, false});
    ASSERT_TRUE(finding);
    QList<QByteArray> notices;
    for (const DaemonErrorNotice &notice : finding->notices)
        notices << ClientChannelMessage::bodyForMessage(daemonErrorNoticeFrame(notice).toVariantMap());
    EXPECT_EQ(notices, (QList<QByteArray>{daemonNoticeGoldenFrame("IncorrectEncryptionKey"), daemonNoticeGoldenFrame("InvalidDeviceId"),
                                          daemonNoticeGoldenFrame("DeviceIsDeleted")}));
}

} // namespace
