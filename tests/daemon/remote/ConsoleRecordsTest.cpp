// The console's configuration records against a real profile's files:
// settings written and applied, schedules turned into archive records and
// back, the periodic cleanup and verify settings, the date arithmetic of
// the next run, and the paths a console backup set may name.
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/UserSessionLaunch.h"
#include "platform/Volumes.h"
#include "remote/RemoteContext.h"
#include "remote/BackupSetRecord.h"
#include "remote/ChannelReadWriteOperation.h"
#include "remote/ConnectedChannels.h"
#include "foundation/HVDaemonUtility.h"
#include "remote/PeriodicCleanupRecord.h"
#include "remote/RemoteOperations.h"
#include "remote/SchedulerRecord.h"
#include "remote/SettingsRecord.h"
#include "settingskeys/HVLocalizedString.h"

#include "ProfileHomeSupport.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name has to be a real local account, because the files are written and checked as that user.
// It is also the folder name of the test home and the suffix of the backup set names, as in
// "Default BackupSet_nobody".
const QString kProfile = QStringLiteral("nobody");
// SetUp and accountFile() need the same account folder, and SetUp spells this address out once
// more in its list of files. Change both together, or the tests look for their files in a folder
// that was not made.
const QString kUser = QStringLiteral("rec@example.com");

// Gives the attributes of the item at the zero-based index as a name-to-text map, plus their
// number under "#count". That key cannot clash with a real attribute, since "#" is not allowed in
// an XML name. The result is an empty map when there are too few items.
QVariantMap attributesOf(const QString &xml, int index = 0)
{
    // Records come as bare sibling items, which are not a well-formed document on their own, so
    // they get a root element here. Text that starts with something else is taken to have its own
    // root.
    QXmlStreamReader reader(xml.startsWith("<item") ? "<r>" + xml + "</r>" : xml);
    int seen = -1;
    while (reader.readNextStartElement()) {
        // The root itself lands here first. It is passed over without being skipped as a whole, so
        // that the next read steps into its children.
        if (reader.name() != QLatin1String("item"))
            continue;
        // With index 1 and two items, the first raises seen from -1 to 0 and is skipped as an
        // element, the second raises it to 1 and is returned.
        if (++seen == index) {
            QVariantMap out;
            for (const QXmlStreamAttribute &a : reader.attributes())
                out.insert(a.name().toString(), a.value().toString());
            // The size comes from the reader and not from the map, so the count leaves out
            // "#count" itself.
            out.insert("#count", int(reader.attributes().size()));
            return out;
        }
        reader.skipCurrentElement();
    }
    // Reached only when the wanted item was not found. This tells a record that is merely short
    // from one that broke the parser; malformed text behind a found item goes unnoticed.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << " in " << xml.toStdString();
    return {};
}

// Every test gets its own directory tree with a home for the profile, a second user's home and the
// daemon's folder. The profile starts with an account folder but without settings, schedules or
// backup sets, so each test writes the files it wants to find.
class ConsoleRecords : public ::testing::Test {
protected:
    // Skips instead of failing where the machine cannot run the tests. GoogleTest leaves out the
    // test body after a skip but still calls TearDown, which therefore must work without anything
    // set up.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to write as the profile's user";
        const std::optional<Processes::Identity> id = Processes::identityOfUser(kProfile);
        if (!id || id->uid != 65534)
            GTEST_SKIP() << "needs the local user nobody (uid 65534)";
        owner = id->uid;
        // The profile's user has to be able to pass through the root directory to reach the home
        // below it, whatever mode the directory was made with.
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        home = root.makeDir("/home/nobody");
        // The file "x" is there only to bring the account folder into being.
        // AppDefaultSettings.plist is left out on purpose, as the defaults test needs a profile
        // without it.
        for (const char *f : {"Documents/a.txt", "Music/m.mp3", ".local/share/Solvane/Accounts/rec@example.com/x"})
            root.writeFile("/home/nobody/" + QString::fromLatin1(f), "x");
        root.writeFile("/home/kim/Documents/k.txt", "k");
        root.makeDir("/var/lib/solvane");
        // Root made the files above, so the whole home is handed to the user in one go. Files that
        // a test adds later as root need their own chown.
        chownTree(home, owner);
        // Closed to everybody but its owner. As root can enter it anyway, tests that need a folder
        // the user cannot read set the mode to 0000 later.
        ASSERT_EQ(::chmod(QFile::encodeName(home + "/Music").constData(), 0700), 0);
        // The mount table is replaced by one that has just the system disk, so drives attached to
        // the test machine cannot change what counts as a separate volume. The setting is shared
        // by the whole process, hence the reset in TearDown.
        Volumes::setSources({root.writeFile("/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"), QString()});
    }
    void TearDown() override { Volumes::setSources({}); }

    QString appDefaults() const { return home + "/.local/share/Solvane/AppDefaultSettings.plist"; }
    QString accountFile(const QString &name) const
    {
        return home + "/.local/share/Solvane/Accounts/" + kUser + "/" + name;
    }
    QString archive() const { return home + "/.local/share/Solvane/Schedules.archive"; }
    // Looks at the path itself with lstat, so a symbolic link put in the file's place would not
    // pass for the file behind it. The mode must be exactly 0600. The ASSERT leaves only this
    // helper, and the calling test goes on.
    void expectUsersOwn(const QString &path) const
    {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_uid, owner) << path.toStdString();
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path.toStdString();
    }
    // Changes one entry in a copy of the process-wide map and puts the map back, which keeps the
    // entries of other accounts. TearDown does not undo it, so a test that needs a certain type
    // has to set it itself.
    void setType(UserAccountType type)
    {
        QHash<QString, UserAccountType> types = UserDS::userDsObject()->userNameType();
        types.insert(UserDS::ownerKey(kProfile, kUser), type);
        UserDS::userDsObject()->setUserNameType(types);
    }
    // Reads the archive afresh on each call, so a list taken before an apply() does not show its
    // effect. The expected owner is passed along with the path.
    QList<SolvaneScheduleItem> schedules() const { return readScheduleArchive(archive(), owner, kProfile).items; }
    SolvaneScheduleItem schedule(ScheduleBackupType type, ScheduleFrequency frequency, const QDateTime &at) const
    {
        SolvaneScheduleItem item;
        item.setUsername(kUser + ": " + kProfile);
        item.setSolvaneUserName(kUser);
        item.setProfileName(kProfile);
        item.setBackupType(type);
        item.setFrequency(frequency);
        item.setScheduleTime(at);
        return item;
    }

    TestRoot root;
    QString home;
    uid_t owner = 0;
};

