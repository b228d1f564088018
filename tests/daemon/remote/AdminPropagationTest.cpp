// What an administrator sends its sub-accounts, against real profile
// files: the message lines, locks and unlocks, records for the targets,
// install requests once per id, undecodable texts, the settings document
// of a full pull, and the dashboard registration of each profile.
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/UserSessionLaunch.h"
#include "remote/AdminConsoleChannel.h"
#include "remote/AdminConsoleDataParseOperation.h"
#include "remote/AdminPropagation.h"
#include "remote/LockDetails.h"
#include "remote/LongPollProtocol.h"
#include "remote/PropagationRecord.h"
#include "remote/RemoteInstall.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/urlEncode.h"

#include "ConsoleStandinSupport.h"
#include "ProfileHomeSupport.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kParent = QStringLiteral("Boss@example.com");
const QString kSubA = QStringLiteral("alice@example.com");
const QString kSubB = QStringLiteral("bob@example.com");

// Stands in for the code that carries out propagated changes. Applied records go to `list` and
// messages to applications go to `told`, each flattened to one string so that a test can compare
// content and order at once. The appliers hold `this`, so a Calls object has to outlive the
// Appliers taken from it and stay where it is.
struct Calls {
    QStringList list;
    QStringList told;
    AccountPropagation::Appliers appliers()
    {
        AccountPropagation::Appliers a;
        // QVariantMap iterates in key order, so the text does not depend on the order of
        // insertion: freq=2 and bksetname=X give "bksetname=X,freq=2". An empty map gives an empty
        // string, which leaves a trailing blank in the recorded line.
        const auto flat = [](const QVariantMap &m) {
            QStringList parts;
            for (auto it = m.begin(); it != m.end(); ++it)
                parts << it.key() + u'=' + it.value().toString();
            return parts.join(u',');
        };
        a.settings = [this, flat](const QString &p, const QString &u, const QVariantMap &r) { list << "settings " + u + "@" + p + " " + flat(r); };
        // Partial exclusions, like the periodic cleanup below, are accepted without a trace, so no
        // expectation on `list` says anything about them.
        a.partialExclusions = [](const QString &, const QString &, const QString &) {};
        a.schedule = [this, flat](const QString &p, const QString &u, const QVariantMap &r) { list << "schedule " + u + "@" + p + " " + flat(r); };
        // The unnamed fourth argument is not recorded; a test sees which kind of set was written
        // and whether the administrator wrote it.
        a.backupSet = [this](const QString &p, const QString &u, const QString &kind, const QString &, bool admin) {
            list << "backupset " + u + "@" + p + " " + kind + (admin ? " admin" : "");
        };
        a.notifications = [this](const QString &p, const QString &u, const QString &v) { list << "noti " + u + "@" + p + " " + v; };
        a.periodicCleanup = [](const QString &, const QString &, const QVariantMap &) {};
        // Reports every field as locked. A change that still turns up in `list` therefore shows
        // that the propagation did not let a lock stop it.
        a.locked = [](const QString &, const QString &, const QString &, const QString &) { return true; };
        // "<to profile or *>|<user>|<profile field>|<tab>" per message.
        a.tell = [this](const QString &p, const QString &u, const RemoteManageMessage &notice) {
            // Fields missing from the message become empty strings, so a message without a tab
            // ends in "|". "*" stands for a null profile; an empty but non-null one would be shown
            // as empty.
            const QVariantMap m = notice.toData().toMap();
            told << (p.isNull() ? QStringLiteral("*") : p) + u'|' + u + u'|' + m.value("profile").toString() + u'|'
                        + m.value("tabType").toString();
        };
        return a;
    }
};

// Gives each test two profiles of real local users, nobody and daemon, with account folders for
// both sub-accounts, all below a private test root. By default Alice is signed in at nobody and
// Bob at daemon; a test may replace `subs.profiles` before it applies anything.
class AdminPropagationFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to write as the profiles' users";
        for (const QString &profile : {QStringLiteral("nobody"), QStringLiteral("daemon")}) {
            const std::optional<Processes::Identity> id = Processes::identityOfUser(profile);
            if (!id)
                GTEST_SKIP() << "needs the local users nobody and daemon";
            root.makeDir("/home/" + profile + "/.local/share/Solvane/Accounts/" + kSubA);
            root.makeDir("/home/" + profile + "/.local/share/Solvane/Accounts/" + kSubB);
            // The ownership is changed after both account folders exist, so the whole tree belongs
            // to the user. That is what gives the later checks for root's ownership of the lock
            // file their meaning.
            chownTree(root.file("/home/" + profile), id->uid);
        }
        // Work done as nobody or daemon has to pass through the root's own directory to reach the
        // homes below it.
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        root.makeDir("/var/lib/solvane");
        root.makeDir("/var/log/solvane");
        // The comparison is case-sensitive, so a parent spelled differently from kParent would
        // have no sub-accounts.
        subs.of = [](const QString &parent) { return parent == kParent ? QStringList{kSubA, kSubB} : QStringList(); };
        subs.profiles = [](const QString &sub) {
            return sub == kSubA ? QStringList{"nobody"} : QStringList{"daemon"};
        };
    }
    QVariantMap locks(const QString &profile, const QString &user) const { return LockDetails::read(profile, user); }

    TestRoot root;
    AdminPropagation::SubAccounts subs;
};

