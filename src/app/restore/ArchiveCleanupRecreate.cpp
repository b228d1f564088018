/*
 * Keeps the restore browser's side of an archive-cleanup rebuild in one small property list. The
 * offer reads a flag there, and a request first writes that flag as false and then sends a message
 * built from the hooks' account data. Both go through the same path lookup, so they always mean
 * the same file.
 */
#include "ArchiveCleanupRecreate.h"

#include "RemoteViewController.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "logging/HVLogger.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString markerFile()
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::ArchiveCleanupRecreateDBDetails);
}

} // namespace

namespace ArchiveCleanupRecreate {

bool offered()
{
    // A dictionary without the key yields an invalid QVariant, which converts to false, so nothing
    // is offered.
    const QString file = markerFile();
    return !file.isEmpty() && PropertyList::readDictionary(file).value(QStringLiteral("ShouldRecreateDB")).toBool();
}

RecreateArchiveCleanupDBMessage message(const QString &profile, const QString &userName, bool dedup, const QString &mpcName)
{
    RecreateArchiveCleanupDBMessage m;
    m.profileName = profile;
    m.userName = userName;
    m.isDedup = dedup;
    if (!dedup)
        m.mpcName = mpcName;
    return m;
}

bool request(RestoreTabHooks *hooks)
{
    const QString file = markerFile();
    if (!hooks || file.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(file).path());
    QString error;
    // The write must succeed before anything is sent; on failure the request ends here.
    if (!PropertyList::writeFile(file, QVariantMap{{QStringLiteral("ShouldRecreateDB"), false}}, PropertyList::Format::Xml,
                                 0600, &error)) {
        HVLogger::logInteractiveTrace(QStringLiteral("Archive cleanup rebuild not asked: %1").arg(error));
        return false;
    }
    const RecreateArchiveCleanupDBMessage request =
        message(hooks->consoleUserName(), hooks->userName(), hooks->isDedupServer(), hooks->mpcName());
    return hooks->sendMessage(request);
}

} // namespace ArchiveCleanupRecreate