TEST_F(ConsoleRecords, TheSettingsRecordOfAProfileWithoutSettingsHoldsTheDefaults)
{
    setType(UserAccountType::Storage);
    const QVariantMap a = attributesOf(SettingsRecord::text(RemoteContext::process(), kProfile, kUser));
    // The number pins the whole record: an attribute added or dropped fails here even if it is not
    // in the list of values below.
    EXPECT_EQ(a.value("#count").toInt(), 26);
    for (const auto &[name, value] : QList<std::pair<QString, QString>>{{"chk_cdp", "0"},
                                                                         {"cmb_cdp", "Real-time"},
                                                                         {"slide_pcuse", "25"},
                                                                         {"slide_pcnotuse", "100"},
                                                                         {"fail_val", "5"},
                                                                         {"stop_schedule_backup_val", "20"},
                                                                         {"notify_missing", "1"},
                                                                         {"start_monitor", "1"},
                                                                         {"lst_fullexclude", ""}})
        EXPECT_EQ(a.value(name).toString(), value) << name.toStdString();

    // Other accounts also carry the verification time, after "fail_val".
    setType(UserAccountType::Dedup);
    const QString text = SettingsRecord::text(RemoteContext::process(), kProfile, kUser);
    EXPECT_EQ(attributesOf(text).value("#count").toInt(), 27);
    // The count of 27 shows that exactly one attribute was added, and the pattern fixes its place
    // between its neighbours. Hour and minute stay open because text() is given no time here; with
    // noon passed in, a later test gets "02:12:00".
    EXPECT_TRUE(QRegularExpression(" fail_val=\"5\" verify_bkset=\"02:\\d\\d:\\d\\d\" stop_schedule_backup=").match(text).hasMatch())
        << text.toStdString();

    // The store's form carries the idle and throttle slides as stored (a
    // number stays one), every other value as text.
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/DaemonPreferences.plist"),
                                        QVariantMap{{kUser, QVariantMap{{"BandwidthThrottleKey", 40},
                                                                        {"BandwidthThrottleForIdleKey", "90"},
                                                                        {"BandwidthThrottleAutoPauseKey", 30}}}}));
    // Three stored forms are compared: the throttle value 40 stays a number, the idle value "90"
    // stays the text it was, and the auto-pause value 30 is turned into the text "30".
    const QVariantMap store = SettingsRecord::dictionary(RemoteContext::process(), kProfile, kUser);
    EXPECT_NE(store.value("slide_throttle").typeId(), QMetaType::QString);
    EXPECT_EQ(store.value("slide_throttle").toInt(), 40);
    // Comparing with a QVariant that holds text checks the type as well, since Qt 6 does not treat
    // a number and a string as equal.
    EXPECT_EQ(store.value("slide_pcnotuse"), QVariant(QStringLiteral("90")));
    EXPECT_EQ(store.value("slide_pcuse"), QVariant(QStringLiteral("30")));
    EXPECT_EQ(attributesOf(SettingsRecord::text(RemoteContext::process(), kProfile, kUser)).value("slide_throttle"), "40");
}

