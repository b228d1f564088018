// The filter of the console's pushed settings: which messages concern this
// account, which values are new and unlocked, and what the appliers and
// the dispatcher get of them. The ledger is a real file in a real profile
// home (nobody's); the appliers record their calls.
#include "platform/Processes.h"
#include "remote/BackupSetRecord.h"
#include "remote/ConsolePropagationFilter.h"
#include "remote/LockDetails.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/SettingsRecord.h"

#include "ProfileHomeSupport.h"
#include "TestRoot.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using ConsolePropagationFilter::Channel;

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("filter@example.com");

QString entry(qint64 time, const QJsonValue &value)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"time", QString::number(time)}, {"value", value}}).toJson(QJsonDocument::Compact));
}

QVariantMap message(const QString &type, const QVariantMap &record, const QVariantMap &extra = {{"grp", "all"}})
{
    QVariantMap m = extra;
    m.insert("channeltype", type);
    m.insert("content", QVariantList{record});
    return m;
}

TEST(ConsolePropagationGate, GroupsAccountsAndLockMessages)
{
    const Channel channel{kUser, kProfile, {"sales", "lab"}};
    const struct {
        const char *what;
        QVariantMap message;
        bool concerns;
    } cases[] = {
        {"every group", {{"grp", "all"}, {"channeltype", "settings"}}, true},
        {"another group", {{"grp", "hr"}, {"channeltype", "settings"}}, false},
        {"one of its groups among others", {{"grp", "hr, lab"}, {"channeltype", "settings"}}, true},
        {"named, whatever the groups", {{"grp", "hr"}, {"cname", "a@example.com," + kUser}, {"channeltype", "settings"}}, true},
        {"another account", {{"cname", "a@example.com"}, {"channeltype", "settings"}}, false},
        {"a name that only starts like it", {{"cname", kUser + "x"}, {"channeltype", "settings"}}, false},
        {"no group on a lock message", {{"grp", ""}, {"channeltype", "lockinfo"}}, true},
        {"no group on a settings message", {{"grp", ""}, {"channeltype", "settings"}}, false},
        {"neither groups nor accounts", {{"channeltype", "lockinfo"}}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConsolePropagationFilter::concerns(c.message, channel), c.concerns) << c.what;
}

struct Calls {
    QStringList locked;
    QStringList locks, told;
    QList<QVariantMap> settings;
};

WebsockPropagation::Appliers recording(Calls &calls)
{
    WebsockPropagation::Appliers a;
    a.shared.settings = [&](const QString &, const QString &, const QVariantMap &r) { calls.settings << r; };
    a.shared.partialExclusions = [](const QString &, const QString &, const QString &) {};
    a.shared.schedule = [](const QString &, const QString &, const QVariantMap &) {};
    a.shared.notifications = [](const QString &, const QString &, const QString &) {};
    a.shared.periodicCleanup = [](const QString &, const QString &, const QVariantMap &) {};
    a.shared.locked = [&](const QString &, const QString &, const QString &key, const QString &set) {
        return calls.locked.contains(LockDetails::lockNameForKey(key, set));
    };
    a.shared.tell = [&](const QString &to, const QString &user, const RemoteManageMessage &notice) {
        calls.told << (to.isNull() ? QStringLiteral("*") : to) + u'|' + user + u'|' + notice.profile.value_or("-") + u'|'
                          + notice.tabType.value_or("-");
    };
    a.installSet = [](const QString &, const QString &, const QString &, const QStringList &) {};
    a.writeLocks = [&](const QString &, const QString &, const QString &positions) { calls.locks << positions; };
    return a;
}

class ConsolePropagationFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to write as the profile's user";
        const std::optional<Processes::Identity> id = Processes::identityOfUser(kProfile);
        if (!id || id->uid != 65534)
            GTEST_SKIP() << "needs the local user nobody (uid 65534)";
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        home = root.makeDir("/home/" + kProfile);
        root.writeFile("/home/" + kProfile + "/Documents/d.txt", "d");
        root.writeFile("/home/" + kProfile + "/Projects/p.txt", "p");
        root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser);
        root.writeFile("/srv/other.txt", "o");
        chownTree(home, id->uid);
    }
    std::optional<QVariantMap> reduce(const QVariantMap &m)
    {
        return ConsolePropagationFilter::reduce(m, Channel{kUser, kProfile, {"sales"}}, recording(calls));
    }

    TestRoot root;
    QString home;
    Calls calls;
};

