#include "DeleteRefusal.h"

#include <QFile>
#include <QStringList>

namespace Svvorn {

bool isDeletionRefused(const QString &store, const QString &listLine)
{
    QFile file(store + QStringLiteral("/delete-refused"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts).contains(listLine);
}

} // namespace Svvorn
