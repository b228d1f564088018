// Propagated changes against real profile files: the id ledger, the apply
// pass for every record type in the account and administrator flows, the
// settings locks, the full pull, and backup-set selections.
#include "foundation/UserDS.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Volumes.h"
#include "remote/RemoteContext.h"
#include "remote/AccountPropagation.h"
#include "remote/BackupSetRecord.h"
#include "remote/BackupSetSelectionText.h"
#include "remote/LockDetails.h"
#include "remote/PropagationRecord.h"

#include "ProfileHomeSupport.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kUser = QStringLiteral("prop@example.com");
const QStringList kProfiles{QStringLiteral("nobody"), QStringLiteral("daemon")};

QString item(const QString &type, const QString &key, const QString &value, qint64 id, const QString &set = {})
{
    QString line = QStringLiteral("<item type=\"%1\" key=\"%2\" value=\"%3\" id=\"%4\"").arg(type, key, value).arg(id);
    if (!set.isEmpty())
        line += QStringLiteral(" bksetname=\"%1\"").arg(set);
    return line + QStringLiteral("/>");
}

// Appliers that write down what they were asked, one text per call.
struct Recorder {
    QStringList calls;
    QStringList locked;   // "key/set" that a lock keeps

    static QString flat(const QVariantMap &m)
    {
        QStringList parts;
        for (auto it = m.begin(); it != m.end(); ++it)
            parts << it.key() + u'=' + it.value().toString();
        return parts.join(u',');
    }
    AccountPropagation::Appliers appliers()
    {
        AccountPropagation::Appliers a;
        a.settings = [this](const QString &p, const QString &, const QVariantMap &r) { calls << "settings " + p + " " + flat(r); };
        a.partialExclusions = [this](const QString &p, const QString &, const QString &t) { calls << "partial " + p + " " + t; };
        a.schedule = [this](const QString &p, const QString &, const QVariantMap &r) { calls << "schedule " + p + " " + flat(r); };
        a.backupSet = [this](const QString &p, const QString &, const QString &kind, const QString &t, bool) {
            calls << "backupset " + p + " " + kind + " " + t;
        };
        a.notifications = [this](const QString &p, const QString &, const QString &v) { calls << "noti " + p + " " + v; };
        a.periodicCleanup = [this](const QString &p, const QString &, const QVariantMap &r) { calls << "cleanup " + p + " " + flat(r); };
        a.locked = [this](const QString &, const QString &, const QString &key, const QString &set) {
            return locked.contains(key + u'/' + set);
        };
        a.tell = [this](const QString &p, const QString &, const RemoteManageMessage &notice) {
            QVariantMap rest = notice.toData().toMap();
            rest.remove("profile");
            rest.remove("UserName");
            calls << "tell " + p + " " + flat(rest);
        };
        a.repush = [this](const QStringList &profiles) { calls << "repush " + profiles.join(u','); };
        return a;
    }
};

class Propagation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to write as the profiles' users";
        for (const QString &profile : kProfiles) {
            const std::optional<Processes::Identity> id = Processes::identityOfUser(profile);
            if (!id)
                GTEST_SKIP() << "needs the local users nobody and daemon";
            owners.insert(profile, id->uid);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        for (const QString &profile : kProfiles) {
            const QString home = root.makeDir("/home/" + profile);
            root.writeFile("/home/" + profile + "/Documents/a.txt", "a");
            root.writeFile("/home/" + profile + "/Pictures/p.png", "p");
            root.makeDir("/home/" + profile + "/.local/share/Solvane/Accounts/" + kUser);
            ASSERT_TRUE(PropertyList::writeFile(appDefaults(profile), QVariantMap{{kUser, QVariantMap{{"AutoUpdate", false}}}}));
            chownTree(home, owners.value(profile));
        }
        root.makeDir("/root/secret");
        root.makeDir("/var/lib/solvane");
        Volumes::setSources({root.writeFile("/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"), QString()});
    }
    void TearDown() override { Volumes::setSources({}); }

    QString home(const QString &profile) const { return root.file("/home/" + profile); }
    QString appDefaults(const QString &profile) const
    {
        return root.file("/home/" + profile + "/.local/share/Solvane/AppDefaultSettings.plist");
    }
    QVariant setting(const QString &profile, const QString &key) const
    {
        return PropertyList::readDictionary(appDefaults(profile)).value(kUser).toMap().value(key);
    }
    void expectOwnedBy(const QString &path, uid_t uid, mode_t mode) const
    {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_uid, uid) << path.toStdString();
        EXPECT_EQ(st.st_mode & 0777, mode) << path.toStdString();
    }

    TestRoot root;
    QMap<QString, uid_t> owners;
};