TEST_F(ConsoleRecords, AnAppliedSettingsRecordChangesItsKeysAndIsWrittenBack)
{
    // A profile whose account already has settings.
    ASSERT_TRUE(PropertyList::writeFile(appDefaults(), QVariantMap{{kUser, QVariantMap{{"AutoUpdate", false}, {"PowerAfterScheduledJob ", false}}}}));
    // The test writes as root, so the file is handed to the user before the daemon's code works on
    // it. The ownership check further down then applies to what apply() left behind.
    ASSERT_EQ(::chown(QFile::encodeName(appDefaults()).constData(), owner, owner), 0);

    // The record mixes usable and unusable values. In the exclusion lists the last character is
    // the flag and a "/" before it marks a folder: "/var/cache0" is the path "/var/cache" with
    // flag 0. The line "x" is too short to hold a path, and "bad2" has a flag that is neither 0
    // nor 1.
    const SettingsRecord::Changes changes = SettingsRecord::apply(RemoteContext::process(),
        kProfile, kUser,
        {{"chk_cdp", "1"},
         {"cmb_cdp", "30 Minutes"},
         {"chk_update", "1"},
         {"chk_pwroff", "2"},  // neither 0 nor 1: unchanged
         {"chk_wake", "1"},
         {"fail_val", "7"},
         {"lst_fullexclude", home + "/Music/1\r\n/var/cache0\r\nx\r\n"},
         {"lst_partexclude", "*.tmp1\r\n*.log0\r\nbad2\r\n"},
         {"slide_throttle", "40"},
         {"txt_mpc", "Desk A & B's"}});
    EXPECT_TRUE(changes.continuousProtection);
    EXPECT_TRUE(changes.exclusions);
    EXPECT_TRUE(changes.bandwidth);
    EXPECT_TRUE(changes.nickname);

    const QVariantMap s = PropertyList::readDictionary(appDefaults()).value(kUser).toMap();
    EXPECT_EQ(s.value("AutoUpdate"), true);
    // The blank at the end belongs to the stored key. Without it the lookup would find nothing,
    // and the comparison with false would no longer test the stored value.
    EXPECT_EQ(s.value("PowerAfterScheduledJob "), false);
    EXPECT_EQ(s.value("SleepWakeupModeKey"), true);
    EXPECT_EQ(s.value("NotifyFaiulreValue").toInt(), 7);
    // Both entries have lost the flag, and the folder also its closing "/", so the key is the
    // plain path and the flag its value. The entry "x" has left no trace.
    EXPECT_EQ(s.value("User specified Exclusion").toMap(), (QVariantMap{{home + "/Music", 1}, {"/var/cache", 0}}));
    EXPECT_EQ(s.value("Partial File Exclusion").toMap(), (QVariantMap{{"*.tmp", 1}, {"*.log", 0}}));
    const QVariantMap cdp = PropertyList::readDictionary(accountFile("CDP.plist"));
    EXPECT_EQ(cdp.value("Enabled").toString(), "1");
    // The console's "30 Minutes" is stored as the bare number and is turned back into the full
    // wording when the record is written, as checked below.
    EXPECT_EQ(cdp.value("Frequency").toString(), "30");
    EXPECT_EQ(cdp.value("Username").toString(), kUser);
    expectUsersOwn(appDefaults());
    expectUsersOwn(accountFile("CDP.plist"));
    // This file comes from the nickname in "txt_mpc". The test of pulled settings uses its absence
    // as the sign that another machine's nickname was not taken.
    expectUsersOwn(home + "/.local/share/Solvane/MultiplePCState.plist");

    // Written back: the same values, the folder marked, every value escaped.
    const QString text = SettingsRecord::text(RemoteContext::process(), kProfile, kUser);
    const QVariantMap a = attributesOf(text);
    EXPECT_EQ(a.value("chk_cdp"), "1");
    EXPECT_EQ(a.value("cmb_cdp"), "30 Minutes");
    EXPECT_EQ(a.value("chk_update"), "1");
    EXPECT_EQ(a.value("slide_throttle"), "40");
    EXPECT_EQ(a.value("txt_mpc"), "Desk A & B's");
    // Looked up in the raw text and not in the parsed map, because an XML parser turns literal
    // line breaks inside an attribute value into spaces.
    EXPECT_TRUE(text.contains(home + "/Music/1\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("*.tmp1\r\n")) << text.toStdString();

    // The raw list of a long-poll request keeps its line breaks.
    const QString request = "<item channel=\"settings\" lst_fullexclude=\"/a&amp;b/1\r\n/c0\r\n\" chk_cdp=\"0\"/>";
    // The entity is decoded to "&" while the literal line breaks survive, which an XML parser
    // would not give. The attribute missing from the request in the next check yields empty text
    // and no error.
    EXPECT_EQ(SettingsRecord::rawAttribute(request, "lst_fullexclude"), "/a&b/1\r\n/c0\r\n");
    EXPECT_EQ(SettingsRecord::rawAttribute(request, "lst_partexclude"), "");

    // An unchanged record changes nothing the daemon must follow.
    const SettingsRecord::Changes again = SettingsRecord::apply(RemoteContext::process(), kProfile, kUser, {{"chk_cdp", "1"}, {"cmb_cdp", "30 Minutes"}});
    // Both values equal the stored ones. The flags stand for real differences and not for keys
    // that merely occur in the record.
    EXPECT_FALSE(again.continuousProtection);
    EXPECT_FALSE(again.exclusions);

    // A nickname the computer's folder on the server cannot hold is not
    // stored.
    for (const char *name : {"Desk/B", "Desk <B>", ".."}) {
        // Refusal has two sides: the change flag stays false, and the next line shows that the
        // earlier nickname is still in place instead of an empty or shortened one.
        EXPECT_FALSE(SettingsRecord::apply(RemoteContext::process(), kProfile, kUser, {{"txt_mpc", name}}).nickname) << name;
        EXPECT_EQ(attributesOf(SettingsRecord::text(RemoteContext::process(), kProfile, kUser)).value("txt_mpc"), "Desk A & B's") << name;
    }
}

// The client messages a console change hands to the daemon's channel.
class MessageRecorder : public RemoteOperations {
public:
    bool isNetworkRechable() override { return true; }
    // Installs itself on construction, so a test has to create the recorder before the apply()
    // whose messages it wants to see.
    MessageRecorder() { install(this); }
    QStringList profiles() override { return {kProfile}; }
    bool validateUser(const QVariantMap &) override { return false; }
    void receivedCoreOperationMessageWithDetails(const CoreOperationRequest &) override {}
    void stopAllOperationsForUser(const QString &, const QString &) override {}
    void stopBackgroundWorkForUser(const QString &, const QString &) override {}
    // Messages are kept in the order of their arrival. The test of the exclusion change compares
    // whole lists and so depends on that order.
    void clientMessage(const QString &type, const QVariantMap &data) override { messages << std::pair{type, data}; }
    // Timer requests have their own call and their own list, which lets a test count them without
    // sorting out client messages.
    void initiateBackupTimer(const QVariantMap &details) override { timers << details; }
    QList<std::pair<QString, QVariantMap>> messages;
    QList<QVariantMap> timers;
};

// The console's delayed-start switch and minutes: a change restarts the
// daemon's delayed-start timer with the received value of what came and
// the stored one of the other; an unchanged value does not. Any record
// makes the continuous-protection file the account's, as the user's file.
TEST_F(ConsoleRecords, AConsoleDelayedStartChangeRestartsTheTimer)
{
    ASSERT_TRUE(PropertyList::writeFile(appDefaults(), QVariantMap{{kUser, QVariantMap{{"StartBackupTimer", false},
                                                                                       {"StartBackupTimerTextFieldValue", 5}}}}));
    ASSERT_EQ(::chown(QFile::encodeName(appDefaults()).constData(), owner, owner), 0);
    // Makes sure the file is not there beforehand, so that finding it at the end proves that
    // apply() made it.
    ASSERT_FALSE(QFileInfo::exists(accountFile("CDP.plist")));
    MessageRecorder recorder;
    // An empty timer means that the step must not restart anything. The stored values are given
    // separately because they are checked in either case.
    struct Step {
        QVariantMap record;
        std::optional<std::pair<int, int>> timer;  // StartBackupTimer, minutes
        bool storedOn;
        int storedMinutes;
    };
    // The steps build on one another through the stored settings, so their order matters. The
    // second sends only the switch and takes 5 from the file, giving (1, 5); the fourth sends only
    // the minutes and takes the switch from the file, giving (1, 10). The last sends both, but
    // only the switch differs.
    const QList<Step> steps{
        {{{"chk_update", "1"}}, std::nullopt, false, 5},
        {{{"chk_cdpDelay", "1"}}, std::pair{1, 5}, true, 5},
        {{{"chk_cdpDelay", "1"}}, std::nullopt, true, 5},
        {{{"cmb_cdpDelay", "10"}}, std::pair{1, 10}, true, 10},
        {{{"chk_cdpDelay", "0"}, {"cmb_cdpDelay", "10"}}, std::pair{0, 10}, false, 10},
    };
    for (const Step &step : steps) {
        const QString name = QStringList(step.record.keys()).join(u',');
        // Requests of the step before must go, or an unchanged value would seem to have restarted
        // the timer.
        recorder.timers.clear();
        SettingsRecord::apply(RemoteContext::process(), kProfile, kUser, step.record);
        const QVariantMap s = PropertyList::readDictionary(appDefaults()).value(kUser).toMap();
        EXPECT_EQ(s.value("StartBackupTimer").toBool(), step.storedOn) << name.toStdString();
        EXPECT_EQ(s.value("StartBackupTimerTextFieldValue").toInt(), step.storedMinutes) << name.toStdString();
        if (!step.timer) {
            EXPECT_TRUE(recorder.timers.isEmpty()) << name.toStdString();
            continue;
        }
        // One restart per record, even when the record names both the switch and the minutes, as
        // the last step does.
        ASSERT_EQ(recorder.timers.size(), 1) << name.toStdString();
        const QVariantMap t = recorder.timers.first();
        EXPECT_EQ(t.value("StartBackupTimer").toInt(), step.timer->first) << name.toStdString();
        EXPECT_EQ(t.value("StartBackupTimerTextFieldValue").toInt(), step.timer->second) << name.toStdString();
        EXPECT_EQ(t.value("profileName").toString(), kProfile);
        EXPECT_EQ(t.value("userName").toString(), kUser);
    }
    // A record naming no continuous-protection value still made the file
    // the account's, without switching the protection on.
    const QVariantMap cdp = PropertyList::readDictionary(accountFile("CDP.plist"));
    EXPECT_EQ(cdp.value("Username").toString(), kUser);
    EXPECT_FALSE(cdp.contains("Enabled"));
    expectUsersOwn(accountFile("CDP.plist"));
}

// A deduplicating account's backup must not go on under the old rules:
// its running backup stops and the set is walked again, as when the
// application's exclusions change; a verify-now asks for the walk.
TEST_F(ConsoleRecords, AConsoleExclusionChangeOfADeduplicatingAccountAsksForANewWalk)
{
    // The middle type counts as deduplicating as well, so only Storage takes the shorter path. The
    // settings file is written anew for each type; otherwise "exclude_hidden" would already be on
    // in the second round and no change would be reported.
    for (const UserAccountType type : {UserAccountType::Storage, UserAccountType::DedupBySettings, UserAccountType::Dedup}) {
        setType(type);
        ASSERT_TRUE(PropertyList::writeFile(appDefaults(), QVariantMap{{kUser, QVariantMap{{"enableExcludeHiddenFilesKey", false}}}}));
        ASSERT_EQ(::chown(QFile::encodeName(appDefaults()).constData(), owner, owner), 0);
        // A new recorder for each type starts with an empty list, so messages of the round before
        // cannot mix into the comparison.
        MessageRecorder recorder;
        ASSERT_TRUE(SettingsRecord::apply(RemoteContext::process(), kProfile, kUser, {{"exclude_hidden", "1"}, {"verify_now", "1"}}).exclusions);
        QStringList types;
        for (const auto &[name, data] : recorder.messages) {
            // Only walks need a closer look at their data; every other message is noted by its
            // name alone, so an unexpected one still breaks the comparison.
            if (name != QLatin1String("Enumeration")) {
                types << name;
                continue;
            }
            EXPECT_EQ(data.value("type").toString(), "EnumerationNow") << "a walk without a type asks for nothing";
            // The suffix tells the two walks apart: the one caused by the exclusions carries
            // "ExcludeSettings", the one asked for by "verify_now" does not.
            types << name + (data.contains("ExcludeSettings") ? "+ExcludeSettings" : "");
        }
        const bool dedup = type != UserAccountType::Storage;
        // Each type is told of the changed exclusions and gets the walk for "verify_now". A
        // deduplicating account has the additional walk in between, so two walks are right there
        // and one for Storage.
        const QStringList expected = dedup ? QStringList{"ExcludeChanged", "Enumeration+ExcludeSettings", "Enumeration"}
                                           : QStringList{"ExcludeChanged", "Enumeration"};
        EXPECT_EQ(types, expected)
            << "type " << int(type) << ": " << types.join(", ").toStdString();
    }
}

// The console's CPU switch of a deduplicating account changes the account's
// deduplication as the application's switch does: the file, then the
// daemon is told, once per change; an account without deduplication keeps
// its file.
TEST_F(ConsoleRecords, AConsoleCpuSwitchTurnsTheAccountsDeduplicationOffAndOnOnce)
{
    const QString dedup = accountFile("DeduplicationSettings.plist");
    // The two values are opposites: saving CPU time means that deduplication is off. The start is
    // deduplication on, and the steps below expect both to flip together.
    ASSERT_TRUE(PropertyList::writeFile(dedup, QVariantMap{{"OptimizeCpu", false}, {"deduplicationEnabled", true}}));
    ASSERT_TRUE(PropertyList::writeFile(accountFile("DeviceInfo.plist"), QVariantMap{{"device_id", "D42"}}));
    chownTree(home, owner);
    MessageRecorder recorder;
    auto told = [&] {
        QStringList out;
        for (const auto &[name, data] : recorder.messages)
            if (name == QLatin1String("DeduplicationState"))
                out << data.value("Deduplication").toString() + u' ' + data.value("DeviceId").toString() + u' '
                           + data.value("Profile").toString() + u' ' + data.value("UserName").toString();
        return out;
    };
    // Gives the file's state as "OptimizeCpu/deduplicationEnabled", for example "true/false" once
    // the switch is on. It reads the file on every call.
    auto stored = [&] {
        const QVariantMap d = PropertyList::readDictionary(dedup);
        return d.value("OptimizeCpu").toString() + u'/' + d.value("deduplicationEnabled").toString();
    };

    // Not a deduplicating account: nothing.
    SettingsRecord::apply(RemoteContext::process(), kProfile, kUser, {{"chk_optcpu", "1"}});
    EXPECT_EQ(stored(), "false/true");
    EXPECT_TRUE(told().isEmpty());

    // This entry is what makes the same switch take effect from here on. The file was written by
    // root, hence the second chownTree.
    ASSERT_TRUE(PropertyList::writeFile(accountFile("LoginDetails.plist"), QVariantMap{{"dedup_enabled", true}}));
    chownTree(home, owner);
    struct Step {
        const char *value, *stored;
        QStringList told;
    };
    const QString who = QStringLiteral(" D42 ") + kProfile + u' ' + kUser;
    // The steps follow on from the stored state: "1" turns deduplication off and reports "false",
    // the repeated "1" and the unusable "x" change and report nothing, and "0" turns it on again
    // and reports "true".
    for (const Step &step : {Step{"1", "true/false", {"false" + who}}, Step{"1", "true/false", {}},
                             Step{"x", "true/false", {}}, Step{"0", "false/true", {"true" + who}}}) {
        recorder.messages.clear();
        SettingsRecord::apply(RemoteContext::process(), kProfile, kUser, {{"chk_optcpu", step.value}});
        EXPECT_EQ(stored(), step.stored) << step.value;
        EXPECT_EQ(told(), step.told) << step.value;
    }
    expectUsersOwn(dedup);
}

// The console's monitor switch: the profile's login item follows at once
// (the user's own file; off is the hidden form that also masks the
// system-wide entry), and without a monitor at the console the monitor is
// started there. An unchanged switch does neither.
TEST_F(ConsoleRecords, AConsoleMonitorSwitchSetsTheLoginItemAndStartsTheMonitor)
{
    // The stored switch is on, which makes the first record below an unchanged one. Were it
    // missing, that step would rest on the default instead.
    ASSERT_TRUE(PropertyList::writeFile(appDefaults(), QVariantMap{{kUser, QVariantMap{{"launchOnStartup", 1}}}}));
    chownTree(home, owner);
    // The monitor program as installed here.
    const QString monitor = root.writeFile("/opt/solvane/SolvaneMonitor", "#!/bin/sh\n");
    ASSERT_EQ(::chmod(QFile::encodeName(monitor).constData(), 0755), 0);
    root.writeFile("/etc/solvane/settings.plist", "");
    ASSERT_TRUE(PropertyList::writeFile(root.file("/etc/solvane/settings.plist"), QVariantMap{{"MonitorExecPath", monitor}}));
    // The key table is shared by the process. It is reset once the settings file is in place so
    // that this MonitorExecPath counts, and again at the end after the file has gone.
    SettingsKeyTable::reset();
    QStringList launched;
    // Notes user and program name instead of starting anything. Returning true reports a
    // successful launch to the caller.
    UserSessionLaunch::setLauncherForTests([&](const QString &user, const QString &program) {
        launched << user + u' ' + QFileInfo(program).fileName();
        return true;
    });
    qputenv("SOLVANE_CONSOLE_USER", kProfile.toUtf8());
    const QString entry = home + "/.config/autostart/SolvaneMonitor.desktop";
    // Gives empty text when there is no login item. A check that "Hidden" is absent would
    // therefore also pass without a file, which is why the check for the enabled line stands
    // beside it.
    auto entryText = [&] {
        QFile f(entry);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };

    SettingsRecord::apply(RemoteContext::process(), kProfile, kUser, {{"start_monitor", "1"}});
    EXPECT_FALSE(QFileInfo::exists(entry)) << "an unchanged switch wrote the login item";
    EXPECT_TRUE(launched.isEmpty());

    // Off is written as an entry with Hidden=true and not by deleting the file, since a missing
    // user file would let the system-wide entry apply.
    SettingsRecord::apply(RemoteContext::process(), kProfile, kUser, {{"start_monitor", "0"}});
    EXPECT_TRUE(entryText().contains("Hidden=true\n")) << entryText().toStdString();
    EXPECT_TRUE(entryText().contains("X-GNOME-Autostart-enabled=false\n"));
    EXPECT_TRUE(entryText().contains("Exec=/opt/solvane/SolvaneMonitor\n")) << entryText().toStdString();
    expectUsersOwn(entry);
    // The monitor is started even though the switch was turned off: what counts is that the switch
    // changed and that no monitor runs at the console.
    EXPECT_EQ(launched, QStringList{kProfile + " SolvaneMonitor"});

    // The two keys disagree, and "chk_startMonitor" wins: the entry is visible again and the
    // stored value is 1. With "start_monitor" deciding, nothing would have changed from the step
    // before.
    SettingsRecord::apply(RemoteContext::process(), kProfile, kUser, {{"chk_startMonitor", "1"}, {"start_monitor", "0"}});
    EXPECT_FALSE(entryText().contains("Hidden")) << entryText().toStdString();
    EXPECT_TRUE(entryText().contains("X-GNOME-Autostart-enabled=true\n"));
    EXPECT_EQ(PropertyList::readDictionary(appDefaults()).value(kUser).toMap().value("launchOnStartup").toInt(), 1);
    // Environment, launcher and key table belong to the process and not to the fixture, so they
    // are put back by hand for the tests that follow.
    qunsetenv("SOLVANE_CONSOLE_USER");
    UserSessionLaunch::setLauncherForTests({});
    QFile::remove(root.file("/etc/solvane/settings.plist"));
    SettingsKeyTable::reset();
}

TEST_F(ConsoleRecords, ExclusionListsAreOnlyReplacedByAUsableList)
{
    ASSERT_TRUE(PropertyList::writeFile(appDefaults(), QVariantMap{{kUser, QVariantMap{{"User specified Exclusion", QVariantMap{{"/keep", 1}}}}}}));
    ASSERT_EQ(::chown(QFile::encodeName(appDefaults()).constData(), owner, owner), 0);
    // Neither value holds an entry: "0" would be a flag without a path, and the other is empty.
    // Taking them as a new list would wipe out the user's exclusions.
    for (const QString &list : {QString("0"), QString("")}) {
        SettingsRecord::apply(RemoteContext::process(), kProfile, kUser, {{"lst_fullexclude", list}});
        EXPECT_EQ(PropertyList::readDictionary(appDefaults()).value(kUser).toMap().value("User specified Exclusion").toMap(),
                  (QVariantMap{{"/keep", 1}}))
            << "list \"" << list.toStdString() << "\"";
    }
}

TEST(SchedulerDates, DaysTimesAndNextRuns)
{
    // The digits 1 to 7 become the day numbers 0 to 6, with Sunday as 0. So "135" stands for
    // Sunday, Tuesday and Thursday, and the result can go to nextTransferDate() as it is.
    EXPECT_EQ(SchedulerRecord::daysFromText("135"), (QList<int>{0, 2, 4}));
    EXPECT_EQ(SchedulerRecord::daysFromText("1234567").size(), 7);
    // A character that is no digit keeps its place as -1 instead of being dropped, so the caller
    // can see that the text was not clean.
    EXPECT_EQ(SchedulerRecord::daysFromText("1x"), (QList<int>{0, -1}));

    // Only the time of day is taken. The date may come in several forms or not at all, the offset
    // "+0100" does not shift the hour, missing minutes count as 0 as in "21::", and text without a
    // time gives midnight.
    for (const auto &[text, time] : QList<std::pair<QString, QTime>>{{"12-20-2026 21:15:00", QTime(21, 15)},
                                                                      {"21:15:00", QTime(21, 15)},
                                                                      {"2026-12-20 21:15:00 +0100", QTime(21, 15)},
                                                                      {"12_20_2026 08:05:09", QTime(8, 5, 9)},
                                                                      {"21::", QTime(21, 0)},
                                                                      {"nonsense", QTime(0, 0)}})
        EXPECT_EQ(SchedulerRecord::nextRunTimeOfDay(text), time) << text.toStdString();
    EXPECT_EQ(SchedulerRecord::cutoffTimeOfDay("09:30:00 PM", true), QTime(21, 30));
    EXPECT_EQ(SchedulerRecord::cutoffTimeOfDay("09:30:00 PM", false), QTime(21, 30));

    // A Wednesday at noon.
    const QDateTime now(QDate(2026, 12, 23), QTime(12, 0));
    // The date of a schedule's time is long past on purpose: the next run is worked out from now
    // and uses only the time of day.
    const QDateTime evening(QDate(2020, 1, 1), QTime(21, 15));
    const QDateTime morning(QDate(2020, 1, 1), QTime(9, 0));
    // Daily, seen from noon: 21:15 is still ahead and falls on today, while 09:00 has passed and
    // moves to tomorrow.
    EXPECT_EQ(SchedulerRecord::nextTransferDate(evening, 2, {}, now), QDateTime(now.date(), QTime(21, 15)));
    EXPECT_EQ(SchedulerRecord::nextTransferDate(morning, 2, {}, now), QDateTime(now.date().addDays(1), QTime(9, 0)));
    // Hourly: this hour at the schedule's minutes, or the next hour once past.
    EXPECT_EQ(SchedulerRecord::nextTransferDate(morning, 1, {}, now), now);
    // At 12:45 the half hour of this hour has gone by, which leads to 13:30. The schedule's own
    // hour, 9, plays no part.
    EXPECT_EQ(SchedulerRecord::nextTransferDate(QDateTime(QDate(2020, 1, 1), QTime(9, 30)), 1, {}, now.addSecs(45 * 60)),
              QDateTime(now.date(), QTime(13, 30)));
    // Monthly: 09:00 has passed on the 23rd, so the run moves to the 23rd of the next month, here
    // across the turn of the year.
    EXPECT_EQ(SchedulerRecord::nextTransferDate(morning, 4, {}, now), QDateTime(QDate(2027, 1, 23), QTime(9, 0)));
    // Selected days: Friday comes first; only today, already past, is a week on.
    EXPECT_EQ(SchedulerRecord::nextTransferDate(morning, 5, {5}, now), QDateTime(QDate(2026, 12, 25), QTime(9, 0)));
    EXPECT_EQ(SchedulerRecord::nextTransferDate(morning, 5, {3}, now), QDateTime(QDate(2026, 12, 30), QTime(9, 0)));
    // The same single day as in the line above, but 21:15 is still ahead, so today counts and the
    // week is not skipped.
    EXPECT_EQ(SchedulerRecord::nextTransferDate(evening, 5, {3}, now), QDateTime(now.date(), QTime(21, 15)));
}

TEST_F(ConsoleRecords, AScheduleRecordChangesTheArchiveAndTheNotificationsAndComesBack)
{
    const QDateTime now(QDate(2026, 12, 23), QTime(12, 0));
    // The online schedule exists beforehand, so the records below change an item and do not create
    // one. A record for a kind without an item takes the other path, shown further down with the
    // local set.
    ASSERT_TRUE(writeScheduleArchive(archive(), {schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, now)}, owner));

    const QString online = "Default BackupSet_" + kProfile;
    // Without a notification file the notification values are not applied
    // and no file is made for them.
    ASSERT_TRUE(SchedulerRecord::apply(kProfile, kUser, QVariantMap{{"bksetname", online}, {"mailnoti", "3"}}, now));
    EXPECT_FALSE(QFileInfo::exists(accountFile("NotificationDetails.plist")));
    ASSERT_TRUE(PropertyList::writeFile(accountFile("NotificationDetails.plist"), QVariantMap{}));
    ASSERT_EQ(::chown(QFile::encodeName(accountFile("NotificationDetails.plist")).constData(), owner, owner), 0);
    ASSERT_TRUE(SchedulerRecord::apply(kProfile, kUser,
                                       QVariantMap{{"bksetname", online},
                                                   {"freq", "135"},
                                                   {"nxttrftime", "12-20-2026 21:15:00"},
                                                   {"mailnoti", "3"},
                                                   {"email", "a@example.com"},
                                                   {"desknoti_mac", "1"},
                                                   {"cutoff", "09:30:00 PM"}},
                                       now));
    QList<SolvaneScheduleItem> items = schedules();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().frequency(), ScheduleFrequency::SelectedDays);
    // The days are Sunday, Tuesday and Thursday. Counted from Wednesday, 23 December, Thursday the
    // 24th is the nearest, whatever date the record itself named.
    EXPECT_EQ(items.first().selectedDaysForSchedule(), (QList<int>{0, 2, 4}));
    // Wednesday noon: Thursday is the next selected day.
    EXPECT_EQ(items.first().scheduleTime(), QDateTime(QDate(2026, 12, 24), QTime(21, 15)));
    expectUsersOwn(archive());
    const QVariantMap n = PropertyList::readDictionary(accountFile("NotificationDetails.plist"));
    // The console's mail values are not stored as they come: "3" is kept as 0 and is turned back
    // into "3" below. The test without schedules shows a stored 1 coming out as "2".
    EXPECT_EQ(n.value("notifyMe").toInt(), 0);
    EXPECT_EQ(n.value("emailIDs").toString(), "a@example.com");
    // The record has an address but no switch for it; the address alone turns the e-mail
    // notification on. In the same way the cut-off time sets its own switch.
    EXPECT_EQ(n.value("emailEnableState").toInt(), 1);
    EXPECT_EQ(n.value("desktopNotfnState").toInt(), 1);
    EXPECT_EQ(n.value("EnableCutoffTimeKey").toInt(), 1);
    // A stored date may come back in another time zone, so it is converted before the comparison.
    // Only the time of day carries meaning, not the date beside it.
    EXPECT_EQ(n.value("CutoffTimeKey").toDateTime().toLocalTime().time(), QTime(21, 30));
    expectUsersOwn(accountFile("NotificationDetails.plist"));

    // Written back as the console reads it.
    const QVariantMap a = attributesOf(SchedulerRecord::text(kProfile, kUser, "online"));
    EXPECT_EQ(a.value("recno"), "1");
    EXPECT_EQ(a.value("bksetname"), online);
    EXPECT_EQ(a.value("freq"), "135");
    // The date is the computed next run, 24 December, and not the 20 December that was received.
    // The console thus sees when the backup will really start.
    EXPECT_EQ(a.value("nxttrftime"), "12-24-2026 21:15:00");
    EXPECT_EQ(a.value("mailnoti"), "3");
    EXPECT_EQ(a.value("email"), "a@example.com");
    EXPECT_EQ(a.value("cutoff"), "09:30:00 PM");

    // A local record for a kind the profile has no schedule of makes one,
    // signed in as the account's login details give it.
    ASSERT_TRUE(PropertyList::writeFile(accountFile("LoginDetails.plist"),
                                        QVariantMap{{"EPassword", "scrambled"},
                                                    {"serverIP", "10.0.0.7"},
                                                    {"serverName", "store1.example"},
                                                    {"quotaServername", "web1.example"},
                                                    {"isVorn", false}}));
    ASSERT_EQ(::chown(QFile::encodeName(accountFile("LoginDetails.plist")).constData(), owner, owner), 0);
    ASSERT_TRUE(SchedulerRecord::apply(kProfile, kUser,
                                       QVariantMap{{"bksetname", "LocalBackupSet_" + kProfile}, {"freq", "1234567"},
                                                   {"nxttrftime", "08:00:00"}},
                                       now));
    items = schedules();
    // The new item is added behind the existing one, which is why last() below finds the local
    // schedule.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.last().backupType(), ScheduleBackupType::Local);
    // All seven days are stored as a daily schedule and not as selected days. As 08:00 has passed
    // at noon, its first run is on the next day.
    EXPECT_EQ(items.last().frequency(), ScheduleFrequency::Daily);
    EXPECT_EQ(items.last().scheduleTime(), QDateTime(QDate(2026, 12, 24), QTime(8, 0)));
    EXPECT_TRUE(items.last().processReferenceFile().endsWith("/LocalBackupset.plist"));
    EXPECT_EQ(items.last().password(), "scrambled");
    // Joined from the account and the stored server address; the server's name goes into a field
    // of its own.
    EXPECT_EQ(items.last().userAtServer(), kUser + "@10.0.0.7");
    EXPECT_EQ(items.last().serverName(), "store1.example");
    EXPECT_EQ(items.last().quotaServername(), "web1.example");
    // The text holds one item per schedule, here the local one second. The number tells the kind:
    // "1" for online, "2" for local.
    EXPECT_EQ(attributesOf(SchedulerRecord::text(kProfile, kUser, "online"), 1).value("recno"), "2");

    // An empty "freq" removes the schedule of that kind only.
    ASSERT_TRUE(SchedulerRecord::apply(kProfile, kUser, QVariantMap{{"bksetname", online}, {"freq", ""}}, now));
    // The archive keeps the local item. An empty "freq" removes, whereas a record without "freq",
    // like the first one of this test, leaves the schedule in place.
    items = schedules();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().backupType(), ScheduleBackupType::Local);
}

