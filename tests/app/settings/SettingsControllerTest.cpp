// The settings tab's load and save against real files: the sign-in's
// load-and-save, continuous protection and its timer message, the
// thresholds, the deduplication prompts and the monitor's reload notice.
#include "SettingsTestSupport.h"

#include "logging/LogFile.h"

#include <QSignalSpy>

// Runs the settings controller against property-list files on disk and checks where its work ends
// up: the files, the daemon messages gathered in sent (counted by count, read with lastOf) and the
// notices gathered in posted. A test usually writes a starting file, loads it, changes the
// controls through edit and calls saveSettings. loadPrefrences is followed by an explicit save
// where one is wanted, whereas reloadPreferences loads and saves in one call. Questions are
// answered from asker.answers and recorded in asker.asked, and backupRunning chooses the paths
// taken during a backup. These records add up within a test, so a count covers everything since
// the last clear.
class SettingsController : public SettingsFixture {};

TEST_F(SettingsController, SignInLoadAndSaveCompletesTheEntryAndKeepsTheOthers)
{
    const QString path = SettingsViewController::appDefaultsPath();
    // The 9 here differs from the top-level 8 written next, so a move into the wrong account's
    // entry would break the comparison of this map further down.
    const QVariantMap other{{"AutoUpdate", qint64(0)}, {"NotifyFaiulreValue", qint64(9)}};
    // Each seeded value meets a different rule: -3 comes back as 2, 0 days as 30, a total of 40 as
    // 100, and the top-level 8 ends up inside the account's entry. ShowHiddenFilesKey without a
    // trailing space is not the key that is checked later; its true must not reach the spaced key,
    // which is expected to be false.
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"other@example.com", other},
                                                          {"NotifyFaiulreValue", 8},
                                                          {kAccount, QVariantMap{{"BackupFailTextFieldValue", -3},
                                                                                 {"mNumberOfDays", 0},
                                                                                 {"mTotalPercentageOfFiles", 40},
                                                                                 {"ShowHiddenFilesKey", true}}}}));
    // Opening a file for writing does not create missing folders, so the folder is made before the
    // reload writes the trace lines read back below.
    QDir().mkpath(QFileInfo(LogFile::pathForKey("DaemonTraceFilePath")).absolutePath());
    controller.reloadPreferences();

    const QVariantMap file = PropertyList::readDictionary(path);
    EXPECT_EQ(file.value("other@example.com").toMap(), other);
    EXPECT_FALSE(file.contains("NotifyFaiulreValue")) << "the older layout's key moved into the entry";
    {
        QFile trace(LogFile::pathForKey("DaemonTraceFilePath"));
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
        const QByteArray lines = trace.readAll();
        EXPECT_TRUE(lines.contains("------ 1... Writing deduplication value indefault --------"));
        EXPECT_FALSE(lines.contains("------ 2...")) << "only the key that moved";
        EXPECT_TRUE(lines.contains("------ SavePreferences  Writing deduplication value indefault --------"))
            << "the sign-in's save";
    }
    const QVariantMap e = entry();
    // The trailing spaces in "ShowHiddenFilesKey " and "PowerAfterScheduledJob " are part of the
    // stored keys; trimming them would look up different entries.
    const QVariantMap expected{
        {"NotifyFaiulreValue", 8}, {"BackupFailTextFieldValue", 2}, {"mNumberOfDays", 30},
        {"mPercentageOfFiles", 5}, {"mTotalPercentageOfFiles", 100}, {"ShowHiddenFilesKey ", false},
        {"UploadMultipleFileChunksKey", true}, {"SleepWakeupModeKey", true}, {"launchOnStartup", 1},
        {"AutoUpdate", 1}, {"PowerAfterScheduledJob ", false}, {"ScheduleBackupFailAlert", true},
        {"MonochromeMenuIcon", 0}, {"NotifySpecialFailureValue", 5}, {"NotifySpecialFailureState", false},
        {"batteryButtonStatus", 0}, {"batteryPercent", 20}, {"AutomaticSync", false}};
    // A missing key yields an invalid variant, not false or 0, so this loop checks that each key
    // is present as well as its value.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(e.value(it.key()), it.value()) << it.key().toStdString();

    const QVariantMap cdp = PropertyList::readDictionary(SettingsViewController::cdpPath());
    EXPECT_EQ(cdp.value("Enabled"), "0");
    EXPECT_EQ(cdp.value("Username"), kAccount);
    EXPECT_EQ(modeOf(SettingsViewController::cdpPath()), 0600u);

    const QVariantMap mpc =
        PropertyList::readDictionary(SettingsViewController::multipleMacPath()).value(kAccount).toMap();
    EXPECT_EQ(mpc.value("MultipleMacFolderName"), HVUtility::getRemoteFolderName(HVUtility::machineName()));
    // Guards the comparison above, which would also pass if both sides were empty.
    EXPECT_FALSE(mpc.value("MultipleMacFolderName").toString().isEmpty());
    EXPECT_EQ(mpc.value("EnableMultipleMacBackupKey"), "1");

    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].first, "ReloadPreferences");
    // 100, not the seeded 40, shows that the notice carries the completed values.
    EXPECT_EQ(posted[0].second.value(kAccount).toMap().value("mTotalPercentageOfFiles"), 100)
        << "the monitor is told after the file was written";
    EXPECT_EQ(count("CDPTimer"), 0) << "protection stayed off";
    EXPECT_FALSE(controller.isDirtyWindow());
}

