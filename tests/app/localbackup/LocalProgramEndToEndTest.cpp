// The local backup pane end to end in the program Solvane, run as "nobody"
// with the real daemon and the stand-ins; the test driver loaded into it
// signs in, switches the Backup tab to local backup, picks the test drive
// (a tmpfs under the volume root), ticks two folders in the local
// selection window and presses Backup Now. Checked: every file of both
// folders on the drive byte for byte, the summary's counts against the
// completion frame, and a drive pulled during a run ending it with the
// ejected sentence, marked in the menu and offered again when back.
#include "AppProgramEndToEnd.h"
#include "StandinDriveUpload.h"
#include "TmpfsDrive.h"
#include "LocalUsedSpace.h"
#include "LocalSetActions.h"
#include "db/Database.h"
#include "catalogue/DbPathsFile.h"
#include "platform/PropertyList.h"
#include "protocol/CoreOperationRequest.h"
#include "CatalogueRows.h"
#include "SvvornRuns.h"
#include "utility/HVUtility.h"
#include "WifiDeviceStandin.h"

#include <QCryptographicHash>
#include <QImage>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <sys/stat.h>

namespace {

// Every file below folder by its path from marker on, with its SHA-256;
// the utility's own metadata files left out.
QMap<QString, QByteArray> hashes(const QString &folder, const QString &marker)
{
    QMap<QString, QByteArray> out;
    for (const QString &path : filesBelow(folder)) {
        const int at = path.indexOf(marker);
        if (at >= 0 && !path.endsWith(QLatin1String("_.chk")))
            out.insert(path.mid(at + marker.size()), program_test::sha256Of(path));
    }
    return out;
}

// The docs folder as a drive's catalogue names it ("/<computer>/.../docs/"),
// empty when it has none.
QString storedDocs(const QString &catalogue)
{
    Database db(catalogue);
    if (!db.open())
        return QString();
    QString stored;
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT NAME FROM hvfolder"));
    while (rows.next()) {
        QString name = rows.stringForColumnIndex(0);
        name.remove(u'\'');
        if (name.endsWith(QLatin1String("/docs/")))
            stored = name;
    }
    rows.close();
    return stored;
}

// The files stored below a folder of the drive, the utility's metadata
// files left out.
int storedFilesBelow(const QString &folder)
{
    int n = 0;
    for (const QString &path : filesBelow(folder))
        n += path.endsWith(QLatin1String("_.chk")) ? 0 : 1;
    return n;
}

} // namespace

class LocalProgramEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        SolvaneProgramFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        mountDrive();
        if (!mDrive->mounted)
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    void TearDown() override
    {
        stopProgram();
        if (mDrive)
            mDrive->pull();
        SolvaneProgramFixture::TearDown();
    }
    // The drive, the user's own as a drive the user plugged in is.
    void mountDrive()
    {
        mDrive = std::make_unique<TmpfsDrive>(mRoot->file(QStringLiteral("/media/nobody/drive")));
        if (mDrive->mounted)
            ASSERT_TRUE(chownTree(mDrive->path, kNobody, mGid));
    }
    void writeFiles(const QString &folder, int count, int size) { ASSERT_TRUE(writeNumberedFiles(folder, count, size)); }
    // A local backup of 400 files of 200 kB, started from the window and
    // under way (its first file line shown).
    void startALongRun()
    {
        const QString big = mHome + "/big";
        writeFiles(big, 400, 200000);
        prepare({big}, true);
        command("press Backup Now");
        ASSERT_FALSE(waitForLine("local busy", 60000).isEmpty()) << qPrintable(seen());
        ASSERT_FALSE(waitForLine("local file line ", 120000).isEmpty()) << qPrintable(seen());
    }
    QString seen() const { return driverLines().join(u'\n'); }
    bool expectLine(const QString &line, int timeoutMs = 30000)
    {
        const QString got = waitForLine(line, timeoutMs);
        EXPECT_EQ(got, line) << qPrintable(seen());
        return got == line;
    }

    // The first sign-in's steps (the default sets, the changes told to the
    // daemon) are over before the test edits sets or lists the drive.
    bool postLoginStepsDone()
    {
        const bool done = waitFor([&] { return programTrace().contains("PostLogin hook: displayGuide"); }, 60000);
        EXPECT_TRUE(done) << qPrintable(programTrace().right(3000));
        return done;
    }

    // Signs in, switches to the local pane, picks the drive (in the menu,
    // or in the destination window) and saves the folders as the local set.
    void prepare(const QStringList &folders, bool inWindow = false)
    {
        chownAll(mHome, kNobody, mGid);
        ::chmod(QFile::encodeName(mHome).constData(), 0700);
        startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        ASSERT_TRUE(waitForSignIn()) << qPrintable(seen()) << "\n" << programTrace().right(3000).toStdString();
        ASSERT_TRUE(postLoginStepsDone());
        command("click backupTypeLocal");
        ASSERT_TRUE(expectLine("clicked backupTypeLocal"));
        ASSERT_FALSE(waitForLine("local drives drive", 20000).isEmpty()) << qPrintable(seen());
        if (inWindow) {
            command("ldest drive");
            ASSERT_TRUE(expectLine("chose drive drive"));
        } else {
            command("lmenu drive");
            ASSERT_TRUE(expectLine("picked drive drive"));
        }
        // No backup on the drive yet: the daemon finds no index to measure.
        ASSERT_TRUE(expectLine("local space " + LocalUsedSpace::failedText()));
        command("press Change...");
        ASSERT_TRUE(expectLine("pressed Change..."));
        for (const QString &folder : folders) {
            command("ltick " + folder);
            ASSERT_TRUE(expectLine("lticked " + folder + " checked"));
        }
        command("click localSelectionSave");
        ASSERT_TRUE(expectLine("clicked localSelectionSave"));
    }

    // The nth restore of the session into a new folder target: a local
    // restore (operation 3, detailed 10) bringing back exactly the files
    // expected (name -> SHA-256); the summary is closed again.
    void restoreFromDrive(const QString &target, const QMap<QString, QByteArray> &expected, int nth = 1)
    {
        QDir().mkpath(target);
        chownAll(target, kNobody, mGid);
        const QString summary = restoreInto(target, nth);
        ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(4000));
        const QList<std::pair<QList<int>, QString>> heard = coreOperationRequestsHeard();
        ASSERT_FALSE(heard.isEmpty());
        EXPECT_EQ(heard.last().first, (QList<int>{3, 10, 0})) << qPrintable(heard.last().second);
        QMap<QString, QByteArray> restored;
        for (const QString &path : filesBelow(target))
            restored.insert(QFileInfo(path).fileName(), program_test::sha256Of(path));
        EXPECT_EQ(restored, expected) << qPrintable(summary);
        command("close restore summary");
        ASSERT_FALSE(waitForLine("closed restore summary", 10000, nth).isEmpty());
    }

    // The drive is measured after a backup; its catalogue is then free for
    // the Restore tab's listing (a listing meanwhile may find it busy).
    bool driveMeasuredAfterTheBackup()
    {
        const bool measured = waitFor([&] {
            const QStringList space = driverLines().filter(QRegularExpression("^local space "));
            return !space.isEmpty() && space.last() != "local space " + LocalUsedSpace::failedText();
        }, 150000);
        EXPECT_TRUE(measured) << qPrintable(seen());
        return measured;
    }

    // The Restore tab, switched to the drive as its source.
    void showTheDriveOnTheRestoreTab()
    {
        command("tab Restore");
        ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
        // The tab's first listing may still hold the choice (" (disabled)"
        // after its title); the click waits until it is free.
        command("text secondRadioBtn");
        EXPECT_TRUE(waitForLine("text secondRadioBtn", 10000)
                        .startsWith("text secondRadioBtn Restore files from Local, Wi-Fi or Tarvex device"))
            << qPrintable(seen());
        command("click secondRadioBtn");
        ASSERT_TRUE(expectLine("clicked secondRadioBtn"));
    }

    // The completion frames of local backups the program heard.
    QList<QJsonObject> completions() const { return tracedObjects(QStringLiteral("received version local backup completion with data")); }

    std::unique_ptr<TmpfsDrive> mDrive;
};