TEST_F(ConsoleRecords, WithoutSchedulesTheDefaultRecordCarriesTheNotifications)
{
    // The default record carries no cut-off, the addresses unless the
    // kind's e-mail switch is "0" (a missing switch gives them), and the
    // shared switches as stored: in the online store form the stored
    // number, elsewhere its text (nothing stored: empty).
    ASSERT_TRUE(PropertyList::writeFile(accountFile("NotificationDetails.plist"),
                                        QVariantMap{{"notifyMeOfLocal", 1}, {"emailIDsOfLocal", "x@example.com"},
                                                    {"emailEnableState", "0"}, {"emailIDs", "y@example.com"},
                                                    {"startMissedJobState", 1}, {"LocalEnableCutoffTimeKey", 1},
                                                    {"EnableCutoffTimeKey", 1},
                                                    {"LocalCutoffTimeKey", QDateTime(QDate(2026, 12, 23), QTime(21, 30))}}));
    const QVariantMap a = attributesOf(SchedulerRecord::text(kProfile, kUser, "local"));
    EXPECT_EQ(a.value("recno"), "2");
    EXPECT_EQ(a.value("freq"), "");
    EXPECT_EQ(a.value("cutoff"), "");
    EXPECT_EQ(a.value("mailnoti"), "2");
    // No e-mail switch is stored for the local kind, so its address is given. The online kind has
    // the switch at "0", and its address is held back two checks further on.
    EXPECT_EQ(a.value("email"), "x@example.com");
    EXPECT_EQ(a.value("misssch_mac"), "1");
    EXPECT_EQ(a.value("desknoti_mac"), "");
    EXPECT_EQ(attributesOf(SchedulerRecord::text(kProfile, kUser, "online")).value("email"), "");
    const QVariantList store = SchedulerRecord::dictionaries(kProfile, kUser, "online");
    ASSERT_EQ(store.size(), 1);
    // The text form calls this value "misssch_mac", the store form "misssch". The type is checked
    // before the number, because toInt() would also accept the text "1".
    EXPECT_NE(store.first().toMap().value("misssch").typeId(), QMetaType::QString);
    EXPECT_EQ(store.first().toMap().value("misssch").toInt(), 1);
    EXPECT_EQ(store.first().toMap().value("cutoff"), "");
    EXPECT_EQ(SchedulerRecord::dictionaries(kProfile, kUser, "local").first().toMap().value("misssch"), "1");
    // A kind that is neither online nor local gets no default record at all.
    EXPECT_EQ(SchedulerRecord::text(kProfile, kUser, "network"), "");
}

