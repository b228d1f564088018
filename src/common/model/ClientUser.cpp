#include "model/ClientUser.h"

#include "utility/User.h"

ClientUser ClientUser::fromUser(const User &user)
{
    ClientUser c;
    c.setUserName(user.UserName());
    c.setPassword(user.Password());
    c.setPort(user.Port());
    c.setVornServerIP(user.VornServerIP());
    c.setWebServerIP(user.WebServerIP());
    c.setPrivateKey(user.PrivateKey());
    c.setISDefaultKey(user.isDefaultKey());
    c.setVornUser(user.isVornUser());
    c.setIsBusinessUser(user.isBusinessUser());
    c.setLoggedUserName(user.LoggedUserName());
    c.setLoggedPassword(user.LoggedPassword());
    c.setMPCName(user.mMPCName());
    c.setEncodedPwd(user.EncodedPwd());
    c.setEncodedPvtKey(user.EncodedPrivKey());
    c.setServer1Name(user.Server1());
    c.setMAccountPlanType(user.mAccountPlanType());
    c.setIsSubAccount(user.mIsSubAccount());
    c.setServerIP(user.serverIP());
    return c;
}