TEST(AdminMessages, LinesOfAMessage)
{
    // One message with each kind of line: a lock, an unlock, both forms of targets, a backup set
    // and an install request. The lines are separated by CR LF, and read() sorts them into the
    // fields checked below.
    const AdminPropagation::Message m = AdminPropagation::read(
        "<item lousers=\"alice@example.com\" key=\"1,17,x\"/>\r\n<item ulusers=\"all\" key=\"5\"/>\r\n"
        "<item pusers=\"all\"/>\r\n<item pusers=\"Bob@Example.com,carol@example.com\"/>\r\n"
        "<item type=\"bkpset_mac\" key=\"Default BackupSet\" value=\"Documents\\1\" id=\"2\"/>\r\n"
        "<item type=\"install\" id=\"4\"/>\r\n");
    EXPECT_EQ(m.lockUsers, "alice@example.com");
    // Code 17 is freqLB and code 1 is chk_7dayalert, which leaves chk_cdp for the "x": an entry
    // that is not a number counts as code 0 and is not dropped.
    EXPECT_EQ(LockDetails::fromCodeList(m.lockKey, true).keys(), (QStringList{"chk_7dayalert", "chk_cdp", "freqLB"}));
    EXPECT_EQ(m.unlockUsers, "all");
    // "all" sets a flag and does not become a target; the names of the second pusers line are
    // still collected, in lower case.
    EXPECT_TRUE(m.all);
    EXPECT_EQ(m.targets, (QStringList{"bob@example.com", "carol@example.com"}));
    ASSERT_EQ(m.groups[2].size(), 1);
    // The blank in the set's name is taken out: "Default BackupSet" becomes "DefaultBackupSet",
    // the form in which a full pull's document names the same set.
    EXPECT_TRUE(m.groups[2].first().contains("key=\"DefaultBackupSet\""));
    EXPECT_EQ(m.install, "<item type=\"install\" id=\"4\"/>");
    // Here the index in the string is the lock's code, so the "1" at index 1 sets chk_7dayalert,
    // the same lock as code 1 in a list.
    EXPECT_EQ(LockDetails::fromPositions("01" + QString(40, u'0')).value("chk_7dayalert").toInt(), 1);
    // A short string gives entries for the positions it has and no more, and a "0" counts as an
    // entry. A full pull depends on this when it replaces the stored locks.
    EXPECT_EQ(LockDetails::fromPositions("01").size(), 2);
}

