// A deduplicating account's snapshots end to end in the program Solvane,
// run as "nobody" with the real daemon and both stand-ins. The account
// holds a folder whose files were backed up at different times (the
// stand-in dates each stored copy: an earlier version of a.txt and c.txt
// before 2021, the newer a.txt and b.txt after). "View Snapshots" with the
// moment 01-01-2021 00:00:00 lists the folder as it was then; its Folder
// Size counts what the snapshot holds, and its restore lands the versions
// held then, through the daemon or the application's own driver.
#include "AppProgramEndToEnd.h"

#include "utility/HVUtility.h"

#include <QCryptographicHash>
#include <QDirIterator>

#include <sys/stat.h>

namespace {

const QByteArray kOldA = "the first a, backed up in 2020\n";
const QByteArray kNewA = "the second a, backed up in 2023, rather longer than the first\n";
const QByteArray kB = "b only came in 2023\n";
const QByteArray kC = "c was there from the start\n";

QDateTime at(int year, int month, int day) { return QDateTime(QDate(year, month, day), QTime(12, 0)); }

QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.insert(path.mid(folder.size() + 1), f.readAll());
    }
    return out;
}

} // namespace

class DedupSnapshotEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        SolvaneProgramFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        useDedupAccount();
        if (HasFatalFailure())
            return;
        lay("files/Documents/a.txt", kNewA, at(2023, 6, 1));
        const QByteArray hash = QCryptographicHash::hash("Documents/a.txt", QCryptographicHash::Sha1).toHex();
        lay("versions/" + QString::fromLatin1(hash) + "/1", kOldA, at(2020, 6, 1));
        lay("files/Documents/b.txt", kB, at(2023, 6, 1));
        lay("files/Documents/c.txt", kC, at(2020, 3, 1));
        chownAll(accountFolder(), kNobody, mGid);
    }
    QString accountFolder() const { return store() + QStringLiteral("/server1/alice"); }
    void lay(const QString &path, const QByteArray &bytes, const QDateTime &when)
    {
        const QString file = accountFolder() + "/" + path;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    QString seen() const { return driverLines().join(u'\n'); }

    // In the snapshot, the folder ticked and restored into target; within
    // is where the folder lands there (the daemon puts the device's folder
    // above it).
    void restoreSnapshotFolderInto(const QString &target, const QString &within = QString())
    {
        openSnapshot();
        command("rtick Documents");
        ASSERT_EQ(waitForLine("rticked ", 90000), "rticked Documents checked")
            << qPrintable(seen()) << programTrace().right(3000).toStdString();
        command("press Restore Now");
        ASSERT_FALSE(waitForLine("restore summary ", 170000).isEmpty())
            << qPrintable(seen()) << programTrace().right(4000).toStdString();
        EXPECT_EQ(filesBelow(target),
                  (QMap<QString, QByteArray>{{within + "Documents/a.txt", kOldA}, {within + "Documents/c.txt", kC}}))
            << qPrintable(filesBelow(target).keys().join(", "));
        EXPECT_EQ(ownerOf(target + "/" + within + "Documents/a.txt"), kNobody);
    }

    // Signs in, opens the Restore tab and chooses where restores land.
    void signInAndOpenTab(const QString &target)
    {
        startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        ASSERT_TRUE(waitForSignIn()) << programTrace().right(6000).toStdString();
        ASSERT_TRUE(waitFor([&] {
            return PropertyList::readDictionary(accountFolder() + "/account.plist").value("devices").toList().size() == 1;
        }, 30000)) << programTrace().right(3000).toStdString();
        command("tab Restore");
        ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
        QDir().mkpath(target);
        chownAll(target, kNobody, mGid);
        command("press Change...");
        command("choose " + target);
        ASSERT_FALSE(waitForLine("chose ", 20000).isEmpty()) << qPrintable(seen());
    }

    // The snapshot ending 01-01-2021 00:00:00, chosen in the calendar.
    void openSnapshot()
    {
        command("click snapShotForDedup");
        ASSERT_FALSE(waitForLine("clicked snapShotForDedup", 10000).isEmpty()) << qPrintable(seen());
        command("datetime dateCalendar 2021-01-01 00:00:00");
        ASSERT_EQ(waitForLine("datetime ", 10000), "datetime dateCalendar 2021-01-01 00:00:00") << qPrintable(seen());
        command("click submitBtn");
        ASSERT_FALSE(waitForLine("clicked submitBtn", 10000).isEmpty()) << qPrintable(seen());
        ASSERT_TRUE(waitFor([&] { return programTrace().contains("Snapshot view of 01-01-2021 00:00:00"); }, 20000))
            << programTrace().right(3000).toStdString();
        command("text snapshotBackupLabel");
        EXPECT_EQ(waitForLine("text snapshotBackupLabel", 10000),
                  "text snapshotBackupLabel List of files backed up on or before 01-01-2021 12:00:00 AM")
            << qPrintable(seen());
    }
};