TEST_F(Propagation, EachProfileAppliesAChangeOnceAndKeepsItsOwnLedger)
{
    AccountPropagation::Appliers real = AccountPropagation::Appliers::daemon(RemoteContext::process());
    QStringList told;
    real.tell = [&](const QString &p, const QString &, const RemoteManageMessage &notice) {
        told << p + " " + notice.toData().toMap().value("ChannelType").toString();
    };
    real.repush = nullptr;
    AccountPropagation::applyText(item("set", "chk_update", "1", 7), kUser, kProfiles, false, false, real);
    for (const QString &profile : kProfiles) {
        EXPECT_EQ(setting(profile, "AutoUpdate"), true) << profile.toStdString();
        const PropagationIdLedger ledger(profile, false);
        EXPECT_EQ(ledger.stored(kUser, "chk_update"), 7);
        expectOwnedBy(ledger.path(), owners.value(profile), 0600);
        EXPECT_TRUE(ledger.path().startsWith(home(profile) + "/")) << ledger.path().toStdString();
    }
    EXPECT_EQ(told, (QStringList{"nobody Settings", "daemon Settings"}));

    // The same change again and an older one: nothing changes, nobody is told.
    told.clear();
    ASSERT_TRUE(PropertyList::writeFile(appDefaults("nobody"), QVariantMap{{kUser, QVariantMap{{"AutoUpdate", false}}}}));
    AccountPropagation::applyText(item("set", "chk_update", "1", 7) + "\r\n" + item("set", "chk_update", "1", 6), kUser,
                                  kProfiles, false, false, real);
    EXPECT_EQ(setting("nobody", "AutoUpdate"), false);
    EXPECT_TRUE(told.isEmpty()) << told.join("; ").toStdString();

    // A profile that already has a change applies nothing of what the one
    // before it accepted; the administrator flow has a ledger of its own.
    QFile::remove(PropagationIdLedger("nobody", false).path());
    Recorder r;
    AccountPropagation::applyText(item("set", "chk_update", "0", 7), kUser, kProfiles, true, false, r.appliers());
    EXPECT_EQ(r.calls, (QStringList{"settings nobody chk_update=0", "tell nobody ChannelType=Settings"}));
    r.calls.clear();
    AccountPropagation::applyText(item("set", "chk_update", "0", 7), kUser, {"daemon"}, true, true, r.appliers());
    EXPECT_EQ(r.calls, (QStringList{"settings daemon chk_update=0", "tell daemon ChannelType=Settings"}));
}