TEST_F(AdminPropagationFiles, TargetsGetTheRecordsOthersTheLocks)
{
    Calls calls;
    // Bob is the target; Alice is locked (she is in both lists: a lock wins).
    const QString text = ConsoleStandin::adminText({"<item pusers=\"bob@example.com\"/>",
                                                    "<item lousers=\"alice@example.com\" key=\"5,17\"/>",
                                                    "<item ulusers=\"alice@example.com,bob@example.com\" key=\"9\"/>",
                                                    "<item type=\"set\" key=\"chk_update\" value=\"1\" id=\"3\"/>",
                                                    "<item type=\"sch\" key=\"freq\" value=\"2\" id=\"3\"/>"});
    ASSERT_TRUE(AdminPropagation::applyMessage(text, kParent, calls.appliers(), subs));
    // The administrator's changes pass every lock.
    EXPECT_EQ(calls.list, (QStringList{"settings bob@example.com@daemon chk_update=1",
                                       "schedule bob@example.com@daemon bksetname=Default BackupSet_daemon,freq=2"}));
    EXPECT_EQ(locks("nobody", kSubA), (QVariantMap{{"chk_update", true}, {"freqLB", true}}));
    // The unlock of code 9 names Bob too, but he is a target of this message, so no entry is
    // stored for him. Had it been applied, a false entry would be here, as the later unlock shows.
    EXPECT_TRUE(locks("daemon", kSubB).isEmpty());
    struct stat st {};
    // lstat looks at the entry itself, so a link to some root-owned file would not pass. Owner
    // root with mode 0644 lets the user's applications read the locks without writing to the file.
    ASSERT_EQ(::lstat(QFile::encodeName(LockDetails::path("nobody", kSubA)).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The administrator's ledger took the ids; the account's did not.
    EXPECT_EQ(PropagationIdLedger("daemon", true).stored(kSubB, "chk_update"), 3);
    EXPECT_FALSE(PropagationIdLedger("daemon", false).stored(kSubB, "chk_update"));

    // An unlock of one code keeps the others.
    calls.list.clear();
    ASSERT_TRUE(AdminPropagation::applyMessage(ConsoleStandin::adminText({"<item ulusers=\"all\" key=\"17\"/>"}), kParent,
                                               calls.appliers(), subs));
    EXPECT_EQ(locks("nobody", kSubA), (QVariantMap{{"chk_update", true}, {"freqLB", false}}));
    // This message has no targets, so Bob's locks are handled this time. Unlocking writes an
    // explicit false even where no lock was stored before.
    EXPECT_EQ(locks("daemon", kSubB), (QVariantMap{{"freqLB", false}}));

    // Text that does not decode changes nothing; every sub-account is
    // traced as passed over.
    root.makeDir("/var/log/solvane");
    // Code 0 is chk_cdp, a lock that has not been touched so far, so any part of this message
    // taking effect would show up under that name.
    const QString good = ConsoleStandin::adminText({"<item lousers=\"all\" key=\"0\"/>"});
    // The three texts are one that is not base64, a valid one cut in half, and valid base64 of
    // bytes that are no administrator's message.
    for (const QString &bad : {QStringLiteral("not base64 !!"), good.left(good.size() / 2),
                               QString::fromLatin1(QByteArray("plain text").toBase64())})
        EXPECT_FALSE(AdminPropagation::applyMessage(bad, kParent, calls.appliers(), subs)) << bad.toStdString();
    QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray traced = trace.readAll();
    // Three bad texts give three lines for each sub-account, whichever profile it is signed in at.
    for (const QString &sub : subs.of(kParent))
        EXPECT_EQ(traced.count(("Skipping admin Propagation for user : " + sub).toUtf8()), 3) << sub.toStdString();
    // The check is for the key and not its value, because a stored false would also mean that the
    // message had been applied.
    EXPECT_FALSE(locks("nobody", kSubA).contains("chk_cdp"));
    EXPECT_TRUE(calls.list.isEmpty());
}

TEST_F(AdminPropagationFiles, LockMessagesGoOnceToEveryConnectionOfTheSubAccount)
{
    // Alice is signed in at two profiles: one message per lock name, to
    // all of her connections (no profile), naming the console's user.
    subs.profiles = [](const QString &sub) { return sub == kSubA ? QStringList{"daemon", "nobody"} : QStringList(); };
    const QString console = HVDaemonUtility::getConsoleUserName();
    Calls calls;
    ASSERT_TRUE(AdminPropagation::applyMessage(
        ConsoleStandin::adminText({"<item lousers=\"alice@example.com\" key=\"5,17,22,24\"/>"}), kParent, calls.appliers(), subs));
    // Four codes give four messages, not eight, although Alice is signed in at two profiles. The
    // comparison fixes their order as well.
    EXPECT_EQ(calls.told, (QStringList{"*|alice@example.com|" + console + "|bck", "*|alice@example.com|" + console + "|periodic_Cleanup",
                                       "*|alice@example.com|" + console + "|set", "*|alice@example.com|" + console + "|sch"}));
    // The messages go out once, but the lock file is kept per profile, so both profiles must hold
    // the lock.
    EXPECT_EQ(locks("daemon", kSubA).value("freqLB").toBool(), true);
    EXPECT_EQ(locks("nobody", kSubA).value("freqLB").toBool(), true);

    // A full pull refreshes every tab of all her connections, naming the
    // console's user, else the pulling profile.
    calls.told.clear();
    // The pull carries a lock string and no records at all, so whatever is told comes from the
    // pull itself.
    ASSERT_TRUE(AdminPropagation::applyFullPull(
        ConsoleStandin::adminText({"<Admin><User id=\"alice@example.com\"><lock value=\"01\"/></User></Admin>"}), kParent,
        kSubA, "nobody", calls.appliers()));
    // A pull without settings records still tells the pulling profile's
    // applications to reread the settings.
    const QString shown = console.isEmpty() ? QStringLiteral("nobody") : console;
    EXPECT_EQ(calls.told, (QStringList{"nobody|alice@example.com|" + shown + "|", "*|alice@example.com|" + shown + "|AllTabs"}));
}

TEST_F(AdminPropagationFiles, AnInstallRequestRunsOncePerIdAndLeavesTheUsersMarker)
{
    Calls calls;
    // The marker is the user's, where the user's monitor can take it away.
    const QString marker = root.file("/home/nobody/.local/share/Solvane/remoteInstall");
    // If the helper looked elsewhere, the checks for a missing marker further down would pass
    // without proving anything.
    ASSERT_EQ(RemoteInstall::markerPath("nobody"), marker);
    // Without a monitor connected, the monitor is started in the user's
    // session once the marker it looks for is there.
    QStringList launched;
    // The launcher notes whether the marker exists at the moment of the start, which turns the
    // required order, marker first and monitor second, into something the test can compare. It
    // refers to locals of this test, so it has to be taken out again before they go.
    UserSessionLaunch::setLauncherForTests([&](const QString &user, const QString &program) {
        launched << user + u' ' + QFileInfo(program).fileName() + (QFileInfo::exists(marker) ? " marker" : " no marker");
        return true;
    });
    const QString monitor = root.file("/opt/solvane/SolvaneMonitor");
    root.writeFile("/opt/solvane/SolvaneMonitor", "#!/bin/sh\n");
    ASSERT_EQ(::chmod(QFile::encodeName(monitor).constData(), 0755), 0);
    root.writeFile("/etc/solvane/settings.plist", "");
    ASSERT_TRUE(PropertyList::writeFile(root.file("/etc/solvane/settings.plist"), QVariantMap{{"MonitorExecPath", monitor}}));
    // Drops the settings held by the table so that the monitor's path is read from the file just
    // written; the next line makes sure that it was.
    SettingsKeyTable::reset();
    ASSERT_EQ(HVLocalizedString("MonitorExecPath"), monitor);
    // The variable belongs to the whole process and decides whose session the marker and the
    // monitor go to. It is unset at the end so that later tests see the real console user.
    qputenv("SOLVANE_CONSOLE_USER", "nobody");
    // Sends one install request and tells whether it left a marker. The old marker is removed
    // first, so the answer concerns this request alone.
    const auto install = [&](int id, const QString &targets) {
        QFile::remove(marker);
        AdminPropagation::applyMessage(
            ConsoleStandin::adminText({"<item pusers=\"" + targets + "\"/>", QStringLiteral("<item type=\"install\" id=\"%1\"/>").arg(id)}),
            kParent, calls.appliers(), subs);
        return QFileInfo::exists(marker);
    };
    // A request that reaches nobody must not use up its id: 4 runs right afterwards for "all".
    // From then on 4 is on record for the parent, so 4 again and the lower 3 do nothing, while 5
    // runs.
    EXPECT_FALSE(install(4, "carol@example.com"));   // no target signed in here
    EXPECT_TRUE(install(4, "all"));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(marker).constData(), &st), 0);
    // Owner and mode are the user's own, unlike those of the lock file, because the user's monitor
    // has to be able to remove the marker.
    EXPECT_EQ(st.st_uid, Processes::identityOfUser("nobody")->uid);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(PropertyList::readDictionary(RemoteInstall::ledgerPath()).value(kParent).toString(), "4");
    EXPECT_FALSE(install(4, "all"));
    EXPECT_FALSE(install(3, "all"));
    // Bob is signed in at daemon, yet the marker appears in nobody's folder: a target signed in on
    // this computer is enough, and the installation goes to the console's user.
    EXPECT_TRUE(install(5, "bob@example.com"));
    // One start for id 4 and one for id 5; the refused requests started nothing.
    ASSERT_EQ(launched.size(), 2);
    EXPECT_EQ(launched.first(), "nobody SolvaneMonitor marker");

    // A link where the user's folder should be is not followed: no marker
    // lands elsewhere, and nothing starts.
    QFile::remove(marker);
    const QString share = root.file("/home/nobody/.local/share/Solvane");
    const QString elsewhere = root.makeDir("/elsewhere");
    ASSERT_TRUE(QDir(share).removeRecursively());
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(share).constData()), 0);
    // Called directly, so the id check plays no part: what holds the marker back is the link.
    RemoteInstall::executeInstallOperation("nobody");
    EXPECT_FALSE(QFileInfo::exists(elsewhere + "/remoteInstall"));
    EXPECT_EQ(launched.size(), 2);
    UserSessionLaunch::setLauncherForTests({});
    qunsetenv("SOLVANE_CONSOLE_USER");
    SettingsKeyTable::reset();
}

