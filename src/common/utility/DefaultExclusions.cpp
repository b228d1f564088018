/*
 * Builds the default exclusions in two stages: fixed templates first, then the same paths as this
 * installation's root sees them. The home folder is filled in before the rooting, so Paths::rooted
 * receives finished paths and not ones that still begin with "%@". Nothing is cached; each call
 * builds its lists anew.
 */
#include "utility/DefaultExclusions.h"

#include "platform/Paths.h"

namespace DefaultExclusions {

QStringList systemPaths()
{
    return {QStringLiteral("/proc"),  QStringLiteral("/sys"),   QStringLiteral("/dev"),        QStringLiteral("/run"),
            QStringLiteral("/tmp"),   QStringLiteral("/var"),   QStringLiteral("/lost+found"), QStringLiteral("/bin"),
            QStringLiteral("/sbin"),  QStringLiteral("/lib"),   QStringLiteral("/lib32"),      QStringLiteral("/lib64"),
            QStringLiteral("/libx32"), QStringLiteral("/usr"),  QStringLiteral("/etc"),        QStringLiteral("/boot"),
            QStringLiteral("/snap"),  QStringLiteral("/media"), QStringLiteral("/mnt"),        QStringLiteral("/swapfile")};
}

QStringList profilePaths()
{
    return {QStringLiteral("%@/.cache"),
            QStringLiteral("%@/.local/share/Trash"),
            QStringLiteral("%@/.thumbnails"),
            QStringLiteral("%@/.local/share/recently-used.xbel"),
            QStringLiteral("%@/.xsession-errors"),
            QStringLiteral("%@/.local/state"),
            QStringLiteral("/var/cache"),
            QStringLiteral("/var/log")};
}

QStringList profilePathsFor(const QString &homeFolder)
{
    QStringList out;
    // p is a copy because replace() edits in place. With "/home/ann", "%@/.cache" becomes
    // "/home/ann/.cache", while "/var/log" holds no placeholder and passes unchanged.
    for (QString p : profilePaths())
        out << p.replace(QStringLiteral("%@"), homeFolder);
    return out;
}

namespace {

// The list comes by value, so it can be rewritten in place and returned.
QStringList rootedAll(QStringList paths)
{
    for (QString &p : paths)
        p = Paths::rooted(p);
    return paths;
}

} // namespace

QStringList rootedSystemPaths()
{
    return rootedAll(systemPaths());
}

QStringList rootedProfilePathsFor(const QString &homeFolder)
{
    return rootedAll(profilePathsFor(homeFolder));
}

} // namespace DefaultExclusions