TEST_F(ConsoleRecords, PeriodicCleanupAndVerifySettings)
{
    ASSERT_TRUE(PropertyList::writeFile(appDefaults(), QVariantMap{{kUser, QVariantMap{{"mNumberOfDays", 10}, {"mPercentageOfFiles", 5}}}}));
    ASSERT_EQ(::chown(QFile::encodeName(appDefaults()).constData(), owner, owner), 0);
    // A value of -1 means no change: the stored 10 days stay, while the percentage goes from 5 to
    // 30.
    PeriodicCleanupRecord::apply(kProfile, kUser, {{"arch_cleanup_checked", "1"}, {"freq_days", "-1"}, {"freq_percent", "30"}});
    EXPECT_EQ(PeriodicCleanupRecord::text(kProfile, kUser), "<item arch_cleanup_checked=\"1\" freq_days=\"10\" freq_percent=\"30\"/>");

    const QDateTime now(QDate(2026, 12, 23), QTime(12, 0));
    // Nothing is stored yet, so the text is "02" followed by hour and minute of the given time.
    EXPECT_EQ(PeriodicCleanupRecord::verifyText(kProfile, kUser, now), "02:12:00");
    PeriodicCleanupRecord::applyVerifyText(kProfile, kUser, "00:06:15", now);
    const QString path = accountFile("EnumerationVerifySelection.plist");
    const QVariantMap stored = PropertyList::readDictionary(path).value(kUser).toMap();
    EXPECT_EQ(stored.value("EnumerationFrequency"), "Hours");
    EXPECT_EQ(stored.value("VerifySelection"), "6");
    // The record does not come back letter for letter: "00:06:15" is stored as every 6 hours and
    // read as "06:06:15", with the time 06:15 kept.
    EXPECT_EQ(PeriodicCleanupRecord::verifyText(kProfile, kUser, now), "06:06:15");
    // The same record again writes nothing.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    // The time is a minute later, so a new file could not be put down to the same instant. A write
    // that replaces the file would give it another inode, and the comparison below would show it.
    PeriodicCleanupRecord::applyVerifyText(kProfile, kUser, "00:06:15", now.addSecs(60));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    // Two fields instead of three: the text is refused as a whole, and the stored selection of 6
    // stays.
    PeriodicCleanupRecord::applyVerifyText(kProfile, kUser, "02:14", now);
    EXPECT_EQ(PropertyList::readDictionary(path).value(kUser).toMap().value("VerifySelection"), "6");
}

