// The small account services of the console records: the credentials of
// an account, a backup set's size report judged with the profile user's
// rights, and the nickname run of the deduplicating utility (the utility
// stand-in, a real process).
#include "accountkeys/DaemonAccountKeys.h"
#include "foundation/UserDS.h"
#include "utility/HavrelExtension.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "foundation/AccountLoginDetails.h"
#include "remote/RemoteContext.h"
#include "remote/AccountDetails.h"
#include "remote/BackupSetReportRows.h"
#include "remote/NicknameUpdate.h"
#include "settingskeys/Program.h"
#include "settingskeys/HVLocalizedString.h"

#include "ChannelTestSupport.h"
#include "TestRoot.h"
#include "UtilityRunLog.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("cas@example.com");

class ConsoleAccountServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
        root.makeDir("/var/log/solvane");
        home = root.makeDir("/home/" + kProfile);
        accounts = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser);
    }
    void TearDown() override { SettingsKeyTable::reset(); }

    bool writeLogin(const QVariantMap &extra = {}) const
    {
        QVariantMap login{{"Username", kUser},
                          {"Password", storedPassword},
                          {"EPassword", HavrelExtension::encryptedString("clear-pw")},
                          {"encpvtkey", HavrelExtension::encryptedString("clear-key")},
                          {"serverName", "store1.example"},
                          {"serverIP", "127.0.0.1"}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            login.insert(it.key(), it.value());
        return PropertyList::writeFile(accounts + "/LoginDetails.plist", login);
    }

    TestRoot root;
    QString home, accounts;
    const QString storedPassword = HavrelExtension::encryptedString("pw-stored");
};

TEST_F(ConsoleAccountServices, TheCredentialsFollowTheAccountKind)
{
    EXPECT_FALSE(AccountDetails::buildUserObject(RemoteContext::process(), kUser, kProfile)) << "no login details";

    ASSERT_TRUE(writeLogin({{"pvtkey", "key-ref"}}));
    const std::optional<QVariantMap> storage = AccountDetails::buildUserObject(RemoteContext::process(), kUser, kProfile);
    ASSERT_TRUE(storage);
    EXPECT_EQ(*storage, (QVariantMap{{"Username", kUser},
                                     {"Password", storedPassword},
                                     {"EPassword", "clear-pw"},
                                     {"encpvtkey", "clear-key"},
                                     {"port", "--port=443"},
                                     {"VornServerIP", "store1.example"},
                                     {"pvtkey", "key-ref"}}));

    // A classic account's password comes from its own key, never from the
    // storage service's.
    const QString classicPassword = HavrelExtension::encryptedString("classic-pw");
    // The storage port is the one the service gave at the last sign-in.
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                        QVariantMap{{"vornsrvrport", "8443"}}));
    EXPECT_EQ(AccountDetails::buildUserObject(RemoteContext::process(), kUser, kProfile)->value("port").toString(), "--port=8443");

    ASSERT_TRUE(writeLogin({{"isVorn", false}, {"SolvanePassword", classicPassword}}));
    const std::optional<QVariantMap> other = AccountDetails::buildUserObject(RemoteContext::process(), kUser, kProfile);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->value("SolvanePassword").toString(), classicPassword);
    EXPECT_EQ(other->value("port").toString(), "--port=65368");
    EXPECT_FALSE(other->contains("EPassword"));
    EXPECT_FALSE(other->contains("Password"));
}

TEST_F(ConsoleAccountServices, AStorageAccountWithoutAKeyInItsLoginTakesItsStoredKey)
{
    // The lookup the daemon installs at start-up.
    AccountLoginDetails::setPrivateKeyLookup(
        [](const QString &user, const QString &profile) { return DaemonAccountKeys::privateKeyValueForUser(user, profile); });
    QVariantMap login{{"Username", kUser}, {"Password", storedPassword}, {"serverName", "store1.example"}};
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist", login));
    EXPECT_FALSE(AccountDetails::buildUserObject(RemoteContext::process(), kUser, kProfile)->contains("encpvtkey")) << "no key stored anywhere";

    // The stored key is root's, in root's folder.
    const QString storedPath = DaemonAccountKeys::storedKeyPath(kUser, kProfile, false);
    ASSERT_TRUE(storedPath.startsWith(root.path() + "/var/lib/solvane/")) << storedPath.toStdString();
    ASSERT_FALSE(root.writeFile(storedPath.mid(root.path().size()), HavrelExtension::encryptedString("stored-key").toUtf8())
                     .isEmpty());
    EXPECT_EQ(AccountDetails::buildUserObject(RemoteContext::process(), kUser, kProfile)->value("encpvtkey").toString(), "stored-key");
    // The account record every run starts from takes the same key.
    EXPECT_EQ(AccountLoginDetails::accountRecord(kProfile, kUser)->encodedPrivKey(), "stored-key");

    // A key in the login details wins over the stored one.
    login.insert("encpvtkey", HavrelExtension::encryptedString("login-key"));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist", login));
    EXPECT_EQ(AccountDetails::buildUserObject(RemoteContext::process(), kUser, kProfile)->value("encpvtkey").toString(), "login-key");

    // A classic account carries no storage key.
    login.insert("isVorn", false);
    login.remove("encpvtkey");
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist", login));
    EXPECT_FALSE(AccountDetails::buildUserObject(RemoteContext::process(), kUser, kProfile)->contains("encpvtkey"));
    AccountLoginDetails::setPrivateKeyLookup(nullptr);
}

