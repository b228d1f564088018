/*
 * Checks, delays and logs uploads of thumbnails. A store path is accepted when cutting its suffix
 * leaves the path of an image in the live area, so images have to be stored before their
 * thumbnails. The wait and the log line work on files directly in the store folder.
 */
#include "Thumbnails.h"

#include "Control.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <unistd.h>

namespace Svvorn {

QString thumbnailRefusal(const Account &account, const QString &storePath)
{
    for (const char *suffix : {"_THINT", "_THSML", "_THTIN"}) {
        if (!storePath.endsWith(QLatin1String(suffix)))
            continue;
        // "a/b.jpg_THINT" is looked up as "a/b.jpg" in the same folder.
        const QString image = storePath.chopped(int(qstrlen(suffix)));
        // The caller tests isNull(), so success has to be a null string and not merely an empty
        // one.
        if (QFileInfo(account.filePath(Area::Live, image)).isFile())
            return QString();
        return QStringLiteral("no image \"%1\" for this thumbnail").arg(image);
    }
    return QStringLiteral("not a thumbnail name");
}

void holdThumbnailUpload(const QString &store)
{
    const QString flag = store + QStringLiteral("/hold-thumbnails");
    // 1200 waits of 100 ms make the two minutes; after that the upload goes on even if the flag is
    // still there.
    for (int waited = 0; waited < 1200 && QFileInfo::exists(flag); ++waited)
        ::usleep(100 * 1000);
}

void logThumbnailUpload(const QString &store, const QString &folder, const QStringList &storedPaths)
{
    if (!QFileInfo(store).isDir())
        return;
    QJsonObject record;
    record.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    record.insert(QStringLiteral("pid"), qint64(::getpid()));
    record.insert(QStringLiteral("thumbnailUpload"), qint64(storedPaths.size()));
    record.insert(QStringLiteral("folder"), folder);
    record.insert(QStringLiteral("files"), QJsonArray::fromStringList(storedPaths));
    appendJsonLine(store + QStringLiteral("/runs.jsonl"), record);
}

} // namespace Svvorn
