// The sign-in's hand-over files and the dedup state, over small fixtures in
// a test root: the background requests shared with the daemon, the status
// files made once, web management, and the dedup decision table.
#include "LoginTestSupport.h"

#include "DedupState.h"
#include "HandOverFiles.h"
#include "ServerDbType.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "utility/HavrelExtension.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QFile>
#include <QFileInfo>

#include <thread>
#include <sys/stat.h>
#include <unistd.h>

class HandOverFilesTest : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral("alice"));
    }
    static QString file(AppFileCode code) { return SVSupportFileManager::svFileManager()->pathForApplicationFile(code); }
};

TEST_F(HandOverFilesTest, BackgroundRequestsQueueEachAccountOnce)
{
    const QString bg = file(AppFileCode::BGFilePath);
    QDir().mkpath(QFileInfo(bg).path());
    // A "bckp" for a new account: added at the end with its paths.
    ASSERT_TRUE(PropertyList::writeFile(bg, QVariantMap{{"Users", QStringList{"bob"}}}));
    EXPECT_TRUE(HandOverFiles::notifyDaemonWithOpCode("bckp", "alice", {"/home/a", "/home/b"}));
    QVariantMap read = PropertyList::readDictionary(bg);
    EXPECT_EQ(read.value("Users").toStringList(), (QStringList{"bob", "alice"}));
    EXPECT_EQ(read.value("alice").toMap().value("OpCode").toString(), QStringLiteral("bckp"));
    EXPECT_EQ(read.value("alice").toMap().value("backupset").toStringList(), (QStringList{"/home/a", "/home/b"}));
    EXPECT_EQ(modeOf(bg), mode_t(0600));

    // A "quta" while that "bckp" is pending leaves the file as it was.
    const QByteArray before = [&] { QFile f(bg); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    EXPECT_FALSE(HandOverFiles::notifyDaemonWithOpCode("quta", "alice"));
    QFile after(bg);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);

    // "quta" queues the account only; "dscn" records its (empty) paths.
    EXPECT_TRUE(HandOverFiles::notifyDaemonWithOpCode("quta", "carol"));
    EXPECT_TRUE(HandOverFiles::notifyDaemonWithOpCode("dscn", "dave"));
    read = PropertyList::readDictionary(bg);
    EXPECT_EQ(read.value("Users").toStringList(), (QStringList{"bob", "alice", "carol", "dave"}));
    EXPECT_FALSE(read.contains("carol"));
    EXPECT_EQ(read.value("dave").toMap().value("OpCode").toString(), QStringLiteral("dscn"));
}

