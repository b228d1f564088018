#include "user/User.h"

#include "settingskeys/HVLocalizedString.h"
#include "user/urlEncode.h"

#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QEventLoop>
#include <QFile>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class UserRecord : public ::testing::Test {
protected:
    void SetUp() override { User::sharedUser()->resetToDefaults(); }
    void TearDown() override
    {
        User::sharedUser()->resetToDefaults();
        User::SaveCertificateIdentityData();
        SettingsKeyTable::reset();
        urlEncode::resetElementsForTesting();
    }
};

using TextGetter = QString (User::*)() const;
using TextSetter = void (User::*)(const QString &);
using FlagGetter = bool (User::*)() const;
using FlagSetter = void (User::*)(bool);

struct TextField { const char *name; TextGetter get; TextSetter set; };
struct FlagField { const char *name; FlagGetter get; FlagSetter set; bool initial; };

const std::vector<TextField> kTextFields = {
    {"UserName", &User::UserName, &User::setUserName},
    {"Password", &User::Password, &User::setPassword},
    {"Port", &User::Port, &User::setPort},
    {"VornServerIP", &User::VornServerIP, &User::setVornServerIP},
    {"WebServerIP", &User::WebServerIP, &User::setWebServerIP},
    {"PrivateKey", &User::PrivateKey, &User::setPrivateKey},
    {"LoggedUserName", &User::LoggedUserName, &User::setLoggedUserName},
    {"LoggedPassword", &User::LoggedPassword, &User::setLoggedPassword},
    {"mMPCName", &User::mMPCName, &User::setMPCName},
    {"EncodedPwd", &User::EncodedPwd, &User::setEncodedPwd},
    {"EncodedPrivKey", &User::EncodedPrivKey, &User::setEncodedPvtKey},
    {"Server1", &User::Server1, &User::setServer1Name},
    {"mAccountPlanType", &User::mAccountPlanType, &User::setMAccountPlanType},
    {"WebServerAddress", &User::WebServerAddress, &User::setWebServerAddress},
    {"serverIP", &User::serverIP, &User::setServerIP},
};

const std::vector<FlagField> kFlagFields = {
    {"isDefaultKey", &User::isDefaultKey, &User::setISDefaultKey, false},
    {"isVornUser", &User::isVornUser, &User::setVornUser, false},
    {"isBusinessUser", &User::isBusinessUser, &User::setIsBusinessUser, false},
    {"mUnlimtedAccess", &User::mUnlimtedAccess, &User::setMUnlimtedAccess, true},
    {"mIsSubAccount", &User::mIsSubAccount, &User::setMIsSubAccount, false},
    {"isNewDBVornUser", &User::isNewDBVornUser, &User::setIsNewDBVornUser, false},
    {"keyChainUnlockEnabled", &User::keyChainUnlockEnabled, &User::setKeyChainUnlockEnabled, false},
};

} // namespace

TEST_F(UserRecord, OneSharedInstanceFromEveryThread)
{
    User *first = User::sharedUser();
    std::vector<User *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = User::sharedUser(); });
    for (auto &t : threads)
        t.join();
    for (User *u : seen)
        EXPECT_EQ(u, first);
    static_assert(!std::is_copy_constructible_v<User> && !std::is_copy_assignable_v<User>);
}

TEST_F(UserRecord, FreshRecordDefaultsAndEveryFieldIsItsOwn)
{
    User *u = User::sharedUser();
    for (const auto &f : kTextFields)
        EXPECT_TRUE((u->*f.get)().isNull()) << f.name;
    for (const auto &f : kFlagFields)
        EXPECT_EQ((u->*f.get)(), f.initial) << f.name;

    // Each setter reaches its own getter and no other field.
    for (const auto &f : kTextFields)
        (u->*f.set)(QStringLiteral("value of ") + f.name);
    for (const auto &f : kFlagFields)
        (u->*f.set)(!f.initial);
    for (const auto &f : kTextFields)
        EXPECT_EQ((u->*f.get)(), QStringLiteral("value of ") + f.name) << f.name;
    for (const auto &f : kFlagFields)
        EXPECT_EQ((u->*f.get)(), !f.initial) << f.name;

    u->resetToDefaults();
    EXPECT_TRUE(u->UserName().isNull());
    EXPECT_TRUE(u->mUnlimtedAccess());
}

TEST_F(UserRecord, ReadersSeeWholeValuesWhileAWriterReplacesThem)
{
    User *u = User::sharedUser();
    const QString a(4096, QLatin1Char('a'));
    const QString b(4096, QLatin1Char('b'));
    u->setPassword(a);
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
            u->setPassword(i % 2 ? a : b);
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                const QString v = u->Password();
                if (v != a && v != b)
                    ++mixed;
            }
        });
    writer.join();
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(mixed.load(), 0);
}

