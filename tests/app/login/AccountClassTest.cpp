// The account class a storage-service sign-in leaves in the account
// record: sub-account, super account or neither. A super account's
// operations are reported to the web console like a sub-account's, so a
// wrong class loses or invents those reports.
#include "LoginTestSupport.h"

#include "login/AccountState.h"
#include "user/User.h"

TEST_F(LoginFixture, TheSignInSetsTheSubOrSuperAccountClass)
{
    struct Case {
        const char *name;
        QVariantMap user;
        QString subAccount;
        bool sub;
        bool super;
    };
    const Case cases[] = {
        {"sub-account", {}, "true", true, false},
        {"parent account", {{"ParentAccount", "p"}}, "false", false, true},
        {"unpaid, empty special plan", {{"Plan", "Unpaid"}, {"planspecial", ""}}, "false", false, true},
        {"unpaid, no special plan", {{"Plan", "Unpaid"}}, "false", false, false},
        {"unpaid, a special plan", {{"Plan", "Unpaid"}, {"planspecial", "trial"}}, "false", false, false},
        {"paid", {{"Plan", "Personal"}}, "false", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        User::sharedUser()->setMIsSubAccount(false);
        User::sharedUser()->setIsSuperAccount(!c.super);
        QVariantMap user = c.user;
        user.insert("SolvaneUsername", "alice");
        const QVariantMap account{{"IsVorn", true}, {"SubAccount", c.subAccount}, {"EncType", "DEFAULT"}};
        bool reported = !c.super;
        EXPECT_TRUE(AccountState::setUserData(user, account, &reported));
        EXPECT_EQ(User::sharedUser()->mIsSubAccount(), c.sub);
        EXPECT_EQ(User::sharedUser()->isSuperAccount(), c.super);
        EXPECT_EQ(reported, c.super);
    }
    User::sharedUser()->setIsSuperAccount(false);
    User::sharedUser()->setMIsSubAccount(false);
}
