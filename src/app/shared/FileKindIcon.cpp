/*
 * Picks an icon from an item's name alone, without touching the item on disk, and remembers it per
 * lower-case extension for the life of the process.
 */
#include "FileKindIcon.h"

#include <QFileIconProvider>
#include <QHash>
#include <QMimeDatabase>

namespace FileKindIcon {

QIcon forName(const QString &path, bool isFile)
{
    static const QFileIconProvider provider;
    if (!isFile)
        return provider.icon(QFileIconProvider::Folder);
    const QString name = path.section(QLatin1Char('/'), -1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place starts no extension: "a.TXT" gives "txt", while ".profile" and "notes"
    // share the empty key.
    const QString extension = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    // One look-up per extension: a page holds up to a thousand rows.
    static QHash<QString, QIcon> byExtension;
    if (const auto found = byExtension.constFind(extension); found != byExtension.constEnd())
        return *found;
    QIcon icon;
    if (!extension.isEmpty()) {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    }
    if (icon.isNull())
        icon = provider.icon(QFileIconProvider::File);
    // The fallback icon is stored too, so an unknown extension is not looked up again.
    byExtension.insert(extension, icon);
    return icon;
}

} // namespace FileKindIcon
