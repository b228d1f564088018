// The Settings tab end to end in the program Solvane, run as "nobody" with
// the real daemon and the sign-in stand-ins: the sign-in's load and save of
// the account's preferences beside another account's entry, the files the
// daemon and the monitor read, the daemon's store of the bandwidth entry,
// the four sections on screen, a classic account's computer entry and pending older
// settings, the real monitor following each save, and a saved name part
// marking the Backup tab's tree.
#include "AppProgramEndToEnd.h"

#include "platform/PropertyList.h"

#include <csignal>
#include <sys/stat.h>

class SettingsTabEndToEnd : public SolvaneProgramFixture {
protected:
    QString appFolder() const { return mHome + QStringLiteral("/.local/share/Solvane"); }
    QString defaults() const { return appFolder() + QStringLiteral("/AppDefaultSettings.plist"); }
    // Sends a command and waits for its own answer (a new line, not one an
    // earlier command left).
    void run(const QString &line, const QString &expected)
    {
        const int before = int(driverLines().count(expected));
        command(line);
        EXPECT_EQ(waitForLine(expected, 20000, before + 1), expected) << driverLines().join(u'\n').toStdString();
    }
    // "Save Settings" rests for a second after each save: clicked once it
    // takes clicks again.
    void save()
    {
        EXPECT_TRUE(waitFor([&] {
            const int before = int(driverLines().count("clicked saveSettings"));
            const int refused = int(driverLines().count("no button saveSettings"));
            command("click saveSettings");
            waitFor([&] {
                return driverLines().count("clicked saveSettings") > before
                       || driverLines().count("no button saveSettings") > refused;
            }, 20000);
            return driverLines().count("clicked saveSettings") > before;
        }, 20000)) << driverLines().join(u'\n').toStdString();
    }
    // Shows the tab; its row differs between the two account kinds.
    // Whether the account is a storage-service one.
    bool openSettings()
    {
        command("select 4");
        EXPECT_TRUE(waitFor([&] {
            const QStringList lines = driverLines();
            return lines.contains("selected 4") || lines.contains("no row 4");
        }, 20000)) << driverLines().join(u'\n').toStdString();
        const bool storage = driverLines().contains("selected 4");
        if (!storage)
            run("select 3", "selected 3");
        return storage;
    }
};