// The lock file is root's, in the account's folder of the user's home: a
// link the user puts in that folder's place leads root nowhere.
TEST_F(AdminPropagationFiles, LocksAreNeverWrittenThroughALinkInTheUsersHome)
{
    const QString account = root.file("/home/nobody/.local/share/Solvane/Accounts/" + kSubA);
    ASSERT_TRUE(LockDetails::write("nobody", kSubA, {{"freqLB", 1}}));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(account + "/LockDetails.plist").constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // The mask 07777 also covers the set-id and sticky bits, which must be clear on a file that
    // root creates in a user's folder.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    const QString elsewhere = root.makeDir("/etc/elsewhere");
    ASSERT_TRUE(QDir(account).removeRecursively());
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(account).constData()), 0);
    // The write has to report failure and not just leave the file out, so that the caller knows
    // the locks were not stored.
    EXPECT_FALSE(LockDetails::write("nobody", kSubA, {{"exclude", 1}}));
    EXPECT_FALSE(QFileInfo::exists(elsewhere + "/LockDetails.plist"));
    // The earlier lock went with the removed folder and the refused write put nothing in its
    // place, so nothing is left to read.
    EXPECT_TRUE(LockDetails::read("nobody", kSubA).isEmpty());
}

TEST_F(AdminPropagationFiles, AFullPullReplacesTheLocksAndAdoptsAPendingInstallAfterAFreshInstall)
{
    // Alice's part has one record of each kind, plus a second DefaultBackupSet of type "bkpset"
    // that must not be applied. Bob's part is there to show that a pull for Alice leaves his
    // records alone.
    const QString document =
        "<Admin><User id=\"alice@example.com\">"
        "<lock value=\"0000010\"/>"
        "<chk_update type=\"set\" value=\"1\" id=\"8\"/>"
        "<freq type=\"sch\" bksetname=\"LocalBackupSet\" value=\"3\" id=\"8\"/>"
        "<DefaultBackupSet type=\"bkpset_mac\" value=\"Documents\\1\" id=\"8\"/>"
        "<DefaultBackupSet type=\"bkpset\" value=\"C:\\1\" id=\"9\"/>"
        "<install type=\"install\" id=\"6\"/>"
        "</User><User id=\"bob@example.com\"><chk_wake type=\"set\" value=\"1\" id=\"1\"/></User></Admin>";
    // These locks exist before the pull and show that it replaces them; a lock message, by
    // contrast, keeps the locks it does not mention.
    ASSERT_TRUE(LockDetails::write("nobody", kSubA, {{"freqLB", 1}, {"exclude", 1}}));
    root.writeFile("/var/lib/solvane/NewInstall", "");
    Calls calls;
    ASSERT_TRUE(AdminPropagation::applyFullPull(ConsoleStandin::adminText({document}), kParent, kSubA, "nobody", calls.appliers()));
    // The set named in the document gets the pulling profile as its suffix, and DefaultBackupSet
    // is applied as OnlineBackupSet. There is one backupset entry because the "bkpset" record is
    // left out.
    EXPECT_EQ(calls.list, (QStringList{"settings alice@example.com@nobody chk_update=1",
                                       "schedule alice@example.com@nobody bksetname=LocalBackupSet_nobody,freq=3",
                                       "backupset alice@example.com@nobody OnlineBackupSet admin"}));
    const QVariantMap stored = locks("nobody", kSubA);
    // In "0000010" the "1" stands at index 5, the code of chk_update.
    EXPECT_EQ(stored.value("chk_update").toInt(), 1);
    EXPECT_EQ(stored.value("chk_wake").toInt(), 0);
    // The seven positions of the lock string do not cover this lock, so it disappears altogether
    // and is not kept as 0.
    EXPECT_FALSE(stored.contains("exclude"));
    // After a fresh installation the pending request is adopted, not run.
    EXPECT_FALSE(QFileInfo::exists(root.file("/var/lib/solvane/NewInstall")));
    EXPECT_FALSE(QFileInfo::exists(root.file("/var/lib/solvane/remoteInstall")));
    // A refusal means that id 6 is already on record for the parent, so a later message repeating
    // it would not start the installation either.
    EXPECT_FALSE(RemoteInstall::acceptAdminInstall(kParent, 6));
    // The pulled install record is traced before it is adopted.
    QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray lines = trace.readAll();
    const qsizetype pulled = lines.indexOf("Admin Console Propagation Remote install Data pulled for parent account : "
                                           + kParent.toUtf8() + " profile: nobody\nData : {");
    ASSERT_GE(pulled, 0) << lines.constData();
    // The search is limited to the bytes right after the heading, so an id traced elsewhere in the
    // file cannot satisfy it.
    EXPECT_TRUE(lines.mid(pulled, 300).contains("\"id\":\"6\"")) << lines.mid(pulled, 300).constData();
    // A missing line gives -1, which fails here too, as `pulled` is at least 0.
    EXPECT_GT(lines.indexOf("Skipping remoteInstall as new installation already performed"), pulled);

    // The same pull again: every record was seen, yet the settings are
    // reasserted (an empty change) and the applications told to reread
    // them; schedules and sets seen before are not applied again.
    calls.list.clear();
    calls.told.clear();
    ASSERT_TRUE(AdminPropagation::applyFullPull(ConsoleStandin::adminText({document}), kParent, kSubA, "nobody", calls.appliers()));
    // The line ends in a blank because the change passed to the settings applier is an empty map.
    EXPECT_EQ(calls.list, (QStringList{"settings alice@example.com@nobody "}));
    const QString shown = HVDaemonUtility::getConsoleUserName().isEmpty() ? QStringLiteral("nobody") : HVDaemonUtility::getConsoleUserName();
    EXPECT_EQ(calls.told.filter("|" + shown + "|").first(), "nobody|alice@example.com|" + shown + "|");

    // A truncated text changes nothing.
    const QString text = ConsoleStandin::adminText({document});
    calls.list.clear();
    EXPECT_FALSE(AdminPropagation::applyFullPull(text.left(text.size() - 8), kParent, kSubA, "nobody", calls.appliers()));
    EXPECT_TRUE(calls.list.isEmpty());
}

