#include "DeviceTrash.h"

#include "Journal.h"

#include <QHash>

namespace Svvorn {

QList<StoredItem> deviceTrashItems(const Account &account, const QString &device, const QString &folder,
                                   const QList<StoredItem> &items)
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
    QList<StoredItem> shown;
    for (const StoredItem &item : items) {
        const QString path = folder.isEmpty() ? item.name : folder + u'/' + item.name;
        for (const QString &deleted : ours) {
            if (deleted == path || deleted.startsWith(path + u'/') || path.startsWith(deleted + u'/')) {
                shown.append(item);
                break;
            }
        }
    }
    return shown;
}

} // namespace Svvorn