TEST_F(SettingsTabEndToEnd, TheSignInCompletesTheAccountsEntryAndTheDaemonStoresItsThrottle)
{
    QDir().mkpath(appFolder());
    const QVariantMap other{{"AutoUpdate", qint64(0)}, {"batteryPercent", qint64(35)}};
    ASSERT_TRUE(PropertyList::writeFile(defaults(), QVariantMap{{"bob@example.com", other},
                                                                {"NotifyFaiulreValue", 8},
                                                                {"alice", QVariantMap{{"BackupFailTextFieldValue", -3},
                                                                                      {"mNumberOfDays", 0},
                                                                                      {"mTotalPercentageOfFiles", 40},
                                                                                      {"ShowHiddenFilesKey", true}}}}));
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();

    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(defaults()).value("alice").toMap().value("mTotalPercentageOfFiles") == 100;
    }, 20000)) << programTrace().right(3000).toStdString();
    const QVariantMap file = PropertyList::readDictionary(defaults());
    EXPECT_EQ(file.value("bob@example.com").toMap(), other);
    EXPECT_FALSE(file.contains("NotifyFaiulreValue"));
    const QVariantMap mine = file.value("alice").toMap();
    EXPECT_EQ(mine.value("NotifyFaiulreValue"), 8);
    EXPECT_EQ(mine.value("BackupFailTextFieldValue"), 2);
    EXPECT_EQ(mine.value("mNumberOfDays"), 30);
    EXPECT_EQ(mine.value("mPercentageOfFiles"), 5);
    EXPECT_EQ(mine.value("ShowHiddenFilesKey "), false);
    EXPECT_EQ(mine.value("UploadMultipleFileChunksKey"), true);
    EXPECT_EQ(mine.value("SleepWakeupModeKey"), true);
    EXPECT_EQ(mine.value("launchOnStartup"), 1);
    EXPECT_EQ(mine.value("AutoUpdate"), 1);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(defaults()).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const QVariantMap mpc =
        PropertyList::readDictionary(appFolder() + "/MultiplePCState.plist").value("alice").toMap();
    EXPECT_FALSE(mpc.value("MultipleMacFolderName").toString().isEmpty());
    EXPECT_EQ(mpc.value("EnableMultipleMacBackupKey"), "1");

    // The daemon stored the account's bandwidth defaults, root's file.
    const QString prefs = mRoot->file(QStringLiteral("/var/lib/solvane/DaemonPreferences.plist"));
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(prefs).contains("alice"); }, 20000))
        << daemonTrace().right(3000).toStdString();
    const QVariantMap throttle = PropertyList::readDictionary(prefs).value("alice").toMap();
    EXPECT_EQ(throttle.value("BandwidthThrottleKey"), 100);
    EXPECT_EQ(throttle.value("BandwidthThrottleAutoPauseKey"), 25);
    ASSERT_EQ(::stat(QFile::encodeName(prefs).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    const bool storage = openSettings();
    // The driver clicks only a button it can see: the page is shown.
    const char *names[] = {"general", "exclusions", "archive", "bandwidth"};
    for (int i : {1, 2, 3, 0}) {
        // A page chosen opens with its area showing.
        run(QStringLiteral("click settingsTab%1").arg(i), QStringLiteral("clicked settingsTab%1").arg(i));
        const QString shot = QStringLiteral("settings-e2e-%1.png").arg(QLatin1String(names[i]));
        run("shot " + shot, "saved " + shot);
        keepScreenshot(shot, shot);
    }

    // Auto-pause on in the bandwidth section, saved: the daemon stores it.
    run("click settingsTab3", "clicked settingsTab3");
    run("click autoPause", "clicked autoPause");
    save();
    EXPECT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(prefs).value("alice").toMap().value("EnableBandwidthThrottleKey") == true;
    }, 20000)) << daemonTrace().right(3000).toStdString();
    const QVariantMap cdp = PropertyList::readDictionary(appFolder() + "/Accounts/alice/CDP.plist");
    if (storage) {
        EXPECT_EQ(cdp.value("Enabled"), "0");
        EXPECT_EQ(cdp.value("Username"), "alice");
    }
}

// A name part saved in the Settings tab reaches the Backup tab's tree: the
// rows whose path holds it (case ignored) and everything below them show in
// the exclusion colour, the rest stays plain, without a new sign-in.
// The failure threshold's stepper stops at 10 % and is stored as shown;
// "Save Settings" shows the changes-saved note for the second it rests,
// then both come back (the program's clock runs at half speed here, so
// that the second is long enough to look at).
TEST_F(SettingsTabEndToEnd, TheThresholdStopsAtTenAndTheSavedNoteGoesAfterASecond)
{
    qputenv("SOLVANE_TIME_SCALE", "0.5");
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    qunsetenv("SOLVANE_TIME_SCALE");
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    ASSERT_TRUE(openSettings());
    run("step failure 7", "stepped failure 10%");
    run("step missing 9", "stepped missing 10%");
    command("click saveSettings");
    command("shown mSaveChangesNotifyBox");
    command("shot settings-saved-note.png");
    EXPECT_EQ(waitForLine("shown mSaveChangesNotifyBox", 20000), "shown mSaveChangesNotifyBox yes")
        << driverLines().join(u'\n').toStdString();
    ASSERT_FALSE(waitForLine("saved settings-saved-note.png", 20000).isEmpty());
    keepScreenshot("settings-saved-note.png", "settings-saved-note.png");
    const QVariantMap mine = PropertyList::readDictionary(defaults()).value("alice").toMap();
    EXPECT_EQ(mine.value("NotifyFaiulreValue").toInt(), 10);
    EXPECT_EQ(mine.value("NotifySpecialFailureValue").toInt(), 10);
    int asked = 1;
    EXPECT_TRUE(waitFor([&] {
        command("shown mSaveChangesNotifyBox");
        return waitForLine("shown mSaveChangesNotifyBox", 10000, ++asked) == "shown mSaveChangesNotifyBox no";
    }, 30000)) << driverLines().join(u'\n').toStdString();
    // The button takes clicks again.
    save();
}