TEST_F(Propagation, RecordTypesInBothFlows)
{
    const QString exclusions = "*.tmp1\\n*.log0\\n";
    struct Case {
        const char *name;
        QStringList lines;
        QStringList calls;
    } cases[] = {
        {"setting", {item("set", "fail_val", "5", 1)}, {"settings nobody fail_val=5", "tell nobody ChannelType=Settings"}},
        {"partial exclusions alone",
         {item("set", "lst_partexclude", exclusions, 1)},
         {"partial nobody " + exclusions, "tell nobody ChannelType=Settings"}},
        {"schedule of the local set",
         {item("sch", "freq", "135", 1, "LocalBackupSet"), item("sch", "misssch", "1", 1, "LocalBackupSet")},
         {"schedule nobody bksetname=LocalBackupSet_nobody,freq=135,misssch_mac=1", "tell nobody ChannelType=Scheduler"}},
        {"schedule value without a set name goes to the online set",
         {item("sch", "desknoti", "1", 1)},
         {"schedule nobody bksetname=Default BackupSet_nobody,desknoti_mac=1", "tell nobody ChannelType=Scheduler"}},
        {"an emptied frequency drops the next run",
         {item("sch", "freq", "", 1, "Default BackupSet"), item("sch", "nxttrftime", "x", 1, "Default BackupSet")},
         {"schedule nobody bksetname=Default BackupSet_nobody,freq=", "tell nobody ChannelType=Scheduler"}},
        {"online backup set",
         {item("bkpset_mac", "Default BackupSet", "Documents\\\\1", 1)},
         {"backupset nobody OnlineBackupSet Documents\\\\1", "tell nobody PropChannelType=OnlineBackupSet"}},
        {"unknown backup set", {item("bkpset_mac", "Other", "Documents\\\\1", 1)}, {}},
        {"notification switch", {item("noti", "noti", "0", 1)}, {"noti nobody 0", "tell nobody "}},
        {"periodic cleanup",
         {item("arch_cleanup", "days", "30", 1), item("arch_cleanup", "percent", "10", 1)},
         {"cleanup nobody days=30,percent=10", "tell nobody "}},
        {"hourly and other platforms' sets", {item("sch", "freq", "Hourly", 1), item("bkpset", "Default BackupSet", "C:\\\\1", 1)}, {}},
        {"mixed types in one message",
         {item("set", "fail_val", "5", 1), item("sch", "freq", "2", 1, "LocalBackupSet"), item("noti", "noti", "1", 1)},
         {"settings nobody fail_val=5", "tell nobody ChannelType=Settings",
          "schedule nobody bksetname=LocalBackupSet_nobody,freq=2", "tell nobody ChannelType=Scheduler", "noti nobody 1",
          "tell nobody "}},
    };
    for (const bool admin : {false, true}) {
        for (const Case &c : cases) {
            for (const bool a : {false, true})
                QFile::remove(PropagationIdLedger("nobody", a).path());
            Recorder r;
            AccountPropagation::applyText(c.lines.join("\r\n"), kUser, {"nobody"}, true, admin, r.appliers());
            EXPECT_EQ(r.calls, c.calls) << c.name << (admin ? " (administrator)" : " (account)") << "\n  got: "
                                        << r.calls.join(" | ").toStdString();
        }
    }
    // A poll re-pushes the profiles after applying; a full pull does not.
    Recorder r;
    AccountPropagation::applyText(item("set", "fail_val", "6", 2), kUser, {"nobody"}, false, false, r.appliers());
    EXPECT_EQ(r.calls.last(), "repush nobody");
    // The local and online schedules keep separate ids.
    const PropagationIdLedger ledger("nobody", false);
    AccountPropagation::applyText(item("sch", "freq", "2", 5, "LocalBackupSet") + "\r\n" + item("sch", "freq", "2", 4, "Default BackupSet"),
                                  kUser, {"nobody"}, true, false, r.appliers());
    EXPECT_EQ(ledger.stored(kUser, "freqLB"), 5);
    EXPECT_EQ(ledger.stored(kUser, "freqDB"), 4);
}

