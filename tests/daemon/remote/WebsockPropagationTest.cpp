// Propagated changes of the WebSocket flow: the profile's time ledger, the
// first message that only adopts the server's state, newer entries that
// apply once, locked keys, and backup-set entries resolved against the
// profile and never emptying a set.
#include "platform/Processes.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "remote/WebsockPropagation.h"

#include "ProfileHomeSupport.h"
#include "TestRoot.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("prop@example.com");

QString entry(qint64 time, const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"time", QString::number(time)}, {"value", value}}).toJson(QJsonDocument::Compact));
}

struct Calls {
    QList<QVariantMap> settings, schedules, cleanups;
    QStringList notifications, partial, told;
    QList<std::pair<QString, QStringList>> sets;
    QStringList locked;
    QStringList locks;
    QList<QVariantMap> installs;
};

WebsockPropagation::Appliers recording(Calls &calls)
{
    WebsockPropagation::Appliers a;
    a.shared.settings = [&](const QString &, const QString &, const QVariantMap &r) { calls.settings << r; };
    a.shared.partialExclusions = [&](const QString &, const QString &, const QString &t) { calls.partial << t; };
    a.shared.schedule = [&](const QString &, const QString &, const QVariantMap &r) { calls.schedules << r; };
    a.shared.notifications = [&](const QString &, const QString &, const QString &v) { calls.notifications << v; };
    a.shared.periodicCleanup = [&](const QString &, const QString &, const QVariantMap &r) { calls.cleanups << r; };
    a.shared.locked = [&](const QString &, const QString &, const QString &key, const QString &) {
        return calls.locked.contains(key);
    };
    a.shared.tell = [&](const QString &, const QString &, const RemoteManageMessage &notice) {
        calls.told << notice.toData().toMap().value("ChannelType").toString();
    };
    a.installSet = [&](const QString &, const QString &, const QString &kind, const QStringList &paths) {
        calls.sets << std::pair{kind, paths};
    };
    a.writeLocks = [&](const QString &, const QString &, const QString &positions) { calls.locks << positions; };
    a.install = [&](const QString &, const QString &, const QVariantMap &r) { calls.installs << r; };
    return a;
}

class WebsockPropagationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to judge paths as the profile's user";
        const std::optional<Processes::Identity> id = Processes::identityOfUser(kProfile);
        if (!id || id->uid != 65534)
            GTEST_SKIP() << "needs the local user nobody (uid 65534)";
        owner = id->uid;
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        home = root.makeDir("/home/" + kProfile);
        root.writeFile("/home/" + kProfile + "/Documents/d.txt", "d");
        root.writeFile("/home/" + kProfile + "/Projects/p.txt", "p");
        root.makeDir("/home/" + kProfile + "/.local/share/Solvane");
        root.writeFile("/srv/other.txt", "o");
        chownTree(home, owner);
    }
    void apply(const QVariantMap &content, bool subAccount = false)
    {
        WebsockPropagation::apply(QVariantMap{{"content", content}}, kUser, kProfile, subAccount, recording(calls));
    }

    TestRoot root;
    QString home;
    uid_t owner = 0;
    Calls calls;
};

TEST(WebsockPropagationLedgerKey, NamesLockAndSets)
{
    const struct {
        const char *name, *set, *key;
    } cases[] = {{"lock", "", "lockinfo"},
                 {"chk_cdp", "", "chk_cdp"},
                 {"freq", "Default BackupSet", "freqDB"},
                 {"freq", "LocalBackupSet", "freqLB"},
                 {"freq", "LocalBackupSet_nobody", "freqLB"},
                 {"freq", "LocalBackupSet_kim", "freqDB"},
                 {"DefaultBackupSet", "DefaultBackupSet", "DefaultBackupSetDB"}};
    for (const auto &c : cases)
        EXPECT_EQ(WebsockPropagation::ledgerKey(c.name, c.set, "nobody"), c.key) << c.name << " " << c.set;
}

