#include "monitor/notices/MessageCatalogue.h"

#include "platform/PropertyList.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFile>
#include <QStringList>

namespace monitor {

MessageCatalogue::MessageCatalogue(QVariantMap table, std::function<QString()> syncFolder)
    : mTable(std::move(table)), mSyncFolder(std::move(syncFolder))
{
}

MessageCatalogue MessageCatalogue::builtIn(std::function<QString()> syncFolder)
{
    QFile f(HVLocalizedString(QStringLiteral("MonitorMessages")));
    QVariantMap table;
    if (f.open(QIODevice::ReadOnly))
        table = PropertyList::fromData(f.readAll()).toMap();
    return MessageCatalogue(table, std::move(syncFolder));
}

QString MessageCatalogue::lookup(const QString &key) const
{
    const QVariant v = mTable.value(key);
    return v.isValid() ? v.toString() : QStringLiteral("(null)");
}

QString MessageCatalogue::GetMessageforID(const QString &text) const
{
    QString result;
    bool haveReference = false;
    QString referencePath;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.contains(QLatin1String("::"))) {
            const QStringList parts = line.split(QLatin1String("::"));
            if (parts.size() >= 2) {
                const QString folder = mSyncFolder ? mSyncFolder() : QString();
                referencePath = folder.isEmpty() ? parts.at(1)
                                                 : (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'))
                                                       + parts.at(1);
                haveReference = true;
                line = parts.at(0);
            }
        }
        const QStringList parts = line.split(QLatin1String("||"));
        const qsizetype n = parts.size();
        if (n >= 2 && n <= 5) {
            const QString format = lookup(parts.at(0) + QLatin1Char('-') + QString::number(n - 1)) + QLatin1Char('\n');
            result += FileRegistry::fillPlaceholders(format, parts.mid(1));
        } else {
            result += lookup(parts.at(0));
            if (text != QLatin1String("T1001"))
                result += QLatin1Char('\n');
            if (result == QLatin1String("(null)") || result == QLatin1String("(null)\n"))
                return text;
        }
        if (haveReference)
            result += QLatin1String("::") + referencePath;
    }
    return result;
}

} // namespace monitor