TEST_F(LocalProgramEndToEnd, TwoFoldersAreBackedUpToTheDriveAndSummarised)
{
    const QString docs = mHome + "/docs", photos = mHome + "/photos";
    writeFiles(docs, 6, 2000);
    writeFiles(photos, 20, 200000);
    QDir().mkpath(mHome + "/other");   // not ticked: never backed up
    QFile(mHome + "/other/skip.txt").open(QIODevice::WriteOnly);
    prepare({docs, photos});
    // The shell followed the pick: the drive is the destination, the
    // pane's path names the backup folder on it.
    EXPECT_TRUE(waitFor([&] { return programTrace().contains("Local backup destination changed to "); }, 20000))
        << qPrintable(programTrace().right(3000));
    command("text mBackupPathBtn");
    const QString path = waitForLine("text mBackupPathBtn ", 20000);
    EXPECT_TRUE(path.contains("Local")) << qPrintable(path);
    command("shot local-set.png");
    ASSERT_TRUE(expectLine("saved local-set.png"));
    command("press Backup Now");
    const QString summary = waitForLine("local summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("shot local-idle.png");
    ASSERT_TRUE(expectLine("saved local-idle.png"));
    for (const char *shot : {"local-set.png", "local-progress.png", "local-summary.png", "local-summary-window.png",
                             "local-idle.png"})
        keepScreenshot(QString::fromLatin1(shot), QStringLiteral("program-") + QLatin1String(shot));
    EXPECT_FALSE(waitForLine("local file line ", 0).isEmpty()) << qPrintable(seen());

    // Every file of both folders is on the drive, byte for byte (the drive
    // keeps them under names of its own), and nothing else.
    const QString marker = QStringLiteral("/home/nobody/");
    QMap<QString, QByteArray> source = hashes(docs, marker);
    source.insert(hashes(photos, marker));
    ASSERT_EQ(source.size(), 26);
    QList<QByteArray> expected = source.values(), stored;
    for (const QString &path : filesBelow(mDrive->path + "/SolvaneLocal/alice"))
        if (!path.endsWith(QLatin1String("_.chk")))
            stored << program_test::sha256Of(path);
    std::sort(expected.begin(), expected.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_TRUE(stored == expected) << stored.size() << " stored";
    // The drive's index has a row per stored file.
    Database db(mDrive->path + QStringLiteral("/.SolvaneCatalogue/alice/alice.hvenc"));
    ASSERT_TRUE(db.open());
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile"));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.longLongIntForColumnIndex(0), 26);
    rows.close();

    // The summary's counts are the completion frame's.
    const QList<QJsonObject> done = completions();
    ASSERT_EQ(done.size(), 1) << qPrintable(programTrace().right(3000));
    const QJsonObject data = done.first().value("operationData").toObject();
    EXPECT_EQ(data.value("completionStatus").toInt(), 0);
    const QJsonObject stats = data.value("statsData").toObject();
    const auto count = [&](const char *key) { return QString::number(stats.value(QLatin1String(key)).toVariant().toLongLong()); };
    const QString text = summary.mid(14).replace("\\n", "\n");
    EXPECT_EQ(count("fileCountConsideredForEngine"), "26");
    EXPECT_TRUE(text.contains("Files considered for backup: 26 \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Files already present in your device: " + count("fileCountSyncForEngine") + " \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Files backed up now: " + count("fileCountSuccessForEngine") + ", Size: ")) << qPrintable(text);

    // The run's end measures the drive again: the daemon reads its index,
    // leaves the figure in the account's usage file (the user's own) and
    // the line shows it.
    qint64 bytes = 0;
    for (const QString &path : filesBelow(docs) + filesBelow(photos))
        bytes += QFileInfo(path).size();
    EXPECT_TRUE(expectLine("local space " + LocalUsedSpace::textFor(bytes), 120000));
    const QString usage = mHome + "/.local/share/Solvane/Accounts/alice/LocalDriveUsedSpace.plist";
    QFile usageFile(usage);
    ASSERT_TRUE(usageFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(usageFile.readAll(), QByteArray::number(bytes));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(usage).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    command("shot local-space.png");
    ASSERT_TRUE(expectLine("saved local-space.png"));
    keepScreenshot("local-space.png", "program-local-space.png");
    // Backup Now made the run's session-logs folder where the account has
    // one.
    const QString sessionLogs = mHome + "/.local/share/Solvane/SessionLogsNew";
    EXPECT_TRUE(!QFileInfo(sessionLogs).isDir() || QFileInfo(sessionLogs + "/Backup").isDir());

    // The tab's buttons open the pages their titles name: Schedule with
    // its way back here, Restore on the drive, Settings.
    command("click localScheduleButton");
    ASSERT_TRUE(expectLine("clicked localScheduleButton"));
    command("shown schedulerPage");
    EXPECT_TRUE(expectLine("shown schedulerPage yes"));
    command("shown mBackToLocalBackupButton");
    EXPECT_TRUE(expectLine("shown mBackToLocalBackupButton yes"));
    command("click mBackToLocalBackupButton");
    ASSERT_TRUE(expectLine("clicked mBackToLocalBackupButton"));
    command("click localRestoreButton");
    ASSERT_TRUE(expectLine("clicked localRestoreButton"));
    command("shown restorePage");
    EXPECT_TRUE(expectLine("shown restorePage yes"));
    command("checked secondRadioBtn");
    EXPECT_TRUE(expectLine("checked secondRadioBtn yes"));
    command("tab Backup");
    ASSERT_EQ(waitForLine("tab Backup", 10000), "tab Backup") << qPrintable(seen());
    command("click localSettingsButton");
    ASSERT_TRUE(expectLine("clicked localSettingsButton"));
    command("shown settingsPage");
    EXPECT_TRUE(expectLine("shown settingsPage yes"));

    // The pane's expand button hands the tab to the online pane, enlarged.
    command("tab Backup");
    ASSERT_EQ(waitForLine("tab Backup", 10000, 2), "tab Backup") << qPrintable(seen());
    command("click localExpandButton");
    ASSERT_TRUE(expectLine("clicked localExpandButton"));
    command("checked backupTypeOnline");
    EXPECT_TRUE(expectLine("checked backupTypeOnline yes"));
    EXPECT_EQ(PropertyList::readDictionary(mHome + "/.local/share/Solvane/Accounts/alice/ExpandCollapse.plist")
                  .value("IsExpanded"),
              QVariant("YES"));
}

// Files the run could not read are named in the summary with their reason,
// as an online run's summary names them; the drive's figure follows the
// run (the files it did store).
TEST_F(LocalProgramEndToEnd, FilesThatFailedAreNamedInTheSummary)
{
    const QString docs = mHome + "/docs";
    writeFiles(docs, 4, 3000);
    const QStringList locked{docs + "/locked-1.txt", docs + "/locked-2.txt"};
    for (const QString &path : locked) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(500, 'l'));
    }
    prepare({docs});
    // Unreadable for their owner too: the copy, run as the user, is refused.
    for (const QString &path : locked)
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    command("press Backup Now");
    const QString summary = waitForLine("local summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    const QString text = summary.mid(14).replace("\\n", "\n");
    // The summary's own lines first, then the files by name.
    EXPECT_TRUE(text.startsWith("Start Time: ")) << qPrintable(text);
    EXPECT_TRUE(text.contains("\n\n2 files could not be backed up.\n") || text.contains("\n\n2 files were skipped.\n"))
        << qPrintable(text);
    for (const QString &path : locked)
        EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(path) + " \\([A-Z][^)]+\\)").match(text).hasMatch())
            << qPrintable(path) << "\n" << qPrintable(text);
    command("shot local-failed-summary.png");
    ASSERT_TRUE(expectLine("saved local-failed-summary.png"));
    keepScreenshot("local-summary.png", "program-local-failed-summary-panel.png");
    keepScreenshot("local-failed-summary.png", "program-local-failed-summary.png");
    qint64 bytes = 0;
    for (const QString &path : filesBelow(docs))
        if (!locked.contains(path))
            bytes += QFileInfo(path).size();
    EXPECT_TRUE(expectLine("local space " + LocalUsedSpace::textFor(bytes), 120000));
}

// The sign-in builds the destination list and records, for each volume,
// whether the user may write it ("1") or not ("0").
TEST_F(LocalProgramEndToEnd, TheSignInWritesTheDrivePermissions)
{
    const QString locked = mRoot->file(QStringLiteral("/media/nobody/locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    TmpfsDrive lockedDrive(locked);
    if (!lockedDrive.mounted)
        GTEST_SKIP() << "a second tmpfs could not be mounted";
    ::chmod(QFile::encodeName(locked).constData(), 0755);   // root's: nobody may not write it
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen()) << "\n" << programTrace().right(3000).toStdString();
    const QString file = mHome + "/.local/share/Solvane/DrivePermissions.plist";
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(file); }, 30000)) << qPrintable(programTrace().right(3000));
    const QVariantMap permissions = PropertyList::readDictionary(file);
    EXPECT_EQ(permissions.value("drive"), QVariant(QStringLiteral("1"))) << qPrintable(permissions.keys().join(','));
    EXPECT_EQ(permissions.value("locked"), QVariant(QStringLiteral("0"))) << qPrintable(permissions.keys().join(','));
    EXPECT_EQ(ownerOf(file), kNobody);
    lockedDrive.pull();
}

