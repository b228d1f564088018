/*
 * Offers and requests a rebuild of the archive cleanup database, steered by one flag in a marker
 * file. offered() reads the flag; request() switches it off and then sends the message through the
 * restore tab's hooks.
 */
#include "ArchiveCleanupRecreate.h"

#include "RemoteViewController.h"
#include "platform/PropertyList.h"
#include "utility/FileCodes.h"
#include "utility/HVLogger.h"
#include "utility/SVSupportFileManager.h"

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
    const QString file = markerFile();
    // A missing file or key reads as false, so no offer is made.
    return !file.isEmpty() && PropertyList::readDictionary(file).value(QStringLiteral("ShouldRecreateDB")).toBool();
}

QVariantMap message(const QString &profile, const QString &userName, bool dedup, const QString &mpcName)
{
    QVariantMap data{{QStringLiteral("ProfileName"), profile},
                     {QStringLiteral("UserName"), userName},
                     {QStringLiteral("isDedup"), dedup}};
    // The computer name is sent only for accounts without deduplication.
    if (!dedup)
        data.insert(QStringLiteral("MPCName"), mpcName);
    return data;
}

bool request(RestoreTabHooks *hooks)
{
    const QString file = markerFile();
    if (!hooks || file.isEmpty())
        return false;
    // The folder may not exist yet. A failure here is not tested separately; it shows when the
    // write below fails.
    QDir().mkpath(QFileInfo(file).path());
    QString error;
    // The flag is cleared before the message goes out, and nothing is sent if that fails. Mode
    // 0600 limits the file to its owner.
    if (!PropertyList::writeFile(file, QVariantMap{{QStringLiteral("ShouldRecreateDB"), false}}, PropertyList::Format::Xml,
                                 0600, &error)) {
        HVLogger::logInteractiveTrace(QStringLiteral("Archive cleanup rebuild not asked: %1").arg(error));
        return false;
    }
    return hooks->sendMessage(QStringLiteral("RecreateArchiveCleanupDB"),
                              message(hooks->consoleUserName(), hooks->userName(), hooks->isDedupServer(), hooks->mpcName()));
}

} // namespace ArchiveCleanupRecreate
