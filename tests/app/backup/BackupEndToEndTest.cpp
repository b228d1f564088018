// The Backup tab end to end in the program Solvane, run as "nobody" with
// the real daemon and both stand-ins; the test driver loaded into it signs
// in by typing, ticks folders in the tree and presses the pane's buttons
// (tests/app/driver). Checked: every file of the ticked folders is in the
// store with the same SHA-256, the panel's percentage and file line, the
// summary's counts against the completion frame, Pause, Resume and Stop as
// the daemon hears them, and a backup started by another client taking the
// pane over.
#include "AppProgramEndToEnd.h"
#include "BackupsetEditing.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

using program_test::sha256Of;

// Every file below folder by its path from marker on, with its SHA-256.
QMap<QString, QByteArray> hashes(const QString &folder, const QString &marker)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const int at = path.indexOf(marker);
        if (at >= 0)
            out.insert(path.mid(at + marker.size()), program_test::sha256Of(path));
    }
    return out;
}

} // namespace

class BackupTabEndToEnd : public SolvaneProgramFixture {
protected:
    // The utility's link at 1 MiB/s an engine: a run of the big folder
    // lasts some 25 s on any machine, long enough for the tests that act
    // while it runs, and the others' few megabytes still take seconds.
    void SetUp() override
    {
        mDaemonLinkRate = 1024 * 1024;
        SolvaneProgramFixture::SetUp();
    }

    void writeFiles(const QString &folder, int count, int size) { ASSERT_TRUE(writeNumberedFiles(folder, count, size)); }

    // Signs in by typing, the home and its files given to nobody first.
    void signIn()
    {
        chownAll(mHome, kNobody, mGid);
        ::chmod(QFile::encodeName(mHome).constData(), 0700);
        startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                     << programTrace().right(3000).toStdString();
    }

    void tick(const QString &folder)
    {
        command("tick " + folder);
        EXPECT_EQ(waitForLine("ticked " + folder, 60000), "ticked " + folder + " checked")
            << driverLines().join(u'\n').toStdString();
    }

    // The completion frames the program heard, as its trace has them.
    QList<QJsonObject> completions() const { return tracedObjects(QStringLiteral("received online backup completion with data")); }

    // The actions of the core-operation requests the daemon received.
    QList<int> actionsHeard() const
    {
        QList<int> out;
        static const QRegularExpression line(
            QStringLiteral("Received Message related top core operation from client With details \\{[^\\n]*actionType = (\\d+)"));
        auto it = line.globalMatch(interactiveTrace());
        while (it.hasNext())
            out << it.next().captured(1).toInt();
        return out;
    }

    QString seen() const { return driverLines().join(u'\n'); }

    // Backup Now on a folder of 1000 files (100 MB), followed until its
    // file line shows: a run that lasts (see SetUp).
    void startBigBackup()
    {
        const QString big = mHome + "/big";
        writeFiles(big, 1000, 100000);
        // A sibling, so that ticking the folder leaves its parent partly ticked.
        QDir().mkpath(mHome + "/Documents");
        signIn();
        tick(big);
        command("press Backup Now");
        ASSERT_FALSE(waitForLine("file line ", 120000).isEmpty()) << qPrintable(seen());
    }

