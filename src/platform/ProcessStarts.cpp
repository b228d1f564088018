#include "platform/ProcessStarts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QVariant>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace ProcessStarts {

namespace {

constexpr const char *kRefusedProperty = "solvaneStartRefused";

QMutex gTraceLock;
std::function<void(const QString &)> gTrace;

void traceLine(const QString &line)
{
    std::function<void(const QString &)> trace;
    {
        QMutexLocker lock(&gTraceLock);
        trace = gTrace;
    }
    if (trace)
        trace(line);
    else
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

// Who other than root may change the entry st describes (its content, or
// for a folder what it holds); empty when nobody.
QString changers(const struct stat &st)
{
    if (st.st_uid != 0)
        return QStringLiteral("uid %1").arg(st.st_uid);
    if ((st.st_mode & S_IWGRP) && st.st_gid != 0)
        return QStringLiteral("group %1").arg(st.st_gid);
    if (st.st_mode & S_IWOTH)
        return QStringLiteral("everyone");
    return QString();
}

QStringList components(const QString &absolute)
{
    return QDir::cleanPath(absolute).split(u'/', Qt::SkipEmptyParts);
}

bool reach(const QString &path, int depth, QString *where, QString *who)
{
    if (depth > 40) {
        // A loop of links: nothing sound can be said of it.
        *where = path;
        *who = QStringLiteral("a loop of links");
        return true;
    }
    const QStringList parts = components(path);
    QString folder = QStringLiteral("/");
    struct stat st {};
    if (::lstat("/", &st) != 0)
        return false;
    QString above = changers(st);
    bool aboveSticky = st.st_mode & S_ISVTX;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString next = (folder == QLatin1String("/") ? folder : folder + u'/') + parts.at(i);
        if (::lstat(QFile::encodeName(next).constData(), &st) != 0) {
            // Nothing there yet: whoever may change the folder it would
            // lie in may make it what they like.
            if (!above.isEmpty()) {
                *where = folder;
                *who = above;
                return true;
            }
            return false;
        }
        // A folder others may change lets them rename or replace what it
        // holds, unless it is sticky and the entry is root's.
        if (!above.isEmpty() && !(aboveSticky && st.st_uid == 0)) {
            *where = folder;
            *who = above;
            return true;
        }
        if (S_ISLNK(st.st_mode)) {
            // The link cannot be changed (its folder is root's); what it
            // names is checked as a path of its own, with the rest after it.
            QByteArray target(PATH_MAX, '\0');
            const ssize_t n = ::readlink(QFile::encodeName(next).constData(), target.data(), target.size() - 1);
            if (n < 0)
                return false;
            target.truncate(n);
            QString resolved = QFile::decodeName(target);
            if (!resolved.startsWith(u'/'))
                resolved = folder + u'/' + resolved;
            const QStringList rest = parts.mid(i + 1);
            if (!rest.isEmpty())
                resolved += u'/' + rest.join(u'/');
            return reach(resolved, depth + 1, where, who);
        }
        folder = next;
        above = changers(st);
        aboveSticky = st.st_mode & S_ISVTX;
    }
    // The entry itself: a file or folder others may change (a sticky folder
    // too: what the child makes in it, others may have made first).
    if (!above.isEmpty()) {
        *where = folder;
        *who = above;
        return true;
    }
    return false;
}

} // namespace

QStringList pathsNamed(const QStringList &arguments)
{
    static const QRegularExpression option(QStringLiteral("^-{1,2}[A-Za-z0-9][A-Za-z0-9_-]*=(/.*)$"));
    QStringList paths;
    for (const QString &argument : arguments) {
        if (argument.startsWith(u'/')) {
            paths << argument;
            continue;
        }
        const QRegularExpressionMatch m = option.match(argument);
        if (m.hasMatch())
            paths << m.captured(1);
    }
    return paths;
}

bool reachableByUsers(const QString &path, QString *where, QString *who)
{
    QString w, u;
    if (!path.startsWith(u'/') || !reach(path, 0, &w, &u))
        return false;
    if (where)
        *where = w;
    if (who)
        *who = u;
    return true;
}

std::optional<Reach> userReach(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    QStringList paths;
    if (program.startsWith(u'/'))
        paths << program;
    if (workingDirectory.startsWith(u'/'))
        paths << workingDirectory;
    paths << pathsNamed(arguments);
    for (const QString &path : std::as_const(paths)) {
        Reach r;
        r.path = path;
        if (reachableByUsers(path, &r.where, &r.who))
            return r;
    }
    return std::nullopt;
}

bool admit(const QString &purpose, const QString &program, const QStringList &arguments, const QString &workingDirectory,
           bool asUser, QString *why)
{
    if (asUser || ::geteuid() != 0)
        return true;
    const std::optional<Reach> r = userReach(program, arguments, workingDirectory);
    if (!r)
        return true;
    const QString text = QStringLiteral("%1 is not started as root: it names %2, and %3 can be changed by %4")
                             .arg(QFileInfo(program).fileName(), r->path, r->where, r->who);
    traceLine(QStringLiteral("Start refused (%1): %2").arg(purpose, text));
    if (why)
        *why = text;
    return false;
}

bool start(const QString &purpose, QProcess &process, bool asUser, QString *why, QIODevice::OpenMode mode,
           OnRefusal onRefusal)
{
    if (!admit(purpose, process.program(), process.arguments(), process.workingDirectory(), asUser, why)) {
        process.setProperty(kRefusedProperty, true);
        if (onRefusal == OnRefusal::Signal) {
            QProcess *refused = &process;
            QMetaObject::invokeMethod(
                refused, [refused] { Q_EMIT refused->errorOccurred(QProcess::FailedToStart); }, Qt::QueuedConnection);
        }
        return false;
    }
    process.setProperty(kRefusedProperty, QVariant());
    process.start(mode);
    return true;
}

bool wasRefused(const QProcess &process)
{
    return process.property(kRefusedProperty).toBool();
}

bool startDetached(const QString &purpose, QProcess &process, bool asUser, qint64 *pid, QString *why)
{
    if (!admit(purpose, process.program(), process.arguments(), process.workingDirectory(), asUser, why))
        return false;
    if (process.startDetached(pid))
        return true;
    if (why)
        *why = QStringLiteral("%1 could not be started").arg(process.program());
    return false;
}

void setTrace(std::function<void(const QString &)> trace)
{
    QMutexLocker lock(&gTraceLock);
    gTrace = std::move(trace);
}

} // namespace ProcessStarts