TEST_F(WebsockPropagationTest, TheFirstMessageAdoptsTheTimesAndANewerEntryAppliesOnce)
{
    const QVariantMap first{{"settings", QVariantList{QVariantMap{{"chk_cdp", entry(100, "1")}, {"cmb_cdp", entry(100, "Hourly")}}}},
                            {"scheduler", QVariantList{QVariantMap{{"bksetname", "Default BackupSet"}, {"freq", entry(100, "daily")}}}},
                            {"config", QVariantList{QVariantMap{{"chk_noti", entry(100, "1")}}}}};
    apply(first);
    EXPECT_TRUE(calls.settings.isEmpty());
    EXPECT_TRUE(calls.schedules.isEmpty());
    EXPECT_TRUE(calls.cleanups.isEmpty());
    // The notification switch applies even then.
    EXPECT_EQ(calls.notifications, QStringList{"1"});

    // The ledger is the profile user's own file.
    const QString ledger = WebsockPropagation::TimeLedger(kProfile).path();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(ledger).constData(), &st), 0) << ledger.toStdString();
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Again: nothing is newer; the settings list still reaches its
    // applier, empty, and the application is told to reread.
    calls = {};
    apply(first);
    EXPECT_EQ(calls.settings, (QList<QVariantMap>{QVariantMap{}}));
    EXPECT_EQ(calls.told, QStringList{"Settings"});
    EXPECT_TRUE(calls.schedules.isEmpty());
    EXPECT_TRUE(calls.notifications.isEmpty());

    // One newer entry, and an older one that changes nothing.
    calls = {};
    apply({{"settings", QVariantList{QVariantMap{{"chk_cdp", entry(99, "0")}, {"cmb_cdp", entry(101, "Daily")}}}},
           {"scheduler", QVariantList{QVariantMap{{"bksetname", "Default BackupSet"}, {"freq", entry(101, "weekly")},
                                                  {"misssch_mac", entry(200, "1")}}}}});
    ASSERT_EQ(calls.settings.size(), 1);
    EXPECT_EQ(calls.settings.first(), (QVariantMap{{"cmb_cdp", "Daily"}}));
    EXPECT_EQ(calls.told, (QStringList{"Settings", "Scheduler"}));
    ASSERT_EQ(calls.schedules.size(), 1);
    EXPECT_EQ(calls.schedules.first(), (QVariantMap{{"bksetname", "Default BackupSet_" + kProfile}, {"freq", "weekly"}}));

    // The flow is the account's own policy: a lock the administrator set
    // does not hold it back.
    calls = {};
    calls.locked << "cmb_cdp";
    apply({{"settings", QVariantList{QVariantMap{{"cmb_cdp", entry(102, "Never")}}}}});
    ASSERT_EQ(calls.settings.size(), 1);
    EXPECT_EQ(calls.settings.first(), (QVariantMap{{"cmb_cdp", "Never"}}));

    // Times are kept as numbers.
    const QVariant kept = PropertyList::readDictionary(ledger).value(kUser).toMap().value("cmb_cdp");
    EXPECT_EQ(kept.typeId(), QMetaType::LongLong) << kept.typeName();
    EXPECT_EQ(kept.toLongLong(), 102);

    // Every settings list applies and tells, even when nothing in it is newer.
    calls = {};
    apply({{"settings", QVariantList{QVariantMap{{"cmb_cdp", entry(102, "Never")}}}}});
    EXPECT_EQ(calls.settings, (QList<QVariantMap>{QVariantMap{}}));
    EXPECT_EQ(calls.told, QStringList{"Settings"});
}

