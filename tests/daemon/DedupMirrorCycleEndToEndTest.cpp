// The listing mirror's short cycle for a deduplicating account, through the
// real daemon: the account has no mirror to list or merge, yet the poll
// resets the backup's keys, takes the account off the queue and sends the
// last backup's summary to the account's log folder.
#include "DedupBackupFixture.h"

#include "utility/HavrelExtension.h"

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

class DedupMirrorCycleEndToEnd : public DedupBackupEndToEnd {};

// No request is sent to the daemon here. The test plants the state files by hand, waits for the
// running daemon's own poll to act on them, then reads back what it changed.
TEST_F(DedupMirrorCycleEndToEnd, TheMirrorPollResetsTheBackupKeysAndSendsTheSummary)
{
    const QString solvane = home + "/.local/share/Solvane";
    const QString details = accounts + "/LDB/Details.plist";
    const QString requests = solvane + "/BG.plist";
    // The folder name Office recurs in MultiplePCName below and in the path of the sent summary,
    // so the three change together.
    const QString upload = solvane + "/Root/" + kUser + "/SessionUpload/Office";
    ASSERT_TRUE(QDir().mkpath(accounts + "/LDB"));
    ASSERT_TRUE(QDir().mkpath(upload));
    ASSERT_TRUE(PropertyList::writeFile(solvane + "/MultiplePCState.plist",
                                        QVariantMap{{kUser, QVariantMap{{"MultipleMacFolderName", "Office_MAC"}}}}));
    ASSERT_TRUE(PropertyList::writeFile(details, QVariantMap{{"User Name", kUser},
                                                             {"Password", HavrelExtension::encryptedString("secret-pw")},
                                                             {"Account Type", true},
                                                             {"IsScheduleBackupRun", true},
                                                             {"ISMultiplePCEnabled", true},
                                                             {"MultiplePCName", "Office"},
                                                             {"ISAutosyncEnabled", true},
                                                             {"BKPTimestamp", "2026-12-27 22:00:00 +0000"}}));
    QFile backupTime(upload + "/BackupTime.txt");
    ASSERT_TRUE(backupTime.open(QIODevice::WriteOnly));
    backupTime.write("12/27/2026 10:00:00 PM");
    backupTime.close();
    // The account is queued only after its details and backup time are on disk, so a poll falling
    // between these writes does not find it queued with half its state.
    ASSERT_TRUE(PropertyList::writeFile(requests, QVariantMap{{"Users", QStringList{kUser}}}));
    // This runs after the last write, since a file made later would keep the test process's owner.
    // Hidden entries are included, and lchown changes a link itself instead of its target.
    for (QDirIterator it(solvane, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOwner, kOwner), 0);

    // The poll comes every 30 seconds.
    const QString sent = store + "/files/backup_restore_logs_do_not_delete/Office/Office.xml";
    // The three results are awaited together, because the checks below read the same files and
    // could otherwise run halfway through the cycle. The planted details have no
    // isLDBOperationInProgress, and a missing key does not equal false, so the daemon must have
    // written it. The limit of 180000 ms leaves room for six polls.
    ASSERT_TRUE(waitFor(
        [&] {
            return QFileInfo::exists(sent) && PropertyList::readDictionary(requests).value("Users").toStringList().isEmpty()
                   && PropertyList::readDictionary(details).value("isLDBOperationInProgress") == QVariant(false);
        },
        180000))
        << "sent: " << QFileInfo::exists(sent);
    QFile xml(sent);
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    EXPECT_TRUE(xml.readAll().contains("<LastBackup>12/27/2026 10:00:00 PM</LastBackup>"));

    const QVariantMap after = PropertyList::readDictionary(details);
    // These two flags must still be present and false, while the keys in the loop must be gone
    // altogether: an emptied value would fail there.
    EXPECT_EQ(after.value("IsScheduleBackupRun"), QVariant(false));
    EXPECT_EQ(after.value("ISMultiplePCEnabled"), QVariant(false));
    for (const char *gone : {"MultiplePCName", "ISAutosyncEnabled", "BKPTimestamp"})
        EXPECT_FALSE(after.contains(gone)) << gone;
    // No listing: the date of one is not written.
    EXPECT_FALSE(after.contains("Login Date"));
}

#endif

} // namespace