TEST_F(SettingsTabEndToEnd, ASavedNamePartMarksTheBackupTreesMatchingRows)
{
    const QString docs = mHome + "/docs", taxes = docs + "/2025-TaxPapers-scan", plain = docs + "/letters";
    ASSERT_TRUE(writeNumberedFiles(taxes, 2, 100));
    ASSERT_TRUE(writeNumberedFiles(plain, 2, 100));
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    const int levels = int(docs.count(u'/')) + 1; // the computer's row, then each folder down to docs
    // The computer's row and the folders above the home are not backed up,
    // so they are greyed; the home and what lies in it are plain.
    const int above = int(mHome.count(u'/'));
    const QString plainLevels = (QStringList(above, QStringLiteral("#808080"))
                                 + QStringList(levels - above, QStringLiteral("plain"))).join(u' ');
    // The look runs again until the rows are loaded: its answer is one line.
    const auto marks = [&](const QString &path) {
        const int before = int(driverLines().filter(QStringLiteral("marks ") + path + u' ').size());
        command("marks " + path);
        return waitForLine(QStringLiteral("marks ") + path + u' ', 60000, before + 1);
    };
    EXPECT_EQ(marks(taxes), QStringLiteral("marks %1 %2 plain").arg(taxes, plainLevels)) << "nothing marked before the save";

    openSettings();
    // The page opens with its area showing.
    run("click settingsTab1", "clicked settingsTab1");
    run("click excludeRadio1", "clicked excludeRadio1");
    run("click addPartial", "clicked addPartial");
    run("type partialNameEditor taxpapers", "typed partialNameEditor");
    save();
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(defaults()).value("alice").toMap().value("Partial File Exclusion").toMap()
                   .value("taxpapers") == 1;
    }, 20000)) << programTrace().right(3000).toStdString();

    const QString excluded = QStringLiteral("#ef5658");
    EXPECT_EQ(marks(taxes), QStringLiteral("marks %1 %2 %3").arg(taxes, plainLevels, excluded)) << driverLines().join(u'\n').toStdString();
    const QString inside = taxes + "/inner";
    EXPECT_EQ(marks(inside), QStringLiteral("marks %1 %2 %3 %3").arg(inside, plainLevels, excluded));
    EXPECT_EQ(marks(plain), QStringLiteral("marks %1 %2 plain").arg(plain, plainLevels));
    // The marked rows on screen, in the Backup tab's selection window.
    run("select 0", "selected 0");
    run("click changeBackupset", "clicked changeBackupset");
    EXPECT_EQ(marks(inside), QStringLiteral("marks %1 %2 %3 %3").arg(inside, plainLevels, excluded)) << "as the window opens";
    run("wshot backupsetWindow settings-e2e-tree-marks.png", "saved settings-e2e-tree-marks.png");
    keepScreenshot("settings-e2e-tree-marks.png", "settings-e2e-tree-marks.png");
    run("click backupsetCancel", "clicked backupsetCancel");
}

// A page chosen opens with its area showing; the user may fold it. The
// sign-out of a disconnect starts the tab again: the next sign-in shows the
// general page, and the page folded before opens with its area again.
TEST_F(SettingsTabEndToEnd, DisconnectingTheAccountStartsTheTabAgainWithItsAreasShowing)
{
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();
    openSettings();
    // The page opens with its area showing.
    run("click settingsTab1", "clicked settingsTab1");
    run("shown exclusionsSection", "shown exclusionsSection yes");
    run("click exclusionsExpand", "clicked exclusionsExpand");
    run("shown exclusionsSection", "shown exclusionsSection no");

    command("account DisconnectAccount");
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("DisconnectAccount method called  Exit")); },
                        30000)) << programTrace().right(3000).toStdString();
    auto signIns = [&] { return daemonTrace().count(QStringLiteral("NormalLogin Received User : alice Profile : nobody")); };
    for (int tries = 0; tries < 20 && signIns() < 2; ++tries) {
        command(QStringLiteral("type password pa55 w&rd"));
        waitFor([&] { return signIns() >= 2; }, 5000);
    }
    ASSERT_EQ(signIns(), 2) << driverLines().join(u'\n').toStdString();
    // Back at the start: the general page; the page chosen opens with its
    // area showing, never as a folded header over an empty pane.
    openSettings();
    run("shown generalPage", "shown generalPage yes");
    run("click settingsTab1", "clicked settingsTab1");
    run("shown exclusionsSection", "shown exclusionsSection yes");
}