TEST_F(SettingsController, ContinuousProtectionWritesItsFileAndTellsTheDaemonOnlyOfChanges)
{
    controller.loadPrefrences();
    controller.edit([](SettingsControls &c) {
        c.cdpOn = true;
        // The control holds the interval as stored, not as titled: "30 Minutes" becomes "30",
        // which the file check below reads back.
        c.cdpFrequency = SettingsViewController::frequencyForTitle("30 Minutes");
    });
    EXPECT_TRUE(controller.isDirtyWindow());
    controller.saveSettings(true);
    QVariantMap cdp = PropertyList::readDictionary(SettingsViewController::cdpPath());
    EXPECT_EQ(cdp.value("Enabled"), "1");
    EXPECT_EQ(cdp.value("Frequency"), "30");
    // sent is not cleared in this test, so the counts add up: 1 after switching on, still 1 after
    // the unchanged save, 2 after switching off.
    EXPECT_EQ(count("CDPTimer"), 1);
    EXPECT_EQ(posted.size(), 1);

    controller.saveSettings(true);
    EXPECT_EQ(count("CDPTimer"), 1) << "an unchanged save sends none";

    controller.edit([](SettingsControls &c) { c.cdpOn = false; });
    controller.saveSettings(true);
    cdp = PropertyList::readDictionary(SettingsViewController::cdpPath());
    EXPECT_EQ(cdp.value("Enabled"), "0");
    EXPECT_EQ(cdp.value("Frequency"), "30") << "off keeps the interval";
    EXPECT_EQ(count("CDPTimer"), 2);

    // Another account's file loads as off, real time.
    ASSERT_TRUE(PropertyList::writeFile(SettingsViewController::cdpPath(),
                                        QVariantMap{{"Enabled", "1"}, {"Frequency", "10"}, {"Username", "x@y.org"}}));
    controller.loadPrefrences();
    EXPECT_FALSE(controller.controls().cdpOn);
    // Both fields are reset, not just the switch: the controls held "30" from the last save and
    // the foreign file says "10", yet the load gives "1", the real-time value.
    EXPECT_EQ(controller.controls().cdpFrequency, "1");
}

TEST_F(SettingsController, ThresholdsStopAtTen)
{
    controller.loadPrefrences();
    controller.edit([](SettingsControls &c) {
        c.general.notifyFailureValue = 12;
        c.general.notifySpecialFailureValue = 11;
    });
    // Checked before any save: edit itself applies the limit, so the entered 12 is already 10 in
    // the controls and the file later stores that same value.
    EXPECT_EQ(controller.controls().general.notifyFailureValue, 10);
    controller.saveSettings(true);
    EXPECT_EQ(entry().value("NotifyFaiulreValue"), 10);
    EXPECT_EQ(entry().value("NotifySpecialFailureValue"), 10);
}

