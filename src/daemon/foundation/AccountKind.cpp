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
    const UserAccountType type = of(profile, user);
    return type == UserAccountType::DedupBySettings || type == UserAccountType::Dedup;
}

void install()
{
    // A merge of an account's temporary databases writes the catalogue in
    // that account's layout, whoever else signed in at this computer.
    DataBaseWrapper::setDedupResolver([](const QString &user) { return isDedup(QString(), user); });
}

} // namespace AccountKind
