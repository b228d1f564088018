/*
 * Loads one user's exclusion rules from the profile's application defaults and answers whether a
 * path falls under them. initializeExcludeDictionary fills a list of paths and a list of name
 * parts, keeping the keys whose flag is on; isPathExcluded tests the paths first and the name
 * parts after. User and profile have to be set before loading, and a reload replaces both lists.
 */
#include "joblists/SolvaneOperationFileExcludeController.h"

#include "foundation/DaemonSupportFileManager.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QVariantMap>

namespace {

QStringList setKeys(const QVariantMap &flags)
{
    QStringList keys;
    for (auto it = flags.cbegin(); it != flags.cend(); ++it) {
        const QVariant &v = it.value();
        // Flags stored as text count as on only for "1", "yes" or "true", ignoring case; toBool
        // alone would also take a text such as "NO" as set.
        const bool on = v.typeId() == QMetaType::QString
                            ? (v.toString() == QLatin1String("1") || v.toString().compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
                               || v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                            : v.toBool();
        if (on && !it.key().isEmpty())
            keys << it.key();
    }
    return keys;
}

} // namespace

void SolvaneOperationFileExcludeController::initializeExcludeDictionary()
{
    mExcludedPaths.clear();
    mExcludedNameParts.clear();
    Daemon::SVSupportFileManager files;
    files.setProfileName(mProfileName);
    files.setSolvaneUserName(mUserName);
    files.setUserName(mUserName);
    const QString path = files.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault);
    if (path.isEmpty())
        return;
    const QVariantMap entry = PropertyList::readDictionary(path).value(mUserName).toMap();
    for (const QString &p : setKeys(entry.value(QStringLiteral("Default Exclusion")).toMap())
                                + setKeys(entry.value(QStringLiteral("User specified Exclusion")).toMap()))
        mExcludedPaths << QDir::cleanPath(p);
    mExcludedNameParts = setKeys(entry.value(QStringLiteral("Partial File Exclusion")).toMap());
}

bool SolvaneOperationFileExcludeController::isPathExcluded(const QString &path) const
{
    const QString clean = QDir::cleanPath(path);
    for (const QString &excluded : mExcludedPaths) {
        // "/a" excludes "/a" and "/a/b" but not "/ab". "/" is used as it stands, since no cleaned
        // path would start with "//".
        if (clean == excluded || clean.startsWith(excluded == QLatin1String("/") ? excluded : excluded + u'/'))
            return true;
    }
    if (mExcludedNameParts.isEmpty())
        return false;
    const QString name = clean.section(u'/', -1);
    for (const QString &part : mExcludedNameParts) {
        if (name.contains(part, Qt::CaseInsensitive))
            return true;
    }
    return false;
}