TEST_F(Propagation, ALockedKeyRefusesTheChangeItSawAndAppliesANewerOneAfterTheUnlock)
{
    // The lock store is root's and read-only for the user.
    ASSERT_TRUE(LockDetails::write("nobody", kUser, LockDetails::fromPositions(QString(5, u'0') + "1")));
    const QString lockFile = LockDetails::path("nobody", kUser);
    expectOwnedBy(lockFile, 0, 0644);
    EXPECT_EQ(LockDetails::read("nobody", kUser).value("chk_update").toInt(), 1);
    EXPECT_EQ(LockDetails::read("nobody", kUser).value("chk_cdp").toInt(), 0);

    AccountPropagation::Appliers real = AccountPropagation::Appliers::daemon(RemoteContext::process());
    real.tell = nullptr;
    real.repush = nullptr;
    const QString change = item("set", "chk_update", "1", 9);
    AccountPropagation::applyText(change, kUser, {"nobody"}, true, false, real);
    EXPECT_EQ(setting("nobody", "AutoUpdate"), false);
    // Seen all the same: its id is recorded.
    EXPECT_EQ(PropagationIdLedger("nobody", false).stored(kUser, "chk_update"), 9);

    // The administrator's own change passes its locks.
    Recorder r;
    AccountPropagation::applyText(item("set", "chk_update", "0", 3), kUser, {"nobody"}, true, true, r.appliers());
    EXPECT_EQ(r.calls.first(), "settings nobody chk_update=0");

    // Unlocked through a lock line, the same change stays refused (it was
    // seen); a newer one applies.
    ASSERT_TRUE(LockDetails::write("nobody", kUser, LockDetails::fromCodeList("5", false), true));
    real.tell = [](const QString &, const QString &, const RemoteManageMessage &) {};
    AccountPropagation::applyText(change, kUser, {"nobody"}, true, false, real);
    EXPECT_EQ(setting("nobody", "AutoUpdate"), false);
    AccountPropagation::applyText(item("set", "chk_update", "1", 10), kUser, {"nobody"}, true, false, real);
    EXPECT_EQ(setting("nobody", "AutoUpdate"), true);

    // Lock names of schedule keys and the keys another lock guards.
    EXPECT_EQ(LockDetails::lockNameForKey("freq", "LocalBackupSet"), "freqLB");
    EXPECT_EQ(LockDetails::lockNameForKey("freq", "Default BackupSet"), "freqDB");
    EXPECT_EQ(LockDetails::lockNameForKey("slide_throttle", ""), "chk_autopause");
    EXPECT_EQ(LockDetails::lockNameForKey("lst_partexclude", ""), "exclude");
    ASSERT_TRUE(LockDetails::write("nobody", kUser, LockDetails::fromCodeList("17", true)));
    EXPECT_TRUE(LockDetails::isLocked("nobody", kUser, "freq", "LocalBackupSet"));
    EXPECT_FALSE(LockDetails::isLocked("nobody", kUser, "freq", "Default BackupSet"));

    // A store the user wrote in root's place counts as no locks.
    ASSERT_EQ(::chown(QFile::encodeName(lockFile).constData(), owners.value("nobody"), 0), 0);
    EXPECT_FALSE(LockDetails::isLocked("nobody", kUser, "freq", "LocalBackupSet"));

    // The user puts a link to a folder of their choice in place of the
    // store's folder: root neither reads root's store there nor writes
    // one into it.
    ASSERT_EQ(::chown(QFile::encodeName(lockFile).constData(), 0, 0), 0);
    const QString folder = QFileInfo(lockFile).path();
    const QString elsewhere = root.makeDir("/srv") + "/chosen";
    ASSERT_TRUE(QDir().rename(folder, elsewhere));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder).constData()), 0);
    EXPECT_TRUE(LockDetails::read("nobody", kUser).isEmpty()) << "read through the link";
    const auto moved = [&] {
        QFile f(elsewhere + "/" + QFileInfo(lockFile).fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = moved();
    ASSERT_FALSE(before.isEmpty());
    EXPECT_FALSE(LockDetails::write("nobody", kUser, LockDetails::fromCodeList("5", true)));
    EXPECT_EQ(moved(), before);
}

TEST_F(Propagation, AFullPullAdoptsFirstThenAppliesOnlyNewIds)
{
    const QString text = item("set", "fail_val", "5", 10) + "\r\n" + item("sch", "freq", "2", 11, "LocalBackupSet") + "\r\n"
                         + item("noti", "noti", "0", 12);
    Recorder r;
    AccountPropagation::applyFullPull(text, kUser, "nobody", false, r.appliers());
    EXPECT_TRUE(r.calls.isEmpty()) << r.calls.join(" | ").toStdString();
    EXPECT_EQ(PropagationIdLedger("nobody", false).stored(kUser, "freqLB"), 11);
    AccountPropagation::applyFullPull(text, kUser, "nobody", false, r.appliers());
    EXPECT_TRUE(r.calls.isEmpty()) << r.calls.join(" | ").toStdString();
    QString changed = text;
    changed.replace("id=\"11\"", "id=\"13\"").replace("id=\"12\"", "id=\"14\"");
    AccountPropagation::applyFullPull(changed, kUser, "nobody", false, r.appliers());
    EXPECT_EQ(r.calls, (QStringList{"schedule nobody bksetname=LocalBackupSet_nobody,freq=2", "tell nobody ChannelType=Scheduler"}));
}

TEST(PropagationRecords, LinesAndLedgerKeys)
{
    const std::optional<PropagationRecord> r =
        PropagationRecord::parse("<item type=\"sch\" key=\"freq\" value=\"a&#10;b\" id=\"42\" backupSet=\"LocalBackupSet\"/>");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ledgerKey(), "freqLB");
    EXPECT_EQ(r->id, 42);
    EXPECT_EQ(r->rawValue(), "a\nb");
    EXPECT_EQ(PropagationRecord::parse("<item type=\"set\" key=\"k\" value=\"v\" bksetname=\"X\" backupSet=\"LocalBackupSet\"/>")
                  ->ledgerKey(),
              "kDB");
    EXPECT_EQ(PropagationRecord::parse("<item type=\"set\" key=\"k\" value=\"v\"/>")->id, 0);
    for (const char *bad : {"<item type=\"set\"", "plain text", "<!DOCTYPE x [<!ENTITY e \"v\">]><item key=\"&e;\"/>"})
        EXPECT_FALSE(PropagationRecord::parse(QString::fromLatin1(bad))) << bad;
}