// A classic account whose older settings are still pending: the sign-in's
// load takes the show-hidden and power-off boxes from the older preference
// file's top level, its save makes them the account entry's own, and the
// sign-in then marks the older settings fetched.
TEST_F(SettingsTabEndToEnd, AClassicAccountsPendingOlderSettingsFillTwoBoxes)
{
    addAccount(QStringLiteral("carl"), QStringLiteral("pw carl"),
               {{QStringLiteral("acctype"), QStringLiteral("SOLVANE")},
                {QStringLiteral("mappedusername"), QStringLiteral("carl")},
                {QStringLiteral("mappedpassword"), QStringLiteral("pw carl")},
                {QStringLiteral("server1"), QStringLiteral("classic1")},
                {QStringLiteral("server2"), QStringLiteral("127.0.0.1")},
                {QStringLiteral("server5"), QStringLiteral("127.0.0.1")}});
    QDir().mkpath(appFolder());
    const QString older = appFolder() + QStringLiteral("/ApplicationPreferences.plist");
    const QVariantMap olderFile{{"carl", QVariantMap{{"ShowSnapshotsKey ", true}}},
                                {"ShowHiddenFilesKey ", true},
                                {"PowerAfterScheduledJob ", true}};
    ASSERT_TRUE(PropertyList::writeFile(older, olderFile));
    ASSERT_TRUE(PropertyList::writeFile(defaults(), QVariantMap{{"carl", QVariantMap{{"ShowHiddenFilesKey ", false},
                                                                                     {"PowerAfterScheduledJob ", false}}}}));
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("carl"), QStringLiteral("pw carl"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();

    ASSERT_TRUE(waitFor([&] {
        const QVariantMap mine = PropertyList::readDictionary(defaults()).value("carl").toMap();
        return mine.value("ShowHiddenFilesKey ") == true && mine.value("PowerAfterScheduledJob ") == true;
    }, 30000)) << PropertyList::readDictionary(defaults()).value("carl").toMap().keys().join(u',').toStdString()
               << "\n" << programTrace().right(3000).toStdString();
    // Then the sign-in marks the older settings fetched, and only that
    // (the window keeps its frame in the same file, under its own key).
    QVariantMap marked = olderFile;
    marked.insert("carl", QVariantMap{{"ShowSnapshotsKey ", true}, {"RsyncSettingsRetrieved", true}});
    const auto withoutFrame = [&] {
        QVariantMap now = PropertyList::readDictionary(older);
        now.remove(QStringLiteral("NSWindow Frame MainWindow"));
        return now;
    };
    EXPECT_TRUE(waitFor([&] { return withoutFrame() == marked; }, 30000)) << programTrace().right(3000).toStdString();

    run("select 3", "selected 3");
    run("click settingsTab0", "clicked settingsTab0");
    run("shot settings-e2e-classic.png", "saved settings-e2e-classic.png");
    keepScreenshot("settings-e2e-classic.png", "settings-e2e-classic.png");
}

// The real monitor beside the program: the sign-in starts it (the
// installed monitor is a script that notes its process and runs the
// monitor without the program's driver), possibly before the sign-in's
// details name the account. The monitor keeps its start-up
// entry only while "Start ... Monitor on system startup" is ticked and
// rereads that choice only when it hears "ReloadPreferences", so the entry
// going and coming back follows each "Save Settings". A name typed into
// the exclusions' "New Item" row is stored with the same save.
class SettingsWithMonitorEndToEnd : public SettingsTabEndToEnd {
protected:
    void SetUp() override
    {
        SettingsTabEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        mPidFile = mShots + QStringLiteral("/monitor.pid");
        const QString script = mRoot->writeFile(
            QStringLiteral("/usr/bin/SolvaneMonitor"),
            "#!/bin/sh\necho $$ > '" + mPidFile.toUtf8() + "'\nunset LD_PRELOAD SOLVANE_UI_DRIVER_OUT\n"
                "exec '" + QByteArray(SOLVANE_MONITOR_BINARY) + "' \"$@\"\n");
        ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0755), 0);
    }
    void TearDown() override
    {
        // Only the monitor this test started: its process, still that
        // binary or still the script about to become it.
        QFile f(mPidFile);
        const pid_t pid = f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : 0;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        const bool ours = pid > 0
                          && (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath()
                                  == QFileInfo(QStringLiteral(SOLVANE_MONITOR_BINARY)).canonicalFilePath()
                              || (cmdline.open(QIODevice::ReadOnly)
                                  && cmdline.readAll().contains(QFile::encodeName(mRoot->file("/usr/bin/SolvaneMonitor")))));
        if (ours)
            ::kill(pid, SIGKILL);
        SettingsTabEndToEnd::TearDown();
    }
    QString autostart() const { return mHome + QStringLiteral("/.config/autostart/SolvaneMonitor.desktop"); }
    QVariantMap mine() const { return PropertyList::readDictionary(defaults()).value("alice").toMap(); }

    QString mPidFile;
};