TEST_F(HandOverFilesTest, BackgroundRequestsWaitForTheFilesLock)
{
    // The daemon rewrites the file under "<file>.lock": a request made while
    // it holds the lock is written after, on top of the daemon's version.
    const QString bg = file(AppFileCode::BGFilePath);
    QDir().mkpath(QFileInfo(bg).path());
    std::atomic<bool> done{false};
    std::thread writer;
    {
        FileLock held(bg);
        ASSERT_TRUE(held.isLocked());
        writer = std::thread([&] {
            HandOverFiles::notifyDaemonWithOpCode("bckp", "alice", {"/x"});
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done.load());
        ASSERT_TRUE(PropertyList::writeFile(bg, QVariantMap{{"Users", QStringList{"bob"}}}));
    }
    writer.join();
    EXPECT_EQ(PropertyList::readDictionary(bg).value("Users").toStringList(), (QStringList{"bob", "alice"}));
}

TEST_F(HandOverFilesTest, StatusFilesAreMadeOnceAndKeyFilesWithTheirDigests)
{
    const QString vorn = file(AppFileCode::VornUserDetails);
    EXPECT_TRUE(HandOverFiles::writeVornStatusToFile());
    EXPECT_EQ(PropertyList::readDictionary(vorn).value("isVornUser").toString(), QStringLiteral("1"));
    EXPECT_EQ(modeOf(vorn), mode_t(0600));
    // An existing file is never rewritten, whatever it holds.
    ASSERT_TRUE(PropertyList::writeFile(vorn, QVariantMap{{"isVornUser", "0"}}));
    EXPECT_TRUE(HandOverFiles::writeVornStatusToFile());
    EXPECT_EQ(PropertyList::readDictionary(vorn).value("isVornUser").toString(), QStringLiteral("0"));

    EXPECT_TRUE(HandOverFiles::writeDedupStatusInPlist());
    EXPECT_EQ(PropertyList::readDictionary(file(AppFileCode::UserStatusForDedup)).value("EnumerationStatus").toString(),
              QStringLiteral("1"));

    // Without a key only the "ENCL" file is written: the key file and the
    // key list stay as they are.
    const QString key = file(AppFileCode::EncKeyPath);
    EXPECT_EQ(HandOverFiles::storePrivateKey({{"SolvaneUsername", "alice"}}), QStringLiteral("pvtkey"));
    EXPECT_FALSE(QFileInfo::exists(key));
    EXPECT_FALSE(QFileInfo::exists(file(AppFileCode::EncPrefKeyPath)));
    // With one: the scrambled key in both, the plain key to be encoded.
    const QString scrambled = HavrelExtension::encryptedString(QStringLiteral("my key"));
    EXPECT_EQ(HandOverFiles::storePrivateKey({{"SolvaneUsername", "alice"}, {"pvtkey", scrambled}}),
              QStringLiteral("my key"));
    QFile keyFile(key);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(keyFile.readAll()), scrambled);
    EXPECT_EQ(modeOf(key), mode_t(0600));
    EXPECT_EQ(PropertyList::readDictionary(file(AppFileCode::EncPrefKeyPath)).value("alice").toString(), scrambled);

    ASSERT_TRUE(HandOverFiles::writeEncodedKey(QStringLiteral("ENCODED")));
    QFile encl(key + "ENCL");
    ASSERT_TRUE(encl.open(QIODevice::ReadOnly));
    EXPECT_EQ(HavrelExtension::decryptedString(QString::fromUtf8(encl.readAll())), QStringLiteral("ENCODED"));
    ASSERT_TRUE(HandOverFiles::createCheckSums("alice"));
    QFile chk(key + "ENCL.chk");
    ASSERT_TRUE(chk.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(chk.readAll()), HVUtility::md5HashOfFilePath(key + "ENCL"));
    const QString userChk = file(AppFileCode::RootUserFolder) + "/alice.chk";
    QFile user(userChk);
    ASSERT_TRUE(user.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(user.readAll()), HVUtility::md5HashOfString("alice"));
    EXPECT_EQ(modeOf(userChk), mode_t(0600));
}

TEST_F(HandOverFilesTest, WebManagementStatesAtSignIn)
{
    const QString states = Paths::standardize(HVLocalizedString("WebmanagementFilePath"));
    const QString helper = Paths::standardize(HVLocalizedString("WebmanagementFilePathTemp"));
    QDir().mkpath(QFileInfo(states).path());
    const QVariantMap helperState{{"alice", QVariantMap{{"User_State", "1"}}}, {"bob", QVariantMap{{"User_State", "1"}}}};
    ASSERT_TRUE(PropertyList::writeFile(helper, helperState));

    // "1" stays "1"; the account's helper entry goes.
    ASSERT_TRUE(PropertyList::writeFile(states, QVariantMap{{"alice", "1"}}));
    HandOverFiles::initialiseWebManagement("alice");
    EXPECT_EQ(PropertyList::readDictionary(states).value("alice").toString(), QStringLiteral("1"));
    EXPECT_EQ(PropertyList::readDictionary(helper).keys(), QStringList{"bob"});

    // "2" becomes "3", and the helper's file is left alone.
    ASSERT_TRUE(PropertyList::writeFile(helper, helperState));
    ASSERT_TRUE(PropertyList::writeFile(states, QVariantMap{{"alice", "2"}}));
    HandOverFiles::initialiseWebManagement("alice");
    EXPECT_EQ(PropertyList::readDictionary(states).value("alice").toString(), QStringLiteral("3"));
    EXPECT_EQ(PropertyList::readDictionary(helper).size(), 2);

    // The account's own state: "1" when enabled, no entry when disabled;
    // the other accounts keep theirs, and a missing file is made private.
    ASSERT_TRUE(PropertyList::writeFile(states, QVariantMap{{"alice", "3"}, {"bob", "2"}}));
    EXPECT_TRUE(HandOverFiles::writeWebManagementState(true, "alice"));
    EXPECT_EQ(PropertyList::readDictionary(states), (QVariantMap{{"alice", "1"}, {"bob", "2"}}));
    EXPECT_TRUE(HandOverFiles::writeWebManagementState(true, "alice"));
    EXPECT_TRUE(HandOverFiles::writeWebManagementState(false, "alice"));
    EXPECT_EQ(PropertyList::readDictionary(states), (QVariantMap{{"bob", "2"}}));
    QFile::remove(states);
    EXPECT_TRUE(HandOverFiles::writeWebManagementState(true, "carol"));
    EXPECT_EQ(PropertyList::readDictionary(states), (QVariantMap{{"carol", "1"}}));
    EXPECT_EQ(modeOf(states), mode_t(0600));
}

