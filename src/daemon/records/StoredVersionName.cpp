/*
 * Strips a version marker at the end of a name: "a.txt_HVVER12" gives "a.txt".
 */
#include "records/StoredVersionName.h"

#include <QRegularExpression>

namespace StoredVersionName {

QString withoutVersionSuffix(const QString &line)
{
    static const QRegularExpression suffix(QStringLiteral("_HVVER[0-9]+$"));
    QString name = line;
    return name.remove(suffix);
}

} // namespace StoredVersionName