    // The account's online backup asked of the daemon as another client does.
    static void askBackup(Channel &channel, int startType, int action)
    {
        channel.send(QStringLiteral("clientCoreOperation"),
                     {{"userName", "alice"}, {"profileName", "nobody"}, {"operationType", 0}, {"operationDetailedType", 0},
                      {"operationStartType", startType}, {"actionType", action}, {"serverType", 0}});
    }
    // How many of the driver's lines so far start with prefix.
    int lines(const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : driverLines())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

TEST_F(BackupTabEndToEnd, TickedFoldersAreBackedUpAndSummarised)
{
    const QString photos = mHome + "/Pictures", notes = mHome + "/notes";
    writeFiles(photos, 40, 300000);
    writeFiles(notes, 5, 2000);
    QDir().mkpath(mHome + "/other");   // not ticked: never backed up
    QFile(mHome + "/other/skip.txt").open(QIODevice::WriteOnly);
    signIn();
    tick(photos);
    tick(notes);
    command("shot backup-ticked.png");
    command("press Backup Now");
    const QString summary = waitForLine("summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("shot backup-idle.png");
    ASSERT_FALSE(waitForLine("saved backup-idle.png", 10000).isEmpty()) << qPrintable(seen());
    for (const char *shot : {"backup-ticked.png", "backup-progress.png", "backup-summary.png", "backup-summary-window.png",
                             "backup-idle.png"})
        keepScreenshot(QString::fromLatin1(shot), QString::fromLatin1(shot));

    // The panel showed a percentage and the file line: name, size and
    // "(count of total)" after two spaces.
    EXPECT_TRUE(QRegularExpression("^percentage \\d+ %$").match(waitForLine("percentage ", 0)).hasMatch()) << qPrintable(seen());
    EXPECT_TRUE(QRegularExpression("^file line \\S.* \\S+  \\(.+\\)$").match(waitForLine("file line ", 0)).hasMatch())
        << qPrintable(seen());
    EXPECT_EQ(actionsHeard(), QList<int>{0});

    // The summary's counts are the completion frame's.
    const QList<QJsonObject> done = completions();
    ASSERT_EQ(done.size(), 1) << qPrintable(programTrace().right(3000));
    const QJsonObject data = done.first().value("operationData").toObject();
    EXPECT_EQ(data.value("completionStatus").toInt(), 0);
    const QJsonObject stats = data.value("statsData").toObject();
    const auto count = [&](const char *key) { return QString::number(stats.value(QLatin1String(key)).toVariant().toLongLong()); };
    const QString text = summary.mid(8).replace("\\n", "\n");
    EXPECT_EQ(count("fileCountConsideredForEngine"), "45");
    EXPECT_TRUE(text.contains("Files considered for backup: " + count("fileCountConsideredForEngine") + " \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Files already present in your account: " + count("fileCountSyncForEngine") + " \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Files backed up now: " + count("fileCountSuccessForEngine") + ", Size: ")) << qPrintable(text);

    // Every file of both folders is in the store, byte for byte.
    const QString marker = QStringLiteral("/home/nobody/");
    QMap<QString, QByteArray> source = hashes(photos, marker);
    source.insert(hashes(notes, marker));
    ASSERT_EQ(source.size(), 45);
    EXPECT_EQ(hashes(store() + "/server1/alice/files", marker), source);
    // The selection reached the daemon as the backup set, in stored form.
    const QString list = mHome + "/.local/share/Solvane/Accounts/alice/Backupset.plist";
    const QStringList set = PropertyList::readFile(list).toStringList();
    EXPECT_EQ(QSet<QString>(set.begin(), set.end()), (QSet<QString>{photos, notes}));
    EXPECT_EQ(modeOf(list), mode_t(0600));
    EXPECT_EQ(ownerOf(list), kNobody);
}

TEST_F(BackupTabEndToEnd, PauseResumeAndStopReachTheDaemonAndThePaneReturnsToIdle)
{
    startBigBackup();
    if (HasFatalFailure())
        return;
    // The run's throttle file, which the utility reads: "-1" holds it. The
    // daemon writes its trace in batches, so the trace tells what it heard
    // only once the run has ended.
    const QString throttle = mRoot->file(QStringLiteral("/var/lib/solvane/core-runs/nobody/alice/Backup/HVThrottle"));
    const auto throttleText = [&] {
        QFile f(throttle);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    };
    // The panel's bandwidth control, dragged to 40 %: the running backup
    // takes the value, and the account keeps it as its throttle.
    command("throttle 40");
    ASSERT_EQ(waitForLine("throttle", 20000), "throttled 40") << qPrintable(seen());
    EXPECT_TRUE(waitFor([&] { return throttleText() == QLatin1String("40"); }, 60000))
        << qPrintable(throttleText()) << qPrintable(seen());
    const QVariantMap prefs = PropertyList::readDictionary(mRoot->file(QStringLiteral("/var/lib/solvane/DaemonPreferences.plist")));
    EXPECT_EQ(prefs.value("alice").toMap().value("BandwidthThrottleKey", prefs.value("BandwidthThrottleKey")).toInt(), 40)
        << qPrintable(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(prefs)).toJson()));
    command("press Pause");
    EXPECT_TRUE(waitFor([&] { return throttleText() == QLatin1String("-1"); }, 60000))
        << qPrintable(throttleText()) << qPrintable(seen());
    command("shot backup-paused.png");
    ASSERT_FALSE(waitForLine("saved backup-paused.png", 10000).isEmpty()) << qPrintable(seen());
    // The run writes into the computer's folder: its name cannot change
    // while the (paused) backup lasts.
    EXPECT_TRUE(computerNameOnSettings(1).endsWith(" (disabled)")) << qPrintable(seen());
    command("shot settings-while-backup.png");
    ASSERT_FALSE(waitForLine("saved settings-while-backup.png", 10000).isEmpty()) << qPrintable(seen());
    command("tab Backup");
    ASSERT_FALSE(waitForLine("tab Backup", 10000).isEmpty()) << qPrintable(seen());
    // Stop right after Resume: the resumed run would finish by itself.
    command("press Resume");
    command("press Stop");
    EXPECT_FALSE(waitForLine("pane idle", 120000).isEmpty()) << qPrintable(seen());
    const QString after = computerNameOnSettings(2);
    EXPECT_FALSE(after.isEmpty() || after.endsWith(" (disabled)")) << qPrintable(seen());
    keepScreenshot("settings-while-backup.png", "program-settings-while-backup.png");
    EXPECT_TRUE(waitFor([&] { return !completions().isEmpty(); }, 30000));
    EXPECT_TRUE(waitFor([&] { return actionsHeard() == QList<int>{0, 1, 2, 3}; }, 30000))
        << qPrintable(seen()) << qPrintable(interactiveTrace().right(3000));
    ASSERT_FALSE(completions().isEmpty());
    EXPECT_EQ(completions().first().value("operationData").toObject().value("completionStatus").toInt(), 2);
    for (const char *line : {"pressed Pause", "pressed Resume", "pressed Stop"})
        EXPECT_TRUE(driverLines().contains(QLatin1String(line))) << qPrintable(seen());
    keepScreenshot("backup-paused.png", "backup-paused.png");
}