TEST_F(ConsolePropagationFilterTest, NewUnlockedValuesPassOnceAndNothingElseReachesTheAppliers)
{
    const auto first = reduce(message("settings", {{"chk_cdp", entry(100, "1")}, {"cmb_cdp", entry(100, "Daily")},
                                                   {"txt_plain", "kept"}}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value("channeltype"), "settings");
    EXPECT_EQ(first->value("grp"), "all");
    EXPECT_EQ(first->value("content").toMap(),
              (QVariantMap{{"chk_cdp", "1"}, {"cmb_cdp", "Daily"}, {"txt_plain", "kept"}}));

    // The same message again: every key is stale, so nothing is dispatched.
    EXPECT_FALSE(reduce(message("settings", {{"chk_cdp", entry(100, "1")}, {"cmb_cdp", entry(100, "Daily")}})));

    // A newer time for one key, an older one for the other: the stale key
    // is left out instead of reaching the settings as a record.
    const auto mixed = reduce(message("settings", {{"chk_cdp", entry(200, "0")}, {"cmb_cdp", entry(99, "Never")}}));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->value("content").toMap(), (QVariantMap{{"chk_cdp", "0"}}));

    // A locked key ("cmb_cdp" is guarded by the "chk_cdp" lock) is left
    // out and its time is taken: once unlocked, the same change stays
    // refused and a newer one applies.
    calls.locked << "chk_cdp";
    const QVariantMap locked = message("settings", {{"cmb_cdp", entry(300, "Weekly")}});
    EXPECT_FALSE(reduce(locked));
    calls.locked.clear();
    EXPECT_FALSE(reduce(locked)) << "a lock refused it; its time was taken all the same";
    ASSERT_TRUE(reduce(message("settings", {{"cmb_cdp", entry(301, "Weekly")}})));
    // The administrator's messages pass over locks.
    calls.locked << "chk_cdp";
    QVariantMap admin = message("settings", {{"cmb_cdp", entry(302, "Never")}});
    admin.insert("isAdmin", "true");
    const auto adminReduced = reduce(admin);
    ASSERT_TRUE(adminReduced);
    EXPECT_EQ(adminReduced->value("content").toMap(), (QVariantMap{{"cmb_cdp", "Never"}}));

    // For another group: dropped, its times untouched.
    calls.locked.clear();
    EXPECT_FALSE(reduce(message("settings", {{"chk_cdp", entry(400, "1")}}, {{"grp", "hr"}})));
    EXPECT_TRUE(reduce(message("settings", {{"chk_cdp", entry(400, "1")}})));
}

TEST_F(ConsolePropagationFilterTest, SchedulesLocksPoliciesAndDeletions)
{
    // A schedule: the set's name gets the profile, "mailnoti" follows the
    // e-mail lock of its set, an hourly frequency drops the message.
    calls.locked << "emailDB";
    const auto schedule = reduce(message("scheduler", {{"bksetname", "Default BackupSet"}, {"freq", entry(5, "Daily")},
                                                       {"mailnoti", entry(5, "1")}}));
    ASSERT_TRUE(schedule);
    EXPECT_EQ(schedule->value("content").toList(),
              (QVariantList{QVariantMap{{"bksetname", "Default BackupSet_" + kProfile}, {"freq", "Daily"}}}));
    EXPECT_FALSE(reduce(message("scheduler", {{"bksetname", "LocalBackupSet"}, {"freq", entry(6, "Hourly")}})));

    // Locks: stored once per time, never dispatched; an empty group list
    // still reaches a lock message. Every connection of the account
    // refreshes all its tabs, told in the name of the console's user.
    root.makeDir("/home/alice");
    qputenv("SOLVANE_CONSOLE_USER", "alice");
    EXPECT_FALSE(reduce(message("lockinfo", {{"lock", entry(7, "0101")}}, {{"grp", ""}})));
    EXPECT_FALSE(reduce(message("lockinfo", {{"lock", entry(7, "1111")}}, {{"grp", ""}})));
    qunsetenv("SOLVANE_CONSOLE_USER");
    EXPECT_EQ(calls.locks, QStringList{"0101"});
    EXPECT_EQ(calls.told, QStringList{"*|" + kUser + "|alice|AllTabs"});

    // A policy is applied here, as a whole, and nothing is dispatched.
    EXPECT_FALSE(reduce(QVariantMap{{"grp", "sales"}, {"channeltype", "policy"},
                                    {"content", QVariantMap{{"settings", QVariantList{QVariantMap{{"chk_cdp", entry(8, "1")}}}}}}}));
    EXPECT_EQ(calls.settings, (QList<QVariantMap>{QVariantMap{{"chk_cdp", "1"}}}));

    // A deletion goes on for any group, without groups or accounts, for
    // its handler to match the machine; without a record it is dropped.
    const QVariantMap record{{"cname", kUser}, {"mid", "m1"}};
    const auto deletion = reduce(message("deletecomputer", record, {{"grp", "hr"}, {"cname", "x@example.com"}}));
    ASSERT_TRUE(deletion);
    EXPECT_EQ(*deletion, (QVariantMap{{"channeltype", "deletecomputer"}, {"content", record}}));
    EXPECT_FALSE(reduce(QVariantMap{{"grp", "hr"}, {"channeltype", "deletecomputer"}, {"content", "text"}}));
}