TEST_F(SettingsWithMonitorEndToEnd, TheMonitorFollowsEachSaveAndATypedNameIsStored)
{
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] { return mine().value("launchOnStartup") == 1; }, 30000));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(autostart()); }, 60000))
        << "the monitor did not start: " << programTrace().right(3000).toStdString();

    openSettings();
    run("click settingsTab0", "clicked settingsTab0");
    for (int expected : {0, 1}) {
        SCOPED_TRACE(expected ? "ticked again" : "unticked");
        run("click launch", "clicked launch");
        save();
        ASSERT_TRUE(waitFor([&] { return mine().value("launchOnStartup") == expected; }, 20000));
        // Off is a hidden entry, which also masks the package's system-wide one.
        EXPECT_TRUE(waitFor(
            [&] {
                QFile file(autostart());
                const bool shown = file.open(QIODevice::ReadOnly) && !file.readAll().contains("\nHidden=true");
                return shown == bool(expected);
            },
            30000))
            << "the monitor did not follow the save";
    }

    // "New Item" in the exclusions, typed in place and saved.
    // The page opens with its area showing.
    run("click settingsTab1", "clicked settingsTab1");
    run("click excludeRadio1", "clicked excludeRadio1");
    run("click addPartial", "clicked addPartial");
    run("type partialNameEditor Tax Papers", "typed partialNameEditor");
    run("shot settings-e2e-new-item.png", "saved settings-e2e-new-item.png");
    keepScreenshot("settings-e2e-new-item.png", "settings-e2e-new-item.png");
    save();
    EXPECT_TRUE(waitFor([&] {
        return mine().value("Partial File Exclusion").toMap().value("Tax Papers") == 1;
    }, 20000)) << mine().value("Partial File Exclusion").toMap().keys().join(u',').toStdString();
    EXPECT_FALSE(mine().value("Partial File Exclusion").toMap().contains("New Item"));
}

// A classic account keeps no computer folder of its own: the sign-in's
// settings save completes its entry of the multiple-computer file with an
// empty folder name and the choice off, and leaves the entry's other keys
// and the other accounts' entries as they were.
TEST_F(SettingsTabEndToEnd, AClassicAccountsComputerEntryIsCompletedWithNoFolder)
{
    addAccount(QStringLiteral("carl"), QStringLiteral("pw carl"),
               {{QStringLiteral("acctype"), QStringLiteral("SOLVANE")},
                {QStringLiteral("mappedusername"), QStringLiteral("carl")},
                {QStringLiteral("mappedpassword"), QStringLiteral("pw carl")},
                {QStringLiteral("server1"), QStringLiteral("classic1")},
                {QStringLiteral("server2"), QStringLiteral("127.0.0.1")},
                {QStringLiteral("server5"), QStringLiteral("127.0.0.1")}});
    QDir().mkpath(appFolder());
    const QString states = appFolder() + QStringLiteral("/MultiplePCState.plist");
    const QVariantMap other{{"MultipleMacFolderName", "Studio"}, {"EnableMultipleMacBackupKey", "1"}};
    ASSERT_TRUE(PropertyList::writeFile(states, QVariantMap{{"dora@example.com", other},
                                                            {"carl", QVariantMap{{"LastSeen", "kept"}}}}));
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("carl"), QStringLiteral("pw carl"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();

    const QVariantMap completed{{"LastSeen", "kept"}, {"MultipleMacFolderName", ""}, {"EnableMultipleMacBackupKey", "0"}};
    EXPECT_TRUE(waitFor([&] { return PropertyList::readDictionary(states).value("carl").toMap() == completed; }, 30000))
        << PropertyList::readDictionary(states).value("carl").toMap().keys().join(u',').toStdString();
    EXPECT_EQ(PropertyList::readDictionary(states).value("dora@example.com").toMap(), other);
    EXPECT_EQ(ownerOf(states), kNobody);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(states).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}