// A save that cannot write the account's settings says so: the tab keeps
// its changes, nothing is announced as saved and no program rereads.
TEST_F(SettingsController, ASaveThatCannotWriteSaysSoAndKeepsTheChanges)
{
    controller.loadPrefrences();
    QSignalSpy saved(&controller, &SettingsViewController::saved);
    // A folder where the file goes: no write can replace it.
    QFile::remove(SettingsViewController::appDefaultsPath());
    ASSERT_TRUE(QDir().mkpath(SettingsViewController::appDefaultsPath()));
    controller.edit([](SettingsControls &c) { c.general.notifyFailureValue = 7; });
    // Both records are emptied after the load, so the checks below see only what the failing save
    // does. sent is left as it is, so the RemoteManage count covers the load too.
    posted.clear();
    asker.asked.clear();
    controller.saveSettings(true);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked[0].message.startsWith("The settings could not be saved to ")) << asker.asked[0].message.toStdString();
    EXPECT_TRUE(controller.isDirtyWindow());
    EXPECT_EQ(saved.count(), 0);
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(count("RemoteManage"), 0);

    // Writable again: the next save stores the kept change.
    ASSERT_TRUE(QDir().rmdir(SettingsViewController::appDefaultsPath()));
    // There is no new edit, so the 7 has to come from the changes kept after the failure.
    // asker.asked is not cleared either: a size of 1 means that this save raised no further
    // message.
    controller.saveSettings(true);
    EXPECT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(entry().value("NotifyFaiulreValue"), 7);
    EXPECT_FALSE(controller.isDirtyWindow());
    EXPECT_EQ(saved.count(), 1);
}

// A classic account whose older settings are still pending takes the
// show-hidden and power-off boxes from the older file's top level; the save
// writes them into the account's own entry and leaves the older file alone.
TEST_F(SettingsController, PendingOlderSettingsOfAClassicAccountFillTwoBoxes)
{
    // One row of the table: the kind of account and what the two files hold before the load. Both
    // keys get the same value in a row, so one expected result serves both boxes.
    struct Case {
        const char *name;
        // True for a storage-service account, false for a classic one.
        bool vorn;
        bool retrieved; // the older entry is already marked fetched
        bool inEntry;   // both keys in the account's own entry
        int older;      // both keys at the older file's top level: -1 absent
        bool expected;  // both boxes
    };
    // In each row the expected value is the opposite of what the losing source would give. Row one
    // has false in the entry and 1 in the older file, and gives true. Row two has true in the
    // entry and no keys in the older file, and gives false: while pending, an absent key means off
    // and there is no fallback to the entry. Rows three and four have true in the entry and 0 in
    // the older file, and the entry wins.
    const Case cases[] = {
        {"classic, pending", false, false, false, 1, true},
        {"classic, pending, older file without the keys", false, false, true, -1, false},
        {"classic, already fetched", false, true, true, 0, true},
        {"storage-service account", true, false, true, 0, true},
    };
    const QString older = Paths::standardize(HVLocalizedString(QStringLiteral("ApplicationPreferenceFile")));
    QDir().mkpath(QFileInfo(older).absolutePath());
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        User::sharedUser()->setVornUser(t.vorn);
        // Both files are written afresh for each row, because the save inside reloadPreferences
        // changes the account's entry and would carry one row's result into the next.
        ASSERT_TRUE(PropertyList::writeFile(SettingsViewController::appDefaultsPath(),
                                            QVariantMap{{kAccount, QVariantMap{{"ShowHiddenFilesKey ", t.inEntry},
                                                                               {"PowerAfterScheduledJob ", t.inEntry}}}}));
        QVariantMap olderEntry{{"ShowSnapshotsKey ", true}};
        // Pending is expressed by leaving the mark out, not by storing it as false.
        if (t.retrieved)
            olderEntry.insert("RsyncSettingsRetrieved", true);
        QVariantMap olderFile{{kAccount, olderEntry}, {"other@example.com", QVariantMap{}}};
        if (t.older >= 0) {
            // One choice is stored as a boolean and the other as an integer, so the load has to
            // accept both kinds: in the first row true and 1 each tick their box.
            olderFile.insert("ShowHiddenFilesKey ", t.older == 1);
            olderFile.insert("PowerAfterScheduledJob ", qint64(t.older));
        }
        ASSERT_TRUE(PropertyList::writeFile(older, olderFile));

        controller.reloadPreferences();
        EXPECT_EQ(controller.controls().general.showHiddenFiles, t.expected);
        EXPECT_EQ(controller.controls().general.powerAfterScheduledJob, t.expected);
        EXPECT_EQ(entry().value("ShowHiddenFilesKey "), t.expected) << "the save writes the account entry";
        EXPECT_EQ(entry().value("PowerAfterScheduledJob "), t.expected);
        // Comparing the whole file also shows that this load and save does not add the
        // RsyncSettingsRetrieved mark in the pending rows.
        EXPECT_EQ(PropertyList::readDictionary(older), olderFile) << "the older file is only read";
    }
}

