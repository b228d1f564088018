#include "older/OlderRunAs.h"

#include "older/OlderOperationsLink.h"

namespace OlderRunAs {

bool identityForBackup(const QString &profile, std::optional<Processes::Identity> *identity, QString *why)
{
    const std::optional<Processes::Identity> user = Processes::identityOfUser(profile);
    if (!user) {
        *why = QStringLiteral("Unable to continue the backup operation. \nReason: \"%1\" is not a user of this computer, so "
                              "the backup cannot run with that user's permissions.")
                   .arg(profile);
        return false;
    }
    if (user->uid == 0)
        identity->reset();
    else
        *identity = user;
    return true;
}

EngineSecretFile secretFile(const std::optional<Processes::Identity> &identity, const QByteArray &secret)
{
    if (!identity)
        return EngineArgumentTable::writeSecretFile(secret);
    const EngineSecretWriter writer = OlderOperationsLink::link().secretWriterFor(identity);
    return writer ? writer(secret) : EngineSecretFile{};
}

} // namespace OlderRunAs
