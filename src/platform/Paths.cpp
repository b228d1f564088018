/*
 * Reads the optional root prefix from the environment and builds path mapping, home lookup and
 * tilde expansion on it. root() is the base: rooted() adds its prefix, unrooted() strips it, and
 * homeFolder() uses it to choose between a folder under the root and the system's user database.
 * standardize() runs expandTilde(), which goes through homeFolder() and so through isSafeName()
 * before a user name becomes part of a path. Nothing is cached, and failed lookups come back as a
 * null text.
 */
#include "platform/Paths.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Paths {

QString root()
{
    QString r = qEnvironmentVariable("SOLVANE_ROOT");
    // Stopping at one character keeps "///" as "/", which the next check turns into no root at
    // all.
    while (r.size() > 1 && r.endsWith(QLatin1Char('/')))
        r.chop(1);
    if (r == QLatin1String("/"))
        return QString();
    return r;
}

QString rooted(const QString &path)
{
    const QString r = root();
    if (r.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return path;
    // The added slash makes this a folder boundary: with root "/tmp/r", "/tmp/r2/x" is not taken
    // as already inside and becomes "/tmp/r/tmp/r2/x".
    if (path == r || path.startsWith(r + QLatin1Char('/')))
        return path;
    return r + path;
}

QString unrooted(const QString &path)
{
    const QString r = root();
    if (r.isEmpty())
        return path;
    if (path == r)
        return QStringLiteral("/");
    if (path.startsWith(r + QLatin1Char('/')))
        return path.mid(r.size());
    return path;
}

bool isSafeName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            ++i;   // a character beyond the first plane
            continue;
        }
        const char16_t u = c.unicode();
        // Half a surrogate pair has no UTF-8 form: the name on disk would
        // differ from the name asked for.
        if (c.isSurrogate())
            return false;
        // C0 controls (NUL and the line ends among them), DEL, the C1
        // controls (NEL among them) and the Unicode line and paragraph
        // separators: none belongs in a file name or in a line-based list.
        if (u == u'/' || u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            return false;
    }
    return name.toUtf8().size() <= kMaxNameBytes;
}

static QString passwdHome(const QByteArray &name)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    struct passwd pw;
    struct passwd *result = nullptr;
    // An unknown name is no error here: the call returns 0 and leaves result null, so both are
    // tested. The strings in pw point into buf and must be copied before it goes.
    if (getpwnam_r(name.constData(), &pw, buf.data(), buf.size(), &result) != 0 || !result)
        return QString();
    return QString::fromLocal8Bit(result->pw_dir);
}

QString homeFolder(const QString &userName)
{
    if (!isSafeName(userName))
        return QString();
    const QString r = root();
    if (!r.isEmpty())
        return r + QStringLiteral("/home/") + userName;
    return passwdHome(userName.toLocal8Bit());
}

QString homeHolding(const QString &userName, const QString &path)
{
    const QString home = homeFolder(userName);
    const QString clean = QDir::cleanPath(path);
    // Cleaning comes first, so "/home/ann/../bob" counts as "/home/bob" and does not match the
    // home "/home/ann".
    if (home.isEmpty() || path.isEmpty() || (clean != home && !clean.startsWith(home + QLatin1Char('/'))))
        return QString();
    return home;
}

QString currentUserName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    struct passwd pw;
    struct passwd *result = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result)
        return QString();
    return QString::fromLocal8Bit(result->pw_name);
}

QString expandTilde(const QString &path, const QString &userName)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // For "~ann/x" the slash is at 4, so named is "ann" and rest is "/x". Without a slash, length
    // -1 takes everything after the tilde.
    const QString named = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    const QString who = !named.isEmpty() ? named
                        : !userName.isEmpty() ? userName
                                              : currentUserName();
    const QString home = homeFolder(who);
    if (home.isEmpty())
        return path;
    return home + rest;
}

QString standardize(const QString &path, const QString &userName)
{
    if (path.isEmpty())
        return path;
    // Expansion must precede cleaning: cleanPath would reduce "~/../x" to "x" and lose the tilde.
    return QDir::cleanPath(expandTilde(path, userName));
}

} // namespace Paths
