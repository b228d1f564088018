#include "model/ClientUser.h"

#include "user/User.h"

ClientUser ClientUser::fromUser(const User &user)
{
    ClientUser c;
    c.mAccount = user.accountRecord();
    c.mIsBusinessUser = user.isBusinessUser();
    return c;
}
