// The notification and cut-off settings beside the schedules archive, and
// the e-mail address rules.
#include "SchedulerTestSupport.h"

#include "scheduler/SchedulerSettingsStore.h"

using namespace SchedulerSettings;

// An address list passes through two steps here: the text is put into its comma-separated form,
// and a yes or no tells whether it may be saved.
TEST(SchedulerAddresses, NormalisingAndValidating)
{
    EXPECT_EQ(normaliseAddressList(QStringLiteral("a@b.com; c@d.org")), "a@b.com,c@d.org");
    // A blank part loses its spaces but keeps its place, so three parts going in are still three
    // coming out, with the middle one empty.
    EXPECT_EQ(normaliseAddressList(QStringLiteral("a@b.com,  ,c@d.org")), "a@b.com,,c@d.org");
    struct Case {
        const char *text;
        bool emailOn;
        bool ok;
    } cases[] = {
        {"a@b.com; c@d.org", true, true},
        {"name@example.c", true, false},        // last label of one letter
        {"name@example.museum", true, true},   // six letters
        {"", true, false},
        {"a@b.com,", true, false},              // trailing comma: empty last part
        {"NAME+tag@Example.COM", true, true},
        {"no address at all", false, true},     // checkbox off: anything goes
        {"a@b.com c@d.org", true, false},
        {"  a@b.com", true, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(addressListMayBeSaved(QString::fromLatin1(c.text), c.emailOn), c.ok) << c.text;
}

// Adds nothing to the fixture but a suite name of its own, since GoogleTest names a TEST_F suite
// after its fixture class.
class SchedulerSettingsFiles : public SchedulerFixture {};

// Works on the settings files directly, without a login: each save is followed by a fresh read, so
// the assertions see what reached the disk and not what the options held.
TEST_F(SchedulerSettingsFiles, KindsWriteTheirOwnKeysAndTheRestoreScheduleKeepsTheBackupKinds)
{
    const QString account = QString::fromLatin1(kAccount);
    Options o;
    o.emailOn = true;
    o.emailIds = QStringLiteral("x@y.org");
    o.notifyTag = 1;
    o.desktopNotification = false;
    o.startMissed = true;
    // This save finds no file, so it lays down the initial entries and leaves its own options
    // unapplied. The address reaches the file only through the Local save that follows, which is
    // why emailIDs is still empty below.
    ASSERT_TRUE(writeNotificationDetails(account, Kind::Online, o));   // creates the eight entries
    ASSERT_TRUE(writeNotificationDetails(account, Kind::Local, o));
    QVariantMap map = *read(notificationSettingsPath(account));
    EXPECT_EQ(map.value("emailIDsOfLocal"), "x@y.org");
    EXPECT_EQ(map.value("emailIDs"), "") << "the online kind was not edited";
    EXPECT_EQ(map.value("desktopNotfnState"), 0) << "one desktop value for every backup kind";

    Options restore;
    restore.emailIds = QStringLiteral("r@y.org");
    restore.desktopNotification = true;
    ASSERT_TRUE(writeNotificationDetails(account, Kind::Restore, restore));
    map = *read(notificationSettingsPath(account));
    EXPECT_EQ(map.value("emailIDsOfRestore"), "r@y.org");
    // The restore schedule keeps its desktop choice under a separate key, so its true lands here
    // and not in the value the backup kinds share.
    EXPECT_EQ(map.value("desktopNotfnStateOfRestore"), 1);
    EXPECT_EQ(map.value("emailIDsOfLocal"), "x@y.org");
    EXPECT_EQ(map.value("emailIDsOfNetworkDrive"), "");
    EXPECT_EQ(map.value("startMissedJobState"), 1);

    Options cut;
    cut.cutoffOn = true;
    cut.cutoffTime = at("2027-03-01 23:30:00");
    ASSERT_TRUE(saveCutoffDetails(account, Kind::NetworkDrive, cut));
    const QVariantMap cutoff = *read(cutoffSettingsPath(account));
    EXPECT_EQ(cutoff.value("NetworkDriveEnableCutoffTimeKey"), true);
    // A new file also has the online and local entries.
    EXPECT_EQ(cutoff.value("EnableCutoffTimeKey"), true);
    // Only the network drive was saved, yet the local entry carries the same 23:30 because the new
    // file is seeded from the options given.
    EXPECT_EQ(cutoff.value("LocalCutoffTimeKey").toDateTime(), cut.cutoffTime);
}

// The first save of a file the notifications have not written yet keeps
// what is in it: the monitor's "Don't Show Again" writes the desktop choice
// alone, and the cut-off settings share the file.
TEST_F(SchedulerSettingsFiles, TheFirstSaveFillsOnlyTheMissingNotificationKeys)
{
    const QString account = QString::fromLatin1(kAccount);
    const QString path = notificationSettingsPath(account);
    struct Case {
        const char *name;
        std::optional<QVariantMap> before;   // none: no file
        QVariantMap expectedPart;
    };
    // The complete set of initial entries, used below to check that a first save leaves no key
    // out.
    const QVariantMap defaults = initialNotificationSettings();
    const Case cases[] = {
        {"the monitor's key only", QVariantMap{{"desktopNotfnState", 0}}, {{"desktopNotfnState", 0}, {"startMissedJobState", 1}}},
        {"cut-off settings only", QVariantMap{{"EnableCutoffTimeKey", true}},
         {{"EnableCutoffTimeKey", true}, {"desktopNotfnState", 1}}},
        {"empty", QVariantMap(), {{"desktopNotfnState", 1}}},
        {"missing", std::nullopt, {{"desktopNotfnState", 1}}},
        {"a full file is edited", QVariantMap{{"emailEnableState", 0}, {"desktopNotfnState", 1}},
         {{"emailEnableState", 1}, {"emailIDs", "x@y.org"}, {"desktopNotfnState", 0}}},
    };
    // The options differ from the initial values on purpose: desktopNotification is false while
    // the initial entry is 1. A case that expects 1 therefore shows that the first save filled in
    // keys without applying the edit.
    Options o;
    o.emailOn = true;
    o.emailIds = QStringLiteral("x@y.org");
    o.desktopNotification = false;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must start from its own content; otherwise "missing" would find the file left
        // behind by "empty".
        QFile::remove(path);
        if (c.before)
            ASSERT_TRUE(PropertyList::writeFile(path, *c.before, PropertyList::Format::Xml, 0600));
        ASSERT_TRUE(writeNotificationDetails(account, Kind::Online, o));
        // An unreadable file becomes an empty map, so it fails as missing values under the case's
        // name instead of dereferencing an empty optional.
        const QVariantMap after = read(path).value_or(QVariantMap());
        for (auto it = c.expectedPart.cbegin(); it != c.expectedPart.cend(); ++it)
            EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
        // emailEnableState marks a file that already has its notification entries. The monitor's
        // file lacks it, so every initial key must appear while its own desktopNotfnState stays 0;
        // the full file has it, so only the edited values are compared.
        if (!c.before || !c.before->contains("emailEnableState")) {
            for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
                EXPECT_TRUE(after.contains(it.key())) << it.key().toStdString();
        }
    }
}

TEST_F(SchedulerSettingsFiles, TheCutoffCheckboxAsksAndCancelLeavesItOff)
{
    controller->onLoginSuccessForUser();
    // The answer is set before the checkbox is switched, because enableCutoffTime puts its
    // question during the call. Answer 0 leaves the cut-off off and answer 1 turns it on.
    asker.answers = {0};
    controller->editCutOffTime(at("2027-03-01 23:30:00"));
    controller->enableCutoffTime(true);
    // Stops the test when nothing was asked, since first() on the next line needs an element.
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.contains("'23:30:00'")) << asker.asked.first().message.toStdString();
    EXPECT_FALSE(controller->controls().cutoffOn);
    asker.answers = {1};
    controller->enableCutoffTime(true);
    EXPECT_TRUE(controller->controls().cutoffOn);
    EXPECT_TRUE(controller->controls().cutoffPickerEnabled);
}

