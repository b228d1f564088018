// The daemon's account layer: which accounts remote management serves, the
// passwords the login details give, the remote-management address in the
// login files, the key files, and the account scripts against the
// account-service stand-in.
#include "ChannelTestSupport.h"

#include "accountkeys/DaemonAccountKeys.h"
#include "utility/HVUtility.h"
#include "core/DaemonAccountLayer.h"
#include "logging/HVBackupProgressLogger.h"
#include "core/DaemonRequestRunners.h"
#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "registries/SecretFiles.h"
#include "settingskeys/HVLocalizedString.h"

#include "TestRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A real local user, because the tests compare file owners with its uid; the account name is also
// the name of the account's folder.
const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("acct@example.com");

// Gives a text the encoded form in which the login details, proxy settings and stored key hold
// their secrets, so that a test can expect the plain text back.
QString scrambled(const QString &text) { return HavrelExtension::encryptedString(text); }

// For a Personal plan the mere presence of ParentAccount counts, even with an empty value, while
// an empty planspecial of an Unpaid plan counts like none. Plans other than these two, and details
// without a plan, apply.
TEST(DaemonAccountLayerRules, RemoteManagementAppliesToTheseAccounts)
{
    struct Case {
        const char *name;
        QVariantMap details;
        bool applies;
    } cases[] = {
        {"Unpaid, no planspecial", {{"Plan", "Unpaid"}}, false},
        {"Unpaid, empty planspecial", {{"Plan", "Unpaid"}, {"planspecial", ""}}, false},
        {"Unpaid, other planspecial", {{"Plan", "Unpaid"}, {"planspecial", "trial"}}, true},
        {"Personal", {{"Plan", "Personal"}}, false},
        {"Personal with a parent account", {{"Plan", "Personal"}, {"ParentAccount", ""}}, true},
        {"no plan", {{"Username", "u"}}, true},
        {"Business", {{"Plan", "Business"}}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DaemonAccountLayer::validateUser(c.details), c.applies) << c.name;
}

// The encoded form is read only when isVorn and marker are both true; with either one false the
// password comes from SolvanePassword. The third and fourth cases carry an EPassword as well, to
// show that it is then passed over.
TEST(DaemonAccountLayerRules, LoginDetailsGiveThePasswordOfTheirForm)
{
    struct Case {
        const char *name;
        QVariantMap details;
        bool isVorn, marker;
        // An empty scriptPassword in this table means that the field must keep its earlier value:
        // the encoded form sets password but leaves scriptPassword alone.
        QString password, scriptPassword;
    } cases[] = {
        {"encoded: the decoded EPassword", {{"EPassword", scrambled("enc")}, {"Password", "plain"}}, true, true, "enc", ""},
        {"encoded without EPassword: the plain Password", {{"Password", "plain"}}, true, true, "plain", ""},
        {"not encoded: the decoded SolvanePassword",
         {{"SolvanePassword", scrambled("acct")}, {"EPassword", scrambled("enc")}}, true, false, "acct", "acct"},
        {"a marker of an account that is not a storage account counts not",
         {{"SolvanePassword", scrambled("acct")}, {"EPassword", scrambled("enc")}}, false, true, "acct", "acct"},
        {"nothing given: the previous password stays", {{"Username", "u"}}, true, false, "before", "before"},
    };
    for (const Case &c : cases) {
        DaemonAccountLayer layer(HVBackupProgressLogger::progressLogger());
        DaemonAccountLayer::Fields before;
        // Both passwords start with a known value, so a field that setUserData leaves alone can be
        // told from one it sets or clears.
        before.password = before.scriptPassword = "before";
        before.solvaneUserName = "old";
        layer.setFields(before);
        QVariantMap details = c.details;
        // Added to every case, so the account name must change from "old" even where the details
        // give no password at all.
        details.insert("SolvaneUsername", kUser);
        layer.setUserData(details, c.isVorn, c.marker);
        const DaemonAccountLayer::Fields f = layer.fields();
        EXPECT_EQ(f.password, c.password) << c.name;
        EXPECT_EQ(f.scriptPassword, c.scriptPassword.isEmpty() ? QStringLiteral("before") : c.scriptPassword) << c.name;
        EXPECT_EQ(f.solvaneUserName, kUser) << c.name;
        // The classic name is taken anew: none given, none kept.
        EXPECT_TRUE(f.userName.isEmpty()) << c.name;
    }
}

TEST(DaemonAccountLayerRules, FormValuesKeepEveryCharacter)
{
    // The pairs keep their order, and a space becomes %20 rather than a plus. The separators
    // inside a value are escaped too: left as it is, the & in "p&q" would end the field after "p",
    // and the plus would be read as a space.
    EXPECT_EQ(DaemonAccountLayer::formBody({{"user", "a+b@x.com"}, {"pass", "p&q=r+s%t u"}}),
              QByteArray("user=a%2Bb%40x.com&pass=p%26q%3Dr%2Bs%25t%20u"));
}

// The folders of two accounts under one profile, in a root of the test's own. The second account
// is there to show that work on the first leaves it alone. The fixture is built anew for each
// test, so no file carries over.
class DaemonAccountFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Root is needed to give files to another user, and the checks below compare with the
        // number 65534. A system without the user gives no uid, which also differs, so the test is
        // skipped rather than failed.
        if (::geteuid() != 0 || Processes::uidForUserName(kProfile) != std::optional<uid_t>(65534))
            GTEST_SKIP() << "needs root and the local user nobody";
        home = root.makeDir("/home/" + kProfile);
        accounts = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser);
        other = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/other@example.com");
        // Lies above the account folders: one file for the whole profile, which names the account
        // of the last login in SolvaneUsername.
        last = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
    }
    QVariantMap read(const QString &path) { return PropertyList::readDictionary(path); }
    // Reads the raw content, so that a rewrite with the same values in another layout would show
    // as well. A missing file reads as empty.
    QByteArray bytes(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    TestRoot root;
    QString home, accounts, other, last;
};

