#include "DeviceTrash.h"

#include "Journal.h"

#include <QHash>
#include <QVariantMap>

namespace Svvorn {

QStringList deviceDeletions(const Account &account, const QString &device)
{
    // The latest deletion of every path decides whose trash it is in.
    QHash<QString, QString> deletedBy;
    for (const JournalEntry &entry : Journal(account).entries()) {
        if (entry.op == QLatin1String("delete"))
            deletedBy.insert(entry.fname, entry.device);
    }
    QStringList ours;
    for (auto it = deletedBy.cbegin(); it != deletedBy.cend(); ++it) {
        if (it.value() == device)
            ours.append(it.key());
    }
    ours.sort();
    return ours;
}

bool inDeviceTrash(const QStringList &deletions, const QString &path)
{
    for (const QString &deleted : deletions) {
        if (deleted == path || deleted.startsWith(path + u'/') || path.startsWith(deleted + u'/'))
            return true;
    }
    return false;
}

QList<StoredItem> deviceTrashItems(const Account &account, const QString &device, const QString &folder,
                                   const QList<StoredItem> &items)
{
    const QStringList ours = deviceDeletions(account, device);
    QList<StoredItem> shown;
    for (const StoredItem &item : items) {
        if (inDeviceTrash(ours, folder.isEmpty() ? item.name : folder + u'/' + item.name))
            shown.append(item);
    }
    return shown;
}

QString deviceServerFolder(const Account &account, const QString &wrappedId)
{
    const QString raw = wrappedId.size() > 8 ? wrappedId.mid(4, wrappedId.size() - 8) : wrappedId;
    const QVariantList devices = account.settings().value(QStringLiteral("devices")).toList();
    for (const QVariant &entry : devices) {
        const QVariantMap device = entry.toMap();
        if (device.value(QStringLiteral("device_id")).toString() == raw) {
            const QString root = device.value(QStringLiteral("server_root")).toString();
            if (!root.isEmpty())
                return root;
        }
    }
    return raw;
}

} // namespace Svvorn
