#pragma once
// ClientOnlineLogController: the daemon's session-log keeper: the shared
// uploader, uploading on the port the profile's last sign-in recorded, with
// the account's own facts from its files in the profile's home (its
// encoded key file, a classic account's rsync login).
#include "foundation/AccountLoginDetails.h"
#include "foundation/UserDS.h"
#include "model/SolvaneUserData.h"
#include "platform/Paths.h"
#include "vorn/OnlineLogUploader.h"

class ClientOnlineLogController : public OnlineLogUploader {
protected:
    QString uploadPort() const override { return UserDS::userDsObject()->getVornSrvPort(getProfileName()); }
    QString encodedKeyFile() const override
    {
        const QString profile = getProfileName();
        if (!Paths::isSafeName(profile) || !Paths::isSafeName(UserName()))
            return QString();
        const QString path = AccountLoginDetails::homePath(QStringLiteral("EncKeyPath"), Paths::homeFolder(profile), {UserName()});
        return path.isEmpty() ? QString() : path + QStringLiteral("ENCL");
    }
    QString classicLogin() const override
    {
        const std::optional<SolvaneUserData> account = AccountLoginDetails::accountRecord(getProfileName(), UserName());
        return account && !account->loggedUserName().isEmpty() ? account->loggedUserName() : UserName();
    }
};