// The update works on the last login's file and the account's LoginDetails and UserInfo. It
// returns true when it changed something, and one differing file is enough for that.
TEST_F(DaemonAccountFiles, TheRemoteManagementAddressGoesIntoTheThreeFilesOfTheAccountOnly)
{
    const QString key = "parent_remote_manage_server_https";
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", kUser}, {key, "old.example"}}));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist", QVariantMap{{"Username", kUser}, {key, "old.example"}}));
    // Only the user-information file differs: all three are written.
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{key, "stale.example"}}));
    ASSERT_TRUE(PropertyList::writeFile(other + "/LoginDetails.plist", QVariantMap{{key, "old.example"}}));
    // Kept to compare after both the update of kUser and the refused update of this account
    // itself.
    const QByteArray otherBefore = bytes(other + "/LoginDetails.plist");

    EXPECT_TRUE(DaemonAccountLayer(HVBackupProgressLogger::progressLogger()).updateLoginDetailsForUser(kUser, kProfile, "new.example"));
    for (const QString &path : {last, accounts + "/LoginDetails.plist", accounts + "/UserInfo.plist"}) {
        EXPECT_EQ(read(path).value(key).toString(), "new.example") << path.toStdString();
        // The test runs as root, so a file written without a change of owner would be root's, and
        // with mode 0600 the profile's user could no longer read it. The mask 07777 drops the file
        // type and keeps the permission and special bits.
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(bytes(other + "/LoginDetails.plist"), otherBefore);
    // Nothing left to change.
    EXPECT_FALSE(DaemonAccountLayer(HVBackupProgressLogger::progressLogger()).updateLoginDetailsForUser(kUser, kProfile, "new.example"));
    // Another account's update changes nothing: the last login is not its.
    EXPECT_FALSE(DaemonAccountLayer(HVBackupProgressLogger::progressLogger()).updateLoginDetailsForUser("other@example.com", kProfile, "x.example"));
    EXPECT_EQ(bytes(other + "/LoginDetails.plist"), otherBefore);

    // A missing file is not created.
    QFile::remove(accounts + "/UserInfo.plist");
    // Still true with one file gone, since the two others took the new address.
    EXPECT_TRUE(DaemonAccountLayer(HVBackupProgressLogger::progressLogger()).updateLoginDetailsForUser(kUser, kProfile, "newer.example"));
    EXPECT_FALSE(QFileInfo::exists(accounts + "/UserInfo.plist"));
    EXPECT_EQ(read(last).value(key).toString(), "newer.example");
}