TEST_F(DedupSnapshotEndToEnd, FolderSizeCountsWhatTheSnapshotHolds)
{
    signInAndOpenTab(mHome + "/restored");
    // The folder as it is now: three files.
    command("rmenu Documents|Folder Size");
    EXPECT_EQ(waitForLine("alert Folder Size: ", 90000),
              "alert Folder Size: " + HVUtility::formatedFileSizeAsString(kNewA.size() + kB.size() + kC.size()))
        << qPrintable(seen()) << programTrace().right(3000).toStdString();
    EXPECT_FALSE(waitForLine("File Count: 3", 10000).isEmpty()) << qPrintable(seen());

    openSnapshot();
    command("rtick Documents/a.txt");
    ASSERT_EQ(waitForLine("rticked ", 90000), "rticked Documents/a.txt checked")
        << qPrintable(seen()) << programTrace().right(3000).toStdString();
    command("shot snapshot-view.png");
    ASSERT_FALSE(waitForLine("saved snapshot-view.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("snapshot-view.png", "dedup-snapshot-view.png");
    // As of then: the first a and c.
    command("rmenu Documents|Folder Size");
    EXPECT_EQ(waitForLine("alert Folder Size: ", 90000, 2),
              "alert Folder Size: " + HVUtility::formatedFileSizeAsString(kOldA.size() + kC.size()))
        << qPrintable(seen()) << programTrace().right(3000).toStdString();
    EXPECT_FALSE(waitForLine("File Count: 2", 10000).isEmpty()) << qPrintable(seen());
    // The argument folder goes once the sizes have ended.
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(mHome + "/.local/share/Solvane/Accounts/alice/FolderSizeArguments"); }, 20000));
    // The snapshot's own restore set holds the row with the version then.
    const QString account = mHome + "/.local/share/Solvane/Accounts/alice";
    EXPECT_TRUE(QFileInfo::exists(account + "/RestoreSetSnapShot.plist")) << qPrintable(QDir(account).entryList().join(','));
    EXPECT_FALSE(QFileInfo::exists(account + "/RestoreSet.plist"));

    // Back: the device as it is, the snapshot's set emptied.
    command("click backButton");
    ASSERT_FALSE(waitForLine("clicked backButton", 10000).isEmpty()) << qPrintable(seen());
    command("shown snapShotForDedup");
    EXPECT_EQ(waitForLine("shown snapShotForDedup", 10000), "shown snapShotForDedup yes") << qPrintable(seen());
    EXPECT_FALSE(QFileInfo::exists(account + "/RestoreSetSnapShot.plist"));
}

