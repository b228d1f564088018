#include "platform/Paths.h"

#include <QDir>
#include <QRegularExpression>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Paths {

QString root()
{
    QString r = qEnvironmentVariable("SOLVANE_ROOT");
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
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._@ -]+$"));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return re.match(name).hasMatch();
}

static QString passwdHome(const QByteArray &name)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    struct passwd pw;
    struct passwd *result = nullptr;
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
    return QDir::cleanPath(expandTilde(path, userName));
}

} // namespace Paths