TEST_F(DaemonAccountFiles, DefaultKeyAndKeyFilesOfOneSecondEachTheirOwn)
{
    ASSERT_TRUE(QDir().mkpath(accounts + "/Keys"));
    const QString list = DaemonAccountKeys::defaultKeyListPath(kUser, kProfile);
    // The value is compared exactly: "DEFAULT" marks the default key, the same word in small
    // letters does not.
    ASSERT_TRUE(PropertyList::writeFile(list, QVariantMap{{kUser, "DEFAULT"}}));
    EXPECT_TRUE(DaemonAccountKeys::isDefaultKeySetForUser(kUser, kProfile));
    ASSERT_TRUE(PropertyList::writeFile(list, QVariantMap{{kUser, "default"}}));
    EXPECT_FALSE(DaemonAccountKeys::isDefaultKeySetForUser(kUser, kProfile));

    // The stored key in the encoded form, marked as such.
    ASSERT_TRUE(root.writeFile(DaemonAccountKeys::storedKeyPath(kUser, kProfile, true).mid(root.path().size()),
                               scrambled("key-text").toUtf8())
                    .size());
    // writeFile takes a path below the test root, while the key functions give full paths, so the
    // root's part is cut off the front. With the root at /tmp/r, /tmp/r/var/x becomes /var/x.
    ASSERT_TRUE(root.writeFile(DaemonAccountKeys::encodedKeyMarkerPath(kUser, kProfile).mid(root.path().size()), "")
                    .size());
    bool encoded = false;
    // The value comes back decoded, and the flag tells the caller that the stored form was the
    // encoded one.
    EXPECT_EQ(DaemonAccountKeys::privateKeyValueForUser(kUser, kProfile, &encoded), QString("key-text"));
    EXPECT_TRUE(encoded);
    // The same stored key under the utility's own name.
    EXPECT_EQ(HVUtility::privateKeyEncodedStringForUser(kUser, kProfile), QString("key-text"));

    // Two callers at once: two files, each with the key, neither in the
    // user's folders; each goes with its owner.
    SecretFiles first, second;
    // Each SecretFiles object owns the file made through it. A file name shared by two callers
    // would let the first to finish take the key from the other, which the removal further down
    // checks.
    const QString a = DaemonAccountKeys::pvtKeySessionFileForUser(first, kUser, kProfile);
    const QString b = DaemonAccountKeys::pvtKeySessionFileForUser(second, kUser, kProfile);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    EXPECT_NE(a, b);
    EXPECT_EQ(bytes(a), "key-text");
    EXPECT_EQ(bytes(b), "key-text");
    EXPECT_FALSE(a.startsWith(home));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    first.remove();
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(bytes(b), "key-text");

    // The stored key lies in root's folder, never below the home; a key
    // file that is not root's own, that others may write, or that is a
    // link is not believed: its text would reach the user's runs as their
    // key.
    const QString stored = DaemonAccountKeys::storedKeyPath(kUser, kProfile, true);
    EXPECT_TRUE(stored.startsWith(root.path() + "/var/lib/solvane/" + kUser + "/")) << stored.toStdString();
    EXPECT_FALSE(stored.startsWith(home));
    const QByteArray storedName = QFile::encodeName(stored);
    // Mode 0622 lets group and others write; owner and content are still right, so the refusal
    // comes from the mode alone. It is set back to 0600 before the owner is changed, to keep the
    // next refusal apart from this one.
    ASSERT_EQ(::chmod(storedName.constData(), 0622), 0);
    EXPECT_EQ(DaemonAccountKeys::privateKeyValueForUser(kUser, kProfile), std::nullopt) << "others may write it";
    ASSERT_EQ(::chmod(storedName.constData(), 0600), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(storedName.constData(), 65534, 65534), 0);
        EXPECT_EQ(DaemonAccountKeys::privateKeyValueForUser(kUser, kProfile), std::nullopt) << "not root's";
        ASSERT_EQ(::chown(storedName.constData(), 0, 0), 0);
    }
    const QString secret = root.path() + "/root-only";
    ASSERT_TRUE(root.writeFile("/root-only", scrambled("root-text").toUtf8()).size());
    // The link takes the stored key's place and leads to a text in proper encoded form. If it were
    // followed, the call would give "root-text"; the empty result shows that the link itself is
    // refused.
    ASSERT_TRUE(QFile::remove(stored));
    ASSERT_TRUE(QFile::link(secret, stored));
    EXPECT_EQ(DaemonAccountKeys::privateKeyValueForUser(kUser, kProfile), std::nullopt) << "a link";
}

