#include "foundation/AccountKind.h"

#include "catalogue/DataBaseWrapper.h"

namespace AccountKind {

UserAccountType of(const QString &profile, const QString &user)
{
    // Each profile's own record of the account; a null profile is the one
    // whose home holds the account's files.
    return UserDS::userDsObject()->typeOfUser(user, profile);
}

bool isDedup(const QString &profile, const QString &user)
{
    return isDedup(of(profile, user));
}

bool isDedup(UserAccountType type)
{
    return type == UserAccountType::DedupBySettings || type == UserAccountType::Dedup;
}

AccountServerType serverTypeOf(UserAccountType type)
{
    switch (type) {
    case UserAccountType::Storage: return AccountServerType::Storage;
    case UserAccountType::DedupBySettings:
    case UserAccountType::Dedup: return AccountServerType::Dedup;
    case UserAccountType::Rsync: return AccountServerType::Rsync;
    }
    return AccountServerType::Storage;
}

void install()
{
    // A merge of an account's temporary databases writes the catalogue in
    // that account's layout, whoever else signed in at this computer.
    DataBaseWrapper::setDedupResolver([](const QString &user) { return isDedup(QString(), user); });
}

} // namespace AccountKind