TEST(BackupSetSelections, LinesAndMerges)
{
    const QString home = "/home/kim";
    const QMap<QString, bool> s =
        BackupSetSelectionText::selection("Documents\\1\\nLibrary/Mail\\1\\nLibrary\\1\\n/srv/x\\0\\nrel1\\n/a/../etc\\1\\n"
                                          "Work:/Projects\\1\\nWork:/../../etc\\1\\n",
                                          home, false, false);
    // The local set's default folders include Library (not its Mail); a
    // path whose first component holds a colon is a macro below the home.
    EXPECT_EQ(s, (QMap<QString, bool>{{home + "/Documents", true},
                                      {"/Library/Mail", true},
                                      {home + "/Library", true},
                                      {"/srv/x", false},
                                      {"/rel", true},
                                      {home + "/Work/Projects", true}}));
    // The administrator's one-line list.
    EXPECT_EQ(BackupSetSelectionText::selection("/a/b\\1 /a/c\\0 ", home, true, true),
              (QMap<QString, bool>{{"/a/b", true}, {"/a/c", false}}));

    struct Case {
        QStringList existing;
        QMap<QString, bool> selection;
        QStringList merged;
    } cases[] = {
        {{"/h/D/sub"}, {{"/h/D", true}}, {"/h/D"}},              // a folder replaces what is below it
        {{"/h/D"}, {{"/h/D/sub", true}}, {"/h/D"}},              // below an entry: nothing
        {{"/h/D", "/h/E"}, {{"/h/D", false}}, {"/h/E"}},         // removed
        {{"/h/D"}, {{"/h/Dx", true}}, {"/h/D", "/h/Dx"}},        // a sibling with a common prefix is no child
    };
    for (const Case &c : cases)
        EXPECT_EQ(BackupSetSelectionText::merged(c.existing, c.selection), c.merged) << c.existing.join(",").toStdString();
}

