// The daemon's builders of its notices outside the table write the golden
// frames (tests/common/protocol/golden/daemon-notices.txt) byte for byte:
// the registry's frame of each builder's message is the golden line of
// its name.
#include "../../common/protocol/golden/DaemonNoticeGoldenFrames.h"

#include "channel/ClientChannelMessage.h"
#include "notices/ChannelMessages.h"
#include "enumeration/DedupFileEnumeration.h"
#include "older/OlderJobController.h"
#include "protocol/DaemonNoticeMessages.h"
#include "runner/RunnerCriticalErrors.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// Turns the daemon's notices into frames through ClientChannelMessage::bodyForMessage and compares
// the bytes with golden lines or with JSON written out here. The first test goes through a table
// of builder messages and then the notices classified from one error text. The second feeds job
// outcomes through endOutcome and endMessage. The third drives DedupFileEnumeration and captures
// what it hands its sender. The user name is part of the literal JSON bodies, so changing kUser
// means changing those too.
const QString kUser = QStringLiteral("a@example.com");
const QString kProfile = QStringLiteral("alice");

TEST(DaemonNoticeSendersGolden, EachBuilderWritesItsGoldenFrame)
{
    // Each name is the key by which the golden line is looked up. Progress.failWithError stands
    // here twice on purpose: one row passes ErrorString in the data, the other lets endMessage
    // take it from the outcome, and both must come out as the same bytes.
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
        {"ArchiveCleanupDBRecreationComplete.success", ChannelMessages::archiveCleanupDBRecreationComplete(true)},
        {"ArchiveCleanupDBRecreationComplete.failure", ChannelMessages::archiveCleanupDBRecreationComplete(false)},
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
        // As a job's end writes it: from the run's outcome.
        {"Progress.failWithError",
         OlderJob::endMessage("IntRestore", kUser, OlderJob::endOutcome(RunStatus::Failure, "The restore failed"),
                              QVariantMap{{"filesConsideredForBackup", "7"}})},
    };
    for (const auto &s : sent) {
        // Puts the row's name into the failure output, since the assertions below are the same
        // lines for every row.
        SCOPED_TRACE(s.name);
        const QByteArray golden = daemonNoticeGoldenFrame(QString::fromLatin1(s.name));
        // An empty golden frame would match a builder that writes nothing, so it is ruled out
        // before the comparison. As an ASSERT it ends the whole test: the later rows and the
        // critical-error part do not run.
        ASSERT_FALSE(golden.isEmpty());
        EXPECT_EQ(ClientChannelMessage::bodyForMessage(s.message), golden);
    }

    // The job runner's notices of a run's critical error, in their order.
    const std::optional<RunnerCriticalErrors::Finding> finding = RunnerCriticalErrors::classify(
        QStringLiteral("device is deleted/removed. encryption verification failed; Invalid device id"), {kUser, false});
    // The finding is dereferenced below, which is undefined for an empty optional, so the test has
    // to stop here if the text was not classified.
    ASSERT_TRUE(finding);
    QList<QByteArray> notices;
    for (const DaemonErrorNotice &notice : finding->notices)
        notices << ClientChannelMessage::bodyForMessage(daemonErrorNoticeFrame(notice).toVariantMap());
    // Comparing whole lists fixes the number and the order of the notices. The order is not that
    // of the text: it mentions the deleted device first, yet that notice comes last, after the
    // encryption key and the device id.
    EXPECT_EQ(notices, (QList<QByteArray>{daemonNoticeGoldenFrame("IncorrectEncryptionKey"), daemonNoticeGoldenFrame("InvalidDeviceId"),
                                          daemonNoticeGoldenFrame("DeviceIsDeleted")}));
}

// The walk's notices, as the enumerator hands them to its sender: the file
// it is at with the set's counts so far ("enumDisplayFile"), and the word
// to read the set again when the deduplication was turned off under it
// ("refreshView"), from the batch's insert and from a checksum run.
// A job's final frame from its outcome: the state follows the status and
// kind, a failure names a reason and a kind always, a cancel only the
// reason it was given.
TEST(DaemonNoticeSendersGolden, AJobsFinalFrameIsWrittenFromItsOutcome)
{
    // The caller's own data, which endMessage has to keep: Profile appears in every expected body,
    // beside whatever ErrorString and failureKind the outcome adds.
    const QVariantMap profile{{"Profile", "alice"}};
    // Whole bodies, so key order counts: keys are sorted with capitals first, as in ErrorString,
    // Profile, failureKind. The second case pairs the text "Invalid device id" with
    // EncryptionVerification and expects "encryption-verification", so a kind that was given must
    // not be worked out again from the words. Only the quota kind changes the state here, to
    // FailWithOverQuota. The cancels carry no failureKind, and no ErrorString either unless a
    // reason was passed.
    const struct {
        const char *name;
        RunOutcome end;
        const char *body;
    } cases[] = {
        {"a failure without a reason", OlderJob::endOutcome(RunStatus::Failure),
         R"({"State":"FailWithError","UserName":"a@example.com","data":{"ErrorString":"","Profile":"alice",)"
         R"("failureKind":"other"},"operation":"IntBackup","type":"Progress"})"},
        {"the kind the job knew, not its words",
         OlderJob::endOutcome(RunStatus::Failure, "Invalid device id", FailureKind::EncryptionVerification),
         R"({"State":"FailWithError","UserName":"a@example.com","data":{"ErrorString":"Invalid device id",)"
         R"("Profile":"alice","failureKind":"encryption-verification"},"operation":"IntBackup","type":"Progress"})"},
        {"over quota", OlderJob::endOutcome(RunStatus::Failure, "Quota Exceeded", FailureKind::QuotaExceeded),
         R"({"State":"FailWithOverQuota","UserName":"a@example.com","data":{"ErrorString":"Quota Exceeded",)"
         R"("Profile":"alice","failureKind":"quota-exceeded"},"operation":"IntBackup","type":"Progress"})"},
        {"a cancel by the user", OlderJob::endOutcome(RunStatus::Cancelled),
         R"({"State":"Cancel","UserName":"a@example.com","data":{"Profile":"alice"},"operation":"IntBackup","type":"Progress"})"},
        {"a cancel with its reason", OlderJob::endOutcome(RunStatus::Cancelled, "Stopped."),
         R"({"State":"Cancel","UserName":"a@example.com","data":{"ErrorString":"Stopped.","Profile":"alice"},)"
         R"("operation":"IntBackup","type":"Progress"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClientChannelMessage::bodyForMessage(OlderJob::endMessage("IntBackup", kUser, c.end, profile)),
                  QByteArray(c.body));
    }
}