// The first case has all three conditions, and each of the others lacks one of them. The stored
// password is encoded, while the caller gets it in plain form.
TEST_F(DaemonAccountFiles, ProxyCredentialsGoOnlyWithAuthenticationAndAStoredPassword)
{
    const QString settings = home + "/.local/share/Solvane/ProxySettings.plist";
    struct Case {
        const char *name;
        QVariantMap list;
        bool given;
    } cases[] = {
        {"on, authentication, password", {{"ProxyEnable", 2}, {"ProxyAuthEnable", 1}, {"ProxyUserName", "pu"}, {"ProxyPassword", scrambled("pp")}}, true},
        {"no password stored", {{"ProxyEnable", 2}, {"ProxyAuthEnable", 1}, {"ProxyUserName", "pu"}}, false},
        {"authentication off", {{"ProxyEnable", 1}, {"ProxyAuthEnable", 0}, {"ProxyPassword", scrambled("pp")}}, false},
        {"proxy off", {{"ProxyEnable", 0}, {"ProxyAuthEnable", 1}, {"ProxyPassword", scrambled("pp")}}, false},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(PropertyList::writeFile(settings, c.list));
        QString user, password;
        EXPECT_EQ(DaemonRequestRunners::proxyCredentials(kProfile, &user, &password), c.given) << c.name;
        if (c.given) {
            EXPECT_EQ(user, "pu");
            EXPECT_EQ(password, "pp");
        }
    }
    // No address: nothing is sent.
    QString error;
    // Run on another thread, as for the account scripts. An empty address must end with a false
    // result and a filled error text, so the caller can tell why nothing came back.
    EXPECT_FALSE(std::async(std::launch::async, [&] {
                     return DaemonRequestRunners::executeAsynchronousScript(QUrl(), kProfile, &error);
                 }).get());
    EXPECT_FALSE(error.isEmpty());
}

#if defined(ACCOUNTSVC_STANDIN)

// The scripts against the stand-in, run off the main thread as the daemon
// runs them.
class DaemonAccountScripts : public DaemonAccountFiles {
protected:
    void SetUp() override
    {
        // A skip in the base's SetUp returns from that function only. Without the check, this one
        // would go on with empty paths and start the service for a test that does not run.
        DaemonAccountFiles::SetUp();
        if (IsSkipped())
            return;
        store = root.makeDir("/var/lib/solvane-standin/store");
        ASSERT_TRUE(service.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/standin.port")));
        // Starts from the built-in table, so every other key keeps its value, and turns the three
        // script hosts to the local service. Without this the requests would go to the hosts the
        // table names.
        QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(0)).toMap();
        for (const char *key : {"AccountScriptHost", "CredentialLookupHost", "ClassicAccountWebHost"})
            table.insert(QLatin1String(key), service.host());
        const QString tablePath = root.file("/settings-table.plist");
        ASSERT_TRUE(PropertyList::writeFile(tablePath, table));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(tablePath));
    }
    // The table is shared by the whole process; left loaded, it would send later tests to a
    // service that no longer runs.
    void TearDown() override { SettingsKeyTable::reset(); }
    // Writes an account's record into the store the service reads. The folder above the user,
    // srv.example, is the server name that the account details later give.
    void account(const QString &user, const QVariantMap &record)
    {
        const QString folder = store + "/srv.example/" + user;
        ASSERT_TRUE(QDir().mkpath(folder + "/files"));
        ASSERT_TRUE(PropertyList::writeFile(folder + "/account.plist", record));
    }
    // Runs the call on a new thread and waits for its result, because the script calls refuse to
    // work on the main thread. Waiting also keeps the variables that the lambda takes by reference
    // alive.
    template <typename F>
    auto offMain(F f)
    {
        return std::async(std::launch::async, f).get();
    }

    QString store;
    AccountServiceUnderTest service;
};