// One folder ticked, the only one the home folder shows (its other items
// are hidden): the window saves that folder, not the home folder or the
// folders above it, and the backup takes its files.
TEST_F(LocalProgramEndToEnd, ASingleTickedFolderIsBackedUp)
{
    const QString docs = mHome + "/docs";
    writeFiles(docs, 3, 1000);
    QFile(mHome + "/.profile").open(QIODevice::WriteOnly);
    prepare({docs});
    const QString said = QStringLiteral("Local selection window chose: ");
    const auto chosen = [&] {
        const QStringList lines = programTrace().split(u'\n').filter(said);
        return lines.isEmpty() ? QString() : lines.last().mid(lines.last().indexOf(said) + said.size()).trimmed();
    };
    EXPECT_TRUE(waitFor([&] { return !chosen().isEmpty(); }, 20000)) << qPrintable(programTrace().right(3000));
    EXPECT_EQ(chosen(), docs);
    command("press Backup Now");
    const QString summary = waitForLine("local summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(summary.contains("Files considered for backup: 3 ")) << qPrintable(summary);
    QStringList stored;
    for (const QString &path : filesBelow(mDrive->path + "/SolvaneLocal/alice"))
        if (!path.endsWith(QLatin1String("_.chk")))
            stored << path;
    EXPECT_EQ(stored.size(), 3) << qPrintable(stored.join('\n'));
}

// "Change..." opened again shows the saved set ticked and the home folder
// as it is now, so a Save with nothing touched keeps the set as it was.
TEST_F(LocalProgramEndToEnd, TheSelectionWindowOpenedAgainShowsTheSavedSetAndKeepsItOnSave)
{
    const QString docs = mHome + "/docs", photos = mHome + "/photos";
    writeFiles(docs, 2, 1000);
    writeFiles(photos, 2, 1000);
    prepare({docs, photos});
    const QString set = mHome + "/.local/share/Solvane/Accounts/alice/LocalBackupset.plist";
    const auto saved = [&] { return PropertyList::readFile(set).toStringList(); };
    const QStringList both{docs, photos};
    ASSERT_TRUE(waitFor([&] { return saved() == both; }, 20000))
        << qPrintable(saved().join(", ")) << "\n" << qPrintable(programTrace().right(3000));
    // An item put in the home folder since the window was last open.
    QDir().mkpath(mHome + "/later");
    chownAll(mHome + "/later", kNobody, mGid);

    command("press Change...");
    ASSERT_EQ(waitForLine("pressed Change...", 30000, 2), "pressed Change...") << qPrintable(seen());
    for (const QString &folder : {docs, photos}) {
        command("lstates " + folder);
        const QString states = waitForLine("states " + folder + " ", 60000);
        EXPECT_TRUE(states.endsWith(" checked")) << qPrintable(states) << "\n" << qPrintable(seen());
    }
    command("lstates " + mHome + "/later");
    const QString later = waitForLine("states " + mHome + "/later ", 60000);
    EXPECT_TRUE(later.endsWith(" unchecked")) << qPrintable(seen());
    command("wshot localSelectionWindow local-set-again.png");
    ASSERT_TRUE(expectLine("saved local-set-again.png"));
    keepScreenshot("local-set-again.png", "program-local-set-again.png");

    command("click localSelectionSave");
    ASSERT_EQ(waitForLine("clicked localSelectionSave", 30000, 2), "clicked localSelectionSave") << qPrintable(seen());
    const QString said = QStringLiteral("Local selection window chose: ");
    EXPECT_TRUE(waitFor([&] { return programTrace().count(said) >= 2; }, 20000)) << qPrintable(programTrace().right(3000));
    EXPECT_EQ(saved(), both) << qPrintable(programTrace().right(3000));
}

TEST_F(LocalProgramEndToEnd, ADrivePulledDuringARunEndsItWithTheEjectedSentence)
{
    const QString big = mHome + "/big", more = mHome + "/more";
    writeFiles(big, 400, 200000);
    writeFiles(more, 4, 1000);
    prepare({big, more}, true);
    keepScreenshot("local-destination.png", "program-local-destination.png");
    command("press Backup Now");
    ASSERT_FALSE(waitForLine("local busy", 60000).isEmpty()) << qPrintable(seen());
    ASSERT_FALSE(waitForLine("local file line ", 120000).isEmpty()) << qPrintable(seen());
    mDrive->pull();
    const QString summary = waitForLine("local summary ", 120000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(summary.contains("Backup failed since the selected disk for local backup was ejected."))
        << qPrintable(summary);
    EXPECT_FALSE(waitForLine("local drives drive (ejected)", 20000).isEmpty()) << qPrintable(seen());
    command("shot local-ejected.png");
    ASSERT_TRUE(expectLine("saved local-ejected.png"));
    keepScreenshot("local-summary.png", "program-local-ejected-summary.png");
    keepScreenshot("local-ejected.png", "program-local-ejected.png");

    // Back again: offered plain.
    mountDrive();
    ASSERT_TRUE(mDrive->mounted);
    const auto lastMenu = [&] {
        const QStringList menus = driverLines().filter(QRegularExpression("^local drives "));
        return menus.isEmpty() ? QString() : menus.last();
    };
    EXPECT_TRUE(waitFor([&] { return lastMenu() == "local drives drive"; }, 20000))
        << qPrintable(seen());
}

// A running local backup seen from another tab: the sidebar's box shows it
// and a click on the box opens the local pane with its progress; the
// computer name waits for the run's end. Held by its Pause meanwhile, so
// that it cannot end first.
TEST_F(LocalProgramEndToEnd, ARunningLocalBackupHasTheSidebarBoxThatBringsItsPaneBack)
{
    startALongRun();
    if (HasFatalFailure())
        return;
    command("press Pause");
    ASSERT_FALSE(waitForLine("pressed Pause", 20000).isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(computerNameOnSettings(1).endsWith(" (disabled)")) << qPrintable(seen());
    command("tab Restore");
    ASSERT_FALSE(waitForLine("tab Restore", 10000).isEmpty()) << qPrintable(seen());
    command("text backupMiniBox");
    EXPECT_TRUE(waitForLine("text backupMiniBox ", 20000).startsWith("text backupMiniBox Backup in progress")) << qPrintable(seen());
    command("shot local-mini-box.png");
    ASSERT_FALSE(waitForLine("saved local-mini-box.png", 20000).isEmpty()) << qPrintable(seen());
    command("click backupMiniBox");
    ASSERT_FALSE(waitForLine("clicked backupMiniBox", 20000).isEmpty()) << qPrintable(seen());
    // The local pane in front again, its progress box shown.
    EXPECT_FALSE(waitForLine("local busy", 20000, 2).isEmpty()) << qPrintable(seen());
    command("shot local-progress-back.png");
    ASSERT_FALSE(waitForLine("saved local-progress-back.png", 20000).isEmpty()) << qPrintable(seen());
    // Change can be pressed during the run and says why the set stays.
    command("press Change...");
    EXPECT_TRUE(expectLine("alert " + LocalSetActions::inProgressText()));
    EXPECT_TRUE(expectLine("answered OK"));
    command("shown localSelectionWindow");
    EXPECT_TRUE(expectLine("shown localSelectionWindow no"));
    command("press Resume");
    command("press Stop");
    EXPECT_FALSE(waitForLine("local idle", 120000, 2).isEmpty()) << qPrintable(seen());
    keepScreenshot("local-mini-box.png", "program-local-mini-box.png");
    keepScreenshot("local-progress-back.png", "program-local-progress-back.png");
}

// Leaving the account while a long local backup runs, by the account
// menu's Disconnect or its sign-in as a different user (Yes to either's
// question): the run gets the stop its kind answers to, ends before its
// last file, and nothing more is stored after its end.
class LocalLeaveEndToEnd : public LocalProgramEndToEnd {
protected:
    int localRuns() const
    {
        int n = 0;
        const QString jobsFile = mRoot->file(QStringLiteral("/var/lib/solvane/CurrentJobs.plist"));
        for (const QVariant &job : PropertyList::readDictionary(jobsFile).value("alice").toList())
            n += job.toMap().value("operationType").toInt() == int(CoreOperationType::LocalBackup) ? 1 : 0;
        return n;
    }
    void leaveDuringALongRun(const QString &entry, const QString &question)
    {
        startALongRun();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitFor([&] { return localRuns() == 1; }, 20000));
        command("account " + entry);
        ASSERT_FALSE(waitForLine("account " + entry, 20000).isEmpty()) << qPrintable(seen());
        command("answer " + question + " Yes");
        ASSERT_TRUE(waitFor([&] { return programTrace().contains("Logout of alice sent to the daemon"); }, 30000))
            << qPrintable(seen()) << qPrintable(programTrace().right(3000));
        EXPECT_TRUE(programTrace().contains("Stop of LocalBackupOp of alice sent to the daemon: yes"))
            << qPrintable(programTrace().right(3000));
        // The daemon's run ends, cancelled, well before its 400 files.
        ASSERT_TRUE(waitFor([&] { return localRuns() == 0; }, 120000)) << qPrintable(daemonTrace().right(3000));
        EXPECT_FALSE(daemonTrace().contains("no such job runs there")) << qPrintable(daemonTrace().right(3000));
        EXPECT_TRUE(interactiveTrace().contains("Operation Cancelled")) << qPrintable(interactiveTrace().right(3000));
        const QString drive = mDrive->path + "/SolvaneLocal/alice";
        const int atEnd = storedFilesBelow(drive);
        EXPECT_LT(atEnd, 400);
        // Ended, the run stores nothing more: the drive holds the same files
        // once the window has answered a later command.
        command("shot local-left.png");
        ASSERT_FALSE(waitForLine("saved local-left.png", 20000).isEmpty()) << qPrintable(seen());
        EXPECT_EQ(storedFilesBelow(drive), atEnd);
    }
};

TEST_F(LocalLeaveEndToEnd, DisconnectStopsTheRunningLocalBackup)
{
    leaveDuringALongRun("DisconnectAccount", "disconnectQuestion");
}

TEST_F(LocalLeaveEndToEnd, SigningInAsADifferentUserStopsTheRunningLocalBackup)
{
    leaveDuringALongRun("loginAsDifferentUser", "differentUserQuestion");
}

// A local backup the window did not start reaches it as the older kind of
// progress ("Progress" frames of "IntLocalBackup", as the daemon reports
// its runner's runs): the pane follows it from "Start" to "Success", ends
// it with the summary from the frames' figures and drops the job from the
// program's list.
TEST_F(LocalProgramEndToEnd, ARunReportedByTheOlderKindOfProgressIsFollowedAndSummarised)
{
    const QString docs = mHome + "/docs";
    writeFiles(docs, 4, 3000);
    prepare({docs});
    Channel channel(daemonPort());
    ASSERT_TRUE(channel.connected());
    channel.send("BackupRestore", QJsonObject{{"JobType", "IntLocalBackup"}, {"State", "Start"}, {"UserName", "alice"},
                                              {"Profile", "nobody"}, {"mpcName", "mpc"}, {"DriveName", mDrive->path},
                                              {"isFat32", false}, {"isWifiDevice", false}});
    ASSERT_TRUE(expectLine("local busy", 60000));
    // The Restore tab in view for the run's end.
    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
    const QString summary = waitForLine("local summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    // Files were backed up: the Restore tab points at its Refresh button.
    command("shown mImgViewRefreshGuide");
    EXPECT_EQ(waitForLine("shown mImgViewRefreshGuide", 10000), "shown mImgViewRefreshGuide yes") << qPrintable(seen());
    const QString text = summary.mid(14).replace("\\n", "\n");
    EXPECT_TRUE(text.startsWith("Start Time: ")) << qPrintable(text);
    EXPECT_TRUE(text.contains(" \nEnd  Time: ")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Files considered for backup: 4 \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Files already present in your device: 0 \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Files backed up now: 4, Size: " + HVUtility::formatedFileSizeAsString(4 * 3000)))
        << qPrintable(text);
    EXPECT_FALSE(text.contains("failed")) << qPrintable(text);
    EXPECT_TRUE(expectLine("local idle"));
    EXPECT_TRUE(programTrace().contains(
        QRegularExpression("Removing Job From Client After completion IntLocalBackup, Current core operation at cleint end *\n")))
        << qPrintable(programTrace().right(3000));
    // The drive is measured again once the daemon has settled it.
    const qsizetype measured = driverLines().filter(QRegularExpression("^local space ")).size();
    EXPECT_TRUE(waitFor([&] { return driverLines().filter(QRegularExpression("^local space ")).size() > measured; }, 120000))
        << qPrintable(seen());
    for (const char *shot : {"local-summary.png", "local-summary-window.png"}) {
        EXPECT_TRUE(waitFor([&] { return !QImage(mShots + u'/' + QLatin1String(shot)).isNull(); }, 20000)) << shot;
        keepScreenshot(QString::fromLatin1(shot), QStringLiteral("program-older-") + QLatin1String(shot));
    }
    EXPECT_EQ(storedFilesBelow(mDrive->path + "/SolvaneLocal/alice"), 4);
}

// The Restore tab's local source: after a local backup, the tab switched to
// the drive lists the drive's catalogue (the computer's folder at the top),
// a ticked file comes back from the drive byte for byte through the
// daemon's local restore, and the search field, which now searches the
// drive, finds the file and restores it from its result row.
TEST_F(LocalProgramEndToEnd, TheRestoreTabListsRestoresAndSearchesTheLocalDrive)
{
    const QString docs = mHome + "/docs", more = mHome + "/more";
    writeFiles(docs, 3, 1000);
    writeFiles(more, 2, 1000);
    {
        QFile needle(docs + "/needle local.txt");
        ASSERT_TRUE(needle.open(QIODevice::WriteOnly));
        needle.write("found on the drive\n");
    }
    const QByteArray needleHash = program_test::sha256Of(docs + "/needle local.txt");
    prepare({docs, more});
    EXPECT_TRUE(waitFor([&] { return programTrace().contains("Local backup destination changed to "); }, 20000))
        << qPrintable(programTrace().right(3000));
    // The Restore tab started afresh for the new destination.
    EXPECT_TRUE(programTrace().contains("Restore view initialised for the destination " + mDrive->path))
        << qPrintable(programTrace().right(3000));
    command("text mBackupPathBtn");
    ASSERT_FALSE(waitForLine("text mBackupPathBtn ", 20000).isEmpty());
    command("press Backup Now");
    const QString backedUp = waitForLine("local summary ", 170000);
    ASSERT_TRUE(backedUp.contains("Files backed up now: 6,")) << qPrintable(seen()) << qPrintable(daemonTrace().right(6000));
    ASSERT_TRUE(driveMeasuredAfterTheBackup());

    // The docs folder as the drive's catalogue names it ("/<computer>/.../docs/").
    const QString stored = storedDocs(mDrive->path + QStringLiteral("/.SolvaneCatalogue/alice/alice.hvenc"));
    ASSERT_TRUE(stored.endsWith(QLatin1String("/docs/"))) << qPrintable(stored);
    const QString row = stored.mid(1) + QStringLiteral("needle local.txt");

    // The account's files have versions, the drive's copies none.
    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
    command("headers mOutlineView");
    const QString online = waitForLine("headers mOutlineView", 10000);
    EXPECT_TRUE(online.endsWith(" | Version")) << qPrintable(online);
    showTheDriveOnTheRestoreTab();
    command("headers mOutlineView");
    const QString local = waitForLine("headers mOutlineView", 10000, 2);
    EXPECT_FALSE(local.contains("Version")) << qPrintable(local);
    EXPECT_TRUE(local.contains("Local Device: [drive]")) << qPrintable(local);
    // The source buttons answer the accessible Toggle action as a click.
    command("toggle radioBtn");
    ASSERT_TRUE(expectLine("toggled radioBtn"));
    command("headers mOutlineView");
    EXPECT_TRUE(waitForLine("headers mOutlineView", 10000, 3).contains("My Account")) << qPrintable(seen());
    command("toggle secondRadioBtn");
    ASSERT_TRUE(expectLine("toggled secondRadioBtn"));
    command("headers mOutlineView");
    EXPECT_TRUE(waitForLine("headers mOutlineView", 10000, 4).contains("Local Device: [drive]")) << qPrintable(seen());
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(waitFor([&] { return programTrace().contains("Restore source: Local Device: [" + mDrive->path + "]"); }, 20000))
        << qPrintable(programTrace().right(3000));
    command("rtick " + row);
    ASSERT_EQ(waitForLine("rticked ", 150000), "rticked " + row + " checked")
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("shot restore-local.png");
    ASSERT_TRUE(expectLine("saved restore-local.png"));
    keepScreenshot("restore-local.png", "program-restore-local.png");
    // A folder's size comes from the drive's catalogue.
    command("rmenu " + stored.mid(1).chopped(1) + "|Folder Size");
    EXPECT_EQ(waitForLine("alert Folder Size: ", 30000), "alert Folder Size: 3.02 KB") << qPrintable(seen());
    EXPECT_FALSE(waitForLine("File Count: 4", 10000).isEmpty()) << qPrintable(seen());
    // The drive's set is its own: the account's stays untouched.
    const QString account = mHome + "/.local/share/Solvane/Accounts/alice";
    EXPECT_FALSE(QFileInfo::exists(account + "/RestoreSet.plist"));

    restoreFromDrive(mHome + "/from drive", {{"needle local.txt", needleHash}});

    // Delete with the tab's ticked rows, answered Yes: the file leaves the
    // drive and the restore set, the tree lists the drive again.
    const auto storedFiles = [&] { return storedFilesBelow(mDrive->path + "/SolvaneLocal/alice"); };
    const auto catalogued = [&] { return catalogueFileRows(mDrive->path + QStringLiteral("/.SolvaneCatalogue/alice/alice.hvenc")); };
    const QString other = QString(row).replace(QStringLiteral("needle local.txt"), QStringLiteral("file 0.bin"));
    command("rtick " + row);   // off again: only the other file goes
    ASSERT_FALSE(waitForLine("rticked " + row, 30000, 2).isEmpty()) << qPrintable(seen());
    command("rtick " + other);
    ASSERT_EQ(waitForLine("rticked " + other, 30000), "rticked " + other + " checked") << qPrintable(seen());
    // The drive's usage as the daemon last measured it (it writes the file
    // anew at each measurement).
    const QString usage = account + "/LocalDriveUsedSpace.plist";
    const QDateTime measuredBefore = QFileInfo(usage).lastModified();
    ASSERT_TRUE(measuredBefore.isValid()) << qPrintable(usage);
    const auto mirrorUpdates = [&] { return daemonTrace().count("Updating the listing mirror of alice"); };
    const int updatesBefore = mirrorUpdates();
    command("press Delete");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 20000).isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(waitFor([&] { return storedFiles() == 5 && catalogued() == 5; }, 60000))
        << storedFiles() << " " << catalogued() << qPrintable(programTrace().right(3000));
    // The daemon is asked to bring the account's listing up to date (the
    // request waits in the file until its poll takes it), and the local
    // pane measures the drive again.
    const QString requests = mHome + "/.local/share/Solvane/BG.plist";
    EXPECT_TRUE(waitFor([&] {
        const QVariantMap queued = PropertyList::readDictionary(requests);
        return queued.value("alice").toMap().value("OpCode").toString() == "bckp" || mirrorUpdates() > updatesBefore;
    }, 90000)) << qPrintable(daemonTrace().right(3000));
    EXPECT_TRUE(waitFor([&] { return QFileInfo(usage).lastModified() > measuredBefore; }, 60000)) << qPrintable(seen());
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(account + "/LocalRestoreSet.plist"); }, 20000))
        << qPrintable(seen());

    // A folder's "Search" from its row menu: the files below it, found in
    // the drive's catalogue on the search page.
    command("rmenu " + stored.mid(1).chopped(1) + "|Search");
    const QString inFolder = waitForLine("trash listed ", 60000);
    EXPECT_TRUE(inFolder.endsWith(" found") && !inFolder.contains("not found"))
        << qPrintable(inFolder) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("trtick " + stored + "needle local.txt");
    EXPECT_EQ(waitForLine("trticked ", 10000), "trticked " + stored + "needle local.txt checked") << qPrintable(seen());
    const QString outside = QString(stored).replace(QStringLiteral("/docs/"), QStringLiteral("/more/")) + "file 0.bin";
    command("trtick " + outside);
    EXPECT_FALSE(waitForLine("trash row not found " + outside, 10000).isEmpty()) << qPrintable(seen());

    // The search field follows the source: the drive's catalogue is asked.
    command("search needle");
    EXPECT_EQ(waitForLine("searched ", 10000), "searched needle in Search your local disk") << qPrintable(seen());
    const QString listed = waitForLine("trash listed ", 60000, 2);
    command("shot search-local.png");
    ASSERT_TRUE(expectLine("saved search-local.png"));
    keepScreenshot("search-local.png", "program-search-local.png");
    ASSERT_EQ(listed, "trash listed 1 item found") << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    // The drive's catalogue keeps no versions and no share links; the
    // results name the drive they came from.
    command("headers mTrashTableView");
    EXPECT_EQ(waitForLine("headers mTrashTableView", 10000), "headers mTrashTableView Name | Size | Modified date");
    command("shown mShareButton");
    EXPECT_EQ(waitForLine("shown mShareButton", 10000), "shown mShareButton no");
    command("text mBackupPathLabel");
    EXPECT_EQ(waitForLine("text mBackupPathLabel", 10000), "text mBackupPathLabel [Location: " + mDrive->path + "]");

    // Its row restores from the drive: a local search restore.
    const QString found = stored + QStringLiteral("needle local.txt");
    const QString again = mHome + "/found on drive";
    QDir().mkpath(again);
    chownAll(again, kNobody, mGid);
    command("trtick " + found);
    ASSERT_EQ(waitForLine("trticked ", 10000, 2), "trticked " + found + " checked") << qPrintable(seen());
    command("press Change...");
    command("choose " + again);
    ASSERT_FALSE(waitForLine("chose ", 20000, 2).isEmpty()) << qPrintable(seen());
    command("press Restore Now");
    ASSERT_FALSE(waitForLine("restore summary ", 170000, 2).isEmpty()) << qPrintable(seen())
                                                                       << qPrintable(programTrace().right(4000));
    EXPECT_EQ(coreOperationRequestsHeard().last().first, (QList<int>{3, 11, 0})) << qPrintable(coreOperationRequestsHeard().last().second);
    QMap<QString, QByteArray> second;
    for (const QString &path : filesBelow(again))
        second.insert(QFileInfo(path).fileName(), program_test::sha256Of(path));
    EXPECT_EQ(second, (QMap<QString, QByteArray>{{"needle local.txt", needleHash}}));
    command("close restore summary");
    ASSERT_FALSE(waitForLine("closed restore summary", 10000, 2).isEmpty());

    // The service refuses the drive's delete: the user reads why, as every
    // delete words it, and the drive and its catalogue keep the file.
    const int before = storedFiles();
    {
        QFile faults(store() + "/faults.json");
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"([{"text": "svvorn error: account is under maintenance", "fail": true, "match": "--portable"}])");
    }
    chownAll(store(), kNobody, mGid);
    command("trmenu " + found + "|Delete");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 20000).isEmpty()) << qPrintable(seen());
    const QString refused = QStringLiteral("Your account is under maintenance. Try later.");
    // The page's status line, read until the delete has ended (a notice
    // stays for some seconds).
    int asked = 0;
    EXPECT_TRUE(waitFor([&] {
        command("text noItemSelectedLbl");
        return waitForLine("text noItemSelectedLbl", 10000, ++asked).endsWith(refused);
    }, 90000)) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_EQ(storedFiles(), before);
    EXPECT_EQ(catalogued(), 5);

    // The row's delete again, answered Yes: the file leaves the drive and
    // its catalogue, the row the table.
    command("trmenu " + found + "|Delete");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 20000, 2).isEmpty()) << qPrintable(seen());
    EXPECT_FALSE(waitForLine("trash listed 1 item deleted", 60000).isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(waitFor([&] { return storedFiles() == before - 1; }, 30000)) << storedFiles() << " of " << before;
    EXPECT_TRUE(waitFor([&] { return catalogued() == 4; }, 30000)) << qPrintable(daemonTrace().right(3000));

    // Re-index from a row's menu, answered Yes: the catalogue is rebuilt
    // from what the drive stores, the marker goes, and the daemon opens
    // the rebuilt catalogue anew.
    command("rmenu " + stored.mid(1).chopped(1) + "|Re-index");
    ASSERT_FALSE(waitForLine("alert This operation will rearrange and verify", 20000).isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(waitFor([&] { return daemonTrace().contains("LocalReIndexing: the connection to the local catalogue "); }, 90000))
        << qPrintable(programTrace().right(3000)) << qPrintable(daemonTrace().right(2000));
    EXPECT_FALSE(QFileInfo::exists(mHome + "/.local/share/Solvane/ReIndexingStatus.plist"));
    EXPECT_EQ(catalogued(), storedFiles());

    // Each of the three deletes has a session log of its own, titled as a
    // delete on the drive and naming it; the refused one says why.
    const QString deletes = mHome + "/.local/share/Solvane/SessionLogsNew/Delete";
    const QStringList logs = QDir(deletes).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(logs.size(), 3) << qPrintable(logs.join(", "));
    int refusedLogs = 0;
    for (const QString &name : logs) {
        EXPECT_TRUE(QRegularExpression("^\\d\\d-\\d\\d-\\d{4}-\\d\\d-\\d\\d-\\d\\d(_\\d+)?$").match(name).hasMatch()) << qPrintable(name);
        QFile f(deletes + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(text.contains("\nLocal Delete Operation \nUsername: alice \nDelete From: " + mDrive->path + " \nStart Time: "))
            << qPrintable(text);
        refusedLogs += text.contains("Delete operation failed with error: " + refused) ? 1 : 0;
    }
    EXPECT_EQ(refusedLogs, 1);
}

// An online backup marks an operation active in the shell while it runs:
// the Restore tab's "Re-index" of the drive stays off while the backup
// runs (held by its Pause, so that it cannot end meanwhile) and is offered
// again once the backup has ended (here, stopped).
// A drive file with an earlier version on the drive: the drive's search
// finds it, its Version History lists both versions from the drive, and the
// earlier one, chosen there, is restored from the drive by the daemon (a
// local version restore) into the chosen folder. The daemon's own drive
// backups keep no versions (they pass "--no-versions"); the second version
// is written the way the application-side engine's disk backup leaves it:
// the utility's upload without that flag, and the catalogue's row told.
TEST_F(LocalProgramEndToEnd, ADriveFilesEarlierVersionIsListedAndRestoredFromTheDrive)
{
    const QString docs = mHome + "/docs";
    QDir().mkpath(docs);
    const auto write = [&](const QByteArray &content) {
        QFile needle(docs + "/needle.txt");
        ASSERT_TRUE(needle.open(QIODevice::WriteOnly | QIODevice::Truncate));
        needle.write(content);
    };
    const QByteArray first = "the first needle\n";
    write(first);
    prepare({docs});
    command("press Backup Now");
    ASSERT_FALSE(waitForLine("local summary ", 170000).isEmpty()) << qPrintable(seen()) << qPrintable(daemonTrace().right(4000));
    ASSERT_TRUE(driveMeasuredAfterTheBackup());
    const QString catalogue = mDrive->path + QStringLiteral("/.SolvaneCatalogue/alice/alice.hvenc");
    const QString stored = storedDocs(catalogue);
    ASSERT_TRUE(stored.endsWith(QLatin1String("/docs/"))) << qPrintable(stored);
    const QString machine = mDrive->path + "/SolvaneLocal/alice/" + stored.section(u'/', 1, 1);
    ASSERT_TRUE(QFileInfo(machine).isDir()) << qPrintable(machine);

    write("the second, longer needle\n");
    const QString list = mRoot->writeFile(QStringLiteral("/tmp/second-upload"), (docs + "/needle.txt").toUtf8());
    const StandinDriveUpload upload = uploadToDrive(QStringLiteral(SVVORN_STANDIN), machine, list);
    ASSERT_TRUE(upload.out.contains("file_ver=\"2\"")) << upload.err.toStdString();
    {
        Database db(catalogue);
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("UPDATE hvfile SET FILE_OR_FOLDER = 2, FILE_SIZE = 26 WHERE NAME = ?"),
                                     {QStringLiteral("'needle.txt'")}));
        db.close();
    }

    showTheDriveOnTheRestoreTab();
    EXPECT_TRUE(waitFor([&] { return programTrace().contains("Restore source: Local Device: [" + mDrive->path + "]"); }, 20000))
        << qPrintable(programTrace().right(3000));
    command("search needle");
    ASSERT_FALSE(waitForLine("trash listed ", 60000).isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("trmenu " + stored + "needle.txt|Version History");
    ASSERT_FALSE(waitForLine("picked Version History", 20000).isEmpty()) << qPrintable(seen());
    ASSERT_EQ(waitForLine("versions listed ", 60000), "versions listed 2") << qPrintable(seen())
                                                                           << qPrintable(programTrace().right(3000));
    command("shot search-local-versions.png");
    ASSERT_TRUE(expectLine("saved search-local-versions.png"));
    keepScreenshot("search-local-versions.png", "program-search-local-versions.png");

    const QString target = mHome + "/earlier needle";
    ASSERT_TRUE(startVersionRestoreInto(target, 1)) << qPrintable(seen());
    const auto restoredHash = [&] {
        for (const QString &path : filesBelow(target))
            if (QFileInfo(path).fileName() == QLatin1String("needle.txt"))
                return program_test::sha256Of(path);
        return QByteArray();
    };
    const QByteArray expected = QCryptographicHash::hash(first, QCryptographicHash::Sha256).toHex();
    ASSERT_TRUE(waitFor([&] { return restoredHash() == expected; }, 120000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000)) << qPrintable(daemonTrace().right(4000));
    // A version restore from the drive: local, detailed type 6.
    EXPECT_EQ(coreOperationRequestsHeard().last().first, (QList<int>{3, 6, 0}));
}

class LocalProgramWithSlowLink : public LocalProgramEndToEnd {
protected:
    // The utility's link at 1 MiB/s an engine: the online backup of the
    // big folder lasts some 25 s, time enough to pause it.
    void SetUp() override
    {
        mDaemonLinkRate = 1024 * 1024;
        LocalProgramEndToEnd::SetUp();
    }
};

TEST_F(LocalProgramWithSlowLink, AnOnlineBackupKeepsTheDrivesReIndexOffUntilItEnds)
{
    const QString docs = mHome + "/docs", big = mHome + "/big";
    writeFiles(docs, 3, 1000);
    writeFiles(big, 1000, 100000);
    prepare({docs});
    command("press Backup Now");
    ASSERT_FALSE(waitForLine("local summary ", 170000).isEmpty()) << qPrintable(seen()) << qPrintable(daemonTrace().right(6000));
    ASSERT_TRUE(driveMeasuredAfterTheBackup());
    const QString stored = storedDocs(mDrive->path + QStringLiteral("/.SolvaneCatalogue/alice/alice.hvenc"));
    ASSERT_TRUE(stored.endsWith(QLatin1String("/docs/"))) << qPrintable(stored);
    const QString folder = stored.mid(1).chopped(1);
    showTheDriveOnTheRestoreTab();
    if (HasFatalFailure())
        return;
    command("rtick " + stored.mid(1) + "file 0.bin");
    ASSERT_FALSE(waitForLine("rticked ", 150000).isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));

    // The online backup of the big folder, held by its Pause once it shows
    // its file line: the utility's throttle file holds "-1".
    command("tab Backup");
    ASSERT_FALSE(waitForLine("tab Backup", 20000).isEmpty()) << qPrintable(seen());
    command("click backupTypeOnline");
    ASSERT_TRUE(expectLine("clicked backupTypeOnline"));
    command("tick " + big);
    ASSERT_EQ(waitForLine("ticked " + big, 60000), "ticked " + big + " checked") << qPrintable(seen());
    command("press Backup Now");
    ASSERT_FALSE(waitForLine("file line ", 120000).isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("press Pause");
    const QString throttle = mRoot->file(QStringLiteral("/var/lib/solvane/core-runs/nobody/alice/Backup/HVThrottle"));
    const auto throttleText = [&] {
        QFile f(throttle);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    };
    ASSERT_TRUE(waitFor([&] { return throttleText() == QLatin1String("-1"); }, 60000))
        << qPrintable(throttleText()) << qPrintable(seen());

    command("tab Restore");
    ASSERT_FALSE(waitForLine("tab Restore", 20000, 2).isEmpty()) << qPrintable(seen());
    command("rmenu " + folder + "|Re-index");
    EXPECT_FALSE(waitForLine("no menu item Re-index", 30000).isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(waitForLine("picked Re-index", 0).isEmpty()) << qPrintable(seen());

    // Stopped (right after Resume, as the panel allows): the backup's end
    // clears the mark, and the drive may be re-indexed again.
    command("tab Backup");
    ASSERT_FALSE(waitForLine("tab Backup", 20000, 2).isEmpty()) << qPrintable(seen());
    const int idleBefore = int(driverLines().count(QStringLiteral("pane idle")));
    command("press Resume");
    command("press Stop");
    ASSERT_FALSE(waitForLine("pane idle", 120000, idleBefore + 1).isEmpty()) << qPrintable(seen());
    command("tab Restore");
    ASSERT_FALSE(waitForLine("tab Restore", 20000, 3).isEmpty()) << qPrintable(seen());
    command("rmenu " + folder + "|Re-index");
    EXPECT_FALSE(waitForLine("picked Re-index", 30000).isEmpty()) << qPrintable(seen());
    EXPECT_FALSE(waitForLine("alert This operation will rearrange and verify", 20000).isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(waitFor([&] { return daemonTrace().contains("LocalReIndexing: the connection to the local catalogue "); }, 90000))
        << qPrintable(programTrace().right(3000)) << qPrintable(daemonTrace().right(2000));
}

#if defined(WIFIDAV_STANDIN) && defined(NMCLI_STANDIN)
// A Wi-Fi drive as the local source. The drive found on the network is
// chosen in the destination window; once gio was asked for its share the
// share's volume mounts (the test's tmpfs), is recorded as the Wi-Fi drive
// of the network and chosen, and the gateway is written for the daemon. A
// local backup goes to it; on the Restore tab the drive is the local
// source: with the application's own driver a ticked folder and a ticked
// file are found in the drive's catalogue and come back equal, the key's
// checksums vouching for the run ("--def-local=1"), and the daemon runs no
// restore. A delete then removes a file from the share.
TEST_F(LocalProgramEndToEnd, AWifiDrivesShareIsTheLocalSourceOfTheApplicationsRestore)
{
    useApplicationDrivers();
    const QString mountPoint = mDrive->path;
    mDrive->pull();
    WifiDeviceStandin device(mRoot->file(QStringLiteral("/device")),
                             QStringList{"--friendly-name", "Den Drive", "--ssdp-port", "0"});
    ASSERT_TRUE(device.searchPort());
    const QString deployment = mRoot->file(QStringLiteral("/etc/solvane/settings.plist"));
    QVariantMap settings = PropertyList::readDictionary(deployment);
    settings.insert("WifiDiscoveryAddress", QStringLiteral("127.0.0.1:%1").arg(device.searchPort()));
    ASSERT_TRUE(PropertyList::writeFile(deployment, settings, PropertyList::Format::Xml, 0644));
    wifiThroughLoopback(*mRoot);
    mRoot->makeDir(QStringLiteral("/usr/bin"));
    ASSERT_TRUE(QFile::link(QStringLiteral(NMCLI_STANDIN), mRoot->file(QStringLiteral("/usr/bin/nmcli"))));
    mRoot->makeDir(QStringLiteral("/wifi"));
    ::chmod(QFile::encodeName(mRoot->writeFile(QStringLiteral("/wifi/active"), "Home Network\n")).constData(), 0644);
    const QString gio = mRoot->writeFile(QStringLiteral("/usr/bin/gio"),
                                         "#!/bin/sh\n"
                                         "printf 'Password: '; read p\n"
                                         "printf 'answered' > \"$SOLVANE_ROOT/shots/gio-prompt\"\n");
    ::chmod(QFile::encodeName(gio).constData(), 0755);
    const QString docs = mHome + "/docs", more = mHome + "/more";
    writeFiles(docs, 3, 1000);
    writeFiles(more, 2, 1500);
    chownAll(store(), kNobody, mGid);
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);

    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen());
    ASSERT_TRUE(postLoginStepsDone());
    command("click backupTypeLocal");
    ASSERT_TRUE(expectLine("clicked backupTypeLocal"));
    command("press Change...");
    ASSERT_TRUE(expectLine("pressed Change..."));
    for (const QString &folder : {docs, more}) {
        command("ltick " + folder);
        ASSERT_TRUE(expectLine("lticked " + folder + " checked", 90000)) << qPrintable(programTrace().right(3000));
    }
    command("click localSelectionSave");
    ASSERT_TRUE(expectLine("clicked localSelectionSave"));

    command("ldest Den Drive (Wi-Fi drive)");
    ASSERT_FALSE(waitForLine("chose drive Den Drive (Wi-Fi drive)", 60000).isEmpty()) << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return QFile::exists(mShots + "/gio-prompt"); }, 60000)) << qPrintable(programTrace().right(2000));
    // The share was reached through the Wi-Fi gateway: the daemon's file
    // names it.
    const QString address = mHome + "/.local/share/Solvane/WifiDeviceAddress.txt";
    const auto text = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    EXPECT_TRUE(waitFor([&] { return text(address) == "127.0.0.1"; }, 30000)) << qPrintable(text(address));

    // The share's volume comes: it is the network's Wi-Fi drive, and chosen.
    mDrive = std::make_unique<TmpfsDrive>(mountPoint, kNobody, mGid);
    ASSERT_TRUE(mDrive->mounted);
    ASSERT_TRUE(chownTree(mDrive->path, kNobody, mGid));
    const QString wifiDrives = mHome + "/.local/share/Solvane/WifiDrives.plist";
    EXPECT_TRUE(waitFor([&] {
        const QVariantMap list = PropertyList::readDictionary(wifiDrives);
        return list.value("WifrAruzo").toStringList() == QStringList{"drive"} && list.value("WifiName") == "Home Network";
    }, 30000)) << qPrintable(text(wifiDrives));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains("Local backup destination changed to " + mountPoint); }, 30000))
        << qPrintable(programTrace().right(3000));
    // Nothing on the share yet: the daemon finds no index to measure.
    ASSERT_TRUE(expectLine("local space " + LocalUsedSpace::failedText()));
    command("press Backup Now");
    const QString backedUp = waitForLine("local summary ", 170000);
    ASSERT_TRUE(backedUp.contains("Files backed up now: 5,")) << qPrintable(seen()) << qPrintable(daemonTrace().right(6000));
    ASSERT_TRUE(driveMeasuredAfterTheBackup());
    const QString stored = storedDocs(mDrive->path + QStringLiteral("/.SolvaneCatalogue/alice/alice.hvenc"));
    ASSERT_TRUE(stored.endsWith(QLatin1String("/docs/"))) << qPrintable(stored);
    const QString docsRow = stored.mid(1).chopped(1);
    const QString moreRow = QString(docsRow).chopped(4) + QStringLiteral("more/");

    showTheDriveOnTheRestoreTab();
    if (HasFatalFailure())
        return;
    command("rtick " + docsRow);
    ASSERT_EQ(waitForLine("rticked ", 150000), "rticked " + docsRow + " checked")
        << qPrintable(seen()) << qPrintable(programTrace().right(5000));
    command("rtick " + moreRow + "file 0.bin");
    ASSERT_EQ(waitForLine("rticked " + moreRow, 30000), "rticked " + moreRow + "file 0.bin checked") << qPrintable(seen());
    command("shot restore-wifi.png");
    ASSERT_TRUE(expectLine("saved restore-wifi.png"));
    keepScreenshot("restore-wifi.png", "program-restore-wifi-drive.png");

    const QString target = mHome + "/from wifi";
    QDir().mkpath(target);
    chownAll(target, kNobody, mGid);
    const qsizetype runsBefore = svvornRuns(store()).size();
    const QString summary = restoreInto(target);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(4000));
    for (const auto &heard : coreOperationRequestsHeard())
        EXPECT_NE(heard.first.value(0), 3) << "the daemon ran a restore: " << qPrintable(heard.second);
    // Every file of the folder and the one file, each at its own path.
    QMap<QString, QByteArray> expected;
    for (const QString &path : filesBelow(docs) + QStringList{more + "/file 0.bin"})
        expected.insert(path, program_test::sha256Of(path));
    QMap<QString, QByteArray> restored;
    for (const QString &path : filesBelow(target))
        restored.insert(path.mid(target.size()), program_test::sha256Of(path));
    EXPECT_EQ(restored, expected) << qPrintable(summary);
    // The utility copied from the drive with the key vouched for (the
    // restore's session log may have been uploaded after it).
    const QList<QStringList> runs = svvornRuns(store()).mid(runsBefore);
    const auto copy = std::find_if(runs.rbegin(), runs.rend(), [](const QStringList &run) { return run.contains("--portable"); });
    ASSERT_NE(copy, runs.rend()) << runs.size();
    EXPECT_TRUE(copy->contains("--def-local=1") && copy->contains("--portable-dest=" + mountPoint + "/SolvaneLocal/alice/"))
        << qPrintable(copy->join(' '));
    EXPECT_TRUE(summary.contains("Files restored now: 4") || summary.contains("4 files")) << qPrintable(summary);
    command("close restore summary");
    ASSERT_FALSE(waitForLine("closed restore summary", 10000).isEmpty());

    // Only another file ticked, deleted and answered Yes: it leaves the share.
    command("rtick " + docsRow);
    ASSERT_FALSE(waitForLine("rticked " + docsRow, 30000, 2).isEmpty()) << qPrintable(seen());
    command("rtick " + moreRow + "file 0.bin");
    ASSERT_FALSE(waitForLine("rticked " + moreRow + "file 0.bin", 30000, 2).isEmpty()) << qPrintable(seen());
    command("rtick " + moreRow + "inner/file 1.bin");
    ASSERT_EQ(waitForLine("rticked " + moreRow + "inner/file 1.bin", 150000), "rticked " + moreRow + "inner/file 1.bin checked")
        << qPrintable(seen());
    const auto storedFiles = [&] { return storedFilesBelow(mDrive->path + "/SolvaneLocal/alice"); };
    ASSERT_EQ(storedFiles(), 5);
    command("press Delete");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 20000).isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(waitFor([&] { return storedFiles() == 4; }, 60000)) << storedFiles() << qPrintable(programTrace().right(3000));
}
#endif

