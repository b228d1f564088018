#include "older/OlderRunAs.h"

#include "older/OlderOperationsLink.h"

namespace OlderRunAs {

bool identityForBackup(const QString &profile, std::optional<Processes::Identity> *identity, QString *why)
{
    return OlderOperationsLink::link().identityForProfile(profile, true, identity, why);
}

EngineSecretFile secretFile(const std::optional<Processes::Identity> &identity, const QByteArray &secret)
{
    if (!identity)
        return EngineArgumentTable::writeSecretFile(secret);
    const EngineSecretWriter writer = OlderOperationsLink::link().secretWriterFor(identity);
    return writer ? writer(secret) : EngineSecretFile{};
}

} // namespace OlderRunAs