TEST(ConsoleBackupSet, APulledSetIsMergedIntoTheSetHere)
{
    const QStringList roots{"/media/ann", "/mnt"};
    using Lists = std::tuple<QStringList, QStringList, QStringList>;
    // A path inside one already in the set is dropped, but "/home/ab" is not inside "/home/a", so
    // whole path components count. With "/" in the set only a drive below one of the roots is
    // kept, and "/media/ann/X/y" lies in the drive just added. In the last row the parent comes
    // after its child and replaces it.
    for (const auto &[existing, added, merged] : QList<Lists>{
             {{"/home/a"}, {"/home/a/b", "/home/c"}, {"/home/a", "/home/c"}},
             {{"/home/a"}, {"/home/a", "/home/ab"}, {"/home/a", "/home/ab"}},
             {{"/"}, {"/home/a", "/media/ann/X", "/media/ann/X/y"}, {"/", "/media/ann/X"}},
             {{}, {"/home/a/b", "/home/a"}, {"/home/a"}},
         })
        EXPECT_EQ(BackupSetRecord::filterBackupset(existing, added, roots), merged) << added.join(',').toStdString();
}

TEST_F(ConsoleRecords, AConsoleBackupSetKeepsOnlyWhatTheUserMayBackUp)
{
    // Two of the lines survive. The document inside the admitted folder stays beside it, since
    // this step only decides what is allowed; leaving out nested paths is the work of
    // filterBackupset().
    const QString docs = home + "/Documents";
    const QString lines = "MacBook" + docs + "\r\n"   // the machine's name before the path
                          + docs + "/a.txt\r\n"        // unchanged
                          + "\\\\\\\\\r\n"             // only backslash pairs
                          + root.file("/home/kim/Documents") + "\r\n"  // another user's home
                          + docs + "/../../kim\r\n"    // climbs out
                          + "relative/..\r\n" + root.file("/etc") + "\r\n"
                          + home + "/Music\r\n";       // root's reading, not the user's
    // Music stays the user's but is made unreadable to them.
    ASSERT_EQ(::chmod(QFile::encodeName(home + "/Music").constData(), 0000), 0);
    EXPECT_EQ(BackupSetRecord::admittedPaths(kProfile, BackupSetRecord::pathsFromText(lines)), (QStringList{docs, docs + "/a.txt"}));
}