TEST_F(HandOverFilesTest, TunnelChoiceAndTheLocalBackupFolder)
{
    const QString prefs = file(AppFileCode::DeamonPreferencePath);
    QDir().mkpath(QFileInfo(prefs).path());
    QFile::remove(prefs);
    EXPECT_TRUE(HandOverFiles::shouldEnableSSL()); // absent means yes
    ASSERT_TRUE(PropertyList::writeFile(prefs, QVariantMap{{"SKeyL", false}}));
    EXPECT_FALSE(HandOverFiles::shouldEnableSSL());
    ASSERT_TRUE(PropertyList::writeFile(prefs, QVariantMap{{"SKeyL", true}}));
    EXPECT_TRUE(HandOverFiles::shouldEnableSSL());

    const QString app = HVLocalizedString("ApplicationName");
    EXPECT_EQ(HandOverFiles::currentBackupPath("/media/usb/", "alice"), "/media/usb/" + app + "Local/alice");
    EXPECT_EQ(HandOverFiles::currentBackupPath("/", "alice"), "/" + app + "Local/alice");
    EXPECT_TRUE(HandOverFiles::currentBackupPath("/media/usb", "../x").isEmpty());
    EXPECT_TRUE(HandOverFiles::currentBackupPath("", "alice").isEmpty());
}

TEST(DedupStateDecision, Table)
{
    using S = std::optional<QVariantMap>;
    struct Case {
        const char *name;
        std::optional<QString> overrideText;
        bool login;
        S settings;
        bool newBucket;
        bool cpuDefault;
        bool writes;
        bool wanted;
        bool optimize;
    };
    const QVariantMap on{{"deduplicationEnabled", true}};
    const QVariantMap off{{"deduplicationEnabled", false}};
    const QVariantMap cpu{{"deduplicationEnabled", true}, {"OptimizeCpu", true}};
    const Case cases[] = {
        {"no file, login off: nothing", {}, false, {}, false, false, false, false, false},
        {"no file, login on: written on", {}, true, {}, false, false, true, true, false},
        {"override 0 beats the login", QString("0"), true, S(on), false, false, true, false, false},
        {"override 1 beats the login", QString("1\n"), false, S(off), false, false, true, true, false},
        {"blank override: the login decides", QString("  "), true, S(on), false, false, false, true, false},
        {"stored equals wanted: nothing", {}, false, S(off), false, false, false, false, false},
        {"OptimizeCpu YES turns it off", {}, true, S(cpu), false, false, true, false, true},
        {"new bucket writes even when equal", {}, true, S(on), true, false, true, true, false},
        {"default OptimizeCpu YES: off", {}, true, {}, false, true, true, false, true},
    };
    for (const Case &c : cases) {
        DedupState::Inputs in;
        in.overrideText = c.overrideText;
        in.loginFlag = c.login;
        in.settings = c.settings;
        in.newBucket = c.newBucket;
        in.optimizeCpuDefault = c.cpuDefault;
        const DedupState::Decision d = DedupState::decide(in);
        EXPECT_EQ(d.write.has_value(), c.writes) << c.name;
        if (d.write) {
            EXPECT_EQ(d.write->value("deduplicationEnabled").toBool(), c.wanted) << c.name;
            EXPECT_EQ(d.write->value("OptimizeCpu").toBool(), c.optimize) << c.name;
        }
        EXPECT_EQ(d.wanted, c.wanted) << c.name;
    }
}

