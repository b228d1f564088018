#include "model/ClientUser.h"
#include "utility/ProxyData.h"
#include "model/SolvaneUserData.h"
#include "user/User.h"

#include <gtest/gtest.h>

TEST(AccountRecords, NewRecordsHoldNoTextsAndNoFlags)
{
    const SolvaneUserData d;
    for (const QString &t : {d.userName(), d.password(), d.port(), d.vornServerIP(), d.webServerIP(),
                             d.privateKey(), d.loggedUserName(), d.loggedPassword(), d.mpcName(),
                             d.encodedPwd(), d.encodedPrivKey(), d.server1(), d.accountPlanType(),
                             d.serverRoot(), d.deviceID(), d.nickName(), d.serverIP()})
        EXPECT_TRUE(t.isNull());
    EXPECT_FALSE(d.isSubAccount() || d.isDefaultKeyAccount() || d.isSSL() || d.isVornUser());
    EXPECT_EQ(d.serverType(), AccountServerType::Storage);

    const ClientUser c;
    for (const QString &t : {c.UserName(), c.Password(), c.Port(), c.VornServerIP(), c.WebServerIP(),
                             c.PrivateKey(), c.LoggedUserName(), c.LoggedPassword(), c.mMPCName(),
                             c.EncodedPwd(), c.EncodedPrivKey(), c.Server1(), c.mAccountPlanType(),
                             c.serverIP()})
        EXPECT_TRUE(t.isNull());
    EXPECT_FALSE(c.isDefaultKey() || c.isVornUser() || c.isBusinessUser() || c.isSubAccount());
}

TEST(AccountRecords, ClientUserCopyIsIndependentOfItsSource)
{
    ClientUser source;
    source.setUserName("alice");
    source.setPassword("first");
    source.setIsSubAccount(true);
    source.setServerIP("10.0.0.7");
    const ClientUser copy = source;
    source.setPassword("second");
    source.setIsSubAccount(false);
    EXPECT_TRUE(copy.isSubAccount());
    EXPECT_EQ(copy.serverIP(), "10.0.0.7");
    EXPECT_EQ(copy.Password(), "first");
    EXPECT_EQ(copy.UserName(), "alice");
    EXPECT_EQ(source.Password(), "second");
}

TEST(AccountRecords, ClientUserTakesTheSharedFieldsOfUser)
{
    User *u = User::sharedUser();
    u->resetToDefaults();
    u->setUserName("bob");
    u->setEncodedPvtKey("enc-key");
    u->setMPCName("/Studio");
    u->setMIsSubAccount(true);
    u->setVornUser(true);
    u->setServerIP("192.0.2.1");
    const ClientUser c = ClientUser::fromUser(*u);
    u->setUserName("carol");
    EXPECT_EQ(c.UserName(), "bob");
    EXPECT_EQ(c.EncodedPrivKey(), "enc-key");
    EXPECT_EQ(c.mMPCName(), "/Studio");
    EXPECT_TRUE(c.isSubAccount());
    EXPECT_TRUE(c.isVornUser());
    EXPECT_FALSE(c.isBusinessUser());
    EXPECT_EQ(c.serverIP(), "192.0.2.1");
    EXPECT_TRUE(c.Password().isNull());
    u->resetToDefaults();
}

// User, ClientUser and SolvaneUserData hold one account record: what the
// signed-in account holds reaches the other two as it is, and each one's
// own accessor names read and write the same fields.
TEST(AccountRecords, TheThreeRecordsCarryOneAccountRecord)
{
    User *u = User::sharedUser();
    u->resetToDefaults();
    u->setUserName("dave");
    u->setPort("--port=4437");
    u->setISDefaultKey(true);
    u->setMIsSubAccount(true);
    u->setMAccountPlanType("Unlimited");
    u->setServerIP("198.51.100.4");
    u->setIsBusinessUser(true);

    SolvaneUserData d;
    d.setAccountRecord(u->accountRecord());
    EXPECT_EQ(d.userName(), "dave");
    EXPECT_EQ(d.port(), "--port=4437");
    EXPECT_TRUE(d.isDefaultKeyAccount());
    EXPECT_TRUE(d.isSubAccount());
    EXPECT_EQ(d.accountPlanType(), "Unlimited");
    EXPECT_EQ(d.serverIP(), "198.51.100.4");
    EXPECT_TRUE(d.password().isNull());

    const ClientUser c = ClientUser::fromUser(*u);
    EXPECT_TRUE(c.isDefaultKey());
    EXPECT_TRUE(c.isBusinessUser());
    EXPECT_EQ(c.accountRecord().mUserName, d.accountRecord().mUserName);
    EXPECT_EQ(c.accountRecord().mAccountPlanType, d.accountRecord().mAccountPlanType);

    d.setMpcName("/Den");
    d.setIsDefaultKeyAccount(false);
    EXPECT_EQ(d.accountRecord().mMPCName, "/Den");
    EXPECT_FALSE(d.accountRecord().isDefaultKey);
    EXPECT_TRUE(u->isDefaultKey());
    u->resetToDefaults();
    EXPECT_TRUE(u->accountRecord().mUserName.isNull());
}

TEST(AccountRecords, ProxyDataAnswersEmptyTextForUnsetFields)
{
    ProxyData p;
    auto all = [&p] { return QStringList{p.userName(), p.password(), p.ipaddress(), p.port()}; };
    for (const QString &v : all()) {
        EXPECT_TRUE(v.isEmpty());
        EXPECT_FALSE(v.isNull());
    }
    p.setUserName("proxyuser");
    p.setPassword("");
    p.setIpaddress("proxy.example");
    p.setPort("3128");
    EXPECT_EQ(all(), (QStringList{"proxyuser", "", "proxy.example", "3128"}));
    p.setUserName(QString());   // nil allowed: reads as "" again
    EXPECT_FALSE(p.userName().isNull());
    p.clearProxyData();
    for (const QString &v : all()) {
        EXPECT_TRUE(v.isEmpty());
        EXPECT_FALSE(v.isNull());
    }
}
