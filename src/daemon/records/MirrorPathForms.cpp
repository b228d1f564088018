#include "records/MirrorPathForms.h"

#include "catalogue/SVDatabaseWrapper.h"

namespace MirrorPathForms {

QString mirrorForm(const QString &path, bool storageService)
{
    QString stored = SVDatabaseWrapper::ldbWindowsPathWithString(path, storageService);
    if (stored.startsWith(QLatin1String("\\\\\\")))
        stored.remove(0, 1);
    return stored;
}

QString platformPath(const QString &stored, bool storageService)
{
    if (!stored.startsWith(u'\\'))
        return QString();
    QString p = stored.mid(1);
    p.replace(u'\\', u'/');
    p.replace(QStringLiteral("''"), QStringLiteral("'"));
    if (storageService)
        p.replace(QStringLiteral("!%"), QStringLiteral("\\"));
    return p.isEmpty() ? QStringLiteral("/") : p;
}

bool roundTrips(const QString &path, bool storageService)
{
    return platformPath(mirrorForm(path, storageService), storageService) == path;
}

QString addComputer(const QString &path, const QString &computer)
{
    if (computer.isEmpty())
        return path;
    const QString folder = u'/' + computer;
    if (path.isEmpty() || path == QLatin1String("/"))
        return folder;
    return path.startsWith(u'/') ? folder + path : folder + u'/' + path;
}

QString removeComputer(const QString &path, const QString &computer)
{
    if (computer.isEmpty())
        return path;
    const QString folder = u'/' + computer;
    if (path == folder)
        return QStringLiteral("/");
    if (path.startsWith(folder + u'/'))
        return path.mid(folder.size());
    return path;
}

} // namespace MirrorPathForms