// The progress put aside with "Hide": the sidebar's box stands in for it on
// the Backup tab itself, and a click on the box brings the progress back.
TEST_F(BackupTabEndToEnd, TheProgressPutAsideLeavesTheSidebarBoxThatBringsItBack)
{
    startBigBackup();
    if (HasFatalFailure())
        return;
    const auto buttonsShown = [&](int n) {
        command("pane shown");
        const QString shown = waitForLine("pane shown ", 10000, n);
        return shown.section(" percentages ", 0, 0).mid(QStringLiteral("pane shown buttons ").size()).split(u'|');
    };
    EXPECT_TRUE(buttonsShown(1).contains("Pause")) << qPrintable(seen());
    command("press Hide");
    ASSERT_FALSE(waitForLine("pressed Hide", 20000).isEmpty()) << qPrintable(seen());
    EXPECT_FALSE(buttonsShown(2).contains("Pause")) << qPrintable(seen());
    command("text backupMiniBox");
    EXPECT_TRUE(waitForLine("text backupMiniBox ", 20000).startsWith("text backupMiniBox Backup in progress")) << qPrintable(seen());
    command("shot backup-mini-box.png");
    ASSERT_FALSE(waitForLine("saved backup-mini-box.png", 20000).isEmpty()) << qPrintable(seen());
    command("click backupMiniBox");
    EXPECT_FALSE(waitForLine("clicked backupMiniBox", 20000).isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(buttonsShown(3).contains("Pause")) << qPrintable(seen());
    // With the progress in view again, the box has gone.
    command("click backupMiniBox");
    EXPECT_FALSE(waitForLine("no button backupMiniBox", 20000).isEmpty()) << qPrintable(seen());
    command("shot backup-progress-back.png");
    ASSERT_FALSE(waitForLine("saved backup-progress-back.png", 20000).isEmpty()) << qPrintable(seen());
    keepScreenshot("backup-mini-box.png", "program-backup-mini-box.png");
    keepScreenshot("backup-progress-back.png", "program-backup-progress-back.png");
    command("press Stop");
    EXPECT_FALSE(waitForLine("pane idle", 120000).isEmpty()) << qPrintable(seen());
}

// With the local type chosen while an online backup runs, the online
// progress is out of sight: the sidebar's box tells of the run; back on the
// online type with its progress shown, the box goes.
TEST_F(BackupTabEndToEnd, TheLocalTypeChosenDuringAnOnlineBackupShowsTheSidebarBox)
{
    startBigBackup();
    if (HasFatalFailure())
        return;
    const auto miniShown = [&](int n) {
        command("shown backupMiniBox");
        return waitForLine("shown backupMiniBox ", 10000, n);
    };
    EXPECT_EQ(miniShown(1), "shown backupMiniBox no") << qPrintable(seen());
    command("click backupTypeLocal");
    ASSERT_FALSE(waitForLine("clicked backupTypeLocal", 20000).isEmpty()) << qPrintable(seen());
    EXPECT_EQ(miniShown(2), "shown backupMiniBox yes") << qPrintable(seen());
    command("shot backup-mini-local-type.png");
    ASSERT_FALSE(waitForLine("saved backup-mini-local-type.png", 20000).isEmpty()) << qPrintable(seen());
    keepScreenshot("backup-mini-local-type.png", "program-backup-mini-local-type.png");
    command("click backupTypeOnline");
    ASSERT_FALSE(waitForLine("clicked backupTypeOnline", 20000).isEmpty()) << qPrintable(seen());
    EXPECT_EQ(miniShown(3), "shown backupMiniBox no") << qPrintable(seen());
    command("press Stop");
    EXPECT_FALSE(waitForLine("pane idle", 120000).isEmpty()) << qPrintable(seen());
}

// A backup started by another client over the channel: the pane is
// prepared once for it and follows it; its summary shows only when the
// completion frame says so (a scheduled start says not).
TEST_F(BackupTabEndToEnd, ABackupStartedElsewhereTakesThePaneOver)
{
    const QString docs = mHome + "/docs";
    writeFiles(docs, 20, 50000);
    const QString solvane = mHome + "/.local/share/Solvane";
    signIn();
    ASSERT_TRUE(waitForDefaultSet()) << qPrintable(programTrace().right(3000));
    const QString backupSet = solvane + "/Accounts/alice/Backupset.plist";
    ASSERT_TRUE(PropertyList::writeFile(backupSet, QVariantList{docs}));
    ASSERT_TRUE(chownTree(backupSet, kNobody, mGid));

    Channel channel(daemonPort());
    ASSERT_TRUE(channel.connected());
    const QString prepared = QStringLiteral("Adding Job at Client at first message received for operation");
    const auto start = [&](int startType) { askBackup(channel, startType, 0); };

    start(0);
    ASSERT_FALSE(waitForLine("pane busy", 60000).isEmpty()) << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return completions().size() == 1; }, 120000)) << qPrintable(programTrace().right(3000));
    const QString summary = waitForLine("summary ", 10000);
    EXPECT_FALSE(summary.isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(summary.contains("Files considered for backup: 20 ")) << qPrintable(summary);
    EXPECT_EQ(completions().first().value("profileName").toString(), "nobody");
    EXPECT_EQ(completions().first().value("operationData").toObject().value("shouldShowDisplaySummary").toVariant().toString(), "1");
    EXPECT_EQ(programTrace().count(prepared), 1);
    EXPECT_FALSE(waitForLine("pane idle", 10000).isEmpty()) << qPrintable(seen());
    ASSERT_FALSE(waitForLine("saved backup-summary-window.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("backup-summary-window.png", "backup-other-client-summary.png");
    command("close summary");
    ASSERT_FALSE(waitForLine("closed summary", 10000).isEmpty()) << qPrintable(seen());

    // A scheduled start: the pane follows it again, prepared once more, and
    // no summary comes.
    QFile more(docs + "/more.bin");
    ASSERT_TRUE(more.open(QIODevice::WriteOnly));
    more.write(QByteArray(100000, 'm'));
    more.close();
    chownTree(more.fileName(), kNobody, mGid);
    start(1);
    ASSERT_TRUE(waitFor([&] { return completions().size() == 2; }, 120000)) << qPrintable(programTrace().right(3000));
    EXPECT_EQ(completions().last().value("operationData").toObject().value("shouldShowDisplaySummary").toVariant().toString(), "0");
    EXPECT_FALSE(waitForLine("pane idle", 10000, 2).isEmpty()) << qPrintable(seen());
    EXPECT_EQ(programTrace().count(prepared), 2);
    EXPECT_EQ(waitForLine("summary ", 2000, 2), QString()) << qPrintable(seen());
}

// "Change..." opened again lists the home folder as it is now, the saved
// set still ticked, and its Save keeps what was saved before.
TEST_F(BackupTabEndToEnd, TheSelectionWindowOpenedAgainListsTheHomeAfresh)
{
    const QString docs = mHome + "/docs", photos = mHome + "/photos", later = mHome + "/later";
    writeFiles(docs, 2, 1000);
    writeFiles(photos, 2, 1000);
    signIn();
    tick(docs);
    QDir().mkpath(later);
    chownAll(later, kNobody, mGid);
    tick(photos);
    for (const QString &path : {docs, photos, later}) {
        command("states " + path);
        const QString states = waitForLine("states " + path + " ", 60000);
        EXPECT_TRUE(states.endsWith(path == later ? " unchecked" : " checked")) << qPrintable(path) << "\n" << qPrintable(seen());
    }
    const QStringList saved = PropertyList::readFile(mHome + "/.local/share/Solvane/Accounts/alice/Backupset.plist").toStringList();
    EXPECT_TRUE(saved.contains(docs) && saved.contains(photos)) << qPrintable(saved.join(", "));
}

// A remembered account signs in at start-up with a saved backup set: the
// tree shows the set from its top row down (every folder above the saved
// one partly ticked, the saved one ticked), whichever of the top listing
// and the saved set came first, and looking leaves the set as it was.
TEST_F(BackupTabEndToEnd, ARememberedSignInShowsTheSavedSetFromTheTopRow)
{
    const QString docs = mHome + "/docs";
    writeFiles(docs, 3, 1000);
    QDir().mkpath(mHome + "/other");
    signIn();
    stopProgram();
    const QString solvane = mHome + "/.local/share/Solvane";
    const QString backupSet = solvane + "/Accounts/alice/Backupset.plist";
    ASSERT_TRUE(PropertyList::writeFile(backupSet, QVariantList{docs}));
    ASSERT_TRUE(chownTree(backupSet, kNobody, mGid));
    const QString last = solvane + "/LastUserLoginDetails.plist";
    QVariantMap remembered = PropertyList::readDictionary(last);
    ASSERT_FALSE(remembered.isEmpty());
    remembered.insert(QStringLiteral("RememberDetails"), 1);
    ASSERT_TRUE(PropertyList::writeFile(last, remembered));
    ASSERT_TRUE(chownTree(last, kNobody, mGid));

    startProgram();
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_FALSE(driverLines().contains(QStringLiteral("typed")));
    command("states " + docs);
    const QString states = waitForLine("states ", 60000);
    QStringList expected(docs.count(u'/') + 1, QStringLiteral("mixed"));
    expected.last() = QStringLiteral("checked");
    EXPECT_EQ(states.toStdString(), ("states " + docs + u' ' + expected.join(u' ')).toStdString()) << qPrintable(seen());
    command("shot backup-remembered-set.png");
    ASSERT_FALSE(waitForLine("saved backup-remembered-set.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("backup-remembered-set.png", "backup-remembered-set.png");
    EXPECT_EQ(PropertyList::readFile(backupSet).toStringList(), QStringList{docs});
}

// The daemon is killed while the pane follows a backup: the pane returns to
// idle on the drop itself (the daemon still away), and once the daemon is
// back and the program has reconnected it follows a backup that runs then.
TEST_F(BackupTabEndToEnd, AfterTheDaemonRestartsThePaneIsIdleAndFollowsABackupStillRunning)
{
    startBigBackup();
    if (HasFatalFailure())
        return;
    // The daemon's answer to each registration, as the program traces it.
    const QString answered = QStringLiteral("The daemon names the operations in progress:");
    const qsizetype registrations = programTrace().count(answered);
    ASSERT_GE(registrations, 1) << qPrintable(programTrace().right(2000));

    mDaemon.kill();
    ASSERT_TRUE(mDaemon.waitForFinished(10000));
    // Within 5 s of the drop, with no daemon to replay anything.
    ASSERT_FALSE(waitForLine("pane idle", 5000).isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(2000));
    command("pane shown");
    const QString shown = waitForLine("pane shown ", 10000);
    EXPECT_TRUE(shown.startsWith("pane shown buttons ")) << qPrintable(seen());
    const QStringList buttons = shown.section(" percentages ", 0, 0).mid(QStringLiteral("pane shown buttons ").size()).split(u'|');
    EXPECT_TRUE(buttons.contains("Backup Now")) << qPrintable(shown);
    EXPECT_FALSE(buttons.contains("Pause") || buttons.contains("Stop") || buttons.contains("Resume")) << qPrintable(shown);
    EXPECT_TRUE(shown.endsWith(" percentages ")) << qPrintable(shown);
    command("shot backup-after-daemon-drop.png");
    ASSERT_FALSE(waitForLine("saved backup-after-daemon-drop.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("backup-after-daemon-drop.png", "backup-after-daemon-drop.png");
    const int fileLines = lines("file line ");

    // The daemon back; a backup of the same set starts before or after the
    // program's reconnection, whichever comes first: either way the pane
    // follows it to its end.
    ASSERT_TRUE(startDaemonProgram());
    // The port file names the new daemon once it listens.
    ASSERT_TRUE(waitFor([&] { return Channel(daemonPort()).connected(); }, 30000));
    Channel channel(daemonPort());
    ASSERT_TRUE(channel.connected());
    askBackup(channel, 0, 0);
    ASSERT_TRUE(waitFor([&] { return programTrace().count(answered) > registrations; }, 90000))
        << qPrintable(programTrace().right(2000));
    ASSERT_FALSE(waitForLine("pane busy", 60000, 2).isEmpty()) << qPrintable(seen());
    ASSERT_FALSE(waitForLine("file line ", 120000, fileLines + 1).isEmpty()) << qPrintable(seen());
    command("shot backup-after-daemon-restart.png");
    ASSERT_FALSE(waitForLine("saved backup-after-daemon-restart.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("backup-after-daemon-restart.png", "backup-after-daemon-restart.png");
    // Stopped from the other client: the pane hears the end and is idle.
    askBackup(channel, 0, 3);
    EXPECT_TRUE(waitFor([&] { return !completions().isEmpty(); }, 120000)) << qPrintable(programTrace().right(3000));
    EXPECT_FALSE(waitForLine("pane idle", 30000, 2).isEmpty()) << qPrintable(seen());
}

// The daemon not running: the window says so while the program reconnects,
// from the login view on; Backup Now tells the user within 10 s and the
// button comes back, with no "Preparing file list..." left waiting; once
// the daemon is back the line goes.
TEST_F(BackupTabEndToEnd, WithTheDaemonStoppedTheWindowSaysSoAndBackupNowComesBack)
{
    const QString docs = mHome + "/docs";
    writeFiles(docs, 3, 1000);
    signIn();
    tick(docs);
    const QString notRunning = QStringLiteral("The Solvane service is not running.");
    // On a busy machine the program may start before the daemon listens:
    // a line shown then has cleared by the sign-in.
    const int early = lines("daemon status ");
    if (early > 0)
        EXPECT_EQ(waitForLine("daemon status ", 1000, early), "daemon status cleared") << qPrintable(seen());

    mDaemon.kill();
    ASSERT_TRUE(mDaemon.waitForFinished(10000));
    EXPECT_EQ(waitForLine("daemon status ", 20000, early + 1), "daemon status " + notRunning) << qPrintable(seen());
    command("press Backup Now");
    ASSERT_FALSE(waitForLine("pressed Backup Now", 10000).isEmpty()) << qPrintable(seen());
    EXPECT_EQ(waitForLine("alert ", 10000), "alert " + notRunning) << qPrintable(seen());
    // The alert answered, the pane is idle with its button enabled.
    command("pane shown");
    const QString shown = waitForLine("pane shown ", 10000);
    const QStringList buttons = shown.section(" percentages ", 0, 0).mid(QStringLiteral("pane shown buttons ").size()).split(u'|');
    EXPECT_TRUE(buttons.contains("Backup Now")) << qPrintable(shown);
    EXPECT_FALSE(buttons.contains("Stop")) << qPrintable(shown);
    command("shot backup-daemon-stopped.png");
    ASSERT_FALSE(waitForLine("saved backup-daemon-stopped.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("backup-daemon-stopped.png", "backup-daemon-stopped.png");
    EXPECT_FALSE(programTrace().contains("Adding Job at Client at first message received"));

    // Started with no daemon: the login view carries the line at once.
    stopProgram();
    startProgram();
    EXPECT_EQ(waitForLine("daemon status ", 20000), "daemon status " + notRunning) << qPrintable(seen());
    ASSERT_FALSE(waitForLine("saved daemon-status.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("daemon-status.png", "login-daemon-stopped.png");
    ASSERT_TRUE(startDaemonProgram());
    EXPECT_FALSE(waitForLine("daemon status cleared", 90000).isEmpty()) << qPrintable(seen());
}

// Stop during a backup: the pane says it is stopping, the stopped run's
// summary shows with the reason, and the next run's summary shows as usual.
TEST_F(BackupTabEndToEnd, AStoppedRunShowsItsSummaryAndTheNextRunItsOwn)
{
    startBigBackup();
    if (HasFatalFailure())
        return;
    command("press Stop");
    ASSERT_FALSE(waitForLine("pressed Stop", 10000).isEmpty()) << qPrintable(seen());
    EXPECT_FALSE(waitForLine("pane stopping", 20000).isEmpty()) << qPrintable(seen());
    EXPECT_FALSE(waitForLine("saved backup-stopping.png", 10000).isEmpty()) << qPrintable(seen());
    const QString stopped = waitForLine("summary ", 120000);
    ASSERT_FALSE(stopped.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(stopped.contains("Backup operation cancelled by the user.")) << qPrintable(stopped);
    ASSERT_TRUE(waitFor([&] { return !completions().isEmpty(); }, 10000));
    EXPECT_EQ(completions().first().value("operationData").toObject().value("completionStatus").toInt(), 2);
    ASSERT_FALSE(waitForLine("saved backup-summary-window.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("backup-summary.png", "backup-stopped-summary.png");
    keepScreenshot("backup-stopping.png", "backup-stopping.png");
    EXPECT_FALSE(waitForLine("pane idle", 10000).isEmpty()) << qPrintable(seen());
    command("close summary");
    ASSERT_FALSE(waitForLine("closed summary", 10000).isEmpty()) << qPrintable(seen());

    command("press Backup Now");
    ASSERT_FALSE(waitForLine("pressed Backup Now", 20000).isEmpty()) << qPrintable(seen());
    const QString next = waitForLine("summary ", 240000, 2);
    ASSERT_FALSE(next.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_FALSE(next.contains("cancelled")) << qPrintable(next);
    EXPECT_TRUE(next.contains("Files considered for backup: 1000 ")) << qPrintable(next);
    EXPECT_EQ(completions().size(), 2);
}

// While an interactive backup runs, "Change..." is refused with the reason
// and the set stays as saved.
TEST_F(BackupTabEndToEnd, ChangingTheSetDuringABackupIsRefused)
{
    startBigBackup();
    if (HasFatalFailure())
        return;
    const QString list = mHome + "/.local/share/Solvane/Accounts/alice/Backupset.plist";
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    command("click changeBackupset");
    const QString alert = waitForLine("alert ", 30000);
    EXPECT_EQ(alert, "alert " + BackupsetEditing::refusalText()) << qPrintable(seen());
    ASSERT_FALSE(waitForLine("saved alert.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("alert.png", "backup-set-change-refused.png");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    command("press Stop");
    EXPECT_FALSE(waitForLine("pane idle", 60000).isEmpty()) << qPrintable(seen());
}

// "Exclude this folder from backup" on a ticked folder's subfolder: the
// menu offers it, and the account's "User specified Exclusion" holds it
// with 1 in the user's own settings file.
TEST_F(BackupTabEndToEnd, ExcludingAFolderFromTheTreeMenuWritesTheAccountsSetting)
{
    const QString work = mHome + "/work", skip = work + "/skip";
    writeFiles(work + "/keep", 4, 1000);
    writeFiles(skip, 3, 1000);
    QDir().mkpath(mHome + "/other");
    signIn();
    tick(work);
    command("exclude " + skip);
    EXPECT_EQ(waitForLine("excluded " + skip, 60000), "excluded " + skip + " Exclude this folder from backup")
        << qPrintable(seen());
    const QString settings = mHome + "/.local/share/Solvane/AppDefaultSettings.plist";
    EXPECT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(settings).value("alice").toMap().value("User specified Exclusion").toMap()
               == QVariantMap{{skip, 1}};
    }, 10000)) << qPrintable(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(PropertyList::readDictionary(settings))).toJson()));
    EXPECT_EQ(ownerOf(settings), kNobody);
    command("shot backup-excluded.png");
    ASSERT_FALSE(waitForLine("saved backup-excluded.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("backup-excluded.png", "backup-excluded.png");
}

// A folder ticked straight after a first sign-in, one of its subfolders
// excluded from the tree's menu: the set holds the folder, and the daemon's
// next backup stores the rest of it and nothing of the excluded subfolder.
TEST_F(BackupTabEndToEnd, AnExcludedFolderIsLeftOutOfTheNextBackup)
{
    const QString work = mHome + "/work", keep = work + "/keep", skip = work + "/skip";
    writeFiles(keep, 4, 1000);
    writeFiles(skip, 3, 1000);
    QDir().mkpath(mHome + "/other");
    const QString settings = mHome + "/.local/share/Solvane/AppDefaultSettings.plist";
    signIn();
    tick(work);
    const QString list = mHome + "/.local/share/Solvane/Accounts/alice/Backupset.plist";
    command("exclude " + skip);
    EXPECT_EQ(waitForLine("excluded " + skip, 60000), "excluded " + skip + " Exclude this folder from backup")
        << qPrintable(seen());
    // Past the new account's default set (5 s after the sign-in), which
    // must leave the user's own tick alone.
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(settings).value("alice").toMap().value("User specified Exclusion").toMap()
               == QVariantMap{{skip, 1}};
    }, 10000));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains("Default backup set ticked (online: YES"); }, 30000))
        << qPrintable(programTrace().right(3000));
    command("press Backup Now");
    const QString summary = waitForLine("summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    const QString marker = QStringLiteral("/home/nobody/");
    const QMap<QString, QByteArray> stored = hashes(store() + "/server1/alice/files", marker);
    EXPECT_EQ(stored.keys(), hashes(keep, marker).keys()) << qPrintable(summary) << qPrintable(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(PropertyList::readDictionary(settings))).toJson()));
    EXPECT_EQ(stored, hashes(keep, marker));
    EXPECT_EQ(PropertyList::readFile(list).toStringList(), QStringList{work});
}
