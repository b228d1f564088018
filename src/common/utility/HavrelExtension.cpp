// Versions, patterns and path relations.
#include "utility/HavrelExtension.h"

#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVRegExpMatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>

#include <cerrno>
#include <sys/stat.h>

namespace HavrelExtension {

namespace {

qint64 versionComponent(const QStringList &parts, qsizetype index)
{
    if (index < 0 || index >= parts.size())
        return 0;
    bool ok = false;
    const qint64 v = parts.at(index).toLongLong(&ok);
    return ok ? v : 0;
}

int sign(qint64 a, qint64 b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The parent of a "/"-separated path: "/a" -> "/", "a" -> "", "/" -> "/".
QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString(QLatin1String(""));
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

// "folder/" for a folder path, keeping a trailing "/" that is already there
// (so that "/" contains every absolute path).
QString folderPrefix(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Wildcard match over code points: "*" any run, "?" one code point, the
// rest literal. Linear in practice; backtracks only to the last "*".
bool wildcardMatch(const QList<uint> &s, const QList<uint> &p)
{
    const qsizetype none = -1;
    qsizetype si = 0, pi = 0, star = none, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] != '*' && (p[pi] == '?' || p[pi] == s[si])) {
            ++si;
            ++pi;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = si;
        } else if (star != none) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

// The system items at the top of a system volume.
const std::array<const char *, 24> kSystemNames = {
    "/Desktop DB", "/Desktop DF", "/Network", "/Temporary Items", "/TheVolumeSettingsFolder",
    "/Trash", "/Volumes", "/automount", "/bin", "/cores", "/dev", "/etc", "/home", "/net",
    "/mach", "/mach.sym", "/mach_kernel", "/mach_kernel.ctfsys", "/private", "/sbin", "/tmp",
    "/usr", "/var", "/System"};

} // namespace

// ---- Versions -------------------------------------------------------------

int compareToVersion(const QString &receiver, const QString &other)
{
    if (receiver == other)
        return 0;
    const QStringList mine = receiver.split(QLatin1Char('.'));
    const QStringList theirs = other.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < mine.size(); ++i) {
        const int s = sign(versionComponent(mine, i), versionComponent(theirs, i));
        if (s != 0)
            return s;
    }
    return mine.size() < theirs.size() ? -1 : 0;
}

bool isOlderThanVersion(const QString &r, const QString &o) { return compareToVersion(r, o) == -1; }
bool isNewerThanVersion(const QString &r, const QString &o) { return compareToVersion(r, o) == 1; }
bool isEqualToVersion(const QString &r, const QString &o) { return compareToVersion(r, o) == 0; }
bool isEqualOrOlderThanVersion(const QString &r, const QString &o) { return compareToVersion(r, o) != 1; }
bool isEqualOrNewerThanVersion(const QString &r, const QString &o) { return compareToVersion(r, o) != -1; }

int compareToSolvaneVersion(const QString &receiver, const QString &other)
{
    if (receiver == other)
        return 0;
    const QStringList mine = receiver.split(QLatin1Char('.'));
    const QStringList theirs = other.split(QLatin1Char('.'));
    const qsizetype myCount = mine.size() - 1;       // without the build number
    const qsizetype theirCount = theirs.size() - 1;
    for (qsizetype i = 0; i < myCount; ++i) {
        const qint64 o = i < theirCount ? versionComponent(theirs, i) : 0;
        const int s = sign(versionComponent(mine, i), o);
        if (s != 0)
            return s;
    }
    return myCount < theirCount ? -1 : 0;
}

bool isOlderThanSolvaneVersion(const QString &r, const QString &o)
{
    return compareToSolvaneVersion(r, o) == -1;
}

// ---- Patterns ---------------------------------------------------------------

QString escapedPattern(const QString &receiver)
{
    // Blanks the user typed around a name are not part of what they look for.
    return HVRegExpMatcher::escapedPattern(receiver.trimmed()).trimmed();
}

bool isStringMatchesExpression(const QString &receiver, const QString &pattern)
{
    if (pattern.isEmpty())
        return false;
    QString p = pattern;
    if (!p.contains(QLatin1Char('*')) && !p.contains(QLatin1Char('?')))
        p = QLatin1Char('*') + p + QLatin1Char('*');
    if (p != QLatin1String("?"))
        p.prepend(QLatin1Char('*'));
    return wildcardMatch(receiver.toCaseFolded().toUcs4(), p.toCaseFolded().toUcs4());
}

// ---- Paths ------------------------------------------------------------------

bool isChildOfHiddenFolder(const QString &receiver)
{
    return receiver.contains(QLatin1String("/."));
}

bool isChildOfFolder(const QString &receiver, const QString &path)
{
    if (receiver.isEmpty() || path == receiver)
        return false;
    return path.startsWith(folderPrefix(receiver));
}

bool isSubFolderOfFolder(const QString &receiver, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    if (receiver == folder)
        return true;
    return (receiver + QLatin1Char('/')).startsWith(folderPrefix(folder));
}

bool isSuperStringOf(const QString &receiver, const QString &path)
{
    QString r = Paths::standardize(receiver);
    const QString a = Paths::standardize(path);
    forever {
        if (r == a)
            return true;
        if (r == QLatin1String("/") || r.size() <= a.size())
            return false;
        r = parentPath(r);
    }
}

bool isAnyNonExistentDirectoryInPath(const QString &receiver, const QString &stopFolder,
                                     QString *missingPath)
{
    QString level = Paths::standardize(receiver);
    const QString stop = Paths::standardize(stopFolder);
    if (level.isEmpty())
        return false;
    bool missing = false;
    forever {
        // Only "nothing is there" counts: an unreadable or odd entry is not
        // missing, so that nothing is deleted on a guess.
        struct stat st;
        if (::lstat(QFile::encodeName(level).constData(), &st) != 0 && errno == ENOENT) {
            missing = true;
            if (missingPath)
                *missingPath = level;
        }
        const QString parent = parentPath(level);
        if (parent == stop || parent == QLatin1String("/") || parent.size() <= stop.size())
            break;
        level = parent;
    }
    return missing;
}

bool fileVisible(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const QString last = p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
    return last != QLatin1String(".") && last != QLatin1String("..");
}

QStringList volumeRoots()
{
    QStringList roots;
    const QStringList parts = HVLocalizedString(QStringLiteral("VolumeRoots")).split(QLatin1Char(':'));
    for (const QString &part : parts) {
        if (part.startsWith(QLatin1Char('/')))   // the lookup gives the key itself when unset
            roots << Paths::rooted(QDir::cleanPath(part));
    }
    return roots;
}

QStringList volumeRootsOfUser(const QString &userName)
{
    QStringList roots = volumeRoots();
    for (QString &root : roots)
        root.replace(QStringLiteral("%@"), userName);
    return roots;
}

QString volumeMountPoint(const QString &path, const QStringList &roots)
{
    if (!path.startsWith(QLatin1Char('/')))
        return QString();
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &root : roots) {
        const QStringList pattern = root.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (names.size() <= pattern.size())
            continue;
        bool match = true;
        for (qsizetype i = 0; i < pattern.size() && match; ++i)
            match = pattern[i] == QLatin1String("%@") || pattern[i] == names[i];
        if (match)
            return QLatin1Char('/') + names.mid(0, pattern.size() + 1).join(QLatin1Char('/'));
    }
    return QString();
}

bool isOSFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(path);
    const QString plain = Paths::unrooted(clean);
    for (const char *name : kSystemNames) {
        if (plain == QLatin1String(name))
            return true;
    }
    const QString rooted = Paths::rooted(clean);
    const QString volume = volumeMountPoint(rooted, volumeRoots());
    if (volume.isNull())
        return false;
    const QStringList names = rooted.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype depth = volume.split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
    if (names.size() <= depth)
        return false;   // the volume itself
    const QString &first = names.at(depth);
    for (const char *name : kSystemNames) {
        if (first == QLatin1String(name + 1))   // the name without its leading "/"
            return true;
    }
    return false;
}

bool isDir(const QString &receiver)
{
    return !receiver.isEmpty() && QFileInfo(receiver).isDir();
}

} // namespace HavrelExtension