// The snapshot's rows restored: through the daemon by default, through the
// application's own driver with the deployment setting on; both land the
// version the snapshot held, below the folder's own name.
TEST_F(DedupSnapshotEndToEnd, ASnapshotsFolderIsRestoredByTheDaemonAsItWasThen)
{
    const QString target = mHome + "/by the daemon";
    signInAndOpenTab(target);
    const qsizetype heard = coreOperationRequestsHeard().size();
    restoreSnapshotFolderInto(target, QSysInfo::machineHostName().section(u'.', 0, 0) + "/");
    ASSERT_GT(coreOperationRequestsHeard().size(), heard);
    EXPECT_EQ(coreOperationRequestsHeard().last().first, (QList<int>{2, 5, 0}));
}

TEST_F(DedupSnapshotEndToEnd, ASnapshotsFolderIsRestoredByTheApplicationsOwnDriver)
{
    useApplicationDrivers();
    const QString target = mHome + "/by the app";
    signInAndOpenTab(target);
    const qsizetype heard = coreOperationRequestsHeard().size();
    restoreSnapshotFolderInto(target);
    EXPECT_EQ(coreOperationRequestsHeard().size(), heard) << "the daemon ran no restore for it";
    const QStringList logs = program_test::sessionLogs(mHome, "Restore");
    ASSERT_EQ(logs.size(), 1);
    QFile log(logs.first());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains("\nRestore completed\nFiles considered for restore: 2\nFiles restored now: 2\n"))
        << qPrintable(text);
    EXPECT_EQ(modeOf(logs.first()), mode_t(0600));
}

// A sign-out from the snapshot view goes back from it first: the snapshot's
// restore set does not outlive the account's session.
TEST_F(DedupSnapshotEndToEnd, ASignOutLeavesTheSnapshotAndItsRestoreSet)
{
    signInAndOpenTab(mHome + "/restored");
    openSnapshot();
    command("rtick Documents/a.txt");
    ASSERT_EQ(waitForLine("rticked ", 90000), "rticked Documents/a.txt checked")
        << qPrintable(seen()) << programTrace().right(3000).toStdString();
    const QString snapshotSet = mHome + "/.local/share/Solvane/Accounts/alice/RestoreSetSnapShot.plist";
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(snapshotSet); }, 20000));
    command("account DisconnectAccount");
    ASSERT_FALSE(waitForLine("account DisconnectAccount", 20000).isEmpty()) << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return daemonTrace().contains("Logout Received User : alice Profile : nobody"); }, 30000))
        << programTrace().right(3000).toStdString();
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(snapshotSet); }, 20000)) << programTrace().right(3000).toStdString();
}

// Outside the snapshot view a deduplicating account's file lists its stored
// versions from the device in the device menu, like any other account's:
// a.txt holds two in the version pane, the older one is chosen there and
// restored, and lands with the content it had in 2020. The folder has no folder versions.
TEST_F(DedupSnapshotEndToEnd, AFilesEarlierVersionIsListedAndRestored)
{
    const QString target = mHome + "/versions";
    signInAndOpenTab(target);
    command("rmenu Documents|More ...>4th Most Recent");
    EXPECT_EQ(waitForLine("no menu item ", 90000), "no menu item More ...") << qPrintable(seen());
    command("rmenu Documents/a.txt|View Previous Versions");
    ASSERT_EQ(waitForLine("versions listed ", 90000), "versions listed 2")
        << qPrintable(seen()) << programTrace().right(3000).toStdString();
    command("vselect 2nd Most Recent");
    ASSERT_EQ(waitForLine("vselected ", 20000), "vselected 2nd Most Recent") << qPrintable(seen());
    command("press Restore Now");
    EXPECT_EQ(waitForLine("alert ", 170000),
              "alert Restore operation has been completed successfully. Click the 'View' button to view the restored "
              "item(s).")
        << qPrintable(seen()) << programTrace().right(4000).toStdString();
    const QMap<QString, QByteArray> landed = filesBelow(target);
    ASSERT_EQ(landed.size(), 1) << qPrintable(landed.keys().join(", "));
    EXPECT_TRUE(landed.firstKey().endsWith("a.txt")) << qPrintable(landed.firstKey());
    EXPECT_EQ(landed.first(), kOldA);
}