// The configuration list of a first message: its lock is stored and its
// time kept as "lockinfo"; a software update naming machines is only
// recorded on a clean installation, and installed from a later message.
TEST_F(WebsockPropagationTest, AFirstConfigurationStoresItsLocksAndOnlyRecordsASoftwareUpdate)
{
    const auto update = [](qint64 time, const char *machines) {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{"time", QString::number(time)}, {"value", 1}, {"machines", machines}})
                                     .toJson(QJsonDocument::Compact));
    };
    apply({{"config", QVariantList{QVariantMap{{"lock", entry(5, "000001")}, {"swupdate", update(5, "m1_host")}}}}});
    EXPECT_EQ(calls.locks, QStringList{"000001"});
    EXPECT_EQ(calls.told, QStringList{"UpdateLockDetails"}) << "the open windows refresh their locks";
    EXPECT_TRUE(calls.installs.isEmpty()) << "a clean installation installs nothing";
    EXPECT_TRUE(calls.cleanups.isEmpty());
    const QVariantMap times = PropertyList::readDictionary(WebsockPropagation::TimeLedger(kProfile).path()).value(kUser).toMap();
    EXPECT_TRUE(times.contains("lockinfo")) << QStringList(times.keys()).join(',').toStdString();
    EXPECT_TRUE(times.contains("swupdate"));

    calls = {};
    apply({{"config", QVariantList{QVariantMap{{"swupdate", update(6, "m1_host,m2_host")}}}}});
    ASSERT_EQ(calls.installs.size(), 1);
    EXPECT_EQ(calls.installs.first().value("machines"), "m1_host,m2_host");
    EXPECT_EQ(calls.installs.first().value("value").toInt(), 1);
    // A list without a first machine goes on as a plain value.
    calls = {};
    apply({{"config", QVariantList{QVariantMap{{"swupdate", update(7, ",m2_host")}}}}});
    EXPECT_TRUE(calls.installs.isEmpty());
}

// A ledger that is there but does not read is no first message: the
// policy applies rather than being taken for the starting point.
TEST_F(WebsockPropagationTest, ALedgerThatDoesNotReadIsNoFirstMessage)
{
    const QString ledger = WebsockPropagation::TimeLedger(kProfile).path();
    root.writeFile(Paths::unrooted(ledger), "not a property list");
    ASSERT_EQ(::chown(QFile::encodeName(ledger).constData(), owner, owner), 0);
    EXPECT_FALSE(WebsockPropagation::TimeLedger(kProfile).isFirstFor(kUser));
    apply({{"settings", QVariantList{QVariantMap{{"chk_cdp", entry(100, "1")}}}}});
    EXPECT_EQ(calls.settings.size(), 1);
    ::unlink(QFile::encodeName(ledger).constData());
    EXPECT_TRUE(WebsockPropagation::TimeLedger(kProfile).isFirstFor(kUser));
}

TEST_F(WebsockPropagationTest, ABackupSetEntryIsTheWholeSetOfItsCheckedPaths)
{
    auto set = [](qint64 time, const QVariantList &paths, const char *name = "Default BackupSet_MAC") {
        return QVariantMap{{"backupset", QVariantList{QVariantMap{
                                             {"bkpsetname", name},
                                             {"bkpcontent", entry(time, QJsonValue::fromVariant(paths))}}}}};
    };
    auto path = [](const QString &p, const char *chk) { return QVariantMap{{"path", p}, {"chk", chk}}; };

    // A sub-account applies its first message.
    apply(set(10, {path("Documents", "1"), path("Projects\\", "1"), path("Pictures", "0"), path(root.file("/srv"), "1")}),
          true);
    ASSERT_EQ(calls.sets.size(), 1);
    EXPECT_EQ(calls.sets.first().first, "OnlineBackupSet");
    // Outside the profile's home nothing is taken.
    EXPECT_EQ(calls.sets.first().second, (QStringList{home + "/Documents"}));

    // Nothing checked: the set becomes empty. Checked paths all refused:
    // the set stays.
    calls = {};
    apply(set(11, {path("Documents", "0"), path("Projects", "0")}), true);
    EXPECT_EQ(calls.sets, (QList<std::pair<QString, QStringList>>{{"OnlineBackupSet", {}}}));
    calls = {};
    apply(set(14, {path(root.file("/srv"), "1")}), true);
    EXPECT_TRUE(calls.sets.isEmpty());

    apply(set(12, {path(home + "/Projects", "1")}, "LocalBackupSet_MAC"), true);
    ASSERT_EQ(calls.sets.size(), 1);
    EXPECT_EQ(calls.sets.first(), (std::pair<QString, QStringList>{"LocalBackupSet", {home + "/Projects"}}));

    calls = {};
    apply(set(13, {path("Documents", "1")}, "Default BackupSet_WIN"), true);
    EXPECT_TRUE(calls.sets.isEmpty());
}

} // namespace