TEST(DaemonNoticeSendersGolden, TheEnumeratorWritesItsGoldenFrames)
{
    TestRoot root;
    // Has to be called before the enumerator does anything that sends, or the notice is missed.
    // The list is held by both the sender and the caller, so it stays valid whichever of them goes
    // first. Each message is turned into its frame on arrival, leaving only bytes to compare.
    const auto sentBy = [](DedupFileEnumeration &enumerator) {
        auto sent = std::make_shared<QList<QByteArray>>();
        enumerator.setSender([sent](const QVariantMap &m) { *sent << ClientChannelMessage::bodyForMessage(m); });
        return sent;
    };

    // Both rows report three files; the sizes add up to 1101000 bytes in the first and to 0 in the
    // second, which also runs with an empty profile name.
    const struct {
        const char *name;
        QString profile;
        qint64 sizes[3];
    } walks[] = {
        {"enumDisplayFile.walk", kProfile, {1000, 200000, 900000}},
        {"enumDisplayFile.noProfile", QString(), {0, 0, 0}},
    };
    for (const auto &w : walks) {
        SCOPED_TRACE(w.name);
        // A new enumerator for each row, so that one row's counts do not carry over into the next.
        auto walk = std::make_shared<DedupFileEnumeration>(kUser, w.profile, "Online");
        const auto sent = sentBy(*walk);
        for (int i = 0; i < 3; ++i) {
            // The test creates none of these files on disk; the record itself supplies the type, a
            // regular file with mode 0644, and the size.
            WalkedFile file;
            file.known = true;
            file.mode = S_IFREG | 0644;
            file.size = w.sizes[i];
            walk->didFoundWalkedFile(QStringLiteral("/home/alice/Documents/%1.txt").arg(i), file);
        }
        walk->sendEnumFileDetailsForFile(QStringLiteral("/home/alice/Documents/2.txt"));
        // Exactly one frame means that the three finds above sent nothing by themselves and only
        // the explicit call did. It also guards first(), which must not be called on an empty
        // list.
        ASSERT_EQ(sent->size(), 1);
        EXPECT_EQ(sent->first(), daemonNoticeGoldenFrame(QString::fromLatin1(w.name)));
        walk->stopEnumeration();
    }

    // Writes the status file at the path the enumerator itself gives, creating its folder first.
    // The result is that of the write alone, and callers assert it because without the file the
    // enumerator would not see the status "0". The value is a string, not a number.
    const auto turnedOff = [](DedupFileEnumeration &enumerator) {
        const QString status = enumerator.sideListPath(QStringLiteral("UserStatusForDedup"));
        QDir().mkpath(QFileInfo(status).path());
        return PropertyList::writeFile(status, QVariantMap{{QStringLiteral("EnumerationStatus"), QStringLiteral("0")}});
    };
    const QByteArray refresh = daemonNoticeGoldenFrame(QStringLiteral("refreshView"));
    // Checked once for both blocks below, which compare against this same frame.
    ASSERT_FALSE(refresh.isEmpty());
    {
        auto insert = std::make_shared<DedupFileEnumeration>(kUser, kProfile, "Online");
        const auto sent = sentBy(*insert);
        // The status is written after the enumerator is built and before the insert, so the insert
        // itself has to notice the change. No file was reported to this enumerator, so the notice
        // must not depend on there being any.
        ASSERT_TRUE(turnedOff(*insert));
        insert->InsertFilesInDataBase();
        // The list must hold this one frame: a missing notice, a repeated one or any other beside
        // it fails.
        EXPECT_EQ(*sent, QList<QByteArray>{refresh});
    }
    {
        auto checksums = std::make_shared<DedupFileEnumeration>(kUser, kProfile, "Online");
        const auto sent = sentBy(*checksums);
        ASSERT_TRUE(turnedOff(*checksums));
        // The second way to the same notice: a checksum run asked for one path, which the test
        // does not create, must also answer with a single refresh.
        checksums->invokeCheckSumCalculationCommand({QStringLiteral("/home/alice/Documents/a.txt")});
        EXPECT_EQ(*sent, QList<QByteArray>{refresh});
    }
}

} // namespace