TEST_F(UserRecord, IdentityBytesAreTheDecodedHexPairs)
{
    struct Case { QString hex; QByteArray bytes; };
    const std::vector<Case> cases = {
        {QStringLiteral("0aff1"), QByteArray("\x0a\xff", 2)},   // a last odd digit is ignored
        {QStringLiteral("A0Bc"), QByteArray("\xa0\xbc", 2)},
        {QStringLiteral("a"), QByteArray()},
        {QStringLiteral(""), QByteArray()},
        {QStringLiteral("0g"), QByteArray()},                   // not hexadecimal
    };
    for (const Case &c : cases) {
        User::installCertificateIdentityText(urlEncode::encodePerRequirement(c.hex));
        EXPECT_EQ(User::decodeCertificateData(), c.bytes) << c.hex.toStdString();
    }
    // A stored form that is not an encoding at all gives no bytes.
    User::installCertificateIdentityText(QStringLiteral("not an encoding"));
    EXPECT_TRUE(User::decodeCertificateData().isEmpty());
}

TEST_F(UserRecord, BuiltInIdentityAuthenticatesATlsClient)
{
    User::SaveCertificateIdentityData();
    EXPECT_FALSE(User::builtInCertificateIdentityText().isEmpty());
    const QVariantMap imported = User::getIdentityForCertificate();
    ASSERT_TRUE(imported.contains("data"));
    EXPECT_TRUE(imported.value("keychainRef").toByteArray().isEmpty());
    EXPECT_EQ(imported.value("keychainPath").toString(), "");
    const CertificateIdentity id = User::identityFromMap(imported);
    ASSERT_FALSE(id.isNull());
    EXPECT_EQ(id.certificate.subjectInfo(QSslCertificate::CommonName), QStringList{"Solvane Client Identity"});
    EXPECT_EQ(id.privateKey.type(), QSsl::PrivateKey);
    // A second import is independent and equal.
    EXPECT_EQ(User::identityFromMap(User::getIdentityForCertificate()).certificate, id.certificate);

    // A server on 127.0.0.1 that demands a client certificate it trusts
    // completes the handshake only when the key matches the certificate.
    QSslServer server;
    QSslConfiguration serverConfig = QSslConfiguration::defaultConfiguration();
    serverConfig.setLocalCertificate(id.certificate);
    serverConfig.setPrivateKey(id.privateKey);
    serverConfig.setCaCertificates({id.certificate});
    serverConfig.setPeerVerifyMode(QSslSocket::VerifyPeer);
    server.setSslConfiguration(serverConfig);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    QEventLoop loop;
    QSslCertificate seenByServer;
    bool clientEncrypted = false;
    QObject::connect(&server, &QSslServer::pendingConnectionAvailable, &loop, [&] {
        if (QTcpSocket *s = server.nextPendingConnection())
            seenByServer = static_cast<QSslSocket *>(s)->peerCertificate();
        if (clientEncrypted)
            loop.quit();
    });
    QSslSocket client;
    QSslConfiguration clientConfig = QSslConfiguration::defaultConfiguration();
    clientConfig.setLocalCertificate(id.certificate);
    clientConfig.setPrivateKey(id.privateKey);
    clientConfig.setPeerVerifyMode(QSslSocket::VerifyNone);   // the server's side is not under test
    client.setSslConfiguration(clientConfig);
    QObject::connect(&client, &QSslSocket::encrypted, &loop, [&] {
        clientEncrypted = true;
        if (!seenByServer.isNull())
            loop.quit();
    });
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort());
    loop.exec();
    EXPECT_TRUE(clientEncrypted);
    EXPECT_EQ(seenByServer, id.certificate);
}

TEST_F(UserRecord, ImportFailuresGiveTheEmptyMapAndATraceLine)
{
    TestRoot root;
    root.makeDir("/var/log/solvane");

    // Garbage, no data, and a PKCS#12 file read with the wrong passphrase.
    for (const QString &hex : {QStringLiteral("00112233445566778899"), QStringLiteral("")}) {
        User::installCertificateIdentityText(urlEncode::encodePerRequirement(hex));
        EXPECT_TRUE(User::getIdentityForCertificate().isEmpty()) << hex.toStdString();
    }
    User::SaveCertificateIdentityData();
    const QString table = root.file("/table.plist");
    ASSERT_TRUE(PropertyList::writeFile(table, QVariantMap{
        {"CertificateIdentityFile", ":/identity/ClientIdentity.txt"},
        {"CertificateIdentityPassphrase", "not-the-passphrase"},
        {"AppInterfaceTraceFilePath", "/var/log/solvane/AppInterfaceTrace.log"}}));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(table));
    EXPECT_TRUE(User::getIdentityForCertificate().isEmpty());

    QFile trace(root.file("/var/log/solvane/AppInterfaceTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("Failed to unlocked in identity for certificate"));
}

TEST_F(UserRecord, ClearTempKeychainDataRemovesOnlyAnExistingFile)
{
    TestRoot root;
    const QString path = root.writeFile("/tmp/ABC.keychain", "x");
    EXPECT_FALSE(User::clearTempKeychainData(QVariant(), root.file("/tmp/missing.keychain")));
    EXPECT_FALSE(User::clearTempKeychainData(QVariant(), QString()));
    EXPECT_FALSE(User::clearTempKeychainData(QByteArray("handle"), QString()));
    EXPECT_TRUE(User::clearTempKeychainData(QVariant(), path));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(User::clearTempKeychainData(QVariant(), path));
}
