/*
 * Parses version texts into integer lists and orders them. compare() takes an unreadable text for
 * an empty list, which equals "0.0", so isNewer() parses the offer itself first and turns a
 * malformed one away.
 */
#include "utility/DottedVersion.h"

#include <QStringList>

#include <algorithm>

namespace DottedVersion {

std::optional<QList<qint64>> parts(const QString &version)
{
    const QString text = version.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    QList<qint64> out;
    // split() keeps empty pieces, so "5." and "5..2" fail as a whole, as do "-1" and a part too
    // large for 64 bits.
    for (const QString &p : text.split(u'.')) {
        bool ok = false;
        const qint64 n = p.toLongLong(&ok);
        if (!ok || n < 0)
            return std::nullopt;
        out << n;
    }
    return out;
}

int compare(const QString &a, const QString &b)
{
    const QList<qint64> pa = parts(a).value_or(QList<qint64>{});
    const QList<qint64> pb = parts(b).value_or(QList<qint64>{});
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        // "1.9" against "1.10": the first parts are equal, then 9 < 10 gives -1.
        const qint64 x = i < pa.size() ? pa[i] : 0;
        const qint64 y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool isNewer(const QString &installed, const QString &offered)
{
    const std::optional<QList<qint64>> offer = parts(offered);
    if (!offer)
        return false;
    const int order = compare(installed, offered);
    // A shorter installed version with equal parts is the older one: "5.2"
    // is updated by "5.2.0", which then stands for itself.
    if (order == 0)
        if (const std::optional<QList<qint64>> mine = parts(installed))
            return mine->size() < offer->size();
    return order < 0;
}

} // namespace DottedVersion