// Starts each test with a login record that has deduplication enabled and a stored choice of
// deduplication on, optimize off. The two stored keys are opposites of one choice and are expected
// to flip together. No device file is written here, so a test that needs a device identifier has
// to call writeDevice or supply the daemon's copy.
class SettingsDeduplication : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        ASSERT_TRUE(PropertyList::writeFile(SVSupportFileManager::svFileManager()->pathForApplicationFile(
                                                AppFileCode::LastUserLoginDetailsFilePath),
                                            QVariantMap{{"dedup_enabled", true}}));
        ASSERT_TRUE(PropertyList::writeFile(dedupPath(), QVariantMap{{"deduplicationEnabled", true},
                                                                     {"OptimizeCpu", false}}));
    }
    QString dedupPath() const { return SettingsViewController::deduplicationPath(QString::fromLatin1(kAccount)); }
    // Gives the user a device file of their own, whose identifier is then expected in the
    // DeduplicationState message. A failed ASSERT in a helper like this leaves only the helper,
    // not the test that called it.
    void writeDevice()
    {
        const QString device = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::DeviceInfoPath);
        QDir().mkpath(QFileInfo(device).absolutePath());
        ASSERT_TRUE(PropertyList::writeFile(device, QVariantMap{{"device_id", "D01abcdefD01"}}));
    }
};

TEST_F(SettingsDeduplication, OptimizeWhileIdleAsksOnceWritesBothKeysAndTellsTheDaemon)
{
    writeDevice();
    controller.loadPrefrences();
    ASSERT_TRUE(controller.controls().optimizeVisible);
    controller.edit([](SettingsControls &c) { c.optimizeCpu = true; });
    controller.saveSettings(true);
    // No answer is queued, yet the save goes through, so this test relies on the asker's default
    // reply.
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked[0].message.startsWith("Your online backup set will be scanned"));
    const QVariantMap dedup = PropertyList::readDictionary(dedupPath());
    EXPECT_EQ(dedup.value("OptimizeCpu"), true);
    EXPECT_EQ(dedup.value("deduplicationEnabled"), false);
    ASSERT_EQ(count("DeduplicationState"), 1);
    // sent holds pairs of name and data and may contain other messages, hence the filter. The
    // count asserted just before ensures that the checks inside really run.
    for (const auto &m : sent)
        if (m.first == "DeduplicationState") {
            EXPECT_EQ(m.second.value("Deduplication"), false);
            EXPECT_EQ(m.second.value("DeviceId"), "D01abcdefD01");
            EXPECT_EQ(m.second.value("UserName"), kAccount);
        }
}