// A software-update record that installs nothing says why and shows the
// record last.
TEST_F(AdminPropagationFiles, ASoftwareUpdateThatInstallsNothingTracesItsRecord)
{
    // A record together with the trace lines it must leave, in the order in which they must
    // appear.
    struct Case {
        QVariantMap record;
        QStringList lines;
    };
    // The three reasons for not installing: this machine is not in the list, there is no list, and
    // the value is not "1". In the last case the machine list is not mentioned at all. The traced
    // record has its keys in alphabetical order, so "machines" comes before "value".
    const QList<Case> cases{
        {{{"value", "1"}, {"machines", "M1_other,M2_another"}},
         {"Prop:Software Update machinelist:M1_other,M2_another", "Prop: Software Update machineunique name:M9_this",
          "Prop:Software Update infoDictionary :{\"machines\":\"M1_other,M2_another\",\"value\":\"1\"}"}},
        {{{"value", "1"}}, {"Prop: software update machine list not found", "Prop:Software Update infoDictionary :{\"value\":\"1\"}"}},
        {{{"value", "0"}}, {"Prop: software update value not found", "Prop:Software Update infoDictionary :{\"value\":\"0\"}"}},
    };
    QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
    for (const Case &c : cases) {
        // The trace file grows from case to case. Remembering its size first keeps the lines of
        // earlier cases out; a file that does not exist yet counts as size 0.
        const qint64 before = QFileInfo(trace.fileName()).size();
        EXPECT_FALSE(RemoteInstall::processMachineInfoForInstall(c.record, "M9_this", "nobody"));
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
        trace.seek(before);
        QStringList lines;
        // The outer loop runs over the file's lines, so matches are collected in the order they
        // were traced and the comparison checks that order too. Matching the end of a line allows
        // for whatever stands before the message.
        for (const QByteArray &line : trace.readAll().split('\n'))
            for (const QString &wanted : c.lines)
                if (line.trimmed().endsWith(wanted.toUtf8()))
                    lines << wanted;
        // The file object is used again for the next case, and opening one that is already open
        // fails.
        trace.close();
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(AdminConsoleData, DocumentsOfSubAccounts)
{
    AdminConsoleDataParseOperation two(
        "<Admin><User id=\"a\"><freq type=\"sch\" bksetname=\"Default BackupSet\" value=\"1\"/>"
        "<DefaultBackupSet type=\"bkpset\" value=\"x\"/><LocalBackupSet type=\"bkpset_mac\" value=\"y\"/></User>"
        "<User id=\"b\"/></Admin>");
    EXPECT_EQ(two.parsedUsers(), (QStringList{"a", "b"}));
    // A schedule is filed under its name and its backup set, so schedules of several sets can
    // stand side by side. The "bkpset" record is dropped and the "bkpset_mac" one kept.
    EXPECT_EQ(two.parsedDict().value("a").keys(), (QStringList{"LocalBackupSet", "freq_Default BackupSet"}));
    AdminConsoleDataParseOperation broken("<Admin><User id=\"a\"/><User id=\"b\"><x></User>");
    // User "a" was complete before the error and stays in the dictionary, whereas "b" was still
    // open and is left out. The list of users stays empty after an error, so it can tell a
    // complete document from a broken one.
    EXPECT_EQ(broken.parsedDict().keys(), QStringList{"a"});
    EXPECT_TRUE(broken.parsedUsers().isEmpty());
    // An id that comes from an entity declared in the document must not produce a user.
    AdminConsoleDataParseOperation entity("<!DOCTYPE Admin [<!ENTITY e \"v\">]><Admin><User id=\"&e;\"/></Admin>");
    EXPECT_TRUE(entity.parsedDict().isEmpty());
    // One byte over the limit is enough to be refused.
    EXPECT_TRUE(AdminConsoleDataParseOperation(QByteArray(AdminConsoleDataParseOperation::kMaxBytes + 1, ' ')).hadError());
}

TEST_F(AdminPropagationFiles, EachRegisteredProfileCarriesItsOwnBlockedStateAndEscapedValues)
{
    ChannelParams params = ChannelParams::forBrowser(kSubA, "nobody", "127.0.0.1", "1", "MID", "Desk & Co=1", {}, {});
    AdminConsoleChannel channel(params, kParent);
    // The block status sits in an object shared by the whole process, so it is cleared again
    // below. It is set for daemon alone, while the channel itself was made for nobody.
    UserDS::userDsObject()->setProfileBlockStatus({{"daemon", true}});
    const auto field = [](const LongPoll::Fields &fields, const QString &name) {
        for (const auto &f : fields)
            if (f.first == name)
                return f.second;
        return QString();
    };
    // The ending follows the profile passed in, not the channel's own: 1 for nobody, 3 for the
    // blocked daemon, and 0 for nobody once the RemoteManageKeepAlive file is in its folder.
    EXPECT_TRUE(field(channel.registrationFields(kSubA, "nobody"), "at").endsWith("_1"));
    EXPECT_TRUE(field(channel.registrationFields(kSubB, "daemon"), "at").endsWith("_3"));
    root.writeFile("/home/nobody/.local/share/Solvane/RemoteManageKeepAlive", "");
    EXPECT_TRUE(field(channel.registrationFields(kSubA, "nobody"), "at").endsWith("_0"));
    UserDS::userDsObject()->setProfileBlockStatus({});
    const QByteArray body = LongPoll::body(channel.registrationFields(kSubA, "nobody"));
    // An unescaped "&" or "=" in the computer's name would be read as the start of another field,
    // so "Desk & Co=1" has to travel as "Desk%20%26%20Co%3D1".
    EXPECT_TRUE(body.contains("hname=Desk%20%26%20Co%3D1&")) << body.constData();
    EXPECT_EQ(field(channel.registrationFields(kSubA, "nobody"), "aname"), "boss@example.com");
}

// The status notices of the parent's sub-accounts keep each profile's
// status file, which the registrations carry.
TEST_F(AdminPropagationFiles, StatusNoticesKeepTheProfilesAlertsAndLastBackupStatus)
{
    ChannelParams params = ChannelParams::forBrowser(kSubA, "nobody", "127.0.0.1", "1", "MID", "Desk", {}, {});
    AdminConsoleChannel channel(params, kParent);
    channel.subAccounts = subs.of;
    channel.profilesOf = subs.profiles;
    const QString statusFile = root.file("/home/nobody/.local/share/Solvane/LastOperationStatus.plist");
    // Reads the file anew on each call, so it shows what the latest notice left there.
    const auto status = [&] { return PropertyList::readDictionary(statusFile); };
    const auto notice = [](const QString &user, const QString &type, const QVariant &data) {
        return *OperationStatusNotice::fromData(QVariantMap{{"UserName", user}, {"ProfileName", "nobody"}, {"Type", type}, {"Data", data}});
    };
    const auto alert = [](const QString &text, bool add) {
        return QVariantMap{{"AlertString", text}, {"AlertOperation", add}};
    };
    // The status file is edited on a worker: each notice is waited for.
    const auto told = [&](const OperationStatusNotice &n) {
        channel.logOperationStatus(n);
        return channel.waitForStatusEdits(30000);
    };
    // An absent field and an empty one must be told apart here, since "la" has to be missing
    // altogether from an ordinary registration.
    const auto field = [](const LongPoll::Fields &fields, const QString &name) -> std::optional<QString> {
        for (const auto &f : fields)
            if (f.first == name)
                return f.second;
        return std::nullopt;
    };

    // Somebody else's notice changes nothing.
    ASSERT_TRUE(told(notice("mallory@example.com", "RegisterAlerts", QVariantList{alert("There are no scheduled jobs", true)})));
    EXPECT_FALSE(QFileInfo::exists(statusFile));
    // Without any alerts the field is still sent, holding a single blank.
    EXPECT_EQ(field(channel.registrationFields(kSubA, "nobody"), "as"), " ");

    ASSERT_TRUE(told(notice(kSubA, "RegisterAlerts",
                            QVariantList{alert("Show desktop notification option is not selected", true),
                                         alert("There are no scheduled jobs", true), alert("There are no scheduled jobs", true)})));
    // Three alerts give two codes: the repeated text is entered once. 201 is the desktop
    // notification alert and 203 the missing schedule.
    EXPECT_EQ(status().value("AlertsArray"), (QVariantList{201, 203}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(statusFile).constData(), &st), 0);
    // The file belongs to the user and is closed to others, unlike the lock file, which is root's.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, Processes::identityOfUser("nobody")->uid);

    struct Case {
        const char *status;
        const char *alertText;
        QVariantList backupAlerts;
    };
    // The cases run in turn on the same status file. "1_0" leaves 113 with or without a text,
    // "2_0" empties the list even though a text is given, "3_0" gives 103 for its text, and "0_0"
    // empties the list again.
    for (const Case &c : {Case{"1_0", "Password mismatch", {113}}, Case{"1_0", "", {113}}, Case{"2_0", "Password mismatch", {}},
                          Case{"3_0", "there are no files to backup", {103}}, Case{"0_0", "", {}}}) {
        SCOPED_TRACE(c.status + std::string(" ") + c.alertText);
        QVariantMap data{{"Status", c.status}};
        // With no text the key is left out of the notice, not sent as an empty string.
        if (*c.alertText)
            data.insert("AlertString", c.alertText);
        ASSERT_TRUE(told(notice(kSubA, "BackupStatus", data)));
        // The stored value has something in front of the status, so only its ending is compared.
        EXPECT_TRUE(status().value("LastBackupStatus").toString().endsWith(QString("_") + c.status));
        EXPECT_EQ(status().value("BackupAlerts").toList(), c.backupAlerts);
    }

    // A registration carries both lists' codes as items; the activity
    // time only for an activity.
    ASSERT_TRUE(told(notice(kSubA, "BackupStatus", QVariantMap{{"Status", "1_0"}, {"AlertString", "Password mismatch"}})));
    const QString items = urlEncode::decodePerRequirement(*field(channel.registrationFields(kSubA, "nobody"), "as"));
    // Codes from AlertsArray are sent as type 2 and come first; those from BackupAlerts follow as
    // type 1.
    EXPECT_EQ(items, R"(<item type="2" errcode="201"/><item type="2" errcode="203"/><item type="1" errcode="113"/>)");
    EXPECT_FALSE(field(channel.registrationFields(kSubA, "nobody"), "la"));
    EXPECT_TRUE(field(channel.registrationFields(kSubA, "nobody", true), "la"));
    EXPECT_EQ(field(channel.registrationFields(kSubA, "nobody"), "lbs"), status().value("LastBackupStatus").toString());

    // With AlertOperation false the same text takes its code out again and leaves the other alert
    // in place.
    ASSERT_TRUE(told(notice(kSubA, "RegisterAlerts", QVariantList{alert("There are no scheduled jobs", false)})));
    EXPECT_EQ(status().value("AlertsArray"), (QVariantList{201}));
}

TEST_F(AdminPropagationFiles, AChangedComputerNameIsTakenUpAndAnnouncedOnce)
{
    ChannelParams params = ChannelParams::forBrowser(kSubA, "nobody", "127.0.0.1", "1", "MID", "Old Name", {}, {});
    AdminConsoleChannel channel(params, kParent);
    channel.subAccounts = subs.of;
    channel.profilesOf = subs.profiles;
    int announced = 0;
    // Counts the announcements. It has to be set before the first registration, which may already
    // find the changed name.
    channel.machineNameChanged = [&] { ++announced; };
    // The channel starts with "Old Name". Two registrations follow, but once the first has taken
    // up the real name the second finds nothing changed, so the count stays at 1.
    channel.registerAdminUsers();
    channel.registerAdminForUser(kSubA, "nobody", false);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(channel.machineName(), HVUtility::machineName());
    // The fourth field of a registration is the computer's name, so this shows that the new name
    // is also what gets sent.
    EXPECT_EQ(channel.registrationFields(kSubA, "nobody").value(3).second, HVUtility::machineName());
}

} // namespace