TEST_F(ConsoleAccountServices, TheSizeReportMarksWhatIsGoneAsTheProfileUserSeesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to judge paths as nobody";
    const std::optional<uid_t> nobody = Processes::uidForUserName(kProfile);
    if (!nobody)
        GTEST_SKIP() << "needs the local user nobody";
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString docs = root.makeDir("/home/" + kProfile + "/Documents");
    const QString file = root.writeFile("/home/" + kProfile + "/Documents/a.txt", "a");
    // Root can see this file; the profile's user cannot.
    const QString hiddenFolder = root.makeDir("/srv/private");
    ASSERT_EQ(::chmod(QFile::encodeName(hiddenFolder).constData(), 0700), 0);
    const QString hidden = root.writeFile("/srv/private/b.txt", "b");
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/NewOnlineBackupsetSize.plist",
                                        QVariantMap{{docs, "--"},
                                                    {file, "1 byte"},
                                                    {hidden, "1 byte"},
                                                    {home + "/gone", "2 KB"},
                                                    {home + "/odd", QVariantMap{{"x", 1}}}}));
    UserDS::userDsObject()->setUserType(UserAccountType::Storage, kUser, kProfile);
    QHash<QString, QVariantMap> rows;
    auto report = [&](const char *kind, const QString &user) {
        rows.clear();
        for (const QVariant &row : AccountDetails::backupSetSizeReport(RemoteContext::process(), kind, kProfile, user))
            rows.insert(row.toMap().value("path").toString(), row.toMap());
    };
    report("OnlineBackupSet", kUser);
    const auto row = [](const char *size, const char *count) { return QVariantMap{{"size", size}, {"count", count}}; };
    auto sizeAndCount = [&](const QString &path) {
        QVariantMap r = rows.value(path);
        r.remove("path");
        return r;
    };
    ASSERT_EQ(rows.size(), 5) << QStringList(rows.keys()).join(", ").toStdString();
    EXPECT_EQ(sizeAndCount(docs + "/"), row("", ""));
    EXPECT_EQ(sizeAndCount(file), row("1 byte", ""));
    EXPECT_EQ(sizeAndCount(hidden), row("File/Folder is missing", "File/Folder is missing"));
    EXPECT_EQ(sizeAndCount(home + "/gone"), row("File/Folder is missing", "File/Folder is missing"));
    EXPECT_EQ(sizeAndCount(home + "/odd"), row("", ""));
    // The local set has its own file, here none.
    EXPECT_TRUE(AccountDetails::backupSetSizeReport(RemoteContext::process(), "LocalBackupSet", kProfile, kUser).isEmpty());

    // A deduplicating account's online set: sizes and counts of the
    // entries, "scanning" until they are known.
    const QString dedupUser = QStringLiteral("casdedup@example.com");
    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, dedupUser, kProfile);
    const QString dedupAccount = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + dedupUser);
    ASSERT_TRUE(PropertyList::writeFile(dedupAccount + "/DedupBackupsetSize.plist",
                                        QVariantMap{{docs, QVariantMap{{"IsFile", "0"}, {"fileSize", "1 byte"}, {"fileCount", "1"}}},
                                                    {file, QVariantMap{{"IsFile", "1"}}},
                                                    {home + "/gone", QVariantMap{{"IsFile", "0"}}},
                                                    {hidden, QVariantMap{{"IsFile", "1"}}}}));
    report("OnlineBackupSet", dedupUser);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(sizeAndCount(docs + "/"), row("1 byte", "1"));
    EXPECT_EQ(sizeAndCount(file), row("scanning", "scanning"));
    EXPECT_EQ(sizeAndCount(home + "/gone"), row("Folder is missing", "Folder is missing"));
    EXPECT_EQ(sizeAndCount(hidden), row("File is missing", "File is missing"));
}

