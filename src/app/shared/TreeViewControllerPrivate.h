// What the selection tree's source files (its controller, nodes and volume
// names) share: the path pieces and the nightly set's name.
#pragma once

#include <QString>

namespace TreeViewControllerPrivate {

inline QString lastComponent(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

inline QString joined(const QString &base, const QString &name)
{
    if (base.isEmpty())
        return name;
    if (base.endsWith(QLatin1Char('/')))
        return base + name;
    return base + QLatin1Char('/') + name;
}

inline bool isUnder(const QString &path, const QString &folder)
{
    return path.size() > folder.size() + 1 && path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/');
}

inline const QString kNightly = QStringLiteral("BackUp_nightly");

} // namespace TreeViewControllerPrivate
