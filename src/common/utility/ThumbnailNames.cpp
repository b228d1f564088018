#include "utility/ThumbnailNames.h"

#include <QFileInfo>

namespace ThumbnailNames {

const QStringList &imageExtensions()
{
    static const QStringList extensions{
        QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("bmp"), QStringLiteral("dib"),
        QStringLiteral("rle"), QStringLiteral("gif"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("jpe"), QStringLiteral("jfif"), QStringLiteral("png"), QStringLiteral("jp2"),
        QStringLiteral("psd"), QStringLiteral("tga")};
    return extensions;
}

bool isThumbnailImage(const QString &path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && imageExtensions().contains(name.mid(dot + 1).toLower());
}

const QStringList &imageSuffixes()
{
    static const QStringList suffixes{QStringLiteral("_THINT"), QStringLiteral("_THSML"), QStringLiteral("_THTIN")};
    return suffixes;
}

QString videoSuffix()
{
    return QStringLiteral("_THVID");
}

} // namespace ThumbnailNames