// Without the user's own device file the daemon's copy names the device:
// this profile's entry for the account, never another profile's, nor the
// file taken as one record.
TEST_F(SettingsDeduplication, TheDaemonsCopyGivesThisProfilesDeviceForTheAccount)
{
    const QString rootCopy = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::RootDeviceInfoPath);
    QDir().mkpath(QFileInfo(rootCopy).absolutePath());
    // The copy's keys are the profile name, a slash and the account in lower case, so the account
    // is lowered before the keys are built.
    const QString account = QString::fromLatin1(kAccount).toLower();
    // Both entries name the same account and differ only in the profile. A lookup by account alone
    // could return D02otherD02; only the full key leads to D03mineD03.
    ASSERT_TRUE(PropertyList::writeFile(
        rootCopy, QVariantMap{{"someone-else/" + account, QVariantMap{{"device_id", "D02otherD02"}}},
                              {HVUtility::ownUserName() + "/" + account, QVariantMap{{"device_id", "D03mineD03"}}}}));
    controller.loadPrefrences();
    controller.edit([](SettingsControls &c) { c.optimizeCpu = true; });
    controller.saveSettings(true);
    ASSERT_EQ(count("DeduplicationState"), 1);
    for (const auto &m : sent)
        if (m.first == "DeduplicationState")
            EXPECT_EQ(m.second.value("DeviceId"), "D03mineD03");
    // The static lookup has to agree with the identifier that was sent.
    EXPECT_EQ(SettingsViewController::deviceIdentifier(), "D03mineD03");
}

TEST_F(SettingsDeduplication, WithoutADeviceTheChoiceIsStoredUnsent)
{
    controller.loadPrefrences();
    controller.edit([](SettingsControls &c) { c.optimizeCpu = true; });
    controller.saveSettings(true);
    // Storing the choice does not depend on a known device; only the message does. Optimize on is
    // stored as deduplicationEnabled false.
    EXPECT_EQ(PropertyList::readDictionary(dedupPath()).value("deduplicationEnabled"), false);
    EXPECT_EQ(count("DeduplicationState"), 0);
}