TEST_F(ConsoleAccountServices, TheBackupSetViewRowsCarryCountAndSizeAndFollowTheSet)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to judge paths as nobody";
    if (!Processes::uidForUserName(kProfile))
        GTEST_SKIP() << "needs the local user nobody";
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString docs = root.makeDir("/home/" + kProfile + "/Documents");
    const QString file = root.writeFile("/home/" + kProfile + "/Documents/a.txt", "a");
    const QString user = QStringLiteral("casrows@example.com");
    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, user, kProfile);
    const QString account = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + user);
    ASSERT_TRUE(PropertyList::writeFile(account + "/DedupBackupsetSize.plist",
                                        QVariantMap{{docs, QVariantMap{{"IsFile", "0"}, {"fileSize", "3 KB"}, {"fileCount", "7"}}},
                                                    {file, QVariantMap{{"IsFile", "1"}}},
                                                    {home + "/gone", QVariantMap{{"IsFile", "0"}}}}));
    const QVariantList rows = BackupSetReportRows::existing(RemoteContext::process(), "OnlineBackupSet", kProfile, user);
    struct Case {
        QString path, count, size;
    };
    // The console's keys: the entry's size under "count", its file count
    // under "size".
    const QList<Case> cases{{docs, "3 KB", "7"},
                            {file, "scanning", "scanning"},
                            {home + "/gone", "Folder is missing", "Folder is missing"}};
    ASSERT_EQ(rows.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i)
        EXPECT_EQ(rows.at(i).toMap(), (QVariantMap{{"path", cases.at(i).path},
                                                   {"count", cases.at(i).count},
                                                   {"size", cases.at(i).size},
                                                   {"chk", "1"}}))
            << cases.at(i).path.toStdString();

    // After a change the rows keep what stays, in their order, and a new
    // path waits for its sizes.
    const QVariantList after = BackupSetReportRows::afterChange({home + "/new", docs + "/"}, rows);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after.at(0), rows.at(0));
    EXPECT_EQ(after.at(1).toMap(), (QVariantMap{{"path", home + "/new"}, {"size", "Scanning..."}, {"count", ""}}));
    EXPECT_TRUE(BackupSetReportRows::afterChange({}, rows).isEmpty());
}

TEST(NicknameUpdateArguments, TheOrderAndTheOptionalDeviceId)
{
    NicknameUpdate::Request r;
    r.passwordFile = "/run/s/password";
    r.keyFile = "/run/s/key";
    r.nickname = "Desk & Co";
    r.osVersion = "Mac OS X 12.4";
    r.location = "SolvaneNick";
    r.port = "443";
    r.userName = "Ann@Example.com";
    r.serverName = "store1.example";
    r.proxyArguments = {"--proxy=p:3128"};
    const QStringList without = NicknameUpdate::arguments(r);
    EXPECT_EQ(without, (QStringList{"--nick-update", "--xml-output", "--encode", "--password-file=/run/s/password",
                                    "--pvt-key=/run/s/key", "--nick-name=Desk & Co", "--os=Mac OS X 12.4",
                                    "--location=SolvaneNick", "--proxy=p:3128", "--port=443",
                                    "ann@example.com@store1.example::home"}));
    r.deviceId = "DEV1";
    EXPECT_EQ(NicknameUpdate::arguments(r).indexOf("--device-id=DEV1"), without.indexOf("--proxy=p:3128"));
}

#if defined(SVVORN_STANDIN)
TEST_F(ConsoleAccountServices, TheNicknameRunGetsItsSecretsInFilesThatAreGoneAfterIt)
{
    const QString utility = root.file("/usr/lib/solvane/svvorn-dedup");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(utility).path()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SVVORN_STANDIN), utility));
    ASSERT_TRUE(QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner));
    const QString store = root.makeDir("/var/lib/solvane-standin/store");
    // The server is known to the stand-in (the account is not): the one run
    // is refused, instead of failing a name lookup that the runner retries.
    root.makeDir("/var/lib/solvane-standin/store/store1.example");

    // Without login details nothing runs.
    EXPECT_FALSE(NicknameUpdate::run(RemoteContext::process(), kProfile, kUser, "Desk"));
    EXPECT_TRUE(utilityRunsWith(store + "/runs.jsonl", "--nick-update").isEmpty());

    ASSERT_TRUE(writeLogin());
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist", QVariantMap{{"device_id", "DEV1"}}));
    root.writeFile("/etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    NicknameUpdate::run(RemoteContext::process(), kProfile, kUser, "Desk & Co");
    const QList<QStringList> runs = utilityRunsWith(store + "/runs.jsonl", "--nick-update");
    ASSERT_EQ(runs.size(), 1);
    const QStringList args = runs.first();
    EXPECT_EQ(args.mid(0, 3), (QStringList{"--nick-update", "--xml-output", "--encode"}));
    EXPECT_TRUE(args.contains("--nick-name=Desk & Co"));
    EXPECT_TRUE(args.contains("--device-id=DEV1"));
    // The device records name the system as the service's other clients do.
    EXPECT_TRUE(args.contains("--os=Mac OS X 12")) << args.join(' ').toStdString();
    EXPECT_EQ(args.last(), kUser + "@store1.example::home");
    for (const char *option : {"--password-file=", "--pvt-key="}) {
        const QStringList given = args.filter(QLatin1String(option));
        ASSERT_EQ(given.size(), 1) << option;
        const QString path = given.first().mid(int(qstrlen(option)));
        EXPECT_TRUE(path.startsWith('/')) << path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path)) << "left behind: " << path.toStdString();
    }
    EXPECT_TRUE(args.filter("clear-pw").isEmpty() && args.filter("clear-key").isEmpty()) << args.join(' ').toStdString();
}
#endif

} // namespace
