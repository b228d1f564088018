// The selection tree's volume names (declared in TreeViewController.h): the
// mounted volumes under the computer's name, between the paths shown and the
// paths stored.
#include "TreeViewController.h"

#include "FileSystemNode.h"
#include "utility/HVUtility.h"

#include <QCollator>
#include <QDir>
#include <QLocale>

#include <algorithm>

#include "TreeViewControllerPrivate.h"

using namespace TreeViewControllerPrivate;

// ---- TreeVolumeNames --------------------------------------------------------

TreeVolumeNames::TreeVolumeNames(const QString &computerName, const QStringList &mountPoints)
    : mStartup(TreeViewController::kVolumesRoot + QLatin1Char('/') +
               (computerName.isEmpty() ? QStringLiteral("Computer") : computerName))
{
    // mStartup is already set here, which addMount needs to keep a volume from taking the
    // computer's own name.
    for (const QString &m : mountPoints)
        addMount(m);
}

void TreeVolumeNames::addMount(const QString &mountPoint)
{
    const QString m = QDir::cleanPath(mountPoint);
    // The root is left out because mStartup stands for it. Cleaning the path first makes
    // "/x/Data/" and "/x/Data" one mount.
    if (mountPoint.isEmpty() || m == QLatin1String("/") || mDisplayOfMount.contains(m))
        return;
    const QString base = TreeViewController::kVolumesRoot + QLatin1Char('/') + lastComponent(m);
    QString display = base;
    // The first volume called Data keeps the plain name, the next becomes "Data 2", then "Data 3".
    // The order in which mounts are added therefore decides the names.
    for (int n = 2; display == mStartup || mMountOfDisplay.contains(display); ++n)
        display = base + QLatin1Char(' ') + QString::number(n);
    mDisplayOfMount.insert(m, display);
    mMountOfDisplay.insert(display, m);
    // Longest first, for lookups.
    mMounts.insert(std::upper_bound(mMounts.begin(), mMounts.end(), m,
                                    [](const QString &a, const QString &b) { return a.size() > b.size(); }),
                   m);
}

// Works on a copy: names already given stay as they are, and only new mounts get a number when
// their name is taken.
TreeVolumeNames TreeVolumeNames::withMountsAdded(const QStringList &mountPoints) const
{
    TreeVolumeNames out = *this;
    for (const QString &m : mountPoints)
        out.addMount(m);
    return out;
}

TreeVolumeNames TreeVolumeNames::current()
{
    return TreeVolumeNames(HVUtility::computerName(), HVUtility::listMountedVolumesPaths());
}

QStringList TreeVolumeNames::topDisplayPaths() const
{
    QStringList out{mStartup};
    for (auto it = mDisplayOfMount.begin(); it != mDisplayOfMount.end(); ++it)
        out << it.value();
    // Sorting starts at the second entry, so the computer itself stays first.
    std::sort(out.begin() + 1, out.end());
    return out;
}

QString TreeVolumeNames::toStored(const QString &display) const
{
    if (display == mStartup)
        return QStringLiteral("/");
    // Cutting only the volume's prefix keeps the slash after it, so "a" below the computer's name
    // becomes "/a". isUnder wants that slash right after the prefix, which keeps "Data 2" from
    // matching "Data".
    if (isUnder(display, mStartup))
        return display.mid(mStartup.size());
    for (auto it = mMountOfDisplay.begin(); it != mMountOfDisplay.end(); ++it) {
        if (display == it.key())
            return it.value();
        if (isUnder(display, it.key()))
            return it.value() + display.mid(it.key().size());
    }
    return display;
}

QString TreeVolumeNames::toDisplay(const QString &stored) const
{
    const QString path = stored.startsWith(QLatin1Char('/')) ? stored : QLatin1Char('/') + stored;
    // Paths shown lie under kVolumesRoot, so one that is already there comes back unchanged and a
    // second conversion does no harm.
    if (path == TreeViewController::kVolumesRoot || isUnder(path, TreeViewController::kVolumesRoot))
        return path;
    // Longest first matters for nested mounts: with /m and /m/b, the path /m/b/f must be found
    // under /m/b.
    for (const QString &m : mMounts) {
        if (path == m)
            return mDisplayOfMount.value(m);
        if (isUnder(path, m))
            return mDisplayOfMount.value(m) + path.mid(m.size());
    }
    return path == QLatin1String("/") ? mStartup : mStartup + path;
}

QString TreeVolumeNames::nameOf(const QString &display) const
{
    return lastComponent(display);
}

bool TreeVolumeNames::isVolumeDisplayPath(const QString &display) const
{
    return display == mStartup || mMountOfDisplay.contains(display);
}