TEST_F(DaemonAccountScripts, AccountDetailsSetTheServerFieldsOfTheAccountKind)
{
    // Three kinds of answer: a record without acctype takes its server from the store, one with
    // HVWIN names its own in server2 and server5, and the last has an empty server2.
    account("sync@example.com", {{"password", "pw"}});
    account("win@example.com", {{"password", "pw"}, {"acctype", "HVWIN"}, {"server2", "s2.example"}, {"server5", "s5.example"}});
    account("empty@example.com", {{"password", "pw"}, {"acctype", "HVWIN"}, {"server2", ""}, {"server5", "s5.example"}});
    DaemonAccountLayer layer(HVBackupProgressLogger::progressLogger());
    ASSERT_TRUE(offMain([&] { return layer.getHavrelDetailsForUser("sync@example.com", "pw", kProfile, true); }));
    EXPECT_EQ(layer.fields().serverName, "srv.example");
    EXPECT_EQ(layer.fields().quotaServerName, "localhost");
    // The target is the user, an @, the server name and "::havrel". The user name has an @ of its
    // own, so the server begins after the last one.
    EXPECT_EQ(layer.fields().userAtServer, "sync@example.com@srv.example::havrel");

    ASSERT_TRUE(offMain([&] { return layer.getHavrelDetailsForUser("win@example.com", "pw", kProfile, true); }));
    // For this account kind, server2 becomes the storage server and the middle part of the target,
    // and server5 becomes the quota server.
    EXPECT_EQ(layer.fields().serverName, "s2.example");
    EXPECT_EQ(layer.fields().quotaServerName, "s5.example");
    EXPECT_EQ(layer.fields().userAtServer, "win@example.com@s2.example::havrel");

    // An empty storage server leaves the target as it was.
    ASSERT_TRUE(offMain([&] { return layer.getHavrelDetailsForUser("empty@example.com", "pw", kProfile, true); }));
    EXPECT_EQ(layer.fields().userAtServer, "win@example.com@s2.example::havrel");

    // A refused password touches nothing, not even the cancellation marker.
    const QString marker = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/win@example.com")
                           + "/AccountCancelled.txt";
    ASSERT_TRUE(root.writeFile(marker.mid(root.path().size()), "x").size());
    // Taken after the earlier logins, so the fields hold real values that a refused login could
    // wrongly clear or replace.
    const DaemonAccountLayer::Fields before = layer.fields();
    EXPECT_FALSE(offMain([&] { return layer.getHavrelDetailsForUser("win@example.com", "wrong", kProfile, true); }));
    EXPECT_EQ(layer.fields().serverName, before.serverName);
    EXPECT_EQ(layer.fields().userAtServer, before.userAtServer);
    EXPECT_TRUE(QFileInfo::exists(marker));
    // The main thread never waits on a script.
    EXPECT_FALSE(layer.getHavrelDetailsForUser("win@example.com", "pw", kProfile, true));
}