TEST(PulledSettings, TheFullExclusionValueOfASettingsText)
{
    const struct {
        const char *what;
        QString text, value;
    } cases[] = {
        {"present, line breaks as entities", "<item chk_cdp=\"1\" lst_fullexclude=\"/a1&#13;&#10;/b/0&#13;&#10;\"/>", "/a1\r\n/b/0\r\n"},
        {"absent", "<item chk_cdp=\"1\" lst_partexclude=\"*.tmp1\"/>", ""},
        {"key in another case", "<item LST_FullExclude=\"/a1\"/>", "/a1"},
        {"one space before the equals sign", "<item lst_fullexclude =\"/a1\"/>", "/a1"},
        {"one tab before the equals sign", "<item lst_fullexclude\t=\"/a1\"/>", "/a1"},
        {"two spaces before the equals sign", "<item lst_fullexclude  =\"/a1\"/>", ""},
        {"empty quotes", "<item lst_fullexclude=\"\" chk_cdp=\"1\"/>", ""},
        {"single quotes", "<item lst_fullexclude='/a1'/>", ""},
        {"quotes inside as entities", "<item lst_fullexclude=\"/a &quot;b&quot;1\"/>", "/a \"b\"1"},
        {"the first of two", "<item lst_fullexclude=\"/a1\"/><item lst_fullexclude=\"/b1\"/>", "/a1"},
    };
    // The key is found in any letter case and with at most one blank or tab before the equals
    // sign, and only a value in double quotes counts. Entities are decoded after the value has
    // been cut out, so a quote written as an entity does not end it.
    for (const auto &c : cases)
        EXPECT_EQ(SettingsRecord::rawAttribute(c.text, "lst_fullexclude"), c.value) << c.what;
}

TEST(PulledSettings, DefaultExclusionsOfAnyHome)
{
    // Exactly one folder name may stand between "/home/" and the default entry, whatever comes
    // before "/home". Paths below a default entry do not match, so a user's own exclusion in there
    // is not mistaken for a default.
    for (const auto &[path, expected] : QList<std::pair<QString, bool>>{{"/home/ann/.cache", true},
                                                                         {"/srv/root/home/ann/.local/share/Trash", true},
                                                                         {"/var/log", true},
                                                                         {"/home/ann/.local/state", true},
                                                                         {"/home/ann/.xsession-errors", true},
                                                                         {"/home/ann/.local/share/recently-used.xbel", true},
                                                                         {"/home/ann/.cache/x", false},
                                                                         {"/home/ann/sub/.cache", false},
                                                                         {"/home/.cache", false},
                                                                         {"/var/log/x", false}})
        EXPECT_EQ(ConnectedChannels::isDefaultExclusion(path), expected) << path.toStdString();
}