TEST(DedupStateDecision, MessageNeedsADeviceRecord)
{
    EXPECT_FALSE(DedupState::messageData("nobody", "alice", true, false, {}));
    EXPECT_FALSE(DedupState::messageData("nobody", "alice", true, false, {{"device_name", "x"}}));
    const auto data = DedupState::messageData("nobody", "alice", true, true, {{"device_id", "D1"}});
    ASSERT_TRUE(data);
    EXPECT_EQ(data->value("DeviceId").toString(), QStringLiteral("D1"));
    EXPECT_TRUE(data->value("Deduplication").toBool());
    EXPECT_TRUE(data->value("isNewlyBucketCreated").toBool());
    EXPECT_EQ(data->value("Profile").toString(), QStringLiteral("nobody"));
    EXPECT_FALSE(DedupState::messageData("nobody", "alice", false, false, {{"device_id", "D1"}})->contains("isNewlyBucketCreated"));
}

TEST(ServerDbTypeOutput, OnlyASuccessfulNewDbLineCounts)
{
    EXPECT_TRUE(ServerDbType::isNewDbOutput("<item message=\"SUCCESS\" desc=\"new db\" />\n"));
    EXPECT_FALSE(ServerDbType::isNewDbOutput("<item message=\"SUCCESS\" desc=\"old db\" />\n"));
    EXPECT_FALSE(ServerDbType::isNewDbOutput("<item message=\"ERROR\" desc=\"new db\" />\n"));
    EXPECT_FALSE(ServerDbType::isNewDbOutput("garbage\n"));
    EXPECT_TRUE(ServerDbType::isNewDbOutput("noise\n<item message=\"SUCCESS\" desc=\"new db\" />"));
}

TEST_F(HandOverFilesTest, StoredSchedulePasswordsOfThisAccountAreRemovedInOneRewrite)
{
    const QString archive = file(AppFileCode::SchedulerSettingsFile);
    QDir().mkpath(QFileInfo(archive).path());
    ::chmod(QFile::encodeName(QFileInfo(archive).path()).constData(), 0700);
    auto item = [](const QString &owner, const QString &password) {
        SolvaneScheduleItem r;
        r.setUsername(owner);
        r.setProfileName(QStringLiteral("nobody"));
        r.setPassword(password);
        return r;
    };
    const QList<SolvaneScheduleItem> items{item("alice: nobody", "old"), item("alice: other", "theirs"),
                                           item("bob: nobody", "bobs"), item("alice: nobody", "")};
    ASSERT_TRUE(writeScheduleArchive(archive, items, ::getuid()));
    EXPECT_EQ(HandOverFiles::clearScheduledPasswords(archive, "alice", "nobody"), 1);
    const ScheduleArchiveEntriesResult read = readScheduleArchiveEntries(archive, ::getuid());
    ASSERT_EQ(read.entries.size(), 4);
    QStringList passwords;
    for (const ScheduleArchiveEntry &e : read.entries)
        passwords << e.record->password();
    EXPECT_EQ(passwords, (QStringList{"", "theirs", "bobs", ""}));
    // Nothing left to change: the archive is not rewritten.
    const QDateTime written = QFileInfo(archive).lastModified();
    EXPECT_EQ(HandOverFiles::clearScheduledPasswords(archive, "alice", "nobody"), 0);
    EXPECT_EQ(QFileInfo(archive).lastModified(), written);
}