TEST_F(Propagation, APropagatedSelectionKeepsToWhatTheUserMayBackUp)
{
    const QString docs = home("nobody") + "/Documents";
    ASSERT_TRUE(BackupSetSelectionText::apply(RemoteContext::process(), "OnlineBackupSet", "nobody", kUser, "Documents\\1\\nPictures\\1\\n", false));
    EXPECT_EQ(BackupSetRecord::paths("OnlineBackupSet", "nobody", kUser), (QStringList{docs, home("nobody") + "/Pictures"}));
    const QString setFile = BackupSetRecord::setFile("OnlineBackupSet", "nobody", kUser);
    expectOwnedBy(setFile, owners.value("nobody"), 0600);
    // Its order and size files are the user's too.
    int sizeFiles = 0;
    for (const QFileInfo &fi : QDir(QFileInfo(setFile).path()).entryInfoList(QDir::Files))
        if (fi.fileName() != QFileInfo(setFile).fileName() && !fi.fileName().endsWith(".lock")) {
            expectOwnedBy(fi.filePath(), owners.value("nobody"), 0600);
            ++sizeFiles;
        }
    EXPECT_GE(sizeFiles, 2);

    // Root's folders and another profile's home are never selected; a removal is.
    for (const QString &bad : {root.file("/root/secret"), home("daemon") + "/Documents", docs + "/../../daemon/Documents"})
        EXPECT_FALSE(BackupSetSelectionText::apply(RemoteContext::process(), "OnlineBackupSet", "nobody", kUser, bad + "\\1\\n", false)) << bad.toStdString();
    ASSERT_TRUE(BackupSetSelectionText::apply(RemoteContext::process(), "OnlineBackupSet", "nobody", kUser, "Pictures\\0\\n", false));
    EXPECT_EQ(BackupSetRecord::paths("OnlineBackupSet", "nobody", kUser), QStringList{docs});

    // A selection has every size of the set calculated again: the sizes
    // already known go back to "--" in both size files, and the flag asks
    // for the calculation (a complete list keeps them; see the console's).
    const QString account = QFileInfo(setFile).path();
    UserDS::userDsObject()->setUserType(UserAccountType::Storage, kUser, "nobody");
    for (const char *kind : {"OnlineBackupSet", "LocalBackupSet"}) {
        const bool online = QLatin1String(kind) == QLatin1String("OnlineBackupSet");
        const QString sizes = account + (online ? "/BackupsetSize.plist" : "/LocalBackupsetSize.plist");
        const QString mirror = account + (online ? "/NewOnlineBackupsetSize.plist" : "/NewLocalBackupsetSize.plist");
        const QString flag = account + (online ? "/BackupsetSizeFlag.plist" : "/LocalBackupsetSizeFlag.plist");
        ASSERT_TRUE(BackupSetSelectionText::apply(RemoteContext::process(), kind, "nobody", kUser, "Documents\\1\\n", false)) << kind;
        for (const QString &file : {sizes, mirror}) {
            QVariantMap known = PropertyList::readDictionary(file);
            known.insert(docs, "12 KB");
            ASSERT_TRUE(PropertyList::writeFile(file, known));
        }
        QFile::remove(flag);
        ASSERT_TRUE(BackupSetSelectionText::apply(RemoteContext::process(), kind, "nobody", kUser, "Pictures\\1\\n", false)) << kind;
        const QVariantMap unknown{{docs, "--"}, {home("nobody") + "/Pictures", "--"}};
        EXPECT_EQ(PropertyList::readDictionary(sizes), unknown) << kind;
        EXPECT_EQ(PropertyList::readDictionary(mirror), unknown) << kind;
        EXPECT_TRUE(QFileInfo::exists(flag)) << kind;
    }
}

} // namespace