TEST_F(SchedulerSettingsFiles, AdministratorLocksFollowTheLockFileAndNeverTheNetworkDrive)
{
    const QString locks = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::lockDetailsPath);
    QDir().mkpath(QFileInfo(locks).absolutePath());
    // The lock file is in place before the login below. Keys ending in DB act on the online type
    // and those ending in LB on the local one, so emailLB has no effect until the selection
    // changes.
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"nxttrftimeDB", true}, {"freqDB", false},
                                                           {"emailLB", true}, {"desknotiDB", true}}));
    controller->onLoginSuccessForUser();
    const auto &c = controller->controls();
    EXPECT_FALSE(c.timeEnabled);
    EXPECT_TRUE(c.frequencyEnabled) << "a false value locks nothing";
    EXPECT_TRUE(c.emailCheckEnabled) << "the local kind's key";
    EXPECT_FALSE(c.desktopEnabled);
    EXPECT_TRUE(c.missedEnabled) << "no key, no lock";
    // Of the online keys only nxttrftimeDB and desknotiDB are true, which gives two set places out
    // of six; the false freqDB leaves its place clear.
    EXPECT_EQ(c.locks, (std::array<bool, 6>{true, false, false, false, true, false}));
    // Changing the type swaps the set of keys in force: the e-mail box is now locked by emailLB,
    // and the online time lock no longer holds.
    controller->backupSetSelection(ScheduleBackupType::Local, QStringLiteral("Local Backup"));
    EXPECT_FALSE(controller->controls().emailCheckEnabled);
    EXPECT_TRUE(controller->controls().timeEnabled);
    controller->backupSetSelection(ScheduleBackupType::NetworkDrive, QStringLiteral("NetworkAndExternal Drive Backup"));
    // Empty braces value-initialise the array to six false values, so this expects no lock
    // whatsoever.
    EXPECT_EQ(controller->controls().locks, (std::array<bool, 6>{}));
}

TEST_F(SchedulerSettingsFiles, TheNotifyTooltipNamesTheAccountsFailureThreshold)
{
    const QString defaults = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::AppDefaultSettings);
    QDir().mkpath(QFileInfo(defaults).absolutePath());
    // The threshold sits in a map under the account's name, so it belongs to that account alone.
    ASSERT_TRUE(PropertyList::writeFile(defaults, QVariantMap{{kAccount, QVariantMap{{"NotifyFaiulreValue", 12}}}}));
    controller->onLoginSuccessForUser();
    EXPECT_TRUE(controller->controls().notifyToolTip.isEmpty()) << "e-mail off";
    controller->sendEmailNotificationButtonStateToggle(true);
    // arg() fills only a percent sign followed by a digit, so %1 takes the application name while
    // the sign in "12% of" stays as text.
    EXPECT_EQ(controller->controls().notifyToolTip,
              QStringLiteral("On selecting this option, %1 will notify your backup as \u2018Failure\u2019 if the number of "
                             "files failed for backup is more than  12% of the total files backed up.")
                  .arg(HVLocalizedString(QStringLiteral("ApplicationName"))));
}