TEST_F(ConsoleRecords, PulledChangesKeepThisMachinesOwnAndAddOnly)
{
    ConnectedChannels session;
    session.setParams({{"userName", kUser}, {"profileName", kProfile}, {"remote_manage_server_https", "127.0.0.1"},
                       {"disableState", false}},
                      false);
    const QString cache = home + "/.cache";
    // This machine has a default exclusion and a pattern of its own. Both must still be there
    // after the pull, as pulled lists add to the stored ones.
    ASSERT_TRUE(PropertyList::writeFile(
        appDefaults(), QVariantMap{{kUser, QVariantMap{{"User Profile Default Exclusion", QVariantMap{{cache, 1}}},
                                                        {"Partial File Exclusion", QVariantMap{{"*.tmp", 1}}}}}}));
    ASSERT_EQ(::chown(QFile::encodeName(appDefaults()).constData(), owner, owner), 0);

    // Another machine's settings: its nickname and its home's defaults stay out.
    session.settingsChanged("<item txt_mpc=\"Other Mac\" lst_fullexclude=\"/home/other/.cache1\r\n" + home
                            + "/Music/1\r\n\" lst_partexclude=\"*.iso1\r\n\"/>");
    // Of the two pulled paths just the Music folder is taken, as a user exclusion. The other
    // home's cache appears in neither map, as it would mean nothing here.
    const QVariantMap s = PropertyList::readDictionary(appDefaults()).value(kUser).toMap();
    EXPECT_EQ(s.value("User specified Exclusion").toMap(), (QVariantMap{{home + "/Music", 1}}));
    EXPECT_EQ(s.value("User Profile Default Exclusion").toMap(), (QVariantMap{{cache, 1}}));
    EXPECT_EQ(s.value("Partial File Exclusion").toMap(), (QVariantMap{{"*.tmp", 1}, {"*.iso", 1}}));
    EXPECT_FALSE(QFile::exists(home + "/.local/share/Solvane/MultiplePCState.plist"));

    // A schedule record with the shared switches sets up both kinds (in
    // the profile's notification file, which the application made).
    ASSERT_TRUE(PropertyList::writeFile(accountFile("NotificationDetails.plist"), QVariantMap{}));
    ASSERT_EQ(::chown(QFile::encodeName(accountFile("NotificationDetails.plist")).constData(), owner, owner), 0);
    // The sets carry the other machine's name, yet they are applied to this profile. The shared
    // switch in the first record also sets up the local kind, and the second record with its empty
    // "freq" takes that schedule away, so the order of the items matters.
    session.schedulerChanged("<item bksetname=\"Default BackupSet_othermac\" freq=\"1234567\" nxttrftime=\"10:00:00\" "
                             "misssch=\"1\"/><item bksetname=\"LocalBackupSet_othermac\" freq=\"\"/>");
    QList<SolvaneScheduleItem> items = schedules();
    ASSERT_EQ(items.size(), 1) << "the second record removes the local schedule again";
    EXPECT_EQ(items.first().backupType(), ScheduleBackupType::Online);
    EXPECT_EQ(PropertyList::readDictionary(accountFile("NotificationDetails.plist")).value("startMissedJobState").toInt(), 1);

    // A backup set in the compressed form adds to the set here.
    const QString set = accountFile("Backupset.plist");
    ASSERT_TRUE(PropertyList::writeFile(set, QVariantList{home + "/Documents"}));
    ASSERT_EQ(::chown(QFile::encodeName(set).constData(), owner, owner), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(home + "/Music").constData(), 0000), 0);
    // The paths have the other machine's name in front, which is cut off on the way in. The last
    // two entries are a system folder and an empty path, neither of which may reach the set.
    const QString list = "[{\"path\":\"Other" + home + "/Documents/a.txt\"},{\"path\":\"Other" + home
                         + "/Music\"},{\"path\":\"/etc\"},{\"path\":\"\"}]";
    session.backupsetChanged(HVDaemonUtility::getCompressedStringFromString(list), "OnlineBackupSet");
    EXPECT_EQ(PropertyList::readFile(set).toList(), (QVariantList{home + "/Documents"}))
        << "Music is not readable by its user, a.txt lies in the set";
    ASSERT_EQ(::chmod(QFile::encodeName(home + "/Music").constData(), 0755), 0);
    // The same folder as before, now readable for the user and sent as plain lines instead of the
    // compressed form. It is added behind the path already in the set.
    session.backupsetChanged("Other" + home + "/Music\r\n", "OnlineBackupSet");
    EXPECT_EQ(PropertyList::readFile(set).toList(), (QVariantList{home + "/Documents", home + "/Music"}));
    expectUsersOwn(set);

    // The local set's list and the copy the local pane puts back over it
    // both get the merged list.
    session.backupsetChanged("Other" + home + "/Music\r\n", "LocalBackupSet");
    // There was no local list before, so both files hold only the pulled path. If the copy were
    // left behind, the local pane would later bring back the old list.
    for (const char *name : {"LocalBackupset.plist", "TempLocalBackupset.plist"}) {
        EXPECT_EQ(PropertyList::readFile(accountFile(name)).toList(), (QVariantList{home + "/Music"})) << name;
        expectUsersOwn(accountFile(name));
    }
}

// With the whole disk in the set, a pulled path is kept only on a drive:
// the profile's own under its user-named mount folder as well as a shared
// one, never another user's or a folder of the system disk.
TEST_F(ConsoleRecords, APulledDriveStaysBesideTheWholeDisk)
{
    const QString own = root.makeDir("/media/nobody/VOL"), shared = root.makeDir("/mnt/M"),
                  others = root.makeDir("/media/kim/K");
    // All three mount points belong to the profile's user, so the drive in the other user's folder
    // is not refused for want of access but for its place.
    for (const QString &d : {own, shared, others})
        ASSERT_EQ(::chown(QFile::encodeName(d).constData(), owner, owner), 0);
    // Replaces the table from SetUp by one with three more drives. Without these lines the folders
    // would count as part of the system disk and be covered by "/".
    Volumes::setSources({root.writeFile("/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                      "30 22 8:17 / " + own.toUtf8() + " rw - vfat /dev/sdb1 rw\n"
                                                      "31 22 8:33 / " + shared.toUtf8() + " rw - ext4 /dev/sdc1 rw\n"
                                                      "32 22 8:49 / " + others.toUtf8() + " rw - ext4 /dev/sdd1 rw\n"),
                         QString()});
    for (const QString &d : {own + "/a", shared + "/b", others + "/c"}) {
        ASSERT_TRUE(QDir().mkpath(d));
        ASSERT_EQ(::chown(QFile::encodeName(d).constData(), owner, owner), 0);
    }
    ConnectedChannels session;
    session.setParams({{"userName", kUser}, {"profileName", kProfile}, {"remote_manage_server_https", "127.0.0.1"},
                       {"disableState", false}},
                      false);
    const QString set = accountFile("Backupset.plist");
    // The documents folder is listed beside "/", although "/" covers it, to show what the merge
    // does with such an entry.
    ASSERT_TRUE(PropertyList::writeFile(set, QVariantList{"/", home + "/Documents"}));
    ASSERT_EQ(::chown(QFile::encodeName(set).constData(), owner, owner), 0);
    session.backupsetChanged("OldMac" + own + "/a\r\nOldMac" + own + "/a/deep\r\nOldMac" + shared + "/b\r\nOldMac"
                                 + others + "/c\r\nOldMac" + home + "/Music\r\n",
                             "OnlineBackupSet");
    // The order of the stored paths is not part of this test, so they are sorted before the
    // comparison.
    QStringList stored;
    for (const QVariant &v : PropertyList::readFile(set).toList())
        stored << v.toString();
    stored.sort();
    // The folder "deep" lies in the path before it, and both Music and the stored documents folder
    // are covered by "/", so none of them is listed. The path on the other user's drive is
    // refused.
    EXPECT_EQ(stored, (QStringList{"/", own + "/a", shared + "/b"}));
}

} // namespace