TEST_F(SettingsDeduplication, NoAtTheRestartQuestionSavesNothingAndTheNextSavePutsTheBoxesBack)
{
    writeDevice();
    // The reload also saves, so the snapshot below is of an entry that is already completed. It
    // may post a notice as well, which is why the posted count is taken afterwards and compared,
    // not expected to be zero.
    controller.reloadPreferences();
    // Called on the spot so that the file object is destroyed, and the file closed, before the
    // saves under test run.
    const QByteArray before = [&] {
        QFile f(SettingsViewController::appDefaultsPath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    const QVariantMap dedupBefore = PropertyList::readDictionary(dedupPath());
    const int postedBefore = posted.size();
    backupRunning = true;
    asker.answers = {0};
    // Two changes are made together: optimizeCpu is the one that raises the question, autoUpdate
    // is an ordinary setting. Answering 0 must hold back both, not just the one asked about.
    controller.edit([](SettingsControls &c) {
        c.optimizeCpu = true;
        c.general.autoUpdate = false;
    });
    controller.saveSettings(true);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked[0].message.startsWith("Backup is in progress."));
    EXPECT_EQ(PropertyList::readDictionary(dedupPath()), dedupBefore);
    QFile f(SettingsViewController::appDefaultsPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before) << "no setting was stored";
    EXPECT_EQ(posted.size(), postedBefore);
    EXPECT_EQ(count("DeduplicationState"), 0);

    // Nothing is edited in between. This save brings the stored values back into the controls,
    // autoUpdate included, so no difference is left to ask about and the question count stays at 1
    // from the first save.
    controller.saveSettings(true);
    EXPECT_FALSE(controller.controls().optimizeCpu) << "the stored choice is shown again";
    EXPECT_TRUE(controller.controls().general.autoUpdate);
    EXPECT_EQ(asker.asked.size(), 1) << "nothing changed, nothing asked";
}

TEST_F(SettingsController, VerifyNowAsksAndSendsTheImmediateVerification)
{
    HVUtility::setUserTypeWithDedupState(true);
    controller.reloadPreferences();
    const QVariantMap stored =
        PropertyList::readDictionary(SettingsViewController::verifySelectionPath()).value(kAccount).toMap();
    EXPECT_EQ(stored.value("VerifySelection"), "1") << "a fresh login writes the defaults";
    // Drops whatever the reload sent, so the Enumeration count belongs to verifyNow alone.
    sent.clear();
    // 1 agrees to the question and 0, used further down, declines it.
    asker.answers = {1};
    controller.verifyNow();
    ASSERT_EQ(count("Enumeration"), 1);
    EXPECT_EQ(lastOf("Enumeration").value("type"), "EnumerationNow");
    // Tests for the key itself, so sending it with the value false would fail too.
    EXPECT_FALSE(lastOf("Enumeration").contains("changeBackupSet"));

    // During an ordinary backup "No" sends nothing.
    backupRunning = true;
    asker.answers = {0};
    // sent is not cleared before this call; the count of 1 is still the first call's message.
    controller.verifyNow();
    EXPECT_EQ(count("Enumeration"), 1);
}

TEST_F(SettingsController, AutoPauseSendsItsValuesForTheDaemonToStore)
{
    controller.reloadPreferences();
    ASSERT_EQ(count("bandwidthThrottleChanged"), 1) << "a missing entry gets the defaults";
    // The daemon stored them (its file is root's; here the test stands in).
    QVariantMap file;
    // Passing the message that was really sent through applyMessage gives the stored entry the
    // same defaults the controller sent, so the save after the next load finds no difference.
    ASSERT_TRUE(BandwidthSettings::applyMessage(file, lastOf("bandwidthThrottleChanged"), true));
    QDir().mkpath(QFileInfo(SettingsViewController::daemonPreferencePath()).absolutePath());
    ASSERT_TRUE(PropertyList::writeFile(SettingsViewController::daemonPreferencePath(), file, PropertyList::Format::Xml, 0644));
    sent.clear();
    // Loads again to pick up the file just written; the following save is compared with that
    // stored state.
    controller.loadPrefrences();
    controller.saveSettings(true);
    EXPECT_EQ(count("bandwidthThrottleChanged"), 0) << "nothing changed";

    controller.edit([](SettingsControls &c) {
        c.bandwidth.autoPause = true;
        c.bandwidth.inUse = 40;
    });
    controller.saveSettings(true);
    ASSERT_EQ(count("bandwidthThrottleChanged"), 1);
    const QVariantMap data = lastOf("bandwidthThrottleChanged");
    EXPECT_EQ(data.value("IsBandwidthThrottleChanged"), "Changed");
    // The percentage set as inUse travels under BandwidthThrottleAutoPauseKey.
    EXPECT_EQ(data.value("BandwidthThrottleAutoPauseKey"), 40);
    EXPECT_EQ(data.value("userName"), kAccount);

    // "chk_autopause" locks the pane: nothing is sent.
    QDir().mkpath(QFileInfo(SettingsViewController::lockDetailsPath()).absolutePath());
    ASSERT_TRUE(PropertyList::writeFile(SettingsViewController::lockDetailsPath(), QVariantMap{{"chk_autopause", true}}));
    sent.clear();
    controller.loadPrefrences();
    // The message with 40 was never applied to the daemon's file, so the file still holds the
    // defaults and this edit is a real difference. The zero count below therefore comes from the
    // lock, not from an unchanged value.
    controller.edit([](SettingsControls &c) { c.bandwidth.autoPause = true; });
    controller.saveSettings(true);
    EXPECT_EQ(count("bandwidthThrottleChanged"), 0);
}

// The deduplication box shows the same stored choice as the optimize box,
// the other way round: turned off it is saved as the optimize box on would
// be. During a backup the user is asked once whether to restart it.
TEST_F(SettingsDeduplication, TheDeduplicationBoxSavesTheChoiceAndDuringABackupAsksOnce)
{
    writeDevice();
    // Each row pairs the backup state and the answer with the outcome. Only the last row, a 0
    // during a backup, leaves the choice unstored.
    const struct {
        bool backup;
        int answer;
        bool stored;       // the choice reached the file and the daemon
        const char *first; // the first question's start
    } cases[] = {{false, 1, true, "Your online backup set will be scanned"},
                 {true, 1, true, "Deduplication settings is changed during ongoing backup"},
                 {true, 0, false, "Deduplication settings is changed during ongoing backup"}};
    for (const auto &t : cases) {
        SCOPED_TRACE(std::string(t.first) + (t.backup ? " during a backup" : " idle"));
        // Puts the starting choice back for each row, because a row that stores its choice leaves
        // the two keys flipped.
        ASSERT_TRUE(PropertyList::writeFile(dedupPath(), QVariantMap{{"deduplicationEnabled", true}, {"OptimizeCpu", false}}));
        sent.clear();
        asker.asked.clear();
        asker.answers = {t.answer};
        backupRunning = t.backup;
        controller.loadPrefrences();
        ASSERT_TRUE(controller.controls().deduplicationEnabled);
        controller.enableNotification(false);
        // During a backup, enableNotification asks and, on a yes, stores and sends by itself, so
        // the checks below must hold without a save. When idle it only changes the box, and
        // saveSettings does the asking and storing.
        if (!t.backup)
            controller.saveSettings(true);
        ASSERT_EQ(asker.asked.size(), 1) << "one question only";
        EXPECT_TRUE(asker.asked[0].message.startsWith(t.first)) << asker.asked[0].message.toStdString();
        const QVariantMap dedup = PropertyList::readDictionary(dedupPath());
        // When stored, the file reads deduplicationEnabled false and OptimizeCpu true; when
        // refused, it keeps the seeded true and false.
        EXPECT_EQ(dedup.value("deduplicationEnabled"), !t.stored);
        EXPECT_EQ(dedup.value("OptimizeCpu"), t.stored);
        ASSERT_EQ(count("DeduplicationState"), t.stored ? 1 : 0);
        if (t.stored) {
            EXPECT_EQ(lastOf("DeduplicationState").value("Deduplication"), false);
            // The cancel flag follows the backup state: true when a running backup is to be
            // restarted, false when idle. toBool also reads an absent key as false.
            EXPECT_EQ(lastOf("DeduplicationState").value("CPUOptimizeBackupCancel").toBool(), t.backup);
        }
        EXPECT_EQ(controller.controls().deduplicationEnabled, !t.stored) << "the box shows what is stored";
        EXPECT_EQ(controller.controls().optimizeCpu, t.stored);
        // Holds after a refusal too: the box is back at the stored choice, so there is nothing
        // left to save.
        EXPECT_FALSE(controller.isDirtyWindow());
    }
}

// The periodic cleanup's keys belong to storage-service accounts: another
// account's save leaves its entry without them.
TEST_F(SettingsController, OnlyAStorageServiceAccountsSaveWritesTheCleanupKeys)
{
    // The user object is shared beyond this test, so its kind is remembered here and put back at
    // the end.
    const bool wasVorn = User::sharedUser()->isVornUser();
    for (const bool vorn : {true, false}) {
        SCOPED_TRACE(vorn);
        User::sharedUser()->setVornUser(vorn);
        // The entry starts with AutoUpdate alone, so any cleanup key found afterwards was written
        // by this round's save and not left by the round before.
        ASSERT_TRUE(PropertyList::writeFile(SettingsViewController::appDefaultsPath(),
                                            QVariantMap{{kAccount, QVariantMap{{"AutoUpdate", 0}}}}));
        controller.reloadPreferences();
        const QVariantMap e = entry();
        // Comparing with vorn checks both directions in one line: the keys must be present for a
        // storage-service account and absent for the other kind.
        for (const char *key : {"AutomaticSync", "mNumberOfDays", "mPercentageOfFiles"})
            EXPECT_EQ(e.contains(QLatin1String(key)), vorn) << key;
        EXPECT_EQ(e.value("mTotalPercentageOfFiles"), 100) << "the rest is written for every account";
    }
    User::sharedUser()->setVornUser(wasVorn);
}
