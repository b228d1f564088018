#pragma once
// ClientUser: the account record of the older engine controllers (engine,
// restore and search controllers, catalogue and thumbnail managers), filled
// field by field from the login details or taken as a copy of User. It is a
// value: a copy is independent of its source, so a holder that keeps a copy
// is unaffected by later changes to the original. Texts start absent
// (null), flags NO. The account fields and their accessors are User's own
// (UserAccountRecord.h).
#include "user/UserAccountRecord.h"

#include <QString>

class User;

class ClientUser : public UserAccountFields<ClientUser> {
public:
    ClientUser() = default;

    // A record with the values User holds for the shared fields now.
    static ClientUser fromUser(const User &user);

    bool isBusinessUser() const { return mIsBusinessUser; }
    void setIsBusinessUser(bool v) { mIsBusinessUser = v; }
    bool isSubAccount() const { return mAccount.mIsSubAccount; }
    void setIsSubAccount(bool v) { mAccount.mIsSubAccount = v; }
    const UserAccountRecord &accountRecord() const { return mAccount; }

private:
    friend class UserAccountFields<ClientUser>;
    template <typename T>
    T readField(T UserAccountRecord::*field) const { return mAccount.*field; }
    template <typename T>
    void writeField(T UserAccountRecord::*field, const T &value) { mAccount.*field = value; }

    UserAccountRecord mAccount;
    bool mIsBusinessUser = false;
};