// An active account's cancellation marker goes; with a folder on the way
// swapped for the user's link, the file the link leads to stays.
TEST_F(DaemonAccountScripts, TheCancellationMarkerGoesButNeverThroughALink)
{
    account(kUser, {{"password", "pw"}, {"accstat", "Y"}});
    const QString marker = accounts + "/AccountCancelled.txt";
    root.writeFile(marker.mid(root.path().size()), "1");
    DaemonAccountLayer layer(HVBackupProgressLogger::progressLogger());
    ASSERT_TRUE(offMain([&] { return layer.getHavrelDetailsForUser(kUser, "pw", kProfile, true); }));
    EXPECT_FALSE(QFileInfo::exists(marker));

    // The whole Accounts folder is moved away and a link put in its place. The account's path
    // still resolves, so a plain removal by path would reach the file behind the link.
    const QString accountsFolder = QFileInfo(accounts).path();
    const QString elsewhere = root.makeDir("/elsewhere") + "/Accounts";
    ASSERT_TRUE(QDir().rename(accountsFolder, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, accountsFolder));
    const QString target = elsewhere + "/" + kUser + "/AccountCancelled.txt";
    root.writeFile(target.mid(root.path().size()), "root's");
    // The result of this login is left open; what counts is that neither the file behind the link
    // nor the link itself is gone.
    offMain([&] { return layer.getHavrelDetailsForUser(kUser, "pw", kProfile, true); });
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo(accountsFolder).isSymLink());
}

// The letter is written into UserInfo.plist whether or not the login succeeds; only Y lets it
// succeed and fills the server name.
TEST_F(DaemonAccountScripts, AccountStatusLettersAreStoredAndRefuseTheLogin)
{
    struct Case {
        const char *letter;
        bool active;
    } cases[] = {{"C", false}, {"E", false}, {"M", false}, {"Y", true}};
    for (const Case &c : cases) {
        account(kUser, {{"password", "pw"}, {"accstat", c.letter}});
        // Written anew in each round without accstat, so the letter read afterwards was stored by
        // this round's login and is not left from the one before.
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"Username", kUser}}));
        DaemonAccountLayer layer(HVBackupProgressLogger::progressLogger());
        EXPECT_EQ(offMain([&] { return layer.getHavrelDetailsForUser(kUser, "pw", kProfile, true); }), c.active) << c.letter;
        EXPECT_EQ(read(accounts + "/UserInfo.plist").value("accstat").toString(), c.letter);
        // The layer is new in each round, so an empty server name means that the refused login set
        // none.
        EXPECT_EQ(layer.fields().serverName.isEmpty(), !c.active) << c.letter;
    }
}

// A proxy whose check fails (one that leads nowhere) is not given the
// password: the details are not asked and the trace says why.
TEST_F(DaemonAccountScripts, AccountDetailsGoNowhereThroughAProxyThatFailsItsCheck)
{
    account(kUser, {{"password", "pw"}, {"accstat", "Y"}});
    // Listening once lets the system choose a free port; after closing, nothing answers there and
    // a connection through this proxy fails at once. A fixed number might meet a running service.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const QString proxy = Paths::standardize(HVLocalizedString(QStringLiteral("ProxySetting")));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(proxy).path()));
    ASSERT_TRUE(PropertyList::writeFile(proxy, QVariantMap{{"ProxyEnable", 1}, {"ProxyAuthEnable", 0},
                                                           {"ProxyAddress", "127.0.0.1"}, {"ProxyPort", QString::number(port)}}));
    // The daemon makes its log folder at start.
    ASSERT_TRUE(QDir().mkpath(root.file("/var/log/solvane")));
    DaemonAccountLayer layer(HVBackupProgressLogger::progressLogger());
    EXPECT_FALSE(offMain([&] { return layer.getHavrelDetailsForUser(kUser, "pw", kProfile, true); }));
    // Removed before the checks that follow, so that the last login goes out directly. Its success
    // shows that account and service were in order and the proxy alone caused the refusal.
    ASSERT_TRUE(QFile::remove(proxy));
    EXPECT_TRUE(layer.fields().serverName.isEmpty());
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray text = trace.readAll();
    EXPECT_TRUE(text.contains("Proxy Failure:get backup user details failed.")) << text.right(2000).toStdString();
    // Without the proxy the same account is asked and answers.
    EXPECT_TRUE(offMain([&] { return layer.getHavrelDetailsForUser(kUser, "pw", kProfile, true); }));
}

