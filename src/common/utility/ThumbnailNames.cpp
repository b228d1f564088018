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
    // Every file row of the index asks this, so the common case (an ASCII
    // extension) is answered without making any text.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QStringView name = QStringView(path).mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QStringView ext = name.mid(dot + 1);
    char lower[8];
    bool ascii = ext.size() < qsizetype(sizeof lower);
    for (qsizetype i = 0; ascii && i < ext.size(); ++i) {
        const char16_t c = ext[i].unicode();
        ascii = c < 0x80;
        lower[i] = char(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c);
    }
    if (ascii) {
        const QLatin1StringView lowered(lower, ext.size());
        for (const QString &known : imageExtensions())
            if (known == lowered)
                return true;
        return false;
    }
    return imageExtensions().contains(ext.toString().toLower());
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