// A deduplicating account's local backup lands in its device's catalogue
// (the drive's list names it); on the Restore tab the drive's devices are
// the device menu, this computer's chosen and marked, and its catalogue is
// listed and restored from.
TEST_F(LocalProgramEndToEnd, ADedupAccountListsAndRestoresItsDeviceOnTheDrive)
{
    useDedupAccount();
    const QString docs = mHome + "/docs";
    writeFiles(docs, 2, 500);
    {
        QFile needle(docs + "/needle dedup.txt");
        ASSERT_TRUE(needle.open(QIODevice::WriteOnly));
        needle.write("a device's file\n");
    }
    const QByteArray needleHash = program_test::sha256Of(docs + "/needle dedup.txt");
    prepare({docs});
    command("press Backup Now");
    const QString backedUp = waitForLine("local summary ", 170000);
    ASSERT_TRUE(backedUp.contains("Files backed up now: 3,")) << qPrintable(backedUp) << qPrintable(daemonTrace().right(6000));

    // This computer's device: its catalogue and its entry in the drive's list.
    const QVariantMap device =
        PropertyList::readDictionary(mHome + "/.local/share/Solvane/Accounts/alice/DeviceInfo.plist");
    const QString serverRoot = device.value("server_root").toString();
    ASSERT_FALSE(serverRoot.isEmpty());
    const QString catalogue = mDrive->path + "/.SolvaneCatalogue/LDBNEW/" + serverRoot + "/alice.hvenc";
    ASSERT_TRUE(QFileInfo::exists(catalogue)) << qPrintable(daemonTrace().right(4000));
    const QString list = mDrive->path + "/.SolvaneCatalogue/dbpaths.xml";
    QList<DbPathsFile::Entry> entries = DbPathsFile::read(list);
    ASSERT_FALSE(entries.isEmpty()) << qPrintable(list);
    EXPECT_EQ(entries.last().serverRoot, serverRoot);
    EXPECT_EQ(entries.last().dbPath, "/LDBNEW/" + serverRoot + "/alice.hvenc");
    const QString nickname = entries.last().nickname;
    ASSERT_FALSE(nickname.isEmpty());
    // Another computer's backups on the same drive, before this one's.
    entries.prepend({"rootOther", "oooo", "/LDBNEW/rootOther/alice.hvenc", "Other \"Mac\" & <co>"});
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(DbPathsFile::format(entries));
    }
    const QString stored = storedDocs(catalogue);
    ASSERT_TRUE(stored.startsWith("/" + serverRoot + "/")) << qPrintable(stored);

    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
    command("click secondRadioBtn");
    ASSERT_TRUE(expectLine("clicked secondRadioBtn"));
    EXPECT_TRUE(waitFor([&] { return programTrace().contains("Restore source: Local Device: [" + mDrive->path + "]"); }, 20000))
        << qPrintable(programTrace().right(3000));
    const QString menu = "text mNickNamePopUp " + nickname + " (This Computer) of Other \"Mac\" & <co> | " + nickname +
                         " (This Computer)";
    // The drive's first listing may still hold the menu (" (disabled)").
    command("text mNickNamePopUp");
    EXPECT_TRUE(waitForLine("text mNickNamePopUp", 10000).startsWith(menu)) << qPrintable(seen());
    // The device's folder is not a row: its contents are the top rows, and
    // a row's path is the one inside it.
    const QString docsRow = stored.mid(serverRoot.size() + 2).chopped(1);
    const QString row = docsRow + QStringLiteral("/needle dedup.txt");
    command("rtick " + row);
    ASSERT_EQ(waitForLine("rticked ", 150000), "rticked " + row + " checked")
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("shot restore-local-dedup.png");
    ASSERT_TRUE(expectLine("saved restore-local-dedup.png"));
    keepScreenshot("restore-local-dedup.png", "program-restore-local-dedup.png");

    // The daemon reads the row inside the device's folder.
    restoreFromDrive(mHome + "/from device", {{"needle dedup.txt", needleHash}});

    // A folder's size, from the device's catalogue.
    command("rmenu " + docsRow + "|Folder Size");
    EXPECT_EQ(waitForLine("alert Folder Size: ", 30000),
              "alert Folder Size: " + HVUtility::formatedFileSizeAsString(qint64(2 * 500 + 16)))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));

    // Delete of a row, answered Yes: the file leaves the device's folder on
    // the drive, and the daemon takes it out of the device's catalogue.
    const QString stores = mDrive->path + "/SolvaneLocal/alice/";
    const auto storedFiles = [&] { return storedFilesBelow(stores + serverRoot); };
    const auto catalogued = [&] { return catalogueFileRows(catalogue); };
    const int filesBefore = storedFiles();
    const qint64 cataloguedBefore = catalogued();
    ASSERT_EQ(filesBefore, 3);
    const QString doomed = docsRow + QStringLiteral("/file 0.bin");
    command("rtick " + row);   // off again: only the other file goes
    ASSERT_FALSE(waitForLine("rticked " + row, 30000, 2).isEmpty()) << qPrintable(seen());
    command("rtick " + doomed);
    ASSERT_EQ(waitForLine("rticked " + doomed, 30000), "rticked " + doomed + " checked") << qPrintable(seen());
    command("press Delete");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 20000).isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(waitFor([&] { return storedFiles() == filesBefore - 1 && catalogued() == cataloguedBefore - 1; }, 60000))
        << storedFiles() << " " << catalogued() << qPrintable(programTrace().right(3000))
        << qPrintable(daemonTrace().right(3000));
    EXPECT_TRUE(QFileInfo::exists(docs + "/file 0.bin"));

    // The other computer's backups: this device's, stored under the other
    // server root with a catalogue of its own, which alone names rootOther.
    for (const QString &path : filesBelow(stores + serverRoot)) {
        const QString copy = stores + "rootOther" + path.mid((stores + serverRoot).size());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
        ASSERT_TRUE(QFile::copy(path, copy)) << qPrintable(copy);
    }
    const QString otherCatalogue = mDrive->path + "/.SolvaneCatalogue/LDBNEW/rootOther/alice.hvenc";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(otherCatalogue).path()));
    ASSERT_TRUE(QFile::copy(catalogue, otherCatalogue));
    {
        Database db(otherCatalogue);
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate(
            QStringLiteral("UPDATE hvfolder SET NAME = replace(NAME, '/%1/', '/rootOther/')").arg(serverRoot)));
        // Each stored file names the device folder its data lies in.
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("UPDATE hvfile SET MPC = 'rootOther'")));
    }
    chownAll(mDrive->path, kNobody, mGid);
    // This device's stored files go: what comes back comes from the other's.
    ASSERT_TRUE(QDir(stores + serverRoot).removeRecursively());

    // The other computer's device: chosen, its own catalogue listed and the
    // restore set started empty.
    command("pick mNickNamePopUp 0");
    EXPECT_EQ(waitForLine("picked mNickNamePopUp", 10000), "picked mNickNamePopUp Other \"Mac\" & <co>") << qPrintable(seen());
    EXPECT_TRUE(waitFor([&] { return programTrace().contains("Device chosen on the drive: Other \"Mac\" & <co>"); }, 20000));
    EXPECT_TRUE(PropertyList::readDictionary(mHome + "/.local/share/Solvane/Accounts/alice/LocalRestoreSet.plist")
                    .value(mDrive->path)
                    .toMap()
                    .isEmpty());
    // The same row inside the other device's folder.
    const QString otherRow = row;
    command("rtick " + otherRow);
    ASSERT_EQ(waitForLine("rticked ", 150000, 4), "rticked " + otherRow + " checked")
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("shot restore-local-other-device.png");
    ASSERT_TRUE(expectLine("saved restore-local-other-device.png"));
    keepScreenshot("restore-local-other-device.png", "program-restore-local-other-device.png");
    restoreFromDrive(mHome + "/from other", {{"needle dedup.txt", needleHash}}, 2);

    // The drive's list no longer names that device (rewritten meanwhile):
    // the daemon refuses to read it and nothing is restored.
    entries.removeFirst();
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(DbPathsFile::format(entries));
    }
    const QString refusedTarget = mHome + "/refused";
    QDir().mkpath(refusedTarget);
    chownAll(refusedTarget, kNobody, mGid);
    command("press Change...");
    command("choose " + refusedTarget);
    ASSERT_FALSE(waitForLine("chose ", 20000, 3).isEmpty()) << qPrintable(seen());
    command("press Restore Now");
    EXPECT_TRUE(waitFor([&] { return programTrace().contains("The device chosen has no backups on the drive."); }, 60000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(filesBelow(refusedTarget).isEmpty());
}