TEST_F(DaemonAccountScripts, CredentialLookupAndStatusKeepPasswordsWhole)
{
    // Every special character here changes meaning in a form body. Sent unescaped, "r+s%25t" would
    // arrive as "r s%t" and the & would cut the password off after "p", so a login that succeeds
    // proves the password came through whole.
    const QString hard = "p&q=r+s%25t";
    account(kUser, {{"password", hard}, {"havrel_user", "classic1"}, {"quota_total", "5000"}, {"plan", "Business"}});
    account("win@example.com", {{"password", "pw"}, {"windows_user", true}});
    account("expired@example.com", {{"password", hard}, {"accstat", "E"}});
    account("cancel@example.com", {{"password", hard}, {"accstat", "C"}});

    DaemonAccountLayer layer(HVBackupProgressLogger::progressLogger());
    // The answer is a list of the classic user name, the password and the total quota, in this
    // order. The plan in the same reply sets the business flag checked next.
    EXPECT_EQ(offMain([&] { return layer.getHavrelUsernamePasswordFromSolvaneUsername(kUser, hard, kProfile); }),
              (QStringList{"classic1", hard, "5000"}));
    EXPECT_TRUE(layer.fields().business);

    // "windows_user" keeps the plan flags; any other answer makes it Personal.
    EXPECT_FALSE(offMain([&] { return layer.getHavrelUsernamePasswordFromSolvaneUsername("win@example.com", "pw", kProfile); }));
    EXPECT_TRUE(layer.fields().business);
    // A wrong password gives no list and also turns the business flag, still set from the first
    // lookup, into personal.
    EXPECT_FALSE(offMain([&] { return layer.getHavrelUsernamePasswordFromSolvaneUsername(kUser, "wrong", kProfile); }));
    EXPECT_FALSE(layer.fields().business);
    EXPECT_TRUE(layer.fields().personal);

    // Cached details and more than 10 MB free: no request at all.
    service.stop();
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", kUser},
                                                          {"SolvanePassword", scrambled(hard)},
                                                          {"Username", "cached1"},
                                                          {"Password", scrambled("cpw")},
                                                          {"SolvaneQuota", "77"}}));
    DaemonAccountLayer::Fields f = layer.fields();
    // f is a copy, so a change reaches the layer only through setFields. The name is set to the
    // account whose cached login details were just written.
    f.solvaneUserName = kUser;
    layer.setFields(f);
    // The total is stored encoded and the used size plain: 111 less 100 leaves 11, just over the
    // 10 named above.
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserDetails.plist",
                                        QVariantMap{{"USEDQUOTASIZE", "100"}, {"TOTALQUOTASIZE", scrambled("111")}}));
    // All three values differ from the service's record, which has classic1 and 5000, so an answer
    // from the wrong source would show.
    EXPECT_EQ(offMain([&] { return layer.getHavrelUsernamePasswordFromSolvaneUsername(kUser, hard, kProfile); }),
              (QStringList{"cached1", "cpw", "77"}));
    // The same store is used again, so the accounts written at the start are still known. The
    // table must be loaded anew because the host given by the restarted service may differ; the
    // two other script hosts go back to their built-in values.
    ASSERT_TRUE(service.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/standin2.port")));
    QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(0)).toMap();
    table.insert("ClassicAccountWebHost", service.host());
    ASSERT_TRUE(PropertyList::writeFile(root.file("/settings-table2.plist"), table));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(root.file("/settings-table2.plist")));

    // isAccountExpiredForUser is given no password; it uses the one in the layer's fields. That is
    // why the expired and the cancelled account were made with this same password.
    f.password = hard;
    layer.setFields(f);
    // The status letter E gives 1 and C gives 2; an account without a letter gives 0. An empty
    // user name gives 0 as well, even on the main thread.
    EXPECT_EQ(offMain([&] { return layer.isAccountExpiredForUser("expired@example.com", kProfile); }), 1);
    EXPECT_EQ(offMain([&] { return layer.isAccountExpiredForUser("cancel@example.com", kProfile); }), 2);
    EXPECT_EQ(offMain([&] { return layer.isAccountExpiredForUser(kUser, kProfile); }), 0);
    EXPECT_EQ(layer.isAccountExpiredForUser(QString(), kProfile), 0);
}

#endif

} // namespace