TEST_F(ConsolePropagationFilterTest, BackupSetChangesMergeIntoTheStoredSet)
{
    auto change = [](const QString &p, const char *chk) { return QVariantMap{{"path", p}, {"chk", chk}}; };
    auto setMessage = [&](qint64 time, const QVariantList &changes, const char *type = "mac") {
        return message("defaultbackupset",
                       {{"bkpsetname", "Default BackupSet_MAC"}, {"bkpcontent", entry(time, QJsonValue::fromVariant(changes))}},
                       {{"grp", "all"}, {"type", type}});
    };
    auto paths = [](const std::optional<QVariantMap> &m) {
        QStringList out;
        for (const QVariant &item : m->value("content").toList())
            out << item.toMap().value("path").toString();
        return out;
    };

    ASSERT_TRUE(BackupSetRecord::store(RemoteContext::process(), "OnlineBackupSet", kProfile, kUser,
                                       [&](const QStringList &) { return QStringList{home + "/Projects"}; }));
    // Added: a default folder of the home; refused: a path outside it.
    const auto added = reduce(setMessage(10, {change("Documents", "1"), change(root.file("/srv"), "1")}));
    ASSERT_TRUE(added);
    EXPECT_EQ(paths(added), (QStringList{home + "/Projects", home + "/Documents"}));

    // Removed: an existing path with "chk" "0"; the set is what the merge
    // left, even when that is nothing.
    const auto removed = reduce(setMessage(11, {change(home + "/Projects", "0")}));
    ASSERT_TRUE(removed);
    EXPECT_TRUE(paths(removed).isEmpty());

    // Stale, locked, or not for this kind of machine: dropped as a whole.
    EXPECT_FALSE(reduce(setMessage(11, {change("Documents", "1")})));
    EXPECT_FALSE(reduce(setMessage(12, {change("Documents", "1")}, "win")));
    calls.locked << "Default BackupSet";
    EXPECT_FALSE(reduce(setMessage(13, {change("Documents", "1")})));
}

TEST_F(ConsolePropagationFilterTest, PartialExclusionsKeepThisMachinesOtherPatterns)
{
    ASSERT_TRUE(ProfileSettingsFiles::edit(kProfile, SettingsRecord::appDefaultsPath(kProfile),
                                           ProfileSettingsFiles::Missing::Create, [](QVariantMap &all) {
                                               all.insert(kUser, QVariantMap{{"Partial File Exclusion",
                                                                              QVariantMap{{"*.tmp", 0}, {"*.bak", 1}}}});
                                               return true;
                                           }));
    const QString merged = ConsolePropagationFilter::mergePartialExclusions("*.tmp1\n*.log0", kProfile, kUser);
    EXPECT_EQ(merged, "*.tmp1\r\n*.log0\r\n*.bak1");
    // Without settings of the user the propagated list stands alone.
    EXPECT_EQ(ConsolePropagationFilter::mergePartialExclusions("a\\b1", kProfile, "other@example.com"), "ab1");
}

TEST_F(ConsolePropagationFilterTest, FullExclusionsTakeTheOtherMachinesPathsAndKeepThisMachinesOthers)
{
    ASSERT_TRUE(ProfileSettingsFiles::edit(
        kProfile, SettingsRecord::appDefaultsPath(kProfile), ProfileSettingsFiles::Missing::Create, [](QVariantMap &all) {
            all.insert(kUser, QVariantMap{{"User specified Exclusion", QVariantMap{{"/srv/music", 0}, {"/srv/keep", 1}}},
                                          {"User Profile Default Exclusion", QVariantMap{{"/home/kim/.cache", 1}}}});
            return true;
        }));
    auto merged = [&](const QStringList &propagated, const QString &user = kUser) {
        QStringList out = ConsolePropagationFilter::mergeFullExclusions(propagated, kProfile, user);
        out.sort();
        return out;
    };
    // A folder's "/" goes, and its flag replaces this machine's for the
    // same path; another home's defaults, entries too short to hold a path
    // and repeats stay out.
    EXPECT_EQ(merged({"/srv/music/1", "/home/other/.cache1", "/tmp/x0", "/tmp/x0", "1", ""}),
              (QStringList{"/home/kim/.cache1", "/srv/keep1", "/srv/music1", "/tmp/x0"}));
    // A default of this home named by the other machine: this machine's
    // own entry for it stays.
    EXPECT_EQ(merged({"/home/kim/.cache/0", "/home/kim/.cache0"}),
              (QStringList{"/home/kim/.cache1", "/srv/keep1", "/srv/music0"}));
    // Without settings of the user the list stands alone.
    EXPECT_EQ(merged({"/a/1", "/b0"}, "other@example.com"), (QStringList{"/a1", "/b0"}));
}

} // namespace
