#include "model/ClientUser.h"

#include "utility/User.h"

ClientUser ClientUser::fromUser(const User &user)
{
    ClientUser c;
    c.mAccount = user.accountRecord();
    c.mIsBusinessUser = user.isBusinessUser();
    return c;
}
